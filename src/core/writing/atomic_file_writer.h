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
        // The commit forces the data to the storage device; sync() keeps it flowing
        // there while the file is written.
        Forced,
        // Nothing is forced: for files that may be lost in a crash (cache files).
        Relaxed,
        // Nothing is forced, not even by the commit: a rename over a file makes some
        // file systems (ext4) start writing the whole new file out at once, which for a
        // working copy of gigabytes made a save wait. For a file whose size is checked
        // against a record written after it: after a crash it is whole, or shorter than
        // recorded and made again.
        Unforced,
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
    // Keeps the written data flowing to the storage device (Forced durability): starts
    // writing out what was written since the last call, without waiting for it, and
    // waits only for what was written more than WRITE_BEHIND bytes earlier. The disk
    // works while the next part is copied, the memory held by unwritten data stays
    // bounded, and the commit's final flush (which makes everything durable) has
    // little left to do.
    bool sync();

    // Deep enough to keep a disk of high latency (a network volume) busy: with 32 MB a
    // save of 1 GB took twice as long as copying the file and syncing.
    static constexpr std::int64_t WRITE_BEHIND = std::int64_t(128) << 20;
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
    // Starts writing [offset, offset + length) to the device; with `wait`, also waits
    // until it is there.
    bool write_out(std::int64_t offset, std::int64_t length, bool wait);

    std::string target_;
    std::string temp_;
    Durability durability_;
    int fd_ = -1;
    std::int64_t written_ = 0;
    // Written out from [0, started_); waited for in [0, settled_).
    std::int64_t started_ = 0;
    std::int64_t settled_ = 0;
    bool committed_ = false;
    std::string error_;
};

}  // namespace kestrune
