// Structured blocks of the chat page: JSON tables and data grids, tool calls and results,
// reasoning blocks and inline tool calls.

#include "viewer/chat_renderer.h"

#include "json/json_writer.h"
#include "json/utf8.h"
#include "model/conversation_model_message.h"

#include <set>

namespace kestrune {

namespace {

// Turns JSON values, tool calls, tool results and reasoning text into HTML fragments held in
// strings. render_json is the recursive core: it picks a grid, table, list or plain span by the
// value's shape, and the tool blocks call it whenever their input can be read as structured data,
// falling back to preformatted text. Raw text is escaped where it enters a fragment, while
// parameters named body_html or escaped go in unchanged, so the caller must escape those
// beforehand. _parse_inline_tool_calls cuts raw message text into segments, and
// _render_inline_tool_block draws a tool segment. The functions keep no state between calls.
constexpr std::string_view kPreStyle =
    "margin: 0; font-family: monospace; white-space: pre-wrap; word-wrap: break-word;";

// The text form of a scalar as shown in JSON tables.
std::string scalar_text(const json::Value& value)
{
    // render_json deals with objects and arrays before it calls this, so from there only scalars
    // arrive. A BigInteger goes out as its stored text and never passes through a numeric type
    // that could round it.
    switch (value.type()) {
    case json::Type::Null:
        return "null";
    case json::Type::Bool:
        return value.as_bool() ? "true" : "false";
    case json::Type::Integer:
        return std::to_string(value.as_integer());
    case json::Type::BigInteger:
        return value.big_integer_text();
    case json::Type::Double:
        return json::format_double(value.as_double());
    case json::Type::String:
        return value.as_string();
    default:
        return json::text_form(value);
    }
}

bool is_key_char(char c)
{
    // Plain ASCII ranges, independent of the locale. The bytes of a multi-byte UTF-8 character
    // fail every test, so a key with an accented letter is refused.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Reads "key=value" lines; nothing unless every non-blank line has a valid, unique key.
std::optional<json::Value> parse_key_value_lines(std::string_view text)
{
    json::Object result;
    std::set<std::string> seen;
    std::size_t pos = 0;
    // The bound is <= so that empty text and text ending in a newline yield a last empty line,
    // which is skipped as blank. For "a=1\nb=2" (7 bytes) pos goes 0, 4, 8 and the loop stops.
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (utf8::strip_unicode(line).empty()) {
            continue;
        }
        // Only the first equals sign splits the line: "url=a=b" gives the key "url" and the value
        // "a=b". Values stay strings, so "n=5" stores the text "5".
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view key = utf8::strip_unicode(line.substr(0, eq));
        if (key.empty()) {
            return std::nullopt;
        }
        for (char c : key) {
            if (!is_key_char(c)) {
                return std::nullopt;
            }
        }
        // A repeated key rejects the whole text instead of letting the later value win, so no line
        // disappears from the display unnoticed.
        if (!seen.insert(std::string(key)).second) {
            return std::nullopt;
        }
        result.set(key, json::Value(std::string(utf8::strip_unicode(line.substr(eq + 1)))));
    }
    // Reached with nothing collected when the text was empty or held only blank lines.
    if (result.empty()) {
        return std::nullopt;
    }
    return json::Value(std::move(result));
}

// Arguments or a result: text holding JSON is parsed; objects and arrays are taken as
// they are; anything else stays unparsed.
std::optional<json::Value> structured_value(const json::Value& value)
{
    // Numbers, booleans and null pass both tests and give nothing, which makes the caller show
    // their text form in a preformatted block.
    if (value.is_container()) {
        return value;
    }
    if (value.is_string()) {
        return parse_json_text(value.as_string());
    }
    return std::nullopt;
}

// Inserts its argument unchanged, so the text must already have gone through escape_html.
std::string pre_block(std::string_view escaped)
{
    std::string out = "<pre style=\"";
    out += kPreStyle;
    out += "\">";
    out += escaped;
    out += "</pre>";
    return out;
}

}  // namespace

// Escapes both kinds of quote as well as the ampersand and angle brackets, so the result fits in
// element text and in quoted attributes. It makes a single pass over the input, so the ampersands
// it writes are not escaped again; calling it twice on the same text would do that. Going byte by
// byte cannot split a UTF-8 character, since the five characters are ASCII.
std::string ChatRenderer::escape_html(std::string_view text)
{
    std::string out;
    // Leaves an eighth extra for entities: 80 bytes of text reserve 90. This is only a first
    // guess, and the string still grows when more is needed.
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#x27;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Escaping has to come first. In the other order the inserted break tags would be escaped too and
// show up as text.
std::string ChatRenderer::escape_with_breaks(std::string_view text)
{
    const std::string escaped = escape_html(text);
    std::string out;
    out.reserve(escaped.size());
    for (char c : escaped) {
        if (c == '\n') {
            out += "<br>";
        } else {
            out += c;
        }
    }
    return out;
}

bool ChatRenderer::_is_list_of_dicts(const json::Value& value)
{
    // An empty array is not a list of records, so render_json goes on and shows it as "[]" instead
    // of as a grid without columns.
    if (!value.is_array() || value.as_array().empty()) {
        return false;
    }
    for (const json::Value& element : value.as_array()) {
        if (!element.is_object()) {
            return false;
        }
    }
    return true;
}

// The record-list test must stay ahead of the general array branch, which would otherwise turn
// every such list into bullets. One element that is not an object is enough to get bullets:
// [{"a":1},2] becomes a list holding a small table and a span. Recursion goes as deep as the value
// is nested.
std::string ChatRenderer::render_json(const json::Value& value)
{
    if (_is_list_of_dicts(value)) {
        return _render_data_grid(value);
    }
    if (value.is_object()) {
        const json::Object& object = value.as_object();
        if (object.empty()) {
            return "{}";
        }
        std::string out = "<table class=\"json-table\">";
        for (const json::Member& member : object) {
            // A list of records takes the full width of the table, with its key as a heading
            // above, instead of being squeezed into the value column.
            if (_is_list_of_dicts(member.value)) {
                out += "<tr><td colspan=\"2\" style=\"padding: 8px 0;\">"
                       "<div style=\"font-weight: 600; font-size: 0.85em; text-transform: uppercase; "
                       "letter-spacing: 0.5px; opacity: 0.7;\">📂 ";
                out += escape_html(member.key);
                out += "</div>";
                out += _render_data_grid(member.value);
                out += "</td></tr>";
            } else {
                out += "<tr><td class=\"json-key\">";
                out += escape_html(member.key);
                out += "</td><td>";
                out += render_json(member.value);
                out += "</td></tr>";
            }
        }
        out += "</table>";
        return out;
    }
    if (value.is_array()) {
        const json::Array& array = value.as_array();
        if (array.empty()) {
            return "[]";
        }
        std::string out = "<ul class=\"json-list\">";
        for (const json::Value& element : array) {
            out += "<li>";
            out += render_json(element);
            out += "</li>";
        }
        out += "</ul>";
        return out;
    }
    return "<span class=\"json-value\">" + escape_html(scalar_text(value)) + "</span>";
}

// The columns are the union of the keys of all records, in the order they are first seen.
// [{"a":1},{"b":2,"a":3}] gives the columns a and b, and the first row has a blank cell under b.
std::string ChatRenderer::_render_data_grid(const json::Value& records)
{
    if (!records.is_array() || records.as_array().empty()) {
        return {};
    }
    std::vector<std::string> columns;
    // The set answers whether a key was already seen and the vector keeps the order; taking
    // columns from the set would sort them.
    std::set<std::string> known;
    for (const json::Value& record : records.as_array()) {
        if (!record.is_object()) {
            continue;
        }
        for (const json::Member& member : record.as_object()) {
            if (known.insert(member.key).second) {
                columns.push_back(member.key);
            }
        }
    }
    // Records that are all empty objects, as in [{}], produce no markup at all.
    if (columns.empty()) {
        return {};
    }
    std::string out =
        "<table class=\"data-grid\" style=\"border-collapse: collapse; width: 100%; margin: 8px 0; "
        "font-size: 0.9em; background: rgba(0, 0, 0, 0.02); border-radius: 6px;\"><thead><tr>";
    for (const std::string& column : columns) {
        out += "<th style=\"text-align: left; padding: 6px 12px; font-weight: 600; "
               "border-bottom: 2px solid var(--theme-border-color);\">";
        out += escape_html(column);
        out += "</th>";
    }
    out += "</tr></thead><tbody>";
    const json::Value empty_text{std::string()};
    for (const json::Value& record : records.as_array()) {
        out += "<tr>";
        for (const std::string& column : columns) {
            // A missing key gives a blank cell, whereas a key that is present with null shows the
            // word "null". An entry that is not an object gives a row of blanks.
            const json::Value* cell = record.is_object() ? record.find(column) : nullptr;
            out += "<td style=\"padding: 6px 12px; border-bottom: 1px solid var(--theme-border-color);\">";
            out += render_json(cell != nullptr ? *cell : empty_text);
            out += "</td>";
        }
        out += "</tr>";
    }
    out += "</tbody></table>";
    return out;
}

std::string ChatRenderer::render_tool_call_block(std::string_view name, const json::Value& arguments,
                                                 std::string_view call_id)
{
    std::string out = "<div class=\"tool-call-block\"><div class=\"tool-call-header\">🛠️ Call: ";
    out += escape_html(name);
    if (!call_id.empty()) {
        out += " (ID: ";
        out += escape_html(call_id);
        out += ")";
    }
    out += "</div><div class=\"tool-call-body\">";
    // Arguments often come as a string holding JSON; once parsed they show as a table, like
    // arguments passed as an object.
    if (const std::optional<json::Value> parsed = structured_value(arguments)) {
        out += render_json(*parsed);
    } else {
        out += pre_block(escape_html(json::text_form(arguments)));
    }
    out += "</div></div>";
    return out;
}

// The title is escaped here but body_html is not, so the caller must pass finished HTML.
std::string ChatRenderer::render_tool_result_block(std::string_view title, std::string_view body_html)
{
    std::string out = "<div class=\"tool-result-block\"><div class=\"tool-result-header\">";
    out += escape_html(title);
    out += "</div><div class=\"tool-result-content\">";
    out += body_html;
    out += "</div></div>";
    return out;
}

std::string ChatRenderer::render_thinking_block(std::string_view body_html)
{
    std::string out = "<div class=\"thinking-block\"><div class=\"thinking-header\">🧠 Thinking</div>"
                      "<div class=\"thinking-body\">";
    out += body_html;
    out += "</div></div>";
    return out;
}

// Works on text that escape_html has already treated, because it searches for the escaped spelling
// of the tags. pos marks the start of the text not yet copied and search_from the place where the
// next search begins. An unclosed tag moves only search_from, so the tag is copied later as
// ordinary text.
std::string ChatRenderer::_parse_thinking_blocks(std::string_view escaped_text)
{
    static constexpr std::string_view kNames[] = {"think", "thought"};
    std::string out;
    std::size_t pos = 0;
    std::size_t search_from = 0;
    while (true) {
        // The earliest opening tag at or after search_from.
        std::size_t open_at = std::string_view::npos;
        std::string_view open_name;
        for (std::string_view name : kNames) {
            const std::string tag = "&lt;" + std::string(name) + "&gt;";
            const std::size_t at = escaped_text.find(tag, search_from);
            // A failed find returns npos, the largest value, so it never counts as earlier than a
            // real match.
            if (at < open_at) {
                open_at = at;
                open_name = name;
            }
        }
        if (open_at == std::string_view::npos) {
            break;
        }
        const std::string open_tag = "&lt;" + std::string(open_name) + "&gt;";
        const std::string close_tag = "&lt;/" + std::string(open_name) + "&gt;";
        const std::size_t inner_start = open_at + open_tag.size();
        // Takes the nearest closing tag of the same name, so a nested tag of that name does not
        // extend the block.
        const std::size_t close_at = escaped_text.find(close_tag, inner_start);
        if (close_at == std::string_view::npos) {
            // Unclosed: stays as text; look for later tags after it.
            search_from = inner_start;
            continue;
        }
        out.append(escaped_text.substr(pos, open_at - pos));
        out += render_thinking_block(escaped_text.substr(inner_start, close_at - inner_start));
        pos = close_at + close_tag.size();
        search_from = pos;
    }
    out.append(escaped_text.substr(pos));
    return out;
}

// Splits at the first marker only; later markers stay inside the tool segment. Text ahead of the
// marker is dropped if blank and otherwise kept untrimmed, while the tool content is trimmed and
// may end up empty.
std::vector<InlineSegment> ChatRenderer::_parse_inline_tool_calls(const json::Value& text)
{
    if (!text.is_string()) {
        return {InlineSegment{"text", json::text_form(text), {}, {}}};
    }
    static constexpr std::string_view kMarker = "<|python_tag|>";
    const std::string& s = text.as_string();
    const std::size_t at = s.find(kMarker);
    if (at == std::string::npos) {
        return {InlineSegment{"text", s, {}, {}}};
    }
    std::vector<InlineSegment> segments;
    const std::string before = s.substr(0, at);
    if (!utf8::strip_unicode(before).empty()) {
        segments.push_back(InlineSegment{"text", before, {}, {}});
    }
    const std::string_view after = std::string_view(s).substr(at + kMarker.size());
    segments.push_back(InlineSegment{"tool_call", std::string(utf8::strip_unicode(after)), "python", "python_tag"});
    return segments;
}

std::string ChatRenderer::_render_inline_tool_block(const InlineSegment& segment)
{
    std::string title;
    if (segment.tool_type == "python") {
        title = "💻 Python Interpreter Call";
    } else {
        // The name is escaped here because the title is added to the output as it stands.
        title = "🛠️ Tool Call (" + escape_html(segment.name) + ")";
    }
    const std::string_view content = utf8::strip_unicode(segment.content);
    std::optional<json::Value> parsed = parse_json_text(content);
    // Tried only after JSON has failed. "x=1\ny=2" becomes a table of two rows, but "print(a=1)"
    // is refused because its key would be "print(a", and it is shown as preformatted text.
    if (!parsed && content.find('=') != std::string_view::npos) {
        parsed = parse_key_value_lines(content);
    }
    std::string out = "<div class=\"tool-call-block\" style=\"margin-top: 8px;\"><div class=\"tool-call-header\">";
    out += title;
    out += "</div><div class=\"tool-call-body\">";
    if (parsed) {
        out += render_json(*parsed);
    } else {
        out += pre_block(escape_html(content));
    }
    out += "</div></div>";
    return out;
}

}  // namespace kestrune
