// Sorting the conversation table by clicking a column header: the rows' order and line
// numbers, the three-click cycle and its indicator, filters, ticks, the viewer's next
// and previous, a changed file, and the sort kept in the per-file state.

#include "ui_test_support.h"

#include "files/file_cache.h"
#include "table/conversation_table.h"
#include "validation/validators.h"

#include <QButtonGroup>
#include <QHeaderView>
#include <QTableView>

#include <algorithm>
#include <numeric>
#include <optional>

using namespace kestrune;
using namespace kestrune_test;

namespace {

using Lines = std::vector<std::int64_t>;

// Turns per line and a score (missing on some lines), with ties in both.
const std::vector<int> kTurns{2, 1, 3, 1, 2, 1};
const std::vector<std::optional<int>> kScores{7, std::nullopt, 10, 7, std::nullopt, -1};

QByteArray dataset()
{
    QByteArray bytes;
    for (std::size_t i = 0; i < kTurns.size(); ++i) {
        const QByteArray score = kScores[i] ? ",\"score\":" + QByteArray::number(*kScores[i]) : QByteArray();
        bytes += chat_line(static_cast<int>(i), kTurns[i], score);
    }
    return bytes;
}

// The reference order: a stable sort of `lines` by `value`, missing values last.
Lines reference(Lines lines, const std::function<std::optional<int>(std::int64_t)>& value, bool descending)
{
    std::stable_sort(lines.begin(), lines.end(), [&](std::int64_t a, std::int64_t b) {
        const auto va = value(a);
        const auto vb = value(b);
        if (!va || !vb) {
            return va.has_value() && !vb.has_value();
        }
        return descending ? *vb < *va : *va < *vb;
    });
    return lines;
}

std::optional<int> turns_of(std::int64_t line)
{
    return kTurns[static_cast<std::size_t>(line)];
}

std::optional<int> score_of(std::int64_t line)
{
    return kScores[static_cast<std::size_t>(line)];
}

// The line numbers the vertical header shows, as line indices.
Lines shown_lines(const ConversationTable& panel)
{
    Lines lines;
    const ConversationTableModel* model = panel.model();
    for (int row = 0; row < model->rowCount(); ++row) {
        lines.push_back(model->headerData(row, Qt::Vertical).toString().toLongLong() - 1);
        if (lines.back() != model->get_line_index(row)) {
            return {};
        }
    }
    return lines;
}

int section_of(const ConversationTable& panel, const QString& column)
{
    for (int section = 1; section < panel.model()->columnCount(); ++section) {
        if (panel.model()->column_name(section) == column) {
            return section;
        }
    }
    return -1;
}

void click_header(ConversationTable& panel, int section)
{
    QHeaderView* header = panel.table->horizontalHeader();
    const QPoint at(header->sectionViewportPosition(section) + header->sectionSize(section) / 2, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

}  // namespace

class TestTableSorting : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void header_clicks_cycle_the_order_data();
    void header_clicks_cycle_the_order();
    void filters_and_ticks_follow_the_sort();
    void next_and_previous_follow_the_shown_order();
    void changed_file_keeps_the_sort();
    void sort_state_round_trips();

private:
    std::shared_ptr<FileCache> make_file();
    // Sorts by `column` through the header and waits for the keys.
    void click_and_wait(const QString& column);
    QTemporaryDir _dir;
    std::unique_ptr<ConversationTable> _panel;
};

void TestTableSorting::initTestCase()
{
    QVERIFY(_dir.isValid());
}

void TestTableSorting::init()
{
    _panel = std::make_unique<ConversationTable>();
    _panel->resize(1400, 800);
    _panel->show();
    QVERIFY(QTest::qWaitForWindowExposed(_panel.get()));
}

void TestTableSorting::cleanup()
{
    _panel.reset();
}

std::shared_ptr<FileCache> TestTableSorting::make_file()
{
    const QString path = _dir.filePath(QStringLiteral("sorted.jsonl"));
    write_file(path, dataset());
    auto cache = std::make_shared<FileCache>(path.toStdString());
    cache->scan();
    return cache;
}

void TestTableSorting::click_and_wait(const QString& column)
{
    const int section = section_of(*_panel, column);
    QVERIFY(section > 0);
    click_header(*_panel, section);
    QTRY_VERIFY(!_panel->is_sorting());
}

void TestTableSorting::header_clicks_cycle_the_order_data()
{
    QTest::addColumn<QString>("column");
    QTest::newRow("turns") << QStringLiteral("# Turns");
    QTest::newRow("metadata number with missing values") << QStringLiteral("metadata.score");
}

void TestTableSorting::header_clicks_cycle_the_order()
{
    QFETCH(QString, column);
    const auto value = column == QStringLiteral("# Turns") ? turns_of : score_of;
    _panel->set_index(make_file());
    const Lines file_order{0, 1, 2, 3, 4, 5};
    QHeaderView* header = _panel->table->horizontalHeader();
    const int section = section_of(*_panel, column);

    click_and_wait(column);
    QCOMPARE(shown_lines(*_panel), reference(file_order, value, false));
    QVERIFY(header->isSortIndicatorShown());
    QCOMPARE(header->sortIndicatorSection(), section);
    QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
    // The tick column's header ticks every row and leaves the sort as it is.
    click_header(*_panel, 0);
    QCOMPARE(_panel->model()->checked_indices.size(), std::int64_t{6});
    QCOMPARE(header->sortIndicatorSection(), section);
    QCOMPARE(shown_lines(*_panel), reference(file_order, value, false));

    click_and_wait(column);
    QCOMPARE(shown_lines(*_panel), reference(file_order, value, true));
    QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);

