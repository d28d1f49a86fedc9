// The one-gateway session: what each checked frame does (login and MD5 authentication,
// heartbeats, data reports), the replies, and the events for the display.
#include <cstring>

#include "protocol/dbg.h"
#include "protocol/md5.h"
#include "server/net_events.h"
#include "server/net_internal.h"

namespace {

// What a handler leaves to do once the lock is released: a reply to send, an event to show.
struct NetReply {
    NetSock sock;
    size_t txLen;
    uint8_t tx[NET_HEADER_SIZE + NET_LOGIN_ACK_SIZE];  // the largest reply: login accepted
    bool haveEvent;
    NetEvent event;
    bool haveDrops;  // drops before this frame, handed over ahead of its event
    NetEvent drops;
};

void queueReply(const NetConn* c, NetReply* out, uint8_t cmd, const uint8_t* payload, size_t n) {
    out->sock = c->sock;
    out->txLen = netBuildFrame(cmd, payload, n, out->tx);
}

void queueEvent(const NetConn* c, NetReply* out, int kind) {
    out->haveEvent = true;
    out->event.kind = kind;
    out->event.conn = c->serial;
    out->event.clockMs = netNowMs();  // under the lock, in the order the session saw them
    out->event.name[0] = '\0';
    if (kind != NET_EVENT_REPORT) memset(&out->event.link, 0, sizeof(out->event.link));
    if (kind == NET_EVENT_LOGIN_REFUSED) memset(&out->event.refusal, 0, sizeof(out->event.refusal));
}

void netCmdCPErrAck(const NetConn* c, uint8_t cmd, uint8_t code, NetReply* out) {
    queueReply(c, out, cmd, &code, 1);
}

// The refusal's event: reason and, when known, the name sent (n bytes, cut to fit).
void queueRefusal(const NetConn* c, NetReply* out, int reason, const uint8_t* name, size_t n) {
    queueEvent(c, out, NET_EVENT_LOGIN_REFUSED);
    NetRefusal& r = out->event.refusal;
    r.reason = reason;
    r.peerAddr = c->peerAddr;
    r.nameLen = (uint32_t)n;
    size_t kept = n < NET_NAME_SIZE - 1 ? n : NET_NAME_SIZE - 1;
    if (kept) memcpy(out->event.name, name, kept);
    out->event.name[kept] = '\0';
}

// ---- The pace of online guessing, kept per source address. ----

// An address that has not been refused for this long starts again at the shortest pace.
constexpr int64_t NET_PACE_FORGET_MS = 10 * 60 * 1000;

NetPace* paceOf(uint32_t addr) {
    for (NetPace& p : netServer.paces)
        if (p.until != 0 && p.addr == addr) return &p;
    return nullptr;
}

// Whether addr is one of the last addresses that authenticated.
bool isTrusted(uint32_t addr) {
    for (uint32_t t : netServer.trusted)
        if (t != 0 && t == addr) return true;
    return false;
}

// Clock ms before which addr gets no challenge (0: none). An address in the table answers
// for itself alone; the others wait out an overflow, except those that proved the password.
int64_t pacedUntil(uint32_t addr) {
    if (const NetPace* p = paceOf(addr)) return p->until;
    return isTrusted(addr) ? 0 : netServer.strangersPacedUntil;
}

// A digest for an outstanding challenge was refused: the guesser's address waits, longer
// with every refusal in a row. Nobody else waits for it while the table has an entry to
// give: a free one, or the one whose pace ended longest ago.
void paceRefusal(uint32_t addr) {
    int64_t now = netNowMs();
    NetPace* p = paceOf(addr);
    if (p && now - p->until > NET_PACE_FORGET_MS) p->refusals = 0;
    if (!p) {
        for (NetPace& q : netServer.paces) {
            if (q.until == 0 || now - q.until > NET_PACE_FORGET_MS) {
                p = &q;
                break;
            }
            if (q.until <= now && (!p || q.until < p->until)) p = &q;
        }
        if (p) *p = NetPace{addr, 0, 0};
    }
    if (!p) {
        // As many addresses as the table holds are guessing right now: the addresses it
        // does not know wait a second. Renewing this takes a table full of running paces,
        // so one guesser alone never does.
        netServer.strangersPacedUntil = now + NET_AUTH_PACE_MS;
        dbgPrintf("%s pace table full, pacing the addresses beyond it\r\n", "netCmdCPAuthAck");
        return;
    }
    int64_t pace = NET_AUTH_PACE_MS << (p->refusals < 6 ? p->refusals : 6);
    if (pace > NET_AUTH_PACE_MAX_MS) pace = NET_AUTH_PACE_MAX_MS;
    p->refusals++;
    p->until = now + pace;
}

// The password was proved from addr: its pace is over, and an overflow of the table does
// not hold it up.
void trustAddress(uint32_t addr) {
    if (NetPace* p = paceOf(addr)) *p = NetPace{};
    uint32_t* t = netServer.trusted;
    int at = 0;
    while (at < NET_TRUST_MAX - 1 && t[at] != addr) at++;
    for (; at > 0; at--) t[at] = t[at - 1];
    t[0] = addr;
}

// A login request: the device name, answered with a fresh challenge or a refusal.
// challengeBytes: NET_CHALLENGE_SIZE random bytes drawn before the lock was taken, or null
// when the random source failed (the login is then refused).
void netCmdCPLoginAck(NetConn* c, const uint8_t* payload, size_t n, const uint8_t* challengeBytes,
                      NetReply* out) {
    // The name ends at its NUL, or at the end of the payload when there is none.
    const void* nul = memchr(payload, 0, n);
    size_t nameLen = nul ? (size_t)((const uint8_t*)nul - payload) : n;
    if (nameLen != strlen(netServer.devName) || memcmp(payload, netServer.devName, nameLen) != 0) {
        netCmdCPErrAck(c, NET_CMD_LOGIN_ACK, NET_LOGIN_REFUSED, out);
        queueRefusal(c, out, NET_REFUSED_NAME, payload, nameLen);
        netServer.stats.loginsRefusedName++;
        dbgPrintf("%s error unknown device name\r\n", "netCmdCPLoginAck");
        return;
    }
    // A guesser's address waits out its pace; its login is answered then, if still there.
    if (netNowMs() < pacedUntil(c->peerAddr)) {
        c->loginWaiting = 1;
        netServer.stats.loginsPaced++;
        dbgPrintf("%s paced after a refused digest\r\n", "netCmdCPLoginAck");
        return;
    }
    c->loginWaiting = 0;
    if (challengeBytes == nullptr) {
        // Never fall back to a guessable challenge.
        netCmdCPErrAck(c, NET_CMD_LOGIN_ACK, NET_LOGIN_REFUSED, out);
        queueRefusal(c, out, NET_REFUSED_NO_RANDOM, payload, nameLen);
        dbgPrintf("%s error random source\r\n", "netCmdCPLoginAck");
        return;
    }

    uint8_t reply[NET_LOGIN_ACK_SIZE];
    uint8_t* challenge = reply + 1;
    memcpy(challenge, challengeBytes, NET_CHALLENGE_SIZE);
    reply[0] = 0x00;

    uint8_t msg[NET_CHALLENGE_SIZE + NET_SECRET_BLOCK] = {0};
    memcpy(msg, challenge, NET_CHALLENGE_SIZE);
    memcpy(msg + NET_CHALLENGE_SIZE, netServer.devPassword, strlen(netServer.devPassword));
    MD5_CTX ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, msg, sizeof(msg));
    MD5Final(c->authDigest, &ctx);
    memset(msg + NET_CHALLENGE_SIZE, 0, NET_SECRET_BLOCK);  // no copy of the password left behind
    memset(&ctx, 0, sizeof(ctx));
    c->authTimeout = NET_AUTH_TICKS;

