// Misbehaving and hostile peers against the real listener, each bounded in time. After
// each, a good gateway is served, no descriptor is left behind, and one network thread
// runs. Supervision is driven through the tick, as the timer drives it. Silent and slow
// peers, floods that never read, broken connections and the Start/Stop storm are with the
// server tests, so that the Windows build runs them under Wine too.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <random>
#include <thread>

#include "tests/server_fixture.h"
#include "tests/trace_capture.h"

namespace {

using Clock = std::chrono::steady_clock;

int highestDescriptor() {
    int most = 0;
    DIR* d = opendir("/proc/self/fd");
    while (dirent* e = d ? readdir(d) : nullptr) most = std::max(most, atoi(e->d_name));
    if (d) closedir(d);
    return most;
}

double secondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

class FaultTest : public ServerTest {
   protected:
    uint16_t port = 0;

    void SetUp() override {
        ServerTest::SetUp();
        port = openServer();
    }
};

}  // namespace

TEST_F(FaultTest, GarbageFloodChangesNothingAndIsDroppedInTime) {
    GwClient gw;
    ASSERT_NO_FATAL_FAILURE(connectGateway(&gw, port));
    std::mt19937 rng(7);
    std::vector<uint8_t> junk(1 << 20);
    for (auto& b : junk) b = (uint8_t)rng();
    // Random bytes with real frame starts sprinkled in, 8 MiB in all.
    for (size_t at = 0; at + 4 < junk.size(); at += 997) memcpy(&junk[at], "QLTF", 4);
    for (int i = 0; i < 8; i++) ASSERT_EQ(0, gwWrite(&gw, junk.data(), junk.size()));
    EXPECT_EQ(0, snapshot().loggedIn);
    EXPECT_EQ(10, ticksUntilDropped(12));
    gwClose(&gw);
    EXPECT_EQ(std::vector<std::string>{"offline dev001"}, display.events())
        << "nothing but the dropped link shown";
    expectServedAndClean(port);
}

TEST_F(FaultTest, RepeatedLoginsWithoutThePasswordCannotHoldTheSlot) {
    GwClient gw;
    ASSERT_NO_FATAL_FAILURE(connectGateway(&gw, port));
    int ticks = 0;
    // A login every 25 ticks, as long as the console keeps the connection.
    for (; ticks < 200 && snapshot().clientSock != NET_INVALID_SOCK; ticks++) {
        if (ticks % 25 == 0) {
            ASSERT_EQ(0, gwSendFrame(&gw, NET_CMD_LOGIN_REQ, (const uint8_t*)"dev001", 7));
            GwFrame f;
            gwRecvFrame(&gw, 2000, &f);
        }
        netServerTick();
    }
    EXPECT_LE(ticks, 40) << "dropped only after " << ticks << " ticks";
    printf("[ figures  ] a login every 25 ticks without the password: dropped after %d ticks\n", ticks);
    gwClose(&gw);
    expectServedAndClean(port);
}

TEST_F(FaultTest, OnlineGuessingGetsAboutOneTryASecondAcrossReconnects) {
    auto t0 = Clock::now();
    int challenges = 0, refused = 0;
    while (secondsSince(t0) < 4.0) {
        GwClient gw;
        if (gwConnect(&gw, "127.0.0.1", port) != 0) continue;
        for (int i = 0; i < 20 && secondsSince(t0) < 4.0; i++) {
            uint32_t serial;
            int r = gwLogin(&gw, kName, "guess-000000", &serial, 100);
            if (r == GW_AUTH_REFUSED) {
                challenges++;
                refused++;
            }
            if (r == GW_NO_ANSWER && i % 5 == 4) break;  // reconnect now and then
        }
    }
    EXPECT_GE(refused, 1);
    EXPECT_LE(challenges, 6) << "guesses in 4 s";
    printf("[ figures  ] online guessing: %d guesses answered in 4 s\n", challenges);
    std::this_thread::sleep_for(std::chrono::milliseconds(NET_AUTH_PACE_MS + 50));
    expectServedAndClean(port);
}

