// Terminal console platform parts for the Windows console.
#include <windows.h>
// After windows.h, which brings the types it needs.
#include <shellapi.h>

#include <csignal>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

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

// A console or pipe cannot be waited on without blocking alike: a thread of its own reads
// standard input line by line and hands each over; it is left in its read at the end.
static std::mutex linesLock;
static std::deque<std::string> linesRead;  // (linesLock)
static bool linesEnded = false;            // (linesLock)
static bool readerStarted = false;         // the main thread's

int cliPollLine(std::string* out) {
    if (!readerStarted) {
        readerStarted = true;
        std::thread([] {
            for (;;) {
                std::string line;
                bool more = cliReadLine(&line);
                // A line cut at the bound: the rest of it is no line of its own.
                if (more && line.size() > CLI_MAX_LINE)
                    for (int c; (c = getchar()) != EOF && c != '\n';) {
                    }
                std::lock_guard<std::mutex> g(linesLock);
                if (!more) {
                    linesEnded = true;
                    return;
                }
                linesRead.push_back(std::move(line));
            }
        }).detach();
    }
    std::lock_guard<std::mutex> g(linesLock);
    if (!linesRead.empty()) {
        *out = std::move(linesRead.front());
        linesRead.pop_front();
        return CLI_LINE_READ;
    }
    return linesEnded ? CLI_LINE_END : CLI_LINE_NONE;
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
