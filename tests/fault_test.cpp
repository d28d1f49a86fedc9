// Misbehaving and hostile peers against the real listener, each bounded in time. After
// each, a good gateway is served, no descriptor is left behind, and one network thread
// runs. Supervision is driven through the tick, as the timer drives it. Silent and slow
// peers, floods that never read, broken connections and the Start/Stop storm are with the
// server tests, so that the Windows build runs them under Wine too.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "tests/frame_fixture.h"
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

// The loopback source address of attacker i (from 0) of a group: 127.group.x.y, with y
// never 0 or 255. As text, and as the console records it.
uint32_t addrValue(int group, int i) {
    return 0x7F000000u | (uint32_t)group << 16 | (uint32_t)(i / 254) << 8 | (uint32_t)(1 + i % 254);
}
std::string fromAddr(int group, int i) {
    uint32_t a = addrValue(group, i);
    return "127." + std::to_string(a >> 16 & 255) + "." + std::to_string(a >> 8 & 255) + "." +
           std::to_string(a & 255);
}

// One wave of an attack: connections from n addresses of a group at once, each sending a
// login as soon as it is up. Returns the connections; *sent counts the logins.
std::vector<int> loginWave(int group, int n, uint16_t port, long* sent) {
    std::vector<pollfd> conns;
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < n; i++) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in from = {};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(addrValue(group, i));
        if (fd < 0) continue;
        if (bind(fd, (sockaddr*)&from, sizeof(from)) != 0 ||
            (connect(fd, (sockaddr*)&to, sizeof(to)) != 0 && errno != EINPROGRESS)) {
            close(fd);
            continue;
        }
        conns.push_back({fd, POLLOUT, 0});
    }
    Bytes login = makeFrame(NET_CMD_LOGIN_REQ,
                            Bytes(ServerTest::kName, ServerTest::kName + strlen(ServerTest::kName) + 1));
    std::vector<int> fds;
    auto t0 = Clock::now();
    while (fds.size() < conns.size() && secondsSince(t0) < 0.5 && poll(conns.data(), conns.size(), 100) > 0) {
        for (pollfd& p : conns) {
            if (p.fd < 0 || p.revents == 0) continue;
            if (send(p.fd, login.data(), login.size(), MSG_NOSIGNAL) == (ssize_t)login.size()) ++*sent;
            fds.push_back(p.fd);
            p.fd = -1;  // done: poll skips it from now on
        }
    }
    for (const pollfd& p : conns)
        if (p.fd >= 0) fds.push_back(p.fd);  // never came up
    return fds;
}

// Waves of logins from n addresses, each wave hanging up as the next is up, until stop.
void loginWaves(int group, int n, uint16_t port, const std::atomic<bool>& stop, std::atomic<long>* logins) {
    std::vector<int> up;
    while (!stop) {
        long sent = 0;
        std::vector<int> next = loginWave(group, n, port, &sent);
        for (int fd : up) close(fd);
        up = next;
        *logins += sent;
    }
    for (int fd : up) close(fd);
}

constexpr const char* kGatewayAddr = "127.0.0.100";  // the real gateway's own address
constexpr uint32_t kGatewayAddrValue = 0x7F000064;

class FaultTest : public ServerTest {
   protected:
    uint16_t port = 0;

    void SetUp() override {
        ServerTest::SetUp();
        port = openServer();
    }

    // What the console did with a login request.
    enum LoginFate { ANSWERED, HELD, LOST };

    // Sends a login on gw (connected from addr) and waits until the console has either
    // answered it (the reply in *reply) or set it waiting for a pace.
    static LoginFate sendLogin(GwClient* gw, uint32_t addr, GwFrame* reply) {
        if (gwSendFrame(gw, NET_CMD_LOGIN_REQ, (const uint8_t*)kName, strlen(kName) + 1) != 0) return LOST;
        auto t0 = Clock::now();
        while (secondsSince(t0) < 5) {
            int r = gwRecvFrame(gw, 2, reply);
            if (r == 0) return ANSWERED;
            if (r == 2) return LOST;
            NetServer s = snapshot();
            for (const NetConn& c : s.conns)
                if (c.sock != NET_INVALID_SOCK && c.peerAddr == addr && c.loginWaiting) return HELD;
        }
        return LOST;
    }

