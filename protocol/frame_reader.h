// Stream framing: turns the bytes of one TCP connection, in any split, into whole frames.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/frame.h"

// Called once per complete frame whose magic, length and checksum are right.
typedef void (*FrameSink)(void* ctx, const uint8_t* frame, size_t len);

struct FrameReader {
    uint8_t buf[NET_MAX_FRAME];  // bytes received but not yet framed
    size_t len;                  // bytes in buf
};

// Forgets everything buffered; done for every new connection.
void frameReaderReset(FrameReader* r);

// Takes n received bytes and calls sink for every frame they complete, in order.
// Garbage before a magic, a length above NET_MAX_PAYLOAD and a bad checksum drop
// bytes up to the next magic; an incomplete frame waits for more bytes.
void frameReaderFeed(FrameReader* r, const uint8_t* data, size_t n, FrameSink sink, void* ctx);
