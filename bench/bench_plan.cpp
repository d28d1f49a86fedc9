// Plan files, read by a small reader of their own that holds each key to the one kind of
// value it takes: a plan that a lenient reader would half understand is refused instead.
#include "bench/bench_plan.h"

#include <algorithm>
#include <charconv>
#include <new>
#include <vector>

#include "bench/bench_station.h"
#include "protocol/transmitter_index.h"
#include "settings/settings.h"
#include "settings/text_convert.h"

namespace {

enum ValueKind { KIND_FLAG, KIND_WHOLE, KIND_NUMBER, KIND_TEXT };

struct KeyRule {
    const char* key;
    ValueKind kind;
    long long low, high;  // a whole number's bounds
};

// Every key a plan may set and the value it takes. The bounds of the time-out and the gaps
// are benchPlanSettle's, which holds the command line to them too.
const KeyRule kKeys[] = {
    {"exit-on-online", KIND_FLAG, 0, 0},
    {"expect-transmitters", KIND_WHOLE, 1, TX_MAX_TRANSMITTERS},
    {"expect-ids", KIND_TEXT, 0, 0},
    {"only-expected-ids", KIND_FLAG, 0, 0},
    {"reports-per-transmitter", KIND_WHOLE, 1, 1000000000},
    {"min-battery", KIND_WHOLE, 0, 150},
    {"no-sensor-faults", KIND_FLAG, 0, 0},
    {"max-heartbeat-gap", KIND_NUMBER, 0, 0},
    {"no-bad-frames", KIND_FLAG, 0, 0},
    {"no-link-drop", KIND_FLAG, 0, 0},
    {"min-rssi", KIND_WHOLE, -128, 127},
    {"max-report-gap", KIND_NUMBER, 0, 0},
    {"temp-range", KIND_TEXT, 0, 0},
    {"humidity-range", KIND_TEXT, 0, 0},
    {"temp-ref", KIND_NUMBER, 0, 0},
    {"temp-tol", KIND_NUMBER, 0, 0},
    {"humidity-ref", KIND_WHOLE, BENCH_HUMIDITY_LOWEST, BENCH_HUMIDITY_HIGHEST},
    {"humidity-tol", KIND_WHOLE, 0, BENCH_HUMIDITY_TOL_MAX},
    {"max-flat", KIND_NUMBER, 0, 0},
    {"timeout", KIND_NUMBER, 0, 0},
    {"keep-going", KIND_FLAG, 0, 0},
    {"name", KIND_TEXT, 0, 0},
    {"port", KIND_WHOLE, 1, 65535},
    {"station", KIND_TEXT, 0, 0},
    {"operator", KIND_TEXT, 0, 0},
};

const KeyRule* keyRule(const std::string& key) {
    for (const KeyRule& k : kKeys)
        if (key == k.key) return &k;
    return nullptr;
}

// The edit distance between a and b (insertions, deletions, substitutions), for a key
// mistyped by a letter or two. Keys are short; the longest taken is cut to 64 bytes.
size_t editDistance(const std::string& a, const std::string& b) {
    size_t n = std::min(a.size(), (size_t)64), m = b.size();
    std::vector<size_t> row(m + 1);
    for (size_t j = 0; j <= m; j++) row[j] = j;
    for (size_t i = 1; i <= n; i++) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= m; j++) {
            size_t above = row[j];
            row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[m];
}

// Why key is refused, with the key a plan may set that is nearest to it when one is near
// enough to be what was meant, and every key there is.
std::string unknownKey(const std::string& key) {
    const char* nearest = nullptr;
    size_t best = 0;
    for (const KeyRule& k : kKeys) {
        size_t d = editDistance(key, k.key);
        if (!nearest || d < best) {
            nearest = k.key;
            best = d;
        }
    }
    // A third of the key's letters, at least two: "min_battery" finds "min-battery", "serial"
    // finds nothing.
    size_t near = std::max<size_t>(2, key.size() / 3);
    std::string why = "a plan may not set \"" + (key.size() > 64 ? key.substr(0, 64) + "..." : key) + "\"";
    // A plan goes from bench to bench and line to line; where results go is each bench's own.
    if (key == "db" || key == "database")
        why +=
            ": the results database is the bench's, named on its command line (--db TARGET) or in its "
            "service's configuration (VORSTAL_DB), never in a plan.";
    else if (nearest && best <= near)
        why += ": did you mean \"" + std::string(nearest) + "\"?";
    why += " A plan holds only checks, timeout, keep-going, name, port, station and operator; its keys are:";
    for (const KeyRule& k : kKeys) why += std::string(" ") + k.key;
    return why;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string trimmed(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && blank(s[b])) b++;
    while (e > b && blank(s[e - 1])) e--;
    return s.substr(b, e - b);
}

// Whether nothing but blanks or a comment follows a value.
bool onlyComment(const std::string& rest) {
    std::string t = trimmed(rest);
    return t.empty() || t[0] == '#' || t[0] == ';';
}

void appendUtf8(std::string* out, uint32_t cp) {
    if (cp < 0x80) {
        out->push_back((char)cp);
    } else if (cp < 0x800) {
        out->push_back((char)(0xC0 | cp >> 6));
        out->push_back((char)(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out->push_back((char)(0xE0 | cp >> 12));
        out->push_back((char)(0x80 | (cp >> 6 & 0x3F)));
        out->push_back((char)(0x80 | (cp & 0x3F)));
    } else {
        out->push_back((char)(0xF0 | cp >> 18));
        out->push_back((char)(0x80 | (cp >> 12 & 0x3F)));
        out->push_back((char)(0x80 | (cp >> 6 & 0x3F)));
        out->push_back((char)(0x80 | (cp & 0x3F)));
    }
}

// Reads the string whose opening quote is at v[0]: TOML's basic string ("...", with its
// escapes) or literal string ('...'), on one line. Returns the index after the closing
// quote, or 0 with *why.
size_t readQuoted(const std::string& v, std::string* out, std::string* why) {
    char quote = v[0];
    if (v.compare(0, 3, std::string(3, quote)) == 0) {
        *why = "a string of several lines is not a value a plan takes";
        return 0;
    }
    out->clear();
    for (size_t i = 1; i < v.size(); i++) {
        char c = v[i];
        if (c == quote) return i + 1;
        if (c != '\\' || quote == '\'') {
            out->push_back(c);
            continue;
        }
        if (++i == v.size()) break;
        const char* simple = "b\bt\tn\nf\fr\r\"\"\\\\";
        const char* s = simple;
        while (*s && *s != v[i]) s += 2;
        if (*s) {
            out->push_back(s[1]);
            continue;
        }
        size_t digits = v[i] == 'u' ? 4 : v[i] == 'U' ? 8 : 0;
        uint32_t cp = 0;
        bool ok = digits && i + digits < v.size();
        for (size_t k = 1; ok && k <= digits; k++) {
            char h = v[i + k];
            int d = h >= '0' && h <= '9'   ? h - '0'
                    : h >= 'a' && h <= 'f' ? h - 'a' + 10
                    : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                           : -1;
            ok = d >= 0;
            cp = cp << 4 | (uint32_t)(d & 15);
        }
        // A NUL would end the text early wherever it goes as a C string.
        if (!ok || cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            *why = "the string holds an escape a plan does not take (\\" + v.substr(i, 1) + ')';
            return 0;
        }
        appendUtf8(out, cp);
        i += digits;
    }
    *why = "the string is not closed on its line";
    return 0;
}

// Whether t is TOML's whole number ("30", "-88", "+5") or, unless whole, a number with a
// fraction or exponent ("2.5", "1e3"); no other spelling (hex, "1_000", ".5", "inf").
bool numberSpelling(const std::string& t, bool whole) {
    size_t i = t.size() && (t[0] == '+' || t[0] == '-') ? 1 : 0;
    auto digits = [&] {
        size_t from = i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') i++;
        return i > from;
    };
    if (!digits()) return false;
    if (!whole && i < t.size() && t[i] == '.') {
        i++;
        if (!digits()) return false;
    }
    if (!whole && i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        i++;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) i++;
        if (!digits()) return false;
    }
    return i == t.size();
}

// Reads the value v (trimmed, not empty) of a key of rule into *out. False with *why.
bool readValue(const KeyRule& rule, const std::string& v, BenchPlanValue* out, std::string* why) {
    static const char* const needs[] = {"true or false", "a whole number", "a number", "text"};
    if (v[0] == '[' || v[0] == '{') {
        *why = std::string(needs[rule.kind]) + " is needed, not a list or table";
        return false;
    }
    if (v[0] == '"' || v[0] == '\'') {
        size_t end = readQuoted(v, &out->text, why);
        if (end == 0) return false;
        if (!onlyComment(v.substr(end))) {
            *why = "something follows the string";
            return false;
        }
        if (rule.kind == KIND_TEXT) return true;
        *why = std::string(needs[rule.kind]) + " is needed, not a string (" + v.substr(0, end) + ")";
        return false;
    }
    // Unquoted: up to a comment, which a blank sets apart.
    std::string bare = v;
    for (size_t i = 1; i < v.size(); i++)
        if ((v[i] == '#' || v[i] == ';') && blank(v[i - 1])) {
            bare = trimmed(v.substr(0, i));
            break;
        }
    switch (rule.kind) {
        case KIND_FLAG:
            out->flag = bare == "true";
            if (bare == "true" || bare == "false") return true;
            break;
        case KIND_TEXT:
            // INI's value: the text as written.
            out->text = bare;
            return true;
        case KIND_WHOLE:
        case KIND_NUMBER: {
            bool whole = rule.kind == KIND_WHOLE;
            if (!numberSpelling(bare, whole)) break;
            // from_chars takes no "+" and reads in no locale.
            const char* first = bare.data() + (bare[0] == '+');
            const char* last = bare.data() + bare.size();
            if (whole) {
                long long n = 0;
                if (std::from_chars(first, last, n).ec != std::errc() || n < rule.low || n > rule.high) {
                    *why = bare + " is out of bounds (" + std::to_string(rule.low) + " to " +
                           std::to_string(rule.high) + ")";
                    return false;
                }
                out->number = (double)n;
                return true;
            }
            if (std::from_chars(first, last, out->number).ec != std::errc()) {
                *why = bare + " is out of bounds";
                return false;
            }
            return true;
        }
    }
    *why = std::string(needs[rule.kind]) + " is needed, not " + bare;
    return false;
}

bool readPlan(const std::string& text, std::vector<BenchPlanValue>* values, std::string* error) {
    if (text.find('\0') != std::string::npos) {
        *error = "the plan is not text (it holds a NUL byte)";
        return false;
    }
    // A byte order mark, as some Windows editors write one.
    size_t pos = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    bool anyCheck = false, anyOn = false;
    for (int lineNo = 1; pos <= text.size(); lineNo++) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos) eol = text.size();
        std::string line = text.substr(pos, eol - pos);
        pos = eol + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        line = trimmed(line);
        std::string where = "line " + std::to_string(lineNo);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            // INI's nameless section, as some editors write it, is the plan itself.
            size_t close = line.find(']');
            if (close != std::string::npos && trimmed(line.substr(1, close - 1)) == "default" &&
                onlyComment(line.substr(close + 1)))
                continue;
            *error = where + " opens a section (" + line + "); a plan has none";
            return false;
        }
        size_t eq = line.find('=');
        std::string key = trimmed(line.substr(0, eq));
        bool keyOk =
            eq != std::string::npos && !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_';
            });
        if (!keyOk) {
            *error = where + " is not \"key = value\": " + line.substr(0, 60);
            return false;
        }
        const KeyRule* rule = keyRule(key);
        if (!rule) {
            *error = unknownKey(key);
            return false;
        }
        for (const BenchPlanValue& seen : *values)
            if (seen.key == key) {
                *error = "the plan sets \"" + key + "\" twice";
                return false;
            }
        std::string value = trimmed(line.substr(eq + 1)), why;
        BenchPlanValue v;
        v.key = key;
        if (value.empty() || value[0] == '#' || value[0] == ';') {
            *error = key + ": no value (" + where + ")";
            return false;
        }
        // The station and the operator go into every record as they are.
        if (!readValue(*rule, value, &v, &why) ||
            ((key == "station" || key == "operator") && !benchUnitTextUsable(v.text, &why))) {
            *error = key + ": " + why;
            return false;
        }
        if (benchPlanKeyIsCheck(key)) {
            anyCheck = true;
            // A flag set false asks for nothing; every other check's value asks for it.
            anyOn = anyOn || rule->kind != KIND_FLAG || v.flag;
        }
        values->push_back(v);
    }
    if (!anyCheck) {
        *error = "the plan holds no check: a run without one proves nothing";
        return false;
    }
    if (!anyOn) {
        *error = "the plan turns no check on (each it names is false): a run without one proves nothing";
        return false;
    }
    return true;
}

}  // namespace

