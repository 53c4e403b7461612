/*
 * Turns a tree of cache values into one checksummed byte string and back. Encoding writes a header
 * with blank length and checksum, lets Writer append the tree recursively, then fills in the
 * blanks. Decoding checks the header and checksum before Reader walks the payload with bounds
 * checks at each step. Writer and Reader mirror each other tag by tag, so a change to one side's
 * layout needs the same change in the other.
 */
#include "cache/cache_codec.h"

#include "cache/checksum.h"

#include <bit>
#include <cstring>
#include <limits>

namespace kestrune {

namespace {

// File layout: magic (8 bytes) | version (u32) | reserved (u32, 0) | payload length
// (u64) | payload checksum (u64) | payload. Integers are little-endian.
constexpr char kMagic[8] = {'K', 'S', 'T', 'R', 'C', 'A', 'C', 'H'};
// 32 bytes in all, which puts the payload length at offset 16 and the checksum at 24; the encoder
// and decoder use those offsets directly.
constexpr std::size_t kHeaderSize = 8 + 4 + 4 + 8 + 8;
// Containers nest this deep at most; deeper input is refused instead of recursing on.
constexpr int kMaxDepth = 256;

// These numbers are stored in the files, so renumbering one changes what existing data means. A
// boolean is held in its tag alone, with no bytes after it.
enum Tag : std::uint8_t {
    kAbsent = 0,
    kFalse = 1,
    kTrue = 2,
    kInteger = 3,
    kFloat = 4,
    kString = 5,
    kList = 6,
    kPair = 7,
    kMap = 8,
    kIntSet = 9,
    kLineIndex = 10,
};

// Line entries are copied in bulk without handling their fields one by one, so both their size and
// the byte order are part of the format.
static_assert(sizeof(LineEntry) == 12 && std::endian::native == std::endian::little,
              "line entries are stored as their little-endian memory image");

// Swapping is its own inverse, so the same function serves for writing and for reading.
std::uint64_t to_le(std::uint64_t v) noexcept
{
    if constexpr (std::endian::native == std::endian::big) {
        return __builtin_bswap64(v);
    }
    return v;
}

// Appends to a string it does not own, which must outlive it. It keeps no state of its own, so
// several writers can take turns on one string.
class Writer {
public:
    explicit Writer(std::string& out) : out_(out) {}

