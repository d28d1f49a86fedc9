// vorstal-cli --table: the transmitter table full-screen on a terminal, the run's status,
// count, verdict and checks on top and the keys at the bottom. Unit after unit (--loop) a
// serial field on top takes what a scanner types, so the table's own keys are those a
// scanner never sends (arrows, page keys, Tab). Driven from the main loop's thread only.
#pragma once

#include <string>
#include <vector>

#include "bench/bench_table.h"

// What the top lines show.
struct CliTableTop {
    bool connected = false;
    int count = 0;                                    // distinct transmitters heard, as the log counts them
    std::string verdict;                              // "PASS", "FAIL", "testing", "no checks", ...
    std::vector<std::pair<std::string, int>> checks;  // name and BenchOutcome, as requested
    // Unit after unit: the unit's number, its serial (or the one armed), and what was last
    // said to the operator (a serial refused, where the records went).
    uint64_t unit = 0;
    std::string serial, note;
};

// Whether the table can be shown: this build has it, standard output is a terminal and,
// with the trace on, standard error is not one (the trace would write over the table).
// False with *why.
bool cliTableCanShow(bool trace, std::string* why);

// Takes over the terminal (alternate screen, keys without echo); with serialField, the
// printable keys and Enter go to the serial field. False with *why.
bool cliTableOpen(bool serialField, std::string* why);

// One pass of the main loop: reads the keys waiting and redraws, at most four times a
// second or at once after a key. fill gives the rows (in any order) and the top lines; it
// is called only for a redraw.
void cliTableStep(void (*fill)(std::vector<BenchRow>* rows, CliTableTop* top));

// True once the operator has pressed q (without the serial field): the operator's end.
bool cliTableQuitAsked();
// With the serial field: the next line entered (Enter), in order; false when none.
bool cliTableTakeLine(std::string* line);

// Keeps the run's last screen, its verdict on top, until the operator presses q or stop
// returns true.
void cliTableHold(void (*fill)(std::vector<BenchRow>* rows, CliTableTop* top), bool (*stop)());

// Gives the terminal back as it was. Harmless when not open.
void cliTableClose();
