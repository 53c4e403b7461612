#include "search/line_search_fast.h"

#ifdef KESTRUNE_HAVE_SIMDJSON

#include "lines/fast_json_keys.h"
#include "search/text_match.h"
#include "search/unicode_term.h"
#include "json/utf8.h"
#include "model/conversation_model_layout.h"

#include <simdjson.h>

#include <array>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

namespace kestrune {

namespace {

namespace dom = simdjson::dom;

constexpr std::size_t kInitialCapacity = 64 * 1024;  // grows with the longest line

// String fields of a message searched as they are.
constexpr std::array<std::string_view, 2> kSearchedStringFields = {"reasoning_content", "name"};


// Nothing: undecided (a repeated key on the way).
using Verdict = std::optional<bool>;

// The code unit of the \u escape at `at` (its backslash), or -1.
int escape_unit(std::string_view text, std::size_t at)
{
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') {
        return -1;
    }
    int unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        const char c = text[i];
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0) {
            return -1;
        }
        unit = unit * 16 + digit;
    }
    return unit;
}

// Rewrites, within the first `size` bytes, every \u escape of a surrogate that is not
// half of a pair as \ufffd (the same length). True when one was rewritten.
bool replace_lone_surrogate_escapes(std::string& text, std::size_t size)
{
    const std::string_view view(text.data(), size);
    bool replaced = false;
    std::size_t i = 0;
    while (i < size) {
        const void* found = std::memchr(text.data() + i, '\\', size - i);
        if (found == nullptr) {
            break;
        }
        i = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
        const int unit = escape_unit(view, i);
        if (unit < 0xD800 || unit > 0xDFFF) {
            i += 2;  // any other escape, its character included
            continue;
        }
        if (unit <= 0xDBFF) {
            const int low = escape_unit(view, i + 6);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                i += 12;
                continue;
            }
        }
        text.replace(i + 2, 4, "fffd");
        replaced = true;
        i += 6;
    }
    return replaced;
}

}  // namespace

struct FastTextSearcher::Impl {
    dom::parser parser;
    bool ready = false;
    std::string padded;
    std::unordered_set<std::string_view> large;
    const UnicodeTerm* unicode = nullptr;  // the current search's, when it has one
    std::string lowered;                   // working space of its matching

    bool contains(std::string_view text, std::string_view term)
    {
        return unicode != nullptr ? unicode->text_contains(text, lowered) : text_contains_lowered(text, term);
    }

    bool object_of(dom::element element, dom::object& object, bool& undecided)
    {
        if (element.type() != dom::element_type::OBJECT || element.get(object) != simdjson::SUCCESS) {
            return false;
        }
        if (has_repeated_key(object, large)) {
            undecided = true;
            return false;
        }
        return true;
    }

    static bool has_key(dom::object object, std::string_view key)
    {
        dom::element ignored;
        return object.at_key(key).get(ignored) == simdjson::SUCCESS;
    }

    // The key holding a typed block's payload: `primary` when the block has it, "value"
    // when it has only that (blocks written with a `value` payload).
    static std::string_view payload_key(dom::object block, std::string_view primary)
    {
        return !has_key(block, primary) && has_key(block, "value") ? std::string_view("value") : primary;
    }

    // Whether a typed block's text is searched, and under which key: text blocks, and
    // thinking or reasoning blocks read as the message's thought.
    static std::optional<std::string_view> searched_block_field(dom::object block, std::string_view type)
    {
        if (type == "text") {
            return payload_key(block, "text");
        }
        if (type == "thinking" || (type == "reasoning" && payload_key(block, "thinking") == "value")) {
            return payload_key(block, "thinking");
        }
        return std::nullopt;
    }

    // A ShareGPT message ({"from": ..., "value": ...}) keeps its text under `value`.
    static std::string_view content_key(dom::object message)
    {
        const bool sharegpt = !has_key(message, "role") && !has_key(message, "content") && !has_key(message, "parts")
                              && has_key(message, "from") && has_key(message, "value");
        return sharegpt ? std::string_view("value") : std::string_view("content");
    }

    bool string_field_contains(dom::object object, std::string_view key, std::string_view term)
    {
        std::string_view text;
        dom::element value;
        return object.at_key(key).get(value) == simdjson::SUCCESS && value.get(text) == simdjson::SUCCESS
               && contains(text, term);
    }

