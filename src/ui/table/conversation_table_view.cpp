/*
 * Draws and navigates a table whose rows all share one height, so a row's place follows from the
 * scroll bar's value instead of a header section per row. row_at_y and row_y convert between
 * pixels and rows, and hit testing, cell rectangles and painting build on them. When the model's
 * rows change, on_rows_changed refreshes the row numbers and updateGeometries sets the scroll
 * range anew, counted in rows. Vertical scrolling moves no pixels: it asks for a repaint, which
 * visits just the cells in the exposed area. Columns still come from the stock horizontal header,
 * including their visual order and hidden state.
 */
#include "table/conversation_table_view.h"

#include "table/row_number_header.h"

#include <QAbstractButton>
#include <QPainter>
#include <QPaintEvent>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>
#include <climits>

namespace kestrune {

namespace {

// Keeps a pixel position within half the int range, so adding a height or width to it cannot
// overflow. Row 200,000,000 at 30 pixels would lie at 6,000,000,000 and becomes 1,073,741,823.
int clamp_to_int(std::int64_t value)
{
    return static_cast<int>(std::clamp<std::int64_t>(value, INT_MIN / 2, INT_MAX / 2));
}

}  // namespace

ConversationTableView::ConversationTableView(QWidget* parent)
    : QTableView(parent)
{
    // Must exist before setModel is called, which uses it without a null check.
    _row_numbers = new RowNumberHeader(this);
    setVerticalHeader(_row_numbers);
    // The scroll bar counts rows: its value is the first row shown.
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    // The row numbers depend on the first row shown, so each scroll step has to repaint them as
    // well.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, _row_numbers, [this] { _row_numbers->viewport()->update(); });
}

void ConversationTableView::setModel(QAbstractItemModel* new_model)
{
    // Setting the same model again would connect its signals a second time.
    if (new_model == model()) {
        return;
    }
    if (model() != nullptr) {
        // Otherwise a former model that lives on would keep refreshing this view.
        disconnect(model(), nullptr, this, nullptr);
    }
    QTableView::setModel(new_model);
    // Comes after the base call, because the base class hands the new model to the vertical header
    // too.
    _row_numbers->detach_from_rows();
    if (new_model != nullptr) {
        // The stock view learns of row changes through its vertical header, which here
        // follows no model.
        connect(new_model, &QAbstractItemModel::modelReset, this, &ConversationTableView::on_rows_changed);
        connect(new_model, &QAbstractItemModel::rowsInserted, this, &ConversationTableView::on_rows_changed);
        connect(new_model, &QAbstractItemModel::rowsRemoved, this, &ConversationTableView::on_rows_changed);
        connect(new_model, &QAbstractItemModel::layoutChanged, this, &ConversationTableView::on_rows_changed);
    }
    // The base class makes a new selection model along with the new model, so these connections
    // can be made only now. They repaint the row numbers when the selection or the current cell
    // changes.
    if (selectionModel() != nullptr) {
        connect(selectionModel(), &QItemSelectionModel::selectionChanged, _row_numbers,
                [this] { _row_numbers->viewport()->update(); });
        connect(selectionModel(), &QItemSelectionModel::currentChanged, _row_numbers,
                [this] { _row_numbers->viewport()->update(); });
    }
    on_rows_changed();
}

// The header is refreshed first, then the scroll range is worked out from the new row count, and
// the cells are repainted last.
void ConversationTableView::on_rows_changed()
{
    _row_numbers->refresh();
    updateGeometries();
    viewport()->update();
}

int ConversationTableView::row_count() const
{
    return model() != nullptr ? model()->rowCount(rootIndex()) : 0;
}

// At least 1, because other methods divide by it.
int ConversationTableView::row_height() const
{
    return std::max(1, _row_numbers->defaultSectionSize());
}

int ConversationTableView::first_visible_row() const
{
    return verticalScrollBar()->value();
}

// Counts whole rows: 310 pixels at 30 per row give 10, and the strip of the eleventh is left out.
// A viewport lower than one row still counts as 1, so paging moves on.
int ConversationTableView::rows_per_page() const
{
    return std::max(1, viewport()->height() / row_height());
}

// With row 100 on top and a height of 30, y = 65 gives 100 + 2 = 102. Positions above the viewport
// or below the last row give -1.
int ConversationTableView::row_at_y(int y) const
{
    // Integer division rounds towards zero, so without this test y = -5 would count as the first
    // visible row.
    if (y < 0) {
        return -1;
    }
    // Added in 64 bits, so a row number near the int limit cannot overflow before it is compared
    // with the row count.
    const std::int64_t row = static_cast<std::int64_t>(first_visible_row()) + y / row_height();
    return row < row_count() ? static_cast<int>(row) : -1;
}

// The inverse of row_at_y for the top edge of a row: with row 100 on top and a height of 30, row
// 102 is at 60 and row 98 at -60.
int ConversationTableView::row_y(int row) const
{
    return clamp_to_int((static_cast<std::int64_t>(row) - first_visible_row()) * row_height());
}

// The base class expects this offset in pixels, while the scroll bar counts rows, so the value is
// multiplied by the row height and clamped.
int ConversationTableView::verticalOffset() const
{
    return clamp_to_int(static_cast<std::int64_t>(first_visible_row()) * row_height());
}

QModelIndex ConversationTableView::indexAt(const QPoint& point) const
{
    const int row = row_at_y(point.y());
    const int column = columnAt(point.x());
    if (row < 0 || column < 0) {
        return {};
    }
    return model()->index(row, column, rootIndex());
}

// Also answers for rows scrolled out of view, whose rectangles lie above or below the viewport.
// One pixel on the right and at the bottom is left out for the grid line.
QRect ConversationTableView::visualRect(const QModelIndex& index) const
{
    if (!index.isValid() || index.model() != model() || index.parent() != rootIndex() || isColumnHidden(index.column())) {
        return {};
    }
    const int grid = showGrid() ? 1 : 0;
    return {columnViewportPosition(index.column()), row_y(index.row()), columnWidth(index.column()) - grid,
            row_height() - grid};
}

void ConversationTableView::scrollTo(const QModelIndex& index, ScrollHint hint)
{
    if (!index.isValid() || index.model() != model() || index.parent() != rootIndex()) {
        return;
    }
    QScrollBar* bar = verticalScrollBar();
    // Read before the base call, which may move the bar.
    const int first = bar->value();
    // The base class places the column; it knows no rows and leaves the top row alone
    // only when told the row is already in view, so the row is placed afterwards.
    QTableView::scrollTo(index, hint);
    const int row = index.row();
    const int page = rows_per_page();
    int top = first;
    switch (hint) {
    // With row 100 on top and 10 rows to a page, row 105 changes nothing, row 95 becomes the top
    // row, and row 115 gives 115 - 10 + 1 = 106, which places it last.
    case EnsureVisible:
        if (row < first) {
            top = row;
        } else if (row >= first + page) {
            top = row - page + 1;
        }
        break;
    case PositionAtTop:
        top = row;
        break;
    case PositionAtBottom:
        top = row - page + 1;
        break;
    case PositionAtCenter:
        top = row - page / 2;
        break;
    }
    // The bar limits the value to its range, so centring row 2 on a page of 10, which asks for -3,
    // ends at 0.
    bar->setValue(top);
    viewport()->update();
}

// Setting the range or the value can lead back into this method or into scrollContentsBy, so the
// flag stops nested runs, and the repaint they would ask for is done once at the end.
void ConversationTableView::updateGeometries()
{
    if (_in_geometry_update) {
        return;
    }
    _in_geometry_update = true;
    QScrollBar* bar = verticalScrollBar();
    // Kept because the base class sets a range of its own that may cut the value off.
    const int first = bar->value();
    // The base class lays out the headers, the corner and the horizontal bar; the
    // vertical range it sets counts no rows and is replaced here.
    QTableView::updateGeometries();
    const int page = rows_per_page();
    // The largest value is the top row of the last full page: 1000 rows at 10 to a page give 0 to
    // 990. Fewer rows than a page leave nothing to scroll.
    bar->setRange(0, std::max(0, row_count() - page));
    bar->setPageStep(page);
    bar->setSingleStep(1);
    // Returns to the former top row, or to the nearest one possible if rows have gone.
    bar->setValue(first);
    _in_geometry_update = false;
    viewport()->update();
    _row_numbers->viewport()->update();
}

void ConversationTableView::scrollContentsBy(int dx, int dy)
{
    // Rows are painted from the scroll bar's value; moving the pixels is not needed.
    if (dy != 0 && !_in_geometry_update) {
        viewport()->update();
        _row_numbers->viewport()->update();
    }
    // Only the horizontal part goes to the base class; passing dy on would shift pixels by an
    // amount that counts rows.
    if (dx != 0) {
        QTableView::scrollContentsBy(dx, 0);
    }
}

// Finds the next column to the left (-1) or right (1) by position on screen, since the user can
// see columns in another order than the model's. Hidden columns are skipped, and at the edge the
// given column is returned.
int ConversationTableView::neighbour_column(int column, int step) const
{
    const QHeaderView* header = horizontalHeader();
    for (int visual = header->visualIndex(column) + step; visual >= 0 && visual < header->count(); visual += step) {
        const int logical = header->logicalIndex(visual);
        if (!header->isSectionHidden(logical)) {
            return logical;
        }
    }
    return column;
}

// Only works out the target cell; the base class makes it current and updates the selection. An
// invalid index tells it that there is nowhere to go.
QModelIndex ConversationTableView::moveCursor(CursorAction cursor_action, Qt::KeyboardModifiers modifiers)
{
    const int rows = row_count();
    const int columns = horizontalHeader()->count();
    if (rows == 0 || columns == 0) {
        return {};
    }
    const QModelIndex current = currentIndex();
    const int first_column = neighbour_column(horizontalHeader()->logicalIndex(0), 0);
    // With no current cell yet, any movement key leads to the first row.
    if (!current.isValid()) {
        return model()->index(0, first_column, rootIndex());
    }
    int row = current.row();
    int column = current.column();
    switch (cursor_action) {
    case MoveUp:
        --row;
        break;
    case MoveDown:
        ++row;
        break;
    case MovePageUp:
        row -= rows_per_page();
        break;
    case MovePageDown:
        row += rows_per_page();
        break;
    // Both pairs stop at the edge of the row instead of going on to the next or previous one.
    case MoveLeft:
    case MovePrevious:
        column = neighbour_column(column, -1);
        break;
    case MoveRight:
    case MoveNext:
        column = neighbour_column(column, 1);
        break;
    case MoveHome:
        // Ctrl+Home goes to the first row and keeps the column; Home alone stays in the row and
        // changes the column. End works the same way at the other side.
        if (modifiers.testFlag(Qt::ControlModifier)) {
            row = 0;
        } else {
            column = first_column;
        }
        break;
    case MoveEnd:
        if (modifiers.testFlag(Qt::ControlModifier)) {
            row = rows - 1;
        } else {
            column = neighbour_column(horizontalHeader()->logicalIndex(columns - 1), 0);
        }
        break;
    }
    // The steps above may overshoot: paging down by 10 from row 995 of 1000 gives 1005, which
    // becomes 999.
    return model()->index(std::clamp(row, 0, rows - 1), column, rootIndex());
}

// Turns a rectangle in viewport pixels into a range of cells. If either corner hits no cell, the
// selection stays as it was.
void ConversationTableView::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command)
{
    const QRect area = rect.normalized();
    const QModelIndex top_left = indexAt(area.topLeft());
    const QModelIndex bottom_right = indexAt(area.bottomRight());
    if (selectionModel() == nullptr || !top_left.isValid() || !bottom_right.isValid()) {
        return;
    }
    // The rows are in order thanks to normalized(), but the columns may be moved, so the left
    // corner can have the higher model column and the two are sorted here.
    const QModelIndex first = model()->index(top_left.row(), std::min(top_left.column(), bottom_right.column()), rootIndex());
    const QModelIndex last =
        model()->index(bottom_right.row(), std::max(top_left.column(), bottom_right.column()), rootIndex());
    selectionModel()->select(QItemSelection(first, last), command);
}

