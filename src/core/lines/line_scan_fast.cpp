#include "lines/line_scan_fast.h"

#ifdef KESTRUNE_HAVE_SIMDJSON

#include "json/json_reader.h"
#include "json/json_value.h"
#include "json/utf8.h"
#include "model/conversation_model_layout.h"

#include "lines/fast_json_keys.h"
#include "validation/chat_format_check.h"
#include "validation/conversation_hash_view.h"

#include <simdjson.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <unordered_set>
#include <vector>

static_assert(kestrune::FAST_READER_PADDING >= simdjson::SIMDJSON_PADDING, "lines need the parser's padding");

namespace kestrune {
struct TapeSpot;
}

// Where an element sits on its document's tape, the parser's record of a document: a
// word per value in document order (two for a number), an object's key before its
// value, and a container's words between its opening and closing ones. The element
// keeps its place private to the library's own friends, the string builder among them.
template <>
class simdjson::internal::string_builder<kestrune::TapeSpot> {
public:
    static tape_ref of(const dom::element& e) noexcept { return e.tape; }
};

namespace kestrune {

namespace {

namespace dom = simdjson::dom;

constexpr std::size_t kInitialCapacity = 64 * 1024;  // grows with the longest line

// Thrown by DomView where the document could read differently from our reader's value;
// the line is then left to our reader.
struct NotDecided {};

// The conversation key of `e` as write_value writes it, along the tape: its words give
// the shape, and its strings lie end to end in the document's string buffer, each as
// its length, its bytes and a 0 byte, just as the key has them (on a machine whose
// numbers are stored least significant byte first). A number our reader reads
// otherwise leaves the line to it.
void write_tape_value(ConversationKeyWriter& out, const dom::element& e)
{
    using simdjson::internal::tape_ref;
    using simdjson::internal::tape_type;
    static_assert(std::endian::native == std::endian::little, "string lengths as the key writes them");
    namespace shape = conversation_hashing::shape;
    static_assert(shape::kString == '"' && shape::kInteger == 'l' && shape::kDouble == 'd' && shape::kTrue == 't'
                      && shape::kFalse == 'f' && shape::kNull == 'n' && shape::kArray == '[' && shape::kArrayEnd == ']'
                      && shape::kObject == '{' && shape::kObjectEnd == '}',
                  "the shape bytes are the tape's own");
    const tape_ref spot = simdjson::internal::string_builder<TapeSpot>::of(e);
    const std::uint64_t* tape = spot.doc->tape.get();
    const char* strings = reinterpret_cast<const char*>(spot.doc->string_buf.get());
    const auto string_at = [&](std::uint64_t word) {
        const std::size_t at = word & simdjson::internal::JSON_VALUE_MASK;
        std::uint32_t length = 0;
        std::memcpy(&length, strings + at, sizeof length);
        return std::string_view(strings + at, sizeof length + length + 1);
    };
    const std::uint64_t head = tape[spot.json_index];
    // Most values are one string (a role, a text).
    if (static_cast<tape_type>(head >> 56) == tape_type::STRING) {
        out.put(shape::kString);
        out.put_bytes(string_at(head));
        return;
    }
    const std::size_t end = spot.after_element();
    std::size_t first = 0;  // where the value's strings start and end in the buffer
    std::size_t last = 0;
    for (std::size_t i = spot.json_index; i < end;) {
        const std::uint64_t word = tape[i];
        const auto type = static_cast<tape_type>(word >> 56);
        out.put(static_cast<std::uint8_t>(word >> 56));
        switch (type) {
        case tape_type::STRING: {
            const std::string_view text = string_at(word);
            if (last == 0) {
                first = static_cast<std::size_t>(text.data() - strings);
            }
            last = static_cast<std::size_t>(text.data() - strings) + text.size();
            ++i;
            break;
        }
        case tape_type::INT64:
            out.put_word(tape[i + 1]);
            i += 2;
            break;
        case tape_type::DOUBLE: {
            double d = 0.0;
            std::memcpy(&d, &tape[i + 1], sizeof d);
            // "-0" is a double here and an integer for our reader.
            if (d == 0.0 && std::signbit(d)) {
                throw NotDecided{};
            }
            out.put_word(tape[i + 1]);
            i += 2;
            break;
        }
        case tape_type::TRUE_VALUE:
        case tape_type::FALSE_VALUE:
        case tape_type::NULL_VALUE:
        case tape_type::START_ARRAY:
        case tape_type::END_ARRAY:
        case tape_type::START_OBJECT:
        case tape_type::END_OBJECT:
            ++i;
            break;
        default:
            // Integers above the signed range are big integers for our reader.
            throw NotDecided{};
        }
    }
    if (last != 0) {
        out.put_bytes(std::string_view(strings + first, last - first));
    }
}

// The parser's document seen as the chat-format rules and the conversation hash read
// our values (see chat_format_check.h).
class DomView {
public:
    explicit DomView(dom::element e) noexcept : e_(e) {}