    queueReply(c, out, NET_CMD_LOGIN_ACK, reply, sizeof(reply));
    netServer.stats.loginsAnswered++;
    dbgPrintf("rcv login req.\r\n");
    // Without the password only the first login of a connection buys it time: repeated
    // logins cannot hold a slot.
    if (c->loggedIn || !c->loginAnswered) c->linkTimeout = NET_LINK_TICKS;
    // Nor do they renew the grace a login in progress has in a full pool.
    if (!c->loginAnswered) c->challengedMs = netNowMs();
    c->loginAnswered = 1;
}

// Refuses a digest. One for an outstanding challenge spends it and paces the address;
// one with no challenge asked for is a guess at nothing and paces nobody. The name sent is
// the console's own when a challenge was answered: it is given only for that name.
void refuseAuth(NetConn* c, NetReply* out, int reason) {
    netCmdCPErrAck(c, NET_CMD_AUTH_ACK, NET_AUTH_REFUSED, out);
    netServer.stats.digestsRefused++;
    bool named = c->loginAnswered != 0;
    if (c->authTimeout == 0 && reason == NET_REFUSED_PASSWORD) reason = NET_REFUSED_NO_CHALLENGE;
    queueRefusal(c, out, reason, (const uint8_t*)netServer.devName, named ? strlen(netServer.devName) : 0);
    if (c->authTimeout == 0) return;
    netClearChallengeLocked(c);
    paceRefusal(c->peerAddr);
}

