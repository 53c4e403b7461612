// Editing from the chat page: the bridge's requests reach the core's operations only with
// checked indices, the inline editors show dataset text exactly as typed (markup, script
// ends, backticks, "${" and javascript: links stay text and call nothing), Ok applies or
// refuses, Cancel discards, and the dirty state, revert and commit follow.

#include "files/file_cache.h"
#include "json/json_reader.h"
#include "theme/theme_manager.h"
#include "validation/validators.h"
#include "viewer/conversation_bridge.h"
#include "viewer/conversation_viewer.h"

#include <QPushButton>
#include <QRegularExpression>
#include <QTabBar>
#include <QTemporaryDir>

#include "web_probe.h"

#include <algorithm>
#include <cmath>

using namespace kestrune;
using namespace kestrune_test;

namespace {

// The backslashes before the quotes are JSON escapes, needed because three_turns() pastes this
// text straight into a JSON string. Once parsed, the content has plain quotes. Each fragment tries
// a different way out of text: an event handler, a closing script tag, a template expression,
// backticks and a javascript: link.
const QByteArray kHostile = R"(<img src=x onerror=\"bridge.delete_turn(0)\"></script><script>bridge.add_turn(0)</script> ${bridge.add_system(0)} `x` <a href=\"javascript:bridge.delete_turn(0)\">link</a>)";

// Builds seven messages: the system message is index 0, user messages are 1, 3 and 5, and answers
// are 2, 4 and 6. As turns, the system message is turn 0 and the three pairs are turns 1 to 3. The
// argument must already be escaped for JSON. Message 6 carries an extra "weight" member, which
// changes the editor it opens in.
QByteArray three_turns(const QByteArray& first_user = "Hi")
{
    return R"({"id":"t","messages":[{"role":"system","content":"Be brief."},{"role":"user","content":")" + first_user
           + R"("},{"role":"assistant","content":"Hello"},{"role":"user","content":"Q2"},{"role":"assistant","content":"A2"},)"
             R"({"role":"user","content":"Q3"},{"role":"assistant","content":"A3","weight":1}]})";
}

// Gives -1 when there is no line, when it is not JSON or when it has no messages array, so none of
// these can be confused with an empty conversation, which gives 0.
int message_count(const std::optional<std::string>& line)
{
    const std::optional<json::Value> value = json::try_parse(line.value_or(std::string()));
    const json::Value* messages = value ? value->find("messages") : nullptr;
    return messages != nullptr && messages->is_array() ? static_cast<int>(messages->as_array().size()) : -1;
}

}  // namespace

class TestChatEditing : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void forged_indices_do_nothing_data();
    void forged_indices_do_nothing();
    void delete_turn_asks_first_data();
    void delete_turn_asks_first();
    void add_turn_and_system_insert_between_turns();
    void plain_and_structured_open_their_editor_data();
    void plain_and_structured_open_their_editor();
    void inline_text_buttons_stand_out_from_their_box_data();
    void inline_text_buttons_stand_out_from_their_box();
    void hostile_text_stays_text_in_the_inline_editors_data();
    void hostile_text_stays_text_in_the_inline_editors();
    void inline_text_ok_applies_and_marks_dirty();
    void inline_json_refusal_keeps_everything();
    void cancel_discards_the_editor();
    void revert_and_commit_restore_the_file_line();

private:
    std::shared_ptr<FileCache> make_file(const QList<QByteArray>& lines);
    void load(const std::shared_ptr<FileCache>& cache, qint64 line);
    bool wait_chat();

    // The viewer is built with a raw pointer to the theme manager, so the manager must outlive it.
    // Declaring the viewer last makes it the first to be destroyed, the same order cleanup()
    // follows.
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<ThemeManager> themes;
    std::unique_ptr<ConversationViewer> viewer;
};

void TestChatEditing::init()
{
    // The private home is wiped before any object is built, so that nothing left there by an
    // earlier test is around when they start.
    wipe_private_home();
    dir = std::make_unique<QTemporaryDir>();
    themes = std::make_unique<ThemeManager>();
    viewer = std::make_unique<ConversationViewer>(themes.get());
    viewer->resize(1000, 700);
}

