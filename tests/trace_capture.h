// Collects the diagnostic trace for the lifetime of the object.
#pragma once

#include <mutex>
#include <string>

#include "protocol/dbg.h"

// Appends each trace string to one static buffer under a mutex; instances share both, so a second
// one clears the first's text and its destructor unsets the sink for both.
class TraceCapture {
   public:
    TraceCapture() {
        dbgSetSink(&TraceCapture::sink);
        clear();
    }
    ~TraceCapture() { dbgSetSink(nullptr); }
    std::string text() {
        std::lock_guard<std::mutex> g(mu());
        return buf();
    }
    void clear() {
        std::lock_guard<std::mutex> g(mu());
        buf().clear();
    }

   private:
    static std::mutex& mu() {
        static std::mutex m;
        return m;
    }
    static std::string& buf() {
        static std::string b;
        return b;
    }
    // Receives only the text, no object pointer, hence the static buffer.
    static void sink(const char* t) {
        std::lock_guard<std::mutex> g(mu());
        buf() += t;
    }
};
