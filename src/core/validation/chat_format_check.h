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
//   void append_id_text(std::string& out) const             (a call or result id as text)
//   template <typename F> void for_each_item(F f) const     (f(index, item) over an array)
//   template <typename F> bool any_item(F f) const          (stops at the first true)
//   template <typename F> void for_each_member(F f) const   (f(key, value) over an object;
//                                                            value as find gives it)
//   static std::optional<V> array_in_text(const V& text, json::Value& store)
//                                                           (the array a content string
//                                                            holding JSON array text is read
//                                                            as, kept in `store`; nothing
//                                                            when it holds none)
// A view may throw to give a line up; the caller decides what that means.

#include "json/utf8.h"
#include "model/conversation_model_layout.h"
#include "model/conversation_model_roles.h"
#include "model/conversation_model_sharegpt.h"
#include "model/json_utils.h"

#include <algorithm>
#include <array>
#include <cstring>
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

// Whether `key` is `name`: a compare of a length known when compiled, which needs no
// call.
template <std::size_t N>
bool is_key(std::string_view key, const char (&name)[N]) noexcept
{
    return key.size() == N - 1 && std::memcmp(key.data(), name, N - 1) == 0;
}

// The members of a message that the rules (and the conversation key) read, found in
// one pass over its members. A repeated key counts by its first member, as find gives it.
template <typename V>
struct MessageMembers {
    std::optional<V> role, content, parts, from, value, tool_calls, function_call, tool_call_id, reasoning_content,
        reasoning;

    // Nothing found unless `m` is an object.
    explicit MessageMembers(const V& m)
    {
        if (!m.is_object()) {
            return;
        }
        m.for_each_member([&](std::string_view key, const V& v) {
            if (std::optional<V>* slot = slot_of(key); slot != nullptr && !*slot) {
                *slot = v;
            }
        });
    }

    // is_sharegpt, from the members found.
    bool sharegpt() const { return !role && !content && !parts && from && value; }

private:
    std::optional<V>* slot_of(std::string_view key)
    {
        switch (key.size()) {
        case 4:
            return is_key(key, "role") ? &role : is_key(key, "from") ? &from : nullptr;
        case 5:
            return is_key(key, "parts") ? &parts : is_key(key, "value") ? &value : nullptr;
        case 7:
            return is_key(key, "content") ? &content : nullptr;
        case 9:
            return is_key(key, "reasoning") ? &reasoning : nullptr;
        case 10:
            return is_key(key, "tool_calls") ? &tool_calls : nullptr;
        case 12:
            return is_key(key, "tool_call_id") ? &tool_call_id : nullptr;
        case 13:
            return is_key(key, "function_call") ? &function_call : nullptr;
        case 17:
            return is_key(key, "reasoning_content") ? &reasoning_content : nullptr;
        default:
            return nullptr;
        }
    }
};

static_assert(SHAREGPT_ROLE_KEY == "from" && SHAREGPT_CONTENT_KEY == "value", "the ShareGPT keys as spelled above");

// The members of a content block or a part that the rules read, in one pass.
template <typename V>
struct BlockMembers {
    std::optional<V> type, id, tool_use_id, text, value, function_call, function_response;

    explicit BlockMembers(const V& block)
    {
        if (!block.is_object()) {
            return;
        }
        block.for_each_member([&](std::string_view key, const V& v) {
            if (std::optional<V>* slot = slot_of(key); slot != nullptr && !*slot) {
                *slot = v;
            }
        });
    }

    template <std::size_t N>
    bool has_type(const char (&wanted)[N]) const
    {
        return type && type->is_string() && is_key(type->as_string(), wanted);
    }
    static std::optional<V> non_null(const std::optional<V>& found)
    {
        if (!found || found->is_null()) {
            return std::nullopt;
        }
        return *found;
    }

private:
    std::optional<V>* slot_of(std::string_view key)
    {
        switch (key.size()) {
        case 2:
            return is_key(key, "id") ? &id : nullptr;
        case 4:
            return is_key(key, "type") ? &type : is_key(key, "text") ? &text : nullptr;
        case 5:
            return is_key(key, "value") ? &value : nullptr;
        case 11:
            return is_key(key, "tool_use_id") ? &tool_use_id : nullptr;
        case 13:
            return is_key(key, "function_call") ? &function_call : nullptr;
        case 17:
            return is_key(key, "function_response") ? &function_response : nullptr;
        default:
            return nullptr;
        }
    }
};

