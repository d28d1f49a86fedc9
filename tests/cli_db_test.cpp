// vorstal-cli --db: the real console as a process against the real gateway-sim on
// loopback, storing into a real SQLite file that the test reads back through the results
// library and locks with SQLite itself.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "results/results_conn.h"
#include "results/results_query.h"
#include "results/results_spool.h"
#include "results/results_store.h"
#include "results/results_target.h"
#include "results/results_unit.h"
#include "server/net_socket.h"
#include "tools/harness/child_process.h"
#include "tools/harness/folder_files.h"
#include "tools/harness/free_port.h"
#include "tools/harness/pg_fixture.h"
#ifdef VORSTAL_TEST_BROKER
#include "tools/harness/mqtt_fixture.h"
#endif

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const char kPassword[] = "bench-pass";

struct TempDir : TempFolder {
    TempDir() : TempFolder("vorstal-db-") {
        fs::create_directories(records());
        std::ofstream(path + "/password") << kPassword << "\n";
    }
    std::string records() const { return path + "/records"; }
    std::string db() const { return path + "/results.db"; }
    std::string spool() const { return resultsSpoolFolder(records()); }
};

std::vector<std::string> cliArgs(uint16_t port, const std::vector<std::string>& more) {
    std::vector<std::string> args = {VORSTAL_CLI_PATH, "--port", std::to_string(port), "--password-stdin"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// A gateway of transmitters transmitters that sends two reports of each and leaves.
std::vector<std::string> simArgs(uint16_t port, const TempDir& dir, int transmitters) {
    return {VORSTAL_SIM_PATH,
            "--port",
            std::to_string(port),
            "--password-file",
            dir.path + "/password",
            "-k",
            std::to_string(transmitters),
            "-n",
            std::to_string(transmitters * 2),
            "--rate",
            "50"};
}

size_t countOf(const std::vector<std::string>& lines, const std::string& needle) {
    return (size_t)std::count_if(lines.begin(), lines.end(),
                                 [&](const std::string& l) { return l.find(needle) != std::string::npos; });
}

// The index-th line (from 0) holding needle.
std::string nthLine(const std::vector<std::string>& lines, const std::string& needle, size_t index) {
    for (const std::string& l : lines)
        if (l.find(needle) != std::string::npos && index-- == 0) return l;
    return "";
}

// The test's own connection to the file, through the library the console stores with.
std::unique_ptr<ResultsConn> open(const std::string& file) {
    ResultsTarget target;
    std::string why;
    bool unavailable = false;
    EXPECT_TRUE(resultsTargetParse(file, &target, &why)) << why;
    std::unique_ptr<ResultsConn> conn = resultsConnect(target, 5000, &why, &unavailable);
    EXPECT_TRUE(conn) << why;
    return conn;
}

// One number a query gives.
std::string scalar(ResultsConn& conn, const std::string& sql, const std::vector<ResultsValue>& params = {}) {
    std::vector<ResultsRow> rows;
    std::string why;
    if (!conn.query(sql, params, &rows, &why)) return "query failed: " + why;
    if (rows.size() != 1 || rows[0].size() != 1 || !rows[0][0]) return "not one value";
    return *rows[0][0];
}

// The record files waiting in a spool.
std::set<std::string> spooled(const std::string& spool) {
    std::set<std::string> names;
    if (!fs::exists(spool)) return names;
    for (const std::string& n : namesIn(spool))
        if (n.size() > 5 && n.compare(n.size() - 5, 5, ".json") == 0) names.insert(n);
    return names;
}

// Another program's write transaction on the file, held until released: what a second
// console on the same bench PC, or a person with sqlite3, does to the console's store.
struct WriteLock {
    sqlite3* db = nullptr;
    explicit WriteLock(const std::string& file) {
        EXPECT_EQ(SQLITE_OK, sqlite3_open(file.c_str(), &db));
        char* error = nullptr;
        EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, &error))
            << (error ? error : "");
        sqlite3_free(error);
    }
    void release() {
        if (!db) return;
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        db = nullptr;
    }
    ~WriteLock() { release(); }
};

