// The "Too long" check: off unless switched on; fails exactly the lines of more tokens
// than the limit under the chosen encoding, with the counts in its message; and gives
// the same lines whether a scan ran it, it was read off the file's counts, or
// kestrune-cli scanned or validated the file.

#include "files/platform_utils.h"
#include "lines/line_scan.h"
#include "tokens/dataset_token_counts.h"
#include "validation/validators.h"
#include "writing/line_revalidate.h"

#include "cli_runner.h"
#include "files_fixture.h"
#include "indexed_file.h"
#include "token_fixture.h"

#include "json/json_reader.h"
#include "json/json_writer.h"

#include <QtTest>

#include <memory>
#include <string>
#include <vector>

using namespace kestrune;

namespace {

using Lines = std::vector<std::int64_t>;

// Lines of 99, 100, 101, 5000 (ShareGPT), 1 (Gemini) and 40211 tokens, a line that is
// not JSON, and 101 tokens again with a CRLF ending.
QByteArray fixture()
{
    // A line's position in this list is the zero-based index used by each expected list and by the
    // line column of the message table. The 40211 line is index 5 and the CRLF line is index 7, so
    // inserting or reordering entries means renumbering those tables.
    const std::vector<std::string> lines = {hellos_line(99),  hellos_line(100), hellos_line(101),
                                            hellos_line(5000, "sharegpt"), hellos_line(2, "gemini"),
                                            hellos_line(40211), "{\"messages\": [", hellos_line(101) + "\r"};
    QByteArray out;
    for (const std::string& line : lines) {
        out += QByteArray::fromStdString(line) + "\n";
    }
    return out;
}

// Runs a real scan with this one validator, so failures[0], which is parallel to
// options.validators, holds its lines. The result is compared as a vector, so order counts as well
// as content.
Lines failing_in_scan(const std::string& path, const TokenLimit& settings)
{
    auto validator = std::make_shared<TokenLimitValidator>(true);
    validator->set_token_limit(settings);
    LineScanOptions options;
    options.validators = {validator};
    const std::atomic<bool> never{false};
    const LineScanResult scan = scan_lines(path, options, never);
    return {scan.failures[0].begin(), scan.failures[0].end()};
}

// Gets the same answer without scanning for it: token counts are made ready for the encoding, then
// the validator is re-run over them and its failures are read from the cache's registry.
Lines failing_from_counts(const std::string& path, const TokenLimit& settings)
{
    const std::shared_ptr<FileCache> cache = indexed(path);
    // No line has index -1, so a failed count can't pass for an empty result.
    if (!ensure_token_counts(*cache, settings.encoding, 2)) {
        return {-1};
    }
    TokenLimitValidator validator(true);
    validator.set_token_limit(settings);
    revalidate_token_limit(*cache, validator);
    // The set lives inside the cache. It is copied into the returned vector before the local cache
    // pointer goes away.
    const FailureSet& set = cache->validation_registry.get_failure_set("token_limit");
    return {set.begin(), set.end()};
}

// Reads the lines from the command's JSON output, under validation and then token_limit. An absent
// key gives {-1} while an empty array gives {}, a difference off_by_default() relies on.
Lines failing_in_cli_scan(const QString& path, const QStringList& options)
{
    const CliRun run = run_cli(QStringList{"scan", path} + options);
    const std::optional<json::Value> out = json::try_parse(run.out.toStdString());
    const json::Value* validation = out ? out->find("validation") : nullptr;
    const json::Value* lines = validation != nullptr ? validation->find("token_limit") : nullptr;
    if (lines == nullptr) {
        return {-1};
    }
    Lines found;
    for (const json::Value& line : lines->as_array()) {
        found.push_back(line.as_integer());
    }
    return found;
}

}  // namespace

class TestTokenLimit : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void off_by_default();
    void fails_lines_over_the_limit_data();
    void fails_lines_over_the_limit();
    void message_names_both_numbers_data();
    void message_names_both_numbers();

private:
    std::unique_ptr<TempHome> home_;
    std::unique_ptr<QTemporaryDir> dir_;
    QString path_;
};

void TestTokenLimit::init()
{
    // QtTest calls init() before each data row, so every row gets a new home and a newly written
    // file, and no counts stored for one row can reach the next.
    home_ = std::make_unique<TempHome>();
    dir_ = std::make_unique<QTemporaryDir>();
    path_ = QString::fromStdString(write_bytes(dir_->filePath(QStringLiteral("long.jsonl")), fixture()));
}

void TestTokenLimit::cleanup()
{
    // Pending cache writes must finish before the folders below are removed, or they would be
    // writing into directories that are disappearing.
    wait_for_file_cache_writes();
    dir_.reset();
    home_.reset();
}

