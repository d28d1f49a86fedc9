// vorstal-cli --table in a real terminal: the real console under tmux against the real
// gateway-sim on loopback, the screen read back as the operator sees it.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/harness/child_process.h"
#include "tools/harness/free_port.h"

namespace {

// Runs a shell command and returns what it printed.
std::string shell(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof(buf), p)) > 0;) out.append(buf, n);
    pclose(p);
    return out;
}

// A tmux server of the test's own (its own socket, no user configuration) with one pane.
class Terminal {
   public:
    explicit Terminal(const std::string& dir) : socket_(dir + "/tmux.sock") {}
    ~Terminal() { shell(tmux("kill-server") + " 2>/dev/null"); }

    // Starts command in a 160x40 pane; once it ends, the pane shows its exit status and
    // stays until the server is killed.
    void start(const std::string& command) {
        std::string wrapped = command + "; echo \"EXIT=$?\"; read never";
        shell(tmux("new-session -d -x 160 -y 40 " + quote(wrapped)));
    }
    void keys(const std::string& keys) { shell(tmux("send-keys " + keys)); }
    std::string screen() { return shell(tmux("capture-pane -p")); }

    // Polls the screen until pred holds for it, for ms at most; returns the last screen.
    template <class Pred>
    std::string waitFor(Pred pred, int ms = 15000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        std::string s;
        do {
            s = screen();
            if (pred(s)) return s;
            usleep(50000);
        } while (std::chrono::steady_clock::now() < deadline);
        return s;
    }

   private:
    static std::string quote(const std::string& s) {
        std::string q = "'";
        for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return q + "'";
    }
    std::string tmux(const std::string& args) {
        return "tmux -f /dev/null -S " + quote(socket_) + " " + args;
    }
    std::string socket_;
};

// The transmitter ids of the table's rows, top to bottom: the lines under the header.
std::vector<unsigned> rowIds(const std::string& screen) {
    std::vector<unsigned> ids;
    std::istringstream in(screen);
    bool inTable = false;
    for (std::string line; std::getline(in, line);) {
        if (line.find("REPORTS") != std::string::npos) {
            inTable = true;
            continue;
        }
        unsigned id;
        char state[32];
        if (inTable && sscanf(line.c_str(), "%u %*s %*s %*s %*s %*s %*s %*s %*s %31s", &id, state) == 2)
            ids.push_back(id);
        else if (inTable && line.find("rows ") == 0)
            break;
    }
    return ids;
}

bool has(const std::string& screen, const std::vector<std::string>& texts) {
    for (const std::string& t : texts)
        if (screen.find(t) == std::string::npos) return false;
    return true;
}

struct TempDir {
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/vorstal-table-XXXXXX";
        path = mkdtemp(tmpl) ? tmpl : "";
    }
    ~TempDir() { shell("rm -rf '" + path + "'"); }
};

}  // namespace

