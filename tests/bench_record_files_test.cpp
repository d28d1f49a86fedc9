// A unit's records filed in a folder: whole, under a name of their own, never over a file,
// also when several filers share the folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_record.h"
#include "bench/bench_record_files.h"
#include "settings/file_replace.h"
#include "tools/harness/folder_files.h"

namespace fs = std::filesystem;

namespace {

// A unit's record as the station writes it, for serial.
std::string recordOf(const std::string& serial) {
    BenchReport report;
    report.tool = "vorstal-cli";
    report.device = "dev001";
    report.serial = serial;
    report.startedMs = 1700000000000;
    report.endedMs = report.startedMs + 1000;
    report.verdict = BENCH_VERDICT_PASS;
    BenchPlan plan;
    plan.transmitters = 2;
    static BenchRun run;  // large
    benchStart(&run, plan);
    return benchRecordJson(report, run);
}

// Each test's own folder.
struct Folder : TempFolder {
    Folder() : TempFolder("vorstal-files-") {}
};

}  // namespace

TEST(RecordFiles, CreateNewNeverReplacesWhatLiesThere) {
    Folder f;
    std::string error;
    EXPECT_EQ(FILE_CREATED, fileCreateNew(f.at("a.json"), "first", &error)) << error;
    EXPECT_EQ("first", contentOf(f.at("a.json")));
    EXPECT_EQ(FILE_EXISTS, fileCreateNew(f.at("a.json"), "second", &error));
    EXPECT_EQ("first", contentOf(f.at("a.json")));
#ifndef _WIN32
    // A link, even one to nowhere, is something at the name: nothing is made through it.
    fs::create_symlink(f.at("nowhere"), f.at("link.json"));
    EXPECT_EQ(FILE_EXISTS, fileCreateNew(f.at("link.json"), "x", &error));
    EXPECT_FALSE(fs::exists(f.at("nowhere")));
#endif
    // No file left half made or hidden beside them.
    std::set<std::string> expected = {"a.json"};
#ifndef _WIN32
    expected.insert("link.json");
#endif
    EXPECT_EQ(expected, namesIn(f.path));
    EXPECT_EQ(FILE_FAILED, fileCreateNew(f.at("no-such-folder/a.json"), "x", &error));
    EXPECT_NE(std::string::npos, error.find("no-such-folder")) << error;
}

TEST(RecordFiles, FolderMustBeThereAndWritable) {
    Folder f;
    std::ofstream(f.at("plain")) << "x";
    struct Case {
        const char* name;
        std::string folder;
        bool usable;
        const char* why;  // in the reason when refused
    } cases[] = {
        {"an existing folder", f.path, true, ""},
        // Nothing there: the records of the day would have nowhere to go.
        {"a folder that is not there", f.at("missing"), false, "does not exist"},
        // A file where the folder should be.
        {"a regular file", f.at("plain"), false, "is not a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        EXPECT_EQ(c.usable, benchFolderUsable("--records", c.folder, &why)) << why;
        EXPECT_NE(std::string::npos, why.find(c.why)) << why;
    }
    // Looking leaves nothing behind.
    EXPECT_EQ(std::set<std::string>{"plain"}, namesIn(f.path));
}

TEST(RecordFiles, EachUnitGetsANameOfItsOwn) {
    Folder f;
    // Someone else's files: a record and a lone report that share the names a unit would take.
    std::ofstream(f.at("SN-1_20261217-195601.json")) << "not ours";
    std::ofstream(f.at("SN-1_20261217-195601-2.html")) << "not ours either";
    std::vector<std::string> filed, faults;
    std::string record = recordOf("SN-1");
    faults = benchFileRecords(f.path, "SN-1_20261217-195601", true, true, record, "<testsuites/>", &filed);
    EXPECT_TRUE(faults.empty()) << faults[0];
    // -2 has its report taken, so the whole set goes under -3; nothing made under -2 stays.
    std::string stem = f.at("SN-1_20261217-195601-3");
    EXPECT_EQ((std::vector<std::string>{stem + ".json", stem + ".xml", stem + ".html"}), filed);
    EXPECT_EQ(record, contentOf(stem + ".json"));
    EXPECT_EQ("<testsuites/>", contentOf(stem + ".xml"));
    EXPECT_NE(std::string::npos, contentOf(stem + ".html").find("<html")) << contentOf(stem + ".html");
    EXPECT_EQ("not ours", contentOf(f.at("SN-1_20261217-195601.json")));
    EXPECT_EQ("not ours either", contentOf(f.at("SN-1_20261217-195601-2.html")));
    EXPECT_EQ(5u, namesIn(f.path).size());

    // Without JUnit file and report, only the record; the next free name is the first.
    faults = benchFileRecords(f.path, "SN-2_20261217-195601", false, false, record, "", &filed);
    EXPECT_TRUE(faults.empty());
    EXPECT_EQ(std::vector<std::string>{f.at("SN-2_20261217-195601.json")}, filed);

    // A record the report cannot be drawn from: said, and the record is filed all the same.
    faults = benchFileRecords(f.path, "SN-3_20261217-195601", false, true, "{not json", "", &filed);
    ASSERT_EQ(1u, faults.size());
    EXPECT_EQ(0u, faults[0].find("the report was not written")) << faults[0];
    EXPECT_EQ(std::vector<std::string>{f.at("SN-3_20261217-195601.json")}, filed);
    EXPECT_EQ("{not json", contentOf(f.at("SN-3_20261217-195601.json")));

    // A folder that has gone: nothing written, said why.
    faults = benchFileRecords(f.at("gone"), "SN-4_20261217-195601", true, false, record, "x", &filed);
    EXPECT_FALSE(faults.empty());
    EXPECT_TRUE(filed.empty());
}

// Filers sharing a folder (two consoles, or retests within one second) file the same name at
// the same moment: every set is whole, under a name of its own.
TEST(RecordFiles, FilersSharingAFolderNeverWriteOverEachOther) {
    Folder f;
    constexpr int FILERS = 8;
    std::vector<std::vector<std::string>> filed(FILERS);
    std::vector<std::string> records(FILERS);
    std::vector<std::thread> threads;
    for (int i = 0; i < FILERS; i++) {
        records[i] = recordOf("SN-" + std::to_string(i));
        threads.emplace_back([&, i] {
            benchFileRecords(f.path, "SN_20261217-195601", true, false, records[i], records[i], &filed[i]);
        });
    }
    for (std::thread& t : threads) t.join();
    std::set<std::string> recordsSeen;
    for (int i = 0; i < FILERS; i++) {
        SCOPED_TRACE(i);
        ASSERT_EQ(2u, filed[i].size());
        EXPECT_EQ(records[i], contentOf(filed[i][0]));
        EXPECT_EQ(records[i], contentOf(filed[i][1]));
        recordsSeen.insert(filed[i][0]);
    }
    EXPECT_EQ((size_t)FILERS, recordsSeen.size());
    EXPECT_EQ((size_t)FILERS * 2, namesIn(f.path).size());
}