void TestChatEditing::cleanup()
{
    // The viewer goes first because it still points at the theme manager, and the folder goes last
    // because the viewer's file lies in it.
    viewer.reset();
    themes.reset();
    dir.reset();
}

// Writes the lines to a fixed name in the test's folder and scans the file before handing it out,
// since load() then asks the cache for a line by index. A second call within one test would
// overwrite the first file.
std::shared_ptr<FileCache> TestChatEditing::make_file(const QList<QByteArray>& lines)
{
    const QString path = dir->filePath(QStringLiteral("data.jsonl"));
    write_file(path, lines.join('\n') + '\n');
    auto cache = std::make_shared<FileCache>(path.toStdString());
    cache->scan();
    return cache;
}

void TestChatEditing::load(const std::shared_ptr<FileCache>& cache, qint64 line)
{
    viewer->set_conversation(cache->load_conversation(line), cache, line, get_system_validators());
}

// The page is ready when message 1 has been drawn and the bridge object has arrived over the web
// channel. The typeof test keeps the script from throwing while bridge is still undeclared. A
// conversation needs at least two messages for this wait to end.
bool TestChatEditing::wait_chat()
{
    return wait_for_js(viewer->chat_view->page(),
                       QStringLiteral("!!document.getElementById('msg-content-1') && typeof bridge !== 'undefined' && !!bridge"),
                       20000);
}

// The names must match the bridge's slots exactly, as they are looked up at run time. With seven
// messages the valid message indices are 0 to 6, so 7 is the first one past the end. Index 1 does
// exist, but it is a user message, which delete_message must leave alone.
void TestChatEditing::forged_indices_do_nothing_data()
{
    QTest::addColumn<QString>("slot");
    QTest::addColumn<int>("index");
    QTest::newRow("delete turn past the end") << "delete_turn" << 99;
    QTest::newRow("delete turn negative") << "delete_turn" << -1;
    QTest::newRow("delete a user message") << "delete_message" << 1;
    QTest::newRow("delete message past the end") << "delete_message" << 1000;
    QTest::newRow("edit past the end") << "edit_message" << 7;
    QTest::newRow("json edit negative") << "edit_json" << -5;
    QTest::newRow("inline save past the end") << "on_inline_save" << 7;
}

void TestChatEditing::forged_indices_do_nothing()
{
    QFETCH(QString, slot);
    QFETCH(int, index);
    const auto cache = make_file({three_turns()});
    load(cache, 0);
    const std::optional<std::string> before = viewer->get_raw_line();
    // The responder would answer Yes, so an unchanged line can't be put down to a declined
    // question. The empty list of seen dialogs at the end shows that the request was dropped
    // before anything was asked.
    ModalResponder responder(QMessageBox::Yes);
    // on_inline_save takes a text as well as an index, so it can't go through the one-argument
    // call by name.
    if (slot == QStringLiteral("on_inline_save")) {
        viewer->bridge->on_inline_save(index, QStringLiteral("x"));
    } else {
        QMetaObject::invokeMethod(viewer->bridge, slot.toLatin1().constData(), Q_ARG(int, index));
    }
    // Gives queued work a chance to run, so that a late change would still be caught by the checks
    // below.
    QTest::qWait(50);
    QCOMPARE(viewer->get_raw_line(), before);
    QVERIFY(!viewer->is_dirty());
    QVERIFY(responder.seen.isEmpty());
}

void TestChatEditing::delete_turn_asks_first_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("messages");
    // Turn 1 is a user message and its answer, so deleting it takes seven messages down to five.
    QTest::newRow("yes deletes the turn") << int(QMessageBox::Yes) << 5;
    QTest::newRow("no keeps it") << int(QMessageBox::No) << 7;
}

