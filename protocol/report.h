// Data reports: the payload's layout, its decoding, and what its fields mean (what
// data[2] says, the battery's steps, the temperature in tenths, the humidity).
#pragma once

#include <cstddef>
#include <cstdint>

// Data report payload: leadValue(4) id(4) battery(1) rssi(1) dataLen(1) data(dataLen).
constexpr size_t NET_REPORT_OFF_LEAD = 0;
constexpr size_t NET_REPORT_OFF_ID = 4;
constexpr size_t NET_REPORT_OFF_BATTERY = 8;
constexpr size_t NET_REPORT_OFF_RSSI = 9;
constexpr size_t NET_REPORT_OFF_DATALEN = 10;
constexpr size_t NET_REPORT_OFF_DATA = 11;
constexpr size_t NET_REPORT_MAX_DATA = 9;
constexpr size_t NET_REPORT_MIN_DATA = 3;  // data[2] chooses what data[0..1] mean
constexpr uint8_t NET_SENSOR_NOT_CONNECTED = 0x80;
constexpr uint8_t NET_SENSOR_LOW_BATTERY = 0x81;

// What a report's data[2] says.
enum { NET_REPORT_READING = 0, NET_REPORT_NOT_CONNECTED = 1, NET_REPORT_LOW_BATTERY = 2 };

// What a report means, decoded once when it arrives and handed on with it: the views and
// the bench read these, never the raw bytes again.
struct ReportReading {
    int8_t kind;       // NET_REPORT_READING, NET_REPORT_NOT_CONNECTED or NET_REPORT_LOW_BATTERY
    int16_t battery;   // percent, 0..150
    int16_t tenths;    // temperature in tenths of a degree, exact; for a reading
    int16_t humidity;  // percent, may be negative; for a reading
};

struct TransmitterReport {
    uint32_t leadValue;
    uint32_t transmitterId;
    uint8_t battery;
    int8_t rssi;
    uint8_t dataLen;
    uint8_t data[NET_REPORT_MAX_DATA];
    ReportReading reading;  // decoded from the fields above
};

// Decodes a data report payload of n bytes, its reading included. Returns 0 on success
// (data beyond 9 bytes is cut), 1 when the payload is too short or dataLen is below 3.
int netDecodeReport(const uint8_t* payload, size_t n, TransmitterReport* report);

// Decodes report->reading from its raw fields: what netDecodeReport does last, for a report
// put together field by field (tests, benchmarks).
void netReadReport(TransmitterReport* report);
