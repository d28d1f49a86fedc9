#include "display/display_model.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/cli_format.h"
#include "display/texts.h"
#include "server/net_events.h"
#include "server/net_internal.h"
#include "settings/text_convert.h"
#include "tests/event_gate.h"
#include "tools/gateway/gw_client.h"
#include "tools/harness/free_port.h"

namespace {

// A view that remembers what the model showed, as the window shows it, converted to UTF-8;
// beside each event line, the terminal console's own line for the same event. The network
// thread may show an event while a test reads: the fields are read under mu then.
struct RecordingView {
    std::mutex mu;
    std::vector<std::string> lines, terminalLines;
    std::string status = "-", count = "-";
    int clears = 0;

    size_t lineCount() {
        std::lock_guard<std::mutex> g(mu);
        return lines.size();
    }
    std::vector<std::string> allLines() {
        std::lock_guard<std::mutex> g(mu);
        return lines;
    }
    std::string statusNow() {
        std::lock_guard<std::mutex> g(mu);
        return status;
    }

    void install() {
        DisplayView v;
        v.showEvent = [](void* c, const NetEvent* e) {
            char line[UI_LINE_SIZE];
            uiFormatEventLine(e, line);
            auto* self = static_cast<RecordingView*>(c);
            std::lock_guard<std::mutex> g(self->mu);
            self->lines.push_back(gbkToUtf8(line));
            std::string terminal;
            cliAppendPrefix(&terminal, e->timeMs);
            cliAppendEventText(&terminal, e);
            self->terminalLines.push_back(terminal);
        };
        v.addLine = [](void* c, int64_t timeMs, const char* text) {
            char line[UI_LINE_SIZE];
            uiFormatLine(timeMs, text, line);
            static_cast<RecordingView*>(c)->lines.push_back(gbkToUtf8(line));
        };
        v.clearLines = [](void* c) {
            auto* self = static_cast<RecordingView*>(c);
            self->lines.clear();
            self->clears++;
        };
        v.setStatus = [](void* c, bool connected) {
            auto* self = static_cast<RecordingView*>(c);
            std::lock_guard<std::mutex> g(self->mu);
            self->status = gbkToUtf8(connected ? TXT_STATUS_CONNECTED : TXT_STATUS_DISCONNECTED);
        };
        v.setCount = [](void* c, int n) {
            auto* self = static_cast<RecordingView*>(c);
            std::lock_guard<std::mutex> g(self->mu);
            self->count = std::to_string(n);
        };
        v.ctx = this;
        uiModelInstall(&v);
        uiModelStarted();
    }
    // The last line without its time prefix.
    std::string lastText() const { return lines.empty() ? "" : lines.back().substr(UI_PREFIX_LEN); }
};

// Connection serials the model has not seen end: above the server's, which no test here moves.
uint32_t freshConn() {
    static uint32_t next = 0;
    NetServer s;
    netServerSnapshot(&s);
    if ((int32_t)(next - s.connSerial) <= 0) next = s.connSerial;
    return ++next;
}

NetEvent gatewayEvent(int kind, uint32_t conn, const char* name = "dev001") {
    NetEvent e = {};
    e.kind = kind;
    e.conn = conn;
    e.timeMs = netWallMs();
    snprintf(e.name, sizeof(e.name), "%s", name);
    return e;
}

NetEvent report(uint32_t id, uint8_t battery, uint8_t rssi, uint8_t d0, uint8_t d1, uint8_t d2,
                uint32_t conn = 0) {
    NetEvent e = gatewayEvent(NET_EVENT_REPORT, conn, "");
    TransmitterReport& r = e.report;
    r.transmitterId = id;
    r.battery = battery;
    r.rssi = (int8_t)rssi;
    r.dataLen = 3;
    r.data[0] = d0;
    r.data[1] = d1;
    r.data[2] = d2;
    netReadReport(&r);
    return e;
}

}  // namespace

