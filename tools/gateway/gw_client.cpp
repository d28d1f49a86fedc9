// The gateway's side of the protocol over a blocking client socket.
#include "tools/gateway/gw_client.h"

#include <chrono>
#include <cstring>

#include "protocol/frame.h"
#include "protocol/md5.h"
#include "protocol/report.h"

// Closes any earlier connection first, so one client can be used again, as the replay mode does.
// The reader, the inbox and the closed flag are reset too; otherwise half a frame or an old answer
// from the last link would be taken for part of the new one. Returns 0 when connected, 1 when not.
int gwConnect(GwClient* c, const char* host, uint16_t port, const char* from) {
    gwClose(c);
    c->sock = netSockConnect(host, port, from);
    frameReaderReset(&c->reader);
    c->inbox.clear();
    c->closedByPeer = false;
    return c->sock == NET_INVALID_SOCK ? 1 : 0;
}

// Marking the socket invalid makes later writes and reads fail instead of using a closed handle.
// Frames already in the inbox stay readable until the next gwConnect.
void gwClose(GwClient* c) {
    netSockClose(c->sock);
    c->sock = NET_INVALID_SOCK;
}

int gwWrite(GwClient* c, const uint8_t* data, size_t len) {
    if (c->sock == NET_INVALID_SOCK) return 1;
    return netSockSendAll(c->sock, data, len, 10000);
}

int gwSendFrame(GwClient* c, uint8_t cmd, const uint8_t* payload, size_t n) {
    uint8_t frame[NET_MAX_FRAME];
    size_t len = netBuildFrame(cmd, payload, n, frame);
    // A length of 0 from netBuildFrame counts as a failure and nothing is written.
    return len == 0 ? 1 : gwWrite(c, frame, len);
}

// Called by the frame reader for a finished frame, with the client that pump passed as ctx. The
// payload is copied, so the queued frame does not depend on pump's stack buffer.
static void toInbox(void* ctx, uint8_t cmd, const uint8_t* payload, size_t n) {
    GwFrame fr;
    fr.cmd = cmd;
    fr.payload.assign(payload, payload + n);
    static_cast<GwClient*>(ctx)->inbox.push_back(std::move(fr));
}

// Reads whatever arrives within ms into the inbox; returns 0 on data, 1 on time-out, 2 on close.
static int pump(GwClient* c, int ms) {
    // Once a close has been seen, the answer stays 2 until gwConnect clears the flag.
    if (c->closedByPeer || c->sock == NET_INVALID_SOCK) return 2;
    int ready;
    if (netSockWaitReadable(&c->sock, 1, ms, &ready) <= 0) return 1;
    uint8_t buf[4096];
    int n = netSockRecv(c->sock, buf, sizeof(buf));
    // Both an orderly end of the stream and a receive error count as a close.
    if (n <= 0) {
        c->closedByPeer = true;
        return 2;
    }
    // One read may complete several frames or none, so the 0 returned below means bytes came, not
    // that a frame is ready.
    frameReaderFeed(&c->reader, buf, (size_t)n, toInbox, c);
    return 0;
}

// The deadline is fixed once, so a frame arriving in small pieces cannot stretch the wait. Returns
// 0 with a frame, 1 on time-out, 2 on close.
int gwRecvFrame(GwClient* c, int timeoutMs, GwFrame* out) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The inbox comes before the clock and the socket, so frames received ahead of a close are
        // still handed out, and a queued frame is returned even with a time-out of 0.
        if (!c->inbox.empty()) {
            *out = std::move(c->inbox.front());
            c->inbox.pop_front();
            return 0;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) return 1;
        int r = pump(c, (int)left.count());
        if (r == 2) return 2;
    }
}

// Returns 0 once the peer has closed and 1 on time-out. Frames that arrive meanwhile are kept in
// the inbox for gwRecvFrame.
int gwWaitClosed(GwClient* c, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) return 1;
        if (pump(c, (int)left.count()) == 2) return 0;
    }
}

void gwDigest(const uint8_t* challenge, const char* password, uint8_t digest[16]) {
    // The zeros pad the password to a fixed block, so the hashed length is the same for every
    // password.
    uint8_t msg[NET_CHALLENGE_SIZE + NET_SECRET_BLOCK] = {0};
    memcpy(msg, challenge, NET_CHALLENGE_SIZE);
    // The limit leaves at least one zero at the end of the block; a longer password is cut to fit.
    size_t len = strnlen(password, NET_SECRET_BLOCK - 1);
    memcpy(msg + NET_CHALLENGE_SIZE, password, len);
    md5Digest(msg, sizeof(msg), digest);
}

