// Reading and writing the default device password in the settings file.
#include "ui/settings.h"

#include <sstream>
#include <vector>
#include "protocol/frame.h"

static std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

static bool readLines(const std::string& path, std::vector<std::string>* lines) {
    std::string text;
    if (!settingsReadFile(path, &text)) return false;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines->push_back(line);
    return true;
}

// Splits "key = value" inside [device]; returns false for other lines.
static bool deviceKey(const std::string& line, bool inDevice, std::string* key, std::string* value) {
    if (!inDevice) return false;
    size_t eq = line.find('=');
    std::string t = trim(line);
    if (eq == std::string::npos || t.empty() || t[0] == ';' || t[0] == '#') return false;
    *key = trim(line.substr(0, eq));
    *value = trim(line.substr(eq + 1));
    return true;
}

static bool sectionHeader(const std::string& line, bool* inDevice) {
    std::string t = trim(line);
    if (t.size() < 2 || t.front() != '[' || t.back() != ']') return false;
    *inDevice = t == "[device]";
    return true;
}

int settingsLoadPassword(const std::string& path, std::string* password, std::string* warning) {
    warning->clear();
    std::vector<std::string> lines;
    if (!readLines(path, &lines)) return SETTINGS_NO_FILE;
    bool inDevice = false;
    std::string plain, sealed;
    bool havePlain = false, haveSealed = false;
    for (const std::string& line : lines) {
        std::string key, value;
        if (sectionHeader(line, &inDevice)) continue;
        if (!deviceKey(line, inDevice, &key, &value)) continue;
        if (key == "password") {
            plain = value;
            havePlain = true;
        } else if (key == "password_protected") {
            sealed = value;
            haveSealed = true;
        }
    }
    if (haveSealed) {
        if (!settingsUnseal(sealed, password)) return SETTINGS_UNREADABLE;
        return SETTINGS_OK;
    }
    if (!havePlain || plain.empty()) return SETTINGS_NO_PASSWORD;
    if (settingsReadableByOthers(path))
        *warning = path +
                   " holds the device password and other users can read it; "
                   "store it again with --store-password to protect it";
    *password = plain;
    return SETTINGS_OK;
}

int settingsStorePassword(const std::string& path, const std::string& password, std::string* error) {
    if (password.size() > NET_NAME_SIZE - 1) {
        *error =
            "the password is longer than 31 bytes, more than the gateway's password can be; nothing stored";
        return 1;
    }
    if (password.find_first_of("\r\n") != std::string::npos || trim(password) != password) {
        *error =
            "the password starts or ends with a blank (or holds a line break), which the settings file "
            "would not give back; nothing stored";
        return 1;
    }
    std::string entry;
    std::string sealed;
    if (settingsSeal(password, &sealed))
        entry = "password_protected=" + sealed;
    else
        entry = "password=" + password;  // protected by the file's mode instead

    std::vector<std::string> lines;
    readLines(path, &lines);
    std::ostringstream out;
    bool inDevice = false, written = false;
    for (const std::string& line : lines) {
        std::string key, value;
        bool header = sectionHeader(line, &inDevice);
        if (!header && deviceKey(line, inDevice, &key, &value) &&
            (key == "password" || key == "password_protected"))
            continue;  // replaced below
        out << line << "\n";
        if (header && inDevice && !written) {
            out << entry << "\n";
            written = true;
        }
    }
    if (!written) out << "[device]\n" << entry << "\n";
    if (!settingsWritePrivate(path, out.str(), error)) return 1;
    return 0;
}
