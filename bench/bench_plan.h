// Plan files: a production line's checks in TOML or INI ("expect-ids = \"1-8\""), the
// long option names without their dashes. A plan holds checks, the time-out, whether a unit
// keeps going after a violation, the device name, the port, the station and the operator,
// never files, brokers, credentials or the unit's serial (it changes per unit): any other
// key is refused.
#pragma once

#include <string>
#include <vector>

#include "bench/bench_checks.h"

// The keys a plan may set, and whether key is one of the checks.
bool benchPlanKeyAllowed(const std::string& key);
bool benchPlanKeyIsCheck(const std::string& key);
// The bounds of a key that takes a whole number (expect-transmitters, min-battery, port,
// ...), which the command line holds its options to as well. False for any other key.
bool benchPlanKeyRange(const std::string& key, long long* low, long long* high);

// One value a plan sets, typed as its key needs: true or false for a flag, a number
// (whole for the keys that count), or text.
struct BenchPlanValue {
    std::string key;
    bool flag = false;
    double number = 0;
    std::string text;
};

// Reads plan text into its values in the order written. One "key = value" a line; a value
// is true or false, a number (TOML's "30", "-88", "2.5", "1e3"), a string in double quotes
// (with TOML's escapes) or single quotes, or for a key that takes text INI's unquoted text
// to the end of the line; "#" or ";" begins a comment. Returns false with *error naming the
// fault and, where there is one, the key: text that is not a plan, a section, a key set
// twice or not allowed, a value its key does not take (a string for a number, "30x", 2.5
// for a whole number, a string left open, a number out of its key's bounds), or a plan
// that turns on no check.
bool benchPlanRead(const std::string& text, std::vector<BenchPlanValue>* values, std::string* error);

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
    // Whether each was given (by the command line or a plan), even as 0; plan.idsGiven
    // likewise for the ids.
    bool timeoutGiven = false, gapGiven = false, reportGapGiven = false;
    // The checks on the readings as given; benchPlanSettle reads them into o->plan.
    std::string tempRangeText, humidityRangeText;  // "MIN:MAX"
    double tempRef = 0, tempTol = 0;               // degrees
    int humidityRef = 0, humidityTol = 0;          // percent
    bool tempRangeGiven = false, humidityRangeGiven = false, tempRefGiven = false, tempTolGiven = false,
         humidityRefGiven = false, humidityTolGiven = false, maxFlatGiven = false;
};

// Where a plan's values go: the checks and time-out, and the device name, port (as text, as
// a command line gives it), station and operator.
struct BenchPlanTargets {
    BenchPlanOptions* options;
    std::string *name, *port, *station, *operatorName;
};
// Sets each of values (read by benchPlanRead) at to, but for the keys in skip: what the
// command line gave takes precedence.
void benchPlanApply(const std::vector<BenchPlanValue>& values, const BenchPlanTargets& to,
                    const std::vector<std::string>& skip);
// Once the command line and the plan are applied: checks the time-out and the gaps against
// their bounds, that keep-going has a time-out to go on to, and reads the ids into o->plan.
// False with *error naming the option.
bool benchPlanSettle(BenchPlanOptions* o, std::string* error);

// A plan file read on its own, as the window console loads one: its checks and time-out,
// and the device name, port, station and operator it sets ("" when it sets none).
struct BenchPlanFile {
    BenchPlanOptions options;
    std::string name, port, station, operatorName;
    std::string sha256;  // of the file's bytes
};
// Reads and checks the plan at path exactly as vorstal-cli --plan does. False with *error.
bool benchPlanLoad(const std::string& path, BenchPlanFile* out, std::string* error);
