// vorstal-cli: the console without a window, for Linux benches and production lines.
// Same authentication, supervision and log lines as the window; an exit code for scripts.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_format.h"
#include "cli/cli_input.h"
#include "cli/cli_mqtt.h"
#include "cli/cli_output.h"
#include "cli/cli_platform.h"
#include "cli/cli_view.h"
#include "protocol/dbg.h"
#include "server/net_server.h"
#include "server/ui_seam.h"
#include "ui/display_model.h"
#include "ui/panel_params.h"
#include "ui/settings.h"
#include "ui/text_convert.h"
#include "ui/texts.h"

namespace {

enum { EXIT_DONE = 0, EXIT_EXPECTATION_UNMET = 1, EXIT_BAD_SETUP = 2 };

constexpr double MAX_TIMEOUT_SECONDS = 365.0 * 24 * 3600;  // one year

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
    if (!written) std::_Exit(status);
    return status;
}

// Reads the device password from standard input (or the terminal, asking) as exact GBK;
// an empty line gives an empty password. False, with the reason shown, for a password that
// cannot go to the gateway as it was given.
bool readPassword(bool prompt, const char* question, std::string* password) {
    std::string typed, why;
    password->clear();
    if (!(prompt ? cliReadSecret(question, &typed) : cliReadLine(&typed))) {
        fprintf(stderr, "vorstal-cli: no password given (end of input)\n");
        return false;
    }
    if (typed.empty()) return true;
    // A line cut at the reading limit is refused as too long, whatever its bytes.
    bool converted = typed.size() <= CLI_MAX_LINE && cliTextToGbk(typed, password);
    std::fill(typed.begin(), typed.end(), '\0');
    if (typed.size() > CLI_MAX_LINE)
        why = "the password is longer than 31 bytes, more than the gateway's password can be";
    else if (!converted)
        why =
            "the password is not text that converts exactly to code page 936 (GBK): bytes that are not "
            "text in the terminal's encoding, or a character GBK cannot hold";
    else if (settingsPasswordUsable(*password, &why))
        return true;
    std::fill(password->begin(), password->end(), '\0');
    fprintf(stderr, "vorstal-cli: %s\n", why.c_str());
    return false;
}

// Reads the broker password as it is typed (its bytes go to the broker as they are).
bool readBrokerPassword(bool prompt, std::string* password) {
    if (!(prompt ? cliReadSecret("New MQTT broker password: ", password) : cliReadLine(password))) {
        fprintf(stderr, "vorstal-cli: no password given (end of input)\n");
        return false;
    }
    return true;
}

// Stores the device password, or with broker the MQTT broker's.
int storePassword(const std::string& config, bool fromStdin, bool broker) {
    std::string password, error;
    bool prompt = !fromStdin && cliStdinIsTerminal();
    bool given = broker ? readBrokerPassword(prompt, &password)
                        : readPassword(prompt, "New device password: ", &password);
    if (given && password.empty()) fprintf(stderr, "vorstal-cli: no password given\n");
    if (!given || password.empty()) {
        fprintf(stderr, "vorstal-cli: nothing stored\n");
        return EXIT_BAD_SETUP;
    }
    bool wasOpen = settingsReadableByOthers(config);
    int stored = broker ? settingsStoreBrokerPassword(config, password, &error)
                        : settingsStorePassword(config, password, &error);
    std::fill(password.begin(), password.end(), '\0');
    if (stored != 0) {
        fprintf(stderr, "vorstal-cli: %s\n", error.c_str());
        return EXIT_BAD_SETUP;
    }
    // Said only now: a refused store leaves the file as it was.
    if (wasOpen)
        fprintf(stderr, "vorstal-cli: warning: %s was readable by other users; it is now private\n",
                config.c_str());
    fprintf(stderr, "vorstal-cli: stored the %s password in %s\n", broker ? "MQTT broker" : "device",
            config.c_str());
    return EXIT_DONE;
}

