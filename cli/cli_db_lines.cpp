// The database's word in the summary, the verdict object and the broker's result.
#include "cli/cli_db_lines.h"

#include <nlohmann/json.hpp>

const char* cliDbStateName(int state) {
    switch (state) {
        case CLI_DB_STORED:
            return "stored";
        case CLI_DB_ALREADY:
            return "already stored";
        case CLI_DB_QUEUED:
            return "queued for the database";
        default:
            return "not stored";
    }
}

void cliAppendDbText(std::string* out, const CliDbOutcome& outcome, const std::string& target) {
    *out += "-- database: ";
    *out += cliDbStateName(outcome.state);
    // An unsuccessful store shows its reason in brackets: a refused unit with why "bad serial" and
    // state CLI_DB_NOT_KEPT reads "not stored (refused: bad serial)".
    if (outcome.state == CLI_DB_STORED) {
        *out += " in " + target;
    } else if (outcome.state != CLI_DB_ALREADY) {
        *out += outcome.refused ? " (refused: " : " (";
        *out += outcome.why + ")";
    }
}

std::string cliJsonWithDb(const std::string& object, const CliDbOutcome& outcome, bool withWhy) {
    using Json = nlohmann::json;
    // With exceptions off, text that does not parse gives a discarded value, which is no object,
    // so the caller gets its text back unchanged.
    Json j = Json::parse(object, nullptr, false);
    if (!j.is_object()) return object;
    // nlohmann::json keeps its keys sorted, as the console writes them; "ts" goes back last.
    Json ts;
    bool hasTs = j.contains("ts");
    if (hasTs) {
        // Sorted output would put "ts" before "unit" and "verdict", so it is taken out before the
        // dump.
        ts = j["ts"];
        j.erase("ts");
    }
    j["database"] = cliDbStateName(outcome.state);
    if (withWhy && outcome.state != CLI_DB_STORED && outcome.state != CLI_DB_ALREADY)
        j["database_error"] = (outcome.refused ? "refused: " : "") + outcome.why;
    // The replace handler turns invalid UTF-8 in why into U+FFFD; the default handler would throw.
    std::string text = j.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (!hasTs) return text;
    // Drops the closing brace to append "ts". "database" is already inside, so the comma always
    // follows a member.
    text.pop_back();
    text += ",\"ts\":" + ts.dump(-1, ' ', false, Json::error_handler_t::replace) + "}";
    return text;
}
