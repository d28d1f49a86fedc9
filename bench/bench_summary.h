// What each transmitter sent during a bench run: reports, first and last seen, the last
// reading and the range of its readings, faults and low battery. Fixed-size: as many
// transmitters as the display counts, nothing allocated while the run goes on.
#pragma once

#include <cstdint>

#include "display/display_model.h"
#include "display/transmitter_index.h"
#include "protocol/frame.h"
#include "server/net_events.h"

struct BenchTransmitter {
    uint32_t id;
    uint64_t reports;
    int64_t firstMs, lastMs;           // wall clock of the first and last report
    TransmitterReport last;            // the last report as it came
    uint64_t readings;                 // reports that carried a temperature and humidity
    int32_t minTenths, maxTenths;      // temperature in tenths of a degree; when readings > 0
    int32_t minHumidity, maxHumidity;  // percent; when readings > 0
    int32_t minBattery;                // percent
    int32_t minRssi, maxRssi;          // dBm
    int64_t gapMs;                     // from the report before the last to the last; 0 after the first
    int64_t maxGapMs;                  // the longest time between two of its reports
    uint64_t sensorFaults;             // sensor not connected, or not detected
    uint64_t lowBattery;               // the low-battery flag, or below the bench's limit
};

struct BenchSummary {
    BenchTransmitter slots[UI_MAX_TRANSMITTERS];  // in the order first heard
    int32_t count;                                // slots in use
    uint64_t reportsNotKept;                      // reports of transmitters beyond the table's 500
    int32_t lowBatteryBelow;                      // battery percent counted as low (0: only the flag)
    TransmitterIndex index;                       // id to slot
};

// Empties s; a report's battery below lowBatteryBelow percent counts as low.
void benchSummaryClear(BenchSummary* s, int lowBatteryBelow);

// Adds one shown report. Returns its transmitter, or null when the table was full.
const BenchTransmitter* benchSummaryAdd(BenchSummary* s, const NetEvent* e);

// The transmitter of id, or null when it has not reported (or did not fit).
const BenchTransmitter* benchSummaryFind(const BenchSummary* s, uint32_t id);

// What a report says about its sensor and battery, as the display decodes data[2]: "not
// connected" and "low battery, not detected" are both a sensor that gave no reading.
bool benchSensorFault(const TransmitterReport* r);
bool benchLowBattery(const TransmitterReport* r, int lowBatteryBelow);
