// The "# Tokens" column and the "Too long" check in the window: the cells equal
// `kestrune-cli tokens` for every line under both encodings, read "…" while the count
// runs and nothing once it is stopped, come back from the disk cache without a count on
// reopening, follow a saved edit of one line; sorting by the column reads the same counts
// and follows the encoding; and the window fails the same lines as kestrune-cli scan.

#include "ui_test_support.h"
#include "window_test_support.h"

#include "cli_runner.h"
#include "token_fixture.h"

#include "files/file_cache.h"
#include "files/platform_utils.h"
#include "json/json_reader.h"
#include "shell/main_window.h"
#include "table/conversation_table.h"
#include "table/conversation_table_model.h"
#include "tokens/dataset_token_counts.h"
#include "tokens/file_token_count.h"
#include "tokens/token_count_worker.h"
#include "validation/validators.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>

#include <numeric>

using namespace kestrune;
using namespace kestrune_test;

namespace {

// Stands for a count that is still to come. An empty cell means something else: there is no count
// and none is running.
const QString kUnknown = QString::fromUtf8("\u2026");

// The command's count of every line, as the column shows it ("N/A": no conversation).
QStringList cli_cells(const QString& path, const QString& encoding)
{
    const CliRun run = run_cli({"tokens", path, "--encoding", encoding});
    QStringList cells;
    // Trimming first drops the final newline, which would otherwise split off an extra, empty
    // cell.
    for (const QByteArray& line : run.out.trimmed().split('\n')) {
        const std::optional<json::Value> value = json::try_parse(line.toStdString());
        const json::Value* tokens = value ? value->find("tokens") : nullptr;
        // Output that can't be parsed or has no "tokens" becomes a text that no table cell shows,
        // so a failed command breaks the comparison instead of shortening the list. A JSON null is
        // a proper answer and reads "N/A".
        cells << (tokens == nullptr ? QStringLiteral("<bad output>")
                  : tokens->is_null() ? QStringLiteral("N/A")
                                      : QString::number(tokens->as_integer()));
    }
    return cells;
}

// Finds the column by its title, since its position depends on the columns before it. The search
// starts at 1, and -1 means the column is absent.
int tokens_column(const ConversationTableModel& model)
{
    for (int c = 1; c < model.columnCount(); ++c) {
        if (model.column_name(c) == QStringLiteral("# Tokens")) {
            return c;
        }
    }
    return -1;
}

// Cells come in the order of the rows shown. They line up with cli_cells, which is in file order,
// only while the table is unsorted.
QStringList column_cells(const ConversationTableModel& model)
{
    const int column = tokens_column(model);
    QStringList cells;
    for (int row = 0; row < model.rowCount(); ++row) {
        cells << model.data(model.index(row, column)).toString();
    }
    return cells;
}

// The table's rows as line indices, top to bottom.
std::vector<std::int64_t> shown_lines(const ConversationTableModel& model)
{
    std::vector<std::int64_t> lines;
    for (int row = 0; row < model.rowCount(); ++row) {
        lines.push_back(model.get_line_index(row));
    }
    return lines;
}

// The lines in order of their cells' counts (descending or not), equal counts in file
// order, lines without a count ("N/A") last.
std::vector<std::int64_t> ordered_by(const QStringList& cells, bool descending = false)
{
    std::vector<std::int64_t> lines(static_cast<std::size_t>(cells.size()));
    std::iota(lines.begin(), lines.end(), 0);
    std::stable_sort(lines.begin(), lines.end(), [&](std::int64_t a, std::int64_t b) {
        bool a_counted = false;
        bool b_counted = false;
        const double va = cells[a].toDouble(&a_counted);
        const double vb = cells[b].toDouble(&b_counted);
        if (!a_counted || !b_counted) {
            return a_counted && !b_counted;
        }
        return descending ? vb < va : va < vb;
    });
    return lines;
}

// A user message of `repeats` times a short Chinese phrase: the two encodings count it
// very differently, where "hello" is one token under both.
std::string chinese_line(int repeats)
{
    std::string text;
    for (int i = 0; i < repeats; ++i) {
        text += "你好世界，";
    }
    // The text goes into the JSON unescaped, which works because the phrase has no quotes,
    // backslashes or control characters.
    return R"({"messages": [{"role": "user", "content": ")" + text + R"("}]})";
}

// Expects a window with no file open yet: an index left from an earlier file would satisfy the
// first wait at once. A timeout in these macros returns from this helper only; the calling test is
// marked failed but runs on.
void open_in(MainWindow& window, const QString& path)
{
    window.load_file(path);
    QTRY_VERIFY_WITH_TIMEOUT(window.current_index != nullptr, 20000);
    wait_loaded(window);
}

// Waits for the counts of the given encoding, so those held for another one don't end the wait
// early. The worker can outlive the last count for a moment, hence the second wait before a test
// looks at _token_worker or takes a baseline of counts begun.
void wait_counted(MainWindow& window, const std::string& encoding)
{
    QTRY_VERIFY_WITH_TIMEOUT(window.current_index && token_counts_complete(*window.current_index, encoding), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(!window._token_worker, 20000);
}

void choose_limit(MainWindow& window, qint64 limit)
{
    QComboBox* combo = window.conversation_table->combo_token_limit;
    combo->setEditText(QString::number(limit));
    // setEditText does not emit editingFinished, which normally comes from Return or from losing
    // the focus, so the signal is sent by hand to have the new limit taken up.
    Q_EMIT combo->lineEdit()->editingFinished();
}

std::vector<std::int64_t> failing(const FileCache& cache, const std::string& id)
{
    const FailureSet& set = cache.validation_registry.get_failure_set(id);
    return {set.begin(), set.end()};
}

std::vector<std::int64_t> cli_scan_failing(const QString& path, const QStringList& options)
{
    const CliRun run = run_cli(QStringList{"scan", path, "--enable", "token_limit"} + options);
    const std::optional<json::Value> out = json::try_parse(run.out.toStdString());
    std::vector<std::int64_t> lines;
    const json::Value* found = out ? out->find("validation") : nullptr;
    found = found != nullptr ? found->find("token_limit") : nullptr;
    if (found == nullptr) {
        // No line has index -1, so missing or unreadable output can't be mistaken for a scan that
        // found no failures.
        return {-1};
    }
    for (const json::Value& line : found->as_array()) {
        lines.push_back(line.as_integer());
    }
    return lines;
}

}  // namespace

class TestTokenColumn : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void column_equals_the_command_data();
    void column_equals_the_command();
    void unknown_counts_show_an_ellipsis_while_counting();
    void stopped_count_leaves_no_ellipsis();
    void reopening_reads_the_counts_back();
    void sort_by_tokens_reads_the_counts_and_follows_the_encoding();
    void sorted_edit_moves_one_line_data();
    void sorted_edit_moves_one_line();
    void saved_line_alone_is_counted_again();
    void window_and_command_fail_the_same_lines_data();
    void window_and_command_fail_the_same_lines();

private:
    // One directory serves all tests of the object and is not emptied between them, so each test
    // that writes a dataset uses its own file name.
    QTemporaryDir _dir;
};

