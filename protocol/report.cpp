// Data reports: decoding a payload and reading its fields.
#include "protocol/report.h"

#include <cstring>

#include "protocol/dbg.h"
#include "protocol/frame.h"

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

int netReportKind(const TransmitterReport* r) {
    if (r->data[2] == NET_SENSOR_NOT_CONNECTED) return NET_REPORT_NOT_CONNECTED;
    if (r->data[2] == NET_SENSOR_LOW_BATTERY) return NET_REPORT_LOW_BATTERY;
    return NET_REPORT_READING;
}
int netReportBattery(const TransmitterReport* r) { return (r->battery >> 4) * 10; }
int netReportTemperatureTenths(const TransmitterReport* r) {
    return (int16_t)((r->data[0] << 8) | r->data[1]);
}
int netReportHumidity(const TransmitterReport* r) { return (int8_t)r->data[2]; }
