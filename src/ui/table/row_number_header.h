#pragma once

// The row numbers beside the conversation table: a vertical header that keeps no
// section per row. It paints the numbers the table's model gives for the rows on
// screen (each conversation's line number) and selects rows on click, shift-click,
// control-click and drag. Its width fits the largest number shown, eight digits at
// least, so the column does not jump while scrolling.

#include <QAbstractTableModel>
#include <QHeaderView>

namespace kestrune {

class ConversationTableView;

class RowNumberHeader : public QHeaderView {
    Q_OBJECT

public:
    static constexpr int MIN_DIGITS = 8;

    explicit RowNumberHeader(ConversationTableView* table);

    QSize sizeHint() const override;
    // Puts back the header's own row-less model; the table calls it after every
    // setModel, which hands both headers the table's model.
    void detach_from_rows();
    // Re-measures the width after the rows changed.
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    // What the header itself is attached to: a model without rows, so that the base
    // class builds no sections.
    class NoRows : public QAbstractTableModel {
    public:
        using QAbstractTableModel::QAbstractTableModel;
        int rowCount(const QModelIndex&) const override { return 0; }
        int columnCount(const QModelIndex&) const override { return 0; }
        QVariant data(const QModelIndex&, int) const override { return {}; }
    };

    QString number_text(int row) const;
    void select_rows(int from, int to, bool add);

    ConversationTableView* _table;
    NoRows _no_rows;
    int _digits = MIN_DIGITS;
    int _press_row = -1;
    bool _press_adds = false;
};

}  // namespace kestrune
