// The bench run's summary lines, verdict object, record and JUnit XML.
#include "bench/bench_record.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

#include "bench/bench_error.h"

#include "protocol/time_text.h"
#include "settings/text_convert.h"

// The record's objects keep their fields in the order written, for a person reading it;
// the verdict line sorts them as every line of the console does.
using json = nlohmann::ordered_json;

namespace {

// An error without its code is the console's own fault: a reader still gets a code.
const char* errorCodeName(int code) {
    // The result is dereferenced without a null test, so benchErrorCodeName must give a string for
    // each code, an empty one where it has no name. BENCH_ERROR_INTERNAL itself must have a name,
    // or the reader gets an empty code.
    const char* name = benchErrorCodeName(code);
    return *name ? name : benchErrorCodeName(BENCH_ERROR_INTERNAL);
}

// timeAppendIso appends, so it starts from an empty string. benchJunitXml cuts this text after 19
// characters and relies on the date and time to the second standing there.
std::string isoTime(int64_t ms) {
    std::string s;
    timeAppendIso(&s, ms);
    return s;
}

// Works for the ordered record and the sorted verdict line alike. An indent of -1 puts everything
// on one line. The replace handler turns bytes that are not UTF-8 into the replacement character;
// the library's default would throw, and one odd byte in a device or station name would cost the
// whole record.
template <class Json>
std::string dump(const Json& j, int indent = -1) {
    return j.dump(indent, ' ', false, Json::error_handler_t::replace);
}

// ---- The readings over time, written straight as text: a record of 500 transmitters holds
// tens of thousands of points, each one line of numbers. ----

void appendInt(std::string* out, int64_t v) {
    // The longest int64_t takes 20 characters with its sign, so 24 bytes always suffice and
    // to_chars needs no error check. It writes no terminating zero, hence the append by pointer
    // range.
    char b[24];
    auto r = std::to_chars(b, b + sizeof(b), v);
    out->append(b, r.ptr);
}

// Tenths as a decimal number: 235 as 23.5, -5 as -0.5.
void appendTenths(std::string* out, int64_t tenths) {
    // The sign is written apart from the digits because integer division loses it: -5 / 10 is 0.
    // For -5 this writes "-", then 5 / 10 = 0, the point and 5 % 10 = 5.
    if (tenths < 0) out->push_back('-');
    uint64_t a = tenths < 0 ? (uint64_t)(-tenths) : (uint64_t)tenths;
    appendInt(out, (int64_t)(a / 10));
    out->push_back('.');
    out->push_back((char)('0' + a % 10));
}

// Two spaces a level, the same step for the series text and for appendPretty, so that the pasted
// text lines up with what surrounds it.
void appendIndent(std::string* out, int depth) { out->append((size_t)depth * 2, ' '); }

// {"bucket_ms": ..., "events": ..., "fields": [...], "points": [[...], ...]} at depth.
template <class P, int N, class Row>
std::string seriesText(const BenchSeries<P, N>& s, const std::vector<const char*>& fields, int depth,
                       Row row) {
    // The opening brace gets no indent because the caller has already written the key before it.
    // The depth is that of the line holding the key, and the closing brace returns to it. The row
    // callback must write as many values as there are fields, in their order, with commas between
    // them; nothing here checks that.
    std::string out = "{\n";
    appendIndent(&out, depth + 1);
    out += "\"bucket_ms\": ";
    appendInt(&out, s.widthMs);
    out += ",\n";
    appendIndent(&out, depth + 1);
    out += "\"events\": ";
    appendInt(&out, (int64_t)s.events);
    out += ",\n";
    appendIndent(&out, depth + 1);
    out += "\"fields\": [";
    // The names go out between quotes without escaping, so they must stay plain words free of
    // quotes and backslashes.
    for (size_t i = 0; i < fields.size(); i++) {
        out += i ? ", \"" : "\"";
        out += fields[i];
        out += "\"";
    }
    out += "],\n";
    appendIndent(&out, depth + 1);
    out += "\"points\": [";
    bool first = true;
    // Buckets in which nothing happened are left out, so a reader must place a point by its times
    // and not by its position. The commas hang on the first point written, not on i, because
    // bucket 0 may itself be empty: counts of 0, 3, 0, 2 give two points with one comma between
    // them.
    for (int i = 0; i < s.used; i++) {
        if (s.points[i].n == 0) continue;
        out += first ? "\n" : ",\n";
        first = false;
        appendIndent(&out, depth + 2);
        out += "[";
        row(&out, s.points[i]);
        out += "]";
    }
    // Without a point the brackets stay together as "[]", the way the library writes an empty
    // array.
    if (!first) {
        out += "\n";
        appendIndent(&out, depth + 1);
    }
    out += "]\n";
    appendIndent(&out, depth);
    out += "}";
    return out;
}

// The names of the columns txSeriesText writes, matched by position alone: 5 whole numbers, 3
// temperatures, 9 for humidity, battery and signal, and the longest gap, 18 in all. A column added
// or moved here must be added or moved in the row as well, or readers take one value for another.
const std::vector<const char*> kTxFields = {
    "t_ms",         "t_last_ms",       "reports",         "readings",
    "faults",       "temperature_min", "temperature_max", "temperature_last",
    "humidity_min", "humidity_max",    "humidity_last",   "battery_min",
    "battery_max",  "battery_last",    "rssi_min",        "rssi_max",
    "rssi_last",    "gap_max_ms"};

// Times are written as milliseconds since startMs, so startMs must come from the same clock as the
// points' firstMs and lastMs. The callers pass the report's startedClockMs.
std::string txSeriesText(const BenchTxSeries& s, int64_t startMs, int depth) {
    return seriesText(s, kTxFields, depth, [startMs](std::string* out, const BenchTxPoint& p) {
        // Widened to int64_t so that one loop can write the times and the counts. Each value is
        // followed by a comma because more columns come after it.
        int64_t v[] = {p.firstMs - startMs, p.lastMs - startMs, p.n, p.readings, p.faults};
        for (int64_t x : v) {
            appendInt(out, x);
            out->append(", ");
        }
        // A bucket may hold reports but no reading, for instance from a sensor that is not
        // connected. Its temperatures are then null, since a 0 would look like a measured 0.0
        // degrees.
        int16_t tenths[] = {p.tempMin, p.tempMax, p.tempLast};
        for (int16_t t : tenths) {
            if (p.readings)
                appendTenths(out, t);
            else
                out->append("null");
            out->append(", ");
        }
        // The first three are humidity and follow the readings like the temperatures. Battery and
        // signal strength come with each report, whatever its kind, so a bucket that is written at
        // all has them.
        int16_t rest[] = {p.humMin,  p.humMax,  p.humLast, p.batMin,  p.batMax,
                          p.batLast, p.rssiMin, p.rssiMax, p.rssiLast};
        // The bound of 9 and the test i < 3 both depend on the layout of the array above; change
        // them together with it.
        for (int i = 0; i < 9; i++) {
            if (i < 3 && !p.readings)
                out->append("null");
            else
                appendInt(out, rest[i]);
            out->append(", ");
        }
        // The last column, so no comma follows; one here would make the row invalid JSON.
        appendInt(out, p.gapMaxMs);
    });
}

// The names of the columns linkSeriesText writes, matched by position. The six "ends_" names stand
// for the elements of p.ends and the four "dropped_" names for those of p.drops, in index order,
// so a new end cause or drop reason needs its name at the right place here.
const std::vector<const char*> kLinkFields = {"t_ms",
                                              "t_last_ms",
                                              "events",
                                              "heartbeats",
                                              "gap_min_ms",
                                              "gap_max_ms",
                                              "gap_last_ms",
                                              "authentications",
                                              "ends_link_timeout",
                                              "ends_peer_closed",
                                              "ends_receive_error",
                                              "ends_peer_not_reading",
                                              "ends_stop",
                                              "ends_replaced",
                                              "dropped_bad_checksum",
                                              "dropped_length_out_of_range",
                                              "dropped_unknown_command",
                                              "dropped_report_too_short"};

std::string linkSeriesText(const BenchLinkSeries& s, int64_t startMs, int depth) {
    return seriesText(s, kLinkFields, depth, [startMs](std::string* out, const BenchLinkPoint& p) {
        int64_t head[] = {p.firstMs - startMs, p.lastMs - startMs, p.n, p.beats};
        for (int64_t x : head) {
            appendInt(out, x);
            out->append(", ");
        }
        // The gaps mean something only where the bucket saw a heartbeat; elsewhere they are null,
        // so that a chart does not draw a gap of 0 ms.
        int64_t gaps[] = {p.gapMinMs, p.gapMaxMs, p.gapLastMs};
        for (int64_t g : gaps) {
            if (p.beats)
                appendInt(out, g);
            else
                out->append("null");
            out->append(", ");
        }
        // This fills the "authentications" column. From here on the comma goes before each value,
        // so the row ends cleanly however many ends and drops follow.
        appendInt(out, p.online);
        for (uint32_t e : p.ends) {
            out->append(", ");
            appendInt(out, e);
        }
        for (uint32_t d : p.drops) {
            out->append(", ");
            appendInt(out, d);
        }
    });
}

// The record as nlohmann::json writes it with an indent of 2, except that a field named
// "series" holds its text already written (by the functions above) and goes in as it is.
void appendPretty(std::string* out, const json& j, int depth) {
    // The caller has already indented the line or written the key, so this writes the value from
    // its first character and recurses with one more level for what is inside. Empty objects and
    // arrays fall through to the last branch and come out as {} and [].
    if (j.is_object() && !j.empty()) {
        out->append("{\n");
        size_t i = 0;
        for (auto it = j.begin(); it != j.end(); ++it, ++i) {
            appendIndent(out, depth + 1);
            // The key passes through the library as a string value, which adds its quotes and any
            // escapes.
            out->append(dump(json(it.key())));
            out->append(": ");
            // The key "series" is reserved at every depth: a string under it goes out without
            // quotes or escapes, so it must be complete JSON already. Any other text stored under
            // that name would break the record.
            if (it.key() == "series" && it.value().is_string())
                out->append(it.value().get_ref<const std::string&>());
            else
                appendPretty(out, it.value(), depth + 1);
            out->append(i + 1 < j.size() ? ",\n" : "\n");
        }
        appendIndent(out, depth);
        out->push_back('}');
    } else if (j.is_array() && !j.empty()) {
        out->append("[\n");
        // The elements go through appendPretty rather than dump, because a transmitter inside the
        // list carries a series of its own.
        for (size_t i = 0; i < j.size(); i++) {
            appendIndent(out, depth + 1);
            appendPretty(out, j[i], depth + 1);
            out->append(i + 1 < j.size() ? ",\n" : "\n");
        }
        appendIndent(out, depth);
        out->push_back(']');
    } else {
        out->append(dump(j));
    }
}

// Indexed by the command's place in framesByCommand. The array size is fixed by
// NET_STATS_COMMANDS, so a command added there without a name here leaves a null pointer, which
// the compiler accepts and linkJson would then use as a key.
const char* const kCommandNames[NET_STATS_COMMANDS] = {
    "other",      "login_request", "login_reply",       "auth_request",
    "auth_reply", "data_report",   "heartbeat_request", "heartbeat_reply"};
// Indexed by drop reason, for the single links and for the totals alike. The last columns of
// kLinkFields repeat these names with "dropped_" before them and must keep the same order.
const char* const kDropNames[NET_DROP_REASONS] = {"bad_checksum", "length_out_of_range", "unknown_command",
                                                  "report_too_short"};

// An end cause as a field name: "peer_closed".
std::string endKey(int cause) {
    // The cause's name is written with hyphens, which the summary lines show as they are; only
    // keys and values built here get underscores.
    std::string k = netEndCauseName(cause);
    std::replace(k.begin(), k.end(), '-', '_');
    return k;
}

json gapsJson(uint64_t count, int64_t minMs, int64_t maxMs, int64_t sumMs) {
    // The mean is cut to whole milliseconds: a sum of 10001 over 2 gaps gives 5000. A count of 0
    // gives a mean of 0 instead of a division by zero, so a reader must look at the count first.
    // The cast keeps the division signed, as a uint64_t divisor would turn the sum unsigned too.
    return {{"count", count},
            {"min_ms", minMs},
            {"mean_ms", count ? sumMs / (int64_t)count : 0},
            {"max_ms", maxMs}};
}

json valueJson(const BenchValue& v) {
    // Each kind keeps its JSON type, so a limit of 5 stays a number and a flag stays true or
    // false. A value of no kind, such as the observed value of a check that was not judged,
    // becomes null.
    switch (v.kind) {
        case BenchValue::BOOL:
            return v.flag;
        case BenchValue::INT:
            return v.whole;
        case BenchValue::REAL:
            return v.real;
        case BenchValue::TEXT:
            return v.text;
        case BenchValue::IDS:
            return v.ids;
        case BenchValue::PAIR: {
            // Whole numbers as such ({"min": 15, "max": 35}), others as they are (23.5).
            json j = json::object();
            for (int i = 0; i < 2; i++) {
                // 15.0 is written as 15, while 23.5 keeps its fraction. The bound of 1e15 keeps
                // the cast inside int64_t, where a larger double could make it undefined. An
                // infinite or NaN side takes the other branch, and the library writes it as null.
                double x = v.pair[i];
                if (std::isfinite(x) && x == std::floor(x) && std::fabs(x) < 1e15)
                    j[v.names[i]] = (int64_t)x;
                else
                    j[v.names[i]] = x;
            }
            return j;
        }
        default:
            return nullptr;
    }
}

// A median in its unit (twice its steps over perUnit); null without a reading, or when it
// lay beyond the counted window and only a bound of it is known.
json medianJson(const BenchMedian& m, int perUnit) {
    // The median is kept doubled so that one lying midway between two steps is still a whole
    // number. With perUnit 20, 470 gives 23.5 and 460 gives 23, written as a whole number; with
    // perUnit 2, 91 gives 45.5.
    if (m.kind != BENCH_MEDIAN_EXACT) return nullptr;
    double v = (double)m.twice / perUnit;
    return v == std::floor(v) ? json((int64_t)v) : json(v);
}

std::string addressText(uint32_t a) {
    // The highest byte comes first, so the value must be in host order with the first part of the
    // address on top.
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." +
           std::to_string((a >> 8) & 255) + "." + std::to_string(a & 255);
}

// Every gateway link of the run, as the link events told it.
json linksJson(const BenchRun& run) {
    json list = json::array();
    // A time of 0, an address of 0 and a negative end cause all mark what has not happened or is
    // not known, and become null, so that no reader sees a date from 1970. A link still open at
    // the end thus has a null "ended".
    for (int i = 0; i < run.linkCount; i++) {
        const BenchLink& l = run.links[i];
        json j;
        j["connection"] = l.conn;
        j["connected"] = l.connectedMs ? json(isoTime(l.connectedMs)) : json(nullptr);
        j["authenticated"] = l.authenticatedMs ? json(isoTime(l.authenticatedMs)) : json(nullptr);
        j["ended"] = l.endedMs ? json(isoTime(l.endedMs)) : json(nullptr);
        j["end_cause"] = l.endCause >= 0 ? json(netEndCauseName(l.endCause)) : json(nullptr);
        for (int r = 0; r < NET_DROP_REASONS; r++) j["frames_dropped"][kDropNames[r]] = l.drops[r];
        j["heartbeat_gaps"] = gapsJson(l.gaps, l.gapMinMs, l.gapMaxMs, l.gapSumMs);
        j["address"] = l.peerAddr ? json(addressText(l.peerAddr)) : json(nullptr);
        list.push_back(j);
    }
    return list;
}

json linkJson(const NetStats* st) {
    // Without link statistics the whole value is null. recordObject relies on this when it decides
    // whether a series may be added.
    if (!st) return nullptr;
    json j;
    // These are totals over all connections; what concerns the gateway's own link is gathered in
    // "gateway" below.
    j["connections_accepted"] = st->connsAccepted;
    j["connections_turned_away"] = st->connsTurnedAway;
    j["logins_answered"] = st->loginsAnswered;
    j["logins_refused_name"] = st->loginsRefusedName;
    j["logins_paced"] = st->loginsPaced;
    j["digests_accepted"] = st->digestsAccepted;
    j["digests_refused"] = st->digestsRefused;
    j["challenges_expired"] = st->challengesExpired;
    j["heartbeats"] = st->heartbeats;
    j["data_reports"] = st->dataReports;
    for (int c = 0; c < NET_STATS_COMMANDS; c++)
        j["frames_by_command"][kCommandNames[c]] = st->framesByCommand[c];
    j["bytes_received"] = st->bytesReceived;
    for (int r = 0; r < NET_DROP_REASONS; r++) j["frames_dropped"][kDropNames[r]] = st->framesDropped[r];
    j["bytes_skipped"] = st->bytesSkipped;
    for (int e = 0; e < NET_END_CAUSES; e++) j["link_ends"][endKey(e)] = st->linkEnds[e];
    const NetGatewayLink& g = st->gateway;
    // A serial of 0 means that there is no gateway link to describe, so its other fields are not
    // read.
    if (g.serial == 0) {
        j["gateway"] = nullptr;
    } else {
        // The reference points into j. An ordered_json object keeps its fields in a vector, so
        // adding another key to j while gw is in use could move them and leave gw dangling; add
        // new fields of j before this line.
        json& gw = j["gateway"];
        gw["connection"] = g.serial;
        gw["live"] = g.live != 0;
        gw["connected"] = isoTime(g.connectedMs);
        gw["authenticated"] = isoTime(g.authenticatedMs);
        // While the link is live its end time and cause hold nothing to report, so both are null
        // whatever the fields contain.
        gw["ended"] = g.live ? json(nullptr) : json(isoTime(g.endedMs));
        gw["end_cause"] = g.live ? json(nullptr) : json(endKey(g.endCause));
        gw["heartbeat_gaps"] = gapsJson(g.gaps.count, g.gaps.minMs, g.gaps.maxMs, g.gaps.sumMs);
        gw["frames_dropped"] = g.framesDropped;
        gw["bytes_skipped"] = g.bytesSkipped;
    }
    return j;
}

json reportJson(const TransmitterReport* r) {
    json j;
    j["battery"] = r->reading.battery;
    j["rssi"] = r->rssi;
    // A sensor that is not connected and a low battery bring no measurement, so "temperature" and
    // "humidity" are absent there, not null. A reader must look at "status" first. Tenths become
    // degrees: 235 is written as 23.5.
    switch (r->reading.kind) {
        case NET_REPORT_NOT_CONNECTED:
            j["status"] = "sensor-not-connected";
            break;
        case NET_REPORT_LOW_BATTERY:
            j["status"] = "low-battery";
            break;
        default:
            j["status"] = "reading";
            j["temperature"] = r->reading.tenths / 10.0;
            j["humidity"] = r->reading.humidity;
    }
    return j;
}

// The slot index i joins three arrays: the summary's slots, txReadings and txSeries must describe
// the same transmitter at the same index. With series false the raw text is left out, as the
// one-line result goes through dump, which would write it as a quoted string.
json transmittersJson(const BenchReport& report, const BenchRun& run, bool series) {
    const BenchSummary& s = run.summary;
    json list = json::array();
    for (int i = 0; i < s.count; i++) {
        const BenchTransmitter& t = s.slots[i];
        json j;
        j["id"] = t.id;
        j["reports"] = t.reports;
        j["first_seen"] = isoTime(t.firstMs);
        j["last_seen"] = isoTime(t.lastMs);
        j["last"] = reportJson(&t.last);
        j["readings"] = t.readings;
        // The minima and maxima hold a measurement only once a reading has come, hence the null.
        // Battery and signal need no such test, since each report carries them.
        j["temperature_min"] = t.readings ? json(t.minTenths / 10.0) : json(nullptr);
        j["temperature_max"] = t.readings ? json(t.maxTenths / 10.0) : json(nullptr);
        j["humidity_min"] = t.readings ? json(t.minHumidity) : json(nullptr);
        j["humidity_max"] = t.readings ? json(t.maxHumidity) : json(nullptr);
        j["battery_min"] = t.minBattery;
        j["sensor_faults"] = t.sensorFaults;
        j["low_battery"] = t.lowBattery;
        j["rssi_min"] = t.minRssi;
        j["rssi_max"] = t.maxRssi;
        // The silence still open at the end counts.
        int64_t open = run.endClockMs ? std::max<int64_t>(run.endClockMs - t.lastClockMs, 0) : 0;
        // The longer of the longest gap between reports and the silence since the last one. With a
        // longest gap of 42000 ms and a last report 61500 ms before the end this gives 61.5.
        // Without an end time the open silence counts as 0.
        j["longest_silence_s"] = std::max(t.maxGapMs, open) / 1000.0;
        // Bound by reference, for the helpers below take the address of the run's own data.
        const BenchTxReadings& x = run.txReadings[i];
        j["longest_unchanged_s"] =
            x.readings ? json(std::max(x.longestSameMs, benchReadingsSameFor(&x, run.endClockMs)) / 1000.0)
                       : json(nullptr);
        // The medians where a reference judged them: counted step by step around it.
        if (run.plan.tempRef.on) j["temperature_median"] = medianJson(benchTempMedian(&x), 20);
        // The divisor of 2 only undoes the doubling, as humidity is counted in whole steps; the
        // temperature's 20 also turns tenths into degrees.
        if (run.plan.humidityRef.on) j["humidity_median"] = medianJson(benchHumidityMedian(&x), 2);
        // The depth of 3 is where appendPretty stands at this point: the record's fields are at 1,
        // the transmitters in their list at 2, and their fields at 3. If the list moves to another
        // level, this number must follow.
        if (series) j["series"] = txSeriesText(run.txSeries[i], report.startedClockMs, 3);
        list.push_back(j);
    }
    return list;
}

// The requested checks; for the verdict "error" they were never judged.
std::vector<BenchResult> results(const BenchReport& report, const BenchRun& run) {
    // The summary lines, the verdict line, the record and the JUnit file all take their checks
    // from here, so they agree on which checks there are, on their order and on their outcomes.
    std::vector<BenchResult> list;
    for (int c = 0; c < BENCH_CHECKS; c++) {
        if (!benchRequested(run.plan, c)) continue;
        BenchResult r = benchResult(&run, c);
        // The outcome is set to a failure so that no check can read as passed in a run that broke
        // down. The limit is kept, since it comes with the request; the observed value is cleared,
        // and the run's error becomes the message.
        if (report.verdict == BENCH_VERDICT_ERROR) {
            r.outcome = BENCH_FAIL;
            r.observed = BenchValue::none();
            r.message = "not judged: " + report.error;
        }
        list.push_back(r);
    }
    return list;
}

json checksJson(const BenchReport& report, const BenchRun& run) {
    json list = json::array();
    for (const BenchResult& r : results(report, run))
        list.push_back({{"name", benchCheckName(r.check)},
                        {"limit", valueJson(r.limit)},
                        {"observed", valueJson(r.observed)},
                        {"outcome", benchOutcomeName(r.outcome)},
                        {"message", r.message}});
    return list;
}

std::string number(uint64_t v) { return std::to_string(v); }

}  // namespace

