// Reading a file whole, and only what is bounded: a regular file of at most a given size,
// opened without blocking, so that a FIFO, a device or a folder is refused at once rather
// than read forever.
#pragma once

#include <cstddef>
#include <string>

// Reads the regular file at path (UTF-8; on Windows opened by its UTF-16 name) into
// *content when it holds at most maxBytes. Returns true, or false with *error naming the
// file and saying why: it cannot be opened, it is no regular file, it is too large.
bool fileReadBounded(const std::string& path, size_t maxBytes, std::string* content, std::string* error);
