// The results schema, writer and queries against a real SQLite file and a real PostgreSQL
// server of the test's own: every case runs on both engines.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <memory>
#include <thread>

#include "results/results_conn.h"
#include "results/results_query.h"
#include "results/results_store.h"
#include "tools/harness/folder_files.h"
#include "tools/harness/pg_fixture.h"

namespace {

// A unit as a record of it would give it; what differs between units is set by the caller.
ResultsUnit makeUnit(const std::string& key, const std::string& serial, const std::string& started,
                     int64_t startedMs, const std::string& verdict) {
    ResultsUnit u;
    u.key = key;
    u.serial = serial;
    u.device = "QLT-K70";
    u.station = "b4";
    u.operatorName = "ann";
    u.planName = "line-a";
    u.planSha256 = std::string(64, 'a');
    u.tool = "vorstal-cli";
    u.toolVersion = "1.0.0";
    u.gatewayAddress = "127.0.0.1:40001";
    u.port = 5000;
    u.started = started;
    u.startedMs = startedMs;
    u.day = started.substr(0, 10);
    u.ended = started;
    u.endedMs = startedMs + 60250;
    u.durationS = 60.25;
    u.verdict = verdict;
    u.endedBy = "full time";
    u.recordFile = "/records/" + key + ".json";
    u.record = "{\"verdict\":\"" + verdict + "\",\"serial\":\"" + serial + "\"}";
    return u;
}

ResultsCheck check(const std::string& name, const std::string& limit, std::optional<double> limitValue,
                   const std::string& observed, std::optional<double> observedValue,
                   const std::string& outcome) {
    ResultsCheck c;
    c.name = name;
    c.limitText = limit;
    c.limitValue = limitValue;
    c.observedText = observed;
    c.observedValue = observedValue;
    c.outcome = outcome;
    c.message = outcome == "fail" ? name + " off its limit" : "";
    return c;
}

ResultsTransmitter transmitter(int64_t id, int64_t batteryMin) {
    ResultsTransmitter t;
    t.id = id;
    t.reports = 20;
    t.readings = 40;
    t.temperatureMin = -12.5;
    t.temperatureMax = 21.25;
    t.humidityMin = 30;
    t.humidityMax = 55.5;
    t.batteryMin = batteryMin;
    t.rssiMin = -81;
    t.rssiMax = -60;
    t.longestSilenceS = 2.5;
    t.longestUnchangedS = 10;
    return t;
}

ResultsLink link(int64_t connection) {
    ResultsLink l;
    l.connection = connection;
    l.address = "127.0.0.1:40001";
    l.connected = "2026-03-01T08:00:00.000+08:00";
    l.authenticated = "2026-03-01T08:00:00.010+08:00";
    l.ended = "2026-03-01T08:01:00.250+08:00";
    l.endCause = "console stopped";
    l.droppedBadChecksum = 1;
    l.droppedLengthOutOfRange = 2;
    l.droppedUnknownCommand = 3;
    l.droppedReportTooShort = 4;
    l.heartbeatCount = 6;
    l.heartbeatGapMinMs = 9990;
    l.heartbeatGapMeanMs = 10000.5;
    l.heartbeatGapMaxMs = 10012;
    return l;
}

// The line's day in miniature: a pass; a fail with several checks; a unit nobody judged;
// an error; the failed serial's retest, which passes.
std::vector<ResultsUnit> lineUnits() {
    std::vector<ResultsUnit> units;
    ResultsUnit pass = makeUnit("k1", "K70-0001", "2026-03-01T08:00:00.000+08:00", 1772323200000, "pass");
    pass.checks = {check("expect-transmitters", "[1,2,3]", std::nullopt, "[1,2,3]", std::nullopt, "pass"),
                   check("min-battery", "30", 30, "55", 55, "pass")};
    pass.transmitters = {transmitter(1, 55), transmitter(2, 60), transmitter(3, 70)};
    pass.links = {link(1)};
    units.push_back(pass);

    ResultsUnit fail = makeUnit("k2", "K70-0002", "2026-03-01T09:00:00.000+08:00", 1772326800000, "fail");
    fail.checks = {check("expect-transmitters", "[1,2,3]", std::nullopt, "[1,2,3]", std::nullopt, "pass"),
                   check("min-battery", "30", 30, "12", 12, "fail"),
                   check("min-rssi", "-75", -75, "-81", -81, "fail"),
                   check("max-heartbeat-gap", "15", 15, "31.5", 31.5, "fail")};
    fail.transmitters = {transmitter(1, 12)};
    fail.links = {link(1), link(2)};
    units.push_back(fail);

    ResultsUnit none = makeUnit("k3", "K70-0003", "2026-03-01T10:00:00.000+08:00", 1772330400000, "none");
    units.push_back(none);

    ResultsUnit error = makeUnit("k4", "K70-0004", "2026-03-02T07:30:00.000+08:00", 1772407800000, "error");
    error.errorCode = "no-gateway";
    error.error = "no gateway logged in within 5 s";
    error.station = "b5";
    error.planName = "line-b";
    units.push_back(error);

    ResultsUnit retest = makeUnit("k5", "K70-0002", "2026-03-02T08:00:00.000+08:00", 1772409600000, "pass");
    retest.checks = {check("min-battery", "30", 30, "80", 80, "pass")};
    units.push_back(retest);
    return units;
}

std::vector<ResultsRow> rowsOf(ResultsConn& conn, const std::string& sql,
                               const std::vector<ResultsValue>& params = {}) {
    std::vector<ResultsRow> rows;
    std::string why;
    EXPECT_TRUE(conn.query(sql, params, &rows, &why)) << sql << ": " << why;
    return rows;
}

std::string countOf(ResultsConn& conn, const std::string& table) {
    auto rows = rowsOf(conn, "SELECT COUNT(*) FROM " + table);
    return rows.size() == 1 && rows[0][0] ? *rows[0][0] : "?";
}

std::vector<std::string> serialsOf(const std::vector<ResultsAttempt>& attempts) {
    std::vector<std::string> out;
    for (const ResultsAttempt& a : attempts) out.push_back(a.serial + "/" + a.verdict);
    return out;
}

// One server for the whole program: it takes seconds to make.
pg_fixture::Server* pgServer() {
    static std::unique_ptr<pg_fixture::Server> server;
    static std::string failure;
    if (!server && failure.empty()) {
        server = std::make_unique<pg_fixture::Server>();
        if (!server->start(&failure)) server.reset();
    }
    return server.get();
}

class ResultsStoreTest : public testing::TestWithParam<ResultsEngine> {
   protected:
    void SetUp() override {
        if (GetParam() == RESULTS_SQLITE) {
            target_.engine = RESULTS_SQLITE;
            target_.path = folder_.at("results.db");
            target_.shown = target_.path;
            return;
        }
        if (!pg_fixture::Server::installed()) {
            GTEST_SKIP() << "PostgreSQL's initdb is not installed";
        }
        pg_ = pgServer();
        ASSERT_NE(pg_, nullptr) << "the test's PostgreSQL server did not start";
        static std::atomic<int> databases{0};
        database_ = "t" + std::to_string(getpid()) + "_" + std::to_string(databases++);
        std::string why;
        ASSERT_TRUE(pg_->createDatabase(database_, &why)) << why;
        target_.engine = RESULTS_POSTGRES;
        target_.url = pg_->url(database_);
        target_.shown = target_.url;
    }
    void TearDown() override {
        std::string ignored;
        if (pg_ && !database_.empty()) {
            if (!pg_->running()) pg_->start(&ignored);
            pg_->dropDatabase(database_, &ignored);
        }
    }

