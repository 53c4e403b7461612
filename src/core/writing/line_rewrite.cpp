// Rewriting one line of a dataset in place and exporting chosen lines to a new file.

#include "writing/dataset_output.h"
#include "arrays/array_dataset.h"
#include "arrays/array_save.h"
#include "files/file_cache.h"
#include "lines/input_file.h"
#include "lines/line_reader.h"

#include "json/json_reader.h"
#include "json/json_writer.h"
#include "memory/huge_pages.h"
#include "model/conversation_model_layout.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune {

namespace {

// The line as written into the file: without trailing "\r" and "\n", then one "\n".
std::string written_form(std::string_view text)
{
    std::size_t end = text.size();
    // Only breaks at the end go: "a\r\n\n" becomes "a\n", while a break inside the text stays, so
    // callers must rule those out.
    while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r')) {
        --end;
    }
    std::string line(text.substr(0, end));
    line.push_back('\n');
    return line;
}

// Gives the paths in `values` that `known` lacks, in the order of `values` and each once. The set
// holds views into both arguments, which outlive it; the result holds copies.
std::vector<std::string> paths_missing_from(const std::vector<std::string>& known, const DotPathValues& values)
{
    std::unordered_set<std::string_view> have(known.begin(), known.end());
    std::vector<std::string> added;
    for (const auto& [path, text] : values) {
        if (have.insert(path).second) {
            added.push_back(path);
        }
    }
    return added;
}

}  // namespace

