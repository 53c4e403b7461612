#include "arrays/array_save.h"

#include "arrays/array_dataset.h"
#include "arrays/array_layout.h"
#include "compressed/working_copy.h"
#include "json/json_reader.h"
#include "lines/input_file.h"
#include "writing/atomic_file_writer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace kestrune {

namespace {

constexpr std::int64_t kStep = std::int64_t(4) << 20;
constexpr std::int64_t kLayoutSample = std::int64_t(1) << 20;
constexpr std::int64_t kRangeBatch = 1 << 16;

// The dataset, its working copy and its ranges file, written together and put in place
// together.
class ArrayOutputs {
public:
    explicit ArrayOutputs(const std::string& dataset_path)
        : dataset_path_(dataset_path),
          target(dataset_path),
          copy(working_copy_path(dataset_path), AtomicFileWriter::Durability::Relaxed),
          ranges(array_ranges_path(dataset_path))
    {
    }

    bool open(std::string& error)
    {
        if (!target.open()) {
            error = target.error();
            return false;
        }
        if (!copy.open() || !ranges.open()) {
            error = "cannot write the working copy: " + (copy.error().empty() ? ranges.error() : copy.error());
            discard();
            return false;
        }
        return true;
    }

    bool commit(std::int64_t open_bracket, std::int64_t close_bracket, std::string& error)
    {
        // The old copy's stamp goes before the dataset changes: a copy is never taken
        // for the new file's unless it is.
        ::unlink(working_copy_stamp_path(dataset_path_).c_str());
        if (!target.commit()) {
            error = target.error();
            discard();
            return false;
        }
        if (!copy.commit() || !ranges.commit(open_bracket, close_bracket)
            || !record_working_copy(dataset_path_, WorkingCopyRecord{copy.bytes_written(), {}})) {
            // The dataset is saved; its copy is made again when it is next read.
            error = "the file was saved, but its working copy could not be kept: " + copy.error();
            return false;
        }
        return true;
    }

    void discard()
    {
        target.discard();
        copy.discard();
        ranges.discard();
    }

    std::string dataset_path_;
    AtomicFileWriter target;
    AtomicFileWriter copy;
    ArrayRangesWriter ranges;
};

std::int64_t file_size(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}

std::string read_bytes(const InputFile& file, std::int64_t from, std::int64_t to)
{
    std::string bytes(static_cast<std::size_t>(std::max<std::int64_t>(0, to - from)), '\0');
    const std::int64_t got = bytes.empty() ? 0 : file.read_at(bytes.data(), to - from, from);
    bytes.resize(static_cast<std::size_t>(std::max<std::int64_t>(0, got)));
    return bytes;
}

// Copies [from, to) of `fd` to `out` a step at a time, calling `step` after each.
bool copy_bytes(AtomicFileWriter& out, int fd, std::int64_t from, std::int64_t to, std::string& error,
                const std::function<bool()>& step = {})
{
    for (std::int64_t at = from; at < to;) {
        const std::int64_t want = std::min(kStep, to - at);
        const std::int64_t got = out.copy_from(fd, at, want);
        if (got < 0) {
            error = out.error();
            return false;
        }
        if (got < want) {
            error = "unexpected end of file (it changed during the save)";
            return false;
        }
        if (step && !step()) {
            return false;
        }
        at += got;
    }
    return true;
}

bool write_text(AtomicFileWriter& out, std::string_view text, std::string& error)
{
    if (!out.write(text)) {
        error = out.error();
        return false;
    }
    return true;
}

// The layout of the element at [start, end) of the file.
ArrayLayout layout_at(const InputFile& file, const ElementRange& range)
{
    const std::int64_t before_from = std::max<std::int64_t>(0, range.start - 4096);
    std::string before = read_bytes(file, before_from, range.start);
    const std::size_t mark = before.find_last_of(",[");
    if (mark != std::string::npos) {
        before.erase(0, mark + 1);
    }
    const std::string element = read_bytes(file, range.start, std::min(range.end, range.start + kLayoutSample));
    return detect_array_layout(element, before);
}

bool is_object_line(std::string_view line)
{
    const std::optional<json::Value> value = json::try_parse(line);
    return value && value->is_object();
}

// A replaced file goes when its last holder closes it: its blocks and cached pages are
// freed then, most of a second for gigabytes, which the save need not wait for.
void close_in_background(std::unique_ptr<InputFile> file, std::unique_ptr<InputFile> copy)
{
    try {
        std::thread([file = std::move(file), copy = std::move(copy)]() {}).detach();
    } catch (const std::system_error&) {
        // No thread to spare: they are closed here.
    }
}

const char* const kNotObject = "an element of a JSON array dataset must be a JSON object";

}  // namespace

