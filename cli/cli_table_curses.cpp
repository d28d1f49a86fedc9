// vorstal-cli --table on ncurses.
#include <curses.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <string>

#include "bench/bench_checks.h"
#include "cli/cli_table.h"

namespace {

using Clock = std::chrono::steady_clock;
// A key forces a redraw at once through dirty; this interval redraws without keys, so that ages
// and counts keep moving.
constexpr auto REDRAW_EVERY = std::chrono::milliseconds(250);

// Null until cliTableOpen succeeds and again after cliTableClose; step, hold and close return at
// once while it is null.
SCREEN* terminalScreen;
FILE* keysIn;
Clock::time_point lastDraw;
bool dirty = true;
int sortColumn = BENCH_COL_STATE;  // attention first
bool descending = false;
int firstRow = 0;  // scrolled to
std::vector<BenchRow> rows;
CliTableTop top;
bool quitAsked = false;
bool holding = false;  // the run has ended: its last screen stays until q

// Unit after unit: what is being typed, and the lines entered and not yet taken.
bool serialMode = false;
std::string field;
std::deque<std::string> entered;
// Longer than any serial a check lets through; a scanner that runs on is cut here.
constexpr size_t FIELD_MAX = 128;

// The key that sorts by each column, in column order.
const char kSortKeys[BENCH_COLUMNS] = {'i', 'n', 't', 'h', 'b', 'r', 'a', 'm', 'w', 's'};
// Each column's title and width.
const char* const kTitles[BENCH_COLUMNS] = {"ID",   "REPORTS", "TEMP",    "HUM",     "BATT",
                                            "RSSI", "AGE",     "MINBATT", "MINRSSI", "STATE"};
// A width only pads and never cuts, so a longer cell would push the rest of its row to the right.
// Each width leaves room for the title plus the sort mark: "MINBATT^" fills its 8 exactly, as the
// largest id, 4294967295, fills its 10.
const int kWidths[BENCH_COLUMNS] = {10, 8, 7, 5, 5, 5, 8, 8, 8, 12};

// Numbered from 1 because curses keeps pair 0 for the terminal's own colours, which draw() uses to
// mean no colour.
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
            // A unit never heard has nothing but its id and state. One heard without a reading
            // still shows battery, signal and age; only temperature and humidity become "-".
            if (!heard || (!r.reading && (column == BENCH_COL_TEMPERATURE || column == BENCH_COL_HUMIDITY)))
                return "-";
            if (column == BENCH_COL_REPORTS) snprintf(b, sizeof(b), "%llu", (unsigned long long)r.reports);
            // The sign is written apart because the integer division loses it between -0.9 and
            // -0.1: -5 tenths gives "-", 0 and 5, so "-0.5".
            if (column == BENCH_COL_TEMPERATURE)
                snprintf(b, sizeof(b), "%s%d.%d", r.tenths < 0 ? "-" : "", std::abs(r.tenths) / 10,
                         std::abs(r.tenths) % 10);
            if (column == BENCH_COL_HUMIDITY) snprintf(b, sizeof(b), "%d%%", r.humidity);
            if (column == BENCH_COL_BATTERY) snprintf(b, sizeof(b), "%d%%", r.battery);
            if (column == BENCH_COL_RSSI) snprintf(b, sizeof(b), "%d", r.rssi);
            if (column == BENCH_COL_MIN_BATTERY) snprintf(b, sizeof(b), "%d%%", r.minBattery);
            if (column == BENCH_COL_MIN_RSSI) snprintf(b, sizeof(b), "%d", r.minRssi);
            if (column == BENCH_COL_AGE) {
                // Ages are cut, not rounded: 599950 ms shows "599.9s". From 600 seconds on,
                // minutes take over: 754321 ms is 754 s, shown as "12m34s".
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

// Paints the whole screen from rows and top, which redraw() has just filled and sorted. erase()
// blanks only the copy in memory and refresh() sends the differences, so frequent redraws do not
// flicker.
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
    // Cut at the screen width, as are the other long lines, because curses would otherwise wrap
    // the rest onto the row below.
    mvaddnstr(1, 0, checks.c_str(), width);
    // Row 2 stays empty outside serial mode, so the header is on row 3 in both modes.
    if (serialMode) {
        std::string unit = "unit " + std::to_string(top.unit) +
                           "  serial: " + (top.serial.empty() ? "-" : top.serial) + "  scan> " + field + "_";
        if (!top.note.empty()) unit += "  " + top.note;
        mvaddnstr(2, 0, unit.c_str(), width);
    }

    // The header, the sorted column marked.
    std::string header;
    for (int c = 0; c < BENCH_COLUMNS; c++) {
        std::string title = kTitles[c];
        if (c == sortColumn) title += descending ? "v" : "^";
        char b[32];
        // The state is aligned left after a space and the other columns right before one. The rows
        // below use the same two formats; change them together or the titles no longer stand over
        // their cells.
        snprintf(b, sizeof(b), c == BENCH_COL_STATE ? " %-*s" : "%*s ", kWidths[c], title.c_str());
        header += b;
    }
    attron(A_REVERSE);
    mvaddnstr(3, 0, header.c_str(), width);
    attroff(A_REVERSE);

    int shown = visibleRows();
    // The upper scroll limit is applied only here, since the key handlers let firstRow run past
    // the end. With 50 rows and 19 shown, End sets 50 and this brings it back to 31; with 5 rows
    // the difference is negative and becomes 0.
    firstRow = std::max(0, std::min(firstRow, (int)rows.size() - shown));
    for (int i = 0; i < shown && firstRow + i < (int)rows.size(); i++) {
        const BenchRow& r = rows[firstRow + i];
        std::string line;
        for (int c = 0; c < BENCH_COLUMNS; c++) {
            char b[48];
            snprintf(b, sizeof(b), c == BENCH_COL_STATE ? " %-*s" : "%*s ", kWidths[c], cell(r, c).c_str());
            line += b;
        }
        // This relies on the order of the row states: other than OK, those up to
        // BENCH_ROW_SENSOR_FAULT are red and the later ones yellow. A state inserted in that list
        // takes its colour from its place.
        int attention = r.state == BENCH_ROW_OK             ? 0
                        : r.state <= BENCH_ROW_SENSOR_FAULT ? PAIR_ALERT
                                                            : PAIR_WARN;
        if (attention) attron(COLOR_PAIR(attention) | A_BOLD);
        mvaddnstr(4 + i, 0, line.c_str(), width);
        if (attention) attroff(COLOR_PAIR(attention) | A_BOLD);
    }

    char keys[240];
    // Counted from 1 for the reader: firstRow 31 with 19 shown of 50 gives "rows 32-50 of 50", and
    // an empty table gives "rows 0-0 of 0".
    int from = rows.empty() ? 0 : firstRow + 1, to = std::min((int)rows.size(), firstRow + shown);
    if (holding)
        snprintf(keys, sizeof(keys), "rows %d-%d of %d  the run has ended: q leaves", from, to,
                 (int)rows.size());
    else if (serialMode)
        snprintf(keys, sizeof(keys),
                 "rows %d-%d of %d  scan a serial and Enter; q and Enter ends  sort: Left/Right column, Tab "
                 "reverse  Up/Down PgUp/PgDn Home/End scroll",
                 from, to, (int)rows.size());
    else
        snprintf(keys, sizeof(keys),
                 "rows %d-%d of %d  q quit  sort: i id n reports t temp h hum b batt r rssi a age m minbatt "
                 "w minrssi s state (again: reverse)  Up/Down PgUp/PgDn Home/End scroll",
                 from, to, (int)rows.size());
    attron(A_REVERSE);
    mvaddnstr(LINES - 1, 0, keys, width);
    attroff(A_REVERSE);
    refresh();
}

// The keys that scroll, in either mode; true when key was one.
bool scrollKey(int key) {
    // At least one row, so that the page keys still move on a terminal too low to show any.
    int page = std::max(1, visibleRows());
    if (key != KEY_DOWN && key != KEY_UP && key != KEY_NPAGE && key != KEY_PPAGE && key != KEY_HOME &&
        key != KEY_END)
        return false;
    if (key == KEY_DOWN) firstRow++;
    if (key == KEY_UP) firstRow--;
    if (key == KEY_NPAGE) firstRow += page;
    if (key == KEY_PPAGE) firstRow -= page;
    if (key == KEY_HOME) firstRow = 0;
    if (key == KEY_END) firstRow = (int)rows.size();
    firstRow = std::max(0, firstRow);
    return true;
}

// Choosing the current column again reverses it; another column starts ascending. Only the choice
// is stored here, and the next redraw() does the sorting.
void sortBy(int column) {
    descending = column == sortColumn ? !descending : false;
    sortColumn = column;
    firstRow = 0;
}

// Unit after unit: what a scanner types goes to the serial field, byte by byte (UTF-8
// passes whole), and Enter hands the line over; the table's keys are those it never types.
void onSerialKey(int key) {
    if (scrollKey(key)) return;
    // Adding BENCH_COLUMNS keeps the remainder from going negative: with ten columns, Left from
    // column 0 gives 9 % 10, the last one.
    if (key == KEY_LEFT) sortBy((sortColumn + BENCH_COLUMNS - 1) % BENCH_COLUMNS);
    if (key == KEY_RIGHT) sortBy((sortColumn + 1) % BENCH_COLUMNS);
    if (key == '\t') descending = !descending;
    if (key == '\n' || key == '\r' || key == KEY_ENTER) {
        // Enter on an empty field queues an empty line too, so whoever takes the lines must expect
        // one.
        entered.push_back(field);
        field.clear();
    }
    // Terminals send different codes for this key. One press removes a whole UTF-8 character: for
    // the bytes C3 A9 the loop drops A9, a continuation byte, and the next line drops C3.
    if (key == KEY_BACKSPACE || key == 127 || key == 8) {
        while (!field.empty() && ((unsigned char)field.back() & 0xC0) == 0x80) field.pop_back();
        if (!field.empty()) field.pop_back();
    }
    if (key == 21) field.clear();  // Ctrl+U, as a shell's line
    // Control codes and 127 are kept out, and so are the curses key codes, which lie above 255.
    // Once the field is full, further bytes are dropped until it is shortened or entered.
    if (((key >= 32 && key < 127) || (key >= 128 && key < 256)) && field.size() < FIELD_MAX)
        field.push_back((char)key);
}

// While serials are typed, q is an ordinary letter of the field. Once the run is held, the field
// takes no more keys and the single-letter commands work in either mode.
void onKey(int key) {
    if (serialMode && !holding) {
        onSerialKey(key);
        return;
    }
    for (int c = 0; c < BENCH_COLUMNS; c++)
        if (key == kSortKeys[c]) sortBy(c);
    if (!scrollKey(key)) {
        int page = std::max(1, visibleRows());
        if (key == 'j') firstRow++;
        if (key == 'k') firstRow = std::max(0, firstRow - 1);
        if (key == ' ') firstRow += page;
    }
    // The operator's end: the main loop ends the run as such, not as a stop signal.
    if (key == 'q' || key == 'Q') quitAsked = true;
}

// Takes every waiting key before anything is drawn, so a burst from a scanner costs one redraw. It
// ends on ERR, so getch must have been set not to wait, or to wait for a limited time.
void readKeys() {
    for (int key; (key = getch()) != ERR;) {
        onKey(key);
        dirty = true;
    }
}

// Sorting must follow fill, which gets rows and top with their previous contents: nothing here
// empties them first.
void redraw(void (*fill)(std::vector<BenchRow>* rows, CliTableTop* top)) {
    fill(&rows, &top);
    benchTableSort(&rows, sortColumn, descending);
    draw();
    lastDraw = Clock::now();
    dirty = false;
}

}  // namespace

