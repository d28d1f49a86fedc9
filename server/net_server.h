// The link server's surface: the server record and its life cycle (reset, open, close,
// wait for the network thread), the one-second supervision tick, and status for views.
//
// Every function here takes the server lock itself where it needs it: call none of them
// with the lock held. Open, Close, Tick and WaitIdle belong to the UI thread (the window's
// panel, or the terminal console's main loop); the network thread runs server/net_listener.cpp
// and server/net_session.cpp and reports to the display through server/net_events.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/frame.h"
#include "server/net_socket.h"
#include "server/net_stats.h"

constexpr int32_t NET_LINK_TICKS_ACCEPT = 10;  // link time after a connection is accepted
constexpr int32_t NET_LINK_TICKS = 30;         // after a login reply, accepted auth or heartbeat
constexpr uint8_t NET_AUTH_TICKS = 10;         // validity of a challenge
constexpr int NET_SEND_TIMEOUT_MS = 1000;      // a reply the peer does not take by then is given up
// Connections served at once: while no gateway is authenticated, up to this many pending
// logins, at most one per source address; once one authenticates, it alone. Far more than
// one gateway needs, so that it takes that many attacking addresses to fill the pool; a
// newcomer to a full pool replaces a pending login picked at random, sparing those in the
// middle of a login.
constexpr int NET_CONN_MAX = 64;
// A pending login whose connection had its first challenge less than this long ago (its
// digest may be on the way over a slow link) is replaced only when every other pending
// login is one too, and then one a pass at most.
constexpr int64_t NET_LOGIN_GRACE_MS = 2000;
// What arrives between two passes waits here; a full queue drops the next connection
// attempt, which its sender repeats only a second later.
constexpr int NET_LISTEN_BACKLOG = 4 * NET_CONN_MAX;
// Sockets ended within one pass of the network thread (it closes them at the next): every
// connection, and a pending one replaced by each newcomer accepted in the pass.
constexpr int NET_RETIRED_MAX = NET_CONN_MAX + 4 * NET_LISTEN_BACKLOG;
// After a refused digest its source address gets no challenge for a while: 1 s, doubling
// with each further refusal up to 32 s. A paced login is answered when the pace ends.
constexpr int64_t NET_AUTH_PACE_MS = 1000;
constexpr int64_t NET_AUTH_PACE_MAX_MS = 32000;
// Addresses whose pace is kept: every address of a /24 network. A guesser from beyond the
// table takes the entry of one whose pace ended longest ago; only when every entry's pace
// still runs are the addresses the table does not hold paced together (NET_TRUST_MAX
// addresses that authenticated lately excepted).
constexpr int NET_PACE_MAX = 256;
constexpr int NET_TRUST_MAX = 4;

// One connection: a pending login, or the authenticated gateway. Written under the lock by
// the network thread (the UI thread only ends it: tick, Stop).
struct NetConn {
    NetSock sock;                                // invalid when the slot is free
    uint32_t serial;                             // connection number, from connSerial
    uint32_t peerAddr;                           // IPv4 source address, host order
    int32_t loggedIn;                            // authentication accepted on this connection
    int32_t linkTimeout;                         // link countdown in ticks, 0 = not counting
    uint8_t authDigest[NET_DIGEST_SIZE];         // digest expected for the challenge; zero when none
    uint8_t authTimeout;                         // ticks left for the challenge, 0 = none
    int32_t loginAnswered;                       // a challenge was sent on this connection
    int64_t challengedMs;                        // when the first was (clock ms)
    int32_t loginWaiting;                        // a login came while its address was paced
    int64_t connectedWallMs;                     // when it was accepted, wall clock for the statistics
    uint64_t framesDropped;                      // frames dropped on this connection, every reason
    uint64_t bytesSkipped;                       // bytes before a frame start on this connection
    uint32_t dropsUnreported[NET_DROP_REASONS];  // drops not yet handed over in a link event
    int64_t lastBeatMs;                          // clock ms of authentication or of the last heartbeat since
};

