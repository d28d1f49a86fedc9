#include "ui/display_model.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "server/ui_seam.h"
#include "ui/text_convert.h"
#include "ui/texts.h"

namespace {

// A view that remembers what the model showed, converted to UTF-8.
struct RecordingView {
    std::vector<std::string> lines;
    std::string status = "-", count = "-";
    int clears = 0;

    void install() {
        DisplayView v;
        v.addLine = [](void* c, const char* l) {
            static_cast<RecordingView*>(c)->lines.push_back(gbkToUtf8(l));
        };
        v.clearLines = [](void* c) {
            auto* self = static_cast<RecordingView*>(c);
            self->lines.clear();
            self->clears++;
        };
        v.setStatus = [](void* c, const char* t) { static_cast<RecordingView*>(c)->status = gbkToUtf8(t); };
        v.setCount = [](void* c, const char* t) { static_cast<RecordingView*>(c)->count = t; };
        v.ctx = this;
        uiModelInstall(&v);
        uiModelStarted();
    }
    // The last line without its time prefix.
    std::string lastText() const { return lines.empty() ? "" : lines.back().substr(UI_PREFIX_LEN); }
};

TransmitterReport report(uint32_t id, uint8_t battery, uint8_t rssi, uint8_t d0, uint8_t d1, uint8_t d2) {
    TransmitterReport r = {};
    r.transmitterId = id;
    r.battery = battery;
    r.rssi = (int8_t)rssi;
    r.dataLen = 3;
    r.data[0] = d0;
    r.data[1] = d1;
    r.data[2] = d2;
    return r;
}

}  // namespace

class DisplayModelTest : public ::testing::Test {
   protected:
    void SetUp() override { view.install(); }
    void TearDown() override { uiSetDisplay(nullptr); }
    RecordingView view;
};

TEST_F(DisplayModelTest, ReportLinesAreExact) {
    struct Case {
        const char* name;
        TransmitterReport r;
        const char* text;
    } cases[] = {
        {"example reading", report(7, 0x95, 0xC4, 0x00, 0xFA, 0x37),
         "变送器7：电量90%, rssi -60, 温度25.0℃, 湿度55%"},
        {"sensor not connected", report(7, 0x95, 0xC4, 0x12, 0x34, 0x80),
         "变送器7：电量90%, rssi -60, 传感器未连接"},
        {"low battery", report(7, 0x05, 0x10, 0x00, 0x00, 0x81),
         "变送器7：电量0%, rssi 16, 电量过低，传感器未检测"},
        {"below zero", report(3, 0x95, 0xC4, 0xFF, 0x38, 0x20),
         "变送器3：电量90%, rssi -60, 温度-20.0℃, 湿度32%"},
        {"humidity 0x7F", report(3, 0x95, 0xC4, 0x00, 0x00, 0x7F),
         "变送器3：电量90%, rssi -60, 温度0.0℃, 湿度127%"},
        {"humidity 0xFF", report(3, 0x95, 0xC4, 0x00, 0x00, 0xFF),
         "变送器3：电量90%, rssi -60, 温度0.0℃, 湿度-1%"},
        {"battery 0xF0", report(3, 0xF0, 0x7F, 0x00, 0x01, 0x00),
         "变送器3：电量150%, rssi 127, 温度0.1℃, 湿度0%"},
        // The gateway sends an unsigned number; it is shown as sent.
        {"id above 2^31", report(4294967295u, 0x95, 0x80, 0x80, 0x00, 0x10),
         "变送器4294967295：电量90%, rssi -128, 温度-3276.8℃, 湿度16%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uiTransmitterData(&c.r);
        EXPECT_EQ(c.text, view.lastText());
    }
}

TEST_F(DisplayModelTest, LinesCarryTheTimePrefix) {
    uiAddLog(TXT_OPEN_OK);
    ASSERT_EQ(1u, view.lines.size());
    EXPECT_TRUE(std::regex_match(view.lines[0], std::regex(R"(\[[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\] .*)")))
        << view.lines[0];
    EXPECT_EQ("测试软件打开TCP服务端口成功，等待网关接入", view.lastText());
}

TEST_F(DisplayModelTest, OnlineAndOfflineSetTheStatus) {
    EXPECT_EQ("未连接", view.status);
    uiGatewayOnline("dev001");
    EXPECT_EQ("网关dev001连接成功", view.lastText());
    EXPECT_EQ("已连接", view.status);
    uiGatewayOffline("dev001");
    EXPECT_EQ("网关dev001丢失连接", view.lastText());
    EXPECT_EQ("未连接", view.status);
}

TEST_F(DisplayModelTest, CountsDistinctTransmittersUntilTheTableIsFull) {
    TransmitterReport a = report(11, 0x90, 0xC0, 0, 100, 40), b = report(12, 0x90, 0xC0, 0, 100, 40);
    uiTransmitterData(&a);
    uiTransmitterData(&a);
    EXPECT_EQ(2u, view.lines.size());
    EXPECT_EQ("1", view.count);
    uiTransmitterData(&b);
    EXPECT_EQ("2", view.count);

    uiModelClear();
    EXPECT_TRUE(view.lines.empty());
    EXPECT_EQ("0", view.count);
    EXPECT_EQ("未连接", view.status) << "Clear leaves the status alone";
    uiTransmitterData(&b);
    EXPECT_EQ("1", view.count) << "after Clear a known transmitter counts again";

    for (uint32_t id = 1000; id < 1000 + UI_MAX_TRANSMITTERS + 5; id++) {
        TransmitterReport r = report(id, 0x90, 0xC0, 0, 100, 40);
        uiTransmitterData(&r);
    }
    EXPECT_EQ("500", view.count);
    EXPECT_EQ(UI_MAX_TRANSMITTERS, uiModelTransmitterCount());
    EXPECT_EQ(1u + UI_MAX_TRANSMITTERS + 5, view.lines.size()) << "reports beyond the table are still shown";
    EXPECT_EQ(0, view.lastText().find("变送器1504："));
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
