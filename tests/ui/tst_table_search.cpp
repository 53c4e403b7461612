/*
 * Checks the keyword search of the conversation table, both through the panel and with the
 * background worker alone. The tests write JSONL lines to a temporary directory, scan them into a
 * FileCache, and hand that to a ConversationTable or straight to a SearchWorker. In the panel
 * tests a term goes into the field, Enter or start_search() begins the work, and the model's rows
 * are read once is_searching() turns false. The worker tests listen to its signals, which arrive
 * through the event loop, so a result can be read only after events have been handled.
 */
#include "ui_test_support.h"

#include "files/file_cache.h"
#include "table/conversation_table.h"
#include "table/search_worker.h"
#include "validation/validators.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QSignalSpy>

using namespace kestrune;
using namespace kestrune_test;

namespace {

// One line per place a word can sit; the comment tells whether a search finds it.
const QByteArray SEARCH_FIXTURE =
    // 0: user content, in capitals
    "{\"messages\":[{\"role\":\"user\",\"content\":\"Hello WORLD\"},{\"role\":\"assistant\",\"content\":\"hi\"}]}" "\n"
    // 1: only in a thinking block
    "{\"messages\":[{\"role\":\"user\",\"content\":\"q\"},{\"role\":\"assistant\",\"content\":[{\"type\":\"thinking\",\"thinking\":\"a world of thought\"},{\"type\":\"text\",\"text\":\"ok\"}]}]}" "\n"
    // 2: only in reasoning_content
    "{\"messages\":[{\"role\":\"user\",\"content\":\"q\"},{\"role\":\"assistant\",\"content\":\"a\",\"reasoning_content\":\"World model\"}]}" "\n"
    // 3: only in the text of parts
    "{\"contents\":[{\"role\":\"user\",\"parts\":[{\"text\":\"Parts of the wOrLd\"}]},{\"role\":\"model\",\"parts\":[{\"text\":\"x\"}]}]}" "\n"
    // 4: only in the message name
    "{\"messages\":[{\"role\":\"user\",\"name\":\"worldwalker\",\"content\":\"q\"},{\"role\":\"assistant\",\"content\":\"a\"}]}" "\n"
    // 5: only in metadata (never searched)
    "{\"metadata\":{\"topic\":\"world\"},\"messages\":[{\"role\":\"user\",\"content\":\"q\"},{\"role\":\"assistant\",\"content\":\"a\"}]}" "\n"
    // 6: only in tool-call arguments (never searched)
    "{\"messages\":[{\"role\":\"user\",\"content\":\"q\"},{\"role\":\"assistant\",\"content\":null,\"tool_calls\":[{\"id\":\"1\",\"type\":\"function\",\"function\":{\"name\":\"f\",\"arguments\":\"{\\\"city\\\":\\\"world\\\"}\"}}]}]}" "\n"
    // 7: broken JSON holding the word
    "{\"messages\":[{\"role\":\"user\",\"content\":\"world\"" "\n"
    // 8: messages that are not a list
    "{\"messages\":\"world\"}" "\n"
    // 9: a phrase with spaces, and a \u escape spelling "world"
    "{\"messages\":[{\"role\":\"user\",\"content\":\"the big \\u0057orld\"},{\"role\":\"assistant\",\"content\":\"a\"}]}" "\n"
    // 10: message entries that are not objects
    "{\"messages\":[\"world\",[\"world\"]]}" "\n"
    // 11: a single message object as the whole line
    "{\"role\":\"user\",\"content\":\"Single WORLD message\"}" "\n"
    // 12: non-ASCII, upper case in the line
    "{\"messages\":[{\"role\":\"user\",\"content\":\"ÉCOLE du monde\"},{\"role\":\"assistant\",\"content\":\"a\"}]}" "\n";

std::vector<std::int64_t> visible_lines(const ConversationTable& panel)
{
    std::vector<std::int64_t> lines;
    for (int row = 0; row < panel.model()->rowCount(); ++row) {
        lines.push_back(panel.model()->get_line_index(row));
    }
    return lines;
}

// Gives the expected rows of an unfiltered table: a count of 3 yields 0, 1, 2, and a count of 0
// yields an empty list.
std::vector<std::int64_t> all_lines(std::int64_t count)
{
    std::vector<std::int64_t> lines;
    for (std::int64_t i = 0; i < count; ++i) {
        lines.push_back(i);
    }
    return lines;
}

// Searches as a user does, with text and then Enter, and returns when the panel is idle again. The
// wait keeps handling events, which the worker's queued reports need in order to reach the panel.
// A search that ends at once passes the wait on its first check.
void run_search(ConversationTable& panel, const QString& term)
{
    panel.search_input->setText(term);
    QTest::keyClick(panel.search_input, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(!panel.is_searching(), 20000);
}

}  // namespace

// The directory lasts for the whole run while the panel is made anew around each test and each
// data row, so field text, filters and column widths cannot leak from one to the next. Files do
// stay: a test that reuses a name overwrites what an earlier one wrote.
class TestTableSearch : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void hits_by_place_data();
    void hits_by_place();
    void search_worker_reports_in_order();
    void spaces_only_equals_empty_field();
    void second_search_replaces_first();
    void clearing_field_cancels_search();
    void zero_line_file_finishes_at_once();
    void combines_with_issue_filter_mode_2();
    void worker_reads_index_snapshot();
    void results_keep_column_widths();
    void new_file_clears_search();

private:
    std::shared_ptr<FileCache> make_file(const QString& name, const QByteArray& bytes);
    std::shared_ptr<FileCache> make_big_file(int lines);
    QTemporaryDir _dir;
    std::unique_ptr<ConversationTable> _panel;
};

