// The file index: installing scan results, reading lines, row summaries and their
// cache, conversations, first-message JSON and the synchronous scan.

#include "files/file_cache.h"
#include "lines/line_reader.h"
#include "lines/scan_worker.h"
#include "files_fixture.h"
#include "json/json_reader.h"
#include "json/json_writer.h"
#include "validation/validators.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace kestrune;

namespace {

QStringList qlist(const std::vector<std::string>& v)
{
    QStringList out;
    for (const std::string& s : v) {
        out << QString::fromStdString(s);
    }
    return out;
}

// A FileCache filled by a real ScanWorker run, as the application does it.
std::shared_ptr<FileCache> scanned(const std::string& path, bool extract = false)
{
    ScanWorker worker(path, extract, get_system_validators());
    LineIndexSnapshot lines;
    // The signal comes from the worker's thread, and no event loop runs here to deliver a queued
    // call, so the lambda has to run directly in that thread.
    QObject::connect(&worker, &ScanWorker::scan_complete, &worker, [&](LineIndexSnapshot l) { lines = l; },
                     Qt::DirectConnection);
    worker.start();
    // The lines, path counts and registry are filled by the other thread, so they may be read only
    // after it has ended.
    worker.wait();
    auto cache = std::make_shared<FileCache>(path);
    cache->apply_scan_results(lines, &worker.meta_path_counts, &worker.msg1json_metadata_paths,
                              &worker.root_props_path_counts);
    cache->validation_registry = worker.validation_registry;
    return cache;
}

// rest goes inside the object after the messages array, so it must start with a comma to keep the
// line valid JSON.
QByteArray message_line(const QByteArray& messages, const QByteArray& rest = {})
{
    return "{\"messages\": [" + messages + "]" + rest + "}\n";
}

}  // namespace

class TestFileCache : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fresh_cache();
    void columns_from_counts();
    void path_argument_not_given_keeps_list();
    void read_raw_line_data();
    void read_raw_line();
    void read_raw_line_of_changed_file_is_absent();
    void summary_counts_and_preview();
    void summary_snippets_data();
    void summary_snippets();
    void summary_metadata_columns();
    void summary_of_syntax_failure();
    void summary_out_of_range_and_unparsable();
    void summary_cache_evicts_least_recently_used();
    void role_and_turn_values_clear_summaries();
    void load_conversation();
    void first_message_json_data();
    void first_message_json();
    void schema_availability_data();
    void schema_availability();
    void synchronous_scan();
    void snapshot_survives_rewrite();

private:
    // One directory serves the whole class, so a file lasts until a test overwrites or removes it;
    // writing the same name again replaces the file behind a cache that already has its index.
    QTemporaryDir dir_;
    std::string write(const QString& name, const QByteArray& bytes) { return write_bytes(dir_.filePath(name), bytes); }
};

void TestFileCache::fresh_cache()
{
    // The file need not exist for this: the path is made absolute against the current directory,
    // and dir/.. cancels out.
    FileCache cache("some/dir/../data.jsonl");
    QCOMPARE(cache.line_count(), std::int64_t(0));
    QCOMPARE(qlist(cache.available_columns), (QStringList{"# Turns", "# System", "Conversation Preview"}));
    // A null list means that the paths were never collected; a scan that finds none gives an empty
    // list instead, as synchronous_scan checks.
    QVERIFY(!cache.root_metadata_paths && !cache.root_props_paths && !cache.msg1json_metadata_paths);
    QVERIFY(!cache.read_raw_line(0));
    QCOMPARE(QString::fromStdString(cache.filename()), QString("data.jsonl"));
    QCOMPARE(QString::fromStdString(cache.filepath()), QDir::current().absoluteFilePath("some/data.jsonl"));
}

