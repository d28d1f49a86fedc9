// What a unit's record and HTML report cost at the end of a long run: 500 transmitters
// reporting every 10 s for an hour (180,000 reports) and a heartbeat every 20 s, fed
// through the bench's own event path; then the record, the page drawn from it, and both
// written whole. Sizes as counters (bytes).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/bench_checks.h"
#include "bench/bench_record.h"
#include "bench/bench_report_html.h"
#include "settings/file_replace.h"

namespace {

constexpr int kTransmitters = 500;
constexpr int kReportsEach = 360;  // one every 10 s for an hour
constexpr int64_t kStart = 1781000000000;

BenchRun run;
BenchReport report;
NetStats stats;

void feedHour() {
    BenchPlan plan;
    plan.idsGiven = true;
    for (uint32_t id = 1; id <= kTransmitters; id++) plan.ids.push_back(id);
    plan.minBattery = 30;
    plan.minRssi = -90;
    plan.maxReportGap = 30;
    plan.maxHeartbeatGap = 25;
    benchStart(&run, plan);
    NetEvent e = {};
    e.kind = NET_EVENT_ONLINE;
    e.conn = 1;
    e.timeMs = kStart;
    e.link.connectedMs = kStart - 40;
    e.link.peerAddr = 0x7F000001;
    benchEvent(&run, &e);
    for (int k = 0; k < kReportsEach; k++) {
        for (int i = 0; i < kTransmitters; i++) {
            NetEvent r = {};
            r.kind = NET_EVENT_REPORT;
            r.conn = 1;
            r.clockMs = k * 10000LL + i * 20;  // staggered over each 10 s
            r.timeMs = kStart + r.clockMs;
            TransmitterReport& t = r.report;
            t.transmitterId = (uint32_t)(i + 1);
            t.battery = (uint8_t)((9 - k / 60) << 4);
            t.rssi = (int8_t)(-55 - (i + k) % 30);
            t.dataLen = 3;
            int tenths = 180 + (i * 7 + k * 3) % 120;
            t.data[0] = (uint8_t)(tenths >> 8);
            t.data[1] = (uint8_t)tenths;
            t.data[2] = (uint8_t)(30 + (i + k) % 50);
            netReadReport(&t);
            benchEvent(&run, &r);
        }
        if (k % 2 == 1) {
            NetEvent b = {};
            b.kind = NET_EVENT_HEARTBEAT;
            b.conn = 1;
            b.timeMs = kStart + k * 10000LL;
            b.clockMs = k * 10000LL;
            b.link.gapMs = 20000;
            benchEvent(&run, &b);
        }
    }
    benchFinish(&run, kReportsEach * 10000LL, kStart + kReportsEach * 10000LL, false);
    report.version = "bench";
    report.device = "dev001";
    report.port = 8800;
    report.serial = "K70-2026-0001";
    report.station = "line4-bench2";
    report.startedMs = kStart - 1000;
    report.startedClockMs = -1000;  // the session's clock reads 0 at kStart
    report.endedMs = kStart + kReportsEach * 10000LL;
    report.endedBy = BENCH_END_TIMEOUT;
    report.verdict = BENCH_VERDICT_PASS;
    stats.connsAccepted = stats.digestsAccepted = 1;
    stats.dataReports = (uint64_t)kTransmitters * kReportsEach;
    report.link = &stats;
}

void BM_Record(benchmark::State& state) {
    std::string record;
    for (auto _ : state) record = benchRecordJson(report, run);
    state.counters["record_bytes"] = (double)record.size();
}

void BM_Html(benchmark::State& state) {
    std::string record = benchRecordJson(report, run), html, error;
    for (auto _ : state) benchReportHtml(record, &html, &error);
    state.counters["html_bytes"] = (double)html.size();
}

// What the console does at the end with --record and --report: the record, the page drawn
// from its text, and both written whole.
void BM_RecordAndReportWritten(benchmark::State& state) {
    std::string dir = "/tmp/vorstal-report-bench-";
    std::string html, error;
    size_t bytes = 0;
    for (auto _ : state) {
        std::string record = benchRecordJson(report, run);
        benchReportHtml(record, &html, &error);
        fileReplace(dir + "record.json", record, false, &error);
        fileReplace(dir + "report.html", html, false, &error);
        bytes = record.size() + html.size();
    }
    state.counters["bytes_written"] = (double)bytes;
    remove((dir + "record.json").c_str());
    remove((dir + "report.html").c_str());
}

}  // namespace

BENCHMARK(BM_Record)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Html)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordAndReportWritten)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    feedHour();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
