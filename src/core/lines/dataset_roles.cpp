#include "lines/dataset_roles.h"

#include "compressed/compression.h"
#include "lines/line_reader.h"
#include "json/utf8.h"
#include "model/conversation_model_sharegpt.h"

#include <optional>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

namespace kestrune {

std::string read_first_line_text(int fd)
{
    std::string line;
    std::string buffer(std::size_t(1) << 16, '\0');
    off_t offset = 0;
    std::optional<DecompressingReader> unpacked;
    if (const Compression compression = compression_of_fd(fd); compression != Compression::None) {
        unpacked.emplace(fd, compression);
    }
    for (;;) {
        const std::int64_t n = unpacked ? unpacked->read(buffer.data(), buffer.size())
                                        : ::pread(fd, buffer.data(), buffer.size(), offset);
        if (n <= 0) {
            break;
        }
        offset += n;
        std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
        while (!chunk.empty()) {
            const std::size_t nl = chunk.find('\n');
            line.append(chunk.substr(0, nl));
            if (nl == std::string_view::npos) {
                break;
            }
            chunk.remove_prefix(nl + 1);
            if (!utf8::strip_ascii(line).empty()) {
                return line_text_from_bytes(line);
            }
            line.clear();
        }
    }
    return line_text_from_bytes(line);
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
    RoleConfig roles = file_default_role_config(fd);
    ::close(fd);
    return roles;
}

}  // namespace kestrune
