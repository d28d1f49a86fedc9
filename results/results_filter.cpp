// The filter's condition on the units, with its values as parameters.
#include "results/results_filter.h"

#include <cstdint>

#include "results/results_unit.h"

namespace {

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
    bool time = resultsTimeMs(text, &ms);  // else a day
    params->push_back(time ? std::to_string(ms) : text);
    *where += (where->empty() ? "" : " AND ") + alias + (time ? ".started_ms " : ".day ") + op + " $" +
              std::to_string(params->size());
    return true;
}

void equal(const std::string& text, const char* column, const std::string& alias, std::string* where,
           std::vector<ResultsValue>* params) {
    if (text.empty()) return;
    params->push_back(text);
    *where +=
        (where->empty() ? "" : " AND ") + alias + "." + column + " = $" + std::to_string(params->size());
}

}  // namespace

bool resultsFilterSql(const ResultsFilter& filter, const std::string& alias, std::string* where,
                      std::vector<ResultsValue>* params, std::string* why) {
    std::string w;
    if (!bound(filter.since, "since", ">=", alias, &w, params, why) ||
        !bound(filter.until, "until", "<=", alias, &w, params, why))
        return false;
    equal(filter.station, "station", alias, &w, params);
    equal(filter.plan, "plan_name", alias, &w, params);
    *where = w.empty() ? "1 = 1" : w;
    return true;
}
