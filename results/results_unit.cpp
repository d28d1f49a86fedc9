/*
 * Turns the text of one test record into the ResultsUnit that the database stores.
 * resultsUnitFromRecord parses the text, insists on a known verdict and a readable start time, and
 * then copies the remaining fields, most of which may be missing. Three readers append the checks,
 * transmitters and links to the same unit; the checks go first because the limits they collect are
 * used to judge the transmitters. Last come the key, a hash of the record without its series, and
 * the record itself as compact JSON. The caller's unit is replaced only on success.
 */
#include "results/results_unit.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "bench/bench_problems.h"
#include "bench/bench_report_read.h"
#include "bench/bench_station.h"

using json = nlohmann::json;

namespace {

// The record without what is not the unit's identity: the series (the broker's result
// leaves them out) and the database's own note.
json identityOf(const json& v) {
    // Drops "series" at any depth, by copying the tree without it. Objects keep their keys sorted
    // in nlohmann::json, so the order of keys in the source text does not change the hash; the
    // order of array elements does.
    if (v.is_object()) {
        json out = json::object();
        for (auto it = v.begin(); it != v.end(); ++it)
            if (it.key() != "series") out[it.key()] = identityOf(it.value());
        return out;
    }
    if (v.is_array()) {
        json out = json::array();
        for (const json& x : v) out.push_back(identityOf(x));
        return out;
    }
    return v;
}

std::optional<double> numberOf(const json& v) {
    // Text such as "30" is not a number here, so it gives no value.
    if (v.is_number() && std::isfinite(v.get<double>())) return v.get<double>();
    return std::nullopt;
}

std::optional<int64_t> wholeOf(const json& v) {
    int64_t x;
    if (benchJsonWhole(v, &x)) return x;
    return std::nullopt;
}

// A limit or an observed value as written: a text as it is, anything else as JSON.
std::string textOf(const json& v) {
    if (v.is_null()) return "";
    if (v.is_string()) return v.get<std::string>();
    // The replace handler puts a substitute character for invalid UTF-8, where the default handler
    // would throw.
    return v.dump(-1, ' ', false, json::error_handler_t::replace);
}

const json& at(const json& obj, const char* key) { return BenchRecordReader::member(obj, key); }

// Fills limits along with the unit's checks; readTransmitters needs them complete.
void readChecks(const json& rec, BenchRecordReader& r, ResultsUnit* u, BenchLimits* limits) {
    const json* list = r.array(rec, "checks", "");
    if (!list) return;
    for (size_t i = 0; i < list->size(); i++) {
        const json& c = (*list)[i];
        std::string where = "checks[" + std::to_string(i) + "]";
        ResultsCheck k;
        k.name = r.text(c, "name", where);
        // An entry that is no object or has no name is skipped without failing the record. The
        // index in where still counts it, so it stays the entry's place in the record.
        if (!c.is_object() || k.name.empty()) continue;
        k.limitText = textOf(at(c, "limit"));
        k.limitValue = numberOf(at(c, "limit"));
        k.observedText = textOf(at(c, "observed"));
        k.observedValue = numberOf(at(c, "observed"));
        k.outcome = r.text(c, "outcome", where);
        k.message = r.text(c, "message", where);
        limits->add(k.name, at(c, "limit"));
        u->checks.push_back(std::move(k));
    }
}

void readTransmitters(const json& rec, BenchRecordReader& r, const BenchLimits& limits, ResultsUnit* u) {
    const json* list = r.array(rec, "transmitters", "");
    if (!list) return;
    for (size_t i = 0; i < list->size(); i++) {
        const json& t = (*list)[i];
        std::string where = "transmitters[" + std::to_string(i) + "]";
        std::optional<int64_t> id = wholeOf(at(t, "id"));
        // Without a whole-number id there is nothing to store the transmitter under, so the entry
        // is skipped.
        if (!t.is_object() || !id) continue;
        ResultsTransmitter x;
        x.id = *id;
        // Missing counters become 0, but the missing extremes below stay empty, so that no reading
        // is not taken for a reading of 0.
        x.reports = wholeOf(at(t, "reports")).value_or(0);
        x.readings = wholeOf(at(t, "readings")).value_or(0);
        x.sensorFaults = wholeOf(at(t, "sensor_faults")).value_or(0);
        x.lowBattery = wholeOf(at(t, "low_battery")).value_or(0);
        x.temperatureMin = numberOf(at(t, "temperature_min"));
        x.temperatureMax = numberOf(at(t, "temperature_max"));
        x.humidityMin = numberOf(at(t, "humidity_min"));
        x.humidityMax = numberOf(at(t, "humidity_max"));
        x.batteryMin = wholeOf(at(t, "battery_min"));
        x.rssiMin = wholeOf(at(t, "rssi_min"));
        x.rssiMax = wholeOf(at(t, "rssi_max"));
        x.longestSilenceS = numberOf(at(t, "longest_silence_s"));
        x.longestUnchangedS = numberOf(at(t, "longest_unchanged_s"));
        // Joins the problems with "; " between them and none in front: "a" and "b" give "a; b".
        for (const std::string& why : benchTransmitterProblems(limits, x.id, t, r, where))
            x.problems += (x.problems.empty() ? "" : "; ") + why;
        u->transmitters.push_back(std::move(x));
    }
}

void readLinks(const json& rec, BenchRecordReader& r, ResultsUnit* u) {
    const json* list = r.array(rec, "links", "");
    if (!list) return;
    for (size_t i = 0; i < list->size(); i++) {
        const json& l = (*list)[i];
        std::string where = "links[" + std::to_string(i) + "]";
        std::optional<int64_t> connection = wholeOf(at(l, "connection"));
        // As with transmitters, an entry without its whole-number identifier is left out and the
        // rest are still read.
        if (!l.is_object() || !connection) continue;
        ResultsLink k;
        k.connection = *connection;
        k.address = r.text(l, "address", where);
        k.connected = r.text(l, "connected", where);
        k.authenticated = r.text(l, "authenticated", where);
        k.ended = r.text(l, "ended", where);
        k.endCause = r.text(l, "end_cause", where);
        const json& dropped = at(l, "frames_dropped");
        k.droppedBadChecksum = wholeOf(at(dropped, "bad_checksum")).value_or(0);
        k.droppedLengthOutOfRange = wholeOf(at(dropped, "length_out_of_range")).value_or(0);
        k.droppedUnknownCommand = wholeOf(at(dropped, "unknown_command")).value_or(0);
        k.droppedReportTooShort = wholeOf(at(dropped, "report_too_short")).value_or(0);
        const json& gaps = at(l, "heartbeat_gaps");
        k.heartbeatCount = wholeOf(at(gaps, "count")).value_or(0);
        // With a count of 0 the three gap figures stay empty, whatever the record writes for them.
        if (k.heartbeatCount > 0) {
            k.heartbeatGapMinMs = numberOf(at(gaps, "min_ms"));
            k.heartbeatGapMeanMs = numberOf(at(gaps, "mean_ms"));
            k.heartbeatGapMaxMs = numberOf(at(gaps, "max_ms"));
        }
        u->links.push_back(std::move(k));
    }
}

// A plan's name: its file's, without the folder and the extension ("k70-final" of
// "/etc/vorstal/k70-final.toml"), as a line names its plans; the SHA-256 tells versions apart.
std::string planNameOf(const std::string& file) {
    // Both separators count, so a Windows path works too: "C:\plans\k70.toml" gives "k70".
    size_t slash = file.find_last_of("/\\");
    std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
    size_t dot = base.rfind('.');
    // Only the last extension goes: "k70.final.toml" gives "k70.final". A name whose only dot
    // comes first, such as ".toml", is kept whole rather than cut to nothing.
    return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

}  // namespace

bool resultsUnitFromRecord(const std::string& text, const std::string& recordFile, ResultsUnit* unit,
                           std::string* why) {
    json rec;
    if (!benchRecordParse(text, &rec, why)) return false;
    // Must come before both dumps below, so that neither the key nor the stored record contains
    // the database's note.
    rec.erase("database");
    BenchRecordReader r;
    ResultsUnit u;
    u.verdict = r.text(rec, "verdict", "");
    static const char* const verdicts[] = {"pass", "fail", "error", "none", "aborted"};
    bool known = false;
    for (const char* v : verdicts) known = known || u.verdict == v;
    if (!known) {
        *why = "the verdict \"" + u.verdict + "\" is none of pass, fail, error, none and aborted";
        return false;
    }
    u.started = r.text(rec, "started", "");
    if (!benchTimeMs(u.started, &u.startedMs)) {
        *why = u.started.empty() ? "the record has no start time"
                                 : "the start time \"" + u.started + "\" is no time";
        return false;
    }
    // The date as written, not the UTC one: "2024-05-02T00:30:00+02:00" counts for 2024-05-02,
    // though in UTC it is still the day before.
    u.day = u.started.substr(0, 10);
    u.ended = r.text(rec, "ended", "");
    // Unlike the start, an unreadable end does not refuse the record: endedMs becomes 0 and the
    // text stays in ended.
    if (!benchTimeMs(u.ended, &u.endedMs)) u.endedMs = 0;
    u.serial = r.text(rec, "serial", "");
    u.device = r.text(rec, "device", "");
    u.station = r.text(rec, "station", "");
    u.operatorName = r.text(rec, "operator", "");
    const json& plan = at(rec, "plan");
    u.planName = planNameOf(r.text(plan, "file", "plan"));
    u.planSha256 = r.text(plan, "sha256", "plan");
    u.tool = r.text(rec, "tool", "");
    u.toolVersion = r.text(rec, "version", "");
    u.gatewayAddress = r.text(rec, "gateway_address", "");
    u.port = wholeOf(at(rec, "port"));
    u.durationS = numberOf(at(rec, "duration_s"));
    u.endedBy = r.text(rec, "ended_by", "");
    u.errorCode = r.text(rec, "error_code", "");
    u.error = r.text(rec, "error", "");
    u.recordFile = recordFile;
    BenchLimits limits;
    // readTransmitters takes the limits that readChecks gathers, so these two calls cannot change
    // places.
    readChecks(rec, r, &u, &limits);
    readTransmitters(rec, r, limits, &u);
    readLinks(rec, r, &u);
    // Only the key is computed without the series; the record below keeps them. The same run read
    // from its file and from the broker thus gets one key, though the stored text may differ.
    u.key = benchSha256Hex(identityOf(rec).dump(-1, ' ', false, json::error_handler_t::replace));
    u.record = rec.dump(-1, ' ', false, json::error_handler_t::replace);
    // An empty key could not tell units apart. This is the last refusal, and *unit has not been
    // touched before it.
    if (u.key.empty()) {
        *why = "the record's SHA-256 could not be computed";
        return false;
    }
    *unit = std::move(u);
    return true;
}
