// Each transmitter's temperature and humidity as the checks on them need them, in memory
// fixed at the start: how many readings of each value (an exact median from a count per
// step, as a reading has a fixed resolution), and how long the values have stayed the same.
#pragma once

#include <cstdint>

// Temperature steps (tenths of a degree) counted one by one around the window's centre:
// 25.6 degrees either side. A reading outside the window is counted below or above it.
constexpr int BENCH_TEMP_STEPS = 512;
// Every humidity a report can carry (a signed byte), one step each.
constexpr int BENCH_HUMIDITY_STEPS = 256;

// What is known of a median: its value, or, when it lies wholly below or above the counted
// window, a bound (the highest reading below it, or the lowest above it).
enum BenchMedianKind {
    BENCH_MEDIAN_NONE = 0,
    BENCH_MEDIAN_EXACT,
    BENCH_MEDIAN_AT_MOST,
    BENCH_MEDIAN_AT_LEAST
};

struct BenchMedian {
    int kind;       // BenchMedianKind; NONE without a reading
    int32_t twice;  // twice the median (or its bound) in steps, so that the mean of two stays whole
};

struct BenchTxReadings {
    uint64_t readings;                        // reports that carried a temperature and humidity
    bool counted;                             // the steps are counted: a median is asked for
    int32_t tempLow;                          // the window's lowest step, tenths of a degree
    uint32_t temp[BENCH_TEMP_STEPS];          // readings at tempLow + i
    uint64_t tempBelow, tempAbove;            // readings outside the window
    int16_t belowHighest, aboveLowest;        // the nearest of them: a median next to the window is exact
    uint32_t humidity[BENCH_HUMIDITY_STEPS];  // readings at i - 128 percent
    int16_t lastTenths, lastHumidity;         // the values of the stretch now open
    int64_t sameSinceMs;                      // the session's clock of its first reading
    int64_t longestSameMs;                    // the longest stretch that has ended
};

// Empties r, its temperature window centred on centreTenths. Without counted, the steps are
// neither cleared nor counted, so a run that asks for no median pays nothing for them (the
// counts touch two cache lines a reading, of 3 KiB a transmitter); its medians are unknown.
void benchReadingsClear(BenchTxReadings* r, int32_t centreTenths, bool counted = true);
// Adds one reading at clockMs (the session's clock). Returns how long the values had stayed
// the same up to it: the stretch it ended, or the one still open when it changed nothing.
int64_t benchReadingsAdd(BenchTxReadings* r, int16_t tenths, int16_t humidity, int64_t clockMs);
// How long the values have stayed the same at clockMs; 0 without a reading.
int64_t benchReadingsSameFor(const BenchTxReadings* r, int64_t clockMs);
// The medians of the readings counted: temperature in tenths of a degree, humidity in percent.
BenchMedian benchTempMedian(const BenchTxReadings* r);
BenchMedian benchHumidityMedian(const BenchTxReadings* r);
