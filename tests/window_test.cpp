// The real vorstal.exe under test, driven through window messages from this process,
// with this process's own gateway client over loopback. Every text is compared as a
// wide string with the exact Chinese, whatever the system's code page is.
// commctrl.h needs windows.h first.
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

#include "protocol/frame.h"
#include "protocol/report.h"
#include "resources/resource.h"
#include "server/net_server.h"
#include "tools/gateway/gateway_sim.h"
#include "tools/gateway/gw_client.h"
#include "tools/harness/free_port.h"
#include "tools/harness/window_driver.h"

namespace {

// The default device password of the vorstal.ini shipped beside the program.
const char kPassword[] = "531642";
const int kNoteId = 0xFFFF;  // the text of a message box

std::wstring consolePath() { return testProgramDir() + L"..\\vorstal.exe"; }
std::wstring cliPath() { return testProgramDir() + L"..\\vorstal-cli.exe"; }

// An empty folder named "测试台" (a name the ANSI code page of an English Windows cannot
// hold) in a folder of this process's own, removed with its files at the end.
struct ChineseFolder {
    std::wstring parent, path;

    ChineseFolder() {
        wchar_t tmp[MAX_PATH];
        GetTempPathW(MAX_PATH, tmp);
        parent = std::wstring(tmp) + L"vorstal-wide-" + std::to_wstring(GetCurrentProcessId());
        path = parent + L"\\测试台";
        clear();  // what a failed run may have left (Wine reuses process ids)
        CreateDirectoryW(parent.c_str(), nullptr);
        CreateDirectoryW(path.c_str(), nullptr);
    }
    ~ChineseFolder() { clear(); }
    void clear() const {
        WIN32_FIND_DATAW found;
        HANDLE h = FindFirstFileW(file(L"*").c_str(), &found);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                    DeleteFileW(file(found.cFileName).c_str());
            } while (FindNextFileW(h, &found));
            FindClose(h);
        }
        RemoveDirectoryW(path.c_str());
        RemoveDirectoryW(parent.c_str());
    }
    std::wstring file(const std::wstring& name) const { return path + L"\\" + name; }
};

// The text of a log line after its "[HH:MM:SS] " prefix, which is checked too.
std::wstring body(const std::wstring& line) {
    bool prefixOk = line.size() >= kLinePrefixLen && line[0] == L'[' && line[3] == L':' && line[6] == L':' &&
                    line[9] == L']' && line[10] == L' ';
    return prefixOk ? line.substr(kLinePrefixLen) : L"<bad prefix> " + line;
}

std::vector<std::wstring> bodies(const std::vector<std::wstring>& lines) {
    std::vector<std::wstring> out;
    for (auto& l : lines) out.push_back(body(l));
    return out;
}

// The transmitter number of a report line, or -1 for another line.
long long transmitterOf(const std::wstring& text) {
    const std::wstring head = L"变送器";
    if (text.compare(0, head.size(), head) != 0) return -1;
    return std::wcstoll(text.c_str() + head.size(), nullptr, 10);
}

// The processor time a process has used, user and kernel, in seconds.
double processCpuSeconds(HANDLE process) {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
    auto s = [](const FILETIME& f) { return (((uint64_t)f.dwHighDateTime << 32) | f.dwLowDateTime) / 1e7; };
    return s(kernel) + s(user);
}

INT_PTR CALLBACK quietDlgProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

// The client size in pixels of a 170 x 62 modal box declared here in 9 pt of this face.
SIZE referenceBoxSize(const wchar_t* faceName) {
    // A DLGTEMPLATEEX without controls: header, no menu, no class, no caption, the font.
    std::vector<WORD> t = {1, 0xFFFF, 0, 0, 0, 0};  // version, signature, help id, extended style
    DWORD style = DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU;
    t.push_back(LOWORD(style));
    t.push_back(HIWORD(style));
    for (WORD w : {0, 0, 0, 170, 62, 0, 0, 0}) t.push_back(w);  // count, x, y, cx, cy, menu, class, caption
    for (WORD w : {9, 0}) t.push_back(w);                       // point size, weight
    t.push_back(MAKEWORD(0, DEFAULT_CHARSET));                  // italic, character set
    for (const wchar_t* c = faceName; *c; c++) t.push_back((WORD)*c);
    t.push_back(0);
    HWND dlg = CreateDialogIndirectParamW(GetModuleHandleW(nullptr), (LPCDLGTEMPLATEW)t.data(), nullptr,
                                          quietDlgProc, 0);
    RECT r = {};
    if (dlg) GetClientRect(dlg, &r);
    if (dlg) DestroyWindow(dlg);
    return {r.right, r.bottom};
}

class WindowConsoleTest : public ::testing::Test {
   protected:
    ConsoleProcess console;
    uint16_t port = 0;

    void SetUp() override {
        ASSERT_TRUE(console.start(consolePath())) << "vorstal.exe did not show its window";
        netStartup();
        port = freePort();
        ASSERT_NE(0, port);
        // The panel must behave the same with the operator's station open: the transmitter
        // list and the test plan window, a plan loaded (a separate run of these tests).
        if (getenv("VORSTAL_OPEN_STATION")) {
            ASSERT_NO_FATAL_FAILURE(openStation());
        }
    }

    // The main window answers within 100 ms; and beside the panel's screenshot, when one
    // is asked for, one of wnd with suffix in its name.
    void expectAnswerAndShoot(HWND wnd, const wchar_t* suffix) {
        double ms = answerMs(console.main, 1000);
        EXPECT_GE(ms, 0);
        EXPECT_LE(ms, 100);
        if (const char* shot = getenv("VORSTAL_SCREENSHOT")) {
            std::wstring path(shot, shot + strlen(shot));
            path.insert(path.size() - 4, suffix);
            EXPECT_TRUE(saveWindowBitmap(wnd, path));
        }
    }

    // Opens a window of the console's from the main window's system menu.
    HWND openFromSystemMenu(UINT command, const wchar_t* windowClass) {
        PostMessageW(console.main, WM_SYSCOMMAND, command, 0);
        HWND wnd = nullptr;
        waitFor([&] {
            // Shown once made: found earlier, its controls may not all be there yet.
            wnd = FindWindowW(windowClass, nullptr);
            DWORD pid = 0;
            if (wnd) GetWindowThreadProcessId(wnd, &pid);
            return wnd && pid == console.process.dwProcessId && IsWindowVisible(wnd);
        });
        return wnd;
    }

    void openStation() {
        // "table" or "plan" opens only that one, to measure each on its own.
        std::string which = getenv("VORSTAL_OPEN_STATION");
        if (which != "plan") {
            ASSERT_NE(nullptr, openFromSystemMenu(0x0110, L"VORSTAL_TABLE"));
        }
        if (which == "table") return;
        HWND plan = openFromSystemMenu(0x0120, L"VORSTAL_PLAN");
        ASSERT_NE(nullptr, plan);
        wchar_t tmp[MAX_PATH];
        GetTempPathW(MAX_PATH, tmp);
        std::wstring path =
            std::wstring(tmp) + L"vorstal-station-" + std::to_wstring(GetCurrentProcessId()) + L".toml";
        ASSERT_TRUE(writeFile(path, "expect-transmitters = 500\nno-sensor-faults = true\n"));
        SendMessageW(GetDlgItem(plan, 101), WM_SETTEXT, 0, (LPARAM)path.c_str());
        SendMessageW(plan, WM_COMMAND, MAKEWPARAM(103, BN_CLICKED), (LPARAM)GetDlgItem(plan, 103));
        // Armed for a unit without a serial: the first gateway's login starts it.
        SendMessageW(plan, WM_COMMAND, MAKEWPARAM(109, BN_CLICKED), (LPARAM)GetDlgItem(plan, 109));
        EXPECT_TRUE(waitFor([&] { return windowText(GetDlgItem(plan, 110)) == L"等待网关"; }))
            << windowText(GetDlgItem(plan, 110)) << " " << windowText(GetDlgItem(plan, 112));
        DeleteFileW(path.c_str());
    }

    // Types this test's port and presses Start; the console is then listening.
    void startServer() {
        console.setText(IDC_EDIT_PORT, std::to_wstring(port));
        console.press(IDC_BTN_START);
        ASSERT_EQ(L"停止", console.text(IDC_BTN_START));
    }

    void connectGateway(GwClient* gw) {
        ASSERT_EQ(0, gwConnect(gw, "127.0.0.1", port));
        uint32_t serial = 0;
        ASSERT_EQ(GW_OK, gwLogin(gw, "dev001", kPassword, &serial));
        ASSERT_TRUE(waitFor([&] { return console.text(IDC_STATIC_LINK) == L"已连接"; }));
    }

