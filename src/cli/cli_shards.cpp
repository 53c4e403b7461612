// The commands a worker of a sharded check needs (see distributed/kestrune_dask):
// every line's conversation hash, the roles a file starts with, and the confirmation
// that two lines of two files hold the same conversation.

#include "cli_commands.h"
#include "cli_common.h"
#include "cli_files.h"
#include "cli_shards.h"

#include "duplicates/conversation_compare.h"
#include "json/json_reader.h"
#include "lines/dataset_roles.h"
#include "lines/line_reader.h"
#include "lines/line_scan.h"
#include "validation/validators.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>

namespace kestrune::cli {

// Writes 8 bytes for each hash, lowest byte first whatever the machine's own order, with no
// header. The hash of line i therefore starts at byte i * 8, and a hash of 0x0102 is stored as 02
// 01 followed by six zero bytes.
void write_hash_file(const std::string& path, const std::vector<std::uint64_t>& hashes)
{
    std::string bytes(hashes.size() * 8, '\0');
    for (std::size_t i = 0; i < hashes.size(); ++i) {
        std::uint64_t h = hashes[i];
        for (int b = 0; b < 8; ++b) {
            bytes[i * 8 + static_cast<std::size_t>(b)] = static_cast<char>(h & 0xFF);
            h >>= 8;
        }
    }
    std::FILE* out = path == "-" ? json_output_stream() : std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
        throw UsageError{"cannot write " + path + ": " + std::strerror(errno)};
    }
    // The three results are taken separately so that a failed write still flushes and closes the
    // file. Buffered data may fail only at the flush or close, so these count as well. The output
    // stream used for "-" is flushed but left open for its owner.
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    const bool flushed = std::fflush(out) == 0;
    const bool closed = path == "-" || std::fclose(out) == 0;
    if (!written || !flushed || !closed) {
        throw UsageError{"cannot write " + path + ": " + std::strerror(errno)};
    }
}

namespace {

std::string hex_key(const std::string& key)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(key.size() * 2);
    for (const char c : key) {
        // A char may be signed, and a byte from 0x80 up would then give a negative index into the
        // digits. 0xAF becomes "af": the high half first, then the low.
        const auto byte = static_cast<unsigned char>(c);
        out += kDigits[byte >> 4];
        out += kDigits[byte & 0xF];
    }
    return out;
}

// Lines of many files read by number, each file indexed once.
class LineSource {
public:
    // Opens the file on its first use and keeps it for later calls, so many pairs from the same
    // files cost one index each. An index_file failure is thrown before anything is stored in the
    // map.
    std::string text(const std::string& path, std::int64_t line)
    {
        auto it = readers_.find(path);
        if (it == readers_.end()) {
            const std::shared_ptr<FileCache> cache = index_file(path);
            it = readers_.emplace(path, std::make_unique<Opened>(cache)).first;
        }
        Opened& opened = *it->second;
        // Lines count from 0, so a number equal to the count is already out of range. The caller
        // must pass no negative number; run_compare checks this for --pairs.
        if (line >= opened.reader.line_count()) {
            throw UsageError{"line " + std::to_string(line) + " is out of range: " + path + " has "
                             + std::to_string(opened.reader.line_count()) + " non-blank lines"};
        }
        std::optional<std::string> text = opened.reader.read_text(line);
        if (!text) {
            throw UsageError{"cannot read line " + std::to_string(line) + " of " + path};
        }
        return std::move(*text);
    }

private:
    // The cache must stay declared before the reader: members are initialised in that order, and
    // the reader is built from the cache's data path and line index.
    struct Opened {
        explicit Opened(std::shared_ptr<FileCache> c)
            : cache(std::move(c)), reader(cache->data_path(), cache->line_index_snapshot(), 0)
        {
        }
        std::shared_ptr<FileCache> cache;
        LineReader reader;
    };
    // Keyed by the path as written, so "a.jsonl" and "./a.jsonl" are indexed as two files.
    std::map<std::string, std::unique_ptr<Opened>> readers_;
};

std::string read_all(const std::string& path)
{
    if (path == "-") {
        std::ostringstream all;
        all << std::cin.rdbuf();
        return all.str();
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw UsageError{"cannot open " + path + ": " + std::strerror(errno)};
    }
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

constexpr char kCompareUsage[] =
    "usage: kestrune-cli compare FILE_A LINE_A FILE_B LINE_B | compare --pairs PATH";

}  // namespace

