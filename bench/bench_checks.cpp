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
    "no-bad-frames",           "no-link-drop",
};

// Checks that something never happens: decided by a violation or by the end of the run.
bool neverCheck(int check) {
    return check == BENCH_ONLY_EXPECTED || check == BENCH_MIN_BATTERY || check == BENCH_NO_SENSOR_FAULTS ||
           check == BENCH_HEARTBEAT_GAP || check == BENCH_NO_BAD_FRAMES || check == BENCH_NO_LINK_DROP;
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

const char* benchEndCauseName(int cause) {
    switch (cause) {
        case NET_END_LINK_TIMEOUT:
            return "link-timeout";
        case NET_END_PEER_CLOSED:
            return "peer-closed";
        case NET_END_RECV_ERROR:
            return "receive-error";
        case NET_END_NOT_READING:
            return "peer-not-reading";
        case NET_END_STOP:
            return "stop";
        case NET_END_REPLACED:
            return "replaced";
        default:
            return "lost";
    }
}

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
    run->onlineConn = 0;
    run->wasOnline = false;
    run->linkDropMs = 0;
    run->linkDropCause = -1;
    run->unexpectedReports = run->lowBatteryReports = run->faultReports = 0;
    run->firstUnexpected = run->firstLowBattery = run->firstFault = 0;
    run->firstLowBatteryPct = 0;
    run->maxGapMs = 0;
    run->statsSeen = false;
    run->gatewaySerial = 0;
    run->droppedBefore = run->framesDropped = 0;
}

