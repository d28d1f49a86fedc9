// The station judging units one after another (the window console with a plan), and
// plans loaded from files by the same code as vorstal-cli --plan.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_plan.h"
#include "bench/bench_unit.h"

namespace {

constexpr int64_t T0 = 1700000000000;  // wall clock of the first event

NetEvent event(int kind, uint32_t conn, int64_t atMs) {
    NetEvent e = {};
    e.kind = kind;
    e.conn = conn;
    e.timeMs = T0 + atMs;
    e.clockMs = atMs;
    e.link.connectedMs = T0 + atMs;
    e.link.wasOnline = 1;
    e.link.cause = NET_END_PEER_CLOSED;
    return e;
}

NetEvent report(uint32_t conn, int64_t atMs, uint32_t id, int batteryTens) {
    NetEvent e = event(NET_EVENT_REPORT, conn, atMs);
    e.report.transmitterId = id;
    e.report.battery = (uint8_t)(batteryTens << 4);
    e.report.rssi = -60;
    e.report.dataLen = 3;
    e.report.data[0] = 0x00;
    e.report.data[1] = 0xFA;
    e.report.data[2] = 0x37;
    netReadReport(&e.report);
    return e;
}

BenchStation station;  // large: not on the stack

// A step of a station's life: an event, a tick, the operator's end, a serial scanned, or the
// records of the unit that ended not written.
struct Step {
    enum { EVENT, TICK, END, SERIAL, NOT_FILED } what;
    NetEvent e;
    int64_t atMs;
    std::string serial;
};
Step ev(const NetEvent& e) { return {Step::EVENT, e, 0, ""}; }
Step tick(int64_t atMs) { return {Step::TICK, {}, atMs, ""}; }
Step endNow(int64_t atMs) { return {Step::END, {}, atMs, ""}; }
Step scan(const std::string& s) { return {Step::SERIAL, {}, 0, s}; }
Step notFiled() { return {Step::NOT_FILED, {}, 0, ""}; }

}  // namespace