// Unit number n of a text loop: arms serial, lets a gateway of two transmitters through and
// returns the unit's database line ("" when it did not come).
std::string loopUnit(ChildProcess& cli, uint16_t port, const TempDir& dir, const std::string& serial,
                     size_t n) {
    cli.writeStdin(serial + "\n");
    std::string armed = "-- unit " + std::to_string(n) + " armed";
    if (!cli.waitLines([&](const auto& l) { return countOf(l, armed) == 1; })) return "";
    ChildProcess sim(simArgs(port, dir, 2));
    EXPECT_TRUE(sim.started());
    EXPECT_EQ(0, sim.wait());
    if (!cli.waitLines([&](const auto& l) { return countOf(l, "-- database: ") == n; }, 20000)) return "";
    return nthLine(cli.lines(), "-- database: ", n - 1);
}

const char kArmed[] = "\"event\":\"armed\"", kVerdict[] = "\"event\":\"verdict\"",
           kUnit[] = "\"event\":\"unit\"";

}  // namespace

// Unit after unit with --db: each unit stored as its records are filed, and read back by
// serial with its failed checks, its record file's path and its whole record.
TEST(CliDb, UnitAfterUnitEachStoredOnceAndReadBackBySerial) {
    TempDir dir;
    uint16_t port = freePort();
    ChildProcess cli(
        cliArgs(port, {"--loop", "--records", dir.records(), "--db", dir.db(), "--expect-transmitters", "2",
                       "--timeout", "4", "--json", "--station", "b4"}));
    ASSERT_TRUE(cli.started());
    cli.writeStdin(std::string(kPassword) + "\n");
    struct Unit {
        const char* serial;
        int transmitters;
        const char* verdict;
    } units[] = {
        {"SN-1", 1, "fail"},  // one transmitter short: judged at its time-out
        {"SN-1", 2, "pass"},  // its retest
        {"SN-2", 2, "pass"},
    };
    std::vector<std::string> recordFiles;
    for (size_t i = 0; i < std::size(units); i++) {
        const Unit& u = units[i];
        SCOPED_TRACE(std::to_string(i + 1) + " " + u.serial);
        cli.writeStdin(std::string(u.serial) + "\n");
        ASSERT_TRUE(cli.waitLines([&](const auto& l) { return countOf(l, kArmed) == i + 1; }));
        ChildProcess sim(simArgs(port, dir, u.transmitters));
        ASSERT_TRUE(sim.started());
        EXPECT_EQ(0, sim.wait());
        ASSERT_TRUE(cli.waitLines([&](const auto& l) { return countOf(l, kUnit) == i + 1; }));
        json verdict = json::parse(nthLine(cli.lines(), kVerdict, i));
        EXPECT_EQ(u.verdict, verdict["verdict"]) << verdict;
        EXPECT_EQ("stored", verdict["database"]) << verdict;
        EXPECT_FALSE(verdict.contains("database_error")) << verdict;
        json unit = json::parse(nthLine(cli.lines(), kUnit, i));
        ASSERT_FALSE(unit["files"].empty()) << unit;
        recordFiles.push_back(unit["files"][0]);
    }
    cli.closeStdin();
    EXPECT_EQ(1, cli.wait()) << cli.stderrText();
    EXPECT_EQ("", cli.stderrText());
    EXPECT_TRUE(spooled(dir.spool()).empty());

    std::unique_ptr<ResultsConn> conn = open(dir.db());
    ASSERT_TRUE(conn);
    EXPECT_EQ("3", scalar(*conn, "SELECT count(*) FROM units"));
    std::vector<ResultsAttempt> attempts;
    std::string why;
    ASSERT_TRUE(resultsHistory(*conn, "SN-1", &attempts, &why)) << why;
    ASSERT_EQ(2u, attempts.size());
    EXPECT_EQ("fail", attempts[0].verdict);
    EXPECT_EQ(std::vector<std::string>{"expect-transmitters"}, attempts[0].failedChecks);
    EXPECT_EQ("pass", attempts[1].verdict);
    EXPECT_TRUE(attempts[1].failedChecks.empty());
    EXPECT_LT(attempts[0].startedMs, attempts[1].startedMs);
    for (size_t i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ("b4", attempts[i].station);
        // The file it was filed in, by a path that does not depend on the reader's folder.
        EXPECT_EQ(fs::absolute(recordFiles[i]).lexically_normal().string(), attempts[i].recordFile);
        // The whole record, as the file holds it.
        std::string record =
            scalar(*conn, "SELECT record FROM units WHERE id = $1", {std::to_string(attempts[i].unitId)});
        json stored = json::parse(record, nullptr, false);
        json filed = json::parse(contentOf(recordFiles[i]));
        ASSERT_FALSE(stored.is_discarded()) << record.substr(0, 200);
        EXPECT_EQ(filed["started"], stored["started"]);
        EXPECT_EQ(filed["checks"], stored["checks"]);
        EXPECT_EQ(filed["serial"], stored["serial"]);
    }
    ASSERT_TRUE(resultsHistory(*conn, "SN-2", &attempts, &why)) << why;
    ASSERT_EQ(1u, attempts.size());
    EXPECT_EQ("pass", attempts[0].verdict);
}

