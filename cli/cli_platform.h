// What the terminal console needs from the operating system: terminal checks, a
// password prompt without echo, stop signals, console encoding. Its command line comes
// from settings/program_args.h, as vorstal-report's does.
#pragma once

#include <string>
#include <vector>

// Takes the stop signals (Ctrl+C, SIGTERM, SIGHUP) from here on: none of them ends the
// process by itself, each is counted, whichever thread the system gave it to. Called first
// in main, before any thread starts, as on POSIX every thread inherits what it sets up. A
// hangup stays ignored when the console was started ignoring it (nohup).
void cliTakeStopSignals();
// The stop signals taken so far; true after the first. Asked by the main thread.
bool cliStopRequested();
int cliStopSignals();

// Prepares the console's output: UTF-8, and a closed pipe that is an error, not an end.
void cliPlatformInit();

bool cliStdinIsTerminal();

// Reads one line of standard input as cliReadLine does, but gives up on a stop signal: false
// at end of input, and on a stop signal (cliStopRequested() then says so, and *out is empty).
bool cliReadLineUnlessStopped(std::string* out);

// What cliPollLine found on standard input.
enum CliLine {
    CLI_LINE_NONE = 0,  // no whole line yet
    CLI_LINE_READ,      // *out holds the next line
    CLI_LINE_END,       // the input has ended (or cannot be read): no more lines
};
// Takes the next line of standard input when a whole one has arrived, without waiting, its
// "\n" or "\r\n" taken off: the serials of a loop, as a scanner types them, while the main
// loop goes on. A line longer than CLI_MAX_LINE comes as its first CLI_MAX_LINE + 1 bytes
// (which every check refuses) and the rest of it is dropped; a last line without "\n" comes
// before the end. Reads on from where cliReadLineUnlessStopped stopped.
int cliPollLine(std::string* out);

// Prompts on standard error and reads one line (cliReadLineUnlessStopped) without echo, the
// terminal set back as it was however the read ends.
bool cliReadSecret(const char* prompt, std::string* out);

// Converts a text typed on the terminal or read from standard input to the console's GBK,
// exactly: false for bytes the terminal's encoding does not hold or a character GBK cannot.
bool cliTextToGbk(const std::string& text, std::string* gbk);