void benchEvent(BenchRun* run, const NetEvent* e) {
    const BenchPlan& plan = run->plan;
    if (e->kind == NET_EVENT_ONLINE) {
        run->onlineConn = e->conn;
        run->wasOnline = true;
        if (plan.online) run->outcome[BENCH_ONLINE] = std::max(run->outcome[BENCH_ONLINE], (int)BENCH_PASS);
        return;
    }
    if (e->kind == NET_EVENT_OFFLINE) {
        if (run->onlineConn == 0 || e->conn != run->onlineConn) return;  // a login that never came online
        run->onlineConn = 0;
        if (run->linkDropMs == 0) run->linkDropMs = e->timeMs;
        if (plan.noLinkDrop) violate(run, BENCH_NO_LINK_DROP);
        return;
    }
    if (e->kind != NET_EVENT_REPORT) return;
    const TransmitterReport* r = &e->report;
    benchSummaryAdd(&run->summary, e);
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

void benchLink(BenchRun* run, const NetStats* stats, int64_t netNow) {
    run->statsSeen = true;
    const NetGatewayLink& g = stats->gateway;
    if (g.serial == 0) return;  // no gateway has authenticated yet
    if (g.serial != run->gatewaySerial) {
        run->droppedBefore = run->framesDropped;
        run->gatewaySerial = g.serial;
    }
    run->framesDropped = run->droppedBefore + g.framesDropped;
    if (run->plan.noBadFrames && run->framesDropped > 0) violate(run, BENCH_NO_BAD_FRAMES);
    int64_t gap = g.gaps.count ? g.gaps.maxMs : 0;
    if (g.live) gap = std::max(gap, netNow - g.lastBeatMs);  // the gap still open counts too
    run->maxGapMs = std::max(run->maxGapMs, gap);
    if (run->plan.maxHeartbeatGap > 0 && run->maxGapMs > (int64_t)(run->plan.maxHeartbeatGap * 1000))
        violate(run, BENCH_HEARTBEAT_GAP);
    if (run->linkDropMs != 0 && run->linkDropCause < 0 && !g.live && g.endCause >= 0)
        run->linkDropCause = g.endCause;
}

bool benchDecided(const BenchRun* run) {
    if (run->violated >= 0) return true;
    for (int c = 0; c < BENCH_CHECKS; c++)
        if (benchRequested(run->plan, c) && run->outcome[c] == BENCH_PENDING) return false;
    return true;
}

int benchFinish(BenchRun* run) {
    int verdict = BENCH_PASS;
    for (int c = 0; c < BENCH_CHECKS; c++) {
        if (!benchRequested(run->plan, c)) continue;
        if (run->outcome[c] == BENCH_PENDING) {
            if (neverCheck(c)) {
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

BenchResult benchResult(const BenchRun* run, int check) {
    const BenchPlan& plan = run->plan;
    const BenchSummary& s = run->summary;
    BenchResult r;
    r.check = check;
    r.outcome = run->outcome[check];
    bool pass = r.outcome == BENCH_PASS;
    switch (check) {
        case BENCH_ONLINE:
            r.limit = true;
            r.observed = run->wasOnline;
            r.message = run->wasOnline ? "the gateway authenticated" : "no gateway authenticated";
            break;
        case BENCH_TRANSMITTERS:
            r.limit = plan.transmitters;
            r.observed = s.count;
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
                r.limit = plan.ids;
                std::vector<uint32_t> heard;
                for (uint32_t id : plan.ids)
                    if (benchSummaryFind(&s, id)) heard.push_back(id);
                r.observed = heard;
                r.message = below.empty() ? "every expected transmitter reported"
                                          : "no report from transmitter " + idList(below);
            } else {
                r.limit = plan.reportsEach;
                r.observed = fewest == UINT64_MAX ? nlohmann::json(nullptr) : nlohmann::json(fewest);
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
            r.limit = plan.ids;
            std::vector<uint32_t> others;
            for (int i = 0; i < s.count; i++)
                if (!expected(run, s.slots[i].id)) others.push_back(s.slots[i].id);
            r.observed = others;
            r.message = run->unexpectedReports == 0 ? "no report from another transmitter"
                                                    : count(run->unexpectedReports, "report") +
                                                          " from transmitters not expected, the first from " +
                                                          std::to_string(run->firstUnexpected);
            break;
        }
        case BENCH_MIN_BATTERY: {
            r.limit = plan.minBattery;
            int lowest = -1;
            for (int i = 0; i < s.count; i++)
                if (lowest < 0 || s.slots[i].minBattery < lowest) lowest = s.slots[i].minBattery;
            r.observed = lowest < 0 ? nlohmann::json(nullptr) : nlohmann::json(lowest);
            r.message = run->lowBatteryReports == 0 ? "no report with low battery"
                                                    : count(run->lowBatteryReports, "report") +
                                                          " with low battery, the first from transmitter " +
                                                          std::to_string(run->firstLowBattery) + " at " +
                                                          std::to_string(run->firstLowBatteryPct) + "%";
            break;
        }
        case BENCH_NO_SENSOR_FAULTS:
            r.limit = 0;
            r.observed = run->faultReports;
            r.message = run->faultReports == 0 ? "no report with a sensor fault"
                                               : count(run->faultReports, "report") +
                                                     " with a sensor fault, the first from transmitter " +
                                                     std::to_string(run->firstFault);
            break;
        case BENCH_HEARTBEAT_GAP:
            r.limit = plan.maxHeartbeatGap;
            r.observed = run->maxGapMs / 1000.0;
            r.message = !run->statsSeen ? "no link statistics"
                        : pass          ? "the longest heartbeat gap was " + seconds(run->maxGapMs)
                                        : "a heartbeat gap of at least " + seconds(run->maxGapMs);
            break;
        case BENCH_NO_BAD_FRAMES:
            r.limit = 0;
            r.observed = run->framesDropped;
            r.message = run->framesDropped == 0 ? "no frame dropped"
                                                : count(run->framesDropped, "frame") + " dropped";
            break;
        case BENCH_NO_LINK_DROP:
            r.limit = "none";
            r.observed = run->linkDropMs == 0 ? "none" : benchEndCauseName(run->linkDropCause);
            r.message = run->linkDropMs == 0 ? "the link held"
                                             : std::string("the gateway's link was lost: ") +
                                                   benchEndCauseName(run->linkDropCause);
            break;
    }
    if (!pass && r.outcome == BENCH_PENDING) r.message = "not decided: " + r.message;
    return r;
}
