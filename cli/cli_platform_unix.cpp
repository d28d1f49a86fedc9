// Terminal console platform parts for POSIX.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "cli/cli_input.h"
#include "cli/cli_platform.h"
#include "settings/text_convert.h"

static volatile sig_atomic_t stopSignals = 0;

static void onStopSignal(int) { stopSignals = stopSignals + 1; }

void cliPlatformInit() {
    struct sigaction sa = {};
    sa.sa_handler = onStopSignal;
    // Whichever thread takes the signal, a write to a slow reader goes on, not cut short.
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);  // a closed output pipe must not kill the server mid-session
}

bool cliStopRequested() { return stopSignals != 0; }
int cliStopSignals() { return stopSignals; }

bool cliStdinIsTerminal() { return isatty(STDIN_FILENO) != 0; }

bool cliReadSecret(const char* prompt, std::string* out) {
    // Echo goes off before the prompt shows: a password typed as soon as the prompt
    // appears is neither echoed nor discarded by the switch.
    termios old;
    bool tty = tcgetattr(STDIN_FILENO, &old) == 0;
    if (tty) {
        termios quiet = old;
        quiet.c_lflag &= ~(tcflag_t)ECHO;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    fputs(prompt, stderr);
    fflush(stderr);
    bool ok = cliReadLine(out);
    if (tty) {
        tcsetattr(STDIN_FILENO, TCSANOW, &old);
        fputs("\n", stderr);
    }
    return ok;
}

std::vector<std::string> cliArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

bool cliTextToGbk(const std::string& text, std::string* gbk) { return utf8ToGbkExact(text, gbk); }
