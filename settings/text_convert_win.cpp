// GBK and UTF-8 conversion through UTF-16 with the Windows code page functions.
#include <windows.h>

#include <cstring>
#include <vector>

#include "settings/text_convert.h"
#include "settings/text_wide_win.h"

// Converts between GBK and UTF-8 in two steps, decoding to UTF-16 and encoding from there, because
// the Windows functions have no direct route between code pages. Each conversion calls the API
// twice: first with no buffer to learn the length, then to fill a buffer of that size. One path
// substitutes what it cannot convert, while the exact path refuses it and also compares a round
// trip. The helpers for wide text rely on NUL termination instead of a passed length.
static const UINT CP_GBK = 936;

static std::string convert(const std::string& in, UINT from, UINT to) {
    // The API treats a length of 0 as an error, so empty text is answered here.
    if (in.empty()) return in;
    int wlen = MultiByteToWideChar(from, 0, in.data(), (int)in.size(), nullptr, 0);
    std::wstring w((size_t)wlen, L'\0');
    MultiByteToWideChar(from, 0, in.data(), (int)in.size(), &w[0], wlen);
    int len = WideCharToMultiByte(to, 0, w.data(), wlen, nullptr, 0, nullptr, nullptr);
    std::string out((size_t)len, '\0');
    WideCharToMultiByte(to, 0, w.data(), wlen, &out[0], len, nullptr, nullptr);
    return out;
}

std::string gbkToUtf8(const std::string& gbk) { return convert(gbk, CP_GBK, CP_UTF8); }
std::string utf8ToGbk(const std::string& utf8) { return convert(utf8, CP_UTF8, CP_GBK); }

// Converts in to UTF-16 and on to the other code page, refusing bytes that are no
// character and characters the target cannot hold; false leaves *out empty.
static bool convertExact(const std::string& in, UINT from, UINT to, std::string* out) {
    out->clear();
    // Empty text counts as an exact conversion; the API would report it as a failure.
    if (in.empty()) return true;
    int wlen = MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, in.data(), (int)in.size(), nullptr, 0);
    if (wlen <= 0) return false;
    std::wstring w((size_t)wlen, L'\0');
    MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, in.data(), (int)in.size(), &w[0], wlen);
    // UTF-8 takes no default character; code page 936 reports when it used one.
    BOOL usedDefault = FALSE;
    // WC_NO_BEST_FIT_CHARS stops Windows from quietly choosing a similar-looking character, which
    // would not set usedDefault.
    DWORD flags = to == CP_UTF8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL* used = to == CP_UTF8 ? nullptr : &usedDefault;
    int len = WideCharToMultiByte(to, flags, w.data(), wlen, nullptr, 0, nullptr, used);
    if (len <= 0 || usedDefault) return false;
    out->assign((size_t)len, '\0');
    WideCharToMultiByte(to, flags, w.data(), wlen, &(*out)[0], len, nullptr, used);
    if (usedDefault) out->clear();
    return !usedDefault;
}

bool utf8ToGbkExact(const std::string& utf8, std::string* gbk) {
    std::string back;
    // Strict flags alone do not prove the text is unchanged, so it is converted back and compared
    // byte for byte.
    if (convertExact(utf8, CP_UTF8, CP_GBK, gbk) && convertExact(*gbk, CP_GBK, CP_UTF8, &back) &&
        back == utf8)
        return true;
    gbk->clear();
    return false;
}

bool gbkIsExact(const std::string& gbk) {
    std::string utf8, back;
    return convertExact(gbk, CP_GBK, CP_UTF8, &utf8) && convertExact(utf8, CP_UTF8, CP_GBK, &back) &&
           back == gbk;
}

std::wstring gbkToWide(const char* gbk) {
    int n = MultiByteToWideChar(CP_GBK, 0, gbk, -1, nullptr, 0);
    // With length -1 the count includes the terminator: 1 means empty text and 0 a failure. Both
    // give an empty string.
    if (n <= 1) return std::wstring();
    std::wstring w((size_t)n, L'\0');
    MultiByteToWideChar(CP_GBK, 0, gbk, -1, &w[0], n);
    // Drops the terminator the API wrote, which would otherwise count in the string's size.
    w.resize((size_t)n - 1);
    return w;
}

std::wstring utf8ToWide(const std::string& utf8) {
    if (utf8.empty()) return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), nullptr, 0);
    std::wstring w((size_t)n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), &w[0], n);
    return w;
}

std::string wideToUtf8(const wchar_t* wide) {
    int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return std::string();
    std::string out((size_t)n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, &out[0], n, nullptr, nullptr);
    out.resize((size_t)n - 1);
    return out;
}

void wideToGbk(const wchar_t* text, char* out, size_t size) {
    out[0] = '\0';
    if (size == 0) return;
    int n = WideCharToMultiByte(CP_GBK, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return;
    // The whole text is converted first, since the API fails on a short buffer instead of cutting
    // at a character.
    std::vector<char> all((size_t)n);
    WideCharToMultiByte(CP_GBK, 0, text, -1, all.data(), n, nullptr, nullptr);
    // Cut at a character boundary: a GBK lead byte (0x81..0xFE) takes the next byte along.
    size_t len = 0;
    while (all[len] != '\0') {
        // With size 4, the bytes 41 D6 D0 B9 FA advance len to 1, then 3; the next pair would need
        // 5 of the 3 usable bytes, so it is left out whole. A lead byte right before the
        // terminator counts as one, so the loop cannot step over the end.
        size_t step = ((unsigned char)all[len] >= 0x81 && all[len + 1] != '\0') ? 2 : 1;
        if (len + step > size - 1) break;
        len += step;
    }
    memcpy(out, all.data(), len);
    out[len] = '\0';
    SecureZeroMemory(all.data(), all.size());  // may hold the password
}
