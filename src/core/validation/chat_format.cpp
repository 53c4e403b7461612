#include "validation/chat_format.h"

#include "json/json_writer.h"
#include "json/utf8.h"
#include "model/conversation_model_layout.h"
#include "model/conversation_model_sharegpt.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace kestrune {

using json::Value;

namespace {

// Speakers whose messages carry tool output or calls rather than a user's or an
// assistant's words.
constexpr std::array<std::string_view, 5> kToolRoles = {"tool", "function", "observation", "ipython",
                                                        "function_call"};

bool has_type(const Value& block, std::string_view type)
{
    const Value* found = block.find("type");
    return found != nullptr && found->is_string() && found->as_string() == type;
}

const Value* non_null(const Value& m, std::string_view key)
{
    return m.find_non_null(key);
}

std::string id_text(const Value& id)
{
    return json::text_form(id);
}

struct PendingCall {
    std::string id;
    std::size_t message = 0;
    std::string path;
};

class Checker {
public:
    Checker(const RoleConfig& roles, std::string prefix) : roles_(roles), prefix_(std::move(prefix)) {}

    CheckResult run(const json::Array& messages)
    {
        std::size_t last_message = 0;
        bool any = false;
        for (std::size_t i = 0; i < messages.size(); ++i) {
            if (messages[i].is_object()) {
                last_message = i;
                any = true;
            }
        }
        if (!any) {
            return fail("No messages in a layout Kestrune reads", prefix_.empty() ? std::string() : trimmed_prefix());
        }
        for (std::size_t i = 0; i < messages.size(); ++i) {
            const Value& m = messages[i];
            if (!m.is_object()) {
                continue;
            }
            if (CheckResult r = check_message(m, i, i == last_message); !r.is_valid) {
                return r;
            }
        }
        if (!seen_user_) {
            return fail("No user message", trimmed_prefix());
        }
        if (!seen_assistant_) {
            return fail("No assistant message", trimmed_prefix());
        }
        return CheckResult::success();
    }

private:
    std::string path(std::size_t i, std::string_view rest = {}) const
    {
        std::string p = prefix_ + std::to_string(i);
        if (!rest.empty()) {
            p += '.';
            p += rest;
        }
        return p;
    }

    std::string trimmed_prefix() const
    {
        return prefix_.empty() ? std::string() : prefix_.substr(0, prefix_.size() - 1);
    }

    static CheckResult fail(std::string message, std::string failing_path)
    {
        return CheckResult{false, std::move(message), std::move(failing_path), -1};
    }

    static std::string label(std::size_t i) { return "Message " + std::to_string(i) + ": "; }

    // Tool results this message carries: (id, path of the id); an empty id for a result
    // without one.
    std::vector<std::pair<std::string, std::string>> results_of(const Value& m, std::size_t i) const
    {
        std::vector<std::pair<std::string, std::string>> found;
        if (const Value* id = non_null(m, "tool_call_id")) {
            found.emplace_back(id_text(*id), path(i, "tool_call_id"));
        }
        if (const Value* content = m.find("content"); content != nullptr && content->is_array()) {
            const json::Array& blocks = content->as_array();
            for (std::size_t k = 0; k < blocks.size(); ++k) {
                if (blocks[k].is_object() && has_type(blocks[k], "tool_result")) {
                    const Value* id = non_null(blocks[k], "tool_use_id");
                    found.emplace_back(id != nullptr ? id_text(*id) : std::string(),
                                       path(i, "content." + std::to_string(k) + ".tool_use_id"));
                }
            }
        }
        if (const Value* parts = m.find("parts"); parts != nullptr && parts->is_array()) {
            for (const Value& part : parts->as_array()) {
                if (part.is_object() && part.contains("function_response")) {
                    found.emplace_back(std::string(), path(i));
                }
            }
        }
        return found;
    }

    // Tool calls this message makes: (id, path of the id); an empty id for a call
    // without one.
    std::vector<std::pair<std::string, std::string>> calls_of(const Value& m, std::size_t i) const
    {
        std::vector<std::pair<std::string, std::string>> found;
        if (const Value* calls = non_null(m, "tool_calls")) {
            if (calls->is_array()) {
                const json::Array& list = calls->as_array();
                for (std::size_t k = 0; k < list.size(); ++k) {
                    const Value* id = list[k].is_object() ? non_null(list[k], "id") : nullptr;
                    found.emplace_back(id != nullptr ? id_text(*id) : std::string(),
                                       path(i, "tool_calls." + std::to_string(k) + ".id"));
                }
            } else {
                found.emplace_back(std::string(), path(i, "tool_calls"));
            }
        }
        if (non_null(m, "function_call") != nullptr) {
            found.emplace_back(std::string(), path(i, "function_call"));
        }
        const std::string_view content_key = message_content_key(m);
        if (const Value* content = m.find(content_key); content != nullptr && content->is_array()) {
            const json::Array& blocks = content->as_array();
            for (std::size_t k = 0; k < blocks.size(); ++k) {
                if (blocks[k].is_object() && (has_type(blocks[k], "tool_use") || is_value_tool_call_block(blocks[k]))) {
                    const Value* id = non_null(blocks[k], "id");
                    found.emplace_back(id != nullptr ? id_text(*id) : std::string(),
                                       path(i, std::string(content_key) + "." + std::to_string(k) + ".id"));
                }
            }
        }
        if (const Value* parts = m.find("parts"); parts != nullptr && parts->is_array()) {
            for (const Value& part : parts->as_array()) {
                if (part.is_object() && part.contains("function_call")) {
                    found.emplace_back(std::string(), path(i));
                }
            }
        }
        return found;
    }

