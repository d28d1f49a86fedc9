// The listening port and the network thread over real loopback connections.
#include <gtest/gtest.h>

#include "tests/frame_fixture.h"
#include "tests/server_fixture.h"

using ListenerTest = ServerTest;

TEST_F(ListenerTest, PortInUseGivesTwo) {
    NetSock other;
    int err;
    const char* step;
    ASSERT_EQ(0, netSockListen(0, 1, &other, &err, &step));
    EXPECT_EQ(2, netServerOpen(netSockLocalPort(other), kName, kPassword));
    EXPECT_EQ(NET_INVALID_SOCK, snapshot().listenSock);
    EXPECT_EQ(0, netThreadsRunning());
    netSockClose(other);
}

// --bind's address: four decimal numbers of 0 to 255, nothing else.
TEST(ListenAddress, OnlyADottedIpv4AddressIsRead) {
    struct Case {
        const char* text;
        bool read;
        uint32_t addr;
    } cases[] = {
        {"127.0.0.1", true, 0x7F000001},
        {"0.0.0.0", true, 0},
        {"255.255.255.255", true, 0xFFFFFFFF},
        {"192.0.2.10", true, 0xC000020A},
        {"localhost", false, 0},       // a name: which address it means is the resolver's
        {"", false, 0},                // nothing
        {"127.0.0", false, 0},         // three parts
        {"127.0.0.1.5", false, 0},     // five parts
        {"256.0.0.1", false, 0},       // a part beyond a byte
        {"1000.0.0.1", false, 0},      // four digits
        {"010.0.0.1", false, 0},       // octal to some readers, decimal to others
        {"127.0.0.1 ", false, 0},      // a blank after it
        {" 127.0.0.1", false, 0},      // a blank before it
        {"127..0.1", false, 0},        // an empty part
        {"-1.0.0.1", false, 0},        // a sign
        {"::1", false, 0},             // IPv6
        {"127.0.0.1:8800", false, 0},  // a port with it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint32_t addr = 12345;
        EXPECT_EQ(c.read, netParseIpv4(c.text, &addr));
        EXPECT_EQ(c.read ? c.addr : 12345u, addr);
    }
}

TEST_F(ListenerTest, AnAddressNoInterfaceHasGivesThree) {
    uint32_t addr;
    ASSERT_TRUE(netParseIpv4("192.0.2.1", &addr));  // the documentation's network
    int err = 0;
    EXPECT_EQ(3, netServerOpen(0, kName, kPassword, addr, &err));
    EXPECT_EQ(NET_ERR_ADDRNOTAVAIL, err);
    EXPECT_EQ(NET_INVALID_SOCK, snapshot().listenSock);
    EXPECT_EQ(0, netThreadsRunning());
}

TEST_F(ListenerTest, SecondGatewayIsTurnedAwayAndTheFirstGoesOn) {
    uint16_t port = openServer();
    GwClient first, second;
    ASSERT_NO_FATAL_FAILURE(loginGateway(&first, port));
    ASSERT_EQ(0, gwConnect(&second, "127.0.0.1", port));
    EXPECT_EQ(0, gwWaitClosed(&second, 3000));

    ASSERT_EQ(0, gwSendFrame(&first, NET_CMD_HEARTBEAT_REQ, nullptr, 0));
    GwFrame f;
    ASSERT_EQ(0, gwRecvFrame(&first, 2000, &f));
    EXPECT_EQ(NET_CMD_HEARTBEAT_ACK, f.cmd);
    EXPECT_EQ(1, conn().loggedIn);
}

// A gateway that closes or resets its connection, between frames or in the middle of one,
// is a lost connection at once; then the next gateway is served on a fresh stream.
TEST_F(ListenerTest, PeerCloseAndResetAreLostConnectionsAtOnce) {
    uint16_t port = openServer();
    // Half a long report: were it kept, the next connection's login would only go to fill it.
    Bytes half = makeFrame(NET_CMD_DATA_REPORT, gwReportPayload(9, 0x95, 0xC4, Bytes(200, 0x37)));
    half.resize(half.size() / 2);
    struct Case {
        const char* name;
        bool reset;     // RST instead of FIN
        bool midFrame;  // half a report sent first
    } cases[] = {
        {"closed", false, false},
        {"reset", true, false},
        {"closed mid-frame", false, true},
        {"reset mid-frame", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        size_t events = display.events().size();
        GwClient gw;
        ASSERT_NO_FATAL_FAILURE(loginGateway(&gw, port));
        ASSERT_TRUE(display.waitEvents(events + 1));  // the online line follows the reply
        if (c.midFrame) {
            ASSERT_EQ(0, gwWrite(&gw, half.data(), half.size()));
        }
        if (c.reset) {
            netSockAbort(gw.sock);
            gw.sock = NET_INVALID_SOCK;
        } else {
            gwClose(&gw);
        }
        ASSERT_TRUE(display.waitEvents(events + 2, 3000));  // well before any countdown
        EXPECT_EQ("offline dev001", display.events().back());
        NetConn s = conn();
        EXPECT_EQ(NET_INVALID_SOCK, s.sock);
        EXPECT_EQ(0, s.loggedIn);
        EXPECT_EQ(0, s.linkTimeout);
        expectServedAndClean(port);
    }
}

TEST_F(ListenerTest, LongNameAndPasswordAreCutTo31Bytes) {
    std::string name40(40, 'n'), password40(40, 'p');
    uint16_t port = openServer(name40.c_str(), password40.c_str());
    NetServer s = snapshot();
    EXPECT_EQ(name40.substr(0, 31), std::string(s.devName));
    EXPECT_EQ(password40.substr(0, 31), std::string(s.devPassword));
    GwClient gw;
    connectGateway(&gw, port);
    uint32_t serial;
    EXPECT_EQ(GW_NAME_REFUSED, gwLogin(&gw, name40.c_str(), password40.c_str(), &serial));
    EXPECT_EQ(GW_OK, gwLogin(&gw, name40.substr(0, 31).c_str(), password40.substr(0, 31).c_str(), &serial));
}

TEST_F(ListenerTest, FramesArriveInAnySplitAndCoalesced) {
    uint16_t port = openServer();
    GwClient gw;
    ASSERT_NO_FATAL_FAILURE(loginGateway(&gw, port));
    std::vector<uint8_t> stream;
    uint8_t f[NET_MAX_FRAME];
    for (uint32_t id = 1; id <= 50; id++) {
        auto p = gwReportPayload(id, 0x90, 0xC0, {0, (uint8_t)id, 40});
        size_t len = netBuildFrame(NET_CMD_DATA_REPORT, p.data(), p.size(), f);
        stream.insert(stream.end(), f, f + len);
    }
    // Odd-sized writes split frames and join them.
    for (size_t at = 0; at < stream.size(); at += 37) {
        ASSERT_EQ(0, gwWrite(&gw, stream.data() + at, std::min<size_t>(37, stream.size() - at)));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(display.waitReports(50));
    auto reports = display.reports();
    for (uint32_t i = 0; i < 50; i++) EXPECT_EQ(i + 1, reports[i].transmitterId);
}
