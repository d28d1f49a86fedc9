#include "bench/bench_record_files.h"

#include "bench/bench_report_html.h"
#include "settings/file_replace.h"

std::vector<std::string> benchWriteRecords(const BenchRecordPaths& paths, const std::string& recordJson,
                                           const std::string& junitXml) {
    std::vector<std::string> faults;
    for (int i = 0; i < 3; i++) {
        const std::string& path = i == 0 ? paths.record : i == 1 ? paths.junit : paths.report;
        if (path.empty()) continue;
        static const char* const what[] = {"record", "JUnit file", "report"};
        std::string error, content;
        if (i == 0) content = recordJson;
        if (i == 1) content = junitXml;
        if ((i < 2 || benchReportHtml(recordJson, &content, &error)) &&
            fileReplace(path, content, false, &error))
            continue;
        faults.push_back(std::string("the ") + what[i] + " was not written: " + error);
    }
    return faults;
}