bool save_array_element(const std::string& dataset_path, std::int64_t line_index, const LineEntry& old,
                        const std::string& written_line, const SaveProgressCallback& progress, std::string& error)
{
    if (!is_object_line(written_line)) {
        error = kNotObject;
        return false;
    }
    const ArrayRanges ranges(array_ranges_path(dataset_path));
    const std::optional<ElementRange> range = ranges.element(line_index);
    auto original = std::make_unique<InputFile>(dataset_path);
    auto copy_in = std::make_unique<InputFile>(working_copy_path(dataset_path));
    if (!range || !original->is_open() || !copy_in->is_open()) {
        error = "the working copy of the array is missing; open the file again";
        return false;
    }
    const std::int64_t original_size = file_size(original->fd());
    const std::int64_t copy_size = file_size(copy_in->fd());
    if (range->end > original_size || old.end() > copy_size) {
        error = "the file is shorter than its index (it changed since it was indexed)";
        return false;
    }
    const std::string element = format_element(written_line, layout_at(*original, *range));
    const std::int64_t delta = static_cast<std::int64_t>(element.size()) - (range->end - range->start);
    const std::int64_t expected_total = original_size + delta;

    AtomicFileWriter target(dataset_path);
    if (!target.open()) {
        error = target.error();
        return false;
    }
    // The working copy is written anew on a thread of its own while the file is copied:
    // the file's copy spends most of its time waiting for the disk, the working copy's
    // (a copy in memory, left to the system to write out) none. A new file, so that a
    // reader still holding the old one with the old line index reads the old lines.
    AtomicFileWriter copy(working_copy_path(dataset_path), AtomicFileWriter::Durability::Unforced);
    if (!copy.open()) {
        error = "cannot write the working copy: " + copy.error();
        target.discard();
        return false;
    }
    std::atomic<bool> stop_copy{false};
    std::string copy_error;
    bool copy_written = false;
    {
        const std::jthread copy_writer([&]() {
            auto go_on = [&]() { return !stop_copy.load(std::memory_order_relaxed); };
            copy_written = copy_bytes(copy, copy_in->fd(), 0, old.offset(), copy_error, go_on)
                           && write_text(copy, written_line, copy_error)
                           && copy_bytes(copy, copy_in->fd(), old.end(), copy_size, copy_error, go_on);
        });
        auto step = [&]() -> bool {
            if (!target.sync()) {
                error = target.error();
                return false;
            }
            if (progress && !progress(target.bytes_written(), expected_total)) {
                error = "Save cancelled by user.";
                return false;
            }
            return true;
        };
        if (!copy_bytes(target, original->fd(), 0, range->start, error, step) || !write_text(target, element, error)
            || !copy_bytes(target, original->fd(), range->end, original_size, error, step)) {
            stop_copy = true;
        }
    }
    if (stop_copy) {
        copy.discard();
        target.discard();
        return false;
    }
    if (!copy_written) {
        error = "cannot write the working copy: " + (copy_error.empty() ? copy.error() : copy_error);
        copy.discard();
        target.discard();
        return false;
    }
    // The old copy's stamp goes before the dataset changes: a copy is never taken for
    // the new file's unless it is stamped so.
    ::unlink(working_copy_stamp_path(dataset_path).c_str());
    if (!target.commit()) {
        error = target.error();
        copy.discard();
        return false;
    }
    // The element index is only read by a save: it is changed where it lies.
    const bool kept = copy.commit()
                      && shift_array_ranges(array_ranges_path(dataset_path), line_index,
                                            static_cast<std::int64_t>(element.size()), delta)
                      && record_working_copy(dataset_path, WorkingCopyRecord{copy.bytes_written(), {}});
    close_in_background(std::move(original), std::move(copy_in));
    if (!kept) {
        // The dataset is saved; its copy is made again when it is next read.
        error = "the file was saved, but its working copy could not be kept: "
                + (copy.error().empty() ? std::string("cannot change the element index of the array") : copy.error());
        return false;
    }
    return true;
}

