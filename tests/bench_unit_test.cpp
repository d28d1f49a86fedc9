// The station judging units one after another (the window console with a plan), and
// plans loaded from files by the same code as vorstal-cli --plan.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_plan.h"
#include "bench/bench_unit.h"

namespace {

// Replays scripted events, ticks and operator actions against a station and compares the units it
// ends and the view it shows, then feeds plan texts to the loader and checks what is read or
// refused. No test sleeps or opens a connection: the helpers below make every time out of a
// millisecond offset, added to this constant for wall time and used bare for the running clock.
// The station tests follow one order: load a plan, arm, feed events, then tick or end, since a
// unit's result is handed over only by a call that ends it. The plan tests go from whole files on
// disk, through single values and misspelt keys given as text, to values merged with those of a
// command line.
constexpr int64_t T0 = 1700000000000;  // wall clock of the first event

// Builds the part that events share. One offset sets both clocks, so atMs 250 gives clockMs 250
// and timeMs T0 + 250. The link fields are filled for every kind, with the connection's start set
// to the event's own time.
NetEvent event(int kind, uint32_t conn, int64_t atMs) {
    NetEvent e = {};
    // Zeroes the whole event first, so fields that a kind does not set, such as acceptedUpTo on a
    // login, read as 0 and not as leftovers.
    e.kind = kind;
    e.conn = conn;
    e.timeMs = T0 + atMs;
    e.clockMs = atMs;
    e.link.connectedMs = T0 + atMs;
    e.link.wasOnline = 1;
    e.link.cause = NET_END_PEER_CLOSED;
    return e;
}

// Adds a transmitter's report to the common event. The battery is given in tens of percent: 9
// stands for 90 % and 2 for 20 %, which is the figure that the failing min-battery message quotes.
NetEvent report(uint32_t conn, int64_t atMs, uint32_t id, int batteryTens) {
    NetEvent e = event(NET_EVENT_REPORT, conn, atMs);
    e.report.transmitterId = id;
    // The level sits in the upper four bits, so 9 becomes 0x90 and the lower four stay clear. The
    // parameter must not exceed 15, or the cast drops the excess.
    e.report.battery = (uint8_t)(batteryTens << 4);
    e.report.rssi = -60;
    e.report.dataLen = 3;
    e.report.data[0] = 0x00;
    e.report.data[1] = 0xFA;
    e.report.data[2] = 0x37;
    // Comes last because it works on the report in place, so the length and the bytes have to be
    // there already.
    netReadReport(&e.report);
    return e;
}

// acceptedUpTo is the highest connection number accepted by the time this one ended. It lets the
// station tell a gateway that came after the removal from a reconnect made before it: with
// offline(5, 10100, 6) connection 6 is an old one, with offline(5, 10100, 5) it is the next unit.
NetEvent offline(uint32_t conn, int64_t atMs, uint32_t acceptedUpTo) {
    NetEvent e = event(NET_EVENT_OFFLINE, conn, atMs);
    e.link.acceptedUpTo = acceptedUpTo;
    return e;
}

// A step of a station's life: an event, a tick, the operator's end, the station armed (a
// serial scanned, with the last connection accepted then), Stop (every connection up to
// conn ended), or the records of the unit that ended not written.
struct Step {
    // Selects which of the fields below count for the step; the builders fill the rest with zeros
    // or empty strings.
    enum { EVENT, TICK, END, ARM, STOP, NOT_FILED } what;
    // Read for EVENT only. The event carries its own times, so such a step leaves atMs at 0.
    NetEvent e;
    // The moment of a TICK, END or ARM in milliseconds on the running clock, with 0 as the test's
    // start.
    int64_t atMs;
    std::string serial;
    // For ARM the last connection accepted at that moment, for STOP the last one that counts as
    // ended. In both cases only a higher number can be the next unit.
    uint32_t conn;
};
// The builders fill Step by position, so the order of its fields is part of their meaning: a field
// added or moved in Step has to be followed in each of them.
Step ev(const NetEvent& e) { return {Step::EVENT, e, 0, "", 0}; }
Step tick(int64_t atMs) { return {Step::TICK, {}, atMs, "", 0}; }
Step endNow(int64_t atMs) { return {Step::END, {}, atMs, "", 0}; }
// With lastAccepted 4, connection 5 is the first that may start the unit. The time matters where
// the unit starts at the arming, which is why one case passes 1000 here.
Step arm(const std::string& s, uint32_t lastAccepted, int64_t atMs = 0) {
    return {Step::ARM, {}, atMs, s, lastAccepted};
}
Step stop(uint32_t lastConn) { return {Step::STOP, {}, 0, "", lastConn}; }
Step notFiled() { return {Step::NOT_FILED, {}, 0, "", 0}; }

// The local stamp stays the same whatever the offset, so the record names expected in the tables
// can be written out in full and do not hang on the time zone of the machine.
BenchUnitNow at(int64_t ms) {
    BenchUnitNow now;
    now.clockMs = ms;
    now.wallMs = T0 + ms;
    now.localStamp = "20261217-195601";
    return now;
}

}  // namespace

