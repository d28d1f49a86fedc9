// vorstal-cli unit after unit (--loop, --records): the real console as a process, serials on
// its standard input as a scanner types them, the real gateway-sim on loopback.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tools/harness/child_process.h"
#include "tools/harness/folder_files.h"
#include "tools/harness/free_port.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const char kPassword[] = "bench-pass";

struct TempDir : TempFolder {
    TempDir() : TempFolder("vorstal-loop-") {
        fs::create_directories(path + "/records");
        std::ofstream(path + "/password") << kPassword << "\n";
    }
    std::string records() const { return path + "/records"; }
};

std::vector<std::string> cliArgs(uint16_t port, const std::vector<std::string>& more) {
    std::vector<std::string> args = {VORSTAL_CLI_PATH, "--port", std::to_string(port), "--password-stdin"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// A gateway of transmitters transmitters that sends its reports, then stays for hold seconds.
std::vector<std::string> simArgs(uint16_t port, const TempDir& dir, int transmitters, int hold) {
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
            "50",
            "--hold",
            std::to_string(hold)};
}

size_t countOf(const std::vector<std::string>& lines, const std::string& needle) {
    return (size_t)std::count_if(lines.begin(), lines.end(),
                                 [&](const std::string& l) { return l.find(needle) != std::string::npos; });
}

// The index-th line (from 0) holding needle, parsed.
json nth(const std::vector<std::string>& lines, const std::string& needle, size_t index) {
    for (const std::string& l : lines)
        if (l.find(needle) != std::string::npos && index-- == 0) return json::parse(l);
    return json();
}

const char kArmed[] = "\"event\":\"armed\"", kUnit[] = "\"event\":\"unit\"",
           kOffline[] = "\"event\":\"offline\"";

}  // namespace

