#include "protocol/crc16.h"

#include <gtest/gtest.h>

#include "tests/frame_fixture.h"

TEST(Crc16, CheckValueOfTheNineDigits) {
    const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(0x4B37, netCrc16(digits, sizeof(digits)));
    EXPECT_EQ(0xFFFF, netCrc16(digits, 0));
}

// The console's replies, byte for byte, after the magic.
TEST(Crc16, WorkedExampleFrames) {
    struct Case {
        const char* name;
        uint8_t cmd;
        Bytes payload;
        const char* expected;  // offsets 4 to the end
    } cases[] = {
        {"heartbeat reply", NET_CMD_HEARTBEAT_ACK, {}, "00 07 B0 01 00 00"},
        {"login refusal", NET_CMD_LOGIN_ACK, {2}, "00 02 91 F1 00 01 02"},
        {"auth refusal", NET_CMD_AUTH_ACK, {4}, "00 04 93 71 00 01 04"},
        {"auth accepted serial 1",
         NET_CMD_AUTH_ACK,
         {0, 0x0A, 0, 0, 0, 1},
         "00 04 CA 7F 00 06 00 0A 00 00 00 01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes f = makeFrame(c.cmd, c.payload);
        EXPECT_EQ(Bytes({'Q', 'L', 'T', 'F'}), Bytes(f.begin(), f.begin() + 4));
        EXPECT_EQ(hexBytes(c.expected), Bytes(f.begin() + 4, f.end()));
    }
}
