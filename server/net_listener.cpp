// The network thread: waits on the listening port and the gateway's connection, accepts
// the gateway (or turns a second one away), receives, and frames the stream.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "protocol/dbg.h"
#include "protocol/frame_reader.h"
#include "server/net_events.h"
#include "server/net_internal.h"

static std::atomic<int> netThreadsLive{0};
// Gateway input read by the network thread, and the part of it whose frames are handled.
static std::atomic<uint64_t> netInputRead{0}, netInputDone{0};
constexpr int NET_ACCEPT_BACKOFF_MS = 100;
constexpr int NET_DRAIN_READS = 64;  // reads of a gateway's backlog before a newcomer is judged
static_assert(1 + NET_CONN_MAX <= NET_WAIT_MAX, "one wait watches the listener and every connection");

// The network thread's own: one receive buffer, and a frame reader per connection slot
// with the number of the connection it is framing. Only one network thread ever runs.
static uint8_t rxBuf[NET_MAX_FRAME];
static FrameReader readers[NET_CONN_MAX];
static uint32_t readerSerial[NET_CONN_MAX];
static bool moreToRead;  // a receive filled the buffer: its socket may hold more
// Slots filled by the accepts of the current pass: not read yet, so not even a gateway's
// login can have been answered on them.
static bool filledThisPass[NET_CONN_MAX];
// A login in progress was replaced in this pass. One a pass at most: a burst of newcomers
// must not sweep away a gateway's login between its challenge and its digest.
static bool loginReplacedThisPass;

int netThreadsRunning() { return netThreadsLive.load(); }

uint64_t netInputHandled() { return netInputDone.load(); }

uint64_t netInputArrived() {
    size_t waiting = 0;
    {
        NetLockGuard g;  // keeps the sockets open while they are asked
        for (const NetConn& c : netServer.conns)
            if (c.sock != NET_INVALID_SOCK) waiting += netSockPending(c.sock);
    }
    // Read after the sockets: a receive in between is then counted twice, never missed.
    return netInputRead.load() + waiting;
}

static void onFrame(void* ctx, uint8_t cmd, const uint8_t* payload, size_t n) {
    NetRx* rx = static_cast<NetRx*>(ctx);
    netHandleFrame(cmd, payload, n, rx->serial, rx);
}

// Ends connection serial on socket sock after the peer closed it (count 0) or recv failed.
// Returns false when there was only nothing to read yet.
static bool connectionLost(NetSock sock, uint32_t serial, int count) {
    int err = netSockLastError();
    bool offline = false;
    NetEvent ended;
    {
        NetLockGuard g;
        if (count < 0) {
            if (err == NET_ERR_WOULDBLOCK) return false;
            dbgPrintf("tcp1 sock(%d) recv  error(%d)\r\n", (int)sock, err);
        }
        NetConn* c = netFindConnLocked(serial);
        if (c && c->sock == sock) {
            netEndConnLocked(c, &ended, count == 0 ? NET_END_PEER_CLOSED : NET_END_RECV_ERROR);
            offline = true;
        }
    }
    if (offline) netReportEvent(&ended);
    return true;
}

// One read of the connection in slot i; returns false when nothing more is there now.
static bool receiveFrom(int i, NetSock sock, uint32_t serial) {
    int count = netSockRecv(sock, rxBuf, sizeof(rxBuf));
    if (count <= 0) {
        connectionLost(sock, serial, count);
        return false;
    }
    netInputRead += (uint64_t)count;
    if (readerSerial[i] != serial) {
        frameReaderReset(&readers[i]);  // every connection starts a fresh stream
        readerSerial[i] = serial;
    }
    NetRx rx{serial, &readers[i], (uint64_t)count};
    frameReaderFeed(&readers[i], rxBuf, (size_t)count, onFrame, &rx);
    if (netRxUncounted(&rx)) {
        // No frame took them: garbage, a frame still incomplete, or drops after the last.
        NetEvent drops;
        bool report;
        {
            NetLockGuard g;
            NetConn* c = netFindConnLocked(serial);
            netCountRxLocked(c, &rx);
            report = netTakeDropsLocked(c, &drops);
        }
        if (report) netReportEvent(&drops);
    }
    netInputDone += (uint64_t)count;
    moreToRead = moreToRead || (size_t)count == sizeof(rxBuf);
    return true;
}

