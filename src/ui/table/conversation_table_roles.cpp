// The "Role customization" group (role names per category with save, revert and
// default) and the "Turn counting options" group of the options card.

#include "table/conversation_table.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrune {

namespace {

// Saved states are matched against these exact texts, so the one-decimal form has to agree with
// the number format in restore_turn_counting_options_state.
const QStringList TURN_WEIGHTS = {QStringLiteral("0.0"), QStringLiteral("0.5"), QStringLiteral("1.0")};

const QString DEFAULT_BUTTON_STYLE = QStringLiteral(
    "QPushButton { font-size: 10px; padding: 2px 4px; border: 1px solid rgba(128, 128, 128, 0.4); "
    "border-radius: 3px; background-color: rgba(128, 128, 128, 0.1); color: palette(text); }"
    "QPushButton:hover { background-color: rgba(0, 120, 212, 0.15); border-color: #0078d4; color: #0078d4; }");

// A category's default names joined by ", "; empty for a category without defaults.
QString default_names(const std::string& category)
{
    for (const auto& [name, roles] : DEFAULT_ROLE_MAPPINGS) {
        if (name == category) {
            QStringList joined;
            for (const std::string& role : roles) {
                joined.append(QString::fromStdString(role));
            }
            return joined.join(QStringLiteral(", "));
        }
    }
    return {};
}

QString label_for(const std::string& category)
{
    QString label = QString::fromStdString(category);
    // An empty category has no first character to raise. "assistant" becomes "Assistant:".
    if (!label.isEmpty()) {
        label[0] = label[0].toUpper();
    }
    return label + QLatin1Char(':');
}

QString stored_text(const CacheMap& state, const std::string& category)
{
    const CacheValue* value = state.find(category);
    // A missing entry and one that is not a string both read as empty text.
    return value != nullptr && value->is_string() ? QString::fromStdString(value->as_string()) : QString();
}

// The names of a field: split at commas, trimmed, empty pieces dropped.
std::vector<std::string> split_names(const QString& text)
{
    std::vector<std::string> names;
    // " user , ,human," yields "user" and "human".
    for (const QString& piece : text.split(QLatin1Char(','))) {
        const QString name = piece.trimmed();
        if (!name.isEmpty()) {
            names.push_back(name.toStdString());
        }
    }
    return names;
}

QComboBox* weight_combo(const QString& initial, QWidget* parent)
{
    auto* combo = new QComboBox(parent);
    combo->addItems(TURN_WEIGHTS);
    // The combo is not editable, so this selects the entry with that text; a text outside the list
    // would leave the first entry selected.
    combo->setCurrentText(initial);
    return combo;
}

}  // namespace

