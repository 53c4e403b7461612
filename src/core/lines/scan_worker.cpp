/*
 * Runs the whole scan on the worker's own thread: run() copies the public settings into the
 * options, calls scan_lines, moves its results into the public members and then emits
 * scan_complete with the line index. Cancelling is a shared atomic flag that scan_lines is given
 * and run() checks again; a cancelled run returns without storing results or emitting
 * scan_complete.
 */
#include "lines/scan_worker.h"

#include "lines/line_scan.h"
#include "validation/validators.h"

#include <cstdio>

namespace kestrune {

ScanWorker::ScanWorker(std::string filepath, bool extract_embedded_metadata,
                       std::vector<std::shared_ptr<BaseValidator>> validators, QObject* parent)
    : QThread(parent),
      filepath(std::move(filepath)),
      extract_embedded_metadata(extract_embedded_metadata),
      _validators(std::move(validators))
{
    // Registered so that the snapshot can travel in a queued signal from this thread to a receiver
    // in another one.
    qRegisterMetaType<kestrune::LineIndexSnapshot>();
    for (const auto& validator : _validators) {
        if (validator) {
            validation_registry.register_validator(validator->validator_id);
        }
    }
}

ScanWorker::~ScanWorker()
{
    // A QThread must not be destroyed while it runs, so the flag is set first and wait() then
    // blocks until run() has returned.
    cancel();
    wait();
}

void ScanWorker::cancel()
{
    _cancelled.store(true, std::memory_order_relaxed);
}

void ScanWorker::run()
{
    LineScanOptions options;
    options.extract_embedded_metadata = extract_embedded_metadata;
    options.validators = _validators;
    options.threads = parse_threads;
    options.block_size = block_size;
    options.duplicate_check.keep_first_lines = keep_duplicate_origins;

    // A file changed while it was read gives an index of neither its old nor its new
    // content: scan again until one scan saw the same file from start to end.
    std::optional<FileIdentity> before = get_file_identity(filepath);
    LineScanResult result;
    for (int attempt = 0; attempt < SCAN_ATTEMPTS; ++attempt) {
        result = scan_lines(filepath, options, _cancelled, [this](int percent) {
            if (!_cancelled.load(std::memory_order_relaxed)) {
                Q_EMIT progress(percent);
            }
        });
        if (result.cancelled || _cancelled.load(std::memory_order_relaxed)) {
            return;
        }
        const std::optional<FileIdentity> after = get_file_identity(filepath);
        // Without both identities no match is possible, so scanned_identity stays empty even
        // though the last attempt's results are kept.
        if (before && after && *before == *after) {
            scanned_identity = after;
            break;
        }
        // The next attempt is compared with the newest state: after A then B, a rescan that ends
        // at B is accepted.
        before = after;
    }
    if (result.error) {
        std::printf("Error scanning file %s: %s\n", filepath.c_str(), result.error->c_str());
        std::fflush(stdout);
    }
    scan_error = result.error;
    meta_path_counts = std::move(result.meta_path_counts);
    root_props_path_counts = std::move(result.root_props_path_counts);
    msg1json_metadata_paths = std::move(result.msg1json_metadata_paths);
    for (std::size_t i = 0; i < _validators.size(); ++i) {
        if (!_validators[i]) {
            continue;
        }
        // failures runs parallel to _validators, so a null validator skips its slot and the index
        // still matches.
        validation_registry.add_failures(_validators[i]->validator_id, std::move(result.failures[i]));
    }
    message_hashes = std::move(result.message_hashes);
    duplicates = std::move(result.duplicates);
    token_encoding = std::move(result.token_encoding);
    token_counts = std::move(result.token_counts);
    Q_EMIT progress(100);
    // Emitted last, since receivers read the members filled above.
    Q_EMIT scan_complete(make_line_index_snapshot(std::move(result.line_offsets)));
}

}  // namespace kestrune
