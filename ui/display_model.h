// The event log and transmitter display, shared by every front end: the exact log
// lines, the connection status and the count of distinct transmitters heard.
// A front end supplies only the view; the model decides every text.
//
// Thread rule: the display operations may be called from the network thread and the
// UI thread; the model serialises them with its own lock and calls the view under it,
// so a view must not call back into the model or the server. The window console runs
// every operation on its UI thread instead (see ui/panel_win.cpp), so there the lock is
// never contended and never held while another thread waits for the window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "protocol/frame.h"

constexpr int UI_MAX_TRANSMITTERS = 500;
constexpr size_t UI_TEXT_SIZE = 100;  // one formatted event text
constexpr size_t UI_LINE_SIZE = 120;  // prefix and text
constexpr size_t UI_PREFIX_LEN = 11;  // "[HH:MM:SS] "

// What a front end shows. Texts are GBK, NUL-terminated.
struct DisplayView {
    void (*addLine)(void* ctx, const char* line);
    void (*clearLines)(void* ctx);
    void (*setStatus)(void* ctx, const char* text);
    void (*setCount)(void* ctx, const char* text);
    void* ctx;
};

// Installs view (copied) and routes the session's display operations to this model.
void uiModelInstall(const DisplayView* view);
// Installs view (copied) only; the front end routes the session's events itself.
void uiModelSetView(const DisplayView* view);

// Appends "[HH:MM:SS] text" (local time) to the log.
void uiAddLog(const char* text);

// The session's events.
void uiModelGatewayOnline(const char* name);
void uiModelGatewayOffline(const char* name);
void uiModelTransmitterData(const TransmitterReport* report);

// Start empties the log before opening the port, and after opening it sets the status
// "未连接" and the count 0. Clear empties the log and sets the count 0.
void uiModelClearLog();
void uiModelStarted();
void uiModelClear();

// The number of distinct transmitters heard since the last Start or Clear, as last shown.
// Never waits for the model's lock.
int uiModelTransmitterCount();

// For a view, inside addLine: the time of the line, in milliseconds since 1970 (UTC).
int64_t uiModelLineTimeMs();

// Formats the log text of one report into out (UI_TEXT_SIZE bytes). Pure.
void uiFormatReport(const TransmitterReport* report, char* out);

// Formats the "[HH:MM:SS] " prefix of local time t into out (at least 20 bytes).
void uiFormatPrefix(time_t t, char* out);

// What a report's data[2] says.
enum { UI_REPORT_READING = 0, UI_REPORT_NOT_CONNECTED = 1, UI_REPORT_LOW_BATTERY = 2 };
int uiReportKind(const TransmitterReport* report);
int uiReportBattery(const TransmitterReport* report);            // 0..150 percent
double uiReportTemperature(const TransmitterReport* report);     // degrees Celsius
int uiReportTemperatureTenths(const TransmitterReport* report);  // tenths of a degree, exact
int uiReportHumidity(const TransmitterReport* report);           // percent, may be negative
