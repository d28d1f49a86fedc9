// The listening port and the network thread: select, accept, receive, stream framing.
#include "server/net_listener.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

#include "protocol/dbg.h"
#include "protocol/frame_reader.h"
#include "server/net_server.h"
#include "server/ui_seam.h"

static std::atomic<int> netThreadsLive{0};
// Gateway input read by the network thread, and the part of it whose frames are handled.
static std::atomic<uint64_t> netInputRead{0}, netInputDone{0};
constexpr int NET_ACCEPT_BACKOFF_MS = 100;
// The network thread's handle, joined once the thread has said it is ending; touched only
// by the UI thread. Never destroyed, so a process may end while a thread still runs.
static std::thread* netThread = new std::thread();

// Reaps a network thread that has already ended (threadAlive clear); UI thread only.
static void joinEndedThread() {
    if (netThread->joinable()) netThread->join();
}

int netThreadsRunning() { return netThreadsLive.load(); }

uint64_t netInputHandled() { return netInputDone.load(); }

uint64_t netInputArrived() {
    size_t waiting = 0;
    {
        NetLockGuard g;  // keeps the socket open while it is asked
        if (netServer.clientSock != NET_INVALID_SOCK) waiting = netSockPending(netServer.clientSock);
    }
    // Read after the socket: a receive in between is then counted twice, never missed.
    return netInputRead.load() + waiting;
}

void netStartup() { netSockStartup(); }

static void copyName(char* dst, const char* src) {
    size_t len = strnlen(src, NET_NAME_SIZE - 1);  // bytes, so a GBK character may be cut
    memcpy(dst, src, len);
    memset(dst + len, 0, NET_NAME_SIZE - len);
}

int netServerOpen(uint16_t port, const char* name, const char* password) {
    NetSock sock;
    int err;
    const char* step;
    int r = netSockListen(port, 1, &sock, &err, &step);
    if (r != 0) {
        if (strcmp(step, "create") == 0)
            dbgPrintf("netServerOpen create socket fail\r\n");
        else if (strcmp(step, "bind") == 0)
            dbgPrintf("netServerOpen bind socket fail %d\r\n", err);
        else
            dbgPrintf("netServerOpen listen fail\r\n");
        return r;
    }

    NetLockGuard g;
    netSockShutdown(netServer.listenSock);  // an Open without Close replaces the old port
    netSockClose(netServer.listenSock);
    netServer.listenSock = sock;
    netServer.threadRun = 1;
    // A thread that has not yet seen the last Close simply serves on; this check and
    // the thread's own exit are both made under the lock, so exactly one thread runs.
    if (!netServer.threadAlive) {
        // The old thread cleared threadAlive as its last act under the lock, so this join
        // only waits for it to return; it never waits for a display operation.
        joinEndedThread();
        netServer.threadAlive = 1;
        try {
            *netThread = std::thread(netThreadProc);
        } catch (const std::system_error&) {
            netServer.threadAlive = 0;
            netServer.threadRun = 0;
            netSockClose(sock);
            netServer.listenSock = NET_INVALID_SOCK;
            dbgPrintf("netServerOpen thread fail\r\n");
            return 1;
        }
    }
    copyName(netServer.devName, name);
    copyName(netServer.devPassword, password);
    netClearChallengeLocked();
    return 0;
}

int netServerWaitIdle(int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        {
            NetLockGuard g;
            if (!netServer.threadAlive) {
                joinEndedThread();
                return 0;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

static void onFrame(void* ctx, const uint8_t* frame, size_t len) {
    netHandleFrame(frame, len, *static_cast<uint32_t*>(ctx));
}

// Accepts the gateway, or turns a second one away at once.
static void acceptOne(NetSock listener) {
    {
        // Stop wakes the wait by shutting the listener down: nothing to accept then.
        NetLockGuard g;
        if (!netServer.threadRun || netServer.listenSock != listener) return;
    }
    NetSock s = netSockAccept(listener);
    if (s == NET_INVALID_SOCK) {
        // Out of descriptors, say: the connection stays queued, so without a pause the
        // wait would report it at once again and the thread would spin.
        dbgPrintf("tcp accept error(%d), pausing %d ms\r\n", netSockLastError(), NET_ACCEPT_BACKOFF_MS);
        std::this_thread::sleep_for(std::chrono::milliseconds(NET_ACCEPT_BACKOFF_MS));
        return;
    }
    NetLockGuard g;
    if (!netServer.threadRun || netServer.listenSock != listener) {
        netSockClose(s);  // stopped while the connection arrived
        return;
    }
    if (netServer.clientSock != NET_INVALID_SOCK) {
        dbgPrintf("new sock %d\r\n", (int)s);
        netSockClose(s);
        return;
    }
    dbgPrintf("conn sock %d\r\n", (int)s);
    netSockTuneClient(s);
    netServer.clientSock = s;
    netServer.connSerial++;
    netServer.linkTimeout = NET_LINK_TICKS_ACCEPT;
    netServer.loginAnswered = 0;
}

// Ends the current connection after the peer closed it (count 0) or recv failed.
static void connectionLost(NetSock sock, uint32_t conn, int count) {
    int err = netSockLastError();
    int offline = 0;
    char name[NET_NAME_SIZE];
    {
        NetLockGuard g;
        if (count < 0) {
            dbgPrintf("tcp1 sock(%d) recv  error(%d)\r\n", (int)sock, err);
            if (err == NET_ERR_WOULDBLOCK) return;
        }
        offline = netEndConnectionLocked(sock, conn, name);
    }
    if (offline) uiGatewayOffline(name);
}

int netThreadProc() {
    static uint8_t rxBuf[NET_MAX_FRAME];  // only one network thread ever runs
    static FrameReader reader;
    uint32_t readerConn = 0;
    bool moreToRead = false;  // the last receive filled the buffer: the socket may hold more
    frameReaderReset(&reader);
    netThreadsLive++;
    for (;;) {
        NetSock socks[2];
        uint32_t conn;
        {
            NetLockGuard g;
            netCloseRetiredLocked();
            if (!netServer.threadRun) {
                netThreadsLive--;
                netServer.threadAlive = 0;
                return 0;
            }
            socks[0] = netServer.listenSock;
            socks[1] = netServer.clientSock;
            conn = netServer.connSerial;
        }
        // About to wait with everything read so far handled: let the display catch up.
        if (!moreToRead) uiNetworkIdle();
        moreToRead = false;
        int ready[2];
        if (netSockWaitReadable(socks, 2, 1000, ready) <= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        // The gateway's socket first: a gateway that reconnects at once finds its old
        // connection already ended, not still holding the one slot.
        if (ready[1]) {
            int count = netSockRecv(socks[1], rxBuf, sizeof(rxBuf));
            if (count > 0) {
                netInputRead += (uint64_t)count;
                if (readerConn != conn) {
                    frameReaderReset(&reader);  // every connection starts a fresh stream
                    readerConn = conn;
                }
                frameReaderFeed(&reader, rxBuf, (size_t)count, onFrame, &conn);
                netInputDone += (uint64_t)count;
                moreToRead = (size_t)count == sizeof(rxBuf);
            } else {
                connectionLost(socks[1], conn, count);
            }
        }
        if (ready[0]) acceptOne(socks[0]);
    }
}
