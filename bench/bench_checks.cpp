// The bench's checks and verdict.
#include "bench/bench_checks.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

const char* const kNames[BENCH_CHECKS] = {
    "exit-on-online",          "expect-transmitters", "expect-ids",       "only-expected-ids",
    "reports-per-transmitter", "min-battery",         "no-sensor-faults", "max-heartbeat-gap",
    "no-bad-frames",           "no-link-drop",        "min-rssi",         "max-report-gap",
};

// Checks that something never happens: decided by a violation or by the end of the run.
bool neverCheck(int check) {
    return check == BENCH_ONLY_EXPECTED || check == BENCH_MIN_BATTERY || check == BENCH_NO_SENSOR_FAULTS ||
           check == BENCH_HEARTBEAT_GAP || check == BENCH_NO_BAD_FRAMES || check == BENCH_NO_LINK_DROP ||
           check == BENCH_MIN_RSSI || check == BENCH_REPORT_GAP;
}

void violate(BenchRun* run, int check) {
    if (run->outcome[check] != BENCH_PENDING) return;
    run->outcome[check] = BENCH_FAIL;
    if (run->violated < 0) run->violated = check;
}

bool expected(const BenchRun* run, uint32_t id) {
    return std::binary_search(run->plan.ids.begin(), run->plan.ids.end(), id);
}

// Whether each expected transmitter has reported at least k times.
bool everyExpectedReported(const BenchRun* run, uint64_t k) {
    for (uint32_t id : run->plan.ids) {
        const BenchTransmitter* t = benchSummaryFind(&run->summary, id);
        if (!t || t->reports < k) return false;
    }
    return true;
}

// Reads one id at *p: decimal digits only, 1 to 4294967295.
bool readId(const char** p, uint32_t* id) {
    if (!(**p >= '0' && **p <= '9')) return false;
    uint64_t v = 0;
    while (**p >= '0' && **p <= '9') {
        v = v * 10 + (uint64_t)(**p - '0');
        if (v > 0xFFFFFFFFull) return false;
        (*p)++;
    }
    if (v == 0) return false;
    *id = (uint32_t)v;
    return true;
}

std::string idList(const std::vector<uint32_t>& ids) {
    std::string s;
    for (size_t i = 0; i < ids.size(); i++) {
        if (i == 8) return s + " and " + std::to_string(ids.size() - 8) + " more";
        s += (i ? ", " : "") + std::to_string(ids[i]);
    }
    return s;
}

// "1 report", "3 reports".
std::string count(uint64_t n, const char* what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

std::string seconds(int64_t ms) {
    char b[32];
    snprintf(b, sizeof(b), "%.3f s", ms / 1000.0);
    return b;
}

}  // namespace

const char* benchCheckName(int check) { return check >= 0 && check < BENCH_CHECKS ? kNames[check] : "?"; }

bool benchParseIds(const std::string& text, std::vector<uint32_t>* ids, std::string* error) {
    ids->clear();
    const char* p = text.c_str();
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
        if (*p != ',' && *p != '\0') {
            *error = "\"" + std::string(item, strcspn(item, ",")) +
                     "\" is not a transmitter id (1 to 4294967295) or a range of them such as 1-8";
            return false;
        }
        if ((uint64_t)high - low + ids->size() >= (uint64_t)UI_MAX_TRANSMITTERS) {
            // Counted before duplicates are merged: a list this long is a typing error anyway.
            *error = "more than " + std::to_string(UI_MAX_TRANSMITTERS) +
                     " transmitter ids, more than the console keeps";
            return false;
        }
        for (uint64_t id = low; id <= high; id++) ids->push_back((uint32_t)id);
        if (*p == '\0') break;
        p++;
    }
    std::sort(ids->begin(), ids->end());
    ids->erase(std::unique(ids->begin(), ids->end()), ids->end());
    return true;
}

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
        default:
            return false;
    }
}

bool benchAnyRequested(const BenchPlan& plan) {
    for (int c = 0; c < BENCH_CHECKS; c++)
        if (benchRequested(plan, c)) return true;
    return false;
}

