/*
 * Judges one transmitter's entry in a test record against the limits that record carries, giving a
 * list of short problem phrases. The checks go through BenchLimits::add first, which files each
 * limit by name and gathers the expected ids. benchTransmitterProblems then looks limits up by
 * name and compares them with the entry's numbers, so a check that was not added is not applied.
 */
#include "bench/bench_problems.h"

#include <algorithm>
#include <cmath>

using json = nlohmann::json;

bool BenchLimits::add(const std::string& name, const json& limit) {
    // Keeps the address, not a copy: limit must stay alive and in place while this object is used.
    // A repeated name replaces the earlier pointer.
    byCheck[name] = &limit;
    return name != "expect-ids" || benchIdsOf(limit, &expected);
}

double BenchLimits::real(const char* check) const {
    auto it = byCheck.find(check);
    if (it == byCheck.end() || !it->second->is_number()) return 0;
    double v = it->second->get<double>();
    // A NaN fails this comparison too and gives 0. As 0 can also be a real limit, callers ask
    // given() first.
    return std::fabs(v) <= BENCH_MAX_SANE_VALUE ? v : 0;
}

bool BenchLimits::band(const char* check, double* lo, double* hi) const {
    auto it = byCheck.find(check);
    if (it == byCheck.end()) return false;
    const json& v = *it->second;
    double x = 0, y = 0;
    if (benchPairNumber(v, "min", &x) && benchPairNumber(v, "max", &y) && x <= y) {
        *lo = x, *hi = y;
        return true;
    }
    // Reached also when min exceeds max. A ref of 21.5 with a tol of 2 gives 19.5 to 23.5.
    if (benchPairNumber(v, "ref", &x) && benchPairNumber(v, "tol", &y) && y >= 0) {
        *lo = x - y, *hi = x + y;
        return true;
    }
    return false;
}

bool benchPairNumber(const json& v, const char* key, double* out) {
    const json& x = BenchRecordReader::member(v, key);
    // Written as a negated <= so that NaN is refused as well; *out is left untouched on failure.
    if (!x.is_number() || !(std::fabs(x.get<double>()) <= BENCH_MAX_SANE_VALUE)) return false;
    *out = x.get<double>();
    return true;
}

bool benchIdsOf(const json& v, std::vector<int64_t>* ids) {
    bool all = v.is_array();
    if (all)
        for (const json& x : v) {
            int64_t id;
            if (benchJsonWhole(x, &id))
                ids->push_back(id);
            else
                all = false;
        }
    // Sorted even after a bad entry, since the lookup by binary search relies on it: [7, 3, 7]
    // becomes 3, 7.
    std::sort(ids->begin(), ids->end());
    ids->erase(std::unique(ids->begin(), ids->end()), ids->end());
    return all;
}

std::vector<std::string> benchTransmitterProblems(const BenchLimits& limits, int64_t id, const json& t,
                                                  BenchRecordReader& r, const std::string& where) {
    std::vector<std::string> why;
    bool isExpected = std::binary_search(limits.expected.begin(), limits.expected.end(), id);
    // Without expected ids every transmitter is judged on silence and report count; with them,
    // only the listed ones are.
    bool judged = limits.expected.empty() || isExpected;
    if (limits.given("only-expected-ids") && !isExpected) why.push_back("not expected");
    // A low_battery count above 0 is enough, even when battery_min meets the limit.
    if (limits.given("min-battery") && (r.number(t, "battery_min", where) < limits.real("min-battery") ||
                                        r.number(t, "low_battery", where) > 0))
        why.push_back("low battery");
    if (limits.given("no-sensor-faults") && r.number(t, "sensor_faults", where) > 0)
        why.push_back("sensor fault");
    if (limits.given("min-rssi") && r.number(t, "rssi_min", where) < limits.real("min-rssi"))
        why.push_back("weak signal");
    if (limits.given("max-report-gap") && judged &&
        r.number(t, "longest_silence_s", where) > limits.real("max-report-gap"))
        why.push_back("silent too long");
    if (limits.given("reports-per-transmitter") && judged &&
        r.number(t, "reports", where) < limits.real("reports-per-transmitter"))
        why.push_back("too few reports");
    // The readings against their limits, where the transmitter had readings.
    double lo = 0, hi = 0;
    // A null temperature_min skips the humidity pass too.
    bool readings = !BenchRecordReader::member(t, "temperature_min").is_null();
    for (int k = 0; k < 2 && readings; k++) {
        std::string what = k == 0 ? "temperature" : "humidity";
        if (limits.band(k == 0 ? "temp-range" : "humidity-range", &lo, &hi) &&
            (r.number(t, (what + "_min").c_str(), where) < lo ||
             r.number(t, (what + "_max").c_str(), where) > hi))
            why.push_back(what + " out of range");
        std::string median = what + "_median";
        if (limits.band(k == 0 ? "temp-ref" : "humidity-ref", &lo, &hi) &&
            !BenchRecordReader::member(t, median.c_str()).is_null()) {
            double m = r.number(t, median.c_str(), where);
            // The band's ends pass: only a median strictly outside is a problem.
            if (m < lo || m > hi) why.push_back(what + " off its reference");
        }
    }
    if (limits.given("max-flat") && r.number(t, "longest_unchanged_s", where) > limits.real("max-flat"))
        why.push_back("readings unchanged too long");
    return why;
}
