// Terminal console platform parts for the Windows console.
#include <windows.h>

#include <csignal>
#include <cstdio>
#include <iostream>

#include "cli/cli_platform.h"

static volatile LONG stopRequested = 0;

static BOOL WINAPI onConsoleEvent(DWORD) {
    InterlockedExchange(&stopRequested, 1);
    return TRUE;
}

void cliPlatformInit() {
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

bool cliStopRequested() { return InterlockedCompareExchange(&stopRequested, 0, 0) != 0; }

bool cliStdinIsTerminal() {
    DWORD mode;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

bool cliReadSecret(const char* prompt, std::string* out) {
    fputs(prompt, stderr);
    fflush(stderr);
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    bool console = GetConsoleMode(in, &mode) != 0;
    if (console) SetConsoleMode(in, mode & ~(DWORD)ENABLE_ECHO_INPUT);
    bool ok = (bool)std::getline(std::cin, *out);
    if (console) {
        SetConsoleMode(in, mode);
        fputs("\n", stderr);
    }
    if (ok && !out->empty() && out->back() == '\r') out->pop_back();
    return ok;
}

// Arguments arrive in the ANSI code page, which is 936 on the console's Chinese Windows.
std::string cliTextToGbk(const std::string& text) { return text; }
