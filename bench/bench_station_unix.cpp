// The station on POSIX: gethostname, and OpenSSL's SHA-256.
#include <openssl/evp.h>
#include <unistd.h>

#include "bench/bench_station.h"

std::string benchHostName() {
    // Zeroed, with the last byte kept out of the call, so that the name ends in a NUL even if it
    // was cut to fit.
    char name[256] = {};
    if (gethostname(name, sizeof(name) - 1) != 0) return "";
    return name;
}

std::string benchSha256Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // n receives the digest's length, 32 bytes for SHA-256, which gives 64 digits.
    if (!EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr)) return "";
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < n; i++) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 15]);
    }
    return out;
}
