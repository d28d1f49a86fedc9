// The line's report drawn from a real SQLite file filled through the writer, read back as
// text, and opened offline in headless Chromium: the page shows the failing checks in
// order, yields equal to those counted by hand, the retested serials, the measurements
// against their limits, and a link to each unit report that is at hand; hostile text from
// the database stays text.
#include <gtest/gtest.h>
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "bench/bench_report_read.h"
#include "results/results_conn.h"
#include "results/results_filter.h"
#include "results/results_line_html.h"
#include "results/results_store.h"
#include "results/results_unit.h"
#include "tests/report_browser.h"
#include "tools/harness/folder_files.h"
#include "tools/harness/pg_fixture.h"

using json = nlohmann::json;

namespace {

// Outside text with everything HTML must escape, as a bench may send it.
const char* kScriptSerial = "<script>alert(1)</script>";
const char* kOddStation = "b<4>&\"'";
// A record file whose name a link must encode.
const char* kLinkedRecord = "unit 9&b.json";

// One unit of the table: when and where it was tested, its verdict, the checks it failed,
// and its measurements (the lowest battery, the weakest signal, the longest silence of its
// transmitters, the longest heartbeat gap of its link in ms).
struct Unit {
    const char* serial;
    const char* station;
    const char* started;
    const char* verdict;
    std::vector<std::string> failed;
    int battery, rssi;
    double silenceS, gapMs;
    const char* record;  // its record file's name in the records folder
};

// Retests stay within a day and a station, so that a serial's first and final attempts
// are the same whichever group counts them.
const std::vector<Unit> kUnits = {
    {"K-001", "b1", "2026-03-02T08:00:00.000+08:00", "pass", {}, 80, -60, 2.0, 2000, "u1.json"},
    {"K-002", "b1", "2026-03-02T08:10:00.000+08:00", "fail", {"min-rssi"}, 75, -95, 2.5, 2100, "u2.json"},
    {"K-002", "b1", "2026-03-02T08:20:00.000+08:00", "pass", {}, 75, -70, 2.2, 1900, "u3.json"},
    {kScriptSerial, "b2", "2026-03-02T08:30:00.000+08:00", "pass", {}, 90, -65, 1.5, 2000, "u4.json"},
    {"K-005", "b1", "2026-03-02T08:40:00.000+08:00", "none", {}, 0, 0, 0, 0, "u5.json"},
    {"K-003",
     "b2",
     "2026-03-03T09:00:00.000+08:00",
     "fail",
     {"min-rssi", "min-battery"},
     20,
     -93,
     3.0,
     2400,
     "u6.json"},
    {"K-003", "b2", "2026-03-03T09:10:00.000+08:00", "fail", {"min-rssi"}, 40, -91, 2.8, 2200, "u7.json"},
    {"K-006",
     kOddStation,
     "2026-03-03T09:20:00.000+08:00",
     "fail",
     {"max-report-gap", "min-battery"},
     25,
     -80,
     7.5,
     2600,
     kLinkedRecord},
    {"K-007", "b1", "2026-03-03T09:30:00.000+08:00", "error", {}, 0, 0, 0, 0, "u9.json"},
    {"K-008", "b1", "2026-03-03T09:40:00.000+08:00", "aborted", {}, 60, -75, 2.0, 2300, "u10.json"},
};

bool measured(const Unit& u) { return u.verdict != std::string("none") && u.verdict != std::string("error"); }

ResultsCheck check(const std::string& name, double limit, double observed, bool failed) {
    ResultsCheck c;
    c.name = name;
    c.limitValue = limit;
    c.observedValue = observed;
    c.limitText = std::to_string(limit);
    c.observedText = std::to_string(observed);
    c.outcome = failed ? "fail" : "pass";
    c.message = failed ? name + " <b>failed</b> & more" : "";
    return c;
}

ResultsUnit unitOf(const Unit& u, size_t i, const std::string& records) {
    ResultsUnit r;
    char key[65];
    snprintf(key, sizeof(key), "%064zx", i + 1);
    r.key = key;
    r.serial = u.serial;
    r.station = u.station;
    r.operatorName = "ann";
    r.planName = "k70.toml";
    r.tool = "vorstal-cli";
    r.toolVersion = "1.0.0";
    r.device = "dev001";
    r.started = u.started;
    r.day = std::string(u.started).substr(0, 10);
    benchTimeMs(u.started, &r.startedMs);
    r.endedMs = r.startedMs + 60000;
    r.durationS = 60;
    r.verdict = u.verdict;
    r.endedBy = "full-time";
    if (r.verdict == "error") r.error = "the port <8080> is taken";
    r.recordFile = records + "/" + u.record;
    r.record = json{{"serial", u.serial}, {"verdict", u.verdict}, {"started", u.started}}.dump();
    if (!measured(u)) return r;
    auto failed = [&u](const char* name) {
        return std::find(u.failed.begin(), u.failed.end(), name) != u.failed.end();
    };
    r.checks = {check("expect-transmitters", 2, 2, false),
                check("min-battery", 30, u.battery, failed("min-battery")),
                check("min-rssi", -90, u.rssi, failed("min-rssi")),
                check("max-report-gap", 5, u.silenceS, failed("max-report-gap")),
                check("max-heartbeat-gap", 10, u.gapMs / 1000, false)};
    for (int t = 0; t < 2; t++) {
        ResultsTransmitter x;
        x.id = t + 1;
        x.reports = x.readings = 20;
        x.batteryMin = u.battery + 10 * t;
        x.rssiMin = u.rssi + 5 * t;
        x.rssiMax = u.rssi + 20;
        x.longestSilenceS = u.silenceS - t;
        r.transmitters.push_back(x);
    }
    ResultsLink l;
    l.connection = 1;
    l.address = "127.0.0.1";
    l.endCause = "peer-closed";
    l.heartbeatCount = 30;
    l.heartbeatGapMinMs = 1000;
    l.heartbeatGapMeanMs = 1500;
    l.heartbeatGapMaxMs = u.gapMs;
    r.links.push_back(l);
    return r;
}

// The page's own tags: a "<" of the database's text, unescaped, would start another.
bool onlyOwnTags(const std::string& html, std::string* stranger) {
    static const std::set<std::string> own = {
        "!DOCTYPE", "html", "head", "meta",   "title",      "style", "body",  "main", "h1", "h2",    "h3",
        "dl",       "dt",   "dd",   "p",      "table",      "thead", "tbody", "tr",   "th", "td",    "b",
        "span",     "i",    "div",  "figure", "figcaption", "svg",   "rect",  "path", "a",  "footer"};
    for (size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1)) {
        size_t from = at + 1 + (html.compare(at + 1, 1, "/") == 0);
        size_t end = html.find_first_of(" >/\n", from);
        *stranger = end == std::string::npos ? html.substr(at, 20) : html.substr(from, end - from);
        if (end == std::string::npos || !own.count(*stranger)) return false;
    }
    return true;
}

}  // namespace

