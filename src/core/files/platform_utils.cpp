/*
 * Works out where the program's resources, settings and per-dataset cache files live, and takes a
 * file's time and size. Cache file paths are built on get_cache_dir, which creates the directory,
 * so merely asking for such a path can touch the disk. Path lookups that fail fall back to a less
 * exact path, a directory that cannot be created gives a console warning, and get_file_identity
 * returns nothing.
 */
#include "files/platform_utils.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>

namespace kestrune {

namespace {

namespace fs = std::filesystem;

std::string program_dir()
{
    // Qt knows the program's directory only once an application object exists. Without one the
    // link in /proc is read, and if that fails the current directory stands in.
    if (QCoreApplication::instance() != nullptr) {
        return QCoreApplication::applicationDirPath().toStdString();
    }
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path(ec).string() : exe.parent_path().string();
}

std::string resource_base()
{
    std::error_code ec;
    const fs::path app = program_dir();
    // An installed program finds its data beside it under share/kestrune.
    const fs::path packaged = (app / ".." / "share" / "kestrune").lexically_normal();
    if (fs::is_directory(packaged, ec)) {
        return packaged.string();
    }
#ifdef KESTRUNE_SOURCE_ROOT
    // Run from a build of the source tree: the project root.
    if (fs::is_directory(KESTRUNE_SOURCE_ROOT, ec)) {
        return KESTRUNE_SOURCE_ROOT;
    }
#endif
    return app.string();
}

std::string env_or(const char* name, const std::string& fallback)
{
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : fallback;
}

std::string home_dir()
{
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') {
        return home;
    }
    return QDir::homePath().toStdString();
}

}  // namespace

std::string get_resource_path(const std::string& relative_path)
{
    // An absolute argument would replace the base altogether, as the path operator does.
    return (fs::path(resource_base()) / relative_path).string();
}

std::unique_ptr<QSettings> get_settings()
{
    return std::make_unique<QSettings>(QString::fromUtf8(APP_ORG), QString::fromUtf8(APP_NAME));
}

std::string get_cache_dir()
{
#if defined(_WIN32)
    const fs::path base = env_or("APPDATA", (fs::path(home_dir()) / "AppData" / "Roaming").string());
    const fs::path dir = base / APP_NAME / "cache";
#elif defined(__APPLE__)
    const fs::path dir = fs::path(home_dir()) / "Library" / "Caches" / APP_NAME;
#else
    const fs::path base = env_or("XDG_CONFIG_HOME", (fs::path(home_dir()) / ".config").string());
    const fs::path dir = base / "Kestrune" / "cache";
#endif
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        std::printf("Warning: could not create cache directory %s: %s\n", dir.string().c_str(),
                    ec.message().c_str());
        std::fflush(stdout);
    }
    return dir.string();
}

std::string get_cache_filepath(const std::string& jsonl_path)
{
    std::error_code ec;
    fs::path resolved = fs::absolute(jsonl_path, ec);
    if (!ec) {
        // Links and ".." are resolved as far as the path exists, so two names of one file give the
        // same digest and share a cache. If a step fails, the result of the step before is hashed.
        const fs::path canonical = fs::weakly_canonical(resolved, ec);
        if (!ec) {
            resolved = canonical;
        }
    }
    const std::string text = resolved.lexically_normal().string();
    // fromRawData does not copy, so `text` has to live until the hash is made.
    const QByteArray digest = QCryptographicHash::hash(QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size())),
                                                       QCryptographicHash::Sha256)
                                  .toHex();
    return (fs::path(get_cache_dir()) / (digest.toStdString() + ".cache")).string();
}

std::optional<FileIdentity> get_file_identity(const std::string& filepath)
{
    struct stat st {};
    if (::stat(filepath.c_str(), &st) != 0) {
        return std::nullopt;
    }
    FileIdentity identity;
    // 1700000000 s and 500000000 ns become 1700000000.5. The same time stamp gives the same double
    // each time, which is what makes an exact comparison usable.
    identity.mtime = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) * 1e-9;
    identity.size = static_cast<std::int64_t>(st.st_size);
    return identity;
}

}  // namespace kestrune
