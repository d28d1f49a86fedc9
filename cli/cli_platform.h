// What the terminal console needs from the operating system: terminal checks, a
// password prompt without echo, stop signals, the command line, console encoding.
#pragma once

#include <string>
#include <vector>

// Prepares the console: UTF-8 output, stop signals (Ctrl+C, SIGTERM, SIGHUP) that are
// counted; cliStopRequested() is true after the first.
void cliPlatformInit();
bool cliStopRequested();
int cliStopSignals();

bool cliStdinIsTerminal();

// Prompts on standard error and reads one line (cliReadLine) without echo, the terminal
// set back as it was however the read ends. False at end of input, and on a stop signal
// (cliStopRequested() then says so).
bool cliReadSecret(const char* prompt, std::string* out);

// The command line, program name first, as UTF-8 (paths as settings.h takes them).
std::vector<std::string> cliArguments(int argc, char** argv);

// Converts a text typed on the terminal or read from standard input to the console's GBK,
// exactly: false for bytes the terminal's encoding does not hold or a character GBK cannot.
bool cliTextToGbk(const std::string& text, std::string* gbk);
