// A loopback port nobody listens on right now, for tests that start a server.
#pragma once

#include <cstdint>
#include <random>

#include "server/net_socket.h"

// Taken below the kernel's range for ephemeral ports (32768 up on Linux): a port from
// that range may be handed to another test's outgoing connection before the server binds.
inline uint16_t freePort() {
    static std::mt19937 pick{std::random_device{}()};
    std::uniform_int_distribution<int> range(20000, 32000);
    for (int attempt = 0; attempt < 200; attempt++) {
        NetSock s;
        int err;
        const char* step;
        if (netSockListen((uint16_t)range(pick), 1, &s, &err, &step) != 0) continue;
        uint16_t port = netSockLocalPort(s);
        netSockClose(s);
        return port;
    }
    return 0;
}
