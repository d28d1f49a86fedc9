#include "bench/bench_unit.h"

#include <algorithm>

namespace {

void startUnit(BenchStation* s, uint32_t firstConn, int64_t clockMs, int64_t wallMs) {
    s->report = s->base;
    s->report.serial = s->armedSerial;
    s->report.startedMs = wallMs;
    s->report.startedClockMs = clockMs;
    s->startClockMs = clockMs;
    // One arming, one unit: a later gateway waits for the operator.
    s->armed = false;
    s->armedSerial.clear();
    s->holding = false;
    benchStart(&s->run, s->plan.plan);
    s->firstConn = firstConn;
    s->decided = false;
    s->testing = true;
    s->units++;
}

// Whether the plan's time-out has passed at clockMs, on the session's clock, which a change of
// the wall clock does not move; in double, so that a time-out of a year cannot overflow.
bool timedOut(const BenchStation* s, int64_t clockMs) {
    return s->plan.timeout > 0 && (double)(clockMs - s->startClockMs) >= s->plan.timeout * 1000;
}

void endUnit(BenchStation* s, int endedBy, const BenchUnitNow& now, BenchUnitDone* done) {
    // Cut short before its time-out, a unit has not had the time its plan gives a check to
    // happen or not: what is still pending is not decided, and no pass.
    bool early = (endedBy == BENCH_END_OPERATOR || endedBy == BENCH_END_SIGNAL) && s->plan.timeout > 0 &&
                 !timedOut(s, now.clockMs);
    int outcome = benchFinish(&s->run, now.clockMs, now.wallMs, early);
    // "timeout" says a check still waited when the time ran out; a unit that lacked nothing
    // then ran the time its plan gives it.
    if (endedBy == BENCH_END_TIMEOUT && s->run.endFailed == 0) endedBy = BENCH_END_FULL_TIME;
    bool checking = benchAnyRequested(s->plan.plan);
    BenchReport& r = s->report;
    r.endedMs = now.wallMs;
    r.endedClockMs = now.clockMs;
    r.endedBy = endedBy;
    r.verdict = checking ? benchVerdictOf(outcome) : BENCH_VERDICT_NONE;
    r.link = now.link;
    r.broker = now.broker;
    r.brokerEvents = now.brokerEvents;
    r.brokerDropped = now.brokerDropped;
    s->testing = false;
    s->last = r.verdict == BENCH_VERDICT_FAIL      ? BENCH_UNIT_FAIL
              : r.verdict == BENCH_VERDICT_ABORTED ? BENCH_UNIT_ABORTED
                                                   : BENCH_UNIT_PASS;
    done->verdict = r.verdict;
    done->endedBy = endedBy;
    done->name = benchUnitFileName(r.serial, r.device, now.localStamp);
    done->recordJson = benchRecordJson(r, s->run);
    done->junitXml = checking ? benchJunitXml(r, s->run) : "";
    done->resultJson = benchResultJson(r, s->run);
    done->summaryLines = benchSummaryLines(r, s->run);
    done->verdictJson = benchVerdictJson(r, s->run);
    r.link = nullptr;  // the caller's, valid for this call only
}

int dueLocked(BenchStation* s, int64_t clockMs) {
    if (!s->testing) return -1;
    if (!s->decided) {
        benchClock(&s->run, clockMs);
        s->decided = benchAnyRequested(s->plan.plan) && benchDecided(&s->run);
    }
    if (s->decided) return benchEndedByViolation(&s->run) ? BENCH_END_VIOLATION : BENCH_END_CHECKS;
    if (timedOut(s, clockMs)) return BENCH_END_TIMEOUT;
    return -1;
}

bool isLive(const BenchStation* s, uint32_t conn) {
    for (int i = 0; i < s->liveCount; i++)
        if (s->live[i] == conn) return true;
    return false;
}

void addLive(BenchStation* s, uint32_t conn) {
    if (isLive(s, conn)) return;
    if (s->liveCount == BENCH_LIVE_MAX) {  // the oldest has surely ended, its end not yet seen
        std::copy(s->live + 1, s->live + BENCH_LIVE_MAX, s->live);
        s->liveCount--;
    }
    s->live[s->liveCount++] = conn;
}

bool removeLive(BenchStation* s, uint32_t conn) {
    for (int i = 0; i < s->liveCount; i++) {
        if (s->live[i] != conn) continue;
        std::copy(s->live + i + 1, s->live + s->liveCount, s->live + i);
        s->liveCount--;
        return true;
    }
    return false;
}

// The gateway that authenticated on e->conn starts the armed unit when its connection came
// after the arming and after every earlier gateway's end; an authentication that only waits
// for an older gateway's end, still on its way from another thread, is held until then.
void maybeStart(BenchStation* s, const NetEvent* e) {
    if (!s->armed || s->testing || !netConnAtOrBefore(s->startAfter + 1, e->conn)) return;
    if (s->liveCount > 1 || (s->liveCount == 1 && s->live[0] != e->conn)) {
        s->heldOnline = *e;
        s->holding = true;
        return;
    }
    startUnit(s, e->conn, e->clockMs, e->timeMs);
}

// Until the unit ends, its events count, also once its checks are decided: a decided check
// stays decided, and what came before the end is the unit's (the rest of a batch of reports
// that carried a violation must not read as missing).
void judge(BenchStation* s, const NetEvent* e) {
    if (!s->testing || !netConnAtOrBefore(s->firstConn, e->conn)) return;
    benchEvent(&s->run, e);
    s->decided = benchAnyRequested(s->plan.plan) && benchDecided(&s->run);
}

void endInProgress(BenchStation* s, const BenchUnitNow& now, BenchUnitDone* done, bool* ended) {
    *ended = s->testing;
    if (s->testing) endUnit(s, BENCH_END_OPERATOR, now, done);
}

}  // namespace

