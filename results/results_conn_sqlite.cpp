// The SQLite engine: one file, in WAL mode so that readers never wait for the writer and
// every console of a bench PC can write to it in turn, each waiting up to its busy
// time-out for the others.
#include <sqlite3.h>

#include <charconv>
#include <cstdlib>
#include <unordered_map>

#include "results/results_engines.h"
#include "settings/file_replace.h"

namespace {

class SqliteConn : public ResultsConn {
   public:
    explicit SqliteConn(sqlite3* db) : db_(db) {}
    ~SqliteConn() override {
        for (auto& s : statements_) sqlite3_finalize(s.second);
        sqlite3_close_v2(db_);
    }
    ResultsEngine engine() const override { return RESULTS_SQLITE; }

    bool exec(const std::string& sql, std::string* why) override {
        char* message = nullptr;
        int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
        if (rc == SQLITE_OK) return true;
        *why = message ? message : sqlite3_errstr(rc);
        sqlite3_free(message);
        noteFailure(rc);
        return false;
    }

    bool query(const std::string& sql, const std::vector<ResultsValue>& params, std::vector<ResultsRow>* rows,
               std::string* why) override {
        sqlite3_stmt* st = prepared(sql, why);
        if (!st) return false;
        if (!bind(st, params, why)) {
            sqlite3_reset(st);
            sqlite3_clear_bindings(st);
            return false;
        }
        int columns = sqlite3_column_count(st);
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            if (!rows) continue;
            ResultsRow row(columns);
            for (int c = 0; c < columns; c++) row[c] = cell(st, c);
            rows->push_back(std::move(row));
        }
        bool ok = rc == SQLITE_DONE;
        if (!ok) {
            *why = sqlite3_errmsg(db_);
            noteFailure(sqlite3_extended_errcode(db_));
        }
        // Reset at once: a statement left stepping would hold its read snapshot.
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
        return ok;
    }

    bool unavailable() const override { return unavailable_; }

   private:
    // Statements are kept by their text: a unit's writer runs the same few thousands of times.
    sqlite3_stmt* prepared(const std::string& sql, std::string* why) {
        auto found = statements_.find(sql);
        if (found != statements_.end()) return found->second;
        sqlite3_stmt* st = nullptr;
        int rc = sqlite3_prepare_v2(db_, sql.c_str(), (int)sql.size() + 1, &st, nullptr);
        if (rc != SQLITE_OK || !st) {
            *why = rc != SQLITE_OK ? sqlite3_errmsg(db_) : "no statement in the text";
            noteFailure(rc != SQLITE_OK ? sqlite3_extended_errcode(db_) : SQLITE_MISUSE);
            sqlite3_finalize(st);
            return nullptr;
        }
        statements_.emplace(sql, st);
        return st;
    }

    // $N takes params[N-1], wherever and however often it appears.
    bool bind(sqlite3_stmt* st, const std::vector<ResultsValue>& params, std::string* why) {
        int count = sqlite3_bind_parameter_count(st);
        for (int i = 1; i <= count; i++) {
            const char* name = sqlite3_bind_parameter_name(st, i);
            char* end = nullptr;
            long n = name && name[0] == '$' ? strtol(name + 1, &end, 10) : 0;
            if (n < 1 || *end != '\0' || (size_t)n > params.size()) {
                *why = std::string("parameter ") + (name ? name : "?") + " has no value";
                unavailable_ = false;
                return false;
            }
            const ResultsValue& v = params[(size_t)n - 1];
            int rc = v ? sqlite3_bind_text(st, i, v->data(), (int)v->size(), SQLITE_TRANSIENT)
                       : sqlite3_bind_null(st, i);
            if (rc != SQLITE_OK) {
                *why = sqlite3_errmsg(db_);
                noteFailure(rc);
                return false;
            }
        }
        return true;
    }

    static ResultsValue cell(sqlite3_stmt* st, int c) {
        switch (sqlite3_column_type(st, c)) {
            case SQLITE_NULL:
                return std::nullopt;
            case SQLITE_FLOAT: {
                // The shortest text that reads back as the same double, as PostgreSQL writes it.
                char text[32];
                auto r = std::to_chars(text, text + sizeof(text), sqlite3_column_double(st, c));
                return std::string(text, r.ptr);
            }
            default: {
                const unsigned char* text = sqlite3_column_text(st, c);
                return std::string(text ? (const char*)text : "", (size_t)sqlite3_column_bytes(st, c));
            }
        }
    }

    void noteFailure(int code) {
        switch (code & 0xff) {
            case SQLITE_BUSY:
            case SQLITE_LOCKED:
            case SQLITE_FULL:
            case SQLITE_IOERR:
            case SQLITE_CANTOPEN:
                unavailable_ = true;
                break;
            default:
                unavailable_ = false;
        }
    }

    sqlite3* db_;
    std::unordered_map<std::string, sqlite3_stmt*> statements_;
    bool unavailable_ = false;
};

bool unavailableCode(int code) {
    int primary = code & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED || primary == SQLITE_FULL ||
           primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN;
}

}  // namespace

std::unique_ptr<ResultsConn> resultsConnectSqlite(const std::string& path, int timeoutMs, std::string* why,
                                                  bool* unavailable) {
    *unavailable = false;
    if (path.empty()) {
        *why = "no database file named";
        return nullptr;
    }
    // A device, a FIFO, a folder or a link at the path is not a database of ours to write.
    std::string fault;
    if (!fileReplaceable(path, &fault)) {
        *why = "the database " + fault;
        return nullptr;
    }
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (rc != SQLITE_OK) {
        *why = "cannot open the database " + path + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        *unavailable = unavailableCode(db ? sqlite3_extended_errcode(db) : rc);
        sqlite3_close_v2(db);
        return nullptr;
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, timeoutMs);
    // WAL lets readers on while one writes; NORMAL loses no committed unit on a crash of the
    // program, only the last ones on a power cut, and saves a sync per unit.
    char* message = nullptr;
    rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; PRAGMA synchronous=NORMAL",
                      nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        *why = "cannot use the database " + path + ": " + (message ? message : sqlite3_errstr(rc));
        *unavailable = unavailableCode(rc);
        sqlite3_free(message);
        sqlite3_close_v2(db);
        return nullptr;
    }
    return std::make_unique<SqliteConn>(db);
}