class LineReportTest : public ::testing::Test {
   protected:
    // One database for every test: the table's units stored through the writer, the record
    // files beside them, and the unit report of the linked unit only.
    static void SetUpTestSuite() {
        folder = std::make_unique<TempFolder>("vorstal-line-");
        records = folder->at("records");
        std::filesystem::create_directories(records);
        std::filesystem::create_directories(folder->at("pages"));
        ResultsTarget target;
        std::string why;
        ASSERT_TRUE(resultsTargetParse(folder->at("results.db"), &target, &why)) << why;
        bool unavailable = false;
        conn = resultsConnect(target, 5000, &why, &unavailable).release();
        ASSERT_NE(nullptr, conn) << why;
        ASSERT_TRUE(fill(*conn)) << "the units were not stored";
        for (size_t i = 0; i < kUnits.size(); i++) {
            ResultsUnit u = unitOf(kUnits[i], i, records);
            writeText(u.recordFile, u.record);
        }
        // The linked unit's report is at hand; the one before it has only its record.
        std::string linked = records + "/" + kLinkedRecord;
        writeText(linked.substr(0, linked.size() - 5) + ".html", "<!DOCTYPE html><title>unit</title>");
        ready = true;
    }
    void SetUp() override { ASSERT_TRUE(ready) << "the database could not be filled"; }
    static void TearDownTestSuite() {
        delete conn;
        conn = nullptr;
        folder.reset();
    }
    // The schema and the table's units, through the writer.
    static bool fill(ResultsConn& c) {
        std::string why;
        EXPECT_TRUE(resultsMigrate(c, &why)) << why;
        for (size_t i = 0; i < kUnits.size(); i++) {
            EXPECT_EQ(RESULTS_STORED, resultsStore(c, unitOf(kUnits[i], i, records), &why))
                << kUnits[i].serial << ": " << why;
            if (!why.empty()) return false;
        }
        return true;
    }
    // The page of filter from c, drawn for the pages folder.
    static std::string pageOf(ResultsConn& c, const ResultsFilter& filter = {}) {
        ResultsLineOptions options;
        options.filter = filter;
        options.pageFolder = folder->at("pages");
        std::string html, why;
        EXPECT_TRUE(resultsLineHtml(c, options, &html, &why)) << why;
        return html;
    }
    static void writeText(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    // The page of filter, drawn for the pages folder.
    static std::string page(const ResultsFilter& filter = {}) { return pageOf(*conn, filter); }
    static std::unique_ptr<TempFolder> folder;
    static std::string records;
    static ResultsConn* conn;
    static bool ready;
};
bool LineReportTest::ready;
std::unique_ptr<TempFolder> LineReportTest::folder;
std::string LineReportTest::records;
ResultsConn* LineReportTest::conn;

namespace {

// The page parsed as a browser would, without one.
struct Dom {
    htmlDocPtr doc = nullptr;
    explicit Dom(const std::string& html) {
        doc = htmlReadMemory(html.data(), (int)html.size(), "page.html", "UTF-8",
                             HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING);
    }
    ~Dom() { xmlFreeDoc(doc); }
    xmlNode* root() const { return xmlDocGetRootElement(doc); }
};

// The cells' texts of each row of the table of class cls, by the row's first cell.
std::map<std::string, std::vector<std::string>> rowsOf(xmlNode* root, const char* cls) {
    std::map<std::string, std::vector<std::string>> rows;
    for (xmlNode* t : elements(root, "table", cls))
        for (xmlNode* tr : elements(t, "tr")) {
            std::vector<std::string> cells;
            for (xmlNode* td : elements(tr, "td")) cells.push_back(text(td));
            if (!cells.empty()) rows[cells[0]] = cells;
        }
    return rows;
}

// The stats of a measurement's figure, by name.
std::map<std::string, std::string> statsOf(xmlNode* root, const std::string& measure) {
    std::map<std::string, std::string> stats;
    for (xmlNode* f : elements(root, "figure", "measure"))
        if (attr(f, "data-measure") == measure)
            for (xmlNode* d : elements(f, "div")) {
                auto spans = elements(d, "span");
                if (spans.size() == 2 && elements(d, "div").size() == 1)
                    stats[text(spans[0])] = text(spans[1]);
            }
    return stats;
}

// What the page must show, read from its DOM: the tests below run it on the page as text
// and on the DOM Chromium rendered.
void expectThePage(xmlNode* root, const std::string& pages) {
    // The Pareto: bars by count, most first, with their counts; the first is min-rssi's three.
    std::vector<std::pair<std::string, std::string>> bars;
    std::vector<int> heights;
    for (xmlNode* r : elements(root, "rect", "bar")) {
        bars.emplace_back(attr(r, "data-check"), attr(r, "data-count"));
        heights.push_back(atoi(attr(r, "height").c_str()));
    }
    // Drawn to scale: 3 : 2 : 1.
    ASSERT_EQ(3u, heights.size());
    EXPECT_EQ(heights[0] * 2, heights[1] * 3);
    EXPECT_EQ(heights[0], heights[2] * 3);
    std::vector<std::pair<std::string, std::string>> want = {
        {"min-rssi", "3"}, {"min-battery", "2"}, {"max-report-gap", "1"}};
    EXPECT_EQ(want, bars);
    auto pareto = rowsOf(root, "pareto");
    EXPECT_EQ((std::vector<std::string>{"min-rssi", "3", "50.0 %", "50.0 %"}), pareto["min-rssi"]);
    EXPECT_EQ((std::vector<std::string>{"max-report-gap", "1", "16.7 %", "100.0 %"}),
              pareto["max-report-gap"]);

    // Yields counted by hand, per serial: judged serials K-001, K-002, the script, K-003,
    // K-006, K-008; first passes K-001 and the script; final passes those and K-002. K-005
    // (none) and K-007 (error) were never judged.
    std::map<std::string, std::string> sum;
    for (xmlNode* dl : elements(root, "dl", "sum"))
        for (xmlNode* dt : elements(dl, "dt"))
            if (xmlNode* dd = xmlNextElementSibling(dt)) sum[text(dt)] = text(dd);
    EXPECT_EQ("10", sum["units tested"]);
    EXPECT_EQ("6", sum["serials"]);
    EXPECT_EQ("33.3 %", sum["first-pass yield"]);
    EXPECT_EQ("50.0 %", sum["final yield"]);
    EXPECT_EQ("2", sum["retested serials"]);
    EXPECT_EQ("2 serials (1 none, 1 error)", sum["never judged"]);
    struct Group {
        const char* table;
        std::string group, serials, units, first, final;
    } groups[] = {
        {"day", "2026-03-02", "3", "5", "66.7 %", "100.0 %"},
        {"day", "2026-03-03", "3", "5", "0.0 %", "0.0 %"},
        {"station", "b1", "3", "6", "33.3 %", "66.7 %"},
        {"station", "b2", "2", "3", "50.0 %", "50.0 %"},
        {"station", kOddStation, "1", "1", "0.0 %", "0.0 %"},
    };
    for (const Group& g : groups) {
        SCOPED_TRACE(g.group);
        auto rows = rowsOf(root, g.table);
        ASSERT_EQ(1u, rows.count(g.group));
        const std::vector<std::string>& r = rows[g.group];
        ASSERT_GE(r.size(), 6u);
        EXPECT_EQ(g.serials, r[1]);
        EXPECT_EQ(g.units, r[2]);
        EXPECT_EQ(g.first, r[3]);
        EXPECT_EQ(g.final, r[5]);
    }
    EXPECT_EQ(2u, rowsOf(root, "day").size());
    EXPECT_EQ(3u, rowsOf(root, "station").size());

    // The retested serials: K-002 passed on its retest, K-003 never did.
    auto retested = rowsOf(root, "retested");
    ASSERT_EQ(2u, retested.size());
    EXPECT_EQ((std::vector<std::string>{"K-002", "2", "fail", "pass", "2026-03-02 08:20:00", "b1"}),
              retested["K-002"]);
    EXPECT_EQ("fail", retested["K-003"].at(3));
    for (xmlNode* tr : elements(root, "tr", "serial"))
        EXPECT_EQ(text(elements(tr, "td")[0]) == "K-002", hasClass(tr, "retest-pass"));

    // The lowest battery of the eight measured units against min-battery 30, by hand.
    std::vector<double> battery;
    for (const Unit& u : kUnits)
        if (measured(u)) battery.push_back(u.battery);
    double mean = 0, ss = 0;
    for (double v : battery) mean += v / battery.size();
    for (double v : battery) ss += (v - mean) * (v - mean);
    double sd = std::sqrt(ss / (battery.size() - 1));
    char cpk[32];
    snprintf(cpk, sizeof(cpk), "%.2f", (mean - 30) / (3 * sd));
    auto stats = statsOf(root, "min-battery");
    EXPECT_EQ("8", stats["n"]);
    EXPECT_EQ(cpk, stats["Cpk"]);
    EXPECT_EQ("20", stats["min"]);
    EXPECT_EQ("90", stats["max"]);
    EXPECT_EQ("2", stats["beyond the limit"]);
    // The heartbeat gap in s, as its limit: the longest 2.6 s, none past 10 s; the silence
    // an upper limit, one unit past it.
    EXPECT_EQ("2.6", statsOf(root, "max-heartbeat-gap")["max"]);
    EXPECT_EQ("0", statsOf(root, "max-heartbeat-gap")["beyond the limit"]);
    EXPECT_EQ("1", statsOf(root, "max-report-gap")["beyond the limit"]);
    EXPECT_EQ(4u, elements(root, "figure", "measure").size());
    for (xmlNode* f : elements(root, "figure", "measure")) {
        EXPECT_EQ(1u, elements(f, "path", "limit").size()) << attr(f, "data-measure");
        EXPECT_FALSE(elements(f, "rect", "bin").empty()) << attr(f, "data-measure");
    }

    // The units, newest first; a link only where the unit's report is at hand, relative to
    // the page's folder, and the file it names is there.
    std::vector<std::string> serials;
    std::vector<xmlNode*> links;
    for (xmlNode* tr : elements(root, "tr", "unit")) {
        serials.push_back(text(elements(tr, "td").at(1)));
        for (xmlNode* a : elements(tr, "a")) links.push_back(a);
    }
    std::vector<std::string> newestFirst;
    for (auto it = kUnits.rbegin(); it != kUnits.rend(); ++it) newestFirst.push_back(it->serial);
    EXPECT_EQ(newestFirst, serials);
    ASSERT_EQ(1u, links.size());
    EXPECT_EQ("../records/unit%209%26b.html", attr(links[0], "href"));
    EXPECT_TRUE(std::filesystem::is_regular_file(pages + "/../records/unit 9&b.html"));
    // What the failing units failed, in the record's order, and the error unit's own message, as text.
    auto units = rowsOf(root, "units");
    EXPECT_EQ("min-battery, min-rssi", units["2026-03-03 09:00:00"].at(6));
    EXPECT_EQ("the port <8080> is taken", units["2026-03-03 09:30:00"].at(6));
    // Hostile text shows as text, where it came.
    EXPECT_EQ(kScriptSerial, units["2026-03-02 08:30:00"].at(1));
    EXPECT_EQ(kOddStation, units["2026-03-03 09:20:00"].at(2));
    EXPECT_EQ(0u, elements(root, "script").size()) << "text from the database became markup";
}

}  // namespace

// The page as written: every tag its own, nothing it refers to outside itself but the unit
// reports, and what it shows read back from its DOM.
TEST_F(LineReportTest, ThePageShowsParetoYieldsRetestsMeasuresAndLinks) {
    std::string html = page();
    std::string stranger;
    EXPECT_TRUE(onlyOwnTags(html, &stranger)) << "a tag the page does not write: " << stranger;
    EXPECT_EQ(std::string::npos, html.find("<script")) << "the page needs no script";
    Dom dom(html);
    ASSERT_NE(nullptr, dom.doc);
    expectThePage(dom.root(), folder->at("pages"));
    // The same database gives the same page.
    EXPECT_TRUE(html == page());
}

// The filter travels as parameters: a station full of markup and quotes selects its one unit.
TEST_F(LineReportTest, AFilterOfHostileTextSelectsItsUnits) {
    struct Case {
        const char* name;
        ResultsFilter filter;
        const char* units;     // tested, as the summary shows them
        const char* topCheck;  // the Pareto's first bar, "" for none
    } cases[] = {
        {"the odd station", {"", "", kOddStation, ""}, "1", "max-report-gap"},
        {"the first day", {"2026-03-02", "2026-03-02", "", ""}, "5", "min-rssi"},
        {"a time to the ms", {"2026-03-03T09:10:00.000+08:00", "", "", ""}, "4", "max-report-gap"},
        {"the same time in UTC", {"2026-03-03T01:10:00Z", "", "", ""}, "4", "max-report-gap"},
        {"a plan nobody ran", {"", "", "", "k70.toml' OR '1'='1"}, "0", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Dom dom(page(c.filter));
        std::map<std::string, std::string> sum;
        for (xmlNode* dl : elements(dom.root(), "dl", "sum"))
            for (xmlNode* dt : elements(dl, "dt"))
                if (xmlNode* dd = xmlNextElementSibling(dt)) sum[text(dt)] = text(dd);
        EXPECT_EQ(c.units, sum["units tested"]);
        auto bars = elements(dom.root(), "rect", "bar");
        EXPECT_EQ(c.topCheck, bars.empty() ? "" : attr(bars[0], "data-check"));
    }
}

// The line's server gives the page the bench's file gives: the same units stored into a
// PostgreSQL server of the test's own, every query run there, the same page byte for byte,
// whole and filtered.
TEST_F(LineReportTest, APostgresqlServerGivesTheSamePage) {
    if (!pg_fixture::Server::installed()) GTEST_SKIP() << "PostgreSQL's initdb is not installed";
    pg_fixture::Server server;
    std::string why;
    ASSERT_TRUE(server.start(&why)) << why;
    ASSERT_TRUE(server.createDatabase("line", &why)) << why;
    ResultsTarget target;
    ASSERT_TRUE(resultsTargetParse(server.url("line"), &target, &why)) << why;
    bool unavailable = false;
    std::unique_ptr<ResultsConn> pg = resultsConnect(target, 5000, &why, &unavailable);
    ASSERT_NE(nullptr, pg) << why;
    ASSERT_TRUE(fill(*pg));
    ResultsFilter filters[] = {{},
                               {"2026-03-02", "2026-03-02", "", ""},
                               {"2026-03-03T09:10:00.000+08:00", "", "", ""},
                               {"", "", kOddStation, ""}};
    for (const ResultsFilter& f : filters) {
        SCOPED_TRACE(f.since + f.station);
        std::string fromFile = page(f), fromServer = pageOf(*pg, f);
        EXPECT_LT(1000u, fromServer.size());
        EXPECT_TRUE(fromFile == fromServer) << "the pages differ";
    }
}

// A since or until that is no day or time is refused with the reason, and no page drawn.
TEST_F(LineReportTest, ABadTimeIsRefusedWithItsReason) {
    struct Case {
        const char* name;
        ResultsFilter filter;
    } cases[] = {
        {"a day that is no date", {"2026-02-30", "", "", ""}},               // February has no 30th
        {"a time without its offset", {"", "2026-03-02T08:00:00", "", ""}},  // whose clock is unknown
        {"words", {"yesterday", "", "", ""}},                                // no time at all
        {"a time and more", {"2026-03-02T08:00:00Z; DROP TABLE units", "", "", ""}},  // trailing text
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResultsLineOptions options;
        options.filter = c.filter;
        std::string html = "untouched", why;
        EXPECT_FALSE(resultsLineHtml(*conn, options, &html, &why));
        EXPECT_NE(std::string::npos, why.find("is no day")) << why;
        EXPECT_EQ("untouched", html);
    }
    // Refusing drew nothing and changed nothing: the next page has every unit.
    Dom dom(page());
    EXPECT_EQ(10u, elements(dom.root(), "tr", "unit").size());
}

// A database without the schema cannot be read: false with the reason, no page.
TEST(LineReportEmptyTest, ADatabaseWithoutTheSchemaIsRefused) {
    TempFolder folder("vorstal-line-empty-");
    ResultsTarget target;
    std::string why;
    ASSERT_TRUE(resultsTargetParse(folder.at("empty.db"), &target, &why)) << why;
    bool unavailable = false;
    std::unique_ptr<ResultsConn> conn = resultsConnect(target, 5000, &why, &unavailable);
    ASSERT_NE(nullptr, conn) << why;
    ResultsLineOptions options;
    std::string html = "untouched";
    why.clear();
    EXPECT_FALSE(resultsLineHtml(*conn, options, &html, &why));
    EXPECT_NE("", why);
    EXPECT_EQ("untouched", html);
    // With the schema and no unit, a page that says so.
    ASSERT_TRUE(resultsMigrate(*conn, &why)) << why;
    ASSERT_TRUE(resultsLineHtml(*conn, options, &html, &why)) << why;
    EXPECT_NE(std::string::npos, html.find("No unit was tested in this range."));
    EXPECT_NE(std::string::npos, html.find("No check failed in this range."));
}

// The page in a real browser with the network out of reach: no console message, no
// request leaves it, and the rendered DOM shows what the page must.
TEST_F(LineReportTest, ABrowserOfflineShowsTheParetoTheYieldsAndTheLinks) {
    std::string pages = folder->at("pages");
    Browser b{folder->path};
    std::string out, err;
    int version = b.run({"--version"}, "", &out, &err);
    if (version != 0 || out.find("Chromium") == std::string::npos)
        GTEST_SKIP() << "chromium cannot start here (" << VORSTAL_CHROMIUM << " --version: status " << version
                     << "): " << err.substr(0, 300);
    writeText(pages + "/line.html", page());
    std::string url = "file://" + pages + "/line.html";
    std::string netLog = folder->at("net.json");
    ASSERT_EQ(0, b.run({"--log-net-log=" + netLog, "--net-log-capture-mode=Everything", "--dump-dom"}, url,
                       &out, &err))
        << err;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);)
        EXPECT_EQ(std::string::npos, line.find(":CONSOLE")) << line;
    json net = json::parse(readFile(netLog), nullptr, false);
    ASSERT_FALSE(net.is_discarded()) << "no net log";
    int startJob = net["constants"]["logEventTypes"]["URL_REQUEST_START_JOB"];
    // Of the requests a page makes (those whose top frame is a file), none but for the page.
    for (const json& e : net["events"]) {
        if (e["type"] != startJob || !e.contains("params")) continue;
        if (e["params"].value("network_isolation_key", "").rfind("file:", 0) != 0) continue;
        EXPECT_EQ(url, e["params"].value("url", "")) << "the page asked for it";
    }
    Dom dom(out);
    ASSERT_NE(nullptr, dom.doc);
    expectThePage(dom.root(), pages);
    // Nothing outside the page but the unit reports' links.
    walk(dom.root(), [](xmlNode* n) {
        for (const char* a : {"src", "srcset", "action", "poster", "data", "background"})
            EXPECT_EQ("", attr(n, a)) << n->name << " " << a;
        std::string href = attr(n, "href");
        EXPECT_TRUE(href.empty() || std::string((const char*)n->name) == "a") << n->name << " href=" << href;
    });
    for (xmlNode* s : elements(dom.root(), "style")) EXPECT_EQ(std::string::npos, text(s).find("url("));

    // The screenshot for the docs, beside the build's other pictures.
    std::string shot = std::string(VORSTAL_SCREENSHOT_DIR) + "/vorstal-line-report.png";
    remove(shot.c_str());
    ASSERT_EQ(0, b.run({"--screenshot=" + shot, "--window-size=1280,3400"}, url, &out, &err)) << err;
    std::string png = readFile(shot);
    ASSERT_GT(png.size(), 1000u);
    EXPECT_EQ(0, png.compare(0, 8, "\x89PNG\r\n\x1a\n", 8));
}
