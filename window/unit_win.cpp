// The test plan window. The network thread hands every event to the station (one lock, held
// briefly); the window's timer, four times a second, gives it the time, ends a unit whose
// checks are decided or whose time-out has come, files its records and shows the verdict.
// Records are written on the UI thread: three small files once per unit.
#include "window/unit_win.h"

#include <commdlg.h>
#include <shlobj.h>

#include <iterator>
#include <string>

#include "bench/bench_plan.h"
#include "bench/bench_record_files.h"
#include "bench/bench_station.h"
#include "bench/bench_unit.h"
#include "resources/resource.h"
#include "server/net_server.h"
#include "settings/settings.h"
#include "settings/text_wide_win.h"
#include "window/owned_win.h"
#include "window/table_win.h"

namespace {

const wchar_t kClass[] = L"VORSTAL_PLAN";
constexpr UINT_PTR TIMER_TICK = 1;
constexpr UINT TICK_MS = 250;

BenchStation station;  // large: static storage
HWND unitWnd, ownerWnd;
HWND verdictText, failingText, infoText, serialEdit, planEdit, folderEdit;
WNDPROC serialEditProc;
HFONT verdictFont, verdictFontSmall;
std::string recordsFolder;  // UTF-8, in use
std::wstring recordsNote;   // what became of the last unit's records
uint64_t unitsSeen;         // units started, as last shown
int shownState = -1;

const COLORREF kVerdictColours[] = {
    RGB(225, 225, 225),  // no plan
    RGB(205, 220, 240),  // not armed: scan a serial
    RGB(255, 180, 90),   // the last unit's gateway is still there
    RGB(205, 220, 240),  // waiting for the gateway
    RGB(255, 225, 120),  // testing
    RGB(120, 210, 120),  // pass
    RGB(240, 110, 110),  // fail
    RGB(240, 110, 110),  // passed, records not written
    RGB(245, 170, 80),   // aborted: ended before its time-out, no pass
};
HBRUSH verdictBrushes[std::size(kVerdictColours)];

const wchar_t* const kVerdicts[] = {
    L"\u672a\u8f7d\u5165\u8ba1\u5212",              // 未载入计划
    L"\u626b\u63cf\u5e8f\u5217\u53f7",              // 扫描序列号
    L"\u8bf7\u53d6\u4e0b\u4e0a\u4e00\u5355\u5143",  // 请取下上一单元
    L"\u7b49\u5f85\u7f51\u5173",                    // 等待网关
    L"\u6d4b\u8bd5\u4e2d",                          // 测试中
    L"\u5408\u683c",                                // 合格
    L"\u4e0d\u5408\u683c",                          // 不合格
    L"\u8bb0\u5f55\u672a\u4fdd\u5b58",              // 记录未保存
    L"\u5df2\u4e2d\u6b62",                          // 已中止
};
static_assert(std::size(kVerdicts) == BENCH_UNIT_STATES && std::size(kVerdictColours) == std::size(kVerdicts),
              "a text and a colour for every state of the station");

std::string textOf(HWND ctl) {
    int n = GetWindowTextLengthW(ctl);
    std::wstring w((size_t)n + 1, L'\0');
    GetWindowTextW(ctl, &w[0], n + 1);
    w.resize((size_t)n);
    return wideToUtf8(w.c_str());
}

// Sets a control's text only when it changes: no flicker at four refreshes a second.
void setText(HWND ctl, const std::wstring& text) {
    int n = GetWindowTextLengthW(ctl);
    std::wstring now((size_t)n + 1, L'\0');
    GetWindowTextW(ctl, &now[0], n + 1);
    now.resize((size_t)n);
    if (now != text) SetWindowTextW(ctl, text.c_str());
}

HWND panelOf(HWND owner) { return owner ? FindWindowExW(owner, nullptr, L"#32770", nullptr) : nullptr; }

// The device name and port the panel serves (its fields are fixed while it listens).
void tellDevice() {
    HWND panel = panelOf(ownerWnd);
    if (!panel) return;
    std::string port = textOf(GetDlgItem(panel, IDC_EDIT_PORT));
    benchUnitSetDevice(&station, textOf(GetDlgItem(panel, IDC_EDIT_NAME)), atoi(port.c_str()));
}

std::string localStamp() {
    SYSTEMTIME t;
    GetLocalTime(&t);
    char b[32];
    snprintf(b, sizeof(b), "%04u%02u%02u-%02u%02u%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
             t.wSecond);
    return b;
}

std::string defaultFolder() {
    std::string ini = settingsBesideProgram();
    return ini.substr(0, ini.find_last_of("\\/") + 1) + "records";
}

BenchUnitNow nowForUnit(NetStats* stats) {
    netServerStats(stats);
    BenchUnitNow now;
    now.clockMs = netNowMs();
    now.wallMs = netWallMs();
    now.link = stats;
    now.localStamp = localStamp();
    return now;
}

// Files a unit's record, JUnit file and report in the records folder, the folder made when
// it is not there, never over a file: a name already taken, even by another console filing
// at the same moment, gets "-2", "-3", ... False when they were not all written.
bool fileRecords(const BenchUnitDone& done) {
    const std::string& folder = recordsFolder;
    if (!CreateDirectoryW(utf8ToWide(folder).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        recordsNote =
            L"\u8bb0\u5f55\u672a\u4fdd\u5b58: cannot make the folder " + utf8ToWide(folder);  // 记录未保存
        return false;
    }
    std::vector<std::string> filed;
    std::vector<std::string> faults =
        benchFileRecords(folder, done.name, true, true, done.recordJson, done.junitXml, &filed);
    if (faults.empty()) {
        // The record's name as filed, without its folder and extension.
        std::string name = filed.empty() ? done.name : filed[0];
        name = name.substr(name.find_last_of("\\/") + 1);
        name = name.substr(0, name.rfind('.'));
        recordsNote =
            L"\u8bb0\u5f55\u5df2\u4fdd\u5b58: " + utf8ToWide(name) + L".json/.xml/.html";  // 记录已保存
    } else {
        recordsNote = L"\u8bb0\u5f55\u672a\u4fdd\u5b58: " + utf8ToWide(faults[0]);
    }
    return faults.empty();
}

void showView() {
    if (!unitWnd) return;
    BenchUnitView v = benchUnitView(&station);
    if (v.units != unitsSeen) {
        unitsSeen = v.units;
        if (v.state == BENCH_UNIT_TESTING) recordsNote.clear();
    }
    if (v.state != shownState) {
        shownState = v.state;
        // The long texts in a smaller size, so that they fit the area.
        bool longText = wcslen(kVerdicts[v.state]) > 5;
        SendMessageW(verdictText, WM_SETFONT, (WPARAM)(longText ? verdictFontSmall : verdictFont), FALSE);
        SetWindowTextW(verdictText, kVerdicts[v.state]);
        InvalidateRect(verdictText, nullptr, TRUE);
    }
    setText(failingText, utf8ToWide(v.failing));
    std::wstring info;
    if (v.state != BENCH_UNIT_NO_PLAN) {
        info = L"\u5355\u5143 " + std::to_wstring(v.units);  // 单元
        if (v.state != BENCH_UNIT_IDLE)
            info += L"  \u5e8f\u5217\u53f7: " + (v.serial.empty() ? L"-" : utf8ToWide(v.serial));  // 序列号
        if (!v.address.empty()) info += L"  \u7f51\u5173: " + utf8ToWide(v.address);               // 网关
    }
    if (!recordsNote.empty()) info += (info.empty() ? L"" : L"\r\n") + recordsNote;
    setText(infoText, info);
}

// The timer's pass (now false): ends the unit whose checks are decided or whose time-out has
// come. The operator, Stop or a new plan (now true): ends the unit in progress now. Either
// way an ended unit's records are filed.
// A unit that leaves without its record is no pass for the line.
void file(const BenchUnitDone& done) {
    if (!fileRecords(done)) benchUnitNotFiled(&station);
}

void judge(bool now) {
    tellDevice();
    NetStats stats;
    BenchUnitNow at = nowForUnit(&stats);
    BenchUnitDone done;
    if (now ? benchUnitEnd(&station, BENCH_END_OPERATOR, at, &done) : benchUnitTick(&station, at, &done))
        file(done);
    showView();
}

// The transmitter list's rows: the unit's own table.
struct RowsFill {
    int64_t nowMs;
    std::vector<BenchRow>* rows;
};

void unitRows(int64_t nowMs, std::vector<BenchRow>* rows) {
    RowsFill f = {nowMs, rows};
    benchUnitRead(
        &station,
        [](const BenchReport&, const BenchRun& run, void* ctx) {
            RowsFill* f = (RowsFill*)ctx;
            benchTableRows(&run.summary, run.plan.ids, f->nowMs, benchTableLimits(run.plan), f->rows);
        },
        &f);
}

void loadPlan() {
    std::string path = textOf(planEdit), error;
    BenchPlanFile plan;
    if (path.empty()) {
        error = "no plan file named";
    } else if (!benchPlanLoad(path, &plan, &error) && error.empty()) {
        error = "cannot read " + path;
    }
    if (!error.empty()) {
        // The plan loaded before, if any, stays: a unit is never judged by half a plan.
        recordsNote = L"\u8ba1\u5212\u65e0\u6cd5\u4f7f\u7528: " + utf8ToWide(error);  // 计划无法使用
        showView();
        return;
    }
    BenchReport base;
    base.tool = "vorstal";
    base.version = VORSTAL_VERSION;
    base.station = plan.station.empty() ? benchHostName() : plan.station;
    base.operatorName = plan.operatorName;
    base.planFile = path;
    base.planSha256 = plan.sha256;
    // The plan's device name and port go into the panel's fields while it is stopped.
    HWND panel = panelOf(ownerWnd);
    if (panel && IsWindowEnabled(GetDlgItem(panel, IDC_EDIT_PORT))) {
        if (!plan.name.empty()) SetDlgItemTextW(panel, IDC_EDIT_NAME, utf8ToWide(plan.name).c_str());
        if (!plan.port.empty()) SetDlgItemTextW(panel, IDC_EDIT_PORT, utf8ToWide(plan.port).c_str());
    }
    // The unit in progress ends in the same step, judged by the plan it started with.
    NetStats stats;
    BenchUnitDone done;
    if (benchUnitLoad(&station, plan.options, base, BENCH_UNIT_AT_LOGIN, nowForUnit(&stats), &done))
        file(done);
    tellDevice();
    tableWinSetUnit(unitRows);
    unitsSeen = 0;
    recordsNote = L"\u8ba1\u5212: " + utf8ToWide(path);  // 计划
    showView();
}

void browsePlan() {
    wchar_t file[MAX_PATH] = L"";
    OPENFILENAMEW ofn = {};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = unitWnd;
    ofn.lpstrFilter = L"Plan (*.toml;*.ini)\0*.toml;*.ini\0*.*\0*.*\0";
    ofn.lpstrFile = file;
    ofn.nMaxFile = MAX_PATH;
    ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
    if (!GetOpenFileNameW(&ofn)) return;
    SetWindowTextW(planEdit, file);
    loadPlan();
}

void setFolder() {
    std::string folder = textOf(folderEdit), error;
    if (folder.empty()) folder = defaultFolder();
    if (settingsStoreRecordsFolder(settingsBesideProgram(), folder, &error) != 0) {
        recordsNote = L"\u6587\u4ef6\u5939\u672a\u4fdd\u5b58: " + utf8ToWide(error);  // 文件夹未保存
    } else {
        recordsFolder = folder;
        recordsNote = L"\u8bb0\u5f55\u6587\u4ef6\u5939: " + utf8ToWide(folder);  // 记录文件夹
    }
    SetWindowTextW(folderEdit, utf8ToWide(recordsFolder).c_str());
    showView();
}

void browseFolder() {
    BROWSEINFOW bi = {};
    bi.hwndOwner = unitWnd;
    bi.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
    PIDLIST_ABSOLUTE id = SHBrowseForFolderW(&bi);
    if (!id) return;
    wchar_t path[MAX_PATH];
    bool got = SHGetPathFromIDListW(id, path) != 0;
    CoTaskMemFree(id);
    if (!got) return;
    SetWindowTextW(folderEdit, path);
    setFolder();
}

// The scanner's Enter (or the start button) arms the station for the next unit with the
// serial in the field, read whole only now: a gateway that logs in while a serial is typed
// does not take half of it. An empty field arms a unit without a serial.
void arm() {
    std::string serial = textOf(serialEdit), why;
    if (!serial.empty() && !benchUnitTextUsable(serial, &why)) {
        recordsNote = L"\u5e8f\u5217\u53f7\u4e0d\u53ef\u7528: " + utf8ToWide(why);  // 序列号不可用
        SendMessageW(serialEdit, EM_SETSEL, 0, -1);
        showView();
        return;
    }
    int armed = benchUnitArm(&station, serial, netServerLastAccepted(), netNowMs(), netWallMs());
    if (armed == 0) {
        SetWindowTextW(serialEdit, L"");  // the station holds it; the field waits for the next
        recordsNote.clear();
    } else {
        // The field keeps the serial: Enter again once the unit in progress has ended.
        recordsNote =
            armed == 1
                ? L"\u6d4b\u8bd5\u4e2d: "
                  L"\u672c\u5355\u5143\u7ed3\u675f\u540e\u518d\u6309\u56de\u8f66"  // 测试中:
                                                                                   // 本单元结束后再按回车
                : L"\u672a\u8f7d\u5165\u8ba1\u5212";  // 未载入计划
        SendMessageW(serialEdit, EM_SETSEL, 0, -1);
    }
    showView();
}

LRESULT CALLBACK serialProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_KEYDOWN && wParam == VK_RETURN) {
        arm();
        return 0;
    }
    if (msg == WM_CHAR && (wParam == L'\r' || wParam == L'\n')) return 0;  // no beep
    return CallWindowProcW(serialEditProc, wnd, msg, wParam, lParam);
}