// A failure here makes Qt Test skip the test functions, which could not write their files without
// the directory.
void TestTableSearch::initTestCase()
{
    QVERIFY(_dir.isValid());
}

// The panel gets a size but is not shown. Tests that ask isVisible() for a true answer have to
// call show() themselves, since a child of a hidden window never counts as visible.
void TestTableSearch::init()
{
    _panel = std::make_unique<ConversationTable>();
    _panel->resize(900, 700);
}

// Qt Test calls this after a failed test too, so a panel with a search under way does not live on
// into the next test.
void TestTableSearch::cleanup()
{
    _panel.reset();
}

// The bytes must be on disk before scan(), which builds the line index that the panel and the
// worker go by. The cache is shared because the test, the panel and a worker may hold it at the
// same time.
std::shared_ptr<FileCache> TestTableSearch::make_file(const QString& name, const QByteArray& bytes)
{
    const QString path = _dir.filePath(name);
    write_file(path, bytes);
    auto cache = std::make_shared<FileCache>(path.toStdString());
    cache->scan();
    return cache;
}

// Line i carries its own number in its text, which lets a term such as "question 17" pick out
// lines by number. The tests use 250 lines to see several progress reports and 60,000 to keep a
// search busy long enough to interrupt it.
std::shared_ptr<FileCache> TestTableSearch::make_big_file(int lines)
{
    QByteArray bytes;
    for (int i = 0; i < lines; ++i) {
        bytes += chat_line(i, 3);
    }
    return make_file(QStringLiteral("big.jsonl"), bytes);
}

