/*
 * Turns plain dataset bytes into a target file's bytes, by one of three routes fixed at
 * construction: straight through, packed by a compressor, or rewritten as a JSON array. The
 * converters push their output through a callback into the target's atomic writer, so nothing
 * shows at the target path before the commit. Replacing a compressed dataset also feeds the same
 * plain bytes to a second atomic writer for the working copy. Callers open, then write or copy,
 * then commit; the first error recorded is the one kept.
 */
#include "writing/dataset_output.h"

#include "arrays/array_dataset.h"
#include "compressed/working_copy.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <unistd.h>

namespace kestrune {

// The initialisers read the member target_path_, not the parameter, which has been moved from by
// then; this relies on target_path_ being declared first.
DatasetOutput::DatasetOutput(std::string target_path, Purpose purpose)
    : target_path_(std::move(target_path)),
      compression_(purpose == Purpose::Replace ? compression_of_file(target_path_)
                                               : compression_for_name(target_path_)),
      target_(target_path_)
{
    if (compression_ == Compression::None) {
        if (purpose == Purpose::Export && has_json_array_name(target_path_)) {
            // The callback captures this, which stays valid because the class can't be copied.
            array_ = std::make_unique<JsonLinesToArray>([this](std::string_view bytes) {
                if (!target_.write(bytes)) {
                    error_ = target_.error();
                    return false;
                }
                return true;
            });
        }
        return;
    }
    if (purpose == Purpose::Replace) {
        working_copy_ = std::make_unique<AtomicFileWriter>(working_copy_path(target_path_),
                                                           AtomicFileWriter::Durability::Relaxed);
    }
    compressor_ = std::make_unique<Compressor>(compression_, [this](std::string_view packed) {
        if (!target_.write(packed)) {
            error_ = target_.error();
            return false;
        }
        return true;
    });
}

DatasetOutput::~DatasetOutput() = default;

// Keeps the first message: when a callback has already stored the target's own error, the
// converter's later one doesn't hide it.
bool DatasetOutput::fail(const std::string& message)
{
    if (error_.empty()) {
        error_ = message;
    }
    return false;
}

bool DatasetOutput::open()
{
    if (!target_.open()) {
        return fail(target_.error());
    }
    if (working_copy_ && !working_copy_->open()) {
        target_.discard();
        return fail("cannot write the decompressed copy: " + working_copy_->error());
    }
    return true;
}

bool DatasetOutput::convert(std::string_view data)
{
    if (array_) {
        return array_->write(data) || fail(array_->error());
    }
    return compressor_->write(data) || fail(compressor_->error());
}

bool DatasetOutput::write(std::string_view data)
{
    if (!compressor_ && !array_) {
        if (!target_.write(data)) {
            return fail(target_.error());
        }
        plain_written_ += static_cast<std::int64_t>(data.size());
        return true;
    }
    // The count of plain bytes grows only after both the working copy and the converter have taken
    // the data.
    if (working_copy_ && !working_copy_->write(data)) {
        return fail("cannot write the decompressed copy: " + working_copy_->error());
    }
    if (!convert(data)) {
        return false;
    }
    plain_written_ += static_cast<std::int64_t>(data.size());
    return true;
}

std::int64_t DatasetOutput::copy_from(int in_fd, std::int64_t offset, std::int64_t length)
{
    if (!compressor_ && !array_) {
        const std::int64_t copied = target_.copy_from(in_fd, offset, length);
        if (copied < 0) {
            fail(target_.error());
            return -1;
        }
        plain_written_ += copied;
        return copied;
    }
    // The working copy gets the bytes inside the kernel; the compressor reads them.
    if (working_copy_) {
        const std::int64_t kept = working_copy_->copy_from(in_fd, offset, length);
        if (kept < 0) {
            fail("cannot write the decompressed copy: " + working_copy_->error());
            return -1;
        }
        // Stops the compressor where the working copy stopped. With 5,000,000 bytes asked and
        // 3,000,000 left in the input, kept is 3,000,000 and the loop below ends there.
        length = kept;
    }
    constexpr std::int64_t kChunk = std::int64_t(1) << 20;
    std::vector<char> buffer(static_cast<std::size_t>(std::min(length, kChunk)));
    std::int64_t copied = 0;
    while (copied < length) {
        const std::int64_t want = std::min<std::int64_t>(kChunk, length - copied);
        const ssize_t n = ::pread(in_fd, buffer.data(), static_cast<std::size_t>(want), offset + copied);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            fail(std::string("cannot read the dataset: ") + std::strerror(errno));
            return -1;
        }
        if (n == 0) {
            break;
        }
        if (!convert(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
            return -1;
        }
        plain_written_ += n;
        copied += n;
    }
    return copied;
}

// The working copy is left out: it is Relaxed, for which sync() forces nothing.
bool DatasetOutput::sync()
{
    if (!target_.sync()) {
        return fail(target_.error());
    }
    return true;
}

bool DatasetOutput::commit()
{
    // Finishing must come before the target's commit, because output still held back goes through
    // the callback into target_, which refuses writes once closed.
    if (compressor_ && !compressor_->finish()) {
        discard();
        return fail(compressor_->error());
    }
    if (array_ && !array_->finish()) {
        discard();
        return fail(array_->error());
    }
    if (working_copy_) {
        // The old copy's stamp goes before the dataset changes: a copy is never taken
        // for the new file's unless it is.
        ::unlink(working_copy_stamp_path(target_path_).c_str());
    }
    if (!target_.commit()) {
        discard();
        return fail(target_.error());
    }
    // From here the new dataset is in place, so false no longer means that the old file was kept.
    if (working_copy_) {
        if (!working_copy_->commit()
            || !record_working_copy(target_path_, WorkingCopyRecord{working_copy_->bytes_written(), {}})) {
            // The dataset is saved; its copy is made again when it is next read.
            return fail("the file was saved, but its decompressed copy could not be kept: "
                        + working_copy_->error());
        }
    }
    return true;
}

// Does nothing to a writer whose temporary file is already closed, so commit() can call it after a
// failure at any stage.
void DatasetOutput::discard()
{
    target_.discard();
    if (working_copy_) {
        working_copy_->discard();
    }
}

}  // namespace kestrune