    void byte(std::uint8_t b) { out_.push_back(static_cast<char>(b)); }
    void u32(std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i) {
            byte(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    }
    void u64(std::uint64_t v)
    {
        for (int i = 0; i < 8; ++i) {
            byte(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    }
    // Seven bits a byte, lowest first, with the high bit set while more follow. 300 becomes AC 02;
    // values below 128 take one byte and the largest take ten.
    void varint(std::uint64_t v)
    {
        while (v >= 0x80) {
            byte(static_cast<std::uint8_t>(v | 0x80));
            v >>= 7;
        }
        byte(static_cast<std::uint8_t>(v));
    }
    // Folds the sign into the lowest bit so that small negative numbers stay short: 3 becomes 6
    // and -3 becomes 5. Without it, -1 would take ten bytes.
    void zigzag(std::int64_t v) { varint((static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63)); }
    void bytes(std::string_view s)
    {
        varint(s.size());
        out_.append(s);
    }

    // Writes one tag byte and then the body that the tag calls for, calling itself for nested
    // values. Nothing marks the end of a value; the reader finds it from the tag and the counts.
    void value(const CacheValue& v)
    {
        switch (v.kind()) {
        case CacheValue::Kind::Absent:
            byte(kAbsent);
            break;
        case CacheValue::Kind::Bool:
            byte(v.as_bool() ? kTrue : kFalse);
            break;
        case CacheValue::Kind::Integer:
            byte(kInteger);
            zigzag(v.as_integer());
            break;
        case CacheValue::Kind::Float: {
            byte(kFloat);
            std::uint64_t bits;
            const double d = v.as_float();
            // The bit pattern is stored rather than a text form, so the number comes back exactly,
            // negative zero included.
            std::memcpy(&bits, &d, 8);
            u64(bits);
            break;
        }
        case CacheValue::Kind::String:
            byte(kString);
            bytes(v.as_string());
            break;
        case CacheValue::Kind::List:
            byte(kList);
            varint(v.items().size());
            for (const CacheValue& item : v.items()) {
                value(item);
            }
            break;
        case CacheValue::Kind::Pair:
            byte(kPair);
            // No count is written, since the tag already means two values.
            value(v.items()[0]);
            value(v.items()[1]);
            break;
        case CacheValue::Kind::Map:
            byte(kMap);
            varint(v.as_map().size());
            for (const auto& [key, item] : v.as_map()) {
                bytes(key);
                value(item);
            }
            break;
        case CacheValue::Kind::IntSet: {
            byte(kIntSet);
            const CacheIntSet& ints = v.as_int_set();
            // The first number is written whole and each later one as its gap from the one before.
            // {-2, 5, 300} gives the count 3, then 3 (zigzag of -2), 7 and 295. The numbers must
            // be ascending without repeats, as Reader refuses a gap of zero.
            varint(ints.size());
            std::int64_t previous = 0;
            for (std::size_t i = 0; i < ints.size(); ++i) {
                if (i == 0) {
                    zigzag(ints[i]);
                } else {
                    // Subtracting as unsigned keeps a gap wider than the signed range from
                    // overflowing.
                    varint(static_cast<std::uint64_t>(ints[i]) - static_cast<std::uint64_t>(previous));
                }
                previous = ints[i];
            }
            break;
        }
        case CacheValue::Kind::LineIndex: {
            byte(kLineIndex);
            const LineIndexSnapshot& lines = v.as_line_index();
            // A null snapshot is written just like an empty one, as a count of 0, so the two
            // cannot be told apart on reading.
            const std::size_t n = lines ? lines->size() : 0;
            varint(n);
            if (n > 0) {
                out_.append(reinterpret_cast<const char*>(lines->data()), n * sizeof(LineEntry));
            }
            break;
        }
        }
    }

private:
    std::string& out_;
};

// Walks a payload it does not own, with pos_ at the next unread byte. Each read checks what is
// left before moving on, so pos_ stays within the data and size minus pos_ cannot wrap. After a
// failure the reader is not to be used further, except for its error.
class Reader {
public:
    Reader(std::string_view payload, std::size_t base) : data_(payload), base_(base) {}

    bool ok() const noexcept { return error_.empty(); }
    const std::string& error() const noexcept { return error_; }
    bool at_end() const noexcept { return pos_ == data_.size(); }

    std::optional<CacheValue> value(int depth)
    {
        // The outermost value has depth 0 and each container adds one, so depth 256 is still read
        // and 257 is refused. This bounds the recursion on the stack.
        if (depth > kMaxDepth) {
            return fail("nesting too deep");
        }
        std::uint8_t tag = 0;
        if (!byte(tag)) {
            return std::nullopt;
        }
        switch (tag) {
        case kAbsent:
            return CacheValue();
        case kFalse:
            return CacheValue(false);
        case kTrue:
            return CacheValue(true);
        case kInteger: {
            std::int64_t v = 0;
            if (!zigzag(v)) {
                return std::nullopt;
            }
            return CacheValue(static_cast<long long>(v));
        }
        case kFloat: {
            std::uint64_t bits = 0;
            if (!u64(bits)) {
                return std::nullopt;
            }
            double d;
            std::memcpy(&d, &bits, 8);
            return CacheValue(d);
        }
        case kString: {
            std::string s;
            if (!bytes(s)) {
                return std::nullopt;
            }
            return CacheValue(std::move(s));
        }
        case kList: {
            std::uint64_t n = 0;
            // Each item takes at least its tag byte, so a count above the bytes left is refused
            // before reserve can ask for a huge block.
            if (!count(n, 1)) {
                return std::nullopt;
            }
            CacheList items;
            items.reserve(n);
            for (std::uint64_t i = 0; i < n; ++i) {
                std::optional<CacheValue> item = value(depth + 1);
                if (!item) {
                    return std::nullopt;
                }
                items.push_back(std::move(*item));
            }
            return CacheValue(std::move(items));
        }
        case kPair: {
            std::optional<CacheValue> first = value(depth + 1);
            if (!first) {
                return std::nullopt;
            }
            std::optional<CacheValue> second = value(depth + 1);
            if (!second) {
                return std::nullopt;
            }
            return CacheValue::pair(std::move(*first), std::move(*second));
        }
        case kMap: {
            std::uint64_t n = 0;
            // An entry takes at least two bytes, the key's length and the value's tag; with 10
            // bytes left, at most 5 entries are accepted.
            if (!count(n, 2)) {
                return std::nullopt;
            }
            CacheMap map;
            for (std::uint64_t i = 0; i < n; ++i) {
                std::string key;
                if (!bytes(key)) {
                    return std::nullopt;
                }
                // Checked before the value is read, so a repeated key is refused rather than
                // replacing the earlier entry.
                if (map.contains(key)) {
                    return fail("repeated map key");
                }
                std::optional<CacheValue> item = value(depth + 1);
                if (!item) {
                    return std::nullopt;
                }
                map.set(key, std::move(*item));
            }
            return CacheValue(std::move(map));
        }
        case kIntSet: {
            std::uint64_t n = 0;
            if (!count(n, 1)) {
                return std::nullopt;
            }
            std::vector<std::int64_t> ints;
            ints.reserve(n);
            std::int64_t previous = 0;
            for (std::uint64_t i = 0; i < n; ++i) {
                if (i == 0) {
                    if (!zigzag(previous)) {
                        return std::nullopt;
                    }
                } else {
                    std::uint64_t delta = 0;
                    if (!varint(delta)) {
                        return std::nullopt;
                    }
                    // A zero gap would repeat a number. The gap is held to the signed range first,
                    // so the cast and the subtraction in the last test cannot overflow, and
                    // neither can the addition below.
                    if (delta == 0 || delta > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                        || previous > std::numeric_limits<std::int64_t>::max() - static_cast<std::int64_t>(delta)) {
                        return fail("malformed integer set");
                    }
                    previous += static_cast<std::int64_t>(delta);
                }
                ints.push_back(previous);
            }
            return CacheValue::int_set(std::move(ints));
        }
        case kLineIndex: {
            std::uint64_t n = 0;
            if (!varint(n)) {
                return std::nullopt;
            }
            // Dividing the bytes left avoids the overflow that multiplying a large n by 12 could
            // cause. With 30 bytes left, two entries fit and three are refused.
            if (n > (data_.size() - pos_) / sizeof(LineEntry)) {
                return fail("truncated line index");
            }
            LineIndex lines(static_cast<std::size_t>(n));
            if (n > 0) {
                std::memcpy(static_cast<void*>(lines.data()), data_.data() + pos_, n * sizeof(LineEntry));
            }
            pos_ += n * sizeof(LineEntry);
            return CacheValue(make_line_index_snapshot(std::move(lines)));
        }
        default:
            return fail("unknown value tag " + std::to_string(tag));
        }
    }

private:
    // Keeps the first message, which is nearest the cause. The returned nullopt lets value() fail
    // in one statement; the bool helpers ignore it and return false.
    std::nullopt_t fail(std::string message)
    {
        if (error_.empty()) {
            error_ = std::move(message);
        }
        return std::nullopt;
    }

    bool byte(std::uint8_t& b)
    {
        if (pos_ >= data_.size()) {
            fail("truncated data");
            return false;
        }
        b = static_cast<std::uint8_t>(data_[pos_++]);
        return true;
    }
    bool u64(std::uint64_t& v)
    {
        if (data_.size() - pos_ < 8) {
            fail("truncated data");
            return false;
        }
        std::memcpy(&v, data_.data() + pos_, 8);
        v = to_le(v);
        pos_ += 8;
        return true;
    }
    // The inverse of Writer::varint: AC 02 gives 44 plus 2 shifted by 7, which is 300. At most ten
    // bytes are taken; if the tenth still has its high bit set, the number is malformed.
    bool varint(std::uint64_t& v)
    {
        v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            std::uint8_t b = 0;
            if (!byte(b)) {
                return false;
            }
            v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
            if ((b & 0x80) == 0) {
                return true;
            }
        }
        fail("malformed number");
        return false;
    }
    bool zigzag(std::int64_t& v)
    {
        std::uint64_t u = 0;
        if (!varint(u)) {
            return false;
        }
        // The second part is all ones for an odd u and zero for an even one. So 5 gives 2 with all
        // its bits flipped, which is -3, and 6 gives 3.
        v = static_cast<std::int64_t>((u >> 1) ^ (~(u & 1) + 1));
        return true;
    }
    // A count of items of at least `min_bytes` each, checked against what is left.
    bool count(std::uint64_t& n, std::size_t min_bytes)
    {
        if (!varint(n)) {
            return false;
        }
        if (n > (data_.size() - pos_) / min_bytes) {
            fail("truncated data");
            return false;
        }
        return true;
    }
    bool bytes(std::string& s)
    {
        std::uint64_t n = 0;
        // The length is checked against the bytes left before the copy, so a string cannot run
        // past the payload.
        if (!count(n, 1)) {
            return false;
        }
        s.assign(data_.data() + pos_, static_cast<std::size_t>(n));
        pos_ += n;
        return true;
    }

    std::string_view data_;
    std::size_t base_;
    std::size_t pos_ = 0;
    std::string error_;
};

}  // namespace

std::string encode_cache_value(const CacheValue& value)
{
    std::string out;
    out.append(kMagic, sizeof kMagic);
    Writer header(out);
    header.u32(CACHE_FORMAT_VERSION);
    header.u32(0);
    header.u64(0);  // payload length, filled in below
    header.u64(0);  // checksum, filled in below
    // Appends the payload right behind the header, so the blanks must already be in place.
    Writer(out).value(value);
    // This view points into out, so it may be taken only once out has stopped growing. The length
    // and checksum cover the payload alone, which is why filling in the header afterwards does not
    // upset them.
    const std::string_view payload = std::string_view(out).substr(kHeaderSize);
    const std::uint64_t length = to_le(payload.size());
    const std::uint64_t sum = to_le(cache_checksum(payload));
    std::memcpy(out.data() + 16, &length, 8);
    std::memcpy(out.data() + 24, &sum, 8);
    return out;
}

// The checks run from cheap to costly: magic, version, length, checksum, then the parse. The first
// to fail gives the message, and error may be null when the caller does not want it. The reserved
// field is not looked at.
std::optional<CacheValue> decode_cache_value(std::string_view bytes, std::string* error)
{
    auto fail = [&](std::string message) -> std::optional<CacheValue> {
        if (error) {
            *error = std::move(message);
        }
        return std::nullopt;
    };
    if (bytes.size() < kHeaderSize || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
        return fail("not a Kestrune cache file");
    }
    std::uint32_t version = 0;
    std::memcpy(&version, bytes.data() + 8, 4);
    if constexpr (std::endian::native == std::endian::big) {
        version = __builtin_bswap32(version);
    }
    // Tested before the length and checksum are read, since another version may lay out the rest
    // differently.
    if (version != CACHE_FORMAT_VERSION) {
        return fail("unsupported cache format version " + std::to_string(version));
    }
    std::uint64_t length = 0;
    std::uint64_t sum = 0;
    std::memcpy(&length, bytes.data() + 16, 8);
    std::memcpy(&sum, bytes.data() + 24, 8);
    length = to_le(length);
    sum = to_le(sum);
    const std::string_view payload = bytes.substr(kHeaderSize);
    // The length must match exactly, so both a cut-off file and one with extra bytes are refused.
    if (payload.size() != length) {
        return fail("cache file is truncated or has trailing data");
    }
    if (cache_checksum(payload) != sum) {
        return fail("checksum mismatch");
    }
    Reader reader(payload, kHeaderSize);
    std::optional<CacheValue> value = reader.value(0);
    if (!value) {
        return fail(reader.error().empty() ? "malformed data" : reader.error());
    }
    // A matching checksum shows that the bytes are as written, not that they form one value, so
    // anything left after the outermost value is refused too.
    if (!reader.at_end()) {
        return fail("trailing data after the cached record");
    }
    return value;
}

}  // namespace kestrune
