// Builds without the results library (the Windows builds): --db is refused; the records
// folder goes to the line's database with vorstal-db import instead.
#include "cli/cli_db.h"

bool cliDbBuilt() { return false; }

bool cliDbTarget(const std::string&, std::string*, std::string* why) {
    *why = "this build has no results database";
    return false;
}

std::string cliDbShown() { return ""; }

int cliDbOpen(std::string* why) {
    *why = "this build has no results database";
    return CLI_DB_REFUSED;
}

CliDbOutcome cliDbStore(const std::string&, const std::string&, const std::string&, const std::string&) {
    CliDbOutcome out;
    out.why = "this build has no results database";
    return out;
}
