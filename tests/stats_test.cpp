// The link statistics over real loopback connections: what the session answered, each
// malformed input under its reason, each link end under its cause, and the gateway's
// heartbeat gaps on the test clock.
#include <gtest/gtest.h>

#include <functional>

#include "tests/frame_fixture.h"
#include "tests/server_fixture.h"

namespace {

NetStats stats() {
    NetStats s;
    netServerStats(&s);
    return s;
}

// Polls until done holds for the statistics; returns the last copy read.
NetStats waitStats(const std::function<bool(const NetStats&)>& done, int ms = 5000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    NetStats s = stats();
    while (!done(s) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        s = stats();
    }
    return s;
}

uint64_t linkEndsTotal(const NetStats& s) {
    uint64_t n = 0;
    for (uint64_t e : s.linkEnds) n += e;
    return n;
}

const Bytes kName7 = {'d', 'e', 'v', '0', '0', '1', 0};

#if defined(_WIN32)
constexpr int kResetCause = NET_END_PEER_CLOSED;  // under Wine a reset reaches recv as a close
#else
constexpr int kResetCause = NET_END_RECV_ERROR;
#endif

class StatsTest : public ServerTest {
   protected:
    uint16_t port = 0;

    void SetUp() override {
        ServerTest::SetUp();
        port = openServer();
    }
    // A fresh Open, for a case that needs the statistics from zero.
    void reopen() {
        netServerClose();
        ASSERT_EQ(0, netServerWaitIdle(5000));
        port = openServer();
    }
    // A heartbeat answered: everything the gateway sent before it has been handled.
    static void heartbeat(GwClient* gw) {
        ASSERT_EQ(0, gwSendFrame(gw, NET_CMD_HEARTBEAT_REQ, nullptr, 0));
        GwFrame f;
        ASSERT_EQ(0, gwRecvFrame(gw, 3000, &f));
        ASSERT_EQ(NET_CMD_HEARTBEAT_ACK, f.cmd);
    }
    // Sends a request and returns the reply's payload.
    static Bytes request(GwClient* gw, uint8_t cmd, const Bytes& payload, int timeoutMs = 3000) {
        EXPECT_EQ(0, gwSendFrame(gw, cmd, payload.data(), payload.size()));
        GwFrame f;
        EXPECT_EQ(0, gwRecvFrame(gw, timeoutMs, &f));
        EXPECT_EQ(cmd + 1, f.cmd);
        return f.payload;
    }
};

}  // namespace

