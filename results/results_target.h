// Where a line's results go, named as vorstal-cli --db and vorstal-db --db name it: a file
// (SQLite) or a PostgreSQL server's URL.
#pragma once

#include <string>

enum ResultsEngine { RESULTS_SQLITE = 0, RESULTS_POSTGRES };

struct ResultsTarget {
    ResultsEngine engine = RESULTS_SQLITE;
    std::string path;   // SQLite: the database file
    std::string url;    // PostgreSQL: the URL as given; it never holds a password
    std::string shown;  // how messages name the target
};

// Reads TARGET: "postgresql://..." or "postgres://..." is a PostgreSQL server; "sqlite:PATH"
// or any other text the SQLite file at PATH. Refuses an empty target, and a URL that carries
// a password (user:secret@host, or a password parameter), with *why saying where a
// password belongs instead: a file only its owner reads (PGPASSFILE) or libpq's service file.
bool resultsTargetParse(const std::string& text, ResultsTarget* out, std::string* why);
