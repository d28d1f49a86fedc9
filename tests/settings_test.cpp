#include "settings/settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "settings/base64.h"
#include "settings/file_replace.h"
#include "settings/file_same.h"
#include "settings/text_convert.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <set>
#endif

namespace {

std::string tempPath(const char* name) { return ::testing::TempDir() + name; }

// Folders and files by their real names: a UTF-8 path is the name itself on POSIX and
// the UTF-16 name on Windows.
#if defined(_WIN32)
std::wstring realName(const std::string& utf8) {
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), nullptr, 0);
    std::wstring w((size_t)n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), &w[0], n);
    return w;
}
bool makeFolder(const std::string& path) { return CreateDirectoryW(realName(path).c_str(), nullptr) != 0; }
bool fileExists(const std::string& path) {
    return GetFileAttributesW(realName(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}
bool removeFile(const std::string& path) { return DeleteFileW(realName(path).c_str()) != 0; }
bool removeFolder(const std::string& path) { return RemoveDirectoryW(realName(path).c_str()) != 0; }
std::string processId() { return std::to_string(GetCurrentProcessId()); }
#else
bool makeFolder(const std::string& path) { return mkdir(path.c_str(), 0700) == 0; }
bool fileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }
bool removeFile(const std::string& path) { return unlink(path.c_str()) == 0; }
bool removeFolder(const std::string& path) { return rmdir(path.c_str()) == 0; }
std::string processId() { return std::to_string(getpid()); }
#endif

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace

TEST(Base64, Rfc4648VectorsAndRejections) {
    const char* vectors[][2] = {{"", ""},
                                {"f", "Zg=="},
                                {"fo", "Zm8="},
                                {"foo", "Zm9v"},
                                {"foob", "Zm9vYg=="},
                                {"fooba", "Zm9vYmE="},
                                {"foobar", "Zm9vYmFy"}};
    for (auto& v : vectors) {
        std::vector<uint8_t> raw(v[0], v[0] + strlen(v[0])), back;
        EXPECT_EQ(v[1], base64Encode(raw));
        ASSERT_TRUE(base64Decode(v[1], &back));
        EXPECT_EQ(raw, back);
    }
    std::vector<uint8_t> out;
    for (const char* bad : {"Zg=", "Zg=a", "Z===", "Zm9v!A==", "Zg==Zg=="})
        EXPECT_FALSE(base64Decode(bad, &out)) << bad;
}

TEST(Settings, ReadsTheShippedPlainPassword) {
    std::string path = tempPath("vorstal-settings-plain.ini");
    writeFile(path, "; comment\r\n[other]\npassword=not-this\n[device]\n  password = 531642 \r\n");
    std::string password, warning, error;
    EXPECT_EQ(SETTINGS_OK, settingsLoadPassword(path, &password, &warning, &error));
    EXPECT_EQ("531642", password);

    writeFile(path, "[device]\npassword=\n");
    EXPECT_EQ(SETTINGS_NO_PASSWORD, settingsLoadPassword(path, &password, &warning, &error));
    EXPECT_EQ(SETTINGS_NO_FILE,
              settingsLoadPassword(tempPath("vorstal-no-such.ini"), &password, &warning, &error));
    remove(path.c_str());
}

TEST(Settings, StoredPasswordReadsBackProtectedAndKeepsOtherLines) {
    std::string path = tempPath("vorstal-settings-store.ini");
    writeFile(path, "; keep me\n[device]\npassword=531642\nother=1\n");
    std::string error, password, warning;
    ASSERT_EQ(0, settingsStorePassword(path, "s3cret", &error)) << error;
    EXPECT_EQ(SETTINGS_OK, settingsLoadPassword(path, &password, &warning, &error));
    EXPECT_EQ("s3cret", password);
    EXPECT_EQ("", warning);
    std::string text = readFile(path);
    EXPECT_NE(std::string::npos, text.find("; keep me"));
    EXPECT_NE(std::string::npos, text.find("other=1"));
    EXPECT_EQ(std::string::npos, text.find("531642"));
    std::string sealed;
    if (settingsSeal("s3cret", &sealed)) {
        // Where the platform can seal, the password never stands in the file in clear.
        EXPECT_EQ(std::string::npos, text.find("s3cret"));
        EXPECT_NE(std::string::npos, text.find("password_protected="));
    } else {
        EXPECT_FALSE(settingsReadableByOthers(path));
    }
    remove(path.c_str());
}

TEST(Settings, DamagedProtectedPasswordIsReportedNotGuessed) {
    std::string path = tempPath("vorstal-settings-bad.ini");
    writeFile(path, "[device]\npassword_protected=AAAA\npassword=531642\n");
    std::string password, warning, error;
    EXPECT_EQ(SETTINGS_UNREADABLE, settingsLoadPassword(path, &password, &warning, &error));
    remove(path.c_str());
}

TEST(Settings, PasswordsTheFileCannotGiveBackExactlyAreRefused) {
    std::string path = tempPath("vorstal-settings-exact.ini");
    writeFile(path, "[device]\npassword=531642\n");
    struct Case {
        const char* name;
        std::string password;
    } cases[] = {
        {"blank at the start", " secret"}, {"blank at the end", "secret "},    {"tab at the end", "secret\t"},
        {"line break inside", "sec\nret"}, {"32 bytes", std::string(32, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_EQ(1, settingsStorePassword(path, c.password, &error));
        EXPECT_NE("", error);
        EXPECT_NE(std::string::npos, readFile(path).find("531642")) << "the old password must stay";
    }
    std::string error, password, warning;
    ASSERT_EQ(0, settingsStorePassword(path, std::string(31, 'y'), &error)) << error;
    ASSERT_EQ(SETTINGS_OK, settingsLoadPassword(path, &password, &warning, &error));
    EXPECT_EQ(std::string(31, 'y'), password);
    remove(path.c_str());
}

// Operator text reaches the gateway exactly or not at all: never with '?' for what did
// not convert.
TEST(TextConvert, ExactConversionRefusesWhatWouldChange) {
    struct Case {
        const char* name;
        std::string utf8;
        bool exact;
        std::string gbk;
    } cases[] = {
        {"ASCII", "dev001", true, "dev001"},
        {"empty", "", true, ""},
        {"Chinese", "设备", true, "\xC9\xE8\xB1\xB8"},
        {"GBK bytes, not UTF-8", "\xC9\xE8\xB1\xB8", false, ""},   // GBK typed where UTF-8 belongs
        {"sequence cut off at the end", "ab\xE8\xAE", false, ""},  // two of the three bytes of 设
        {"overlong slash", "\xC0\xAF", false, ""},                 // UTF-8 forbids overlong forms
        {"surrogate half", "\xED\xA0\x80", false, ""},             // U+D800 is no character
        {"emoji, outside GBK", "dev\xF0\x9F\x98\x80", false, ""},  // U+1F600
        {"Thai, outside GBK", "\xE0\xB8\x81", false, ""},          // U+0E01
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string gbk = "left over";
        EXPECT_EQ(c.exact, utf8ToGbkExact(c.utf8, &gbk));
        EXPECT_EQ(c.gbk, gbk);
        if (c.exact) {
            EXPECT_TRUE(gbkIsExact(gbk));
        }
    }
    EXPECT_FALSE(gbkIsExact("ab\xC9")) << "a lead byte without its trail byte";
    EXPECT_FALSE(gbkIsExact("\xFF\xFF")) << "0xFF is no GBK byte";
    EXPECT_FALSE(gbkIsExact("\xC9\x20")) << "a blank is no trail byte";
}

// The settings reader takes a small file and an exact password, and says why it refuses.
TEST(Settings, RefusesFilesAndPasswordsItCannotUseAndSaysWhy) {
    std::string dir = tempPath("vorstal-settings-refuse-") + processId();
    removeFolder(dir + "/folder.ini");
    removeFolder(dir);
    ASSERT_TRUE(makeFolder(dir));
    ASSERT_TRUE(makeFolder(dir + "/folder.ini"));
    struct Case {
        const char* name;
        const char* file;
        std::string text;  // written to file unless it is the folder
        int result;
        const char* error;  // found in the error; the file is named in it too
    } cases[] = {
        {"a folder", "/folder.ini", "", SETTINGS_BAD_FILE, "folder.ini"},
        // One line of 64 KiB and more: the password line is fine, the size is not.
        {"over 64 KiB", "/large.ini",
         "[device]\npassword=531642\n;" + std::string(SETTINGS_MAX_FILE, 'x') + "\n", SETTINGS_BAD_FILE,
         "larger than 64 KiB"},
        {"32-byte password", "/long.ini", "[device]\npassword=" + std::string(32, 'p') + "\n",
         SETTINGS_BAD_PASSWORD, "longer than 31 bytes"},
        {"GBK bytes in the file", "/gbk.ini", "[device]\npassword=\xC9\xE8\xB1\xB8\n", SETTINGS_BAD_PASSWORD,
         "not UTF-8 text"},
        {"emoji in the file", "/emoji.ini", "[device]\npassword=pw\xF0\x9F\x98\x80\n", SETTINGS_BAD_PASSWORD,
         "not UTF-8 text"},
        {"Chinese in UTF-8", "/zh.ini", "[device]\npassword=设备密码\n", SETTINGS_OK, ""},
        {"exactly 64 KiB",  // the largest file taken
         "/full.ini", "[device]\npassword=531642\n;" + std::string(SETTINGS_MAX_FILE - 27, 'x') + "\n",
         SETTINGS_OK, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir + c.file;
        if (c.result != SETTINGS_BAD_FILE || c.text.size() > 0) writeFile(path, c.text);
        std::string password = "before", warning, error;
        EXPECT_EQ(c.result, settingsLoadPassword(path, &password, &warning, &error));
        if (c.result == SETTINGS_OK) {
            EXPECT_EQ("", error);
            EXPECT_NE("before", password);
        } else {
            EXPECT_EQ("before", password) << "a refused password must not be handed on";
            EXPECT_NE(std::string::npos, error.find(c.error)) << error;
            EXPECT_NE(std::string::npos, error.find(path)) << error;
        }
    }
    std::string password, warning, error;
    ASSERT_EQ(SETTINGS_OK, settingsLoadPassword(dir + "/zh.ini", &password, &warning, &error));
    EXPECT_EQ("\xC9\xE8\xB1\xB8\xC3\xDC\xC2\xEB", password) << "设备密码 in GBK";
    EXPECT_EQ(SETTINGS_MAX_FILE, readFile(dir + "/full.ini").size());
    // A file that is there but not readable is not replaced by a store: its lines would go.
    EXPECT_EQ(1, settingsStorePassword(dir + "/large.ini", "s3cret", &error));
    EXPECT_NE(std::string::npos, error.find("larger than 64 KiB")) << error;
    for (const char* f : {"/large.ini", "/long.ini", "/gbk.ini", "/emoji.ini", "/zh.ini", "/full.ini"})
        EXPECT_TRUE(removeFile(dir + f)) << f;
    EXPECT_TRUE(removeFolder(dir + "/folder.ini"));
    EXPECT_TRUE(removeFolder(dir)) << "a file was left behind";
}

// Paths are UTF-8: a folder and a file named in Chinese are written and read by their
// real names, whatever the system's code page, and no temporary file stays behind.
TEST(Settings, Utf8PathsReachTheFileByItsRealName) {
    std::string dir = tempPath("vorstal-测试台-") + processId(), path = dir + "/设置.ini";
    removeFile(path);  // what a failed run may have left (Wine reuses process ids)
    removeFolder(dir);
    ASSERT_TRUE(makeFolder(dir));
    std::string error, password, warning;
    EXPECT_EQ(SETTINGS_NO_FILE, settingsLoadPassword(path, &password, &warning, &error));
    ASSERT_EQ(0, settingsStorePassword(path, "s3cret", &error)) << error;
    EXPECT_TRUE(fileExists(path));
    EXPECT_EQ(SETTINGS_OK, settingsLoadPassword(path, &password, &warning, &error));
    EXPECT_EQ("s3cret", password);
    ASSERT_EQ(0, settingsStorePassword(path, "other", &error)) << error;
    EXPECT_EQ(SETTINGS_OK, settingsLoadPassword(path, &password, &warning, &error));
    EXPECT_EQ("other", password);
    EXPECT_TRUE(removeFile(path));
    EXPECT_TRUE(removeFolder(dir)) << "a temporary file was left behind";
}

// The broker password lives in a section of its own beside the device password: storing
// either keeps the other, and each is read back exactly.
TEST(Settings, BrokerPasswordIsKeptBesideTheDevicePassword) {
    std::string path = tempPath("vorstal-broker-") + processId() + ".ini", error, password, warning;
    writeFile(path, "; bench 7\n[device]\npassword=531642\n");
    EXPECT_EQ(SETTINGS_NO_PASSWORD, settingsLoadBrokerPassword(path, &password, &warning, &error));
    ASSERT_EQ(0, settingsStoreBrokerPassword(path, "br0ker pass", &error)) << error;
    ASSERT_EQ(0, settingsStorePassword(path, "s3cret", &error)) << error;
    EXPECT_EQ(SETTINGS_OK, settingsLoadBrokerPassword(path, &password, &warning, &error)) << error;
    EXPECT_EQ("br0ker pass", password);
    EXPECT_EQ("", warning);
    EXPECT_EQ(SETTINGS_OK, settingsLoadPassword(path, &password, &warning, &error)) << error;
    EXPECT_EQ("s3cret", password);
    ASSERT_EQ(0, settingsStoreBrokerPassword(path, "second", &error)) << error;
    EXPECT_EQ(SETTINGS_OK, settingsLoadBrokerPassword(path, &password, &warning, &error));
    EXPECT_EQ("second", password);
    EXPECT_EQ(SETTINGS_OK, settingsLoadPassword(path, &password, &warning, &error));
    EXPECT_EQ("s3cret", password);
    EXPECT_EQ(0u, readFile(path).find("; bench 7\n"));  // other lines stay

    struct Case {
        const char* name;
        std::string password;
    } refused[] = {
        {"empty", ""},
        // The file would not give these back as they were.
        {"leading blank", " second"},
        {"line break", "sec\nond"},
        // Neither an MQTT login nor the file can carry these.
        {"NUL byte", std::string("sec\0ond", 7)},
        {"longer than a login carries", std::string(SETTINGS_MAX_BROKER_PASSWORD + 1, 'x')},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(1, settingsStoreBrokerPassword(path, c.password, &error));
        EXPECT_NE(std::string::npos, error.find("nothing stored")) << error;
        EXPECT_EQ(SETTINGS_OK, settingsLoadBrokerPassword(path, &password, &warning, &error));
        EXPECT_EQ("second", password);
    }
    removeFile(path);
}

#if !defined(_WIN32)
// Writing the password never follows a link somebody planted, never reuses a file of a
// name they could foresee, and never writes into another user's file.
TEST(Settings, WritingRefusesLinksAndForeignFilesAndLeavesNoTemporaryFile) {
    std::string dir = tempPath("vorstal-settings-dir-XXXXXX");
    ASSERT_NE(nullptr, mkdtemp(&dir[0]));
    std::string path = dir + "/vorstal.ini", victim = dir + "/victim.txt";
    writeFile(victim, "untouched\n");
    // The old fixed temporary name, planted as a link to the victim.
    ASSERT_EQ(0, symlink(victim.c_str(), (path + ".tmp").c_str()));
    std::string error;
    ASSERT_EQ(0, settingsStorePassword(path, "s3cret", &error)) << error;
    EXPECT_EQ("untouched\n", readFile(victim));
    struct stat st;
    ASSERT_EQ(0, lstat(path.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0600u, st.st_mode & 0777);

    // vorstal.ini itself a link: refused, and the target is not touched.
    remove(path.c_str());
    ASSERT_EQ(0, symlink(victim.c_str(), path.c_str()));
    EXPECT_EQ(1, settingsStorePassword(path, "s3cret", &error));
    EXPECT_NE(std::string::npos, error.find("symbolic link")) << error;
    EXPECT_EQ("untouched\n", readFile(victim));
    remove(path.c_str());

    if (geteuid() == 0) {
        // Another user's file (root can make one): refused.
        writeFile(path, "[device]\npassword=531642\n");
        ASSERT_EQ(0, chown(path.c_str(), 65534, 65534));
        EXPECT_EQ(1, settingsStorePassword(path, "s3cret", &error));
        EXPECT_NE(std::string::npos, error.find("not a file of this user")) << error;
        remove(path.c_str());
    }

    // Nothing but the planted link and the victim is left in the folder.
    std::string listing;
    for (const char* name : {"/.vorstal.ini.", "/vorstal.ini"}) {
        std::string probe = dir + name;
        listing += access(probe.c_str(), F_OK) == 0 ? probe : "";
    }
    EXPECT_EQ("", listing);
    remove((path + ".tmp").c_str());
    remove(victim.c_str());
    EXPECT_EQ(0, rmdir(dir.c_str())) << "a temporary file was left behind";
}
#endif

// The window console's records folder is kept beside the passwords, which stay.
TEST(Settings, RecordsFolderIsRememberedBesideThePasswords) {
    std::string path = tempPath("vorstal-records-") + processId() + ".ini", error, password, warning;
    writeFile(path, "; bench 7\n[device]\npassword=531642\n");
    EXPECT_EQ("", settingsLoadRecordsFolder(path));
    const std::string folder = "D:\\\xe8\xae\xb0\xe5\xbd\x95 line 3";  // D:\记录 line 3
    ASSERT_EQ(0, settingsStoreRecordsFolder(path, folder, &error)) << error;
    ASSERT_EQ(0, settingsStoreRecordsFolder(path, folder + "b", &error)) << error;
    EXPECT_EQ(folder + "b", settingsLoadRecordsFolder(path));
    EXPECT_EQ(SETTINGS_OK, settingsLoadPassword(path, &password, &warning, &error)) << error;
    EXPECT_EQ("531642", password);
    EXPECT_EQ(0u, readFile(path).find("; bench 7\n"));
    for (const std::string& bad : {std::string(""), std::string(" x"), std::string("a\nb")}) {
        EXPECT_EQ(1, settingsStoreRecordsFolder(path, bad, &error));
        EXPECT_EQ(folder + "b", settingsLoadRecordsFolder(path));
    }
    std::remove(path.c_str());
}

#if !defined(_WIN32)
namespace {

// What lies at path as lstat sees it, with a regular file's bytes and a link's target: what
// a refused write must leave exactly as it was.
std::string lookAt(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return "nothing";
    std::ostringstream s;
    s << std::oct << st.st_mode << std::dec << " inode " << st.st_ino << " device " << major(st.st_rdev)
      << "," << minor(st.st_rdev);
    if (S_ISREG(st.st_mode)) s << " bytes " << readFile(path);
    char target[256];
    ssize_t n = S_ISLNK(st.st_mode) ? readlink(path.c_str(), target, sizeof(target)) : -1;
    if (n >= 0) s << " -> " << std::string(target, (size_t)n);
    return s.str();
}

std::set<std::string> entriesOf(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

}  // namespace

// Only a regular file, or nothing, is replaced: whatever else lies at the path is left as
// it is, and the error says what it is.
TEST(FileReplace, OnlyARegularFileOrNothingIsReplaced) {
    std::string dir = tempPath("vorstal-replace-XXXXXX");
    ASSERT_NE(nullptr, mkdtemp(&dir[0]));
    writeFile(dir + "/file", "old\n");
    writeFile(dir + "/target", "the link's\n");
    ASSERT_EQ(0, mkfifo((dir + "/fifo").c_str(), 0600));
    ASSERT_TRUE(makeFolder(dir + "/folder"));
    writeFile(dir + "/folder/inside", "kept\n");
    ASSERT_EQ(0, symlink((dir + "/target").c_str(), (dir + "/link").c_str()));
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::string sockPath = dir + "/socket";
    ASSERT_LT(sockPath.size(), sizeof(addr.sun_path));
    memcpy(addr.sun_path, sockPath.c_str(), sockPath.size());
    ASSERT_EQ(0, bind(sock, (sockaddr*)&addr, sizeof(addr)));
    // A device as /dev/null is (character device 1,3): root makes one of its own here, so
    // that a fault replaces this one and not the system's; anyone else gets the real one,
    // whose folder they cannot write in anyway.
    std::string device = dir + "/null";
    if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) device = "/dev/null";

    struct Case {
        const char* name;
        std::string path;
        const char* said;  // found in the error; null when the file is written
    } cases[] = {
        {"nothing there", dir + "/new", nullptr},
        {"a regular file", dir + "/file", nullptr},
        // Renamed over as root, the device would be a regular file for every program.
        {"a device", device, "is a device, not a regular file"},
        // Renamed over, a reader at the FIFO would lose its writer, and a writer its reader.
        {"a FIFO", dir + "/fifo", "is a FIFO"},
        // Renamed over, a server's socket would be gone from its path.
        {"a socket", sockPath, "is a socket"},
        // A folder holds files that are not the output's.
        {"a folder", dir + "/folder", "is a folder"},
        // Renamed over, the link is lost; written through, a file the command line did not
        // name is replaced (a link planted in a shared folder reaches anything root can).
        {"a link to a regular file", dir + "/link", "is a symbolic link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string before = lookAt(c.path), target = lookAt(dir + "/target"), error;
        std::string inside = readFile(dir + "/folder/inside");
        bool ok = fileReplace(c.path, "new\n", false, &error);
        EXPECT_EQ(c.said == nullptr, ok) << error;
        if (c.said) {
            EXPECT_EQ(0u, error.find(c.path + " " + c.said)) << error;
            std::string why;
            EXPECT_FALSE(fileReplaceable(c.path, &why));
            EXPECT_EQ(error, why);
            EXPECT_EQ(before, lookAt(c.path));
        } else {
            struct stat st;
            ASSERT_EQ(0, lstat(c.path.c_str(), &st));
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ("new\n", readFile(c.path));
        }
        EXPECT_EQ(target, lookAt(dir + "/target"));
        EXPECT_EQ(inside, readFile(dir + "/folder/inside"));
    }
    close(sock);
    // No temporary file was left beside any of them.
    std::set<std::string> expected = {"file", "target", "fifo", "folder", "link", "socket", "new"};
    if (device != "/dev/null") expected.insert("null");
    EXPECT_EQ(expected, entriesOf(dir));
    for (const std::string& n : entriesOf(dir)) remove((dir + "/" + n).c_str());
    remove((dir + "/folder/inside").c_str());
    rmdir((dir + "/folder").c_str());
    EXPECT_EQ(0, rmdir(dir.c_str()));
}

// One file by any spelling: its path made absolute and normal, its folders' links, a link
// to it or a hard link; and a file not there yet by its folder's real path.
TEST(FileSame, OneFileByAnySpellingAndNoOtherFile) {
    std::string dir = tempPath("vorstal-same-XXXXXX");
    ASSERT_NE(nullptr, mkdtemp(&dir[0]));
    ASSERT_TRUE(makeFolder(dir + "/sub"));
    writeFile(dir + "/a", "a");
    writeFile(dir + "/b", "b");
    ASSERT_EQ(0, link((dir + "/a").c_str(), (dir + "/hard").c_str()));
    ASSERT_EQ(0, symlink((dir + "/a").c_str(), (dir + "/soft").c_str()));
    ASSERT_EQ(0, symlink((dir + "/sub").c_str(), (dir + "/subLink").c_str()));
    char cwd[4096];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof(cwd)));
    ASSERT_EQ(0, chdir(dir.c_str()));
    const struct {
        const char* name;
        std::string a, b;
        bool same;
    } cases[] = {
        {"one path", dir + "/a", dir + "/a", true},
        {"relative and absolute", "a", dir + "/a", true},
        {"./ and ..", "./sub/../a", dir + "//a", true},
        {"a hard link", dir + "/hard", dir + "/a", true},
        {"a symbolic link", dir + "/soft", "a", true},
        {"a file not there yet, through a linked folder", dir + "/subLink/new", "sub/new", true},
        {"a file not there yet, spelled with ..", "sub/../new", dir + "/new", true},
        {"two files", dir + "/a", dir + "/b", false},
        {"a file and one not there", dir + "/a", dir + "/sub/a", false},
        {"two files not there", "new", "sub/new", false},
        {"no path", "", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.same, fileSame(c.a, c.b));
        EXPECT_EQ(c.same, fileSame(c.b, c.a));
    }
    ASSERT_EQ(0, chdir(cwd));
    for (const char* n : {"/a", "/b", "/hard", "/soft", "/subLink"}) remove((dir + n).c_str());
    rmdir((dir + "/sub").c_str());
    EXPECT_EQ(0, rmdir(dir.c_str()));
}
#else
// Windows keeps its device names in every folder: an output by one of those names, or a
// folder, is refused; a regular file is replaced.
TEST(FileReplace, DeviceNamesAndFoldersAreRefused) {
    std::string dir = tempPath("vorstal-replace-") + processId();
    ASSERT_TRUE(makeFolder(dir));
    const struct {
        std::string path;
        const char* said;  // null when the file is written
    } cases[] = {
        {dir + "\\file.json", nullptr},
        {dir + "\\file.json", nullptr},  // now there: replaced
        {"NUL", "is a device"},
        {dir + "\\nul.json", "is a device"},  // NUL whatever the folder and extension
        {dir + "\\CON", "is a device"},
        {dir + "\\com1.txt", "is a device"},
        {dir + "\\LPT9 ", "is a device"},
        {"\\\\.\\pipe\\vorstal", "is a device"},
        {dir, "is a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string error;
        bool ok = fileReplace(c.path, "new\n", false, &error);
        EXPECT_EQ(c.said == nullptr, ok) << error;
        if (c.said) {
            EXPECT_NE(std::string::npos, error.find(c.said)) << error;
        }
    }
    EXPECT_EQ("new\n", readFile(dir + "\\file.json"));
    EXPECT_TRUE(fileSame(dir + "\\file.json", dir + "/./file.json"));
    EXPECT_FALSE(fileSame(dir + "\\file.json", dir + "\\other.json"));
    EXPECT_TRUE(removeFile(dir + "\\file.json"));
    EXPECT_TRUE(removeFolder(dir));
}
#endif
