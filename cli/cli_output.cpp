// Buffered standard output with its own writer thread.
#include "cli/cli_output.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "cli/cli_output_platform.h"

constexpr size_t OUT_BATCH = 256 * 1024;      // written at once without waiting to be asked
constexpr size_t OUT_ROOM = 8 * 1024 * 1024;  // beyond this the network thread waits
constexpr size_t OUT_PIECE = 64 * 1024;       // progress is counted per piece, for outStalled
constexpr size_t OUT_LAST_PIECE = 4096;  // while ending: a pipe takes a write this size whole or not at all

using Clock = std::chrono::steady_clock;

struct OutStream {
    FILE* file;
    size_t dropAbove;  // 0: never drop
    std::mutex lock;
    std::condition_variable wake;  // to the writer: something to do
    std::condition_variable room;  // from the writer: a piece was written
    std::string pending;           // appended, not yet taken by the writer
    std::string writing;           // the piece being written; changed only under the lock
    bool flushAsked = false, finishing = false, roomWaits = true, broken = false;
    bool halted = false;       // the writer has stopped for halt, where handedOver says
    bool seenStalled = false;  // outStalled found the reader stalled
    uint64_t written = 0, lost = 0, droppedSinceNote = 0;
    uint64_t lostLines = 0;                   // lines refused by a reader that has gone
    uint64_t writingFrom = 0;                 // handedOver when the piece being written was taken on
    std::atomic<bool> ending{false};          // write whole lines in pieces of OUT_LAST_PIECE
    std::atomic<uint64_t> handedOver{0};      // bytes the file has taken, counted piece by piece
    std::atomic<bool> halt{false};            // the end gave up: write nothing more
    std::atomic<bool> inWrite{false};         // the writer is in a write of one piece ...
    std::atomic<Clock::rep> writeStarted{0};  // ... which began then
    std::thread writer;
};

OutStream* outStdout;

// Writes n bytes; false when the file refused them or halt came first. handedOver grows by
// what the file takes as it takes it.
static bool writeAll(OutStream* s, const char* p, size_t n) {
    while (n > 0) {
        if (s->halt) return false;
        s->writeStarted = Clock::now().time_since_epoch().count();
        s->inWrite = true;
        long long w = outWriteOnce(s->file, p, n);
        s->inWrite = false;
        if (w == OUT_WRITE_INTERRUPTED) continue;  // halt is asked above
        if (w <= 0) return false;
        s->handedOver += (uint64_t)w;
        p += w;
        n -= (size_t)w;
    }
    return true;
}

static bool writeOut(OutStream* s) {
    const std::string& text = s->writing;
    for (size_t at = 0, n; at < text.size(); at += n) {
        n = std::min(s->ending ? OUT_LAST_PIECE : OUT_PIECE, text.size() - at);
        if (s->ending && at + n < text.size()) {
            size_t nl = text.rfind('\n', at + n - 1);
            if (nl != std::string::npos && nl >= at) n = nl + 1 - at;
        }
        if (!writeAll(s, text.data() + at, n)) return false;
    }
    return fflush(s->file) == 0;
}

static uint64_t linesIn(const std::string& text, size_t from) {
    // memchr, not a loop per byte: a second stop signal waits for this over up to 16 MiB.
    uint64_t n = 0;
    const char *p = text.data() + std::min(from, text.size()), *end = text.data() + text.size();
    while ((p = (const char*)memchr(p, '\n', (size_t)(end - p))) != nullptr) {
        n++;
        p++;
    }
    return n;
}

// Lines appended that the file has not taken, with the lock held.
static uint64_t linesNotWrittenLocked(OutStream* s) {
    return s->lostLines + linesIn(s->writing, (size_t)(s->handedOver - s->writingFrom)) +
           linesIn(s->pending, 0);
}