std::string benchGatewayAddress(const BenchRun& run) {
    // Goes from the newest link to the oldest and takes the first that authenticated and has an
    // address, so a stranger that connected without authenticating is passed over. If there is
    // none, the empty text becomes null in the record and is left out of the JUnit properties.
    for (int i = run.linkCount - 1; i >= 0; i--) {
        uint32_t a = run.links[i].peerAddr;
        if (run.links[i].authenticatedMs != 0 && a != 0) return addressText(a);
    }
    return "";
}

const char* benchVerdictName(int verdict) {
    // Any value without a case of its own reads as "error", so an unexpected verdict cannot pass
    // for a good one.
    switch (verdict) {
        case BENCH_VERDICT_PASS:
            return "pass";
        case BENCH_VERDICT_FAIL:
            return "fail";
        case BENCH_VERDICT_NONE:
            return "none";
        case BENCH_VERDICT_ABORTED:
            return "aborted";
        default:
            return "error";
    }
}

const char* benchOutcomeName(int outcome) {
    switch (outcome) {
        case BENCH_PASS:
            return "pass";
        case BENCH_FAIL:
            return "fail";
        // The summary line writes "not decided" with a space for people; this form with the hyphen
        // goes into the JSON.
        case BENCH_UNDECIDED:
            return "not-decided";
        default:
            return "pending";
    }
}

