// The remembered GBK-to-UTF-8 conversion of two-byte characters, and the UTF-8 decoder.
#include <atomic>
#include <cstdint>

#include "settings/text_convert.h"

// A GBK character is a lead byte 0x81..0xFE and a trail byte 0x40..0xFE.
constexpr unsigned GBK_LEAD_FIRST = 0x81, GBK_LEAD_LAST = 0xFE;
constexpr unsigned GBK_TRAIL_FIRST = 0x40, GBK_TRAIL_LAST = 0xFE;
constexpr unsigned GBK_TRAILS = GBK_TRAIL_LAST - GBK_TRAIL_FIRST + 1;
constexpr unsigned GBK_PAIRS = (GBK_LEAD_LAST - GBK_LEAD_FIRST + 1) * GBK_TRAILS;

// Each entry: 0 = not looked up yet; CHAR_INVALID = no single character; else the UTF-8
// bytes in the low 24 bits (first byte lowest) and their count in the top byte. Any
// thread may fill an entry: every thread computes the same value.
constexpr uint32_t CHAR_INVALID = 0xFF000000u;
static std::atomic<uint32_t> pairUtf8[GBK_PAIRS];

static uint32_t lookUp(unsigned lead, unsigned trail) {
    std::atomic<uint32_t>& slot = pairUtf8[(lead - GBK_LEAD_FIRST) * GBK_TRAILS + (trail - GBK_TRAIL_FIRST)];
    uint32_t v = slot.load(std::memory_order_relaxed);
    if (v != 0) return v;
    char pair[2] = {(char)lead, (char)trail};
    std::string utf8 = gbkToUtf8(std::string(pair, 2));
    // One character of the Basic Multilingual Plane is 2 or 3 bytes of UTF-8; anything
    // else (U+FFFD pieces, two characters) goes the slow way each time.
    bool one = (utf8.size() == 2 && ((uint8_t)utf8[0] & 0xE0) == 0xC0) ||
               (utf8.size() == 3 && ((uint8_t)utf8[0] & 0xF0) == 0xE0 && utf8 != "\xEF\xBF\xBD");
    v = CHAR_INVALID;
    if (one) {
        v = (uint32_t)utf8.size() << 24;
        for (size_t i = 0; i < utf8.size(); i++) v |= (uint32_t)(uint8_t)utf8[i] << (8 * i);
    }
    slot.store(v, std::memory_order_relaxed);
    return v;
}

void gbkAppendUtf8(const char* gbk, std::string* out) {
    size_t start = out->size();
    for (const uint8_t* p = (const uint8_t*)gbk; *p;) {
        if (*p < 0x80) {
            out->push_back((char)*p++);
            continue;
        }
        uint32_t v = CHAR_INVALID;
        if (*p >= GBK_LEAD_FIRST && *p <= GBK_LEAD_LAST && p[1] >= GBK_TRAIL_FIRST && p[1] <= GBK_TRAIL_LAST)
            v = lookUp(p[0], p[1]);
        if (v == CHAR_INVALID) {
            // Not plain GBK characters: the whole text the slow, exact way.
            out->resize(start);
            out->append(gbkToUtf8(gbk));
            return;
        }
        for (unsigned i = 0; i < (v >> 24); i++) out->push_back((char)(v >> (8 * i)));
        p += 2;
    }
}

size_t utf8Decode(const unsigned char* p, size_t n, uint32_t* cp) {
    size_t len = p[0] < 0x80                   ? 1
                 : p[0] >= 0xC2 && p[0] < 0xE0 ? 2
                 : p[0] >= 0xE0 && p[0] < 0xF0 ? 3
                 : p[0] >= 0xF0 && p[0] < 0xF5 ? 4
                                               : 0;
    if (len == 0 || len > n) return 0;
    uint32_t c = len == 1 ? p[0] : len == 2 ? p[0] & 0x1F : len == 3 ? p[0] & 0x0F : p[0] & 0x07;
    for (size_t i = 1; i < len; i++) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        c = (c << 6) | (p[i] & 0x3F);
    }
    static const uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < least[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    *cp = c;
    return len;
}
