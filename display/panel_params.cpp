// The control panel's parameter checks.
#include "display/panel_params.h"

#include <cctype>
#include <cstring>

#include "display/texts.h"

// Reads a port as atoi does: leading white space (isspace), an optional + or -, decimal
// digits up to the first other character, the rest ignored. Returns 0 unless the value is
// 1..65535; digits past 65535 are not accumulated, so no length of text can overflow.
static uint16_t parsePort(const char* s) {
    while (isspace((unsigned char)*s)) s++;
    bool negative = *s == '-';
    if (*s == '+' || *s == '-') s++;
    uint32_t value = 0;
    for (; *s >= '0' && *s <= '9'; s++) {
        if (value <= 65535) value = value * 10 + (uint32_t)(*s - '0');
    }
    if (negative || value < 1 || value > 65535) return 0;
    return (uint16_t)value;
}

static void copyField(char* dst, const char* src) {
    size_t len = strnlen(src, NET_NAME_SIZE - 1);
    memcpy(dst, src, len);
    memset(dst + len, 0, NET_NAME_SIZE - len);
}

int panelCheckParams(const char* portText, const char* name, const char* password, PanelParams* out) {
    if (portText[0] == '\0') return PANEL_PORT_EMPTY;
    uint16_t port = parsePort(portText);
    if (port == 0) return PANEL_PORT_FORMAT;
    if (name[0] == '\0') return PANEL_NAME_EMPTY;
    if (password[0] == '\0') return PANEL_PASSWORD_EMPTY;
    out->port = port;
    copyField(out->name, name);
    copyField(out->password, password);
    return PANEL_OK;
}

const char* panelParamMessage(int result) {
    switch (result) {
        case PANEL_PORT_EMPTY:
            return TXT_PORT_EMPTY;
        case PANEL_PORT_FORMAT:
            return TXT_PORT_FORMAT;
        case PANEL_NAME_EMPTY:
            return TXT_NAME_EMPTY;
        case PANEL_PASSWORD_EMPTY:
            return TXT_PASSWORD_EMPTY;
        default:
            return nullptr;
    }
}
