// Holds the thread that reports an event of one kind exactly where the server has let go
// of its lock and the display has not yet seen the event, so a test can run Stop or the
// tick in between, as a slow or busy display would let happen.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "server/net_events.h"

class EventGate {
   public:
    explicit EventGate(int kind) {
        std::lock_guard<std::mutex> g(mu());
        kind_() = kind;
        held_() = false;
        open_() = false;
        netSetEventHook(hook);
    }
    // Lets the held thread go on whatever the test did, also when an assertion failed.
    ~EventGate() {
        release();
        netSetEventHook(nullptr);
    }
    EventGate(const EventGate&) = delete;
    EventGate& operator=(const EventGate&) = delete;

    // Waits until an event of the kind is held; returns whether one is.
    bool waitHeld(int ms = 10000) {
        std::unique_lock<std::mutex> g(mu());
        return cv().wait_for(g, std::chrono::milliseconds(ms), [] { return held_(); });
    }
    void release() {
        std::lock_guard<std::mutex> g(mu());
        open_() = true;
        cv().notify_all();
    }

   private:
    static void hook(const NetEvent* e) {
        std::unique_lock<std::mutex> g(mu());
        if (open_() || e->kind != kind_()) return;
        held_() = true;
        cv().notify_all();
        cv().wait(g, [] { return open_(); });
    }
    static std::mutex& mu() {
        static std::mutex m;
        return m;
    }
    static std::condition_variable& cv() {
        static std::condition_variable c;
        return c;
    }
    static int& kind_() {
        static int k;
        return k;
    }
    static bool& held_() {
        static bool h;
        return h;
    }
    static bool& open_() {
        static bool o;
        return o;
    }
};
