// The listening port and the one network thread that accepts and receives.
#pragma once

#include <cstdint>

// Starts the socket library once per process. Failure shows up as a failing Open.
void netStartup();

// Opens port on every IPv4 address, stores name and password (cut to 31 bytes) and
// makes sure one network thread serves it. Returns 0 on success, 2 when the port is
// in use, 1 on any other failure (nothing is left open then).
int netServerOpen(uint16_t port, const char* name, const char* password);

// The network thread's body; returns 0 when Close has told it to end.
int netThreadProc();

// Input from gateways, in bytes: what the network thread has read and handled (its
// frames shown) since the process began, and that plus what is waiting unread on the
// gateway's socket right now. A console ending its run waits until the first reaches
// what the second was, so that nothing that had reached this machine goes unshown.
uint64_t netInputHandled();
uint64_t netInputArrived();

// Network threads running right now: 0 or 1. A diagnostic for the one-thread rule.
int netThreadsRunning();

// Waits up to timeoutMs for the network thread to end after Close. Returns 0 when no
// network thread is left, 1 on time-out. Only for callers whose display operations
// never wait for the calling thread.
int netServerWaitIdle(int timeoutMs);