void TestFileCache::columns_from_counts()
{
    FileCache cache("x.jsonl");
    PathCounts meta;
    // Within a group the more frequent path comes first: root.split with 7 overtakes root.id with
    // 1, although it was added later. lang and source tie at 10 and keep an order that is both
    // that of adding and alphabetical.
    meta.add_count("metadata.lang", 10);
    meta.add_count("metadata.source", 10);
    meta.add_count("metadata.score", 3);
    PathCounts root;
    root.add_count("root.id", 1);
    root.add_count("root.split", 7);
    const std::optional<std::vector<std::string>> m1 = std::vector<std::string>{"msg1json.task"};
    cache.apply_scan_results(make_line_index_snapshot({{0, 5}}), &meta, &m1, &root);
    QCOMPARE(qlist(cache.available_columns),
             (QStringList{"# Turns", "# System", "msg1json.task", "metadata.lang", "metadata.source", "metadata.score",
                          "root.split", "root.id", "Conversation Preview"}));
    QCOMPARE(cache.line_count(), std::int64_t(1));
}

void TestFileCache::path_argument_not_given_keeps_list()
{
    FileCache cache("x.jsonl");
    PathCounts meta;
    meta.add_count("metadata.a", 1);
    cache.apply_scan_results(make_line_index_snapshot({{0, 5}}), &meta);
    // Only the index is replaced: the metadata list stays from the first call, and the root list,
    // given in neither, stays null.
    cache.apply_scan_results(make_line_index_snapshot({{0, 5}, {5, 5}}));
    QCOMPARE(qlist(*cache.root_metadata_paths), QStringList{"metadata.a"});
    QVERIFY(!cache.root_props_paths);
    QCOMPARE(cache.line_count(), std::int64_t(2));
}

void TestFileCache::read_raw_line_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("line");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<bool>("present");
    QTest::addColumn<bool>("replaced");

    QTest::newRow("crlf and padding stripped") << QByteArray("  {\"a\": 1} \r\n[2]\n") << 0 << QByteArray("{\"a\": 1}") << true << false;
    // Blank lines get no index, so index 1 is [2], which also ends without a newline.
    QTest::newRow("after blank lines") << QByteArray("\n\n[1]\n\n[2]") << 1 << QByteArray("[2]") << true << false;
    // A lone 0xE9 byte is not valid UTF-8 and becomes U+FFFD, the three bytes EF BF BD.
    QTest::newRow("invalid utf-8 replaced") << QByteArray("\"caf\xe9\"\n") << 0 << QByteArray("\"caf\xef\xbf\xbd\"") << true << true;
    // The spaces are U+00A0 and U+3000, so stripping goes beyond ASCII whitespace.
    QTest::newRow("unicode space stripped") << QByteArray("\xc2\xa0[1]\xe3\x80\x80\n") << 0 << QByteArray("[1]") << true << false;
    QTest::newRow("negative") << QByteArray("[1]\n") << -1 << QByteArray() << false << false;
    QTest::newRow("past the end") << QByteArray("[1]\n") << 1 << QByteArray() << false << false;
}

void TestFileCache::read_raw_line()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, line);
    QFETCH(QByteArray, expected);
    QFETCH(bool, present);
    QFETCH(bool, replaced);
    const auto cache = scanned(write("raw.jsonl", bytes));
    const std::optional<std::string> text = cache->read_raw_line(line);
    QCOMPARE(text.has_value(), present);
    if (present) {
        QCOMPARE(QByteArray::fromStdString(*text), expected);
    }
    // Taking the text out of a reader's buffer gives the same text, and the reader
    // reads on from the file afterwards.
    LineReader reader(cache->filepath(), cache->line_index_snapshot());
    // Starts as the opposite of what is expected, so the reader must set it in both cases, not
    // just when it replaced something.
    bool invalid = !replaced;
    QCOMPARE(reader.take_text(line, &invalid), text);
    if (present) {
        QCOMPARE(invalid, replaced);
        QCOMPARE(reader.read_text(line), text);
        QCOMPARE(reader.take_text(line), text);
    }
}