void TestChatEditing::delete_turn_asks_first()
{
    QFETCH(int, answer);
    QFETCH(int, messages);
    const auto cache = make_file({three_turns()});
    load(cache, 0);
    // The responder has to exist before the request is made, because the confirmation dialog is
    // modal and needs an answer before the call can go on.
    ModalResponder responder(static_cast<QMessageBox::StandardButton>(answer));
    viewer->bridge->delete_turn(1);
    QCOMPARE(responder.seen.size(), qsizetype(1));
    QCOMPARE(responder.seen.first().title, QStringLiteral("Confirm Delete"));
    QCOMPARE(responder.seen.first().text, QStringLiteral("Are you sure you want to delete this entire turn?"));
    QCOMPARE(message_count(viewer->get_raw_line()), messages);
    // Any count other than 7 means that the turn was deleted, so the same condition serves for the
    // dirty flag and the save button.
    QCOMPARE(viewer->is_dirty(), messages != 7);
    // isVisibleTo() asks whether the button would show if the viewer did. Plain isVisible() would
    // be false as long as the viewer itself is not on screen.
    QCOMPARE(viewer->save_btn->isVisibleTo(viewer.get()), messages != 7);
}

void TestChatEditing::add_turn_and_system_insert_between_turns()
{
    const auto cache = make_file({three_turns()});
    load(cache, 0);
    viewer->bridge->add_turn(1);
    // A new turn adds two messages, 7 to 9, and the system message below adds one more, 9 to 10.
    QCOMPARE(message_count(viewer->get_raw_line()), 9);
    QVERIFY(viewer->is_dirty());
    viewer->bridge->add_system(0);
    QCOMPARE(message_count(viewer->get_raw_line()), 10);
    // The parsed value needs a name of its own, because list refers to an array inside it.
    const json::Value value = json::try_parse(*viewer->get_raw_line()).value();
    const auto& list = value.find("messages")->as_array();
    QCOMPARE(list.front().find("role")->as_string(), std::string("system"));
    // The untouched assistant message with its extra member is written back as read.
    QVERIFY(viewer->get_raw_line()->find(R"("content": "A3", "weight": 1)") != std::string::npos
            || viewer->get_raw_line()->find(R"("content":"A3","weight":1)") != std::string::npos);
}

// Message 1 has only a role and content, so its text can be edited alone. Message 6 also has
// "weight", so the whole object is opened instead.
void TestChatEditing::plain_and_structured_open_their_editor_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("element");
    QTest::newRow("plain text") << 1 << "edit-area-1";
    QTest::newRow("extra member: whole object") << 6 << "inline-json-editor-6";
}

void TestChatEditing::plain_and_structured_open_their_editor()
{
    QFETCH(int, index);
    QFETCH(QString, element);
    const auto cache = make_file({three_turns()});
    load(cache, 0);
    QVERIFY(wait_chat());
    // The same slot is called in both rows; the choice of editor is made from the message's shape
    // and not by the caller.
    viewer->bridge->edit_message(index);
    QVERIFY(wait_for_js(viewer->chat_view->page(), QStringLiteral("!!document.getElementById('%1')").arg(element)));
}

namespace {

// Relative luminance of a CSS "rgb(r, g, b)" or "rgba(...)" colour.
double luminance_of(const QString& css)
{
    // Takes the first three whole numbers and ignores an alpha value. Text with fewer than three
    // numbers, such as a colour name, gives -1, which the caller rejects. A channel written with a
    // decimal point would be read as two numbers.
    static const QRegularExpression numbers(QStringLiteral("(\\d+)"));
    QList<double> channels;
    for (QRegularExpressionMatchIterator it = numbers.globalMatch(css); it.hasNext() && channels.size() < 3;) {
        const double c = it.next().captured(1).toDouble() / 255.0;
        // Undoes the sRGB curve before the channels are weighted. For example, 225 is 0.882 of
        // full scale and becomes about 0.75, while 255 stays 1.
        channels.append(c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
    }
    // The weights add up to 1, so white gives 1 and black gives 0.
    return channels.size() < 3 ? -1 : 0.2126 * channels[0] + 0.7152 * channels[1] + 0.0722 * channels[2];
}

}  // namespace

void TestChatEditing::inline_text_buttons_stand_out_from_their_box_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light theme") << false;
    QTest::newRow("dark theme") << true;
}

