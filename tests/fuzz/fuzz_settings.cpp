// Fuzz target: the settings reader on arbitrary files, and base64 decoding.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ui/base64.h"
#include "ui/settings.h"
#include "ui/text_convert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text((const char*)data, size);
    std::vector<uint8_t> decoded;
    if (base64Decode(text, &decoded)) {
        std::vector<uint8_t> again;
        if (!base64Decode(base64Encode(decoded), &again) || again != decoded) abort();
    }
    static std::string path = "/tmp/vorstal-fuzz-settings-" + std::to_string(getpid()) + ".ini";
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    std::string password, warning, error;
    int r = settingsLoadPassword(path, &password, &warning, &error);
    if (r == SETTINGS_OK && password.empty()) abort();  // an empty password is never "found"
    if (r == SETTINGS_OK && (password.size() > 31 || !gbkIsExact(password))) abort();      // only exact text
    if ((r == SETTINGS_BAD_FILE || r == SETTINGS_BAD_PASSWORD) && error.empty()) abort();  // always says why
    if (r < SETTINGS_OK || r > SETTINGS_BAD_PASSWORD) abort();
    return 0;
}