bool benchUnitLoad(BenchStation* s, const BenchPlanOptions& plan, const BenchReport& base, int startsAt,
                   const BenchUnitNow& now, BenchUnitDone* done) {
    std::lock_guard<std::mutex> g(s->lock);
    bool ended;
    endInProgress(s, now, done, &ended);  // judged by the plan it started with
    s->planned = true;
    s->startsAt = startsAt;
    s->plan = plan;
    s->base = base;
    s->armed = false;
    s->armedSerial.clear();
    s->holding = false;
    s->last = BENCH_UNIT_IDLE;
    s->units = 0;
    // The run stands for the plan until a unit starts: a table shows its expected ids, and
    // an error record lists its checks.
    benchStart(&s->run, plan.plan);
    s->report = base;
    return ended;
}

bool benchUnitUnload(BenchStation* s, const BenchUnitNow& now, BenchUnitDone* done) {
    std::lock_guard<std::mutex> g(s->lock);
    bool ended;
    endInProgress(s, now, done, &ended);
    s->planned = false;
    s->armed = false;
    s->holding = false;
    return ended;
}

void benchUnitSetDevice(BenchStation* s, const std::string& device, int port) {
    std::lock_guard<std::mutex> g(s->lock);
    s->base.device = device;
    s->base.port = port;
    if (!s->testing) return;
    s->report.device = device;
    s->report.port = port;
}

int benchUnitArm(BenchStation* s, const std::string& serial, uint32_t lastAccepted, int64_t clockMs,
                 int64_t wallMs) {
    std::lock_guard<std::mutex> g(s->lock);
    if (!s->planned) return 2;
    if (s->testing) return 1;
    s->armed = true;
    s->armedSerial = serial;
    s->startAfter = lastAccepted;
    s->holding = false;
    if (s->startsAt == BENCH_UNIT_AT_ARMING) startUnit(s, lastAccepted + 1, clockMs, wallMs);
    return 0;
}

void benchUnitEvent(BenchStation* s, const NetEvent* e) {
    std::lock_guard<std::mutex> g(s->lock);
    if (netEndedHas(&s->ended, e->conn)) {
        // A late report or login of a connection that has ended is no one's; the facts of
        // its link (its drops, its last heartbeat) still count for a unit that had it.
        if (e->kind == NET_EVENT_REPORT || e->kind == NET_EVENT_ONLINE || e->kind == NET_EVENT_OFFLINE)
            return;
        if (s->planned) judge(s, e);
        return;
    }
    switch (e->kind) {
        case NET_EVENT_ONLINE:
            addLive(s, e->conn);
            if (s->planned) maybeStart(s, e);
            break;
        case NET_EVENT_OFFLINE:
            netEndedAdd(&s->ended, e->conn);
            // A gateway left: only a connection accepted after its end can be the next unit.
            if (removeLive(s, e->conn) && netConnAtOrBefore(s->startAfter, e->link.acceptedUpTo))
                s->startAfter = e->link.acceptedUpTo;
            if (s->planned) judge(s, e);
            if (s->holding && netEndedHas(&s->ended, s->heldOnline.conn)) s->holding = false;
            if (s->holding && s->planned) {
                NetEvent held = s->heldOnline;
                s->holding = false;
                maybeStart(s, &held);
            }
            return;
    }
    if (s->planned) judge(s, e);
}

void benchUnitConnectionsEnded(BenchStation* s, uint32_t lastConn) {
    std::lock_guard<std::mutex> g(s->lock);
    netEndedStop(&s->ended, lastConn);
    s->liveCount = 0;
    s->holding = false;
    if (netConnAtOrBefore(s->startAfter, lastConn)) s->startAfter = lastConn;
}

