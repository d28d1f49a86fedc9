// The control panel and the window's view of the display.
//
// The path from the network thread to the window: the session reports each event record
// to the display seam, which sends it to the panel in a private message (SendMessageW, so
// the network thread waits until it is done); the panel hands it to the display model on
// the UI thread, which drops it if its connection has ended meanwhile (Stop, the tick) and
// otherwise calls the view below, which formats the line and changes the controls.
// Everything of the display, the transmitter table included, is therefore touched by the
// UI thread only, in the order of the calls. The session never reports while the server
// lock is held, so the UI thread (Start, Stop, Clear, the tick) never waits for it long.
#include "window/panel_win.h"

#include <string>

#include "display/display_model.h"
#include "display/panel_params.h"
#include "display/texts.h"
#include "protocol/frame.h"
#include "resources/resource.h"
#include "server/net_events.h"
#include "server/net_server.h"
#include "settings/settings.h"
#include "settings/text_wide_win.h"
#include "window/table_win.h"
#include "window/unit_win.h"

enum {
    WM_UI_EVENT = WM_APP + 1,  // lParam: const NetEvent*
};
enum { TIMER_TICK = 1, TIMER_REPAINT = 2 };
constexpr UINT TICK_MS = 1000;
// While lines arrive the list is repainted at this pace instead of after every line.
constexpr UINT REPAINT_MS = 100;
constexpr int PORT_FIELD_SIZE = 20;  // 19 bytes of text

static HWND panelWnd;   // the panel
static HWND startBtn;   // IDC_BTN_START
static HWND linkText;   // IDC_STATIC_LINK
static HWND countText;  // IDC_STATIC_COUNT
static HWND logList;    // IDC_LIST_LOG
static int32_t serverStarted;

// Repaint pacing of the event log, UI thread only. The first line after a quiet spell is
// painted as usual; further lines within REPAINT_MS are added with the list's redraw
// off, and the repaint timer shows them all at once.
static bool repaintTimerOn;  // TIMER_REPAINT is running
static bool logFrozen;       // the list's redraw is off
static bool linesSinceRepaint;

static void setText(HWND wnd, const char* gbk) { SetWindowTextW(wnd, gbkToWide(gbk).c_str()); }

static void scrollLogToEnd() {
    LRESULT count = SendMessageW(logList, LB_GETCOUNT, 0, 0);
    if (count > 0) SendMessageW(logList, LB_SETTOPINDEX, (WPARAM)(count - 1), 0);
}

// Makes room for one more line when the list holds PANEL_LOG_MAX_LINES: drops the oldest
// PANEL_LOG_DROP_BATCH at once with the list's redraw off, so that no line dropped is painted.
static void dropOldestLines() {
    LRESULT count = SendMessageW(logList, LB_GETCOUNT, 0, 0);
    if (count < PANEL_LOG_MAX_LINES) return;
    if (!logFrozen) SendMessageW(logList, WM_SETREDRAW, FALSE, 0);
    for (int i = 0; i < PANEL_LOG_DROP_BATCH; i++) SendMessageW(logList, LB_DELETESTRING, 0, 0);
    if (!logFrozen) {
        SendMessageW(logList, WM_SETREDRAW, TRUE, 0);
        InvalidateRect(logList, nullptr, TRUE);
    }
}

static void addLogLine(const char* line) {
    dropOldestLines();
    SendMessageW(logList, LB_ADDSTRING, 0, (LPARAM)gbkToWide(line).c_str());
    if (!repaintTimerOn) {
        scrollLogToEnd();
        SetTimer(panelWnd, TIMER_REPAINT, REPAINT_MS, nullptr);
        repaintTimerOn = true;
        linesSinceRepaint = false;
        return;
    }
    if (!logFrozen) {
        SendMessageW(logList, WM_SETREDRAW, FALSE, 0);
        logFrozen = true;
    }
    linesSinceRepaint = true;
}

