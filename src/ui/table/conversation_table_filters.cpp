// The "issue-based" filter, the "Validation highlighting" switches and the "Columns"
// switches of the options card, with the records the main window keeps per file.

#include "table/conversation_table.h"

#include "files/file_cache.h"
#include "validation/validators.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QRadioButton>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace kestrune {

namespace {

// Builds the option boxes for the issue filter, the highlighting and the column switches, and
// turns their state into filtered line lists, highlighted validator ids and hidden columns. The
// issue and highlight boxes are made anew from the validator list at each rebuild, so their ticks
// have to be read before it and put back after it. Restoring ticks sends no signals: the caller
// starts the search for the filter boxes, while the view state applies itself. The chosen mode is
// 0 for all lines, 1 for lines without the ticked issues and 2 for lines with them.
const std::string JSON_VALIDITY = "json_validity";

const QString TEXT_ALL = QStringLiteral("Show all conversations");
const QString TEXT_VALID = QStringLiteral("Show only conversations without issues");
const QString TEXT_INVALID = QStringLiteral("Show only conversations with issues");
// These two texts end in a colon because the issue boxes are placed directly below the chosen
// button.
const QString TEXT_VALID_CHOSEN = QStringLiteral("Show only conversations without these issues:");
const QString TEXT_INVALID_CHOSEN = QStringLiteral("Show only conversations with these issues:");

// Deletion is deferred because a rebuild may be running inside a signal of one of these boxes;
// hiding them keeps the old ones off the screen until then. takeAt hands over the layout item,
// which is deleted here, and a stretch item has no widget. Clearing the list only drops pointers.
void clear_container(QWidget* container, QList<QCheckBox*>& boxes)
{
    QLayout* layout = container->layout();
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    boxes.clear();
}

// Numbers count as ticked unless they are zero: 0 gives false, 1 gives true. A missing key or a
// value of another type, such as a string, gives the fallback.
bool entry_bool(const CacheMap& map, std::string_view key, bool fallback)
{
    const CacheValue* value = map.find(key);
    if (value == nullptr) {
        return fallback;
    }
    if (value->is_bool()) {
        return value->as_bool();
    }
    if (value->is_number()) {
        return value->as_number() != 0.0;
    }
    return fallback;
}

// Blocking the signals keeps a restore of many boxes from starting a search for each one. The
// earlier blocking state is put back, so a box that was already blocked stays blocked.
void set_ticked_quietly(QCheckBox* box, bool ticked)
{
    const bool blocked = box->blockSignals(true);
    box->setChecked(ticked);
    box->blockSignals(blocked);
}

}  // namespace

// The group boxes must already have their vertical layouts, since the casts below rely on them.
void ConversationTable::build_filter_groups()
{
    // "issue-based": three modes, the issue boxes below the chosen one.
    auto* status_layout = static_cast<QVBoxLayout*>(status_group_box->layout());
    status_btn_group = new QButtonGroup(status_group_box);
    status_btn_group->setExclusive(true);
    r_all = new QRadioButton(TEXT_ALL, status_group_box);
    r_valid = new QRadioButton(TEXT_VALID, status_group_box);
    r_invalid = new QRadioButton(TEXT_INVALID, status_group_box);
    // Ticked before the buttons are connected, so building the card starts no search.
    r_all->setChecked(true);
    // The button ids 0, 1 and 2 are the modes that checkedId returns and filter_changed reports.
    // The lambda copies id, so the later increment does not alter it.
    int id = 0;
    for (QRadioButton* button : {r_all, r_valid, r_invalid}) {
        status_btn_group->addButton(button, id);
        status_layout->addWidget(button);
        connect(button, &QRadioButton::toggled, this, [this, id](bool checked) { _on_status_toggled(id, checked); });
        ++id;
    }
    issues_checkbox_widget = new QWidget(status_group_box);
    auto* issues_layout = new QVBoxLayout(issues_checkbox_widget);
    issues_layout->setContentsMargins(20, 0, 0, 5);
    issues_layout->setSpacing(2);
    issues_checkbox_widget->setVisible(false);
    status_layout->addWidget(issues_checkbox_widget);
    status_layout->addStretch(1);

    // "Validation highlighting".
    auto* view_layout = static_cast<QVBoxLayout*>(view_group_box->layout());
    validator_view_widget = new QWidget(view_group_box);
    auto* validator_layout = new QVBoxLayout(validator_view_widget);
    validator_layout->setContentsMargins(0, 0, 0, 0);
    validator_layout->setSpacing(2);
    view_layout->addWidget(validator_view_widget);
    view_layout->addStretch(1);

    // "Columns".
    auto* columns_layout = static_cast<QVBoxLayout*>(columns_group_box->layout());
    show_top_meta_cb = new QCheckBox(QStringLiteral("Show conversation metadata as columns"), columns_group_box);
    show_msg1_json_cb =
        new QCheckBox(QStringLiteral("Show columns from 1st conversation's 1st message JSON"), columns_group_box);
    // Ticked from the start: every column is shown until the user hides some, and a
    // file without a saved view state takes the switches as ticked too.
    show_top_meta_cb->setChecked(true);
    show_msg1_json_cb->setChecked(true);
    columns_layout->addWidget(show_top_meta_cb);
    columns_layout->addWidget(show_msg1_json_cb);
    columns_layout->addStretch(1);
    connect(show_top_meta_cb, &QCheckBox::toggled, this, &ConversationTable::_on_column_visibility_toggle_changed);
    connect(show_msg1_json_cb, &QCheckBox::toggled, this, &ConversationTable::_on_column_visibility_toggle_changed);
}

