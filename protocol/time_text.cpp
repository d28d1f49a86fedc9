// Local times as the consoles and records write them, from ms since 1970 UTC.
#include "protocol/time_text.h"

#include <cstdio>
#include <ctime>

namespace {

// The local calendar of one second, kept: a flood of lines shares it.
struct Second {
    time_t at = -1;
    char clock[9];  // "HH:MM:SS"
    char date[32];  // "YYYY-MM-DDTHH:MM:SS."
    char zone[16];  // "+08:00"
};

const Second& secondOf(int64_t timeMs) {
    thread_local Second s;
    time_t t = (time_t)(timeMs / 1000);
    if (t == s.at) return s;
    struct tm local, utc;
    timeCalendars(t, &local, &utc);
    strftime(s.clock, sizeof(s.clock), "%H:%M:%S", &local);
    strftime(s.date, sizeof(s.date), "%Y-%m-%dT%H:%M:%S.", &local);
    // The offset from the difference of the two calendars (days differ by one at most).
    long days =
        local.tm_year != utc.tm_year ? (local.tm_year > utc.tm_year ? 1 : -1) : local.tm_yday - utc.tm_yday;
    long offset = ((days * 24 + local.tm_hour - utc.tm_hour) * 60 + local.tm_min - utc.tm_min);
    char sign = offset < 0 ? '-' : '+';
    if (offset < 0) offset = -offset;
    snprintf(s.zone, sizeof(s.zone), "%c%02d:%02d", sign, (int)(offset / 60 % 100), (int)(offset % 60));
    s.at = t;
    return s;
}

}  // namespace

void timeAppendIso(std::string* out, int64_t timeMs) {
    const Second& s = secondOf(timeMs);
    int milli = (int)(timeMs % 1000);
    out->append(s.date);
    out->push_back((char)('0' + milli / 100));
    out->push_back((char)('0' + milli / 10 % 10));
    out->push_back((char)('0' + milli % 10));
    out->append(s.zone);
}

void timeAppendClock(std::string* out, int64_t timeMs) { out->append(secondOf(timeMs).clock, 8); }

void timeAppendStamp(std::string* out, int64_t timeMs) {
    struct tm local, utc;
    timeCalendars((time_t)(timeMs / 1000), &local, &utc);
    char b[32];
    strftime(b, sizeof(b), "%Y%m%d-%H%M%S", &local);
    out->append(b);
}
