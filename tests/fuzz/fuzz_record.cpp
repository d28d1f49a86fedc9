// Fuzz target: a test record's text, as a broker or a shared folder may hand it over, drawn
// as the HTML report. Whatever the text, the reader refuses it with a reason or draws a
// whole page in which none of the record's text became markup: the page's one script is
// its own, and it ends as every page does.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "bench/bench_report_html.h"

static size_t count(const std::string& text, const char* what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// Whether every tag of the page is one the page itself writes: a "<" of the record's text,
// unescaped, would start another (or none).
static bool onlyOwnTags(const std::string& html) {
    static const std::set<std::string> own = {
        "!DOCTYPE", "html",       "head", "meta", "title", "style",  "body",    "main",   "header",
        "div",      "h1",         "h2",   "dl",   "dt",    "dd",     "p",       "table",  "thead",
        "tbody",    "tr",         "th",   "td",   "b",     "span",   "section", "ul",     "li",
        "figure",   "figcaption", "svg",  "rect", "path",  "circle", "footer",  "script", "i"};
    for (size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1)) {
        size_t from = at + 1 + (html.compare(at + 1, 1, "/") == 0);
        size_t end = html.find_first_of(" >/\n", from);
        if (end == std::string::npos || !own.count(html.substr(from, end - from))) return false;
    }
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string record((const char*)data, size), html, error;
    if (!benchReportHtml(record, &html, &error)) {
        if (error.empty()) abort();  // refused without a reason
        return 0;
    }
    if (html.compare(0, 15, "<!DOCTYPE html>") != 0) abort();
    const std::string end = "</script>\n</body></html>\n";
    if (html.size() < end.size() || html.compare(html.size() - end.size(), end.size(), end) != 0) abort();
    // Every "<" the record held was escaped: no element of its making, no second script.
    if (count(html, "<script") != 1 || count(html, "</script") != 1) abort();
    if (count(html, "<style") != 1 || count(html, "</head>") != 1 || !onlyOwnTags(html)) abort();
    // Drawing again gives the same page.
    std::string again;
    if (!benchReportHtml(record, &again, &error) || again != html) abort();
    return 0;
}
