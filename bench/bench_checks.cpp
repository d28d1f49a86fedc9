// The bench's checks and verdict.
#include "bench/bench_checks.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Judges a gateway session against a plan of checks and words the result for the records.
// benchStart copies the plan and clears the run; benchEvent then takes in network events and
// benchClock the passing of time, and both can settle a check while the run goes on. benchFinish
// closes what is still open, decides the checks left pending and returns the verdict, and
// benchResult words one check's outcome. They share one BenchRun and take no lock, so calls on the
// same run must not overlap. The tables kNames and kJudges are both indexed by check number, so
// their entries must stay in the same order.
const char* const kNames[BENCH_CHECKS] = {
    "exit-on-online",
    "expect-transmitters",
    "expect-ids",
    "only-expected-ids",
    "reports-per-transmitter",
    "min-battery",
    "no-sensor-faults",
    "max-heartbeat-gap",
    "no-bad-frames",
    "no-link-drop",
    "min-rssi",
    "max-report-gap",
    "temp-range",
    "humidity-range",
    "temp-ref",
    "humidity-ref",
    "max-flat",
};

// Checks that something never happens: decided by a violation or by the end of the run.
bool neverCheck(int check) {
    // A check listed here turns into a pass when it is still pending at the end of a full run. One
    // that needs something to happen must stay out of this list, or it would pass without it.
    return check == BENCH_ONLY_EXPECTED || check == BENCH_MIN_BATTERY || check == BENCH_NO_SENSOR_FAULTS ||
           check == BENCH_HEARTBEAT_GAP || check == BENCH_NO_BAD_FRAMES || check == BENCH_NO_LINK_DROP ||
           check == BENCH_MIN_RSSI || check == BENCH_REPORT_GAP || check == BENCH_TEMP_RANGE ||
           check == BENCH_HUMIDITY_RANGE || check == BENCH_MAX_FLAT;
}

// Checks on what the reports carry: each needs a report to judge, and fails without one.
bool readingCheck(int check) {
    // Battery, fault state and signal strength are taken from every report, those of a sensor
    // fault included, so a single report of either kind is enough to judge.
    return check == BENCH_MIN_BATTERY || check == BENCH_NO_SENSOR_FAULTS || check == BENCH_MIN_RSSI;
}

// Checks on temperature and humidity: each needs a reading, and a report of a sensor fault
// carries none.
bool valueCheck(int check) {
    // Both the ranges and the references are here: without a reading, a range would otherwise pass
    // at the end with nothing measured.
    return check == BENCH_TEMP_RANGE || check == BENCH_HUMIDITY_RANGE || check == BENCH_TEMP_REF ||
           check == BENCH_HUMIDITY_REF || check == BENCH_MAX_FLAT;
}

// Checks that judge each transmitter heard (there is no list of expected ones; the checks
// on a transmitter's own readings judge each one heard whatever the list): one the summary
// could not hold was not judged.
bool everyHeardCheck(const BenchRun* run, int check) {
    // The range, battery and signal checks are absent because judgeReadings sees every report,
    // even from a transmitter that got no slot. The ones here work from per-slot data, so a
    // transmitter without a slot leaves a hole in them.
    return (run->plan.ids.empty() && (check == BENCH_REPORTS_EACH || check == BENCH_REPORT_GAP)) ||
           check == BENCH_TEMP_REF || check == BENCH_HUMIDITY_REF || check == BENCH_MAX_FLAT;
}

// Transmitters heard that the summary could not hold.
uint64_t notHeld(const BenchRun* run) {
    // With moreNotKept set the true number is unknown but larger, so one is added: 3 not kept and
    // the flag set gives 4, a lower bound.
    return run->summary.transmittersNotKept + (run->summary.moreNotKept ? 1 : 0);
}

// Distinct transmitters heard, those not held included (at least that many).
uint64_t heardCount(const BenchRun* run) { return (uint64_t)run->summary.count + notHeld(run); }

// Fails a check once. A check already decided keeps its outcome, and run->violated keeps the first
// check that failed, which benchResult names as the reason a run ended. It does not look at the
// plan, so callers must make sure that the check is requested first.
void violate(BenchRun* run, int check) {
    if (run->outcome[check] != BENCH_PENDING) return;
    run->outcome[check] = BENCH_FAIL;
    if (run->violated < 0) run->violated = check;
}

// The binary search needs plan.ids in ascending order, which benchParseIds leaves it in. A list
// filled in any other way must be sorted too.
bool expected(const BenchRun* run, uint32_t id) {
    return std::binary_search(run->plan.ids.begin(), run->plan.ids.end(), id);
}

// Whether each expected transmitter has reported at least k times.
bool everyExpectedReported(const BenchRun* run, uint64_t k) {
    // An empty list gives true here, so callers test that the list is not empty before they turn
    // this into a pass.
    for (uint32_t id : run->plan.ids) {
        const BenchTransmitter* t = benchSummaryFind(&run->summary, id);
        if (!t || t->reports < k) return false;
    }
    return true;
}

// Reads one id at *p: decimal digits only, 1 to 4294967295.
bool readId(const char** p, uint32_t* id) {
    // Rejecting a non-digit first keeps signs, blanks and the end of the text from being read as
    // an id. On success *p stands on the first character after the number; on failure it may have
    // moved too, so callers quote the text from their own saved start.
    if (!(**p >= '0' && **p <= '9')) return false;
    uint64_t v = 0;
    while (**p >= '0' && **p <= '9') {
        v = v * 10 + (uint64_t)(**p - '0');
        // Tested after each digit, so v stays far below the 64-bit limit however long the number
        // is: 4294967296 is refused at its last digit, before another one could be added.
        if (v > 0xFFFFFFFFull) return false;
        (*p)++;
    }
    // Zero is no id. Other code relies on that: silentId and flatId use 0 for "no transmitter".
    if (v == 0) return false;
    *id = (uint32_t)v;
    return true;
}

std::string idList(const std::vector<uint32_t>& ids) {
    std::string s;
    for (size_t i = 0; i < ids.size(); i++) {
        // Only eight ids are written out, to keep messages short: ten ids give the first eight and
        // then " and 2 more".
        if (i == 8) return s + " and " + std::to_string(ids.size() - 8) + " more";
        s += (i ? ", " : "") + std::to_string(ids[i]);
    }
    return s;
}

// "1 report", "3 reports".
std::string count(uint64_t n, const char* what) {
    // The plural is a plain "s" on the end, so the phrase passed in must end with the noun to be
    // counted, as in "more transmitter".
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

// Milliseconds as seconds with three decimals, so nothing is rounded away: 1500 gives "1.500 s".
std::string seconds(int64_t ms) {
    char b[32];
    snprintf(b, sizeof(b), "%.3f s", ms / 1000.0);
    return b;
}

}  // namespace

// The bounds test comes before the table is indexed, so a number outside the checks gives "?"
// instead of a read past the table.
const char* benchCheckName(int check) { return check >= 0 && check < BENCH_CHECKS ? kNames[check] : "?"; }

