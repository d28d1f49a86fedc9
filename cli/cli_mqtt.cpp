// The MQTT publisher on libmosquitto. Every call into the library is made on the publisher's
// own thread (after mqttStart has set the client up), which runs the library's loop itself;
// the rest of the console only touches the queue and the status under one lock.
#include "cli/cli_mqtt.h"

#include <mosquitto.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "cli/cli_format.h"
#include "server/net_events.h"

namespace {

using Clock = std::chrono::steady_clock;

// Messages handed to the library and not yet acknowledged by the broker; they are sent
// again after a reconnect, so the window is what a broker restart can put in doubt. The
// library walks its list of them for every acknowledgement: a larger window costs more.
constexpr int WINDOW = 250;
constexpr int KEEPALIVE_SECONDS = 30;
// The loop's wait for the socket: also how long a new event may wait to go out.
constexpr int LOOP_MS = 10;
// Reconnecting: the first retry soon, then doubling, a line of benches not all at once.
constexpr auto FIRST_RETRY = std::chrono::milliseconds(250);
constexpr auto LAST_RETRY = std::chrono::seconds(8);
// A dropped count that keeps growing goes out in the status once a second at most.
constexpr auto DROPPED_STATUS_EVERY = std::chrono::seconds(1);

constexpr size_t STATUS_BACKLOG = 1000;
// Results of units (one a unit, unit after unit) waiting for a broker that is away: beyond
// this the oldest goes, as a day's units rarely come near it.
constexpr size_t RESULT_BACKLOG = 10000;
constexpr int PUBLISHER_NICE = 10;

// The events waiting for the broker: a ring made once at its bound, so that queueing one
// allocates nothing; when it is full the newest takes the oldest's place.
class Ring {
   public:
    void init(size_t bound) { slots_.resize(bound); }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Returns true when the oldest was dropped for r.
    bool push(const MqttRecord& r) {
        bool full = size_ == slots_.size();
        slots_[(head_ + size_) % slots_.size()] = r;
        if (full)
            head_ = (head_ + 1) % slots_.size();
        else
            size_++;
        return full;
    }
    // Puts back the oldest taken; false when the ring has filled since (it is dropped).
    bool pushFront(MqttRecord&& r) {
        if (size_ == slots_.size()) return false;
        head_ = (head_ + slots_.size() - 1) % slots_.size();
        slots_[head_] = std::move(r);
        size_++;
        return true;
    }
    void popFrontInto(std::vector<MqttRecord>* out) {
        out->push_back(std::move(slots_[head_]));
        head_ = (head_ + 1) % slots_.size();
        size_--;
    }

   private:
    std::vector<MqttRecord> slots_;
    size_t head_ = 0, size_ = 0;
};

// The JSON object --json writes for r.
void appendJson(std::string* out, const MqttRecord& r) {
    switch (r.kind) {
        case MqttRecord::EVENT:
            cliAppendEventJson(out, &r.event);
            break;
        case MqttRecord::LOG:
            cliAppendLogJson(out, r.timeMs, r.text.c_str());
            break;
        case MqttRecord::STATUS:
            cliAppendStatusJson(out, r.timeMs, r.value != 0);
            break;
        case MqttRecord::COUNT:
            cliAppendCountJson(out, r.timeMs, r.value);
            break;
        case MqttRecord::CLEAR:
            cliAppendClearJson(out, r.timeMs);
            break;
    }
}

struct Publisher {
    std::mutex lock;
    std::condition_variable changed;   // stop asked, or the thread has ended
    Ring queue;                        // events not yet handed to the library (lock)
    std::string state;                 // the status; none before the port opens (lock)
    int transmitters = 0;              // (lock)
    std::deque<std::string> statuses;  // status payloads not yet handed over, in order (lock)
    std::deque<std::string> results;   // results not yet handed over, in order (lock)
    bool stopping = false;             // mqttStop: publish the rest, then say goodbye (lock)
    bool abandon = false;              // mqttStop's time is up (lock)
    bool ended = false;                // the thread has ended (lock)
    std::atomic<uint64_t> events{0}, dropped{0};
    // The thread is in the library's connect, which looks the broker's name up and may wait
    // as long as the resolver does: mqttStop leaves it there rather than wait.
    std::atomic<bool> connecting{false};
    // The end went on without the thread, which may still be in the library.
    std::atomic<bool> leftBehind{false};

