// Plan files, read with CLI11's TOML/INI reader and held to the keys a plan may set.
#include "bench/bench_plan.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <new>
#include <sstream>

#include "bench/bench_checks.h"
#include "bench/bench_station.h"
#include "settings/settings.h"

namespace {

const char* const kOtherKeys[] = {"timeout", "name", "port", "station", "operator"};

}  // namespace

bool benchPlanKeyIsCheck(const std::string& key) {
    for (int c = 0; c < BENCH_CHECKS; c++)
        if (key == benchCheckName(c)) return true;
    return false;
}

bool benchPlanKeyAllowed(const std::string& key) {
    return benchPlanKeyIsCheck(key) ||
           std::find(std::begin(kOtherKeys), std::end(kOtherKeys), key) != std::end(kOtherKeys);
}

bool benchPlanRead(const std::string& text, std::vector<std::pair<std::string, std::string>>* items,
                   std::string* error) {
    items->clear();
    if (text.find('\0') != std::string::npos) {
        *error = "the plan is not text (it holds a NUL byte)";
        return false;
    }
    std::vector<CLI::ConfigItem> read;
    try {
        std::istringstream in(text);
        read = CLI::ConfigTOML().from_config(in);
    } catch (const CLI::Error& e) {
        *error = std::string("the plan cannot be read: ") + e.what();
        return false;
    } catch (const std::bad_alloc&) {
        *error = "the plan cannot be read: out of memory";
        return false;
    }
    bool anyCheck = false;
    for (const CLI::ConfigItem& item : read) {
        if (item.name == "++" || item.name == "--") continue;  // a section opens or closes
        if (!item.parents.empty() && !(item.parents.size() == 1 && item.parents[0] == "default")) {
            *error = "the plan's key \"" + item.fullname() + "\" is in a section; a plan has none";
            return false;
        }
        if (!benchPlanKeyAllowed(item.name)) {
            *error = "a plan may not set \"" + item.name +
                     "\": it holds only checks, timeout, name, port, station and operator";
            return false;
        }
        for (const auto& seen : *items)
            if (seen.first == item.name) {
                *error = "the plan sets \"" + item.name + "\" twice";
                return false;
            }
        std::string value;
        for (size_t i = 0; i < item.inputs.size(); i++) value += (i ? "," : "") + item.inputs[i];
        items->emplace_back(item.name, value);
        anyCheck = anyCheck || benchPlanKeyIsCheck(item.name);
    }
    if (!anyCheck) {
        *error = "the plan holds no check: a run without one proves nothing";
        return false;
    }
    return true;
}

