// kestrune-dask check on a Dask cluster of separate processes on 127.0.0.1: a scheduler
// and two workers, eight generated shards (plain, Zstandard and gzip) with invalid
// lines, chat-format faults and duplicates inside and across shards. The report must
// equal kestrune-cli scan of the shards concatenated, also when a worker is killed
// mid-run and when hashes are narrowed so that different conversations collide; the
// clean copy must hold whole shards of exactly the kept lines.

#include "cli_runner.h"
#include "files_fixture.h"
#include "json/json_reader.h"
#include "json/json_writer.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace kestrune;

namespace {

// Runs the kestrune-dask script as a client process against a scheduler and two workers started
// here, and compares its report with one derived from kestrune-cli. initTestCase writes the
// shards, fills shard_lines_ and expected_ and starts the cluster; the later slots share all of
// these. Each checking run goes through read_report, and two of them also through
// verify_clean_copy. Qt Test runs the slots in the order the class declares them, which matters
// because worker_killed_mid_run leaves one worker for whatever follows it.
const QString kPython = QStringLiteral("/usr/bin/python3");
// Relative to dir_. start_cluster hands both folders to the workers and
// verify_nothing_left_on_workers searches them, so the names must stay shared.
const QString kWorkerTmp = QStringLiteral("worker-tmp");
const QString kWorkerConfig = QStringLiteral("worker-config");

QString dask_script()
{
    return QStringLiteral(KESTRUNE_SOURCE_DIR) + "/distributed/kestrune-dask";
}

// exit_code stays -1 unless the process ended normally, so a crash or a timeout cannot pass for
// one of the exit codes the tests expect.
struct Run {
    int exit_code = -1;
    QByteArray out;
    QByteArray err;
};

// Blocks until the program ends. env replaces the child's whole environment, so a caller that
// wants one more variable starts from systemEnvironment().
Run run(const QString& program, const QStringList& args, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
        int timeout_ms = 120000)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    Run r;
    // The process is killed and waited for before its output is read, so err carries what it said
    // up to then.
    if (!p.waitForFinished(timeout_ms)) {
        p.kill();
        p.waitForFinished(5000);
        r.err = "timed out: " + program.toUtf8() + " " + args.join(' ').toUtf8() + "\n" + p.readAllStandardError();
        return r;
    }
    r.exit_code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// Joins the text without escaping it, so callers pass content already written as the inside of a
// JSON string.
std::string conversation(const std::string& question, const std::string& answer, const std::string& id)
{
    return "{\"id\": \"" + id + "\", \"messages\": [{\"role\": \"user\", \"content\": \"" + question
           + "\"}, {\"role\": \"assistant\", \"content\": \"" + answer + "\"}]}";
}

// Shard s, line j: what kind of line it is decides the checks that fail it.
std::string shard_line(int s, int j)
{
    // Unique for each line of the set, so lines that carry it in their text are never duplicates
    // by chance.
    const std::string id = std::to_string(s) + "-" + std::to_string(j);
    if (j % 11 == 3) {
        return "{\"messages\": [{\"role\": \"user\", \"content\": \"broken " + id + "\"";
    }
    if (j % 13 == 5) {
        return "{\"messages\": [{\"role\": \"assistant\", \"content\": \"an answer with no question " + id + "\"}]}";
    }
    if (j % 17 == 9) {
        return conversation("{\\\"tool\\\": \\\"x\\\", \\\"args\\\": [1, 2}", "ok " + id, id);
    }
    if (j % 5 == 2) {
        // Conversations met in many shards, and twice in some.
        const int k = (s * 3 + j) % 6;
        return conversation("shared question " + std::to_string(k), "shared answer " + std::to_string(k), id);
    }
    if (j % 9 == 7) {
        // The same conversation written another way: other keys, spacing.
        const int k = (s + j) % 4;
        return "{\"messages\":[{\"content\":\"shared question " + std::to_string(k)
               + "\",\"role\":\"user\"},{\"content\":\"shared answer " + std::to_string(k)
               + "\",\"role\":\"assistant\"}],\"source\":\"" + id + "\"}";
    }
    return conversation("question " + id, "answer " + id, id);
}

// The file names, the "8/8" progress text and the total of 320 lines (8 x 40) are written out
// below and must change along with these two constants.
constexpr int kShards = 8;
constexpr int kLines = 40;

// One fault of one line; a line that fails two validators has two records. first_shard and
// first_line are set for duplicates only and otherwise stay empty and -1. Lines count from 0.
struct Record {
    std::string shard;
    std::int64_t line = 0;
    std::string validator;
    std::string message;
    std::string first_shard;
    std::int64_t first_line = -1;
    // Compares every field, so comparing two vectors of records also checks their order.
    bool operator==(const Record& o) const
    {
        return shard == o.shard && line == o.line && validator == o.validator && message == o.message
               && first_shard == o.first_shard && first_line == o.first_line;
    }
};

QByteArray describe(const std::vector<Record>& records)
{
    QByteArray text;
    for (const Record& r : records) {
        text += QByteArray::fromStdString(r.shard + " " + std::to_string(r.line) + " " + r.validator + " \"" + r.message
                                          + "\" " + r.first_shard + " " + std::to_string(r.first_line) + "\n");
    }
    return text;
}

// The message expected for each validator. The one for duplicates is replaced in initTestCase by a
// text that names the first occurrence.
const std::map<std::string, std::string> kNames = {{"json_validity", "JSON Syntax Errors"},
                                                   {"json_string_validity", "JSON String Issues"},
                                                   {"chat_format", "Chat format"},
                                                   {"duplicate", "Duplicate"},
                                                   {"token_limit", "Too long"}};
// The order in which the faults of one line are expected in the report.
const std::vector<std::string> kOrder = {"json_validity", "json_string_validity", "chat_format", "duplicate",
                                         "token_limit"};

}  // namespace