// Table-driven: every case gets a station of its own, replays its steps in order, and is then
// compared twice, first by the units that ended and then by the view left at the end.
TEST(BenchUnit, EachUnitIsTheGatewayItWasArmedForJudgedFromItsOwnEvents) {
    struct Ended {
        int verdict;
        std::string name;       // the records' name
        // A piece of text looked for anywhere in the record's JSON, so a case pins just the field
        // it is about.
        std::string recordHas;  // in the record
    };
    struct Case {
        const char* what;
        BenchPlanOptions plan;
        // Chooses what starts a unit and its time-out: the gateway's login, or the arming itself.
        // In the latter case a unit armed at 1000 with a time-out of 10 s is still open at 10999
        // and fails at 11000, although its gateway logged in only at 5000.
        int startsAt;
        std::vector<Step> steps;
        // An empty list is a claim too: no step of the case may have ended a unit.
        std::vector<Ended> ended;  // the units that ended, in order
        int state;                 // at the end
        // Compared as a prefix, so a case may stop at "min-battery: ". Left empty, it demands that
        // the view shows no failing check whatsoever.
        std::string failing;       // how the view starts its failing check
        std::string serial;        // the view's at the end
    };
    // Both checks of this plan are met by something happening, a login and a second distinct
    // transmitter, so a unit can pass before any time-out. None is set here: with reports from
    // transmitters 1 and 2 it passes at the next tick, and with one transmitter the operator's end
    // turns the pending check into a fail.
    BenchPlanOptions twoTx;
    twoTx.plan.online = true;
    twoTx.plan.transmitters = 2;
    // The opposite kind of plan: its checks can be broken early but hold only once the time is up.
    // A good unit therefore passes at the time-out and not sooner, and ending it by hand before
    // that gives aborted.
    BenchPlanOptions battery;
    // Lies between the two levels the cases use: reports at 90 % keep the check and those at 20 %
    // break it.
    battery.plan.minBattery = 50;
    battery.plan.noLinkDrop = true;
    // In seconds, while steps count milliseconds: for a login at 0 the tick at 9999 leaves the
    // unit open and the one at 10000 ends it.
    battery.timeout = 10;
    // A copy of twoTx, so the login check is on as well. The cases send one transmitter's reports
    // only, which keeps the count undecided: it fails at the time-out, but leaves the unit aborted
    // if the operator ends it at 3000.
    BenchPlanOptions threeTx = twoTx;
    threeTx.plan.transmitters = 3;
    threeTx.timeout = 10;
    const int LOGIN = BENCH_UNIT_AT_LOGIN;
    // Shows that ending by hand before the time-out is not an abort in itself. With both
    // transmitters heard by 200 nothing is pending at 300, so the operator's end gives a pass.
    BenchPlanOptions twoTxTimed = twoTx;
    twoTxTimed.timeout = 10;
    // With keepGoing a violation is noted but the unit stays open until every check is decided or
    // the time is up. Low reports at 100 and 300 and a lost link at 500 settle both checks, so the
    // tick at 600 ends it by "checks"; without the lost link it runs on to 10000 and ends by
    // "full-time".
    BenchPlanOptions batteryGoing = battery;
    batteryGoing.plan.keepGoing = true;
    // Most cases arm with connection 4 as the last accepted and let gateway 5 log in at 0, so a
    // tick's time is also the unit's age. A second unit needs three things in the steps: a new
    // arming, the judged gateway's offline, and a login on a connection above both the armed
    // number and that offline's acceptedUpTo. The order in which the last two arrive is free, as a
    // case with the login reported first shows.
    const Case cases[] = {
        {"the checks decided pass the unit at the next tick",
         twoTx,
         LOGIN,
         {arm("SN-1", 4), ev(event(NET_EVENT_ONLINE, 5, 0)), ev(report(5, 100, 1, 9)),
          ev(report(5, 200, 2, 9)), tick(250)},
         {{BENCH_VERDICT_PASS, "SN-1_20261217-195601", "\"serial\": \"SN-1\""}},
         BENCH_UNIT_PASS,
         "",
         "SN-1"},
        {"a violation fails it with the failing check",
         battery,
         LOGIN,
         {arm("SN-2", 4), ev(event(NET_EVENT_ONLINE, 5, 0)), ev(report(5, 100, 1, 2)), tick(250)},
         {{BENCH_VERDICT_FAIL, "SN-2_20261217-195601", "\"verdict\": \"fail\""}},
         BENCH_UNIT_FAIL,
         "min-battery: ",
         "SN-2"},
        {"a violation leaves the checks still pending not decided, named by the violation",
         battery,
         LOGIN,
         {arm("SN-3", 4), ev(event(NET_EVENT_ONLINE, 5, 0)), ev(report(5, 100, 1, 2)), tick(250)},
         {{BENCH_VERDICT_FAIL, "SN-3_20261217-195601", "\"message\": \"ended by violation of min-battery\""}},
         BENCH_UNIT_FAIL,
         "min-battery: ",
         "SN-3"},
        {"not keeping going, a violation before the next tick shows no testing on",
         battery,
         LOGIN,
         {arm("SN-6", 4), ev(event(NET_EVENT_ONLINE, 5, 0)), ev(report(5, 100, 1, 2))},
         {},
         BENCH_UNIT_TESTING,
         "",
         "SN-6"},
        {"keeping going, a violation does not end the unit: it tests on and shows what failed",
         batteryGoing,
         LOGIN,
         {arm("SN-4", 4), ev(event(NET_EVENT_ONLINE, 5, 0)), ev(report(5, 100, 1, 2)), tick(250), tick(9999)},
         {},
         BENCH_UNIT_TESTING,
         "failed, testing on to the time-out: min-battery: 1 report with low battery",
         "SN-4"},
        {"keeping going, every fault is recorded, and the unit ends once every check is decided",
         batteryGoing,
         LOGIN,
         {arm("SN-5", 4), ev(event(NET_EVENT_ONLINE, 5, 0)), ev(report(5, 100, 1, 2)), tick(250),
          ev(report(5, 300, 2, 1)), ev(offline(5, 500, 5)), tick(600)},
         {{BENCH_VERDICT_FAIL, "SN-5_20261217-195601", "\"ended_by\": \"checks\""}},
         BENCH_UNIT_FAIL,
         "min-battery: 2 reports with low battery, the first from transmitter 1 at 20%; also no-link-drop",
         "SN-5"},
        {"keeping going to the time-out with nothing left waiting: it ran its full time, and failed",
         batteryGoing,
         LOGIN,
         {arm("", 4), ev(event(NET_EVENT_ONLINE, 5, 0)), ev(report(5, 100, 1, 2)), tick(9999), tick(10000)},
         {{BENCH_VERDICT_FAIL, "dev001_20261217-195601", "\"ended_by\": \"full-time\""}},
         BENCH_UNIT_FAIL,
         "min-battery: ",
         ""},
        {"a pass at the time-out ran its full time: no time-out ran out on it",
         battery,
         LOGIN,
         {arm("", 4), ev(event(NET_EVENT_ONLINE, 5, 0)), ev(report(5, 100, 1, 9)), tick(9999), tick(10000)},
         {{BENCH_VERDICT_PASS, "dev001_20261217-195601", "\"ended_by\": \"full-time\""}},
         BENCH_UNIT_PASS,
         "",
         ""},
        {"the time-out fails what is still pending, not before",
         threeTx,
         LOGIN,
         {arm("", 4), ev(event(NET_EVENT_ONLINE, 5, 0)), ev(report(5, 100, 1, 9)), tick(9999), tick(10000)},
         {{BENCH_VERDICT_FAIL, "dev001_20261217-195601", "\"ended_by\": \"timeout\""}},
         BENCH_UNIT_FAIL,
         "expect-transmitters: 1 distinct",
         ""},
        {"the operator's end before the time-out leaves what is pending not decided: no pass",
         threeTx,
         LOGIN,
         {arm("", 4), ev(event(NET_EVENT_ONLINE, 5, 0)), ev(report(5, 100, 1, 9)), endNow(3000)},
         {{BENCH_VERDICT_ABORTED, "dev001_20261217-195601", "\"outcome\": \"not-decided\""}},
         BENCH_UNIT_ABORTED,
         "ended before its time-out, not decided: expect-transmitters",
         ""},
        {"the operator's end before the time-out of a unit that never failed a check is no pass either",
         battery,
         LOGIN,
         {arm("", 4), ev(event(NET_EVENT_ONLINE, 5, 0)), ev(report(5, 100, 1, 9)), endNow(1000)},
         {{BENCH_VERDICT_ABORTED, "dev001_20261217-195601", "\"verdict\": \"aborted\""}},
         BENCH_UNIT_ABORTED,
         "ended before its time-out, not decided: min-battery, no-link-drop",
         ""},
        {"the operator's end before the time-out, every check decided: their verdict",
         twoTxTimed,
         LOGIN,
         {arm("", 4), ev(event(NET_EVENT_ONLINE, 5, 0)), ev(report(5, 100, 1, 9)), ev(report(5, 200, 2, 9)),
          endNow(300)},
         {{BENCH_VERDICT_PASS, "dev001_20261217-195601", "\"ended_by\": \"operator\""}},
         BENCH_UNIT_PASS,
         "",
         ""},
        {"the operator's end without a time-out judges the unit as a stop does",
         twoTx,
         LOGIN,
         {arm("", 4), ev(event(NET_EVENT_ONLINE, 5, 0)), ev(report(5, 100, 1, 9)), endNow(3000)},
         {{BENCH_VERDICT_FAIL, "dev001_20261217-195601", "\"ended_by\": \"operator\""}},
         BENCH_UNIT_FAIL,
         "expect-transmitters: ",
         ""},
        {"a check on readings with no report to judge fails at the time-out",
         battery,
         LOGIN,
         {arm("", 4), ev(event(NET_EVENT_ONLINE, 5, 0)), tick(10000)},
         {{BENCH_VERDICT_FAIL, "dev001_20261217-195601", "\"message\": \"no report to judge\""}},
         BENCH_UNIT_FAIL,
         "min-battery: no report to judge",
         ""},
        {"an authentication before any arming starts nothing",
         twoTx,
         LOGIN,
         {ev(event(NET_EVENT_ONLINE, 5, 0)), ev(report(5, 100, 1, 9)), tick(250)},
         {},
         BENCH_UNIT_IDLE,
         "",
         ""},
        {"the judged gateway stays: its login again on its connection, and a connection accepted before the "
         "arming, start nothing and the next serial waits; a gateway after them is the next unit",
         battery,
         LOGIN,
         {arm("S1", 4), ev(event(NET_EVENT_ONLINE, 5, 0)), ev(report(5, 100, 1, 9)), tick(10000),
          arm("S2", 6), ev(event(NET_EVENT_ONLINE, 5, 10500)), ev(report(5, 10600, 2, 1)), tick(10700),
          ev(offline(5, 11000, 6)), ev(event(NET_EVENT_ONLINE, 6, 11100)), tick(11200),
          ev(offline(6, 11300, 6)), ev(event(NET_EVENT_ONLINE, 7, 12000)), ev(report(7, 12100, 3, 9)),
          tick(22000)},
         {{BENCH_VERDICT_PASS, "S1_20261217-195601", "\"serial\": \"S1\""},
          {BENCH_VERDICT_PASS, "S2_20261217-195601", "\"serial\": \"S2\""}},
         BENCH_UNIT_PASS,
         "",
         "S2"},
        {"a reconnect made before the gateway left is not the next unit",
         battery,
         LOGIN,
         {arm("S1", 4), ev(event(NET_EVENT_ONLINE, 5, 0)), ev(report(5, 100, 1, 9)), tick(10000),
          arm("S2", 5), ev(offline(5, 10100, 6)), ev(event(NET_EVENT_ONLINE, 6, 10200)), tick(10300)},
         {{BENCH_VERDICT_PASS, "S1_20261217-195601", "\"serial\": \"S1\""}},
         BENCH_UNIT_REMOVE,
         "",
         "S2"},
        {"a gateway that came after the last one left starts its unit, though the end is reported after its "
         "login",
         battery,
         LOGIN,
         {arm("S1", 4), ev(event(NET_EVENT_ONLINE, 5, 0)), ev(report(5, 100, 1, 9)), tick(10000),
          arm("S2", 5), ev(event(NET_EVENT_ONLINE, 6, 10200)), ev(offline(5, 10100, 5)),
          ev(report(6, 10300, 1, 1)), tick(10400)},
         {{BENCH_VERDICT_PASS, "S1_20261217-195601", "\"serial\": \"S1\""},
          {BENCH_VERDICT_FAIL, "S2_20261217-195601", "\"serial\": \"S2\""}},
         BENCH_UNIT_FAIL,
         "min-battery: ",
         "S2"},
        {"events that land after Stop start no unit and are judged by none",
         twoTx,
         LOGIN,
         {arm("S1", 4), stop(5), ev(event(NET_EVENT_ONLINE, 5, 0)), ev(report(5, 100, 1, 9)), tick(250),
          ev(event(NET_EVENT_ONLINE, 6, 300)), ev(report(6, 400, 1, 9)), ev(offline(6, 500, 6)),
          ev(report(6, 600, 2, 9)), endNow(700)},
         {{BENCH_VERDICT_FAIL, "S1_20261217-195601", "\"ended_by\": \"operator\""}},
         BENCH_UNIT_FAIL,
         "expect-transmitters: 1 distinct",
         "S1"},
        {"a pass whose records could not be written is no pass, until the next unit starts",
         twoTx,
         LOGIN,
         {arm("", 4), ev(event(NET_EVENT_ONLINE, 5, 0)), ev(report(5, 100, 1, 9)), ev(report(5, 200, 2, 9)),
          tick(250), notFiled()},
         {{BENCH_VERDICT_PASS, "dev001_20261217-195601", "\"verdict\": \"pass\""}},
         BENCH_UNIT_UNFILED,
         "",
         ""},
        {"a fail whose records could not be written stays a fail",
         battery,
         LOGIN,
         {arm("", 4), ev(event(NET_EVENT_ONLINE, 5, 0)), ev(report(5, 100, 1, 2)), tick(250), notFiled()},
         {{BENCH_VERDICT_FAIL, "dev001_20261217-195601", "\"verdict\": \"fail\""}},
         BENCH_UNIT_FAIL,
         "min-battery: ",
         ""},
        {"the next armed gateway after an unfiled pass starts a unit of its own",
         twoTx,
         LOGIN,
         {arm("", 4), ev(event(NET_EVENT_ONLINE, 5, 0)), ev(report(5, 100, 1, 9)), ev(report(5, 200, 2, 9)),
          tick(250), notFiled(), ev(offline(5, 900, 5)), arm("N", 6), ev(event(NET_EVENT_ONLINE, 7, 1000))},
         {{BENCH_VERDICT_PASS, "dev001_20261217-195601", "\"verdict\": \"pass\""}},
         BENCH_UNIT_TESTING,
         "",
         "N"},
        {"a unit's own link lost fails --no-link-drop",
         battery,
         LOGIN,
         {arm("", 4), ev(event(NET_EVENT_ONLINE, 5, 0)), ev(offline(5, 500, 5)), tick(600)},
         {{BENCH_VERDICT_FAIL, "dev001_20261217-195601", "\"no-link-drop\""}},
         BENCH_UNIT_FAIL,
         "no-link-drop: ",
         ""},
        {"the terminal console's unit starts at the arming: its time-out counts from there, with or "
         "without a gateway",
         threeTx,
         BENCH_UNIT_AT_ARMING,
         {arm("T", 0, 1000), ev(event(NET_EVENT_ONLINE, 1, 5000)), ev(report(1, 5100, 1, 9)), tick(10999),
          tick(11000)},
         {{BENCH_VERDICT_FAIL, "T_20261217-195601", "\"ended_by\": \"timeout\""}},
         BENCH_UNIT_FAIL,
         "expect-transmitters: 1 distinct",
         "T"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BenchReport base;
        // The JSON result has to open with this tool name, which is checked for each ended unit
        // below.
        base.tool = "vorstal";
        // Stands in for the serial in the names of records and suites when a unit is armed with an
        // empty one.
        base.device = "dev001";
        // Takes the output of calls whose result is not looked at, so that they cannot touch the
        // list of ended units.
        BenchUnitDone none;
        auto fresh = std::make_unique<BenchStation>();  // large: not on the stack
        BenchStation& station = *fresh;
        // False means that loading ended no unit, as must be so on a station just made.
        EXPECT_FALSE(benchUnitLoad(&station, c.plan, base, c.startsAt, at(0), &none));
        // A loaded plan alone leaves the station idle, even where units start at the arming: a
        // serial has to be given first.
        EXPECT_EQ(BENCH_UNIT_IDLE, benchUnitView(&station).state);
        std::vector<BenchUnitDone> ended;
        for (const Step& s : c.steps) {
            // Made anew for each step, so nothing of one unit can show up in the result of the
            // next.
            BenchUnitDone done;
            bool over = false;
            // An event returns no verdict. It only changes what the station knows, which is why a
            // unit with a violation still shows as testing until a tick follows.
            if (s.what == Step::EVENT) benchUnitEvent(&station, &s.e);
            if (s.what == Step::ARM) {
                // Both clocks get the same moment. The 0 means armed; the steps arm only when no
                // unit is under test, so a refusal here is an error.
                EXPECT_EQ(0, benchUnitArm(&station, s.serial, s.conn, s.atMs, T0 + s.atMs));
            }
            // Connections up to this number count as gone, even if their events are delivered
            // later. After stop(5) the login of 5 starts nothing, while the login of 6 starts the
            // unit that is armed.
            if (s.what == Step::STOP) benchUnitConnectionsEnded(&station, s.conn);
            // Reported after the unit has ended: it turns a shown pass into unfiled and leaves a
            // fail as it is, while the verdict already handed over in done keeps its value.
            if (s.what == Step::NOT_FILED) benchUnitNotFiled(&station);
            if (s.what == Step::TICK) over = benchUnitTick(&station, at(s.atMs), &done);
            if (s.what == Step::END) over = benchUnitEnd(&station, BENCH_END_OPERATOR, at(s.atMs), &done);
            // done is collected only when the call says that a unit ended; a tick in the middle of
            // a unit returns false.
            if (over) ended.push_back(done);
        }
        // Has to stop the test on a mismatch, because the loop below uses one index for both
        // lists.
        ASSERT_EQ(c.ended.size(), ended.size());
        for (size_t i = 0; i < ended.size(); i++) {
            EXPECT_EQ(c.ended[i].verdict, ended[i].verdict) << "unit " << i;
            EXPECT_EQ(c.ended[i].name, ended[i].name);
            EXPECT_NE(std::string::npos, ended[i].recordJson.find(c.ended[i].recordHas))
                << ended[i].recordJson;
            // The JUnit suite is the unit's serial, or the device's name without one.
            std::string suite = c.ended[i].name.substr(0, c.ended[i].name.find("_20261217"));
            EXPECT_NE(std::string::npos, ended[i].junitXml.find("<testsuite name=\"" + suite + "\""))
                << ended[i].junitXml;
            // The broker's result is the record without its series, on one line.
            EXPECT_EQ(std::string::npos, ended[i].resultJson.find('\n')) << ended[i].resultJson;
            // Searching backwards from position 0 can match only at the very start, so 0 means
            // that the text begins with this prefix.
            EXPECT_EQ(0u, ended[i].resultJson.rfind("{\"tool\":\"vorstal\",", 0)) << ended[i].resultJson;
        }
        BenchUnitView v = benchUnitView(&station);
        EXPECT_EQ(c.state, v.state);
        EXPECT_EQ(c.serial, v.serial);
        EXPECT_EQ(0u, v.failing.rfind(c.failing, 0)) << v.failing;
        // The prefix test above is true of any text when the prefix is empty, so a case that
        // expects no failing check needs this exact comparison.
        if (c.failing.empty()) {
            EXPECT_EQ("", v.failing);
        }
        // A verdict stays: ticks after the end change nothing.
        if (c.state >= BENCH_UNIT_PASS) {
            // 99000 lies far beyond each time-out in the table, so a unit that was wrongly still
            // open would end here and return true. The condition counts on the enum placing the
            // states of an ended unit from BENCH_UNIT_PASS upwards.
            EXPECT_FALSE(benchUnitTick(&station, at(99000), &none));
            EXPECT_EQ(c.state, benchUnitView(&station).state);
        }
        // Some cases finish with a unit still testing; this ends it before the station is
        // destroyed.
        benchUnitEnd(&station, BENCH_END_OPERATOR, at(99000), &none);
    }
}

// Loading a plan or closing the window with a unit in progress ends that unit in the same
// step, so a gateway's login between the two cannot slip in unjudged; a serial scanned while
// a unit is tested is refused (it is for the one after), and without a plan there is nothing to arm.
TEST(BenchUnit, LoadingAndUnloadingEndTheUnitInProgressInOneStep) {
    BenchPlanOptions plan;
    // No report is sent in this test, so this check stays pending and each unit remains open until
    // the load or unload ends it.
    plan.plan.transmitters = 1;
    BenchReport base;
    base.device = "dev001";
    BenchUnitDone done;
    auto fresh = std::make_unique<BenchStation>();
    BenchStation& station = *fresh;
    // The codes of arming, as this test meets them: 0 is armed, 1 is refused because a unit is
    // under test, 2 is that no plan is loaded.
    EXPECT_EQ(2, benchUnitArm(&station, "X", 20, 0, T0));
    EXPECT_FALSE(benchUnitLoad(&station, plan, base, BENCH_UNIT_AT_LOGIN, at(0), &done));
    EXPECT_EQ(0, benchUnitArm(&station, "A", 20, 0, T0));
    // Connection 21 is above the 20 given at the arming, so this login starts the unit for serial
    // A.
    NetEvent online = event(NET_EVENT_ONLINE, 21, 100);
    benchUnitEvent(&station, &online);
    EXPECT_EQ(BENCH_UNIT_TESTING, benchUnitView(&station).state);
    // The refusal must leave the running unit alone: the record taken below still bears serial A
    // and not B.
    EXPECT_EQ(1, benchUnitArm(&station, "B", 21, 200, T0 + 200));
    // True this time, because a unit was open: its result comes out in done, judged as if the
    // operator had ended it, before the new plan takes hold.
    EXPECT_TRUE(benchUnitLoad(&station, plan, base, BENCH_UNIT_AT_LOGIN, at(300), &done));
    EXPECT_EQ(BENCH_END_OPERATOR, done.endedBy);
    EXPECT_NE(std::string::npos, done.recordJson.find("\"serial\": \"A\"")) << done.recordJson;
    EXPECT_EQ(BENCH_UNIT_IDLE, benchUnitView(&station).state);  // a new plan: not armed
    // Armed with 21 as the last connection accepted, so the gateway on the bench cannot be taken
    // for unit C.
    EXPECT_EQ(0, benchUnitArm(&station, "C", 21, 400, T0 + 400));
    // The station's knowledge of who is online outlives the change of plan; otherwise it would
    // wait for a gateway while the old one was still connected.
    EXPECT_EQ(BENCH_UNIT_REMOVE, benchUnitView(&station).state);  // gateway 21 is still online
    // The offline says that nothing above 21 had been accepted when the gateway left, so 22 is a
    // newcomer and may start unit C.
    NetEvent gone = offline(21, 500, 21), next = event(NET_EVENT_ONLINE, 22, 600);
    benchUnitEvent(&station, &gone);
    // With the old gateway gone the armed station moves from remove to waiting, and only the login
    // that follows starts the test.
    EXPECT_EQ(BENCH_UNIT_WAITING, benchUnitView(&station).state);
    benchUnitEvent(&station, &next);
    // Unloading hands over the open unit just as loading does.
    EXPECT_TRUE(benchUnitUnload(&station, at(700), &done));
    EXPECT_NE(std::string::npos, done.recordJson.find("\"serial\": \"C\"")) << done.recordJson;
    // Without a plan nothing is judged.
    EXPECT_EQ(BENCH_UNIT_NO_PLAN, benchUnitView(&station).state);
    NetEvent later = event(NET_EVENT_ONLINE, 23, 800);
    // The same kind of login that started units A and C; with the plan gone it must leave the
    // state as it is.
    benchUnitEvent(&station, &later);
    EXPECT_EQ(BENCH_UNIT_NO_PLAN, benchUnitView(&station).state);
}

// The serial can be any text that was scanned, so characters that mean something in a path become
// one underscore each: "../../" turns into six and ".." into two, followed by the one that joins
// the stamp. Bytes of UTF-8 characters pass unchanged. An empty serial falls back to the device
// and then to "unit". The stamp also keeps "CON" from being a bare device name on Windows.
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
    // Each round adds one character of three bytes, a size that does not divide 64, so a cut by
    // bytes alone would split a character.
    for (int i = 0; i < 30; i++) longName += "\xe5\x8f\x98";  // 90 bytes
    std::string cut = benchUnitFileName(longName, "", "S");
    // 21 whole characters make 63 bytes and a 22nd would make 66, so the cut falls at 63. The
    // other 2 are "_S": the limit applies to the name before the stamp is added.
    EXPECT_EQ(63u + 2, cut.size()) << cut;
    EXPECT_EQ("_S", cut.substr(cut.size() - 2));
}