// A newcomer while a gateway is connected: first read what the gateway's connection still
// holds, so that a gateway that sent, closed and reconnected at once has its old
// connection ended (and its last frames shown) before the newcomer is judged.
static void drainGateway() {
    int slot = -1;
    NetSock sock = NET_INVALID_SOCK;
    uint32_t serial = 0;
    {
        NetLockGuard g;
        NetConn* c = netGatewayLocked();
        if (!c) return;
        slot = (int)(c - netServer.conns);
        sock = c->sock;
        serial = c->serial;
    }
    for (int i = 0; i < NET_DRAIN_READS && receiveFrom(slot, sock, serial); i++) {
    }
}

// Whether the pending login c is in the middle of a login: a challenge out for less than the
// grace, its digest maybe on the way.
static bool inLoginLocked(const NetConn& c, int64_t now) {
    return c.authTimeout != 0 && now - c.challengedMs < NET_LOGIN_GRACE_MS;
}

// The slot for a newcomer from addr while no gateway is in: that address's own pending
// connection, else a free slot, else a pending login picked at random (pick, a random
// number), so that attackers cannot steer whose goes: one not in the middle of a login if
// there is one, else (once a pass) one that is. Never one accepted in this pass, not read
// yet. Null when there is none, or no random number.
static NetConn* slotForLocked(uint32_t addr, const uint32_t* pick) {
    int64_t now = netNowMs();
    NetConn* free = nullptr;
    int idle[NET_CONN_MAX], busy[NET_CONN_MAX], idleCount = 0, busyCount = 0;
    for (int i = 0; i < NET_CONN_MAX; i++) {
        NetConn& c = netServer.conns[i];
        if (c.sock == NET_INVALID_SOCK) {
            if (!free) free = &c;
            continue;
        }
        if (c.peerAddr == addr) return &c;
        if (filledThisPass[i]) continue;
        if (inLoginLocked(c, now))
            busy[busyCount++] = i;
        else
            idle[idleCount++] = i;
    }
    if (free) return free;
    // A predictable choice could be steered: without a random number nothing is replaced.
    if (!pick) return nullptr;
    if (idleCount > 0) return &netServer.conns[idle[*pick % (uint32_t)idleCount]];
    if (busyCount == 0 || loginReplacedThisPass) return nullptr;
    loginReplacedThisPass = true;
    return &netServer.conns[busy[*pick % (uint32_t)busyCount]];
}

// Whether a newcomer from an address not in the pool yet finds a place in this pass, or is
// turned away at once, a gateway being in.
static bool roomLocked() {
    if (netGatewayLocked()) return true;
    int64_t now = netNowMs();
    for (int i = 0; i < NET_CONN_MAX; i++) {
        const NetConn& c = netServer.conns[i];
        if (c.sock == NET_INVALID_SOCK) return true;
        if (!filledThisPass[i] && (!loginReplacedThisPass || !inLoginLocked(c, now))) return true;
    }
    return false;
}