// An authentication request: the digest of the outstanding challenge and the password.
void netCmdCPAuthAck(NetConn* c, const uint8_t* payload, size_t n, NetReply* out) {
    if (n != NET_DIGEST_SIZE) {
        refuseAuth(c, out, NET_REFUSED_BAD_FRAME);
        dbgPrintf("%s error len %d\r\n", "netCmdCPAuthAck", (int)n);
        return;
    }
    if (c->authTimeout == 0 || memcmp(payload, c->authDigest, NET_DIGEST_SIZE) != 0) {
        refuseAuth(c, out, NET_REFUSED_PASSWORD);
        return;
    }
    uint8_t reply[NET_AUTH_ACK_SIZE] = {0x00, NET_AUTH_ACK_MARK};
    netPut32(reply + 2, netServer.authSerial);
    queueReply(c, out, NET_CMD_AUTH_ACK, reply, sizeof(reply));
    netServer.authSerial++;
    // A challenge answers once: a recorded digest cannot be replayed.
    netClearChallengeLocked(c);
    trustAddress(c->peerAddr);
    queueEvent(c, out, NET_EVENT_ONLINE);
    memcpy(out->event.name, netServer.devName, sizeof(out->event.name));
    // What happened on the connection before it was known to be the gateway goes with it.
    NetLinkFact& fact = out->event.link;
    fact.connectedMs = c->connectedWallMs;
    fact.peerAddr = c->peerAddr;
    memcpy(fact.drops, c->dropsUnreported, sizeof(fact.drops));
    memset(c->dropsUnreported, 0, sizeof(c->dropsUnreported));
    c->lastBeatMs = out->event.clockMs;
    c->loggedIn = 1;
    c->linkTimeout = NET_LINK_TICKS;
    netServer.stats.digestsAccepted++;
    NetGatewayLink& gw = netServer.stats.gateway;
    if (gw.serial != c->serial) {
        // A new gateway link; one that authenticates again on its connection goes on.
        gw = NetGatewayLink{};
        gw.serial = c->serial;
        gw.live = 1;
        gw.connectedMs = c->connectedWallMs;
        gw.authenticatedMs = netWallMs();
        gw.endCause = -1;
        gw.lastBeatMs = netNowMs();
    }
    dbgPrintf("auth ok\r\n");
    // The gateway is in: the other pending logins never were it, and leave without a line.
    for (NetConn& other : netServer.conns) {
        if (&other == c || other.sock == NET_INVALID_SOCK) continue;
        dbgPrintf("pending sock %d closed\r\n", (int)other.sock);
        netEndConnLocked(&other, nullptr, NET_END_REPLACED);
    }
}

// A heartbeat request: answered only for an authenticated gateway.
void netCmdCPHeartBeatAck(NetConn* c, const uint8_t*, size_t, NetReply* out) {
    if (!c->loggedIn) return;
    queueReply(c, out, NET_CMD_HEARTBEAT_ACK, nullptr, 0);
    c->linkTimeout = NET_LINK_TICKS;
    netServer.stats.heartbeats++;
    // Every gap, per link, for whoever judges the link.
    queueEvent(c, out, NET_EVENT_HEARTBEAT);
    out->event.link.gapMs = out->event.clockMs - c->lastBeatMs;
    c->lastBeatMs = out->event.clockMs;
    NetGatewayLink& gw = netServer.stats.gateway;
    if (gw.serial == c->serial) {  // the logged-in connection authenticated last; checked all the same
        NetGaps& gaps = gw.gaps;
        int64_t now = netNowMs(), gap = now - gw.lastBeatMs;
        if (gaps.count == 0 || gap < gaps.minMs) gaps.minMs = gap;
        if (gaps.count == 0 || gap > gaps.maxMs) gaps.maxMs = gap;
        gaps.sumMs += gap;
        gaps.count++;
        gw.lastBeatMs = now;
    }
    dbgPrintf("rcv heart beat req.\r\n");
}

// A data report: shown only for an authenticated gateway; no reply.
void onDataReport(NetConn* c, const uint8_t* payload, size_t n, NetReply* out) {
    if (!c->loggedIn) return;
    if (netDecodeReport(payload, n, &out->event.report) != 0) {
        netCountDropLocked(c, NET_DROP_SHORT_REPORT);
        return;
    }
    netServer.stats.dataReports++;
    queueEvent(c, out, NET_EVENT_REPORT);
}

}  // namespace