int benchVerdictOf(int finished) {
    // Anything but a pass or an abort counts as a failure, an undecided outcome included. The
    // verdicts "none" and "error" do not come from here and must be set elsewhere.
    return finished == BENCH_PASS      ? BENCH_VERDICT_PASS
           : finished == BENCH_ABORTED ? BENCH_VERDICT_ABORTED
                                       : BENCH_VERDICT_FAIL;
}

const char* benchEndName(int endedBy) {
    switch (endedBy) {
        case BENCH_END_CHECKS:
            return "checks";
        case BENCH_END_VIOLATION:
            return "violation";
        case BENCH_END_TIMEOUT:
            return "timeout";
        case BENCH_END_SIGNAL:
            return "signal";
        case BENCH_END_OPERATOR:
            return "operator";
        case BENCH_END_FULL_TIME:
            return "full-time";
        default:
            return "error";
    }
}

std::vector<std::string> benchSummaryLines(const BenchReport& report, const BenchRun& run) {
    // The order is fixed: the verdict first, then a line for each requested check, the link if
    // there are statistics, and the transmitters last. benchJunitXml puts the same lines into its
    // system-out.
    std::vector<std::string> lines;
    std::string v =
        std::string("-- verdict: ") + benchVerdictName(report.verdict) +
        (report.endedBy == BENCH_END_FULL_TIME ? " (ran its full time"
                                               : std::string(" (ended by ") + benchEndName(report.endedBy));
    // A negative index means that no check was violated; the test keeps it from being used to look
    // up a name.
    if (report.endedBy == BENCH_END_VIOLATION && run.violated >= 0)
        v += std::string(" of ") + benchCheckName(run.violated);
    v += ")";
    if (report.verdict == BENCH_VERDICT_ERROR && !report.error.empty()) v += ": " + report.error;
    lines.push_back(v);
    for (const BenchResult& r : results(report, run))
        lines.push_back(std::string("-- check ") + benchCheckName(r.check) + ": " +
                        (r.outcome == BENCH_UNDECIDED ? "not decided" : benchOutcomeName(r.outcome)) + ", " +
                        r.message);
    if (const NetStats* st = report.link) {
        std::string link;
        // Counts of 0 are left out, so the line tells only what happened, and with nothing to tell
        // there is no link line at all. The comma depends on whether the text is still empty,
        // because any of the first counts may be missing.
        auto add = [&](const char* what, uint64_t n) {
            if (n) link += (link.empty() ? "" : ", ") + std::string(what) + " " + number(n);
        };
        add("connections", st->connsAccepted);
        add("turned away", st->connsTurnedAway);
        add("logins refused by name", st->loginsRefusedName);
        add("logins paced", st->loginsPaced);
        add("digests refused", st->digestsRefused);
        add("challenges expired", st->challengesExpired);
        add("heartbeats", st->heartbeats);
        add("reports", st->dataReports);
        add("bytes", st->bytesReceived);
        add("dropped for a bad checksum", st->framesDropped[NET_DROP_CHECKSUM]);
        add("dropped for their length", st->framesDropped[NET_DROP_LENGTH]);
        add("dropped as an unknown command", st->framesDropped[NET_DROP_UNKNOWN_CMD]);
        add("dropped as too short a report", st->framesDropped[NET_DROP_SHORT_REPORT]);
        add("bytes skipped", st->bytesSkipped);
        // The text built for the name lives until the call to add has returned, and add copies it
        // into the line, so passing its c_str() is sound.
        for (int e = 0; e < NET_END_CAUSES; e++)
            add((std::string("ended by ") + netEndCauseName(e)).c_str(), st->linkEnds[e]);
        if (st->gateway.gaps.count) {
            // A fixed buffer is enough for two numbers; snprintf would cut longer text short
            // rather than write past the end. A gap of 14987 ms is shown as 14.987 s.
            char gaps[96];
            snprintf(gaps, sizeof(gaps), "heartbeat gaps %.3f to %.3f s", st->gateway.gaps.minMs / 1000.0,
                     st->gateway.gaps.maxMs / 1000.0);
            link += (link.empty() ? "" : ", ") + std::string(gaps);
        }
        if (!link.empty()) lines.push_back("-- link: " + link);
    }
    std::string heard = "-- transmitters heard: " + std::to_string(run.summary.count);
    for (int i = 0; i < run.summary.count; i++) {
        // Stops after 20 transmitters to keep the line readable: with 23 heard, the first 20 are
        // listed with their report counts, followed by "and 3 more".
        if (i == 20) {
            heard += " and " + std::to_string(run.summary.count - 20) + " more";
            break;
        }
        heard += (i ? ", " : ": ") + std::to_string(run.summary.slots[i].id) + " (" +
                 number(run.summary.slots[i].reports) + ")";
    }
    lines.push_back(heard);
    return lines;
}

