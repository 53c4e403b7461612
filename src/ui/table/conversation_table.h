#pragma once

// The Dataset Mode page: a collapsible card of dataset options above a card holding the
// action strip for ticked rows, the search progress bar, the row-count line, the table
// of conversations and the panel shown for an empty dataset.

#include "table/conversation_table_model.h"

#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

class QAbstractButton;
class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableView;

namespace kestrune {

class FileCache;
class HoverDelegate;
struct Theme;

// Column name -> width in pixels. The preview column is never part of it.
using ColumnWidths = QMap<QString, int>;

class ConversationTable : public QWidget {
    Q_OBJECT

public:
    explicit ConversationTable(QWidget* parent = nullptr);

    // Loads a file (or none, to empty the table).
    void set_index(std::shared_ptr<FileCache> file_cache, const ValidatorList& validators = {},
                   const ColumnWidths* saved_widths = nullptr);
    ColumnWidths get_column_widths() const;
    void restore_column_widths(const ColumnWidths& widths);
    void select_row(qint64 line_index);
    void set_settings_collapsed(bool collapsed);
    void apply_theme(const Theme& theme);

    void _update_action_strip();
    void _update_row_count_label();
    void _on_inverse_all_selection();
    void _on_delete_selected();
    void _on_export_selection();
    // Writes the ticked lines to `target`, reporting the outcome in a message box.
    bool _export_selection_to(const QString& target);
    // Tick commands: all visible lines ticked or unticked.
    void select_all_visible();
    void deselect_all_visible();

    ConversationTableModel* model() const { return _model; }
    QTableView* table_view() const { return table; }

    // Widgets, reached by the main window and by the option groups built on the card.
    QFrame* settings_card = nullptr;
    QPushButton* btn_toggle_settings = nullptr;
    QWidget* settings_container = nullptr;
    QGroupBox* columns_group_box = nullptr;
    QGroupBox* view_group_box = nullptr;
    QGroupBox* filter_group_box = nullptr;
    QGroupBox* keyword_group_box = nullptr;
    QGroupBox* status_group_box = nullptr;
    QGroupBox* role_group_box = nullptr;
    QGroupBox* turn_group_box = nullptr;
    QFrame* table_card = nullptr;
    QWidget* action_strip = nullptr;
    QLabel* selection_label = nullptr;
    QPushButton* btn_inverse = nullptr;
    QPushButton* btn_export = nullptr;
    QPushButton* btn_delete = nullptr;
    QProgressBar* progress_bar = nullptr;
    QLabel* row_count_label = nullptr;
    QTableView* table = nullptr;
    QWidget* empty_state_panel = nullptr;
    QLabel* empty_icon_label = nullptr;
    QLabel* empty_title_label = nullptr;
    QLabel* empty_sub_label = nullptr;
    QPushButton* btn_add_first = nullptr;
    QCheckBox* corner_checkbox = nullptr;

    ValidatorList validators;

Q_SIGNALS:
    void conversation_selected(qint64 line_index);
    void filter_changed(int mode);
    void bulk_delete_requested(const QList<qint64>& line_indices);
    void insert_requested(qint64 pivot_line_index, const QString& position);
    void settings_collapse_toggled(bool collapsed);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build_settings_card();
    void build_table_card();
    void configure_table();
    void size_columns(const ColumnWidths* saved_widths);
    int auto_fit_width(const QString& name) const;
    void set_hover_row(int row);
    void center_corner_checkbox();
    void apply_settings_collapsed(bool collapsed);

    void _on_settings_toggled(bool checked);
    void _on_corner_checkbox_clicked(bool checked);
    void _on_header_clicked(int section);
    void _on_cell_clicked(const QModelIndex& index);
    void _show_context_menu(const QPoint& position);
    // Whether the main window handles deletion and insertion requests yet.
    bool can_delete() const;
    bool can_insert() const;

    ConversationTableModel* _model = nullptr;
    HoverDelegate* _delegate = nullptr;
    QPointer<QAbstractButton> _corner_btn_ref;
    Qt::MouseButton _last_release_button = Qt::NoButton;
};

// A count with a comma between groups of three digits: 1234567 -> "1,234,567".
QString group_thousands(qint64 value);

}  // namespace kestrune
