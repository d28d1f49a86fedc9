// Plan files: a production line's checks in TOML or INI ("expect-ids = \"1-8\""), the
// long option names without their dashes. A plan holds checks, the time-out, the device
// name, the port, the station and the operator, never files, brokers, credentials or the
// unit's serial (it changes per unit): any other key is refused.
#pragma once

#include <string>
#include <utility>
#include <vector>

// The keys a plan may set, and whether key is one of the checks.
bool benchPlanKeyAllowed(const std::string& key);
bool benchPlanKeyIsCheck(const std::string& key);

// Reads plan text into (key, value) pairs in the order written; a list value comes as
// its items joined by commas. Returns false with *error naming the fault: text that is
// not a plan, a section, a key set twice or not allowed, or a plan without any check.
bool benchPlanRead(const std::string& text, std::vector<std::pair<std::string, std::string>>* items,
                   std::string* error);

// Whether text can name a unit, station or operator in the records: UTF-8 of 1 to 128
// bytes without control characters. False with *why.
bool benchUnitTextUsable(const std::string& text, std::string* why);