// Reads items separated by commas, each an id or a range, into a sorted list without duplicates:
// "5,3-6" is collected as 5, 3, 4, 5, 6 and ends as 3, 4, 5, 6. The list is cleared first, and on
// failure it may hold the items read so far, so callers should use it only when this returns true.
bool benchParseIds(const std::string& text, std::vector<uint32_t>* ids, std::string* error) {
    ids->clear();
    const char* p = text.c_str();
    // The loop below takes a NUL as the end of the text. One inside the string would hide whatever
    // follows it, so such a text is refused too.
    if (text.size() != strlen(p) || text.empty()) {
        *error = "the list of transmitter ids is empty";
        return false;
    }
    for (;;) {
        const char* item = p;
        uint32_t low, high;
        if (!readId(&p, &low)) {
            *error = "\"" + std::string(item, strcspn(item, ",")) +
                     "\" is not a transmitter id (1 to 4294967295) or a range of them such as 1-8";
            return false;
        }
        // A single id is treated as a range of one, so the count and the loop below serve both
        // forms.
        high = low;
        if (*p == '-') {
            p++;
            if (!readId(&p, &high)) {
                *error = "\"" + std::string(item, strcspn(item, ",")) +
                         "\" is not a transmitter id (1 to 4294967295) or a range of them such as 1-8";
                return false;
            }
            if (high < low) {
                *error = "the range " + std::to_string(low) + "-" + std::to_string(high) + " runs backwards";
                return false;
            }
        }
        // After an item only a comma or the end may follow. This turns away "1-2-3" at its second
        // dash and "1 2" at the blank.
        if (*p != ',' && *p != '\0') {
            *error = "\"" + std::string(item, strcspn(item, ",")) +
                     "\" is not a transmitter id (1 to 4294967295) or a range of them such as 1-8";
            return false;
        }
        // The range holds high - low + 1 ids, so ">=" without the 1 means the same as "more than
        // the maximum" with it. The test must come before the loop below, or 1-4294967295 would
        // fill memory first. The 64-bit sum cannot wrap.
        if ((uint64_t)high - low + ids->size() >= (uint64_t)TX_MAX_TRANSMITTERS) {
            // Counted before duplicates are merged: a list this long is a typing error anyway.
            *error = "more than " + std::to_string(TX_MAX_TRANSMITTERS) +
                     " transmitter ids, more than the console keeps";
            return false;
        }
        // The counter is 64 bits wide because with high at 4294967295 a 32-bit one would wrap to 0
        // and the loop would not end.
        for (uint64_t id = low; id <= high; id++) ids->push_back((uint32_t)id);
        if (*p == '\0') break;
        // Steps over the comma. Another item must follow, so a trailing comma as in "1,2," fails
        // in readId at the end of the text.
        p++;
    }
    // The sort must come before unique, which removes only neighbouring duplicates, and the binary
    // search in expected() depends on the order.
    std::sort(ids->begin(), ids->end());
    ids->erase(std::unique(ids->begin(), ids->end()), ids->end());
    return true;
}

// Converts degrees to whole tenths and succeeds only if the value lies on a tenth within low to
// high: 23.5 gives 235, while 23.55 becomes 235.5 and is refused. *tenths is written only on
// success.
bool benchTenthsOf(double degrees, int32_t low, int32_t high, int32_t* tenths) {
    // The comparisons are written so that NaN fails them.
    if (!(degrees * 10 >= low - 0.5 && degrees * 10 <= high + 0.5)) return false;
    double t = std::round(degrees * 10);
    // Most decimal fractions have no exact binary form, so the product may miss the whole number
    // by a tiny amount; a millionth of a tenth is let through. The bounds are tested again on the
    // rounded value because the first test allowed half a step beyond them.
    if (std::fabs(degrees * 10 - t) > 1e-6 || t < low || t > high) return false;
    *tenths = (int32_t)t;
    return true;
}

// Parses MIN:MAX into a band in the steps that reports use, tenths of a degree or whole percent:
// "15:35" for temperature gives 150 and 350. The band is written only after both ends have passed,
// so a failed call leaves the caller's band as it was.
bool benchParseBand(const std::string& text, bool temperature, BenchBand* band, std::string* error) {
    const char* unit = temperature ? "degrees with at most one decimal" : "whole percent";
    int32_t lowest = temperature ? BENCH_TENTHS_LOWEST : BENCH_HUMIDITY_LOWEST;
    int32_t highest = temperature ? BENCH_TENTHS_HIGHEST : BENCH_HUMIDITY_HIGHEST;
    std::string range = temperature ? "-3276.8 to 3276.7" : "-126 to 127";
    size_t colon = text.find(':');
    // Exactly one colon is required, so both "15" and "15:20:35" stop here.
    if (colon == std::string::npos || text.find(':', colon + 1) != std::string::npos) {
        *error = "\"" + text + "\" is not MIN:MAX (such as " + (temperature ? "15:35" : "30:70") + ")";
        return false;
    }
    int32_t ends[2];
    std::string parts[2] = {text.substr(0, colon), text.substr(colon + 1)};
    for (int i = 0; i < 2; i++) {
        const std::string& p = parts[i];
        double v = 0;
        // A plain decimal number: no blanks, no hex, no "inf" or "nan".
        bool plain = !p.empty() && p.find_first_not_of("+-.0123456789eE") == std::string::npos &&
                     p.compare(0, 2, "+-") != 0;
        // std::from_chars takes a minus sign but no plus, so a leading plus is stepped over. That
        // is why "+-" is refused above: skipping the plus would turn "+-5" into -5.
        const char* first = p.data() + (plain && p[0] == '+');
        // std::from_chars ignores the locale, so the decimal point is a dot on every machine. It
        // stops at the first character it cannot use, so the end pointer is compared below:
        // "1.2.3" is read as 1.2 and refused for what is left.
        auto got = std::from_chars(first, p.data() + p.size(), v);
        if (!plain || got.ec != std::errc() || got.ptr != p.data() + p.size()) {
            *error = "\"" + p + "\" in \"" + text + "\" is not a number";
            return false;
        }
        // For humidity the range is tested along with wholeness, so 55.5 is refused and the cast
        // to int32_t further down cannot overflow.
        bool ok = temperature ? benchTenthsOf(v, lowest, highest, &ends[i])
                              : (v >= lowest && v <= highest && v == std::floor(v));
        if (!ok) {
            *error = "\"" + p + "\" in \"" + text + "\" is not " + unit + " from " + range +
                     ", as a report can carry";
            return false;
        }
        if (!temperature) ends[i] = (int32_t)v;
    }
    // Equal ends are allowed: "20:20" accepts just the one value.
    if (ends[0] > ends[1]) {
        *error = "\"" + text + "\" runs backwards: MIN is above MAX";
        return false;
    }
    band->on = true;
    band->low = ends[0];
    band->high = ends[1];
    return true;
}

// Tells from the plan whether a check is switched on. Counts and durations are off at zero or
// below, but a battery limit of 0 is on and only a negative one is off. The decision to stop and
// the final verdict both ask here, so a check missing from this switch would be ignored by both.
bool benchRequested(const BenchPlan& plan, int check) {
    switch (check) {
        case BENCH_ONLINE:
            return plan.online;
        case BENCH_TRANSMITTERS:
            return plan.transmitters > 0;
        case BENCH_EXPECTED_IDS:
            return plan.idsGiven || !plan.ids.empty();
        case BENCH_ONLY_EXPECTED:
            return plan.onlyExpected;
        case BENCH_REPORTS_EACH:
            return plan.reportsEach > 0;
        case BENCH_MIN_BATTERY:
            return plan.minBattery >= 0;
        case BENCH_NO_SENSOR_FAULTS:
            return plan.noSensorFaults;
        case BENCH_HEARTBEAT_GAP:
            return plan.maxHeartbeatGap > 0;
        case BENCH_NO_BAD_FRAMES:
            return plan.noBadFrames;
        case BENCH_NO_LINK_DROP:
            return plan.noLinkDrop;
        case BENCH_MIN_RSSI:
            return plan.minRssi > BENCH_RSSI_UNCHECKED;
        case BENCH_REPORT_GAP:
            return plan.maxReportGap > 0;
        case BENCH_TEMP_RANGE:
            return plan.tempRange.on;
        case BENCH_HUMIDITY_RANGE:
            return plan.humidityRange.on;
        case BENCH_TEMP_REF:
            return plan.tempRef.on;
        case BENCH_HUMIDITY_REF:
            return plan.humidityRef.on;
        case BENCH_MAX_FLAT:
            return plan.maxFlat > 0;
        default:
            return false;
    }
}