// Whether `text` surely starts with a character that strip_unicode keeps, judged by its
// first byte alone: printable ASCII, or the lead byte of a character between U+00C0 and
// U+07FF or between U+4000 and U+FFFF, where there is no white space (read the way
// strip_unicode reads bytes, cut short or not). False means it may not.
inline bool starts_with_non_space(std::string_view text) noexcept
{
    if (text.empty()) {
        return false;
    }
    const auto first = static_cast<unsigned char>(text.front());
    return (first > 0x20 && first < 0x7F) || (first >= 0xC3 && first <= 0xDF) || (first >= 0xE4 && first <= 0xEF);
}

// Whether `text` is blank by strip_unicode's measure.
inline bool is_blank(std::string_view text)
{
    return !starts_with_non_space(text) && utf8::strip_unicode(text).empty();
}

// Whether the ASCII text `text` equals the lower-case ASCII `lower` but for case.
inline bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower)
{
    if (text.size() != lower.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c + ('a' - 'A'));
        }
        if (c != lower[i]) {
            return false;
        }
    }
    return true;
}

// A message of `from` and `value` without `role`, `content` or `parts`.
template <typename V>
bool is_sharegpt(const V& m)
{
    return MessageMembers<V>(m).sharegpt();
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
    std::string_view key;  // one of MESSAGES_KEYS
    bool key_present = false;
    bool standalone = false;
    std::vector<V> items;
    // The members of each item, when read_members filled them for the checks that
    // share them (empty otherwise).
    std::vector<MessageMembers<V>> members;
};

// Fills the list's members, read once for every reader of the list.
template <typename V>
void read_members(MessageList<V>& list)
{
    list.members.clear();
    for (const V& item : list.items) {
        list.members.emplace_back(item);
    }
}

// The place of `key` in MESSAGES_KEYS (its size when absent), without a call per key.
inline std::size_t messages_key_index(std::string_view key) noexcept
{
    static_assert(MESSAGES_KEYS.size() == 3 && MESSAGES_KEYS[0] == "messages" && MESSAGES_KEYS[1] == "conversations"
                      && MESSAGES_KEYS[2] == "contents",
                  "the keys as spelled below");
    switch (key.size()) {
    case 8:
        return is_key(key, "messages") ? 0 : is_key(key, "contents") ? 2 : 3;
    case 13:
        return is_key(key, "conversations") ? 1 : 3;
    default:
        return 3;
    }
}

template <typename V>
void read_message_list(const V& line, MessageList<V>& out)
{
    out.key = {};
    out.key_present = false;
    out.standalone = false;
    out.items.clear();
    out.members.clear();
    if (line.is_array()) {
        line.for_each_item([&](std::size_t, const V& item) { out.items.push_back(item); });
        return;
    }
    if (!line.is_object()) {
        return;
    }
    // The first of MESSAGES_KEYS the line has, in one pass over its members.
    std::size_t best = MESSAGES_KEYS.size();
    std::optional<V> found;
    line.for_each_member([&](std::string_view key, const V& value) {
        if (const std::size_t k = messages_key_index(key); k < best) {
            best = k;
            found = value;
        }
    });
    if (found) {
        out.key = MESSAGES_KEYS[best];
        out.key_present = true;
        if (found->is_array()) {
            found->for_each_item([&](std::size_t, const V& item) { out.items.push_back(item); });
        }
        return;
    }
    if (is_standalone(line)) {
        out.standalone = true;
        out.items.push_back(line);
        return;
    }
    out.key = MESSAGES_KEYS.front();
}

