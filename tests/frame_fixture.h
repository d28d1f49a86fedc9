// Test helpers: build a good frame, then break exactly one thing about it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/crc16.h"
#include "protocol/frame.h"
#include "protocol/report.h"
#include "tools/gateway/gw_client.h"

using Bytes = std::vector<uint8_t>;

inline Bytes makeFrame(uint8_t cmd, const Bytes& payload) {
    Bytes f(payload.size() + NET_HEADER_SIZE);
    f.resize(netBuildFrame(cmd, payload.data(), payload.size(), f.data()));
    return f;
}
inline Bytes setByte(Bytes f, size_t at, uint8_t v) {
    f.at(at) = v;
    return f;
}
inline Bytes truncateTo(Bytes f, size_t n) {
    f.resize(n);
    return f;
}
// Recomputes the checksum, so that a test can break one rule after the checksum alone.
inline Bytes fixCrc(Bytes f) {
    netPut16(f.data() + NET_OFF_CRC, netCrc16(f.data() + NET_OFF_LEN, f.size() - NET_OFF_LEN));
    return f;
}
inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}
inline Bytes hexBytes(const char* hex) {
    Bytes out;
    unsigned v;
    int used;
    while (sscanf(hex, " %2x%n", &v, &used) == 1) {
        out.push_back((uint8_t)v);
        hex += used;
    }
    return out;
}