    // A connection to the test's database with the schema made.
    std::unique_ptr<ResultsConn> connect(int timeoutMs = 5000) {
        std::string why;
        bool unavailable = false;
        auto conn = resultsConnect(target_, timeoutMs, &why, &unavailable);
        EXPECT_TRUE(conn) << why;
        if (conn) {
            EXPECT_TRUE(resultsMigrate(*conn, &why)) << why;
        }
        return conn;
    }

    TempFolder folder_{"vorstal-results-"};
    ResultsTarget target_;
    pg_fixture::Server* pg_ = nullptr;
    std::string database_;
};

TEST_P(ResultsStoreTest, LineUnitsStoredAndReadBackByHistoryAndAttempts) {
    auto conn = connect();
    ASSERT_TRUE(conn);
    std::string why;
    for (const ResultsUnit& u : lineUnits()) {
        SCOPED_TRACE(u.key);
        EXPECT_EQ(resultsStore(*conn, u, &why), RESULTS_STORED) << why;
    }

    std::vector<ResultsAttempt> history;
    ASSERT_TRUE(resultsHistory(*conn, "K70-0002", &history, &why)) << why;
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].verdict, "fail");
    EXPECT_EQ(history[0].startedMs, 1772326800000);
    EXPECT_EQ(history[0].started, "2026-03-01T09:00:00.000+08:00");
    EXPECT_EQ(history[0].day, "2026-03-01");
    EXPECT_EQ(history[0].station, "b4");
    EXPECT_EQ(history[0].operatorName, "ann");
    EXPECT_EQ(history[0].plan, "line-a");
    EXPECT_EQ(history[0].recordFile, "/records/k2.json");
    // The failed ones only, in the record's order.
    EXPECT_EQ(history[0].failedChecks,
              (std::vector<std::string>{"min-battery", "min-rssi", "max-heartbeat-gap"}));
    EXPECT_EQ(history[1].verdict, "pass");
    EXPECT_TRUE(history[1].failedChecks.empty());
    EXPECT_LT(history[0].unitId, history[1].unitId);

    ASSERT_TRUE(resultsHistory(*conn, "K70-9999", &history, &why)) << why;
    EXPECT_TRUE(history.empty());

    struct Case {
        const char* name;
        ResultsFilter filter;
        std::vector<std::string> expected;
    } cases[] = {
        {"everything, oldest first",
         {},
         {"K70-0001/pass", "K70-0002/fail", "K70-0003/none", "K70-0004/error", "K70-0002/pass"}},
        {"one day, by its date",
         {"2026-03-01", "2026-03-01", "", ""},
         {"K70-0001/pass", "K70-0002/fail", "K70-0003/none"}},
        {"from a day on", {"2026-03-02", "", "", ""}, {"K70-0004/error", "K70-0002/pass"}},
        // 09:00 at +08:00 is 01:00 UTC: the bound is the very start of the failing unit.
        {"between two times in other offsets",
         {"2026-03-01T01:00:00Z", "2026-03-01T03:30:00.000+01:00", "", ""},
         {"K70-0002/fail", "K70-0003/none"}},
        {"one station", {"", "", "b5", ""}, {"K70-0004/error"}},
        {"one plan from a day",
         {"2026-03-01", "", "", "line-a"},
         {"K70-0001/pass", "K70-0002/fail", "K70-0003/none", "K70-0002/pass"}},
        // A value is a value: quoting in it opens nothing.
        {"a station with SQL in it", {"", "", "b4' OR '1'='1", ""}, {}},
        {"a day nobody tested", {"2026-04-01", "2026-04-01", "", ""}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ResultsAttempt> attempts;
        ASSERT_TRUE(resultsAttempts(*conn, c.filter, &attempts, &why)) << why;
        EXPECT_EQ(serialsOf(attempts), c.expected);
        for (const ResultsAttempt& a : attempts) EXPECT_TRUE(a.failedChecks.empty());
    }
}

