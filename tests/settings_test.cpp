#include "ui/settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "ui/base64.h"

namespace {

std::string tempPath(const char* name) { return ::testing::TempDir() + name; }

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
    std::string password, warning;
    EXPECT_EQ(SETTINGS_OK, settingsLoadPassword(path, &password, &warning));
    EXPECT_EQ("531642", password);

    writeFile(path, "[device]\npassword=\n");
    EXPECT_EQ(SETTINGS_NO_PASSWORD, settingsLoadPassword(path, &password, &warning));
    EXPECT_EQ(SETTINGS_NO_FILE, settingsLoadPassword(tempPath("vorstal-no-such.ini"), &password, &warning));
    remove(path.c_str());
}

TEST(Settings, StoredPasswordReadsBackProtectedAndKeepsOtherLines) {
    std::string path = tempPath("vorstal-settings-store.ini");
    writeFile(path, "; keep me\n[device]\npassword=531642\nother=1\n");
    std::string error, password, warning;
    ASSERT_EQ(0, settingsStorePassword(path, "s3cret", &error)) << error;
    EXPECT_EQ(SETTINGS_OK, settingsLoadPassword(path, &password, &warning));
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
    std::string password, warning;
    EXPECT_EQ(SETTINGS_UNREADABLE, settingsLoadPassword(path, &password, &warning));
    remove(path.c_str());
}
