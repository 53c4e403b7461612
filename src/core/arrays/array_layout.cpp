/*
 * Learns the spacing of a JSON array from one element's bytes and rewrites other JSON text with
 * that spacing. Detection looks at the white space before the element, then at the first colon,
 * comma and line feed outside strings. Formatting drops the white space between tokens and puts
 * the layout's own in its place. Neither checks the JSON: both expect text that has been parsed
 * already.
 */
#include "arrays/array_layout.h"

namespace kestrune {

namespace {

bool is_space(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// The end of the string that starts with the quote at `at`.
std::size_t string_end(std::string_view text, std::size_t at)
{
    // The byte after a backslash is skipped, so an escaped quote does not end the string. A string
    // that is never closed ends at the end of the text, which is also where the callers' loops
    // stop.
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            return i + 1;
        }
    }
    return text.size();
}

std::size_t skip_space(std::string_view text, std::size_t at)
{
    while (at < text.size() && is_space(text[at])) {
        ++at;
    }
    return at;
}

}  // namespace

ArrayLayout default_array_layout()
{
    ArrayLayout layout;
    layout.indent = "  ";
    layout.base = "  ";
    return layout;
}

ArrayLayout detect_array_layout(std::string_view element, std::string_view space_before)
{
    ArrayLayout layout;
    const std::size_t last_feed = space_before.rfind('\n');
    if (last_feed != std::string_view::npos) {
        // The text after the last line feed is the indentation of the element's first line: "\n  "
        // gives a base of two spaces. With no line feed the base stays empty.
        layout.base = std::string(space_before.substr(last_feed + 1));
        if (last_feed > 0 && space_before[last_feed - 1] == '\r') {
            layout.newline = "\r\n";
        }
    }
    bool seen_colon = false;
    bool seen_comma = false;
    bool seen_line = false;
    for (std::size_t i = 0; i < element.size(); ++i) {
        const char c = element[i];
        if (c == '"') {
            // Strings are stepped over whole, so a colon or comma inside one is not taken for a
            // separator.
            i = string_end(element, i) - 1;
            continue;
        }
        if (c == ':' && !seen_colon) {
            seen_colon = true;
            layout.key_separator = i + 1 < element.size() && element[i + 1] == ' ' ? ": " : ":";
        } else if (c == ',' && !seen_comma) {
            seen_comma = true;
            layout.item_separator = i + 1 < element.size() && element[i + 1] == ' ' ? ", " : ",";
        } else if (c == '\n' && !seen_line) {
            seen_line = true;
            layout.newline = i > 0 && element[i - 1] == '\r' ? "\r\n" : "\n";
            // The element's second line is indented one level deeper than its first.
            std::size_t end = i + 1;
            while (end < element.size() && (element[end] == ' ' || element[end] == '\t')) {
                ++end;
            }
            const std::string_view line_indent = element.substr(i + 1, end - i - 1);
            // With a base of two spaces and a second line indented by four, one level is the
            // remaining two. When the second line does not extend the base, its whole indentation
            // is one level and the base is dropped.
            if (line_indent.size() > layout.base.size() && line_indent.substr(0, layout.base.size()) == layout.base) {
                layout.indent = std::string(line_indent.substr(layout.base.size()));
            } else {
                layout.indent = line_indent.empty() ? "  " : std::string(line_indent);
                layout.base.clear();
            }
        }
    }
    // An element with a single member shows no comma, so the spacing after its colon decides.
    if (!seen_comma) {
        layout.item_separator = layout.key_separator == ":" ? "," : ", ";
    }
    return layout;
}

std::string format_element(std::string_view text, const ArrayLayout& layout)
{
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    int depth = 0;
    auto new_line = [&]() {
        out += layout.newline;
        out += layout.base;
        for (int level = 0; level < depth; ++level) {
            out += layout.indent;
        }
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (is_space(c)) {
            continue;
        }
        switch (c) {
        case '"': {
            const std::size_t end = string_end(text, i);
            out.append(text.substr(i, end - i));
            i = end - 1;
            break;
        }
        case '{':
        case '[': {
            // An empty container stays on one line as {} or [], even if the text had white space
            // between its brackets.
            const std::size_t next = skip_space(text, i + 1);
            if (next < text.size() && text[next] == (c == '{' ? '}' : ']')) {
                out += c;
                out += text[next];
                i = next;
                break;
            }
            out += c;
            // Depth goes up before the line break so that members are indented one level more, and
            // goes down before the closing bracket's break so that it lines up with the opening
            // line. The element's first line gets no base here: the caller writes what precedes
            // it.
            ++depth;
            if (layout.pretty()) {
                new_line();
            }
            break;
        }
        case '}':
        case ']':
            --depth;
            if (layout.pretty()) {
                new_line();
            }
            out += c;
            break;
        case ',':
            if (layout.pretty()) {
                out += ',';
                new_line();
            } else {
                out += layout.item_separator;
            }
            break;
        case ':':
            out += layout.key_separator;
            break;
        default:
            out += c;
            break;
        }
    }
    return out;
}

}  // namespace kestrune
