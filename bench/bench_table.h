// The transmitter table both consoles show: a row per transmitter heard, and per expected
// one not heard yet, with its state, sorted by any column as numbers. Built from the bench
// summary under its owner's lock, so a redraw costs the same however fast reports come.
#pragma once

#include <cstdint>
#include <vector>

#include "bench/bench_checks.h"
#include "bench/bench_summary.h"

// A row's state, in the order that needs attention first.
enum BenchRowState {
    BENCH_ROW_NOT_HEARD = 0,  // expected, no report yet
    BENCH_ROW_QUIET,          // no report for longer than the quiet limit
    BENCH_ROW_SENSOR_FAULT,   // the last report had no reading
    BENCH_ROW_LOW_BATTERY,    // the last report said low battery, or was below the limit
    BENCH_ROW_WEAK_SIGNAL,    // the last report's signal was below the limit
    BENCH_ROW_OK,
    BENCH_ROW_STATES
};

enum BenchColumn {
    BENCH_COL_ID = 0,
    BENCH_COL_REPORTS,
    BENCH_COL_TEMPERATURE,
    BENCH_COL_HUMIDITY,
    BENCH_COL_BATTERY,
    BENCH_COL_RSSI,
    BENCH_COL_AGE,
    BENCH_COL_MIN_BATTERY,
    BENCH_COL_MIN_RSSI,
    BENCH_COL_STATE,
    BENCH_COLUMNS
};

struct BenchRow {
    uint32_t id;
    int state;              // BenchRowState
    uint64_t reports;       // 0 when not heard: then only id and state mean anything
    bool reading;           // the last report carried a temperature and humidity
    int32_t tenths;         // temperature in tenths of a degree, when reading
    int32_t humidity;       // percent, when reading
    int32_t battery, rssi;  // of the last report
    int64_t ageMs;          // since the last report, on the session's clock
    int32_t minBattery;     // lowest battery of any report
    int32_t minRssi;        // weakest signal of any report
};

struct BenchTableLimits {
    int64_t quietMs = 60000;                   // the plan's report gap, else a minute
    int lowBatteryBelow = 0;                   // percent; 0: only the report's flag
    int weakRssiBelow = BENCH_RSSI_UNCHECKED;  // dBm; below any signal: never weak
};

// The limits a plan sets: its report gap, its minimum battery and signal.
BenchTableLimits benchTableLimits(const BenchPlan& plan);

// The rows of summary at nowMs on the session's clock (netNowMs, as the reports' clockMs), in
// the summary's order (first heard first), then
// the expected ids (sorted) not heard, each once. rows is reused: no allocation once it
// has held a full table.
void benchTableRows(const BenchSummary* summary, const std::vector<uint32_t>& expected, int64_t nowMs,
                    const BenchTableLimits& limits, std::vector<BenchRow>* rows);

// Sorts rows by column as numbers (ascending, or descending), ties by id; rows not heard
// (or without a reading, for temperature and humidity) go last either way. The default
// order is by state ascending: the rows that need attention first.
void benchTableSort(std::vector<BenchRow>* rows, int column, bool descending);

const char* benchRowStateName(int state);  // "not heard", "quiet", ... "ok"
const char* benchColumnName(int column);   // "id", "reports", ...
