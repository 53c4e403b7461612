// Duplicate conversations: the hash and comparison of two lines' messages, and the
// whole-file check the scan makes, including hash collisions that must not mark a line,
// keys beyond the memory budget and lines too long to keep.

#include "duplicates/duplicate_lines.h"
#include "lines/line_scan.h"
#include "json/json_reader.h"
#include "validation/conversation_hash.h"
#include "validation/validators.h"

#include <QTemporaryDir>
#include "json_fixture.h"

#include <QtTest>

using namespace kestrune;
using kestrune_test::parse_fixture_line;

namespace {

// Writes the lines as raw bytes, so a fixture can hold text that is not valid UTF-8. A newline
// follows the last line too, and a list of eight lines is expected to scan as eight. The file name
// is fixed, so a second call with the same directory replaces the first file.
QString write_bytes(const QTemporaryDir& dir, const QList<QByteArray>& lines)
{
    const QString path = dir.filePath(QStringLiteral("data.jsonl"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        // A failed open ends the process, because QVERIFY returns without a value and so cannot be
        // used in a function that returns a path.
        qFatal("cannot write fixture");
    }
    for (const QByteArray& line : lines) {
        file.write(line + '\n');
    }
    // The QFile is local, so its destructor flushes and closes the file before the caller can scan
    // it.
    return path;
}

QString write_file(const QTemporaryDir& dir, const QStringList& lines)
{
    QList<QByteArray> bytes;
    for (const QString& line : lines) {
        bytes.append(line.toUtf8());
    }
    return write_bytes(dir, bytes);
}

// A two-message line whose answer is `size` bytes of `fill` ending in `last`.
QByteArray long_line(int id, int size, char fill, char last)
{
    // The answer is size - 1 fill bytes plus the last one, so size must be at least 1. The id
    // stands outside the messages: two lines that differ only in it hold the same conversation,
    // while another last character changes just the final byte of the answer.
    return R"({"id": )" + QByteArray::number(id) + R"(, "messages": [{"role": "user", "content": "Q"}, )"
           + R"({"role": "assistant", "content": ")" + QByteArray(size - 1, fill) + last + R"("}]})";
}

using Pairs = std::vector<std::pair<std::int64_t, std::int64_t>>;

// Three short conversations, the last a copy of the first.
QString write_one_two_one(const QTemporaryDir& dir)
{
    return write_file(dir, {
        R"({"messages": [{"role": "user", "content": "one"}]})",
        R"({"messages": [{"role": "user", "content": "two"}]})",
        R"({"messages": [{"role": "user", "content": "one"}]})",
    });
}

// Runs a full scan with every system validator, not just the duplicate one, so the result holds
// their failure sets too. Callers pick the right set with slot_of().
LineScanResult scan_with_duplicates(const QString& path, int threads,
                                    const DuplicateCheckSettings& settings = DuplicateCheckSettings{})
{
    LineScanOptions options;
    options.validators = get_system_validators();
    options.threads = threads;
    options.block_size = 256;  // several blocks, so the merge is exercised
    options.duplicate_check = settings;
    // Nothing sets this flag, so the scan is never asked to stop early.
    std::atomic<bool> cancelled{false};
    return scan_lines(path.toStdString(), options, cancelled);
}

// Copies the set in its iteration order, so a comparison with a vector also checks that the lines
// come out ascending.
std::vector<std::int64_t> lines_of(const FailureSet& set)
{
    return {set.begin(), set.end()};
}

// Gives the index of a validator's set in LineScanResult::failures. It searches a list from a new
// call to get_system_validators(), so it relies on that call giving the same order as the one that
// filled the scan options.
std::size_t slot_of(const std::string& id)
{
    const auto validators = get_system_validators();
    for (std::size_t i = 0; i < validators.size(); ++i) {
        if (validators[i]->validator_id == id) {
            return i;
        }
    }
    // qFatal does not return, which is why no value follows for an unknown id.
    qFatal("no such validator");
}

}  // namespace

// Qt Test runs the private slots in the order they are declared. A slot whose name ends in _data
// fills the table for the slot of the same name without that ending, which then runs once per row.
class TestDuplicate : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void compares_conversations_data();
    void compares_conversations();
    void scan_marks_later_copies_data();
    void scan_marks_later_copies();
    void hash_is_that_of_the_whole_key();
    void hash_is_that_of_stored_caches_data();
    void hash_is_that_of_stored_caches();
    void confirms_every_hash_match_data();
    void confirms_every_hash_match();
    void saved_line_is_found_among_earlier_lines();
    void failure_names_the_row_number();
};

