// Conversation viewer: navigation labels and enabling, index entry, arrow keys, lines
// that are not JSON, the TEXT and JSON tabs, the page console line, and a declined delete
// that must not change the line.

#include "files/file_cache.h"
#include "json/json_reader.h"
#include "json/json_writer.h"
#include "model/json_utils.h"
#include "model/line_write_back.h"
#include "theme/theme_manager.h"
#include "viewer/conversation_bridge.h"
#include "viewer/conversation_viewer.h"
#include "viewer/json_highlighter.h"
#include "viewer/json_text_forms.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTabBar>
#include <QTemporaryDir>

#include "web_probe.h"

using namespace kestrune;
using namespace kestrune_test;

namespace {

// Two plain-text messages, so no view has nested JSON to expand. The word "content" occurs twice,
// a count that find_field_cleared_on_load relies on.
const QByteArray kLineA = "{\"messages\":[{\"role\":\"user\",\"content\":\"Hi\"},{\"role\":\"assistant\",\"content\":\"Hello\"}]}";
// The user content is a string whose text is itself JSON, so expanded views show an object while
// the line has to keep a string. The space after the inner colon matters: tests compare the
// rebuilt string with {"q": 1} exactly.
const QByteArray kLineB = "{\"messages\":[{\"role\":\"user\",\"content\":\"{\\\"q\\\": 1}\"},{\"role\":\"assistant\",\"content\":\"B\"}],\"metadata\":{\"k\":\"v\"}}";
// Only the inner message object is closed; the array and the outer object stay open, so the line
// does not parse.
const QByteArray kBroken = "{\"messages\": [{\"role\": \"user\", \"content\": \"x\"}";

}  // namespace

// Qt Test runs the private slots as test functions and pairs those that have a _data slot with its
// rows. Around every run, init and cleanup build and drop a fresh folder, theme manager and
// viewer, so no test sees another's widgets. A typical test writes lines with make_file, shows one
// with load, then acts on the viewer's own widgets and compares labels, editors, page state or
// get_raw_line.
class TestConversationViewer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void nav_labels_data();
    void nav_labels();
    void nav_labels_without_file();
    void index_entry();
    void arrow_keys();
    void line_that_is_not_json_opens_as_text();
    void console_line_format_data();
    void console_line_format();
    void text_tab_modes();
    void pretty_edit_keeps_special_spaces();
    void json_tab_shows_hostile_values_exactly();
    void declined_delete_changes_nothing();
    void find_field_cleared_on_load();
    void large_page_is_loaded_from_a_file();
    void text_forms();
    void json_tab_edit_writes_the_line_back();
    void theme_change_rerenders_the_chat();

private:
    // The file name is fixed, so a second call within one test overwrites the first file.
    std::shared_ptr<FileCache> make_file(const QList<QByteArray>& lines);
    // The line is counted from zero, while the viewer's labels and jump numbers count from one.
    void load(const std::shared_ptr<FileCache>& cache, qint64 line);

    // Members are destroyed in reverse order, so the viewer goes before the theme manager it
    // points to, and the folder goes last. Keep this order when adding fields.
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<ThemeManager> themes;
    std::unique_ptr<ConversationViewer> viewer;
};

void TestConversationViewer::init()
{
    // Comes before the viewer is built because a viewer takes its text mode from the stored
    // settings at construction, as text_tab_modes shows with its second viewer.
    wipe_private_home();
    dir = std::make_unique<QTemporaryDir>();
    themes = std::make_unique<ThemeManager>();
    viewer = std::make_unique<ConversationViewer>(themes.get());
    viewer->resize(1000, 700);
}

// Resets in the reverse order of init: the viewer holds a raw pointer to the theme manager, and
// the temporary folder is removed from disk when its object goes.
void TestConversationViewer::cleanup()
{
    viewer.reset();
    themes.reset();
    dir.reset();
}

