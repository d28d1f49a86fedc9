// GBK and UTF-8 conversion with the C library's iconv.
#include <iconv.h>

#include <cerrno>

#include "settings/text_convert.h"

// Converts in with iconv; a byte that does not convert becomes bad, or, when bad is null,
// ends the conversion with false.
static bool convert(const std::string& in, const char* to, const char* from, const char* bad,
                    std::string* out) {
    out->clear();
    iconv_t cd = iconv_open(to, from);
    if (cd == (iconv_t)-1) {
        if (bad) *out = in;
        return bad != nullptr;
    }
    char buf[256];
    char* src = const_cast<char*>(in.data());
    size_t left = in.size();
    bool exact = true;
    while (left > 0 && exact) {
        char* dst = buf;
        size_t room = sizeof(buf);
        size_t r = iconv(cd, &src, &left, &dst, &room);
        out->append(buf, (size_t)(dst - buf));
        // A byte sequence that is no character, or one cut off at the end.
        if (r == (size_t)-1 && errno != E2BIG) {
            if (!bad) {
                exact = false;
                break;
            }
            *out += bad;  // skip one byte that does not convert
            src++;
            left--;
        } else if (r != (size_t)-1 && r > 0 && !bad) {
            exact = false;  // iconv put in a stand-in for a character it could not map
        }
    }
    iconv_close(cd);
    if (!exact) out->clear();
    return exact;
}

std::string gbkToUtf8(const std::string& gbk) {
    std::string out;
    convert(gbk, "UTF-8", "GBK", "\xEF\xBF\xBD", &out);
    return out;
}

std::string utf8ToGbk(const std::string& utf8) {
    std::string out;
    convert(utf8, "GBK", "UTF-8", "?", &out);
    return out;
}

bool utf8ToGbkExact(const std::string& utf8, std::string* gbk) {
    std::string back;
    if (convert(utf8, "GBK", "UTF-8", nullptr, gbk) && convert(*gbk, "UTF-8", "GBK", nullptr, &back) &&
        back == utf8)
        return true;
    gbk->clear();
    return false;
}

bool gbkIsExact(const std::string& gbk) {
    std::string utf8, back;
    return convert(gbk, "UTF-8", "GBK", nullptr, &utf8) && convert(utf8, "GBK", "UTF-8", nullptr, &back) &&
           back == gbk;
}
