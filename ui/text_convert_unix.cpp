// GBK and UTF-8 conversion with the C library's iconv.
#include <iconv.h>

#include <cerrno>

#include "ui/text_convert.h"

// Returns the input unchanged when iconv has no such converter.
static std::string convert(const std::string& in, const char* to, const char* from, const char* bad) {
    iconv_t cd = iconv_open(to, from);
    if (cd == (iconv_t)-1) return in;
    std::string out;
    char buf[256];
    char* src = const_cast<char*>(in.data());
    size_t left = in.size();
    while (left > 0) {
        char* dst = buf;
        size_t room = sizeof(buf);
        size_t r = iconv(cd, &src, &left, &dst, &room);
        out.append(buf, (size_t)(dst - buf));
        // E2BIG only means that buf is full, so the loop goes on with an empty one. Any other
        // failure, a character cut off at the end included, writes bad and skips one byte, so left
        // shrinks and the loop ends.
        if (r == (size_t)-1 && errno != E2BIG) {
            out += bad;  // skip one byte that does not convert
            src++;
            left--;
        }
    }
    iconv_close(cd);
    return out;
}

std::string gbkToUtf8(const std::string& gbk) { return convert(gbk, "UTF-8", "GBK", "\xEF\xBF\xBD"); }
std::string utf8ToGbk(const std::string& utf8) { return convert(utf8, "GBK", "UTF-8", "?"); }
