// Validation feedback in the conversation viewer: where a failure lands in each editor's
// text (code points, escapes, emoji and CJK carried over to the editors' UTF-16 units),
// the live check after edits (banner, tabs, red character in both editors), marks in the
// chat page and the JSON tab, and find marks shown together with the error mark.

#include "files/file_cache.h"
#include "theme/theme_manager.h"
#include "validation/validators.h"
#include "viewer/conversation_viewer.h"
#include "viewer/error_positions.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTabBar>
#include <QTemporaryDir>

#include "web_probe.h"

using namespace kestrune;
using namespace kestrune_test;

namespace {

// The character an editor shows with the error mark, or an empty text.
QString marked_character(QPlainTextEdit* editor)
{
    // Error marks are told apart by their pure red background; find marks are yellow (#ffff00) and
    // are passed over. The first red selection wins, and an emoji comes back as both of its UTF-16
    // units, so callers compare it with the whole character.
    for (const QTextEdit::ExtraSelection& mark : editor->extraSelections()) {
        if (mark.format.background().color() == QColor(QStringLiteral("#ff0000"))) {
            return mark.cursor.selectedText();
        }
    }
    return QString();
}

// The result is a position in the editor's document. When the raw editor holds a line in pieces,
// that is not the position in the line, so callers convert with positions() before comparing it
// with an index into the line.
int marked_position(QPlainTextEdit* editor)
{
    for (const QTextEdit::ExtraSelection& mark : editor->extraSelections()) {
        if (mark.format.background().color() == QColor(QStringLiteral("#ff0000"))) {
            return mark.cursor.selectionStart();
        }
    }
    // Minus one can never be a real cursor position, so tests compare with it to prove that no red
    // mark is left.
    return -1;
}

}  // namespace

// Qt Test runs init and cleanup around each data row, so each row has its own folder, theme
// manager and viewer. Most viewer tests write a line with make_file, hand it over with load, edit
// through an editor's cursor, and then read the banner, the tabs and the extra selections.
// Failures, highlighted checks and piece length are set before the load.
class TestValidationFeedback : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void abs_pos_data();
    void abs_pos();
    void offset_across_whitespace_data();
    void offset_across_whitespace();
    void utf16_position_data();
    void utf16_position();

    void stray_character_marks_both_editors_data();
    void stray_character_marks_both_editors();
    void nested_json_error_marks_every_view();
    void chat_format_failure_outlines_its_message_data();
    void chat_format_failure_outlines_its_message();
    void stray_character_in_a_long_line_data();
    void stray_character_in_a_long_line();
    void nested_json_and_chat_format_both_count();
    void mended_pretty_text_is_indented_again();
    void find_marks_stay_beside_the_error_mark();
    void two_failures_name_the_leader();
    void duplicate_names_the_line_it_repeats();
    void hostile_error_text_is_shown_as_typed();
    void raw_mark_lands_across_cuts_data();
    void raw_mark_lands_across_cuts();
    void raw_find_runs_across_cuts_data();
    void raw_find_runs_across_cuts();

private:
    std::shared_ptr<FileCache> make_file(const QList<QByteArray>& lines);
    void load(const std::shared_ptr<FileCache>& cache, qint64 line);
    void type_at_end(QPlainTextEdit* editor, const QString& text);

    // The order matters: members are destroyed in reverse, so the viewer goes before the theme
    // manager it was given as a bare pointer, and the folder with the data file goes last.
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<ThemeManager> themes;
    std::unique_ptr<ConversationViewer> viewer;
};

void TestValidationFeedback::init()
{
    // The wipe comes before the theme manager and the viewer are built, so that neither starts
    // from something an earlier test left there.
    wipe_private_home();
    dir = std::make_unique<QTemporaryDir>();
    themes = std::make_unique<ThemeManager>();
    viewer = std::make_unique<ConversationViewer>(themes.get());
    viewer->resize(1000, 700);
}

void TestValidationFeedback::cleanup()
{
    // Same order as the members' own destruction: the viewer was constructed with a bare pointer
    // to the theme manager, so it must be gone before that manager is.
    viewer.reset();
    themes.reset();
    dir.reset();
}

// Each entry becomes one line, ended by a line feed, and its place in the list is its zero-based
// line index. The file name is fixed, so a second call in the same test would overwrite the file
// behind the first cache. The scan is done before the cache is returned, so callers can load lines
// at once.
std::shared_ptr<FileCache> TestValidationFeedback::make_file(const QList<QByteArray>& lines)
{
    const QString path = dir->filePath(QStringLiteral("data.jsonl"));
    write_file(path, lines.join('\n') + '\n');
    auto cache = std::make_shared<FileCache>(path.toStdString());
    cache->scan();
    return cache;
}

