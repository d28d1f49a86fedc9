// Gateway frames: "QLTF", reserved, cmd, CRC-16 (high byte first) over len+payload,
// big-endian 16-bit len, payload. Every wire integer is big-endian.
#pragma once

#include <cstddef>
#include <cstdint>

// Frame layout: magic(4) + reserved(1) + cmd(1) + crc(2) + len(2), then the payload.
constexpr size_t NET_MAGIC_SIZE = 4;
constexpr size_t NET_OFF_RESERVED = 4;
constexpr size_t NET_OFF_CMD = 5;
constexpr size_t NET_OFF_CRC = 6;
constexpr size_t NET_OFF_LEN = 8;
constexpr size_t NET_HEADER_SIZE = NET_MAGIC_SIZE + 1 + 1 + 2 + 2;   // 10
constexpr size_t NET_MAX_FRAME = 2048;                               // the receive buffer
constexpr size_t NET_MAX_PAYLOAD = NET_MAX_FRAME - NET_HEADER_SIZE;  // 2038

extern const uint8_t NET_MAGIC[NET_MAGIC_SIZE];  // "QLTF"

// Command codes.
constexpr uint8_t NET_CMD_LOGIN_REQ = 1;
constexpr uint8_t NET_CMD_LOGIN_ACK = 2;
constexpr uint8_t NET_CMD_AUTH_REQ = 3;
constexpr uint8_t NET_CMD_AUTH_ACK = 4;
constexpr uint8_t NET_CMD_DATA_REPORT = 5;
constexpr uint8_t NET_CMD_HEARTBEAT_REQ = 6;
constexpr uint8_t NET_CMD_HEARTBEAT_ACK = 7;

// Payload sizes and fixed values of the console's replies.
constexpr size_t NET_CHALLENGE_SIZE = 256;
constexpr size_t NET_DIGEST_SIZE = 16;
constexpr size_t NET_LOGIN_ACK_SIZE = 1 + NET_CHALLENGE_SIZE;  // result + challenge
constexpr size_t NET_AUTH_ACK_SIZE = 1 + 1 + 4;                // 0x00, 0x0A, serial
constexpr uint8_t NET_AUTH_ACK_MARK = 0x0A;
constexpr uint8_t NET_LOGIN_REFUSED = 2;
constexpr uint8_t NET_AUTH_REFUSED = 4;
constexpr size_t NET_NAME_SIZE = 32;     // device name or password: 31 bytes and a NUL
constexpr size_t NET_SECRET_BLOCK = 32;  // password block appended to the challenge

inline void netPut16(uint8_t* p, uint16_t v) {
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}
inline void netPut32(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}
inline uint16_t netGet16(const uint8_t* p) { return (uint16_t)((p[0] << 8) | p[1]); }
inline uint32_t netGet32(const uint8_t* p) {
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | (uint32_t)p[3];
}

// Builds one frame into out (room for n + 10 bytes). Returns the frame length,
// or 0 when n exceeds NET_MAX_PAYLOAD.
size_t netBuildFrame(uint8_t cmd, const uint8_t* payload, size_t n, uint8_t* out);

// Result codes of netCheckFrame.
enum {
    NET_FRAME_OK = 0,
    NET_FRAME_BAD_HEAD = 1,  // magic missing
    NET_FRAME_BAD_LEN = 2,   // len + 10 differs from the byte count
    NET_FRAME_BAD_CRC = 3,
};

// Checks exactly one complete frame of count bytes (traces "net rcv" and the reason
// of a rejection). Returns NET_FRAME_OK and sets cmd, payload and n, or a reason code.
int netCheckFrame(const uint8_t* chunk, size_t count, uint8_t* cmd, const uint8_t** payload, size_t* n);
