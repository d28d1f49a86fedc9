// Gateway frames: building, checking one complete frame, and decoding data reports.
#include "protocol/frame.h"

#include <cstring>

#include "protocol/crc16.h"
#include "protocol/dbg.h"

const uint8_t NET_MAGIC[NET_MAGIC_SIZE] = {'Q', 'L', 'T', 'F'};

size_t netBuildFrame(uint8_t cmd, const uint8_t* payload, size_t n, uint8_t* out) {
    if (n > NET_MAX_PAYLOAD) return 0;
    memcpy(out, NET_MAGIC, NET_MAGIC_SIZE);
    out[NET_OFF_RESERVED] = 0;
    out[NET_OFF_CMD] = cmd;
    netPut16(out + NET_OFF_LEN, (uint16_t)n);
    if (n > 0) memcpy(out + NET_HEADER_SIZE, payload, n);
    netPut16(out + NET_OFF_CRC, netCrc16(out + NET_OFF_LEN, n + 2));
    return n + NET_HEADER_SIZE;
}

int netCheckFrame(const uint8_t* chunk, size_t count, uint8_t* cmd, const uint8_t** payload, size_t* n) {
    dbgDumpFrame("net rcv", chunk, count);
    if (count < NET_MAGIC_SIZE || memcmp(chunk, NET_MAGIC, NET_MAGIC_SIZE) != 0) {
        dbgPrintf("msg head error\r\n");
        return NET_FRAME_BAD_HEAD;
    }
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

int netDecodeReport(const uint8_t* payload, size_t n, TransmitterReport* report) {
    if (n < NET_REPORT_OFF_DATA) {
        dbgPrintf("report too short %u\r\n", (unsigned)n);
        return 1;
    }
    uint8_t dataLen = payload[NET_REPORT_OFF_DATALEN];
    if (dataLen < NET_REPORT_MIN_DATA || n < NET_REPORT_OFF_DATA + dataLen) {
        dbgPrintf("report data len wrong %u of %u\r\n", (unsigned)dataLen, (unsigned)n);
        return 1;
    }
    memset(report, 0, sizeof(*report));
    report->leadValue = netGet32(payload + NET_REPORT_OFF_LEAD);
    report->transmitterId = netGet32(payload + NET_REPORT_OFF_ID);
    report->battery = payload[NET_REPORT_OFF_BATTERY];
    report->rssi = (int8_t)payload[NET_REPORT_OFF_RSSI];
    size_t keep = dataLen < NET_REPORT_MAX_DATA ? dataLen : NET_REPORT_MAX_DATA;
    report->dataLen = (uint8_t)keep;  // the record holds what it kept
    memcpy(report->data, payload + NET_REPORT_OFF_DATA, keep);
    return 0;
}
