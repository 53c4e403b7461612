// Sorting the table by a column: the header clicks, the strip that shows a background
// sort's progress with its Cancel button, and the sort kept in the per-file state.
// Core makes the keys (sorting/); the model orders the visible rows by them.

#include "table/conversation_table.h"

#include "files/file_cache.h"
#include "sorting/column_sort_keys.h"
#include "sorting/token_sort_keys.h"
#include "tokens/dataset_token_counts.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>

namespace kestrune {

namespace {

// get_sort_state writes these words and restore_sort_state compares with DESCENDING, so changing
// that word would make descending sorts saved earlier come back as ascending.
const std::string ASCENDING = "ascending";
const std::string DESCENDING = "descending";

}  // namespace

void ConversationTable::build_sort_strip()
{
    sort_strip = new QWidget(table_card);
    auto* layout = new QHBoxLayout(sort_strip);
    layout->setContentsMargins(0, 0, 0, 0);
    sort_label = new QLabel(sort_strip);
    sort_progress_bar = new QProgressBar(sort_strip);
    sort_progress_bar->setRange(0, 100);
    sort_progress_bar->setTextVisible(true);
    btn_cancel_sort = new QPushButton(QStringLiteral("Cancel"), sort_strip);
    layout->addWidget(sort_label);
    layout->addWidget(sort_progress_bar, 1);
    layout->addWidget(btn_cancel_sort);
    sort_strip->setVisible(false);
    connect(btn_cancel_sort, &QPushButton::clicked, this, [this] {
        // A cancelled first sort leaves the rows as they were, in file order.
        _cancel_sort();
        _sort_column.clear();
        _model->clear_sort();
        show_sort_indicator();
    });
}

// Waiting for token counts is part of sorting too, although no sort worker exists during that
// time.
bool ConversationTable::is_sorting() const
{
    return !_sort_worker.isNull() || _sort_waits_for_tokens;
}

// The name is not checked here: apply_sort drops a column that the open file does not have.
void ConversationTable::sort_by(const QString& column, SortDirection direction)
{
    _sort_column = column;
    _sort_direction = direction;
    apply_sort();
}

// The empty name matches no column, which sends apply_sort down its branch for unknown columns and
// back to file order.
void ConversationTable::clear_sort()
{
    _sort_column.clear();
    apply_sort();
}

// Stops the work in progress but keeps the column, the direction and the finished keys; callers
// that want no sort at all clear the column and the model's sort themselves.
void ConversationTable::_cancel_sort()
{
    if (_sort_worker) {
        SortKeyWorker* worker = _sort_worker;
        // Cleared before the wait, so that the finished signal of this worker no longer matches in
        // _on_sort_keys_ready, which then leaves the worker alone.
        _sort_worker = nullptr;
        worker->cancel();
        // The thread has to end before its object is handed to deleteLater.
        worker->wait();
        worker->deleteLater();
    }
    _sort_waits_for_tokens = false;
    if (sort_strip != nullptr) {
        sort_strip->setVisible(false);
    }
}

// Brings the kept keys up to date after one line was saved, so that the next sort need not read
// the file again. It applies only if the keys were made for the index as it stood before the save;
// the order of the rows is not changed here.
void ConversationTable::line_saved(std::int64_t line, const LineIndexSnapshot& before)
{
    const std::shared_ptr<FileCache>& file_cache = _model->file_cache;
    // The keys of "# Tokens" follow the file's counts, which the save brought up to date.
    if (!file_cache || !_sort_keys || _sort_column.isEmpty() || sorted_by_tokens() || !before
        || _sort_keys_index.lock() != before) {
        return;
    }
    const SortKeySource source = table_column_source(_sort_column.toStdString(), file_cache->summary_context());
    // The signature identifies what the keys were made from; if it differs now, patching a single
    // line would mix two kinds of keys.
    if (source.signature != _sort_keys_signature) {
        return;
    }
    const LineIndexSnapshot index = file_cache->line_index_snapshot();
    std::optional<SortKeys> keys =
        sort_keys_after_line_save(file_cache->filepath(), file_cache->data_path(), index, source, *_sort_keys, line);
    // Without a result the old keys stay tied to the old index, and apply_sort makes new ones once
    // it sees that the index differs.
    if (keys) {
        // A new object is stored instead of changing the old one, because the model was handed a
        // pointer to the same keys.
        _sort_keys = std::make_shared<const SortKeys>(std::move(*keys));
        _sort_keys_index = index;
    }
}

bool ConversationTable::sorted_by_tokens() const
{
    return _sort_column == QLatin1StringView(FileCache::TOKENS_COLUMN);
}

// Gives up a sort that was waiting for counts and returns to file order. A sort that was not
// waiting is left as it is.
void ConversationTable::token_count_stopped()
{
    if (!_sort_waits_for_tokens) {
        return;
    }
    _cancel_sort();
    _sort_column.clear();
    _model->clear_sort();
    show_sort_indicator();
    _update_row_count_label();
}

// Works in up to two passes: with incomplete counts it asks for them and returns, and a later call
// finds them complete and sorts. A file must be open, as apply_sort makes sure before calling.
void ConversationTable::_apply_token_sort()
{
    FileCache& file_cache = *_model->file_cache;
    const std::string encoding = token_encoding();
    const std::string signature = token_sort_signature(encoding);
    if (!token_counts_complete(file_cache, encoding)) {
        // The window counts (on every core) and sorts again once the counts come.
        _cancel_sort();
        _sort_waits_for_tokens = true;
        sort_label->setText(QStringLiteral("Sorting by %1: counting tokens...").arg(_sort_column));
        // No percentage is reported to this strip while tokens are counted; apply_sort shows the
        // bar again for a worker.
        sort_progress_bar->setVisible(false);
        sort_strip->setVisible(true);
        Q_EMIT token_counts_wanted();
        return;
    }
    _cancel_sort();
    const std::shared_ptr<const LineTokenCounts> counts = file_cache.token_counts;
    // The same counts object can change in place, so comparing pointers is not enough: keys made
    // at revision 7 are out of date once the object reports 8.
    const bool current = _sort_keys && _sort_keys_signature == signature && _sort_keys_counts.lock() == counts
                         && _sort_keys_revision == counts->revision();
    if (!current) {
        // Made from the counts alone, no line read: an edit that recounted one line
        // changes that line's key only.
        _sort_keys = std::make_shared<const SortKeys>(sort_keys_from_token_counts(counts->values()));
        _sort_keys_signature = signature;
        _sort_keys_index = file_cache.line_index_snapshot();
        _sort_keys_counts = counts;
        _sort_keys_revision = counts->revision();
    }
    _model->set_sort(_sort_keys, _sort_direction);
    _update_row_count_label();
}

void ConversationTable::show_sort_indicator()
{
    QHeaderView* header = table->horizontalHeader();
    const std::shared_ptr<FileCache>& file_cache = _model->file_cache;
    int section = -1;
    if (file_cache && !_sort_column.isEmpty()) {
        const std::string name = _sort_column.toStdString();
        const auto& columns = file_cache->available_columns;
        const auto it = std::find(columns.begin(), columns.end(), name);
        if (it != columns.end()) {
            // Section 0 is the tick column, so the column at index 2 of available_columns sits
            // under section 3. If no column matches, section stays -1 and the arrow is hidden.
            section = static_cast<int>(it - columns.begin()) + 1;
        }
    }
    header->setSortIndicatorShown(section >= 0);
    header->setSortIndicator(section, _sort_direction == SortDirection::Ascending ? Qt::AscendingOrder
                                                                                   : Qt::DescendingOrder);
}

// Takes the cheapest way that fits: an unknown column clears the sort, the token column goes by
// the counts, keys that still fit are used at once, a worker already making them is left running,
// and otherwise a new worker starts.
void ConversationTable::apply_sort()
{
    const std::shared_ptr<FileCache>& file_cache = _model->file_cache;
    const std::string column = _sort_column.toStdString();
    const bool known = file_cache
        && std::find(file_cache->available_columns.begin(), file_cache->available_columns.end(), column)
            != file_cache->available_columns.end();
    if (!known) {
        _cancel_sort();
        _sort_column.clear();
        _model->clear_sort();
        show_sort_indicator();
        _update_row_count_label();
        return;
    }
    show_sort_indicator();
    if (column == FileCache::TOKENS_COLUMN) {
        _apply_token_sort();
        return;
    }
    SortKeySource source = table_column_source(column, file_cache->summary_context());
    const LineIndexSnapshot index = file_cache->line_index_snapshot();
    // The direction is no part of the keys, so going from ascending to descending reuses them
    // without reading the file.
    if (_sort_keys && _sort_keys_signature == source.signature && _sort_keys_index.lock() == index) {
        // A worker for another column may still be running; left alone, it would put its own order
        // in place of this one when it finished.
        _cancel_sort();
        _model->set_sort(_sort_keys, _sort_direction);
        return;
    }
    if (_sort_worker && _sort_worker->source().signature == source.signature && _sort_worker->index() == index) {
        // The keys being made are the ones wanted: the direction is applied when they come.
        return;
    }
    _cancel_sort();
    auto* worker = new SortKeyWorker(*file_cache, std::move(source), this);
    _sort_worker = worker;
    sort_label->setText(QStringLiteral("Sorting by %1...").arg(_sort_column));
    sort_progress_bar->setValue(0);
    sort_progress_bar->setVisible(true);
    sort_strip->setVisible(true);
    // The pointer comparison drops percentages still queued from a worker that has since been
    // replaced.
    connect(worker, &SortKeyWorker::progress, this, [this, worker](int percent) {
        if (worker == _sort_worker) {
            sort_progress_bar->setValue(percent);
        }
    });
    // The worker's deletion is not tied to this signal, because the slot still has to read the
    // result.
    connect(worker, &QThread::finished, this, [this, worker] { _on_sort_keys_ready(worker); });
    worker->start();
}

void ConversationTable::_on_sort_keys_ready(SortKeyWorker* worker)
{
    if (worker != _sort_worker) {
        // A stopped worker: _cancel_sort disposed of it.
        return;
    }
    _sort_worker = nullptr;
    // Deletion is only scheduled here and happens back in the event loop, so the result, source
    // and index can still be read below.
    worker->deleteLater();
    sort_strip->setVisible(false);
    if (!worker->result || !_model->file_cache || worker->index() != _model->file_cache->line_index_snapshot()) {
        // Cancelled, or the file changed meanwhile: sorting again asks for new keys.
        if (worker->result && _model->file_cache) {
            apply_sort();
        }
        return;
    }
    _sort_keys = worker->result;
    // The signature and the index are what apply_sort compares later, so they must change together
    // with the keys.
    _sort_keys_signature = worker->source().signature;
    _sort_keys_index = worker->index();
    _model->set_sort(_sort_keys, _sort_direction);
    _update_row_count_label();
}

// With no sort the map stays empty, which restore_sort_state reads as file order.
CacheMap ConversationTable::get_sort_state() const
{
    CacheMap state;
    if (!_sort_column.isEmpty()) {
        state.set("column", CacheValue(_sort_column.toStdString()));
        state.set("direction", CacheValue(_sort_direction == SortDirection::Ascending ? ASCENDING : DESCENDING));
    }
    return state;
}

// A missing or mistyped column means no sort, and anything but the descending word means
// ascending. The file must already be in the model, because apply_sort clears the column when none
// is open.
void ConversationTable::restore_sort_state(const CacheMap& state)
{
    const CacheValue* column = state.find("column");
    const CacheValue* direction = state.find("direction");
    _sort_column = column != nullptr && column->is_string() ? QString::fromStdString(column->as_string()) : QString();
    _sort_direction = direction != nullptr && direction->is_string() && direction->as_string() == DESCENDING
        ? SortDirection::Descending
        : SortDirection::Ascending;
    apply_sort();
}

}  // namespace kestrune
