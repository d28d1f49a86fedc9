// Readings over time, per transmitter and for the link, in memory fixed at the start: each
// event is a point of its own until a series holds its N points; from then on points are
// buckets of equal time that keep the count, min, max and last of what fell into them, and
// when the run outgrows the buckets, neighbours merge and the width doubles. A chart drawn
// from them still shows every excursion, however long the run.
#pragma once

#include <cstdint>
#include <cstring>

#include "server/net_events.h"
#include "server/net_stats.h"

constexpr int BENCH_SERIES_POINTS = 128;  // per transmitter
constexpr int BENCH_LINK_POINTS = 256;    // for the link

// A transmitter's reports in one bucket (or one report).
struct BenchTxPoint {
    int64_t firstMs, lastMs;             // the session's clock (netNowMs) of its first and last report
    uint32_t n;                          // reports
    uint32_t readings;                   // of those, with a temperature and humidity
    uint32_t faults;                     // of those, sensor not connected or not detected
    int16_t tempMin, tempMax, tempLast;  // tenths of a degree; when readings > 0
    int16_t humMin, humMax, humLast;     // percent; when readings > 0
    int16_t batMin, batMax, batLast;     // percent
    int16_t rssiMin, rssiMax, rssiLast;  // dBm
    int64_t gapMaxMs;                    // the longest time since the previous report, of its reports
};

// The link's events in one bucket (or one event).
struct BenchLinkPoint {
    int64_t firstMs, lastMs;                // the session's clock of its first and last event
    uint32_t n;                             // events
    uint32_t beats;                         // heartbeats
    int64_t gapMinMs, gapMaxMs, gapLastMs;  // their gaps; when beats > 0
    uint32_t online;                        // authentications
    uint32_t ends[NET_END_CAUSES];          // links ended, by cause
    uint32_t drops[NET_DROP_REASONS];       // frames dropped, by reason
};

// N points: one per event while there is room (widthMs 0), then buckets of widthMs from
// originMs, slot k holding [originMs + k * widthMs, originMs + (k + 1) * widthMs). A point
// with n 0 is empty: no event fell in its time.
template <class P, int N>
struct BenchSeries {
    P points[N];
    int32_t used;      // points in use: slots 0 .. used - 1
    int64_t originMs;  // time of slot 0, once in buckets
    int64_t widthMs;   // 0 while each point is one event
    uint64_t events;   // every event added
};

using BenchTxSeries = BenchSeries<BenchTxPoint, BENCH_SERIES_POINTS>;
using BenchLinkSeries = BenchSeries<BenchLinkPoint, BENCH_LINK_POINTS>;

// Merges from into into: counts add up, ranges widen, "last" is the later one's.
void benchMergePoint(BenchTxPoint* into, const BenchTxPoint& from);
void benchMergePoint(BenchLinkPoint* into, const BenchLinkPoint& from);

// Adds one event, given as a point of its own (n 1, firstMs = lastMs). Allocates nothing.
void benchSeriesAdd(BenchTxSeries* s, const BenchTxPoint& one);
void benchSeriesAdd(BenchLinkSeries* s, const BenchLinkPoint& one);

template <class P, int N>
void benchSeriesClear(BenchSeries<P, N>* s) {
    memset(s, 0, sizeof(*s));
}

// A report as a point at its time on the session's clock: a chart's time axis is not bent by
// a step of the wall clock. gapMs is the time since the transmitter's previous report (0 for
// its first).
BenchTxPoint benchReportPoint(const NetEvent* e, int64_t gapMs);
