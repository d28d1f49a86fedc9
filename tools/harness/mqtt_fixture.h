// A mosquitto broker of a test's own on loopback, and a subscriber on libmosquitto, for the
// tests and the benchmark of vorstal-cli --mqtt (POSIX only).
#pragma once

#include <arpa/inet.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/harness/child_process.h"
#include "tools/harness/free_port.h"

namespace mqtt_fixture {

using Clock = std::chrono::steady_clock;

inline std::string makeTempDir() {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vorstal-mqtt-XXXXXX";
    return mkdtemp(&pattern[0]) ? pattern : "";
}

// A temporary folder, removed with what it holds.
struct TempDir {
    std::string path = makeTempDir();
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

inline void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// Polls until done() or ms pass.
inline bool pollUntil(const std::function<bool()>& done, int ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

inline size_t count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) n++;
    return n;
}

// A mosquitto broker of the test's own: its port, its configuration, persistence and log
// in its folder. Restartable on the same port.
class Broker {
   public:
    explicit Broker(const std::string& extra = "") : port_(freePort()) {
        // Started by root, mosquitto would switch to its own user, who cannot enter the folder.
        const passwd* me = getpwuid(geteuid());
        writeFile(dir_ + "/broker.conf", "user " + std::string(me ? me->pw_name : "root") + "\nlistener " +
                                             std::to_string(port_) +
                                             " 127.0.0.1\n"
                                             "persistence true\npersistence_location " +
                                             dir_ + "/\nlog_dest file " + dir_ +
                                             "/broker.log\n"
                                             "max_inflight_messages 1000\nmax_queued_messages 0\n" +
                                             (extra.empty() ? "allow_anonymous true\n" : extra));
    }
    ~Broker() { stop(); }
    const std::string& dir() const { return dir_; }
    uint16_t port() const { return port_; }
    std::string url() const { return "mqtt://127.0.0.1:" + std::to_string(port_); }
    std::string log() const { return readFile(dir_ + "/broker.log"); }

    // Starts it and waits until it takes connections.
    bool start() {
        proc_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{VORSTAL_MOSQUITTO, "-c", dir_ + "/broker.conf"});
        return proc_->started() && pollUntil([this] { return accepts(); }, 20000);
    }
    // Ends it as a service manager would (it saves its sessions and queues first).
    void stop() {
        if (!proc_) return;
        proc_->signal(SIGTERM);
        proc_->wait(20000);
        proc_.reset();
    }

   private:
    bool accepts() const {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(port_);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = connect(s, (sockaddr*)&a, sizeof(a)) == 0;
        close(s);
        return ok;
    }
    TempDir folder_;
    const std::string& dir_ = folder_.path;
    uint16_t port_;
    std::unique_ptr<ChildProcess> proc_;
};

struct Message {
    std::string topic, payload;
    bool retained;
};

// A subscriber on libmosquitto, all its calls on a thread of its own; it reconnects when the
// broker goes away. With an id, its session outlives it at the broker (messages queue for it).
class Subscriber {
   public:
    Subscriber(uint16_t port, std::vector<std::string> topics, std::string id = "")
        : port_(port), topics_(std::move(topics)), id_(std::move(id)) {
        mosquitto_lib_init();
        thread_ = std::thread([this] { loop(); });
    }
    ~Subscriber() {
        stop_ = true;
        thread_.join();
    }
    bool waitSubscribed(int ms = 20000) {
        return pollUntil([this] { return subscribed_.load(); }, ms);
    }
    // Waits until done() holds for the messages so far.
    bool waitFor(const std::function<bool(const std::vector<Message>&)>& done, int ms) {
        return pollUntil(
            [&] {
                std::lock_guard<std::mutex> l(lock_);
                return done(messages_);
            },
            ms);
    }
    std::vector<Message> messages() {
        std::lock_guard<std::mutex> l(lock_);
        return messages_;
    }
    // When the first and the last message so far came.
    Clock::time_point firstAt() {
        std::lock_guard<std::mutex> l(lock_);
        return first_;
    }
    Clock::time_point lastAt() {
        std::lock_guard<std::mutex> l(lock_);
        return last_;
    }
    std::vector<std::string> payloads(const std::string& topic) {
        std::vector<std::string> out;
        for (const Message& m : messages())
            if (m.topic == topic) out.push_back(m.payload);
        return out;
    }

   private:
    void loop() {
        mosquitto* m = mosquitto_new(id_.empty() ? nullptr : id_.c_str(), id_.empty(), this);
        mosquitto_connect_callback_set(m, [](mosquitto* m, void* self, int rc) {
            auto* s = (Subscriber*)self;
            if (rc != 0) return;
            for (const std::string& t : s->topics_) mosquitto_subscribe(m, nullptr, t.c_str(), 1);
        });
        mosquitto_subscribe_callback_set(
            m, [](mosquitto*, void* self, int, int, const int*) { ((Subscriber*)self)->subscribed_ = true; });
        mosquitto_message_callback_set(m, [](mosquitto*, void* self, const mosquitto_message* msg) {
            auto* s = (Subscriber*)self;
            std::lock_guard<std::mutex> l(s->lock_);
            s->last_ = Clock::now();
            if (s->messages_.empty()) s->first_ = s->last_;
            s->messages_.push_back(
                {msg->topic, std::string((const char*)msg->payload, (size_t)msg->payloadlen), msg->retain});
        });
        bool connected = false;
        while (!stop_) {
            if (!connected) {
                connected = mosquitto_connect(m, "127.0.0.1", port_, 60) == MOSQ_ERR_SUCCESS;
                if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            if (mosquitto_loop(m, 20, 1) != MOSQ_ERR_SUCCESS) {
                mosquitto_disconnect(m);
                connected = false;
            }
        }
        mosquitto_disconnect(m);
        mosquitto_destroy(m);
    }
    uint16_t port_;
    std::vector<std::string> topics_;
    std::string id_;
    std::atomic<bool> stop_{false}, subscribed_{false};
    std::mutex lock_;
    std::vector<Message> messages_;
    Clock::time_point first_, last_;
    std::thread thread_;
};

}  // namespace mqtt_fixture
