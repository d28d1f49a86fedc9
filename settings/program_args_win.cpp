// The command line on Windows: the UTF-16 one, converted to UTF-8.
#include <windows.h>
// After windows.h, which brings the types it needs.
#include <shellapi.h>

#include "settings/program_args.h"
#include "settings/text_wide_win.h"

std::vector<std::string> programArguments(int argc, char** argv) {
    int n = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
    if (!wide) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> args;
    for (int i = 0; i < n; i++) args.push_back(wideToUtf8(wide[i]));
    LocalFree(wide);
    return args;
}
