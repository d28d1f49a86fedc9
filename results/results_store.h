// The results schema and the writer: one transaction a unit, each unit once.
#pragma once

#include <string>

#include "results/results_conn.h"
#include "results/results_unit.h"

// The schema this build reads and writes; older ones are migrated by resultsMigrate.
constexpr int RESULTS_SCHEMA_VERSION = 1;

// Creates the schema, or brings an older one to RESULTS_SCHEMA_VERSION a step at a time,
// each in a transaction. Refuses a newer schema (a newer tool's database) with *why.
bool resultsMigrate(ResultsConn& conn, std::string* why);

enum ResultsStored { RESULTS_STORED = 0, RESULTS_ALREADY, RESULTS_NOT_STORED };
// Stores unit with its checks, transmitters and links in one transaction; RESULTS_ALREADY
// when a unit with its key is stored. RESULTS_NOT_STORED with *why, and conn.unavailable()
// saying whether to keep it for later.
ResultsStored resultsStore(ResultsConn& conn, const ResultsUnit& unit, std::string* why);
