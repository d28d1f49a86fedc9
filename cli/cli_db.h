// vorstal-cli's results database (--db): each judged unit stored once its records are
// written, or kept in the spool beside them when the database cannot take it. One
// connection, used only on the main thread between units, never by the network thread.
#pragma once

#include <string>

// How long a store may wait for a locked SQLite file or for a server to answer a connect:
// the main loop's housekeeping waits as long, the network thread not at all.
constexpr int CLI_DB_WAIT_MS = 2000;

// Where a unit went.
enum CliDbState {
    CLI_DB_STORED = 0,  // stored now
    CLI_DB_ALREADY,     // a unit of the same identity was stored before
    CLI_DB_QUEUED,      // kept in the spool: the next unit or vorstal-db import stores it
    CLI_DB_NOT_KEPT,    // neither stored nor spooled: its record file is the only copy
};

struct CliDbOutcome {
    int state = CLI_DB_NOT_KEPT;
    bool refused = false;  // the database refused the unit itself, not for now: it waits for a person
    std::string why;       // why it was not stored; "" when it was
    std::string warning;   // what the spool holds that is no record, for the operator; "" when nothing
};

// False when this build has no results database (the Windows builds).
bool cliDbBuilt();

// Reads target as --db names it and keeps it for cliDbOpen and cliDbStore. *file gets a
// SQLite file's path (for the checks of the outputs beside it), "" for a server. False with
// *why: an empty target, a URL holding a password, a build without a database.
bool cliDbTarget(const std::string& target, std::string* file, std::string* why);

// How messages name the target read by cliDbTarget.
std::string cliDbShown();

enum { CLI_DB_OPEN = 0, CLI_DB_UNAVAILABLE, CLI_DB_REFUSED };
// Connects and brings the schema up to date, once at start-up. CLI_DB_OPEN; or
// CLI_DB_UNAVAILABLE with *why when the database cannot be reached now (units wait in the
// spool until it can); or CLI_DB_REFUSED with *why when it can never be used as it is (a
// newer tool's schema, a file that is no database).
int cliDbOpen(std::string* why);

// Stores a unit's record (its text as filed in recordFile; "" when that file could not be
// written) after the units waiting in the spool of recordsFolder, oldest first. What the
// database cannot or will not take is kept in that spool as name.json.
CliDbOutcome cliDbStore(const std::string& record, const std::string& recordFile,
                        const std::string& recordsFolder, const std::string& name);
