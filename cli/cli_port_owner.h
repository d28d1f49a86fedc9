// Who holds a port: said with the port-in-use error so that the operator knows what to end.
#pragma once

#include <cstdint>
#include <string>

// The process listening on TCP port, as "process 1234 (nc)", or "" when the system does not
// say (another user's process, a system without such a view: every Windows). Best effort.
std::string cliPortOwner(uint16_t port);
