// The console's own top-level windows beside the panel (the transmitter list, the test
// plan): owned by the main window, so that they stay above it and close with it, and
// modeless, so that they never block it.
#pragma once

#include <windows.h>

// Brings wnd to the front when it is open (true); false when it is not.
bool ownedWinRaise(HWND wnd);
// Registers the window class once; false when it cannot be registered.
bool ownedWinRegister(HINSTANCE instance, const wchar_t* windowClass, WNDPROC proc, int backgroundColour);