    void report(GwClient* gw, uint32_t id, uint8_t battery, uint8_t rssi, std::vector<uint8_t> data) {
        auto p = gwReportPayload(id, battery, rssi, data);
        ASSERT_EQ(0, gwSendFrame(gw, NET_CMD_DATA_REPORT, p.data(), p.size()));
    }

    bool waitLines(int n, int timeoutMs = kDriverWaitMs) {
        return waitFor([&] { return console.lineCount() >= n; }, timeoutMs);
    }
};

TEST_F(WindowConsoleTest, RunsOnTheExpectedCodePage) {
    // The test script runs this suite in a Chinese and in an English Wine locale; a
    // locale the C library lacks makes Wine fall back to English without a word.
    const char* expected = getenv("VORSTAL_EXPECT_ACP");
    if (!expected) GTEST_SKIP() << "VORSTAL_EXPECT_ACP not set";
    EXPECT_EQ((UINT)atoi(expected), GetACP());
}

// A character as the font draws it, black on white in a cell of its own: the cell's pixels.
std::vector<uint32_t> drawnCell(HFONT font, wchar_t c) {
    const int kSide = 48;
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = kSide;
    bi.bmiHeader.biHeight = -kSide;  // top-down
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    std::vector<uint32_t> cell;
    HDC dc = CreateCompatibleDC(nullptr);
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (dc && bitmap && bits) {
        HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
        HGDIOBJ oldFont = SelectObject(dc, font);
        RECT all = {0, 0, kSide, kSide};
        FillRect(dc, &all, (HBRUSH)GetStockObject(WHITE_BRUSH));
        SetTextColor(dc, RGB(0, 0, 0));
        SetBkMode(dc, TRANSPARENT);
        TextOutW(dc, 4, 4, &c, 1);
        GdiFlush();
        cell.assign((const uint32_t*)bits, (const uint32_t*)bits + kSide * kSide);
        SelectObject(dc, oldFont);
        SelectObject(dc, oldBitmap);
    }
    if (bitmap) DeleteObject(bitmap);
    if (dc) DeleteDC(dc);
    return cell;
}

TEST(WindowFonts, MenusMessageBoxesAndListsDrawChineseInThisLocale) {
    // The system menu's items, message boxes and the lists' headings are drawn in Wine's own
    // fonts, which hold no Chinese: in a locale that is not Chinese they draw it only through
    // the fonts the Wine prefix links to them. The prefix is set up by scripts/wine-prefix.sh,
    // through wine-run.sh, for these tests and run.sh --window alike. A character a font lacks
    // is drawn as the same empty box as any other (or not at all): each character of these
    // texts must come out drawn and unlike the others.
    NONCLIENTMETRICSW metrics = {};
    metrics.cbSize = sizeof(metrics);
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0));
    struct Case {
        const char* name;
        HFONT font;
        bool owned;
    } cases[] = {
        {"menu", CreateFontIndirectW(&metrics.lfMenuFont), true},
        {"message box", CreateFontIndirectW(&metrics.lfMessageFont), true},
        {"caption", CreateFontIndirectW(&metrics.lfCaptionFont), true},
        {"lists and the test plan window (DEFAULT_GUI_FONT)", (HFONT)GetStockObject(DEFAULT_GUI_FONT), false},
    };
    const std::wstring text = L"变送器列表测试计划提示";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(nullptr, c.font);
        std::vector<std::vector<uint32_t>> cells;
        for (wchar_t ch : text) cells.push_back(drawnCell(c.font, ch));
        for (size_t i = 0; i < cells.size(); i++) {
            ASSERT_FALSE(cells[i].empty());
            bool inked = std::any_of(cells[i].begin(), cells[i].end(),
                                     [](uint32_t p) { return (p & 0xFFFFFFu) != 0xFFFFFFu; });
            EXPECT_TRUE(inked) << "character " << i << " is not drawn";
            for (size_t j = 0; j < i; j++)
                EXPECT_NE(cells[j], cells[i]) << "characters " << j << " and " << i;
        }
        if (c.owned) DeleteObject(c.font);
    }
}

TEST_F(WindowConsoleTest, ServesAGatewayFromStartToStop) {
    // The defaults, the password from vorstal.ini included (the gateway logs in with it).
    EXPECT_EQ(L"8800", console.text(IDC_EDIT_PORT));
    EXPECT_EQ(L"dev001", console.text(IDC_EDIT_NAME));
    EXPECT_EQ(L"开始", console.text(IDC_BTN_START));
    EXPECT_EQ(L"未连接", console.text(IDC_STATIC_LINK));
    EXPECT_EQ(L"0", console.text(IDC_STATIC_COUNT));
    EXPECT_EQ(0, console.lineCount());

    ASSERT_NO_FATAL_FAILURE(startServer());
    EXPECT_EQ(std::vector<std::wstring>{L"测试软件打开TCP服务端口成功，等待网关接入"},
              bodies(console.lines()));
    EXPECT_EQ(L"未连接", console.text(IDC_STATIC_LINK));
    EXPECT_EQ(L"0", console.text(IDC_STATIC_COUNT));
    for (int id : {IDC_EDIT_PORT, IDC_EDIT_NAME, IDC_EDIT_PASSWORD}) EXPECT_FALSE(console.enabled(id)) << id;

    GwClient gw;
    ASSERT_NO_FATAL_FAILURE(connectGateway(&gw));
    report(&gw, 7, 0x95, 0xC4, {0x00, 0xFA, 0x37});
    report(&gw, 7, 0x95, 0xC4, {0x00, 0xFA, 0x37});   // the same transmitter counts once
    report(&gw, 8, 0xF0, 0x10, {0x12, 0x34, 0x80});   // sensor not connected; battery 150
    report(&gw, 9, 0x01, 0xFF, {0xFF, 0x38, 0x81});   // low battery
    report(&gw, 10, 0x50, 0x00, {0xFF, 0x9C, 0xF6});  // -10.0 degrees, humidity -10
    ASSERT_TRUE(waitLines(7));
    std::vector<std::wstring> expected = {
        L"测试软件打开TCP服务端口成功，等待网关接入",
        L"网关dev001连接成功",
        L"变送器7：电量90%, rssi -60, 温度25.0℃, 湿度55%",
        L"变送器7：电量90%, rssi -60, 温度25.0℃, 湿度55%",
        L"变送器8：电量150%, rssi 16, 传感器未连接",
        L"变送器9：电量0%, rssi -1, 电量过低，传感器未检测",
        L"变送器10：电量50%, rssi 0, 温度-10.0℃, 湿度-10%",
    };
    EXPECT_EQ(expected, bodies(console.lines()));
    EXPECT_EQ(L"已连接", console.text(IDC_STATIC_LINK));
    EXPECT_EQ(L"4", console.text(IDC_STATIC_COUNT));

    const char* shot = getenv("VORSTAL_SCREENSHOT");
    if (shot) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the last repaint
        std::wstring path(shot, shot + strlen(shot));
        EXPECT_TRUE(saveWindowBitmap(console.main, path));
    }

    // Clear empties the log and the count but keeps the status; a known transmitter is new again.
    console.press(IDC_BTN_CLEAR);
    EXPECT_EQ(0, console.lineCount());
    EXPECT_EQ(L"0", console.text(IDC_STATIC_COUNT));
    EXPECT_EQ(L"已连接", console.text(IDC_STATIC_LINK));
    report(&gw, 7, 0x95, 0xC4, {0x00, 0xFA, 0x37});
    ASSERT_TRUE(waitLines(1));
    EXPECT_TRUE(waitFor([&] { return console.text(IDC_STATIC_COUNT) == L"1"; }));

    // Stop ends the connection and says so; the log and count stay.
    console.press(IDC_BTN_START);
    EXPECT_EQ(L"开始", console.text(IDC_BTN_START));
    EXPECT_EQ(L"未连接", console.text(IDC_STATIC_LINK));
    EXPECT_EQ(L"1", console.text(IDC_STATIC_COUNT));
    EXPECT_EQ(1, console.lineCount());
    for (int id : {IDC_EDIT_PORT, IDC_EDIT_NAME, IDC_EDIT_PASSWORD}) EXPECT_TRUE(console.enabled(id)) << id;
    EXPECT_EQ(0, gwWaitClosed(&gw, kDriverWaitMs));
}

