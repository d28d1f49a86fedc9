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
    PANEL_PORT_FORMAT = 2,  // not a decimal number from 1 to 65535 (spaces around it allowed)
    PANEL_NAME_EMPTY = 3,
    PANEL_PASSWORD_EMPTY = 4,
};

// Checks the three fields as typed. Returns PANEL_OK and fills out, or the first fault.
int panelCheckParams(const char* portText, const char* name, const char* password, PanelParams* out);

// The message box text (GBK) of a fault, or null for PANEL_OK.
const char* panelParamMessage(int result);