int benchUnitDue(BenchStation* s, int64_t clockMs) {
    std::lock_guard<std::mutex> g(s->lock);
    return dueLocked(s, clockMs);
}

bool benchUnitTick(BenchStation* s, const BenchUnitNow& now, BenchUnitDone* done) {
    std::lock_guard<std::mutex> g(s->lock);
    int why = dueLocked(s, now.clockMs);
    if (why < 0) return false;
    endUnit(s, why, now, done);
    return true;
}

bool benchUnitEnd(BenchStation* s, int endedBy, const BenchUnitNow& now, BenchUnitDone* done) {
    std::lock_guard<std::mutex> g(s->lock);
    if (!s->testing) return false;
    endUnit(s, endedBy, now, done);
    return true;
}

void benchUnitError(BenchStation* s, const std::string& why, int code, const BenchUnitNow& now,
                    BenchUnitDone* done) {
    std::lock_guard<std::mutex> g(s->lock);
    s->testing = false;
    s->armed = false;
    benchStart(&s->run, s->plan.plan);
    BenchReport& r = s->report;
    r = s->base;
    if (!s->armedSerial.empty()) r.serial = s->armedSerial;
    r.endedMs = now.wallMs;
    r.endedBy = BENCH_END_ERROR;
    r.verdict = BENCH_VERDICT_ERROR;
    r.error = why;
    r.errorCode = code;
    r.link = now.link;
    r.broker = now.broker;
    r.brokerEvents = now.brokerEvents;
    r.brokerDropped = now.brokerDropped;
    s->last = BENCH_UNIT_FAIL;
    done->verdict = r.verdict;
    done->endedBy = r.endedBy;
    done->name = benchUnitFileName(r.serial, r.device, now.localStamp);
    done->recordJson = benchRecordJson(r, s->run);
    done->junitXml = benchJunitXml(r, s->run);
    done->resultJson = benchResultJson(r, s->run);
    done->summaryLines = benchSummaryLines(r, s->run);
    done->verdictJson = benchVerdictJson(r, s->run);
    r.link = nullptr;
}

void benchUnitNotFiled(BenchStation* s) {
    std::lock_guard<std::mutex> g(s->lock);
    if (s->last == BENCH_UNIT_PASS) s->last = BENCH_UNIT_UNFILED;
}

BenchUnitView benchUnitView(BenchStation* s) {
    std::lock_guard<std::mutex> g(s->lock);
    BenchUnitView v;
    v.units = s->units;
    if (!s->planned) return v;
    if (s->testing) {
        v.state = BENCH_UNIT_TESTING;
    } else if (s->armed) {
        v.state = s->liveCount > 0 ? BENCH_UNIT_REMOVE : BENCH_UNIT_WAITING;
        v.serial = s->armedSerial;
        return v;
    } else {
        v.state = s->last;
    }
    if (v.state == BENCH_UNIT_IDLE) return v;
    v.serial = s->report.serial;
    v.address = benchGatewayAddress(s->run);
    // A unit that keeps going shows what failed while it tests on; one that does not is
    // failed and ends at the next tick.
    bool failedGoingOn = v.state == BENCH_UNIT_TESTING && s->run.violated >= 0 && s->run.plan.keepGoing;
    if (v.state == BENCH_UNIT_FAIL || failedGoingOn) {
        int c = s->run.violated;
        for (int k = 0; c < 0 && k < BENCH_CHECKS; k++)
            if (s->run.outcome[k] == BENCH_FAIL) c = k;
        if (c >= 0) v.failing = std::string(benchCheckName(c)) + ": " + benchResult(&s->run, c).message;
        for (int k = 0; c >= 0 && k < BENCH_CHECKS; k++)
            if (k != c && s->run.outcome[k] == BENCH_FAIL)
                v.failing += "; also " + std::string(benchCheckName(k));
        if (v.state == BENCH_UNIT_TESTING) v.failing = "failed, testing on to the time-out: " + v.failing;
    }
    if (v.state == BENCH_UNIT_ABORTED) {
        for (int c = 0; c < BENCH_CHECKS; c++)
            if (s->run.outcome[c] == BENCH_UNDECIDED)
                v.failing += (v.failing.empty() ? "ended before its time-out, not decided: " : ", ") +
                             std::string(benchCheckName(c));
    }
    return v;
}

void benchUnitRead(BenchStation* s, void (*read)(const BenchReport& report, const BenchRun& run, void* ctx),
                   void* ctx) {
    std::lock_guard<std::mutex> g(s->lock);
    read(s->report, s->run, ctx);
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