// Three serials, one a retest of the first, against three gateways; between the first and
// the second, the first unit's gateway logs in again, which must start nothing. The end of
// standard input ends the loop, its status that of a loop with a failed unit.
TEST(CliLoop, UnitAfterUnitEachFiledUnderANameOfItsOwn) {
    TempDir dir;
    uint16_t port = freePort();
    ChildProcess cli(cliArgs(port, {"--loop", "--records", dir.records(), "--expect-transmitters", "2",
                                    "--timeout", "4", "--json"}));
    ASSERT_TRUE(cli.started());
    cli.writeStdin(std::string(kPassword) + "\n");
    struct Unit {
        const char* serial;
        int transmitters;
        const char *verdict, *endedBy;
    } units[] = {
        {"SN-1", 2, "pass", "checks"},
        {"SN-1", 1, "fail", "timeout"},  // the retest: one transmitter short, judged at its time-out
        {"SN-3", 2, "pass", "checks"},
    };
    std::string firstRecord, firstContent;
    size_t offlines = 0;
    for (size_t i = 0; i < std::size(units); i++) {
        const Unit& u = units[i];
        SCOPED_TRACE(std::to_string(i + 1) + " " + u.serial);
        cli.writeStdin(std::string(u.serial) + "\n");
        ASSERT_TRUE(cli.waitLines([&](const auto& l) { return countOf(l, kArmed) == i + 1; }));
        json armed = nth(cli.lines(), kArmed, i);
        // Numbered by the units started before it: a gateway that started a unit of its own
        // in between would show here.
        EXPECT_EQ(i + 1, armed["unit"].get<size_t>()) << armed;
        EXPECT_EQ(u.serial, armed["serial"]);
        EXPECT_EQ(i, countOf(cli.lines(), kUnit)) << "a unit ended without a serial armed";

        ChildProcess sim(simArgs(port, dir, u.transmitters, 0));
        ASSERT_TRUE(sim.started());
        EXPECT_EQ(0, sim.wait());
        offlines++;
        ASSERT_TRUE(cli.waitLines([&](const auto& l) { return countOf(l, kUnit) == i + 1; }));
        json verdict = nth(cli.lines(), "\"event\":\"verdict\"", i);
        EXPECT_EQ(u.verdict, verdict["verdict"]) << verdict;
        EXPECT_EQ(u.endedBy, verdict["ended_by"]) << verdict;
        json unit = nth(cli.lines(), kUnit, i);
        EXPECT_EQ(i + 1, unit["unit"].get<size_t>()) << unit;
        EXPECT_EQ(u.serial, unit["serial"]);
        EXPECT_EQ(u.verdict, unit["verdict"]);
        ASSERT_EQ(3u, unit["files"].size()) << unit;
        std::string record = unit["files"][0];
        EXPECT_EQ(0u, record.find(dir.records() + "/" + u.serial + "_")) << record;
        json filed = json::parse(contentOf(record));
        EXPECT_EQ(u.serial, filed["serial"]);
        EXPECT_EQ(u.verdict, filed["verdict"]);
        for (const char* ext : {".xml", ".html"})
            EXPECT_EQ(record.substr(0, record.size() - 5) + ext, unit["files"][ext[1] == 'x' ? 1 : 2]);
        if (i == 0) {
            firstRecord = record;
            firstContent = contentOf(record);
            // The unit's gateway logs in again after its verdict, nothing armed: once the
            // console has seen it come and go, the next arming above says whether it started
            // a unit (it would have been numbered in).
            ChildProcess again(simArgs(port, dir, 2, 0));
            ASSERT_TRUE(again.started());
            EXPECT_EQ(0, again.wait());
            offlines++;
            ASSERT_TRUE(cli.waitLines([&](const auto& l) { return countOf(l, kOffline) == offlines; }));
        }
    }
    cli.closeStdin();
    EXPECT_EQ(1, cli.wait()) << cli.stderrText();
    EXPECT_EQ(3u, countOf(cli.allLines(), kUnit));
    // Three sets of three files, none over another: the retest has a name of its own and the
    // first unit's record is as it was filed.
    std::set<std::string> names = namesIn(dir.records());
    EXPECT_EQ(9u, names.size());
    EXPECT_EQ(2u, std::count_if(names.begin(), names.end(), [](const std::string& n) {
                  return n.rfind("SN-1_", 0) == 0 && n.size() > 5 && n.compare(n.size() - 5, 5, ".json") == 0;
              }));
    EXPECT_EQ(firstContent, contentOf(firstRecord));
    EXPECT_EQ("", cli.stderrText());
}

