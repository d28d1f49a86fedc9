// The per-transmitter summary of a bench run.
#include "bench/bench_summary.h"

#include <algorithm>
#include <cstring>

void benchSummaryClear(BenchSummary* s, int lowBatteryBelow, int reserve) {
    memset(s, 0, sizeof(*s));
    s->lowBatteryBelow = lowBatteryBelow;
    s->reserved = std::min(std::max(reserve, 0), TX_MAX_TRANSMITTERS);
}

namespace {

// Counts transmitter id as not held, once however often it reports.
void countNotKept(BenchSummary* s, uint32_t id) {
    s->reportsNotKept++;
    uint32_t e = (id * 2654435761u) >> 21;  // the top 11 bits: BENCH_NOT_KEPT_TABLE entries
    while (s->notKept[e].used) {
        if (s->notKept[e].id == id) return;
        e = (e + 1) & (BENCH_NOT_KEPT_TABLE - 1);
    }
    if (s->transmittersNotKept == BENCH_NOT_KEPT_COUNTED) {
        s->moreNotKept = true;  // the table stays half empty, so that a probe always ends
        return;
    }
    s->notKept[e].id = id;
    s->notKept[e].used = 1;
    s->transmittersNotKept++;
}

}  // namespace

bool benchSensorFault(const TransmitterReport* r) { return r->reading.kind != NET_REPORT_READING; }

bool benchLowBattery(const TransmitterReport* r, int lowBatteryBelow) {
    return r->reading.kind == NET_REPORT_LOW_BATTERY || r->reading.battery < lowBatteryBelow;
}

const BenchTransmitter* benchSummaryFind(const BenchSummary* s, uint32_t id) {
    int32_t slot = txIndexFind(&s->index, id, nullptr);
    return slot < 0 ? nullptr : &s->slots[slot];
}

const BenchTransmitter* benchSummaryAdd(BenchSummary* s, const NetEvent* e, bool expected) {
    const TransmitterReport* r = &e->report;
    uint32_t where = 0;
    int32_t slot = txIndexFind(&s->index, r->transmitterId, &where);
    BenchTransmitter* t = slot >= 0 ? &s->slots[slot] : nullptr;
    if (!t) {
        // An expected transmitter takes one of the slots kept for it; any other only a slot
        // that no expected one still needs.
        bool reservedFor = expected && s->reserved > 0;
        if (!reservedFor && s->count + s->reserved >= TX_MAX_TRANSMITTERS) {
            countNotKept(s, r->transmitterId);
            return nullptr;
        }
        if (reservedFor) s->reserved--;
        txIndexPut(&s->index, where, r->transmitterId, s->count);
        t = &s->slots[s->count++];
        memset(t, 0, sizeof(*t));
        t->id = r->transmitterId;
        t->firstMs = e->timeMs;
        t->minBattery = r->reading.battery;
        t->minRssi = t->maxRssi = r->rssi;
        t->lastMs = e->timeMs;
        t->lastClockMs = e->clockMs;
    }
    // On the session's clock: a step of the wall clock is no silence, and hides none.
    t->gapMs = t->reports == 0 ? 0 : e->clockMs - t->lastClockMs;
    t->maxGapMs = std::max(t->maxGapMs, t->gapMs);
    t->minRssi = std::min(t->minRssi, (int32_t)r->rssi);
    t->maxRssi = std::max(t->maxRssi, (int32_t)r->rssi);
    t->reports++;
    t->lastMs = e->timeMs;
    t->lastClockMs = e->clockMs;
    t->last = *r;
    t->minBattery = std::min(t->minBattery, (int32_t)r->reading.battery);
    if (benchSensorFault(r)) t->sensorFaults++;
    if (benchLowBattery(r, s->lowBatteryBelow)) t->lowBattery++;
    if (r->reading.kind == NET_REPORT_READING) {
        int tenths = r->reading.tenths, humidity = r->reading.humidity;
        bool first = t->readings++ == 0;
        t->minTenths = first ? tenths : std::min(t->minTenths, tenths);
        t->maxTenths = first ? tenths : std::max(t->maxTenths, tenths);
        t->minHumidity = first ? humidity : std::min(t->minHumidity, humidity);
        t->maxHumidity = first ? humidity : std::max(t->maxHumidity, humidity);
    }
    return t;
}
