/*
 * Turns JSON Lines, fed in pieces of any size, into one indented JSON array sent through a
 * callback. write() cuts the bytes at line feeds and holds an unfinished line in partial_, and
 * put_line() checks a line and emits it as an element. finish() must come last: it puts a final
 * line that had no line feed, then closes the array.
 */
#include "arrays/array_export.h"

#include "arrays/array_layout.h"
#include "json/json_reader.h"


namespace kestrune {

JsonLinesToArray::JsonLinesToArray(Emit emit) : emit_(std::move(emit)) {}

bool JsonLinesToArray::put_line(std::string_view line)
{
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
        line.remove_suffix(1);
    }
    if (line.find_first_not_of(" \t") == std::string_view::npos) {
        return true;
    }
    const std::optional<json::Value> value = json::try_parse(line);
    if (!value || !value->is_object()) {
        error_ = "line " + std::to_string(lines_) + " is not a JSON object, so it cannot go into a JSON array";
        return false;
    }
    static const ArrayLayout layout = default_array_layout();
    // The separator goes before an element, so no comma follows the last one; the first element
    // gets the opening bracket instead.
    const std::string element = (lines_++ == 0 ? "[\n  " : ",\n  ") + format_element(line, layout);
    if (!emit_(element)) {
        error_ = "cannot write the file";
        return false;
    }
    return true;
}

bool JsonLinesToArray::write(std::string_view bytes)
{
    for (std::size_t feed = bytes.find('\n'); feed != std::string_view::npos; feed = bytes.find('\n')) {
        bool ok = true;
        if (partial_.empty()) {
            ok = put_line(bytes.substr(0, feed));
        } else {
            partial_.append(bytes.substr(0, feed));
            ok = put_line(partial_);
            partial_.clear();
        }
        if (!ok) {
            return false;
        }
        bytes.remove_prefix(feed + 1);
    }
    partial_.append(bytes);
    return true;
}

bool JsonLinesToArray::finish()
{
    if (!partial_.empty() && !put_line(partial_)) {
        return false;
    }
    partial_.clear();
    // With no element put, '[' has not been emitted yet, so both brackets are written here.
    if (!emit_(lines_ == 0 ? "[]\n" : "\n]\n")) {
        error_ = "cannot write the file";
        return false;
    }
    return true;
}

}  // namespace kestrune