std::vector<uint8_t> gwReportPayload(uint32_t id, uint8_t battery, uint8_t rssi,
                                     const std::vector<uint8_t>& data, uint32_t lead) {
    std::vector<uint8_t> p(NET_REPORT_OFF_DATA + data.size());
    netPut32(p.data() + NET_REPORT_OFF_LEAD, lead);
    netPut32(p.data() + NET_REPORT_OFF_ID, id);
    p[NET_REPORT_OFF_BATTERY] = battery;
    p[NET_REPORT_OFF_RSSI] = rssi;
    // The length field is one byte, so data must not exceed 255 bytes.
    p[NET_REPORT_OFF_DATALEN] = (uint8_t)data.size();
    if (!data.empty()) memcpy(p.data() + NET_REPORT_OFF_DATA, data.data(), data.size());
    return p;
}

int gwSendNumberedReports(GwClient* c, uint32_t first, uint32_t last, int timeoutMs) {
    const uint32_t kFramesPerWrite = 64, kBeatEvery = 1000;
    std::vector<uint8_t> batch;
    uint8_t frame[NET_MAX_FRAME];
    int heartbeats = 0;
    for (uint32_t id = first; id <= last; id++) {
        auto p = gwReportPayload(id, 0x95, 0xC4, {0x00, 0xFA, 0x37});
        size_t len = netBuildFrame(NET_CMD_DATA_REPORT, p.data(), p.size(), frame);
        batch.insert(batch.end(), frame, frame + len);
        // A beat follows every 1000th report and the last: ids 1 to 2500 give beats after 1000,
        // 2000 and 2500.
        bool beat = (id - first) % kBeatEvery == kBeatEvery - 1 || id == last;
        // A beat also forces the batch out, so its heartbeat comes after all the reports before it
        // on the wire.
        if ((id - first) % kFramesPerWrite == kFramesPerWrite - 1 || beat) {
            if (gwWrite(c, batch.data(), batch.size()) != 0) return 1;
            batch.clear();
        }
        if (beat) {
            if (gwSendFrame(c, NET_CMD_HEARTBEAT_REQ, nullptr, 0) != 0) return 1;
            heartbeats++;
        }
    }
    // Starts after the last write, so timeoutMs covers the wait for all the answers together, not
    // the sending.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (heartbeats > 0) {
        int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(
                       deadline - std::chrono::steady_clock::now())
                       .count();
        GwFrame f;
        int got = gwRecvFrame(c, left > 0 ? left : 0, &f);
        // The codes swap meaning here: a time-out (1) is returned as 2, and a close (2) as 1.
        if (got != 0) return got == 1 ? 2 : 1;
        if (f.cmd == NET_CMD_HEARTBEAT_ACK) heartbeats--;
    }
    return 0;
}

int gwLogin(GwClient* c, const char* name, const char* password, uint32_t* serial, int timeoutMs,
            uint8_t* digestOut) {
    GwFrame f;
    // The + 1 sends the name's terminating zero as well.
    if (gwSendFrame(c, NET_CMD_LOGIN_REQ, (const uint8_t*)name, strlen(name) + 1) != 0) return GW_NO_ANSWER;
    if (gwRecvFrame(c, timeoutMs, &f) != 0 || f.cmd != NET_CMD_LOGIN_ACK) return GW_NO_ANSWER;
    // The size test comes first because the challenge is read from the bytes after the status. A
    // wrong size counts as a refused name.
    if (f.payload.size() != NET_LOGIN_ACK_SIZE || f.payload[0] != 0) return GW_NAME_REFUSED;
    uint8_t digest[NET_DIGEST_SIZE];
    gwDigest(f.payload.data() + 1, password, digest);
    // Copied before the console answers, so the caller has the digest even when authentication is
    // refused.
    if (digestOut) memcpy(digestOut, digest, sizeof(digest));
    if (gwSendFrame(c, NET_CMD_AUTH_REQ, digest, sizeof(digest)) != 0) return GW_NO_ANSWER;
    if (gwRecvFrame(c, timeoutMs, &f) != 0 || f.cmd != NET_CMD_AUTH_ACK) return GW_NO_ANSWER;
    // The size test also covers the serial read at offset 2; *serial is written only on success.
    if (f.payload.size() != NET_AUTH_ACK_SIZE || f.payload[0] != 0) return GW_AUTH_REFUSED;
    *serial = netGet32(f.payload.data() + 2);
    return GW_OK;
}
