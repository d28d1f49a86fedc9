// The window console's entry point: the fixed-size main window hosting the control
// panel, the message loop with the accelerators, and the About box.
#include <windows.h>

#include "resources/resource.h"
#include "window/panel_win.h"
#include "window/table_win.h"
#include "window/unit_win.h"

static const wchar_t WINDOW_PROPERTY[] = L"Palvirin__20190109_QL";
constexpr int TEXT_SIZE = 100;
constexpr int WINDOW_WIDTH = 958;
constexpr int WINDOW_HEIGHT = 649;

static HINSTANCE appInstance;
static wchar_t appTitle[TEXT_SIZE];
static wchar_t windowClass[TEXT_SIZE];

// Returning TRUE from WM_INITDIALOG lets the system set the focus. IDCANCEL also arrives from Esc
// and the close box, so both ids must end the modal dialog.
static INT_PTR CALLBACK aboutDlgProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM) {
    switch (msg) {
        case WM_INITDIALOG:
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
                EndDialog(dlg, LOWORD(wParam));
                return TRUE;
            }
            break;
    }
    return FALSE;
}

// Runs inside CreateWindowW, before WinMain has the window handle, so appInstance must already be
// set. The property value is nonzero because GetPropW returns null for a property that is not
// there.
static void onCreate(HWND wnd) {
    SetPropW(wnd, WINDOW_PROPERTY, (HANDLE)1);
    tableWinAddMenuItem(wnd);
    unitWinAddMenuItem(wnd);
    CreateDialogW(appInstance, MAKEINTRESOURCEW(IDD_PANEL), wnd, panelDlgProc);
}

// Draws nothing, but BeginPaint marks the window as painted; without it WM_PAINT would keep
// coming.
static void onPaint(HWND wnd) {
    PAINTSTRUCT ps;
    BeginPaint(wnd, &ps);
    EndPaint(wnd, &ps);
}

static LRESULT CALLBACK mainWndProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_CREATE:
            onCreate(wnd);
            return 0;
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDM_ABOUT:
                    DialogBoxW(appInstance, MAKEINTRESOURCEW(IDD_ABOUTBOX), wnd, aboutDlgProc);
                    return 0;
                case IDM_EXIT:
                    DestroyWindow(wnd);
                    return 0;
            }
            break;
        case WM_SYSCOMMAND:
            // The system uses the low four bits of a WM_SYSCOMMAND wParam itself, so they are
            // masked off before comparing: 0xF012 becomes 0xF010. Commands that match neither item
            // go on to DefWindowProcW, which carries out moving, closing and the like.
            if ((wParam & 0xFFF0) == TABLE_SYSCOMMAND) {
                tableWinOpen(appInstance, wnd);
                return 0;
            }
            if ((wParam & 0xFFF0) == UNIT_SYSCOMMAND) {
                unitWinOpen(appInstance, wnd);
                return 0;
            }
            break;
        case WM_PAINT:
            onPaint(wnd);
            return 0;
        case WM_DESTROY:
            // A window must remove its own properties before it is gone, and WM_DESTROY is the
            // place for it.
            RemovePropW(wnd, WINDOW_PROPERTY);
            PostQuitMessage(0);
            return 0;
    }
    return DefWindowProcW(wnd, msg, wParam, lParam);
}

static ATOM registerMainClass() {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = mainWndProc;
    wc.hInstance = appInstance;
    wc.hIcon = LoadIconW(appInstance, MAKEINTRESOURCEW(IDI_VORSTAL));
    wc.hIconSm = LoadIconW(appInstance, MAKEINTRESOURCEW(IDI_VORSTAL));
    wc.hCursor = LoadCursorW(nullptr, (LPCWSTR)IDC_ARROW);
    wc.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    wc.lpszClassName = windowClass;
    return RegisterClassExW(&wc);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
    appInstance = instance;
    // The size given counts the terminating NUL: 99 characters at most.
    LoadStringW(instance, IDS_APP_TITLE, appTitle, TEXT_SIZE);
    LoadStringW(instance, IDS_WINDOW_CLASS, windowClass, TEXT_SIZE);
    registerMainClass();

    // Without WS_THICKFRAME the border cannot be dragged to another size.
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
    // WM_CREATE is handled during this call, so the panel already exists when the window is first
    // shown.
    HWND wnd = CreateWindowW(windowClass, appTitle, style, CW_USEDEFAULT, 0, WINDOW_WIDTH, WINDOW_HEIGHT,
                             nullptr, nullptr, instance, nullptr);
    if (!wnd) return 0;
    ShowWindow(wnd, showCommand);
    UpdateWindow(wnd);

    HACCEL accelerators = LoadAcceleratorsW(instance, MAKEINTRESOURCEW(IDC_VORSTAL));
    MSG msg = {};
    BOOL got;
    // GetMessageW has three outcomes despite its BOOL type: 0 for WM_QUIT, -1 for an error and
    // otherwise a message. A plain truth test would take -1 for a message.
    while ((got = GetMessageW(&msg, nullptr, 0, 0)) != 0) {
        if (got == -1) break;
        // A key that matches an accelerator has already been sent on as a command, so it must not
        // be dispatched as a key press too.
        if (!TranslateAcceleratorW(msg.hwnd, accelerators, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    // After WM_QUIT, wParam holds the code given to PostQuitMessage.
    return (int)msg.wParam;
}
