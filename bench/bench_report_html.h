// The run's report as one HTML file that needs nothing else (styles, charts and the little
// script that sorts a table are inline; no request leaves the page), drawn from the test
// record alone, so that a record archived on a line gives the same page later.
#pragma once

#include <cstddef>
#include <string>

// The largest record read: one of 500 transmitters with their full series is about 6 MB.
constexpr size_t BENCH_RECORD_MAX_BYTES = 16 * 1024 * 1024;

// Draws the report of recordJson (a record as benchRecordJson writes it, with its series)
// into *html. A record from anywhere gives a page: values it cannot read are listed at the
// top of the page and left out. False with *error when the text is no record at all: larger
// than BENCH_RECORD_MAX_BYTES, not UTF-8, nested too deep, not JSON, or no object with a verdict.
bool benchReportHtml(const std::string& recordJson, std::string* html, std::string* error);

// Appends text for HTML (text or a double-quoted attribute): markup characters as
// references, bytes that are not UTF-8 as U+FFFD, control characters left out.
void benchAppendHtmlText(std::string* out, const std::string& text);
