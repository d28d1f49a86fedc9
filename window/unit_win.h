// The test plan window: opened from the main window's system menu, it loads a plan file
// (read as vorstal-cli --plan reads one), takes each unit's serial number from a barcode
// scanner (text, then Enter), shows the unit's verdict large and files its records. Without
// a plan loaded nothing is judged and the console behaves as it does without this window.
#pragma once

#include <windows.h>

#include "server/net_events.h"

// The system menu item that opens it (WM_SYSCOMMAND ids keep their low four bits clear).
constexpr UINT UNIT_SYSCOMMAND = 0x0120;

// Its controls, for the operator's keyboard and for tests that drive it.
enum {
    UNIT_ID_PLAN = 101,         // the plan file's path
    UNIT_ID_PLAN_BROWSE = 102,  // "浏览…": picks a plan file and loads it
    UNIT_ID_PLAN_LOAD = 103,    // "载入": loads the path typed
    UNIT_ID_SERIAL = 104,       // the next unit's serial number; Enter arms the station with it
    UNIT_ID_END = 105,          // "结束本单元": judges the unit in progress now
    UNIT_ID_FOLDER = 106,       // the records folder
    UNIT_ID_FOLDER_BROWSE = 107,
    UNIT_ID_FOLDER_SET = 108,  // "设置": uses the folder typed and remembers it in vorstal.ini
    UNIT_ID_ARM = 109,         // "开始单元": arms the station as Enter does (no serial: no text)
    UNIT_ID_VERDICT = 110,     // "扫描序列号", "等待网关", "测试中", "合格", "不合格", ...
    UNIT_ID_FAILING = 111,     // the failing check, for a fail
    UNIT_ID_INFO = 112,        // the plan, the unit, the records last filed or why they were not
};

// Adds the item to wnd's system menu.
void unitWinAddMenuItem(HWND wnd);
// Opens the window, or brings it to the front when it is open.
void unitWinOpen(HINSTANCE instance, HWND owner);
// Every event of the session, from the thread that reports it: the unit's checks take it.
void unitWinEvent(const NetEvent* e);
// Stop, which ended every connection up to lastConn: the unit in progress is judged now, as
// when the operator ends it.
void unitWinStopped(uint32_t lastConn);
