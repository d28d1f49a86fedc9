#include "server/net_ended.h"

#include <cstring>

void netEndedReset(NetEndedConns* t, uint32_t through) {
    t->stoppedThrough = through;
    memset(t->ended, 0, sizeof(t->ended));
    t->next = 0;
}

void netEndedStop(NetEndedConns* t, uint32_t lastConn) {
    if (netConnAtOrBefore(t->stoppedThrough, lastConn)) t->stoppedThrough = lastConn;
}

void netEndedAdd(NetEndedConns* t, uint32_t conn) {
    t->ended[t->next] = conn;
    t->next = (t->next + 1) % (int)(sizeof(t->ended) / sizeof(t->ended[0]));
}

bool netEndedHas(const NetEndedConns* t, uint32_t conn) {
    if (netConnAtOrBefore(conn, t->stoppedThrough)) return true;
    for (uint32_t e : t->ended)
        if (e == conn) return true;
    return false;
}
