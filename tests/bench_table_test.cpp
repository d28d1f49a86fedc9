// The transmitter table both consoles show, from the bench summary: each row's state, and
// the orders, as numbers, with the rows that need attention first by default.
#include <gtest/gtest.h>

#include <vector>

#include "bench/bench_table.h"
#include "protocol/report.h"

namespace {

// A report of id at timeMs: a reading unless kind says otherwise (data[2] 0x80 no sensor,
// 0x81 low battery and no sensor), battery in tens of percent.
NetEvent report(uint32_t id, int64_t timeMs, int batteryTens, int rssi, int tenths = 215, uint8_t kind = 40) {
    NetEvent e = {};
    e.kind = NET_EVENT_REPORT;
    e.timeMs = timeMs;
    e.clockMs = timeMs;
    e.report.transmitterId = id;
    e.report.battery = (uint8_t)(batteryTens << 4);
    e.report.rssi = (int8_t)rssi;
    e.report.dataLen = 3;
    e.report.data[0] = (uint8_t)((uint16_t)tenths >> 8);
    e.report.data[1] = (uint8_t)tenths;
    e.report.data[2] = kind;
    netReadReport(&e.report);
    return e;
}

BenchSummary summary;

}  // namespace

TEST(BenchTable, EachRowHasTheStateOfItsLastReport) {
    BenchPlan plan;
    plan.maxReportGap = 30;
    plan.minBattery = 30;
    plan.minRssi = -90;
    const BenchTableLimits limits = benchTableLimits(plan);
    struct Case {
        const char* what;
        std::vector<NetEvent> reports;  // of transmitter 7
        int64_t nowMs;
        int state;
    } cases[] = {
        {"a fresh reading", {report(7, 1000, 9, -60)}, 2000, BENCH_ROW_OK},
        {"silent past the plan's report gap", {report(7, 1000, 9, -60)}, 31001, BENCH_ROW_QUIET},
        {"silent exactly the report gap", {report(7, 1000, 9, -60)}, 31000, BENCH_ROW_OK},
        {"quiet comes before a fault", {report(7, 1000, 9, -60, 0, 0x80)}, 40000, BENCH_ROW_QUIET},
        {"no sensor", {report(7, 1000, 9, -60, 0, 0x80)}, 2000, BENCH_ROW_SENSOR_FAULT},
        {"low battery and no sensor", {report(7, 1000, 9, -60, 0, 0x81)}, 2000, BENCH_ROW_SENSOR_FAULT},
        {"battery below the plan's minimum", {report(7, 1000, 2, -60)}, 2000, BENCH_ROW_LOW_BATTERY},
        {"battery at the minimum", {report(7, 1000, 3, -60)}, 2000, BENCH_ROW_OK},
        {"signal below the plan's minimum", {report(7, 1000, 9, -91)}, 2000, BENCH_ROW_WEAK_SIGNAL},
        {"low battery before a weak signal", {report(7, 1000, 1, -99)}, 2000, BENCH_ROW_LOW_BATTERY},
        {"a fault that cleared",
         {report(7, 1000, 9, -60, 0, 0x80), report(7, 2000, 9, -60)},
         2500,
         BENCH_ROW_OK},
        {"weak once, strong now", {report(7, 1000, 9, -99), report(7, 2000, 9, -50)}, 2500, BENCH_ROW_OK},
    };
    std::vector<BenchRow> rows;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        benchSummaryClear(&summary, limits.lowBatteryBelow);
        for (const NetEvent& e : c.reports) benchSummaryAdd(&summary, &e);
        benchTableRows(&summary, {}, c.nowMs, limits, &rows);
        ASSERT_EQ(1u, rows.size());
        EXPECT_STREQ(benchRowStateName(c.state), benchRowStateName(rows[0].state));
        EXPECT_EQ(c.reports.size(), rows[0].reports);
        EXPECT_EQ(c.nowMs - c.reports.back().timeMs, rows[0].ageMs);
    }

    // Without a plan: a minute's silence is quiet, and only the report's flag is low battery.
    const BenchTableLimits none = benchTableLimits(BenchPlan());
    benchSummaryClear(&summary, none.lowBatteryBelow);
    NetEvent e = report(7, 0, 0, -120);
    benchSummaryAdd(&summary, &e);
    benchTableRows(&summary, {}, 60000, none, &rows);
    EXPECT_EQ(BENCH_ROW_OK, rows.at(0).state);
    benchTableRows(&summary, {}, 60001, none, &rows);
    EXPECT_EQ(BENCH_ROW_QUIET, rows.at(0).state);
}

TEST(BenchTable, RowsSortAsNumbersWithAttentionFirstByDefault) {
    BenchPlan plan;
    plan.minBattery = 30;
    const BenchTableLimits limits = benchTableLimits(plan);
    benchSummaryClear(&summary, limits.lowBatteryBelow);
    // Batteries 100, 20, 90 and 50 percent: as text "100" would sort before "20".
    NetEvent reports[] = {report(40, 50000, 10, -70, 300), report(3, 50000, 2, -80, -55),
                          report(100, 1000, 9, -60, 95), report(25, 50000, 5, -45, 0, 0x80),
                          report(40, 55000, 10, -75, 305)};
    for (const NetEvent& e : reports) benchSummaryAdd(&summary, &e);
    std::vector<BenchRow> rows;
    // 8 and 9 expected and not heard; 3 expected and heard is not repeated.
    benchTableRows(&summary, {3, 8, 9}, 62000, limits, &rows);
    ASSERT_EQ(6u, rows.size());

    struct Case {
        int column;
        bool descending;
        std::vector<uint32_t> ids;
    } cases[] = {
        // not heard, quiet (100: 61 s), sensor fault, low battery, ok
        {BENCH_COL_STATE, false, {8, 9, 100, 25, 3, 40}},
        {BENCH_COL_ID, false, {3, 8, 9, 25, 40, 100}},
        {BENCH_COL_ID, true, {100, 40, 25, 9, 8, 3}},
        {BENCH_COL_BATTERY, false, {3, 25, 100, 40, 8, 9}},
        {BENCH_COL_BATTERY, true, {40, 100, 25, 3, 8, 9}},
        {BENCH_COL_REPORTS, true, {40, 3, 25, 100, 8, 9}},
        // negative temperatures below positive ones; a fault has no reading, so goes last with
        // the rows not heard
        {BENCH_COL_TEMPERATURE, false, {3, 100, 40, 8, 9, 25}},
        {BENCH_COL_RSSI, true, {25, 100, 40, 3, 8, 9}},
        {BENCH_COL_AGE, true, {100, 3, 25, 40, 8, 9}},
        {BENCH_COL_MIN_RSSI, false, {3, 40, 100, 25, 8, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(benchColumnName(c.column)) + (c.descending ? " descending" : " ascending"));
        benchTableSort(&rows, c.column, c.descending);
        std::vector<uint32_t> ids;
        for (const BenchRow& r : rows) ids.push_back(r.id);
        EXPECT_EQ(c.ids, ids);
    }
    benchTableSort(&rows, BENCH_COL_ID, false);
    EXPECT_EQ(305, rows[4].tenths);
    EXPECT_EQ(2u, rows[4].reports);
    EXPECT_EQ(-75, rows[4].minRssi);
    EXPECT_EQ(7000, rows[4].ageMs);
}
