// The calendars of a time with the POSIX thread-safe calls.
#include "protocol/time_text.h"

void timeCalendars(time_t t, struct tm* local, struct tm* utc) {
    localtime_r(&t, local);
    gmtime_r(&t, utc);
}
