// The terminal console's lines, written straight into UTF-8 from the display's event
// records: the window's log line as text, or one JSON object. Nothing is formatted in
// GBK first and converted, and nothing is read back out of a finished line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/net_events.h"

// "[HH:MM:SS] " of local time timeMs (ms since 1970, UTC).
void cliAppendPrefix(std::string* out, int64_t timeMs);
// The event's log text in UTF-8: byte for byte the window's line after its prefix (a refused
// login, which the window does not show, as cliAppendRefusalText).
void cliAppendEventText(std::string* out, const NetEvent* e);

// A refused login's text: why, the name sent and the peer's address, as
// `login refused: wrong password, name sent "dev001", from 192.0.2.7`. The name is the
// peer's text: shown as UTF-8 in quotes, a quote, backslash or control character escaped.
void cliAppendRefusalText(std::string* out, const NetEvent* e);
// The reason's name in JSON: "wrong-name", "wrong-password", "bad-login-frame",
// "no-challenge", "no-random".
const char* cliRefusalReasonName(int reason);

// "-- status: 未连接" (or 已连接), the text line of a status change.
void cliAppendStatusText(std::string* out, bool connected);

// JSON objects, one per line, keys in alphabetical order as the console has always written
// them, "ts" last (local time with milliseconds and the offset from UTC, ISO 8601). An offline
// event says whether its connection had authenticated; a refused login is
// {"address":…,"event":"login-refused","name":…,"reason":…,"text":…}, with "name" null
// when none was sent and "name_cut":true when the name was longer than the event holds.
void cliAppendEventJson(std::string* out, const NetEvent* e);
void cliAppendLogJson(std::string* out, int64_t timeMs, const char* gbkText);
void cliAppendStatusJson(std::string* out, int64_t timeMs, bool connected);
void cliAppendCountJson(std::string* out, int64_t timeMs, int count);
void cliAppendClearJson(std::string* out, int64_t timeMs);

// Appends s as the inside of a JSON string: quote, backslash and control characters
// escaped as JSON requires, everything else (UTF-8 included) as it is.
void cliAppendJsonText(std::string* out, const char* s, size_t n);

// The status a broker keeps for the bench (retained): "device", "dropped" events, "state",
// "transmitters" heard, "ts".
void cliAppendBrokerStatusJson(std::string* out, int64_t timeMs, const char* state, const std::string& device,
                               int transmitters, uint64_t dropped);

// The end of a run that published to a broker: events handed over, dropped by the queue's
// bound, not published by the end. "-- mqtt: ..." or {"event":"mqtt",...}.
void cliAppendBrokerSummaryText(std::string* out, uint64_t events, uint64_t dropped, uint64_t unsent);
void cliAppendBrokerSummaryJson(std::string* out, int64_t timeMs, uint64_t events, uint64_t dropped,
                                uint64_t unsent);

// Unit after unit (--loop). A unit armed, with its serial ("" for none):
// "-- unit 2 armed: serial SN-1, waiting for its gateway" or
// {"event":"armed","serial":"SN-1","unit":2,"ts":...}.
void cliAppendArmedText(std::string* out, uint64_t unit, const std::string& serial);
void cliAppendArmedJson(std::string* out, int64_t timeMs, uint64_t unit, const std::string& serial);
// A unit judged, after its summary: its verdict and the files it was filed in, or why not
// all were written: "-- unit 2 SN-1: fail, records in DIR/SN-1_20261217-195601-2.json, .xml,
// .html" or {"error":...,"event":"unit","files":[...],"serial":...,"unit":2,"verdict":"fail","ts":...}.
void cliAppendUnitText(std::string* out, uint64_t unit, const std::string& serial, const char* verdict,
                       const std::vector<std::string>& files, const std::string& fault);
void cliAppendUnitJson(std::string* out, int64_t timeMs, uint64_t unit, const std::string& serial,
                       const char* verdict, const std::vector<std::string>& files, const std::string& fault);