void TestDuplicate::compares_conversations_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("same");

    const QString base = R"({"id": 1, "messages": [{"role": "user", "content": "你好"}, {"role": "assistant", "content": "Hi 👋"}]})";
    // Everything outside the message list is left out of the comparison, here another id and an
    // added meta object.
    QTest::newRow("other ids and metadata") << base << R"({"id": 2, "meta": {"src": "x"}, "messages": [{"role": "user", "content": "你好"}, {"role": "assistant", "content": "Hi 👋"}]})" << true;
    QTest::newRow("other text") << base << R"({"messages": [{"role": "user", "content": "你好"}, {"role": "assistant", "content": "Hi"}]})" << false;
    QTest::newRow("other role") << base << R"({"messages": [{"role": "system", "content": "你好"}, {"role": "assistant", "content": "Hi 👋"}]})" << false;
    QTest::newRow("extra message") << base << R"({"messages": [{"role": "user", "content": "你好"}, {"role": "assistant", "content": "Hi 👋"}, {"role": "user", "content": "?"}]})" << false;
    // The two calls share their id and arguments and differ only in the function name, so the
    // comparison has to go down into the tool calls.
    QTest::newRow("other tool call")
        << R"({"messages": [{"role": "user", "content": "Q"}, {"role": "assistant", "content": null, "tool_calls": [{"id": "c1", "function": {"name": "a", "arguments": "{}"}}]}]})"
        << R"({"messages": [{"role": "user", "content": "Q"}, {"role": "assistant", "content": null, "tool_calls": [{"id": "c1", "function": {"name": "b", "arguments": "{}"}}]}]})" << false;
    QTest::newRow("sharegpt copies") << R"({"conversations": [{"from": "human", "value": "Q"}, {"from": "gpt", "value": "A"}]})"
                                     << R"({"conversations": [{"from": "human", "value": "Q"}, {"from": "gpt", "value": "A"}], "source": "b"})" << true;
    // The layout counts as part of the conversation: the same speaker and text under
    // "conversations" and under "messages" do not match.
    QTest::newRow("same words in another layout") << R"({"conversations": [{"from": "user", "value": "Q"}]})"
                                                  << R"({"messages": [{"role": "user", "content": "Q"}]})" << false;
    // Two identical lines without a message list are still not copies, as there is no conversation
    // to repeat.
    QTest::newRow("no messages") << R"({"prompt": "Q"})" << R"({"prompt": "Q"})" << false;
    // The key keeps each string's bounds: text moved from one string to the next, or
    // from a key to its value, is another conversation.
    QTest::newRow("text moved between strings")
        << R"({"messages": [{"role": "user", "content": [{"type": "text", "text": "ab"}, {"type": "text", "text": "c"}]}]})"
        << R"({"messages": [{"role": "user", "content": [{"type": "text", "text": "a"}, {"type": "text", "text": "bc"}]}]})" << false;
    // Both sides read "abc" when key and value are joined, so only a marked boundary between them
    // keeps the two apart.
    QTest::newRow("text moved from a key to its value")
        << R"({"messages": [{"role": "assistant", "content": null, "tool_calls": [{"function": {"ab": "c"}}]}]})"
        << R"({"messages": [{"role": "assistant", "content": null, "tool_calls": [{"function": {"a": "bc"}}]}]})" << false;
    QTest::newRow("number against its digits")
        << R"({"messages": [{"role": "user", "content": [{"n": 12}]}]})"
        << R"({"messages": [{"role": "user", "content": [{"n": "12"}]}]})" << false;
    // Both sides hold "a" and then "b"; only the place where the inner list closes differs.
    QTest::newRow("same texts, other nesting")
        << R"({"messages": [{"role": "user", "content": [["a"], "b"]}]})"
        << R"({"messages": [{"role": "user", "content": [["a", "b"]]}]})" << false;
}