// Runs the complete load, from the file through its values to the rules that join several keys,
// such as a tolerance that needs its reference. Errors about one value start with the bare key,
// while those about the options as a whole name them with the command line's dashes.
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
        {"no-sensor-faults = true\nkeep-going = true\ntimeout = 30\n", true, ""},
        // Without a time-out a unit that keeps going would end only by a signal.
        {"no-sensor-faults = true\nkeep-going = true\n", false, "--keep-going needs --timeout"},
        // Keeping going is no check: a plan of it alone judges nothing.
        {"keep-going = true\ntimeout = 30\n", false, "the plan holds no check"},
        {"temp-range = \"15:35\"\ntemp-ref = 25\ntemp-tol = 1.5\nhumidity-range = 30:70\nhumidity-ref = 55\n"
         "humidity-tol = 5\nmax-flat = 600\n",
         true, ""},
        // A reference without its tolerance, or a tolerance alone, is a plan half written.
        {"temp-ref = 25\n", false, "--temp-ref needs --temp-tol"},
        {"temp-tol = 2\nmax-flat = 60\n", false, "--temp-tol needs --temp-ref"},
        {"humidity-ref = 55\n", false, "--humidity-ref needs --humidity-tol"},
        {"temp-range = \"35:15\"\n", false, "--temp-range: \"35:15\" runs backwards"},
        {"humidity-range = 30\n", false, "--humidity-range: \"30\" is not MIN:MAX"},
        // Beyond the window the medians are counted in.
        {"temp-ref = 25\ntemp-tol = 25.1\n", false, "--temp-tol must be"},
        {"temp-ref = 25.05\ntemp-tol = 1\n", false, "--temp-ref must be"},
        {"max-flat = 0\n", false, "--max-flat must be"},
    };
    // One file serves the whole test and is overwritten for each text.
    std::string path = ::testing::TempDir() + "vorstal_plan_test.toml";
    // The stream is a temporary, so it is closed and its data written at the end of this
    // statement, before the plan is loaded. Binary mode keeps the line ends as they are given. The
    // station here is 129 bytes, one more than a plan may hold.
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
        // A new plan for each case, so a name read earlier cannot make a later comparison succeed.
        BenchPlanFile f;
        std::string error;
        bool ok = benchPlanLoad(path, &f, &error);
        EXPECT_EQ(c.ok, ok) << error;
        if (c.ok) {
            // For an accepted plan the column holds the expected name, which is empty where the
            // text sets none.
            EXPECT_EQ(c.error, f.name);
            // A SHA-256 is 32 bytes, which makes 64 hexadecimal digits.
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
    // The range is already expanded to its single numbers, with both ends included.
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 3}), f.options.plan.ids);
    EXPECT_EQ(2.5, f.options.plan.maxReportGap);
    EXPECT_TRUE(f.options.plan.noLinkDrop);
    // The readings' limits arrive in the readings' own steps.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        << "temp-range = \"-5.5:35\"\ntemp-ref = -2.5\ntemp-tol = 1.5\nhumidity-range = 30:70\n"
           "humidity-ref = 55\nhumidity-tol = 5\nmax-flat = 600\n";
    // Loads into the same f as before. The checks are asserted to stop here on failure, because
    // what follows reads the plan's contents.
    ASSERT_TRUE(benchPlanLoad(path, &f, &error)) << error;
    const BenchPlan& p = f.options.plan;
    // Temperatures are held as whole tenths of a degree, so -5.5 becomes -55 and 35 becomes 350.
    // The value 25.05 refused in the table would be 250.5 such steps.
    EXPECT_TRUE(p.tempRange.on && p.tempRange.low == -55 && p.tempRange.high == 350);
    // Humidity is held in whole percent, so its figures arrive unscaled, unlike the temperatures.
    EXPECT_TRUE(p.humidityRange.on && p.humidityRange.low == 30 && p.humidityRange.high == 70);
    // Reference and tolerance use the same tenths: -2.5 and 1.5 become -25 and 15.
    EXPECT_TRUE(p.tempRef.on && p.tempRef.ref == -25 && p.tempRef.tol == 15);
    EXPECT_TRUE(p.humidityRef.on && p.humidityRef.ref == 55 && p.humidityRef.tol == 5);
    EXPECT_EQ(600, p.maxFlat);
    std::remove(path.c_str());
    // The file has just been removed, so this load must fail and not report the plan left in f
    // from before.
    EXPECT_FALSE(benchPlanLoad(path, &f, &error));
}

