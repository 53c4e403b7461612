// The panel's widgets and layout, loading a file and theming.

#include "table/conversation_table.h"

#include "tokens/line_tokens.h"

#include "files/file_cache.h"
#include "theme/theme_manager.h"
#include "table/conversation_table_view.h"
#include "table/hover_delegate.h"
#include "table/search_worker.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMetaMethod>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace kestrune {

namespace {

// Both cards put this inside a rule that names their own object, so the border stays on the card.
// A bare QFrame rule would also reach the labels inside, because QLabel is a QFrame.
const QString CARD_STYLE = QStringLiteral("border: 1px solid palette(mid); border-radius: 6px;");

QGroupBox* empty_group(const QString& title, QWidget* parent)
{
    auto* box = new QGroupBox(title, parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(10, 15, 10, 5);
    layout->setSpacing(5);
    return box;
}

}  // namespace

// The statistics window formats its totals and progress with this too, so a change here shows in
// both places.
QString group_thousands(qint64 value)
{
    return QString::fromStdString(tokens::with_thousands_separators(value));
}

ConversationTable::ConversationTable(QWidget* parent)
    : QWidget(parent)
{
    _model = new ConversationTableModel(this);
    connect(_model, &ConversationTableModel::selection_state_changed, this, &ConversationTable::_update_action_strip);

    auto* layout = new QVBoxLayout(this);
    // The two cards come first because they create the group boxes, the table and the labels. The
    // row count update at the end of the constructor writes to several of those widgets.
    build_settings_card();
    build_table_card();
    layout->addWidget(settings_card);
    layout->addWidget(table_card, 1);
    configure_table();
    build_search_group();
    build_line_filter();
    build_filter_groups();
    build_role_groups();
    build_token_group();
    _rebuild_filters();
    _update_row_count_label();
}

void ConversationTable::build_settings_card()
{
    settings_card = new QFrame(this);
    settings_card->setObjectName(QStringLiteral("SettingsCard"));
    settings_card->setStyleSheet(QStringLiteral("QFrame#SettingsCard { %1 }").arg(CARD_STYLE));
    auto* card_layout = new QVBoxLayout(settings_card);
    card_layout->setContentsMargins(10, 5, 10, 10);
    card_layout->setSpacing(5);

    btn_toggle_settings = new QPushButton(QStringLiteral("▶ Dataset Options"), settings_card);
    btn_toggle_settings->setCheckable(true);
    // Checked means collapsed, which matches the right-pointing arrow and the container hidden
    // below. The state is set before toggled is connected: otherwise _on_settings_toggled would
    // run while settings_container does not exist yet, and would announce a change the user never
    // made.
    btn_toggle_settings->setChecked(true);
    btn_toggle_settings->setCursor(Qt::PointingHandCursor);
    btn_toggle_settings->setStyleSheet(QStringLiteral(
        "QPushButton { text-align: left; padding: 5px 10px; border: none; font-weight: bold; "
        "color: palette(text); background: transparent; }"
        "QPushButton:hover { background: palette(alternate-base); border-radius: 4px; }"));
    connect(btn_toggle_settings, &QPushButton::toggled, this, &ConversationTable::_on_settings_toggled);
    card_layout->addWidget(btn_toggle_settings);

    settings_container = new QWidget(settings_card);
    settings_container->setVisible(false);
    auto* container_layout = new QVBoxLayout(settings_container);
    container_layout->setContentsMargins(0, 0, 0, 0);
    container_layout->setSpacing(0);

    // The option groups are filled by their own controls; the card fixes their places.
    auto* row1 = new QHBoxLayout;
    row1->setSpacing(10);
    columns_group_box = empty_group(QStringLiteral("Columns"), settings_container);
    view_group_box = empty_group(QStringLiteral("Validation highlighting"), settings_container);
    row1->addWidget(columns_group_box, 1);
    row1->addWidget(view_group_box, 1);

    auto* row2 = new QHBoxLayout;
    // Built by hand because its two inner groups sit side by side, while empty_group gives a
    // vertical layout.
    filter_group_box = new QGroupBox(QStringLiteral("Filter"), settings_container);
    auto* filter_layout = new QHBoxLayout(filter_group_box);
    filter_layout->setContentsMargins(5, 5, 5, 5);
    filter_layout->setSpacing(10);
    keyword_group_box = empty_group(QStringLiteral("by keyword"), filter_group_box);
    status_group_box = empty_group(QStringLiteral("issue-based"), filter_group_box);
    filter_layout->addWidget(keyword_group_box, 1);
    filter_layout->addWidget(status_group_box, 1);
    row2->addWidget(filter_group_box);

    auto* row3 = new QHBoxLayout;
    row3->setSpacing(10);
    role_group_box = empty_group(QStringLiteral("Role customization"), settings_container);
    turn_group_box = empty_group(QStringLiteral("Turn counting options"), settings_container);
    token_group_box = empty_group(QStringLiteral("Token counts"), settings_container);
    row3->addWidget(role_group_box, 1);
    row3->addWidget(turn_group_box, 1);
    row3->addWidget(token_group_box, 1);

    container_layout->addLayout(row1);
    container_layout->addLayout(row2);
    container_layout->addLayout(row3);
    card_layout->addWidget(settings_container);
}

void ConversationTable::build_table_card()
{
    table_card = new QFrame(this);
    table_card->setObjectName(QStringLiteral("TableCard"));
    table_card->setStyleSheet(QStringLiteral("QFrame#TableCard { %1 }").arg(CARD_STYLE));
    auto* card_layout = new QVBoxLayout(table_card);
    card_layout->setContentsMargins(5, 5, 5, 5);
    card_layout->setSpacing(5);

    action_strip = new QWidget(table_card);
    action_strip->setObjectName(QStringLiteral("ActionStrip"));
    action_strip->setAttribute(Qt::WA_StyledBackground, true);
    action_strip->setStyleSheet(QStringLiteral(
        "QWidget#ActionStrip { background-color: palette(window); border-bottom: 2px solid palette(highlight); }"));
    action_strip->setVisible(false);
    auto* strip_layout = new QHBoxLayout(action_strip);
    strip_layout->setContentsMargins(10, 5, 10, 5);
    strip_layout->setSpacing(15);
    selection_label = new QLabel(QStringLiteral("0 conversations selected"), action_strip);
    selection_label->setStyleSheet(QStringLiteral("font-weight: bold; color: palette(highlight);"));
    btn_inverse = new QPushButton(QStringLiteral("Inverse Selection"), action_strip);
    btn_export = new QPushButton(QStringLiteral("Export Selection"), action_strip);
    btn_delete = new QPushButton(QStringLiteral("Delete Selection"), action_strip);
    btn_delete->setStyleSheet(QStringLiteral("color: #ff4444; font-weight: bold;"));
    strip_layout->addWidget(selection_label);
    strip_layout->addWidget(btn_inverse);
    strip_layout->addStretch(1);
    strip_layout->addWidget(btn_export);
    strip_layout->addWidget(btn_delete);
    connect(btn_inverse, &QPushButton::clicked, this, &ConversationTable::_on_inverse_all_selection);
    connect(btn_export, &QPushButton::clicked, this, &ConversationTable::_on_export_selection);
    connect(btn_delete, &QPushButton::clicked, this, &ConversationTable::_on_delete_selected);

    progress_bar = new QProgressBar(table_card);
    progress_bar->setTextVisible(true);
    progress_bar->setVisible(false);

    row_count_label = new QLabel(QStringLiteral("Showing 0 of 0 conversations"), table_card);
    row_count_label->setStyleSheet(QStringLiteral("font-weight: bold; margin-bottom: 5px; color: #888888;"));

    table = new ConversationTableView(table_card);

    empty_state_panel = new QWidget(table_card);
    empty_state_panel->setVisible(false);
    auto* empty_layout = new QVBoxLayout(empty_state_panel);
    empty_layout->setAlignment(Qt::AlignCenter);
    empty_layout->setSpacing(15);
    empty_icon_label = new QLabel(QStringLiteral("💬"), empty_state_panel);
    empty_icon_label->setAlignment(Qt::AlignCenter);
    empty_icon_label->setStyleSheet(QStringLiteral("font-size: 64px;"));
    empty_title_label = new QLabel(QStringLiteral("This dataset is empty"), empty_state_panel);
    empty_title_label->setAlignment(Qt::AlignCenter);
    empty_title_label->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: bold; color: palette(text);"));
    empty_sub_label =
        new QLabel(QStringLiteral("Add your first conversation to start building your dataset."), empty_state_panel);
    empty_sub_label->setAlignment(Qt::AlignCenter);
    empty_sub_label->setStyleSheet(QStringLiteral("font-size: 13px; color: #888888;"));
    btn_add_first = new QPushButton(QStringLiteral("➕ Add First Conversation"), empty_state_panel);
    btn_add_first->setCursor(Qt::PointingHandCursor);
    btn_add_first->setStyleSheet(QStringLiteral(
        "QPushButton { background-color: palette(highlight); color: white; font-size: 14px; font-weight: bold; "
        "padding: 8px 15px; border-radius: 4px; }"
        "QPushButton:hover { background-color: #3b82f6; }"
        "QPushButton:disabled { background-color: #cccccc; color: #888888; }"));
    connect(btn_add_first, &QPushButton::clicked, this, [this] {
        // Asked again at the moment of the click, since the button's enabled state dates from the
        // last row count update. The panel is shown only for a dataset without lines, so there is
        // no row to name and -1 is sent.
        if (can_insert()) {
            Q_EMIT insert_requested(-1, QStringLiteral("after"));
        }
    });
    empty_layout->addWidget(empty_icon_label, 0, Qt::AlignCenter);
    empty_layout->addWidget(empty_title_label, 0, Qt::AlignCenter);
    empty_layout->addWidget(empty_sub_label, 0, Qt::AlignCenter);
    empty_layout->addWidget(btn_add_first, 0, Qt::AlignCenter);

    card_layout->addWidget(action_strip);
    // Has to run before sort_strip is added to the card's layout below. The order of the addWidget
    // calls is the order on screen, from top to bottom.
    build_sort_strip();

    card_layout->addWidget(progress_bar);
    card_layout->addWidget(sort_strip);
    card_layout->addWidget(row_count_label);
    card_layout->addWidget(table, 1);
    // The table and this panel have the same stretch, and _update_row_count_label shows one and
    // hides the other, so the visible one takes all the spare height.
    card_layout->addWidget(empty_state_panel, 1);
}

// Hands the panel another file, the same one again after a change, or null for no file. State tied
// to the old rows (running sort and search, hover, line filter, search term) is dropped, then the
// filters, labels and sort are brought up to date with the new index.
void ConversationTable::set_index(std::shared_ptr<FileCache> file_cache, const ValidatorList& new_validators,
                                  const ColumnWidths* saved_widths)
{
    validators = new_validators;
    _cancel_sort();
    // Compares the cache objects, not their paths: handing over the same object again keeps the
    // chosen sort, while a new object for the same path clears it. This has to happen before the
    // model takes the new cache, because afterwards the two can no longer be told apart.
    if (file_cache != _model->file_cache) {
        // Another file: the chosen sort comes back with its own state.
        _sort_column.clear();
        _sort_keys.reset();
    }
    // The pointer is moved from here, so the rest of the method asks _model->file_cache whether a
    // file is open.
    _model->set_index(std::move(file_cache), validators);
    set_hover_row(-1);
    // A new file starts unsearched; clearing a held term re-applies the issue filter.
    _cancel_search();
    _line_filter.reset();
    line_filter_widget->setVisible(false);
    // Clearing a field that is already empty emits no textChanged, so the rows cannot rely on this
    // line alone; _rebuild_filters below runs in either case.
    search_input->clear();
    if (_model->file_cache) {
        size_columns(saved_widths);
        apply_token_column_visibility();
    }
    _rebuild_filters();
    // Reads the size of the model's visible rows, so it comes after the filters are rebuilt.
    _update_row_count_label();
    _update_action_strip();
    apply_sort();
}

void ConversationTable::apply_theme(const Theme& theme)
{
    // Reaches every child widget as well, but the style sheets set directly on children, such as
    // the cards and buttons, win over it where they conflict.
    setStyleSheet(theme.qss);
}

// The path for a user's click: it applies the state and announces it. set_settings_collapsed
// applies a state without the announcement.
void ConversationTable::_on_settings_toggled(bool checked)
{
    apply_settings_collapsed(checked);
    Q_EMIT settings_collapse_toggled(checked);
}

void ConversationTable::set_settings_collapsed(bool collapsed)
{
    // Without the block, setChecked would go through _on_settings_toggled and emit
    // settings_collapse_toggled as if the user had clicked. Since the slot is silenced, the state
    // is applied by hand below, which also works when the button already had that value.
    const bool blocked = btn_toggle_settings->blockSignals(true);
    btn_toggle_settings->setChecked(collapsed);
    btn_toggle_settings->blockSignals(blocked);
    apply_settings_collapsed(collapsed);
}

void ConversationTable::apply_settings_collapsed(bool collapsed)
{
    settings_container->setVisible(!collapsed);
    btn_toggle_settings->setText(collapsed ? QStringLiteral("▶ Dataset Options") : QStringLiteral("▼ Dataset Options"));
}

void ConversationTable::_update_row_count_label()
{
    // Valid only because build_table_card creates the table as a ConversationTableView; another
    // view class there would break this cast.
    auto* rows_view = static_cast<ConversationTableView*>(table);
    // With no file the table stays visible, because it is the table that shows the hint; the empty
    // panel is kept for an open file without lines.
    if (!_model->file_cache) {
        row_count_label->setText(QStringLiteral("Showing 0 of 0 conversations"));
        rows_view->set_placeholder_text(NO_FILE_HINT);
        table->setVisible(true);
        empty_state_panel->setVisible(false);
        return;
    }
    rows_view->set_placeholder_text(QString());
    const qint64 filtered = _model->_visible_rows.size();
    const qint64 total = _model->file_cache->line_count();
    row_count_label->setText(
        QStringLiteral("Showing %1 of %2 conversations").arg(group_thousands(filtered), group_thousands(total)));
    // Decided by the file's line count, not the filtered one: filters that hide everything leave
    // the table in place with "Showing 0 of 120 conversations", and only a total of 0 brings up
    // the panel.
    table->setVisible(total != 0);
    empty_state_panel->setVisible(total == 0);
    btn_add_first->setEnabled(can_insert());
}

// Deleting counts as possible while something is connected to bulk_delete_requested, so the owner
// switches it on by connecting, with no separate flag to keep in step.
bool ConversationTable::can_delete() const
{
    return isSignalConnected(QMetaMethod::fromSignal(&ConversationTable::bulk_delete_requested));
}

// Works like can_delete, for insert_requested. Connecting does not refresh the button by itself: a
// connection made while the empty panel is showing enables it at the next _update_row_count_label.
bool ConversationTable::can_insert() const
{
    return isSignalConnected(QMetaMethod::fromSignal(&ConversationTable::insert_requested));
}

}  // namespace kestrune
