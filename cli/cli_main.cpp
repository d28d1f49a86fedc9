// vorstal-cli: the console without a window, for Linux benches and production lines.
// Same authentication, supervision and log lines as the window; an exit code for scripts.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_checks.h"
#include "bench/bench_error.h"
#include "bench/bench_plan.h"
#include "bench/bench_record.h"
#include "bench/bench_record_files.h"
#include "bench/bench_station.h"
#include "bench/bench_table.h"
#include "bench/bench_unit.h"
#include "cli/cli_db.h"
#include "cli/cli_db_lines.h"
#include "cli/cli_format.h"
#include "cli/cli_input.h"
#include "cli/cli_mqtt.h"
#include "cli/cli_options.h"
#include "cli/cli_output.h"
#include "cli/cli_passwords.h"
#include "cli/cli_platform.h"
#include "cli/cli_port_owner.h"
#include "cli/cli_table.h"
#include "cli/cli_view.h"
#include "display/display_model.h"
#include "display/panel_params.h"
#include "display/texts.h"
#include "protocol/dbg.h"
#include "protocol/time_text.h"
#include "server/net_events.h"
#include "server/net_server.h"
#include "server/net_socket.h"
#include "settings/file_replace.h"
#include "settings/settings.h"
#include "settings/text_convert.h"

