// Series in fixed memory: points while there is room, then time buckets that double.
#include "bench/bench_series.h"

#include <algorithm>

#include "protocol/report.h"

namespace {

template <class T>
void widen(T* min, T* max, T* last, T fromMin, T fromMax, T fromLast, bool into, bool fromLater) {
    if (!into) {
        *min = fromMin;
        *max = fromMax;
        *last = fromLast;
        return;
    }
    *min = std::min(*min, fromMin);
    *max = std::max(*max, fromMax);
    if (fromLater) *last = fromLast;
}

// The time-mode slot of t: below the origin (an event reported late by another thread) it
// goes to the first.
template <class P, int N>
int64_t slotOf(const BenchSeries<P, N>* s, int64_t t) {
    return t <= s->originMs ? 0 : (t - s->originMs) / s->widthMs;
}

template <class P, int N>
void put(BenchSeries<P, N>* s, int64_t k, const P& p) {
    P& at = s->points[k];
    if (at.n == 0)
        at = p;
    else
        benchMergePoint(&at, p);
    s->used = std::max(s->used, (int32_t)k + 1);
}

// From one point per event to buckets: the width is the smallest power of two in ms that
// puts everything up to t into the first half, so that the run can go on into the second.
template <class P, int N>
void toBuckets(BenchSeries<P, N>* s, int64_t t) {
    static_assert(N >= 4 && N % 2 == 0, "a series halves");
    int64_t origin = s->points[0].firstMs, latest = t;
    for (int i = 0; i < s->used; i++) {
        origin = std::min(origin, s->points[i].firstMs);
        latest = std::max(latest, s->points[i].lastMs);
    }
    int64_t width = 1;
    while ((latest - origin) / width >= N / 2) width *= 2;
    // The points may land beyond their own index (a burst, then a pause), so from a copy.
    P copy[N];
    int used = s->used;
    std::copy(s->points, s->points + used, copy);
    std::fill(s->points, s->points + N, P{});
    s->used = 0;
    s->originMs = origin;
    s->widthMs = width;
    for (int i = 0; i < used; i++) put(s, slotOf(s, copy[i].firstMs), copy[i]);
}

// Neighbours merge and the width doubles.
template <class P, int N>
void halve(BenchSeries<P, N>* s) {
    for (int j = 0; j < N / 2; j++) {
        P a = s->points[2 * j];
        const P& b = s->points[2 * j + 1];
        if (a.n == 0)
            a = b;
        else if (b.n != 0)
            benchMergePoint(&a, b);
        s->points[j] = a;
    }
    std::fill(s->points + N / 2, s->points + N, P{});
    s->used = (s->used + 1) / 2;
    s->widthMs *= 2;
}

template <class P, int N>
void add(BenchSeries<P, N>* s, const P& one) {
    s->events++;
    if (s->widthMs == 0) {
        if (s->used < N) {
            s->points[s->used++] = one;
            return;
        }
        toBuckets(s, one.firstMs);
    }
    int64_t k = slotOf(s, one.firstMs);
    while (k >= N) {
        halve(s);
        k = slotOf(s, one.firstMs);
    }
    put(s, k, one);
}

}  // namespace

void benchMergePoint(BenchTxPoint* into, const BenchTxPoint& from) {
    bool later = from.lastMs >= into->lastMs;
    if (from.readings) {
        bool had = into->readings != 0;
        widen(&into->tempMin, &into->tempMax, &into->tempLast, from.tempMin, from.tempMax, from.tempLast, had,
              later);
        widen(&into->humMin, &into->humMax, &into->humLast, from.humMin, from.humMax, from.humLast, had,
              later);
    }
    widen(&into->batMin, &into->batMax, &into->batLast, from.batMin, from.batMax, from.batLast, true, later);
    widen(&into->rssiMin, &into->rssiMax, &into->rssiLast, from.rssiMin, from.rssiMax, from.rssiLast, true,
          later);
    into->firstMs = std::min(into->firstMs, from.firstMs);
    into->lastMs = std::max(into->lastMs, from.lastMs);
    into->n += from.n;
    into->readings += from.readings;
    into->faults += from.faults;
    into->gapMaxMs = std::max(into->gapMaxMs, from.gapMaxMs);
}

void benchMergePoint(BenchLinkPoint* into, const BenchLinkPoint& from) {
    bool later = from.lastMs >= into->lastMs;
    if (from.beats) {
        widen(&into->gapMinMs, &into->gapMaxMs, &into->gapLastMs, from.gapMinMs, from.gapMaxMs,
              from.gapLastMs, into->beats != 0, later);
    }
    into->firstMs = std::min(into->firstMs, from.firstMs);
    into->lastMs = std::max(into->lastMs, from.lastMs);
    into->n += from.n;
    into->beats += from.beats;
    into->online += from.online;
    for (int c = 0; c < NET_END_CAUSES; c++) into->ends[c] += from.ends[c];
    for (int r = 0; r < NET_DROP_REASONS; r++) into->drops[r] += from.drops[r];
}

void benchSeriesAdd(BenchTxSeries* s, const BenchTxPoint& one) { add(s, one); }
void benchSeriesAdd(BenchLinkSeries* s, const BenchLinkPoint& one) { add(s, one); }

BenchTxPoint benchReportPoint(const NetEvent* e, int64_t gapMs) {
    const TransmitterReport* r = &e->report;
    BenchTxPoint p = {};
    p.firstMs = p.lastMs = e->clockMs;
    p.n = 1;
    if (r->reading.kind == NET_REPORT_READING) {
        p.readings = 1;
        p.tempMin = p.tempMax = p.tempLast = r->reading.tenths;
        p.humMin = p.humMax = p.humLast = r->reading.humidity;
    } else {
        p.faults = 1;
    }
    p.batMin = p.batMax = p.batLast = r->reading.battery;
    p.rssiMin = p.rssiMax = p.rssiLast = r->rssi;
    p.gapMaxMs = gapMs;
    return p;
}
