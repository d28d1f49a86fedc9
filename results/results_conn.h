// One connection to a results database, whichever engine holds it. Every statement is
// written once for both engines: parameters are $1, $2, ... in the order they first
// appear, and every value travels as text (or NULL) both ways; the columns' types convert.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "results/results_target.h"

using ResultsValue = std::optional<std::string>;  // a parameter or a cell: text, or NULL
using ResultsRow = std::vector<ResultsValue>;

class ResultsConn {
   public:
    virtual ~ResultsConn() = default;
    virtual ResultsEngine engine() const = 0;
    // Runs statements without parameters or rows (several may be separated by ';').
    virtual bool exec(const std::string& sql, std::string* why) = 0;
    // Runs one statement with its parameters bound; *rows (when given) gets its rows.
    virtual bool query(const std::string& sql, const std::vector<ResultsValue>& params,
                       std::vector<ResultsRow>* rows, std::string* why) = 0;
    // Whether the last failure is one to try again later: the file locked past the busy
    // time-out, the server down or the connection lost, the disk full. Not a refusal of
    // the statement or of the data.
    virtual bool unavailable() const = 0;
};

// Connects to target, waiting at most timeoutMs for a lock (SQLite's busy time-out) or for
// the server (connect_timeout). SQLite: the file is made when missing, in WAL mode, so
// that several consoles on one bench PC share it. Null with *why, and *unavailable true
// when trying again later may succeed.
std::unique_ptr<ResultsConn> resultsConnect(const ResultsTarget& target, int timeoutMs, std::string* why,
                                            bool* unavailable);