// A line q or a stop signal ends the loop; the unit under test then ends as the operator's
// end or as a signal's, aborted before its time-out, and is filed. A serial entered while it
// is under test is refused.
TEST(CliLoop, QOrASignalEndsTheUnitUnderTest) {
    struct Case {
        const char* what;
        bool signal;          // SIGTERM, else the line "q"
        const char* endedBy;  // in the verdict and the record
    } cases[] = {
        {"q", false, "operator"},
        {"SIGTERM", true, "signal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        uint16_t port = freePort();
        ChildProcess cli(cliArgs(port, {"--loop", "--records", dir.records(), "--expect-transmitters", "3",
                                        "--timeout", "300", "--json"}));
        ASSERT_TRUE(cli.started());
        cli.writeStdin(std::string(kPassword) + "\nSN-A\n");
        ASSERT_TRUE(cli.waitLines([&](const auto& l) { return countOf(l, kArmed) == 1; }));
        // One transmitter short of the plan, staying: the unit stays under test.
        ChildProcess sim(simArgs(port, dir, 2, 300));
        ASSERT_TRUE(sim.started());
        // The unit starts at the login, before the log shows it.
        ASSERT_TRUE(cli.waitLines([&](const auto& l) { return countOf(l, "\"event\":\"online\"") == 1; }));
        cli.writeStdin("SN-B\n");
        EXPECT_TRUE(cli.waitStderr("serial \"SN-B\" refused: unit 1 (SN-A) is under test"))
            << cli.stderrText();
        if (c.signal)
            cli.signal(SIGTERM);
        else
            cli.writeStdin("q\n");
        EXPECT_EQ(1, cli.wait());
        const std::vector<std::string>& lines = cli.allLines();
        EXPECT_EQ(1u, countOf(lines, kArmed)) << "the refused serial armed nothing";
        json verdict = nth(lines, "\"event\":\"verdict\"", 0);
        EXPECT_EQ("aborted", verdict["verdict"]) << verdict;
        EXPECT_EQ(c.endedBy, verdict["ended_by"]) << verdict;
        json unit = nth(lines, kUnit, 0);
        ASSERT_EQ(3u, unit["files"].size()) << unit;
        json filed = json::parse(contentOf(unit["files"][0]));
        EXPECT_EQ("SN-A", filed["serial"]);
        EXPECT_EQ(c.endedBy, filed["ended_by"]);
        EXPECT_EQ("aborted", filed["verdict"]);
        EXPECT_EQ(3u, namesIn(dir.records()).size());
    }
}

// What cannot name a unit is refused and the loop waits for the next line; a serial entered
// while one is armed and not yet started replaces it; q with nothing under test ends a loop
// that tested nothing, with nothing filed.
TEST(CliLoop, LinesThatCannotNameAUnitAreRefusedAndTheLoopWaits) {
    TempDir dir;
    uint16_t port = freePort();
    ChildProcess cli(
        cliArgs(port, {"--loop", "--records", dir.records(), "--expect-transmitters", "2", "--json"}));
    ASSERT_TRUE(cli.started());
    cli.writeStdin(std::string(kPassword) + "\n");
    struct Line {
        const char* name;
        std::string text;
        const char* said;  // on standard error
    } lines[] = {
        // A control character: no record may carry one.
        {"control character",
         "SN\x01"
         "7",
         "refused: "},
        // Longer than a serial may be: a scanner that ran on.
        {"too long", std::string(300, 'A'), "refused: "},
        // Not UTF-8 text.
        {"not UTF-8", "SN-\xff", "refused: "},
    };
    for (const Line& l : lines) {
        SCOPED_TRACE(l.name);
        cli.writeStdin(l.text + "\n");
        EXPECT_TRUE(cli.waitStderr(l.said)) << cli.stderrText();
    }
    cli.writeStdin("SN-1\n");
    ASSERT_TRUE(cli.waitLines([&](const auto& l) { return countOf(l, kArmed) == 1; }));
    cli.writeStdin("SN-2\r\n");  // as a Windows terminal ends its lines
    EXPECT_TRUE(cli.waitStderr("serial \"SN-2\" replaces \"SN-1\", armed and not yet started"))
        << cli.stderrText();
    ASSERT_TRUE(cli.waitLines([&](const auto& l) { return countOf(l, kArmed) == 2; }));
    json armed = nth(cli.lines(), kArmed, 1);
    EXPECT_EQ("SN-2", armed["serial"]);
    EXPECT_EQ(1, armed["unit"]);
    cli.writeStdin("q\n");
    EXPECT_EQ(0, cli.wait());
    EXPECT_EQ(0u, countOf(cli.allLines(), kUnit));
    EXPECT_TRUE(namesIn(dir.records()).empty());
}

// Refused before the port opens, each at once (without a gateway and without a time-out the
// run would otherwise wait for ever), with nothing written.
TEST(CliLoop, OutputsThatCannotServeALoopAreRefusedAtOnce) {
    TempDir dir;
    std::ofstream(dir.path + "/plain") << "x";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* said;  // on standard error
    } cases[] = {
        // One file for every unit: each would replace the last.
        {"--record", {"--loop", "--record", dir.path + "/r.json"}, "--record with --loop: every unit would"},
        {"--junit", {"--loop", "--junit", dir.path + "/r.xml"}, "--junit with --loop: every unit would"},
        {"--report", {"--loop", "--report", dir.path + "/r.html"}, "--report with --loop: every unit would"},
        // The serial is each unit's, read as it comes.
        {"--serial", {"--loop", "--serial", "SN-1"}, "--serial with --loop"},
        // No folder to file in: found before the first unit, not after it.
        {"--records missing", {"--records", dir.path + "/missing"}, "the folder does not exist"},
        {"--records missing with --loop",
         {"--loop", "--records", dir.path + "/missing"},
         "the folder does not exist"},
        // A file where the folder should be.
        {"--records a file", {"--records", dir.path + "/plain"}, "is not a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--expect-transmitters", "2"});
        ChildProcess cli(cliArgs(freePort(), args));
        ASSERT_TRUE(cli.started());
        cli.writeStdin(std::string(kPassword) + "\n");
        EXPECT_EQ(2, cli.wait());
        std::string err = cli.stderrText();
        EXPECT_NE(std::string::npos, err.find(c.said)) << err;
        EXPECT_EQ(0u, countOf(cli.allLines(), "等待网关接入")) << "the port was opened";
        EXPECT_EQ((std::set<std::string>{"password", "plain", "records"}), namesIn(dir.path));
        EXPECT_TRUE(namesIn(dir.records()).empty());
    }
    // A loop whose units would never end by themselves.
    ChildProcess cli(cliArgs(freePort(), {"--loop"}));
    ASSERT_TRUE(cli.started());
    cli.closeStdin();
    EXPECT_EQ(2, cli.wait());
    EXPECT_NE(std::string::npos, cli.stderrText().find("--loop needs a check or --timeout"))
        << cli.stderrText();
}

