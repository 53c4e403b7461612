// The metadata panel in the viewer: filled on every load, sized to its rows until the
// user drags the splitter, and the tree editor page whose Save Metadata goes through the
// core's set_metadata (structural members dropped, a "metadata" that is not an object
// written back as read), whose Close and Cancel discard, and which shows hostile keys and
// values as typed.

#include "files/file_cache.h"
#include "json/json_reader.h"
#include "model/conversation_editing.h"
#include "theme/theme_manager.h"
#include "validation/validators.h"
#include "viewer/conversation_bridge.h"
#include "viewer/conversation_viewer.h"
#include "viewer/metadata_panel.h"
#include "viewer/metadata_value.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPushButton>
#include <QSplitter>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <cstdio>
#include <unistd.h>

#include "web_probe.h"

using namespace kestrune;
using namespace kestrune_test;

namespace {

using Rows = QList<QPair<QString, QString>>;

// Escaped quotes are kept out of raw literals, which moc misreads.
const QByteArray kChat = "\"messages\":[{\"role\":\"user\",\"content\":\"Wie spät ist es?\"},"
                         "{\"role\":\"assistant\",\"content\":null,\"tool_calls\":[{\"id\":\"c1\",\"type\":\"function\","
                         "\"function\":{\"name\":\"clock\",\"arguments\":\"{\\\"tz\\\": \\\"Europe/Berlin\\\"}\"}}]},"
                         "{\"role\":\"tool\",\"tool_call_id\":\"c1\",\"content\":\"12:00\"},"
                         "{\"role\":\"assistant\",\"content\":\"Es ist 12 Uhr.\"}]";

// Builds one chat record around kChat. The members come without outer braces or a leading comma,
// since the separating comma is added here: "id":7 yields {"messages":[...],"id":7}, and an empty
// argument yields a record holding only messages.
QByteArray line_with(const QByteArray& members)
{
    return "{" + kChat + (members.isEmpty() ? QByteArray() : "," + members) + "}";
}

// A missing text and a text that fails to parse both come back as nullopt, so callers can compare
// the result directly with json::try_parse of the expected line.
std::optional<json::Value> parsed(const std::optional<std::string>& text)
{
    return text ? json::try_parse(*text) : std::nullopt;
}

// Everything written to stdout while alive (the viewer's console lines go there).
class StdoutCapture {
public:
    // Redirects at descriptor level, so output is caught whether it goes through stdio or straight
    // to descriptor 1. Opening the temporary file first gives it a handle to redirect to.
    StdoutCapture()
    {
        _file.open();
        // Text still buffered from before the capture has to go to the real stdout; without this
        // flush it would land in the file after the switch.
        std::fflush(stdout);
        _saved = dup(STDOUT_FILENO);
        dup2(_file.handle(), STDOUT_FILENO);
    }
    // Covers the path where a failing check returns from the test before text() is called; stdout
    // still goes back to where it was.
    ~StdoutCapture() { restore(); }
    // Ends the capture as well as reading it: output written after this call is no longer caught.
    QString text()
    {
        restore();
        // The redirected descriptor shares its offset with the file, which therefore stands at the
        // end of the written text. Reading from there would give nothing.
        _file.seek(0);
        return QString::fromUtf8(_file.readAll());
    }

private:
    void restore()
    {
        // Makes a second call harmless: text() restores first, and the destructor then finds -1
        // and does nothing.
        if (_saved >= 0) {
            // Pushes the buffered console lines into the file while descriptor 1 still points at
            // it; after the dup2 they would go to the real stdout and be missing from the text.
            std::fflush(stdout);
            dup2(_saved, STDOUT_FILENO);
            close(_saved);
            _saved = -1;
        }
    }
    QTemporaryFile _file;
    // Copy of the real stdout descriptor; -1 means there is nothing to put back.
    int _saved = -1;
};

}  // namespace

