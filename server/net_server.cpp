// The server's life cycle in one place: the record and its lock, reset, open, close,
// the network thread's handle and the wait for its end, and the one-second tick.
#include "server/net_server.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

#include "protocol/dbg.h"
#include "server/net_events.h"
#include "server/net_internal.h"

static void clearStats(NetStats* st) {
    memset(st, 0, sizeof(*st));
    st->gateway.endCause = -1;
}

static void clearRecord(NetServer* s) {
    memset(s, 0, sizeof(*s));
    s->listenSock = NET_INVALID_SOCK;
    for (NetConn& c : s->conns) c.sock = NET_INVALID_SOCK;
    clearStats(&s->stats);
}

NetServer netServer = [] {
    NetServer s;
    clearRecord(&s);
    s.authSerial = 1;
    return s;
}();
std::mutex netLock;

// The network thread's handle; touched only by the UI thread, and joined only with the
// lock released. Never destroyed, so a process may end while a thread still runs.
static std::thread* netThread = new std::thread();

static std::atomic<int64_t (*)()> netClock{nullptr};

int64_t netNowMs() {
    if (auto now = netClock.load(std::memory_order_relaxed)) return now();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void netSetClock(int64_t (*now)()) { netClock.store(now); }

void netStartup() { netSockStartup(); }

void netServerReset() {
    NetLockGuard g;
    uint32_t authSerial = netServer.authSerial, connSerial = netServer.connSerial;
    clearRecord(&netServer);
    netServer.authSerial = authSerial;
    netServer.connSerial = connSerial;
}

void netServerSnapshot(NetServer* out) {
    NetLockGuard g;
    *out = netServer;
}

void netServerStats(NetStats* out) {
    NetLockGuard g;
    *out = netServer.stats;
    // A live gateway's own counts are kept with its connection until it ends.
    NetGatewayLink& gw = out->gateway;
    if (const NetConn* c = gw.live ? netFindConnLocked(gw.serial) : nullptr) {
        gw.framesDropped = c->framesDropped;
        gw.bytesSkipped = c->bytesSkipped;
    }
}

void netRetireSockLocked(NetSock sock) {
    if (sock == NET_INVALID_SOCK) return;
    if (!netServer.threadAlive || netServer.retiredCount >= NET_RETIRED_MAX) {
        netSockClose(sock);
        return;
    }
    netSockShutdown(sock);
    netServer.retired[netServer.retiredCount++] = sock;
}

void netCloseRetiredLocked() {
    for (int i = 0; i < netServer.retiredCount; i++) netSockClose(netServer.retired[i]);
    netServer.retiredCount = 0;
}

void netClearChallengeLocked(NetConn* c) {
    memset(c->authDigest, 0, sizeof(c->authDigest));
    c->authTimeout = 0;
}

NetConn* netFindConnLocked(uint32_t serial) {
    for (NetConn& c : netServer.conns)
        if (c.sock != NET_INVALID_SOCK && c.serial == serial) return &c;
    return nullptr;
}

NetConn* netGatewayLocked() {
    for (NetConn& c : netServer.conns)
        if (c.sock != NET_INVALID_SOCK && c.loggedIn) return &c;
    return nullptr;
}

void netEndConnLocked(NetConn* c, NetEvent* offline, int cause) {
    netServer.stats.linkEnds[cause]++;
    NetGatewayLink& gw = netServer.stats.gateway;
    if (gw.live && gw.serial == c->serial) {
        gw.live = 0;
        gw.endedMs = netWallMs();
        gw.endCause = cause;
        gw.framesDropped = c->framesDropped;
        gw.bytesSkipped = c->bytesSkipped;
    }
    if (offline) {
        memset(offline, 0, sizeof(*offline));
        offline->kind = NET_EVENT_OFFLINE;
        offline->conn = c->serial;
        offline->timeMs = netWallMs();
        offline->clockMs = netNowMs();
        memcpy(offline->name, netServer.devName, NET_NAME_SIZE);
        offline->link.cause = cause;
        offline->link.wasOnline = c->loggedIn;
        offline->link.acceptedUpTo = netServer.connSerial;
        if (c->loggedIn) memcpy(offline->link.drops, c->dropsUnreported, sizeof(offline->link.drops));
    }
    netRetireSockLocked(c->sock);
    uint32_t serial = c->serial;
    memset(c, 0, sizeof(*c));
    c->sock = NET_INVALID_SOCK;
    c->serial = serial;  // kept for the trace; a free slot is one without a socket
}

void netCountDropLocked(NetConn* c, int reason, uint32_t frames) {
    if (frames == 0) return;
    netServer.stats.framesDropped[reason] += frames;
    if (!c) return;
    c->framesDropped += frames;
    c->dropsUnreported[reason] += frames;
}

bool netTakeDropsLocked(NetConn* c, NetEvent* e) {
    if (!c || !c->loggedIn) return false;
    uint32_t any = 0;
    for (uint32_t n : c->dropsUnreported) any |= n;
    if (!any) return false;
    memset(e, 0, sizeof(*e));
    e->kind = NET_EVENT_DROP;
    e->conn = c->serial;
    e->timeMs = netWallMs();
    e->clockMs = netNowMs();
    memcpy(e->link.drops, c->dropsUnreported, sizeof(e->link.drops));
    memset(c->dropsUnreported, 0, sizeof(c->dropsUnreported));
    return true;
}

void netCountRxLocked(NetConn* c, NetRx* rx) {
    NetStats& st = netServer.stats;
    FrameReader* r = rx->reader;
    st.bytesReceived += rx->uncounted;
    netCountDropLocked(c, NET_DROP_CHECKSUM, (uint32_t)r->droppedChecksum);
    netCountDropLocked(c, NET_DROP_LENGTH, (uint32_t)r->droppedLength);
    st.bytesSkipped += r->skipped;
    if (c) c->bytesSkipped += r->skipped;
    rx->uncounted = 0;
    r->droppedChecksum = 0;
    r->droppedLength = 0;
    r->skipped = 0;
}

static void copyName(char* dst, const char* src) {
    size_t len = strnlen(src, NET_NAME_SIZE - 1);  // bytes, so a GBK character may be cut
    memcpy(dst, src, len);
    memset(dst + len, 0, NET_NAME_SIZE - len);
}

int netServerOpen(uint16_t port, const char* name, const char* password, uint32_t bindAddr, int* sockErr) {
    NetSock sock;
    int err;
    const char* step;
    int r = netSockListen(port, NET_LISTEN_BACKLOG, &sock, &err, &step, bindAddr);
    if (sockErr) *sockErr = err;
    if (r == 1 && err == NET_ERR_ADDRNOTAVAIL) r = 3;
    if (r != 0) {
        if (strcmp(step, "create") == 0)
            dbgPrintf("netServerOpen create socket fail\r\n");
        else if (strcmp(step, "bind") == 0)
            dbgPrintf("netServerOpen bind socket fail %d\r\n", err);
        else
            dbgPrintf("netServerOpen listen fail\r\n");
        return r;
    }

    bool startThread;
    {
        NetLockGuard g;
        netSockShutdown(netServer.listenSock);  // an Open without Close replaces the old port
        netSockClose(netServer.listenSock);
        netServer.listenSock = sock;
        netServer.threadRun = 1;
        copyName(netServer.devName, name);
        copyName(netServer.devPassword, password);
        for (NetConn& c : netServer.conns) netClearChallengeLocked(&c);
        // The statistics start again; a gateway still connected stays the gateway.
        NetGatewayLink gw = netServer.stats.gateway;
        clearStats(&netServer.stats);
        if (gw.live && netFindConnLocked(gw.serial)) netServer.stats.gateway = gw;
        // A thread that has not yet seen the last Close simply serves on; this check and
        // the thread's own exit are both made under the lock, so exactly one thread runs.
        startThread = !netServer.threadAlive;
        if (startThread) netServer.threadAlive = 1;
    }
    if (!startThread) return 0;

    // The previous thread cleared threadAlive as its last act under the lock, so this
    // join only waits for it to return; it is made without the lock all the same.
    if (netThread->joinable()) netThread->join();
    try {
        *netThread = std::thread(netThreadProc);
    } catch (const std::system_error&) {
        NetLockGuard g;
        netServer.threadAlive = 0;
        netServer.threadRun = 0;
        if (netServer.listenSock == sock) netServer.listenSock = NET_INVALID_SOCK;
        netSockClose(sock);
        dbgPrintf("netServerOpen thread fail\r\n");
        return 1;
    }
    return 0;
}

uint32_t netServerClose() {
    NetLockGuard g;
    for (NetConn& c : netServer.conns)
        if (c.sock != NET_INVALID_SOCK) netEndConnLocked(&c, nullptr, NET_END_STOP);
    // Shut down first: the network thread's wait would otherwise keep the port listening.
    netSockShutdown(netServer.listenSock);
    netSockClose(netServer.listenSock);
    netServer.listenSock = NET_INVALID_SOCK;
    netServer.threadRun = 0;
    // No connection is accepted until the next Open, so none after this one can exist yet.
    return netServer.connSerial;
}

uint32_t netServerLastAccepted() {
    NetLockGuard g;
    return netServer.connSerial;
}

int netServerWaitIdle(int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        bool alive;
        {
            NetLockGuard g;
            alive = netServer.threadAlive != 0;
        }
        if (!alive) {
            if (netThread->joinable()) netThread->join();
            return 0;
        }
        if (std::chrono::steady_clock::now() >= deadline) return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void netServerTick() {
    int offline = 0;
    NetEvent ended[NET_CONN_MAX];
    {
        NetLockGuard g;
        for (NetConn& c : netServer.conns) {
            if (c.sock == NET_INVALID_SOCK) continue;
            if (c.linkTimeout != 0 && --c.linkTimeout == 0) {
                netEndConnLocked(&c, &ended[offline++], NET_END_LINK_TIMEOUT);
                dbgPrintf("link timeout\r\n");
                continue;
            }
            if (c.authTimeout != 0 && --c.authTimeout == 0) {
                netClearChallengeLocked(&c);
                netServer.stats.challengesExpired++;
            }
        }
    }
    for (int i = 0; i < offline; i++) netReportEvent(&ended[i]);
}
