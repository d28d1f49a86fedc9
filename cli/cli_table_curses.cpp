// vorstal-cli --table on ncurses.
#include <curses.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>

#include "bench/bench_checks.h"
#include "cli/cli_table.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto REDRAW_EVERY = std::chrono::milliseconds(250);

SCREEN* terminalScreen;
FILE* keysIn;
Clock::time_point lastDraw;
bool dirty = true;
int sortColumn = BENCH_COL_STATE;  // attention first
bool descending = false;
int firstRow = 0;  // scrolled to
std::vector<BenchRow> rows;
CliTableTop top;

// The key that sorts by each column, in column order.
const char kSortKeys[BENCH_COLUMNS] = {'i', 'n', 't', 'h', 'b', 'r', 'a', 'm', 'w', 's'};
// Each column's title and width.
const char* const kTitles[BENCH_COLUMNS] = {"ID",   "REPORTS", "TEMP",    "HUM",     "BATT",
                                            "RSSI", "AGE",     "MINBATT", "MINRSSI", "STATE"};
const int kWidths[BENCH_COLUMNS] = {10, 8, 7, 5, 5, 5, 8, 8, 8, 12};

enum { PAIR_ALERT = 1, PAIR_WARN, PAIR_PASS };

std::string cell(const BenchRow& r, int column) {
    char b[32];
    bool heard = r.reports > 0;
    switch (column) {
        case BENCH_COL_ID:
            snprintf(b, sizeof(b), "%u", r.id);
            break;
        case BENCH_COL_STATE:
            return benchRowStateName(r.state);
        default:
            if (!heard || (!r.reading && (column == BENCH_COL_TEMPERATURE || column == BENCH_COL_HUMIDITY)))
                return "-";
            if (column == BENCH_COL_REPORTS) snprintf(b, sizeof(b), "%llu", (unsigned long long)r.reports);
            if (column == BENCH_COL_TEMPERATURE)
                snprintf(b, sizeof(b), "%s%d.%d", r.tenths < 0 ? "-" : "", std::abs(r.tenths) / 10,
                         std::abs(r.tenths) % 10);
            if (column == BENCH_COL_HUMIDITY) snprintf(b, sizeof(b), "%d%%", r.humidity);
            if (column == BENCH_COL_BATTERY) snprintf(b, sizeof(b), "%d%%", r.battery);
            if (column == BENCH_COL_RSSI) snprintf(b, sizeof(b), "%d", r.rssi);
            if (column == BENCH_COL_MIN_BATTERY) snprintf(b, sizeof(b), "%d%%", r.minBattery);
            if (column == BENCH_COL_MIN_RSSI) snprintf(b, sizeof(b), "%d", r.minRssi);
            if (column == BENCH_COL_AGE) {
                long long s = (long long)(r.ageMs / 1000);
                if (s < 600)
                    snprintf(b, sizeof(b), "%lld.%llds", s, (long long)(r.ageMs % 1000 / 100));
                else
                    snprintf(b, sizeof(b), "%lldm%02llds", s / 60, s % 60);
            }
    }
    return b;
}

const char* outcomeName(int outcome) {
    return outcome == BENCH_PASS ? "pass" : outcome == BENCH_FAIL ? "FAIL" : "pending";
}

// Rows that fit between the header and the key line.
int visibleRows() { return std::max(0, LINES - 5); }