// Qt Test runs init() and cleanup() around every test function and every data row, so no row sees
// the viewer or files of another. A slot ending in _data fills the table for the slot of the same
// name without the suffix.
class TestMetadataEditing : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void load_fills_or_hides_the_panel_data();
    void load_fills_or_hides_the_panel();
    void height_follows_rows_until_dragged();
    void long_value_leaves_the_chat_its_room();
    void save_goes_through_core_data();
    void save_goes_through_core();
    void unparseable_document_keeps_the_editor_open();
    void hostile_text_reaches_the_page_as_typed_data();
    void hostile_text_reaches_the_page_as_typed();
    void change_in_page_then_save_applies_data();
    void change_in_page_then_save_applies();
    void close_and_cancel_discard_data();
    void close_and_cancel_discard();
    void editor_page_follows_the_theme_data();
    void editor_page_follows_the_theme();

private:
    // Each list entry becomes one line of the file, and its list index is the line number to pass
    // to load().
    std::shared_ptr<FileCache> make_file(const QList<QByteArray>& lines);
    void load(const std::shared_ptr<FileCache>& cache, qint64 line);
    // False when the page has not come up in time; callers wrap it in QVERIFY because the other
    // page helpers need a live editor.
    bool open_editor();
    // A user's edits in the tree: a value typed over (Enter commits it), a node deleted.
    bool type_value(const QString& path, const QString& text);
    bool delete_node(const QString& path);

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<ThemeManager> themes;
    // Declared last because it is built on the raw ThemeManager pointer and must be destroyed
    // before the themes.
    std::unique_ptr<ConversationViewer> viewer;
};

void TestMetadataEditing::init()
{
    wipe_private_home();
    dir = std::make_unique<QTemporaryDir>();
    themes = std::make_unique<ThemeManager>();
    viewer = std::make_unique<ConversationViewer>(themes.get());
    // The pixel heights checked in the tests, such as 300 and 400, are measured in a window of
    // this size.
    viewer->resize(1000, 700);
    viewer->show();
    // Splitter sizes are read by several tests and mean something only once the window is really
    // laid out on screen.
    QVERIFY(QTest::qWaitForWindowExposed(viewer.get()));
}

void TestMetadataEditing::cleanup()
{
    // The viewer goes first since it holds a plain pointer to the theme manager; the directory
    // with the data file goes last.
    viewer.reset();
    themes.reset();
    dir.reset();
}

std::shared_ptr<FileCache> TestMetadataEditing::make_file(const QList<QByteArray>& lines)
{
    // The name is fixed, so one test has one data file at a time; all the lines a test needs are
    // passed in a single call.
    const QString path = dir->filePath(QStringLiteral("data.jsonl"));
    write_file(path, lines.join('\n') + '\n');
    auto cache = std::make_shared<FileCache>(path.toStdString());
    cache->scan();
    return cache;
}

void TestMetadataEditing::load(const std::shared_ptr<FileCache>& cache, qint64 line)
{
    viewer->set_conversation(cache->load_conversation(line), cache, line, get_system_validators());
}

bool TestMetadataEditing::open_editor()
{
    viewer->metadata_panel->edit_btn->click();
    return wait_for_js(viewer->metadata_editor_view->page(),
                       QStringLiteral("!!window.editor && !!window.bridge && !!document.querySelector('.jse-main')"),
                       20000);
}

// The path is JavaScript source for an array, such as ["metadata", "lang"], and is inserted as it
// stands. The text is plain and gets quoted here.
bool TestMetadataEditing::type_value(const QString& path, const QString& text)
{
    QWebEnginePage* page = viewer->metadata_editor_view->page();
    // QJsonDocument takes only an array or object at the top, so the text is wrapped in a
    // one-element array and unwrapped by [0] in the script: de becomes ["de"][0]. This also
    // escapes quotes and backslashes.
    const QString literal = QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact));
    // The two-argument form of arg() fills both places in one pass, so a percent sign followed by
    // a digit in the path is not taken for a placeholder.
    run_js(page, QStringLiteral("window.editor.focus(); window.editor.select({type: 'value', path: %1, edit: true, "
                                "initialValue: %2[0]}); true")
                     .arg(path, literal));
    // The edit field appears some time after the selection; sending Enter before it exists would
    // fail on a null element.
    if (!wait_for_js(page, QStringLiteral("!!document.querySelector('.jse-editable-div')"))) {
        return false;
    }
    return run_js(page, QStringLiteral("document.querySelector('.jse-editable-div').dispatchEvent("
                                       "new KeyboardEvent('keydown', {key: 'Enter', bubbles: true})); true"))
        .toBool();
}

