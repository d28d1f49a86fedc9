// The bench's checks on a gateway and the run's verdict: pure logic, fed with the events
// the display showed and with the link statistics, so that it is tested without sockets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/bench_summary.h"
#include "server/net_events.h"
#include "server/net_stats.h"

// The checks, named after their options.
enum BenchCheck {
    BENCH_ONLINE = 0,        // --exit-on-online: a gateway authenticates
    BENCH_TRANSMITTERS,      // --expect-transmitters N: N distinct transmitters report
    BENCH_EXPECTED_IDS,      // --expect-ids LIST: each of them reports
    BENCH_ONLY_EXPECTED,     // --only-expected-ids: no other transmitter reports
    BENCH_REPORTS_EACH,      // --reports-per-transmitter K
    BENCH_MIN_BATTERY,       // --min-battery PCT
    BENCH_NO_SENSOR_FAULTS,  // --no-sensor-faults
    BENCH_HEARTBEAT_GAP,     // --max-heartbeat-gap SECONDS
    BENCH_NO_BAD_FRAMES,     // --no-bad-frames
    BENCH_NO_LINK_DROP,      // --no-link-drop
    BENCH_CHECKS
};

enum BenchOutcome { BENCH_PENDING = 0, BENCH_PASS = 1, BENCH_FAIL = 2 };

// How the run ended.
enum BenchEnd {
    BENCH_END_CHECKS = 0,
    BENCH_END_VIOLATION,
    BENCH_END_TIMEOUT,
    BENCH_END_SIGNAL,
    BENCH_END_ERROR
};

struct BenchPlan {
    bool online = false;
    int transmitters = 0;       // 0 = not checked
    std::vector<uint32_t> ids;  // sorted, each once; empty = no list
    bool idsGiven = false;      // a list was given (one that could not be read stays empty)
    bool onlyExpected = false;  // needs ids
    int reportsEach = 0;        // 0 = not checked
    int minBattery = -1;        // percent; -1 = not checked
    bool noSensorFaults = false;
    double maxHeartbeatGap = 0;  // seconds; 0 = not checked
    bool noBadFrames = false;
    bool noLinkDrop = false;
};

// Reads a list of transmitter ids such as "1-8,12" (ids 1 to 4294967295, ranges low to
// high, at most UI_MAX_TRANSMITTERS ids in all) into *ids, sorted, each once. False with
// *error saying what is wrong.
bool benchParseIds(const std::string& text, std::vector<uint32_t>* ids, std::string* error);

bool benchRequested(const BenchPlan& plan, int check);
bool benchAnyRequested(const BenchPlan& plan);
const char* benchCheckName(int check);  // the option's name without its dashes

// One bench run. Written by whoever feeds it; the caller serialises the calls.
struct BenchRun {
    BenchPlan plan;
    BenchSummary summary;
    int outcome[BENCH_CHECKS];
    int violated;  // the check whose violation ended the run, or -1

    uint32_t onlineConn;  // the connection shown online and not ended; 0 = none
    bool wasOnline;
    int64_t linkDropMs;  // wall clock of the first loss of the authenticated link; 0 = none
    int linkDropCause;   // NetEndCause of that loss, -1 when the statistics did not say
    uint64_t unexpectedReports;
    uint32_t firstUnexpected;
    uint64_t lowBatteryReports;
    uint32_t firstLowBattery;  // transmitter of the first report with low battery
    int firstLowBatteryPct;
    uint64_t faultReports;
    uint32_t firstFault;
    int64_t maxGapMs;  // the longest heartbeat gap seen (ended or still open)
    bool statsSeen;
    uint32_t gatewaySerial;  // the gateway link the statistics last showed
    uint64_t droppedBefore;  // frames dropped on earlier gateway links
    uint64_t framesDropped;  // on the gateway's links, from their connect
};

// Starts a run of plan: every requested check pending.
void benchStart(BenchRun* run, const BenchPlan& plan);
// An event the display showed.
void benchEvent(BenchRun* run, const NetEvent* e);
// The link statistics now; netNow is netNowMs() when they were taken.
void benchLink(BenchRun* run, const NetStats* stats, int64_t netNow);
// True once every requested check is decided or one has failed.
bool benchDecided(const BenchRun* run);
// The end: a pending check that something happens fails, one that something never happens
// passes. Returns BENCH_PASS or BENCH_FAIL.
int benchFinish(BenchRun* run);

// One check as the summary and the records show it: its limit and what was observed
// (a number, a list of ids or a word, as fits the check), its outcome and a message.
struct BenchResult {
    int check;
    nlohmann::json limit, observed;
    int outcome;
    std::string message;
};
BenchResult benchResult(const BenchRun* run, int check);

// The name of a link end cause, as the records write it ("peer-closed").
const char* benchEndCauseName(int cause);