// Gives strips across the full viewport width, which may cover more than the selected cells, and
// skips ranges outside the visible rows.
QRegion ConversationTableView::visualRegionForSelection(const QItemSelection& selection) const
{
    QRegion region;
    const int first = first_visible_row();
    // One row more than a page, to include the row that is cut off at the bottom edge.
    const int last = first + rows_per_page();
    for (const QItemSelectionRange& range : selection) {
        if (range.parent() != rootIndex() || range.bottom() < first || range.top() > last) {
            continue;
        }
        const int top = row_y(std::max(range.top(), first));
        // The lower edge is the top of the following row: rows 102 to 104, with row 100 on top and
        // 30 pixels each, reach from 60 to 150.
        const int bottom = row_y(std::min(range.bottom(), last) + 1);
        region += QRect(0, top, viewport()->width(), bottom - top);
    }
    return region;
}

void ConversationTableView::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    const QAbstractItemModel* rows_model = model();
    const int rows = row_count();
    const QHeaderView* columns = horizontalHeader();
    // Tested before the model, because row_count is 0 without one as well and the placeholder
    // should then be shown.
    if (rows == 0) {
        paint_placeholder(painter);
        return;
    }
    if (rows_model == nullptr || columns->count() == 0 || itemDelegate() == nullptr) {
        return;
    }
    const QRect area = event->rect();
    const int top_row = row_at_y(std::max(0, area.top()));
    // The exposed area lies entirely below the last row, so there is no cell to draw.
    if (top_row < 0) {
        return;
    }
    const int bottom_at = row_at_y(area.bottom());
    // An area reaching below the last row gives -1, and painting then runs to the last row.
    const int bottom_row = bottom_at >= 0 ? bottom_at : rows - 1;
    int first_visual = columns->visualIndexAt(area.left());
    int last_visual = columns->visualIndexAt(area.right());
    // A position beyond the columns gives -1; the left side then starts at the first column and
    // the right side ends at the last.
    first_visual = first_visual >= 0 ? first_visual : 0;
    last_visual = last_visual >= 0 ? last_visual : columns->count() - 1;

    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const int grid = showGrid() ? 1 : 0;
    const int height = row_height();
    const QModelIndex current = currentIndex();
    const bool focused = hasFocus() || viewport()->hasFocus();
    const QItemSelectionModel* selection = selectionModel();
    for (int row = top_row; row <= bottom_row; ++row) {
        const int y = row_y(row);
        for (int visual = first_visual; visual <= last_visual; ++visual) {
            const int column = columns->logicalIndex(visual);
            if (columns->isSectionHidden(column)) {
                continue;
            }
            const QModelIndex index = rows_model->index(row, column, rootIndex());
            // A fresh copy for each cell, so that the selected, disabled or focus state of one
            // cell does not carry over to the next.
            QStyleOptionViewItem cell(option);
            cell.rect = QRect(columnViewportPosition(column), y, columnWidth(column) - grid, height - grid);
            // Follows the model row, not the place on screen, so a row keeps its shade while
            // scrolling.
            cell.features.setFlag(QStyleOptionViewItem::Alternate, alternatingRowColors() && (row & 1) != 0);
            if (selection != nullptr && selection->isSelected(index)) {
                cell.state |= QStyle::State_Selected;
            }
            if (!rows_model->flags(index).testFlag(Qt::ItemIsEnabled)) {
                cell.state &= ~QStyle::State_Enabled;
                cell.palette.setCurrentColorGroup(QPalette::Disabled);
            } else if (option.state.testFlag(QStyle::State_Enabled)) {
                cell.palette.setCurrentColorGroup(QPalette::Normal);
            }
            if (focused && index == current) {
                cell.state |= QStyle::State_HasFocus;
            }
            // The row background has to be drawn first, since the delegate paints the cell's
            // content over it.
            style()->drawPrimitive(QStyle::PE_PanelItemViewRow, &cell, &painter, this);
            itemDelegateForIndex(index)->paint(&painter, cell, index);
        }
    }
    // Drawn after the cells, in the pixel each of them left free.
    if (grid != 0) {
        paint_grid(painter, area, top_row, bottom_row);
    }
}

