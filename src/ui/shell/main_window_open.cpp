// Opening a dataset: reuse of the in-memory index, the disk cache, or a background scan
// behind a progress dialog; the unsaved-changes prompt that guards leaving a line.

#include "shell/main_window.h"

#include "tokens/dataset_token_counts.h"
#include "compressed/working_copy.h"

#include "files/file_cache.h"
#include "files/platform_utils.h"
#include "lines/scan_worker.h"
#include "shell/file_browser.h"
#include "shell/flag_scope.h"
#include "shell/scan_completeness.h"
#include "shell/ui_state_records.h"
#include "shell/unsaved_changes_dialog.h"
#include "viewer/conversation_viewer.h"
#include "validation/validators.h"

#include <QFileInfo>
#include <QMessageBox>
#include <QStatusBar>
#include <QProgressDialog>
#include <QSettings>
#include <QStackedWidget>
#include <QTimer>

#include <cstdio>

namespace kestrune {

namespace {

void print_line(const QString& text)
{
    std::printf("%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

}  // namespace

bool MainWindow::global_root_metadata_enabled() const
{
    return settings->value(QStringLiteral("global_root_metadata_enabled"), true).toBool();
}

bool MainWindow::global_msg1json_metadata_enabled() const
{
    return settings->value(QStringLiteral("global_msg1json_metadata_enabled"), false).toBool();
}

std::vector<std::string> MainWindow::enabled_validator_ids() const
{
    std::vector<std::string> ids;
    bool has_json = false;
    for (const auto& validator : _system_validators) {
        if (validator->enabled) {
            ids.push_back(validator->validator_id);
            has_json = has_json || validator->validator_id == "json_validity";
        }
    }
    if (!has_json) {
        ids.emplace_back("json_validity");
    }
    return ids;
}

std::vector<std::shared_ptr<BaseValidator>> MainWindow::enabled_validators() const
{
    std::vector<std::shared_ptr<BaseValidator>> enabled;
    for (const auto& validator : _system_validators) {
        if (validator->enabled) {
            enabled.push_back(validator);
        }
    }
    return enabled;
}

bool MainWindow::is_scanning() const
{
    return !_scan_worker.isNull();
}

void MainWindow::_deferred_restore_file(const QString& filepath)
{
    load_file(filepath, true);
    if (current_index) {
        file_browser->highlight_file(_open_path);
    }
}

void MainWindow::load_file(const QString& filepath, bool restore_mode)
{
    if (filepath.isEmpty() || !QFileInfo::exists(filepath)) {
        return;
    }
    if (!_check_unsaved_changes()) {
        return;
    }
    _stop_file_polling();
    _save_current_file_state();
    remember_column_widths();
    _cancel_active_scan();

    _pending_restore_mode = restore_mode;
    const QString path = QFileInfo(filepath).absoluteFilePath();
    settings->setValue(QStringLiteral("last_file"), path);

    FlagScope loading(_is_loading_file);
    if (_try_in_memory_road(path)) {
        return;
    }
    std::optional<CacheValue> bundle;
    if (_try_disk_road(path, bundle)) {
        return;
    }
    _start_scan(path, bundle);
}

bool MainWindow::_try_in_memory_road(const QString& path)
{
    const auto found = _in_memory_cache.find(path);
    if (found == _in_memory_cache.end()) {
        return false;
    }
    const std::shared_ptr<FileCache> cached = found.value();
    const std::optional<FileIdentity> identity = get_file_identity(path.toStdString());
    // A compressed dataset is read through its working copy, which the cache may have
    // lost meanwhile.
    const bool unchanged = identity && cached->file_metadata.mtime == identity->mtime &&
                           cached->file_metadata.size == identity->size &&
                           (!cached->is_compressed() || current_working_copy(cached->filepath()));
    if (unchanged && is_scan_result_complete(scan_result_facts(*cached), global_root_metadata_enabled(),
                                             global_msg1json_metadata_enabled(), enabled_validator_ids())) {
        current_index = cached;
        _open_path = path;
        _record_file_identity(path);
        _finalize_file_load();
        return true;
    }
    if (unchanged) {
        print_line(QStringLiteral("Memory cache for %1 is incomplete for current settings. Dropping to disk cache.")
                       .arg(path));
    }
    _in_memory_cache.erase(found);
    return false;
}

bool MainWindow::_try_disk_road(const QString& path, std::optional<CacheValue>& bundle)
{
    bundle = load_file_cache(path.toStdString());
    if (!bundle) {
        return false;
    }
    const CacheValue record(map_or_empty(bundle->find("file_cache")));
    const CacheMap ui_state = map_or_empty(bundle->find("ui_state"));
    const bool root_enabled = global_root_metadata_enabled();
    const bool msg1json_enabled = global_msg1json_metadata_enabled();
    if (!is_scan_result_complete(scan_result_facts(record), root_enabled, msg1json_enabled, enabled_validator_ids())) {
        print_line(QStringLiteral("Disk cache for %1 is incomplete for current settings. Forcing rescan.").arg(path));
        return false;
    }
    CacheSettings cache_settings;
    cache_settings.root_metadata_enabled = root_enabled;
    cache_settings.msg1json_metadata_enabled = msg1json_enabled;
    current_index = FileCache::read_file_cache_into_memory(path.toStdString(), record, cache_settings);
    _open_path = path;
    _in_memory_cache.insert(path, current_index);
    if (!ui_state.empty()) {
        column_widths_cache.insert(path, column_widths_from_cache(ui_state.find("column_widths")));
    }
    _record_file_identity(path);
    _finalize_file_load(&*bundle);
    return true;
}

void MainWindow::_start_scan(const QString& path, const std::optional<CacheValue>& bundle)
{
    // Only a valid bundle carries its UI state over to the new scan.
    _pending_ui_state_to_restore = bundle ? map_or_empty(bundle->find("ui_state")) : CacheMap();
    current_index = std::make_shared<FileCache>(path.toStdString());
    _open_path = path;

    // Only validators that run are given to the scan: a validator that did not run must
    // stay unregistered, so that switching it on later forces a new scan.
    // The scan judges every line by the roles of the file's first line.
    if (ChatFormatValidator* chat_format = find_chat_format_validator(_system_validators)) {
        chat_format->clear_role_config();
    }
    // The "Too long" check counts by the dataset's own encoding and limit.
    if (TokenLimitValidator* token_limit = find_token_limit_validator(_system_validators)) {
        token_limit->set_token_limit(_stored_token_limit(path));
        current_index->token_limit_judged_by = token_limit->token_limit();
    }
    auto* worker = new ScanWorker(path.toStdString(), global_msg1json_metadata_enabled(), enabled_validators(), this);
    // The window marks duplicate lines without naming the line each one repeats.
    worker->keep_duplicate_origins = false;
    _scan_worker = worker;

    auto* dialog = new QProgressDialog(QStringLiteral("Scanning %1...").arg(QFileInfo(path).fileName()),
                                       QStringLiteral("Cancel"), 0, 100, this);
    dialog->setWindowTitle(QStringLiteral("Loading File"));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setMinimumDuration(0);
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->setValue(0);
    _progress_dialog = dialog;
    dialog->show();

    const std::uint64_t generation = ++_scan_generation;
    connect(worker, &ScanWorker::progress, this, [this, generation](int percent) {
        if (generation == _scan_generation) {
            _on_scan_progress(percent);
        }
    });
    connect(worker, &ScanWorker::scan_complete, this, [this, generation](LineIndexSnapshot line_offsets) {
        if (generation == _scan_generation) {
            _on_scan_complete(std::move(line_offsets));
        }
    });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    connect(dialog, &QProgressDialog::canceled, this, &MainWindow::_on_scan_canceled);
    worker->start();
}

void MainWindow::_on_scan_progress(int percent)
{
    if (_progress_dialog) {
        _progress_dialog->setValue(percent);
    }
}

void MainWindow::_cancel_active_scan()
{
    if (_scan_worker) {
        // Reports the cancelled scan has already queued are ignored from now on.
        ++_scan_generation;
        _scan_worker->cancel();
        _scan_worker->wait();
        _scan_worker = nullptr;
    }
    if (_progress_dialog) {
        // Closing the dialog emits its cancel signal: cut it first.
        disconnect(_progress_dialog, &QProgressDialog::canceled, this, &MainWindow::_on_scan_canceled);
        _progress_dialog->close();
        _progress_dialog->deleteLater();
        _progress_dialog = nullptr;
    }
}

void MainWindow::_on_scan_canceled()
{
    _cancel_active_scan();
    conversation_table->set_index(nullptr);
    current_index.reset();
    _open_path.clear();
    // Nothing is open, so the conversation page has nothing to show.
    stack->setCurrentIndex(0);
    _update_window_title();
}

void MainWindow::_on_scan_complete(LineIndexSnapshot line_offsets)
{
    if (_progress_dialog) {
        disconnect(_progress_dialog, &QProgressDialog::canceled, this, &MainWindow::_on_scan_canceled);
        _progress_dialog->close();
        _progress_dialog->deleteLater();
        _progress_dialog = nullptr;
    }
    ScanWorker* worker = _scan_worker.data();
    if (worker != nullptr) {
        worker->wait();
    }
    _scan_worker = nullptr;
    if (!current_index) {
        return;
    }

    const bool root_enabled = global_root_metadata_enabled();
    const PathCounts* meta_counts = worker != nullptr && root_enabled ? &worker->meta_path_counts : nullptr;
    const PathCounts* root_counts = worker != nullptr && root_enabled ? &worker->root_props_path_counts : nullptr;
    const std::optional<std::vector<std::string>>* msg1json_paths =
        worker != nullptr && worker->msg1json_metadata_paths ? &worker->msg1json_metadata_paths : nullptr;
    current_index->apply_scan_results(std::move(line_offsets), meta_counts, msg1json_paths, root_counts);
    if (worker != nullptr) {
        current_index->validation_registry = std::move(worker->validation_registry);
        if (!worker->message_hashes.empty()) {
            current_index->message_hashes =
                std::make_shared<std::vector<std::uint64_t>>(std::move(worker->message_hashes));
        }
        // The "Too long" check counted every line: the column, sorting and the
        // statistics read those counts.
        adopt_scanned_token_counts(*current_index, worker->token_encoding, std::move(worker->token_counts));
    }

    const QString path = _open_path;
    const std::optional<FileIdentity> scanned = worker != nullptr ? worker->scanned_identity : std::nullopt;
    if (!_pending_ui_state_to_restore.empty()) {
        column_widths_cache.insert(path, column_widths_from_cache(_pending_ui_state_to_restore.find("column_widths")));
    }
    const CacheValue bundle(CacheMap{
        {"file_cache", current_index->write_memory_cache_to_file()},
        {"ui_state", CacheValue(_pending_ui_state_to_restore)},
    });
    // The record carries the file's identity of now; it may be trusted later only when
    // that is the identity the scan saw from start to end.
    const bool identity_holds = scanned && current_index->file_metadata.mtime == scanned->mtime
                                && current_index->file_metadata.size == scanned->size;
    if (identity_holds) {
        _in_memory_cache.insert(path, current_index);
        // Written behind the window: the index of a big file is hundreds of MB.
        save_file_cache_in_background(path.toStdString(), bundle, current_index->message_hashes);
    }
    _pending_ui_state_to_restore = CacheMap();

    FlagScope loading(_is_loading_file);
    // A file that changed under the scan is reported by the next poll and reloaded.
    _watch_file_identity(identity_holds ? scanned : std::optional<FileIdentity>(FileIdentity{-1.0, -1}));
    _finalize_file_load(&bundle);
    if (worker != nullptr && worker->scan_error) {
        _report_scan_error(QString::fromStdString(*worker->scan_error));
    }
}

void MainWindow::_report_scan_error(const QString& error)
{
    QString text = QStringLiteral("Kestrune could not read all of %1: %2.\n\nThe %3 lines read before this are shown.")
                       .arg(QFileInfo(_open_path).fileName(), error)
                       .arg(current_index ? current_index->line_count() : 0);
    if (current_index && current_index->read_only_reason()) {
        text += QStringLiteral(" The file is read-only: edits to it cannot be saved.");
    }
    statusBar()->showMessage(QStringLiteral("Could not read all of %1: %2").arg(QFileInfo(_open_path).fileName(), error));
    // Not modal: the lines read are there to look at behind it.
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("File Not Fully Read"), text, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

bool MainWindow::_check_unsaved_changes()
{
    if (conversation_viewer == nullptr || !conversation_viewer->is_dirty()) {
        return true;
    }
    UnsavedChangesDialog dialog(this);
    switch (dialog.ask()) {
    case UnsavedChangesDialog::Save:
        return on_save_clicked();
    case UnsavedChangesDialog::Discard:
        conversation_viewer->commit_dirty();
        return true;
    case UnsavedChangesDialog::Cancel:
        break;
    }
    return false;
}

}  // namespace kestrune
