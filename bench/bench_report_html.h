// The run's report as one HTML file that needs nothing else (styles, charts and the little
// script that sorts a table are inline; no request leaves the page), drawn from the test
// record alone, so that a record archived on a line gives the same page later.
#pragma once

#include <string>

// Draws the report of recordJson (a record as benchRecordJson writes it, with its series)
// into *html. False with *error when the text is not such a record.
bool benchReportHtml(const std::string& recordJson, std::string* html, std::string* error);

// Appends text for HTML (text or a double-quoted attribute): markup characters as
// references, bytes that are not UTF-8 as U+FFFD, control characters left out.
void benchAppendHtmlText(std::string* out, const std::string& text);
