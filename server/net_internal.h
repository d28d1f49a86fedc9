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

// Ends the gateway connection sock from the UI thread: closed at once when no network
// thread can be using it, else shut down (waking the thread) and left for the thread to
// close, so that its number cannot be reused for another socket while the thread sends.
void netRetireSockLocked(NetSock sock);
// Closes every retired socket; network thread only.
void netCloseRetiredLocked();
// Forgets the outstanding challenge.
void netClearChallengeLocked();
// Ends connection sock (number conn) if it is still the current one: closes it and clears
// the session. Returns 1 with the device name in name (NET_NAME_SIZE bytes) for the
// lost-connection event, which the caller reports after releasing the lock; else 0.
// Network thread only.
int netEndConnectionLocked(NetSock sock, uint32_t conn, char* name);

// ---- Without netLock: these take it themselves. ----

// Handles one checked frame (command, payload of n bytes) of connection conn, if that is
// still the current one: answers it and reports to the display. Network thread only.
void netHandleFrame(uint8_t cmd, const uint8_t* payload, size_t n, uint32_t conn);

// Sends one built frame: all of it, waiting at most NET_SEND_TIMEOUT_MS for the peer to
// take it, then traces "net send". Returns 0, or 1 when the send failed or was given up
// (counted in sendsGivenUp).
int netSendFrame(NetSock sock, const uint8_t* frame, size_t len);

// Reports the end of connection conn (device name name) to the display.
void netReportOffline(const char* name, uint32_t conn);

// The network thread's body; returns 0 when Close has told it to end.
int netThreadProc();

// Milliseconds of a steady clock, for the pace.
int64_t netNowMs();
