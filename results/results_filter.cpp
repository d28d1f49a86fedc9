// The filter's condition on the units, with its values as parameters, and the times and
// days a filter takes.
#include "results/results_filter.h"

#include <cstdint>
#include <cstdio>

namespace {

bool digits(const std::string& s, size_t at, size_t n, int* out) {
    if (at + n > s.size()) return false;
    int v = 0;
    for (size_t i = at; i < at + n; i++) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    *out = v;
    return true;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysIn(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : days[m - 1];
}

// Reads YYYY-MM-DD at the start of text; false unless it is a date of the calendar.
bool dateAt(const std::string& s, int* y, int* m, int* d) {
    return digits(s, 0, 4, y) && s.size() >= 10 && s[4] == '-' && digits(s, 5, 2, m) && s[7] == '-' &&
           digits(s, 8, 2, d) && *m >= 1 && *m <= 12 && *d >= 1 && *d <= daysIn(*y, *m);
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// One bound of the filter: a day against the unit's day, a time against its start.
bool bound(const std::string& text, const char* name, const char* op, const std::string& alias,
           std::string* where, std::vector<ResultsValue>* params, std::string* why) {
    if (text.empty()) return true;
    std::string column;
    std::string value;
    int64_t ms = 0;
    if (resultsIsDay(text)) {
        column = alias + ".day";
        value = text;
    } else if (resultsFilterTimeMs(text, &ms)) {
        column = alias + ".started_ms";
        value = std::to_string(ms);
    } else {
        if (why)
            *why = std::string(name) + " \"" + text +
                   "\" is neither a day (YYYY-MM-DD) nor a time as records write it "
                   "(2026-03-01T14:02:11.123+08:00)";
        return false;
    }
    params->push_back(value);
    *where += (where->empty() ? "" : " AND ") + column + " " + op + " $" + std::to_string(params->size());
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

bool resultsIsDay(const std::string& text) {
    int y, m, d;
    return text.size() == 10 && dateAt(text, &y, &m, &d);
}

bool resultsFilterTimeMs(const std::string& s, int64_t* ms) {
    int y, mo, d, h, mi, sec = 0, frac = 0;
    if (!dateAt(s, &y, &mo, &d) || s.size() < 16 || (s[10] != 'T' && s[10] != ' ') || !digits(s, 11, 2, &h) ||
        s[13] != ':' || !digits(s, 14, 2, &mi))
        return false;
    size_t at = 16;
    if (at < s.size() && s[at] == ':') {
        if (!digits(s, at + 1, 2, &sec)) return false;
        at += 3;
        if (at < s.size() && s[at] == '.') {
            size_t from = ++at;
            int scale = 1000;
            for (; at < s.size() && s[at] >= '0' && s[at] <= '9'; at++)
                if (scale > 1) frac = frac * 10 + (s[at] - '0'), scale /= 10;
            if (at == from) return false;
            frac *= scale;
        }
    }
    if (h > 23 || mi > 59 || sec > 60) return false;  // a leap second is a second
    int64_t offsetMs = 0;
    if (at < s.size() && s[at] == 'Z') {
        at++;
    } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
        int oh, om = 0;
        if (!digits(s, at + 1, 2, &oh)) return false;
        if (at + 3 < s.size() && s[at + 3] == ':' && !digits(s, at + 4, 2, &om)) return false;
        if (oh > 23 || om > 59) return false;
        offsetMs = (oh * 60 + om) * 60000LL * (s[at] == '-' ? -1 : 1);
        at += at + 3 < s.size() && s[at + 3] == ':' ? 6 : 3;
    } else {
        return false;  // whose clock it was is unknown
    }
    if (at != s.size()) return false;
    *ms = ((daysFromCivil(y, mo, d) * 24 + h) * 60 + mi) * 60000LL + sec * 1000LL + frac - offsetMs;
    return true;
}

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