RewriteResult rewrite_array_dataset(const std::string& dataset_path, const LineIndex& index,
                                    const std::optional<FileIdentity>& expected_identity, const RewritePlan& plan,
                                    const RewriteProgress& progress)
{
    RewriteResult result;
    std::string& error = result.error;
    const ArrayRanges ranges(array_ranges_path(dataset_path));
    InputFile original(dataset_path);
    InputFile copy_in(working_copy_path(dataset_path));
    const auto count = static_cast<std::int64_t>(index.size());
    if (!ranges.is_open() || ranges.elements() != count || ranges.open_bracket() < 0 || ranges.close_bracket() < 0
        || !original.is_open() || !copy_in.is_open()) {
        error = "the working copy of the array is missing; open the file again";
        return result;
    }
    if (plan.insert_before && !is_object_line(plan.inserted_line)) {
        error = kNotObject;
        return result;
    }
    const std::int64_t original_size = file_size(original.fd());
    std::vector<bool> deleted(index.size(), false);
    for (std::int64_t line : plan.deleted_lines) {
        if (line >= 0 && line < count) {
            deleted[static_cast<std::size_t>(line)] = true;
        }
    }

    // What goes between two elements, and how an inserted one is laid out: as the file
    // has them, else as Python writes an array with indent=2.
    std::string separator = ",\n  ";
    ArrayLayout layout = default_array_layout();
    const std::optional<ElementRange> first = ranges.element(0);
    if (first) {
        layout = layout_at(original, *first);
        separator = "," + read_bytes(original, ranges.open_bracket() + 1, first->start);
        if (const std::optional<ElementRange> second = ranges.element(1)) {
            separator = read_bytes(original, first->end, second->start);
        }
    }
    const std::string inserted = plan.insert_before ? format_element(plan.inserted_line, layout) : std::string();

    ArrayOutputs out(dataset_path);
    if (!out.open(error)) {
        return result;
    }
    bool ok = true;
    std::int64_t written_elements = 0;
    // Before the first element written: the file's bytes up to its first element, or
    // for an array that had none, the bracket and the line break of the layout.
    auto before_element = [&]() -> bool {
        if (written_elements++ > 0) {
            return write_text(out.target, separator, error);
        }
        if (first) {
            return copy_bytes(out.target, original.fd(), 0, first->start, error);
        }
        return copy_bytes(out.target, original.fd(), 0, ranges.open_bracket() + 1, error)
               && write_text(out.target, layout.pretty() ? layout.newline + layout.base : std::string(), error);
    };
    auto put_inserted = [&]() -> bool {
        if (!before_element()) {
            return false;
        }
        const std::int64_t start = out.target.bytes_written();
        return out.ranges.add(start, start + static_cast<std::int64_t>(inserted.size()))
               && write_text(out.target, inserted, error) && write_text(out.copy, plan.inserted_line, error);
    };
    // A run of elements kept side by side is copied in one piece, with what lies
    // between them.
    std::vector<ElementRange> batch;
    std::int64_t batch_first = -kRangeBatch;
    auto range_of = [&](std::int64_t i) -> ElementRange {
        if (i < batch_first || i >= batch_first + static_cast<std::int64_t>(batch.size())) {
            batch_first = i;
            if (!ranges.elements_from(i, kRangeBatch, batch)) {
                batch.clear();
            }
        }
        return i - batch_first < static_cast<std::int64_t>(batch.size())
                   ? batch[static_cast<std::size_t>(i - batch_first)]
                   : ElementRange{};
    };
    for (std::int64_t i = 0; ok && i <= count;) {
        if (progress && !progress(i, count)) {
            result.cancelled = true;
            out.discard();
            return result;
        }
        if (plan.insert_before && *plan.insert_before == i && !put_inserted()) {
            ok = false;
            break;
        }
        if (i == count) {
            break;
        }
        if (deleted[static_cast<std::size_t>(i)]) {
            ++i;
            continue;
        }
        std::int64_t last = i;
        while (last + 1 < count && last + 1 - i < REWRITE_PROGRESS_LINES && !deleted[static_cast<std::size_t>(last + 1)]
               && !(plan.insert_before && *plan.insert_before == last + 1)) {
            ++last;
        }
        if (!before_element()) {
            ok = false;
            break;
        }
        const std::int64_t shift = out.target.bytes_written() - range_of(i).start;
        for (std::int64_t k = i; ok && k <= last; ++k) {
            const ElementRange r = range_of(k);
            ok = out.ranges.add(r.start + shift, r.end + shift);
        }
        written_elements += last - i;
        ok = ok && copy_bytes(out.target, original.fd(), range_of(i).start, range_of(last).end, error)
             && copy_bytes(out.copy, copy_in.fd(), index[static_cast<std::size_t>(i)].offset(),
                           index[static_cast<std::size_t>(last)].end(), error);
        i = last + 1;
    }
    // After the last element: the file's bytes after its last element; for an array
    // that had none, a line break and its closing bracket; for one left empty, its
    // closing bracket right after the opening one.
    std::int64_t new_close = -1;
    if (ok && written_elements > 0 && count > 0) {
        const std::int64_t tail_from = range_of(count - 1).end;
        new_close = out.target.bytes_written() + ranges.close_bracket() - tail_from;
        ok = copy_bytes(out.target, original.fd(), tail_from, original_size, error);
    } else if (ok && written_elements > 0) {
        ok = write_text(out.target, layout.pretty() ? layout.newline : std::string(), error);
        new_close = out.target.bytes_written();
        ok = ok && copy_bytes(out.target, original.fd(), ranges.close_bracket(), original_size, error);
    } else if (ok) {
        ok = copy_bytes(out.target, original.fd(), 0, ranges.open_bracket() + 1, error);
        new_close = out.target.bytes_written();
        ok = ok && copy_bytes(out.target, original.fd(), ranges.close_bracket(), original_size, error);
    }
    if (!ok) {
        if (error.empty()) {
            error = "cannot write the element index of the array";
        }
        out.discard();
        return result;
    }
    if (progress && !progress(count, count)) {
        result.cancelled = true;
        out.discard();
        return result;
    }
    // A change made while we copied would be lost by the rename.
    if (!expected_identity || get_file_identity(dataset_path) != expected_identity) {
        error = "the file was changed on disk since it was indexed; reload it before changing it";
        out.discard();
        return result;
    }
    if (!out.commit(ranges.open_bracket(), new_close, error)) {
        return result;
    }
    result.ok = true;
    return result;
}

}  // namespace kestrune
