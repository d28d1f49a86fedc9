// The per-transmitter summary of a bench run.
#include "bench/bench_summary.h"

#include <algorithm>
#include <cstring>

void benchSummaryClear(BenchSummary* s, int lowBatteryBelow) {
    memset(s, 0, sizeof(*s));
    s->lowBatteryBelow = lowBatteryBelow;
}

bool benchSensorFault(const TransmitterReport* r) { return netReportKind(r) != NET_REPORT_READING; }

bool benchLowBattery(const TransmitterReport* r, int lowBatteryBelow) {
    return netReportKind(r) == NET_REPORT_LOW_BATTERY || netReportBattery(r) < lowBatteryBelow;
}

const BenchTransmitter* benchSummaryFind(const BenchSummary* s, uint32_t id) {
    int32_t slot = txIndexFind(&s->index, id, nullptr);
    return slot < 0 ? nullptr : &s->slots[slot];
}

const BenchTransmitter* benchSummaryAdd(BenchSummary* s, const NetEvent* e) {
    const TransmitterReport* r = &e->report;
    uint32_t where = 0;
    int32_t slot = txIndexFind(&s->index, r->transmitterId, &where);
    BenchTransmitter* t = slot >= 0 ? &s->slots[slot] : nullptr;
    if (!t) {
        if (s->count >= UI_MAX_TRANSMITTERS) {
            s->reportsNotKept++;
            return nullptr;
        }
        txIndexPut(&s->index, where, r->transmitterId, s->count);
        t = &s->slots[s->count++];
        memset(t, 0, sizeof(*t));
        t->id = r->transmitterId;
        t->firstMs = e->timeMs;
        t->minBattery = netReportBattery(r);
        t->minRssi = t->maxRssi = r->rssi;
        t->lastMs = e->timeMs;
    }
    t->gapMs = t->reports == 0 ? 0 : e->timeMs - t->lastMs;
    t->maxGapMs = std::max(t->maxGapMs, t->gapMs);
    t->minRssi = std::min(t->minRssi, (int32_t)r->rssi);
    t->maxRssi = std::max(t->maxRssi, (int32_t)r->rssi);
    t->reports++;
    t->lastMs = e->timeMs;
    t->last = *r;
    t->minBattery = std::min(t->minBattery, netReportBattery(r));
    if (benchSensorFault(r)) t->sensorFaults++;
    if (benchLowBattery(r, s->lowBatteryBelow)) t->lowBattery++;
    if (netReportKind(r) == NET_REPORT_READING) {
        int tenths = netReportTemperatureTenths(r), humidity = netReportHumidity(r);
        bool first = t->readings++ == 0;
        t->minTenths = first ? tenths : std::min(t->minTenths, tenths);
        t->maxTenths = first ? tenths : std::max(t->maxTenths, tenths);
        t->minHumidity = first ? humidity : std::min(t->minHumidity, humidity);
        t->maxHumidity = first ? humidity : std::max(t->maxHumidity, humidity);
    }
    return t;
}
