// What the line's questions cost over a busy line's month: 100,000 units stored once into
// a SQLite file through the writer (a template unit varied: 8 stations, 30 days, one unit
// in ten failing a check, one in fifty retested), then the attempts and yields that
// vorstal-db yield counts, and the line report drawn whole. The page's size is a counter
// (bytes); the fill's time goes to standard error, as it is set-up, not the measure.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "results/results_conn.h"
#include "results/results_line_html.h"
#include "results/results_query.h"
#include "results/results_store.h"
#include "results/results_yield.h"
#include "tools/harness/folder_files.h"

namespace {

constexpr int kUnits = 100000;
constexpr int kStations = 8;
constexpr int kDays = 30;
constexpr int64_t kStartMs = 1772323200000;  // 2026-03-01T00:00:00Z
constexpr int64_t kSpacingMs = kDays * 86400000LL / kUnits;

// A unit as vorstal-cli files one: three transmitters, one link, five checks.
ResultsUnit templateUnit() {
    ResultsUnit u;
    u.device = "dev001";
    u.operatorName = "ann";
    u.planName = "k70.toml";
    u.planSha256 = std::string(64, 'a');
    u.tool = "vorstal-cli";
    u.toolVersion = "1.0.0";
    u.gatewayAddress = "10.4.0.17";
    u.port = 9000;
    u.durationS = 60;
    u.endedBy = "full-time";
    const char* names[] = {"expect-transmitters", "min-battery", "min-rssi", "max-report-gap",
                           "max-heartbeat-gap"};
    double limits[] = {3, 30, -90, 5, 10};
    for (int i = 0; i < 5; i++) {
        ResultsCheck c;
        c.name = names[i];
        c.limitValue = limits[i];
        c.limitText = std::to_string(limits[i]);
        c.outcome = "pass";
        u.checks.push_back(c);
    }
    for (int t = 1; t <= 3; t++) {
        ResultsTransmitter x;
        x.id = t;
        x.reports = x.readings = 20;
        x.temperatureMin = 21.5;
        x.temperatureMax = 24.0;
        x.humidityMin = 40;
        x.humidityMax = 55;
        u.transmitters.push_back(x);
    }
    ResultsLink l;
    l.connection = 1;
    l.address = "10.4.0.17";
    l.endCause = "stop";
    l.heartbeatCount = 30;
    l.heartbeatGapMinMs = 1900;
    l.heartbeatGapMeanMs = 2000;
    u.links.push_back(l);
    return u;
}

// The i-th unit: the template with its own key, serial, station, time and measurements.
void vary(ResultsUnit* u, int i, const std::string& records) {
    char text[96];
    snprintf(text, sizeof(text), "%064x", i + 1);
    u->key = text;
    bool retest = i % 50 == 1;  // the unit before it failed, and is tried again
    snprintf(text, sizeof(text), "K70-2026-%06d", retest ? i - 1 : i);
    u->serial = text;
    u->station = "b" + std::to_string((retest ? i - 1 : i) % kStations + 1);
    u->startedMs = kStartMs + (int64_t)i * kSpacingMs;
    u->endedMs = u->startedMs + 60000;
    time_t s = (time_t)(u->startedMs / 1000);
    struct tm t;
    gmtime_r(&s, &t);
    strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%S.000+00:00", &t);
    u->started = text;
    u->day = u->started.substr(0, 10);
    u->recordFile = records + "/" + u->serial + "-" + std::to_string(i) + ".json";
    u->record = "{\"serial\":\"" + u->serial + "\",\"started\":\"" + u->started + "\"}";
    // One in ten fails a check, in turn; one in a hundred is none or error.
    int fails = i % 50 == 0 ? 2 : i % 10 == 5 ? 1 + i / 10 % 4 : 0;
    u->verdict = fails ? "fail" : i % 100 == 37 ? "none" : i % 100 == 73 ? "error" : "pass";
    u->error = u->verdict == "error" ? "the gateway never connected" : "";
    for (size_t c = 0; c < u->checks.size(); c++) u->checks[c].outcome = (int)c == fails ? "fail" : "pass";
    int64_t battery = 35 + i * 7919 % 60, rssi = -88 + i * 104729 % 40;
    for (size_t t = 0; t < u->transmitters.size(); t++) {
        u->transmitters[t].batteryMin = battery + (int64_t)t * 3;
        u->transmitters[t].rssiMin = rssi + (int64_t)t;
        u->transmitters[t].rssiMax = rssi + 20;
        u->transmitters[t].longestSilenceS = 1.5 + (i * 31 + (int)t) % 40 / 10.0;
    }
    u->links[0].heartbeatGapMaxMs = 2000 + i * 37 % 3000;
}

struct Line {
    TempFolder folder{"vorstal-line-bench-"};
    std::unique_ptr<ResultsConn> conn;
    std::string error;
};

// The database, filled on first use.
Line& line() {
    static Line l;
    if (l.conn || !l.error.empty()) return l;
    ResultsTarget target;
    bool unavailable = false;
    if (!resultsTargetParse(l.folder.at("line.db"), &target, &l.error)) return l;
    l.conn = resultsConnect(target, 5000, &l.error, &unavailable);
    if (!l.conn || !resultsMigrate(*l.conn, &l.error)) {
        l.conn.reset();
        return l;
    }
    auto start = std::chrono::steady_clock::now();
    ResultsUnit u = templateUnit();
    for (int i = 0; i < kUnits; i++) {
        vary(&u, i, l.folder.at("records"));
        if (resultsStore(*l.conn, u, &l.error) != RESULTS_STORED) {
            l.conn.reset();
            return l;
        }
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    fprintf(stderr, "stored %d units in %.1f s (%.3f ms a unit), file %.1f MiB\n", kUnits, s,
            s * 1000 / kUnits, (double)std::filesystem::file_size(l.folder.at("line.db")) / 1048576);
    return l;
}

// The attempts of the whole range and their yield, overall and per day, as vorstal-db yield
// --by day counts them.
void BM_AttemptsAndYield(benchmark::State& state) {
    Line& l = line();
    if (!l.conn) return state.SkipWithError(l.error.c_str());
    size_t attempts = 0;
    for (auto _ : state) {
        std::vector<ResultsAttempt> a;
        std::string why;
        if (!resultsAttempts(*l.conn, ResultsFilter(), &a, &why)) return state.SkipWithError(why.c_str());
        ResultsYield all = resultsYield(a);
        std::vector<ResultsYield> days = resultsYieldBy(a, RESULTS_BY_DAY);
        benchmark::DoNotOptimize(all);
        benchmark::DoNotOptimize(days);
        attempts = a.size();
    }
    state.counters["units"] = (double)attempts;
}
BENCHMARK(BM_AttemptsAndYield)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

// The line report over every unit.
void BM_LineReport(benchmark::State& state) {
    Line& l = line();
    if (!l.conn) return state.SkipWithError(l.error.c_str());
    ResultsLineOptions options;
    options.pageFolder = l.folder.path;
    size_t bytes = 0;
    for (auto _ : state) {
        std::string html, why;
        if (!resultsLineHtml(*l.conn, options, &html, &why)) return state.SkipWithError(why.c_str());
        bytes = html.size();
        benchmark::DoNotOptimize(html);
    }
    state.counters["page_bytes"] = (double)bytes;
}
BENCHMARK(BM_LineReport)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
