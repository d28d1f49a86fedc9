// The terminal console's passwords: the device password and the MQTT broker's, read from
// standard input, a prompt, a file or the settings file, and stored.
#include "cli/cli_passwords.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "cli/cli_input.h"
#include "cli/cli_platform.h"
#include "settings/settings.h"

// Reads the device password from standard input (or the terminal, asking) as exact GBK;
// an empty line gives an empty password. False, with the reason shown, for a password that
// cannot go to the gateway as it was given.
static bool readPassword(bool prompt, const char* question, std::string* password) {
    std::string typed, why;
    // Emptied before the read, so that a failed read leaves no earlier password with the caller.
    password->clear();
    // The question counts for a prompt alone: cliResolvePassword passes null for it with prompt
    // false, and it is then not looked at.
    if (!(prompt ? cliReadSecret(question, &typed) : cliReadLineUnlessStopped(&typed))) {
        fprintf(stderr, "vorstal-cli: no password given (%s)\n",
                cliStopRequested() ? "stopped"
                                   : "end of input before a line: give the password on the first line of "
                                     "standard input");
        return false;
    }
    // An empty line succeeds here and the callers differ on it: cliStorePassword refuses to store
    // it, cliResolvePassword hands it on.
    if (typed.empty()) return true;
    // A line cut at the reading limit is refused as too long, whatever its bytes.
    bool converted = typed.size() <= CLI_MAX_LINE && cliTextToGbk(typed, password);
    // Zero bytes replace the characters but the size stays, so the length test below still works
    // on the wiped text. Done before the verdict, it covers the accepted password and the refused
    // ones alike.
    std::fill(typed.begin(), typed.end(), '\0');
    // The length is judged first because converted is false for a cut line too, which would
    // otherwise be reported as an encoding error.
    if (typed.size() > CLI_MAX_LINE)
        why = "the password is longer than 31 bytes, more than the gateway's password can be";
    else if (!converted)
        why =
            "the password is not text that converts exactly to code page 936 (GBK): bytes that are not "
            "text in the terminal's encoding, or a character GBK cannot hold";
    else if (settingsPasswordUsable(*password, &why))
        return true;
    // Overwritten, not emptied: the string may keep its length in zero bytes, so a caller has to
    // go by the false and not by empty().
    std::fill(password->begin(), password->end(), '\0');
    fprintf(stderr, "vorstal-cli: %s\n", why.c_str());
    return false;
}

// Reads the broker password as it is typed (its bytes go to the broker as they are).
static bool readBrokerPassword(bool prompt, std::string* password) {
    // Nothing is converted or judged here. An empty line returns true with an empty string, which
    // cliStorePassword then refuses.
    if (!(prompt ? cliReadSecret("New MQTT broker password: ", password)
                 : cliReadLineUnlessStopped(password))) {
        fprintf(stderr, "vorstal-cli: no password given (%s)\n",
                cliStopRequested() ? "stopped" : "end of input");
        return false;
    }
    return true;
}

bool cliStorePassword(const std::string& config, bool fromStdin, bool broker) {
    std::string password, error;
    // With standard input piped and fromStdin not set, prompt is false as well: the line is read
    // without a question.
    bool prompt = !fromStdin && cliStdinIsTerminal();
    bool given = broker ? readBrokerPassword(prompt, &password)
                        : readPassword(prompt, "New device password: ", &password);
    // A reader that failed has already said why, so this is for the empty password it let through.
    if (given && password.empty()) fprintf(stderr, "vorstal-cli: no password given\n");
    if (!given || password.empty()) {
        fprintf(stderr, "vorstal-cli: nothing stored\n");
        return false;
    }
    // Asked before the store, which makes the file private: afterwards the answer would be lost.
    bool wasOpen = settingsReadableByOthers(config);
    int stored = broker ? settingsStoreBrokerPassword(config, password, &error)
                        : settingsStorePassword(config, password, &error);
    // Overwritten before the result is looked at, so that the return for a failed store is covered
    // too.
    std::fill(password.begin(), password.end(), '\0');
    if (stored != 0) {
        fprintf(stderr, "vorstal-cli: %s\n", error.c_str());
        return false;
    }
    // Said only now: a refused store leaves the file as it was.
    if (wasOpen)
        fprintf(stderr, "vorstal-cli: warning: %s was readable by other users; it is now private\n",
                config.c_str());
    fprintf(stderr, "vorstal-cli: stored the %s password in %s\n", broker ? "MQTT broker" : "device",
            config.c_str());
    return true;
}

