// Dispatch of the session's display events to the installed front end.
#include "server/ui_seam.h"

#include <atomic>

static UiDisplay uiDisplay;
static std::atomic<const UiDisplay*> uiCurrent{nullptr};

void uiSetDisplay(const UiDisplay* display) {
    if (display == nullptr) {
        uiCurrent.store(nullptr);
        return;
    }
    uiDisplay = *display;
    uiCurrent.store(&uiDisplay);
}

void uiGatewayOnline(const char* name) {
    const UiDisplay* d = uiCurrent.load();
    if (d && d->gatewayOnline) d->gatewayOnline(d->ctx, name);
}

void uiGatewayOffline(const char* name) {
    const UiDisplay* d = uiCurrent.load();
    if (d && d->gatewayOffline) d->gatewayOffline(d->ctx, name);
}

void uiTransmitterData(const TransmitterReport* report) {
    const UiDisplay* d = uiCurrent.load();
    if (d && d->transmitterData) d->transmitterData(d->ctx, report);
}

void uiNetworkIdle() {
    const UiDisplay* d = uiCurrent.load();
    if (d && d->networkIdle) d->networkIdle(d->ctx);
}