// The file locked by another writer past the wait while a unit ends: the unit is kept in
// the spool, the summary says so and the run goes on; once the lock is gone the next unit
// stores the waiting one first, and each is stored exactly once.
TEST(CliDb, ALockedDatabaseQueuesTheUnitAndTheNextUnitStoresBoth) {
    TempDir dir;
    uint16_t port = freePort();
    ChildProcess cli(cliArgs(port, {"--loop", "--records", dir.records(), "--db", dir.db(),
                                    "--expect-transmitters", "2", "--timeout", "30"}));
    ASSERT_TRUE(cli.started());
    cli.writeStdin(std::string(kPassword) + "\nSN-A\n");
    ASSERT_TRUE(cli.waitLines([&](const auto& l) { return countOf(l, "-- unit 1 armed") == 1; }));
    // Made and migrated at start-up, before the port opened.
    ASSERT_TRUE(fs::exists(dir.db()));
    auto lock = std::make_unique<WriteLock>(dir.db());
    {
        ChildProcess sim(simArgs(port, dir, 2));
        ASSERT_TRUE(sim.started());
        EXPECT_EQ(0, sim.wait());
    }
    ASSERT_TRUE(cli.waitLines([&](const auto& l) { return countOf(l, "-- database: ") == 1; }));
    std::string line = nthLine(cli.lines(), "-- database: ", 0);
    EXPECT_EQ(0u, line.find("-- database: queued for the database (")) << line;
    EXPECT_EQ(1u, countOf(cli.lines(), "-- unit 1 SN-A: pass, records in "));
    std::set<std::string> waiting = spooled(dir.spool());
    ASSERT_EQ(1u, waiting.size());
    EXPECT_EQ(0u, waiting.begin()->find("SN-A_")) << *waiting.begin();
    EXPECT_EQ("SN-A", json::parse(contentOf(dir.spool() + "/" + *waiting.begin()))["serial"]);

    lock->release();
    cli.writeStdin("SN-B\n");
    ASSERT_TRUE(cli.waitLines([&](const auto& l) { return countOf(l, "-- unit 2 armed") == 1; }));
    {
        ChildProcess sim(simArgs(port, dir, 2));
        ASSERT_TRUE(sim.started());
        EXPECT_EQ(0, sim.wait());
    }
    ASSERT_TRUE(cli.waitLines([&](const auto& l) { return countOf(l, "-- database: ") == 2; }));
    line = nthLine(cli.lines(), "-- database: ", 1);
    EXPECT_EQ(0u, line.find("-- database: stored in ")) << line;
    cli.closeStdin();
    // Both passed: a unit that had to wait changes nothing of the verdict's status.
    EXPECT_EQ(0, cli.wait()) << cli.stderrText();
    EXPECT_TRUE(spooled(dir.spool()).empty());

    std::unique_ptr<ResultsConn> conn = open(dir.db());
    ASSERT_TRUE(conn);
    EXPECT_EQ("2", scalar(*conn, "SELECT count(*) FROM units"));
    for (const char* serial : {"SN-A", "SN-B"}) {
        SCOPED_TRACE(serial);
        EXPECT_EQ("1", scalar(*conn, "SELECT count(*) FROM units WHERE serial = $1", {std::string(serial)}));
    }
    // The one that waited went in first.
    EXPECT_EQ("SN-A", scalar(*conn, "SELECT serial FROM units ORDER BY id LIMIT 1"));
}