// --records without --loop files the run's one unit; unit after unit, a unit whose records
// cannot be written (the folder gone under the console) makes the loop's exit status 2,
// whatever its verdict.
TEST(CliLoop, RecordsFolderForOneRunAndAUnitThatCannotBeFiled) {
    TempDir dir;
    uint16_t port = freePort();
    ChildProcess one(
        cliArgs(port, {"--records", dir.records(), "--serial", "SN-9", "--exit-on-online", "--json"}));
    ASSERT_TRUE(one.started());
    one.writeStdin(std::string(kPassword) + "\n");
    ASSERT_TRUE(one.waitLines([](const auto& l) { return countOf(l, "等待网关接入") == 1; }));
    ChildProcess sim(simArgs(port, dir, 1, 0));
    ASSERT_TRUE(sim.started());
    EXPECT_EQ(0, one.wait());
    json unit = nth(one.allLines(), kUnit, 0);
    EXPECT_EQ("SN-9", unit["serial"]) << unit;
    EXPECT_EQ("pass", unit["verdict"]);
    ASSERT_EQ(3u, unit["files"].size()) << unit;
    EXPECT_EQ("pass", json::parse(contentOf(unit["files"][0]))["verdict"]);
    EXPECT_EQ(3u, namesIn(dir.records()).size());
    sim.wait();

    port = freePort();
    std::string gone = dir.path + "/gone";
    fs::create_directories(gone);
    ChildProcess loop(cliArgs(port, {"--loop", "--records", gone, "--exit-on-online", "--json"}));
    ASSERT_TRUE(loop.started());
    loop.writeStdin(std::string(kPassword) + "\nSN-10\n");
    ASSERT_TRUE(loop.waitLines([](const auto& l) { return countOf(l, kArmed) == 1; }));
    fs::remove_all(gone);
    ChildProcess again(simArgs(port, dir, 1, 0));
    ASSERT_TRUE(again.started());
    ASSERT_TRUE(loop.waitLines([](const auto& l) { return countOf(l, kUnit) == 1; }));
    loop.closeStdin();
    EXPECT_EQ(2, loop.wait());
    unit = nth(loop.allLines(), kUnit, 0);
    EXPECT_EQ("pass", unit["verdict"]) << unit;
    EXPECT_TRUE(unit["files"].empty()) << unit;
    EXPECT_NE(std::string::npos, unit.value("error", "").find("the record was not written")) << unit;
    EXPECT_NE(std::string::npos, loop.stderrText().find("the record was not written")) << loop.stderrText();
}
