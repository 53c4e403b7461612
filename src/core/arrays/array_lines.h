#pragma once

// Reads a JSON array of objects as a stream, a piece at a time, and gives its elements
// as JSON Lines: one element a line, with the white space between its tokens left out
// (the bytes of strings, numbers and literals are given as they are). It records where
// each element lies in the array's own bytes, so that an element can be written back
// over its old bytes. The whole array is never held in memory.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

class ArrayLines {
public:
    // Called with the byte range [start, end) of each element as it ends.
    using ElementSink = std::function<void(std::int64_t start, std::int64_t end)>;

    explicit ArrayLines(ElementSink sink);

    // Reads the next bytes of the file, appending the lines they complete to `out`.
    // False at the first fault, described by error() at error_offset().
    bool feed(std::string_view bytes, std::string& out);
    // The same into `out`, which has room_for(bytes.size()) bytes: `written` of them
    // are given.
    bool feed(std::string_view bytes, char* out, std::size_t& written);
    // Each byte gives at most one, but for an element's closing brace, which also gives
    // the line feed, and an element takes two bytes at least; strings are copied
    // sixteen bytes at a time.
    static constexpr std::size_t room_for(std::size_t input) { return input + input / 2 + 1 + 16; }
    // The file ended: false when the array is not whole.
    bool finish();

    const std::string& error() const noexcept { return error_; }
    std::int64_t error_offset() const noexcept { return error_offset_; }
    std::int64_t elements() const noexcept { return elements_; }
    // Where the array's brackets are, once seen (-1 before).
    std::int64_t open_bracket() const noexcept { return open_; }
    std::int64_t close_bracket() const noexcept { return close_; }

private:
    enum class Top { Start, FirstElement, NextElement, AfterElement, Done, Element };
    enum class Expect { Value, FirstKey, Key, Colon, CommaOrEnd, FirstValue };

    bool feed_bytes(std::string_view bytes, char*& out);
    bool fail(std::int64_t at, std::string message);
    bool element_byte(char c, std::int64_t at, char*& out);
    bool end_scalar(std::int64_t at);
    void value_done();

    ElementSink sink_;
    Top top_ = Top::Start;
    Expect expect_ = Expect::Value;
    // '{' and '[' of the containers open inside the element.
    std::string stack_;
    bool in_string_ = false;
    bool string_is_key_ = false;
    bool escaped_ = false;
    int hex_left_ = 0;
    // The number or literal being read.
    std::string scalar_;
    std::int64_t scalar_start_ = 0;
    std::int64_t offset_ = 0;
    // The end of the last whole line given in the output.
    char* line_end_ = nullptr;
    std::int64_t element_start_ = 0;
    std::int64_t elements_ = 0;
    std::int64_t open_ = -1;
    std::int64_t close_ = -1;
    std::string error_;
    std::int64_t error_offset_ = -1;
};

// What a JSON value starting with this byte is, for messages ("a string", "a number").
const char* json_kind_of(char first);

// The line and column (both from 1, the column in characters) of a byte of the text
// read through `read_at` (pread-like: bytes read into the buffer, 0 at the end).
std::pair<std::int64_t, std::int64_t> line_and_column(
    const std::function<std::int64_t(char*, std::int64_t, std::int64_t)>& read_at, std::int64_t offset);

}  // namespace kestrune
