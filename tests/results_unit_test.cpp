// The results database's pure parts: where a target points, a record read into a unit with
// its identity, and the yield counted per serial.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "bench/bench_checks.h"
#include "bench/bench_record.h"
#include "bench/bench_report_read.h"
#include "results/results_target.h"
#include "results/results_unit.h"
#include "results/results_yield.h"

using json = nlohmann::json;

namespace {

TEST(ResultsTarget, NamesTheEngineAndRefusesAPasswordInTheUrl) {
    struct Case {
        const char* text;
        bool ok;
        ResultsEngine engine;
        const char* path;   // SQLite's file
        const char* error;  // a part of the refusal
    } cases[] = {
        {"results.db", true, RESULTS_SQLITE, "results.db", ""},
        {"/var/lib/vorstal/results.db", true, RESULTS_SQLITE, "/var/lib/vorstal/results.db", ""},
        {"sqlite:line.db", true, RESULTS_SQLITE, "line.db", ""},
        {"SQLite:/srv/a b.db", true, RESULTS_SQLITE, "/srv/a b.db", ""},
        {"postgresql://vorstal@db.line/results", true, RESULTS_POSTGRES, "", ""},
        {"postgres://db.line:5433/results?sslmode=require", true, RESULTS_POSTGRES, "", ""},
        {"postgresql:///results?host=/run/postgresql", true, RESULTS_POSTGRES, "", ""},
        // A password on the command line is in every shell history and process list.
        {"postgresql://vorstal:secret@db.line/results", false, RESULTS_SQLITE, "", "holds a password"},
        {"postgres://db.line/results?sslmode=require&Password=secret", false, RESULTS_SQLITE, "",
         "password parameter"},
        // Nothing named; a scheme this tool does not write (taken as a file it would be a
        // folder "mysql:" and a surprise).
        {"", false, RESULTS_SQLITE, "", "no database named"},
        {"sqlite:", false, RESULTS_SQLITE, "", "names no file"},
        {"mysql://db.line/results", false, RESULTS_SQLITE, "", "not a database this tool writes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ResultsTarget t;
        std::string why;
        ASSERT_EQ(resultsTargetParse(c.text, &t, &why), c.ok) << why;
        if (!c.ok) {
            EXPECT_NE(why.find(c.error), std::string::npos) << why;
            EXPECT_EQ(why.find("secret"), std::string::npos) << "the refusal repeats the password: " << why;
            continue;
        }
        EXPECT_EQ(t.engine, c.engine);
        EXPECT_EQ(t.path, c.path);
        EXPECT_EQ(t.url, c.engine == RESULTS_POSTGRES ? c.text : "");
    }
}

TEST(RecordTime, ReadsTheRecordsTimesAsInstants) {
    struct Case {
        const char* text;
        bool ok;
        int64_t ms;
    } cases[] = {
        {"2026-12-18T09:48:00.274+00:00", true, 1797587280274},
        {"2026-12-18T10:48:00.274+01:00", true, 1797587280274},  // the same instant elsewhere
        {"2026-12-18T04:18:00.274-05:30", true, 1797587280274},
        {"2026-12-18T09:48:00Z", true, 1797587280000},
        {"1970-01-01T00:00:00.5Z", true, 500},
        {"2024-02-29T00:00:00Z", true, 1709164800000},  // a leap day
        {"2026-12-18T09:48:00", false, 0},              // no offset: no instant
        {"2026-13-01T00:00:00Z", false, 0},
        {"2026-12-18T09:48:00.Z", false, 0},
        {"2026-12-18T09:48:00+01:00 ", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int64_t ms = -1;
        ASSERT_EQ(benchTimeMs(c.text, &ms), c.ok);
        if (c.ok) {
            EXPECT_EQ(ms, c.ms);
        }
    }
}

constexpr int64_t kWall0 = 1797587280000;  // 2026-12-18T09:48:00Z, when the session's clock reads 0

NetEvent eventAt(int kind, int64_t atMs) {
    NetEvent e = {};
    e.kind = kind;
    e.conn = 1;
    e.timeMs = kWall0 + atMs;
    e.clockMs = atMs;
    return e;
}

NetEvent reportAt(int64_t atMs, uint32_t id, int batteryTens) {
    NetEvent e = eventAt(NET_EVENT_REPORT, atMs);
    e.report.transmitterId = id;
    e.report.battery = (uint8_t)(batteryTens << 4);
    e.report.rssi = -60;
    e.report.dataLen = 3;
    e.report.data[1] = 0xFA;
    e.report.data[2] = 0x37;
    netReadReport(&e.report);
    return e;
}

BenchRun run;  // large: not on the stack

// A unit that failed min-battery on transmitter 2, as the record file and as the broker's
// result write it.
void failedUnit(std::string* record, std::string* result) {
    BenchPlan plan;
    plan.transmitters = 2;
    plan.minBattery = 30;
    benchStart(&run, plan);
    NetEvent events[] = {eventAt(NET_EVENT_ONLINE, 0), reportAt(100, 1, 9), reportAt(200, 2, 1),
                         eventAt(NET_EVENT_OFFLINE, 300)};
    for (const NetEvent& e : events) benchEvent(&run, &e);
    BenchReport report;
    report.device = "dev001";
    report.port = 8800;
    report.serial = "K70-0042";
    report.station = "bench-4";
    report.operatorName = "ann";
    report.planFile = "/etc/vorstal/k70-final.toml";
    report.planSha256 = std::string(64, 'a');
    report.startedMs = kWall0;
    report.startedClockMs = 1;  // 0 reads as not known
    report.endedMs = kWall0 + 400;
    report.endedClockMs = 401;
    report.verdict = benchVerdictOf(benchFinish(&run, 400, kWall0 + 400, false));
    *record = benchRecordJson(report, run);
    *result = benchResultJson(report, run);
}

TEST(ResultsUnit, ReadsARecordAndItsBrokerResultAsOneUnit) {
    std::string record, result;
    failedUnit(&record, &result);
    ResultsUnit fromFile, fromBroker;
    std::string why;
    ASSERT_TRUE(resultsUnitFromRecord(record, "/srv/records/K70-0042.json", &fromFile, &why)) << why;
    ASSERT_TRUE(resultsUnitFromRecord(result, "", &fromBroker, &why)) << why;
    EXPECT_EQ(fromFile.key.size(), 64u);
    EXPECT_EQ(fromFile.key, fromBroker.key) << "the series and nothing else tell the two apart";

    // What the broker adds on its way is no part of the unit either.
    json withNote = json::parse(result);
    withNote["database"] = "queued for the database";
    ResultsUnit noted;
    ASSERT_TRUE(resultsUnitFromRecord(withNote.dump(), "", &noted, &why)) << why;
    EXPECT_EQ(noted.key, fromFile.key);
    EXPECT_EQ(noted.record.find("queued"), std::string::npos);

    const ResultsUnit& u = fromFile;
    EXPECT_EQ(u.serial, "K70-0042");
    EXPECT_EQ(u.station, "bench-4");
    EXPECT_EQ(u.operatorName, "ann");
    EXPECT_EQ(u.device, "dev001");
    EXPECT_EQ(u.planName, "k70-final");
    EXPECT_EQ(u.planSha256, std::string(64, 'a'));
    EXPECT_EQ(u.port, 8800);
    EXPECT_EQ(u.verdict, "fail");
    EXPECT_EQ(u.startedMs, kWall0);
    EXPECT_EQ(u.endedMs, kWall0 + 400);
    EXPECT_EQ(u.day, u.started.substr(0, 10));
    EXPECT_EQ(u.recordFile, "/srv/records/K70-0042.json");
    ASSERT_TRUE(u.durationS.has_value());
    EXPECT_DOUBLE_EQ(*u.durationS, 0.4);
    EXPECT_EQ(json::parse(u.record), json::parse(record)) << "the whole record is kept";

    ASSERT_EQ(u.checks.size(), 2u);
    EXPECT_EQ(u.checks[1].name, "min-battery");
    EXPECT_EQ(u.checks[1].outcome, "fail");
    EXPECT_EQ(u.checks[1].limitText, "30");
    EXPECT_EQ(u.checks[1].limitValue, 30.0);
    EXPECT_EQ(u.checks[1].observedValue, 10.0);
    EXPECT_FALSE(u.checks[1].message.empty());

    ASSERT_EQ(u.transmitters.size(), 2u);
    EXPECT_EQ(u.transmitters[0].id, 1);
    EXPECT_EQ(u.transmitters[0].batteryMin, 90);
    EXPECT_EQ(u.transmitters[0].problems, "");
    EXPECT_EQ(u.transmitters[1].batteryMin, 10);
    EXPECT_EQ(u.transmitters[1].problems, "low battery");
    EXPECT_EQ(u.transmitters[1].rssiMin, -60);
    EXPECT_EQ(u.transmitters[1].reports, 1);

    ASSERT_EQ(u.links.size(), 1u);
    EXPECT_EQ(u.links[0].connection, 1);
    EXPECT_EQ(u.links[0].heartbeatCount, 0);
    EXPECT_FALSE(u.links[0].heartbeatGapMaxMs.has_value()) << "no gap measured is no gap of 0 ms";
}

TEST(ResultsUnit, RefusesWhatIsNoRecord) {
    struct Case {
        const char* text;
        const char* why;
    } cases[] = {
        {"", "not JSON"},
        {"{\"verdict\":\"pass\"", "not JSON"},
        {"[1,2]", "record"},
        // A verdict no console writes, and none at all: a unit stored so would count falsely.
        {"{\"verdict\":\"passed\",\"started\":\"2026-12-18T09:48:00Z\"}", "none of pass"},
        {"{\"started\":\"2026-12-18T09:48:00Z\"}", "record"},
        // No time: the unit could not take its place in a serial's history.
        {"{\"verdict\":\"pass\"}", "no start time"},
        {"{\"verdict\":\"pass\",\"started\":\"yesterday\"}", "is no time"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ResultsUnit u;
        std::string why;
        EXPECT_FALSE(resultsUnitFromRecord(c.text, "", &u, &why));
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
    // Values of the wrong type read as nothing rather than refusing the unit.
    ResultsUnit u;
    std::string why;
    ASSERT_TRUE(resultsUnitFromRecord(
        R"({"verdict":"error","started":"2026-12-18T09:48:00Z","serial":7,"port":"x","checks":[1,{"name":"min-battery","limit":"?"}],"transmitters":[{"id":"a"},{"id":3,"battery_min":"low"}]})",
        "", &u, &why))
        << why;
    EXPECT_EQ(u.serial, "");
    EXPECT_FALSE(u.port.has_value());
    ASSERT_EQ(u.checks.size(), 1u);
    EXPECT_EQ(u.checks[0].limitText, "?");
    EXPECT_FALSE(u.checks[0].limitValue.has_value());
    ASSERT_EQ(u.transmitters.size(), 1u);
    EXPECT_FALSE(u.transmitters[0].batteryMin.has_value());
}

ResultsAttempt attempt(const char* serial, const char* verdict, const char* station = "b1",
                       const char* day = "2026-12-18", int64_t unitId = 0) {
    ResultsAttempt a;
    a.serial = serial;
    a.verdict = verdict;
    a.station = station;
    a.day = day;
    a.unitId = unitId;
    return a;
}

TEST(ResultsYield, CountsEachSerialByItsFirstAndLastJudgedAttempt) {
    std::vector<ResultsAttempt> attempts = {
        attempt("A", "pass"),                         // A: passed first time
        attempt("B", "fail"),                         // B: failed, then passed on a retest
        attempt("C", "none"),                         // C: not judged at first ...
        attempt("C", "fail"),                         // ... so this fail is its first pass's
        attempt("B", "pass", "b2"),                   //
        attempt("D", "error"),                        // D: never judged: counted apart
        attempt("E", "pass"),                         // E: passed, then failed a retest
        attempt("E", "fail", "b2", "2026-12-19"),     //
        attempt("", "pass", "b2", "2026-12-19", 11),  // two units without a serial: two serials
        attempt("", "aborted", "b2", "2026-12-19", 12),
        attempt("C", "error"),  // an error after a fail changes nothing
    };
    ResultsYield y = resultsYield(attempts);
    // Judged serials A, B, C, E, unit 11, unit 12: 6. First passes: A, E, 11 = 3. Final
    // passes: A, B, 11 = 3. Retested: B, E = 2 (C's none and error are no judged attempts).
    EXPECT_EQ(y.attempts, 11);
    EXPECT_EQ(y.serials, 6);
    EXPECT_EQ(y.firstPass, 3);
    EXPECT_EQ(y.finalPass, 3);
    EXPECT_EQ(y.retested, 2);
    EXPECT_EQ(y.unjudgedSerials, 1);
    EXPECT_EQ(y.noneAttempts, 1);
    EXPECT_EQ(y.errorAttempts, 2);
    EXPECT_DOUBLE_EQ(y.firstPassYield, 0.5);
    EXPECT_DOUBLE_EQ(y.finalYield, 0.5);

    // By station: b1 holds A pass; B fail; C none, fail, error; D error; E pass: serials
    // A, B, C, E judged, first passes A, E (2 of 4), final the same. b2: B pass, E fail,
    // unit 11 pass, unit 12 aborted: 4 serials, 2 passes.
    std::vector<ResultsYield> by = resultsYieldBy(attempts, RESULTS_BY_STATION);
    ASSERT_EQ(by.size(), 2u);
    EXPECT_EQ(by[0].group, "b1");
    EXPECT_EQ(by[0].serials, 4);
    EXPECT_EQ(by[0].firstPass, 2);
    EXPECT_EQ(by[0].attempts, 7);
    EXPECT_EQ(by[0].unjudgedSerials, 1);
    EXPECT_EQ(by[1].group, "b2");
    EXPECT_EQ(by[1].serials, 4);
    EXPECT_EQ(by[1].finalPass, 2);
    EXPECT_DOUBLE_EQ(by[1].finalYield, 0.5);

    // Nothing tested: no yield, and no division by zero.
    ResultsYield none = resultsYield({attempt("X", "none")});
    EXPECT_EQ(none.serials, 0);
    EXPECT_EQ(none.firstPassYield, 0);
    EXPECT_EQ(none.unjudgedSerials, 1);
}

}  // namespace