// Builds a new file from the bytes before the old line, the new line and the bytes after it, then
// commits it and swaps in the shifted index. The index in memory changes only after a successful
// save, so a failed or cancelled one leaves it describing the file as it was. Callers check the
// range of `line_index`, pass a line that ends in its line feed, and start with an empty `error`.
bool FileCache::rewrite_line(std::int64_t line_index, const std::string& written_line,
                             const SaveProgressCallback& progress_callback, std::string& error)
{
    const LineIndexSnapshot index = line_index_snapshot();
    const LineEntry old = (*index)[static_cast<std::size_t>(line_index)];
    const std::int64_t new_length = static_cast<std::int64_t>(written_line.size());

    if (const std::optional<std::string> reason = read_only_reason()) {
        error = *reason;
        return false;
    }
    // The line's new length moves the lines after it. The moved index is made on a thread
    // of its own while the file is written: the first writes to its memory (a hundred MB
    // for ten million lines) took a good part of a second once the save was done.
    auto make_shifted = [&index, line_index, new_length, delta = new_length - old.length()]() {
        LineIndex shifted;
        reserve_large(shifted, index->size());
        shifted.assign(index->begin(), index->end());
        shifted[static_cast<std::size_t>(line_index)].set_length(new_length);
        // The edited line keeps its offset and only the later ones move: with an old length of 10
        // and a new one of 14, delta is 4 and a later offset of 100 becomes 104.
        for (std::size_t i = static_cast<std::size_t>(line_index) + 1; i < shifted.size(); ++i) {
            shifted[i].set_offset(shifted[i].offset() + delta);
        }
        return shifted;
    };
    std::optional<LineIndex> prepared;
    // Declared after `prepared`, `make_shifted` and `index`, so on an early return its destructor
    // joins the thread before the things that thread uses are destroyed. Moving it above them
    // would break this.
    std::jthread preparing;
    try {
        preparing = std::jthread([&prepared, &make_shifted]() {
            // An exception that leaves a thread's function ends the process, so running out of
            // memory is caught here and just leaves `prepared` empty.
            try {
                prepared = make_shifted();
            } catch (const std::bad_alloc&) {
                // Made again below, where the failure is reported.
            }
        });
    } catch (const std::system_error&) {
        // No thread to spare: the index is moved after the save.
    }
    // Call this only once the file has been replaced. The join has to come before `prepared` is
    // read, as the thread may still be filling it; when it is empty, the index is built here on
    // the calling thread.
    auto shift_index = [&]() {
        if (preparing.joinable()) {
            preparing.join();
        }
        _line_offsets.store(make_line_index_snapshot(prepared ? std::move(*prepared) : make_shifted()));
        clear_line_summary_cache(line_index);
    };
    // An array dataset has a saver of its own for the file, but the index moves in the same way
    // afterwards.
    if (is_json_array_dataset(filepath())) {
        if (!save_array_element(filepath(), line_index, old, written_line, progress_callback, error)) {
            return false;
        }
        shift_index();
        return true;
    }
    // The index offsets refer to the file at data_path(), which for a compressed dataset is its
    // working copy, while the result is written for filepath().
    InputFile input(data_path());
    if (!input.is_open()) {
        error = std::strerror(errno);
        return false;
    }
    struct stat st {};
    // The size is taken from the open descriptor, so it belongs to the very file that is copied
    // below.
    if (::fstat(input.fd(), &st) != 0) {
        error = std::strerror(errno);
        return false;
    }
    const std::int64_t file_size = st.st_size;
    // A line at offset 90 with length 20 needs 110 bytes, so a file of 100 is refused before any
    // output is opened.
    if (old.offset() + old.length() > file_size) {
        error = "the file is shorter than its index (it changed since it was indexed)";
        return false;
    }
    // Serves as the progress total: swapping a line of 20 bytes for one of 35 in a file of 1000
    // gives 1015.
    const std::int64_t expected_total = file_size - old.length() + new_length;

    DatasetOutput writer(filepath(), DatasetOutput::Purpose::Replace);
    if (!writer.open()) {
        error = writer.error();
        return false;
    }
    // Written out behind the copy and reported step by step, so that a save of a large
    // file shows its progress and can be cancelled.
    auto step_done = [&]() -> bool {
        if (!writer.sync()) {
            error = writer.error();
            return false;
        }
        if (progress_callback && !progress_callback(writer.bytes_written(), expected_total)) {
            // A cancel leaves here as an ordinary failure with this text. A caller that must tell
            // the two apart has to note its own callback's answer, as save_edited_line does.
            error = "Save cancelled by user.";
            return false;
        }
        return true;
    };
    // The unchanged parts are copied inside the kernel where the file system allows it,
    // one chunk per step.
    constexpr std::int64_t copy_step = COPY_CHUNK;
    // Gives the number of bytes copied, 0 at the end of the file, or a negative number with
    // `error` already set.
    auto copy_step_at = [&](std::int64_t at, std::int64_t want) -> std::int64_t {
        const std::int64_t got = writer.copy_from(input.fd(), at, want);
        if (got < 0) {
            error = writer.error();
        }
        return got;
    };
    // Copies [from, to) of the dataset.
    auto copy_range = [&](std::int64_t from, std::int64_t to) -> bool {
        // An empty range, as when the first line at offset 0 is edited, takes no step at all.
        for (std::int64_t at = from; at < to;) {
            const std::int64_t want = std::min<std::int64_t>(copy_step, to - at);
            const std::int64_t got = copy_step_at(at, want);
            if (got < 0) {
                return false;
            }
            // The range was checked against the file size earlier, so a short copy here means the
            // file has shrunk since then.
            if (got < want) {
                error = "unexpected end of file (it changed during the save)";
                return false;
            }
            if (!step_done()) {
                return false;
            }
            at += got;
        }
        return true;
    };

    if (!copy_range(0, old.offset()) || !writer.write(written_line) || !step_done()) {
        // The copy and the step set `error` themselves but a failed write does not, so an empty
        // `error` means the reason is still with the writer.
        if (error.empty()) {
            error = writer.error();
        }
        return false;
    }
    // The rest of the file, to its end as it is now.
    for (std::int64_t at = old.end();;) {
        // Starting at the old line's end is what drops its bytes. Unlike in copy_range, a short
        // count is normal here, and only 0 ends the loop.
        const std::int64_t got = copy_step_at(at, copy_step);
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            break;
        }
        if (!step_done()) {
            return false;
        }
        at += got;
    }
    if (!writer.commit()) {
        error = writer.error();
        return false;
    }

    // Must follow the commit: an index moved earlier would point at wrong bytes if the commit
    // failed.
    shift_index();
    return true;
}

