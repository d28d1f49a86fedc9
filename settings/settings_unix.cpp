// Settings on POSIX: no per-user sealing; the file itself is made private.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "settings/file_replace.h"
#include "settings/settings.h"

std::string settingsBesideProgram() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) return "./vorstal.ini";
    std::string p(path, (size_t)n);
    return p.substr(0, p.rfind('/') + 1) + "vorstal.ini";
}

int settingsReadFile(const std::string& path, std::string* content, std::string* error) {
    // O_NONBLOCK: opening a FIFO would otherwise wait for a writer. What was opened is
    // checked by its descriptor, so nothing can be swapped in between check and read.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return SETTINGS_NO_FILE;
        *error = "cannot read " + path + ": " + strerror(errno);
        return SETTINGS_BAD_FILE;
    }
    struct stat st;
    const char* wrong = nullptr;
    if (fstat(fd, &st) != 0)
        wrong = "cannot be examined";
    else if (S_ISDIR(st.st_mode))
        wrong = "is a folder, not a settings file";
    else if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))
        wrong = "is a pipe or socket, not a settings file";
    else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        wrong = "is a device, not a settings file";
    else if (!S_ISREG(st.st_mode))
        wrong = "is not a regular file";
    else if ((unsigned long long)st.st_size > SETTINGS_MAX_FILE)
        wrong = "is larger than 64 KiB, too large for a settings file";
    // One byte more than the limit tells a file that grew since fstat.
    std::string text;
    char buf[4096];
    while (!wrong) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = "cannot read " + path + ": " + strerror(errno);
            close(fd);
            return SETTINGS_BAD_FILE;
        }
        if (n == 0) break;
        text.append(buf, (size_t)n);
        if (text.size() > SETTINGS_MAX_FILE) wrong = "is larger than 64 KiB, too large for a settings file";
    }
    close(fd);
    if (wrong) {
        *error = path + " " + wrong;
        return SETTINGS_BAD_FILE;
    }
    *content = text;
    return SETTINGS_OK;
}

bool settingsSeal(const std::string&, std::string*) { return false; }

bool settingsUnseal(const std::string&, std::string*) { return false; }

bool settingsReadableByOthers(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

bool settingsWritePrivate(const std::string& path, const std::string& content, std::string* error) {
    // Never write through a link someone planted, nor over another user's file.
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            *error = path + " is a symbolic link; refusing to write the password through it";
            return false;
        }
        if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
            *error = path + " is not a file of this user; refusing to write the password into it";
            return false;
        }
    }
    // A new private file of a name nobody can foresee, renamed over the old one: the
    // password is never readable by others, and a failed write loses nothing.
    return fileReplace(path, content, true, error);
}
