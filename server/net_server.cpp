// The one-gateway session: request handlers, supervision tick, close and reset.
#include "server/net_server.h"

#include <chrono>
#include <cstring>

#include "protocol/dbg.h"
#include "protocol/md5.h"
#include "server/ui_seam.h"

NetServer netServer;
uint32_t authSerial = 1;
std::mutex netLock;

void netServerReset() {
    NetLockGuard g;
    memset(&netServer, 0, sizeof(netServer));
    netServer.listenSock = NET_INVALID_SOCK;
    netServer.clientSock = NET_INVALID_SOCK;
}

void netServerSnapshot(NetServer* out) {
    NetLockGuard g;
    *out = netServer;
}

void netRetireSockLocked(NetSock sock) {
    if (sock == NET_INVALID_SOCK) return;
    if (!netServer.threadAlive || netServer.retiredCount >= NET_RETIRED_MAX) {
        netSockClose(sock);
        return;
    }
    netSockShutdown(sock);
    netServer.retired[netServer.retiredCount++] = sock;
}

void netCloseRetiredLocked() {
    for (int i = 0; i < netServer.retiredCount; i++) netSockClose(netServer.retired[i]);
    netServer.retiredCount = 0;
}

static int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int netEndConnectionLocked(NetSock sock, uint32_t conn, char* name) {
    if (netServer.clientSock != sock || netServer.connSerial != conn) return 0;  // already ended
    netSockClose(sock);
    netServer.clientSock = NET_INVALID_SOCK;
    netServer.loggedIn = 0;
    netServer.linkTimeout = 0;
    netClearChallengeLocked();
    memcpy(name, netServer.devName, NET_NAME_SIZE);
    return 1;
}

void netClearChallengeLocked() {
    memset(netServer.authDigest, 0, sizeof(netServer.authDigest));
    netServer.authTimeout = 0;
}

static void queueReply(NetReply* out, uint8_t cmd, const uint8_t* payload, size_t n) {
    out->sock = netServer.clientSock;
    out->txLen = netBuildFrame(cmd, payload, n, out->tx);
}

void netCmdCPErrAck(uint8_t cmd, uint8_t code, NetReply* out) { queueReply(out, cmd, &code, 1); }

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
    if (nowMs() < netServer.authPacedUntil) {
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
static void refuseAuth(NetReply* out) {
    netCmdCPErrAck(NET_CMD_AUTH_ACK, NET_AUTH_REFUSED, out);
    netClearChallengeLocked();
    netServer.authPacedUntil = nowMs() + NET_AUTH_PACE_MS;
}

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
    netPut32(reply + 2, authSerial);
    queueReply(out, NET_CMD_AUTH_ACK, reply, sizeof(reply));
    authSerial++;
    // A challenge answers once: a recorded digest cannot be replayed.
    netClearChallengeLocked();
    out->online = 1;
    memcpy(out->name, netServer.devName, sizeof(out->name));
    netServer.loggedIn = 1;
    netServer.linkTimeout = NET_LINK_TICKS;
    dbgPrintf("auth ok\r\n");
}

void netCmdCPHeartBeatAck(const uint8_t*, size_t, NetReply* out) {
    if (!netServer.loggedIn) return;
    queueReply(out, NET_CMD_HEARTBEAT_ACK, nullptr, 0);
    netServer.linkTimeout = NET_LINK_TICKS;
    dbgPrintf("rcv heart beat req.\r\n");
}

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

void netHandleFrame(const uint8_t* frame, size_t len, uint32_t conn) {
    uint8_t cmd;
    const uint8_t* payload;
    size_t n;
    if (netCheckFrame(frame, len, &cmd, &payload, &n) != NET_FRAME_OK) return;

    // The challenge is drawn before the lock: a random source that waits (early boot)
    // must not hold up the tick or Stop.
    uint8_t challenge[NET_CHALLENGE_SIZE];
    bool haveChallenge = cmd == NET_CMD_LOGIN_REQ && netRandomBytes(challenge, sizeof(challenge)) == 0;

    NetReply out;
    out.txLen = 0;
    out.online = 0;
    out.haveReport = 0;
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
                if (netServer.loggedIn) out.haveReport = netDecodeReport(payload, n, &out.report) == 0;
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
        if (ended) uiGatewayOffline(name);
        return;
    }
    if (out.online) uiGatewayOnline(out.name);
    if (out.haveReport) uiTransmitterData(&out.report);
}

void netRecvMsg(const uint8_t* chunk, size_t count) {
    uint32_t conn;
    {
        NetLockGuard g;
        conn = netServer.connSerial;
    }
    netHandleFrame(chunk, count, conn);
}

void netServerTick() {
    int offline = 0;
    char name[NET_NAME_SIZE];
    {
        NetLockGuard g;
        if (netServer.linkTimeout != 0 && --netServer.linkTimeout == 0) {
            netServer.loggedIn = 0;
            netRetireSockLocked(netServer.clientSock);
            netServer.clientSock = NET_INVALID_SOCK;
            netClearChallengeLocked();
            memcpy(name, netServer.devName, sizeof(name));
            offline = 1;
            dbgPrintf("link timeout\r\n");
        }
        if (netServer.authTimeout != 0 && --netServer.authTimeout == 0) netClearChallengeLocked();
    }
    if (offline) uiGatewayOffline(name);
}

void netServerClose() {
    NetLockGuard g;
    netRetireSockLocked(netServer.clientSock);
    netServer.clientSock = NET_INVALID_SOCK;
    // Shut down first: the network thread's wait would otherwise keep the port listening.
    netSockShutdown(netServer.listenSock);
    netSockClose(netServer.listenSock);
    netServer.listenSock = NET_INVALID_SOCK;
    netServer.threadRun = 0;
    netServer.loggedIn = 0;
    netServer.linkTimeout = 0;
    netClearChallengeLocked();
}
