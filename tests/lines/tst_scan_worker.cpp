// The background scan: line index, path counts, first-message paths, failure sets,
// progress, cancellation, and agreement with a plain line-by-line scan.

#include "lines/line_scan.h"
#include "lines/scan_worker.h"
#include "files_fixture.h"
#include "json/json_reader.h"
#include "json/json_writer.h"
#include "json/utf8.h"
#include "model/conversation_model_conversation.h"
#include "model/conversation_model_layout.h"
#include "validation/conversation_hash.h"
#include "validation/validators.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <map>
#include <random>
#include <set>

using namespace kestrune;

namespace {

// Holds what a finished scan left behind. The worker is kept alive with the rest because its path
// counts, first-message paths and validation registry are read from the worker object itself after
// the run.
struct ScanOutput {
    bool completed = false;
    LineIndex lines;
    std::vector<int> progress;
    std::unique_ptr<ScanWorker> worker;
};

// Runs one scan to its end and blocks until the thread has stopped, so callers can read the output
// without locks. The lambdas refer to the local out, so both start() and wait() must come before
// the return.
ScanOutput run_worker(const std::string& path, bool extract = false,
                      std::vector<std::shared_ptr<BaseValidator>> validators = get_system_validators(),
                      int threads = 0, std::size_t block_size = 0)
{
    ScanOutput out;
    // The vector is moved, but its elements are shared pointers: the worker uses the same
    // validator objects as the caller, so a flag changed before the call is seen by the scan.
    out.worker = std::make_unique<ScanWorker>(path, extract, std::move(validators));
    // Both settings go in before start(), since the thread may read them as soon as it runs.
    out.worker->parse_threads = threads;
    out.worker->block_size = block_size;
    // The worker object belongs to the calling thread, which is blocked in wait() and runs no
    // event loop. A default connection would queue these signals there and they would not arrive
    // in time; a direct one runs the lambda on the emitting thread.
    QObject::connect(out.worker.get(), &ScanWorker::scan_complete, out.worker.get(),
                     [&out](LineIndexSnapshot lines) {
                         out.completed = true;
                         out.lines = *lines;
                     },
                     Qt::DirectConnection);
    QObject::connect(out.worker.get(), &ScanWorker::progress, out.worker.get(),
                     [&out](int percent) { out.progress.push_back(percent); }, Qt::DirectConnection);
    out.worker->start();
    out.worker->wait();
    return out;
}

// Copies the set into ascending order, so a comparison with a plain list of line numbers does not
// depend on how the set iterates.
std::vector<std::int64_t> sorted(const FailureSet& set)
{
    std::vector<std::int64_t> v(set.begin(), set.end());
    std::sort(v.begin(), v.end());
    return v;
}

// The scan as a plain loop over the lines, one at a time, asking the validators
// themselves: the reference the real scan must agree with.
struct Reference {
    LineIndex lines;
    std::vector<std::pair<std::string, std::int64_t>> meta;
    std::vector<std::pair<std::string, std::int64_t>> root;
    std::optional<std::vector<std::string>> msg1json;
    // Keyed by validator id, with zero-based line numbers in ascending order, because the lines
    // are visited in order.
    std::map<std::string, std::vector<std::int64_t>> failures;
};

// Adds one line's paths to the running totals. A path counts once per line however often it
// occurs, and a new path goes to the end, so the vector keeps the order of first occurrence. With
// a at 2, a line giving a, b, a leaves a at 3 and b at 1.
void count_into(std::vector<std::pair<std::string, std::int64_t>>& counts, const std::vector<std::string>& paths)
{
    std::set<std::string> seen;
    for (const std::string& p : paths) {
        if (!seen.insert(p).second) {
            continue;
        }
        auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& e) { return e.first == p; });
        if (it == counts.end()) {
            counts.emplace_back(p, 1);
        } else {
            ++it->second;
        }
    }
}

