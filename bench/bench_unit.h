// A station judging units one after another with a plan, as the window console does: a
// unit starts when a gateway authenticates, its events run the plan's checks, and it ends
// once they are decided, at the plan's time-out, or when the operator ends it. Its verdict
// stays until the next gateway authenticates. The network thread gives the events, the UI
// thread the time and the operator's doings; every call takes the station's lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "bench/bench_checks.h"
#include "bench/bench_plan.h"
#include "bench/bench_record.h"
#include "server/net_events.h"

enum BenchUnitState {
    BENCH_UNIT_NO_PLAN = 0,  // judges nothing
    BENCH_UNIT_WAITING,      // a plan, no unit yet
    BENCH_UNIT_TESTING,
    BENCH_UNIT_PASS,
    BENCH_UNIT_FAIL,
    BENCH_UNIT_UNFILED,  // it passed, but its records could not be written: no pass for a line
    BENCH_UNIT_ABORTED   // the operator ended it before its time-out with checks not decided
};

struct BenchStation {
    std::mutex lock;
    int state = BENCH_UNIT_NO_PLAN;
    BenchPlanOptions plan;
    BenchReport base;          // who, where and with what plan: each unit's report starts from it
    std::string nextSerial;    // for the next unit; a unit takes it and leaves it empty
    BenchReport report;        // the current or last unit's
    BenchRun run;              // likewise
    uint32_t firstConn = 0;    // the unit's first connection: events of earlier ones are not its own
    int64_t startClockMs = 0;  // netNowMs of its authentication: the time-out is counted on it
    bool decided = false;      // its checks are decided: the next tick ends it
    uint64_t units = 0;        // units started since the plan was loaded
};

// Loads a plan: no unit until the next authentication. base holds the tool, version, device,
// port, station, operator and the plan's name and hash.
void benchUnitLoad(BenchStation* s, const BenchPlanOptions& plan, const BenchReport& base);
// No plan: the station judges nothing more (a unit in progress is dropped unjudged).
void benchUnitUnload(BenchStation* s);
// The device name (UTF-8) and port the console serves, for the records of the unit in
// progress and of the next.
void benchUnitSetDevice(BenchStation* s, const std::string& device, int port);
// The serial number for the next unit (a scanner's text; "" for none).
void benchUnitSetSerial(BenchStation* s, const std::string& serial);

// An event of the session, from any thread.
void benchUnitEvent(BenchStation* s, const NetEvent* e);

// A unit that has ended: its records and its verdict.
struct BenchUnitDone {
    int verdict = BENCH_VERDICT_FAIL;
    std::string name;        // the files' name without extension
    std::string recordJson;  // the test record, with its series
    std::string junitXml;
};

// The time now (the session's clock and the wall clock): ends the unit whose checks are
// decided or whose time-out has passed. Returns true when one ended, with *done; link is the
// listener's statistics for its record, localStamp the local time for its name.
bool benchUnitTick(BenchStation* s, int64_t clockMs, int64_t wallMs, const NetStats* link,
                   const std::string& localStamp, BenchUnitDone* done);
// The operator ends the unit in progress now (Stop, the end button, closing the window), judged
// as a signal ends a run of the terminal console: before the plan's time-out has passed, its
// checks not yet decided stay so and the unit is aborted. False when none is in progress.
bool benchUnitEnd(BenchStation* s, int64_t clockMs, int64_t wallMs, const NetStats* link,
                  const std::string& localStamp, BenchUnitDone* done);

// The unit that just ended could not be filed: a pass becomes BENCH_UNIT_UNFILED, since a
// unit must not leave the line without its record; a fail stays a fail.
void benchUnitNotFiled(BenchStation* s);

// What the verdict area shows.
struct BenchUnitView {
    int state = BENCH_UNIT_NO_PLAN;
    std::string serial;   // the unit's; "" without
    std::string failing;  // for a fail: the failing check and why ("min-battery: ..."); for an
                          // abort: the checks not decided
    uint64_t units = 0;
};
BenchUnitView benchUnitView(BenchStation* s);

// A record's file name without extension, from the unit's serial (or, without one, the
// device name) and the local time ("20261217-195601"): outside text never names a folder
// or a device, so everything but letters, digits, '-', '_' and non-ASCII UTF-8 becomes '_',
// and at most 64 bytes of it are kept.
std::string benchUnitFileName(const std::string& serial, const std::string& device,
                              const std::string& localStamp);
