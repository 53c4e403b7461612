#pragma once

// Turns one conversation into the complete HTML document of the chat view, with the
// stylesheet built from the theme. Stateless: every operation is a pure function.
//
// Every text that comes from the dataset is HTML-escaped before it enters the page;
// the only script in the page is fixed text, and bridge calls carry only the integer
// indices the renderer itself computes.

#include "json/json_value.h"
#include "model/conversation_model_roles.h"

#include <QString>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrune {

class Conversation;
class MessageObject;
struct Theme;

// Where a validator found an error: a dot path and a character offset into the decoded
// text of the failing string (-1 when none).
struct FailureRecord {
    std::string path;
    std::int64_t offset = -1;
};

// Dot path -> failure, in insertion order.
using FailureMap = std::vector<std::pair<std::string, FailureRecord>>;

// One piece of a message text split at an inline tool-call marker.
struct InlineSegment {
    std::string type;  // "text" or "tool_call"
    std::string content;
    std::string tool_type;
    std::string name;
};

class ChatRenderer {
public:
    static QString get_html(const Conversation& conversation, const Theme& theme,
                            const FailureMap* failures = nullptr, const RoleConfig* role_config = nullptr);
    static QString get_css(const Theme& theme);

    static std::string render_json(const json::Value& value);
    static std::string render_tool_call_block(std::string_view name, const json::Value& arguments,
                                              std::string_view call_id = {});
    // `body_html` is inserted as given.
    static std::string render_tool_result_block(std::string_view title, std::string_view body_html);
    // `body_html` is already escaped.
    static std::string render_thinking_block(std::string_view body_html);

    // Replaces the escaped think/thought tag pairs of already escaped text by thinking
    // blocks; an opening tag without its closing tag stays as text.
    static std::string _parse_thinking_blocks(std::string_view escaped_text);
    static std::vector<InlineSegment> _parse_inline_tool_calls(const json::Value& text);
    static std::string _render_inline_tool_block(const InlineSegment& segment);
    static std::string _render_data_grid(const json::Value& records);
    static bool _is_list_of_dicts(const json::Value& value);

    // Ampersand, angle brackets, double quote and apostrophe as character references.
    static std::string escape_html(std::string_view text);
    // escape_html with every line feed turned into a br element.
    static std::string escape_with_breaks(std::string_view text);
};

}  // namespace kestrune