// Passes the stock validators. A test that needs another check in the list has to call
// set_conversation itself, as two_failures_name_the_leader does.
void TestValidationFeedback::load(const std::shared_ptr<FileCache>& cache, qint64 line)
{
    viewer->set_conversation(cache->load_conversation(line), cache, line, get_system_validators());
}

void TestValidationFeedback::type_at_end(QPlainTextEdit* editor, const QString& text)
{
    // textCursor() returns a copy, so moving it does nothing to the editor until setTextCursor
    // puts it back. The caret ends up after the inserted text, which lets a caller take the last
    // character out again with deletePreviousChar.
    QTextCursor cursor = editor->textCursor();
    cursor.movePosition(QTextCursor::End);
    editor->setTextCursor(cursor);
    editor->insertPlainText(text);
}

void TestValidationFeedback::abs_pos_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("expected");
    const QString line = QStringLiteral(R"({"messages": [{"role": "user", "content": "a\nb\u00e9c"}, {"role": "x", "content": "你好😀!"}], "n": 12})");
    // An empty path stands for the whole line, so the offset is already the answer: 5 stays 5, and
    // -1 stays -1.
    QTest::newRow("whole line, offset as is") << line << QString() << 5 << 5;
    QTest::newRow("whole line, no offset") << line << QString() << -1 << -1;
    // Without an offset a string value answers with its opening quote, index 42 here. With one,
    // counting starts after the quote: "a" is 43, the two-character escape is 44 and 45, "b" is
    // 46, and the six-character escape pushes "c" to 53.
    QTest::newRow("string start") << line << QStringLiteral("messages.0.content") << -1 << int(line.indexOf(QStringLiteral("\"a\\n")));
    // Decoded offset 2 is "b": after "a" and the escaped line feed (two characters).
    QTest::newRow("escape counts once") << line << QStringLiteral("messages.0.content") << 2 << int(line.indexOf(QStringLiteral("b\\u")));
    // Decoded offset 3 is the \u escape (six characters), 4 is "c".
    QTest::newRow("unicode escape counts once") << line << QStringLiteral("messages.0.content") << 4 << int(line.indexOf(QStringLiteral("c\"}")));
    // Code points: the emoji is one character here.
    const std::u32string wide = line.toStdU32String();
    // Searched in the UTF-32 copy, since a QString index would count units. The emoji is at code
    // point 86: the string's quote is at 83 and two CJK characters come between.
    const int emoji_cp = int(std::u32string_view(wide).find(U'😀'));
    QTest::newRow("CJK and emoji as code points") << line << QStringLiteral("messages.1.content") << 2 << emoji_cp;
    // A number has no quote to step over, so offset 1 is its second digit: 98 + 1 = 99 in code
    // points. The same digit is at 100 in the QString, because the emoji before it takes two units
    // there.
    QTest::newRow("number value plus offset, after an emoji") << line << QStringLiteral("n") << 1
                                                              << int(std::u32string_view(wide).find(U"12")) + 1;
    // A path that leads nowhere gives -1 even with a usable offset. In an array a segment must be
    // a number below the length: the array has two elements, so 5 fails, and so does "x".
    QTest::newRow("missing member") << line << QStringLiteral("messages.0.name") << 0 << -1;
    QTest::newRow("index past the end") << line << QStringLiteral("messages.5") << 0 << -1;
    QTest::newRow("segment not a number in array") << line << QStringLiteral("messages.x") << 0 << -1;
    // The first string holds x and two backslashes, so the quote after them does end it. A scan
    // that took that quote as escaped would run on into the next member and miss "b". Offset 1 in
    // "yz" is index 42.
    const QString pretty = QStringLiteral("{\n  \"a\": [\n    1,\n    \"x\\\\\"\n  ],\n  \"b\": \"yz\"\n}");
    QTest::newRow("pretty text, escaped backslash ends the string") << pretty << QStringLiteral("b") << 1 << int(pretty.indexOf(QStringLiteral("z\"")));
}

void TestValidationFeedback::abs_pos()
{
    QFETCH(QString, text);
    QFETCH(QString, path);
    QFETCH(int, offset);
    QFETCH(int, expected);
    const std::u32string wide = text.toStdU32String();
    // Expected values above are UTF-16 indices where the text has only basic-plane
    // characters before the spot, and code points otherwise.
    QCOMPARE(calculate_abs_pos(wide, path.toStdString(), offset), std::int64_t(expected));
}

void TestValidationFeedback::offset_across_whitespace_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("expected");
    // The position is carried over by counting characters that are not whitespace. Six of them
    // come before the "x" in both texts, which puts it at 6 in the compact one and at 10 in the
    // pretty one, after a line feed and three spaces.
    QTest::newRow("compact to pretty") << QStringLiteral("{\"a\":1x}") << QStringLiteral("{\n  \"a\": 1x\n}") << 6 << 10;
    // Offset 6 is just past the last character of the source, as for text that breaks off too
    // early. It maps to the target's length, 8, and not to -1.
    QTest::newRow("past the end gives the length") << QStringLiteral("{\"a\":1") << QStringLiteral("{ \"a\": 1") << 6 << 8;
    QTest::newRow("negative") << QStringLiteral("{}") << QStringLiteral("{ }") << -1 << -1;
    // With no text to point into there is no position at all, so even offset 0 gives -1.
    QTest::newRow("empty target") << QStringLiteral("{}") << QString() << 0 << -1;
}