// Each key takes one kind of value; a plan whose value its key does not take is refused
// with the key's name, never read as far as it goes.
TEST(BenchPlanFileTest, EachKeyTakesOnlyTheValueItNeeds) {
    struct Case {
        const char* name;
        // A std::string and not a char pointer, because one case ends in a NUL byte and a pointer
        // would lose it, along with the reason for the refusal.
        std::string text;
        const char* error;  // found in *error; null when the plan is read
    } cases[] = {
        {"TOML's values", "expect-transmitters = 4\nmin-rssi = -88\nmax-report-gap = 2.5\ntimeout = +1e3\n",
         nullptr},
        {"comments, blank lines, CRLF and a byte order mark",
         "\xEF\xBB\xBF# line 4\r\n\r\n; INI's comment\r\nno-link-drop = true # on\r\n", nullptr},
        {"INI's unquoted text and its nameless section",
         "[default]\nexpect-ids=1-8\nname = dev 7 ; bench 2\n", nullptr},
        {"TOML's escapes and a literal string",
         "no-bad-frames = true\nstation = \"line \\\"3\\\" \\u00e9\"\noperator = 'C:\\ops'\n", nullptr},
        // A plan that turns every check off judges nothing, in each spelling: false itself,
        // and the string or number that a lenient reader takes for it.
        {"every check false", "no-sensor-faults = false\nno-link-drop = false\ntimeout = 5\n",
         "turns no check on"},
        {"a flag as the string \"false\"", "no-sensor-faults = \"false\"\n",
         "no-sensor-faults: true or false"},
        {"a flag as the string \"0\"", "no-sensor-faults = \"0\"\n", "no-sensor-faults: true or false"},
        {"a flag as the number 0", "no-sensor-faults = 0\n", "no-sensor-faults: true or false"},
        {"a flag as yes", "no-sensor-faults = yes\n", "no-sensor-faults: true or false"},
        {"keep-going as a number", "no-sensor-faults = true\nkeep-going = 1\n", "keep-going: true or false"},
        // Numbers: only the whole value, of the kind the key needs, within its bounds.
        {"trailing letters after a number", "exit-on-online = true\nport = 21302abc\n",
         "port: a whole number"},
        {"a number in a string", "exit-on-online = true\nport = \"21302\"\n", "port: a whole number"},
        {"a fraction for a whole number", "exit-on-online = true\nport = 21303.9\n", "port: a whole number"},
        {"an exponent for a whole number", "expect-transmitters = 1e2\n",
         "expect-transmitters: a whole number"},
        {"a port beyond 65535", "exit-on-online = true\nport = 65536\n", "port: 65536 is out of bounds"},
        {"a whole number past 64 bits", "expect-transmitters = 99999999999999999999\n",
         "expect-transmitters: 99999999999999999999 is out of bounds"},
        {"a string where a number is needed", "exit-on-online = true\ntimeout = \"20\"\n",
         "timeout: a number is needed"},
        {"a number past a double's range", "exit-on-online = true\ntimeout = 1e999\n",
         "timeout: 1e999 is out"},
        {"not a number", "exit-on-online = true\ntimeout = nan\n", "timeout: a number is needed"},
        {"a hex number", "exit-on-online = true\ntimeout = 0x10\n", "timeout: a number is needed"},
        {"a fraction without its leading digit", "max-report-gap = .5\n", "max-report-gap: a number"},
        {"a number where text is needed is text", "exit-on-online = true\nname = 7\n", nullptr},
        // Strings: closed on their line, nothing after them, escapes TOML knows.
        {"a string left open", "exit-on-online = true\nstation = \"line 3\n",
         "station: the string is not closed"},
        {"a literal string left open", "exit-on-online = true\nstation = 'line 3\n", "station: the string"},
        {"a string of several lines", "exit-on-online = true\nstation = \"\"\"a\n\"\"\"\n",
         "station: a string of"},
        {"something after a string", "exit-on-online = true\nstation = \"a\" b\n",
         "station: something follows"},
        {"an escape TOML does not know", "exit-on-online = true\nstation = \"a\\q\"\n",
         "station: the string holds"},
        {"an escaped NUL, which would cut the name short", "exit-on-online = true\nname = \"a\\u0000b\"\n",
         "name: the string holds"},
        {"a control character in the station", "exit-on-online = true\nstation = \"a\\u0007\"\n",
         "station: it holds a control character"},
        {"an empty operator", "exit-on-online = true\noperator = \"\"\n", "operator: empty"},
        {"a list", "expect-ids = [1, 2]\n", "expect-ids: text is needed, not a list"},
        {"a range as a list", "temp-range = [15, 35]\n", "temp-range: text is needed, not a list"},
        {"a humidity reference of a fraction", "humidity-ref = 55.5\n", "humidity-ref: a whole number"},
        {"a humidity tolerance past 100 %", "humidity-tol = 101\n", "humidity-tol: 101 is out of bounds"},
        {"no value", "exit-on-online = true\nmin-battery =\n", "min-battery: no value"},
        // The plan's shape.
        {"an unknown key", "exit-on-online = true\nexpect-idz = \"4\"\n", "may not set \"expect-idz\""},
        {"a key twice", "min-battery = 30\nmin-battery = 40\n", "sets \"min-battery\" twice"},
        {"a section", "[checks]\nexit-on-online = true\n", "line 1 opens a section"},
        {"a line without =", "exit-on-online true\n", "line 1 is not \"key = value\""},
        {"a NUL byte", std::string("exit-on-online = true\n") + '\0', "NUL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<BenchPlanValue> values;
        std::string error;
        // Takes the text directly, without a file, and checks key by key. This stage also refuses
        // a plan in which every check is switched off.
        bool ok = benchPlanRead(c.text, &values, &error);
        // The error column doubles as the expected outcome: a null there means that the text must
        // be accepted.
        EXPECT_EQ(c.error == nullptr, ok) << error;
        if (c.error) {
            EXPECT_NE(std::string::npos, error.find(c.error)) << error;
            // A refusal leaves no values at all, even those read before the faulty line. With
            // min-battery given as 30 and then 40, the first line is valid by itself, yet the 30
            // must not remain for a caller to apply.
            EXPECT_TRUE(values.empty());
        }
    }
}

// A key a plan may not set is refused with the allowed key nearest to it, when one is near
// enough to have been meant, and the list of every key.
TEST(BenchPlanFileTest, AMisspeltKeyNamesTheKeyMeantAndEveryKey) {
    struct Case {
        const char* name;
        const char* key;
        // Decides both ways: a key here must be suggested, and a null requires that no suggestion
        // is made, so a far-off key does not lead the reader astray.
        const char* meant;  // null: nothing is near enough
        const char* said;   // said besides, or null
    } cases[] = {
        {"an underscore for the dash", "min_battery", "min-battery", nullptr},
        {"a letter wrong", "expect-idz", "expect-ids", nullptr},
        {"a letter missing", "timout", "timeout", nullptr},
        {"letters swapped", "no-link-dorp", "no-link-drop", nullptr},
        // The unit's serial is the command line's: nothing of a plan is near it.
        {"a key of another kind", "serial", nullptr, nullptr},
        {"a file option", "record", nullptr, nullptr},
        // Where results go is the bench's: a plan naming a database says where it belongs instead.
        {"the results database", "db", nullptr,
         "the results database is the bench's, named on its command line (--db TARGET)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<BenchPlanValue> values;
        std::string error;
        // The first line is a valid check, so the key on the second line is the only ground for
        // refusal. The value 1 plays no part, since an unknown key is refused by its name.
        ASSERT_FALSE(
            benchPlanRead("exit-on-online = true\n" + std::string(c.key) + " = 1\n", &values, &error));
        EXPECT_NE(std::string::npos, error.find("may not set \"" + std::string(c.key) + "\"")) << error;
        if (c.meant)
            EXPECT_NE(std::string::npos, error.find("did you mean \"" + std::string(c.meant) + "\"?"))
                << error;
        else
            EXPECT_EQ(std::string::npos, error.find("did you mean")) << error;
        if (c.said) {
            EXPECT_NE(std::string::npos, error.find(c.said)) << error;
        }
        // Every key listed is one a plan may set, and each of those is listed.
        size_t at = error.find("its keys are:");
        // Stops here if the list is absent, because the position is used in the arithmetic of the
        // next line.
        ASSERT_NE(std::string::npos, at) << error;
        // 13 is the length of "its keys are:", so reading begins just behind the colon.
        std::istringstream list(error.substr(at + 13));
        std::string key;
        int listed = 0;
        // Splits at white space and takes everything to the end of the message. The list therefore
        // has to come last and without commas, or a stray word would be tested as a key and fail.
        while (list >> key) {
            EXPECT_TRUE(benchPlanKeyAllowed(key)) << key;
            listed++;
        }
        // A sample of the keys, searched with a leading space so that each matches at the start of
        // a word: without it "port" would also be found inside "max-report-gap".
        for (const char* k : {"exit-on-online", "min-battery", "timeout", "port", "operator"})
            EXPECT_NE(std::string::npos, error.find(std::string(" ") + k)) << k;
        // A lower bound, so a key may be added without touching this test, while a list that is
        // empty or cut short still fails.
        EXPECT_GE(listed, 17);
    }
}

// Follows values through the three stages used when a plan meets a command line: read, apply,
// settle. The text mixes quoted and bare values, and the expectations show which of two sources
// won.
TEST(BenchPlanFileTest, ValuesArriveAsWrittenAndTheCommandLineTakesPrecedence) {
    std::vector<BenchPlanValue> values;
    std::string error;
    ASSERT_TRUE(
        benchPlanRead("expect-ids = \"1-3\"\nmin-rssi = -88\nmax-report-gap = 2.5\ntimeout = 20\n"
                      "no-link-drop = true\nexit-on-online = false\nport = 9000\nkeep-going = true\n"
                      "station = \"line \\\"3\\\" \\u00e9\"\nname = dev 7 # bench 2\n",
                      &values, &error))
        << error;
    BenchPlanOptions o;
    // Start values that show what applying changes: the plan sets name, port and station, so those
    // are replaced, while it has no operator and "kept" must survive.
    std::string name = "dev001", port = "8800", station, operatorName = "kept";
    o.timeout = 5;  // as if the command line gave --timeout 5
    // The last argument lists the keys given on the command line, which the plan must not
    // override. The default port is not in it, so 9000 replaces 8800, whereas the plan's time-out
    // of 20 is passed over.
    benchPlanApply(values, {&o, &name, &port, &station, &operatorName}, {"timeout"});
    // Comes after applying, because rules that join several options can be judged only once both
    // sources have been merged.
    ASSERT_TRUE(benchPlanSettle(&o, &error)) << error;
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 3}), o.plan.ids);
    EXPECT_EQ(-88, o.plan.minRssi);
    EXPECT_EQ(2.5, o.plan.maxReportGap);
    // Would be 20 if the plan had won over the command line.
    EXPECT_EQ(5, o.timeout);
    EXPECT_TRUE(o.plan.noLinkDrop);
    EXPECT_TRUE(o.plan.keepGoing);
    // A flag may be written as false as long as another check is on, as no-link-drop is here.
    EXPECT_FALSE(o.plan.online);
    // The port is checked as a number when it is read but delivered as text, as the target's type
    // requires.
    EXPECT_EQ("9000", port);
    EXPECT_EQ("line \"3\" \xc3\xa9", station);
    // In a bare value the comment and the space before it are dropped, while the space within the
    // text stays.
    EXPECT_EQ("dev 7", name);
    EXPECT_EQ("kept", operatorName);
}