// Checks three views of one pair against each other: the direct comparison, the hashes and the
// keys. Unequal conversations are not required to have unequal hashes, since a collision is
// allowed and is settled later by comparing contents.
void TestDuplicate::compares_conversations()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, same);
    const json::Value x = parse_fixture_line(a);
    const json::Value y = parse_fixture_line(b);
    QCOMPARE(same_conversation(x, y), same);
    if (same) {
        QCOMPARE(conversation_hash(x), conversation_hash(y));
        QVERIFY(conversation_hash(x) != 0);
    }
    // The keys that settle a hash match say the same.
    std::string keys[2];
    bool kept[2] = {false, false};
    // The limit of 1 << 20 bytes is far above the size of any row here, so each key that is built
    // must also be reported as kept.
    const std::uint64_t hashes[2] = {conversation_key(x, keys[0], 1 << 20, kept[0]),
                                     conversation_key(y, keys[1], 1 << 20, kept[1])};
    // A zero hash on either side skips the key comparison. The row without messages pairs two
    // identical lines but expects false, so equal keys would contradict it if they were compared.
    if (hashes[0] != 0 && hashes[1] != 0) {
        QVERIFY(kept[0] && kept[1]);
        QCOMPARE(keys[0] == keys[1], same);
    }
}

void TestDuplicate::scan_marks_later_copies_data()
{
    QTest::addColumn<int>("threads");
    QTest::newRow("one thread") << 1;
    QTest::newRow("several threads") << 3;
}

void TestDuplicate::scan_marks_later_copies()
{
    QFETCH(int, threads);
    QTemporaryDir dir;
    const QString path = write_file(dir, {
        R"({"id": 0, "messages": [{"role": "user", "content": "Q1"}, {"role": "assistant", "content": "A1"}]})",
        R"({"id": 1, "messages": [{"role": "user", "content": "Q2"}, {"role": "assistant", "content": "A2"}]})",
        R"({"id": 2, "messages": [{"role": "user", "content": "Q1"}, {"role": "assistant", "content": "A1"}]})",
        R"(not json)",
        R"({"prompt": "no messages"})",
        R"({"prompt": "no messages"})",
        R"({"id": 6, "messages": [{"role": "user", "content": "Q1"}, {"role": "assistant", "content": "A1"}]})",
        R"({"conversations": [{"from": "human", "value": "Q2"}, {"from": "gpt", "value": "A2"}]})",
    });
    const LineScanResult result = scan_with_duplicates(path, threads);
    // Offsets and hashes are indexed by line number, so the lines that cannot be a duplicate, even
    // the one that is not JSON, must take up an entry as well.
    QCOMPARE(result.line_offsets.size(), std::size_t(8));
    QCOMPARE(result.message_hashes.size(), std::size_t(8));
    const std::vector<std::int64_t> expected_failures{2, 6};
    QCOMPARE(lines_of(result.failures[slot_of("duplicate")]), expected_failures);
    const Pairs expected_pairs{{2, 0}, {6, 0}};
    QCOMPARE(result.duplicates.to_pairs(), expected_pairs);
}