// The text appears only while the table has no rows; an unchanged text causes no repaint.
void ConversationTableView::set_placeholder_text(const QString& text)
{
    if (text == _placeholder_text) {
        return;
    }
    _placeholder_text = text;
    viewport()->update();
}

void ConversationTableView::paint_placeholder(QPainter& painter) const
{
    if (_placeholder_text.isEmpty()) {
        return;
    }
    QFont font = painter.font();
    // Scaled from the view's own font, so a 10-point font gives 12 points.
    font.setPointSizeF(font.pointSizeF() * 1.2);
    painter.setFont(font);
    painter.setPen(palette().color(QPalette::PlaceholderText));
    const int margin = 24;
    painter.drawText(viewport()->rect().adjusted(margin, margin, -margin, -margin),
                     Qt::AlignCenter | Qt::TextWordWrap, _placeholder_text);
}

void ConversationTableView::paint_grid(QPainter& painter, const QRect& area, int top_row, int bottom_row) const
{
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const int hint = style()->styleHint(QStyle::SH_Table_GridLineColor, &option, this);
    // The style returns the line colour packed into an int. Pen width 0 draws a line one pixel
    // wide.
    painter.setPen(QPen(QColor::fromRgba(static_cast<QRgb>(hint)), 0, gridStyle()));
    const int height = row_height();
    // Vertical lines end with the last painted row, so the space below the table's end stays free
    // of them.
    const int rows_bottom = std::min(area.bottom(), row_y(bottom_row) + height - 1);
    for (int row = top_row; row <= bottom_row; ++row) {
        // The last pixel of the row: a row at 60 that is 30 high has its line at 89, and its cells
        // cover 60 to 88.
        const int y = row_y(row) + height - 1;
        painter.drawLine(area.left(), y, area.right(), y);
    }
    const QHeaderView* columns = horizontalHeader();
    for (int visual = 0; visual < columns->count(); ++visual) {
        const int column = columns->logicalIndex(visual);
        if (columns->isSectionHidden(column)) {
            continue;
        }
        const int x = columnViewportPosition(column) + columnWidth(column) - 1;
        // Columns whose line falls outside the exposed area need no drawing.
        if (x >= area.left() && x <= area.right()) {
            painter.drawLine(x, area.top(), x, rows_bottom);
        }
    }
}

}  // namespace kestrune