// The ticks are read first because the rebuild replaces the boxes with new ones that are all
// ticked. They go back silently, so one search started afterwards sees the final state.
void ConversationTable::refresh_after_save()
{
    const CacheMap filters = get_filter_state();
    const CacheMap views = get_view_state();
    _rebuild_filters();
    restore_filter_state(filters);
    restore_view_state(views);
    start_search();
    // The saved line may sort elsewhere now.
    apply_sort();
}

// Both group lists hold pointers to the boxes being thrown away, so they are emptied together with
// the containers. The radio buttons, and with them the mode, are left as they are.
void ConversationTable::_rebuild_filters()
{
    clear_container(issues_checkbox_widget, _dynamic_filter_widgets);
    clear_container(validator_view_widget, _dynamic_view_widgets);
    _dynamic_filter_groups.clear();
    _dynamic_view_groups.clear();

    const std::shared_ptr<FileCache>& file_cache = _model->file_cache;
    if (!file_cache) {
        columns_group_box->setVisible(false);
        view_group_box->setVisible(false);
        return;
    }
    view_group_box->setVisible(true);

    // JSON validity goes first and the others keep their order: a, json_validity, b becomes
    // json_validity, a, b. Null entries are dropped here, so the loop below can use each pointer
    // directly.
    ValidatorList ordered;
    for (const auto& validator : validators) {
        if (validator && validator->validator_id == JSON_VALIDITY) {
            ordered.push_back(validator);
        }
    }
    for (const auto& validator : validators) {
        if (validator && validator->validator_id != JSON_VALIDITY) {
            ordered.push_back(validator);
        }
    }

    auto* issues_layout = static_cast<QVBoxLayout*>(issues_checkbox_widget->layout());
    auto* view_layout = static_cast<QVBoxLayout*>(validator_view_widget->layout());
    for (const auto& validator : ordered) {
        const bool json = validator->validator_id == JSON_VALIDITY;
        // A disabled validator gets no boxes, except JSON validity, which is listed in either
        // case.
        if (!validator->enabled && !json) {
            continue;
        }
        const QString name = QString::fromStdString(validator->display_name);
        auto* issue_box = new QCheckBox(name, issues_checkbox_widget);
        // Ticked before connecting, so that building the boxes does not start a search.
        issue_box->setChecked(true);
        connect(issue_box, &QCheckBox::toggled, this, &ConversationTable::start_search);
        issues_layout->addWidget(issue_box);
        _dynamic_filter_groups.emplace_back(validator->validator_id, issue_box);
        _dynamic_filter_widgets.append(issue_box);

        auto* view_box = new QCheckBox(QStringLiteral("Highlight %1").arg(name), validator_view_widget);
        view_box->setChecked(true);
        if (json) {
            view_box->setEnabled(false);
            view_box->setToolTip(QStringLiteral("Structural highlights are always enabled"));
        }
        connect(view_box, &QCheckBox::toggled, this, &ConversationTable::_on_view_toggle_changed);
        view_layout->addWidget(view_box);
        _dynamic_view_groups.emplace_back(validator->validator_id, view_box);
        _dynamic_view_widgets.append(view_box);

        // isEnabled also takes the parents into account, so an issue box is faded too while its
        // group box is disabled.
        for (QCheckBox* box : {issue_box, view_box}) {
            if (box->isEnabled()) {
                continue;
            }
            QPalette palette = box->palette();
            const QColor window = palette.color(QPalette::Window);
            // The largest colour component stands for brightness: a window of (32, 40, 48) gives
            // 48, below 128, so the text is dark grey on dark. A white window gives 255 and light
            // grey text.
            const int value = std::max({window.red(), window.green(), window.blue()});
            palette.setColor(QPalette::Disabled, QPalette::WindowText,
                             QColor(value < 128 ? QStringLiteral("#444444") : QStringLiteral("#cccccc")));
            box->setPalette(palette);
        }
    }
    issues_layout->addStretch(1);
    view_layout->addStretch(1);

    _sync_status_filter_visibility();

    const auto non_empty = [](const std::optional<std::vector<std::string>>& paths) {
        return paths.has_value() && !paths->empty();
    };
    // One switch governs both root lists, so either of them having a name is enough to offer it. A
    // list that was never set and an empty one count the same.
    const bool top_offered = non_empty(file_cache->root_metadata_paths) || non_empty(file_cache->root_props_paths);
    const bool msg1_offered = non_empty(file_cache->msg1json_metadata_paths);
    // Visibility has to be settled before the column update at the end, which ignores switches
    // that are not on screen.
    show_top_meta_cb->setVisible(top_offered);
    show_msg1_json_cb->setVisible(msg1_offered);
    columns_group_box->setVisible(top_offered || msg1_offered);

    // The new boxes sent no signals while being set up, so the model's highlights and the column
    // visibility are brought in line here.
    _on_view_toggle_changed();
    _on_column_visibility_toggle_changed();
}

