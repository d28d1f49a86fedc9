// The platform seam of the link server: Winsock or POSIX sockets, and the operating
// system's cryptographic random source. Nothing else in the core knows the platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#if defined(_WIN32)
typedef uintptr_t NetSock;  // SOCKET
#define NET_INVALID_SOCK ((NetSock) ~(uintptr_t)0)
#else
typedef int NetSock;
#define NET_INVALID_SOCK (-1)
#endif

// Socket error codes the server tells apart, the same on every platform.
constexpr int NET_ERR_ADDRINUSE = 10048;     // WSAEADDRINUSE
constexpr int NET_ERR_WOULDBLOCK = 10035;    // WSAEWOULDBLOCK
constexpr int NET_ERR_NOTSOCK = 10038;       // WSAENOTSOCK
constexpr int NET_ERR_ADDRNOTAVAIL = 10049;  // WSAEADDRNOTAVAIL: no local interface has the address

// Starts the socket library (Winsock 2.2); returns 0 on success, 1 on failure. POSIX: 0.
int netSockStartup();

// Last socket error of this thread, with the three codes above mapped to their numbers.
int netSockLastError();

// Closes sock when it is valid.
void netSockClose(NetSock sock);
// Resets the connection (linger 0) and closes it: the peer sees a receive error.
void netSockAbort(NetSock sock);
// Ends both directions at once without releasing the handle; wakes a thread blocked on it.
void netSockShutdown(NetSock sock);

// Creates an IPv4 TCP socket bound to port on the local address addr (host order; 0, the
// default, for every local address) and listening with the given backlog, non-blocking.
// Returns 0, or 2 when the port is in use, 1 on another failure (with *err set to the socket
// error code and *step to "create", "bind" or "listen").
int netSockListen(uint16_t port, int backlog, NetSock* out, int* err, const char** step, uint32_t addr = 0);

// Reads a numeric IPv4 address, four decimal numbers of 0 to 255 with dots between and no
// leading zeros ("127.0.0.1"), into *addr (host order). False for anything else: no names.
bool netParseIpv4(const char* text, uint32_t* addr);

// The system's words for a socket error code (netSockLastError): "Address already in use".
std::string netSockErrorText(int err);

// Connects to an IPv4 address such as "127.0.0.1" (blocking, Nagle off), from the local
// address from (such as "127.0.0.2") when given. Returns the socket, or NET_INVALID_SOCK
// on failure. Used by the gateway simulator and the tests.
NetSock netSockConnect(const char* ipv4, uint16_t port, const char* from = nullptr);

// Returns the local port a socket is bound to, or 0 on failure.
uint16_t netSockLocalPort(NetSock sock);

// Accepts one connection; returns NET_INVALID_SOCK on failure (NET_ERR_WOULDBLOCK when
// none is waiting). *peerAddr (optional) gets the IPv4 source address, host order.
NetSock netSockAccept(NetSock listener, uint32_t* peerAddr = nullptr);

// Tunes a gateway connection: no Nagle, 256 KiB buffers, non-blocking sends.
void netSockTuneClient(NetSock sock);

constexpr int NET_WAIT_MAX = 128;  // sockets one wait can watch

// Waits up to timeoutMs for any of n (at most NET_WAIT_MAX) sockets (invalid ones are skipped) to become
// readable; sets ready[i]. Returns the number ready, 0 on time-out, -1 on error.
int netSockWaitReadable(const NetSock* socks, int n, int timeoutMs, int* ready);

// After a send on sock failed with error err (netSockLastError): whether the peer has gone,
// reset or closed (its end of stream waiting to be read), rather than not taking the bytes.
bool netSockPeerGone(NetSock sock, int err);

// Receives up to size bytes; returns the count, 0 when the peer closed, -1 on error.
int netSockRecv(NetSock sock, uint8_t* buf, size_t size);

// Bytes that have arrived on sock and are not read yet; 0 on failure.
size_t netSockPending(NetSock sock);

// Sends all len bytes, waiting for room at most timeoutMs in all. Returns 0 when
// everything was sent, 1 when the peer failed or the time ran out.
int netSockSendAll(NetSock sock, const uint8_t* data, size_t len, int timeoutMs);

// Fills buf with n bytes from the operating system's cryptographic random source.
// Returns 0 on success, 1 when the source failed.
int netRandomBytes(uint8_t* buf, size_t n);
