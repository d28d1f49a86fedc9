// The window's control panel in this process, under Wine: the real dialog, the real path
// from the network thread to the window (SendMessageW to the panel), and this thread as
// the panel's UI thread. The network thread is held at the event hook while the operator
// stops the console or the tick ends the link, so the late event reaches the window after
// them, as a busy UI thread would let happen.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include "resources/resource.h"
#include "server/net_internal.h"
#include "tests/event_gate.h"
#include "tests/free_port.h"
#include "tools/gateway/gw_client.h"
#include "ui/panel_win.h"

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

}  // namespace

TEST_F(PanelTest, AnOnlineEventHeldAcrossStopIsNotShown) {
    for (bool startAgain : {false, true}) {
        SCOPED_TRACE(startAgain ? "Stop, then Start" : "Stop");
        ASSERT_NO_FATAL_FAILURE(start());
        GwClient gw;
        {
            EventGate gate(UI_EVENT_ONLINE);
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
        EventGate gate(UI_EVENT_REPORT);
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