HWND control(HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style, int x, int y, int w, int h,
             int id, DWORD exStyle = 0) {
    HWND c =
        CreateWindowExW(exStyle, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent,
                        (HMENU)(INT_PTR)id, (HINSTANCE)GetWindowLongPtrW(parent, GWLP_HINSTANCE), nullptr);
    SendMessageW(c, WM_SETFONT, (WPARAM)GetStockObject(DEFAULT_GUI_FONT), TRUE);
    return c;
}

void onCreate(HWND wnd) {
    unitWnd = wnd;
    const DWORD edit = WS_TABSTOP | ES_AUTOHSCROLL, button = WS_TABSTOP | BS_PUSHBUTTON;
    control(wnd, L"STATIC", L"\u8ba1\u5212\u6587\u4ef6:", SS_LEFT, 10, 14, 80, 20, -1);  // 计划文件
    planEdit = control(wnd, L"EDIT", L"", edit, 95, 10, 330, 24, UNIT_ID_PLAN, WS_EX_CLIENTEDGE);
    control(wnd, L"BUTTON", L"\u6d4f\u89c8\u2026", button, 430, 10, 60, 24, UNIT_ID_PLAN_BROWSE);  // 浏览…
    control(wnd, L"BUTTON", L"\u8f7d\u5165", button, 495, 10, 60, 24, UNIT_ID_PLAN_LOAD);          // 载入
    control(wnd, L"STATIC", L"\u5e8f\u5217\u53f7:", SS_LEFT, 10, 46, 80, 20, -1);  // 序列号
    serialEdit = control(wnd, L"EDIT", L"", edit, 95, 42, 235, 24, UNIT_ID_SERIAL, WS_EX_CLIENTEDGE);
    SendMessageW(serialEdit, EM_LIMITTEXT, 128, 0);
    serialEditProc = (WNDPROC)SetWindowLongPtrW(serialEdit, GWLP_WNDPROC, (LONG_PTR)serialProc);
    control(wnd, L"BUTTON", L"\u5f00\u59cb\u5355\u5143", button, 335, 42, 90, 24, UNIT_ID_ARM);  // 开始单元
    control(wnd, L"BUTTON", L"\u7ed3\u675f\u672c\u5355\u5143", button, 430, 42, 125, 24,
            UNIT_ID_END);  // 结束本单元
    control(wnd, L"STATIC", L"\u8bb0\u5f55\u6587\u4ef6\u5939:", SS_LEFT, 10, 78, 80, 20, -1);  // 记录文件夹
    folderEdit = control(wnd, L"EDIT", utf8ToWide(recordsFolder).c_str(), edit, 95, 74, 330, 24,
                         UNIT_ID_FOLDER, WS_EX_CLIENTEDGE);
    control(wnd, L"BUTTON", L"\u6d4f\u89c8\u2026", button, 430, 74, 60, 24, UNIT_ID_FOLDER_BROWSE);
    control(wnd, L"BUTTON", L"\u8bbe\u7f6e", button, 495, 74, 60, 24, UNIT_ID_FOLDER_SET);  // 设置
    verdictText =
        control(wnd, L"STATIC", L"", SS_CENTER | SS_CENTERIMAGE, 10, 110, 545, 150, UNIT_ID_VERDICT);
    verdictFont = CreateFontW(-96, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, GB2312_CHARSET, OUT_DEFAULT_PRECIS,
                              CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, L"");
    verdictFontSmall =
        CreateFontW(-52, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, GB2312_CHARSET, OUT_DEFAULT_PRECIS,
                    CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, L"");
    SendMessageW(verdictText, WM_SETFONT, (WPARAM)verdictFont, TRUE);
    failingText = control(wnd, L"STATIC", L"", SS_LEFT, 10, 268, 545, 40, UNIT_ID_FAILING);
    infoText = control(wnd, L"STATIC", L"", SS_LEFT, 10, 312, 545, 40, UNIT_ID_INFO);
    for (size_t i = 0; i < std::size(kVerdictColours); i++)
        verdictBrushes[i] = CreateSolidBrush(kVerdictColours[i]);
    shownState = -1;
    showView();
    SetTimer(wnd, TIMER_TICK, TICK_MS, nullptr);
}