// Looks only at the two output streams and does not touch curses, so it can be asked before
// cliTableOpen. why is written only when the answer is false.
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

bool cliTableOpen(bool serialField, std::string* why) {
    // Keys from the terminal itself: standard input may carry the password from a file.
    keysIn = fopen("/dev/tty", "r");
    // newterm reads keys from the given file and returns null on failure, where initscr would end
    // the program.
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
    // Makes getch return ERR at once when no key waits, so cliTableStep never holds up its caller.
    nodelay(stdscr, TRUE);
    keypad(stdscr, TRUE);
    curs_set(0);
    if (has_colors()) {
        start_color();
        // Needed before the pairs below: it lets -1 stand for the terminal's own background.
        use_default_colors();
        init_pair(PAIR_ALERT, COLOR_RED, -1);
        init_pair(PAIR_WARN, COLOR_YELLOW, -1);
        init_pair(PAIR_PASS, COLOR_GREEN, -1);
    }
    serialMode = serialField;
    dirty = true;
    return true;
}

// Meant to be called again and again from the caller's loop; fill runs only when a redraw is due.
void cliTableStep(void (*fill)(std::vector<BenchRow>* rows, CliTableTop* top)) {
    if (!terminalScreen) return;
    readKeys();
    if (dirty || Clock::now() - lastDraw >= REDRAW_EVERY) redraw(fill);
}

bool cliTableQuitAsked() { return quitAsked; }

// Hands over one line per call, oldest first; on false, line is left as it was.
bool cliTableTakeLine(std::string* line) {
    if (entered.empty()) return false;
    *line = std::move(entered.front());
    entered.pop_front();
    return true;
}

void cliTableHold(void (*fill)(std::vector<BenchRow>* rows, CliTableTop* top), bool (*stop)()) {
    if (!terminalScreen) return;
    holding = true;
    // The q that ended the run would otherwise close the held screen at once.
    quitAsked = false;
    redraw(fill);
    timeout(100);  // getch waits a tenth of a second for a key: stop() is asked as often
    while (!quitAsked && !stop()) {
        int key = getch();
        if (key == ERR) continue;
        onKey(key);
        readKeys();
        redraw(fill);
    }
    // Back to not waiting, as cliTableStep expects.
    nodelay(stdscr, TRUE);
}

// The terminal is restored before its screen is freed, and keysIn is closed last because the
// screen reads from it.
void cliTableClose() {
    if (!terminalScreen) return;
    endwin();
    delscreen(terminalScreen);
    terminalScreen = nullptr;
    fclose(keysIn);
    keysIn = nullptr;
    fflush(stdout);
}