// The line's server stopped while units arrive, and started again: the unit that ended while
// it was down waits in the spool, and the first unit after the restart stores it first; each
// unit once. The role's password comes from the test's own PGPASSFILE, never the command line.
TEST(CliDb, AServerStoppedMidLoopHasEveryUnitOnceAfterItsRestart) {
    if (!pg_fixture::Server::installed()) GTEST_SKIP() << "PostgreSQL's initdb is not installed";
    pg_fixture::Server pg;
    std::string why;
    ASSERT_TRUE(pg.start(&why)) << why;
    ASSERT_TRUE(pg.createDatabase("line", &why)) << why;
    TempDir dir;
    uint16_t port = freePort();
    ChildProcess cli(cliArgs(port, {"--loop", "--records", dir.records(), "--db", pg.url("line"),
                                    "--expect-transmitters", "2", "--timeout", "30"}));
    ASSERT_TRUE(cli.started());
    cli.writeStdin(std::string(kPassword) + "\n");
    std::string line = loopUnit(cli, port, dir, "SN-1", 1);
    EXPECT_EQ(0u, line.find("-- database: stored in " + pg.url("line"))) << line << cli.stderrText();

    pg.stop();
    line = loopUnit(cli, port, dir, "SN-2", 2);
    EXPECT_EQ(0u, line.find("-- database: queued for the database (")) << line;
    EXPECT_EQ(1u, spooled(dir.spool()).size());

    ASSERT_TRUE(pg.start(&why)) << why;
    line = loopUnit(cli, port, dir, "SN-3", 3);
    EXPECT_EQ(0u, line.find("-- database: stored in ")) << line;
    cli.closeStdin();
    EXPECT_EQ(0, cli.wait()) << cli.stderrText();
    EXPECT_TRUE(spooled(dir.spool()).empty());

    std::unique_ptr<ResultsConn> conn = open(pg.url("line"));
    ASSERT_TRUE(conn);
    EXPECT_EQ("3", scalar(*conn, "SELECT count(*) FROM units"));
    std::vector<ResultsRow> rows;
    ASSERT_TRUE(conn->query("SELECT serial FROM units ORDER BY id", {}, &rows, &why)) << why;
    std::vector<std::string> order;
    for (const ResultsRow& r : rows) order.push_back(r[0].value_or("NULL"));
    EXPECT_EQ((std::vector<std::string>{"SN-1", "SN-2", "SN-3"}), order);
}

