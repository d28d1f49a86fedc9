// The calendars of a time with the C runtime's thread-safe calls.
#include "protocol/time_text.h"

void timeCalendars(time_t t, struct tm* local, struct tm* utc) {
    localtime_s(local, &t);
    gmtime_s(utc, &t);
}
