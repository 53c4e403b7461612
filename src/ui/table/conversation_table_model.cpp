/*
 * Maps each view row to a line index and fetches the cell text for that line on demand. Rows
 * follow _visible_rows in file order, or _sorted_order while _sort_keys is set; line_at_row,
 * row_of_line and row_lower_bound hide that choice from the other methods. A change of file,
 * filter or sort runs inside a model reset and brings the sorted order up to date before the reset
 * ends, so a view does not read rows from two states. Ticks are kept by line index, not by row, so
 * a new sort leaves them on the same conversations.
 */
#include "table/conversation_table_model.h"

#include "files/file_cache.h"
#include "validation/validators.h"

#include <QBrush>
#include <QColor>

#include <climits>

namespace kestrune {

namespace {

// Failures under this id count as highlighted in data() even when highlighted_vids lacks it,
// though its replacement text still needs the validator to be enabled.
const std::string JSON_VALIDITY = "json_validity";

QColor to_qcolor(const RgbColor& color)
{
    return QColor(color.red, color.green, color.blue);
}

}  // namespace

ConversationTableModel::ConversationTableModel(QObject* parent)
    : QAbstractTableModel(parent)
{
}

void ConversationTableModel::set_index(std::shared_ptr<FileCache> new_file_cache, const ValidatorList& new_validators)
{
    beginResetModel();
    file_cache = std::move(new_file_cache);
    validators = new_validators;
    // Without a file the count is 0, which leaves the table with no rows and no ticks.
    const std::int64_t count = file_cache ? file_cache->line_count() : 0;
    _visible_rows.set_all(count);
    checked_indices.reset(count);
    // The keys are indexed by the previous file's lines, so the sort goes with that file and
    // set_sort has to be called again for the new one.
    _sort_keys.reset();
    _sorted_order = {};
    endResetModel();
}

std::int64_t ConversationTableModel::line_at_row(std::int64_t row) const
{
    if (!_sort_keys) {
        return _visible_rows.line_at(row);
    }
    // The range check lets callers step off either end: get_prev_physical_index asks for row -1
    // from the first row and gets -1 back.
    return row >= 0 && row < static_cast<std::int64_t>(_sorted_order.size())
        ? static_cast<std::int64_t>(_sorted_order[static_cast<std::size_t>(row)])
        : -1;
}

std::int64_t ConversationTableModel::row_of_line(std::int64_t line) const
{
    if (!_sort_keys) {
        return _visible_rows.row_of(line);
    }
    // A filtered-out line still has a key but no row, so visibility is settled before the search.
    // A negative line would wrap to a huge index in the cast below.
    if (line < 0 || _visible_rows.row_of(line) < 0) {
        return -1;
    }
    return find_sorted_row(_sort_keys->keys, _sorted_order, static_cast<std::uint32_t>(line), _sort_direction);
}

std::int64_t ConversationTableModel::row_lower_bound(std::int64_t line) const
{
    if (!_sort_keys) {
        return _visible_rows.lower_bound(line);
    }
    // The line need not be visible here, because its key alone places it among the sorted rows.
    return sorted_lower_bound(_sort_keys->keys, _sorted_order, static_cast<std::uint32_t>(line), _sort_direction);
}

void ConversationTableModel::rebuild_sorted_order()
{
    _sorted_order = {};
    if (!_sort_keys) {
        return;
    }
    std::vector<std::uint32_t> lines;
    lines.reserve(static_cast<std::size_t>(_visible_rows.size()));
    // Each line fits in 32 bits because set_sort refuses keys for a file of more than MISSING_KEY
    // lines.
    _visible_rows.for_each([&](std::int64_t line) { lines.push_back(static_cast<std::uint32_t>(line)); });
    _sorted_order = sort_lines(_sort_keys->keys, std::move(lines), _sort_direction);
}

void ConversationTableModel::set_sort(std::shared_ptr<const SortKeys> keys, SortDirection direction)
{
    beginResetModel();
    // Keys are looked up by line index, so there must be exactly one per line: 1,000 keys for a
    // file of 1,001 lines are refused, as are null keys or keys without a file.
    const bool fits = keys && file_cache && static_cast<std::int64_t>(keys->keys.size()) == file_cache->line_count()
        && file_cache->line_count() <= static_cast<std::int64_t>(MISSING_KEY);
    _sort_keys = fits ? std::move(keys) : nullptr;
    _sort_direction = direction;
    // Runs after both the keys and the direction are stored, since it reads both.
    rebuild_sorted_order();
    endResetModel();
    Q_EMIT selection_state_changed();
}

void ConversationTableModel::clear_sort()
{
    // Returning early spares the view a reset, which would drop its selection and current cell for
    // no change.
    if (!_sort_keys) {
        return;
    }
    beginResetModel();
    _sort_keys.reset();
    _sorted_order = {};
    endResetModel();
    Q_EMIT selection_state_changed();
}

std::int64_t ConversationTableModel::sort_bytes() const
{
    if (!_sort_keys) {
        return 0;
    }
    // Capacity is counted instead of size because it is the memory really held: capacities of
    // 1,000 and 5,000 give 6,000 * 4 = 24,000 bytes.
    return static_cast<std::int64_t>((_sorted_order.capacity() + _sort_keys->keys.capacity()) * sizeof(std::uint32_t));
}

int ConversationTableModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a cell, and cells of a flat table have no children.
    if (parent.isValid()) {
        return 0;
    }
    // Item views count rows in int; a larger file shows its first INT_MAX lines.
    return static_cast<int>(std::min<std::int64_t>(_visible_rows.size(), INT_MAX));
}

