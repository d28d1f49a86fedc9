// The control panel's parameter checks, shared by every front end.
#pragma once

#include <cstdint>

#include "protocol/frame.h"

struct PanelParams {
    uint16_t port;
    char name[NET_NAME_SIZE];      // at most 31 bytes
    char password[NET_NAME_SIZE];  // at most 31 bytes
};

// Results, in the order the checks are made; only the first fault is reported.
enum {
    PANEL_OK = 0,
    PANEL_PORT_EMPTY = 1,
    PANEL_PORT_FORMAT = 2,  // its leading number, read as atoi reads it, is not 1 to 65535
    PANEL_NAME_EMPTY = 3,
    PANEL_PASSWORD_EMPTY = 4,
};

// Checks the three fields as typed. Returns PANEL_OK and fills out, or the first fault.
// The port is read as atoi reads it: leading white space, an optional sign, the digits up
// to the first other character (" 9000x" is 9000); only a result of 1 to 65535 is taken.
int panelCheckParams(const char* portText, const char* name, const char* password, PanelParams* out);

// The message box text (GBK) of a fault, or null for PANEL_OK.
const char* panelParamMessage(int result);
