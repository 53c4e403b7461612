#pragma once

// The table model over an open dataset file. It keeps no conversation data: only the
// line indices shown (in ascending order) and the ticked lines. Cell texts come from
// the file's row summaries, asked for the rows the view paints.
//
// Sorted by a column, the rows show the visible lines in the order of that column's
// keys (core's sorting/), held as one 4-byte line index per visible row beside the
// keys' 4 bytes per line; the filters still work on the lines in file order, and the
// order is made again from them whenever they change.
//
// A row is a position in the table as filtered; a line index is a conversation's
// position among the non-blank lines of the file. The vertical header shows line + 1.

#include "sorting/sort_keys.h"
#include "table/row_sets.h"

#include <QAbstractTableModel>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kestrune {

class BaseValidator;
class FileCache;

inline constexpr int DEFAULT_WIDTH_PREVIEW = 400;
inline constexpr int MAX_AUTO_FIT_WIDTH = 250;
inline constexpr int AUTO_FIT_SAMPLE_ROWS = 50;
inline constexpr int AUTO_FIT_PADDING = 20;

inline const QString PREVIEW_COLUMN = QStringLiteral("Conversation Preview");

using ValidatorList = std::vector<std::shared_ptr<BaseValidator>>;

class ConversationTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    explicit ConversationTableModel(QObject* parent = nullptr);

    // Inside one reset: the file and validators, every line visible, nothing ticked.
    void set_index(std::shared_ptr<FileCache> file_cache, const ValidatorList& validators = {});

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The line shown on `row`, or -1.
    qint64 get_line_index(int row) const;
    // The row showing `line`, or -1 when it is not visible.
    std::int64_t row_of_line(std::int64_t line) const;

    // Inside one reset: the rows follow `keys` (one per line of the file) in
    // `direction`; keys of another line count leave the rows in file order.
    void set_sort(std::shared_ptr<const SortKeys> keys, SortDirection direction);
    // Inside one reset: the rows in file order again.
    void clear_sort();
    bool is_sorted() const noexcept { return _sort_keys != nullptr; }
    // The bytes held for the sorted order and its keys.
    std::int64_t sort_bytes() const;
    // Inside one reset: `lines` (ascending) become the visible rows; ticks on lines that
    // leave are dropped.
    void set_visible_rows(std::vector<std::int64_t> lines);
    // Every line visible again; nothing without a file.
    void reset_filter();
    // The line after / before `line_index` in the order the table shows (sorted or not);
    // for a line that is not visible, the first one after / before where it would be.
    std::optional<qint64> get_next_physical_index(qint64 line_index) const;
    std::optional<qint64> get_prev_physical_index(qint64 line_index) const;
    std::vector<std::string> _get_enabled_vids() const;

    // The column name of view column `column` (>= 1), or an empty string.
    QString column_name(int column) const;
    // Announces a change of every tick (column 0, all rows).
    void emit_check_states_changed();

    std::shared_ptr<FileCache> file_cache;
    VisibleRows _visible_rows;
    ValidatorList validators;
    std::set<std::string> highlighted_vids;
    CheckedLines checked_indices;

Q_SIGNALS:
    // The ticked lines or the visible rows changed; the panel refreshes its action strip.
    void selection_state_changed();

private:
    // The line on `row` in the order shown, or -1.
    std::int64_t line_at_row(std::int64_t row) const;
    // Where `line` is or would be among the rows shown.
    std::int64_t row_lower_bound(std::int64_t line) const;
    // Makes the sorted order from the visible lines (nothing when not sorted).
    void rebuild_sorted_order();

    std::shared_ptr<const SortKeys> _sort_keys;
    SortDirection _sort_direction = SortDirection::Ascending;
    std::vector<std::uint32_t> _sorted_order;

    const BaseValidator* validator_by_id(const std::string& id) const;
    // Among `ids`, the validator with the highest priority (first wins on ties).
    const BaseValidator* strongest(const std::vector<std::string>& ids) const;
};

}  // namespace kestrune
