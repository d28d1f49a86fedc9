// Stream framing: turns the bytes of one TCP connection, in any split, into whole frames.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/frame.h"

// Called once per frame that netCheckFrame accepted, with its command and its payload of
// n bytes (valid until the call returns).
typedef void (*FrameSink)(void* ctx, uint8_t cmd, const uint8_t* payload, size_t n);

struct FrameReader {
    uint8_t buf[NET_MAX_FRAME];  // bytes received but not yet framed
    size_t len;                  // bytes in buf
    // What was dropped, counted up until the owner takes the counts (and zeroes them).
    // Every byte fed ends up framed, skipped, in a dropped candidate's magic, or in buf.
    uint64_t droppedChecksum;  // candidates that netCheckFrame refused
    uint64_t droppedLength;    // candidates with a length above NET_MAX_PAYLOAD
    uint64_t skipped;          // bytes passed over looking for a magic
};

// Forgets everything buffered and zeroes the counts; done for every new connection.
void frameReaderReset(FrameReader* r);

// Takes n received bytes and calls sink for every frame they complete, in order.
// Garbage before a magic, a length above NET_MAX_PAYLOAD and a frame that netCheckFrame
// refuses drop bytes up to the next magic; an incomplete frame waits for more bytes.
// Each frame is checked once, by netCheckFrame; the sink need not check it again.
void frameReaderFeed(FrameReader* r, const uint8_t* data, size_t n, FrameSink sink, void* ctx);
