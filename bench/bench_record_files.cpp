/*
 * Guards a bench run's output at both ends. The three checks test paths and folders and write
 * nothing, so they can run while a bad path can still be corrected; each stops at its first fault
 * and puts one sentence in *why. The two writers come after the run and do the opposite: they
 * carry on past a failed file and return a line for each one. One of them replaces what lies at
 * the given paths, while the other only creates new files and moves the whole set to another name
 * on a collision.
 */
#include "bench/bench_record_files.h"

#include <filesystem>
#include <system_error>

#include "bench/bench_report_html.h"
#include "settings/file_replace.h"
#include "settings/file_same.h"

bool benchOutputsUsable(const std::vector<BenchNamedFile>& outputs, const std::vector<BenchNamedFile>& inputs,
                        std::string* why) {
    // Each output is compared only with those before it, so every pair is tested once: the third
    // is held against the first and second.
    for (size_t i = 0; i < outputs.size(); i++) {
        const BenchNamedFile& out = outputs[i];
        if (out.path.empty()) continue;
        std::string fault;
        if (!fileReplaceable(out.path, &fault)) {
            *why = out.what + " " + fault;
            return false;
        }
        // Two outputs on one file: the last written would be all that is left of the run.
        for (size_t k = 0; k < i; k++)
            if (fileSame(outputs[k].path, out.path)) {
                *why = outputs[k].what + " and " + out.what + " name the same file";
                return false;
            }
        for (const BenchNamedFile& in : inputs)
            if (fileSame(in.path, out.path)) {
                *why = in.what + " and " + out.what + " name the same file: the output would replace it";
                return false;
            }
    }
    return true;
}

namespace {

// What is wrong with folder and what to do about it, after "the folder": "" when nothing is.
std::string folderFault(const std::string& folder, const std::string& named) {
    std::string cause;
    switch (fileFolderCheck(folder, &cause)) {
        case FILE_FOLDER_OK:
            return "";
        case FILE_FOLDER_MISSING:
            return named + "does not exist: create it first, or name one that exists";
        case FILE_FOLDER_NOT_A_FOLDER:
            // The cause is optional here, so the parentheses appear only when there is one.
            return named + "is not a folder" + (cause.empty() ? "" : " (" + cause + ")") + ": name a folder";
        default:
            return named + "cannot be written (" + cause +
                   "): give this user write access to it, or name another";
    }
}

}  // namespace

bool benchFolderUsable(const std::string& what, const std::string& folder, std::string* why) {
    // The message already holds the folder's name before the colon, so none is passed to be
    // repeated after "the folder".
    std::string fault = folderFault(folder, "");
    if (fault.empty()) return true;
    *why = what + " " + folder + ": the folder " + fault;
    return false;
}

bool benchOutputFoldersUsable(const std::vector<BenchNamedFile>& outputs, std::string* why) {
    for (const BenchNamedFile& out : outputs) {
        if (out.path.empty()) continue;
        std::string folder = fileFolderOf(out.path);
        // Here the message starts with the output's path, so the folder is passed along, with the
        // space that separates it from "does not exist".
        std::string fault = folderFault(folder, folder + " ");
        if (fault.empty()) continue;
        *why = out.what + " " + out.path + ": the folder " + fault;
        return false;
    }
    return true;
}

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
        // The order matters: a report that cannot be drawn ends the condition before fileReplace,
        // so a file already at that path is not touched, and error tells which of the two steps
        // failed.
        if ((i < 2 || benchReportHtml(recordJson, &content, &error)) &&
            fileReplace(path, content, false, &error))
            continue;
        faults.push_back(std::string("the ") + what[i] + " was not written: " + error);
    }
    return faults;
}

std::vector<std::string> benchFileRecords(const std::string& folder, const std::string& name, bool junit,
                                          bool report, const std::string& recordJson,
                                          const std::string& junitXml, std::vector<std::string>* filed) {
    std::vector<std::string> faults;
    struct File {
        const char *extension, *what;
        std::string content;
    };
    // The record stands first because *filed lists paths in this order.
    std::vector<File> files = {{".json", "record", recordJson}};
    if (junit) files.push_back({".xml", "JUnit file", junitXml});
    if (report) {
        std::string html, error;
        // Drawn once, before any name is tried; a failure costs only the report, and the other
        // files are still filed.
        if (benchReportHtml(recordJson, &html, &error))
            files.push_back({".html", "report", html});
        else
            faults.push_back("the report was not written: " + error);
    }
    std::string base = folder;
    // An empty folder gets no slash, which would otherwise turn a relative name into one at the
    // root.
    if (!base.empty() && base.back() != '/' && base.back() != '\\') base += "/";
    base += name;
    // Far more than a day's retests of one serial within one second.
    constexpr int MAX_SETS = 999;
    filed->clear();
    for (int n = 1; n <= MAX_SETS; n++) {
        std::string stem = n == 1 ? base : base + "-" + std::to_string(n);
        // Both lists start afresh for each name, so failures under an abandoned name are not
        // reported.
        std::vector<std::string> made, failed;
        bool taken = false;
        for (const File& f : files) {
            std::string error;
            int r = fileCreateNew(stem + f.extension, f.content, &error);
            if (r == FILE_CREATED) made.push_back(stem + f.extension);
            if (r == FILE_FAILED)
                failed.push_back(std::string("the ") + f.what + " was not written: " + error);
            // With unit.json free but unit.xml taken, unit.json has just been created; it is
            // removed below and the set starts over as unit-2.json.
            if (r == FILE_EXISTS) {
                taken = true;
                break;
            }
        }
        if (!taken) {
            *filed = made;
            faults.insert(faults.end(), failed.begin(), failed.end());
            return faults;
        }
        // The name is someone else's: what this set made under it is taken back (ours alone,
        // made a moment ago), and the whole set goes under the next name.
        for (const std::string& m : made) {
            // A failed removal is ignored: the leftover file stays, and the next name is tried all
            // the same.
            std::error_code ignored;
            try {
                std::filesystem::remove(std::filesystem::u8path(m), ignored);
            } catch (...) {  // a name the platform cannot spell was never made
            }
        }
    }
    // Reached with *filed still empty, after the plain name and the suffixes -2 to -999 all
    // collided.
    faults.push_back("the record was not written: " + std::to_string(MAX_SETS) + " names from " + base +
                     ".json on are taken");
    return faults;
}
