// What the line asks of its results: a serial's attempts, and the attempts a yield or a
// report counts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "results/results_conn.h"

// Which units count. since/until: a day (YYYY-MM-DD, the whole day) or a time as records
// write it, compared with each unit's start; station and plan (the plan's name) exact.
struct ResultsFilter {
    std::string since, until, station, plan;
};

struct ResultsAttempt {
    int64_t unitId = 0;
    std::string serial, device, station, operatorName, plan, started, day, verdict, endedBy, recordFile;
    int64_t startedMs = 0;
    std::vector<std::string> failedChecks;  // names, in the record's order; only from resultsHistory
};

// Every attempt of serial, oldest first, with its failed checks.
bool resultsHistory(ResultsConn& conn, const std::string& serial, std::vector<ResultsAttempt>* attempts,
                    std::string* why);
// The attempts filter lets through, oldest first, without their checks.
bool resultsAttempts(ResultsConn& conn, const ResultsFilter& filter, std::vector<ResultsAttempt>* attempts,
                     std::string* why);
// Whether text is a day or a time since/until take; false with *why.
bool resultsFilterTimeValid(const std::string& text, std::string* why);