TEST_F(FaultTest, ManyConnectionsInARowAndAtOnce) {
    // The listen queue is one deep, as the console has always had it, so each connection
    // waits until the console has dealt with the one before.
    for (int i = 0; i < 1000; i++) {
        GwClient gw;
        ASSERT_NO_FATAL_FAILURE(connectGateway(&gw, port)) << i;
        gwClose(&gw);
        ASSERT_TRUE(waitSlotFree()) << i;
    }
    {
        // 200 held open at once: the first takes the slot, every other one is turned away
        // at once, and the silent holder is dropped in time.
        std::vector<std::unique_ptr<GwClient>> held;
        for (int i = 0; i < 200; i++) {
            held.emplace_back(new GwClient);
            if (i == 0) {
                ASSERT_NO_FATAL_FAILURE(connectGateway(held.back().get(), port));
                continue;
            }
            ASSERT_EQ(0, gwConnect(held.back().get(), "127.0.0.1", port)) << i;
            { ASSERT_EQ(0, gwWaitClosed(held.back().get(), 2000)) << "connection " << i << " was kept"; }
        }
        EXPECT_EQ(10, ticksUntilDropped(12));
    }
    expectServedAndClean(port);
}

TEST_F(FaultTest, QuickReconnectsAreNeverTurnedAway) {
    int turnedAway = 0;
    for (int i = 0; i < 500; i++) {
        GwClient gw;
        ASSERT_EQ(0, gwConnect(&gw, "127.0.0.1", port));
        uint32_t serial;
        if (gwLogin(&gw, kName, kPassword, &serial, 2000) != GW_OK) turnedAway++;
    }  // closed, and the next one connects at once
    EXPECT_EQ(0, turnedAway);
    expectServedAndClean(port);
}

// A failing accept (out of descriptors) pauses instead of spinning.
TEST_F(FaultTest, AFailingAcceptBacksOff) {
    TraceCapture trace;
    std::vector<NetSock> clients;
    // One waiting connection is enough; more would not even fit the one-deep queue.
    clients.push_back(socket(AF_INET, SOCK_STREAM, 0));
    // The network thread must be past its start: the sanitizers' runtime checks made as a
    // thread starts need descriptors of their own and report nonsense without them.
    auto t0 = Clock::now();
    while (netThreadsRunning() != 1 && secondsSince(t0) < 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(1, netThreadsRunning());
    // Use up every descriptor under a lowered limit, so the console's accept fails.
    rlimit old;
    getrlimit(RLIMIT_NOFILE, &old);
    rlimit tight = old;
    tight.rlim_cur = (rlim_t)highestDescriptor() + 16;
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &tight));
    std::vector<int> spent;
    for (int fd; (fd = dup(2)) >= 0;) spent.push_back(fd);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (NetSock c : clients) connect(c, (sockaddr*)&a, sizeof(a));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::string text = trace.text();
    for (int fd : spent) close(fd);
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &old));
    for (NetSock c : clients) netSockClose(c);
    size_t failures = 0;
    for (size_t at = text.find("accept error"); at != std::string::npos;
         at = text.find("accept error", at + 1))
        failures++;
    EXPECT_GE(failures, 1u) << text.substr(0, 500);
    EXPECT_LE(failures, 12u) << "accept failures in one second";
    printf("[ figures  ] out of descriptors: %zu accept attempts in 1 s\n", failures);
    ticksUntilDropped(10);
    expectServedAndClean(port);
}

// A trace sink that blocks (a stalled standard error) holds up only the thread writing
// the trace: the tick and Stop go on.
TEST_F(FaultTest, ABlockingTraceSinkNeverHoldsTheLock) {
    static std::atomic<bool> release{false};
    static std::atomic<int> blocked{0};
    release = false;
    blocked = 0;
    GwClient gw;
    {
        // Lets the network thread go however this block is left, a failed assertion included.
        struct Unblock {
            ~Unblock() {
                dbgSetSink(nullptr);
                release = true;
            }
        } unblock;
        dbgSetSink([](const char*) {
            blocked++;
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        ASSERT_EQ(0, gwConnect(&gw, "127.0.0.1", port));  // the network thread traces the accept
        auto t0 = Clock::now();
        while (blocked == 0 && secondsSince(t0) < 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_GT(blocked.load(), 0);
        dbgSetSink(nullptr);  // from here the UI thread traces nothing itself
        auto t1 = Clock::now();
        netServerTick();
        NetServer s = snapshot();
        double held = secondsSince(t1);
        EXPECT_LT(held, 0.5) << "the tick waited for the trace";
        EXPECT_NE(NET_INVALID_SOCK, s.listenSock);
    }
    gwClose(&gw);
    ticksUntilDropped(10);
    expectServedAndClean(port);
}
