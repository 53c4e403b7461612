// The chat page: turns, message frames, message bodies and the page shell.

#include "viewer/chat_renderer.h"

#include "json/json_writer.h"
#include "json/utf8.h"
#include "model/conversation_model_conversation.h"
#include "model/conversation_model_layout.h"
#include "model/conversation_model_sharegpt.h"
#include "model/conversation_model_turns.h"

#include <QStringView>

#include <algorithm>
#include <array>
#include <optional>

namespace kestrune {

namespace {

// Pasted unescaped into a single-quoted script string inside a double-quoted onclick attribute, so
// the text must stay free of quotes, apostrophes and backslashes.
constexpr std::string_view kEditWarning = "Please save or cancel your current changes before editing another message.";

// Code-point offsets of the line to byte offsets, built on first use for one page.
class LineSlicer {
public:
    explicit LineSlicer(std::string_view line) : _line(line) {}

    // Returns the half-open range from cp_start to cp_end as a copy. For "aéb" the offsets are 0,
    // 1, 3, so slice(1, 2) copies bytes 1 and 2, the whole "é". Out-of-range ends are clamped and
    // an inverted range gives an empty string.
    std::string slice(std::int64_t cp_start, std::int64_t cp_end)
    {
        if (!_built) {
            build();
        }
        const auto clamp = [this](std::int64_t cp) -> std::size_t {
            if (cp <= 0) {
                return 0;
            }
            // The code-point count itself has no entry in the table, yet it is a valid exclusive
            // end, so it maps to the byte size like anything beyond it.
            if (static_cast<std::size_t>(cp) >= _offsets.size()) {
                return _line.size();
            }
            return _offsets[static_cast<std::size_t>(cp)];
        };
        const std::size_t begin = clamp(cp_start);
        const std::size_t end = clamp(cp_end);
        return end > begin ? std::string(_line.substr(begin, end - begin)) : std::string();
    }

private:
    void build()
    {
        _built = true;
        _offsets.reserve(_line.size());
        for (std::size_t i = 0; i < _line.size(); ++i) {
            // UTF-8 continuation bytes have the form 10xxxxxx; any other byte begins a code point
            // and gets an entry.
            if ((static_cast<unsigned char>(_line[i]) & 0xC0) != 0x80) {
                _offsets.push_back(i);
            }
        }
    }