std::string benchVerdictJson(const BenchReport& report, const BenchRun& run) {
    // The plain json type here is deliberate: it keeps its keys sorted, where the file's own alias
    // keeps them in the order written.
    nlohmann::json j;
    j["event"] = "verdict";
    j["verdict"] = benchVerdictName(report.verdict);
    j["ended_by"] = benchEndName(report.endedBy);
    if (report.endedBy == BENCH_END_VIOLATION && run.violated >= 0)
        j["violated"] = benchCheckName(run.violated);
    // The conversion rebuilds the ordered value in the sorted type, so the nested objects get
    // sorted keys as well.
    j["checks"] = nlohmann::json(checksJson(report, run));
    j["transmitters"] = run.summary.count;
    // The key is left out without link statistics, whereas the record writes a null there.
    if (report.link) j["link"] = nlohmann::json(linkJson(report.link));
    if (report.verdict == BENCH_VERDICT_ERROR) {
        j["error"] = report.error;
        j["error_code"] = errorCodeName(report.errorCode);
    }
    // Keys in alphabetical order (nlohmann::json sorts them) and "ts" last, as every
    // line of the console has them.
    std::string line = dump(j);
    // Takes off the closing brace so that "ts" can be added behind the sorted keys. The object has
    // "event" at least, so the comma always has a field before it, and dump without an indent
    // leaves nothing after the brace.
    line.pop_back();
    line += ",\"ts\":\"" + isoTime(report.endedMs) + "\"}";
    return line;
}