// Anchor and focus at the same path make a multi selection of exactly one node. The result only
// tells that the script ran to its closing true; the caller confirms the deletion through the
// buttons and the saved line.
bool TestMetadataEditing::delete_node(const QString& path)
{
    QWebEnginePage* page = viewer->metadata_editor_view->page();
    return run_js(page, QStringLiteral("window.editor.focus(); window.editor.select({type: 'multi', anchorPath: %1, "
                                       "focusPath: %1}); document.activeElement.dispatchEvent("
                                       "new KeyboardEvent('keydown', {key: 'Delete', bubbles: true})); true")
                            .arg(path))
        .toBool();
}

void TestMetadataEditing::load_fills_or_hides_the_panel_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<Rows>("rows");
    // Section titles are reported as rows too, with an empty second part, so the expected lists
    // contain them in display order.
    const QPair<QString, QString> root_title{"Root Properties", ""};
    const QPair<QString, QString> meta_title{"Metadata Dictionary", ""};
    QTest::newRow("nothing to show hides the panel") << line_with({}) << Rows{};
    QTest::newRow("empty metadata hides the panel") << line_with(R"("metadata":{})") << Rows{};
    // A nested object is flattened into dotted keys, so "extra":{"k":1} becomes the row extra.k
    // with 1, while an array stays one row written as JSON with a space after the comma.
    QTest::newRow("source and nested metadata")
        << line_with(R"("source":"forum","metadata":{"lang":"en","tags":["a","b"],"extra":{"k":1}})")
        << Rows{root_title, {"source", "forum"}, meta_title, {"lang", "en"}, {"tags", R"(["a", "b"])"}, {"extra.k", "1"}};
    QTest::newRow("empty object member shows no row")
        << line_with(R"("metadata":{"empty":{},"n":2})") << Rows{meta_title, {"n", "2"}};
    QTest::newRow("angle brackets in a key") << line_with(R"("metadata":{"a<b>":"<b>x</b>"})")
                                             << Rows{meta_title, {"a<b>", "<b>x</b>"}};
    // Metadata that is a plain string has no keys of its own, so it is shown under the dictionary
    // title as one row with the key "metadata".
    QTest::newRow("ShareGPT line with text metadata")
        << QByteArray(R"({"conversations":[{"from":"human","value":"你好 👋"},{"from":"gpt","value":"<think>hm</think>Hi"}],"metadata":"crawl 2024"})")
        << Rows{meta_title, {"metadata", "crawl 2024"}};
}

void TestMetadataEditing::load_fills_or_hides_the_panel()
{
    QFETCH(QByteArray, line);
    QFETCH(Rows, rows);
    // A line with metadata first, so that hiding is seen to happen.
    const auto cache = make_file({line_with(R"("metadata":{"was":"here"})"), line});
    load(cache, 0);
    // Confirms the starting state; otherwise a panel that was hidden all along would pass the rows
    // that expect hiding.
    QVERIFY(!viewer->metadata_panel->isHidden());
    load(cache, 1);
    QCOMPARE(viewer->metadata_panel->shown_rows(), rows);
    QCOMPARE(viewer->metadata_panel->isHidden(), rows.isEmpty());
    // Switching away and back to the chat refills from the record.
    viewer->view_tab_bar->setCurrentIndex(ConversationViewer::VIEW_TEXT);
    viewer->view_tab_bar->setCurrentIndex(ConversationViewer::VIEW_CHAT);
    QCOMPARE(viewer->metadata_panel->shown_rows(), rows);
}

