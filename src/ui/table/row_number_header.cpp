/*
 * Paints row numbers and turns mouse input into row selections, asking the table for everything:
 * row positions, model, current index and selection. The base class sees an empty model, so
 * painting and hit testing go through the table's row_at_y and row_y instead of header sections.
 * refresh stores the digit count that sizeHint later measures, so it has to run once the rows have
 * changed. A press records the anchor row and whether to add to the selection; moves reuse both
 * until the release.
 */
#include "table/row_number_header.h"

#include "table/conversation_table_view.h"

#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionHeader>

#include <algorithm>

namespace kestrune {

RowNumberHeader::RowNumberHeader(ConversationTableView* table)
    : QHeaderView(Qt::Vertical, table)
    , _table(table)
{
    // The header's own model must be in place of the table's, or the base class would build a
    // section for each row.
    setModel(&_no_rows);
    setSectionResizeMode(QHeaderView::Fixed);
}

void RowNumberHeader::detach_from_rows()
{
    if (model() != &_no_rows) {
        setModel(&_no_rows);
    }
}

QString RowNumberHeader::number_text(int row) const
{
    // Asks the table's model, since model() here is the one without rows. With no table model the
    // text is empty.
    const QAbstractItemModel* rows = _table->model();
    return rows != nullptr ? rows->headerData(row, Qt::Vertical, Qt::DisplayRole).toString() : QString();
}

void RowNumberHeader::refresh()
{
    // Rows are in line order, so the last row carries the widest number.
    const int rows = _table->row_count();
    // A last number of "512" keeps the minimum of 8, while "123456789" widens the header to 9. The
    // count is of characters in the text, so any separators the model adds are included.
    const int digits = std::max<int>(MIN_DIGITS, rows > 0 ? static_cast<int>(number_text(rows - 1).size()) : 0);
    if (digits != _digits) {
        _digits = digits;
        // Layout is asked for a new size only when the digit count differs; the repaint below runs
        // regardless, because the numbers may have changed at the same width.
        updateGeometry();
    }
    viewport()->update();
}

QSize RowNumberHeader::sizeHint() const
{
    QStyleOptionHeader option;
    initStyleOption(&option);
    option.text = QString(_digits, QLatin1Char('8'));
    option.section = 0;
    // Measured in bold because paintEvent draws selected rows in bold; a width taken from the
    // normal font could cut those numbers off.
    QFont bold = font();
    bold.setBold(true);
    option.fontMetrics = QFontMetrics(bold);
    const QSize text = option.fontMetrics.size(Qt::TextSingleLine, option.text);
    const QSize size = style()->sizeFromContents(QStyle::CT_HeaderSection, &option, text, this);
    return {size.width(), _table->row_height()};
}

void RowNumberHeader::paintEvent(QPaintEvent* event)
{
    const int rows = _table->row_count();
    if (rows == 0) {
        return;
    }
    QPainter painter(viewport());
    const int height = _table->row_height();
    const int first = _table->first_visible_row();
    const QRect area = event->rect();
    // row_at_y gives -1 below the last row, and the max then falls back to the first visible row.
    const int top = std::max(first, _table->row_at_y(std::max(0, area.top())));
    const int bottom_at = _table->row_at_y(area.bottom());
    // When the rows end above the bottom of the area, -1 here means painting runs through to the
    // last row.
    const int bottom = bottom_at >= 0 ? bottom_at : rows - 1;
    const QItemSelectionModel* selection = _table->selectionModel();
    const QModelIndex current = _table->currentIndex();
    const QFont normal = painter.font();
    QFont bold = normal;
    bold.setBold(true);

    QStyleOptionHeader option;
    initStyleOption(&option);
    option.orientation = Qt::Vertical;
    option.textAlignment = defaultAlignment();
    option.position = QStyleOptionHeader::Middle;
    for (int row = top; row <= bottom; ++row) {
        QStyleOptionHeader section(option);
        section.rect = QRect(0, _table->row_y(row), viewport()->width(), height);
        section.section = row;
        section.text = number_text(row);
        section.state = QStyle::State_None | QStyle::State_Raised | QStyle::State_Horizontal;
        if (isEnabled()) {
            section.state |= QStyle::State_Enabled;
        }
        // As the stock header shows them: a selected row's number stands out, the
        // current row's is drawn sunken.
        const bool selected = selection != nullptr && selection->isRowSelected(row, _table->rootIndex());
        if (selected) {
            section.state |= QStyle::State_On;
        }
        // A current row that is not selected, as after a control-click that deselects it, is not
        // drawn sunken.
        if (current.isValid() && current.row() == row && selected) {
            section.state |= QStyle::State_Sunken;
        }
        painter.setFont(selected ? bold : normal);
        section.fontMetrics = painter.fontMetrics();
        style()->drawControl(QStyle::CE_Header, &section, &painter, this);
    }
}

// `from` is the fixed end and `to` the moving one, which becomes the current row. They may come in
// either order: from 9 to 5 selects rows 5 to 9 and makes 5 current.
void RowNumberHeader::select_rows(int from, int to, bool add)
{
    QItemSelectionModel* selection = _table->selectionModel();
    const QAbstractItemModel* rows = _table->model();
    // Without columns the last index would ask for column -1, so there is nothing to select.
    if (selection == nullptr || rows == nullptr || rows->columnCount(_table->rootIndex()) == 0) {
        return;
    }
    const QModelIndex first = rows->index(std::min(from, to), 0, _table->rootIndex());
    const QModelIndex last = rows->index(std::max(from, to), rows->columnCount(_table->rootIndex()) - 1, _table->rootIndex());
    const QModelIndex current = rows->index(to, 0, _table->rootIndex());
    // NoUpdate moves the current index without touching the selection, which leaves the range
    // entirely to the select call below. Without `add` that call replaces the selection, so a drag
    // from 5 to 9 and back to 7 ends with 5 to 7.
    selection->setCurrentIndex(current, QItemSelectionModel::NoUpdate);
    const auto mode = add ? QItemSelectionModel::Select : QItemSelectionModel::ClearAndSelect;
    selection->select(QItemSelection(first, last), mode | QItemSelectionModel::Rows);
}

void RowNumberHeader::mousePressEvent(QMouseEvent* event)
{
    const int row = _table->row_at_y(event->position().toPoint().y());
    // Other buttons and presses below the last row change neither the selection nor the anchor.
    if (event->button() != Qt::LeftButton || row < 0) {
        return;
    }
    const QModelIndex current = _table->currentIndex();
    if (event->modifiers().testFlag(Qt::ShiftModifier) && current.isValid()) {
        // Extends from the current row, as a shift-click on a cell does.
        _press_row = current.row();
        _press_adds = event->modifiers().testFlag(Qt::ControlModifier);
        select_rows(_press_row, row, _press_adds);
    } else if (event->modifiers().testFlag(Qt::ControlModifier)) {
        QItemSelectionModel* selection = _table->selectionModel();
        const QModelIndex index = _table->model()->index(row, 0, _table->rootIndex());
        // One call both makes the row current and toggles it as a whole, leaving the other
        // selected rows alone.
        selection->setCurrentIndex(index, QItemSelectionModel::Toggle | QItemSelectionModel::Rows);
        _press_row = row;
        _press_adds = true;
    } else {
        _press_row = row;
        _press_adds = false;
        select_rows(row, row, false);
    }
    viewport()->update();
}

void RowNumberHeader::mouseMoveEvent(QMouseEvent* event)
{
    if (_press_row < 0 || !event->buttons().testFlag(Qt::LeftButton)) {
        return;
    }
    const int y = event->position().toPoint().y();
    // A drag past an edge counts as being on it: in a viewport 400 high, y = 450 becomes 399 and y
    // = -20 becomes 0.
    int row = _table->row_at_y(std::clamp(y, 0, viewport()->height() - 1));
    // Empty space under the rows stands for the last row. With no rows this stays -1 and the check
    // below skips the selection.
    if (row < 0) {
        row = _table->row_count() - 1;
    }
    if (row >= 0) {
        select_rows(_press_row, row, _press_adds);
        _table->scrollTo(_table->model()->index(row, 0, _table->rootIndex()));
    }
}

void RowNumberHeader::mouseReleaseEvent(QMouseEvent* event)
{
    Q_UNUSED(event);
    // -1 means no drag is under way, which makes mouseMoveEvent ignore moves until the next press.
    _press_row = -1;
}

void RowNumberHeader::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A double click selects like a click; rows have one fixed height to resize to.
    mousePressEvent(event);
}

}  // namespace kestrune
