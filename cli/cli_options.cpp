// vorstal-cli's command line: every option with its help, and the plan file's values for
// those the command line did not give.
#include "cli/cli_options.h"

#include <CLI/CLI.hpp>

#include <cstdio>

#include "bench/bench_station.h"
#include "cli/cli_plan_options.h"
#include "settings/program_args.h"

// Turns the argument vector into a filled Options. CLI11 options are bound directly to its fields,
// so parsing writes the values in place; a plan file then supplies what the command line left
// open, the checks are settled, and the names of certain options given are noted. That order
// matters, because the plan step asks the parsed app which options were present, and settling must
// see the values from both sources. Wrong arguments end in an exit status, while an unusable plan
// or set of checks is left in a fault or error string for the caller.
const char* const cliMqttOptions[6] = {"--mqtt",      "--mqtt-topic",         "--mqtt-ca",
                                       "--mqtt-user", "--mqtt-password-file", "--store-mqtt-password"};

namespace {

// Sets the options that a plan names and the command line did not: the command line
// takes precedence. False, with *fault, for a plan that cannot be used.
bool applyPlan(const CLI::App& app, const std::string& path, Options* o, SetupFault* fault) {
    std::string text, error;
    int read = settingsReadFile(path, &text, &error);
    // Only a missing file gets its message built from the path here; for other failures the text
    // comes from what settingsReadFile left in error.
    if (read != SETTINGS_OK) {
        fault->code = BENCH_ERROR_NO_PLAN_FILE;
        fault->why = read == SETTINGS_NO_FILE
                         ? "--plan " + path + ": no such file: check the path, or write the plan there first"
                         : "--plan: " + error + ": name a plan file (a regular text file) this user can read";
        return false;
    }
    // Taken over the text exactly as read and before it is interpreted, so a plan that is then
    // refused as bad still leaves its hash in o. A file that could not be read leaves planSha256
    // empty.
    o->planSha256 = benchSha256Hex(text);
    // The braces list the places in o a plan can write to: checks, name, port, station and
    // operator. The app goes along because only it knows which options the command line gave. A
    // new option that plans may set needs its destination added here.
    if (!cliApplyPlan(app, text, {&o->checks, &o->name, &o->port, &o->station, &o->operatorName}, &error)) {
        fault->code = BENCH_ERROR_BAD_PLAN;
        fault->why = "--plan " + path + ": " + error;
        return false;
    }
    return true;
}

}  // namespace

