// Dispatch of the session's display events to the installed front end.
#include "server/ui_seam.h"

#include <atomic>
#include <chrono>

// Hands each event first to an optional hook, then to the installed display, both reached through
// process-wide atomics. The display struct is copied, but whatever its ctx points to must outlive
// its use. With neither installed, events are dropped.
static UiDisplay uiDisplay;
static std::atomic<const UiDisplay*> uiCurrent{nullptr};
static std::atomic<void (*)(const UiEvent*)> uiEventHook{nullptr};

void uiSetDisplay(const UiDisplay* display) {
    if (display == nullptr) {
        uiCurrent.store(nullptr);
        return;
    }
    uiDisplay = *display;
    // Published only after the copy is complete, so a reader never follows the pointer to a
    // half-filled first display.
    uiCurrent.store(&uiDisplay);
}

void uiSetEventHook(void (*hook)(const UiEvent* e)) { uiEventHook.store(hook); }

void uiReportEvent(const UiEvent* e) {
    if (auto hook = uiEventHook.load()) hook(e);
    const UiDisplay* d = uiCurrent.load();
    if (d && d->event) d->event(d->ctx, e);
}

void uiNetworkIdle() {
    const UiDisplay* d = uiCurrent.load();
    if (d && d->networkIdle) d->networkIdle(d->ctx);
}

int64_t uiNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}