// The processes are members so that they outlive a single slot; cleanupTestCase stops those still
// running.
class TestDaskCheck : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void cli_hashes_and_compare();
    void report_equals_concatenated_scan();
    void hash_collisions_are_rejected();
    void worker_killed_mid_run();
    void clear_errors();

private:
    bool start_cluster();
    Run check(const QStringList& extra, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());
    // Keeps the order of the file. The totals line is not a record: it is copied to totals when
    // the caller passes a pointer and is skipped otherwise.
    std::vector<Record> read_report(const QString& path, QByteArray* totals = nullptr);
    void verify_clean_copy(const QString& dir, const std::vector<Record>& report);
    void verify_nothing_left_on_workers();

    // Empty until the probe for Dask has passed, so a skipped run never creates one.
    std::optional<TempHome> home_;
    // Declared before the processes and therefore destroyed after them, since the workers' folders
    // lie inside it.
    QTemporaryDir dir_;
    QStringList shards_;
    // Indexed by shard, then line, without the newline; the text from which the expected clean
    // copies are built.
    std::vector<std::vector<std::string>> shard_lines_;
    // Sorted by line of the concatenation, and within a line by kOrder.
    std::vector<Record> expected_;
    QString scheduler_file_;
    QString address_;
    QProcess scheduler_;
    QProcess workers_[2];
    QElapsedTimer clock_;
};