void TestValidationFeedback::offset_across_whitespace()
{
    QFETCH(QString, source);
    QFETCH(QString, target);
    QFETCH(int, offset);
    QFETCH(int, expected);
    QCOMPARE(map_offset_across_whitespace(source.toStdU32String(), target.toStdU32String(), offset),
             std::int64_t(expected));
}

void TestValidationFeedback::utf16_position_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("code_point");
    QTest::addColumn<int>("expected");
    QTest::newRow("ascii") << QStringLiteral("abc") << 2 << 2;
    // Each emoji is one code point but a surrogate pair in a QString, so "a" moves from 1 to 2. In
    // the next row the "x" at code point 3 is at 2 + 1 + 2 = 5.
    QTest::newRow("after an emoji") << QStringLiteral("😀ab") << 1 << 2;
    QTest::newRow("after two emoji and CJK") << QStringLiteral("😀漢😀x") << 3 << 5;
    // Unlike map_offset_across_whitespace, this gives -1 at the length: there is no character
    // there that could be marked.
    QTest::newRow("at the length") << QStringLiteral("ab") << 2 << -1;
    QTest::newRow("negative") << QStringLiteral("ab") << -1 << -1;
}

void TestValidationFeedback::utf16_position()
{
    QFETCH(QString, text);
    QFETCH(int, code_point);
    QFETCH(int, expected);
    QCOMPARE(to_utf16_position(text, code_point), expected);
}

void TestValidationFeedback::stray_character_marks_both_editors_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("pretty");
    const QByteArray ascii = R"({"messages":[{"role":"user","content":"Hi"}]})";
    const QByteArray wide = R"({"messages":[{"role":"user","content":"😀 你好 🎉🎉"}]})";
    QTest::newRow("raw, plain ASCII") << ascii << false;
    QTest::newRow("raw, emoji and CJK before the error") << wide << false;
    QTest::newRow("pretty, plain ASCII") << ascii << true;
    QTest::newRow("pretty, emoji and CJK before the error") << wide << true;
}

void TestValidationFeedback::stray_character_marks_both_editors()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, pretty);
    const auto cache = make_file({line});
    load(cache, 0);
    viewer->view_tab_bar->setCurrentIndex(ConversationViewer::VIEW_TEXT);
    (pretty ? viewer->pretty_radio : viewer->raw_radio)->click();
    QPlainTextEdit* editor = pretty ? viewer->pretty_editor : viewer->raw_editor;
    // init never shows the viewer, so isVisible() would be false for all its children. isVisibleTo
    // asks whether the banner would show if the viewer did, which is what the tests mean.
    QVERIFY(!viewer->validation_banner->isVisibleTo(viewer.get()));

    type_at_end(editor, QStringLiteral("x"));
    // Checked with no wait: the validation has to run within the edit itself, not from a timer or
    // a later event.
    QVERIFY(viewer->validation_banner->isVisibleTo(viewer.get()));
    QCOMPARE(viewer->banner_label->text(), QStringLiteral("⚠ JSON INVALID"));
    QVERIFY(viewer->validation_banner->styleSheet().contains(QStringLiteral("#ffc8c8")));
    // The chat and JSON tabs are closed while the text does not parse. The TEXT tab has to stay
    // open, because that is where the error gets mended.
    QVERIFY(!viewer->view_tab_bar->isTabEnabled(ConversationViewer::VIEW_CHAT));
    QVERIFY(!viewer->view_tab_bar->isTabEnabled(ConversationViewer::VIEW_JSON));
    QVERIFY(viewer->view_tab_bar->isTabEnabled(ConversationViewer::VIEW_TEXT));
    QCOMPARE(marked_character(editor), QStringLiteral("x"));
    // size() counts UTF-16 units, so the rows with wide characters fail if a code point position
    // reaches the editor unconverted: the three emoji before the end would put the mark three
    // units early.
    QCOMPARE(marked_position(editor), int(editor->toPlainText().size()) - 1);

    QTextCursor cursor = editor->textCursor();
    cursor.movePosition(QTextCursor::End);
    // The cursor is a copy, but it edits the editor's own document, so the deletion sets off the
    // same live check as a key press.
    cursor.deletePreviousChar();
    QVERIFY(!viewer->validation_banner->isVisibleTo(viewer.get()));
    QVERIFY(viewer->view_tab_bar->isTabEnabled(ConversationViewer::VIEW_CHAT));
    QVERIFY(marked_character(editor).isEmpty());
    // Being dirty depends on the content, not on whether anything was typed: with the stray
    // character gone the text equals the loaded line again.
    QVERIFY(!viewer->is_dirty());
}

