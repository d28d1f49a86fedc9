// Plan files, read with CLI11's TOML/INI reader and held to the keys a plan may set.
#include "bench/bench_plan.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <new>
#include <sstream>

#include "bench/bench_checks.h"

namespace {

const char* const kOtherKeys[] = {"timeout", "name", "port", "station", "operator"};

}  // namespace

bool benchPlanKeyIsCheck(const std::string& key) {
    for (int c = 0; c < BENCH_CHECKS; c++)
        if (key == benchCheckName(c)) return true;
    return false;
}

bool benchPlanKeyAllowed(const std::string& key) {
    return benchPlanKeyIsCheck(key) ||
           std::find(std::begin(kOtherKeys), std::end(kOtherKeys), key) != std::end(kOtherKeys);
}

bool benchPlanRead(const std::string& text, std::vector<std::pair<std::string, std::string>>* items,
                   std::string* error) {
    items->clear();
    if (text.find('\0') != std::string::npos) {
        *error = "the plan is not text (it holds a NUL byte)";
        return false;
    }
    std::vector<CLI::ConfigItem> read;
    try {
        std::istringstream in(text);
        read = CLI::ConfigTOML().from_config(in);
    } catch (const CLI::Error& e) {
        *error = std::string("the plan cannot be read: ") + e.what();
        return false;
    } catch (const std::bad_alloc&) {
        *error = "the plan cannot be read: out of memory";
        return false;
    }
    bool anyCheck = false;
    for (const CLI::ConfigItem& item : read) {
        if (item.name == "++" || item.name == "--") continue;  // a section opens or closes
        if (!item.parents.empty() && !(item.parents.size() == 1 && item.parents[0] == "default")) {
            *error = "the plan's key \"" + item.fullname() + "\" is in a section; a plan has none";
            return false;
        }
        if (!benchPlanKeyAllowed(item.name)) {
            *error = "a plan may not set \"" + item.name +
                     "\": it holds only checks, timeout, name, port, station and operator";
            return false;
        }
        for (const auto& seen : *items)
            if (seen.first == item.name) {
                *error = "the plan sets \"" + item.name + "\" twice";
                return false;
            }
        std::string value;
        for (size_t i = 0; i < item.inputs.size(); i++) value += (i ? "," : "") + item.inputs[i];
        items->emplace_back(item.name, value);
        anyCheck = anyCheck || benchPlanKeyIsCheck(item.name);
    }
    if (!anyCheck) {
        *error = "the plan holds no check: a run without one proves nothing";
        return false;
    }
    return true;
}

bool benchUnitTextUsable(const std::string& text, std::string* why) {
    if (text.empty()) {
        *why = "empty";
        return false;
    }
    if (text.size() > 128) {
        *why = "longer than 128 bytes";
        return false;
    }
    // Well-formed UTF-8 without C0 or C1 controls: the records and reports show it as it is.
    const unsigned char* p = (const unsigned char*)text.data();
    size_t n = text.size();
    for (size_t i = 0; i < n;) {
        unsigned char c = p[i];
        size_t len = c < 0x80                ? 1
                     : c >= 0xC2 && c < 0xE0 ? 2
                     : c >= 0xE0 && c < 0xF0 ? 3
                     : c >= 0xF0 && c < 0xF5 ? 4
                                             : 0;
        uint32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
        bool ok = len != 0 && i + len <= n;
        for (size_t k = 1; ok && k < len; k++) {
            ok = (p[i + k] & 0xC0) == 0x80;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        static const uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
        ok = ok && cp >= least[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        if (!ok) {
            *why = "not UTF-8 text";
            return false;
        }
        if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
            *why = "it holds a control character";
            return false;
        }
        i += len;
    }
    return true;
}