    bool is_object() const noexcept { return e_.type() == dom::element_type::OBJECT; }
    bool is_array() const noexcept { return e_.type() == dom::element_type::ARRAY; }
    bool is_string() const noexcept { return e_.type() == dom::element_type::STRING; }
    bool is_null() const noexcept { return e_.type() == dom::element_type::NULL_VALUE; }
    std::optional<DomView> find(std::string_view key) const
    {
        dom::object object;
        dom::element found;
        if (e_.get(object) != simdjson::SUCCESS || object.at_key(key).get(found) != simdjson::SUCCESS) {
            return std::nullopt;
        }
        return DomView(found);
    }
    bool contains(std::string_view key) const
    {
        dom::object object;
        dom::element found;
        return e_.get(object) == simdjson::SUCCESS && object.at_key(key).get(found) == simdjson::SUCCESS;
    }
    std::string_view as_string() const
    {
        std::string_view text;
        return e_.get(text) == simdjson::SUCCESS ? text : std::string_view();
    }
    bool object_empty() const
    {
        dom::object object;
        return e_.get(object) != simdjson::SUCCESS || object.size() == 0;
    }
    void append_id_text(std::string& out) const
    {
        // Other ids are written out by our writer, whose number forms are its own.
        if (!is_string()) {
            throw NotDecided{};
        }
        out += as_string();
    }
    // A content string that may hold a JSON array is read as that array, which the
    // document does not hold: our reader decides such a line.
    static std::optional<DomView> array_in_text(const DomView& text, json::Value& /*store*/)
    {
        const std::string_view s = text.as_string();
        const bool may_be_array = chat_check::starts_with_non_space(s) ? s.front() == '['
                                                                       : utf8::strip_unicode(s).starts_with('[');
        if (may_be_array) {
            throw NotDecided{};
        }
        return std::nullopt;
    }
    template <typename F>
    void for_each_item(F f) const
    {
        dom::array array;
        if (e_.get(array) != simdjson::SUCCESS) {
            return;
        }
        std::size_t k = 0;
        for (const dom::element item : array) {
            f(k++, DomView(item));
        }
    }
    template <typename F>
    bool any_item(F f) const
    {
        dom::array array;
        if (e_.get(array) != simdjson::SUCCESS) {
            return false;
        }
        std::size_t k = 0;
        for (const dom::element item : array) {
            if (f(k++, DomView(item))) {
                return true;
            }
        }
        return false;
    }

    // The conversation key of the value as the line holds it.
    void write_key(ConversationKeyWriter& out) const { write_tape_value(out, e_); }
    // Each member as find gives it.
    template <typename F>
    void for_each_member(F f) const
    {
        dom::object object;
        if (e_.get(object) != simdjson::SUCCESS) {
            return;
        }
        for (const dom::key_value_pair field : object) {
            f(field.key, DomView(field.value));
        }
    }

private:
    dom::element e_;
};

// The default role configuration of a dataset whose first message is (or is not) a
// ShareGPT message.
const RoleConfig& default_roles(bool sharegpt)
{
    static const RoleConfig& sharegpt_roles =
        shared_default_role_config(*json::try_parse(R"({"conversations": [{"from": "", "value": ""}]})"));
    static const RoleConfig& other_roles = shared_default_role_config(json::Value::array());
    return sharegpt ? sharegpt_roles : other_roles;
}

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
    bool ready = false;
    std::unique_ptr<dom::parser> nested[kNestedLevels];
    std::string nested_text[kNestedLevels];
    std::unordered_set<std::string_view> large;
    std::string path;
    chat_check::MessageList<DomView> messages;
    std::string key;  // the key of a line read without a place for keys