// The "!" is at decoded offset 13 in the message text, but in the line it is 18 code points and 19
// UTF-16 units after the opening quote, because four escapes take an extra character each before
// it... and the emoji takes an extra unit. A mark that skips any of these conversions lands on
// another character.
void TestValidationFeedback::nested_json_error_marks_every_view()
{
    // The second message's content is JSON text with an error at the "!": its decoded
    // offset counts each escape (\" and \\) and the emoji as one character.
    const QByteArray line = R"({"messages":[{"role":"user","content":"Hi"},{"role":"assistant","content":"{\"a\": \"\\n😀\", !}"}]})";
    const auto cache = make_file({line});
    // As the scan left it: the line fails the nested-JSON check.
    cache->validation_registry.add_failure("json_string_validity", 0);
    // Assigned before the load, because the failing path and the banner are read right after it,
    // with no edit in between to set off another check.
    viewer->highlighted_vids = {"json_string_validity"};
    load(cache, 0);
    QCOMPARE(viewer->last_failing_path(), std::string("messages.1.content"));
    QVERIFY(viewer->validation_banner->isVisibleTo(viewer.get()));
    QCOMPARE(viewer->banner_label->text(), QStringLiteral("⚠ JSON STRING ISSUE"));

    viewer->view_tab_bar->setCurrentIndex(ConversationViewer::VIEW_TEXT);
    viewer->raw_radio->click();
    QCOMPARE(marked_character(viewer->raw_editor), QStringLiteral("!"));
    viewer->pretty_radio->click();
    QCOMPARE(marked_character(viewer->pretty_editor), QStringLiteral("!"));

    viewer->view_tab_bar->setCurrentIndex(ConversationViewer::VIEW_CHAT);
    // The page is filled asynchronously, so the outline has to be waited for. Once message 1 has
    // it, a single look at message 0 is enough to show that the outline is not put on every
    // message.
    QVERIFY(wait_for_js(viewer->chat_view->page(),
                        QStringLiteral("(function () { var el = document.getElementById('msg-content-1');"
                                       " return !!el && el.style.outline.indexOf('solid') >= 0; })()")));
    QVERIFY(!run_js(viewer->chat_view->page(),
                    QStringLiteral("document.getElementById('msg-content-0').style.outline.indexOf('solid') >= 0"))
                 .toBool());

    viewer->view_tab_bar->setCurrentIndex(ConversationViewer::VIEW_JSON);
    // The tree's data-path attribute holds a percent-encoded JSON pointer, %2F being the slash,
    // while the viewer's failing path is dotted: messages.1.content is looked up here as
    // /messages/1/content.
    QVERIFY(wait_for_js(viewer->json_view->page(),
                        QStringLiteral("(function () { var el = document.querySelector('[data-path=\"%2Fmessages%2F1%2Fcontent\"]');"
                                       " return !!el && el.style.outline.indexOf('solid') >= 0; })()"),
                        15000));
}

void TestValidationFeedback::chat_format_failure_outlines_its_message_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("message");
    // An assistant message made of a tool call only (no text), whose call gets no result.
    QTest::newRow("tool call only")
        << QByteArray(R"({"messages":[{"role":"user","content":"Weather?"},{"role":"assistant","content":null,"tool_calls":[{"id":"call_7","type":"function","function":{"name":"w","arguments":"{}"}}]},{"role":"user","content":"Well?"},{"role":"assistant","content":"Sunny."}]})")
        << QStringLiteral("messages.1.tool_calls.0.id") << 1;
    // An assistant message that is a list of blocks only (a tool use), likewise.
    QTest::newRow("block list only")
        << QByteArray(R"({"messages":[{"role":"user","content":[{"type":"text","text":"Weather?"}]},{"role":"assistant","content":[{"type":"tool_use","id":"toolu_1","name":"w","input":{}}]},{"role":"user","content":[{"type":"text","text":"Well?"}]},{"role":"assistant","content":[{"type":"text","text":"Sunny."}]}]})")
        << QStringLiteral("messages.1.content.0.id") << 1;
    // A user message with empty text.
    QTest::newRow("empty user text")
        << QByteArray(R"({"messages":[{"role":"user","content":""},{"role":"assistant","content":"Hello."}]})")
        << QStringLiteral("messages.0.content") << 0;
}

