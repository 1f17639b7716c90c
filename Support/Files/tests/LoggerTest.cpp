/*
 * Writes lines through Logger and compares the exact bytes on disk. The file is first created when
 * something is logged, and the encoding mark is written once, at its start. Most tests keep the
 * logger in an inner scope, because its destruction is what puts pending text on disk before
 * ReadFile looks.
 */
#include "Support/Files/Logger.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "Support/Files/tests/FilesTestSupport.h"

using namespace Quarn;

namespace {
using LoggerTest = FilesTest::TempFolder;
const QuadChar kCode("TEXT");
}  // namespace

TEST_F(LoggerTest, AnUnusedLoggerCreatesNoFile) {
    { Logger logger(PathOf("quiet.log"), true, kCode, kCode); }
    EXPECT_FALSE(std::filesystem::exists(FullName("quiet.log")));
}

TEST_F(LoggerTest, LinesAreUTF8WithOneMarkAndSingleLineFeeds) {
    {
        Logger logger(PathOf("events.log"), false, kCode, kCode);
        logger.Log(unistring(L"one"));
        logger.Log(unistring(L" \u00e9"));
        logger.WriteLineEnding();
        logger.Log(unistring(L"two"));
        logger.WriteLineEnding();
    }
    EXPECT_EQ(ReadFile("events.log"), "\xEF\xBB\xBFone \xC3\xA9\ntwo\n");
    {
        Logger logger(PathOf("events.log"), false, kCode, kCode);
        logger.Log(unistring(L"three"));
        logger.WriteLineEnding();
    }
    EXPECT_EQ(ReadFile("events.log"), "\xEF\xBB\xBFone \xC3\xA9\ntwo\nthree\n");
    {
        // With true as second argument the old contents are dropped and a new mark is written.
        Logger logger(PathOf("events.log"), true, kCode, kCode);
        EXPECT_EQ(logger.mOptions, 2u);
        logger.Log(unistring(L"fresh"));
    }
    // The literal is split because f is a hexadecimal digit and would otherwise be read as part of
    // \xBF.
    EXPECT_EQ(ReadFile("events.log"), "\xEF\xBB\xBF" "fresh");
}

TEST_F(LoggerTest, FlushEachLinePutsTheLineOnDiskAtOnce) {
    Logger logger(PathOf("flush.log"), false, kCode, kCode);
    logger.mOptions |= Logger::kFlushEachLine;
    logger.Log(unistring(L"now"));
    // Text waits in memory until the line ending. The check also holds if there is no file yet, as
    // ReadFile gives an empty string then.
    EXPECT_EQ(ReadFile("flush.log"), "");
    logger.WriteLineEnding();
    EXPECT_EQ(ReadFile("flush.log"), "\xEF\xBB\xBFnow\n");
}

TEST_F(LoggerTest, AnExistingUTF16FileGoesOnInUTF16) {
    // The explicit length keeps the zero bytes, at which a plain C string would end.
    WriteFile("wide.log", std::string("\xFF\xFE" "a\0", 4));
    {
        Logger logger(PathOf("wide.log"), false, kCode, kCode);
        logger.Log(unistring(L"b"));
        logger.WriteLineEnding();
    }
    EXPECT_EQ(ReadFile("wide.log"), std::string("\xFF\xFE" "a\0b\0\n\0", 8));
}

TEST_F(LoggerTest, AnUncreatableFileWritesNothingAndKeepsTheError) {
    Logger logger(PathOf("no/such/folder.log"), false, kCode, kCode);
    logger.Log(unistring(L"lost"));
    logger.WriteLineEnding();
    EXPECT_NE(logger.GetFile().mLastError, 0);
    EXPECT_FALSE(std::filesystem::exists(FullName("no")));
}
