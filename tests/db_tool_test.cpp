// vorstal-db with the real programs: units made by vorstal-cli against gateway-sim, stored
// through import and through follow (a mosquitto of the test's own, the benches publishing
// with --mqtt), read back by history and yield; nothing lost and nothing stored twice.
#include <gtest/gtest.h>
#include <mosquitto.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/harness/child_process.h"
#include "tools/harness/folder_files.h"
#include "tools/harness/free_port.h"
#include "tools/harness/mqtt_fixture.h"
#include "tools/harness/pg_fixture.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const char kPassword[] = "bench-pass";
const char kTool[] = VORSTAL_DB_PATH;

struct Result {
    int status = -1;
    std::vector<std::string> out;
    std::string err;
    std::string text() const {
        std::string t;
        for (const std::string& l : out) t += l + "\n";
        return t;
    }
    json parsed() const { return json::parse(text(), nullptr, false); }
};

Result run(const std::vector<std::string>& args) {
    ChildProcess p(args);
    Result r;
    if (!p.started()) return r;
    p.readToEnd(60000);
    r.status = p.wait(60000);
    r.out = p.allLines();
    r.err = p.stderrText();
    return r;
}

Result tool(const std::string& db, std::vector<std::string> args) {
    args.insert(args.begin(), {kTool, "--db", db});
    return run(args);
}

size_t countOf(const std::vector<std::string>& lines, const std::string& needle) {
    return (size_t)std::count_if(lines.begin(), lines.end(),
                                 [&](const std::string& l) { return l.find(needle) != std::string::npos; });
}

// Lines that begin with prefix: "stored ..." and not "already stored ...".
size_t countStarting(const std::vector<std::string>& lines, const std::string& prefix) {
    return (size_t)std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.compare(0, prefix.size(), prefix) == 0;
    });
}

// A unit the loop console tests: its serial and the gateway that plays it.
struct LoopUnit {
    const char* serial;
    int transmitters;
    int battery;
};

// Runs vorstal-cli --loop on a free port through units, each against its own gateway-sim,
// filing into records (and publishing to a broker through extra's --mqtt). Returns its exit
// status.
int runLoop(const TempFolder& dir, const std::string& records, const std::vector<LoopUnit>& units,
            const std::vector<std::string>& extra) {
    uint16_t port = freePort();
    std::vector<std::string> args = {
        VORSTAL_CLI_PATH, "--port", std::to_string(port), "--password-stdin", "--loop", "--records",
        records,          "--json"};
    args.insert(args.end(), extra.begin(), extra.end());
    ChildProcess cli(args);
    if (!cli.started()) return -1;
    cli.writeStdin(std::string(kPassword) + "\n");
    for (size_t i = 0; i < units.size(); i++) {
        cli.writeStdin(std::string(units[i].serial) + "\n");
        if (!cli.waitLines([&](const auto& l) { return countOf(l, "\"event\":\"armed\"") == i + 1; }, 20000))
            return -1;
        int n = units[i].transmitters;
        ChildProcess sim({VORSTAL_SIM_PATH, "--port", std::to_string(port), "--password-file",
                          dir.at("password"), "-k", std::to_string(n), "-n", std::to_string(2 * n), "--rate",
                          "50", "--battery", std::to_string(units[i].battery)});
        if (sim.wait(20000) != 0) return -1;
        if (!cli.waitLines([&](const auto& l) { return countOf(l, "\"event\":\"unit\"") == i + 1; }, 20000))
            return -1;
    }
    cli.closeStdin();
    return cli.wait(20000);
}

// The line's table of attempts, in the order they are tested, and what history says of each.
struct Attempt {
    const char* serial;
    const char* station;
    const char* operatorName;
    const char* verdict;
    std::vector<std::string> failed;
};
const Attempt kAttempts[] = {
    {"SN-A", "b4", "ann", "pass", {}},
    // One transmitter of two, its battery at 20 % under 30: both checks fail (keep-going).
    {"SN-B", "b4", "ann", "fail", {"expect-transmitters", "min-battery"}},
    {"SN-B", "b4", "ann", "pass", {}},  // the retest
    {"SN-C", "b5", "bob", "none", {}},  // no check asked
    // Its port was taken: the run could not start, and its one check saw no gateway.
    {"SN-D", "b5", "bob", "error", {"expect-transmitters"}},
};

