// MD5 message digest (RFC 1321) with its classic three-call interface.
#pragma once

#include <cstddef>
#include <cstdint>

struct MD5_CTX {
    uint32_t count[2];   // message length in bits, low word first
    uint32_t state[4];   // chaining values A, B, C, D
    uint8_t buffer[64];  // input not yet processed
};

void MD5Init(MD5_CTX* ctx);
// Adds length bytes of input.
void MD5Update(MD5_CTX* ctx, const uint8_t* input, size_t length);
// Pads, appends the bit count and writes the 16-byte digest.
void MD5Final(uint8_t digest[16], MD5_CTX* ctx);
// The 64-step compression of one 64-byte block into state.
void MD5Transform(uint32_t state[4], const uint8_t block[64]);

// One-shot helper: digest of length bytes.
void md5Digest(const uint8_t* input, size_t length, uint8_t digest[16]);