// Changing the mode toggles two buttons, the old one off and the new one on. Acting only on the
// latter gives one search per change: going from 0 to 2 ignores r_all and reports 2 from
// r_invalid.
void ConversationTable::_on_status_toggled(int mode, bool checked)
{
    if (!checked) {
        return;
    }
    _sync_status_filter_visibility();
    Q_EMIT filter_changed(mode);
    start_search();
}

// All three texts are reset first, because the button chosen before may still carry its longer
// wording.
void ConversationTable::_sync_status_filter_visibility()
{
    r_all->setText(TEXT_ALL);
    r_valid->setText(TEXT_VALID);
    r_invalid->setText(TEXT_INVALID);
    const int mode = status_btn_group->checkedId();
    auto* status_layout = static_cast<QVBoxLayout*>(status_group_box->layout());
    if (mode == 1 || mode == 2) {
        QRadioButton* chosen = mode == 1 ? r_valid : r_invalid;
        chosen->setText(mode == 1 ? TEXT_VALID_CHOSEN : TEXT_INVALID_CHOSEN);
        // Removed before the position is looked up, or the index could be off by one. Going from
        // mode 1 to 2, r_invalid moves from 3 back to 2 once the widget is out, and the widget
        // goes in at 3, ahead of the stretch.
        status_layout->removeWidget(issues_checkbox_widget);
        status_layout->insertWidget(status_layout->indexOf(chosen) + 1, issues_checkbox_widget);
        issues_checkbox_widget->setVisible(true);
    } else {
        issues_checkbox_widget->setVisible(false);
    }
}

// Returns the lines that pass, in their given order. Without a file, or in mode 0, the input comes
// back unchanged.
std::vector<std::int64_t> ConversationTable::_apply_validity_filter_to_indices(
    const std::vector<std::int64_t>& line_indices) const
{
    const std::shared_ptr<FileCache>& file_cache = _model->file_cache;
    const int mode = status_btn_group->checkedId();
    if (!file_cache || (mode != 1 && mode != 2)) {
        return line_indices;
    }
    std::vector<std::string> chosen;
    for (const auto& [id, box] : _dynamic_filter_groups) {
        if (!box->isChecked()) {
            continue;
        }
        // A ticked box alone is not enough: JSON validity has a box even while disabled, and a
        // validator may have been switched off since the boxes were built.
        const bool enabled = std::any_of(validators.begin(), validators.end(), [&](const auto& validator) {
            return validator && validator->enabled && validator->validator_id == id;
        });
        if (enabled) {
            chosen.push_back(id);
        }
    }
    const ValidationRegistry& registry = file_cache->validation_registry;
    // A line counts as failing when at least one chosen validator lists it; it need not fail them
    // all.
    const auto failing = [&](std::int64_t line) {
        return std::any_of(chosen.begin(), chosen.end(),
                           [&](const std::string& id) { return registry.get_failure_set(id).contains(line); });
    };
    std::vector<std::int64_t> passing;
    // With no issue chosen no line can have one, so mode 2 shows nothing. Mode 1 needs no such
    // case: no line is failing, so all of them pass.
    if (mode == 2 && chosen.empty()) {
        return passing;
    }
    passing.reserve(mode == 1 ? line_indices.size() : 0);
    for (const std::int64_t line : line_indices) {
        if (failing(line) == (mode == 2)) {
            passing.push_back(line);
        }
    }
    return passing;
}