// A database that cannot be reached at start-up is no reason not to test: the console warns
// once, serves the gateway, keeps the unit in the spool and exits with the verdict's status.
TEST(CliDb, AServerDownAtStartUpKeepsTheUnitForLater) {
    TempDir dir;
    uint16_t port = freePort(), nobody = freePort();
    std::string record = dir.path + "/unit.json";
    ChildProcess cli(cliArgs(port, {"--record", record, "--db",
                                    "postgresql://vorstal@127.0.0.1:" + std::to_string(nobody) + "/results",
                                    "--expect-transmitters", "2", "--timeout", "30", "--json"}));
    ASSERT_TRUE(cli.started());
    cli.writeStdin(std::string(kPassword) + "\n");
    ASSERT_TRUE(cli.waitStderr("cannot be reached now")) << cli.stderrText();
    ASSERT_NE("", cli.waitLine("等待网关接入")) << cli.stderrText();
    ChildProcess sim(simArgs(port, dir, 2));
    ASSERT_TRUE(sim.started());
    EXPECT_EQ(0, sim.wait());
    EXPECT_EQ(0, cli.wait()) << cli.stderrText();
    json verdict = json::parse(nthLine(cli.allLines(), kVerdict, 0));
    EXPECT_EQ("pass", verdict["verdict"]);
    EXPECT_EQ("queued for the database", verdict["database"]) << verdict;
    EXPECT_TRUE(verdict.contains("database_error")) << verdict;
    // The spool beside the record file, under its name.
    std::string spool = resultsSpoolFolder(dir.path);
    EXPECT_EQ(std::set<std::string>{"unit.json"}, spooled(spool));
    EXPECT_EQ(contentOf(record), contentOf(spool + "/unit.json"));
}

// A bench that could not test once its database was open (here: its port taken) is an
// attempt of the serial all the same: stored with its error, never counted as a pass.
TEST(CliDb, ARunThatCouldNotStartIsStoredWithItsError) {
    TempDir dir;
    NetSock taken;
    int err = 0;
    const char* step = nullptr;
    uint16_t port = 0;
    for (int i = 0; i < 20 && !port; i++) {
        port = freePort();
        if (netSockListen(port, 1, &taken, &err, &step) != 0) port = 0;
    }
    ASSERT_NE(0, port);
    ChildProcess cli(cliArgs(port, {"--record", dir.path + "/unit.json", "--db", dir.db(), "--serial", "SN-E",
                                    "--expect-transmitters", "1"}));
    ASSERT_TRUE(cli.started());
    cli.writeStdin(std::string(kPassword) + "\n");
    EXPECT_EQ(2, cli.wait(20000)) << cli.stderrText();
    netSockClose(taken);

    std::unique_ptr<ResultsConn> conn = open(dir.db());
    ASSERT_TRUE(conn);
    std::vector<ResultsAttempt> attempts;
    std::string why;
    ASSERT_TRUE(resultsHistory(*conn, "SN-E", &attempts, &why)) << why;
    ASSERT_EQ(1u, attempts.size());
    EXPECT_EQ("error", attempts[0].verdict);
    EXPECT_EQ("port-in-use", scalar(*conn, "SELECT error_code FROM units WHERE serial = $1", {"SN-E"}));
    EXPECT_EQ(fs::absolute(dir.path + "/unit.json").string(), attempts[0].recordFile);
    EXPECT_TRUE(spooled(resultsSpoolFolder(dir.path)).empty());
}

