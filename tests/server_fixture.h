// A server fixture: a fresh record, a recording display, and loopback sockets.
#pragma once

#include "tools/harness/free_port.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#if !defined(_WIN32)
#include <dirent.h>
#endif

#include "protocol/frame_reader.h"
#include "server/net_events.h"
#include "server/net_internal.h"
#include "tools/gateway/gw_client.h"

// The server tests' clock for the pace: it stands still unless a test moves it.
inline std::atomic<int64_t> testClockMs{0};
inline int64_t testClock() { return testClockMs.load(); }
inline void advanceClock(int64_t ms) { testClockMs += ms; }
// Past any pace a refused digest set.
inline void waitOutPace() { advanceClock(NET_AUTH_PACE_MAX_MS + 1); }

// Descriptors this process has open; -1 on Windows, where they are not counted.
inline int openDescriptors() {
#if defined(_WIN32)
    return -1;
#else
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (d && readdir(d)) n++;
    if (d) closedir(d);
    return n;
#endif
}

// Records every display event in order; safe to call from the network thread.
class DisplayRecorder {
   public:
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> g(mu_);
        return events_;
    }
    std::vector<TransmitterReport> reports() {
        std::lock_guard<std::mutex> g(mu_);
        return reports_;
    }
    size_t reportCount() {
        std::lock_guard<std::mutex> g(mu_);
        return reports_.size();
    }
    // Waits until at least n events were recorded; returns whether they were.
    bool waitEvents(size_t n, int ms = 5000) {
        std::unique_lock<std::mutex> g(mu_);
        return cv_.wait_for(g, std::chrono::milliseconds(ms), [&] { return events_.size() >= n; });
    }
    bool waitReports(size_t n, int ms = 10000) {
        std::unique_lock<std::mutex> g(mu_);
        return cv_.wait_for(g, std::chrono::milliseconds(ms), [&] { return reports_.size() >= n; });
    }
    void install() {
        NetEventSink d;
        d.event = [](void* c, const NetEvent* e) { static_cast<DisplayRecorder*>(c)->add(e); };
        d.ctx = this;
        netSetEventSink(&d);
    }

   private:
    void add(const NetEvent* e) {
        std::lock_guard<std::mutex> g(mu_);
        switch (e->kind) {
            case NET_EVENT_ONLINE:
                events_.push_back("online " + std::string(e->name));
                break;
            case NET_EVENT_OFFLINE:
                events_.push_back("offline " + std::string(e->name));
                break;
            case NET_EVENT_REPORT:
                reports_.push_back(e->report);
                events_.push_back("report " + std::to_string(e->report.transmitterId));
                break;
        }
        cv_.notify_all();
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> events_;
    std::vector<TransmitterReport> reports_;
};

class ServerTest : public ::testing::Test {
   public:
    static constexpr const char* kName = "dev001";
    static constexpr const char* kPassword = "pw-for-tests";

   protected:
    void SetUp() override {
        netStartup();
        netServerReset();
        display.install();
        testClockMs = 1000000;
        netSetClock(testClock);
    }
    void TearDown() override {
        netServerClose();
        EXPECT_EQ(0, netServerWaitIdle(5000)) << "network thread did not end";
        netSetEventSink(nullptr);
        netSetClock(nullptr);
    }

    // Opens the real listener on a free port; returns the port. Counts the descriptors open
    // then, for expectServedAndClean.
    uint16_t openServer(const char* name = kName, const char* password = kPassword) {
        for (int attempt = 0; attempt < 20; attempt++) {
            uint16_t port = freePort();
            int r = netServerOpen(port, name, password);
            if (r == 0) {
                descriptorsAtOpen = openDescriptors();
                return port;
            }
            if (r != 2) break;
        }
        ADD_FAILURE() << "could not open the server";
        return 0;
    }

