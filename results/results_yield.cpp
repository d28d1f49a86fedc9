#include "results/results_yield.h"

#include <map>
#include <unordered_map>

namespace {

bool judged(const std::string& verdict) {
    return verdict == "pass" || verdict == "fail" || verdict == "aborted";
}

// One serial's attempts as the yield counts them.
struct SerialRun {
    int judged = 0;
    bool firstPass = false, lastPass = false;
};

}  // namespace

ResultsYield resultsYield(const std::vector<ResultsAttempt>& attempts) {
    ResultsYield y;
    std::unordered_map<std::string, SerialRun> serials;
    std::vector<std::string> order;  // each serial once, in the order first seen
    for (const ResultsAttempt& a : attempts) {
        y.attempts++;
        if (a.verdict == "none") y.noneAttempts++;
        if (a.verdict == "error") y.errorAttempts++;
        // A unit without a serial cannot be followed to its retest: it is a serial of its own.
        std::string key = a.serial.empty() ? "\x01unit " + std::to_string(a.unitId) : "\x02" + a.serial;
        auto found = serials.find(key);
        if (found == serials.end()) {
            found = serials.emplace(key, SerialRun{}).first;
            order.push_back(key);
        }
        SerialRun& s = found->second;
        if (!judged(a.verdict)) continue;
        bool pass = a.verdict == "pass";
        if (s.judged == 0) s.firstPass = pass;
        s.lastPass = pass;
        s.judged++;
    }
    for (const std::string& key : order) {
        const SerialRun& s = serials[key];
        if (s.judged == 0) {
            y.unjudgedSerials++;
            continue;
        }
        y.serials++;
        y.firstPass += s.firstPass;
        y.finalPass += s.lastPass;
        y.retested += s.judged > 1;
    }
    if (y.serials > 0) {
        y.firstPassYield = (double)y.firstPass / (double)y.serials;
        y.finalYield = (double)y.finalPass / (double)y.serials;
    }
    return y;
}

std::vector<ResultsYield> resultsYieldBy(const std::vector<ResultsAttempt>& attempts, ResultsBy by) {
    if (by == RESULTS_BY_NONE) return {resultsYield(attempts)};
    std::map<std::string, std::vector<ResultsAttempt>> groups;
    for (const ResultsAttempt& a : attempts) {
        const std::string& group = by == RESULTS_BY_DAY       ? a.day
                                   : by == RESULTS_BY_STATION ? a.station
                                   : by == RESULTS_BY_PLAN    ? a.plan
                                                              : a.operatorName;
        groups[group].push_back(a);
    }
    std::vector<ResultsYield> out;
    for (auto& g : groups) {
        out.push_back(resultsYield(g.second));
        out.back().group = g.first;
    }
    return out;
}