TEST_P(ResultsStoreTest, EveryColumnHoldsWhatTheUnitSaid) {
    auto conn = connect();
    ASSERT_TRUE(conn);
    ResultsUnit u = lineUnits()[1];
    u.checks[0].limitValue = std::numeric_limits<double>::infinity();  // kept as text only
    std::string why;
    int64_t before = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    ASSERT_EQ(resultsStore(*conn, u, &why), RESULTS_STORED) << why;

    auto units = rowsOf(
        *conn,
        "SELECT record_key, serial, device, station, operator_name, plan_name, plan_sha256, tool,"
        " tool_version, gateway_address, port, started, started_ms, day, ended, ended_ms,"
        " duration_s, verdict, ended_by, error_code, error, record_file, record, stored_ms FROM units");
    ASSERT_EQ(units.size(), 1u);
    ResultsRow expected = {"k2",
                           "K70-0002",
                           "QLT-K70",
                           "b4",
                           "ann",
                           "line-a",
                           std::string(64, 'a'),
                           "vorstal-cli",
                           "1.0.0",
                           "127.0.0.1:40001",
                           "5000",
                           "2026-03-01T09:00:00.000+08:00",
                           "1772326800000",
                           "2026-03-01",
                           "2026-03-01T09:00:00.000+08:00",
                           "1772326860250",
                           "60.25",
                           "fail",
                           "full time",
                           std::nullopt,  // no error: NULL, not ""
                           std::nullopt,
                           "/records/k2.json",
                           u.record};
    ASSERT_EQ(units[0].size(), expected.size() + 1);
    for (size_t i = 0; i < expected.size(); i++) {
        SCOPED_TRACE("units column " + std::to_string(i));
        EXPECT_EQ(units[0][i], expected[i]);
    }
    ASSERT_TRUE(units[0].back());
    EXPECT_GE(std::stoll(*units[0].back()), before);

    auto checks =
        rowsOf(*conn,
               "SELECT position, name, limit_text, limit_value, observed_text, observed_value, outcome,"
               " message FROM checks ORDER BY position");
    ASSERT_EQ(checks.size(), 4u);
    EXPECT_EQ(checks[0], (ResultsRow{"0", "expect-transmitters", "[1,2,3]", std::nullopt, "[1,2,3]",
                                     std::nullopt, "pass", std::nullopt}));
    EXPECT_EQ(checks[3], (ResultsRow{"3", "max-heartbeat-gap", "15", "15", "31.5", "31.5", "fail",
                                     "max-heartbeat-gap off its limit"}));

    auto txs =
        rowsOf(*conn,
               "SELECT transmitter, reports, readings, temperature_min, temperature_max, humidity_min,"
               " humidity_max, battery_min, rssi_min, rssi_max, longest_silence_s, longest_unchanged_s,"
               " sensor_faults, low_battery, problems FROM transmitters");
    ASSERT_EQ(txs.size(), 1u);
    EXPECT_EQ(txs[0], (ResultsRow{"1", "20", "40", "-12.5", "21.25", "30", "55.5", "12", "-81", "-60", "2.5",
                                  "10", "0", "0", std::nullopt}));

    auto links =
        rowsOf(*conn,
               "SELECT connection, address, connected, authenticated, ended, end_cause, dropped_bad_checksum,"
               " dropped_length_out_of_range, dropped_unknown_command, dropped_report_too_short,"
               " heartbeat_count, heartbeat_gap_min_ms, heartbeat_gap_mean_ms, heartbeat_gap_max_ms"
               " FROM links ORDER BY connection");
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[1], (ResultsRow{"2", "127.0.0.1:40001", "2026-03-01T08:00:00.000+08:00",
                                    "2026-03-01T08:00:00.010+08:00", "2026-03-01T08:01:00.250+08:00",
                                    "console stopped", "1", "2", "3", "4", "6", "9990", "10000.5", "10012"}));
    // Every part points at its unit.
    auto owners = rowsOf(*conn,
                         "SELECT COUNT(*) FROM units u, checks c, transmitters t, links l"
                         " WHERE c.unit_id = u.id AND t.unit_id = u.id AND l.unit_id = u.id");
    ASSERT_EQ(owners.size(), 1u);
    EXPECT_EQ(owners[0][0], ResultsValue("8"));
}

