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
// own day (the station's date), a time with its start; resultsAttempts counts by it too. False with
// *why when since or until is neither.
bool resultsFilterSql(const ResultsFilter& filter, const std::string& alias, std::string* where,
                      std::vector<ResultsValue>* params, std::string* why);
