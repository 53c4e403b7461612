// The conversation table's view over many millions of rows: geometry computed from
// row numbers, the row-number header, scrolling, keyboard moves and selection.

#include "table/conversation_table_view.h"

#include <QtTest>

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QScrollBar>

#include <memory>

using namespace kestrune;

namespace {

// Rows numbered as the conversation table numbers them: the header shows line + 1,
// where the shown lines are every `stride`-th line of the file.
class NumberedRows : public QAbstractTableModel {
public:
    NumberedRows(int rows, int stride)
        : _rows(rows)
        , _stride(stride)
    {
    }
    // A table has no child rows, so a valid parent gives 0 here and in columnCount().
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : _rows; }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 3; }
    // The text names its own row and column, and roles other than display get an empty value,
    // which leaves fonts, colours and sizes to the view's defaults.
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role != Qt::DisplayRole) {
            return {};
        }
        return QStringLiteral("r%1c%2").arg(index.row()).arg(index.column());
    }
    // Numbers are computed on demand, so ten million rows cost no memory. With a stride of 100,
    // row 9,999,999 is labelled 999,999,901. The cast comes before the multiplication so that a
    // larger stride cannot overflow int.
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (role != Qt::DisplayRole) {
            return {};
        }
        if (orientation == Qt::Horizontal) {
            return QStringLiteral("Column %1").arg(section);
        }
        return QString::number(static_cast<qint64>(section) * _stride + 1);
    }
    // The count changes between the begin and end calls, as a model reset requires; a view then
    // drops its selection and current index and asks for the count again.
    void set_rows(int rows)
    {
        beginResetModel();
        _rows = rows;
        endResetModel();
    }

private:
    int _rows;
    int _stride;
};

}  // namespace

// Runs the view against a model of ten million rows, where positions have to follow from
// arithmetic on row numbers.
class TestTableView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void header_keeps_no_section_per_row();
    void cells_map_to_places_and_back_data();
    void cells_map_to_places_and_back();
    void scroll_to_places_the_row_data();
    void scroll_to_places_the_row();
    void keys_move_the_current_row_data();
    void keys_move_the_current_row();
    void row_numbers_fit_and_select();
    void fewer_rows_clamp_the_scroll_position();

private:
    // The view only points at the model and does not own it. Declared first, the model is also
    // destroyed last if cleanup() has not run.
    std::unique_ptr<NumberedRows> _model;
    std::unique_ptr<ConversationTableView> _view;
};

// Waiting for the window to be exposed matters: the viewport size, and with it rows_per_page(), is
// settled only after the layout of the shown window.
void TestTableView::init()
{
    _model = std::make_unique<NumberedRows>(10'000'000, 1);
    _view = std::make_unique<ConversationTableView>();
    _view->setSelectionBehavior(QAbstractItemView::SelectRows);
    _view->setModel(_model.get());
    _view->resize(600, 400);
    _view->show();
    QVERIFY(QTest::qWaitForWindowExposed(_view.get()));
}

// The view goes first, so it never holds a model that has been deleted.
void TestTableView::cleanup()
{
    _view.reset();
    _model.reset();
}

// The vertical header reports zero sections while the view itself reports the full row count. The
// scroll bar counts rows, not pixels, and its maximum puts the last row at the bottom of the page.
void TestTableView::header_keeps_no_section_per_row()
{
    QCOMPARE(_view->verticalHeader()->count(), 0);
    QCOMPARE(_view->row_count(), 10'000'000);
    QScrollBar* bar = _view->verticalScrollBar();
    QCOMPARE(bar->maximum(), 10'000'000 - _view->rows_per_page());
    QCOMPARE(bar->pageStep(), _view->rows_per_page());
}

void TestTableView::cells_map_to_places_and_back_data()
{
    QTest::addColumn<int>("top");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::newRow("first cell") << 0 << 0 << 0;
    QTest::newRow("middle of the file") << 5'000'000 << 5'000'003 << 1;
    // The top of 10,000,000 is past the bar's maximum on purpose; setValue() clamps it, which
    // brings the last page on screen.
    QTest::newRow("last row at the end") << 10'000'000 << 9'999'999 << 2;
}

// Goes from index to rectangle and back through indexAt(), which must land on the same cell. Far
// down the file this would expose a position that overflowed or lost precision.
void TestTableView::cells_map_to_places_and_back()
{
    QFETCH(int, top);
    QFETCH(int, row);
    QFETCH(int, column);
    _view->verticalScrollBar()->setValue(top);
    const QModelIndex index = _model->index(row, column);
    const QRect rect = _view->visualRect(index);
    QVERIFY(rect.isValid());
    QVERIFY(_view->viewport()->rect().contains(rect.center()));
    QCOMPARE(_view->indexAt(rect.center()), index);
    // One pixel of the row's height stays outside the cell, as the grid line does in a QTableView.
    QCOMPARE(rect.height(), _view->row_height() - 1);
    // Below the last row there is no cell.
    if (row == 9'999'999) {
        // The point lies one row further down. It may fall outside the viewport, and only if it is
        // inside does indexAt() have to find nothing.
        const QPoint below(rect.center().x(), rect.bottom() + _view->row_height());
        QVERIFY(below.y() >= _view->viewport()->height() || !_view->indexAt(below).isValid());
    }
}

