// Measures the JSON reader on a JSON Lines file: every non-blank line is parsed with
// kestrune::json::parse and the parse time of the whole file is reported.
//
// Usage: json_parse_bench FILE [REPEAT]
//
// The file is memory-mapped and its pages are touched before the clock starts, so the
// figure is the reader's own speed (plus splitting the text at "\n"), not the disk's.
// With REPEAT > 1 the file is parsed that many times and the fastest pass is reported.
// Output, one line:
//   lines N errors E bytes B seconds S MB/s R
// where MB are millions of bytes of the whole file.

#include "json/json_reader.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct PassResult {
    std::int64_t lines = 0;
    std::int64_t errors = 0;
};

inline bool is_ascii_space(char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

PassResult parse_all(const char* data, std::size_t size)
{
    PassResult result;
    const char* p = data;
    const char* const end = data + size;
    while (p < end) {
        const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
        const char* line_end = nl ? static_cast<const char*>(nl) : end;
        const char* b = p;
        const char* e = line_end;
        while (b < e && is_ascii_space(*b))
            ++b;
        while (e > b && is_ascii_space(e[-1]))
            --e;
        if (b < e) {
            ++result.lines;
            const kestrune::json::ParseResult parsed =
                kestrune::json::parse(std::string_view(b, static_cast<std::size_t>(e - b)));
            if (!parsed.ok())
                ++result.errors;
        }
        p = line_end + 1;
    }
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s FILE [REPEAT]\n", argv[0]);
        return 2;
    }
    const char* path = argv[1];
    const int repeat = argc == 3 ? std::max(1, std::atoi(argv[2])) : 1;

    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::perror(path);
        return 1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        std::perror(path);
        ::close(fd);
        return 1;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    const char* data = "";
    void* mapping = nullptr;
    if (size > 0) {
        mapping = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (mapping == MAP_FAILED) {
            std::perror("mmap");
            ::close(fd);
            return 1;
        }
        ::madvise(mapping, size, MADV_SEQUENTIAL);
        data = static_cast<const char*>(mapping);
    }
    ::close(fd);

    // Touch every page so that no page fault lands inside the timed region.
    volatile unsigned char sink = 0;
    const long page = ::sysconf(_SC_PAGESIZE);
    for (std::size_t i = 0; i < size; i += static_cast<std::size_t>(page > 0 ? page : 4096))
        sink = sink + static_cast<unsigned char>(data[i]);

    double best = -1.0;
    PassResult result;
    for (int pass = 0; pass < repeat; ++pass) {
        const auto start = std::chrono::steady_clock::now();
        result = parse_all(data, size);
        const auto stop = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(stop - start).count();
        if (best < 0 || seconds < best)
            best = seconds;
    }

    const double mb = static_cast<double>(size) / 1e6;
    std::printf("lines %lld errors %lld bytes %llu seconds %.3f MB/s %.1f\n",
                static_cast<long long>(result.lines), static_cast<long long>(result.errors),
                static_cast<unsigned long long>(size), best, best > 0 ? mb / best : 0.0);

    if (mapping)
        ::munmap(mapping, size);
    return 0;
}
