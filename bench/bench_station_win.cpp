// The station on Windows: the computer's DNS host name, and CNG's SHA-256.
#include <windows.h>

#include <bcrypt.h>

#include "bench/bench_station.h"
#include "settings/text_wide_win.h"

std::string benchHostName() {
    wchar_t name[256];
    // The size is in characters, not bytes, and includes the terminator. A name that does not fit
    // makes the call fail and gives "".
    DWORD n = sizeof(name) / sizeof(name[0]);
    if (!GetComputerNameExW(ComputerNameDnsHostname, name, &n)) return "";
    return wideToUtf8(name);
}

std::string benchSha256Hex(const std::string& bytes) {
    BCRYPT_ALG_HANDLE alg = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    unsigned char digest[32];
    // The chain stops at the first step that fails. Both handles start as null, so the cleanup
    // below releases just what was created, the hash before its provider.
    bool ok = BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0) == 0 &&
              BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0) == 0 &&
              BCryptHashData(hash, (PUCHAR)bytes.data(), (ULONG)bytes.size(), 0) == 0 &&
              BCryptFinishHash(hash, digest, sizeof(digest), 0) == 0;
    if (hash) BCryptDestroyHash(hash);
    if (alg) BCryptCloseAlgorithmProvider(alg, 0);
    // The digest holds no defined bytes unless the last step succeeded.
    if (!ok) return "";
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 15]);
    }
    return out;
}
