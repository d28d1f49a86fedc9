// vorstal-report's command line on POSIX: the bytes of argv are the paths.
#include "tools/report/report_args.h"

std::vector<std::string> reportArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}