// The pace of one source address after refused digests.
struct NetPace {
    uint32_t addr;     // IPv4, host order; the entry is free when until is 0
    int32_t refusals;  // in a row; each doubles the pace
    int64_t until;     // clock ms before which the address gets no challenge
};

// The one server and session record. Fields are read and written under the server lock;
// the comment says which thread writes each.
struct NetServer {
    NetSock listenSock;                // listening socket; opened and retired by the UI thread
    int32_t threadRun;                 // network thread is to keep running; UI thread sets and clears
    char devName[NET_NAME_SIZE];       // configured device name (GBK, NUL-ended); UI thread
    char devPassword[NET_NAME_SIZE];   // configured device password; UI thread
    NetConn conns[NET_CONN_MAX];       // the connections; network thread fills, either thread ends
    int32_t threadAlive;               // a network thread exists; set by Open, cleared by the thread itself
    NetSock retired[NET_RETIRED_MAX];  // ended sockets; the network thread closes them
    int32_t retiredCount;              // entries in retired
    uint32_t sendsGivenUp;             // replies the peer did not take in time; network thread
    NetPace paces[NET_PACE_MAX];       // paced source addresses; network thread
    int64_t strangersPacedUntil;       // the table overflowed: addresses it does not hold wait until then
    uint32_t trusted[NET_TRUST_MAX];   // the last addresses that authenticated, newest first; network thread
    NetStats stats;                    // since Open; network thread, tick and Stop count link ends

    // Process-wide serials that Reset keeps: they only ever grow.
    uint32_t authSerial;  // serial of the next accepted authentication, 1 when the program starts
    uint32_t connSerial;  // number of the last connection accepted; network thread
};

// The clock the pace reads, in milliseconds (a steady clock unless a test or the fuzz
// harness sets its own with netSetClock; null restores the steady clock).
int64_t netNowMs();
void netSetClock(int64_t (*now)());

// Starts the socket library once per process. Failure shows up as a failing Open.
void netStartup();

// Clears the record and sets both sockets invalid; authSerial and connSerial are kept.
// Call before any network thread runs.
void netServerReset();

// Opens port on the IPv4 address bindAddr (host order; 0 for every address, as the window
// listens), stores name and password (cut to 31 bytes) and makes sure one network thread
// serves it. Returns 0 on success, 2 when the port is in use, 3 when no interface of this
// machine has bindAddr, 1 on any other failure (nothing is left open then); *sockErr
// (optional) gets the socket error code of a failure.
int netServerOpen(uint16_t port, const char* name, const char* password, uint32_t bindAddr = 0,
                  int* sockErr = nullptr);

// Closes the gateway connection and the listener and tells the network thread to end.
// Calls no display operation. Returns the serial of the last connection, every event of
// which is stale from now on (the display drops such events still on their way).
uint32_t netServerClose();

// The serial of the last connection accepted: a connection with a later one came after now.
uint32_t netServerLastAccepted();

// Waits up to timeoutMs for the network thread to end after Close. Returns 0 when no
// network thread is left, 1 on time-out. Only for callers whose display operations
// never wait for the calling thread.
int netServerWaitIdle(int timeoutMs);

// One-second supervision: drops a silent link, expires an unanswered challenge.
void netServerTick();

// A consistent copy of the record, for status views and tests.
void netServerSnapshot(NetServer* out);

// Network threads running right now: 0 or 1. A diagnostic for the one-thread rule.
int netThreadsRunning();

// Input from gateways, in bytes: what the network thread has read and handled (its
// frames shown) since the process began, and that plus what is waiting unread on the
// gateway's socket right now. A console ending its run waits until the first reaches
// what the second was, so that nothing that had reached this machine goes unshown.
uint64_t netInputHandled();
uint64_t netInputArrived();