// Fills the two group boxes, which must already exist with a QVBoxLayout each, because the casts
// are unchecked. The inputs collected in _role_inputs are what the save, revert and restore
// methods walk through later.
void ConversationTable::build_role_groups()
{
    auto* role_layout = static_cast<QVBoxLayout*>(role_group_box->layout());
    auto* form = new QFormLayout;
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(4);
    // The form follows DEFAULT_ROLE_MAPPINGS: System, Assistant, User.
    for (const auto& [category, names] : DEFAULT_ROLE_MAPPINGS) {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        auto* input = new QLineEdit(role_group_box);
        const QString defaults = default_names(category);
        input->setPlaceholderText(defaults);
        // Set before textChanged is connected: the dirty check uses role_actions_widget, which is
        // only created after this loop.
        input->setText(defaults);
        auto* reset = new QPushButton(QStringLiteral("Default"), role_group_box);
        reset->setFixedWidth(55);
        reset->setStyleSheet(DEFAULT_BUTTON_STYLE);
        row->addWidget(input, 1);
        row->addWidget(reset);
        form->addRow(label_for(category), row);
        _role_inputs.emplace_back(category, input);
        connect(input, &QLineEdit::textChanged, this, &ConversationTable::_check_role_config_dirty);
        // The lambda outlives the loop, so it holds its own copy of the category.
        const std::string key = category;
        connect(reset, &QPushButton::clicked, this, [this, key, input] { _reset_role_to_default(key, input); });
    }
    role_layout->addLayout(form);

    role_actions_widget = new QWidget(role_group_box);
    auto* actions = new QHBoxLayout(role_actions_widget);
    actions->setContentsMargins(0, 5, 0, 0);
    actions->setSpacing(8);
    actions->addStretch(1);
    btn_save_roles = new QPushButton(QStringLiteral("Save Mappings"), role_actions_widget);
    QFont bold = btn_save_roles->font();
    bold.setBold(true);
    btn_save_roles->setFont(bold);
    btn_revert_roles = new QPushButton(QStringLiteral("Revert"), role_actions_widget);
    actions->addWidget(btn_save_roles);
    actions->addWidget(btn_revert_roles);
    role_actions_widget->setVisible(false);
    role_layout->addWidget(role_actions_widget);
    role_layout->addStretch(1);
    connect(btn_save_roles, &QPushButton::clicked, this, &ConversationTable::save_role_config);
    connect(btn_revert_roles, &QPushButton::clicked, this, &ConversationTable::revert_role_config);

    auto* turn_layout = static_cast<QVBoxLayout*>(turn_group_box->layout());
    auto* turn_form = new QFormLayout;
    turn_form->setContentsMargins(0, 0, 0, 0);
    turn_form->setSpacing(4);
    combo_initial_assistant = weight_combo(QStringLiteral("1.0"), turn_group_box);
    combo_final_user = weight_combo(QStringLiteral("0.5"), turn_group_box);
    turn_form->addRow(QStringLiteral("Initial Assistant turn:"), combo_initial_assistant);
    turn_form->addRow(QStringLiteral("Final incomplete turn:"), combo_final_user);
    turn_layout->addLayout(turn_form);
    for (QComboBox* combo : {combo_initial_assistant, combo_final_user}) {
        // Connected after the starting weights are chosen, so building the form neither announces
        // a change nor sorts the table.
        connect(combo, &QComboBox::currentIndexChanged, this, &ConversationTable::_on_turn_counting_changed);
    }
}

void ConversationTable::_check_role_config_dirty()
{
    // Until something is saved or restored, the defaults are the baseline. They are stored on the
    // first check, and from then on get_role_config_state returns them in place of the field
    // texts.
    if (_saved_role_config_state.empty()) {
        for (const auto& [category, names] : DEFAULT_ROLE_MAPPINGS) {
            _saved_role_config_state.set(category, CacheValue(default_names(category).toStdString()));
        }
    }
    bool dirty = false;
    for (const auto& [category, input] : _role_inputs) {
        // Texts are compared, not the names in them: a trailing space does not count as an edit,
        // but "user,human" against "user, human" does.
        if (input->text().trimmed() != stored_text(_saved_role_config_state, category).trimmed()) {
            dirty = true;
            break;
        }
    }
    role_actions_widget->setVisible(dirty);
}

void ConversationTable::_reset_role_to_default(const std::string& category, QLineEdit* input)
{
    input->setText(default_names(category));
    // setText emits textChanged only when the text differs, so the check is also made directly.
    // Going back to the defaults is an edit like any other and still has to be saved if the saved
    // names differ.
    _check_role_config_dirty();
}

void ConversationTable::save_role_config()
{
    CacheMap state;
    RoleMappings mappings;
    for (const auto& [category, input] : _role_inputs) {
        const QString text = input->text().trimmed();
        state.set(category, CacheValue(text.toStdString()));
        std::vector<std::string> names = split_names(text);
        // A field without names, such as an empty one or ", ,", keeps its text in the saved state
        // but gets no entry in the emitted mappings.
        if (!names.empty()) {
            mappings.emplace_back(category, std::move(names));
        }
    }
    _saved_role_config_state = std::move(state);
    role_actions_widget->setVisible(false);
    // Emitted before the sort so that directly connected receivers have taken the new mappings by
    // the time apply_sort runs.
    Q_EMIT role_config_changed(mappings);
    // Counts by role may sort otherwise now.
    apply_sort();
}

