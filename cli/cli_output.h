// The terminal console's output streams (standard output, and the trace on standard
// error). Text goes into a memory buffer that never makes its caller wait; a writer
// thread of the stream's own writes it out in large pieces, so a slow or stalled reader
// holds up only that thread, never the session, the tick or a signal.
#pragma once

#include <chrono>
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
// Returns at once while waiting is off (outSetWaiting false).
void outWaitForRoom(OutStream* s);
void outSetWaiting(OutStream* s, bool wait);

// The run is ending: from now on the writer hands the file whole lines in pieces a pipe
// takes whole (4 KiB), so that when the end cuts the output short the reader has got
// only whole lines and the lines it did not get are known.
void outEnding(OutStream* s);

// Asks for a write and says, without waiting, whether the reader has stalled: the writer
// has been in a write for ms and the file took none of it (a live reader takes a 64 KiB
// piece in far less).
bool outStalled(OutStream* s, int ms);

// Writes out the rest. Returns true when everything reached the file or was refused by a
// reader that has gone (the writer has then ended); false when the writer was given up
// on, because it made no progress for graceMs (100 ms once outStalled has said so),
// until came, or giveUp returned true: it is stopped where it is (on POSIX a write it is
// blocked in is cut short), and the caller ends the process. Either way *linesNotWritten
// says how many lines the file did not take whole: a line it took part of counts, one it
// took whole (a pipe may still hold it for the reader) does not.
bool outFinish(OutStream* s, int graceMs, std::chrono::steady_clock::time_point until, bool (*giveUp)(),
               uint64_t* linesNotWritten);

// True when the file refused a write (the reader has gone): what came after is lost.
bool outReaderGone(OutStream* s);

// The console's standard output, opened by main.
extern OutStream* outStdout;
