// Conversion of the console's GBK texts to UTF-8 for terminals, files and JSON, and the one
// UTF-8 decoder that checks outside text (plans, records) character by character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Converts GBK bytes to UTF-8; a byte sequence that is not GBK becomes U+FFFD.
std::string gbkToUtf8(const std::string& gbk);
// Converts UTF-8 to GBK (for names typed on a UTF-8 terminal); unmappable text becomes '?'.
std::string utf8ToGbk(const std::string& utf8);

// Converts UTF-8 to GBK only when the text converts exactly, both ways: false for bytes
// that are not UTF-8 and for a character GBK cannot hold (*gbk is then cleared). For
// operator text that must not change on its way to the gateway: names and passwords.
bool utf8ToGbkExact(const std::string& utf8, std::string* gbk);
// Whether gbk is GBK text that converts to Unicode and back unchanged.
bool gbkIsExact(const std::string& gbk);

// Appends the UTF-8 form of NUL-terminated GBK text to out, byte for byte what gbkToUtf8
// gives, but without a converter per call: each two-byte character is converted once and
// remembered, so a stream of log lines costs a table look-up per character.
void gbkAppendUtf8(const char* gbk, std::string* out);

// The length of the UTF-8 character at p (n > 0 bytes left) with its code point in *cp, or 0
// when the bytes there are no well-formed UTF-8: overlong forms, surrogates, code points
// past U+10FFFF and a character cut off at the end are not.
size_t utf8Decode(const unsigned char* p, size_t n, uint32_t* cp);
