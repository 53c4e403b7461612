#pragma once

// The file names taken for datasets: JSON Lines, plain or compressed, and JSON arrays. A file is read by
// its content (a compressed one is known by its first bytes); the names decide what the
// folder pane lists and what a saved copy is called.

#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

// Glob patterns of dataset names ("*.jsonl", "*.jsonl.zst", ...).
const std::vector<std::string>& dataset_name_patterns();
// Whether the name matches one of them, in any letter case.
bool has_dataset_name(std::string_view path);
// The name of a file to write: as given when it names a dataset, else with ".jsonl"
// added.
std::string with_dataset_suffix(std::string path);
// The filters of a file dialog: every dataset name first, then plain and compressed
// JSON Lines and JSON arrays apart ("JSON Lines (*.jsonl *.ndjson)" ...), separated by ";;".
std::string dataset_dialog_filters();

}  // namespace kestrune
