// The bench's checks end to end: the real vorstal-cli against the real gateway-sim on
// loopback, the verdict in the exit status, the record (parsed as JSON) and the JUnit
// file (parsed by libxml2).
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "bench/bench_checks.h"
#include "server/net_socket.h"
#include "tests/event_gate.h"
#include "tests/server_fixture.h"
#include "tools/harness/child_process.h"
#include "tools/harness/free_port.h"

namespace {

const char* kPassword = "531642";  // the value shipped in resources/vorstal.ini

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::set<std::string> folderEntries(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

std::string tempFolder() {
    std::string dir = ::testing::TempDir() + "vorstal-bench-XXXXXX";
    return mkdtemp(&dir[0]) ? dir : "";
}

void removeFolder(const std::string& dir) {
    for (const std::string& n : folderEntries(dir)) remove((dir + "/" + n).c_str());
    rmdir(dir.c_str());
}

// The JUnit file as a CI server reads it, through a real XML parser.
struct Junit {
    bool parsed = false;
    std::string suiteName;
    int tests = -1, failures = -1, errors = -1;
    std::string timestamp, systemOut;
    std::vector<std::string> cases;                           // testcase names in order
    std::vector<std::pair<std::string, std::string>> failed;  // testcase, failure message
};

std::string prop(xmlNode* n, const char* name) {
    xmlChar* v = xmlGetProp(n, (const xmlChar*)name);
    std::string s = v ? (const char*)v : "";
    xmlFree(v);
    return s;
}

std::vector<xmlNode*> children(xmlNode* n, const char* name) {
    std::vector<xmlNode*> list;
    for (xmlNode* c = n ? n->children : nullptr; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && std::string((const char*)c->name) == name) list.push_back(c);
    return list;
}

Junit parseJunit(const std::string& path) {
    Junit j;
    xmlDoc* doc =
        xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) return j;
    xmlNode* root = xmlDocGetRootElement(doc);
    auto suites = children(root, "testsuite");
    if (root && std::string((const char*)root->name) == "testsuites" && suites.size() == 1) {
        xmlNode* s = suites[0];
        j.parsed = true;
        j.suiteName = prop(s, "name");
        j.tests = atoi(prop(s, "tests").c_str());
        j.failures = atoi(prop(s, "failures").c_str());
        j.errors = atoi(prop(s, "errors").c_str());
        j.timestamp = prop(s, "timestamp");
        for (xmlNode* c : children(s, "testcase")) {
            j.cases.push_back(prop(c, "name"));
            for (const char* kind : {"failure", "error"})
                for (xmlNode* f : children(c, kind))
                    j.failed.push_back({prop(c, "name"), prop(f, "message")});
        }
        for (xmlNode* o : children(s, "system-out")) {
            xmlChar* text = xmlNodeGetContent(o);
            j.systemOut = text ? (const char*)text : "";
            xmlFree(text);
        }
    }
    xmlFreeDoc(doc);
    return j;
}

std::vector<std::string> checksWith(const nlohmann::json& record, const char* outcome) {
    std::vector<std::string> names;
    for (const auto& c : record["checks"])
        if (c["outcome"] == outcome) names.push_back(c["name"]);
    return names;
}
std::vector<std::string> failedChecks(const nlohmann::json& record) { return checksWith(record, "fail"); }

// Starts vorstal-cli with args on a free port and waits until it listens. Another process
// on the machine may take the port between freePort and the console's bind (any loopback
// client gets a port of that range), so a port found in use is tried again on another.
std::unique_ptr<ChildProcess> startListening(const std::vector<std::string>& args, uint16_t* port) {
    for (int attempt = 0; attempt < 3; attempt++) {
        *port = freePort();
        std::vector<std::string> argv = {VORSTAL_CLI_PATH, "--port", std::to_string(*port)};
        argv.insert(argv.end(), args.begin(), args.end());
        auto cli = std::make_unique<ChildProcess>(argv);
        if (cli->waitLine("等待网关接入") != "") return cli;
        bool inUse = false;
        for (const std::string& line : cli->allLines())
            inUse = inUse || line.find("端口被占用") != std::string::npos;
        if (!inUse) {
            ADD_FAILURE() << "vorstal-cli did not listen: " << cli->stderrText();
            return nullptr;
        }
        cli->wait(10000);
    }
    return nullptr;
}

}  // namespace