std::shared_ptr<FileCache> TestConversationViewer::make_file(const QList<QByteArray>& lines)
{
    const QString path = dir->filePath(QStringLiteral("data.jsonl"));
    // Each line ends in a line feed, the last one included. The closing one must not count as a
    // further line: three entries have to give "/ 3" in nav_labels.
    write_file(path, lines.join('\n') + '\n');
    auto cache = std::make_shared<FileCache>(path.toStdString());
    // The cache is scanned here so that callers get one that is ready for loading by line number.
    cache->scan();
    return cache;
}

void TestConversationViewer::load(const std::shared_ptr<FileCache>& cache, qint64 line)
{
    // The parsed conversation and its source position go in together. For a line that does not
    // parse the viewer ends up with no conversation, yet it can still show the text through the
    // cache and line number.
    viewer->set_conversation(cache->load_conversation(line), cache, line);
}

void TestConversationViewer::nav_labels_data()
{
    QTest::addColumn<int>("lines");
    // Zero-based, so the last of three lines is 2.
    QTest::addColumn<int>("line");
    QTest::addColumn<bool>("prev");
    QTest::addColumn<bool>("next");
    QTest::newRow("first of three") << 3 << 0 << false << true;
    QTest::newRow("middle") << 3 << 1 << true << true;
    QTest::newRow("last") << 3 << 2 << true << false;
    QTest::newRow("single line") << 1 << 0 << false << false;
}

void TestConversationViewer::nav_labels()
{
    QFETCH(int, lines);
    QFETCH(int, line);
    QFETCH(bool, prev);
    QFETCH(bool, next);
    QList<QByteArray> content;
    for (int i = 0; i < lines; ++i) {
        content << kLineA;
    }
    const auto cache = make_file(content);
    load(cache, line);
    QCOMPARE(viewer->index_input->text(), QString::number(line + 1));
    QVERIFY(viewer->index_input->isEnabled());
    QCOMPARE(viewer->total_label->text(), QStringLiteral("/ %1").arg(lines));
    QCOMPARE(viewer->prev_btn->isEnabled(), prev);
    QCOMPARE(viewer->next_btn->isEnabled(), next);
    QCOMPARE(viewer->filename_label->text(), QStringLiteral("data.jsonl - conversation #%1").arg(line + 1));
}

void TestConversationViewer::nav_labels_without_file()
{
    // Nothing has been loaded since init, so this refresh has to produce the empty state: "0" of
    // "/ 0" with the number field disabled.
    viewer->update_nav_labels();
    QCOMPARE(viewer->index_input->text(), QStringLiteral("0"));
    QCOMPARE(viewer->total_label->text(), QStringLiteral("/ 0"));
    QVERIFY(!viewer->index_input->isEnabled());
    QCOMPARE(viewer->filename_label->text(), QStringLiteral("No file loaded"));
    QCOMPARE(viewer->filename_label->objectName(), QStringLiteral("filenameLabel"));
    QCOMPARE(viewer->view_tab_bar->count(), 3);
    QCOMPARE(viewer->view_tab_bar->tabText(1), QStringLiteral("TEXT"));
}

void TestConversationViewer::index_entry()
{
    const auto cache = make_file({kLineA, kLineB, kLineA});
    load(cache, 1);
    // The spy is created after the load, so it records only jumps caused by the entries below.
    QSignalSpy jumps(viewer.get(), &ConversationViewer::jump_requested);

    // QLineEdit::setText does not go through the checks made on typed keys, so the submit handler
    // is called directly to test its own handling.
    viewer->index_input->setText(QStringLiteral("3"));
    viewer->on_index_submitted();
    QCOMPARE(jumps.count(), 1);
    // The signal carries the number as typed, counted from one: "3" arrives as 3, not 2. Taking
    // the entry out also empties the spy for the last check.
    QCOMPARE(jumps.takeFirst().at(0).toInt(), 3);

    // Out of range: the field refuses the digit.
    viewer->index_input->clear();
    // Simulated key presses do pass the input check. The file has three lines, so 7 is too high,
    // and 0 is too low because numbering starts at 1.
    QTest::keyClicks(viewer->index_input, QStringLiteral("7"));
    QCOMPARE(viewer->index_input->text(), QString());
    QTest::keyClicks(viewer->index_input, QStringLiteral("0"));
    QCOMPARE(viewer->index_input->text(), QString());
    // Empty field with Enter puts the current number back without a jump.
    QTest::keyClick(viewer->index_input, Qt::Key_Return);
    QCOMPARE(viewer->index_input->text(), QStringLiteral("2"));
    // Text that typing could not produce still reaches the handler this way; it must restore "2",
    // the current line, and emit nothing.
    viewer->index_input->setText(QStringLiteral("abc"));
    viewer->on_index_submitted();
    QCOMPARE(viewer->index_input->text(), QStringLiteral("2"));
    QCOMPARE(jumps.count(), 0);
}