TEST_F(WindowConsoleTest, ParameterFaultsShowTheirNoticeAndLeaveTheFieldsEditable) {
    struct Case {
        const wchar_t* port;
        const wchar_t* name;
        const wchar_t* password;
        const wchar_t* note;
    } cases[] = {
        {L"", L"dev001", L"1", L"云端端口不能为空"},
        {L"", L"", L"", L"云端端口不能为空"},  // only the first fault is reported
        {L"abc", L"dev001", L"1", L"云端端口格式不对"},
        {L"70000", L"dev001", L"1", L"云端端口格式不对"},
        {L"-1", L"dev001", L"1", L"云端端口格式不对"},
        {L"8800", L"", L"1", L"设备名称不能为空"},
        {L"8800", L"dev001", L"", L"设备密码不能为空"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("port field \"") + std::string(c.port, c.port + wcslen(c.port)) + "\"");
        console.setText(IDC_EDIT_PORT, c.port);
        console.setText(IDC_EDIT_NAME, c.name);
        console.setText(IDC_EDIT_PASSWORD, c.password);
        console.pressAsync(IDC_BTN_START);
        HWND box = nullptr;
        ASSERT_TRUE(
            waitFor([&] { return (box = findDialog(console.process.dwProcessId, L"提示")) != nullptr; }));
        EXPECT_EQ(c.note, windowText(GetDlgItem(box, kNoteId)));
        EXPECT_EQ(console.main, GetAncestor(GetWindow(box, GW_OWNER), GA_ROOT));
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        ASSERT_TRUE(waitFor([&] { return !IsWindow(box); }));
        EXPECT_TRUE(waitFor([&] { return console.enabled(IDC_EDIT_PORT); }));
        EXPECT_TRUE(console.enabled(IDC_EDIT_NAME));
        EXPECT_TRUE(console.enabled(IDC_EDIT_PASSWORD));
        EXPECT_EQ(L"开始", console.text(IDC_BTN_START));
        EXPECT_EQ(0, console.lineCount());
    }
}

// The port is read as atoi reads it: " 9000x" listens on 9000.
TEST_F(WindowConsoleTest, PortTextIsReadUpToItsFirstNonDigit) {
    console.setText(IDC_EDIT_PORT, L" " + std::to_wstring(port) + L"x");
    console.press(IDC_BTN_START);
    ASSERT_EQ(L"停止", console.text(IDC_BTN_START));
    GwClient gw;
    ASSERT_NO_FATAL_FAILURE(connectGateway(&gw));
}

TEST_F(WindowConsoleTest, APortInUseIsLoggedAndTheConsoleStaysStopped) {
    NetSock holder;
    int err;
    const char* step;
    ASSERT_EQ(0, netSockListen(port, 1, &holder, &err, &step));
    console.setText(IDC_EDIT_PORT, std::to_wstring(port));
    console.press(IDC_BTN_START);
    EXPECT_EQ(std::vector<std::wstring>{L"端口被占用，无法打开端口"}, bodies(console.lines()));
    EXPECT_EQ(L"开始", console.text(IDC_BTN_START));
    EXPECT_TRUE(console.enabled(IDC_EDIT_PORT));
    netSockClose(holder);

    // Once the port is free, Start empties the log and opens it.
    console.press(IDC_BTN_START);
    EXPECT_EQ(std::vector<std::wstring>{L"测试软件打开TCP服务端口成功，等待网关接入"},
              bodies(console.lines()));
}

TEST_F(WindowConsoleTest, ShellWindowPanelAndControlsAreAsLaidOut) {
    EXPECT_EQ(L"变送器网关QLT-K70测试软件V1.0", windowText(console.main));
    RECT r;
    GetWindowRect(console.main, &r);
    EXPECT_EQ(958, r.right - r.left);
    EXPECT_EQ(649, r.bottom - r.top);
    LONG style = GetWindowLongW(console.main, GWL_STYLE);
    for (LONG s : {WS_CAPTION, WS_SYSMENU, WS_MINIMIZEBOX, WS_MAXIMIZEBOX}) EXPECT_EQ(s, style & s);
    EXPECT_EQ(0, style & WS_THICKFRAME);
    EXPECT_EQ((HANDLE)1, GetPropW(console.main, L"Palvirin__20190109_QL"));

    // The panel: a captionless visible child at the client area's top-left corner.
    LONG panelStyle = GetWindowLongW(console.panel, GWL_STYLE);
    EXPECT_EQ(WS_CHILD | WS_VISIBLE, panelStyle & (WS_CHILD | WS_VISIBLE | WS_CAPTION));
    POINT origin = {0, 0};
    MapWindowPoints(console.panel, console.main, &origin, 1);
    EXPECT_EQ(0, origin.x);
    EXPECT_EQ(0, origin.y);

    // Every control in template order, with its class and text.
    struct Control {
        int id;
        const wchar_t* cls;
        const wchar_t* text;
    } expected[] = {
        {-1, L"Button", L"参数"},
        {-1, L"Static", L"网关连接状态："},
        {-1, L"Static", L"接入变送器数量："},
        {IDC_STATIC_LINK, L"Static", L"未连接"},
        {IDC_STATIC_COUNT, L"Static", L"0"},
        {-1, L"Button", L"状态"},
        {IDC_BTN_START, L"Button", L"开始"},
        {-1, L"Static", L"侦听端口："},
        {-1, L"Static", L"设备名称："},
        {-1, L"Static", L"设备密码："},
        {IDC_EDIT_PORT, L"Edit", L"8800"},
        {IDC_EDIT_NAME, L"Edit", L"dev001"},
        {IDC_EDIT_PASSWORD, L"Edit", nullptr},
        {IDC_LIST_LOG, L"ListBox", L""},
        {IDC_BTN_CLEAR, L"Button", L"清空显示"},
    };
    HWND child = GetWindow(console.panel, GW_CHILD);
    for (const Control& c : expected) {
        ASSERT_NE(nullptr, child) << "missing control " << c.id;
        EXPECT_EQ((WORD)c.id, (WORD)GetDlgCtrlID(child));
        EXPECT_EQ(0, _wcsicmp(c.cls, windowClass(child).c_str())) << c.id;
        if (c.text) {
            EXPECT_EQ(c.text, windowText(child)) << c.id;
        }
        child = GetWindow(child, GW_HWNDNEXT);
    }
    EXPECT_EQ(nullptr, child) << "more controls than laid out";

    // The dialog manager turns a control's WS_BORDER into a sunken client edge.
    auto bordered = [&](int id) {
        return (GetWindowLongW(console.item(id), GWL_STYLE) & WS_BORDER) ||
               (GetWindowLongW(console.item(id), GWL_EXSTYLE) & WS_EX_CLIENTEDGE);
    };
    for (int id : {IDC_EDIT_PORT, IDC_EDIT_NAME, IDC_EDIT_PASSWORD, IDC_LIST_LOG})
        EXPECT_TRUE(bordered(id)) << id;
    LONG password = GetWindowLongW(console.item(IDC_EDIT_PASSWORD), GWL_STYLE);
    EXPECT_EQ(ES_PASSWORD | ES_AUTOHSCROLL | WS_TABSTOP,
              password & (ES_PASSWORD | ES_AUTOHSCROLL | WS_TABSTOP));
    EXPECT_EQ(0, GetWindowLongW(console.item(IDC_EDIT_PORT), GWL_STYLE) & ES_PASSWORD);
    // The list's scroll bar shows once the lines overflow (see the flood test).
    LONG list = GetWindowLongW(console.item(IDC_LIST_LOG), GWL_STYLE);
    LONG listWanted = LBS_NOTIFY | LBS_NOSEL | LBS_NOINTEGRALHEIGHT | WS_TABSTOP;
    EXPECT_EQ(listWanted, list & (listWanted | LBS_SORT));
}

