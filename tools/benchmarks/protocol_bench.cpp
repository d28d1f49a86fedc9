// Throughput of the checksum, MD5 and the stream framing.
#include <benchmark/benchmark.h>

#include <vector>

#include "protocol/crc16.h"
#include "protocol/frame.h"
#include "protocol/frame_reader.h"
#include "protocol/md5.h"
#include "protocol/report.h"

// Times each protocol layer alone, on buffers built before the timed loop, so only the call under
// test is measured. Checksum and MD5 results go through DoNotOptimize, without which the compiler
// could drop the work. The frame reader needs no such guard because its callback counts frames,
// and that count becomes the rate.
static void BM_Crc16(benchmark::State& state) {
    std::vector<uint8_t> buf((size_t)state.range(0), 0x5A);
    for (auto _ : state) benchmark::DoNotOptimize(netCrc16(buf.data(), buf.size()));
    state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}
BENCHMARK(BM_Crc16)->Arg(20)->Arg(2040);

static void BM_Md5(benchmark::State& state) {
    std::vector<uint8_t> buf((size_t)state.range(0), 0x5A);
    uint8_t d[16];
    for (auto _ : state) {
        md5Digest(buf.data(), buf.size(), d);
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}
BENCHMARK(BM_Md5)->Arg(288)->Arg(65536);

static void countFrame(void* ctx, uint8_t, const uint8_t*, size_t) { ++*static_cast<int64_t*>(ctx); }

// A stream of 25-byte data reports, fed in reads of the given size.
static void BM_FrameReader(benchmark::State& state) {
    uint8_t payload[14] = {0, 0, 0, 0, 0, 0, 0, 7, 0x95, 0xC4, 3, 0x00, 0xFA, 0x37};
    uint8_t frame[NET_MAX_FRAME];
    size_t flen = netBuildFrame(NET_CMD_DATA_REPORT, payload, sizeof(payload), frame);
    // Whole frames only: 2,621 of 25 bytes make 65,525, so each pass ends on a frame boundary and
    // the reader can carry its state into the next.
    std::vector<uint8_t> stream;
    while (stream.size() + flen <= 64 * 1024) stream.insert(stream.end(), frame, frame + flen);
    size_t chunk = (size_t)state.range(0);
    FrameReader r;
    frameReaderReset(&r);
    int64_t frames = 0;
    for (auto _ : state) {
        // Reads of 7 split each frame over at least four calls; 2048 holds 81 frames and 23 bytes
        // over.
        for (size_t at = 0; at < stream.size(); at += chunk)
            frameReaderFeed(&r, stream.data() + at, std::min(chunk, stream.size() - at), countFrame, &frames);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)stream.size());
    state.counters["frames/s"] = benchmark::Counter((double)frames, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FrameReader)->Arg(7)->Arg(2048);

BENCHMARK_MAIN();