    // One wrong guess from attacker i of a group, on a connection of its own, closed after.
    // Returns the fate of its login: only an answered one is followed by a (refused) digest.
    LoginFate guessWrong(int group, int i) {
        GwClient gw;
        EXPECT_EQ(0, gwConnect(&gw, "127.0.0.1", port, fromAddr(group, i).c_str()));
        GwFrame f;
        LoginFate fate = sendLogin(&gw, addrValue(group, i), &f);
        if (fate != ANSWERED) return fate;
        EXPECT_EQ(NET_LOGIN_ACK_SIZE, f.payload.size());
        if (f.payload.size() != NET_LOGIN_ACK_SIZE) return LOST;
        uint8_t wrong[NET_DIGEST_SIZE];
        gwDigest(f.payload.data() + 1, "not-the-password", wrong);
        EXPECT_EQ(0, gwSendFrame(&gw, NET_CMD_AUTH_REQ, wrong, sizeof(wrong)));
        EXPECT_EQ(0, gwRecvFrame(&gw, 3000, &f));
        EXPECT_EQ(Bytes({NET_AUTH_REFUSED}), f.payload);
        return fate;
    }

    // The real gateway logs in from its own address, then hangs up and waits until the
    // console has let it go. Returns the fate of its login (GW_OK after an answered one in
    // *result).
    LoginFate gatewayLogsIn(int* result) {
        *result = GW_NO_ANSWER;
        GwClient gw;
        if (gwConnect(&gw, "127.0.0.1", port, kGatewayAddr) != 0) return LOST;
        GwFrame f;
        LoginFate fate = sendLogin(&gw, kGatewayAddrValue, &f);
        if (fate == ANSWERED && f.payload.size() == NET_LOGIN_ACK_SIZE) {
            uint8_t digest[NET_DIGEST_SIZE];
            gwDigest(f.payload.data() + 1, kPassword, digest);
            if (gwSendFrame(&gw, NET_CMD_AUTH_REQ, digest, sizeof(digest)) == 0 &&
                gwRecvFrame(&gw, 3000, &f) == 0)
                *result =
                    f.payload.size() == NET_AUTH_ACK_SIZE && f.payload[0] == 0 ? GW_OK : GW_AUTH_REFUSED;
        }
        gwClose(&gw);
        EXPECT_TRUE(waitGatewayGone());
        return fate;
    }

