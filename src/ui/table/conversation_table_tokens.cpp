// The "Token counts" group of the options card: whether the "# Tokens" column is shown,
// the encoding the dataset's lines are counted with, and the "Too long" check's limit.

#include "table/conversation_table.h"

#include "files/file_cache.h"
#include "tokens/encoding_files.h"
#include "tokens/token_limit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace kestrune {

namespace {

// These are only suggestions in the list; the box is editable and takes other limits too.
constexpr qint64 kOfferedLimits[] = {8192, 32768, 128000};

// "32,768", "32768" or "32 768" as a number of tokens of 1 or more.
std::optional<std::int64_t> limit_from_text(QString text)
{
    // "32,768" becomes "32768" and then the number 32768. The text group_thousands puts into the
    // box is read back through here, so its separator has to be one of those removed.
    text.remove(QLatin1Char(',')).remove(QLatin1Char(' '));
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    // "0" is a number but below 1, and digits beyond the 64-bit range clear ok; both give no
    // limit.
    return ok && value >= 1 ? std::optional<std::int64_t>(value) : std::nullopt;
}

}  // namespace

// Builds the controls and sets their starting values before connecting them, so that filling the
// group announces no change. token_group_box must already have a QVBoxLayout.
void ConversationTable::build_token_group()
{
    auto* layout = static_cast<QVBoxLayout*>(token_group_box->layout());
    show_tokens_cb = new QCheckBox(QStringLiteral("Show the # Tokens column"), token_group_box);
    show_tokens_cb->setChecked(true);
    layout->addWidget(show_tokens_cb);
    auto* form = new QFormLayout;
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(4);
    combo_encoding = new QComboBox(token_group_box);
    for (const std::string& name : tokens::shipped_encoding_names()) {
        combo_encoding->addItem(QString::fromStdString(name));
    }
    combo_token_limit = new QComboBox(token_group_box);
    combo_token_limit->setEditable(true);
    // A typed limit is used without being added to the list of offered ones.
    combo_token_limit->setInsertPolicy(QComboBox::NoInsert);
    // Requires a digit first and allows 15 characters in all, so "128,000" passes and even 15
    // plain digits fit into 64 bits.
    combo_token_limit->lineEdit()->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9][0-9, ]{0,14}")), combo_token_limit));
    for (const qint64 limit : kOfferedLimits) {
        combo_token_limit->addItem(group_thousands(limit));
    }
    combo_token_limit->setCurrentText(group_thousands(TokenLimit::DEFAULT_LIMIT));
    combo_token_limit->setToolTip(QStringLiteral("The most tokens a conversation may have before the \"Too long\" "
                                                 "check marks it (switch the check on in Settings)"));
    form->addRow(QStringLiteral("Encoding:"), combo_encoding);
    form->addRow(QStringLiteral("\"Too long\" limit:"), combo_token_limit);
    layout->addLayout(form);
    layout->addStretch(1);

    // The column is shown or hidden before the signal goes out, so receivers find the table
    // already changed.
    connect(show_tokens_cb, &QCheckBox::toggled, this, [this] {
        apply_token_column_visibility();
        Q_EMIT token_options_changed();
    });
    connect(combo_encoding, &QComboBox::currentIndexChanged, this, &ConversationTable::token_options_changed);
    // A typed limit counts once it is finished (Enter or leaving the field).
    connect(combo_token_limit, &QComboBox::activated, this, &ConversationTable::token_options_changed);
    // Rewrites a readable number in grouped form. A "0" passes the validator but is no limit: it
    // stays as typed, while token_limit answers with the default.
    connect(combo_token_limit->lineEdit(), &QLineEdit::editingFinished, this, [this] {
        if (const std::optional<std::int64_t> limit = limit_from_text(combo_token_limit->currentText())) {
            combo_token_limit->setEditText(group_thousands(*limit));
        }
        Q_EMIT token_options_changed();
    });
}

bool ConversationTable::token_column_shown() const
{
    return show_tokens_cb->isChecked();
}

// This name also enters the signature of the token sort keys, so choosing another encoding makes
// _apply_token_sort treat the old keys as outdated.
std::string ConversationTable::token_encoding() const
{
    return combo_encoding->currentText().toStdString();
}

// Reads the text on each call; where it gives no number of 1 or more, the default limit applies.
std::int64_t ConversationTable::token_limit() const
{
    return limit_from_text(combo_token_limit->currentText()).value_or(TokenLimit::DEFAULT_LIMIT);
}

// The limit is stored as a number, not as the grouped text, so a saved state does not depend on
// how numbers are displayed.
CacheMap ConversationTable::get_token_options_state() const
{
    return CacheMap{{"shown", CacheValue(token_column_shown())},
                    {"encoding", CacheValue(token_encoding())},
                    {"limit", CacheValue(static_cast<long long>(token_limit()))}};
}

// Sets the three controls with their signals held back, so restoring does not emit
// token_options_changed. Each missing or mistyped entry falls back on its own.
void ConversationTable::restore_token_options_state(const CacheMap& state)
{
    const CacheValue* shown = state.find("shown");
    const CacheValue* encoding = state.find("encoding");
    const CacheValue* limit = state.find("limit");
    const bool blocked_box = show_tokens_cb->blockSignals(true);
    const bool blocked_encoding = combo_encoding->blockSignals(true);
    const bool blocked_limit = combo_token_limit->blockSignals(true);
    // The column is hidden only by a stored false; no entry, or one of another type, leaves it
    // shown.
    show_tokens_cb->setChecked(shown == nullptr || !shown->is_bool() || shown->as_bool());
    const int index = encoding != nullptr && encoding->is_string()
                          ? combo_encoding->findText(QString::fromStdString(encoding->as_string()))
                          : -1;
    // An encoding that is not in the list gives -1, which is raised to 0, the first entry.
    combo_encoding->setCurrentIndex(std::max(index, 0));
    const qint64 chosen = limit != nullptr && limit->is_integer() && limit->as_integer() >= 1 ? limit->as_integer()
                                                                                             : TokenLimit::DEFAULT_LIMIT;
    combo_token_limit->setEditText(group_thousands(chosen));
    show_tokens_cb->blockSignals(blocked_box);
    combo_encoding->blockSignals(blocked_encoding);
    combo_token_limit->blockSignals(blocked_limit);
    // The blocked check box could not do this through its toggled signal, so the column is updated
    // by hand.
    apply_token_column_visibility();
}

void ConversationTable::apply_token_column_visibility()
{
    const std::shared_ptr<FileCache>& file_cache = _model->file_cache;
    if (!file_cache) {
        return;
    }
    const auto& columns = file_cache->available_columns;
    const auto found = std::find(columns.begin(), columns.end(), FileCache::TOKENS_COLUMN);
    if (found != columns.end()) {
        // The tick column comes before the file's columns, hence the + 1: index 4 in the list is
        // table column 5. A file without the token column is left alone.
        table->setColumnHidden(static_cast<int>(found - columns.begin()) + 1, !token_column_shown());
    }
}

}  // namespace kestrune
