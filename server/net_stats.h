// Link statistics: what the server saw since it was opened, fixed-size and kept with the
// server record (nothing is allocated while it runs). Read them as one consistent copy
// with netServerStats; a bench judges a gateway by them and records them.
#pragma once

#include <cstdint>

// Why a frame (or bytes that never became one) was dropped.
enum NetDropReason {
    NET_DROP_CHECKSUM = 0,      // a whole frame whose CRC did not match
    NET_DROP_LENGTH = 1,        // a length field above the largest payload
    NET_DROP_UNKNOWN_CMD = 2,   // a checked frame with a command the console does not take
    NET_DROP_SHORT_REPORT = 3,  // a data report too short to decode
    NET_DROP_REASONS = 4
};

// Why a connection ended.
enum NetEndCause {
    NET_END_LINK_TIMEOUT = 0,  // the link countdown ran out (or a challenge was never answered)
    NET_END_PEER_CLOSED = 1,   // the peer closed its side (or reset it, found by a reply's send)
    NET_END_RECV_ERROR = 2,    // reading failed (reset, or any other socket error)
    NET_END_NOT_READING = 3,   // a reply was not taken in time (or its send failed, the peer still there)
    NET_END_STOP = 4,          // Stop (netServerClose)
    NET_END_REPLACED = 5,      // a pending login made room for a newer one, or lost to the gateway
    NET_END_CAUSES = 6
};

// The cause's name as the summary, the records and the checks write it ("peer-closed");
// "lost" for a number that is none of them.
const char* netEndCauseName(int cause);

constexpr int NET_STATS_COMMANDS = 8;  // frames by command code 0..7; others count in [0]

// Heartbeat gaps, in ms of netNowMs: from authentication to the first heartbeat, then
// between heartbeats.
struct NetGaps {
    uint64_t count;
    int64_t minMs;  // 0 while count is 0
    int64_t maxMs;
    int64_t sumMs;  // mean = sumMs / count
};

// The gateway's connection: the one that authenticated last (live or ended).
struct NetGatewayLink {
    uint32_t serial;          // connection serial; 0 = no gateway has authenticated since Open
    int32_t live;             // still connected
    int64_t connectedMs;      // wall clock, ms since 1970 UTC
    int64_t authenticatedMs;  // wall clock
    int64_t endedMs;          // wall clock; 0 while live
    int32_t endCause;         // NetEndCause once ended; -1 while live
    int64_t lastBeatMs;       // netNowMs of authentication or of the last heartbeat since
    NetGaps gaps;
    uint64_t framesDropped;  // on this connection, every reason, before and after authentication
    uint64_t bytesSkipped;   // bytes before a frame start on this connection
};

struct NetStats {
    uint64_t connsAccepted;      // taken from the listener and served
    uint64_t connsTurnedAway;    // closed at once: no room (or the gateway is online)
    uint64_t loginsAnswered;     // a challenge was sent
    uint64_t loginsRefusedName;  // the device name did not match
    uint64_t loginsPaced;        // left unanswered while their address was paced
    uint64_t digestsAccepted;
    uint64_t digestsRefused;
    uint64_t heartbeats;
    uint64_t dataReports;                          // decoded and shown
    uint64_t framesByCommand[NET_STATS_COMMANDS];  // checked frames received, by command
    uint64_t bytesReceived;
    uint64_t framesDropped[NET_DROP_REASONS];
    uint64_t bytesSkipped;  // garbage before a frame start (and the rest of a dropped candidate)
    uint64_t linkEnds[NET_END_CAUSES];
    NetGatewayLink gateway;
    uint64_t challengesExpired;  // challenges that ran out unanswered (the link may go on)
};

// A consistent copy of the statistics since the last netServerOpen (Open clears them).
void netServerStats(NetStats* out);
