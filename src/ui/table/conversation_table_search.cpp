// The keyword filter: the "by keyword" group, the background search and the
// application of its results through the issue filter.

#include "table/conversation_table.h"

#include "files/file_cache.h"
#include "table/search_worker.h"

#include <QGroupBox>
#include <QButtonGroup>
#include <QLineEdit>
#include <QProgressBar>
#include <QTableView>
#include <QVBoxLayout>

#include <climits>
#include <numeric>

namespace kestrune {

// Return starts the search through start_search; typing alone does so only once the field has
// become blank. keyword_group_box must already own a QVBoxLayout, since the cast is unchecked.
void ConversationTable::build_search_group()
{
    search_input = new QLineEdit(keyword_group_box);
    search_input->setPlaceholderText(QStringLiteral("Filter conversations by message content..."));
    search_input->setClearButtonEnabled(true);
    search_input->setMaximumWidth(400);
    auto* layout = static_cast<QVBoxLayout*>(keyword_group_box->layout());
    layout->addWidget(search_input);
    layout->addStretch(1);
    connect(search_input, &QLineEdit::returnPressed, this, &ConversationTable::start_search);
    connect(search_input, &QLineEdit::textChanged, this, &ConversationTable::on_search_text_changed);
}

// True from start_search until either _on_search_finished or _cancel_search clears the pointer.
bool ConversationTable::is_searching() const
{
    return !_search_worker.isNull();
}

// A field holding nothing but spaces counts as cleared, so the rows return at once without Return
// being pressed.
void ConversationTable::on_search_text_changed(const QString& text)
{
    if (text.trimmed().isEmpty()) {
        start_search();
    }
}

void ConversationTable::start_search()
{
    const QString text = search_input->text().trimmed();
    // Stopping comes before the test for an empty text, so clearing the field also ends a search
    // that is still running.
    _cancel_search();
    const std::shared_ptr<FileCache>& file_cache = _model->file_cache;
    if (text.isEmpty()) {
        const int mode = status_btn_group->checkedId();
        if (file_cache && mode != 1 && mode != 2 && !_line_filter) {
            // The issue filter passes every line: no list of all lines is built.
            _model->reset_filter();
        } else if (file_cache) {
            // Builds the line numbers 0 to count - 1 (five lines give 0, 1, 2, 3, 4), then narrows
            // them by the line filter and after that by the issue filter.
            std::vector<std::int64_t> all(static_cast<std::size_t>(file_cache->line_count()));
            std::iota(all.begin(), all.end(), std::int64_t{0});
            std::vector<std::int64_t> passing = _apply_validity_filter_to_indices(_apply_line_filter(std::move(all)));
            // Equal sizes mean that neither filter dropped a line, so the model can go back to its
            // unfiltered state instead of holding a full list.
            if (static_cast<qint64>(passing.size()) == file_cache->line_count()) {
                _model->reset_filter();
            } else {
                _model->set_visible_rows(std::move(passing));
            }
        }
        _update_row_count_label();
        return;
    }
    if (!file_cache) {
        return;
    }
    const qint64 total = file_cache->line_count();
    // The bar takes int values, so a larger line count is capped at INT_MAX.
    progress_bar->setMaximum(static_cast<int>(std::min<qint64>(total, INT_MAX)));
    progress_bar->setValue(0);
    progress_bar->setVisible(true);

    auto* worker = new SearchWorker(file_cache, text, this);
    _search_worker = worker;
    // Each handler below keeps its own copy of this number. If the counter stood at 4,
    // _cancel_search made it 5 and this search gets 6, so a report still queued from search 4 no
    // longer matches.
    const std::uint64_t generation = ++_search_generation;
    // Reports are queued to the GUI thread; those of a stopped or replaced search are dropped.
    connect(worker, &SearchWorker::results_ready, this, [this, generation](const QList<qint64>& lines) {
        if (generation == _search_generation) {
            _on_search_results(lines);
        }
    });
    connect(worker, &SearchWorker::progress, this, [this, generation](int current, int all) {
        if (generation == _search_generation) {
            _on_search_progress(current, all);
        }
    });
    connect(worker, &SearchWorker::finished_signal, this, [this, generation] {
        if (generation == _search_generation) {
            _on_search_finished();
        }
    });
    // Deletion waits for the thread's own end, because destroying a QThread that still runs aborts
    // the program. _cancel_search therefore needs no delete.
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

void ConversationTable::_cancel_search()
{
    // Whatever a stopped worker still delivers belongs to an older generation.
    ++_search_generation;
    if (_search_worker) {
        SearchWorker* worker = _search_worker;
        _search_worker = nullptr;
        worker->cancel();
        // Blocks the GUI thread until the worker has returned, so two searches do not run side by
        // side.
        worker->wait();
    }
    progress_bar->setVisible(false);
}

void ConversationTable::_on_search_progress(int current, int total)
{
    progress_bar->setMaximum(total);
    progress_bar->setValue(current);
}

// Puts the matches through the same two filters as an empty search. The column widths are read
// before the rows are replaced and put back afterwards.
void ConversationTable::_on_search_results(const QList<qint64>& line_indices)
{
    if (!_model->file_cache) {
        return;
    }
    const ColumnWidths widths = get_column_widths();
    std::vector<std::int64_t> matches(line_indices.begin(), line_indices.end());
    _model->set_visible_rows(_apply_validity_filter_to_indices(_apply_line_filter(std::move(matches))));
    _update_row_count_label();
    restore_column_widths(widths);
}

// Drops the pointer without deleting the worker; the QThread::finished connection does that.
void ConversationTable::_on_search_finished()
{
    _search_worker = nullptr;
    progress_bar->setVisible(false);
}

}  // namespace kestrune
