// gateway-sim: a command-line gateway for bench tests, demos and benchmarks.
#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "server/net_socket.h"
#include "tools/gateway/gateway_sim.h"

// The password comes from a file or standard input, never from the command line,
// where other users could read it in the process list.
static bool readPassword(const std::string& path, std::string* out) {
    // Only the first line counts. An empty source fails, while an empty first line gives an empty
    // password. Trailing carriage returns are stripped so that a file with Windows line ends
    // works; spaces are kept.
    std::string line;
    if (path == "-") {
        if (!std::getline(std::cin, line)) return false;
    } else {
        std::ifstream in(path);
        if (!in || !std::getline(in, line)) return false;
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    *out = line;
    return true;
}

// Degrees as whole tenths; false when not a temperature a report can carry.
static bool tenthsOf(double degrees, int* tenths) {
    // The limits are those of a signed 16-bit count of tenths. Written as a negation, the test
    // also refuses NaN, for which both comparisons are false. Rounding to the nearest tenth then
    // keeps a product just under a whole number, such as 186.999, from being cut to 186.
    if (!(degrees >= -3276.8 && degrees <= 3276.7)) return false;
    *tenths = (int)std::lround(degrees * 10);
    return true;
}

// "ID:VALUE" items: a transmitter and a temperature (as tenths) or a humidity (percent).
static bool readOwn(const char* option, const std::vector<std::string>& items, bool temperature,
                    std::vector<std::pair<uint32_t, int>>* out) {
    // Stops at the first bad item and names it on standard error. Items before it are already in
    // out, so the caller must not use the list after a false.
    for (const std::string& item : items) {
        unsigned long id = 0;
        double v = 0;
        char end = 0;
        int value = 0;
        // The last %c is there to catch trailing text: "2:30.5" converts two fields and passes,
        // "2:30.5x" converts three and fails. The id bounds make the later cast to 32 bits
        // lossless.
        bool ok = std::sscanf(item.c_str(), "%lu:%lf%c", &id, &v, &end) == 2 && id >= 1 && id <= 0xFFFFFFFFul;
        // A humidity must be a whole number: 70.5 becomes 70, which no longer equals it, and is
        // refused. The range is tested first so that the conversion to int is defined. The lower
        // limit of -126 leaves out the two sensor statuses.
        ok = ok && (temperature ? tenthsOf(v, &value) : (v >= -126 && v <= 127 && (value = (int)v) == v));
        if (!ok) {
            std::fprintf(stderr, "gateway-sim: %s: \"%s\" is not ID:%s\n", option, item.c_str(),
                         temperature ? "DEGREES" : "PERCENT (-126 to 127)");
            return false;
        }
        out->push_back({(uint32_t)id, value});
    }
    return true;
}

// Options are parsed first, then the password and the ID lists are read, and only then does the
// run start, so bad input never reaches the console. Checks made here exit with 2, a code simRun
// does not use.
int main(int argc, char** argv) {
    CLI::App app{"gateway-sim: plays a QLT-K70 gateway against a Vorstal console"};
    SimOptions opt;
    std::string passwordFile, mode = "normal";
    bool noHeartbeat = false;
    app.add_option("--host", opt.host, "console address")->capture_default_str();
    app.add_option("--port", opt.port, "console port")->capture_default_str();
    app.add_option("--name", opt.name, "device name")->capture_default_str();
    app.add_option("--password-file", passwordFile,
                   "file holding the device password on its first line, - for stdin")
        ->required();
    // The check rules out 0, for which there would be no transmitter to take a turn.
    app.add_option("-k,--transmitters", opt.transmitters, "distinct transmitters")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    app.add_option("--first-id", opt.firstId, "number of the first transmitter")->capture_default_str();
    app.add_option("-n,--reports", opt.reports, "data reports to send")->capture_default_str();
    app.add_option("--rate", opt.rate, "reports per second, 0 = as fast as possible")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    // An interval of 0 is allowed and has the same effect as --no-heartbeat.
    app.add_option("--heartbeat", opt.heartbeatSeconds, "seconds between heartbeats")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    app.add_flag("--no-heartbeat", noHeartbeat, "send no heartbeats (the console drops the link after 30 s)");
    app.add_option("--batch", opt.framesPerWrite, "frames coalesced into one write")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    app.add_flag("--split", opt.split, "write every frame in two pieces");
    app.add_flag("--bad-crc", opt.badCrc, "corrupt the checksum of every report");
    app.add_option("--hold", opt.holdSeconds, "seconds to stay connected after the last report")
        ->capture_default_str();
    // The report holds tens of percent in four bits, so 150 is the highest value that fits. Other
    // values are cut down to tens: 95 is sent as 90.
    app.add_option("--battery", opt.batteryPercent, "battery level every report gives, in percent (tens)")
        ->capture_default_str()
        ->check(CLI::Range(0, 150));
    // The delimiter lets one argument carry several ids, so "2,5" fills the list with 2 and 5.
    app.add_option("--sensor-fault", opt.sensorFault,
                   "transmitters that report their sensor not connected, e.g. 2,5")
        ->delimiter(',');
    app.add_option("--sensor-fault-at", opt.sensorFaultAt,
                   "seconds after the login from which the --sensor-fault transmitters report their fault")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    app.add_option("--low-battery-flag", opt.lowBattery,
                   "transmitters that report low battery (sensor not detected), e.g. 3")
        ->delimiter(',');
    // The signal travels as one signed byte, which sets these limits.
    app.add_option("--rssi", opt.rssi, "signal every report gives, in dBm")
        ->capture_default_str()
        ->check(CLI::Range(-128, 127));
    // The paired options are collected as text and taken apart after parsing, because their
    // ID:VALUE form needs checks of its own.
    std::vector<std::string> rssiOf;
    app.add_option("--rssi-of", rssiOf, "transmitters with a signal of their own, ID:DBM, e.g. 3:-95,5:-90")
        ->delimiter(',');
    app.add_option("--pause", opt.paused, "transmitters that go quiet for a while, e.g. 2,5")->delimiter(',');
    app.add_option("--pause-at", opt.pauseAt, "seconds after the login when they go quiet")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    app.add_option("--pause-for", opt.pauseFor, "seconds they stay quiet, 0 = to the end")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    // Kept in degrees here, since the options hold whole tenths; it is converted once parsing is
    // done.
    double temp = 0;
    std::vector<std::string> tempOf, humidityOf, spikes;
    app.add_option("--temp", temp,
                   "every transmitter reads about this temperature, in degrees (report by report 0, +0.1, "
                   "-0.1, +0.2, -0.2 off it)");
    // Stored directly, as whole percent needs no conversion. The range starts at -126 because the
    // two values below it are sensor statuses.
    app.add_option("--humidity", opt.humidity,
                   "every transmitter reads about this humidity, in percent (0, +1, -1, +2, -2 off it)")
        ->check(CLI::Range(-126, 127));
    app.add_option("--temp-of", tempOf, "transmitters with a temperature of their own, ID:C, e.g. 2:30.5")
        ->delimiter(',');
    app.add_option("--humidity-of", humidityOf,
                   "transmitters with a humidity of their own, ID:PCT, e.g. 2:70")
        ->delimiter(',');
    app.add_option("--flat", opt.flat, "transmitters whose readings never change, e.g. 4")->delimiter(',');
    app.add_option(
           "--temp-spike", spikes,
           "one report of a transmitter reads another temperature, ID:C:N (its Nth report), e.g. 3:45:5")
        ->delimiter(',');
    app.add_option("--mode", mode, "normal, wrong-name, wrong-password or replay")
        ->check(CLI::IsMember({"normal", "wrong-name", "wrong-password", "replay"}))
        ->capture_default_str();
    app.set_version_flag("--version", "gateway-sim " VORSTAL_VERSION);
    // On a parse error, and for --help and --version, this macro returns from main, so nothing
    // below runs.
    CLI11_PARSE(app, argc, argv);

    if (!readPassword(passwordFile, &opt.password)) {
        std::fprintf(stderr, "gateway-sim: cannot read the password from %s\n", passwordFile.c_str());
        return 2;
    }
    // Applied after parsing, so the flag wins over any --heartbeat value, wherever it stands on
    // the command line.
    if (noHeartbeat) opt.heartbeatSeconds = 0;
    for (const std::string& own : rssiOf) {
        unsigned long id = 0;
        int dbm = 0;
        char end = 0;
        // Exactly two conversions are wanted; a third means text after the number. "3:-95" passes,
        // "3:-95dBm" does not.
        if (std::sscanf(own.c_str(), "%lu:%d%c", &id, &dbm, &end) != 2 || dbm < -128 || dbm > 127) {
            std::fprintf(stderr, "gateway-sim: --rssi-of: \"%s\" is not ID:DBM\n", own.c_str());
            return 2;
        }
        opt.rssiOf.push_back({(uint32_t)id, dbm});
    }
    // The count tells a given 0 from an option left out: --temp 0 makes every transmitter read
    // about 0 degrees, while no --temp gives the made-up values.
    opt.tempGiven = app.count("--temp") > 0;
    opt.humidityGiven = app.count("--humidity") > 0;
    if (opt.tempGiven && !tenthsOf(temp, &opt.tempTenths)) {
        std::fprintf(stderr, "gateway-sim: --temp: %g is not a temperature a report can carry\n", temp);
        return 2;
    }
    // The humidity list is not looked at once the temperature list has failed, so one message is
    // printed.
    if (!readOwn("--temp-of", tempOf, true, &opt.tempOf) ||
        !readOwn("--humidity-of", humidityOf, false, &opt.humidityOf))
        return 2;
    for (const std::string& s : spikes) {
        unsigned long id = 0, n = 0;
        double v = 0;
        char end = 0;
        int tenths = 0;
        // Three conversions and nothing after them: "3:45:5" becomes id 3, 450 tenths, report 5.
        // Report 0 is refused because reading() counts a transmitter's reports from 1 and would
        // never match it.
        if (std::sscanf(s.c_str(), "%lu:%lf:%lu%c", &id, &v, &n, &end) != 3 || n == 0 ||
            !tenthsOf(v, &tenths)) {
            std::fprintf(stderr, "gateway-sim: --temp-spike: \"%s\" is not ID:C:N\n", s.c_str());
            return 2;
        }
        opt.tempSpikes.push_back({(uint32_t)id, (uint64_t)n, tenths});
    }
    // The parser has already turned away any word outside the four, so the last branch can only be
    // "normal".
    opt.mode = mode == "wrong-name"       ? SIM_WRONG_NAME
               : mode == "wrong-password" ? SIM_WRONG_PASSWORD
               : mode == "replay"         ? SIM_REPLAY
                                          : SIM_NORMAL;

    // Must stay ahead of simRun, which opens the socket.
    netSockStartup();
    SimStats stats;
    // The result becomes the exit status, so a script can tell a refused login (1) from a lost or
    // failed connection (3).
    int r = simRun(opt, &stats);
    std::printf("gateway-sim: %s", stats.outcome.c_str());
    // Zero stands for no serial received, as after a refused login or in a misbehaving mode, and
    // is left out.
    if (stats.serial) std::printf(" (serial %u)", (unsigned)stats.serial);
    // The casts match %llu on platforms where uint64_t is a different type.
    std::printf("; heartbeats %llu sent, %llu answered\n", (unsigned long long)stats.heartbeatsSent,
                (unsigned long long)stats.heartbeatAcks);
    return r;
}
