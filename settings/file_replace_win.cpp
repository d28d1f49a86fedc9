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

// Whether name (a path's last part) is one of the device names Windows keeps in every
// folder: CON, PRN, AUX, NUL, COM1-9, LPT1-9 (and their superscript digits), CONIN$,
// CONOUT$; whatever case, and with an extension or trailing blanks ("nul.txt", "NUL ").
static bool deviceName(std::string name) {
    name = name.substr(0, name.find_first_of(".:"));
    while (!name.empty() && name.back() == ' ') name.pop_back();
    for (char& c : name)
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    for (const char* d : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (name == d) return true;
    if (name.compare(0, 3, "COM") != 0 && name.compare(0, 3, "LPT") != 0) return false;
    std::string n = name.substr(3);
    return (n.size() == 1 && n[0] >= '1' && n[0] <= '9') || n == "\xC2\xB9" || n == "\xC2\xB2" ||
           n == "\xC2\xB3";
}

bool fileReplaceable(const std::string& path, std::string* why) {
    size_t slash = path.find_last_of("\\/");
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const char* what = nullptr;
    // "\\.\" reaches devices and pipes by name.
    if (deviceName(base) || path.compare(0, 4, "\\\\.\\") == 0 || path.compare(0, 4, "//./") == 0)
        what = "a device";
    std::wstring wide = utf8ToWide(path);
    DWORD attributes = what ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY)
            what = "a folder";
        else if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
            what = "a symbolic link";
        else if (attributes & FILE_ATTRIBUTE_DEVICE)
            what = "a device";
    }
    if (attributes != INVALID_FILE_ATTRIBUTES && !what) {
        // A name the list above misses may still reach a device or a pipe.
        HANDLE f =
            CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (f != INVALID_HANDLE_VALUE) {
            if (GetFileType(f) != FILE_TYPE_DISK) what = "a device";
            CloseHandle(f);
        }
    }
    if (!what) return true;
    *why = path + " is " + what + ", not a regular file: only a regular file is replaced";
    return false;
}

std::string fileFolderOf(const std::string& path) {
    size_t slash = path.find_last_of("\\/");
    if (slash == std::string::npos) return ".";
    // "C:\x.json" is made in "C:\", not in the drive's current folder "C:".
    return path.substr(0, slash == 0 || (slash == 2 && path[1] == ':') ? slash + 1 : slash);
}

int fileFolderCheck(const std::string& folder, std::string* cause) {
    DWORD attributes = GetFileAttributesW(utf8ToWide(folder).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD err = GetLastError();
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return FILE_FOLDER_MISSING;
        *cause = "Windows error " + std::to_string(err);
        return FILE_FOLDER_NOT_WRITABLE;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return FILE_FOLDER_NOT_A_FOLDER;
    // The folder's access list decides, and only making a file there tells.
    std::wstring tmp;
    HANDLE f = createUnique(utf8ToWide(folder), L"probe", &tmp);
    if (f == INVALID_HANDLE_VALUE) {
        *cause = "Windows error " + std::to_string(GetLastError());
        return FILE_FOLDER_NOT_WRITABLE;
    }
    CloseHandle(f);
    DeleteFileW(tmp.c_str());
    return FILE_FOLDER_OK;
}

// Writes content to a new file of a name nobody can foresee in path's folder, flushed; its
// name in *tmp ("" with *error when none could be made). False when the writing failed.
static bool writeHidden(const std::string& path, const std::string& content, std::wstring* tmp,
                        std::string* error) {
    size_t slash = path.find_last_of("\\/");
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    HANDLE f = createUnique(utf8ToWide(dir), utf8ToWide(base), tmp);
    if (f == INVALID_HANDLE_VALUE) {
        tmp->clear();
        *error = "cannot create a file in " + dir;
        return false;
    }
    DWORD written = 0;
    bool ok = WriteFile(f, content.data(), (DWORD)content.size(), &written, nullptr) &&
              written == content.size() && FlushFileBuffers(f);
    return CloseHandle(f) && ok;
}

bool fileReplace(const std::string& path, const std::string& content, bool, std::string* error,
                 bool* replaced) {
    if (!fileReplaceable(path, error)) return false;
    std::wstring tmp;
    bool ok = writeHidden(path, content, &tmp, error);
    if (tmp.empty()) return false;
    std::wstring wide = utf8ToWide(path);
    bool existed = GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
    if (ok && MoveFileExW(tmp.c_str(), wide.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        if (replaced) *replaced = existed;
        return true;
    }
    DeleteFileW(tmp.c_str());
    *error = "cannot write " + path;
    return false;
}

int fileCreateNew(const std::string& path, const std::string& content, std::string* error) {
    std::wstring tmp;
    bool ok = writeHidden(path, content, &tmp, error);
    if (tmp.empty()) return FILE_FAILED;
    // Without MOVEFILE_REPLACE_EXISTING the move fails when anything lies at path.
    if (ok && MoveFileExW(tmp.c_str(), utf8ToWide(path).c_str(), MOVEFILE_WRITE_THROUGH)) return FILE_CREATED;
    DWORD why = GetLastError();
    DeleteFileW(tmp.c_str());
    if (ok && (why == ERROR_ALREADY_EXISTS || why == ERROR_FILE_EXISTS)) return FILE_EXISTS;
    *error = "cannot write " + path;
    return FILE_FAILED;
}