class DisplayModelTest : public ::testing::Test {
   protected:
    void SetUp() override {
        view.install();
        conn = freshConn();
    }
    void TearDown() override { netSetEventSink(nullptr); }
    void show(NetEvent e) {
        if (e.conn == 0) e.conn = conn;
        uiModelEvent(&e);
    }
    RecordingView view;
    uint32_t conn;
};

// Both consoles' lines from the same records: the window's GBK line and the terminal's own
// UTF-8 line, which must be byte for byte the window's line converted.
TEST_F(DisplayModelTest, ReportLinesAreExactInBothConsoles) {
    struct Case {
        const char* name;
        NetEvent e;
        const char* text;
        const char* json;  // the fields of the terminal's JSON object that depend on the report
    } cases[] = {
        {"example reading", report(7, 0x95, 0xC4, 0x00, 0xFA, 0x37),
         "变送器7：电量90%, rssi -60, 温度25.0℃, 湿度55%",
         R"({"battery":90,"event":"report","humidity":55,"id":7,"rssi":-60,"temperature":25.0})"},
        {"sensor not connected", report(7, 0x95, 0xC4, 0x12, 0x34, 0x80),
         "变送器7：电量90%, rssi -60, 传感器未连接",
         R"({"battery":90,"event":"report","id":7,"rssi":-60,"status":"sensor-not-connected"})"},
        {"low battery", report(7, 0x05, 0x10, 0x00, 0x00, 0x81),
         "变送器7：电量0%, rssi 16, 电量过低，传感器未检测",
         R"({"battery":0,"event":"report","id":7,"rssi":16,"status":"low-battery"})"},
        {"below zero", report(3, 0x95, 0xC4, 0xFF, 0x38, 0x20),
         "变送器3：电量90%, rssi -60, 温度-20.0℃, 湿度32%",
         R"({"battery":90,"event":"report","humidity":32,"id":3,"rssi":-60,"temperature":-20.0})"},
        {"just below zero", report(3, 0x95, 0xC4, 0xFF, 0xFB, 0x20),
         "变送器3：电量90%, rssi -60, 温度-0.5℃, 湿度32%",
         R"({"battery":90,"event":"report","humidity":32,"id":3,"rssi":-60,"temperature":-0.5})"},
        {"humidity 0x7F", report(3, 0x95, 0xC4, 0x00, 0x00, 0x7F),
         "变送器3：电量90%, rssi -60, 温度0.0℃, 湿度127%",
         R"({"battery":90,"event":"report","humidity":127,"id":3,"rssi":-60,"temperature":0.0})"},
        {"humidity 0xFF", report(3, 0x95, 0xC4, 0x00, 0x00, 0xFF),
         "变送器3：电量90%, rssi -60, 温度0.0℃, 湿度-1%",
         R"({"battery":90,"event":"report","humidity":-1,"id":3,"rssi":-60,"temperature":0.0})"},
        {"battery 0xF0", report(3, 0xF0, 0x7F, 0x00, 0x01, 0x00),
         "变送器3：电量150%, rssi 127, 温度0.1℃, 湿度0%",
         R"({"battery":150,"event":"report","humidity":0,"id":3,"rssi":127,"temperature":0.1})"},
        // The gateway sends an unsigned number; it is shown as sent.
        {"id above 2^31", report(4294967295u, 0x95, 0x80, 0x80, 0x00, 0x10),
         "变送器4294967295：电量90%, rssi -128, 温度-3276.8℃, 湿度16%",
         R"({"battery":90,"event":"report","humidity":16,"id":4294967295,"rssi":-128,"temperature":-3276.8})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        show(c.e);
        EXPECT_EQ(c.text, view.lastText());
        ASSERT_EQ(view.lines.size(), view.terminalLines.size());
        EXPECT_EQ(view.lines.back(), view.terminalLines.back());

        std::string json;
        cliAppendEventJson(&json, &c.e);
        nlohmann::json parsed = nlohmann::json::parse(json);
        EXPECT_EQ(c.text, parsed["text"].get<std::string>());
        EXPECT_EQ(view.lines.back().substr(1, 8), parsed["time"].get<std::string>());
        // The temperature is written as "%.1f" writes it, not only as an equal number.
        std::string expected = c.json;
        size_t t = expected.find("\"temperature\":");
        if (t != std::string::npos) {
            EXPECT_NE(std::string::npos, json.find(expected.substr(t, expected.find('}', t) - t))) << json;
        }
        parsed.erase("text");
        parsed.erase("time");
        parsed.erase("ts");
        EXPECT_EQ(nlohmann::json::parse(c.json), parsed) << json;
    }
}

TEST_F(DisplayModelTest, LinesCarryTheTimePrefix) {
    uiAddLog(TXT_OPEN_OK);
    ASSERT_EQ(1u, view.lines.size());
    EXPECT_TRUE(std::regex_match(view.lines[0], std::regex(R"(\[[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\] .*)")))
        << view.lines[0];
    EXPECT_EQ("测试软件打开TCP服务端口成功，等待网关接入", view.lastText());

    // An event's line carries the time the session saw it, whenever it is shown.
    NetEvent e = report(5, 0x95, 0xC4, 0x00, 0xFA, 0x37);
    e.timeMs = 1700000000123;  // some fixed second
    char prefix[20];
    uiFormatPrefix(1700000000, prefix);
    show(e);
    EXPECT_EQ(prefix, view.lines.back().substr(0, UI_PREFIX_LEN));
    EXPECT_EQ(view.lines.back(), view.terminalLines.back());
}

TEST_F(DisplayModelTest, OnlineAndOfflineSetTheStatus) {
    EXPECT_EQ("未连接", view.status);
    show(gatewayEvent(NET_EVENT_ONLINE, conn, "dev001"));
    EXPECT_EQ("网关dev001连接成功", view.lastText());
    EXPECT_EQ("已连接", view.status);
    show(gatewayEvent(NET_EVENT_OFFLINE, conn, "dev001"));
    EXPECT_EQ("网关dev001丢失连接", view.lastText());
    EXPECT_EQ("未连接", view.status);
    EXPECT_EQ(view.lines, std::vector<std::string>(view.terminalLines.begin(), view.terminalLines.end()));

    // A name that needs escaping in JSON, and one in Chinese, reach the terminal intact.
    std::string json;
    NetEvent quoted = gatewayEvent(NET_EVENT_ONLINE, conn, "a\"b\\c\t\x01\x1f/");
    cliAppendEventJson(&json, &quoted);
    EXPECT_EQ("a\"b\\c\t\x01\x1f/", nlohmann::json::parse(json)["name"].get<std::string>());
    EXPECT_NE(std::string::npos, json.find("a\\\"b\\\\c\\t\\u0001\\u001f/")) << json;
    json.clear();
    NetEvent chinese = gatewayEvent(NET_EVENT_OFFLINE, conn, "\xCD\xF8\xB9\xD8");  // "网关" in GBK
    cliAppendEventJson(&json, &chinese);
    nlohmann::json parsed = nlohmann::json::parse(json);
    EXPECT_EQ("网关", parsed["name"].get<std::string>());
    EXPECT_EQ("网关网关丢失连接", parsed["text"].get<std::string>());
    EXPECT_EQ("offline", parsed["event"].get<std::string>());
}

// Events that arrive after their connection ended are dropped: after that connection's
// offline line, and after Stop. Newer connections are shown as usual.
TEST_F(DisplayModelTest, EventsOfAnEndedConnectionAreDropped) {
    uint32_t first = conn, second = freshConn(), third = freshConn(), fourth = freshConn();
    show(gatewayEvent(NET_EVENT_ONLINE, first));
    show(report(1, 0x90, 0xC0, 0, 100, 40, first));
    show(gatewayEvent(NET_EVENT_OFFLINE, first));
    size_t shown = view.lines.size();
    show(report(2, 0x90, 0xC0, 0, 100, 40, first));  // a report that was on its way
    show(gatewayEvent(NET_EVENT_ONLINE, first));
    show(gatewayEvent(NET_EVENT_OFFLINE, first));
    EXPECT_EQ(shown, view.lines.size());
    EXPECT_EQ("未连接", view.status);
    EXPECT_EQ("1", view.count);

    show(gatewayEvent(NET_EVENT_ONLINE, second));
    EXPECT_EQ("已连接", view.status);
    uiModelConnectionsEnded(second);  // Stop
    show(report(3, 0x90, 0xC0, 0, 100, 40, second));
    show(gatewayEvent(NET_EVENT_ONLINE, second));
    EXPECT_EQ(shown + 1, view.lines.size());
    EXPECT_EQ("1", view.count);

    // A newer connection's online line came before an older one's offline line (the tick
    // reports on another thread): that line is shown, but the status is the newer one's.
    show(gatewayEvent(NET_EVENT_ONLINE, third));
    show(gatewayEvent(NET_EVENT_ONLINE, fourth));
    show(gatewayEvent(NET_EVENT_OFFLINE, third));
    EXPECT_EQ("网关dev001丢失连接", view.lastText());
    EXPECT_EQ("已连接", view.status);
    show(report(4, 0x90, 0xC0, 0, 100, 40, fourth));
    EXPECT_EQ("2", view.count);
}

TEST_F(DisplayModelTest, CountsDistinctTransmittersUntilTheTableIsFull) {
    NetEvent a = report(11, 0x90, 0xC0, 0, 100, 40), b = report(12, 0x90, 0xC0, 0, 100, 40);
    show(a);
    show(a);
    EXPECT_EQ(2u, view.lines.size());
    EXPECT_EQ("1", view.count);
    show(b);
    EXPECT_EQ("2", view.count);

    uiModelClear();
    EXPECT_TRUE(view.lines.empty());
    EXPECT_EQ("0", view.count);
    EXPECT_EQ("未连接", view.status) << "Clear leaves the status alone";
    show(b);
    EXPECT_EQ("1", view.count) << "after Clear a known transmitter counts again";

    for (uint32_t id = 1000; id < 1000 + UI_MAX_TRANSMITTERS + 5; id++)
        show(report(id, 0x90, 0xC0, 0, 100, 40));
    EXPECT_EQ("500", view.count);
    EXPECT_EQ(UI_MAX_TRANSMITTERS, uiModelTransmitterCount());
    EXPECT_EQ(1u + UI_MAX_TRANSMITTERS + 5, view.lines.size()) << "reports beyond the table are still shown";
    EXPECT_EQ(0, view.lastText().find("变送器1504："));

    // Numbers that all land on one place of the model's index: still each counted once,
    // and no more than the table holds.
    uiModelClear();
    std::vector<uint32_t> alike;
    for (uint32_t id = 0; alike.size() < UI_MAX_TRANSMITTERS + 20; id++)
        if ((id * 2654435761u) >> 22 == 7) alike.push_back(id);
    for (int pass = 0; pass < 2; pass++)
        for (uint32_t id : alike) show(report(id, 0x90, 0xC0, 0, 100, 40));
    EXPECT_EQ("500", view.count);
    uiModelClear();
    for (size_t i = 0; i < 10; i++) show(report(alike[alike.size() - 1 - i], 0x90, 0xC0, 0, 100, 40));
    show(report(alike.back(), 0x90, 0xC0, 0, 100, 40));
    EXPECT_EQ("10", view.count) << "Clear forgets every number, the last ones of a long chain too";
}

TEST(Texts, AreTheConsolesGbkTexts) {
    struct Case {
        const char* gbk;
        const char* utf8;
    } cases[] = {
        {TXT_PORT_EMPTY, "云端端口不能为空"},
        {TXT_PORT_FORMAT, "云端端口格式不对"},
        {TXT_NAME_EMPTY, "设备名称不能为空"},
        {TXT_PASSWORD_EMPTY, "设备密码不能为空"},
        {TXT_PORT_IN_USE, "端口被占用，无法打开端口"},
        {TXT_OPEN_FAILED, "打开端口失败"},
        {TXT_NOTICE, "提示"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.utf8, gbkToUtf8(c.gbk));
        EXPECT_EQ(std::string(c.gbk), utf8ToGbk(c.utf8));
    }
    EXPECT_EQ(std::string("\xCC\xE1\xCA\xBE"), TXT_NOTICE);  // "提示" as code page 936 bytes
}

// The real server and network thread, with the reporting thread held between releasing
// the server lock and the display (EventGate) while the console stops or the tick ends
// the connection. The late event must not be shown.
class StaleEventTest : public ::testing::Test {
   protected:
    static constexpr const char* kName = "dev001";
    static constexpr const char* kPassword = "pw-for-tests";
    void SetUp() override {
        netStartup();
        netServerReset();
        view.install();
    }
    void TearDown() override {
        netServerClose();
        EXPECT_EQ(0, netServerWaitIdle(5000));
        netSetEventSink(nullptr);
    }
    uint16_t open() {
        for (int attempt = 0; attempt < 20; attempt++) {
            uint16_t port = freePort();
            if (netServerOpen(port, kName, kPassword) == 0) return port;
        }
        ADD_FAILURE() << "could not open the server";
        return 0;
    }
    // Logs a gateway in; the accepted reply comes before the online event is reported.
    void login(GwClient* gw, uint16_t port) {
        ASSERT_EQ(0, gwConnect(gw, "127.0.0.1", port));
        uint32_t serial;
        ASSERT_EQ(GW_OK, gwLogin(gw, kName, kPassword, &serial));
    }
    // Stop as both consoles make it, the window setting its status text as it does.
    void stop() {
        uiModelConnectionsEnded(netServerClose());
        std::lock_guard<std::mutex> g(view.mu);
        view.status = "未连接";
    }
    bool waitLines(size_t n) {
        for (int i = 0; i < 1000 && view.lineCount() < n; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return view.lineCount() >= n;
    }
    RecordingView view;
};

TEST_F(StaleEventTest, AnOnlineEventHeldAcrossStopIsNotShown) {
    for (bool startAgain : {false, true}) {
        SCOPED_TRACE(startAgain ? "Stop, then Start" : "Stop");
        view.lines.clear();
        uint16_t port = open();
        GwClient gw;
        {
            EventGate gate(NET_EVENT_ONLINE);
            ASSERT_NO_FATAL_FAILURE(login(&gw, port));
            ASSERT_TRUE(gate.waitHeld());
            stop();
            if (startAgain) port = open();
        }  // the held online event goes on to the display now
        if (!startAgain) {
            ASSERT_EQ(0, netServerWaitIdle(5000));  // the thread has passed the display and ended
            EXPECT_EQ("未连接", view.statusNow()) << "the console is stopped";
            EXPECT_TRUE(view.allLines().empty()) << view.allLines().back();
        } else {
            // The same network thread serves on: it shows a new login only after it has
            // passed the held event, so that one line is all there may be.
            GwClient next;
            ASSERT_NO_FATAL_FAILURE(login(&next, port));
            ASSERT_TRUE(waitLines(1));
            stop();
            ASSERT_EQ(0, netServerWaitIdle(5000));
            ASSERT_EQ(1u, view.lineCount());
            EXPECT_EQ("网关dev001连接成功", view.lastText());
        }
    }
}

TEST_F(StaleEventTest, AReportHeldAcrossItsConnectionsEndFollowsNoOfflineLine) {
    uint16_t port = open();
    GwClient gw;
    ASSERT_NO_FATAL_FAILURE(login(&gw, port));
    ASSERT_TRUE(waitLines(1));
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
        netServerTick();  // the link times out on this thread while the report waits
        ASSERT_EQ(2u, view.lineCount());
        EXPECT_EQ("网关dev001丢失连接", view.allLines().back().substr(UI_PREFIX_LEN));
    }
    stop();
    ASSERT_EQ(0, netServerWaitIdle(5000));  // the thread has passed the display and ended
    EXPECT_EQ(2u, view.lineCount()) << view.lastText();
    EXPECT_EQ("网关dev001丢失连接", view.lastText());
    EXPECT_EQ("0", view.count);
}
