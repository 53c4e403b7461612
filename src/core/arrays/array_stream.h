#pragma once

// The JSON Lines of a JSON-array dataset, read in one pass over the array, with the
// elements' byte ranges written to the ranges file on the way (array_dataset.h).

#include "arrays/array_dataset.h"
#include "arrays/array_lines.h"
#include "lines/plain_stream.h"

#include <memory>
#include <string>

namespace kestrune {

class ArrayStream final : public PlainStream {
public:
    // Reads the array from `fd` (not owned), from its start; the element ranges go to
    // the dataset's ranges file, or nowhere when no path is given.
    ArrayStream(int fd, const std::string& dataset_path);

    bool open(std::string& error);
    std::int64_t read(char* out, std::size_t capacity) override;
    std::int64_t source_position() const override { return position_; }
    const std::string& error() const override { return error_; }
    bool commit_side_files() override;
    void discard_side_files() override;

private:
    // Reads the next bytes of the array; false at its end or a fault.
    bool fill_input();
    void set_error(const std::string& message, std::int64_t offset);

    int fd_;
    std::unique_ptr<ArrayRangesWriter> ranges_;
    ArrayLines lines_;
    std::string pending_;
    std::size_t pending_at_ = 0;
    std::string input_;
    std::size_t input_at_ = 0;
    std::size_t input_size_ = 0;
    std::int64_t position_ = 0;
    bool ended_ = false;
    bool failed_ = false;
    bool ranges_failed_ = false;
    std::string error_;
};

// About how many bytes the lines of the array in `fd` (`size` bytes) take: the array
// less the white space of its layout, in the proportion its first elements have.
std::int64_t expected_array_lines_size(int fd, std::int64_t size);

// The message of a fault at `offset`, told by line and column.
std::string describe_array_fault(const std::string& message, std::int64_t line, std::int64_t column);

}  // namespace kestrune