void TestConversationViewer::arrow_keys()
{
    const auto cache = make_file({kLineA, kLineA, kLineA});
    // The middle line has a neighbour on both sides, so neither direction is blocked.
    load(cache, 1);
    viewer->show();
    QVERIFY(QTest::qWaitForWindowExposed(viewer.get()));
    QSignalSpy prev(viewer.get(), &ConversationViewer::prev_requested);
    QSignalSpy next(viewer.get(), &ConversationViewer::next_requested);

    QTest::keyClick(viewer.get(), Qt::Key_Left);
    QTest::keyClick(viewer.get(), Qt::Key_Right);
    QTest::keyClick(viewer.get(), Qt::Key_Right);
    QCOMPARE(prev.count(), 1);
    QCOMPARE(next.count(), 2);
    QTest::keyClick(viewer.get(), Qt::Key_Up);
    // The total is still one Left plus two Rights, so Up requests no move.
    QCOMPARE(prev.count() + next.count(), 3);

    // Keyboard focus needs an active window, and activation may take some event loop turns, hence
    // the retrying check below.
    viewer->activateWindow();
    viewer->search_input->setFocus();
    QTRY_VERIFY(viewer->search_input->hasFocus());
    QTest::keyClicks(viewer->search_input, QStringLiteral("ab"));
    QTest::keyClick(viewer->search_input, Qt::Key_Left);
    QTest::keyClick(viewer->search_input, Qt::Key_Right);
    // With focus in the find field, Left and Right belong to its text cursor, so the counts stay
    // at 1 and 2.
    QCOMPARE(prev.count(), 1);
    QCOMPARE(next.count(), 2);
    viewer->hide();
}

void TestConversationViewer::line_that_is_not_json_opens_as_text()
{
    const auto cache = make_file({kLineA, kBroken, kLineB});
    // Starting from the chat tab proves that the load itself moves the viewer to TEXT.
    viewer->view_tab_bar->setCurrentIndex(ConversationViewer::VIEW_CHAT);
    load(cache, 1);
    QVERIFY(!viewer->conversation.has_value());
    QCOMPARE(viewer->view_tab_bar->currentIndex(), ConversationViewer::VIEW_TEXT);
    // The tab bar and the page stack share the VIEW_ constants as indexes, so both must move
    // together.
    QCOMPARE(viewer->content_stack->currentIndex(), ConversationViewer::VIEW_TEXT);
    QVERIFY(!viewer->view_tab_bar->isTabEnabled(ConversationViewer::VIEW_CHAT));
    QVERIFY(!viewer->view_tab_bar->isTabEnabled(ConversationViewer::VIEW_JSON));
    QVERIFY(viewer->view_tab_bar->isTabEnabled(ConversationViewer::VIEW_TEXT));
    QCOMPARE(viewer->raw_editor->toPlainText(), QString::fromUtf8(kBroken));
    // Falling back to text is not an edit.
    QVERIFY(!viewer->is_dirty());

    // The next valid line enables the tabs again.
    load(cache, 2);
    QVERIFY(viewer->view_tab_bar->isTabEnabled(ConversationViewer::VIEW_CHAT));
    QVERIFY(viewer->view_tab_bar->isTabEnabled(ConversationViewer::VIEW_JSON));
    // Enabling the tabs does not move the user back: the viewer stays on TEXT.
    QCOMPARE(viewer->view_tab_bar->currentIndex(), ConversationViewer::VIEW_TEXT);
}

