// The consoles' texts and paths on the wide-character API: GBK (code page 936) and UTF-8
// to UTF-16 and back, whatever the system's ANSI code page is.
#pragma once

#include <cstddef>
#include <string>

// Converts NUL-terminated GBK text to UTF-16.
std::wstring gbkToWide(const char* gbk);

// Converts text to GBK into out (size bytes, NUL-terminated), keeping only whole
// characters that fit in size - 1 bytes. Characters GBK lacks become '?'.
void wideToGbk(const wchar_t* text, char* out, size_t size);

// UTF-8 to UTF-16 and back, for paths and command-line arguments.
std::wstring utf8ToWide(const std::string& utf8);
std::string wideToUtf8(const wchar_t* wide);
