// The line's report: one self-contained HTML page (no script from elsewhere, no request)
// of the units a filter lets through: yield over time per day and per station, a Pareto
// of the failing checks, the retested serials, the distribution of each limited
// measurement against its limit with Cpk, and the units with links to their own reports
// where those files are at hand.
#pragma once

#include <string>

#include "results/results_conn.h"
#include "results/results_query.h"

struct ResultsLineOptions {
    ResultsFilter filter;
    std::string title;  // "" for a title from the filter
    std::string
        pageFolder;  // the folder the page is written to: links to unit reports are made relative to it
};

// Draws the page into *html; false with *why when the database could not be read.
bool resultsLineHtml(ResultsConn& conn, const ResultsLineOptions& options, std::string* html,
                     std::string* why);