    // Connects a gateway to the server and waits until the server has accepted it.
    void connectGateway(GwClient* c, uint16_t port) {
        uint32_t before = snapshot().connSerial;
        ASSERT_EQ(0, gwConnect(c, "127.0.0.1", port));
        for (int i = 0; i < 500 && snapshot().connSerial == before; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_NE(before, snapshot().connSerial) << "server did not accept";
    }

    // Connects a gateway and logs it in with the fixture's name and password.
    void loginGateway(GwClient* c, uint16_t port) {
        ASSERT_NO_FATAL_FAILURE(connectGateway(c, port));
        uint32_t serial;
        ASSERT_EQ(GW_OK, gwLogin(c, kName, kPassword, &serial));
    }

    // Without a network thread: the server's end of a loopback pair becomes the
    // gateway connection, the other end is the gateway's.
    void attachPair(GwClient* c, const char* name = kName, const char* password = kPassword) {
        NetSock listener;
        int err;
        const char* step;
        ASSERT_EQ(0, netSockListen(0, 1, &listener, &err, &step));
        c->sock = netSockConnect("127.0.0.1", netSockLocalPort(listener));
        ASSERT_NE(NET_INVALID_SOCK, c->sock);
        frameReaderReset(&c->reader);
        NetSock server = netSockAccept(listener);
        netSockClose(listener);
        ASSERT_NE(NET_INVALID_SOCK, server);  // closed by netServerClose or the tick
        NetLockGuard g;
        NetConn& slot = netServer.conns[0];
        slot.sock = server;
        slot.serial = ++netServer.connSerial;
        slot.peerAddr = 0x7F000001;
        strncpy(netServer.devName, name, NET_NAME_SIZE - 1);
        strncpy(netServer.devPassword, password, NET_NAME_SIZE - 1);
    }

    // Hands one frame to the session as the network thread would: through the frame
    // reader, which checks it, to the handling of the current connection.
    static void deliver(uint8_t cmd, const std::vector<uint8_t>& payload) {
        uint8_t f[NET_MAX_FRAME];
        size_t len = netBuildFrame(cmd, payload.data(), payload.size(), f);
        deliverBytes(f, len);
    }
    static void deliverBytes(const uint8_t* bytes, size_t len) {
        static FrameReader reader;
        frameReaderReset(&reader);
        uint32_t conn = snapshot().connSerial;
        frameReaderFeed(
            &reader, bytes, len,
            [](void* ctx, uint8_t cmd, const uint8_t* payload, size_t n) {
                netHandleFrame(cmd, payload, n, *static_cast<uint32_t*>(ctx));
            },
            &conn);
    }

    static NetServer snapshot() {
        NetServer s;
        netServerSnapshot(&s);
        return s;
    }

    // The connection in use, or an empty slot when there is none: each test here has at
    // most one at a time.
    static NetConn conn() {
        NetServer s = snapshot();
        for (const NetConn& c : s.conns)
            if (c.sock != NET_INVALID_SOCK) return c;
        NetConn none{};
        none.sock = NET_INVALID_SOCK;
        return none;
    }
    // The same connection in the record, to set a state up; netLock held.
    static NetConn* connLocked() {
        for (NetConn& c : netServer.conns)
            if (c.sock != NET_INVALID_SOCK) return &c;
        return nullptr;
    }

    static void tick(int n) {
        for (int i = 0; i < n; i++) netServerTick();
    }

    // Waits until the console holds no gateway connection (the slot is free).
    static bool waitSlotFree(int ms = 5000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (conn().sock != NET_INVALID_SOCK)
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return true;
    }

    // Ticks until the console drops its gateway connection; returns the ticks taken, or -1.
    static int ticksUntilDropped(int most) {
        for (int i = 1; i <= most; i++) {
            netServerTick();
            if (conn().sock == NET_INVALID_SOCK) return i;
        }
        return -1;
    }

    // A good gateway logs in and its reports are shown; then everything is as before: the
    // slot free, one network thread, no more descriptors than when the server opened.
    void expectServedAndClean(uint16_t port) {
        ASSERT_TRUE(waitSlotFree()) << "the gateway slot stayed taken";
        size_t before = display.reportCount();
        {
            GwClient gw;
            ASSERT_NO_FATAL_FAILURE(loginGateway(&gw, port));
            auto r = gwReportPayload(42, 0x95, 0xC4, {0x00, 0xFA, 0x37});
            for (int i = 0; i < 3; i++)
                ASSERT_EQ(0, gwSendFrame(&gw, NET_CMD_DATA_REPORT, r.data(), r.size()));
            ASSERT_TRUE(display.waitReports(before + 3));
        }
        EXPECT_TRUE(waitSlotFree());
        EXPECT_EQ(1, netThreadsRunning());
        if (descriptorsAtOpen < 0) return;
        // Give the network thread a pass to close what it retired.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (openDescriptors() > descriptorsAtOpen && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_LE(openDescriptors(), descriptorsAtOpen) << "descriptors left behind";
    }

    DisplayRecorder display;
    int descriptorsAtOpen = -1;  // counted by openServer; -1 where not counted
};
