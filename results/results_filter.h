// The condition a filter puts on the units table, in the SQL both engines run: the
// filter's values travel as parameters, never in the statement's text.
#pragma once

#include <string>
#include <vector>

#include "results/results_conn.h"
#include "results/results_query.h"

// Sets *where to the condition on the units table named alias ("u"): every clause of the
// filter joined by AND, or "1 = 1" when it has none. Its parameters are numbered on from
// params->size() + 1 and their values appended to *params, so the condition goes where the
// statement's parameters reach that number. A day since/until is compared with the unit's
// own day (the station's date), a time with its start. False with *why when since or
// until is neither a day nor a time as records write it.
bool resultsFilterSql(const ResultsFilter& filter, const std::string& alias, std::string* where,
                      std::vector<ResultsValue>* params, std::string* why);

// A filter's time, "2026-03-01T14:02:11.123+08:00", as ms since 1970 UTC: the
// seconds, their fraction and the offset's minutes may be left out, the offset may be "Z",
// a space may stand for the "T"; the offset itself is needed. False when text is no such time.
bool resultsFilterTimeMs(const std::string& text, int64_t* ms);
// Whether text is a day, YYYY-MM-DD, of a real calendar.
bool resultsIsDay(const std::string& text);