bool benchAnyRequested(const BenchPlan& plan) {
    for (int c = 0; c < BENCH_CHECKS; c++)
        if (benchRequested(plan, c)) return true;
    return false;
}

// Puts the run in its starting state and must be called before the first event. Every field is set
// by hand, so a new field of BenchRun has to be added here, or it carries over from an earlier
// run.
void benchStart(BenchRun* run, const BenchPlan& plan) {
    run->plan = plan;
    // Every expected transmitter keeps a slot, whatever else reports first.
    benchSummaryClear(&run->summary, std::max(plan.minBattery, 0), (int)plan.ids.size());
    for (int c = 0; c < BENCH_CHECKS; c++) run->outcome[c] = BENCH_PENDING;
    // Check numbers begin at 0, so -1 stands for "no violation yet".
    run->violated = -1;
    run->wasOnline = false;
    run->linkDropMs = 0;
    run->linkDropCause = -1;
    run->reportsJudged = 0;
    run->unexpectedReports = run->lowBatteryReports = run->faultReports = 0;
    run->firstUnexpected = run->firstLowBattery = run->firstFault = 0;
    run->firstLowBatteryPct = 0;
    run->lowestBattery = 0;
    run->weakestRssi = 0;
    run->maxGapMs = 0;
    run->framesDropped = 0;
    // The link entries themselves are not cleared: linkOf wipes each one when it hands it out, and
    // nothing past linkCount is read.
    run->linkCount = 0;
    run->linksNotKept = 0;
    // Zero means "not online yet". The silences of expected transmitters are counted only once
    // this is set.
    run->firstOnlineMs = 0;
    run->firstOnlineClockMs = 0;
    run->weakReports = 0;
    run->firstWeak = 0;
    run->firstWeakRssi = 0;
    run->maxSilenceMs = 0;
    run->silentId = 0;
    run->silentNeverReported = false;
    run->endClockMs = 0;
    run->endFailed = 0;
    run->readingsJudged = 0;
    // These zeros are placeholders. The first reading replaces them as both lowest and highest,
    // and without a reading the records show no value at all.
    run->lowestTenths = run->highestTenths = run->lowestHumidity = run->highestHumidity = 0;
    run->tempOutside = run->humidityOutside = 0;
    run->firstTempOutside = run->firstHumidityOutside = 0;
    run->firstTempOutsideTenths = run->firstHumidityOutsidePct = 0;
    run->maxFlatMs = 0;
    run->flatId = 0;
    run->flatTenths = run->flatHumidity = 0;
    for (BenchTxSeries& s : run->txSeries) benchSeriesClear(&s);
    benchSeriesClear(&run->linkSeries);
    // The medians are counted step by step around the reference, where they are judged.
    bool median = benchRequested(plan, BENCH_TEMP_REF) || benchRequested(plan, BENCH_HUMIDITY_REF);
    // The reference has to be known before the first reading, as the counting is laid out around
    // it; changing the plan during a run would leave these counts wrong.
    for (BenchTxReadings& r : run->txReadings) benchReadingsClear(&r, plan.tempRef.ref, median);
}

