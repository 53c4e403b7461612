#pragma once

// A file opened for reading by descriptor, closed with its holder, read at offsets.

#include <cerrno>
#include <cstdint>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace kestrune {

class InputFile {
public:
    explicit InputFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~InputFile()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    bool is_open() const noexcept { return fd_ >= 0; }
    int fd() const noexcept { return fd_; }

    // Reads up to `length` bytes at `offset`; the number read (short at the end of the
    // file), or -1 with errno set.
    std::int64_t read_at(char* out, std::int64_t length, std::int64_t offset) const
    {
        std::int64_t got = 0;
        while (got < length) {
            const ssize_t n = ::pread(fd_, out + got, static_cast<std::size_t>(length - got), offset + got);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return -1;
            }
            if (n == 0) {
                break;
            }
            got += n;
        }
        return got;
    }

private:
    int fd_;
};

}  // namespace kestrune
