// What the line's report reads of the database: the attempts a filter lets through, the
// failing checks counted by name, each unit's limited measurements and the limits they
// were held to, and the details of the units the page lists.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "results/results_conn.h"
#include "results/results_query.h"

// How many units the page lists at most: the newest, and the newest not passed.
constexpr size_t RESULTS_LINE_NEWEST = 1000;
constexpr size_t RESULTS_LINE_NOT_PASSED = 5000;

struct ResultsFailCount {
    std::string check;
    int64_t failures = 0;
};

// One measurement of every unit that has it, and the limit a check held it to.
struct ResultsMeasure {
    std::vector<double> values;   // one a unit, in no order
    bool limited = false;         // some unit in range was checked against a limit
    double limit = 0;             // the limit most units were held to
    int64_t limitUnits = 0;       // how many were
    int64_t otherLimitUnits = 0;  // units held to another limit
};

enum ResultsMeasureKind {
    RESULTS_BATTERY = 0,
    RESULTS_RSSI,
    RESULTS_SILENCE,
    RESULTS_HEARTBEAT_GAP,
    RESULTS_MEASURES
};

// What the page lists of a unit beyond its attempt: its error, and the checks it failed.
struct ResultsUnitDetail {
    int64_t unitId = 0;
    std::string error;
    std::vector<std::string> failedChecks;  // in the record's order
};

struct ResultsLineData {
    std::vector<ResultsAttempt> attempts;  // oldest first
    std::vector<ResultsFailCount> pareto;  // most failures first, then by name
    ResultsMeasure measures[RESULTS_MEASURES];
    std::vector<size_t> listed;              // indexes into attempts of the units listed, newest first
    std::vector<ResultsUnitDetail> details;  // of the listed units not passed, by unitId
};

// The measurement kind's check ("min-battery"), and whether its limit is a lower one.
const char* resultsMeasureCheck(ResultsMeasureKind kind);
bool resultsMeasureLower(ResultsMeasureKind kind);

// Reads what the page of filter needs; false with *why when the database could not be read.
bool resultsLineRead(ResultsConn& conn, const ResultsFilter& filter, ResultsLineData* data, std::string* why);
