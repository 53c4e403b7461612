// The open dataset's token counts in the window: the "# Tokens" column and the
// "Too long" check follow the dataset's encoding and limit. The counts come from the
// disk cache when it holds them for this version of the file; otherwise they are
// counted behind the window, on every core, with progress and Cancel in the status bar.
// Sorting by "# Tokens" and the statistics read the same counts.

#include "shell/main_window.h"

#include "files/file_cache.h"
#include "shell/ui_state_records.h"
#include "stats/statistics_controller.h"
#include "tokens/dataset_token_counts.h"
#include "tokens/encoding_files.h"
#include "tokens/token_count_worker.h"
#include "validation/validators.h"
#include "writing/dataset_rewrite.h"
#include "writing/line_revalidate.h"

#include <QApplication>
#include <QCursor>
#include <QFileInfo>
#include <QLabel>
#include <QStatusBar>

namespace kestrune {

TokenLimit MainWindow::_stored_token_limit(const QString& path) const
{
    TokenLimit settings;
    const CacheMap record = _file_state_cache.value(normalised_path(path));
    const CacheMap options = map_or_empty(record.find("token_options"));
    if (const CacheValue* encoding = options.find("encoding"); encoding != nullptr && encoding->is_string()) {
        const auto& names = tokens::shipped_encoding_names();
        if (std::find(names.begin(), names.end(), encoding->as_string()) != names.end()) {
            settings.encoding = encoding->as_string();
        }
    }
    if (const CacheValue* limit = options.find("limit"); limit != nullptr && limit->is_integer() && limit->as_integer() >= 1) {
        settings.limit = limit->as_integer();
    }
    return settings;
}

void MainWindow::_apply_token_options()
{
    if (!current_index) {
        return;
    }
    const std::string encoding = conversation_table->token_encoding();
    TokenLimitValidator* check = find_token_limit_validator(_system_validators);
    if (check != nullptr) {
        check->set_token_limit(TokenLimit{encoding, conversation_table->token_limit()});
    }
    if (current_index->token_column_encoding() != encoding) {
        current_index->set_token_column(encoding);
    }
    // The statistics count by the dataset's encoding and mark the limit on their token
    // plots while the check is on.
    statistics_controller->set_encoding(encoding);
    statistics_controller->set_token_limit(check != nullptr && check->enabled
                                               ? std::optional<std::uint64_t>(conversation_table->token_limit())
                                               : std::nullopt);
    if (_carried_token_counts) {
        if (_carried_token_counts_path == _open_path && _carried_token_counts->encoding() == encoding) {
            adopt_token_counts(*current_index, std::move(*_carried_token_counts));
        }
        _carried_token_counts.reset();
    }
    const bool needed = conversation_table->token_column_shown() || (check != nullptr && check->enabled)
                        || conversation_table->sorted_by_tokens();
    const bool counted = needed && load_cached_token_counts(*current_index, encoding);
    const bool counting = _token_worker && _token_worker->encoding()->name() == encoding
                          && _token_worker->index() == current_index->line_index_snapshot();
    if (!needed || counted) {
        _cancel_token_count();
    } else if (!counting) {
        _start_token_count(encoding);
    }
    _recheck_token_limit();
    if (counted && conversation_table->sorted_by_tokens()) {
        // A sort by "# Tokens" under this encoding, from the counts now held.
        conversation_table->apply_sort();
    }
}

void MainWindow::_carry_token_counts(const RewritePlan& plan)
{
    _carried_token_counts.reset();
    if (current_index) {
        _carried_token_counts = token_counts_after_rewrite(*current_index, plan);
        _carried_token_counts_path = _open_path;
    }
}

void MainWindow::_on_token_options_changed()
{
    if (!current_index) {
        return;
    }
    _apply_token_options();
    current_index->clear_all_summary_cache();
    Q_EMIT conversation_table->model()->layoutChanged();
    // A sort by "# Tokens" follows the encoding: its keys are those of the new counts.
    if (conversation_table->sorted_by_tokens()) {
        conversation_table->apply_sort();
    }
    _save_current_file_state();
}

void MainWindow::_recheck_token_limit()
{
    TokenLimitValidator* check = find_token_limit_validator(_system_validators);
    if (check == nullptr || !check->enabled || !current_index
        || !current_index->validation_registry.has_validator(check->validator_id)
        || current_index->token_limit_judged_by == check->token_limit()) {
        return;
    }
    // Without the counts the lines would be counted twice: the count under way decides.
    if (!token_counts_complete(*current_index, check->token_limit().encoding) && _token_worker) {
        return;
    }
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    revalidate_token_limit(*current_index, *check);
    QApplication::restoreOverrideCursor();
    CacheMap bundle = _disk_cache_ui_members();
    bundle.set("file_cache", current_index->write_memory_cache_to_file());
    save_file_cache_in_background(_open_path.toStdString(), CacheValue(std::move(bundle)), current_index->message_hashes);
    Q_EMIT conversation_table->model()->layoutChanged();
    conversation_table->refresh_after_save();
}

void MainWindow::_start_token_count(const std::string& encoding)
{
    _cancel_token_count();
    std::string error;
    std::shared_ptr<const tokens::Encoding> loaded = tokens::load_encoding(encoding, &error);
    if (!loaded) {
        statusBar()->showMessage(QStringLiteral("Cannot count tokens: %1").arg(QString::fromStdString(error)), 5000);
        return;
    }
    // One line of text with a link: no taller than the status bar's own messages, so the
    // window's layout does not move while a count runs.
    if (_token_progress == nullptr) {
        _token_progress = new QLabel(statusBar());
        _token_progress->setObjectName(QStringLiteral("TokenCountProgress"));
        connect(_token_progress, &QLabel::linkActivated, this, [this] {
            _cancel_token_count();
            conversation_table->token_count_stopped();
        });
        statusBar()->addPermanentWidget(_token_progress);
    }
    _show_token_progress(0);
    _token_progress->show();

    auto* worker = new tokens::TokenCountWorker(current_index->data_path(), current_index->line_index_snapshot(),
                                                std::move(loaded), this);
    current_index->token_count_running = true;
    _token_worker = worker;
    const std::uint64_t generation = ++_token_generation;
    connect(worker, &tokens::TokenCountWorker::progress, this, [this, generation](int percent) {
        if (generation == _token_generation) {
            _show_token_progress(percent);
        }
    });
    connect(worker, &QThread::finished, this, [this, generation] { _on_token_count_finished(generation); });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start(QThread::LowPriority);
}

void MainWindow::_show_token_progress(int percent)
{
    if (_token_progress != nullptr) {
        _token_progress->setText(
            QStringLiteral("Counting tokens: %1% <a href=\"cancel\">Cancel</a>").arg(percent));
    }
}

void MainWindow::_cancel_token_count()
{
    // Reports of the cancelled count are ignored from now on.
    ++_token_generation;
    if (_token_worker) {
        tokens::TokenCountWorker* worker = _token_worker.data();
        _token_worker = nullptr;
        worker->cancel();
        worker->wait();
        // The lines counted before the stop keep their counts; the others show no
        // count until a count is asked for again.
        if (current_index) {
            keep_partial_token_counts(*current_index, worker->encoding()->name(), worker->index(),
                                      std::move(worker->result.values));
        }
    }
    if (_token_progress != nullptr) {
        _token_progress->hide();
    }
    if (current_index && current_index->token_count_running) {
        current_index->token_count_running = false;
        current_index->clear_all_summary_cache();
        Q_EMIT conversation_table->model()->layoutChanged();
    }
}

void MainWindow::_on_token_count_finished(std::uint64_t generation)
{
    tokens::TokenCountWorker* worker = _token_worker.data();
    if (generation != _token_generation || worker == nullptr) {
        return;
    }
    _token_worker = nullptr;
    if (_token_progress != nullptr) {
        _token_progress->hide();
    }
    if (!current_index) {
        return;
    }
    current_index->token_count_running = false;
    if (worker->result.cancelled || worker->result.error) {
        current_index->clear_all_summary_cache();
        Q_EMIT conversation_table->model()->layoutChanged();
        conversation_table->token_count_stopped();
    }
    if (worker->result.cancelled) {
        return;
    }
    if (worker->result.error) {
        statusBar()->showMessage(QStringLiteral("Could not count the tokens of %1: %2")
                                     .arg(QFileInfo(_open_path).fileName(), QString::fromStdString(*worker->result.error)),
                                 5000);
        return;
    }
    // A count of an index since replaced (a save) is of no use.
    if (!install_token_counts(*current_index, worker->encoding()->name(), worker->index(), std::move(worker->result.values))) {
        _apply_token_options();
        return;
    }
    current_index->clear_all_summary_cache();
    Q_EMIT conversation_table->model()->layoutChanged();
    _recheck_token_limit();
    if (conversation_table->sorted_by_tokens()) {
        conversation_table->apply_sort();
    }
}

}  // namespace kestrune
