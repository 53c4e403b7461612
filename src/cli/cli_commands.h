#pragma once

// One function per kestrune-cli command; each takes the arguments after the command
// name and returns the exit status.

namespace kestrune::cli {

int run_show(int argc, char** argv, int first);
int run_validate(int argc, char** argv, int first);
int run_scan(int argc, char** argv, int first);
int run_summary(int argc, char** argv, int first);
int run_search(int argc, char** argv, int first);
int run_export(int argc, char** argv, int first);
int run_edit(int argc, char** argv, int first);
int run_tokens(int argc, char** argv, int first);
int run_stats(int argc, char** argv, int first);
int run_hashes(int argc, char** argv, int first);
int run_roles(int argc, char** argv, int first);
int run_compare(int argc, char** argv, int first);

}  // namespace kestrune::cli
