// The event log and transmitter display model.
#include "display/display_model.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "display/texts.h"
#include "protocol/transmitter_index.h"
#include "server/net_ended.h"
#include "server/net_server.h"

static std::mutex uiLock;   // serialises the display operations and the view
static DisplayView uiView;  // the front end's view
static uint32_t transmitterIds[UI_MAX_TRANSMITTERS];
static int32_t transmitterCount;  // slots of transmitterIds in use

static TransmitterIndex transmitterIndex;  // over transmitterIds
// transmitterCount for readers that must not wait for the lock (a view may be slow).
static std::atomic<int32_t> countShown{0};

// Which connections have ended (Stop, or their offline event shown), so that their late
// events are dropped.
static NetEndedConns ended;
static uint32_t onlineConn;  // the connection shown online and not ended since; 0 = none

static void viewSetCount(int count) {
    countShown.store(count, std::memory_order_relaxed);
    if (uiView.setCount) uiView.setCount(uiView.ctx, count);
}

void uiFormatPrefix(time_t t, char* out) {
    struct tm local;
#if defined(_WIN32)
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    strftime(out, 20, "[%H:%M:%S] ", &local);
}

void uiFormatLine(int64_t timeMs, const char* text, char* out) {
    uiFormatPrefix((time_t)(timeMs / 1000), out);
    size_t len = strnlen(text, UI_LINE_SIZE - UI_PREFIX_LEN - 1);
    memcpy(out + UI_PREFIX_LEN, text, len);
    out[UI_PREFIX_LEN + len] = '\0';
}

void uiFormatEventText(const NetEvent* e, char* out) {
    const TransmitterReport* r = &e->report;
    // The number is unsigned on the wire and shown so, 4294967295 at most.
    unsigned id = (unsigned)r->transmitterId;
    switch (e->kind) {
        case NET_EVENT_ONLINE:
            snprintf(out, UI_TEXT_SIZE, TXT_GATEWAY_ONLINE, e->name);
            return;
        case NET_EVENT_OFFLINE:
            snprintf(out, UI_TEXT_SIZE, TXT_GATEWAY_OFFLINE, e->name);
            return;
        case NET_EVENT_REPORT:
            break;
        default:
            out[0] = '\0';
            return;
    }
    const ReportReading& m = r->reading;
    switch (m.kind) {
        case NET_REPORT_NOT_CONNECTED:
            snprintf(out, UI_TEXT_SIZE, TXT_REPORT_NOT_CONNECTED, id, (int)m.battery, (int)r->rssi);
            break;
        case NET_REPORT_LOW_BATTERY:
            snprintf(out, UI_TEXT_SIZE, TXT_REPORT_LOW_BATTERY, id, (int)m.battery, (int)r->rssi);
            break;
        default:
            snprintf(out, UI_TEXT_SIZE, TXT_REPORT_READING, id, (int)m.battery, (int)r->rssi, m.tenths / 10.0,
                     (int)m.humidity);
            break;
    }
}

void uiFormatEventLine(const NetEvent* e, char* out) {
    char text[UI_TEXT_SIZE];
    uiFormatEventText(e, text);
    uiFormatLine(e->timeMs, text, out);
}

void uiAddLog(const char* text) {
    std::lock_guard<std::mutex> g(uiLock);
    if (uiView.addLine) uiView.addLine(uiView.ctx, netWallMs(), text);
}

static void showEventLocked(const NetEvent* e) {
    if (uiView.showEvent) uiView.showEvent(uiView.ctx, e);
}

static bool staleLocked(const NetEvent* e) { return netEndedHas(&ended, e->conn); }

void uiGatewayOnline(const NetEvent* e) {
    showEventLocked(e);
    onlineConn = e->conn;
    if (uiView.setStatus) uiView.setStatus(uiView.ctx, true);
}

void uiGatewayOffline(const NetEvent* e) {
    netEndedAdd(&ended, e->conn);
    showEventLocked(e);
    // The line says this connection ended; the status belongs to the gateway shown online,
    // which may be another connection (a pending login that timed out, or an older
    // connection whose end the tick reported after a newer one came online).
    if (onlineConn != 0 && onlineConn != e->conn) return;
    onlineConn = 0;
    if (uiView.setStatus) uiView.setStatus(uiView.ctx, false);
}

// Starts an empty table: the slots keep their numbers, the count and the index start over.
static void forgetTransmittersLocked() {
    transmitterCount = 0;
    txIndexClear(&transmitterIndex);
}

void uiTransmitterData(const NetEvent* e) {
    showEventLocked(e);
    uint32_t id = e->report.transmitterId, where = 0;
    if (txIndexFind(&transmitterIndex, id, &where) >= 0) return;  // counted already
    // A full table counts no further transmitters rather than write past its end.
    if (transmitterCount >= UI_MAX_TRANSMITTERS) return;
    txIndexPut(&transmitterIndex, where, id, transmitterCount);
    transmitterIds[transmitterCount++] = id;
    viewSetCount(transmitterCount);
}

void uiModelEvent(const NetEvent* e) {
    std::lock_guard<std::mutex> g(uiLock);
    if (staleLocked(e)) return;  // its connection has ended
    switch (e->kind) {
        case NET_EVENT_ONLINE:
            uiGatewayOnline(e);
            break;
        case NET_EVENT_OFFLINE:
            uiGatewayOffline(e);
            break;
        case NET_EVENT_REPORT:
            uiTransmitterData(e);
            break;
        case NET_EVENT_LOGIN_REFUSED:
            if (uiView.showRefusal) uiView.showRefusal(uiView.ctx, e);
            break;
    }
}

void uiModelConnectionsEnded(uint32_t lastConn) {
    std::lock_guard<std::mutex> g(uiLock);
    netEndedStop(&ended, lastConn);
    onlineConn = 0;
}

void uiModelClearLog() {
    std::lock_guard<std::mutex> g(uiLock);
    if (uiView.clearLines) uiView.clearLines(uiView.ctx);
}

void uiModelStarted() {
    std::lock_guard<std::mutex> g(uiLock);
    forgetTransmittersLocked();
    if (uiView.setStatus) uiView.setStatus(uiView.ctx, false);
    viewSetCount(0);
}

void uiModelClear() {
    std::lock_guard<std::mutex> g(uiLock);
    if (uiView.clearLines) uiView.clearLines(uiView.ctx);
    forgetTransmittersLocked();
    viewSetCount(0);
}

int uiModelTransmitterCount() { return countShown.load(std::memory_order_relaxed); }

void uiModelSetView(const DisplayView* view) {
    std::lock_guard<std::mutex> g(uiLock);
    uiView = *view;
    // Nothing is on its way to a new view; every connection from now on counts.
    NetServer s;
    netServerSnapshot(&s);
    netEndedReset(&ended, s.connSerial);
    onlineConn = 0;
}

void uiModelInstall(const DisplayView* view) {
    uiModelSetView(view);
    NetEventSink d;
    d.event = [](void*, const NetEvent* e) { uiModelEvent(e); };
    netSetEventSink(&d);
}
