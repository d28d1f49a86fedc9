// The one-gateway session: the server record, login and MD5 authentication, heartbeats,
// data reports and the one-second link supervision.
//
// Locking: netLock makes each handler and each tick atomic over netServer. While it is
// held nothing calls a display operation and nothing blocks on a peer: replies are
// built under the lock and sent after it is released, by the network thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "protocol/dbg.h"
#include "protocol/frame.h"
#include "server/net_socket.h"

constexpr int32_t NET_LINK_TICKS_ACCEPT = 10;  // link time after a connection is accepted
constexpr int32_t NET_LINK_TICKS = 30;         // after a login reply, accepted auth or heartbeat
constexpr uint8_t NET_AUTH_TICKS = 10;         // validity of a challenge
constexpr int NET_SEND_TIMEOUT_MS = 1000;      // a reply the peer does not take by then is given up
constexpr int NET_RETIRED_MAX = 4;             // the network thread drains it every pass; two at most
constexpr int64_t NET_AUTH_PACE_MS = 1000;     // after a refused digest, no new challenge for this long

struct NetServer {
    NetSock listenSock;               // listening socket; opened and retired by the UI thread
    NetSock clientSock;               // the gateway connection; set by the network thread, retired by either
    int32_t threadRun;                // network thread is to keep running; UI thread sets and clears
    int32_t loggedIn;                 // authentication accepted on this connection; network thread sets
    int32_t linkTimeout;              // link countdown in ticks, 0 = not counting; both threads
    char devName[NET_NAME_SIZE];      // configured device name (GBK, NUL-ended); UI thread
    char devPassword[NET_NAME_SIZE];  // configured device password; UI thread
    uint8_t authDigest[NET_DIGEST_SIZE];  // digest expected for the challenge; zero when none
    uint8_t authTimeout;                  // ticks left for the challenge, 0 = none; both threads
    int32_t threadAlive;               // a network thread exists; set by Open, cleared by the thread itself
    uint32_t connSerial;               // counts accepted connections; network thread
    NetSock retired[NET_RETIRED_MAX];  // gateway sockets the UI thread ended; the network thread closes them
    int32_t retiredCount;              // entries in retired
    uint32_t sendsGivenUp;             // replies the peer did not take in time; network thread
    int32_t loginAnswered;             // a challenge was sent on this connection; network thread
    int64_t authPacedUntil;            // steady-clock ms before which no challenge is issued; network thread
};

extern NetServer netServer;
extern uint32_t authSerial;  // serial of the next accepted authentication, from 1, never reset
extern std::mutex netLock;   // guards netServer and authSerial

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

// Clears the whole record and sets both sockets invalid. Call before any thread runs.
void netServerReset();

// Handles one received frame of the current connection: checks it, answers it, and
// reports to the display. Called by the network thread (and by tests).
void netRecvMsg(const uint8_t* chunk, size_t count);

// One-second supervision: drops a silent link, expires an unanswered challenge.
void netServerTick();

// Closes the gateway connection and the listener and tells the network thread to end.
// Calls no display operation.
void netServerClose();

// Copies the record under the lock, for status views and tests.
void netServerSnapshot(NetServer* out);

// ---- Used by the listener (net_listener.cpp); all require netLock held. ----

// A reply to send once the lock is released, and what to tell the display.
struct NetReply {
    NetSock sock;
    size_t txLen;
    uint8_t tx[NET_HEADER_SIZE + NET_LOGIN_ACK_SIZE];  // the largest reply: login accepted
    int online;                                        // authentication accepted
    int haveReport;
    TransmitterReport report;
    char name[NET_NAME_SIZE];
};

// challenge: NET_CHALLENGE_SIZE random bytes drawn before the lock was taken, or null
// when the random source failed (the login is then refused).
void netCmdCPLoginAck(const uint8_t* payload, size_t n, const uint8_t* challenge, NetReply* out);
void netCmdCPAuthAck(const uint8_t* payload, size_t n, NetReply* out);
void netCmdCPHeartBeatAck(const uint8_t* payload, size_t n, NetReply* out);
void netCmdCPErrAck(uint8_t cmd, uint8_t code, NetReply* out);

// Ends the gateway connection sock from the UI thread: closed at once when no network
// thread can be using it, else shut down (waking the thread) and left for the thread to
// close, so that its number cannot be reused for another socket while the thread sends.
// Listening sockets are closed at once: the thread only ever accepts on them.
void netRetireSockLocked(NetSock sock);
// Closes every retired socket; network thread only.
void netCloseRetiredLocked();
// Forgets the outstanding challenge.
void netClearChallengeLocked();
// Ends connection sock (number conn) if it is still the current one: closes it and clears
// the session. Returns 1 with the device name in name (NET_NAME_SIZE bytes) for the
// lost-connection line, which the caller shows after releasing the lock; else 0.
// Network thread only.
int netEndConnectionLocked(NetSock sock, uint32_t conn, char* name);

// Sends one built frame: all of it, waiting at most NET_SEND_TIMEOUT_MS for the peer to
// take it, then traces "net send". Returns 0, or 1 when the send failed or was given up
// (counted in sendsGivenUp). Called without the lock.
int netSendFrame(NetSock sock, const uint8_t* frame, size_t len);

// Handles one frame if connection conn is still the current one.
void netHandleFrame(const uint8_t* frame, size_t len, uint32_t conn);