TEST_F(WindowConsoleTest, AltQuestionMarkOpensTheAboutBoxOnlyFromTheMainWindow) {
    const std::wstring about = L"关于 Vorstal";
    auto aboutBox = [&] { return findDialog(console.process.dwProcessId, about); };

    // With a control of the panel focused the command goes to that control: nothing opens.
    ASSERT_TRUE(focusWindowOf(console.main, console.item(IDC_EDIT_NAME)));
    typeAlt(L'?');
    EXPECT_FALSE(waitFor([&] { return aboutBox() != nullptr; }, 500));

    for (wchar_t key : {L'?', L'/'}) {
        ASSERT_TRUE(focusWindowOf(console.main, console.main));
        typeAlt(key);
        HWND box = nullptr;
        ASSERT_TRUE(waitFor([&] { return (box = aboutBox()) != nullptr; })) << "Alt+" << (char)key;
        EXPECT_EQ(console.main, GetWindow(box, GW_OWNER));
        HWND icon = nullptr, version = nullptr;
        for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
            if (windowText(c) == L"Vorstal，1.0 版") version = c;
            if ((GetWindowLongW(c, GWL_STYLE) & SS_TYPEMASK) == SS_ICON && windowClass(c) == L"Static")
                icon = c;
        }
        ASSERT_NE(nullptr, version);
        EXPECT_EQ(0, GetWindowLongW(version, GWL_STYLE) & SS_NOPREFIX);
        HWND ok = GetDlgItem(box, IDOK);
        EXPECT_EQ(L"确定", windowText(ok));
        EXPECT_EQ(BS_DEFPUSHBUTTON | WS_TABSTOP,
                  GetWindowLongW(ok, GWL_STYLE) & (BS_TYPEMASK | WS_TABSTOP | WS_GROUP));

        // Laid out in 9 pt "MS Shell Dlg" itself: DS_FIXEDSYS would switch Windows to
        // "MS Shell Dlg 2" (Wine ignores it, hence the style check).
        EXPECT_EQ(0, GetWindowLongW(box, GWL_STYLE) & DS_FIXEDSYS);
        RECT client;
        GetClientRect(box, &client);
        SIZE reference = referenceBoxSize(L"MS Shell Dlg");
        EXPECT_EQ(reference.cx, client.right);
        EXPECT_EQ(reference.cy, client.bottom);

        // The icon shows, in a control the size of the icon: an icon static sizes itself so,
        // whatever its template says (which the file check below covers).
        ASSERT_NE(nullptr, icon);
        RECT iconRect;
        GetClientRect(icon, &iconRect);
        EXPECT_EQ(GetSystemMetrics(SM_CXICON), iconRect.right);
        EXPECT_EQ(GetSystemMetrics(SM_CYICON), iconRect.bottom);
        DWORD_PTR shown = 0;
        SendMessageTimeoutW(icon, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, kDriverWaitMs, &shown);
        EXPECT_NE(0u, shown) << "the icon control shows no icon";
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        ASSERT_TRUE(waitFor([&] { return !IsWindow(box); }));
    }

    // The program file keeps the icon control's place and size (an ICON statement would
    // have lost the size to the resource compiler).
    std::vector<DialogItem> items = dialogTemplateItems(consolePath(), IDD_ABOUTBOX);
    ASSERT_EQ(4u, items.size());
    EXPECT_EQ(SS_ICON, items[0].style & SS_TYPEMASK);
    EXPECT_EQ(std::vector<short>({14, 14, 21, 20}),
              std::vector<short>({items[0].x, items[0].y, items[0].cx, items[0].cy}));
}

TEST_F(WindowConsoleTest, ClosingWithAGatewayConnectedEndsWithExitCodeZero) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    GwClient gw;
    ASSERT_NO_FATAL_FAILURE(connectGateway(&gw));
    DWORD code = 99;
    ASSERT_TRUE(console.close(&code));
    EXPECT_EQ(0u, code);
    EXPECT_EQ(0, gwWaitClosed(&gw, kDriverWaitMs));
}

// The password field starts with the settings file's password, and empty without a
// usable one: no file, no password in it, or a protected form this user cannot open.
TEST(WindowConsoleSettings, PasswordFieldStartsEmptyWithoutAUsableSettingsFile) {
    struct Case {
        const char* name;
        const char* ini;  // null: no file
        int shownLength;
    } cases[] = {
        {"no settings file", nullptr, 0},
        {"no password in it", "[device]\n; nothing here\n", 0},
        {"protected form of another user", "[device]\npassword_protected=AQIDBAUGBwg=\n", 0},
        {"plain password", "[device]\npassword=abc123x\n", 7},
    };
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    std::wstring dir = std::wstring(tmp) + L"vorstal-settings-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(dir.c_str(), nullptr);
    std::wstring exe = dir + L"\\vorstal.exe", ini = dir + L"\\vorstal.ini";
    ASSERT_TRUE(CopyFileW(consolePath().c_str(), exe.c_str(), FALSE));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeleteFileW(ini.c_str());
        if (c.ini) {
            FILE* f = _wfopen(ini.c_str(), L"wb");
            ASSERT_NE(nullptr, f);
            fputs(c.ini, f);
            fclose(f);
        }
        ConsoleProcess console;
        ASSERT_TRUE(console.start(exe));
        EXPECT_EQ(c.shownLength, console.textLength(IDC_EDIT_PASSWORD));
        EXPECT_EQ(L"dev001", console.text(IDC_EDIT_NAME));
        EXPECT_EQ(nullptr, findDialog(console.process.dwProcessId, L"提示"));  // nothing else is shown
    }
    DeleteFileW(ini.c_str());
    DeleteFileW(exe.c_str());
    RemoveDirectoryW(dir.c_str());
}

// The program in a folder named in Chinese, on a Windows of any language: the password
// field starts with the password of the vorstal.ini beside it, and a gateway logs in with it.
TEST(WindowConsoleSettings, PasswordBesideTheProgramIsReadInAFolderNamedInChinese) {
    ChineseFolder folder;
    std::wstring exe = folder.file(L"vorstal.exe");
    ASSERT_TRUE(CopyFileW(consolePath().c_str(), exe.c_str(), FALSE));
    ASSERT_TRUE(writeFile(folder.file(L"vorstal.ini"), "[device]\npassword=wide4711\n"));
    ConsoleProcess console;
    ASSERT_TRUE(console.start(exe));
    ASSERT_EQ(8, console.textLength(IDC_EDIT_PASSWORD)) << "the password was not read from vorstal.ini";

    netStartup();
    uint16_t port = freePort();
    ASSERT_NE(0, port);
    console.setText(IDC_EDIT_PORT, std::to_wstring(port));
    console.press(IDC_BTN_START);
    ASSERT_EQ(L"停止", console.text(IDC_BTN_START));
    GwClient gw;
    ASSERT_EQ(0, gwConnect(&gw, "127.0.0.1", port));
    uint32_t serial = 0;
    EXPECT_EQ(GW_OK, gwLogin(&gw, "dev001", "wide4711", &serial));
    ASSERT_TRUE(waitFor([&] { return console.lineCount() >= 2; }));
    EXPECT_EQ(L"网关dev001连接成功", body(console.lines()[1]));
    EXPECT_EQ(L"已连接", console.text(IDC_STATIC_LINK));
}

// vorstal-cli.exe stores a password read from standard input, and its next run lets a
// gateway in with it, the settings file lying in a folder named in Chinese: beside the
// program, or named by --config on the command line.
TEST(TerminalConsoleSettings, StoredPasswordServesTheNextRunInAFolderNamedInChinese) {
    ChineseFolder folder;
    std::wstring beside = folder.file(L"vorstal-cli.exe"), named = folder.file(L"设置.ini");
    ASSERT_TRUE(CopyFileW(cliPath().c_str(), beside.c_str(), FALSE));
    ASSERT_TRUE(writeFile(folder.file(L"vorstal.ini"), "[device]\npassword=531642\n"));
    struct Case {
        const char* name;
        std::wstring exe, config, args;
    } cases[] = {
        {"vorstal.ini beside the program", beside, folder.file(L"vorstal.ini"), L""},
        {"--config from the build folder", cliPath(), named, L" --config \"" + named + L"\""},
    };
    netStartup();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConsoleProgram store;
        ASSERT_TRUE(store.start(c.exe, L"--store-password --password-stdin" + c.args, "wide4711\n"));
        EXPECT_EQ(0, store.wait(30000)) << store.text;
        std::string ini = readFile(c.config);
        EXPECT_NE(std::string::npos, ini.find("password_protected=")) << ini;
        EXPECT_EQ(std::string::npos, ini.find("531642")) << ini;

        uint16_t port = freePort();
        ASSERT_NE(0, port);
        ConsoleProgram run;
        ASSERT_TRUE(run.start(
            c.exe, L"--port " + std::to_wstring(port) + L" --exit-on-online --timeout 60" + c.args, ""));
        GwClient gw;
        ASSERT_TRUE(waitFor([&] { return gwConnect(&gw, "127.0.0.1", port) == 0 || !run.running(); }, 30000));
        uint32_t serial = 0;
        EXPECT_EQ(GW_OK, gwLogin(&gw, "dev001", "wide4711", &serial));
        EXPECT_EQ(0, run.wait(30000)) << run.text;
        EXPECT_NE(std::string::npos, run.text.find(u8"网关dev001连接成功")) << run.text;
    }
}

