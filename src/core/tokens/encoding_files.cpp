/*
 * Turns a shipped encoding's name into its file path and keeps one shared copy of each encoding
 * loaded, so that its file is parsed successfully only once.
 */
#include "tokens/encoding_files.h"

#include "files/platform_utils.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace kestrune::tokens {

const std::vector<std::string>& shipped_encoding_names()
{
    static const std::vector<std::string> names = {"o200k_base", "cl100k_base"};
    return names;
}

std::string encoding_file_path(std::string_view name)
{
    return get_resource_path("tokenizers/" + std::string(name) + ".json");
}

std::shared_ptr<const Encoding> load_encoding(std::string_view name, std::string* error)
{
    const auto& names = shipped_encoding_names();
    // Checked before a path is built, so an arbitrary name never becomes part of a file name.
    if (std::find(names.begin(), names.end(), name) == names.end()) {
        if (error != nullptr) {
            *error = "unknown encoding " + std::string(name);
        }
        return nullptr;
    }
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<const Encoding>, std::less<>> loaded;
    // Held during the load as well, so two threads asking for the same name do not both parse the
    // file; the second waits and finds it in the map.
    const std::lock_guard lock(mutex);
    if (auto found = loaded.find(name); found != loaded.end()) {
        return found->second;
    }
    std::optional<Encoding> encoding = Encoding::from_file(std::string(name), encoding_file_path(name), error);
    if (!encoding) {
        // A failure is not remembered, so the next call tries the file again.
        return nullptr;
    }
    auto shared = std::make_shared<const Encoding>(std::move(*encoding));
    loaded.emplace(std::string(name), shared);
    return shared;
}

}  // namespace kestrune::tokens