// The window's end unloads the plan, the unit in progress judged and filed first: whether
// the window is closed or goes with the main window, no unit ends unfiled.
void onDestroy(HWND wnd) {
    tellDevice();
    NetStats stats;
    BenchUnitDone done;
    if (benchUnitUnload(&station, nowForUnit(&stats), &done)) file(done);
    tableWinSetUnit(nullptr);
    KillTimer(wnd, TIMER_TICK);
    for (HBRUSH& b : verdictBrushes) {
        DeleteObject(b);
        b = nullptr;
    }
    DeleteObject(verdictFont);
    DeleteObject(verdictFontSmall);
    unitWnd = nullptr;
}

LRESULT CALLBACK unitProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_CREATE:
            onCreate(wnd);
            return 0;
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case UNIT_ID_PLAN_BROWSE:
                    browsePlan();
                    return 0;
                case UNIT_ID_PLAN_LOAD:
                    loadPlan();
                    return 0;
                case UNIT_ID_END:
                    judge(true);
                    return 0;
                case UNIT_ID_FOLDER_BROWSE:
                    browseFolder();
                    return 0;
                case UNIT_ID_FOLDER_SET:
                    setFolder();
                    return 0;
                case UNIT_ID_ARM:
                    arm();
                    return 0;
            }
            break;
        case WM_CTLCOLORSTATIC:
            if ((HWND)lParam == verdictText && shownState >= 0) {
                SetBkColor((HDC)wParam, kVerdictColours[shownState]);
                return (LRESULT)verdictBrushes[shownState];
            }
            break;
        case WM_TIMER:
            if (wParam == TIMER_TICK) judge(false);
            return 0;
        case WM_DESTROY:
            onDestroy(wnd);
            return 0;
    }
    return DefWindowProcW(wnd, msg, wParam, lParam);
}

}  // namespace

