// The results database of vorstal-cli on the results library: the target read once, one
// connection made at start-up and made again after the database was lost, and the spool
// drained before each unit so that units are stored in the order they were judged.
#include "cli/cli_db.h"

#include <filesystem>
#include <memory>
#include <system_error>

#include "results/results_conn.h"
#include "results/results_spool.h"
#include "results/results_store.h"
#include "results/results_target.h"
#include "results/results_unit.h"

namespace {

// The main thread's alone.
struct CliDb {
    ResultsTarget target;
    std::unique_ptr<ResultsConn> conn;  // null until connected, and again once the database is lost
} db;

// Connects and migrates. CLI_DB_OPEN with db.conn set, else CLI_DB_UNAVAILABLE or CLI_DB_REFUSED with *why.
int connectAndMigrate(std::string* why) {
    bool unavailable = false;
    std::unique_ptr<ResultsConn> conn = resultsConnect(db.target, CLI_DB_WAIT_MS, why, &unavailable);
    if (!conn) return unavailable ? CLI_DB_UNAVAILABLE : CLI_DB_REFUSED;
    if (!resultsMigrate(*conn, why)) return conn->unavailable() ? CLI_DB_UNAVAILABLE : CLI_DB_REFUSED;
    db.conn = std::move(conn);
    return CLI_DB_OPEN;
}

// path made absolute, for a record file found again from any folder.
std::string absolutePath(const std::string& path) {
    if (path.empty()) return path;
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(path, ec);
    return ec ? path : p.lexically_normal().string();
}

// Keeps record in spool as name.json: the outcome of a unit not stored for why.
CliDbOutcome keep(const std::string& spool, const std::string& name, const std::string& record, bool refused,
                  const std::string& why, CliDbOutcome out) {
    out.refused = refused;
    std::string fault;
    if (resultsSpoolPut(spool, name, record, &fault)) {
        out.state = CLI_DB_QUEUED;
        out.why = why;
    } else {
        out.state = CLI_DB_NOT_KEPT;
        out.why = why + "; not kept in " + spool + " either: " + fault;
    }
    return out;
}

}  // namespace

bool cliDbBuilt() { return true; }

bool cliDbTarget(const std::string& target, std::string* file, std::string* why) {
    db = CliDb();
    if (!resultsTargetParse(target, &db.target, why)) return false;
    *file = db.target.engine == RESULTS_SQLITE ? db.target.path : "";
    return true;
}

std::string cliDbShown() { return db.target.shown; }

int cliDbOpen(std::string* why) { return connectAndMigrate(why); }

CliDbOutcome cliDbStore(const std::string& record, const std::string& recordFile,
                        const std::string& recordsFolder, const std::string& name) {
    CliDbOutcome out;
    std::string spool = resultsSpoolFolder(recordsFolder), why;
    ResultsUnit unit;
    // The console's own record: one it cannot read is a fault of the console, kept for a person.
    if (!resultsUnitFromRecord(record, absolutePath(recordFile), &unit, &why))
        return keep(spool, name, record, true, "not a record the database takes: " + why, out);
    if (!db.conn) {
        int connected = connectAndMigrate(&why);
        if (connected != CLI_DB_OPEN) return keep(spool, name, record, connected == CLI_DB_REFUSED, why, out);
    }
    // Those that waited go first; while any is left, this one waits behind them.
    std::string drainWhy;
    ResultsDrain drained = resultsSpoolDrain(*db.conn, spool, &drainWhy);
    if (drained.bad)
        out.warning = spool + ": left in place for a person, the database did not take them: " + drainWhy;
    if (drained.left) {
        db.conn.reset();
        return keep(spool, name, record, false, drainWhy, out);
    }
    ResultsStored stored = resultsStore(*db.conn, unit, &why);
    if (stored == RESULTS_STORED || stored == RESULTS_ALREADY) {
        out.state = stored == RESULTS_STORED ? CLI_DB_STORED : CLI_DB_ALREADY;
        return out;
    }
    bool unavailable = db.conn->unavailable();
    // A server lost stays lost on this connection: the next unit connects again.
    if (unavailable) db.conn.reset();
    return keep(spool, name, record, !unavailable, why, out);
}
