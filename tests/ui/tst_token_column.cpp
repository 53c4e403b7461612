// The "# Tokens" column and the "Too long" check in the window: the cells equal
// `kestrune-cli tokens` for every line under both encodings, read "…" until the count is
// known, come back from the disk cache without a count on reopening, follow a saved
// edit of one line; and the window fails the same lines as kestrune-cli scan.

#include "ui_test_support.h"
#include "window_test_support.h"

#include "cli_runner.h"
#include "token_fixture.h"

#include "files/file_cache.h"
#include "files/platform_utils.h"
#include "json/json_reader.h"
#include "shell/main_window.h"
#include "table/conversation_table_model.h"
#include "tokens/dataset_token_counts.h"
#include "tokens/file_token_count.h"
#include "tokens/token_count_worker.h"
#include "validation/validators.h"

#include <QComboBox>
#include <QLineEdit>
#include <QSettings>

using namespace kestrune;
using namespace kestrune_test;

namespace {

const QString kUnknown = QString::fromUtf8("\u2026");

// The command's count of every line, as the column shows it ("N/A": no conversation).
QStringList cli_cells(const QString& path, const QString& encoding)
{
    const CliRun run = run_cli({"tokens", path, "--encoding", encoding});
    QStringList cells;
    for (const QByteArray& line : run.out.trimmed().split('\n')) {
        const std::optional<json::Value> value = json::try_parse(line.toStdString());
        const json::Value* tokens = value ? value->find("tokens") : nullptr;
        cells << (tokens == nullptr ? QStringLiteral("<bad output>")
                  : tokens->is_null() ? QStringLiteral("N/A")
                                      : QString::number(tokens->as_integer()));
    }
    return cells;
}

int tokens_column(const ConversationTableModel& model)
{
    for (int c = 1; c < model.columnCount(); ++c) {
        if (model.column_name(c) == QStringLiteral("# Tokens")) {
            return c;
        }
    }
    return -1;
}

QStringList column_cells(const ConversationTableModel& model)
{
    const int column = tokens_column(model);
    QStringList cells;
    for (int row = 0; row < model.rowCount(); ++row) {
        cells << model.data(model.index(row, column)).toString();
    }
    return cells;
}

void open_in(MainWindow& window, const QString& path)
{
    window.load_file(path);
    QTRY_VERIFY_WITH_TIMEOUT(window.current_index != nullptr, 20000);
    wait_loaded(window);
}

void wait_counted(MainWindow& window, const std::string& encoding)
{
    QTRY_VERIFY_WITH_TIMEOUT(window.current_index && token_counts_complete(*window.current_index, encoding), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(!window._token_worker, 20000);
}

void choose_limit(MainWindow& window, qint64 limit)
{
    QComboBox* combo = window.conversation_table->combo_token_limit;
    combo->setEditText(QString::number(limit));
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
    void unknown_counts_show_an_ellipsis();
    void reopening_reads_the_counts_back();
    void saved_line_alone_is_counted_again();
    void window_and_command_fail_the_same_lines_data();
    void window_and_command_fail_the_same_lines();

private:
    QTemporaryDir _dir;
};

void TestTokenColumn::init()
{
    wipe_private_home();
    get_settings()->setValue(QStringLiteral("last_folder"), _dir.path());
}

void TestTokenColumn::column_equals_the_command_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("encoding");
    for (const char* file : {"basic_chat.jsonl", "broken_lines.jsonl", "mixed_layouts.jsonl", "reasoning.jsonl",
                             "tool_use.jsonl"}) {
        for (const char* encoding : {"o200k_base", "cl100k_base"}) {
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
    wait_counted(window, encoding.toStdString());
    const ConversationTableModel& model = *window.conversation_table->model();
    QVERIFY(tokens_column(model) > 0);
    QCOMPARE(model.column_name(tokens_column(model) - 1), QStringLiteral("# System"));
    QCOMPARE(column_cells(model), cli_cells(file, encoding));
}

void TestTokenColumn::unknown_counts_show_an_ellipsis()
{
    const QString path = write_chat_dataset(_dir.path(), QStringLiteral("plain.jsonl"), 3);
    auto cache = std::make_shared<FileCache>(path.toStdString());
    cache->scan();
    cache->set_token_column(std::string("o200k_base"));
    ConversationTableModel model;
    model.set_index(cache, get_system_validators());
    QCOMPARE(column_cells(model), (QStringList{kUnknown, kUnknown, kUnknown}));
    QVERIFY(ensure_token_counts(*cache, "o200k_base", 2));
    cache->clear_all_summary_cache();
    QCOMPARE(column_cells(model), cli_cells(path, QStringLiteral("o200k_base")));
    // Counts under another encoding are not this column's.
    cache->set_token_column(std::string("cl100k_base"));
    QCOMPARE(column_cells(model), (QStringList{kUnknown, kUnknown, kUnknown}));
}

void TestTokenColumn::reopening_reads_the_counts_back()
{
    const QString path = write_chat_dataset(_dir.path(), QStringLiteral("reopen.jsonl"), 40, 3);
    QStringList first_cells;
    {
        MainWindow window;
        open_in(window, path);
        wait_counted(window, "o200k_base");
        first_cells = column_cells(*window.conversation_table->model());
    }
    wait_for_file_cache_writes();
    const std::int64_t begun = tokens::whole_file_counts_begun();
    MainWindow window;
    open_in(window, path);
    QVERIFY(token_counts_complete(*window.current_index, "o200k_base"));
    QVERIFY(!window._token_worker);
    QCOMPARE(tokens::whole_file_counts_begun(), begun);
    QCOMPARE(column_cells(*window.conversation_table->model()), first_cells);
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
    QCOMPARE(tokens::whole_file_counts_begun(), begun);
    QVERIFY(!window._token_worker);
    cells[3] = QStringLiteral("321");
    QCOMPARE(column_cells(*window.conversation_table->model()), cells);
    QCOMPARE(cells, cli_cells(path, QStringLiteral("o200k_base")));
}

void TestTokenColumn::window_and_command_fail_the_same_lines_data()
{
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<std::vector<std::int64_t>>("expected");
    QTest::newRow("default limit") << "o200k_base" << qint64(32768) << std::vector<std::int64_t>{3};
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
    get_settings()->setValue(QStringLiteral("val_enabled_token_limit"), true);

    MainWindow window;
    open_in(window, path);
    window.conversation_table->combo_encoding->setCurrentText(encoding);
    choose_limit(window, limit);
    wait_counted(window, encoding.toStdString());
    QTRY_COMPARE(window.current_index->token_limit_judged_by, (TokenLimit{encoding.toStdString(), limit}));
    QCOMPARE(failing(*window.current_index, "token_limit"), expected);
    QCOMPARE(cli_scan_failing(path, {"--token-limit", QString::number(limit), "--encoding", encoding}), expected);
    // The failing rows read as too long.
    const ConversationTableModel& model = *window.conversation_table->model();
    const int preview = model.columnCount() - 1;
    for (const std::int64_t line : expected) {
        QCOMPARE(model.data(model.index(static_cast<int>(line), preview)).toString(), QString::fromUtf8("\u26a0 Too long"));
    }
}

KESTRUNE_UI_TEST_MAIN(TestTokenColumn)
#include "tst_token_column.moc"
