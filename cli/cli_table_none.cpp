// vorstal-cli --table where no terminal library is built in (the Windows builds).
#include "cli/cli_table.h"

bool cliTableCanShow(bool, std::string* why) {
    *why = "--table is not available in this build: the full-screen table needs a Linux terminal";
    return false;
}

bool cliTableOpen(bool, std::string* why) { return cliTableCanShow(false, why); }
void cliTableStep(void (*)(std::vector<BenchRow>*, CliTableTop*)) {}
bool cliTableQuitAsked() { return false; }
bool cliTableTakeLine(std::string*) { return false; }
void cliTableHold(void (*)(std::vector<BenchRow>*, CliTableTop*), bool (*)()) {}
void cliTableClose() {}
