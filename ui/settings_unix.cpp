// Settings on POSIX: no per-user sealing; the file itself is made private.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "ui/settings.h"

bool settingsSeal(const std::string&, std::string*) { return false; }

bool settingsUnseal(const std::string&, std::string*) { return false; }

bool settingsReadableByOthers(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

bool settingsWritePrivate(const std::string& path, const std::string& content) {
    // Write a private temporary file and rename it over the old one, so the password is
    // never readable by others, not even for a moment, and a failed write loses nothing.
    std::string tmp = path + ".tmp";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    fchmod(fd, 0600);
    bool ok = write(fd, content.data(), content.size()) == (ssize_t)content.size() && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (ok && rename(tmp.c_str(), path.c_str()) == 0) return true;
    unlink(tmp.c_str());
    return false;
}
