// An output stream's writes on POSIX: write(2) on the descriptor, cut short by a signal.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "cli/cli_output_platform.h"

// A write the end gives up on is cut short by this signal, sent to the writer alone: the
// write then returns how much the file took, so that a line the reader got is never
// counted as not written. Ignored by default, so a stray one does no harm.
constexpr int OUT_CUT_SIGNAL = SIGURG;

static void onCut(int) {}

void outPlatformPrepare() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa = {};
        sa.sa_handler = onCut;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;  // no SA_RESTART: the write returns what it had written
        sigaction(OUT_CUT_SIGNAL, &sa, nullptr);
    });
}

long long outWriteOnce(FILE* file, const char* p, size_t n) {
    ssize_t w = write(fileno(file), p, n);
    if (w < 0 && errno == EINTR) return OUT_WRITE_INTERRUPTED;
    return w <= 0 ? OUT_WRITE_FAILED : (long long)w;
}

void outCutWrite(std::thread& writer) { pthread_kill(writer.native_handle(), OUT_CUT_SIGNAL); }
