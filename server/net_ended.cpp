/*
 * Answers whether a connection serial is over from a high-water mark plus a ring of single ends,
 * caching the last serial found open; each change that could falsify that cache clears it.
 */
#include "server/net_ended.h"

#include <cstring>

void netEndedReset(NetEndedConns* t, uint32_t through) {
    t->stoppedThrough = through;
    memset(t->ended, 0, sizeof(t->ended));
    t->next = 0;
    t->current = 0;
}

void netEndedStop(NetEndedConns* t, uint32_t lastConn) {
    if (netConnAtOrBefore(t->stoppedThrough, lastConn)) t->stoppedThrough = lastConn;
    t->current = 0;
}

void netEndedAdd(NetEndedConns* t, uint32_t conn) {
    if (t->current == conn) t->current = 0;
    t->ended[t->next] = conn;
    t->next = (t->next + 1) % (int)(sizeof(t->ended) / sizeof(t->ended[0]));
}

bool netEndedHas(NetEndedConns* t, uint32_t conn) {
    // 0 means nothing is cached, so it must not match here.
    if (conn == t->current && conn != 0) return false;
    if (netConnAtOrBefore(conn, t->stoppedThrough)) return true;
    for (uint32_t e : t->ended)
        if (e == conn) return true;
    t->current = conn;
    return false;
}
