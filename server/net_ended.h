// Which connections have ended, for a receiver of the session's events that must drop the
// late ones: an event can arrive after its connection's end (another thread reported the
// end first) or after Stop. Connection serials only grow, so Stop ends every serial up to
// the last; the last few ends seen are remembered, more than can be open at once.
#pragma once

#include <cstdint>

#include "server/net_server.h"

struct NetEndedConns {
    uint32_t stoppedThrough = 0;  // Stop ended every connection up to this serial
    uint32_t ended[2 * NET_CONN_MAX] = {};
    int next = 0;
    uint32_t current = 0;  // the last connection found not ended: a flood asks for it each time
};

// Serial order that survives the 32-bit wrap: a is b or came before it.
inline bool netConnAtOrBefore(uint32_t a, uint32_t b) { return (int32_t)(a - b) <= 0; }

// Forgets every end seen; every connection after through counts.
void netEndedReset(NetEndedConns* t, uint32_t through);
// Stop: every connection up to lastConn (what netServerClose returned) has ended.
void netEndedStop(NetEndedConns* t, uint32_t lastConn);
// conn's offline event was seen.
void netEndedAdd(NetEndedConns* t, uint32_t conn);
// True when conn has ended.
bool netEndedHas(NetEndedConns* t, uint32_t conn);
