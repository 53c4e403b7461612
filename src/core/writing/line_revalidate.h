#pragma once

// Runs one validator again over every line of an open file, for a rule whose verdicts
// depend on a setting that changed (the chat-format check and the dataset's role names).

#include <string>

namespace kestrune {

class BaseValidator;
class FileCache;

// Replaces the validator's failure set in the file's registry with a fresh check of
// every line. Lines that do not parse pass (their syntax is another validator's).
void revalidate_all_lines(FileCache& file_cache, const BaseValidator& validator);

}  // namespace kestrune
