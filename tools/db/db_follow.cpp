// vorstal-db follow: subscribes with a session the broker keeps (clean session off, QoS 1)
// and stores each result inside the message callback, so that the broker hears the unit
// acknowledged only after it is stored. Units published while the follower is down wait
// in its session at the broker.
#include "tools/db/db_follow.h"

#include <mosquitto.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "cli/cli_mqtt.h"
#include "cli/cli_passwords.h"
#include "results/results_store.h"
#include "results/results_unit.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int KEEPALIVE_S = 30;
constexpr int DB_WAIT_MS = 5000;          // a lock or a server's answer, per attempt
constexpr int DB_RETRY_MS = 1000;         // between attempts to store a held unit
constexpr int BROKER_RETRY_MIN_MS = 250;  // reconnecting: doubled up to the most
constexpr int BROKER_RETRY_MAX_MS = 8000;

volatile sig_atomic_t stopSignal = 0;
void onStopSignal(int sig) { stopSignal = sig; }

struct Follower {
    const ResultsTarget* target = nullptr;
    std::unique_ptr<ResultsConn> conn;  // null until connected, and after it was lost
    std::string topic, url;
    bool cut = false;  // the link was cut with a unit unstored: leave without a word to the broker
};

// A value for a log line: control characters (a serial holding a line break) shown as '?'.
std::string printable(const std::string& s) {
    std::string out = s.empty() ? "-" : s;
    for (char& c : out)
        if ((unsigned char)c < 0x20 || c == 0x7f) c = '?';
    return out;
}