// Each scenario: a gateway that behaves or misbehaves in one way, the checks that judge
// it, and what the console must conclude.
TEST(Bench, ScenariosGiveTheirVerdictExitStatusAndRecords) {
    struct Outcome {
        int exitCode;
        const char* verdict;
        const char* endedBy;
        std::vector<std::string> failed;  // the checks that failed, in the record's order
        const char* observed;             // JSON: what the first failed check observed; or null
        const char* violated = nullptr;  // the check whose violation ended the run, when not the first failed
        std::vector<std::string> undecided = {};  // the checks not decided, in the record's order
    };
    struct Scenario {
        const char* name;
        std::vector<std::string> checks;  // vorstal-cli's options (besides --port and the records)
        std::vector<std::string> sim;     // gateway-sim's options (--rate 50 unless given)
        const char* plan;                 // a plan file's text, given with --plan; or null
        const char* sigtermAfter;         // SIGTERM once this output line came; or null
        Outcome want;
    } cases[] = {
        {"all ids present, each twice",
         {"--expect-ids", "1-3", "--reports-per-transmitter", "2", "--timeout", "20"},
         {"-k", "3", "-n", "6", "--hold", "10"},
         nullptr,
         nullptr,
         {0, "pass", "checks", {}, nullptr}},
        {"the same plan from a plan file",
         {},
         {"-k", "3", "-n", "6", "--hold", "10"},
         "# line 4 plan\nexpect-ids = \"1-3\"\nreports-per-transmitter = 2\ntimeout = 20\n",
         nullptr,
         {0, "pass", "checks", {}, nullptr}},
        {"nothing wrong until SIGTERM before the time-out: what was still to prove is not decided",
         {"--expect-ids", "1-3", "--only-expected-ids", "--min-battery", "50", "--no-sensor-faults",
          "--no-link-drop", "--timeout", "20"},
         {"-k", "3", "-n", "6", "--hold", "10"},
         nullptr,
         "变送器3：",
         {1,
          "aborted",
          "signal",
          {},
          nullptr,
          nullptr,
          {"only-expected-ids", "min-battery", "no-sensor-faults", "no-link-drop"}}},
        {"nothing wrong until SIGTERM, no time-out",
         {"--expect-ids", "1-3", "--only-expected-ids", "--min-battery", "50", "--no-sensor-faults",
          "--no-link-drop"},
         {"-k", "3", "-n", "6", "--hold", "10"},
         nullptr,
         "变送器3：",
         {0, "pass", "signal", {}, nullptr}},
        {"one id missing",
         {"--expect-ids", "1-4", "--timeout", "3"},
         {"-k", "3", "-n", "6", "--hold", "10"},
         nullptr,
         nullptr,
         {1, "fail", "timeout", {"expect-ids"}, "[1,2,3]"}},
        {"an id missing when SIGTERM comes, no time-out",
         {"--expect-ids", "1-4"},
         {"-k", "3", "-n", "6", "--hold", "10"},
         nullptr,
         "变送器3：",
         {1, "fail", "signal", {"expect-ids"}, nullptr}},
        {"an unexpected id",
         {"--expect-ids", "1-3", "--only-expected-ids", "--timeout", "20"},
         {"-k", "4", "-n", "8", "--hold", "10"},
         nullptr,
         nullptr,
         {1, "fail", "violation", {"only-expected-ids"}, "[4]"}},
        {"low battery",
         {"--expect-ids", "1-2", "--min-battery", "50", "--timeout", "20"},
         {"-k", "2", "-n", "4", "--battery", "30", "--hold", "10"},
         nullptr,
         nullptr,
         {1, "fail", "violation", {"min-battery"}, "30"}},
        {"the low-battery flag",
         {"--min-battery", "0", "--timeout", "20"},
         {"-k", "2", "-n", "4", "--low-battery-flag", "2", "--hold", "10"},
         nullptr,
         nullptr,
         {1, "fail", "violation", {"min-battery"}, nullptr}},
        {"a sensor fault",
         {"--expect-transmitters", "3", "--no-sensor-faults", "--json", "--timeout", "20"},
         {"-k", "3", "-n", "6", "--sensor-fault", "3", "--hold", "10"},
         nullptr,
         nullptr,
         {1, "fail", "violation", {"no-sensor-faults"}, nullptr}},
        {"heartbeats too far apart",
         {"--exit-on-online", "--max-heartbeat-gap", "1", "--timeout", "20"},
         {"-k", "1", "-n", "1", "--heartbeat", "3", "--hold", "10"},
         nullptr,
         nullptr,
         {1, "fail", "violation", {"max-heartbeat-gap"}, nullptr}},
        {"heartbeats in time for two seconds, then SIGTERM, no time-out",
         {"--exit-on-online", "--max-heartbeat-gap", "1", "--no-bad-frames"},
         {"-k", "8", "-n", "8", "--rate", "4", "--heartbeat", "0.3", "--hold", "10"},
         nullptr,
         "变送器8：",
         {0, "pass", "signal", {}, nullptr}},
        {"bad checksums",
         {"--exit-on-online", "--no-bad-frames", "--timeout", "20"},
         {"-k", "2", "-n", "3", "--bad-crc", "--hold", "10"},
         nullptr,
         nullptr,
         {1, "fail", "violation", {"no-bad-frames"}, nullptr}},
        {"the link dropped",
         {"--exit-on-online", "--no-link-drop", "--timeout", "20"},
         {"-k", "2", "-n", "2"},
         nullptr,
         nullptr,
         {1, "fail", "violation", {"no-link-drop"}, "\"peer-closed\""}},
        {"a weak signal",
         {"--expect-ids", "1-3", "--min-rssi", "-80", "--timeout", "20"},
         {"-k", "3", "-n", "6", "--rssi-of", "2:-95", "--hold", "10"},
         nullptr,
         nullptr,
         {1, "fail", "violation", {"min-rssi"}, "-95"}},
        {"a transmitter goes quiet",
         {"--expect-ids", "1-3", "--max-report-gap", "1", "--timeout", "20"},
         {"-k", "3", "-n", "400", "--rate", "12", "--pause", "2", "--pause-at", "0.5", "--hold", "10"},
         nullptr,
         nullptr,
         {1, "fail", "violation", {"max-report-gap"}, nullptr}},
        {"an expected transmitter never reports",
         {"--expect-ids", "1-3", "--max-report-gap", "1", "--timeout", "20"},
         {"-k", "3", "-n", "400", "--rate", "12", "--pause", "3", "--hold", "10"},
         nullptr,
         nullptr,
         {1, "fail", "violation", {"max-report-gap"}, nullptr, nullptr, {"expect-ids"}}},
        // Transmitter 3 reports weak from its first report, transmitter 1 its sensor not
        // connected from 3 s on: the first ends the run, long before the second can come.
        {"a weak signal early and a sensor fault late: the run ends at the first, the rest not decided",
         {"--expect-ids", "1-3", "--min-rssi", "-80", "--no-sensor-faults", "--no-bad-frames", "--timeout",
          "60"},
         {"-k", "3", "-n", "400", "--rate", "20", "--rssi-of", "3:-95", "--sensor-fault", "1",
          "--sensor-fault-at", "3", "--hold", "10"},
         nullptr,
         nullptr,
         {1, "fail", "violation", {"min-rssi"}, "-95", nullptr, {"no-sensor-faults", "no-bad-frames"}}},
        {"the same unit kept going: both faults in the record, ended once every check is decided",
         {"--expect-ids", "1-3", "--min-rssi", "-80", "--no-sensor-faults", "--keep-going", "--timeout", "60",
          "--serial", "K70-0042"},
         {"-k", "3", "-n", "400", "--rate", "20", "--rssi-of", "3:-95", "--sensor-fault", "1",
          "--sensor-fault-at", "3", "--hold", "10"},
         nullptr,
         nullptr,
         {1, "fail", "checks", {"no-sensor-faults", "min-rssi"}, nullptr}},
        {"the same from a plan file",
         {"--serial", "K70-0043"},
         {"-k", "3", "-n", "400", "--rate", "20", "--rssi-of", "3:-95", "--sensor-fault", "1",
          "--sensor-fault-at", "3", "--hold", "10"},
         "expect-ids = \"1-3\"\nmin-rssi = -80\nno-sensor-faults = true\nkeep-going = true\ntimeout = 60\n",
         nullptr,
         {1, "fail", "checks", {"no-sensor-faults", "min-rssi"}, nullptr}},
        {"nothing wrong for the plan's whole time: a pass that ran its full time",
         {"--expect-ids", "1-2", "--no-sensor-faults", "--timeout", "4"},
         {"-k", "2", "-n", "4", "--hold", "10"},
         nullptr,
         nullptr,
         {0, "pass", "full-time", {}, nullptr}},
        {"regular reports of a strong signal until SIGTERM, no time-out",
         {"--expect-ids", "1-3", "--min-rssi", "-80", "--max-report-gap", "2"},
         {"-k", "3", "-n", "60", "--rate", "20", "--hold", "10"},
         nullptr,
         "变送器3：",
         {0, "pass", "signal", {}, nullptr}},
    };
    for (const Scenario& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = tempFolder();
        ASSERT_NE("", dir);
        std::string record = dir + "/record.json", junit = dir + "/junit.xml", report = dir + "/report.html";
        std::vector<std::string> args = {"--record", record, "--junit", junit, "--report", report};
        args.insert(args.end(), c.checks.begin(), c.checks.end());
        if (c.plan) {
            std::ofstream(dir + "/plan.toml") << c.plan;
            args.push_back("--plan");
            args.push_back(dir + "/plan.toml");
        }
        uint16_t port;
        std::unique_ptr<ChildProcess> started = startListening(args, &port);
        ASSERT_TRUE(started) << "the console did not start listening";
        ChildProcess& cli = *started;
        std::vector<std::string> simArgs = {VORSTAL_SIM_PATH, "--port", std::to_string(port),
                                            "--password-file", "-"};
        simArgs.insert(simArgs.end(), c.sim.begin(), c.sim.end());
        if (std::find(c.sim.begin(), c.sim.end(), "--rate") == c.sim.end())
            simArgs.insert(simArgs.end(), {"--rate", "50"});
        ChildProcess sim(simArgs);
        sim.writeStdin(std::string(kPassword) + "\n");
        sim.closeStdin();
        if (c.sigtermAfter) {
            ASSERT_NE("", cli.waitLine(c.sigtermAfter));
            cli.signal(SIGTERM);
        }
        EXPECT_EQ(c.want.exitCode, cli.wait(30000)) << cli.stderrText();
        sim.wait(15000);

        // The record: one whole JSON document.
        nlohmann::json r = nlohmann::json::parse(readFile(record), nullptr, false);
        ASSERT_FALSE(r.is_discarded()) << readFile(record);
        EXPECT_EQ(c.want.verdict, r["verdict"]);
        EXPECT_EQ(c.want.endedBy, r["ended_by"]);
        EXPECT_EQ(c.want.failed, failedChecks(r));
        EXPECT_EQ(c.want.undecided, checksWith(r, "not-decided"));
        if (std::string(c.want.endedBy) == "violation") {
            EXPECT_EQ(c.want.violated ? c.want.violated : c.want.failed[0], r["violated"]);
            // What the violation cut short is not decided, and says so; nothing else.
            for (const auto& check : r["checks"])
                if (check["outcome"] == "not-decided") {
                    EXPECT_EQ("ended by violation of " + r["violated"].get<std::string>(), check["message"]);
                }
        }
        EXPECT_EQ("vorstal-cli", r["tool"]);
        EXPECT_EQ("dev001", r["device"]);
        for (const char* field : {"started", "ended"})
            EXPECT_TRUE(std::regex_match(r[field].get<std::string>(),
                                         std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)")))
                << r[field];
        for (const auto& check : r["checks"])
            for (const char* field : {"name", "limit", "observed", "outcome", "message"})
                EXPECT_TRUE(check.contains(field)) << check.dump() << " lacks " << field;
        if (c.want.observed) {
            ASSERT_FALSE(c.want.failed.empty());
            for (const auto& check : r["checks"])
                if (check["name"] == c.want.failed[0]) {
                    EXPECT_EQ(nlohmann::json::parse(c.want.observed), check["observed"]);
                }
        }
        // The link statistics: every scenario's gateway authenticated; its drops are the
        // check's, by reason in frames_dropped.
        const auto& link = r["link"];
        ASSERT_TRUE(link["gateway"].is_object()) << link.dump();
        EXPECT_EQ(1, link["digests_accepted"]);
        uint64_t dropped = 0;
        for (const char* reason :
             {"bad_checksum", "length_out_of_range", "unknown_command", "report_too_short"})
            dropped += link["frames_dropped"][reason].get<uint64_t>();
        EXPECT_EQ(link["gateway"]["frames_dropped"], dropped);
        for (const auto& check : r["checks"])
            if (check["name"] == "no-bad-frames") {
                EXPECT_EQ(check["observed"], dropped);
            }
        ASSERT_TRUE(r["transmitters"].is_array());
        for (const auto& t : r["transmitters"]) EXPECT_GE(t["reports"].get<int>(), 1) << t.dump();

        // The JUnit file: one suite named after the unit's serial (without one, the device),
        // one case per check, a failure for each failed one carrying the record's message.
        Junit j = parseJunit(junit);
        ASSERT_TRUE(j.parsed) << readFile(junit);
        EXPECT_EQ(r["serial"].is_string() ? r["serial"].get<std::string>() : "dev001", j.suiteName);
        EXPECT_EQ((int)r["checks"].size(), j.tests);
        EXPECT_EQ((int)c.want.failed.size(), j.failures);
        EXPECT_EQ((int)c.want.undecided.size(), j.errors);  // a check not decided could not run to its end
        EXPECT_EQ(r["started"].get<std::string>().substr(0, 19), j.timestamp);
        std::vector<std::string> names;
        std::vector<std::pair<std::string, std::string>> failures;
        for (const auto& check : r["checks"]) {
            names.push_back(check["name"]);
            if (check["outcome"] != "pass") failures.push_back({check["name"], check["message"]});
        }
        EXPECT_EQ(names, j.cases);
        EXPECT_EQ(failures, j.failed);
        EXPECT_NE(std::string::npos, j.systemOut.find(std::string("-- verdict: ") + c.want.verdict))
            << j.systemOut;

        // The summary at the end of the log: "-- " lines, or the verdict object.
        const auto& lines = cli.allLines();
        ASSERT_FALSE(lines.empty());
        if (std::find(c.checks.begin(), c.checks.end(), "--json") != c.checks.end()) {
            nlohmann::json v = nlohmann::json::parse(lines.back(), nullptr, false);
            EXPECT_EQ("verdict", v["event"]) << lines.back();
            EXPECT_EQ(c.want.verdict, v["verdict"]);
            EXPECT_EQ(r["checks"], v["checks"]);
        } else {
            auto verdict = std::find_if(lines.begin(), lines.end(),
                                        [](const std::string& l) { return l.rfind("-- verdict: ", 0) == 0; });
            ASSERT_NE(lines.end(), verdict);
            std::string endedBy = "ended by " + std::string(c.want.endedBy);
            if (endedBy == "ended by violation")
                endedBy += " of " + std::string(c.want.violated ? c.want.violated : c.want.failed[0].c_str());
            if (endedBy == "ended by full-time") endedBy = "ran its full time";
            EXPECT_EQ(0u, verdict->find(std::string("-- verdict: ") + c.want.verdict + " (" + endedBy + ")"))
                << *verdict;
            for (auto l = verdict; l != lines.end(); ++l) EXPECT_EQ(0u, l->rfind("-- ", 0)) << *l;
            // Every check with its outcome and message, however many failed.
            for (const auto& check : r["checks"]) {
                std::string outcome = check["outcome"] == "not-decided" ? "not decided" : check["outcome"];
                std::string line = "-- check " + check["name"].get<std::string>() + ": " + outcome + ", " +
                                   check["message"].get<std::string>();
                EXPECT_NE(lines.end(), std::find(verdict, lines.end(), line)) << line;
            }
        }
        // The HTML report marks every check that did not pass.
        std::string html = readFile(report);
        for (const auto& check : r["checks"]) {
            std::string row = std::string("<tr class=\"check") +
                              (check["outcome"] == "pass" ? "" : " failing") + "\" data-check=\"" +
                              check["name"].get<std::string>() + "\">";
            EXPECT_NE(std::string::npos, html.find(row)) << row;
        }
        // Nothing but the files asked for is left in the folder: no temporary file.
        std::set<std::string> expected = {"record.json", "junit.xml", "report.html"};
        if (c.plan) expected.insert("plan.toml");
        EXPECT_EQ(expected, folderEntries(dir));
        removeFolder(dir);
    }
}

// A run that cannot start still leaves its record and JUnit file, with the verdict "error".
TEST(Bench, ARunThatCannotStartLeavesAnErrorRecord) {
    NetSock other;
    int err;
    const char* step;
    ASSERT_EQ(0, netSockListen(0, 1, &other, &err, &step));
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* error;  // found in the record's "error"
    } cases[] = {
        {"port in use",
         {"--port", std::to_string(netSockLocalPort(other)), "--expect-ids", "1-2"},
         "端口被占用"},
        {"a malformed id list", {"--expect-ids", "1-2,0"}, "--expect-ids"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = tempFolder();
        std::vector<std::string> args = {VORSTAL_CLI_PATH, "--record", dir + "/r.json", "--junit",
                                         dir + "/j.xml"};
        if (c.args[0] != "--port") args.insert(args.end(), {"--port", std::to_string(freePort())});
        args.insert(args.end(), c.args.begin(), c.args.end());
        ChildProcess cli(args);
        EXPECT_EQ(2, cli.wait(20000));
        nlohmann::json r = nlohmann::json::parse(readFile(dir + "/r.json"), nullptr, false);
        ASSERT_FALSE(r.is_discarded());
        EXPECT_EQ("error", r["verdict"]);
        EXPECT_EQ("error", r["ended_by"]);
        EXPECT_NE(std::string::npos, r["error"].get<std::string>().find(c.error)) << r["error"];
        EXPECT_EQ(std::vector<std::string>{"expect-ids"}, failedChecks(r));
        Junit j = parseJunit(dir + "/j.xml");
        ASSERT_TRUE(j.parsed);
        EXPECT_EQ(1, j.tests);
        EXPECT_EQ(0, j.failures);
        EXPECT_EQ(1, j.errors);
        ASSERT_EQ(1u, j.failed.size());
        EXPECT_EQ("expect-ids", j.failed[0].first);
        removeFolder(dir);
    }
    netSockClose(other);
}

// Runs that prove nothing or cannot start: no pass without evidence, a plan that holds
// only checks, and a record for every error, well-formed whatever the input.
TEST(Bench, RunsThatProveNothingOrCannotStartSaySo) {
    struct Case {
        const char* name;
        std::vector<std::string> args;  // besides --port and --record
        const char* plan;               // a plan file's text, given with --plan; or null
        bool fifoPlan;                  // the plan is a FIFO with no writer
        bool junit;                     // --junit given too
        bool sigterm;                   // SIGTERM once listening
        int exitCode;
        const char* verdict;
        const char* said;  // in the record's "error", or in each failed check's message
    } cases[] = {
        {"an empty plan", {}, "", false, false, false, 2, "error", "holds no check"},
        {"a plan of a time-out only", {}, "timeout = 5\n", false, false, false, 2, "error", "holds no check"},
        // Each of these would let a plan read or replace a file, or reach a broker.
        {"a plan naming the settings file",
         {},
         "no-link-drop = true\nconfig = \"/etc/shadow\"\n",
         false,
         false,
         false,
         2,
         "error",
         "may not set \"config\""},
        {"a plan naming the record",
         {},
         "no-link-drop = true\nrecord = \"/tmp/x\"\n",
         false,
         false,
         false,
         2,
         "error",
         "may not set \"record\""},
        {"a plan naming a broker's password",
         {},
         "no-link-drop = true\nmqtt-password-file = \"/root/pw\"\n",
         false,
         false,
         false,
         2,
         "error",
         "may not set \"mqtt-password-file\""},
        {"a plan turning the trace on",
         {},
         "no-link-drop = true\ntrace = true\n",
         false,
         false,
         false,
         2,
         "error",
         "may not set \"trace\""},
        // The serial changes per unit: a plan naming one would stamp every unit with it.
        {"a plan naming the serial",
         {},
         "no-link-drop = true\nserial = \"K70-1\"\n",
         false,
         false,
         false,
         2,
         "error",
         "may not set \"serial\""},
        {"a serial with a control character",
         {"--serial", "K70\x1b[2J", "--expect-ids", "1"},
         nullptr,
         false,
         false,
         false,
         2,
         "error",
         "--serial"},
        {"an empty operator",
         {"--operator", "", "--expect-ids", "1"},
         nullptr,
         false,
         false,
         false,
         2,
         "error",
         "--operator"},
        {"a FIFO plan", {}, nullptr, true, false, false, 2, "error", "--plan"},
        {"a record without a check", {"--timeout", "1"}, nullptr, false, false, false, 0, "none", nullptr},
        {"JUnit without a check",
         {"--timeout", "1"},
         nullptr,
         false,
         true,
         false,
         2,
         "error",
         "--junit needs"},
        {"never-checks and no gateway, at the time-out",
         {"--no-link-drop", "--no-bad-frames", "--timeout", "1"},
         nullptr,
         false,
         true,
         false,
         1,
         "fail",
         "no gateway authenticated"},
        {"never-checks and no gateway, at SIGTERM",
         {"--no-sensor-faults", "--min-battery", "20"},
         nullptr,
         false,
         true,
         true,
         1,
         "fail",
         "no gateway authenticated"},
        // Markup, a control character and bytes that are not UTF-8, in a name the gateway
        // cannot use: the error record and the JUnit file still parse.
        {"specials and invalid UTF-8 in the name",
         {"--name", "a<b>&\"c\x01\xff\xfe", "--expect-ids", "1"},
         nullptr,
         false,
         true,
         false,
         2,
         "error",
         "device name"},
        {"an MQTT setup error",
         {"--mqtt", "ftp://broker", "--expect-ids", "1"},
         nullptr,
         false,
         true,
         false,
         2,
         "error",
         "mqtt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = tempFolder();
        ASSERT_NE("", dir);
        std::string record = dir + "/record.json", junit = dir + "/junit.xml";
        std::vector<std::string> args = {VORSTAL_CLI_PATH, "--port", std::to_string(freePort()), "--record",
                                         record};
        if (c.junit) args.insert(args.end(), {"--junit", junit});
        args.insert(args.end(), c.args.begin(), c.args.end());
        if (c.plan) std::ofstream(dir + "/plan.toml") << c.plan;
        if (c.fifoPlan) {
            ASSERT_EQ(0, mkfifo((dir + "/plan.toml").c_str(), 0600));
        }
        if (c.plan || c.fifoPlan) args.insert(args.end(), {"--plan", dir + "/plan.toml"});
        ChildProcess cli(args);
        if (c.sigterm) {
            ASSERT_NE("", cli.waitLine("等待网关接入")) << cli.stderrText();
            cli.signal(SIGTERM);
        }
        EXPECT_EQ(c.exitCode, cli.wait(20000)) << cli.stderrText();
        nlohmann::json r = nlohmann::json::parse(readFile(record), nullptr, false);
        ASSERT_FALSE(r.is_discarded()) << readFile(record);
        EXPECT_EQ(c.verdict, r["verdict"]);
        if (std::string(c.verdict) == "error") {
            std::string error = r["error"].get<std::string>();
            std::transform(error.begin(), error.end(), error.begin(), ::tolower);
            EXPECT_NE(std::string::npos, error.find(c.said)) << r["error"];
        }
        if (std::string(c.verdict) == "fail") {
            EXPECT_EQ(c.sigterm ? "signal" : "timeout", r["ended_by"]);
            ASSERT_FALSE(r["checks"].empty());
            for (const auto& check : r["checks"]) {
                EXPECT_EQ("fail", check["outcome"]);
                EXPECT_NE(std::string::npos, check["message"].get<std::string>().find(c.said)) << check;
            }
        }
        if (std::string(c.verdict) == "none") {
            EXPECT_TRUE(r["checks"].empty());
        }
        if (c.junit) {
            Junit j = parseJunit(junit);
            ASSERT_TRUE(j.parsed) << readFile(junit);
            EXPECT_EQ(std::string(c.verdict) == "fail" ? (int)r["checks"].size() : 0, j.failures);
            EXPECT_EQ(std::string(c.verdict) == "error" ? std::max<int>(1, r["checks"].size()) : 0, j.errors);
        }
        removeFolder(dir);
    }
}

// The checks on temperature and humidity end to end: the real gateway-sim's transmitters
// read what each scenario sets, and the real vorstal-cli judges them; the exit status, the
// check's outcome and message in the record, and the summary line say the same.
TEST(Bench, ReadingsScenariosGiveTheirVerdictAndSayWhichTransmitter) {
    struct Scenario {
        const char* name;
        std::vector<std::string> checks;  // vorstal-cli's options (besides --port and the record)
        const char* plan;                 // a plan file's text, given with --plan; or null
        std::vector<std::string> sim;     // gateway-sim's options (besides --rate 20 and --hold 10)
        int exitCode;
        const char* endedBy;
        const char* check;  // the check looked at
        const char* outcome;
        std::vector<std::string> message;  // each found in its message
    } cases[] = {
        {"readings within every limit, changing",
         {"--temp-range", "15:35", "--humidity-range", "20:90", "--temp-ref", "25", "--temp-tol", "1",
          "--humidity-ref", "55", "--humidity-tol", "3", "--max-flat", "2", "--timeout", "3"},
         nullptr,
         {"-k", "3", "-n", "400", "--temp", "25", "--humidity", "55"},
         0,
         "full-time",
         "temp-ref",
         "pass",
         {"each transmitter's median within 25.0 \xC2\xB1 1.0 \xC2\xB0"
          "C"}},
        {"one report out of range",
         {"--temp-range", "15:35", "--timeout", "20"},
         nullptr,
         {"-k", "3", "-n", "400", "--temp", "25", "--temp-spike", "2:40:3"},
         1,
         "violation",
         "temp-range",
         "fail",
         {"transmitter 2 read 40.0 \xC2\xB0"
          "C, outside 15.0 to 35.0 \xC2\xB0"
          "C"}},
        {"a median off the reference",
         {"--temp-ref", "25", "--temp-tol", "2", "--timeout", "2"},
         nullptr,
         {"-k", "3", "-n", "400", "--temp", "25", "--temp-of", "3:30"},
         1,
         // A median is judged at the end: the unit ran its full time.
         "full-time",
         "temp-ref",
         "fail",
         {"the median of transmitter 3 was 30.0",
          "above 27.0 \xC2\xB0"
          "C (25.0 \xC2\xB1 2.0 \xC2\xB0"
          "C)"}},
        {"a stuck transmitter",
         {"--max-flat", "1", "--timeout", "20"},
         nullptr,
         {"-k", "3", "-n", "400", "--temp", "25", "--humidity", "55", "--flat", "2"},
         1,
         "violation",
         "max-flat",
         "fail",
         {"transmitter 2 read 25.0 \xC2\xB0"
          "C and 55 % unchanged for more than 1.000 s"}},
        {"sensor faults only",
         {"--temp-range", "15:35", "--timeout", "2"},
         nullptr,
         {"-k", "2", "-n", "400", "--sensor-fault", "1,2"},
         1,
         "timeout",
         "temp-range",
         "fail",
         {"no reading to judge", "each a sensor fault"}},
        {"a plan's humidity range",
         {},
         "humidity-range = \"30:70\"\nhumidity-ref = 55\nhumidity-tol = 5\ntimeout = 20\n",
         {"-k", "2", "-n", "400", "--humidity", "80"},
         1,
         "violation",
         "humidity-range",
         "fail",
         {"transmitter 1 read 80 %, outside 30 to 70 %"}},
    };
    for (const Scenario& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = tempFolder();
        ASSERT_NE("", dir);
        std::string record = dir + "/record.json";
        std::vector<std::string> args = {"--record", record};
        args.insert(args.end(), c.checks.begin(), c.checks.end());
        if (c.plan) {
            std::ofstream(dir + "/plan.toml") << c.plan;
            args.insert(args.end(), {"--plan", dir + "/plan.toml"});
        }
        uint16_t port;
        std::unique_ptr<ChildProcess> started = startListening(args, &port);
        ASSERT_TRUE(started) << "the console did not start listening";
        ChildProcess& cli = *started;
        std::vector<std::string> simArgs = {
            VORSTAL_SIM_PATH, "--port", std::to_string(port), "--password-file", "-", "--rate", "20",
            "--hold",         "10"};
        simArgs.insert(simArgs.end(), c.sim.begin(), c.sim.end());
        ChildProcess sim(simArgs);
        sim.writeStdin(std::string(kPassword) + "\n");
        sim.closeStdin();
        EXPECT_EQ(c.exitCode, cli.wait(30000)) << cli.stderrText();
        sim.wait(15000);

        nlohmann::json r = nlohmann::json::parse(readFile(record), nullptr, false);
        ASSERT_FALSE(r.is_discarded()) << readFile(record);
        EXPECT_EQ(c.endedBy, r["ended_by"]);
        if (std::string(c.endedBy) == "violation") {
            EXPECT_EQ(c.check, r["violated"]);
        }
        nlohmann::json check;
        for (const auto& k : r["checks"])
            if (k["name"] == c.check) check = k;
        ASSERT_TRUE(check.is_object()) << r["checks"].dump();
        EXPECT_EQ(c.outcome, check["outcome"]);
        std::string message = check["message"];
        for (const std::string& m : c.message) EXPECT_NE(std::string::npos, message.find(m)) << message;
        // The summary says it as the record does.
        std::string line = std::string("-- check ") + c.check + ": " + c.outcome + ", " + message;
        const auto& lines = cli.allLines();
        EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), line)) << line;
        removeFolder(dir);
    }
}

