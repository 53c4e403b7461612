// Ctrl+S saves the shown conversation wherever the keyboard focus is in the window: the
// chat page (after a confirmation box too), its inline editors (with what is typed in
// them), the TEXT and JSON tabs,
// the metadata editor, the find field and the folder pane. The window is shown for real
// (a shortcut needs an active window), and every box that closes must leave it active.

#include "web_probe.h"
#include "window_test_support.h"

#include "shell/file_browser.h"
#include "viewer/conversation_bridge.h"
#include "viewer/metadata_panel.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeView>

using namespace kestrune;
using namespace kestrune_test;

namespace {

const QString kChatReady =
    QStringLiteral("!!document.querySelector('.delete-turn') && typeof bridge !== 'undefined' && !!bridge");

bool focus_inside(const QWidget* widget)
{
    const QWidget* focus = QApplication::focusWidget();
    return focus != nullptr && (focus == widget || widget->isAncestorOf(focus));
}

// Whether the page's keyboard focus is inside an open inline editor.
bool page_focus_in_editor(QWebEnginePage* page)
{
    return run_js(page, QStringLiteral("(function () { var e = document.activeElement;"
                                       " return !!e && !!e.closest && !!e.closest('.inline-editor'); })()"))
        .toBool();
}

}  // namespace

class TestSaveShortcut : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void ctrl_s_saves_wherever_the_focus_is_data();
    void ctrl_s_saves_wherever_the_focus_is();

private:
    // Puts the keyboard focus at `place`; the widget that must then hold it.
    QWidget* focus_at(MainWindow& window, const QString& place);

    std::unique_ptr<QTemporaryDir> _dir;
};

void TestSaveShortcut::init()
{
    wipe_private_home();
    _dir = std::make_unique<QTemporaryDir>();
}

void TestSaveShortcut::ctrl_s_saves_wherever_the_focus_is_data()
{
    QTest::addColumn<QString>("place");
    QTest::addColumn<bool>("edit_through_a_box");
    QTest::newRow("chat page, after a confirmed turn deletion") << "chat" << true;
    QTest::newRow("chat page") << "chat" << false;
    QTest::newRow("inline text editor, after a confirmed turn deletion") << "inline text" << true;
    QTest::newRow("inline text editor, left as it was") << "inline text untouched" << false;
    QTest::newRow("inline JSON editor") << "inline json" << false;
    QTest::newRow("raw editor, after a confirmed turn deletion") << "raw" << true;
    QTest::newRow("pretty editor") << "pretty" << false;
    QTest::newRow("JSON tab") << "json" << false;
    QTest::newRow("metadata editor") << "metadata" << false;
    QTest::newRow("find field") << "find" << false;
    QTest::newRow("folder pane, after a confirmed turn deletion") << "folder pane" << true;
}

QWidget* TestSaveShortcut::focus_at(MainWindow& window, const QString& place)
{
    ConversationViewer* viewer = window.conversation_viewer;
    QWebEnginePage* chat = viewer->chat_view->page();
    if (place == QStringLiteral("chat")) {
        viewer->chat_view->setFocus();
        return viewer->chat_view;
    }
    if (place.startsWith(QStringLiteral("inline "))) {
        viewer->chat_view->setFocus();
        if (place != QStringLiteral("inline json")) {
            // The text editor takes the page's focus by itself.
            viewer->bridge->edit_message(1);
        } else {
            viewer->bridge->edit_json(1);
            if (!wait_for_js(chat, QStringLiteral("!!window.inlineJsonEditor1"))) {
                return nullptr;
            }
            run_js(chat, QStringLiteral("window.inlineJsonEditor1.focus(); true"));
        }
        QElapsedTimer waited;
        waited.start();
        while (!page_focus_in_editor(chat) && waited.elapsed() < 10000) {
            QTest::qWait(20);
        }
        return page_focus_in_editor(chat) ? viewer->chat_view : nullptr;
    }
    if (place == QStringLiteral("raw") || place == QStringLiteral("pretty")) {
        const bool raw = place == QStringLiteral("raw");
        viewer->view_tab_bar->setCurrentIndex(ConversationViewer::VIEW_TEXT);
        (raw ? viewer->raw_radio : viewer->pretty_radio)->click();
        QPlainTextEdit* editor = raw ? static_cast<QPlainTextEdit*>(viewer->raw_editor) : viewer->pretty_editor;
        editor->setFocus();
        return editor;
    }
    if (place == QStringLiteral("json")) {
        viewer->view_tab_bar->setCurrentIndex(ConversationViewer::VIEW_JSON);
        if (!wait_for_js(viewer->json_view->page(), QStringLiteral("document.querySelectorAll('[data-path]').length > 0"),
                         20000)) {
            return nullptr;
        }
        viewer->json_view->setFocus();
        return viewer->json_view;
    }
    if (place == QStringLiteral("metadata")) {
        viewer->metadata_panel->edit_btn->click();
        if (!wait_for_js(viewer->metadata_editor_view->page(),
                         QStringLiteral("document.querySelectorAll('[data-path]').length > 0"), 20000)) {
            return nullptr;
        }
        viewer->metadata_editor_view->setFocus();
        return viewer->metadata_editor_view;
    }
    if (place == QStringLiteral("find")) {
        viewer->search_input->setFocus();
        return viewer->search_input;
    }
    window.file_browser->tree->setFocus();
    return window.file_browser->tree;
}

