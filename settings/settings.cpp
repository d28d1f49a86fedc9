// Reading and writing the default device password in the settings file.
#include "settings/settings.h"

#include <algorithm>
#include <sstream>
#include <vector>

#include "protocol/frame.h"
#include "settings/text_convert.h"

// Keeps small text settings as "key=value" lines under "[section]" headers and rewrites the whole
// file to change one of them. Loading goes from readLines through sectionHeader and sectionKey,
// line by line, and the last matching line wins. Storing checks the value first, then storeEntry
// copies the old lines around the new entry and hands the result to settingsWritePrivate. The two
// passwords share loadSecret and storeSecret, which choose between the sealed and plain forms; the
// records folder uses storeEntry directly. Nothing is cached between calls, so each load sees the
// file as it then is.
static std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Appends to *lines, and on any result but SETTINGS_OK adds nothing. getline drops only the "\n",
// so lines of a CRLF file keep their "\r" until trim takes it off.
static int readLines(const std::string& path, std::vector<std::string>* lines, std::string* error) {
    std::string text;
    int r = settingsReadFile(path, &text, error);
    if (r != SETTINGS_OK) return r;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines->push_back(line);
    return SETTINGS_OK;
}

// Splits "key = value" inside the section being read; returns false for other lines.
static bool sectionKey(const std::string& line, bool inSection, std::string* key, std::string* value) {
    if (!inSection) return false;
    // The first '=' splits, so a value may hold more of them, as base64 padding does: "password =
    // a=b" gives "password" and "a=b". A ';' or '#' starts a comment only at the front of a line;
    // later it belongs to the value.
    size_t eq = line.find('=');
    std::string t = trim(line);
    if (eq == std::string::npos || t.empty() || t[0] == ';' || t[0] == '#') return false;
    *key = trim(line.substr(0, eq));
    *value = trim(line.substr(eq + 1));
    return true;
}

// Returns true for any header, and *inSection then tells whether it is the wanted one; other lines
// leave *inSection alone, so the caller's flag lasts until the next header. The match is exact: "[
// device ]" or "[Device]" does not open "device".
static bool sectionHeader(const std::string& line, const char* section, bool* inSection) {
    std::string t = trim(line);
    if (t.size() < 2 || t.front() != '[' || t.back() != ']') return false;
    *inSection = t.substr(1, t.size() - 2) == section;
    return true;
}

// A secret under [section]: "password" (plain UTF-8) or "password_protected" (sealed,
// which wins). Returns SETTINGS_OK with *secret as stored (the plain form's UTF-8, the
// sealed form's bytes) and *sealed saying which, or the reading's error.
static int loadSecret(const std::string& path, const char* section, std::string* secret, bool* sealed,
                      std::string* error) {
    std::vector<std::string> lines;
    int r = readLines(path, &lines, error);
    if (r != SETTINGS_OK) return r;
    bool inSection = false, havePlain = false, haveSealed = false;
    std::string plain, sealedText;
    for (const std::string& line : lines) {
        std::string key, value;
        if (sectionHeader(line, section, &inSection)) continue;
        if (!sectionKey(line, inSection, &key, &value)) continue;
        if (key == "password") {
            plain = value;
            havePlain = true;
        } else if (key == "password_protected") {
            sealedText = value;
            haveSealed = true;
        }
    }
    *sealed = haveSealed;
    // A sealed entry that does not open is an error even if a plain one stands beside it; there is
    // no falling back.
    if (haveSealed) return settingsUnseal(sealedText, secret) ? SETTINGS_OK : SETTINGS_UNREADABLE;
    if (!havePlain || plain.empty()) return SETTINGS_NO_PASSWORD;
    *secret = plain;
    return SETTINGS_OK;
}

// Writes entry ("key=value") under [section] in place of the lines of keyA and keyB there,
// keeping the file's other lines. Returns 0, or 1 with *error set.
static int storeEntry(const std::string& path, const char* section, const char* keyA, const char* keyB,
                      const std::string& entry, std::string* error) {
    // A file that is there but cannot be read is not replaced: its other lines would be lost.
    std::vector<std::string> lines;
    int r = readLines(path, &lines, error);
    // A missing file passes on with no lines, so the first store creates it.
    if (r == SETTINGS_BAD_FILE) {
        *error += "; nothing stored";
        return 1;
    }
    error->clear();
    std::ostringstream out;
    bool inSection = false, written = false;
    for (const std::string& line : lines) {
        std::string key, value;
        bool header = sectionHeader(line, section, &inSection);
        // Both keys go, wherever the section appears. A sealed line left behind would win over a
        // newly written plain one when loading.
        if (!header && sectionKey(line, inSection, &key, &value) && (key == keyA || key == keyB))
            continue;  // replaced below
        out << line << "\n";
        // The entry goes straight after the section's first header, and written keeps a repeated
        // section from getting it twice. "[device]", "password=old", "x=1" becomes "[device]",
        // "password=new", "x=1".
        if (header && inSection && !written) {
            out << entry << "\n";
            written = true;
        }
    }
    if (!written) out << "[" << section << "]\n" << entry << "\n";
    if (!settingsWritePrivate(path, out.str(), error)) return 1;
    return 0;
}

