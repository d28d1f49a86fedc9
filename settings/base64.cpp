// Base64 encoding and strict decoding.
#include "settings/base64.h"

// Turns bytes into base64 text and back, moving 24 bits at a time between three bytes and four
// characters. The decoder maps characters through value(), the inverse of the alphabet table, so
// the two must agree.
static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64Encode(const std::vector<uint8_t>& data) {
    std::string out;
    size_t i = 0;
    for (; i + 2 < data.size(); i += 3) {
        uint32_t v = (uint32_t)data[i] << 16 | (uint32_t)data[i + 1] << 8 | data[i + 2];
        // Bytes 77, 97, 110 form 0x4D616E, which splits into 19, 22, 5, 46: "TWFu".
        for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
    }
    // One or two bytes remain; the missing bits are zero, so a lone 77 gives "TQ==".
    if (i < data.size()) {
        uint32_t v = (uint32_t)data[i] << 16 | (i + 1 < data.size() ? (uint32_t)data[i + 1] << 8 : 0);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < data.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

static int value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

bool base64Decode(const std::string& text, std::vector<uint8_t>* out) {
    out->clear();
    if (text.size() % 4 != 0) return false;
    for (size_t i = 0; i < text.size(); i += 4) {
        // A '=' not counted here reaches value(), which returns -1, so "TQ=A" is refused.
        int pad = (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=');
        if (pad > 0 && i + 4 != text.size()) return false;
        uint32_t v = 0;
        for (int k = 0; k < 4; k++) {
            int d = (k >= 4 - pad) ? 0 : value(text[i + k]);
            // Groups decoded before the bad one stay in *out, so its content counts only when the
            // result is true.
            if (d < 0) return false;
            v = v << 6 | (uint32_t)d;
        }
        out->push_back((uint8_t)(v >> 16));
        if (pad < 2) out->push_back((uint8_t)(v >> 8));
        if (pad < 1) out->push_back((uint8_t)v);
    }
    return true;
}
