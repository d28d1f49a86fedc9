// Replacing a file whole on POSIX: mkstemp in the same folder, fsync, rename.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "settings/file_replace.h"

bool fileReplace(const std::string& path, const std::string& content, bool ownerOnly, std::string* error) {
    // mkstemp: O_EXCL and mode 0600 from the start, so the content is never readable by
    // others, not even for a moment, unless asked for.
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string tmp = dir + "/." + base + ".XXXXXX";
    int fd = mkstemp(&tmp[0]);
    if (fd < 0) {
        *error = "cannot create a file in " + dir + ": " + strerror(errno);
        return false;
    }
    mode_t mode = 0600;
    if (!ownerOnly) {
        mode_t mask = umask(0);  // read without changing: set back at once
        umask(mask);
        mode = 0666 & ~mask;
    }
    struct stat made;
    bool ok = fchmod(fd, mode) == 0 && fstat(fd, &made) == 0 && (made.st_mode & 0777) == mode &&
              made.st_uid == geteuid();
    if (!ok) *error = "cannot set the mode of " + tmp;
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