// Logins answered, refused by name and paced; digests refused with and without a challenge,
// then accepted; a challenge that ran out; a second gateway turned away. The paced login is
// answered later without counting as a second frame.
TEST_F(StatsTest, SessionCountsLoginsDigestsAndConnections) {
    GwClient gw;
    ASSERT_NO_FATAL_FAILURE(connectGateway(&gw, port));
    uint8_t digest[NET_DIGEST_SIZE];
    EXPECT_EQ(Bytes{NET_LOGIN_REFUSED}, request(&gw, NET_CMD_LOGIN_REQ, {'x', 0}));

    Bytes challenge = request(&gw, NET_CMD_LOGIN_REQ, kName7);
    ASSERT_EQ(NET_LOGIN_ACK_SIZE, challenge.size());
    tick(NET_AUTH_TICKS);  // the challenge runs out: its digest is refused, and paces nobody
    gwDigest(challenge.data() + 1, kPassword, digest);
    EXPECT_EQ(Bytes{NET_AUTH_REFUSED}, request(&gw, NET_CMD_AUTH_REQ, Bytes(digest, digest + 16)));

    challenge = request(&gw, NET_CMD_LOGIN_REQ, kName7);
    gwDigest(challenge.data() + 1, "wrong", digest);
    EXPECT_EQ(Bytes{NET_AUTH_REFUSED}, request(&gw, NET_CMD_AUTH_REQ, Bytes(digest, digest + 16)));

    ASSERT_EQ(0, gwSendFrame(&gw, NET_CMD_LOGIN_REQ, kName7.data(), kName7.size()));
    ASSERT_EQ(1u, waitStats([](const NetStats& s) { return s.loginsPaced == 1; }).loginsPaced);
    advanceClock(NET_AUTH_PACE_MS);
    GwFrame f;
    ASSERT_EQ(0, gwRecvFrame(&gw, 3000, &f)) << "the paced login was not answered";
    ASSERT_EQ(NET_LOGIN_ACK_SIZE, f.payload.size());
    gwDigest(f.payload.data() + 1, kPassword, digest);
    EXPECT_EQ(0, request(&gw, NET_CMD_AUTH_REQ, Bytes(digest, digest + 16)).at(0));

    GwClient second;
    ASSERT_EQ(0, gwConnect(&second, "127.0.0.1", port));
    ASSERT_EQ(0, gwWaitClosed(&second, 3000));

    NetStats s = stats();
    EXPECT_EQ(1u, s.connsAccepted);
    EXPECT_EQ(1u, s.connsTurnedAway);
    EXPECT_EQ(3u, s.loginsAnswered);
    EXPECT_EQ(1u, s.loginsRefusedName);
    EXPECT_EQ(1u, s.loginsPaced);
    EXPECT_EQ(1u, s.digestsAccepted);
    EXPECT_EQ(2u, s.digestsRefused);
    EXPECT_EQ(1u, s.challengesExpired);
    const uint64_t byCommand[NET_STATS_COMMANDS] = {0, 4, 0, 3, 0, 0, 0, 0};
    for (int i = 0; i < NET_STATS_COMMANDS; i++)
        EXPECT_EQ(byCommand[i], s.framesByCommand[i]) << "command " << i;
    EXPECT_EQ(conn().serial, s.gateway.serial);
    EXPECT_EQ(1, s.gateway.live);
    EXPECT_EQ(0u, linkEndsTotal(s));
}

