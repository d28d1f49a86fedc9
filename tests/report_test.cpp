// The report of a failing unit end to end: the real vorstal-cli judging the real gateway-sim
// on loopback, its record and JUnit file read by real parsers, vorstal-report drawing the
// same page from the saved record, and the page opened offline in headless Chromium.
#include <gtest/gtest.h>
#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "tests/report_browser.h"
#include "tools/harness/child_process.h"
#include "tools/harness/free_port.h"

using json = nlohmann::json;

namespace {

const char* kPassword = "531642";  // the value shipped in resources/vorstal.ini
// Outside text with everything HTML and XML must escape.
const char* kSerial = "K70<script>&\"'2026-0042";
const char* kName = "bench<&>1";
const char* kPlan =
    "# line 4, bench 2\n"
    "expect-ids = \"1-6\"\n"
    "min-battery = 30\n"
    "min-rssi = -88\n"
    "max-report-gap = 2\n"
    "max-heartbeat-gap = 5\n"
    "temp-range = \"15:35\"\n"
    "humidity-range = \"20:90\"\n"
    "station = \"line4-bench2\"\n"
    "operator = \"Li Wei\"\n"
    "timeout = 20\n";

}  // namespace

class ReportTest : public ::testing::Test {
   protected:
    // One failing unit for every test: transmitter 3 goes quiet two seconds in, so
    // --max-report-gap fails the run; transmitter 5's signal is weak but within its limit.
    static void SetUpTestSuite() {
        dir = ::testing::TempDir() + "vorstal-report-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(&dir[0]));
        std::ofstream(dir + "/plan.toml") << kPlan;
        // Another process may take the free port before the console binds it: then another.
        uint16_t port = 0;
        std::unique_ptr<ChildProcess> started;
        for (int attempt = 0; attempt < 3 && !started; attempt++) {
            port = freePort();
            started = std::make_unique<ChildProcess>(std::vector<std::string>{
                VORSTAL_CLI_PATH, "--port", std::to_string(port), "--name", kName, "--plan",
                dir + "/plan.toml", "--serial", kSerial, "--record", dir + "/record.json", "--junit",
                dir + "/junit.xml", "--report", dir + "/report.html"});
            if (started->waitLine("等待网关接入") == "") {
                started->wait(10000);
                started.reset();
            }
        }
        ASSERT_TRUE(started) << "the console did not start listening";
        ChildProcess& cli = *started;
        ChildProcess sim({VORSTAL_SIM_PATH,
                          "--port",
                          std::to_string(port),
                          "--name",
                          kName,
                          "--password-file",
                          "-",
                          "-k",
                          "6",
                          "-n",
                          "400",
                          "--rate",
                          "12",
                          "--heartbeat",
                          "1",
                          "--rssi-of",
                          "5:-80",
                          "--pause",
                          "3",
                          "--pause-at",
                          "2",
                          "--hold",
                          "10"});
        sim.writeStdin(std::string(kPassword) + "\n");
        sim.closeStdin();
        exitCode = cli.wait(30000);
        cliErrors = cli.stderrText();
        record = json::parse(readFile(dir + "/record.json"), nullptr, false);
    }
    static void TearDownTestSuite() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    static std::string dir, cliErrors;
    static int exitCode;
    static json record;
};
std::string ReportTest::dir, ReportTest::cliErrors;
int ReportTest::exitCode;
json ReportTest::record;