TEST(BenchUnit, EachUnitIsJudgedFromItsOwnEventsAndKeepsItsVerdict) {
    struct Ended {
        int verdict;
        std::string name;       // the records' name
        std::string recordHas;  // in the record
    };
    struct Case {
        const char* what;
        BenchPlanOptions plan;
        std::vector<Step> steps;
        std::vector<Ended> ended;  // the units that ended, in order
        int state;                 // at the end
        std::string failing;       // how the view starts its failing check
    };
    BenchPlanOptions twoTx;
    twoTx.plan.online = true;
    twoTx.plan.transmitters = 2;
    BenchPlanOptions battery;
    battery.plan.minBattery = 50;
    battery.plan.noLinkDrop = true;
    battery.timeout = 10;
    BenchPlanOptions threeTx = twoTx;
    threeTx.plan.transmitters = 3;
    threeTx.timeout = 10;
    BenchPlanOptions twoTxTimed = twoTx;
    twoTxTimed.timeout = 10;
    const Case cases[] = {
        {"the checks decided pass the unit at the next tick",
         twoTx,
         {scan("SN-1"), ev(event(NET_EVENT_ONLINE, 5, 0)), ev(report(5, 100, 1, 9)), ev(report(5, 200, 2, 9)),
          tick(250)},
         {{BENCH_VERDICT_PASS, "SN-1_20261217-195601", "\"serial\": \"SN-1\""}},
         BENCH_UNIT_PASS,
         ""},
        {"a violation fails it with the failing check",
         battery,
         {scan("SN-2"), ev(event(NET_EVENT_ONLINE, 5, 0)), ev(report(5, 100, 1, 2)), tick(250)},
         {{BENCH_VERDICT_FAIL, "SN-2_20261217-195601", "\"verdict\": \"fail\""}},
         BENCH_UNIT_FAIL,
         "min-battery: "},
        {"the time-out fails what is still pending, not before",
         threeTx,
         {ev(event(NET_EVENT_ONLINE, 5, 0)), ev(report(5, 100, 1, 9)), tick(9999), tick(10000)},
         {{BENCH_VERDICT_FAIL, "dev001_20261217-195601", "\"ended_by\": \"timeout\""}},
         BENCH_UNIT_FAIL,
         "expect-transmitters: 1 distinct"},
        {"the operator's end before the time-out leaves what is pending not decided: no pass",
         threeTx,
         {ev(event(NET_EVENT_ONLINE, 5, 0)), ev(report(5, 100, 1, 9)), endNow(3000)},
         {{BENCH_VERDICT_ABORTED, "dev001_20261217-195601", "\"outcome\": \"not-decided\""}},
         BENCH_UNIT_ABORTED,
         "ended before its time-out, not decided: expect-transmitters"},
        {"the operator's end before the time-out of a unit that never failed a check is no pass either",
         battery,
         {ev(event(NET_EVENT_ONLINE, 5, 0)), ev(report(5, 100, 1, 9)), endNow(1000)},
         {{BENCH_VERDICT_ABORTED, "dev001_20261217-195601", "\"verdict\": \"aborted\""}},
         BENCH_UNIT_ABORTED,
         "ended before its time-out, not decided: min-battery, no-link-drop"},
        {"the operator's end before the time-out, every check decided: their verdict",
         twoTxTimed,
         {ev(event(NET_EVENT_ONLINE, 5, 0)), ev(report(5, 100, 1, 9)), ev(report(5, 200, 2, 9)), endNow(300)},
         {{BENCH_VERDICT_PASS, "dev001_20261217-195601", "\"ended_by\": \"operator\""}},
         BENCH_UNIT_PASS,
         ""},
        {"the operator's end without a time-out judges the unit as a stop does",
         twoTx,
         {ev(event(NET_EVENT_ONLINE, 5, 0)), ev(report(5, 100, 1, 9)), endNow(3000)},
         {{BENCH_VERDICT_FAIL, "dev001_20261217-195601", "\"ended_by\": \"operator\""}},
         BENCH_UNIT_FAIL,
         "expect-transmitters: "},
        {"a check on readings with no report to judge fails at the time-out",
         battery,
         {ev(event(NET_EVENT_ONLINE, 5, 0)), tick(10000)},
         {{BENCH_VERDICT_FAIL, "dev001_20261217-195601", "\"message\": \"no report to judge\""}},
         BENCH_UNIT_FAIL,
         "min-battery: no report to judge"},
        {"between units nothing counts; the next authentication starts a unit of its own, and the last "
         "unit's connection ending late is not the new unit's",
         battery,
         {scan("A"), ev(event(NET_EVENT_ONLINE, 5, 0)), ev(report(5, 100, 1, 9)), tick(10000),
          ev(report(5, 10100, 2, 1)), ev(event(NET_EVENT_ONLINE, 7, 11000)),
          ev(event(NET_EVENT_OFFLINE, 5, 11001)), ev(report(7, 11100, 1, 9)), tick(21000)},
         {{BENCH_VERDICT_PASS, "A_20261217-195601", "\"serial\": \"A\""},
          {BENCH_VERDICT_PASS, "dev001_20261217-195601", "\"serial\": null"}},
         BENCH_UNIT_PASS,
         ""},
        {"a pass whose records could not be written is no pass, until the next unit starts",
         twoTx,
         {ev(event(NET_EVENT_ONLINE, 5, 0)), ev(report(5, 100, 1, 9)), ev(report(5, 200, 2, 9)), tick(250),
          notFiled()},
         {{BENCH_VERDICT_PASS, "dev001_20261217-195601", "\"verdict\": \"pass\""}},
         BENCH_UNIT_UNFILED,
         ""},
        {"a fail whose records could not be written stays a fail",
         battery,
         {ev(event(NET_EVENT_ONLINE, 5, 0)), ev(report(5, 100, 1, 2)), tick(250), notFiled()},
         {{BENCH_VERDICT_FAIL, "dev001_20261217-195601", "\"verdict\": \"fail\""}},
         BENCH_UNIT_FAIL,
         "min-battery: "},
        {"the next authentication after an unfiled pass starts a unit of its own",
         twoTx,
         {ev(event(NET_EVENT_ONLINE, 5, 0)), ev(report(5, 100, 1, 9)), ev(report(5, 200, 2, 9)), tick(250),
          notFiled(), ev(event(NET_EVENT_ONLINE, 7, 1000))},
         {{BENCH_VERDICT_PASS, "dev001_20261217-195601", "\"verdict\": \"pass\""}},
         BENCH_UNIT_TESTING,
         ""},
        {"a unit's own link lost fails --no-link-drop",
         battery,
         {ev(event(NET_EVENT_ONLINE, 5, 0)), ev(event(NET_EVENT_OFFLINE, 5, 500)), tick(600)},
         {{BENCH_VERDICT_FAIL, "dev001_20261217-195601", "\"no-link-drop\""}},
         BENCH_UNIT_FAIL,
         "no-link-drop: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BenchReport base;
        base.tool = "vorstal";
        base.device = "dev001";
        benchUnitLoad(&station, c.plan, base);
        EXPECT_EQ(BENCH_UNIT_WAITING, benchUnitView(&station).state);
        std::vector<BenchUnitDone> ended;
        for (const Step& s : c.steps) {
            BenchUnitDone done;
            bool over = false;
            if (s.what == Step::EVENT) benchUnitEvent(&station, &s.e);
            if (s.what == Step::SERIAL) benchUnitSetSerial(&station, s.serial);
            if (s.what == Step::NOT_FILED) benchUnitNotFiled(&station);
            if (s.what == Step::TICK)
                over = benchUnitTick(&station, s.atMs, T0 + s.atMs, nullptr, "20261217-195601", &done);
            if (s.what == Step::END)
                over = benchUnitEnd(&station, s.atMs, T0 + s.atMs, nullptr, "20261217-195601", &done);
            if (over) ended.push_back(done);
        }
        ASSERT_EQ(c.ended.size(), ended.size());
        for (size_t i = 0; i < ended.size(); i++) {
            EXPECT_EQ(c.ended[i].verdict, ended[i].verdict) << "unit " << i;
            EXPECT_EQ(c.ended[i].name, ended[i].name);
            EXPECT_NE(std::string::npos, ended[i].recordJson.find(c.ended[i].recordHas))
                << ended[i].recordJson;
            EXPECT_NE(std::string::npos, ended[i].junitXml.find("<testsuite")) << ended[i].junitXml;
        }
        BenchUnitView v = benchUnitView(&station);
        EXPECT_EQ(c.state, v.state);
        EXPECT_EQ(0u, v.failing.rfind(c.failing, 0)) << v.failing;
        if (c.failing.empty()) {
            EXPECT_EQ("", v.failing);
        }
        // The verdict stays: ticks after the end change nothing.
        BenchUnitDone none;
        EXPECT_FALSE(benchUnitTick(&station, 99000, T0 + 99000, nullptr, "x", &none));
        EXPECT_EQ(c.state, benchUnitView(&station).state);
    }
    benchUnitUnload(&station);
    NetEvent online = event(NET_EVENT_ONLINE, 9, 0);
    benchUnitEvent(&station, &online);
    EXPECT_EQ(BENCH_UNIT_NO_PLAN, benchUnitView(&station).state);
}

TEST(BenchUnit, RecordNamesNeverLeaveTheFolder) {
    const struct {
        const char *serial, *device, *name;
    } cases[] = {
        {"SN-0042_b", "dev001", "SN-0042_b_20261217-195601"},
        {"", "dev001", "dev001_20261217-195601"},
        {"", "", "unit_20261217-195601"},
        {"../../Windows/x", "dev", "______Windows_x_20261217-195601"},
        {"C:\\a b|c?.json", "dev", "C__a_b_c__json_20261217-195601"},
        {"CON", "dev", "CON_20261217-195601"},
        {"..", "dev", "___20261217-195601"},
        {"\xe5\x8f\x98\xe9\x80\x81\xe5\x99\xa8", "dev",
         "\xe5\x8f\x98\xe9\x80\x81\xe5\x99\xa8_20261217-195601"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.name, benchUnitFileName(c.serial, c.device, "20261217-195601"));
    // Long names are cut at 64 bytes, never inside a character.
    std::string longName;
    for (int i = 0; i < 30; i++) longName += "\xe5\x8f\x98";  // 90 bytes
    std::string cut = benchUnitFileName(longName, "", "S");
    EXPECT_EQ(63u + 2, cut.size()) << cut;
    EXPECT_EQ("_S", cut.substr(cut.size() - 2));
}

TEST(BenchPlanFileTest, AFileIsReadAndRefusedAsTheTerminalConsoleReadsIt) {
    const struct {
        const char* text;
        bool ok;
        const char* error;  // what *error holds, or the name read back
    } cases[] = {
        {"expect-transmitters = 4\nmin-battery = 30\ntimeout = 20\nname = \"dev002\"\nport = 9000\n"
         "station = \"line 3\"\n",
         true, "dev002"},
        {"expect-ids = \"1-3\"\nonly-expected-ids = true\n", true, ""},
        {"timeout = 20\n", false, "the plan holds no check"},
        {"exit-on-online = true\nconfig = \"x.ini\"\n", false, "a plan may not set \"config\""},
        {"exit-on-online = true\nserial = \"A\"\n", false, "a plan may not set \"serial\""},
        {"min-battery = 500\n", false, "min-battery: "},
        {"exit-on-online = true\ntimeout = 0\n", false, "--timeout must be"},
        {"only-expected-ids = true\n", false, "needs --expect-ids"},
        {"expect-ids = \"5-2\"\n", false, "--expect-ids: "},
    };
    std::string path = ::testing::TempDir() + "vorstal_plan_test.toml";
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        << "exit-on-online = true\nstation = \"" << std::string(129, 'x') << "\"\n";
    {
        BenchPlanFile f;
        std::string error;
        EXPECT_FALSE(benchPlanLoad(path, &f, &error));
        EXPECT_EQ("station: longer than 128 bytes", error);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
        BenchPlanFile f;
        std::string error;
        bool ok = benchPlanLoad(path, &f, &error);
        EXPECT_EQ(c.ok, ok) << error;
        if (c.ok) {
            EXPECT_EQ(c.error, f.name);
            EXPECT_EQ(64u, f.sha256.size());
        } else {
            EXPECT_NE(std::string::npos, error.find(c.error)) << error;
        }
    }
    BenchPlanFile f;
    std::string error;
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        << "expect-ids = \"1-3\"\nmax-report-gap = 2.5\nno-link-drop = true\n";
    ASSERT_TRUE(benchPlanLoad(path, &f, &error)) << error;
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 3}), f.options.plan.ids);
    EXPECT_EQ(2.5, f.options.plan.maxReportGap);
    EXPECT_TRUE(f.options.plan.noLinkDrop);
    std::remove(path.c_str());
    EXPECT_FALSE(benchPlanLoad(path, &f, &error));
}
