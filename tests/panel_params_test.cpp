#include "display/panel_params.h"

#include <gtest/gtest.h>

#include <string>

#include "settings/text_convert.h"

TEST(PanelParams, ChecksInOrderAndReportsTheFirstFault) {
    std::string name40(40, 'n');
    struct Case {
        const char* port;
        const char* name;
        const char* password;
        int result;
        uint16_t parsedPort;
    } cases[] = {
        {"8800", "dev001", "pw", PANEL_OK, 8800},
        {" 9000 ", "dev001", "pw", PANEL_OK, 9000},  // spaces around the number are fine
        {"1", "dev001", "pw", PANEL_OK, 1},
        {"65535", "dev001", "pw", PANEL_OK, 65535},
        {"00080", "dev001", "pw", PANEL_OK, 80},
        {"0000000000000000080", "dev001", "pw", PANEL_OK, 80},  // leading zeros add nothing
        {"9000x", "dev001", "pw", PANEL_OK, 9000},              // the rest after the digits is ignored
        {" 9000x", "dev001", "pw", PANEL_OK, 9000},
        {"90 00", "dev001", "pw", PANEL_OK, 90},
        {"+9000", "dev001", "pw", PANEL_OK, 9000},
        {"\t8800", "dev001", "pw", PANEL_OK, 8800},
        {"\n\v\f\r 8800", "dev001", "pw", PANEL_OK, 8800},  // all of isspace's white space
        {"-1", "dev001", "pw", PANEL_PORT_FORMAT, 0},       // negative
        {"-0", "dev001", "pw", PANEL_PORT_FORMAT, 0},       // zero
        {"0", "dev001", "pw", PANEL_PORT_FORMAT, 0},        // the system would pick a port
        {"65536", "dev001", "pw", PANEL_PORT_FORMAT, 0},    // would wrap to port 0
        {"70000", "dev001", "pw", PANEL_PORT_FORMAT, 0},    // would wrap to 4464
        {"99999999999", "dev001", "pw", PANEL_PORT_FORMAT, 0},
        {"99999999999999999999999", "dev001", "pw", PANEL_PORT_FORMAT, 0},  // beyond any integer
        {"abc", "dev001", "pw", PANEL_PORT_FORMAT, 0},                      // no digits
        {"x9000", "dev001", "pw", PANEL_PORT_FORMAT, 0},                    // no leading digits
        {"+", "dev001", "pw", PANEL_PORT_FORMAT, 0},                        // a sign without digits
        {"+-80", "dev001", "pw", PANEL_PORT_FORMAT, 0},                     // one sign only
        {"- 80", "dev001", "pw", PANEL_PORT_FORMAT, 0},                     // digits must follow the sign
        {"   ", "dev001", "pw", PANEL_PORT_FORMAT, 0},                      // not empty, but no number
        {"", "dev001", "pw", PANEL_PORT_EMPTY, 0},
        {"", "", "", PANEL_PORT_EMPTY, 0},  // the port is checked first
        {"abc", "", "", PANEL_PORT_FORMAT, 0},
        {"8800", "", "", PANEL_NAME_EMPTY, 0},
        {"8800", "", "pw", PANEL_NAME_EMPTY, 0},
        {"8800", "dev001", "", PANEL_PASSWORD_EMPTY, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("port '") + c.port + "' name '" + c.name + "' password '" + c.password +
                     "'");
        PanelParams p = {};
        EXPECT_EQ(c.result, panelCheckParams(c.port, c.name, c.password, &p));
        if (c.result == PANEL_OK) {
            EXPECT_EQ(c.parsedPort, p.port);
        }
    }
    PanelParams p;
    ASSERT_EQ(PANEL_OK, panelCheckParams("8800", name40.c_str(), name40.c_str(), &p));
    EXPECT_EQ(name40.substr(0, 31), p.name);
    EXPECT_EQ(name40.substr(0, 31), p.password);
}

TEST(PanelParams, MessagesAreThePanelsTexts) {
    EXPECT_EQ(nullptr, panelParamMessage(PANEL_OK));
    EXPECT_EQ("云端端口不能为空", gbkToUtf8(panelParamMessage(PANEL_PORT_EMPTY)));
    EXPECT_EQ("云端端口格式不对", gbkToUtf8(panelParamMessage(PANEL_PORT_FORMAT)));
    EXPECT_EQ("设备名称不能为空", gbkToUtf8(panelParamMessage(PANEL_NAME_EMPTY)));
    EXPECT_EQ("设备密码不能为空", gbkToUtf8(panelParamMessage(PANEL_PASSWORD_EMPTY)));
}