void TestSaveShortcut::ctrl_s_saves_wherever_the_focus_is()
{
    QFETCH(QString, place);
    QFETCH(bool, edit_through_a_box);
    const QString path = write_chat_dataset(_dir->path(), QStringLiteral("data.jsonl"), 3, 2);
    const QByteArray before = read_all(path);
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    window.load_file(path);
    wait_loaded(window);
    window.show_conversation(1);
    ConversationViewer* viewer = window.conversation_viewer;
    QWebEnginePage* chat = viewer->chat_view->page();
    QVERIFY(wait_for_js(chat, kChatReady, 20000));
    // The edit loads the page anew: this mark tells the old page from the new one.
    run_js(chat, QStringLiteral("window.shown_before_the_edit = true;"));

    if (edit_through_a_box) {
        // As the user does it: the page's button, then Yes in the confirmation box.
        ModalResponder responder(QMessageBox::Yes);
        viewer->chat_view->setFocus();
        run_js(chat, QStringLiteral("document.querySelector('.delete-turn').click(); true"));
        QTRY_VERIFY_WITH_TIMEOUT(viewer->is_dirty(), 10000);
        QCOMPARE(responder.seen.size(), 1);
        QCOMPARE(responder.seen.first().title, QStringLiteral("Confirm Delete"));
        // One of the two turns is gone.
        QCOMPARE(QByteArray::fromStdString(viewer->get_raw_line().value_or(std::string())).count("answer 1"), 1);
    } else {
        viewer->_on_add_system(0);
        QVERIFY(viewer->is_dirty());
    }
    const QByteArray expected_line = QByteArray::fromStdString(viewer->get_raw_line().value_or(std::string()));
    QVERIFY(wait_for_js(chat, QStringLiteral("!window.shown_before_the_edit && ") + kChatReady, 20000));
    // The boxes that came and went (the scan's progress, the confirmation) gave the
    // keyboard back: a window that is not active has no shortcuts.
    QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(&window));

    const QWidget* target = focus_at(window, place);
    QVERIFY(target != nullptr);
    QTRY_VERIFY(focus_inside(target));
    // What is typed in an inline editor left open is saved with the rest, as if its Ok
    // had been clicked; an editor only opened changes nothing.
    QByteArray typed;
    if (place == QStringLiteral("inline text")) {
        typed = "typed and saved";
        QTest::keyClicks(QApplication::focusWidget(), QString::fromLatin1(typed));
        QVERIFY(wait_for_js(chat, QStringLiteral("document.getElementById('edit-area-1').innerText.indexOf('%1') >= 0")
                                      .arg(QString::fromLatin1(typed))));
    } else if (place == QStringLiteral("inline json")) {
        typed = "set in the tree";
        run_js(chat, QStringLiteral("window.inlineJsonEditor1.set({json: {note: '%1'}}); true")
                         .arg(QString::fromLatin1(typed)));
        QTRY_VERIFY(focus_inside(target));
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::ControlModifier);

    // The shortcut saves at once.
    QVERIFY(!viewer->is_dirty());
    const QList<QByteArray> lines = read_all(path).split('\n');
    if (typed.isEmpty()) {
        QCOMPARE(lines.value(1), expected_line);
    } else {
        QVERIFY2(lines.value(1).contains(typed), lines.value(1).constData());
        QCOMPARE(QByteArray::fromStdString(viewer->get_raw_line().value_or(std::string())), lines.value(1));
    }
    QCOMPARE(lines.value(0) + '\n', chat_line(0, 2));
    QVERIFY(read_all(path) != before);
}

int main(int argc, char** argv)
{
    return run_web_test<TestSaveShortcut>(argc, argv);
}

#include "tst_save_shortcut.moc"
