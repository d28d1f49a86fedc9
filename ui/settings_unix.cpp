// Settings on POSIX: no per-user sealing; the file itself is made private.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "ui/settings.h"

std::string settingsBesideProgram() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) return "./vorstal.ini";
    std::string p(path, (size_t)n);
    return p.substr(0, p.rfind('/') + 1) + "vorstal.ini";
}

bool settingsReadFile(const std::string& path, std::string* content) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    *content = text.str();
    return true;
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
    // A new private file of a name nobody can foresee (mkstemp: O_EXCL, mode 0600),
    // renamed over the old one: the password is never readable by others, not even for a
    // moment, and a failed write loses nothing.
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    std::string tmp = dir + "/.vorstal.ini.XXXXXX";
    int fd = mkstemp(&tmp[0]);
    if (fd < 0) {
        *error = "cannot create a file in " + dir + ": " + strerror(errno);
        return false;
    }
    struct stat made;
    bool ok = fchmod(fd, 0600) == 0 && fstat(fd, &made) == 0 && (made.st_mode & 0777) == 0600 &&
              made.st_uid == geteuid();
    if (!ok) *error = "cannot make " + tmp + " private";
    ok = ok && write(fd, content.data(), content.size()) == (ssize_t)content.size() && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (ok && rename(tmp.c_str(), path.c_str()) == 0) {
        // The rename itself is on disk only once the folder is.
        int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
        if (dfd >= 0) {
            fsync(dfd);
            close(dfd);
        }
        return true;
    }
    if (error->empty()) *error = "cannot write " + path + ": " + strerror(errno);
    unlink(tmp.c_str());
    return false;
}
