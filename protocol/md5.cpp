// MD5 message digest as RFC 1321 defines it: padding, little-endian words, four rounds.
#include "protocol/md5.h"

#include <cstring>

namespace {

// Shift amounts of the four rounds.
constexpr int S11 = 7, S12 = 12, S13 = 17, S14 = 22;
constexpr int S21 = 5, S22 = 9, S23 = 14, S24 = 20;
constexpr int S31 = 4, S32 = 11, S33 = 16, S34 = 23;
constexpr int S41 = 6, S42 = 10, S43 = 15, S44 = 21;

// Only the first byte is set and the other 63 are zero; 64 bytes is also the longest padding
// MD5Final asks for.
const uint8_t kPadding[64] = {0x80};

// Picks bit by bit: y where x has a 1, z where it has a 0. G makes the same kind of choice with z
// as the selector.
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Unsigned sums wrap modulo 2^32, which the digest relies on. b is expanded twice and a is
// assigned, so pass plain variables.
#define MD5_STEP(f, a, b, c, d, x, s, ac) (a) = (b) + rotl((a) + f((b), (c), (d)) + (x) + (uint32_t)(ac), (s))

// Shifts give the same byte order on any host: 0x67452301 becomes 01 23 45 67.
void encode(uint8_t* out, const uint32_t* in, size_t words) {
    for (size_t i = 0; i < words; i++) {
        out[4 * i] = (uint8_t)in[i];
        out[4 * i + 1] = (uint8_t)(in[i] >> 8);
        out[4 * i + 2] = (uint8_t)(in[i] >> 16);
        out[4 * i + 3] = (uint8_t)(in[i] >> 24);
    }
}

// Reading single bytes lets in have any alignment, which matters when MD5Update passes blocks
// straight from the caller's input.
void decode(uint32_t* out, const uint8_t* in, size_t words) {
    for (size_t i = 0; i < words; i++)
        out[i] = (uint32_t)in[4 * i] | ((uint32_t)in[4 * i + 1] << 8) | ((uint32_t)in[4 * i + 2] << 16) |
                 ((uint32_t)in[4 * i + 3] << 24);
}

}  // namespace

// Needed before each message, because MD5Final does not reset the context. The buffer can stay
// unset: a zero count means none of its bytes are in use.
void MD5Init(MD5_CTX* ctx) {
    ctx->count[0] = ctx->count[1] = 0;
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xEFCDAB89;
    ctx->state[2] = 0x98BADCFE;
    ctx->state[3] = 0x10325476;
}

// Tops up a partly filled buffer, runs further whole blocks directly from input and keeps the rest
// for the next call. With 10 bytes buffered, 100 more use 54 to complete a block and leave 46 in
// the buffer.
void MD5Update(MD5_CTX* ctx, const uint8_t* input, size_t length) {
    size_t index = (ctx->count[0] >> 3) & 0x3F;
    uint32_t bitsLow = (uint32_t)((uint64_t)length << 3);
    ctx->count[0] += bitsLow;
    // A sum smaller than what was added has wrapped, so a carry goes into the high word. The next
    // line adds the bits that bitsLow cut off: a length of 0x20000000 gives 0 there and 1 here.
    if (ctx->count[0] < bitsLow) ctx->count[1]++;
    ctx->count[1] += (uint32_t)((uint64_t)length >> 29);

    size_t partLen = 64 - index;
    size_t i = 0;
    if (length >= partLen) {
        memcpy(&ctx->buffer[index], input, partLen);
        MD5Transform(ctx->state, ctx->buffer);
        for (i = partLen; i + 63 < length; i += 64) MD5Transform(ctx->state, &input[i]);
        index = 0;
    }
    if (length > i) memcpy(&ctx->buffer[index], &input[i], length - i);
}

void MD5Final(uint8_t digest[16], MD5_CTX* ctx) {
    uint8_t bits[8];
    // Saved before the padding, since MD5Update counts the padding bytes too.
    encode(bits, ctx->count, 2);
    size_t index = (ctx->count[0] >> 3) & 0x3F;
    // Pads to 56 modulo 64 with at least one byte: 55 buffered bytes get 1, while 56 get 64 and so
    // spill into a second block.
    size_t padLen = (index < 56) ? (56 - index) : (120 - index);
    MD5Update(ctx, kPadding, padLen);
    // These 8 bytes fill the block exactly, so this call runs the last transform and state is
    // final after it.
    MD5Update(ctx, bits, 8);
    encode(digest, ctx->state, 4);
}