void TestTableSearch::hits_by_place_data()
{
    QTest::addColumn<QString>("term");
    QTest::addColumn<std::vector<std::int64_t>>("expected");
    QTest::newRow("lower case finds capitals, thinking, reasoning, parts, name, escapes, single message")
        << QStringLiteral("world") << std::vector<std::int64_t>{0, 1, 2, 3, 4, 9, 11};
    QTest::newRow("upper-case term is lowered") << QStringLiteral("WORLD")
                                                << std::vector<std::int64_t>{0, 1, 2, 3, 4, 9, 11};
    QTest::newRow("term with inner space") << QStringLiteral("big world") << std::vector<std::int64_t>{9};
    QTest::newRow("surrounding spaces are trimmed") << QStringLiteral("  hello world  ")
                                                     << std::vector<std::int64_t>{0};
    QTest::newRow("non-ASCII lower case") << QStringLiteral("école") << std::vector<std::int64_t>{12};
    QTest::newRow("metadata value is not searched") << QStringLiteral("topic") << std::vector<std::int64_t>{};
    QTest::newRow("tool arguments are not searched") << QStringLiteral("city") << std::vector<std::int64_t>{};
    QTest::newRow("no wildcards") << QStringLiteral("w*d") << std::vector<std::int64_t>{};
}

// The label's total stays at 13, the fixture's line count, even when no line matches; only the
// first number follows the hits.
void TestTableSearch::hits_by_place()
{
    QFETCH(QString, term);
    QFETCH(std::vector<std::int64_t>, expected);
    _panel->set_index(make_file(QStringLiteral("places.jsonl"), SEARCH_FIXTURE), get_system_validators());
    run_search(*_panel, term);
    QCOMPARE(visible_lines(*_panel), expected);
    QVERIFY(!_panel->progress_bar->isVisible());
    QCOMPARE(_panel->row_count_label->text(),
             QStringLiteral("Showing %1 of 13 conversations").arg(expected.size()));
}

// Fixes the worker's contract without a panel: the term is lowered on construction, the hits come
// in one ascending list, and "finished" is the last report.
void TestTableSearch::search_worker_reports_in_order()
{
    const auto cache = make_big_file(250);
    SearchWorker worker(cache, QStringLiteral("Question 17"));
    QCOMPARE(worker.search_text, QStringLiteral("question 17"));
    QStringList order;
    QList<qint64> results;
    QList<QPair<int, int>> progress;
    // With this object as the context, a signal sent from the worker's thread is queued and the
    // lambda runs on the test's thread. The lists therefore need no lock, but they fill only while
    // events are handled, as the QTRY wait below does.
    connect(&worker, &SearchWorker::results_ready, this, [&](const QList<qint64>& lines) {
        order.append(QStringLiteral("results"));
        results = lines;
    });
    connect(&worker, &SearchWorker::progress, this, [&](int current, int total) {
        order.append(QStringLiteral("progress"));
        progress.append({current, total});
    });
    connect(&worker, &SearchWorker::finished_signal, this, [&] { order.append(QStringLiteral("finished")); });
    worker.start();
    // Before the first report the list is empty and the position is -1; value() then returns an
    // empty string, where at() or last() would assert.
    QTRY_COMPARE_WITH_TIMEOUT(order.value(order.size() - 1), QStringLiteral("finished"), 20000);
    // "question 17" and "question 170".."question 179"
    QList<qint64> expected{17};
    // Matching is by substring, so "question 170" contains the term while "question 117" does not.
    // With 250 lines, numbers from 1700 up do not occur.
    for (qint64 i = 170; i < 180; ++i) {
        expected.append(i);
    }
    QCOMPARE(results, expected);
    // Progress comes after every 100 lines and once more at the end: 100, 200, then the remainder
    // at 250. That last one follows the results, as the order below shows.
    QCOMPARE(progress, (QList<QPair<int, int>>{{100, 250}, {200, 250}, {250, 250}}));
    QCOMPARE(order, (QStringList{QStringLiteral("progress"), QStringLiteral("progress"), QStringLiteral("results"),
                                 QStringLiteral("progress"), QStringLiteral("finished")}));
}

