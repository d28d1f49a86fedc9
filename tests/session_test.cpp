// The session's answers, driven frame by frame over a real loopback connection.
#include <gtest/gtest.h>

#include "protocol/md5.h"
#include "tests/frame_fixture.h"
#include "tests/server_fixture.h"

using SessionTest = ServerTest;

namespace {

// Reads exactly n raw bytes the console sent, or fewer on time-out.
Bytes readRaw(GwClient* c, size_t n, int ms = 2000) {
    Bytes out;
    uint8_t buf[512];
    while (out.size() < n) {
        int ready;
        if (netSockWaitReadable(&c->sock, 1, ms, &ready) <= 0) break;
        int r = netSockRecv(c->sock, buf, std::min(sizeof(buf), n - out.size()));
        if (r <= 0) break;
        out.insert(out.end(), buf, buf + r);
    }
    return out;
}

// True when the console sends nothing within ms.
bool silent(GwClient* c, int ms = 200) {
    int ready;
    return netSockWaitReadable(&c->sock, 1, ms, &ready) == 0;
}

Bytes nameOf(const char* s, bool nul = true) {
    Bytes b(s, s + strlen(s));
    if (nul) b.push_back(0);
    return b;
}

// Logs in and returns the digest the console expects for the challenge it sent.
Bytes loginAndDigest(GwClient* c, const char* password) {
    GwFrame f;
    if (gwRecvFrame(c, 2000, &f) != 0 || f.payload.size() != NET_LOGIN_ACK_SIZE) return {};
    Bytes d(16);
    gwDigest(f.payload.data() + 1, password, d.data());
    return d;
}

}  // namespace

TEST_F(SessionTest, WrongNameIsRefusedWithTheExactReplyAndChangesNothing) {
    GwClient gw;
    attachPair(&gw);
    {
        NetLockGuard g;
        connLocked()->linkTimeout = 7;
    }
    NetServer before = snapshot();
    struct Case {
        const char* name;
        Bytes payload;
    } cases[] = {
        {"other name", nameOf("dev002")},
        {"case differs", nameOf("DEV001")},
        {"prefix without NUL", nameOf("dev00", false)},
        {"longer", nameOf("dev0011")},
        {"empty", {}},
    };
    uint64_t refused = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        deliver(NET_CMD_LOGIN_REQ, c.payload);
        EXPECT_EQ(concat({{'Q', 'L', 'T', 'F'}, hexBytes("00 02 91 F1 00 01 02")}), readRaw(&gw, 11));
        NetServer after = snapshot();
        // Only the statistics move: the refusal is counted.
        EXPECT_EQ(++refused, after.stats.loginsRefusedName);
        memcpy(&after.stats, &before.stats, sizeof(after.stats));
        EXPECT_EQ(0, memcmp(&before, &after, sizeof(before)));
    }
    EXPECT_TRUE(display.events().empty());
}

TEST_F(SessionTest, LoginIssuesAVerifiableChallengeAndAuthenticationCountsSerials) {
    GwClient gw;
    attachPair(&gw);
    uint32_t firstSerial = snapshot().authSerial;

    // A name without NUL ends at the end of the payload.
    deliver(NET_CMD_LOGIN_REQ, nameOf(kName, false));
    Bytes raw = readRaw(&gw, NET_HEADER_SIZE + NET_LOGIN_ACK_SIZE);
    ASSERT_EQ(267u, raw.size());
    EXPECT_EQ(NET_CMD_LOGIN_ACK, raw[NET_OFF_CMD]);
    EXPECT_EQ(0, raw[NET_HEADER_SIZE]);
    uint8_t expect[16];
    gwDigest(raw.data() + NET_HEADER_SIZE + 1, kPassword, expect);
    NetConn s = conn();
    EXPECT_EQ(0, memcmp(expect, s.authDigest, 16));
    EXPECT_EQ(10, s.authTimeout);
    EXPECT_EQ(30, s.linkTimeout);
    EXPECT_EQ(0, s.loggedIn);

    deliver(NET_CMD_AUTH_REQ, Bytes(expect, expect + 16));
    GwFrame f;
    ASSERT_EQ(0, gwRecvFrame(&gw, 2000, &f));
    Bytes accepted = {0x00, 0x0A, 0, 0, 0, 0};
    netPut32(accepted.data() + 2, firstSerial);
    EXPECT_EQ(NET_CMD_AUTH_ACK, f.cmd);
    EXPECT_EQ(accepted, f.payload);
    s = conn();
    EXPECT_EQ(1, s.loggedIn);
    EXPECT_EQ(30, s.linkTimeout);
    EXPECT_EQ(0, s.authTimeout) << "the challenge must be used up";
    EXPECT_EQ(std::vector<std::string>({"online dev001"}), display.events());

    // The serial goes on across Stop and Start.
    netServerClose();
    uint16_t port = openServer();
    GwClient gw2;
    connectGateway(&gw2, port);
    uint32_t serial = 0;
    ASSERT_EQ(GW_OK, gwLogin(&gw2, kName, kPassword, &serial));
    EXPECT_EQ(firstSerial + 1, serial);
}

