/*
 * Recognises dataset names by their ending and builds the file dialog filters, both from the same
 * three pattern lists, so a pattern added to one of them reaches matching, saving and the dialog
 * alike.
 */
#include "files/dataset_names.h"

#include <algorithm>
#include <cctype>

namespace kestrune {

namespace {

// Each pattern must be one star followed by a literal ending in lower case, because
// has_dataset_name() drops the first character and compares the rest with a lower-cased name.
const std::vector<std::string> kPlain = {"*.jsonl", "*.ndjson"};
const std::vector<std::string> kCompressed = {"*.jsonl.zst", "*.jsonl.gz", "*.ndjson.zst", "*.ndjson.gz"};
// A JSON array of objects (arrays/array_dataset.h).
const std::vector<std::string> kArrays = {"*.json"};

std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::string joined(const std::vector<std::string>& patterns)
{
    std::string out;
    for (const std::string& pattern : patterns) {
        out += (out.empty() ? "" : " ") + pattern;
    }
    return out;
}

}  // namespace

const std::vector<std::string>& dataset_name_patterns()
{
    static const std::vector<std::string> all = [] {
        std::vector<std::string> patterns = kPlain;
        patterns.insert(patterns.end(), kCompressed.begin(), kCompressed.end());
        patterns.insert(patterns.end(), kArrays.begin(), kArrays.end());
        return patterns;
    }();
    return all;
}

bool has_dataset_name(std::string_view path)
{
    const std::string name = lower(path);
    return std::any_of(dataset_name_patterns().begin(), dataset_name_patterns().end(), [&](const std::string& pattern) {
        const std::string_view suffix = std::string_view(pattern).substr(1);
        // The ending alone is no match: ".jsonl" has 6 characters, not more than 6, while
        // "Train.JSONL" is lower-cased and passes.
        return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
    });
}

std::string with_dataset_suffix(std::string path)
{
    // An empty path stays empty; "notes.txt" becomes "notes.txt.jsonl", and "a.json" is kept.
    if (!path.empty() && !has_dataset_name(path)) {
        path += ".jsonl";
    }
    return path;
}

std::string dataset_dialog_filters()
{
    return "Datasets (" + joined(dataset_name_patterns()) + ");;JSON Lines (" + joined(kPlain)
           + ");;Compressed JSON Lines (" + joined(kCompressed) + ");;JSON arrays (" + joined(kArrays) + ")";
}

}  // namespace kestrune