// An old record is replaced whole: a reader sees the old file or the new one, never a
// part. A record that cannot be written turns a pass into exit status 2: its folder, there
// when the run started (a missing one ends it at once), is gone by its end.
TEST(Bench, ARecordIsReplacedWholeAndOneNotWrittenIsNoPass) {
    std::string dir = tempFolder(), record = dir + "/record.json";
    const std::string old = "{\"verdict\":\"old\"}\n";
    std::ofstream(record) << old;
    std::string gone = dir + "/gone";
    for (const std::string& target : {record, gone + "/record.json"}) {
        SCOPED_TRACE(target);
        uint16_t port = freePort();
        if (target != record) {
            ASSERT_EQ(0, mkdir(gone.c_str(), 0700));
        }
        ChildProcess cli({VORSTAL_CLI_PATH, "--port", std::to_string(port), "--record", target,
                          "--exit-on-online", "--timeout", "20"});
        ASSERT_NE("", cli.waitLine("等待网关接入")) << cli.stderrText();
        if (target != record) {
            ASSERT_EQ(0, rmdir(gone.c_str()));
        }
        std::atomic<bool> done{false};
        std::atomic<int> torn{0}, reads{0};
        std::thread reader([&] {
            while (!done) {
                std::string text = readFile(record);
                reads++;
                if (text != old && nlohmann::json::parse(text, nullptr, false).is_discarded()) torn++;
            }
        });
        ChildProcess sim({VORSTAL_SIM_PATH, "--port", std::to_string(port), "--password-file", "-", "-n", "1",
                          "--hold", "5"});
        sim.writeStdin(std::string(kPassword) + "\n");
        sim.closeStdin();
        int status = cli.wait(20000);
        done = true;
        reader.join();
        EXPECT_EQ(0, torn.load()) << "of " << reads.load() << " reads";
        if (target == record) {
            EXPECT_EQ(0, status) << cli.stderrText();
            EXPECT_EQ("pass", nlohmann::json::parse(readFile(record))["verdict"]);
        } else {
            EXPECT_EQ(2, status);
            EXPECT_NE(std::string::npos, cli.stderrText().find("the record was not written"))
                << cli.stderrText();
        }
        EXPECT_EQ(std::set<std::string>{"record.json"}, folderEntries(dir));
    }
    removeFolder(dir);
}

