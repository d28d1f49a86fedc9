// Settings on Windows: the password is sealed with the user's data protection (DPAPI);
// files are reached by their UTF-16 names.
#include <windows.h>
// After windows.h, which brings the types they need.
#include <bcrypt.h>
#include <wincrypt.h>

#include <cstdint>
#include <string>
#include <vector>

#include "settings/base64.h"
#include "settings/file_replace.h"
#include "settings/settings.h"
#include "settings/text_wide_win.h"

// Windows paths are at most 32,767 characters long.
constexpr DWORD MAX_LONG_PATH = 32768;

std::string settingsBesideProgram() {
    // The buffer grows until the whole path fits: a folder may be deeper than MAX_PATH.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, &path[0], (DWORD)path.size());
        if (n == 0) return ".\\vorstal.ini";
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        if (path.size() >= MAX_LONG_PATH) return ".\\vorstal.ini";
        path.resize(path.size() * 2);
    }
    path.resize(path.find_last_of(L"\\/") + 1);
    return wideToUtf8(path.c_str()) + "vorstal.ini";
}

int settingsReadFile(const std::string& path, std::string* content, std::string* error) {
    HANDLE f = CreateFileW(utf8ToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return SETTINGS_NO_FILE;
        *error = "cannot read " + path + " (error " + std::to_string(e) + ")";
        return SETTINGS_BAD_FILE;
    }
    // Only a file on a disk: a pipe or a device is no settings file and may never end.
    const char* wrong = nullptr;
    BY_HANDLE_FILE_INFORMATION info;
    LARGE_INTEGER size;
    if (GetFileType(f) != FILE_TYPE_DISK || !GetFileInformationByHandle(f, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        wrong = "is not a regular file";
    else if (!GetFileSizeEx(f, &size) || size.QuadPart > (LONGLONG)SETTINGS_MAX_FILE)
        wrong = "is larger than 64 KiB, too large for a settings file";
    // One byte more than the limit tells a file that grew since its size was taken.
    std::string text;
    char buf[4096];
    DWORD n = 0;
    while (!wrong && ReadFile(f, buf, sizeof(buf), &n, nullptr) && n > 0) {
        text.append(buf, n);
        if (text.size() > SETTINGS_MAX_FILE) wrong = "is larger than 64 KiB, too large for a settings file";
    }
    CloseHandle(f);
    if (wrong) {
        *error = path + " " + wrong;
        return SETTINGS_BAD_FILE;
    }
    *content = text;
    return SETTINGS_OK;
}

bool settingsSeal(const std::string& secret, std::string* sealedBase64) {
    DATA_BLOB in = {(DWORD)secret.size(), (BYTE*)secret.data()};
    DATA_BLOB out = {0, nullptr};
    if (!CryptProtectData(&in, L"Vorstal device password", nullptr, nullptr, nullptr,
                          CRYPTPROTECT_UI_FORBIDDEN, &out))
        return false;
    *sealedBase64 = base64Encode(std::vector<uint8_t>(out.pbData, out.pbData + out.cbData));
    LocalFree(out.pbData);
    return true;
}

bool settingsUnseal(const std::string& sealedBase64, std::string* secret) {
    std::vector<uint8_t> blob;
    if (!base64Decode(sealedBase64, &blob)) return false;
    DATA_BLOB in = {(DWORD)blob.size(), blob.data()};
    DATA_BLOB out = {0, nullptr};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return false;
    secret->assign((const char*)out.pbData, out.cbData);
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return true;
}

// Windows protects the file through its folder's access rights; the sealed form is what
// keeps the password from other users.
bool settingsReadableByOthers(const std::string&) { return false; }

bool settingsWritePrivate(const std::string& path, const std::string& content, std::string* error) {
    // A failed write loses nothing: the old file stays until the new one is whole.
    return fileReplace(path, content, true, error);
}
