#pragma once

// The keyword search's fast reading of a line: only the message texts are read, straight
// from the line's bytes, with the SIMD JSON parser (when the build has it). What it does
// not fully understand (see FastLineReader: invalid UTF-8, repeated keys, NaN, deep
// nesting...) it leaves undecided, and the caller parses the line with our own reader.
//
// The texts searched are those of search_message_text: a message's "content" (a string,
// or the "text" and "thinking" of its typed blocks), its "parts" texts and the string
// fields listed in kSearchedStringFields. A new message layout is one more entry there
// or one more case in message_matches.

#include <memory>
#include <optional>
#include <string_view>

namespace kestrune {

class UnicodeTerm;

class FastTextSearcher {
public:
    FastTextSearcher();
    ~FastTextSearcher();
    FastTextSearcher(const FastTextSearcher&) = delete;
    FastTextSearcher& operator=(const FastTextSearcher&) = delete;

    // Whether an object message of the line holds `lowered_term` in its searchable
    // texts; nothing when the line is left to our own reader. `unicode`, when given, is
    // the same term, matched in each text without lowering texts that lack its
    // characters.
    std::optional<bool> line_matches(std::string_view line_bytes, std::string_view lowered_term,
                                     const UnicodeTerm* unicode = nullptr);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrune
