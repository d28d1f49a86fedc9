// The spool: record files waiting for the database, oldest first by name.
#include "results/results_spool.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "bench/bench_report_html.h"
#include "results/results_store.h"
#include "results/results_unit.h"
#include "settings/file_read.h"
#include "settings/file_replace.h"

namespace fs = std::filesystem;

namespace {

// How many names a spool tries for one unit before it gives up: more units of one name
// than this mean something else is wrong.
constexpr int kSpoolNameTries = 1000;

void note(std::string* why, const std::string& what) {
    if (!why->empty()) *why += "; ";
    *why += what;
}

// The spooled unit's record in the records folder, when the file there is this very
// record: a unit report's link must never lead to another unit's file.
std::string recordBeside(const std::string& spool, const std::string& name, const std::string& text) {
    std::string path = fileFolderOf(spool) + "/" + name;
    std::string there, ignored;
    if (fileReadBounded(path, BENCH_RECORD_MAX_BYTES, &there, &ignored) && there == text) return path;
    return "";
}

}  // namespace

std::string resultsSpoolFolder(const std::string& recordsFolder) {
    return (recordsFolder.empty() ? std::string(".") : recordsFolder) + "/db-spool";
}

bool resultsSpoolPut(const std::string& spool, const std::string& name, const std::string& record,
                     std::string* why) {
    if (name.empty() || name[0] == '.' || name.find('/') != std::string::npos ||
        name.find('\\') != std::string::npos) {
        *why = "\"" + name + "\" is no name for a spooled unit";
        return false;
    }
    std::error_code ec;
    fs::create_directory(spool, ec);
    if (ec) {
        *why = "cannot make the spool " + spool + ": " + ec.message();
        return false;
    }
    for (int n = 1; n <= kSpoolNameTries; n++) {
        std::string path = spool + "/" + name + (n == 1 ? "" : "-" + std::to_string(n)) + ".json";
        std::string error;
        switch (fileCreateNew(path, record, &error)) {
            case FILE_CREATED:
                return true;
            case FILE_EXISTS:
                continue;
            default:
                *why = error;
                return false;
        }
    }
    *why = "the spool " + spool + " holds " + std::to_string(kSpoolNameTries) + " units named " + name;
    return false;
}

ResultsDrain resultsSpoolDrain(ResultsConn& conn, const std::string& spool, std::string* why) {
    ResultsDrain drain;
    why->clear();
    std::error_code ec;
    if (!fs::exists(spool, ec)) return drain;
    std::vector<std::string> names;
    for (fs::directory_iterator it(spool, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        // Hidden names are files still being written.
        if (name.size() > 5 && name[0] != '.' && name.compare(name.size() - 5, 5, ".json") == 0)
            names.push_back(name);
    }
    if (ec) {
        note(why, "cannot list the spool " + spool + ": " + ec.message());
        return drain;
    }
    std::sort(names.begin(), names.end());
    for (size_t i = 0; i < names.size(); i++) {
        std::string path = spool + "/" + names[i], text, error;
        ResultsUnit unit;
        if (!fileReadBounded(path, BENCH_RECORD_MAX_BYTES, &text, &error) ||
            !resultsUnitFromRecord(text, recordBeside(spool, names[i], text), &unit, &error)) {
            drain.bad++;
            note(why, names[i] + ": " + error);
            continue;
        }
        ResultsStored stored = resultsStore(conn, unit, &error);
        if (stored == RESULTS_NOT_STORED) {
            if (conn.unavailable()) {
                drain.left = names.size() - i;
                note(why, error);
                return drain;
            }
            // Refused by the database itself: waiting will not help, and the rest may go in.
            drain.bad++;
            note(why, names[i] + ": " + error);
            continue;
        }
        (stored == RESULTS_STORED ? drain.stored : drain.already)++;
        if (!fs::remove(path, ec) && ec)
            note(why, "stored " + names[i] + " but cannot remove it from the spool: " + ec.message());
    }
    return drain;
}
