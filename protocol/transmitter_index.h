// How many transmitters a console keeps (the display's table and the bench's summary alike),
// and an index of transmitter numbers over a table of that many slots, so that a report
// finds its transmitter in a probe or two rather than a walk of up to 500 slots.
// Open addressing, at most half full. An entry counts only in the era it was written in, so
// emptying the index is counting an era on; all zero bytes is an empty index.
#pragma once

#include <cstdint>
#include <cstring>

constexpr int TX_MAX_TRANSMITTERS = 500;
constexpr uint32_t TX_INDEX_SIZE = 1024;  // 2^10, over twice the table's 500 slots

struct TransmitterIndex {
    struct Entry {
        uint32_t id;
        uint32_t stamp;  // era + 1 when written
        int32_t slot;    // the table's slot of id
    } entries[TX_INDEX_SIZE];
    uint32_t era;
};

inline void txIndexClear(TransmitterIndex* x) {
    if (++x->era + 1 == 0) {  // after four billion clears the old stamps could match again
        memset(x->entries, 0, sizeof(x->entries));
        x->era = 0;
    }
}

// The table slot of id, or -1 with *where set to the entry that id would take.
inline int32_t txIndexFind(const TransmitterIndex* x, uint32_t id, uint32_t* where) {
    uint32_t e = (id * 2654435761u) >> 22;  // the top 10 bits: TX_INDEX_SIZE entries
    while (x->entries[e].stamp == x->era + 1) {
        if (x->entries[e].id == id) return x->entries[e].slot;
        e = (e + 1) & (TX_INDEX_SIZE - 1);
    }
    if (where) *where = e;
    return -1;
}

// Records id at the entry txIndexFind gave for it.
inline void txIndexPut(TransmitterIndex* x, uint32_t where, uint32_t id, int32_t slot) {
    x->entries[where] = {id, x->era + 1, slot};
}
