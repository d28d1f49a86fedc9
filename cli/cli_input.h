// Standard input for the terminal console: one line, bounded, so that endless input
// (/dev/zero, a stuck producer that never sends a line break) cannot fill the memory.
#pragma once

#include <string>

// More than any line the console asks for; a longer line is refused by its checks.
constexpr size_t CLI_MAX_LINE = 64 * 1024;

// Reads one line of standard input without its "\n" or "\r\n". A line longer than
// CLI_MAX_LINE leaves *out with CLI_MAX_LINE + 1 bytes and the rest unread. False at the
// end of input before any byte.
bool cliReadLine(std::string* out);