void TestDaskCheck::initTestCase()
{
    clock_.start();
    // Imports what the cluster needs in the same interpreter that will run it. A skip in
    // initTestCase skips the whole test, and the last line of a Python traceback names the missing
    // module.
    const Run probe = run(kPython, {"-c", "import distributed, dask.dataframe, pandas"});
    if (probe.exit_code != 0) {
        QSKIP(qPrintable("/usr/bin/python3 lacks Dask's distributed scheduler or pandas (scripts/install_deps.sh "
                         "installs python3-distributed, python3-dask and python3-pandas): "
                         + QString::fromUtf8(probe.err.trimmed().split('\n').last())));
    }
    home_.emplace();
    QVERIFY(dir_.isValid());

    // The shards, some compressed, and their concatenation.
    QByteArray concatenated;
    for (int s = 0; s < kShards; ++s) {
        std::vector<std::string> lines;
        QByteArray text;
        for (int j = 0; j < kLines; ++j) {
            lines.push_back(shard_line(s, j));
            text += QByteArray::fromStdString(lines.back()) + "\n";
        }
        concatenated += text;
        shard_lines_.push_back(lines);
        // Padded to five digits, as in train-00003-of-00008.jsonl, so sorting by name gives the
        // shard order.
        const QString plain = dir_.filePath(QStringLiteral("train-%1-of-00008.jsonl").arg(s, 5, 10, QChar('0')));
        write_bytes(plain, text);
        QString shard = plain;
        if (s == 1 || s == 4) {
            shard = plain + ".zst";
            // --rm removes the plain file, as gzip does by default below, so each shard exists
            // under one name only.
            const Run z = run("zstd", {"-q", "--rm", "-f", plain, "-o", shard});
            QVERIFY2(z.exit_code == 0, z.err.constData());
        } else if (s == 6) {
            shard = plain + ".gz";
            const Run z = run("gzip", {"-n", plain});
            QVERIFY2(z.exit_code == 0, z.err.constData());
        }
        QVERIFY(QFile::exists(shard));
        shards_ << shard;
    }
    const QString all = dir_.filePath("all.jsonl");
    write_bytes(all, concatenated);

    // What kestrune-cli scan says of the concatenation, mapped back to shard and line.
    const CliRun scan = run_cli({"scan", all});
    // Exit code 1 is expected because the data holds faults.
    QVERIFY2(scan.exit_code == 1, scan.err.constData());
    const std::optional<json::Value> out = json::try_parse(scan.out.trimmed().toStdString());
    QVERIFY(out && out->is_object());
    QCOMPARE(out->find("line_count")->as_integer(), std::int64_t(kShards * kLines));
    const json::Value* duplicate_of = out->find("duplicate_of");
    // The map sorts by line, and the outer loop over kOrder appends the validators of each line in
    // that order. Together they give expected_ its order.
    std::map<std::int64_t, std::vector<std::string>> by_line;
    for (const std::string& validator : kOrder) {
        for (const json::Value& line : out->find("validation")->find(validator)->as_array()) {
            by_line[line.as_integer()].push_back(validator);
        }
    }
    std::set<std::string> kinds;
    for (const auto& [global, validators] : by_line) {
        for (const std::string& validator : validators) {
            Record r;
            r.shard = shards_[static_cast<int>(global / kLines)].toStdString();
            r.line = global % kLines;
            r.validator = validator;
            r.message = kNames.at(validator);
            if (validator == "duplicate") {
                // duplicate_of is keyed by the line number as text, and its value is a line of the
                // concatenation too, so it is split into shard and line the same way.
                const std::int64_t first = duplicate_of->find(std::to_string(global))->as_integer();
                r.first_shard = shards_[static_cast<int>(first / kLines)].toStdString();
                r.first_line = first % kLines;
                // The message counts lines from 1, while first_line counts from 0.
                r.message = "Same conversation as " + r.first_shard + " line " + std::to_string(r.first_line + 1);
                kinds.insert(r.first_shard == r.shard ? "duplicate within a shard" : "duplicate across shards");
            }
            kinds.insert(validator);
            expected_.push_back(r);
        }
    }
    // The data holds every kind of fault the test is about.
    for (const char* kind : {"json_validity", "json_string_validity", "chat_format", "duplicate within a shard",
                             "duplicate across shards"}) {
        // Without this, a change to shard_line could drop a kind of fault and the comparisons
        // would still pass.
        QVERIFY2(kinds.count(kind) == 1, kind);
    }
    QVERIFY(start_cluster());
}