namespace {

// The checks on the readings, from what was given into o->plan: each range read, each
// reference with its tolerance, each value within what a report can carry.
bool settleReadings(BenchPlanOptions* o, std::string* error) {
    BenchPlan& plan = o->plan;
    plan.tempRange = BenchBand();
    plan.humidityRange = BenchBand();
    plan.tempRef = BenchRef();
    plan.humidityRef = BenchRef();
    std::string why;
    if (o->tempRangeGiven && !benchParseBand(o->tempRangeText, true, &plan.tempRange, &why)) {
        *error = "--temp-range: " + why;
        return false;
    }
    if (o->humidityRangeGiven && !benchParseBand(o->humidityRangeText, false, &plan.humidityRange, &why)) {
        *error = "--humidity-range: " + why;
        return false;
    }
    // A reference without its tolerance (or the other way round) is a plan half written.
    if (o->tempRefGiven != o->tempTolGiven) {
        *error = o->tempRefGiven ? "--temp-ref needs --temp-tol, the tolerance either side of the reference"
                                 : "--temp-tol needs --temp-ref, the reference it is a tolerance of";
        return false;
    }
    if (o->humidityRefGiven != o->humidityTolGiven) {
        *error = o->humidityRefGiven
                     ? "--humidity-ref needs --humidity-tol, the tolerance either side of the reference"
                     : "--humidity-tol needs --humidity-ref, the reference it is a tolerance of";
        return false;
    }
    if (o->tempRefGiven) {
        if (!benchTenthsOf(o->tempRef, BENCH_TENTHS_LOWEST, BENCH_TENTHS_HIGHEST, &plan.tempRef.ref)) {
            *error =
                "--temp-ref must be degrees with at most one decimal, from -3276.8 to 3276.7, as a "
                "report can carry";
            return false;
        }
        if (!benchTenthsOf(o->tempTol, 0, BENCH_TEMP_TOL_MAX, &plan.tempRef.tol)) {
            *error = "--temp-tol must be degrees with at most one decimal, from 0 to 25.0";
            return false;
        }
        plan.tempRef.on = true;
    }
    if (o->humidityRefGiven) {
        // A whole number within its key's bounds, as the command line and the plan hold it.
        if (o->humidityRef < BENCH_HUMIDITY_LOWEST || o->humidityRef > BENCH_HUMIDITY_HIGHEST ||
            o->humidityTol < 0 || o->humidityTol > BENCH_HUMIDITY_TOL_MAX) {
            *error = "--humidity-ref must be whole percent from -126 to 127, --humidity-tol from 0 to 100";
            return false;
        }
        plan.humidityRef = {true, o->humidityRef, o->humidityTol};
    }
    o->maxFlatGiven = o->maxFlatGiven || plan.maxFlat != 0;
    if (o->maxFlatGiven && !(plan.maxFlat > 0 && plan.maxFlat <= BENCH_MAX_SECONDS)) {
        *error = "--max-flat must be a number of seconds above 0 and at most one year";
        return false;
    }
    return true;
}

}  // namespace