    // A view, not a copy: the text passed to the constructor must outlive the slicer.
    std::string_view _line;
    // A separate flag, because an empty line leaves the table empty even after it has been built.
    bool _built = false;
    std::vector<std::size_t> _offsets;
};

// State shared by the render functions during one get_html call. The references must outlive that
// call. The context is passed non-const where a slice may be taken, since the first slice fills
// the offset table that later messages reuse.
struct PageContext {
    const Conversation& conversation;
    const FailureMap& failures;
    const RoleConfig& roles;
    LineSlicer slicer;
};

// A member that is present and truthy, or nullptr.
const json::Value* truthy_member(const json::Value& object, std::string_view key)
{
    if (!object.is_object()) {
        return nullptr;
    }
    const json::Value* v = object.find(key);
    return v != nullptr && v->truthy() ? v : nullptr;
}

// The order of the keys is their priority: a falsy value under an earlier key does not hide a
// truthy one under a later key. The pointer refers into `object` and lasts no longer than it does.
const json::Value* first_truthy(const json::Value& object, std::initializer_list<std::string_view> keys)
{
    for (std::string_view key : keys) {
        if (const json::Value* v = truthy_member(object, key)) {
            return v;
        }
    }
    return nullptr;
}

// The result is already HTML-escaped, so callers insert it as it is. Case mapping goes through
// QString so that it also works on non-ASCII roles; "SYSTEM" becomes "System".
std::string role_display_name(std::string_view role)
{
    QString text = QString::fromUtf8(role.data(), static_cast<qsizetype>(role.size())).toLower();
    if (!text.isEmpty()) {
        // Upper-case the first code point (which may be a surrogate pair).
        const qsizetype first_len = text.at(0).isHighSurrogate() && text.size() > 1 ? 2 : 1;
        text = text.left(first_len).toUpper() + text.mid(first_len);
    }
    return ChatRenderer::escape_html(text.toStdString());
}

std::string index_text(std::size_t i)
{
    return std::to_string(i);
}

// A button whose click calls one bridge slot with an integer index computed here.
std::string bridge_button(std::string_view classes, std::string_view title, std::string_view label,
                          std::string_view slot, std::size_t argument)
{
    std::string out = "<button class=\"";
    out += classes;
    out += "\"";
    // The class list, title, label and slot name are inserted without escaping, so callers must
    // pass fixed text and never text from the dataset.
    if (!title.empty()) {
        out += " title=\"";
        out += title;
        out += "\"";
    }
    // The page starts with bridge set to null and fills it in when the web channel connects; a
    // click before that does nothing.
    out += " onclick=\"if (bridge) { bridge.";
    out += slot;
    out += "(";
    out += index_text(argument);
    out += "); }\">";
    out += label;
    out += "</button>";
    return out;
}

// `position` counts gaps between turns: 0 is the gap before the first turn, and t + 1 is the one
// after turn t.
std::string insertion_line(std::size_t position, bool first)
{
    std::string out = first ? "<div class=\"insertion-line first-line\">" : "<div class=\"insertion-line\">";
    out += bridge_button("insert-btn", {}, "+ Add Turn", "add_turn", position);
    out += bridge_button("insert-btn", {}, "+ Add System", "add_system", position);
    out += "</div>";
    return out;
}

// The click has three outcomes. With no inline editor on the page it starts editing this message;
// with an editor inside this message's content it cancels that edit; with one elsewhere it only
// shows the warning, so unsaved changes there are kept. The lookup relies on the "msg-content-" id
// that render_message writes. The script's && is written as character references because it sits
// in an attribute.
std::string edit_button(std::size_t msg_index, std::string_view title)
{
    const std::string i = index_text(msg_index);
    std::string out = "<button class=\"msg-btn edit-msg\" title=\"";
    out += title;
    out += "\" onclick=\"(function () { if (!bridge) { return; } "
           "var editor = document.querySelector('.inline-editor'); "
           "if (editor) { var holder = document.getElementById('msg-content-" + i + "'); "
           "if (holder &amp;&amp; holder.contains(editor)) { bridge.on_inline_cancel(" + i + "); } "
           "else { bridge.show_warning('";
    out += kEditWarning;
    out += "'); } } else { bridge.edit_message(" + i + "); } })();\">✏️</button>";
    return out;
}

// Escaped text with breaks, with an optional error mark at code point `error_pos`.
std::string marked_text(std::string_view text, std::int64_t error_pos)
{
    // `error_pos` must not be negative, since it is cast to an unsigned type. The text is cut on
    // code-point boundaries and the three pieces are escaped separately, so the span survives as
    // markup: "a<b" with position 1 marks the escaped "<" alone.
    const std::size_t begin = utf8::byte_offset_of(text, static_cast<std::size_t>(error_pos));
    const std::size_t end = utf8::byte_offset_of(text, static_cast<std::size_t>(error_pos) + 1);
    std::string out = ChatRenderer::escape_with_breaks(text.substr(0, begin));
    out += "<span class=\"validation-char-error\">";
    out += ChatRenderer::escape_html(text.substr(begin, end - begin));
    out += "</span>";
    out += ChatRenderer::escape_with_breaks(text.substr(end));
    return out;
}

// Whether a failing path points into message `msg_index` (its role, its tool calls, its
// blocks or parts, or the message itself), in any of the layouts a line can have.
bool path_in_message(std::string_view path, std::size_t msg_index)
{
    // Drops a leading container key, so that "<key>.2.role" is examined as "2.role". The dot is
    // required, so a longer key that merely starts with the same letters is left alone.
    for (std::string_view key : MESSAGES_KEYS) {
        if (path.size() > key.size() && path.starts_with(key) && path[key.size()] == '.') {
            path.remove_prefix(key.size() + 1);
            break;
        }
    }
    const std::size_t digits = path.find_first_not_of("0123456789");
    const std::string_view index = path.substr(0, digits);
    if (index.empty()) {
        // A line that is one message: its paths are the message's own keys.
        return msg_index == 0 && !path.empty() && path.find('.') != 0
               && std::find(MESSAGES_KEYS.begin(), MESSAGES_KEYS.end(), path) == MESSAGES_KEYS.end();
    }
    // The index must be a complete path segment: "2" and "2.role" go on to the comparison, while
    // "2x" is refused.
    if (digits != std::string_view::npos && path[digits] != '.') {
        return false;
    }
    // Comparing as text avoids overflow on a long run of digits, and keeps "1" from matching
    // message 12.
    return index == index_text(msg_index);
}

// Where the error mark goes in the text of message `msg_index`: the failure's own
// position when it points at that text; the first character when it points at another
// part of the message (a role, a tool call, a block), or at the text without a position.
// -1 when no failure concerns the message.
std::int64_t message_mark(const PageContext& ctx, std::size_t msg_index)
{
    // The whole list is searched for a failure at the text itself before any other is considered,
    // so an exact position wins over an earlier failure on, say, the role. Within a pass the first
    // entry wins. An offset of -1 is raised to 0.
    for (const auto& [path, record] : ctx.failures) {
        if (match_validation_path(path, static_cast<std::int64_t>(msg_index))) {
            return std::max<std::int64_t>(record.offset, 0);
        }
    }
    for (const auto& [path, record] : ctx.failures) {
        if (path_in_message(path, msg_index)) {
            return 0;
        }
    }
    return -1;
}

std::string render_plain_text(PageContext& ctx, const MessageObject& message, std::size_t msg_index)
{
    std::string display = message.content;
    std::int64_t error_pos = -1;
    const bool looks_json = utf8::looks_like_json(message.content);
    const std::string& raw_line = ctx.conversation.raw_line ? *ctx.conversation.raw_line : std::string();
    // Text that looks like JSON is shown as it is written in the source line, cut out by
    // code-point range. A missing source_end makes the range, and so the display, empty.
    if (looks_json && message.source_start.has_value() && !raw_line.empty()) {
        display = ctx.slicer.slice(*message.source_start, message.source_end.value_or(*message.source_start));
        // message_mark is not asked here: its offsets count in the decoded text, while the display
        // is raw source, where escapes such as \n take two characters. Only raw_error_offset is
        // used for this slice.
        if (message.raw_error_offset >= 0) {
            error_pos = message.raw_error_offset;
        }
    } else {
        error_pos = message_mark(ctx, msg_index);
    }
    // A mark at or past the end is dropped: with five code points, position 4 is marked and
    // position 5 is not. An empty text therefore never gets a mark. A marked text returns here and
    // is not split at inline tool calls.
    if (error_pos >= 0 && static_cast<std::size_t>(error_pos) < utf8::count_code_points(display)) {
        return ChatRenderer::_parse_thinking_blocks(marked_text(display, error_pos));
    }
    // Splitting works on the unescaped text, and each text segment is escaped afterwards. Thinking
    // blocks come last, because _parse_thinking_blocks looks for tags in their escaped form.
    const std::vector<InlineSegment> segments = ChatRenderer::_parse_inline_tool_calls(json::Value(display));
    if (segments.size() == 1 && segments.front().type == "text") {
        return ChatRenderer::_parse_thinking_blocks(ChatRenderer::escape_with_breaks(segments.front().content));
    }
    std::string out;
    for (const InlineSegment& segment : segments) {
        if (segment.type == "text") {
            out += ChatRenderer::_parse_thinking_blocks(ChatRenderer::escape_with_breaks(segment.content));
        } else {
            out += ChatRenderer::_render_inline_tool_block(segment);
        }
    }
    return out;
}

// Body of a tool result: structured when it holds JSON, preformatted otherwise.
std::string result_body(const json::Value& result)
{
    std::optional<json::Value> parsed;
    // Arrays and objects are used directly and strings are tried as JSON. A string that yields no
    // value, and any other scalar, ends up as escaped preformatted text.
    if (result.is_container()) {
        parsed = result;
    } else if (result.is_string()) {
        parsed = parse_json_text(result.as_string());
    }
    if (parsed) {
        return ChatRenderer::render_json(*parsed);
    }
    return "<pre style=\"margin: 0; font-family: monospace; white-space: pre-wrap; word-wrap: break-word;\">"
           + ChatRenderer::escape_html(json::text_form(result)) + "</pre>";
}

// Either pointer may be null. Name "search" and id "7" give "(search, ID: 7)" after the heading,
// and with neither the parentheses are left out. The values are not escaped here.
std::string result_title(const json::Value* name, const json::Value* id)
{
    std::string title = "📥 Tool Result";
    std::vector<std::string> parts;
    if (name != nullptr) {
        parts.push_back(json::text_form(*name));
    }
    if (id != nullptr) {
        parts.push_back("ID: " + json::text_form(*id));
    }
    if (!parts.empty()) {
        title += " (";
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (i > 0) {
                title += ", ";
            }
            title += parts[i];
        }
        title += ")";
    }
    return title;
}

// Name and id of a tool result, each kept from the first source that has it.
struct NameAndId {
    std::optional<json::Value> name;
    std::optional<json::Value> id;