// A key too long to keep is hashed partly where its texts lie; the hash must be the
// same whatever part of the key was kept, texts of every length around the hash's
// 32-byte steps and the in-place threshold.
void TestDuplicate::hash_is_that_of_the_whole_key()
{
    // The third text is as long as the first two together, which adds more lengths: 31 and 1 give
    // 32 bytes, 5000 and 4097 give 9097. A first length of 0 covers the empty string.
    for (const int first : {0, 5, 31, 32, 33, 255, 256, 257, 300, 5000}) {
        for (const int second : {1, 40, 256, 4097}) {
            const QByteArray line = R"({"messages": [{"role": "user", "content": ")" + QByteArray(first, 'q')
                                    + R"("}, {"role": "assistant", "content": ")" + QByteArray(second, 'a')
                                    + R"(", "tool_calls": [{"id": "c", "function": {"arguments": ")"
                                    + QByteArray(first + second, 'z') + R"("}}]}]})";
            const json::Value value = parse_fixture_line(line);
            std::string whole;
            bool kept = false;
            // With no effective limit the whole key is kept. Its hash is the reference for the
            // limited calls below, and its size gives the exact point at which keeping starts.
            const std::uint64_t expected = conversation_key(value, whole, std::numeric_limits<std::size_t>::max(), kept);
            QVERIFY(kept);
            // The last two limits stand on either side of the edge: one byte less than the key
            // must refuse it, and exactly its size must accept it.
            for (const std::size_t limit : {std::size_t{0}, std::size_t{7}, std::size_t{64}, std::size_t{300},
                                            whole.size() - 1, whole.size()}) {
                // The buffer starts with 7 bytes of other content, because keys are appended to
                // what is already there. Those bytes must not count towards the limit: at
                // whole.size() the key is still expected to be kept.
                std::string keys = "earlier";
                // The variable kept is reused and is true when the first limit, 0, is tried, so
                // the call must write it on refusal as well as on success.
                const std::uint64_t hash = conversation_key(value, keys, limit, kept);
                QCOMPARE(hash, expected);
                QCOMPARE(kept, limit >= whole.size());
                // A refused key must leave no partial bytes behind, or the keys stored before and
                // after it in a shared buffer would be damaged.
                QCOMPARE(keys, kept ? "earlier" + whole : std::string("earlier"));
            }
        }
    }
}

// Hash files of a version stay valid only while a line's hash does not change: these
// are the values files of the current version hold (a change of them goes with a new
// version of the hash file).
void TestDuplicate::hash_is_that_of_stored_caches_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<quint64>("hash");
    QTest::newRow("plain") << QByteArray(R"({"messages": [{"role": "user", "content": "Hi"}, {"role": "assistant", "content": "Hello"}]})")
                           << quint64(7423743075056123347ULL);
    // Covers each kind of JSON scalar inside a content list. The number 18446744073709551615 is
    // the largest unsigned 64-bit value and does not fit a signed one, so a change in how integers
    // are read would show here.
    QTest::newRow("cjk, emoji, tool call and numbers")
        << QByteArray(R"({"messages": [{"role": "user", "content": "你好 👋"}, {"role": "assistant", "content": null, "tool_calls": [{"id": "c1", "type": "function", "function": {"name": "f", "arguments": "{\"n\": 1}"}}]}, {"role": "tool", "tool_call_id": "c1", "content": [{"type": "text", "text": "ok"}, {"n": -3, "x": 2.5, "b": true, "z": null, "big": 18446744073709551615}]}]})")
        << quint64(2472288731409747522ULL);
    QTest::newRow("sharegpt") << QByteArray(R"({"conversations": [{"from": "human", "value": "Q"}, {"from": "gpt", "value": "A"}]})")
                              << quint64(11374885985398569211ULL);
    // Neither 5001 nor 300 is a multiple of 32, so neither text is a whole number of the hash's
    // steps.
    QTest::newRow("long texts") << R"({"messages": [{"role": "user", "content": ")" + QByteArray(5001, 'q')
                                       + R"("}, {"role": "assistant", "content": ")" + QByteArray(300, 'a') + R"("}]})"
                                << quint64(17137353992988067786ULL);
}

