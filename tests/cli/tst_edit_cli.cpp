// kestrune-cli edit, run as a user runs it: the operations in order, refusals and bad
// usage, --write through the window's save path, the rebuild of every example line,
// and saves killed at random moments.

#include "cli_runner.h"
#include "files_fixture.h"
#include "strict_json.h"
#include "files/file_cache.h"
#include "files/platform_utils.h"
#include "json/json_reader.h"
#include "json/json_writer.h"
#include "json/utf8.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <memory>

#include <sys/types.h>

using namespace kestrune;

// Declared before the raw string literals below, which the meta-object compiler
// misreads.
class TestEditCli : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void operations_data();
    void operations();
    void other_layouts_data();
    void other_layouts();
    void refusals_data();
    void refusals();
    void bad_usage_data();
    void bad_usage();
    void write_then_scan_and_show_agree();
    void rebuilt_is_the_line_data();
    void rebuilt_is_the_line();
    void killed_saves_leave_old_or_new_file();

private:
    QString write_dataset(const QByteArray& bytes)
    {
        const QString path = dir_->filePath(QStringLiteral("data.jsonl"));
        write_bytes(path, bytes);
        return path;
    }

    std::unique_ptr<TempHome> home_;
    std::unique_ptr<QTemporaryDir> dir_;
};

namespace {

constexpr char kChat[] =
    R"({"id": "c1", "messages": [{"role": "system", "content": "Be brief."}, {"role": "user", "content": "Hi"}, )"
    R"({"role": "assistant", "content": "{\n  \"a\": 1\n}"}, {"role": "user", "content": "Q2"}, )"
    R"({"role": "assistant", "content": "<think>\nhmm\n</think>\nA2"}]})";

QByteArray sha1_of(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(&file);
    return hash.result();
}

}  // namespace


void TestEditCli::init()
{
    home_ = std::make_unique<TempHome>();
    dir_ = std::make_unique<QTemporaryDir>();
}

void TestEditCli::cleanup()
{
    dir_.reset();
    home_.reset();
}

void TestEditCli::operations_data()
{
    QTest::addColumn<QStringList>("ops");
    QTest::addColumn<QString>("expected");

    QTest::newRow("delete a turn") << QStringList{"--delete-turn", "2"}
                                   << R"({"messages": [{"role": "system", "content": "Be brief."}, {"role": "user", "content": "Hi"}, {"role": "assistant", "content": "{\n  \"a\": 1\n}"}], "id": "c1"})";
    QTest::newRow("in the order given")
        << QStringList{"--add-turn", "99", "--set-message", "5", R"({"role": "user", "content": "New question"})",
                       "--delete-message", "0"}
        << R"({"messages": [{"role": "user", "content": "Hi"}, {"role": "assistant", "content": "{\n  \"a\": 1\n}"}, {"role": "user", "content": "Q2"}, {"role": "assistant", "content": "<think>\nhmm\n</think>\nA2"}, {"role": "user", "content": "New question"}, {"role": "assistant", "content": ""}], "id": "c1"})";
    QTest::newRow("add a system message, then replace a message")
        << QStringList{"--add-system", "1", "--set-message", "5", R"({"role": "assistant", "content": "A3"})"}
        << R"({"messages": [{"role": "system", "content": "Be brief."}, {"role": "system", "content": ""}, {"role": "user", "content": "Hi"}, {"role": "assistant", "content": "{\n  \"a\": 1\n}"}, {"role": "user", "content": "Q2"}, {"role": "assistant", "content": "A3"}], "id": "c1"})";
    QTest::newRow("metadata") << QStringList{"--set-metadata", R"({"id": "c1", "metadata": {"lang": "en"}})"}
                              << R"({"messages": [{"role": "system", "content": "Be brief."}, {"role": "user", "content": "Hi"}, {"role": "assistant", "content": "{\n  \"a\": 1\n}"}, {"role": "user", "content": "Q2"}, {"role": "assistant", "content": "<think>\nhmm\n</think>\nA2"}], "metadata": {"lang": "en"}, "id": "c1"})";
    QTest::newRow("raw line, then an edit of it")
        << QStringList{"--set-line", R"({"messages": [{"role": "user", "content": "x"}]})", "--set-text", "0", "y"}
        << R"({"messages": [{"role": "user", "content": "y"}]})";
    QTest::newRow("custom roles")
        << QStringList{"--roles", R"({"system": "system", "user": "human, user", "assistant": "assistant"})",
                       "--add-turn", "0", "--delete-turn", "1"}
        << R"({"messages": [{"role": "human", "content": ""}, {"role": "assistant", "content": ""}, {"role": "user", "content": "Hi"}, {"role": "assistant", "content": "{\n  \"a\": 1\n}"}, {"role": "user", "content": "Q2"}, {"role": "assistant", "content": "<think>\nhmm\n</think>\nA2"}], "id": "c1"})";
}