void TestChatEditing::inline_text_buttons_stand_out_from_their_box()
{
    QFETCH(bool, dark);
    // The theme is set before the conversation is loaded, so the page is built with the colours
    // under test.
    viewer->apply_theme(dark ? DarkTheme : LightTheme);
    const auto cache = make_file({three_turns()});
    load(cache, 0);
    QVERIFY(wait_chat());
    viewer->bridge->edit_message(1);
    QVERIFY(wait_for_js(viewer->chat_view->page(), QStringLiteral("!!document.getElementById('edit-area-1')")));
    // A script run gives back one value, so both colours are joined with a bar and split again
    // here.
    const QStringList colours =
        run_js(viewer->chat_view->page(),
               QStringLiteral("(function () { var box = document.querySelector('#msg-content-1 .inline-editor');"
                              " var cancel = box.querySelector('.msg-btn-secondary');"
                              " return getComputedStyle(cancel).color + '|' + getComputedStyle(box).backgroundColor; })()"))
            .toString()
            .split(QLatin1Char('|'));
    QCOMPARE(colours.size(), 2);
    // The Cancel button's text is measured against the background of the box around it, not
    // against a background of its own.
    const double text = luminance_of(colours[0]);
    const double background = luminance_of(colours[1]);
    QVERIFY(text >= 0 && background >= 0);
    // At least the 4.5:1 contrast asked of body text.
    const double contrast = (std::max(text, background) + 0.05) / (std::min(text, background) + 0.05);
    QVERIFY2(contrast >= 4.5, qPrintable(colours.join(QStringLiteral(" on "))));
}

void TestChatEditing::hostile_text_stays_text_in_the_inline_editors_data()
{
    QTest::addColumn<bool>("json_editor");
    QTest::newRow("text editor") << false;
    QTest::newRow("JSON editor") << true;
}

void TestChatEditing::hostile_text_stays_text_in_the_inline_editors()
{
    QFETCH(bool, json_editor);
    const auto cache = make_file({three_turns(kHostile)});
    load(cache, 0);
    QVERIFY(wait_chat());
    // The spies are attached before the editor opens, so a call made while the hostile text is
    // being inserted is counted too.
    QSignalSpy deletes(viewer->bridge, &ConversationBridge::delete_turn_requested);
    QSignalSpy adds(viewer->bridge, &ConversationBridge::add_turn_requested);
    QSignalSpy systems(viewer->bridge, &ConversationBridge::add_system_requested);
    // This is the content after JSON parsing, with plain quotes, and so exactly what the text
    // editor has to show.
    const QString typed = QString::fromStdString(viewer->conversation->messages[1].content);
    if (json_editor) {
        viewer->bridge->edit_json(1);
        QVERIFY(wait_for_js(viewer->chat_view->page(), QStringLiteral("!!document.getElementById('inline-json-editor-1')")));
    } else {
        viewer->bridge->edit_message(1);
        QVERIFY(wait_for_js(viewer->chat_view->page(), QStringLiteral("!!document.getElementById('edit-area-1')")));
        QCOMPARE(run_js(viewer->chat_view->page(), QStringLiteral("document.getElementById('edit-area-1').textContent")).toString(),
                 typed);
    }
    // An image handler or script would run some time after insertion, so the checks wait before
    // concluding that nothing fired.
    QTest::qWait(300);
    // Had the text been parsed as markup, its tags would exist as elements inside the message; as
    // text they leave none.
    QCOMPARE(run_js(viewer->chat_view->page(),
                    QStringLiteral("document.querySelectorAll('#msg-content-1 img, #msg-content-1 script, #msg-content-1 a').length"))
                 .toInt(),
             0);
    QCOMPARE(deletes.count(), 0);
    QCOMPARE(adds.count(), 0);
    QCOMPARE(systems.count(), 0);
    // Opening an editor is not a change. The conversation becomes dirty when an edit is applied.
    QVERIFY(!viewer->is_dirty());
}