// Who tested which unit where, and with what, in the record and in the JUnit file; the
// record holds the readings over time.
TEST_F(ReportTest, TheUnitIsInTheRecordAndTheJunitFile) {
    EXPECT_EQ(1, exitCode) << cliErrors;
    ASSERT_FALSE(record.is_discarded());
    EXPECT_EQ("fail", record["verdict"]);
    EXPECT_EQ("max-report-gap", record["violated"]);
    int status;
    std::string sum = commandOutput({"/usr/bin/sha256sum", dir + "/plan.toml"}, &status);
    ASSERT_EQ(0, status);
    std::map<std::string, std::string> want = {
        {"tool", "vorstal-cli"},      {"version", record["version"]},     {"device", kName},
        {"serial", kSerial},          {"station", "line4-bench2"},        {"operator", "Li Wei"},
        {"plan", dir + "/plan.toml"}, {"plan_sha256", sum.substr(0, 64)}, {"gateway_address", "127.0.0.1"},
    };
    for (const auto& w : want) {
        if (w.first == "plan" || w.first == "plan_sha256") continue;
        EXPECT_EQ(w.second, record[w.first]) << w.first;
    }
    EXPECT_EQ(want["plan"], record["plan"]["file"]);
    EXPECT_EQ(want["plan_sha256"], record["plan"]["sha256"]);

    ASSERT_EQ(6u, record["transmitters"].size() + 0) << record["transmitters"].dump().substr(0, 400);
    for (const json& t : record["transmitters"]) {
        const json& s = t["series"];
        ASSERT_TRUE(s["points"].is_array()) << t.dump().substr(0, 400);
        uint64_t reports = 0;
        for (const json& p : s["points"]) reports += p[2].get<uint64_t>();
        EXPECT_EQ(t["reports"], reports) << "transmitter " << t["id"];
        EXPECT_EQ(s["fields"].size(), s["points"][0].size());
    }
    EXPECT_TRUE(record["link"]["series"]["points"].is_array());

    xmlDoc* doc = xmlReadFile((dir + "/junit.xml").c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR);
    ASSERT_NE(nullptr, doc) << readFile(dir + "/junit.xml");
    xmlNode* suite = elements(xmlDocGetRootElement(doc), "testsuite")[0];
    std::map<std::string, std::string> properties;
    for (xmlNode* p : elements(suite, "property")) properties[attr(p, "name")] = attr(p, "value");
    EXPECT_EQ(want, properties);
    EXPECT_EQ(kSerial, attr(suite, "name"));  // a line's CI lists its units by serial
    std::set<std::string> names;
    for (xmlNode* c : elements(suite, "testcase")) {
        EXPECT_TRUE(names.insert(attr(c, "name")).second) << "two test cases named " << attr(c, "name");
        EXPECT_EQ(attr(suite, "name"), attr(c, "classname"));
    }
    EXPECT_EQ(record["checks"].size(), names.size());
    xmlFreeDoc(doc);
}

// vorstal-report draws the same page from the saved record, byte for byte.
TEST_F(ReportTest, VorstalReportDrawsTheSamePageFromTheSavedRecord) {
    std::string page = readFile(dir + "/report.html");
    ASSERT_NE("", page);
    int status;
    std::string said =
        commandOutput({VORSTAL_REPORT_PATH, dir + "/record.json", "-o", dir + "/again.html"}, &status);
    EXPECT_EQ(0, status);
    EXPECT_TRUE(page == readFile(dir + "/again.html")) << "the two pages differ";
    // It says what it wrote, and whether a file was there before.
    std::string size = " (" + std::to_string(page.size()) + " bytes)\n";
    EXPECT_EQ("vorstal-report: wrote " + dir + "/again.html" + size, said);
    said = commandOutput({VORSTAL_REPORT_PATH, dir + "/record.json", "-o", dir + "/again.html"}, &status);
    EXPECT_EQ(0, status);
    EXPECT_EQ("vorstal-report: replaced " + dir + "/again.html" + size, said);
    // Without -o, beside the record.
    commandOutput({VORSTAL_REPORT_PATH, dir + "/record.json"}, &status);
    EXPECT_EQ(0, status);
    EXPECT_TRUE(page == readFile(dir + "/record.html"));
    // Not a record: said, and nothing written.
    commandOutput({VORSTAL_REPORT_PATH, dir + "/plan.toml", "-o", dir + "/none.html"}, &status);
    EXPECT_EQ(2, status);
    struct stat st;
    EXPECT_NE(0, stat((dir + "/none.html").c_str(), &st));
}

