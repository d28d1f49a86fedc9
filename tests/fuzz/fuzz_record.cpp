// Fuzz target: a test record's text, as a broker or a shared folder may hand it over, drawn
// as the HTML report. Whatever the text, the reader refuses it with a reason or draws a
// whole page in which none of the record's text became markup: the page's one script is
// its own, and it ends as every page does.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bench/bench_report_html.h"

static size_t count(const std::string& text, const char* what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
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
    if (count(html, "<title") != 1 || count(html, "<style") != 1) abort();
    // Drawing again gives the same page.
    std::string again;
    if (!benchReportHtml(record, &again, &error) || again != html) abort();
    return 0;
}
