#include "protocol/frame_reader.h"

#include <gtest/gtest.h>

#include "tests/frame_fixture.h"
#include "tests/trace_capture.h"

namespace {

struct Collected {
    std::vector<Bytes> frames;
};

// The whole frame as it stood in the reader's buffer, header before the payload, so that
// a case can say exactly which bytes were framed.
void collect(void* ctx, uint8_t cmd, const uint8_t* payload, size_t n) {
    const uint8_t* f = payload - NET_HEADER_SIZE;
    EXPECT_EQ(cmd, f[NET_OFF_CMD]);
    static_cast<Collected*>(ctx)->frames.emplace_back(f, payload + n);
}

std::vector<Bytes> feedSplit(const Bytes& stream, const std::vector<size_t>& cuts) {
    FrameReader r;
    frameReaderReset(&r);
    Collected out;
    size_t at = 0;
    for (size_t cut : cuts) {
        frameReaderFeed(&r, stream.data() + at, cut - at, collect, &out);
        at = cut;
    }
    frameReaderFeed(&r, stream.data() + at, stream.size() - at, collect, &out);
    return out.frames;
}

}  // namespace

TEST(FrameReader, YieldsEveryGoodFrameInAnySplit) {
    Bytes hb = makeFrame(NET_CMD_HEARTBEAT_REQ, {});
    Bytes login = makeFrame(NET_CMD_LOGIN_REQ, {'d', 'e', 'v', '0', '0', '1', 0});
    Bytes report = makeFrame(NET_CMD_DATA_REPORT, gwReportPayload(7, 0x95, 0xC4, {0x00, 0xFA, 0x37}));
    Bytes oversized = fixCrc(setByte(hb, NET_OFF_LEN, 0x08));  // len 2048: above the 2038 limit
    Bytes largest = makeFrame(NET_CMD_DATA_REPORT, Bytes(NET_MAX_PAYLOAD, 0x51));
    Bytes garbage = {'x', 'Q', 'L', 'T', 0, 'Q', 'Q'};

    struct Case {
        const char* name;
        Bytes stream;
        std::vector<Bytes> frames;
        const char* trace;  // a rejection found in the trace; "" for none
    } cases[] = {
        {"one frame", login, {login}, ""},
        {"several frames in one read", concat({login, hb, report, hb}), {login, hb, report, hb}, ""},
        {"any reserved byte",
         fixCrc(setByte(hb, NET_OFF_RESERVED, 0xFF)),
         {fixCrc(setByte(hb, NET_OFF_RESERVED, 0xFF))},
         ""},
        {"largest frame", concat({largest, hb}), {largest, hb}, ""},
        // Bytes before a magic are skipped, including broken magics.
        {"garbage before a frame", concat({garbage, report}), {report}, "msg head error\r\n"},
        // A length above the limit is a bad header; resynchronise on the next magic.
        {"oversized length", concat({oversized, hb}), {hb}, "len wrong\r\n"},
        // A bad checksum drops that frame only.
        {"bad checksum then good", concat({setByte(report, 12, 0xEE), hb}), {hb}, "crc error\r\n"},
        {"partial magic at end waits", concat({hb, truncateTo(hb, 3)}), {hb}, ""},
        {"incomplete frame waits", truncateTo(report, report.size() - 1), {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceCapture trace;
        EXPECT_EQ(c.frames, feedSplit(c.stream, {}));
        // Every frame the reader hands on was checked once, and its dump is the "net rcv"
        // line of that check; anything else in the trace is a reason for a rejection.
        std::string t = trace.text(), rejections;
        size_t dumps = 0;
        for (size_t at = 0, end; at < t.size(); at = end + 1) {
            end = t.find('\n', at);
            if (end == std::string::npos) end = t.size();
            std::string line = t.substr(at, end - at + 1);
            if (line.compare(0, 8, "net rcv ") == 0)
                dumps++;
            else
                rejections += line;
        }
        if (*c.trace) {
            EXPECT_NE(std::string::npos, rejections.find(c.trace)) << t;
        } else {
            EXPECT_EQ("", rejections);
            EXPECT_EQ(c.frames.size(), dumps) << "each good frame is checked exactly once";
        }
        for (size_t cut = 1; cut < c.stream.size(); cut++) {
            ASSERT_EQ(c.frames, feedSplit(c.stream, {cut})) << "split at " << cut;
        }
        std::vector<size_t> everyByte;
        for (size_t i = 1; i < c.stream.size(); i++) everyByte.push_back(i);
        EXPECT_EQ(c.frames, feedSplit(c.stream, everyByte));
    }
}

TEST(FrameReader, CorruptedPayloadDoesNotHideTheNextFrame) {
    // A frame whose checksum breaks while a good frame sits inside its payload:
    // the reader skips the bad magic and finds the good one within.
    Bytes hb = makeFrame(NET_CMD_HEARTBEAT_REQ, {});
    Bytes outer = setByte(makeFrame(NET_CMD_DATA_REPORT, concat({{9, 9}, hb})), NET_OFF_CRC, 0);
    EXPECT_EQ(std::vector<Bytes>({hb, hb}), feedSplit(concat({outer, hb}), {}));
}

TEST(FrameReader, ResetForgetsAHalfFrame) {
    Bytes hb = makeFrame(NET_CMD_HEARTBEAT_REQ, {});
    FrameReader r;
    frameReaderReset(&r);
    Collected out;
    frameReaderFeed(&r, hb.data(), 6, collect, &out);
    frameReaderReset(&r);
    frameReaderFeed(&r, hb.data(), hb.size(), collect, &out);
    EXPECT_EQ(std::vector<Bytes>({hb}), out.frames);
}

TEST(FrameReader, EndlessGarbageKeepsMemoryBounded) {
    FrameReader r;
    frameReaderReset(&r);
    Collected out;
    Bytes noise(100000);
    for (size_t i = 0; i < noise.size(); i++) noise[i] = (uint8_t)(i * 7 + 3);
    frameReaderFeed(&r, noise.data(), noise.size(), collect, &out);
    EXPECT_TRUE(out.frames.empty());
    EXPECT_LE(r.len, NET_MAGIC_SIZE - 1);
}
