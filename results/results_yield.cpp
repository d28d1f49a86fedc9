/*
 * Computes first-pass and final yield from a list of attempts, as one figure or one per group.
 * Both public functions pass pointers into the caller's list to yieldOf, which folds the attempts
 * into one SerialRun per serial and then sums the runs. The attempts must come oldest first, since
 * the first and last judged ones are found by position, not by comparing times.
 */
#include "results/results_yield.h"

#include <map>
#include <unordered_map>

namespace {

// An aborted attempt is judged but is no pass, so it lowers the yield as a fail does.
bool judged(const std::string& verdict) {
    return verdict == "pass" || verdict == "fail" || verdict == "aborted";
}

// One serial's attempts as the yield counts them.
struct SerialRun {
    int judged = 0;
    bool firstPass = false, lastPass = false;
};

// The yield of the attempts at, oldest first: pointers, so that a group costs no copies.
ResultsYield yieldOf(const std::vector<const ResultsAttempt*>& at) {
    ResultsYield y;
    // Holds positions rather than pointers, because runs may move its elements as it grows.
    std::unordered_map<std::string, size_t> index;  // a serial's place in runs
    std::vector<SerialRun> runs;
    index.reserve(at.size());
    for (const ResultsAttempt* p : at) {
        const ResultsAttempt& a = *p;
        y.attempts++;
        if (a.verdict == "none") y.noneAttempts++;
        if (a.verdict == "error") y.errorAttempts++;
        // A unit without a serial cannot be followed to its retest: it is a serial of its own.
        std::string key = a.serial.empty() ? "\x01unit " + std::to_string(a.unitId) : "\x02" + a.serial;
        // emplace keeps an existing entry; for a new one runs.size() is the place the next line
        // fills. The differing first bytes keep a serial "unit 7" apart from the unit with id 7
        // and no serial.
        auto found = index.emplace(std::move(key), runs.size());
        if (found.second) runs.emplace_back();
        SerialRun& s = runs[found.first->second];
        if (!judged(a.verdict)) continue;
        bool pass = a.verdict == "pass";
        // Fail, none, pass gives judged 2, firstPass false and lastPass true: a final pass and a
        // retest, but no first pass.
        if (s.judged == 0) s.firstPass = pass;
        s.lastPass = pass;
        s.judged++;
    }
    for (const SerialRun& s : runs) {
        if (s.judged == 0) {
            y.unjudgedSerials++;
            continue;
        }
        y.serials++;
        y.firstPass += s.firstPass;
        y.finalPass += s.lastPass;
        y.retested += s.judged > 1;
    }
    // Without judged serials the yields keep their 0 instead of dividing by zero.
    if (y.serials > 0) {
        y.firstPassYield = (double)y.firstPass / (double)y.serials;
        y.finalYield = (double)y.finalPass / (double)y.serials;
    }
    return y;
}

}  // namespace

ResultsYield resultsYield(const std::vector<ResultsAttempt>& attempts) {
    std::vector<const ResultsAttempt*> at;
    at.reserve(attempts.size());
    for (const ResultsAttempt& a : attempts) at.push_back(&a);
    return yieldOf(at);
}

std::vector<ResultsYield> resultsYieldBy(const std::vector<ResultsAttempt>& attempts, ResultsBy by) {
    if (by == RESULTS_BY_NONE) return {resultsYield(attempts)};
    std::map<std::string, std::vector<const ResultsAttempt*>> groups;
    for (const ResultsAttempt& a : attempts) {
        const std::string& group = by == RESULTS_BY_DAY       ? a.day
                                   : by == RESULTS_BY_STATION ? a.station
                                   : by == RESULTS_BY_PLAN    ? a.plan
                                                              : a.operatorName;
        // Grouping keeps the order within each group. A serial that fails on one day and passes on
        // the next is a first pass in the second day's group, so group counts need not add up to
        // the whole.
        groups[group].push_back(&a);
    }
    std::vector<ResultsYield> out;
    for (auto& g : groups) {
        out.push_back(yieldOf(g.second));
        out.back().group = g.first;
    }
    return out;
}