// Walks the bytes from newline to newline and does all the work for one line before going on to
// the next. Line numbers count only non-blank lines, so they are also positions in the line index.
Reference reference_scan(const QByteArray& bytes, bool extract,
                         const std::vector<std::shared_ptr<BaseValidator>>& validators)
{
    Reference ref;
    if (extract) {
        // Makes the optional hold an empty list, which is what stays if the first line is broken
        // or has no JSON object in its first message.
        ref.msg1json.emplace();
    }
    for (const auto& v : validators) {
        // Indexing creates an empty entry even for a validator that never fails or is disabled, so
        // the comparison later covers that id too and at() finds it.
        ref.failures[v->validator_id];
    }
    // The conversations met so far, for the duplicate check, which a line alone cannot
    // answer: a line fails when an earlier line holds the same conversation.
    std::vector<json::Value> conversations;
    const bool duplicates = std::any_of(validators.begin(), validators.end(), [](const auto& v) {
        return v->enabled && v->validator_id == "duplicate";
    });
    std::int64_t offset = 0;
    std::int64_t line_number = 0;
    while (offset < bytes.size()) {
        std::int64_t end = bytes.indexOf('\n', offset);
        // The newline belongs to its line. For the bytes "a\nb" the first line ends at 2 and the
        // second, with no newline to find, ends at 3, the size of the data.
        end = end < 0 ? bytes.size() : end + 1;
        const std::string_view line(bytes.constData() + offset, static_cast<std::size_t>(end - offset));
        const std::string_view stripped = utf8::strip_ascii(line);
        // A line of whitespace alone is neither indexed nor numbered; only the offset moves past
        // it.
        if (!stripped.empty()) {
            // The index records the raw extent, padding and line ending included, while parsing
            // and validation below work on the stripped text.
            ref.lines.push_back({offset, end - offset});
            // Invalid UTF-8 does not drop the line: the lossily decoded text is what the parser
            // and the validators both see.
            const std::string text = utf8::decode_lossy(stripped);
            std::optional<json::Value> parsed = json::try_parse(text);
            if (parsed && parsed->is_object()) {
                const json::Value* metadata = parsed->find("metadata");
                if (metadata && metadata->is_object() && !metadata->as_object().empty()) {
                    count_into(ref.meta, Conversation::_flatten_to_dot_notation(*metadata, "metadata"));
                }
                // Collects the top-level keys that are not structural into an object of their own,
                // so they are flattened under "root" and kept apart from the metadata counts.
                json::Object root;
                for (const json::Member& m : parsed->as_object()) {
                    if (!is_structural_key(m.key)) {
                        root.append_unchecked(m.key, m.value);
                    }
                }
                if (!root.empty()) {
                    count_into(ref.root, Conversation::_flatten_to_dot_notation(json::Value(std::move(root)), "root"));
                }
                if (line_number == 0 && extract) {
                    auto first = Conversation::_extract_first_message_json(*parsed);
                    if (first && first->is_object() && !first->as_object().empty()) {
                        ref.msg1json = Conversation::_flatten_to_dot_notation(*first, "msg1json");
                    }
                }
            }
            // Any value that parsed takes part, not just objects, so a bare 42 is compared with
            // the earlier lines as well.
            if (duplicates && parsed) {
                const bool seen = std::any_of(conversations.begin(), conversations.end(),
                                              [&](const json::Value& c) { return same_conversation(c, *parsed); });
                if (seen) {
                    ref.failures["duplicate"].push_back(line_number);
                } else {
                    // Only the first of a group of equal lines is stored; later ones are failures.
                    // The text is parsed again so that the list has its own value while parsed is
                    // still needed by the validators below.
                    conversations.push_back(json::parse(text).value);
                }
            }
            for (const auto& v : validators) {
                // A line that does not parse is still put to each enabled validator, with a null
                // value, which is how a broken line can end up in the json_validity failures.
                if (v->enabled && !v->validate(text, parsed ? &*parsed : nullptr).is_valid) {
                    ref.failures[v->validator_id].push_back(line_number);
                }
            }
            // Broken lines are counted too; the step sits inside the non-blank branch, so blank
            // ones are not.
            ++line_number;
        }
        offset = end;
    }
    return ref;
}

