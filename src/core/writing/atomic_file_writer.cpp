#include "writing/atomic_file_writer.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune {

namespace {

// The file a path names, following symbolic links to the final file (which may not
// exist yet); the path itself when it cannot be resolved.
std::string resolve_target(const std::string& path)
{
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(path, ec);
    if (ec) {
        return path;
    }
    for (int hops = 0; hops < 40; ++hops) {
        std::filesystem::file_status status = std::filesystem::symlink_status(p, ec);
        if (ec || !std::filesystem::is_symlink(status)) {
            break;
        }
        std::filesystem::path link = std::filesystem::read_symlink(p, ec);
        if (ec) {
            break;
        }
        p = link.is_absolute() ? link : p.parent_path() / link;
    }
    return p.lexically_normal().string();
}

bool sync_unsupported(int err)
{
    // File systems and special files that cannot be forced say so with these.
    return err == EINVAL || err == ENOTSUP || err == EROFS;
}

}  // namespace

AtomicFileWriter::AtomicFileWriter(std::string target_path, Durability durability)
    : target_(resolve_target(target_path)), durability_(durability)
{
    const std::filesystem::path p(target_);
    temp_ = (p.parent_path() / ("." + p.filename().string() + ".tmp")).string();
}

AtomicFileWriter::~AtomicFileWriter()
{
    if (!committed_) {
        discard();
    }
}

bool AtomicFileWriter::fail(const std::string& what, int err)
{
    error_ = what + ": " + std::strerror(err);
    return false;
}

bool AtomicFileWriter::open()
{
    mode_t mode = 0666;
    struct stat st {};
    const bool target_exists = ::stat(target_.c_str(), &st) == 0;
    if (target_exists) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    // A stale temporary file, or a link placed there, is removed rather than written
    // through.
    if (::unlink(temp_.c_str()) != 0 && errno != ENOENT) {
        return fail("cannot replace " + temp_, errno);
    }
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        return fail("cannot create " + temp_, errno);
    }
    if (target_exists) {
        // Keep the owner where we may (only a privileged process can give a file away).
        if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) {
            [[maybe_unused]] const int ignored = ::fchown(fd_, st.st_uid, st.st_gid);
        }
    }
    if (::fchmod(fd_, mode) != 0) {
        const int err = errno;
        discard();
        return fail("cannot set permissions of " + temp_, err);
    }
    written_ = 0;
    started_ = 0;
    settled_ = 0;
    return true;
}

bool AtomicFileWriter::write(std::string_view data)
{
    if (fd_ < 0) {
        error_ = "temporary file is not open";
        return false;
    }
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd_, p, left);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail("cannot write " + temp_, errno);
        }
        if (n == 0) {
            return fail("cannot write " + temp_, ENOSPC);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
        written_ += n;
    }
    return true;
}

std::int64_t AtomicFileWriter::copy_from(int in_fd, std::int64_t offset, std::int64_t length)
{
    if (fd_ < 0) {
        error_ = "temporary file is not open";
        return -1;
    }
    constexpr std::int64_t kMaxStep = std::int64_t(1) << 30;
    constexpr std::size_t kBuffer = std::size_t(1) << 20;
    std::int64_t done = 0;
    bool in_kernel = true;
    std::string buffer;
    while (done < length) {
        const std::int64_t want = std::min(length - done, kMaxStep);
        if (in_kernel) {
            loff_t from = offset + done;
            const ssize_t n = ::copy_file_range(in_fd, &from, fd_, nullptr, static_cast<std::size_t>(want), 0);
            if (n > 0) {
                done += n;
                written_ += n;
                continue;
            }
            if (n == 0) {
                break;
            }
            if (errno == EINTR) {
                continue;
            }
            // Not between these files (another file system, an old kernel, a special
            // file): the bytes go through this process instead.
            if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP && errno != EBADF) {
                fail("cannot write " + temp_, errno);
                return -1;
            }
            in_kernel = false;
            buffer.resize(kBuffer);
        }
        const ssize_t n = ::pread(in_fd, buffer.data(), static_cast<std::size_t>(std::min<std::int64_t>(want, kBuffer)),
                                  static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("cannot read the source file", errno);
            return -1;
        }
        if (n == 0) {
            break;
        }
        if (!write(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
            return -1;
        }
        done += n;
    }
    return done;
}

bool AtomicFileWriter::sync()
{
    if (fd_ < 0) {
        error_ = "temporary file is not open";
        return false;
    }
    if (durability_ != Durability::Forced) {
        return true;
    }
    // Forcing every step to the device would make the copy wait for the disk at each
    // step; the temporary file is worthless until the commit anyway, and the commit's
    // fsync is what makes the new file durable before it replaces the old one.
    if (written_ > started_) {
        if (!write_out(started_, written_ - started_, false)) {
            return false;
        }
        started_ = written_;
    }
    const std::int64_t settle_to = started_ - WRITE_BEHIND;
    if (settle_to > settled_) {
        if (!write_out(settled_, settle_to - settled_, true)) {
            return false;
        }
        settled_ = settle_to;
    }
    return true;
}

bool AtomicFileWriter::write_out(std::int64_t offset, std::int64_t length, bool wait)
{
    const unsigned int flags = wait ? SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER
                                    : SYNC_FILE_RANGE_WRITE;
    if (::sync_file_range(fd_, offset, length, flags) == 0) {
        return true;
    }
    if (!sync_unsupported(errno) && errno != ENOSYS && errno != ESPIPE) {
        return fail("cannot write " + temp_ + " to disk", errno);
    }
    // Without ranged write-out the waiting steps flush the whole file instead.
    if (wait && ::fdatasync(fd_) != 0 && !sync_unsupported(errno)) {
        return fail("cannot write " + temp_ + " to disk", errno);
    }
    return true;
}

bool AtomicFileWriter::commit()
{
    if (fd_ < 0) {
        error_ = "temporary file is not open";
        return false;
    }
    if (durability_ == Durability::Forced && ::fsync(fd_) != 0 && !sync_unsupported(errno)) {
        return fail("cannot write " + temp_ + " to disk", errno);
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        return fail("cannot examine " + temp_, errno);
    }
    if (st.st_size != written_) {
        error_ = "File integrity verification failed. Expected size: " + std::to_string(written_)
                 + " bytes, got: " + std::to_string(st.st_size) + " bytes.";
        return false;
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp_.c_str());
        return fail("cannot write " + temp_, err);
    }
    // Swapped with the file it replaces, which then goes under the temporary name: a
    // plain rename is what makes ext4 write the new file out.
    if (durability_ == Durability::Unforced
        && ::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE) == 0) {
        ::unlink(temp_.c_str());
    } else if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp_.c_str());
        return fail("cannot replace " + target_, err);
    }
    committed_ = true;
    if (durability_ == Durability::Forced) {
        // Make the rename itself durable.
        const std::string folder = std::filesystem::path(target_).parent_path().string();
        const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }
    return true;
}

void AtomicFileWriter::discard()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
        ::unlink(temp_.c_str());
    }
}

}  // namespace kestrune