int netSendFrame(NetSock sock, const uint8_t* frame, size_t len) {
    int r = netSockSendAll(sock, frame, len, NET_SEND_TIMEOUT_MS);
    if (r != 0) {
        int err = netSockLastError();
        r = netSockPeerGone(sock, err) ? 2 : 1;
        dbgPrintf("net send fail %d%s\r\n", err, r == 2 ? ", peer gone" : "");
        if (r == 1) {
            NetLockGuard g;
            netServer.sendsGivenUp++;
        }
    }
    dbgDumpFrame("net send", frame, len);
    return r;
}

// Handles one checked frame; received says whether it came from the wire (a waiting login
// handled again did not, and is not counted twice).
static void handleFrame(uint8_t cmd, const uint8_t* payload, size_t n, uint32_t serial, NetRx* rx,
                        bool received) {
    // The challenge is drawn before the lock: a random source that waits (early boot)
    // must not hold up the tick or Stop.
    uint8_t challenge[NET_CHALLENGE_SIZE];
    bool haveChallenge = cmd == NET_CMD_LOGIN_REQ && netRandomBytes(challenge, sizeof(challenge)) == 0;

    NetReply out;
    out.txLen = 0;
    out.haveEvent = false;
    out.haveDrops = false;
    {
        NetLockGuard g;
        // The tick or Stop may have ended this connection since its bytes arrived.
        NetConn* c = netFindConnLocked(serial);
        if (rx && netRxUncounted(rx)) netCountRxLocked(c, rx);
        if (received) netServer.stats.framesByCommand[cmd < NET_STATS_COMMANDS ? cmd : 0]++;
        if (!c) return;
        switch (cmd) {
            case NET_CMD_LOGIN_REQ:
                netCmdCPLoginAck(c, payload, n, haveChallenge ? challenge : nullptr, &out);
                break;
            case NET_CMD_AUTH_REQ:
                netCmdCPAuthAck(c, payload, n, &out);
                break;
            case NET_CMD_HEARTBEAT_REQ:
                netCmdCPHeartBeatAck(c, payload, n, &out);
                break;
            case NET_CMD_DATA_REPORT:
                onDataReport(c, payload, n, &out);
                break;
            default:
                netCountDropLocked(c, NET_DROP_UNKNOWN_CMD);
                break;
        }
        out.haveDrops = netTakeDropsLocked(c, &out.drops);
    }
    if (out.haveDrops) netReportEvent(&out.drops);
    memset(challenge, 0, sizeof(challenge));
    int sent = out.txLen > 0 ? netSendFrame(out.sock, out.tx, out.txLen) : 0;
    if (sent != 0) {
        // A peer that does not take its replies is gone as far as the session goes; a
        // half-sent frame has broken its stream anyway. One that hung up right after its
        // request simply closed its link.
        // A refusal happened all the same, and before the end.
        if (out.haveEvent && out.event.kind == NET_EVENT_LOGIN_REFUSED) {
            out.event.timeMs = netWallMs();
            netReportEvent(&out.event);
        }
        NetEvent offline;
        bool ended = false;
        {
            NetLockGuard g;
            NetConn* c = netFindConnLocked(serial);
            if (c && c->sock == out.sock) {
                netEndConnLocked(c, &offline, sent == 2 ? NET_END_PEER_CLOSED : NET_END_NOT_READING);
                ended = true;
            }
        }
        if (ended) netReportEvent(&offline);
        return;
    }
    if (out.haveEvent) {
        out.event.timeMs = netWallMs();
        netReportEvent(&out.event);
    }
}

void netHandleFrame(uint8_t cmd, const uint8_t* payload, size_t n, uint32_t serial, NetRx* rx) {
    handleFrame(cmd, payload, n, serial, rx, true);
}

int64_t netAnswerWaitingLogins() {
    uint32_t due[NET_CONN_MAX];
    int count = 0;
    int64_t next = -1;
    char name[NET_NAME_SIZE];
    {
        NetLockGuard g;
        int64_t now = netNowMs();
        for (const NetConn& c : netServer.conns) {
            if (c.sock == NET_INVALID_SOCK || !c.loginWaiting) continue;
            int64_t left = pacedUntil(c.peerAddr) - now;
            if (left <= 0)
                due[count++] = c.serial;
            else if (next < 0 || left < next)
                next = left;
        }
        memcpy(name, netServer.devName, sizeof(name));
    }
    // As if each login came now: the name was right when it came, and is checked again.
    for (int i = 0; i < count; i++)
        handleFrame(NET_CMD_LOGIN_REQ, (const uint8_t*)name, strlen(name) + 1, due[i], nullptr, false);
    return next;
}