void ConversationTable::revert_role_config()
{
    // With no saved state no edit has been checked yet, so there is nothing to go back to and the
    // fields stay as they are.
    if (!_saved_role_config_state.empty()) {
        for (const auto& [category, input] : _role_inputs) {
            if (_saved_role_config_state.contains(category)) {
                // Blocking keeps setText from running the dirty check for each field while others
                // still hold edits. The earlier blocking state is put back, not simply false, so a
                // block set by a caller survives.
                const bool blocked = input->blockSignals(true);
                input->setText(stored_text(_saved_role_config_state, category));
                input->blockSignals(blocked);
            }
        }
    }
    role_actions_widget->setVisible(false);
}

CacheMap ConversationTable::get_role_config_state() const
{
    // Unsaved edits are left out once a baseline exists; the field texts are used only before
    // that.
    if (!_saved_role_config_state.empty()) {
        return _saved_role_config_state;
    }
    CacheMap state;
    for (const auto& [category, input] : _role_inputs) {
        state.set(category, CacheValue(input->text().trimmed().toStdString()));
    }
    return state;
}

void ConversationTable::restore_role_config_state(const CacheMap& state)
{
    if (state.empty()) {
        return;
    }
    // The given state becomes the new baseline for the dirty check and for revert. No
    // role_config_changed is emitted and no sort is made here, and a category missing from the
    // state keeps its field text.
    _saved_role_config_state = state;
    for (const auto& [category, input] : _role_inputs) {
        if (state.contains(category)) {
            const bool blocked = input->blockSignals(true);
            input->setText(stored_text(state, category));
            input->blockSignals(blocked);
        }
    }
    role_actions_widget->setVisible(false);
}

CacheMap ConversationTable::get_turn_counting_options_state() const
{
    // The two keys must stay the same as those read in restore_turn_counting_options_state, or
    // saved weights would no longer be found.
    return CacheMap{{"initial_assistant", CacheValue(combo_initial_assistant->currentText().toStdString())},
                    {"final_user", CacheValue(combo_final_user->currentText().toStdString())}};
}

void ConversationTable::restore_turn_counting_options_state(const CacheMap& state)
{
    if (state.empty()) {
        return;
    }
    const auto select = [&](QComboBox* combo, std::string_view key) {
        const CacheValue* value = state.find(key);
        if (value == nullptr) {
            return;
        }
        QString text;
        if (value->is_string()) {
            text = QString::fromStdString(value->as_string());
        } else if (value->is_number()) {
            // One decimal turns 1 into "1.0" and 0.5 into "0.5", the form of the list entries.
            text = QString::number(value->as_number(), 'f', 1);
        }
        const int index = combo->findText(text);
        // A weight that is not in the list, such as 2 read as "2.0", leaves the current choice
        // alone.
        if (index >= 0) {
            combo->setCurrentIndex(index);
        }
    };
    // Both combos are silenced for the whole restore; otherwise each changed one would emit
    // turn_counting_options_changed and sort the table, the first with only half of the state
    // applied.
    const bool blocked_initial = combo_initial_assistant->blockSignals(true);
    const bool blocked_final = combo_final_user->blockSignals(true);
    select(combo_initial_assistant, "initial_assistant");
    select(combo_final_user, "final_user");
    combo_initial_assistant->blockSignals(blocked_initial);
    combo_final_user->blockSignals(blocked_final);
}

void ConversationTable::_on_turn_counting_changed()
{
    bool initial_ok = false;
    bool final_ok = false;
    double initial_value = combo_initial_assistant->currentText().toDouble(&initial_ok);
    double final_value = combo_final_user->currentText().toDouble(&final_ok);
    // If either text is not a number, both weights fall back together to the pair the form starts
    // with.
    if (!initial_ok || !final_ok) {
        initial_value = 1.0;
        final_value = 0.5;
    }
    Q_EMIT turn_counting_options_changed(initial_value, final_value);
    // Sorting comes after the signal, since a column of turn counts may order differently under
    // the new weights.
    apply_sort();
}

}  // namespace kestrune