// Lines that exercise the parser and the path counting in many ways, valid and not.
QByteArray varied_lines(int count, unsigned seed)
{
    std::mt19937 rng(seed);
    // Gives a number from 0 to n - 1, so n must be above zero.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    // The dotted key matters because flattening joins levels with dots: "a.b" here is spelled the
    // same as b nested inside a.
    const char* keys[] = {"source", "lang", "score", "a.b", "a", "quality", "tags", "empty", "n"};
    const char* fragments[] = {
        "{\"messages\": [{\"role\": \"user\", \"content\": \"{\\\"task\\\": {\\\"type\\\": \\\"x\\\"}}\"}]}",
        "{\"messages\": [{\"role\": \"assistant\", \"content\": \"{\\\"broken\\\": \"}]}",
        "[{\"role\": \"user\", \"content\": \"hi\"}]",
        "{\"role\": \"user\", \"content\": \"standalone\", \"extra\": 1}",
        "{\"messages\": [], \"metadata\": {}}",
        "{\"messages\": [], \"metadata\": \"not an object\", \"id\": 3}",
        "{\"messages\": [], \"metadata\": {\"x\": 1, \"x\": {\"y\": 2}}}",
        "{\"a\": NaN, \"b\": -Infinity, \"c\": 123456789012345678901234567890}",
        "{\"s\": \"\\ud800 lone\", \"t\": \"\\u00e9\"}",
        "not json at all",
        "{\"truncated\": [1, 2",
        "42",
        "\"a string line\"",
        "{\"tool_calls\": [{\"function\": {\"arguments\": \"[1, 2,]\"}}], \"id\": \"k\"}",
        "{\"messages\": [{\"role\": \"user\", \"content\": \"  [1, {\\\"x\\\": \\\"{bad\\\"}]\"}]}",
        "{\"id\": 1, \"metadata\": {\"source\": \"s\"}}{\"id\": 2}",
        "\xEF\xBB\xBF{\"bom\": 1}",
        "{\"id\": 1, \"id\": {\"x\": 2}, \"metadata\": {\"m\": 1}}",
        "{\"messages\": [{\"content\": \"{bad\", \"content\": \"ok\"}]}",
        "{\"messages\": [{\"content\": \"ok\", \"content\": \"{bad\"}]}",
        "{\"metadata\": {\"big\": 18446744073709551616, \"e\": 1e400, \"emoji\": \"\\ud83d\\ude42\"}}",
        "{\"metadata\": {\"\\ud83d\\ude42\": 1, \"k\\u00e9y\": {\"a\\\"b\": 2}}}",
        "[[[{\"arguments\": \" [1, {\\\"x\\\": \\\"[\\\"}]\"}]]]",
        "{\"a\": [\"{not checked in arrays\"], \"b\": [{\"c\": \"[oops\"}]}",
    };
    QByteArray out;
    for (int i = 0; i < count; ++i) {
        // Of ten outcomes, 0 to 3 each choose a special kind of line and the other six build an
        // ordinary conversation, so awkward lines turn up among plenty of normal ones.
        const int kind = pick(10);
        if (kind == 0) {
            out += fragments[pick(static_cast<int>(std::size(fragments)))];
        } else if (kind == 1) {
            out += pick(2) ? "   \t " : "";  // a blank line
        } else if (kind == 2) {
            // Invalid UTF-8 inside a key and a value.
            out += "{\"id\": \"caf\xe9\", \"metadata\": {\"k\xff\": 1, \"lang\": \"fr\"}}";
        } else if (kind == 3) {
            // The brackets balance, so depth is the only thing that can make this line fail. At
            // 2200 bytes it is also longer than the small block sizes the agreement test uses.
            out += QByteArray(1100, '[') + QByteArray(1100, ']');  // deeper than the reader goes
        } else {
            json::Object metadata;
            // One to four draws from the key list, and the same key may be drawn more than once.
            const int n = 1 + pick(4);
            for (int k = 0; k < n; ++k) {
                const char* key = keys[pick(static_cast<int>(std::size(keys)))];
                // A third of the values are nested objects. Of the remaining two thirds a quarter,
                // one in six overall, are empty objects, and the other half of all values are
                // numbers written as strings.
                if (pick(3) == 0) {
                    metadata.set(key, json::Value(json::Object{{"inner", json::Value(pick(5))},
                                                               {"deep", json::Value(json::Object{{"z", "v"}})}}));
                } else if (pick(4) == 0) {
                    metadata.set(key, json::Value::object());
                } else {
                    metadata.set(key, json::Value(std::to_string(pick(100))));
                }
            }
            json::Object line;
            if (pick(2)) {
                line.set("id", json::Value(i));
            }
            line.set("messages", json::Value(json::Array{json::Value(json::Object{{"role", "user"}, {"content", "q"}})}));
            // One line in four leaves the metadata out, so that counts and line numbers drift
            // apart.
            if (pick(4) != 0) {
                line.set("metadata", json::Value(std::move(metadata)));
            }
            if (pick(3) == 0) {
                line.set(pick(2) ? "split" : "note", json::Value(json::Object{{"k", json::Value(pick(3))}}));
            }
            out += QByteArray::fromStdString(json::to_inline(json::Value(std::move(line))));
        }
        // One line in six ends in CRLF and one in six has trailing spaces. Neither may change how
        // the line parses, but both change its recorded length.
        const int ending = pick(6);
        out += ending == 0 ? "\r\n" : ending == 1 ? "  \n" : "\n";
    }
    return out;
}

}  // namespace

