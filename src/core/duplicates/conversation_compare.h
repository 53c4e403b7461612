#pragma once

// Two lines compared as the duplicate check compares them (see duplicate_finder.h):
// for tools that hold the lines of different files, such as the cross-shard check of
// kestrune-dask, which finds candidates by hash and must confirm every one.

#include <string>
#include <string_view>

namespace kestrune {

// Whether the texts of two lines (as the line reader gives them: white space trimmed,
// invalid UTF-8 replaced) hold the same conversation: both parse and have messages, and
// their conversation keys are equal bytes or, failing that, their values compare as the
// same conversation. Equal hashes alone never make two lines the same.
bool lines_hold_same_conversation(std::string_view first, std::string_view second);

// The conversation key the duplicate check compares (see conversation_key.h), whole;
// empty when the text does not parse or holds no messages.
std::string conversation_key_of_text(std::string_view text);

}  // namespace kestrune
