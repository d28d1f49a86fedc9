// Data reports: decoding a payload and reading its fields.
#include "protocol/report.h"

#include <cstring>

#include "protocol/dbg.h"
#include "protocol/frame.h"

// Turns a data report payload into a fixed-size record: netDecodeReport checks both lengths,
// copies the raw fields and lets netReadReport derive the reading from the record alone. A refused
// payload leaves the record untouched.
int netDecodeReport(const uint8_t* payload, size_t n, TransmitterReport* report) {
    if (n < NET_REPORT_OFF_DATA) {
        dbgPrintf("report too short %u\r\n", (unsigned)n);
        return 1;
    }
    uint8_t dataLen = payload[NET_REPORT_OFF_DATALEN];
    // Bytes beyond the announced data are accepted and ignored; 11 + dataLen is only a minimum.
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
    netReadReport(report);
    return 0;
}

void netReadReport(TransmitterReport* r) {
    ReportReading& m = r->reading;
    // data[2] is either a marker or the humidity, so the kind must be settled before the values
    // below.
    m.kind = r->data[2] == NET_SENSOR_NOT_CONNECTED ? NET_REPORT_NOT_CONNECTED
             : r->data[2] == NET_SENSOR_LOW_BATTERY ? NET_REPORT_LOW_BATTERY
                                                    : NET_REPORT_READING;
    m.battery = (int16_t)((r->battery >> 4) * 10);  // the high nibble counts tens
    bool reading = m.kind == NET_REPORT_READING;
    // Signed, high byte first: 0x00 0xEB is 235, or 23.5 degrees, and 0xFF 0xF6 is -10.
    m.tenths = reading ? (int16_t)((r->data[0] << 8) | r->data[1]) : 0;
    m.humidity = reading ? (int8_t)r->data[2] : 0;
}
