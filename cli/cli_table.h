// vorstal-cli --table: the transmitter table full-screen on a terminal, the run's status,
// count, verdict and checks on top and the keys at the bottom. Driven from the main loop's
// thread only.
#pragma once

#include <string>
#include <vector>

#include "bench/bench_table.h"

// What the top lines show.
struct CliTableTop {
    bool connected = false;
    int count = 0;                                    // distinct transmitters heard, as the log counts them
    std::string verdict;                              // "PASS", "FAIL", "testing", or "no checks"
    std::vector<std::pair<std::string, int>> checks;  // name and BenchOutcome, as requested
};

// Whether the table can be shown: this build has it, standard output is a terminal and,
// with the trace on, standard error is not one (the trace would write over the table).
// False with *why.
bool cliTableCanShow(bool trace, std::string* why);

// Takes over the terminal (alternate screen, keys without echo). False with *why.
bool cliTableOpen(std::string* why);

// One pass of the main loop: reads the keys waiting ('q' stops the run as Ctrl+C does) and
// redraws, at most four times a second or at once after a key. fill gives the rows (in
// any order) and the top lines; it is called only for a redraw.
void cliTableStep(void (*fill)(std::vector<BenchRow>* rows, CliTableTop* top));

// Gives the terminal back as it was. Harmless when not open.
void cliTableClose();
