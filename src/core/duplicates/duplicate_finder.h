#pragma once

// The duplicate check of the scan: fed every line in file order with the conversation
// hash and key the parse took, it finds each line whose conversation an earlier line
// already held, and that earlier line.
//
// Lines are found by hash; a hash match is confirmed by comparing the two lines' keys,
// so a hash collision never marks a line. The keys of the first line of each
// conversation are kept within a memory budget; beyond it (or for a key too long to be
// kept) the earlier line is read from the file again and parsed. Equal hashes with
// unequal keys are settled by parsing both lines and comparing them as conversations.

#include "duplicates/duplicate_origins.h"
#include "lines/line_index.h"
#include "validation/failure_set.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrune {

// What the check keeps and how it looks lines up; tests change them to reach the paths
// that large files take.
struct DuplicateCheckSettings {
    // Bytes of keys kept for comparison.
    std::size_t kept_bytes_budget = std::size_t(64) << 20;
    // Hashes are narrowed to these bits before lines are looked up by them.
    std::uint64_t hash_mask = ~std::uint64_t{0};
    // Whether each duplicate's first line is kept beside it (about four bytes a
    // duplicate); the duplicate lines themselves always are.
    bool keep_first_lines = true;
};

class DuplicateFinder {
public:
    // Longest key the scan hands over with a line. Longer keys are mostly message texts
    // of kilobytes: copying every one of them twice (into the block's keys, then into
    // the kept ones) cost more than reading the few that are ever compared again from
    // the file.
    static constexpr std::size_t KEY_LIMIT = 1024;

    // `hashes` and `lines` are the scan's growing results, read as lines are added;
    // lines read again are read as the scan read them (see LineScanOptions::strict_utf8).
    DuplicateFinder(const std::string& filepath, bool strict_utf8, const DuplicateCheckSettings& settings,
                    const std::vector<std::uint64_t>& hashes, const LineIndex& lines);
    ~DuplicateFinder();
    DuplicateFinder(const DuplicateFinder&) = delete;
    DuplicateFinder& operator=(const DuplicateFinder&) = delete;

    // Lines first .. first + key_ends.size() - 1, already in `hashes` and `lines`. The
    // key of line first + i is keys[key_ends[i - 1] .. key_ends[i]) (from 0 for the
    // first); an empty key means it was not kept.
    void add_lines(std::int64_t first, std::string_view keys, const std::vector<std::uint32_t>& key_ends);

    // Room for the duplicates of a file of about `line_count` lines, so that their list
    // is not copied to grow (see DuplicateOrigins::reserve).
    void reserve(std::int64_t line_count);

    // The duplicate lines.
    FailureSet take_duplicate_lines();
    // Each duplicate line with the first line of its conversation, in file order; empty
    // unless the settings keep first lines.
    DuplicateOrigins take_duplicates();

private:
    struct Candidate;
    class LineKeys;

    // The first line whose conversation is that of `line`, or -1.
    std::int64_t find_earlier(std::int64_t line, std::uint64_t key, std::string_view line_key);
    bool same(std::int64_t line, std::string_view line_key, const Candidate& earlier);
    void insert(std::int64_t line, std::uint64_t key, std::string_view line_key);
    void grow();
    // Builds the table again with `size` slots (a power of two).
    void rehash(std::size_t size);
    std::size_t home(std::uint64_t key) const noexcept { return (key * 0x9E3779B97F4A7C15ULL) >> shift_; }
    std::uint64_t key_of_slot(std::uint64_t slot) const noexcept;

    const DuplicateCheckSettings settings_;
    const std::vector<std::uint64_t>& hashes_;
    const LineIndex& lines_;
    std::unique_ptr<LineKeys> line_keys_;
    // Open addressing, one slot per conversation met: the top 24 bits of its hash as a
    // tag, then either the offset of its kept record (bit 0 set) or its first line plus
    // one. 0 is an empty slot.
    std::vector<std::uint64_t> slots_;
    std::size_t used_ = 0;
    int shift_ = 64;
    // Kept records: hash (8 bytes), first line (8 bytes), key length (4 bytes), key.
    std::string kept_;
    FailureSet duplicate_lines_;
    DuplicateOrigins duplicates_;
};

}  // namespace kestrune
