// The terminal console's output streams (standard output, and the trace on standard
// error). Text goes into a memory buffer that never makes its caller wait; a writer
// thread of the stream's own writes it out in large pieces, so a slow or stalled reader
// holds up only that thread, never the session, the tick or a signal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct OutStream;

// Starts a stream on file. With dropAbove 0 nothing is ever dropped (the network thread
// waits for room instead, see outWaitForRoom); else text beyond dropAbove waiting bytes
// is dropped and counted, and a note says how much when the reader catches up.
OutStream* outOpen(FILE* file, size_t dropAbove);

// Appends text (whole lines). Never blocks.
void outAppend(OutStream* s, const char* text, size_t len);

// Asks for what is buffered to be written now: the network thread has caught up, or the
// main loop's pace (every 20 ms) has come. Lines are never written one by one.
void outFlushSoon(OutStream* s);

// Holds the caller (the network thread, before a report) while much is still waiting to
// be written, so a reader that falls behind slows the gateway instead of losing lines.
// Returns at once after outStopWaiting.
void outWaitForRoom(OutStream* s);
void outStopWaiting(OutStream* s);

// Asks for a write and watches the stream for up to ms: true when all that time text was
// waiting and the file took none of it (the reader has stalled; a live reader takes a
// 64 KiB piece in far less), false as soon as either is not so.
bool outStalled(OutStream* s, int ms);

// Writes out the rest. Returns true when everything reached the file, false when the
// writer made no progress for graceMs, or 100 ms once outStalled has said so (the reader
// has stalled; those lines are lost).
bool outFinish(OutStream* s, int graceMs);

// The console's standard output, opened by main.
extern OutStream* outStdout;