// An exact offset is expected only where it does not depend on the page size. The last row cannot
// be centred because no rows follow it, and row 0 cannot sit at the bottom because none come
// before it, so it stays at offset 0.
void TestTableView::scroll_to_places_the_row_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("hint");
    QTest::addColumn<int>("expected_offset");  // row - first visible row; -1: anywhere on screen
    QTest::newRow("top") << 7'654'321 << int(QAbstractItemView::PositionAtTop) << 0;
    QTest::newRow("ensure visible far below") << 9'000'000 << int(QAbstractItemView::EnsureVisible) << -1;
    QTest::newRow("last row") << 9'999'999 << int(QAbstractItemView::PositionAtCenter) << -1;
    QTest::newRow("first row") << 0 << int(QAbstractItemView::PositionAtBottom) << 0;
}

void TestTableView::scroll_to_places_the_row()
{
    QFETCH(int, row);
    QFETCH(int, hint);
    QFETCH(int, expected_offset);
    // Starting at row 3,000,000 puts every tested row off screen, so scrollTo() really has to
    // move.
    _view->verticalScrollBar()->setValue(3'000'000);
    _view->scrollTo(_model->index(row, 0), QAbstractItemView::ScrollHint(hint));
    const int offset = row - _view->first_visible_row();
    QVERIFY2(offset >= 0 && offset < _view->rows_per_page(), qPrintable(QString::number(offset)));
    if (expected_offset >= 0) {
        QCOMPARE(offset, expected_offset);
    }
    QCOMPARE(_view->indexAt(_view->visualRect(_model->index(row, 0)).center()).row(), row);
}

// The two end cases check clamping: Up from row 0 stays there, and Page Down from 9,999,990 stops
// at the last row instead of running past it.
void TestTableView::keys_move_the_current_row_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("expected");
    QTest::newRow("down") << 10 << int(Qt::Key_Down) << 0 << 11;
    QTest::newRow("up at the top stays") << 0 << int(Qt::Key_Up) << 0 << 0;
    QTest::newRow("control end") << 10 << int(Qt::Key_End) << int(Qt::ControlModifier) << 9'999'999;
    QTest::newRow("control home") << 8'000'000 << int(Qt::Key_Home) << int(Qt::ControlModifier) << 0;
    QTest::newRow("page down near the end") << 9'999'990 << int(Qt::Key_PageDown) << 0 << 9'999'999;
}

void TestTableView::keys_move_the_current_row()
{
    QFETCH(int, start);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, expected);
    _view->setFocus();
    // Column 1 is neither the first nor the last, so a key that also moved sideways would be
    // caught below.
    _view->setCurrentIndex(_model->index(start, 1));
    QTest::keyClick(_view.get(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(_view->currentIndex().row(), expected);
    QCOMPARE(_view->currentIndex().column(), 1);
    // The current row is brought on screen; a plain move selects it whole (with Control
    // held the current row moves alone, as in any item view).
    const int offset = expected - _view->first_visible_row();
    QVERIFY(offset >= 0 && offset < _view->rows_per_page());
    QCOMPARE(_view->selectionModel()->isRowSelected(expected, {}), modifiers == 0);
}

// Row numbers are painted and clicked without header sections, so the width, the click position
// and the Shift range must all come from the view's own row arithmetic.
void TestTableView::row_numbers_fit_and_select()
{
    QHeaderView* header = _view->verticalHeader();
    const QString widest = QStringLiteral("10000000");
    QVERIFY(header->width() >= header->fontMetrics().horizontalAdvance(widest));

    _view->verticalScrollBar()->setValue(9'999'000);
    // row_y() gives the top of the row in the viewport, and half a row height more aims at its
    // middle, away from the border with its neighbours.
    const int y = _view->row_y(9'999'005) + _view->row_height() / 2;
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->width() / 2, y));
    QCOMPARE(_view->selectionModel()->selectedRows().size(), 1);
    QCOMPARE(_view->selectionModel()->selectedRows().first().row(), 9'999'005);
    QCOMPARE(_view->currentIndex().row(), 9'999'005);

    const int y2 = _view->row_y(9'999'008) + _view->row_height() / 2;
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::ShiftModifier, QPoint(header->width() / 2, y2));
    // The range runs from the clicked row 9,999,005 to 9,999,008 with both ends included, hence 4
    // rows.
    QCOMPARE(_view->selectionModel()->selectedRows().size(), 4);

    // Numbers wider than eight digits widen the column.
    NumberedRows sparse(10'000'000, 100);
    _view->setModel(&sparse);
    QVERIFY(header->sizeHint().width() > header->fontMetrics().horizontalAdvance(widest));
    QCOMPARE(header->count(), 0);
    // The sparse model lives on this function's stack, so the view gets its own model back before
    // that one is destroyed.
    _view->setModel(_model.get());
}

// After a shrink the old position of 9,000,000 would point far past the end. It must come back to
// at most 100 minus one page, with a cell at the top of the viewport.
void TestTableView::fewer_rows_clamp_the_scroll_position()
{
    _view->verticalScrollBar()->setValue(9'000'000);
    _model->set_rows(100);
    QCOMPARE(_view->row_count(), 100);
    QVERIFY(_view->first_visible_row() <= 100 - _view->rows_per_page());
    QVERIFY(_view->indexAt(QPoint(5, 5)).isValid());
    // With no rows the same subtraction would go negative; the first visible row must be 0 and no
    // cell may be found.
    _model->set_rows(0);
    QCOMPARE(_view->first_visible_row(), 0);
    QVERIFY(!_view->indexAt(QPoint(5, 5)).isValid());
}

QTEST_MAIN(TestTableView)
#include "tst_table_view.moc"
