#pragma once

// The role names a dataset file starts with before the user sets any, decided once from
// its first line, for readers that have the file but no index of it yet (the scan, a
// command given --roles before it scans).

#include "model/conversation_model_roles.h"

#include <string>

namespace kestrune {

// The text of the file's first non-blank line as the line reader gives it (invalid
// UTF-8 replaced, white space trimmed); empty when the file has none or cannot be read.
// A compressed file's line is read from its decompressed data.
std::string read_first_line_text(int fd);

// The defaults for the layout of the file's first line (see
// dataset_default_role_config); the plain defaults when the file cannot be read.
RoleConfig file_default_role_config(int fd);
// By name: a JSON array's first element is its first line.
RoleConfig file_default_role_config(const std::string& path);

}  // namespace kestrune
