// Load figures of the real vorstal-cli with its output in a file, driven by the gateway
// simulator over loopback, beside the floors measured in the same run: a plain TCP echo
// round trip, the frame reader alone, and the link server up to the display seam alone.
//
//   cli_load_bench [--reports N] [--idle-seconds S] [--logins N] [--long-reports N] [--mqtt URL]
//                  [--db TARGET] [--cli PATH]
//
// With --mqtt every run of the console also publishes to the broker at URL, for its
// output rate beside a run without. With --db every run also files its unit in a records
// folder of its own and stores it in the results database TARGET at its end, for the
// figures beside a run without. --cli runs another build of the console (an older one,
// for a figure before a change) instead of this build's. --long-reports (10 M; 0 skips it)
// is a run whose memory is read after one million reports and at its end.
//
// One process-level run with a table at the end (not a Google Benchmark program: the
// figures are of a child process, its output file, its CPU time and its memory).
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "protocol/frame.h"
#include "protocol/frame_reader.h"
#include "protocol/report.h"
#include "server/net_events.h"
#include "server/net_server.h"
#include "settings/settings.h"
#include "tools/benchmarks/echo_floor.h"
#include "tools/gateway/gateway_sim.h"
#include "tools/gateway/gw_client.h"
#include "tools/harness/free_port.h"

extern char** environ;
using Clock = std::chrono::steady_clock;

namespace {

// The device password: the one of the vorstal.ini beside vorstal-cli, read at start.
std::string password;
const char* kPassword = "";
std::string mqttUrl;              // --mqtt: the console publishes there too
std::string dbTarget, dbRecords;  // --db: the console stores each run's unit there, filed in dbRecords
std::string cliPath = VORSTAL_CLI_PATH;

double secondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

struct Percentiles {
    double median, p99;
};
Percentiles percentiles(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return {0, 0};
    return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)]};
}

// Counts occurrences of a text in a file that another process is writing.
struct FileWatch {
    std::string path;
    int fd = -1;
    off_t at = 0;
    std::string tail;  // the end of the last read, for a needle split across reads

    explicit FileWatch(const std::string& p) : path(p) { fd = open(p.c_str(), O_RDONLY); }
    ~FileWatch() {
        if (fd >= 0) close(fd);
    }
    uint64_t count(const std::string& needle) {
        static char buf[1 << 20];
        uint64_t n = 0;
        ssize_t got;
        while ((got = pread(fd, buf, sizeof(buf), at)) > 0) {
            at += got;
            std::string chunk = tail + std::string(buf, (size_t)got);
            for (size_t p = chunk.find(needle); p != std::string::npos; p = chunk.find(needle, p + 1)) n++;
            size_t keep = std::min(chunk.size(), needle.size() - 1);
            // Keep what could be the start of a split needle, never a counted one.
            tail = chunk.substr(chunk.size() - keep);
            if (tail.find(needle) != std::string::npos) tail.clear();
        }
        return n;
    }
};

struct Cli {
    pid_t pid = -1;
    std::string out;

