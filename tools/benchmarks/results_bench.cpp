// The results database's costs: one unit stored (its own transaction, checks, transmitters
// and link) on a SQLite file in /tmp and on a PostgreSQL server of our own that syncs as a
// line's would; the attempts a yield counts, read from 100,000 units.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "results/results_conn.h"
#include "results/results_query.h"
#include "results/results_store.h"
#include "tools/harness/folder_files.h"
#include "tools/harness/pg_fixture.h"

namespace {

// Times storing a unit and reading attempts back, each on both engines. Both workloads take a
// migrated connection from open and turn a failure into a skipped benchmark, so one engine's
// trouble does not stop the others. Google Benchmark may call a function several times while it
// settles the iteration count, so what must outlast a call is static: the PostgreSQL server, the
// key counter and the folder of the filled SQLite file. Storing needs a fresh key each time, while
// reading uses a set that fillLine writes once per database.
constexpr int kLineUnits = 100000;

// A unit the size of a real one: five checks, three transmitters, one link, a record of a
// few KiB.
ResultsUnit benchUnit(int64_t n) {
    ResultsUnit u;
    u.key = "bench-" + std::to_string(n);
    // Integer division gives neighbours one serial, a unit and its retest: n = 6 and n = 7 are
    // both K70-3.
    u.serial = "K70-" + std::to_string(n / 2);
    u.device = "QLT-K70";
    u.station = "b" + std::to_string(n % 8);
    u.operatorName = "ann";
    u.planName = "k70-final";
    u.planSha256 = std::string(64, 'a');
    u.tool = "vorstal-cli";
    u.toolVersion = "1.0.0";
    u.gatewayAddress = "127.0.0.1:40001";
    u.port = 5000;
    u.started = "2026-03-01T08:00:00.000+08:00";
    u.startedMs = 1772323200000 + n * 60000;
    u.day = "2026-03-01";
    u.ended = "2026-03-01T08:01:00.000+08:00";
    u.endedMs = u.startedMs + 60000;
    u.durationS = 60;
    // The remainder is 0 for every tenth unit, which fails: n = 20 fails, n = 21 passes.
    u.verdict = n % 10 ? "pass" : "fail";
    u.endedBy = "full time";
    u.recordFile = "/var/lib/vorstal/records/" + u.key + ".json";
    // Built after the verdict it quotes; with the padding it comes to 3,027 bytes.
    u.record = "{\"verdict\":\"" + u.verdict + "\",\"pad\":\"" + std::string(3000, 'x') + "\"}";
    const char* names[] = {"expect-transmitters", "min-battery", "min-rssi", "max-heartbeat-gap",
                           "max-report-gap"};
    for (const char* name : names) {
        ResultsCheck c;
        c.name = name;
        c.limitText = "30";
        c.limitValue = 30;
        c.observedText = "55";
        c.observedValue = 55;
        c.outcome = "pass";
        u.checks.push_back(c);
    }
    for (int t = 1; t <= 3; t++) {
        ResultsTransmitter x;
        x.id = t;
        x.reports = 20;
        x.readings = 40;
        x.temperatureMin = 20.5;
        x.temperatureMax = 22;
        x.batteryMin = 80;
        x.rssiMin = -70;
        x.rssiMax = -60;
        x.longestSilenceS = 3.5;
        u.transmitters.push_back(x);
    }
    ResultsLink l;
    l.connection = 1;
    l.address = u.gatewayAddress;
    l.connected = u.started;
    l.heartbeatCount = 6;
    l.heartbeatGapMeanMs = 10000;
    u.links.push_back(l);
    return u;
}

pg_fixture::Server* pgServer() {
    static std::unique_ptr<pg_fixture::Server> server;
    static bool tried = false;
    // Set before the attempt, so a server that failed to start is not tried again: later calls get
    // null at once. A server without its database is dropped too, so a non-null result has "bench"
    // ready.
    if (!tried) {
        tried = true;
        std::string why;
        server = std::make_unique<pg_fixture::Server>(true);
        if (!server->start(&why) || !server->createDatabase("bench", &why)) server.reset();
    }
    return server.get();
}

// The SQLite file at sqlitePath, or the server's database of that file's name.
std::unique_ptr<ResultsConn> open(ResultsEngine engine, const std::string& sqlitePath,
                                  const std::string& database, std::string* why) {
    ResultsTarget target;
    target.engine = engine;
    if (engine == RESULTS_SQLITE) {
        target.path = sqlitePath;
    } else {
        pg_fixture::Server* pg = pgServer();
        if (!pg) {
            *why = "no PostgreSQL server of our own";
            return nullptr;
        }
        // "bench" was made along with the server. Another database is created on the first call
        // and found in place on later ones, so that error, known by its wording, counts as
        // success.
        if (database != "bench" && !pg->createDatabase(database, why) &&
            why->find("already exists") == std::string::npos)
            return nullptr;
        target.url = pg->url(database);
    }
    bool unavailable = false;
    auto conn = resultsConnect(target, 5000, why, &unavailable);
    // The schema is brought up here, before a caller can store or query. A failed migration also
    // gives null, so callers have one thing to test and the reason in why.
    if (conn && !resultsMigrate(*conn, why)) conn.reset();
    return conn;
}

void storeUnit(benchmark::State& state, ResultsEngine engine) {
    // Declared before conn, so the connection is destroyed before the folder.
    TempFolder folder("vorstal-results-bench-");
    std::string why;
    auto conn = open(engine, folder.at("results.db"), "bench", &why);
    if (!conn) {
        state.SkipWithError(why.c_str());
        return;
    }
    // Shared by all calls and both engines. The server's database keeps its rows between calls, so
    // a counter restarting at 0 would offer keys already stored there.
    static int64_t next = 0;
    for (auto _ : state) {
        // Building the unit, with its strings and record, stays out of the measured time.
        state.PauseTiming();
        ResultsUnit u = benchUnit(next++);
        u.key += engine == RESULTS_SQLITE ? "-s" : "-p";
        state.ResumeTiming();
        // Any other outcome ends the run, so a unit that was not newly stored is never timed as
        // one. SkipWithError does not leave the loop by itself, hence the return.
        if (resultsStore(*conn, u, &why) != RESULTS_STORED) {
            state.SkipWithError(why.c_str());
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// 100,000 units in one statement (the same on both engines), half the serials retested, eight
// stations over twenty days from 2026-03-10 at +08:00 (1773072000000), 5,000 a day.
bool fillLine(ResultsConn& conn, std::string* why) {
    std::vector<ResultsRow> rows;
    if (!conn.query("SELECT COUNT(*) FROM units WHERE record_key LIKE 'line-%'", {}, &rows, why))
        return false;
    // A full set from an earlier call is kept. The count is compared in text form, "100000".
    if (rows.size() == 1 && rows[0][0] == ResultsValue(std::to_string(kLineUnits))) return true;
    // Starts are 17,280 ms apart, so 5,000 units span 86,400,000 ms, one day, in step with i /
    // 5000 in the date. Starting at day 10 keeps two digits without padding; i = 12000 falls on
    // 2026-03-12. From i = 110000 the date would read 2026-03-32, which limits how far kLineUnits
    // can grow. The record is bound once as $1 and shared by all rows.
    return conn.query(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
            std::to_string(kLineUnits) +
            ") INSERT INTO units (record_key, serial, device, station, operator_name, plan_name, started, "
            "started_ms,"
            " day, verdict, ended_by, record_file, stored_ms, record)"
            " SELECT 'line-' || i, 'K70-' || (i / 2), 'QLT-K70', 'b' || (i % 8), 'ann', 'k70-final',"
            " '2026-03-' || (10 + i / 5000) || 'T08:00:00.000+08:00', 1773072000000 + CAST(i AS BIGINT) * "
            "17280,"
            " '2026-03-' || (10 + i / 5000), CASE WHEN i % 10 = 0 THEN 'fail' ELSE 'pass' END, 'full time',"
            " '/var/lib/vorstal/records/line-' || i || '.json', 0, $1 FROM n",
        {"{\"verdict\":\"pass\",\"pad\":\"" + std::string(2000, 'x') + "\"}"}, nullptr, why);
}

void attempts(benchmark::State& state, ResultsEngine engine, ResultsFilter filter) {
    // The database outlives the runs: filling it is not what is measured.
    static TempFolder folder("vorstal-results-bench-");
    std::string why;
    auto conn = open(engine, folder.at("line.db"), "line", &why);
    if (!conn || !fillLine(*conn, &why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    std::vector<ResultsAttempt> got;
    for (auto _ : state) {
        if (!resultsAttempts(*conn, filter, &got, &why)) {
            state.SkipWithError(why.c_str());
            return;
        }
        benchmark::DoNotOptimize(got.data());
    }
    state.counters["units"] = (double)got.size();
    // One read's count times the iterations, since the data does not change between reads.
    state.SetItemsProcessed(state.iterations() * (int64_t)got.size());
}

void BM_StoreUnitSqlite(benchmark::State& state) { storeUnit(state, RESULTS_SQLITE); }
void BM_StoreUnitPostgres(benchmark::State& state) { storeUnit(state, RESULTS_POSTGRES); }
void BM_AttemptsAllSqlite(benchmark::State& state) { attempts(state, RESULTS_SQLITE, {}); }
void BM_AttemptsAllPostgres(benchmark::State& state) { attempts(state, RESULTS_POSTGRES, {}); }
void BM_AttemptsStationWeekSqlite(benchmark::State& state) {
    // These values fall inside the filled set: days 12 to 18 hold i = 10000 to 44999, and i % 8 =
    // 3 makes 4,375 of those station b3.
    attempts(state, RESULTS_SQLITE, {"2026-03-12", "2026-03-18", "b3", ""});
}
void BM_AttemptsStationWeekPostgres(benchmark::State& state) {
    attempts(state, RESULTS_POSTGRES, {"2026-03-12", "2026-03-18", "b3", ""});
}

BENCHMARK(BM_StoreUnitSqlite)->Unit(benchmark::kMillisecond)->MinTime(2);
// The server starts only when a PostgreSQL benchmark first asks for it, so a run filtered to
// SQLite does not need one.
BENCHMARK(BM_StoreUnitPostgres)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_AttemptsAllSqlite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AttemptsStationWeekSqlite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AttemptsAllPostgres)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AttemptsStationWeekPostgres)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
