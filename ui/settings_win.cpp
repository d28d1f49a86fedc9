// Settings on Windows: the password is sealed with the user's data protection (DPAPI).
#include <windows.h>
// After windows.h, which brings the types it needs.
#include <wincrypt.h>

#include <cstdio>
#include <vector>

#include "ui/base64.h"
#include "ui/settings.h"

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
    // A new file of a unique name in the same folder, moved over the old one.
    size_t slash = path.find_last_of("\\/");
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    char tmp[MAX_PATH];
    if (GetTempFileNameA(dir.c_str(), "vst", 0, tmp) == 0) {
        *error = "cannot create a file in " + dir;
        return false;
    }
    FILE* f = fopen(tmp, "wb");
    bool ok = f != nullptr && fwrite(content.data(), 1, content.size(), f) == content.size();
    ok = f != nullptr && fflush(f) == 0 && fclose(f) == 0 && ok;
    if (ok && MoveFileExA(tmp, path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    DeleteFileA(tmp);
    *error = "cannot write " + path;
    return false;
}
