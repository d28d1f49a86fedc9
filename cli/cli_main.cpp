// vorstal-cli: the console without a window, for Linux benches and production lines.
// Same authentication, supervision and log lines as the window; an exit code for scripts.
#include <CLI/CLI.hpp>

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
#include "cli/cli_format.h"
#include "cli/cli_input.h"
#include "cli/cli_mqtt.h"
#include "cli/cli_output.h"
#include "cli/cli_passwords.h"
#include "cli/cli_plan_options.h"
#include "cli/cli_platform.h"
#include "cli/cli_port_owner.h"
#include "cli/cli_table.h"
#include "cli/cli_view.h"
#include "display/display_model.h"
#include "display/panel_params.h"
#include "display/texts.h"
#include "protocol/dbg.h"
#include "server/net_events.h"
#include "server/net_server.h"
#include "server/net_socket.h"
#include "settings/program_args.h"
#include "settings/settings.h"
#include "settings/text_convert.h"

namespace {

enum { EXIT_DONE = 0, EXIT_EXPECTATION_UNMET = 1, EXIT_BAD_SETUP = 2 };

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

// Writes the records asked for; false when one could not be written (said on standard error).
bool writeRecords(const std::string& recordPath, const std::string& junitPath, const std::string& reportPath,
                  const BenchUnitDone& done) {
    std::vector<std::string> faults =
        benchWriteRecords({recordPath, junitPath, reportPath}, done.recordJson, done.junitXml);
    for (const std::string& f : faults) fprintf(stderr, "vorstal-cli: %s\n", f.c_str());
    return faults.empty();
}

// With --table the log is not written: the table has the terminal until the run ends,
// and the summary then goes to the terminal itself.
bool summaryToTerminal = false;

// The summary lines (or the verdict object) after the log.
void showSummary(bool json, const BenchUnitDone& done) {
    std::string text;
    if (json) {
        text = done.verdictJson + "\n";
    } else {
        for (const std::string& line : done.summaryLines) text += line + "\n";
    }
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
    top->verdict = top->checks.empty()  ? "no checks"
                   : run.violated >= 0  ? "FAIL"
                   : benchDecided(&run) ? "PASS"
                                        : "testing";
}

void fillTable(std::vector<BenchRow>* rows, CliTableTop* top) {
    TableFill f = {rows, top};
    benchUnitRead(&station, fillTableFrom, &f);
    top->count = uiModelTransmitterCount();
}

int64_t wallNowMs() { return netWallMs(); }

// The end of a run published to a broker: the status, the result (the test record), what
// is left of the events until until at most, and the "-- mqtt" line (or its JSON object).
void endBroker(bool json, int transmitters, const std::string& result, Clock::time_point until) {
    mqttStatus("stopped", transmitters);
    mqttResult(result);
    uint64_t unsent = mqttStop(until, stopRepeated);
    std::string text;
    if (json)
        cliAppendBrokerSummaryJson(&text, netWallMs(), mqttEvents(), mqttDropped(), unsent);
    else
        cliAppendBrokerSummaryText(&text, mqttEvents(), mqttDropped(), unsent);
    text.push_back('\n');
    outAppend(outStdout, text.data(), text.size());
}

// Everything the command line (and a plan) asked for.
struct Options {
    std::string port = "8800", name = "dev001", config = settingsBesideProgram(), bind;
    std::string recordPath, junitPath, reportPath, planPath, planSha256;
    std::string serial, station, operatorName;
    bool passwordStdin = false, json = false, trace = false, store = false, storeMqtt = false, table = false;
    BenchPlanOptions checks;
    std::string checksError;             // why the checks asked for cannot be used; empty when they can
    std::vector<std::string> unitGiven;  // --serial, --station, --operator as given, by name
    MqttOptions mqtt;
    std::vector<std::string> mqttGiven;  // the MQTT options given, by name
};

const char* const kMqttOptions[] = {"--mqtt",      "--mqtt-topic",         "--mqtt-ca",
                                    "--mqtt-user", "--mqtt-password-file", "--store-mqtt-password"};

// Why a run cannot start: its BenchErrorCode and the message, which names the value, the
// cause and the fix.
struct SetupFault {
    int code = BENCH_ERROR_NONE;
    std::string why;
};

// Sets the options that a plan names and the command line did not: the command line
// takes precedence. False, with *fault, for a plan that cannot be used.
bool applyPlan(const CLI::App& app, const std::string& path, Options* o, SetupFault* fault) {
    std::string text, error;
    int read = settingsReadFile(path, &text, &error);
    if (read != SETTINGS_OK) {
        fault->code = BENCH_ERROR_NO_PLAN_FILE;
        fault->why = read == SETTINGS_NO_FILE
                         ? "--plan " + path + ": no such file: check the path, or write the plan there first"
                         : "--plan: " + error + ": name a plan file (a regular text file) this user can read";
        return false;
    }
    o->planSha256 = benchSha256Hex(text);
    if (!cliApplyPlan(app, text, {&o->checks, &o->name, &o->port, &o->station, &o->operatorName}, &error)) {
        fault->code = BENCH_ERROR_BAD_PLAN;
        fault->why = "--plan " + path + ": " + error;
        return false;
    }
    return true;
}

// Parses the command line (and the plan it names) into o. Returns -1 to go on, or the exit
// status when there is nothing more to do (help, version) or the arguments are wrong;
// *planError holds why a plan could not be used (the run then ends with its record).
int parse(int argc, char** argv, Options* o, SetupFault* planError) {
    CLI::App app{
        "vorstal-cli: bench test console for the QLT-K70 gateway, without a window.\n"
        "Listens for one gateway, checks its name and password, supervises the link and\n"
        "prints every event as the window's event log shows it, then a summary.\n"
        "Exit status without checks: 0 done (or stopped by Ctrl+C/SIGTERM/SIGHUP), and the\n"
        "record's verdict is \"none\"; with checks, the verdict: 0 pass, 1 fail (also when a\n"
        "signal or --timeout ended the run, and for every check when no gateway authenticated)\n"
        "or aborted (a signal or q before --timeout with checks not decided);\n"
        "2 bad parameters, plan, settings file or password, the port could not be opened, or\n"
        "--junit without a check (and a pass whose --record or --junit file was not written);\n"
        "each such error is a \"vorstal-cli: \" line on standard error saying what to do, and the\n"
        "record's error_code names it (bad-port, port-in-use, no-output-folder, bad-plan, ...).\n"
        "The run ends once every check is decided, at a check's first violation, at the\n"
        "time-out or on Ctrl+C/SIGTERM/SIGHUP. Ending writes out what is left for 3 s at most\n"
        "and counts on standard error the lines a slow reader did not take; a second signal\n"
        "ends at once."};
    app.add_option("--port", o->port, "listening port, 1 to 65535")->capture_default_str();
    app.add_option("--bind", o->bind,
                   "listen on this one IPv4 address of the machine (numeric, such as 127.0.0.1) "
                   "instead of every address")
        ->type_name("ADDR");
    app.add_option("--name", o->name,
                   "device name the gateway must log in with: at most 31 bytes in code page 936 (GBK), "
                   "which must hold it exactly")
        ->capture_default_str();
    // The default is named, not shown: the program's own folder differs from one install to another.
    app.add_option("--config", o->config,
                   "settings file holding the default device password: a regular file of at most 64 KiB "
                   "(default: vorstal.ini beside the program)");
    app.add_flag("--password-stdin", o->passwordStdin,
                 "read the device password from the first line of standard input (at most 31 bytes in "
                 "code page 936, converted exactly)");
    app.add_flag("--json", o->json, "one JSON object per line instead of log lines");
    app.add_flag("--table", o->table,
                 "instead of the log, the transmitter table full-screen on the terminal: status, count, "
                 "verdict and checks on top, keys to sort and scroll, q ends the run as Ctrl+C does; the "
                 "summary follows on the terminal (standard output must be one)");
    app.add_flag("--trace", o->trace,
                 "protocol trace on standard error; it holds each login's challenge and digest, from which "
                 "the password can be tested offline: keep it private");
    app.add_option("--timeout", o->checks.timeout,
                   "seconds to run (more than 0, at most one year); a check still undecided then fails");
    app.add_flag("--store-password", o->store,
                 "store a new default device password in the settings file and exit");
    const char* checks = "Checks (each optional; any of them makes the exit status the verdict)";
    cliAddCheckOptions(&app, &o->checks, checks);
    app.add_option("--plan", o->planPath,
                   "read checks from a plan file (TOML or INI, the long option names without dashes): "
                   "only checks, timeout, name, port, station and operator, at least one check turned on; "
                   "the command line takes precedence")
        ->type_name("FILE")
        ->group(checks);
    const char* unit = "The unit (in every record; --station and --operator may come from a plan)";
    app.add_option("--serial", o->serial, "the unit's serial number (command line only: it changes per unit)")
        ->type_name("TEXT")
        ->group(unit);
    app.add_option("--station", o->station, "the test station (default: the host name)")
        ->type_name("TEXT")
        ->group(unit);
    app.add_option("--operator", o->operatorName, "who tested the unit")->type_name("TEXT")->group(unit);
    const char* records =
        "Records (written whole at the end of every run, also on a signal or an error; each replaces only "
        "a regular file, and never another record or the plan)";
    app.add_option("--record", o->recordPath,
                   "the run's test record as one JSON document (verdict \"none\" without a check)")
        ->type_name("FILE")
        ->group(records);
    app.add_option("--junit", o->junitPath, "the run as JUnit XML, one test case per check (needs a check)")
        ->type_name("FILE")
        ->group(records);
    app.add_option(
           "--report", o->reportPath,
           "the run as one HTML file that needs no network: verdict, unit, checks, link, transmitters "
           "and their readings over time")
        ->type_name("FILE.html")
        ->group(records);
    app.set_version_flag("--version", "vorstal-cli " VORSTAL_VERSION);
    MqttOptions& mqtt = o->mqtt;
    const char* mqttGroup = "MQTT (Linux builds)";
    app.add_option(kMqttOptions[0], mqtt.url,
                   "publish status, events and result to the broker at mqtt://host[:port] (port 1883) or "
                   "mqtts://host[:port] (8883)")
        ->group(mqttGroup);
    app.add_option(kMqttOptions[1], mqtt.topic,
                   "topic prefix, default vorstal/<host name>/<port>: PREFIX/status, PREFIX/events, "
                   "PREFIX/result")
        ->group(mqttGroup);
    app.add_option(kMqttOptions[2], mqtt.caFile,
                   "certificates (PEM) to trust for mqtts://, else the system's")
        ->group(mqttGroup);
    app.add_option(kMqttOptions[3], mqtt.user, "user name for the broker")->group(mqttGroup);
    app.add_option(kMqttOptions[4], mqtt.passwordFile,
                   "file whose first line is the broker password (else the settings file's)")
        ->group(mqttGroup);
    app.add_flag(kMqttOptions[5], o->storeMqtt,
                 "store the broker password (standard input with --password-stdin, else asked) in the "
                 "settings file, protected as the device password, and exit")
        ->group(mqttGroup);
    std::vector<std::string> args = programArguments(argc, argv);
    std::vector<const char*> argp;
    for (const std::string& a : args) argp.push_back(a.c_str());
    try {
        app.parse((int)argp.size(), argp.data());
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e) == 0 ? EXIT_DONE : EXIT_BAD_SETUP;  // help, version
        fprintf(stderr, "vorstal-cli: %s (vorstal-cli --help lists the options and the values they take)\n",
                e.what());
        return EXIT_BAD_SETUP;
    }
    if (!o->planPath.empty()) applyPlan(app, o->planPath, o, planError);
    cliSettleChecks(app, &o->checks, &o->checksError);
    for (const char* u : {"--serial", "--station", "--operator"})
        if (app.count(u)) o->unitGiven.push_back(u);
    mqtt.topicGiven = app.count("--mqtt-topic") > 0;
    for (const char* m : kMqttOptions)
        if (app.count(m)) o->mqttGiven.push_back(m);
    return -1;
}

