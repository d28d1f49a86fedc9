// The gateway's side of the protocol: connect, log in, authenticate, heartbeat and
// report. Shared by gateway-sim, the integration tests and the benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "protocol/frame_reader.h"
#include "server/net_socket.h"

struct GwFrame {
    uint8_t cmd;
    std::vector<uint8_t> payload;
};

struct GwClient {
    NetSock sock = NET_INVALID_SOCK;
    FrameReader reader;
    std::deque<GwFrame> inbox;  // frames received but not yet taken
    bool closedByPeer = false;

    GwClient() { frameReaderReset(&reader); }
    ~GwClient() { netSockClose(sock); }
    GwClient(const GwClient&) = delete;
    GwClient& operator=(const GwClient&) = delete;
};

// Connects (from the local address from, when given); returns 0, or 1 on failure.
int gwConnect(GwClient* c, const char* host, uint16_t port, const char* from = nullptr);
void gwClose(GwClient* c);

// Writes raw bytes (one or more frames, or a piece of one); returns 0, or 1 on failure.
int gwWrite(GwClient* c, const uint8_t* data, size_t len);
int gwSendFrame(GwClient* c, uint8_t cmd, const uint8_t* payload, size_t n);

// Waits up to timeoutMs for the next frame from the console. Returns 0 with the frame,
// 1 on time-out, 2 when the console closed the connection.
int gwRecvFrame(GwClient* c, int timeoutMs, GwFrame* out);

// Waits up to timeoutMs for the console to close the connection; returns 0 when it did.
int gwWaitClosed(GwClient* c, int timeoutMs);

// The digest the console expects: MD5 of the challenge and a 32-byte password block.
void gwDigest(const uint8_t* challenge, const char* password, uint8_t digest[16]);

// Encodes a data report payload (dataLen = data.size(); rssi is the raw signed byte).
std::vector<uint8_t> gwReportPayload(uint32_t id, uint8_t battery, uint8_t rssi,
                                     const std::vector<uint8_t>& data, uint32_t lead = 0);

// Sends data reports from transmitters first to last, each of its own number (so that a
// console's line tells which report it is), 64 frames a write, with a heartbeat request
// after every 1,000 and after the last: a console handles the frames in order, so the
// heartbeats keep the link however far the reports run ahead of it. Then waits up to
// timeoutMs for the answer to the last heartbeat, which comes once the console has handled
// every report. Returns 0, 1 when the link failed, 2 on time-out.
int gwSendNumberedReports(GwClient* c, uint32_t first, uint32_t last, int timeoutMs);

// Result of gwLogin.
enum { GW_OK = 0, GW_NAME_REFUSED = 1, GW_AUTH_REFUSED = 2, GW_NO_ANSWER = 3 };

// Logs in and authenticates. On GW_OK sets *serial; *digestOut (optional) receives the
// digest that was sent, for replay tests.
int gwLogin(GwClient* c, const char* name, const char* password, uint32_t* serial, int timeoutMs = 5000,
            uint8_t* digestOut = nullptr);