void TestFileCache::read_raw_line_of_changed_file_is_absent()
{
    const std::string path = write("shrink.jsonl", "[1]\n[2, 3, 4, 5]\n");
    const auto cache = scanned(path);
    write("shrink.jsonl", "[1]\n");
    QVERIFY(!cache->read_raw_line(1));
    std::remove(path.c_str());
    QVERIFY(!cache->read_raw_line(0));
}

void TestFileCache::summary_counts_and_preview()
{
    const std::string path = write("s.jsonl", message_line("{\"role\": \"system\", \"content\": \"Be brief.\"}, "
                                                           "{\"role\": \"user\", \"content\": \"Hi\"}, "
                                                           "{\"role\": \"gpt\", \"content\": \"Hello\\nthere\"}, "
                                                           "{\"role\": \"user\", \"content\": \"More?\"}"));
    const auto cache = scanned(path);
    const auto summary = cache->load_summary(0, get_system_validators());
    QVERIFY(summary);
    // The user and gpt messages make one turn, and the last question without a reply adds 0.5; the
    // system message is counted in its own column.
    QCOMPARE(summary_value(*summary, "# Turns"), std::string_view("1.5"));
    QCOMPARE(summary_value(*summary, "# System"), std::string_view("1"));
    QCOMPARE(summary_value(*summary, "Conversation Preview"),
             std::string_view("System: Be brief. | User: Hi | Gpt: Hello\nthere | User: More?"));
    QCOMPARE(summary_value(*summary, "missing column"), std::string_view(""));
}

void TestFileCache::summary_snippets_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QString>("expected");
    const QString a150 = QString(150, 'a');
    QTest::newRow("150 characters") << QByteArray("{\"role\": \"user\", \"content\": \"" + a150.toUtf8() + "\"}")
                                    << "User: " + QString(100, 'a') + "...";
    // The limit is inclusive: 100 characters are shown whole, with no dots.
    QTest::newRow("exactly 100") << QByteArray("{\"role\": \"user\", \"content\": \"" + QString(100, 'b').toUtf8() + "\"}")
                                 << "User: " + QString(100, 'b');
    // Here 101 characters take 202 bytes and the cut falls after 100 characters, so the limit does
    // not count bytes. The role USER is also brought to the form User.
    QTest::newRow("100 code points of non-ascii")
        << QByteArray("{\"role\": \"USER\", \"content\": \"" + QString(101, QChar(0x00e9)).toUtf8() + "\"}")
        << "User: " + QString(100, QChar(0x00e9)) + "...";
    QTest::newRow("empty text shows the thought")
        << QByteArray("{\"role\": \"assistant\", \"content\": \"\", \"reasoning_content\": \"twenty chars thought\"}")
        << "Assistant: twenty chars thought";
}

void TestFileCache::summary_snippets()
{
    QFETCH(QByteArray, message);
    QFETCH(QString, expected);
    const auto cache = scanned(write("snip.jsonl", message_line(message)));
    const auto summary = cache->load_summary(0, get_system_validators());
    QVERIFY(summary);
    QCOMPARE(QString::fromStdString(std::string(summary_value(*summary, "Conversation Preview"))), expected);
}

