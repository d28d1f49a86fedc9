// The control panel: the three parameters, Start/Stop, Clear, the status, the count and
// the event log, with the one-second supervision timer.
#pragma once

#include <windows.h>

INT_PTR CALLBACK panelDlgProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam);
