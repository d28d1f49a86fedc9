// The window's control panel in this process, under Wine: the real dialog, the real path
// from the network thread to the window (SendMessageW to the panel), and this thread as
// the panel's UI thread. The network thread is held at the event hook while the operator
// stops the console or the tick ends the link, so the late event reaches the window after
// them, as a busy UI thread would let happen.
#include <gtest/gtest.h>

#include <windows.h>

#include <psapi.h>

#include <string>
#include <thread>
#include <vector>

#include "resources/resource.h"
#include "server/net_internal.h"
#include "tests/event_gate.h"
#include "tools/gateway/gw_client.h"
#include "tools/harness/free_port.h"
#include "window/panel_win.h"

namespace {

const char kName[] = "dev001";
const char kPassword[] = "pw-for-tests";

// Handles this thread's messages (the network thread's sent ones among them) until pred
// holds or ms have passed.
template <class Pred>
bool pumpUntil(Pred pred, int ms = 10000) {
    DWORD start = GetTickCount();
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (pred()) return true;
        if (GetTickCount() - start > (DWORD)ms) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
}

class PanelTest : public ::testing::Test {
   protected:
    HWND host = nullptr, panel = nullptr;
    uint16_t port = 0;

    void SetUp() override {
        host = CreateWindowExW(0, L"STATIC", L"host", WS_OVERLAPPEDWINDOW, 0, 0, 958, 649, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(nullptr, host);
        panel = CreateDialogW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_PANEL), host, panelDlgProc);
        ASSERT_NE(nullptr, panel);
        SetDlgItemTextW(panel, IDC_EDIT_PASSWORD, L"pw-for-tests");
    }
    void TearDown() override {
        if (text(IDC_BTN_START) == L"停止") press(IDC_BTN_START);
        EXPECT_TRUE(pumpUntil([] { return netThreadsRunning() == 0; })) << "network thread did not end";
        DestroyWindow(host);
    }

    std::wstring text(int id) {
        wchar_t buf[256];
        GetDlgItemTextW(panel, id, buf, 256);
        return buf;
    }
    void press(int id) {
        SendMessageW(panel, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)GetDlgItem(panel, id));
    }
    void start() {
        port = freePort();
        SetDlgItemTextW(panel, IDC_EDIT_PORT, std::to_wstring(port).c_str());
        press(IDC_BTN_START);
        ASSERT_EQ(L"停止", text(IDC_BTN_START));
    }
    std::vector<std::wstring> lines() {
        HWND list = GetDlgItem(panel, IDC_LIST_LOG);
        std::vector<std::wstring> out;
        int n = (int)SendMessageW(list, LB_GETCOUNT, 0, 0);
        for (int i = 0; i < n; i++) {
            std::wstring s((size_t)SendMessageW(list, LB_GETTEXTLEN, i, 0) + 1, L'\0');
            s.resize((size_t)SendMessageW(list, LB_GETTEXT, i, (LPARAM)&s[0]));
            out.push_back(s.substr(11));  // after "[HH:MM:SS] "
        }
        return out;
    }
    // Sends reports from transmitters first to last, each of its own number, on another
    // thread; true once the panel has shown them all.
    bool sendNumbered(GwClient* gw, uint32_t first, uint32_t last) {
        int result = -1;
        std::thread t([&] { result = gwSendNumberedReports(gw, first, last, 120000); });
        bool done = pumpUntil([&] { return result != -1; }, 130000);
        t.join();
        return done && result == 0;
    }
    // Logs a gateway in on another thread: the panel's thread must go on handling messages.
    bool login(GwClient* gw) {
        int result = -1;
        std::thread t([&] {
            uint32_t serial;
            result = gwConnect(gw, "127.0.0.1", port) == 0 ? gwLogin(gw, kName, kPassword, &serial) : -2;
        });
        bool done = pumpUntil([&] { return result != -1; });
        t.join();
        return done && result == GW_OK;
    }
};

// The transmitter number of a report line's text, or -1 for another line.
long long transmitterOf(const std::wstring& text) {
    const std::wstring head = L"变送器";
    if (text.compare(0, head.size(), head) != 0) return -1;
    return std::wcstoll(text.c_str() + head.size(), nullptr, 10);
}

// Lines in a log that started empty after n lines were added: once full, the oldest batch
// makes room for the next line.
int linesKept(int n) {
    if (n <= PANEL_LOG_MAX_LINES) return n;
    return PANEL_LOG_MAX_LINES - PANEL_LOG_DROP_BATCH + 1 +
           (n - PANEL_LOG_MAX_LINES - 1) % PANEL_LOG_DROP_BATCH;
}

// Memory this process has committed for itself (Wine fills in the page file usage only).
size_t privateBytes() {
    PROCESS_MEMORY_COUNTERS pmc = {};
    pmc.cb = sizeof(pmc);
    return GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof(pmc)) ? pmc.PagefileUsage : 0;
}

}  // namespace