    // Fills only what is still unset, so the order in which callers offer sources is their
    // priority. Values are copied, so a source need not outlive the call.
    void take(const json::Value& source)
    {
        if (!name) {
            if (const json::Value* v = truthy_member(source, "name")) {
                name = *v;
            }
        }
        if (!id) {
            if (const json::Value* v = first_truthy(source, {"tool_call_id", "tool_use_id"})) {
                id = *v;
            }
        }
    }
};

std::string render_tool_result_message(const MessageObject& message)
{
    // Name and id are gathered from the most direct source to the least: the message's own name,
    // its raw object, the two forms of tool_results, then the content blocks. The body does not
    // depend on this search and is taken from the message's content text.
    NameAndId found;
    if (message.name && !message.name->empty()) {
        found.name = json::Value(*message.name);
    }
    found.take(message.raw_dict);
    if (message.tool_results && message.tool_results->is_object()) {
        found.take(*message.tool_results);
    }
    if (const json::Value* results = message.raw_dict.is_object() ? message.raw_dict.find("tool_results") : nullptr;
        results != nullptr && results->is_object()) {
        found.take(*results);
    }
    if (const json::Value* content = message.raw_dict.is_object() ? message.raw_dict.find("content") : nullptr;
        content != nullptr && content->is_array()) {
        for (const json::Value& block : content->as_array()) {
            if (block.is_object()) {
                found.take(block);
            }
        }
    }
    // The role stands in as the name for these two roles, and only after every other source has
    // failed to supply one.
    if (!found.name && (message.role == "ipython" || message.role == "environment")) {
        found.name = json::Value(message.role);
    }
    const std::string title = result_title(found.name ? &*found.name : nullptr, found.id ? &*found.id : nullptr);
    return ChatRenderer::render_tool_result_block(title, result_body(json::Value(message.content)));
}

// Declared ahead because render_multipart uses it for single calls, before the definition further
// down.
std::string render_tool_calls_of(const json::Value& calls);

// The path of a media block that carries it under `value` ("image_url", "audio" and so
// on), or nullptr.
const json::Value* media_block_path(std::string_view kind, const json::Value& block)
{
    static constexpr std::array<std::string_view, 8> kMediaKinds = {
        "image_url", "image", "input_image", "audio", "input_audio", "video", "video_url", "file"};
    if (std::find(kMediaKinds.begin(), kMediaKinds.end(), kind) == kMediaKinds.end()) {
        return nullptr;
    }
    // A known kind whose "value" is missing or not a string gives nullptr, so render_multipart
    // goes on to its later branches and shows the block as JSON.
    const json::Value* value = block.find("value");
    return value != nullptr && value->is_string() ? value : nullptr;
}

std::string render_media_caption(std::string_view kind, const std::string& path)
{
    // The first matching test wins. "input_image" gets the picture icon through its ending, and
    // "file" falls through to the paper clip. The path is shown as text only; no media element is
    // created.
    const std::string_view icon = kind.starts_with("image") || kind.ends_with("image") ? "🖼️"
                                  : kind.find("audio") != std::string_view::npos      ? "🔊"
                                  : kind.starts_with("video")                          ? "🎞️"
                                                                                       : "📎";
    return "<div class=\"media-caption\" style=\"margin-bottom: 8px; opacity: 0.85;\">" + std::string(icon) + " "
           + ChatRenderer::escape_html(std::string(kind)) + ": <code>" + ChatRenderer::escape_html(path)
           + "</code></div>";
}

// An explicit truthy "type" decides; the other tests infer the kind from the members present.
// "thought" is tested before "text", so {"thought": true, "text": "x"} is "thinking" and not
// ordinary text. An empty result means the kind is unknown.
std::string block_kind(const json::Value& block)
{
    if (const json::Value* type = block.find("type"); type != nullptr && type->truthy()) {
        return json::text_form(*type);
    }
    if (const json::Value* thought = block.find("thought"); thought != nullptr && thought->is_bool() && thought->as_bool()) {
        return "thinking";
    }
    if (block.contains("text")) {
        return "text";
    }
    if (block.contains("function_call")) {
        return "tool_use";
    }
    if (block.contains("function_response")) {
        return "tool_result";
    }
    return {};
}

std::string render_multipart(const json::Array& blocks)
{
    std::string out;
    // True while the last block drawn was text, so a separator appears only between neighbouring
    // text parts.
    bool previous_text = false;
    for (const json::Value& block : blocks) {
        if (!block.is_object()) {
            out += "<div style=\"margin-bottom: 8px;\">" + ChatRenderer::escape_html(json::text_form(block)) + "</div>";
            previous_text = false;
            continue;
        }
        // The order of the branches matters: thought and tool-call blocks that carry their data
        // under "value" are recognised before the media and generic cases, and what matches
        // nothing is still shown as JSON.
        const std::string kind = block_kind(block);
        if (kind == "text") {
            if (previous_text) {
                out += "<div class=\"text-part-separator\"></div>";
            }
            const json::Value* text = block.find(block_payload_key(block, "text"));
            out += "<div style=\"margin-bottom: 8px; white-space: pre-wrap; word-wrap: break-word;\">";
            out += ChatRenderer::escape_html(text != nullptr ? json::text_form(*text) : std::string());
            out += "</div>";
            previous_text = true;
        } else if (kind == "tool_result") {
            // Some results are wrapped in "function_response"; name, id and payload are then read
            // from inside the wrapper, otherwise from the block itself.
            const json::Value* response = truthy_member(block, "function_response");
            const json::Value& inner = response != nullptr ? *response : block;
            const json::Value* result = first_truthy(inner, {"response", "content"});
            NameAndId found;
            found.take(inner);
            const std::string title = result_title(found.name ? &*found.name : nullptr, found.id ? &*found.id : nullptr);
            out += ChatRenderer::render_tool_result_block(
                title, result_body(result != nullptr ? *result : json::Value(std::string())));
            previous_text = false;
        } else if (kind == "thinking" || is_value_thought_block(block)) {
            // Thoughts are not drawn here, as render_body puts thought_content above the content.
            // previous_text is left unchanged, so two text parts with a thought between them still
            // get a separator.
            continue;
        } else if (is_value_tool_call_block(block)) {
            // The single call is wrapped in an array so that it goes through the same rendering as
            // a message's tool_calls list.
            out += render_tool_calls_of(json::Value(json::Array{value_block_tool_call(block)}));
            previous_text = false;
        } else if (const json::Value* path = media_block_path(kind, block)) {
            out += render_media_caption(kind, json::text_form(*path));
            previous_text = false;
        } else if (kind == "tool_use") {
            const json::Value* inner_ptr = first_truthy(block, {"function_call", "function"});
            const json::Value& inner = inner_ptr != nullptr ? *inner_ptr : block;
            const json::Value* name = truthy_member(inner, "name");
            const json::Value* arguments = first_truthy(inner, {"arguments", "input", "args"});
            // The id beside the wrapper is preferred to one inside it. When there is no wrapper,
            // `inner` is the block itself and the second lookup finds nothing new.
            const json::Value* id = truthy_member(block, "id");
            if (id == nullptr) {
                id = truthy_member(inner, "id");
            }
            out += ChatRenderer::render_tool_call_block(name != nullptr ? json::text_form(*name) : "tool",
                                                        arguments != nullptr ? *arguments : json::Value(std::string()),
                                                        id != nullptr ? json::text_form(*id) : std::string());
            previous_text = false;
        } else {
            out += "<div class=\"json-block-wrapper\" style=\"margin-bottom: 8px;\"><table class=\"json-table\"><tr><th>📦 Block";
            if (!kind.empty()) {
                out += ": " + ChatRenderer::escape_html(kind);
            }
            out += "</th></tr><tr><td>" + ChatRenderer::render_json(block) + "</td></tr></table></div>";
            previous_text = false;
        }
    }
    return out;
}

// Looks up the content as it was given, before any conversion to text, under the key this message
// uses for it. Null when the raw message is not an object or has no such member.
const json::Value* content_value(const MessageObject& message)
{
    return message.raw_dict.is_object() ? message.raw_dict.find(message.content_key) : nullptr;
}

// The cases are tried from the most specific to plain text, and the order decides overlaps: array
// content is drawn block by block even for a tool result. Failure marks are drawn only by the last
// case, render_plain_text.
std::string render_content(PageContext& ctx, const MessageObject& message, std::size_t msg_index)
{
    const std::string index_attr = " data-msg-index=\"" + index_text(msg_index) + "\"";
    if (message.message_type == MessageObjectType::ACTION) {
        json::Object extra;
        if (message.raw_dict.is_object()) {
            for (const json::Member& member : message.raw_dict.as_object()) {
                // Role and content are left out of the table; if no other member remains, the
                // "Empty Action Message" note is shown instead.
                if (member.key != message_role_key(message.raw_dict) && member.key != message.content_key) {
                    extra.set(member.key, member.value);
                }
            }
        }
        if (extra.empty()) {
            return "<div class=\"json-block-wrapper\"" + index_attr
                   + "><span class=\"empty-action\">Empty Action Message</span></div>";
        }
        return "<div class=\"json-block-wrapper\"" + index_attr
               + "><table class=\"json-table\"><tr><th>🎬 Action</th></tr><tr><td>"
               + ChatRenderer::render_json(json::Value(std::move(extra))) + "</td></tr></table></div>";
    }
    if (const json::Value* value = content_value(message); value != nullptr && value->is_array()) {
        return render_multipart(value->as_array());
    }
    if (message.message_type == MessageObjectType::TOOL_RESULT) {
        return render_tool_result_message(message);
    }
    if (message.is_json && message.parsed_content) {
        return "<div class=\"json-block-wrapper\"" + index_attr + ">" + ChatRenderer::render_json(*message.parsed_content)
               + "</div>";
    }
    return render_plain_text(ctx, message, msg_index);
}

std::string render_tool_calls(const MessageObject& message)
{
    if (!message.tool_calls || !message.tool_calls->truthy() || !message.tool_calls->is_array()) {
        return {};
    }
    // Calls inside array content are drawn in place by render_multipart, so the message's
    // tool_calls list is not drawn as well.
    if (const json::Value* value = content_value(message); value != nullptr && value->is_array()) {
        return {};
    }
    return render_tool_calls_of(*message.tool_calls);
}

// `calls` must be an array, which both callers ensure. Entries that are not objects are skipped.
std::string render_tool_calls_of(const json::Value& calls)
{
    std::string out;
    for (const json::Value& call : calls.as_array()) {
        if (!call.is_object()) {
            continue;
        }
        const json::Value* function = call.find("function");
        const json::Value* name = truthy_member(call, "name");
        // The call's own members come before those of a nested "function": {"function": {"name":
        // "f"}} is titled "f", but a truthy "name" beside it would win. With neither, the title is
        // "tool".
        if (name == nullptr && function != nullptr) {
            name = truthy_member(*function, "name");
        }
        const json::Value* arguments = first_truthy(call, {"arguments", "input", "args"});
        if (arguments == nullptr && function != nullptr) {
            arguments = truthy_member(*function, "arguments");
        }
        const json::Value* id = truthy_member(call, "id");
        out += ChatRenderer::render_tool_call_block(name != nullptr ? json::text_form(*name) : "tool",
                                                    arguments != nullptr ? *arguments : json::Value(std::string()),
                                                    id != nullptr ? json::text_form(*id) : std::string());
    }
    return out;
}

std::string render_body(PageContext& ctx, const MessageObject& message, std::size_t msg_index)
{
    std::string out;
    if (message.thought_content) {
        const std::string thought = json::text_form(*message.thought_content);
        // Null is tested separately, so that it yields no thinking block whatever text form it
        // has.
        if (!thought.empty() && !message.thought_content->is_null()) {
            out += ChatRenderer::render_thinking_block(ChatRenderer::escape_with_breaks(thought));
        }
    }
    out += render_content(ctx, message, msg_index);
    out += render_tool_calls(message);
    return out;
}

std::string render_message(PageContext& ctx, const MessageObject& message, std::size_t msg_index)
{
    const std::string i = index_text(msg_index);
    const std::string content_block =
        "<div class=\"message-content\" id=\"msg-content-" + i + "\">" + render_body(ctx, message, msg_index) + "</div>";
    const std::string display_name = role_display_name(message.role);
    // System messages get a collapsible frame with their own delete button. Other messages offer
    // only editing here; they are deleted through the turn's button in render_turn.
    if (ctx.roles.is_system(message.role)) {
        std::string out = "<details open class=\"system-message\" data-msg-index=\"" + i + "\"><summary>";
        out += display_name;
        out += message.is_json ? " Message (JSON Metadata Detail)" : " Message";
        out += "</summary>";
        out += content_block;
        out += "<div class=\"msg-controls\">";
        out += edit_button(msg_index, "Edit message");
        out += bridge_button("msg-btn delete-msg", "Delete message", "🗑️", "delete_message", msg_index);
        out += "</div></details>";
        return out;
    }
    // Roles that are neither system nor user all take the assistant layout, so tool results appear
    // on that side too.
    const bool user = ctx.roles.is_user(message.role);
    const bool unrecognized = message.message_type == MessageObjectType::UNRECOGNIZED;
    std::string out = user ? "<div class=\"message-wrapper user-wrapper\">" : "<div class=\"message-wrapper assistant-wrapper\">";
    out += unrecognized ? "<div class=\"role-label unrecognized-role\">" : "<div class=\"role-label\">";
    out += display_name;
    if (message.name && !message.name->empty()) {
        out += " (" + ChatRenderer::escape_html(*message.name) + ")";
    }
    if (unrecognized) {
        out += " (Unrecognized)";
    }
    out += "</div>";
    out += user ? "<div class=\"bubble user-bubble\" data-msg-index=\"" : "<div class=\"bubble assistant-bubble\" data-msg-index=\"";
    out += i + "\">";
    out += content_block;
    out += "<div class=\"bubble-controls\">" + edit_button(msg_index, "Edit text") + "</div>";
    out += "</div></div>";
    return out;
}

std::string render_turn(PageContext& ctx, const MessageObjectGroup& group, std::size_t turn_index)
{
    if (group.messages.empty()) {
        return {};
    }
    // A lone system message gets no turn controls, since its frame already has a delete button.
    const bool system_turn =
        group.messages.size() == 1 && group.messages.front()->message_type == MessageObjectType::SYSTEM;
    std::string out = system_turn ? "<div class=\"turn-container system-turn\"" : "<div class=\"turn-container user-assistant-turn\"";
    out += " data-turn-index=\"" + index_text(turn_index) + "\"><div class=\"turn-content\">";
    for (std::size_t k = 0; k < group.messages.size(); ++k) {
        // `indices` runs parallel to `messages` and holds the index used for ids, failure lookup
        // and bridge calls. It is not `k`, which restarts at 0 in each turn.
        out += render_message(ctx, *group.messages[k], group.indices[k]);
    }
    out += "</div>";
    if (!system_turn) {
        out += "<div class=\"turn-controls\">";
        out += bridge_button("turn-btn delete-turn", "Delete entire turn", "🗑️ Delete Turn", "delete_turn", turn_index);
        out += "</div>";
    }
    out += insertion_line(turn_index + 1, false);
    out += "</div>";
    return out;
}

}  // namespace