// Each run: the console's checks, the gateway's behaviour, keys pressed and what the screen
// must show after each, then how the run ends and its exit status.
TEST(CliTable, TheTableShowsSortsAndEndsTheRun) {
    struct Step {
        const char* key;                 // tmux key name, or "" to only look
        std::vector<std::string> texts;  // all on the screen
        std::vector<unsigned> ids;       // the rows' ids top to bottom, when given
    };
    struct Case {
        const char* what;
        std::vector<std::string> checks, sim;
        std::vector<Step> steps;
        std::vector<std::string> end;  // on the terminal after the run
        int exitStatus;
    } cases[] = {
        {"q ends a passing run",
         {"--expect-transmitters", "12", "--min-battery", "30"},
         {"-k", "12", "-n", "36", "--sensor-fault", "2", "--rssi-of", "3:-95"},
         {// attention first: the faulty sensor on top; the count, the checks, the verdict so far
          {"",
           {"gateway online", "transmitters: 12", "verdict: testing", "expect-transmitters pass",
            "min-battery pending", "rows 1-12 of 12", "sensor fault"},
           {2}},
          // ids as numbers: 10 after 9, not after 1
          {"i", {"ID^"}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
          {"i", {"IDv"}, {12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
          // the weakest signal first
          {"r", {"RSSI^", "-95"}, {3}}},
         {"-- verdict: pass (ended by operator)", "-- check min-battery: pass"},
         0},
        {"q before the transmitters expected have reported fails it",
         {"--expect-transmitters", "20"},
         {"-k", "4", "-n", "8"},
         {{"", {"transmitters: 4", "expect-transmitters pending", "rows 1-4 of 4"}, {1, 2, 3, 4}}},
         {"-- verdict: fail (ended by operator)"},
         1},
        {"a run that ended by itself keeps its verdict on screen until q",
         {"--expect-transmitters", "3"},
         {"-k", "3", "-n", "6"},
         {{"", {"verdict: PASS", "expect-transmitters pass", "the run has ended: q leaves"}, {}},
          // the keys still sort what is shown
          {"i", {"ID^", "verdict: PASS"}, {1, 2, 3}}},
         {"-- verdict: pass (ended by checks)"},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ASSERT_FALSE(dir.path.empty());
        std::ofstream(dir.path + "/password") << "bench-pass\n";
        uint16_t port = freePort();
        std::string command =
            std::string(VORSTAL_CLI_PATH) + " --table --password-stdin --port " + std::to_string(port);
        for (const std::string& a : c.checks) command += " " + a;
        command += " < '" + dir.path + "/password'";
        Terminal term(dir.path);
        term.start(command);
        std::string s = term.waitFor([](const std::string& s) {
            return has(s, {"waiting", "rows 0-0 of 0"});
        });
        ASSERT_TRUE(has(s, {"waiting", "verdict:", "q quit"})) << s;

        std::vector<std::string> simArgs = {VORSTAL_SIM_PATH,
                                            "--port",
                                            std::to_string(port),
                                            "--password-file",
                                            dir.path + "/password",
                                            "--rate",
                                            "100",
                                            "--hold",
                                            "60"};
        simArgs.insert(simArgs.end(), c.sim.begin(), c.sim.end());
        ChildProcess sim(simArgs);
        ASSERT_TRUE(sim.started());
        for (const Step& step : c.steps) {
            SCOPED_TRACE(std::string("key ") + step.key);
            if (*step.key) term.keys(step.key);
            s = term.waitFor([&](const std::string& s) {
                std::vector<unsigned> ids = rowIds(s);
                return has(s, step.texts) && ids.size() >= step.ids.size() &&
                       std::equal(step.ids.begin(), step.ids.end(), ids.begin());
            });
            EXPECT_TRUE(has(s, step.texts)) << s;
            std::vector<unsigned> ids = rowIds(s);
            ids.resize(std::min(ids.size(), step.ids.size()));
            EXPECT_EQ(step.ids, ids) << s;
        }
        term.keys("q");
        std::vector<std::string> end = c.end;
        end.push_back("EXIT=" + std::to_string(c.exitStatus));
        s = term.waitFor([&](const std::string& s) { return has(s, end); });
        EXPECT_TRUE(has(s, end)) << s;
        // The table has given the terminal back: the alternate screen is gone.
        EXPECT_EQ(std::string::npos, s.find("q quit")) << s;
    }
}

TEST(CliTable, RefusedWhenStandardOutputIsNotATerminal) {
    ChildProcess cli({VORSTAL_CLI_PATH, "--table", "--password-stdin", "--port", std::to_string(freePort())});
    ASSERT_TRUE(cli.started());
    cli.closeStdin();
    EXPECT_EQ(2, cli.wait());
    EXPECT_NE(std::string::npos,
              cli.stderrText().find("--table needs a terminal: standard output is not one"));
    EXPECT_TRUE(cli.allLines().empty());
}

// The trace on the table's terminal would write over it: refused unless standard error
// goes elsewhere, where it is written while the table shows.
TEST(CliTable, TheTraceNeedsStandardErrorRedirected) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    std::ofstream(dir.path + "/password") << "bench-pass\n";
    std::string base = std::string(VORSTAL_CLI_PATH) +
                       " --table --trace --exit-on-online --password-stdin --port " +
                       std::to_string(freePort()) + " < '" + dir.path + "/password'";
    {
        Terminal term(dir.path);
        term.start(base);
        std::string s = term.waitFor([](const std::string& s) { return has(s, {"EXIT="}); });
        EXPECT_TRUE(has(s, {"--trace with --table needs standard error redirected", "EXIT=2"})) << s;
    }
    // A tmux server of its own: the first one may still be ending on its socket.
    TempDir second;
    ASSERT_FALSE(second.path.empty());
    Terminal term(second.path);
    term.start(base + " 2>'" + dir.path + "/trace'");
    std::string s = term.waitFor([](const std::string& s) { return has(s, {"waiting", "q quit"}); });
    EXPECT_TRUE(has(s, {"waiting", "q quit"})) << s;
    term.keys("q");
    s = term.waitFor([](const std::string& s) { return has(s, {"EXIT="}); });
    EXPECT_TRUE(has(s, {"EXIT=1"})) << s;
}

// Unit after unit on the table: serials are typed into the field on top (letters that are
// the table's sort keys without --loop included), each unit's verdict stays on screen until
// the next serial arms the station, and a line q ends the loop.
TEST(CliTable, UnitAfterUnitSerialsAreTypedOnTheTable) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    std::ofstream(dir.path + "/password") << "bench-pass\n";
    ASSERT_EQ(0, mkdir((dir.path + "/records").c_str(), 0755));
    uint16_t port = freePort();
    Terminal term(dir.path);
    term.start(std::string(VORSTAL_CLI_PATH) + " --table --loop --records '" + dir.path +
               "/records' --expect-transmitters 2 --timeout 60 --password-stdin --port " +
               std::to_string(port) + " < '" + dir.path + "/password'");
    // Waits until the screen shows all of texts (the screen may be caught half drawn), and
    // ids as the rows when given; says what it showed when it did not.
    std::string s;
    auto expect = [&](const std::vector<std::string>& texts, const std::vector<unsigned>& ids = {}) {
        s = term.waitFor(
            [&](const std::string& s) { return has(s, texts) && (ids.empty() || rowIds(s) == ids); });
        EXPECT_TRUE(has(s, texts)) << s;
        if (!ids.empty()) {
            EXPECT_EQ(ids, rowIds(s)) << s;
        }
    };
    expect({"verdict: scan a serial", "unit 1  serial: -  scan> _", "STATE^"});

    // i, q, r and s sort or quit without --loop: here they are the serial's.
    term.keys("-l SNiqrs1");
    expect({"scan> SNiqrs1_", "STATE^"});
    term.keys("Enter");
    expect({"verdict: waiting for the gateway", "unit 1  serial: SNiqrs1  scan> _"});

    ChildProcess sim({VORSTAL_SIM_PATH, "--port", std::to_string(port), "--password-file",
                      dir.path + "/password", "-k", "2", "-n", "4", "--rate", "50", "--hold", "0"});
    ASSERT_TRUE(sim.started());
    EXPECT_EQ(0, sim.wait());
    // The verdict stays after the gateway has gone, with where the records went.
    expect({"verdict: PASS", "unit 1  serial: SNiqrs1", "unit 1 SNiqrs1: pass, records in", "rows 1-2 of 2"});
    // The table's own keys: Right sorts by the next column, Tab reverses it.
    term.keys("Right");
    expect({"ID^", "verdict: PASS"}, {1, 2});
    term.keys("Tab");
    expect({"IDv", "verdict: PASS"}, {2, 1});

    // The next serial arms the station: the last unit's verdict and rows go.
    term.keys("-l SN-2");
    term.keys("Enter");
    expect({"verdict: waiting for the gateway", "unit 2  serial: SN-2", "rows 0-0 of 0"});
    term.keys("-l q");
    term.keys("Enter");
    // Nothing was under test: the loop's one unit, passed, on the terminal.
    expect({"-- verdict: pass (ended by checks)", "-- unit 1 SNiqrs1: pass, records in", "EXIT=0"});
    EXPECT_EQ(std::string::npos, s.find("scan>")) << s;
    DIR* records = opendir((dir.path + "/records").c_str());
    ASSERT_NE(nullptr, records);
    int files = 0;
    while (dirent* e = readdir(records)) files += e->d_name[0] != '.';
    closedir(records);
    EXPECT_EQ(3, files);
}
