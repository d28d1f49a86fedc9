// The socket seam on Windows: Winsock 2.2, select(), and the system's random source.
#include "server/net_socket_os.h"
// After winsock2.h, which brings the Windows types it needs.
#include <bcrypt.h>

// Runs the socket seam on Winsock, where each wait fills a select() set with handles and reads the
// answer back from it. Error codes pass through unchanged, since the seam's shared numbers are
// Winsock's own. netSockStartup has to succeed before the other socket calls can work, while the
// random source does not depend on it.
int netSockStartup() {
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 1;
    // WSAStartup can succeed with a lower version than asked for, so the version granted is
    // checked, and the cleanup pairs the start that did succeed.
    if (wsa.wVersion != MAKEWORD(2, 2)) {
        WSACleanup();
        return 1;
    }
    return 0;
}

int netSockLastError() { return WSAGetLastError(); }

std::string netSockErrorText(int err) {
    char text[256];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, (DWORD)err,
                             MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text, sizeof(text), nullptr);
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == '.')) n--;
    // Trimming only shortened n, so the string is built by length; a code without a system text
    // leaves n at 0 and is shown as its number.
    return n > 0 ? std::string(text, n) : "Windows socket error " + std::to_string(err);
}

void netSockClose(NetSock sock) {
    if (sock != NET_INVALID_SOCK) closesocket((SOCKET)sock);
}

void netSockSetNonBlocking(NetSock sock) {
    u_long on = 1;
    ioctlsocket((SOCKET)sock, FIONBIO, &on);
}

void netSockPrepareListener(NetSock) {}

void netSockPrepareAccepted(NetSock) {}

int netSockWaitReadable(const NetSock* socks, int n, int timeoutMs, int* ready) {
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
    // 1500 ms becomes 1 s and 500000 microseconds.
    timeval tv = {timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    int r = select(0, &rd, nullptr, nullptr, &tv);
    if (r <= 0) return r < 0 ? -1 : 0;
    // select() has cut rd down to the readable sockets, so membership now means ready.
    for (int i = 0; i < n; i++) ready[i] = socks[i] != NET_INVALID_SOCK && FD_ISSET((SOCKET)socks[i], &rd);
    return r;
}

bool netSockPeerGone(NetSock sock, int err) {
    if (err == WSAECONNRESET || err == WSAECONNABORTED || err == WSAESHUTDOWN) return true;
    // An orderly close: nothing left to read before the end of the stream. The server's
    // sockets do not block, so this never waits.
    char b;
    // MSG_PEEK leaves a waiting byte for the real read; an open but silent connection gives -1,
    // not 0.
    return recv(sock, &b, 1, MSG_PEEK) == 0;
}

size_t netSockPending(NetSock sock) {
    u_long n = 0;
    return ioctlsocket((SOCKET)sock, FIONREAD, &n) == 0 ? (size_t)n : 0;
}

int netSockWaitWritable(NetSock sock, int ms) {
    fd_set wr, ex;
    FD_ZERO(&wr);
    FD_ZERO(&ex);
    FD_SET((SOCKET)sock, &wr);
    // An exceptional condition ends the wait early but does not count as writable.
    FD_SET((SOCKET)sock, &ex);
    timeval tv = {ms / 1000, (ms % 1000) * 1000};
    return select(0, nullptr, &wr, &ex, &tv) > 0 && FD_ISSET((SOCKET)sock, &wr);
}

int netRandomBytes(uint8_t* buf, size_t n) {
    return BCryptGenRandom(nullptr, buf, (ULONG)n, BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0 ? 0 : 1;
}
