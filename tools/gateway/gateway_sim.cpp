// The gateway simulator's run: connect, log in, then report and heartbeat on a schedule.
#include "tools/gateway/gateway_sim.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "protocol/frame.h"
#include "protocol/report.h"
#include "tools/gateway/gw_client.h"

using Clock = std::chrono::steady_clock;

namespace {

// The base a transmitter reads about: its own, else the sim's; false without one.
bool baseOf(uint32_t id, bool given, int all, const std::vector<std::pair<uint32_t, int>>& own, int* base) {
    // Entries are tried in list order and the first match wins, so a duplicate id later in the
    // list has no effect.
    for (const auto& o : own)
        if (o.first == id) {
            *base = o.second;
            return true;
        }
    *base = all;
    // The shared base is written even when it was not given; the false result tells the caller to
    // ignore it and make up a value.
    return given;
}

// A plausible reading: temperatures 18.0 to 29.9 degrees, humidity 30 to 79 percent, or
// about the base given; or, for the transmitters told to misbehave, the sensor's status in
// data[2]. seq counts every report sent; per is the transmitters reporting in turn;
// secondsIn: since the login.
std::vector<uint8_t> reading(const SimOptions& opt, uint32_t id, uint64_t seq, uint32_t per,
                             double secondsIn) {
    auto listed = [id](const std::vector<uint32_t>& ids) {
        return std::find(ids.begin(), ids.end(), id) != ids.end();
    };
    // Transmitters take turns, so each one's own count goes up once per round. With per 10, seq 23
    // is report 2 of the fourth transmitter, counted from 0. The guard keeps per 0 from dividing
    // by zero.
    uint64_t own = seq / (per ? per : 1);  // the transmitter's own report number, from 0
    static const int kVary[] = {0, 1, -1, 2, -2};
    // The offset follows the transmitter's own count, not seq, so each one walks the whole cycle.
    // With base 250, reports 0 to 4 read 250, 251, 249, 252 and 248; a flat one stays at 250.
    int vary = listed(opt.flat) ? 0 : kVary[own % 5];
    int base = 0;
    // The fallback is 180 plus a remainder below 120, so it stays within 180 to 299 tenths. Id 1
    // at seq 0 gives 187, which is 18.7 degrees.
    int t = baseOf(id, opt.tempGiven, opt.tempTenths, opt.tempOf, &base)
                ? base + vary
                : (int)(180 + (id * 7 + seq * 3) % 120);
    int h = baseOf(id, opt.humidityGiven, opt.humidity, opt.humidityOf, &base) ? base + vary
                                                                               : (int)(30 + (id + seq) % 50);
    if (listed(opt.flat) && !baseOf(id, opt.tempGiven, opt.tempTenths, opt.tempOf, &base))
        t = 180 + (id * 7) % 120;  // the first reading it would give, kept
    if (listed(opt.flat) && !baseOf(id, opt.humidityGiven, opt.humidity, opt.humidityOf, &base))
        h = 30 + id % 50;
    // Spikes are numbered from 1 and own from 0, hence the + 1: report 5 matches own 4. This comes
    // after the base and flat choices, so a spike overrides both; if two entries match, the later
    // one wins.
    for (const SimOptions::Spike& sp : opt.tempSpikes)
        if (sp.id == id && sp.report == own + 1) t = sp.tenths;
    // A base plus its variation can pass the 16-bit range, for example 32767 + 2, so it is clamped
    // here; a bare cast would wrap it to a negative temperature.
    int16_t tenths = (int16_t)std::min(std::max(t, -32768), 32767);
    // -128 and -127 are the sensor's statuses, never a humidity.
    uint8_t humidity = (uint8_t)(int8_t)std::min(std::max(h, -126), 127);
    // The status takes the place of the humidity byte only; the temperature is still sent. A
    // transmitter in both lists ends up with the low-battery status, because that is assigned
    // last.
    if (listed(opt.sensorFault) && secondsIn >= opt.sensorFaultAt) humidity = NET_SENSOR_NOT_CONNECTED;
    if (listed(opt.lowBattery)) humidity = NET_SENSOR_LOW_BATTERY;
    // The battery byte's high nibble is tens of percent.
    uint8_t battery = (uint8_t)((opt.batteryPercent / 10) << 4);
    // Unlike baseOf, this loop does not stop at a match, so the last entry for an id decides.
    int rssi = opt.rssi;
    for (const auto& own : opt.rssiOf)
        if (own.first == id) rssi = own.second;
    // The temperature goes out high byte first: 450 tenths is 0x01C2, sent as 0x01, 0xC2. The
    // signal is a signed byte, so -60 becomes 0xC4. The lead is the low 32 bits of seq.
    return gwReportPayload(id, battery, (uint8_t)(int8_t)rssi,
                           {(uint8_t)(tenths >> 8), (uint8_t)tenths, humidity}, (uint32_t)seq);
}

void drainReplies(GwClient* c, SimStats* stats) {
    GwFrame f;
    while (gwRecvFrame(c, 0, &f) == 0)
        if (f.cmd == NET_CMD_HEARTBEAT_ACK) stats->heartbeatAcks++;
}

// A null stop pointer means the run cannot be ended early. The flag is atomic, so another thread
// may set it while simRun loops.
bool stopped(const SimOptions& opt) { return opt.stop && opt.stop->load(); }

// Whether transmitter id is quiet secondsIn seconds after the login.
bool pausedNow(const SimOptions& opt, uint32_t id, double secondsIn) {
    // An id that is not listed is never quiet, whatever the times say.
    if (std::find(opt.paused.begin(), opt.paused.end(), id) == opt.paused.end()) return false;
    // The quiet time includes its start but not its end: pauseAt 5 with pauseFor 10 silences
    // seconds 5 up to, but not including, 15. A pauseFor of 0 has no end.
    return secondsIn >= opt.pauseAt && (opt.pauseFor <= 0 || secondsIn < opt.pauseAt + opt.pauseFor);
}

// Success is turned round here: SIM_OK means the console refused as it should. The caller must
// already have connected c. The serial stays local, so stats->serial remains 0 in these modes.
int misbehave(const SimOptions& opt, GwClient* c, SimStats* stats) {
    uint32_t serial = 0;
    if (opt.mode == SIM_WRONG_NAME) {
        int r = gwLogin(c, (opt.name + "-unknown").c_str(), opt.password.c_str(), &serial);
        stats->outcome = r == GW_NAME_REFUSED ? "login refused (as expected)" : "login was not refused";
        return r == GW_NAME_REFUSED ? SIM_OK : SIM_REFUSED;
    }
    if (opt.mode == SIM_WRONG_PASSWORD) {
        // The name is the right one, so the console gets as far as sending a challenge and only
        // the digest is wrong.
        int r = gwLogin(c, opt.name.c_str(), (opt.password + "-wrong").c_str(), &serial);
        stats->outcome =
            r == GW_AUTH_REFUSED ? "authentication refused (as expected)" : "authentication was not refused";
        return r == GW_AUTH_REFUSED ? SIM_OK : SIM_REFUSED;
    }
    // Replay: a recorded digest must not open a new connection.
    uint8_t digest[NET_DIGEST_SIZE];
    // The last argument makes gwLogin hand back the digest it sent. This login has to succeed,
    // otherwise the digest replayed below would prove nothing.
    if (gwLogin(c, opt.name.c_str(), opt.password.c_str(), &serial, 5000, digest) != GW_OK) {
        stats->outcome = "the genuine login failed";
        return SIM_REFUSED;
    }
    gwClose(c);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (gwConnect(c, opt.host.c_str(), opt.port) != 0) return SIM_NO_CONNECTION;
    GwFrame f;
    // The recorded digest is the first frame on the new connection, with no login request before
    // it.
    if (gwSendFrame(c, NET_CMD_AUTH_REQ, digest, sizeof(digest)) != 0 || gwRecvFrame(c, 5000, &f) != 0)
        return SIM_NO_CONNECTION;
    // A refusal must be exactly one byte holding the refused code. The size is tested before the
    // byte is read, so an empty payload is not read past its end.
    bool refused = f.cmd == NET_CMD_AUTH_ACK && f.payload.size() == 1 && f.payload[0] == NET_AUTH_REFUSED;
    stats->outcome = refused ? "replayed digest refused (as expected)" : "replayed digest was accepted";
    return refused ? SIM_OK : SIM_REFUSED;
}

}  // namespace