void TestValidationFeedback::chat_format_failure_outlines_its_message()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, path);
    QFETCH(int, message);
    const auto cache = make_file({line});
    cache->validation_registry.add_failure("chat_format", 0);
    viewer->highlighted_vids = {"chat_format"};
    load(cache, 0);
    // The failing path may go deeper than the message, to a tool call's id or a block's id. The
    // outline belongs to the message whose index is the second segment: messages.1.content.0.id
    // outlines msg-content-1.
    QCOMPARE(QString::fromStdString(viewer->last_failing_path()), path);
    QVERIFY(viewer->validation_banner->isVisibleTo(viewer.get()));
    viewer->view_tab_bar->setCurrentIndex(ConversationViewer::VIEW_CHAT);
    // The height is checked too, because these messages have little or no text of their own: an
    // outline around an element of no height would be set in the style but not be seen.
    QVERIFY(wait_for_js(viewer->chat_view->page(),
                        QStringLiteral("(function () { var el = document.getElementById('msg-content-%1');"
                                       " return !!el && el.style.outline.indexOf('solid') >= 0"
                                       " && el.getBoundingClientRect().height > 0; })()")
                            .arg(message)));
}

void TestValidationFeedback::stray_character_in_a_long_line_data()
{
    QTest::addColumn<bool>("pretty");
    QTest::newRow("raw") << false;
    QTest::newRow("pretty") << true;
}

void TestValidationFeedback::stray_character_in_a_long_line()
{
    // About 200 KB of messages whose texts hold emoji and CJK, so that code points,
    // UTF-16 units and bytes all differ before the middle of the line; a stray "x" typed
    // after a comma between two messages there is what the red mark must point at.
    QFETCH(bool, pretty);
    QByteArray messages;
    // size() counts bytes. A message with its comma takes 70 to 74 of them, so the loop makes
    // roughly 2,700 messages and the "Turn 1000" looked up below is sure to exist.
    for (int i = 0; messages.size() < 200000; ++i) {
        messages += (i == 0 ? "" : ",") + QByteArray(R"({"role":"user","content":"Turn )") + QByteArray::number(i)
                    + R"( 😀 你好 🎉 \"quoted\" \\ tail"})";
    }
    const auto cache = make_file({R"({"messages":[)" + messages + "]}"});
    load(cache, 0);
    viewer->view_tab_bar->setCurrentIndex(ConversationViewer::VIEW_TEXT);
    (pretty ? viewer->pretty_radio : viewer->raw_radio)->click();
    QPlainTextEdit* editor = pretty ? viewer->pretty_editor : viewer->raw_editor;
    QVERIFY(!viewer->validation_banner->isVisibleTo(viewer.get()));
    // The raw editor holds a line this long as pieces: its text and positions are the
    // line's, taken across the cuts.
    const auto text_of = [&] { return pretty ? editor->toPlainText() : viewer->raw_editor->line_text(); };
    const auto in_document = [&](qsizetype at) {
        return pretty ? int(at) : viewer->raw_editor->positions().document_position(int(at));
    };
    // Guards the raw row against proving nothing: with few or no cuts, line and document positions
    // would hardly differ. The pretty editor is read as one plain text, so the condition does not
    // apply to it.
    QVERIFY(pretty || viewer->raw_editor->positions().cuts().size() > 10);
    const QString before = text_of();
    const qsizetype middle = before.indexOf(QStringLiteral("Turn 1000 "));
    QVERIFY(middle > 0);
    // Searching backwards from the turn's text stops at the nearest comma, the one between that
    // message's role and content members, so the "x" goes inside the object. A thousand whole
    // messages with two emoji each come before it, which puts code points and UTF-16 units 2,000
    // apart.
    const qsizetype comma = before.lastIndexOf(QLatin1Char(','), middle);
    QVERIFY(comma > 0);

    QTextCursor cursor = editor->textCursor();
    cursor.setPosition(in_document(comma + 1));
    editor->setTextCursor(cursor);
    editor->insertPlainText(QStringLiteral("x"));
    QVERIFY(viewer->validation_banner->isVisibleTo(viewer.get()));
    // The position is converted again after the insertion, so it is taken from the pieces as they
    // are now and not from those before the edit.
    QCOMPARE(marked_position(editor), in_document(comma + 1));
    QCOMPARE(marked_character(editor), QStringLiteral("x"));
    QVERIFY(viewer->is_dirty());

    editor->textCursor().deletePreviousChar();
    QVERIFY(!viewer->validation_banner->isVisibleTo(viewer.get()));
    QCOMPARE(marked_position(editor), -1);
    QCOMPARE(text_of(), before);
    QVERIFY(!viewer->is_dirty());
    // The saved form must be the loaded line byte for byte, escapes included, also when the edit
    // was made and undone in the pretty editor, whose text is laid out differently.
    QCOMPARE(viewer->get_raw_line().value_or(std::string()), std::string(R"({"messages":[)" + messages + "]}"));
}

