// Bounded reading on POSIX: opened with O_NONBLOCK, examined by its descriptor.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "settings/file_read.h"

namespace {

// Why what st describes is no file to read whole, or null when it is one.
const char* notRegular(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return "is a folder, not a file";
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return "is a pipe or socket, not a file";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "is a device, not a file";
    if (!S_ISREG(st.st_mode)) return "is not a regular file";
    return nullptr;
}

}  // namespace

bool fileReadBounded(const std::string& path, size_t maxBytes, std::string* content, std::string* error) {
    // O_NONBLOCK: opening a FIFO would otherwise wait for a writer. What was opened is
    // checked by its descriptor, so nothing can be swapped in between check and read.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot read " + path + ": " + strerror(errno);
        return false;
    }
    struct stat st;
    std::string tooLarge = "is larger than " + std::to_string(maxBytes) + " bytes";
    const char* wrong = fstat(fd, &st) != 0 ? "cannot be examined" : notRegular(st);
    if (!wrong && (unsigned long long)st.st_size > maxBytes) wrong = tooLarge.c_str();
    // One byte more than the limit tells a file that grew since fstat.
    std::string text;
    char buf[65536];
    while (!wrong) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = "cannot read " + path + ": " + strerror(errno);
            close(fd);
            return false;
        }
        if (n == 0) break;
        text.append(buf, (size_t)n);
        if (text.size() > maxBytes) wrong = tooLarge.c_str();
    }
    close(fd);
    if (wrong) {
        *error = path + " " + wrong;
        return false;
    }
    *content = std::move(text);
    return true;
}
