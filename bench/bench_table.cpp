// The transmitter table's rows and their order.
#include "bench/bench_table.h"

#include <algorithm>

#include "protocol/report.h"

BenchTableLimits benchTableLimits(const BenchPlan& plan) {
    BenchTableLimits l;
    // The plan's gap is in seconds, the row's age in milliseconds: 2.5 becomes 2500. A gap of 0 or
    // less keeps the default limit.
    if (plan.maxReportGap > 0) l.quietMs = (int64_t)(plan.maxReportGap * 1000);
    // Zero is a limit too: no percentage lies below it, so only the transmitter's own low-battery
    // flag then counts.
    if (plan.minBattery >= 0) l.lowBatteryBelow = plan.minBattery;
    l.weakRssiBelow = plan.minRssi;
    return l;
}

void benchTableRows(const BenchSummary* s, const std::vector<uint32_t>& expected, int64_t nowMs,
                    const BenchTableLimits& limits, std::vector<BenchRow>* rows) {
    rows->clear();
    for (int32_t i = 0; i < s->count; i++) {
        const BenchTransmitter& t = s->slots[i];
        BenchRow r = {};
        r.id = t.id;
        r.reports = t.reports;
        // Without a reading, temperature and humidity stay 0 in the row, and r.reading is what
        // tells this from a real 0.
        r.reading = t.last.reading.kind == NET_REPORT_READING;
        if (r.reading) {
            r.tenths = t.last.reading.tenths;
            r.humidity = t.last.reading.humidity;
        }
        r.battery = t.last.reading.battery;
        r.rssi = t.last.rssi;
        // nowMs must be on the session's clock, as lastClockMs is. A report stamped later than
        // nowMs counts as age 0.
        r.ageMs = std::max<int64_t>(0, nowMs - t.lastClockMs);
        r.minBattery = t.minBattery;
        r.minRssi = t.minRssi;
        // The first match wins, so a silent transmitter shows as quiet whatever its last report
        // said. The limits are strict: an age of exactly quietMs is not yet quiet.
        r.state = r.ageMs > limits.quietMs                           ? BENCH_ROW_QUIET
                  : benchSensorFault(&t.last)                        ? BENCH_ROW_SENSOR_FAULT
                  : benchLowBattery(&t.last, limits.lowBatteryBelow) ? BENCH_ROW_LOW_BATTERY
                  : r.rssi < limits.weakRssiBelow                    ? BENCH_ROW_WEAK_SIGNAL
                                                                     : BENCH_ROW_OK;
        rows->push_back(r);
    }
    for (size_t i = 0; i < expected.size(); i++) {
        // Repeats are compared with the neighbour only, so expected must have equal ids next to
        // each other, as a sorted list does. Ids already heard got their row above.
        if ((i > 0 && expected[i] == expected[i - 1]) || benchSummaryFind(s, expected[i])) continue;
        BenchRow r = {};
        r.id = expected[i];
        r.state = BENCH_ROW_NOT_HEARD;
        rows->push_back(r);
    }
}

namespace {

// Whether row has a value in column: a row not heard has only its id and state.
bool hasValue(const BenchRow& r, int column) {
    if (column == BENCH_COL_ID || column == BENCH_COL_STATE) return true;
    if (r.reports == 0) return false;
    // A row with a sensor fault still has its battery, signal and age to sort by.
    return r.reading || (column != BENCH_COL_TEMPERATURE && column != BENCH_COL_HUMIDITY);
}

int64_t value(const BenchRow& r, int column) {
    switch (column) {
        case BENCH_COL_ID:
            return r.id;
        case BENCH_COL_REPORTS:
            return (int64_t)r.reports;
        case BENCH_COL_TEMPERATURE:
            return r.tenths;
        case BENCH_COL_HUMIDITY:
            return r.humidity;
        case BENCH_COL_BATTERY:
            return r.battery;
        case BENCH_COL_RSSI:
            return r.rssi;
        case BENCH_COL_AGE:
            return r.ageMs;
        case BENCH_COL_MIN_BATTERY:
            return r.minBattery;
        case BENCH_COL_MIN_RSSI:
            return r.minRssi;
        default:
            // States are ordered by their number, not by their name.
            return r.state;
    }
}

}  // namespace

void benchTableSort(std::vector<BenchRow>* rows, int column, bool descending) {
    std::sort(rows->begin(), rows->end(), [column, descending](const BenchRow& a, const BenchRow& b) {
        bool ha = hasValue(a, column), hb = hasValue(b, column);
        // Rows without a value go last in both directions, as this test does not look at
        // descending.
        if (ha != hb) return ha;
        if (ha) {
            int64_t va = value(a, column), vb = value(b, column);
            if (va != vb) return descending ? va > vb : va < vb;
        }
        // Equal values fall back to ascending id, also when descending. std::sort does not keep
        // the order of equal elements, so without this such rows could change places between two
        // sorts.
        return a.id < b.id;
    });
}

const char* benchRowStateName(int state) {
    // Indexed by the state's number, so the names must keep the order of the BENCH_ROW_ values.
    static const char* const names[] = {"not heard",   "quiet",       "sensor fault",
                                        "low battery", "weak signal", "ok"};
    return state >= 0 && state < BENCH_ROW_STATES ? names[state] : "?";
}

const char* benchColumnName(int column) {
    // Indexed by column number, in the order of the BENCH_COL_ values.
    static const char* const names[] = {"id",   "reports", "temp",        "humidity", "battery",
                                        "rssi", "age",     "min battery", "min rssi", "state"};
    return column >= 0 && column < BENCH_COLUMNS ? names[column] : "?";
}
