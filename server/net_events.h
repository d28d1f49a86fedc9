// The one path from the session to the display. The session reports each event as one
// record (what happened, to which connection, when); the front end installed here shows
// it. Until one is installed the events go nowhere.
//
// The session reports without the server lock held, so a display may wait for another
// thread (the window's UI thread) that itself takes the lock. Such a wait is also why an
// event can arrive late, after Stop or after its connection ended: the display model
// drops those by the connection serial.
#pragma once

#include <cstdint>

#include "protocol/frame.h"
#include "protocol/report.h"

enum NetEventKind {
    NET_EVENT_ONLINE = 1,   // the gateway passed authentication
    NET_EVENT_OFFLINE = 2,  // the gateway's connection ended (time-out, peer closed, receive error)
    NET_EVENT_REPORT = 3,   // a data report of an authenticated gateway
};

struct NetEvent {
    int kind;                  // NetEventKind
    uint32_t conn;             // serial of the connection it belongs to
    int64_t timeMs;            // when the session saw it: ms since 1970, UTC
    char name[NET_NAME_SIZE];  // device name (GBK, NUL-ended); online and offline
    TransmitterReport report;  // report only
};

struct NetEventSink {
    void (*event)(void* ctx, const NetEvent* e) = nullptr;
    // Optional: the network thread has handled all it had read and is about to wait,
    // so a front end that buffers its output can write it out now.
    void (*networkIdle)(void* ctx) = nullptr;
    void* ctx = nullptr;
};

// Installs display (copied), or none when null. Call before the server starts.
void netSetEventSink(const NetEventSink* display);

// Reports one event to the display. Never called while the server lock is held.
void netReportEvent(const NetEvent* e);

// Called by the network thread, never while the server lock is held.
void netReportIdle();

// The current wall-clock time for NetEvent::timeMs.
int64_t netWallMs();

// For tests: hook runs on the reporting thread after the server lock is released and
// before the event reaches the display, so a test can hold an event exactly there.
void netSetEventHook(void (*hook)(const NetEvent* e));