TEST_P(ResultsStoreTest, SameUnitTwiceIsOneUnit) {
    auto conn = connect();
    ASSERT_TRUE(conn);
    ResultsUnit u = lineUnits()[1];
    std::string why;
    EXPECT_EQ(resultsStore(*conn, u, &why), RESULTS_STORED) << why;
    // The same record read again, from wherever: only the key decides.
    u.recordFile = "/elsewhere/k2.json";
    EXPECT_EQ(resultsStore(*conn, u, &why), RESULTS_ALREADY) << why;
    EXPECT_EQ(countOf(*conn, "units"), "1");
    EXPECT_EQ(countOf(*conn, "checks"), "4");
    EXPECT_EQ(countOf(*conn, "links"), "2");
}

TEST_P(ResultsStoreTest, OneUnitFromTwoConnectionsAtOnceIsStoredOnce) {
    auto first = connect();
    auto second = connect();
    ASSERT_TRUE(first && second);
    const std::vector<ResultsUnit> units = lineUnits();
    // Each round both writers race for the same unit.
    for (const ResultsUnit& u : units) {
        SCOPED_TRACE(u.key);
        ResultsStored a = RESULTS_NOT_STORED, b = RESULTS_NOT_STORED;
        std::string whyA, whyB;
        std::thread other([&] { b = resultsStore(*second, u, &whyB); });
        a = resultsStore(*first, u, &whyA);
        other.join();
        EXPECT_NE(a, RESULTS_NOT_STORED) << whyA;
        EXPECT_NE(b, RESULTS_NOT_STORED) << whyB;
        EXPECT_EQ((a == RESULTS_STORED) + (b == RESULTS_STORED), 1);
    }
    EXPECT_EQ(countOf(*first, "units"), std::to_string(units.size()));
}