// Checks the MQTT options before anything opens and finds the broker password: the file
// named by --mqtt-password-file, else the settings file's, else none. False, said why.
bool setUpBroker(const std::string& config, MqttOptions* o) {
    std::string why, warning, error;
    MqttUrl url;
    if (!mqttParseUrl(o->url, &url, &why) || (o->topicGiven && !mqttTopicUsable(o->topic, &why))) {
        fprintf(stderr, "vorstal-cli: --mqtt: %s\n", why.c_str());
        return false;
    }
    if (!o->caFile.empty() && !url.tls) {
        fprintf(stderr, "vorstal-cli: --mqtt-ca is for an mqtts:// broker\n");
        return false;
    }
    if (!o->passwordFile.empty() && o->user.empty()) {
        fprintf(stderr, "vorstal-cli: --mqtt-password-file needs --mqtt-user\n");
        return false;
    }
    if (o->user.empty()) return true;
    if (o->passwordFile.empty()) {
        int r = settingsLoadBrokerPassword(config, &o->password, &warning, &error);
        if (!warning.empty()) fprintf(stderr, "vorstal-cli: warning: %s\n", warning.c_str());
        if (r == SETTINGS_UNREADABLE)
            fprintf(stderr,
                    "vorstal-cli: the protected broker password in %s cannot be opened by this user\n",
                    config.c_str());
        if (r == SETTINGS_BAD_FILE) fprintf(stderr, "vorstal-cli: %s\n", error.c_str());
        return r != SETTINGS_UNREADABLE && r != SETTINGS_BAD_FILE;
    }
    std::string text;
    if (settingsReadFile(o->passwordFile, &text, &error) != SETTINGS_OK) {
        fprintf(stderr, "vorstal-cli: %s\n",
                error.empty() ? ("cannot read " + o->passwordFile).c_str() : error.c_str());
        return false;
    }
    o->password = text.substr(0, text.find('\n'));
    if (!o->password.empty() && o->password.back() == '\r') o->password.pop_back();
    std::fill(text.begin(), text.end(), '\0');
    if (o->password.empty()) {
        fprintf(stderr, "vorstal-cli: the first line of %s is empty: no broker password\n",
                o->passwordFile.c_str());
        return false;
    }
    if (settingsReadableByOthers(o->passwordFile))
        fprintf(stderr, "vorstal-cli: warning: %s holds the broker password and other users can read it\n",
                o->passwordFile.c_str());
    return true;
}