void TestMetadataEditing::height_follows_rows_until_dragged()
{
    QByteArray many;
    for (int i = 0; i < 60; ++i) {
        // Builds "k0":0,"k1":1 and so on up to k59, with the comma left out before the first
        // member.
        many += QByteArray(i == 0 ? "" : ",") + "\"k" + QByteArray::number(i) + "\":" + QByteArray::number(i);
    }
    const auto cache = make_file({line_with(R"("metadata":{"lang":"en"})"), line_with(R"("metadata":{)" + many + "}"),
                                  line_with(R"("id":"x","metadata":{"lang":"de","tags":["a"]})")});
    load(cache, 0);
    // The panel is sized after load() returns, so the height is polled rather than read once.
    QTRY_VERIFY(viewer->splitter->sizes().first() > 45);
    const int one_row = viewer->splitter->sizes().first();
    QVERIFY(one_row < 120);
    load(cache, 1);
    // Sixty rows need more than the panel may take, so this height is the upper limit and not the
    // height of the rows.
    QTRY_COMPARE(viewer->splitter->sizes().first(), 400);
    // Automatic resizing must not count as a drag, or the panel would stop following its rows
    // after the first load.
    QVERIFY(!viewer->_metadata_height_manually_set);

    // A drag of the handle by the user.
    QSplitterHandle* handle = viewer->splitter->handle(1);
    const QPoint middle = handle->rect().center();
    QTest::mousePress(handle, Qt::LeftButton, {}, middle);
    QTest::mouseMove(handle, middle - QPoint(0, 150));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, middle - QPoint(0, 150));
    QVERIFY(viewer->_metadata_height_manually_set);
    const QList<int> dragged = viewer->splitter->sizes();
    QVERIFY(dragged.first() < 400);

    load(cache, 2);
    // The check is that nothing changes, so polling would succeed at once on the old sizes. The
    // fixed wait gives a late resize time to show itself.
    QTest::qWait(400);
    QCOMPARE(viewer->splitter->sizes(), dragged);
}

void TestMetadataEditing::long_value_leaves_the_chat_its_room()
{
    // A tools list of about 10 KB, as tool-use datasets carry at the root of a line.
    QByteArray tools = "[";
    for (int i = 0; i < 40; ++i) {
        tools += QByteArray(i == 0 ? "" : ",") + "{\"name\":\"tool_" + QByteArray::number(i) +
                 "\",\"description\":\"Looks things up and returns them as a list of records, newest first.\","
                 "\"parameters\":{\"type\":\"object\",\"properties\":{\"query\":{\"type\":\"string\"}}}}";
    }
    tools += "]";
    const auto cache = make_file({line_with("\"tools\":" + tools + R"(,"metadata":{"lang":"en"})")});
    load(cache, 0);
    QTRY_VERIFY(viewer->splitter->sizes().first() > 45);
    const QList<int> folded = viewer->splitter->sizes();
    // Two thirds of the height at least stay with the chat.
    QVERIFY2(folded.at(1) >= 2 * (folded.at(0) + folded.at(1)) / 3,
             qPrintable(QStringLiteral("panel %1, chat %2").arg(folded.at(0)).arg(folded.at(1))));

    // Unfolded, the value takes the panel's full height; folded again, the chat its room.
    MetadataValue* value = viewer->metadata_panel->values().value(0);
    QVERIFY(value != nullptr && value->is_cut());
    value->toggle_btn->click();
    QTRY_COMPARE(viewer->splitter->sizes().first(), 400);
    value->toggle_btn->click();
    // Both sizes must return exactly; no handle was dragged, so the panel is still under automatic
    // sizing.
    QTRY_COMPARE(viewer->splitter->sizes(), folded);
}