bool benchPlanKeyIsCheck(const std::string& key) {
    for (int c = 0; c < BENCH_CHECKS; c++)
        if (key == benchCheckName(c)) return true;
    return false;
}

bool benchPlanKeyAllowed(const std::string& key) { return keyRule(key) != nullptr; }

bool benchPlanKeyRange(const std::string& key, long long* low, long long* high) {
    const KeyRule* rule = keyRule(key);
    if (!rule || rule->kind != KIND_WHOLE) return false;
    *low = rule->low;
    *high = rule->high;
    return true;
}

bool benchPlanRead(const std::string& text, std::vector<BenchPlanValue>* values, std::string* error) {
    values->clear();
    try {
        if (readPlan(text, values, error)) return true;
    } catch (const std::bad_alloc&) {
        *error = "the plan cannot be read: out of memory";
    }
    values->clear();
    return false;
}

bool benchUnitTextUsable(const std::string& text, std::string* why) {
    if (text.empty()) {
        *why = "empty";
        return false;
    }
    if (text.size() > 128) {
        *why = "longer than 128 bytes";
        return false;
    }
    // Well-formed UTF-8 without C0 or C1 controls: the records and reports show it as it is.
    const unsigned char* p = (const unsigned char*)text.data();
    size_t n = text.size();
    for (size_t i = 0; i < n;) {
        uint32_t cp = 0;
        size_t len = utf8Decode(p + i, n - i, &cp);
        if (len == 0) {
            *why = "not UTF-8 text";
            return false;
        }
        if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
            *why = "it holds a control character";
            return false;
        }
        i += len;
    }
    return true;
}

