// gateway-sim against the real listener: nothing a gateway sends may be lost.
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "tests/server_fixture.h"
#include "tools/gateway/gateway_sim.h"

using EndToEndTest = ServerTest;

TEST_F(EndToEndTest, TenThousandCoalescedReportsFromFiveHundredTransmittersAllArrive) {
    SimOptions opt = simFlatOut(openServer(), kPassword, 10000);
    SimStats stats;
    int result = -1;
    // The simulator writes result and stats from its own thread, and the join orders those writes
    // before the checks below, so they need no lock.
    std::thread sim([&] { result = simRun(opt, &stats); });
    sim.join();
    ASSERT_EQ(SIM_OK, result) << stats.outcome;
    EXPECT_EQ(10000u, stats.reportsSent);
    // A finished simulator only proves the sending; the reports may still be on their way to the
    // display, so wait before copying them.
    ASSERT_TRUE(display.waitReports(10000, 30000)) << display.reportCount() << " of 10000 arrived";

    std::map<uint32_t, int> perTransmitter;
    auto reports = display.reports();
    for (size_t i = 0; i < reports.size(); i++) {
        perTransmitter[reports[i].transmitterId]++;
        // The lead value serves as a running number from 0. If report 41 were lost, index 41 would
        // hold 42 and fail here, which a bare count could not pinpoint.
        ASSERT_EQ((uint32_t)i, reports[i].leadValue) << "report " << i << " out of order";
    }
    EXPECT_EQ(10000u, reports.size());
    EXPECT_EQ(500u, perTransmitter.size());
    // 10000 reports spread evenly over 500 transmitters make 20 each.
    for (auto& kv : perTransmitter) EXPECT_EQ(20, kv.second) << "transmitter " << kv.first;
}

TEST_F(EndToEndTest, MisbehavingGatewaysAreRefusedAndBadFramesDropped) {
    uint16_t port = openServer();
    struct Case {
        const char* name;
        SimMode mode;
        bool badCrc;
        bool split;
        // How many of the 20 reports sent must reach the display: none or all.
        size_t shownReports;
    } cases[] = {
        {"wrong name", SIM_WRONG_NAME, false, false, 0},
        {"wrong password", SIM_WRONG_PASSWORD, false, false, 0},
        {"replayed digest", SIM_REPLAY, false, false, 0},
        {"bad checksums", SIM_NORMAL, true, false, 0},
        {"split frames", SIM_NORMAL, false, true, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The display keeps counting across cases, so each case is judged by its increase.
        size_t before = display.reportCount();
        SimOptions opt = simFlatOut(port, kPassword, 20);
        opt.mode = c.mode;
        opt.badCrc = c.badCrc;
        opt.split = c.split;
        SimStats stats;
        // SIM_OK is expected in the refused modes too, so only the report count shows whether
        // anything got through.
        EXPECT_EQ(SIM_OK, simRun(opt, &stats)) << stats.outcome;
        if (c.shownReports) {
            ASSERT_TRUE(display.waitReports(before + c.shownReports));
        }
        // A refused digest paces challenges to this address: let the pace pass.
        if (c.mode == SIM_WRONG_PASSWORD || c.mode == SIM_REPLAY) waitOutPace();
        // Let the console see the close before the next case connects.
        for (int i = 0; i < 300 && conn().sock != NET_INVALID_SOCK; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(before + c.shownReports, display.reportCount());
    }
}
