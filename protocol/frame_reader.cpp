// Stream framing over a fixed buffer: resynchronises on the magic after any bad frame.
#include "protocol/frame_reader.h"

#include <cstring>

#include "protocol/dbg.h"

// Returns the offset of the first full magic in p[0..n), or of a partial magic that
// ends the buffer, or n when neither is there.
// Garbage is skipped by its first byte (one memchr over the run, not a compare per byte).
static size_t findMagic(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; i++) {
        const void* first = memchr(p + i, NET_MAGIC[0], n - i);
        if (first == nullptr) return n;
        i = (size_t)((const uint8_t*)first - p);
        size_t have = n - i < NET_MAGIC_SIZE ? n - i : NET_MAGIC_SIZE;
        if (memcmp(p + i, NET_MAGIC, have) == 0) return i;
    }
    return n;
}

void frameReaderReset(FrameReader* r) {
    r->len = 0;
    r->droppedChecksum = 0;
    r->droppedLength = 0;
    r->skipped = 0;
}

// Yields every complete frame in the buffer and keeps the unfinished tail.
static void frameReaderScan(FrameReader* r, FrameSink sink, void* ctx) {
    size_t pos = 0;
    for (;;) {
        size_t skip = findMagic(r->buf + pos, r->len - pos);
        if (skip > 0) {
            dbgPrintf("msg head error\r\n");
            r->skipped += skip;
            pos += skip;
        }
        size_t avail = r->len - pos;
        if (avail < NET_HEADER_SIZE) break;
        const uint8_t* f = r->buf + pos;
        // The stream's one own rule: a length the buffer can never hold is not waited for.
        size_t n = netGet16(f + NET_OFF_LEN);
        if (n > NET_MAX_PAYLOAD) {
            dbgPrintf("len wrong\r\n");
            r->droppedLength++;
            pos += NET_MAGIC_SIZE;
            continue;
        }
        if (avail < n + NET_HEADER_SIZE) break;
        uint8_t cmd;
        const uint8_t* payload;
        size_t got;
        // With the magic found and the length taken from the header, only the checksum
        // is left to fail.
        if (netCheckFrame(f, n + NET_HEADER_SIZE, &cmd, &payload, &got) != NET_FRAME_OK) {
            r->droppedChecksum++;
            pos += NET_MAGIC_SIZE;  // netCheckFrame traced why
            continue;
        }
        sink(ctx, cmd, payload, got);
        pos += n + NET_HEADER_SIZE;
    }
    if (pos > 0) {
        memmove(r->buf, r->buf + pos, r->len - pos);
        r->len -= pos;
    }
}

void frameReaderFeed(FrameReader* r, const uint8_t* data, size_t n, FrameSink sink, void* ctx) {
    // The buffer holds one largest frame, so a full buffer always yields or drops bytes.
    while (n > 0) {
        size_t take = sizeof(r->buf) - r->len;
        if (take > n) take = n;
        memcpy(r->buf + r->len, data, take);
        r->len += take;
        data += take;
        n -= take;
        frameReaderScan(r, sink, ctx);
    }
}