void TestTableSearch::spaces_only_equals_empty_field()
{
    _panel->set_index(make_file(QStringLiteral("places.jsonl"), SEARCH_FIXTURE), get_system_validators());
    run_search(*_panel, QStringLiteral("world"));
    // The table must be narrowed first, or the return to 13 rows further down would prove nothing.
    QCOMPARE(_panel->model()->rowCount(), 7);
    _panel->search_input->setText(QStringLiteral("    "));
    // The edit alone re-applies the filters; Enter changes nothing either.
    QVERIFY(!_panel->is_searching());
    // No wait stands before this check: trimming leaves no term, so the rows must be back as soon
    // as setText() returns.
    QCOMPARE(visible_lines(*_panel), all_lines(13));
    QTest::keyClick(_panel->search_input, Qt::Key_Return);
    QVERIFY(!_panel->is_searching());
    // The panel is not shown in this test, so isVisibleTo() asks whether the bar would appear if
    // the panel did.
    QVERIFY(!_panel->progress_bar->isVisibleTo(_panel.get()));
    QCOMPARE(visible_lines(*_panel), all_lines(13));
}

// The file is large so that the first search is still running when the second starts. The terms
// are chosen to tell them apart: the first one matches far more lines, while "question 12345" fits
// a single line because 123450 lies beyond the 60,000.
void TestTableSearch::second_search_replaces_first()
{
    _panel->set_index(make_big_file(60000), get_system_validators());
    _panel->search_input->setText(QStringLiteral("question"));
    _panel->start_search();
    QVERIFY(_panel->is_searching());
    _panel->search_input->setText(QStringLiteral("question 12345"));
    _panel->start_search();
    QTRY_VERIFY_WITH_TIMEOUT(!_panel->is_searching(), 30000);
    // Reports of the first search still queued are dropped.
    QTest::qWait(50);
    QCOMPARE(visible_lines(*_panel), std::vector<std::int64_t>{12345});
}

// Clearing the field must stop the worker and restore the rows within the call to clear(), so the
// checks right after it handle no events. The later wait then gives stale reports a chance to
// arrive.
void TestTableSearch::clearing_field_cancels_search()
{
    const auto cache = make_big_file(60000);
    _panel->set_index(cache, get_system_validators());
    _panel->show();
    run_search(*_panel, QStringLiteral("question 7"));
    // The term hits the line numbers that begin with 7: 1 + 10 + 100 + 1000 = 1111 rows, so a
    // later count of 60,000 shows that the filter is gone.
    QVERIFY(_panel->model()->rowCount() < 60000);
    _panel->search_input->setText(QStringLiteral("answer"));
    _panel->start_search();
    QVERIFY(_panel->is_searching());
    QVERIFY(_panel->progress_bar->isVisible());
    _panel->search_input->clear();
    QVERIFY(!_panel->is_searching());
    QVERIFY(!_panel->progress_bar->isVisible());
    QCOMPARE(_panel->model()->rowCount(), 60000);
    // Nothing the stopped worker still sends changes the rows.
    QTest::qWait(100);
    QCOMPARE(_panel->model()->rowCount(), 60000);
    QVERIFY(!_panel->progress_bar->isVisible());
    QCOMPARE(_panel->row_count_label->text(), QStringLiteral("Showing 60,000 of 60,000 conversations"));
}

// Two blank lines give an index with no entries. The search still has to reach its end with a
// total of zero, or the wait in run_search() would time out.
void TestTableSearch::zero_line_file_finishes_at_once()
{
    _panel->set_index(make_file(QStringLiteral("empty.jsonl"), QByteArray("\n\n")), get_system_validators());
    run_search(*_panel, QStringLiteral("anything"));
    QCOMPARE(_panel->model()->rowCount(), 0);
    QCOMPARE(_panel->row_count_label->text(), QStringLiteral("Showing 0 of 0 conversations"));
    QVERIFY(!_panel->progress_bar->isVisibleTo(_panel.get()));
}