// Qt Test calls each private slot as a test; a slot whose name ends in _data fills the rows for
// the slot it is named after, which then runs once per row.
class TestScanWorker : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void line_index_data();
    void line_index();
    void failure_sets();
    void zero_byte_file();
    void missing_file_completes_empty();
    void path_counts_keep_first_occurrence_order();
    void msg1json_paths_data();
    void msg1json_paths();
    void cancel_before_start_emits_nothing();
    void cancel_during_scan_emits_no_completion();
    void progress_is_bounded_and_ends_at_100();
    void agrees_with_sequential_scan_data();
    void agrees_with_sequential_scan();
    void disabled_validator_is_registered_empty();
    void read_error_keeps_lines_so_far();

private:
    // One directory serves the whole class and goes away with it. Tests with several rows write
    // the same file name again for each row.
    QTemporaryDir dir_;
    std::string write(const QString& name, const QByteArray& bytes) { return write_bytes(dir_.filePath(name), bytes); }
};

void TestScanWorker::line_index_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<qint64>>("expected");  // offset, length, offset, length, ...

    const QByteArray a = "{\"a\": 1}";
    const QByteArray b = "[1, 2, 3]";
    // Here a has 8 bytes and b has 9. The first line covers 0 to 9 with its newline, the blank
    // line is byte 9, and b starts at 10 with length 10.
    QTest::newRow("blank line skipped") << (a + "\n\n" + b + "\n")
                                        << QList<qint64>{0, a.size() + 1, a.size() + 2, b.size() + 1};
    // The blank line takes 5 bytes, three spaces and CRLF, so b starts at 9 + 5 = 14, which is
    // a.size() + 6.
    QTest::newRow("spaces and crlf only is blank") << (a + "\n   \r\n" + b + "\n")
                                                   << QList<qint64>{0, a.size() + 1, a.size() + 6, b.size() + 1};
    // Two spaces on each side and a two-byte line ending add 6 to the size of a.
    QTest::newRow("padded crlf line keeps its full length") << ("  " + a + "  \r\n")
                                                            << QList<qint64>{0, a.size() + 6};
    // The last length has no extra byte, as there is no newline to count.
    QTest::newRow("last line without newline") << (a + "\n" + b) << QList<qint64>{0, a.size() + 1, a.size() + 1, b.size()};
    QTest::newRow("vertical tab and form feed are blank") << QByteArray("\v\f\t \n" + a)
                                                          << QList<qint64>{5, a.size()};
    QTest::newRow("only blank lines") << QByteArray("\n\n  \n\r\n") << QList<qint64>{};
    QTest::newRow("not json is still indexed") << QByteArray("hello\n") << QList<qint64>{0, 6};
    QTest::newRow("invalid utf-8 is indexed") << QByteArray("\xff\xfe\n{}\n") << QList<qint64>{0, 3, 3, 3};
}

void TestScanWorker::line_index()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QList<qint64>, expected);
    const std::string path = write("index.jsonl", bytes);
    LineIndex want;
    // Reads the flat list two at a time as offset and length; an empty list gives an empty index.
    for (int i = 0; i + 1 < expected.size(); i += 2) {
        want.push_back({expected[i], expected[i + 1]});
    }
    for (int threads : {1, 2}) {
        // A block of 3 bytes is shorter than most of these lines, so the index must come out the
        // same when lines do not fit into a block.
        for (std::size_t block : {std::size_t(0), std::size_t(3)}) {
            const ScanOutput out = run_worker(path, false, get_system_validators(), threads, block);
            QVERIFY(out.completed);
            QCOMPARE(out.lines, want);
        }
    }
}

