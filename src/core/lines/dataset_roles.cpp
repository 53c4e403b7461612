/*
 * Finds the first non-blank line of a dataset file and derives the starting role names from its
 * text. A descriptor or a path leads to a source of bytes (plain reads, a decompressor or the
 * elements of a JSON array), one shared loop cuts the first line out of it, and the text goes on
 * to the choice of defaults. Nothing is kept between calls.
 */
#include "lines/dataset_roles.h"

#include "arrays/array_dataset.h"
#include "arrays/array_stream.h"
#include "compressed/compression.h"
#include "lines/line_reader.h"
#include "json/utf8.h"
#include "model/conversation_model_sharegpt.h"

#include <functional>
#include <optional>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

namespace kestrune {

namespace {

// The first non-blank line of what `read` gives (up to `capacity` bytes a call, 0 at the
// end), as the line reader gives it.
std::string first_line_of(const std::function<std::int64_t(char*, std::size_t)>& read)
{
    std::string line;
    std::string buffer(std::size_t(1) << 16, '\0');
    for (;;) {
        const std::int64_t n = read(buffer.data(), buffer.size());
        // A read error ends the loop as the end of the data does, so what was gathered so far is
        // still used.
        if (n <= 0) {
            break;
        }
        std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
        while (!chunk.empty()) {
            const std::size_t nl = chunk.find('\n');
            // Appended, not assigned, since a line may span several 64 KiB chunks; without a
            // newline, substr(0, npos) takes the whole rest.
            line.append(chunk.substr(0, nl));
            if (nl == std::string_view::npos) {
                break;
            }
            chunk.remove_prefix(nl + 1);
            // The scan skips blank lines by the same ASCII test, so both agree on which line is
            // first.
            if (!utf8::strip_ascii(line).empty()) {
                return line_text_from_bytes(line);
            }
            line.clear();
        }
    }
    return line_text_from_bytes(line);
}

}  // namespace

std::string read_first_line_text(int fd)
{
    if (const Compression compression = compression_of_fd(fd); compression != Compression::None) {
        DecompressingReader unpacked(fd, compression);
        return first_line_of([&](char* out, std::size_t capacity) { return unpacked.read(out, capacity); });
    }
    off_t offset = 0;
    return first_line_of([&](char* out, std::size_t capacity) -> std::int64_t {
        const ssize_t n = ::pread(fd, out, capacity, offset);
        // A failed read gives -1, which must not move the offset back.
        offset += n > 0 ? n : 0;
        return n;
    });
}

RoleConfig file_default_role_config(int fd)
{
    const std::string line = read_first_line_text(fd);
    return dataset_default_role_config_from_text(line.empty() ? std::nullopt : std::optional<std::string>(line));
}

RoleConfig file_default_role_config(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return RoleConfig();
    }
    std::string line;
    if (is_json_array_dataset(path)) {
        // The array's first element.
        ArrayStream elements(fd, {});
        line = first_line_of([&](char* out, std::size_t capacity) { return elements.read(out, capacity); });
    } else {
        line = read_first_line_text(fd);
    }
    ::close(fd);
    return dataset_default_role_config_from_text(line.empty() ? std::nullopt : std::optional<std::string>(line));
}

}  // namespace kestrune
