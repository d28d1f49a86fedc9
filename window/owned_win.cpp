/*
 * Raises a window that is already open and registers window classes on first use, so that callers
 * can ask for either repeatedly.
 */
#include "window/owned_win.h"

bool ownedWinRaise(HWND wnd) {
    if (!wnd) return false;
    ShowWindow(wnd, SW_RESTORE);
    SetForegroundWindow(wnd);
    return true;
}

bool ownedWinRegister(HINSTANCE instance, const wchar_t* windowClass, WNDPROC proc, int backgroundColour) {
    WNDCLASSEXW wc = {};
    // Registering a class name a second time would fail, so a known class counts as success.
    if (GetClassInfoExW(instance, windowClass, &wc)) return true;
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = proc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, (LPCWSTR)IDC_ARROW);
    // A system colour index is passed as a brush plus one, so that index 0 is not taken for no
    // brush.
    wc.hbrBackground = (HBRUSH)(INT_PTR)(backgroundColour + 1);
    wc.lpszClassName = windowClass;
    return RegisterClassExW(&wc) != 0;
}
