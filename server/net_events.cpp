// Dispatch of the session's display events to the installed front end.
#include "server/net_events.h"

#include <atomic>
#include <chrono>

static NetEventSink uiDisplay;
static std::atomic<const NetEventSink*> uiCurrent{nullptr};
static std::atomic<void (*)(const NetEvent*)> uiEventHook{nullptr};
static std::atomic<int64_t (*)()> wallClock{nullptr};

void netSetEventSink(const NetEventSink* display) {
    if (display == nullptr) {
        uiCurrent.store(nullptr);
        return;
    }
    uiDisplay = *display;
    // Stored after the copy is filled, so a thread that loads the pointer finds the fields set.
    uiCurrent.store(&uiDisplay);
}

void netSetEventHook(void (*hook)(const NetEvent* e)) { uiEventHook.store(hook); }

void netReportEvent(const NetEvent* e) {
    if (auto hook = uiEventHook.load()) hook(e);
    // Loaded only once the hook has returned, so a sink installed or removed while the hook held
    // the event decides where it goes.
    const NetEventSink* d = uiCurrent.load();
    if (d && d->event) d->event(d->ctx, e);
}

void netReportIdle() {
    const NetEventSink* d = uiCurrent.load();
    if (d && d->networkIdle) d->networkIdle(d->ctx);
}

void netSetWallClock(int64_t (*now)()) { wallClock.store(now); }

int64_t netWallMs() {
    // Relaxed order makes this load atomic but orders no other memory: data that a replacement
    // clock reads needs its own synchronisation.
    if (auto now = wallClock.load(std::memory_order_relaxed)) return now();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}
