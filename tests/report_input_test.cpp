// vorstal-report, the real program, given records from anywhere (a broker, a shared folder):
// a value of another type, a missing key, script in keys and values, huge arrays and long
// texts give a page that says what it could not read, or a clear refusal, never an abort;
// what is no record file (a FIFO, a device, a folder, too large a file) is refused at once;
// the page never replaces its record. The pages are opened in headless Chromium, offline,
// to show that no text of the record ran as script.
#include <gtest/gtest.h>
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench/bench_report_html.h"
#include "tests/report_browser.h"
#include "tools/harness/child_process.h"

using json = nlohmann::json;

namespace {

// What a hostile record's script would do, were it run: a title and a mark on the body that
// its text alone never gives (the text reads 'X'+'S'+'S').
const char* kScript =
    "<script>document.title='X'+'S'+'S';document.body.setAttribute('data-ran','1')</script>";
const char* kAttrBreak = "\"'><img src=x onerror=\"document.body.setAttribute('data-ran','1')\">";

// A folder of the test's own, removed at the end.
struct TempDir {
    std::string path;
    TempDir() {
        path = ::testing::TempDir() + "vorstal-report-input-XXXXXX";
        if (!mkdtemp(&path[0])) path.clear();
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
};

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A record as vorstal-cli writes one: a failing unit, one link, two transmitters with series.
json goodRecord() {
    json tx = {
        {"id", 1},
        {"reports", 2},
        {"first_seen", "2026-03-01T14:02:11.000+08:00"},
        {"last_seen", "2026-03-01T14:02:12.000+08:00"},
        {"last",
         {{"battery", 80}, {"rssi", -60}, {"status", "reading"}, {"temperature", 21.5}, {"humidity", 40}}},
        {"readings", 2},
        {"temperature_min", 21.5},
        {"temperature_max", 21.6},
        {"humidity_min", 40},
        {"humidity_max", 40},
        {"battery_min", 80},
        {"sensor_faults", 0},
        {"low_battery", 0},
        {"rssi_min", -60},
        {"rssi_max", -60},
        {"longest_silence_s", 8.5},
        {"series",
         {{"bucket_ms", 0},
          {"events", 2},
          {"fields",
           {"t_ms", "t_last_ms", "reports", "readings", "faults", "temperature_min", "temperature_max",
            "temperature_last", "humidity_min", "humidity_max", "humidity_last", "battery_min", "battery_max",
            "battery_last", "rssi_min", "rssi_max", "rssi_last", "gap_max_ms"}},
          {"points",
           {{500, 500, 1, 1, 0, 21.5, 21.5, 21.5, 40, 40, 40, 80, 80, 80, -60, -60, -60, 0},
            {1500, 1500, 1, 1, 0, 21.6, 21.6, 21.6, 40, 40, 40, 80, 80, 80, -60, -60, -60, 1000}}}}}};
    json tx2 = tx;
    tx2["id"] = 2;
    return {{"tool", "vorstal-cli"},
            {"version", "1.0.0"},
            {"device", "dev001"},
            {"port", 8800},
            {"serial", "K70-0042"},
            {"station", "line4"},
            {"operator", "Li Wei"},
            {"plan", {{"file", "/plans/k70.toml"}, {"sha256", std::string(64, 'a')}}},
            {"gateway_address", "127.0.0.1"},
            {"started", "2026-03-01T14:02:10.500+08:00"},
            {"ended", "2026-03-01T14:02:20.500+08:00"},
            {"ended_by", "violation"},
            {"verdict", "fail"},
            {"violated", "max-report-gap"},
            {"checks",
             {{{"name", "expect-ids"},
               {"limit", {1, 2}},
               {"observed", {1, 2}},
               {"outcome", "pass"},
               {"message", "all heard"}},
              {{"name", "max-report-gap"},
               {"limit", 2.0},
               {"observed", 8.5},
               {"outcome", "fail"},
               {"message", "silent"}}}},
            {"link",
             {{"connections_accepted", 1},
              {"heartbeats", 3},
              {"frames_dropped", {{"bad_checksum", 1}}},
              {"link_ends", {{"stop", 1}}},
              {"series",
               {{"bucket_ms", 0},
                {"fields",
                 {"t_ms", "t_last_ms", "events", "heartbeats", "gap_min_ms", "gap_max_ms", "gap_last_ms"}},
                {"points", {{3000, 3000, 1, 1, 3000, 3000, 3000}}}}}}},
            {"links",
             {{{"connection", 1},
               {"connected", "2026-03-01T14:02:10.600+08:00"},
               {"authenticated", "2026-03-01T14:02:10.700+08:00"},
               {"ended", "2026-03-01T14:02:20.500+08:00"},
               {"end_cause", "stop"},
               {"frames_dropped", {{"bad_checksum", 1}}},
               {"heartbeat_gaps", {{"count", 2}, {"min_ms", 3000}, {"max_ms", 3000}}},
               {"address", "127.0.0.1"}}}},
            {"links_not_kept", 0},
            {"transmitters", {tx, tx2}}};
}

// The good record with one change made by f, as text.
std::string changed(const std::function<void(json&)>& f) {
    json r = goodRecord();
    f(r);
    return r.dump();
}

std::string nested(int depth) {
    return "{\"verdict\":\"pass\",\"x\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

// The text of the page's list of what it could not read; "" when it has none.
std::string unreadText(xmlNode* root) {
    std::string s;
    walk(root, [&](xmlNode* n) {
        if (attr(n, "id") == "unread") s = text(n);
    });
    return s;
}

struct Hostile {
    const char* name;
    std::function<std::string()> record;
    int exit;             // 0: a page; 2: refused
    const char* says;     // in the page's list of what it could not read, or on standard error
    bool browse = false;  // opened in Chromium: it carries script
};

std::vector<Hostile> hostileRecords() {
    return {
        // The writer's record itself: a page with nothing left unread.
        {"as written", [] { return goodRecord().dump(); }, 0, ""},
        // A transmitter's id as a text: its number is what every row and chart is keyed by.
        {"id as a text", [] { return changed([](json& r) { r["transmitters"][0]["id"] = "7"; }); }, 0,
         "transmitters[0].id: not a whole number, the transmitter is not drawn"},
        // A link that is a number, not an object.
        {"a link as a number", [] { return changed([](json& r) { r["links"] = {1}; }); }, 0,
         "links[0]: not an object, not drawn"},
        // Objects where lists are, and a list where an object is.
        {"objects for lists",
         [] {
             return changed([](json& r) {
                 r["transmitters"] = json::object();
                 r["checks"] = {{"a", 1}};
                 r["link"] = json::array();
             });
         },
         0, "transmitters: not a list"},
        {"a check that is a text", [] { return changed([](json& r) { r["checks"][1] = "max-report-gap"; }); },
         0, "checks[1]: not an object, not shown"},
        // Keys missing: a record of only its verdict, a transmitter without an id.
        {"only a verdict", [] { return std::string("{\"verdict\":\"pass\"}"); }, 0, "checks: missing"},
        {"a transmitter without an id",
         [] { return changed([](json& r) { r["transmitters"][1].erase("id"); }); }, 0,
         "transmitters[1].id: missing, the transmitter is not drawn"},
        // Values of every other type where the page reads numbers, texts and lists.
        {"wrong types everywhere",
         [] {
             return changed([](json& r) {
                 r["port"] = "8800";
                 r["verdict"] = 5;
                 r["serial"] = json::array();
                 r["link"]["heartbeats"] = "3";
                 r["links"][0]["connection"] = {{"n", 1}};
                 r["links"][0]["heartbeat_gaps"]["count"] = "2";
                 r["transmitters"][0]["last"] = "reading";
                 r["transmitters"][0]["battery_min"] = true;
                 r["transmitters"][1]["series"]["points"] = {"x", {"y", nullptr}, 7};
                 r["checks"][0]["limit"] = {"1", 2};
             });
         },
         0, "verdict: not a text"},
        // Numbers no record holds: a float as an id, an id past int64, values near a double's
        // limits in a chart, a date out of every calendar.
        {"numbers out of range",
         [] {
             return changed([](json& r) {
                 r["transmitters"][0]["id"] = 1e300;
                 r["transmitters"][1]["series"]["points"][0][0] = 1e308;
                 r["transmitters"][1]["series"]["points"][1][5] = -1e308;
                 r["transmitters"][1]["temperature_max"] = 1e308;
                 r["started"] = "9999-99-99T99:99:99.999+99:99";
                 r["links"][0]["connection"] = 18446744073709551615ull;
             });
         },
         0, "transmitters[0].id: not a whole number"},
        // A number past a double's range: no value at all.
        {"a number past a double's range",
         [] {
             std::string t = goodRecord().dump();
             return t.replace(t.find("\"battery_min\":80"), 16, "\"battery_min\":1e999");
         },
         2, "a number beyond the range of any value"},
        // Script in the record's keys: a count's name is shown as the count's label.
        {"script in keys",
         [] {
             return changed([](json& r) {
                 r["link"]["frames_dropped"][kScript] = 1;
                 r["link"]["link_ends"][kAttrBreak] = 2;
                 r["links"][0]["frames_dropped"][kScript] = 3;
             });
         },
         0, "", true},
        // Script in every text the page shows, in elements and in attributes.
        {"script in values",
         [] {
             return changed([](json& r) {
                 for (const char* k : {"tool", "version", "device", "serial", "station", "operator",
                                       "gateway_address", "ended_by", "violated", "started", "error"})
                     r[k] = std::string(kScript) + kAttrBreak;
                 r["verdict"] = kAttrBreak;
                 r["plan"]["file"] = std::string("/x/") + kScript;
                 r["checks"][0]["name"] = kAttrBreak;
                 r["checks"][1]["message"] = kScript;
                 r["checks"][1]["observed"] = kScript;
                 r["links"][0]["end_cause"] = kScript;
                 r["links"][0]["address"] = kAttrBreak;
                 r["transmitters"][0]["last"]["status"] = kScript;
                 r["transmitters"][0]["first_seen"] = kAttrBreak;
             });
         },
         0, "", true},
        // Bytes that are no UTF-8 in a text: no JSON, whatever a parser makes of it.
        {"invalid UTF-8", [] { return goodRecord().dump().replace(0, 1, "{\"a\":\"\xC3\x28\","); }, 2,
         "not UTF-8 text"},
        // Arrays far beyond what the writer writes: transmitters, points, expected ids.
        {"huge arrays",
         [] {
             return changed([](json& r) {
                 json many = json::array();
                 for (int i = 0; i < 5000; i++) many.push_back({{"id", i}});
                 r["transmitters"] = many;
                 json ids = json::array();
                 for (int i = 0; i < 200000; i += 2) ids.push_back(i);
                 r["checks"][0]["limit"] = ids;
                 json points = json::array();
                 for (int i = 0; i < 100000; i++) points.push_back({i, i, 1, 1, 3000, 3000, 3000});
                 r["link"]["series"]["points"] = points;
             });
         },
         0, "transmitters: 4000 more transmitters, not drawn"},
        // A text of a megabyte where a serial of at most 128 bytes belongs.
        {"a long text", [] { return changed([](json& r) { r["serial"] = std::string(1 << 20, 'S'); }); }, 0,
         "serial: 1048576 bytes long, only the first 4096 shown"},
        // Lists nested far deeper than a record: whatever walks them would recurse that deep.
        {"deep nesting", [] { return nested(100000); }, 2, "nested deeper than 16 levels"},
        {"not JSON", [] { return std::string("{\"verdict\":\"pass\",,}"); }, 2, "not JSON"},
        {"empty", [] { return std::string(); }, 2, "not JSON"},
        // JSON, but no record: a list, an object without a verdict.
        {"a list", [] { return std::string("[{\"verdict\":\"pass\"}]"); }, 2, "not a test record"},
        {"no verdict", [] { return std::string("{\"checks\":[]}"); }, 2, "not a test record"},
    };
}

// Chromium's DOM of the page at path after its scripts ran; "" when Chromium cannot start.
std::string renderedDom(const std::string& dir, const std::string& path, std::string* why) {
    Browser b{dir};
    std::string out, err;
    int version = b.run({"--version"}, "", &out, &err);
    if (version != 0 || out.find("Chromium") == std::string::npos) {
        *why = "chromium cannot start here: " + err.substr(0, 300);
        return "";
    }
    if (b.run({"--dump-dom"}, "file://" + path, &out, &err) != 0) {
        *why = "chromium failed: " + err.substr(0, 300);
        return "";
    }
    return out;
}

// What shows that a record's script ran in the rendered page; "" when nothing does.
std::string scriptRan(const std::string& dom) {
    htmlDocPtr doc = htmlReadMemory(dom.data(), (int)dom.size(), "page.html", "UTF-8",
                                    HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING);
    if (!doc) return "the DOM does not parse";
    xmlNode* root = xmlDocGetRootElement(doc);
    std::string found;
    // The document's title is the head's; the charts' titles are the SVG's own.
    std::vector<xmlNode*> head = elements(root, "head");
    if (head.size() != 1 || elements(head[0], "title").size() != 1 ||
        text(elements(head[0], "title")[0]).find("XSS") != std::string::npos)
        found = "the title was set";
    for (xmlNode* b : elements(root, "body"))
        if (!attr(b, "data-ran").empty()) found = "the body was marked";
    if (elements(root, "script").size() != 1) found = "a second script";
    if (!elements(root, "img").empty()) found = "an image of the record's making";
    walk(root, [&](xmlNode* n) {
        for (xmlAttr* a = n->properties; a; a = a->next)
            if (std::string((const char*)a->name).rfind("on", 0) == 0) found = "an event handler attribute";
    });
    xmlFreeDoc(doc);
    return found;
}

}  // namespace

// Every hostile record gives a page that says what it could not read, or exit 2 with the
// reason; never an abort. The pages with script in them are opened in Chromium: none ran.
TEST(ReportInput, AnyRecordGivesAPageThatSaysWhatItCouldNotReadOrAClearRefusal) {
    TempDir dir;
    ASSERT_NE("", dir.path);
    int n = 0;
    for (const Hostile& c : hostileRecords()) {
        SCOPED_TRACE(c.name);
        std::string record = dir.path + "/record" + std::to_string(n) + ".json";
        std::string page = dir.path + "/page" + std::to_string(n++) + ".html";
        writeFile(record, c.record());
        ChildProcess p({VORSTAL_REPORT_PATH, record, "-o", page});
        int status = p.wait(120000);
        std::string err = p.stderrText();
        ASSERT_EQ(c.exit, status) << err;
        if (c.exit != 0) {
            EXPECT_NE(std::string::npos, err.find(c.says)) << err;
            EXPECT_FALSE(std::filesystem::exists(page)) << "a page was written";
            continue;
        }
        EXPECT_EQ("", err);
        std::string html = readFile(page);
        // Bounded however large the record's arrays: about a page per record's size.
        EXPECT_LT(html.size(), 8u << 20);
        htmlDocPtr doc = htmlReadMemory(html.data(), (int)html.size(), "page.html", "UTF-8",
                                        HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING);
        ASSERT_NE(nullptr, doc);
        xmlNode* root = xmlDocGetRootElement(doc);
        std::string unread = unreadText(root);
        if (*c.says)
            EXPECT_NE(std::string::npos, unread.find(c.says)) << unread;
        else
            EXPECT_EQ("", unread);
        EXPECT_EQ(1u, elements(root, "script").size()) << "the record's text became markup";
        EXPECT_EQ(1u, elements(root, "h1").size());
        xmlFreeDoc(doc);
        if (!c.browse) continue;
        // The record's script is on the page as text, and did not run.
        EXPECT_NE(std::string::npos, html.find("&lt;script&gt;document.title=&#39;X&#39;+&#39;S&#39;"));
        std::string why, dom = renderedDom(dir.path, page, &why);
        if (dom.empty() && why.rfind("chromium cannot start", 0) == 0) GTEST_SKIP() << why;
        ASSERT_NE("", dom) << why;
        EXPECT_EQ("", scriptRan(dom));
        EXPECT_NE(std::string::npos, dom.find("&lt;script&gt;document.title")) << "the text is not shown";
    }
}

// The same test sees a script that does run: one put in the page's own markup.
TEST(ReportInput, TheBrowserCheckSeesAScriptThatRuns) {
    TempDir dir;
    ASSERT_NE("", dir.path);
    std::string page = dir.path + "/ran.html";
    writeFile(page, std::string("<!DOCTYPE html><html><head><title>t</title></head><body>") + kScript +
                        "<script>var ours=1;</script></body></html>");
    std::string why, dom = renderedDom(dir.path, page, &why);
    if (dom.empty() && why.rfind("chromium cannot start", 0) == 0) GTEST_SKIP() << why;
    ASSERT_NE("", dom) << why;
    EXPECT_NE("", scriptRan(dom));
}

// What is no record file, and an output that is the record itself, are refused at once with
// exit 2, and the file at the path is as it was: the FIFO still a FIFO with no writer
// waited for, the device not read, the record's bytes unchanged.
TEST(ReportInput, WhatIsNoRecordFileOrWouldReplaceTheRecordIsRefusedAndLeftAsItWas) {
    TempDir dir;
    ASSERT_NE("", dir.path);
    const std::string d = dir.path, record = goodRecord().dump();
    writeFile(d + "/rec.json", record);
    writeFile(d + "/rec.html", record);  // a record named as its page would be
    ASSERT_EQ(0, mkfifo((d + "/fifo.json").c_str(), 0600));
    ASSERT_EQ(0, mkdir((d + "/folder.json").c_str(), 0700));
    ASSERT_EQ(0, link((d + "/rec.json").c_str(), (d + "/hard.html").c_str()));
    ASSERT_EQ(0, symlink((d + "/rec.json").c_str(), (d + "/soft.html").c_str()));
    // 100 MB, more than any record (a sparse file: its size is what counts).
    writeFile(d + "/huge.json", record);
    ASSERT_EQ(0, truncate((d + "/huge.json").c_str(), 100 << 20));
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        // A FIFO: reading it waits for a writer, for ever.
        {"a FIFO", {d + "/fifo.json", "-o", d + "/out.html"}, "is a pipe or socket, not a file"},
        // A device that never ends.
        {"/dev/zero", {"/dev/zero", "-o", d + "/out.html"}, "is a device, not a file"},
        {"a folder", {d + "/folder.json", "-o", d + "/out.html"}, "is a folder, not a file"},
        {"a file larger than a record",
         {d + "/huge.json", "-o", d + "/out.html"},
         "is larger than 16777216 bytes"},
        // The page would replace the record it is drawn from.
        {"-o the record", {d + "/rec.json", "-o", d + "/rec.json"}, "would replace its own record"},
        {"-o the record spelt otherwise",
         {d + "/rec.json", "-o", d + "/./folder.json/../rec.json"},
         "would replace its own record"},
        {"the default name is the record's", {d + "/rec.html"}, "would replace its own record"},
        {"-o a hard link to the record",
         {d + "/rec.json", "-o", d + "/hard.html"},
         "would replace its own record"},
        {"-o a symbolic link to the record",
         {d + "/rec.json", "-o", d + "/soft.html"},
         "would replace its own record"},
    };
    struct stat before;
    ASSERT_EQ(0, stat((d + "/rec.json").c_str(), &before));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = {VORSTAL_REPORT_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ChildProcess p(argv);
        // A program blocked on the FIFO or reading /dev/zero would never end: not waited for long.
        int status = p.wait(30000);
        if (status < 0) p.signal(SIGKILL);
        ASSERT_EQ(2, status) << "not refused at once";
        std::string err = p.stderrText();
        EXPECT_NE(std::string::npos, err.find(c.says)) << err;
        EXPECT_FALSE(std::filesystem::exists(d + "/out.html"));
    }
    struct stat st;
    ASSERT_EQ(0, lstat((d + "/fifo.json").c_str(), &st));
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(0, lstat((d + "/soft.html").c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(0, stat("/dev/zero", &st));
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    ASSERT_EQ(0, stat((d + "/rec.json").c_str(), &st));
    EXPECT_EQ(before.st_ino, st.st_ino) << "the record was replaced";
    EXPECT_EQ(record, readFile(d + "/rec.json"));
    EXPECT_EQ(record, readFile(d + "/rec.html"));
    // A page beside the record, by another name, is still drawn.
    int status;
    commandOutput({VORSTAL_REPORT_PATH, d + "/rec.json"}, &status);
    EXPECT_EQ(0, status);
    EXPECT_NE(std::string::npos, readFile(d + "/rec.html").find("<!DOCTYPE html>"));
}

// The time axis and the duration count on the session's clock when the record has it: a
// step of the wall clock during the run (here ten minutes forward in one minute) neither
// stretches nor shrinks them. An older record without it is drawn by its wall times.
TEST(ReportInput, TheDurationIsTheSessionsClockNotTheWallClock) {
    const std::string wall = R"({"verdict":"pass","checks":[],"started":"2026-12-18T05:00:00.000+00:00",)"
                             R"("ended":"2026-12-18T05:10:00.000+00:00")";
    std::string html, error;
    ASSERT_TRUE(benchReportHtml(wall + R"(,"duration_s":60})", &html, &error)) << error;
    EXPECT_NE(std::string::npos, html.find("(60.000 s)"));
    EXPECT_EQ(std::string::npos, html.find("(600.000 s)"));
    ASSERT_TRUE(benchReportHtml(wall + "}", &html, &error)) << error;
    EXPECT_NE(std::string::npos, html.find("(600.000 s)"));
}

// A transmitter heard once: each chart of it shows its one reading as a marker, not as a
// line of no length that a browser may not draw; every chart carries the values of its
// axis and the run's time under it; a range and a reference's tolerance are bands in the
// temperature's chart, and their limits read as such in the checks' table.
TEST(ReportInput, ALoneReadingIsAMarkerAndEveryChartShowsItsAxesAndBands) {
    json r = goodRecord();
    // json::array: a braced list of one value is that value to some compilers.
    r["transmitters"] = json::array({r["transmitters"][0]});
    json& tx = r["transmitters"][0];
    tx["reports"] = 1;
    tx["series"]["points"] = json::array({tx["series"]["points"][0]});
    r["checks"].push_back({{"name", "temp-range"},
                           {"limit", {{"min", 15}, {"max", 35}}},
                           {"observed", {{"min", 21.5}, {"max", 21.5}}},
                           {"outcome", "pass"},
                           {"message", "every reading within"}});
    r["checks"].push_back({{"name", "temp-ref"},
                           {"limit", {{"ref", 21.5}, {"tol", 1}}},
                           {"observed", {{"min", 21.5}, {"max", 21.5}}},
                           {"outcome", "pass"},
                           {"message", "each median within"}});
    std::string html, error;
    ASSERT_TRUE(benchReportHtml(r.dump(), &html, &error)) << error;
    htmlDocPtr doc = htmlReadMemory(html.data(), (int)html.size(), "report.html", "UTF-8",
                                    HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING);
    ASSERT_NE(nullptr, doc);
    xmlNode* root = xmlDocGetRootElement(doc);
    EXPECT_EQ("", unreadText(root));
    std::map<std::string, std::string> limits;
    for (xmlNode* row : elements(root, "tr", "check"))
        limits[attr(row, "data-check")] = text(elements(row, "td").at(1));
    EXPECT_EQ(
        "15 \xE2\x80\xA6 35 \xC2\xB0"
        "C",
        limits["temp-range"]);
    EXPECT_EQ(
        "21.5 \xC2\xB1 1 \xC2\xB0"
        "C",
        limits["temp-ref"]);

    auto sections = elements(root, "section", "tx");
    ASSERT_EQ(1u, sections.size());
    auto figures = elements(sections[0], "figure", "chart");
    ASSERT_EQ(4u, figures.size());
    for (size_t k = 0; k < figures.size(); k++) {
        SCOPED_TRACE("chart " + std::to_string(k));
        EXPECT_EQ(1u, elements(figures[k], "circle", "dot").size());
        // The value axis: at least two numbers, higher ones nearer the top.
        auto ticks = elements(figures[k], "div", "ticks");
        ASSERT_EQ(1u, ticks.size());
        std::vector<std::pair<double, double>> at;  // (top %, value)
        for (xmlNode* span : elements(ticks[0], "span")) {
            std::string style = attr(span, "style"), value = text(span);
            ASSERT_EQ(0u, style.find("top:")) << style;
            char* end = nullptr;
            double v = strtod(value.c_str(), &end);
            EXPECT_TRUE(!value.empty() && *end == '\0') << "not a number: " << value;
            at.push_back({atof(style.c_str() + 4), v});
        }
        ASSERT_GE(at.size(), 2u);
        for (size_t i = 1; i < at.size(); i++) {
            EXPECT_LT(at[i].first, at[i - 1].first);
            EXPECT_GT(at[i].second, at[i - 1].second);
        }
        for (const auto& a : at) {
            EXPECT_GE(a.first, 0);
            EXPECT_LE(a.first, 100);
        }
        // The time axis: the start, the quarters and the end.
        auto axis = elements(figures[k], "div", "axis");
        ASSERT_EQ(1u, axis.size());
        auto times = elements(axis[0], "span");
        ASSERT_EQ(5u, times.size());
        EXPECT_EQ("0.0 s", text(times[0]));
        EXPECT_EQ("10.0 s", text(times[4]));
        // The bands: the temperature's range and its reference's tolerance, nothing elsewhere.
        EXPECT_EQ(k == 0 ? 2u : 0u, elements(figures[k], "rect", "band").size());
    }
    xmlFreeDoc(doc);
}
