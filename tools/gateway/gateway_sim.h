// A gateway simulator: logs in to a console, keeps the link alive and sends data reports,
// or misbehaves on purpose. Used from the command line, by the tests and the benchmarks.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

enum SimMode {
    SIM_NORMAL = 0,
    SIM_WRONG_NAME,      // log in with a name the console does not know
    SIM_WRONG_PASSWORD,  // answer the challenge with a digest of another password
    SIM_REPLAY,          // log in, disconnect, and replay the recorded digest on a new connection
};

struct SimOptions {
    std::string host = "127.0.0.1";
    uint16_t port = 8800;
    std::string name = "dev001";
    std::string password;
    SimMode mode = SIM_NORMAL;
    uint32_t transmitters = 10;  // distinct transmitter numbers, firstId ... firstId + K - 1
    uint32_t firstId = 1;
    uint64_t reports = 100;                        // reports to send; 0 = none
    double rate = 10;                              // reports per second; 0 = as fast as possible
    double heartbeatSeconds = 20;                  // 0 = send no heartbeats
    uint32_t framesPerWrite = 1;                   // coalesce this many frames into one write
    bool split = false;                            // write every frame in two pieces, with a pause between
    bool badCrc = false;                           // corrupt the checksum of every report
    double holdSeconds = 0;                        // stay connected (with heartbeats) after the last report
    int batteryPercent = 90;                       // battery every report gives, 0 to 150 in steps of 10
    std::vector<uint32_t> sensorFault;             // transmitters that report their sensor not connected
    double sensorFaultAt = 0;                      // from this many seconds after the login
    std::vector<uint32_t> lowBattery;              // transmitters that report the low-battery flag
    int rssi = -60;                                // every report's signal, dBm
    std::vector<std::pair<uint32_t, int>> rssiOf;  // transmitters with a signal of their own
    std::vector<uint32_t> paused;                  // transmitters that go quiet for a while:
    double pauseAt = 0;                            // from this many seconds after the login
    double pauseFor = 0;                           // for this many seconds; 0 = to the end
    // What the transmitters read. Without a base of its own a transmitter reads the sim's
    // plausible values (18.0 to 29.9 degrees, 30 to 79 percent, changing with every report);
    // with one, that base and a small variation about it (report by report 0, +1, -1, +2, -2
    // tenths of a degree, or percent), or the base unchanged when it is flat.
    bool tempGiven = false;                            // --temp: every transmitter's base
    int tempTenths = 0;                                // tenths of a degree
    bool humidityGiven = false;                        // --humidity: likewise
    int humidity = 0;                                  // percent
    std::vector<std::pair<uint32_t, int>> tempOf;      // transmitters with a base of their own, tenths
    std::vector<std::pair<uint32_t, int>> humidityOf;  // likewise, percent
    std::vector<uint32_t> flat;                        // transmitters whose readings never change
    struct Spike {
        uint32_t id;
        uint64_t report;  // its own report number, from 1
        int tenths;
    };
    std::vector<Spike> tempSpikes;      // one report of a transmitter reading another temperature
    std::atomic<bool>* stop = nullptr;  // optional: ends the run early when set
};

struct SimStats {
    uint32_t serial = 0;  // authentication serial the console gave
    uint64_t reportsSent = 0;
    uint64_t heartbeatsSent = 0;
    uint64_t heartbeatAcks = 0;
    std::string outcome;  // one line saying what happened
};

// Result codes of simRun.
enum {
    SIM_OK = 0,             // the run did what it was asked (for a misbehaving mode: was refused)
    SIM_REFUSED = 1,        // the console refused the login (or, when misbehaving, accepted it)
    SIM_NO_CONNECTION = 3,  // could not connect, or the console closed the link
};

int simRun(const SimOptions& opt, SimStats* stats);

// Options for reports sent as fast as the link takes them, with no pause: spread over
// that many transmitters, framesPerWrite frames coalesced into each write. The load the
// tests and benchmarks put on a console.
SimOptions simFlatOut(uint16_t port, const std::string& password, uint64_t reports,
                      uint32_t transmitters = 500, uint32_t framesPerWrite = 64);