void benchPlanApply(const std::vector<BenchPlanValue>& values, const BenchPlanTargets& to,
                    const std::vector<std::string>& skip) {
    BenchPlanOptions& o = *to.options;
    BenchPlan& plan = o.plan;
    for (const BenchPlanValue& v : values) {
        const std::string& k = v.key;
        if (std::find(skip.begin(), skip.end(), k) != skip.end()) continue;
        // A whole number within its key's bounds (converted only for such a key).
        auto whole = [&v] { return (int)v.number; };
        if (k == "exit-on-online") plan.online = v.flag;
        if (k == "expect-transmitters") plan.transmitters = whole();
        if (k == "expect-ids") {
            o.idsText = v.text;
            plan.idsGiven = true;
        }
        if (k == "only-expected-ids") plan.onlyExpected = v.flag;
        if (k == "reports-per-transmitter") plan.reportsEach = whole();
        if (k == "min-battery") plan.minBattery = whole();
        if (k == "no-sensor-faults") plan.noSensorFaults = v.flag;
        if (k == "max-heartbeat-gap") {
            plan.maxHeartbeatGap = v.number;
            o.gapGiven = true;
        }
        if (k == "no-bad-frames") plan.noBadFrames = v.flag;
        if (k == "no-link-drop") plan.noLinkDrop = v.flag;
        if (k == "min-rssi") plan.minRssi = whole();
        if (k == "max-report-gap") {
            plan.maxReportGap = v.number;
            o.reportGapGiven = true;
        }
        if (k == "temp-range") {
            o.tempRangeText = v.text;
            o.tempRangeGiven = true;
        }
        if (k == "humidity-range") {
            o.humidityRangeText = v.text;
            o.humidityRangeGiven = true;
        }
        if (k == "temp-ref") {
            o.tempRef = v.number;
            o.tempRefGiven = true;
        }
        if (k == "temp-tol") {
            o.tempTol = v.number;
            o.tempTolGiven = true;
        }
        if (k == "humidity-ref") {
            o.humidityRef = whole();
            o.humidityRefGiven = true;
        }
        if (k == "humidity-tol") {
            o.humidityTol = whole();
            o.humidityTolGiven = true;
        }
        if (k == "max-flat") {
            plan.maxFlat = v.number;
            o.maxFlatGiven = true;
        }
        if (k == "timeout") {
            o.timeout = v.number;
            o.timeoutGiven = true;
        }
        if (k == "keep-going") plan.keepGoing = v.flag;
        if (k == "name") *to.name = v.text;
        if (k == "port") *to.port = std::to_string(whole());
        if (k == "station") *to.station = v.text;
        if (k == "operator") *to.operatorName = v.text;
    }
}