    Verdict message_matches(dom::object message, std::string_view term)
    {
        bool undecided = false;
        dom::element content;
        if (message.at_key(content_key(message)).get(content) != simdjson::SUCCESS) {
            if (term.empty()) {
                return true;  // a missing content counts as ""
            }
        } else if (content.type() == dom::element_type::STRING) {
            std::string_view text;
            if (content.get(text) == simdjson::SUCCESS && contains(text, term)) {
                return true;
            }
        } else if (content.type() == dom::element_type::ARRAY) {
            dom::array blocks;
            if (content.get(blocks) != simdjson::SUCCESS) {
                return std::nullopt;
            }
            for (const dom::element item : blocks) {
                dom::object block;
                if (!object_of(item, block, undecided)) {
                    if (undecided) {
                        return std::nullopt;
                    }
                    continue;
                }
                std::string_view type;
                dom::element type_value;
                if (block.at_key("type").get(type_value) != simdjson::SUCCESS || type_value.get(type) != simdjson::SUCCESS) {
                    continue;
                }
                const std::optional<std::string_view> field = searched_block_field(block, type);
                if (field && string_field_contains(block, *field, term)) {
                    return true;
                }
            }
        }
        for (std::string_view field : kSearchedStringFields) {
            if (string_field_contains(message, field, term)) {
                return true;
            }
        }
        dom::element parts;
        dom::array part_list;
        if (message.at_key("parts").get(parts) == simdjson::SUCCESS && parts.type() == dom::element_type::ARRAY
            && parts.get(part_list) == simdjson::SUCCESS) {
            for (const dom::element item : part_list) {
                dom::object part;
                if (!object_of(item, part, undecided)) {
                    if (undecided) {
                        return std::nullopt;
                    }
                    continue;
                }
                if (string_field_contains(part, "text", term)) {
                    return true;
                }
            }
        }
        return false;
    }

    // The message list as extract_messages_list finds it; false when there is none.
    bool messages_of(dom::element document, dom::array& list, dom::object& single, bool& is_single, bool& undecided)
    {
        is_single = false;
        if (document.type() == dom::element_type::ARRAY) {
            return document.get(list) == simdjson::SUCCESS;
        }
        dom::object root;
        if (!object_of(document, root, undecided)) {
            return false;
        }
        for (std::string_view key : MESSAGES_KEYS) {
            dom::element found;
            if (root.at_key(key).get(found) == simdjson::SUCCESS) {
                return found.type() == dom::element_type::ARRAY && found.get(list) == simdjson::SUCCESS;
            }
        }
        dom::element ignored;
        if (root.at_key("role").get(ignored) == simdjson::SUCCESS
            && (root.at_key("content").get(ignored) == simdjson::SUCCESS
                || root.at_key("parts").get(ignored) == simdjson::SUCCESS)) {
            single = root;
            is_single = true;
            return true;
        }
        return false;
    }
};

FastTextSearcher::FastTextSearcher() : impl_(std::make_unique<Impl>())
{
    impl_->ready = impl_->parser.allocate(kInitialCapacity, FAST_READER_MAX_DEPTH) == simdjson::SUCCESS;
}

FastTextSearcher::~FastTextSearcher() = default;

std::optional<bool> FastTextSearcher::line_matches(std::string_view line_bytes, std::string_view lowered_term,
                                                   const UnicodeTerm* unicode)
{
    impl_->unicode = unicode;
    // Valid UTF-8 only (the parser checks it): the line's text is then its bytes stripped.
    const std::string_view text = utf8::strip_unicode(line_bytes);
    if (!impl_->ready || text.empty() || text.size() >= 0xFFFFFFFFu) {
        return std::nullopt;
    }
    // A byte order mark is refused by our reader.
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        return std::nullopt;
    }
    std::string& padded = impl_->padded;
    padded.assign(text);
    padded.append(simdjson::SIMDJSON_PADDING, '\0');
    dom::element document;
    if (impl_->parser.parse(padded.data(), text.size(), false).get(document) != simdjson::SUCCESS) {
        // The parser refuses a \u escape of a lone surrogate, which our reader keeps as a
        // character of its own. No ASCII term can match across such a character, nor
        // across U+FFFD in its place, so for an ASCII term the line is read with those
        // escapes replaced.
        if (!is_ascii(lowered_term) || !replace_lone_surrogate_escapes(padded, text.size())
            || impl_->parser.parse(padded.data(), text.size(), false).get(document) != simdjson::SUCCESS) {
            return std::nullopt;
        }
    }
    bool undecided = false;
    bool is_single = false;
    dom::array list;
    dom::object single;
    if (!impl_->messages_of(document, list, single, is_single, undecided)) {
        return undecided ? std::nullopt : std::optional<bool>(false);
    }
    if (is_single) {
        return impl_->message_matches(single, lowered_term);
    }
    for (const dom::element item : list) {
        dom::object message;
        if (!impl_->object_of(item, message, undecided)) {
            if (undecided) {
                return std::nullopt;
            }
            continue;
        }
        const Verdict verdict = impl_->message_matches(message, lowered_term);
        if (!verdict || *verdict) {
            return verdict;
        }
    }
    return false;
}

}  // namespace kestrune

#else  // no simdjson in this build

namespace kestrune {

struct FastTextSearcher::Impl {};

FastTextSearcher::FastTextSearcher() = default;
FastTextSearcher::~FastTextSearcher() = default;

std::optional<bool> FastTextSearcher::line_matches(std::string_view, std::string_view, const UnicodeTerm*)
{
    return std::nullopt;
}

}  // namespace kestrune

#endif
