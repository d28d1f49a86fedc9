// A program's command line as UTF-8, paths included, for both consoles and vorstal-report.
#pragma once

#include <string>
#include <vector>

// The command line, program name first. On Windows it is taken from the UTF-16 command
// line, so that a path the ANSI code page cannot hold (a folder named "记录" on an English
// Windows) arrives whole; elsewhere it is argv as it is.
std::vector<std::string> programArguments(int argc, char** argv);
