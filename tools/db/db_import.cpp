// vorstal-db import: finds the record files under the paths given and stores each unit once.
#include "tools/db/db_import.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "bench/bench_report_html.h"
#include "results/results_store.h"
#include "results/results_unit.h"
#include "settings/file_read.h"

namespace fs = std::filesystem;

namespace {

// Compared as one whole path part, so a folder called db-spool-old does not match.
const char kSpool[] = "db-spool";

// Looks at the folders above the file, not at the file's own name. collect makes paths absolute,
// so files count as spooled even when the path given was the db-spool folder itself.
bool inSpool(const fs::path& p) {
    for (const fs::path& part : p.parent_path())
        if (part == kSpool) return true;
    return false;
}

bool isRecordName(const fs::path& p) {
    std::string name = p.filename().string();
    return p.extension() == ".json" && !name.empty() && name[0] != '.';
}

// The record files of one path, added to *files; false (reported) when the path names
// nothing that can be read.
bool collect(const std::string& path, std::vector<fs::path>* files, DbImportCounts* counts) {
    std::error_code ec;
    fs::path p = fs::absolute(fs::path(path), ec).lexically_normal();
    fs::file_status st = fs::status(p, ec);
    if (ec || !fs::exists(st)) {
        std::fprintf(stderr,
                     "vorstal-db: %s: no such file or folder; name a record file or a records folder\n",
                     path.c_str());
        counts->missing++;
        return false;
    }
    if (!fs::is_directory(st)) {
        files->push_back(p);  // named on purpose: read whatever its name, refused if it is no record
        return true;
    }
    std::vector<fs::path> found;
    fs::recursive_directory_iterator it(p, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::directory_entry& e = *it;
        // Kept apart from ec, which would end the walk: an entry whose type cannot be told stays
        // in the list, and the read in dbImport decides.
        std::error_code typeEc;
        if (isRecordName(e.path()) && !e.is_directory(typeEc)) found.push_back(e.path());
    }
    if (ec) {
        std::fprintf(stderr,
                     "vorstal-db: %s: cannot read the whole folder: %s; the files found are imported\n",
                     p.string().c_str(), ec.message().c_str());
        // One count for the folder, however much of it went unread; that is enough for main to
        // exit with 1.
        counts->bad++;
    }
    // The walk has no set order. Sorting only this folder's finds makes runs repeatable and keeps
    // the paths in the order given.
    std::sort(found.begin(), found.end());
    files->insert(files->end(), found.begin(), found.end());
    return true;
}

}  // namespace

DbImportCounts dbImport(ResultsConn& conn, const std::vector<std::string>& paths) {
    DbImportCounts counts;
    std::vector<fs::path> files;
    for (const std::string& path : paths) collect(path, &files, &counts);
    // Stable, so both halves keep their order: a/db-spool/1.json, a/2.json, a/3.json becomes 2, 3,
    // 1.
    std::stable_partition(files.begin(), files.end(), [](const fs::path& p) { return !inSpool(p); });

    std::string text, why;
    ResultsUnit unit;
    for (size_t i = 0; i < files.size(); i++) {
        const std::string file = files[i].string();
        why.clear();
        // The || stops at a failed read, so text is parsed only when this file filled it.
        if (!fileReadBounded(file, BENCH_RECORD_MAX_BYTES, &text, &why) ||
            !resultsUnitFromRecord(text, file, &unit, &why)) {
            std::fprintf(stderr, "vorstal-db: %s: not a record: %s\n", file.c_str(), why.c_str());
            counts.bad++;
            continue;
        }
        why.clear();
        ResultsStored r = resultsStore(conn, unit, &why);
        if (r == RESULTS_STORED) {
            counts.stored++;
        } else if (r == RESULTS_ALREADY) {
            counts.already++;
        } else if (conn.unavailable()) {
            std::fprintf(
                stderr,
                "vorstal-db: %s: not stored: %s; %zu files were not tried: run the same import again "
                "once the database is back (what is stored is skipped)\n",
                file.c_str(), why.c_str(), files.size() - i - 1);
            // Includes file i, which was tried but is not stored: with 10 files and i = 3 the
            // message says 6 and this holds 7.
            counts.untried = files.size() - i;
            break;
        } else {
            std::fprintf(stderr, "vorstal-db: %s: the database refused the unit: %s\n", file.c_str(),
                         why.c_str());
            counts.refused++;
        }
    }
    return counts;
}
