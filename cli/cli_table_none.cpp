// vorstal-cli --table where no terminal library is built in (the Windows builds).
#include "cli/cli_table.h"

bool cliTableCanShow(bool, std::string* why) {
    *why = "--table is not available in this build: the full-screen table needs a Linux terminal";
    return false;
}

bool cliTableOpen(std::string* why) { return cliTableCanShow(false, why); }
void cliTableStep(void (*)(std::vector<BenchRow>*, CliTableTop*)) {}
void cliTableClose() {}
