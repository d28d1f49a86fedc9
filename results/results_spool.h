// The units a database could not take, kept as record files beside the records until it
// can: the next run stores them, and so does vorstal-db import.
#pragma once

#include <cstddef>
#include <string>

#include "results/results_conn.h"

// The spool of a records folder: its "db-spool" folder.
std::string resultsSpoolFolder(const std::string& recordsFolder);

// Keeps record (a record's text) in the spool under name.json, made when missing; never
// replaces a file (name-2.json, ...). False with *why when it could not be kept.
bool resultsSpoolPut(const std::string& spool, const std::string& name, const std::string& record,
                     std::string* why);

struct ResultsDrain {
    size_t stored = 0, already = 0;  // taken from the spool
    size_t bad = 0;                  // not records: left in place, reported in *why
    size_t left = 0;                 // still waiting: the database became unavailable
};
// Stores every record in the spool, oldest first, removing each one stored or found stored
// already; stops at the first the database cannot take for now. A spool that does not
// exist is empty.
ResultsDrain resultsSpoolDrain(ResultsConn& conn, const std::string& spool, std::string* why);
