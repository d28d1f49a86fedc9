// The transmitter table's costs: what each report adds to the summary (the only work a
// report does for the table), and a refresh (rows from the summary, sorted), which reads
// the summary's slots and nothing per report, so it costs the same at any report rate.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/bench_table.h"

namespace {

NetEvent reportOf(uint32_t id, int64_t timeMs) {
    NetEvent e = {};
    e.kind = NET_EVENT_REPORT;
    e.timeMs = timeMs;
    e.clockMs = timeMs;
    e.report.transmitterId = id;
    e.report.battery = (uint8_t)((id % 11) << 4);
    e.report.rssi = (int8_t)(-40 - (int)(id % 60));
    e.report.dataLen = 3;
    e.report.data[0] = 0x00;
    e.report.data[1] = (uint8_t)(200 + id % 50);
    e.report.data[2] = 0x37;
    netReadReport(&e.report);
    return e;
}

BenchSummary summary;

void BM_ReportIntoTheSummary(benchmark::State& state) {
    benchSummaryClear(&summary, 30);
    uint32_t i = 0;
    for (auto _ : state) {
        NetEvent e = reportOf(1 + i % 500, 1700000000000 + i);
        benchmark::DoNotOptimize(benchSummaryAdd(&summary, &e));
        i++;
    }
}
BENCHMARK(BM_ReportIntoTheSummary);

// A refresh after reports: the reports before it (the argument) do not change its cost.
void BM_Refresh(benchmark::State& state) {
    benchSummaryClear(&summary, 30);
    for (int64_t i = 0; i < state.range(0); i++) {
        NetEvent e = reportOf(1 + (uint32_t)(i % 500), 1700000000000 + i);
        benchSummaryAdd(&summary, &e);
    }
    BenchPlan plan;
    plan.minBattery = 30;
    std::vector<BenchRow> rows;
    for (auto _ : state) {
        benchTableRows(&summary, {}, 1700000100000, benchTableLimits(plan), &rows);
        benchTableSort(&rows, BENCH_COL_STATE, false);
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["rows"] = (double)rows.size();
}
BENCHMARK(BM_Refresh)->Arg(500)->Arg(100000)->Arg(10000000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