void benchStart(BenchRun* run, const BenchPlan& plan) {
    run->plan = plan;
    benchSummaryClear(&run->summary, std::max(plan.minBattery, 0));
    for (int c = 0; c < BENCH_CHECKS; c++) run->outcome[c] = BENCH_PENDING;
    run->violated = -1;
    run->wasOnline = false;
    run->linkDropMs = 0;
    run->linkDropCause = -1;
    run->unexpectedReports = run->lowBatteryReports = run->faultReports = 0;
    run->firstUnexpected = run->firstLowBattery = run->firstFault = 0;
    run->firstLowBatteryPct = 0;
    run->maxGapMs = 0;
    run->framesDropped = 0;
    run->linkCount = 0;
    run->linksNotKept = 0;
    run->firstOnlineMs = 0;
    run->weakReports = 0;
    run->firstWeak = 0;
    run->firstWeakRssi = 0;
    run->maxSilenceMs = 0;
    run->silentId = 0;
    run->silentNeverReported = false;
    for (BenchTxSeries& s : run->txSeries) benchSeriesClear(&s);
    benchSeriesClear(&run->linkSeries);
}

namespace {

// The kept link of connection conn, made when new: beyond the table's room the newest
// link takes the last place, so that the current one is always there.
BenchLink* linkOf(BenchRun* run, uint32_t conn) {
    for (int i = run->linkCount - 1; i >= 0; i--)
        if (run->links[i].conn == conn) return &run->links[i];
    if (run->linkCount == BENCH_MAX_LINKS) {
        run->linksNotKept++;
        run->linkCount--;
    }
    BenchLink* l = &run->links[run->linkCount++];
    memset(l, 0, sizeof(*l));
    l->conn = conn;
    l->endCause = -1;
    return l;
}

// A link event as a point of the link's series.
BenchLinkPoint linkPoint(const NetEvent* e) {
    BenchLinkPoint p = {};
    p.firstMs = p.lastMs = e->timeMs;
    p.n = 1;
    return p;
}

void addDrops(BenchRun* run, BenchLink* l, const uint32_t* drops, BenchLinkPoint* point) {
    uint64_t n = 0;
    for (int r = 0; r < NET_DROP_REASONS; r++) {
        l->drops[r] += drops[r];
        point->drops[r] += drops[r];
        n += drops[r];
    }
    run->framesDropped += n;
    if (n && run->plan.noBadFrames) violate(run, BENCH_NO_BAD_FRAMES);
}

void noteGap(BenchRun* run, int64_t gapMs) {
    run->maxGapMs = std::max(run->maxGapMs, gapMs);
    if (run->plan.maxHeartbeatGap > 0 && gapMs > (int64_t)(run->plan.maxHeartbeatGap * 1000))
        violate(run, BENCH_HEARTBEAT_GAP);
}

void onOnline(BenchRun* run, const NetEvent* e) {
    BenchLink* l = linkOf(run, e->conn);
    l->connectedMs = e->link.connectedMs;
    l->authenticatedMs = e->timeMs;
    l->peerAddr = e->link.peerAddr;
    if (run->firstOnlineMs == 0) run->firstOnlineMs = e->timeMs;
    BenchLinkPoint p = linkPoint(e);
    p.online = 1;
    // Its end may have been reported first, from another thread.
    if (l->endedMs == 0) l->lastBeatClockMs = e->link.clockMs;
    run->wasOnline = true;
    if (run->plan.online) run->outcome[BENCH_ONLINE] = std::max(run->outcome[BENCH_ONLINE], (int)BENCH_PASS);
    addDrops(run, l, e->link.drops, &p);
    benchSeriesAdd(&run->linkSeries, p);
}

void onOffline(BenchRun* run, const NetEvent* e) {
    if (!e->link.wasOnline) return;  // a login that never came online
    BenchLink* l = linkOf(run, e->conn);
    if (l->lastBeatClockMs) noteGap(run, e->link.clockMs - l->lastBeatClockMs);  // the gap it ended in
    l->endedMs = e->timeMs;
    l->endCause = e->link.cause;
    l->lastBeatClockMs = 0;
    run->wasOnline = true;
    BenchLinkPoint p = linkPoint(e);
    if (e->link.cause >= 0 && e->link.cause < NET_END_CAUSES) p.ends[e->link.cause] = 1;
    addDrops(run, l, e->link.drops, &p);
    benchSeriesAdd(&run->linkSeries, p);
    if (run->linkDropMs == 0) {
        run->linkDropMs = e->timeMs;
        run->linkDropCause = e->link.cause;
    }
    if (run->plan.noLinkDrop) violate(run, BENCH_NO_LINK_DROP);
}

void onHeartbeat(BenchRun* run, const NetEvent* e) {
    BenchLink* l = linkOf(run, e->conn);
    int64_t gap = e->link.gapMs;
    l->gapMinMs = l->gaps == 0 ? gap : std::min(l->gapMinMs, gap);
    l->gapMaxMs = l->gaps == 0 ? gap : std::max(l->gapMaxMs, gap);
    l->gapSumMs += gap;
    l->gaps++;
    if (l->endedMs == 0) l->lastBeatClockMs = e->link.clockMs;
    noteGap(run, gap);
    BenchLinkPoint p = linkPoint(e);
    p.beats = 1;
    p.gapMinMs = p.gapMaxMs = p.gapLastMs = gap;
    benchSeriesAdd(&run->linkSeries, p);
}

// Whether --max-report-gap judges transmitter id: the expected ones, else each one heard.
bool silenceJudged(const BenchRun* run, uint32_t id) {
    return run->plan.maxReportGap > 0 && (run->plan.ids.empty() || expected(run, id));
}

// A silence of transmitter id, ended or still open; never: it has not reported yet.
void noteSilence(BenchRun* run, uint32_t id, int64_t ms, bool never) {
    run->maxSilenceMs = std::max(run->maxSilenceMs, ms);
    if (ms > (int64_t)(run->plan.maxReportGap * 1000) && run->outcome[BENCH_REPORT_GAP] == BENCH_PENDING) {
        run->silentId = id;
        run->silentNeverReported = never;
        violate(run, BENCH_REPORT_GAP);
    }
}

void onReport(BenchRun* run, const NetEvent* e) {
    const BenchPlan& plan = run->plan;
    const TransmitterReport* r = &e->report;
    if (const BenchTransmitter* t = benchSummaryAdd(&run->summary, e)) {
        benchSeriesAdd(&run->txSeries[t - run->summary.slots], benchReportPoint(e, t->gapMs));
        if (silenceJudged(run, t->id)) {
            // The first report of an expected transmitter ends its silence since the authentication.
            if (t->reports > 1)
                noteSilence(run, t->id, t->gapMs, false);
            else if (!plan.ids.empty() && run->firstOnlineMs)
                noteSilence(run, t->id, e->timeMs - run->firstOnlineMs, true);
        }
    }
    if (plan.minRssi > BENCH_RSSI_UNCHECKED && r->rssi < plan.minRssi) {
        if (run->weakReports++ == 0) {
            run->firstWeak = r->transmitterId;
            run->firstWeakRssi = r->rssi;
        }
        violate(run, BENCH_MIN_RSSI);
    }
    if (!plan.ids.empty() && !expected(run, r->transmitterId)) {
        if (run->unexpectedReports++ == 0) run->firstUnexpected = r->transmitterId;
        if (plan.onlyExpected) violate(run, BENCH_ONLY_EXPECTED);
    }
    if (plan.minBattery >= 0 && benchLowBattery(r, plan.minBattery)) {
        if (run->lowBatteryReports++ == 0) {
            run->firstLowBattery = r->transmitterId;
            run->firstLowBatteryPct = netReportBattery(r);
        }
        violate(run, BENCH_MIN_BATTERY);
    }
    if (benchSensorFault(r)) {
        if (run->faultReports++ == 0) run->firstFault = r->transmitterId;
        if (plan.noSensorFaults) violate(run, BENCH_NO_SENSOR_FAULTS);
    }
    if (plan.transmitters > 0 && run->summary.count >= plan.transmitters &&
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

}  // namespace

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
            addDrops(run, linkOf(run, e->conn), e->link.drops, &p);
            benchSeriesAdd(&run->linkSeries, p);
            break;
        }
        case NET_EVENT_REPORT:
            onReport(run, e);
            break;
    }
}

