// Frame checksum: one 256-entry table built at compile time, one byte-wise loop.
#include "protocol/crc16.h"

namespace {

constexpr uint16_t kCrcPoly = 0xA001;  // 0x8005 bit-reflected

struct CrcTable {
    uint16_t v[256];
    constexpr CrcTable() : v() {
        for (int i = 0; i < 256; i++) {
            uint16_t r = (uint16_t)i;
            for (int bit = 0; bit < 8; bit++)
                r = (r & 1) ? (uint16_t)((r >> 1) ^ kCrcPoly) : (uint16_t)(r >> 1);
            v[i] = r;
        }
    }
};

constexpr CrcTable kCrcTable;

}  // namespace

uint16_t netCrc16(const uint8_t* bytes, size_t count) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < count; i++) crc = (uint16_t)((crc >> 8) ^ kCrcTable.v[(crc ^ bytes[i]) & 0xFF]);
    return crc;
}
