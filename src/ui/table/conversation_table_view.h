#pragma once

// The conversation table's view: a QTableView whose rows all share one height, so
// that where a row lies is computed from its number instead of being kept per row.
// A stock QTableView keeps a record for every row in its vertical header (8 bytes
// each, and a pass over all of them whenever the row count changes); at tens of
// millions of lines that alone costs hundreds of megabytes and seconds per reset.
//
// The vertical header here holds no sections: it is a RowNumberHeader painting the
// numbers of the rows on screen. Scrolling is by whole rows (the scroll bar's value
// is the first row shown). Column spans and hidden rows are not supported.

#include <QTableView>

namespace kestrune {

class RowNumberHeader;

class ConversationTableView : public QTableView {
    Q_OBJECT

public:
    explicit ConversationTableView(QWidget* parent = nullptr);

    void setModel(QAbstractItemModel* model) override;
    QModelIndex indexAt(const QPoint& point) const override;
    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

    int row_count() const;
    int row_height() const;
    // The row at the top of the viewport.
    int first_visible_row() const;
    // The rows the viewport shows whole (at least one).
    int rows_per_page() const;
    // The row at viewport height `y`, or -1.
    int row_at_y(int y) const;
    // The viewport height of the top of `row` (may lie outside the viewport).
    int row_y(int row) const;

    // A line drawn in the middle of the viewport while the view has no rows (empty: none).
    void set_placeholder_text(const QString& text);
    QString placeholder_text() const { return _placeholder_text; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    int verticalOffset() const override;
    QModelIndex moveCursor(CursorAction cursor_action, Qt::KeyboardModifiers modifiers) override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;

private:
    void on_rows_changed();
    void paint_grid(QPainter& painter, const QRect& area, int top_row, int bottom_row) const;
    void paint_placeholder(QPainter& painter) const;
    // The visible column next to `column` in visual order (`step` -1 or +1), or `column`.
    int neighbour_column(int column, int step) const;

    RowNumberHeader* _row_numbers = nullptr;
    QString _placeholder_text;
    bool _in_geometry_update = false;
};

}  // namespace kestrune