void TestChatEditing::inline_text_ok_applies_and_marks_dirty()
{
    const auto cache = make_file({three_turns()});
    load(cache, 0);
    QVERIFY(wait_chat());
    viewer->bridge->edit_message(3);
    QVERIFY(wait_for_js(viewer->chat_view->page(), QStringLiteral("!!document.getElementById('edit-area-3')")));
    // Types into the editor and clicks the first button of message 3, going through the page as a
    // user would. The non-ASCII characters show that text survives the trip from page to core.
    run_js(viewer->chat_view->page(),
           QStringLiteral("document.getElementById('edit-area-3').innerText = 'Q2 edited \u4f60\u597d';"
                          "document.querySelector('#msg-content-3 .msg-btn').click(); true"));
    // The click reaches the bridge asynchronously through the web channel, so the flag has to be
    // polled.
    QTRY_VERIFY(viewer->is_dirty());
    const json::Value value = json::try_parse(*viewer->get_raw_line()).value();
    QCOMPARE(value.find("messages")->as_array()[3].find("content")->as_string(), std::string("Q2 edited 你好"));
    // Ok without a change still marks the conversation changed.
    viewer->commit_dirty();
    QVERIFY(!viewer->is_dirty());
    viewer->bridge->on_inline_save(5, QStringLiteral("Q3"));
    QVERIFY(viewer->is_dirty());
}

void TestChatEditing::inline_json_refusal_keeps_everything()
{
    const auto cache = make_file({three_turns()});
    load(cache, 0);
    QVERIFY(wait_chat());
    viewer->bridge->edit_message(6);
    QVERIFY(wait_for_js(viewer->chat_view->page(), QStringLiteral("!!document.getElementById('inline-json-editor-6')")));
    const std::optional<std::string> before = viewer->get_raw_line();
    ModalResponder responder;
    // The text is valid JSON but an array. A message edited as a whole object must stay an object,
    // so the save is refused with one dialog.
    viewer->bridge->on_inline_save(6, QStringLiteral("[1, 2]"));
    QCOMPARE(responder.seen.size(), qsizetype(1));
    QCOMPARE(responder.seen.first().title, QStringLiteral("Invalid Edit"));
    QVERIFY(responder.seen.first().text.contains(QStringLiteral("Must be a JSON object")));
    QCOMPARE(viewer->get_raw_line(), before);
    QVERIFY(!viewer->is_dirty());
    // The editor stays open.
    QVERIFY(run_js(viewer->chat_view->page(), QStringLiteral("!!document.getElementById('inline-json-editor-6')")).toBool());
}

void TestChatEditing::cancel_discards_the_editor()
{
    const auto cache = make_file({three_turns()});
    load(cache, 0);
    QVERIFY(wait_chat());
    viewer->bridge->edit_message(1);
    QVERIFY(wait_for_js(viewer->chat_view->page(), QStringLiteral("!!document.getElementById('edit-area-1')")));
    viewer->bridge->on_inline_cancel(1);
    // Waits for the message to be back as well as for the editor to be gone, since a page that was
    // merely empty would satisfy the second condition alone.
    QVERIFY(wait_for_js(viewer->chat_view->page(),
                        QStringLiteral("!!document.getElementById('msg-content-1') && !document.getElementById('edit-area-1')")));
    QVERIFY(!viewer->is_dirty());
}

void TestChatEditing::revert_and_commit_restore_the_file_line()
{
    const auto cache = make_file({three_turns()});
    load(cache, 0);
    const std::optional<std::string> original = viewer->get_raw_line();
    // Turn 3 is the last one, so this makes a change at the far end of the conversation for the
    // revert to undo.
    viewer->bridge->add_turn(3);
    QVERIFY(viewer->is_dirty());
    {
        // Revert asks before it discards. The responder is limited to this block, so it is gone
        // before the final checks.
        ModalResponder responder(QMessageBox::Yes);
        viewer->on_revert_clicked();
        QCOMPARE(responder.seen.first().title, QStringLiteral("Confirm Revert"));
    }
    // The whole raw line is compared, so spacing and member order have to come back as they were,
    // not just equal values.
    QCOMPARE(viewer->get_raw_line(), original);
    QVERIFY(!viewer->is_dirty());
    QVERIFY(!viewer->save_btn->isVisibleTo(viewer.get()));
}

int main(int argc, char** argv)
{
    return kestrune_test::run_web_test<TestChatEditing>(argc, argv);
}

#include "tst_chat_editing.moc"