// Makes the attempts above with the real programs: three units of the loop console on b4,
// a run without a check and a run whose port is taken on b5. Records go to records; with
// a broker, each result is published there too.
void makeAttempts(const TempFolder& dir, const std::string& records, const std::string& brokerUrl) {
    std::vector<std::string> mqtt;
    if (!brokerUrl.empty()) mqtt = {"--mqtt", brokerUrl};
    std::vector<std::string> loop = {"--expect-transmitters",
                                     "2",
                                     "--min-battery",
                                     "30",
                                     "--keep-going",
                                     "--timeout",
                                     "3",
                                     "--station",
                                     "b4",
                                     "--operator",
                                     "ann"};
    loop.insert(loop.end(), mqtt.begin(), mqtt.end());
    // The loop ends with a failed unit among its units.
    ASSERT_EQ(1, runLoop(dir, records, {{"SN-A", 2, 90}, {"SN-B", 1, 20}, {"SN-B", 2, 90}}, loop));

    std::vector<std::string> b5 = {"--password-stdin", "--station", "b5", "--operator", "bob",
                                   "--timeout",        "1"};
    b5.insert(b5.end(), mqtt.begin(), mqtt.end());
    std::vector<std::string> none = {VORSTAL_CLI_PATH, "--port",   std::to_string(freePort()), "--serial",
                                     "SN-C",           "--record", records + "/SN-C.json"};
    none.insert(none.end(), b5.begin(), b5.end());
    ChildProcess c(none);
    c.writeStdin(std::string(kPassword) + "\n");
    ASSERT_EQ(0, c.wait(20000)) << c.stderrText();

    NetSock taken;
    int err;
    const char* step;
    uint16_t port = 0;
    for (int i = 0; i < 20 && !port; i++) {
        port = freePort();
        if (netSockListen(port, 1, &taken, &err, &step) != 0) port = 0;
    }
    ASSERT_NE(0, port);
    std::vector<std::string> error = {VORSTAL_CLI_PATH,
                                      "--port",
                                      std::to_string(port),
                                      "--serial",
                                      "SN-D",
                                      "--expect-transmitters",
                                      "1",
                                      "--record",
                                      records + "/SN-D.json"};
    error.insert(error.end(), b5.begin(), b5.end());
    ChildProcess d(error);
    d.writeStdin(std::string(kPassword) + "\n");
    EXPECT_EQ(2, d.wait(20000)) << d.stderrText();
    netSockClose(taken);
}

