// The checks' options on vorstal-cli's command line, and a plan under them: the command
// line's parser joined to bench/'s plans, which know nothing of it.
#pragma once

#include <string>

#include "bench/bench_plan.h"

namespace CLI {
class App;
}

// Adds the checks' options (--exit-on-online to --max-flat) and --keep-going to app, in
// group, writing into *o; --timeout is the caller's, into o->timeout.
void cliAddCheckOptions(CLI::App* app, BenchPlanOptions* o, const std::string& group);
// Sets from plan text (benchPlanRead) what app's command line did not give: the command
// line takes precedence. False with *error when the text is not a plan that can be used.
bool cliApplyPlan(const CLI::App& app, const std::string& text, const BenchPlanTargets& to,
                  std::string* error);
// Once app is parsed (and a plan applied): notes which options the command line gave, then
// settles the checks (benchPlanSettle). False with *error naming the option.
bool cliSettleChecks(const CLI::App& app, BenchPlanOptions* o, std::string* error);