// Whether the first message of the list is a ShareGPT message (the default role
// configuration of such a dataset also knows `human`).
template <typename V>
bool first_is_sharegpt(const MessageList<V>& list)
{
    if (list.items.empty()) {
        return false;
    }
    return list.members.empty() ? is_sharegpt(list.items.front()) : list.members.front().sharegpt();
}

// A call's or a result's id and where it sits in message `message`: the dot path is
// built only when it is reported. The id's text is kept by the checker (`id_at`,
// `id_size`); an empty id is none.
struct IdRef {
    std::size_t id_at = 0;
    std::size_t id_size = 0;
    std::size_t message = 0;
    std::string_view head;  // the message's key ("" for the message itself)
    bool indexed = false;   // an element `index` of that key
    std::size_t index = 0;
    std::string_view tail;  // the element's key ("" for the element itself)
};

// What a role name says under a role configuration.
enum class Category : unsigned char { None, User, Assistant, Other };
struct RoleVerdict {
    Category category = Category::None;
    bool tool = false;  // a tool speaker (only looked at without a category)
};

// An element of a message's content or parts list, with the members the rules read.
template <typename V>
struct ListElement {
    V view;
    BlockMembers<V> members;
};

// What a checker keeps while it reads a line, kept from line to line so that lines do
// not allocate it anew.
template <typename V>
struct CheckerRoom {
    std::vector<IdRef> pending;
    std::vector<IdRef> answered;
    std::vector<IdRef> results;
    std::vector<IdRef> calls;
    std::string ids;  // the texts of the ids
    // The array a content string of the message being read stands for.
    json::Value decoded_content;
    // The elements of the message being read: of its content, of its parts.
    std::vector<ListElement<V>> content;
    std::vector<ListElement<V>> parts;
    // Role names met on the lines read so far and what they say under `roles`; kept
    // across lines while the configuration stays the same.
    std::optional<RoleConfig> roles;
    std::vector<std::pair<std::string, RoleVerdict>> verdicts;

    // Clears the verdicts when `config` is not the configuration they were judged by.
    // A configuration in the state last compared is not compared again.
    void judge_by(const RoleConfig& config)
    {
        if (roles && config.state() == compared_state) {
            return;
        }
        if (!roles || !(*roles == config)) {
            roles = config;
            verdicts.clear();
        }
        compared_state = config.state();
    }
    std::uint64_t compared_state = 0;

    void clear()
    {
        pending.clear();
        answered.clear();
        results.clear();
        calls.clear();
        ids.clear();
        content.clear();
        parts.clear();
    }
};

template <typename V>
class Checker {
public:
    // `key` is the key the messages sit under (empty for a line that is an array or a
    // single message): failure paths start with it.
    Checker(const RoleConfig& roles, std::string_view key, CheckerRoom<V>& room)
        : roles_(roles), key_(key), pending_(room.pending), answered_(room.answered),
          results_(room.results), calls_(room.calls), ids_(room.ids), decoded_content_(room.decoded_content),
          content_(room.content), parts_(room.parts), verdicts_(room.verdicts)
    {
        room.clear();
        room.judge_by(roles);
    }

    // `members`, when not empty, holds the members of each of `messages`.
    CheckResult run(const std::vector<V>& messages, const std::vector<MessageMembers<V>>& members = {})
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
            return fail("No messages in a layout Kestrune reads", std::string(key_));
        }
        for (std::size_t i = 0; i < messages.size(); ++i) {
            const V& m = messages[i];
            if (!m.is_object()) {
                continue;
            }
            CheckResult r = members.empty() ? check_message(MessageMembers<V>(m), i, i == last_message)
                                            : check_message(members[i], i, i == last_message);
            if (!r.is_valid) {
                return r;
            }
        }
        if (!seen_user_) {
            return fail("No user message", std::string(key_));
        }
        if (!seen_assistant_) {
            return fail("No assistant message", std::string(key_));
        }
        return CheckResult::success();
    }

