#pragma once

// The text a tokenizer sees. Our JSON reader keeps a lone surrogate escape ("\ud800")
// as its three-byte form (0xED 0xA0..0xBF ...), and a line may hold bytes that are not
// UTF-8 at all. A JavaScript string with a lone surrogate reaches the reference
// tokenizer as U+FFFD, so each such three-byte form becomes one U+FFFD here, and every
// other invalid sequence becomes U+FFFD as a decoder reading the bytes would make it.

#include <string>
#include <string_view>

namespace kestrune::tokens {

// `text` itself when it is valid UTF-8; otherwise the repaired text, built in `scratch`.
std::string_view scalar_text(std::string_view text, std::string& scratch);

}  // namespace kestrune::tokens
