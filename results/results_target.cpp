#include "results/results_target.h"

#include <cctype>

namespace {

// Searching backwards from position 0 can match only at the start, so the rest of s is not
// scanned.
bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

std::string lower(std::string s) {
    // tolower is undefined for negative values, which a plain char above 127 may have; hence the
    // cast.
    for (char& c : s) c = (char)std::tolower((unsigned char)c);
    return s;
}

// Where a PostgreSQL password belongs instead of a URL, which shells, histories and
// process lists keep.
const char* const PASSWORD_ELSEWHERE =
    "a password on the command line is seen by every user of the machine: put it in a file "
    "only you can read (PGPASSFILE, mode 0600, or ~/.pgpass) or in a libpq service file";

bool postgresUrl(const std::string& text, ResultsTarget* out, std::string* why) {
    size_t begin = text.find("://") + 3;
    size_t end = text.find_first_of("/?#", begin);
    std::string authority = text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    // The last @ ends the user part, so a password that itself holds an @ stays inside it.
    // "user:pw@db" is refused for the colon before the @; "user@db:5432" passes, its colon being
    // the port's.
    size_t at = authority.rfind('@');
    if (at != std::string::npos && authority.substr(0, at).find(':') != std::string::npos) {
        *why = "the URL holds a password: " + std::string(PASSWORD_ELSEWHERE);
        return false;
    }
    size_t query = text.find('?');
    if (query != std::string::npos) {
        size_t fragment = text.find('#', query);
        std::string params =
            text.substr(query + 1, fragment == std::string::npos ? std::string::npos : fragment - query - 1);
        size_t from = 0;
        // After a trailing & from equals the size, where substr still gives an empty string; the
        // loop ends at the break once no & is left.
        while (from <= params.size()) {
            size_t amp = params.find('&', from);
            std::string param =
                params.substr(from, amp == std::string::npos ? std::string::npos : amp - from);
            std::string key = lower(param.substr(0, param.find('=')));
            if (key == "password") {
                *why = "the URL holds a password parameter: " + std::string(PASSWORD_ELSEWHERE);
                return false;
            }
            if (amp == std::string::npos) break;
            from = amp + 1;
        }
    }
    out->engine = RESULTS_POSTGRES;
    out->url = text;
    out->path.clear();
    out->shown = text;
    return true;
}

}  // namespace

bool resultsTargetParse(const std::string& text, ResultsTarget* out, std::string* why) {
    // Text without a colon becomes the scheme whole, which does no harm: the scheme tests below
    // also need a "://".
    std::string scheme = lower(text.substr(0, text.find(':')));
    size_t sep = text.find("://");
    if (text.empty()) {
        *why = "no database named: give a file (results.db) or a server (postgresql://HOST/DB)";
        return false;
    }
    if (sep != std::string::npos && (scheme == "postgresql" || scheme == "postgres"))
        return postgresUrl(text, out, why);
    std::string path = text;
    if (startsWith(lower(text), "sqlite:")) {
        // Cut from text, not from its lowercase copy, so "SQLite:Line.db" gives "Line.db".
        path = text.substr(7);
    } else if (sep != std::string::npos && sep == scheme.size() && !scheme.empty()) {
        // Taken as a file it would make a folder named after the scheme: almost surely a slip.
        *why =
            "not a database this tool writes: a file (results.db, sqlite:PATH) or a PostgreSQL "
            "server (postgresql://HOST/DB)";
        return false;
    }
    if (path.empty()) {
        *why = "sqlite: names no file: give one, as in sqlite:results.db";
        return false;
    }
    // C interfaces end a name at the first NUL, so a shorter name than the one given would be
    // opened.
    if (path.find('\0') != std::string::npos) {
        *why = "the file name holds a NUL byte";
        return false;
    }
    out->engine = RESULTS_SQLITE;
    out->path = path;
    out->url.clear();
    out->shown = path;
    return true;
}
