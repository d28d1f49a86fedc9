// GBK and UTF-8 conversion through UTF-16 with the Windows code page functions.
#include <windows.h>

#include "ui/text_convert.h"

static std::string convert(const std::string& in, UINT from, UINT to) {
    // MultiByteToWideChar fails on a length of 0, so empty text returns early.
    if (in.empty()) return in;
    // Each conversion runs twice, first to measure and then to fill. The lengths are passed
    // explicitly, so no terminating NUL is counted or needed.
    int wlen = MultiByteToWideChar(from, 0, in.data(), (int)in.size(), nullptr, 0);
    std::wstring w((size_t)wlen, L'\0');
    MultiByteToWideChar(from, 0, in.data(), (int)in.size(), &w[0], wlen);
    int len = WideCharToMultiByte(to, 0, w.data(), wlen, nullptr, 0, nullptr, nullptr);
    std::string out((size_t)len, '\0');
    WideCharToMultiByte(to, 0, w.data(), wlen, &out[0], len, nullptr, nullptr);
    return out;
}

std::string gbkToUtf8(const std::string& gbk) { return convert(gbk, 936, CP_UTF8); }
std::string utf8ToGbk(const std::string& utf8) { return convert(utf8, CP_UTF8, 936); }