    click_and_wait(column);
    QCOMPARE(shown_lines(*_panel), file_order);
    QVERIFY(!_panel->model()->is_sorted());
    QVERIFY(!header->isSortIndicatorShown());
}

void TestTableSorting::filters_and_ticks_follow_the_sort()
{
    auto cache = make_file();
    // Line 3 fails the JSON syntax check: the "valid only" filter hides it.
    ValidationRegistry& registry = cache->validation_registry;
    registry.register_validator("json_validity");
    registry.add_failure("json_validity", 3);
    _panel->set_index(cache, get_system_validators());
    QVERIFY(_panel->model()->setData(_panel->model()->index(4, 0), Qt::Checked, Qt::CheckStateRole));

    click_and_wait(QStringLiteral("metadata.score"));
    _panel->status_btn_group->button(1)->setChecked(true);
    QCOMPARE(shown_lines(*_panel), reference({0, 1, 2, 4, 5}, score_of, false));

    // A search's result list, as the keyword filter installs it.
    _panel->model()->set_visible_rows({1, 2, 4, 5});
    const Lines shown = shown_lines(*_panel);
    QCOMPARE(shown, reference({1, 2, 4, 5}, score_of, false));

    // The tick stays on line 4, wherever its row is now.
    QVERIFY(_panel->model()->checked_indices.contains(4));
    const auto row = static_cast<int>(std::find(shown.begin(), shown.end(), 4) - shown.begin());
    QCOMPARE(_panel->model()->data(_panel->model()->index(row, 0), Qt::CheckStateRole).toInt(),
             static_cast<int>(Qt::Checked));
    QCOMPARE(_panel->model()->row_of_line(4), std::int64_t{row});
    QCOMPARE(_panel->model()->row_of_line(3), std::int64_t{-1});
}

void TestTableSorting::next_and_previous_follow_the_shown_order()
{
    _panel->set_index(make_file());
    click_and_wait(QStringLiteral("# Turns"));
    const Lines shown = shown_lines(*_panel);
    const ConversationTableModel* model = _panel->model();
    for (std::size_t row = 0; row < shown.size(); ++row) {
        const auto next = model->get_next_physical_index(shown[row]);
        const auto prev = model->get_prev_physical_index(shown[row]);
        QCOMPARE(next, row + 1 < shown.size() ? std::optional<qint64>(shown[row + 1]) : std::nullopt);
        QCOMPARE(prev, row > 0 ? std::optional<qint64>(shown[row - 1]) : std::nullopt);
    }
    // A line filtered out: the neighbours of where it would be.
    _panel->model()->set_visible_rows({0, 1, 2, 4});
    const Lines filtered = shown_lines(*_panel);  // turns 1 (1), 2 (0, 4), 3 (2)
    QCOMPARE(filtered, (Lines{1, 0, 4, 2}));
    // Line 3 has 1 turn: it would come after line 1, the tie kept in file order.
    QCOMPARE(model->get_next_physical_index(3), std::optional<qint64>(0));
    QCOMPARE(model->get_prev_physical_index(3), std::optional<qint64>(1));
    // Line 5 too, and line 3 would not stand between them when shown.
    QCOMPARE(model->get_prev_physical_index(5), std::optional<qint64>(1));
}

void TestTableSorting::changed_file_keeps_the_sort()
{
    auto cache = make_file();
    _panel->set_index(cache);
    click_and_wait(QStringLiteral("# Turns"));
    click_and_wait(QStringLiteral("# Turns"));  // descending

    // A conversation of four turns inserted before line 2, and the last line deleted,
    // as an insertion and a deletion leave the file; the window then sets it again.
    QByteArray bytes;
    std::vector<int> turns;
    for (std::size_t i = 0; i + 1 < kTurns.size(); ++i) {
        if (i == 2) {
            bytes += chat_line(9, 4);
            turns.push_back(4);
        }
        bytes += chat_line(static_cast<int>(i), kTurns[i]);
        turns.push_back(kTurns[i]);
    }
    QTest::qWait(20);
    write_file(QString::fromStdString(cache->filepath()), bytes);
    cache->scan();
    _panel->set_index(cache);
    QTRY_VERIFY(!_panel->is_sorting());
    Lines all(turns.size());
    std::iota(all.begin(), all.end(), 0);
    QCOMPARE(shown_lines(*_panel),
             reference(all, [&](std::int64_t line) { return std::optional<int>(turns[line]); }, true));
    QCOMPARE(_panel->sort_column(), QStringLiteral("# Turns"));
    QCOMPARE(_panel->sort_direction(), SortDirection::Descending);
}

void TestTableSorting::sort_state_round_trips()
{
    _panel->set_index(make_file());
    QVERIFY(_panel->get_sort_state().empty());
    click_and_wait(QStringLiteral("metadata.score"));
    click_and_wait(QStringLiteral("metadata.score"));
    const CacheMap state = _panel->get_sort_state();

    // Another table on the same file, as when the file is opened again: the state gives
    // the same rows back.
    const Lines before = shown_lines(*_panel);
    ConversationTable other;
    other.set_index(make_file());
    other.restore_sort_state(state);
    QTRY_VERIFY(!other.is_sorting());
    QCOMPARE(shown_lines(other), before);
    QCOMPARE(other.sort_direction(), SortDirection::Descending);

    // A state naming a column the file lacks leaves the file order.
    other.restore_sort_state(CacheMap{{"column", CacheValue("metadata.absent")}, {"direction", CacheValue("ascending")}});
    QCOMPARE(shown_lines(other), (Lines{0, 1, 2, 3, 4, 5}));
    QVERIFY(other.get_sort_state().empty());
}

KESTRUNE_UI_TEST_MAIN(TestTableSorting)
#include "tst_table_sorting.moc"
