// Replacing a file whole on Windows: a new file by its UTF-16 name, flushed, then moved
// over the old one.
#include <windows.h>
// After windows.h, which brings the types it needs.
#include <bcrypt.h>

#include <cstdint>

#include "settings/file_replace.h"
#include "settings/text_wide_win.h"

// Creates a new file of a random name beside path; CREATE_NEW never opens an existing
// file or link. Returns the open handle with *tmp set, or INVALID_HANDLE_VALUE.
static HANDLE createUnique(const std::wstring& dir, const std::wstring& base, std::wstring* tmp) {
    static const char hex[] = "0123456789abcdef";
    for (int attempt = 0; attempt < 8; attempt++) {
        uint8_t r[8];
        if (BCryptGenRandom(nullptr, r, sizeof(r), BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) break;
        *tmp = dir + L"\\" + base + L".";
        for (uint8_t b : r) {
            tmp->push_back((wchar_t)hex[b >> 4]);
            tmp->push_back((wchar_t)hex[b & 15]);
        }
        *tmp += L".tmp";
        HANDLE f =
            CreateFileW(tmp->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (f != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return f;
    }
    return INVALID_HANDLE_VALUE;
}

bool fileReplace(const std::string& path, const std::string& content, bool, std::string* error) {
    size_t slash = path.find_last_of("\\/");
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::wstring tmp;
    HANDLE f = createUnique(utf8ToWide(dir), utf8ToWide(base), &tmp);
    if (f == INVALID_HANDLE_VALUE) {
        *error = "cannot create a file in " + dir;
        return false;
    }
    DWORD written = 0;
    bool ok = WriteFile(f, content.data(), (DWORD)content.size(), &written, nullptr) &&
              written == content.size() && FlushFileBuffers(f);
    ok = CloseHandle(f) && ok;
    if (ok && MoveFileExW(tmp.c_str(), utf8ToWide(path).c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    DeleteFileW(tmp.c_str());
    *error = "cannot write " + path;
    return false;
}
