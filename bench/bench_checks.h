// The bench's checks on a gateway and the run's verdict: pure logic, fed with the events
// the display showed and with the link statistics, so that it is tested without sockets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench/bench_readings.h"
#include "bench/bench_series.h"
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
    BENCH_MIN_RSSI,          // --min-rssi DBM
    BENCH_REPORT_GAP,        // --max-report-gap SECONDS
    BENCH_TEMP_RANGE,        // --temp-range MIN:MAX: every temperature read within
    BENCH_HUMIDITY_RANGE,    // --humidity-range MIN:MAX: every humidity read within
    BENCH_TEMP_REF,          // --temp-ref C --temp-tol C: each transmitter's median near it
    BENCH_HUMIDITY_REF,      // --humidity-ref PCT --humidity-tol PCT: likewise
    BENCH_MAX_FLAT,          // --max-flat SECONDS: no transmitter's readings stay the same longer
    BENCH_CHECKS
};

// A check's outcome. One still pending when the operator or a signal cuts a run short of
// its time-out, or when a violation of another ends it, is not decided: what the rest of
// the time would have shown is not known.
enum BenchOutcome { BENCH_PENDING = 0, BENCH_PASS = 1, BENCH_FAIL = 2, BENCH_UNDECIDED = 3 };
// What benchFinish makes of a run cut short with checks not decided (and none failed).
constexpr int BENCH_ABORTED = 4;

// How the run ended.
enum BenchEnd {
    BENCH_END_CHECKS = 0,
    BENCH_END_VIOLATION,
    BENCH_END_TIMEOUT,
    BENCH_END_SIGNAL,
    BENCH_END_ERROR,
    BENCH_END_OPERATOR,  // the window console's operator ended the unit
    BENCH_END_FULL_TIME  // the time-out came and no check failed for want of time: it ran its time
};

constexpr int BENCH_RSSI_UNCHECKED = -1000;  // below any signal a report can carry

// What a reading can say: temperatures in tenths of a degree (a signed 16-bit number), and
// humidities in percent (a signed byte, less the two values that mean a sensor's status).
constexpr int32_t BENCH_TENTHS_LOWEST = -32768, BENCH_TENTHS_HIGHEST = 32767;
constexpr int32_t BENCH_HUMIDITY_LOWEST = -126, BENCH_HUMIDITY_HIGHEST = 127;
// The widest tolerance around a reference: the median's window is counted step by step
// (BENCH_TEMP_STEPS), so any median beyond ref ± tol is known to be.
constexpr int32_t BENCH_TEMP_TOL_MAX = 250;      // tenths of a degree
constexpr int32_t BENCH_HUMIDITY_TOL_MAX = 100;  // percent

// Readings from low to high, both within, in the reading's own steps (tenths of a degree,
// or percent).
struct BenchBand {
    bool on = false;
    int32_t low = 0, high = 0;
};
// A reference and the tolerance either side of it, in the reading's own steps.
struct BenchRef {
    bool on = false;
    int32_t ref = 0, tol = 0;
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
    int minRssi = BENCH_RSSI_UNCHECKED;  // dBm
    double maxReportGap = 0;             // seconds; 0 = not checked
    BenchBand tempRange;                 // tenths of a degree
    BenchBand humidityRange;             // percent
    BenchRef tempRef;                    // tenths of a degree
    BenchRef humidityRef;                // percent
    double maxFlat = 0;                  // seconds; 0 = not checked
    // Not a check: a violation does not end the run, which goes on to its time-out so that
    // every fault is judged and recorded.
    bool keepGoing = false;
};

// Reads a list of transmitter ids such as "1-8,12" (ids 1 to 4294967295, ranges low to
// high, at most TX_MAX_TRANSMITTERS ids in all) into *ids, sorted, each once. False with
// *error saying what is wrong.
bool benchParseIds(const std::string& text, std::vector<uint32_t>* ids, std::string* error);

bool benchRequested(const BenchPlan& plan, int check);
bool benchAnyRequested(const BenchPlan& plan);
const char* benchCheckName(int check);  // the option's name without its dashes

// A kept link: one authentication of a gateway's connection, from its connect to its end.
struct BenchLink {
    uint32_t conn;                     // connection serial
    int64_t connectedMs;               // wall clock (shown); 0 when not known (its online event has not come)
    int64_t authenticatedMs;           // wall clock (shown); 0 likewise
    int64_t endedMs;                   // wall clock (shown); 0 while live
    int32_t endCause;                  // NetEndCause once ended; -1 while live
    uint64_t drops[NET_DROP_REASONS];  // frames dropped on it, from its connect
    uint64_t gaps;                     // heartbeat gaps: count, min, max, sum (ms)
    int64_t gapMinMs, gapMaxMs, gapSumMs;
    int64_t lastBeatClockMs;  // netNowMs of its authentication or last heartbeat; 0 = not known
    uint32_t peerAddr;        // the gateway's IPv4 address, host order; 0 when not known
};

// Links kept for the record: the first ones of a run and always the latest.
constexpr int BENCH_MAX_LINKS = 64;

// A check's limit or what it observed: nothing, a yes/no, a whole number, a number of
// seconds, a word, a list of transmitter ids, or two named numbers (a range's "min" and
// "max", a reference's "ref" and "tol").
struct BenchValue {
    enum Kind { NONE, BOOL, INT, REAL, TEXT, IDS, PAIR } kind = NONE;
    bool flag = false;
    int64_t whole = 0;
    double real = 0;
    std::string text;
    std::vector<uint32_t> ids;
    const char* names[2] = {nullptr, nullptr};  // a pair's names
    double pair[2] = {0, 0};