namespace {

// How long an ending run may go on writing out: a service manager waits some seconds for
// a stop, and a reader far behind would otherwise hold the end for minutes.
using Clock = std::chrono::steady_clock;
constexpr auto END_WITHIN = std::chrono::seconds(3);

// The stop signal that ended the run, if one did; one more ends it at once.
int stopSignalsAtEnd = 0;
bool stopRepeated() { return cliStopSignals() > stopSignalsAtEnd; }

// The trace goes to standard error through a stream of its own that drops (and counts)
// what a reader that does not keep up cannot take: a trace must never slow the session.
constexpr size_t TRACE_BUFFER = 4 * 1024 * 1024;
OutStream* traceOut;

void traceToStderr(const char* text) {
    // The trace ends its lines with "\r\n" for Windows debuggers; a terminal wants "\n".
    char line[1024];
    size_t n = 0;
    for (const char* p = text; *p; p++) {
        if (*p != '\r') line[n++] = *p;
        if (n == sizeof(line)) {
            outAppend(traceOut, line, n);
            n = 0;
        }
    }
    outAppend(traceOut, line, n);
}

// Writes out what is still buffered, until until at most, and returns status. Lines a slow
// reader did not take are counted on standard error; when the writing was cut short, the
// process ends at once instead of hanging in the C library's exit-time flush.
int finish(int status, Clock::time_point until) {
    uint64_t notWritten = 0, traceNotWritten = 0;
    bool written = outFinish(outStdout, 1000, until, stopRepeated, &notWritten);
    // Standard error may be stalled too (or be the same slow pipe): the count goes through
    // a stream of its own, given a short while.
    OutStream* err = traceOut;
    if (notWritten) {
        if (!err) err = outOpen(stderr, 0);
        char line[128];
        snprintf(line, sizeof(line), "vorstal-cli: %llu lines not written: standard output %s\n",
                 (unsigned long long)notWritten, outReaderGone(outStdout) ? "was closed" : "did not keep up");
        outAppend(err, line, strlen(line));
    }
    if (err) {
        // Even after a second stop signal the count gets its short while.
        auto errUntil = Clock::now() + std::chrono::milliseconds(200);
        if (!stopRepeated()) errUntil = std::max(until, errUntil);
        if (!outFinish(err, 1000, errUntil, nullptr, &traceNotWritten)) written = false;
    }
    // So too when the broker's thread was left in a lookup that does not answer.
    if (!written || mqttLeftBehind()) std::_Exit(status);
    return status;
}

// The device name as the gateway sends it: exact GBK of at most 31 bytes. An empty name
// is left to the panel check, which has the window's message for it.
bool convertName(const std::string& name, std::string* gbk) {
    if (!utf8ToGbkExact(name, gbk)) {
        fprintf(stderr,
                "vorstal-cli: the device name is not UTF-8 text that code page 936 (GBK) can hold exactly\n");
        return false;
    }
    if (gbk->size() > NET_NAME_SIZE - 1) {
        fprintf(
            stderr,
            "vorstal-cli: the device name is %s bytes in code page 936 (GBK), more than the gateway's 31\n",
            std::to_string(gbk->size()).c_str());
        return false;
    }
    return true;
}

// The run: a station of one unit, armed when the port opens, as the window's station is
// armed for each unit. The session hands it every event before the display sees it; the
// main loop gives it the time and ends it.
BenchStation station;

void judgeEvent(const NetEvent* e) { benchUnitEvent(&station, e); }

// Where a unit's records go: files named on the command line, and a records folder.
struct RecordsTo {
    std::string record, junit, report, folder;
    bool junitInFolder = false;  // a JUnit file is a verdict: filed only when the run checks
};

// What filing a unit left: the files in the records folder, and the first fault, if any.
struct Filed {
    std::vector<std::string> files;
    std::string fault;
    std::string record;  // the record file written, the records folder's first; "" when none was
};

// Writes the records asked for; false when one could not be written (each said on standard
// error). In the records folder under the unit's name, never over a file; *filed, when
// given, says where.
bool writeRecords(const RecordsTo& to, const BenchUnitDone& done, Filed* filed = nullptr) {
    // The record apart from the others, so that the database learns whether it was written.
    std::vector<std::string> faults = benchWriteRecords({to.record, "", ""}, done.recordJson, done.junitXml);
    std::string record = to.record.empty() || !faults.empty() ? "" : to.record;
    std::vector<std::string> more =
        benchWriteRecords({"", to.junit, to.report}, done.recordJson, done.junitXml);
    faults.insert(faults.end(), more.begin(), more.end());
    std::vector<std::string> files;
    if (!to.folder.empty()) {
        more = benchFileRecords(to.folder, done.name, to.junitInFolder, true, done.recordJson, done.junitXml,
                                &files);
        faults.insert(faults.end(), more.begin(), more.end());
        // The record comes first, and only when it was written.
        const std::string json = ".json";
        if (!files.empty() && files[0].size() > json.size() &&
            files[0].compare(files[0].size() - json.size(), json.size(), json) == 0)
            record = files[0];
    }
    for (const std::string& f : faults) fprintf(stderr, "vorstal-cli: %s\n", f.c_str());
    if (filed) {
        filed->files = files;
        filed->fault = faults.empty() ? "" : faults[0];
        filed->record = record;
    }
    return faults.empty();
}

// With --table the log is not written: the table has the terminal until the run ends,
// and the summary then goes to the terminal itself.
bool summaryToTerminal = false;

// Where a unit went with --db, for its summary and its result.
struct Stored {
    bool asked = false;  // --db
    CliDbOutcome outcome;
};

// A unit's summary lines (or its verdict object); with unit, numbered so, the line saying
// its verdict and where its records went follows; with --db, the database's line last.
std::string unitText(bool json, const BenchUnitDone& done, uint64_t unit, const std::string& serial,
                     const Filed& filed, const Stored& stored = Stored()) {
    std::string text;
    if (json) {
        text =
            (stored.asked ? cliJsonWithDb(done.verdictJson, stored.outcome, true) : done.verdictJson) + "\n";
    } else {
        for (const std::string& line : done.summaryLines) text += line + "\n";
    }
    if (unit != 0) {
        const char* verdict = benchVerdictName(done.verdict);
        if (json)
            cliAppendUnitJson(&text, netWallMs(), unit, serial, verdict, filed.files, filed.fault);
        else
            cliAppendUnitText(&text, unit, serial, verdict, filed.files, filed.fault);
        text.push_back('\n');
    }
    if (stored.asked && !json) {
        cliAppendDbText(&text, stored.outcome, cliDbShown());
        text.push_back('\n');
    }
    return text;
}

// The summary lines (or the verdict object) after the log.
void showSummary(const std::string& text) {
    if (summaryToTerminal) {
        cliTableClose();
        fputs(text.c_str(), stdout);
        fflush(stdout);
        return;
    }
    outAppend(outStdout, text.data(), text.size());
}

// The table's rows and top lines, from the unit as it stands.
struct TableFill {
    std::vector<BenchRow>* rows;
    CliTableTop* top;
    bool violated, decided;
    int unitCount;  // transmitters the unit heard
};

void fillTableFrom(const BenchReport&, const BenchRun& run, void* ctx) {
    TableFill* f = (TableFill*)ctx;
    CliTableTop* top = f->top;
    benchTableRows(&run.summary, run.plan.ids, netNowMs(), benchTableLimits(run.plan), f->rows);
    const BenchLink* latest = run.linkCount ? &run.links[run.linkCount - 1] : nullptr;
    top->connected = latest && latest->authenticatedMs != 0 && latest->endedMs == 0;
    top->checks.clear();
    for (int c = 0; c < BENCH_CHECKS; c++)
        if (benchRequested(run.plan, c)) top->checks.emplace_back(benchCheckName(c), run.outcome[c]);
    f->violated = run.violated >= 0;
    f->decided = benchDecided(&run);
    f->unitCount = run.summary.count;
}

// Unit after unit: what the table last said to the operator.
std::string tableNote;
bool tableLoop = false;

void fillTable(std::vector<BenchRow>* rows, CliTableTop* top) {
    TableFill f = {rows, top, false, false, 0};
    benchUnitRead(&station, fillTableFrom, &f);
    BenchUnitView v = benchUnitView(&station);
    bool checks = !top->checks.empty();
    switch (v.state) {
        case BENCH_UNIT_TESTING:
            top->verdict = !checks ? "no checks" : f.violated ? "FAIL" : f.decided ? "PASS" : "testing";
            break;
        case BENCH_UNIT_PASS:
            top->verdict = checks ? "PASS" : "ended";
            break;
        case BENCH_UNIT_FAIL:
            top->verdict = "FAIL";
            break;
        case BENCH_UNIT_ABORTED:
            top->verdict = "ABORTED";
            break;
        case BENCH_UNIT_UNFILED:
            top->verdict = "NOT FILED";
            break;
        case BENCH_UNIT_WAITING:
            top->verdict = "waiting for the gateway";
            break;
        case BENCH_UNIT_REMOVE:
            top->verdict = "remove the last unit";
            break;
        default:
            top->verdict = tableLoop ? "scan a serial" : "waiting";
    }
    // Armed, the last unit's rows go: the next unit's are about to come.
    if (v.state == BENCH_UNIT_WAITING || v.state == BENCH_UNIT_REMOVE) rows->clear();
    bool ended =
        v.state != BENCH_UNIT_TESTING && v.state != BENCH_UNIT_WAITING && v.state != BENCH_UNIT_REMOVE;
    top->unit = v.state == BENCH_UNIT_TESTING || (ended && v.units > 0) ? v.units : v.units + 1;
    top->serial = v.serial;
    top->note = tableNote;
    // The log's count is the whole session's; unit after unit, the unit's own.
    top->count = tableLoop ? f.unitCount : uiModelTransmitterCount();
}

int64_t wallNowMs() { return netWallMs(); }

// The end of a run published to a broker: the status, the result (the test record), what
// is left of the events until until at most, and the "-- mqtt" line (or its JSON object).
void endBroker(bool json, int transmitters, const std::string& result, Clock::time_point until) {
    mqttStatus("stopped", transmitters);
    if (!result.empty()) mqttResult(result);
    uint64_t unsent = mqttStop(until, stopRepeated);
    std::string text;
    if (json)
        cliAppendBrokerSummaryJson(&text, netWallMs(), mqttEvents(), mqttDropped(), unsent);
    else
        cliAppendBrokerSummaryText(&text, mqttEvents(), mqttDropped(), unsent);
    text.push_back('\n');
    outAppend(outStdout, text.data(), text.size());
}

// The run's state from set-up to end.
struct Run {
    Options o;
    BenchReport report;  // the run's who, where and with what: the unit's report starts from it
    bool checking = false, broker = false;
    bool db = false;          // --db: each unit is stored once its records are written
    int64_t stopClockMs = 0;  // netNowMs when a stop signal (or q) came: the run ended then
    PanelParams params;
    NetStats stats;
    int endedBy = BENCH_END_SIGNAL;
};

RecordsTo recordsOf(const Run* r) {
    const Options& o = r->o;
    return {o.recordPath, o.junitPath, o.reportPath, o.recordsDir, r->checking};
}

// The local time a unit's files are named by, from the wall clock of its end.
void stampFor(BenchUnitNow* now) {
    now->localStamp.clear();
    timeAppendStamp(&now->localStamp, now->wallMs);
}

// The exit status of a judged run.
int exitStatus(const BenchUnitDone& done) {
    return done.verdict == BENCH_VERDICT_PASS || done.verdict == BENCH_VERDICT_NONE ? EXIT_DONE
           : done.verdict == BENCH_VERDICT_ERROR                                    ? EXIT_BAD_SETUP
                                                                                    : EXIT_EXPECTATION_UNMET;
}

BenchUnitNow nowFor(const Run* r, bool link) {
    BenchUnitNow now;
    now.clockMs = netNowMs();
    now.wallMs = wallNowMs();
    if (link) now.link = &r->stats;
    if (r->broker) {
        now.broker = true;
        now.brokerEvents = mqttEvents();
        now.brokerDropped = mqttDropped();
    }
    return now;
}

Stored storeUnit(Run* r, const BenchUnitDone& done, const Filed& filed);

// Writes the records of a run that could not start, with the verdict "error" and code (a
// BenchErrorCode), and stores them once the database is open; *done, when given, gets them.
// The message is the caller's to say.
int setupError(Run* r, int code, const std::string& why, BenchUnitDone* done = nullptr) {
    BenchUnitDone mine;
    if (!done) done = &mine;
    BenchUnitNow now = nowFor(r, false);
    stampFor(&now);
    benchUnitError(&station, why, code, now, done);
    Filed filed;
    writeRecords(recordsOf(r), *done, &filed);
    // Once the database is open, a bench that could not test is in the line's history too:
    // the yield counts it apart, never as a pass.
    storeUnit(r, *done, filed);
    return EXIT_BAD_SETUP;
}

// Says why on standard error and leaves the records of a run that could not start.
int badParameter(Run* r, int code, const std::string& why) {
    fprintf(stderr, "vorstal-cli: %s\n", why.c_str());
    return setupError(r, code, why);
}

// A value as an error message quotes it: at most 64 bytes, no control character.
std::string shown(const std::string& value) {
    std::string v = value.size() > 64 ? value.substr(0, 64) + "..." : value;
    for (char& c : v)
        if ((unsigned char)c < 0x20 || c == 0x7F) c = '?';
    return v;
}

// Before anything is written, and then nothing at all: an output that would replace a
// device, a FIFO, a folder, another output or a file the run reads. Returns -1 or the exit
// status.
int checkOutputs(Run* r) {
    Options& o = r->o;
    std::string clash;
    if (!benchOutputsUsable(
            {{"--record", o.recordPath}, {"--junit", o.junitPath}, {"--report", o.reportPath}},
            {{"--plan", o.planPath},
             {"--config", o.config},
             {"--mqtt-ca", o.mqtt.caFile},
             {"--mqtt-password-file", o.mqtt.passwordFile}},
            &clash)) {
        fprintf(stderr, "vorstal-cli: %s\n", clash.c_str());
        return EXIT_BAD_SETUP;
    }
    // Unit after unit, a file named once would hold only the last unit.
    for (const BenchNamedFile& f : std::vector<BenchNamedFile>{
             {"--record", o.recordPath}, {"--junit", o.junitPath}, {"--report", o.reportPath}}) {
        if (!o.loop || f.path.empty()) continue;
        fprintf(stderr,
                "vorstal-cli: %s with --loop: every unit would replace the last unit's file; use --records "
                "DIR, which files each unit under a name of its own\n",
                f.what.c_str());
        return EXIT_BAD_SETUP;
    }
    // Found before the port opens, not at the first unit's end.
    std::string why;
    if (!o.recordsDir.empty() && !benchFolderUsable("--records", o.recordsDir, &why)) {
        fprintf(stderr, "vorstal-cli: %s\n", why.c_str());
        return EXIT_BAD_SETUP;
    }
    return -1;
}

// Every output's folder exists and can be written, before the port opens: a mistyped
// path must not cost the run at its end. An output that cannot be written is left out and
// the others get the error record. Returns -1 or the exit status.
int checkOutputFolders(Run* r) {
    Options& o = r->o;
    std::string first;
    for (std::string* path : {&o.recordPath, &o.junitPath, &o.reportPath}) {
        const char* what = path == &o.recordPath ? "--record" : path == &o.junitPath ? "--junit" : "--report";
        std::string why;
        if (benchOutputFoldersUsable({{what, *path}}, &why)) continue;
        fprintf(stderr, "vorstal-cli: %s\n", why.c_str());
        if (first.empty()) first = why;
        path->clear();
    }
    return first.empty() ? -1 : setupError(r, BENCH_ERROR_NO_OUTPUT_FOLDER, first);
}

// The port's text as the panel reads it, and --bind; said in English beside the panel's
// own line. Before the password is asked for: nobody types one to learn the port is wrong.
int checkListening(Run* r) {
    Options& o = r->o;
    PanelParams probe;
    int check = panelCheckParams(o.port.c_str(), "-", "-", &probe);
    if (check == PANEL_PORT_EMPTY || check == PANEL_PORT_FORMAT) {
        cliPrintError(panelParamMessage(check));
        std::string why =
            check == PANEL_PORT_EMPTY
                ? "--port is empty: the listening port is a whole number from 1 to 65535; give one, e.g. "
                  "--port "
                  "8800"
                : "--port " + shown(o.port) +
                      ": not a port: a port is a whole number from 1 to 65535; give one such as --port 8800";
        fprintf(stderr, "vorstal-cli: %s\n", why.c_str());
        // The record's text stays the panel's, as readers of older records know it.
        return setupError(r, BENCH_ERROR_BAD_PORT, gbkToUtf8(panelParamMessage(check)));
    }
    uint32_t addr;
    if (!o.bind.empty() && !netParseIpv4(o.bind.c_str(), &addr))
        return badParameter(r, BENCH_ERROR_BAD_BIND,
                            "--bind " + shown(o.bind) +
                                ": not a numeric IPv4 address: give one of this machine's addresses, such as "
                                "127.0.0.1, or leave --bind out to listen on every address");
    return -1;
}

// Who, where and with what the run tests, loaded into the station: an error record from
// here on lists the checks asked for.
void loadRun(Run* r) {
    Options& o = r->o;
    BenchReport& report = r->report;
    report.version = VORSTAL_VERSION;
    report.device = o.name;
    report.port = atoi(o.port.c_str());
    report.startedMs = wallNowMs();
    report.startedClockMs = netNowMs();
    report.serial = o.serial;
    report.station = o.station.empty() ? benchHostName() : o.station;
    report.operatorName = o.operatorName;
    if (!o.planPath.empty()) {
        report.planFile = o.planPath;
        report.planSha256 = o.planSha256;
    }
    BenchUnitDone none;
    // Unit after unit, a unit starts as the window's does, at its gateway's login: a gateway
    // that logs in again after its unit was judged starts nothing until the next serial.
    benchUnitLoad(&station, o.checks, report, o.loop ? BENCH_UNIT_AT_LOGIN : BENCH_UNIT_AT_ARMING,
                  BenchUnitNow(), &none);
}

// --db as far as it can be checked without the database. Returns -1 or the exit status.
int checkDatabase(Run* r) {
    Options& o = r->o;
    const int BAD_DB = BENCH_ERROR_BAD_DB;
    if (!cliDbBuilt())
        return badParameter(r, BAD_DB,
                            "this build has no results database (--db): leave out --db, and store the "
                            "records folder with vorstal-db import on a Linux machine of the line");
    std::string why, file;
    if (!cliDbTarget(o.db, &file, &why)) return badParameter(r, BAD_DB, "--db: " + why);
    // The record file is the unit's first copy; the spool beside it keeps what the database
    // cannot take.
    if (o.recordsDir.empty() && o.recordPath.empty())
        return badParameter(r, BENCH_ERROR_BAD_OPTION,
                            "--db needs the unit's record file first: give --records DIR (each unit filed "
                            "there, and units the database cannot take kept in DIR/db-spool until it can) "
                            "or --record FILE");
    if (file.empty()) return -1;
    if (!benchOutputFoldersUsable({{"--db", file}}, &why)) return badParameter(r, BAD_DB, why);
    if (!benchOutputsUsable({{"--db", file}},
                            {{"--record", o.recordPath},
                             {"--junit", o.junitPath},
                             {"--report", o.reportPath},
                             {"--plan", o.planPath},
                             {"--config", o.config}},
                            &why))
        return badParameter(r, BAD_DB, why);
    return -1;
}

// The options that cannot go together or cannot be used, each refused with its record.
// Returns -1 or the exit status.
int checkOptions(Run* r, const SetupFault& planError) {
    Options& o = r->o;
    if (planError.code != BENCH_ERROR_NONE) return badParameter(r, planError.code, planError.why);
    int status = checkListening(r);
    if (status >= 0) return status;
    const int BAD = BENCH_ERROR_BAD_OPTION;
    if (o.table) {
        std::string why;
        if (!cliTableCanShow(o.trace, &why)) return badParameter(r, BAD, why);
        if (o.json)
            return badParameter(r, BAD, "--table shows the table instead of the log: leave out --json");
    }
    for (const std::string& name : o.unitGiven) {
        const std::string& text = name == "--serial"    ? o.serial
                                  : name == "--station" ? o.station
                                                        : o.operatorName;
        std::string why;
        if (!benchUnitTextUsable(text, &why)) return badParameter(r, BAD, name + ": " + why);
    }
    if (!o.checksError.empty()) return badParameter(r, BAD, o.checksError);
    r->checking = benchAnyRequested(o.checks.plan);
    if (o.loop && !o.serial.empty())
        return badParameter(r, BENCH_ERROR_BAD_OPTION,
                            "--serial with --loop: each unit's serial is read as it comes, one a line");
    if (o.loop && !r->checking && !(o.checks.timeout > 0))
        return badParameter(r, BENCH_ERROR_BAD_OPTION,
                            "--loop needs a check or --timeout: a unit would never end by itself");
    if (!r->checking && !o.junitPath.empty() && !o.store && !o.storeMqtt)
        return badParameter(r, BAD,
                            "--junit needs a check: a JUnit file is a verdict, and a run without a check "
                            "judges nothing");

    for (const std::string& m : o.mqttGiven) {
        if (!mqttBuilt())
            return badParameter(r, BENCH_ERROR_BROKER,
                                "this build has no MQTT support (" + m + "): leave out the MQTT options");
        if (o.mqtt.url.empty() && m != cliMqttOptions[5])
            return badParameter(r, BENCH_ERROR_BROKER,
                                m + " needs --mqtt: name the broker, or leave out " + m);
    }
    std::string brokerWhy;
    if (!o.mqtt.url.empty() && !cliSetUpBroker(o.config, &o.mqtt, &brokerWhy))
        return badParameter(r, BENCH_ERROR_BROKER, brokerWhy);
    // Storing a password stores no unit.
    return o.dbGiven && !o.store && !o.storeMqtt ? checkDatabase(r) : -1;
}

// Connects to --db's database and brings its schema up to date, before the port opens. One
// that cannot be reached now is no reason not to test: its units wait in the spool. Returns
// -1 or the exit status.
int openDatabase(Run* r) {
    const Options& o = r->o;
    if (!o.dbGiven || o.store || o.storeMqtt) return -1;
    std::string why;
    int opened = cliDbOpen(&why);
    if (opened == CLI_DB_REFUSED)
        return badParameter(r, BENCH_ERROR_BAD_DB, "--db " + cliDbShown() + ": " + why);
    if (opened == CLI_DB_UNAVAILABLE) {
        fprintf(stderr,
                "vorstal-cli: warning: --db %s cannot be reached now (%s): units are kept in the records' "
                "db-spool until it can\n",
                cliDbShown().c_str(), why.c_str());
        fflush(stderr);
    }
    r->db = true;
    return -1;
}

// The device name, the password and the port as the gateway will be served. Returns -1 or
// the exit status (a password to store ends the program here).
int resolveParams(Run* r) {
    Options& o = r->o;
    cliPlatformInit();
    if (o.store || o.storeMqtt)
        return cliStorePassword(o.config, o.passwordStdin, o.storeMqtt) ? EXIT_DONE : EXIT_BAD_SETUP;

    std::string gbkName, password;
    if (!convertName(o.name, &gbkName))
        return setupError(r, BENCH_ERROR_BAD_NAME, "the device name cannot be used");
    if (!cliResolvePassword(o.config, o.passwordStdin, &password)) {
        if (!cliStopRequested()) return setupError(r, BENCH_ERROR_NO_PASSWORD, "no usable device password");
        // Unit after unit, nothing was armed yet: no unit, nothing to file.
        if (o.loop) return EXIT_DONE;
        // Stopped at the password prompt: the run ends as a stop ends it, before the port opens.
        BenchUnitNow now = nowFor(r, false);
        stampFor(&now);
        BenchUnitDone done;
        benchUnitArm(&station, o.serial, netServerLastAccepted(), now.clockMs, now.wallMs);
        benchUnitEnd(&station, BENCH_END_SIGNAL, now, &done);
        int status = exitStatus(done);
        if (!writeRecords(recordsOf(r), done) && status == EXIT_DONE) status = EXIT_BAD_SETUP;
        return status;
    }
    int check = panelCheckParams(o.port.c_str(), gbkName.c_str(), password.c_str(), &r->params);
    std::fill(password.begin(), password.end(), '\0');
    if (check != PANEL_OK) {
        // The panel's own line, then what to do in English.
        cliPrintError(panelParamMessage(check));
        // The port was checked before; the name and the password are left.
        bool name = check == PANEL_NAME_EMPTY;
        std::string why =
            name ? "--name is empty: the gateway logs in with a device name; give the one it is "
                   "set up with, e.g. --name dev001"
                 : "no device password: " + o.config +
                       " holds none, and standard input is no terminal to ask on; store one with "
                       "vorstal-cli --store-password, or give it with --password-stdin";
        fprintf(stderr, "vorstal-cli: %s\n", why.c_str());
        return setupError(r, name ? BENCH_ERROR_BAD_NAME : BENCH_ERROR_NO_PASSWORD,
                          gbkToUtf8(panelParamMessage(check)));
    }
    r->report.port = r->params.port;
    benchUnitSetDevice(&station, r->report.device, r->report.port);
    return -1;
}

// Where the log, the table, the trace and the broker's events go. Returns -1 or the exit
// status.
int openOutputs(Run* r) {
    Options& o = r->o;
    FILE* out = stdout;
    if (o.table) {
        std::string why;
        out = fopen("/dev/null", "w");
        if (!out) return badParameter(r, BENCH_ERROR_INTERNAL, "--table: cannot open /dev/null for the log");
        if (!cliTableOpen(o.loop, &why)) return badParameter(r, BENCH_ERROR_BAD_OPTION, why);
        tableLoop = o.loop;
        summaryToTerminal = true;
    }
    outStdout = outOpen(out, 0);
    if (o.trace) {
        traceOut = outOpen(stderr, TRACE_BUFFER);
        dbgSetSink(traceToStderr);
    }
    r->broker = !o.mqtt.url.empty();
    if (r->broker) {
        // Before the network thread starts, which publishes through it from then on.
        o.mqtt.device = o.name;
        o.mqtt.port = r->params.port;
        std::string why;
        if (!mqttStart(o.mqtt, &why)) {
            fprintf(stderr, "vorstal-cli: --mqtt: %s\n", why.c_str());
            return setupError(r, BENCH_ERROR_BROKER, "--mqtt: " + why);
        }
    }
    return -1;
}

// Opens the port and arms the run's station. Returns -1 once the server listens, else the
// exit status.
int openPort(Run* r) {
    Options& o = r->o;
    cliViewSetJudge(judgeEvent);
    cliViewInstall(o.json, r->broker);
    netServerReset();
    netStartup();
    uiModelClearLog();
    // Taken before the port opens: every connection accepted after it is the run's.
    uint32_t lastAccepted = netServerLastAccepted();
    uint32_t bindAddr = 0;
    if (!o.bind.empty()) netParseIpv4(o.bind.c_str(), &bindAddr);  // checked before
    int sockErr = 0;
    int opened = netServerOpen(r->params.port, r->params.name, r->params.password, bindAddr, &sockErr);
    if (opened != 0) {
        const char* why = opened == 2 ? TXT_PORT_IN_USE : TXT_OPEN_FAILED;
        uiAddLog(why);
        if (o.table) {
            cliTableClose();
            cliPrintError(why);
        }
        std::string port = std::to_string(r->params.port), english;
        int code = BENCH_ERROR_PORT_OPEN_FAILED;
        if (opened == 2) {
            std::string owner = cliPortOwner(r->params.port);
            code = BENCH_ERROR_PORT_IN_USE;
            english = "port " + port + " is in use" + (owner.empty() ? "" : " by " + owner) +
                      ": another program listens on it; end that program, or choose another port with --port";
        } else if (opened == 3) {
            code = BENCH_ERROR_BAD_BIND;
            english = "--bind " + o.bind + ": no interface of this machine has this address (" +
                      netSockErrorText(sockErr) +
                      "): give one of its own addresses, or leave --bind out to listen on every address";
        } else {
            english =
                "cannot listen on port " + port + ": " +
                (sockErr ? netSockErrorText(sockErr) : std::string("the network thread could not start")) +
                "; choose another port with --port, or see what the system allows this user";
        }
        fprintf(stderr, "vorstal-cli: %s\n", english.c_str());
        BenchUnitDone done;
        // The record's text stays the log's line, as readers of older records know it.
        int status = setupError(r, code, opened == 3 ? english : gbkToUtf8(why), &done);
        auto endBy = Clock::now() + END_WITHIN;
        if (r->broker) endBroker(o.json, 0, done.resultJson, endBy);
        if (r->checking) showSummary(unitText(o.json, done, 0, "", Filed()));
        return finish(status, endBy);
    }
    uiAddLog(TXT_OPEN_OK);
    uiModelStarted();
    mqttStatus("listening", 0);
    // Unit after unit, each serial arms the station in its turn.
    if (!o.loop) benchUnitArm(&station, o.serial, lastAccepted, netNowMs(), wallNowMs());
    return -1;
}

// Checks the parameters, finds the password, opens the broker and the port. Returns -1
// once the server listens, else the exit status (every error leaves its record).
int setUp(Run* r, const SetupFault& planError) {
    int status = checkOutputs(r);
    if (status >= 0) return status;
    loadRun(r);
    if ((status = checkOutputFolders(r)) >= 0) return status;
    if ((status = checkOptions(r, planError)) >= 0) return status;
    if ((status = openDatabase(r)) >= 0) return status;
    if ((status = resolveParams(r)) >= 0) return status;
    if ((status = openOutputs(r)) >= 0) return status;
    return openPort(r);
}

// One pass of the main loop's housekeeping: the one-second supervision tick, like the
// window's timer, the output, the table; then a short rest.
void housekeep(Run* r, Clock::time_point* nextTick) {
    if (Clock::now() >= *nextTick) {
        netServerTick();
        *nextTick += std::chrono::seconds(1);
    }
    outFlushSoon(outStdout);
    if (traceOut) outFlushSoon(traceOut);
    if (r->o.table) cliTableStep(fillTable);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Serves the gateway until a signal, the operator (the table's q), the time-out or the
// checks end the run.
void run(Run* r) {
    auto nextTick = Clock::now() + std::chrono::seconds(1);
    for (;;) {
        if (cliStopRequested() || (r->o.table && cliTableQuitAsked())) {
            r->endedBy = cliStopRequested() ? BENCH_END_SIGNAL : BENCH_END_OPERATOR;
            r->stopClockMs = netNowMs();
            return;
        }
        // The unit's checks decided or its time up: the station says which.
        int due = benchUnitDue(&station, netNowMs());
        if (due >= 0) {
            r->endedBy = due;
            return;
        }
        housekeep(r, &nextTick);
    }
}

// Shows what arrived before the end and closes the server: nothing more can come for the
// unit afterwards. *endBy gets until when the end may write out; *endClock and *endWall
// when the server closed.
void closeServer(Clock::time_point* endBy, int64_t* endClock, int64_t* endWall) {
    // What the gateway sent before the end is shown before the connection is closed, as
    // far as the reader takes it within END_WITHIN; a further stop signal ends it at once.
    stopSignalsAtEnd = std::min(cliStopSignals(), 1);  // a second may have come while the loop slept
    *endBy = Clock::now() + END_WITHIN;
    outEnding(outStdout);
    cliWaitNetworkCaughtUp(*endBy, stopRepeated);
    // The console's own work on what had arrived may run past endBy on a slow machine; a
    // reader that keeps up still gets the rest.
    *endBy = std::max(*endBy, Clock::now() + std::chrono::seconds(1));
    outSetWaiting(outStdout, false);
    *endClock = netNowMs();
    *endWall = wallNowMs();
    uint32_t lastConn = netServerClose();
    uiModelConnectionsEnded(lastConn);
    benchUnitConnectionsEnded(&station, lastConn);
    // The thread is let go from any wait for room above, so it ends at once.
    while (netServerWaitIdle(10) != 0 && Clock::now() < *endBy + std::chrono::milliseconds(500) &&
           !stopRepeated()) {
    }
    netSetEventSink(nullptr);
}

// The time to end the unit with once the server has closed: a stop (or the operator) ends
// it when it came, so whether the time-out had passed is judged then, not after the
// catching up.
BenchUnitNow endNow(Run* r, int64_t endClock, int64_t endWall) {
    netServerStats(&r->stats);
    BenchUnitNow now = nowFor(r, true);
    bool stopped = r->endedBy == BENCH_END_SIGNAL || r->endedBy == BENCH_END_OPERATOR;
    now.clockMs = stopped && r->stopClockMs ? r->stopClockMs : endClock;
    now.wallMs = endWall;
    stampFor(&now);
    return now;
}

// Says something to the operator: on standard error, or on the table, which standard error
// would write over.
void tell(Run* r, const std::string& text) {
    if (r->o.table) {
        tableNote = text;
        return;
    }
    fprintf(stderr, "vorstal-cli: %s\n", text.c_str());
    fflush(stderr);
}

// The file name a record was filed under, without its folder and extension.
std::string stemOf(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    std::string base = path.substr(slash == std::string::npos ? 0 : slash + 1);
    size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0) base.resize(dot);
    return base;
}

// Stores the unit whose records were just written, after those waiting in the spool beside
// them; without --db, nothing. On the main thread: the network thread goes on meanwhile.
Stored storeUnit(Run* r, const BenchUnitDone& done, const Filed& filed) {
    Stored stored;
    if (!r->db) return stored;
    stored.asked = true;
    const Options& o = r->o;
    std::string folder = !o.recordsDir.empty() ? o.recordsDir : fileFolderOf(o.recordPath);
    std::string name = filed.record.empty() ? done.name : stemOf(filed.record);
    stored.outcome = cliDbStore(done.recordJson, filed.record, folder, name);
    if (!stored.outcome.warning.empty()) tell(r, "warning: " + stored.outcome.warning);
    return stored;
}

// The result for the broker: with --db, where the unit went.
std::string resultOf(const BenchUnitDone& done, const Stored& stored) {
    return stored.asked ? cliJsonWithDb(done.resultJson, stored.outcome, false) : done.resultJson;
}

// Closes the server, judges, and leaves the records, the summary and the broker's end.
// Returns the exit status.
int end(Run* r) {
    Clock::time_point endBy;
    int64_t endClock, endWall;
    closeServer(&endBy, &endClock, &endWall);
    // The verdict, once nothing more can come; then the records, the broker and the summary.
    BenchUnitNow now = endNow(r, endClock, endWall);
    BenchUnitDone done;
    if (!benchUnitEnd(&station, r->endedBy, now, &done))
        benchUnitError(&station, "no run", BENCH_ERROR_INTERNAL, now, &done);
    int result = exitStatus(done);
    Filed filed;
    // A pass without its record is no pass for a production line; a failed unit stays failed.
    if (!writeRecords(recordsOf(r), done, &filed)) {
        benchUnitNotFiled(&station);
        if (result == EXIT_DONE) result = EXIT_BAD_SETUP;
    }
    // The database after the files, whatever it says: the exit status stays the verdict's.
    Stored stored = storeUnit(r, done, filed);
    if (r->broker) {
        // The broker gets its own short while even when the reader used up the end's.
        endBroker(r->o.json, uiModelTransmitterCount(), resultOf(done, stored),
                  std::max(endBy, Clock::now() + std::chrono::seconds(2)));
        endBy = std::max(endBy, Clock::now() + std::chrono::milliseconds(500));
    }
    // A run that ended by itself keeps its last screen, its verdict on top, until the
    // operator has seen it; one the operator or a signal ended goes at once.
    if (r->o.table && r->endedBy != BENCH_END_SIGNAL && r->endedBy != BENCH_END_OPERATOR) {
        cliTableHold(fillTable, cliStopRequested);
        endBy = std::max(endBy, Clock::now() + std::chrono::seconds(1));
    }
    // With a records folder, where the records went: their names are made at the end.
    bool named = !r->o.recordsDir.empty();
    showSummary(unitText(r->o.json, done, named ? 1 : 0, benchUnitView(&station).serial, filed, stored));
    return finish(result, endBy);
}

// Unit after unit: what the units so far decide of the exit status, and with --table the
// units' lines for the terminal once the table has given it back.
struct Loop {
    bool anyFailed = false, anyUnfiled = false;
    std::string onTerminal;
};

// Files a unit of the loop that has ended, says its verdict and publishes its result.
void fileLoopUnit(Run* r, Loop* l, const BenchUnitDone& done) {
    Filed filed;
    if (!writeRecords(recordsOf(r), done, &filed)) {
        benchUnitNotFiled(&station);
        l->anyUnfiled = true;
    }
    if (done.verdict != BENCH_VERDICT_PASS && done.verdict != BENCH_VERDICT_NONE) l->anyFailed = true;
    Stored stored = storeUnit(r, done, filed);
    if (r->broker) mqttResult(resultOf(done, stored));
    BenchUnitView v = benchUnitView(&station);
    std::string text = unitText(r->o.json, done, v.units, v.serial, filed, stored);
    if (!r->o.table) {
        outAppend(outStdout, text.data(), text.size());
        return;
    }
    l->onTerminal += text;
    std::string line;
    cliAppendUnitText(&line, v.units, v.serial, benchVerdictName(done.verdict), filed.files, filed.fault);
    tableNote = line.substr(3);  // without its "-- "
    if (stored.asked) tableNote += std::string("; database: ") + cliDbStateName(stored.outcome.state);
}

// A line entered: "q" ends the loop (the caller's), anything else is the next unit's serial,
// which arms the station unless it cannot name a unit or a unit is under test.
void armLoop(Run* r, const std::string& serial) {
    // A scanner that ran on shows its start, not a screenful.
    std::string shown = serial.size() > 64 ? serial.substr(0, 64) + "..." : serial;
    std::string why;
    if (!serial.empty() && !benchUnitTextUsable(serial, &why)) {
        tell(r, "serial \"" + shown + "\" refused: " + why + "; scan it again");
        return;
    }
    BenchUnitView before = benchUnitView(&station);
    int armed = benchUnitArm(&station, serial, netServerLastAccepted(), netNowMs(), netWallMs());
    if (armed == 1) {
        // As the window refuses it: the unit under test keeps the station until its verdict.
        BenchUnitView v = benchUnitView(&station);
        tell(r, "serial \"" + shown + "\" refused: unit " + std::to_string(v.units) + " (" +
                    (v.serial.empty() ? "no serial" : v.serial) +
                    ") is under test; scan it again once its verdict is shown");
        return;
    }
    if (armed != 0) return;  // no plan: the set-up loads one before the port opens
    bool replaced = before.state == BENCH_UNIT_WAITING || before.state == BENCH_UNIT_REMOVE;
    if (replaced)
        tell(r, "serial \"" + shown + "\" replaces \"" + before.serial + "\", armed and not yet started");
    else if (r->o.table)
        tableNote.clear();
    std::string text;
    if (r->o.json)
        cliAppendArmedJson(&text, netWallMs(), before.units + 1, serial);
    else
        cliAppendArmedText(&text, before.units + 1, serial);
    text.push_back('\n');
    outAppend(outStdout, text.data(), text.size());
}

// The next line entered: on the table's serial field with --table, else on standard input.
int nextLine(Run* r, std::string* line) {
    if (r->o.table) return cliTableTakeLine(line) ? CLI_LINE_READ : CLI_LINE_NONE;
    return cliPollLine(line);
}

// Unit after unit until the serials end (once the unit armed or under test is judged), a
// line q or a stop signal. Each unit that ends on the way is filed at once.
void runLoop(Run* r, Loop* l) {
    auto nextTick = Clock::now() + std::chrono::seconds(1);
    bool inputEnded = false;
    for (;;) {
        if (cliStopRequested()) {
            r->endedBy = BENCH_END_SIGNAL;
            r->stopClockMs = netNowMs();
            return;
        }
        if (benchUnitDue(&station, netNowMs()) >= 0) {
            netServerStats(&r->stats);
            BenchUnitNow now = nowFor(r, true);
            stampFor(&now);
            BenchUnitDone done;
            if (benchUnitTick(&station, now, &done)) fileLoopUnit(r, l, done);
        }
        std::string line;
        for (int got; !inputEnded && (got = nextLine(r, &line)) != CLI_LINE_NONE;) {
            if (got == CLI_LINE_END) {
                inputEnded = true;
            } else if (line == "q" || line == "Q") {
                r->endedBy = BENCH_END_OPERATOR;
                r->stopClockMs = netNowMs();
                return;
            } else {
                armLoop(r, line);
            }
        }
        if (inputEnded) {
            int state = benchUnitView(&station).state;
            if (state != BENCH_UNIT_TESTING && state != BENCH_UNIT_WAITING && state != BENCH_UNIT_REMOVE) {
                r->endedBy = BENCH_END_CHECKS;  // nothing left to end
                return;
            }
        }
        housekeep(r, &nextTick);
    }
}

// Closes the server; the unit under test when q or a signal came ends as such and is
// filed. Returns the loop's exit status: 2 when a unit's records were not all written, else
// 1 when a unit failed or was aborted, else 0.
int endLoop(Run* r, Loop* l) {
    Clock::time_point endBy;
    int64_t endClock, endWall;
    closeServer(&endBy, &endClock, &endWall);
    BenchUnitNow now = endNow(r, endClock, endWall);
    BenchUnitDone done;
    if (benchUnitEnd(&station, r->endedBy, now, &done)) fileLoopUnit(r, l, done);
    if (r->broker) {
        endBroker(r->o.json, uiModelTransmitterCount(), "",
                  std::max(endBy, Clock::now() + std::chrono::seconds(2)));
        endBy = std::max(endBy, Clock::now() + std::chrono::milliseconds(500));
    }
    if (r->o.table) {
        cliTableClose();
        fputs(l->onTerminal.c_str(), stdout);
        fflush(stdout);
    }
    return finish(l->anyUnfiled ? EXIT_BAD_SETUP : l->anyFailed ? EXIT_EXPECTATION_UNMET : EXIT_DONE, endBy);
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything else can start a thread (the network's, the broker's, the output's),
    // so that each of them leaves the stop signals to the main loop.
    cliTakeStopSignals();
    static Run r;  // the bench record is large
    SetupFault planError;
    int status = cliParse(argc, argv, &r.o, &planError);
    if (status >= 0) return status;
    status = setUp(&r, planError);
    if (status >= 0) return status;
    if (r.o.loop) {
        static Loop loop;
        runLoop(&r, &loop);
        return endLoop(&r, &loop);
    }
    run(&r);
    return end(&r);
}
