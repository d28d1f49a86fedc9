// The run driver both consoles use: a station judging units one after another with a plan.
// The operator arms the station for the next unit (a serial scanned, or a start without
// one); the unit then starts at the first authentication on a connection accepted after
// the arming, once no earlier gateway is still online, so that a unit is always the
// gateway it was armed for. Its events run the plan's checks, and it ends once they are
// decided, at the plan's time-out, or when the operator or a signal ends it. Its verdict
// stays until the next unit starts. The terminal console is a station whose one unit
// starts at the arming, when its port opens.
//
// Which events belong to a unit is decided here alone: events of connections that have
// ended (their offline event seen, or Stop) are dropped before any judgement, and so are
// those of connections older than the unit's first. The network thread gives the events,
// the console's main thread the time and the operator's doings; every call takes the
// station's lock once, so nothing falls between two steps.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "bench/bench_checks.h"
#include "bench/bench_plan.h"
#include "bench/bench_record.h"
#include "server/net_ended.h"
#include "server/net_events.h"

// What the station is doing, as its verdict area shows it.
enum BenchUnitState {
    BENCH_UNIT_NO_PLAN = 0,  // judges nothing
    BENCH_UNIT_IDLE,         // a plan, not armed: waits for a serial (or a start)
    BENCH_UNIT_REMOVE,       // armed, but a gateway that cannot be the unit is still online
    BENCH_UNIT_WAITING,      // armed: waits for a gateway to connect and authenticate
    BENCH_UNIT_TESTING,
    BENCH_UNIT_PASS,
    BENCH_UNIT_FAIL,
    BENCH_UNIT_UNFILED,  // it passed, but its records could not be written: no pass for a line
    BENCH_UNIT_ABORTED,  // ended by the operator or a signal before its time-out, checks not decided
    BENCH_UNIT_STATES
};

// When a unit starts once armed.
enum BenchUnitStart {
    BENCH_UNIT_AT_LOGIN = 0,  // at the first authentication that can be the unit (the window)
    BENCH_UNIT_AT_ARMING,     // at once, its time counted from then (the terminal console)
};

// Gateways authenticated and not yet seen to end: never more than a few at once.
constexpr int BENCH_LIVE_MAX = 8;

struct BenchStation {
    std::mutex lock;
    bool planned = false;
    int startsAt = BENCH_UNIT_AT_LOGIN;
    BenchPlanOptions plan;
    BenchReport base;  // who, where and with what plan: each unit's report starts from it

    bool armed = false;       // the next unit may start
    std::string armedSerial;  // its serial ("" for none)
    // Only a connection accepted after this one can be the next unit: the last accepted at
    // the arming, raised when an earlier gateway ends to the last accepted then.
    uint32_t startAfter = 0;
    NetEvent heldOnline = {};  // an authentication that waits for an older gateway's end
    bool holding = false;

    NetEndedConns ended;  // connections whose late events are dropped
    uint32_t live[BENCH_LIVE_MAX] = {};
    int liveCount = 0;

    bool testing = false;
    int last = BENCH_UNIT_IDLE;  // the last unit's verdict state, or IDLE before the first
    BenchReport report;          // the current or last unit's
    BenchRun run;                // likewise
    uint32_t firstConn = 0;      // the unit's first connection: events of earlier ones are not its own
    int64_t startClockMs = 0;    // netNowMs when it started: its time-out counts on it
    bool decided = false;        // its checks are decided: the next tick ends it
    uint64_t units = 0;          // units started since the plan was loaded
};

// What ending a unit needs from the console: the time on the session's clock and the wall
// clock, the listener's statistics for its record, the local time for its name, and what
// went to a broker.
struct BenchUnitNow {
    int64_t clockMs = 0, wallMs = 0;
    const NetStats* link = nullptr;  // null when the port was never opened
    std::string localStamp;          // "20261217-195601"
    bool broker = false;
    uint64_t brokerEvents = 0, brokerDropped = 0;
};

// A unit that has ended: its verdict, its records and what a console shows of it.
struct BenchUnitDone {
    int verdict = BENCH_VERDICT_FAIL;
    int endedBy = BENCH_END_CHECKS;
    std::string name;        // the files' name without extension
    std::string recordJson;  // the test record, with its series
    std::string junitXml;
    std::string resultJson;  // the test record without its series on one line, as a broker gets it
    std::vector<std::string> summaryLines;
    std::string verdictJson;
};

