// The filter's condition on the units, with its values as parameters.
#include "results/results_filter.h"

#include <cstdint>

#include "bench/bench_report_read.h"
#include "results/results_unit.h"

namespace {

constexpr int64_t kDayMs = 24 * 3600 * 1000;
constexpr int64_t kEarliestOffsetMs = 14 * 3600 * 1000;  // a station's day starts this long before UTC's
constexpr int64_t kLatestOffsetMs = 12 * 3600 * 1000;    // and ends this long after

void compare(const std::string& column, const char* op, const std::string& value, std::string* where,
             std::vector<ResultsValue>* params) {
    params->push_back(value);
    *where += (where->empty() ? "" : " AND ") + column + " " + op + " $" + std::to_string(params->size());
}

// One bound of the filter: a day against the unit's day, a time against its start.
bool bound(const std::string& text, const char* name, const char* op, const std::string& alias,
           std::string* where, std::vector<ResultsValue>* params, std::string* why) {
    if (text.empty()) return true;
    std::string reason;
    if (!resultsFilterTimeValid(text, &reason)) {
        if (why) *why = std::string(name) + ": " + reason;
        return false;
    }
    int64_t ms = 0;
    if (!benchTimeMs(text, &ms)) {
        // A day: the unit's own day decides; the same bound as a range of starts, wide
        // enough for every offset on earth (-12:00 to +14:00), lets the start's index
        // narrow what is read.
        compare(alias + ".day", op, text, where, params);
        benchTimeMs(text + "T00:00:00Z", &ms);
        ms = op[0] == '>' ? ms - kEarliestOffsetMs : ms + kDayMs + kLatestOffsetMs;
    }
    compare(alias + ".started_ms", op, std::to_string(ms), where, params);
    return true;
}

}  // namespace

bool resultsFilterSql(const ResultsFilter& filter, const std::string& alias, std::string* where,
                      std::vector<ResultsValue>* params, std::string* why) {
    std::string w;
    if (!bound(filter.since, "since", ">=", alias, &w, params, why) ||
        !bound(filter.until, "until", "<=", alias, &w, params, why))
        return false;
    if (!filter.station.empty()) compare(alias + ".station", "=", filter.station, &w, params);
    if (!filter.plan.empty()) compare(alias + ".plan_name", "=", filter.plan, &w, params);
    *where = w.empty() ? "1 = 1" : w;
    return true;
}
