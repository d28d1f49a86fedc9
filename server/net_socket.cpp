// The platform seam: Winsock on Windows, POSIX sockets elsewhere; the OS random source.
#include "server/net_socket.h"

#include <chrono>

#if defined(_WIN32)
// Room for every socket the network thread waits on; Winsock's default set holds 64.
#define FD_SETSIZE 128
#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h, which brings the Windows types it needs.
#include <bcrypt.h>
typedef int socklen_t;
#define NET_SHUT_BOTH SD_BOTH
#define NET_SEND_FLAGS 0
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#define NET_SHUT_BOTH SHUT_RDWR
#define NET_SEND_FLAGS MSG_NOSIGNAL  // a vanished peer is an error, not a signal
#endif

int netSockStartup() {
#if defined(_WIN32)
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 1;
    if (wsa.wVersion != MAKEWORD(2, 2)) {
        WSACleanup();
        return 1;
    }
#endif
    return 0;
}

int netSockLastError() {
#if defined(_WIN32)
    return WSAGetLastError();
#else
    switch (errno) {
        case EADDRINUSE:
            return NET_ERR_ADDRINUSE;
        case EAGAIN:
            return NET_ERR_WOULDBLOCK;
        case ENOTSOCK:
        case EBADF:
            return NET_ERR_NOTSOCK;
        default:
            return errno;
    }
#endif
}

void netSockClose(NetSock sock) {
    if (sock == NET_INVALID_SOCK) return;
#if defined(_WIN32)
    closesocket((SOCKET)sock);
#else
    close(sock);
#endif
}

void netSockAbort(NetSock sock) {
    if (sock == NET_INVALID_SOCK) return;
    linger lg = {1, 0};
    setsockopt(sock, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&lg), sizeof(lg));
    netSockClose(sock);
}

void netSockShutdown(NetSock sock) {
    if (sock != NET_INVALID_SOCK) shutdown(sock, NET_SHUT_BOTH);
}

// setsockopt takes a const char* option on Winsock and a const void* on POSIX.
static void setIntOption(NetSock sock, int level, int name, int value) {
    setsockopt(sock, level, name, reinterpret_cast<const char*>(&value), sizeof(value));
}

static void setNonBlocking(NetSock sock) {
#if defined(_WIN32)
    u_long on = 1;
    ioctlsocket((SOCKET)sock, FIONBIO, &on);
#else
    fcntl(sock, F_SETFL, fcntl(sock, F_GETFL) | O_NONBLOCK);
#endif
}

int netSockListen(uint16_t port, int backlog, NetSock* out, int* err, const char** step) {
    *out = NET_INVALID_SOCK;
    *err = 0;
    *step = "create";
    NetSock s = (NetSock)socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == NET_INVALID_SOCK) {
        *err = netSockLastError();
        return 1;
    }
#if !defined(_WIN32)
    // POSIX keeps a closed port in TIME_WAIT and refuses it for a minute; this does not
    // let two listeners share a port (Windows already rebinds at once without it).
    setIntOption(s, SOL_SOCKET, SO_REUSEADDR, 1);
#endif
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(port);
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        *step = "bind";
        *err = netSockLastError();
        netSockClose(s);
        return *err == NET_ERR_ADDRINUSE ? 2 : 1;
    }
    if (listen(s, backlog) != 0) {
        *step = "listen";
        *err = netSockLastError();
        netSockClose(s);
        return 1;
    }
    setNonBlocking(s);  // accept() must never block the network thread
    *out = s;
    return 0;
}

NetSock netSockConnect(const char* ipv4, uint16_t port, const char* from) {
    sockaddr_in addr = {}, local = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (inet_pton(AF_INET, ipv4, &addr.sin_addr) != 1) return NET_INVALID_SOCK;
    local.sin_family = AF_INET;
    if (from && inet_pton(AF_INET, from, &local.sin_addr) != 1) return NET_INVALID_SOCK;
    NetSock s = (NetSock)socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == NET_INVALID_SOCK) return s;
    if (from && bind(s, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
        netSockClose(s);
        return NET_INVALID_SOCK;
    }
    if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        netSockClose(s);
        return NET_INVALID_SOCK;
    }
    setIntOption(s, IPPROTO_TCP, TCP_NODELAY, 1);
    return s;
}

