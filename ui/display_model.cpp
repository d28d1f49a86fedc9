// The event log and transmitter display model.
#include "ui/display_model.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "server/ui_seam.h"
#include "ui/texts.h"

// Turns gateway and transmitter events into timestamped log lines, a status text and a count of
// distinct transmitters, and passes them to one replaceable view. Every change to the view or the
// table is made under uiLock, and the view's callbacks run while it is held, so a callback must
// not call an operation that takes the lock again. The count is also kept in an atomic, which can
// be read without waiting for a slow view. uiModelInstall sets the view first and then connects
// the event source.
static std::mutex uiLock;   // serialises the display operations and the view
static DisplayView uiView;  // the front end's view
static uint32_t transmitterIds[UI_MAX_TRANSMITTERS];
static int32_t transmitterCount;  // slots of transmitterIds in use
// transmitterCount for readers that must not wait for the lock (a view may be slow).
static std::atomic<int32_t> countShown{0};
static int64_t lineTimeMs;  // local time of the line being added, for the view

// Each callback may be null, and before a view is set all of them are, so its output is simply
// dropped. The line lies on the caller's stack: a view that keeps it must copy it.
static void viewAddLine(const char* line) {
    if (uiView.addLine) uiView.addLine(uiView.ctx, line);
}
static void viewSetStatus(const char* text) {
    if (uiView.setStatus) uiView.setStatus(uiView.ctx, text);
}
static void viewSetCount(int count) {
    // Stored before the view is called, so readers see the new count even while setCount is still
    // busy. Relaxed order is enough because no other data depends on it.
    countShown.store(count, std::memory_order_relaxed);
    char text[16];
    snprintf(text, sizeof(text), "%d", count);
    if (uiView.setCount) uiView.setCount(uiView.ctx, text);
}
static void viewClear() {
    if (uiView.clearLines) uiView.clearLines(uiView.ctx);
}

// out must have room for 20 bytes; the text takes 11 and a terminating zero.
void uiFormatPrefix(time_t t, char* out) {
    struct tm local;
#if defined(_WIN32)
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    strftime(out, 20, "[%H:%M:%S] ", &local);
}

// The caller must hold uiLock, which also guards the static prefix and lineTimeMs. Text too long
// for the line is cut.
static void addLogLocked(const char* text) {
    // The prefix changes once a second; a flood of lines reuses it.
    static time_t prefixTime = -1;
    static char prefix[20];
    lineTimeMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
    // Taken from the same clock reading as lineTimeMs, so the prefix and the view's time agree:
    // 1500 ms is second 1.
    time_t now = (time_t)(lineTimeMs / 1000);
    if (now != prefixTime) {
        uiFormatPrefix(now, prefix);
        prefixTime = now;
    }
    char line[UI_LINE_SIZE];
    memcpy(line, prefix, UI_PREFIX_LEN);
    // Leaves room for the prefix and the terminating zero, and strnlen reads no further into text
    // than can be copied.
    size_t len = strnlen(text, sizeof(line) - UI_PREFIX_LEN - 1);
    memcpy(line + UI_PREFIX_LEN, text, len);
    line[UI_PREFIX_LEN + len] = '\0';
    viewAddLine(line);
}

// Takes no lock, so a view can call it from addLine, where its thread already holds uiLock; the
// value is then that of the line being added.
int64_t uiModelLineTimeMs() { return lineTimeMs; }

void uiAddLog(const char* text) {
    std::lock_guard<std::mutex> g(uiLock);
    addLogLocked(text);
}

int uiReportKind(const TransmitterReport* r) {
    // The third data byte holds either a humidity or one of these marks, so the kind must be known
    // before it is read as a humidity.
    if (r->data[2] == NET_SENSOR_NOT_CONNECTED) return UI_REPORT_NOT_CONNECTED;
    if (r->data[2] == NET_SENSOR_LOW_BATTERY) return UI_REPORT_LOW_BATTERY;
    return UI_REPORT_READING;
}
// The high four bits count tens: 0x73 gives 70. The low four are ignored.
int uiReportBattery(const TransmitterReport* r) { return (r->battery >> 4) * 10; }
int uiReportTemperatureTenths(const TransmitterReport* r) {
    // High byte first, and the cast restores the sign: 0x00 0xEB is 235, or 23.5, and 0xFF 0x9C is
    // -100, or -10.0.
    return (int16_t)((r->data[0] << 8) | r->data[1]);
}
double uiReportTemperature(const TransmitterReport* r) { return uiReportTemperatureTenths(r) / 10.0; }
int uiReportHumidity(const TransmitterReport* r) { return (int8_t)r->data[2]; }

