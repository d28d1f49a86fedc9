// The socket seam on POSIX: error codes, descriptors, poll(), and getrandom().
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "server/net_socket_os.h"

int netSockStartup() { return 0; }

int netSockLastError() {
    switch (errno) {
        case EADDRINUSE:
            return NET_ERR_ADDRINUSE;
        case EADDRNOTAVAIL:
            return NET_ERR_ADDRNOTAVAIL;
        case EAGAIN:
            return NET_ERR_WOULDBLOCK;
        case ENOTSOCK:
        case EBADF:
            return NET_ERR_NOTSOCK;
        default:
            return errno;
    }
}

std::string netSockErrorText(int err) {
    // The codes netSockLastError mapped are told back as the errno they came from.
    int e = err == NET_ERR_ADDRINUSE      ? EADDRINUSE
            : err == NET_ERR_ADDRNOTAVAIL ? EADDRNOTAVAIL
            : err == NET_ERR_WOULDBLOCK   ? EAGAIN
            : err == NET_ERR_NOTSOCK      ? ENOTSOCK
                                          : err;
    return strerror(e);
}

void netSockClose(NetSock sock) {
    if (sock != NET_INVALID_SOCK) close(sock);
}

void netSockSetNonBlocking(NetSock sock) { fcntl(sock, F_SETFL, fcntl(sock, F_GETFL) | O_NONBLOCK); }

// This does not let two listeners share a port.
void netSockPrepareListener(NetSock sock) { netSockSetInt(sock, SOL_SOCKET, SO_REUSEADDR, 1); }

// poll() handles any descriptor, but keep descriptors close-on-exec like the rest.
void netSockPrepareAccepted(NetSock sock) { fcntl(sock, F_SETFD, FD_CLOEXEC); }

int netSockWaitReadable(const NetSock* socks, int n, int timeoutMs, int* ready) {
    pollfd p[NET_WAIT_MAX];
    if (n > NET_WAIT_MAX) return -1;
    for (int i = 0; i < n; i++) {
        ready[i] = 0;
        p[i].fd = socks[i];  // a negative descriptor is ignored by poll()
        p[i].events = POLLIN;
        p[i].revents = 0;
    }
    int r = poll(p, (nfds_t)n, timeoutMs);
    if (r <= 0) return r < 0 ? -1 : 0;
    for (int i = 0; i < n; i++) ready[i] = (p[i].revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) != 0;
    return r;
}

bool netSockPeerGone(NetSock sock, int err) {
    if (err == EPIPE || err == ECONNRESET || err == ECONNABORTED) return true;
    // An orderly close: nothing left to read before the end of the stream.
    char b;
    return recv(sock, &b, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

size_t netSockPending(NetSock sock) {
    int n = 0;
    return ioctl(sock, FIONREAD, &n) == 0 && n > 0 ? (size_t)n : 0;
}

int netSockWaitWritable(NetSock sock, int ms) {
    pollfd p = {sock, POLLOUT, 0};
    return poll(&p, 1, ms) > 0 && (p.revents & POLLOUT) != 0;
}

int netRandomBytes(uint8_t* buf, size_t n) {
    while (n > 0) {
        ssize_t r = getrandom(buf, n, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        buf += r;
        n -= (size_t)r;
    }
    return 0;
}