// Each malformed input, sent by a real client, is counted under its reason and under no
// other; the gateway's own counts hold what it sent on its connection, before its login too,
// and nothing that another address sent.
TEST_F(StatsTest, MalformedInputsAreCountedUnderTheirReason) {
    const Bytes hb = makeFrame(NET_CMD_HEARTBEAT_REQ, {});
    Bytes tooLong = hb;
    netPut16(tooLong.data() + NET_OFF_LEN, (uint16_t)(NET_MAX_PAYLOAD + 1));
    const Bytes badCrc = setByte(hb, NET_OFF_CRC, (uint8_t)(hb[NET_OFF_CRC] ^ 0xFF));
    const Bytes garbage = {'x', 'y', 'z', 0, 1};
    enum From { AFTER_LOGIN, BEFORE_LOGIN, OTHER_ADDRESS };
    const size_t rest = hb.size() - NET_MAGIC_SIZE;  // a dropped candidate's bytes after its magic
    struct Case {
        const char* name;
        Bytes bytes;
        From from;
        int reason;        // NetDropReason counted once, or -1 for none
        uint64_t skipped;  // bytes passed over
        int command;       // the command of the one checked frame among the bytes, or -1
    } cases[] = {
        // Checked and shown: nothing dropped, nothing skipped.
        {"a good report", makeFrame(NET_CMD_DATA_REPORT, gwReportPayload(7, 0x95, 0xC4, {0x00, 0xFA, 0x37})),
         AFTER_LOGIN, -1, 0, NET_CMD_DATA_REPORT},
        // One checksum byte flipped.
        {"bad checksum", badCrc, AFTER_LOGIN, NET_DROP_CHECKSUM, rest, -1},
        // A length no frame may have; the header is all there is.
        {"length above the largest payload", tooLong, AFTER_LOGIN, NET_DROP_LENGTH, rest, -1},
        // No magic in them.
        {"garbage before a frame", garbage, AFTER_LOGIN, -1, garbage.size(), -1},
        // A command code the protocol does not have ("others" count under code 0).
        {"unknown command", makeFrame(9, {1, 2}), AFTER_LOGIN, NET_DROP_UNKNOWN_CMD, 0, 0},
        // The console's own reply sent back to it.
        {"a reply as a request", makeFrame(NET_CMD_HEARTBEAT_ACK, {}), AFTER_LOGIN, NET_DROP_UNKNOWN_CMD, 0,
         NET_CMD_HEARTBEAT_ACK},
        // Ends before the data length.
        {"report shorter than its header", makeFrame(NET_CMD_DATA_REPORT, Bytes(NET_REPORT_OFF_DATA - 1, 0)),
         AFTER_LOGIN, NET_DROP_SHORT_REPORT, 0, NET_CMD_DATA_REPORT},
        // Two data bytes: the third says what they mean.
        {"report data length below three",
         makeFrame(NET_CMD_DATA_REPORT, gwReportPayload(7, 0x95, 0xC4, {0, 1})), AFTER_LOGIN,
         NET_DROP_SHORT_REPORT, 0, NET_CMD_DATA_REPORT},
        // On the gateway's connection before it logs in: still the gateway's.
        {"bad checksum before the login", badCrc, BEFORE_LOGIN, NET_DROP_CHECKSUM, rest, -1},
        // From another address: counted, but not against the gateway.
        {"another address's bad checksum and garbage", concat({badCrc, garbage}), OTHER_ADDRESS,
         NET_DROP_CHECKSUM, rest + garbage.size(), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(reopen());
        GwClient attacker, gw;
        if (c.from == OTHER_ADDRESS) {
            ASSERT_EQ(0, gwConnect(&attacker, "127.0.0.1", port, "127.0.0.2"));
            ASSERT_EQ(0, gwWrite(&attacker, c.bytes.data(), c.bytes.size()));
            // Read and counted before the gateway's login closes the connection.
            NetStats s = waitStats([&](const NetStats& x) { return x.bytesReceived == c.bytes.size(); });
            ASSERT_EQ(c.bytes.size(), s.bytesReceived);
        }
        ASSERT_NO_FATAL_FAILURE(connectGateway(&gw, port));
        if (c.from == BEFORE_LOGIN) {
            ASSERT_EQ(0, gwWrite(&gw, c.bytes.data(), c.bytes.size()));
        }
        uint32_t serial;
        ASSERT_EQ(GW_OK, gwLogin(&gw, kName, kPassword, &serial));
        if (c.from == AFTER_LOGIN) {
            ASSERT_EQ(0, gwWrite(&gw, c.bytes.data(), c.bytes.size()));
        }
        ASSERT_NO_FATAL_FAILURE(heartbeat(&gw));

        NetStats s = stats();
        for (int r = 0; r < NET_DROP_REASONS; r++)
            EXPECT_EQ(r == c.reason ? 1u : 0u, s.framesDropped[r]) << "reason " << r;
        EXPECT_EQ(c.skipped, s.bytesSkipped);
        bool gateways = c.from != OTHER_ADDRESS;
        EXPECT_EQ(gateways && c.reason >= 0 ? 1u : 0u, s.gateway.framesDropped);
        EXPECT_EQ(gateways ? c.skipped : 0u, s.gateway.bytesSkipped);
        uint64_t byCommand[NET_STATS_COMMANDS] = {};
        byCommand[NET_CMD_LOGIN_REQ] = byCommand[NET_CMD_AUTH_REQ] = byCommand[NET_CMD_HEARTBEAT_REQ] = 1;
        if (c.command >= 0) byCommand[c.command]++;
        for (int i = 0; i < NET_STATS_COMMANDS; i++)
            EXPECT_EQ(byCommand[i], s.framesByCommand[i]) << "command " << i;
        EXPECT_EQ(c.command == NET_CMD_DATA_REPORT && c.reason < 0 ? 1u : 0u, s.dataReports);
        // login + digest + heartbeat requests, and the case's bytes.
        uint64_t sent = makeFrame(NET_CMD_LOGIN_REQ, kName7).size() + NET_HEADER_SIZE + NET_DIGEST_SIZE +
                        hb.size() + c.bytes.size();
        EXPECT_EQ(sent, s.bytesReceived);
    }
}

// Each way a link ends is counted under its cause; the gateway's record says how its own
// link ended, or that it goes on.
TEST_F(StatsTest, LinkEndsAreCountedByCause) {
    enum Action { TICKS, CLOSE, RESET, STOP, PENDING_LOSES };
    struct Case {
        const char* name;
        Action action;
        int cause;
        bool gatewayEnds;
    } cases[] = {
        {"the link countdown runs out", TICKS, NET_END_LINK_TIMEOUT, true},
        {"the gateway closes", CLOSE, NET_END_PEER_CLOSED, true},
        {"the gateway resets", RESET, kResetCause, true},
        {"Stop", STOP, NET_END_STOP, true},
        {"a pending login loses to the gateway", PENDING_LOSES, NET_END_REPLACED, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(reopen());
        int64_t before = netWallMs();
        GwClient pending, gw;
        if (c.action == PENDING_LOSES) {
            ASSERT_NO_FATAL_FAILURE(connectGateway(&pending, port));
        }
        ASSERT_EQ(0, gwConnect(&gw, "127.0.0.1", port, c.action == PENDING_LOSES ? "127.0.0.2" : nullptr));
        uint32_t serial;
        ASSERT_EQ(GW_OK, gwLogin(&gw, kName, kPassword, &serial));
        switch (c.action) {
            case TICKS:
                tick(NET_LINK_TICKS);
                break;
            case CLOSE:
                gwClose(&gw);
                break;
            case RESET:
                netSockAbort(gw.sock);
                gw.sock = NET_INVALID_SOCK;
                break;
            case STOP:
                netServerClose();
                break;
            case PENDING_LOSES:
                break;
        }
        NetStats s = waitStats([](const NetStats& x) { return linkEndsTotal(x) > 0; });
        for (int k = 0; k < NET_END_CAUSES; k++)
            EXPECT_EQ(k == c.cause ? 1u : 0u, s.linkEnds[k]) << "cause " << k;
        const NetGatewayLink& link = s.gateway;
        EXPECT_NE(0u, link.serial);
        EXPECT_EQ(c.gatewayEnds ? 0 : 1, link.live);
        EXPECT_EQ(c.gatewayEnds ? c.cause : -1, link.endCause);
        EXPECT_LE(before, link.connectedMs);
        EXPECT_LE(link.connectedMs, link.authenticatedMs);
        if (c.gatewayEnds)
            EXPECT_LE(link.authenticatedMs, link.endedMs);
        else
            EXPECT_EQ(0, link.endedMs);
        EXPECT_LE(link.endedMs, netWallMs());
        EXPECT_EQ(c.action == PENDING_LOSES ? 2u : 1u, s.connsAccepted);
    }
}

// Gaps from the authentication to the first heartbeat, then between heartbeats, in ms of the
// server's clock.
TEST_F(StatsTest, HeartbeatGapsOnTheServerClock) {
    GwClient gw;
    ASSERT_NO_FATAL_FAILURE(loginGateway(&gw, port));
    NetGaps none = stats().gateway.gaps;
    EXPECT_EQ(0u, none.count);
    EXPECT_EQ(0, none.minMs);
    EXPECT_EQ(0, none.maxMs);
    for (int64_t gap : {3000, 1000, 5000}) {
        advanceClock(gap);
        ASSERT_NO_FATAL_FAILURE(heartbeat(&gw));
    }
    NetStats s = stats();
    EXPECT_EQ(3u, s.heartbeats);
    EXPECT_EQ(3u, s.gateway.gaps.count);
    EXPECT_EQ(1000, s.gateway.gaps.minMs);
    EXPECT_EQ(5000, s.gateway.gaps.maxMs);
    EXPECT_EQ(9000, s.gateway.gaps.sumMs);
    EXPECT_EQ(testClockMs.load(), s.gateway.lastBeatMs);
}