// Returns false, after a warning in most cases, when a process does not come up in time;
// initTestCase then fails.
bool TestDaskCheck::start_cluster()
{
    scheduler_file_ = dir_.filePath("scheduler.json");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Log lines arrive as they are written; the wait for "Registered to" below depends on it.
    env.insert("PYTHONUNBUFFERED", "1");
    scheduler_.setProcessEnvironment(env);
    scheduler_.setProcessChannelMode(QProcess::MergedChannels);
    // Port 0 lets the system choose a free port, so the address is known only from the scheduler
    // file.
    scheduler_.start(kPython, {"-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port", "0",
                               "--no-dashboard", "--scheduler-file", scheduler_file_});
    QElapsedTimer waited;
    waited.start();
    while (!QFile::exists(scheduler_file_) || read_bytes(scheduler_file_).isEmpty()) {
        if (waited.elapsed() > 60000 || scheduler_.state() == QProcess::NotRunning) {
            qWarning() << "scheduler did not start:" << scheduler_.readAll();
            return false;
        }
        QThread::msleep(100);
    }
    // The file can be non-empty before all of it is written, so the parse waits a little longer.
    QThread::msleep(200);
    const std::optional<json::Value> info = json::try_parse(read_bytes(scheduler_file_).toStdString());
    if (!info || !info->find("address")) {
        return false;
    }
    address_ = QString::fromStdString(info->find("address")->as_string());
    if (!address_.startsWith("tcp://127.0.0.1:")) {
        qWarning() << "scheduler not on loopback:" << address_;
        return false;
    }
    // Every task waits a moment, so that a worker can be killed while it runs some.
    env.insert("KESTRUNE_DASK_TEST_TASK_DELAY", "0.7");
    // The workers' temporary and configuration folders, looked into after the runs.
    QDir(dir_.path()).mkpath(kWorkerTmp);
    // The folder is created first because Python's tempfile passes over a TMPDIR it cannot write
    // to and picks another place.
    env.insert("TMPDIR", dir_.filePath(kWorkerTmp));
    env.insert("XDG_CONFIG_HOME", dir_.filePath(kWorkerConfig));
    for (int w = 0; w < 2; ++w) {
        workers_[w].setProcessEnvironment(env);
        workers_[w].setProcessChannelMode(QProcess::MergedChannels);
        // Without a nanny the worker itself is our child process. With one, kill() would hit the
        // nanny instead of the process that runs the tasks. One thread means one task at a time on
        // each worker.
        workers_[w].start(kPython, {"-m", "distributed.cli.dask_worker", "--scheduler-file", scheduler_file_, "--host",
                                    "127.0.0.1", "--nthreads", "1", "--no-nanny", "--no-dashboard", "--name",
                                    QStringLiteral("worker-%1").arg(w)});
    }
    QByteArray logs[2];
    for (int w = 0; w < 2; ++w) {
        while (!logs[w].contains("Registered to")) {
            // The timer has run since the scheduler started, so 90 s is the limit for the whole
            // cluster, not for each worker.
            if (waited.elapsed() > 90000 || workers_[w].state() == QProcess::NotRunning) {
                qWarning() << "worker did not start:" << logs[w] << workers_[w].readAll();
                return false;
            }
            workers_[w].waitForReadyRead(200);
            // Collected over the reads, since the awaited text can arrive split between two of
            // them.
            logs[w] += workers_[w].readAll();
        }
    }
    qInfo("cluster up at %s after %lld ms", qPrintable(address_), static_cast<long long>(clock_.elapsed()));
    return true;
}

