// The HTML report: the verdict and the unit at the top, the checks (failures first), the
// link, the transmitters, and per transmitter its readings over time as small inline SVG
// charts with the limits drawn. Everything comes from the record, nothing from the clock or
// the machine, so the same record always gives the same page. A record may come from
// anywhere (a broker, a shared folder): every text of it, names included, is escaped, and
// what the page cannot read is listed at its top, not guessed.
#include "bench/bench_report_html.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include "bench/bench_problems.h"
#include "bench/bench_record.h"
#include "bench/bench_report_read.h"

using json = nlohmann::json;

namespace {

// What the page draws of a record at most, with room above what vorstal-cli writes (500
// transmitters, 64 links, a dozen checks, 256 points a series); the rest is noted.
constexpr size_t MAX_TRANSMITTERS = 1000;
constexpr size_t MAX_LINKS = 128;
constexpr size_t MAX_CHECKS = 64;
constexpr size_t MAX_POINTS = 1024;
constexpr size_t MAX_COUNTS = 32;   // named counts of one object (frames dropped by reason)
constexpr size_t MAX_FIELDS = 64;   // columns of a series
constexpr size_t MAX_RANGES = 100;  // id ranges written out in one text
// The largest value a chart reads, about 30 years in ms: no reading, gap or time is larger.
constexpr double MAX_CHART_VALUE = BENCH_MAX_SANE_VALUE;

// ---- Text ----

std::string esc(const std::string& text) {
    std::string out;
    benchAppendHtmlText(&out, text);
    return out;
}

std::string fixed(double v, int decimals) {
    char b[48];
    snprintf(b, sizeof(b), "%.*f", decimals, v);
    return b;
}

// Elapsed time since the start: "4:05", "1:02:03"; within the first minute "12.5 s".
std::string elapsed(double ms) {
    ms = std::min(std::max(ms, 0.0), MAX_CHART_VALUE);
    long long s = (long long)std::floor(ms / 1000);
    char b[32];
    if (ms < 60000)
        snprintf(b, sizeof(b), "%.1f s", ms / 1000);
    else if (s >= 3600)
        snprintf(b, sizeof(b), "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else
        snprintf(b, sizeof(b), "%lld:%02lld", s / 60, s % 60);
    return b;
}

// The time of day of a record's ISO time ("2026-03-01T14:02:11.123+08:00": "14:02:11").
std::string clockOf(const std::string& iso) { return iso.size() >= 19 ? iso.substr(11, 8) : iso; }

// Sorted transmitter ids as ranges: "1-8, 12"; past MAX_RANGES ranges, how many more ids.
std::string idRanges(const std::vector<int64_t>& ids) {
    std::string s;
    size_t ranges = 0;
    for (size_t i = 0; i < ids.size(); ranges++) {
        if (ranges == MAX_RANGES) return s + " and " + std::to_string(ids.size() - i) + " more";
        size_t j = i;
        while (j + 1 < ids.size() && ids[j] < INT64_MAX && ids[j + 1] == ids[j] + 1) j++;
        s += (s.empty() ? "" : ", ") + std::to_string(ids[i]);
        if (j > i) s += "-" + std::to_string(ids[j]);
        i = j + 1;
    }
    return s;
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    return s;
}

const char* unitOf(const std::string& check) {
    if (check == "max-heartbeat-gap" || check == "max-report-gap" || check == "max-flat") return " s";
    if (check == "min-battery" || check == "humidity-range" || check == "humidity-ref") return " %";
    if (check == "min-rssi") return " dBm";
    if (check == "temp-range" || check == "temp-ref")
        return " \xC2\xB0"
               "C";
    return "";
}

// A reading or limit as short as it is exact: "25", "23.5", "24.65".
std::string shortNumber(double v) {
    char b[48];
    snprintf(b, sizeof(b), "%.6g", v);
    return b;
}

// A check's limit or observation as the page shows it; what is no such value is noted.
std::string valueText(BenchRecordReader& read, const json& v, const std::string& check,
                      const std::string& what) {
    if (v.is_null()) return "\xE2\x80\x94";  // an em dash: nothing
    if (v.is_boolean()) return v.get<bool>() ? "yes" : "no";
    if (v.is_array()) {
        std::vector<int64_t> ids;
        if (!benchIdsOf(v, &ids)) read.note(what, "not a list of transmitter ids");
        return ids.empty() ? "none" : idRanges(ids);
    }
    if (v.is_string()) {
        std::string s = v.get<std::string>();
        if (benchCutText(&s, BENCH_RECORD_MAX_TEXT)) read.note(what, "too long, only its start shown");
        return s;
    }
    if (v.is_number_float())
        return std::isfinite(v.get<double>()) ? fixed(v.get<double>(), 3) + unitOf(check) : "?";
    if (v.is_number()) return v.dump() + unitOf(check);
    double a = 0, b = 0;
    if (v.is_object() && v.size() == 2 && benchPairNumber(v, "min", &a) && benchPairNumber(v, "max", &b))
        return shortNumber(a) + " \xE2\x80\xA6 " + shortNumber(b) + unitOf(check);
    if (v.is_object() && v.size() == 2 && benchPairNumber(v, "ref", &a) && benchPairNumber(v, "tol", &b))
        return shortNumber(a) + " \xC2\xB1 " + shortNumber(b) + unitOf(check);
    read.note(what, "not a value a check has");
    return "?";
}

// ---- Charts ----

constexpr int W = 600, H = 100;  // a chart's drawing units; the page stretches them

// A drawing coordinate, kept near the chart whatever the value.
int coord(double v) { return std::isfinite(v) ? (int)std::lround(std::min(std::max(v, -1e6), 1e6)) : 0; }

// One point of a series as a chart draws it: its times since the start, its range and its
// last value, the silence before it and the faults in it.
struct Sample {
    double t0, t1;
    bool has;  // carries a value (a bucket of sensor faults has no temperature)
    double lo, hi, last;
    double gapMs;
    double faults;
};

struct Axis {
    double lo, hi;
    int y(double v) const { return coord(H - 6 - (v - lo) / (hi - lo) * (H - 12)); }
};

int xOf(double t, double durationMs) { return coord(std::min(std::max(t / durationMs, 0.0), 1.0) * W); }

struct ChartLook {
    const char* name;     // "Temperature"
    const char* unit;     // "°C"
    int decimals;         // of the values shown
    double minSpan;       // the least range of the axis, so that a flat line stays flat
    bool limitGiven;      // a limit is drawn
    double limit;         // the limit, below which a value fails
    const char* limitIs;  // "min" or "max"
};

// A band of values within the limits (a range, or a reference and its tolerance), shaded.
struct Band {
    double lo, hi;
};

// Values for an axis's ticks from lo to hi: steps of 1, 2 or 5 times a power of ten, three
// to six of them.
std::vector<double> ticksOf(double lo, double hi) {
    std::vector<double> ticks;
    double span = hi - lo;
    if (!(span > 0) || !std::isfinite(span)) return ticks;
    double step = std::pow(10, std::floor(std::log10(span / 4)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (span / (step * m) <= 5) {
            step *= m;
            break;
        }
    for (double v = std::ceil(lo / step) * step; v <= hi && ticks.size() < 8; v += step)
        ticks.push_back(std::fabs(v) < step / 1e6 ? 0 : v);
    return ticks;
}

// A tick's text with as many decimals as its step needs.
std::string tickText(double v, double step) {
    int decimals = step >= 1 ? 0 : std::min(6, (int)std::ceil(-std::log10(step) - 1e-9));
    return fixed(v, decimals);
}

std::string rect(const char* cls, int x0, int x1, int y, int height) {
    return std::string("<rect class=\"") + cls + "\" x=\"" + std::to_string(x0) + "\" y=\"" +
           std::to_string(y) + "\" width=\"" + std::to_string(std::max(x1 - x0, 1)) + "\" height=\"" +
           std::to_string(height) + "\"";
}

// Shades silences longer than silenceMs, and the one still open at the end.
void appendSilences(std::string* out, const std::vector<Sample>& samples, double durationMs,
                    double silenceMs) {
    double lastT = -1;
    for (const Sample& s : samples) {
        if (s.gapMs > silenceMs)
            *out += rect("silence", xOf(s.t0 - s.gapMs, durationMs), xOf(s.t0, durationMs), 0, 100) + "/>";
        lastT = std::max(lastT, s.t1);
    }
    if (lastT >= 0 && durationMs - lastT > silenceMs)
        *out += rect("silence", xOf(lastT, durationMs), W, 0, 100) + "/>";
}

// The trace visits each point's min and max, so every excursion shows; it breaks at a
// silence longer than breakMs. A point alone in its stretch is a marker of its own, as a line
// of no length may not show. Faults are ticks at the bottom.
void appendTrace(std::string* out, const std::vector<Sample>& samples, double durationMs, const Axis& a,
                 double breakMs) {
    std::string d, faults, dots;
    bool open = false;
    int segmentPoints = 0, lastX = 0, lastY = 0;
    auto dot = [&] {
        dots += "<circle class=\"dot\" cx=\"" + std::to_string(lastX) + "\" cy=\"" + std::to_string(lastY) +
                "\" r=\"2\"/>";
    };
    for (const Sample& s : samples) {
        if (s.faults > 0) faults += "M" + std::to_string(xOf(s.t0, durationMs)) + " 100v-14";
        if (!s.has) continue;
        int x = xOf((s.t0 + s.t1) / 2, durationMs);
        int ylo = a.y(s.lo), yhi = a.y(s.hi), ylast = a.y(s.last);
        bool restart = !open || (breakMs > 0 && s.gapMs > breakMs);
        if (restart && open && segmentPoints == 1) dot();
        d += (restart ? "M" : "L") + std::to_string(x) + " " + std::to_string(ylo);
        if (yhi != ylo) d += "V" + std::to_string(yhi);
        if (ylast != yhi && ylast != ylo) d += "V" + std::to_string(ylast);
        segmentPoints = restart ? 1 : segmentPoints + 1;
        lastX = x;
        lastY = ylast;
        open = true;
    }
    if (segmentPoints == 1) dot();
    *out += "<path class=\"trace\" d=\"" + d + "\"/>" + dots;
    if (!faults.empty()) *out += "<path class=\"fault\" d=\"" + faults + "\"/>";
}

// The time axis under a chart: the run's start, its quarters and its end.
void appendAxis(std::string* out, double durationMs) {
    *out += "<div class=\"axis\">";
    for (int i = 0; i <= 4; i++) *out += "<span>" + elapsed(durationMs * i / 4) + "</span>";
    *out += "</div>";
}

// A chart of samples over the run, with its limit and bands drawn, silences past silenceMs
// shaded, and the values of both axes beside it.
std::string chart(const std::vector<Sample>& samples, double durationMs, const ChartLook& look,
                  const std::vector<Band>& bands, double breakMs, double silenceMs,
                  const std::string& label) {
    double lo = 0, hi = 0;
    bool any = false;
    for (const Sample& s : samples) {
        if (!s.has) continue;
        lo = any ? std::min(lo, s.lo) : s.lo;
        hi = any ? std::max(hi, s.hi) : s.hi;
        any = true;
    }
    std::string out =
        std::string("<figure class=\"chart\"><figcaption><b>") + look.name + "</b> " + look.unit;
    if (any)
        out += " <span class=\"range\">" + fixed(lo, look.decimals) + " \xE2\x80\xA6 " +
               fixed(hi, look.decimals) + "</span>";
    if (look.limitGiven)
        out += std::string(" <span class=\"limit-label\">") + look.limitIs + " " +
               fixed(look.limit, look.decimals) + "</span>";
    for (const Band& b : bands)
        out += " <span class=\"limit-label\">" + fixed(b.lo, look.decimals) + " \xE2\x80\xA6 " +
               fixed(b.hi, look.decimals) + "</span>";
    if (!any) return out + "</figcaption><div class=\"none\">no reading</div></figure>";
    if (look.limitGiven) {
        lo = std::min(lo, look.limit);
        hi = std::max(hi, look.limit);
    }
    for (const Band& b : bands) {
        lo = std::min(lo, b.lo);
        hi = std::max(hi, b.hi);
    }
    if (hi - lo < look.minSpan) {
        double mid = (hi + lo) / 2;
        lo = mid - look.minSpan / 2;
        hi = mid + look.minSpan / 2;
    }
    Axis a{lo - (hi - lo) * 0.05, hi + (hi - lo) * 0.05};
    // The values of the value axis: labels beside the drawing (text inside a drawing that
    // stretches would stretch with it), grid lines within it.
    std::vector<double> ticks = ticksOf(a.lo, a.hi);
    double step = ticks.size() > 1 ? ticks[1] - ticks[0] : 1;
    std::string labels, grid;
    for (double t : ticks) {
        int y = a.y(t);
        labels += "<span style=\"top:" + std::to_string(y) + "%\">" + tickText(t, step) + "</span>";
        grid += "M0 " + std::to_string(y) + "H600";
    }
    for (int q = 1; q < 4; q++) grid += "M" + std::to_string(W * q / 4) + " 0V100";
    out += "</figcaption><div class=\"plot\"><div class=\"ticks\">" + labels +
           "</div><svg viewBox=\"0 0 600 100\" preserveAspectRatio=\"none\" role=\"img\" aria-label=\"" +
           esc(label) + "\"><path class=\"grid\" d=\"" + grid + "\"/>";
    if (silenceMs > 0) appendSilences(&out, samples, durationMs, silenceMs);
    for (const Band& b : bands) {
        int top = a.y(b.hi), bottom = a.y(b.lo);
        out += rect("band", 0, W, top, std::max(bottom - top, 1)) + "/>";
        out += "<path class=\"limit\" d=\"M0 " + std::to_string(top) + "H600M0 " + std::to_string(bottom) +
               "H600\"/>";
    }
    if (look.limitGiven)
        out += "<path class=\"limit\" d=\"M0 " + std::to_string(a.y(look.limit)) + "H600\"/>";
    appendTrace(&out, samples, durationMs, a, breakMs);
    out += "</svg></div>";
    appendAxis(&out, durationMs);
    return out + "</figure>";
}

// The rows of a series ("fields" names its columns, "points" holds its rows), bounded.
struct Series {
    double bucketMs = 0;
    std::map<std::string, size_t> field;
    const json* points = nullptr;
    size_t rows = 0;  // of points, those drawn
    // The column of a field, or none (SIZE_MAX): found once, then read row by row.
    size_t col(const std::string& name) const {
        auto f = field.find(name);
        return f == field.end() ? SIZE_MAX : f->second;
    }
    // A row's cell; 0 and not present when it is missing, null or no number a chart takes.
    static double at(const json& row, size_t col, bool* present = nullptr) {
        bool ok = row.is_array() && col < row.size() && row[col].is_number() &&
                  std::fabs(row[col].get<double>()) <= MAX_CHART_VALUE;
        if (present) *present = ok;
        return ok ? row[col].get<double>() : 0;
    }
    double get(const json& row, const char* name, bool* present = nullptr) const {
        return at(row, col(name), present);
    }
};

// Whether a cell is one a chart takes: a number of a sane size, or null for none.
bool chartCell(const json& v) {
    return v.is_null() || (v.is_number() && std::fabs(v.get<double>()) <= MAX_CHART_VALUE);
}

// The series of owner (at where), its rows bounded; rows and cells a chart cannot take are
// noted once here and read as nothing.
Series seriesOf(BenchRecordReader& read, const json& owner, const std::string& where) {
    Series s;
    const json* series = read.object(owner, "series", where);
    if (!series) return s;
    std::string at = BenchRecordReader::path(where, "series");
    s.bucketMs = std::min(std::max(read.number(*series, "bucket_ms", at), 0.0), MAX_CHART_VALUE);
    if (const json* fields = read.array(*series, "fields", at))
        for (size_t i = 0; i < fields->size() && i < MAX_FIELDS; i++)
            if ((*fields)[i].is_string()) s.field[(*fields)[i].get<std::string>()] = i;
    s.points = read.array(*series, "points", at);
    if (!s.points) return s;
    s.rows = std::min(s.points->size(), MAX_POINTS);
    std::string points = BenchRecordReader::path(at, "points");
    if (s.points->size() > MAX_POINTS)
        read.note(points, std::to_string(s.points->size()) + " points, the first " +
                              std::to_string(MAX_POINTS) + " drawn");
    size_t bad = 0;
    for (size_t i = 0; i < s.rows; i++) {
        const json& row = (*s.points)[i];
        if (!row.is_array()) {
            bad++;
            continue;
        }
        for (size_t c = 0; c < row.size() && c < MAX_FIELDS; c++) bad += !chartCell(row[c]);
    }
    if (bad > 0) read.note(points, std::to_string(bad) + " rows or values that are no reading, not drawn");
    return s;
}

std::vector<Sample> samplesOf(const Series& s, const char* what) {
    std::vector<Sample> out;
    if (!s.points) return out;
    size_t t0 = s.col("t_ms"), t1 = s.col("t_last_ms"), lo = s.col(std::string(what) + "_min"),
           hi = s.col(std::string(what) + "_max"), last = s.col(std::string(what) + "_last"),
           gap = s.col("gap_max_ms"), faults = s.col("faults");
    out.reserve(s.rows);
    for (size_t i = 0; i < s.rows; i++) {
        const json& row = (*s.points)[i];
        if (!row.is_array()) continue;
        Sample x;
        x.t0 = Series::at(row, t0);
        x.t1 = Series::at(row, t1);
        x.lo = Series::at(row, lo, &x.has);
        x.hi = Series::at(row, hi);
        x.last = Series::at(row, last);
        x.gapMs = Series::at(row, gap);
        x.faults = Series::at(row, faults);
        out.push_back(x);
    }
    return out;
}

// ---- The page ----

const char* kStyle = R"(
*{box-sizing:border-box}
body{margin:0;font:14px/1.45 system-ui,-apple-system,"Segoe UI",Roboto,"Noto Sans","Noto Sans CJK SC",sans-serif;color:#1d2125;background:#fff}
main{max-width:1240px;margin:0 auto;padding:20px 24px 40px}
h1{font-size:20px;margin:0 0 4px;font-weight:600}
h2{font-size:17px;margin:28px 0 8px;padding-bottom:4px;border-bottom:2px solid #e4e7eb}
.top{display:flex;gap:24px;align-items:center;flex-wrap:wrap}
.verdict{font-size:46px;font-weight:800;letter-spacing:.04em;padding:6px 26px;border-radius:8px;color:#fff}
.verdict.pass{background:#1b7f3b}.verdict.fail{background:#c62828}.verdict.error{background:#8e24aa}.verdict.none{background:#6b7280}.verdict.aborted{background:#b45309}
.ended{color:#4b5563}
dl.unit{display:grid;grid-template-columns:repeat(4,auto 1fr);gap:4px 12px;margin:14px 0 0;padding:12px 14px;background:#f6f7f9;border-radius:6px}
dl.unit dt{color:#6b7280}dl.unit dd{margin:0;font-weight:600;overflow-wrap:anywhere}
table{border-collapse:collapse;width:100%}
th,td{padding:4px 8px;border-bottom:1px solid #e4e7eb;text-align:left;vertical-align:top}
th{background:#f6f7f9;font-weight:600;white-space:nowrap}
td.n,th.n{text-align:right;font-variant-numeric:tabular-nums}
table.sortable th{cursor:pointer}table.sortable th[aria-sort=ascending]::after{content:" \25B2"}table.sortable th[aria-sort=descending]::after{content:" \25BC"}
tr.failing td{background:#fdecea}
.tag{display:inline-block;padding:0 7px;border-radius:4px;font-weight:700;font-size:12px;color:#fff}
.tag.fail{background:#c62828}.tag.pass{background:#1b7f3b}
.why{color:#b71c1c;font-weight:600}
.stats{display:grid;grid-template-columns:repeat(4,1fr);gap:2px 16px;margin:8px 0}
.stats div{display:flex;justify-content:space-between;border-bottom:1px dotted #d1d5db}
.stats span:last-child{font-variant-numeric:tabular-nums;font-weight:600}
figure.chart{margin:0}
figure.chart figcaption{font-size:12px;color:#374151;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
figure.chart .range{color:#6b7280}figure.chart .limit-label{color:#c62828}
figure.chart svg{display:block;width:100%;height:64px;background:#fbfbfc;border:1px solid #e4e7eb}
.wide svg{height:90px}
svg .trace{fill:none;stroke:#1f5fa8;stroke-width:1.6px;stroke-linejoin:round;stroke-linecap:round;vector-effect:non-scaling-stroke}
svg .limit{stroke:#c62828;stroke-width:1.2px;stroke-dasharray:5 4;vector-effect:non-scaling-stroke}
svg .silence{fill:#f9d3cf}
svg .fault{stroke:#c62828;stroke-width:2px;vector-effect:non-scaling-stroke}
figure.chart .none{height:64px;display:flex;align-items:center;justify-content:center;color:#9ca3af;background:#fbfbfc;border:1px solid #e4e7eb}
.wide .none{height:90px}
.axis{display:flex;justify-content:space-between;font-size:11px;color:#6b7280;margin-top:2px}
figure.chart .axis{margin-left:36px;font-size:10px}
.plot{display:flex}.plot svg{flex:1;min-width:0}
.ticks{position:relative;flex:0 0 36px;font-size:10px;color:#6b7280;font-variant-numeric:tabular-nums}
.ticks span{position:absolute;right:4px;transform:translateY(-50%);line-height:1;white-space:nowrap}
svg .grid{stroke:#e4e7eb;stroke-width:1px;vector-effect:non-scaling-stroke}
svg .band{fill:#e3f1e6}
svg .dot{fill:#1f5fa8;stroke:#1f5fa8;stroke-width:4px;vector-effect:non-scaling-stroke}
.tx{display:grid;grid-template-columns:130px repeat(4,1fr);gap:6px 12px;padding:8px 0;border-bottom:1px solid #e4e7eb;break-inside:avoid}
.tx.failing{background:#fff6f5;border-left:4px solid #c62828;padding-left:6px}
.tx .who b{font-size:15px}.tx .who div{font-size:12px;color:#4b5563}
.timeline rect.up{fill:#cfe3f7}.timeline .auth{stroke:#1b7f3b;stroke-width:2px;vector-effect:non-scaling-stroke}
.timeline .end{stroke:#6b7280;stroke-width:2px;vector-effect:non-scaling-stroke}.timeline .end.lost{stroke:#c62828}
.timeline .drop{stroke:#e65100;stroke-width:2px;vector-effect:non-scaling-stroke}
.legend{font-size:12px;color:#4b5563;margin:4px 0}.legend i{display:inline-block;width:14px;height:4px;margin:0 4px 2px 10px;vertical-align:middle}
table.links{margin:8px 0 14px}
footer{margin-top:32px;color:#9ca3af;font-size:12px}
.unread{margin:14px 0 0;padding:8px 14px;border:2px solid #8e24aa;border-radius:6px;background:#faf5fc}
.unread h2{margin:0 0 4px;padding:0;border:0;color:#6a1b9a}.unread ul{margin:0;padding-left:20px}
@media print{main{max-width:none;padding:0}h2{break-after:avoid}tr{break-inside:avoid}.verdict{-webkit-print-color-adjust:exact;print-color-adjust:exact}
 tr.failing td,.tx.failing,svg .silence,.tag{-webkit-print-color-adjust:exact;print-color-adjust:exact}}
)";

// Sorts a table by a column when its header is clicked: by the cells' data-v numbers
// where they have them, else by their text.
const char* kScript = R"(
document.querySelectorAll("table.sortable").forEach(function(t){
 var hs=t.tHead.rows[0].cells;
 Array.prototype.forEach.call(hs,function(th,i){th.addEventListener("click",function(){
  var up=th.getAttribute("aria-sort")!=="ascending",body=t.tBodies[0],rows=Array.prototype.slice.call(body.rows);
  function key(r){var v=r.cells[i].getAttribute("data-v");return v===null?r.cells[i].textContent:(v===""?-1e308:parseFloat(v));}
  rows.sort(function(a,b){var x=key(a),y=key(b),d=typeof x==="number"?x-y:String(x).localeCompare(String(y));return up?d:-d;});
  Array.prototype.forEach.call(hs,function(h){h.removeAttribute("aria-sort");});
  th.setAttribute("aria-sort",up?"ascending":"descending");
  rows.forEach(function(r){body.appendChild(r);});
 });});
});
)";

// A transmitter the page draws: its record, its id, where it lies and what is wrong with it.
struct Tx {
    const json* t;
    int64_t id;
    std::string where;  // "transmitters[3]"
    std::vector<std::string> why;
};

// The page as it is drawn, with what it has read of the record.
struct Page {
    explicit Page(const json& record) : rec(record) {}
    const json& rec;
    BenchRecordReader read;
    std::string out;
    int64_t startMs = 0;
    double durationMs = 1;
    bool timed = false;
    std::vector<const json*> checks;  // the objects among the checks, at most MAX_CHECKS
    BenchLimits limits;               // with the ids of expect-ids
    std::vector<Tx> txs;              // by id
};

// A number's cell, sorted by sortValue.
std::string td(const std::string& text, const std::string& sortValue) {
    return "<td class=\"n\" data-v=\"" + sortValue + "\">" + text + "</td>";
}

// One named count of the link (at what); name is the page's own text or escaped already.
std::string stat(Page& p, const std::string& name, const json& v, const std::string& what) {
    std::string shown = "\xE2\x80\x94";
    if (v.is_number() && std::isfinite(v.get<double>()))
        shown = v.dump();
    else if (!v.is_null())
        p.read.note(what, "not a number");
    return "<div><span>" + name + "</span><span>" + shown + "</span></div>";
}

// The counts of an object by name ("frames_dropped"), each name escaped, at most MAX_COUNTS.
std::string namedStats(Page& p, const char* prefix, const json& obj, const char* key,
                       const std::string& where) {
    const json* counts = p.read.object(obj, key, where);
    std::string out, at = BenchRecordReader::path(where, key);
    if (!counts) return out;
    size_t n = 0;
    for (auto it = counts->begin(); it != counts->end(); ++it) {
        if (n++ == MAX_COUNTS) {
            p.read.note(at, std::to_string(counts->size()) + " counts, the first " +
                                std::to_string(MAX_COUNTS) + " shown");
            break;
        }
        out += stat(p, prefix + esc(it.key()), it.value(), at + "[\"" + it.key() + "\"]");
    }
    return out;
}

std::string join(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& x : v) s += (s.empty() ? "" : ", ") + x;
    return s;
}

// ---- Reading the record ----

// The checks asked for: their limits, and the ids expected.
void readChecks(Page& p) {
    const json& list = BenchRecordReader::member(p.rec, "checks");
    if (list.is_null()) p.read.note("checks", "missing");
    if (!list.is_null() && !list.is_array()) p.read.note("checks", "not a list");
    if (!list.is_array()) return;
    if (list.size() > MAX_CHECKS)
        p.read.note("checks", std::to_string(list.size()) + " checks, the first " +
                                  std::to_string(MAX_CHECKS) + " shown");
    for (size_t i = 0; i < list.size() && i < MAX_CHECKS; i++) {
        std::string where = "checks[" + std::to_string(i) + "]";
        const json& c = list[i];
        std::string name = p.read.text(c, "name", where);
        if (!c.is_object() || name.empty()) {
            p.read.note(where,
                        c.is_object() ? "a check without a name, not shown" : "not an object, not shown");
            continue;
        }
        p.checks.push_back(&c);
        const json& limit = BenchRecordReader::member(c, "limit");
        p.limits.add(name, limit);
    }
}

// The transmitters with an id, by id, at most MAX_TRANSMITTERS.
void readTransmitters(Page& p) {
    const json* list = p.read.array(p.rec, "transmitters", "");
    if (!list) return;
    for (size_t i = 0; i < list->size(); i++) {
        if (p.txs.size() == MAX_TRANSMITTERS) {
            p.read.note("transmitters", std::to_string(list->size() - i) + " more transmitters, not drawn");
            break;
        }
        Tx x{&(*list)[i], 0, "transmitters[" + std::to_string(i) + "]", {}};
        const json& id = BenchRecordReader::member(*x.t, "id");
        if (!x.t->is_object())
            p.read.note(x.where, "not an object, not drawn");
        else if (!benchJsonWhole(id, &x.id))
            p.read.note(x.where + ".id", id.is_null() ? "missing, the transmitter is not drawn"
                                                      : "not a whole number, the transmitter is not drawn");
        else
            p.txs.push_back(std::move(x));
    }
    std::stable_sort(p.txs.begin(), p.txs.end(), [](const Tx& a, const Tx& b) { return a.id < b.id; });
    for (Tx& x : p.txs) x.why = benchTransmitterProblems(p.limits, x.id, *x.t, p.read, x.where);
}

// ---- The sections ----

void appendHead(Page& p, const std::string& title, const std::string& unitName) {
    p.out +=
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
        "content=\"width=device-width, initial-scale=1\">\n<title>";
    p.out += esc(title + " \xC2\xB7 " + unitName + " \xC2\xB7 " + p.read.text(p.rec, "tool", ""));
    p.out += "</title>\n<style>";
    p.out += kStyle;
    p.out += "</style></head>\n<body><main>\n";
}

// The verdict and the unit: who tested which unit where, with what, and how it ended.
void appendUnit(Page& p, const std::string& title, const std::string& cls) {
    BenchRecordReader& r = p.read;
    const json& rec = p.rec;
    std::string serial = r.text(rec, "serial", ""), endedBy = r.text(rec, "ended_by", "");
    p.out += "<header class=\"top\"><div id=\"verdict\" class=\"verdict " + cls + "\">" + esc(title) +
             "</div><div>";
    p.out += "<h1>" + esc(serial.empty() ? "Unit without a serial number" : "Unit " + serial) +
             "</h1><div class=\"ended\">" +
             (endedBy == "full-time" ? "ran its full time" : "ended by " + esc(endedBy));
    std::string violated = r.text(rec, "violated", ""), error = r.text(rec, "error", "");
    if (!violated.empty()) p.out += " (" + esc(violated) + ")";
    if (!error.empty()) p.out += ": " + esc(error);
    // The code a line's tools sort by, beside the text (older records have none).
    std::string code = r.text(rec, "error_code", "");
    if (!error.empty() && !code.empty()) p.out += " <code class=\"error-code\">" + esc(code) + "</code>";
    p.out += "</div></div></header>\n<dl class=\"unit\">";
    auto item = [&p](const char* name, const std::string& value) {
        p.out += std::string("<dt>") + name + "</dt><dd>" + (value.empty() ? "\xE2\x80\x94" : esc(value)) +
                 "</dd>";
    };
    item("serial", serial);
    item("device", r.text(rec, "device", ""));
    item("station", r.text(rec, "station", ""));
    item("operator", r.text(rec, "operator", ""));
    std::string plan;
    if (const json* pl = r.object(rec, "plan", "")) {
        std::string file = r.text(*pl, "file", "plan"), sha = r.text(*pl, "sha256", "plan");
        size_t slash = file.find_last_of("/\\");
        plan =
            file.substr(slash == std::string::npos ? 0 : slash + 1) + " (sha256 " + sha.substr(0, 12) + ")";
    }
    item("plan", plan);
    item("gateway", r.text(rec, "gateway_address", ""));
    int64_t port = 0;
    item("port", r.whole(rec, "port", "", &port) ? std::to_string(port) : "");
    std::string tool = r.text(rec, "tool", "") + " " + r.text(rec, "version", "");
    item("tool", tool);
    item("started", r.text(rec, "started", ""));
    item("ended", r.text(rec, "ended", ""));
    item("duration", p.timed ? elapsed(p.durationMs) + " (" + fixed(p.durationMs / 1000, 3) + " s)" : "");
    item("end cause", endedBy);
    p.out += "</dl>\n";
}

// The checks, failures first.
void appendChecks(Page& p) {
    p.out += "<h2 id=\"checks\">Checks</h2>";
    if (p.checks.empty()) {
        p.out += "<p>No check was asked for: nothing was judged.</p>";
        return;
    }
    p.out +=
        "<table class=\"checks\"><thead><tr><th>check</th><th>limit</th><th>observed</th><th>outcome</th>"
        "<th>message</th></tr></thead><tbody>";
    std::string failing, passing;
    for (size_t i = 0; i < p.checks.size(); i++) {
        const json& c = *p.checks[i];
        std::string where = "checks[" + std::to_string(i) + "]";
        BenchRecordReader& r = p.read;
        std::string outcome = r.text(c, "outcome", where);
        bool failed = outcome != "pass";
        std::string name = r.text(c, "name", where);
        std::string limit = valueText(r, BenchRecordReader::member(c, "limit"), name, where + ".limit");
        std::string observed =
            valueText(r, BenchRecordReader::member(c, "observed"), name, where + ".observed");
        (failed ? failing : passing) +=
            std::string("<tr class=\"check") + (failed ? " failing" : "") + "\" data-check=\"" + esc(name) +
            "\"><td><b>" + esc(name) + "</b></td><td>" + esc(limit) + "</td><td>" + esc(observed) +
            "</td><td>" +
            (outcome == "not-decided" ? "<span class=\"tag fail\">not decided</span>"
             : failed                 ? "<span class=\"tag fail\">FAIL</span>"
                                      : "<span class=\"tag pass\">pass</span>") +
            "</td><td>" + esc(r.text(c, "message", where)) + "</td></tr>";
    }
    p.out += failing + passing;
    p.out += "</tbody></table>\n";
}

// The link's counts, frames dropped and link ends by name among them.
void appendLinkStats(Page& p, const json& link) {
    const char* where = "link";
    struct {
        const char* name;
        const char* key;
    } counts[] = {{"connections", "connections_accepted"},
                  {"turned away", "connections_turned_away"},
                  {"logins refused by name", "logins_refused_name"},
                  {"logins paced", "logins_paced"},
                  {"authentications", "digests_accepted"},
                  {"digests refused", "digests_refused"},
                  {"challenges expired", "challenges_expired"},
                  {"heartbeats", "heartbeats"},
                  {"reports", "data_reports"},
                  {"bytes received", "bytes_received"},
                  {"bytes skipped", "bytes_skipped"}};
    p.out += "<div class=\"stats\">";
    for (const auto& c : counts)
        p.out +=
            stat(p, c.name, BenchRecordReader::member(link, c.key), BenchRecordReader::path(where, c.key));
    p.out += namedStats(p, "dropped: ", link, "frames_dropped", where);
    p.out += namedStats(p, "ended: ", link, "link_ends", where);
    p.out += "</div>";
}

// One kept link on the timeline: from its connect to its end, its authentication, its end.
void appendTimelineLink(Page& p, const json& l, const std::string& where) {
    int64_t c = 0, a = 0, e = 0;
    bool hc = benchTimeMs(p.read.text(l, "connected", where), &c),
         ha = benchTimeMs(p.read.text(l, "authenticated", where), &a),
         he = benchTimeMs(p.read.text(l, "ended", where), &e);
    double from = (double)((hc ? c : ha ? a : p.startMs) - p.startMs);
    double to = he ? (double)(e - p.startMs) : p.durationMs;
    int x0 = xOf(from, p.durationMs), x1 = xOf(to, p.durationMs);
    std::string cause = p.read.text(l, "end_cause", where);
    int64_t conn = 0;
    std::string connText = p.read.whole(l, "connection", where, &conn) ? std::to_string(conn) : "?";
    p.out += rect("up", x0, x1, 12, 30) + "><title>connection " + connText + ": " + elapsed(from) + " to " +
             elapsed(to) + ", " + esc(cause.empty() ? "live" : cause) + "</title></rect>";
    if (ha)
        p.out += "<path class=\"auth\" d=\"M" + std::to_string(xOf((double)(a - p.startMs), p.durationMs)) +
                 " 8V46\"><title>authenticated at " + elapsed((double)(a - p.startMs)) + "</title></path>";
    if (he)
        p.out += std::string("<path class=\"end") + (cause == "stop" ? "" : " lost") + "\" d=\"M" +
                 std::to_string(x1) + " 4V50\"><title>" + esc(cause) + " at " + elapsed(to) +
                 "</title></path>";
}

// The frames dropped as ticks below the timeline; the heartbeat gaps of the link's series.
std::vector<Sample> appendDrops(Page& p, const Series& s) {
    std::vector<Sample> gaps;
    const char* reasons[] = {"dropped_bad_checksum", "dropped_length_out_of_range", "dropped_unknown_command",
                             "dropped_report_too_short"};
    for (size_t i = 0; i < s.rows; i++) {
        const json& row = (*s.points)[i];
        double dropped = 0;
        std::string title;
        for (const char* r : reasons) {
            double n = s.get(row, r);
            if (n > 0) title += (title.empty() ? "" : ", ") + fixed(n, 0) + " " + (r + 8);
            dropped += n;
        }
        double t = s.get(row, "t_ms");
        if (dropped > 0)
            p.out += "<path class=\"drop\" d=\"M" + std::to_string(xOf(t, p.durationMs)) + " 96V" +
                     std::to_string(dropped >= 10 ? 60 : 80) + "\"><title>" + elapsed(t) + ": " + esc(title) +
                     "</title></path>";
        bool beat = false;
        Sample g;
        g.t0 = t;
        g.t1 = s.get(row, "t_last_ms");
        g.lo = s.get(row, "gap_min_ms", &beat) / 1000;
        g.hi = s.get(row, "gap_max_ms") / 1000;
        g.last = s.get(row, "gap_last_ms") / 1000;
        g.has = beat && s.get(row, "heartbeats") > 0;
        g.gapMs = 0;
        g.faults = 0;
        if (g.has) gaps.push_back(g);
    }
    return gaps;
}

// One row of the links' table: how the link ended and what was dropped on it.
void appendLinkRow(Page& p, const json& l, const std::string& where) {
    BenchRecordReader& r = p.read;
    std::string cause = r.text(l, "end_cause", where);
    double dropped = 0;
    std::string byReason;
    if (const json* drops = r.object(l, "frames_dropped", where)) {
        size_t n = 0;
        for (auto it = drops->begin(); it != drops->end() && n < MAX_COUNTS; ++it, n++)
            if (it->is_number() && std::isfinite(it->get<double>()) && it->get<double>() > 0) {
                dropped += it->get<double>();
                byReason += (byReason.empty() ? " (" : ", ") + it.key();
            }
    }
    std::string gaps = "\xE2\x80\x94";
    if (const json* g = r.object(l, "heartbeat_gaps", where)) {
        std::string at = BenchRecordReader::path(where, "heartbeat_gaps");
        if (r.number(*g, "count", at) > 0)
            gaps = fixed(r.number(*g, "min_ms", at) / 1000, 1) + " \xE2\x80\xA6 " +
                   fixed(r.number(*g, "max_ms", at) / 1000, 1);
    }
    int64_t conn = 0;
    std::string connText = r.whole(l, "connection", where, &conn) ? std::to_string(conn) : "?";
    bool lost = !cause.empty() && cause != "stop";
    p.out += std::string("<tr") + (lost || dropped > 0 ? " class=\"failing\"" : "") + "><td class=\"n\">" +
             connText + "</td><td>" + esc(clockOf(r.text(l, "connected", where))) + "</td><td>" +
             esc(clockOf(r.text(l, "authenticated", where))) + "</td><td>" +
             esc(clockOf(r.text(l, "ended", where))) + "</td><td>" + esc(cause.empty() ? "live" : cause) +
             "</td><td class=\"n\">" + fixed(dropped, 0) + esc(byReason.empty() ? "" : byReason + ")") +
             "</td><td class=\"n\">" + gaps + "</td><td>" + esc(r.text(l, "address", where)) + "</td></tr>";
}

// The kept links that are objects, at most MAX_LINKS, with where each lies.
std::vector<std::pair<const json*, std::string>> keptLinks(Page& p) {
    std::vector<std::pair<const json*, std::string>> kept;
    const json* links = p.read.array(p.rec, "links", "");
    for (size_t i = 0; links && i < links->size(); i++) {
        if (kept.size() == MAX_LINKS) {
            p.read.note("links", std::to_string(links->size() - i) + " more links, not drawn");
            break;
        }
        std::string where = "links[" + std::to_string(i) + "]";
        if ((*links)[i].is_object())
            kept.emplace_back(&(*links)[i], where);
        else
            p.read.note(where, "not an object, not drawn");
    }
    return kept;
}

// The link: its counts, the timeline of every kept link, the links' table, heartbeat gaps.
void appendLink(Page& p) {
    p.out += "<h2 id=\"link\">Link</h2>";
    const json* link = p.read.object(p.rec, "link", "");
    if (!link) {
        p.out += "<p>The port was never opened.</p>";
        return;
    }
    appendLinkStats(p, *link);
    p.out +=
        "<figure class=\"chart wide timeline\"><figcaption><b>Timeline</b> links, authentications, ends "
        "and dropped frames</figcaption><svg viewBox=\"0 0 600 100\" preserveAspectRatio=\"none\" "
        "role=\"img\" aria-label=\"link timeline\">";
    std::vector<std::pair<const json*, std::string>> links = keptLinks(p);
    for (const auto& l : links) appendTimelineLink(p, *l.first, l.second);
    std::vector<Sample> gaps = appendDrops(p, seriesOf(p.read, *link, "link"));
    p.out += "</svg>";
    appendAxis(&p.out, p.durationMs);
    p.out +=
        "</figure><div class=\"legend\"><i style=\"background:#cfe3f7\"></i>link up<i "
        "style=\"background:#1b7f3b\"></i>authenticated<i style=\"background:#c62828\"></i>link lost<i "
        "style=\"background:#6b7280\"></i>closed at the end<i style=\"background:#e65100\"></i>frames "
        "dropped</div>";
    if (!links.empty()) {
        p.out +=
            "<table class=\"links\"><thead><tr><th class=\"n\">connection</th><th>connected</th>"
            "<th>authenticated</th><th>ended</th><th>end cause</th><th class=\"n\">frames dropped</th>"
            "<th class=\"n\">heartbeat gaps s</th><th>gateway</th></tr></thead><tbody>";
        for (const auto& l : links) appendLinkRow(p, *l.first, l.second);
        p.out += "</tbody></table>";
        double notKept = p.read.number(p.rec, "links_not_kept", "");
        if (notKept > 0)
            p.out += "<p class=\"legend\">" + fixed(notKept, 0) +
                     " more links are not kept (the first 63 and the last are).</p>";
    }
    ChartLook look = {"Heartbeat gaps",
                      "s",
                      1,
                      2,
                      p.limits.given("max-heartbeat-gap"),
                      p.limits.real("max-heartbeat-gap"),
                      "max"};
    p.out += "<div class=\"wide\">" + chart(gaps, p.durationMs, look, {}, 0, 0, "heartbeat gaps") + "</div>";
}

// One transmitter's row of the table.
void appendTransmitterRow(Page& p, const Tx& x) {
    BenchRecordReader& r = p.read;
    const json& t = *x.t;
    const std::string& w = x.where;
    int64_t first = 0, last = 0;
    std::string firstSeen = r.text(t, "first_seen", w), lastSeen = r.text(t, "last_seen", w);
    benchTimeMs(firstSeen, &first);
    benchTimeMs(lastSeen, &last);
    r.object(t, "last", w);  // noted when it is no object; read as nothing then
    const json& lr = BenchRecordReader::member(t, "last");
    std::string lw = BenchRecordReader::path(w, "last"), status = r.text(lr, "status", lw);
    std::string lastText = status == "reading" ? fixed(r.number(lr, "temperature", lw), 1) +
                                                     " \xC2\xB0"
                                                     "C, " +
                                                     fixed(r.number(lr, "humidity", lw), 0) + " %"
                                               : status;
    lastText +=
        ", " + fixed(r.number(lr, "battery", lw), 0) + " %, " + fixed(r.number(lr, "rssi", lw), 0) + " dBm";
    bool readings = !BenchRecordReader::member(t, "temperature_min").is_null();
    double tMin = r.number(t, "temperature_min", w), tMax = r.number(t, "temperature_max", w),
           hMin = r.number(t, "humidity_min", w), hMax = r.number(t, "humidity_max", w),
           reports = r.number(t, "reports", w), battery = r.number(t, "battery_min", w),
           rssi = r.number(t, "rssi_min", w), silence = r.number(t, "longest_silence_s", w);
    std::string id = std::to_string(x.id);
    p.out +=
        std::string("<tr class=\"tx-row") + (x.why.empty() ? "" : " failing") + "\" data-id=\"" + id + "\">";
    p.out += td("<b>" + id + "</b>", id);
    p.out += td(fixed(reports, 0), fixed(reports, 0));
    p.out += td(esc(clockOf(firstSeen)), std::to_string(first - p.startMs));
    p.out += td(esc(clockOf(lastSeen)), std::to_string(last - p.startMs));
    p.out += "<td>" + esc(lastText) + "</td>";
    p.out += td(readings ? fixed(tMin, 1) + " \xE2\x80\xA6 " + fixed(tMax, 1) : "\xE2\x80\x94",
                readings ? fixed(tMin, 1) : "");
    p.out += td(readings ? fixed(hMin, 0) + " \xE2\x80\xA6 " + fixed(hMax, 0) : "\xE2\x80\x94",
                readings ? fixed(hMin, 0) : "");
    p.out += td(fixed(battery, 0), fixed(battery, 0));
    p.out += td(fixed(rssi, 0), fixed(rssi, 0));
    p.out += td(fixed(silence, 1), fixed(silence, 3));
    p.out += "<td class=\"why\">" + esc(join(x.why)) + "</td></tr>";
}

// The transmitters, by number; those the checks fault are marked.
void appendTransmitters(Page& p) {
    p.out += "\n<h2 id=\"transmitters\">Transmitters (" + std::to_string(p.txs.size()) + " heard)</h2>";
    std::vector<int64_t> heard, missing;
    for (const Tx& x : p.txs) heard.push_back(x.id);
    std::set_difference(p.limits.expected.begin(), p.limits.expected.end(), heard.begin(), heard.end(),
                        std::back_inserter(missing));
    if (!missing.empty()) p.out += "<p class=\"why\">Expected but never heard: " + idRanges(missing) + "</p>";
    p.out +=
        "<table class=\"sortable transmitters\"><thead><tr><th class=\"n\">#</th><th class=\"n\">reports</th>"
        "<th class=\"n\">first seen</th><th class=\"n\">last seen</th><th>last report</th><th "
        "class=\"n\">temperature \xC2\xB0"
        "C</th><th class=\"n\">humidity %</th><th class=\"n\">min battery %</th><th class=\"n\">weakest "
        "dBm</th>"
        "<th class=\"n\">longest silence s</th><th>problems</th></tr></thead><tbody>";
    for (const Tx& x : p.txs) appendTransmitterRow(p, x);
    p.out += "</tbody></table>\n";
}

// One transmitter's readings over time: its four charts beside its number and problems.
void appendReadingsOf(Page& p, const Tx& x, double silenceMs) {
    std::string id = std::to_string(x.id);
    Series s = seriesOf(p.read, *x.t, x.where);
    // Without a limit, a silence of four times the usual interval breaks the trace.
    double breakMs = silenceMs;
    if (breakMs <= 0 && s.rows > 0) {
        std::vector<double> g;
        size_t gap = s.col("gap_max_ms");
        for (size_t i = 0; i < s.rows; i++) g.push_back(Series::at((*s.points)[i], gap));
        std::sort(g.begin(), g.end());
        breakMs = std::max(4 * g[g.size() / 2], 1000.0);
    }
    double reports = p.read.number(*x.t, "reports", x.where);
    p.out += std::string("<section class=\"tx") + (x.why.empty() ? "" : " failing") + "\" data-id=\"" + id +
             "\"><div class=\"who\"><b>Transmitter " + id + "</b><div>" + fixed(reports, 0) +
             (reports == 1 ? " report" : " reports") + "</div>";
    if (!x.why.empty()) p.out += "<div class=\"why\">" + esc(join(x.why)) + "</div>";
    if (s.bucketMs > 0) p.out += "<div>points of " + fixed(s.bucketMs / 1000, 1) + " s</div>";
    p.out += "</div>";
    const BenchLimits& limits = p.limits;
    ChartLook looks[] = {
        {"Temperature",
         "\xC2\xB0"
         "C",
         1, 1, false, 0, ""},
        {"Humidity", "%", 0, 4, false, 0, ""},
        {"Battery", "%", 0, 20, limits.given("min-battery"), limits.real("min-battery"), "min"},
        {"Signal", "dBm", 0, 10, limits.given("min-rssi"), limits.real("min-rssi"), "min"},
    };
    const char* fields[] = {"temperature", "humidity", "battery", "rssi"};
    // The temperature's and humidity's bands: a range, and a reference's tolerance.
    std::vector<Band> bands[2];
    for (int k = 0; k < 2; k++) {
        const char* range = k == 0 ? "temp-range" : "humidity-range";
        const char* ref = k == 0 ? "temp-ref" : "humidity-ref";
        Band b;
        if (limits.band(range, &b.lo, &b.hi)) bands[k].push_back(b);
        if (limits.band(ref, &b.lo, &b.hi)) bands[k].push_back(b);
    }
    for (int k = 0; k < 4; k++) {
        std::vector<Sample> samples = samplesOf(s, fields[k]);
        if (k > 0)
            for (Sample& v : samples) v.faults = 0;  // shown once, on the temperature
        p.out += chart(samples, p.durationMs, looks[k], k < 2 ? bands[k] : std::vector<Band>(), breakMs,
                       silenceMs, std::string(looks[k].name) + " of transmitter " + id);
    }
    p.out += "</section>\n";
}

// Each transmitter's readings over time, with the limits drawn and long silences shaded.
void appendReadings(Page& p) {
    p.out +=
        "<h2 id=\"readings\">Readings over time</h2><p class=\"legend\">Each chart spans the run (" +
        elapsed(p.durationMs) +
        "); a trace visits each point's lowest and highest value, breaks where the transmitter was silent, "
        "and red marks sensor faults at the bottom, a dot a reading alone; dashed lines are the limits, "
        "green "
        "the band a temperature or humidity must keep to, shaded red the silences past --max-report-gap.</p>";
    double silenceMs = p.limits.given("max-report-gap") ? p.limits.real("max-report-gap") * 1000 : 0;
    for (const Tx& x : p.txs) appendReadingsOf(p, x, silenceMs);
    if (p.txs.empty()) p.out += "<p>No transmitter reported.</p>";
}

// What the page could not read of the record, said where the reader looks first.
std::string unreadSection(const BenchRecordReader& r) {
    if (r.noteCount == 0) return "";
    std::string s =
        "<section id=\"unread\" class=\"unread\"><h2>Not read from the record</h2><p>The record holds values "
        "this report cannot read; they are left out or shown as \xE2\x80\x94.</p><ul>";
    for (const std::string& n : r.notes) s += "<li>" + esc(n) + "</li>";
    if (r.noteCount > r.notes.size())
        s += "<li>and " + std::to_string(r.noteCount - r.notes.size()) + " more</li>";
    return s + "</ul></section>\n";
}

}  // namespace

void benchAppendHtmlText(std::string* out, const std::string& text) {
    std::string xml;
    benchAppendXmlText(&xml, text, true);
    for (char c : xml) {
        if (c == '\'')
            out->append("&#39;");
        else
            out->push_back(c);
    }
}

bool benchReportHtml(const std::string& recordJson, std::string* html, std::string* error) {
    json rec;
    if (!benchRecordParse(recordJson, &rec, error)) return false;
    Page p(rec);
    int64_t endMs = 0;
    p.timed = benchTimeMs(p.read.text(rec, "started", ""), &p.startMs) &&
              benchTimeMs(p.read.text(rec, "ended", ""), &endMs);
    // The duration on the session's clock, where the record has it: the series count on that
    // clock, and a step of the wall clock during the run must not stretch or shrink the axis.
    double duration = p.read.number(rec, "duration_s", "", -1);
    double wallMs = p.timed ? (double)(endMs - p.startMs) : 1;
    p.durationMs = std::min(std::max<double>(duration >= 0 ? duration * 1000 : wallMs, 1), MAX_CHART_VALUE);
    p.timed = p.timed || duration >= 0;
    std::string verdict = p.read.text(rec, "verdict", "");
    std::string cls = verdict == "pass" || verdict == "fail" || verdict == "none" || verdict == "aborted"
                          ? verdict
                          : "error";
    std::string title = verdict.empty() ? "NO VERDICT" : upper(verdict);
    std::string serial = p.read.text(rec, "serial", "");
    readChecks(p);
    readTransmitters(p);

    p.out.reserve(recordJson.size() / 2);  // the page is about half its record
    appendHead(p, title, serial.empty() ? p.read.text(rec, "device", "") : serial);
    appendUnit(p, title, cls);
    size_t unreadAt = p.out.size();
    appendChecks(p);
    appendLink(p);
    appendTransmitters(p);
    appendReadings(p);
    std::string started = p.read.text(rec, "started", "");
    p.out += "<footer>" + esc(p.read.text(rec, "tool", "") + " " + p.read.text(rec, "version", "")) +
             " \xC2\xB7 report of the test record of " + esc(started) + "</footer>\n</main>\n<script>";
    p.out += kScript;
    p.out += "</script>\n</body></html>\n";
    p.out.insert(unreadAt, unreadSection(p.read));
    *html = std::move(p.out);
    return true;
}
