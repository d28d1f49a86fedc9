// Frame checksum: CRC-16/MODBUS (reflected 0xA001, initial 0xFFFF, no final xor).
#pragma once

#include <cstddef>
#include <cstdint>

// Returns the CRC-16/MODBUS value of count bytes; "123456789" gives 0x4B37.
// Frames carry it high byte first.
uint16_t netCrc16(const uint8_t* bytes, size_t count);
