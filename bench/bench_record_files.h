// A run's records written to files: the test record, the JUnit file and the HTML report.
#pragma once

#include <string>
#include <vector>

#include "bench/bench_checks.h"
#include "bench/bench_record.h"

// Where a run's records go; an empty path is not written.
struct BenchRecordPaths {
    std::string record, junit, report;
};

// Writes each file whole or not at all (readable by others, as reports are): the record
// (benchRecordJson, with its series) and the JUnit file (benchJunitXml) as given; the report
// drawn from the record's text, as vorstal-report draws it from a saved one. Returns what
// could not be written, a line each ("the record was not written: why"); empty when all was.
std::vector<std::string> benchWriteRecords(const BenchRecordPaths& paths, const std::string& recordJson,
                                           const std::string& junitXml);