namespace {

// With series true the result holds raw JSON text in strings and must be written by appendPretty.
// With false it holds plain values, and dump can write it on one line.
json recordObject(const BenchReport& report, const BenchRun& run, bool series) {
    auto textOrNull = [](const std::string& s) { return s.empty() ? json(nullptr) : json(s); };
    json j;
    j["tool"] = report.tool;
    j["version"] = report.version;
    j["device"] = report.device;
    j["port"] = report.port;
    j["serial"] = textOrNull(report.serial);
    j["station"] = textOrNull(report.station);
    j["operator"] = textOrNull(report.operatorName);
    // The file and its hash go together in one object, or the plan is null.
    j["plan"] = report.planFile.empty() ? json(nullptr)
                                        : json({{"file", report.planFile}, {"sha256", report.planSha256}});
    j["gateway_address"] = textOrNull(benchGatewayAddress(run));
    j["started"] = isoTime(report.startedMs);
    j["ended"] = isoTime(report.endedMs);
    // On the session's clock, which a step of the wall clock does not move: the charts' axis.
    j["duration_s"] = report.startedClockMs && report.endedClockMs >= report.startedClockMs
                          ? json((double)(report.endedClockMs - report.startedClockMs) / 1000)
                          : json(nullptr);
    j["ended_by"] = benchEndName(report.endedBy);
    j["verdict"] = benchVerdictName(report.verdict);
    if (report.verdict == BENCH_VERDICT_ERROR) {
        j["error"] = report.error;
        j["error_code"] = errorCodeName(report.errorCode);
    }
    if (report.endedBy == BENCH_END_VIOLATION && run.violated >= 0)
        j["violated"] = benchCheckName(run.violated);
    j["checks"] = checksJson(report, run);
    j["link"] = linkJson(report.link);
    // The test on report.link matters: without statistics "link" is null, and the assignment would
    // turn it into an object holding a series alone. The depth of 2 is that of the fields inside
    // "link".
    if (series && report.link) j["link"]["series"] = linkSeriesText(run.linkSeries, report.startedClockMs, 2);
    j["links"] = linksJson(run);
    // Tells a reader whether the list above is complete: a number above 0 means that the run had
    // links which are not in it.
    j["links_not_kept"] = run.linksNotKept;
    j["transmitters"] = transmittersJson(report, run, series);
    j["transmitters_not_kept_reports"] = run.summary.reportsNotKept;
    // The key exists only for a run with a broker, so its absence differs from counts of 0.
    if (report.broker) j["mqtt"] = {{"events", report.brokerEvents}, {"dropped", report.brokerDropped}};
    return j;
}

}  // namespace

