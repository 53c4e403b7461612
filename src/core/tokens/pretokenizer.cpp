#include "tokens/pretokenizer.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdint>
#include <limits>

namespace kestrune::tokens {

struct Pretokenizer::Code {
    pcre2_code* code = nullptr;
    bool jit = false;
    ~Code() { pcre2_code_free(code); }
};

namespace {

// A thread's match data and JIT stack, made on its first match and kept for the
// thread's life. One pair serves every pattern: only the whole match is read.
struct ThreadMatch {
    pcre2_match_data* data = pcre2_match_data_create(1, nullptr);
    // Patterns with look-ahead after a long repeat (a run of white space) need more
    // than the default JIT stack.
    pcre2_jit_stack* stack = pcre2_jit_stack_create(32 * 1024, 8 * 1024 * 1024, nullptr);
    pcre2_match_context* context = pcre2_match_context_create(nullptr);
    ThreadMatch()
    {
        pcre2_jit_stack_assign(context, nullptr, stack);
        // The patterns have no nested repeats, but an attempt at a long run of white
        // space backtracks once per character of the run: PCRE2's default limit of ten
        // million steps would end the match inside a ten-megabyte run.
        pcre2_set_match_limit(context, std::numeric_limits<std::uint32_t>::max());
    }
    ~ThreadMatch()
    {
        pcre2_match_context_free(context);
        pcre2_jit_stack_free(stack);
        pcre2_match_data_free(data);
    }
    ThreadMatch(const ThreadMatch&) = delete;
    ThreadMatch& operator=(const ThreadMatch&) = delete;
};

ThreadMatch& thread_match()
{
    thread_local ThreadMatch match;
    return match;
}

// The encodings' patterns were written for a regex engine whose \s is the Unicode
// property White_Space. PCRE2's \s also takes U+180E (MONGOLIAN VOWEL SEPARATOR, a space
// before Unicode 6.3), which would join it to a run of white space: \s and \S are
// spelled as that property instead. Other escapes are copied as they are.
std::string with_white_space_property(std::string_view pattern)
{
    std::string out;
    out.reserve(pattern.size() + 32);
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '\\' || i + 1 == pattern.size()) {
            out += pattern[i];
            continue;
        }
        const char escaped = pattern[++i];
        if (escaped == 's') {
            out += "\\p{White_Space}";
        } else if (escaped == 'S') {
            out += "\\P{White_Space}";
        } else {
            out += '\\';
            out += escaped;
        }
    }
    return out;
}

}  // namespace

std::optional<Pretokenizer> Pretokenizer::compile(std::string_view source_pattern, std::string* error)
{
    const std::string pattern = with_white_space_property(source_pattern);
    int error_code = 0;
    PCRE2_SIZE error_offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                     PCRE2_UTF | PCRE2_UCP, &error_code, &error_offset, nullptr);
    if (code == nullptr) {
        if (error != nullptr) {
            PCRE2_UCHAR message[256];
            pcre2_get_error_message(error_code, message, sizeof message);
            *error = std::string(reinterpret_cast<const char*>(message)) + " at offset " + std::to_string(error_offset);
        }
        return std::nullopt;
    }
    auto compiled = std::make_shared<Code>();
    compiled->code = code;
    // Without JIT support (some platforms) the interpreter matches the same way.
    compiled->jit = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;
    return Pretokenizer(std::move(compiled));
}

int Pretokenizer::next_match(std::string_view text, std::size_t pos, std::size_t& start, std::size_t& end) const
{
    ThreadMatch& match = thread_match();
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    // The caller has checked the text once: PCRE2 would check all of it on every call.
    const int rc = code_->jit ? pcre2_jit_match(code_->code, subject, text.size(), pos, PCRE2_NO_UTF_CHECK,
                                                match.data, match.context)
                              : pcre2_match(code_->code, subject, text.size(), pos, PCRE2_NO_UTF_CHECK,
                                            match.data, match.context);
    if (rc == PCRE2_ERROR_NOMATCH) {
        return 0;
    }
    if (rc < 0) {
        return -1;
    }
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match.data);
    start = ovector[0];
    end = ovector[1];
    return 1;
}

}  // namespace kestrune::tokens