// out must hold UI_TEXT_SIZE bytes. Temperature and humidity are given only for a reading.
void uiFormatReport(const TransmitterReport* r, char* out) {
    // The number is unsigned on the wire and shown so, 4294967295 at most.
    unsigned id = (unsigned)r->transmitterId;
    switch (uiReportKind(r)) {
        case UI_REPORT_NOT_CONNECTED:
            snprintf(out, UI_TEXT_SIZE, TXT_REPORT_NOT_CONNECTED, id, uiReportBattery(r), (int)r->rssi);
            break;
        case UI_REPORT_LOW_BATTERY:
            snprintf(out, UI_TEXT_SIZE, TXT_REPORT_LOW_BATTERY, id, uiReportBattery(r), (int)r->rssi);
            break;
        default:
            snprintf(out, UI_TEXT_SIZE, TXT_REPORT_READING, id, uiReportBattery(r), (int)r->rssi,
                     uiReportTemperature(r), uiReportHumidity(r));
            break;
    }
}

// Logs the gateway's connection event (format holds one %s for the name) and sets the status.
static void gatewayEvent(const char* format, const char* name, const char* status) {
    char text[UI_TEXT_SIZE];
    snprintf(text, sizeof(text), format, name);
    // One lock covers both steps, so no other event can come between the log line and its status.
    // The text is formatted beforehand to keep the lock short.
    std::lock_guard<std::mutex> g(uiLock);
    addLogLocked(text);
    viewSetStatus(status);
}

void uiModelGatewayOnline(const char* name) { gatewayEvent(TXT_GATEWAY_ONLINE, name, TXT_STATUS_CONNECTED); }

void uiModelGatewayOffline(const char* name) {
    gatewayEvent(TXT_GATEWAY_OFFLINE, name, TXT_STATUS_DISCONNECTED);
}

void uiModelTransmitterData(const TransmitterReport* report) {
    char text[UI_TEXT_SIZE];
    uiFormatReport(report, text);
    std::lock_guard<std::mutex> g(uiLock);
    addLogLocked(text);
    // Every report is logged, but only a number not yet in the table raises the count.
    for (int i = 0; i < transmitterCount; i++)
        if (transmitterIds[i] == report->transmitterId) return;
    // A full table counts no further transmitters rather than write past its end.
    if (transmitterCount >= UI_MAX_TRANSMITTERS) return;
    transmitterIds[transmitterCount++] = report->transmitterId;
    viewSetCount(transmitterCount);
}

void uiModelClearLog() {
    std::lock_guard<std::mutex> g(uiLock);
    viewClear();
}

void uiModelStarted() {
    std::lock_guard<std::mutex> g(uiLock);
    // The old numbers need no erasing, since the search stops at the count. The log is left alone
    // here, whereas uiModelClear empties it and leaves the status.
    transmitterCount = 0;
    viewSetStatus(TXT_STATUS_DISCONNECTED);
    viewSetCount(0);
}

void uiModelClear() {
    std::lock_guard<std::mutex> g(uiLock);
    viewClear();
    transmitterCount = 0;
    viewSetCount(0);
}

int uiModelTransmitterCount() { return countShown.load(std::memory_order_relaxed); }

void uiModelSetView(const DisplayView* view) {
    std::lock_guard<std::mutex> g(uiLock);
    // Copied under the lock, so once this returns no callback of the former view is running and
    // none will start. The new view is not told the current status or count.
    uiView = *view;
}

void uiModelInstall(const DisplayView* view) {
    // The view is in place before events can arrive, so the first one is not lost.
    uiModelSetView(view);
    UiDisplay d;
    d.gatewayOnline = [](void*, const char* name) { uiModelGatewayOnline(name); };
    d.gatewayOffline = [](void*, const char* name) { uiModelGatewayOffline(name); };
    d.transmitterData = [](void*, const TransmitterReport* r) { uiModelTransmitterData(r); };
    d.ctx = nullptr;
    uiSetDisplay(&d);
}