void TestFileCache::summary_metadata_columns()
{
    // The content is itself JSON text inside a JSON string, hence the double escaping; its keys
    // give the msg1json columns.
    const QByteArray m = "{\"role\": \"user\", \"content\": \"{\\\"task\\\": \\\"t1\\\"}\"}";
    const std::string path = write("meta.jsonl", message_line(m, ", \"metadata\": {\"source\": \"web\", \"q\": {\"n\": 5}}, \"id\": 7")
                                                     + message_line(m, ", \"metadata\": {\"source\": \"book\"}")
                                                     + message_line("{\"role\": \"user\", \"content\": \"plain\"}"));
    const auto cache = scanned(path, true);
    // metadata.source is in two lines and metadata.q.n in one, which sets their order. Nested keys
    // are joined by dots, and metadata itself does not appear under root.
    QCOMPARE(qlist(cache->available_columns), (QStringList{"# Turns", "# System", "msg1json.task", "metadata.source",
                                                           "metadata.q.n", "root.id", "Conversation Preview"}));
    const auto validators = get_system_validators();
    const auto s0 = cache->load_summary(0, validators);
    QCOMPARE(summary_value(*s0, "metadata.q.n"), std::string_view("5"));
    QCOMPARE(summary_value(*s0, "root.id"), std::string_view("7"));
    QCOMPARE(summary_value(*s0, "msg1json.task"), std::string_view("t1"));
    const auto s1 = cache->load_summary(1, validators);
    QCOMPARE(summary_value(*s1, "metadata.source"), std::string_view("book"));
    QCOMPARE(summary_value(*s1, "metadata.q.n"), std::string_view(""));
    // An empty value alone could also mean a missing cell, so this checks that a line without the
    // path still has the cell for it.
    QVERIFY(std::any_of(s1->begin(), s1->end(), [](const auto& e) { return e.first == "metadata.q.n"; }));
    const auto s2 = cache->load_summary(2, validators);
    QCOMPARE(summary_value(*s2, "metadata.source"), std::string_view(""));
    QCOMPARE(summary_value(*s2, "msg1json.task"), std::string_view(""));
}

void TestFileCache::summary_of_syntax_failure()
{
    const std::string path = write("bad.jsonl", message_line("{\"role\": \"user\", \"content\": \"x\"}", ", \"metadata\": {\"a\": 1}")
                                                    + "{broken\n");
    const auto cache = scanned(path);
    const auto summary = cache->load_summary(1, get_system_validators());
    QVERIFY(summary);
    QCOMPARE(summary_value(*summary, "# Turns"), std::string_view("N/A"));
    QCOMPARE(summary_value(*summary, "# System"), std::string_view("N/A"));
    QCOMPARE(summary_value(*summary, "Conversation Preview"), std::string_view("\u26a0 JSON invalid"));
    QCOMPARE(summary_value(*summary, "metadata.a"), std::string_view(""));
    QCOMPARE(summary->size(), cache->available_columns.size());
    // Without the validator at hand every cell is empty.
    cache->clear_all_summary_cache();
    // Clearing first matters: the placeholders cached above could otherwise be returned again
    // whatever validators are passed.
    const auto bare = cache->load_summary(1, {});
    QCOMPARE(summary_value(*bare, "# Turns"), std::string_view(""));
}

void TestFileCache::summary_out_of_range_and_unparsable()
{
    const std::string path = write("u.jsonl", "{broken\n");
    FileCache cache(path);
    // The index is set by hand: {broken and its newline are 8 bytes. No validator has run, so the
    // registry knows nothing of the line.
    cache.apply_scan_results(make_line_index_snapshot({{0, 8}}));
    QVERIFY(!cache.load_summary(-1, get_system_validators()));
    QVERIFY(!cache.load_summary(1, get_system_validators()));
    // Not in the registry and not JSON: nothing, and nothing cached.
    QVERIFY(!cache.load_summary(0, get_system_validators()));
}

void TestFileCache::summary_cache_evicts_least_recently_used()
{
    QByteArray bytes;
    for (int i = 0; i < 202; ++i) {
        bytes += message_line("{\"role\": \"user\", \"content\": \"n" + QByteArray::number(i) + "\"}");
    }
    const std::string path = write("lru.jsonl", bytes);
    const auto cache = scanned(path);
    const auto validators = get_system_validators();
    const auto first = cache->load_summary(0, validators);
    const auto second = cache->load_summary(1, validators);
    for (int i = 2; i < 200; ++i) {
        cache->load_summary(i, validators);
    }
    // Summaries are compared by pointer here: the same object shows that the row came from the
    // cache.
    QCOMPARE(cache->load_summary(1, validators), second);  // touched: now most recent
    cache->load_summary(200, validators);                  // evicts line 0
    QCOMPARE(cache->load_summary(1, validators), second);
    const auto again = cache->load_summary(0, validators);
    // first is still held, so a new summary cannot have its address, and different pointers prove
    // a new one. A cache with room for more than 200 rows would have returned first.
    QVERIFY(again != first);  // read from the file again
    QCOMPARE(*again, *first);
}

