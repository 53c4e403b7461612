/*
 * Keeps a file's per-line token counts in step with its line index. The counts sit in
 * file_cache.token_counts, and the queries answer from them only while the encoding name and the
 * number of lines match. They come from the disk cache, a whole-file count, a scan or a rewrite,
 * and go back to disk only when complete. ensure_token_counts joins the steps: memory first, then
 * disk, then a fresh count made from an index snapshot, which install_token_counts refuses if the
 * file has another index by then.
 */
#include "tokens/dataset_token_counts.h"

#include "files/platform_utils.h"
#include "tokens/encoding_files.h"
#include "tokens/line_tokens.h"
#include "writing/dataset_rewrite.h"
#include "lines/line_reader.h"

namespace kestrune {

namespace {

// The pointer is tested first because the other tests read through it. Counts for 100 lines do not
// fit a file now indexed at 101, so the callers treat those lines as unknown.
bool counts_fit(const FileCache& file_cache, std::string_view encoding)
{
    return file_cache.token_counts && file_cache.token_counts->encoding() == encoding
           && file_cache.token_counts->line_count() == file_cache.line_count();
}

}  // namespace

std::optional<std::int64_t> line_token_count(const FileCache& file_cache, std::string_view encoding,
                                             std::int64_t line_index)
{
    return counts_fit(file_cache, encoding) ? file_cache.token_counts->count(line_index) : std::nullopt;
}

bool token_counts_complete(const FileCache& file_cache, std::string_view encoding)
{
    return counts_fit(file_cache, encoding) && file_cache.token_counts->is_complete();
}

// Takes size and time from the metadata already held and asks the file system only when either is
// missing. If that fails too, the missing values stay at -1 and 0.0.
HashFileKey token_counts_key(const FileCache& file_cache)
{
    std::int64_t size = file_cache.file_metadata.size.value_or(-1);
    double mtime = file_cache.file_metadata.mtime.value_or(0.0);
    if (!file_cache.file_metadata.size || !file_cache.file_metadata.mtime) {
        if (const std::optional<FileIdentity> identity = get_file_identity(file_cache.filepath())) {
            // Both values are replaced even when only one was missing, so that size and time come
            // from the same look at the file.
            size = identity->size;
            mtime = identity->mtime;
        }
    }
    const LineIndexSnapshot index = file_cache.line_index_snapshot();
    // A file without an index yet is hashed as one with an empty index.
    return hash_file_key(index ? *index : LineIndex{}, size, mtime);
}

bool load_cached_token_counts(FileCache& file_cache, const std::string& encoding)
{
    if (token_counts_complete(file_cache, encoding)) {
        return true;
    }
    std::optional<std::vector<std::uint64_t>> stored =
        load_token_counts(file_cache.filepath(), encoding, token_counts_key(file_cache));
    if (!stored) {
        return false;
    }
    file_cache.token_counts = std::make_shared<LineTokenCounts>(encoding, std::move(*stored));
    // Asked again because the stored list may have the wrong length or hold unknown lines; reading
    // it is not enough to call the file counted.
    return token_counts_complete(file_cache, encoding);
}

void save_token_counts(const FileCache& file_cache)
{
    // The counts are checked against their own encoding name, so what this really tests is the
    // number of lines and that none is unknown.
    if (!file_cache.token_counts || !token_counts_complete(file_cache, file_cache.token_counts->encoding())) {
        return;
    }
    // The values are copied for the background save, so a later change to the live counts, such as
    // recount_line_tokens makes, does not touch the list being written. The key is worked out
    // here, before the call, and so describes the file as it is now.
    save_token_counts_in_background(file_cache.filepath(), file_cache.token_counts->encoding(),
                                    std::make_shared<const std::vector<std::uint64_t>>(file_cache.token_counts->values()),
                                    token_counts_key(file_cache));
}

bool install_token_counts(FileCache& file_cache, const std::string& encoding, const LineIndexSnapshot& counted_index,
                          std::vector<std::uint64_t> values)
{
    // The index test catches a file that changed while it was being counted; the size test makes
    // sure there is one value per line.
    if (counted_index != file_cache.line_index_snapshot()
        || static_cast<std::int64_t>(values.size()) != file_cache.line_count()) {
        return false;
    }
    file_cache.token_counts = std::make_shared<LineTokenCounts>(encoding, std::move(values));
    save_token_counts(file_cache);
    return true;
}

bool keep_partial_token_counts(FileCache& file_cache, const std::string& encoding,
                               const LineIndexSnapshot& counted_index, std::vector<std::uint64_t> values)
{
    if (counted_index != file_cache.line_index_snapshot()
        || static_cast<std::int64_t>(values.size()) != file_cache.line_count()) {
        return false;
    }
    // Must run before the held counts are replaced below. Held counts of 5, 7, unknown and new
    // ones of 9, unknown, unknown merge to 9, 7, unknown. Both lists have one value per line here,
    // so held[i] is in range.
    if (counts_fit(file_cache, encoding)) {
        const std::vector<std::uint64_t>& held = file_cache.token_counts->values();
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (values[i] == LineTokenCounts::UNKNOWN) {
                values[i] = held[i];
            }
        }
    }
    file_cache.token_counts = std::make_shared<LineTokenCounts>(encoding, std::move(values));
    return true;
}