// The Windows build has no libmosquitto: every MQTT option says so and exits 2.
TEST(TerminalConsoleSettings, MqttOptionsSayTheBuildHasNoMqtt) {
    for (const wchar_t* args : {L"--mqtt mqtt://127.0.0.1", L"--store-mqtt-password --password-stdin"}) {
        SCOPED_TRACE(args);
        ConsoleProgram cli;
        ASSERT_TRUE(cli.start(cliPath(), args, "s3cret\n"));
        EXPECT_EQ(2, cli.wait(30000)) << cli.text;
        EXPECT_NE(std::string::npos, cli.text.find("this build has no MQTT support")) << cli.text;
    }
}

// A gateway sending flat out while the operator keeps pressing Clear and Stop/Start: the
// window answers at every press, and the count always matches the transmitters shown.
TEST_F(WindowConsoleTest, StaysLiveAndConsistentUnderAReportFlood) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    std::atomic<bool> stop{false};
    std::atomic<int> runs{0};
    std::thread gateway([&] {
        while (!stop) {
            SimOptions opt = simFlatOut(port, kPassword, 1000000, 40, 1);
            opt.stop = &stop;
            SimStats stats;
            simRun(opt, &stats);  // ends when Stop closes the link; then it logs in again
            runs++;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });

    // The count shown is the number of distinct transmitters among the lines since the
    // last reset: read the count, then the lines, then the count again.
    auto checkCount = [&](const char* when) {
        int before = _wtoi(console.text(IDC_STATIC_COUNT).c_str());
        std::set<long long> ids;
        for (auto& l : console.lines())
            if (transmitterOf(body(l)) >= 0) ids.insert(transmitterOf(body(l)));
        int after = _wtoi(console.text(IDC_STATIC_COUNT).c_str());
        EXPECT_LE(before, (int)ids.size()) << when;
        EXPECT_GE(after, (int)ids.size()) << when;
    };
    auto pressAndAnswer = [&](int id, const char* what) {
        console.press(id);
        double ms = answerMs(console.main, 1000);
        EXPECT_GE(ms, 0) << what << ": no answer within 1 s";
        EXPECT_LE(ms, 100) << what << ": answered WM_NULL after " << ms << " ms";
    };

    ASSERT_TRUE(waitFor([&] { return console.text(IDC_STATIC_COUNT) == L"40"; }, 15000));
    for (int i = 0; i < 100; i++) {
        pressAndAnswer(IDC_BTN_CLEAR, "Clear");
        if (i % 10 == 0) checkCount("after Clear");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (int i = 0; i < 20; i++) {
        pressAndAnswer(IDC_BTN_START, "Stop");
        ASSERT_EQ(L"开始", console.text(IDC_BTN_START));
        pressAndAnswer(IDC_BTN_START, "Start");
        ASSERT_EQ(L"停止", console.text(IDC_BTN_START));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    stop = true;
    gateway.join();
    EXPECT_GE(runs.load(), 2) << "the gateway should have been reconnecting after Stop/Start";

    // Quiet now: the count is exact.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    checkCount("at rest");
    EXPECT_EQ(L"停止", console.text(IDC_BTN_START));
}

// 20,000 reports flat out: every line shown, in order, the window answering meanwhile and
// the list repainting as it goes. Prints the rate and the answer times.
TEST_F(WindowConsoleTest, TwentyThousandReportsAreAllShownWhileTheWindowAnswers) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    const int kReports = 20000;
    SimOptions opt = simFlatOut(port, kPassword, kReports, 500, 1);
    opt.holdSeconds = 120;  // stay connected until the run is checked
    std::atomic<bool> stop{false};
    opt.stop = &stop;
    SimStats stats;
    int simResult = -1;
    std::thread gateway([&] { simResult = simRun(opt, &stats); });

    const int total = kReports + 2;  // the opening and online lines too
    std::vector<double> answers;
    std::set<int> tops;
    ASSERT_TRUE(waitFor([&] { return console.lineCount() >= 3; }, 15000));
    auto t0 = std::chrono::steady_clock::now();
    double cpu0 = processCpuSeconds(console.process.hProcess);
    int firstCount = console.lineCount();
    bool all = waitFor(
        [&] {
            answers.push_back(answerMs(console.main, 5000));
            tops.insert(console.topIndex());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return console.lineCount() >= total;
        },
        120000);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double cpu = processCpuSeconds(console.process.hProcess) - cpu0;
    EXPECT_TRUE(all) << console.lineCount() << " of " << total << " lines shown";
    // Checked while the gateway is still connected: its end would add the lost-connection line.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(total, console.lineCount());
    EXPECT_EQ(L"500", console.text(IDC_STATIC_COUNT));
    auto shown = console.lines(2);
    stop = true;
    gateway.join();
    EXPECT_EQ(SIM_OK, simResult) << stats.outcome;

    // In order, none lost: the lines cycle through the transmitters 1..500.
    ASSERT_EQ((size_t)kReports, shown.size());
    for (int i = 0; i < kReports; i++) ASSERT_EQ(1 + i % 500, transmitterOf(body(shown[i]))) << shown[i];

    // The newest line is in view once the flood is over, and the view moved during it.
    EXPECT_TRUE(waitFor([&] { return console.topIndex() + console.visibleLines() >= total; }));
    EXPECT_GT(console.topIndex(), 0);
    EXPECT_NE(0, GetWindowLongW(console.item(IDC_LIST_LOG), GWL_STYLE) & WS_VSCROLL);
    EXPECT_GE(tops.size(), 3u) << "the list was not repainted while lines arrived";

    std::sort(answers.begin(), answers.end());
    ASSERT_FALSE(answers.empty());
    EXPECT_GE(answers.front(), 0) << "the window did not answer WM_NULL within 5 s";
    printf(
        "[ figures  ] %d reports shown in %.2f s after the first: %.0f lines/s; WM_NULL answered in "
        "median %.2f ms, max %.2f ms over %zu probes; the console's processor time %.2f s\n",
        total - firstCount, seconds, (total - firstCount) / seconds, answers[answers.size() / 2],
        answers.back(), answers.size(), cpu);
}

}  // namespace

namespace {

// A cell of a list view in another process, read through memory of that process (the
// message carries a pointer, which Windows does not carry over).
std::wstring listCell(HWND list, int row, int column) {
    struct Remote {
        LVITEMW item;
        wchar_t text[64];
    };
    DWORD pid = 0;
    GetWindowThreadProcessId(list, &pid);
    HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
    if (!process) return L"<no process>";
    auto* remote = (Remote*)VirtualAllocEx(process, nullptr, sizeof(Remote), MEM_COMMIT, PAGE_READWRITE);
    Remote local = {};
    local.item.mask = LVIF_TEXT;
    local.item.iSubItem = column;
    local.item.cchTextMax = 64;
    local.item.pszText = remote->text;
    std::wstring text = L"<no answer>";
    if (remote && WriteProcessMemory(process, remote, &local, sizeof(local), nullptr)) {
        SendMessageW(list, LVM_GETITEMTEXTW, row, (LPARAM)&remote->item);
        if (ReadProcessMemory(process, remote, &local, sizeof(local), nullptr)) {
            local.text[63] = 0;
            text = local.text;
        }
    }
    if (remote) VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    CloseHandle(process);
    return text;
}

int listRows(HWND list) { return (int)SendMessageW(list, LVM_GETITEMCOUNT, 0, 0); }

// Clicks the header of column, as the mouse would.
void clickColumn(HWND list, int column) {
    HWND header = (HWND)SendMessageW(list, LVM_GETHEADER, 0, 0);
    int x = 0;
    for (int c = 0; c < column; c++) x += (int)SendMessageW(list, LVM_GETCOLUMNWIDTH, c, 0);
    x += (int)SendMessageW(list, LVM_GETCOLUMNWIDTH, column, 0) / 2;
    SendMessageW(header, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, 5));
    SendMessageW(header, WM_LBUTTONUP, 0, MAKELPARAM(x, 5));
}

}  // namespace

