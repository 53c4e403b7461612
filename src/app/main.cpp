/*
 * Passes the command line to `run_application` and exits with its result.
 */
#include "shell/startup.h"

int main(int argc, char** argv)
{
    return kestrune::run_application(argc, argv);
}