// The table shows the intersection of search hits and failing lines, and a change to either side
// must recompute it. The failures are put into the registry by hand before set_index(), so no
// validation has to run.
void TestTableSearch::combines_with_issue_filter_mode_2()
{
    const auto cache = make_file(QStringLiteral("places.jsonl"), SEARCH_FIXTURE);
    cache->validation_registry.register_validator("json_validity");
    cache->validation_registry.register_validator("json_string_validity");
    cache->validation_registry.add_failure("json_validity", 7);
    cache->validation_registry.add_failure("json_string_validity", 1);
    cache->validation_registry.add_failure("json_string_validity", 5);
    _panel->set_index(cache, get_system_validators());
    _panel->r_invalid->setChecked(true);
    QCOMPARE(visible_lines(*_panel), (std::vector<std::int64_t>{1, 5, 7}));
    run_search(*_panel, QStringLiteral("world"));
    // Matching lines (0 1 2 3 4 9 11) that fail a ticked validator.
    QCOMPARE(visible_lines(*_panel), std::vector<std::int64_t>{1});
    // Unticking the string validator's box searches again: nothing left.
    for (const auto& [id, box] : _panel->_dynamic_filter_groups) {
        if (id == "json_string_validity") {
            box->setChecked(false);
        }
    }
    QTRY_VERIFY_WITH_TIMEOUT(!_panel->is_searching(), 20000);
    QCOMPARE(visible_lines(*_panel), std::vector<std::int64_t>{});
}

// The worker must keep the index it was given at construction. If it read the cache's current one,
// the empty replacement would leave it with no lines to search.
void TestTableSearch::worker_reads_index_snapshot()
{
    const auto cache = make_file(QStringLiteral("places.jsonl"), SEARCH_FIXTURE);
    SearchWorker worker(cache, QStringLiteral("world"));
    // The index is replaced after the worker was made (as a save or a reload does).
    cache->apply_scan_results(make_line_index_snapshot({}));
    QCOMPARE(cache->line_count(), 0);
    QList<qint64> results;
    connect(&worker, &SearchWorker::results_ready, this, [&](const QList<qint64>& lines) { results = lines; });
    worker.start();
    // wait() blocks this thread without handling events, so the results are still queued when it
    // returns; processEvents() delivers them to the lambda.
    QVERIFY(worker.wait(20000));
    QCoreApplication::processEvents();
    QCOMPARE(results, (QList<qint64>{0, 1, 2, 3, 4, 9, 11}));
}

// Lines get a distinct "source" value so that the table has metadata as well. Every width is set
// to the same 123, so a search that fits the columns again would show up in the comparison.
void TestTableSearch::results_keep_column_widths()
{
    QByteArray bytes;
    for (int i = 0; i < 30; ++i) {
        bytes += chat_line(i, 1, ",\"source\":\"s" + QByteArray::number(i) + "\"");
    }
    _panel->set_index(make_file(QStringLiteral("meta.jsonl"), bytes), get_system_validators());
    _panel->show();
    ColumnWidths widths = _panel->get_column_widths();
    QVERIFY(!widths.isEmpty());
    for (auto it = widths.begin(); it != widths.end(); ++it) {
        it.value() = 123;
    }
    _panel->restore_column_widths(widths);
    run_search(*_panel, QStringLiteral("question 2"));
    QCOMPARE(_panel->model()->rowCount(), 11);
    QCOMPARE(_panel->get_column_widths(), widths);
}

// A term left from the old file must not filter the new one: the field is emptied and all 20 lines
// show without another search.
void TestTableSearch::new_file_clears_search()
{
    _panel->set_index(make_file(QStringLiteral("places.jsonl"), SEARCH_FIXTURE), get_system_validators());
    run_search(*_panel, QStringLiteral("world"));
    _panel->set_index(make_big_file(20), get_system_validators());
    QVERIFY(_panel->search_input->text().isEmpty());
    QCOMPARE(_panel->model()->rowCount(), 20);
}

KESTRUNE_UI_TEST_MAIN(TestTableSearch)
#include "tst_table_search.moc"
