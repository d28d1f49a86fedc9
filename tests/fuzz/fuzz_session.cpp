// Fuzz target: the whole session. Arbitrary bytes are read as steps: stream pieces through
// the frame reader into the frame handler, ticks, connection ends, Stop/Start, the clock
// moved on (and the logins that waited out their pace answered), and now and then the
// right digest for the last challenge. After every step the invariants hold: no challenge
// before a login, every reply a well-formed frame, no authentication without the right
// digest, the transmitter count never above 500; and the pace: no challenge to a paced
// address before its pace ends, and a login that waited is answered once it has.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "display/display_model.h"
#include "protocol/frame_reader.h"
#include "server/net_events.h"
#include "server/net_internal.h"
#include "tools/gateway/gw_client.h"

namespace {

const char kName[] = "dev001";
const char kPassword[] = "fuzz-pw";
const uint32_t kAddr = 0x7F000001;

// The server's clock: only the input moves it, so every input replays exactly.
int64_t clockMs;
int64_t fuzzClock() { return clockMs; }

// One socket pair for the whole run: each connection gets its own descriptor of the
// console's end (the session closes it), and the gateway's end reads every reply.
int consoleEnd = -1, gatewayEnd = -1;

void openPair() {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) abort();
    consoleEnd = sv[0];
    gatewayEnd = sv[1];
    fcntl(gatewayEnd, F_SETFL, O_NONBLOCK);
}

struct Run {
    uint32_t conn = 0;             // connection number handed to the handler
    FrameReader reader;            // the console's framing of the gateway's bytes
    bool loginSeen = false;        // a login request reached the handler on this connection
    bool lastDigestRight = false;  // the last digest handed over was the right one
    bool everRight = false;        // the right digest was handed over on this connection
    std::vector<uint8_t> challenge;
    uint8_t digest[NET_DIGEST_SIZE];  // the right answer to challenge, once worked out
    bool haveDigest = false;
    std::vector<uint8_t> pending;  // reply bytes not yet a whole frame
    // The pace as the gateway sees it, kept apart from the server's record.
    bool challengeLive = false;  // a challenge is outstanding: neither answered nor expired
    int ticksSinceChallenge = 0;
    int refusals = 0;           // refused answers to outstanding challenges, in a row
    int64_t paceEnd = 0;        // clock ms before which no challenge may come
    bool loginWaiting = false;  // a login of this connection is waiting out the pace
    // Replies of the frame just handled.
    int challenges = 0, refused = 0, replies = 0;
};

void newConnection(Run* r) {
    int sock = dup(consoleEnd);
    if (sock < 0) abort();
    NetLockGuard g;
    for (NetConn& c : netServer.conns)
        if (c.sock != NET_INVALID_SOCK) netEndConnLocked(&c, nullptr, NET_END_REPLACED);
    NetConn& c = netServer.conns[0];
    c.sock = sock;
    c.serial = ++netServer.connSerial;
    c.peerAddr = kAddr;
    c.linkTimeout = NET_LINK_TICKS_ACCEPT;
    r->conn = c.serial;
    frameReaderReset(&r->reader);
    r->loginSeen = r->lastDigestRight = r->everRight = false;
    r->challenge.clear();
    r->pending.clear();
    r->challengeLive = r->loginWaiting = false;
}

bool connOpen(const Run* r) {
    NetLockGuard g;
    return netFindConnLocked(r->conn) != nullptr;
}

// Reads every reply the console sent and checks each, in order.
void drainReplies(Run* r) {
    r->challenges = r->refused = r->replies = 0;
    uint8_t buf[4096];
    ssize_t n;
    // One read takes all that is waiting unless the buffer fills.
    while ((n = recv(gatewayEnd, buf, sizeof(buf), 0)) > 0) {
        r->pending.insert(r->pending.end(), buf, buf + n);
        if ((size_t)n < sizeof(buf)) break;
    }
    if (n == 0) abort();  // the session shut the shared pair down: it must only close its descriptor
    size_t at = 0;
    while (r->pending.size() - at >= NET_HEADER_SIZE) {
        const uint8_t* f = r->pending.data() + at;
        if (memcmp(f, "QLTF", 4) != 0) abort();  // a reply that is not a frame
        size_t len = NET_HEADER_SIZE + netGet16(f + NET_OFF_LEN);
        if (r->pending.size() - at < len) break;
        uint8_t cmd;
        const uint8_t* payload;
        size_t pn;
        if (netCheckFrame(f, len, &cmd, &payload, &pn) != NET_FRAME_OK) abort();
        r->replies++;
        if (cmd == NET_CMD_LOGIN_ACK && pn == NET_LOGIN_ACK_SIZE) {
            if (!r->loginSeen) abort();         // a challenge nobody asked for
            if (clockMs < r->paceEnd) abort();  // a challenge to a paced address
            r->challenge.assign(payload + 1, payload + pn);
            r->haveDigest = false;
            r->challengeLive = true;
            r->ticksSinceChallenge = 0;
            r->loginWaiting = false;
            r->challenges++;
        }
        if (cmd == NET_CMD_AUTH_ACK && pn == NET_AUTH_ACK_SIZE) {
            if (!r->lastDigestRight) abort();  // let in without it
            r->challengeLive = false;
            r->refusals = 0;
            r->paceEnd = 0;
        }
        if (cmd == NET_CMD_AUTH_ACK && pn == 1 && payload[0] == NET_AUTH_REFUSED) r->refused++;
        at += len;
    }
    r->pending.erase(r->pending.begin(), r->pending.begin() + (long)at);
}

