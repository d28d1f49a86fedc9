// The command line on POSIX: the bytes of argv are the paths.
#include "settings/program_args.h"

std::vector<std::string> programArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}