std::string benchRecordJson(const BenchReport& report, const BenchRun& run) {
    std::string out;
    // Starts at depth 0, from which the depths handed to the series functions are counted.
    appendPretty(&out, recordObject(report, run, true), 0);
    return out + "\n";
}

std::string benchResultJson(const BenchReport& report, const BenchRun& run) {
    // The same fields as the record in the same order, but on one line and without the readings
    // over time.
    return dump(recordObject(report, run, false));
}

void benchAppendXmlText(std::string* out, const std::string& text, bool attribute) {
    // Unsigned bytes, so that those above 0x7F do not turn negative while they are decoded.
    const unsigned char* p = (const unsigned char*)text.data();
    size_t n = text.size();
    for (size_t i = 0; i < n;) {
        uint32_t c;
        // Gives the number of bytes the character takes, or 0 if they are not valid UTF-8. In the
        // latter case a single byte is replaced and decoding resumes at the next, so an "a", a
        // stray 0xFF and a "b" keep both letters with one replacement character between them.
        size_t len = utf8Decode(p + i, n - i, &c);
        if (len == 0) {
            out->append("\xEF\xBF\xBD");  // not UTF-8: the replacement character
            i++;
            continue;
        }
        // Moved on before the switch, which is why the default case copies from i - len.
        i += len;
        switch (c) {
            case '&':
                out->append("&amp;");
                break;
            case '<':
                out->append("&lt;");
                break;
            case '>':
                out->append("&gt;");
                break;
            case '"':
                // A quote would end an attribute's value but is harmless in an element's text,
                // where it stays readable, as in the JSON of a check's limit.
                out->append(attribute ? "&quot;" : "\"");
                break;
            case '\t':
            case '\n':
            case '\r':
                // A parser turns them into spaces in an attribute unless they are references.
                if (attribute)
                    out->append(c == '\t' ? "&#9;" : c == '\n' ? "&#10;" : "&#13;");
                else
                    out->push_back((char)c);
                break;
            default:
                // XML 1.0 has no other controls, nor U+FFFE and U+FFFF: left out.
                if (c < 0x20 || c == 0xFFFE || c == 0xFFFF) break;
                // Copies the original bytes, so the character need not be encoded again from c.
                out->append((const char*)p + i - len, len);
        }
    }
}