namespace {

// The kept link of connection conn, made when new: beyond the table's room the newest
// link takes the last place, so that the current one is always there.
BenchLink* linkOf(BenchRun* run, uint32_t conn) {
    // Searches from the newest link back, since events mostly concern the current one.
    for (int i = run->linkCount - 1; i >= 0; i--)
        if (run->links[i].conn == conn) return &run->links[i];
    if (run->linkCount == BENCH_MAX_LINKS) {
        // The last entry is given up and its place used again. An event for a link that lost its
        // place makes a new entry and takes the last place once more. For the same reason a
        // pointer from an earlier call may stand for another link after the next call.
        run->linksNotKept++;
        run->linkCount--;
    }
    BenchLink* l = &run->links[run->linkCount++];
    // The zeros carry meaning: endedMs 0 is a link still open, lastBeatClockMs 0 one without a
    // beat to measure from, and gaps 0 makes the first gap seed the minimum and maximum.
    memset(l, 0, sizeof(*l));
    l->conn = conn;
    l->endCause = -1;
    return l;
}

// A link event as a point of the link's series, on the session's clock.
BenchLinkPoint linkPoint(const NetEvent* e) {
    BenchLinkPoint p = {};
    p.firstMs = p.lastMs = e->clockMs;
    p.n = 1;
    return p;
}

// Adds an event's drops, by reason, to the link's totals and to the point for the series, and
// their sum to the run's total. Events must carry only the drops since the previous event, because
// they are added and not stored. Callers add the point to the series afterwards.
void addDrops(BenchRun* run, BenchLink* l, const uint32_t* drops, BenchLinkPoint* point) {
    uint64_t n = 0;
    for (int r = 0; r < NET_DROP_REASONS; r++) {
        l->drops[r] += drops[r];
        point->drops[r] += drops[r];
        n += drops[r];
    }
    // Counted even when the check is off.
    run->framesDropped += n;
    if (n && run->plan.noBadFrames) violate(run, BENCH_NO_BAD_FRAMES);
}

void noteGap(BenchRun* run, int64_t gapMs) {
    run->maxGapMs = std::max(run->maxGapMs, gapMs);
    // Only a gap longer than the limit fails: with 2.5 seconds, 2500 ms passes and 2501 ms does
    // not. A limit of zero or less is off, but the longest gap is still kept.
    if (run->plan.maxHeartbeatGap > 0 && gapMs > (int64_t)(run->plan.maxHeartbeatGap * 1000))
        violate(run, BENCH_HEARTBEAT_GAP);
}

// Records an authentication and starts the heartbeat clock of the link, so that the time to the
// first beat counts as a gap too.
void onOnline(BenchRun* run, const NetEvent* e) {
    BenchLink* l = linkOf(run, e->conn);
    l->connectedMs = e->link.connectedMs;
    l->authenticatedMs = e->timeMs;
    l->peerAddr = e->link.peerAddr;
    // Only the first authentication is kept, so a reconnection does not restart the silence of a
    // transmitter that has not reported yet. Two times are stored: timeMs for the record and
    // clockMs, the one durations are measured on.
    if (run->firstOnlineMs == 0) {
        run->firstOnlineMs = e->timeMs;
        run->firstOnlineClockMs = e->clockMs;
    }
    BenchLinkPoint p = linkPoint(e);
    p.online = 1;
    // Its end may have been reported first, from another thread.
    if (l->endedMs == 0) l->lastBeatClockMs = e->clockMs;
    run->wasOnline = true;
    if (run->plan.online) run->outcome[BENCH_ONLINE] = std::max(run->outcome[BENCH_ONLINE], (int)BENCH_PASS);
    addDrops(run, l, e->link.drops, &p);
    benchSeriesAdd(&run->linkSeries, p);
}

void onOffline(BenchRun* run, const NetEvent* e) {
    if (!e->link.wasOnline) return;  // a login that never came online
    // This may make the link's entry, when the end arrives before the online event. The entry then
    // already has endedMs set, which onOnline respects.
    BenchLink* l = linkOf(run, e->conn);
    // Must run before lastBeatClockMs is cleared below. Otherwise a link that went quiet and then
    // dropped would lose its last and perhaps longest gap.
    if (l->lastBeatClockMs) noteGap(run, e->clockMs - l->lastBeatClockMs);  // the gap it ended in
    l->endedMs = e->timeMs;
    l->endCause = e->link.cause;
    l->lastBeatClockMs = 0;
    // Set here as well, because a link that was online proves there was a gateway even if its
    // online event has not come in yet.
    run->wasOnline = true;
    BenchLinkPoint p = linkPoint(e);
    // The cause is used as an index, so one outside the table is left out of the series; the link
    // and the run still keep it.
    if (e->link.cause >= 0 && e->link.cause < NET_END_CAUSES) p.ends[e->link.cause] = 1;
    addDrops(run, l, e->link.drops, &p);
    benchSeriesAdd(&run->linkSeries, p);
    // Keeps the first loss only; later ones still get their own entry and series point.
    if (run->linkDropMs == 0) {
        run->linkDropMs = e->timeMs;
        run->linkDropCause = e->link.cause;
    }
    if (run->plan.noLinkDrop) violate(run, BENCH_NO_LINK_DROP);
}

void onHeartbeat(BenchRun* run, const NetEvent* e) {
    BenchLink* l = linkOf(run, e->conn);
    int64_t gap = e->link.gapMs;
    // The first gap is taken as it is, because the zero from the fresh entry would otherwise stay
    // the minimum for good.
    l->gapMinMs = l->gaps == 0 ? gap : std::min(l->gapMinMs, gap);
    l->gapMaxMs = l->gaps == 0 ? gap : std::max(l->gapMaxMs, gap);
    l->gapSumMs += gap;
    l->gaps++;
    // A beat handled after the link's end must not start the clock again.
    if (l->endedMs == 0) l->lastBeatClockMs = e->clockMs;
    noteGap(run, gap);
    BenchLinkPoint p = linkPoint(e);
    p.beats = 1;
    p.gapMinMs = p.gapMaxMs = p.gapLastMs = gap;
    benchSeriesAdd(&run->linkSeries, p);
}

// Whether --max-report-gap judges transmitter id: the expected ones, else each one heard.
bool silenceJudged(const BenchRun* run, uint32_t id) {
    // With a list, transmitters outside it are not judged for silence, however long they stay
    // quiet.
    return run->plan.maxReportGap > 0 && (run->plan.ids.empty() || expected(run, id));
}

// A silence of transmitter id, ended or still open; never: it has not reported yet.
void noteSilence(BenchRun* run, uint32_t id, int64_t ms, bool never) {
    run->maxSilenceMs = std::max(run->maxSilenceMs, ms);
    // The id and the flag are stored while the check is still pending, just before violate changes
    // that, so they stay with the first silence over the limit. The longest silence above goes on
    // growing when the run continues.
    if (ms > (int64_t)(run->plan.maxReportGap * 1000) && run->outcome[BENCH_REPORT_GAP] == BENCH_PENDING) {
        run->silentId = id;
        run->silentNeverReported = never;
        violate(run, BENCH_REPORT_GAP);
    }
}

// A stretch of unchanged readings of transmitter id, ended or still open.
void noteFlat(BenchRun* run, uint32_t id, const BenchTxReadings* r, int64_t ms) {
    // Kept even without a limit, and updated for stretches still open as well as ended ones, so
    // the longest is known at any time.
    run->maxFlatMs = std::max(run->maxFlatMs, ms);
    if (run->plan.maxFlat > 0 && ms > (int64_t)(run->plan.maxFlat * 1000) &&
        run->outcome[BENCH_MAX_FLAT] == BENCH_PENDING) {
        run->flatId = id;
        run->flatTenths = r->lastTenths;
        run->flatHumidity = r->lastHumidity;
        violate(run, BENCH_MAX_FLAT);
    }
}

// What one reading says of the ranges: the first outside fails its check.
void judgeValues(BenchRun* run, uint32_t id, int32_t tenths, int32_t humidity) {
    const BenchPlan& plan = run->plan;
    // The counter itself tells whether this is the first reading, so the extremes need no special
    // starting values.
    bool first = run->readingsJudged++ == 0;
    run->lowestTenths = first ? tenths : std::min(run->lowestTenths, tenths);
    run->highestTenths = first ? tenths : std::max(run->highestTenths, tenths);
    run->lowestHumidity = first ? humidity : std::min(run->lowestHumidity, humidity);
    run->highestHumidity = first ? humidity : std::max(run->highestHumidity, humidity);
    // Both ends belong to the range: with 15:35 a reading of 350 tenths passes and 351 fails. In a
    // run that keeps going the count rises after the failure too, while the id and value stay
    // those of the first.
    if (plan.tempRange.on && (tenths < plan.tempRange.low || tenths > plan.tempRange.high)) {
        if (run->tempOutside++ == 0) {
            run->firstTempOutside = id;
            run->firstTempOutsideTenths = tenths;
        }
        violate(run, BENCH_TEMP_RANGE);
    }
    if (plan.humidityRange.on && (humidity < plan.humidityRange.low || humidity > plan.humidityRange.high)) {
        if (run->humidityOutside++ == 0) {
            run->firstHumidityOutside = id;
            run->firstHumidityOutsidePct = humidity;
        }
        violate(run, BENCH_HUMIDITY_RANGE);
    }
}

// What one report says about its readings, for every check that reads them.
void judgeReadings(BenchRun* run, const TransmitterReport* r) {
    const BenchPlan& plan = run->plan;
    // Battery and signal strength come with every report, so this count includes sensor faults;
    // readingsJudged counts only the reports with values. The difference decides which explanation
    // a failure gets at the end.
    bool first = run->reportsJudged++ == 0;
    run->lowestBattery = first ? r->reading.battery : std::min(run->lowestBattery, (int)r->reading.battery);
    run->weakestRssi = first ? r->rssi : std::min(run->weakestRssi, (int)r->rssi);
    // Strictly below the limit: with -80, a report at -80 dBm passes and one at -81 fails.
    if (plan.minRssi > BENCH_RSSI_UNCHECKED && r->rssi < plan.minRssi) {
        if (run->weakReports++ == 0) {
            run->firstWeak = r->transmitterId;
            run->firstWeakRssi = r->rssi;
        }
        violate(run, BENCH_MIN_RSSI);
    }
    if (plan.minBattery >= 0 && benchLowBattery(r, plan.minBattery)) {
        if (run->lowBatteryReports++ == 0) {
            run->firstLowBattery = r->transmitterId;
            run->firstLowBatteryPct = r->reading.battery;
        }
        violate(run, BENCH_MIN_BATTERY);
    }
    if (benchSensorFault(r)) {
        // Faults are counted even when the check is off, unlike weak signals and low batteries,
        // which are counted only when their check is on.
        if (run->faultReports++ == 0) run->firstFault = r->transmitterId;
        if (plan.noSensorFaults) violate(run, BENCH_NO_SENSOR_FAULTS);
    }
    // A report of a sensor's fault carries no temperature or humidity.
    if (r->reading.kind == NET_REPORT_READING)
        judgeValues(run, r->transmitterId, r->reading.tenths, r->reading.humidity);
}

// Files a report under its transmitter, judges what it carries, and then passes the checks that it
// may have completed. The passes come last because they read the counts that benchSummaryAdd has
// just updated.
void onReport(BenchRun* run, const NetEvent* e) {
    const BenchPlan& plan = run->plan;
    const TransmitterReport* r = &e->report;
    bool isExpected = expected(run, r->transmitterId);
    // Null means the transmitter got no slot. Its report skips the per-transmitter work here but
    // is still judged for battery, signal, faults and ranges below.
    if (const BenchTransmitter* t = benchSummaryAdd(&run->summary, e, isExpected)) {
        // txSeries and txReadings run parallel to the summary's slots, so the offset of the slot
        // is the index into all three. A slot must therefore keep its place during a run.
        benchSeriesAdd(&run->txSeries[t - run->summary.slots], benchReportPoint(e, t->gapMs));
        if (silenceJudged(run, t->id)) {
            // The first report of an expected transmitter ends its silence since the authentication.
            if (t->reports > 1)
                noteSilence(run, t->id, t->gapMs, false);
            else if (!plan.ids.empty() && run->firstOnlineMs)
                noteSilence(run, t->id, e->clockMs - run->firstOnlineClockMs, true);
        }
        if (r->reading.kind == NET_REPORT_READING) {
            BenchTxReadings* x = &run->txReadings[t - run->summary.slots];
            // The stretch it ended, or the one it goes on.
            int64_t same = benchReadingsAdd(x, r->reading.tenths, r->reading.humidity, e->clockMs);
            noteFlat(run, t->id, x, same);
        }
    }
    judgeReadings(run, r);
    if (!plan.ids.empty() && !isExpected) {
        if (run->unexpectedReports++ == 0) run->firstUnexpected = r->transmitterId;
        if (plan.onlyExpected) violate(run, BENCH_ONLY_EXPECTED);
    }
    // Once the number is reached the pass is final, as transmitters already heard cannot become
    // fewer. Those without a slot count too.
    if (plan.transmitters > 0 && heardCount(run) >= (uint64_t)plan.transmitters &&
        run->outcome[BENCH_TRANSMITTERS] == BENCH_PENDING)
        run->outcome[BENCH_TRANSMITTERS] = BENCH_PASS;
    if (!plan.ids.empty() && run->outcome[BENCH_EXPECTED_IDS] == BENCH_PENDING &&
        everyExpectedReported(run, 1))
        run->outcome[BENCH_EXPECTED_IDS] = BENCH_PASS;
    // Without a list more transmitters may still come: then only the end decides.
    if (plan.reportsEach > 0 && !plan.ids.empty() && run->outcome[BENCH_REPORTS_EACH] == BENCH_PENDING &&
        everyExpectedReported(run, (uint64_t)plan.reportsEach))
        run->outcome[BENCH_REPORTS_EACH] = BENCH_PASS;
}

// Each held transmitter's median against a reference, in half steps (twice the value).
struct RefVerdict {
    int judged = 0;        // transmitters with a reading
    int off = 0;           // of those, with a median beyond ref ± tol
    uint32_t worstId = 0;  // the one furthest from the reference
    BenchMedian worst = {BENCH_MEDIAN_NONE, 0};
    int32_t lowTwice = 0, highTwice = 0;  // the medians' span
};

// Compares the median of each slot with the reference. Everything is doubled, since a median
// between two readings falls on a half step: with 25.0 ± 2.0 °C the reference is 500 and the
// tolerance 40, so 24.65 °C (493) is 7 away and fine, while 22.95 °C (459) is 41 away and off.
// Both the verdict and the message use this, so they agree.
RefVerdict refVerdict(const BenchRun* run, bool temperature) {
    const BenchRef& ref = temperature ? run->plan.tempRef : run->plan.humidityRef;
    RefVerdict v;
    // Starts below zero so that a median exactly on the reference, at distance 0, still names a
    // worst transmitter. With equal distances the earlier slot stays.
    int64_t worstDistance = -1;
    for (int i = 0; i < run->summary.count; i++) {
        const BenchTxReadings* x = &run->txReadings[i];
        BenchMedian m = temperature ? benchTempMedian(x) : benchHumidityMedian(x);
        // A transmitter that sent only sensor faults has no median and is left out of both counts.
        if (m.kind == BENCH_MEDIAN_NONE) continue;
        // A bound lies beyond the counted window, which reaches past any tolerance: off either way.
        int64_t distance = std::llabs((int64_t)m.twice - 2 * (int64_t)ref.ref);
        v.lowTwice = v.judged ? std::min(v.lowTwice, m.twice) : m.twice;
        v.highTwice = v.judged ? std::max(v.highTwice, m.twice) : m.twice;
        v.judged++;
        if (distance > 2 * (int64_t)ref.tol) v.off++;
        if (distance > worstDistance) {
            worstDistance = distance;
            v.worstId = run->summary.slots[i].id;
            v.worst = m;
        }
    }
    return v;
}

// How a check still pending at the end of a run that went its full time is decided.
int endOutcome(const BenchRun* run, int check) {
    // The three tests for missing evidence must stay ahead of the pass for checks that something
    // never happens. Otherwise a run without a single report would pass its battery limit.
    if (readingCheck(check) && run->reportsJudged == 0) return BENCH_FAIL;   // nothing to judge
    if (valueCheck(check) && run->readingsJudged == 0) return BENCH_FAIL;    // likewise
    if (everyHeardCheck(run, check) && notHeld(run) > 0) return BENCH_FAIL;  // some could not be judged
    if (neverCheck(check)) return BENCH_PASS;
    if (check == BENCH_REPORTS_EACH && run->plan.ids.empty()) {
        // Each transmitter heard, and at least one.
        bool each = run->summary.count > 0;
        for (int i = 0; i < run->summary.count; i++)
            each = each && run->summary.slots[i].reports >= (uint64_t)run->plan.reportsEach;
        return each ? BENCH_PASS : BENCH_FAIL;
    }
    if (check == BENCH_TEMP_REF || check == BENCH_HUMIDITY_REF) {
        RefVerdict v = refVerdict(run, check == BENCH_TEMP_REF);
        return v.judged > 0 && v.off == 0 ? BENCH_PASS : BENCH_FAIL;
    }
    // What is left are checks that pass as soon as they are met, so still pending at the end means
    // not met.
    return BENCH_FAIL;
}

}  // namespace

