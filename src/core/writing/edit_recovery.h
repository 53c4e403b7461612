#pragma once

// Keeping a line the user was editing when the file changed on disk under it: the text
// cannot be written into the file any more (its index is stale), so it goes into a
// recovery file of its own in the cache folder.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune {

// Writes `text` (with one final line feed) to a new file in the cache folder named
// after the dataset, the line number (1-based) and the time; its path, or nothing with
// the reason in `error`. Clearing the index cache leaves these files alone.
std::optional<std::string> write_recovery_file(const std::string& dataset_path, std::int64_t line_index,
                                               std::string_view text, std::string* error = nullptr);

}  // namespace kestrune
