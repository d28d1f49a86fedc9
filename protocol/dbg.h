// Diagnostic trace: protocol and session messages, discarded unless a sink is set.
#pragma once

#include <cstddef>
#include <cstdint>

// A sink receives each formatted piece of trace text; it may be called from any thread.
typedef void (*DbgSink)(const char* text);

// Points the trace at sink, or discards everything again when sink is null.
void dbgSetSink(DbgSink sink);

// Returns nonzero when a sink is set, so callers can skip building costly traces.
int dbgEnabled();

void dbgPrintf(const char* fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Traces "<prefix> <count>:" followed by " %02X" per byte and "\r\n".
void dbgDumpFrame(const char* prefix, const uint8_t* bytes, size_t count);
