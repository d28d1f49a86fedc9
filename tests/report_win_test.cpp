// vorstal-report.exe with a record in a folder named in Chinese ("记录", where the window
// console's default records folder lies when the program does): it takes its arguments as
// UTF-16, reads the record and writes the page there, on a Windows of any language (the
// test runs in a Chinese and in an English locale, where the ANSI code page cannot hold the
// name). What is no record file, and a page that would replace its record, are refused.
#include <windows.h>
// After windows.h, which brings the types it needs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tools/harness/window_driver.h"

namespace {

std::wstring reportPath() { return testProgramDir() + L"..\\vorstal-report.exe"; }

// A folder "记录" in a folder of this process's own, removed with its files at the end.
struct RecordsFolder {
    std::wstring parent, path;

    RecordsFolder() {
        wchar_t tmp[MAX_PATH];
        GetTempPathW(MAX_PATH, tmp);
        parent = std::wstring(tmp) + L"vorstal-report-" + std::to_wstring(GetCurrentProcessId());
        path = parent + L"\\记录";
        clear();  // what a failed run may have left (Wine reuses process ids)
        CreateDirectoryW(parent.c_str(), nullptr);
        CreateDirectoryW(path.c_str(), nullptr);
    }
    ~RecordsFolder() { clear(); }
    void clear() const {
        for (const wchar_t* name : {L"单元.json", L"单元.html", L"报告.html"})
            DeleteFileW(file(name).c_str());
        RemoveDirectoryW(path.c_str());
        RemoveDirectoryW(parent.c_str());
    }
    std::wstring file(const std::wstring& name) const { return path + L"\\" + name; }
};

const char kRecord[] = u8R"({"verdict": "pass", "serial": "单元-7", "station": "测试台", "checks": []})";

}  // namespace

// The record in "记录" named on the command line: the page beside it by default, or where -o
// names it in the same folder, with the unit's Chinese serial as it was.
TEST(ReportProgram, DrawsARecordInAFolderNamedInChineseBesideIt) {
    // The locale the test script chose: in code page 1252 no ANSI path names the folder.
    if (const char* acp = getenv("VORSTAL_EXPECT_ACP")) {
        EXPECT_EQ((UINT)atoi(acp), GetACP());
    }
    RecordsFolder folder;
    ASSERT_TRUE(writeFile(folder.file(L"单元.json"), kRecord));
    struct Case {
        const char* name;
        std::wstring args, page;
    } cases[] = {
        {"beside the record", L"\"" + folder.file(L"单元.json") + L"\"", folder.file(L"单元.html")},
        {"-o in the folder",
         L"\"" + folder.file(L"单元.json") + L"\" -o \"" + folder.file(L"报告.html") + L"\"",
         folder.file(L"报告.html")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConsoleProgram report;
        ASSERT_TRUE(report.start(reportPath(), c.args, ""));
        EXPECT_EQ(0, report.wait(60000)) << report.text;
        std::string page = readFile(c.page);
        EXPECT_NE(std::string::npos, page.find(u8"<h1>Unit 单元-7</h1>")) << page.substr(0, 300);
        EXPECT_NE(std::string::npos, page.find(u8"测试台"));
    }
    EXPECT_EQ(kRecord, readFile(folder.file(L"单元.json")));
}

// A device, a folder and the record itself as its page: exit 2, at once, the record as it was.
TEST(ReportProgram, RefusesWhatIsNoRecordFileAndThePageOverItsRecord) {
    RecordsFolder folder;
    std::wstring record = L"\"" + folder.file(L"单元.json") + L"\"";
    ASSERT_TRUE(writeFile(folder.file(L"单元.json"), kRecord));
    struct Case {
        const char* name;
        std::wstring args;
        const char* says;
    } cases[] = {
        // The null device reads as empty for ever after: no file.
        {"NUL", L"NUL -o \"" + folder.file(L"报告.html") + L"\"", "not a file"},
        {"the folder", L"\"" + folder.path + L"\" -o \"" + folder.file(L"报告.html") + L"\"", "is a folder"},
        {"-o the record", record + L" -o " + record, "would replace its own record"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConsoleProgram report;
        ASSERT_TRUE(report.start(reportPath(), c.args, ""));
        EXPECT_EQ(2, report.wait(60000)) << report.text;
        EXPECT_NE(std::string::npos, report.text.find(c.says)) << report.text;
        EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(folder.file(L"报告.html").c_str()));
    }
    EXPECT_EQ(kRecord, readFile(folder.file(L"单元.json")));
}