void TestConversationViewer::console_line_format_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("expected");
    QTest::newRow("info") << int(QWebEnginePage::InfoMessageLevel) << "file:///opt/app/assets/js/x.js"
                          << "[JS INFO] x.js:12 >> hello";
    QTest::newRow("warning") << int(QWebEnginePage::WarningMessageLevel) << "qrc:///qtwebchannel/qwebchannel.js"
                             << "[JS WARNING] qwebchannel.js:12 >> hello";
    // An empty source is shown as "internal".
    QTest::newRow("error, no source") << int(QWebEnginePage::ErrorMessageLevel) << QString()
                                      << "[JS ERROR] internal:12 >> hello";
    // With no slash to cut at, the whole source is used.
    QTest::newRow("source without slash") << int(QWebEnginePage::ErrorMessageLevel) << "page"
                                          << "[JS ERROR] page:12 >> hello";
}

void TestConversationViewer::console_line_format()
{
    QFETCH(int, level);
    QFETCH(QString, source);
    QFETCH(QString, expected);
    // The message and line number are fixed at "hello" and 12, so the rows differ only in level
    // and source. The level travels as an int and is cast back here.
    QCOMPARE(ConversationViewer::format_console_line(static_cast<QWebEnginePage::JavaScriptConsoleMessageLevel>(level),
                                                     QStringLiteral("hello"), 12, source),
             expected);
}

void TestConversationViewer::text_tab_modes()
{
    const auto cache = make_file({kLineB});
    load(cache, 0);
    // Selects Raw explicitly, so the first comparison does not depend on the mode the viewer
    // started in.
    viewer->raw_radio->click();
    viewer->view_tab_bar->setCurrentIndex(ConversationViewer::VIEW_TEXT);
    QCOMPARE(viewer->raw_editor->toPlainText(), QString::fromUtf8(kLineB));

    viewer->pretty_radio->click();
    // The mode is stored as the click happens, as the text "true" or "false".
    QCOMPARE(get_settings()->value(QStringLiteral("text_mode_pretty")).toString(), QStringLiteral("true"));
    const QString pretty = viewer->pretty_editor->toPlainText();
    // The JSON held in the content string is expanded.
    QVERIFY2(pretty.contains(QStringLiteral("\"content\": {\n")), qPrintable(pretty));
    QVERIFY2(pretty.contains(QStringLiteral("\"q\": 1\n")), qPrintable(pretty));
    QVERIFY2(!pretty.contains(QStringLiteral("\\\"q")), qPrintable(pretty));
    // Filling the Pretty editor with reformatted text must not count as an edit.
    QVERIFY(!viewer->is_dirty());

    // Back to Raw without edits: the line keeps its meaning and is not dirty.
    viewer->raw_radio->click();
    QCOMPARE(get_settings()->value(QStringLiteral("text_mode_pretty")).toString(), QStringLiteral("false"));
    QVERIFY(!viewer->is_dirty());
    // Compared by meaning, not by bytes, because a trip through Pretty may change the spacing
    // between values. The nested object must be a string again, though.
    const std::optional<json::Value> back = json::try_parse(viewer->get_raw_line().value_or(""));
    QVERIFY(back.has_value());
    QCOMPARE(back->find("messages")->as_array()[0].find("content")->as_string(), std::string("{\"q\": 1}"));

    // Broken pretty text refuses the switch to Raw.
    viewer->pretty_radio->click();
    viewer->pretty_editor->setPlainText(QStringLiteral("{\"messages\": ["));
    QVERIFY(viewer->is_dirty());
    {
        // The responder has to exist before the click, since the message box opens during it. The
        // inner scope ends its work before the next steps.
        ModalResponder responder;
        viewer->raw_radio->click();
        QCOMPARE(responder.seen.size(), 1);
        QCOMPARE(responder.seen[0].title, QStringLiteral("Cannot Switch to Raw Mode"));
        QVERIFY(responder.seen[0].text.startsWith(QStringLiteral("The JSON syntax in the Pretty editor is currently broken:\n\n")));
        QVERIFY(!responder.seen[0].text.contains(QStringLiteral("line 1")));
    }
    // A refused switch leaves both the radio button and the visible editor on Pretty, so the
    // broken text stays open for correction.
    QVERIFY(viewer->pretty_radio->isChecked());
    QCOMPARE(viewer->text_stack->currentWidget(), static_cast<QWidget*>(viewer->pretty_editor));

    // A new viewer starts in the stored mode.
    ConversationViewer second(themes.get());
    QVERIFY(second.pretty_radio->isChecked());
}

