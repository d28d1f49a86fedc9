// vorstal-db history and yield: what the database holds, as text for a person or JSON for
// a script.
#pragma once

#include <string>

#include "results/results_conn.h"
#include "results/results_query.h"
#include "results/results_yield.h"

// Prints every attempt of serial, oldest first. Returns 0; 1 when the serial has none (an
// empty array with json) or the database could not be read (the reason on standard error).
int dbHistory(ResultsConn& conn, const std::string& serial, bool json);

// Prints the yield of the units filter lets through, and with by its groups. Returns 0, or 1
// when the database could not be read.
int dbYield(ResultsConn& conn, const ResultsFilter& filter, ResultsBy by, bool json);

// The name --by takes for by ("day", ...); "" for RESULTS_BY_NONE.
const char* dbByName(ResultsBy by);
