/*
 * Rebuilds the stored form of an edited document by walking it side by side with the parsed
 * reference line. restored_document parses both and passes them to restore_json_text_values, which
 * calls restored_text where JSON was held as text; that calls back for the levels inside. The two
 * write-back functions differ in the separators they write and in what they return for text that
 * does not parse.
 */
#include "model/line_write_back.h"

#include "json/json_reader.h"
#include "json/json_writer.h"
#include "json/utf8.h"
#include "model/conversation_model_message.h"

namespace kestrune {

using json::Value;

namespace {

// The text of a value that was JSON text in the reference: the reference's own text
// while the value is what that text says (compared in written form, so 1.0 and 1
// differ), new JSON text otherwise.
Value restored_text(const Value& edited, const std::string& reference_text, const Value& reference_inner)
{
    // Must come before the comparison: deeper JSON text is still a string in the reference but
    // expanded in the edit, so the two would differ even when nothing was changed.
    const Value restored = restore_json_text_values(edited, reference_inner);
    // White space does not count here: a reference text of { "a": 1 } and an edited {"a":1}
    // compare equal, and the text with its spaces is returned.
    if (json::to_compact(restored) == json::to_compact(reference_inner)) {
        return Value(reference_text);
    }
    return Value(json::to_inline(restored));
}

std::optional<Value> restored_document(std::string_view reference_line, std::string_view text)
{
    std::optional<Value> edited = json::try_parse(text);
    if (!edited) {
        return std::nullopt;
    }
    // A reference that does not parse is no failure: the edit is then kept with its expanded
    // values as they are.
    const std::optional<Value> reference = json::try_parse(reference_line);
    return reference ? restore_json_text_values(*edited, *reference) : std::move(*edited);
}

}  // namespace

json::Value restore_json_text_values(const json::Value& edited, const json::Value& reference)
{
    if (reference.is_string() && edited.is_container()) {
        if (std::optional<Value> inner = parse_json_text(reference.as_string())) {
            return restored_text(edited, reference.as_string(), *inner);
        }
        return edited;
    }
    if (edited.is_object() && reference.is_object()) {
        json::Object out;
        for (const json::Member& member : edited.as_object()) {
            // Members pair up by key, so moving one keeps its original text; a new or renamed key
            // has no counterpart and its value is taken as edited.
            const Value* ref = reference.find(member.key);
            out.set(member.key, ref != nullptr ? restore_json_text_values(member.value, *ref) : member.value);
        }
        return Value(std::move(out));
    }
    if (edited.is_array() && reference.is_array()) {
        json::Array out;
        const json::Array& refs = reference.as_array();
        const json::Array& values = edited.as_array();
        out.reserve(values.size());
        for (std::size_t i = 0; i < values.size(); ++i) {
            // Elements pair up by index, and those past the reference's end are taken as edited.
            out.push_back(i < refs.size() ? restore_json_text_values(values[i], refs[i]) : values[i]);
        }
        return Value(std::move(out));
    }
    return edited;
}

std::string pretty_write_back(std::string_view reference_line, std::string_view edited_text)
{
    if (std::optional<Value> document = restored_document(reference_line, edited_text)) {
        return json::to_compact(*document);
    }
    return join_trimmed_lines(edited_text);
}

std::optional<std::string> json_tab_write_back(std::string_view reference_line, std::string_view document)
{
    const std::string_view text = utf8::strip_unicode(document).empty() ? std::string_view("{}") : document;
    if (std::optional<Value> restored = restored_document(reference_line, text)) {
        return json::to_inline(*restored);
    }
    return std::nullopt;
}

std::string join_trimmed_lines(std::string_view text)
{
    std::string out;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        // For two lines "  {" and "  1 }" this builds "{1 }": white space inside a line stays.
        out += utf8::strip_unicode(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return out;
}

}  // namespace kestrune