    // Waits until no connection is the authenticated gateway's.
    static bool waitGatewayGone() {
        auto t0 = Clock::now();
        for (;;) {
            NetServer s = snapshot();
            bool in = false;
            for (const NetConn& c : s.conns) in = in || (c.sock != NET_INVALID_SOCK && c.loggedIn);
            if (!in) return true;
            if (secondsSince(t0) > 5) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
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
    EXPECT_EQ(0, conn().loggedIn);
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
    for (; ticks < 200 && conn().sock != NET_INVALID_SOCK; ticks++) {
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

// Online guessing is paced per source address: a guess a second at first, doubling with
// every refusal up to 32 s. A paced login waits for its pace and is answered then; other
// addresses are never held up. The clock is the test's, moved by hand.
TEST_F(FaultTest, OnlineGuessingIsPacedPerAddressAndDoubles) {
    GwClient guesser;
    ASSERT_EQ(0, gwConnect(&guesser, "127.0.0.1", port, "127.0.0.2"));
    const int64_t paces[] = {1000, 2000, 4000, 8000, 16000, 32000, 32000};
    uint32_t serial;
    ASSERT_EQ(GW_AUTH_REFUSED, gwLogin(&guesser, kName, "guess-0", &serial, 2000));
    for (size_t k = 0; k < sizeof(paces) / sizeof(paces[0]); k++) {
        SCOPED_TRACE("after refusal " + std::to_string(k + 1));
        {
            NetLockGuard g;
            connLocked()->linkTimeout = NET_LINK_TICKS;  // the guesser stays; only the pace counts
        }
        ASSERT_EQ(0, gwSendFrame(&guesser, NET_CMD_LOGIN_REQ, (const uint8_t*)kName, strlen(kName) + 1));
        advanceClock(paces[k] - 1);
        GwFrame f;
        EXPECT_EQ(1, gwRecvFrame(&guesser, 300, &f)) << "a challenge before the pace ended";
        if (k == 2) {
            // Meanwhile a gateway from another address gets in at once.
            GwClient gw;
            ASSERT_EQ(0, gwConnect(&gw, "127.0.0.1", port, "127.0.0.3"));
            EXPECT_EQ(GW_OK, gwLogin(&gw, kName, kPassword, &serial, 2000));
            gwClose(&gw);
            ASSERT_TRUE(waitSlotFree());
            ASSERT_EQ(0, gwConnect(&guesser, "127.0.0.1", port, "127.0.0.2"));  // it was closed
            ASSERT_EQ(0, gwSendFrame(&guesser, NET_CMD_LOGIN_REQ, (const uint8_t*)kName, strlen(kName) + 1));
        }
        advanceClock(1);
        ASSERT_EQ(0, gwRecvFrame(&guesser, 3000, &f)) << "the waiting login was not answered";
        ASSERT_EQ(NET_CMD_LOGIN_ACK, f.cmd);
        ASSERT_EQ(NET_LOGIN_ACK_SIZE, f.payload.size());
        uint8_t wrong[NET_DIGEST_SIZE];
        gwDigest(f.payload.data() + 1, "not-it", wrong);
        ASSERT_EQ(0, gwSendFrame(&guesser, NET_CMD_AUTH_REQ, wrong, sizeof(wrong)));
        ASSERT_EQ(0, gwRecvFrame(&guesser, 2000, &f));
        EXPECT_EQ(Bytes({NET_AUTH_REFUSED}), f.payload);
    }
    gwClose(&guesser);
    waitOutPace();
    expectServedAndClean(port);
}

TEST_F(FaultTest, ManyConnectionsInARowAndAtOnce) {
    for (int i = 0; i < 1000; i++) {
        GwClient gw;
        ASSERT_NO_FATAL_FAILURE(connectGateway(&gw, port)) << i;
        gwClose(&gw);
        ASSERT_TRUE(waitSlotFree()) << i;
    }
    {
        // 200 held open at once from one address: each newcomer takes the place of that
        // address's pending login before it, and the last, silent, is dropped in time.
        std::vector<std::unique_ptr<GwClient>> held;
        for (int i = 0; i < 200; i++) {
            held.emplace_back(new GwClient);
            ASSERT_NO_FATAL_FAILURE(connectGateway(held.back().get(), port)) << i;
            if (i > 0) {
                ASSERT_EQ(0, gwWaitClosed(held[i - 1].get(), 2000)) << "connection " << i - 1 << " was kept";
            }
        }
        EXPECT_EQ(10, ticksUntilDropped(12));
        EXPECT_EQ(0, gwWaitClosed(held.back().get(), 2000));
    }
    expectServedAndClean(port);
}

// A gateway that sends its last frame, closes (FIN or RST) and connects again at once:
// the console reads the old connection's end before it judges the newcomer.
TEST_F(FaultTest, QuickReconnectsAreNeverTurnedAway) {
    Bytes report = makeFrame(NET_CMD_DATA_REPORT, gwReportPayload(5, 0x95, 0xC4, {0x00, 0xFA, 0x37}));
    Bytes hb = makeFrame(NET_CMD_HEARTBEAT_REQ, {});
    struct Case {
        const char* name;
        Bytes last;  // sent just before the close
        bool reset;
    } cases[] = {
        {"nothing, FIN", {}, false}, {"report, FIN", report, false}, {"heartbeat, FIN", hb, false},
        {"nothing, RST", {}, true},  {"report, RST", report, true},  {"heartbeat, RST", hb, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int turnedAway = 0;
        GwClient gw;
        ASSERT_NO_FATAL_FAILURE(loginGateway(&gw, port));
        for (int i = 0; i < 100; i++) {
            if (!c.last.empty()) {
                ASSERT_EQ(0, gwWrite(&gw, c.last.data(), c.last.size()));
            }
            if (c.reset) {
                netSockAbort(gw.sock);
                gw.sock = NET_INVALID_SOCK;
            }
            ASSERT_EQ(0, gwConnect(&gw, "127.0.0.1", port));  // closes the old one first (FIN)
            uint32_t serial;
            if (gwLogin(&gw, kName, kPassword, &serial, 2000) != GW_OK) turnedAway++;
        }
        EXPECT_EQ(0, turnedAway);
    }
    expectServedAndClean(port);
}

// Attackers that hold the door: they reconnect at once, with or without a login, with a
// wrong digest, with the digest of no challenge; from one address or from several. A
// gateway from its own address that tries every second gets in every time, at once.
TEST_F(FaultTest, AnAttackerThatReconnectsAtOnceNeverLocksTheGatewayOut) {
    enum { SILENT, LOGIN, WRONG_DIGEST, DIGEST_WITHOUT_LOGIN };
    struct Case {
        const char* name;
        int how;
        int addresses;  // attackers at 127.0.0.2, 127.0.0.3, ...
    } cases[] = {
        {"connects and says nothing", SILENT, 1},
        {"logs in and never answers", LOGIN, 1},
        {"answers with a wrong digest", WRONG_DIGEST, 1},
        {"sends a digest with no login", DIGEST_WITHOUT_LOGIN, 1},
        {"wrong digests from several addresses", WRONG_DIGEST, 6},
        {"silent from several addresses", SILENT, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> stop{false};
        std::atomic<long> rounds{0};
        std::vector<std::thread> attackers;
        for (int a = 0; a < c.addresses; a++) {
            attackers.emplace_back([&, a] {
                std::string from = "127.0.0." + std::to_string(2 + a);
                while (!stop) {
                    GwClient gw;
                    if (gwConnect(&gw, "127.0.0.1", port, from.c_str()) != 0) continue;
                    uint32_t serial;
                    uint8_t zeros[NET_DIGEST_SIZE] = {0};
                    switch (c.how) {
                        case LOGIN:
                            gwSendFrame(&gw, NET_CMD_LOGIN_REQ, (const uint8_t*)kName, strlen(kName) + 1);
                            break;
                        case WRONG_DIGEST:
                            gwLogin(&gw, kName, "not-the-password", &serial, 50);
                            break;
                        case DIGEST_WITHOUT_LOGIN:
                            gwSendFrame(&gw, NET_CMD_AUTH_REQ, zeros, sizeof(zeros));
                            break;
                    }
                    rounds++;
                }  // and at once again
            });
        }
        while (rounds < 50) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        double slowest = 0;
        int refused = 0;
        for (int attempt = 0; attempt < 5; attempt++) {
            auto t0 = Clock::now();
            GwClient gw;
            uint32_t serial;
            bool in = gwConnect(&gw, "127.0.0.1", port, "127.0.0.100") == 0 &&
                      gwLogin(&gw, kName, kPassword, &serial, 2000) == GW_OK;
            if (!in) refused++;
            slowest = std::max(slowest, secondsSince(t0));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the gateway's retry pace
        }
        stop = true;
        for (auto& t : attackers) t.join();
        EXPECT_EQ(0, refused) << "the gateway was locked out";
        // Attackers that only connect and close can keep the accept queue full: the gateway's
        // connect may then wait for one retransmission of its SYN (a second), never more.
        EXPECT_LT(slowest, 2.5);
        printf("[ figures  ] %s: 5 of 5 tries in, slowest %.1f ms, %ld attacker connections\n", c.name,
               slowest * 1000, rounds.load());
        ASSERT_TRUE(waitSlotFree());
    }
}

// What became of the gateway's logins under waves of attackers.
struct WaveFigures {
    int in = 0;         // logged in
    int replaced = 0;   // its connection ended before its login was answered
    int cutOff = 0;     // ended after the challenge, before the digest was accepted
    double median = 0;  // seconds, one try
    double slowest = 0;
    long logins = 0;  // the attackers'
};

// Many addresses log in at once and hang up, wave after wave, while the gateway logs in from
// its own address.
class FaultWaveTest : public FaultTest {
   protected:
    WaveFigures gatewayUnderWaves(int addresses, int tries) {
        WaveFigures w;
        std::vector<double> took;
        std::atomic<bool> stop{false};
        std::atomic<long> logins{0};
        std::thread attacker([&] { loginWaves(2, addresses, port, stop, &logins); });
        while (logins < 4 * addresses) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        for (int attempt = 0; attempt < tries; attempt++) {
            auto t0 = Clock::now();
            int result;
            LoginFate fate = gatewayLogsIn(&result);
            if (result == GW_OK)
                w.in++;
            else if (fate == ANSWERED)
                w.cutOff++;
            else
                w.replaced++;
            took.push_back(secondsSince(t0));
        }
        std::sort(took.begin(), took.end());
        w.median = took[took.size() / 2];
        w.slowest = took.back();
        stop = true;
        attacker.join();
        w.logins = logins.load();
        printf("[ figures  ] %d addresses in waves: gateway in %d of %d tries (out before its challenge %d,",
               addresses, w.in, tries, w.replaced);
        printf(" after it %d), median %.1f ms, slowest %.1f ms, %ld attacker logins\n", w.cutOff,
               w.median * 1000, w.slowest * 1000, w.logins);
        EXPECT_TRUE(waitSlotFree());
        return w;
    }

    enum Moment { AFTER_CONNECTING, AFTER_THE_CHALLENGE };

    // The gateway tries to log in, and at the moment given a wave of logins from as many
    // addresses comes in whole (accepted) before it goes on. Returns the tries that got in.
    int gatewayThroughAWave(Moment moment, int addresses, int tries) {
        int in = 0;
        for (int attempt = 0; attempt < tries; attempt++) {
            GwClient gw;
            EXPECT_EQ(0, gwConnect(&gw, "127.0.0.1", port, kGatewayAddr));
            EXPECT_TRUE(until([](const NetServer& s) {
                for (const NetConn& k : s.conns)
                    if (k.sock != NET_INVALID_SOCK && k.peerAddr == kGatewayAddrValue) return true;
                return false;
            })) << "the gateway was not accepted";
            std::vector<int> wave;
            // The wave is in once as many of it as the pool has room for beside the gateway
            // were accepted; the rest may wait for room.
            auto waveComesIn = [&] {
                uint32_t before = snapshot().connSerial,
                         room = (uint32_t)std::min(addresses, NET_CONN_MAX - 1);
                long sent = 0;
                wave = loginWave(2, addresses, port, &sent);
                EXPECT_TRUE(until([&](const NetServer& s) { return s.connSerial - before >= room; }));
            };
            if (moment == AFTER_CONNECTING) waveComesIn();
            GwFrame f;
            if (sendLogin(&gw, kGatewayAddrValue, &f) == ANSWERED && f.payload.size() == NET_LOGIN_ACK_SIZE) {
                if (moment == AFTER_THE_CHALLENGE) waveComesIn();
                uint8_t digest[NET_DIGEST_SIZE];
                gwDigest(f.payload.data() + 1, kPassword, digest);
                if (gwSendFrame(&gw, NET_CMD_AUTH_REQ, digest, sizeof(digest)) == 0 &&
                    gwRecvFrame(&gw, 3000, &f) == 0 && f.cmd == NET_CMD_AUTH_ACK &&
                    f.payload.size() == NET_AUTH_ACK_SIZE && f.payload[0] == 0)
                    in++;
            }
            for (int fd : wave) close(fd);
            gwClose(&gw);
            EXPECT_TRUE(waitSlotFree());
        }
        printf("[ figures  ] a wave of %d logins %s: gateway in %d of %d tries\n", addresses,
               moment == AFTER_CONNECTING ? "after it connected" : "between its challenge and its digest", in,
               tries);
        return in;
    }

    // Polls the record until cond holds; false after 5 s.
    static bool until(const std::function<bool(const NetServer&)>& cond) {
        auto t0 = Clock::now();
        while (!cond(snapshot())) {
            if (secondsSince(t0) > 5) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
};

// A wave of logins from fewer addresses than the pool holds arrives in the middle of the
// gateway's login: right after it connected, or between its challenge and its digest. Each
// wave is let in whole before the gateway goes on, and nobody has to make room for it.
TEST_F(FaultWaveTest, AWaveOfLoginsDuringTheGatewaysLoginNeverPushesItOut) {
    for (int addresses : {48, NET_CONN_MAX - 1}) {
        for (Moment moment : {AFTER_CONNECTING, AFTER_THE_CHALLENGE}) {
            SCOPED_TRACE(std::to_string(addresses) +
                         (moment == AFTER_CONNECTING ? " after connecting" : " after the challenge"));
            EXPECT_EQ(3, gatewayThroughAWave(moment, addresses, 3)) << "the gateway's login was pushed out";
        }
    }
    expectServedAndClean(port);
}

// Figures for docs/reliability.md, not tests of the gateway's chances (run with
// --gtest_also_run_disabled_tests): waves from more addresses than the pool holds, arriving
// between the gateway's challenge and its digest; and waves without end, from fewer and from
// more addresses than that, while the gateway tries 50 times. The console stays whole.
TEST_F(FaultWaveTest, DISABLED_WavesFromMoreAddressesThanThePool) {
    for (Moment moment : {AFTER_THE_CHALLENGE, AFTER_CONNECTING})
        for (int addresses : {96, 256, 512}) gatewayThroughAWave(moment, addresses, 20);
    for (int addresses : {48, NET_CONN_MAX - 1, 96, 160, 320, 640}) gatewayUnderWaves(addresses, 50);
    expectServedAndClean(port);
}

// The pace table full of addresses that each guessed once, a second apart; then one address
// that keeps guessing and seven that guess once a second. They pace themselves only: the
// gateway logging in between their guesses is answered at once every time. The clock is
// the test's, moved a second per round.
TEST_F(FaultTest, GuessersPastThePaceTableNeverHoldTheGateway) {
    const int fill = NET_PACE_MAX + 2;
    int filled = 0;
    for (int i = 0; i < fill; i++) {
        if (guessWrong(3, i) == ANSWERED) filled++;
        advanceClock(NET_AUTH_PACE_MS);
    }
    EXPECT_EQ(fill, filled);
    constexpr int kRounds = 10, kSteady = 7;
    int in = 0, held = 0, guesses = 0;
    for (int round = 0; round < kRounds; round++) {
        if (guessWrong(4, 0) == ANSWERED) guesses++;  // the one that keeps guessing
        for (int i = 0; i < kSteady; i++)
            if (guessWrong(5, i) == ANSWERED) guesses++;
        int result;
        if (gatewayLogsIn(&result) == HELD) held++;
        if (result == GW_OK) in++;
        advanceClock(NET_AUTH_PACE_MS);
    }
    EXPECT_EQ(kRounds, in);
    EXPECT_EQ(0, held);
    printf(
        "[ figures  ] %d addresses guessed once, then 1 + %d guessing for %d s: gateway in %d of %d tries, "
        "held %d times; %d of their guesses answered\n",
        fill, kSteady, kRounds, in, kRounds, held, guesses);
    waitOutPace();
    expectServedAndClean(port);
}

// With every entry of the pace table running, one more refused guess holds for a second
// only the addresses the table does not know, and never one that has authenticated
// lately; an address in the table waits for its own pace alone. Once the table's paces
// have run out, the next guesser takes the place of one of them: nobody else waits for it.
TEST_F(FaultTest, AnOverflowingPaceTableHoldsOnlyStrangersAndOnlyOnce) {
    int result;
    ASSERT_EQ(ANSWERED, gatewayLogsIn(&result));  // the gateway has been in before
    ASSERT_EQ(GW_OK, result);
    for (int i = 0; i < NET_PACE_MAX; i++) ASSERT_EQ(ANSWERED, guessWrong(6, i)) << i;
    ASSERT_EQ(ANSWERED, guessWrong(7, 0));  // one more, with no room for it
    struct Case {
        const char* name;
        int group, i;  // a guesser's address; 0, -1 for the gateway
        LoginFate fate;
    } during[] = {
        {"the guess past the table", 7, 0, HELD},
        {"a stranger", 7, 1, HELD},
        {"an address in the table, within its pace", 6, 0, HELD},
        {"the gateway", 0, -1, ANSWERED},
    };
    const Case after[] = {
        {"the guesser again", 7, 0, ANSWERED},
        {"a stranger", 7, 1, ANSWERED},
        {"the guesser, now paced by its own entry", 7, 0, HELD},
        {"the gateway", 0, -1, ANSWERED},
    };
    auto check = [&](const Case& c) {
        SCOPED_TRACE(c.name);
        if (c.i < 0) {
            EXPECT_EQ(c.fate, gatewayLogsIn(&result));
            EXPECT_EQ(GW_OK, result);
        } else {
            EXPECT_EQ(c.fate, guessWrong(c.group, c.i));
        }
    };
    for (const Case& c : during) check(c);
    advanceClock(NET_AUTH_PACE_MS);  // every pace so far has run out
    for (const Case& c : after) check(c);
    waitOutPace();
    expectServedAndClean(port);
}

// A gateway that sends a heartbeat and hangs up at once (FIN, or RST) has closed its link,
// also when the reply finds it gone. Only a peer that does not take its replies in time
// is one that is not reading (the floods in concurrency_test.cpp).
TEST_F(FaultTest, AGatewayThatHangsUpRightAfterAHeartbeatClosedItsLink) {
    struct Case {
        const char* name;
        bool reset;
    } cases[] = {{"closed", false}, {"reset", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GwClient gw;
        ASSERT_NO_FATAL_FAILURE(loginGateway(&gw, port));
        NetStats before;
        netServerStats(&before);
        {
            // The console gets to the heartbeat only once the hang-up has reached its end of
            // the connection, so the reply is sent to a peer that is gone.
            NetLockGuard g;
            pollfd end = {connLocked()->sock, POLLRDHUP, 0};
            ASSERT_EQ(0, gwSendFrame(&gw, NET_CMD_HEARTBEAT_REQ, nullptr, 0));
            if (c.reset) {
                netSockAbort(gw.sock);
                gw.sock = NET_INVALID_SOCK;
            } else {
                gwClose(&gw);
            }
            ASSERT_EQ(1, poll(&end, 1, 3000)) << "the hang-up did not arrive";
        }
        NetStats s;
        auto t0 = Clock::now();
        do {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            netServerStats(&s);
        } while (s.gateway.live && secondsSince(t0) < 5);
        EXPECT_EQ(0, s.gateway.live);
        EXPECT_EQ(before.heartbeats + 1, s.heartbeats) << "the heartbeat was not handled";
        EXPECT_EQ(NET_END_PEER_CLOSED, s.gateway.endCause);
        EXPECT_EQ(before.linkEnds[NET_END_NOT_READING], s.linkEnds[NET_END_NOT_READING]);
    }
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