static void writerLoop(OutStream* s) {
    std::unique_lock<std::mutex> lk(s->lock);
    for (;;) {
        s->wake.wait(lk, [s] {
            return (s->flushAsked && !s->pending.empty()) || s->finishing || s->pending.size() >= OUT_BATCH ||
                   s->halt;
        });
        if (s->halt) break;
        if (s->pending.empty()) {
            if (s->finishing) break;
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
        s->writingFrom = s->handedOver;
        lk.unlock();
        bool ok = s->broken || writeOut(s);
        lk.lock();
        if (s->halt) break;  // writing and handedOver say what the file did not take
        if (ok && !s->broken) {
            s->written += s->writing.size();
        } else {
            s->broken = true;  // the reader is gone: count what cannot be shown
            s->lost += s->writing.size();
            s->lostLines += linesIn(s->writing, (size_t)(s->handedOver - s->writingFrom));
        }
        s->writing.clear();
        s->room.notify_all();
    }
    s->halted = true;
    s->room.notify_all();
}

// Stops the writer where it is (the lock held) and waits a moment for it to stop: a write
// it is blocked in is cut short, and says how much the file took.
static void haltWriter(OutStream* s, std::unique_lock<std::mutex>& lk) {
    s->halt = true;
    s->wake.notify_one();
    auto by = Clock::now() + std::chrono::milliseconds(100);
    while (!s->halted && Clock::now() < by) {
        // Again and again: a cut that came just before the write began did not cut it.
        if (s->inWrite) outCutWrite(s->writer);
        s->room.wait_for(lk, std::chrono::milliseconds(1));
    }
}

OutStream* outOpen(FILE* file, size_t dropAbove) {
    OutStream* s = new OutStream;  // lives as long as the process
    s->file = file;
    s->dropAbove = dropAbove;
    // The memory buffer is the only one: what the writer hands over is what the file took.
    setvbuf(file, nullptr, _IONBF, 0);
    outPlatformPrepare();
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

void outSetWaiting(OutStream* s, bool wait) {
    std::lock_guard<std::mutex> g(s->lock);
    s->roomWaits = wait;
    s->room.notify_all();
}

void outEnding(OutStream* s) { s->ending = true; }

bool outStalled(OutStream* s, int ms) {
    outFlushSoon(s);  // else the writer may be waiting for more before it writes
    if (!s->inWrite) return false;
    if (Clock::now() - Clock::time_point(Clock::duration(s->writeStarted)) < std::chrono::milliseconds(ms))
        return false;
    std::lock_guard<std::mutex> g(s->lock);
    s->seenStalled = true;
    return true;
}

bool outFinish(OutStream* s, int graceMs, Clock::time_point until, bool (*giveUp)(),
               uint64_t* linesNotWritten) {
    std::unique_lock<std::mutex> lk(s->lock);
    s->finishing = true;
    s->roomWaits = false;
    s->ending = true;
    s->wake.notify_one();
    s->room.notify_all();
    // A reader already seen stalled gets only a short last chance.
    auto grace = std::chrono::milliseconds(s->seenStalled ? std::min(graceMs, 100) : graceMs);
    // Progress is counted per piece, so a slow reader of a large backlog is not taken for a
    // stalled one.
    uint64_t before = s->handedOver, ended = s->written + s->lost;
    auto progressed = Clock::now();
    while (!s->pending.empty() || !s->writing.empty()) {
        auto now = Clock::now();
        if (s->handedOver != before || s->written + s->lost != ended) {
            before = s->handedOver;
            ended = s->written + s->lost;
            progressed = now;
        }
        if (now - progressed >= grace || now >= until || (giveUp && giveUp())) {
            haltWriter(s, lk);
            *linesNotWritten = linesNotWrittenLocked(s);
            return false;  // the writer has stopped, or stays blocked
        }
        s->room.wait_for(lk, std::chrono::milliseconds(5));
    }
    *linesNotWritten = s->lostLines;
    lk.unlock();
    s->writer.join();
    return true;
}

bool outReaderGone(OutStream* s) {
    std::lock_guard<std::mutex> g(s->lock);
    return s->broken;
}