uint16_t netSockLocalPort(NetSock sock) {
    sockaddr_in addr = {};
    socklen_t len = sizeof(addr);
    if (getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
    return ntohs(addr.sin_port);
}

NetSock netSockAccept(NetSock listener, uint32_t* peerAddr) {
    sockaddr_in from = {};
    socklen_t fromLen = sizeof(from);
    NetSock s = (NetSock)accept(listener, reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (peerAddr) *peerAddr = from.sin_family == AF_INET ? ntohl(from.sin_addr.s_addr) : 0;
#if !defined(_WIN32)
    // poll() handles any descriptor, but keep descriptors close-on-exec like the rest.
    if (s != NET_INVALID_SOCK) fcntl(s, F_SETFD, FD_CLOEXEC);
#endif
    return s;
}

void netSockTuneClient(NetSock sock) {
    setIntOption(sock, IPPROTO_TCP, TCP_NODELAY, 1);
    setIntOption(sock, SOL_SOCKET, SO_SNDBUF, 262144);
    setIntOption(sock, SOL_SOCKET, SO_RCVBUF, 262144);
    setNonBlocking(sock);
}

int netSockWaitReadable(const NetSock* socks, int n, int timeoutMs, int* ready) {
#if defined(_WIN32)
    static_assert(FD_SETSIZE >= NET_WAIT_MAX, "a wait set holds every socket");
    if (n > NET_WAIT_MAX) return -1;
    int count = 0;
    fd_set rd;
    FD_ZERO(&rd);
    for (int i = 0; i < n; i++) {
        ready[i] = 0;
        if (socks[i] != NET_INVALID_SOCK) {
            FD_SET((SOCKET)socks[i], &rd);
            count++;
        }
    }
    if (count == 0) {
        Sleep((DWORD)timeoutMs);  // select() refuses an empty set on Windows
        return 0;
    }
    timeval tv = {timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    int r = select(0, &rd, nullptr, nullptr, &tv);
    if (r <= 0) return r < 0 ? -1 : 0;
    for (int i = 0; i < n; i++) ready[i] = socks[i] != NET_INVALID_SOCK && FD_ISSET((SOCKET)socks[i], &rd);
    return r;
#else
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
#endif
}

bool netSockPeerGone(NetSock sock, int err) {
#if defined(_WIN32)
    if (err == WSAECONNRESET || err == WSAECONNABORTED || err == WSAESHUTDOWN) return true;
#else
    if (err == EPIPE || err == ECONNRESET || err == ECONNABORTED) return true;
#endif
    // An orderly close: nothing left to read before the end of the stream. Never waits: the
    // server's sockets do not block (and POSIX is told so besides).
    char b;
#if defined(_WIN32)
    return recv(sock, &b, 1, MSG_PEEK) == 0;
#else
    return recv(sock, &b, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
#endif
}

int netSockRecv(NetSock sock, uint8_t* buf, size_t size) {
    int r = (int)recv(sock, reinterpret_cast<char*>(buf), (int)size, 0);
    return r < 0 ? -1 : r;
}

size_t netSockPending(NetSock sock) {
#if defined(_WIN32)
    u_long n = 0;
    return ioctlsocket((SOCKET)sock, FIONREAD, &n) == 0 ? (size_t)n : 0;
#else
    int n = 0;
    return ioctl(sock, FIONREAD, &n) == 0 && n > 0 ? (size_t)n : 0;
#endif
}

// Waits until sock can take more bytes or ms pass; returns nonzero when writable.
static int waitWritable(NetSock sock, int ms) {
#if defined(_WIN32)
    fd_set wr, ex;
    FD_ZERO(&wr);
    FD_ZERO(&ex);
    FD_SET((SOCKET)sock, &wr);
    FD_SET((SOCKET)sock, &ex);
    timeval tv = {ms / 1000, (ms % 1000) * 1000};
    return select(0, nullptr, &wr, &ex, &tv) > 0 && FD_ISSET((SOCKET)sock, &wr);
#else
    pollfd p = {sock, POLLOUT, 0};
    return poll(&p, 1, ms) > 0 && (p.revents & POLLOUT) != 0;
#endif
}

int netSockSendAll(NetSock sock, const uint8_t* data, size_t len, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (len > 0) {
        int r = (int)send(sock, reinterpret_cast<const char*>(data), (int)len, NET_SEND_FLAGS);
        if (r > 0) {
            data += r;
            len -= (size_t)r;
            continue;
        }
        if (r < 0 && netSockLastError() != NET_ERR_WOULDBLOCK) return 1;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0 || !waitWritable(sock, (int)left.count())) return 1;
    }
    return 0;
}

int netRandomBytes(uint8_t* buf, size_t n) {
#if defined(_WIN32)
    return BCryptGenRandom(nullptr, buf, (ULONG)n, BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0 ? 0 : 1;
#else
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
#endif
}