// What waits in the spool and the database will not take (here a file that is no record) is
// left where it is and said on standard error; the unit itself is stored all the same.
TEST(CliDb, WhatTheSpoolHoldsThatIsNoRecordIsLeftAndSaid) {
    TempDir dir;
    std::string spool = resultsSpoolFolder(dir.path);
    fs::create_directories(spool);
    std::ofstream(spool + "/0-half-written.json") << "{\"verdict\": \"pa";
    uint16_t port = freePort();
    ChildProcess cli(cliArgs(port, {"--record", dir.path + "/unit.json", "--db", dir.db(),
                                    "--expect-transmitters", "2", "--timeout", "30"}));
    ASSERT_TRUE(cli.started());
    cli.writeStdin(std::string(kPassword) + "\n");
    ASSERT_NE("", cli.waitLine("等待网关接入")) << cli.stderrText();
    ChildProcess sim(simArgs(port, dir, 2));
    ASSERT_TRUE(sim.started());
    EXPECT_EQ(0, sim.wait());
    EXPECT_EQ(0, cli.wait()) << cli.stderrText();
    EXPECT_EQ(1u, countOf(cli.allLines(), "-- database: stored in "));
    std::string err = cli.stderrText();
    EXPECT_NE(std::string::npos, err.find("left in place for a person")) << err;
    EXPECT_NE(std::string::npos, err.find("0-half-written.json")) << err;
    EXPECT_EQ(std::set<std::string>{"0-half-written.json"}, spooled(spool));
    std::unique_ptr<ResultsConn> conn = open(dir.db());
    ASSERT_TRUE(conn);
    EXPECT_EQ("1", scalar(*conn, "SELECT count(*) FROM units"));
}

