#include "DBEngine/Sessions/FileStats.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <string>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Catalogs/tests/CatalogTestSupport.h"
#include "DBEngine/Sessions/DBEngineController.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/SCSU.h"

namespace Quarn {
namespace {

using CatalogTest::MakePath;
using CatalogTest::Std;
using CatalogTest::Text;

// The stored form typed out: integers most significant byte first, ASCII texts as a
// one-byte count and their bytes, each masked as stored strings are (SCSU passes ASCII
// through unchanged).
std::string U16(unsigned v) { return {char(v >> 8), char(v & 0xFF)}; }
std::string U32(uint32_t v) { return U16(v >> 16) + U16(v & 0xFFFF); }
std::string Str(const std::string& ascii) {
    std::string bytes(1, char(ascii.size()));
    for (char c : ascii) bytes.push_back(char(c ^ kSCSUStorageMask));
    return bytes;
}
struct Slots {
    int index;
    std::vector<std::pair<uint32_t, std::string>> used;  // the first slots
};
std::string Item(const Slots& slots) {
    std::string bytes(1, char(slots.index));
    for (size_t i = 0; i < 16; ++i)
        bytes += i < slots.used.size() ? U32(slots.used[i].first) + Str(slots.used[i].second) : U32(0) + Str("");
    return bytes;
}
std::string Bits(int word, uint32_t value) {
    std::string bytes;
    for (int i = 0; i < 8; ++i) bytes += U32(i == word ? value : 0);
    return bytes;
}

std::string Written(const FileStats& stats) {
    StringSwapStream out;
    stats.Write(out);
    return out.str();
}
FileStats ReadBytes(const std::string& bytes) {
    StringSwapStream in;
    in.write(bytes.data(), std::streamsize(bytes.size()));
    FileStats stats;
    stats.Read(in);
    return stats;
}

TEST(FileStats, AFirstUpdateFillsSlotZeroOfEachItem) {
    FileStats stats;
    EXPECT_EQ(Written(stats), U16(0) + U16(0) + U16(0) + Bits(0, 0) + Item({-1, {}}) + Item({-1, {}}));
    stats.InternalUpdate(65092, Text("1.0"), Text("3 6.1"));
    // 65092 - 122 = 64970 = 2030 x 32 + 10: word 2030 mod 8 = 6, bit 10 from the top.
    const std::string first = U16(65092) + U16(65092) + U16(65092) + Bits(6, 0x80000000u >> 10) +
                              Item({0, {{1, "1.0"}}}) + Item({0, {{1, "3 6.1"}}});
    EXPECT_EQ(Written(stats), first);
    EXPECT_EQ(Written(ReadBytes(first)), first);

    // The same client again: only the counts grow.
    stats.InternalUpdate(65092, Text("1.0"), Text("3 6.1"));
    EXPECT_EQ(Written(stats), U16(65092) + U16(65092) + U16(65092) + Bits(6, 0x80000000u >> 10) +
                                  Item({0, {{2, "1.0"}}}) + Item({0, {{2, "3 6.1"}}}));
}

TEST(FileStats, TheSeventeenthAndEighteenthTextsOverwriteTheOldest) {
    FileStatItem item;
    for (int i = 0; i < 16; ++i) item.Update(Text(("v" + std::to_string(i)).c_str()));
    EXPECT_EQ(item.mIndex, 15);
    item.Update(Text("v3"));  // known: counted where it is
    EXPECT_EQ(item.mSlots[3].mCount, 2u);
    item.Update(Text("v16"));
    EXPECT_EQ(item.mIndex, 0);
    EXPECT_EQ(Std(item.mSlots[0].mText), "v16");
    EXPECT_EQ(item.mSlots[0].mCount, 1u);
    item.Update(Text("v17"));
    EXPECT_EQ(item.mIndex, 1);
    EXPECT_EQ(Std(item.mSlots[1].mText), "v17");
    EXPECT_EQ(Std(item.mSlots[2].mText), "v2");

    // An empty text matches the first empty slot, used or not.
    FileStatItem fresh;
    fresh.Update(unistring());
    EXPECT_EQ(fresh.mIndex, -1);
    EXPECT_EQ(fresh.mSlots[0].mCount, 1u);
}

TEST(FileStats, BuildRangeAndBits) {
    const struct {
        const char* what;
        uint16_t last, lowest, highest;
        uint32_t build;
        uint16_t lowestAfter, highestAfter;
    } cases[] = {
        {"new record", 0, 0, 0, 65092, 65092, 65092},
        {"by a higher build", 65100, 65000, 65100, 65092, 65000, 65100},
        {"by only higher builds", 65200, 65150, 65200, 65092, 65092, 65200},
        {"by only lower builds", 500, 400, 500, 65092, 400, 65092},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FileStats stats;
        stats.mLastBuild = c.last;
        stats.mLowestBuild = c.lowest;
        stats.mHighestBuild = c.highest;
        stats.InternalUpdate(c.build, Text("1.0"), Text("3 "));
        EXPECT_EQ(stats.mLastBuild, c.build);
        EXPECT_EQ(stats.mLowestBuild, c.lowestAfter);
        EXPECT_EQ(stats.mHighestBuild, c.highestAfter);
    }
    const struct {
        uint32_t build;
        int word, bit;
    } bits[] = {{122, 0, 0}, {378, 0, 0}, {121, 0, 0}, {1, 0, 0}, {153, 0, 31}, {154, 1, 0}, {377, 7, 31}};
    for (const auto& c : bits) {
        SCOPED_TRACE(c.build);
        int word = -1, bit = -1;
        FileStats::GetBuildBit(c.build, word, bit);
        EXPECT_EQ(word, c.word);
        EXPECT_EQ(bit, c.bit);
    }
    FileStats both;
    both.InternalUpdate(122, Text(""), Text(""));
    both.InternalUpdate(378, Text(""), Text(""));
    EXPECT_EQ(Written(both).substr(6, 32), Bits(0, 0x80000000u));
}

TEST(FileStats, AnIndexByteOutsideTheSlotsStartsAgain) {
    const std::string numbers = U16(65092) + U16(65092) + U16(65092) + Bits(0, 0);
    const struct {
        unsigned char index;
        int read;
    } cases[] = {{0x0F, 15}, {0x00, 0}, {0xFF, -1}, {0x10, -1}, {0x7F, -1}, {0x80, -1}, {0xFE, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.index));
        std::string apps = Item({0, {{4, "1.0"}}});
        apps[0] = char(c.index);
        FileStats stats = ReadBytes(numbers + apps + Item({0, {{1, "3 "}}}));
        EXPECT_EQ(stats.mAppVersions.mIndex, c.read);
        EXPECT_EQ(stats.mAppVersions.mSlots[0].mCount, 4u);
        stats.InternalUpdate(65092, Text("2.0"), Text("3 "));
        const int written = c.read == 15 ? 0 : c.read + 1;
        EXPECT_EQ(Std(stats.mAppVersions.mSlots[written].mText), "2.0");
    }
}

TEST(FileStats, AShortRecordKeepsWhatItHolds) {
    const struct {
        const char* what;
        std::string bytes;
        uint16_t last, lowest;
        int appIndex;
    } cases[] = {
        {"nothing", "", 0, 0, -1},
        {"a number and a half", U16(0x1234) + std::string(1, '\x56'), 0x1234, 0x5600, -1},
        {"numbers only", U16(1) + U16(2) + U16(3) + Bits(0, 0), 1, 2, -1},
        {"half an item", U16(1) + U16(2) + U16(3) + Bits(0, 0) + Item({0, {{1, "1.0"}}}).substr(0, 20), 1, 2, 0},
        {"no systems", U16(1) + U16(2) + U16(3) + Bits(0, 0) + Item({0, {{1, "1.0"}}}), 1, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const FileStats stats = ReadBytes(c.bytes);
        EXPECT_EQ(stats.mLastBuild, c.last);
        EXPECT_EQ(stats.mLowestBuild, c.lowest);
        EXPECT_EQ(stats.mAppVersions.mIndex, c.appIndex);
        EXPECT_EQ(stats.mSystems.mIndex, -1);
        EXPECT_TRUE(stats.mSystems.mSlots[0].mText.empty());
    }
}

class FileStatsFileTest : public CatalogTest::CatalogFile {};

TEST_F(FileStatsFileTest, UpdateCountsTheRunningEngineInTheDatabaseFile) {
    const unistring previous = HBEngine::sEngine->mApplicationVersion;
    HBEngine::sEngine->mApplicationVersion = Text("4.2");
    HBKey<5> key{std::in_place, 0};
    key.Concat(KStatus, KFileStats);
    FileStats::Update(*mUser);
    FileStats::Update(*mUser);
    HBEngine::sEngine->mApplicationVersion = previous;

    const uint16_t b = DBEngineController::GetEngineBuildNumber();
    const std::string stored = StoredBytes(key);
    ASSERT_GT(stored.size(), 38u);
    EXPECT_EQ(stored.substr(0, 6), U16(b) + U16(b) + U16(b));
    const FileStats read = ReadBytes(stored);
    EXPECT_EQ(Std(read.mAppVersions.mSlots[0].mText), "4.2");
    EXPECT_EQ(read.mAppVersions.mSlots[0].mCount, 2u);
    // The platform code, a space and the system's name and release as uname gives them.
    utsname names{};
    ASSERT_EQ(::uname(&names), 0);
    EXPECT_EQ(Std(read.mSystems.mSlots[0].mText), std::string("3 ") + names.sysname + " " + names.release);
    EXPECT_EQ(read.mSystems.mSlots[0].mCount, 2u);

    // A file opened for reading only is left as it is.
    mFile->SetReadOnly(true);
    FileStats::Update(*mUser);
    EXPECT_EQ(StoredBytes(key), stored);
}

}  // namespace
}  // namespace Quarn