void unitWinAddMenuItem(HWND wnd) {
    AppendMenuW(GetSystemMenu(wnd, FALSE), MF_STRING, UNIT_SYSCOMMAND,
                L"\u6d4b\u8bd5\u8ba1\u5212\u2026");  // 测试计划…
}

void unitWinOpen(HINSTANCE instance, HWND owner) {
    if (ownedWinRaise(unitWnd) || !ownedWinRegister(instance, kClass, unitProc, COLOR_BTNFACE)) return;
    ownerWnd = owner;
    std::string folder = settingsLoadRecordsFolder(settingsBesideProgram());
    recordsFolder = folder.empty() ? defaultFolder() : folder;
    RECT r = {0, 0, 565, 360};
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    AdjustWindowRect(&r, style, FALSE);
    unitWnd =
        CreateWindowExW(0, kClass, L"\u6d4b\u8bd5\u8ba1\u5212", style, CW_USEDEFAULT, 0, r.right - r.left,
                        r.bottom - r.top, owner, nullptr, instance, nullptr);  // 测试计划
    if (unitWnd) ShowWindow(unitWnd, SW_SHOW);
}

void unitWinEvent(const NetEvent* e) { benchUnitEvent(&station, e); }

void unitWinStopped(uint32_t lastConn) {
    benchUnitConnectionsEnded(&station, lastConn);
    judge(true);
}