void benchClock(BenchRun* run, int64_t clockMs) {
    for (int i = 0; i < run->linkCount; i++) {
        const BenchLink& l = run->links[i];
        if (l.endedMs == 0 && l.lastBeatClockMs != 0) noteGap(run, clockMs - l.lastBeatClockMs);
    }
}

void benchWallClock(BenchRun* run, int64_t wallMs) {
    if (run->plan.maxReportGap <= 0) return;
    if (run->plan.ids.empty()) {
        for (int i = 0; i < run->summary.count; i++) {
            const BenchTransmitter& t = run->summary.slots[i];
            if (wallMs > t.lastMs) noteSilence(run, t.id, wallMs - t.lastMs, false);
        }
        return;
    }
    for (uint32_t id : run->plan.ids) {
        const BenchTransmitter* t = benchSummaryFind(&run->summary, id);
        int64_t since = t ? t->lastMs : run->firstOnlineMs;
        if (since != 0 && wallMs > since) noteSilence(run, id, wallMs - since, t == nullptr);
    }
}

bool benchDecided(const BenchRun* run) {
    if (run->violated >= 0) return true;
    for (int c = 0; c < BENCH_CHECKS; c++)
        if (benchRequested(run->plan, c) && run->outcome[c] == BENCH_PENDING) return false;
    return true;
}