void TestMetadataEditing::save_goes_through_core_data()
{
    // The columns hold the line as read, the document the page would send on saving, and the line
    // that must result.
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("document");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("document without metadata removes the member")
        << line_with(R"("source":"s","metadata":{"lang":"en"})") << R"({"source": "s"})"
        << line_with(R"("source":"s")");
    // The empty messages list in the document must not replace the chat of the line, and role must
    // not appear at all; id is new and is added, and lang changes from en to fr.
    QTest::newRow("messages and role members are dropped")
        << line_with(R"("metadata":{"lang":"en"})")
        << R"({"messages": [], "role": "user", "id": 7, "metadata": {"lang": "fr"}})"
        << line_with(R"("metadata":{"lang":"fr"},"id":7)");
    // The id changes while the text metadata stays, which shows that a metadata value that is not
    // an object does not block edits to its neighbours.
    QTest::newRow("text metadata left alone is written back")
        << line_with(R"("metadata":"from forum","id":"a1")") << R"({"id": "a2", "metadata": "from forum"})"
        << line_with(R"("metadata":"from forum","id":"a2")");
    QTest::newRow("number metadata left alone is written back")
        << line_with(R"("metadata":1.0)") << R"({"metadata": 1})" << line_with(R"("metadata":1.0)");
    QTest::newRow("array metadata left alone is written back")
        << line_with(R"("metadata":["a",{"k":[]}],"score":2.0)") << R"({"metadata": ["a", {"k": []}], "score": 2})"
        << line_with(R"("metadata":["a",{"k":[]}],"score":2.0)");
    QTest::newRow("null metadata left alone is written back")
        << line_with(R"("metadata":null,"id":1)") << R"({"id": 2, "metadata": null})"
        << line_with(R"("metadata":null,"id":2)");
}

void TestMetadataEditing::save_goes_through_core()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, document);
    QFETCH(QByteArray, expected);
    const auto cache = make_file({line});
    load(cache, 0);
    viewer->edit_metadata();
    QVERIFY(viewer->metadata_panel->is_editing());
    // Calls the bridge directly in place of the page, so there is no need to wait for the web view
    // and the document text is under the test's control.
    viewer->bridge->on_metadata_save(document);
    QCOMPARE(parsed(viewer->get_raw_line()), json::try_parse(expected.toStdString()));
    // The window and kestrune-cli share the operation: both give the same line text.
    const EditResult cli = set_metadata(line.toStdString(), document.toStdString(), EditContext{});
    QCOMPARE(viewer->get_raw_line(), cli.line);
    // An untouched number keeps its written form, though the page writes 1.0 as 1.
    for (const char* form : {"1.0", "2.0"}) {
        if (expected.contains(form)) {
            QVERIFY(viewer->get_raw_line()->find(form) != std::string::npos);
        }
    }
    QVERIFY(viewer->is_dirty());
    QVERIFY(!viewer->metadata_panel->is_editing());
}

void TestMetadataEditing::unparseable_document_keeps_the_editor_open()
{
    const auto cache = make_file({line_with(R"("metadata":{"lang":"en"})")});
    load(cache, 0);
    viewer->edit_metadata();
    const std::optional<std::string> before = viewer->get_raw_line();
    StdoutCapture capture;
    // Cut off after the colon, so it does not parse; the next document is valid JSON but an array
    // and not an object. Each must give one error line.
    viewer->bridge->on_metadata_save(QStringLiteral("{\"lang\": "));
    viewer->bridge->on_metadata_save(QStringLiteral("[1, 2]"));
    // Taken before the checks, which puts stdout back so that Qt Test can report a failure there.
    const QString console = capture.text();
    QCOMPARE(console.count(QStringLiteral("Error saving metadata: ")), 2);
    QCOMPARE(viewer->get_raw_line(), before);
    QVERIFY(!viewer->is_dirty());
    QVERIFY(viewer->metadata_panel->is_editing());
}

void TestMetadataEditing::hostile_text_reaches_the_page_as_typed_data()
{
    QTest::addColumn<QByteArray>("members");
    // Inside an HTML script element the first closing tag ends the script wherever it stands, even
    // within a string, so this value shows whether the text is escaped on its way into the page.
    QTest::newRow("script end in a value")
        << QByteArray(R"("metadata":{"k":"x"},"note":"</script><script>window.pwned=1</script>")");
    // In a JavaScript template literal a backtick ends the text and ${1+1} turns into 2. The
    // backslashes before a backtick and before ${x} test that escaping does not itself lose or add
    // one.
    QTest::newRow("backticks and template holes in keys")
        << QByteArray("\"metadata\":{\"`${window.pwned=1}`\":\"${1+1}\",\"b\\\\`\":\"\\\\${x}\"}");
    // Mixes markup, both kinds of quotes, a backslash, the line separator U+2028 written as a JSON
    // escape, and characters outside ASCII.
    QTest::newRow("text metadata with markup and quotes")
        << QByteArray("\"metadata\":\"<img src=x onerror=\\\"window.pwned=1\\\"> ' \\\" \\\\ \\u2028 中文 🚀\"");
    QTest::newRow("angle-bracket key, number metadata member") << QByteArray(R"("metadata":{"n":-0.5e3},"a<b>":1.0)");
}

