// Takes the screenshots of the manual and of the help dialogs from the real window:
// the dataset table, a conversation, the documentation, license and about dialogs and
// the update banner, in both themes. Run by scripts/screenshots.sh under a virtual
// display with a throw-away home folder.
//
// Usage: kestrune-screenshots OUT_DIR DATASET [LINE]   (LINE: the conversation shown, from 0)

#include "files/file_cache.h"
#include "files/platform_utils.h"
#include "help/about_text.h"
#include "help/markdown_dialog.h"
#include "help/markdown_page.h"
#include "help/text_dialog.h"
#include "shell/main_window.h"
#include "update/update_banner.h"
#include "viewer/conversation_bridge.h"
#include "viewer/conversation_viewer.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QSettings>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTimer>
#include <QWebEngineView>

#include <cstdio>

using namespace kestrune;

namespace {

void wait_ms(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

bool save_shot(QWidget* widget, const QString& path)
{
    const QImage image = widget->grab().toImage();
    const bool ok = image.save(path);
    std::printf("%s %s (%dx%d)\n", ok ? "wrote" : "FAILED", qPrintable(path), image.width(), image.height());
    return ok;
}

bool wait_for_load(QWebEngineView* view)
{
    QSignalSpy loaded(view, &QWebEngineView::loadFinished);
    const bool ok = loaded.wait(20000);
    wait_ms(800);
    return ok;
}

QString read_text(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool shoot_theme(const QString& theme, const QString& out_dir, const QString& dataset, qint64 line)
{
    bool ok = true;
    {
        const auto settings = get_settings();
        settings->setValue(QStringLiteral("last_theme"), theme);
        settings->sync();
    }
    MainWindow window(dataset);
    window.setWindowState(Qt::WindowNoState);
    window.resize(1200, 720);
    window.show();
    QElapsedTimer timer;
    timer.start();
    while ((!window.current_index || window.is_scanning()) && timer.elapsed() < 30000) {
        wait_ms(50);
    }
    wait_ms(800);
    ok &= save_shot(&window, QStringLiteral("%1/dataset-%2.png").arg(out_dir, theme));

    window.show_conversation(line);
    wait_ms(3000);
    ok &= save_shot(&window, QStringLiteral("%1/conversation-%2.png").arg(out_dir, theme));

    // The metadata editor as it opens (Close only), then after a change (Save Metadata, Cancel).
    ConversationViewer* viewer = window.conversation_viewer;
    viewer->edit_metadata();
    bool editor_ready = false;
    for (int tries = 0; tries < 150 && !editor_ready; ++tries) {
        viewer->metadata_editor_view->page()->runJavaScript(
            QStringLiteral("!!document.querySelector('.jse-main')"),
            [&editor_ready](const QVariant& ready) { editor_ready = editor_ready || ready.toBool(); });
        wait_ms(100);
    }
    wait_ms(500);
    ok &= save_shot(&window, QStringLiteral("%1/metadata-editor-%2.png").arg(out_dir, theme));
    viewer->metadata_editor_view->page()->runJavaScript(
        QStringLiteral("window.editor && window.editor.patch([{op: 'replace', path: '/source', value: 'edited'}]);"));
    viewer->bridge->on_metadata_changed();
    wait_ms(800);
    ok &= save_shot(&window, QStringLiteral("%1/metadata-changed-%2.png").arg(out_dir, theme));
    viewer->_on_metadata_cancel();

    // The JSON tab's tree editor, then back to the chat.
    viewer->view_tab_bar->setCurrentIndex(ConversationViewer::VIEW_JSON);
    wait_ms(2500);
    ok &= save_shot(&window, QStringLiteral("%1/json-tab-%2.png").arg(out_dir, theme));
    viewer->view_tab_bar->setCurrentIndex(ConversationViewer::VIEW_CHAT);

    window.show_table();
    window.update_banner->show_update(QStringLiteral("0.2.0"), QStringLiteral("https://example.org/download.html"),
                                      QStringLiteral("Faster scans of very large files.\n"
                                                     "Release notes are shown as plain text: <b>not bold</b>."));
    window.update_banner->_toggle_notes();
    wait_ms(300);
    ok &= save_shot(&window, QStringLiteral("%1/update-banner-%2.png").arg(out_dir, theme));

    const QString manual = QString::fromStdString(get_resource_path("DOCUMENTATION.md"));
    MarkdownDialog docs(render_markdown_page(read_text(manual), window.theme_manager.get_theme()),
                        QUrl::fromLocalFile(QFileInfo(manual).absolutePath() + QLatin1Char('/')),
                        QStringLiteral("Kestrune Documentation"), &window);
    docs.resize(900, 700);
    docs.show();
    ok &= wait_for_load(docs.view);
    ok &= save_shot(&docs, QStringLiteral("%1/documentation-%2.png").arg(out_dir, theme));
    docs.view->page()->runJavaScript(
        QStringLiteral("document.getElementById('the-text-and-json-tabs').scrollIntoView()"));
    wait_ms(800);
    ok &= save_shot(&docs, QStringLiteral("%1/documentation-alerts-%2.png").arg(out_dir, theme));
    docs.close();

    TextDialog license(read_text(QString::fromStdString(get_resource_path("LICENSE.txt"))),
                       QString::fromUtf8("Kestrune — License Agreement"), &window);
    license.show();
    wait_ms(300);
    ok &= save_shot(&license, QStringLiteral("%1/license-%2.png").arg(out_dir, theme));
    license.close();

    QMessageBox about(QMessageBox::NoIcon, QStringLiteral("About Kestrune"),
                      about_text(window.version, QStringLiteral("0.2.0"), QUrl(QStringLiteral("https://example.org/download.html"))),
                      QMessageBox::Ok, &window);
    about.setIconPixmap(QApplication::windowIcon().pixmap(64, 64));
    about.show();
    wait_ms(300);
    ok &= save_shot(&about, QStringLiteral("%1/about-%2.png").arg(out_dir, theme));
    about.close();
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrune"));
    QApplication::setOrganizationName(QStringLiteral("Kestrune"));
    bool line_ok = true;
    const qint64 line = argc == 4 ? QString::fromLocal8Bit(argv[3]).toLongLong(&line_ok) : 0;
    if ((argc != 3 && argc != 4) || !line_ok || line < 0) {
        std::fprintf(stderr, "usage: kestrune-screenshots OUT_DIR DATASET [LINE]\n");
        return 2;
    }
    QFont font = QApplication::font();
    font.setPointSize(11);
    QApplication::setFont(font);
    const QString icon = QString::fromStdString(get_resource_path("resources/icon.png"));
    if (QFileInfo::exists(icon)) {
        QApplication::setWindowIcon(QIcon(icon));
    }
    const QString out_dir = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    const QString dataset = QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath();
    QDir().mkpath(out_dir);
    bool ok = true;
    for (const QString& theme : {QStringLiteral("light"), QStringLiteral("dark")}) {
        ok &= shoot_theme(theme, out_dir, dataset, line);
    }
    return ok ? 0 : 1;
}
