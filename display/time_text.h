// Local times as the consoles and records write them, from ms since 1970 UTC. Each thread
// keeps the calendar of the last second it formatted: a flood of lines shares it.
#pragma once

#include <cstdint>
#include <string>

// ISO 8601 with milliseconds and the offset from UTC: 2026-03-01T14:02:11.123+08:00.
void uiAppendTimestamp(std::string* out, int64_t timeMs);
// "HH:MM:SS".
void uiAppendClock(std::string* out, int64_t timeMs);