// Finds the device password: standard input, the settings file, or a prompt.
bool resolvePassword(const std::string& config, bool fromStdin, std::string* password) {
    if (fromStdin) return readPassword(false, nullptr, password);
    std::string warning, error;
    int r = settingsLoadPassword(config, password, &warning, &error);
    if (!warning.empty()) fprintf(stderr, "vorstal-cli: warning: %s\n", warning.c_str());
    if (r == SETTINGS_OK) return true;
    if (r == SETTINGS_BAD_FILE || r == SETTINGS_BAD_PASSWORD) {
        fprintf(stderr, "vorstal-cli: %s\n", error.c_str());
        return false;
    }
    if (r == SETTINGS_UNREADABLE) {
        fprintf(stderr, "vorstal-cli: the protected password in %s cannot be opened by this user\n",
                config.c_str());
        return false;
    }
    if (cliStdinIsTerminal()) return readPassword(true, "Device password: ", password);
    password->clear();  // the panel check reports the empty password
    return true;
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

// The end of a run published to a broker: the status, the result, what is left of the
// events until until at most, and the summary line on standard output.
void endBroker(bool json, const CliRunSummary& run, Clock::time_point until) {
    mqttStatus("stopped", run.transmitters);
    std::string text;
    cliAppendRunSummaryJson(&text, run);
    mqttResult(text);
    uint64_t unsent = mqttStop(until, stopRepeated);
    text.clear();
    if (json)
        cliAppendBrokerSummaryJson(&text, uiNowMs(), mqttEvents(), mqttDropped(), unsent);
    else
        cliAppendBrokerSummaryText(&text, mqttEvents(), mqttDropped(), unsent);
    text.push_back('\n');
    outAppend(outStdout, text.data(), text.size());
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "vorstal-cli: bench test console for the QLT-K70 gateway, without a window.\n"
        "Listens for one gateway, checks its name and password, supervises the link and\n"
        "prints every event as the window's event log shows it.\n"
        "Exit status: 0 done (or stopped by Ctrl+C/SIGTERM), 1 expectation not met in time,\n"
        "2 bad parameters, settings file or password, or the port could not be opened.\n"
        "Ending (Ctrl+C, SIGTERM, the time-out or a met expectation) writes out what is left for\n"
        "3 s at most and counts on standard error the lines a slow reader did not take; a\n"
        "second Ctrl+C or SIGTERM ends at once."};
    std::string port = "8800", name = "dev001", config = settingsBesideProgram();
    bool passwordStdin = false, json = false, trace = false, exitOnOnline = false, store = false;
    int expectTransmitters = 0;
    double timeout = 0;
    app.add_option("--port", port, "listening port, 1 to 65535")->capture_default_str();
    app.add_option("--name", name,
                   "device name the gateway must log in with: at most 31 bytes in code page 936 (GBK), "
                   "which must hold it exactly")
        ->capture_default_str();
    // The default is named, not shown: the program's own folder differs from one install to another.
    app.add_option("--config", config,
                   "settings file holding the default device password: a regular file of at most 64 KiB "
                   "(default: vorstal.ini beside the program)");
    app.add_flag("--password-stdin", passwordStdin,
                 "read the device password from the first line of standard input (at most 31 bytes in "
                 "code page 936, converted exactly)");
    app.add_flag("--json", json, "one JSON object per line instead of log lines");
    app.add_flag("--trace", trace,
                 "protocol trace on standard error; it holds each login's challenge and digest, from which "
                 "the password can be tested offline: keep it private");
    app.add_flag("--exit-on-online", exitOnOnline, "exit 0 once a gateway has authenticated");
    app.add_option("--expect-transmitters", expectTransmitters,
                   "exit 0 once N distinct transmitters have reported")
        ->check(CLI::Range(1, UI_MAX_TRANSMITTERS));
    app.add_option("--timeout", timeout,
                   "seconds to run (more than 0, at most one year); exit 1 if an expectation is still unmet");
    app.add_flag("--store-password", store,
                 "store a new default device password in the settings file and exit");
    app.set_version_flag("--version", "vorstal-cli " VORSTAL_VERSION);
    MqttOptions mqtt;
    bool storeMqtt = false;
    const char* mqttGroup = "MQTT (Linux builds)";
    const std::vector<const char*> mqttOptions = {
        "--mqtt",      "--mqtt-topic",         "--mqtt-ca",
        "--mqtt-user", "--mqtt-password-file", "--store-mqtt-password"};
    app.add_option(mqttOptions[0], mqtt.url,
                   "publish status, events and result to the broker at mqtt://host[:port] (port 1883) or "
                   "mqtts://host[:port] (8883)")
        ->group(mqttGroup);
    app.add_option(mqttOptions[1], mqtt.topic,
                   "topic prefix, default vorstal/<host name>/<port>: PREFIX/status, PREFIX/events, "
                   "PREFIX/result")
        ->group(mqttGroup);
    app.add_option(mqttOptions[2], mqtt.caFile, "certificates (PEM) to trust for mqtts://, else the system's")
        ->group(mqttGroup);
    app.add_option(mqttOptions[3], mqtt.user, "user name for the broker")->group(mqttGroup);
    app.add_option(mqttOptions[4], mqtt.passwordFile,
                   "file whose first line is the broker password (else the settings file's)")
        ->group(mqttGroup);
    app.add_flag(mqttOptions[5], storeMqtt,
                 "store the broker password (standard input with --password-stdin, else asked) in the "
                 "settings file, protected as the device password, and exit")
        ->group(mqttGroup);
    std::vector<std::string> args = cliArguments(argc, argv);
    std::vector<const char*> argp;
    for (const std::string& a : args) argp.push_back(a.c_str());
    try {
        app.parse((int)argp.size(), argp.data());
    } catch (const CLI::ParseError& e) {
        int r = app.exit(e);
        return r == 0 ? EXIT_DONE : EXIT_BAD_SETUP;
    }

    if (app.count("--timeout") && !(timeout > 0 && timeout <= MAX_TIMEOUT_SECONDS)) {
        fprintf(stderr,
                "vorstal-cli: --timeout must be a number of seconds above 0 and at most %.0f (one year)\n",
                MAX_TIMEOUT_SECONDS);
        return EXIT_BAD_SETUP;
    }

    for (const char* o : mqttOptions) {
        if (!app.count(o)) continue;
        if (!mqttBuilt()) {
            fprintf(stderr, "vorstal-cli: this build has no MQTT support (%s)\n", o);
            return EXIT_BAD_SETUP;
        }
        if (mqtt.url.empty() && o != mqttOptions[5]) {
            fprintf(stderr, "vorstal-cli: %s needs --mqtt\n", o);
            return EXIT_BAD_SETUP;
        }
    }
    mqtt.topicGiven = app.count("--mqtt-topic") > 0;
    if (!mqtt.url.empty() && !setUpBroker(config, &mqtt)) return EXIT_BAD_SETUP;

    cliPlatformInit();
    if (store || storeMqtt) return storePassword(config, passwordStdin, storeMqtt);

    std::string gbkName, password;
    if (!convertName(name, &gbkName)) return EXIT_BAD_SETUP;
    if (!resolvePassword(config, passwordStdin, &password)) return EXIT_BAD_SETUP;
    PanelParams params;
    int check = panelCheckParams(port.c_str(), gbkName.c_str(), password.c_str(), &params);
    std::fill(password.begin(), password.end(), '\0');
    if (check != PANEL_OK) {
        cliPrintError(panelParamMessage(check));
        return EXIT_BAD_SETUP;
    }

    outStdout = outOpen(stdout, 0);
    if (trace) {
        traceOut = outOpen(stderr, TRACE_BUFFER);
        dbgSetSink(traceToStderr);
    }
    bool broker = !mqtt.url.empty();
    CliRunSummary run;
    run.device = name;
    run.startedMs = uiNowMs();
    if (broker) {
        // Before the network thread starts, which publishes through it from then on.
        mqtt.device = name;
        mqtt.port = params.port;
        std::string why;
        if (!mqttStart(mqtt, &why)) {
            fprintf(stderr, "vorstal-cli: --mqtt: %s\n", why.c_str());
            return EXIT_BAD_SETUP;
        }
    }
    cliViewInstall(json, broker);
    netServerReset();
    netStartup();
    uiModelClearLog();
    int opened = netServerOpen(params.port, params.name, params.password);
    if (opened != 0) {
        uiAddLog(opened == 2 ? TXT_PORT_IN_USE : TXT_OPEN_FAILED);
        auto endBy = Clock::now() + END_WITHIN;
        if (broker) {
            run.endedMs = uiNowMs();
            run.endedBy = "error";
            run.exitStatus = EXIT_BAD_SETUP;
            run.events = mqttEvents();
            run.dropped = mqttDropped();
            endBroker(json, run, endBy);
        }
        return finish(EXIT_BAD_SETUP, endBy);
    }
    uiAddLog(TXT_OPEN_OK);
    uiModelStarted();
    mqttStatus("listening", 0);

    // The one-second supervision tick runs here, on the main thread, like the window's timer.
    auto start = Clock::now(), nextTick = start + std::chrono::seconds(1);
    auto deadline =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
    bool expecting = exitOnOnline || expectTransmitters > 0;
    int result = EXIT_DONE;
    for (;;) {
        if (cliStopRequested()) break;
        bool met = (!exitOnOnline || cliGatewayWasOnline()) &&
                   (expectTransmitters == 0 || uiModelTransmitterCount() >= expectTransmitters);
        if (expecting && met) {
            run.endedBy = "checks";
            break;
        }
        auto now = Clock::now();
        if (timeout > 0 && now >= deadline) {
            result = expecting ? EXIT_EXPECTATION_UNMET : EXIT_DONE;
            run.endedBy = "timeout";
            break;
        }
        if (now >= nextTick) {
            netServerTick();
            nextTick += std::chrono::seconds(1);
        }
        outFlushSoon(outStdout);
        if (traceOut) outFlushSoon(traceOut);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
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
    uiModelConnectionsEnded(netServerClose());
    // The thread is let go from any wait for room above, so it ends at once.
    while (netServerWaitIdle(10) != 0 && Clock::now() < endBy + std::chrono::milliseconds(500) &&
           !stopRepeated()) {
    }
    uiSetDisplay(nullptr);
    if (broker) {
        run.endedMs = uiNowMs();
        run.exitStatus = result;
        run.transmitters = uiModelTransmitterCount();
        run.events = mqttEvents();
        run.dropped = mqttDropped();
        // The broker gets its own short while even when the reader used up the end's.
        endBroker(json, run, std::max(endBy, Clock::now() + std::chrono::seconds(2)));
        endBy = std::max(endBy, Clock::now() + std::chrono::milliseconds(500));
    }
    return finish(result, endBy);
}