// Disabling also goes back to showing all lines, so a filter the user can no longer change does
// not go on hiding rows. Enabling again does not bring the earlier mode back.
void ConversationTable::set_validity_filter_enabled(bool enabled)
{
    status_group_box->setEnabled(enabled);
    if (!enabled) {
        const bool blocked = status_btn_group->blockSignals(true);
        r_all->setChecked(true);
        status_btn_group->blockSignals(blocked);
    }
    start_search();
}

// Holds the ticks of the issue boxes only; the chosen mode is not part of it.
CacheMap ConversationTable::get_filter_state() const
{
    CacheMap state;
    for (const auto& [id, box] : _dynamic_filter_groups) {
        state.set(id, CacheValue(box->isChecked()));
    }
    return state;
}

// Boxes without an entry keep their tick, and entries without a box are ignored. No search is
// started here, so the caller has to start one for the table to follow.
void ConversationTable::restore_filter_state(const CacheMap& state)
{
    for (const auto& [id, box] : _dynamic_filter_groups) {
        if (state.contains(id)) {
            set_ticked_quietly(box, entry_bool(state, id, box->isChecked()));
        }
    }
}

CacheMap ConversationTable::get_view_state() const
{
    CacheMap highlights;
    for (const auto& [id, box] : _dynamic_view_groups) {
        highlights.set(id, CacheValue(box->isChecked()));
    }
    return CacheMap{{"show_metadata", CacheValue(show_top_meta_cb->isChecked())},
                    {"show_msg1_json", CacheValue(show_msg1_json_cb->isChecked())},
                    {"highlights", CacheValue(std::move(highlights))}};
}

// An empty state changes nothing, while a state that lacks single entries takes those as ticked.
// It relies on the highlight boxes having been built, as it only sets existing ones.
void ConversationTable::restore_view_state(const CacheMap& state)
{
    if (state.empty()) {
        return;
    }
    set_ticked_quietly(show_top_meta_cb, entry_bool(state, "show_metadata", true));
    set_ticked_quietly(show_msg1_json_cb, entry_bool(state, "show_msg1_json", true));
    const CacheValue* stored = state.find("highlights");
    const CacheMap highlights = stored != nullptr && stored->is_map() ? stored->as_map() : CacheMap();
    for (const auto& [id, box] : _dynamic_view_groups) {
        // JSON validity is ticked whatever the record says, because its box is locked and the user
        // could not tick it again.
        set_ticked_quietly(box, id == JSON_VALIDITY || entry_bool(highlights, id, true));
    }
    // The ticks were set silently, so both updates are run by hand, once each.
    _on_view_toggle_changed();
    _on_column_visibility_toggle_changed();
}

// The whole set is replaced, so ids of boxes that no longer exist disappear from it. It is in
// place before the signal, so whatever answers layoutChanged reads the new ids.
void ConversationTable::_on_view_toggle_changed()
{
    std::set<std::string> ids;
    for (const auto& [id, box] : _dynamic_view_groups) {
        if (box->isChecked()) {
            ids.insert(id);
        }
    }
    _model->highlighted_vids = std::move(ids);
    Q_EMIT _model->layoutChanged();
}

// isVisible is true only when the widget and its parents are shown, so a switch inside a collapsed
// options panel counts as off screen even though it was not hidden itself.
bool ConversationTable::switch_on_screen(const QCheckBox* box) const
{
    return box->isVisible() && settings_container->isVisible() && isVisible();
}

void ConversationTable::_on_column_visibility_toggle_changed()
{
    const std::shared_ptr<FileCache>& file_cache = _model->file_cache;
    if (!file_cache) {
        return;
    }
    const auto& columns = file_cache->available_columns;
    // A name that is not among the file's columns is skipped. One found at index 2 is table column
    // 3, as column 0 holds the tick boxes.
    const auto apply = [&](const std::optional<std::vector<std::string>>& names, bool shown) {
        if (!names) {
            return;
        }
        for (const std::string& name : *names) {
            const auto found = std::find(columns.begin(), columns.end(), name);
            if (found != columns.end()) {
                table->setColumnHidden(static_cast<int>(found - columns.begin()) + 1, !shown);
            }
        }
    };
    // A switch that is off screen leaves its columns as they are, hidden or shown; its tick is
    // applied at the next call made while it can be seen.
    if (switch_on_screen(show_top_meta_cb)) {
        apply(file_cache->root_metadata_paths, show_top_meta_cb->isChecked());
        apply(file_cache->root_props_paths, show_top_meta_cb->isChecked());
    }
    if (switch_on_screen(show_msg1_json_cb)) {
        apply(file_cache->msg1json_metadata_paths, show_msg1_json_cb->isChecked());
    }
    // The token column has a switch of its own, so it is updated whether or not the two switches
    // above are on screen.
    apply_token_column_visibility();
}

}  // namespace kestrune