// Values are not moved between the four variables; the steps name them in rotated order instead.
// Each step reads what the ones before it wrote, so their order must not change.
void MD5Transform(uint32_t state[4], const uint8_t block[64]) {
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], x[16];
    decode(x, block, 16);

    MD5_STEP(F, a, b, c, d, x[0], S11, 0xd76aa478);
    MD5_STEP(F, d, a, b, c, x[1], S12, 0xe8c7b756);
    MD5_STEP(F, c, d, a, b, x[2], S13, 0x242070db);
    MD5_STEP(F, b, c, d, a, x[3], S14, 0xc1bdceee);
    MD5_STEP(F, a, b, c, d, x[4], S11, 0xf57c0faf);
    MD5_STEP(F, d, a, b, c, x[5], S12, 0x4787c62a);
    MD5_STEP(F, c, d, a, b, x[6], S13, 0xa8304613);
    MD5_STEP(F, b, c, d, a, x[7], S14, 0xfd469501);
    MD5_STEP(F, a, b, c, d, x[8], S11, 0x698098d8);
    MD5_STEP(F, d, a, b, c, x[9], S12, 0x8b44f7af);
    MD5_STEP(F, c, d, a, b, x[10], S13, 0xffff5bb1);
    MD5_STEP(F, b, c, d, a, x[11], S14, 0x895cd7be);
    MD5_STEP(F, a, b, c, d, x[12], S11, 0x6b901122);
    MD5_STEP(F, d, a, b, c, x[13], S12, 0xfd987193);
    MD5_STEP(F, c, d, a, b, x[14], S13, 0xa679438e);
    MD5_STEP(F, b, c, d, a, x[15], S14, 0x49b40821);

    // Each round uses all 16 words once. Here the index advances by 5 modulo 16, in the next round
    // by 3 and in the last by 7.
    MD5_STEP(G, a, b, c, d, x[1], S21, 0xf61e2562);
    MD5_STEP(G, d, a, b, c, x[6], S22, 0xc040b340);
    MD5_STEP(G, c, d, a, b, x[11], S23, 0x265e5a51);
    MD5_STEP(G, b, c, d, a, x[0], S24, 0xe9b6c7aa);
    MD5_STEP(G, a, b, c, d, x[5], S21, 0xd62f105d);
    MD5_STEP(G, d, a, b, c, x[10], S22, 0x02441453);
    MD5_STEP(G, c, d, a, b, x[15], S23, 0xd8a1e681);
    MD5_STEP(G, b, c, d, a, x[4], S24, 0xe7d3fbc8);
    MD5_STEP(G, a, b, c, d, x[9], S21, 0x21e1cde6);
    MD5_STEP(G, d, a, b, c, x[14], S22, 0xc33707d6);
    MD5_STEP(G, c, d, a, b, x[3], S23, 0xf4d50d87);
    MD5_STEP(G, b, c, d, a, x[8], S24, 0x455a14ed);
    MD5_STEP(G, a, b, c, d, x[13], S21, 0xa9e3e905);
    MD5_STEP(G, d, a, b, c, x[2], S22, 0xfcefa3f8);
    MD5_STEP(G, c, d, a, b, x[7], S23, 0x676f02d9);
    MD5_STEP(G, b, c, d, a, x[12], S24, 0x8d2a4c8a);

    MD5_STEP(H, a, b, c, d, x[5], S31, 0xfffa3942);
    MD5_STEP(H, d, a, b, c, x[8], S32, 0x8771f681);
    MD5_STEP(H, c, d, a, b, x[11], S33, 0x6d9d6122);
    MD5_STEP(H, b, c, d, a, x[14], S34, 0xfde5380c);
    MD5_STEP(H, a, b, c, d, x[1], S31, 0xa4beea44);
    MD5_STEP(H, d, a, b, c, x[4], S32, 0x4bdecfa9);
    MD5_STEP(H, c, d, a, b, x[7], S33, 0xf6bb4b60);
    MD5_STEP(H, b, c, d, a, x[10], S34, 0xbebfbc70);
    MD5_STEP(H, a, b, c, d, x[13], S31, 0x289b7ec6);
    MD5_STEP(H, d, a, b, c, x[0], S32, 0xeaa127fa);
    MD5_STEP(H, c, d, a, b, x[3], S33, 0xd4ef3085);
    MD5_STEP(H, b, c, d, a, x[6], S34, 0x04881d05);
    MD5_STEP(H, a, b, c, d, x[9], S31, 0xd9d4d039);
    MD5_STEP(H, d, a, b, c, x[12], S32, 0xe6db99e5);
    MD5_STEP(H, c, d, a, b, x[15], S33, 0x1fa27cf8);
    MD5_STEP(H, b, c, d, a, x[2], S34, 0xc4ac5665);

    MD5_STEP(I, a, b, c, d, x[0], S41, 0xf4292244);
    MD5_STEP(I, d, a, b, c, x[7], S42, 0x432aff97);
    MD5_STEP(I, c, d, a, b, x[14], S43, 0xab9423a7);
    MD5_STEP(I, b, c, d, a, x[5], S44, 0xfc93a039);
    MD5_STEP(I, a, b, c, d, x[12], S41, 0x655b59c3);
    MD5_STEP(I, d, a, b, c, x[3], S42, 0x8f0ccc92);
    MD5_STEP(I, c, d, a, b, x[10], S43, 0xffeff47d);
    MD5_STEP(I, b, c, d, a, x[1], S44, 0x85845dd1);
    MD5_STEP(I, a, b, c, d, x[8], S41, 0x6fa87e4f);
    MD5_STEP(I, d, a, b, c, x[15], S42, 0xfe2ce6e0);
    MD5_STEP(I, c, d, a, b, x[6], S43, 0xa3014314);
    MD5_STEP(I, b, c, d, a, x[13], S44, 0x4e0811a1);
    MD5_STEP(I, a, b, c, d, x[4], S41, 0xf7537e82);
    MD5_STEP(I, d, a, b, c, x[11], S42, 0xbd3af235);
    MD5_STEP(I, c, d, a, b, x[2], S43, 0x2ad7d2bb);
    MD5_STEP(I, b, c, d, a, x[9], S44, 0xeb86d391);

    // Adding to the old state instead of replacing it chains this block to those before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void md5Digest(const uint8_t* input, size_t length, uint8_t digest[16]) {
    MD5_CTX ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, input, length);
    MD5Final(digest, &ctx);
}
