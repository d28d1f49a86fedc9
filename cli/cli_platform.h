// What the terminal console needs from the operating system: terminal checks, a
// password prompt without echo, stop signals, console encoding.
#pragma once

#include <string>

// Prepares the console: UTF-8 output, stop signals (Ctrl+C, SIGTERM) that set the flag
// returned by cliStopRequested().
void cliPlatformInit();
bool cliStopRequested();

bool cliStdinIsTerminal();

// Prompts on standard error and reads one line without echo. False at end of input.
bool cliReadSecret(const char* prompt, std::string* out);

// Converts a command-line or terminal text to the console's GBK.
std::string cliTextToGbk(const std::string& text);
