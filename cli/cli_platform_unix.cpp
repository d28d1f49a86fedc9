// Terminal console platform parts for POSIX.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>

#include "cli/cli_input.h"
#include "cli/cli_platform.h"
#include "settings/text_convert.h"

static volatile sig_atomic_t stopSignals = 0;
// The handler writes a byte here, so that a thread waiting on the terminal wakes for a stop
// signal that another thread took.
static int stopPipe[2] = {-1, -1};

static void onStopSignal(int) {
    int saved = errno;
    stopSignals = stopSignals + 1;
    // Non-blocking: a full pipe already holds a wake-up.
    if (stopPipe[1] >= 0 && write(stopPipe[1], "", 1) < 0) {
    }
    errno = saved;
}

void cliPlatformInit() {
    if (pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) stopPipe[0] = stopPipe[1] = -1;
    struct sigaction sa = {};
    sa.sa_handler = onStopSignal;
    // Whichever thread takes the signal, a write to a slow reader goes on, not cut short.
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // A closed SSH session or terminal ends the run as SIGTERM does, with its records and
    // verdict. Started under nohup, the console keeps hangups ignored, as asked.
    struct sigaction hangup = {};
    if (sigaction(SIGHUP, nullptr, &hangup) == 0 && hangup.sa_handler != SIG_IGN)
        sigaction(SIGHUP, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);  // a closed output pipe must not kill the server mid-session
}

bool cliStopRequested() { return stopSignals != 0; }
int cliStopSignals() { return stopSignals; }

bool cliStdinIsTerminal() { return isatty(STDIN_FILENO) != 0; }

// Reads a line from standard input as cliReadLine does, but gives up on a stop signal: a
// read restarted after the handler would swallow Ctrl+C at a prompt. Byte by byte, straight
// from the descriptor, so nothing is left in a buffer the wait cannot see.
static bool readLineUnlessStopped(std::string* out) {
    out->clear();
    while (out->size() <= CLI_MAX_LINE) {
        if (stopSignals) return false;
        pollfd p[2] = {{STDIN_FILENO, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
        if (poll(p, stopPipe[0] >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (p[0].revents == 0) continue;  // a stop signal's wake-up, seen above
        char c;
        ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            if (out->empty()) return false;
            break;
        }
        if (c == '\n') break;
        out->push_back(c);
    }
    if (!out->empty() && out->back() == '\r' && out->size() <= CLI_MAX_LINE) out->pop_back();
    return true;
}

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
    bool ok = readLineUnlessStopped(out);
    // Also after Ctrl+C: the shell gets its terminal back as it was.
    if (tty) {
        tcsetattr(STDIN_FILENO, TCSANOW, &old);
        fputs("\n", stderr);
    }
    if (stopSignals) {
        std::fill(out->begin(), out->end(), '\0');
        out->clear();
        return false;
    }
    return ok;
}

std::vector<std::string> cliArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

bool cliTextToGbk(const std::string& text, std::string* gbk) { return utf8ToGbkExact(text, gbk); }