// History and yield of a database holding the attempts above. recordsFolder: where import
// read them from ("" for units from the broker, which have no file).
void expectAttemptsReadBack(const std::string& db, const std::string& recordsFolder) {
    for (const char* serial : {"SN-A", "SN-B", "SN-C", "SN-D"}) {
        SCOPED_TRACE(serial);
        Result r = tool(db, {"history", serial, "--json"});
        ASSERT_EQ(0, r.status) << r.err;
        json got = r.parsed();
        ASSERT_TRUE(got.is_array()) << r.text();
        std::vector<const Attempt*> want;
        for (const Attempt& a : kAttempts)
            if (a.serial == std::string(serial)) want.push_back(&a);
        ASSERT_EQ(want.size(), got.size()) << got.dump(1);
        for (size_t i = 0; i < want.size(); i++) {
            const json& g = got[i];
            EXPECT_EQ(serial, g["serial"]);
            EXPECT_EQ(want[i]->station, g["station"]);
            EXPECT_EQ(want[i]->operatorName, g["operator"]);
            EXPECT_EQ(want[i]->verdict, g["verdict"]);
            EXPECT_EQ(want[i]->failed, g["failed_checks"].get<std::vector<std::string>>());
            EXPECT_TRUE(g.contains("plan") && g.contains("ended_by")) << g;
            std::string file = g["record_file"];
            if (recordsFolder.empty()) {
                EXPECT_EQ("", file);
            } else {
                EXPECT_EQ(0u, file.find(recordsFolder + "/")) << file;
            }
            if (i > 0) {
                EXPECT_LT(got[i - 1]["started"].get<std::string>(), g["started"].get<std::string>());
            }
        }
    }
    Result unknown = tool(db, {"history", "SN-NEVER", "--json"});
    EXPECT_EQ(1, unknown.status);
    EXPECT_EQ(json::array(), unknown.parsed());

    // By hand: five attempts; SN-A and SN-B judged, so two serials. First judged attempts:
    // SN-A pass, SN-B fail, so one first pass (1/2); last judged: both pass (2/2). SN-B
    // tested twice. SN-C (none) and SN-D (error) judged never: two serials apart.
    Result all = tool(db, {"yield", "--json"});
    ASSERT_EQ(0, all.status) << all.err;
    json y = all.parsed();
    EXPECT_EQ(5, y["attempts"]);
    EXPECT_EQ(2, y["serials"]);
    EXPECT_EQ(1, y["first_pass"]);
    EXPECT_EQ(2, y["final_pass"]);
    EXPECT_DOUBLE_EQ(0.5, y["first_pass_yield"].get<double>());
    EXPECT_DOUBLE_EQ(1.0, y["final_yield"].get<double>());
    EXPECT_EQ(1, y["retested"]);
    EXPECT_EQ(2, y["unjudged_serials"]);
    EXPECT_EQ(1, y["none_attempts"]);
    EXPECT_EQ(1, y["error_attempts"]);

    // By station: b4 holds SN-A and SN-B's three attempts (the same figures as above without
    // the unjudged); b5 the none and the error, no judged serial and so yields of 0.
    Result by = tool(db, {"yield", "--by", "station", "--json"});
    ASSERT_EQ(0, by.status) << by.err;
    json groups = by.parsed()["groups"];
    ASSERT_EQ(2u, groups.size()) << by.text();
    struct Group {
        const char* name;
        int serials, attempts, firstPass, finalPass, retested, unjudged, none, error;
        double firstPassYield, finalYield;
    } want[] = {
        {"b4", 2, 3, 1, 2, 1, 0, 0, 0, 0.5, 1.0},
        {"b5", 0, 2, 0, 0, 0, 2, 1, 1, 0.0, 0.0},
    };
    for (const Group& w : want) {
        SCOPED_TRACE(w.name);
        auto g =
            std::find_if(groups.begin(), groups.end(), [&](const json& j) { return j["group"] == w.name; });
        ASSERT_NE(groups.end(), g) << groups.dump(1);
        EXPECT_EQ(w.serials, (*g)["serials"]);
        EXPECT_EQ(w.attempts, (*g)["attempts"]);
        EXPECT_EQ(w.firstPass, (*g)["first_pass"]);
        EXPECT_EQ(w.finalPass, (*g)["final_pass"]);
        EXPECT_EQ(w.retested, (*g)["retested"]);
        EXPECT_EQ(w.unjudged, (*g)["unjudged_serials"]);
        EXPECT_EQ(w.none, (*g)["none_attempts"]);
        EXPECT_EQ(w.error, (*g)["error_attempts"]);
        EXPECT_DOUBLE_EQ(w.firstPassYield, (*g)["first_pass_yield"].get<double>());
        EXPECT_DOUBLE_EQ(w.finalYield, (*g)["final_yield"].get<double>());
    }
    // A filter to b4 counts its three attempts only; the table shows the yields as percentages.
    Result b4 = tool(db, {"yield", "--station", "b4"});
    ASSERT_EQ(0, b4.status) << b4.err;
    ASSERT_EQ(2u, b4.out.size()) << b4.text();
    EXPECT_EQ("all        2         3       50.0%  100.0%         1         0     0      0", b4.out[1]);
}

