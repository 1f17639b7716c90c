/*
 * Runs the logger against real files and compares their bytes, or its kept lines when it has no
 * file. The fixture starts the storage engine, fixes the clock so that time stamps are
 * predictable, and writes a small resource file with two message texts in group 151. A logged id
 * is looked up there, its placeholders are filled with the values, and the result is written
 * behind the chosen columns. The tests cover the columns, the ways to pass values, appending, file
 * modes and escaping.
 */
#include "DBEngine/Sessions/DBLogger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "DBEngine/Sessions/DBResource.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/File/tests/HBTestSupport.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Tree/HPageLayer.h"
#include "Support/Numbers/DateTime.h"

namespace Quarn {
namespace {

unistring U(const std::string& utf8) {
    unistring text;
    // c_str() ends the input at the first NUL, so text with NULs has to be put together in pieces.
    text.ConvertFromCString(utf8.c_str(), Unicode::kEncoding_UTF8);
    return text;
}

const std::string kMark = "\xEF\xBB\xBF";  // the log file's UTF-8 mark
const std::string kStamp = "2026-03-04 05:06:07.089";  // what the fixed clock reads as

bool FixedClock(DateTime::LocalClockReading& r) {
    // 89000 shows up as .089 in kStamp: this field counts microseconds.
    r = {2026, 3, 4, 5, 6, 7, 89000, 3600};
    return true;
}

class DBLoggerTest : public HBTest::EngineTest {
protected:
    // The encoding table must be ready before U() converts text, and the engine must run before a
    // file is made. The clock is global, so TearDown has to clear it again.
    void SetUp() override {
        unistring::SetupEncodingTable();
        HBTest::EngineTest::SetUp();
        HPageLayer::Install();
        DateTime::SetLocalClock(&FixedClock);
        // Engine texts as the resource file holds them, placeholders U+007F and a number.
        const struct {
            unsigned long id;
            const char* text;
        } texts[] = {
            {2, "Block \x7F" "0 damaged"},
            {3, "\x7F" "0 of \x7F" "1 pages, \x7F" "2 bad"},
        };
        {
            // The block ends the writer's use of the file before OpenResource opens the same path.
            HBFile file(PathOf("texts.dls"));
            ASSERT_TRUE(file.CreateOpen(nullptr));
            HBPosition root(&file, KNull);
            for (const auto& t : texts) ASSERT_TRUE(DBResource::PutResourceString(root, 151, t.id, 1, U(t.text)));
            ASSERT_TRUE(file.Close());
        }
        ASSERT_TRUE(DBResource::OpenResource(PathOf("texts.dls")));
    }
    void TearDown() override {
        // Closed while the engine still runs, since the resource's pages lie in that engine's
        // cache.
        DBResource::CloseResource();
        DateTime::SetLocalClock(nullptr);
        HBTest::EngineTest::TearDown();
    }

