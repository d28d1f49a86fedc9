// The terminal console's view of the display model: plain lines exactly as the window's
// event log shows them (in UTF-8), or one JSON object per line.
#pragma once

#include <chrono>

#include "server/net_events.h"

// Installs the view and routes the session's events through it to the display model;
// with toBroker, every event also goes to the MQTT publisher (cli_mqtt.h).
void cliViewInstall(bool asJson, bool toBroker = false);

// Hands every event to sink as the session reports it, before the display sees it: the run
// driver decides itself which events are its unit's. Call before the server starts.
void cliViewSetJudge(void (*sink)(const NetEvent* e));

// Returns once the network thread has shown everything that had reached this machine
// when called (unless standard output has stalled), so that ending the run loses no
// report already sent; a gateway still sending is followed while it sends, until until
// at most. Returns as soon as giveUp returns true, whatever is left.
void cliWaitNetworkCaughtUp(std::chrono::steady_clock::time_point until, bool (*giveUp)());

// Prints a line of the console's own (GBK) text on standard error, in UTF-8.
void cliPrintError(const char* gbkText);