void TestEditCli::operations()
{
    QFETCH(QStringList, ops);
    QFETCH(QString, expected);
    const QByteArray bytes = QByteArray("{\"first\": true}\n\n") + kChat + "\n";
    const QString path = write_dataset(bytes);
    const CliRun run = run_cli(QStringList{"edit", path, "1"} + ops);
    QVERIFY2(run.exit_code == 0, run.err.constData());
    QCOMPARE(QString::fromUtf8(run.out), expected + "\n");
    // Without --write the file is not touched.
    QCOMPARE(read_bytes(path), bytes);
}

void TestEditCli::other_layouts_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QStringList>("ops");
    QTest::addColumn<QString>("expected");

    const QByteArray sharegpt =
        R"({"conversations": [{"from": "human", "value": "你好"}, {"from": "gpt", "value": "你好！"}, )"
        R"({"from": "human", "value": "数据集"}, {"from": "gpt", "value": "dataset"}]})";
    // A ShareGPT file's `human` is a user: a turn is a question and its answer.
    QTest::newRow("sharegpt, delete the first turn")
        << sharegpt << QStringList{"--delete-turn", "0"}
        << R"({"conversations": [{"from": "human", "value": "数据集"}, {"from": "gpt", "value": "dataset"}]})";
    QTest::newRow("sharegpt, delete the second turn")
        << sharegpt << QStringList{"--delete-turn", "1"}
        << R"({"conversations": [{"from": "human", "value": "你好"}, {"from": "gpt", "value": "你好！"}]})";
    // Names given for one category leave the dataset's other names as they are.
    QTest::newRow("sharegpt, roles given for users only")
        << sharegpt << QStringList{"--roles", R"({"user": "user, human"})", "--delete-turn", "1"}
        << R"({"conversations": [{"from": "human", "value": "你好"}, {"from": "gpt", "value": "你好！"}]})";
    QTest::newRow("sharegpt, add a turn")
        << sharegpt << QStringList{"--add-turn", "1"}
        << R"({"conversations": [{"from": "human", "value": "你好"}, {"from": "gpt", "value": "你好！"}, {"from": "human", "value": ""}, {"from": "gpt", "value": ""}, {"from": "human", "value": "数据集"}, {"from": "gpt", "value": "dataset"}]})";
    // Instructions in a parts list are edited in their parts.
    const QByteArray parts_system =
        R"({"messages": [{"role": "system", "parts": [{"text": "Be brief."}]}, {"role": "user", "content": "hi"}, {"role": "assistant", "content": "ok"}]})";
    QTest::newRow("system message with parts")
        << parts_system << QStringList{"--set-text", "0", "Be very brief."}
        << R"({"messages": [{"role": "system", "parts": [{"text": "Be very brief."}]}, {"role": "user", "content": "hi"}, {"role": "assistant", "content": "ok"}]})";
    QTest::newRow("system message with parts, another edited")
        << parts_system << QStringList{"--set-text", "2", "fine"}
        << R"({"messages": [{"role": "system", "parts": [{"text": "Be brief."}]}, {"role": "user", "content": "hi"}, {"role": "assistant", "content": "fine"}]})";
    QTest::newRow("gemini, add a system message")
        << QByteArray(R"({"contents": [{"role": "user", "parts": [{"text": "hi"}]}, {"role": "model", "parts": [{"text": "ok"}]}]})")
        << QStringList{"--add-system", "0"}
        << R"({"contents": [{"role": "system", "parts": [{"text": ""}]}, {"role": "user", "parts": [{"text": "hi"}]}, {"role": "model", "parts": [{"text": "ok"}]}]})";
}