    // The chat-format verdict and the conversation hash of a document, from one reading
    // of its message list; false when the line is left to our reader.
    bool check_conversation(dom::element document, const FastLineChecks& checks, FastLineResult& result)
    {
        try {
            chat_check::read_message_list(DomView(document), messages);
            if (checks.hash && checks.chat) {
                chat_check::read_members(messages);
            }
            if (checks.hash) {
                if (checks.keys != nullptr) {
                    result.hash = conversation_hashing::hash_messages(messages, *checks.keys, checks.key_limit,
                                                                      result.key_kept);
                } else {
                    key.clear();
                    result.hash = conversation_hashing::hash_messages(messages, key, 0, result.key_kept);
                }
            }
            if (checks.chat) {
                const RoleConfig& roles =
                    checks.roles != nullptr ? *checks.roles : default_roles(chat_check::first_is_sharegpt(messages));
                result.chat = chat_check::check_line(messages, roles);
            }
        } catch (const NotDecided&) {
            return false;
        }
        return true;
    }

    // Whether a string that looks like JSON passes the string validator's rule.
    bool nested_string_valid(std::string_view s, int level)
    {
        if (level < kNestedLevels && s.size() < 0xFFFFFFFFu && s.compare(0, 3, "\xEF\xBB\xBF") != 0) {
            if (!nested[level]) {
                nested[level] = std::make_unique<dom::parser>();
                if (nested[level]->allocate(kInitialCapacity, FAST_READER_MAX_DEPTH) != simdjson::SUCCESS) {
                    nested[level].reset();
                }
            }
            if (nested[level]) {
                std::string& text = nested_text[level];
                text.assign(s);
                text.append(simdjson::SIMDJSON_PADDING, '\0');
                dom::element inner;
                if (nested[level]->parse(text.data(), s.size(), false).get(inner) == simdjson::SUCCESS) {
                    bool valid = true;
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
    // JSON strings at `level`. Arrays are followed when `strings` or `arrays` is set.
    bool check_tree(dom::element element, bool strings, bool& strings_valid, int level, bool arrays = false)
    {
        const dom::element_type element_type = element.type();
        if (element_type == dom::element_type::OBJECT) {
            dom::object object;
            if (element.get(object) != simdjson::SUCCESS) {
                return false;
            }
            // The keys of a small object are checked while its members are read, in the
            // same pass; a big one is checked first.
            const bool small = object.size() <= SmallKeySet::kCapacity;
            if (!small && has_repeated_key(object, large)) {
                return false;
            }
            SmallKeySet seen;
            for (const dom::key_value_pair field : object) {
                if (small && seen.repeated(field.key)) {
                    return false;
                }
                const dom::element_type type = field.value.type();
                if (type == dom::element_type::STRING) {
                    std::string_view s;
                    if (strings && strings_valid && field.value.get(s) == simdjson::SUCCESS && utf8::looks_like_json(s)) {
                        strings_valid = nested_string_valid(s, level);
                    }
                } else if ((type == dom::element_type::OBJECT
                            || ((strings || arrays) && type == dom::element_type::ARRAY))
                           && !check_tree(field.value, strings, strings_valid, level, arrays)) {
                    return false;
                }
            }
        } else if (element_type == dom::element_type::ARRAY) {
            dom::array array;
            if (element.get(array) != simdjson::SUCCESS) {
                return false;
            }
            for (const dom::element item : array) {
                const dom::element_type type = item.type();
                if ((type == dom::element_type::OBJECT || type == dom::element_type::ARRAY)
                    && !check_tree(item, strings, strings_valid, level, arrays)) {
                    return false;
                }
            }
        }
        return true;
    }

    // The slots (see PathCounts::add_at) of the paths counted for the line before, in
    // the order they were counted, and how many the line in hand has counted.
    struct PathMemo {
        std::vector<std::size_t> slots;
        std::size_t next = 0;
    };
    PathMemo meta_memo;
    PathMemo root_memo;

    void add_path(PathCounts& counts, PathMemo& memo, std::int64_t line)
    {
        const std::size_t k = memo.next++;
        if (k < memo.slots.size()) {
            if (!counts.add_at(memo.slots[k], path, line)) {
                memo.slots[k] = counts.add_slot(path, line);
            }
        } else {
            memo.slots.push_back(counts.add_slot(path, line));
        }
    }

    void count(dom::object object, PathCounts& counts, PathMemo& memo, std::int64_t line)
    {
        for (const dom::key_value_pair field : object) {
            const std::size_t mark = path.size();
            path += '.';
            path += field.key;
            dom::object inner;
            if (field.value.type() == dom::element_type::OBJECT && field.value.get(inner) == simdjson::SUCCESS) {
                count(inner, counts, memo, line);
            } else {
                add_path(counts, memo, line);
            }
            path.resize(mark);
        }
    }

    // The metadata paths and the root paths of a line's object, in one pass over its
    // members (its keys are known not to repeat).
    void count_line(dom::object object, PathCounts& meta, PathCounts& root, std::int64_t line)
    {
        meta_memo.next = 0;
        root_memo.next = 0;
        for (const dom::key_value_pair field : object) {
            if (is_structural_key(field.key)) {
                dom::object metadata;
                if (same_key(field.key, "metadata") && field.value.get(metadata) == simdjson::SUCCESS
                    && metadata.size() > 0) {
                    path.assign("metadata");
                    count(metadata, meta, meta_memo, line);
                }
                continue;
            }
            path.assign("root.");
            path += field.key;
            dom::object inner;
            if (field.value.type() == dom::element_type::OBJECT && field.value.get(inner) == simdjson::SUCCESS) {
                count(inner, root, root_memo, line);
            } else {
                add_path(root, root_memo, line);
            }
        }
    }

    // Lines of a block parsed several at a time: one SIMD pass over the bytes of a run of
    // lines, then one document after the other, each taken for a line only when it spans
    // exactly that line's bytes. Anything else (a run that does not parse as a whole,
    // with invalid UTF-8 or a string across lines; a document that is not an object or
    // array, or not one line) ends the run's use: its lines are parsed one by one.
    static constexpr std::size_t kRunBytes = 64 * 1024;
    dom::parser run_parser;
    bool run_ready = false;
    const char* block_begin = nullptr;
    const char* block_end = nullptr;
    const char* run_begin = nullptr;
    const char* run_end = nullptr;  // lines from here on start a new run
    bool run_live = false;
    bool run_taken = false;  // the current document was taken for a line
    dom::document_stream run;
    dom::document_stream::iterator run_at;

    void start_run(std::string_view text)
    {
        run_live = false;
        run_taken = false;
        run_begin = text.data();
        const char* const limit = block_end - run_begin > static_cast<std::ptrdiff_t>(kRunBytes) ? run_begin + kRunBytes : block_end;
        if (limit == block_end) {
            run_end = block_end;  // a block ends with a whole line
        } else {
            const void* last = memrchr(run_begin, '\n', static_cast<std::size_t>(limit - run_begin));
            if (last == nullptr) {
                run_end = text.data() + text.size();  // a long line: on its own
                return;
            }
            run_end = static_cast<const char*>(last) + 1;
        }
        if (!run_ready
            || run_parser.parse_many(reinterpret_cast<const std::uint8_t*>(run_begin),
                                     static_cast<std::size_t>(run_end - run_begin), kRunBytes)
                       .get(run)
                   != simdjson::SUCCESS) {
            return;
        }
        run_at = run.begin();
        run_live = true;
    }

    // The document of the run that is exactly `text`, if there is one.
    bool take_from_run(std::string_view text, dom::element& document)
    {
        if (block_begin == nullptr || text.data() < block_begin || text.data() + text.size() > block_end) {
            return false;
        }
        if (run_end == nullptr || text.data() >= run_end) {
            start_run(text);
        }
        if (!run_live) {
            return false;
        }
        if (run_taken) {
            ++run_at;
            run_taken = false;
        }
        if (!(run_at != run.end()) || run_begin + run_at.current_index() != text.data()
            || (*run_at).get(document) != simdjson::SUCCESS
            || (document.type() != dom::element_type::OBJECT && document.type() != dom::element_type::ARRAY)) {
            run_live = false;
            return false;
        }
        const std::string_view source = run_at.source();
        if (source.data() != text.data() || source.size() != text.size()) {
            run_live = false;
            return false;
        }
        run_taken = true;
        return true;
    }
};

FastLineReader::FastLineReader() : impl_(std::make_unique<Impl>())
{
    impl_->ready = impl_->parser.allocate(kInitialCapacity, FAST_READER_MAX_DEPTH) == simdjson::SUCCESS;
    impl_->run_ready = impl_->run_parser.allocate(Impl::kRunBytes, FAST_READER_MAX_DEPTH) == simdjson::SUCCESS;
}

void FastLineReader::set_block(std::string_view block)
{
    impl_->block_begin = block.data();
    impl_->block_end = block.data() + block.size();
    impl_->run_end = nullptr;
    impl_->run_live = false;
    impl_->run_taken = false;
}

FastLineReader::~FastLineReader() = default;

bool FastLineReader::available() noexcept
{
    return true;
}

std::optional<FastLineResult> FastLineReader::read(std::string_view text, const FastLineChecks& checks,
                                                   PathCounts& meta, PathCounts& root, std::int64_t line)
{
    FastLineResult result;
    if (!read(text, checks, meta, root, line, result)) {
        return std::nullopt;
    }
    return result;
}

bool FastLineReader::read(std::string_view text, const FastLineChecks& checks, PathCounts& meta, PathCounts& root,
                          std::int64_t line, FastLineResult& result)
{
    const bool check_strings = checks.strings;
    const bool conversation = checks.chat || checks.hash;
    if (!impl_->ready || text.empty() || text.size() >= 0xFFFFFFFFu) {
        return false;
    }
    // A byte order mark is refused by our reader.
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        return false;
    }
    dom::element document;
    if (!impl_->take_from_run(text, document)
        && impl_->parser.parse(text.data(), text.size(), false).get(document) != simdjson::SUCCESS) {
        return false;
    }
    // The caller's result of the line before is reused: every field is set again.
    static const CheckResult success = CheckResult::success();
    if (!(result.chat == success)) {
        result.chat = success;
    }
    result.hash = 0;
    result.key_kept = false;
    result.strings_valid = true;
    const dom::element_type type = document.type();
    result.is_object = type == dom::element_type::OBJECT;
    if (check_strings || conversation || result.is_object) {
        // Repeated keys anywhere that matters are left to our reader, which keeps the
        // last value in the first key's place.
        bool strings_valid = true;
        if (!impl_->check_tree(document, check_strings, strings_valid, 0, conversation)) {
            return false;
        }
        result.strings_valid = strings_valid;
    }
    if (conversation && !impl_->check_conversation(document, checks, result)) {
        return false;
    }
    dom::object object;
    if (result.is_object && document.get(object) == simdjson::SUCCESS) {
        impl_->count_line(object, meta, root, line);
    }
    return true;
}

}  // namespace kestrune

#else  // no simdjson in this build

namespace kestrune {

struct FastLineReader::Impl {};

FastLineReader::FastLineReader() = default;
FastLineReader::~FastLineReader() = default;

bool FastLineReader::available() noexcept
{
    return false;
}

void FastLineReader::set_block(std::string_view) {}

std::optional<FastLineResult> FastLineReader::read(std::string_view, const FastLineChecks&, PathCounts&, PathCounts&,
                                                   std::int64_t)
{
    return std::nullopt;
}

bool FastLineReader::read(std::string_view, const FastLineChecks&, PathCounts&, PathCounts&, std::int64_t,
                          FastLineResult&)
{
    return false;
}

}  // namespace kestrune

#endif