// The attempts made once for the tests that import them.
class DbToolTest : public ::testing::Test {
   protected:
    static void SetUpTestSuite() {
        made_ = new TempFolder("vorstal-db-units-");
        std::ofstream(made_->at("password")) << kPassword << "\n";
        fs::create_directories(made_->at("records"));
        makeAttempts(*made_, made_->at("records"), "");
    }
    static void TearDownTestSuite() {
        delete made_;
        made_ = nullptr;
    }
    // A copy of the records folder, in the test's own folder.
    std::string copyRecords(const TempFolder& to) {
        std::string records = to.at("records");
        fs::copy(made_->at("records"), records, fs::copy_options::recursive);
        return records;
    }
    static TempFolder* made_;
};
TempFolder* DbToolTest::made_ = nullptr;

// Publishes payload to topic at QoS 1 (not retained) and waits for the broker's acknowledgement.
bool publish(uint16_t port, const std::string& topic, const std::string& payload) {
    mosquitto_lib_init();
    mosquitto* m = mosquitto_new(nullptr, true, nullptr);
    bool acked = false;
    mosquitto_user_data_set(m, &acked);
    mosquitto_publish_callback_set(m, [](mosquitto*, void* done, int) { *(bool*)done = true; });
    bool ok = mosquitto_connect(m, "127.0.0.1", port, 30) == MOSQ_ERR_SUCCESS &&
              mosquitto_publish(m, nullptr, topic.c_str(), (int)payload.size(), payload.data(), 1, false) ==
                  MOSQ_ERR_SUCCESS;
    for (int i = 0; ok && !acked && i < 200; i++) ok = mosquitto_loop(m, 100, 1) == MOSQ_ERR_SUCCESS;
    mosquitto_disconnect(m);
    mosquitto_destroy(m);
    return ok && acked;
}

// A follower as a process: vorstal-db follow at broker with the client id given.
std::unique_ptr<ChildProcess> startFollower(const std::string& db, const mqtt_fixture::Broker& broker,
                                            const std::string& id) {
    auto f = std::make_unique<ChildProcess>(
        std::vector<std::string>{kTool, "--db", db, "follow", broker.url(), "--client-id", id});
    return f;
}

}  // namespace

// Every attempt imported from the folder the benches filed into, read back by history and
// yield; the same folder imported again stores nothing new.
TEST_F(DbToolTest, ImportedAttemptsReadBackAndASecondImportStoresNothing) {
    TempFolder dir("vorstal-db-import-");
    std::string records = copyRecords(dir), db = dir.at("results.db");
    Result first = tool(db, {"import", records});
    EXPECT_EQ(0, first.status) << first.err;
    EXPECT_EQ(
        std::vector<std::string>{"vorstal-db: imported 5 units (0 already stored, 0 bad files) into " + db},
        first.out);
    EXPECT_EQ("", first.err);
    expectAttemptsReadBack(db, records);

    Result again = tool(db, {"import", records});
    EXPECT_EQ(0, again.status) << again.err;
    EXPECT_EQ(
        std::vector<std::string>{"vorstal-db: imported 0 units (5 already stored, 0 bad files) into " + db},
        again.out);
    expectAttemptsReadBack(db, records);
}

// The same folder imported into the line's PostgreSQL (a server of the test's own, the
// password in its private PGPASSFILE) reads back the same.
TEST_F(DbToolTest, ImportedIntoPostgreSqlReadsBackTheSame) {
    if (!pg_fixture::Server::installed()) GTEST_SKIP() << "PostgreSQL's initdb is not installed";
    TempFolder dir("vorstal-db-pg-");
    std::string records = copyRecords(dir), why;
    pg_fixture::Server pg;
    ASSERT_TRUE(pg.start(&why)) << why;
    ASSERT_TRUE(pg.createDatabase("line", &why)) << why;
    Result r = tool(pg.url("line"), {"import", records});
    EXPECT_EQ(0, r.status) << r.err;
    ASSERT_EQ(1u, r.out.size()) << r.text();
    EXPECT_EQ(0u, r.out[0].find("vorstal-db: imported 5 units (0 already stored, 0 bad files) into "))
        << r.out[0];
    expectAttemptsReadBack(pg.url("line"), records);
}

