// Inside the socket seam: the platform's socket headers, chosen once here, and the few
// steps each platform does its own way (server/net_socket_unix.cpp, net_socket_win.cpp).
// Included only by the seam's sources.
#pragma once

#include "server/net_socket.h"

#if defined(_WIN32)
// Room for every socket the network thread waits on; Winsock's default set holds 64.
#define FD_SETSIZE 128
#include <winsock2.h>
#include <ws2tcpip.h>
typedef int socklen_t;
#define NET_SHUT_BOTH SD_BOTH
#define NET_SEND_FLAGS 0
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#define NET_SHUT_BOTH SHUT_RDWR
#define NET_SEND_FLAGS MSG_NOSIGNAL  // a vanished peer is an error, not a signal
#endif

// setsockopt takes a const char* option on Winsock and a const void* on POSIX.
inline void netSockSetInt(NetSock sock, int level, int name, int value) {
    setsockopt(sock, level, name, reinterpret_cast<const char*>(&value), sizeof(value));
}

void netSockSetNonBlocking(NetSock sock);
// A new listening socket before bind: POSIX keeps a closed port in TIME_WAIT and refuses
// it for a minute without SO_REUSEADDR; Windows rebinds at once.
void netSockPrepareListener(NetSock sock);
// A socket just accepted.
void netSockPrepareAccepted(NetSock sock);
// Waits until sock can take more bytes or ms pass; returns nonzero when writable.
int netSockWaitWritable(NetSock sock, int ms);