// Declares the options, parses, then does the work that depends on the parsed counts. The fields
// of o must hold their defaults on entry, since an option that is not given leaves its field
// untouched. A return of -1 alone does not mean the setup is usable: planError and o->checksError
// have to be looked at as well.
int cliParse(int argc, char** argv, Options* o, SetupFault* planError) {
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
        "The run ends once every check is decided, at a check's first violation (checks still\n"
        "pending are then not decided; with --keep-going it runs on), at the time-out or on\n"
        "Ctrl+C/SIGTERM/SIGHUP. Ending writes out what is left for 3 s at most\n"
        "and counts on standard error the lines a slow reader did not take; a second signal\n"
        "ends at once.\n"
        "With --loop, unit after unit: 0 every unit passed (or none was tested), 1 a unit\n"
        "failed or was aborted, 2 bad parameters as above or a unit whose records were not\n"
        "all written."};
    // The port is kept as text, so its range is not checked by this declaration.
    // capture_default_str copies the field's present value into the help, which is why it shows
    // 8800, the initializer in Options.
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
                 "verdict and checks on top, keys to sort and scroll, q ends the run as the operator's end; "
                 "a run that ended by itself keeps its last screen until q; the summary follows on the "
                 "terminal (standard output must be one). With --loop, serials are typed (or scanned) into "
                 "the field on top and Enter; Left/Right and Tab sort, a line q ends");
    app.add_flag("--trace", o->trace,
                 "protocol trace on standard error; it holds each login's challenge and digest, from which "
                 "the password can be tested offline: keep it private");
    // Written into the same BenchPlanOptions as the checks, so a plan can supply it through the
    // one checks pointer.
    app.add_option("--timeout", o->checks.timeout,
                   "seconds to run (more than 0, at most one year); a check still undecided then fails");
    app.add_flag("--store-password", o->store,
                 "store a new default device password in the settings file and exit");
    const char* checks = "Checks (each optional; any of them makes the exit status the verdict)";
    // The same group string is passed here and to --plan below, which puts them under one heading
    // in the help; a different string would start a second heading.
    cliAddCheckOptions(&app, &o->checks, checks);
    app.add_option("--plan", o->planPath,
                   "read checks from a plan file (TOML or INI, the long option names without dashes): "
                   "only checks, timeout, keep-going, name, port, station and operator, at least one check "
                   "turned on; "
                   "the command line takes precedence")
        ->type_name("FILE")
        ->group(checks);
    const char* unit = "The unit (in every record; --station and --operator may come from a plan)";
    // Unlike station and operator, the serial is not among the destinations handed to the plan, so
    // a plan has nowhere to put one.
    app.add_option("--serial", o->serial, "the unit's serial number (command line only: it changes per unit)")
        ->type_name("TEXT")
        ->group(unit);
    app.add_option("--station", o->station, "the test station (default: the host name)")
        ->type_name("TEXT")
        ->group(unit);
    app.add_option("--operator", o->operatorName, "who tested the unit")->type_name("TEXT")->group(unit);
    app.add_flag("--loop", o->loop,
                 "unit after unit: each line of standard input (a barcode scanner types a serial and Enter) "
                 "arms the station for the next unit, which starts at the first login of a gateway that "
                 "connects after it; each unit is judged as the window judges it, its verdict printed and "
                 "its records filed (--records); a serial entered while a unit is under test is refused; "
                 "ends at the end of standard input (once the unit armed or under test is judged), at a "
                 "line q (the unit under test ends as the operator's end) or on Ctrl+C/SIGTERM/SIGHUP; "
                 "needs a check or --timeout")
        ->group(unit);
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
    // Given twice, the last wins: a service's own options come after its defaults.
    app.add_option("--records", o->recordsDir,
                   "file each unit's record (.json), JUnit file (.xml, with a check) and report (.html) in "
                   "this existing folder, named by the serial (else the device name) and local time, "
                   "SERIAL_YYYYMMDD-HHMMSS; never replaces a file: a name taken gets -2, -3, ...")
        ->type_name("DIR")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        ->group(records);
    // CLI11 rejects a repeated single-value option unless told otherwise; with TakeLast, "--db a
    // --db b" leaves b in o->db.
    app.add_option(
           "--db", o->db,
           "store each judged unit in a results database once its records are written (Linux "
           "builds; needs --records or --record): a SQLite file, PATH or sqlite:PATH, made when "
           "missing in an existing folder; or a PostgreSQL server, postgresql://[USER@]HOST[:PORT]/DB, "
           "whose password comes from a file only its owner reads (PGPASSFILE) or libpq's service "
           "file, never from here. A unit the database cannot take now is kept in the records' "
           "folder's db-spool and stored first by the next unit (or vorstal-db import); the summary "
           "says \"queued for the database\" and the exit status stays the verdict's")
        ->type_name("TARGET")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        ->group(records);
    // The two literals are joined at compile time, so VORSTAL_VERSION must be a macro that expands
    // to a string literal.
    app.set_version_flag("--version", "vorstal-cli " VORSTAL_VERSION);
    MqttOptions& mqtt = o->mqtt;
    const char* mqttGroup = "MQTT (Linux builds)";
    // Names come from cliMqttOptions by index, so what is registered here and what is counted
    // after parsing cannot drift apart. The order of the array is therefore fixed: index 4, for
    // example, has to stay the password file, and a new entry also needs its own registration.
    app.add_option(cliMqttOptions[0], mqtt.url,
                   "publish status, events and result to the broker at mqtt://host[:port] (port 1883) or "
                   "mqtts://host[:port] (8883)")
        ->group(mqttGroup);
    app.add_option(cliMqttOptions[1], mqtt.topic,
                   "topic prefix, default vorstal/<host name>/<port>: PREFIX/status, PREFIX/events, "
                   "PREFIX/result")
        ->group(mqttGroup);
    app.add_option(cliMqttOptions[2], mqtt.caFile,
                   "certificates (PEM) to trust for mqtts://, else the system's")
        ->group(mqttGroup);
    app.add_option(cliMqttOptions[3], mqtt.user, "user name for the broker")->group(mqttGroup);
    app.add_option(cliMqttOptions[4], mqtt.passwordFile,
                   "file whose first line is the broker password (else the settings file's)")
        ->group(mqttGroup);
    app.add_flag(cliMqttOptions[5], o->storeMqtt,
                 "store the broker password (standard input with --password-stdin, else asked) in the "
                 "settings file, protected as the device password, and exit")
        ->group(mqttGroup);
    // args owns the strings and argp only points into them, so args must stay alive and unchanged
    // until parse has returned.
    std::vector<std::string> args = programArguments(argc, argv);
    std::vector<const char*> argp;
    for (const std::string& a : args) argp.push_back(a.c_str());
    try {
        app.parse((int)argp.size(), argp.data());
    } catch (const CLI::ParseError& e) {
        // CLI11 reports help and version by throwing too, with exit code 0. app.exit prints the
        // requested text and returns that code, which becomes EXIT_DONE.
        if (e.get_exit_code() == 0) return app.exit(e) == 0 ? EXIT_DONE : EXIT_BAD_SETUP;  // help, version
        // Real errors do not go through app.exit, so the line gets the "vorstal-cli: " prefix the
        // help promises, and CLI11's own nonzero code is replaced by 2.
        fprintf(stderr, "vorstal-cli: %s (vorstal-cli --help lists the options and the values they take)\n",
                e.what());
        return EXIT_BAD_SETUP;
    }
    // The result can be dropped because the reason is already in *planError; parsing goes on and
    // still returns -1. This must follow parse, or no option would count as given and the plan
    // could override the command line. An empty path counts as no plan.
    if (!o->planPath.empty()) applyPlan(app, o->planPath, o, planError);
    // Runs after the plan so that checks from either source are judged together. A problem goes
    // into checksError and does not stop the parse here.
    cliSettleChecks(app, &o->checks, &o->checksError);
    // Counts cover the command line only: a station that came from the plan fills o->station but
    // adds nothing to unitGiven.
    for (const char* u : {"--serial", "--station", "--operator"})
        if (app.count(u)) o->unitGiven.push_back(u);
    // Kept apart from the value because an empty string is ambiguous: without --db and with an
    // empty --db, o->db is "" both times, and only this flag tells them apart.
    o->dbGiven = app.count("--db") > 0;
    mqtt.topicGiven = app.count("--mqtt-topic") > 0;
    // Goes through all six names, --store-mqtt-password included, and adds each at most once, in
    // the array's order and not the order typed.
    for (const char* m : cliMqttOptions)
        if (app.count(m)) o->mqttGiven.push_back(m);
    // Cannot be mistaken for an exit status, as those are 0, 1 and 2.
    return -1;
}