// Takes a newcomer into the pending pool, or turns it away at once when a gateway is in.
static void admit(NetSock listener, NetSock s, uint32_t addr) {
    drainGateway();
    // Drawn before the lock, as a challenge is: a random source that waits holds up nobody.
    uint32_t pick;
    bool havePick = netRandomBytes((uint8_t*)&pick, sizeof(pick)) == 0;
    NetLockGuard g;
    if (!netServer.threadRun || netServer.listenSock != listener) {
        netServer.stats.connsTurnedAway++;
        netSockClose(s);  // stopped while the connection arrived
        return;
    }
    NetConn* c = netGatewayLocked() ? nullptr : slotForLocked(addr, havePick ? &pick : nullptr);
    if (!c) {
        netServer.stats.connsTurnedAway++;
        dbgPrintf("new sock %d\r\n", (int)s);
        netSockClose(s);
        return;
    }
    if (c->sock != NET_INVALID_SOCK) {
        // A pending login gives way; it never was the gateway, so no line is shown for it.
        dbgPrintf("pending sock %d replaced by sock %d\r\n", (int)c->sock, (int)s);
        netEndConnLocked(c, nullptr, NET_END_REPLACED);
    }
    dbgPrintf("conn sock %d\r\n", (int)s);
    netSockTuneClient(s);
    c->sock = s;
    c->serial = ++netServer.connSerial;
    c->peerAddr = addr;
    c->linkTimeout = NET_LINK_TICKS_ACCEPT;
    c->connectedWallMs = netWallMs();
    filledThisPass[c - netServer.conns] = true;
    netServer.stats.connsAccepted++;
}

// Accepts every connection waiting on the listener, as long as the pool has room for them
// in this pass: the rest wait for the next, which reads the newcomers of this one first.
static void acceptAll(NetSock listener) {
    memset(filledThisPass, 0, sizeof(filledThisPass));
    loginReplacedThisPass = false;
    for (int i = 0; i < 4 * NET_LISTEN_BACKLOG; i++) {
        {
            // Stop wakes the wait by shutting the listener down: nothing to accept then.
            NetLockGuard g;
            if (!netServer.threadRun || netServer.listenSock != listener) return;
            if (!roomLocked()) return;
        }
        uint32_t addr = 0;
        NetSock s = netSockAccept(listener, &addr);
        if (s == NET_INVALID_SOCK) {
            int err = netSockLastError();
            if (err == NET_ERR_WOULDBLOCK) return;  // all taken
            // Out of descriptors, say: the connection stays queued, so without a pause the
            // wait would report it at once again and the thread would spin.
            dbgPrintf("tcp accept error(%d), pausing %d ms\r\n", err, NET_ACCEPT_BACKOFF_MS);
            std::this_thread::sleep_for(std::chrono::milliseconds(NET_ACCEPT_BACKOFF_MS));
            return;
        }
        admit(listener, s, addr);
    }
}

int netThreadProc() {
    for (FrameReader& r : readers) frameReaderReset(&r);
    memset(readerSerial, 0, sizeof(readerSerial));
    moreToRead = false;
    netThreadsLive++;
    for (;;) {
        NetSock socks[1 + NET_CONN_MAX];
        uint32_t serials[NET_CONN_MAX];
        {
            NetLockGuard g;
            netCloseRetiredLocked();
            if (!netServer.threadRun) {
                netThreadsLive--;
                netServer.threadAlive = 0;
                return 0;
            }
            socks[0] = netServer.listenSock;
            for (int i = 0; i < NET_CONN_MAX; i++) {
                socks[1 + i] = netServer.conns[i].sock;
                serials[i] = netServer.conns[i].serial;
            }
        }
        // About to wait with everything read so far handled: let the display catch up.
        if (!moreToRead) netReportIdle();
        moreToRead = false;
        int64_t due = netAnswerWaitingLogins();
        int waitMs = due < 0 || due > 1000 ? 1000 : (int)due;
        int ready[1 + NET_CONN_MAX];
        if (netSockWaitReadable(socks, 1 + NET_CONN_MAX, waitMs, ready) <= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        // The connections first: a gateway that reconnects at once finds its old
        // connection already ended, not still holding its place.
        for (int i = 0; i < NET_CONN_MAX; i++)
            if (ready[1 + i]) receiveFrom(i, socks[1 + i], serials[i]);
        if (ready[0]) acceptAll(socks[0]);
    }
}
