// The console's own texts, in code page 936 (GBK) as the gateway and the window show them.
// Source files stay UTF-8; each byte string carries its text in the comment beside it.
#pragma once

extern const char TXT_GATEWAY_ONLINE[];        // log: the gateway passed authentication
extern const char TXT_GATEWAY_OFFLINE[];       // log: the gateway's link was lost
extern const char TXT_STATUS_CONNECTED[];      // status text
extern const char TXT_STATUS_DISCONNECTED[];   // status text
extern const char TXT_REPORT_NOT_CONNECTED[];  // report: sensor not connected
extern const char TXT_REPORT_LOW_BATTERY[];    // report: low battery, sensor not checked
extern const char TXT_REPORT_READING[];        // report: temperature and humidity
extern const char TXT_PORT_EMPTY[];            // panel: port empty
extern const char TXT_PORT_FORMAT[];           // panel: the port's leading number is not 1 to 65535
extern const char TXT_NAME_EMPTY[];            // panel: device name empty
extern const char TXT_PASSWORD_EMPTY[];        // panel: device password empty
extern const char TXT_PORT_IN_USE[];           // log: port taken
extern const char TXT_OPEN_FAILED[];           // log: opening the port failed
extern const char TXT_OPEN_OK[];               // log: listening, waiting for the gateway
extern const char TXT_NOTICE[];                // message box caption
extern const char TXT_BUTTON_START[];          // panel button while stopped
extern const char TXT_BUTTON_STOP[];           // panel button while started
