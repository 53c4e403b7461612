#pragma once

// The JSON Lines a dataset that is not itself JSON Lines gives, in order: the
// decompressed bytes of a compressed file, the elements of a JSON array. A scan reads
// them into the dataset's working copy (see scan_source.h).

#include <cstdint>
#include <string>

namespace kestrune {

class PlainStream {
public:
    virtual ~PlainStream() = default;
    // Up to `capacity` bytes: the number given, 0 at the end, -1 at a fault (error()).
    virtual std::int64_t read(char* out, std::size_t capacity) = 0;
    // How far into the dataset's own file the stream has read.
    virtual std::int64_t source_position() const = 0;
    virtual const std::string& error() const = 0;
    // Files kept beside the working copy: put in place once the copy is complete,
    // before it is stamped as current; dropped when the copy is.
    virtual bool commit_side_files() { return true; }
    virtual void discard_side_files() {}
};

}  // namespace kestrune
