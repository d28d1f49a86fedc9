// Replacing a file whole: the settings file and the test records are written so that a
// reader finds either the old file or the new one, never a part.
#pragma once

#include <string>

// Writes content to a new file of a name nobody can foresee in path's folder, flushes it
// and renames it over path. ownerOnly makes the file private to its owner (mode 0600 on
// POSIX; Windows leaves access to the folder's rights); else it is readable by others (mode
// 0644 on POSIX). The mode is set exactly, whatever the process's umask.
// Returns true, or false with *error set and no temporary file left behind.
bool fileReplace(const std::string& path, const std::string& content, bool ownerOnly, std::string* error);