// What is no record in a folder is named on standard error and skipped, and the records
// beside it are stored; the exit status says that something was not stored.
TEST_F(DbToolTest, ABadFileIsReportedAndTheOthersStored) {
    TempFolder dir("vorstal-db-bad-");
    std::string records = copyRecords(dir), db = dir.at("results.db");
    std::string good = contentOf(records + "/SN-C.json");
    struct Bad {
        const char* name;
        std::string content;
    } bad[] = {
        {"empty.json", ""},                             // no JSON at all
        {"cut.json", good.substr(0, good.size() / 2)},  // a record cut off halfway: not JSON
        {"plan.json", "{\"expect-transmitters\": 2}"},  // JSON, but no verdict and no start
        {"sub/list.json", "[1, 2, 3]"},                 // JSON, not an object, one folder down
    };
    fs::create_directories(records + "/sub");
    for (const Bad& b : bad) std::ofstream(records + "/" + b.name, std::ios::binary) << b.content;
    // Not read: a writer's hidden temporary, and files that are no .json.
    std::ofstream(records + "/.SN-X.json.tmp1") << "{";
    std::ofstream(records + "/.SN-Y.json") << "{";
    std::ofstream(records + "/notes.txt") << "not a record";

    Result r = tool(db, {"import", records, dir.at("nowhere")});
    EXPECT_EQ(1, r.status);
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        EXPECT_EQ(1u,
                  mqtt_fixture::count(r.err, "vorstal-db: " + records + "/" + b.name + ": not a record: "))
            << r.err;
    }
    EXPECT_EQ(1u, mqtt_fixture::count(r.err, dir.at("nowhere") + ": no such file or folder")) << r.err;
    EXPECT_EQ(5u, mqtt_fixture::count(r.err, "vorstal-db: ")) << "only the bad paths are named: " << r.err;
    EXPECT_EQ(
        std::vector<std::string>{"vorstal-db: imported 5 units (0 already stored, 5 bad files) into " + db},
        r.out);
    expectAttemptsReadBack(db, records);
}

// The benches publish each unit's result to the line's broker; the follower stores each as
// it comes, with the same read-back as an import, and no record file.
TEST(DbToolFollow, FollowedAttemptsReadBackByHistoryAndYield) {
    TempFolder dir("vorstal-db-follow-");
    std::ofstream(dir.at("password")) << kPassword << "\n";
    fs::create_directories(dir.at("records"));
    mqtt_fixture::Broker broker;
    ASSERT_TRUE(broker.start());
    std::string db = dir.at("results.db");
    auto follower = startFollower(db, broker, "line-follower");
    ASSERT_FALSE(follower->waitLine("following vorstal/+/+/result at " + broker.url(), 20000).empty())
        << follower->stderrText();

    makeAttempts(dir, dir.at("records"), broker.url());
    ASSERT_TRUE(follower->waitLines([](const auto& l) { return countStarting(l, "stored SN-") == 5; }, 30000))
        << follower->stderrText();
    follower->signal(SIGTERM);
    EXPECT_EQ(0, follower->wait(20000));
    const std::vector<std::string>& lines = follower->allLines();
    for (const Attempt& a : kAttempts) {
        SCOPED_TRACE(a.serial);
        EXPECT_EQ(
            1u, countStarting(lines, std::string("stored ") + a.serial + " " + a.verdict + " from vorstal/"));
    }
    EXPECT_EQ(0u, countOf(lines, "already stored")) << "each result came once";
    EXPECT_EQ("stopped", lines.back());
    expectAttemptsReadBack(db, "");
}

