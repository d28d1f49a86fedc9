// Terminal console platform parts for POSIX.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>

#include "cli/cli_input.h"
#include "cli/cli_platform.h"
#include "settings/text_convert.h"

// The stop signals are blocked in every thread and taken by the main thread from the set the
// kernel keeps pending; no handler runs for them. A signal not yet taken stays pending, so
// none is lost whichever thread the kernel picked and whatever a runtime does with handlers
// (under ThreadSanitizer, which takes each signal first and runs the handler later, about
// one stop signal in a hundred left the kernel and never reached the handler). A program the
// console started would inherit the mask: it must be given an empty one (it starts none).
static sigset_t stopSet;  // the stop signals taken; empty until cliTakeStopSignals
static int stopFd = -1;   // readable while one is pending: wakes the password prompt
static std::atomic<int> stopSignals{0};

void cliTakeStopSignals() {
    sigemptyset(&stopSet);
    sigaddset(&stopSet, SIGINT);
    sigaddset(&stopSet, SIGTERM);
    // A closed SSH session or terminal ends the run as SIGTERM does, with its records and
    // verdict. Started under nohup, the console keeps hangups ignored, as asked: a blocked
    // signal is kept pending even while ignored, so an ignored hangup is left unblocked.
    struct sigaction hangup = {};
    if (sigaction(SIGHUP, nullptr, &hangup) == 0 && hangup.sa_handler != SIG_IGN) sigaddset(&stopSet, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSet, nullptr);
    stopFd = signalfd(-1, &stopSet, SFD_NONBLOCK | SFD_CLOEXEC);
}

int cliStopSignals() {
    // Taken without waiting. Two signals of one kind sent between two looks count once, as
    // the kernel keeps one of each pending: a second stop is seen once the first was taken.
    const timespec now = {0, 0};
    while (sigtimedwait(&stopSet, nullptr, &now) > 0) stopSignals++;
    return stopSignals;
}

bool cliStopRequested() { return cliStopSignals() != 0; }

void cliPlatformInit() {
    signal(SIGPIPE, SIG_IGN);  // a closed output pipe must not kill the server mid-session
}

bool cliStdinIsTerminal() { return isatty(STDIN_FILENO) != 0; }

// A blocking read would not see Ctrl+C at a prompt, nor SIGTERM while a producer on standard
// input sends nothing. Byte by byte, straight from the descriptor, so nothing is left in a
// buffer the wait cannot see and what follows the line stays unread.
static bool readLineOrStop(std::string* out) {
    out->clear();
    while (out->size() <= CLI_MAX_LINE) {
        if (cliStopRequested()) return false;
        // Without the signal descriptor (the system refused one), the signals are looked for
        // ten times a second.
        pollfd p[2] = {{STDIN_FILENO, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (poll(p, stopFd >= 0 ? 2 : 1, stopFd >= 0 ? -1 : 100) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (p[0].revents == 0) continue;  // a stop signal, taken above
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

bool cliReadLineUnlessStopped(std::string* out) {
    bool ok = readLineOrStop(out);
    if (!cliStopRequested()) return ok;
    std::fill(out->begin(), out->end(), '\0');  // it may hold a password
    out->clear();
    return false;
}

// What standard input has given beyond the lines taken: the main thread's alone.
static std::string pendingInput;
static bool inputEnded = false, droppingLine = false;

int cliPollLine(std::string* out) {
    for (;;) {
        size_t nl = pendingInput.find('\n');
        if (nl != std::string::npos) {
            bool dropped = droppingLine;
            out->assign(pendingInput, 0, nl);
            pendingInput.erase(0, nl + 1);
            droppingLine = false;
            if (dropped) continue;  // the end of a line already given cut
            if (!out->empty() && out->back() == '\r') out->pop_back();
            return CLI_LINE_READ;
        }
        if (pendingInput.size() > CLI_MAX_LINE) {
            bool dropped = droppingLine;
            out->assign(pendingInput, 0, CLI_MAX_LINE + 1);
            pendingInput.clear();
            droppingLine = true;
            if (!dropped) return CLI_LINE_READ;
        }
        if (inputEnded) {
            if (pendingInput.empty() || droppingLine) return CLI_LINE_END;
            out->swap(pendingInput);
            pendingInput.clear();
            if (!out->empty() && out->back() == '\r') out->pop_back();
            return CLI_LINE_READ;
        }
        pollfd p = {STDIN_FILENO, POLLIN, 0};
        int ready = poll(&p, 1, 0);
        if (ready == 0 || (ready < 0 && errno == EINTR)) return CLI_LINE_NONE;
        if (ready < 0 || (p.revents & POLLNVAL)) {
            inputEnded = true;  // no standard input at all
            continue;
        }
        char chunk[4096];
        ssize_t n = read(STDIN_FILENO, chunk, sizeof(chunk));
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return CLI_LINE_NONE;
        if (n <= 0) {
            inputEnded = true;  // the end, or an input that cannot be read: no more serials
            continue;
        }
        pendingInput.append(chunk, (size_t)n);
    }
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
    bool ok = cliReadLineUnlessStopped(out);
    // Also after Ctrl+C: the shell gets its terminal back as it was.
    if (tty) {
        tcsetattr(STDIN_FILENO, TCSANOW, &old);
        fputs("\n", stderr);
    }
    return ok;
}

bool cliTextToGbk(const std::string& text, std::string* gbk) { return utf8ToGbkExact(text, gbk); }
