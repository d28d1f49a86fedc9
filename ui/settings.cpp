// Reading and writing the default device password in the settings file.
#include "ui/settings.h"

#include <algorithm>
#include <sstream>
#include <vector>

#include "protocol/frame.h"
#include "ui/text_convert.h"

// Blanks here are space, tab, CR and LF, so the CR that getline leaves on a CRLF line goes too.
// For " ab\r", b is 1 and e is 2, giving length 2 and "ab"; a text of blanks alone gives "".
static std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Appends the file's lines to lines, without their line feeds; on any result but SETTINGS_OK it
// leaves lines as it was and passes the result on.
static int readLines(const std::string& path, std::vector<std::string>* lines, std::string* error) {
    std::string text;
    int r = settingsReadFile(path, &text, error);
    if (r != SETTINGS_OK) return r;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines->push_back(line);
    return SETTINGS_OK;
}

// Splits "key = value" inside [device]; returns false for other lines.
static bool deviceKey(const std::string& line, bool inDevice, std::string* key, std::string* value) {
    if (!inDevice) return false;
    size_t eq = line.find('=');
    std::string t = trim(line);
    // The split is at the first '=', so "password = a=b" gives the key "password" and the value
    // "a=b". The value is trimmed, which is why settingsStorePassword refuses a password with
    // blanks at its ends.
    if (eq == std::string::npos || t.empty() || t[0] == ';' || t[0] == '#') return false;
    *key = trim(line.substr(0, eq));
    *value = trim(line.substr(eq + 1));
    return true;
}

// Returns true for any "[...]" line and sets inDevice by an exact, case-sensitive match, so every
// other header ends the device section. For other lines inDevice keeps its value, which carries
// the section from line to line.
static bool sectionHeader(const std::string& line, bool* inDevice) {
    std::string t = trim(line);
    if (t.size() < 2 || t.front() != '[' || t.back() != ']') return false;
    *inDevice = t == "[device]";
    return true;
}

bool settingsPasswordUsable(const std::string& password, std::string* why) {
    // The limit counts GBK bytes, not characters, and leaves one byte of NET_NAME_SIZE for the
    // NUL: 16 two-byte characters make 32 bytes and are refused.
    if (password.size() > NET_NAME_SIZE - 1) {
        *why = "the password is longer than 31 bytes, more than the gateway's password can be";
        return false;
    }
    if (password.find('\0') != std::string::npos) {
        *why = "the password holds a NUL byte, which the gateway's password cannot";
        return false;
    }
    if (!gbkIsExact(password)) {
        *why = "the password is not text that code page 936 (GBK) can hold exactly";
        return false;
    }
    return true;
}

// Gives the password in GBK. password is assigned only on SETTINGS_OK, so a caller's value
// survives every failure; when a key is repeated, the last one counts.
int settingsLoadPassword(const std::string& path, std::string* password, std::string* warning,
                         std::string* error) {
    warning->clear();
    error->clear();
    std::vector<std::string> lines;
    int r = readLines(path, &lines, error);
    if (r != SETTINGS_OK) return r;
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
    std::string found, why;
    // A sealed entry wins over a plain one wherever they stand, and one that cannot be unsealed is
    // an error rather than a reason to fall back to the plain text.
    if (haveSealed) {
        if (!settingsUnseal(sealed, &found)) return SETTINGS_UNREADABLE;
    } else {
        if (!havePlain || plain.empty()) return SETTINGS_NO_PASSWORD;
        // Never a password with '?' for what did not convert: the gateway would refuse it.
        if (!utf8ToGbkExact(plain, &found)) {
            *error =
                "the password in " + path + " is not UTF-8 text that code page 936 (GBK) can hold exactly";
            return SETTINGS_BAD_PASSWORD;
        }
    }
    if (!settingsPasswordUsable(found, &why)) {
        *error = why + " (in " + path + ")";
        std::fill(found.begin(), found.end(), '\0');
        return SETTINGS_BAD_PASSWORD;
    }
    if (!haveSealed && settingsReadableByOthers(path))
        *warning = path +
                   " holds the device password and other users can read it; "
                   "store it again with --store-password to protect it";
    *password = found;
    return SETTINGS_OK;
}

// Takes the password in GBK and rewrites the whole file around the new entry, keeping the other
// lines. Returns 0 when stored, or 1 with error set.
int settingsStorePassword(const std::string& path, const std::string& password, std::string* error) {
    std::string why;
    if (!settingsPasswordUsable(password, &why)) {
        *error = why + "; nothing stored";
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
        entry = "password=" + gbkToUtf8(password);  // protected by the file's mode instead

    // A file that is there but cannot be read is not replaced: its other lines would be lost.
    std::vector<std::string> lines;
    int r = readLines(path, &lines, error);
    if (r == SETTINGS_BAD_FILE) {
        *error += "; nothing stored";
        return 1;
    }
    // Text left by the read must go: the POSIX settingsWritePrivate adds its own "cannot write"
    // message only when error is still empty.
    error->clear();
    std::ostringstream out;
    bool inDevice = false, written = false;
    for (const std::string& line : lines) {
        std::string key, value;
        // This runs for every line before deviceKey, because it updates the inDevice flag that
        // deviceKey depends on.
        bool header = sectionHeader(line, &inDevice);
        // Both forms are removed from every [device] section; a sealed entry left behind would win
        // over a new plain one on loading.
        if (!header && deviceKey(line, inDevice, &key, &value) &&
            (key == "password" || key == "password_protected"))
            continue;  // replaced below
        out << line << "\n";
        // The entry goes right under the first [device] header: "[device]", "x=1", "password=old"
        // becomes "[device]", the new entry, "x=1". Later [device] sections get none.
        if (header && inDevice && !written) {
            out << entry << "\n";
            written = true;
        }
    }
    // Reached when no [device] header was found, which includes a file that gave no lines.
    if (!written) out << "[device]\n" << entry << "\n";
    if (!settingsWritePrivate(path, out.str(), error)) return 1;
    return 0;
}