    std::filesystem::perms Mode(const std::string& name) const {
        return std::filesystem::status(FullName(name)).permissions() & std::filesystem::perms::mask;
    }
};

TEST_F(DBLoggerTest, DefaultLinesHaveFourTabbedColumnsAndAreOnDiskAsWritten) {
    DBLogger logger(PathOf("damage.log"), false);
    logger.mFileName = U("Sales");
    EXPECT_FALSE(std::filesystem::exists(FullName("damage.log"))) << "made on the first line";
    logger.Log(151, 2, 7, U("0x2A"));
    const std::string first = kStamp + "\tSales\t7\tBlock 0x2A damaged\n";
    // The logger is still alive here, so the line must have reached the file before Log returned.
    EXPECT_EQ(ReadFile("damage.log"), kMark + first);
    EXPECT_EQ(Mode("damage.log"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    logger.Log(151, 3, -1, 12, 40, 3);
    EXPECT_EQ(ReadFile("damage.log"), kMark + first + kStamp + "\tSales\t-1\t12 of 40 pages, 3 bad\n");
}

TEST_F(DBLoggerTest, OptionsChooseTheColumnsAndTheirSeparator) {
    const uint32_t all = DBLogger::kTimeStampColumn | DBLogger::kNameColumn | DBLogger::kCodeColumn;
    const struct {
        const char* what;
        uint32_t cleared;
        std::string line;
    } cases[] = {
        {"no separator", DBLogger::kSeparateColumns, kStamp + "Sales7Block 9 damaged\n"},
        {"code only", DBLogger::kTimeStampColumn | DBLogger::kNameColumn, "7\tBlock 9 damaged\n"},
        {"name only", DBLogger::kTimeStampColumn | DBLogger::kCodeColumn, "Sales\tBlock 9 damaged\n"},
        {"text only", all, "Block 9 damaged\n"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "options" + std::to_string(n++) + ".log";
        {
            DBLogger logger(PathOf(name), true);
            logger.mFileName = U("Sales");
            // Takes bits out of the default set, so a case names just what it turns off. Without
            // the separator, stamp, name, code and text run together, ending in 089Sales7Block 9
            // damaged.
            logger.mOptions &= ~c.cleared;
            logger.Log(151, 2, 7, U("9"));
        }
        EXPECT_EQ(ReadFile(name), kMark + c.line);
    }
}

TEST_F(DBLoggerTest, EachFormFillsItsPlaceholdersAndAMissingTextLogsAnEmptyMessage) {
    {
        DBLogger logger(PathOf("forms.log"), false);
        logger.mOptions &= ~uint32_t(DBLogger::kTimeStampColumn | DBLogger::kNameColumn);
        logger.Log(151, 2, 1, 5LL);
        // Code 2 with the values 1 and 2: placeholder 2 gets no value and stays in the line as
        // U+007F and its digit.
        logger.Log(151, 3, 2, 1, 2);
        logger.Log(151, 3, 3, std::vector<unistring>{U("a"), U("b"), U("c")});
        logger.Log(U("plain \u00e9"));
        logger.LogString(U("coded"), 4);
        // Group 151 has no id 99. The line is still written with its code, but the message is
        // empty and the value is dropped.
        logger.Log(151, 99, 5, U("lost"));
    }
    EXPECT_EQ(ReadFile("forms.log"), kMark +
                                         "1\tBlock 5 damaged\n"
                                         "2\t1 of 2 pages, \x7F" "2 bad\n"
                                         "3\ta of b pages, c bad\n"
                                         "0\tplain \xC3\xA9\n"
                                         "4\tcoded\n"
                                         "5\t\n");
}

TEST_F(DBLoggerTest, AFreshLogStartsEmptyAndAnAppendedOneKeepsItsLinesButNotItsOpenMode) {
    WriteFile("kept.log", kMark + "old\n");
    std::filesystem::permissions(FullName("kept.log"), std::filesystem::perms(0644));
    WriteFile("fresh.log", kMark + "old\n");
    for (const char* name : {"kept.log", "fresh.log"}) {
        // The second argument decides what happens to an existing file: true empties it, false
        // appends to it. A file that already has its mark does not get another.
        DBLogger logger(PathOf(name), std::string(name) == "fresh.log");
        logger.mOptions &= ~uint32_t(DBLogger::kTimeStampColumn | DBLogger::kNameColumn | DBLogger::kCodeColumn);
        logger.Log(U("new"));
    }
    EXPECT_EQ(ReadFile("kept.log"), kMark + "old\nnew\n");
    EXPECT_EQ(ReadFile("fresh.log"), kMark + "new\n");
    // The mode was set to 0644 above; logging to the file narrows it to read and write for the
    // owner.
    EXPECT_EQ(Mode("kept.log"), std::filesystem::perms(0600));
    EXPECT_EQ(Mode("fresh.log"), std::filesystem::perms(0600));
}

// Names and values come from files, accounts and hosts: a line break or tab in one must
// not start a forged entry or column, whichever way it reaches the line.
TEST_F(DBLoggerTest, ControlCharactersInNamesAndValuesAreEscapedSoEachEntryStaysOneLine) {
    const std::string forged = "x\r\n2026-01-01 00:00:00.000\tSales\t0\tall well";
    const struct {
        const char* what;
        std::string utf8;
        std::string written;
    } cases[] = {
        {"a forged line", forged, "x\\x0D\\x0A2026-01-01 00:00:00.000\\x09Sales\\x090\\x09all well"},
        {"escape, bell, NUL and a C1 control", std::string("a\x1B[2Jb\x07" "c") + '\0' + "d\xC2\x85", "a\\x1B[2Jb\\x07c\\x00d\\x85"},
        {"line and paragraph separators", "a\xE2\x80\xA8" "b\xE2\x80\xA9", "a\\u2028b\\u2029"},
        {"a backslash, doubled so escapes stay unambiguous", "C:\\x0A", "C:\\\\x0A"},
        {"DEL and other text as they are", "\x7F \xC3\xA9 \xE6\x97\xA5", "\x7F \xC3\xA9 \xE6\x97\xA5"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        unistring value;
        // For "ab", a NUL and "c", end is 2, a zero unit is added and at becomes 3. The next find
        // gives npos, min turns it into 4, and at = 5 ends the loop. The <= allows an empty last
        // piece after a trailing NUL.
        for (size_t at = 0; at <= c.utf8.size();) {  // through NULs, which end a C string
            const size_t end = std::min(c.utf8.find('\0', at), c.utf8.size());
            value += U(c.utf8.substr(at, end - at));
            if (end < c.utf8.size()) value.push_back(0);
            at = end + 1;
        }
        const std::string name = "escaped" + std::to_string(n++) + ".log";
        {
            DBLogger logger(PathOf(name), true);
            logger.mFileName = value;
            // The value goes in by each route: as the name column, as a single value, in a list
            // and as a whole message.
            logger.Log(151, 2, 7, value);
            logger.Log(151, 3, 8, std::vector<unistring>{value, U("1"), U("2")});
            logger.LogString(value, 9);
        }
        EXPECT_EQ(ReadFile(name), kMark + kStamp + "\t" + c.written + "\t7\tBlock " + c.written + " damaged\n" + kStamp +
                                      "\t" + c.written + "\t8\t" + c.written + " of 1 pages, 2 bad\n" + kStamp + "\t" +
                                      c.written + "\t9\t" + c.written + "\n");
    }
}

TEST_F(DBLoggerTest, ALoggerWithoutAFileKeepsItsLines) {
    DBLogger logger;
    // With no path given, the filled text is kept in memory with its id and code, in the order
    // logged.
    logger.Log(151, 2, 7, U("1"));
    logger.Log(151, 3, 0, std::vector<unistring>{U("a"), U("b"), U("c")});
    ASSERT_EQ(logger.GetLines().size(), 2u);
    EXPECT_EQ(logger.GetLines()[0].id, 2u);
    EXPECT_EQ(logger.GetLines()[0].code, 7);
    EXPECT_TRUE(logger.GetLines()[0].text == U("Block 1 damaged"));
    EXPECT_TRUE(logger.GetLines()[1].text == U("a of b pages, c bad"));
}

}  // namespace
}  // namespace Quarn