// The run's state from set-up to end.
struct Run {
    Options o;
    BenchReport report;  // the run's who, where and with what: the unit's report starts from it
    bool checking = false, broker = false;
    int64_t stopClockMs = 0;  // netNowMs when a stop signal (or q) came: the run ended then
    PanelParams params;
    NetStats stats;
    int endedBy = BENCH_END_SIGNAL;
};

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

// Writes the records of a run that could not start, with the verdict "error" and code (a
// BenchErrorCode); *done, when given, gets them. The message is the caller's to say.
int setupError(Run* r, int code, const std::string& why, BenchUnitDone* done = nullptr) {
    BenchUnitDone mine;
    if (!done) done = &mine;
    benchUnitError(&station, why, code, nowFor(r, false), done);
    writeRecords(r->o.recordPath, r->o.junitPath, r->o.reportPath, *done);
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
    benchUnitLoad(&station, o.checks, report, BENCH_UNIT_AT_ARMING, BenchUnitNow(), &none);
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
    if (!r->checking && !o.junitPath.empty() && !o.store && !o.storeMqtt)
        return badParameter(r, BAD,
                            "--junit needs a check: a JUnit file is a verdict, and a run without a check "
                            "judges nothing");

    for (const std::string& m : o.mqttGiven) {
        if (!mqttBuilt())
            return badParameter(r, BENCH_ERROR_BROKER,
                                "this build has no MQTT support (" + m + "): leave out the MQTT options");
        if (o.mqtt.url.empty() && m != kMqttOptions[5])
            return badParameter(r, BENCH_ERROR_BROKER,
                                m + " needs --mqtt: name the broker, or leave out " + m);
    }
    std::string brokerWhy;
    if (!o.mqtt.url.empty() && !cliSetUpBroker(o.config, &o.mqtt, &brokerWhy))
        return badParameter(r, BENCH_ERROR_BROKER, brokerWhy);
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
        // Stopped at the password prompt: the run ends as a stop ends it, before the port opens.
        BenchUnitNow now = nowFor(r, false);
        BenchUnitDone done;
        benchUnitArm(&station, o.serial, netServerLastAccepted(), now.clockMs, now.wallMs);
        benchUnitEnd(&station, BENCH_END_SIGNAL, now, &done);
        int status = exitStatus(done);
        if (!writeRecords(o.recordPath, o.junitPath, o.reportPath, done) && status == EXIT_DONE)
            status = EXIT_BAD_SETUP;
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
        if (!cliTableOpen(&why)) return badParameter(r, BENCH_ERROR_BAD_OPTION, why);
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
        if (r->checking) showSummary(o.json, done);
        return finish(status, endBy);
    }
    uiAddLog(TXT_OPEN_OK);
    uiModelStarted();
    mqttStatus("listening", 0);
    benchUnitArm(&station, o.serial, lastAccepted, netNowMs(), wallNowMs());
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
    if ((status = resolveParams(r)) >= 0) return status;
    if ((status = openOutputs(r)) >= 0) return status;
    return openPort(r);
}

