// The one-second supervision, driven through netServerTick directly: no sleeping for seconds.
#include <gtest/gtest.h>

#include "tests/frame_fixture.h"
#include "tests/server_fixture.h"

using SupervisionTest = ServerTest;

// Sends a login and computes the digest that answers the challenge it gets.
static bool requestChallenge(GwClient* gw, uint8_t digest[16]) {
    GwFrame f;
    if (gwSendFrame(gw, NET_CMD_LOGIN_REQ, (const uint8_t*)"dev001", 7) != 0 ||
        gwRecvFrame(gw, 2000, &f) != 0 || f.payload.size() != NET_LOGIN_ACK_SIZE)
        return false;
    gwDigest(f.payload.data() + 1, ServerTest::kPassword, digest);
    return true;
}

// A connection that does not log in is dropped on the tenth tick, whatever it sends
// meanwhile; then the next gateway is served.
TEST_F(SupervisionTest, SilentAndSlowConnectionsAreDroppedOnTheTenthTick) {
    uint16_t port = openServer();
    Bytes login = makeFrame(NET_CMD_LOGIN_REQ, {'d', 'e', 'v', '0', '0', '1', 0});
    Bytes hb = makeFrame(NET_CMD_HEARTBEAT_REQ, {});
    struct Case {
        const char* name;
        bool heartbeat;  // heartbeats before authentication do not keep the link
        bool dribble;    // a login sent a byte a tick never completes in time
    } cases[] = {{"silent", false, false},
                 {"a heartbeat before logging in", true, false},
                 {"a login, a byte a tick", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        size_t events = display.events().size();
        GwClient gw;
        ASSERT_NO_FATAL_FAILURE(connectGateway(&gw, port));
        // Sends bytes and waits until the network thread has handled them.
        auto send = [&](const uint8_t* p, size_t n) {
            uint64_t handled = netInputHandled();
            ASSERT_EQ(0, gwWrite(&gw, p, n));
            for (int i = 0; i < 500 && netInputHandled() < handled + n; i++)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ASSERT_GE(netInputHandled(), handled + n) << "the console did not read what was sent";
        };
        if (c.heartbeat) {
            ASSERT_NO_FATAL_FAILURE(send(hb.data(), hb.size()));
        }
        for (size_t i = 0; i < 9; i++) {
            if (c.dribble) {
                ASSERT_NO_FATAL_FAILURE(send(&login[i], 1));
            }
            netServerTick();
        }
        EXPECT_NE(NET_INVALID_SOCK, conn().sock);
        EXPECT_NE(0, gwWaitClosed(&gw, 100));
        tick(1);
        EXPECT_EQ(NET_INVALID_SOCK, conn().sock);
        EXPECT_EQ(0, gwWaitClosed(&gw, 2000));
        ASSERT_TRUE(display.waitEvents(events + 1));
        auto all = display.events();
        EXPECT_EQ(std::vector<std::string>({"offline dev001"}),
                  std::vector<std::string>(all.begin() + events, all.end()));
    }
    expectServedAndClean(port);
}

TEST_F(SupervisionTest, LoggedInGatewayWithoutHeartbeatsIsDroppedOnTheThirtiethTick) {
    uint16_t port = openServer();
    GwClient gw;
    ASSERT_NO_FATAL_FAILURE(loginGateway(&gw, port));
    tick(20);
    ASSERT_EQ(0, gwSendFrame(&gw, NET_CMD_HEARTBEAT_REQ, nullptr, 0));
    GwFrame f;
    ASSERT_EQ(0, gwRecvFrame(&gw, 2000, &f));
    // Data reports do not count as a sign of life.
    auto report = gwReportPayload(1, 0x90, 0xC0, {0, 100, 40});
    for (int i = 0; i < 29; i++) {
        gwSendFrame(&gw, NET_CMD_DATA_REPORT, report.data(), report.size());
        ASSERT_TRUE(display.waitReports((size_t)i + 1));
        netServerTick();
    }
    EXPECT_EQ(1, conn().loggedIn);
    tick(1);
    EXPECT_EQ(0, gwWaitClosed(&gw, 2000));
    NetConn s = conn();
    EXPECT_EQ(0, s.loggedIn);
    EXPECT_EQ(0, s.linkTimeout);
    ASSERT_TRUE(display.waitEvents(31));
    EXPECT_EQ("offline dev001", display.events().back());
}

TEST_F(SupervisionTest, ChallengeExpiresOnTheTenthTick) {
    GwClient gw;
    uint16_t port = openServer();
    connectGateway(&gw, port);
    uint8_t digest[16];
    ASSERT_TRUE(requestChallenge(&gw, digest));
    GwFrame f;
    tick(9);
    EXPECT_EQ(1, conn().authTimeout);
    tick(1);
    NetConn s = conn();
    EXPECT_EQ(0, s.authTimeout);
    EXPECT_EQ(0, memcmp(s.authDigest, std::vector<uint8_t>(16, 0).data(), 16));
    ASSERT_EQ(0, gwSendFrame(&gw, NET_CMD_AUTH_REQ, digest, 16));
    ASSERT_EQ(0, gwRecvFrame(&gw, 2000, &f));
    EXPECT_EQ(std::vector<uint8_t>({NET_AUTH_REFUSED}), f.payload);
}

TEST_F(SupervisionTest, ChallengeDiesWithItsConnection) {
    // A digest sniffed from the real gateway must not work on a new connection.
    uint16_t port = openServer();
    GwClient gw;
    connectGateway(&gw, port);
    uint8_t digest[16];
    ASSERT_TRUE(requestChallenge(&gw, digest));
    GwFrame f;
    gwClose(&gw);
    ASSERT_TRUE(display.waitEvents(1));

    GwClient thief;
    connectGateway(&thief, port);
    ASSERT_EQ(0, gwSendFrame(&thief, NET_CMD_AUTH_REQ, digest, 16));
    ASSERT_EQ(0, gwRecvFrame(&thief, 2000, &f));
    EXPECT_EQ(std::vector<uint8_t>({NET_AUTH_REFUSED}), f.payload);
    EXPECT_EQ(0, conn().loggedIn);
}
