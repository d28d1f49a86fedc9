// The checks' options, declared to CLI11 with the bounds a plan holds its keys to.
#include "cli/cli_plan_options.h"

#include <CLI/CLI.hpp>

#include <vector>

namespace {

// The bounds bench/ holds a plan's whole number to, for the option of the same name.
CLI::Range rangeOf(const char* key) {
    // The bounds are asked of bench/ by key, so a limit changed there holds for the option and the
    // plan alike, with no second copy here to keep in step.
    long long low = 0, high = 0;
    benchPlanKeyRange(key, &low, &high);
    // Both ends are allowed values. A value outside them fails while the command line is parsed,
    // before cliSettleChecks runs.
    return CLI::Range(low, high);
}

}  // namespace

// CLI11 keeps references to the fields named here and writes them when app is parsed, so *o must
// stay in place until then. Numbers and flags mostly go straight into the plan; lists, ranges,
// references and tolerances go into *o beside it, for benchPlanSettle to work on.
void cliAddCheckOptions(CLI::App* app, BenchPlanOptions* o, const std::string& group) {
    // A reference, not a copy: the options bound to plan write into *o.
    BenchPlan& plan = o->plan;
    app->add_flag("--exit-on-online", plan.online, "a gateway authenticates")->group(group);
    app->add_option("--expect-transmitters", plan.transmitters, "N distinct transmitters report")
        ->check(rangeOf("expect-transmitters"))
        ->group(group);
    // Taken as plain text: a list such as 1-8,12 is not examined during the parse, so a bad one
    // gets past app's own errors.
    app->add_option("--expect-ids", o->idsText,
                    "each of these transmitters reports: ids and ranges such as 1-8,12 (at most 500 ids)")
        ->type_name("LIST")
        ->group(group);
    app->add_flag("--only-expected-ids", plan.onlyExpected,
                  "a report from a transmitter not in --expect-ids fails the run")
        ->group(group);
    app->add_option("--reports-per-transmitter", plan.reportsEach,
                    "each expected transmitter (without --expect-ids: each one heard, judged at the end) "
                    "reports at least K times")
        ->check(rangeOf("reports-per-transmitter"))
        ->group(group);
    app->add_option("--min-battery", plan.minBattery,
                    "a report below PCT percent battery, or flagged low battery, fails the run")
        ->type_name("PCT")
        ->check(rangeOf("min-battery"))
        ->group(group);
    app->add_flag("--no-sensor-faults", plan.noSensorFaults,
                  "a report of a sensor not connected or not detected fails the run")
        ->group(group);
    // No range is attached, unlike --min-battery: the parse accepts what converts to the field's
    // type. cliSettleChecks notes separately that the option was given.
    app->add_option(
           "--max-heartbeat-gap", plan.maxHeartbeatGap,
           "once authenticated, a gap between heartbeats (or to the first) above SECONDS fails the run")
        ->type_name("SECONDS")
        ->group(group);
    app->add_flag("--no-bad-frames", plan.noBadFrames,
                  "a frame dropped on the gateway's connection fails the run")
        ->group(group);
    app->add_flag("--no-link-drop", plan.noLinkDrop,
                  "losing the authenticated link before the run ends fails it")
        ->group(group);
    app->add_option("--min-rssi", plan.minRssi, "a report with a signal below DBM fails the run")
        ->type_name("DBM")
        ->check(rangeOf("min-rssi"))
        ->group(group);
    app->add_option("--max-report-gap", plan.maxReportGap,
                    "each expected transmitter (without --expect-ids: each one heard) reports at least every "
                    "SECONDS once it has, and an expected one within SECONDS of the authentication; a longer "
                    "silence fails the run")
        ->type_name("SECONDS")
        ->group(group);
    // MIN:MAX stays one string here, so 15:35 reaches *o unsplit.
    app->add_option("--temp-range", o->tempRangeText,
                    "a temperature read outside MIN:MAX degrees (such as 15:35) fails the run")
        ->type_name("MIN:MAX")
        ->group(group);
    app->add_option("--humidity-range", o->humidityRangeText,
                    "a humidity read outside MIN:MAX percent (such as 30:70) fails the run")
        ->type_name("MIN:MAX")
        ->group(group);
    // A reference of 0 degrees is a possible value, so the number alone cannot say whether the
    // option was given; tempRefGiven does.
    app->add_option("--temp-ref", o->tempRef,
                    "each transmitter's median temperature over the unit is within --temp-tol of C degrees "
                    "(judged at the end)")
        ->type_name("C")
        ->group(group);
    // The 0 to 25 in the help is not enforced by the parse, as no check is attached here.
    app->add_option("--temp-tol", o->tempTol, "the tolerance either side of --temp-ref, in degrees (0 to 25)")
        ->type_name("C")
        ->group(group);
    app->add_option(
           "--humidity-ref", o->humidityRef,
           "each transmitter's median humidity over the unit is within --humidity-tol of PCT percent "
           "(judged at the end)")
        ->type_name("PCT")
        ->check(rangeOf("humidity-ref"))
        ->group(group);
    app->add_option("--humidity-tol", o->humidityTol,
                    "the tolerance either side of --humidity-ref, in percent")
        ->type_name("PCT")
        ->check(rangeOf("humidity-tol"))
        ->group(group);
    app->add_option("--max-flat", plan.maxFlat,
                    "a transmitter whose temperature and humidity stay the same for longer than SECONDS "
                    "fails the run")
        ->type_name("SECONDS")
        ->group(group);
    // Shares the group and the plan with the checks but judges nothing itself; it changes when a
    // run with a violation ends.
    app->add_flag("--keep-going", plan.keepGoing,
                  "not a check: a violation does not end the run, which goes on to --timeout (needed) "
                  "judging every check, so that the record lists every fault")
        ->group(group);
}

