// Yield counted per serial: a serial's first judged attempt decides its first pass, its
// last judged attempt its final result. Judged means pass, fail or aborted; attempts
// judged "none" or "error" are counted apart and never make a pass. A unit without a
// serial is a serial of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "results/results_query.h"

struct ResultsYield {
    std::string group;     // the group's day, station, operator or plan; "" for all
    int64_t serials = 0;   // serials with a judged attempt
    int64_t attempts = 0;  // every attempt, judged or not
    int64_t firstPass = 0, finalPass = 0;
    int64_t retested = 0;         // serials with more than one judged attempt
    int64_t unjudgedSerials = 0;  // serials with attempts but none judged
    int64_t noneAttempts = 0, errorAttempts = 0;
    double firstPassYield = 0, finalYield = 0;  // fractions of serials; 0 without serials
};

enum ResultsBy {
    RESULTS_BY_NONE = 0,
    RESULTS_BY_DAY,
    RESULTS_BY_STATION,
    RESULTS_BY_OPERATOR,
    RESULTS_BY_PLAN
};

// The yield of attempts (oldest first) as one.
ResultsYield resultsYield(const std::vector<ResultsAttempt>& attempts);
// The yield of each group of attempts, by the attempt's day, station, operator or plan,
// groups sorted by name ("" first: no station given); a serial counts in each group it was
// tested in, by its attempts there.
std::vector<ResultsYield> resultsYieldBy(const std::vector<ResultsAttempt>& attempts, ResultsBy by);