bool ensure_token_counts(FileCache& file_cache, const std::string& encoding, int threads, std::string* error)
{
    if (load_cached_token_counts(file_cache, encoding)) {
        return true;
    }
    std::string reason;
    const std::shared_ptr<const tokens::Encoding> loaded = tokens::load_encoding(encoding, &reason);
    if (!loaded) {
        if (error != nullptr) {
            *error = reason;
        }
        return false;
    }
    // The same snapshot is used for counting and for installing, which is how a change of index
    // during the count is noticed.
    const LineIndexSnapshot index = file_cache.line_index_snapshot();
    // The count cannot be cancelled from here, so without an error it has reached every line.
    const std::atomic<bool> never{false};
    tokens::FileTokenCount counted = tokens::count_file_tokens(file_cache.data_path(), index, *loaded, threads, never);
    if (counted.error) {
        if (error != nullptr) {
            *error = *counted.error;
        }
        return false;
    }
    return install_token_counts(file_cache, encoding, index, std::move(counted.values));
}

bool adopt_scanned_token_counts(FileCache& file_cache, const std::string& encoding, std::vector<std::uint64_t> values)
{
    if (encoding.empty() || static_cast<std::int64_t>(values.size()) != file_cache.line_count()) {
        return false;
    }
    if (!token_counts_complete(file_cache, encoding)) {
        file_cache.token_counts = std::make_shared<LineTokenCounts>(encoding, std::move(values));
        save_token_counts(file_cache);
    }
    // True also when the complete counts already held were kept and the scanned ones dropped.
    return true;
}

void recount_line_tokens(FileCache& file_cache, std::int64_t line_index)
{
    // The encoding needs no test, since the line is counted again under the one the counts already
    // use. The number of lines must match, or line_index could point at another line's count.
    if (!file_cache.token_counts || file_cache.token_counts->line_count() != file_cache.line_count()) {
        return;
    }
    LineTokenCounts& counts = *file_cache.token_counts;
    const std::shared_ptr<const tokens::Encoding> encoding = tokens::load_encoding(counts.encoding());
    const std::optional<std::string> text = file_cache.read_raw_line(line_index);
    if (!encoding || !text) {
        // The old count belongs to the text before the edit, so it is dropped when a new one
        // cannot be made.
        counts.forget(line_index);
        return;
    }
    counts.set_count(line_index, tokens::count_line_tokens(*text, *encoding));
    // Writes nothing while another line's count is still unknown.
    save_token_counts(file_cache);
}

std::optional<LineTokenCounts> token_counts_after_rewrite(const FileCache& file_cache, const RewritePlan& plan)
{
    if (!file_cache.token_counts || !token_counts_complete(file_cache, file_cache.token_counts->encoding())) {
        return std::nullopt;
    }
    const LineTokenCounts& counts = *file_cache.token_counts;
    const std::int64_t total = counts.line_count();
    // The plan's line numbers refer to the file before the rewrite. Marking them in a table makes
    // their order and any repeats harmless, and numbers outside the file are skipped.
    std::vector<bool> deleted(static_cast<std::size_t>(total), false);
    for (const std::int64_t line : plan.deleted_lines) {
        if (line >= 0 && line < total) {
            deleted[static_cast<std::size_t>(line)] = true;
        }
    }
    std::optional<std::uint64_t> inserted;
    if (plan.insert_before) {
        const std::shared_ptr<const tokens::Encoding> encoding = tokens::load_encoding(counts.encoding());
        if (!encoding) {
            // Without the encoding the new line has no count, so the whole carry-over is given up.
            return std::nullopt;
        }
        inserted = LineTokenCounts::value_of(tokens::count_line_tokens(line_text_from_bytes(plan.inserted_line), *encoding));
    }
    std::vector<std::uint64_t> values;
    values.reserve(static_cast<std::size_t>(total) + 1);
    for (std::int64_t i = 0; i <= total; ++i) {
        if (inserted && *plan.insert_before == i) {
            values.push_back(*inserted);
        }
        if (i < total && !deleted[static_cast<std::size_t>(i)]) {
            values.push_back(counts.values()[static_cast<std::size_t>(i)]);
        }
    }
    return LineTokenCounts(counts.encoding(), std::move(values));
}

bool adopt_token_counts(FileCache& file_cache, LineTokenCounts counts)
{
    if (counts.line_count() != file_cache.line_count()) {
        return false;
    }
    file_cache.token_counts = std::make_shared<LineTokenCounts>(std::move(counts));
    save_token_counts(file_cache);
    return true;
}

}  // namespace kestrune