// The Pretty-print editor's own text conversions (a no-break space read back as a space, a
// line separator as a line feed) must not reach the line: an edit elsewhere leaves those
// characters as they were.
void TestConversationViewer::pretty_edit_keeps_special_spaces()
{
    // The bytes C2 A0 are a no-break space and E2 80 A8 a line separator in UTF-8. The literals
    // are split after them because a hex escape takes in every hex digit that follows, and "b" and
    // "c" are hex digits.
    const QByteArray line = QByteArray("{\"messages\":[{\"role\":\"user\",\"content\":\"a\xC2\xA0" "b\xE2\x80\xA8" "c\"},")
                            + "{\"role\":\"assistant\",\"content\":\"old\"}]}";
    const auto cache = make_file({line.constData()});
    load(cache, 0);
    viewer->view_tab_bar->setCurrentIndex(ConversationViewer::VIEW_TEXT);
    viewer->pretty_radio->click();
    QTextDocument* doc = viewer->pretty_editor->document();
    QTextCursor at = doc->find(QStringLiteral("old"));
    QVERIFY(!at.isNull());
    // The cursor returned by find has the match selected, so inserting replaces "old" and touches
    // nothing in the first message.
    at.insertText(QStringLiteral("new"));
    QVERIFY(viewer->is_dirty());
    // Shift+Enter between two values is a line break of the pretty text, as Enter is.
    QTextCursor end(doc);
    end.movePosition(QTextCursor::End);
    viewer->pretty_editor->setTextCursor(end);
    // In a Qt text editor this key inserts a line separator character, which toPlainText reports
    // as a line feed. Kept as a separator outside a string it would not be valid JSON, and the
    // switch to Raw below would be refused.
    QTest::keyClick(viewer->pretty_editor, Qt::Key_Return, Qt::ShiftModifier);
    QVERIFY(viewer->pretty_editor->toPlainText().endsWith(QLatin1Char('\n')));
    {
        ModalResponder responder;
        viewer->raw_radio->click();
        // No message box means that the edited text was accepted as JSON.
        QVERIFY(responder.seen.isEmpty());
    }
    QVERIFY(viewer->raw_radio->isChecked());
    const std::optional<json::Value> back = json::try_parse(viewer->get_raw_line().value_or(""));
    QVERIFY(back.has_value());
    const json::Array& messages = back->find("messages")->as_array();
    QCOMPARE(messages[0].find("content")->as_string(), std::string("a\xC2\xA0" "b\xE2\x80\xA8" "c"));
    QCOMPARE(messages[1].find("content")->as_string(), std::string("new"));
}

