#pragma once

// The chat-format rules written once over a read-only view of a parsed line, so that the
// scan can judge a line straight from the SIMD parser's document and everything else
// from our own values, with the same verdict, text and dot path.
//
// A view V is a small copyable handle with:
//   bool is_object() / is_array() / is_string() / is_null() const
//   std::optional<V> find(std::string_view key) const      (nothing unless an object)
//   bool contains(std::string_view key) const
//   std::string_view as_string() const
//   bool object_empty() const
//   std::string id_text() const                             (a call or result id as text)
//   template <typename F> void for_each_item(F f) const     (f(index, item) over an array)
//   template <typename F> bool any_item(F f) const          (stops at the first true)
// A view may throw to give a line up; the caller decides what that means.

#include "json/utf8.h"
#include "model/conversation_model_layout.h"
#include "model/conversation_model_roles.h"
#include "model/conversation_model_sharegpt.h"
#include "model/json_utils.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrune::chat_check {

// Speakers whose messages carry tool output or calls rather than a user's or an
// assistant's words.
inline constexpr std::array<std::string_view, 5> kToolRoles = {"tool", "function", "observation", "ipython",
                                                               "function_call"};

template <typename V>
bool has_type(const V& block, std::string_view type)
{
    const std::optional<V> found = block.find("type");
    return found && found->is_string() && found->as_string() == type;
}

template <typename V>
std::optional<V> non_null(const V& m, std::string_view key)
{
    std::optional<V> found = m.find(key);
    if (found && found->is_null()) {
        return std::nullopt;
    }
    return found;
}

template <typename V>
bool is_sharegpt(const V& m)
{
    return m.is_object() && !m.contains("role") && !m.contains("content") && !m.contains("parts")
           && m.contains(SHAREGPT_ROLE_KEY) && m.contains(SHAREGPT_CONTENT_KEY);
}

template <typename V>
std::string_view payload_key(const V& block, std::string_view primary)
{
    return block.is_object() && !block.contains(primary) && block.contains(SHAREGPT_CONTENT_KEY)
               ? SHAREGPT_CONTENT_KEY
               : primary;
}

template <typename V>
bool is_value_tool_call(const V& block)
{
    return has_type(block, "tool_call") && block.contains(SHAREGPT_CONTENT_KEY);
}

template <typename V>
bool is_standalone(const V& line)
{
    if (!line.is_object()) {
        return false;
    }
    for (std::string_view key : MESSAGES_KEYS) {
        if (line.contains(key)) {
            return false;
        }
    }
    return line.contains("role") && (line.contains("content") || line.contains("parts"));
}

// Where a line's messages are: the key they sit under (empty for a line that is an
// array or a single message) and the elements of the list (empty when there is none).
template <typename V>
struct MessageList {
    std::string key;
    bool key_present = false;
    bool standalone = false;
    std::vector<V> items;
};

template <typename V>
void read_message_list(const V& line, MessageList<V>& out)
{
    out.key.clear();
    out.key_present = false;
    out.standalone = false;
    out.items.clear();
    if (line.is_array()) {
        line.for_each_item([&](std::size_t, const V& item) { out.items.push_back(item); });
        return;
    }
    if (!line.is_object()) {
        return;
    }
    for (std::string_view key : MESSAGES_KEYS) {
        if (line.contains(key)) {
            out.key = std::string(key);
            out.key_present = true;
            const std::optional<V> found = line.find(key);
            if (found->is_array()) {
                found->for_each_item([&](std::size_t, const V& item) { out.items.push_back(item); });
            }
            return;
        }
    }
    if (is_standalone(line)) {
        out.standalone = true;
        out.items.push_back(line);
        return;
    }
    out.key = std::string(MESSAGES_KEYS.front());
}

// Whether the first message of the list is a ShareGPT message (the default role
// configuration of such a dataset also knows `human`).
template <typename V>
bool first_is_sharegpt(const MessageList<V>& list)
{
    return !list.items.empty() && is_sharegpt(list.items.front());
}

