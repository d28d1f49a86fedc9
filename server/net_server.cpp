// The one-gateway session: request handlers, supervision tick, close and reset.
#include "server/net_server.h"

#include <cstring>

#include "protocol/dbg.h"
#include "protocol/md5.h"
#include "server/ui_seam.h"

NetServer netServer;
uint32_t authSerial = 1;
std::mutex netLock;

void netServerReset() {
    std::lock_guard<std::mutex> g(netLock);
    memset(&netServer, 0, sizeof(netServer));
    netServer.listenSock = NET_INVALID_SOCK;
    netServer.clientSock = NET_INVALID_SOCK;
}

void netServerSnapshot(NetServer* out) {
    std::lock_guard<std::mutex> g(netLock);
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

void netClearChallengeLocked() {
    memset(netServer.authDigest, 0, sizeof(netServer.authDigest));
    netServer.authTimeout = 0;
}

static void queueReply(NetReply* out, uint8_t cmd, const uint8_t* payload, size_t n) {
    out->sock = netServer.clientSock;
    out->txLen = netBuildFrame(cmd, payload, n, out->tx);
}

void netCmdCPErrAck(uint8_t cmd, uint8_t code, NetReply* out) { queueReply(out, cmd, &code, 1); }

void netCmdCPLoginAck(const uint8_t* payload, size_t n, NetReply* out) {
    // The name ends at its NUL, or at the end of the payload when there is none.
    const void* nul = memchr(payload, 0, n);
    size_t nameLen = nul ? (size_t)((const uint8_t*)nul - payload) : n;
    if (nameLen != strlen(netServer.devName) || memcmp(payload, netServer.devName, nameLen) != 0) {
        netCmdCPErrAck(NET_CMD_LOGIN_ACK, NET_LOGIN_REFUSED, out);
        dbgPrintf("%s error unknown device name\r\n", "netCmdCPLoginAck");
        return;
    }

    uint8_t reply[NET_LOGIN_ACK_SIZE];
    uint8_t* challenge = reply + 1;
    if (netRandomBytes(challenge, NET_CHALLENGE_SIZE) != 0) {
        // Never fall back to a guessable challenge.
        netCmdCPErrAck(NET_CMD_LOGIN_ACK, NET_LOGIN_REFUSED, out);
        dbgPrintf("%s error random source\r\n", "netCmdCPLoginAck");
        return;
    }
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
    netServer.linkTimeout = NET_LINK_TICKS;
}

void netCmdCPAuthAck(const uint8_t* payload, size_t n, NetReply* out) {
    if (n != NET_DIGEST_SIZE) {
        netCmdCPErrAck(NET_CMD_AUTH_ACK, NET_AUTH_REFUSED, out);
        dbgPrintf("%s error len %d\r\n", "netCmdCPAuthAck", (int)n);
        return;
    }
    if (netServer.authTimeout == 0 || memcmp(payload, netServer.authDigest, NET_DIGEST_SIZE) != 0) {
        netCmdCPErrAck(NET_CMD_AUTH_ACK, NET_AUTH_REFUSED, out);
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
        std::lock_guard<std::mutex> g(netLock);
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

    NetReply out;
    out.txLen = 0;
    out.online = 0;
    out.haveReport = 0;
    {
        std::lock_guard<std::mutex> g(netLock);
        // The tick or Stop may have ended this connection since its bytes arrived.
        if (conn != netServer.connSerial || netServer.clientSock == NET_INVALID_SOCK) return;
        switch (cmd) {
            case NET_CMD_LOGIN_REQ:
                netCmdCPLoginAck(payload, n, &out);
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
    if (out.txLen > 0) netSendFrame(out.sock, out.tx, out.txLen);
    if (out.online) uiGatewayOnline(out.name);
    if (out.haveReport) uiTransmitterData(&out.report);
}

void netRecvMsg(const uint8_t* chunk, size_t count) {
    uint32_t conn;
    {
        std::lock_guard<std::mutex> g(netLock);
        conn = netServer.connSerial;
    }
    netHandleFrame(chunk, count, conn);
}

void netServerTick() {
    int offline = 0;
    char name[NET_NAME_SIZE];
    {
        std::lock_guard<std::mutex> g(netLock);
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
    std::lock_guard<std::mutex> g(netLock);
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
