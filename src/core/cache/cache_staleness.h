#pragma once

// Marking cached scan results stale when features are switched off, so that they are
// scanned again once switched back on: in a FileCache held in memory, and in every
// disk-cache file.

#include <string>
#include <vector>

namespace kestrune {

class FileCache;

struct StaleMarks {
    bool root_metadata_off = false;
    bool msg1json_metadata_off = false;
    std::vector<std::string> validators_off;
};

// Sets the flags; a switched-off metadata source also loses its paths, and the columns
// are rebuilt from the unchanged line index.
void mark_stale_in_memory(FileCache& cache, const StaleMarks& marks);

// Every "*.cache" file of the cache folder whose record changes is written back; files
// that cannot be read or written are skipped. The number of files rewritten.
int mark_stale_in_disk_caches(const StaleMarks& marks);

}  // namespace kestrune
