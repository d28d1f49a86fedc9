// Bounded reading on Windows: files reached by their UTF-16 names, examined by handle.
#include <windows.h>

#include "settings/file_read.h"
#include "settings/text_wide_win.h"

namespace {

// Opens path for reading, or for its identity only (access 0), sharing it with everyone.
HANDLE openShared(const std::string& path, DWORD access) {
    // FILE_FLAG_BACKUP_SEMANTICS lets a folder open too, so that it is named for what it is.
    return CreateFileW(utf8ToWide(path).c_str(), access,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

bool fileReadBounded(const std::string& path, size_t maxBytes, std::string* content, std::string* error) {
    HANDLE f = openShared(path, GENERIC_READ);
    if (f == INVALID_HANDLE_VALUE) {
        *error = "cannot read " + path + " (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    // Only a file on a disk: a pipe or a device (NUL, CON) is no file and may never end.
    std::string tooLarge = "is larger than " + std::to_string(maxBytes) + " bytes";
    const char* wrong = nullptr;
    BY_HANDLE_FILE_INFORMATION info;
    LARGE_INTEGER size;
    if (GetFileType(f) != FILE_TYPE_DISK || !GetFileInformationByHandle(f, &info))
        wrong = "is a device or pipe, not a file";
    else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        wrong = "is a folder, not a file";
    else if (!GetFileSizeEx(f, &size) || (unsigned long long)size.QuadPart > maxBytes)
        wrong = tooLarge.c_str();
    // One byte more than the limit tells a file that grew since its size was taken.
    std::string text;
    char buf[65536];
    DWORD n = 0;
    while (!wrong && ReadFile(f, buf, sizeof(buf), &n, nullptr) && n > 0) {
        text.append(buf, n);
        if (text.size() > maxBytes) wrong = tooLarge.c_str();
    }
    CloseHandle(f);
    if (wrong) {
        *error = path + " " + wrong;
        return false;
    }
    *content = std::move(text);
    return true;
}
