// The terminal console's passwords: the device password and the MQTT broker's.
#pragma once

#include <string>

#include "cli/cli_mqtt.h"

// Stores the device password, or with broker the MQTT broker's, read from standard input
// (or a prompt on a terminal) into the settings file config. False, with the reason on
// standard error, when nothing was stored.
bool cliStorePassword(const std::string& config, bool fromStdin, bool broker);

// Checks the MQTT options before anything opens and finds the broker password: the file
// named by --mqtt-password-file, else the settings file's, else none. False with *why.
bool cliSetUpBroker(const std::string& config, MqttOptions* o, std::string* why);

// Reads the broker password from the first line of path (--mqtt-password-file), warning
// on standard error, as program, when others can read the file. False with *why.
bool cliReadBrokerPasswordFile(const char* program, const std::string& path, std::string* password,
                               std::string* why);

// Finds the device password: standard input, the settings file, or a prompt. False, with
// the reason on standard error, when there is none that can be used.
bool cliResolvePassword(const std::string& config, bool fromStdin, std::string* password);