TEST(BenchIds, ListsAreReadSortedAndEachIdOnce) {
    struct Case {
        const char* text;
        std::vector<uint32_t> ids;  // empty: refused
    } cases[] = {
        {"1-3,12", {1, 2, 3, 12}},
        {"12,2-3,1,3", {1, 2, 3, 12}},
        {"4294967295", {4294967295u}},
        {"7-7", {7}},
        {"0", {}},           // ids start at 1
        {"4294967296", {}},  // beyond 32 bits
        {"3-1", {}},         // backwards
        {"1,,2", {}},        // an empty item
        {"1-", {}},          // a range without its end
        {" 1", {}},          // no blanks
        {"1-501", {}},       // more ids than the console keeps
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<uint32_t> ids;
        std::string error;
        EXPECT_EQ(!c.ids.empty(), benchParseIds(c.text, &ids, &error)) << error;
        if (!c.ids.empty())
            EXPECT_EQ(c.ids, ids);
        else
            EXPECT_NE("", error);
    }
    std::vector<uint32_t> ids;
    std::string error;
    EXPECT_TRUE(benchParseIds("1-500", &ids, &error)) << error;
    EXPECT_EQ(500u, ids.size());
}

// The link checks fed with link events, as the session reports them: each fact once,
// in whatever order two threads reported them.
TEST(BenchChecks, LinkEventsDecideTheirChecks) {
    BenchPlan plan;
    plan.maxHeartbeatGap = 2;
    plan.noBadFrames = true;
    plan.noLinkDrop = true;
    plan.keepGoing = true;  // each check judged to the end on its own, whatever fails first
    struct Ev {
        int kind;
        uint32_t conn;
        int64_t clockMs, gapMs;
        int cause, wasOnline;
        uint32_t badCrc;  // drops for a bad checksum it carries
    };
    struct Case {
        const char* name;
        std::vector<Ev> events;
        int64_t endClockMs;
        int gap, frames, link;     // outcomes after the end
        const char* linkObserved;  // no-link-drop's observed word
        size_t links;              // links in the record
    } cases[] = {
        {"beats in time, nothing dropped",
         {{NET_EVENT_ONLINE, 1, 1000, 0, 0, 0, 0},
          {NET_EVENT_HEARTBEAT, 1, 2500, 1500, 0, 0, 0},
          {NET_EVENT_HEARTBEAT, 1, 4500, 2000, 0, 0, 0}},
         5000,
         BENCH_PASS,
         BENCH_PASS,
         BENCH_PASS,
         "none",
         1},
        {"a gap still open at the end",
         {{NET_EVENT_ONLINE, 1, 1000, 0, 0, 0, 0}},
         3001,
         BENCH_FAIL,
         BENCH_PASS,
         BENCH_PASS,
         "none",
         1},
        {"a closed gap above the limit",
         {{NET_EVENT_ONLINE, 1, 1000, 0, 0, 0, 0}, {NET_EVENT_HEARTBEAT, 1, 3001, 2001, 0, 0, 0}},
         3100,
         BENCH_FAIL,
         BENCH_PASS,
         BENCH_PASS,
         "none",
         1},
        {"a bad frame, a close and a quick reconnect",
         {{NET_EVENT_ONLINE, 1, 1000, 0, 0, 0, 0},
          {NET_EVENT_DROP, 1, 1100, 0, 0, 0, 1},
          {NET_EVENT_OFFLINE, 1, 1200, 0, NET_END_PEER_CLOSED, 1, 0},
          {NET_EVENT_ONLINE, 2, 1210, 0, 0, 0, 0}},
         1300,
         BENCH_PASS,
         BENCH_FAIL,
         BENCH_FAIL,
         "peer-closed",
         2},
        {"drops before authentication come with the online event",
         {{NET_EVENT_ONLINE, 1, 1000, 0, 0, 0, 2}},
         1100,
         BENCH_PASS,
         BENCH_FAIL,
         BENCH_PASS,
         "none",
         1},
        {"the end reported before the online event, by another thread",
         {{NET_EVENT_OFFLINE, 1, 1500, 0, NET_END_LINK_TIMEOUT, 1, 0},
          {NET_EVENT_ONLINE, 1, 1000, 0, 0, 0, 0}},
         9000,
         BENCH_PASS,
         BENCH_PASS,
         BENCH_FAIL,
         "link-timeout",
         1},
        {"a login that never came online ends",
         {{NET_EVENT_OFFLINE, 3, 1000, 0, NET_END_PEER_CLOSED, 0, 0}},
         2000,
         BENCH_FAIL,
         BENCH_FAIL,
         BENCH_FAIL,
         "none",
         0},
        {"no gateway at all", {}, 60000, BENCH_FAIL, BENCH_FAIL, BENCH_FAIL, "none", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        static BenchRun run;  // large: not on the stack
        benchStart(&run, plan);
        for (const Ev& v : c.events) {
            NetEvent e = {};
            e.kind = v.kind;
            e.conn = v.conn;
            e.timeMs = 1700000000000 + v.clockMs;
            e.clockMs = v.clockMs;
            e.link.gapMs = v.gapMs;
            e.link.cause = v.cause;
            e.link.wasOnline = v.wasOnline;
            e.link.drops[NET_DROP_CHECKSUM] = v.badCrc;
            benchEvent(&run, &e);
        }
        benchFinish(&run, c.endClockMs, 1700000000000 + c.endClockMs, false);
        EXPECT_EQ(c.gap, run.outcome[BENCH_HEARTBEAT_GAP]);
        EXPECT_EQ(c.frames, run.outcome[BENCH_NO_BAD_FRAMES]);
        EXPECT_EQ(c.link, run.outcome[BENCH_NO_LINK_DROP]);
        EXPECT_EQ(c.linkObserved, benchResult(&run, BENCH_NO_LINK_DROP).observed.text);
        EXPECT_EQ(c.links, (size_t)run.linkCount);
        if (c.links == 0) {
            // Nothing was tested: every check says so.
            for (int check : {BENCH_HEARTBEAT_GAP, BENCH_NO_BAD_FRAMES, BENCH_NO_LINK_DROP})
                EXPECT_NE(std::string::npos,
                          benchResult(&run, check).message.find("no gateway authenticated"))
                    << benchResult(&run, check).message;
        }
        for (int i = 0; i < run.linkCount; i++)
            EXPECT_GE(run.links[i].endCause, 0) << "link " << i << " not ended";
    }
}

namespace {

constexpr int64_t kWall0 = 1700000000000;  // the wall clock when the session's reads 0

NetEvent online(int64_t atMs) {
    NetEvent e = {};
    e.kind = NET_EVENT_ONLINE;
    e.conn = 1;
    e.timeMs = kWall0 + atMs;
    e.clockMs = atMs;
    return e;
}

// A report of transmitter id at atMs on the session's clock: a reading at battery 90%, or
// below at batteryTens.
NetEvent reportAt(int64_t atMs, uint32_t id, int batteryTens = 9, int rssi = -60) {
    NetEvent e = {};
    e.kind = NET_EVENT_REPORT;
    e.conn = 1;
    e.timeMs = kWall0 + atMs;
    e.clockMs = atMs;
    e.report.transmitterId = id;
    e.report.battery = (uint8_t)(batteryTens << 4);
    e.report.rssi = (int8_t)rssi;
    e.report.dataLen = 3;
    e.report.data[1] = 0xFA;
    e.report.data[2] = 0x37;
    netReadReport(&e.report);
    return e;
}

BenchRun endRun;  // large: not on the stack

}  // namespace

// How a run's end decides what is still pending: cut short before its time-out it proves
// nothing either way, run its full time it passes what never happened, and a check on
// readings without a reading fails.
TEST(BenchChecks, TheEndDecidesWhatIsPendingOnlyWithEvidence) {
    BenchPlan ids12;
    ids12.ids = {1, 2};
    ids12.idsGiven = true;
    BenchPlan soak = ids12;  // checks that only a violation or the end decide
    soak.minBattery = 50;
    soak.noSensorFaults = true;
    soak.minRssi = -90;
    struct Case {
        const char* name;
        BenchPlan plan;
        std::vector<NetEvent> events;
        bool early;
        int finished;                           // what benchFinish returns
        std::vector<std::pair<int, int>> want;  // check, outcome
        const char* message;                    // in the first check's message; or null
    } cases[] = {
        {"cut short with a check pending: aborted",
         soak,
         {online(0), reportAt(100, 1), reportAt(200, 2)},
         true,
         BENCH_ABORTED,
         {{BENCH_EXPECTED_IDS, BENCH_PASS},
          {BENCH_MIN_BATTERY, BENCH_UNDECIDED},
          {BENCH_MIN_RSSI, BENCH_UNDECIDED}},
         nullptr},
        {"cut short with an expected transmitter not heard yet: aborted, not failed",
         ids12,
         {online(0), reportAt(100, 1)},
         true,
         BENCH_ABORTED,
         {{BENCH_EXPECTED_IDS, BENCH_UNDECIDED}},
         nullptr},
        {"cut short with every check decided: their verdict",
         ids12,
         {online(0), reportAt(100, 1), reportAt(200, 2)},
         true,
         BENCH_PASS,
         {{BENCH_EXPECTED_IDS, BENCH_PASS}},
         nullptr},
        {"run its full time: what never happened passes",
         soak,
         {online(0), reportAt(100, 1), reportAt(200, 2)},
         false,
         BENCH_PASS,
         {{BENCH_MIN_BATTERY, BENCH_PASS},
          {BENCH_NO_SENSOR_FAULTS, BENCH_PASS},
          {BENCH_MIN_RSSI, BENCH_PASS}},
         nullptr},
        {"run its full time without a report: the checks on readings fail",
         soak,
         {online(0)},
         false,
         BENCH_FAIL,
         {{BENCH_MIN_BATTERY, BENCH_FAIL},
          {BENCH_NO_SENSOR_FAULTS, BENCH_FAIL},
          {BENCH_MIN_RSSI, BENCH_FAIL}},
         "no report to judge"},
        {"cut short without a gateway: nothing was tested, so it fails",
         soak,
         {},
         true,
         BENCH_FAIL,
         {{BENCH_MIN_BATTERY, BENCH_FAIL}, {BENCH_EXPECTED_IDS, BENCH_FAIL}},
         "no gateway authenticated"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        benchStart(&endRun, c.plan);
        for (const NetEvent& e : c.events) benchEvent(&endRun, &e);
        EXPECT_EQ(c.finished, benchFinish(&endRun, 1000, kWall0 + 1000, c.early));
        for (const auto& w : c.want) {
            BenchResult r = benchResult(&endRun, w.first);
            EXPECT_EQ(w.second, r.outcome) << benchCheckName(w.first) << ": " << r.message;
            if (w.second == BENCH_UNDECIDED) {
                EXPECT_EQ(0u, r.message.find("ended before its time-out: ")) << r.message;
            }
        }
        if (c.message) {
            BenchResult r = benchResult(&endRun, c.want[0].first);
            EXPECT_NE(std::string::npos, r.message.find(c.message)) << r.message;
        }
        if (c.events.size() == 1) {
            // Nothing was judged: nothing was observed either.
            EXPECT_EQ(BenchValue::NONE, benchResult(&endRun, BENCH_MIN_BATTERY).observed.kind);
            EXPECT_EQ(BenchValue::NONE, benchResult(&endRun, BENCH_MIN_RSSI).observed.kind);
        }
    }
}

namespace {

// A report of transmitter id whose sensor is not connected; its first two bytes would read
// as 3276.7 degrees, were they a reading.
NetEvent faultAt(int64_t atMs, uint32_t id) {
    NetEvent e = reportAt(atMs, id);
    e.report.data[0] = 0x7F;
    e.report.data[1] = 0xFF;
    e.report.data[2] = NET_SENSOR_NOT_CONNECTED;
    netReadReport(&e.report);
    return e;
}

}  // namespace

// A violation ends a run at once: what was still pending is not decided, as nothing of it is
// known, and says which violation ended the run. A plan that keeps going judges on to its
// end, so every fault is recorded; only every check decided ends it sooner.
TEST(BenchChecks, AViolationLeavesWhatIsPendingNotDecidedUnlessThePlanKeepsGoing) {
    BenchPlan soak;
    soak.ids = {1, 2, 3};
    soak.idsGiven = true;
    soak.minBattery = 50;
    soak.noSensorFaults = true;
    soak.minRssi = -80;
    BenchPlan going = soak;
    going.keepGoing = true;
    BenchPlan faults;  // checks that a violation alone decides before the end
    faults.minRssi = -80;
    faults.noSensorFaults = true;
    faults.keepGoing = true;
    const std::string byRssi = "ended by violation of min-rssi";
    struct Case {
        const char* name;
        BenchPlan plan;
        std::vector<NetEvent> events;
        bool decidedAfter;  // benchDecided once the events are in
        bool early;         // the end came before the time-out (a signal, the operator)
        int finished;
        int endFailed;                          // checks the end failed
        std::vector<std::pair<int, int>> want;  // check, outcome
        std::string undecidedMessage;           // every check not decided says this (at its start)
    } cases[] = {
        {"a weak signal ends the run: the checks pending are not decided, a passed one stays passed",
         soak,
         {online(0), reportAt(100, 1), reportAt(200, 2, 9, -95)},
         true,
         false,
         BENCH_FAIL,
         0,
         {{BENCH_MIN_RSSI, BENCH_FAIL},
          {BENCH_EXPECTED_IDS, BENCH_UNDECIDED},
          {BENCH_MIN_BATTERY, BENCH_UNDECIDED},
          {BENCH_NO_SENSOR_FAULTS, BENCH_UNDECIDED}},
         byRssi},
        {"a report in the same batch after the violation still counts: the fault it carries fails too",
         soak,
         {online(0), reportAt(100, 1, 9, -95), faultAt(110, 2), reportAt(120, 3)},
         true,
         false,
         BENCH_FAIL,
         0,
         {{BENCH_MIN_RSSI, BENCH_FAIL},
          {BENCH_NO_SENSOR_FAULTS, BENCH_FAIL},
          {BENCH_EXPECTED_IDS, BENCH_PASS},
          {BENCH_MIN_BATTERY, BENCH_UNDECIDED}},
         byRssi},
        {"a stop after the violation: the violation is what ended the run",
         soak,
         {online(0), reportAt(100, 1, 3)},
         true,
         true,
         BENCH_FAIL,
         0,
         {{BENCH_MIN_BATTERY, BENCH_FAIL}, {BENCH_EXPECTED_IDS, BENCH_UNDECIDED}},
         "ended by violation of min-battery"},
        {"keep going: a violation does not decide the run, and the end judges the rest",
         going,
         {online(0), reportAt(100, 1, 9, -95), reportAt(200, 2), reportAt(300, 3), faultAt(5000, 1)},
         false,
         false,
         BENCH_FAIL,
         0,
         {{BENCH_MIN_RSSI, BENCH_FAIL},
          {BENCH_NO_SENSOR_FAULTS, BENCH_FAIL},
          {BENCH_EXPECTED_IDS, BENCH_PASS},
          {BENCH_MIN_BATTERY, BENCH_PASS}},
         ""},
        {"keep going, a transmitter never heard: the end fails it beside the violation",
         going,
         {online(0), reportAt(100, 1, 9, -95), reportAt(200, 2)},
         false,
         false,
         BENCH_FAIL,
         1,
         {{BENCH_MIN_RSSI, BENCH_FAIL}, {BENCH_EXPECTED_IDS, BENCH_FAIL}, {BENCH_MIN_BATTERY, BENCH_PASS}},
         ""},
        {"keep going, stopped before the time-out: failed stays failed, the rest is not decided",
         going,
         {online(0), reportAt(100, 1, 9, -95), reportAt(200, 2)},
         false,
         true,
         BENCH_FAIL,
         0,
         {{BENCH_MIN_RSSI, BENCH_FAIL},
          {BENCH_EXPECTED_IDS, BENCH_UNDECIDED},
          {BENCH_NO_SENSOR_FAULTS, BENCH_UNDECIDED}},
         "ended before its time-out: "},
        {"keep going until every check failed: then the run is decided",
         faults,
         {online(0), reportAt(100, 1, 9, -95), faultAt(5000, 2)},
         true,
         false,
         BENCH_FAIL,
         0,
         {{BENCH_MIN_RSSI, BENCH_FAIL}, {BENCH_NO_SENSOR_FAULTS, BENCH_FAIL}},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        benchStart(&endRun, c.plan);
        for (const NetEvent& e : c.events) benchEvent(&endRun, &e);
        EXPECT_EQ(c.decidedAfter, benchDecided(&endRun));
        EXPECT_EQ(c.finished, benchFinish(&endRun, 9000, kWall0 + 9000, c.early));
        EXPECT_EQ(c.endFailed, endRun.endFailed);
        for (const auto& w : c.want) {
            BenchResult r = benchResult(&endRun, w.first);
            EXPECT_EQ(w.second, r.outcome) << benchCheckName(w.first) << ": " << r.message;
            if (w.second == BENCH_UNDECIDED) {
                EXPECT_EQ(0u, r.message.find(c.undecidedMessage)) << r.message;
            }
            // A fault found after the first is recorded as fully as the first.
            if (w.first == BENCH_NO_SENSOR_FAULTS && w.second == BENCH_FAIL) {
                EXPECT_NE(std::string::npos,
                          r.message.find("with a sensor fault, the first from transmitter"))
                    << r.message;
            }
        }
        if (c.undecidedMessage == byRssi) {
            // Exactly that: nothing the end made up about the check ("no report from ...").
            EXPECT_EQ(byRssi, benchResult(&endRun, BENCH_MIN_BATTERY).message);
        }
    }
}

// Silences count on the session's clock: the wall clock the events also carry may step
// either way in the middle of a run and moves no silence.
TEST(BenchChecks, SilencesCountOnTheSessionsClockNotTheWallClock) {
    BenchPlan plan;
    plan.ids = {1, 2};
    plan.idsGiven = true;
    plan.maxReportGap = 5;
    struct Case {
        const char* name;
        int64_t wallStepMs;  // from the second report on, the wall clock reads this much off
        int64_t silenceMs;   // transmitter 2 is silent this long
        int outcome;
    } cases[] = {
        {"stepped back ten minutes, 60 s silent: fails", -600000, 60000, BENCH_FAIL},
        {"stepped forward ten minutes, 1 s between reports: passes", 600000, 1000, BENCH_PASS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        benchStart(&endRun, plan);
        std::vector<NetEvent> events = {online(0), reportAt(200, 1), reportAt(200, 2)};
        for (int64_t t = 1000; t <= c.silenceMs; t += 1000) events.push_back(reportAt(200 + t, 1));
        events.push_back(reportAt(200 + c.silenceMs, 2));
        for (size_t i = 0; i < events.size(); i++) {
            if (i >= 2) events[i].timeMs += c.wallStepMs;
            benchEvent(&endRun, &events[i]);
            benchClock(&endRun, events[i].clockMs);
        }
        benchFinish(&endRun, 200 + c.silenceMs + 100, kWall0 + c.wallStepMs + 200 + c.silenceMs + 100, false);
        EXPECT_EQ(c.outcome, endRun.outcome[BENCH_REPORT_GAP])
            << benchResult(&endRun, BENCH_REPORT_GAP).message;
        EXPECT_EQ(c.silenceMs, endRun.maxSilenceMs);
    }
}

// The bench holds 500 transmitters. The expected ones always have their slots whatever
// else reports first; without a list, a check on each transmitter heard fails when some
// could not be held, and says how many.
TEST(BenchChecks, EveryExpectedTransmitterIsJudgedAndTheOverflowIsNamed) {
    struct Case {
        const char* name;
        std::vector<uint32_t> ids;   // expected; empty: no list
        uint32_t others;             // transmitters 1001... that report twice first
        std::vector<uint32_t> then;  // transmitters that report after them ...
        int thenReports;             // ... this many times each
        int outcome;                 // of reports-per-transmitter and max-report-gap
        const char* message;         // in reports-per-transmitter's message
        uint32_t notKept;
    } cases[] = {
        {"600 others before the three expected",
         {1, 2, 3},
         600,
         {1, 2, 3},
         2,
         BENCH_PASS,
         "each transmitter reported",
         103},
        {"500 heard twice and a 501st once, without a list",
         {},
         500,
         {1},
         1,
         BENCH_FAIL,
         "1 transmitter beyond the 500 the bench holds could not be judged",
         1},
        {"500 heard twice, without a list",
         {},
         497,
         {1, 2, 3},
         2,
         BENCH_PASS,
         "each transmitter reported",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BenchPlan plan;
        plan.ids = c.ids;
        plan.idsGiven = !c.ids.empty();
        plan.reportsEach = 2;
        plan.maxReportGap = 60;
        benchStart(&endRun, plan);
        NetEvent in = online(0);
        benchEvent(&endRun, &in);
        for (int round = 0; round < 2; round++)
            for (uint32_t i = 0; i < c.others; i++) {
                NetEvent e = reportAt(100 + round, 1001 + i);
                benchEvent(&endRun, &e);
            }
        for (int round = 0; round < c.thenReports; round++)
            for (uint32_t id : c.then) {
                NetEvent e = reportAt(200 + round, id);
                benchEvent(&endRun, &e);
            }
        if (!c.ids.empty()) {
            EXPECT_EQ(BENCH_PASS, endRun.outcome[BENCH_EXPECTED_IDS]) << "decided as they reported";
        }
        benchFinish(&endRun, 1000, kWall0 + 1000, false);
        EXPECT_EQ(c.notKept, endRun.summary.transmittersNotKept);
        for (int check : {BENCH_REPORTS_EACH, BENCH_REPORT_GAP}) {
            BenchResult r = benchResult(&endRun, check);
            EXPECT_EQ(c.outcome, r.outcome) << benchCheckName(check) << ": " << r.message;
            if (c.outcome == BENCH_FAIL) {
                EXPECT_NE(std::string::npos, r.message.find(c.message)) << r.message;
            }
        }
        EXPECT_NE(std::string::npos, benchResult(&endRun, BENCH_REPORTS_EACH).message.find(c.message))
            << benchResult(&endRun, BENCH_REPORTS_EACH).message;
        if (!c.ids.empty()) {
            BenchResult r = benchResult(&endRun, BENCH_EXPECTED_IDS);
            EXPECT_EQ(BENCH_PASS, r.outcome) << r.message;
            EXPECT_EQ(c.ids, r.observed.ids);
        }
    }
}

namespace {

// A report of transmitter id at atMs carrying a temperature (tenths) and a humidity.
NetEvent readingAt(int64_t atMs, uint32_t id, int tenths, int humidity) {
    NetEvent e = reportAt(atMs, id);
    e.report.data[0] = (uint8_t)((uint16_t)(int16_t)tenths >> 8);
    e.report.data[1] = (uint8_t)(int16_t)tenths;
    e.report.data[2] = (uint8_t)(int8_t)humidity;
    netReadReport(&e.report);
    return e;
}

BenchTxReadings countedReadings;  // large: not on the stack

}  // namespace

// A median from the count of each step is the median of the readings themselves, whatever
// their order: the mean of the two middle ones for an even count, below zero too, and a
// reading beyond the counted window beside one within it still gives the exact value.
TEST(BenchReadings, MediansAreExactFromTheCountOfEachStep) {
    struct Case {
        const char* name;
        int32_t centre;           // of the temperature's window, tenths
        std::vector<int> tenths;  // temperatures read, in order
        int kind;                 // BenchMedianKind
        int32_t twice;            // twice the median (or its bound), tenths
    } cases[] = {
        {"one reading", 250, {231}, BENCH_MEDIAN_EXACT, 462},
        {"an odd count out of order", 250, {260, 240, 250, 255, 245}, BENCH_MEDIAN_EXACT, 500},
        {"an even count: the mean of the middle two", 250, {250, 240, 300, 241}, BENCH_MEDIAN_EXACT, 491},
        {"the same reading twice", 250, {249, 249}, BENCH_MEDIAN_EXACT, 498},
        {"below zero", 0, {-15, -5, -25}, BENCH_MEDIAN_EXACT, -30},
        {"below zero, an even count", 0, {-5, -10}, BENCH_MEDIAN_EXACT, -15},
        {"the coldest the wire says beside one within the window",
         250,
         {-32768, 300},
         BENCH_MEDIAN_EXACT,
         -32468},
        {"the hottest beside one within", 250, {32767, 300}, BENCH_MEDIAN_EXACT, 33067},
        {"most below the window: only a bound", 250, {-100, -200, -300, 250}, BENCH_MEDIAN_AT_MOST, -200},
        {"most above the window: only a bound", 250, {600, 700, 800}, BENCH_MEDIAN_AT_LEAST, 1200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        benchReadingsClear(&countedReadings, c.centre);
        for (int t : c.tenths) benchReadingsAdd(&countedReadings, (int16_t)t, 50, 0);
        BenchMedian m = benchTempMedian(&countedReadings);
        EXPECT_EQ(c.kind, m.kind);
        EXPECT_EQ(c.twice, m.twice);
    }
    // Humidity: every value a report can carry is counted, the lowest and the highest too.
    benchReadingsClear(&countedReadings, 0);
    EXPECT_EQ(BENCH_MEDIAN_NONE, benchHumidityMedian(&countedReadings).kind);
    for (int h : {-126, 127, 127, -126}) benchReadingsAdd(&countedReadings, 0, (int16_t)h, 0);
    EXPECT_EQ(BENCH_MEDIAN_EXACT, benchHumidityMedian(&countedReadings).kind);
    EXPECT_EQ(1, benchHumidityMedian(&countedReadings).twice);
    benchReadingsAdd(&countedReadings, 0, 127, 0);
    EXPECT_EQ(254, benchHumidityMedian(&countedReadings).twice);
}

// A stretch of unchanged readings runs from the first reading of its values to the first
// that differs in temperature or humidity, on the session's clock; one still open counts
// up to now. A run that asks for no median counts no steps and knows none; its stretches
// are the same.
TEST(BenchReadings, UnchangedStretchesEndWithTheFirstReadingThatDiffers) {
    for (bool counted : {true, false}) {
        SCOPED_TRACE(counted ? "steps counted" : "steps not counted");
        benchReadingsClear(&countedReadings, 250, counted);
        EXPECT_EQ(0, benchReadingsSameFor(&countedReadings, 5000));  // no reading yet
        EXPECT_EQ(0, benchReadingsAdd(&countedReadings, 250, 55, 1000));
        EXPECT_EQ(1500, benchReadingsAdd(&countedReadings, 250, 55, 2500));
        EXPECT_EQ(2000, benchReadingsSameFor(&countedReadings, 3000));
        // The humidity alone changes: the stretch ends there.
        EXPECT_EQ(3000, benchReadingsAdd(&countedReadings, 250, 56, 4000));
        EXPECT_EQ(3000, countedReadings.longestSameMs);
        EXPECT_EQ(500, benchReadingsSameFor(&countedReadings, 4500));
        // The temperature alone changes.
        EXPECT_EQ(1000, benchReadingsAdd(&countedReadings, 251, 56, 5000));
        EXPECT_EQ(0, benchReadingsSameFor(&countedReadings, 5000));
        EXPECT_EQ(3000, countedReadings.longestSameMs);
        EXPECT_EQ(counted ? BENCH_MEDIAN_EXACT : BENCH_MEDIAN_NONE, benchTempMedian(&countedReadings).kind);
        EXPECT_EQ(counted ? BENCH_MEDIAN_EXACT : BENCH_MEDIAN_NONE,
                  benchHumidityMedian(&countedReadings).kind);
    }
}

// The checks on temperature and humidity fed with reports: a range fails at its first
// reading outside, a reference judges each transmitter's median at the end, a transmitter
// whose readings stay the same too long fails, and a report of a sensor fault is no reading.
TEST(BenchChecks, ReadingsAreJudgedByRangeMedianAndChange) {
    BenchPlan ranges;
    ranges.tempRange = {true, 150, 350};
    ranges.humidityRange = {true, 30, 70};
    BenchPlan refs;
    refs.tempRef = {true, 250, 4};
    refs.humidityRef = {true, 55, 5};
    BenchPlan frost;
    frost.tempRange = {true, -200, -100};
    frost.tempRef = {true, -150, 10};
    BenchPlan flat;
    flat.maxFlat = 2;
    BenchPlan all = ranges;
    all.tempRef = refs.tempRef;
    all.humidityRef = refs.humidityRef;
    all.maxFlat = 2;
    struct Case {
        const char* name;
        BenchPlan plan;
        std::vector<NetEvent> events;
        int64_t clockMs;                        // benchClock at, after the events; 0 = not called
        int violated;                           // the check failed before the end, or -1
        std::vector<std::pair<int, int>> want;  // check, outcome after the end
        const char* message;                    // in the first check's message
    } cases[] = {
        {"every reading within the ranges",
         ranges,
         {online(0), readingAt(100, 1, 150, 30), readingAt(200, 2, 350, 70)},
         0,
         -1,
         {{BENCH_TEMP_RANGE, BENCH_PASS}, {BENCH_HUMIDITY_RANGE, BENCH_PASS}},
         "every reading within 15.0 to 35.0 \xC2\xB0"
         "C: 15.0 to 35.0 \xC2\xB0"
         "C"},
        {"the first temperature outside fails at once and is named",
         ranges,
         {online(0), readingAt(100, 1, 200, 50), readingAt(200, 7, 351, 50), readingAt(300, 8, 400, 50)},
         0,
         BENCH_TEMP_RANGE,
         // The run ends at the violation: the humidity's range is not decided.
         {{BENCH_TEMP_RANGE, BENCH_FAIL}, {BENCH_HUMIDITY_RANGE, BENCH_UNDECIDED}},
         "transmitter 7 read 35.1 \xC2\xB0"
         "C, outside 15.0 to 35.0 \xC2\xB0"
         "C (2 readings outside in all)"},
        {"a humidity outside",
         ranges,
         {online(0), readingAt(100, 3, 200, 29)},
         0,
         BENCH_HUMIDITY_RANGE,
         {{BENCH_HUMIDITY_RANGE, BENCH_FAIL}, {BENCH_TEMP_RANGE, BENCH_UNDECIDED}},
         "transmitter 3 read 29 %, outside 30 to 70 %"},
        {"sensor faults are no readings: what their bytes would say is not judged",
         ranges,
         {online(0), faultAt(100, 1), readingAt(200, 1, 200, 50), faultAt(300, 2)},
         0,
         -1,
         {{BENCH_TEMP_RANGE, BENCH_PASS}, {BENCH_HUMIDITY_RANGE, BENCH_PASS}},
         "20.0 to 20.0 \xC2\xB0"
         "C"},
        {"sensor faults only: nothing to judge",
         all,
         {online(0), faultAt(100, 1), faultAt(200, 2)},
         0,
         -1,
         {{BENCH_TEMP_RANGE, BENCH_FAIL},
          {BENCH_HUMIDITY_RANGE, BENCH_FAIL},
          {BENCH_TEMP_REF, BENCH_FAIL},
          {BENCH_HUMIDITY_REF, BENCH_FAIL},
          {BENCH_MAX_FLAT, BENCH_FAIL}},
         "no reading to judge: 2 reports, each a sensor fault"},
        {"no report at all",
         all,
         {online(0)},
         0,
         -1,
         {{BENCH_TEMP_REF, BENCH_FAIL}, {BENCH_MAX_FLAT, BENCH_FAIL}},
         "no report to judge"},
        {"each median within its tolerance, at its edges",
         refs,
         {online(0), readingAt(100, 1, 246, 50), readingAt(200, 1, 254, 60), readingAt(300, 2, 254, 60)},
         0,
         -1,
         {{BENCH_TEMP_REF, BENCH_PASS}, {BENCH_HUMIDITY_REF, BENCH_PASS}},
         "each transmitter's median within 25.0 \xC2\xB1 0.4 \xC2\xB0"
         "C: 25.0 to 25.4 \xC2\xB0"
         "C"},
        {"an even count's median just off the reference: the transmitter and its median named",
         refs,
         {online(0), readingAt(100, 1, 250, 55), readingAt(200, 2, 250, 55), readingAt(300, 2, 259, 55)},
         0,
         -1,
         {{BENCH_TEMP_REF, BENCH_FAIL}, {BENCH_HUMIDITY_REF, BENCH_PASS}},
         "the median of transmitter 2 was 25.45 \xC2\xB0"
         "C, above 25.4 \xC2\xB0"
         "C (25.0 \xC2\xB1 0.4 \xC2\xB0"
         "C)"},
        {"one spike does not move a median",
         refs,
         {online(0), readingAt(100, 1, 250, 55), readingAt(200, 1, 900, 55), readingAt(300, 1, 251, 55)},
         0,
         -1,
         {{BENCH_TEMP_REF, BENCH_PASS}},
         "25.1 to 25.1"},
        {"a humidity median below its reference",
         refs,
         {online(0), readingAt(100, 4, 250, 49), readingAt(200, 4, 250, 48)},
         0,
         -1,
         {{BENCH_HUMIDITY_REF, BENCH_FAIL}},
         "the median of transmitter 4 was 48.5 %, below 50 % (55 \xC2\xB1 5 %)"},
        {"below zero: range and median",
         frost,
         {online(0), readingAt(100, 1, -150, 55), readingAt(200, 1, -200, 55), readingAt(300, 1, -155, 55)},
         0,
         -1,
         {{BENCH_TEMP_REF, BENCH_PASS}, {BENCH_TEMP_RANGE, BENCH_PASS}},
         "-15.5 to -15.5 \xC2\xB0"
         "C"},
        {"below zero, a reading above the range",
         frost,
         {online(0), readingAt(100, 1, -99, 55)},
         0,
         BENCH_TEMP_RANGE,
         {{BENCH_TEMP_RANGE, BENCH_FAIL}, {BENCH_TEMP_REF, BENCH_UNDECIDED}},
         "transmitter 1 read -9.9 \xC2\xB0"
         "C, outside -20.0 to -10.0 \xC2\xB0"
         "C"},
        {"far off the reference: only a bound is known, and it is off",
         refs,
         {online(0), readingAt(100, 5, -300, 55), readingAt(200, 5, -310, 55)},
         0,
         -1,
         {{BENCH_TEMP_REF, BENCH_FAIL}},
         "the median of transmitter 5 was at most -30.0 \xC2\xB0"
         "C, below 24.6 \xC2\xB0"
         "C"},
        {"readings that change pass",
         flat,
         {online(0), readingAt(0, 1, 250, 55), readingAt(1500, 1, 251, 55), readingAt(3000, 1, 251, 56),
          readingAt(4500, 1, 250, 56)},
         5000,
         -1,
         {{BENCH_MAX_FLAT, BENCH_PASS}},
         "the longest stretch of unchanged readings was 1.500 s"},
        {"a stuck transmitter fails at its report past the limit",
         flat,
         {online(0), readingAt(0, 1, 250, 55), readingAt(0, 4, 250, 55), readingAt(1000, 1, 251, 55),
          readingAt(1000, 4, 250, 55), readingAt(2001, 4, 250, 55)},
         0,
         BENCH_MAX_FLAT,
         {{BENCH_MAX_FLAT, BENCH_FAIL}},
         "transmitter 4 read 25.0 \xC2\xB0"
         "C and 55 % unchanged for more than 2.000 s"},
        {"a stretch still open fails on the clock",
         flat,
         {online(0), readingAt(100, 9, -5, 20)},
         2101,
         BENCH_MAX_FLAT,
         {{BENCH_MAX_FLAT, BENCH_FAIL}},
         "transmitter 9 read -0.5 \xC2\xB0"
         "C and 20 % unchanged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        benchStart(&endRun, c.plan);
        for (const NetEvent& e : c.events) benchEvent(&endRun, &e);
        if (c.clockMs) benchClock(&endRun, c.clockMs);
        EXPECT_EQ(c.violated, endRun.violated) << benchCheckName(endRun.violated);
        benchFinish(&endRun, std::max<int64_t>(c.clockMs, 1000), kWall0 + 1000, false);
        for (const auto& w : c.want) {
            BenchResult r = benchResult(&endRun, w.first);
            EXPECT_EQ(w.second, r.outcome) << benchCheckName(w.first) << ": " << r.message;
        }
        std::string message = benchResult(&endRun, c.want[0].first).message;
        EXPECT_NE(std::string::npos, message.find(c.message)) << message;
    }
}

// A reading's range and reference are read as a report can carry them, or refused with why.
TEST(BenchReadings, RangesAreReadInTheReadingsOwnSteps) {
    struct Case {
        const char* text;
        bool temperature;
        bool ok;
        int32_t low, high;
    } cases[] = {
        {"15:35", true, true, 150, 350},  {"-20.5:-10", true, true, -205, -100},
        {"+1.5:1.5", true, true, 15, 15}, {"-3276.8:3276.7", true, true, -32768, 32767},
        {"30:70", false, true, 30, 70},   {"-126:127", false, true, -126, 127},
        {"35:15", true, false, 0, 0},      // backwards
        {"15.05:35", true, false, 0, 0},   // finer than a tenth
        {"15", true, false, 0, 0},         // no MAX
        {"15:35:40", true, false, 0, 0},   // three numbers
        {":35", true, false, 0, 0},        // no MIN
        {"15 :35", true, false, 0, 0},     // a blank
        {"nan:35", true, false, 0, 0},     // no number
        {"inf:35", true, false, 0, 0},     // no finite number
        {"0x10:35", true, false, 0, 0},    // hex
        {"+-5:35", true, false, 0, 0},     // two signs
        {"-3276.9:0", true, false, 0, 0},  // colder than a report can say
        {"0:3276.8", true, false, 0, 0},   // hotter
        {"30.5:70", false, false, 0, 0},   // humidity is whole percent
        {"-127:70", false, false, 0, 0},   // -127 means a sensor's status, no humidity
        {"30:128", false, false, 0, 0},    // beyond a signed byte
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        BenchBand band;
        std::string error;
        EXPECT_EQ(c.ok, benchParseBand(c.text, c.temperature, &band, &error)) << error;
        if (c.ok) {
            EXPECT_TRUE(band.on);
            EXPECT_EQ(c.low, band.low);
            EXPECT_EQ(c.high, band.high);
        } else {
            EXPECT_NE(std::string::npos, error.find(c.text)) << error;
        }
    }
}

// The real session feeding the bench: a gateway that does something, closes and logs in
// again at once. The second login's online event is held where the session has let go of
// its lock: by then the session's state shows only the new link, and the first link's
// facts must already have reached the bench, each once.
class BenchLinkTest : public ServerTest {
   protected:
    void SetUp() override {
        ServerTest::SetUp();
        static BenchLinkTest* self;
        self = this;
        NetEventSink d;
        d.event = [](void*, const NetEvent* e) {
            std::lock_guard<std::mutex> g(self->mu);
            benchEvent(&self->run, e);
        };
        netSetEventSink(&d);
    }
    std::mutex mu;
    BenchRun run;
};

TEST_F(BenchLinkTest, AQuickReconnectLosesNoFactOfTheFirstLink) {
    struct Case {
        const char* name;
        bool badFrame;
        int64_t beatAfterMs;  // a heartbeat this long after the authentication; 0 = none
        uint64_t dropped;
        int64_t maxGapMs;
    } cases[] = {
        {"a bad frame", true, 0, 1, 0},
        {"a heartbeat gap", false, 5000, 0, 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BenchPlan plan;
        plan.noBadFrames = plan.noLinkDrop = true;
        plan.maxHeartbeatGap = 2;
        {
            std::lock_guard<std::mutex> g(mu);
            benchStart(&run, plan);
        }
        uint16_t port = openServer();
        auto first = std::make_unique<GwClient>();
        uint32_t serial;
        ASSERT_EQ(0, gwConnect(first.get(), "127.0.0.1", port));
        ASSERT_EQ(GW_OK, gwLogin(first.get(), kName, kPassword, &serial));
        if (c.badFrame) {
            uint8_t frame[NET_HEADER_SIZE];
            size_t n = netBuildFrame(NET_CMD_HEARTBEAT_REQ, nullptr, 0, frame);
            frame[NET_OFF_CRC] ^= 0xFF;
            ASSERT_EQ(0, gwWrite(first.get(), frame, n));
        }
        if (c.beatAfterMs) {
            advanceClock(c.beatAfterMs);
            ASSERT_EQ(0, gwSendFrame(first.get(), NET_CMD_HEARTBEAT_REQ, nullptr, 0));
            GwFrame ack;
            ASSERT_EQ(0, gwRecvFrame(first.get(), 5000, &ack));
        }
        // The first link's online event may still be on its way after the gateway heard
        // its answer: the gate is for the second one.
        auto firstSeen = [&] {
            std::lock_guard<std::mutex> g(mu);
            return run.linkCount == 1;
        };
        for (int i = 0; i < 5000 && !firstSeen(); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EventGate gate(NET_EVENT_ONLINE);
        gwClose(first.get());
        // The console turns a newcomer away while its gateway is still connected: the new
        // login comes the moment the console has seen the close.
        auto gatewayIn = [] {
            NetServer now = snapshot();
            for (const NetConn& conn : now.conns)
                if (conn.sock != NET_INVALID_SOCK && conn.loggedIn) return true;
            return false;
        };
        for (int i = 0; i < 5000 && gatewayIn(); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        GwClient second;
        ASSERT_EQ(0, gwConnect(&second, "127.0.0.1", port));
        ASSERT_EQ(0, gwSendFrame(&second, NET_CMD_LOGIN_REQ, (const uint8_t*)kName, strlen(kName) + 1));
        GwFrame challenge;
        ASSERT_EQ(0, gwRecvFrame(&second, 5000, &challenge));
        uint8_t digest[NET_DIGEST_SIZE];
        gwDigest(challenge.payload.data() + 1, kPassword, digest);
        ASSERT_EQ(0, gwSendFrame(&second, NET_CMD_AUTH_REQ, digest, sizeof(digest)));
        ASSERT_TRUE(gate.waitHeld());
        {
            std::lock_guard<std::mutex> g(mu);
            EXPECT_EQ(c.dropped, run.framesDropped);
            EXPECT_EQ(c.maxGapMs, run.maxGapMs);
            EXPECT_EQ(NET_END_PEER_CLOSED, run.linkDropCause);
            EXPECT_EQ(c.dropped ? BENCH_FAIL : BENCH_PENDING, run.outcome[BENCH_NO_BAD_FRAMES]);
            EXPECT_EQ(c.maxGapMs ? BENCH_FAIL : BENCH_PENDING, run.outcome[BENCH_HEARTBEAT_GAP]);
            EXPECT_EQ(BENCH_FAIL, run.outcome[BENCH_NO_LINK_DROP]);
        }
        gate.release();
        GwFrame ok;
        ASSERT_EQ(0, gwRecvFrame(&second, 5000, &ok));
        netServerClose();
        ASSERT_EQ(0, netServerWaitIdle(5000));
        std::lock_guard<std::mutex> g(mu);
        benchFinish(&run, netNowMs(), netWallMs(), false);
        ASSERT_EQ(2, run.linkCount);
        EXPECT_EQ(NET_END_PEER_CLOSED, run.links[0].endCause);
        EXPECT_EQ(NET_END_STOP, run.links[1].endCause);
        EXPECT_EQ(c.dropped, run.links[0].drops[NET_DROP_CHECKSUM]);
        EXPECT_EQ(c.beatAfterMs ? 1u : 0u, run.links[0].gaps);
    }
}

// The real session stamps every event with both clocks: the wall clock stepped either way in
// the middle of a --max-report-gap run (through the seam netWallMs reads) moves no silence;
// the records still show the wall's times.
std::atomic<int64_t> testWallMs{0};
int64_t testWall() { return testWallMs.load(); }

TEST_F(BenchLinkTest, AStepOfTheWallClockMovesNoSilence) {
    struct Case {
        const char* name;
        int64_t wallStepMs;
        bool secondSilent;  // transmitter 2 says nothing after the step
        int64_t seconds;    // the session's clock runs on this long, a report of 1 each second
        int outcome;
    } cases[] = {
        {"stepped back ten minutes, then 60 s silent", -600000, true, 60, BENCH_FAIL},
        {"stepped forward ten minutes, reports every second", 600000, false, 3, BENCH_PENDING},
    };
    netSetWallClock(testWall);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BenchPlan plan;
        plan.ids = {1, 2};
        plan.idsGiven = true;
        plan.maxReportGap = 5;
        {
            std::lock_guard<std::mutex> g(mu);
            benchStart(&run, plan);
        }
        testWallMs = 1700000000000;
        uint16_t port = openServer();
        GwClient gw;
        ASSERT_NO_FATAL_FAILURE(loginGateway(&gw, port));
        uint64_t sent = 0;
        auto send = [&](uint32_t id) {
            auto r = gwReportPayload(id, 0x95, 0xC4, {0x00, 0xFA, 0x37});
            ASSERT_EQ(0, gwSendFrame(&gw, NET_CMD_DATA_REPORT, r.data(), r.size()));
            sent++;
        };
        auto arrived = [&] {
            for (int i = 0; i < 5000; i++) {
                {
                    std::lock_guard<std::mutex> g(mu);
                    if (run.reportsJudged == sent) return true;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return false;
        };
        send(1);
        send(2);
        ASSERT_TRUE(arrived());
        testWallMs += c.wallStepMs;
        for (int64_t s = 0; s < c.seconds; s++) {
            advanceClock(1000);
            send(1);
            if (!c.secondSilent) send(2);
            ASSERT_TRUE(arrived());  // each report on its own second
        }
        {
            std::lock_guard<std::mutex> g(mu);
            benchClock(&run, netNowMs());
            EXPECT_EQ(c.outcome, run.outcome[BENCH_REPORT_GAP])
                << benchResult(&run, BENCH_REPORT_GAP).message;
            EXPECT_EQ(c.secondSilent ? c.seconds * 1000 : 1000, run.maxSilenceMs);
            // What the record shows is the wall clock as it read.
            const BenchTransmitter* t = benchSummaryFind(&run.summary, 1);
            ASSERT_NE(nullptr, t);
            EXPECT_EQ(c.wallStepMs, t->lastMs - t->firstMs);
            EXPECT_EQ(1000, t->gapMs);
        }
        gwClose(&gw);
        netServerClose();
        ASSERT_EQ(0, netServerWaitIdle(5000));
    }
    netSetWallClock(nullptr);
}
