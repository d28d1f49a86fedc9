// Plan files: a production line's checks in TOML or INI ("expect-ids = \"1-8\""), the
// long option names without their dashes. A plan holds checks, the time-out, the device
// name, the port, the station and the operator, never files, brokers, credentials or the
// unit's serial (it changes per unit): any other key is refused.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "bench/bench_checks.h"

namespace CLI {
class App;
}

// The keys a plan may set, and whether key is one of the checks.
bool benchPlanKeyAllowed(const std::string& key);
bool benchPlanKeyIsCheck(const std::string& key);

// Reads plan text into (key, value) pairs in the order written; a list value comes as
// its items joined by commas. Returns false with *error naming the fault: text that is
// not a plan, a section, a key set twice or not allowed, or a plan without any check.
bool benchPlanRead(const std::string& text, std::vector<std::pair<std::string, std::string>>* items,
                   std::string* error);

// Whether text can name a unit, station or operator in the records: UTF-8 of 1 to 128
// bytes without control characters. False with *why.
bool benchUnitTextUsable(const std::string& text, std::string* why);

// The longest time-out and gap a run or plan may ask for: one year, in seconds.
constexpr double BENCH_MAX_SECONDS = 365.0 * 24 * 3600;

// What the checks' options and the time-out hold, as the command line or a plan gave them.
struct BenchPlanOptions {
    BenchPlan plan;
    std::string idsText;  // --expect-ids as written
    double timeout = 0;   // seconds; 0 = none
    bool timeoutGiven = false, gapGiven = false, reportGapGiven = false;
};

// Adds the checks' options (--exit-on-online to --max-report-gap) to app, in group, writing
// into *o; --timeout is the caller's, into o->timeout.
void benchAddCheckOptions(CLI::App* app, BenchPlanOptions* o, const std::string& group);
// Sets from plan text the options of app that the plan names and that were not given
// already: what was given takes precedence. False with *error: text that is not a plan
// (benchPlanRead) or a value an option refuses ("key: why").
bool benchPlanApply(CLI::App* app, const std::string& text, std::string* error);
// Once app is parsed (and a plan applied): notes which options were given, checks the
// time-out and the gaps against their bounds and reads the ids into o->plan. False with
// *error naming the option.
bool benchPlanSettle(const CLI::App& app, BenchPlanOptions* o, std::string* error);

// A plan file read on its own, as the window console loads one: its checks and time-out,
// and the device name, port, station and operator it sets ("" when it sets none).
struct BenchPlanFile {
    BenchPlanOptions options;
    std::string name, port, station, operatorName;
    std::string sha256;  // of the file's bytes
};
// Reads and checks the plan at path exactly as vorstal-cli --plan does. False with *error.
bool benchPlanLoad(const std::string& path, BenchPlanFile* out, std::string* error);
