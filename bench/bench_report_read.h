// Reading a test record for its report, whoever wrote it: the text is checked before it is
// parsed (size, UTF-8, nesting), then every value is read by name with its type checked. A
// value that is missing or null reads as nothing; one of another type reads as nothing too
// and is noted, so that the page can say what it could not read. Private to the report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

// The deepest nesting a record may have; the record writes 6 levels (a series' row).
constexpr int BENCH_RECORD_MAX_DEPTH = 16;
// The longest text the page shows of one value; the longer rest is noted, not shown.
constexpr size_t BENCH_RECORD_MAX_TEXT = 4096;
// The notes the page lists; more are counted.
constexpr size_t BENCH_RECORD_MAX_NOTES = 50;

// Parses text as a record: a JSON object with a "verdict". Returns true, or false with
// *error saying why not (too large, not UTF-8, nested too deep, not JSON, not a record).
bool benchRecordParse(const std::string& text, nlohmann::json* record, std::string* error);

struct BenchRecordReader {
    std::vector<std::string> notes;  // the first BENCH_RECORD_MAX_NOTES things not read
    size_t noteCount = 0;            // all of them
    std::set<std::string> noted;     // each once, however often the page reads it

    // Notes that what (the member's path, "transmitters[3].id") could not be read, and why.
    void note(const std::string& what, const std::string& why);

    // obj's member key, or a null value when obj is no object or has no such member.
    static const nlohmann::json& member(const nlohmann::json& obj, const char* key);
    // The path of obj's member key, for a note: "links[2].ended".
    static std::string path(const std::string& where, const char* key);

    // Member key of obj (at path where) as a text, cut to BENCH_RECORD_MAX_TEXT bytes;
    // "" when missing or null, and noted when it is something else or was cut.
    std::string text(const nlohmann::json& obj, const char* key, const std::string& where);
    // As a number; otherwise when missing or null, noted when something else.
    double number(const nlohmann::json& obj, const char* key, const std::string& where, double otherwise = 0);
    // As a whole number (a transmitter's id); false when missing or null, noted when something else.
    bool whole(const nlohmann::json& obj, const char* key, const std::string& where, int64_t* out);
    // As an array, or an object: null when missing or null, noted when something else.
    const nlohmann::json* array(const nlohmann::json& obj, const char* key, const std::string& where);
    const nlohmann::json* object(const nlohmann::json& obj, const char* key, const std::string& where);
};

// v as a whole number that fits int64_t; false for anything else.
bool benchJsonWhole(const nlohmann::json& v, int64_t* out);
// Cuts text to at most max bytes at a character boundary; true when it was cut.
bool benchCutText(std::string* text, size_t max);
// A time as records write it ("2026-12-18T09:48:00.274+01:00"; the fraction and the offset's
// minutes may be left out, "Z" for UTC) as ms since 1970 UTC; false when text is no such time.
bool benchTimeMs(const std::string& text, int64_t* ms);