void TestFileCache::role_and_turn_values_clear_summaries()
{
    const std::string path = write("roles.jsonl", message_line("{\"role\": \"human\", \"content\": \"q\"}"));
    const auto cache = scanned(path);
    const auto validators = get_system_validators();
    // human is not a user role by default, so the message opens no turn.
    QCOMPARE(summary_value(*cache->load_summary(0, validators), "# Turns"), std::string_view("0.0"));
    cache->set_role_config(RoleConfig::from_dict({{"user", "user, human"}, {"assistant", "assistant"}}));
    // With human as a user role the unanswered question counts 0.5. A cached row would still say
    // 0.0, so a change of roles has to drop it.
    QCOMPARE(summary_value(*cache->load_summary(0, validators), "# Turns"), std::string_view("0.5"));
    // The second value is the one that shows here, as there is no finished turn: the single
    // question now counts 0.25.
    cache->set_turn_counting_values(1, 0.25);
    QCOMPARE(summary_value(*cache->load_summary(0, validators), "# Turns"), std::string_view("0.25"));
    QCOMPARE(cache->final_unfinished_turn_count_value(), 0.25);
}

void TestFileCache::load_conversation()
{
    const std::string path = write("conv.jsonl", "\n  " + message_line("{\"role\": \"user\", \"content\": \"Hi\"}, {\"role\": \"assistant\", \"content\": \"Yo\"}").trimmed()
                                                     + "  \nnot json\n");
    const auto cache = scanned(path);
    const std::optional<Conversation> c = cache->load_conversation(0);
    QVERIFY(c);
    QCOMPARE(c->line_index, std::int64_t(0));
    QCOMPARE(c->turn_count, 1.0);
    QCOMPARE(c->messages.size(), std::size_t(2));
    QVERIFY(c->raw_line && c->raw_line->front() == '{' && c->raw_line->back() == '}');
    QVERIFY(!cache->load_conversation(1));
    QVERIFY(!cache->load_conversation(2));
}

// An empty value stands for no result, and then a reason is given; with a result the reason is
// empty.
void TestFileCache::first_message_json_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("reason");

    QTest::newRow("no messages") << QByteArray("{\"messages\": []}") << QByteArray() << "No messages found in first conversation.";
    QTest::newRow("not a dictionary") << QByteArray("{\"messages\": [\"text\"]}") << QByteArray()
                                      << "First message is malformed (not a dictionary).";
    QTest::newRow("plain text") << QByteArray("{\"messages\": [{\"role\": \"user\", \"content\": \"hello\"}]}")
                                << QByteArray()
                                << "First message content is not a JSON string (missing curly or square brackets).";
    // The text is wrapped in spaces, which must not stop it from passing as JSON.
    QTest::newRow("json object text") << QByteArray("{\"messages\": [{\"role\": \"user\", \"content\": \" {\\\"a\\\": 1} \"}]}")
                                      << QByteArray("{\"a\": 1}") << "";
    QTest::newRow("content is an object") << QByteArray("{\"messages\": [{\"role\": \"user\", \"content\": {\"b\": [1]}}]}")
                                          << QByteArray("{\"b\": [1]}") << "";
    // In {"a": } the closing brace stands where a value is due. It is the seventh character, at
    // index 6, hence column 7 and char 6.
    QTest::newRow("broken json text")
        << QByteArray("{\"messages\": [{\"role\": \"user\", \"content\": \"{\\\"a\\\": }\"}]}") << QByteArray()
        << "First message content has invalid JSON syntax: Expecting value: line 1 column 7 (char 6)";
}

