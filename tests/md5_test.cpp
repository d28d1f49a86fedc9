#include "protocol/md5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#if VORSTAL_HAVE_OPENSSL
#include <openssl/evp.h>
#endif

static std::string hex(const uint8_t d[16]) {
    char s[33];
    for (int i = 0; i < 16; i++) snprintf(s + 2 * i, 3, "%02x", d[i]);
    return s;
}

TEST(Md5, Rfc1321TestSuite) {
    struct Case {
        const char* input;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        uint8_t d[16];
        md5Digest((const uint8_t*)c.input, strlen(c.input), d);
        EXPECT_EQ(c.digest, hex(d));
    }
}

#if VORSTAL_HAVE_OPENSSL
// Random lengths 0..300 fed in random pieces must match an independent MD5.
TEST(Md5, MatchesOpenSslOverRandomSplits) {
    std::mt19937 rng(1321);
    for (int round = 0; round < 2000; round++) {
        size_t len = rng() % 301;
        std::vector<uint8_t> msg(len);
        for (auto& b : msg) b = (uint8_t)rng();

        MD5_CTX ctx;
        MD5Init(&ctx);
        size_t at = 0;
        while (at < len) {
            size_t piece = 1 + rng() % (len - at);
            if (rng() % 4 == 0) MD5Update(&ctx, msg.data() + at, 0);
            MD5Update(&ctx, msg.data() + at, piece);
            at += piece;
        }
        uint8_t mine[16];
        MD5Final(mine, &ctx);

        uint8_t theirs[16];
        unsigned int theirsLen = 0;
        ASSERT_EQ(1, EVP_Digest(msg.data(), len, theirs, &theirsLen, EVP_md5(), nullptr));
        ASSERT_EQ(hex(theirs), hex(mine)) << "length " << len << " round " << round;
    }
}
#endif