void TestConversationViewer::json_tab_shows_hostile_values_exactly()
{
    // Built with ordinary escapes: the text holds quotes and backslashes.
    const QByteArray line = QByteArray("{\"messages\":[{\"role\":\"user\",\"content\":\"a `tick` ${x} </script>")
        + QByteArray("<script>window.pwned=1</script> \\\\ \\\" ' \\u2028 <img src=x onerror=window.pwned=2>\"},")
        + QByteArray("{\"role\":\"assistant\",\"content\":\"ok\"}],\"k`${\":\"\\\"); window.pwned=3; (\\\"\"}");
    const auto cache = make_file({line});
    load(cache, 0);
    // Created before the tab change, so that the load it triggers cannot be missed.
    QSignalSpy loaded(viewer->json_view, &QWebEngineView::loadFinished);
    viewer->view_tab_bar->setCurrentIndex(ConversationViewer::VIEW_JSON);
    QVERIFY(loaded.wait(20000));
    // A finished load does not mean that the editor object exists yet, so the page is polled for
    // it.
    QVERIFY(wait_for_js(viewer->json_view->page(), QStringLiteral("!!(window.editor && window.editor.get)")));
    // The document comes back as JSON text and is compared as parsed values, which leaves
    // formatting out of the result.
    const QString shown = run_js(viewer->json_view->page(), QStringLiteral("JSON.stringify(window.editor.get().json)")).toString();
    const std::optional<json::Value> expected = json::try_parse(line.toStdString());
    const std::optional<json::Value> actual = json::try_parse(shown.toStdString());
    QVERIFY(actual.has_value());
    QVERIFY(*actual == *expected);
    QCOMPARE(run_js(viewer->json_view->page(), QStringLiteral("String(window.pwned)")).toString(), QStringLiteral("undefined"));
    // Waits for the tree's rows to exist; counting images in an empty holder would give 0 whatever
    // the page did with the values.
    QVERIFY(wait_for_js(viewer->json_view->page(), QStringLiteral("document.querySelectorAll('[data-path]').length > 0")));
    QCOMPARE(run_js(viewer->json_view->page(), QStringLiteral("document.querySelectorAll('#editor_holder img').length")).toInt(), 0);
}

void TestConversationViewer::declined_delete_changes_nothing()
{
    const auto cache = make_file({kLineA, kLineB});
    load(cache, 1);
    viewer->view_tab_bar->setCurrentIndex(ConversationViewer::VIEW_CHAT);
    QSignalSpy loaded(viewer->chat_view, &QWebEngineView::loadFinished);
    // Rendered explicitly after the spy is in place, so there is a load to wait for.
    viewer->render_chat();
    QVERIFY(loaded.wait(20000));
    // The page gets its bridge object some time after loading; a click before that could not reach
    // the C++ side.
    QVERIFY(wait_for_js(viewer->chat_view->page(), QStringLiteral("bridge !== null")));
    QSignalSpy deletes(viewer->bridge, &ConversationBridge::delete_turn_requested);
    QSignalSpy dirty(viewer.get(), &ConversationViewer::dirty_state_changed);
    const std::optional<std::string> before = viewer->get_raw_line();
    // Answers No, and has to be in place before the click that leads to the question.
    ModalResponder responder(QMessageBox::No);
    run_js(viewer->chat_view->page(), QStringLiteral("document.querySelector('.delete-turn').click();"));
    // The signal may already have arrived while run_js was waiting. In that case wait sees no new
    // one, and the count decides.
    QVERIFY(deletes.wait(5000) || deletes.count() == 1);
    QTRY_COMPARE(responder.seen.size(), qsizetype(1));
    QCOMPARE(responder.seen.first().title, QStringLiteral("Confirm Delete"));
    // Leaves time for a late change to show up before checking that nothing changed.
    QTest::qWait(100);
    QCOMPARE(viewer->get_raw_line(), before);
    QVERIFY(!viewer->is_dirty());
    QCOMPARE(dirty.count(), 0);
    QCOMPARE(cache->read_raw_line(1).value_or(""), kLineB.toStdString());
}

