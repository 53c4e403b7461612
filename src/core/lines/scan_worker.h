#pragma once

// The background scan of a dataset file: builds the line index, counts the metadata and
// root-property paths of its lines, collects the first-message JSON paths of line 0
// and fills the validators' failure sets.

#include "duplicates/duplicate_origins.h"
#include "lines/line_index.h"
#include "lines/path_counts.h"
#include "files/platform_utils.h"
#include "validation/validation_registry.h"

#include <QMetaType>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrune {

class BaseValidator;

class ScanWorker : public QThread {
    Q_OBJECT

public:
    explicit ScanWorker(std::string filepath, bool extract_embedded_metadata = false,
                        std::vector<std::shared_ptr<BaseValidator>> validators = {},
                        QObject* parent = nullptr);
    ~ScanWorker() override;

    // Asks the scan to stop before its next line. Safe from any thread.
    void cancel();

    // Parsing threads used by the scan (0: one per core, at most 4) and the read block
    // size (0: automatic). Set before start().
    int parse_threads = 0;
    std::size_t block_size = 0;
    // Whether `duplicates` gets each duplicate's first line (the duplicate lines are in
    // the registry either way). Set before start().
    bool keep_duplicate_origins = true;

    std::string filepath;
    bool extract_embedded_metadata = false;

    // Results, to be read after scan_complete once the thread has finished.
    PathCounts meta_path_counts;
    PathCounts root_props_path_counts;
    std::optional<std::vector<std::string>> msg1json_metadata_paths;
    ValidationRegistry validation_registry;
    // The file's identity before and after the scan that gave the results, when the two
    // were equal; nothing when the file kept changing while it was scanned (the results
    // then must not be cached under any identity).
    std::optional<FileIdentity> scanned_identity;
    // Why the file could not be read to its end (the results hold the lines before).
    std::optional<std::string> scan_error;

    // Scans run when the file changes during its scan, before giving up.
    static constexpr int SCAN_ATTEMPTS = 3;
    // When the duplicate check ran: every line's conversation hash, and each duplicate
    // line with the first line of its conversation (see keep_duplicate_origins).
    std::vector<std::uint64_t> message_hashes;
    DuplicateOrigins duplicates;
    // When the "Too long" check ran: its encoding and every line's token count (see
    // LineScanResult), to be taken over by the file's token counts.
    std::string token_encoding;
    std::vector<std::uint64_t> token_counts;

Q_SIGNALS:
    void progress(int percent);
    void scan_complete(kestrune::LineIndexSnapshot line_offsets);

protected:
    void run() override;

private:
    std::atomic<bool> _cancelled{false};
    std::vector<std::shared_ptr<BaseValidator>> _validators;
};

}  // namespace kestrune

Q_DECLARE_METATYPE(kestrune::LineIndexSnapshot)
