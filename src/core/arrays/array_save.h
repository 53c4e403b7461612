#pragma once

// Writing a JSON-array dataset: an edited element goes over its old bytes, in the
// layout the file uses; deleted elements go with the separator before them; inserted
// ones come with the separator the file puts between elements. Every other byte of the
// file is copied as it is. The working copy is written anew beside it and put in place
// after it; the ranges file is changed where it lies for an edited element, written anew
// with the file for insertions and deletions. Until both are done the copy is not stamped
// as the file's, so a save stopped between the steps leaves it to be made again.

#include "files/file_cache.h"
#include "files/platform_utils.h"
#include "lines/line_index.h"
#include "writing/dataset_rewrite.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kestrune {

// Writes `written_line` (one JSON object and its line feed) as element `line_index`,
// which is `old` in the working copy.
bool save_array_element(const std::string& dataset_path, std::int64_t line_index, const LineEntry& old,
                        const std::string& written_line, const SaveProgressCallback& progress, std::string& error);

// The whole-file rewrite (dataset_rewrite.h) of a JSON-array dataset.
RewriteResult rewrite_array_dataset(const std::string& dataset_path, const LineIndex& index,
                                    const std::optional<FileIdentity>& expected_identity, const RewritePlan& plan,
                                    const RewriteProgress& progress);

}  // namespace kestrune
