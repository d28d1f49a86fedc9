// An output stream's writes on Windows: the console's C library writes a piece whole or
// reports failure, and a write it is blocked in cannot be cut short.
#include "cli/cli_output_platform.h"

void outPlatformPrepare() {}

long long outWriteOnce(FILE* file, const char* p, size_t n) {
    return fwrite(p, 1, n, file) == n ? (long long)n : OUT_WRITE_FAILED;
}

void outCutWrite(std::thread&) {}