void TestScanWorker::failure_sets()
{
    const std::string path = write("fail.jsonl",
                                   "{\"messages\": []}\n"
                                   "not json\n"
                                   "{\"messages\": [{\"role\": \"user\", \"content\": \"{\\\"a\\\": \"}]}\n"
                                   "{\"messages\": [{\"role\": \"user\", \"content\": \"{\\\"a\\\": 1}\"}]}\n");
    const ScanOutput out = run_worker(path);
    QVERIFY(out.completed);
    QCOMPARE(sorted(out.worker->validation_registry.get_failure_set("json_validity")), std::vector<std::int64_t>{1});
    QCOMPARE(sorted(out.worker->validation_registry.get_failure_set("json_string_validity")),
             std::vector<std::int64_t>{2});
}

void TestScanWorker::zero_byte_file()
{
    const std::string path = write("empty.jsonl", "");
    const ScanOutput out = run_worker(path, true);
    QVERIFY(out.completed);
    QVERIFY(out.lines.empty());
    // An empty file gives exactly one report, 100, rather than none or a run of steps.
    QCOMPARE(out.progress, std::vector<int>{100});
    // Extraction was on, so the list must be present although there was no line to fill it.
    QVERIFY(out.worker->msg1json_metadata_paths.has_value());
    QVERIFY(out.worker->msg1json_metadata_paths->empty());
    QVERIFY(out.worker->validation_registry.has_validator("json_validity"));
}

// A path that cannot be opened still ends in a completion signal with an empty index and a last
// report of 100, so a receiver sees the same ending as for an empty file.
void TestScanWorker::missing_file_completes_empty()
{
    const ScanOutput out = run_worker(dir_.filePath("nope.jsonl").toStdString());
    QVERIFY(out.completed);
    QVERIFY(out.lines.empty());
    QCOMPARE(out.progress.back(), 100);
}

void TestScanWorker::path_counts_keep_first_occurrence_order()
{
    // b is met first but in fewer lines; counts 5, 1 and 3 stay as they are.
    QByteArray bytes;
    bytes += "{\"metadata\": {\"b\": 1, \"a\": 1, \"c\": {\"d\": 1}}, \"id\": 1}\n";
    // These four lines raise a and c.d from 1 to 5 and leave b at 1, so sorting by count would
    // move b from its first place.
    for (int i = 0; i < 4; ++i) {
        bytes += "{\"metadata\": {\"a\": 1, \"c\": {\"d\": 2}}}\n";
    }
    // Both spellings flatten to metadata.a.b, which must count once for the line. The plain
    // metadata.a stays at 5, since a is an object here.
    bytes += "{\"metadata\": {\"a.b\": 1, \"a\": {\"b\": 2}}}\n";  // one path twice in a line
    const std::string path = write("counts.jsonl", bytes);
    for (int threads : {1, 3}) {
        // Blocks of 8 bytes with up to three threads check that the order of first occurrence
        // comes from the file and not from which piece of work finishes first.
        const ScanOutput out = run_worker(path, false, get_system_validators(), threads, 8);
        const std::vector<std::pair<std::string, std::int64_t>> meta = {
            {"metadata.b", 1}, {"metadata.a", 5}, {"metadata.c.d", 5}, {"metadata.a.b", 1}};
        QCOMPARE(out.worker->meta_path_counts.items(), meta);
        QCOMPARE(out.worker->root_props_path_counts.items(),
                 (std::vector<std::pair<std::string, std::int64_t>>{{"root.id", 1}}));
    }
}

void TestScanWorker::msg1json_paths_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("extract");
    QTest::addColumn<QStringList>("expected");
    // True when the worker's optional must hold no value, as opposed to an empty list.
    QTest::addColumn<bool>("absent");

    const QByteArray json_first =
        "{\"messages\": [{\"role\": \"user\", \"content\": \"{\\\"task\\\": {\\\"type\\\": \\\"qa\\\"}, \\\"n\\\": 1}\"}]}\n";
    QTest::newRow("off") << json_first << false << QStringList{} << true;
    QTest::newRow("on, json object") << json_first << true << QStringList{"msg1json.task.type", "msg1json.n"} << false;
    QTest::newRow("on, plain text") << QByteArray("{\"messages\": [{\"role\": \"user\", \"content\": \"hi\"}]}\n")
                                    << true << QStringList{} << false;
    QTest::newRow("on, only line 0 counts")
        << QByteArray("{\"messages\": [{\"role\": \"user\", \"content\": \"hi\"}]}\n" + json_first) << true
        << QStringList{} << false;
    QTest::newRow("on, after blank lines") << QByteArray("\n\n   \n" + json_first) << true
                                           << QStringList{"msg1json.task.type", "msg1json.n"} << false;
    QTest::newRow("on, first line broken") << QByteArray("{oops\n" + json_first) << true << QStringList{} << false;
}