// The transmitter list from the system menu: 500 transmitters, each a row, the faulty
// sensor first, battery sorted as numbers, the panel untouched and answering, and the list
// empty again after Clear.
TEST_F(WindowConsoleTest, TransmitterListFromTheSystemMenuShowsEveryTransmitter) {
    // With a plan loaded the list shows the unit's own table, which ends with the unit and
    // which Clear leaves alone: WindowPlanTest holds that.
    if (getenv("VORSTAL_OPEN_STATION")) GTEST_SKIP() << "the list shows the unit's table with a plan loaded";
    ASSERT_NO_FATAL_FAILURE(startServer());
    HWND table = openFromSystemMenu(0x0110, L"VORSTAL_TABLE");
    ASSERT_NE(nullptr, table);
    EXPECT_EQ(L"变送器列表", windowText(table));
    HWND list = FindWindowExW(table, nullptr, L"SysListView32", nullptr);
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(0, listRows(list));

    GwClient gw;
    ASSERT_NO_FATAL_FAILURE(connectGateway(&gw));
    // Transmitter 1's sensor is not connected; the batteries go 0, 10, ... 100 percent.
    for (uint32_t id = 1; id <= 500; id++)
        report(&gw, id, (uint8_t)((id % 11) << 4), 0xC4, {0x00, 0xFA, (uint8_t)(id == 1 ? 0x80 : 0x37)});
    ASSERT_TRUE(waitFor([&] { return listRows(list) == 500; }, 15000)) << listRows(list);
    EXPECT_EQ(L"500", console.text(IDC_STATIC_COUNT));
    // Attention first: the sensor fault on top, then the others by id.
    EXPECT_EQ(L"1", listCell(list, 0, 0));
    EXPECT_EQ(L"传感器故障", listCell(list, 0, 9));
    EXPECT_EQ(L"-", listCell(list, 0, 2));
    EXPECT_EQ(L"2", listCell(list, 1, 0));
    EXPECT_EQ(L"正常", listCell(list, 1, 9));
    EXPECT_EQ(L"25.0", listCell(list, 1, 2));
    EXPECT_EQ(L"-60", listCell(list, 1, 5));

    clickColumn(list, 4);  // battery, ascending
    ASSERT_TRUE(waitFor([&] { return listCell(list, 499, 4) == L"100"; })) << listCell(list, 499, 4);
    int previous = -1;
    for (int row = 0; row < 500; row += 7) {
        int battery = _wtoi(listCell(list, row, 4).c_str());
        EXPECT_LE(previous, battery) << "row " << row;
        previous = battery;
    }
    EXPECT_EQ(L"0", listCell(list, 0, 4));
    clickColumn(list, 4);  // again: descending
    ASSERT_TRUE(waitFor([&] { return listCell(list, 0, 4) == L"100"; })) << listCell(list, 0, 4);

    expectAnswerAndShoot(table, L"-table");  // the list as sorted above
    console.press(IDC_BTN_CLEAR);
    EXPECT_TRUE(waitFor([&] { return listRows(list) == 0; })) << listRows(list);
    EXPECT_EQ(L"0", console.text(IDC_STATIC_COUNT));
}

namespace {

// A folder of this test's own in the temporary folder, removed with its files at the end.
struct TempFolder {
    std::wstring path;  // with a trailing backslash

    explicit TempFolder(const wchar_t* name) {
        wchar_t tmp[MAX_PATH];
        GetTempPathW(MAX_PATH, tmp);
        path = std::wstring(tmp) + name + std::to_wstring(GetCurrentProcessId()) + L"\\";
        CreateDirectoryW(path.c_str(), nullptr);
    }
    ~TempFolder() {
        for (const std::wstring& f : files(L"*")) DeleteFileW((path + f).c_str());
        RemoveDirectoryW(path.c_str());
    }
    std::vector<std::wstring> files(const std::wstring& pattern) const {
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW d;
        HANDLE h = FindFirstFileW((path + pattern).c_str(), &d);
        if (h == INVALID_HANDLE_VALUE) return names;
        do {
            if (!(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(d.cFileName);
        } while (FindNextFileW(h, &d));
        FindClose(h);
        std::sort(names.begin(), names.end());
        return names;
    }
};

std::string narrow(const std::wstring& w) {
    int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, &s[0], n, nullptr, nullptr);
    return s;
}

}  // namespace

// The test plan window, driven as an operator drives it: a plan loaded, a records folder set,
// a serial scanned before each unit; a passing and a failing unit judged large on screen,
// each filed as a record, a JUnit file and a report; the panel as before throughout.
class WindowPlanTest : public WindowConsoleTest {
   protected:
    HWND planWnd = nullptr;
    std::wstring iniPath = testProgramDir() + L"..\\vorstal.ini";
    std::string iniBefore;

    void SetUp() override {
        WindowConsoleTest::SetUp();
        iniBefore = readFile(iniPath);
    }
    void TearDown() override { writeFile(iniPath, iniBefore); }

    void openPlanWindow() {
        planWnd = openFromSystemMenu(0x0120, L"VORSTAL_PLAN");
        ASSERT_NE(nullptr, planWnd);
        EXPECT_EQ(L"测试计划", windowText(planWnd));
    }
    HWND item(int id) const { return GetDlgItem(planWnd, id); }
    std::wstring text(int id) const { return windowText(item(id)); }
    void setText(int id, const std::wstring& t) const {
        SendMessageTimeoutW(item(id), WM_SETTEXT, 0, (LPARAM)t.c_str(), SMTO_ABORTIFHUNG, kDriverWaitMs,
                            nullptr);
    }
    // What a click on the button tells its window (a BM_CLICK needs the mouse capture,
    // which a window just opened may not get at once).
    void press(int id) const {
        SendMessageTimeoutW(planWnd, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)item(id),
                            SMTO_ABORTIFHUNG, kDriverWaitMs, nullptr);
    }
    // Keys typed into the serial field one by one, as a slow scanner or a person types them.
    void typeChars(const std::wstring& keys) const {
        for (wchar_t k : keys)
            SendMessageTimeoutW(item(104), WM_CHAR, k, 0, SMTO_ABORTIFHUNG, kDriverWaitMs, nullptr);
    }
    // A barcode scanner types the serial and Enter.
    void scan(const std::wstring& serial) const {
        setText(104, serial);
        SendMessageTimeoutW(item(104), WM_KEYDOWN, VK_RETURN, 0, SMTO_ABORTIFHUNG, kDriverWaitMs, nullptr);
    }
    bool verdictIs(const std::wstring& v, int ms = kDriverWaitMs) const {
        return waitFor([&] { return text(110) == v; }, ms);
    }
    void loadPlan(const TempFolder& dir, const std::string& plan) {
        ASSERT_TRUE(writeFile(dir.path + L"plan.toml", plan));
        setText(101, dir.path + L"plan.toml");
        press(103);
    }
};

