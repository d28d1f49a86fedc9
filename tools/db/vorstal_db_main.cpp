// vorstal-db: the line's tool over its results database: import record files, follow the
// benches' results on a broker, a serial's history, the yield, the line report.
#include <CLI/CLI.hpp>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "results/results_line_html.h"
#include "results/results_store.h"
#include "results/results_target.h"
#include "settings/file_replace.h"
#include "settings/file_same.h"
#include "settings/program_args.h"
#include "tools/db/db_follow.h"
#include "tools/db/db_import.h"
#include "tools/db/db_print.h"

namespace {

// dbHistory, dbYield and dbFollow return plain 0, 1 or 2, which main passes on as they are, so
// these values must keep matching theirs.
enum { EXIT_OK = 0, EXIT_NOT_ALL = 1, EXIT_SETUP = 2 };

constexpr int DB_WAIT_MS = 5000;  // a lock held by a bench, or a server's answer

// What the yield and report commands share. The report command offers no --by or --json, so there
// those two keep their defaults.
struct Filters {
    ResultsFilter filter;
    std::string by;
    bool json = false;
};

// The options hold references into *f and fill it only when main parses, so f must stay in place
// until then. Times are taken as plain text here and checked afterwards by filtersValid.
void addFilters(CLI::App* cmd, Filters* f) {
    cmd->add_option("--since", f->filter.since, "units started on or after this day (YYYY-MM-DD) or time")
        ->type_name("DAY|TIME");
    cmd->add_option("--until", f->filter.until, "units started on or before this day (the whole day) or time")
        ->type_name("DAY|TIME");
    cmd->add_option("--station", f->filter.station, "units of this station (its host name) only")
        ->type_name("STATION");
    cmd->add_option("--plan", f->filter.plan, "units tested by the plan of this name only")
        ->type_name("PLAN");
}

// An empty value means the option was not given and passes. The first bad one is reported and ends
// the check; since and until are not compared with each other.
bool filtersValid(const ResultsFilter& f) {
    std::string why;
    for (auto [option, value] :
         {std::pair<const char*, const std::string*>{"--since", &f.since}, {"--until", &f.until}})
        if (!value->empty() && !resultsFilterTimeValid(*value, &why)) {
            std::fprintf(stderr,
                         "vorstal-db: %s %s: %s; give a day as 2026-03-02 or a time as records write it\n",
                         option, value->c_str(), why.c_str());
            return false;
        }
    return true;
}

// An empty name, meaning no --by, gives RESULTS_BY_NONE. Other unknown names do not get this far,
// because the option's IsMember check rejects them while parsing.
ResultsBy byOf(const std::string& name) {
    if (name == "day") return RESULTS_BY_DAY;
    if (name == "station") return RESULTS_BY_STATION;
    if (name == "operator") return RESULTS_BY_OPERATOR;
    if (name == "plan") return RESULTS_BY_PLAN;
    return RESULTS_BY_NONE;
}

// Connects to target. A reader never makes a database: a SQLite file that is not there is
// a mistyped name, not an empty line. A writer brings the schema up to this build's.
std::unique_ptr<ResultsConn> open(const ResultsTarget& target, bool writer, bool* unavailable) {
    std::string why;
    *unavailable = false;
    // Only SQLite has a file to look for; a PostgreSQL target goes straight to the connection
    // attempt. *unavailable stays false here, as waiting would not make the file appear.
    if (!writer && target.engine == RESULTS_SQLITE) {
        std::error_code ec;
        if (!std::filesystem::exists(target.path, ec)) {
            std::fprintf(
                stderr,
                "vorstal-db: %s: no such database file; give the file vorstal-cli --db writes to with "
                "--db\n",
                target.shown.c_str());
            return nullptr;
        }
    }
    std::unique_ptr<ResultsConn> conn = resultsConnect(target, DB_WAIT_MS, &why, unavailable);
    if (!conn) {
        std::fprintf(stderr, "vorstal-db: cannot open the database %s: %s\n", target.shown.c_str(),
                     why.c_str());
        return nullptr;
    }
    // Readers skip this and leave the schema as they find it. On failure the connection's state is
    // copied out before the return destroys conn, because follow needs to know whether waiting can
    // help.
    if (writer && !resultsMigrate(*conn, &why)) {
        *unavailable = conn->unavailable();
        std::fprintf(stderr, "vorstal-db: the database %s cannot take units: %s\n", target.shown.c_str(),
                     why.c_str());
        return nullptr;
    }
    return conn;
}

// Whether the page may go to path: not over the database it is drawn from (or SQLite's files
// beside it), and not over anything but an earlier page: a mistyped -o never costs data.
bool pageWritable(const ResultsTarget& target, const std::string& path, std::string* why) {
    // The empty suffix stands for the database file itself, the others for the files SQLite may
    // keep next to it. With the database at line.db, a page named line.db-wal is refused as well.
    if (target.engine == RESULTS_SQLITE)
        for (const char* suffix : {"", "-wal", "-shm", "-journal"})
            if (fileSame(path, target.path + suffix)) {
                *why = path + " is the database's own file: name the page another file, such as line.html";
                return false;
            }
    std::ifstream in(path, std::ios::binary);
    // A path where no page exists yet does not open, and there is no content to judge.
    if (!in) return true;
    // Fifteen bytes are enough, as the text looked for has fourteen.
    char head[15] = {};
    in.read(head, sizeof(head));
    // A file shorter than the buffer makes read fail but still leaves its bytes; gcount keeps the
    // string to those, so a 5-byte file gives 5 characters and cannot match.
    std::string start(head, (size_t)in.gcount());
    for (char& c : start) c = (char)std::tolower((unsigned char)c);
    // The doctype has to be the very first thing in the file, in upper or lower case; a page that
    // opens with a blank line or a comment is refused. An empty file holds nothing to lose and is
    // accepted.
    if (start.rfind("<!doctype html", 0) == 0 || std::filesystem::is_empty(path)) return true;
    *why = path + " exists and is no HTML page: name another file, or move that one away first";
    return false;
}

int writeReport(ResultsConn& conn, const Filters& f, const std::string& title, const std::string& path) {
    std::string html, why;
    ResultsLineOptions options;
    options.filter = f.filter;
    options.title = title;
    std::error_code ec;
    // Made absolute and cleared of . and .. steps, so the page is drawn with the same folder
    // whichever way -o spelled it.
    options.pageFolder = std::filesystem::absolute(fileFolderOf(path), ec).lexically_normal().string();
    // The whole page is built in memory before the output path is touched, so a failed database
    // read leaves an earlier page as it was.
    if (!resultsLineHtml(conn, options, &html, &why)) {
        std::fprintf(stderr, "vorstal-db: the line report could not be drawn: %s\n", why.c_str());
        return EXIT_NOT_ALL;
    }
    bool replaced = false;
    if (!fileReplace(path, html, false, &why, &replaced)) {
        std::fprintf(stderr, "vorstal-db: the line report was not written: %s\n", why.c_str());
        return EXIT_SETUP;
    }
    std::printf("vorstal-db: %s %s (%zu bytes)\n", replaced ? "replaced" : "wrote", path.c_str(),
                html.size());
    return EXIT_OK;
}

}  // namespace

