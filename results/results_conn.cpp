// Picks the engine a target names.
#include "results/results_conn.h"

#include "results/results_engines.h"

// Passes the target's url or path to its engine's connector, whose result, *why and *unavailable
// return unchanged.
std::unique_ptr<ResultsConn> resultsConnect(const ResultsTarget& target, int timeoutMs, std::string* why,
                                            bool* unavailable) {
    *unavailable = false;
    // At zero SQLite doesn't wait for locks, while PostgreSQL still gets connect_timeout 1 and
    // lock_timeout 1 ms.
    if (timeoutMs < 0) timeoutMs = 0;
    if (target.engine == RESULTS_POSTGRES)
        return resultsConnectPostgres(target.url, timeoutMs, why, unavailable);
    // Any engine value but RESULTS_POSTGRES ends up here.
    return resultsConnectSqlite(target.path, timeoutMs, why, unavailable);
}