void TestConversationViewer::find_field_cleared_on_load()
{
    const auto cache = make_file({kLineA, kLineB});
    load(cache, 0);
    viewer->view_tab_bar->setCurrentIndex(ConversationViewer::VIEW_TEXT);
    viewer->raw_radio->click();
    viewer->search_input->setText(QStringLiteral("content"));
    // One highlight per match: kLineA has "content" once in each of its two messages.
    QCOMPARE(viewer->raw_editor->extraSelections().size(), 2);
    QCOMPARE(viewer->raw_editor->extraSelections().at(0).format.background().color(), QColor(Qt::yellow));
    load(cache, 1);
    QCOMPARE(viewer->search_input->text(), QString());
    // kLineB also contains "content" twice, so zero highlights shows that the search was dropped,
    // not that it found nothing.
    QCOMPARE(viewer->raw_editor->extraSelections().size(), 0);
}

void TestConversationViewer::large_page_is_loaded_from_a_file()
{
    // A conversation whose page exceeds what an inline document may hold.
    QByteArray messages;
    // 600 messages of 4000 characters give 2.4 million characters of content before any markup.
    const QByteArray filler(4000, 'x');
    for (int i = 0; i < 600; ++i) {
        // A comma goes before each message except the first; even indexes are the user and odd
        // ones the assistant.
        messages += QByteArray(i ? "," : "") + R"({"role":")" + (i % 2 ? "assistant" : "user") + R"(","content":")" + filler + R"("})";
    }
    const auto cache = make_file({"{\"messages\":[" + messages + "]}"});
    viewer->view_tab_bar->setCurrentIndex(ConversationViewer::VIEW_CHAT);
    // The chat tab and the spy are both set up before the load, because the load itself starts the
    // page.
    QSignalSpy loaded(viewer->chat_view, &QWebEngineView::loadFinished);
    load(cache, 0);
    QVERIFY(loaded.wait(30000));
    // loadFinished also fires for a failed load; its argument tells whether the page was loaded.
    QVERIFY(loaded.takeFirst().at(0).toBool());
    // One element per message, so the page was not cut short.
    QCOMPARE(run_js(viewer->chat_view->page(), QStringLiteral("document.querySelectorAll('[data-msg-index]').length")).toInt(), 600);
    QVERIFY(wait_for_js(viewer->chat_view->page(), QStringLiteral("typeof window.JSONEditor === 'function' && bridge !== null")));
}

