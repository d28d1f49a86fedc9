// Who holds a port, on Windows: not looked up; the message names the port alone.
#include "cli/cli_port_owner.h"

std::string cliPortOwner(uint16_t) { return ""; }
