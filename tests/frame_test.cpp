/*
 * Tests single-shot frame checking, frame building and report decoding on complete buffers, with
 * no stream reader in between. The frame cases take a well-formed frame, alter it, and compare the
 * result code, the outputs and the exact trace text. Those frames come from netBuildFrame itself,
 * so builder and checker are mostly tested against each other; the literal hex dump in one test
 * ties both to fixed bytes. The report cases decode payloads made by gwReportPayload and compare
 * the stored fields.
 */
#include "protocol/frame.h"
#include "protocol/report.h"

#include <gtest/gtest.h>

#include "tests/frame_fixture.h"
#include "tests/trace_capture.h"

// The base frame carries 3 payload bytes, 13 in all. Setting the low length byte to 4 or 2
// announces 14 or 12 bytes, and fixCrc then makes the checksum right again, so only the length
// rule can reject the chunk.
TEST(CheckFrame, AcceptsGoodFramesAndRejectsEachDefect) {
    Bytes hb = makeFrame(NET_CMD_HEARTBEAT_REQ, {1, 2, 3});
    struct Case {
        const char* name;
        Bytes chunk;
        int result;
        // Exact text expected after the dump line; empty means nothing may follow it.
        const char* trace;
    } cases[] = {
        {"good", hb, NET_FRAME_OK, ""},
        {"any reserved byte", setByte(hb, NET_OFF_RESERVED, 0xA5), NET_FRAME_OK, ""},
        {"empty payload", makeFrame(NET_CMD_HEARTBEAT_ACK, {}), NET_FRAME_OK, ""},
        // The magic is checked before anything else.
        {"bad magic", fixCrc(setByte(hb, 3, 'X')), NET_FRAME_BAD_HEAD, "msg head error\r\n"},
        {"three bytes", truncateTo(hb, 3), NET_FRAME_BAD_HEAD, "msg head error\r\n"},
        // len + 10 must be the chunk length exactly.
        {"len one larger", fixCrc(setByte(hb, NET_OFF_LEN + 1, 4)), NET_FRAME_BAD_LEN, "len wrong\r\n"},
        {"len one smaller", fixCrc(setByte(hb, NET_OFF_LEN + 1, 2)), NET_FRAME_BAD_LEN, "len wrong\r\n"},
        {"header only", truncateTo(hb, 9), NET_FRAME_BAD_LEN, "len wrong\r\n"},
        {"two frames in one chunk", concat({hb, hb}), NET_FRAME_BAD_LEN, "len wrong\r\n"},
        // The checksum covers len and payload, not bytes 4..7.
        {"payload bit flipped", setByte(hb, NET_HEADER_SIZE, 0x11), NET_FRAME_BAD_CRC, "crc error\r\n"},
        {"crc low byte wrong", setByte(hb, NET_OFF_CRC + 1, hb[NET_OFF_CRC + 1] ^ 1), NET_FRAME_BAD_CRC,
         "crc error\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceCapture trace;
        // The outputs start at values no good case expects, so one that netCheckFrame left unset
        // would fail the comparisons below.
        uint8_t cmd = 0xEE;
        const uint8_t* payload = nullptr;
        size_t n = 9999;
        EXPECT_EQ(c.result, netCheckFrame(c.chunk.data(), c.chunk.size(), &cmd, &payload, &n));
        std::string t = trace.text();
        // The dump comes first and gives the chunk's full size, for rejected chunks too: the
        // 9-byte one must start with "net rcv 9:".
        ASSERT_EQ(0u, t.find("net rcv " + std::to_string(c.chunk.size()) + ":")) << t;
        EXPECT_EQ(c.trace, t.substr(t.find("\r\n") + 2));
        if (c.result == NET_FRAME_OK) {
            EXPECT_EQ(c.chunk[NET_OFF_CMD], cmd);
            // The payload pointer must point into the caller's chunk, not to a copy, so it is
            // valid only as long as the chunk is.
            EXPECT_EQ(c.chunk.data() + NET_HEADER_SIZE, payload);
            EXPECT_EQ(c.chunk.size() - NET_HEADER_SIZE, n);
        }
    }
}

TEST(CheckFrame, TraceDumpsEveryByte) {
    TraceCapture trace;
    Bytes f = makeFrame(NET_CMD_HEARTBEAT_ACK, {});
    uint8_t cmd;
    const uint8_t* p;
    size_t n;
    netCheckFrame(f.data(), f.size(), &cmd, &p, &n);
    EXPECT_EQ("net rcv 10: 51 4C 54 46 00 07 B0 01 00 00\r\n", trace.text());
}

// Refusal is a return of 0. The output has 16 spare bytes, so a builder that wrongly accepted the
// one extra byte would fail the check instead of writing past the buffer.
TEST(BuildFrame, RefusesOversizedPayload) {
    Bytes big(NET_MAX_PAYLOAD + 1), out(NET_MAX_FRAME + 16);
    EXPECT_EQ(0u, netBuildFrame(NET_CMD_DATA_REPORT, big.data(), big.size(), out.data()));
    EXPECT_EQ(NET_MAX_FRAME, netBuildFrame(NET_CMD_DATA_REPORT, big.data(), NET_MAX_PAYLOAD, out.data()));
}

TEST(DecodeReport, FieldsAndLengthRules) {
    struct Case {
        const char* name;
        Bytes payload;
        int result;
        // Compared only when result is 0; the zeros in the refused rows are placeholders.
        uint8_t keptLen;
    } cases[] = {
        {"example reading", gwReportPayload(7, 0x95, 0xC4, {0x00, 0xFA, 0x37}), 0, 3},
        {"nine data bytes", gwReportPayload(7, 0x95, 0xC4, {1, 2, 3, 4, 5, 6, 7, 8, 9}), 0, 9},
        // More than the record holds: the first nine are kept.
        {"twelve data bytes", gwReportPayload(7, 0x95, 0xC4, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}), 0, 9},
        // data[2] decides the meaning, so fewer than three bytes cannot be shown.
        {"two data bytes", gwReportPayload(7, 0x95, 0xC4, {1, 2}), 1, 0},
        // dataLen promises more than the frame carries.
        {"data cut short", truncateTo(gwReportPayload(7, 0x95, 0xC4, {1, 2, 3, 4}), 13), 1, 0},
        {"fixed fields cut short", truncateTo(gwReportPayload(7, 0x95, 0xC4, {1, 2, 3}), 10), 1, 0},
        {"empty payload", {}, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TransmitterReport r;
        // Fills the record with a pattern, so a field the decoder does not write cannot pass by
        // happening to be zero.
        memset(&r, 0xCC, sizeof(r));
        ASSERT_EQ(c.result, netDecodeReport(c.payload.data(), c.payload.size(), &r));
        if (c.result != 0) continue;
        EXPECT_EQ(7u, r.transmitterId);
        EXPECT_EQ(0x95, r.battery);
        // The byte 0xC4 is read as signed: 196 - 256 = -60.
        EXPECT_EQ(-60, r.rssi);
        EXPECT_EQ(c.keptLen, r.dataLen);
        EXPECT_EQ(0, memcmp(r.data, c.payload.data() + NET_REPORT_OFF_DATA, c.keptLen));
    }
}

// The bytes within each wide value all differ, so a swapped pair would show. The id has its top
// bit set and must stay unsigned, while 0x7F is the largest positive rssi.
TEST(DecodeReport, BigEndianWideFields) {
    Bytes p = gwReportPayload(0xFEDCBA98, 0xF0, 0x7F, {0xFF, 0x38, 0xFF}, 0x01020304);
    TransmitterReport r;
    ASSERT_EQ(0, netDecodeReport(p.data(), p.size(), &r));
    EXPECT_EQ(0x01020304u, r.leadValue);
    EXPECT_EQ(0xFEDCBA98u, r.transmitterId);
    EXPECT_EQ(127, r.rssi);
}

// The reading is decoded with the report, once: data[2] says what data[0..1] mean, the
// battery byte's high nibble counts tens of percent.
TEST(DecodeReport, TheReadingIsDecodedWithTheReport) {
    const struct {
        const char* name;
        uint8_t battery;
        std::vector<uint8_t> data;
        // In the first row 0x95 gives 9 * 10 = 90 percent, 0x00FA gives 250 tenths and 0x37 gives
        // 55. In the second, 0xFF38 is signed, 65336 - 65536 = -200, and the nibble F gives 150,
        // so percent can exceed 100.
        int kind, percent, tenths, humidity;
    } cases[] = {
        {"a reading", 0x95, {0x00, 0xFA, 0x37}, NET_REPORT_READING, 90, 250, 55},
        {"below zero, the humidity's byte signed",
         0xF0,
         {0xFF, 0x38, 0xFF},
         NET_REPORT_READING,
         150,
         -200,
         -1},
        {"no sensor: no reading", 0x30, {0x01, 0x02, 0x80}, NET_REPORT_NOT_CONNECTED, 30, 0, 0},
        {"low battery, not detected: no reading", 0x0F, {0x01, 0x02, 0x81}, NET_REPORT_LOW_BATTERY, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes p = gwReportPayload(7, c.battery, 0xC4, c.data);
        TransmitterReport r;
        memset(&r, 0xCC, sizeof(r));
        ASSERT_EQ(0, netDecodeReport(p.data(), p.size(), &r));
        EXPECT_EQ(c.kind, r.reading.kind);
        EXPECT_EQ(c.percent, r.reading.battery);
        // Without a reading, tenths and humidity must be written as 0 even though the data bytes
        // are 0x01 and 0x02; the battery percentage is still decoded.
        EXPECT_EQ(c.tenths, r.reading.tenths);
        EXPECT_EQ(c.humidity, r.reading.humidity);
    }
}