// Runs in a fixed order: declare the options, parse, settle the target, check what the chosen
// command was given, open the database, run the command. Mistakes in the arguments are thus
// reported before a connection is made or a schema changed.
int main(int argc, char** argv) {
    CLI::App app{
        "vorstal-db: the line's results database: record files and the benches' broker results in, a "
        "serial's history, the yield and the line report out"};
    // Exactly one command per run. The tests further down rely on it: only one of the command
    // pointers reads as true.
    app.require_subcommand(1);
    // Lets --db follow the command's name, as in "vorstal-db yield --db line.db". Subcommands take
    // this setting over when they are created, so it has to come before the first add_subcommand.
    app.fallthrough();
    std::string targetText;
    app.add_option(
           "--db", targetText,
           "the results database as vorstal-cli --db names it: a file or sqlite:PATH (SQLite), or "
           "postgresql://[user@]host[:port]/database (the password from PGPASSFILE or libpq's service "
           "file); default $VORSTAL_DB")
        ->type_name("TARGET");
    app.set_version_flag("--version", "vorstal-db " VORSTAL_VERSION);

    CLI::App* import =
        app.add_subcommand("import", "store record files and records folders (each unit once)");
    std::vector<std::string> paths;
    import->add_option("path", paths, "record files (.json) and folders, read at every depth")
        ->required()
        ->type_name("PATH");

    CLI::App* follow = app.add_subcommand(
        "follow", "store the benches' results from an MQTT broker as they come, until a stop");
    // Options not given leave the struct's defaults, such as the topic. The password has no option
    // of its own, only a file to read it from, so it does not show on the command line.
    DbFollowOptions fo;
    follow
        ->add_option("broker", fo.url, "the broker: mqtt://host[:port] (1883) or mqtts://host[:port] (8883)")
        ->required()
        ->type_name("URL");
    follow->add_option("--topic", fo.topic, "the results' topic filter (default vorstal/+/+/result)")
        ->type_name("FILTER");
    follow
        ->add_option(
            "--client-id", fo.clientId,
            "the follower's id, under which the broker keeps its session (default vorstal-db-<host name>)")
        ->type_name("ID");
    follow->add_option("--mqtt-ca", fo.caFile, "certificates (PEM) to trust for mqtts://, else the system's")
        ->type_name("FILE");
    follow->add_option("--mqtt-user", fo.user, "user name for the broker")->type_name("USER");
    follow
        ->add_option("--mqtt-password-file", fo.passwordFile,
                     "a file only its owner reads whose first line is the broker password")
        ->type_name("FILE");

    CLI::App* history = app.add_subcommand("history", "every attempt of a serial, oldest first");
    std::string serial;
    bool historyJson = false;
    history->add_option("serial", serial, "the unit's serial")->required()->type_name("SERIAL");
    history->add_flag("--json", historyJson, "a JSON array of the attempts");

    CLI::App* yield = app.add_subcommand("yield", "first-pass and final yield, counted per serial");
    Filters yf;
    addFilters(yield, &yf);
    yield->add_option("--by", yf.by, "the yield of each day, station, operator or plan too")
        ->check(CLI::IsMember({"day", "station", "operator", "plan"}))
        ->type_name("day|station|operator|plan");
    yield->add_flag("--json", yf.json, "a JSON object");

    CLI::App* report = app.add_subcommand("report", "the line report: one HTML page that needs no network");
    Filters rf;
    std::string reportPath, title;
    addFilters(report, &rf);
    report->add_option("-o,--output", reportPath, "the page to write")->required()->type_name("FILE.html");
    report->add_option("--title", title, "the page's title (default: from the filters)")->type_name("TEXT");

    // args owns the text and argp only points into it, so args must not change or go away before
    // the parse is done.
    std::vector<std::string> args = programArguments(argc, argv);
    std::vector<const char*> argp;
    for (const std::string& a : args) argp.push_back(a.c_str());
    try {
        app.parse((int)argp.size(), argp.data());
    } catch (const CLI::ParseError& e) {
        // The library also throws for --help and --version; exit prints the text and returns 0 for
        // those. Its various error codes are all folded into EXIT_SETUP.
        return app.exit(e) == 0 ? EXIT_OK : EXIT_SETUP;
    }

    // --db wins over the environment. A VORSTAL_DB that is set but empty counts as not set and
    // ends in the message below.
    if (targetText.empty()) {
        const char* env = std::getenv("VORSTAL_DB");
        if (env) targetText = env;
    }
    if (targetText.empty()) {
        std::fprintf(stderr,
                     "vorstal-db: no database: give it with --db TARGET (a file, sqlite:PATH or "
                     "postgresql://host/database) or set VORSTAL_DB\n");
        return EXIT_SETUP;
    }
    ResultsTarget target;
    std::string why;
    if (!resultsTargetParse(targetText, &target, &why)) {
        std::fprintf(stderr, "vorstal-db: --db %s: %s\n", targetText.c_str(), why.c_str());
        return EXIT_SETUP;
    }
    // A command pointer reads as true when that command was on the command line, so each check
    // runs only for its own command.
    if ((*yield && !filtersValid(yf.filter)) || (*report && !filtersValid(rf.filter))) return EXIT_SETUP;
    if (*report && !pageWritable(target, reportPath, &why)) {
        std::fprintf(stderr, "vorstal-db: -o %s\n", why.c_str());
        return EXIT_SETUP;
    }
    // More than a check: it also fills in the default client id and reads the password into fo, so
    // it has to run before dbFollow gets fo.
    if (*follow && !dbFollowCheck(&fo, &why)) {
        std::fprintf(stderr, "vorstal-db: %s\n", why.c_str());
        return EXIT_SETUP;
    }

    bool unavailable = false;
    // These two commands store units, so open creates or updates the schema for them; the others
    // only read.
    bool writer = *import || *follow;
    std::unique_ptr<ResultsConn> conn = open(target, writer, &unavailable);
    if (*follow) {
        // A service started before the database: units are held until it comes.
        if (!conn && !unavailable) return EXIT_SETUP;
        // conn may be null here, and the follower then connects when a unit arrives. It keeps a
        // pointer to target, which lives on in main until the call returns.
        return dbFollow(target, std::move(conn), fo);
    }
    if (!conn) return EXIT_SETUP;
    if (*history) return dbHistory(*conn, serial, historyJson);
    if (*yield) return dbYield(*conn, yf.filter, byOf(yf.by), yf.json);
    if (*report) return writeReport(*conn, rf, title, reportPath);

    // Only import is left at this point, as the other commands have returned.
    DbImportCounts c = dbImport(*conn, paths);
    // The summary shows one figure for both: two unreadable files and one path that names nothing
    // read as 3 bad files.
    size_t bad = c.bad + c.missing;
    std::string more;
    if (c.refused) more += ", " + std::to_string(c.refused) + " refused";
    if (c.untried) more += ", " + std::to_string(c.untried) + " not tried";
    std::printf("vorstal-db: imported %zu units (%zu already stored, %zu bad files%s) into %s\n", c.stored,
                c.already, bad, more.c_str(), target.shown.c_str());
    // Units already stored are no failure: running a finished import again stores 0 units and
    // still exits with 0.
    return bad || c.refused || c.untried ? EXIT_NOT_ALL : EXIT_OK;
}
