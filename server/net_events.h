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
#include "server/net_stats.h"

enum NetEventKind {
    NET_EVENT_ONLINE = 1,   // the gateway passed authentication
    NET_EVENT_OFFLINE = 2,  // a connection ended (time-out, peer closed, receive error, not reading)
    NET_EVENT_REPORT = 3,   // a data report of an authenticated gateway
    // Facts about an authenticated link that nothing shows but a judge of the link needs,
    // each handed over once, when it happens.
    NET_EVENT_HEARTBEAT = 4,  // a heartbeat of an authenticated gateway
    NET_EVENT_DROP = 5,       // frames dropped on an authenticated gateway's connection
    // A login or its digest refused; the connection stays until it ends as any other. Not
    // for the window's log, whose lines are fixed: a console that says more shows it.
    NET_EVENT_LOGIN_REFUSED = 6,
};

// Why a login was refused.
enum NetRefusalReason {
    NET_REFUSED_NAME = 1,      // the device name sent is not the console's
    NET_REFUSED_PASSWORD,      // the digest does not prove the password
    NET_REFUSED_BAD_FRAME,     // the digest is not NET_DIGEST_SIZE bytes
    NET_REFUSED_NO_CHALLENGE,  // a digest with no challenge outstanding (none asked for, expired, used)
    NET_REFUSED_NO_RANDOM,     // the console's random source failed: no challenge could be drawn
};

// What a refused login carries. The name sent (NetEvent::name) is the peer's text: GBK or
// anything else, cut to fit.
struct NetRefusal {
    int32_t reason;     // NetRefusalReason
    uint32_t peerAddr;  // the source address, IPv4, host order
    uint32_t nameLen;   // bytes of the name as sent: more than NET_NAME_SIZE - 1 when it was cut
};

// What the link events carry, determined under the server lock where they happened, so
// that a judge needs no look at the server's state and no order between threads.
struct NetLinkFact {
    int64_t connectedMs;  // online: when the connection was accepted (wall clock)
    int64_t gapMs;        // heartbeat: since the last heartbeat of this link, or its authentication
    int32_t cause;        // offline: the NetEndCause
    int32_t wasOnline;    // offline: the connection had authenticated
    uint32_t peerAddr;    // online: the gateway's IPv4 source address, host order
    // offline: the serial of the last connection accepted when this one ended, so that a
    // judge can tell a reconnect made before the end from a gateway that came after it
    uint32_t acceptedUpTo;
    // online: frames dropped on the connection before it authenticated; drop: the frames
    // dropped now; offline: any not yet reported.
    uint32_t drops[NET_DROP_REASONS];
};

struct NetEvent {
    int kind;         // NetEventKind
    uint32_t conn;    // serial of the connection it belongs to
    int64_t timeMs;   // when the session saw it: ms since 1970, UTC, to show and record
    int64_t clockMs;  // the same moment on netNowMs: gaps, silences and time-outs count on it
    // device name (GBK, NUL-ended); online and offline; the name sent, for a refused login
    char name[NET_NAME_SIZE];
    union {
        TransmitterReport report;  // report
        NetLinkFact link;          // online, offline, heartbeat, drop
        NetRefusal refusal;        // login refused
    };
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

// The current wall-clock time for NetEvent::timeMs: ms since 1970, UTC. It may step either
// way (a clock set by hand, a first time sync); nothing is measured on it.
int64_t netWallMs();
// For tests: the wall clock netWallMs reads (null restores the system's), so that a test can
// step it during a run as an operator or a time sync would.
void netSetWallClock(int64_t (*now)());

// For tests: hook runs on the reporting thread after the server lock is released and
// before the event reaches the display, so a test can hold an event exactly there.
void netSetEventHook(void (*hook)(const NetEvent* e));
