// The terminal console's standard output. Lines go into a memory buffer that never makes
// its caller wait; a writer thread of its own writes them out in large pieces, so a slow
// or stalled reader holds up only that thread, never the session, the tick or a signal.
#pragma once

#include <cstddef>
#include <cstdint>

// Starts the writer thread on standard output.
void outStart();

// Appends text (whole lines). Never blocks.
void outAppend(const char* text, size_t len);

// Asks for what is buffered to be written now: the network thread has caught up, or the
// main loop's pace (every 20 ms) has come. Lines are never written one by one.
void outFlushSoon();

// Holds the caller (the network thread, before a report) while much is still waiting to
// be written, so a reader that falls behind slows the gateway instead of losing lines.
// Returns at once after outStopWaiting.
void outWaitForRoom();
void outStopWaiting();

// Writes out the rest. Returns true when everything reached standard output, false when
// the writer made no progress for graceMs (the reader has stalled; those lines are lost).
bool outFinish(int graceMs);

// Bytes written, and bytes dropped because standard output was closed.
uint64_t outBytesWritten();
uint64_t outBytesDropped();
