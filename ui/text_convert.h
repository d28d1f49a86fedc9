// Conversion of the console's GBK texts to UTF-8 for terminals, files and JSON.
#pragma once

#include <string>

// Converts GBK bytes to UTF-8; a byte sequence that is not GBK becomes U+FFFD.
std::string gbkToUtf8(const std::string& gbk);
// Converts UTF-8 to GBK (for names typed on a UTF-8 terminal); unmappable text becomes '?'.
std::string utf8ToGbk(const std::string& utf8);

// Appends the UTF-8 form of NUL-terminated GBK text to out, byte for byte what gbkToUtf8
// gives, but without a converter per call: each two-byte character is converted once and
// remembered, so a stream of log lines costs a table look-up per character.
void gbkAppendUtf8(const char* gbk, std::string* out);
