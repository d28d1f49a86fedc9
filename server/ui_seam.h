// The three display operations the session reports through. Each front end (window,
// terminal, tests) installs its own; until then the events go nowhere.
#pragma once

#include "protocol/frame.h"

struct UiDisplay {
    void (*gatewayOnline)(void* ctx, const char* name) = nullptr;
    void (*gatewayOffline)(void* ctx, const char* name) = nullptr;
    void (*transmitterData)(void* ctx, const TransmitterReport* report) = nullptr;
    void* ctx = nullptr;
    // Optional: the network thread has handled all it had read and is about to wait,
    // so a front end that buffers its output can write it out now.
    void (*networkIdle)(void* ctx) = nullptr;
};

// Installs display (copied), or none when null. Call before the server starts.
void uiSetDisplay(const UiDisplay* display);

// Called by the session, never while the server lock is held.
void uiGatewayOnline(const char* name);
void uiGatewayOffline(const char* name);
void uiTransmitterData(const TransmitterReport* report);
// Called by the network thread, never while the server lock is held.
void uiNetworkIdle();