bool benchPlanSettle(BenchPlanOptions* o, std::string* error) {
    BenchPlan& plan = o->plan;
    plan.idsGiven = plan.idsGiven || !o->idsText.empty();
    o->timeoutGiven = o->timeoutGiven || o->timeout != 0;
    o->gapGiven = o->gapGiven || plan.maxHeartbeatGap != 0;
    o->reportGapGiven = o->reportGapGiven || plan.maxReportGap != 0;
    // The comparisons are written so that NaN fails them.
    if (o->reportGapGiven && !(plan.maxReportGap > 0 && plan.maxReportGap <= BENCH_MAX_SECONDS)) {
        *error = "--max-report-gap must be a number of seconds above 0 and at most one year";
        return false;
    }
    if (o->timeoutGiven && !(o->timeout > 0 && o->timeout <= BENCH_MAX_SECONDS)) {
        *error = "--timeout must be a number of seconds above 0 and at most " +
                 std::to_string((long long)BENCH_MAX_SECONDS) + " (one year)";
        return false;
    }
    if (plan.keepGoing && !o->timeoutGiven) {
        *error =
            "--keep-going needs --timeout (or timeout in the plan): without one the run would end only "
            "by a signal";
        return false;
    }
    if (o->gapGiven && !(plan.maxHeartbeatGap > 0 && plan.maxHeartbeatGap <= BENCH_MAX_SECONDS)) {
        *error = "--max-heartbeat-gap must be a number of seconds above 0 and at most one year";
        return false;
    }
    if (plan.idsGiven) {
        std::string why;
        if (!benchParseIds(o->idsText, &plan.ids, &why)) {
            *error = "--expect-ids: " + why;
            return false;
        }
    }
    if (plan.onlyExpected && plan.ids.empty()) {
        *error = "--only-expected-ids needs --expect-ids";
        return false;
    }
    return settleReadings(o, error);
}

bool benchPlanLoad(const std::string& path, BenchPlanFile* out, std::string* error) {
    *out = BenchPlanFile();
    std::string text;
    if (settingsReadFile(path, &text, error) != SETTINGS_OK) {
        if (error->empty()) *error = "cannot read " + path;
        return false;
    }
    std::vector<BenchPlanValue> values;
    if (!benchPlanRead(text, &values, error)) return false;
    benchPlanApply(values, {&out->options, &out->name, &out->port, &out->station, &out->operatorName}, {});
    if (!benchPlanSettle(&out->options, error)) return false;
    out->sha256 = benchSha256Hex(text);
    return true;
}
