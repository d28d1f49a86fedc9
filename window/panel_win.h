// The control panel: the three parameters, Start/Stop, Clear, the status, the count and
// the event log, with the one-second supervision timer.
#pragma once

#include <windows.h>

// The window's event log keeps only its newest lines: a list box holds every line in the
// program's memory and adds more slowly as it grows, so a console left to a busy gateway
// for days would run out of both. 100,000 lines are over half an hour of 500 transmitters
// reporting every 10 s; the terminal console still writes every line. (The panel's test
// program builds with a smaller bound, to fill it quickly.)
#ifndef VORSTAL_LOG_MAX_LINES
#define VORSTAL_LOG_MAX_LINES 100000
#endif
constexpr int PANEL_LOG_MAX_LINES = VORSTAL_LOG_MAX_LINES;
// Lines dropped at a time once the log is full, so that it then holds between
// PANEL_LOG_MAX_LINES - PANEL_LOG_DROP_BATCH + 1 and PANEL_LOG_MAX_LINES lines.
constexpr int PANEL_LOG_DROP_BATCH = PANEL_LOG_MAX_LINES / 100;

INT_PTR CALLBACK panelDlgProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam);
