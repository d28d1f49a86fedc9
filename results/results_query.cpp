// A serial's attempts and the attempts a filter lets through, each in one query.
#include "results/results_query.h"

#include <cstdio>

#include "bench/bench_report_read.h"
#include "results/results_filter.h"
#include "results/results_unit.h"

namespace {

// attemptOf reads these columns by position, so their order must match its indexes and
// kAttemptColumnCount must match their number. The u. prefix obliges both queries to call the
// units table u.
const char* const kAttemptColumns =
    "u.id, u.serial, u.device, u.station, u.operator_name, u.plan_name, u.started, u.day, u.verdict,"
    " u.ended_by, u.record_file, u.started_ms";
constexpr size_t kAttemptColumnCount = 12;

// Moves the text out of the row, so a column can be read this way once; a null column becomes an
// empty string.
std::string textOf(ResultsValue& v) { return v ? std::move(*v) : std::string(); }
// Null gives 0, and so does text that does not begin with a number.
int64_t integerOf(const ResultsValue& v) { return v ? strtoll(v->c_str(), nullptr, 10) : 0; }

ResultsAttempt attemptOf(ResultsRow& r) {
    ResultsAttempt a;
    a.unitId = integerOf(r[0]);
    a.serial = textOf(r[1]);
    a.device = textOf(r[2]);
    a.station = textOf(r[3]);
    a.operatorName = textOf(r[4]);
    a.plan = textOf(r[5]);
    a.started = textOf(r[6]);
    a.day = textOf(r[7]);
    a.verdict = textOf(r[8]);
    a.endedBy = textOf(r[9]);
    a.recordFile = textOf(r[10]);
    a.startedMs = integerOf(r[11]);
    return a;
}

// The length test comes first, so the loop cannot read past the end of s.
bool digits(const std::string& s, size_t at, size_t n) {
    if (at + n > s.size()) return false;
    for (size_t i = at; i < at + n; i++)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}
int number(const std::string& s, size_t at, size_t n) { return atoi(s.substr(at, n).c_str()); }

bool isDay(const std::string& s) {
    if (s.size() != 10 || !digits(s, 0, 4) || s[4] != '-' || !digits(s, 5, 2) || s[7] != '-' ||
        !digits(s, 8, 2))
        return false;
    int y = number(s, 0, 4), m = number(s, 5, 2), d = number(s, 8, 2);
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // The month is tested before it indexes kDays. 2024-02-29 passes because the leap year raises
    // 28 to 29; 2023-02-29 fails.
    return m >= 1 && m <= 12 && d >= 1 && d <= kDays[m - 1] + (m == 2 && leap);
}

// A day or a time as records write it (benchTimeMs): false with *why saying which are taken.
bool parseTime(const std::string& s, int64_t* ms, std::string* why) {
    if (benchTimeMs(s, ms)) return true;
    *why = "\"" + s + "\" is no day (YYYY-MM-DD) nor time with its offset (YYYY-MM-DDTHH:MM:SS+HH:MM)";
    return false;
}

}  // namespace

bool resultsFilterTimeValid(const std::string& text, std::string* why) {
    // A plain day is settled here, so *why is written only for text that parseTime refuses too.
    if (isDay(text)) return true;
    int64_t ignored;
    return parseTime(text, &ignored, why);
}

bool resultsHistory(ResultsConn& conn, const std::string& serial, std::vector<ResultsAttempt>* attempts,
                    std::string* why) {
    // The failed checks come along in the same query: one row per failed check, or one
    // with no name for an attempt without; a serial's attempts are few.
    std::string sql = std::string("SELECT ") + kAttemptColumns +
                      ", c.name FROM units u LEFT JOIN checks c ON c.unit_id = u.id AND c.outcome = 'fail'"
                      " WHERE u.serial = $1 ORDER BY u.started_ms, u.id, c.position";
    std::vector<ResultsRow> rows;
    if (!conn.query(sql, {serial}, &rows, why)) return false;
    // Cleared only once the query has succeeded: a failed query leaves the caller's list as it
    // was, while a row of the wrong width ends the read with the earlier attempts already in it.
    attempts->clear();
    for (ResultsRow& r : rows) {
        if (r.size() != kAttemptColumnCount + 1) {
            *why = "the database gave rows of an unexpected shape";
            return false;
        }
        int64_t id = integerOf(r[0]);
        // The order by start and then id keeps one attempt's rows together, so comparing with the
        // last attempt is enough. Attempt 7 with two failed checks comes as two rows: the first
        // adds the attempt, the second only another name.
        if (attempts->empty() || attempts->back().unitId != id) attempts->push_back(attemptOf(r));
        // The extra last column is the check's name, null when the join found no failed check.
        // attemptOf moves from the columns before it, so it is still whole here.
        if (r[kAttemptColumnCount]) attempts->back().failedChecks.push_back(*r[kAttemptColumnCount]);
    }
    return true;
}

bool resultsAttempts(ResultsConn& conn, const ResultsFilter& filter, std::vector<ResultsAttempt>* attempts,
                     std::string* why) {
    std::string where;
    std::vector<ResultsValue> params;
    // "u" must be the alias the query below gives units, and where and params must be passed on
    // together.
    if (!resultsFilterSql(filter, "u", &where, &params, why)) return false;
    std::string sql = std::string("SELECT ") + kAttemptColumns + " FROM units u WHERE " + where +
                      " ORDER BY u.started_ms, u.id";
    std::vector<ResultsRow> rows;
    if (!conn.query(sql, params, &rows, why)) return false;
    attempts->clear();
    attempts->reserve(rows.size());
    for (ResultsRow& r : rows) {
        if (r.size() != kAttemptColumnCount) {
            *why = "the database gave rows of an unexpected shape";
            return false;
        }
        attempts->push_back(attemptOf(r));
    }
    return true;
}
