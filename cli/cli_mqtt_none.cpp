// Builds without libmosquitto (the Windows builds): every MQTT option is refused.
#include "cli/cli_mqtt.h"

// Gives callers the same MQTT functions to link against: the two checks and the start fail with a
// reason in *why, the publishing calls do nothing, and the counters stay at zero.
bool mqttBuilt() { return false; }

bool mqttParseUrl(const std::string&, MqttUrl*, std::string* why) {
    *why = "this build has no MQTT support";
    return false;
}

bool mqttTopicUsable(const std::string&, std::string* why) {
    *why = "this build has no MQTT support";
    return false;
}

std::string mqttDefaultTopic(int) { return ""; }

bool mqttStart(const MqttOptions&, std::string* why) {
    *why = "this build has no MQTT support";
    return false;
}

void mqttStatus(const char*, int) {}
void mqttEvent(const MqttRecord&) {}
void mqttResult(const std::string&) {}
uint64_t mqttEvents() { return 0; }
uint64_t mqttDropped() { return 0; }
// Returns at once: neither the deadline nor the callback is used.
uint64_t mqttStop(std::chrono::steady_clock::time_point, bool (*)()) { return 0; }
bool mqttLeftBehind() { return false; }