// A call's or a result's id and where it sits in message `message`: the dot path is
// built only when it is reported.
struct IdRef {
    std::string id;
    std::size_t message = 0;
    std::string_view head;  // the message's key ("" for the message itself)
    bool indexed = false;   // an element `index` of that key
    std::size_t index = 0;
    std::string_view tail;  // the element's key ("" for the element itself)
};

template <typename V>
class Checker {
public:
    Checker(const RoleConfig& roles, std::string prefix) : roles_(roles), prefix_(std::move(prefix)) {}

    CheckResult run(const std::vector<V>& messages)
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
            const V& m = messages[i];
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
    using Found = std::vector<IdRef>;

    std::string path(std::size_t i, std::string_view rest = {}) const
    {
        std::string p = prefix_ + std::to_string(i);
        if (!rest.empty()) {
            p += '.';
            p += rest;
        }
        return p;
    }

    std::string path(const IdRef& ref) const
    {
        std::string p = path(ref.message, ref.head);
        if (ref.indexed) {
            p += '.';
            p += std::to_string(ref.index);
        }
        if (!ref.tail.empty()) {
            p += '.';
            p += ref.tail;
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
    Found results_of(const V& m, std::size_t i) const
    {
        Found found;
        if (const std::optional<V> id = non_null(m, "tool_call_id")) {
            found.push_back(IdRef{id->id_text(), i, "tool_call_id"});
        }
        if (const std::optional<V> content = m.find("content"); content && content->is_array()) {
            content->for_each_item([&](std::size_t k, const V& block) {
                if (block.is_object() && has_type(block, "tool_result")) {
                    const std::optional<V> id = non_null(block, "tool_use_id");
                    found.push_back(IdRef{id ? id->id_text() : std::string(), i, "content", true, k, "tool_use_id"});
                }
            });
        }
        if (const std::optional<V> parts = m.find("parts"); parts && parts->is_array()) {
            parts->for_each_item([&](std::size_t, const V& part) {
                if (part.is_object() && part.contains("function_response")) {
                    found.push_back(IdRef{std::string(), i});
                }
            });
        }
        return found;
    }

    // Tool calls this message makes: (id, path of the id); an empty id for a call
    // without one.
    Found calls_of(const V& m, std::size_t i, std::string_view key) const
    {
        Found found;
        if (const std::optional<V> calls = non_null(m, "tool_calls")) {
            if (calls->is_array()) {
                calls->for_each_item([&](std::size_t k, const V& call) {
                    const std::optional<V> id = call.is_object() ? non_null(call, "id") : std::optional<V>();
                    found.push_back(IdRef{id ? id->id_text() : std::string(), i, "tool_calls", true, k, "id"});
                });
            } else {
                found.push_back(IdRef{std::string(), i, "tool_calls"});
            }
        }
        if (non_null(m, "function_call")) {
            found.push_back(IdRef{std::string(), i, "function_call"});
        }
        if (const std::optional<V> content = m.find(key); content && content->is_array()) {
            content->for_each_item([&](std::size_t k, const V& block) {
                if (block.is_object() && (has_type(block, "tool_use") || is_value_tool_call(block))) {
                    const std::optional<V> id = non_null(block, "id");
                    found.push_back(IdRef{id ? id->id_text() : std::string(), i, key, true, k, "id"});
                }
            });
        }
        if (const std::optional<V> parts = m.find("parts"); parts && parts->is_array()) {
            parts->for_each_item([&](std::size_t, const V& part) {
                if (part.is_object() && part.contains("function_call")) {
                    found.push_back(IdRef{std::string(), i});
                }
            });
        }
        return found;
    }

    static bool non_blank(const std::optional<V>& text)
    {
        return text && (!text->is_string() || !utf8::strip_unicode(text->as_string()).empty());
    }

    static bool elements_have_substance(const V& elements, bool in_parts)
    {
        return elements.any_item([&](std::size_t, const V& element) {
            if (!element.is_object()) {
                return non_blank(std::optional<V>(element));
            }
            const bool text_element = in_parts ? element.contains("text") : has_type(element, "text");
            if (!text_element) {
                return true;
            }
            return non_blank(element.find(in_parts ? std::string_view("text") : payload_key(element, "text")));
        });
    }

    // Whether the message has something besides empty text: a non-text block or part,
    // a thought, or text that is not only white space.
    static bool has_substance(const V& m, std::string_view key)
    {
        if (non_null(m, "reasoning_content") || non_null(m, "reasoning")) {
            return true;
        }
        if (const std::optional<V> parts = m.find("parts"); parts && parts->is_array()) {
            if (elements_have_substance(*parts, true)) {
                return true;
            }
        }
        const std::optional<V> content = m.find(key);
        if (!content || content->is_null()) {
            return false;
        }
        if (content->is_array()) {
            return elements_have_substance(*content, false);
        }
        if (content->is_object()) {
            return !content->object_empty();
        }
        return non_blank(content);
    }

    CheckResult check_message(const V& m, std::size_t i, bool last)
    {
        const bool sharegpt = is_sharegpt(m);
        const std::string_view rkey = sharegpt ? SHAREGPT_ROLE_KEY : std::string_view("role");
        const std::string_view ckey = sharegpt ? SHAREGPT_CONTENT_KEY : std::string_view("content");
        const std::optional<V> role = m.find(rkey);
        const std::optional<std::string_view> role_text =
            role && role->is_string() ? std::optional<std::string_view>(role->as_string()) : std::nullopt;
        const Found results = results_of(m, i);
        const Found calls = calls_of(m, i, ckey);

        // Calls left open when the conversation goes on without their results.
        if (results.empty() && !pending_.empty()) {
            const IdRef& open = pending_.front();
            return fail(label(open.message) + "tool call " + open.id + " has no result", path(open));
        }
        for (const IdRef& result : results) {
            if (result.id.empty()) {
                continue;
            }
            auto it = std::find_if(pending_.begin(), pending_.end(), [&](const IdRef& c) { return c.id == result.id; });
            if (it == pending_.end()) {
                if (std::find(answered_.begin(), answered_.end(), result.id) == answered_.end()) {
                    return fail(label(i) + "tool result " + result.id + " matches no earlier call", path(result));
                }
                continue;
            }
            answered_.push_back(result.id);
            pending_.erase(it);
        }

        if (!role_text || role_text->empty()) {
            return fail(label(i) + "no role", path(i));
        }
        // One look-up of the role's category answers every question about it.
        const std::optional<std::string> category = roles_.normalize(*role_text);
        if (!category && results.empty()) {
            const std::string lowered = utf8::to_lower(*role_text);
            if (std::find(kToolRoles.begin(), kToolRoles.end(), lowered) == kToolRoles.end()) {
                return fail(label(i) + "role \"" + std::string(*role_text) + "\" is in no role category",
                            path(i, rkey));
            }
        }
        const bool user = category == "user";
        const bool assistant = category == "assistant";
        seen_user_ = seen_user_ || user;
        seen_assistant_ = seen_assistant_ || assistant;

        if ((user || assistant) && calls.empty() && results.empty() && !has_substance(m, ckey)) {
            return fail(label(i) + "empty " + std::string(user ? "user" : "assistant") + " message", path(i, ckey));
        }

        if (!last) {
            for (const IdRef& call : calls) {
                if (!call.id.empty()) {
                    pending_.push_back(call);
                }
            }
        }
        return CheckResult::success();
    }

    const RoleConfig& roles_;
    std::string prefix_;
    std::vector<IdRef> pending_;
    std::vector<std::string> answered_;
    bool seen_user_ = false;
    bool seen_assistant_ = false;
};

// The first problem of a line whose messages were read into `list`.
template <typename V>
CheckResult check_line(const MessageList<V>& list, const RoleConfig& roles)
{
    if (list.items.empty()) {
        return CheckResult{false, "No messages in a layout Kestrune reads", list.key_present ? list.key : std::string(),
                           -1};
    }
    if (list.standalone) {
        // A line that is one message: paths are its own keys.
        CheckResult r = Checker<V>(roles, std::string()).run(list.items);
        if (!r.is_valid && r.failing_path.starts_with("0")) {
            r.failing_path = r.failing_path.size() > 2 ? r.failing_path.substr(2) : std::string();
        }
        return r;
    }
    return Checker<V>(roles, list.key.empty() ? std::string() : list.key + ".").run(list.items);
}

}  // namespace kestrune::chat_check