void TestValidationFeedback::nested_json_and_chat_format_both_count()
{
    // Both checks that read the parsed line fail it: the nested-JSON check (which decodes
    // nested JSON in place) and the chat-format check (the assistant turn is missing).
    const auto cache = make_file({R"({"messages":[{"role":"user","content":"{\"a\": oops}"}]})"});
    // Both ids are highlighted, so both failures count for the banner: one leads and names it, the
    // other goes into the number behind it.
    viewer->highlighted_vids = {"json_string_validity", "chat_format"};
    load(cache, 0);
    viewer->view_tab_bar->setCurrentIndex(ConversationViewer::VIEW_TEXT);
    viewer->raw_radio->click();
    // A space typed after the first brace re-checks the line with both failures still there.
    QTextCursor cursor = viewer->raw_editor->textCursor();
    cursor.setPosition(1);
    viewer->raw_editor->setTextCursor(cursor);
    viewer->raw_editor->insertPlainText(QStringLiteral(" "));
    // Whitespace after the brace keeps the line parseable, so both checks get a parsed value to
    // read. The number leaves out the leader: 2 failures give +1. It would be missing if the first
    // check left the second one a value it accepts.
    QCOMPARE(viewer->banner_label->text(), QStringLiteral("⚠ JSON STRING ISSUE (+1 OTHERS)"));
    QVERIFY(viewer->error_label->text().startsWith(QStringLiteral("[JSON String Issues] ")));
    QCOMPARE(viewer->last_failing_path(), std::string("messages.0.content"));
    // The "o" is at decoded offset 6 of the nested text and 8 characters after the opening quote
    // in the line, since two escaped quotes come before it.
    QCOMPARE(marked_character(viewer->raw_editor), QStringLiteral("o"));
}

void TestValidationFeedback::mended_pretty_text_is_indented_again()
{
    const auto cache = make_file({R"({"messages":[{"role":"user","content":"Hi"}]})"});
    load(cache, 0);
    viewer->view_tab_bar->setCurrentIndex(ConversationViewer::VIEW_TEXT);
    viewer->pretty_radio->click();
    QPlainTextEdit* editor = viewer->pretty_editor;
    const QString shown = editor->toPlainText();
    QVERIFY(shown.startsWith(QStringLiteral("{\n  \"messages\"")));

    // A member typed in two steps on the brace's line: broken after the first, mended by
    // the second, and then shown re-indented.
    QTextCursor cursor = editor->textCursor();
    cursor.setPosition(1);
    editor->setTextCursor(cursor);
    // The brace is now followed by a key with no colon, which does not parse. The caret stays
    // behind the key, so the next insertion goes on from there and completes the member.
    editor->insertPlainText(QStringLiteral("\"k\""));
    QVERIFY(viewer->validation_banner->isVisibleTo(viewer.get()));
    editor->insertPlainText(QStringLiteral(": 1,"));
    QVERIFY(!viewer->validation_banner->isVisibleTo(viewer.get()));
    // Polled, while the banner above is checked at once: the check runs within the edit, but the
    // new indentation may come later, from the event loop.
    QTRY_VERIFY(editor->toPlainText().startsWith(QStringLiteral("{\n  \"k\": 1,\n  \"messages\"")));
    QCOMPARE(viewer->get_raw_line().value_or(std::string()),
             std::string(R"({"k":1,"messages":[{"role":"user","content":"Hi"}]})"));

    // Mended by taking a stray character back out: the text stays as typed, unmarked.
    const QString before = editor->toPlainText();
    type_at_end(editor, QStringLiteral("x"));
    QCOMPARE(marked_character(editor), QStringLiteral("x"));
    editor->textCursor().deletePreviousChar();
    // Gives a postponed re-indentation its chance to run. Without this the comparison below could
    // pass simply because it came too early.
    QCoreApplication::processEvents();
    QCOMPARE(editor->toPlainText(), before);
    // The caret must still be at the end, where the typing was; setting the whole text anew would
    // have moved it.
    QCOMPARE(editor->textCursor().position(), int(before.size()));
    QCOMPARE(marked_position(editor), -1);
    // Still dirty, because only the stray character was taken back: the "k" member added above
    // remains.
    QVERIFY(viewer->is_dirty());
}

void TestValidationFeedback::find_marks_stay_beside_the_error_mark()
{
    const auto cache = make_file({R"({"messages":[{"role":"user","content":"find me, find me"}]})"});
    load(cache, 0);
    viewer->view_tab_bar->setCurrentIndex(ConversationViewer::VIEW_TEXT);
    viewer->raw_radio->click();
    type_at_end(viewer->raw_editor, QStringLiteral("}"));
    viewer->search_input->setText(QStringLiteral("find"));
    // An editor has a single list of extra selections, and setting it replaces what was there.
    // Find marks and the error mark therefore have to be put in together, or the search would wipe
    // the red one.
    int yellow = 0;
    for (const QTextEdit::ExtraSelection& mark : viewer->raw_editor->extraSelections()) {
        yellow += mark.format.background().color() == QColor(QStringLiteral("#ffff00")) ? 1 : 0;
    }
    QCOMPARE(yellow, 2);
    QCOMPARE(marked_character(viewer->raw_editor), QStringLiteral("}"));
}