TEST_F(WindowPlanTest, APlanJudgesEachUnitLargeAndFilesItsRecords) {
    TempFolder dir(L"vorstal-plan-");
    TempFolder records(L"vorstal-records-");
    ASSERT_NO_FATAL_FAILURE(startServer());
    ASSERT_NO_FATAL_FAILURE(openPlanWindow());
    EXPECT_EQ(L"未载入计划", text(110));
    // A plan the terminal console refuses is refused here too, and nothing is judged.
    ASSERT_NO_FATAL_FAILURE(loadPlan(dir, "expect-transmitters = 2\nconfig = \"x.ini\"\n"));
    EXPECT_NE(std::wstring::npos, text(112).find(L"a plan may not set \"config\"")) << text(112);
    EXPECT_EQ(L"未载入计划", text(110));

    ASSERT_NO_FATAL_FAILURE(
        loadPlan(dir, "expect-transmitters = 2\nmin-battery = 30\ntimeout = 2\nstation = \"line 3\"\n"));
    ASSERT_TRUE(verdictIs(L"扫描序列号")) << text(110) << " " << text(112);
    setText(106, records.path);
    press(108);
    EXPECT_NE(std::string::npos, readFile(iniPath).find("records=" + narrow(records.path)))
        << readFile(iniPath);

    // A passing unit: both transmitters report with a good battery, which is judged when the
    // unit's time is up.
    scan(L"SN-PASS-1");
    EXPECT_TRUE(verdictIs(L"等待网关")) << text(110);
    EXPECT_EQ(L"", text(104));  // the station holds the serial; the field waits for the next
    {
        GwClient gw;
        ASSERT_NO_FATAL_FAILURE(connectGateway(&gw));
        for (uint32_t id : {1u, 2u}) report(&gw, id, 0x90, 0xC4, {0x00, 0xFA, 0x37});
        EXPECT_TRUE(verdictIs(L"测试中")) << text(110);
        ASSERT_TRUE(verdictIs(L"合格", 10000)) << text(110) << " " << text(111);
        EXPECT_EQ(L"", text(111));
        EXPECT_NE(std::wstring::npos, text(112).find(L"SN-PASS-1")) << text(112);
        EXPECT_NE(std::wstring::npos, text(112).find(L"网关: 127.0.0.1")) << text(112);
        ASSERT_TRUE(waitFor([&] { return text(112).find(L"记录已保存") != std::wstring::npos; }));
        // The verdict stays while nothing authenticates.
        gwClose(&gw);
        ASSERT_TRUE(waitFor([&] { return console.text(IDC_STATIC_LINK) == L"未连接"; }));
        EXPECT_EQ(L"合格", text(110));
    }
    // A failing unit: a low battery fails it at once, with the check named.
    scan(L"SN-FAIL-2");
    {
        GwClient gw;
        ASSERT_NO_FATAL_FAILURE(connectGateway(&gw));
        report(&gw, 7, 0x10, 0xC4, {0x00, 0xFA, 0x37});
        ASSERT_TRUE(verdictIs(L"不合格")) << text(110);
        EXPECT_EQ(0u, text(111).find(L"min-battery: ")) << text(111);
        ASSERT_TRUE(waitFor([&] { return records.files(L"SN-FAIL-2_*").size() == 3; }));
        gwClose(&gw);
    }
    // Each unit's three files, named by its serial; the records say what happened.
    auto passFiles = records.files(L"SN-PASS-1_*");
    ASSERT_EQ(3u, passFiles.size());
    EXPECT_EQ(L".html", passFiles[0].substr(passFiles[0].size() - 5));
    EXPECT_EQ(L".json", passFiles[1].substr(passFiles[1].size() - 5));
    EXPECT_EQ(L".xml", passFiles[2].substr(passFiles[2].size() - 4));
    std::string pass = readFile(records.path + passFiles[1]);
    for (const char* s : {"\"verdict\": \"pass\"", "\"serial\": \"SN-PASS-1\"", "\"station\": \"line 3\"",
                          "\"tool\": \"vorstal\"", "\"device\": \"dev001\""})
        EXPECT_NE(std::string::npos, pass.find(s)) << s << "\n" << pass;
    std::string fail = readFile(records.path + records.files(L"SN-FAIL-2_*.json").at(0));
    EXPECT_NE(std::string::npos, fail.find("\"verdict\": \"fail\"")) << fail;
    std::string junit = readFile(records.path + records.files(L"SN-FAIL-2_*.xml").at(0));
    EXPECT_NE(std::string::npos, junit.find("<failure")) << junit;
    EXPECT_NE(std::string::npos,
              readFile(records.path + records.files(L"SN-FAIL-2_*.html").at(0)).find("<svg"));

    expectAnswerAndShoot(planWnd, L"-plan");
    // Closing the window unloads the plan: the console judges nothing more.
    PostMessageW(planWnd, WM_CLOSE, 0, 0);
    ASSERT_TRUE(waitFor([&] { return !IsWindow(planWnd); }));
    GwClient gw;
    ASSERT_NO_FATAL_FAILURE(connectGateway(&gw));
    report(&gw, 9, 0x10, 0xC4, {0x00, 0xFA, 0x37});
    ASSERT_TRUE(waitFor([&] { return transmitterOf(body(console.line(console.lineCount() - 1))) == 9; }));
    EXPECT_EQ(L"4", console.text(IDC_STATIC_COUNT));
    EXPECT_EQ(2u, records.files(L"*.json").size());
}

// The operator's end before the plan's time-out aborts the unit; quitting the console
// mid-unit ends the unit as the operator's end does, and files it.
TEST_F(WindowPlanTest, QuittingTheConsoleMidUnitStillFilesTheUnit) {
    TempFolder dir(L"vorstal-plan-");
    TempFolder records(L"vorstal-records-");
    ASSERT_NO_FATAL_FAILURE(startServer());
    ASSERT_NO_FATAL_FAILURE(openPlanWindow());
    setText(106, records.path);
    press(108);
    ASSERT_NO_FATAL_FAILURE(loadPlan(dir, "expect-transmitters = 2\ntimeout = 60\n"));
    ASSERT_TRUE(verdictIs(L"扫描序列号")) << text(110) << " " << text(112);
    // The operator's end long before the plan's time-out proves nothing: 已中止, never 合格.
    scan(L"SN-END-2");
    {
        GwClient gw;
        ASSERT_NO_FATAL_FAILURE(connectGateway(&gw));
        report(&gw, 1, 0x90, 0xC4, {0x00, 0xFA, 0x37});
        ASSERT_TRUE(verdictIs(L"测试中")) << text(110);
        ASSERT_TRUE(waitFor([&] { return transmitterOf(body(console.line(console.lineCount() - 1))) == 1; }));
        press(105);
        ASSERT_TRUE(verdictIs(L"已中止")) << text(110);
        EXPECT_NE(std::wstring::npos, text(111).find(L"not decided: expect-transmitters")) << text(111);
        gwClose(&gw);
        ASSERT_TRUE(waitFor([&] { return records.files(L"SN-END-2_*.json").size() == 1; }));
        ASSERT_TRUE(waitFor([&] { return console.text(IDC_STATIC_LINK) == L"未连接"; }));
    }
    // Quitting mid-unit ends it the same way, and files it.
    scan(L"SN-QUIT-3");
    ASSERT_TRUE(verdictIs(L"等待网关")) << text(110);
    GwClient gw;
    ASSERT_NO_FATAL_FAILURE(connectGateway(&gw));
    report(&gw, 1, 0x90, 0xC4, {0x00, 0xFA, 0x37});
    ASSERT_TRUE(verdictIs(L"测试中")) << text(110);
    ASSERT_TRUE(waitFor([&] { return transmitterOf(body(console.line(console.lineCount() - 1))) == 1; }));
    DWORD code = 99;
    ASSERT_TRUE(console.close(&code));
    EXPECT_EQ(0u, code);
    auto files = records.files(L"SN-QUIT-3_*");
    ASSERT_EQ(3u, files.size());
    std::string record = readFile(records.path + files[1]);
    for (const char* s : {"\"verdict\": \"aborted\"", "\"serial\": \"SN-QUIT-3\"",
                          "\"ended_by\": \"operator\"", "\"outcome\": \"not-decided\""})
        EXPECT_NE(std::string::npos, record.find(s)) << s << "\n" << record;
}

// A unit that passes but cannot be filed is no pass for the line: the verdict says so, large.
TEST_F(WindowPlanTest, APassThatCannotBeFiledIsNoPass) {
    TempFolder dir(L"vorstal-plan-");
    ASSERT_NO_FATAL_FAILURE(startServer());
    ASSERT_NO_FATAL_FAILURE(openPlanWindow());
    ASSERT_NO_FATAL_FAILURE(loadPlan(dir, "expect-transmitters = 1\n"));
    ASSERT_TRUE(verdictIs(L"扫描序列号")) << text(110) << " " << text(112);
    setText(106, dir.path + L"plan.toml\\records");  // under a file: the folder cannot be made
    press(108);
    press(109);  // a unit without a serial
    ASSERT_TRUE(verdictIs(L"等待网关")) << text(110) << " " << text(112);
    GwClient gw;
    ASSERT_NO_FATAL_FAILURE(connectGateway(&gw));
    report(&gw, 1, 0x90, 0xC4, {0x00, 0xFA, 0x37});
    ASSERT_TRUE(verdictIs(L"记录未保存")) << text(110) << " " << text(112);
    EXPECT_NE(std::wstring::npos, text(112).find(L"记录未保存: cannot make the folder")) << text(112);
    EXPECT_EQ(L"", text(111));
}

