// Whether two paths name one file, however each is spelled: so that a program never writes
// one output over another, nor over a file it reads.
#pragma once

#include <string>

// True when a and b (UTF-8) name the same file: the same existing file (by device and
// inode on POSIX, by volume and file index on Windows: hard links, symbolic links and
// "./" spellings alike), or for a file not there yet the same path once made absolute,
// its links resolved as far as it exists and "." and ".." taken out. An empty path names
// no file.
bool fileSame(const std::string& a, const std::string& b);