// The entry point for all network events; one of another kind changes nothing.
void benchEvent(BenchRun* run, const NetEvent* e) {
    switch (e->kind) {
        case NET_EVENT_ONLINE:
            onOnline(run, e);
            break;
        case NET_EVENT_OFFLINE:
            onOffline(run, e);
            break;
        case NET_EVENT_HEARTBEAT:
            onHeartbeat(run, e);
            break;
        case NET_EVENT_DROP: {
            BenchLinkPoint p = linkPoint(e);
            // The drops can belong to a connection that never came online. It gets an entry all
            // the same, with no beat to measure from, so benchClock leaves it alone.
            addDrops(run, linkOf(run, e->conn), e->link.drops, &p);
            benchSeriesAdd(&run->linkSeries, p);
            break;
        }
        case NET_EVENT_REPORT:
            onReport(run, e);
            break;
    }
}

// Judges what is still open at clockMs: heartbeat gaps, unchanged readings and silences. Events
// alone would not show them, because a gateway or transmitter that stops sends nothing more. The
// run must call it regularly to fail at the limit, and clockMs must be on the same clock as the
// events.
void benchClock(BenchRun* run, int64_t clockMs) {
    for (int i = 0; i < run->linkCount; i++) {
        const BenchLink& l = run->links[i];
        // The gap is measured again from the last beat on every call and not added up, so calling
        // often does no harm.
        if (l.endedMs == 0 && l.lastBeatClockMs != 0) noteGap(run, clockMs - l.lastBeatClockMs);
    }
    // Each transmitter's readings, unchanged since their stretch began, count as unchanged now.
    if (run->plan.maxFlat > 0)
        for (int i = 0; i < run->summary.count; i++)
            noteFlat(run, run->summary.slots[i].id, &run->txReadings[i],
                     benchReadingsSameFor(&run->txReadings[i], clockMs));
    if (run->plan.maxReportGap <= 0) return;
    if (run->plan.ids.empty()) {
        for (int i = 0; i < run->summary.count; i++) {
            const BenchTransmitter& t = run->summary.slots[i];
            // An event may carry a later clock value than the one given here; such a silence would
            // be zero or negative and is skipped.
            if (clockMs > t.lastClockMs) noteSilence(run, t.id, clockMs - t.lastClockMs, false);
        }
        return;
    }
    if (run->firstOnlineMs == 0) return;  // the silences count from the first authentication
    for (uint32_t id : run->plan.ids) {
        const BenchTransmitter* t = benchSummaryFind(&run->summary, id);
        // An expected transmitter that has not reported is measured from the first authentication:
        // online at 5000 with the clock at 70000 makes a silence of 65000 ms.
        int64_t since = t ? t->lastClockMs : run->firstOnlineClockMs;
        if (clockMs > since) noteSilence(run, id, clockMs - since, t == nullptr);
    }
}

