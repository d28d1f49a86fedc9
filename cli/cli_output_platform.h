// How an output stream's writer hands bytes to its file, and how the end cuts a write short:
// the parts of cli_output.cpp that differ between POSIX and Windows.
#pragma once

#include <cstddef>
#include <cstdio>
#include <thread>

// What outWriteOnce returns besides a count of bytes.
constexpr long long OUT_WRITE_FAILED = -1;       // the file refused the bytes (the reader has gone)
constexpr long long OUT_WRITE_INTERRUPTED = -2;  // cut short before any byte: ask again

// Prepares the process for outCutWrite; called for each stream opened, does its work once.
void outPlatformPrepare();

// Hands up to n bytes of p to file in one write. Returns the bytes the file took (on
// Windows all n or none), or one of the values above.
long long outWriteOnce(FILE* file, const char* p, size_t n);

// Cuts short a write writer may be blocked in, so that it returns what the file took. Does
// nothing where a write cannot be cut (Windows): the end then leaves the writer behind.
void outCutWrite(std::thread& writer);