// What --db cannot be is refused before the port opens, exit status 2, with a message
// naming the cause and the fix, and the error record's code where there is a record.
TEST(CliDb, WhatCannotBeUsedIsRefusedAtStartUp) {
    struct Case {
        const char* name;
        std::vector<std::string> args;  // "@" at the start stands for the test's folder
        const char* plan;               // a plan's text, given with --plan; or null
        const char* said;               // on standard error
        const char* code;               // the record's error_code; null: no record asked for
    } cases[] = {
        // Nowhere for the record: the database would be its only copy, the spool has no place.
        {"no record file",
         {"--db", "@/results.db"},
         nullptr,
         "--db needs the unit's record file first",
         nullptr},
        // A password on the command line is seen by every user of the machine.
        {"a password in the URL",
         {"--db", "postgresql://line:s3cret-word@127.0.0.1:1/results", "--record", "@/unit.json"},
         nullptr,
         "password",
         "bad-db"},
        {"an empty target", {"--db", "", "--record", "@/unit.json"}, nullptr, "--db", "bad-db"},
        // A mistyped folder found now, not at the first unit's end.
        {"a folder that does not exist",
         {"--db", "@/missing/results.db", "--record", "@/unit.json"},
         nullptr,
         "does not exist",
         "bad-db"},
        // The database would replace the record, or the record the database.
        {"the record file itself",
         {"--db", "@/unit.json", "--record", "@/unit.json"},
         nullptr,
         "name the same file",
         "bad-db"},
        // Some other file: never made into a database.
        {"a file that is no database",
         {"--db", "@/notes.txt", "--record", "@/unit.json"},
         nullptr,
         "--db",
         "bad-db"},
        // A newer tool's schema: this console cannot know what it holds.
        {"a newer schema", {"--db", "@/newer.db", "--record", "@/unit.json"}, nullptr, "--db", "bad-db"},
        // A plan travels between benches: where results go is each bench's.
        {"a plan naming a database",
         {"--record", "@/unit.json"},
         "expect-transmitters = 1\ndb = \"results.db\"\n",
         "--db TARGET",
         "bad-plan"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string notes(4096, 'x');
        std::ofstream(dir.path + "/notes.txt") << notes;
        {
            sqlite3* db = nullptr;
            ASSERT_EQ(SQLITE_OK, sqlite3_open((dir.path + "/newer.db").c_str(), &db));
            ASSERT_EQ(SQLITE_OK,
                      sqlite3_exec(db,
                                   "CREATE TABLE results_schema (version INTEGER NOT NULL);"
                                   "INSERT INTO results_schema VALUES (99); PRAGMA user_version = 99;",
                                   nullptr, nullptr, nullptr));
            sqlite3_close(db);
        }
        std::vector<std::string> more;
        for (const std::string& a : c.args)
            more.push_back(!a.empty() && a[0] == '@' ? dir.path + a.substr(1) : a);
        if (c.plan) {
            std::ofstream(dir.path + "/plan.toml") << c.plan;
            more.insert(more.end(), {"--plan", dir.path + "/plan.toml"});
        } else {
            more.insert(more.end(), {"--expect-transmitters", "1"});
        }
        more.insert(more.end(), {"--timeout", "30"});
        uint16_t port = freePort();
        ChildProcess cli(cliArgs(port, more));
        ASSERT_TRUE(cli.started());
        cli.writeStdin(std::string(kPassword) + "\n");
        EXPECT_EQ(2, cli.wait()) << cli.stderrText();
        std::string err = cli.stderrText();
        EXPECT_NE(std::string::npos, err.find(c.said)) << err;
        EXPECT_EQ(0u, err.find("vorstal-cli: ")) << err;
        EXPECT_EQ(std::string::npos, err.find("s3cret-word")) << err;
        if (c.code) {
            std::string text = contentOf(dir.path + "/unit.json");
            json record = json::parse(text, nullptr, false);
            ASSERT_FALSE(record.is_discarded()) << text.substr(0, 200);
            EXPECT_EQ("error", record["verdict"]);
            EXPECT_EQ(c.code, record["error_code"]) << record["error"];
            EXPECT_EQ(std::string::npos, text.find("s3cret-word"));
        }
        // Nothing made where it was refused, and nothing changed.
        EXPECT_FALSE(fs::exists(dir.path + "/results.db"));
        EXPECT_FALSE(fs::exists(dir.path + "/missing"));
        EXPECT_EQ(notes, contentOf(dir.path + "/notes.txt"));
        EXPECT_FALSE(fs::exists(resultsSpoolFolder(dir.path)));
    }
}

#ifdef VORSTAL_TEST_BROKER
// A bench that stores and publishes: the broker's result says where the unit went, and is
// the very unit the database holds, so a follower that stores it too stores nothing twice.
TEST(CliDb, TheBrokersResultSaysStoredAndIsTheStoredUnit) {
    mqtt_fixture::Broker broker;
    ASSERT_TRUE(broker.start());
    TempDir dir;
    uint16_t port = freePort();
    ChildProcess cli(cliArgs(
        port, {"--record", dir.path + "/unit.json", "--db", dir.db(), "--mqtt", broker.url(), "--mqtt-topic",
               "line/b4", "--serial", "SN-M", "--expect-transmitters", "2", "--timeout", "30"}));
    ASSERT_TRUE(cli.started());
    cli.writeStdin(std::string(kPassword) + "\n");
    ASSERT_NE("", cli.waitLine("等待网关接入")) << cli.stderrText();
    ChildProcess sim(simArgs(port, dir, 2));
    ASSERT_TRUE(sim.started());
    EXPECT_EQ(0, sim.wait());
    EXPECT_EQ(0, cli.wait(20000)) << cli.stderrText();
    EXPECT_EQ(1u, countOf(cli.allLines(), "-- database: stored in "));

    mqtt_fixture::Subscriber late(broker.port(), {"line/b4/result"});
    ASSERT_TRUE(late.waitFor([](const std::vector<mqtt_fixture::Message>& m) { return !m.empty(); }, 20000));
    std::string payload = late.messages()[0].payload;
    json result = json::parse(payload);
    EXPECT_EQ("stored", result["database"]) << payload.substr(0, 200);
    EXPECT_FALSE(result.contains("database_error"));

    std::unique_ptr<ResultsConn> conn = open(dir.db());
    ASSERT_TRUE(conn);
    ResultsUnit unit;
    std::string why;
    ASSERT_TRUE(resultsUnitFromRecord(payload, "", &unit, &why)) << why;
    EXPECT_EQ(scalar(*conn, "SELECT record_key FROM units WHERE serial = 'SN-M'"), unit.key);
    EXPECT_EQ(RESULTS_ALREADY, resultsStore(*conn, unit, &why)) << why;
    EXPECT_EQ("1", scalar(*conn, "SELECT count(*) FROM units"));
}
#endif