// Sleeps ms, or less when a stop signal comes.
void pause(int ms) {
    auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (!stopSignal && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// One attempt to store unit: RESULTS_NOT_STORED with *unavailable set when another attempt
// may succeed.
ResultsStored storeOnce(Follower* f, const ResultsUnit& unit, std::string* why, bool* unavailable) {
    *unavailable = false;
    if (!f->conn) {
        f->conn = resultsConnect(*f->target, DB_WAIT_MS, why, unavailable);
        if (!f->conn) return RESULTS_NOT_STORED;
        if (!resultsMigrate(*f->conn, why)) {
            *unavailable = f->conn->unavailable();
            f->conn.reset();
            return RESULTS_NOT_STORED;
        }
    }
    ResultsStored r = resultsStore(*f->conn, unit, why);
    if (r == RESULTS_NOT_STORED && f->conn->unavailable()) {
        *unavailable = true;
        f->conn.reset();  // a server may have gone: the next attempt connects afresh
    }
    return r;
}

// Stores unit, holding it while the database cannot take it (the callback does not return,
// so the broker has no acknowledgement) until it can or a stop signal comes.
ResultsStored storeHeld(Follower* f, const ResultsUnit& unit, const std::string& topic, std::string* why) {
    bool told = false, unavailable = false;
    for (;;) {
        why->clear();
        ResultsStored r = storeOnce(f, unit, why, &unavailable);
        if (r != RESULTS_NOT_STORED || !unavailable) {
            if (told) std::fprintf(stderr, "vorstal-db: the database takes units again\n");
            return r;
        }
        if (!told)
            std::fprintf(
                stderr,
                "vorstal-db: %s cannot take the unit %s from %s now: %s; holding it (unacknowledged) "
                "and trying again each second\n",
                f->target->shown.c_str(), printable(unit.serial).c_str(), topic.c_str(), why->c_str());
        told = true;
        pause(DB_RETRY_MS);
        if (stopSignal) {
            *why = "stopped while the database was unavailable";
            return RESULTS_NOT_STORED;
        }
    }
}

void onConnect(mosquitto* m, void* self, int rc) {
    auto* f = (Follower*)self;
    if (rc != 0) {
        std::fprintf(stderr, "vorstal-db: the broker at %s refused the connection: %s\n", f->url.c_str(),
                     mosquitto_connack_string(rc));
        return;
    }
    mosquitto_subscribe(m, nullptr, f->topic.c_str(), 1);
}

void onSubscribe(mosquitto*, void* self, int, int count, const int* granted) {
    auto* f = (Follower*)self;
    if (count >= 1 && granted[0] <= 2)
        std::printf("following %s at %s\n", f->topic.c_str(), f->url.c_str());
    else
        std::fprintf(stderr, "vorstal-db: the broker at %s refused the subscription to %s\n", f->url.c_str(),
                     f->topic.c_str());
    std::fflush(stdout);
}

void onMessage(mosquitto* m, void* self, const mosquitto_message* msg) {
    auto* f = (Follower*)self;
    std::string text(msg->payload ? (const char*)msg->payload : "", (size_t)std::max(0, msg->payloadlen));
    std::string topic = printable(msg->topic ? msg->topic : ""), why;
    ResultsUnit unit;
    if (!resultsUnitFromRecord(text, "", &unit, &why)) {
        // Acknowledged: no later attempt makes it a record.
        std::printf("not a record from %s: %s\n", topic.c_str(), why.c_str());
        std::fflush(stdout);
        return;
    }
    ResultsStored r = storeHeld(f, unit, topic, &why);
    std::string what = printable(unit.serial) + " " + printable(unit.verdict) + " from " + topic;
    if (r == RESULTS_STORED) {
        std::printf("stored %s\n", what.c_str());
    } else if (r == RESULTS_ALREADY) {
        std::printf("already stored %s\n", what.c_str());
    } else if (stopSignal) {
        // Returning queues the acknowledgement; cutting the link first keeps it from the
        // broker, which delivers the unit again to the next run.
        shutdown(mosquitto_socket(m), SHUT_RDWR);
        f->cut = true;
        std::fprintf(stderr, "vorstal-db: stopped with %s not stored: the broker keeps it for the next run\n",
                     what.c_str());
    } else {
        // The database refuses the unit itself: another attempt would be refused again. The
        // bench keeps its record file.
        std::printf("not stored %s: %s\n", what.c_str(), why.c_str());
        std::fprintf(stderr, "vorstal-db: the database refused %s: %s\n", what.c_str(), why.c_str());
    }
    std::fflush(stdout);
}

std::string hostName() {
    char name[256] = {};
    if (gethostname(name, sizeof(name) - 1) != 0 || !name[0]) return "unknown";
    return name;
}

}  // namespace

bool dbFollowCheck(DbFollowOptions* o, std::string* why) {
    MqttUrl url;
    if (!mqttParseUrl(o->url, &url, why)) {
        *why = "follow " + o->url + ": " + *why;
        return false;
    }
    mosquitto_lib_init();
    if (o->topic.empty() || mosquitto_sub_topic_check(o->topic.c_str()) != MOSQ_ERR_SUCCESS) {
        *why = "--topic \"" + o->topic + "\" is no topic filter: levels split by /, + for one level, # last";
        return false;
    }
    if (!o->caFile.empty() && !url.tls) {
        *why = "--mqtt-ca is for an mqtts:// broker: name the broker as mqtts://, or leave out --mqtt-ca";
        return false;
    }
    if (!o->caFile.empty() && access(o->caFile.c_str(), R_OK) != 0) {
        *why = "--mqtt-ca: cannot read " + o->caFile + ": " + std::strerror(errno);
        return false;
    }
    if (!o->passwordFile.empty() && o->user.empty()) {
        *why = "--mqtt-password-file needs --mqtt-user: give the broker's user name with it";
        return false;
    }
    if (o->clientId.empty()) o->clientId = "vorstal-db-" + hostName();
    if (o->passwordFile.empty()) return true;
    if (cliReadBrokerPasswordFile("vorstal-db", o->passwordFile, &o->password, why)) return true;
    *why = "--mqtt-password-file: " + *why;
    return false;
}

int dbFollow(const ResultsTarget& target, std::unique_ptr<ResultsConn> conn, const DbFollowOptions& o) {
    MqttUrl url;
    std::string why;
    if (!mqttParseUrl(o.url, &url, &why)) {
        std::fprintf(stderr, "vorstal-db: follow %s: %s\n", o.url.c_str(), why.c_str());
        return 2;
    }
    Follower f;
    f.target = &target;
    f.conn = std::move(conn);
    f.topic = o.topic;
    f.url = o.url;

    struct sigaction stop = {};
    stop.sa_handler = onStopSignal;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
    signal(SIGPIPE, SIG_IGN);  // a write to a link that was cut is an error, not the end

    mosquitto_lib_init();
    // Clean session off: the broker keeps the subscription and queues what comes while the
    // follower is away.
    mosquitto* m = mosquitto_new(o.clientId.c_str(), false, &f);
    int rc = m ? MOSQ_ERR_SUCCESS : MOSQ_ERR_NOMEM;
    // Told that it is threaded, the library no longer writes a QoS 1 acknowledgement the
    // moment a message is read, before the callback has run; it queues it, and the next
    // turn of the loop (after the callback stored the unit) sends it. This process still
    // makes every call from its one thread.
    if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_threaded_set(m, true);
    if (rc == MOSQ_ERR_SUCCESS && !o.user.empty())
        rc = mosquitto_username_pw_set(m, o.user.c_str(), o.password.empty() ? nullptr : o.password.c_str());
    if (rc == MOSQ_ERR_SUCCESS && url.tls)
        rc = o.caFile.empty() ? mosquitto_int_option(m, MOSQ_OPT_TLS_USE_OS_CERTS, 1)
                              : mosquitto_tls_set(m, o.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
        std::fprintf(stderr, "vorstal-db: cannot set up the MQTT client: %s\n", mosquitto_strerror(rc));
        if (m) mosquitto_destroy(m);
        return 2;
    }
    mosquitto_connect_callback_set(m, onConnect);
    mosquitto_subscribe_callback_set(m, onSubscribe);
    mosquitto_message_callback_set(m, onMessage);

    bool connected = false, toldDown = false;
    int backoffMs = BROKER_RETRY_MIN_MS;
    while (!stopSignal && !f.cut) {
        if (!connected) {
            rc = mosquitto_connect(m, url.host.c_str(), url.port, KEEPALIVE_S);
            if (rc == MOSQ_ERR_SUCCESS) {
                connected = true;
                backoffMs = BROKER_RETRY_MIN_MS;
                if (toldDown) std::fprintf(stderr, "vorstal-db: the broker at %s is back\n", o.url.c_str());
                toldDown = false;
                continue;
            }
            if (!toldDown)
                std::fprintf(stderr, "vorstal-db: cannot reach the broker at %s: %s; trying again\n",
                             o.url.c_str(),
                             rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc));
            toldDown = true;
            pause(backoffMs);
            backoffMs = std::min(backoffMs * 2, BROKER_RETRY_MAX_MS);
            continue;
        }
        rc = mosquitto_loop(m, 200, 1);
        if (rc != MOSQ_ERR_SUCCESS && !stopSignal && !f.cut) {
            if (!toldDown)
                std::fprintf(stderr, "vorstal-db: lost the broker at %s: %s; reconnecting\n", o.url.c_str(),
                             rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc));
            toldDown = true;
            connected = false;
            mosquitto_disconnect(m);
            pause(backoffMs);
            backoffMs = std::min(backoffMs * 2, BROKER_RETRY_MAX_MS);
        }
    }
    if (connected && !f.cut) {
        // The acknowledgements still queued go out ahead of the goodbye.
        mosquitto_disconnect(m);
        auto until = Clock::now() + std::chrono::seconds(2);
        while (Clock::now() < until && mosquitto_loop(m, 100, 1) == MOSQ_ERR_SUCCESS) {
        }
    }
    mosquitto_destroy(m);
    mosquitto_lib_cleanup();
    std::printf("stopped\n");
    std::fflush(stdout);
    return 0;
}
