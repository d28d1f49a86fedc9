// What the console says of a unit's way to the results database: the summary's line, and
// the member that the verdict object and the broker's result get.
#pragma once

#include <string>

#include "cli/cli_db.h"

// "stored", "already stored", "queued for the database", "not stored".
const char* cliDbStateName(int state);

// The summary's line: "-- database: stored in TARGET", "-- database: already stored",
// "-- database: queued for the database (why)" (a refusal's why starting "refused: "),
// "-- database: not stored (why)". No line end.
void cliAppendDbText(std::string* out, const CliDbOutcome& outcome, const std::string& target);

// object (one JSON object as the console writes them: keys in alphabetical order, "ts"
// last where there is one) with "database" (cliDbStateName) and, with withWhy when the unit
// was not stored, "database_error" (why), each in its place. object itself when it is no
// object. The broker's result gets no why: a unit's identity leaves out "database" only.
std::string cliJsonWithDb(const std::string& object, const CliDbOutcome& outcome, bool withWhy);