void TestScanWorker::msg1json_paths()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, extract);
    QFETCH(QStringList, expected);
    QFETCH(bool, absent);
    const std::string path = write("m1.jsonl", bytes);
    for (std::size_t block : {std::size_t(0), std::size_t(2)}) {
        const ScanOutput out = run_worker(path, extract, get_system_validators(), 2, block);
        QVERIFY(out.completed);
        QCOMPARE(out.worker->msg1json_metadata_paths.has_value(), !absent);
        // The optional may be read only when a value is expected; the check above has already
        // confirmed that it is there.
        if (!absent) {
            QStringList got;
            for (const std::string& p : *out.worker->msg1json_metadata_paths) {
                got << QString::fromStdString(p);
            }
            QCOMPARE(got, expected);
        }
    }
}

void TestScanWorker::cancel_before_start_emits_nothing()
{
    const std::string path = write("c.jsonl", "{}\n{}\n");
    ScanWorker worker(path, false, get_system_validators());
    QSignalSpy complete(&worker, &ScanWorker::scan_complete);
    QSignalSpy progress(&worker, &ScanWorker::progress);
    QSignalSpy finished(&worker, &QThread::finished);
    // The request comes before the thread exists, so starting must not clear it.
    worker.cancel();
    worker.start();
    // The time limit turns a scan that never stops into a failed test instead of a hang.
    QVERIFY(worker.wait(10000));
    // Delivers whatever is still queued for this thread, so a count of zero cannot come from a
    // signal that has yet to arrive.
    QCoreApplication::processEvents();
    QCOMPARE(complete.count(), 0);
    QCOMPARE(progress.count(), 0);
    // Cancelling silences the scan's own signals but not the thread's: it still runs to its end
    // and says so once.
    QCOMPARE(finished.count(), 1);
}

void TestScanWorker::cancel_during_scan_emits_no_completion()
{
    // Cancelled from the first progress report, on the worker's thread, mid-file.
    QByteArray bytes;
    // About 1.1 MB in all, or some 280 blocks of 4096 bytes, so plenty of work is left when the
    // first report arrives.
    for (int i = 0; i < 20000; ++i) {
        bytes += "{\"messages\": [{\"role\": \"user\", \"content\": \"line " + QByteArray::number(i) + "\"}]}\n";
    }
    const std::string path = write("cancel.jsonl", bytes);
    for (int threads : {1, 2}) {
        ScanWorker worker(path, false, get_system_validators());
        worker.parse_threads = threads;
        worker.block_size = 4096;
        bool completed = false;
        int reports = 0;
        QObject::connect(&worker, &ScanWorker::scan_complete, &worker, [&](LineIndexSnapshot) { completed = true; },
                         Qt::DirectConnection);
        QObject::connect(&worker, &ScanWorker::progress, &worker,
                         [&](int percent) {
                             ++reports;
                             QVERIFY(percent < 100);
                             // Runs inside the emission because the connection is direct, so the
                             // request is in place before the scan goes on. That is why exactly
                             // one report is expected.
                             worker.cancel();
                         },
                         Qt::DirectConnection);
        worker.start();
        QVERIFY(worker.wait(30000));
        QVERIFY(!completed);
        QCOMPARE(reports, 1);
    }
}

void TestScanWorker::progress_is_bounded_and_ends_at_100()
{
    QByteArray bytes;
    for (int i = 0; i < 5000; ++i) {
        bytes += "{\"n\": " + QByteArray::number(i) + "}\n";
    }
    const std::string path = write("progress.jsonl", bytes);
    // The file has about 59,000 bytes, over 900 blocks of 64, so one report per block would go far
    // beyond the upper limit checked below.
    const ScanOutput out = run_worker(path, false, get_system_validators(), 2, 64);
    QVERIFY(out.completed);
    QVERIFY(out.progress.size() >= 50);
    // The values 0 to 100 make 101 different reports, which leaves room for one repeat.
    QVERIFY(out.progress.size() <= 102);
    QCOMPARE(out.progress.back(), 100);
    QVERIFY(std::is_sorted(out.progress.begin(), out.progress.end()));
}

