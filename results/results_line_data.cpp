// The line report's queries. Counting and grouping happen in the database, which reads the
// rows anyway: the page gets one row per check name for the Pareto and one per unit for
// the measurements, never the rows of every transmitter or link.
#include "results/results_line_data.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

#include "results/results_filter.h"

namespace {

// A cell as a number; false when it is NULL or no finite number.
bool number(const ResultsValue& v, double* out) {
    if (!v || v->empty()) return false;
    char* end = nullptr;
    double x = strtod(v->c_str(), &end);
    if (*end != '\0' || !std::isfinite(x)) return false;
    *out = x;
    return true;
}

int64_t whole(const ResultsValue& v) {
    double x = 0;
    return number(v, &x) ? (int64_t)x : 0;
}

// Runs sql, whose text holds the filter's condition where it says {filter}.
bool run(ResultsConn& conn, const ResultsFilter& filter, std::string sql,
         const std::vector<ResultsValue>& more, std::vector<ResultsRow>* rows, std::string* why) {
    std::string where;
    std::vector<ResultsValue> params;
    if (!resultsFilterSql(filter, "u", &where, &params, why)) return false;
    size_t at = sql.find("{filter}");
    sql.replace(at, 8, where);
    // The statement's own parameters follow the filter's, in the order they appear.
    for (const ResultsValue& v : more) {
        params.push_back(v);
        size_t mark = sql.find("{param}");
        sql.replace(mark, 7, "$" + std::to_string(params.size()));
    }
    return conn.query(sql, params, rows, why);
}

bool readPareto(ResultsConn& conn, const ResultsFilter& filter, ResultsLineData* data, std::string* why) {
    std::vector<ResultsRow> rows;
    if (!run(conn, filter,
             "SELECT c.name, COUNT(*) FROM units u JOIN checks c ON c.unit_id = u.id "
             "WHERE {filter} AND c.outcome = 'fail' GROUP BY c.name ORDER BY COUNT(*) DESC, c.name",
             {}, &rows, why))
        return false;
    for (const ResultsRow& r : rows)
        if (r.size() == 2 && r[0]) data->pareto.push_back({*r[0], whole(r[1])});
    return true;
}

// The limit most units of the range were held to, for each measurement's check.
bool readLimits(ResultsConn& conn, const ResultsFilter& filter, ResultsLineData* data, std::string* why) {
    std::vector<ResultsRow> rows;
    if (!run(
            conn, filter,
            "SELECT c.name, c.limit_value, COUNT(*) FROM units u JOIN checks c ON c.unit_id = u.id "
            "WHERE {filter} AND c.name IN ('min-battery', 'min-rssi', 'max-report-gap', 'max-heartbeat-gap') "
            "AND c.limit_value IS NOT NULL GROUP BY c.name, c.limit_value",
            {}, &rows, why))
        return false;
    for (int k = 0; k < RESULTS_MEASURES; k++) {
        ResultsMeasure& m = data->measures[k];
        int64_t all = 0;
        for (const ResultsRow& r : rows) {
            double limit = 0;
            if (r.size() != 3 || !r[0] || *r[0] != resultsMeasureCheck((ResultsMeasureKind)k) ||
                !number(r[1], &limit))
                continue;
            int64_t units = whole(r[2]);
            all += units;
            // The most units; of equal counts the strictest limit, so the choice is the same every time.
            bool stricter = resultsMeasureLower((ResultsMeasureKind)k) ? limit > m.limit : limit < m.limit;
            if (!m.limited || units > m.limitUnits || (units == m.limitUnits && stricter)) {
                m.limited = true;
                m.limit = limit;
                m.limitUnits = units;
            }
        }
        m.otherLimitUnits = all - m.limitUnits;
    }
    return true;
}

void keep(const ResultsValue& v, double scale, ResultsMeasure* m) {
    double x = 0;
    if (number(v, &x)) m->values.push_back(x * scale);
}

// Each unit's weakest battery and signal and longest silence over its transmitters, and its
// longest heartbeat gap over its links (the records count gaps in ms, the check in s).
bool readMeasures(ResultsConn& conn, const ResultsFilter& filter, ResultsLineData* data, std::string* why) {
    std::vector<ResultsRow> rows;
    if (!run(conn, filter,
             "SELECT MIN(t.battery_min), MIN(t.rssi_min), MAX(t.longest_silence_s) FROM units u "
             "JOIN transmitters t ON t.unit_id = u.id WHERE {filter} GROUP BY u.id",
             {}, &rows, why))
        return false;
    for (const ResultsRow& r : rows) {
        if (r.size() != 3) continue;
        keep(r[0], 1, &data->measures[RESULTS_BATTERY]);
        keep(r[1], 1, &data->measures[RESULTS_RSSI]);
        keep(r[2], 1, &data->measures[RESULTS_SILENCE]);
    }
    rows.clear();
    if (!run(conn, filter,
             "SELECT MAX(l.heartbeat_gap_max_ms) FROM units u JOIN links l ON l.unit_id = u.id "
             "WHERE {filter} GROUP BY u.id",
             {}, &rows, why))
        return false;
    for (const ResultsRow& r : rows)
        if (r.size() == 1) keep(r[0], 0.001, &data->measures[RESULTS_HEARTBEAT_GAP]);
    return true;
}

// The newest units, and the newest not passed, up to their bounds.
void pickListed(ResultsLineData* data) {
    size_t notPassed = 0;
    const std::vector<ResultsAttempt>& a = data->attempts;
    for (size_t i = a.size(); i-- > 0;) {
        bool newest = a.size() - 1 - i < RESULTS_LINE_NEWEST;
        bool failed = a[i].verdict != "pass" && notPassed < RESULTS_LINE_NOT_PASSED;
        if (!newest && notPassed >= RESULTS_LINE_NOT_PASSED) break;
        if (a[i].verdict != "pass") notPassed++;
        if (newest || failed) data->listed.push_back(i);
    }
}

// The error and the failed checks of the listed units not passed: those started no earlier
// than the oldest of them.
bool readDetails(ResultsConn& conn, const ResultsFilter& filter, ResultsLineData* data, std::string* why) {
    std::vector<int64_t> ids;
    int64_t fromMs = INT64_MAX;
    for (size_t i : data->listed) {
        const ResultsAttempt& a = data->attempts[i];
        if (a.verdict == "pass") continue;
        ids.push_back(a.unitId);
        fromMs = std::min(fromMs, a.startedMs);
    }
    if (ids.empty()) return true;
    std::sort(ids.begin(), ids.end());
    std::vector<ResultsRow> rows;
    if (!run(conn, filter,
             "SELECT u.id, u.error, c.name FROM units u LEFT JOIN checks c ON c.unit_id = u.id AND "
             "c.outcome = 'fail' WHERE {filter} AND u.verdict <> 'pass' AND u.started_ms >= {param} "
             "ORDER BY u.id, c.position",
             {std::to_string(fromMs)}, &rows, why))
        return false;
    for (const ResultsRow& r : rows) {
        if (r.size() != 3) continue;
        int64_t id = whole(r[0]);
        if (!std::binary_search(ids.begin(), ids.end(), id)) continue;
        if (data->details.empty() || data->details.back().unitId != id) {
            data->details.push_back({});
            data->details.back().unitId = id;
            data->details.back().error = r[1].value_or("");
        }
        if (r[2]) data->details.back().failedChecks.push_back(*r[2]);
    }
    return true;
}

}  // namespace

const char* resultsMeasureCheck(ResultsMeasureKind kind) {
    static const char* checks[] = {"min-battery", "min-rssi", "max-report-gap", "max-heartbeat-gap"};
    return kind >= 0 && kind < RESULTS_MEASURES ? checks[kind] : "";
}

bool resultsMeasureLower(ResultsMeasureKind kind) { return kind == RESULTS_BATTERY || kind == RESULTS_RSSI; }

bool resultsLineRead(ResultsConn& conn, const ResultsFilter& filter, ResultsLineData* data,
                     std::string* why) {
    *data = ResultsLineData();
    // The filter refused here says why in the page's own words, before any query runs.
    std::string where;
    std::vector<ResultsValue> params;
    if (!resultsFilterSql(filter, "u", &where, &params, why)) return false;
    if (!resultsAttempts(conn, filter, &data->attempts, why) || !readPareto(conn, filter, data, why) ||
        !readLimits(conn, filter, data, why) || !readMeasures(conn, filter, data, why))
        return false;
    pickListed(data);
    return readDetails(conn, filter, data, why);
}
