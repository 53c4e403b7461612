/*
 * Reads one line with simdjson, counts its metadata and root key paths, and on request checks that
 * JSON held inside strings parses too. FastLineReader::read parses the line, has check_tree look
 * for repeated keys and judge the nested strings, and only then counts, so a refused line leaves
 * both count tables untouched. The parsers, key buffers and path string sit in Impl and are reused
 * from line to line, so one reader cannot serve two threads at once. Without simdjson the class
 * keeps its interface, but read decides nothing.
 */
#include "files/line_scan_fast.h"

#ifdef KESTRUNE_HAVE_SIMDJSON

#include "json/json_reader.h"
#include "json/json_value.h"
#include "json/utf8.h"
#include "model/conversation_model_layout.h"

#include "files/fast_json_keys.h"

#include <simdjson.h>

#include <unordered_set>
#include <vector>

// Lines are parsed in place, without a padded copy, and simdjson may read past the end of the text
// by this many bytes. The caller's buffer has to keep them readable.
static_assert(kestrune::FAST_READER_PADDING >= simdjson::SIMDJSON_PADDING, "lines need the parser's padding");

namespace kestrune {

namespace {

namespace dom = simdjson::dom;

constexpr std::size_t kInitialCapacity = 64 * 1024;  // grows with the longest line

// The string validator's rule on a value our reader parsed: every string member that
// looks like JSON must parse, and its parsed value must pass in turn.
bool nested_value_valid(json::Value& value)
{
    if (value.is_object()) {
        for (json::Member& member : value.as_object()) {
            if (member.value.is_string()) {
                if (!utf8::looks_like_json(member.value.as_string())) {
                    continue;
                }
                std::optional<json::Value> inner = json::try_parse(member.value.as_string());
                if (!inner || !nested_value_valid(*inner)) {
                    return false;
                }
            } else if (member.value.is_container() && !nested_value_valid(member.value)) {
                return false;
            }
        }
    } else if (value.is_array()) {
        // Strings directly inside an array are not checked, only those that are members of an
        // object. Text that looks like JSON but does not parse therefore passes as an array item
        // and fails as a member value.
        for (json::Value& item : value.as_array()) {
            if (item.is_container() && !nested_value_valid(item)) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

struct FastLineReader::Impl {
    // Nested JSON strings are read with parsers of their own (the outer document stays
    // valid while they are walked), one per level of nesting.
    static constexpr int kNestedLevels = 4;

    dom::parser parser;
    // Set once the parser has its memory; while it is false, read decides nothing.
    bool ready = false;
    // Made on first use, so lines without nested JSON cost nothing. A slot stays empty when its
    // allocation fails, and the next string at that level tries again.
    std::unique_ptr<dom::parser> nested[kNestedLevels];
    std::string nested_text[kNestedLevels];
    // Scratch space for has_repeated_key, kept here so that its memory is reused from object to
    // object.
    std::vector<std::string_view> keys;
    std::unordered_set<std::string_view> large;
    // The dotted path being counted; each step appends its key and cuts it off again.
    std::string path;

    // Whether a string that looks like JSON passes the string validator's rule.
    bool nested_string_valid(std::string_view s, int level)
    {
        // Levels 0 to 3 have a parser each, so a string nested a fifth level deep goes to
        // json::try_parse, as do strings of 4 GiB and those that begin with a byte order mark.
        if (level < kNestedLevels && s.size() < 0xFFFFFFFFu && s.compare(0, 3, "\xEF\xBB\xBF") != 0) {
            if (!nested[level]) {
                nested[level] = std::make_unique<dom::parser>();
                if (nested[level]->allocate(kInitialCapacity, FAST_READER_MAX_DEPTH) != simdjson::SUCCESS) {
                    nested[level].reset();
                }
            }
            if (nested[level]) {
                std::string& text = nested_text[level];
                // The string has no padding of its own to rely on, so it is copied and zero bytes
                // are added. The length given to the parser stays s.size(), which keeps the
                // padding out of the JSON.
                text.assign(s);
                text.append(simdjson::SIMDJSON_PADDING, '\0');
                dom::element inner;
                if (nested[level]->parse(text.data(), s.size(), false).get(inner) == simdjson::SUCCESS) {
                    bool valid = true;
                    // False means a repeated key or an unreadable part, not an invalid string:
                    // `valid` is then no verdict and our reader takes over below.
                    if (check_tree(inner, true, valid, level + 1)) {
                        return valid;
                    }
                }
            }
        }
        // Not decided here (or refused): our reader decides.
        std::optional<json::Value> value = json::try_parse(s);
        return value && nested_value_valid(*value);
    }

    // Whether the tree under `element` has no repeated keys; when `strings` is set,
    // also records in `strings_valid` the string validator's verdict, reading nested
    // JSON strings at `level`. Without `strings` only objects are followed.
    bool check_tree(dom::element element, bool strings, bool& strings_valid, int level)
    {
        if (element.type() == dom::element_type::OBJECT) {
            dom::object object;
            if (element.get(object) != simdjson::SUCCESS) {
                return false;
            }
            // The two buffers are shared by the whole recursion. That works because the check of
            // this object is finished before its members are followed.
            if (has_repeated_key(object, keys, large)) {
                return false;
            }
            for (const dom::key_value_pair field : object) {
                const dom::element_type type = field.value.type();
                if (type == dom::element_type::STRING) {
                    std::string_view s;
                    // After one string has failed, the others are not parsed, but the walk goes
                    // on: a repeated key further along must still send the line to our reader.
                    if (strings && strings_valid && field.value.get(s) == simdjson::SUCCESS && utf8::looks_like_json(s)) {
                        strings_valid = nested_string_valid(s, level);
                    }
                } else if ((type == dom::element_type::OBJECT || (strings && type == dom::element_type::ARRAY))
                           && !check_tree(field.value, strings, strings_valid, level)) {
                    return false;
                }
            }
        } else if (element.type() == dom::element_type::ARRAY) {
            dom::array array;
            if (element.get(array) != simdjson::SUCCESS) {
                return false;
            }
            for (const dom::element item : array) {
                const dom::element_type type = item.type();
                if ((type == dom::element_type::OBJECT || type == dom::element_type::ARRAY)
                    && !check_tree(item, strings, strings_valid, level)) {
                    return false;
                }
            }
        }
        return true;
    }

    // With path "metadata", {"a":{"b":1,"c":[2]}} adds "metadata.a.b" and "metadata.a.c". Arrays
    // count as one value and are not entered, which is why check_tree may pass over them when
    // strings are not asked for. An empty object adds nothing.
    void count(dom::object object, PathCounts& counts, std::int64_t line)
    {
        for (const dom::key_value_pair field : object) {
            const std::size_t mark = path.size();
            path += '.';
            path += field.key;
            dom::object inner;
            if (field.value.type() == dom::element_type::OBJECT && field.value.get(inner) == simdjson::SUCCESS) {
                count(inner, counts, line);
            } else {
                counts.add(path, line);
            }
            path.resize(mark);
        }
    }
};

FastLineReader::FastLineReader() : impl_(std::make_unique<Impl>())
{
    impl_->ready = impl_->parser.allocate(kInitialCapacity, FAST_READER_MAX_DEPTH) == simdjson::SUCCESS;
}

// Defined here because the header only declares Impl, and unique_ptr needs the complete type to
// destroy it.
FastLineReader::~FastLineReader() = default;

bool FastLineReader::available() noexcept
{
    return true;
}

std::optional<FastLineResult> FastLineReader::read(std::string_view text, bool check_strings, PathCounts& meta,
                                                   PathCounts& root, std::int64_t line)
{
    if (!impl_->ready || text.empty() || text.size() >= 0xFFFFFFFFu) {
        return std::nullopt;
    }
    // A byte order mark is refused by our reader.
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        return std::nullopt;
    }
    dom::element document;
    if (impl_->parser.parse(text.data(), text.size(), false).get(document) != simdjson::SUCCESS) {
        return std::nullopt;
    }
    FastLineResult result;
    const dom::element_type type = document.type();
    result.is_object = type == dom::element_type::OBJECT;
    // Without the string check, a line that is not an object has no paths to count, so its
    // repeated keys do not matter and the walk is skipped.
    if (check_strings || result.is_object) {
        // Repeated keys anywhere that matters are left to our reader, which keeps the
        // last value in the first key's place.
        bool strings_valid = true;
        // Must stay ahead of all counting: an empty result promises that nothing was counted, and
        // added counts are not taken back.
        if (!impl_->check_tree(document, check_strings, strings_valid, 0)) {
            return std::nullopt;
        }
        result.strings_valid = strings_valid;
    }
    dom::object object;
    if (result.is_object && document.get(object) == simdjson::SUCCESS) {
        dom::element metadata_element;
        dom::object metadata;
        // at_key gives the first match, which is the only one now that repeated keys are ruled
        // out.
        if (object.at_key("metadata").get(metadata_element) == simdjson::SUCCESS
            && metadata_element.get(metadata) == simdjson::SUCCESS && metadata.size() > 0) {
            impl_->path.assign("metadata");
            impl_->count(metadata, meta, line);
        }
        impl_->path.assign("root");
        for (const dom::key_value_pair field : object) {
            if (is_structural_key(field.key)) {
                continue;
            }
            const std::size_t mark = impl_->path.size();
            impl_->path += '.';
            impl_->path += field.key;
            dom::object inner;
            if (field.value.type() == dom::element_type::OBJECT && field.value.get(inner) == simdjson::SUCCESS) {
                impl_->count(inner, root, line);
            } else {
                root.add(impl_->path, line);
            }
            impl_->path.resize(mark);
        }
    }
    return result;
}

}  // namespace kestrune

#else  // no simdjson in this build

namespace kestrune {

// Empty but complete, so that the destructor below can be compiled; impl_ stays null in this
// build.
struct FastLineReader::Impl {};

FastLineReader::FastLineReader() = default;
FastLineReader::~FastLineReader() = default;

bool FastLineReader::available() noexcept
{
    return false;
}

std::optional<FastLineResult> FastLineReader::read(std::string_view, bool, PathCounts&, PathCounts&, std::int64_t)
{
    return std::nullopt;
}

}  // namespace kestrune

#endif