void TestConversationViewer::text_forms()
{
    // A content object is folded into JSON text with spaces after separators, while the line
    // around it is written without them.
    QCOMPARE(compactify_line("{\n  \"a\": 1,\n  \"content\": {\"x\": [1, 2]}\n}"), std::string(R"({"a":1,"content":"{\"x\": [1, 2]}"})"));
    // Text that does not parse is trimmed line by line and joined with nothing between: "not json"
    // and "more" become "not jsonmore".
    QCOMPARE(compactify_line("  not json  \n  more "), std::string("not jsonmore"));
    QCOMPARE(prettify_line("broken {"), std::string("broken {"));
    // Write-back turns expanded values into text only where the line held text.
    const json::Value reference = json::parse(R"({"c":"{\"a\": [1]}","d":{"e":1},"f":"[1, 2]"})").value;
    const json::Value edited = json::parse(R"({"c":{"a":[1,3]},"d":{"e":2},"f":[1,2],"g":{}})").value;
    QCOMPARE(json::to_compact(restore_json_text_values(edited, reference)),
             std::string(R"({"c":"{\"a\": [1, 3]}","d":{"e":2},"f":"[1, 2]","g":{}})"));
    // Empty or unparsable input gives an empty object, so the JSON tab has a valid document to
    // show.
    QCOMPARE(json_tab_document(""), std::string("{}"));
    QCOMPARE(json_tab_document("nope"), std::string("{}"));
    QCOMPARE(js_string_literal("a\"b\\c</script>`${x}'\n\xE2\x80\xA8é"),
             std::string("\"a\\u0022b\\u005cc\\u003c/script\\u003e\\u0060\\u0024{x}\\u0027\\u000a\\u2028é\""));

    // The highlighter offers both styles and never colours errors.
    QTextDocument document;
    JsonHighlighter highlighter(&document);
    QCOMPARE(highlighter.style(), QStringLiteral("default"));
    highlighter.set_style(QStringLiteral("monokai"));
    QCOMPARE(highlighter.style(), QStringLiteral("monokai"));
    QVERIFY(!highlighter.error_format().hasProperty(QTextFormat::ForegroundBrush));
}

void TestConversationViewer::json_tab_edit_writes_the_line_back()
{
    const auto cache = make_file({kLineB});
    load(cache, 0);
    viewer->view_tab_bar->setCurrentIndex(ConversationViewer::VIEW_JSON);
    // The tree shows the content object expanded; an edit of another value sends the
    // whole document back, and the content goes back into the line as JSON text.
    QSignalSpy dirty(viewer.get(), &ConversationViewer::dirty_state_changed);
    // Emitting the bridge signal directly plays the part of the page, so the test need not wait
    // for the editor. The document has the shape the tree sends: content as an object, and only
    // the assistant text changed from "B" to "C".
    Q_EMIT viewer->bridge->content_changed(QStringLiteral(
        "{\"messages\":[{\"role\":\"user\",\"content\":{\"q\":1}},{\"role\":\"assistant\",\"content\":\"C\"}],\"metadata\":{\"k\":\"v\"}}"));
    QVERIFY(viewer->is_dirty());
    QCOMPARE(dirty.count(), 1);
    const std::optional<json::Value> line = json::try_parse(viewer->get_raw_line().value_or(""));
    QVERIFY(line.has_value());
    // The object arrives as {"q":1} but is stored as the text {"q": 1}, equal to the original
    // string.
    QCOMPARE(line->find("messages")->as_array()[0].find("content")->as_string(), std::string("{\"q\": 1}"));
    QCOMPARE(line->find("messages")->as_array()[1].find("content")->as_string(), std::string("C"));

    // Sending the original document back clears the flag.
    Q_EMIT viewer->bridge->content_changed(QString::fromStdString(json_tab_document(kLineB.toStdString())));
    QVERIFY(!viewer->is_dirty());
    // Text that is not JSON becomes the line as it is, and the line is dirty.
    Q_EMIT viewer->bridge->content_changed(QStringLiteral("{oops"));
    QCOMPARE(viewer->get_raw_line().value_or(""), std::string("{oops"));
    QVERIFY(viewer->is_dirty());
    // The file itself is untouched.
    QCOMPARE(cache->read_raw_line(0).value_or(""), kLineB.toStdString());
}

void TestConversationViewer::theme_change_rerenders_the_chat()
{
    const auto cache = make_file({kLineA});
    // Chat is selected first so that the load renders the page under the initial theme, whose body
    // is white.
    viewer->view_tab_bar->setCurrentIndex(ConversationViewer::VIEW_CHAT);
    QSignalSpy loaded(viewer->chat_view, &QWebEngineView::loadFinished);
    load(cache, 0);
    QVERIFY(loaded.wait(20000));
    const QString script = QStringLiteral("getComputedStyle(document.body).backgroundColor");
    QCOMPARE(run_js(viewer->chat_view->page(), script).toString(), QStringLiteral("rgb(255, 255, 255)"));
    themes->set_theme(ThemeManager::DARK);
    // Drops the signals of the first render, leaving the spy empty for the one that apply_theme
    // starts.
    loaded.clear();
    viewer->apply_theme(themes->get_theme());
    QVERIFY(loaded.wait(20000));
    QCOMPARE(run_js(viewer->chat_view->page(), script).toString(), QStringLiteral("rgb(30, 30, 30)"));
    // The same call must also reach the text highlighter and the widget style sheet, not only the
    // page.
    QCOMPARE(viewer->highlighter->style(), QStringLiteral("monokai"));
    QCOMPARE(viewer->styleSheet(), DarkTheme.qss);
}

int main(int argc, char** argv)
{
    // The test class is passed as a template argument, and the runner's result becomes the exit
    // code of the process.
    return kestrune_test::run_web_test<TestConversationViewer>(argc, argv);
}

#include "tst_conversation_viewer.moc"
