// Fuzz target: the frame reader fed arbitrary bytes in arbitrary splits must yield the same
// frames, each a checked frame, and count the same drops, whatever the split.
#include <cstdlib>
#include <utility>
#include <vector>

#include "protocol/frame_reader.h"

using Frames = std::vector<std::vector<uint8_t>>;

// What one way of feeding framed and dropped.
struct Fed {
    Frames frames;
    uint64_t droppedChecksum, droppedLength, skipped;
    bool operator!=(const Fed& o) const {
        return frames != o.frames || droppedChecksum != o.droppedChecksum ||
               droppedLength != o.droppedLength || skipped != o.skipped;
    }
};

// Every byte fed is framed, skipped, the magic of a dropped candidate, or still buffered.
static Fed counted(const FrameReader& r, Frames frames, size_t size) {
    size_t framed = 0;
    for (const auto& f : frames) framed += f.size();
    uint64_t drops = r.droppedChecksum + r.droppedLength;
    if (framed + r.skipped + drops * NET_MAGIC_SIZE + r.len != size) abort();  // a byte unaccounted for
    return Fed{std::move(frames), r.droppedChecksum, r.droppedLength, r.skipped};
}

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

static Fed feed(const uint8_t* data, size_t size, uint32_t seed) {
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
    return counted(reader, std::move(out), size);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    uint32_t seed = data[0];
    data++;
    size--;
    Fed whole = feed(data, size, 0), split = feed(data, size, seed + 1);
    static FrameReader reader;
    frameReaderReset(&reader);
    Frames frames;
    for (size_t i = 0; i < size; i++) frameReaderFeed(&reader, data + i, 1, collect, &frames);
    Fed bytes = counted(reader, std::move(frames), size);
    if (whole != split || whole != bytes) abort();  // the split changed what was framed or dropped
    return 0;
}