// A follower stopped while the benches go on publishing, then started again under the same
// id: the broker kept what came meanwhile, and every unit is stored exactly once.
TEST(DbToolFollow, AFollowerRestartedWhileBenchesPublishStoresEveryUnitOnce) {
    TempFolder dir("vorstal-db-restart-");
    std::ofstream(dir.at("password")) << kPassword << "\n";
    fs::create_directories(dir.at("records"));
    mqtt_fixture::Broker broker;
    ASSERT_TRUE(broker.start());
    std::string db = dir.at("results.db");
    std::vector<std::string> bench = {
        "--expect-transmitters", "1", "--timeout", "10", "--station", "b7", "--mqtt", broker.url()};
    const std::vector<LoopUnit> before = {{"R-1", 1, 90}, {"R-2", 1, 90}},
                                meanwhile = {{"R-3", 1, 90}, {"R-4", 1, 90}, {"R-5", 1, 90}};

    auto first = startFollower(db, broker, "line-follower");
    ASSERT_FALSE(first->waitLine("following", 20000).empty()) << first->stderrText();
    ASSERT_EQ(0, runLoop(dir, dir.at("records"), before, bench));
    ASSERT_TRUE(first->waitLines([](const auto& l) { return countStarting(l, "stored R-") == 2; }, 20000));
    first->signal(SIGTERM);
    EXPECT_EQ(0, first->wait(20000));

    ASSERT_EQ(0, runLoop(dir, dir.at("records"), meanwhile, bench));
    auto second = startFollower(db, broker, "line-follower");
    // The three kept for it, and the bench's retained last result once more (already stored).
    ASSERT_TRUE(second->waitLines([](const auto& l) { return countStarting(l, "stored R-") == 3; }, 30000))
        << second->stderrText();
    second->signal(SIGTERM);
    EXPECT_EQ(0, second->wait(20000));

    std::vector<std::string> all = first->allLines();
    for (const std::string& l : second->allLines()) all.push_back(l);
    for (const char* serial : {"R-1", "R-2", "R-3", "R-4", "R-5"}) {
        SCOPED_TRACE(serial);
        EXPECT_EQ(1u, countStarting(all, std::string("stored ") + serial + " pass from "))
            << "stored exactly once";
        Result h = tool(db, {"history", serial, "--json"});
        EXPECT_EQ(1u, h.parsed().size()) << h.text();
    }
    json y = tool(db, {"yield", "--json"}).parsed();
    EXPECT_EQ(5, y["attempts"]);
    EXPECT_EQ(5, y["first_pass"]);
}

