// The terminal console's bench on an MQTT broker: the status (retained), every event as the
// JSON object --json writes, and the run's result (retained), under one topic prefix.
// A thread of the publisher's own talks to the broker behind a bounded queue, so neither
// the network thread nor the main loop ever waits for it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "server/net_events.h"

// Events waiting for the broker beyond this are dropped, the oldest first, and counted.
constexpr size_t MQTT_QUEUE_EVENTS = 100000;

struct MqttOptions {
    std::string url;           // mqtt://host[:port] or mqtts://host[:port]
    std::string topic;         // the topic prefix (--mqtt-topic)
    bool topicGiven = false;   // else vorstal/<host name>/<port>
    std::string caFile;        // certificates to trust for mqtts:// (else the system's)
    std::string user;          // the broker login, if any
    std::string passwordFile;  // a file whose first line is the broker password
    std::string password;      // the broker password, once read
    std::string device;        // the device name (UTF-8), for the status
    int port = 0;              // the console's listening port, for the prefix and client id
    size_t queueEvents = MQTT_QUEUE_EVENTS;
};

// A broker's address as --mqtt gives it.
struct MqttUrl {
    bool tls = false;
    std::string host;
    int port = 0;
};

// False when this build has no MQTT (the Windows builds: no libmosquitto there).
bool mqttBuilt();

// Reads url: mqtt://host[:port] (1883) or mqtts://host[:port] (8883), an IPv6 address in
// brackets. Returns true, or false with *why saying what is wrong.
bool mqttParseUrl(const std::string& url, MqttUrl* out, std::string* why);

// Whether prefix can head the console's topics: not empty, UTF-8, no '+', '#' or NUL.
bool mqttTopicUsable(const std::string& prefix, std::string* why);

// vorstal/<host name>/<port>.
std::string mqttDefaultTopic(int port);

// Starts the publisher, which connects in the background and keeps reconnecting. Returns
// true, or false with *why when the options cannot work (checked before anything opens).
bool mqttStart(const MqttOptions& o, std::string* why);

// The status: state ("listening", "online", "offline", "stopped"; nullptr keeps it) and
// the number of transmitters heard (below 0 keeps it). Published retained, the latest only.
void mqttStatus(const char* state, int transmitters);

// One entry of the events topic as the view got it from the display model; the publisher
// turns it into the JSON object --json writes for it (cli_format.h), on its own thread.
struct MqttRecord {
    enum Kind { EVENT, LOG, STATUS, COUNT, CLEAR };
    Kind kind = EVENT;
    int64_t timeMs = 0;   // LOG, STATUS, COUNT, CLEAR: the time the line shows
    int value = 0;        // STATUS: 1 connected, 0 not; COUNT: the count
    NetEvent event = {};  // EVENT
    std::string text;     // LOG: the console's line (GBK)
};

// Queues one entry. Never waits, and allocates nothing for an event.
void mqttEvent(const MqttRecord& r);

// A unit's result (the run's, or each unit's of a loop), published retained once the
// events before it are out; results go out in order, each one.
void mqttResult(const std::string& json);

// Events handed to mqttEvent, and of those dropped by the queue's bound so far.
uint64_t mqttEvents();
uint64_t mqttDropped();

// Publishes what is left until until (or giveUp returns true), says goodbye so that the
// last will is not sent, and ends the thread. Returns the events that did not reach the
// broker at the end (dropped ones not counted); a warning on standard error says so.
// Never waits past until or giveUp for more than a goodbye: a thread held in a connect (a
// broker name whose lookup does not answer) is left behind (mqttLeftBehind).
uint64_t mqttStop(std::chrono::steady_clock::time_point until, bool (*giveUp)());

// True when mqttStop went on without the publisher's thread, which may still be in the
// library: the process must then end without running the exit-time cleanup (std::_Exit),
// which would pull the library's state from under it.
bool mqttLeftBehind();