void TestValidationFeedback::two_failures_name_the_leader()
{
    // A nested JSON error and a second highlighted validator failing: the leader (higher
    // priority) names the banner and is bracketed in the error text.
    const auto cache = make_file({R"({"messages":[{"role":"user","content":"{\"a\": oops}"}]})"});
    // A list of this test's own, so the check added below does not reach other tests.
    auto validators = get_system_validators();
    // A second highlighted check that fails every line, of lower priority.
    struct AlwaysFails : BaseValidator {
        AlwaysFails() : BaseValidator("always", "Always Fails", 1, RgbColor{1, 2, 3}, {}, {}, true, false) {}
        // Fails without a path or an offset, so it adds to the count but offers no place to mark.
        CheckResult validate(const std::string&, json::Value*) const override { return {false, "no", "", -1}; }
    };
    validators.push_back(std::make_shared<AlwaysFails>());
    viewer->highlighted_vids = {"json_string_validity", "always"};
    // Called directly, because load would pass the stock validators without the added one.
    viewer->set_conversation(cache->load_conversation(0), cache, 0, validators);
    QCOMPARE(viewer->banner_label->text(), QStringLiteral("⚠ JSON STRING ISSUE (+1 OTHERS)"));
    QVERIFY(viewer->error_label->text().startsWith(QStringLiteral("[JSON String Issues] ")));
}

void TestValidationFeedback::duplicate_names_the_line_it_repeats()
{
    // Line 3 repeats line 1 (other members aside). The window's scan marked it; the
    // viewer names the line, and drops the mark once an edit makes the line unique.
    const auto cache = make_file({
        R"({"messages":[{"role":"user","content":"你好 😀"},{"role":"assistant","content":"Hi"}]})",
        R"({"messages":[{"role":"user","content":"other"},{"role":"assistant","content":"Hi"}]})",
        R"({"id":7,"messages":[{"role":"user","content":"你好 😀"},{"role":"assistant","content":"Hi"}]})",
    });
    cache->validation_registry.register_validator("duplicate");
    cache->validation_registry.add_failure("duplicate", 2);
    viewer->highlighted_vids = {"duplicate"};
    load(cache, 2);
    QCOMPARE(viewer->banner_label->text(), QStringLiteral("⚠ DUPLICATE"));
    QCOMPARE(viewer->error_label->text(), QStringLiteral("Same conversation as line 1"));
    QVERIFY(viewer->error_label->isVisibleTo(viewer.get()));

    viewer->view_tab_bar->setCurrentIndex(ConversationViewer::VIEW_TEXT);
    viewer->raw_radio->click();
    QTextCursor cursor = viewer->raw_editor->textCursor();
    const int at = viewer->raw_editor->toPlainText().indexOf(QStringLiteral("Hi"));
    QVERIFY(at > 0);
    cursor.setPosition(at);
    viewer->raw_editor->setTextCursor(cursor);
    viewer->raw_editor->insertPlainText(QStringLiteral("Oh, "));
    QVERIFY(!viewer->error_label->isVisibleTo(viewer.get()));
    QVERIFY(!viewer->validation_banner->isVisibleTo(viewer.get()));
}

void TestValidationFeedback::hostile_error_text_is_shown_as_typed()
{
    const auto cache = make_file({R"({"messages":[{"role":"user","content":"<b>x</b>"}]})"});
    load(cache, 0);
    viewer->view_tab_bar->setCurrentIndex(ConversationViewer::VIEW_TEXT);
    viewer->raw_radio->click();
    type_at_end(viewer->raw_editor, QStringLiteral("<script>alert(1)</script>${x}`"));
    // A QLabel by default guesses whether its text is rich text. Error messages can hold pieces of
    // the line, so both labels must be fixed to plain text, or tags typed there would be rendered
    // and not shown.
    QCOMPARE(viewer->error_label->textFormat(), Qt::PlainText);
    QCOMPARE(viewer->banner_label->textFormat(), Qt::PlainText);
    QVERIFY(viewer->raw_editor->toPlainText().endsWith(QStringLiteral("<script>alert(1)</script>${x}`")));
}

void TestValidationFeedback::raw_mark_lands_across_cuts_data()
{
    // Pieces of these lengths put cuts at different places around the failing "!", with
    // emoji and CJK (two and one UTF-16 units, one code point each) before it.
    QTest::addColumn<int>("piece");
    // The small lengths shift the cuts step by step against the emoji and the "!". 4096 is longer
    // than the whole line, so that row shows the same result with no cut in play.
    for (const int piece : {6, 7, 8, 9, 10, 11, 13, 16, 4096}) {
        QTest::newRow(qPrintable(QStringLiteral("pieces of %1").arg(piece))) << piece;
    }
}

