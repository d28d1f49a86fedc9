// The three display operations the session reports through. Each front end (window,
// terminal, tests) installs its own; until then the events go nowhere.
#pragma once

#include "protocol/frame.h"

struct UiDisplay {
    void (*gatewayOnline)(void* ctx, const char* name);
    void (*gatewayOffline)(void* ctx, const char* name);
    void (*transmitterData)(void* ctx, const TransmitterReport* report);
    void* ctx;
};

// Installs display (copied), or none when null. Call before the server starts.
void uiSetDisplay(const UiDisplay* display);

// Called by the session, never while the server lock is held.
void uiGatewayOnline(const char* name);
void uiGatewayOffline(const char* name);
void uiTransmitterData(const TransmitterReport* report);
