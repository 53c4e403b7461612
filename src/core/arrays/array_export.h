#pragma once

// Writes JSON Lines as one JSON array, laid out as Python's json.dump(data, f, indent=2)
// writes it (with a line feed at the end): what an export to a ".json" name gives.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kestrune {

class JsonLinesToArray {
public:
    using Emit = std::function<bool(std::string_view)>;
    explicit JsonLinesToArray(Emit emit);

    // Any number of bytes of the lines; false when a line is not a JSON object (see
    // error()) or `emit` fails.
    bool write(std::string_view bytes);
    // Writes the end of the array.
    bool finish();
    const std::string& error() const noexcept { return error_; }

private:
    bool put_line(std::string_view line);

    Emit emit_;
    std::string partial_;
    std::int64_t lines_ = 0;
    std::string error_;
};

}  // namespace kestrune
