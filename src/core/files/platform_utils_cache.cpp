// The per-dataset disk cache files: reading, writing, merging the UI state, removing.

#include "files/atomic_file_writer.h"
#include "files/cache_codec.h"
#include "files/platform_utils.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune {

namespace {

namespace fs = std::filesystem;

void warn(const char* what, const std::string& path, const std::string& error)
{
    std::printf("Warning: could not %s index cache for %s: %s\n", what, path.c_str(), error.c_str());
    std::fflush(stdout);
}

bool read_whole_file(const std::string& path, std::string& out, std::string& error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = std::strerror(errno);
        ::close(fd);
        return false;
    }
    out.clear();
    out.resize(static_cast<std::size_t>(st.st_size));
    std::size_t filled = 0;
    while (true) {
        if (filled == out.size()) {
            out.resize(out.size() + 65536);
        }
        const ssize_t n = ::read(fd, out.data() + filled, out.size() - filled);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (n == 0) {
            break;
        }
        filled += static_cast<std::size_t>(n);
    }
    out.resize(filled);
    ::close(fd);
    return true;
}

bool write_record(const std::string& cache_path, const CacheValue& record, std::string& error)
{
    AtomicFileWriter writer(cache_path, AtomicFileWriter::Durability::Relaxed);
    if (!writer.open() || !writer.write(encode_cache_value(record)) || !writer.commit()) {
        error = writer.error();
        return false;
    }
    return true;
}

}  // namespace

void save_file_cache(const std::string& jsonl_path, const CacheValue& cache_data)
{
    std::string error;
    if (!write_record(get_cache_filepath(jsonl_path), cache_data, error)) {
        warn("save", jsonl_path, error);
    }
}

std::optional<CacheValue> load_file_cache(const std::string& jsonl_path)
{
    const std::string cache_path = get_cache_filepath(jsonl_path);
    std::error_code ec;
    if (!fs::exists(cache_path, ec)) {
        return std::nullopt;
    }
    const std::optional<FileIdentity> identity = get_file_identity(jsonl_path);
    if (!identity) {
        return std::nullopt;
    }
    std::string bytes;
    std::string error;
    if (!read_whole_file(cache_path, bytes, error)) {
        warn("load", jsonl_path, error);
        return std::nullopt;
    }
    std::optional<CacheValue> record = decode_cache_value(bytes, &error);
    if (!record) {
        warn("load", jsonl_path, error);
        return std::nullopt;
    }
    const CacheValue* file_cache = record->find("file_cache");
    if (file_cache == nullptr || !file_cache->is_map() || file_cache->as_map().empty()) {
        return std::nullopt;
    }
    const CacheValue* metadata = file_cache->find("file_metadata");
    const CacheValue* mtime = metadata ? metadata->find("mtime") : nullptr;
    const CacheValue* size = metadata ? metadata->find("size") : nullptr;
    if (mtime == nullptr || size == nullptr || !mtime->is_number() || !size->is_integer()) {
        return std::nullopt;
    }
    if (mtime->as_number() != identity->mtime || size->as_integer() != identity->size) {
        return std::nullopt;
    }
    return record;
}

void update_file_cache(const std::string& jsonl_path, const CacheMap& ui_updates)
{
    const std::string cache_path = get_cache_filepath(jsonl_path);
    std::error_code ec;
    if (!fs::exists(cache_path, ec)) {
        return;
    }
    std::string bytes;
    std::string error;
    if (!read_whole_file(cache_path, bytes, error)) {
        warn("update", jsonl_path, error);
        return;
    }
    std::optional<CacheValue> record = decode_cache_value(bytes, &error);
    if (!record) {
        warn("update", jsonl_path, error);
        return;
    }
    if (!record->is_map()) {
        warn("update", jsonl_path, "the cached record is not a map");
        return;
    }
    CacheMap& map = record->as_map();
    CacheValue* ui_state = map.find("ui_state");
    if (ui_state == nullptr || !ui_state->is_map()) {
        map.set("ui_state", CacheMap());
        ui_state = map.find("ui_state");
    }
    for (const auto& [key, value] : ui_updates) {
        ui_state->as_map().set(key, value);
    }
    if (!write_record(cache_path, *record, error)) {
        warn("update", jsonl_path, error);
    }
}

void remove_file_cache(const std::string& jsonl_path)
{
    const std::string cache_path = get_cache_filepath(jsonl_path);
    if (::unlink(cache_path.c_str()) != 0 && errno != ENOENT) {
        warn("remove", jsonl_path, std::strerror(errno));
    }
}

int clear_cache()
{
    const fs::path dir = get_cache_dir();
    int deleted = 0;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) {
        return 0;
    }
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : it) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 6 && name.compare(name.size() - 6, 6, ".cache") == 0 && !entry.is_directory(ec)) {
            files.push_back(entry.path());
        }
    }
    for (const fs::path& file : files) {
        if (::unlink(file.c_str()) == 0) {
            ++deleted;
        } else {
            std::printf("Warning: could not delete cache file %s: %s\n", file.c_str(), std::strerror(errno));
            std::fflush(stdout);
        }
    }
    return deleted;
}

}  // namespace kestrune
