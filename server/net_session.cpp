// The one-gateway session: what each checked frame does (login and MD5 authentication,
// heartbeats, data reports), the replies, and the events for the display.
#include <cstring>

#include "protocol/dbg.h"
#include "protocol/md5.h"
#include "server/net_internal.h"
#include "server/ui_seam.h"

namespace {

// What a handler leaves to do once the lock is released: a reply to send, an event to show.
struct NetReply {
    NetSock sock;
    size_t txLen;
    uint8_t tx[NET_HEADER_SIZE + NET_LOGIN_ACK_SIZE];  // the largest reply: login accepted
    bool haveEvent;
    UiEvent event;
};

void queueReply(NetReply* out, uint8_t cmd, const uint8_t* payload, size_t n) {
    out->sock = netServer.clientSock;
    out->txLen = netBuildFrame(cmd, payload, n, out->tx);
}

void queueEvent(NetReply* out, int kind) {
    out->haveEvent = true;
    out->event.kind = kind;
    out->event.conn = netServer.connSerial;
    out->event.name[0] = '\0';
}

void netCmdCPErrAck(uint8_t cmd, uint8_t code, NetReply* out) { queueReply(out, cmd, &code, 1); }

// A login request: the device name, answered with a fresh challenge or a refusal.
// challengeBytes: NET_CHALLENGE_SIZE random bytes drawn before the lock was taken, or null
// when the random source failed (the login is then refused).
void netCmdCPLoginAck(const uint8_t* payload, size_t n, const uint8_t* challengeBytes, NetReply* out) {
    // The name ends at its NUL, or at the end of the payload when there is none.
    const void* nul = memchr(payload, 0, n);
    size_t nameLen = nul ? (size_t)((const uint8_t*)nul - payload) : n;
    if (nameLen != strlen(netServer.devName) || memcmp(payload, netServer.devName, nameLen) != 0) {
        netCmdCPErrAck(NET_CMD_LOGIN_ACK, NET_LOGIN_REFUSED, out);
        dbgPrintf("%s error unknown device name\r\n", "netCmdCPLoginAck");
        return;
    }
    // Online guessing is paced: after a refused digest no challenge for a second, for
    // any connection. The gateway retries its login as it would after a lost reply.
    if (netNowMs() < netServer.authPacedUntil) {
        dbgPrintf("%s paced after a refused digest\r\n", "netCmdCPLoginAck");
        return;
    }
    if (challengeBytes == nullptr) {
        // Never fall back to a guessable challenge.
        netCmdCPErrAck(NET_CMD_LOGIN_ACK, NET_LOGIN_REFUSED, out);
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
    MD5Final(netServer.authDigest, &ctx);
    memset(msg + NET_CHALLENGE_SIZE, 0, NET_SECRET_BLOCK);  // no copy of the password left behind
    memset(&ctx, 0, sizeof(ctx));
    netServer.authTimeout = NET_AUTH_TICKS;

    queueReply(out, NET_CMD_LOGIN_ACK, reply, sizeof(reply));
    dbgPrintf("rcv login req.\r\n");
    // Without the password only the first login of a connection buys it time: repeated
    // logins cannot hold the one gateway slot.
    if (netServer.loggedIn || !netServer.loginAnswered) netServer.linkTimeout = NET_LINK_TICKS;
    netServer.loginAnswered = 1;
}

// Refuses a digest: the challenge is spent and the next one waits out the pace.
void refuseAuth(NetReply* out) {
    netCmdCPErrAck(NET_CMD_AUTH_ACK, NET_AUTH_REFUSED, out);
    netClearChallengeLocked();
    netServer.authPacedUntil = netNowMs() + NET_AUTH_PACE_MS;
}

// An authentication request: the digest of the outstanding challenge and the password.
void netCmdCPAuthAck(const uint8_t* payload, size_t n, NetReply* out) {
    if (n != NET_DIGEST_SIZE) {
        refuseAuth(out);
        dbgPrintf("%s error len %d\r\n", "netCmdCPAuthAck", (int)n);
        return;
    }
    if (netServer.authTimeout == 0 || memcmp(payload, netServer.authDigest, NET_DIGEST_SIZE) != 0) {
        refuseAuth(out);
        return;
    }
    uint8_t reply[NET_AUTH_ACK_SIZE] = {0x00, NET_AUTH_ACK_MARK};
    netPut32(reply + 2, netServer.authSerial);
    queueReply(out, NET_CMD_AUTH_ACK, reply, sizeof(reply));
    netServer.authSerial++;
    // A challenge answers once: a recorded digest cannot be replayed.
    netClearChallengeLocked();
    queueEvent(out, UI_EVENT_ONLINE);
    memcpy(out->event.name, netServer.devName, sizeof(out->event.name));
    netServer.loggedIn = 1;
    netServer.linkTimeout = NET_LINK_TICKS;
    dbgPrintf("auth ok\r\n");
}

// A heartbeat request: answered only for an authenticated gateway.
void netCmdCPHeartBeatAck(const uint8_t*, size_t, NetReply* out) {
    if (!netServer.loggedIn) return;
    queueReply(out, NET_CMD_HEARTBEAT_ACK, nullptr, 0);
    netServer.linkTimeout = NET_LINK_TICKS;
    dbgPrintf("rcv heart beat req.\r\n");
}

// A data report: shown only for an authenticated gateway; no reply.
void onDataReport(const uint8_t* payload, size_t n, NetReply* out) {
    if (!netServer.loggedIn) return;
    if (netDecodeReport(payload, n, &out->event.report) == 0) queueEvent(out, UI_EVENT_REPORT);
}

}  // namespace

int netSendFrame(NetSock sock, const uint8_t* frame, size_t len) {
    int r = netSockSendAll(sock, frame, len, NET_SEND_TIMEOUT_MS);
    if (r != 0) {
        dbgPrintf("net send fail %d\r\n", netSockLastError());
        NetLockGuard g;
        netServer.sendsGivenUp++;
    }
    dbgDumpFrame("net send", frame, len);
    return r;
}

void netHandleFrame(uint8_t cmd, const uint8_t* payload, size_t n, uint32_t conn) {
    // The challenge is drawn before the lock: a random source that waits (early boot)
    // must not hold up the tick or Stop.
    uint8_t challenge[NET_CHALLENGE_SIZE];
    bool haveChallenge = cmd == NET_CMD_LOGIN_REQ && netRandomBytes(challenge, sizeof(challenge)) == 0;

    NetReply out;
    out.txLen = 0;
    out.haveEvent = false;
    {
        NetLockGuard g;
        // The tick or Stop may have ended this connection since its bytes arrived.
        if (conn != netServer.connSerial || netServer.clientSock == NET_INVALID_SOCK) return;
        switch (cmd) {
            case NET_CMD_LOGIN_REQ:
                netCmdCPLoginAck(payload, n, haveChallenge ? challenge : nullptr, &out);
                break;
            case NET_CMD_AUTH_REQ:
                netCmdCPAuthAck(payload, n, &out);
                break;
            case NET_CMD_HEARTBEAT_REQ:
                netCmdCPHeartBeatAck(payload, n, &out);
                break;
            case NET_CMD_DATA_REPORT:
                onDataReport(payload, n, &out);
                break;
            default:
                break;
        }
    }
    memset(challenge, 0, sizeof(challenge));
    if (out.txLen > 0 && netSendFrame(out.sock, out.tx, out.txLen) != 0) {
        // A peer that does not take its replies is gone as far as the session goes; a
        // half-sent frame has broken its stream anyway.
        char name[NET_NAME_SIZE];
        int ended;
        {
            NetLockGuard g;
            ended = netEndConnectionLocked(out.sock, conn, name);
        }
        if (ended) netReportOffline(name, conn);
        return;
    }
    if (out.haveEvent) {
        out.event.timeMs = uiNowMs();
        uiReportEvent(&out.event);
    }
}
