// Buffered standard output with its own writer thread.
#include "cli/cli_output.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

constexpr size_t OUT_BATCH = 256 * 1024;      // written at once without waiting to be asked
constexpr size_t OUT_ROOM = 8 * 1024 * 1024;  // beyond this the network thread waits

static std::mutex outLock;
static std::condition_variable outWake;  // to the writer: something to do
static std::condition_variable outRoom;  // from the writer: a piece was written
static std::string pending;              // appended, not yet taken by the writer
static std::string writing;              // the piece the writer is writing; only the writer touches it
static bool flushAsked, finishing, roomWaits = true, broken;
static uint64_t written, dropped;
static std::thread* writer;

static bool writeOut(const std::string& s) {
    return fwrite(s.data(), 1, s.size(), stdout) == s.size() && fflush(stdout) == 0;
}

static void writerLoop() {
    std::unique_lock<std::mutex> lk(outLock);
    for (;;) {
        outWake.wait(
            lk, [] { return (flushAsked && !pending.empty()) || finishing || pending.size() >= OUT_BATCH; });
        if (pending.empty()) {
            if (finishing) return;
            continue;
        }
        flushAsked = false;
        writing.swap(pending);
        lk.unlock();
        bool ok = broken || writeOut(writing);
        lk.lock();
        if (ok && !broken) {
            written += writing.size();
        } else {
            broken = true;  // standard output is gone: count what cannot be shown
            dropped += writing.size();
        }
        writing.clear();
        outRoom.notify_all();
    }
}

void outStart() { writer = new std::thread(writerLoop); }

void outAppend(const char* text, size_t len) {
    std::lock_guard<std::mutex> g(outLock);
    bool wasBelow = pending.size() < OUT_BATCH;
    pending.append(text, len);
    if (wasBelow && pending.size() >= OUT_BATCH) outWake.notify_one();
}

void outFlushSoon() {
    std::lock_guard<std::mutex> g(outLock);
    if (pending.empty() || flushAsked) return;
    flushAsked = true;
    outWake.notify_one();
}

void outWaitForRoom() {
    std::unique_lock<std::mutex> lk(outLock);
    outRoom.wait(lk, [] { return pending.size() < OUT_ROOM || !roomWaits; });
}

void outStopWaiting() {
    std::lock_guard<std::mutex> g(outLock);
    roomWaits = false;
    outRoom.notify_all();
}

bool outFinish(int graceMs) {
    std::unique_lock<std::mutex> lk(outLock);
    finishing = true;
    roomWaits = false;
    outWake.notify_one();
    outRoom.notify_all();
    auto grace = std::chrono::milliseconds(graceMs);
    while (!pending.empty() || !writing.empty()) {
        uint64_t before = written + dropped;
        outRoom.wait_for(lk, grace, [&] { return written + dropped != before; });
        if (written + dropped == before) return false;  // stalled: the writer stays blocked
    }
    lk.unlock();
    writer->join();
    return true;
}

uint64_t outBytesWritten() {
    std::lock_guard<std::mutex> g(outLock);
    return written;
}

uint64_t outBytesDropped() {
    std::lock_guard<std::mutex> g(outLock);
    return dropped;
}
