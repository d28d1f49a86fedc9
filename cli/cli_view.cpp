// The terminal console's view: text or JSON lines on standard output, through the
// buffered output (cli_output.h), formatted straight into UTF-8.
#include "cli/cli_view.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "cli/cli_output.h"
#include "server/net_listener.h"
#include "server/ui_seam.h"
#include "ui/display_model.h"
#include "ui/text_convert.h"
#include "ui/texts.h"

namespace {

bool jsonOutput = false;
std::atomic<bool> gatewayWasOnline{false};
std::atomic<uint64_t> networkIdles{0};

// The event the model is showing right now, so that a JSON line can say what it was.
// Set and read on the thread that reports the event.
struct CurrentEvent {
    const char* kind = "log";
    const char* name = nullptr;
    const TransmitterReport* report = nullptr;
};
thread_local CurrentEvent current;

// One line at a time is built here; every event is shown on the thread that reports it
// under the display model's lock, so one buffer per thread suffices.
thread_local std::string out;

void emit() {
    out.push_back('\n');
    outAppend(outStdout, out.data(), out.size());
    out.clear();
}

// Appends s as the inside of a JSON string: quote, backslash and control characters
// escaped as JSON requires, everything else (UTF-8 included) as it is.
void appendJsonText(const char* s) {
    static const char hex[] = "0123456789abcdef";
    for (; *s; s++) {
        unsigned char c = (unsigned char)*s;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 15]);
                } else {
                    out.push_back((char)c);
                }
        }
    }
}

void appendKey(const char* key) {
    out.push_back(out.size() > 1 ? ',' : '{');
    out.push_back('"');
    out += key;
    out += "\":";
}

void appendGbkString(const char* key, const char* gbk) {
    thread_local std::string utf8;
    utf8.clear();
    gbkAppendUtf8(gbk, &utf8);
    appendKey(key);
    out.push_back('"');
    appendJsonText(utf8.c_str());
    out.push_back('"');
}

void appendString(const char* key, const char* text) {
    appendKey(key);
    out.push_back('"');
    appendJsonText(text);
    out.push_back('"');
}

// Numbers are written with to_chars rather than printf: a JSON line carries several and
// printf's format parsing was a large part of its cost.
void appendDigits(long long v) {
    char buf[24];
    out.append(buf, std::to_chars(buf, buf + sizeof(buf), v).ptr);
}

// A value that is JSON as it stands (true, false, a number the model wrote).
void appendLiteral(const char* key, const char* json) {
    appendKey(key);
    out += json;
}

void appendNumber(const char* key, long long v) {
    appendKey(key);
    appendDigits(v);
}

// tenths / 10 with one decimal, as "%.1f" prints it (-0.5, 0.0, 25.3).
void appendTenths(const char* key, int tenths) {
    appendKey(key);
    if (tenths < 0) out.push_back('-');
    unsigned magnitude = tenths < 0 ? 0u - (unsigned)tenths : (unsigned)tenths;
    appendDigits(magnitude / 10);
    out.push_back('.');
    out.push_back((char)('0' + magnitude % 10));
}

// "ts": local time with milliseconds and the offset from UTC, ISO 8601. The calendar part
// and the offset change once a second at most and are kept.
void appendTimestamp(int64_t ms) {
    static thread_local time_t cachedSecond = -1;
    static thread_local char date[32], zone[16];
    time_t second = (time_t)(ms / 1000);
    if (second != cachedSecond) {
        struct tm local, utc;
#if defined(_WIN32)
        localtime_s(&local, &second);
        gmtime_s(&utc, &second);
#else
        localtime_r(&second, &local);
        gmtime_r(&second, &utc);
#endif
        // The offset from the difference of the two calendars (days differ by one at most).
        long days = local.tm_year != utc.tm_year ? (local.tm_year > utc.tm_year ? 1 : -1)
                                                 : local.tm_yday - utc.tm_yday;
        long offset = ((days * 24 + local.tm_hour - utc.tm_hour) * 60 + local.tm_min - utc.tm_min);
        strftime(date, sizeof(date), "%Y-%m-%dT%H:%M:%S.", &local);
        char sign = offset < 0 ? '-' : '+';
        if (offset < 0) offset = -offset;
        snprintf(zone, sizeof(zone), "%c%02d:%02d", sign, (int)(offset / 60 % 100), (int)(offset % 60));
        cachedSecond = second;
    }
    int milli = (int)(ms % 1000);
    appendKey("ts");
    out.push_back('"');
    out += date;
    out.push_back((char)('0' + milli / 100));
    out.push_back((char)('0' + milli / 10 % 10));
    out.push_back((char)('0' + milli % 10));
    out += zone;
    out.push_back('"');
}

