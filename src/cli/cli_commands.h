#pragma once

// One function per kestrune-cli command; each takes the arguments after the command
// name and returns the exit status.

namespace kestrune::cli {

int run_show(int argc, char** argv, int first);
int run_validate(int argc, char** argv, int first);

}  // namespace kestrune::cli
