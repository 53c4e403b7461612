#pragma once

// Where a scan reads a dataset's bytes from, in order. A plain file is read as it is.
// A compressed file or a JSON array is read through its working copy when that is
// current; otherwise its lines are made as the scan reads them (decompressed, or taken
// from the array) and written to a new working copy on the way, so that making and
// parsing them overlap and the file is read once.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kestrune {

class ScanSource {
public:
    // Nothing, with `missing` set when the file is not there or with the reason in
    // `error`, when it cannot be read.
    static std::unique_ptr<ScanSource> open(const std::string& dataset_path, std::string& error, bool& missing);
    virtual ~ScanSource() = default;

    // Up to `capacity` bytes: the number read, 0 at the end, -1 with the reason in
    // `error`. Bytes read before a failure are given out first.
    virtual std::int64_t read(char* out, std::size_t capacity, std::string& error) = 0;
    // How far the scan has got and how far it will go, in the units of the file read
    // (compressed bytes for a compressed file): the scan's progress.
    virtual std::int64_t position() const = 0;
    std::int64_t total() const noexcept { return total_; }
    // About how many bytes the lines hold, to size the index before it is built.
    std::int64_t expected_bytes() const noexcept { return expected_bytes_; }
    // A file from which lines already read can be read back at their offsets.
    const std::string& readable_path() const noexcept { return readable_path_; }
    // A descriptor of the file read, for reading ahead of the scan (its first line).
    virtual int fd() const = 0;
    // The scan ended: `complete` when it read to the end (or to damage it reported),
    // not when it was cancelled. Only then is a new working copy kept.
    virtual void finish(bool complete) { (void)complete; }

protected:
    std::int64_t total_ = 0;
    std::int64_t expected_bytes_ = 0;
    std::string readable_path_;
};

// A plain file holding the dataset's lines at the offsets a scan gives them: the file
// itself, or a compressed file's working copy, made now when it is not current (the
// whole file is decompressed). Nothing, with the reason in `error`, on failure or
// cancel; a damaged compressed file gives the copy of what was read before the damage,
// with the damage in `error`.
std::optional<std::string> readable_file_of(const std::string& dataset_path, std::string& error,
                                            const std::atomic<bool>& cancelled);

}  // namespace kestrune
