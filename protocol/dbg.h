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

// While a thread holds the server lock its trace is kept (up to 8 KiB, then counted as
// dropped) and handed to the sink once the lock is released, so a sink that blocks (a
// stalled standard error) can never stall the lock. Calls nest.
void dbgHold();
void dbgRelease();

// Traces "<prefix> <count>:" followed by " %02X" per byte and "\r\n".
void dbgDumpFrame(const char* prefix, const uint8_t* bytes, size_t count);
