// The synchronous scan of a FileCache.

#include "files/file_cache.h"
#include "lines/line_scan.h"

#include <cstdio>

namespace kestrune {

void FileCache::scan()
{
    LineScanOptions options;
    options.extract_embedded_metadata = true;
    options.strict_utf8 = true;
    const std::atomic<bool> never_cancelled{false};
    LineScanResult result = scan_lines(filepath(), options, never_cancelled);
    if (result.error) {
        std::printf("Error scanning file %s: %s\n", filepath().c_str(), result.error->c_str());
        std::fflush(stdout);
    }
    // An error does not end the scan here: after the message is printed, whatever offsets and
    // counts the result holds are still applied. The offsets are moved into the snapshot, so the
    // result's own list is spent afterwards.
    apply_scan_results(make_line_index_snapshot(std::move(result.line_offsets)), &result.meta_path_counts,
                       &result.msg1json_metadata_paths, &result.root_props_path_counts);
}

}  // namespace kestrune