// Adds the paths that a saved line brings and the known lists lack. Nothing is taken out, since
// other lines may still use a path this line has lost. A list that has no value yet is left alone.
void FileCache::discover_columns(const json::Value& line_value)
{
    if (!line_value.is_object()) {
        return;
    }
    bool changed = false;
    const json::Value* metadata = line_value.find("metadata");
    if (metadata != nullptr && metadata->is_object() && !metadata->as_object().empty() && root_metadata_paths) {
        const auto added = paths_missing_from(*root_metadata_paths, Conversation::_flatten_to_values(*metadata, "metadata"));
        root_metadata_paths->insert(root_metadata_paths->end(), added.begin(), added.end());
        changed = changed || !added.empty();
    }
    if (root_props_paths) {
        // Structural keys are left out before flattening, so they never become "root" columns.
        json::Object root;
        for (const json::Member& member : line_value.as_object()) {
            if (!is_structural_key(member.key)) {
                root.append_unchecked(member.key, member.value);
            }
        }
        if (!root.empty()) {
            const auto added =
                paths_missing_from(*root_props_paths, Conversation::_flatten_to_values(json::Value(std::move(root)), "root"));
            root_props_paths->insert(root_props_paths->end(), added.begin(), added.end());
            changed = changed || !added.empty();
        }
    }
    // Columns and summaries are rebuilt only for a new path, so a usual edit keeps the cached
    // summaries of the other lines.
    if (changed) {
        rebuild_columns();
        clear_all_summary_cache();
    }
}

// Replaces the whole list instead of adding to it, because these paths come from a single line. No
// value, or a first message that holds no filled JSON object, gives an empty list and so removes
// the old columns.
void FileCache::refresh_msg1json_paths(const std::optional<json::Value>& line_value)
{
    std::vector<std::string> paths;
    if (line_value) {
        const auto [first, reason] = _extract_first_message_json(*line_value);
        if (first && first->is_object() && !first->as_object().empty()) {
            paths = Conversation::_flatten_to_dot_notation(*first, "msg1json");
        }
    }
    msg1json_metadata_paths = std::move(paths);
    rebuild_columns();
    clear_all_summary_cache();
}

// Writes the text as given, whether or not it parses as JSON. The result speaks for the write
// alone: the column update runs in a second try block, so its exceptions cannot turn a finished
// save into a failure.
bool FileCache::save_raw_line(std::int64_t line_index, std::string_view new_raw_line,
                              const SaveProgressCallback& progress_callback, std::string* error_out)
{
    std::string error;
    auto failed = [&](const std::string& reason) {
        std::printf("FAILED TO SAVE RAW %s: %s\n", filepath().c_str(), reason.c_str());
        std::fflush(stdout);
        if (error_out != nullptr) {
            *error_out = reason;
        }
        return false;
    };
    if (line_index < 0 || line_index >= line_count()) {
        return failed("line " + std::to_string(line_index) + " is not in the file");
    }
    try {
        if (!rewrite_line(line_index, written_form(new_raw_line), progress_callback, error)) {
            return failed(error);
        }
    } catch (const std::exception& e) {
        return failed(e.what());
    }
    try {
        std::optional<json::Value> parsed = json::try_parse(new_raw_line);
        if (parsed) {
            discover_columns(*parsed);
        }
        if (line_index == 0 && msg1json_metadata_paths) {
            refresh_msg1json_paths(json::try_parse(new_raw_line));
        }
    } catch (const std::exception&) {
        // Column discovery is best effort; the line is saved.
    }
    return true;
}

// Writes the value as inline JSON with one line feed. The caller gets only true or false; the
// reason for a failed write goes to standard output.
bool FileCache::save_conversation(std::int64_t line_index, const json::Value& updated_conversation_dict,
                                  const SaveProgressCallback& progress_callback)
{
    if (line_index < 0 || line_index >= line_count()) {
        return false;
    }
    std::string error;
    try {
        std::string line = json::to_inline(updated_conversation_dict);
        line.push_back('\n');
        if (!rewrite_line(line_index, line, progress_callback, error)) {
            std::printf("FAILED TO SAVE %s: %s\n", filepath().c_str(), error.c_str());
            std::fflush(stdout);
            return false;
        }
    } catch (const std::exception& e) {
        std::printf("FAILED TO SAVE %s: %s\n", filepath().c_str(), e.what());
        std::fflush(stdout);
        return false;
    }
    if (line_index == 0 && msg1json_metadata_paths) {
        try {
            refresh_msg1json_paths(updated_conversation_dict);
        } catch (const std::exception&) {
            // The line is already saved, so the result stays true; an empty list keeps the columns
            // from showing paths of the former first line.
            msg1json_metadata_paths = std::vector<std::string>{};
            rebuild_columns();
            clear_all_summary_cache();
        }
    }
    return true;
}