// The page in a real browser with the network out of reach: no console message, no request
// leaves it, nothing outside it is referred to; the rendered DOM shows the verdict, one row
// and one set of charts per transmitter heard, and the failing check marked. Its screenshot
// is the one in the docs.
TEST_F(ReportTest, ABrowserOfflineShowsTheVerdictTheTransmittersAndTheFailingCheck) {
    Browser b{dir};
    std::string out, err;
    int version = b.run({"--version"}, "", &out, &err);
    if (version != 0 || out.find("Chromium") == std::string::npos)
        GTEST_SKIP() << "chromium cannot start here (" << VORSTAL_CHROMIUM << " --version: status " << version
                     << "): " << err.substr(0, 300);
    std::string url = "file://" + dir + "/report.html";
    ASSERT_EQ(0,
              b.run({"--log-net-log=" + dir + "/net.json", "--net-log-capture-mode=Everything", "--dump-dom"},
                    url, &out, &err))
        << err;
    // Every message the page logged, whatever its level, is a fault.
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);)
        EXPECT_EQ(std::string::npos, line.find(":CONSOLE")) << line;
    // Requests of the page: those whose top frame is a file.
    json net = json::parse(readFile(dir + "/net.json"), nullptr, false);
    ASSERT_FALSE(net.is_discarded()) << "no net log";
    int startJob = net["constants"]["logEventTypes"]["URL_REQUEST_START_JOB"];
    for (const json& e : net["events"]) {
        if (e["type"] != startJob || !e.contains("params")) continue;
        std::string key = e["params"].value("network_isolation_key", "");
        EXPECT_NE(0u, key.rfind("file:", 0)) << "the page asked for " << e["params"].value("url", "");
    }

    htmlDocPtr doc = htmlReadMemory(out.data(), (int)out.size(), url.c_str(), "UTF-8",
                                    HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING);
    ASSERT_NE(nullptr, doc);
    xmlNode* root = xmlDocGetRootElement(doc);
    // Nothing outside the page: no reference but to a place in it or data within it.
    walk(root, [](xmlNode* n) {
        for (const char* a : {"src", "href", "srcset", "action", "poster", "data", "background"}) {
            std::string v = attr(n, a);
            EXPECT_TRUE(v.empty() || v[0] == '#' || v.rfind("data:", 0) == 0)
                << n->name << " " << a << "=" << v;
        }
    });
    for (xmlNode* s : elements(root, "style")) {
        EXPECT_EQ(std::string::npos, text(s).find("url(")) << "a style refers to a file";
        EXPECT_EQ(std::string::npos, text(s).find("@import"));
    }
    EXPECT_EQ(1u, elements(root, "script").size()) << "outside text became markup";

    std::vector<xmlNode*> verdict;
    walk(root, [&](xmlNode* n) {
        if (attr(n, "id") == "verdict") verdict.push_back(n);
    });
    ASSERT_EQ(1u, verdict.size());
    EXPECT_EQ("FAIL", text(verdict[0]));
    EXPECT_TRUE(hasClass(verdict[0], "fail"));
    std::string h1 = text(elements(root, "h1").at(0));
    EXPECT_NE(std::string::npos, h1.find(kSerial)) << h1;
    // The unit as the page shows it, each text as it was given.
    std::map<std::string, std::string> unit;
    for (xmlNode* dl : elements(root, "dl", "unit"))
        for (xmlNode* dt : elements(dl, "dt"))
            if (xmlNode* dd = xmlNextElementSibling(dt)) unit[text(dt)] = text(dd);
    EXPECT_EQ(kSerial, unit["serial"]);
    EXPECT_EQ(kName, unit["device"]);
    EXPECT_EQ("line4-bench2", unit["station"]);
    EXPECT_EQ("Li Wei", unit["operator"]);
    EXPECT_EQ("127.0.0.1", unit["gateway"]);
    EXPECT_EQ("plan.toml (sha256 " + record["plan"]["sha256"].get<std::string>().substr(0, 12) + ")",
              unit["plan"]);
    EXPECT_EQ("violation", unit["end cause"]);

    std::set<std::string> heard, rows, charted;
    for (const json& t : record["transmitters"]) heard.insert(std::to_string(t["id"].get<int>()));
    for (xmlNode* r : elements(root, "tr", "tx-row")) rows.insert(attr(r, "data-id"));
    EXPECT_EQ(heard, rows);
    EXPECT_EQ(heard.size(), elements(root, "tr", "tx-row").size());
    for (xmlNode* s : elements(root, "section", "tx")) {
        charted.insert(attr(s, "data-id"));
        EXPECT_EQ(4u, elements(s, "figure", "chart").size()) << "transmitter " << attr(s, "data-id");
        EXPECT_EQ(4u, elements(s, "svg").size()) << "transmitter " << attr(s, "data-id");
        for (xmlNode* p : elements(s, "path", "trace")) EXPECT_NE("", attr(p, "d"));
        // The temperature's and humidity's ranges are bands; every chart has its axes' values.
        auto figures = elements(s, "figure", "chart");
        for (size_t k = 0; k < figures.size(); k++) {
            EXPECT_EQ(k < 2 ? 1u : 0u, elements(figures[k], "rect", "band").size()) << "chart " << k;
            EXPECT_LE(2u, elements(figures[k], "div", "ticks").size() == 1
                              ? elements(elements(figures[k], "div", "ticks")[0], "span").size()
                              : 0u)
                << "chart " << k;
            EXPECT_EQ(1u, elements(figures[k], "div", "axis").size()) << "chart " << k;
        }
    }
    EXPECT_EQ(heard, charted);
    EXPECT_EQ(heard.size(), elements(root, "section", "tx").size());

    // The checks that did not pass come first and are marked, each failed or not decided (cut
    // short by the violation); the one that ended the run among them.
    std::map<std::string, std::string> outcomes;
    std::vector<std::string> wantFailing;
    for (const json& c : record["checks"]) {
        outcomes[c["name"]] = c["outcome"];
        if (c["outcome"] != "pass") wantFailing.push_back(c["name"]);
    }
    std::vector<std::string> failing, order;
    for (xmlNode* r : elements(root, "tr", "check")) {
        order.push_back(attr(r, "data-check"));
        if (hasClass(r, "failing")) {
            failing.push_back(attr(r, "data-check"));
            bool failed = outcomes[attr(r, "data-check")] == "fail";
            EXPECT_NE(std::string::npos, text(r).find(failed ? "FAIL" : "not decided")) << text(r);
        }
    }
    EXPECT_EQ("fail", outcomes["max-report-gap"]);
    EXPECT_EQ(wantFailing, failing);
    ASSERT_GE(order.size(), failing.size());
    EXPECT_EQ(failing, std::vector<std::string>(order.begin(), order.begin() + failing.size()));
    EXPECT_NE(failing.end(), std::find(failing.begin(), failing.end(), "max-report-gap"));
    // The quiet transmitter's row is marked, the others not.
    for (xmlNode* r : elements(root, "tr", "tx-row"))
        EXPECT_EQ(attr(r, "data-id") == "3", hasClass(r, "failing"));
    xmlFreeDoc(doc);

    // The screenshot for the docs, beside the build's other pictures.
    std::string shot = std::string(VORSTAL_SCREENSHOT_DIR) + "/vorstal-report-fail.png";
    remove(shot.c_str());
    ASSERT_EQ(0, b.run({"--screenshot=" + shot}, url, &out, &err)) << err;
    std::string png = readFile(shot);
    ASSERT_GT(png.size(), 1000u);
    EXPECT_EQ(0, png.compare(0, 8, "\x89PNG\r\n\x1a\n", 8));
}