// A result that comes while another program holds the database locked is held, not
// acknowledged: freed, it is stored; stopped first, the follower leaves it with the
// broker, which delivers it again to the next run (the message is not retained, so only
// the broker's own redelivery can bring it back).
TEST_F(DbToolTest, AUnitWaitingForALockedDatabaseIsNeverAcknowledgedUnstored) {
    struct Case {
        const char* what;
        bool stopWhileHeld;
    } cases[] = {{"lock released", false}, {"stopped while held", true}};
    std::string record = contentOf(made_->at("records/SN-C.json"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder dir("vorstal-db-lock-");
        mqtt_fixture::Broker broker;
        ASSERT_TRUE(broker.start());
        std::string db = dir.at("results.db");
        auto follower = startFollower(db, broker, "lock-follower");
        ASSERT_FALSE(follower->waitLine("following", 20000).empty()) << follower->stderrText();

        ChildProcess lock({VORSTAL_SQLITE3, db});
        lock.writeStdin("BEGIN EXCLUSIVE;\nSELECT 'locked';\n");
        ASSERT_FALSE(lock.waitLine("locked", 20000).empty());
        ASSERT_TRUE(publish(broker.port(), "vorstal/bench/1/result", record));
        EXPECT_TRUE(follower->waitStderr("holding it (unacknowledged)", 30000)) << follower->stderrText();

        if (c.stopWhileHeld) {
            follower->signal(SIGTERM);
            EXPECT_EQ(0, follower->wait(30000));
            EXPECT_EQ(0u, countStarting(follower->allLines(), "stored SN-C"));
            lock.closeStdin();  // the lock goes with the program
            EXPECT_EQ(0, lock.wait(20000));
            follower = startFollower(db, broker, "lock-follower");
        } else {
            lock.closeStdin();
            EXPECT_EQ(0, lock.wait(20000));
        }
        EXPECT_FALSE(follower->waitLine("stored SN-C none from vorstal/bench/1/result", 30000).empty())
            << follower->stderrText();
        follower->signal(SIGTERM);
        EXPECT_EQ(0, follower->wait(20000));
        Result h = tool(db, {"history", "SN-C", "--json"});
        EXPECT_EQ(1u, h.parsed().size()) << h.text();
    }
}

// Usage and set-up errors end with status 2 and one line naming the value, the cause and
// the fix; a command that reads never makes a database.
TEST(DbToolUsage, BadSetUpIsRefusedWithItsReason) {
    TempFolder dir("vorstal-db-usage-");
    std::string missing = dir.at("missing.db");
    struct Case {
        const char* what;
        std::vector<std::string> args;  // after the program
        const char* message;            // in standard error
    } cases[] = {
        // No --db and no VORSTAL_DB in the environment.
        {"no database", {"yield"}, "vorstal-db: no database: give it with --db TARGET"},
        // A reader's SQLite file that is not there: a mistyped name, never made.
        {"missing file", {"--db", missing, "history", "SN-1"}, "no such database file"},
        // A password in the URL would show in every process listing.
        {"password in URL", {"--db", "postgresql://u:secret@127.0.0.1/line", "yield"}, "vorstal-db: --db "},
        // A day that is no day.
        {"bad since", {"--db", missing, "yield", "--since", "yesterday"}, "vorstal-db: --since yesterday: "},
        // Grouping by something a unit does not have.
        {"bad by", {"--db", missing, "yield", "--by", "colour"}, "--by"},
        // A broker address that is no MQTT URL.
        {"bad broker", {"--db", missing, "follow", "http://broker"}, "mqtt:// or mqtts://"},
        // A broker password without the user it belongs to.
        {"password file without user",
         {"--db", missing, "follow", "mqtt://127.0.0.1", "--mqtt-password-file", dir.at("pw")},
         "--mqtt-password-file needs --mqtt-user"},
        // A topic filter with a wildcard inside a level.
        {"bad topic", {"--db", missing, "follow", "mqtt://127.0.0.1", "--topic", "vorstal/a+/#"}, "--topic"},
        // No command.
        {"no command", {"--db", missing}, "subcommand"},
        // The page over the database it is drawn from, or over a record: a slip of -o that
        // would cost the line its data.
        {"page over the database", {"--db", missing, "report", "-o", missing}, "is the database's own file"},
        {"page over a record", {"--db", missing, "report", "-o", dir.at("unit.json")}, "is no HTML page"},
    };
    std::ofstream(dir.at("unit.json"), std::ios::binary) << "{\"verdict\":\"pass\"}\n";
    unsetenv("VORSTAL_DB");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), kTool);
        Result r = run(args);
        EXPECT_EQ(2, r.status) << r.err;
        EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
        EXPECT_FALSE(fs::exists(missing)) << "a refused command made the database";
    }
    EXPECT_EQ("{\"verdict\":\"pass\"}\n", contentOf(dir.at("unit.json")));
    // VORSTAL_DB names the database when --db is not given.
    setenv("VORSTAL_DB", missing.c_str(), 1);
    Result r = run({kTool, "yield"});
    unsetenv("VORSTAL_DB");
    EXPECT_EQ(2, r.status);
    EXPECT_NE(std::string::npos, r.err.find(missing + ": no such database file")) << r.err;
}
