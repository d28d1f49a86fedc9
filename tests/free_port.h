// A loopback port nobody listens on right now, for tests that start a server.
#pragma once

#include <cstdint>

#include "server/net_socket.h"

inline uint16_t freePort() {
    NetSock s;
    int err;
    const char* step;
    if (netSockListen(0, 1, &s, &err, &step) != 0) return 0;
    uint16_t port = netSockLocalPort(s);
    netSockClose(s);
    return port;
}
