/*
 * Recognises gzip and Zstandard data and streams it in both directions through fixed-size buffers,
 * so memory use does not grow with the file. A read refills the input buffer when it is used up,
 * hands it to zlib or libzstd, and returns as soon as some plain bytes come out. A write drives
 * the library until the piece is taken in, passing what lands in the output buffer to the caller's
 * emit; finish() then flushes what the library still holds. Reader and compressor each keep a
 * failed flag and an error text in their State, and once the flag is set, later reads or writes
 * give up at once.
 */
#include "compressed/compression.h"

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace kestrune {

namespace {

constexpr std::size_t kInputChunk = std::size_t(1) << 20;
constexpr std::size_t kOutputChunk = std::size_t(256) << 10;

bool has_prefix(std::string_view data, std::string_view prefix)
{
    return data.size() >= prefix.size() && data.compare(0, prefix.size(), prefix) == 0;
}

// The lengths are explicit, so the views cover exactly these bytes. read_gzip uses the size to
// tell when a magic is cut off by the end of the buffer.
const std::string_view kGzipMagic("\x1f\x8b", 2);
const std::string_view kZstdMagic("\x28\xb5\x2f\xfd", 4);

bool ends_with(std::string_view text, std::string_view suffix)
{
    // Without the size test first, a text shorter than the suffix would make the subtraction wrap
    // round, and compare would throw.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string at_byte(std::int64_t position)
{
    return "at byte " + std::to_string(position) + " of the compressed file";
}

}  // namespace

// A head shorter than a magic does not match it: three bytes can be recognised as gzip but not as
// Zstandard.
Compression compression_of_bytes(std::string_view head)
{
    if (has_prefix(head, kGzipMagic)) {
        return Compression::Gzip;
    }
    if (has_prefix(head, kZstdMagic)) {
        return Compression::Zstd;
    }
    return Compression::None;
}

// Uses pread at explicit offsets, so the descriptor's own position stays where it was.
Compression compression_of_fd(int fd)
{
    char head[4];
    std::size_t got = 0;
    // pread may give fewer bytes than asked, so it is repeated until there are enough for the
    // longer magic. The end of the file or an error stops the loop and what came is judged as it
    // is; an empty file gives None.
    while (got < sizeof head) {
        const ssize_t n = ::pread(fd, head + got, sizeof head - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    return compression_of_bytes(std::string_view(head, got));
}

// A file that cannot be opened gives None, just as a plain one does, so the result alone does not
// tell the two apart.
Compression compression_of_file(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return Compression::None;
    }
    const Compression found = compression_of_fd(fd);
    ::close(fd);
    return found;
}

// Looks at the name alone and minds case: "a.jsonl.zst" gives Zstd, "a.jsonl.GZ" gives None.
Compression compression_for_name(std::string_view path)
{
    if (ends_with(path, ".gz")) {
        return Compression::Gzip;
    }
    if (ends_with(path, ".zst")) {
        return Compression::Zstd;
    }
    return Compression::None;
}

const char* compression_name(Compression compression)
{
    switch (compression) {
    case Compression::Gzip:
        return "gzip";
    case Compression::Zstd:
        return "zstd";
    case Compression::None:
        break;
    }
    return "none";
}

std::int64_t expected_plain_size(int fd, Compression compression, std::int64_t compressed_size)
{
    // JSON text usually shrinks to a fifth or less.
    const std::int64_t guess = compressed_size * 5;
    if (compression == Compression::Zstd) {
        char head[18];  // the largest frame header
        const ssize_t n = ::pread(fd, head, sizeof head, 0);
        if (n > 0) {
            // Only the first frame's header is read, so with several frames the figure covers the
            // first alone; the compressed size serves as a floor.
            const unsigned long long size = ZSTD_getFrameContentSize(head, static_cast<std::size_t>(n));
            // One frame of a known size is the whole file when it is most of it.
            if (size != ZSTD_CONTENTSIZE_UNKNOWN && size != ZSTD_CONTENTSIZE_ERROR && size >= 1) {
                return std::max<std::int64_t>(static_cast<std::int64_t>(size), compressed_size);
            }
        }
    } else if (compression == Compression::Gzip && compressed_size >= 18) {
        // The last member's trailer holds its size modulo 2^32; of the sizes it may
        // stand for, the first at least as large as the compressed file.
        unsigned char tail[4];
        if (::pread(fd, tail, sizeof tail, static_cast<off_t>(compressed_size - 4)) == 4) {
            // The trailer is little-endian. Each byte is widened to 64 bits before its shift, as a
            // top byte of 128 or more shifted by 24 would not fit an int.
            std::int64_t size = static_cast<std::int64_t>(tail[0]) | static_cast<std::int64_t>(tail[1]) << 8
                                | static_cast<std::int64_t>(tail[2]) << 16 | static_cast<std::int64_t>(tail[3]) << 24;
            // With a compressed size of 5,000,000,000 and a trailer of 100, the sizes tried are
            // 100, 4,294,967,396 and 8,589,934,692; the last is returned.
            while (size < compressed_size) {
                size += std::int64_t(1) << 32;
            }
            return size;
        }
    }
    return guess;
}

// ---------------------------------------------------------------------------------------

struct DecompressingReader::State {
    // Borrowed: the destructor does not close it, so the caller must keep it open for as long as
    // it reads.
    int fd = -1;
    Compression compression = Compression::None;
    std::vector<char> input = std::vector<char>(kInputChunk);
    // The bytes of input from in_pos up to in_len are read but not yet decompressed; when the two
    // are equal the buffer is used up.
    std::size_t in_pos = 0;
    std::size_t in_len = 0;
    // The offset of the next pread, ahead of the decompressor by the unread part of the buffer.
    std::int64_t read_from_file = 0;
    bool input_ended = false;
    bool failed = false;
    std::string error;

    // Zeroed, so that zlib finds null allocators and uses its own. zlib keeps a pointer back to
    // this struct, so it must not move once started; holding State by unique_ptr keeps its address
    // fixed.
    z_stream zs{};
    bool zs_ready = false;
    // The last gzip member or Zstandard frame was read to its end.
    bool stream_complete = false;
    ZSTD_DCtx* dctx = nullptr;

    // After a first full chunk, read_from_file and in_len are both 1,048,576; with in_pos at 1,000
    // the position is 1,000.
    std::int64_t position() const { return read_from_file - static_cast<std::int64_t>(in_len - in_pos); }

    // Returns -1 so that a caller can record the error and return in one statement. The flag is
    // not cleared again, so read() refuses from then on.
    std::int64_t fail(const std::string& message)
    {
        failed = true;
        error = message;
        return -1;
    }

    // False on a read error.
    bool refill()
    {
        // Input not yet consumed is left alone, since a refill writes from the front of the
        // buffer.
        if (in_pos < in_len || input_ended) {
            return true;
        }
        while (true) {
            const ssize_t n = ::pread(fd, input.data(), input.size(), static_cast<off_t>(read_from_file));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                fail(std::string("cannot read the compressed file: ") + std::strerror(errno));
                return false;
            }
            in_pos = 0;
            in_len = static_cast<std::size_t>(n);
            read_from_file += n;
            // Only a read of nothing marks the end; a short read is just a smaller chunk.
            input_ended = n == 0;
            return true;
        }
    }

    // An empty file comes here too, because stream_complete starts out false.
    std::int64_t truncated()
    {
        return fail("the compressed data ends early " + at_byte(position()) + " (the file is truncated)");
    }

    // Loops until there is output, as returning 0 would mean the end of the data: a chunk may hold
    // only part of a header, or an empty member.
    std::int64_t read_gzip(char* out, std::size_t capacity)
    {
        while (true) {
            if (!refill()) {
                return -1;
            }
            if (in_pos == in_len && input_ended) {
                return stream_complete ? 0 : truncated();
            }
            if (stream_complete) {
                // Another member follows, or something that is not one.
                const std::string_view rest(input.data() + in_pos, in_len - in_pos);
                if (rest.size() < kGzipMagic.size() && !input_ended) {
                    // Keep the partial magic at the front and read the rest of it.
                    std::memmove(input.data(), input.data() + in_pos, rest.size());
                    const ssize_t n = ::pread(fd, input.data() + rest.size(), input.size() - rest.size(),
                                              static_cast<off_t>(read_from_file));
                    if (n < 0) {
                        if (errno == EINTR) {
                            // The partial magic has already been moved to the front, so the buffer
                            // must describe it there before the next turn tries the read again.
                            in_len = rest.size();
                            in_pos = 0;
                            continue;
                        }
                        return fail(std::string("cannot read the compressed file: ") + std::strerror(errno));
                    }
                    read_from_file += n;
                    input_ended = n == 0;
                    in_pos = 0;
                    // If the chunk ended on a single byte and the read gives 500, the buffer now
                    // holds 501 and the next turn can test the whole magic.
                    in_len = rest.size() + static_cast<std::size_t>(n);
                    continue;
                }
                // A lone last byte also ends here, as input_ended stops the wait for more.
                if (!has_prefix(rest, kGzipMagic)) {
                    return fail("unexpected data after the end of the compressed stream " + at_byte(position()));
                }
                // inflate does not go on to the next member by itself; the reset readies it while
                // keeping its window and settings.
                if (inflateReset(&zs) != Z_OK) {
                    return fail("the decompressor could not be reset");
                }
                stream_complete = false;
            }
            zs.next_in = reinterpret_cast<Bytef*>(input.data() + in_pos);
            zs.avail_in = static_cast<uInt>(in_len - in_pos);
            zs.next_out = reinterpret_cast<Bytef*>(out);
            zs.avail_out = static_cast<uInt>(capacity);
            const int ret = inflate(&zs, Z_NO_FLUSH);
            // inflate stops at a member's end, so what is left in avail_in may be the start of the
            // next one and must stay in the buffer.
            in_pos = in_len - zs.avail_in;
            const std::size_t produced = capacity - zs.avail_out;
            // Z_BUF_ERROR is no damage: it says only that no progress was possible with the
            // buffers given, and the next turn refills the input.
            if (ret == Z_STREAM_END) {
                stream_complete = true;
            } else if (ret != Z_OK && ret != Z_BUF_ERROR) {
                return fail(std::string("the compressed data is damaged ") + at_byte(position()) + ": "
                            + (zs.msg != nullptr ? zs.msg : "invalid data"));
            }
            if (produced > 0) {
                return static_cast<std::int64_t>(produced);
            }
        }
    }

    // Unlike read_gzip, this calls the library before testing for the end, because libzstd may
    // still hold output after taking the last input. It also starts on a following frame by
    // itself, so no reset is needed.
    std::int64_t read_zstd(char* out, std::size_t capacity)
    {
        while (true) {
            if (!refill()) {
                return -1;
            }
            ZSTD_inBuffer in{input.data() + in_pos, in_len - in_pos, 0};
            ZSTD_outBuffer to{out, capacity, 0};
            const std::size_t ret = ZSTD_decompressStream(dctx, &to, &in);
            in_pos += in.pos;
            if (ZSTD_isError(ret)) {
                return fail(std::string("the compressed data is damaged ") + at_byte(position()) + ": "
                            + ZSTD_getErrorName(ret));
            }
            // A call with nothing to read and nothing to give says nothing new (after
            // a frame's end it asks for the next frame's header).
            if (in.pos > 0 || to.pos > 0) {
                // A result of 0 means that a frame is fully decoded and flushed; any other value
                // means more is expected.
                stream_complete = ret == 0;
            }
            if (to.pos > 0) {
                return static_cast<std::int64_t>(to.pos);
            }
            if (in_pos == in_len && input_ended) {
                return stream_complete ? 0 : truncated();
            }
        }
    }
};

// A failed start does not throw: it shows as -1 from the first read(), with the reason in error().
DecompressingReader::DecompressingReader(int fd, Compression compression) : state_(std::make_unique<State>())
{
    state_->fd = fd;
    state_->compression = compression;
    if (compression == Compression::Gzip) {
        // 15 + 16: a gzip wrapper, the largest window.
        state_->zs_ready = inflateInit2(&state_->zs, 15 + 16) == Z_OK;
        if (!state_->zs_ready) {
            state_->fail("the gzip decompressor could not start");
        }
    } else if (compression == Compression::Zstd) {
        state_->dctx = ZSTD_createDCtx();
        if (state_->dctx == nullptr) {
            state_->fail("the zstd decompressor could not start");
        }
    } else {
        state_->fail("the file is not compressed");
    }
}

DecompressingReader::~DecompressingReader()
{
    if (state_->zs_ready) {
        inflateEnd(&state_->zs);
    }
    if (state_->dctx != nullptr) {
        ZSTD_freeDCtx(state_->dctx);
    }
}

std::int64_t DecompressingReader::read(char* out, std::size_t capacity)
{
    if (state_->failed) {
        return -1;
    }
    // This 0 looks the same as the end of the data, so a caller must offer at least one byte to
    // learn whether the end is reached.
    if (capacity == 0) {
        return 0;
    }
    // zlib counts in 32 bits.
    capacity = std::min<std::size_t>(capacity, std::size_t(1) << 30);
    // The constructor marks any other compression as failed, so only the two supported ones get
    // here.
    return state_->compression == Compression::Gzip ? state_->read_gzip(out, capacity)
                                                    : state_->read_zstd(out, capacity);
}

std::int64_t DecompressingReader::compressed_position() const noexcept
{
    return state_->position();
}

const std::string& DecompressingReader::error() const noexcept
{
    return state_->error;
}

// ---------------------------------------------------------------------------------------

struct Compressor::State {
    Compression compression = Compression::None;
    Emit emit;
    std::vector<char> output = std::vector<char>(kOutputChunk);
    z_stream zs{};
    bool zs_ready = false;
    ZSTD_CCtx* cctx = nullptr;
    bool failed = false;
    std::string error;

    // Keeps the first message, the one nearest the cause.
    bool fail(const std::string& message)
    {
        failed = true;
        if (error.empty()) {
            error = message;
        }
        return false;
    }

    // The view passed to emit points into the output buffer, which the next round overwrites, so
    // emit must use or copy the bytes before it returns.
    bool put(std::size_t produced)
    {
        if (produced > 0 && !emit(std::string_view(output.data(), produced))) {
            return fail("the compressed output could not be written");
        }
        return true;
    }

    bool deflate_all(std::string_view data, int flush)
    {
        // zlib's next_in may be declared without const; deflate only reads through it.
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        zs.avail_in = static_cast<uInt>(data.size());
        while (true) {
            zs.next_out = reinterpret_cast<Bytef*>(output.data());
            zs.avail_out = static_cast<uInt>(output.size());
            const int ret = deflate(&zs, flush);
            if (ret == Z_STREAM_ERROR) {
                return fail("the gzip compressor failed");
            }
            if (!put(output.size() - zs.avail_out)) {
                return false;
            }
            // Without a finish, room left in the output shows that deflate has nothing more to
            // hand over; a buffer filled to the brim needs another call. A finish must be repeated
            // until Z_STREAM_END, or the trailer could be lost.
            if (flush == Z_FINISH ? ret == Z_STREAM_END : (zs.avail_in == 0 && zs.avail_out != 0)) {
                return true;
            }
        }
    }

    bool zstd_all(std::string_view data, ZSTD_EndDirective mode)
    {
        ZSTD_inBuffer in{data.data(), data.size(), 0};
        while (true) {
            ZSTD_outBuffer to{output.data(), output.size(), 0};
            const std::size_t left = ZSTD_compressStream2(cctx, &to, &in, mode);
            if (ZSTD_isError(left)) {
                return fail(std::string("the zstd compressor failed: ") + ZSTD_getErrorName(left));
            }
            if (!put(to.pos)) {
                return false;
            }
            // When continuing, it is enough that the input was taken, and libzstd may hold output
            // back. When ending, left counts the bytes still to be flushed, so the loop runs until
            // it is 0.
            if (mode == ZSTD_e_end ? left == 0 : in.pos == in.size) {
                return true;
            }
        }
    }
};

Compressor::Compressor(Compression compression, Emit emit) : state_(std::make_unique<State>())
{
    state_->compression = compression;
    state_->emit = std::move(emit);
    if (compression == Compression::Gzip) {
        // 15 + 16 asks for the largest window in a gzip wrapper; 8 is zlib's default memory level.
        state_->zs_ready = deflateInit2(&state_->zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
        if (!state_->zs_ready) {
            state_->fail("the gzip compressor could not start");
        }
    } else if (compression == Compression::Zstd) {
        state_->cctx = ZSTD_createCCtx();
        if (state_->cctx == nullptr) {
            state_->fail("the zstd compressor could not start");
            return;
        }
        ZSTD_CCtx_setParameter(state_->cctx, ZSTD_c_compressionLevel, 3);
        // Each frame then ends with a checksum of its content, which lets a decoder notice damage.
        ZSTD_CCtx_setParameter(state_->cctx, ZSTD_c_checksumFlag, 1);
        // Compressing on threads of their own lets the copy go on meanwhile, and uses
        // the cores a whole file's recompression needs; a library built without
        // threads refuses, and compresses in line.
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        // hardware_concurrency() may return 0, which counts as one core: 0 gives 1 worker, 16
        // gives 4.
        ZSTD_CCtx_setParameter(state_->cctx, ZSTD_c_nbWorkers, static_cast<int>(std::min(cores, 4u)));
    } else {
        state_->fail("no compression chosen");
    }
}

// Does not end the stream: without a finish() before it, what the library still holds is dropped.
Compressor::~Compressor()
{
    if (state_->zs_ready) {
        deflateEnd(&state_->zs);
    }
    if (state_->cctx != nullptr) {
        ZSTD_freeCCtx(state_->cctx);
    }
}

// True means the bytes were taken in, not that they have reached emit; some may wait in the
// library until finish().
bool Compressor::write(std::string_view data)
{
    if (state_->failed) {
        return false;
    }
    // zlib counts in 32 bits.
    constexpr std::size_t kPiece = std::size_t(1) << 30;
    // A write of 2.5 GiB goes in as pieces of 1, 1 and 0.5 GiB; an empty one does nothing.
    while (!data.empty()) {
        const std::string_view piece = data.substr(0, kPiece);
        data.remove_prefix(piece.size());
        const bool ok = state_->compression == Compression::Gzip ? state_->deflate_all(piece, Z_NO_FLUSH)
                                                                 : state_->zstd_all(piece, ZSTD_e_continue);
        if (!ok) {
            return false;
        }
    }
    return true;
}

// With nothing written before it, this still emits a valid stream that decompresses to no bytes.
bool Compressor::finish()
{
    if (state_->failed) {
        return false;
    }
    return state_->compression == Compression::Gzip ? state_->deflate_all({}, Z_FINISH)
                                                    : state_->zstd_all({}, ZSTD_e_end);
}

const std::string& Compressor::error() const noexcept
{
    return state_->error;
}

}  // namespace kestrune