void TestTokenColumn::init()
{
    wipe_private_home();
    // Written after the wipe, so that the value is still there when the test builds its window.
    get_settings()->setValue(QStringLiteral("last_folder"), _dir.path());
}

void TestTokenColumn::column_equals_the_command_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("encoding");
    for (const char* file : {"basic_chat.jsonl", "broken_lines.jsonl", "mixed_layouts.jsonl", "reasoning.jsonl",
                             "tool_use.jsonl"}) {
        for (const char* encoding : {"o200k_base", "cl100k_base"}) {
            // Five files under two encodings make ten rows, named like "basic_chat.jsonl
            // cl100k_base".
            QTest::addRow("%s %s", file, encoding)
                << QStringLiteral(KESTRUNE_SOURCE_DIR "/examples/") + QString::fromUtf8(file) << QString::fromUtf8(encoding);
        }
    }
}

void TestTokenColumn::column_equals_the_command()
{
    QFETCH(QString, file);
    QFETCH(QString, encoding);
    MainWindow window;
    open_in(window, file);
    // Counted under the default encoding at once; another one is chosen in the options.
    wait_counted(window, "o200k_base");
    window.conversation_table->combo_encoding->setCurrentText(encoding);
    // In the o200k_base rows the encoding is already the chosen one, so this wait is met at once
    // by the counts in hand.
    wait_counted(window, encoding.toStdString());
    const ConversationTableModel& model = *window.conversation_table->model();
    // Rules out -1 before the column to the left is looked up.
    QVERIFY(tokens_column(model) > 0);
    QCOMPARE(model.column_name(tokens_column(model) - 1), QStringLiteral("# System"));
    QCOMPARE(column_cells(model), cli_cells(file, encoding));
}