// Serves the gateway until a signal, the time-out or the checks end the run; the
// one-second supervision tick runs here, like the window's timer.
void run(Run* r) {
    auto nextTick = Clock::now() + std::chrono::seconds(1);
    for (;;) {
        if (cliStopRequested()) {
            r->endedBy = BENCH_END_SIGNAL;
            r->stopClockMs = netNowMs();
            return;
        }
        // The unit's checks decided or its time up: the station says which.
        int due = benchUnitDue(&station, netNowMs());
        if (due >= 0) {
            r->endedBy = due;
            return;
        }
        auto now = Clock::now();
        if (now >= nextTick) {
            netServerTick();
            nextTick += std::chrono::seconds(1);
        }
        outFlushSoon(outStdout);
        if (traceOut) outFlushSoon(traceOut);
        if (r->o.table) cliTableStep(fillTable);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Shows what arrived before the end, closes the server, judges, and leaves the summary
// and the records. Returns the exit status.
int end(Run* r) {
    // What the gateway sent before the end is shown before the connection is closed, as
    // far as the reader takes it within END_WITHIN; a further stop signal ends it at once.
    stopSignalsAtEnd = std::min(cliStopSignals(), 1);  // a second may have come while the loop slept
    auto endBy = Clock::now() + END_WITHIN;
    outEnding(outStdout);
    cliWaitNetworkCaughtUp(endBy, stopRepeated);
    // The console's own work on what had arrived may run past endBy on a slow machine; a
    // reader that keeps up still gets the rest.
    endBy = std::max(endBy, Clock::now() + std::chrono::seconds(1));
    outSetWaiting(outStdout, false);
    int64_t endClock = netNowMs(), endWall = wallNowMs();
    uint32_t lastConn = netServerClose();
    uiModelConnectionsEnded(lastConn);
    benchUnitConnectionsEnded(&station, lastConn);
    // The thread is let go from any wait for room above, so it ends at once.
    while (netServerWaitIdle(10) != 0 && Clock::now() < endBy + std::chrono::milliseconds(500) &&
           !stopRepeated()) {
    }
    netSetEventSink(nullptr);

    // The verdict, once nothing more can come; then the summary and the records.
    netServerStats(&r->stats);
    BenchUnitNow now = nowFor(r, true);
    // A stop ends the run when it came: whether the time-out had passed is judged then, not
    // after the catching up.
    now.clockMs = r->endedBy == BENCH_END_SIGNAL && r->stopClockMs ? r->stopClockMs : endClock;
    now.wallMs = endWall;
    BenchUnitDone done;
    if (!benchUnitEnd(&station, r->endedBy, now, &done))
        benchUnitError(&station, "no run", BENCH_ERROR_INTERNAL, now, &done);
    if (r->broker) {
        // The broker gets its own short while even when the reader used up the end's.
        endBroker(r->o.json, uiModelTransmitterCount(), done.resultJson,
                  std::max(endBy, Clock::now() + std::chrono::seconds(2)));
        endBy = std::max(endBy, Clock::now() + std::chrono::milliseconds(500));
    }
    showSummary(r->o.json, done);
    int result = exitStatus(done);
    // A pass without its record is no pass for a production line; a failed unit stays failed.
    if (!writeRecords(r->o.recordPath, r->o.junitPath, r->o.reportPath, done) && result == EXIT_DONE)
        result = EXIT_BAD_SETUP;
    return finish(result, endBy);
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything else can start a thread (the network's, the broker's, the output's),
    // so that each of them leaves the stop signals to the main loop.
    cliTakeStopSignals();
    static Run r;  // the bench record is large
    SetupFault planError;
    int status = parse(argc, argv, &r.o, &planError);
    if (status >= 0) return status;
    status = setUp(&r, planError);
    if (status >= 0) return status;
    run(&r);
    return end(&r);
}
