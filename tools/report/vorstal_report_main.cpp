// vorstal-report: draws the HTML report of a saved test record again, with the same code
// and so the same page as vorstal-cli --report, for records archived on a line.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/bench_report_html.h"
#include "settings/file_replace.h"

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
    CLI11_PARSE(app, argc, argv);

    std::ifstream in(recordPath, std::ios::binary);
    std::stringstream text;
    if (!in || !(text << in.rdbuf())) {
        std::fprintf(stderr, "vorstal-report: cannot read %s\n", recordPath.c_str());
        return 2;
    }
    if (htmlPath.empty()) {
        size_t dot = recordPath.rfind('.'), slash = recordPath.find_last_of("/\\");
        bool ext = dot != std::string::npos && (slash == std::string::npos || dot > slash);
        htmlPath = (ext ? recordPath.substr(0, dot) : recordPath) + ".html";
    }
    std::string html, error;
    if (!benchReportHtml(text.str(), &html, &error)) {
        std::fprintf(stderr, "vorstal-report: %s: %s\n", recordPath.c_str(), error.c_str());
        return 2;
    }
    if (!fileReplace(htmlPath, html, false, &error)) {
        std::fprintf(stderr, "vorstal-report: the report was not written: %s\n", error.c_str());
        return 2;
    }
    return 0;
}
