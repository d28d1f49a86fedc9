// Fuzz target: the settings reader on arbitrary files, and base64 decoding. The files are
// written in a folder of the target's own next to its binary, removed when the run ends.
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "settings/base64.h"
#include "settings/settings.h"
#include "settings/text_convert.h"

namespace {

std::string folder, path;
int file = -1;  // kept open: rewriting in place costs less than creating the file anew

void removeFolder() {
    close(file);
    unlink(path.c_str());
    rmdir(folder.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv) {
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    std::string self = n > 0 ? std::string(exe, (size_t)n) : std::string((*argv)[0]);
    std::string name = self + ".XXXXXX";
    if (!mkdtemp(&name[0])) abort();
    folder = name;
    path = folder + "/vorstal.ini";
    file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file < 0) abort();
    atexit(removeFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text((const char*)data, size);
    std::vector<uint8_t> decoded;
    if (base64Decode(text, &decoded)) {
        std::vector<uint8_t> again;
        if (!base64Decode(base64Encode(decoded), &again) || again != decoded) abort();
    }
    if (pwrite(file, data, size, 0) != (ssize_t)size || ftruncate(file, (off_t)size) != 0) abort();
    std::string password, warning, error;
    int r = settingsLoadPassword(path, &password, &warning, &error);
    if (r == SETTINGS_OK && password.empty()) abort();  // an empty password is never "found"
    if (r == SETTINGS_OK && (password.size() > 31 || !gbkIsExact(password))) abort();      // only exact text
    if ((r == SETTINGS_BAD_FILE || r == SETTINGS_BAD_PASSWORD) && error.empty()) abort();  // always says why
    if (r < SETTINGS_OK || r > SETTINGS_BAD_PASSWORD) abort();
    return 0;
}