void TestDuplicate::hash_is_that_of_stored_caches()
{
    QFETCH(QByteArray, line);
    QFETCH(quint64, hash);
    // The expected values are literals and not computed here. A change that alters the hash of
    // equal conversations in the same way would pass the comparison tests but fail this one.
    QCOMPARE(quint64(conversation_hash(parse_fixture_line(line))), hash);
}

// Hash matches settled every way the check settles them: kept keys, keys read back
// from the file beyond the budget, lines too long to keep, and hashes narrowed so that
// every line collides with every other.
void TestDuplicate::confirms_every_hash_match_data()
{
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<quint64>("hash_mask");
    QTest::addColumn<qint64>("budget");
    QTest::addColumn<Pairs>("expected");

    const QByteArray one = R"({"messages": [{"role": "user", "content": "one"}]})";
    const QByteArray two = R"({"messages": [{"role": "user", "content": "two"}]})";
    // The same conversation as `one`, with the members of the message swapped and others added
    // around it, so its bytes in the file differ.
    const QByteArray one_other_members = R"({"id": 7, "messages": [{"content": "one", "role": "user"}], "meta": {}})";
    // With all bits set the mask leaves a hash as it is, while the rows that use 0 reduce every
    // hash to one value.
    const quint64 all = ~quint64{0};
    const qint64 budget = qint64(DuplicateCheckSettings{}.kept_bytes_budget);
    // The answer alone is 1000 bytes over the limit for a kept key, whatever the rest of the line
    // adds.
    const int long_size = int(DuplicateFinder::KEY_LIMIT) + 1000;
    const QByteArray long_a = long_line(0, long_size, 'a', 'x');

    QTest::newRow("copies") << QList<QByteArray>{one, two, one, two, one} << all << budget
                            << Pairs{{2, 0}, {3, 1}, {4, 0}};
    QTest::newRow("other members and key order inside a message")
        << QList<QByteArray>{one, one_other_members} << all << budget << Pairs{{1, 0}};
    QTest::newRow("every hash equal") << QList<QByteArray>{one, two, two, one} << quint64{0} << budget
                                      << Pairs{{2, 1}, {3, 0}};
    QTest::newRow("beyond the budget") << QList<QByteArray>{one, two, one_other_members, two, one} << all << qint64{0}
                                       << Pairs{{2, 0}, {3, 1}, {4, 0}};
    QTest::newRow("beyond the budget, every hash equal")
        << QList<QByteArray>{one, two, one, two} << quint64{0} << qint64{0} << Pairs{{2, 0}, {3, 1}};
    // Uses the lines of the previous row with a small budget above 0 and expects the same pairs:
    // the budget may change how a match is settled, but not its outcome.
    QTest::newRow("part of the budget") << QList<QByteArray>{one, two, one, two} << all << qint64{60}
                                        << Pairs{{2, 0}, {3, 1}};
    QTest::newRow("long lines") << QList<QByteArray>{long_a, long_a, long_line(1, long_size, 'a', 'x'),
                                                     long_line(0, long_size, 'a', 'y')}
                                << all << budget << Pairs{{1, 0}, {2, 0}};
    QTest::newRow("long and short lines, every hash equal")
        << QList<QByteArray>{long_a, one, long_line(3, long_size, 'a', 'y'), long_line(2, long_size, 'a', 'x'), one}
        << quint64{0} << budget << Pairs{{3, 0}, {4, 1}};
    // Equal hashes with unequal keys are compared as values, where 1 and 1.0 are equal.
    QTest::newRow("number forms, every hash equal")
        << QList<QByteArray>{R"({"messages": [{"role": "user", "content": 1}]})",
                             R"({"messages": [{"role": "user", "content": 1.0}]})"}
        << quint64{0} << budget << Pairs{{1, 0}};
    // The two lines of the previous row with whole hashes. Now 1 and 1.0 hash differently, so
    // their values are never compared and no pair is found.
    QTest::newRow("number forms") << QList<QByteArray>{R"({"messages": [{"role": "user", "content": 1}]})",
                                                       R"({"messages": [{"role": "user", "content": 1.0}]})"}
                                  << all << budget << Pairs{};
    // Equal hashes and equal lines must still give no pair when the list is empty or holds no
    // message objects.
    QTest::newRow("no message objects") << QList<QByteArray>{R"({"messages": ["one"]})", R"({"messages": ["one"]})",
                                                             R"({"messages": []})", R"({"messages": []})"}
                                        << quint64{0} << qint64{0} << Pairs{};
    // The two bytes differ, but neither is valid UTF-8, and the second line is expected to be a
    // copy of the first: what counts is the text after parsing, not the bytes in the file.
    // Ordinary literals are used because a raw string would not turn \xff into a byte.
    QTest::newRow("invalid UTF-8 read back") << QList<QByteArray>{"{\"messages\": [{\"role\": \"user\", \"content\": \"\xff\"}]}",
                                                                  "{\"messages\": [{\"role\": \"user\", \"content\": \"\xfe\"}]}",
                                                                  one}
                                             << all << qint64{0} << Pairs{{1, 0}};
}

