// The HTML report: the verdict and the unit at the top, the checks (failures first), the
// link, the transmitters, and per transmitter its readings over time as small inline SVG
// charts with the limits drawn. Everything comes from the record, nothing from the clock or
// the machine, so the same record always gives the same page.
#include "bench/bench_report_html.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include "bench/bench_record.h"

using json = nlohmann::json;

namespace {

// ---- Text ----

std::string esc(const std::string& text) {
    std::string out;
    benchAppendHtmlText(&out, text);
    return out;
}

std::string str(const json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

double num(const json& j, const char* key, double otherwise = 0) {
    auto it = j.find(key);
    return it != j.end() && it->is_number() ? it->get<double>() : otherwise;
}

bool has(const json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && !it->is_null();
}

std::string fixed(double v, int decimals) {
    char b[48];
    snprintf(b, sizeof(b), "%.*f", decimals, v);
    return b;
}

// Elapsed time since the start: "4:05", "1:02:03"; within the first minute "12.5 s".
std::string elapsed(double ms) {
    long long s = (long long)std::floor(std::max(ms, 0.0) / 1000);
    char b[32];
    if (ms < 60000)
        snprintf(b, sizeof(b), "%.1f s", std::max(ms, 0.0) / 1000);
    else if (s >= 3600)
        snprintf(b, sizeof(b), "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else
        snprintf(b, sizeof(b), "%lld:%02lld", s / 60, s % 60);
    return b;
}

// The time of day of a record's ISO time ("2026-03-01T14:02:11.123+08:00": "14:02:11").
std::string clockOf(const std::string& iso) { return iso.size() >= 19 ? iso.substr(11, 8) : iso; }

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// A record's ISO time as ms since 1970 UTC; false when it is not one.
bool isoMs(const std::string& iso, int64_t* ms) {
    int y, mo, d, h, mi, s, frac, oh, om;
    char sign;
    if (sscanf(iso.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c%2d:%2d", &y, &mo, &d, &h, &mi, &s, &frac, &sign,
               &oh, &om) != 10 ||
        (sign != '+' && sign != '-'))
        return false;
    int64_t offset = (oh * 60 + om) * 60000LL * (sign == '-' ? -1 : 1);
    *ms = ((daysFromCivil(y, mo, d) * 24 + h) * 60 + mi) * 60000LL + s * 1000LL + frac - offset;
    return true;
}

// Transmitter ids as ranges: "1-8, 12".
std::string idRanges(const std::vector<int64_t>& ids) {
    std::string s;
    for (size_t i = 0; i < ids.size();) {
        size_t j = i;
        while (j + 1 < ids.size() && ids[j + 1] == ids[j] + 1) j++;
        s += (s.empty() ? "" : ", ") + std::to_string(ids[i]);
        if (j > i) s += "-" + std::to_string(ids[j]);
        i = j + 1;
    }
    return s;
}

std::vector<int64_t> idsOf(const json& v) {
    std::vector<int64_t> ids;
    if (v.is_array())
        for (const json& x : v)
            if (x.is_number()) ids.push_back(x.get<int64_t>());
    std::sort(ids.begin(), ids.end());
    return ids;
}

const char* unitOf(const std::string& check) {
    if (check == "max-heartbeat-gap" || check == "max-report-gap") return " s";
    if (check == "min-battery") return " %";
    if (check == "min-rssi") return " dBm";
    return "";
}

std::string valueText(const json& v, const std::string& check) {
    if (v.is_null()) return "\xE2\x80\x94";  // an em dash: nothing
    if (v.is_boolean()) return v.get<bool>() ? "yes" : "no";
    if (v.is_array()) return v.empty() ? "none" : idRanges(idsOf(v));
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number_float()) return fixed(v.get<double>(), 3) + unitOf(check);
    return v.dump() + unitOf(check);
}

// ---- Charts ----

constexpr int W = 600, H = 100;  // a chart's drawing units; the page stretches them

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
    int y(double v) const { return (int)std::lround(H - 6 - (v - lo) / (hi - lo) * (H - 12)); }
};

int xOf(double t, double durationMs) {
    return (int)std::lround(std::min(std::max(t / durationMs, 0.0), 1.0) * W);
}

struct ChartSpec {
    const char* name;     // "Temperature"
    const char* unit;     // "°C"
    int decimals;         // of the values shown
    double minSpan;       // the least range of the axis, so that a flat line stays flat
    bool limitGiven;      // a limit is drawn
    double limit;         // the limit, below which a value fails
    const char* limitIs;  // "min" or "max"
};

// A chart: the trace visits each point's min and max, so every excursion shows; it breaks
// at a silence longer than breakMs; silences longer than silenceMs are shaded; faults are
// ticks at the bottom.
std::string chart(const std::vector<Sample>& samples, double durationMs, const ChartSpec& look,
                  double breakMs, double silenceMs, const std::string& label) {
    double lo = 0, hi = 0;
    bool any = false;
    for (const Sample& s : samples) {
        if (!s.has) continue;
        lo = any ? std::min(lo, s.lo) : s.lo;
        hi = any ? std::max(hi, s.hi) : s.hi;
        any = true;
    }
    std::string out = "<figure class=\"chart\"><figcaption><b>";
    out += look.name;
    out += "</b> ";
    out += look.unit;
    if (any) {
        out += " <span class=\"range\">" + fixed(lo, look.decimals) + " \xE2\x80\xA6 " +
               fixed(hi, look.decimals) + "</span>";
    }
    if (look.limitGiven) {
        out += std::string(" <span class=\"limit-label\">") + look.limitIs + " " +
               fixed(look.limit, look.decimals) + "</span>";
    }
    if (!any) return out + "</figcaption><div class=\"none\">no reading</div></figure>";
    out +=
        "</figcaption><svg viewBox=\"0 0 600 100\" preserveAspectRatio=\"none\" role=\"img\" aria-label=\"";
    out += esc(label);
    out += "\">";
    if (look.limitGiven) {
        lo = std::min(lo, look.limit);
        hi = std::max(hi, look.limit);
    }
    if (hi - lo < look.minSpan) {
        double mid = (hi + lo) / 2;
        lo = mid - look.minSpan / 2;
        hi = mid + look.minSpan / 2;
    }
    Axis a{lo - (hi - lo) * 0.05, hi + (hi - lo) * 0.05};
    // Silences past the limit, and the one still open at the end.
    if (silenceMs > 0) {
        double lastT = -1;
        for (const Sample& s : samples) {
            if (s.gapMs > silenceMs) {
                int x0 = xOf(s.t0 - s.gapMs, durationMs), x1 = xOf(s.t0, durationMs);
                out += "<rect class=\"silence\" x=\"" + std::to_string(x0) + "\" y=\"0\" width=\"" +
                       std::to_string(std::max(x1 - x0, 1)) + "\" height=\"100\"/>";
            }
            lastT = std::max(lastT, s.t1);
        }
        if (lastT >= 0 && durationMs - lastT > silenceMs) {
            int x0 = xOf(lastT, durationMs);
            out += "<rect class=\"silence\" x=\"" + std::to_string(x0) + "\" y=\"0\" width=\"" +
                   std::to_string(std::max(W - x0, 1)) + "\" height=\"100\"/>";
        }
    }
    if (look.limitGiven) {
        int y = a.y(look.limit);
        out += "<path class=\"limit\" d=\"M0 " + std::to_string(y) + "H600\"/>";
    }
    std::string d, faults;
    bool open = false;
    int segmentPoints = 0;
    for (const Sample& s : samples) {
        if (s.faults > 0) faults += "M" + std::to_string(xOf(s.t0, durationMs)) + " 100v-14";
        if (!s.has) continue;
        int x = xOf((s.t0 + s.t1) / 2, durationMs);
        int ylo = a.y(s.lo), yhi = a.y(s.hi), ylast = a.y(s.last);
        bool restart = !open || (breakMs > 0 && s.gapMs > breakMs);
        if (restart && open && segmentPoints == 1) d += "h0";  // a lone point shows as a dot
        d += (restart ? "M" : "L") + std::to_string(x) + " " + std::to_string(ylo);
        if (yhi != ylo) d += "V" + std::to_string(yhi);
        if (ylast != yhi && ylast != ylo) d += "V" + std::to_string(ylast);
        segmentPoints = restart ? 1 : segmentPoints + 1;
        open = true;
    }
    if (segmentPoints == 1) d += "h0";
    out += "<path class=\"trace\" d=\"" + d + "\"/>";
    if (!faults.empty()) out += "<path class=\"fault\" d=\"" + faults + "\"/>";
    out += "</svg></figure>";
    return out;
}

// The rows of a series as objects by field name.
struct Series {
    double bucketMs = 0;
    std::map<std::string, size_t> field;
    const json* points = nullptr;
    // The column of a field, or none (SIZE_MAX): found once, then read row by row.
    size_t col(const std::string& name) const {
        auto f = field.find(name);
        return f == field.end() ? SIZE_MAX : f->second;
    }
    static double at(const json& row, size_t col, bool* present = nullptr) {
        bool ok = col < row.size() && row[col].is_number();
        if (present) *present = ok;
        return ok ? row[col].get<double>() : 0;
    }
    double get(const json& row, const char* name, bool* present = nullptr) const {
        return at(row, col(name), present);
    }
};

Series seriesOf(const json& owner) {
    Series s;
    auto it = owner.find("series");
    if (it == owner.end() || !it->is_object()) return s;
    s.bucketMs = num(*it, "bucket_ms");
    const json& fields = (*it)["fields"];
    for (size_t i = 0; fields.is_array() && i < fields.size(); i++)
        if (fields[i].is_string()) s.field[fields[i].get<std::string>()] = i;
    auto p = it->find("points");
    if (p != it->end() && p->is_array()) s.points = &*p;
    return s;
}

std::vector<Sample> samplesOf(const Series& s, const char* what) {
    std::vector<Sample> out;
    if (!s.points) return out;
    size_t t0 = s.col("t_ms"), t1 = s.col("t_last_ms"), lo = s.col(std::string(what) + "_min"),
           hi = s.col(std::string(what) + "_max"), last = s.col(std::string(what) + "_last"),
           gap = s.col("gap_max_ms"), faults = s.col("faults");
    out.reserve(s.points->size());
    for (const json& row : *s.points) {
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
.tx{display:grid;grid-template-columns:130px repeat(4,1fr);gap:6px 12px;padding:8px 0;border-bottom:1px solid #e4e7eb;break-inside:avoid}
.tx.failing{background:#fff6f5;border-left:4px solid #c62828;padding-left:6px}
.tx .who b{font-size:15px}.tx .who div{font-size:12px;color:#4b5563}
.timeline rect.up{fill:#cfe3f7}.timeline .auth{stroke:#1b7f3b;stroke-width:2px;vector-effect:non-scaling-stroke}
.timeline .end{stroke:#6b7280;stroke-width:2px;vector-effect:non-scaling-stroke}.timeline .end.lost{stroke:#c62828}
.timeline .drop{stroke:#e65100;stroke-width:2px;vector-effect:non-scaling-stroke}
.legend{font-size:12px;color:#4b5563;margin:4px 0}.legend i{display:inline-block;width:14px;height:4px;margin:0 4px 2px 10px;vertical-align:middle}
table.links{margin:8px 0 14px}
footer{margin-top:32px;color:#9ca3af;font-size:12px}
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

struct Limits {
    std::map<std::string, json> byCheck;  // the limit of each requested check
    bool given(const char* check) const { return byCheck.count(check) != 0; }
    double real(const char* check) const {
        auto it = byCheck.find(check);
        return it != byCheck.end() && it->second.is_number() ? it->second.get<double>() : 0;
    }
};

// A number's cell, sorted by sortValue.
std::string td(const std::string& text, const std::string& sortValue) {
    return "<td class=\"n\" data-v=\"" + sortValue + "\">" + text + "</td>";
}

std::string stat(const char* name, const json& v) {
    return std::string("<div><span>") + name + "</span><span>" + (v.is_number() ? v.dump() : "\xE2\x80\x94") +
           "</span></div>";
}

// What is wrong with one transmitter by the checks asked for; empty when nothing is.
std::vector<std::string> problemsOf(const json& t, const Limits& limits,
                                    const std::vector<int64_t>& expected) {
    std::vector<std::string> why;
    int64_t id = t.value("id", (int64_t)0);
    bool isExpected = std::binary_search(expected.begin(), expected.end(), id);
    bool judged = expected.empty() || isExpected;
    if (limits.given("only-expected-ids") && !isExpected) why.push_back("not expected");
    if (limits.given("min-battery") &&
        (num(t, "battery_min") < limits.real("min-battery") || num(t, "low_battery") > 0))
        why.push_back("low battery");
    if (limits.given("no-sensor-faults") && num(t, "sensor_faults") > 0) why.push_back("sensor fault");
    if (limits.given("min-rssi") && num(t, "rssi_min") < limits.real("min-rssi"))
        why.push_back("weak signal");
    if (limits.given("max-report-gap") && judged &&
        num(t, "longest_silence_s") > limits.real("max-report-gap"))
        why.push_back("silent too long");
    if (limits.given("reports-per-transmitter") && judged &&
        num(t, "reports") < limits.real("reports-per-transmitter"))
        why.push_back("too few reports");
    return why;
}

std::string join(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& x : v) s += (s.empty() ? "" : ", ") + x;
    return s;
}

void appendAxis(std::string* out, double durationMs) {
    *out += "<div class=\"axis\">";
    for (int i = 0; i <= 4; i++) *out += "<span>" + elapsed(durationMs * i / 4) + "</span>";
    *out += "</div>";
}

void appendLink(std::string* out, const json& rec, int64_t startMs, double durationMs, const Limits& limits) {
    const json& link = rec["link"];
    *out += "<h2 id=\"link\">Link</h2>";
    if (!link.is_object()) {
        *out += "<p>The port was never opened.</p>";
        return;
    }
    *out += "<div class=\"stats\">";
    *out += stat("connections", link["connections_accepted"]);
    *out += stat("turned away", link["connections_turned_away"]);
    *out += stat("logins refused by name", link["logins_refused_name"]);
    *out += stat("logins paced", link["logins_paced"]);
    *out += stat("authentications", link["digests_accepted"]);
    *out += stat("digests refused", link["digests_refused"]);
    *out += stat("challenges expired", link["challenges_expired"]);
    *out += stat("heartbeats", link["heartbeats"]);
    *out += stat("reports", link["data_reports"]);
    *out += stat("bytes received", link["bytes_received"]);
    *out += stat("bytes skipped", link["bytes_skipped"]);
    if (link["frames_dropped"].is_object())
        for (auto it = link["frames_dropped"].begin(); it != link["frames_dropped"].end(); ++it)
            *out += stat(("dropped: " + it.key()).c_str(), it.value());
    if (link["link_ends"].is_object())
        for (auto it = link["link_ends"].begin(); it != link["link_ends"].end(); ++it)
            *out += stat(("ended: " + it.key()).c_str(), it.value());
    *out += "</div>";

    // The timeline: each kept link from its connect to its end, its authentication, how it
    // ended; frames dropped as ticks below.
    *out +=
        "<figure class=\"chart wide timeline\"><figcaption><b>Timeline</b> links, authentications, ends "
        "and dropped frames</figcaption><svg viewBox=\"0 0 600 100\" preserveAspectRatio=\"none\" "
        "role=\"img\" "
        "aria-label=\"link timeline\">";
    const json& links = rec["links"];
    for (size_t i = 0; links.is_array() && i < links.size(); i++) {
        const json& l = links[i];
        int64_t c = 0, a = 0, e = 0;
        bool hc = isoMs(str(l, "connected"), &c), ha = isoMs(str(l, "authenticated"), &a),
             he = isoMs(str(l, "ended"), &e);
        double from = (double)((hc ? c : ha ? a : startMs) - startMs);
        double to = he ? (double)(e - startMs) : durationMs;
        int x0 = xOf(from, durationMs), x1 = xOf(to, durationMs);
        std::string cause = str(l, "end_cause");
        *out += "<rect class=\"up\" x=\"" + std::to_string(x0) + "\" y=\"12\" width=\"" +
                std::to_string(std::max(x1 - x0, 1)) + "\" height=\"30\"><title>connection " +
                std::to_string(l.value("connection", 0)) + ": " + esc(elapsed(from)) + " to " +
                esc(elapsed(to)) + ", " + esc(cause.empty() ? "live" : cause) + "</title></rect>";
        if (ha)
            *out += "<path class=\"auth\" d=\"M" + std::to_string(xOf((double)(a - startMs), durationMs)) +
                    " 8V46\"><title>authenticated at " + elapsed((double)(a - startMs)) + "</title></path>";
        if (he)
            *out += std::string("<path class=\"end") + (cause == "stop" ? "" : " lost") + "\" d=\"M" +
                    std::to_string(x1) + " 4V50\"><title>" + esc(cause) + " at " + elapsed(to) +
                    "</title></path>";
    }
    Series s = seriesOf(link);
    std::vector<Sample> gaps;
    const char* reasons[] = {"dropped_bad_checksum", "dropped_length_out_of_range", "dropped_unknown_command",
                             "dropped_report_too_short"};
    if (s.points) {
        for (const json& row : *s.points) {
            double dropped = 0;
            std::string title;
            for (const char* r : reasons) {
                double n = s.get(row, r);
                if (n > 0) title += (title.empty() ? "" : ", ") + fixed(n, 0) + " " + (r + 8);
                dropped += n;
            }
            double t = s.get(row, "t_ms");
            if (dropped > 0)
                *out += "<path class=\"drop\" d=\"M" + std::to_string(xOf(t, durationMs)) + " 96V" +
                        std::to_string(dropped >= 10 ? 60 : 80) + "\"><title>" + elapsed(t) + ": " +
                        esc(title) + "</title></path>";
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
    }
    *out += "</svg>";
    appendAxis(out, durationMs);
    *out +=
        "</figure><div class=\"legend\"><i style=\"background:#cfe3f7\"></i>link up<i "
        "style=\"background:#1b7f3b\"></i>authenticated<i style=\"background:#c62828\"></i>link lost<i "
        "style=\"background:#6b7280\"></i>closed at the end<i style=\"background:#e65100\"></i>frames "
        "dropped</div>";

    // Each kept link, how it ended and what was dropped on it.
    if (links.is_array() && !links.empty()) {
        *out +=
            "<table class=\"links\"><thead><tr><th class=\"n\">connection</th><th>connected</th>"
            "<th>authenticated</th><th>ended</th><th>end cause</th><th class=\"n\">frames dropped</th>"
            "<th class=\"n\">heartbeat gaps s</th><th>gateway</th></tr></thead><tbody>";
        for (const json& l : links) {
            std::string cause = str(l, "end_cause");
            double dropped = 0;
            std::string byReason;
            if (l["frames_dropped"].is_object())
                for (auto it = l["frames_dropped"].begin(); it != l["frames_dropped"].end(); ++it)
                    if (it->is_number() && it->get<double>() > 0) {
                        dropped += it->get<double>();
                        byReason += (byReason.empty() ? " (" : ", ") + it.key();
                    }
            const json& g = l["heartbeat_gaps"];
            std::string gaps = num(g, "count") > 0 ? fixed(num(g, "min_ms") / 1000, 1) + " \xE2\x80\xA6 " +
                                                         fixed(num(g, "max_ms") / 1000, 1)
                                                   : "\xE2\x80\x94";
            bool lost = !cause.empty() && cause != "stop";
            *out += std::string("<tr") + (lost || dropped > 0 ? " class=\"failing\"" : "") +
                    "><td class=\"n\">" + std::to_string(l.value("connection", 0)) + "</td><td>" +
                    esc(clockOf(str(l, "connected"))) + "</td><td>" + esc(clockOf(str(l, "authenticated"))) +
                    "</td><td>" + esc(clockOf(str(l, "ended"))) + "</td><td>" +
                    esc(cause.empty() ? "live" : cause) + "</td><td class=\"n\">" + fixed(dropped, 0) +
                    esc(byReason.empty() ? "" : byReason + ")") + "</td><td class=\"n\">" + gaps +
                    "</td><td>" + esc(str(l, "address")) + "</td></tr>";
        }
        *out += "</tbody></table>";
        if (num(rec, "links_not_kept") > 0)
            *out += "<p class=\"legend\">" + fixed(num(rec, "links_not_kept"), 0) +
                    " more links are not kept (the first 63 and the last are).</p>";
    }

    ChartSpec look = {"Heartbeat gaps",
                      "s",
                      1,
                      2,
                      limits.given("max-heartbeat-gap"),
                      limits.real("max-heartbeat-gap"),
                      "max"};
    *out += "<div class=\"wide\">" + chart(gaps, durationMs, look, 0, 0, "heartbeat gaps") + "</div>";
    appendAxis(out, durationMs);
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
    json rec = json::parse(recordJson, nullptr, false);
    if (rec.is_discarded() || !rec.is_object() || !rec.contains("verdict") || !rec.contains("checks")) {
        *error = "not a test record (JSON with a verdict and checks)";
        return false;
    }
    int64_t startMs = 0, endMs = 0;
    bool timed = isoMs(str(rec, "started"), &startMs) && isoMs(str(rec, "ended"), &endMs);
    double durationMs = timed ? std::max<double>((double)(endMs - startMs), 1) : 1;
    std::string verdict = str(rec, "verdict");
    std::string cls = verdict == "pass" || verdict == "fail" || verdict == "none" || verdict == "aborted"
                          ? verdict
                          : "error";

    Limits limits;
    std::vector<int64_t> expected;
    for (const json& c : rec["checks"]) {
        limits.byCheck[str(c, "name")] = c.contains("limit") ? c["limit"] : json();
        if (str(c, "name") == "expect-ids") expected = idsOf(c["limit"]);
    }

    std::string& o = *html;
    o.clear();
    o.reserve(recordJson.size() / 2);  // the page is about half its record
    std::string title = verdict;
    std::transform(title.begin(), title.end(), title.begin(), ::toupper);
    std::string unitName = has(rec, "serial") ? str(rec, "serial") : str(rec, "device");
    o += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
         "content=\"width=device-width, initial-scale=1\">\n<title>";
    o += esc(title + " \xC2\xB7 " + unitName + " \xC2\xB7 " + str(rec, "tool"));
    o += "</title>\n<style>";
    o += kStyle;
    o += "</style></head>\n<body><main>\n";

    // The verdict and the unit.
    o += "<header class=\"top\"><div id=\"verdict\" class=\"verdict " + cls + "\">" + esc(title) +
         "</div><div>";
    o += "<h1>" + esc(has(rec, "serial") ? "Unit " + str(rec, "serial") : "Unit without a serial number") +
         "</h1><div class=\"ended\">ended by " + esc(str(rec, "ended_by"));
    if (has(rec, "violated")) o += " (" + esc(str(rec, "violated")) + ")";
    if (has(rec, "error")) o += ": " + esc(str(rec, "error"));
    o += "</div></div></header>\n<dl class=\"unit\">";
    auto item = [&o](const char* name, const std::string& value) {
        o += std::string("<dt>") + name + "</dt><dd>" + (value.empty() ? "\xE2\x80\x94" : esc(value)) +
             "</dd>";
    };
    item("serial", str(rec, "serial"));
    item("device", str(rec, "device"));
    item("station", str(rec, "station"));
    item("operator", str(rec, "operator"));
    std::string plan;
    if (rec["plan"].is_object()) {
        std::string file = str(rec["plan"], "file"), sha = str(rec["plan"], "sha256");
        plan = file.substr(file.find_last_of("/\\") == std::string::npos ? 0 : file.find_last_of("/\\") + 1) +
               " (sha256 " + sha.substr(0, 12) + ")";
    }
    item("plan", plan);
    item("gateway", str(rec, "gateway_address"));
    item("port", rec["port"].is_number() ? rec["port"].dump() : "");
    item("tool", str(rec, "tool") + " " + str(rec, "version"));
    item("started", str(rec, "started"));
    item("ended", str(rec, "ended"));
    item("duration", timed ? elapsed(durationMs) + " (" + fixed(durationMs / 1000, 3) + " s)" : "");
    item("end cause", str(rec, "ended_by"));
    o += "</dl>\n";

    // The checks, failures first.
    o += "<h2 id=\"checks\">Checks</h2>";
    if (rec["checks"].empty()) {
        o += "<p>No check was asked for: nothing was judged.</p>";
    } else {
        o +=
            "<table class=\"checks\"><thead><tr><th>check</th><th>limit</th><th>observed</th><th>outcome</th>"
            "<th>message</th></tr></thead><tbody>";
        for (int pass = 0; pass < 2; pass++) {
            for (const json& c : rec["checks"]) {
                bool failed = str(c, "outcome") != "pass";
                if (failed != (pass == 0)) continue;
                std::string name = str(c, "name");
                o += std::string("<tr class=\"check") + (failed ? " failing" : "") + "\" data-check=\"" +
                     esc(name) + "\"><td><b>" + esc(name) + "</b></td><td>" +
                     esc(valueText(c["limit"], name)) + "</td><td>" + esc(valueText(c["observed"], name)) +
                     "</td><td>" +
                     (str(c, "outcome") == "not-decided" ? "<span class=\"tag fail\">not decided</span>"
                      : failed                           ? "<span class=\"tag fail\">FAIL</span>"
                                                         : "<span class=\"tag pass\">pass</span>") +
                     "</td><td>" + esc(str(c, "message")) + "</td></tr>";
            }
        }
        o += "</tbody></table>\n";
    }

    appendLink(&o, rec, startMs, durationMs, limits);

    // The transmitters, by number; those the checks fault are marked.
    const json& txs = rec["transmitters"];
    std::vector<const json*> order;
    for (size_t i = 0; txs.is_array() && i < txs.size(); i++) order.push_back(&txs[i]);
    std::sort(order.begin(), order.end(), [](const json* a, const json* b) {
        return a->value("id", (int64_t)0) < b->value("id", (int64_t)0);
    });
    o += "\n<h2 id=\"transmitters\">Transmitters (" + std::to_string(order.size()) + " heard)</h2>";
    std::vector<int64_t> missing;
    for (int64_t id : expected) {
        bool heard = false;
        for (const json* t : order) heard = heard || t->value("id", (int64_t)0) == id;
        if (!heard) missing.push_back(id);
    }
    if (!missing.empty()) o += "<p class=\"why\">Expected but never heard: " + idRanges(missing) + "</p>";
    o +=
        "<table class=\"sortable transmitters\"><thead><tr><th class=\"n\">#</th><th class=\"n\">reports</th>"
        "<th class=\"n\">first seen</th><th class=\"n\">last seen</th><th>last report</th><th "
        "class=\"n\">temperature \xC2\xB0"
        "C</th><th class=\"n\">humidity %</th><th class=\"n\">min battery %</th><th class=\"n\">weakest "
        "dBm</th>"
        "<th class=\"n\">longest silence s</th><th>problems</th></tr></thead><tbody>";
    std::vector<std::vector<std::string>> problems;
    for (const json* tp : order) {
        const json& t = *tp;
        problems.push_back(problemsOf(t, limits, expected));
        const std::vector<std::string>& why = problems.back();
        int64_t first = 0, last = 0;
        isoMs(str(t, "first_seen"), &first);
        isoMs(str(t, "last_seen"), &last);
        const json& l = t["last"];
        std::string lastText = str(l, "status") == "reading" ? fixed(num(l, "temperature"), 1) +
                                                                   " \xC2\xB0"
                                                                   "C, " +
                                                                   fixed(num(l, "humidity"), 0) + " %"
                                                             : str(l, "status");
        lastText += ", " + fixed(num(l, "battery"), 0) + " %, " + fixed(num(l, "rssi"), 0) + " dBm";
        bool readings = has(t, "temperature_min");
        std::string id = std::to_string(t.value("id", (int64_t)0));
        o += std::string("<tr class=\"tx-row") + (why.empty() ? "" : " failing") + "\" data-id=\"" + id +
             "\">";
        o += td("<b>" + id + "</b>", id);
        o += td(fixed(num(t, "reports"), 0), fixed(num(t, "reports"), 0));
        o += td(esc(clockOf(str(t, "first_seen"))), std::to_string(first - startMs));
        o += td(esc(clockOf(str(t, "last_seen"))), std::to_string(last - startMs));
        o += "<td>" + esc(lastText) + "</td>";
        o += td(readings ? fixed(num(t, "temperature_min"), 1) + " \xE2\x80\xA6 " +
                               fixed(num(t, "temperature_max"), 1)
                         : "\xE2\x80\x94",
                readings ? fixed(num(t, "temperature_min"), 1) : "");
        o += td(readings
                    ? fixed(num(t, "humidity_min"), 0) + " \xE2\x80\xA6 " + fixed(num(t, "humidity_max"), 0)
                    : "\xE2\x80\x94",
                readings ? fixed(num(t, "humidity_min"), 0) : "");
        o += td(fixed(num(t, "battery_min"), 0), fixed(num(t, "battery_min"), 0));
        o += td(fixed(num(t, "rssi_min"), 0), fixed(num(t, "rssi_min"), 0));
        o += td(fixed(num(t, "longest_silence_s"), 1), fixed(num(t, "longest_silence_s"), 3));
        o += "<td class=\"why\">" + esc(join(why)) + "</td></tr>";
    }
    o += "</tbody></table>\n";

    // Each transmitter's readings over time, with the limits drawn and long silences shaded.
    o += "<h2 id=\"readings\">Readings over time</h2><p class=\"legend\">Each chart spans the run (" +
         elapsed(durationMs) +
         "); a trace visits each point's lowest and highest value, breaks where the transmitter was silent, "
         "and red marks sensor faults at the bottom; dashed lines are the limits, shaded the silences past "
         "--max-report-gap.</p>";
    double silenceMs = limits.given("max-report-gap") ? limits.real("max-report-gap") * 1000 : 0;
    for (size_t i = 0; i < order.size(); i++) {
        const json& t = *order[i];
        std::string id = std::to_string(t.value("id", (int64_t)0));
        Series s = seriesOf(t);
        // Without a limit, a silence of four times the usual interval breaks the trace.
        double breakMs = silenceMs;
        if (breakMs <= 0 && s.points) {
            std::vector<double> g;
            size_t gap = s.col("gap_max_ms");
            for (const json& row : *s.points) g.push_back(Series::at(row, gap));
            std::sort(g.begin(), g.end());
            breakMs = g.empty() ? 0 : std::max(4 * g[g.size() / 2], 1000.0);
        }
        const std::vector<std::string>& why = problems[i];
        o += std::string("<section class=\"tx") + (why.empty() ? "" : " failing") + "\" data-id=\"" + id +
             "\"><div class=\"who\"><b>Transmitter " + id + "</b><div>" + fixed(num(t, "reports"), 0) +
             (num(t, "reports") == 1 ? " report" : " reports") + "</div>";
        if (!why.empty()) o += "<div class=\"why\">" + esc(join(why)) + "</div>";
        if (s.bucketMs > 0) o += "<div>points of " + fixed(s.bucketMs / 1000, 1) + " s</div>";
        o += "</div>";
        ChartSpec specs[] = {
            {"Temperature",
             "\xC2\xB0"
             "C",
             1, 1, false, 0, ""},
            {"Humidity", "%", 0, 4, false, 0, ""},
            {"Battery", "%", 0, 20, limits.given("min-battery"), limits.real("min-battery"), "min"},
            {"Signal", "dBm", 0, 10, limits.given("min-rssi"), limits.real("min-rssi"), "min"},
        };
        const char* fields[] = {"temperature", "humidity", "battery", "rssi"};
        for (int k = 0; k < 4; k++) {
            std::vector<Sample> samples = samplesOf(s, fields[k]);
            if (k > 0)
                for (Sample& x : samples) x.faults = 0;  // shown once, on the temperature
            o += chart(samples, durationMs, specs[k], breakMs, silenceMs,
                       std::string(specs[k].name) + " of transmitter " + id);
        }
        o += "</section>\n";
    }
    if (order.empty()) o += "<p>No transmitter reported.</p>";

    o += "<footer>" + esc(str(rec, "tool") + " " + str(rec, "version")) +
         " \xC2\xB7 report of the test record of " + esc(str(rec, "started")) +
         "</footer>\n</main>\n<script>";
    o += kScript;
    o += "</script>\n</body></html>\n";
    return true;
}