// A flood past the log's bound (this program's smaller one): the newest lines are kept in
// order and the oldest dropped, the opening lines first, and the memory stays flat.
TEST_F(PanelTest, TheLogKeepsItsNewestLinesAndItsMemoryStaysFlatPastItsBound) {
    ASSERT_NO_FATAL_FAILURE(start());
    GwClient gw;
    ASSERT_TRUE(login(&gw));
    const uint32_t kFull = PANEL_LOG_MAX_LINES + PANEL_LOG_DROP_BATCH;  // full, and a batch dropped
    const uint32_t kMore = 10000;  // some 1.4 MB more in the list were it not bounded
    ASSERT_TRUE(sendNumbered(&gw, 1, kFull));
    size_t full = privateBytes();
    ASSERT_TRUE(sendNumbered(&gw, kFull + 1, kFull + kMore));
    size_t later = privateBytes();
    ASSERT_NE(0u, full);
    EXPECT_LT(later, full + 256 * 1024)
        << "committed when full " << full << ", " << kMore << " lines later " << later;

    const int total = 2 + (int)(kFull + kMore);  // the opening and online lines first
    std::vector<std::wstring> shown = lines();
    ASSERT_EQ((size_t)linesKept(total), shown.size());
    // The report after the last one dropped, then every later one in order.
    long long first = total - (long long)shown.size() - 1;
    for (size_t i = 0; i < shown.size(); i++) ASSERT_EQ(first + (long long)i, transmitterOf(shown[i])) << i;
    EXPECT_EQ(L"变送器" + std::to_wstring(kFull + kMore) + L"：电量90%, rssi -60, 温度25.0℃, 湿度55%",
              shown.back());
    EXPECT_EQ(L"500", text(IDC_STATIC_COUNT));  // the table's 500, as without the bound
    HWND list = GetDlgItem(panel, IDC_LIST_LOG);
    EXPECT_TRUE(pumpUntil([&] {
        RECT r;
        GetClientRect(list, &r);
        int height = (int)SendMessageW(list, LB_GETITEMHEIGHT, 0, 0);
        int top = (int)SendMessageW(list, LB_GETTOPINDEX, 0, 0);
        return height > 0 && top + r.bottom / height >= (int)shown.size();
    })) << "the newest line is not in view";

    // Clear and Start still empty it.
    press(IDC_BTN_CLEAR);
    EXPECT_TRUE(lines().empty());
    press(IDC_BTN_START);
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(std::vector<std::wstring>{L"测试软件打开TCP服务端口成功，等待网关接入"}, lines());
}

TEST_F(PanelTest, AnOnlineEventHeldAcrossStopIsNotShown) {
    for (bool startAgain : {false, true}) {
        SCOPED_TRACE(startAgain ? "Stop, then Start" : "Stop");
        ASSERT_NO_FATAL_FAILURE(start());
        GwClient gw;
        {
            EventGate gate(NET_EVENT_ONLINE);
            std::thread t([&] {
                uint32_t serial;
                if (gwConnect(&gw, "127.0.0.1", port) == 0) gwLogin(&gw, kName, kPassword, &serial);
            });
            bool held = gate.waitHeld();
            t.join();
            ASSERT_TRUE(held);
            press(IDC_BTN_START);  // Stop, while the online event waits
            EXPECT_EQ(L"开始", text(IDC_BTN_START));
            if (startAgain) {
                ASSERT_NO_FATAL_FAILURE(start());
            }
        }  // the held online event goes on to the window now
        if (!startAgain) {
            // The thread ends only after the window has taken the event.
            ASSERT_TRUE(pumpUntil([] { return netThreadsRunning() == 0; }));
            EXPECT_EQ(L"未连接", text(IDC_STATIC_LINK)) << "the console is stopped";
            EXPECT_EQ(std::vector<std::wstring>{L"测试软件打开TCP服务端口成功，等待网关接入"}, lines());
        } else {
            // The same thread serves the new Start; it shows a new login only after it has
            // passed the held event, so that login's line is the only one.
            GwClient next;
            ASSERT_TRUE(login(&next));
            ASSERT_TRUE(pumpUntil([&] { return lines().size() >= 2; }));
            EXPECT_EQ(std::vector<std::wstring>(
                          {L"测试软件打开TCP服务端口成功，等待网关接入", L"网关dev001连接成功"}),
                      lines());
            EXPECT_EQ(L"已连接", text(IDC_STATIC_LINK));
            press(IDC_BTN_START);
            ASSERT_TRUE(pumpUntil([] { return netThreadsRunning() == 0; }));
        }
    }
}

TEST_F(PanelTest, AReportHeldAcrossTheLinkTimeOutFollowsNoOfflineLine) {
    ASSERT_NO_FATAL_FAILURE(start());
    GwClient gw;
    ASSERT_TRUE(login(&gw));
    ASSERT_TRUE(pumpUntil([&] { return text(IDC_STATIC_LINK) == L"已连接"; }));
    {
        EventGate gate(NET_EVENT_REPORT);
        auto payload = gwReportPayload(7, 0x95, 0xC4, {0x00, 0xFA, 0x37});
        ASSERT_EQ(0, gwSendFrame(&gw, NET_CMD_DATA_REPORT, payload.data(), payload.size()));
        ASSERT_TRUE(gate.waitHeld());
        {
            NetLockGuard g;
            for (NetConn& c : netServer.conns)
                if (c.loggedIn) c.linkTimeout = 1;
        }
        netServerTick();  // the panel's timer, on this thread: the link times out
        EXPECT_EQ(L"未连接", text(IDC_STATIC_LINK));
    }
    press(IDC_BTN_START);  // Stop: the thread ends once the window has taken the report
    ASSERT_TRUE(pumpUntil([] { return netThreadsRunning() == 0; }));
    std::vector<std::wstring> expected = {L"测试软件打开TCP服务端口成功，等待网关接入", L"网关dev001连接成功",
                                          L"网关dev001丢失连接"};
    EXPECT_EQ(expected, lines());
    EXPECT_EQ(L"0", text(IDC_STATIC_COUNT));
}
