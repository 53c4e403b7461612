/*
 * Stores one edited line as a one-line .jsonl file in the cache directory's "recovered" folder,
 * going through the atomic writer, and hands back the path only once the commit has succeeded.
 */
#include "writing/edit_recovery.h"

#include "writing/atomic_file_writer.h"
#include "files/platform_utils.h"

#include <QDateTime>

#include <filesystem>

namespace kestrune {

std::optional<std::string> write_recovery_file(const std::string& dataset_path, std::int64_t line_index,
                                               std::string_view text, std::string* error)
{
    const std::string stem = std::filesystem::path(dataset_path).stem().string();
    const std::string stamp =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")).toStdString();
    const std::filesystem::path folder = std::filesystem::path(get_cache_dir()) / "recovered";
    std::error_code ec;
    // The error code keeps this call from throwing; a folder that could not be made shows up when
    // the writer opens.
    std::filesystem::create_directories(folder, ec);
    // Index 41 of data.jsonl gives a name starting with data-line42-, followed by the stamp.
    const std::string path =
        (folder / (stem + "-line" + std::to_string(line_index + 1) + "-" + stamp + ".jsonl")).string();

    std::string bytes(text);
    // "x" and "x\r\n" both end up as "x\n".
    while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r')) {
        bytes.pop_back();
    }
    bytes.push_back('\n');
    AtomicFileWriter writer(path);
    if (!writer.open() || !writer.write(bytes) || !writer.commit()) {
        if (error != nullptr) {
            *error = writer.error();
        }
        return std::nullopt;
    }
    return path;
}

}  // namespace kestrune
