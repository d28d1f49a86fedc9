// vorstal-db import: record files, and folders of them, into the results database.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "results/results_conn.h"

struct DbImportCounts {
    size_t stored = 0;   // new units
    size_t already = 0;  // units the database held before
    size_t bad = 0;      // files that are no record (or cannot be read), reported and skipped
    size_t refused = 0;  // records the database refused, reported
    size_t missing = 0;  // paths that name nothing
    size_t untried = 0;  // files not tried: the database became unavailable
};

// Stores every record that paths name: a file as it is, a folder's *.json files at every
// depth (hidden files, a writer's temporaries, are left alone), records in a db-spool
// folder after all others so that a unit's record_file names its own record rather than
// its queued copy. Each problem is one line on standard error; the rest go on. Stops at the
// first unit the database cannot take for now.
DbImportCounts dbImport(ResultsConn& conn, const std::vector<std::string>& paths);