TEST_P(ResultsStoreTest, UnitRefusedMidwayLeavesNothing) {
    auto conn = connect();
    ASSERT_TRUE(conn);
    ResultsUnit u = lineUnits()[1];
    // Its second link repeats the first's connection number: the links' key refuses it
    // after the unit, its checks and its transmitters went in.
    u.links[1].connection = u.links[0].connection;
    std::string why;
    EXPECT_EQ(resultsStore(*conn, u, &why), RESULTS_NOT_STORED);
    EXPECT_NE(why.find("connection 1"), std::string::npos) << why;
    EXPECT_FALSE(conn->unavailable()) << "a refusal of the data is no reason to wait";
    for (const char* table : {"units", "checks", "transmitters", "links"}) {
        SCOPED_TRACE(table);
        EXPECT_EQ(countOf(*conn, table), "0");
    }
    // Nothing holds its key: the unit as it should be goes in.
    u.links[1].connection = 2;
    EXPECT_EQ(resultsStore(*conn, u, &why), RESULTS_STORED) << why;
    EXPECT_EQ(countOf(*conn, "links"), "2");
}

TEST_P(ResultsStoreTest, UnitWithoutWhatTheSchemaNeedsIsRefused) {
    auto conn = connect();
    ASSERT_TRUE(conn);
    struct Case {
        const char* name;
        void (*spoil)(ResultsUnit*);
        const char* said;
    } cases[] = {
        // Without its key the unit could be stored twice.
        {"no key", [](ResultsUnit* u) { u->key.clear(); }, "its key"},
        // Every query orders and filters by the start.
        {"no start", [](ResultsUnit* u) { u->started.clear(); }, "its start time"},
        {"no day", [](ResultsUnit* u) { u->day.clear(); }, "its day"},
        // A unit without a verdict proves nothing.
        {"no verdict", [](ResultsUnit* u) { u->verdict.clear(); }, "its verdict"},
        {"no record", [](ResultsUnit* u) { u->record.clear(); }, "its record"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResultsUnit u = lineUnits()[0];
        c.spoil(&u);
        std::string why;
        EXPECT_EQ(resultsStore(*conn, u, &why), RESULTS_NOT_STORED);
        EXPECT_NE(why.find(c.said), std::string::npos) << why;
    }
    EXPECT_EQ(countOf(*conn, "units"), "0");
}

TEST_P(ResultsStoreTest, EmptyDatabaseMigratedOnceAndNewerSchemaRefused) {
    std::string why;
    bool unavailable = false;
    auto conn = resultsConnect(target_, 5000, &why, &unavailable);
    ASSERT_TRUE(conn) << why;
    ASSERT_TRUE(resultsMigrate(*conn, &why)) << why;
    EXPECT_EQ(rowsOf(*conn, "SELECT version FROM results_schema"), (std::vector<ResultsRow>{{"1"}}));
    // Again, and from a second connection: nothing to do, nothing doubled.
    ASSERT_TRUE(resultsMigrate(*conn, &why)) << why;
    auto second = resultsConnect(target_, 5000, &why, &unavailable);
    ASSERT_TRUE(second) << why;
    ASSERT_TRUE(resultsMigrate(*second, &why)) << why;
    EXPECT_EQ(rowsOf(*conn, "SELECT version FROM results_schema"), (std::vector<ResultsRow>{{"1"}}));

    // A newer tool's database: refused, and left as it was.
    ASSERT_TRUE(conn->exec("UPDATE results_schema SET version = 2", &why)) << why;
    why.clear();
    EXPECT_FALSE(resultsMigrate(*second, &why));
    EXPECT_EQ(why, "the database has schema version 2; this vorstal reads up to 1: use a newer vorstal-db");
    EXPECT_EQ(rowsOf(*conn, "SELECT version FROM results_schema"), (std::vector<ResultsRow>{{"2"}}));

    // A version table changed by hand to hold none.
    ASSERT_TRUE(conn->exec("DELETE FROM results_schema", &why)) << why;
    EXPECT_FALSE(resultsMigrate(*second, &why));
    EXPECT_NE(why.find("changed by hand"), std::string::npos) << why;
}

TEST_P(ResultsStoreTest, FilterTimesAreDaysOrTimesWithTheirOffset) {
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {"2026-03-01", true},
        {"2024-02-29", true},
        {"2026-03-01T14:02:11.123+08:00", true},
        {"2026-03-01T14:02:11Z", true},
        {"2026-03-01 14:02-05:30", true},
        {"", false},                            // nothing
        {"2026-02-29", false},                  // no such day
        {"2026-13-01", false},                  // no such month
        {"2026-3-1", false},                    // not two digits
        {"2026-03-01T14:02:11", false},         // no offset: whose 14:02?
        {"2026-03-01T24:00Z", false},           // no such hour
        {"2026-03-01T14:02:11.+08:00", false},  // a point without digits
        {"2026-03-01T14:02Zjunk", false},       // more after the offset
        {"yesterday", false},                   // not a date at all
    };
    auto conn = connect();
    ASSERT_TRUE(conn);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string why;
        EXPECT_EQ(resultsFilterTimeValid(c.text, &why), c.valid) << why;
        if (!c.valid) {
            EXPECT_FALSE(why.empty());
        }
        // resultsAttempts refuses the same, naming the bound, and runs nothing.
        std::vector<ResultsAttempt> attempts;
        if (!c.valid && c.text[0]) {
            EXPECT_FALSE(resultsAttempts(*conn, {c.text, "", "", ""}, &attempts, &why));
            EXPECT_EQ(why.rfind("since: ", 0), 0u) << why;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, ResultsStoreTest, testing::Values(RESULTS_SQLITE, RESULTS_POSTGRES),
                         [](const testing::TestParamInfo<ResultsEngine>& info) {
                             return info.param == RESULTS_SQLITE ? "SQLite" : "PostgreSQL";
                         });

// The engines' own ways of being away.

TEST(ResultsSqliteTest, FileLockedPastTheBusyTimeOutIsUnavailableThenStored) {
    TempFolder folder("vorstal-results-");
    ResultsTarget target;
    target.path = folder.at("results.db");
    std::string why;
    bool unavailable = false;
    auto conn = resultsConnect(target, 200, &why, &unavailable);
    ASSERT_TRUE(conn) << why;
    ASSERT_TRUE(resultsMigrate(*conn, &why)) << why;

    // Another program on the bench PC holds a write transaction open.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(target.path.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; DELETE FROM units", nullptr, nullptr, nullptr),
              SQLITE_OK);
    ResultsUnit u = lineUnits()[1];
    EXPECT_EQ(resultsStore(*conn, u, &why), RESULTS_NOT_STORED);
    EXPECT_TRUE(conn->unavailable()) << why;
    ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);

    EXPECT_EQ(resultsStore(*conn, u, &why), RESULTS_STORED) << why;
    EXPECT_EQ(resultsStore(*conn, u, &why), RESULTS_ALREADY) << why;
    sqlite3_close(other);
    EXPECT_EQ(countOf(*conn, "checks"), "4");
}

