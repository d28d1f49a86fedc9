// A serial's attempts and the attempts a filter lets through, each in one query.
#include "results/results_query.h"

#include <cstdio>

namespace {

const char* const kAttemptColumns =
    "u.id, u.serial, u.device, u.station, u.operator_name, u.plan_name, u.started, u.day, u.verdict,"
    " u.ended_by, u.record_file, u.started_ms";
constexpr size_t kAttemptColumnCount = 12;

std::string textOf(const ResultsValue& v) { return v ? *v : std::string(); }
int64_t integerOf(const ResultsValue& v) { return v ? strtoll(v->c_str(), nullptr, 10) : 0; }

ResultsAttempt attemptOf(const ResultsRow& r) {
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

bool digits(const std::string& s, size_t at, size_t n) {
    if (at + n > s.size()) return false;
    for (size_t i = at; i < at + n; i++)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}
int number(const std::string& s, size_t at, size_t n) { return atoi(s.substr(at, n).c_str()); }

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
int64_t daysFromCivil(int64_t y, int m, int d) {
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

bool isDay(const std::string& s) {
    if (s.size() != 10 || !digits(s, 0, 4) || s[4] != '-' || !digits(s, 5, 2) || s[7] != '-' ||
        !digits(s, 8, 2))
        return false;
    int y = number(s, 0, 4), m = number(s, 5, 2), d = number(s, 8, 2);
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m >= 1 && m <= 12 && d >= 1 && d <= kDays[m - 1] + (m == 2 && leap);
}

// A time as records write it, 2026-03-01T14:02:11.123+08:00: seconds, their fraction and
// the offset's minutes optional in part ("2026-03-01T14:02+08:00", "...Z"), the offset not.
bool parseTime(const std::string& s, int64_t* ms, std::string* why) {
    auto bad = [&](const char* what) {
        *why = "\"" + s + "\" is no day (YYYY-MM-DD) nor time (YYYY-MM-DDTHH:MM:SS+HH:MM): " + what;
        return false;
    };
    if (s.size() < 16 || !isDay(s.substr(0, 10))) return bad("it does not start with a day");
    if ((s[10] != 'T' && s[10] != ' ') || !digits(s, 11, 2) || s[13] != ':' || !digits(s, 14, 2))
        return bad("no hour and minute after the day");
    int hour = number(s, 11, 2), minute = number(s, 14, 2), second = 0, milli = 0;
    size_t at = 16;
    if (at < s.size() && s[at] == ':') {
        if (!digits(s, at + 1, 2)) return bad("the seconds are not two digits");
        second = number(s, at + 1, 2);
        at += 3;
        if (at < s.size() && s[at] == '.') {
            size_t from = ++at;
            while (at < s.size() && s[at] >= '0' && s[at] <= '9') at++;
            if (at == from) return bad("no digits after the seconds' point");
            std::string frac = (s.substr(from, at - from) + "00").substr(0, 3);
            milli = number(frac, 0, 3);
        }
    }
    if (hour > 23 || minute > 59 || second > 60) return bad("the hour, minute or second is out of range");
    int offsetMinutes = 0;
    if (at < s.size() && s[at] == 'Z') {
        at++;
    } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
        int sign = s[at] == '-' ? -1 : 1;
        if (!digits(s, at + 1, 2)) return bad("the offset's hours are not two digits");
        int oh = number(s, at + 1, 2), om = 0;
        at += 3;
        if (at < s.size() && s[at] == ':') {
            if (!digits(s, at + 1, 2)) return bad("the offset's minutes are not two digits");
            om = number(s, at + 1, 2);
            at += 3;
        }
        if (oh > 23 || om > 59) return bad("the offset is out of range");
        offsetMinutes = sign * (oh * 60 + om);
    } else {
        return bad("it has no offset from UTC (Z or +HH:MM)");
    }
    if (at != s.size()) return bad("there is more after the offset");
    int64_t days = daysFromCivil(number(s, 0, 4), number(s, 5, 2), number(s, 8, 2));
    *ms = ((days * 24 + hour) * 60 + minute - offsetMinutes) * 60000 + (int64_t)second * 1000 + milli;
    return true;
}

}  // namespace

bool resultsFilterTimeValid(const std::string& text, std::string* why) {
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
    attempts->clear();
    for (const ResultsRow& r : rows) {
        if (r.size() != kAttemptColumnCount + 1) {
            *why = "the database gave rows of an unexpected shape";
            return false;
        }
        int64_t id = integerOf(r[0]);
        if (attempts->empty() || attempts->back().unitId != id) attempts->push_back(attemptOf(r));
        if (r[kAttemptColumnCount]) attempts->back().failedChecks.push_back(*r[kAttemptColumnCount]);
    }
    return true;
}

bool resultsAttempts(ResultsConn& conn, const ResultsFilter& filter, std::vector<ResultsAttempt>* attempts,
                     std::string* why) {
    // The values go as parameters; only which conditions apply shapes the text.
    std::string where;
    std::vector<ResultsValue> params;
    auto add = [&](const std::string& condition, const std::string& value) {
        params.push_back(value);
        where += (where.empty() ? " WHERE " : " AND ") + condition + " $" + std::to_string(params.size());
    };
    for (int end = 0; end < 2; end++) {
        const std::string& bound = end == 0 ? filter.since : filter.until;
        if (bound.empty()) continue;
        const char* op = end == 0 ? ">=" : "<=";
        if (isDay(bound)) {
            add(std::string("u.day ") + op, bound);
            continue;
        }
        int64_t ms = 0;
        if (!parseTime(bound, &ms, why)) {
            *why = std::string(end == 0 ? "since: " : "until: ") + *why;
            return false;
        }
        add(std::string("u.started_ms ") + op, std::to_string(ms));
    }
    if (!filter.station.empty()) add("u.station =", filter.station);
    if (!filter.plan.empty()) add("u.plan_name =", filter.plan);
    std::string sql =
        std::string("SELECT ") + kAttemptColumns + " FROM units u" + where + " ORDER BY u.started_ms, u.id";
    std::vector<ResultsRow> rows;
    if (!conn.query(sql, params, &rows, why)) return false;
    attempts->clear();
    attempts->reserve(rows.size());
    for (const ResultsRow& r : rows) {
        if (r.size() != kAttemptColumnCount) {
            *why = "the database gave rows of an unexpected shape";
            return false;
        }
        attempts->push_back(attemptOf(r));
    }
    return true;
}
