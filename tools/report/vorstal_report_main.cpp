// vorstal-report: draws the HTML report of a saved test record again, with the same code
// and so the same page as vorstal-cli --report, for records archived on a line. A record
// may come from anywhere: only a regular file of a record's size is read, and the page
// never replaces the record it was drawn from.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_report_html.h"
#include "settings/file_read.h"
#include "settings/file_replace.h"
#include "settings/file_same.h"
#include "settings/program_args.h"

// The report's default name: the record's with its extension made .html.
static std::string besideRecord(const std::string& recordPath) {
    size_t dot = recordPath.rfind('.'), slash = recordPath.find_last_of("/\\");
    bool ext = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (ext ? recordPath.substr(0, dot) : recordPath) + ".html";
}

int main(int argc, char** argv) {
    CLI::App app{
        "vorstal-report: the HTML report of a vorstal-cli test record (--record FILE), one file that "
        "needs no network"};
    std::string recordPath, htmlPath;
    app.add_option("record", recordPath, "the test record (JSON) as vorstal-cli --record wrote it")
        ->required()
        ->type_name("RECORD.json");
    app.add_option("-o,--output", htmlPath,
                   "the report to write (default: the record's name ending in .html)")
        ->type_name("FILE.html");
    app.set_version_flag("--version", "vorstal-report " VORSTAL_VERSION);
    std::vector<std::string> args = programArguments(argc, argv);
    std::vector<const char*> argp;
    for (const std::string& a : args) argp.push_back(a.c_str());
    try {
        app.parse((int)argp.size(), argp.data());
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 2;
    }

    std::string text, html, error;
    if (!fileReadBounded(recordPath, BENCH_RECORD_MAX_BYTES, &text, &error)) {
        std::fprintf(stderr, "vorstal-report: %s\n", error.c_str());
        return 2;
    }
    if (htmlPath.empty()) htmlPath = besideRecord(recordPath);
    if (fileSame(recordPath, htmlPath)) {
        std::fprintf(stderr,
                     "vorstal-report: the report %s would replace its own record; name another with -o\n",
                     htmlPath.c_str());
        return 2;
    }
    if (!benchReportHtml(text, &html, &error)) {
        std::fprintf(stderr, "vorstal-report: %s: %s\n", recordPath.c_str(), error.c_str());
        return 2;
    }
    bool replaced = false;
    if (!fileReplace(htmlPath, html, false, &error, &replaced)) {
        std::fprintf(stderr, "vorstal-report: the report was not written: %s\n", error.c_str());
        return 2;
    }
    // On standard output: standard error stays for what went wrong.
    std::printf("vorstal-report: %s %s (%zu bytes)\n", replaced ? "replaced" : "wrote", htmlPath.c_str(),
                html.size());
    return 0;
}