void TestMetadataEditing::hostile_text_reaches_the_page_as_typed()
{
    QFETCH(QByteArray, members);
    const QByteArray line = line_with(members);
    const auto cache = make_file({line});
    load(cache, 0);
    QVERIFY(open_editor());
    QWebEnginePage* page = viewer->metadata_editor_view->page();
    // The rows that carry an assignment to window.pwned set it only if their text runs as script,
    // so undefined means it stayed data.
    QCOMPARE(run_js(page, QStringLiteral("typeof window.pwned")).toString(), QStringLiteral("undefined"));
    const QString shown = run_js(page, QStringLiteral("JSON.stringify(window.editor.get().json)")).toString();
    const std::optional<Conversation> record = Conversation::from_json(line.toStdString(), 0);
    // Compared as parsed values because the spelling may differ: JavaScript writes 1.0 as 1 and
    // -0.5e3 as -500.
    QCOMPARE(json::try_parse(shown.toStdString()), json::try_parse(metadata_document(*record)));

    // Saved without a change: the line keeps every value as read.
    viewer->metadata_panel->save_metadata_btn->click();
    // The document comes back from the page asynchronously, so the end of editing is awaited
    // before the line is read.
    QTRY_VERIFY(!viewer->metadata_panel->is_editing());
    QCOMPARE(parsed(viewer->get_raw_line()), json::try_parse(line.toStdString()));
    QCOMPARE(run_js(page, QStringLiteral("typeof window.pwned")).toString(), QStringLiteral("undefined"));
}

void TestMetadataEditing::change_in_page_then_save_applies_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("value typed over") << R"(["metadata", "lang"])" << "de 🇩🇪 </script>"
                                      << line_with(R"("metadata":{"lang":"de 🇩🇪 </script>"},"source":"s")");
    // An empty typed column tells the test to delete the node instead of typing over it.
    QTest::newRow("metadata member deleted") << R"(["metadata"])" << QString() << line_with(R"("source":"s")");
}

void TestMetadataEditing::change_in_page_then_save_applies()
{
    QFETCH(QString, path);
    QFETCH(QString, typed);
    QFETCH(QByteArray, expected);
    const auto cache = make_file({line_with(R"("source":"s","metadata":{"lang":"en"})")});
    load(cache, 0);
    QVERIFY(open_editor());
    MetadataPanel* panel = viewer->metadata_panel;
    // Before a change there is nothing to save, so only Close is offered; the first edit swaps it
    // for Save Metadata and Cancel.
    QVERIFY(panel->close_btn->isVisibleTo(panel));
    QVERIFY(!panel->save_metadata_btn->isVisibleTo(panel));
    QVERIFY(!panel->cancel_btn->isVisibleTo(panel));
    QVERIFY(typed.isEmpty() ? delete_node(path) : type_value(path, typed));
    // The page has to report the edit back to the panel first, hence the polling; the buttons
    // checked after it need none.
    QTRY_VERIFY(panel->save_metadata_btn->isVisibleTo(panel));
    QVERIFY(panel->cancel_btn->isVisibleTo(panel));
    QVERIFY(!panel->close_btn->isVisibleTo(panel));
    panel->save_metadata_btn->click();
    QTRY_VERIFY(!panel->is_editing());
    QCOMPARE(parsed(viewer->get_raw_line()), json::try_parse(expected.toStdString()));
    QVERIFY(viewer->is_dirty());
    // Saving the metadata changes only the line held in the viewer; the viewer's own save button
    // now has something to write.
    QVERIFY(viewer->save_btn->isVisibleTo(viewer.get()));
}

