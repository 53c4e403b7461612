#pragma once

// A ".json" file whose top level is an array of objects is a dataset: element N is its
// line N. It is read through a working copy in JSON Lines, as a compressed dataset is
// (compressed/working_copy.h), made by one streaming pass over the array. Beside the
// copy, "<name>.plain.ranges" records where each element lies in the array's bytes, so
// that a save writes an element over its old bytes and copies the rest as it is.
//
// The ranges file holds one pair of 64-bit numbers [start, end) per element, then the
// offsets of the array's opening and closing brackets (-1 for a bracket not reached).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrune {

// A ".json" file that holds something other than JSON Lines: its first byte that is not
// white space is not '{'. (A ".json" file of objects one a line is read as JSON Lines.)
bool is_json_array_dataset(const std::string& path);
// A ".json" name, in any letter case.
bool has_json_array_name(std::string_view path);

std::string array_ranges_path(const std::string& dataset_path);

struct ElementRange {
    std::int64_t start = 0;
    std::int64_t end = 0;
};

// Reads a ranges file at positions.
class ArrayRanges {
public:
    explicit ArrayRanges(const std::string& ranges_path);
    ~ArrayRanges();
    ArrayRanges(const ArrayRanges&) = delete;
    ArrayRanges& operator=(const ArrayRanges&) = delete;

    bool is_open() const noexcept { return fd_ >= 0; }
    std::int64_t elements() const noexcept { return elements_; }
    std::int64_t open_bracket() const noexcept { return open_; }
    std::int64_t close_bracket() const noexcept { return close_; }
    std::optional<ElementRange> element(std::int64_t index) const;
    // Up to `count` ranges from element `first`.
    bool elements_from(std::int64_t first, std::int64_t count, std::vector<ElementRange>& out) const;

private:
    int fd_ = -1;
    std::int64_t elements_ = 0;
    std::int64_t open_ = -1;
    std::int64_t close_ = -1;
};

// Changes a ranges file where it lies for element `index` rewritten with `new_length`
// bytes: its end moves, and every later element and the closing bracket move by
// `delta`. Only for a file whose dataset's working copy is not stamped as current
// meanwhile (a failure leaves it half changed).
bool shift_array_ranges(const std::string& ranges_path, std::int64_t index, std::int64_t new_length,
                        std::int64_t delta);

// Writes a ranges file through a temporary file; commit() puts it in place.
class ArrayRangesWriter {
public:
    explicit ArrayRangesWriter(const std::string& ranges_path);
    ~ArrayRangesWriter();
    ArrayRangesWriter(const ArrayRangesWriter&) = delete;
    ArrayRangesWriter& operator=(const ArrayRangesWriter&) = delete;

    bool open();
    bool add(std::int64_t start, std::int64_t end);
    bool commit(std::int64_t open_bracket, std::int64_t close_bracket);
    void discard();
    const std::string& error() const;

private:
    bool flush();

    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace kestrune
