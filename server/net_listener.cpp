// The network thread: waits on the listening port and the gateway's connection, accepts
// the gateway (or turns a second one away), receives, and frames the stream.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "protocol/dbg.h"
#include "protocol/frame_reader.h"
#include "server/net_internal.h"
#include "server/ui_seam.h"

static std::atomic<int> netThreadsLive{0};
// Gateway input read by the network thread, and the part of it whose frames are handled.
static std::atomic<uint64_t> netInputRead{0}, netInputDone{0};
constexpr int NET_ACCEPT_BACKOFF_MS = 100;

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

static void onFrame(void* ctx, uint8_t cmd, const uint8_t* payload, size_t n) {
    netHandleFrame(cmd, payload, n, *static_cast<uint32_t*>(ctx));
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
    if (offline) netReportOffline(name, conn);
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
