// The floor the link's round trips are measured against: a plain TCP echo of 10 bytes
// over loopback, between this thread and an echo thread.
#pragma once

#include <chrono>
#include <thread>

#include "server/net_socket.h"

class EchoFloor {
   public:
    EchoFloor() {
        int err;
        const char* step;
        netStartup();
        netSockListen(0, 1, &listener_, &err, &step);
        echo_ = std::thread([this] {
            int ready;
            netSockWaitReadable(&listener_, 1, 5000, &ready);
            NetSock s = netSockAccept(listener_);
            uint8_t buf[64];
            int n;
            while ((n = netSockRecv(s, buf, sizeof(buf))) > 0) netSockSendAll(s, buf, (size_t)n, 1000);
            netSockClose(s);
        });
        client_ = netSockConnect("127.0.0.1", netSockLocalPort(listener_));
    }
    ~EchoFloor() {
        netSockClose(client_);
        echo_.join();
        netSockClose(listener_);
    }
    // One round trip, in microseconds.
    double roundTripUs() {
        uint8_t msg[10] = {'Q', 'L', 'T', 'F'}, back[10];
        auto t0 = std::chrono::steady_clock::now();
        netSockSendAll(client_, msg, sizeof(msg), 1000);
        size_t got = 0;
        while (got < sizeof(back)) {
            int n = netSockRecv(client_, back + got, sizeof(back) - got);
            if (n <= 0) break;
            got += (size_t)n;
        }
        return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    }

   private:
    NetSock listener_ = NET_INVALID_SOCK, client_ = NET_INVALID_SOCK;
    std::thread echo_;
};