void TestTokenLimit::off_by_default()
{
    const auto validators = get_system_validators();
    // The pointer refers to an entry of the list above, which is why the loops below can recognise
    // the validator by address.
    const TokenLimitValidator* validator = find_token_limit_validator(validators);
    QVERIFY(validator != nullptr);
    QCOMPARE(validator->validator_id, std::string("token_limit"));
    QCOMPARE(validator->display_name, std::string("Too long"));
    QVERIFY(!validator->enabled);
    QVERIFY(validator->show_enabled_toggle);
    // The extra parentheses stop the preprocessor from splitting the braces at the comma into two
    // macro arguments.
    QCOMPARE(validator->token_limit(), (TokenLimit{"o200k_base", 32768}));
    // Its colour is its own.
    for (const auto& other : validators) {
        if (other.get() != validator) {
            QVERIFY(other->highlight_color != validator->highlight_color);
        }
    }
    // A scan of the system validators leaves it out; the command lists it with no lines.
    LineScanOptions options;
    options.validators = validators;
    const std::atomic<bool> never{false};
    const LineScanResult scan = scan_lines(path_.toStdString(), options, never);
    // Failures are matched to validators by position, so index i means the same validator in both
    // lists.
    for (std::size_t i = 0; i < validators.size(); ++i) {
        if (validators[i].get() == validator) {
            QVERIFY(scan.failures[i].empty());
        }
    }
    QCOMPARE(failing_in_cli_scan(path_, {}), Lines{});
}

void TestTokenLimit::fails_lines_over_the_limit_data()
{
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<Lines>("expected");
    // Both encodings share the same expected lists, which holds because the fixture lines have the
    // same counts under each of them.
    for (const QString& encoding : {QStringLiteral("o200k_base"), QStringLiteral("cl100k_base")}) {
        const QByteArray name = encoding.toUtf8();
        // A line fails when its count is greater than the limit: 40211 is over 32768, while 5000
        // is well under it.
        QTest::addRow("%s default limit", name.constData()) << encoding << qint64(32768) << Lines{5};
        QTest::addRow("%s at 100: 100 passes, 101 fails", name.constData()) << encoding << qint64(100) << Lines{2, 3, 5, 7};
        QTest::addRow("%s at 99", name.constData()) << encoding << qint64(99) << Lines{1, 2, 3, 5, 7};
        // Index 6 is missing even at the lowest limit, because a line that is not JSON is never
        // reported as too long.
        QTest::addRow("%s at 1", name.constData()) << encoding << qint64(1) << Lines{0, 1, 2, 3, 4, 5, 7};
        QTest::addRow("%s at 128000", name.constData()) << encoding << qint64(128000) << Lines{};
        // 40211 is not greater than 40211, so the longest line passes at exactly its own count.
        QTest::addRow("%s at 40211", name.constData()) << encoding << qint64(40211) << Lines{};
    }
}

// All three routes must give the same list for the same file and settings. A change to how one of
// them counts or compares shows up here as a disagreement.
void TestTokenLimit::fails_lines_over_the_limit()
{
    QFETCH(QString, encoding);
    QFETCH(qint64, limit);
    QFETCH(Lines, expected);
    const TokenLimit settings{encoding.toStdString(), limit};
    QCOMPARE(failing_in_scan(path_.toStdString(), settings), expected);
    QCOMPARE(failing_from_counts(path_.toStdString(), settings), expected);
    QCOMPARE(failing_in_cli_scan(path_, {"--enable", "token_limit", "--token-limit", QString::number(limit),
                                         "--encoding", encoding}),
             expected);
}

// An empty message stands for a line that passes this check. The options never enable it, so these
// rows also show that validate reports token_limit while the check is off by default.
void TestTokenLimit::message_names_both_numbers_data()
{
    QTest::addColumn<int>("line");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<QString>("message");
    QTest::newRow("default limit") << 5 << QStringList{} << 1
                                   << "Conversation has 40,211 tokens, the limit is 32,768";
    QTest::newRow("ShareGPT over a small limit")
        << 3 << QStringList{"--token-limit", "1000", "--encoding", "cl100k_base"} << 1
        << "Conversation has 5,000 tokens, the limit is 1,000";
    QTest::newRow("at the limit") << 1 << QStringList{"--token-limit", "100"} << 0 << "";
    // Exit code 1 comes from the line being broken JSON; the token_limit entry itself still reads
    // as passed.
    QTest::newRow("not JSON: the syntax check's to report") << 6 << QStringList{"--token-limit", "1"} << 1 << "";
}

void TestTokenLimit::message_names_both_numbers()
{
    QFETCH(int, line);
    QFETCH(QStringList, options);
    QFETCH(int, exit_code);
    QFETCH(QString, message);
    const CliRun run = run_cli(QStringList{"validate", path_, QString::number(line)} + options);
    QCOMPARE(run.exit_code, exit_code);
    const std::optional<json::Value> out = json::try_parse(run.out.toStdString());
    QVERIFY2(out.has_value(), run.err.constData());
    const json::Value* result = out->find("token_limit");
    QVERIFY(result != nullptr);
    // The expected value is the exact inline JSON, such as [false, "Conversation has 5,000 tokens,
    // the limit is 1,000", "", -1]. The message is pasted in unescaped, so table messages must not
    // contain quotes or backslashes.
    const std::string expected = message.isEmpty()
                                     ? R"([true, "", "", -1])"
                                     : R"([false, ")" + message.toStdString() + R"(", "", -1])";
    QCOMPARE(json::to_inline(*result), expected);
}

QTEST_GUILESS_MAIN(TestTokenLimit)
#include "tst_token_limit.moc"