bool benchUnitTextUsable(const std::string& text, std::string* why) {
    if (text.empty()) {
        *why = "empty";
        return false;
    }
    if (text.size() > 128) {
        *why = "longer than 128 bytes";
        return false;
    }
    // Well-formed UTF-8 without C0 or C1 controls: the records and reports show it as it is.
    const unsigned char* p = (const unsigned char*)text.data();
    size_t n = text.size();
    for (size_t i = 0; i < n;) {
        unsigned char c = p[i];
        size_t len = c < 0x80                ? 1
                     : c >= 0xC2 && c < 0xE0 ? 2
                     : c >= 0xE0 && c < 0xF0 ? 3
                     : c >= 0xF0 && c < 0xF5 ? 4
                                             : 0;
        uint32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
        bool ok = len != 0 && i + len <= n;
        for (size_t k = 1; ok && k < len; k++) {
            ok = (p[i + k] & 0xC0) == 0x80;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        static const uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
        ok = ok && cp >= least[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        if (!ok) {
            *why = "not UTF-8 text";
            return false;
        }
        if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
            *why = "it holds a control character";
            return false;
        }
        i += len;
    }
    return true;
}

void benchAddCheckOptions(CLI::App* app, BenchPlanOptions* o, const std::string& group) {
    BenchPlan& plan = o->plan;
    app->add_flag("--exit-on-online", plan.online, "a gateway authenticates")->group(group);
    app->add_option("--expect-transmitters", plan.transmitters, "N distinct transmitters report")
        ->check(CLI::Range(1, TX_MAX_TRANSMITTERS))
        ->group(group);
    app->add_option("--expect-ids", o->idsText,
                    "each of these transmitters reports: ids and ranges such as 1-8,12 (at most 500 ids)")
        ->type_name("LIST")
        ->group(group);
    app->add_flag("--only-expected-ids", plan.onlyExpected,
                  "a report from a transmitter not in --expect-ids fails the run")
        ->group(group);
    app->add_option("--reports-per-transmitter", plan.reportsEach,
                    "each expected transmitter (without --expect-ids: each one heard, judged at the end) "
                    "reports at least K times")
        ->check(CLI::Range(1, 1000000000))
        ->group(group);
    app->add_option("--min-battery", plan.minBattery,
                    "a report below PCT percent battery, or flagged low battery, fails the run")
        ->type_name("PCT")
        ->check(CLI::Range(0, 150))
        ->group(group);
    app->add_flag("--no-sensor-faults", plan.noSensorFaults,
                  "a report of a sensor not connected or not detected fails the run")
        ->group(group);
    app->add_option(
           "--max-heartbeat-gap", plan.maxHeartbeatGap,
           "once authenticated, a gap between heartbeats (or to the first) above SECONDS fails the run")
        ->type_name("SECONDS")
        ->group(group);
    app->add_flag("--no-bad-frames", plan.noBadFrames,
                  "a frame dropped on the gateway's connection fails the run")
        ->group(group);
    app->add_flag("--no-link-drop", plan.noLinkDrop,
                  "losing the authenticated link before the run ends fails it")
        ->group(group);
    app->add_option("--min-rssi", plan.minRssi, "a report with a signal below DBM fails the run")
        ->type_name("DBM")
        ->check(CLI::Range(-128, 127))
        ->group(group);
    app->add_option("--max-report-gap", plan.maxReportGap,
                    "each expected transmitter (without --expect-ids: each one heard) reports at least every "
                    "SECONDS once it has, and an expected one within SECONDS of the authentication; a longer "
                    "silence fails the run")
        ->type_name("SECONDS")
        ->group(group);
}

bool benchPlanApply(CLI::App* app, const std::string& text, std::string* error) {
    std::vector<std::pair<std::string, std::string>> items;
    if (!benchPlanRead(text, &items, error)) return false;
    for (const auto& item : items) {
        CLI::Option* o = app->get_option_no_throw("--" + item.first);
        if (!o || o->count() > 0) continue;
        try {
            o->add_result(item.second);
            o->run_callback();
        } catch (const CLI::Error& e) {
            *error = item.first + ": " + e.what();
            return false;
        }
    }
    return true;
}

bool benchPlanSettle(const CLI::App& app, BenchPlanOptions* o, std::string* error) {
    BenchPlan& plan = o->plan;
    plan.idsGiven = app.count("--expect-ids") > 0 || !o->idsText.empty();
    o->timeoutGiven = app.count("--timeout") > 0 || o->timeout != 0;
    o->gapGiven = app.count("--max-heartbeat-gap") > 0 || plan.maxHeartbeatGap != 0;
    o->reportGapGiven = app.count("--max-report-gap") > 0 || plan.maxReportGap != 0;
    // The comparisons are written so that NaN fails them.
    if (o->reportGapGiven && !(plan.maxReportGap > 0 && plan.maxReportGap <= BENCH_MAX_SECONDS)) {
        *error = "--max-report-gap must be a number of seconds above 0 and at most one year";
        return false;
    }
    if (o->timeoutGiven && !(o->timeout > 0 && o->timeout <= BENCH_MAX_SECONDS)) {
        *error = "--timeout must be a number of seconds above 0 and at most " +
                 std::to_string((long long)BENCH_MAX_SECONDS) + " (one year)";
        return false;
    }
    if (o->gapGiven && !(plan.maxHeartbeatGap > 0 && plan.maxHeartbeatGap <= BENCH_MAX_SECONDS)) {
        *error = "--max-heartbeat-gap must be a number of seconds above 0 and at most one year";
        return false;
    }
    if (plan.idsGiven) {
        std::string why;
        if (!benchParseIds(o->idsText, &plan.ids, &why)) {
            *error = "--expect-ids: " + why;
            return false;
        }
    }
    if (plan.onlyExpected && plan.ids.empty()) {
        *error = "--only-expected-ids needs --expect-ids";
        return false;
    }
    return true;
}

bool benchPlanLoad(const std::string& path, BenchPlanFile* out, std::string* error) {
    *out = BenchPlanFile();
    std::string text;
    if (settingsReadFile(path, &text, error) != SETTINGS_OK) {
        if (error->empty()) *error = "cannot read " + path;
        return false;
    }
    try {
        CLI::App app;
        benchAddCheckOptions(&app, &out->options, "checks");
        app.add_option("--timeout", out->options.timeout);
        app.add_option("--name", out->name);
        app.add_option("--port", out->port);
        app.add_option("--station", out->station);
        app.add_option("--operator", out->operatorName);
        if (!benchPlanApply(&app, text, error) || !benchPlanSettle(app, &out->options, error)) return false;
    } catch (const std::bad_alloc&) {
        *error = "out of memory";
        return false;
    }
    for (const std::string* t : {&out->station, &out->operatorName}) {
        std::string why;
        if (!t->empty() && !benchUnitTextUsable(*t, &why)) {
            *error = (t == &out->station ? "station: " : "operator: ") + why;
            return false;
        }
    }
    out->sha256 = benchSha256Hex(text);
    return true;
}
