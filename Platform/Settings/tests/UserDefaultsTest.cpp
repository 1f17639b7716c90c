/*
 * Checks UserDefaults against real files in temporary folders. Apart from the last test, values
 * are set through one object and read through a second one built on the same path, so that what is
 * compared has gone through the file and not just through memory. Covered are the round trip of
 * each kind, damaged files, refused text, two threads writing at once and the shared instance.
 */
#include "Platform/Settings/UserDefaults.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "Platform/Files/DurableFile.h"
#include "Platform/Files/FileSystem.h"

namespace Quarn::Platform::Settings {
namespace {

class UserDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qx-defaults.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        mFolder = tmpl;
        // Support does not exist yet, so the first write has to create it.
        mPath = mFolder + "/Support/Preferences";
    }
    void TearDown() override { Files::RemoveItem(mFolder); }
    void WriteFile(const std::string& bytes) {
        // ofstream creates the file but no folders.
        Files::MakePrivateFolderPath(mFolder + "/Support");
        std::ofstream(mPath, std::ios::binary) << bytes;
    }
    std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string mFolder, mPath;
};

TEST_F(UserDefaultsTest, EachKindSurvivesARestartAndRegisteredValuesAreNotWritten) {
    const DefaultsValue::Array recent{DefaultsValue("a.qx7"), DefaultsValue("b \"quoted\" \u00e9.qx7")};
    const DefaultsValue::Dictionary settings{{"Copies", DefaultsValue(2)}, {"Scale", DefaultsValue(0.1)}};
    {
        UserDefaults d(mPath);
        d.RegisterDefaults({{"AutoTextCorrect", DefaultsValue(true)}, {"UserName", DefaultsValue("guest")}});
        EXPECT_EQ(d.SetObject("HideStatusBar", true), 0);
        EXPECT_EQ(d.SetObject("CameraImageQuality", 3), 0);
        // This number needs 17 significant digits to come back as the same double, which the exact
        // comparison below demands.
        EXPECT_EQ(d.SetObject("CameraQualityButtonOriginX", 12.345678901234567), 0);
        EXPECT_EQ(d.SetObject("UserName", DefaultsValue("Zo\u00eb\n2")), 0);
        EXPECT_EQ(d.SetObject("RecentFiles", recent), 0);
        EXPECT_EQ(d.SetObject("PrintSettings a.qx7", settings), 0);
        EXPECT_EQ(d.SetObject("Gone", 1), 0);
        EXPECT_EQ(d.RemoveObject("Gone"), 0);
    }
    struct stat st{};
    ASSERT_EQ(stat(mPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    UserDefaults d(mPath);
    EXPECT_TRUE(d.BoolForKey("HideStatusBar"));
    EXPECT_EQ(d.IntegerForKey("CameraImageQuality"), 3);
    EXPECT_EQ(d.DoubleForKey("CameraQualityButtonOriginX"), 12.345678901234567);
    EXPECT_EQ(d.StringForKey("UserName"), "Zo\u00eb\n2");
    EXPECT_EQ(d.ArrayForKey("RecentFiles"), recent);
    EXPECT_EQ(d.DictionaryForKey("PrintSettings a.qx7"), settings);
    EXPECT_FALSE(d.ObjectForKey("Gone"));
    EXPECT_FALSE(d.BoolForKey("AutoTextCorrect"));  // registered values are not kept
    EXPECT_EQ(d.StringForKey("HideStatusBar"), "");  // another kind answers the empty value
}

TEST_F(UserDefaultsTest, ADamagedOrOversizedFileIsMovedAsideAndDefaultsApply) {
    // Well-formed text, refused for its size alone: 1048576 letters plus the 11 characters around
    // them.
    const std::string big = "{'k': <'" + std::string(UserDefaults::kMaxFileSize, 'x') + "'>}";
    // The first text is cut off, the second is sound but not a dictionary, the third is not valid
    // UTF-8 and the last is over the limit.
    for (const std::string& bytes : {std::string("{'HideStatusBar': <tru"), std::string("[1, 2]"),
                                     std::string("\xff\xfe garbage"), big}) {
        WriteFile(bytes);
        UserDefaults d(mPath);
        d.RegisterDefaults({{"HideStatusBar", DefaultsValue(true)}});
        EXPECT_TRUE(d.BoolForKey("HideStatusBar"));
        // Each round uses the same name, so from the second round on the move has to replace the
        // file of the round before.
        EXPECT_EQ(ReadFile(mPath + ".damaged"), bytes);
        struct stat st{};
        EXPECT_NE(stat(mPath.c_str(), &st), 0);
        // The next change writes a sound file again.
        EXPECT_EQ(d.SetObject("UserName", DefaultsValue("x")), 0);
        EXPECT_EQ(UserDefaults(mPath).StringForKey("UserName"), "x");
        Files::RemoveItem(mPath);
    }
}

TEST_F(UserDefaultsTest, UnstorableTextIsRefusedAndChangesNothing) {
    UserDefaults d(mPath);
    EXPECT_EQ(d.SetObject("UserName", DefaultsValue("ok")), 0);
    EXPECT_NE(d.SetObject("UserName", DefaultsValue(std::string("bad\xff"))), 0);
    // 0xc3 opens a two-byte UTF-8 sequence that is never completed. Keys are held to the same rule
    // as texts.
    EXPECT_NE(d.SetObject("bad\xc3", DefaultsValue(1)), 0);
    // The file and the memory are both checked, because a refused call may touch neither.
    EXPECT_EQ(UserDefaults(mPath).StringForKey("UserName"), "ok");
    EXPECT_EQ(d.StringForKey("UserName"), "ok");
}

TEST_F(UserDefaultsTest, TwoWritingThreadsLeaveEveryValueStored) {
    UserDefaults d(mPath);
    auto writer = [&d](const char* prefix) {
        // Each call rewrites the file with all values under the object's lock, so the last of the
        // 80 writes has to contain the values of both threads.
        for (int i = 0; i < 40; ++i) d.SetObject(std::string(prefix) + std::to_string(i), i);
    };
    std::thread a(writer, "a"), b(writer, "b");
    a.join();
    b.join();
    UserDefaults reread(mPath);
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(reread.IntegerForKey("a" + std::to_string(i)), i);
        EXPECT_EQ(reread.IntegerForKey("b" + std::to_string(i)), i);
    }
}

TEST(UserDefaults, StandardLivesBelowTheSupportFolder) {
    char tmpl[] = "/tmp/qx-defaults-root.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    // Has to come before the first call of Standard, which fixes the path for the rest of the
    // process.
    Files::SetDataRoot(tmpl);
    EXPECT_EQ(UserDefaults::Standard().SetObject("HaveBeenInstalled", true), 0);
    std::ifstream in(Files::SupportFolder() + "/Preferences");
    EXPECT_TRUE(in.good());
    Files::RemoveItem(tmpl);
}

}  // namespace
}  // namespace Quarn::Platform::Settings