// Stores secret under [section], sealed where the platform can (else plainUtf8, protected
// by the file's mode), keeping the file's other lines. Returns 0, or 1 with *error set.
static int storeSecret(const std::string& path, const char* section, const std::string& secret,
                       const std::string& plainUtf8, std::string* error) {
    // Loading splits the file at line breaks and trims values, so such a secret would come back
    // changed from the plain form. The check comes before sealing and so holds for both forms.
    if (secret.find_first_of("\r\n") != std::string::npos || trim(secret) != secret) {
        *error =
            "the password starts or ends with a blank (or holds a line break), which the settings file "
            "would not give back; nothing stored";
        return 1;
    }
    std::string entry;
    std::string sealed;
    // On POSIX settingsSeal always returns false, so the plain form is written there.
    if (settingsSeal(secret, &sealed))
        entry = "password_protected=" + sealed;
    else
        entry = "password=" + plainUtf8;

    return storeEntry(path, section, "password", "password_protected", entry, error);
}

bool settingsPasswordUsable(const std::string& password, std::string* why) {
    // The limit counts GBK bytes, not characters: 15 Chinese characters of two bytes each make 30
    // and fit, 16 make 32 and do not.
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

// The sealed form holds GBK bytes and is taken as it is; the plain form is UTF-8 and is converted
// first. *password is set only once every check has passed.
int settingsLoadPassword(const std::string& path, std::string* password, std::string* warning,
                         std::string* error) {
    warning->clear();
    error->clear();
    std::string stored, found, why;
    bool sealed = false;
    int r = loadSecret(path, "device", &stored, &sealed, error);
    if (r != SETTINGS_OK) return r;
    if (sealed) {
        found.swap(stored);
    } else if (!utf8ToGbkExact(stored, &found)) {
        // Never a password with '?' for what did not convert: the gateway would refuse it.
        *error = "the password in " + path + " is not UTF-8 text that code page 936 (GBK) can hold exactly";
        return SETTINGS_BAD_PASSWORD;
    }
    // In the sealed case the swap has left stored empty, so this overwrites only the plain form's
    // text.
    std::fill(stored.begin(), stored.end(), '\0');
    // The file may have been edited by hand, so the rules for storing are checked again on
    // loading.
    if (!settingsPasswordUsable(found, &why)) {
        *error = why + " (in " + path + ")";
        std::fill(found.begin(), found.end(), '\0');
        return SETTINGS_BAD_PASSWORD;
    }
    if (!sealed && settingsReadableByOthers(path))
        *warning = path +
                   " holds the device password and other users can read it; "
                   "store it again with --store-password to protect it";
    *password = found;
    return SETTINGS_OK;
}

int settingsStorePassword(const std::string& path, const std::string& password, std::string* error) {
    std::string why;
    if (!settingsPasswordUsable(password, &why)) {
        *error = why + "; nothing stored";
        return 1;
    }
    // Hands over both spellings: the GBK bytes to be sealed, and their UTF-8 for the plain form,
    // matching what settingsLoadPassword expects of each.
    return storeSecret(path, "device", password, gbkToUtf8(password), error);
}

// Unlike the device password, this one is not converted or checked against GBK; loadSecret fills
// *password directly.
int settingsLoadBrokerPassword(const std::string& path, std::string* password, std::string* warning,
                               std::string* error) {
    warning->clear();
    error->clear();
    bool sealed = false;
    int r = loadSecret(path, "mqtt", password, &sealed, error);
    if (r != SETTINGS_OK) return r;
    if (!sealed && settingsReadableByOthers(path))
        *warning = path +
                   " holds the broker password and other users can read it; "
                   "store it again with --store-mqtt-password to protect it";
    return SETTINGS_OK;
}

int settingsStoreBrokerPassword(const std::string& path, const std::string& password, std::string* error) {
    // An empty password is refused because loadSecret reads an empty plain value as no password at
    // all. The upper limit follows from MQTT's two-byte length field.
    if (password.empty() || password.size() > SETTINGS_MAX_BROKER_PASSWORD ||
        password.find('\0') != std::string::npos) {
        *error = "the broker password must be 1 to 65535 bytes without a NUL byte; nothing stored";
        return 1;
    }
    // The same bytes serve both forms, as no conversion is made on loading.
    return storeSecret(path, "mqtt", password, password, error);
}

std::string settingsLoadRecordsFolder(const std::string& path) {
    std::vector<std::string> lines;
    std::string error, folder;
    if (readLines(path, &lines, &error) != SETTINGS_OK) return "";
    bool inSection = false;
    for (const std::string& line : lines) {
        std::string key, value;
        if (sectionHeader(line, "station", &inSection)) continue;
        if (sectionKey(line, inSection, &key, &value) && key == "records") folder = value;
    }
    return folder;
}

int settingsStoreRecordsFolder(const std::string& path, const std::string& folder, std::string* error) {
    // The value must survive sectionKey's trimming and the split into lines: " D:\rec" would come
    // back as "D:\rec".
    if (folder.empty() || folder.find_first_of("\r\n") != std::string::npos || trim(folder) != folder) {
        *error =
            "the folder's name is empty, starts or ends with a blank or holds a line break; nothing stored";
        return 1;
    }
    // This setting has a single key, so it is passed for both of the keys to replace.
    return storeEntry(path, "station", "records", "records", "records=" + folder, error);
}