// With keepGoing set a violation still fails its check, but it does not end the run.
bool benchEndedByViolation(const BenchRun* run) { return run->violated >= 0 && !run->plan.keepGoing; }

// Tells whether waiting longer could change anything. Checks that something never happens, and the
// references, stay pending until benchFinish unless violated, so a plan with one of them runs its
// full time. With no check requested it is true at once, a case benchAnyRequested tells apart.
bool benchDecided(const BenchRun* run) {
    if (benchEndedByViolation(run)) return true;
    for (int c = 0; c < BENCH_CHECKS; c++)
        if (benchRequested(run->plan, c) && run->outcome[c] == BENCH_PENDING) return false;
    return true;
}

// Closes the run and returns the verdict. clockMs is on the clock of the events, while wallMs is
// stored as the end of the links still open. Set early when the run stopped before its time: the
// checks still pending are then left undecided and not judged on half a run.
int benchFinish(BenchRun* run, int64_t clockMs, int64_t wallMs, bool early) {
    // Comes first because the loop below clears the last beats. A gap or silence over its limit at
    // the very end thus still fails its check, and can count as the violation that ended the run.
    benchClock(run, clockMs);
    run->endClockMs = clockMs;
    for (int i = 0; i < run->linkCount; i++) {
        BenchLink& l = run->links[i];
        if (l.endedMs != 0) continue;
        l.endedMs = wallMs;
        l.endCause = NET_END_STOP;
        l.lastBeatClockMs = 0;
    }
    bool failed = false, undecided = false;
    for (int c = 0; c < BENCH_CHECKS; c++) {
        if (!benchRequested(run->plan, c)) continue;
        // A reference, so the decision below is stored in the run, where benchResult reads it
        // later.
        int& outcome = run->outcome[c];
        if (outcome == BENCH_PENDING) {
            // Ahead of the test for an early end: without a gateway a pending check fails, whether
            // or not the run had its full time.
            if (!run->wasOnline)
                outcome = BENCH_FAIL;  // nothing was tested
            else if (early || benchEndedByViolation(run))
                outcome = BENCH_UNDECIDED;  // what the rest of its time would have shown is not known
            else
                outcome = endOutcome(run, c);
            // A median is judged at the end by design: its failure is no want of time.
            bool atEndByDesign = c == BENCH_TEMP_REF || c == BENCH_HUMIDITY_REF;
            // Counts the failures decided here and not by a violation during the run. A median off
            // its reference is left out, unless there was no gateway at all.
            if (outcome == BENCH_FAIL && !(atEndByDesign && run->wasOnline)) run->endFailed++;
        }
        failed = failed || outcome == BENCH_FAIL;
        undecided = undecided || outcome == BENCH_UNDECIDED;
    }
    // A failure outweighs an undecided check, and an undecided one outweighs the passes. With no
    // check requested the verdict is a pass.
    return failed ? BENCH_FAIL : undecided ? BENCH_ABORTED : BENCH_PASS;
}

// Each of these overloads sets kind and the field that goes with it; a reader must look at kind
// first.
BenchValue BenchValue::of(bool v) {
    BenchValue b;
    b.kind = BOOL;
    b.flag = v;
    return b;
}
// A plain int or a uint64_t fits the bool, int64_t and double overloads equally well and would not
// compile, hence the casts to int64_t where these are called.
BenchValue BenchValue::of(int64_t v) {
    BenchValue b;
    b.kind = INT;
    b.whole = v;
    return b;
}
BenchValue BenchValue::of(double v) {
    BenchValue b;
    b.kind = REAL;
    b.real = v;
    return b;
}
// Needed for string literals: without it a pointer would quietly convert to bool and pick the
// first overload.
BenchValue BenchValue::of(const char* v) {
    BenchValue b;
    b.kind = TEXT;
    b.text = v;
    return b;
}
BenchValue BenchValue::of(const std::vector<uint32_t>& v) {
    BenchValue b;
    b.kind = IDS;
    b.ids = v;
    return b;
}
// Two named numbers in one value, used for min with max and for ref with tol.
BenchValue BenchValue::of(const char* name0, double v0, const char* name1, double v1) {
    BenchValue b;
    b.kind = PAIR;
    b.names[0] = name0;
    b.names[1] = name1;
    b.pair[0] = v0;
    b.pair[1] = v1;
    return b;
}

// ---- Each check as the records show it: its limit, what was observed, a message. ----