    static BenchValue none() { return BenchValue(); }
    static BenchValue of(bool v);
    static BenchValue of(int64_t v);
    static BenchValue of(double v);
    static BenchValue of(const char* v);
    static BenchValue of(const std::vector<uint32_t>& v);
    static BenchValue of(const char* name0, double v0, const char* name1, double v1);
};

// One bench run. Written by whoever feeds it; the caller serialises the calls.
struct BenchRun {
    BenchPlan plan;
    BenchSummary summary;
    int outcome[BENCH_CHECKS];
    int violated;  // the check whose violation ended the run, or -1

    bool wasOnline;          // a gateway authenticated during the run
    int64_t linkDropMs;      // wall clock of the first loss of an authenticated link; 0 = none
    int linkDropCause;       // NetEndCause of that loss
    uint64_t reportsJudged;  // every report the checks saw, held in the summary or not
    int lowestBattery;       // percent, of them; when reportsJudged > 0
    int weakestRssi;         // dBm, of them; likewise
    uint64_t unexpectedReports;
    uint32_t firstUnexpected;
    uint64_t lowBatteryReports;
    uint32_t firstLowBattery;  // transmitter of the first report with low battery
    int firstLowBatteryPct;
    uint64_t faultReports;
    uint32_t firstFault;
    int64_t maxGapMs;        // the longest heartbeat gap seen, ended or still open
    uint64_t framesDropped;  // on the gateway's links, from their connect

    BenchLink links[BENCH_MAX_LINKS];
    int32_t linkCount;
    uint64_t linksNotKept;  // links beyond the table, counted in the checks all the same

    int64_t firstOnlineMs;       // wall clock of the run's first authentication; 0 = none
    int64_t firstOnlineClockMs;  // the same on the session's clock
    uint64_t weakReports;        // reports below --min-rssi
    uint32_t firstWeak;          // transmitter of the first of them
    int firstWeakRssi;           // and its signal
    int64_t maxSilenceMs;        // the longest silence of a transmitter judged, ended or still open
    uint32_t silentId;           // the transmitter whose silence passed --max-report-gap first
    bool silentNeverReported;    // it was expected and had not reported since the authentication
    int64_t endClockMs;          // the session's clock at benchFinish; 0 before
    int endFailed;               // checks still pending at benchFinish that the end failed

    // Temperatures and humidities: of every report that carried one, held or not.
    uint64_t readingsJudged;              // reports with a reading
    int32_t lowestTenths, highestTenths;  // when readingsJudged > 0
    int32_t lowestHumidity, highestHumidity;
    uint64_t tempOutside, humidityOutside;            // readings outside --temp-range, --humidity-range
    uint32_t firstTempOutside, firstHumidityOutside;  // the transmitter of the first of each
    int32_t firstTempOutsideTenths, firstHumidityOutsidePct;
    int64_t maxFlatMs;                 // the longest stretch of unchanged readings, ended or still open
    uint32_t flatId;                   // the transmitter whose stretch passed --max-flat first
    int32_t flatTenths, flatHumidity;  // and what it read

    // Readings over time: each transmitter's in the summary's slot order, and the link's.
    BenchTxSeries txSeries[TX_MAX_TRANSMITTERS];
    BenchLinkSeries linkSeries;
    // Each held transmitter's readings counted for the medians and unchanged stretches, in
    // the summary's slot order.
    BenchTxReadings txReadings[TX_MAX_TRANSMITTERS];
};

// Starts a run of plan: every requested check pending.
void benchStart(BenchRun* run, const BenchPlan& plan);
// One event of the session, each once: the reports the display showed, and every link
// event (online, offline, heartbeat, drop) as the session reported it, in any order
// between threads: each carries what it needs.
void benchEvent(BenchRun* run, const NetEvent* e);
// The time now on the session's clock (netNowMs), the one every gap and silence is measured
// on: a heartbeat gap or a transmitter's silence still open counts.
void benchClock(BenchRun* run, int64_t clockMs);
// True once every requested check is decided, or, unless the plan keeps going, one has failed.
bool benchDecided(const BenchRun* run);
// Whether the run ends at its first violation: one has come and the plan does not keep going.
bool benchEndedByViolation(const BenchRun* run);
// The end, at clockMs (netNowMs; wallMs only to show): links still up end with the run.
// A run that ended at a violation leaves every check still pending not decided
// (BENCH_UNDECIDED): its end says nothing of them. Early: the operator or a signal ended the
// run while a time-out was set that had not passed; then a pending check is likewise not
// decided. Else a pending check that something happens fails, one that something never
// happens passes, except that a check on what reports carry fails when no report came, and
// one on each transmitter heard fails when some could not be held. Without a gateway
// authenticated during the run every pending check fails, for want of evidence. The checks
// the end failed for want of time are counted in run->endFailed: not a median off its
// reference, which only the end can judge. Returns BENCH_FAIL when a check failed, else
// BENCH_ABORTED when one is not decided, else BENCH_PASS.
int benchFinish(BenchRun* run, int64_t clockMs, int64_t wallMs, bool early);

// One check as the summary and the records show it: its limit and what was observed,
// its outcome and a message.
struct BenchResult {
    int check;
    BenchValue limit, observed;
    int outcome;
    std::string message;
};
BenchResult benchResult(const BenchRun* run, int check);

// Parses "MIN:MAX" of a reading (temperature in degrees with at most one decimal, or whole
// percent humidity) into *band, in the reading's steps. False with *error saying what is wrong:
// no colon, not a number, finer than a reading's step, MIN above MAX, beyond what a reading
// can say.
bool benchParseBand(const std::string& text, bool temperature, BenchBand* band, std::string* error);
// A value in degrees as whole tenths: false when it is not finite, finer than a tenth or
// beyond low..high tenths.
bool benchTenthsOf(double degrees, int32_t low, int32_t high, int32_t* tenths);
