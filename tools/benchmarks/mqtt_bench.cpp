// Events per second from the real vorstal-cli --mqtt to a subscriber, over a mosquitto broker
// of the bench's own on loopback, at QoS 1, with none lost: the gateway simulator flat out
// (as many reports as the queue holds), and held at a steady rate for a longer run.
//
//   mqtt_bench [--reports N] [--rate R --seconds S]
//
// A plain program, not a Google Benchmark one: the figures are of three processes.
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "settings/settings.h"
#include "tools/gateway/gateway_sim.h"
#include "tools/harness/mqtt_fixture.h"

using namespace mqtt_fixture;

namespace {

double secondsBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Counts what reaches the subscriber and when the first and the last came.
struct Arrivals {
    std::mutex lock;
    uint64_t count = 0;
    Clock::time_point first, last;
};

struct Row {
    uint64_t events = 0, received = 0, dropped = 0, unpublished = 0;
    double seconds = 0;  // first event received to last
};

// One run: the console publishing (and writing JSON lines to a reader that keeps up), the
// gateway sending opt's reports, the subscriber counting.
Row runOnce(Broker& broker, SimOptions opt, const std::string& prefix) {
    Row r;
    Subscriber sub(broker.port(), {prefix + "/events"});
    if (!sub.waitSubscribed()) return r;
    uint16_t port = freePort();
    ChildProcess cli({VORSTAL_CLI_PATH, "--port", std::to_string(port), "--json", "--mqtt", broker.url(),
                      "--mqtt-topic", prefix});
    if (cli.waitLine("\xE7\xAD\x89\xE5\xBE\x85").empty()) return r;  // "等待" (waiting)
    std::thread reader([&] { cli.readToEnd(600000); });
    opt.port = port;
    SimStats stats;
    simRun(opt, &stats);
    // Everything the console made is out once the subscriber has stopped getting more.
    size_t seen = 0;
    auto quietSince = Clock::now();
    while (secondsBetween(quietSince, Clock::now()) < 2) {
        size_t now = sub.messages().size();
        if (now != seen) quietSince = Clock::now();
        seen = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    cli.signal(SIGTERM);
    reader.join();
    cli.wait(30000);
    for (const std::string& l : cli.allLines()) {
        if (l.find("\"event\":\"mqtt\"") == std::string::npos) continue;
        auto j = nlohmann::json::parse(l);
        r.events = j["events"];
        r.dropped = j["dropped"];
        r.unpublished = j["unpublished"];
    }
    std::vector<Message> got = sub.messages();
    r.received = got.size();
    r.seconds = secondsBetween(sub.firstAt(), sub.lastAt());
    return r;
}

void print(const char* name, const Row& r) {
    printf("%-44s %10.0f /s  %llu of %llu events received in %.2f s; %llu dropped, %llu not published\n",
           name, r.seconds > 0 ? r.received / r.seconds : 0.0, (unsigned long long)r.received,
           (unsigned long long)r.events, r.seconds, (unsigned long long)r.dropped,
           (unsigned long long)r.unpublished);
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t reports = 95000;  // with the log, status and count events, within the 100,000 queue
    double rate = 25000, seconds = 10;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--reports")) reports = strtoull(argv[i + 1], nullptr, 10);
        if (!strcmp(argv[i], "--rate")) rate = atof(argv[i + 1]);
        if (!strcmp(argv[i], "--seconds")) seconds = atof(argv[i + 1]);
    }
    std::string password, warning, error, cli = VORSTAL_CLI_PATH;
    if (settingsLoadPassword(cli.substr(0, cli.rfind('/') + 1) + "vorstal.ini", &password, &warning,
                             &error) != SETTINGS_OK) {
        fprintf(stderr, "mqtt_bench: no device password in the vorstal.ini beside %s\n", VORSTAL_CLI_PATH);
        return 2;
    }
    Broker broker;
    if (!broker.start()) {
        fprintf(stderr, "mqtt_bench: the broker %s did not start\n", VORSTAL_MOSQUITTO);
        return 2;
    }
    Row flat = runOnce(broker, simFlatOut(0, password, reports), "bench/flat");
    SimOptions steady = simFlatOut(0, password, (uint64_t)(rate * seconds), 500, 1);
    steady.rate = rate;
    Row held = runOnce(broker, steady, "bench/steady");

    printf("vorstal-cli --mqtt to a subscriber over mosquitto on loopback, QoS 1\n");
    char name[64];
    snprintf(name, sizeof(name), "%llu reports flat out", (unsigned long long)reports);
    print(name, flat);
    snprintf(name, sizeof(name), "%.0f reports/s for %.0f s", rate, seconds);
    print(name, held);
    bool lost = flat.received != flat.events || held.received != held.events || flat.dropped || held.dropped;
    return lost ? 1 : 0;
}
