// The line's report: what the line asks every shift, on one page that needs nothing else
// (styles and charts inline, no script, no request). Every text from the database is
// escaped, as serials, stations and messages come from any bench; the page is bounded
// whatever the range holds: the Pareto's bars, the retested serials and the units listed.
#include "results/results_line_html.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <system_error>
#include <unordered_map>

#include "bench/bench_report_html.h"
#include "results/results_line_data.h"
#include "results/results_yield.h"

namespace {

// With 25 failing checks the chart draws the first 19 as themselves and a 20th bar that sums the
// other 6.
constexpr size_t MAX_BARS = 20;        // of the Pareto; the rest is one bar of the others
constexpr size_t MAX_RETESTED = 1000;  // serials listed as retested
// It is also the span under which whole values get a bin each instead of sharing.
constexpr size_t MAX_BINS = 40;        // of a histogram
constexpr size_t MAX_STATIONS = 200;   // of the station yields

// ---- Text ----

std::string esc(const std::string& text) {
    // The result goes into double-quoted attributes (data-group, data-check, href) as well as
    // between tags, so the escaping has to cover quotes too.
    std::string out;
    benchAppendHtmlText(&out, text);
    return out;
}

std::string fixed(double v, int decimals) {
    // snprintf cuts a result to the 47 characters that fit and still ends the string, so an
    // enormous value comes out shortened instead of overrunning the buffer.
    char b[48];
    snprintf(b, sizeof(b), "%.*f", decimals, v);
    return b;
}

// A number as short as it is exact: "30", "-88.5", "2.25".
std::string shortNumber(double v) {
    // Six significant digits, trailing zeros dropped: 30.0 gives "30", while 1234567 gives
    // "1.23457e+06".
    char b[48];
    snprintf(b, sizeof(b), "%.6g", v);
    return b;
}

std::string percent(double fraction) { return fixed(fraction * 100, 1) + " %"; }

// A count with thousands marked: "100,000".
std::string count(int64_t n) {
    std::string digits = std::to_string(n < 0 ? -n : n), out;
    for (size_t i = 0; i < digits.size(); i++) {
        // A comma goes in where the digits still to come are a multiple of three: in "1234567"
        // before the 2 (six left) and the 5 (three left). Without i > 0, "123456" would start with
        // a comma.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return (n < 0 ? "-" : "") + out;
}

// A time as records write it, shown to the second: "2026-03-01 14:02:11".
std::string shownTime(const std::string& iso) {
    // Text that is too short or has no T after the date is shown as it stands. What follows the
    // seconds, such as a fraction or a zone, is dropped, and the time is not converted.
    if (iso.size() < 19 || iso[10] != 'T') return iso;
    return iso.substr(0, 10) + " " + iso.substr(11, 8);
}

bool judged(const std::string& verdict) {
    // These are the verdicts that may decide a serial's first and final result in the retested
    // table. The summary's legend names the same three, so a change here has to be made there too.
    return verdict == "pass" || verdict == "fail" || verdict == "aborted";
}

// The class a verdict's tag takes; anything unknown shows as an error.
const char* verdictClass(const std::string& verdict) {
    // Returns the literal from this list, not the caller's text: the pointer stays valid after the
    // call, and the class attribute needs no escaping.
    for (const char* v : {"pass", "fail", "none", "aborted"})
        if (verdict == v) return v;
    return "error";
}

std::string tag(const std::string& verdict) {
    // An empty verdict is shown as "?" and takes the error class.
    return std::string("<span class=\"tag ") + verdictClass(verdict) + "\">" +
           esc(verdict.empty() ? "?" : verdict) + "</span>";
}

// ---- Links to the units' own reports ----

// A path as a URL's path: what is not plain in one is percent-encoded, so that no name of a
// file ends the attribute or reads as a query.
std::string urlPath(const std::string& path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // The bytes are read as unsigned so that those of UTF-8 above 127 give a table index of 0 to
    // 15 after the shift; a signed char could give a negative one.
    for (unsigned char c : path) {
        // The slash stays, as it separates folders. The percent sign and the colon are not in the
        // list, so "a%b.html" becomes "a%25b.html" and a colon in a name cannot read as the end of
        // a URL scheme.
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~' || c == '/')
            out += (char)c;
        else
            out += std::string("%") + hex[c >> 4] + hex[c & 15];
    }
    return out;
}

// The unit's own report beside its record (the record's name with .html for .json) as a
// path relative to the page's folder; "" when there is no such file now.
std::string reportLink(const std::string& recordFile, const std::string& pageFolder) {
    const std::string json = ".json";
    // The <= also turns away a file named just ".json", which would leave no name for the report.
    if (recordFile.size() <= json.size() ||
        recordFile.compare(recordFile.size() - json.size(), json.size(), json))
        return "";
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path report = recordFile.substr(0, recordFile.size() - json.size()) + ".html";
    // With ec given, a path that cannot be examined counts as no file instead of throwing, so one
    // bad record path does not stop the page.
    if (!fs::is_regular_file(report, ec)) return "";
    // Both paths are made absolute and their links resolved, because lexically_relative below
    // compares names only and never looks at the disk. The weak form accepts a page folder that
    // does not exist yet; an empty one stands for the current folder.
    fs::path from = fs::weakly_canonical(fs::absolute(pageFolder.empty() ? "." : pageFolder, ec), ec);
    // A successful filesystem call clears ec, so the second path is not resolved once the first
    // has failed; otherwise the error would be lost before the check below.
    fs::path to = ec ? fs::path() : fs::weakly_canonical(fs::absolute(report, ec), ec);
    if (ec) return "";
    // From /out/pages to /out/rec/u1.html this gives "../rec/u1.html", with forward slashes on
    // each platform. It is empty when no relative path exists, as between two Windows drives, and
    // then there is no link.
    std::string rel = to.lexically_relative(from).generic_string();
    return rel.empty() ? "" : urlPath(rel);
}

// ---- Measures ----

struct Stats {
    size_t n = 0;
    // The sd is that of a sample (divided by n - 1), and 0 when there are fewer than two values.
    double mean = 0, sd = 0, lo = 0, hi = 0;
};

Stats statsOf(const std::vector<double>& values) {
    Stats s;
    double m2 = 0;
    for (double v : values) {
        // The first value sets both ends. Starting from the default 0 would give a highest signal
        // of 0 for values that are all negative.
        s.lo = s.n == 0 ? v : std::min(s.lo, v);
        s.hi = s.n == 0 ? v : std::max(s.hi, v);
        s.n++;
        // Welford's method, in one pass: d is the distance to the old mean, and m2 multiplies it
        // by the distance to the new one, so these three lines must keep their order. For 2, 4, 9
        // the mean goes 2, 3, 5 and m2 goes 0, 2, 26, so the sd is the root of 26 / 2, about 3.61.
        double d = v - s.mean;
        s.mean += d / (double)s.n;
        m2 += d * (v - s.mean);
    }
    s.sd = s.n > 1 ? std::sqrt(m2 / (double)(s.n - 1)) : 0;
    return s;
}

// The capability against a one-sided limit; false when it cannot be told (fewer than two
// values, or no spread).
bool cpkOf(const Stats& s, double limit, bool lower, double* cpk) {
    // Written as !(sd > 0) so that a NaN is refused along with zero. For a mean of 80, a min of 50
    // and an sd of 5 the result is 30 / 15 = 2; it turns negative when the mean itself lies beyond
    // the limit.
    if (s.n < 2 || !(s.sd > 0)) return false;
    *cpk = (lower ? s.mean - limit : limit - s.mean) / (3 * s.sd);
    return std::isfinite(*cpk);
}

struct Look {
    const char* title;  // "Lowest battery"
    const char* unit;   // "%"
    const char* what;   // "the lowest battery of a unit's transmitters"
    // Decimals of the min, the max and the axis ends; the mean is shown with one more and the sd
    // with two more.
    int decimals;
};

// Indexed by ResultsMeasureKind, so the rows must keep the order of that enum. A measure added
// without a row here would compile and leave null pointers for appendMeasure to read. The texts
// are written into the caption unescaped, so they must be valid as HTML.
const Look kLooks[RESULTS_MEASURES] = {
    {"Lowest battery", "%", "each unit's lowest battery over its transmitters", 0},
    {"Weakest signal", "dBm", "each unit's weakest signal over its transmitters", 0},
    {"Longest silence", "s", "each unit's longest silence of a transmitter", 1},
    {"Longest heartbeat gap", "s", "each unit's longest gap between heartbeats", 1},
};

// ---- The page ----

const char* kStyle = R"(
*{box-sizing:border-box}
body{margin:0;font:14px/1.45 system-ui,-apple-system,"Segoe UI",Roboto,"Noto Sans","Noto Sans CJK SC",sans-serif;color:#1d2125;background:#fff}
main{max-width:1240px;margin:0 auto;padding:20px 24px 40px}
h1{font-size:20px;margin:0 0 4px;font-weight:600}
h2{font-size:17px;margin:28px 0 8px;padding-bottom:4px;border-bottom:2px solid #e4e7eb}
h3{font-size:14px;margin:16px 0 4px}
dl.sum{display:grid;grid-template-columns:repeat(4,auto 1fr);gap:4px 12px;margin:14px 0 0;padding:12px 14px;background:#f6f7f9;border-radius:6px}
dl.sum dt{color:#6b7280}dl.sum dd{margin:0;font-weight:600;overflow-wrap:anywhere}
table{border-collapse:collapse;width:100%}
th,td{padding:4px 8px;border-bottom:1px solid #e4e7eb;text-align:left;vertical-align:top}
th{background:#f6f7f9;font-weight:600;white-space:nowrap}
td.n,th.n{text-align:right;font-variant-numeric:tabular-nums}
td{overflow-wrap:anywhere}
tr.failing td{background:#fdecea}tr.retest-pass td{background:#fff8e1}
.tag{display:inline-block;padding:0 7px;border-radius:4px;font-weight:700;font-size:12px;color:#fff}
.tag.pass{background:#1b7f3b}.tag.fail{background:#c62828}.tag.error{background:#8e24aa}.tag.none{background:#6b7280}.tag.aborted{background:#b45309}
.bar{display:inline-block;height:10px;background:#1b7f3b;vertical-align:middle}.bar.first{background:#1f5fa8}
.legend{font-size:12px;color:#4b5563;margin:4px 0}.legend i{display:inline-block;width:14px;height:4px;margin:0 4px 2px 10px;vertical-align:middle}
.note{color:#4b5563}
figure.chart{margin:8px 0 0}
figure.chart figcaption{font-size:12px;color:#374151}
figure.chart svg{display:block;width:100%;height:140px;background:#fbfbfc;border:1px solid #e4e7eb}
.plot{display:flex}.plot svg{flex:1;min-width:0}
.ticks{position:relative;flex:0 0 40px;font-size:10px;color:#6b7280;font-variant-numeric:tabular-nums}
.ticks span{position:absolute;right:4px;transform:translateY(-50%);line-height:1;white-space:nowrap}
.ticks.right span{left:4px;right:auto}
.axis{display:flex;justify-content:space-between;font-size:10px;color:#6b7280;margin:2px 40px 0}
.labels{display:flex;margin:2px 40px 0}.labels span{flex:1 1 0;min-width:0;font-size:11px;text-align:center;overflow-wrap:anywhere;padding:0 2px}
svg .grid{stroke:#e4e7eb;stroke-width:1px;vector-effect:non-scaling-stroke}
svg .first{fill:none;stroke:#1f5fa8;stroke-width:2px;vector-effect:non-scaling-stroke}
svg .final{fill:none;stroke:#1b7f3b;stroke-width:2px;vector-effect:non-scaling-stroke}
svg .first-dot{fill:#1f5fa8}svg .final-dot{fill:#1b7f3b}
svg .bar{fill:#c62828}svg .cumulative{fill:none;stroke:#374151;stroke-width:1.5px;vector-effect:non-scaling-stroke}
svg .bin{fill:#1f5fa8}svg .bin.out{fill:#c62828}
svg .limit{stroke:#c62828;stroke-width:1.5px;stroke-dasharray:5 4;vector-effect:non-scaling-stroke}
svg .mean{stroke:#374151;stroke-width:1px;vector-effect:non-scaling-stroke}
.measures{display:grid;grid-template-columns:repeat(2,1fr);gap:12px 24px}
.stats{display:grid;grid-template-columns:repeat(4,1fr);gap:2px 16px;margin:6px 0;font-size:13px}
.stats div{display:flex;justify-content:space-between;border-bottom:1px dotted #d1d5db}
.stats span:last-child{font-variant-numeric:tabular-nums;font-weight:600}
.none{padding:16px;color:#9ca3af;background:#fbfbfc;border:1px solid #e4e7eb;text-align:center}
footer{margin-top:32px;color:#9ca3af;font-size:12px}
@media print{main{max-width:none;padding:0}h2{break-after:avoid}tr{break-inside:avoid}
 .tag,.bar,tr.failing td,svg *{-webkit-print-color-adjust:exact;print-color-adjust:exact}}
)";

// The sections append to out in the order they are called. The data and options are only referred
// to, so both have to outlive the page.
struct Page {
    const ResultsLineData& data;
    const ResultsLineOptions& options;
    std::string out;
};

std::string titleOf(const ResultsFilter& f) {
    // The title is returned unescaped, since filter texts may hold anything; appendHead and
    // appendSummary escape it where they write it. The bytes \xC2\xB7 are a middle dot in UTF-8,
    // the charset the head declares.
    std::string t = "Line report";
    if (!f.station.empty()) t += " \xC2\xB7 station " + f.station;
    if (!f.plan.empty()) t += " \xC2\xB7 plan " + f.plan;
    if (!f.since.empty()) t += " \xC2\xB7 since " + f.since;
    if (!f.until.empty()) t += " \xC2\xB7 until " + f.until;
    return t;
}

void appendHead(Page& p, const std::string& title) {
    // Leaves html, body and main open; the footer in resultsLineHtml closes them, so the sections
    // have to be appended between the two.
    p.out +=
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
        "content=\"width=device-width, initial-scale=1\">\n<title>" +
        esc(title) + "</title>\n<style>" + kStyle + "</style></head>\n<body><main>\n";
}

// The whole range at a glance: what was tested, and its yields.
void appendSummary(Page& p, const std::string& title, const ResultsYield& all) {
    const std::vector<ResultsAttempt>& a = p.data.attempts;
    p.out += "<h1>" + esc(title) + "</h1>\n<dl class=\"sum\" id=\"summary\">";
    // Writes the value as it is, so text from the database has to be escaped by the caller, as the
    // two times below are.
    auto item = [&p](const char* name, const std::string& value) {
        p.out += std::string("<dt>") + name + "</dt><dd>" + value + "</dd>";
    };
    item("units tested", count(all.attempts));
    item("serials", count(all.serials));
    // With no judged serial there is nothing to divide by, and a dash is shown rather than a yield
    // of zero.
    item("first-pass yield", all.serials ? percent(all.firstPassYield) : "\xE2\x80\x94");
    item("final yield", all.serials ? percent(all.finalYield) : "\xE2\x80\x94");
    item("retested serials", count(all.retested));
    item("never judged", count(all.unjudgedSerials) + " serials (" + count(all.noneAttempts) + " none, " +
                             count(all.errorAttempts) + " error)");
    // Takes the attempts to be in order of time, oldest first; appendRetested relies on the same
    // order.
    item("first unit", a.empty() ? "\xE2\x80\x94" : esc(shownTime(a.front().started)));
    item("last unit", a.empty() ? "\xE2\x80\x94" : esc(shownTime(a.back().started)));
    p.out +=
        "</dl>\n<p class=\"legend\">Yields are counted per serial: its first judged attempt (pass, fail or "
        "aborted) decides its first pass, its last its final result; attempts judged none or error are "
        "counted apart and never make a pass.</p>\n";
}

// A yield's row: the group, its serials and attempts, and both yields with their bars.
std::string yieldRow(const ResultsYield& y, const char* cls, const std::string& key) {
    std::string first = y.serials ? percent(y.firstPassYield) : "\xE2\x80\x94";
    std::string final = y.serials ? percent(y.finalYield) : "\xE2\x80\x94";
    // Both bars are 120 px wide at a full yield, so 0.95 gives 114 px. A group without a name is
    // shown as a dash, but its data-group keeps the empty key.
    return std::string("<tr class=\"") + cls + "\" data-group=\"" + esc(key) + "\"><td>" +
           esc(y.group.empty() ? "\xE2\x80\x94" : y.group) + "</td><td class=\"n\">" + count(y.serials) +
           "</td><td class=\"n\">" + count(y.attempts) + "</td><td class=\"n first-pass\">" + first +
           "</td><td><span class=\"bar first\" style=\"width:" + fixed(y.firstPassYield * 120, 0) +
           "px\"></span></td><td class=\"n final\">" + final +
           "</td><td><span class=\"bar\" style=\"width:" + fixed(y.finalYield * 120, 0) +
           "px\"></span></td><td class=\"n\">" + count(y.retested) + "</td><td class=\"n\">" +
           count(y.noneAttempts + y.errorAttempts) + "</td></tr>";
}

std::string yieldTable(const std::vector<ResultsYield>& groups, const char* cls, const char* what,
                       size_t max) {
    std::string s =
        std::string("<table class=\"yields ") + cls + "\"><thead><tr><th>" + what +
        "</th><th class=\"n\">serials</th><th class=\"n\">units</th><th class=\"n\">first pass</th>"
        "<th></th><th class=\"n\">final</th><th></th><th class=\"n\">retested</th>"
        "<th class=\"n\">none or error</th></tr></thead><tbody>";
    // The groups are cut in the order given, so the caller decides which ones stay by sorting them
    // first.
    for (size_t i = 0; i < groups.size() && i < max; i++) s += yieldRow(groups[i], cls, groups[i].group);
    s += "</tbody></table>";
    // Checked before subtracting: the sizes are unsigned, and with fewer groups than max the
    // difference would wrap round to a huge number.
    if (groups.size() > max)
        s += "<p class=\"note\">and " + count((int64_t)(groups.size() - max)) + " more, not shown.</p>";
    return s;
}

// The yields per day as two lines over the days, 0 to 100 %.
std::string dayChart(const std::vector<ResultsYield>& days) {
    std::string grid, first, final, dots, ticks;
    size_t n = days.size();
    auto x = [n](size_t i) {
        // A single day sits in the middle, as n - 1 would divide by zero. Otherwise the days are
        // spread evenly from 10 to 590 by their place in the list: the fourth of seven is at 10 +
        // 580 * 3 / 6 = 300.
        return n == 1 ? 300 : (int)std::lround(10 + 580.0 * (double)i / (double)(n - 1));
    };
    // SVG counts downwards, so 100 % is at 5, 50 % at 50 and 0 % at 95, which leaves room for the
    // dots at both edges. The fraction is clamped to 0 to 1, so no point leaves the plot.
    auto y = [](double f) { return (int)std::lround(95 - 90 * std::min(std::max(f, 0.0), 1.0)); };
    for (int q = 0; q <= 4; q++) {
        grid += "M0 " + std::to_string(y(q / 4.0)) + "H600";
        // The drawing is 100 units high, so the same number serves as a percentage of its height
        // and each label lines up with its grid line. The labels are HTML because the SVG is
        // stretched and would distort text.
        ticks += "<span style=\"top:" + fixed(y(q / 4.0), 0) + "%\">" + std::to_string(q * 25) + " %</span>";
    }
    for (size_t i = 0; i < n; i++) {
        // A day with no judged serial has no yield to draw. It keeps its place on the axis, and
        // the lines run straight across it to the next day.
        if (days[i].serials == 0) continue;
        std::string at = std::to_string(x(i));
        // The path must begin with a move. Testing for an empty string, not for i == 0, keeps that
        // true when the first days were skipped.
        first += (first.empty() ? "M" : "L") + at + " " + std::to_string(y(days[i].firstPassYield));
        final += (final.empty() ? "M" : "L") + at + " " + std::to_string(y(days[i].finalYield));
        dots += "<rect class=\"first-dot\" x=\"" + std::to_string(x(i) - 2) + "\" y=\"" +
                std::to_string(y(days[i].firstPassYield) - 2) + "\" width=\"4\" height=\"4\"/>";
        dots += "<rect class=\"final-dot\" x=\"" + std::to_string(x(i) - 2) + "\" y=\"" +
                std::to_string(y(days[i].finalYield) - 2) + "\" width=\"4\" height=\"4\"/>";
    }
    std::string s =
        "<figure class=\"chart\"><figcaption><b>Yield per day</b> <span class=\"legend\"><i "
        "style=\"background:#1f5fa8\"></i>first pass<i style=\"background:#1b7f3b\"></i>final</span>"
        "</figcaption><div class=\"plot\"><div class=\"ticks\">" +
        ticks +
        "</div><svg viewBox=\"0 0 600 100\" preserveAspectRatio=\"none\" role=\"img\" aria-label=\"yield per "
        "day\"><path class=\"grid\" d=\"" +
        grid + "\"/><path class=\"first\" d=\"" + first + "\"/><path class=\"final\" d=\"" + final + "\"/>" +
        dots + "</svg></div><div class=\"axis\">";
    // One day gets one label, two days get the first and last, and three or more also the middle
    // one, so no day is named twice.
    if (n > 0) s += "<span>" + esc(days.front().group) + "</span>";
    if (n > 2) s += "<span>" + esc(days[n / 2].group) + "</span>";
    if (n > 1) s += "<span>" + esc(days.back().group) + "</span>";
    return s + "</div></figure>";
}

void appendYields(Page& p) {
    std::vector<ResultsYield> days = resultsYieldBy(p.data.attempts, RESULTS_BY_DAY);
    std::vector<ResultsYield> stations = resultsYieldBy(p.data.attempts, RESULTS_BY_STATION);
    p.out += "\n<h2 id=\"yield\">Yield over time</h2>";
    if (p.data.attempts.empty()) {
        p.out += "<p class=\"none\">No unit was tested in this range.</p>";
        return;
    }
    p.out += dayChart(days);
    // SIZE_MAX lifts the cap, so each day has its row and this table grows with the range.
    p.out += "<h3>Per day</h3>" + yieldTable(days, "day", "day", SIZE_MAX);
    // Sorted by name before the table is cut, so beyond MAX_STATIONS it is the last names in the
    // alphabet that are left out, whatever their yields.
    std::sort(stations.begin(), stations.end(),
              [](const ResultsYield& a, const ResultsYield& b) { return a.group < b.group; });
    p.out += "<h3>Per station</h3>" + yieldTable(stations, "station", "station", MAX_STATIONS) + "\n";
}

// The failing checks, most failures first, as bars with the cumulative share drawn over
// them, and as a table.
void appendPareto(Page& p) {
    // A copy, because the tail is folded into one bar below while the page's data stays as it was
    // read.
    std::vector<ResultsFailCount> bars = p.data.pareto;
    p.out += "\n<h2 id=\"pareto\">Failing checks</h2>";
    if (bars.empty()) {
        p.out += "<p class=\"none\">No check failed in this range.</p>";
        return;
    }
    // Summed before the tail is folded, though folding keeps the sum: the shares are of all
    // failures, and the cumulative line ends at 100 %.
    int64_t total = 0;
    for (const ResultsFailCount& b : bars) total += b.failures;
    if (bars.size() > MAX_BARS) {
        // For 25 checks the name is "6 other checks": bars 0 to 18 stay, and 19 to 24 are added up
        // before the resize drops them. The new bar goes last, even if its sum is larger than that
        // of the bars before it.
        ResultsFailCount others{std::to_string(bars.size() - MAX_BARS + 1) + " other checks", 0};
        for (size_t i = MAX_BARS - 1; i < bars.size(); i++) others.failures += bars[i].failures;
        bars.resize(MAX_BARS - 1);
        bars.push_back(others);
    }
    // The first bar sets the scale, which relies on the list coming with most failures first. At
    // least 1, so that the heights never divide by zero.
    int64_t most = std::max<int64_t>(bars.front().failures, 1);
    double slot = 600.0 / (double)bars.size();
    std::string rects, cumulative, labels, ticks, rows;
    int64_t sum = 0;
    // The tops follow the formula of the cumulative line below, 95 - 90 * share, so the 50 % label
    // stands at 50 and the two have to change together.
    for (int q = 0; q <= 4; q++)
        ticks += "<span style=\"top:" + fixed(95 - 90 * q / 4.0, 0) + "%\">" + std::to_string(q * 25) +
                 " %</span>";
    for (size_t i = 0; i < bars.size(); i++) {
        const ResultsFailCount& b = bars[i];
        sum += b.failures;
        double share = (double)b.failures / (double)total, upTo = (double)sum / (double)total;
        // A full bar is 90 units high: with 40 failures in the first bar, one of 20 is 45 high and
        // starts at y = 50.
        int height = (int)std::lround(90.0 * (double)b.failures / (double)most);
        // Each bar leaves 15 % of its slot free on both sides. Ten bars have slots of 60, so the
        // first runs from 9 to 51 and the second from 69 to 111.
        int x0 = (int)std::lround(slot * (double)i + slot * 0.15),
            x1 = (int)std::lround(slot * (double)(i + 1) - slot * 0.15);
        // Width and height are at least 1, so a check with 1 failure beside one with 1000 still
        // shows; data-count holds the exact number.
        rects += "<rect class=\"bar\" data-check=\"" + esc(b.check) + "\" data-count=\"" +
                 std::to_string(b.failures) + "\" x=\"" + std::to_string(x0) + "\" y=\"" +
                 std::to_string(95 - height) + "\" width=\"" + std::to_string(std::max(x1 - x0, 1)) +
                 "\" height=\"" + std::to_string(std::max(height, 1)) + "\"/>";
        // The point is in the middle of the slot, above its bar, at the share reached with this
        // bar included.
        cumulative += (i == 0 ? "M" : "L") + std::to_string((int)std::lround(slot * ((double)i + 0.5))) +
                      " " + std::to_string((int)std::lround(95 - 90 * upTo));
        labels += "<span>" + esc(b.check) + " (" + count(b.failures) + ")</span>";
        rows += "<tr class=\"check\"><td>" + esc(b.check) + "</td><td class=\"n\">" + count(b.failures) +
                "</td><td class=\"n\">" + percent(share) + "</td><td class=\"n\">" + percent(upTo) +
                "</td></tr>";
    }
    // The empty ticks column on the left matches the one on the right: both are 40 px, as are the
    // margins of the labels, so each label stands under its bar.
    p.out += "<figure class=\"chart\"><figcaption><b>Failures by check</b> " + count(total) +
             " failed checks; the line is the cumulative share</figcaption><div class=\"plot\"><div "
             "class=\"ticks\"></div><svg viewBox=\"0 0 600 100\" preserveAspectRatio=\"none\" role=\"img\" "
             "aria-label=\"failing checks\">" +
             rects + "<path class=\"cumulative\" d=\"" + cumulative +
             "\"/></svg><div class=\"ticks right\">" + ticks + "</div></div><div class=\"labels\">" + labels +
             "</div></figure>";
    p.out +=
        "<table class=\"pareto\"><thead><tr><th>check</th><th class=\"n\">failures</th><th "
        "class=\"n\">share</th><th class=\"n\">cumulative</th></tr></thead><tbody>" +
        rows + "</tbody></table>\n";
}

// The serials tested more than once: how many times, and their first and final verdicts.
void appendRetested(Page& p) {
    struct Serial {
        int64_t attempts = 0;
        std::string first, final, firstAny, lastAny;  // judged verdicts, and any
        size_t last = 0;                              // its newest attempt
    };
    std::unordered_map<std::string, Serial> serials;
    const std::vector<ResultsAttempt>& a = p.data.attempts;
    for (size_t i = 0; i < a.size(); i++) {
        // Counted together, all units without a serial would look like one serial tested many
        // times.
        if (a[i].serial.empty()) continue;  // a unit without a serial is one of its own
        Serial& s = serials[a[i].serial];
        s.attempts++;
        s.last = i;
        // An empty string means not set yet, which works because the loop runs from the oldest
        // attempt to the newest. For none, fail, pass: firstAny is none, first is fail, and final
        // and lastAny are pass.
        if (s.firstAny.empty()) s.firstAny = a[i].verdict;
        s.lastAny = a[i].verdict;
        if (judged(a[i].verdict)) {
            if (s.first.empty()) s.first = a[i].verdict;
            s.final = a[i].verdict;
        }
    }
    // Pointers into the map, to sort without copying the strings. They hold because nothing is
    // added to or removed from the map after this.
    std::vector<std::pair<const std::string*, const Serial*>> retested;
    for (const auto& s : serials)
        if (s.second.attempts > 1) retested.emplace_back(&s.first, &s.second);
    // An attempt belongs to one serial, so no two serials share a last index and the order does
    // not depend on that of the hash map.
    std::sort(retested.begin(), retested.end(),
              [](const auto& x, const auto& y) { return x.second->last > y.second->last; });
    p.out += "\n<h2 id=\"retested\">Retested serials (" + count((int64_t)retested.size()) + ")</h2>";
    if (retested.empty()) {
        p.out += "<p class=\"none\">No serial was tested more than once in this range.</p>";
        return;
    }
    p.out +=
        "<p class=\"legend\">Newest first. The first and final verdicts are the first and last judged "
        "attempts'; marked, the serials that passed only on a retest.</p><table "
        "class=\"retested\"><thead><tr>"
        "<th>serial</th><th class=\"n\">attempts</th><th>first</th><th>final</th><th>last tested</th>"
        "<th>station</th></tr></thead><tbody>";
    for (size_t i = 0; i < retested.size() && i < MAX_RETESTED; i++) {
        const Serial& s = *retested[i].second;
        const ResultsAttempt& last = a[s.last];
        // A serial that was never judged falls back to its plain first and last verdicts, so none
        // followed by error shows those two.
        std::string first = s.first.empty() ? s.firstAny : s.first,
                    final = s.final.empty() ? s.lastAny : s.final;
        // For none followed by pass, the first judged verdict is already pass, so the row is not
        // marked. Aborted followed by pass is.
        bool rescued = first != "pass" && final == "pass";
        p.out += std::string("<tr class=\"serial") + (rescued ? " retest-pass" : "") + "\"><td>" +
                 esc(*retested[i].first) + "</td><td class=\"n\">" + count(s.attempts) + "</td><td>" +
                 tag(first) + "</td><td>" + tag(final) + "</td><td>" + esc(shownTime(last.started)) +
                 "</td><td>" + esc(last.station) + "</td></tr>";
    }
    p.out += "</tbody></table>";
    if (retested.size() > MAX_RETESTED)
        p.out += "<p class=\"note\">and " + count((int64_t)(retested.size() - MAX_RETESTED)) +
                 " more retested serials, not listed.</p>";
    p.out += "\n";
}

// A histogram of values, with the limit drawn and the bins beyond it marked.
std::string histogram(const std::vector<double>& values, const Stats& s, const ResultsMeasure& m, bool lower,
                      const Look& look, const std::string& label) {
    // Needs at least one value: appendMeasure returns before this call when there are none.
    double lo = s.lo, hi = s.hi;
    // The range is stretched to take in the limit, so its line is on the plot even when every
    // value is far from it.
    if (m.limited) {
        lo = std::min(lo, m.limit);
        hi = std::max(hi, m.limit);
    }
    // Whole values over a short span get a bin each; others share MAX_BINS bins.
    bool whole = true;
    for (double v : values)
        if (v != std::floor(v)) {
            whole = false;
            break;
        }
    double width;
    if (whole && hi - lo < (double)MAX_BINS) {
        // Half a unit on each side puts each whole value in the middle of its bin: 85 to 90
        // becomes 84.5 to 90.5, six bins of width 1.
        lo -= 0.5;
        hi += 0.5;
        width = 1;
    } else {
        // Values that are all equal have no span, and a width of zero would be divided by below.
        // The padding then keeps the lowest and highest off the edges.
        if (!(hi > lo)) hi = lo + 1;
        double pad = (hi - lo) * 0.02;
        lo -= pad;
        hi += pad;
        width = (hi - lo) / (double)MAX_BINS;
    }
    // The small amount taken off stops a quotient such as 6.0000000001, which is only rounding,
    // from adding an empty seventh bin.
    size_t bins =
        std::min<size_t>(MAX_BINS, std::max<size_t>(1, (size_t)std::ceil((hi - lo) / width - 1e-9)));
    std::vector<int64_t> counts(bins, 0);
    // Both ends are clamped, because rounding could put a value at the very edge one bin outside.
    // With lo at 84.5 and width 1, the value 87 gives floor(2.5), bin 2.
    for (double v : values) counts[std::min(bins - 1, (size_t)std::max(0.0, std::floor((v - lo) / width)))]++;
    int64_t most = std::max<int64_t>(1, *std::max_element(counts.begin(), counts.end()));
    auto x = [&](double v) { return (int)std::lround((v - lo) / (hi - lo) * 600); };
    std::string rects;
    for (size_t i = 0; i < bins; i++) {
        if (counts[i] == 0) continue;
        double from = lo + width * (double)i, to = from + width, mid = (from + to) / 2;
        // A bin is coloured as a whole by the side its middle is on. With a min of 86 and bins of
        // 1, the bin of 85 is red and that of 86 is not. A wide bin can hold values from both
        // sides of the limit; the exact count is the one under "beyond the limit".
        bool out = m.limited && (lower ? mid < m.limit : mid > m.limit);
        // The tallest bin is 95 high, which puts its top at 5 % from above, where the label with
        // its count stands. A bin with any value is at least 1 high.
        int height = std::max(1, (int)std::lround(95.0 * (double)counts[i] / (double)most));
        rects += std::string("<rect class=\"bin") + (out ? " out" : "") + "\" data-count=\"" +
                 std::to_string(counts[i]) + "\" x=\"" + std::to_string(x(from)) + "\" y=\"" +
                 std::to_string(100 - height) + "\" width=\"" +
                 std::to_string(std::max(1, x(to) - x(from) - 1)) + "\" height=\"" + std::to_string(height) +
                 "\"/>";
    }
    std::string svg = "<svg viewBox=\"0 0 600 100\" preserveAspectRatio=\"none\" role=\"img\" aria-label=\"" +
                      esc(label) + "\">" + rects;
    svg += "<path class=\"mean\" d=\"M" + std::to_string(x(s.mean)) + " 0V100\"/>";
    if (m.limited) svg += "<path class=\"limit\" d=\"M" + std::to_string(x(m.limit)) + " 0V100\"/>";
    svg += "</svg>";
    // The half unit added for whole values is taken off again, so the ends read 85 and 90 and not
    // 84.5 and 90.5.
    std::string axis = "<div class=\"axis\"><span>" +
                       fixed(lo + (whole && width == 1 ? 0.5 : 0), look.decimals) + " " + look.unit +
                       "</span><span>" + fixed(hi - (whole && width == 1 ? 0.5 : 0), look.decimals) + " " +
                       look.unit + "</span></div>";
    return "<div class=\"plot\"><div class=\"ticks\"><span style=\"top:5%\">" + count(most) +
           "</span><span style=\"top:100%\">0</span></div>" + svg + "</div>" + axis;
}

void appendMeasure(Page& p, ResultsMeasureKind kind) {
    const ResultsMeasure& m = p.data.measures[kind];
    const Look& look = kLooks[kind];
    bool lower = resultsMeasureLower(kind);
    Stats s = statsOf(m.values);
    p.out += std::string("<figure class=\"chart measure\" data-measure=\"") + resultsMeasureCheck(kind) +
             "\"><figcaption><b>" + look.title + "</b> " + look.unit + " \xC2\xB7 " + look.what;
    if (m.limited)
        p.out += std::string(" \xC2\xB7 <span class=\"limit-label\">") + (lower ? "min " : "max ") +
                 shortNumber(m.limit) + " " + look.unit + " (" + resultsMeasureCheck(kind) + ")</span>";
    else
        p.out += std::string(" \xC2\xB7 no unit in range was checked with ") + resultsMeasureCheck(kind);
    p.out += "</figcaption>";
    // The figure is closed here too, since the caller goes on with the next measure in the same
    // grid.
    if (s.n == 0) {
        p.out += "<div class=\"none\">no unit has this measurement</div></figure>";
        return;
    }
    p.out += histogram(m.values, s, m, lower, look, look.title);
    double cpk = 0;
    // "n/a (no limit)" means there was nothing to compare with; a bare "n/a" means that cpkOf had
    // too few values or no spread.
    std::string cpkText = !m.limited                       ? "n/a (no limit)"
                          : cpkOf(s, m.limit, lower, &cpk) ? fixed(cpk, 2)
                                                           : "n/a";
    auto stat = [&p](const char* name, const std::string& value, const char* cls) {
        p.out += std::string("<div class=\"") + cls + "\"><span>" + name + "</span><span>" + value +
                 "</span></div>";
    };
    p.out += "<div class=\"stats\">";
    stat("n", count((int64_t)s.n), "n");
    stat("mean", fixed(s.mean, look.decimals + 1), "mean");
    stat("sd", fixed(s.sd, look.decimals + 2), "sd");
    stat("Cpk", cpkText, "cpk");
    stat("min", fixed(s.lo, look.decimals), "min");
    stat("max", fixed(s.hi, look.decimals), "max");
    int64_t beyond = 0;
    // The comparison is strict, so a value exactly on the limit is not beyond it. Values are
    // counted one by one, not by bin, and against the drawn limit even for units held to another.
    if (m.limited)
        for (double v : m.values) beyond += lower ? v < m.limit : v > m.limit;
    stat("beyond the limit", m.limited ? count(beyond) : "\xE2\x80\x94", "beyond");
    stat("held to it", m.limited ? count(m.limitUnits) + " units" : "\xE2\x80\x94", "held");
    p.out += "</div>";
    if (m.otherLimitUnits > 0)
        p.out += "<p class=\"note\">" + count(m.otherLimitUnits) +
                 " units were held to other limits; the one most were held to is drawn.</p>";
    p.out += "</figure>";
}

void appendMeasures(Page& p) {
    p.out +=
        "\n<h2 id=\"measures\">Measurements against their limits</h2><p class=\"legend\">One value a unit; "
        "dashed, the limit most units were held to; bars past it red; the thin line the mean. Cpk against "
        "the one-sided limit: (mean \xE2\x88\x92 min) / 3 sd, or (max \xE2\x88\x92 mean) / 3 sd.</p><div "
        "class=\"measures\">";
    for (int k = 0; k < RESULTS_MEASURES; k++) appendMeasure(p, (ResultsMeasureKind)k);
    p.out += "</div>\n";
}

const ResultsUnitDetail* detailOf(const ResultsLineData& d, int64_t unitId) {
    // A binary search, so the details must be sorted by unitId, ascending. The pointer returned is
    // into d.details and is null for a unit without details.
    auto it = std::lower_bound(d.details.begin(), d.details.end(), unitId,
                               [](const ResultsUnitDetail& x, int64_t id) { return x.unitId < id; });
    return it != d.details.end() && it->unitId == unitId ? &*it : nullptr;
}

std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& x : v) s += (s.empty() ? "" : ", ") + x;
    return s;
}

// The units, newest first: the newest of all, and the newest not passed.
void appendUnits(Page& p) {
    const ResultsLineData& d = p.data;
    size_t total = d.attempts.size();
    p.out += "\n<h2 id=\"units\">Units (" + count((int64_t)total) + ")</h2>";
    if (total == 0) {
        p.out += "<p class=\"none\">No unit was tested in this range.</p>";
        return;
    }
    p.out += "<p class=\"legend\">Newest first: ";
    // The listed indices are taken to be distinct, so as many of them as there are attempts means
    // that nothing was left out.
    if (d.listed.size() == total)
        p.out += "every unit in range.";
    else
        p.out += "the newest " + count((int64_t)RESULTS_LINE_NEWEST) + " units and the newest " +
                 count((int64_t)RESULTS_LINE_NOT_PASSED) + " not passed; " +
                 count((int64_t)(total - d.listed.size())) + " more units are not listed.";
    p.out +=
        " A unit's own report is linked where its file is beside its record.</p><table "
        "class=\"units\"><thead><tr>"
        "<th>started</th><th>serial</th><th>station</th><th>operator</th><th>plan</th><th>verdict</th>"
        "<th>why</th><th>report</th></tr></thead><tbody>";
    // Each entry is an index into the attempts, and the rows keep the order of this list: nothing
    // is sorted here.
    for (size_t i : d.listed) {
        const ResultsAttempt& a = d.attempts[i];
        std::string why;
        // Failed checks come first, then the error, and only when both are empty, or there are no
        // details, how the attempt ended. A unit that passed is never said to be "ended by"
        // anything.
        if (const ResultsUnitDetail* detail = detailOf(d, a.unitId))
            why = detail->failedChecks.empty() ? detail->error : joined(detail->failedChecks);
        if (why.empty() && a.verdict != "pass" && !a.endedBy.empty()) why = "ended by " + a.endedBy;
        // This looks on the disk once for each row, so a link shows what was there when the page
        // was made; a report moved later leaves it broken.
        std::string link = reportLink(a.recordFile, p.options.pageFolder);
        // Whatever is not a pass is marked as failing, including none, error and aborted.
        p.out += std::string("<tr class=\"unit") + (a.verdict == "pass" ? "" : " failing") +
                 "\" data-unit=\"" + std::to_string(a.unitId) + "\"><td>" + esc(shownTime(a.started)) +
                 "</td><td>" + esc(a.serial) + "</td><td>" + esc(a.station) + "</td><td>" +
                 esc(a.operatorName) + "</td><td>" + esc(a.plan) + "</td><td>" + tag(a.verdict) +
                 "</td><td>" + esc(why) + "</td><td>" +
                 (link.empty() ? "" : "<a href=\"" + esc(link) + "\">report</a>") + "</td></tr>\n";
    }
    p.out += "</tbody></table>\n";
}

}  // namespace

bool resultsLineHtml(ResultsConn& conn, const ResultsLineOptions& options, std::string* html,
                     std::string* why) {
    ResultsLineData data;
    // On failure *html is left as it was; it is assigned only at the end, once the whole page is
    // built.
    if (!resultsLineRead(conn, options.filter, &data, why)) return false;
    Page p{data, options, {}};
    std::string title = options.title.empty() ? titleOf(options.filter) : options.title;
    // An estimate of 400 bytes for each listed unit, which only saves copying as the string grows;
    // a longer page still fits.
    p.out.reserve(4096 + data.listed.size() * 400);
    appendHead(p, title);
    appendSummary(p, title, resultsYield(data.attempts));
    appendYields(p);
    appendPareto(p);
    appendRetested(p);
    appendMeasures(p);
    appendUnits(p);
    p.out += "<footer>vorstal line report \xC2\xB7 " + count((int64_t)data.attempts.size()) +
             " units</footer>\n</main>\n</body></html>\n";
    *html = std::move(p.out);
    return true;
}