std::string benchJunitXml(const BenchReport& report, const BenchRun& run) {
    // Taken once and used for the counts and for the test cases, so that both rest on the same
    // outcomes.
    std::vector<BenchResult> list = results(report, run);
    // A check not decided is an error, as a test that could not run to its end: a CI server
    // shows it red, where a skipped one would pass for harmless.
    auto isError = [&report](const BenchResult& r) {
        return report.verdict == BENCH_VERDICT_ERROR || r.outcome == BENCH_UNDECIDED;
    };
    int failures = 0, errors = 0;
    // Each check that did not pass is either an error or a failure, never both. For one passed,
    // one failed and one undecided check the suite says 3 tests, 1 failure and 1 error. If the
    // run's verdict is an error, all of them count as errors.
    for (const BenchResult& r : list)
        if (r.outcome != BENCH_PASS) (isError(r) ? errors : failures)++;
    // A run that broke down with no check requested would give an empty suite, which a CI server
    // could show as a success. It counts as one test with one error, and the case named "start"
    // near the end stands for it.
    if (report.verdict == BENCH_VERDICT_ERROR && list.empty()) errors = 1;
    int tests = list.empty() && errors ? 1 : (int)list.size();
    char seconds[32];
    // Taken from the wall clock's start and end, so it can differ from the record's "duration_s",
    // which uses the session's clock.
    snprintf(seconds, sizeof(seconds), "%.3f", (report.endedMs - report.startedMs) / 1000.0);
    // JUnit's timestamp is local time to the second without an offset; the record has both.
    std::string stamp = isoTime(report.startedMs).substr(0, 19);

    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    // Writes one attribute with a space before it, so calls can follow each other straight after
    // the tag's name. The value is escaped, but the name is not and must be a plain word.
    auto attr = [&x](const char* name, const std::string& value) {
        x += " ";
        x += name;
        x += "=\"";
        benchAppendXmlText(&x, value, true);
        x += "\"";
    };
    x += "<testsuites";
    attr("name", report.tool);
    attr("tests", std::to_string(tests));
    attr("failures", std::to_string(failures));
    attr("errors", std::to_string(errors));
    attr("time", seconds);
    // A line's CI lists its units by serial; a run without one is the device's.
    const std::string& suite = report.serial.empty() ? report.device : report.serial;
    x += ">\n  <testsuite";
    attr("name", suite);
    attr("tests", std::to_string(tests));
    attr("failures", std::to_string(failures));
    attr("errors", std::to_string(errors));
    attr("skipped", "0");
    attr("time", seconds);
    attr("timestamp", stamp);
    x += ">\n";
    // Who tested which unit where and with what, as the record says it.
    std::vector<std::pair<const char*, std::string>> props = {
        {"tool", report.tool},
        {"version", report.version},
        {"device", report.device},
        {"serial", report.serial},
        {"station", report.station},
        {"operator", report.operatorName},
        {"plan", report.planFile},
        {"plan_sha256", report.planSha256},
        {"gateway_address", benchGatewayAddress(run)},
    };
    x += "    <properties>\n";
    for (const auto& p : props) {
        // A property without a value is left out, where the record would show null.
        if (p.second.empty()) continue;
        x += "      <property";
        attr("name", p.first);
        attr("value", p.second);
        x += "/>\n";
    }
    x += "    </properties>\n";
    for (const BenchResult& r : list) {
        x += "    <testcase";
        attr("name", benchCheckName(r.check));
        attr("classname", suite);
        // The whole run's time stands in each case, so a reader that adds up the cases gets a
        // multiple of the suite's own time.
        attr("time", seconds);
        if (r.outcome == BENCH_PASS) {
            x += "/>\n";
            continue;
        }
        // The same test as for the counts above, so the elements match the numbers in the suite's
        // attributes.
        const char* element = isError(r) ? "error" : "failure";
        x += ">\n      <";
        x += element;
        attr("message", r.message);
        attr("type", benchCheckName(r.check));
        x += ">limit ";
        // The limit and the observed value are written as JSON, so a missing one reads "null" and
        // a pair shows its names. They are escaped as text, so their quotes stay as they are.
        benchAppendXmlText(&x, dump(valueJson(r.limit)), false);
        x += ", observed ";
        benchAppendXmlText(&x, dump(valueJson(r.observed)), false);
        x += "</";
        x += element;
        x += ">\n    </testcase>\n";
    }
    // The same condition that made the test count 1 with an empty list; if one changes, the other
    // must too, or the suite announces a case it does not contain.
    if (list.empty() && errors) {
        x += "    <testcase";
        attr("name", "start");
        attr("classname", suite);
        attr("time", seconds);
        x += ">\n      <error";
        attr("message", report.error);
        attr("type", errorCodeName(report.errorCode));
        x += "/>\n    </testcase>\n";
    }
    x += "    <system-out>";
    // The lines carry error messages and check messages, so they are escaped like any other text.
    for (const std::string& line : benchSummaryLines(report, run)) {
        benchAppendXmlText(&x, line, false);
        x += "\n";
    }
    x += "</system-out>\n  </testsuite>\n</testsuites>\n";
    return x;
}
