// Replacing a file whole on POSIX: mkstemp in the same folder, fsync, rename.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "settings/file_replace.h"

bool fileReplaceable(const std::string& path, std::string* why) {
    struct stat st;
    // lstat: a link is judged as itself, never by what it points to.
    if (lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return true;
    const char* what = S_ISDIR(st.st_mode)                          ? "a folder"
                       : S_ISLNK(st.st_mode)                        ? "a symbolic link"
                       : S_ISFIFO(st.st_mode)                       ? "a FIFO"
                       : S_ISSOCK(st.st_mode)                       ? "a socket"
                       : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device"
                                                                    : "a special file";
    *why = path + " is " + what + ", not a regular file: only a regular file is replaced";
    return false;
}

std::string fileFolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

int fileFolderCheck(const std::string& folder, std::string* cause) {
    struct stat st;
    if (stat(folder.c_str(), &st) != 0) {
        *cause = strerror(errno);
        // A part of the way that is a file is as good as no folder at all.
        return errno == ENOENT    ? FILE_FOLDER_MISSING
               : errno == ENOTDIR ? FILE_FOLDER_NOT_A_FOLDER
                                  : FILE_FOLDER_NOT_WRITABLE;
    }
    if (!S_ISDIR(st.st_mode)) return FILE_FOLDER_NOT_A_FOLDER;
    // Search and write: a file is made there by its name. Also a read-only mount (EROFS).
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        *cause = strerror(errno);
        return FILE_FOLDER_NOT_WRITABLE;
    }
    return FILE_FOLDER_OK;
}

bool fileReplace(const std::string& path, const std::string& content, bool ownerOnly, std::string* error,
                 bool* replaced) {
    // Renamed over a device, a root's run would replace it for the whole system.
    if (!fileReplaceable(path, error)) return false;
    // mkostemp: O_EXCL and mode 0600 from the start, so the content is never readable by
    // others, not even for a moment, unless asked for. The final mode is then set exactly,
    // never derived from the umask: reading it means changing it for the whole process,
    // and a file another thread creates meanwhile would get mode 0666.
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string tmp = dir + "/." + base + ".XXXXXX";
    int fd = mkostemp(&tmp[0], O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot create a file in " + dir + ": " + strerror(errno);
        return false;
    }
    // A record is for others to read (a line's collector, a CI server); the settings file
    // holds passwords.
    mode_t mode = ownerOnly ? 0600 : 0644;
    struct stat made;
    bool ok = fchmod(fd, mode) == 0 && fstat(fd, &made) == 0 && (made.st_mode & 0777) == mode &&
              made.st_uid == geteuid();
    if (!ok) *error = "cannot set the mode of " + tmp;
    ok = ok && write(fd, content.data(), content.size()) == (ssize_t)content.size() && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    struct stat old;
    bool existed = lstat(path.c_str(), &old) == 0;
    if (ok && rename(tmp.c_str(), path.c_str()) == 0) {
        if (replaced) *replaced = existed;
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