// A plan's expected ids have rows before they report, and its report gap decides when a
// transmitter is quiet: the list and the verdict say the same.
TEST_F(WindowPlanTest, ThePlansIdsAndReportGapShowInTheTransmitterList) {
    TempFolder dir(L"vorstal-plan-");
    TempFolder records(L"vorstal-records-");
    ASSERT_NO_FATAL_FAILURE(startServer());
    HWND table = openFromSystemMenu(0x0110, L"VORSTAL_TABLE");
    ASSERT_NE(nullptr, table);
    HWND list = FindWindowExW(table, nullptr, L"SysListView32", nullptr);
    ASSERT_NO_FATAL_FAILURE(openPlanWindow());
    setText(106, records.path);
    press(108);
    ASSERT_NO_FATAL_FAILURE(loadPlan(dir, "expect-ids = \"1-3\"\nmax-report-gap = 1\n"));
    ASSERT_TRUE(waitFor([&] { return listRows(list) == 3; })) << listRows(list);
    for (int row = 0; row < 3; row++) EXPECT_EQ(L"未收到", listCell(list, row, 9));

    press(109);
    GwClient gw;
    ASSERT_NO_FATAL_FAILURE(connectGateway(&gw));
    for (uint32_t id : {1u, 2u}) report(&gw, id, 0x90, 0xC4, {0x00, 0xFA, 0x37});
    // 3 is not heard within a second of the authentication: the unit fails for it, and 1
    // and 2, silent since, go quiet.
    ASSERT_TRUE(verdictIs(L"不合格", 10000)) << text(110);
    EXPECT_EQ(0u, text(111).find(L"max-report-gap: ")) << text(111);
    EXPECT_TRUE(
        waitFor([&] { return listCell(list, 1, 9) == L"静默" && listCell(list, 2, 9) == L"静默"; }, 10000))
        << listCell(list, 1, 9) << " " << listCell(list, 2, 9);
    EXPECT_EQ(L"3", listCell(list, 0, 0));
    EXPECT_EQ(L"未收到", listCell(list, 0, 9));
    EXPECT_EQ(L"1", listCell(list, 1, 1));  // one report each
    ASSERT_TRUE(waitFor([&] { return records.files(L"*.json").size() == 1; }));
}

// A unit is the gateway the station was armed for. The judged gateway left on the bench,
// logging in again on its connection, starts nothing while the next serial waits; the next
// unit starts with a gateway that connects after it left, and the transmitter list then
// shows that unit's own table.
TEST_F(WindowPlanTest, TheNextUnitIsTheNextGatewayNotTheOneStillOnTheBench) {
    TempFolder dir(L"vorstal-plan-");
    TempFolder records(L"vorstal-records-");
    ASSERT_NO_FATAL_FAILURE(startServer());
    HWND table = openFromSystemMenu(0x0110, L"VORSTAL_TABLE");
    ASSERT_NE(nullptr, table);
    HWND list = FindWindowExW(table, nullptr, L"SysListView32", nullptr);
    ASSERT_NO_FATAL_FAILURE(openPlanWindow());
    setText(106, records.path);
    press(108);
    ASSERT_NO_FATAL_FAILURE(loadPlan(dir, "expect-transmitters = 1\n"));
    ASSERT_TRUE(verdictIs(L"扫描序列号")) << text(110) << " " << text(112);

    // A gateway that logs in while the serial is being typed is no unit, and takes none of it.
    typeChars(L"S-");
    GwClient s1;
    ASSERT_NO_FATAL_FAILURE(connectGateway(&s1));
    report(&s1, 1, 0x90, 0xC4, {0x00, 0xFA, 0x37});
    ASSERT_TRUE(waitFor([&] { return transmitterOf(body(console.line(console.lineCount() - 1))) == 1; }));
    EXPECT_EQ(L"扫描序列号", text(110));
    typeChars(L"1");
    EXPECT_EQ(L"S-1", text(104));
    SendMessageTimeoutW(item(104), WM_KEYDOWN, VK_RETURN, 0, SMTO_ABORTIFHUNG, kDriverWaitMs, nullptr);
    ASSERT_TRUE(verdictIs(L"请取下上一单元")) << text(110);
    gwClose(&s1);
    ASSERT_TRUE(verdictIs(L"等待网关")) << text(110);

    GwClient again;
    ASSERT_NO_FATAL_FAILURE(connectGateway(&again));
    report(&again, 1, 0x90, 0xC4, {0x00, 0xFA, 0x37});
    ASSERT_TRUE(verdictIs(L"合格")) << text(110) << " " << text(111);
    ASSERT_TRUE(waitFor([&] { return records.files(L"S-1_*.json").size() == 1; }));

    // S2 is scanned while S1 is still on the bench; S1 logs in again on its connection.
    scan(L"S2");
    ASSERT_TRUE(verdictIs(L"请取下上一单元")) << text(110);
    uint32_t serial = 0;
    ASSERT_EQ(GW_OK, gwLogin(&again, "dev001", kPassword, &serial));
    report(&again, 2, 0x90, 0xC4, {0x00, 0xFA, 0x37});
    ASSERT_TRUE(waitFor([&] { return transmitterOf(body(console.line(console.lineCount() - 1))) == 2; }));
    EXPECT_EQ(L"请取下上一单元", text(110));
    EXPECT_EQ(1u, records.files(L"*.json").size());
    ASSERT_TRUE(waitFor([&] { return listRows(list) == 1; })) << listRows(list);  // S1's own table
    EXPECT_EQ(L"1", listCell(list, 0, 0));

    // S1 leaves and the next gateway connects: S2's unit starts with an empty list.
    gwClose(&again);
    ASSERT_TRUE(verdictIs(L"等待网关")) << text(110);
    GwClient s2;
    ASSERT_NO_FATAL_FAILURE(connectGateway(&s2));
    ASSERT_TRUE(verdictIs(L"测试中")) << text(110);
    EXPECT_TRUE(waitFor([&] { return listRows(list) == 0; })) << listRows(list);
    report(&s2, 3, 0x90, 0xC4, {0x00, 0xFA, 0x37});
    ASSERT_TRUE(verdictIs(L"合格")) << text(110) << " " << text(111);
    ASSERT_TRUE(waitFor([&] { return records.files(L"S2_*.json").size() == 1; }));
    std::string s2Record = readFile(records.path + records.files(L"S2_*.json").at(0));
    EXPECT_NE(std::string::npos, s2Record.find("\"serial\": \"S2\"")) << s2Record;
    EXPECT_NE(std::string::npos, s2Record.find("\"id\": 3")) << s2Record;
    EXPECT_EQ(std::string::npos, s2Record.find("\"id\": 2")) << s2Record;
    EXPECT_TRUE(waitFor([&] { return listRows(list) == 1 && listCell(list, 0, 0) == L"3"; }));
}

// A plan that checks the readings judges the unit in the window as the terminal console
// does: a sensor fault is no reading, the first temperature outside the range fails the
// unit at once, and the verdict area names the transmitter, its reading and the range.
TEST_F(WindowPlanTest, AReadingOutsideThePlansRangeFailsTheUnitAndNamesTheTransmitter) {
    TempFolder dir(L"vorstal-plan-");
    TempFolder records(L"vorstal-records-");
    ASSERT_NO_FATAL_FAILURE(startServer());
    ASSERT_NO_FATAL_FAILURE(openPlanWindow());
    setText(106, records.path);
    press(108);
    ASSERT_NO_FATAL_FAILURE(
        loadPlan(dir, "temp-range = \"15:35\"\nhumidity-ref = 55\nhumidity-tol = 5\ntimeout = 60\n"));
    ASSERT_TRUE(verdictIs(L"扫描序列号")) << text(110) << " " << text(112);
    scan(L"SN-HOT-1");
    ASSERT_TRUE(verdictIs(L"等待网关")) << text(110);
    GwClient gw;
    ASSERT_NO_FATAL_FAILURE(connectGateway(&gw));
    // Not connected: its first bytes would read 3276.7 degrees, were they a reading.
    report(&gw, 6, 0x90, 0xC4, {0x7F, 0xFF, 0x80});
    report(&gw, 5, 0x90, 0xC4, {0x00, 0xFA, 0x37});  // 25.0 degrees, 55 %
    ASSERT_TRUE(waitFor([&] { return transmitterOf(body(console.line(console.lineCount() - 1))) == 5; }));
    EXPECT_TRUE(verdictIs(L"测试中")) << text(110) << " " << text(111);
    report(&gw, 7, 0x90, 0xC4, {0x01, 0x90, 0x37});  // 40.0 degrees
    ASSERT_TRUE(verdictIs(L"不合格")) << text(110);
    EXPECT_EQ(L"temp-range: transmitter 7 read 40.0 \u00B0C, outside 15.0 to 35.0 \u00B0C", text(111));
    ASSERT_TRUE(waitFor([&] { return records.files(L"SN-HOT-1_*").size() == 3; }));
    gwClose(&gw);
    std::string record = readFile(records.path + records.files(L"SN-HOT-1_*.json").at(0));
    for (const char* s : {"\"violated\": \"temp-range\"", "\"name\": \"humidity-ref\""})
        EXPECT_NE(std::string::npos, record.find(s)) << s << "\n" << record;
    EXPECT_NE(std::string::npos,
              readFile(records.path + records.files(L"SN-HOT-1_*.html").at(0)).find("class=\"band\""));
}
