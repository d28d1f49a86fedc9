// Buffered standard output with its own writer thread.
#include "cli/cli_output.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

constexpr size_t OUT_BATCH = 256 * 1024;      // written at once without waiting to be asked
constexpr size_t OUT_ROOM = 8 * 1024 * 1024;  // beyond this the network thread waits
constexpr size_t OUT_PIECE = 64 * 1024;       // progress is counted per piece, for outStalled

struct OutStream {
    FILE* file;
    size_t dropAbove;  // 0: never drop
    std::mutex lock;
    std::condition_variable wake;  // to the writer: something to do
    std::condition_variable room;  // from the writer: a piece was written
    std::string pending;           // appended, not yet taken by the writer
    std::string writing;           // the piece being written; changed only under the lock
    bool flushAsked = false, finishing = false, roomWaits = true, broken = false;
    bool seenStalled = false;  // outStalled found the reader stalled
    uint64_t written = 0, lost = 0, droppedSinceNote = 0;
    std::atomic<uint64_t> handedOver{0};  // bytes the file has taken, counted piece by piece
    std::thread writer;
};

OutStream* outStdout;

static bool writeOut(OutStream* s) {
    const std::string& text = s->writing;
    for (size_t at = 0; at < text.size(); at += OUT_PIECE) {
        size_t n = std::min(OUT_PIECE, text.size() - at);
        if (fwrite(text.data() + at, 1, n, s->file) != n) return false;
        s->handedOver += n;
    }
    return fflush(s->file) == 0;
}

static void writerLoop(OutStream* s) {
    std::unique_lock<std::mutex> lk(s->lock);
    for (;;) {
        s->wake.wait(lk, [s] {
            return (s->flushAsked && !s->pending.empty()) || s->finishing || s->pending.size() >= OUT_BATCH;
        });
        if (s->pending.empty()) {
            if (s->finishing) return;
            continue;
        }
        s->flushAsked = false;
        if (s->droppedSinceNote) {
            char note[96];
            snprintf(note, sizeof(note), "(%llu bytes of trace dropped: standard error was not read)\n",
                     (unsigned long long)s->droppedSinceNote);
            s->pending += note;
            s->droppedSinceNote = 0;
        }
        s->writing.swap(s->pending);
        lk.unlock();
        bool ok = s->broken || writeOut(s);
        lk.lock();
        if (ok && !s->broken) {
            s->written += s->writing.size();
        } else {
            s->broken = true;  // the reader is gone: count what cannot be shown
            s->lost += s->writing.size();
        }
        s->writing.clear();
        s->room.notify_all();
    }
}

OutStream* outOpen(FILE* file, size_t dropAbove) {
    OutStream* s = new OutStream;  // lives as long as the process
    s->file = file;
    s->dropAbove = dropAbove;
    s->writer = std::thread(writerLoop, s);
    return s;
}

void outAppend(OutStream* s, const char* text, size_t len) {
    std::lock_guard<std::mutex> g(s->lock);
    if (s->dropAbove && s->pending.size() + len > s->dropAbove) {
        s->droppedSinceNote += len;
        return;
    }
    bool wasBelow = s->pending.size() < OUT_BATCH;
    s->pending.append(text, len);
    if (wasBelow && s->pending.size() >= OUT_BATCH) s->wake.notify_one();
}

void outFlushSoon(OutStream* s) {
    std::lock_guard<std::mutex> g(s->lock);
    if (s->pending.empty() || s->flushAsked) return;
    s->flushAsked = true;
    s->wake.notify_one();
}

void outWaitForRoom(OutStream* s) {
    std::unique_lock<std::mutex> lk(s->lock);
    s->room.wait(lk, [s] { return s->pending.size() < OUT_ROOM || !s->roomWaits; });
}

void outStopWaiting(OutStream* s) {
    std::lock_guard<std::mutex> g(s->lock);
    s->roomWaits = false;
    s->room.notify_all();
}

bool outStalled(OutStream* s, int ms) {
    outFlushSoon(s);  // else the writer may be waiting for more before it writes
    uint64_t before = s->handedOver;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        {
            std::lock_guard<std::mutex> g(s->lock);
            if (s->pending.empty() && s->writing.empty()) return false;
        }
        if (s->handedOver != before) return false;
        if (std::chrono::steady_clock::now() >= until) {
            std::lock_guard<std::mutex> g(s->lock);
            s->seenStalled = true;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool outFinish(OutStream* s, int graceMs) {
    std::unique_lock<std::mutex> lk(s->lock);
    s->finishing = true;
    s->roomWaits = false;
    s->wake.notify_one();
    s->room.notify_all();
    // A reader already seen stalled gets only a short last chance.
    auto grace = std::chrono::milliseconds(s->seenStalled ? std::min(graceMs, 100) : graceMs);
    // Progress is counted per piece, so a slow reader of a large backlog is not taken for a
    // stalled one.
    while (!s->pending.empty() || !s->writing.empty()) {
        uint64_t before = s->handedOver, ended = s->written + s->lost;
        s->room.wait_for(lk, grace, [&] { return s->written + s->lost != ended; });
        if (s->written + s->lost == ended && s->handedOver == before)
            return false;  // stalled: the writer stays blocked
    }
    lk.unlock();
    s->writer.join();
    return true;
}