void TestTokenColumn::unknown_counts_show_an_ellipsis_while_counting()
{
    const QString path = write_chat_dataset(_dir.path(), QStringLiteral("plain.jsonl"), 3);
    auto cache = std::make_shared<FileCache>(path.toStdString());
    cache->scan();
    cache->set_token_column(std::string("o200k_base"));
    ConversationTableModel model;
    model.set_index(cache, get_system_validators());
    // Not counted and no count running: nothing to wait for, nothing shown.
    QCOMPARE(column_cells(model), (QStringList{QString(), QString(), QString()}));
    // The flag is set by hand in place of a real worker. It stays set to the end of the test,
    // which is why the last check expects an ellipsis and not empty cells.
    cache->token_count_running = true;
    // The cells were just read, so the cached summaries have to go before the model can show the
    // new state.
    cache->clear_all_summary_cache();
    QCOMPARE(column_cells(model), (QStringList{kUnknown, kUnknown, kUnknown}));
    QVERIFY(ensure_token_counts(*cache, "o200k_base", 2));
    cache->clear_all_summary_cache();
    QCOMPARE(column_cells(model), cli_cells(path, QStringLiteral("o200k_base")));
    // Counts under another encoding are not this column's.
    cache->set_token_column(std::string("cl100k_base"));
    // No cache is cleared by hand here: switching the token column must be enough to stop the old
    // counts from showing.
    QCOMPARE(column_cells(model), (QStringList{kUnknown, kUnknown, kUnknown}));
}

void TestTokenColumn::stopped_count_leaves_no_ellipsis()
{
    const QString path = write_chat_dataset(_dir.path(), QStringLiteral("stopped.jsonl"), 3000, 3);
    MainWindow window;
    open_in(window, path);
    // Opening the file has already started a count. It is stopped first and its results dropped
    // after that, so the count started next begins with nothing and the first cell is certain to
    // be unknown.
    window._cancel_token_count();
    window.current_index->token_counts.reset();
    window._start_token_count("o200k_base");
    QVERIFY(window._token_worker);
    QCOMPARE(column_cells(*window.conversation_table->model()).first(), kUnknown);
    // Cancel, as the status bar's link does.
    auto* progress = window.findChild<QLabel*>(QStringLiteral("TokenCountProgress"));
    QVERIFY(progress);
    Q_EMIT progress->linkActivated(QStringLiteral("cancel"));
    // Checked without waiting: the worker must be gone by the time the signal's handler returns.
    QVERIFY(!window._token_worker);

    // Each cell is empty or the line's count: the lines counted before the stop keep it.
    const QStringList expected = cli_cells(path, QStringLiteral("o200k_base"));
    const QStringList cells = column_cells(*window.conversation_table->model());
    QCOMPARE(cells.size(), expected.size());
    for (int i = 0; i < cells.size(); ++i) {
        // How many lines were counted before the stop differs from run to run, so either outcome
        // is accepted for each cell. An ellipsis or a wrong number is neither and fails.
        QVERIFY2(cells[i].isEmpty() || cells[i] == expected[i], qPrintable(QStringLiteral("line %1: %2").arg(i).arg(cells[i])));
    }
    // Asked again (the column shown again), the count starts again and completes.
    window.conversation_table->show_tokens_cb->setChecked(false);
    window.conversation_table->show_tokens_cb->setChecked(true);
    wait_counted(window, "o200k_base");
    QCOMPARE(column_cells(*window.conversation_table->model()), expected);
}

void TestTokenColumn::reopening_reads_the_counts_back()
{
    const QString path = write_chat_dataset(_dir.path(), QStringLiteral("reopen.jsonl"), 40, 3);
    QStringList first_cells;
    {
        // The inner scope destroys the first window before the file is opened again, so the second
        // one can't simply share its index.
        MainWindow window;
        open_in(window, path);
        wait_counted(window, "o200k_base");
        first_cells = column_cells(*window.conversation_table->model());
    }
    // The cache is written in the background; without this wait the second window could open
    // before the counts are on disk and would count them anew.
    wait_for_file_cache_writes();
    const std::int64_t begun = tokens::whole_file_counts_begun();
    MainWindow window;
    open_in(window, path);
    QVERIFY(token_counts_complete(*window.current_index, "o200k_base"));
    QVERIFY(!window._token_worker);
    // An unchanged total proves that the counts were read back. Equal cells alone would also come
    // from a quick second count.
    QCOMPARE(tokens::whole_file_counts_begun(), begun);
    QCOMPARE(column_cells(*window.conversation_table->model()), first_cells);
    // Comparing with the command as well shows that the stored counts are right, not merely the
    // same twice.
    QCOMPARE(first_cells, cli_cells(path, QStringLiteral("o200k_base")));
}