int ConversationTableModel::columnCount(const QModelIndex& parent) const
{
    if (parent.isValid()) {
        return 0;
    }
    // The extra column is the tick column at 0, which exists even without a file.
    return file_cache ? static_cast<int>(file_cache->available_columns.size()) + 1 : 1;
}

QString ConversationTableModel::column_name(int column) const
{
    // View columns are one ahead of the file's because of the tick column: column 3 reads
    // available_columns[2], while column 0 has no name.
    if (!file_cache || column < 1 || column > static_cast<int>(file_cache->available_columns.size())) {
        return {};
    }
    return QString::fromStdString(file_cache->available_columns[static_cast<std::size_t>(column - 1)]);
}

const BaseValidator* ConversationTableModel::validator_by_id(const std::string& id) const
{
    for (const auto& validator : validators) {
        if (validator && validator->validator_id == id) {
            return validator.get();
        }
    }
    return nullptr;
}

const BaseValidator* ConversationTableModel::strongest(const std::vector<std::string>& ids) const
{
    const BaseValidator* best = nullptr;
    for (const std::string& id : ids) {
        const BaseValidator* validator = validator_by_id(id);
        // Ids that match no validator are skipped, and the result is null if none match. With
        // priorities 5, 9, 9 the second entry wins, since the comparison is strict.
        if (validator != nullptr && (best == nullptr || validator->priority > best->priority)) {
            best = validator;
        }
    }
    return best;
}

QVariant ConversationTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || !file_cache) {
        return {};
    }
    const std::int64_t line = line_at_row(index.row());
    if (line < 0) {
        return {};
    }
    if (index.column() == 0) {
        if (role == Qt::CheckStateRole) {
            return checked_indices.contains(line) ? Qt::Checked : Qt::Unchecked;
        }
        return {};
    }
    const auto column_count = static_cast<int>(file_cache->available_columns.size());
    if (index.column() > column_count) {
        return {};
    }
    const ValidationRegistry& registry = file_cache->validation_registry;

    switch (role) {
    case Qt::BackgroundRole:
    case Qt::ForegroundRole: {
        // Most lines fail nothing: answer those without building id lists.
        if (!registry.has_failures(line)) {
            return {};
        }
        // Colours start from the highlighted ids, while the display text below starts from the
        // enabled ones.
        std::vector<std::string> active(highlighted_vids.begin(), highlighted_vids.end());
        if (!highlighted_vids.contains(JSON_VALIDITY)) {
            active.push_back(JSON_VALIDITY);
        }
        const std::vector<std::string> failing = registry.get_failing_validators(line, active);
        const BaseValidator* chosen = strongest(failing);
        if (chosen == nullptr) {
            return {};
        }
        if (role == Qt::ForegroundRole) {
            // Every highlight colour is light, in both themes. Text keeps the theme's
            // colour where no highlight is painted, so it never turns black on dark.
            return QBrush(Qt::black);
        }
        return QBrush(to_qcolor(chosen->highlight_color));
    }
    case Qt::DisplayRole: {
        const std::string& name = file_cache->available_columns[static_cast<std::size_t>(index.column() - 1)];
        if (registry.has_failures(line)) {
            const std::vector<std::string> enabled = _get_enabled_vids();
            std::vector<std::string> shown;
            for (const std::string& id : registry.get_failing_validators(line, enabled)) {
                if (id == JSON_VALIDITY || highlighted_vids.contains(id)) {
                    shown.push_back(id);
                }
            }
            // Only the strongest shown failure may replace the text. If priorities 3 and 8 both
            // fail and the 8 has no text for this column, the cell falls through to the row
            // summary and does not use the text of the 3.
            if (const BaseValidator* chosen = strongest(shown)) {
                if (const std::string* text = chosen->column_text_for(name)) {
                    return QString::fromStdString(*text);
                }
            }
        }
        const std::shared_ptr<const RowSummary> summary = file_cache->load_summary(line, validators);
        if (!summary) {
            return QString();
        }
        // The text is only a view that may point into the summary, so the shared pointer stays
        // alive until fromUtf8 has copied the characters.
        const std::string_view text = summary_value(*summary, name);
        return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    }
    default:
        return {};
    }
}

