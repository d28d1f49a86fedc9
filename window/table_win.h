// The transmitter list: a modeless window, opened from the main window's system menu,
// showing the bench table (bench/bench_table.h) as a virtual report-style list view.
// Everything here runs on the UI thread, as the panel's view does.
#pragma once

#include <windows.h>

#include <vector>

#include "bench/bench_checks.h"
#include "bench/bench_table.h"
#include "server/net_events.h"

// The system menu item that opens it (WM_SYSCOMMAND ids keep their low four bits clear).
constexpr UINT TABLE_SYSCOMMAND = 0x0110;

// Adds the item to wnd's system menu.
void tableWinAddMenuItem(HWND wnd);
// Opens the window, or brings it to the front when it is open.
void tableWinOpen(HINSTANCE instance, HWND owner);
// A report the panel showed; the summary takes it whether the window is open or not.
void tableWinReport(const NetEvent* e);
// Start and Clear: the table is emptied, as the count is reset.
void tableWinClear();
// A test plan's unit (null: none): rows fills the list with the unit's own table, emptied
// when a unit starts, with the plan's expected ids before they report and its limits
// deciding the states; nowMs is the session's clock (netNowMs).
void tableWinSetUnit(void (*rows)(int64_t nowMs, std::vector<BenchRow>* rows));