void TestValidationFeedback::raw_mark_lands_across_cuts()
{
    QFETCH(int, piece);
    const QByteArray line
        = R"({"messages":[{"role":"user","content":"😀 你好 🎉 tail 😀😀 世界"},{"role":"assistant","content":"{\"a\": \"😀 你好 🎉\", !}"}]})";
    const auto cache = make_file({line});
    cache->validation_registry.add_failure("json_string_validity", 0);
    viewer->highlighted_vids = {"json_string_validity"};
    // Set before the load, so that the line is cut to this length when it comes in.
    viewer->raw_editor->set_piece_length(piece);
    viewer->view_tab_bar->setCurrentIndex(ConversationViewer::VIEW_TEXT);
    viewer->raw_radio->click();
    load(cache, 0);
    QCOMPARE(viewer->raw_editor->line_text(), QString::fromUtf8(line));
    QCOMPARE(marked_character(viewer->raw_editor), QStringLiteral("!"));
    const int mark = marked_position(viewer->raw_editor);
    // The mark is found in the document and taken back to the line. The "!" is 116 UTF-16 units
    // into the line but only 110 code points, since six emoji come before it, so a missed
    // conversion shows here as well.
    QCOMPARE(viewer->raw_editor->positions().line_position(mark), int(QString::fromUtf8(line).indexOf(QLatin1Char('!'))));

    // A stray emoji typed before the "!": the mark moves to it, both its UTF-16 units.
    QTextCursor cursor = viewer->raw_editor->textCursor();
    cursor.setPosition(mark);
    viewer->raw_editor->setTextCursor(cursor);
    viewer->raw_editor->insertPlainText(QStringLiteral("😀"));
    QVERIFY(viewer->validation_banner->isVisibleTo(viewer.get()));
    QCOMPARE(marked_character(viewer->raw_editor), QStringLiteral("😀"));
    // The expected index is the one from before the edit: the emoji now stands where the "!" was,
    // and the "!" has moved two units on.
    QCOMPARE(viewer->raw_editor->positions().line_position(marked_position(viewer->raw_editor)),
             int(QString::fromUtf8(line).indexOf(QLatin1Char('!'))));
}

void TestValidationFeedback::raw_find_runs_across_cuts_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("hits");
    const QString turns = QStringLiteral(R"({"messages":[{"role":"user","content":"Find Me 😀 你好, find me twice"},)"
                                         R"({"role":"assistant","content":"and FIND ME"}]})");
    // Seven characters against pieces of six, so no hit can lie within one piece. The three hits
    // differ in case: "Find Me", "find me" and "FIND ME".
    QTest::newRow("phrase longer than a piece") << turns << QStringLiteral("find me") << 3;
    QTest::newRow("emoji and CJK") << turns << QStringLiteral("me 😀 你好, f") << 1;
    // As the document's own find: a no-break space is found as a space.
    QTest::newRow("no-break space")
        << QStringLiteral(R"({"messages":[{"role":"user","content":"a b a%1b"}]})").arg(QChar(0x00a0))
        << QStringLiteral("a b") << 2;
    // The search goes on after the end of a hit: "aaaa" gives hits at 0 and 2, not a third one at
    // 1.
    QTest::newRow("overlaps count once") << QStringLiteral(R"({"messages":[{"role":"user","content":"aaaa"}]})")
                                         << QStringLiteral("aa") << 2;
}

void TestValidationFeedback::raw_find_runs_across_cuts()
{
    QFETCH(QString, line);
    QFETCH(QString, text);
    QFETCH(int, hits);
    const auto cache = make_file({line.toUtf8()});
    viewer->raw_editor->set_piece_length(6);
    viewer->view_tab_bar->setCurrentIndex(ConversationViewer::VIEW_TEXT);
    viewer->raw_radio->click();
    load(cache, 0);
    viewer->search_input->setText(text);
    QStringList found;
    for (const QTextEdit::ExtraSelection& mark : viewer->raw_editor->extraSelections()) {
        if (mark.format.background().color() == QColor(QStringLiteral("#ffff00"))) {
            // Read through line_text, which takes the selection's document positions and returns
            // the line's own text. The cursor's selectedText would carry the cuts that fall inside
            // a hit.
            found.append(viewer->raw_editor->line_text(mark.cursor.selectionStart(), mark.cursor.selectionEnd()));
        }
    }
    QCOMPARE(found.size(), hits);
    for (QString hit : found) {
        // Case and no-break spaces are evened out on both counts the search ignores, so that each
        // hit can be compared with the phrase as typed.
        hit.replace(QChar::Nbsp, QLatin1Char(' '));
        QCOMPARE(hit.toLower(), text.toLower());
    }
}

int main(int argc, char** argv)
{
    return kestrune_test::run_web_test<TestValidationFeedback>(argc, argv);
}

#include "tst_validation_feedback.moc"