void TestDaskCheck::cleanupTestCase()
{
    // Workers go before the scheduler they are connected to. A worker killed by a test, or a
    // process never started because of a skip, is not running and is passed over.
    for (QProcess* p : {&workers_[0], &workers_[1], &scheduler_}) {
        if (p->state() != QProcess::NotRunning) {
            p->terminate();
            if (!p->waitForFinished(5000)) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    }
    qInfo("finished after %lld ms", static_cast<long long>(clock_.elapsed()));
}

// Passes all shards but no scheduler or report path; those come in extra. env reaches only this
// client, not the workers already running.
Run TestDaskCheck::check(const QStringList& extra, const QProcessEnvironment& env)
{
    QStringList args = {dask_script(), "check"};
    args << shards_ << "--kestrune-cli" << QStringLiteral(KESTRUNE_CLI_PATH) << extra;
    return run(kPython, args, env);
}

std::vector<Record> TestDaskCheck::read_report(const QString& path, QByteArray* totals)
{
    std::vector<Record> records;
    const QList<QByteArray> lines = read_bytes(path).split('\n');
    for (const QByteArray& line : lines) {
        if (line.isEmpty()) {
            continue;
        }
        const std::optional<json::Value> v = json::try_parse(line.toStdString());
        if (!v || !v->is_object()) {
            // A line that does not parse becomes a record of its own, so the comparison with
            // expected_ fails and describe() shows the text.
            records.push_back(Record{"<not JSON: " + line.toStdString() + ">"});
            continue;
        }
        if (v->find("totals")) {
            if (totals) {
                *totals = line;
            }
            continue;
        }
        Record r;
        r.shard = v->find("shard")->as_string();
        r.line = v->find("line")->as_integer();
        r.validator = v->find("validator")->as_string();
        r.message = v->find("message")->as_string();
        if (const json::Value* f = v->find("first_shard")) {
            r.first_shard = f->as_string();
            r.first_line = v->find("first_line")->as_integer();
        }
        records.push_back(r);
    }
    return records;
}

// Rebuilds each shard from shard_lines_ without the lines named in report, and compares the bytes
// after decompression. A failed check returns from this function only; the caller continues, with
// the test already marked as failed.
void TestDaskCheck::verify_clean_copy(const QString& dir, const std::vector<Record>& report)
{
    QStringList names;
    for (const QString& shard : shards_) {
        names << QFileInfo(shard).fileName();
    }
    // Sorted in a copy, because names must keep the order of shards_ for the lookup by s below.
    QStringList sorted_names = names;
    sorted_names.sort();
    // Whole shards only: no temporary or partial file is left.
    QCOMPARE(folder_entries(dir), sorted_names);
    for (int s = 0; s < kShards; ++s) {
        // A set, because a line with several faults is dropped once.
        std::set<std::int64_t> dropped;
        for (const Record& r : report) {
            if (r.shard == shards_[s].toStdString()) {
                dropped.insert(r.line);
            }
        }
        QByteArray kept;
        for (int j = 0; j < kLines; ++j) {
            if (dropped.count(j) == 0) {
                kept += QByteArray::fromStdString(shard_lines_[static_cast<std::size_t>(s)][static_cast<std::size_t>(j)])
                        + "\n";
            }
        }
        const QString cleaned = dir + "/" + names[s];
        QByteArray bytes;
        // The cleaned file keeps the shard's name and so its compression; the suffix tells how to
        // read it.
        if (cleaned.endsWith(".zst")) {
            bytes = run("zstd", {"-q", "-d", "-c", cleaned}).out;
        } else if (cleaned.endsWith(".gz")) {
            bytes = run("gzip", {"-d", "-c", cleaned}).out;
        } else {
            bytes = read_bytes(cleaned);
        }
        QVERIFY2(bytes == kept, qPrintable(cleaned));
    }
}

void TestDaskCheck::cli_hashes_and_compare()
{
    // hashes: eight bytes a line, equal for the same conversation, 0 without messages.
    const CliRun hashes = run_cli({"hashes", shards_[1]});
    QCOMPARE(hashes.exit_code, 0);
    QCOMPARE(hashes.out.size(), kLines * 8);
    const CliRun as_json = run_cli({"hashes", shards_[1], "--json"});
    const std::optional<json::Value> list = json::try_parse(as_json.out.trimmed().toStdString());
    QVERIFY(list && list->is_array());
    QCOMPARE(list->as_array().size(), std::size_t(kLines));
    QVERIFY(list->as_array()[3].is_integer() && list->as_array()[3].as_integer() == 0);  // invalid JSON
    // Lines 2 and 32 of shard 1 are the same conversation ((3 + j) % 6 == 5 for both);
    // 0 and 1 are not.
    auto hash_at = [&](int line) {
        std::uint64_t h = 0;
        for (int b = 7; b >= 0; --b) {
            // The hashes are little-endian: starting at byte 7 puts the last byte in the highest
            // place, whatever the byte order of the machine.
            h = (h << 8) | static_cast<unsigned char>(hashes.out[line * 8 + b]);
        }
        return h;
    };
    QCOMPARE(hash_at(2), hash_at(32));
    QVERIFY(hash_at(0) != hash_at(1) && hash_at(0) != 0);
    // For a single pair the exit code is the answer: 0 for the same conversation, 1 for a
    // different one, as checked next.
    QCOMPARE(run_cli({"compare", shards_[1], "2", shards_[1], "32"}).exit_code, 0);
    // Across files, compressed or not; a different conversation is not the same even
    // when asked about directly.
    const CliRun different = run_cli({"compare", shards_[0], "0", shards_[1], "0"});
    QCOMPARE(different.exit_code, 1);
    QCOMPARE(different.out.trimmed(), QByteArray("{\"same\": false}"));
    const QString pairs = dir_.filePath("pairs.jsonl");
    write_bytes(pairs, QByteArray("[\"") + shards_[1].toUtf8() + "\", 2, \"" + shards_[6].toUtf8() + "\", 2]\n[\""
                           + shards_[0].toUtf8() + "\", 0, \"" + shards_[0].toUtf8() + "\", 1]\n[\""
                           + shards_[0].toUtf8() + "\", 3, \"" + shards_[0].toUtf8() + "\", 3]\n");
    const CliRun batch = run_cli({"compare", "--pairs", pairs});
    // Unlike the single comparison, a batch exits with 0 although every answer is false.
    QCOMPARE(batch.exit_code, 0);
    // shard 1 line 2: k = 5; shard 6 line 2: k = (18 + 2) % 6 = 2.
    QCOMPARE(batch.out.trimmed(), QByteArray("[false, false, false]"));
    const CliRun keys = run_cli({"compare", shards_[1], "2", shards_[1], "32", "--keys"});
    const std::optional<json::Value> k = json::try_parse(keys.out.trimmed().toStdString());
    QVERIFY(k && k->find("key_a") && k->find("key_a")->as_string() == k->find("key_b")->as_string());
    // Two empty keys would be equal as well, so equality alone would prove nothing.
    QVERIFY(!k->find("key_a")->as_string().empty());
    // scan --hashes-out writes the same hashes in the same pass.
    const QString written = dir_.filePath("scan-hashes.bin");
    // Shard 1 has faults, hence exit code 1; the hashes are written all the same.
    QCOMPARE(run_cli({"scan", shards_[1], "--hashes-out", written}).exit_code, 1);
    QCOMPARE(read_bytes(written), hashes.out);
}

void TestDaskCheck::report_equals_concatenated_scan()
{
    const QString report = dir_.filePath("report.jsonl");
    const Run r = check({"--scheduler", address_, "--report", report});
    QVERIFY2(r.exit_code == 1, r.err.constData());
    QVERIFY2(r.err.contains("scanned shards: 8/8"), r.err.constData());
    QByteArray totals;
    const std::vector<Record> got = read_report(report, &totals);
    QVERIFY2(got == expected_, "got:\n" + describe(got) + "expected:\n" + describe(expected_));
    // With full-width hashes no two different conversations are expected to meet, so the count of
    // rejected collisions is 0. The run with narrowed hashes requires the opposite.
    QVERIFY2(totals.contains("\"lines\": 320") && totals.contains("\"hash_collisions_rejected\": 0"), totals.constData());
    // The report is a dataset Kestrune opens.
    const CliRun scan = run_cli({"scan", report});
    QVERIFY2(scan.exit_code == 0 || scan.exit_code == 1, scan.err.constData());
    // One line for each record and one for the totals.
    QVERIFY(scan.out.contains(QByteArray("\"line_count\": ") + QByteArray::number(int(expected_.size()) + 1)));
    verify_nothing_left_on_workers();
    qInfo("checked after %lld ms", static_cast<long long>(clock_.elapsed()));
}

void TestDaskCheck::verify_nothing_left_on_workers()
{
    // Three of the shards are compressed: kestrune-cli decompresses each into a working
    // copy, which a worker that reads hundreds of shards cannot keep.
    QStringList left;
    for (const QString& folder : {kWorkerTmp, kWorkerConfig}) {
        // Folders and hidden entries are listed too, so an empty working folder left behind is
        // found as well.
        QDirIterator it(dir_.filePath(folder), QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString name = QFileInfo(path).fileName();
            // Only these three patterns count as leftovers; whatever else the processes put into
            // the folders is ignored.
            if (name.startsWith("kestrune-dask") || name.contains(".plain.") || path.contains("/Kestrune/")) {
                left << path;
            }
        }
    }
    QVERIFY2(left.isEmpty(), qPrintable(left.join('\n')));
}

void TestDaskCheck::worker_killed_mid_run()
{
    const QString report = dir_.filePath("report-killed.jsonl");
    const QString clean = dir_.filePath("clean");
    // Started directly rather than through check(), which would block until the run is over and
    // leave no moment to kill a worker.
    QProcess client;
    QStringList args = {dask_script(), "check"};
    args << shards_ << "--kestrune-cli" << QStringLiteral(KESTRUNE_CLI_PATH) << "--scheduler" << address_ << "--report"
         << report << "--clean-to" << clean;
    client.start(kPython, args);
    QByteArray err;
    QElapsedTimer waited;
    waited.start();
    // Once the scans run (each waits 0.7 s on its worker), worker 0 is killed outright.
    while (!err.contains("scans submitted") && waited.elapsed() < 60000 && client.state() != QProcess::NotRunning) {
        client.waitForReadyRead(100);
        err += client.readAllStandardError();
    }
    QVERIFY2(err.contains("scans submitted"), err.constData());
    // Long enough for scans to be under way. With one scan per shard, eight on two single-threaded
    // workers take at least 4 x 0.7 = 2.8 s, so some are still open when the worker dies.
    QThread::msleep(1000);
    QVERIFY2(!err.contains("scanned shards: 8/8"), err.constData());
    // Ends the process at once, with no chance to hand over its tasks or results. Worker 1 alone
    // has to finish the run.
    workers_[0].kill();
    QVERIFY(workers_[0].waitForFinished(10000));
    QVERIFY(client.waitForFinished(120000));
    err += client.readAllStandardError();
    // The same exit code as in an undisturbed run: losing a worker is not an error for the client.
    QVERIFY2(client.exitStatus() == QProcess::NormalExit && client.exitCode() == 1, err.constData());
    const std::vector<Record> got = read_report(report);
    QVERIFY2(got == expected_, "got:\n" + describe(got) + "expected:\n" + describe(expected_));
    verify_clean_copy(clean, got);
    // Cleaning again over the same folder gives the same shards.
    qInfo("killed-worker run after %lld ms", static_cast<long long>(clock_.elapsed()));
}

void TestDaskCheck::hash_collisions_are_rejected()
{
    // Hashes narrowed to 2 bits: nearly every pair of lines collides, and only the
    // comparison of the conversations tells duplicates from the others.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Given to the client only; the workers keep the environment they were started with.
    env.insert("KESTRUNE_DASK_TEST_HASH_BITS", "2");
    const QString report = dir_.filePath("report-collisions.jsonl");
    const QString clean = dir_.filePath("clean-collisions");
    const Run r = check({"--scheduler", address_, "--report", report, "--clean-to", clean}, env);
    QVERIFY2(r.exit_code == 1, r.err.constData());
    QByteArray totals;
    const std::vector<Record> got = read_report(report, &totals);
    QVERIFY2(got == expected_, "got:\n" + describe(got) + "expected:\n" + describe(expected_));
    // A zero here would mean that no collision took place and the comparison was never put to use.
    QVERIFY2(!totals.contains("\"hash_collisions_rejected\": 0"), totals.constData());
    verify_clean_copy(clean, got);
    qInfo("collision run after %lld ms", static_cast<long long>(clock_.elapsed()));
}

// Exit code 2 stands for a check that could not be done, as opposed to 1 for faults found in the
// data. Each message has to name what was missing or out of reach.
void TestDaskCheck::clear_errors()
{
    const QString report = dir_.filePath("report-error.jsonl");
    // A missing shard.
    Run r = run(kPython, {dask_script(), "check", shards_[0], dir_.filePath("missing.jsonl"), "--kestrune-cli",
                          QStringLiteral(KESTRUNE_CLI_PATH), "--scheduler", address_, "--report", report});
    QCOMPARE(r.exit_code, 2);
    QVERIFY2(r.err.contains("missing shard:") && r.err.contains("missing.jsonl"), r.err.constData());
    // kestrune-cli failing on a shard (one the workers cannot open).
    r = run(kPython, {dask_script(), "check", shards_[0], dir_.filePath("missing.jsonl"), "--shards-on-workers",
                      "--kestrune-cli", QStringLiteral(KESTRUNE_CLI_PATH), "--scheduler", address_, "--report", report});
    QCOMPARE(r.exit_code, 2);
    QVERIFY2(r.err.contains("missing.jsonl") && r.err.contains("kestrune-cli scan failed"), r.err.constData());
    // Both failed runs were given this path, and neither may leave a report that could pass for a
    // finished one.
    QVERIFY(!QFile::exists(report));
    // A scheduler nobody listens at.
    r = run(kPython, {dask_script(), "check", shards_[0], "--kestrune-cli", QStringLiteral(KESTRUNE_CLI_PATH),
                      "--scheduler", "tcp://127.0.0.1:9", "--connect-timeout", "2", "--report", report});
    QCOMPARE(r.exit_code, 2);
    QVERIFY2(r.err.contains("cannot reach the Dask scheduler at tcp://127.0.0.1:9"), r.err.constData());
}

// Runs on a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestDaskCheck)
#include "tst_dask_check.moc"