void draw() {
    erase();
    int width = COLS;
    // The run: status, count, verdict; then each check.
    mvprintw(0, 0,
             "vorstal-cli  %s  transmitters: %d  verdict: ", top.connected ? "gateway online" : "waiting",
             top.count);
    int pair = top.verdict == "PASS" ? PAIR_PASS : top.verdict == "FAIL" ? PAIR_ALERT : 0;
    attron(A_BOLD | COLOR_PAIR(pair));
    printw("%s", top.verdict.c_str());
    attroff(A_BOLD | COLOR_PAIR(pair));
    std::string checks = "checks:";
    for (const auto& c : top.checks) checks += "  " + c.first + " " + outcomeName(c.second);
    if (top.checks.empty()) checks += " none";
    mvaddnstr(1, 0, checks.c_str(), width);

    // The header, the sorted column marked.
    std::string header;
    for (int c = 0; c < BENCH_COLUMNS; c++) {
        std::string title = kTitles[c];
        if (c == sortColumn) title += descending ? "v" : "^";
        char b[32];
        snprintf(b, sizeof(b), c == BENCH_COL_STATE ? " %-*s" : "%*s ", kWidths[c], title.c_str());
        header += b;
    }
    attron(A_REVERSE);
    mvaddnstr(3, 0, header.c_str(), width);
    attroff(A_REVERSE);

    int shown = visibleRows();
    firstRow = std::max(0, std::min(firstRow, (int)rows.size() - shown));
    for (int i = 0; i < shown && firstRow + i < (int)rows.size(); i++) {
        const BenchRow& r = rows[firstRow + i];
        std::string line;
        for (int c = 0; c < BENCH_COLUMNS; c++) {
            char b[48];
            snprintf(b, sizeof(b), c == BENCH_COL_STATE ? " %-*s" : "%*s ", kWidths[c], cell(r, c).c_str());
            line += b;
        }
        int attention = r.state == BENCH_ROW_OK             ? 0
                        : r.state <= BENCH_ROW_SENSOR_FAULT ? PAIR_ALERT
                                                            : PAIR_WARN;
        if (attention) attron(COLOR_PAIR(attention) | A_BOLD);
        mvaddnstr(4 + i, 0, line.c_str(), width);
        if (attention) attroff(COLOR_PAIR(attention) | A_BOLD);
    }

    char keys[200];
    snprintf(keys, sizeof(keys),
             "rows %d-%d of %d  q quit  sort: i id n reports t temp h hum b batt r rssi a age m minbatt "
             "w minrssi s state (again: reverse)  Up/Down PgUp/PgDn Home/End scroll",
             rows.empty() ? 0 : firstRow + 1, std::min((int)rows.size(), firstRow + shown), (int)rows.size());
    attron(A_REVERSE);
    mvaddnstr(LINES - 1, 0, keys, width);
    attroff(A_REVERSE);
    refresh();
}

void onKey(int key) {
    for (int c = 0; c < BENCH_COLUMNS; c++) {
        if (key != kSortKeys[c]) continue;
        descending = c == sortColumn ? !descending : false;
        sortColumn = c;
        firstRow = 0;
    }
    int page = std::max(1, visibleRows());
    if (key == KEY_DOWN || key == 'j') firstRow++;
    if (key == KEY_UP || key == 'k') firstRow--;
    if (key == KEY_NPAGE || key == ' ') firstRow += page;
    if (key == KEY_PPAGE) firstRow -= page;
    if (key == KEY_HOME) firstRow = 0;
    if (key == KEY_END) firstRow = (int)rows.size();
    firstRow = std::max(0, firstRow);
    // Ends the run the one way a stop signal ends it: its records and verdict, its exit status.
    // Sent to the process, not to this thread, so whichever thread looks for stop signals
    // takes it.
    if (key == 'q' || key == 'Q') kill(getpid(), SIGINT);
}

}  // namespace

bool cliTableCanShow(bool trace, std::string* why) {
    if (!isatty(STDOUT_FILENO)) {
        *why = "--table needs a terminal: standard output is not one (leave --table out to write the log)";
        return false;
    }
    if (trace && isatty(STDERR_FILENO)) {
        *why =
            "--trace with --table needs standard error redirected (2>FILE): the trace would write over "
            "the table";
        return false;
    }
    return true;
}

bool cliTableOpen(std::string* why) {
    // Keys from the terminal itself: standard input may carry the password from a file.
    keysIn = fopen("/dev/tty", "r");
    terminalScreen = keysIn ? newterm(nullptr, stdout, keysIn) : nullptr;
    if (!terminalScreen) {
        if (keysIn) fclose(keysIn);
        keysIn = nullptr;
        *why = "--table: the terminal cannot be used (is TERM set, and is there a controlling terminal?)";
        return false;
    }
    set_term(terminalScreen);
    cbreak();  // Ctrl+C still stops the run
    noecho();
    nodelay(stdscr, TRUE);
    keypad(stdscr, TRUE);
    curs_set(0);
    if (has_colors()) {
        start_color();
        use_default_colors();
        init_pair(PAIR_ALERT, COLOR_RED, -1);
        init_pair(PAIR_WARN, COLOR_YELLOW, -1);
        init_pair(PAIR_PASS, COLOR_GREEN, -1);
    }
    dirty = true;
    return true;
}

void cliTableStep(void (*fill)(std::vector<BenchRow>* rows, CliTableTop* top)) {
    if (!terminalScreen) return;
    for (int key; (key = getch()) != ERR;) {
        if (key == KEY_RESIZE) dirty = true;
        onKey(key);
        dirty = true;
    }
    auto now = Clock::now();
    if (!dirty && now - lastDraw < REDRAW_EVERY) return;
    fill(&rows, &top);
    benchTableSort(&rows, sortColumn, descending);
    draw();
    lastDraw = now;
    dirty = false;
}

void cliTableClose() {
    if (!terminalScreen) return;
    endwin();
    delscreen(terminalScreen);
    terminalScreen = nullptr;
    fclose(keysIn);
    keysIn = nullptr;
    fflush(stdout);
}
