#pragma once

// Writes a file through a hidden temporary file in the target's own folder, then
// renames it over the target in one step. Until commit() succeeds the target is left
// exactly as it was; a writer that is discarded or destroyed before that removes its
// temporary file.

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrune {

class AtomicFileWriter {
public:
    enum class Durability {
        // Every sync() and the commit force the data to the storage device.
        Forced,
        // Nothing is forced: for files that may be lost in a crash (cache files).
        Relaxed,
    };

    // A target that is a symbolic link is written through: the file it points to is
    // replaced and the link stays.
    explicit AtomicFileWriter(std::string target_path, Durability durability = Durability::Forced);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // Creates the temporary file ("." + the target's name + ".tmp", replacing any file
    // of that name). It gets the permission bits of an existing target, else those of
    // a new file.
    bool open();
    bool write(std::string_view data);
    // Appends up to `length` bytes of the file `in_fd` from `offset`, copied inside the
    // kernel where the file systems allow it (read and written otherwise). The number
    // of bytes copied, short only at the end of the input; -1 on failure.
    std::int64_t copy_from(int in_fd, std::int64_t offset, std::int64_t length);
    // Forces what was written so far to the storage device (Forced durability).
    bool sync();
    // Closes the temporary file and renames it over the target.
    bool commit();
    // Closes and deletes the temporary file; the target is not touched.
    void discard();

    const std::string& target_path() const noexcept { return target_; }
    const std::string& temp_path() const noexcept { return temp_; }
    std::int64_t bytes_written() const noexcept { return written_; }
    // The reason of the last failure.
    const std::string& error() const noexcept { return error_; }

private:
    bool fail(const std::string& what, int err);

    std::string target_;
    std::string temp_;
    Durability durability_;
    int fd_ = -1;
    std::int64_t written_ = 0;
    std::int64_t synced_ = 0;
    bool committed_ = false;
    std::string error_;
};

}  // namespace kestrune
