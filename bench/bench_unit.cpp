#include "bench/bench_unit.h"

#include <algorithm>

namespace {

void startUnit(BenchStation* s, const NetEvent* e) {
    s->report = s->base;
    s->report.serial = s->nextSerial;
    s->nextSerial.clear();  // one scan names one unit: a unit not scanned is named by its device
    s->report.startedMs = e->timeMs;
    s->report.startedClockMs = e->clockMs;
    s->startClockMs = e->clockMs;
    benchStart(&s->run, s->plan.plan);
    s->firstConn = e->conn;
    s->decided = false;
    s->units++;
    s->state = BENCH_UNIT_TESTING;
}

// Whether the plan's time-out has passed at clockMs, on the session's clock, which a change of
// the wall clock does not move; in double, so that a time-out of a year cannot overflow.
bool timedOut(const BenchStation* s, int64_t clockMs) {
    return s->plan.timeout > 0 && (double)(clockMs - s->startClockMs) >= s->plan.timeout * 1000;
}

void endUnit(BenchStation* s, int64_t clockMs, int64_t wallMs, int endedBy, bool early, const NetStats* link,
             const std::string& localStamp, BenchUnitDone* done) {
    int outcome = benchFinish(&s->run, clockMs, wallMs, early);
    BenchReport& r = s->report;
    r.endedMs = wallMs;
    r.endedBy = endedBy;
    r.verdict = benchVerdictOf(outcome);
    r.link = link;
    s->state = outcome == BENCH_PASS      ? BENCH_UNIT_PASS
               : outcome == BENCH_ABORTED ? BENCH_UNIT_ABORTED
                                          : BENCH_UNIT_FAIL;
    done->verdict = r.verdict;
    done->name = benchUnitFileName(r.serial, r.device, localStamp);
    done->recordJson = benchRecordJson(r, s->run);
    done->junitXml = benchJunitXml(r, s->run);
    r.link = nullptr;  // the caller's, valid for this call only
}

}  // namespace

void benchUnitLoad(BenchStation* s, const BenchPlanOptions& plan, const BenchReport& base) {
    std::lock_guard<std::mutex> g(s->lock);
    s->plan = plan;
    s->base = base;
    s->state = BENCH_UNIT_WAITING;
    s->units = 0;
}

void benchUnitUnload(BenchStation* s) {
    std::lock_guard<std::mutex> g(s->lock);
    s->state = BENCH_UNIT_NO_PLAN;
}

void benchUnitSetDevice(BenchStation* s, const std::string& device, int port) {
    std::lock_guard<std::mutex> g(s->lock);
    s->base.device = device;
    s->base.port = port;
    if (s->state != BENCH_UNIT_TESTING) return;
    s->report.device = device;
    s->report.port = port;
}

void benchUnitSetSerial(BenchStation* s, const std::string& serial) {
    std::lock_guard<std::mutex> g(s->lock);
    s->nextSerial = serial;
}

void benchUnitEvent(BenchStation* s, const NetEvent* e) {
    std::lock_guard<std::mutex> g(s->lock);
    if (s->state == BENCH_UNIT_NO_PLAN) return;
    if (s->state != BENCH_UNIT_TESTING) {
        if (e->kind != NET_EVENT_ONLINE) return;  // between units: only an authentication counts
        startUnit(s, e);
    }
    // Serials only grow: an earlier connection is the last unit's, ending late.
    if (e->conn < s->firstConn || s->decided) return;
    benchEvent(&s->run, e);
    s->decided = benchDecided(&s->run);
}

bool benchUnitTick(BenchStation* s, int64_t clockMs, int64_t wallMs, const NetStats* link,
                   const std::string& localStamp, BenchUnitDone* done) {
    std::lock_guard<std::mutex> g(s->lock);
    if (s->state != BENCH_UNIT_TESTING) return false;
    if (!s->decided) {
        benchClock(&s->run, clockMs);
        s->decided = benchDecided(&s->run);
    }
    if (s->decided) {
        endUnit(s, clockMs, wallMs, s->run.violated >= 0 ? BENCH_END_VIOLATION : BENCH_END_CHECKS, false,
                link, localStamp, done);
        return true;
    }
    if (timedOut(s, clockMs)) {
        endUnit(s, clockMs, wallMs, BENCH_END_TIMEOUT, false, link, localStamp, done);
        return true;
    }
    return false;
}

bool benchUnitEnd(BenchStation* s, int64_t clockMs, int64_t wallMs, const NetStats* link,
                  const std::string& localStamp, BenchUnitDone* done) {
    std::lock_guard<std::mutex> g(s->lock);
    if (s->state != BENCH_UNIT_TESTING) return false;
    bool early = s->plan.timeout > 0 && !timedOut(s, clockMs);
    endUnit(s, clockMs, wallMs, BENCH_END_OPERATOR, early, link, localStamp, done);
    return true;
}

void benchUnitNotFiled(BenchStation* s) {
    std::lock_guard<std::mutex> g(s->lock);
    if (s->state == BENCH_UNIT_PASS) s->state = BENCH_UNIT_UNFILED;
}

BenchUnitView benchUnitView(BenchStation* s) {
    std::lock_guard<std::mutex> g(s->lock);
    BenchUnitView v;
    v.state = s->state;
    v.units = s->units;
    if (s->state >= BENCH_UNIT_TESTING) v.serial = s->report.serial;
    if (s->state == BENCH_UNIT_FAIL) {
        int c = s->run.violated;
        for (int k = 0; c < 0 && k < BENCH_CHECKS; k++)
            if (s->run.outcome[k] == BENCH_FAIL) c = k;
        if (c >= 0) v.failing = std::string(benchCheckName(c)) + ": " + benchResult(&s->run, c).message;
    }
    if (s->state == BENCH_UNIT_ABORTED) {
        for (int c = 0; c < BENCH_CHECKS; c++)
            if (s->run.outcome[c] == BENCH_UNDECIDED)
                v.failing += (v.failing.empty() ? "ended before its time-out, not decided: " : ", ") +
                             std::string(benchCheckName(c));
    }
    return v;
}

std::string benchUnitFileName(const std::string& serial, const std::string& device,
                              const std::string& localStamp) {
    const std::string& name = serial.empty() ? device : serial;
    std::string out;
    for (unsigned char c : name) {
        bool keep = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
                    c == '_' || c >= 0x80;
        out.push_back(keep ? (char)c : '_');
    }
    constexpr size_t MAX = 64;
    if (out.size() > MAX) {
        size_t n = MAX;
        while (n > 0 && ((unsigned char)out[n] & 0xC0) == 0x80) n--;  // not inside a character
        out.resize(n);
    }
    if (out.empty()) out = "unit";
    return out + "_" + localStamp;
}