QString ChatRenderer::get_html(const Conversation& conversation, const Theme& theme, const FailureMap* failures,
                               const RoleConfig* role_config)
{
    // Static, because the context keeps a reference to it when the caller passes no failures.
    static const FailureMap kNoFailures;
    const RoleConfig& roles = role_config != nullptr ? *role_config : DEFAULT_ROLE_CONFIG;
    PageContext ctx{conversation, failures != nullptr ? *failures : kNoFailures, roles,
                    LineSlicer(conversation.raw_line ? std::string_view(*conversation.raw_line) : std::string_view())};

    std::string body = "<div id=\"chat-container\">";
    // Added before any turn is drawn, so a page without turns still offers a place to insert the
    // first one.
    body += insertion_line(0, true);
    const std::vector<MessageObjectGroup> turns = group_conversation_turns(conversation.messages, roles);
    for (std::size_t t = 0; t < turns.size(); ++t) {
        body += render_turn(ctx, turns[t], t);
    }
    if (turns.empty()) {
        // A page that is blank would not say whether the line is empty or unread.
        body += "<div class=\"empty-hint\">No messages in a layout Kestrune reads; see the TEXT or JSON tab</div>";
    }
    body += "</div>";

    QString page = QStringLiteral(
        "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<style>\n");
    page += get_css(theme);
    // Names imported by a module script are local to it, so they are assigned to window for other
    // scripts to reach.
    page += QStringLiteral(
        "</style>\n"
        "<script src=\"qrc:///qtwebchannel/qwebchannel.js\"></script>\n"
        "<script type=\"module\">\n"
        "import { JSONEditor, createJSONEditor } from \"./assets/js/vanilla-jsoneditor.js\";\n"
        "window.JSONEditor = JSONEditor;\n"
        "window.createJSONEditor = createJSONEditor;\n"
        "</script>\n</head>\n<body>\n");
    // The body is assembled as UTF-8 and converted once here.
    page += QString::fromStdString(body);
    // `bridge` is a global variable because the onclick handlers look it up by name. The typeof
    // tests avoid an error where the web channel is absent; bridge then stays null and the buttons
    // do nothing.
    page += QStringLiteral(
        "\n<script>\n"
        "var bridge = null;\n"
        "if (typeof QWebChannel !== 'undefined' && typeof qt !== 'undefined' && qt.webChannelTransport) {\n"
        "    new QWebChannel(qt.webChannelTransport, function (channel) { bridge = channel.objects.bridge; });\n"
        "}\n"
        "</script>\n</body>\n</html>\n");
    return page;
}

}  // namespace kestrune