void TestEditCli::other_layouts()
{
    QFETCH(QByteArray, line);
    QFETCH(QStringList, ops);
    QFETCH(QString, expected);
    const QString path = write_dataset(line + "\n");
    const CliRun run = run_cli(QStringList{"edit", path, "0"} + ops);
    QVERIFY2(run.exit_code == 0, run.err.constData());
    QCOMPARE(QString::fromUtf8(run.out), expected + "\n");
    // --write puts the same line on disk.
    const CliRun written = run_cli(QStringList{"edit", path, "0"} + ops + QStringList{"--write"});
    QVERIFY2(written.exit_code == 0, written.err.constData());
    QCOMPARE(QString::fromUtf8(read_bytes(path)), expected + "\n");
}

void TestEditCli::refusals_data()
{
    QTest::addColumn<QStringList>("ops");
    QTest::addColumn<QString>("message");

    QTest::newRow("JSON editor result is an array") << QStringList{"--set-message", "4", "[1, 2]"} << "Must be a JSON object";
    QTest::newRow("turn out of range") << QStringList{"--delete-turn", "7"} << "There is no turn 7";
    QTest::newRow("user message alone") << QStringList{"--delete-message", "1"} << "is not a system message";
    QTest::newRow("a refusal after a good edit")
        << QStringList{"--delete-turn", "0", "--set-text", "9", "x"} << "There is no message 9";
    QTest::newRow("metadata that is not JSON") << QStringList{"--set-metadata", "{"} << "Error saving metadata";
}

void TestEditCli::refusals()
{
    QFETCH(QStringList, ops);
    QFETCH(QString, message);
    const QByteArray bytes = QByteArray(kChat) + "\n";
    const QString path = write_dataset(bytes);
    for (const bool write : {false, true}) {
        const CliRun run = run_cli(QStringList{"edit", path, "0"} + ops + (write ? QStringList{"--write"} : QStringList{}));
        QCOMPARE(run.exit_code, 1);
        QVERIFY2(run.err.contains(message.toUtf8()), run.err.constData());
        QVERIFY(run.out.isEmpty());
        QCOMPARE(read_bytes(path), bytes);
    }
}

void TestEditCli::bad_usage_data()
{
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("no operation") << QStringList{"edit", "FILE", "0"};
    QTest::newRow("no line") << QStringList{"edit", "FILE", "--delete-turn", "0"};
    QTest::newRow("unknown option") << QStringList{"edit", "FILE", "0", "--drop-turn", "0"};
    QTest::newRow("index not a number") << QStringList{"edit", "FILE", "0", "--delete-turn", "first"};
    QTest::newRow("missing value") << QStringList{"edit", "FILE", "0", "--set-text", "1"};
    QTest::newRow("line past the end") << QStringList{"edit", "FILE", "5", "--delete-turn", "0"};
    QTest::newRow("line past the end, writing") << QStringList{"edit", "FILE", "5", "--delete-turn", "0", "--write"};
    QTest::newRow("missing file") << QStringList{"edit", "MISSING", "0", "--delete-turn", "0", "--write"};
}

void TestEditCli::bad_usage()
{
    QFETCH(QStringList, arguments);
    const QByteArray bytes = QByteArray(kChat) + "\n";
    const QString path = write_dataset(bytes);
    arguments.replaceInStrings(QStringLiteral("FILE"), path);
    arguments.replaceInStrings(QStringLiteral("MISSING"), dir_->filePath(QStringLiteral("none.jsonl")));
    const CliRun run = run_cli(arguments);
    QCOMPARE(run.exit_code, 2);
    QVERIFY(!run.err.isEmpty());
    QVERIFY(run.out.isEmpty());
    QCOMPARE(read_bytes(path), bytes);
}

