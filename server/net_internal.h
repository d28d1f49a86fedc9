// Inside the link server: the record, its lock, and what the life cycle, the session and
// the network thread share. Not for front ends; tests use it to set up a state directly.
//
// Lock rule: netLock makes each handler, each tick and each life-cycle step atomic over
// netServer. While it is held nothing calls a display operation, nothing blocks on a
// peer and no thread is joined: replies are built under the lock and sent after it is
// released, and events go to the display after that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "protocol/dbg.h"
#include "protocol/frame_reader.h"
#include "server/net_events.h"
#include "server/net_server.h"

extern NetServer netServer;
extern std::mutex netLock;  // guards netServer

// Holds netLock for a scope. Trace made meanwhile reaches its sink after the lock is
// released: nothing that can block runs under the lock.
class NetLockGuard {
   public:
    NetLockGuard() {
        netLock.lock();
        dbgHold();
    }
    ~NetLockGuard() {
        netLock.unlock();
        dbgRelease();
    }
    NetLockGuard(const NetLockGuard&) = delete;
    NetLockGuard& operator=(const NetLockGuard&) = delete;
};

// ---- With netLock held. ----

// Ends a connection's socket: closed at once when no network thread can be using it, else
// shut down (waking the thread and telling the peer) and left for the thread to close at
// the top of its next pass, so that its number cannot be reused for another socket while
// the thread still holds it.
void netRetireSockLocked(NetSock sock);
// Closes every retired socket; network thread only.
void netCloseRetiredLocked();
// Forgets the connection's outstanding challenge.
void netClearChallengeLocked(NetConn* c);
// The connection numbered serial, or null when it has ended.
NetConn* netFindConnLocked(uint32_t serial);
// The authenticated gateway's connection, or null.
NetConn* netGatewayLocked();
// Frees the slot of connection c and retires its socket: the network thread may still be
// about to read it in this pass, so its number must not be reused before the next. Fills
// offline (optional) with the lost-connection event, which the caller reports after
// releasing the lock. cause is a NetEndCause.
void netEndConnLocked(NetConn* c, NetEvent* offline, int cause);
// Counts one dropped frame of connection c (null when it has ended) for reason.
void netCountDropLocked(NetConn* c, int reason, uint32_t frames = 1);
// Moves the drops of authenticated connection c not yet handed over into the drop event
// e. Returns false, leaving e alone, when there are none (or c has not authenticated:
// its drops go with its online event).
bool netTakeDropsLocked(NetConn* c, NetEvent* e);

// One connection's stream as the network thread reads it: what it read and what its frame
// reader dropped that the statistics do not hold yet. They are added under a lock taken
// anyway (the next frame's), or after the read when no frame came to take them.
struct NetRx {
    uint32_t serial;      // the connection
    FrameReader* reader;  // its reader, whose drop counts are taken
    uint64_t uncounted;   // bytes read, not yet in the statistics
};
inline bool netRxUncounted(const NetRx* rx) {
    const FrameReader* r = rx->reader;
    return (rx->uncounted | r->droppedChecksum | r->droppedLength | r->skipped) != 0;
}
// Adds rx's counts to the statistics and to connection c (null when it has ended) and
// zeroes them.
void netCountRxLocked(NetConn* c, NetRx* rx);

// ---- Without netLock: these take it themselves. ----

// Handles one checked frame (command, payload of n bytes) of connection serial, if that
// is still open: answers it and reports to the display. rx (optional) is the stream it came
// from, whose uncounted bytes and drops are counted on the way. Network thread only.
void netHandleFrame(uint8_t cmd, const uint8_t* payload, size_t n, uint32_t serial, NetRx* rx = nullptr);

// Answers the logins that waited for their address's pace to end, when it has. Returns the
// milliseconds until the next waiting one is due, or -1 when none waits. Network thread.
int64_t netAnswerWaitingLogins();

// Sends one built frame: all of it, waiting at most NET_SEND_TIMEOUT_MS for the peer to
// take it, then traces "net send". Returns 0; 2 when the peer has closed or reset the
// connection; 1 when the send failed otherwise or was given up (counted in sendsGivenUp).
int netSendFrame(NetSock sock, const uint8_t* frame, size_t len);

// The network thread's body; returns 0 when Close has told it to end.
int netThreadProc();
