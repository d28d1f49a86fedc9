// What each transmitter sent during a bench run: reports, first and last seen, the last
// reading and the range of its readings, faults and low battery. Fixed-size: as many
// transmitters as the display counts, nothing allocated while the run goes on. Expected
// transmitters always have their slots; the others take what is left, and those that find
// none are counted.
#pragma once

#include <cstdint>

#include "protocol/frame.h"
#include "protocol/transmitter_index.h"
#include "server/net_events.h"

struct BenchTransmitter {
    uint32_t id;
    uint64_t reports;
    int64_t firstMs, lastMs;           // wall clock of the first and last report: shown and recorded
    int64_t lastClockMs;               // the session's clock (netNowMs) of the last report
    TransmitterReport last;            // the last report as it came
    uint64_t readings;                 // reports that carried a temperature and humidity
    int32_t minTenths, maxTenths;      // temperature in tenths of a degree; when readings > 0
    int32_t minHumidity, maxHumidity;  // percent; when readings > 0
    int32_t minBattery;                // percent
    int32_t minRssi, maxRssi;          // dBm
    int64_t gapMs;          // from the report before the last to the last, session's clock; 0 after the first
    int64_t maxGapMs;       // the longest time between two of its reports, likewise
    uint64_t sensorFaults;  // sensor not connected, or not detected
    uint64_t lowBattery;    // the low-battery flag, or below the bench's limit
};

// Transmitters not held are told apart in a fixed table: counted exactly up to this many.
constexpr uint32_t BENCH_NOT_KEPT_COUNTED = 1024;
constexpr uint32_t BENCH_NOT_KEPT_TABLE = 2 * BENCH_NOT_KEPT_COUNTED;  // at most half full

struct BenchSummary {
    BenchTransmitter slots[TX_MAX_TRANSMITTERS];  // in the order first heard
    int32_t count;                                // slots in use
    int32_t reserved;                             // slots kept for expected transmitters not heard yet
    uint64_t reportsNotKept;                      // reports of transmitters that found no slot
    uint32_t transmittersNotKept;                 // distinct transmitters that found no slot, counted
    bool moreNotKept;                             // ... and more than BENCH_NOT_KEPT_COUNTED of them
    int32_t lowBatteryBelow;                      // battery percent counted as low (0: only the flag)
    TransmitterIndex index;                       // id to slot
    struct {
        uint32_t id;
        uint32_t used;
    } notKept[BENCH_NOT_KEPT_TABLE];  // the transmitters not held, to count each once
};

// Empties s; a report's battery below lowBatteryBelow percent counts as low; reserve slots
// (at most the table's) are kept for the expected transmitters.
void benchSummaryClear(BenchSummary* s, int lowBatteryBelow, int reserve = 0);

// Adds one shown report; expected says whether its transmitter is one of those reserved for
// (its first report takes a reserved slot). Returns its transmitter, or null when it found
// no slot: then it is counted among those not kept.
const BenchTransmitter* benchSummaryAdd(BenchSummary* s, const NetEvent* e, bool expected = false);

// The transmitter of id, or null when it has not reported (or did not fit).
const BenchTransmitter* benchSummaryFind(const BenchSummary* s, uint32_t id);

// What a report says about its sensor and battery, as the display decodes data[2]: "not
// connected" and "low battery, not detected" are both a sensor that gave no reading.
bool benchSensorFault(const TransmitterReport* r);
bool benchLowBattery(const TransmitterReport* r, int lowBatteryBelow);