void TestMetadataEditing::close_and_cancel_discard_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Close before a change") << "close";
    QTest::newRow("Cancel after a change") << "cancel";
    QTest::newRow("cancel from the page") << "bridge";
    QTest::newRow("another line loaded") << "load";
}

void TestMetadataEditing::close_and_cancel_discard()
{
    QFETCH(QString, how);
    const QByteArray line = line_with(R"("source":"s","metadata":"kept as text")");
    const auto cache = make_file({line, line});
    load(cache, 0);
    // Lets the automatic sizing take effect first, because these sizes are the ones that must come
    // back later.
    QTRY_VERIFY(viewer->splitter->sizes().first() > 20);
    const QList<int> before_sizes = viewer->splitter->sizes();
    QVERIFY(open_editor());
    // The editor gets room: 300 px here, given back afterwards.
    QCOMPARE(viewer->splitter->sizes().first(), 300);
    MetadataPanel* panel = viewer->metadata_panel;
    if (how == QStringLiteral("close")) {
        panel->close_btn->click();
    } else if (how == QStringLiteral("cancel")) {
        // Cancel shows only once something has changed, so a real edit comes first; it also gives
        // the discard something to throw away.
        QVERIFY(type_value(QStringLiteral(R"(["source"])"), QStringLiteral("changed")));
        QTRY_VERIFY(panel->cancel_btn->isVisibleTo(panel));
        panel->cancel_btn->click();
    } else if (how == QStringLiteral("bridge")) {
        // Takes the opposite direction to the buttons: the page asks the viewer to cancel. The
        // call crosses the bridge asynchronously, so the result is awaited.
        run_js(viewer->metadata_editor_view->page(), QStringLiteral("window.bridge.on_metadata_cancel(); true"));
        QTRY_VERIFY(!panel->is_editing());
    } else {
        load(cache, 1);
    }
    QVERIFY(!panel->is_editing());
    QVERIFY(panel->edit_btn->isVisibleTo(panel));
    // The source row belongs to the root section, which comes before the dictionary section, so
    // the metadata text is the last row.
    QCOMPARE(panel->shown_rows().last(), (QPair<QString, QString>{"metadata", "kept as text"}));
    QCOMPARE(parsed(viewer->get_raw_line()), json::try_parse(line.toStdString()));
    QVERIFY(!viewer->is_dirty());
    // A load sizes the panel anew for its own rows, so the earlier sizes are required only where
    // the viewer stayed on the same line.
    if (how != QStringLiteral("load")) {
        QCOMPARE(viewer->splitter->sizes(), before_sizes);
    }
}

void TestMetadataEditing::editor_page_follows_the_theme_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

void TestMetadataEditing::editor_page_follows_the_theme()
{
    QFETCH(bool, dark);
    themes->set_theme(dark ? ThemeManager::DARK : ThemeManager::LIGHT);
    // The theme is set and applied before the editor is opened, so the page is checked as it first
    // comes up in that theme.
    viewer->apply_theme(themes->get_theme());
    const auto cache = make_file({line_with(R"("metadata":{"lang":"en"})")});
    load(cache, 0);
    QVERIFY(open_editor());
    // Reads the custom property and not the painted colour, so the value is compared as the text
    // it was set with; trim() drops white space around it.
    const QString background = run_js(viewer->metadata_editor_view->page(),
                                      QStringLiteral("getComputedStyle(document.querySelector('.jse-main'))"
                                                     ".getPropertyValue('--jse-background-color').trim()"))
                                   .toString();
    // In the light theme the editor takes the theme's own background, while the dark one is
    // expected to use a fixed colour.
    QCOMPARE(background, dark ? QStringLiteral("#1a1a1a") : themes->get_theme().bg_color);
}

int main(int argc, char** argv)
{
    return kestrune_test::run_web_test<TestMetadataEditing>(argc, argv);
}

#include "tst_metadata_editing.moc"