TEST_F(SessionTest, BadAuthenticationsAreRefused) {
    GwClient gw;
    attachPair(&gw);
    Bytes refusal = concat({{'Q', 'L', 'T', 'F'}, hexBytes("00 04 93 71 00 01 04")});

    // No challenge outstanding: even an all-zero digest (the cleared value) is refused.
    deliver(NET_CMD_AUTH_REQ, Bytes(16, 0));
    EXPECT_EQ(refusal, readRaw(&gw, 11));

    struct Case {
        const char* name;
        const char* password;  // of the digest
        size_t keep;           // bytes of it sent
        int extra;             // bytes added, or a bit flipped when -1
    } cases[] = {
        {"15 bytes", kPassword, 15, 0},
        {"17 bytes", kPassword, 16, 1},
        {"one bit off", kPassword, 16, -1},
        {"wrong password", "not-the-password", 16, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        waitOutPace();  // the refusal before this one paces the next challenge
        deliver(NET_CMD_LOGIN_REQ, nameOf(kName));
        Bytes digest = loginAndDigest(&gw, c.password);
        ASSERT_EQ(16u, digest.size());
        digest.resize(c.keep + (c.extra > 0 ? c.extra : 0));
        if (c.extra < 0) digest[5] ^= 0x01;
        deliver(NET_CMD_AUTH_REQ, digest);
        EXPECT_EQ(refusal, readRaw(&gw, 11));
        EXPECT_EQ(0, conn().loggedIn);
    }
    EXPECT_TRUE(display.events().empty());
}

// One guess per challenge, and a second's pause before the next challenge: a recorded or
// guessed digest gets one try, and guessing online goes at a guess a second at most.
TEST_F(SessionTest, ARefusedDigestSpendsTheChallengeAndPacesTheNext) {
    GwClient gw;
    attachPair(&gw);
    deliver(NET_CMD_LOGIN_REQ, nameOf(kName));
    Bytes right = loginAndDigest(&gw, kPassword);
    ASSERT_EQ(16u, right.size());
    deliver(NET_CMD_AUTH_REQ, setByte(right, 0, right[0] ^ 0xFF));
    GwFrame f;
    ASSERT_EQ(0, gwRecvFrame(&gw, 2000, &f));
    EXPECT_EQ(Bytes({NET_AUTH_REFUSED}), f.payload);
    deliver(NET_CMD_AUTH_REQ, right);  // the right answer, but the challenge is spent
    ASSERT_EQ(0, gwRecvFrame(&gw, 2000, &f));
    EXPECT_EQ(Bytes({NET_AUTH_REFUSED}), f.payload);

    deliver(NET_CMD_LOGIN_REQ, nameOf(kName));
    EXPECT_TRUE(silent(&gw)) << "a challenge within the second after a refusal";
    waitOutPace();
    deliver(NET_CMD_LOGIN_REQ, nameOf(kName));
    Bytes fresh = loginAndDigest(&gw, kPassword);
    ASSERT_EQ(16u, fresh.size());
    deliver(NET_CMD_AUTH_REQ, fresh);
    ASSERT_EQ(0, gwRecvFrame(&gw, 2000, &f));
    EXPECT_EQ(NET_AUTH_ACK_SIZE, f.payload.size());
    EXPECT_EQ(1, conn().loggedIn);
}

TEST_F(SessionTest, ChallengesAreFreshAndSingleUse) {
    GwClient gw;
    attachPair(&gw);
    deliver(NET_CMD_LOGIN_REQ, nameOf(kName));
    GwFrame first, second;
    ASSERT_EQ(0, gwRecvFrame(&gw, 2000, &first));
    deliver(NET_CMD_LOGIN_REQ, nameOf(kName));
    ASSERT_EQ(0, gwRecvFrame(&gw, 2000, &second));
    EXPECT_NE(first.payload, second.payload) << "two logins in the same second got the same challenge";

    Bytes digest(16);
    gwDigest(second.payload.data() + 1, kPassword, digest.data());
    deliver(NET_CMD_AUTH_REQ, digest);
    GwFrame f;
    ASSERT_EQ(0, gwRecvFrame(&gw, 2000, &f));
    ASSERT_EQ(NET_AUTH_ACK_SIZE, f.payload.size());

    // The same digest again is a replay.
    deliver(NET_CMD_AUTH_REQ, digest);
    ASSERT_EQ(0, gwRecvFrame(&gw, 2000, &f));
    EXPECT_EQ(Bytes({NET_AUTH_REFUSED}), f.payload);
}

TEST_F(SessionTest, HeartbeatsAndReportsNeedAuthentication) {
    GwClient gw;
    attachPair(&gw);
    Bytes report = gwReportPayload(7, 0x95, 0xC4, {0x00, 0xFA, 0x37});
    deliver(NET_CMD_HEARTBEAT_REQ, {});
    deliver(NET_CMD_DATA_REPORT, report);
    deliver(NET_CMD_LOGIN_REQ, nameOf(kName));
    Bytes digest = loginAndDigest(&gw, kPassword);
    deliver(NET_CMD_HEARTBEAT_REQ, {1, 2, 3});
    deliver(NET_CMD_DATA_REPORT, report);
    EXPECT_TRUE(silent(&gw));
    EXPECT_TRUE(display.events().empty());

    deliver(NET_CMD_AUTH_REQ, digest);
    GwFrame f;
    ASSERT_EQ(0, gwRecvFrame(&gw, 2000, &f));
    {
        NetLockGuard g;
        connLocked()->linkTimeout = 3;
    }
    deliver(NET_CMD_HEARTBEAT_REQ, {9, 9});
    ASSERT_EQ(0, gwRecvFrame(&gw, 2000, &f));
    EXPECT_EQ(NET_CMD_HEARTBEAT_ACK, f.cmd);
    EXPECT_TRUE(f.payload.empty());
    EXPECT_EQ(30, conn().linkTimeout);

    // Reports get no reply and leave the countdown alone; short ones are dropped.
    deliver(NET_CMD_DATA_REPORT, gwReportPayload(0xFFFFFFF0u, 0xF0, 0x80, {0x80, 0x00, 0x80}, 42));
    deliver(NET_CMD_DATA_REPORT, gwReportPayload(8, 0x95, 0xC4, {0x00, 0xFA}));
    deliver(NET_CMD_DATA_REPORT, report);
    for (uint8_t other : {0, 2, 4, 7, 200}) deliver(other, {1});
    EXPECT_TRUE(silent(&gw));
    EXPECT_EQ(30, conn().linkTimeout);
    auto reports = display.reports();
    ASSERT_EQ(2u, reports.size());
    EXPECT_EQ(42u, reports[0].leadValue);
    EXPECT_EQ(0xFFFFFFF0u, reports[0].transmitterId);
    EXPECT_EQ(0xF0, reports[0].battery);
    EXPECT_EQ(-128, reports[0].rssi);
    EXPECT_EQ(Bytes({0x80, 0x00, 0x80}), Bytes(reports[0].data, reports[0].data + 3));
    EXPECT_EQ(7u, reports[1].transmitterId);
    EXPECT_EQ(-60, reports[1].rssi);
}