private:
    using Found = std::vector<IdRef>;

    std::string path(std::size_t i, std::string_view rest = {}) const
    {
        std::string p(key_);
        if (!p.empty()) {
            p += '.';
        }
        p += std::to_string(i);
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

    static CheckResult fail(std::string message, std::string failing_path)
    {
        return CheckResult{false, std::move(message), std::move(failing_path), -1};
    }

    static std::string label(std::size_t i) { return "Message " + std::to_string(i) + ": "; }

    std::string_view id(const IdRef& ref) const { return std::string_view(ids_).substr(ref.id_at, ref.id_size); }

    // A reference to the call or result at `message` (head, index, tail) with the id
    // `found` (none when absent).
    IdRef ref(const std::optional<V>& found, std::size_t message, std::string_view head = {}, bool indexed = false,
              std::size_t index = 0, std::string_view tail = {})
    {
        IdRef r{ids_.size(), 0, message, head, indexed, index, tail};
        if (found) {
            found->append_id_text(ids_);
            r.id_size = ids_.size() - r.id_at;
        }
        return r;
    }

    using Elements = std::vector<ListElement<V>>;

    // The elements of `list` with their members; none unless it is an array.
    static void read_elements(const std::optional<V>& list, Elements& out)
    {
        out.clear();
        if (list && list->is_array()) {
            list->for_each_item([&](std::size_t, const V& item) { out.push_back(ListElement<V>{item, Blocks(item)}); });
        }
    }

    // Tool results the message with members `mm` carries, its content's elements (under
    // `key`) and its parts' read: (id, path of the id); an empty id for a result without
    // one.
    void results_of(const MessageMembers<V>& mm, std::size_t i, std::string_view key, Found& found)
    {
        found.clear();
        if (const std::optional<V> id = Blocks::non_null(mm.tool_call_id)) {
            found.push_back(ref(id, i, "tool_call_id"));
        }
        for (std::size_t k = 0; k < content_.size(); ++k) {
            const ListElement<V>& block = content_[k];
            if (block.view.is_object() && block.members.has_type("tool_result")) {
                found.push_back(ref(Blocks::non_null(block.members.tool_use_id), i, key, true, k, "tool_use_id"));
            }
        }
        for (const ListElement<V>& part : parts_) {
            if (part.view.is_object() && part.members.function_response) {
                found.push_back(ref(std::nullopt, i));
            }
        }
    }

    // Tool calls the message with members `mm` makes, its content (under `key`) and its
    // parts read: (id, path of the id); an empty id for a call without one.
    void calls_of(const MessageMembers<V>& mm, std::size_t i, std::string_view key, Found& found)
    {
        found.clear();
        if (const std::optional<V> calls = Blocks::non_null(mm.tool_calls)) {
            if (calls->is_array()) {
                calls->for_each_item([&](std::size_t k, const V& call) {
                    const std::optional<V> id = call.is_object() ? Blocks::non_null(Blocks(call).id) : std::optional<V>();
                    found.push_back(ref(id, i, "tool_calls", true, k, "id"));
                });
            } else {
                found.push_back(ref(std::nullopt, i, "tool_calls"));
            }
        }
        if (Blocks::non_null(mm.function_call)) {
            found.push_back(ref(std::nullopt, i, "function_call"));
        }
        for (std::size_t k = 0; k < content_.size(); ++k) {
            const ListElement<V>& block = content_[k];
            if (block.view.is_object()
                && (block.members.has_type("tool_use") || (block.members.has_type("tool_call") && block.members.value))) {
                found.push_back(ref(Blocks::non_null(block.members.id), i, key, true, k, "id"));
            }
        }
        for (const ListElement<V>& part : parts_) {
            if (part.view.is_object() && part.members.function_call) {
                found.push_back(ref(std::nullopt, i));
            }
        }
    }

    static bool non_blank(const std::optional<V>& text)
    {
        return text && (!text->is_string() || !is_blank(text->as_string()));
    }

    static bool elements_have_substance(const Elements& elements, bool in_parts)
    {
        return std::any_of(elements.begin(), elements.end(), [&](const ListElement<V>& element) {
            if (!element.view.is_object()) {
                return non_blank(std::optional<V>(element.view));
            }
            const Blocks& b = element.members;
            const bool text_element = in_parts ? b.text.has_value() : b.has_type("text");
            if (!text_element) {
                return true;
            }
            // A text block without `text` carries its words under `value`.
            return non_blank(in_parts || b.text || !b.value ? b.text : b.value);
        });
    }

    // Whether the message has something besides empty text: a non-text block or part,
    // a thought, or text that is not only white space. `content` is its content entry,
    // whose elements and those of its parts are read.
    bool has_substance(const MessageMembers<V>& mm, const std::optional<V>& content) const
    {
        if (non_blank(Blocks::non_null(mm.reasoning_content)) || non_blank(Blocks::non_null(mm.reasoning))) {
            return true;
        }
        if (elements_have_substance(parts_, true)) {
            return true;
        }
        if (!content || content->is_null()) {
            return false;
        }
        if (content->is_array()) {
            return elements_have_substance(content_, false);
        }
        if (content->is_object()) {
            return !content->object_empty();
        }
        return non_blank(content);
    }

    static bool is_ascii(std::string_view text)
    {
        for (char c : text) {
            if (static_cast<unsigned char>(c) >= 0x80) {
                return false;
            }
        }
        return true;
    }

    static bool is_tool_role(std::string_view role)
    {
        if (is_ascii(role)) {
            return std::any_of(kToolRoles.begin(), kToolRoles.end(),
                               [&](std::string_view tool) { return equals_ignoring_ascii_case(role, tool); });
        }
        // Lower-casing beyond ASCII may turn a name into one of the ASCII tool names.
        const std::string lowered = utf8::to_lower(role);
        return std::find(kToolRoles.begin(), kToolRoles.end(), lowered) != kToolRoles.end();
    }

    // What `role` says, judged once per distinct name.
    RoleVerdict judge_role(std::string_view role)
    {
        // Sizes and first bytes tell most names apart without a call.
        for (const auto& [name, known] : verdicts_) {
            if (name.size() == role.size() && name.front() == role.front()
                && std::memcmp(name.data(), role.data(), role.size()) == 0) {
                return known;
            }
        }
        RoleVerdict verdict;
        if (const std::optional<std::string> category = roles_.normalize(role)) {
            verdict.category = *category == "user"        ? Category::User
                               : *category == "assistant" ? Category::Assistant
                                                          : Category::Other;
        } else {
            verdict.tool = is_tool_role(role);
        }
        if (verdicts_.size() < kKnownRoles) {
            verdicts_.emplace_back(std::string(role), verdict);
        }
        return verdict;
    }

    CheckResult check_message(const MessageMembers<V>& mm, std::size_t i, bool last)
    {
        const bool sharegpt = mm.sharegpt();
        const bool parts_list = mm.parts && mm.parts->is_array();
        const std::string_view rkey = sharegpt ? SHAREGPT_ROLE_KEY : std::string_view("role");
        // The member the message's words are read from: a message with a parts list and
        // no content has them in its parts.
        const std::string_view ckey = sharegpt                      ? SHAREGPT_CONTENT_KEY
                                      : !mm.content && parts_list ? std::string_view("parts")
                                                                    : std::string_view("content");
        const std::optional<V>& role = sharegpt ? mm.from : mm.role;
        std::optional<V> content = sharegpt ? mm.value : mm.content;
        // A content string holding a JSON array (a block list stored as text) is read
        // as that array, as the chat view reads it; no other string is decoded, so the
        // verdict is the same whichever other checks ran on the line.
        if (!sharegpt && !parts_list && content && content->is_string()) {
            if (std::optional<V> decoded = V::array_in_text(*content, decoded_content_)) {
                content = decoded;
            }
        }
        const std::optional<std::string_view> role_text =
            role && role->is_string() ? std::optional<std::string_view>(role->as_string()) : std::nullopt;
        Found& results = results_;
        Found& calls = calls_;
        read_elements(content, content_);
        read_elements(mm.parts, parts_);
        if (mm.tool_call_id || mm.tool_calls || mm.function_call || !content_.empty() || !parts_.empty()) {
            results_of(mm, i, ckey, results);
            calls_of(mm, i, ckey, calls);
        } else {
            // Plain text: no member a call or a result could be in.
            results.clear();
            calls.clear();
        }

        // Calls left open when the conversation goes on without their results.
        if (results.empty() && !pending_.empty()) {
            const IdRef& open = pending_.front();
            return fail(label(open.message) + "tool call " + std::string(id(open)) + " has no result", path(open));
        }
        for (const IdRef& result : results) {
            if (result.id_size == 0) {
                continue;
            }
            const std::string_view result_id = id(result);
            const auto same_id = [&](const IdRef& c) { return id(c) == result_id; };
            auto it = std::find_if(pending_.begin(), pending_.end(), same_id);
            if (it == pending_.end()) {
                if (std::none_of(answered_.begin(), answered_.end(), same_id)) {
                    return fail(label(i) + "tool result " + std::string(result_id) + " matches no earlier call",
                                path(result));
                }
                continue;
            }
            answered_.push_back(result);
            pending_.erase(it);
        }

        if (!role_text || role_text->empty()) {
            return fail(label(i) + "no role", path(i));
        }
        // One look-up of the role's category answers every question about it.
        const RoleVerdict verdict = judge_role(*role_text);
        if (verdict.category == Category::None && results.empty() && !verdict.tool) {
            return fail(label(i) + "role \"" + std::string(*role_text) + "\" is in no role category", path(i, rkey));
        }
        const bool user = verdict.category == Category::User;
        const bool assistant = verdict.category == Category::Assistant;
        seen_user_ = seen_user_ || user;
        seen_assistant_ = seen_assistant_ || assistant;

        if ((user || assistant) && calls.empty() && results.empty() && !has_substance(mm, content)) {
            return fail(label(i) + "empty " + std::string(user ? "user" : "assistant") + " message", path(i, ckey));
        }

        if (!last) {
            for (const IdRef& call : calls) {
                if (call.id_size != 0) {
                    pending_.push_back(call);
                }
            }
        }
        return CheckResult::success();
    }

    using Blocks = BlockMembers<V>;

    const RoleConfig& roles_;
    std::string_view key_;
    // The room's parts (see CheckerRoom).
    std::vector<IdRef>& pending_;
    std::vector<IdRef>& answered_;
    Found& results_;
    Found& calls_;
    std::string& ids_;
    json::Value& decoded_content_;
    Elements& content_;
    Elements& parts_;
    // Role names judged so far (see CheckerRoom), at most kKnownRoles of them: past
    // that, names are judged each time.
    static constexpr std::size_t kKnownRoles = 32;
    std::vector<std::pair<std::string, RoleVerdict>>& verdicts_;
    bool seen_user_ = false;
    bool seen_assistant_ = false;
};

// The first problem of a line whose messages were read into `list`.
template <typename V>
CheckResult check_line(const MessageList<V>& list, const RoleConfig& roles)
{
    // A thread's lines are checked one at a time.
    static thread_local CheckerRoom<V> room;
    if (list.items.empty()) {
        return CheckResult{false, "No messages in a layout Kestrune reads", list.key_present ? std::string(list.key) : std::string(),
                           -1};
    }
    if (list.standalone) {
        // A line that is one message: paths are its own keys.
        CheckResult r = Checker<V>(roles, std::string_view(), room).run(list.items, list.members);
        if (!r.is_valid && r.failing_path.starts_with("0")) {
            r.failing_path = r.failing_path.size() > 2 ? r.failing_path.substr(2) : std::string();
        }
        return r;
    }
    return Checker<V>(roles, list.key, room).run(list.items, list.members);
}

}  // namespace kestrune::chat_check
