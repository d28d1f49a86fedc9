// Fuzz target: the whole session. Arbitrary bytes are read as steps: stream pieces through
// the frame reader into the frame handler, ticks, connection ends, Stop/Start, and now and
// then the right digest for the last challenge. After every step the invariants hold: no
// challenge before a login, every reply a well-formed frame, no authentication without
// the right digest, the transmitter count never above 500.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "protocol/frame_reader.h"
#include "server/net_internal.h"
#include "server/ui_seam.h"
#include "tools/gateway/gw_client.h"
#include "ui/display_model.h"

namespace {

const char kName[] = "dev001";
const char kPassword[] = "fuzz-pw";

struct Run {
    int peer = -1;                 // the gateway's end of the connection
    uint32_t conn = 0;             // connection number handed to the handler
    FrameReader reader;            // the console's framing of the gateway's bytes
    bool loginSeen = false;        // a login request reached the handler on this connection
    bool lastDigestRight = false;  // the last digest handed over was the right one
    bool everRight = false;        // the right digest was handed over on this connection
    std::vector<uint8_t> challenge;
};

void newConnection(Run* r) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) abort();
    if (r->peer >= 0) close(r->peer);
    r->peer = sv[1];
    NetLockGuard g;
    for (NetConn& c : netServer.conns)
        if (c.sock != NET_INVALID_SOCK) netEndConnLocked(&c, nullptr);
    NetConn& c = netServer.conns[0];
    c.sock = sv[0];
    c.serial = ++netServer.connSerial;
    c.peerAddr = 0x7F000001;
    c.linkTimeout = NET_LINK_TICKS_ACCEPT;
    r->conn = c.serial;
    frameReaderReset(&r->reader);
    r->loginSeen = r->lastDigestRight = r->everRight = false;
    r->challenge.clear();
}

void handle(void* ctx, uint8_t cmd, const uint8_t* payload, size_t n) {
    Run* r = static_cast<Run*>(ctx);
    if (cmd == NET_CMD_LOGIN_REQ) r->loginSeen = true;
    if (cmd == NET_CMD_AUTH_REQ) r->lastDigestRight = false;  // random bytes
    netHandleFrame(cmd, payload, n, r->conn);
}

// Reads every reply the console sent and checks it.
void checkReplies(Run* r) {
    static std::vector<uint8_t> pending;
    uint8_t buf[4096];
    ssize_t n;
    while ((n = recv(r->peer, buf, sizeof(buf), MSG_DONTWAIT)) > 0)
        pending.insert(pending.end(), buf, buf + n);
    while (pending.size() >= NET_HEADER_SIZE) {
        if (memcmp(pending.data(), "QLTF", 4) != 0) abort();  // a reply that is not a frame
        size_t len = NET_HEADER_SIZE + netGet16(pending.data() + NET_OFF_LEN);
        if (pending.size() < len) break;
        uint8_t cmd;
        const uint8_t* payload;
        size_t pn;
        if (netCheckFrame(pending.data(), len, &cmd, &payload, &pn) != NET_FRAME_OK) abort();
        if (cmd == NET_CMD_LOGIN_ACK && pn == NET_LOGIN_ACK_SIZE) {
            if (!r->loginSeen) abort();  // a challenge nobody asked for
            r->challenge.assign(payload + 1, payload + pn);
        }
        if (cmd == NET_CMD_AUTH_ACK && pn == NET_AUTH_ACK_SIZE && !r->lastDigestRight)
            abort();  // let in without it
        pending.erase(pending.begin(), pending.begin() + (long)len);
    }
    if (n == 0) pending.clear();  // the console closed this connection
    NetServer s;
    netServerSnapshot(&s);
    for (const NetConn& c : s.conns)
        if (c.loggedIn && !r->everRight) abort();
    if (uiModelTransmitterCount() > UI_MAX_TRANSMITTERS) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    DisplayView none = {};
    uiModelInstall(&none);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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
            case 4:
                netServerTick();
                break;
            case 5: {  // the connection ends, as when the gateway hangs up
                char name[NET_NAME_SIZE];
                int ended;
                {
                    NetLockGuard g;
                    NetConn* c = netFindConnLocked(r.conn);
                    ended = c != nullptr;
                    if (c) netEndConnLocked(c, name);
                }
                if (ended) netReportOffline(name, r.conn);
                newConnection(&r);
                break;
            }
            case 6:  // Stop, then Start
                uiModelConnectionsEnded(netServerClose());
                newConnection(&r);
                break;
            case 7:  // the gateway answers the last challenge rightly
                if (!r.challenge.empty()) {
                    uint8_t digest[NET_DIGEST_SIZE];
                    gwDigest(r.challenge.data(), kPassword, digest);
                    r.lastDigestRight = r.everRight = true;
                    netHandleFrame(NET_CMD_AUTH_REQ, digest, sizeof(digest), r.conn);
                }
                break;
            default: {  // a piece of the byte stream
                size_t piece = i < size ? 1 + data[i++] % 64 : 0;
                if (piece > size - i) piece = size - i;
                frameReaderFeed(&r.reader, data + i, piece, handle, &r);
                i += piece;
            }
        }
        checkReplies(&r);
    }
    netServerClose();
    if (r.peer >= 0) close(r.peer);
    return 0;
}
