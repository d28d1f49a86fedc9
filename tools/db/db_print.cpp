// vorstal-db history and yield: a serial's attempts and the line's yield, as an aligned
// table or as JSON.
#include "tools/db/db_print.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

using nlohmann::json;

namespace {

// Prints rows with each column as wide as its widest cell; columns from right on are
// aligned to the right (numbers), those before it to the left.
void printTable(const std::vector<std::vector<std::string>>& rows, size_t right) {
    // Two passes: all rows are measured before the first is printed, since a late row may hold the
    // widest cell.
    std::vector<size_t> width;
    for (const auto& row : rows)
        for (size_t c = 0; c < row.size(); c++) {
            // Columns are added as rows need them, so rows may differ in length.
            if (width.size() <= c) width.push_back(0);
            width[c] = std::max(width[c], row[c].size());
        }
    for (const auto& row : rows) {
        std::string line;
        for (size_t c = 0; c < row.size(); c++) {
            // The subtraction cannot wrap below zero: width[c] is the largest size among these
            // same rows.
            std::string pad(width[c] - row[c].size(), ' ');
            if (c) line += "  ";
            // A last left-aligned cell needs no trailing blanks.
            line += c >= right ? pad + row[c] : (c + 1 == row.size() ? row[c] : row[c] + pad);
        }
        std::printf("%s\n", line.c_str());
    }
}

std::string orDash(const std::string& s) { return s.empty() ? "-" : s; }

// Turns a fraction into a figure with one decimal, 0.875 into 87.5%. The count in of only tells
// whether there is anything to show; it is not divided by.
std::string percent(double fraction, int64_t of) {
    if (of == 0) return "-";  // no serial judged: a yield of nothing is no figure
    char text[16];
    std::snprintf(text, sizeof(text), "%.1f%%", fraction * 100.0);
    return text;
}

// Used for the total and for each group, so both carry the same keys. The yields stay fractions
// here (0.875, not 87.5%), and the first_pass and final_pass counts appear only in this form, not
// in the table.
json yieldJson(const ResultsYield& y) {
    return json{{"serials", y.serials},
                {"attempts", y.attempts},
                {"first_pass", y.firstPass},
                {"final_pass", y.finalPass},
                {"first_pass_yield", y.firstPassYield},
                {"final_yield", y.finalYield},
                {"retested", y.retested},
                {"unjudged_serials", y.unjudgedSerials},
                {"none_attempts", y.noneAttempts},
                {"error_attempts", y.errorAttempts}};
}

// The cells must keep the order of the header row in dbYield, which is written out separately: a
// column added or moved here has to change there too. Both percentages turn to a dash when serials
// is 0.
std::vector<std::string> yieldRow(const std::string& name, const ResultsYield& y) {
    return {name,
            std::to_string(y.serials),
            std::to_string(y.attempts),
            percent(y.firstPassYield, y.serials),
            percent(y.finalYield, y.serials),
            std::to_string(y.retested),
            std::to_string(y.unjudgedSerials),
            std::to_string(y.noneAttempts),
            std::to_string(y.errorAttempts)};
}

// With the replace handler, bytes that are not valid UTF-8 come out as the replacement character;
// the default handler would throw from dump and lose the whole output over one odd name.
void printJson(const json& j) {
    std::printf("%s\n", j.dump(2, ' ', false, json::error_handler_t::replace).c_str());
}

}  // namespace

// The reverse of byOf in the main program, so the two lists of names must agree. The result also
// serves as the first column's heading and as the "by" value in JSON.
const char* dbByName(ResultsBy by) {
    switch (by) {
        case RESULTS_BY_DAY:
            return "day";
        case RESULTS_BY_STATION:
            return "station";
        case RESULTS_BY_OPERATOR:
            return "operator";
        case RESULTS_BY_PLAN:
            return "plan";
        default:
            return "";
    }
}

int dbHistory(ResultsConn& conn, const std::string& serial, bool asJson) {
    std::vector<ResultsAttempt> attempts;
    std::string why;
    if (!resultsHistory(conn, serial, &attempts, &why)) {
        std::fprintf(stderr, "vorstal-db: the history of %s could not be read: %s\n", serial.c_str(),
                     why.c_str());
        return 1;
    }
    if (asJson) {
        // Made an array explicitly: a default json value is null, and a serial without attempts
        // has to print [].
        json out = json::array();
        for (const ResultsAttempt& a : attempts)
            out.push_back({{"serial", a.serial},
                           {"device", a.device},
                           {"station", a.station},
                           {"operator", a.operatorName},
                           {"plan", a.plan},
                           {"started", a.started},
                           {"day", a.day},
                           {"verdict", a.verdict},
                           {"ended_by", a.endedBy},
                           {"failed_checks", a.failedChecks},
                           {"record_file", a.recordFile}});
        printJson(out);
    } else {
        std::vector<std::vector<std::string>> rows;
        for (const ResultsAttempt& a : attempts) {
            // Builds one cell from the list: checks A and B give "failed: A, B", and an attempt
            // without failed checks leaves it empty.
            std::string failed;
            for (const std::string& name : a.failedChecks)
                failed += (failed.empty() ? "failed: " : ", ") + name;
            rows.push_back(
                {a.started, orDash(a.station), orDash(a.operatorName), orDash(a.plan), a.verdict, failed});
        }
        // Each row has six cells, so a right of 6 leaves all of them aligned to the left.
        printTable(rows, 6);
    }
    // Comes after the printing, so a script asking for JSON has its empty array on standard output
    // and still sees exit code 1.
    if (attempts.empty()) {
        std::fprintf(stderr, "vorstal-db: no attempt of serial %s is stored\n", serial.c_str());
        return 1;
    }
    return 0;
}

int dbYield(ResultsConn& conn, const ResultsFilter& filter, ResultsBy by, bool asJson) {
    std::vector<ResultsAttempt> attempts;
    std::string why;
    if (!resultsAttempts(conn, filter, &attempts, &why)) {
        std::fprintf(stderr, "vorstal-db: the units could not be read: %s\n", why.c_str());
        return 1;
    }
    // The total is worked out from the attempts, not added up from the groups. Both use the one
    // list read above, so they describe the same units.
    ResultsYield all = resultsYield(attempts);
    std::vector<ResultsYield> groups;
    if (by != RESULTS_BY_NONE) groups = resultsYieldBy(attempts, by);
    if (asJson) {
        json out = yieldJson(all);
        if (by != RESULTS_BY_NONE) {
            // These two keys exist only when a grouping was asked for; a reader of the plain
            // object finds the totals alone.
            out["by"] = dbByName(by);
            out["groups"] = json::array();
            for (const ResultsYield& g : groups) {
                // The group's name and its figures end up side by side in one object, as update
                // merges the keys.
                json j = {{"group", g.group}};
                j.update(yieldJson(g));
                out["groups"].push_back(j);
            }
        }
        printJson(out);
        return 0;
    }
    // Without a grouping the first heading is blank and the table is just this row and the "all"
    // row.
    std::vector<std::vector<std::string>> rows = {{dbByName(by), "serials", "attempts", "first pass", "final",
                                                   "retested", "unjudged", "none", "error"}};
    for (const ResultsYield& g : groups) rows.push_back(yieldRow(orDash(g.group), g));
    rows.push_back(yieldRow("all", all));
    // Only the first column, the names, is aligned to the left; the headings line up with the
    // numbers below them.
    printTable(rows, 1);
    return 0;
}
