// Local times as the consoles and records write them, from ms since 1970 UTC. Each thread
// keeps the calendar of the last second it formatted: a flood of lines shares it.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

// ISO 8601 with milliseconds and the offset from UTC: 2026-03-01T14:02:11.123+08:00.
void timeAppendIso(std::string* out, int64_t timeMs);
// "HH:MM:SS".
void timeAppendClock(std::string* out, int64_t timeMs);
// "YYYYMMDD-HHMMSS", as a record's file name carries the local time.
void timeAppendStamp(std::string* out, int64_t timeMs);

// The local and the UTC calendar of t, as the platform gives them (time_text_unix.cpp,
// time_text_win.cpp): the C library's own are not safe across threads.
void timeCalendars(time_t t, struct tm* local, struct tm* utc);
