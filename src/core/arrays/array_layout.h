#pragma once

// How a JSON array file lays out its elements, learnt from an element it holds, so that
// an element written into it looks like its neighbours: Python's json.dump with
// indent=2 or indent=4, a tab, or no indent at all with ", " and ": " or "," and ":"
// between tokens; the line ends it uses (LF or CRLF).

#include <string>
#include <string_view>

namespace kestrune {

struct ArrayLayout {
    // One level of indentation; empty when elements are written on one line.
    std::string indent;
    // The indentation of the element's own first and last lines.
    std::string base;
    std::string newline = "\n";
    std::string key_separator = ": ";
    std::string item_separator = ", ";

    bool pretty() const noexcept { return !indent.empty(); }
};

// From the bytes of one element and the white space written before it (since the '['
// or ',' that precedes it).
ArrayLayout detect_array_layout(std::string_view element, std::string_view space_before);

// The layout Python's json.dump(data, f, indent=2) gives, for an array that has no
// element to learn from.
ArrayLayout default_array_layout();

// The JSON text of an element (any white space between its tokens) in the layout. The
// bytes of strings, numbers and literals are kept as they are.
std::string format_element(std::string_view json_text, const ArrayLayout& layout);

}  // namespace kestrune