// A refused digest for an outstanding challenge paces the address: 1 s, doubling with each
// refusal in a row up to 32 s; one refused after 10 minutes of quiet starts again at 1 s.
void paceRefusal(Run* r) {
    if (r->refusals > 0 && clockMs - r->paceEnd > 10 * 60 * 1000) r->refusals = 0;
    int64_t pace = NET_AUTH_PACE_MS << (r->refusals < 6 ? r->refusals : 6);
    r->paceEnd = clockMs + (pace < NET_AUTH_PACE_MAX_MS ? pace : NET_AUTH_PACE_MAX_MS);
    r->refusals++;
}

// Hands one frame to the session and checks what came of it.
void deliver(Run* r, uint8_t cmd, const uint8_t* payload, size_t n) {
    bool live = r->challengeLive;
    if (cmd == NET_CMD_LOGIN_REQ) r->loginSeen = true;
    netHandleFrame(cmd, payload, n, r->conn);
    drainReplies(r);
    // Nothing here ends a connection while a frame is handled (every send succeeds), so
    // open now is open before.
    if (!connOpen(r)) return;
    if (cmd == NET_CMD_AUTH_REQ) {
        r->challengeLive = false;  // answered, rightly or not: it is spent
        if (live && r->refused > 0) paceRefusal(r);
    }
    // A login is answered (a challenge or a refusal) unless its address is paced.
    if (cmd == NET_CMD_LOGIN_REQ && r->replies == 0) {
        if (clockMs >= r->paceEnd) abort();  // a login left unanswered
        r->loginWaiting = true;
    }
}

void handle(void* ctx, uint8_t cmd, const uint8_t* payload, size_t n) {
    Run* r = static_cast<Run*>(ctx);
    if (cmd == NET_CMD_AUTH_REQ) r->lastDigestRight = false;  // random bytes
    deliver(r, cmd, payload, n);
}

void checkState(const Run* r) {
    {
        NetLockGuard g;
        for (const NetConn& c : netServer.conns)
            if (c.sock != NET_INVALID_SOCK && c.loggedIn && !r->everRight) abort();
    }
    if (uiModelTransmitterCount() > UI_MAX_TRANSMITTERS) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    DisplayView none = {};
    uiModelInstall(&none);
    netSetClock(fuzzClock);
    openPair();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    clockMs = 1000000;
    netServerReset();
    {
        NetLockGuard g;
        strcpy(netServer.devName, kName);
        strcpy(netServer.devPassword, kPassword);
    }
    uiModelStarted();
    Run r;
    newConnection(&r);
    for (size_t i = 0; i < size;) {
        uint8_t op = data[i++];
        switch (op % 8) {
            case 3: {  // time passes: up to 32.8 s, enough to end the longest pace in one step
                clockMs += 128 * (1 + (i < size ? data[i++] : 0));
                bool waited = r.loginWaiting && connOpen(&r);
                netAnswerWaitingLogins();
                drainReplies(&r);
                if (waited && clockMs >= r.paceEnd && connOpen(&r) && r.challenges == 0)
                    abort();  // the pace ended and the waiting login was not answered
                break;
            }
            case 4:
                netServerTick();
                if (++r.ticksSinceChallenge >= NET_AUTH_TICKS) r.challengeLive = false;
                break;
            case 5: {  // the connection ends, as when the gateway hangs up
                NetEvent offline;
                int ended;
                {
                    NetLockGuard g;
                    NetConn* c = netFindConnLocked(r.conn);
                    ended = c != nullptr;
                    if (c) netEndConnLocked(c, &offline, NET_END_PEER_CLOSED);
                }
                if (ended) netReportEvent(&offline);
                newConnection(&r);
                break;
            }
            case 6:  // Stop, then Start
                uiModelConnectionsEnded(netServerClose());
                newConnection(&r);
                break;
            case 7:  // the gateway answers the last challenge rightly
                if (!r.challenge.empty()) {
                    // Worked out once per challenge: inputs repeat this step many times.
                    if (!r.haveDigest) gwDigest(r.challenge.data(), kPassword, r.digest);
                    r.haveDigest = true;
                    r.lastDigestRight = r.everRight = true;
                    deliver(&r, NET_CMD_AUTH_REQ, r.digest, sizeof(r.digest));
                }
                break;
            default: {  // a piece of the byte stream
                size_t piece = i < size ? 1 + data[i++] % 64 : 0;
                if (piece > size - i) piece = size - i;
                frameReaderFeed(&r.reader, data + i, piece, handle, &r);
                i += piece;
            }
        }
        checkState(&r);
    }
    netServerClose();
    return 0;
}
