// A record's text checked and parsed, and its values read by name and type for the report.
#include "bench/bench_report_read.h"

#include <cmath>

#include "bench/bench_report_html.h"
#include "settings/text_convert.h"

using json = nlohmann::json;

namespace {

// The offset of the first byte that is no UTF-8, or the text's size.
size_t firstNotUtf8(const std::string& text) {
    const unsigned char* p = (const unsigned char*)text.data();
    size_t n = text.size();
    // A decoded length of 0 marks the offending byte and also has to end the loop, since i would
    // not move on.
    for (size_t i = 0; i < n;) {
        uint32_t c;
        size_t len = utf8Decode(p + i, n - i, &c);
        if (len == 0) return i;
        i += len;
    }
    return n;
}

// Whether the arrays and objects of a JSON text nest at most maxDepth deep. Looked at before
// parsing, as whatever walks the parsed document (a copy, a dump) recurses that deep.
bool nestsWithin(const std::string& text, int maxDepth) {
    // Only the depth is counted, not whether brackets match: "[}" passes here and is left for the
    // parser to refuse. "[[1]]" reaches depth 2.
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (inString) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string and the brackets that follow it inside the string stay uncounted.
            if (c == '\\')
                i++;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth) return false;
        } else if (c == ']' || c == '}') {
            depth--;
        }
    }
    return true;
}

}  // namespace

// The checks run from cheap to costly, and each relies on the one before: the scans see a bounded
// text, and the parser only sees text of bounded depth. Callers must go by the return value, as
// *record is already overwritten when the last check, for the verdict, fails.
bool benchRecordParse(const std::string& text, json* record, std::string* error) {
    if (text.size() > BENCH_RECORD_MAX_BYTES) {
        *error = "larger than " + std::to_string(BENCH_RECORD_MAX_BYTES >> 20) +
                 " MiB, too large for a test record";
        return false;
    }
    size_t bad = firstNotUtf8(text);
    if (bad < text.size()) {
        *error = "not UTF-8 text (byte " + std::to_string(bad) + ")";
        return false;
    }
    if (!nestsWithin(text, BENCH_RECORD_MAX_DEPTH)) {
        *error =
            "nested deeper than " + std::to_string(BENCH_RECORD_MAX_DEPTH) + " levels, not a test record";
        return false;
    }
    // The parser reports failure by exception. The two specific types must be caught before
    // json::exception, their base class, or their messages would not be reached.
    try {
        *record = json::parse(text);
    } catch (const json::parse_error& e) {
        *error = "not JSON (a syntax error at byte " + std::to_string(e.byte) + ")";
        return false;
    } catch (const json::out_of_range&) {
        *error = "not a test record (a number beyond the range of any value)";
        return false;
    } catch (const json::exception&) {
        *error = "not JSON";
        return false;
    }
    // Only the presence of the key is asked for, so a verdict that is null or of another type
    // still passes.
    if (!record->is_object() || !record->contains("verdict")) {
        *error = "not a test record (a JSON object with a verdict)";
        return false;
    }
    return true;
}

bool benchJsonWhole(const json& v, int64_t* out) {
    // Unsigned values come first because is_number_integer is true for them as well, and a value
    // above INT64_MAX would not survive the conversion to int64_t.
    if (v.is_number_unsigned()) {
        if (v.get<uint64_t>() > (uint64_t)INT64_MAX) return false;
        *out = (int64_t)v.get<uint64_t>();
        return true;
    }
    // A number parsed as floating point is refused here even when its fraction is zero, such as
    // 3.0.
    if (!v.is_number_integer()) return false;
    *out = v.get<int64_t>();
    return true;
}

bool benchCutText(std::string* text, size_t max) {
    if (text->size() <= max) return false;
    // The byte at n is the first one dropped. While it is a continuation byte (10xxxxxx) the cut
    // would split a character, so n steps back to the lead byte. With bytes 61 C3 A9 and max 2, n
    // goes from 2 to 1 and only "a" stays.
    size_t n = max;
    while (n > 0 && ((unsigned char)(*text)[n] & 0xC0) == 0x80) n--;  // not inside a character
    text->resize(n);
    // Added after the cut, so the result can be up to three bytes longer than max.
    text->append("\xE2\x80\xA6");  // an ellipsis
    return true;
}

void BenchRecordReader::note(const std::string& what, const std::string& why) {
    std::string line = what + ": " + why;
    // The key is path and reason together, so one member can be noted twice for different reasons,
    // while reading it again adds nothing.
    if (!noted.insert(line).second) return;
    if (notes.size() < BENCH_RECORD_MAX_NOTES) notes.push_back(line);
    noteCount++;
}

const json& BenchRecordReader::member(const json& obj, const char* key) {
    // One shared null value lets a missing member be returned by reference. Otherwise the
    // reference points into obj and lasts only as long as that does.
    static const json nothing;
    if (!obj.is_object()) return nothing;
    auto it = obj.find(key);
    return it == obj.end() ? nothing : *it;
}

std::string BenchRecordReader::path(const std::string& where, const char* key) {
    return where.empty() ? key : where + "." + key;
}