int benchFinish(BenchRun* run, int64_t clockMs, int64_t wallMs) {
    benchClock(run, clockMs);
    benchWallClock(run, wallMs);
    for (int i = 0; i < run->linkCount; i++) {
        BenchLink& l = run->links[i];
        if (l.endedMs != 0) continue;
        l.endedMs = wallMs;
        l.endCause = NET_END_STOP;
        l.lastBeatClockMs = 0;
    }
    int verdict = BENCH_PASS;
    for (int c = 0; c < BENCH_CHECKS; c++) {
        if (!benchRequested(run->plan, c)) continue;
        if (run->outcome[c] == BENCH_PENDING) {
            if (!run->wasOnline) {
                run->outcome[c] = BENCH_FAIL;  // nothing was tested
            } else if (neverCheck(c)) {
                run->outcome[c] = BENCH_PASS;
            } else if (c == BENCH_REPORTS_EACH && run->plan.ids.empty()) {
                // Each transmitter heard, and at least one.
                bool each = run->summary.count > 0;
                for (int i = 0; i < run->summary.count; i++)
                    each = each && run->summary.slots[i].reports >= (uint64_t)run->plan.reportsEach;
                run->outcome[c] = each ? BENCH_PASS : BENCH_FAIL;
            } else {
                run->outcome[c] = BENCH_FAIL;
            }
        }
        if (run->outcome[c] == BENCH_FAIL) verdict = BENCH_FAIL;
    }
    return verdict;
}

BenchValue BenchValue::of(bool v) {
    BenchValue b;
    b.kind = BOOL;
    b.flag = v;
    return b;
}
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