bool cliSetUpBroker(const std::string& config, MqttOptions* o, std::string* why) {
    std::string warning, error;
    MqttUrl url;
    // The topic is judged when it was given and the URL has parsed, so *why holds the first reason
    // found and gets the option's name in front.
    if (!mqttParseUrl(o->url, &url, why) || (o->topicGiven && !mqttTopicUsable(o->topic, why))) {
        *why = "--mqtt: " + *why;
        return false;
    }
    if (!o->caFile.empty() && !url.tls) {
        *why = "--mqtt-ca is for an mqtts:// broker: name the broker as mqtts://, or leave out --mqtt-ca";
        return false;
    }
    if (!o->passwordFile.empty() && o->user.empty()) {
        *why = "--mqtt-password-file needs --mqtt-user: give the broker's user name with it";
        return false;
    }
    // Without a user name no password is looked for, and o->password stays as the caller set it.
    if (o->user.empty()) return true;
    if (o->passwordFile.empty()) {
        int r = settingsLoadBrokerPassword(config, &o->password, &warning, &error);
        if (!warning.empty()) fprintf(stderr, "vorstal-cli: warning: %s\n", warning.c_str());
        // These two results stop the run. Others pass, so a settings file with no broker password
        // stored is no error here.
        if (r == SETTINGS_UNREADABLE)
            *why = "the protected broker password in " + config + " cannot be opened by this user";
        if (r == SETTINGS_BAD_FILE) *why = error;
        return r != SETTINGS_UNREADABLE && r != SETTINGS_BAD_FILE;
    }
    return cliReadBrokerPasswordFile("vorstal-cli", o->passwordFile, &o->password, why);
}

bool cliResolvePassword(const std::string& config, bool fromStdin, std::string* password) {
    if (fromStdin) return readPassword(false, nullptr, password);
    std::string warning, error;
    int r = settingsLoadPassword(config, password, &warning, &error);
    if (!warning.empty()) fprintf(stderr, "vorstal-cli: warning: %s\n", warning.c_str());
    if (r == SETTINGS_OK) return true;
    if (r == SETTINGS_BAD_FILE || r == SETTINGS_BAD_PASSWORD) {
        fprintf(stderr, "vorstal-cli: %s\n", error.c_str());
        return false;
    }
    if (r == SETTINGS_UNREADABLE) {
        fprintf(stderr,
                "vorstal-cli: the protected password in %s cannot be opened by this user: run as the user "
                "who stored it, or store it again with --store-password\n",
                config.c_str());
        return false;
    }
    // Reached when the settings file gave neither a password nor one of the errors above. Piped
    // input is not read as a password unless fromStdin asked for it.
    if (cliStdinIsTerminal()) return readPassword(true, "Device password: ", password);
    password->clear();  // the panel check reports the empty password
    return true;
}

bool cliReadBrokerPasswordFile(const char* program, const std::string& path, std::string* password,
                               std::string* why) {
    std::string text, error;
    if (settingsReadFile(path, &text, &error) != SETTINGS_OK) {
        *why = error.empty() ? "cannot read " + path : error;
        return false;
    }
    *password = text.substr(0, text.find('\n'));
    // A file holding "secret\r\n" is cut to "secret\r" at the newline and to "secret" here.
    // Without a newline the whole text is the first line.
    if (!password->empty() && password->back() == '\r') password->pop_back();
    // Wipes the whole file's text, later lines included; the password is a copy of its own.
    std::fill(text.begin(), text.end(), '\0');
    // Tested after the "\r" is gone, so that a first line of "\r\n" alone counts as empty too.
    if (password->empty()) {
        *why = "the first line of " + path + " is empty: no broker password";
        return false;
    }
    // A warning and no refusal: the password is used all the same.
    if (settingsReadableByOthers(path))
        fprintf(stderr, "%s: warning: %s holds the broker password and other users can read it\n", program,
                path.c_str());
    return true;
}