// Ends a JSON line with its "ts" (the last key) and writes it.
void emitJson(int64_t ms) {
    appendTimestamp(ms);
    out.push_back('}');
    emit();
}

// Keys stand in alphabetical order, as the console has always written them.
void onLine(void*, const char* line) {
    if (!jsonOutput) {
        gbkAppendUtf8(line, &out);
        emit();
        return;
    }
    const TransmitterReport* r = current.report;
    if (r) appendNumber("battery", uiReportBattery(r));
    appendString("event", current.kind);
    if (r && uiReportKind(r) == UI_REPORT_READING) appendNumber("humidity", uiReportHumidity(r));
    if (r) appendNumber("id", r->transmitterId);
    if (current.name) appendGbkString("name", current.name);
    if (r) appendNumber("rssi", r->rssi);
    if (r && uiReportKind(r) == UI_REPORT_NOT_CONNECTED) appendString("status", "sensor-not-connected");
    if (r && uiReportKind(r) == UI_REPORT_LOW_BATTERY) appendString("status", "low-battery");
    if (r && uiReportKind(r) == UI_REPORT_READING) appendTenths("temperature", uiReportTemperatureTenths(r));
    appendGbkString("text", line + UI_PREFIX_LEN);
    char shown[9] = {};
    memcpy(shown, line + 1, strnlen(line + 1, 8));  // "HH:MM:SS" of "[HH:MM:SS] ..."
    appendString("time", shown);
    emitJson(uiModelLineTimeMs());
}

int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void onClear(void*) {
    if (!jsonOutput) return;
    appendString("event", "clear");
    emitJson(nowMs());
}

void onStatus(void*, const char* text) {
    if (!jsonOutput) {
        out += "-- status: ";
        gbkAppendUtf8(text, &out);
        emit();
        return;
    }
    appendLiteral("connected", strcmp(text, TXT_STATUS_CONNECTED) == 0 ? "true" : "false");
    appendString("event", "status");
    appendGbkString("text", text);
    emitJson(nowMs());
}

void onCount(void*, const char* text) {
    if (!jsonOutput) {
        out += "-- transmitters: ";
        out += text;
        emit();
        return;
    }
    appendLiteral("count", text);  // the model's count, digits only
    appendString("event", "count");
    emitJson(nowMs());
}

}  // namespace

void cliViewInstall(bool json) {
    jsonOutput = json;
    DisplayView v = {onLine, onClear, onStatus, onCount, nullptr};
    uiModelInstall(&v);

    UiDisplay d;
    d.gatewayOnline = [](void*, const char* name) {
        current = {"online", name, nullptr};
        uiModelGatewayOnline(name);
        current = {};
        gatewayWasOnline = true;
    };
    d.gatewayOffline = [](void*, const char* name) {
        current = {"offline", name, nullptr};
        uiModelGatewayOffline(name);
        current = {};
    };
    d.transmitterData = [](void*, const TransmitterReport* r) {
        outWaitForRoom(outStdout);  // before the model's lock, which the main thread may want
        current = {"report", nullptr, r};
        uiModelTransmitterData(r);
        current = {};
    };
    d.networkIdle = [](void*) {
        networkIdles++;
        outFlushSoon(outStdout);
    };
    uiSetDisplay(&d);
}

bool cliGatewayWasOnline() { return gatewayWasOnline; }

void cliWaitNetworkCaughtUp() {
    // First everything that had reached this machine: the network thread handles input
    // up to that mark unless standard output has stalled (those lines cannot be shown).
    // Then a gateway still sending is followed until the thread goes idle or 100 ms pass
    // without input, for 3 s at most, so an endless flood cannot hold up the end.
    using Clock = std::chrono::steady_clock;
    uint64_t mark = netInputArrived(), handled = netInputHandled();
    auto start = Clock::now(), lastInput = start;
    while (handled < mark) {
        if (outStalled(outStdout, 500)) return;
        uint64_t now = netInputHandled();
        if (now != handled) lastInput = Clock::now();
        handled = now;
        if (Clock::now() - lastInput > std::chrono::seconds(30)) return;  // the thread is stuck elsewhere
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    uint64_t idles = networkIdles;
    while (networkIdles == idles) {
        auto now = Clock::now();
        uint64_t h = netInputHandled();
        if (h != handled) {
            handled = h;
            lastInput = now;
        }
        if (now - lastInput > std::chrono::milliseconds(100) || now - start > std::chrono::seconds(3)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void cliPrintError(const char* gbkText) {
    fprintf(stderr, "%s\n", gbkToUtf8(gbkText).c_str());
    fflush(stderr);
}
