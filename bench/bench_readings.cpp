// Readings counted per step for an exact median, and stretches of unchanged readings.
#include "bench/bench_readings.h"

#include <algorithm>
#include <cstring>

namespace {

// Where the k-th smallest reading (from 1) lies: its step, and whether it was counted in the
// window (0), below it (-1) or above it (1). Below the window the nearest one is known only
// when k is the last of those below; likewise above.
struct Rank {
    int side;
    int32_t step;
};

Rank kthTemp(const BenchTxReadings* r, uint64_t k) {
    if (k <= r->tempBelow) return {-1, r->belowHighest};
    k -= r->tempBelow;
    for (int i = 0; i < BENCH_TEMP_STEPS; i++) {
        if (k <= r->temp[i]) return {0, r->tempLow + i};
        k -= r->temp[i];
    }
    return {1, r->aboveLowest};
}

}  // namespace

void benchReadingsClear(BenchTxReadings* r, int32_t centreTenths, bool counted) {
    if (counted) {
        memset(r->temp, 0, sizeof(r->temp));
        memset(r->humidity, 0, sizeof(r->humidity));
    }
    r->readings = 0;
    r->counted = counted;
    r->tempLow = centreTenths - BENCH_TEMP_STEPS / 2;
    r->tempBelow = r->tempAbove = 0;
    r->belowHighest = r->aboveLowest = 0;
    r->lastTenths = r->lastHumidity = 0;
    r->sameSinceMs = r->longestSameMs = 0;
}

int64_t benchReadingsAdd(BenchTxReadings* r, int16_t tenths, int16_t humidity, int64_t clockMs) {
    if (r->counted) {
        int32_t i = tenths - r->tempLow;
        if (i < 0) {
            r->belowHighest = r->tempBelow++ == 0 ? tenths : std::max(r->belowHighest, tenths);
        } else if (i >= BENCH_TEMP_STEPS) {
            r->aboveLowest = r->tempAbove++ == 0 ? tenths : std::min(r->aboveLowest, tenths);
        } else {
            r->temp[i]++;
        }
        r->humidity[(uint8_t)(int8_t)humidity]++;
    }
    if (r->readings++ == 0) {
        r->lastTenths = tenths;
        r->lastHumidity = humidity;
        r->sameSinceMs = clockMs;
        return 0;
    }
    int64_t same = std::max<int64_t>(clockMs - r->sameSinceMs, 0);
    if (tenths != r->lastTenths || humidity != r->lastHumidity) {
        // The stretch ends with the first reading that differs.
        r->longestSameMs = std::max(r->longestSameMs, same);
        r->lastTenths = tenths;
        r->lastHumidity = humidity;
        r->sameSinceMs = clockMs;
    }
    return same;
}

int64_t benchReadingsSameFor(const BenchTxReadings* r, int64_t clockMs) {
    return r->readings ? std::max<int64_t>(clockMs - r->sameSinceMs, 0) : 0;
}

BenchMedian benchTempMedian(const BenchTxReadings* r) {
    BenchMedian m = {BENCH_MEDIAN_NONE, 0};
    uint64_t n = r->readings;
    if (n == 0 || !r->counted) return m;
    // The middle one, or the two middle ones of an even count.
    Rank a = kthTemp(r, (n + 1) / 2), b = kthTemp(r, n / 2 + 1);
    m.twice = a.step + b.step;
    m.kind = BENCH_MEDIAN_EXACT;
    // Both below the window: the lower one is no nearest reading, only at most it.
    if (b.side < 0) {
        m.kind = BENCH_MEDIAN_AT_MOST;
        m.twice = 2 * b.step;
    }
    if (a.side > 0) {
        m.kind = BENCH_MEDIAN_AT_LEAST;
        m.twice = 2 * a.step;
    }
    // One below (or above) and one next to it: the nearest outside is the one, so exact.
    return m;
}

BenchMedian benchHumidityMedian(const BenchTxReadings* r) {
    BenchMedian m = {BENCH_MEDIAN_NONE, 0};
    uint64_t n = r->readings;
    if (n == 0 || !r->counted) return m;
    uint64_t ka = (n + 1) / 2, kb = n / 2 + 1, seen = 0;
    int32_t a = 0, b = 0;
    bool haveA = false;
    // From the lowest humidity up: step i holds i - 128 percent.
    for (int i = 0; i < BENCH_HUMIDITY_STEPS; i++) {
        seen += r->humidity[(uint8_t)(i - 128)];
        if (!haveA && seen >= ka) {
            a = i - 128;
            haveA = true;
        }
        if (seen >= kb) {
            b = i - 128;
            break;
        }
    }
    m.kind = BENCH_MEDIAN_EXACT;
    m.twice = a + b;
    return m;
}
