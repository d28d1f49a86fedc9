// The event log and transmitter display, shared by every front end: which events are
// shown, the connection status and the count of distinct transmitters heard, and the
// window's exact log lines. A front end supplies only the view.
//
// Thread rule: the display operations may be called from the network thread and the
// UI thread; the model serialises them with its own lock and calls the view under it,
// so a view must not call back into the model or the server. The window console runs
// every operation on its UI thread instead (see window/panel_win.cpp), so there the lock is
// never contended and never held while another thread waits for the window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "protocol/frame.h"
#include "protocol/transmitter_index.h"
#include "server/net_events.h"

constexpr int UI_MAX_TRANSMITTERS = TX_MAX_TRANSMITTERS;  // the distinct transmitters counted
constexpr size_t UI_TEXT_SIZE = 100;                      // one formatted event text
constexpr size_t UI_LINE_SIZE = 120;                      // prefix and text
constexpr size_t UI_PREFIX_LEN = 11;                      // "[HH:MM:SS] "

// What a front end shows. Every call carries what happened, never a finished text to be
// read back: a view formats it as it needs (the window with uiFormatEventLine).
struct DisplayView {
    void (*showEvent)(void* ctx, const NetEvent* e);               // an event the model shows
    void (*addLine)(void* ctx, int64_t timeMs, const char* text);  // a console line (GBK)
    void (*clearLines)(void* ctx);
    void (*setStatus)(void* ctx, bool connected);
    void (*setCount)(void* ctx, int count);
    void* ctx;
    // Optional: a refused login (NET_EVENT_LOGIN_REFUSED), for a view that says more than the
    // window's fixed lines; without it the model shows nothing of it.
    void (*showRefusal)(void* ctx, const NetEvent* e) = nullptr;
};

// Installs view (copied), forgets which connections have ended, and routes the session's
// events to this model.
void uiModelInstall(const DisplayView* view);
// Installs view (copied) and forgets which connections have ended; the front end routes
// the session's events to uiModelEvent itself.
void uiModelSetView(const DisplayView* view);

// Appends "[HH:MM:SS] text" (local time now) to the log.
void uiAddLog(const char* text);

// One event of the session. An event of a connection that has ended (its offline event
// was shown, or Stop came after it) is stale and dropped here, the one place that decides.
void uiModelEvent(const NetEvent* e);
// The three display operations uiModelEvent carries out.
void uiGatewayOnline(const NetEvent* e);
void uiGatewayOffline(const NetEvent* e);
void uiTransmitterData(const NetEvent* e);

// Stop: every connection up to lastConn (what netServerClose returned) has ended, so
// their events still on the way are dropped. Changes nothing shown.
void uiModelConnectionsEnded(uint32_t lastConn);

// Start empties the log before opening the port, and after opening it sets the status
// "未连接" and the count 0. Clear empties the log and sets the count 0.
void uiModelClearLog();
void uiModelStarted();
void uiModelClear();

// The number of distinct transmitters heard since the last Start or Clear, as last shown.
// Never waits for the model's lock.
int uiModelTransmitterCount();

// Formats the log text of one event into out (UI_TEXT_SIZE bytes, GBK). Pure.
void uiFormatEventText(const NetEvent* e, char* out);
// Formats the whole log line of an event, or of a console text at timeMs, into out
// (UI_LINE_SIZE bytes, GBK): the "[HH:MM:SS] " prefix of local time, then the text.
void uiFormatEventLine(const NetEvent* e, char* out);
void uiFormatLine(int64_t timeMs, const char* text, char* out);

// Formats the "[HH:MM:SS] " prefix of local time t into out (at least 20 bytes).
void uiFormatPrefix(time_t t, char* out);
