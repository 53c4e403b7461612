// Duplicate conversations: the hash and comparison of two lines' messages, and the
// whole-file check the scan makes, including a hash collision that must not mark a
// line.

#include "files/duplicate_lines.h"
#include "files/line_scan.h"
#include "json/json_reader.h"
#include "validation/conversation_hash.h"
#include "validation/validators.h"

#include <QTemporaryDir>
#include "json_fixture.h"

#include <QtTest>

using namespace kestrune;
using kestrune_test::parse_fixture_line;

namespace {

QString write_file(const QTemporaryDir& dir, const QStringList& lines)
{
    const QString path = dir.filePath(QStringLiteral("data.jsonl"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qFatal("cannot write fixture");
    }
    file.write((lines.join('\n') + '\n').toUtf8());
    return path;
}

// Three short conversations, the last a copy of the first.
QString write_one_two_one(const QTemporaryDir& dir)
{
    return write_file(dir, {
        R"({"messages": [{"role": "user", "content": "one"}]})",
        R"({"messages": [{"role": "user", "content": "two"}]})",
        R"({"messages": [{"role": "user", "content": "one"}]})",
    });
}

LineScanResult scan_with_duplicates(const QString& path, int threads)
{
    LineScanOptions options;
    options.validators = get_system_validators();
    options.threads = threads;
    options.block_size = 256;  // several blocks, so the merge is exercised
    std::atomic<bool> cancelled{false};
    return scan_lines(path.toStdString(), options, cancelled);
}

std::size_t slot_of(const std::string& id)
{
    const auto validators = get_system_validators();
    for (std::size_t i = 0; i < validators.size(); ++i) {
        if (validators[i]->validator_id == id) {
            return i;
        }
    }
    qFatal("no such validator");
}

}  // namespace

class TestDuplicate : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void compares_conversations_data();
    void compares_conversations();
    void scan_marks_later_copies_data();
    void scan_marks_later_copies();
    void collision_never_marks_a_line();
    void saved_line_is_found_among_earlier_lines();
    void failure_names_the_row_number();
};

void TestDuplicate::compares_conversations_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("same");

    const QString base = R"({"id": 1, "messages": [{"role": "user", "content": "你好"}, {"role": "assistant", "content": "Hi 👋"}]})";
    QTest::newRow("other ids and metadata") << base << R"({"id": 2, "meta": {"src": "x"}, "messages": [{"role": "user", "content": "你好"}, {"role": "assistant", "content": "Hi 👋"}]})" << true;
    QTest::newRow("other text") << base << R"({"messages": [{"role": "user", "content": "你好"}, {"role": "assistant", "content": "Hi"}]})" << false;
    QTest::newRow("other role") << base << R"({"messages": [{"role": "system", "content": "你好"}, {"role": "assistant", "content": "Hi 👋"}]})" << false;
    QTest::newRow("extra message") << base << R"({"messages": [{"role": "user", "content": "你好"}, {"role": "assistant", "content": "Hi 👋"}, {"role": "user", "content": "?"}]})" << false;
    QTest::newRow("other tool call")
        << R"({"messages": [{"role": "user", "content": "Q"}, {"role": "assistant", "content": null, "tool_calls": [{"id": "c1", "function": {"name": "a", "arguments": "{}"}}]}]})"
        << R"({"messages": [{"role": "user", "content": "Q"}, {"role": "assistant", "content": null, "tool_calls": [{"id": "c1", "function": {"name": "b", "arguments": "{}"}}]}]})" << false;
    QTest::newRow("sharegpt copies") << R"({"conversations": [{"from": "human", "value": "Q"}, {"from": "gpt", "value": "A"}]})"
                                     << R"({"conversations": [{"from": "human", "value": "Q"}, {"from": "gpt", "value": "A"}], "source": "b"})" << true;
    QTest::newRow("same words in another layout") << R"({"conversations": [{"from": "user", "value": "Q"}]})"
                                                  << R"({"messages": [{"role": "user", "content": "Q"}]})" << false;
    QTest::newRow("no messages") << R"({"prompt": "Q"})" << R"({"prompt": "Q"})" << false;
}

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
    QCOMPARE(result.line_offsets.size(), std::size_t(8));
    QCOMPARE(result.message_hashes.size(), std::size_t(8));
    const std::vector<std::int64_t> expected_failures{2, 6};
    QCOMPARE(result.failures[slot_of("duplicate")], expected_failures);
    const std::vector<std::pair<std::int64_t, std::int64_t>> expected_pairs{{2, 0}, {6, 0}};
    QCOMPARE(result.duplicates, expected_pairs);
}

void TestDuplicate::collision_never_marks_a_line()
{
    QTemporaryDir dir;
    const QString path = write_one_two_one(dir);
    LineScanResult result = scan_with_duplicates(path, 1);
    // Every line given the same hash: only the real copy is marked.
    std::fill(result.message_hashes.begin(), result.message_hashes.end(), 42);
    result.duplicates.clear();
    const std::size_t slot = slot_of("duplicate");
    mark_duplicate_lines(path.toStdString(), result, slot);
    QCOMPARE(result.failures[slot], std::vector<std::int64_t>{2});
}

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

QTEST_GUILESS_MAIN(TestDuplicate)
#include "tst_duplicate.moc"
