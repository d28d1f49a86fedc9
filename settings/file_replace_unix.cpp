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

// The folder and last part of path.
static void splitPath(const std::string& path, std::string* dir, std::string* base) {
    *dir = fileFolderOf(path);
    size_t slash = path.rfind('/');
    *base = slash == std::string::npos ? path : path.substr(slash + 1);
}

// Writes content to a new file of a name nobody can foresee in dir, flushed, with exactly
// mode; its name in *tmp. False with *error and nothing left behind.
static bool writeHidden(const std::string& dir, const std::string& base, const std::string& content,
                        mode_t mode, std::string* tmp, std::string* error) {
    // mkostemp: O_EXCL and mode 0600 from the start, so the content is never readable by
    // others, not even for a moment, unless asked for. The final mode is then set exactly,
    // never derived from the umask: reading it means changing it for the whole process,
    // and a file another thread creates meanwhile would get mode 0666.
    *tmp = dir + "/." + base + ".XXXXXX";
    int fd = mkostemp(&(*tmp)[0], O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot create a file in " + dir + ": " + strerror(errno);
        return false;
    }
    struct stat made;
    bool ok = fchmod(fd, mode) == 0 && fstat(fd, &made) == 0 && (made.st_mode & 0777) == mode &&
              made.st_uid == geteuid();
    if (!ok) *error = "cannot set the mode of " + *tmp;
    ok = ok && write(fd, content.data(), content.size()) == (ssize_t)content.size() && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (ok) return true;
    if (error->empty()) *error = "cannot write " + *tmp + ": " + strerror(errno);
    unlink(tmp->c_str());
    return false;
}

// A rename or a new name is on disk only once its folder is.
static void syncFolder(const std::string& dir) {
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (dfd < 0) return;
    fsync(dfd);
    close(dfd);
}

bool fileReplace(const std::string& path, const std::string& content, bool ownerOnly, std::string* error,
                 bool* replaced) {
    // Renamed over a device, a root's run would replace it for the whole system.
    if (!fileReplaceable(path, error)) return false;
    std::string dir, base, tmp;
    splitPath(path, &dir, &base);
    // A record is for others to read (a line's collector, a CI server); the settings file
    // holds passwords.
    if (!writeHidden(dir, base, content, ownerOnly ? 0600 : 0644, &tmp, error)) return false;
    struct stat old;
    bool existed = lstat(path.c_str(), &old) == 0;
    if (rename(tmp.c_str(), path.c_str()) == 0) {
        if (replaced) *replaced = existed;
        syncFolder(dir);
        return true;
    }
    *error = "cannot write " + path + ": " + strerror(errno);
    unlink(tmp.c_str());
    return false;
}

int fileCreateNew(const std::string& path, const std::string& content, std::string* error) {
    std::string dir, base, tmp;
    splitPath(path, &dir, &base);
    if (!writeHidden(dir, base, content, 0644, &tmp, error)) return FILE_FAILED;
    // link() never replaces: it fails with EEXIST when anything, even a dangling link, lies
    // at path. The whole file gets its name in one step.
    int linked = link(tmp.c_str(), path.c_str());
    int linkErrno = errno;
    unlink(tmp.c_str());
    if (linked == 0) {
        syncFolder(dir);
        return FILE_CREATED;
    }
    if (linkErrno == EEXIST) return FILE_EXISTS;
    if (linkErrno != EPERM && linkErrno != EOPNOTSUPP && linkErrno != ENOSYS) {
        *error = "cannot write " + path + ": " + strerror(linkErrno);
        return FILE_FAILED;
    }
    // A file system without second names (FAT on a memory stick): the name is taken
    // exclusively first, then written.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        if (errno == EEXIST) return FILE_EXISTS;
        *error = "cannot write " + path + ": " + strerror(errno);
        return FILE_FAILED;
    }
    bool ok = fchmod(fd, 0644) == 0 && write(fd, content.data(), content.size()) == (ssize_t)content.size() &&
              fsync(fd) == 0;
    int writeErrno = errno;
    ok = close(fd) == 0 && ok;
    if (ok) {
        syncFolder(dir);
        return FILE_CREATED;
    }
    // The half-written file is ours: it goes.
    unlink(path.c_str());
    *error = "cannot write " + path + ": " + strerror(writeErrno);
    return FILE_FAILED;
}