int simRun(const SimOptions& opt, SimStats* stats) {
    GwClient c;
    if (gwConnect(&c, opt.host.c_str(), opt.port) != 0) {
        stats->outcome = "cannot connect to " + opt.host + ":" + std::to_string(opt.port);
        return SIM_NO_CONNECTION;
    }
    // The other modes end here, so the schedule, batching and hold options below apply to a normal
    // run only.
    if (opt.mode != SIM_NORMAL) return misbehave(opt, &c, stats);

    int r = gwLogin(&c, opt.name.c_str(), opt.password.c_str(), &stats->serial);
    if (r != GW_OK) {
        stats->outcome = r == GW_NAME_REFUSED   ? "login refused: unknown device name"
                         : r == GW_AUTH_REFUSED ? "authentication refused: wrong password"
                                                : "no answer from the console";
        return r == GW_NO_ANSWER ? SIM_NO_CONNECTION : SIM_REFUSED;
    }

    // Report times, pauses and sensor faults all count from this moment, after the login. The
    // clock is steady, so a change of the system time does not move them.
    auto start = Clock::now();
    auto nextBeat = start + std::chrono::duration_cast<Clock::duration>(
                                std::chrono::duration<double>(opt.heartbeatSeconds));
    std::vector<uint8_t> batch;
    uint8_t frame[NET_MAX_FRAME];
    uint32_t perWrite = opt.framesPerWrite ? opt.framesPerWrite : 1;

    // Writes out the batch and empties it; an empty batch counts as success. The split branch
    // relies on the batch holding whole frames only.
    auto flush = [&]() -> bool {
        if (batch.empty()) return true;
        bool ok;
        if (opt.split) {
            // Every frame goes out in two writes: the peer sees it arrive in pieces.
            ok = true;
            size_t at = 0;
            while (ok && at < batch.size()) {
                // The frame boundaries are found again from each header's length field. A 23-byte
                // frame goes out as 11 and then 12 bytes.
                size_t len = NET_HEADER_SIZE + netGet16(batch.data() + at + NET_OFF_LEN);
                size_t half = len / 2;
                ok = gwWrite(&c, batch.data() + at, half) == 0;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                ok = ok && gwWrite(&c, batch.data() + at + half, len - half) == 0;
                at += len;
            }
        } else {
            ok = gwWrite(&c, batch.data(), batch.size()) == 0;
        }
        batch.clear();
        return ok;
    };
    auto heartbeatIfDue = [&]() -> bool {
        if (opt.heartbeatSeconds <= 0 || Clock::now() < nextBeat) return true;
        // The next beat is counted from the planned time, not from now, so late calls do not shift
        // the schedule. After a long delay the missed beats go out one per call.
        nextBeat +=
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(opt.heartbeatSeconds));
        stats->heartbeatsSent++;
        return gwSendFrame(&c, NET_CMD_HEARTBEAT_REQ, nullptr, 0) == 0;
    };

    // i counts turns, not reports sent: a paused transmitter still uses up its turn, so fewer than
    // opt.reports may go out.
    for (uint64_t i = 0; i < opt.reports && !stopped(opt); i++) {
        if (opt.rate > 0) {
            // Each due time is worked out from the start, so delays do not add up. At 10 per
            // second, turn 25 is due at 2.5 seconds; a loop running late skips the sleep until it
            // has caught up.
            auto due = start + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(i / opt.rate));
            if (Clock::now() < due) {
                // Reports waiting for a fuller batch go out before the sleep, otherwise they would
                // arrive late by the whole wait.
                if (!flush()) break;
                std::this_thread::sleep_until(due);
            }
        }
        // With firstId 1 and 10 transmitters, turn 23 belongs to id 4.
        uint32_t id = opt.firstId + (uint32_t)(i % (opt.transmitters ? opt.transmitters : 1));
        double secondsIn = std::chrono::duration<double>(Clock::now() - start).count();
        if (!opt.paused.empty() && pausedNow(opt, id, secondsIn)) {
            if (!heartbeatIfDue()) break;
            continue;
        }
        auto p = reading(opt, id, i, opt.transmitters, secondsIn);
        size_t len = netBuildFrame(NET_CMD_DATA_REPORT, p.data(), p.size(), frame);
        // XOR with a nonzero value always changes the byte, so the checksum is certain to differ.
        // It has to follow netBuildFrame, which fills the frame.
        if (opt.badCrc) frame[NET_OFF_CRC] ^= 0x5A;
        batch.insert(batch.end(), frame, frame + len);
        stats->reportsSent++;
        // All reports carry three data bytes and so have equal length, which lets the byte count
        // stand for a frame count.
        if (batch.size() >= perWrite * len && !flush()) break;
        if (!heartbeatIfDue()) break;
        if (i % 256 == 0) drainReplies(&c, stats);
    }
    // Sends what did not fill a last write: 100 reports at 64 per write leave 36 here.
    bool linkUp = flush();

    auto holdUntil = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(opt.holdSeconds));
    while (linkUp && Clock::now() < holdUntil && !stopped(opt)) {
        linkUp = heartbeatIfDue();
        GwFrame f;
        // The short wait paces the loop and lets it look at the heartbeat and the stop flag about
        // ten times a second. A result of 1 is only a time-out and keeps the link up.
        int got = gwRecvFrame(&c, 100, &f);
        if (got == 2) linkUp = false;
        if (got == 0 && f.cmd == NET_CMD_HEARTBEAT_ACK) stats->heartbeatAcks++;
    }
    drainReplies(&c, stats);
    if (!linkUp || c.closedByPeer) {
        stats->outcome =
            "the console closed the link after " + std::to_string(stats->reportsSent) + " reports";
        return SIM_NO_CONNECTION;
    }
    stats->outcome = "sent " + std::to_string(stats->reportsSent) + " reports from " +
                     std::to_string(opt.transmitters) + " transmitters";
    return SIM_OK;
}

// A rate of 0 makes simRun skip its due times and sleeps, so writes are limited by the link alone.
// Fields not set here keep their defaults, including the 20-second heartbeat.
SimOptions simFlatOut(uint16_t port, const std::string& password, uint64_t reports, uint32_t transmitters,
                      uint32_t framesPerWrite) {
    SimOptions opt;
    opt.port = port;
    opt.password = password;
    opt.reports = reports;
    opt.rate = 0;
    opt.transmitters = transmitters;
    opt.framesPerWrite = framesPerWrite;
    return opt;
}