    // Set up by mqttStart, then the publisher thread's alone.
    mosquitto* mosq = nullptr;
    std::string url, host, device, statusTopic, eventsTopic, resultTopic;
    bool linkUp = false;     // a connection is open or being opened
    bool connected = false;  // the broker has accepted the login
    bool refused = false;    // the broker refused the login on this connection
    int port = 0;
    std::atomic<int> inflight{0};  // also read by mqttStop when it leaves the thread behind
    uint64_t droppedShown = 0;     // the dropped count in the last status (lock)
    Clock::time_point statusAt;    // when the last status was made (lock)
    std::string lastError;         // the library's last error line (TLS details)
    std::string warned;            // the reason last warned about, until a login succeeds
    uint64_t unsent = 0;           // at the end: events that did not reach the broker
    bool resultUnsent = false;
    std::thread thread;
};

// Set once by mqttStart, before the network thread starts; never freed.
Publisher* pub;

// One warning for a reason, however often the retries meet it.
void warnOnce(Publisher* p, const std::string& reason) {
    if (reason == p->warned) return;
    p->warned = reason;
    fprintf(stderr,
            "vorstal-cli: warning: MQTT broker %s: %s; the bench goes on and retries in the background\n",
            p->url.c_str(), reason.c_str());
    fflush(stderr);
}

// Queues the status as it is now (under the lock). Every change goes out, in order; a
// backlog beyond STATUS_BACKLOG while the broker is away keeps the latest.
void pushStatus(Publisher* p) {
    std::string out;
    cliAppendBrokerStatusJson(&out, netWallMs(), p->state.c_str(), p->device, p->transmitters, p->dropped);
    p->statuses.push_back(std::move(out));
    if (p->statuses.size() > STATUS_BACKLOG) p->statuses.pop_front();
    p->droppedShown = p->dropped;
    p->statusAt = Clock::now();
}

void onConnect(mosquitto*, void* obj, int rc) {
    auto* p = (Publisher*)obj;
    if (rc != 0) {
        p->refused = true;
        warnOnce(p, std::string("refused the login (") + mosquitto_connack_string(rc) + ")");
        return;
    }
    p->connected = true;
    if (!p->warned.empty()) {
        fprintf(stderr, "vorstal-cli: MQTT broker %s: connected\n", p->url.c_str());
        fflush(stderr);
    }
    p->warned.clear();
    std::lock_guard<std::mutex> l(p->lock);
    // The retained status as it is now, whatever the broker kept before.
    if (p->statuses.empty() && !p->state.empty()) pushStatus(p);
}

void onPublish(mosquitto*, void* obj, int) { ((Publisher*)obj)->inflight--; }

void onLog(mosquitto*, void* obj, int level, const char* text) {
    if (level == MOSQ_LOG_ERR) ((Publisher*)obj)->lastError = text;
}

// Why the loop or a connect failed, for the operator.
std::string failure(Publisher* p, int rc, int savedErrno) {
    if (rc == MOSQ_ERR_TLS) return "TLS failed" + (p->lastError.empty() ? "" : " (" + p->lastError + ")");
    if (rc == MOSQ_ERR_ERRNO && savedErrno)
        return std::string("cannot be reached (") + strerror(savedErrno) + ")";
    if (rc == MOSQ_ERR_CONN_LOST && p->connected) return "lost the connection";
    return std::string("cannot be reached (") + mosquitto_strerror(rc) + ")";
}

bool publish(Publisher* p, const std::string& topic, const std::string& payload, bool retain) {
    if (mosquitto_publish(p->mosq, nullptr, topic.c_str(), (int)payload.size(), payload.data(), 1, retain) !=
        MOSQ_ERR_SUCCESS)
        return false;
    p->inflight++;
    return true;
}

void run(Publisher* p) {
    // The bench's own work comes first: under a flood the publisher yields the processor
    // to the network thread and the output, and the queue's bound decides what is dropped.
    setpriority(PRIO_PROCESS, (id_t)syscall(SYS_gettid), PUBLISHER_NICE);
    auto retryAt = Clock::now();
    auto retry = std::chrono::duration_cast<Clock::duration>(FIRST_RETRY);
    bool addressGiven = false;
    std::vector<MqttRecord> batch;
    std::string json;
    std::deque<std::string> statuses;
    for (;;) {
        std::deque<std::string> results;
        {
            std::unique_lock<std::mutex> l(p->lock);
            if (p->abandon) break;
            bool idle = p->queue.empty() && p->statuses.empty() && p->results.empty() && p->inflight == 0;
            if (p->stopping && idle) break;
            if (!p->linkUp && Clock::now() < retryAt) {
                // No connection: wait for the next try (events gather in the queue meanwhile).
                p->changed.wait_until(l, retryAt, [p] { return p->abandon; });
                continue;
            } else if (p->connected) {
                auto now = Clock::now();
                if (p->dropped != p->droppedShown && now - p->statusAt >= DROPPED_STATUS_EVERY &&
                    !p->state.empty())
                    pushStatus(p);
                while (p->inflight + (int)batch.size() < WINDOW && !p->queue.empty())
                    p->queue.popFrontInto(&batch);
                statuses.swap(p->statuses);
                // A result follows the events it sums up.
                if (p->queue.empty() && batch.size() < (size_t)WINDOW) results.swap(p->results);
            }
        }
        if (!p->linkUp) {
            p->connecting = true;
            int rc = addressGiven
                         ? mosquitto_reconnect_async(p->mosq)
                         : mosquitto_connect_async(p->mosq, p->host.c_str(), p->port, KEEPALIVE_SECONDS);
            p->connecting = false;
            if (rc == MOSQ_ERR_SUCCESS) {
                addressGiven = true;
                p->linkUp = true;
                p->refused = false;
            } else {
                warnOnce(p, failure(p, rc, errno));
                retryAt = Clock::now() + retry;
                retry = std::min(retry * 2, std::chrono::duration_cast<Clock::duration>(LAST_RETRY));
            }
            continue;
        }
        size_t sent = 0, statusesSent = 0;
        for (; sent < batch.size(); sent++) {
            json.clear();
            appendJson(&json, batch[sent]);
            if (!publish(p, p->eventsTopic, json, false)) break;
        }
        while (statusesSent < statuses.size() && publish(p, p->statusTopic, statuses[statusesSent], true))
            statusesSent++;
        size_t resultsSent = 0;
        while (resultsSent < results.size() && publish(p, p->resultTopic, results[resultsSent], true))
            resultsSent++;
        if (sent < batch.size() || statusesSent < statuses.size() || resultsSent < results.size()) {
            // The library refused (the link went down): what it did not take goes back, in order.
            std::lock_guard<std::mutex> l(p->lock);
            for (size_t i = batch.size(); i > sent; i--)
                if (!p->queue.pushFront(std::move(batch[i - 1]))) p->dropped++;
            p->statuses.insert(p->statuses.begin(),
                               std::make_move_iterator(statuses.begin() + (long)statusesSent),
                               std::make_move_iterator(statuses.end()));
            p->results.insert(p->results.begin(),
                              std::make_move_iterator(results.begin() + (long)resultsSent),
                              std::make_move_iterator(results.end()));
        }
        batch.clear();
        statuses.clear();
        errno = 0;
        int rc = mosquitto_loop(p->mosq, LOOP_MS, 1);
        if (rc == MOSQ_ERR_SUCCESS) {
            if (p->connected) retry = std::chrono::duration_cast<Clock::duration>(FIRST_RETRY);
            continue;
        }
        // The link is down: what was handed over and not acknowledged stays with the
        // library and goes again after the reconnect; the rest waits in the queue.
        int savedErrno = errno;
        if (!p->refused) warnOnce(p, failure(p, rc, savedErrno));
        p->connected = false;
        p->linkUp = false;
        retryAt = Clock::now() + retry;
        retry = std::min(retry * 2, std::chrono::duration_cast<Clock::duration>(LAST_RETRY));
    }
    // Goodbye, so that the broker keeps the status as said and not the last will.
    if (p->connected) {
        mosquitto_disconnect(p->mosq);
        auto by = Clock::now() + std::chrono::milliseconds(200);
        while (mosquitto_socket(p->mosq) >= 0 && Clock::now() < by &&
               mosquitto_loop(p->mosq, LOOP_MS, 1) == MOSQ_ERR_SUCCESS) {
        }
    }
    std::lock_guard<std::mutex> l(p->lock);
    p->unsent = p->queue.size() + (uint64_t)std::max(0, p->inflight.load());
    p->resultUnsent = !p->results.empty() || p->inflight > 0;
    p->ended = true;
    p->changed.notify_all();
}

// gethostname's name, or "unknown".
std::string hostName() {
    char name[256] = {};
    if (gethostname(name, sizeof(name) - 1) != 0 || !name[0]) return "unknown";
    return name;
}

bool isDigits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool mqttBuilt() { return true; }

bool mqttParseUrl(const std::string& url, MqttUrl* out, std::string* why) {
    const std::string plain = "mqtt://", tls = "mqtts://";
    std::string rest;
    if (url.compare(0, plain.size(), plain) == 0) {
        out->tls = false;
        rest = url.substr(plain.size());
    } else if (url.compare(0, tls.size(), tls) == 0) {
        out->tls = true;
        rest = url.substr(tls.size());
    } else {
        *why = "the broker's address must start with mqtt:// or mqtts://";
        return false;
    }
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    if (rest.find('@') != std::string::npos) {
        *why =
            "the broker's address holds a login; give the user with --mqtt-user and the password with "
            "--mqtt-password-file or --store-mqtt-password";
        return false;
    }
    if (rest.find_first_of("/?#") != std::string::npos) {
        *why = "the broker's address is mqtt[s]://host[:port], without a path";
        return false;
    }
    std::string host, port;
    if (!rest.empty() && rest[0] == '[') {
        size_t close = rest.find(']');
        if (close == std::string::npos) {
            *why = "the broker's IPv6 address lacks its closing ]";
            return false;
        }
        host = rest.substr(1, close - 1);
        std::string after = rest.substr(close + 1);
        if (!after.empty() && after[0] != ':') {
            *why = "the broker's address has something after ] that is not :port";
            return false;
        }
        if (!after.empty()) port = after.substr(1);
        if (after == ":") port = "x";  // a colon with no port
    } else {
        size_t colon = rest.find(':');
        host = rest.substr(0, colon);
        if (colon != std::string::npos) port = rest.substr(colon + 1).empty() ? "x" : rest.substr(colon + 1);
    }
    if (host.empty()) {
        *why = "the broker's address has no host";
        return false;
    }
    if (host.find_first_of(" \t:[]") != std::string::npos && rest[0] != '[') {
        *why = "the broker's host name is not a host name";
        return false;
    }
    out->host = host;
    out->port = out->tls ? 8883 : 1883;
    if (!port.empty()) {
        if (!isDigits(port) || port.size() > 5 || std::stoi(port) < 1 || std::stoi(port) > 65535) {
            *why = "the broker's port must be a number from 1 to 65535";
            return false;
        }
        out->port = std::stoi(port);
    }
    return true;
}

bool mqttTopicUsable(const std::string& prefix, std::string* why) {
    if (prefix.empty())
        *why = "the MQTT topic prefix is empty";
    else if (prefix.find_first_of("+#") != std::string::npos)
        *why = "the MQTT topic prefix holds a wildcard (+ or #), which a published topic cannot";
    else if (prefix.find('\0') != std::string::npos)
        *why = "the MQTT topic prefix holds a NUL byte";
    else if (mosquitto_validate_utf8(prefix.data(), (int)prefix.size()) != MOSQ_ERR_SUCCESS)
        *why = "the MQTT topic prefix is not UTF-8 text (or holds control characters)";
    else if (prefix.size() > 60000)
        *why = "the MQTT topic prefix is longer than a topic can be";
    else
        return true;
    return false;
}

std::string mqttDefaultTopic(int port) { return "vorstal/" + hostName() + "/" + std::to_string(port); }

bool mqttStart(const MqttOptions& o, std::string* why) {
    MqttUrl url;
    if (!mqttParseUrl(o.url, &url, why)) return false;
    std::string prefix = o.topicGiven ? o.topic : mqttDefaultTopic(o.port);
    if (!mqttTopicUsable(prefix, why)) {
        if (!o.topicGiven) *why += " (the default, from the host name; set one with --mqtt-topic)";
        return false;
    }
    if (!o.caFile.empty() && !url.tls) {
        *why = "--mqtt-ca is for an mqtts:// broker";
        return false;
    }
    mosquitto_lib_init();
    auto* p = new Publisher;
    p->queue.init(std::max<size_t>(1, o.queueEvents));
    p->url = o.url;
    p->host = url.host;
    p->port = url.port;
    p->device = o.device;
    p->statusTopic = prefix + "/status";
    p->eventsTopic = prefix + "/events";
    p->resultTopic = prefix + "/result";
    // A stable id, so that the broker keeps this bench's session across reconnects.
    std::string id = "vorstal-" + hostName() + "-" + std::to_string(o.port);
    p->mosq = mosquitto_new(id.c_str(), false, p);
    std::string will = "{\"device\":\"";
    cliAppendJsonText(&will, o.device.data(), o.device.size());
    will += "\",\"state\":\"gone\"}";
    int rc = p->mosq ? MOSQ_ERR_SUCCESS : MOSQ_ERR_NOMEM;
    if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_will_set(p->mosq, p->statusTopic.c_str(), (int)will.size(), will.data(), 1, true);
    if (rc == MOSQ_ERR_SUCCESS && !o.user.empty())
        rc = mosquitto_username_pw_set(p->mosq, o.user.c_str(),
                                       o.password.empty() ? nullptr : o.password.c_str());
    if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_int_option(p->mosq, MOSQ_OPT_SEND_MAXIMUM, WINDOW);
    if (rc == MOSQ_ERR_SUCCESS && url.tls) {
        if (o.caFile.empty())
            rc = mosquitto_int_option(p->mosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        else if (access(o.caFile.c_str(), R_OK) != 0)
            *why = "cannot read the certificates " + o.caFile + ": " + strerror(errno);
        else
            rc = mosquitto_tls_set(p->mosq, o.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
    }
    if (rc != MOSQ_ERR_SUCCESS || !why->empty()) {
        if (why->empty()) *why = std::string("cannot set up the MQTT client: ") + mosquitto_strerror(rc);
        if (p->mosq) mosquitto_destroy(p->mosq);
        delete p;
        return false;
    }
    mosquitto_connect_callback_set(p->mosq, onConnect);
    mosquitto_publish_callback_set(p->mosq, onPublish);
    mosquitto_log_callback_set(p->mosq, onLog);
    pub = p;
    p->thread = std::thread(run, p);
    return true;
}

void mqttStatus(const char* state, int transmitters) {
    Publisher* p = pub;
    if (!p) return;
    std::lock_guard<std::mutex> l(p->lock);
    bool changed = false;
    if (state && p->state != state) {
        p->state = state;
        changed = true;
    }
    if (transmitters >= 0 && transmitters != p->transmitters) {
        p->transmitters = transmitters;
        changed = true;
    }
    if (changed && !p->state.empty()) pushStatus(p);
}

void mqttEvent(const MqttRecord& r) {
    Publisher* p = pub;
    if (!p) return;
    std::lock_guard<std::mutex> l(p->lock);
    if (p->stopping) return;
    p->events++;
    if (p->queue.push(r)) p->dropped++;
}

void mqttResult(const std::string& json) {
    Publisher* p = pub;
    if (!p) return;
    std::lock_guard<std::mutex> l(p->lock);
    p->results.push_back(json);
    if (p->results.size() > RESULT_BACKLOG) p->results.pop_front();
}

uint64_t mqttEvents() { return pub ? pub->events.load() : 0; }
bool mqttLeftBehind() { return pub && pub->leftBehind; }
uint64_t mqttDropped() { return pub ? pub->dropped.load() : 0; }

uint64_t mqttStop(std::chrono::steady_clock::time_point until, bool (*giveUp)()) {
    Publisher* p = pub;
    if (!p || !p->mosq) return 0;
    uint64_t unsent = 0;
    bool resultUnsent = false;
    {
        std::unique_lock<std::mutex> l(p->lock);
        p->stopping = true;
        // Asked here rather than on the publisher's thread: giveUp reads what a signal set.
        while (!p->ended) {
            if (Clock::now() >= until || (giveUp && giveUp())) {
                p->abandon = true;
                p->changed.notify_all();
                break;
            }
            p->changed.wait_for(l, std::chrono::milliseconds(10));
        }
        // Told to give up, the thread ends within a turn of its loop and a goodbye; one held
        // in a connect (a name lookup that does not answer) does not come back in time, and
        // the end goes on without it.
        auto by = Clock::now() + std::chrono::milliseconds(300);
        while (!p->ended && !p->connecting && Clock::now() < by)
            p->changed.wait_for(l, std::chrono::milliseconds(5));
        if (!p->ended) {
            unsent = p->queue.size() + (uint64_t)std::max(0, p->inflight.load());
            resultUnsent = true;
            p->leftBehind = true;
        } else {
            unsent = p->unsent;
            resultUnsent = p->resultUnsent;
        }
    }
    if (p->leftBehind) {
        // The library stays as it is: the thread may still be in it.
        p->thread.detach();
    } else {
        p->thread.join();
    }
    if (unsent || resultUnsent) {
        fprintf(stderr,
                "vorstal-cli: warning: MQTT broker %s: %llu events%s did not reach it before the end\n",
                p->url.c_str(), (unsigned long long)unsent, resultUnsent ? " and the result" : "");
        fflush(stderr);
    }
    if (p->leftBehind) return unsent;
    // The record itself stays: the counts are read for the summary after this, and the
    // network thread may still be leaving mqttEvent.
    mosquitto_destroy(p->mosq);
    p->mosq = nullptr;
    mosquitto_lib_cleanup();
    return unsent;
}
