// The two threads under stress: Start/Stop storms and a gateway that never reads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "tests/frame_fixture.h"
#include "tests/server_fixture.h"

using ConcurrencyTest = ServerTest;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// How long a flood that never reads may last. The console gives up a reply once the peer's
// window is full; under Wine every send is a trip to the wineserver, and filling the window
// with 10-byte replies takes some 10 s instead of 1.
#if defined(_WIN32)
constexpr double kCutOffSeconds = 30;
#else
constexpr double kCutOffSeconds = 10;
#endif

// A gateway writing a frame over and over from a thread of its own, never reading a reply,
// until a write fails (the console hung up) or the flood is over.
class Flood {
   public:
    Flood(GwClient* gw, const Bytes& frame) : gw_(gw) {
        for (int i = 0; i < 256; i++) batch_.insert(batch_.end(), frame.begin(), frame.end());
        thread_ = std::thread([this] {
            auto t0 = Clock::now();
            while (!over_ && gwWrite(gw_, batch_.data(), batch_.size()) == 0) {
            }
            seconds_ = secondsSince(t0);
            cutOff_ = true;
        });
    }
    ~Flood() {
        over_ = true;
        netSockShutdown(gw_->sock);  // a write blocked on a console that never hung up returns
        thread_.join();
    }
    bool cutOff() const { return cutOff_; }
    double seconds() const { return seconds_; }  // from the first write to the failed one

   private:
    GwClient* gw_;
    Bytes batch_;
    std::atomic<bool> over_{false}, cutOff_{false};
    std::atomic<double> seconds_{0};
    std::thread thread_;
};

}  // namespace

// Stop and Start 500 times, the tick running and a gateway reconnecting, logging in and
// reporting throughout: exactly one network thread, and afterwards a gateway is served and
// nothing is left behind.
TEST_F(ConcurrencyTest, StartStopStormKeepsExactlyOneNetworkThread) {
    uint16_t port = openServer();
    std::atomic<bool> done{false};
    std::atomic<int> maxThreads{0};
    std::thread sampler([&] {
        while (!done) {
            int n = netThreadsRunning();
            if (n > maxThreads) maxThreads = n;
            std::this_thread::yield();
        }
    });
    std::thread gateway([&] {
        auto report = gwReportPayload(5, 0x90, 0xC0, {0, 200, 50});
        while (!done) {
            GwClient gw;
            if (gwConnect(&gw, "127.0.0.1", port) != 0) continue;
            uint32_t serial;
            if (gwLogin(&gw, kName, kPassword, &serial, 200) != GW_OK) continue;
            for (int i = 0; i < 20; i++) gwSendFrame(&gw, NET_CMD_DATA_REPORT, report.data(), report.size());
        }
    });
    int failedOpens = 0;
    for (int i = 0; i < 500; i++) {
        netServerClose();
        if (i % 3 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(i % 7));
        if (netServerOpen(port, kName, kPassword) != 0) failedOpens++;
        netServerTick();
        if (i % 5 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    done = true;
    gateway.join();
    sampler.join();
#if !defined(_WIN32)
    // Windows sets no address-reuse option, so there the port may still be held by the
    // connections Stop has just closed; POSIX must reopen it at once.
    EXPECT_EQ(0, failedOpens) << "Start right after Stop found the port still taken";
#endif
    EXPECT_EQ(1, maxThreads.load());

    ticksUntilDropped(10);  // a silent leftover from the storm's last moment
    // A digest that crossed a restart found its challenge gone: that refusal paces the next login.
    waitOutPace();
    expectServedAndClean(port);
    netServerClose();
    EXPECT_EQ(0, netServerWaitIdle(5000));
    EXPECT_EQ(0, netThreadsRunning());
}

// Requests flat out, replies never read: the console gives up a reply it cannot hand over,
// hangs up, and serves the next gateway at once. Meanwhile the tick goes on, and Stop in the
// middle of a flood ends the network thread.
TEST_F(ConcurrencyTest, GatewaysThatNeverReadAreCutOffWithoutStallingTickOrStop) {
    uint16_t port = openServer();
    Bytes login = makeFrame(NET_CMD_LOGIN_REQ, {'d', 'e', 'v', '0', '0', '1', 0});
    Bytes hb = makeFrame(NET_CMD_HEARTBEAT_REQ, {});
    for (bool loggedIn : {false, true}) {
        SCOPED_TRACE(loggedIn ? "heartbeats after logging in" : "login requests");
        GwClient gw;
        if (loggedIn) {
            ASSERT_NO_FATAL_FAILURE(loginGateway(&gw, port));
        } else {
            ASSERT_NO_FATAL_FAILURE(connectGateway(&gw, port));
        }
        uint32_t givenUp = snapshot().sendsGivenUp;
        auto notReadingEnds = [] {
            NetStats st;
            netServerStats(&st);
            return st.linkEnds[NET_END_NOT_READING];
        };
        uint64_t notReading = notReadingEnds();
        double floodSeconds;
        {
            Flood flood(&gw, loggedIn ? hb : login);
            auto t0 = Clock::now();
            for (int ticks = 0; !flood.cutOff() && secondsSince(t0) < 2 * kCutOffSeconds; ticks++) {
                netServerTick();
                if (ticks % 20 == 0) {
                    // Only the console's giving up may end the link here, not its countdown.
                    NetLockGuard g;
                    if (NetConn* c = connLocked()) c->linkTimeout = NET_LINK_TICKS;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            ASSERT_TRUE(flood.cutOff()) << "the flood was not cut off";
            floodSeconds = flood.seconds();
        }
        EXPECT_LT(floodSeconds, kCutOffSeconds) << "the flood was cut off late";
        ASSERT_TRUE(waitSlotFree(5000));
        EXPECT_GT(snapshot().sendsGivenUp, givenUp);
        EXPECT_EQ(notReading + 1, notReadingEnds()) << "the link's end not counted as a peer not reading";
        gwClose(&gw);
        auto t1 = Clock::now();
        expectServedAndClean(port);
        EXPECT_LT(secondsSince(t1), 3.0) << "the good gateway waited";
        printf("[ figures  ] %s: cut off after %.2f s, the good gateway served %.2f s later\n",
               loggedIn ? "heartbeat flood" : "login flood", floodSeconds, secondsSince(t1));
    }

    GwClient gw;
    ASSERT_NO_FATAL_FAILURE(loginGateway(&gw, port));
    {
        Flood flood(&gw, hb);
        uint64_t handled = netInputHandled();
        for (int i = 0; i < 2500 && netInputHandled() < handled + NET_MAX_FRAME; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_GE(netInputHandled(), handled + NET_MAX_FRAME) << "the console was not at work on the flood";
        netServerClose();  // must return although the network thread may be waiting to send
        EXPECT_EQ(0, netServerWaitIdle(5000));
    }
    EXPECT_EQ(0, netThreadsRunning());
}
