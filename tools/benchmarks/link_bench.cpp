// Loopback figures of the link server: login round trip, sustained reports, and a plain
// TCP echo round trip on the same machine as the floor.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "server/net_events.h"
#include "server/net_server.h"
#include "tools/benchmarks/echo_floor.h"
#include "tools/gateway/gateway_sim.h"
#include "tools/gateway/gw_client.h"

using Clock = std::chrono::steady_clock;

namespace {

const char* kName = "dev001";
const char* kPassword = "bench-password";
std::atomic<uint64_t> reportsShown{0};

uint16_t startServer() {
    netStartup();
    netServerReset();
    NetEventSink d = {};
    d.event = [](void*, const NetEvent* e) {
        if (e->kind == NET_EVENT_REPORT) reportsShown++;
    };
    netSetEventSink(&d);
    NetSock probe;
    int err;
    const char* step;
    netSockListen(0, 1, &probe, &err, &step);
    uint16_t port = netSockLocalPort(probe);
    netSockClose(probe);
    return netServerOpen(port, kName, kPassword) == 0 ? port : 0;
}

void stopServer() {
    netServerClose();
    netServerWaitIdle(5000);
}

void reportLatency(benchmark::State& state, std::vector<double>& us) {
    std::sort(us.begin(), us.end());
    if (us.empty()) return;
    state.counters["median_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

}  // namespace

static void BM_TcpEchoRoundTrip(benchmark::State& state) {
    EchoFloor echo;
    std::vector<double> us;
    for (auto _ : state) us.push_back(echo.roundTripUs());
    reportLatency(state, us);
}
BENCHMARK(BM_TcpEchoRoundTrip)->Iterations(1000)->UseRealTime();

// Login request to accepted authentication: two round trips and one MD5 on each side.
static void BM_LoginRoundTrip(benchmark::State& state) {
    uint16_t port = startServer();
    GwClient gw;
    gwConnect(&gw, "127.0.0.1", port);
    std::vector<double> us;
    for (auto _ : state) {
        uint32_t serial;
        auto t0 = Clock::now();
        if (gwLogin(&gw, kName, kPassword, &serial) != GW_OK) {
            state.SkipWithError("login failed");
            break;
        }
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    gwClose(&gw);
    stopServer();
    reportLatency(state, us);
}
BENCHMARK(BM_LoginRoundTrip)->Iterations(1000)->UseRealTime();

// Reports from gateway-sim as fast as it can write them, until the display has all.
static void BM_ReportsSustained(benchmark::State& state) {
    uint16_t port = startServer();
    uint64_t lost = 0, total = 0;
    for (auto _ : state) {
        reportsShown = 0;
        SimOptions opt = simFlatOut(port, kPassword, (uint64_t)state.range(0));
        SimStats stats;
        simRun(opt, &stats);
        auto deadline = Clock::now() + std::chrono::seconds(30);
        while (reportsShown < stats.reportsSent && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        total += stats.reportsSent;
        lost += stats.reportsSent - reportsShown;
        // The next run must not meet this connection still in the one gateway slot.
        while (true) {
            NetServer s;
            netServerSnapshot(&s);
            bool any = false;
            for (const NetConn& c : s.conns) any = any || c.sock != NET_INVALID_SOCK;
            if (!any) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    stopServer();
    state.counters["reports/s"] = benchmark::Counter((double)total, benchmark::Counter::kIsRate);
    state.counters["lost"] = (double)lost;
}
BENCHMARK(BM_ReportsSustained)->Arg(200000)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