// Exports the chosen lines in the order given, or the whole index when no list is passed. An empty
// list is not the same as none: it selects no lines.
bool FileCache::save_subset(const std::string& target_path, const std::optional<std::vector<std::int64_t>>& line_indices,
                            std::string* error) const
{
    auto fail = [&](const std::string& message) {
        if (error) {
            *error = message;
        }
        return false;
    };
    try {
        const LineIndexSnapshot index = line_index_snapshot();
        const auto count = static_cast<std::int64_t>(index->size());
        std::vector<std::int64_t> lines;
        if (line_indices) {
            for (std::int64_t i : *line_indices) {
                if (i >= 0 && i < count) {
                    lines.push_back(i);
                }
            }
        } else {
            lines.resize(static_cast<std::size_t>(count));
            for (std::int64_t i = 0; i < count; ++i) {
                lines[static_cast<std::size_t>(i)] = i;
            }
        }
        // A line without its "\n" (the file's last) that is followed by another line in
        // the target gets one, so that the two do not run together.
        std::int64_t total_expected_size = 0;
        for (std::size_t k = 0; k < lines.size(); ++k) {
            total_expected_size += (*index)[static_cast<std::size_t>(lines[k])].length();
        }

        InputFile input(data_path());
        if (!input.is_open()) {
            return fail("cannot open " + data_path() + ": " + std::strerror(errno));
        }
        DatasetOutput writer(target_path, DatasetOutput::Purpose::Export);
        if (!writer.open()) {
            return fail(writer.error());
        }
        std::string buffer;
        // The buffer is written once it reaches a chunk, so it can run past that by the last line
        // added; the double size leaves room for this without growing.
        buffer.reserve(static_cast<std::size_t>(COPY_CHUNK) * 2);
        for (std::size_t k = 0; k < lines.size(); ++k) {
            const LineEntry& entry = (*index)[static_cast<std::size_t>(lines[k])];
            const std::size_t at = buffer.size();
            buffer.resize(at + static_cast<std::size_t>(entry.length()));
            const std::int64_t got = input.read_at(buffer.data() + at, entry.length(), entry.offset());
            if (got < 0) {
                return fail("cannot read " + data_path() + ": " + std::strerror(errno));
            }
            // Cuts off what a short read left unfilled. The missing bytes then show up in the size
            // check before the commit.
            buffer.resize(at + static_cast<std::size_t>(got));
            // Two lines of 10 and 8 bytes, the first without its line feed, make 19 bytes, so the
            // expected size grows too. The test of `got` also keeps back() off an empty buffer.
            if (k + 1 < lines.size() && got > 0 && buffer.back() != '\n') {
                buffer.push_back('\n');
                ++total_expected_size;
            }
            if (static_cast<std::int64_t>(buffer.size()) >= COPY_CHUNK) {
                if (!writer.write(buffer) || !writer.sync()) {
                    return fail(writer.error());
                }
                buffer.clear();
            }
        }
        if (!buffer.empty() && (!writer.write(buffer) || !writer.sync())) {
            return fail(writer.error());
        }
        // Comes before the commit, so an export with missing bytes is reported and never put in
        // place as the target.
        if (writer.bytes_written() != total_expected_size) {
            return fail("File integrity verification failed. Expected size: " + std::to_string(total_expected_size)
                        + " bytes, got: " + std::to_string(writer.bytes_written()) + " bytes.");
        }
        if (!writer.commit()) {
            return fail(writer.error());
        }
        return true;
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

}  // namespace kestrune