void TestEditCli::write_then_scan_and_show_agree()
{
    const QByteArray first = "{\"messages\": [{\"role\": \"user\", \"content\": \"你好 😀\"}]}\r\n";
    const QByteArray last = "{\"messages\": [{\"role\": \"user\", \"content\": \"{\\\"broken\\\": \"}]}\n";
    const QString path = write_dataset(first + kChat + "\n" + last);

    const CliRun printed = run_cli({"edit", path, "1", "--delete-turn", "1", "--set-text", "1", "Changed"});
    QCOMPARE(printed.exit_code, 0);
    const CliRun written = run_cli({"edit", path, "1", "--delete-turn", "1", "--set-text", "1", "Changed", "--write"});
    QVERIFY2(written.exit_code == 0, written.err.constData());
    QVERIFY(written.out.isEmpty());
    // The printed line is the written line; the other lines keep their bytes.
    QCOMPARE(read_bytes(path), first + printed.out + last);

    const CliRun shown = run_cli({"show", path, "1"});
    QCOMPARE(shown.exit_code, 0);
    const std::optional<json::Value> show = json::try_parse(shown.out.trimmed().toStdString());
    QVERIFY(show && show->find("rebuilt") != nullptr);
    QCOMPARE(QString::fromStdString(show->find("rebuilt")->as_string()), QString::fromUtf8(printed.out.trimmed()));

    const CliRun scanned = run_cli({"scan", path});
    const std::optional<json::Value> scan = json::try_parse(scanned.out.trimmed().toStdString());
    QVERIFY(scan);
    QCOMPARE(scan->find("line_count")->as_integer(), std::int64_t(3));
    const json::Value* validation = scan->find("validation");
    QVERIFY(validation != nullptr);
    QCOMPARE(QString::fromStdString(json::to_inline(*validation->find("json_validity"))), QStringLiteral("[]"));
    QCOMPARE(QString::fromStdString(json::to_inline(*validation->find("json_string_validity"))), QStringLiteral("[2]"));

    // The next load needs no scan: the disk cache holds the index of the new file.
    const std::optional<CacheValue> bundle = load_file_cache(path.toStdString());
    QVERIFY(bundle);
    const std::shared_ptr<FileCache> cached =
        FileCache::read_file_cache_into_memory(path.toStdString(), *bundle->find("file_cache"), {});
    QVERIFY(cached);
    QCOMPARE(cached->line_count(), std::int64_t(3));
    QCOMPARE(QString::fromStdString(cached->read_raw_line(1).value_or("")), QString::fromUtf8(printed.out.trimmed()));
    const std::vector<std::string> failing = cached->validation_registry.get_failing_validators(2);
    QVERIFY(std::find(failing.begin(), failing.end(), "json_string_validity") != failing.end());
    QVERIFY(std::find(failing.begin(), failing.end(), "json_validity") == failing.end());

    // A second save starts from that cache and keeps it valid.
    QCOMPARE(run_cli({"edit", path, "2", "--set-line", "{\"messages\": []}", "--write"}).exit_code, 0);
    QVERIFY(read_bytes(path).endsWith("\n{\"messages\": []}\n"));
    QVERIFY(load_file_cache(path.toStdString()));
}

void TestEditCli::rebuilt_is_the_line_data()
{
    QTest::addColumn<QString>("file");
    const QDir source(QStringLiteral(KESTRUNE_SOURCE_DIR));
    for (const QString& folder : {QStringLiteral("examples"), QStringLiteral("tests/model/data")}) {
        const QDir dir(source.filePath(folder));
        for (const QString& name : dir.entryList({QStringLiteral("*.jsonl")}, QDir::Files, QDir::Name)) {
            QTest::newRow(qPrintable(folder + "/" + name)) << dir.filePath(name);
        }
    }
}

void TestEditCli::rebuilt_is_the_line()
{
    QFETCH(QString, file);
    int index = 0;
    for (const QByteArray& raw : read_bytes(file).split('\n')) {
        const std::string text = utf8::decode_lossy(raw.trimmed().toStdString());
        if (text.empty()) {
            continue;
        }
        const CliRun run = run_cli({"show", file, QString::number(index)});
        QCOMPARE(run.exit_code, 0);
        const std::optional<json::Value> shown = json::try_parse(run.out.trimmed().toStdString());
        QVERIFY(shown);
        const std::optional<json::Value> own = json::try_parse(text);
        const json::Value* rebuilt = shown->find("rebuilt");
        if (!own) {
            QVERIFY(rebuilt == nullptr);
        } else {
            QVERIFY(rebuilt != nullptr);
            const std::optional<json::Value> value = json::try_parse(rebuilt->as_string());
            QVERIFY(value);
            QVERIFY2(strict_form(*value) == strict_form(*own), qPrintable(QStringLiteral("line %1").arg(index)));
        }
        ++index;
    }
}

