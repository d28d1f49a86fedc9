// The readings over time in fixed memory: a point per report until the bound, then buckets
// that still hold every excursion, however long the run, and nothing allocated on the way.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include "bench/bench_series.h"
#include "protocol/report.h"

// Every allocation of this program is counted, so that a test can show that feeding a
// series allocates nothing; ThreadSanitizer's runtime owns operator new, so there it is not.
#if defined(__SANITIZE_THREAD__)
#define VORSTAL_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VORSTAL_THREAD_SANITIZER 1
#endif
#endif
static std::atomic<uint64_t> allocations{0};
#ifndef VORSTAL_THREAD_SANITIZER
void* operator new(size_t n) {
    allocations++;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#endif

namespace {

NetEvent report(int64_t timeMs, int tenths, int humidity, int batteryTens, int rssi) {
    NetEvent e = {};
    e.kind = NET_EVENT_REPORT;
    e.timeMs = timeMs;
    e.clockMs = timeMs;
    e.report.transmitterId = 7;
    e.report.battery = (uint8_t)(batteryTens << 4);
    e.report.rssi = (int8_t)rssi;
    e.report.dataLen = 3;
    e.report.data[0] = (uint8_t)((uint16_t)tenths >> 8);
    e.report.data[1] = (uint8_t)tenths;
    e.report.data[2] = (uint8_t)humidity;
    netReadReport(&e.report);
    return e;
}

// The bucket of s that holds time t.
const BenchTxPoint* pointAt(const BenchTxSeries& s, int64_t t) {
    for (int i = 0; i < s.used; i++)
        if (s.points[i].n && s.points[i].firstMs <= t && t <= s.points[i].lastMs) return &s.points[i];
    return nullptr;
}

}  // namespace

TEST(BenchSeries, EachReportIsAPointUntilTheBound) {
    static BenchTxSeries s;
    benchSeriesClear(&s);
    for (int i = 0; i < BENCH_SERIES_POINTS; i++) {
        NetEvent e = report(1000 + i * 500, 200 + i, 40, 9, -60 - i % 5);
        benchSeriesAdd(&s, benchReportPoint(&e, i ? 500 : 0));
    }
    ASSERT_EQ(BENCH_SERIES_POINTS, s.used);
    EXPECT_EQ(0, s.widthMs);
    for (int i = 0; i < BENCH_SERIES_POINTS; i++) {
        const BenchTxPoint& p = s.points[i];
        EXPECT_EQ(1u, p.n);
        EXPECT_EQ(1000 + i * 500, p.firstMs);
        EXPECT_EQ(200 + i, p.tempMin);
        EXPECT_EQ(p.tempMin, p.tempMax);
        EXPECT_EQ(-60 - i % 5, p.rssiLast);
    }
    // One more and the series is in buckets, of which the first half is in use.
    NetEvent e = report(1000 + BENCH_SERIES_POINTS * 500, 100, 40, 9, -60);
    benchSeriesAdd(&s, benchReportPoint(&e, 500));
    EXPECT_GT(s.widthMs, 0);
    EXPECT_LE(s.used, BENCH_SERIES_POINTS / 2);
    uint64_t n = 0;
    for (int i = 0; i < s.used; i++) n += s.points[i].n;
    EXPECT_EQ((uint64_t)BENCH_SERIES_POINTS + 1, n);
}

// Ten million reports, one every ten seconds (about three years of a transmitter), with
// excursions at random moments: each one is still in the bucket of its time, the totals
// add up, the series spans its bound, and not one allocation was made.
TEST(BenchSeries, ALongRunKeepsEveryExcursionInFixedMemory) {
    static BenchTxSeries s;
    benchSeriesClear(&s);
    const uint64_t reports = 10000000;
    std::mt19937_64 random(20261217);
    struct Excursion {
        uint64_t at;
        int tenths, rssi, batteryTens;
        int64_t silenceMs;  // a silence before it
    };
    std::vector<Excursion> excursions;
    // One in each twelfth of the run, at a random place in it.
    for (int k = 0; k < 12; k++)
        excursions.push_back({k * (reports / 12) + random() % (reports / 12), k % 2 ? 855 : -395, -100 - k,
                              k % 3, k == 5 ? 3600000 : 0});
    std::vector<int64_t> times(excursions.size());

    uint64_t before = allocations.load();
    int64_t t = 1700000000000;
    size_t next = 0;
    for (uint64_t i = 0; i < reports; i++) {
        int64_t gap = 10000;
        int tenths = 200 + (int)(i % 50), rssi = -60 - (int)(i % 7), battery = 9;
        if (next < excursions.size() && excursions[next].at == i) {
            const Excursion& x = excursions[next];
            gap += x.silenceMs;
            tenths = x.tenths;
            rssi = x.rssi;
            battery = x.batteryTens;
            times[next++] = t + gap;
        }
        t += gap;
        NetEvent e = report(t, tenths, 30 + (int)(i % 40), battery, rssi);
        benchSeriesAdd(&s, benchReportPoint(&e, gap));
    }
    EXPECT_EQ(before, allocations.load()) << "allocations while feeding the series";

    EXPECT_EQ(reports, s.events);
    EXPECT_GT(s.used, BENCH_SERIES_POINTS / 2);
    EXPECT_LE(s.used, BENCH_SERIES_POINTS);
    uint64_t n = 0;
    for (int i = 0; i < s.used; i++) n += s.points[i].n;
    EXPECT_EQ(reports, n);
    for (size_t k = 0; k < excursions.size(); k++) {
        SCOPED_TRACE(k);
        const BenchTxPoint* p = pointAt(s, times[k]);
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(excursions[k].tenths, excursions[k].tenths > 0 ? p->tempMax : p->tempMin);
        EXPECT_LE(p->rssiMin, excursions[k].rssi);
        EXPECT_LE(p->batMin, excursions[k].batteryTens * 10);
        if (excursions[k].silenceMs) {
            EXPECT_EQ(10000 + excursions[k].silenceMs, p->gapMaxMs);
        }
    }
}

// The link's series merges its events the same way: counts add up, gaps keep their range.
TEST(BenchSeries, TheLinkSeriesAddsUpItsEvents) {
    static BenchLinkSeries s;
    benchSeriesClear(&s);
    uint64_t beats = 0, drops = 0;
    for (int i = 0; i < 100000; i++) {
        BenchLinkPoint p = {};
        p.firstMs = p.lastMs = 1000 + i * 20000LL;
        p.n = 1;
        if (i % 50 == 49) {
            p.drops[NET_DROP_CHECKSUM] = 2;
            drops += 2;
        } else {
            p.beats = 1;
            p.gapMinMs = p.gapMaxMs = p.gapLastMs = i == 777 ? 61000 : 20000;
            beats++;
        }
        benchSeriesAdd(&s, p);
    }
    uint64_t sumBeats = 0, sumDrops = 0;
    int64_t widest = 0;
    for (int i = 0; i < s.used; i++) {
        sumBeats += s.points[i].beats;
        sumDrops += s.points[i].drops[NET_DROP_CHECKSUM];
        if (s.points[i].beats) widest = std::max(widest, s.points[i].gapMaxMs);
    }
    EXPECT_EQ(beats, sumBeats);
    EXPECT_EQ(drops, sumDrops);
    EXPECT_EQ(61000, widest);
    EXPECT_LE(s.used, BENCH_LINK_POINTS);
}
