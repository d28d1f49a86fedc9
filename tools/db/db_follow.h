// vorstal-db follow: the benches' results from the line's broker into the results database,
// each unit acknowledged to the broker only once it is stored.
#pragma once

#include <memory>
#include <string>

#include "results/results_conn.h"
#include "results/results_target.h"

struct DbFollowOptions {
    std::string url;                           // mqtt://host[:port] or mqtts://host[:port]
    std::string topic = "vorstal/+/+/result";  // what vorstal-cli --mqtt publishes results to
    std::string clientId;                      // "" for vorstal-db-<host name>
    std::string caFile;                        // certificates to trust for mqtts:// (else the system's)
    std::string user;                          // the broker login, if any
    std::string passwordFile;                  // a file whose first line is the broker password
    std::string password;                      // read from passwordFile by dbFollowCheck
};

// Checks the options before anything opens; false with *why naming the option and the fix.
bool dbFollowCheck(DbFollowOptions* o, std::string* why);

// Follows the broker until SIGINT or SIGTERM, storing each result into target (conn, when
// given, is connected to it already; else the follower connects when the first unit comes).
// Returns 0 at such a stop, 2 when the MQTT client could not be set up.
int dbFollow(const ResultsTarget& target, std::unique_ptr<ResultsConn> conn, const DbFollowOptions& o);