void TestTokenColumn::saved_line_alone_is_counted_again()
{
    const QString path = write_chat_dataset(_dir.path(), QStringLiteral("edit.jsonl"), 5, 2);
    MainWindow window;
    open_in(window, path);
    wait_counted(window, "o200k_base");
    QStringList cells = column_cells(*window.conversation_table->model());
    const std::int64_t begun = tokens::whole_file_counts_begun();

    start_editing(window, 3, QString::fromStdString(hellos_line(321)));
    QVERIFY(window.on_save_clicked());
    // Checked right after the save with no wait, so the line has to be counted within the save
    // itself and neither a worker nor a whole-file count may start.
    QCOMPARE(tokens::whole_file_counts_begun(), begun);
    QVERIFY(!window._token_worker);
    cells[3] = QStringLiteral("321");
    QCOMPARE(column_cells(*window.conversation_table->model()), cells);
    // The command reads the file from disk, so this also confirms that the edited line was
    // written.
    QCOMPARE(cells, cli_cells(path, QStringLiteral("o200k_base")));
}

void TestTokenColumn::sort_by_tokens_reads_the_counts_and_follows_the_encoding()
{
    QByteArray bytes;
    // The "hello" lines count 40, 30 and 60 under both encodings, so only the Chinese lines can
    // change places between the two orders. The cut-off line has no conversation and belongs last
    // in both.
    for (const std::string& line : {hellos_line(40), chinese_line(12), hellos_line(30), chinese_line(3),
                                    std::string("{\"messages\": ["), hellos_line(60)}) {
        bytes += QByteArray::fromStdString(line) + "\n";
    }
    const QString path = _dir.path() + QStringLiteral("/sorted.jsonl");
    write_file(path, bytes);
    const QStringList o200k = cli_cells(path, QStringLiteral("o200k_base"));
    const QStringList cl100k = cli_cells(path, QStringLiteral("cl100k_base"));
    // The fixture orders its lines differently under the two encodings.
    QVERIFY(ordered_by(o200k) != ordered_by(cl100k));

    MainWindow window;
    open_in(window, path);
    wait_counted(window, "o200k_base");
    const std::int64_t begun = tokens::whole_file_counts_begun();
    ConversationTable& table = *window.conversation_table;
    table.sort_by(QStringLiteral("# Tokens"), SortDirection::Ascending);
    // The counts are held: the keys are made from them at once, no line is counted.
    QVERIFY(!table.is_sorting());
    QCOMPARE(tokens::whole_file_counts_begun(), begun);
    QCOMPARE(shown_lines(*table.model()), ordered_by(o200k));

    table.combo_encoding->setCurrentText(QStringLiteral("cl100k_base"));
    wait_counted(window, "cl100k_base");
    // The new encoding's counts arrive after the table was sorted, so the sort they cause may
    // still be running when the count is complete.
    QTRY_VERIFY(!table.is_sorting());
    QCOMPARE(table.sort_column(), QStringLiteral("# Tokens"));
    QCOMPARE(shown_lines(*table.model()), ordered_by(cl100k));
}

void TestTokenColumn::sorted_edit_moves_one_line_data()
{
    QTest::addColumn<QString>("column");
    QTest::newRow("# Tokens") << QStringLiteral("# Tokens");
    QTest::newRow("# Turns") << QStringLiteral("# Turns");
}

