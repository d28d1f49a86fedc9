// What a bench run leaves behind: the summary lines at the end of the log, the last JSON
// object, the test record (one JSON document) and the JUnit XML a CI server reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench/bench_checks.h"
#include "server/net_stats.h"

// "none": the run asked for no check, so nothing was judged. "aborted": the operator or a
// signal ended it before its time-out with checks not decided, none failed: no pass.
enum BenchVerdict {
    BENCH_VERDICT_PASS = 0,
    BENCH_VERDICT_FAIL,
    BENCH_VERDICT_ERROR,
    BENCH_VERDICT_NONE,
    BENCH_VERDICT_ABORTED
};

struct BenchReport {
    std::string tool = "vorstal-cli";
    std::string version;
    std::string device;  // UTF-8
    int port = 0;
    // Who tested which unit where, UTF-8; empty when not given.
    std::string serial, station, operatorName;
    std::string planFile, planSha256;    // the plan as named and its SHA-256 in hex; empty without one
    int64_t startedMs = 0, endedMs = 0;  // wall clock, ms since 1970 UTC
    int64_t startedClockMs = 0;      // the session's clock (netNowMs) at startedMs: the series count from it
    int64_t endedClockMs = 0;        // and at endedMs: the duration counts on it; 0 when not known
    int endedBy = BENCH_END_CHECKS;  // BenchEnd
    int verdict = BENCH_VERDICT_PASS;
    std::string error;               // what went wrong, for the verdict "error"
    int errorCode = 0;               // and its BenchErrorCode (bench_error.h)
    const NetStats* link = nullptr;  // null when the port was never opened
    bool broker = false;             // published to an MQTT broker (--mqtt)
    uint64_t brokerEvents = 0;       // events handed to the publisher
    uint64_t brokerDropped = 0;      // of those, dropped by its queue's bound
};

const char* benchVerdictName(int verdict);
const char* benchEndName(int endedBy);
// The record's name of a check's outcome: "pass", "fail", "not-decided" ("pending" before the end).
const char* benchOutcomeName(int outcome);
// The verdict of a run that asked for checks, from what benchFinish returned.
int benchVerdictOf(int finished);

// The "-- " lines that end a text log: verdict, each check, the link statistics that are
// not zero, the transmitters heard.
std::vector<std::string> benchSummaryLines(const BenchReport& report, const BenchRun& run);
// The last object of a JSON log, "event":"verdict", without its line end.
std::string benchVerdictJson(const BenchReport& report, const BenchRun& run);
// The test record and the JUnit XML, whole documents ending in a line end; the record with
// the readings over time ("series"), indented for a person.
std::string benchRecordJson(const BenchReport& report, const BenchRun& run);
std::string benchJunitXml(const BenchReport& report, const BenchRun& run);
// The broker's result: the same record without its series, as one line of JSON without a
// line end, as a subscriber that reads messages line by line takes it.
std::string benchResultJson(const BenchReport& report, const BenchRun& run);

// Appends text as XML character data (attribute: inside double quotes): markup characters
// as entities, bytes that are not UTF-8 as U+FFFD, characters XML 1.0 cannot hold left out.
void benchAppendXmlText(std::string* out, const std::string& text, bool attribute);

// The gateway's address as the record writes it ("192.0.2.7"), or "" when no gateway
// authenticated: the last link's.
std::string benchGatewayAddress(const BenchRun& run);