    // Whether the message has something besides empty text: a non-text block or part,
    // a thought, or text that is not only white space.
    static bool has_substance(const Value& m, std::string_view content_key)
    {
        if (non_null(m, "reasoning_content") != nullptr || non_null(m, "reasoning") != nullptr) {
            return true;
        }
        const auto non_blank = [](const Value* text) {
            return text != nullptr && (!text->is_string() || !utf8::strip_unicode(text->as_string()).empty());
        };
        const auto elements_have_substance = [&](const json::Array& elements, bool in_parts) {
            for (const Value& element : elements) {
                if (!element.is_object()) {
                    if (non_blank(&element)) {
                        return true;
                    }
                    continue;
                }
                const bool text_element = in_parts ? element.contains("text") : has_type(element, "text");
                if (!text_element) {
                    return true;
                }
                if (non_blank(element.find(in_parts ? std::string_view("text") : block_payload_key(element, "text")))) {
                    return true;
                }
            }
            return false;
        };
        if (const Value* parts = m.find("parts"); parts != nullptr && parts->is_array()) {
            if (elements_have_substance(parts->as_array(), true)) {
                return true;
            }
        }
        const Value* content = m.find(content_key);
        if (content == nullptr || content->is_null()) {
            return false;
        }
        if (content->is_array()) {
            return elements_have_substance(content->as_array(), false);
        }
        if (content->is_object()) {
            return !content->as_object().empty();
        }
        return non_blank(content);
    }

    CheckResult check_message(const Value& m, std::size_t i, bool last)
    {
        const std::string_view role_key = message_role_key(m);
        const std::string_view content_key = message_content_key(m);
        const Value* role = m.find(role_key);
        const std::optional<std::string_view> role_text =
            role != nullptr ? RoleValue(*role).text() : std::optional<std::string_view>();
        const auto results = results_of(m, i);
        const auto calls = calls_of(m, i);

        // Calls left open when the conversation goes on without their results.
        if (results.empty() && !pending_.empty()) {
            const PendingCall& open = pending_.front();
            return fail(label(open.message) + "tool call " + open.id + " has no result", open.path);
        }
        for (const auto& [id, id_path] : results) {
            if (id.empty()) {
                continue;
            }
            auto it = std::find_if(pending_.begin(), pending_.end(), [&](const PendingCall& c) { return c.id == id; });
            if (it == pending_.end()) {
                if (std::find(answered_.begin(), answered_.end(), id) == answered_.end()) {
                    return fail(label(i) + "tool result " + id + " matches no earlier call", id_path);
                }
                continue;
            }
            answered_.push_back(id);
            pending_.erase(it);
        }

        if (!role_text || role_text->empty()) {
            return fail(label(i) + "no role", path(i));
        }
        const std::string lowered = utf8::to_lower(*role_text);
        const bool tool_role = std::find(kToolRoles.begin(), kToolRoles.end(), lowered) != kToolRoles.end();
        const bool known = roles_.normalize(*role_text).has_value();
        if (!known && !tool_role && results.empty()) {
            return fail(label(i) + "role \"" + std::string(*role_text) + "\" is in no role category",
                        path(i, role_key));
        }
        const bool user = roles_.is_user(*role_text);
        const bool assistant = roles_.is_assistant(*role_text);
        seen_user_ = seen_user_ || user;
        seen_assistant_ = seen_assistant_ || assistant;

        if ((user || assistant) && calls.empty() && results.empty() && !has_substance(m, content_key)) {
            return fail(label(i) + "empty " + std::string(user ? "user" : "assistant") + " message",
                        path(i, content_key));
        }

        if (!last) {
            for (const auto& [id, id_path] : calls) {
                if (!id.empty()) {
                    pending_.push_back(PendingCall{id, i, id_path});
                }
            }
        }
        return CheckResult::success();
    }

    const RoleConfig& roles_;
    std::string prefix_;
    std::vector<PendingCall> pending_;
    std::vector<std::string> answered_;
    bool seen_user_ = false;
    bool seen_assistant_ = false;
};

}  // namespace

CheckResult check_chat_format(const json::Value& line, const RoleConfig& roles)
{
    std::string prefix;
    if (line.is_object() && !is_standalone_message(line)) {
        prefix = get_messages_key(line) + ".";
    }
    const Value messages = extract_messages_list(line);
    if (!messages.is_array() || messages.as_array().empty()) {
        const bool has_key = !prefix.empty() && line.contains(prefix.substr(0, prefix.size() - 1));
        return CheckResult{false, "No messages in a layout Kestrune reads",
                           has_key ? prefix.substr(0, prefix.size() - 1) : std::string(), -1};
    }
    if (is_standalone_message(line)) {
        // A line that is one message: paths are its own keys.
        Checker checker(roles, std::string());
        CheckResult r = checker.run(messages.as_array());
        if (!r.is_valid && r.failing_path.starts_with("0")) {
            r.failing_path = r.failing_path.size() > 2 ? r.failing_path.substr(2) : std::string();
        }
        return r;
    }
    return Checker(roles, prefix).run(messages.as_array());
}

}  // namespace kestrune
