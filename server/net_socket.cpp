// The socket seam's steps that read the same on every platform, over the headers that
// server/net_socket_os.h chose.
#include <chrono>

#include "server/net_socket_os.h"

// Lingering switched on with a time of zero makes the close discard unsent data and reset the
// connection, instead of ending it in the orderly way.
void netSockAbort(NetSock sock) {
    if (sock == NET_INVALID_SOCK) return;
    linger lg = {1, 0};
    setsockopt(sock, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&lg), sizeof(lg));
    netSockClose(sock);
}

// Ends both directions but keeps the descriptor, so the caller still has to close it.
void netSockShutdown(NetSock sock) {
    if (sock != NET_INVALID_SOCK) shutdown(sock, NET_SHUT_BOTH);
}

// Returns 0 with the listener in *out, 2 when the port is taken, 1 on any other failure. *step
// names the call that failed and means nothing on success, where it still reads "create".
int netSockListen(uint16_t port, int backlog, NetSock* out, int* err, const char** step, uint32_t at) {
    *out = NET_INVALID_SOCK;
    *err = 0;
    *step = "create";
    NetSock s = (NetSock)socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == NET_INVALID_SOCK) {
        *err = netSockLastError();
        return 1;
    }
    netSockPrepareListener(s);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(at);  // INADDR_ANY is 0
    addr.sin_port = htons(port);
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        *step = "bind";
        *err = netSockLastError();
        // The error code is read before this close, which could overwrite it.
        netSockClose(s);
        return *err == NET_ERR_ADDRINUSE ? 2 : 1;
    }
    if (listen(s, backlog) != 0) {
        *step = "listen";
        *err = netSockLastError();
        netSockClose(s);
        return 1;
    }
    netSockSetNonBlocking(s);  // accept() must never block the network thread
    *out = s;
    return 0;
}

bool netParseIpv4(const char* text, uint32_t* addr) {
    uint32_t value = 0;
    const char* p = text;
    for (int part = 0; part < 4; part++) {
        if (part > 0 && *p++ != '.') return false;
        // "010" is octal to some readers and decimal to others: neither is guessed.
        if (*p < '0' || *p > '9' || (p[0] == '0' && p[1] >= '0' && p[1] <= '9')) return false;
        uint32_t n = 0;
        for (int digits = 0; *p >= '0' && *p <= '9'; digits++, p++) {
            // Stopping at a fourth digit keeps n at 999 or less, so it cannot wrap round before
            // the range test.
            if (digits == 3) return false;
            n = n * 10 + (uint32_t)(*p - '0');
        }
        if (n > 255) return false;
        value = value << 8 | n;
    }
    if (*p != '\0') return false;
    *addr = value;
    return true;
}

// Makes a blocking connection. A given from fixes the source address, while its port stays 0 so
// that the system picks one. The caller owns the returned socket.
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
    netSockSetInt(s, IPPROTO_TCP, TCP_NODELAY, 1);
    return s;
}

// Finds the port the system chose after a bind to port 0; 0 means the query failed.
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
    // When accept fails, from is still zeroed, so the caller gets address 0.
    if (peerAddr) *peerAddr = from.sin_family == AF_INET ? ntohl(from.sin_addr.s_addr) : 0;
    if (s != NET_INVALID_SOCK) netSockPrepareAccepted(s);
    return s;
}

void netSockTuneClient(NetSock sock) {
    netSockSetInt(sock, IPPROTO_TCP, TCP_NODELAY, 1);
    netSockSetInt(sock, SOL_SOCKET, SO_SNDBUF, 262144);
    netSockSetInt(sock, SOL_SOCKET, SO_RCVBUF, 262144);
    netSockSetNonBlocking(sock);
}

// 0 means the peer closed its side; -1 also covers a non-blocking socket with nothing to read.
int netSockRecv(NetSock sock, uint8_t* buf, size_t size) {
    int r = (int)recv(sock, reinterpret_cast<char*>(buf), (int)size, 0);
    return r < 0 ? -1 : r;
}

// The deadline spans the whole buffer, not each send. After a return of 1, part of the data may
// already have gone out.
int netSockSendAll(NetSock sock, const uint8_t* data, size_t len, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (len > 0) {
        int r = (int)send(sock, reinterpret_cast<const char*>(data), (int)len, NET_SEND_FLAGS);
        if (r > 0) {
            data += r;
            len -= (size_t)r;
            continue;
        }
        // A full send buffer is no failure: the loop waits below and tries again.
        if (r < 0 && netSockLastError() != NET_ERR_WOULDBLOCK) return 1;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        // Only the time left is waited: with 1000 ms allowed and 400 spent, at most 600.
        if (left.count() <= 0 || !netSockWaitWritable(sock, (int)left.count())) return 1;
    }
    return 0;
}