// Scans each fixture four times, with one and three threads and with first lines kept or not. The
// marked lines must be the same every time.
void TestDuplicate::confirms_every_hash_match()
{
    QFETCH(QList<QByteArray>, lines);
    QFETCH(quint64, hash_mask);
    QFETCH(qint64, budget);
    QFETCH(Pairs, expected);
    QTemporaryDir dir;
    const QString path = write_bytes(dir, lines);
    DuplicateCheckSettings settings;
    settings.hash_mask = hash_mask;
    settings.kept_bytes_budget = static_cast<std::size_t>(budget);
    // The failing lines are the first halves of the expected pairs. The rows must list their pairs
    // by ascending line, as the set they are compared with is read in that order.
    std::vector<std::int64_t> failing;
    for (const auto& [line, first] : expected) {
        failing.push_back(line);
    }
    for (int threads : {1, 3}) {
        for (bool keep_first_lines : {true, false}) {
            settings.keep_first_lines = keep_first_lines;
            const LineScanResult result = scan_with_duplicates(path, threads, settings);
            QVERIFY(!result.error);
            // Without keep_first_lines the pairs stay empty, yet the next check still demands the
            // same failures: marking a line must not depend on remembering which line it copies.
            QCOMPARE(result.duplicates.to_pairs(), keep_first_lines ? expected : Pairs{});
            QCOMPARE(lines_of(result.failures[slot_of("duplicate")]), failing);
        }
    }
}

// Looks up a line's new text with the offsets and hashes of an earlier scan. The offsets are
// positions in the file, so they serve only while it is unchanged.
void TestDuplicate::saved_line_is_found_among_earlier_lines()
{
    QTemporaryDir dir;
    const QString path = write_one_two_one(dir);
    const LineScanResult result = scan_with_duplicates(path, 1);
    const std::string saved = R"({"messages": [{"role": "user", "content": "two"}], "edited": true})";
    QCOMPARE(find_earlier_duplicate(path.toStdString(), result.line_offsets, result.message_hashes, 2, saved),
             std::optional<std::int64_t>(1));
    // Only earlier lines count.
    QCOMPARE(find_earlier_duplicate(path.toStdString(), result.line_offsets, result.message_hashes, 1, saved),
             std::optional<std::int64_t>());
}

void TestDuplicate::failure_names_the_row_number()
{
    const CheckResult r = DuplicateValidator::failure(0);
    QVERIFY(!r.is_valid);
    QCOMPARE(QString::fromStdString(r.error_msg), QStringLiteral("Same conversation as line 1"));
}

// Runs the tests with a QCoreApplication and no GUI. The moc file is included below because the
// Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestDuplicate)
#include "tst_duplicate.moc"