void TestScanWorker::agrees_with_sequential_scan_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("extract");
    for (const char* name : {"basic_chat.jsonl", "broken_lines.jsonl", "mixed_layouts.jsonl", "reasoning.jsonl",
                             "tool_use.jsonl"}) {
        QTest::newRow(name) << read_bytes(example_path(name)) << true;
    }
    QByteArray all;
    for (const char* name : {"mixed_layouts.jsonl", "basic_chat.jsonl", "broken_lines.jsonl", "reasoning.jsonl",
                             "tool_use.jsonl"}) {
        all += read_bytes(example_path(name));
        // Keeps the last line of one file from merging with the first of the next. If the file
        // already ends in a newline, this only adds a blank line.
        all += "\n";
    }
    QTest::newRow("all examples") << all << true;
    QTest::newRow("generated 1") << varied_lines(600, 1) << false;
    QTest::newRow("generated 2") << varied_lines(600, 2) << true;
    // Each generated line ends in a newline byte, so cutting one byte removes exactly the final
    // newline.
    QTest::newRow("generated without final newline") << varied_lines(300, 3).chopped(1) << true;
}

// Computes the reference once per row, then requires the same index, counts, order, first-message
// paths and failures for each mix of thread count and block size. A difference in just some of the
// mixes points to how the work is split or joined.
void TestScanWorker::agrees_with_sequential_scan()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, extract);
    const std::string path = write("agree.jsonl", bytes);
    const auto validators = get_system_validators();
    const Reference ref = reference_scan(bytes, extract, validators);
    for (int threads : {1, 2, 4}) {
        for (std::size_t block : {std::size_t(0), std::size_t(1), std::size_t(700)}) {
            const ScanOutput out = run_worker(path, extract, validators, threads, block);
            QVERIFY(out.completed);
            QCOMPARE(out.lines, ref.lines);
            QCOMPARE(out.worker->meta_path_counts.items(), ref.meta);
            QCOMPARE(out.worker->root_props_path_counts.items(), ref.root);
            // Compares the optionals themselves, so no value and an empty list do not pass as
            // equal.
            QCOMPARE(out.worker->msg1json_metadata_paths, ref.msg1json);
            for (const auto& [id, lines] : ref.failures) {
                QCOMPARE(sorted(out.worker->validation_registry.get_failure_set(id)), lines);
            }
        }
    }
    // With and without the fast first reading of lines.
    for (bool fast : {false, true}) {
        // Calls the scan directly, without the worker or its registry, so the fast reader can be
        // switched off and both ways of reading checked against the same reference.
        LineScanOptions options;
        options.extract_embedded_metadata = extract;
        options.validators = validators;
        options.fast_reader = fast;
        options.block_size = 500;
        const std::atomic<bool> cancelled{false};
        const LineScanResult result = scan_lines(path, options, cancelled);
        QCOMPARE(result.line_offsets, ref.lines);
        QCOMPARE(result.meta_path_counts.items(), ref.meta);
        QCOMPARE(result.root_props_path_counts.items(), ref.root);
        // The results are looked up by position in the validator list, so this relies on
        // json_validity being first and json_string_validity second. The disabled-validator test
        // relies on the same order.
        QCOMPARE(sorted(result.failures[0]), ref.failures.at("json_validity"));
        QCOMPARE(sorted(result.failures[1]), ref.failures.at("json_string_validity"));
    }
}

void TestScanWorker::disabled_validator_is_registered_empty()
{
    const std::string path = write("dis.jsonl", "{\"messages\": [{\"role\": \"user\", \"content\": \"{x\"}]}\nbad\n");
    auto validators = get_system_validators();
    validators[1]->enabled = false;
    const ScanOutput out = run_worker(path, false, validators);
    QVERIFY(out.worker->validation_registry.has_validator("json_string_validity"));
    QVERIFY(out.worker->validation_registry.get_failure_set("json_string_validity").empty());
    QCOMPARE(sorted(out.worker->validation_registry.get_failure_set("json_validity")), std::vector<std::int64_t>{1});
}

void TestScanWorker::read_error_keeps_lines_so_far()
{
    // A directory opens but cannot be read: the scan reports and completes empty.
    const ScanOutput out = run_worker(dir_.path().toStdString());
    QVERIFY(out.completed);
    QVERIFY(out.lines.empty());
}

// Supplies a main with a core application but no GUI, so the tests need no display.
QTEST_GUILESS_MAIN(TestScanWorker)
#include "tst_scan_worker.moc"
