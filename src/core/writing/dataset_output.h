#pragma once

// The writer of a whole new dataset file, with the atomic writer's guarantees (the old
// file stays until the new one is complete and on disk). A plain target gets the bytes
// as they are written. A compressed target gets them compressed in its format; when it
// replaces an open compressed dataset, the plain bytes also go to a new working copy,
// which takes the old one's place once the compressed file is in place.

#include "arrays/array_export.h"
#include "compressed/compression.h"
#include "writing/atomic_file_writer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kestrune {

class DatasetOutput {
public:
    enum class Purpose {
        // Replaces the dataset at the path, in the format it has now (read from its
        // first bytes).
        Replace,
        // A new file, compressed when its name ends in ".gz" or ".zst", and one JSON
        // array when it ends in ".json".
        Export,
    };

    DatasetOutput(std::string target_path, Purpose purpose);
    ~DatasetOutput();
    DatasetOutput(const DatasetOutput&) = delete;
    DatasetOutput& operator=(const DatasetOutput&) = delete;

    bool open();
    bool write(std::string_view data);
    // Appends up to `length` bytes of `in_fd` from `offset`; the number copied (short
    // only at the end of the input), -1 on failure.
    std::int64_t copy_from(int in_fd, std::int64_t offset, std::int64_t length);
    // See AtomicFileWriter::sync.
    bool sync();
    bool commit();
    void discard();

    Compression compression() const noexcept { return compression_; }
    // Plain (uncompressed) bytes written so far.
    std::int64_t bytes_written() const noexcept { return plain_written_; }
    const std::string& error() const noexcept { return error_; }

private:
    bool fail(const std::string& message);
    // Hands plain bytes to what turns them into the file's bytes.
    bool convert(std::string_view data);

    std::string target_path_;
    Compression compression_ = Compression::None;
    AtomicFileWriter target_;
    std::unique_ptr<AtomicFileWriter> working_copy_;
    std::unique_ptr<Compressor> compressor_;
    std::unique_ptr<JsonLinesToArray> array_;
    std::int64_t plain_written_ = 0;
    std::string error_;
};

}  // namespace kestrune
