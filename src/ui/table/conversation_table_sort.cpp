// Sorting the table by a column: the header clicks, the strip that shows a background
// sort's progress with its Cancel button, and the sort kept in the per-file state.
// Core makes the keys (sorting/); the model orders the visible rows by them.

#include "table/conversation_table.h"

#include "files/file_cache.h"
#include "tokens/encoding_files.h"
#include "sorting/column_sort_keys.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>

namespace kestrune {

namespace {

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

bool ConversationTable::is_sorting() const
{
    return !_sort_worker.isNull();
}

void ConversationTable::sort_by(const QString& column, SortDirection direction)
{
    _sort_column = column;
    _sort_direction = direction;
    apply_sort();
}

void ConversationTable::clear_sort()
{
    _sort_column.clear();
    apply_sort();
}

void ConversationTable::_cancel_sort()
{
    if (_sort_worker) {
        SortKeyWorker* worker = _sort_worker;
        _sort_worker = nullptr;
        worker->cancel();
        worker->wait();
        worker->deleteLater();
    }
    if (sort_strip != nullptr) {
        sort_strip->setVisible(false);
    }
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
            section = static_cast<int>(it - columns.begin()) + 1;
        }
    }
    header->setSortIndicatorShown(section >= 0);
    header->setSortIndicator(section, _sort_direction == SortDirection::Ascending ? Qt::AscendingOrder
                                                                                   : Qt::DescendingOrder);
}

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
    SortKeySource source = column == FileCache::TOKENS_COLUMN
        ? token_count_source(tokens::load_encoding(token_encoding()), token_encoding())
        : table_column_source(column, file_cache->summary_context());
    const LineIndexSnapshot index = file_cache->line_index_snapshot();
    if (_sort_keys && _sort_keys_signature == source.signature && _sort_keys_index.lock() == index) {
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
    sort_strip->setVisible(true);
    connect(worker, &SortKeyWorker::progress, this, [this, worker](int percent) {
        if (worker == _sort_worker) {
            sort_progress_bar->setValue(percent);
        }
    });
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
    _sort_keys_signature = worker->source().signature;
    _sort_keys_index = worker->index();
    _model->set_sort(_sort_keys, _sort_direction);
    _update_row_count_label();
}

CacheMap ConversationTable::get_sort_state() const
{
    CacheMap state;
    if (!_sort_column.isEmpty()) {
        state.set("column", CacheValue(_sort_column.toStdString()));
        state.set("direction", CacheValue(_sort_direction == SortDirection::Ascending ? ASCENDING : DESCENDING));
    }
    return state;
}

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
