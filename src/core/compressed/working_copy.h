#pragma once

// A compressed dataset, and a JSON array of objects (arrays/array_dataset.h), is read
// through a plain copy of its lines kept beside its disk cache: "<name>.plain.jsonl",
// with "<name>.plain.stamp" recording the identity of the file it was made from. The line index, search, the viewer and the
// duplicate check read the copy at offsets as they read a plain file; the compressed
// file stays the dataset, written only by a save. A copy whose stamp no longer matches
// the dataset (or is missing) is made again by the next scan.

#include "files/platform_utils.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kestrune {

// The names under which a dataset's index cache records the working copy its line
// offsets point into (its modification time and size); a record made with another copy
// is not taken.
inline constexpr const char* kWorkingCopyMtimeKey = "working_copy_mtime";
inline constexpr const char* kWorkingCopySizeKey = "working_copy_size";

struct WorkingCopyRecord {
    // The plain copy's size in bytes.
    std::int64_t plain_size = 0;
    // Why the copy ends early: the compressed data was damaged there. Empty when whole.
    std::string damage;
};

std::string working_copy_path(const std::string& dataset_path);
std::string working_copy_stamp_path(const std::string& dataset_path);

// The record of the dataset's working copy when the copy is there, whole as recorded,
// and made from the dataset as it is now.
std::optional<WorkingCopyRecord> current_working_copy(const std::string& dataset_path);
// Stamps the copy as made from the dataset with the identity given (as it is now when
// none is given); false when it cannot. A copy made by reading the file is stamped with
// the identity the file had before it was read: when the file changed meanwhile, the
// stamp does not match it and the copy is made again.
bool record_working_copy(const std::string& dataset_path, const WorkingCopyRecord& record,
                         const std::optional<FileIdentity>& made_from = std::nullopt);
void remove_working_copy(const std::string& dataset_path);

// Why the dataset must not be written through its working copy: the copy no longer
// matches the compressed file, or the file is damaged. Nothing for a plain file or a
// compressed one that may be written.
std::optional<std::string> working_copy_write_refusal(const std::string& dataset_path);

// Where the lines of a dataset are read from: the working copy of a compressed file or
// a JSON array, the file itself otherwise.
std::string dataset_data_path(const std::string& dataset_path);
bool is_compressed_dataset(const std::string& dataset_path);
// A compressed dataset or a JSON array: one whose lines are those of its working copy.
bool reads_through_working_copy(const std::string& dataset_path);

}  // namespace kestrune