void TestFileCache::first_message_json()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, value);
    QFETCH(QString, reason);
    // The parse result is dereferenced unchecked, so every row needs a line that is valid JSON as
    // a whole, even where the text in its message is not.
    const auto [found, why] = FileCache::_extract_first_message_json(*json::try_parse(line.toStdString()));
    QCOMPARE(QString::fromStdString(why), reason);
    QCOMPARE(found.has_value(), !value.isEmpty());
    if (found) {
        QCOMPARE(QByteArray::fromStdString(json::to_inline(*found)), value);
    }
}

void TestFileCache::schema_availability_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("possible");
    QTest::addColumn<QString>("reason");
    // Two blank lines give no indexed lines, so the file counts as empty though it has bytes.
    QTest::newRow("empty file") << QByteArray("\n\n") << false << "File is empty.";
    QTest::newRow("invalid line 0") << QByteArray("{oops\n") << false << "Conversation 1 has invalid JSON syntax.";
    // The wording is the same as the one first_message_json expects for plain text, so both tests
    // change together.
    QTest::newRow("plain first message") << message_line("{\"role\": \"user\", \"content\": \"hi\"}") << false
                                         << "First message content is not a JSON string (missing curly or square brackets).";
    QTest::newRow("json first message") << message_line("{\"role\": \"user\", \"content\": \"{\\\"a\\\": [1, 2]}\"}") << true << "";
}

void TestFileCache::schema_availability()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, possible);
    QFETCH(QString, reason);
    const auto cache = scanned(write("schema.jsonl", bytes));
    const auto [ok, why] = cache->check_schema_availability();
    QCOMPARE(ok, possible);
    QCOMPARE(QString::fromStdString(why), reason);
}

void TestFileCache::synchronous_scan()
{
    // A line that is not valid UTF-8 does not end the scan: it is indexed and counts no
    // paths, and the lines after it are still indexed.
    const QByteArray m = "{\"role\": \"user\", \"content\": \"{\\\"k\\\": 1}\"}";
    // The middle line holds a bare 0xE9, and the blank line after it gets no index, which leaves 3
    // lines. metadata.a is counted in two of them and metadata.b in one, so a comes first.
    const std::string path = write("sync.jsonl", message_line(m, ", \"metadata\": {\"a\": 1}")
                                                     + "{\"metadata\": {\"caf\xe9\": 1}}\n\n"
                                                     + message_line(m, ", \"metadata\": {\"a\": 2, \"b\": 3}"));
    FileCache cache(path);
    cache.scan();
    QCOMPARE(cache.line_count(), std::int64_t(3));
    QCOMPARE(qlist(*cache.root_metadata_paths), (QStringList{"metadata.a", "metadata.b"}));
    QCOMPARE(qlist(*cache.msg1json_metadata_paths), QStringList{"msg1json.k"});
    // The list is there but empty, as no line has a root property besides messages and metadata.
    QVERIFY(cache.root_props_paths && cache.root_props_paths->empty());
    QVERIFY(cache.validation_registry.validator_ids().empty());
}

void TestFileCache::snapshot_survives_rewrite()
{
    const std::string path = write("snap.jsonl", "[1]\n[2]\n[3]\n");
    const auto cache = scanned(path);
    const LineIndexSnapshot before = cache->line_index_snapshot();
    QVERIFY(cache->save_raw_line(0, "[1, 1, 1]"));
    const LineIndexSnapshot after = cache->line_index_snapshot();
    // A snapshot is not changed in place: whoever holds the old one still sees the offsets of the
    // old file.
    QCOMPARE((*before)[2], (LineEntry{8, 4}));
    QCOMPARE((*after)[2], (LineEntry{14, 4}));
    QVERIFY(before != after);
}

QTEST_GUILESS_MAIN(TestFileCache)
#include "tst_file_cache.moc"
