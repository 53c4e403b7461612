#pragma once

// Runs one validator again over every line of an open file, for a rule whose verdicts
// depend on a setting that changed (the chat-format check and the dataset's role names,
// the "Too long" check and the dataset's encoding and limit).

#include <string>

namespace kestrune {

class BaseValidator;
class FileCache;
class TokenLimitValidator;

// Replaces the validator's failure set in the file's registry with a fresh check of
// every line. Lines that do not parse pass (their syntax is another validator's).
void revalidate_all_lines(FileCache& file_cache, const BaseValidator& validator);

// The "Too long" failures under the validator's encoding and limit: read off the file's
// token counts when they are all known under that encoding, else by checking every
// line again. Records what they were judged by.
void revalidate_token_limit(FileCache& file_cache, const TokenLimitValidator& validator);

}  // namespace kestrune
