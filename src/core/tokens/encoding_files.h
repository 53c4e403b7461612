#pragma once

// The encodings the application ships: their names, and each loaded once from the
// encoder file placed under the resource folder (tokenizers/NAME.json) and shared.

#include "tokens/encoding.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::tokens {

inline constexpr std::string_view kDefaultEncoding = "o200k_base";

// "o200k_base", "cl100k_base".
const std::vector<std::string>& shipped_encoding_names();

// Where the encoder file of an encoding is looked for.
std::string encoding_file_path(std::string_view name);

// The encoding, loaded on the first call for its name; null, with the reason in
// `error`, when the name is not shipped or its file cannot be read. Safe from any thread.
std::shared_ptr<const Encoding> load_encoding(std::string_view name, std::string* error = nullptr);

}  // namespace kestrune::tokens