std::string BenchRecordReader::text(const json& obj, const char* key, const std::string& where) {
    const json& v = member(obj, key);
    if (v.is_null()) return "";
    if (!v.is_string()) {
        note(path(where, key), "not a text");
        return "";
    }
    std::string s = v.get<std::string>();
    // The size is taken before the cut, as the note gives the full length.
    size_t size = s.size();
    if (benchCutText(&s, BENCH_RECORD_MAX_TEXT))
        note(path(where, key), std::to_string(size) + " bytes long, only the first " +
                                   std::to_string(BENCH_RECORD_MAX_TEXT) + " shown");
    return s;
}

double BenchRecordReader::number(const json& obj, const char* key, const std::string& where,
                                 double otherwise) {
    const json& v = member(obj, key);
    if (v.is_null()) return otherwise;
    // A number too large for a double parses as infinity: no value a record holds.
    if (!v.is_number() || !std::isfinite(v.get<double>())) {
        note(path(where, key), "not a number");
        return otherwise;
    }
    return v.get<double>();
}

bool BenchRecordReader::whole(const json& obj, const char* key, const std::string& where, int64_t* out) {
    const json& v = member(obj, key);
    if (v.is_null()) return false;
    // On failure benchJsonWhole leaves *out untouched, so the caller's earlier value stays.
    if (!benchJsonWhole(v, out)) {
        note(path(where, key), "not a whole number");
        return false;
    }
    return true;
}

const json* BenchRecordReader::array(const json& obj, const char* key, const std::string& where) {
    const json& v = member(obj, key);
    if (v.is_null()) return nullptr;
    if (!v.is_array()) {
        note(path(where, key), "not a list");
        return nullptr;
    }
    // Points into obj, so the record must outlive its use. An empty list is returned as a list,
    // not as null.
    return &v;
}

const json* BenchRecordReader::object(const json& obj, const char* key, const std::string& where) {
    const json& v = member(obj, key);
    if (v.is_null()) return nullptr;
    if (!v.is_object()) {
        note(path(where, key), "not an object");
        return nullptr;
    }
    return &v;
}

namespace {

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
    // January and February count as months of the year before, which puts the leap day at the end
    // of the counted year.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted first to round down to their
    // 400-year era.
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    // The day of a year that starts on 1 March: 1 March gives 0, 1 January gives (153 * 10 + 2) /
    // 5 = 306.
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era has 146097 days, and 719468 is the count from 1 March of year 0 to 1970-01-01, so
    // that date gives 0.
    return era * 146097 + doe - 719468;
}

bool digits(const std::string& s, size_t at, size_t n, int* out) {
    // The bounds are checked here, so callers may pass a position near or past the end of the
    // text.
    if (at + n > s.size()) return false;
    int v = 0;
    for (size_t i = at; i < at + n; i++) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    *out = v;
    return true;
}

}  // namespace

// A time as records write it, "2026-12-18T09:48:00.274+01:00" (the fraction and the offset's
// minutes optional, "Z" for UTC), as ms since 1970 UTC.
bool benchTimeMs(const std::string& s, int64_t* ms) {
    int y, mo, d, h, mi, sec;
    // The length test stands before the first direct index: the separators up to s[16] are read
    // only once 19 characters are known to be there.
    if (!digits(s, 0, 4, &y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, &mo) || s[7] != '-' ||
        !digits(s, 8, 2, &d) || (s[10] != 'T' && s[10] != ' ') || !digits(s, 11, 2, &h) || s[13] != ':' ||
        !digits(s, 14, 2, &mi) || s[16] != ':' || !digits(s, 17, 2, &sec))
        return false;
    // Second 60 is let through for a leap second and counts as the first second of the next
    // minute.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 60) return false;
    size_t at = 19;
    int frac = 0;
    if (at < s.size() && s[at] == '.') {
        size_t n = 0;
        // All digits are consumed but only three are kept, so finer fractions are truncated, not
        // rounded. The padding below turns ".27" into 270 ms.
        for (at++; at < s.size() && s[at] >= '0' && s[at] <= '9'; at++, n++)
            if (n < 3) frac = frac * 10 + (s[at] - '0');
        if (n == 0) return false;
        for (; n < 3; n++) frac *= 10;
    }
    int offsetMin = 0;
    if (at < s.size() && s[at] == 'Z') {
        at++;
    } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
        int oh = 0, om = 0;
        if (!digits(s, at + 1, 2, &oh) || oh > 23) return false;
        size_t next = at + 3;
        // The colon is optional, so "+01:00", "+0100" and "+01" all give 60 minutes.
        if (next < s.size() && s[next] == ':') next++;
        if (next < s.size()) {
            if (!digits(s, next, 2, &om) || om > 59) return false;
            next += 2;
        }
        offsetMin = (s[at] == '-' ? -1 : 1) * (oh * 60 + om);
        at = next;
    } else {
        return false;  // a time without its offset is no instant
    }
    // Anything left after the offset makes the whole text invalid.
    if (at != s.size()) return false;
    // Local time is ahead of UTC by the offset, so it is subtracted: 09:48:00.274+01:00 becomes
    // 08:48:00.274 UTC.
    int64_t secs = daysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + sec - (int64_t)offsetMin * 60;
    *ms = secs * 1000 + frac;
    return true;
}