bool cliApplyPlan(const CLI::App& app, const std::string& text, const BenchPlanTargets& to,
                  std::string* error) {
    // The text is read in full into values first, so one that is refused returns before any target
    // is touched.
    std::vector<BenchPlanValue> values;
    if (!benchPlanRead(text, &values, error)) return false;
    std::vector<std::string> given;
    for (const BenchPlanValue& v : values) {
        // A plan's key is the option's name without its dashes. With min-battery in the plan and
        // --min-battery 30 on the command line, the count is 1 and the key goes into given, so the
        // 30 stands. A key that app has no option for gives null and is left out of given. The
        // counts exist once app is parsed, so this must run after that.
        const CLI::Option* option = app.get_option_no_throw("--" + v.key);
        if (option && option->count() > 0) given.push_back(v.key);
    }
    benchPlanApply(values, to, given);
    return true;
}

bool cliSettleChecks(const CLI::App& app, BenchPlanOptions* o, std::string* error) {
    // The || keeps a flag that is already true, such as one set with a plan, and adds what the
    // command line gave. Counting an option that app does not have throws in CLI11, so the caller
    // must have declared --timeout, and cliAddCheckOptions the others, on this same app.
    o->plan.idsGiven = o->plan.idsGiven || app.count("--expect-ids") > 0;
    o->timeoutGiven = o->timeoutGiven || app.count("--timeout") > 0;
    o->gapGiven = o->gapGiven || app.count("--max-heartbeat-gap") > 0;
    o->reportGapGiven = o->reportGapGiven || app.count("--max-report-gap") > 0;
    o->tempRangeGiven = o->tempRangeGiven || app.count("--temp-range") > 0;
    o->humidityRangeGiven = o->humidityRangeGiven || app.count("--humidity-range") > 0;
    // Reference and tolerance are noted apart, so that one given without the other can be told
    // from both or neither.
    o->tempRefGiven = o->tempRefGiven || app.count("--temp-ref") > 0;
    o->tempTolGiven = o->tempTolGiven || app.count("--temp-tol") > 0;
    o->humidityRefGiven = o->humidityRefGiven || app.count("--humidity-ref") > 0;
    o->humidityTolGiven = o->humidityTolGiven || app.count("--humidity-tol") > 0;
    o->maxFlatGiven = o->maxFlatGiven || app.count("--max-flat") > 0;
    // Comes last because settling goes by the flags noted above.
    return benchPlanSettle(o, error);
}
