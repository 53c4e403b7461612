/*
 * Lets the base class draw a plain cell, then lays translucent fills and outline lines over it
 * according to the option's state and the public hover_row.
 */
#include "table/hover_delegate.h"

#include <QAbstractItemModel>
#include <QPainter>

namespace kestrune {

HoverDelegate::HoverDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
{
}

void HoverDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    QStyleOptionViewItem plain(option);
    // These flags go only from the copy, so the base class draws no look of its own for them;
    // `selected` was read from the untouched option.
    plain.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus | QStyle::State_MouseOver);
    QStyledItemDelegate::paint(painter, plain, index);

    const QRect rect = option.rect;
    painter->save();
    if (selected) {
        painter->fillRect(rect, QColor(0, 0, 0, 60));
    }
    if (index.row() == hover_row) {
        const bool highlighted = index.data(Qt::BackgroundRole).isValid();
        painter->fillRect(rect, highlighted ? QColor(0, 0, 0, 40) : hover_color);
    }
    // Cells draw top and bottom lines, and only the end columns close the sides: with five
    // columns, column 0 adds the left line and column 4 the right.
    if (selected) {
        painter->setPen(QPen(selected_hover_color, 1));
        painter->drawLine(rect.topLeft(), rect.topRight());
        painter->drawLine(rect.bottomLeft(), rect.bottomRight());
        if (index.column() == 0) {
            painter->drawLine(rect.topLeft(), rect.bottomLeft());
        }
        const QAbstractItemModel* model = index.model();
        if (model != nullptr && index.column() == model->columnCount(index.parent()) - 1) {
            painter->drawLine(rect.topRight(), rect.bottomRight());
        }
    }
    painter->restore();
}

}  // namespace kestrune
