// Fuzz target: the frame reader fed arbitrary bytes in arbitrary splits must yield the same
// frames, each a checked frame, whatever the split.
#include <cstdlib>
#include <vector>

#include "protocol/frame_reader.h"

using Frames = std::vector<std::vector<uint8_t>>;

// The payload still follows its header in the reader's buffer: that whole frame must be one
// netCheckFrame accepts, with the command the sink was given.
static void collect(void* ctx, uint8_t cmd, const uint8_t* payload, size_t n) {
    const uint8_t* frame = payload - NET_HEADER_SIZE;
    uint8_t checkedCmd;
    const uint8_t* checkedPayload;
    size_t checkedN;
    if (netCheckFrame(frame, n + NET_HEADER_SIZE, &checkedCmd, &checkedPayload, &checkedN) != NET_FRAME_OK ||
        checkedCmd != cmd || checkedN != n)
        abort();  // yielded a bad frame
    static_cast<Frames*>(ctx)->emplace_back(frame, frame + n + NET_HEADER_SIZE);
}

static Frames feed(const uint8_t* data, size_t size, uint32_t seed) {
    static FrameReader reader;
    frameReaderReset(&reader);
    Frames out;
    for (size_t at = 0; at < size;) {
        // Piece sizes from a small generator: 0 feeds everything left in one call.
        seed = seed * 1103515245u + 12345u;
        size_t piece = seed == 0 ? size : 1 + (seed >> 16) % 97;
        if (piece > size - at) piece = size - at;
        frameReaderFeed(&reader, data + at, piece, collect, &out);
        at += piece;
    }
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    uint32_t seed = data[0];
    data++;
    size--;
    Frames whole = feed(data, size, 0), split = feed(data, size, seed + 1), bytes;
    static FrameReader reader;
    frameReaderReset(&reader);
    for (size_t i = 0; i < size; i++) frameReaderFeed(&reader, data + i, 1, collect, &bytes);
    if (whole != split || whole != bytes) abort();  // the split changed what was framed
    return 0;
}
