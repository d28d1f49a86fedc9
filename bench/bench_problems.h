// What is wrong with one transmitter of a test record, by the checks the record asked for:
// the unit report's "problems" column and the results database's, from one set of rules.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench/bench_report_read.h"

// The largest number a limit or reading is taken as, about 30 years in ms: beyond it a
// value is no measurement but a damaged record.
constexpr double BENCH_MAX_SANE_VALUE = 1e12;

// The checks a record asked for, by name, with their limits as the record wrote them.
struct BenchLimits {
    std::map<std::string, const nlohmann::json*> byCheck;  // into the record, which outlives this
    std::vector<int64_t> expected;                         // the ids of expect-ids, sorted, each once

    // Takes a check of the record; false when its expect-ids limit is not a list of ids.
    bool add(const std::string& name, const nlohmann::json& limit);
    bool given(const char* check) const { return byCheck.count(check) != 0; }
    // The limit as a number of a sane size; 0 when it is none.
    double real(const char* check) const;
    // The values a check's limit lets through: a range's min to max, or a reference less and
    // plus its tolerance. False when it has no such limit.
    bool band(const char* check, double* lo, double* hi) const;
};

// The number member key of a value of two (a range's "min" and "max", a reference's "ref"
// and "tol"); false when it has no such number of a sane size.
bool benchPairNumber(const nlohmann::json& v, const char* key, double* out);
// The whole numbers of a list of ids, sorted and each once; false when it held anything else.
bool benchIdsOf(const nlohmann::json& v, std::vector<int64_t>* ids);

// What is wrong with transmitter t (id, at where in the record) by limits: "low battery",
// "weak signal", ...; empty when nothing is. Values it cannot read are noted in r.
std::vector<std::string> benchTransmitterProblems(const BenchLimits& limits, int64_t id,
                                                  const nlohmann::json& t, BenchRecordReader& r,
                                                  const std::string& where);
