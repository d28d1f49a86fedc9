// vorstal-cli's command line: its options, their help, and the plan file they may name.
#pragma once

#include <string>
#include <vector>

#include "bench/bench_error.h"
#include "bench/bench_plan.h"
#include "cli/cli_mqtt.h"
#include "settings/settings.h"

enum { EXIT_DONE = 0, EXIT_EXPECTATION_UNMET = 1, EXIT_BAD_SETUP = 2 };

// Everything the command line (and a plan) asked for.
struct Options {
    std::string port = "8800", name = "dev001", config = settingsBesideProgram(), bind;
    std::string recordPath, junitPath, reportPath, recordsDir, planPath, planSha256;
    std::string serial, station, operatorName;
    bool passwordStdin = false, json = false, trace = false, store = false, storeMqtt = false, table = false;
    bool loop = false;
    BenchPlanOptions checks;
    std::string checksError;             // why the checks asked for cannot be used; empty when they can
    std::vector<std::string> unitGiven;  // --serial, --station, --operator as given, by name
    MqttOptions mqtt;
    std::vector<std::string> mqttGiven;  // the MQTT options given, by name
    std::string db;                      // --db: where each judged unit is stored
    bool dbGiven = false;                // --db given, even as ""
};

// The MQTT options by name: each of them but the last needs --mqtt.
extern const char* const cliMqttOptions[6];

// Why a run cannot start: its BenchErrorCode and the message, which names the value, the
// cause and the fix.
struct SetupFault {
    int code = BENCH_ERROR_NONE;
    std::string why;
};

// Parses the command line (and the plan it names) into o. Returns -1 to go on, or the exit
// status when there is nothing more to do (help, version) or the arguments are wrong;
// *planError holds why a plan could not be used (the run then ends with its record).
int cliParse(int argc, char** argv, Options* o, SetupFault* planError);