void TestEditCli::killed_saves_leave_old_or_new_file()
{
    // A file of some hundred MB, the edited line in its middle.
    const int megabytes = qEnvironmentVariableIntValue("KESTRUNE_KILL_TEST_MB") > 0
                              ? qEnvironmentVariableIntValue("KESTRUNE_KILL_TEST_MB")
                              : 200;
    QByteArray block;
    for (int i = 0; block.size() < 1024 * 1024; ++i) {
        block += "{\"messages\": [{\"role\": \"user\", \"content\": \"question " + QByteArray::number(i)
                 + " 你好\"}, {\"role\": \"assistant\", \"content\": \"" + QByteArray(300, 'a') + "\"}]}\n";
    }
    const int lines_per_block = static_cast<int>(block.count('\n'));
    const QString path = dir_->filePath(QStringLiteral("big.jsonl"));
    {
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        for (int i = 0; i < megabytes; ++i) {
            QVERIFY(out.write(block) == block.size());
        }
    }
    const QString middle = QString::number(lines_per_block * megabytes / 2);
    const QStringList versions = {R"({"messages": [{"role": "user", "content": "version A"}]})",
                                  R"({"messages": [{"role": "user", "content": "version B, a longer line than A"}]})"};

    // Saves that run to their end give the two versions of the file and the time a
    // save takes (the first one also scans the file and fills its disk cache).
    QByteArray hashes[2];
    QCOMPARE(run_cli({"edit", path, middle, "--set-line", versions[0], "--write"}).exit_code, 0);
    hashes[0] = sha1_of(path);
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(run_cli({"edit", path, middle, "--set-line", versions[1], "--write"}).exit_code, 0);
    const qint64 save_ms = timer.elapsed();
    hashes[1] = sha1_of(path);
    QVERIFY(hashes[0] != hashes[1]);
    QCOMPARE(run_cli({"edit", path, middle, "--set-line", versions[0], "--write"}).exit_code, 0);
    QCOMPARE(sha1_of(path), hashes[0]);

    int current = 0;
    int completed = 0;
    for (int kill = 0; kill < 20; ++kill) {
        const int target = 1 - current;
        QProcess process;
        process.start(QStringLiteral(KESTRUNE_CLI_PATH), {"edit", path, middle, "--set-line", versions[target], "--write"});
        QVERIFY(process.waitForStarted());
        QTest::qWait(static_cast<int>(QRandomGenerator::global()->bounded(static_cast<quint32>(save_ms * 5 / 4 + 1))));
        // A save that already ended has no process left to kill (and a pid of 0 would
        // name this test's own process group).
        const qint64 pid = process.processId();
        if (process.state() != QProcess::NotRunning && pid > 0) {
            ::kill(static_cast<pid_t>(pid), SIGKILL);
        }
        process.waitForFinished(60000);
        const QByteArray now = sha1_of(path);
        QVERIFY2(now == hashes[current] || now == hashes[target], qPrintable(QStringLiteral("kill %1").arg(kill)));
        if (now == hashes[target]) {
            current = target;
            ++completed;
        }
    }
    qInfo("%d of 20 killed saves had already finished", completed);

    // A temporary file a kill left behind is hidden and not a dataset name, so the
    // browser's "*.jsonl" filter never lists it; the next save clears it.
    QCOMPARE(QDir(dir_->path()).entryList({QStringLiteral("*.jsonl")}, QDir::Files), QStringList{"big.jsonl"});
    QCOMPARE(run_cli({"edit", path, middle, "--set-line", versions[1 - current], "--write"}).exit_code, 0);
    QCOMPARE(sha1_of(path), hashes[1 - current]);
    QCOMPARE(folder_entries(dir_->path()), QStringList{"big.jsonl"});
}

QTEST_GUILESS_MAIN(TestEditCli)
#include "tst_edit_cli.moc"