void TestTokenColumn::sorted_edit_moves_one_line()
{
    QFETCH(QString, column);
    QByteArray bytes;
    for (int i = 0; i < 6; ++i) {
        bytes += chat_line(i, 1 + i % 3);
    }
    const QString path = _dir.path() + QStringLiteral("/sorted_edit.jsonl");
    write_file(path, bytes);
    MainWindow window;
    open_in(window, path);
    wait_counted(window, "o200k_base");
    ConversationTable& table = *window.conversation_table;
    table.sort_by(column, SortDirection::Descending);
    QTRY_VERIFY(!table.is_sorting());
    const std::int64_t begun = tokens::whole_file_counts_begun();

    // The last row gets the most tokens and turns of all.
    const std::int64_t line = table.model()->get_line_index(table.model()->rowCount() - 1);
    // chat_line ends with a newline, which must not become part of the edited line.
    start_editing(window, line, QString::fromUtf8(chat_line(static_cast<int>(line), 9)).trimmed());
    QVERIFY(window.on_save_clicked());
    // The kept keys followed the saved line: nothing is read or counted again.
    QVERIFY(!table.is_sorting());
    QCOMPARE(tokens::whole_file_counts_begun(), begun);
    QCOMPARE(table.sort_column(), column);
    QCOMPARE(table.model()->get_line_index(0), line);
    QStringList cells(table.model()->rowCount());
    const int section = [&] {
        for (int c = 1; c < table.model()->columnCount(); ++c) {
            if (table.model()->column_name(c) == column) {
                return c;
            }
        }
        return -1;
    }();
    for (int row = 0; row < table.model()->rowCount(); ++row) {
        // The table is sorted, so each cell is put back at its line's index: ordered_by takes its
        // list in file order.
        cells[table.model()->get_line_index(row)] = table.model()->data(table.model()->index(row, section)).toString();
    }
    // The expected order is worked out from the cells on show, so every row is checked and not
    // just the moved one.
    QCOMPARE(shown_lines(*table.model()), ordered_by(cells, true));
}

void TestTokenColumn::window_and_command_fail_the_same_lines_data()
{
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<std::vector<std::int64_t>>("expected");
    // The lines count 99, 100, 101 and 40211 tokens, and the fifth is broken JSON, which does not
    // fail this check. Only 40211 is above 32768.
    QTest::newRow("default limit") << "o200k_base" << qint64(32768) << std::vector<std::int64_t>{3};
    // A line fails only above the limit: the one with exactly 100 tokens passes, while 101 fails.
    QTest::newRow("100 under cl100k_base") << "cl100k_base" << qint64(100) << std::vector<std::int64_t>{2, 3};
    QTest::newRow("99") << "o200k_base" << qint64(99) << std::vector<std::int64_t>{1, 2, 3};
}

void TestTokenColumn::window_and_command_fail_the_same_lines()
{
    QFETCH(QString, encoding);
    QFETCH(qint64, limit);
    QFETCH(std::vector<std::int64_t>, expected);
    QByteArray bytes;
    for (const std::string& line : {hellos_line(99), hellos_line(100), hellos_line(101),
                                    hellos_line(40211, "gemini"), std::string("{\"messages\": [")}) {
        bytes += QByteArray::fromStdString(line) + "\n";
    }
    const QString path = _dir.path() + QStringLiteral("/long.jsonl");
    write_file(path, bytes);
    // Set before the window is built, so the check is already enabled when the file is loaded.
    get_settings()->setValue(QStringLiteral("val_enabled_token_limit"), true);

    MainWindow window;
    open_in(window, path);
    window.conversation_table->combo_encoding->setCurrentText(encoding);
    choose_limit(window, limit);
    wait_counted(window, encoding.toStdString());
    // Finished counts don't mean finished judging. Waiting for this exact pair of encoding and
    // limit keeps the next line from reading failures found under the earlier settings.
    QTRY_COMPARE(window.current_index->token_limit_judged_by, (TokenLimit{encoding.toStdString(), limit}));
    QCOMPARE(failing(*window.current_index, "token_limit"), expected);
    QCOMPARE(cli_scan_failing(path, {"--token-limit", QString::number(limit), "--encoding", encoding}), expected);
    // The failing rows read as too long.
    const ConversationTableModel& model = *window.conversation_table->model();
    const int preview = model.columnCount() - 1;
    for (const std::int64_t line : expected) {
        // The table is unsorted in this test, so a line index serves directly as the row.
        QCOMPARE(model.data(model.index(static_cast<int>(line), preview)).toString(), QString::fromUtf8("\u26a0 Too long"));
    }
}

KESTRUNE_UI_TEST_MAIN(TestTokenColumn)
#include "tst_token_column.moc"