namespace {

using V = BenchValue;

void resultOnline(const BenchRun* run, BenchResult* r) {
    r->limit = V::of(true);
    r->observed = V::of(run->wasOnline);
    r->message = run->wasOnline ? "the gateway authenticated" : "no gateway authenticated";
}

void resultTransmitters(const BenchRun* run, BenchResult* r) {
    // Includes transmitters without a slot, as the pass in onReport does, so the number shown
    // matches the one judged.
    uint64_t heard = heardCount(run);
    r->limit = V::of((int64_t)run->plan.transmitters);
    r->observed = V::of((int64_t)heard);
    r->message = std::to_string(heard) + " distinct transmitters reported, " +
                 std::to_string(run->plan.transmitters) + " expected";
}

// The transmitters judged by expect-ids and reports-per-transmitter (the expected ones,
// else each one held) that reported fewer than k times, and the fewest reports of one;
// UINT64_MAX when there was none to judge.
uint64_t fewestReports(const BenchRun* run, uint64_t k, std::vector<uint32_t>* below) {
    const BenchSummary& s = run->summary;
    uint64_t fewest = UINT64_MAX;
    if (!run->plan.ids.empty()) {
        for (uint32_t id : run->plan.ids) {
            const BenchTransmitter* t = benchSummaryFind(&s, id);
            // An expected transmitter that was not heard counts as 0 reports. With reports of 3
            // and 5 and k at 4 the result is 3, and only the first id goes into below.
            uint64_t n = t ? t->reports : 0;
            fewest = std::min(fewest, n);
            if (n < k) below->push_back(id);
        }
        return fewest;
    }
    for (int i = 0; i < s.count; i++) {
        fewest = std::min(fewest, s.slots[i].reports);
        if (s.slots[i].reports < k) below->push_back(s.slots[i].id);
    }
    return fewest;
}

void resultExpectedIds(const BenchRun* run, BenchResult* r) {
    std::vector<uint32_t> below, heard;
    // With k at 1 the list collects exactly the expected transmitters without a report.
    fewestReports(run, 1, &below);
    for (uint32_t id : run->plan.ids)
        if (benchSummaryFind(&run->summary, id)) heard.push_back(id);
    r->limit = V::of(run->plan.ids);
    r->observed = V::of(heard);
    r->message =
        below.empty() ? "every expected transmitter reported" : "no report from transmitter " + idList(below);
}

void resultReportsEach(const BenchRun* run, BenchResult* r) {
    uint64_t k = (uint64_t)run->plan.reportsEach;
    std::vector<uint32_t> below;
    uint64_t fewest = fewestReports(run, k, &below);
    r->limit = V::of((int64_t)k);
    // UINT64_MAX means there was nobody to judge; it must not reach the cast, which would show it
    // as -1.
    r->observed = fewest == UINT64_MAX ? V::none() : V::of((int64_t)fewest);
    if (fewest == UINT64_MAX)
        r->message = "no transmitter reported";
    else if (below.empty())
        r->message = "each transmitter reported at least " + std::to_string(k) + " times";
    else
        r->message = "fewer than " + std::to_string(k) + " reports from transmitter " + idList(below);
}

void resultOnlyExpected(const BenchRun* run, BenchResult* r) {
    std::vector<uint32_t> others;
    // Lists only transmitters that have a slot, while the count in the message covers every
    // unexpected report. The message can therefore speak of more than the list shows.
    for (int i = 0; i < run->summary.count; i++)
        if (!expected(run, run->summary.slots[i].id)) others.push_back(run->summary.slots[i].id);
    r->limit = V::of(run->plan.ids);
    r->observed = V::of(others);
    r->message = run->unexpectedReports == 0 ? "no report from another transmitter"
                                             : count(run->unexpectedReports, "report") +
                                                   " from transmitters not expected, the first from " +
                                                   std::to_string(run->firstUnexpected);
}

void resultMinBattery(const BenchRun* run, BenchResult* r) {
    r->limit = V::of((int64_t)run->plan.minBattery);
    // Without a report lowestBattery is still its starting 0, which would read as an empty
    // battery, so no value is shown instead.
    r->observed = run->reportsJudged ? V::of((int64_t)run->lowestBattery) : V::none();
    r->message = run->lowBatteryReports == 0 ? "no report with low battery"
                                             : count(run->lowBatteryReports, "report") +
                                                   " with low battery, the first from transmitter " +
                                                   std::to_string(run->firstLowBattery) + " at " +
                                                   std::to_string(run->firstLowBatteryPct) + "%";
}

void resultSensorFaults(const BenchRun* run, BenchResult* r) {
    r->limit = V::of((int64_t)0);
    r->observed = V::of((int64_t)run->faultReports);
    r->message = run->faultReports == 0 ? "no report with a sensor fault"
                                        : count(run->faultReports, "report") +
                                              " with a sensor fault, the first from transmitter " +
                                              std::to_string(run->firstFault);
}

void resultHeartbeatGap(const BenchRun* run, BenchResult* r) {
    r->limit = V::of(run->plan.maxHeartbeatGap);
    r->observed = V::of(run->maxGapMs / 1000.0);
    // Unless the check passed, the figure is only a lower bound, as the gap may still have been
    // open when it was last measured.
    r->message = r->outcome == BENCH_PASS ? "the longest heartbeat gap was " + seconds(run->maxGapMs)
                                          : "a heartbeat gap of at least " + seconds(run->maxGapMs);
}

void resultBadFrames(const BenchRun* run, BenchResult* r) {
    r->limit = V::of((int64_t)0);
    r->observed = V::of((int64_t)run->framesDropped);
    r->message =
        run->framesDropped == 0 ? "no frame dropped" : count(run->framesDropped, "frame") + " dropped";
}

void resultLinkDrop(const BenchRun* run, BenchResult* r) {
    r->limit = V::of("none");
    r->observed = V::of(run->linkDropMs == 0 ? "none" : netEndCauseName(run->linkDropCause));
    r->message = run->linkDropMs == 0
                     ? "the link held"
                     : std::string("the gateway's link was lost: ") + netEndCauseName(run->linkDropCause);
}

void resultMinRssi(const BenchRun* run, BenchResult* r) {
    r->limit = V::of((int64_t)run->plan.minRssi);
    r->observed = run->reportsJudged ? V::of((int64_t)run->weakestRssi) : V::none();
    std::string limit = std::to_string(run->plan.minRssi) + " dBm";
    r->message = run->weakReports == 0
                     ? "no report below " + limit
                     : count(run->weakReports, "report") + " below " + limit +
                           ", the first from transmitter " + std::to_string(run->firstWeak) + " at " +
                           std::to_string(run->firstWeakRssi) + " dBm";
}

void resultReportGap(const BenchRun* run, BenchResult* r) {
    r->limit = V::of(run->plan.maxReportGap);
    r->observed = V::of(run->maxSilenceMs / 1000.0);
    std::string limit = seconds((int64_t)(run->plan.maxReportGap * 1000));
    std::string id = std::to_string(run->silentId);
    // The check can also fail without a silence over its limit, such as when no gateway came.
    // silentId is then 0 and the message keeps to the longest silence.
    if (r->outcome != BENCH_FAIL || run->silentId == 0)
        r->message = "the longest silence of a transmitter was " + seconds(run->maxSilenceMs);
    else if (run->silentNeverReported)
        r->message = "transmitter " + id + " did not report within " + limit + " of the authentication";
    else
        r->message = "transmitter " + id + " was silent for more than " + limit +
                     "; the longest silence was " + seconds(run->maxSilenceMs);
}

// A reading as text: tenths as degrees ("23.5 °C"), or percent ("55 %").
std::string valueText(int32_t v, bool temperature) {
    // The sign is written apart because -5 tenths divided by 10 is 0 and would lose it: this gives
    // "-0.5 °C". The literal is split before the C because a hex escape takes in every hex digit
    // that follows, and C is one.
    char b[32];
    if (temperature)
        snprintf(b, sizeof(b),
                 "%s%d.%d \xC2\xB0"
                 "C",
                 v < 0 ? "-" : "", std::abs(v) / 10, std::abs(v) % 10);
    else
        snprintf(b, sizeof(b), "%d %%", v);
    return b;
}

// A median as text, from twice its value in steps: "24.65 °C", "55.5 %".
std::string medianText(int32_t twice, bool temperature) {
    char b[32];
    int32_t a = std::abs(twice);
    const char* sign = twice < 0 ? "-" : "";
    // An odd value is a half step and needs one more decimal. Twice the tenths are twentieths of a
    // degree: 493 gives 493 / 20 = 24 and 13 * 5 = 65, so "24.65". Even values halve exactly and
    // go through valueText.
    if (temperature && a % 2)
        snprintf(b, sizeof(b),
                 "%s%d.%02d \xC2\xB0"
                 "C",
                 sign, a / 20, a % 20 * 5);
    else if (temperature)
        return valueText(twice / 2, true);
    else if (a % 2)
        snprintf(b, sizeof(b), "%s%d.5 %%", sign, a / 2);
    else
        return valueText(twice / 2, false);
    return b;
}

// Two values of one unit as a span: "15.0 to 35.0 °C".
std::string spanText(const std::string& low, const std::string& high) {
    // Cuts the first value at its blank to drop the unit, so both texts must have the form that
    // valueText gives: a number, one blank, the unit.
    return low.substr(0, low.find(' ')) + " to " + high;
}

// "15.0 to 35.0 °C", "30 to 70 %".
std::string bandText(const BenchBand& b, bool temperature) {
    return spanText(valueText(b.low, temperature), valueText(b.high, temperature));
}

// "25.0 ± 2.0 °C", "55 ± 10 %".
std::string refText(const BenchRef& r, bool temperature) {
    std::string ref = valueText(r.ref, temperature);
    return ref.substr(0, ref.find(' ')) + " \xC2\xB1 " + valueText(r.tol, temperature);
}

// A reading in its unit: degrees or percent, for a record.
double unitValue(double steps, bool temperature) { return temperature ? steps / 10 : steps; }

void resultRange(const BenchRun* run, BenchResult* r, bool temperature) {
    const BenchBand& band = temperature ? run->plan.tempRange : run->plan.humidityRange;
    r->limit = V::of("min", unitValue(band.low, temperature), "max", unitValue(band.high, temperature));
    int32_t lowest = temperature ? run->lowestTenths : run->lowestHumidity;
    int32_t highest = temperature ? run->highestTenths : run->highestHumidity;
    r->observed = run->readingsJudged
                      ? V::of("min", unitValue(lowest, temperature), "max", unitValue(highest, temperature))
                      : V::none();
    uint64_t outside = temperature ? run->tempOutside : run->humidityOutside;
    std::string range = bandText(band, temperature);
    if (outside == 0) {
        r->message = "every reading within " + range;
        // The observed extremes are put in a band of their own just to be written the same way as
        // the limit.
        if (run->readingsJudged) r->message += ": " + bandText({true, lowest, highest}, temperature);
        return;
    }
    uint32_t id = temperature ? run->firstTempOutside : run->firstHumidityOutside;
    int32_t v = temperature ? run->firstTempOutsideTenths : run->firstHumidityOutsidePct;
    r->message =
        "transmitter " + std::to_string(id) + " read " + valueText(v, temperature) + ", outside " + range;
    // The first reading outside is already in the message, so the total is added only when there
    // were more.
    if (outside > 1) r->message += " (" + count(outside, "reading") + " outside in all)";
}

void resultTempRange(const BenchRun* run, BenchResult* r) { resultRange(run, r, true); }
void resultHumidityRange(const BenchRun* run, BenchResult* r) { resultRange(run, r, false); }

void resultRef(const BenchRun* run, BenchResult* r, bool temperature) {
    const BenchRef& ref = temperature ? run->plan.tempRef : run->plan.humidityRef;
    r->limit = V::of("ref", unitValue(ref.ref, temperature), "tol", unitValue(ref.tol, temperature));
    RefVerdict v = refVerdict(run, temperature);
    r->observed = v.judged ? V::of("min", unitValue(v.lowTwice / 2.0, temperature), "max",
                                   unitValue(v.highTwice / 2.0, temperature))
                           : V::none();
    std::string limit = refText(ref, temperature);
    // Also true when no transmitter had a reading; explainEnd then replaces this text, as the
    // check failed for want of one.
    if (v.off == 0) {
        r->message = "each transmitter's median within " + limit;
        if (v.judged)
            r->message +=
                ": " + spanText(medianText(v.lowTwice, temperature), medianText(v.highTwice, temperature));
        return;
    }
    // The side decides which edge is quoted. With 25.0 ± 2.0 °C and a worst median of 459, 459 is
    // under 500, so the edge is 250 - 20 = 230, written as "23.0 °C".
    bool below = v.worst.twice < 2 * ref.ref;
    std::string edge = valueText(below ? ref.ref - ref.tol : ref.ref + ref.tol, temperature);
    // When the median lies outside the window that was counted, only a bound is known, and the
    // wording says so.
    const char* known = v.worst.kind == BENCH_MEDIAN_AT_MOST    ? "at most "
                        : v.worst.kind == BENCH_MEDIAN_AT_LEAST ? "at least "
                                                                : "";
    r->message = "the median of transmitter " + std::to_string(v.worstId) + " was " + known +
                 medianText(v.worst.twice, temperature) + (below ? ", below " : ", above ") + edge + " (" +
                 limit + ")";
    if (v.off > 1) r->message += "; " + count((uint64_t)v.off - 1, "more transmitter") + " beyond it";
}

void resultTempRef(const BenchRun* run, BenchResult* r) { resultRef(run, r, true); }
void resultHumidityRef(const BenchRun* run, BenchResult* r) { resultRef(run, r, false); }

void resultMaxFlat(const BenchRun* run, BenchResult* r) {
    r->limit = V::of(run->plan.maxFlat);
    r->observed = V::of(run->maxFlatMs / 1000.0);
    // A failure for want of readings leaves flatId at 0, and the message then gives the longest
    // stretch.
    if (r->outcome == BENCH_FAIL && run->flatId != 0)
        r->message = "transmitter " + std::to_string(run->flatId) + " read " +
                     valueText(run->flatTenths, true) + " and " + valueText(run->flatHumidity, false) +
                     " unchanged for more than " + seconds((int64_t)(run->plan.maxFlat * 1000));
    else
        r->message = "the longest stretch of unchanged readings was " + seconds(run->maxFlatMs);
}

using Judge = void (*)(const BenchRun* run, BenchResult* r);
const Judge kJudges[BENCH_CHECKS] = {
    resultOnline,      resultTransmitters, resultExpectedIds,  resultOnlyExpected,  resultReportsEach,
    resultMinBattery,  resultSensorFaults, resultHeartbeatGap, resultBadFrames,     resultLinkDrop,
    resultMinRssi,     resultReportGap,    resultTempRange,    resultHumidityRange, resultTempRef,
    resultHumidityRef, resultMaxFlat,
};

// Why a check failed without anything going wrong: nothing to judge, or too much to hold.
void explainEnd(const BenchRun* run, BenchResult* r) {
    // Only failures need a reason here; a pass keeps the text its own function wrote.
    if (r->outcome != BENCH_FAIL) return;
    if ((readingCheck(r->check) || valueCheck(r->check)) && run->reportsJudged == 0)
        r->message = "no report to judge";
    else if (valueCheck(r->check) && run->readingsJudged == 0)
        r->message = "no reading to judge: " + count(run->reportsJudged, "report") + ", each a sensor fault";
    // Added to the message and not put in its place, since the transmitters that were held may
    // have failed the check as well.
    if (everyHeardCheck(run, r->check) && notHeld(run) > 0) {
        const BenchSummary& s = run->summary;
        r->message += "; " + std::string(s.moreNotKept ? "more than " : "") +
                      count(s.transmittersNotKept, "transmitter") + " beyond the " +
                      std::to_string(TX_MAX_TRANSMITTERS) + " the bench holds could not be judged";
    }
}

}  // namespace

BenchResult benchResult(const BenchRun* run, int check) {
    BenchResult r;
    r.check = check;
    r.outcome = run->outcome[check];
    if (check < 0 || check >= BENCH_CHECKS) return r;
    // The outcome is already in the record because several of these functions choose their wording
    // by it. explainEnd has to follow, as it replaces or extends the message written here.
    kJudges[check](run, &r);
    explainEnd(run, &r);
    // A check that something never happens proves nothing without a gateway.
    if (!run->wasOnline && r.outcome == BENCH_FAIL && check != BENCH_ONLINE)
        r.message = "no gateway authenticated during the run: " + r.message;
    if (r.outcome == BENCH_PENDING) r.message = "not decided: " + r.message;
    // The violation ended the run: what the check would have observed had it gone on is not
    // known, and what it saw until then (a transmitter not heard yet) is no fault.
    if (r.outcome == BENCH_UNDECIDED)
        r.message = benchEndedByViolation(run)
                        ? std::string("ended by violation of ") + benchCheckName(run->violated)
                        : "ended before its time-out: " + r.message;
    return r;
}
