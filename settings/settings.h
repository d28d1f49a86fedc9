// The console's settings file (vorstal.ini): the default device password, in the plain
// form shipped with the program or in a protected form written by --store-password, and
// the terminal console's MQTT broker password, kept the same way (--store-mqtt-password).
//
//   [device]
//   password=...                 plain UTF-8; on Linux the file is then private (mode 0600)
//   password_protected=BASE64    Windows: the user's data protection (DPAPI)
//   [mqtt]
//   password=... / password_protected=BASE64
//   [station]
//   records=FOLDER               where the window console files each unit's records
//
// Paths are UTF-8 (on POSIX, the bytes of the name as they are); the Windows part opens
// them by their UTF-16 names, so a folder named in any language works on any Windows.
#pragma once

#include <string>

// The largest settings file read; the real one is a few lines.
constexpr size_t SETTINGS_MAX_FILE = 64 * 1024;

// Results of settingsLoadPassword.
enum {
    SETTINGS_OK = 0,
    SETTINGS_NO_FILE = 1,       // no settings file
    SETTINGS_NO_PASSWORD = 2,   // the file holds no password
    SETTINGS_UNREADABLE = 3,    // a protected password this user or platform cannot open
    SETTINGS_BAD_FILE = 4,      // the file cannot be read, or is no settings file (a folder,
                                // a FIFO, a device, more than SETTINGS_MAX_FILE bytes)
    SETTINGS_BAD_PASSWORD = 5,  // a password the gateway could not be given exactly
};

// Reads the default device password (GBK) from path. *warning gets a line for the operator
// when the file holds a password that other users can read (else it is cleared); *error
// says what is wrong for SETTINGS_BAD_FILE and SETTINGS_BAD_PASSWORD, naming the file.
// The plain form is UTF-8 text, as an editor writes it; it is converted to GBK exactly.
int settingsLoadPassword(const std::string& path, std::string* password, std::string* warning,
                         std::string* error);

// Whether a GBK password can go to the gateway as it is: at most 31 bytes, no NUL, text
// that converts exactly. Returns false with *why set ("the password ...").
bool settingsPasswordUsable(const std::string& password, std::string* why);

// Stores password (GBK) as the default device password in path, in the protected form,
// and keeps the file's other lines. Returns 0, or 1 with *error set: also for a password
// settingsPasswordUsable refuses, one the file could not give back exactly (blanks at
// either end, a line break), or a settings file that exists but cannot be read.
int settingsStorePassword(const std::string& path, const std::string& password, std::string* error);

// The broker password of [mqtt], its bytes as stored (UTF-8 in the plain form). Returns
// SETTINGS_OK, SETTINGS_NO_FILE, SETTINGS_NO_PASSWORD, SETTINGS_UNREADABLE or
// SETTINGS_BAD_FILE; *warning and *error as for the device password.
int settingsLoadBrokerPassword(const std::string& path, std::string* password, std::string* warning,
                               std::string* error);

// The longest password an MQTT login carries.
constexpr size_t SETTINGS_MAX_BROKER_PASSWORD = 65535;

// Stores the broker password in [mqtt], protected as the device password is, keeping the
// file's other lines. Returns 0, or 1 with *error set (an empty password, one longer than
// SETTINGS_MAX_BROKER_PASSWORD, one with a NUL byte, and as settingsStorePassword).
int settingsStoreBrokerPassword(const std::string& path, const std::string& password, std::string* error);

// The window console's records folder ([station] records=, UTF-8); "" when none is set or
// the file cannot be read.
std::string settingsLoadRecordsFolder(const std::string& path);
// Stores it, keeping the file's other lines. Returns 0, or 1 with *error set.
int settingsStoreRecordsFolder(const std::string& path, const std::string& folder, std::string* error);

// Platform parts (settings_unix.cpp / settings_win.cpp).
// vorstal.ini in the running program's folder (in the current folder when the program's
// own path cannot be found).
std::string settingsBesideProgram();
// Reads the whole file at path into *content: only a regular file of at most
// SETTINGS_MAX_FILE bytes, opened without waiting (a FIFO never blocks the reader).
// Returns SETTINGS_OK, SETTINGS_NO_FILE, or SETTINGS_BAD_FILE with *error naming the file.
int settingsReadFile(const std::string& path, std::string* content, std::string* error);
// Seals a secret for this user; false when the platform has no such protection.
bool settingsSeal(const std::string& secret, std::string* sealedBase64);
bool settingsUnseal(const std::string& sealedBase64, std::string* secret);
// Whether users other than the owner may read path.
bool settingsReadableByOthers(const std::string& path);
// Writes content to path so that only the owner can read it, through a new temporary
// file in the same folder and a rename; never through a link and never over another
// user's file. Returns false with *error set on failure.
bool settingsWritePrivate(const std::string& path, const std::string& content, std::string* error);