    bool start(uint16_t port, bool json, const std::string& outPath) {
        out = outPath;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        std::string portText = std::to_string(port);
        std::vector<const char*> argv = {cliPath.c_str(), "--port", portText.c_str()};
        if (json) argv.push_back("--json");
        if (!mqttUrl.empty()) {
            argv.push_back("--mqtt");
            argv.push_back(mqttUrl.c_str());
        }
        if (!dbTarget.empty())
            argv.insert(argv.end(), {"--db", dbTarget.c_str(), "--records", dbRecords.c_str()});
        argv.push_back(nullptr);
        int r = posix_spawn(&pid, argv[0], &fa, nullptr, const_cast<char**>(argv.data()), environ);
        posix_spawn_file_actions_destroy(&fa);
        if (r != 0) return false;
        FileWatch w(outPath);
        auto t0 = Clock::now();
        while (secondsSince(t0) < 10) {
            if (w.fd < 0) w = FileWatch(outPath);
            if (w.fd >= 0 && w.count("\xE7\xAD\x89\xE5\xBE\x85") > 0) return true;  // "等待" (waiting)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    void stop() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        int st;
        waitpid(pid, &st, 0);
        pid = -1;
    }
    // CPU time (user + system) in seconds, and resident memory in KiB.
    double cpuSeconds() const {
        std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
        std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        size_t close = s.rfind(')');
        if (close == std::string::npos) return 0;
        std::vector<std::string> fields;
        size_t p = close + 2;
        while (p < s.size()) {
            size_t e = s.find(' ', p);
            fields.push_back(s.substr(p, e - p));
            if (e == std::string::npos) break;
            p = e + 1;
        }
        // Fields from the state on: utime and stime are the 12th and 13th.
        return (std::stod(fields[11]) + std::stod(fields[12])) / (double)sysconf(_SC_CLK_TCK);
    }
    long memoryKiB(const char* key) const {
        std::ifstream f("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(f, line))
            if (line.rfind(key, 0) == 0) return std::stol(line.substr(strlen(key)));
        return -1;
    }
};

const std::string kReportMark = "\xE5\x8F\x98\xE9\x80\x81\xE5\x99\xA8";  // "变送器" (transmitter)
const std::string kOfflineMark = "\xE4\xB8\xA2\xE5\xA4\xB1";             // "丢失" (lost)
const std::string kOnlineMark = "\xE8\xBF\x9E\xE6\x8E\xA5\xE6\x88\x90";  // "连接成" (connected)

struct LineRun {
    double linesPerSecond = 0;
    uint64_t shown = 0;
    long rssKiB = 0, peakKiB = 0;
    long rssAtMillionKiB = 0;  // once a million reports were shown
};

// reports flat out from 500 transmitters; timed from the first report sent to the last
// line in the file.
LineRun runLines(bool json, uint64_t reports) {
    LineRun r;
    uint16_t port = freePort();
    std::string path = "/tmp/vorstal-bench-" + std::to_string(getpid()) + (json ? ".json" : ".txt");
    Cli cli;
    if (!cli.start(port, json, path)) return r;
    std::atomic<bool> stop{false};
    SimOptions opt = simFlatOut(port, kPassword, reports);
    opt.holdSeconds = 600;  // connected after the last report until stop is set
    opt.stop = &stop;
    SimStats stats;
    FileWatch watch(path);
    auto t0 = Clock::now();
    std::thread gateway([&] { simRun(opt, &stats); });
    double last = 0;
    while (r.shown < reports && secondsSince(t0) < 120 + reports / 100000) {
        uint64_t more = watch.count(kReportMark);
        if (more) last = secondsSince(t0);
        if (r.shown < 1000000 && r.shown + more >= 1000000) r.rssAtMillionKiB = cli.memoryKiB("VmRSS:");
        r.shown += more;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    r.linesPerSecond = (double)r.shown / last;
    r.rssKiB = cli.memoryKiB("VmRSS:");
    r.peakKiB = cli.memoryKiB("VmHWM:");
    stop = true;
    gateway.join();
    cli.stop();
    unlink(path.c_str());
    return r;
}

// Login request to accepted authentication against the real console, one connection each.
Percentiles runLogins(int logins) {
    uint16_t port = freePort();
    std::string path = "/tmp/vorstal-bench-login-" + std::to_string(getpid()) + ".txt";
    Cli cli;
    std::vector<double> us;
    if (!cli.start(port, false, path)) return {0, 0};
    FileWatch watch(path);
    uint64_t offline = 0;
    for (int i = 0; i < logins; i++) {
        GwClient gw;
        if (gwConnect(&gw, "127.0.0.1", port) != 0) break;
        uint32_t serial;
        auto t0 = Clock::now();
        if (gwLogin(&gw, "dev001", kPassword, &serial) != GW_OK) break;
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        gwClose(&gw);
        // The one gateway slot is free again once the console has shown the end.
        auto wait0 = Clock::now();
        while (offline <= (uint64_t)i && secondsSince(wait0) < 5) {
            offline += watch.count(kOfflineMark);
            if (offline <= (uint64_t)i) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    cli.stop();
    unlink(path.c_str());
    if ((int)us.size() != logins) fprintf(stderr, "only %zu of %d logins succeeded\n", us.size(), logins);
    return percentiles(us);
}

// CPU time of the console over the given seconds with a gateway logged in, heartbeating.
double runIdleCpu(double seconds, double* cpuSeconds) {
    uint16_t port = freePort();
    std::string path = "/tmp/vorstal-bench-idle-" + std::to_string(getpid()) + ".txt";
    Cli cli;
    if (!cli.start(port, false, path)) return -1;
    std::atomic<bool> stop{false};
    SimOptions opt;
    opt.port = port;
    opt.password = kPassword;
    opt.reports = 0;
    opt.heartbeatSeconds = 5;
    opt.holdSeconds = seconds + 10;
    opt.stop = &stop;
    SimStats stats;
    std::thread gateway([&] { simRun(opt, &stats); });
    FileWatch watch(path);
    auto t0 = Clock::now();
    while (watch.count(kOnlineMark) == 0 && secondsSince(t0) < 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    double before = cli.cpuSeconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    *cpuSeconds = cli.cpuSeconds() - before;
    stop = true;
    gateway.join();
    cli.stop();
    unlink(path.c_str());
    return *cpuSeconds / seconds * 100;
}

// ---- Floors ----

Percentiles runEcho(int rounds) {
    EchoFloor echo;
    std::vector<double> us;
    for (int i = 0; i < rounds; i++) us.push_back(echo.roundTripUs());
    return percentiles(us);
}

// Frames per second through the frame reader alone, fed in 2048-byte reads.
double runFrameReader(uint64_t frames) {
    std::vector<uint8_t> stream;
    uint8_t frame[NET_MAX_FRAME];
    for (int i = 0; i < 4096; i++) {
        auto p = gwReportPayload(1 + i % 500, 0x95, 0xC4, {0x00, 0xFA, 0x37}, (uint32_t)i);
        size_t len = netBuildFrame(NET_CMD_DATA_REPORT, p.data(), p.size(), frame);
        stream.insert(stream.end(), frame, frame + len);
    }
    static FrameReader reader;
    frameReaderReset(&reader);
    uint64_t seen = 0;
    auto t0 = Clock::now();
    while (seen < frames)
        for (size_t at = 0; at < stream.size(); at += 2048)
            frameReaderFeed(
                &reader, stream.data() + at, std::min<size_t>(2048, stream.size() - at),
                [](void* ctx, uint8_t, const uint8_t*, size_t) { ++*static_cast<uint64_t*>(ctx); }, &seen);
    return (double)seen / secondsSince(t0);
}

// Reports per second through the real listener and session to a display that only counts.
std::atomic<uint64_t> seamReports{0};
double runSeam(uint64_t reports) {
    netServerReset();
    NetEventSink d;
    d.event = [](void*, const NetEvent* e) {
        if (e->kind == NET_EVENT_REPORT) seamReports++;
    };
    netSetEventSink(&d);
    uint16_t port = freePort();
    if (netServerOpen(port, "dev001", kPassword) != 0) return 0;
    std::atomic<bool> stop{false};
    SimOptions opt = simFlatOut(port, kPassword, reports);
    opt.holdSeconds = 600;  // connected after the last report until stop is set
    opt.stop = &stop;
    SimStats stats;
    auto t0 = Clock::now();
    std::thread gateway([&] { simRun(opt, &stats); });
    while (seamReports < reports && secondsSince(t0) < 60)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    double rate = (double)seamReports / secondsSince(t0);
    stop = true;
    gateway.join();
    netServerClose();
    netServerWaitIdle(3000);
    netSetEventSink(nullptr);
    return rate;
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t reports = 2000000, longReports = 10000000;
    double idleSeconds = 30;
    int logins = 1000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--reports")) reports = strtoull(argv[i + 1], nullptr, 10);
        if (!strcmp(argv[i], "--idle-seconds")) idleSeconds = atof(argv[i + 1]);
        if (!strcmp(argv[i], "--logins")) logins = atoi(argv[i + 1]);
        if (!strcmp(argv[i], "--mqtt")) mqttUrl = argv[i + 1];
        if (!strcmp(argv[i], "--db")) dbTarget = argv[i + 1];
        if (!strcmp(argv[i], "--cli")) cliPath = argv[i + 1];
        if (!strcmp(argv[i], "--long-reports")) longReports = strtoull(argv[i + 1], nullptr, 10);
    }
    std::string warning, error, cli = cliPath;
    if (settingsLoadPassword(cli.substr(0, cli.rfind('/') + 1) + "vorstal.ini", &password, &warning,
                             &error) != SETTINGS_OK) {
        fprintf(stderr, "cli_load_bench: no device password in the vorstal.ini beside %s\n",
                VORSTAL_CLI_PATH);
        return 2;
    }
    kPassword = password.c_str();
    netStartup();
    if (!dbTarget.empty()) {
        dbRecords = "/tmp/vorstal-bench-records-" + std::to_string(getpid());
        if (mkdir(dbRecords.c_str(), 0700) != 0) {
            fprintf(stderr, "cli_load_bench: cannot make %s: %s\n", dbRecords.c_str(), strerror(errno));
            return 2;
        }
    }

    double seam = runSeam(reports);
    double reader = runFrameReader(50000000);
    Percentiles echo = runEcho(logins);
    LineRun million = runLines(false, 1000000);
    LineRun longRun = longReports ? runLines(false, longReports) : LineRun{};
    LineRun text = runLines(false, reports);
    LineRun json = runLines(true, reports);
    Percentiles login = runLogins(logins);
    double idleCpu = 0;
    double idlePercent = runIdleCpu(idleSeconds, &idleCpu);

    printf("vorstal-cli under load (output to a file%s%s%s%s), %llu reports from 500 transmitters\n",
           mqttUrl.empty() ? "" : ", --mqtt ", mqttUrl.c_str(), dbTarget.empty() ? "" : ", --db ",
           dbTarget.c_str(), (unsigned long long)reports);
    printf("%-52s %14s  %s\n", "figure", "value", "beside its floor");
    printf("%-52s %10.0f /s  %llu of %llu shown; %.2f of the display seam\n", "report lines, text",
           text.linesPerSecond, (unsigned long long)text.shown, (unsigned long long)reports,
           text.linesPerSecond / seam);
    printf("%-52s %10.0f /s  %llu of %llu shown; %.2f of the display seam\n", "report lines, JSON",
           json.linesPerSecond, (unsigned long long)json.shown, (unsigned long long)reports,
           json.linesPerSecond / seam);
    printf("%-52s %10.1f µs  %.1f echo round trips\n", "login to accepted authentication, median",
           login.median, login.median / echo.median);
    printf("%-52s %10.1f µs  %.1f echo round trips\n", "login to accepted authentication, p99", login.p99,
           login.p99 / echo.p99);
    printf("%-52s %10.2f %%   %.3f s of CPU in %.0f s\n", "CPU while idle, gateway heartbeating", idlePercent,
           idleCpu, idleSeconds);
    printf("%-52s %10.1f MiB peak %.1f MiB\n", "memory after one million reports (RSS)",
           million.rssKiB / 1024.0, million.peakKiB / 1024.0);
    if (longReports)
        printf("%-52s %10.1f MiB after 1 M in the same run: %.1f MiB; %llu of %llu shown\n",
               "memory after the long run's reports (RSS)", longRun.rssKiB / 1024.0,
               longRun.rssAtMillionKiB / 1024.0, (unsigned long long)longRun.shown,
               (unsigned long long)longReports);
    printf(
        "floors: display seam alone %.0f reports/s; frame reader alone %.0f frames/s (%.1fx the text "
        "lines);\n"
        "        TCP echo round trip median %.1f µs, p99 %.1f µs\n",
        seam, reader, reader / text.linesPerSecond, echo.median, echo.p99);
    if (!dbRecords.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dbRecords, ec);
    }
    bool lost = text.shown != reports || json.shown != reports || million.shown != 1000000 ||
                longRun.shown != longReports;
    return lost ? 1 : 0;
}