BenchResult benchResult(const BenchRun* run, int check) {
    const BenchPlan& plan = run->plan;
    const BenchSummary& s = run->summary;
    using V = BenchValue;
    BenchResult r;
    r.check = check;
    r.outcome = run->outcome[check];
    bool pass = r.outcome == BENCH_PASS;
    switch (check) {
        case BENCH_ONLINE:
            r.limit = V::of(true);
            r.observed = V::of(run->wasOnline);
            r.message = run->wasOnline ? "the gateway authenticated" : "no gateway authenticated";
            break;
        case BENCH_TRANSMITTERS:
            r.limit = V::of((int64_t)plan.transmitters);
            r.observed = V::of((int64_t)s.count);
            r.message = std::to_string(s.count) + " distinct transmitters reported, " +
                        std::to_string(plan.transmitters) + " expected";
            break;
        case BENCH_EXPECTED_IDS:
        case BENCH_REPORTS_EACH: {
            uint64_t k = check == BENCH_EXPECTED_IDS ? 1 : (uint64_t)plan.reportsEach;
            std::vector<uint32_t> below;
            uint64_t fewest = UINT64_MAX;
            if (!plan.ids.empty()) {
                for (uint32_t id : plan.ids) {
                    const BenchTransmitter* t = benchSummaryFind(&s, id);
                    uint64_t n = t ? t->reports : 0;
                    fewest = std::min(fewest, n);
                    if (n < k) below.push_back(id);
                }
            } else {
                for (int i = 0; i < s.count; i++) {
                    fewest = std::min(fewest, s.slots[i].reports);
                    if (s.slots[i].reports < k) below.push_back(s.slots[i].id);
                }
            }
            if (check == BENCH_EXPECTED_IDS) {
                r.limit = V::of(plan.ids);
                std::vector<uint32_t> heard;
                for (uint32_t id : plan.ids)
                    if (benchSummaryFind(&s, id)) heard.push_back(id);
                r.observed = V::of(heard);
                r.message = below.empty() ? "every expected transmitter reported"
                                          : "no report from transmitter " + idList(below);
            } else {
                r.limit = V::of((int64_t)plan.reportsEach);
                r.observed = fewest == UINT64_MAX ? V::none() : V::of((int64_t)fewest);
                if (fewest == UINT64_MAX)
                    r.message = "no transmitter reported";
                else if (below.empty())
                    r.message = "each transmitter reported at least " + std::to_string(k) + " times";
                else
                    r.message =
                        "fewer than " + std::to_string(k) + " reports from transmitter " + idList(below);
            }
            break;
        }
        case BENCH_ONLY_EXPECTED: {
            r.limit = V::of(plan.ids);
            std::vector<uint32_t> others;
            for (int i = 0; i < s.count; i++)
                if (!expected(run, s.slots[i].id)) others.push_back(s.slots[i].id);
            r.observed = V::of(others);
            r.message = run->unexpectedReports == 0 ? "no report from another transmitter"
                                                    : count(run->unexpectedReports, "report") +
                                                          " from transmitters not expected, the first from " +
                                                          std::to_string(run->firstUnexpected);
            break;
        }
        case BENCH_MIN_BATTERY: {
            r.limit = V::of((int64_t)plan.minBattery);
            int lowest = -1;
            for (int i = 0; i < s.count; i++)
                if (lowest < 0 || s.slots[i].minBattery < lowest) lowest = s.slots[i].minBattery;
            r.observed = lowest < 0 ? V::none() : V::of((int64_t)lowest);
            r.message = run->lowBatteryReports == 0 ? "no report with low battery"
                                                    : count(run->lowBatteryReports, "report") +
                                                          " with low battery, the first from transmitter " +
                                                          std::to_string(run->firstLowBattery) + " at " +
                                                          std::to_string(run->firstLowBatteryPct) + "%";
            break;
        }
        case BENCH_NO_SENSOR_FAULTS:
            r.limit = V::of((int64_t)0);
            r.observed = V::of((int64_t)run->faultReports);
            r.message = run->faultReports == 0 ? "no report with a sensor fault"
                                               : count(run->faultReports, "report") +
                                                     " with a sensor fault, the first from transmitter " +
                                                     std::to_string(run->firstFault);
            break;
        case BENCH_HEARTBEAT_GAP:
            r.limit = V::of(plan.maxHeartbeatGap);
            r.observed = V::of(run->maxGapMs / 1000.0);
            r.message = pass ? "the longest heartbeat gap was " + seconds(run->maxGapMs)
                             : "a heartbeat gap of at least " + seconds(run->maxGapMs);
            break;
        case BENCH_NO_BAD_FRAMES:
            r.limit = V::of((int64_t)0);
            r.observed = V::of((int64_t)run->framesDropped);
            r.message = run->framesDropped == 0 ? "no frame dropped"
                                                : count(run->framesDropped, "frame") + " dropped";
            break;
        case BENCH_NO_LINK_DROP:
            r.limit = V::of("none");
            r.observed = V::of(run->linkDropMs == 0 ? "none" : netEndCauseName(run->linkDropCause));
            r.message = run->linkDropMs == 0 ? "the link held"
                                             : std::string("the gateway's link was lost: ") +
                                                   netEndCauseName(run->linkDropCause);
            break;
        case BENCH_MIN_RSSI: {
            r.limit = V::of((int64_t)plan.minRssi);
            bool any = false;
            int weakest = 0;
            for (int i = 0; i < s.count; i++) {
                weakest = any ? std::min(weakest, s.slots[i].minRssi) : s.slots[i].minRssi;
                any = true;
            }
            r.observed = any ? V::of((int64_t)weakest) : V::none();
            std::string limit = std::to_string(plan.minRssi) + " dBm";
            r.message = run->weakReports == 0
                            ? "no report below " + limit
                            : count(run->weakReports, "report") + " below " + limit +
                                  ", the first from transmitter " + std::to_string(run->firstWeak) + " at " +
                                  std::to_string(run->firstWeakRssi) + " dBm";
            break;
        }
        case BENCH_REPORT_GAP: {
            r.limit = V::of(plan.maxReportGap);
            r.observed = V::of(run->maxSilenceMs / 1000.0);
            std::string limit = seconds((int64_t)(plan.maxReportGap * 1000));
            if (pass || r.outcome == BENCH_PENDING || run->silentId == 0)
                r.message = "the longest silence of a transmitter was " + seconds(run->maxSilenceMs);
            else if (run->silentNeverReported)
                r.message = "transmitter " + std::to_string(run->silentId) + " did not report within " +
                            limit + " of the authentication";
            else
                r.message = "transmitter " + std::to_string(run->silentId) + " was silent for more than " +
                            limit + "; the longest silence was " + seconds(run->maxSilenceMs);
            break;
        }
    }
    // A check that something never happens proves nothing without a gateway.
    if (!run->wasOnline && r.outcome == BENCH_FAIL && check != BENCH_ONLINE)
        r.message = "no gateway authenticated during the run: " + r.message;
    if (r.outcome == BENCH_PENDING) r.message = "not decided: " + r.message;
    return r;
}
