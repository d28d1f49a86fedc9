// Gateway frames: building and checking one complete frame.
#include "protocol/frame.h"

#include <cstring>

#include "protocol/crc16.h"
#include "protocol/dbg.h"

// Builds a frame in the caller's buffer, and checks one that has arrived whole. netCheckFrame
// copies nothing: the payload it returns points into chunk and lives only as long as those bytes.
const uint8_t NET_MAGIC[NET_MAGIC_SIZE] = {'Q', 'L', 'T', 'F'};

size_t netBuildFrame(uint8_t cmd, const uint8_t* payload, size_t n, uint8_t* out) {
    if (n > NET_MAX_PAYLOAD) return 0;
    memcpy(out, NET_MAGIC, NET_MAGIC_SIZE);
    out[NET_OFF_RESERVED] = 0;
    out[NET_OFF_CMD] = cmd;
    netPut16(out + NET_OFF_LEN, (uint16_t)n);
    if (n > 0) memcpy(out + NET_HEADER_SIZE, payload, n);
    // The length must be in place first, as the sum covers its two bytes: n = 3 sums 5 bytes.
    netPut16(out + NET_OFF_CRC, netCrc16(out + NET_OFF_LEN, n + 2));
    return n + NET_HEADER_SIZE;
}

int netCheckFrame(const uint8_t* chunk, size_t count, uint8_t* cmd, const uint8_t** payload, size_t* n) {
    dbgDumpFrame("net rcv", chunk, count);
    if (count < NET_MAGIC_SIZE || memcmp(chunk, NET_MAGIC, NET_MAGIC_SIZE) != 0) {
        dbgPrintf("msg head error\r\n");
        return NET_FRAME_BAD_HEAD;
    }
    // The size test comes first, so the length field is read only when the whole header is there.
    if (count < NET_HEADER_SIZE || netGet16(chunk + NET_OFF_LEN) + NET_HEADER_SIZE != count) {
        dbgPrintf("len wrong\r\n");
        return NET_FRAME_BAD_LEN;
    }
    if (netCrc16(chunk + NET_OFF_LEN, count - NET_OFF_LEN) != netGet16(chunk + NET_OFF_CRC)) {
        dbgPrintf("crc error\r\n");
        return NET_FRAME_BAD_CRC;
    }
    *cmd = chunk[NET_OFF_CMD];
    *payload = chunk + NET_HEADER_SIZE;
    *n = count - NET_HEADER_SIZE;
    return NET_FRAME_OK;
}
