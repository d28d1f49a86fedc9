// Terminal console platform parts for the Windows console.
#include <windows.h>
// After windows.h, which brings the types it needs.
#include <shellapi.h>

#include <csignal>
#include <cstdio>

#include "cli/cli_input.h"
#include "cli/cli_platform.h"
#include "settings/text_convert.h"
#include "settings/text_wide_win.h"

static volatile LONG stopSignals = 0;

// Runs on a thread the system starts for each console event, whatever the console's own
// threads are doing.
static BOOL WINAPI onConsoleEvent(DWORD) {
    InterlockedIncrement(&stopSignals);
    return TRUE;
}

void cliTakeStopSignals() { SetConsoleCtrlHandler(onConsoleEvent, TRUE); }

void cliPlatformInit() { SetConsoleOutputCP(CP_UTF8); }

bool cliStopRequested() { return cliStopSignals() != 0; }
int cliStopSignals() { return (int)InterlockedCompareExchange(&stopSignals, 0, 0); }

bool cliStdinIsTerminal() {
    DWORD mode;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

bool cliReadLineUnlessStopped(std::string* out) {
    bool ok = cliReadLine(out);
    // What the read got when a stop came is no password.
    if (!cliStopRequested()) return ok;
    out->clear();
    return false;
}

bool cliReadSecret(const char* prompt, std::string* out) {
    fputs(prompt, stderr);
    fflush(stderr);
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    bool console = GetConsoleMode(in, &mode) != 0;
    if (console) SetConsoleMode(in, mode & ~(DWORD)ENABLE_ECHO_INPUT);
    bool ok = cliReadLineUnlessStopped(out);
    if (console) {
        SetConsoleMode(in, mode);
        fputs("\n", stderr);
    }
    return ok;
}

// Typed and piped text arrives in the code page 936 of the console's Chinese Windows.
bool cliTextToGbk(const std::string& text, std::string* gbk) {
    if (!gbkIsExact(text)) return false;
    *gbk = text;
    return true;
}