// Loads a plan; the unit in progress, if any, first ends as the operator's end (then true,
// with *done). base holds the tool, version, device, port, station, operator, the plan's
// name and hash, and the time the run began. The station is not armed afterwards.
bool benchUnitLoad(BenchStation* s, const BenchPlanOptions& plan, const BenchReport& base, int startsAt,
                   const BenchUnitNow& now, BenchUnitDone* done);
// No plan: the station judges nothing more; the unit in progress ends first as
// benchUnitLoad ends it.
bool benchUnitUnload(BenchStation* s, const BenchUnitNow& now, BenchUnitDone* done);
// The device name (UTF-8) and port the console serves, for the records of the unit in
// progress and of the next.
void benchUnitSetDevice(BenchStation* s, const std::string& device, int port);

// Arms the station for the next unit, with its serial ("" for none). lastAccepted is the
// serial of the last connection accepted now (netServerLastAccepted). Returns 0; 1 when a
// unit is in progress (the serial is for the one after it: arm again once it has ended);
// 2 without a plan.
int benchUnitArm(BenchStation* s, const std::string& serial, uint32_t lastAccepted, int64_t clockMs,
                 int64_t wallMs);

// An event of the session, from any thread, before any display has seen it.
void benchUnitEvent(BenchStation* s, const NetEvent* e);
// Stop: every connection up to lastConn (what netServerClose returned) has ended.
void benchUnitConnectionsEnded(BenchStation* s, uint32_t lastConn);

// Why the unit in progress should end at clockMs: BENCH_END_VIOLATION at a check's first
// violation (unless the plan keeps going), BENCH_END_CHECKS when every check is decided (a
// run without checks never is), BENCH_END_TIMEOUT when its time is up; -1 when it goes on
// or none is in progress. Its open gaps and silences count.
int benchUnitDue(BenchStation* s, int64_t clockMs);
// Ends the unit in progress when it is due, in one step. Returns true when one ended.
bool benchUnitTick(BenchStation* s, const BenchUnitNow& now, BenchUnitDone* done);
// Ends the unit in progress now, ended by endedBy (the operator, a signal, or what
// benchUnitDue said). Ended by the operator or a signal before the plan's time-out has
// passed, its checks not yet decided stay so and the unit is aborted. Ended at the time-out
// without a check failing for want of time, it is recorded as BENCH_END_FULL_TIME. False
// when none is in progress.
bool benchUnitEnd(BenchStation* s, int endedBy, const BenchUnitNow& now, BenchUnitDone* done);
// A run that could not start: its records with the verdict "error", why and its code (a
// BenchErrorCode), and the checks asked for.
void benchUnitError(BenchStation* s, const std::string& why, int code, const BenchUnitNow& now,
                    BenchUnitDone* done);

// The unit that just ended could not be filed: a pass becomes BENCH_UNIT_UNFILED, since a
// unit must not leave the line without its record; a fail stays a fail.
void benchUnitNotFiled(BenchStation* s);

// What the verdict area shows.
struct BenchUnitView {
    int state = BENCH_UNIT_NO_PLAN;
    std::string serial;   // the unit's (testing or ended), else the one armed; "" without
    std::string address;  // the unit's gateway ("192.0.2.7"); "" when none authenticated
    std::string failing;  // for a fail, or a unit that keeps going after one: the failing check
                          // and why ("min-battery: ...") and the others that failed; for an
                          // abort: the checks not decided
    uint64_t units = 0;
};
BenchUnitView benchUnitView(BenchStation* s);

// Calls read with the current (or last) unit's report and run under the station's lock,
// for a view that draws them (the transmitter table). read must not call the station.
void benchUnitRead(BenchStation* s, void (*read)(const BenchReport& report, const BenchRun& run, void* ctx),
                   void* ctx);

// A record's file name without extension, from the unit's serial (or, without one, the
// device name) and the local time ("20261217-195601"): outside text never names a folder
// or a device, so everything but letters, digits, '-', '_' and non-ASCII UTF-8 becomes '_',
// and at most 64 bytes of it are kept.
std::string benchUnitFileName(const std::string& serial, const std::string& device,
                              const std::string& localStamp);
