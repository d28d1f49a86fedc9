// A run's records written to files: the test record, the JUnit file and the HTML report,
// at paths given, or filed unit after unit in a records folder.
#pragma once

#include <string>
#include <vector>

#include "bench/bench_checks.h"
#include "bench/bench_record.h"

// Where a run's records go; an empty path is not written.
struct BenchRecordPaths {
    std::string record, junit, report;
};

// A file a run writes or reads, by what names it ("--record", "--plan").
struct BenchNamedFile {
    std::string what, path;  // an empty path names no file
};
// Whether a run's outputs can be written without harm to anything: each where nothing or a
// regular file lies (fileReplaceable), no two of them the same file, and none the same file
// as one of inputs (fileSame: by any spelling, link or hard link). False with *why: "--record
// and --junit name the same file", "--record /dev/null is a device, not a regular file: ...".
bool benchOutputsUsable(const std::vector<BenchNamedFile>& outputs, const std::vector<BenchNamedFile>& inputs,
                        std::string* why);

// Whether files can be made in folder, which what names ("--records"): it exists, is a
// folder and can be written. Checked before the port opens, so that a run is not lost at
// its end to a mistyped path. False with *why naming what, the folder, the cause and the fix:
// "--records /srv/line4: the folder does not exist: create it first, or name one that exists".
bool benchFolderUsable(const std::string& what, const std::string& folder, std::string* why);
// The same for the folder of each output that names a file (fileFolderOf), *why naming the
// output and its path first: "--report /srv/x/unit.html: the folder /srv/x does not exist: ...".
bool benchOutputFoldersUsable(const std::vector<BenchNamedFile>& outputs, std::string* why);

// Writes each file whole or not at all (readable by others, as reports are): the record
// (benchRecordJson, with its series) and the JUnit file (benchJunitXml) as given; the report
// drawn from the record's text, as vorstal-report draws it from a saved one. Returns what
// could not be written, a line each ("the record was not written: why"); empty when all was.
std::vector<std::string> benchWriteRecords(const BenchRecordPaths& paths, const std::string& recordJson,
                                           const std::string& junitXml);

// Files a unit's records in folder as name.json (the record, always), name.xml (the JUnit
// file, with junit) and name.html (the report, with report), never replacing anything: when
// any of these names is taken, by a file or by another process filing at the same moment,
// the set goes under name-2, name-3, ... instead. Each file is created whole under a name
// held by no one (fileCreateNew). *filed gets the paths written, the record first. Returns
// what could not be written, as benchWriteRecords does; empty when all was.
std::vector<std::string> benchFileRecords(const std::string& folder, const std::string& name, bool junit,
                                          bool report, const std::string& recordJson,
                                          const std::string& junitXml, std::vector<std::string>* filed);
