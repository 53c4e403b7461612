#pragma once

// The compressed forms a dataset may come in, told apart by their first bytes, and the
// streams that read and write them (zlib for gzip, libzstd for Zstandard).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kestrune {

enum class Compression { None, Gzip, Zstd };

// By the magic bytes at the start of the data.
Compression compression_of_bytes(std::string_view head);
// By the file's first bytes; None when it cannot be read.
Compression compression_of_file(const std::string& path);
Compression compression_of_fd(int fd);
// By the name's last extension (".gz", ".zst"), for files yet to be written.
Compression compression_for_name(std::string_view path);
const char* compression_name(Compression compression);
// About how many bytes the compressed file holds once decompressed, for sizing what
// is built from it: the size a Zstandard frame or the gzip trailer records when it is
// there, else a guess from the compressed size.
std::int64_t expected_plain_size(int fd, Compression compression, std::int64_t compressed_size);

// Reads the decompressed bytes of a compressed file, in order, from its start (the
// descriptor's own position is not used). Concatenated gzip members and Zstandard
// frames are read as one stream, as the command-line tools do.
class DecompressingReader {
public:
    DecompressingReader(int fd, Compression compression);
    ~DecompressingReader();
    DecompressingReader(const DecompressingReader&) = delete;
    DecompressingReader& operator=(const DecompressingReader&) = delete;

    // Fills `out` with up to `capacity` bytes: the number given, 0 at the end of the
    // data, -1 on a read error or damaged data (see error()).
    std::int64_t read(char* out, std::size_t capacity);
    // How far into the compressed file the reader has got.
    std::int64_t compressed_position() const noexcept;
    const std::string& error() const noexcept;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Compresses a stream of bytes; each piece of output goes to `emit`, which returns
// false to stop (its reason is then the caller's to keep).
class Compressor {
public:
    using Emit = std::function<bool(std::string_view)>;
    // The default levels are those of the command-line tools (gzip -6, zstd -3).
    Compressor(Compression compression, Emit emit);
    ~Compressor();
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    bool write(std::string_view data);
    // Ends the stream; nothing may be written after it.
    bool finish();
    const std::string& error() const noexcept;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace kestrune
