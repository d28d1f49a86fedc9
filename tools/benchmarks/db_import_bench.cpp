// The line's tool on its own data: vorstal-db import of N record files (10,000 by default)
// into a fresh SQLite file, the same folder again (every unit stored already), then yield
// and the line report over what was imported. Each record is one a console writes: three
// transmitters with their readings over time, a link, five checks, a serial and a time of
// its own; one unit in five fails and is retested.
//
//   db_import_bench [--records N] [--db TARGET]
//
// One process-level run with a table at the end (not a Google Benchmark program: the
// figures are of the real vorstal-db, a child process, and its whole work).
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_checks.h"
#include "bench/bench_record.h"
#include "protocol/report.h"
#include "tools/harness/child_process.h"
#include "tools/harness/folder_files.h"

namespace {

constexpr int64_t kStartMs = 1797552000000;  // 2026-12-18T00:00:00Z

BenchRun run;  // large: not on the stack

NetEvent eventAt(int kind, int64_t atMs, int64_t wall0) {
    NetEvent e = {};
    e.kind = kind;
    e.conn = 1;
    e.timeMs = wall0 + atMs;
    e.clockMs = atMs;
    return e;
}

// Unit i's record: passed, or (one in five, and its retest after it) failed on a low battery.
std::string recordOf(int i, bool fails) {
    BenchPlan plan;
    plan.transmitters = 3;
    plan.minBattery = 30;
    plan.minRssi = -90;
    plan.maxReportGap = 5;
    plan.maxHeartbeatGap = 10;
    benchStart(&run, plan);
    int64_t wall0 = kStartMs + (int64_t)i * 8000;
    NetEvent online = eventAt(NET_EVENT_ONLINE, 0, wall0);
    benchEvent(&run, &online);
    for (int k = 0; k < 20; k++)
        for (uint32_t id = 1; id <= 3; id++) {
            NetEvent e = eventAt(NET_EVENT_REPORT, 100 + k * 200 + id, wall0);
            e.report.transmitterId = id;
            e.report.battery = (uint8_t)((fails && id == 2 ? 1 : 9) << 4);
            e.report.rssi = (int8_t)(-60 - k % 7);
            e.report.dataLen = 3;
            e.report.data[1] = (uint8_t)(0xFA + k % 5);
            e.report.data[2] = 0x37;
            netReadReport(&e.report);
            benchEvent(&run, &e);
        }
    NetEvent offline = eventAt(NET_EVENT_OFFLINE, 4200, wall0);
    benchEvent(&run, &offline);
    BenchReport report;
    report.device = "dev001";
    report.port = 8800;
    char serial[32];
    snprintf(serial, sizeof(serial), "K70-%06d", fails || i % 5 != 1 ? i : i - 1);
    report.serial = serial;
    report.station = "bench-" + std::to_string(i % 8 + 1);
    report.operatorName = "ann";
    report.planFile = "/etc/vorstal/k70.toml";
    report.planSha256 = std::string(64, 'a');
    report.startedMs = wall0;
    report.startedClockMs = 1;
    report.endedMs = wall0 + 4300;
    report.endedClockMs = 4301;
    report.verdict = benchVerdictOf(benchFinish(&run, 4300, wall0 + 4300, false));
    return benchRecordJson(report, run);
}

struct Timed {
    double seconds = 0;
    int status = -1;
    std::string out;
};

Timed timed(const std::vector<std::string>& args) {
    Timed t;
    auto t0 = std::chrono::steady_clock::now();
    ChildProcess p(args);
    if (!p.started()) return t;
    t.status = p.wait(600000);
    t.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    for (const std::string& l : p.allLines()) t.out += l + "\n";
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    int records = 10000;
    std::string db;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--records")) records = atoi(argv[i + 1]);
        if (!strcmp(argv[i], "--db")) db = argv[i + 1];
    }
    TempFolder dir("vorstal-import-bench-");
    std::string folder = dir.at("records");
    std::filesystem::create_directories(folder);
    if (db.empty()) db = dir.at("results.db");
    size_t bytes = 0;
    for (int i = 0; i < records; i++) {
        std::string text = recordOf(i, i % 5 == 0);
        bytes += text.size();
        char name[48];
        snprintf(name, sizeof(name), "/K70-%06d.json", i);
        std::ofstream(folder + name, std::ios::binary) << text;
    }
    printf("vorstal-db over %d records (%.1f MiB) into %s\n", records, bytes / 1048576.0, db.c_str());
    struct Step {
        const char* what;
        std::vector<std::string> args;
    } steps[] = {
        {"import, all new", {VORSTAL_DB_PATH, "--db", db, "import", folder}},
        {"import again, all stored", {VORSTAL_DB_PATH, "--db", db, "import", folder}},
        {"yield", {VORSTAL_DB_PATH, "--db", db, "yield"}},
        {"yield --by station", {VORSTAL_DB_PATH, "--db", db, "yield", "--by", "station"}},
        {"report", {VORSTAL_DB_PATH, "--db", db, "report", "-o", dir.at("line.html")}},
    };
    printf("| step | seconds | ms a record | status |\n|---|---|---|---|\n");
    bool ok = true;
    for (const Step& s : steps) {
        Timed t = timed(s.args);
        ok = ok && t.status == 0;
        printf("| %s | %.2f | %.3f | %d |\n", s.what, t.seconds, t.seconds * 1000 / records, t.status);
        if (t.status != 0) printf("%s", t.out.c_str());
    }
    std::error_code ec;
    printf(
        "largest child: %.1f MiB; database %.1f MiB; page %.0f KiB\n",
        [] {
            struct rusage ru = {};
            getrusage(RUSAGE_CHILDREN, &ru);
            return ru.ru_maxrss / 1024.0;
        }(),
        std::filesystem::file_size(db, ec) / 1048576.0,
        std::filesystem::file_size(dir.at("line.html"), ec) / 1024.0);
    return ok ? 0 : 1;
}