static void onRepaintTimer() {
    if (logFrozen) {
        scrollLogToEnd();
        SendMessageW(logList, WM_SETREDRAW, TRUE, 0);
        RedrawWindow(logList, nullptr, nullptr, RDW_ERASE | RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
        logFrozen = false;
    }
    if (!linesSinceRepaint) {
        KillTimer(panelWnd, TIMER_REPAINT);
        repaintTimerOn = false;
    }
    linesSinceRepaint = false;
}

static void viewShowEvent(void*, const NetEvent* e) {
    char line[UI_LINE_SIZE];
    uiFormatEventLine(e, line);
    addLogLine(line);
    tableWinReport(e);
}
static void viewAddLine(void*, int64_t timeMs, const char* text) {
    char line[UI_LINE_SIZE];
    uiFormatLine(timeMs, text, line);
    addLogLine(line);
}
static void viewClearLines(void*) { SendMessageW(logList, LB_RESETCONTENT, 0, 0); }
static void viewSetStatus(void*, bool connected) {
    setText(linkText, connected ? TXT_STATUS_CONNECTED : TXT_STATUS_DISCONNECTED);
}
static void viewSetCount(void*, int count) {
    SetWindowTextW(countText, std::to_wstring(count).c_str());
    // The count goes back to 0 on Start and Clear only: the transmitter list empties with it.
    if (count == 0) tableWinClear();
}

// The session's events, from whichever thread reports them, carried out on the UI thread.
// The link facts (heartbeats, drops) and refused logins show nothing: they are not carried
// over. A test plan's unit takes every event first.
static void seamEvent(void*, const NetEvent* e) {
    unitWinEvent(e);
    if (e->kind == NET_EVENT_HEARTBEAT || e->kind == NET_EVENT_DROP || e->kind == NET_EVENT_LOGIN_REFUSED)
        return;
    SendMessageW(panelWnd, WM_UI_EVENT, 0, (LPARAM)e);
}

static void installDisplay() {
    DisplayView view = {viewShowEvent, viewAddLine, viewClearLines, viewSetStatus,
                        viewSetCount,  nullptr,     nullptr};
    uiModelSetView(&view);
    NetEventSink seam;
    seam.event = seamEvent;
    netSetEventSink(&seam);
}

// The default device password from vorstal.ini beside the program; empty without one.
static void fillDefaultPassword(HWND dlg) {
    std::string password, warning, error;
    if (settingsLoadPassword(settingsBesideProgram(), &password, &warning, &error) != SETTINGS_OK) return;
    std::wstring wide = gbkToWide(password.c_str());
    SetDlgItemTextW(dlg, IDC_EDIT_PASSWORD, wide.c_str());
    SecureZeroMemory(&password[0], password.size());
    SecureZeroMemory(&wide[0], wide.size() * sizeof(wchar_t));
}

static void enableFields(HWND dlg, BOOL enable) {
    EnableWindow(GetDlgItem(dlg, IDC_EDIT_PORT), enable);
    EnableWindow(GetDlgItem(dlg, IDC_EDIT_NAME), enable);
    EnableWindow(GetDlgItem(dlg, IDC_EDIT_PASSWORD), enable);
}

// Reads an edit field as GBK, cut to size - 1 bytes.
static void readField(HWND dlg, int id, char* out, size_t size) {
    wchar_t wide[256];
    GetDlgItemTextW(dlg, id, wide, 256);
    wideToGbk(wide, out, size);
    SecureZeroMemory(wide, sizeof(wide));
}

static void onInitDialog(HWND dlg) {
    netServerReset();
    netStartup();
    panelWnd = dlg;
    SetDlgItemTextW(dlg, IDC_EDIT_PORT, L"8800");
    SetDlgItemTextW(dlg, IDC_EDIT_NAME, L"dev001");
    fillDefaultPassword(dlg);
    startBtn = GetDlgItem(dlg, IDC_BTN_START);
    linkText = GetDlgItem(dlg, IDC_STATIC_LINK);
    countText = GetDlgItem(dlg, IDC_STATIC_COUNT);
    logList = GetDlgItem(dlg, IDC_LIST_LOG);
    installDisplay();
}

static void onStart(HWND dlg) {
    enableFields(dlg, FALSE);
    char port[PORT_FIELD_SIZE], name[NET_NAME_SIZE], password[NET_NAME_SIZE];
    readField(dlg, IDC_EDIT_PORT, port, sizeof(port));
    readField(dlg, IDC_EDIT_NAME, name, sizeof(name));
    readField(dlg, IDC_EDIT_PASSWORD, password, sizeof(password));
    PanelParams params;
    int check = panelCheckParams(port, name, password, &params);
    SecureZeroMemory(password, sizeof(password));
    if (check != PANEL_OK) {
        MessageBoxW(dlg, gbkToWide(panelParamMessage(check)).c_str(), gbkToWide(TXT_NOTICE).c_str(), MB_OK);
        enableFields(dlg, TRUE);
        return;
    }
    uiModelClearLog();
    int opened = netServerOpen(params.port, params.name, params.password);
    SecureZeroMemory(params.password, sizeof(params.password));
    if (opened != 0) {
        uiAddLog(opened == 2 ? TXT_PORT_IN_USE : TXT_OPEN_FAILED);
        enableFields(dlg, TRUE);
        return;
    }
    uiAddLog(TXT_OPEN_OK);
    serverStarted = 1;
    setText(startBtn, TXT_BUTTON_STOP);
    uiModelStarted();
    SetTimer(dlg, TIMER_TICK, TICK_MS, nullptr);
}

// Stop ends the gateway connection, so the status says so at once, and events of that
// connection still on their way are not shown.
static void onStop(HWND dlg) {
    serverStarted = 0;
    uint32_t lastConn = netServerClose();
    uiModelConnectionsEnded(lastConn);
    unitWinStopped(lastConn);
    KillTimer(dlg, TIMER_TICK);
    enableFields(dlg, TRUE);
    setText(startBtn, TXT_BUTTON_START);
    setText(linkText, TXT_STATUS_DISCONNECTED);
}

static void onCommand(HWND dlg, int id) {
    switch (id) {
        case IDC_BTN_START:
            if (serverStarted)
                onStop(dlg);
            else
                onStart(dlg);
            break;
        case IDC_BTN_CLEAR:
            uiModelClear();
            break;
    }
}

INT_PTR CALLBACK panelDlgProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_INITDIALOG:
            onInitDialog(dlg);
            return TRUE;
        case WM_COMMAND:
            onCommand(dlg, LOWORD(wParam));
            return TRUE;
        case WM_TIMER:
            if (wParam == TIMER_TICK) netServerTick();
            if (wParam == TIMER_REPAINT) onRepaintTimer();
            return TRUE;
        case WM_UI_EVENT:
            uiModelEvent((const NetEvent*)lParam);
            return TRUE;
        case WM_DESTROY:
            netSetEventSink(nullptr);
            PostQuitMessage(0);
            return TRUE;
    }
    return FALSE;
}
