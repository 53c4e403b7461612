// Editor keystroke benchmark: one long line open in the viewer's TEXT tab, a character
// typed into the raw editor and into the pretty editor, timed from the key to the
// validation marks updated (the live check runs synchronously on each edit). Run it
// through bench/run_editor_bench.sh, which prints reference figures beside.
//
// Usage: editor_bench BYTES [KEYS [raw|pretty]] (both editors unless one is named)
// Prints, for each editor, "name: median ms, slowest ms" over KEYS keystrokes (default 20),
// half of them leaving the line valid (inside a string) and half breaking it (each half
// also on its own); then the same to the editor repainted (the events the key left queued
// handled). Beside them, the same keys typed with the viewer's re-check detached: what Qt
// alone spends laying the text out again, the floor under the viewer's figure.

#include "files/file_cache.h"
#include "theme/theme_manager.h"
#include "validation/validators.h"
#include "viewer/conversation_viewer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

using namespace kestrune;

namespace {

// A conversation line of about `bytes` bytes: alternating turns with long answers, some
// holding JSON text, CJK and emoji, the shape of real fine-tuning data.
QByteArray make_line(qint64 bytes)
{
    QByteArray messages;
    int turn = 0;
    while (messages.size() < bytes) {
        if (!messages.isEmpty()) {
            messages += ',';
        }
        messages += R"({"role":"user","content":"Question )" + QByteArray::number(turn) + R"( 你好 😀 explain the data"},)";
        QByteArray answer;
        for (int i = 0; i < 40; ++i) {
            answer += "Step " + QByteArray::number(i) + ": the model reads the record and writes a reply. ";
        }
        if (turn % 3 == 0) {
            messages += R"({"role":"assistant","content":"{\"answer\": \")" + answer + R"(\", \"score\": 0.5}"})";
        } else {
            messages += R"({"role":"assistant","content":")" + answer + R"("})";
        }
        ++turn;
    }
    return R"({"id":"bench","metadata":{"source":"bench"},"messages":[)" + messages + "]}";
}

struct Figures {
    double median = 0;
    double slowest = 0;
};

Figures figures_of(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times.back()};
}

struct KeyFigures {
    Figures marks;
    Figures screen;
    Figures valid;
    Figures breaking;
    // The key that takes a breaking key back out, mending the line, to repainted.
    Figures mending;
};

// With `detached`, the editor's own signals are held back, so the viewer does not see
// the keys: no re-check, no marks, only Qt's edit, layout and paint.
KeyFigures type_keys(QPlainTextEdit* editor, int keys, bool detached = false)
{
    std::optional<QSignalBlocker> hold;
    if (detached) {
        hold.emplace(editor);
    }
    std::vector<double> times;
    std::vector<double> painted;
    std::vector<double> valid;
    std::vector<double> broken;
    std::vector<double> mended;
    const QString text = editor->toPlainText();
    // A spot inside a string near the middle, and the end of the text (breaks the JSON).
    const int inside = static_cast<int>(text.indexOf(QStringLiteral("the model reads"), text.size() / 2));
    for (int k = 0; k < keys; ++k) {
        QTextCursor cursor = editor->textCursor();
        const bool breaking = k % 2 == 1;
        cursor.setPosition(breaking ? static_cast<int>(editor->document()->characterCount() - 1) : std::max(0, inside));
        editor->setTextCursor(cursor);
        QElapsedTimer timer;
        timer.start();
        editor->insertPlainText(breaking ? QStringLiteral("x") : QStringLiteral("a"));
        times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        (breaking ? broken : valid).push_back(times.back());
        QApplication::processEvents();
        painted.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        // Undo the key so the next one starts from the same text.
        QTextCursor back = editor->textCursor();
        timer.restart();
        back.deletePreviousChar();
        QApplication::processEvents();
        if (breaking) {
            mended.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        }
    }
    return {figures_of(times), figures_of(painted), figures_of(valid), figures_of(broken), figures_of(mended)};
}

void print_figures(const char* name, const KeyFigures& figures, const KeyFigures& alone)
{
    std::printf("%s keystroke: median %.1f ms, slowest %.1f ms (editor alone, no re-check: median %.1f ms)\n", name,
                figures.marks.median, figures.marks.slowest, alone.marks.median);
    std::printf("%s keystroke, line stays valid: median %.1f ms; line broken: median %.1f ms\n", name,
                figures.valid.median, figures.breaking.median);
    std::printf("%s keystroke to repaint: median %.1f ms, slowest %.1f ms (editor alone: median %.1f ms)\n", name,
                figures.screen.median, figures.screen.slowest, alone.screen.median);
    std::printf("%s key mending the line, to repaint: median %.1f ms, slowest %.1f ms (editor alone: median %.1f ms)\n",
                name, figures.mending.median, figures.mending.slowest, alone.mending.median);
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: editor_bench BYTES [KEYS]\n");
        return 2;
    }
    const qint64 bytes = QByteArray(argv[1]).toLongLong();
    const int keys = argc > 2 ? std::max(2, QByteArray(argv[2]).toInt()) : 20;
    const QByteArray only = argc > 3 ? QByteArray(argv[3]) : QByteArray();

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.jsonl"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return 2;
    }
    const QByteArray line = make_line(bytes);
    file.write(line + '\n');
    file.close();
    auto cache = std::make_shared<FileCache>(path.toStdString());
    cache->scan();

    ThemeManager themes;
    ConversationViewer viewer(&themes);
    viewer.resize(1200, 800);
    viewer.show();
    viewer.set_conversation(cache->load_conversation(0), cache, 0, get_system_validators());
    viewer.view_tab_bar->setCurrentIndex(ConversationViewer::VIEW_TEXT);

    std::printf("line: %lld bytes\n", static_cast<long long>(line.size()));
    if (only.isEmpty() || only == "raw") {
        viewer.raw_radio->click();
        QApplication::processEvents();
        const KeyFigures raw = type_keys(viewer.raw_editor, keys);
        print_figures("raw", raw, type_keys(viewer.raw_editor, keys, true));
    }
    if (only.isEmpty() || only == "pretty") {
        viewer.pretty_radio->click();
        QApplication::processEvents();
        const KeyFigures pretty = type_keys(viewer.pretty_editor, keys);
        print_figures("pretty", pretty, type_keys(viewer.pretty_editor, keys, true));
    }
    return 0;
}