TEST(ResultsSqliteTest, WhatIsNoDatabaseFileIsRefused) {
    TempFolder folder("vorstal-results-");
    std::ofstream(folder.at("notes.txt")) << "not a database, and it stays as it was\n";
    struct Case {
        const char* name;
        std::string path;
        bool unavailable;
    } cases[] = {
        // A device would swallow every unit.
        {"a device", "/dev/null", false},
        // A folder is no file.
        {"a folder", folder.path, false},
        // Another program's file: SQLite will not take it for a database.
        {"a text file", folder.at("notes.txt"), false},
        // The folder may appear later (a share not mounted yet).
        {"a missing folder", folder.at("missing/results.db"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResultsTarget target;
        target.path = c.path;
        std::string why;
        bool unavailable = !c.unavailable;
        auto conn = resultsConnect(target, 100, &why, &unavailable);
        EXPECT_FALSE(conn);
        EXPECT_FALSE(why.empty());
        EXPECT_EQ(unavailable, c.unavailable) << why;
    }
    EXPECT_EQ(contentOf(folder.at("notes.txt")), "not a database, and it stays as it was\n");
}

TEST(ResultsPostgresTest, ServerStoppedIsUnavailableThenStoredAfterItsRestart) {
    if (!pg_fixture::Server::installed()) {
        GTEST_SKIP() << "PostgreSQL's initdb is not installed";
    }
    pg_fixture::Server* pg = pgServer();
    ASSERT_NE(pg, nullptr);
    std::string why;
    ASSERT_TRUE(pg->createDatabase("restarted", &why)) << why;
    ResultsTarget target;
    target.engine = RESULTS_POSTGRES;
    target.url = pg->url("restarted");
    bool unavailable = false;
    auto conn = resultsConnect(target, 2000, &why, &unavailable);
    ASSERT_TRUE(conn) << why;
    ASSERT_TRUE(resultsMigrate(*conn, &why)) << why;
    const std::vector<ResultsUnit> units = lineUnits();
    ASSERT_EQ(resultsStore(*conn, units[0], &why), RESULTS_STORED) << why;

    pg->stop();
    // Twice: the lost connection, then the reset that finds no server.
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(resultsStore(*conn, units[1], &why), RESULTS_NOT_STORED);
        EXPECT_TRUE(conn->unavailable()) << why;
    }
    auto none = resultsConnect(target, 1000, &why, &unavailable);
    EXPECT_FALSE(none);
    EXPECT_TRUE(unavailable) << why;

    ASSERT_TRUE(pg->start(&why)) << why;
    // The same connection finds the server again.
    EXPECT_EQ(resultsStore(*conn, units[1], &why), RESULTS_STORED) << why;
    EXPECT_EQ(resultsStore(*conn, units[0], &why), RESULTS_ALREADY) << why;
    EXPECT_EQ(countOf(*conn, "units"), "2");
    conn.reset();
    pg->dropDatabase("restarted", &why);
}

TEST(ResultsPostgresTest, NoServerAtTheAddressIsUnavailable) {
    ResultsTarget target;
    target.engine = RESULTS_POSTGRES;
    target.url = "postgresql://vorstal@127.0.0.1:" + std::to_string(freePort()) + "/results";
    std::string why;
    bool unavailable = false;
    EXPECT_FALSE(resultsConnect(target, 1000, &why, &unavailable));
    EXPECT_TRUE(unavailable);
    EXPECT_NE(why.find("cannot connect"), std::string::npos) << why;
}

}  // namespace
