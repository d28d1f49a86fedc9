// The two threads under stress: Start/Stop storms and a gateway that never reads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/server_fixture.h"

using ConcurrencyTest = ServerTest;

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
    for (int i = 0; i < 300; i++) {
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

    // The server still works after the storm. The storm's last connections may still be
    // waiting in the backlog and take the one gateway slot first, so try a few times.
    int result = GW_NO_ANSWER;
    for (int attempt = 0; attempt < 5 && result != GW_OK; attempt++) {
        GwClient gw;
        uint32_t serial;
        if (gwConnect(&gw, "127.0.0.1", port) == 0) result = gwLogin(&gw, kName, kPassword, &serial, 2000);
    }
    EXPECT_EQ(GW_OK, result);
    netServerClose();
    EXPECT_EQ(0, netServerWaitIdle(5000));
    EXPECT_EQ(0, netThreadsRunning());
}

TEST_F(ConcurrencyTest, GatewayThatNeverReadsCannotStallTickOrStop) {
    uint16_t port = openServer();
    GwClient gw;
    ASSERT_NO_FATAL_FAILURE(loginGateway(&gw, port));

    // Flood heartbeats and never read a reply: the console's send buffer fills up.
    std::atomic<bool> stop{false};
    std::atomic<long> written{0};
    std::thread flooder([&] {
        uint8_t batch[NET_HEADER_SIZE * 512];
        size_t len = 0;
        for (int i = 0; i < 512; i++) len += netBuildFrame(NET_CMD_HEARTBEAT_REQ, nullptr, 0, batch + len);
        while (!stop && gwWrite(&gw, batch, len) == 0) written += (long)len;
    });
    // Keep ticking until the console has had to give up a reply: it was stuck sending.
    int ticks = 0;
    while (snapshot().sendsGivenUp == 0 && ticks < 12000) {
        netServerTick();
        if (ticks++ % 20 == 0) {
            NetLockGuard g;
            netServer.linkTimeout = NET_LINK_TICKS;  // only the flood's own heartbeats matter here
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GT(snapshot().sendsGivenUp, 0u);
    netServerClose();  // must return although the network thread may be waiting to send
    stop = true;
    EXPECT_EQ(0, netServerWaitIdle(5000));
    flooder.join();  // its writes fail once the console has closed the connection
}
