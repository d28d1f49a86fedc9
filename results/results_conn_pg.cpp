// The PostgreSQL engine, on libpq: the line's server. The password never passes through
// here: libpq finds it itself (PGPASSFILE, ~/.pgpass, the service file).
#include <libpq-fe.h>

#include <algorithm>
#include <cstring>

#include "results/results_engines.h"

namespace {

// libpq's messages end with a newline, and may hold several lines.
std::string trimmed(const char* message) {
    std::string m = message ? message : "";
    while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
    for (char& c : m)
        if (c == '\n') c = ' ';
    return m.empty() ? "the server gave no reason" : m;
}

// Trying again later may succeed: the connection (08), the server's resources (53), the
// server shutting down (57P), a lock held past our time-out (55P03), a conflict between
// transactions (40001, 40P01).
bool transientState(const char* state) {
    if (!state) return false;
    return strncmp(state, "08", 2) == 0 || strncmp(state, "53", 2) == 0 || strncmp(state, "57P", 3) == 0 ||
           strcmp(state, "55P03") == 0 || strcmp(state, "40001") == 0 || strcmp(state, "40P01") == 0;
}

struct ResultFree {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

class PgConn : public ResultsConn {
   public:
    PgConn(PGconn* conn, int timeoutMs) : conn_(conn), timeoutMs_(timeoutMs) {}
    ~PgConn() override { PQfinish(conn_); }
    ResultsEngine engine() const override { return RESULTS_POSTGRES; }

    // Waits for another's lock no longer than SQLite's busy time-out would.
    bool setUp(std::string* why) {
        std::string sql = "SET lock_timeout = " + std::to_string(std::max(timeoutMs_, 1));
        return exec(sql, why);
    }

    bool exec(const std::string& sql, std::string* why) override {
        if (!usable(why)) return false;
        return finished(Result(PQexec(conn_, sql.c_str())), nullptr, why);
    }

    bool query(const std::string& sql, const std::vector<ResultsValue>& params, std::vector<ResultsRow>* rows,
               std::string* why) override {
        if (!usable(why)) return false;
        std::vector<const char*> values;
        values.reserve(params.size());
        for (const ResultsValue& v : params) values.push_back(v ? v->c_str() : nullptr);
        Result r(PQexecParams(conn_, sql.c_str(), (int)values.size(), nullptr, values.data(), nullptr,
                              nullptr, 0));
        return finished(std::move(r), rows, why);
    }

    bool unavailable() const override { return unavailable_; }

   private:
    // A connection lost since the last call is tried once more, then given up for this call.
    bool usable(std::string* why) {
        if (PQstatus(conn_) == CONNECTION_OK) return true;
        PQreset(conn_);
        if (PQstatus(conn_) == CONNECTION_OK) {
            std::string sql = "SET lock_timeout = " + std::to_string(std::max(timeoutMs_, 1));
            if (finished(Result(PQexec(conn_, sql.c_str())), nullptr, why)) return true;
            return false;
        }
        *why = "the connection to the server is lost: " + trimmed(PQerrorMessage(conn_));
        unavailable_ = true;
        return false;
    }

    bool finished(Result r, std::vector<ResultsRow>* rows, std::string* why) {
        ExecStatusType status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
            if (rows && status == PGRES_TUPLES_OK) {
                int n = PQntuples(r.get()), columns = PQnfields(r.get());
                rows->reserve(rows->size() + (size_t)n);
                for (int i = 0; i < n; i++) {
                    ResultsRow row(columns);
                    for (int c = 0; c < columns; c++)
                        if (!PQgetisnull(r.get(), i, c))
                            row[c] =
                                std::string(PQgetvalue(r.get(), i, c), (size_t)PQgetlength(r.get(), i, c));
                    rows->push_back(std::move(row));
                }
            }
            return true;
        }
        const char* state = r ? PQresultErrorField(r.get(), PG_DIAG_SQLSTATE) : nullptr;
        const char* primary = r ? PQresultErrorField(r.get(), PG_DIAG_MESSAGE_PRIMARY) : nullptr;
        *why = trimmed(primary ? primary : PQerrorMessage(conn_));
        unavailable_ = PQstatus(conn_) != CONNECTION_OK || transientState(state);
        return false;
    }

    PGconn* conn_;
    int timeoutMs_;
    bool unavailable_ = false;
};

}  // namespace

std::unique_ptr<ResultsConn> resultsConnectPostgres(const std::string& url, int timeoutMs, std::string* why,
                                                    bool* unavailable) {
    *unavailable = false;
    // The URL is handed to libpq whole (expand_dbname), never taken apart or spliced here;
    // the keywords after it win over the same ones in it.
    std::string seconds = std::to_string(std::max(1, (timeoutMs + 999) / 1000));
    const char* keys[] = {"dbname", "connect_timeout", "application_name", nullptr};
    const char* values[] = {url.c_str(), seconds.c_str(), "vorstal", nullptr};
    PGconn* conn = PQconnectdbParams(keys, values, 1);
    if (!conn) {
        *why = "cannot connect to the database: out of memory";
        return nullptr;
    }
    if (PQstatus(conn) != CONNECTION_OK) {
        *why = "cannot connect to the database: " + trimmed(PQerrorMessage(conn));
        // A password the server asks for and nobody gave will not appear by waiting.
        *unavailable = !PQconnectionNeedsPassword(conn);
        PQfinish(conn);
        return nullptr;
    }
    // Notices ("there is no transaction in progress") are no one's business on stderr.
    PQsetNoticeProcessor(
        conn, [](void*, const char*) {}, nullptr);
    auto pg = std::make_unique<PgConn>(conn, timeoutMs);
    if (!pg->setUp(why)) {
        *unavailable = pg->unavailable();
        return nullptr;
    }
    return pg;
}