Qt::ItemFlags ConversationTableModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) {
        return Qt::ItemIsEnabled;
    }
    if (index.column() == 0) {
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
    }
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

bool ConversationTableModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.column() != 0 || role != Qt::CheckStateRole) {
        return false;
    }
    const std::int64_t line = line_at_row(index.row());
    if (line < 0) {
        return false;
    }
    // Anything but Checked unticks the line, a partial state included.
    if (value.toInt() == static_cast<int>(Qt::Checked)) {
        checked_indices.insert(line);
    } else {
        checked_indices.erase(line);
    }
    Q_EMIT dataChanged(index, index, {Qt::CheckStateRole});
    Q_EMIT selection_state_changed();
    return true;
}

QVariant ConversationTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole) {
        return {};
    }
    if (orientation == Qt::Horizontal) {
        if (section == 0) {
            return QStringLiteral("Select");
        }
        const QString name = column_name(section);
        return name.isEmpty() ? QVariant() : QVariant(name);
    }
    const std::int64_t line = line_at_row(section);
    if (!file_cache || line < 0) {
        return {};
    }
    return QString::number(line + 1);
}

qint64 ConversationTableModel::get_line_index(int row) const
{
    return line_at_row(row);
}

void ConversationTableModel::set_visible_rows(std::vector<std::int64_t> lines)
{
    beginResetModel();
    _visible_rows.set_lines(std::move(lines));
    // Needs the new visible lines in place, since it drops the ticks that are not among them.
    checked_indices.retain(_visible_rows);
    rebuild_sorted_order();
    endResetModel();
    Q_EMIT selection_state_changed();
}

void ConversationTableModel::reset_filter()
{
    if (!file_cache) {
        return;
    }
    beginResetModel();
    _visible_rows.set_all(file_cache->line_count());
    // Showing every line again does not end a sort, so the order is rebuilt over the full set.
    // Ticks stay, as no line leaves.
    rebuild_sorted_order();
    endResetModel();
    Q_EMIT selection_state_changed();
}

std::optional<qint64> ConversationTableModel::get_next_physical_index(qint64 line_index) const
{
    const std::int64_t row = row_of_line(line_index);
    // A line that is not visible: the first visible line after where it would be.
    const std::int64_t next_row = row >= 0 ? row + 1 : row_lower_bound(line_index);
    const std::int64_t line = line_at_row(next_row);
    return line >= 0 ? std::optional<qint64>(line) : std::nullopt;
}

std::optional<qint64> ConversationTableModel::get_prev_physical_index(qint64 line_index) const
{
    const std::int64_t row = row_of_line(line_index);
    const std::int64_t prev_row = row >= 0 ? row - 1 : row_lower_bound(line_index) - 1;
    const std::int64_t line = line_at_row(prev_row);
    return line >= 0 ? std::optional<qint64>(line) : std::nullopt;
}

std::vector<std::string> ConversationTableModel::_get_enabled_vids() const
{
    std::vector<std::string> ids;
    if (!file_cache) {
        return ids;
    }
    for (const auto& validator : validators) {
        if (validator && validator->enabled) {
            ids.push_back(validator->validator_id);
        }
    }
    return ids;
}

void ConversationTableModel::emit_check_states_changed()
{
    const int rows = rowCount();
    // An empty table has no last row to build an index from, but the panel is still told.
    if (rows > 0) {
        Q_EMIT dataChanged(index(0, 0), index(rows - 1, 0), {Qt::CheckStateRole});
    }
    Q_EMIT selection_state_changed();
}

}  // namespace kestrune
