// The window console under a long flood: starts vorstal.exe, logs a simulated gateway in
// over loopback and sends reports flat out, each from a transmitter of its own number, so
// the newest line says how many reports the window has shown. Prints, every step of
// reports, the rate over that step and the process's memory.
//
//   window_flood_bench [reports] [step] [path of vorstal.exe]
//
// With VORSTAL_OPEN_TABLE set, the transmitter list is open throughout.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "server/net_server.h"
#include "tools/gateway/gw_client.h"
#include "tools/harness/free_port.h"
#include "tools/harness/window_driver.h"

namespace {

// The transmitter number of a log line ("[HH:MM:SS] 变送器N：..."), or -1 for another line.
long long transmitterOf(const std::wstring& line) {
    const std::wstring head = L"变送器";
    if (line.size() < kLinePrefixLen || line.compare(kLinePrefixLen, head.size(), head) != 0) return -1;
    return std::wcstoll(line.c_str() + kLinePrefixLen + head.size(), nullptr, 10);
}

double mib(size_t bytes) { return bytes / (1024.0 * 1024.0); }

}  // namespace

int main(int argc, char** argv) {
    long long reports = argc > 1 ? atoll(argv[1]) : 1000000;
    long long step = argc > 2 ? atoll(argv[2]) : 100000;
    std::wstring exe = testProgramDir() + L"..\\vorstal.exe";
    if (argc > 3) exe = std::wstring(argv[3], argv[3] + strlen(argv[3]));

    ConsoleProcess console;
    if (!console.start(exe)) {
        fprintf(stderr, "vorstal.exe did not show its window\n");
        return 1;
    }
    netStartup();
    if (getenv("VORSTAL_OPEN_TABLE")) {
        PostMessageW(console.main, WM_SYSCOMMAND, 0x0110, 0);  // the system menu's "变送器列表"
        if (!waitFor([] { return FindWindowW(L"VORSTAL_TABLE", nullptr) != nullptr; }))
            fprintf(stderr, "the transmitter list did not open\n");
    }
    uint16_t port = freePort();
    console.setText(1199, std::to_wstring(port));  // IDC_EDIT_PORT
    console.setText(1201, L"bench-password");      // IDC_EDIT_PASSWORD: the bench's own
    console.press(1016);                           // IDC_BTN_START
    printf("start: private %.1f MiB, working set %.1f MiB\n", mib(console.privateBytes()),
           mib(console.workingSetBytes()));

    // The gateway, on a thread of its own, stays connected until the end.
    GwClient gw;
    std::atomic<int> sent{-1};
    std::thread gateway([&] {
        uint32_t serial;
        if (gwConnect(&gw, "127.0.0.1", port) != 0 ||
            gwLogin(&gw, "dev001", "bench-password", &serial) != GW_OK)
            sent = 1;
        else
            sent = gwSendNumberedReports(&gw, 1, (uint32_t)reports, 3600000);
    });

    printf("%10s %10s %9s %12s %13s %13s\n", "reports", "lines", "seconds", "lines/s", "private MiB",
           "working MiB");
    auto t0 = std::chrono::steady_clock::now(), last = t0;
    long long lastShown = 0, next = step;
    int result = 0;
    while (next <= reports) {
        long long shown = -1;
        bool ok = waitFor(
            [&] {
                int n = console.lineCount();
                shown = n > 0 ? transmitterOf(console.line(n - 1)) : -1;
                return shown >= next || sent > 0;
            },
            600000);
        if (!ok || shown < next) {
            fprintf(stderr, "stopped at %lld reports shown\n", shown);
            result = 1;
            break;
        }
        auto now = std::chrono::steady_clock::now();
        double total = std::chrono::duration<double>(now - t0).count();
        double segment = std::chrono::duration<double>(now - last).count();
        printf("%10lld %10d %9.1f %12.0f %13.1f %13.1f\n", shown, console.lineCount(), total,
               (shown - lastShown) / segment, mib(console.privateBytes()), mib(console.workingSetBytes()));
        fflush(stdout);
        last = now;
        lastShown = shown;
        while (next <= shown) next += step;
    }
    double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    printf("%lld reports in %.1f s: %.0f lines/s\n", lastShown, total, lastShown / total);
    gateway.join();
    DWORD code = 0;
    console.close(&code);
    return result;
}