// Prints or writes one hash for each line of the file, in line order, as raw bytes or with --json
// as an array of numbers. It does not keep partial results: damaged data is an error here, whereas
// index_file goes on with the lines before the damage.
int run_hashes(int argc, char** argv, int first)
{
    Arguments args(argc, argv, first);
    const bool as_json = args.take_flag("--json");
    const std::optional<std::string> out_path = args.take_option("--out");
    const std::vector<std::string> rest = args.positional();
    if (rest.size() != 1) {
        throw UsageError{"usage: kestrune-cli hashes FILE [--out PATH] [--json]"};
    }
    check_readable(rest[0]);
    const double start = now_seconds();
    // The duplicate check's own pass: the hashes it compares lines by.
    LineScanOptions options;
    options.validators = {std::make_shared<DuplicateValidator>()};
    const std::atomic<bool> never{false};
    LineScanResult scan = scan_lines(rest[0], options, never);
    if (scan.missing) {
        throw UsageError{"cannot open " + rest[0] + ": " + std::strerror(ENOENT)};
    }
    if (scan.error) {
        throw UsageError{"cannot read " + rest[0] + ": " + *scan.error};
    }
    // Lines and hashes are matched by position, so the list is filled up with zeros when the scan
    // returned fewer hashes than lines.
    if (scan.message_hashes.size() != scan.line_offsets.size()) {
        scan.message_hashes.resize(scan.line_offsets.size(), 0);
    }
    if (as_json) {
        std::string text = "[";
        for (std::size_t i = 0; i < scan.message_hashes.size(); ++i) {
            // The largest unsigned 64-bit value has 20 digits, so the buffer is large enough and
            // ec needs no check.
            char buffer[24];
            const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, scan.message_hashes[i]);
            text += i == 0 ? "" : ", ";
            text.append(buffer, end);
        }
        text += "]";
        if (out_path && *out_path != "-") {
            std::ofstream out(*out_path, std::ios::binary | std::ios::trunc);
            out << text << '\n';
            // Flushing here brings out a failed open or write, as the stream keeps its error
            // state; the destructor would drop the error silently.
            if (!out.flush()) {
                throw UsageError{"cannot write " + *out_path};
            }
        } else {
            print_json_text(text);
        }
    } else {
        // Without --out the raw bytes go to the JSON output stream, the same as with "--out -".
        write_hash_file(out_path.value_or("-"), scan.message_hashes);
    }
    report_timing("hashes", static_cast<std::int64_t>(scan.line_offsets.size()), scan.bytes_scanned,
                  seconds_since(start));
    return EXIT_OK;
}

int run_roles(int argc, char** argv, int first)
{
    Arguments args(argc, argv, first);
    const std::vector<std::string> rest = args.positional();
    if (rest.size() != 1) {
        throw UsageError{"usage: kestrune-cli roles FILE"};
    }
    check_readable(rest[0]);
    const RoleConfig roles = file_default_role_config(rest[0]);
    // Every category, so that --roles given this object judges any file by these names
    // alone (an empty text leaves a category out).
    json::Object out;
    // First a blank for every default category, then the file's own names set over them. The order
    // matters: the other way round the blanks would wipe out the names.
    for (const auto& [category, names] : DEFAULT_ROLE_CONFIG.to_dict()) {
        out.set(category, std::string());
    }
    for (const auto& [category, names] : roles.to_dict()) {
        out.set(category, names);
    }
    print_json(json::Value(std::move(out)));
    return EXIT_OK;
}

// With four positionals it compares one pair and the exit code carries the answer. With --pairs it
// prints an array of answers and returns EXIT_OK whatever they are, so the caller has to read the
// array. --keys has an effect only in the first form.
int run_compare(int argc, char** argv, int first)
{
    Arguments args(argc, argv, first);
    const bool keys = args.take_flag("--keys");
    const std::optional<std::string> pairs_path = args.take_option("--pairs");
    const std::vector<std::string> rest = args.positional();
    // One source for the whole run, so files named by several pairs are indexed once.
    LineSource source;
    if (!pairs_path) {
        if (rest.size() != 4) {
            throw UsageError{kCompareUsage};
        }
        const std::string a = source.text(rest[0], parse_line_number(rest[1], "LINE_A"));
        const std::string b = source.text(rest[2], parse_line_number(rest[3], "LINE_B"));
        const bool same = lines_hold_same_conversation(a, b);
        json::Object out;
        out.set("same", same);
        if (keys) {
            out.set("key_a", hex_key(conversation_key_of_text(a)));
            out.set("key_b", hex_key(conversation_key_of_text(b)));
        }
        print_json(json::Value(std::move(out)));
        return same ? EXIT_OK : EXIT_FAILURES;
    }
    if (!rest.empty()) {
        throw UsageError{kCompareUsage};
    }
    // One pair a line: ["FILE_A", LINE_A, "FILE_B", LINE_B]; the answers in order.
    const std::string text = read_all(*pairs_path);
    std::string answers = "[";
    std::size_t count = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // The last line may lack its newline. end then becomes the size of the text and start one
        // more than that, which ends the loop.
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string_view line = std::string_view(text).substr(start, end - start);
        start = end + 1;
        // Blank lines give no answer, so answers match the non-blank lines by position. The
        // carriage return in the set lets a blank line with a Windows line ending count as blank.
        if (line.find_first_not_of(" \t\r") == std::string_view::npos) {
            continue;
        }
        const std::optional<json::Value> pair = json::try_parse(line);
        // The order of the tests matters: each one relies on those before it, so no element is
        // touched until the value is known to be an array of four.
        const bool well_formed = pair && pair->is_array() && pair->as_array().size() == 4
                                 && pair->as_array()[0].is_string() && pair->as_array()[2].is_string()
                                 && pair->as_array()[1].is_integer() && pair->as_array()[3].is_integer()
                                 && pair->as_array()[1].as_integer() >= 0 && pair->as_array()[3].as_integer() >= 0;
        // One bad line stops the command before anything is printed, so the output is never a
        // shortened array. The message quotes at most 200 bytes of the line.
        if (!well_formed) {
            throw UsageError{"--pairs: each line must be [\"FILE_A\", LINE_A, \"FILE_B\", LINE_B], not "
                             + std::string(line.substr(0, 200))};
        }
        const json::Array& p = pair->as_array();
        const std::string a = source.text(p[0].as_string(), p[1].as_integer());
        const std::string b = source.text(p[2].as_string(), p[3].as_integer());
        // count only decides on the comma: two pairs, the first equal and the second not, give
        // [true, false], and an empty input gives [].
        answers += count == 0 ? "" : ", ";
        answers += lines_hold_same_conversation(a, b) ? "true" : "false";
        ++count;
    }
    answers += "]";
    print_json_text(answers);
    return EXIT_OK;
}

}  // namespace kestrune::cli
