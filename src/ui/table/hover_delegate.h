#pragma once

// Paints the table's hover and selection feedback over the cells. The style draws no
// selection, focus or hover look of its own; translucent overlays keep the cell text
// readable in both themes.

#include <QColor>
#include <QStyledItemDelegate>

namespace kestrune {

class HoverDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit HoverDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The row under the mouse, or -1; set by the table panel.
    int hover_row = -1;
    QColor hover_color{128, 128, 128, 40};
    QColor selected_hover_color{140, 140, 140};
};

}  // namespace kestrune
