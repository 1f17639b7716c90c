/*
 * Checks the debug log from its category mask to the bytes that reach DBDebug.log. The fixture
 * tests send text through the process-wide gDebugger into a fresh folder, either written at once
 * or queued for the debug thread, and look at the file afterwards. The other tests build a local
 * Debug; destroying one raises the static Debug::sStopping, which silences gDebugger too, so the
 * flag has to be back at 0 before later tests log.
 */
#include "Support/Runtime/Debug.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "Support/Runtime/tests/DebugLogTestSupport.h"

using namespace Quarn;

namespace {

// The log in a fresh folder, written by the debug thread as in normal use.
class DebugTest : public DebugLogTest::DebugLogFolder {
protected:
    // Must run after the base SetUp, which turns synchronous output on. Tests that read the file
    // right after Report turn it on again.
    void SetUp() override {
        DebugLogFolder::SetUp();
        gDebugger.mSynchronous = false;
    }
    static void Report(const std::string& text) {
        DebugStreamMsg* message = new DebugStreamMsg;
        message->mStream << text;
        gDebugger.Out(message);
    }
};

}  // namespace

TEST(Debug, CategoryBitsAndDefaults) {
    Debug debug;
    EXPECT_TRUE(debug.HasBit(2));
    EXPECT_TRUE(debug.HasBit(3));
    EXPECT_FALSE(debug.HasBit(1));
    EXPECT_FALSE(debug.IsPrintable(2));  // no output is on
    // Category n is bit n - 1 of a 64-bit mask, so 0 and 65 have no bit and must answer false.
    EXPECT_FALSE(debug.HasBit(0));
    EXPECT_FALSE(debug.HasBit(65));
    debug.mCategoryMask = uint64_t(1) << 63;
    EXPECT_TRUE(debug.HasBit(64));
    EXPECT_FALSE(debug.HasBit(63));
    debug.mConsoleOutput = 1;
    EXPECT_TRUE(debug.IsPrintable(64));
    // Position and category number differ in this table: entry 43 carries number 45 and entry 48
    // number 60.
    EXPECT_EQ(std::string(DebugFlags[43].mName), "WPC");
    EXPECT_EQ(DebugFlags[43].mNumber, 45u);
    EXPECT_EQ(DebugFlags[48].mNumber, 60u);
}

TEST(Debug, PrefixNamesTheThreadAndIsEmptyWhileStopping) {
    {
        Debug debug;
        debug.mShowTime = false;
        std::string prefix = debug.MessagePrefix().ConvertToPlatformString();
        EXPECT_EQ(prefix, "[" + Thread::CurrentThread()->GetName() + "] ");
        debug.mShowTime = true;
        EXPECT_GT(debug.MessagePrefix().size(), prefix.size() + 10);
    }
    // A destroyed facility stays silent until one is built again.
    EXPECT_EQ(Debug::sStopping.load(), 1);
    EXPECT_TRUE(gDebugger.MessagePrefix().empty());
    Debug::sStopping.store(0);
}

TEST_F(DebugTest, FirstMessageCreatesAMarkedPrivateLogFile) {
    gDebugger.mSynchronous = true;
    Report("hello\n");
    EXPECT_EQ(ReadFile("DBDebug.log"), "\xEF\xBB\xBFhello\n");
    struct stat info;
    ASSERT_EQ(::stat(FullName("DBDebug.log").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(DebugTest, UnmarkedFilesRestartMarkedFilesAppend) {
    gDebugger.mSynchronous = true;
    // Without the byte-order mark the old text is discarded, and mode 0644 is narrowed to 0600.
    WriteFile("DBDebug.log", "foreign text");
    ::chmod(FullName("DBDebug.log").c_str(), 0644);
    Report("a\n");
    EXPECT_EQ(ReadFile("DBDebug.log"), "\xEF\xBB\xBF" "a\n");
    struct stat info;
    ASSERT_EQ(::stat(FullName("DBDebug.log").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Closing forces the next message to reopen the file, which now starts with the mark and is
    // extended.
    gDebugger.CloseLogFile();
    Report("b\n");
    EXPECT_EQ(ReadFile("DBDebug.log"), "\xEF\xBB\xBF" "a\nb\n");
    // The size includes the mark: 3 + 2 + 2 bytes.
    EXPECT_EQ(Debug::gsLogFileSize, 7);
}

TEST_F(DebugTest, FullLogMovesAsideAndStartsAfresh) {
    gDebugger.mSynchronous = true;
    WriteFile("DBDebug-old.log", "older");
    // With the 3-byte mark this fills the file to exactly kMaxLogFileSize, so reaching the limit
    // is enough to move it, at once and over the existing old file.
    Report(std::string(Debug::kMaxLogFileSize - 3, 'x'));
    EXPECT_FALSE(std::filesystem::exists(FullName("DBDebug.log")));
    EXPECT_EQ(std::filesystem::file_size(FullName("DBDebug-old.log")), uint64_t(Debug::kMaxLogFileSize));
    Report("next\n");
    EXPECT_EQ(ReadFile("DBDebug.log"), "\xEF\xBB\xBFnext\n");
}

TEST_F(DebugTest, QueuedMessagesAreAllWrittenBeforeTheThreadEnds) {
    ASSERT_EQ(Thread::InitializeSupport(), 0);
    gDebugger.mCategoryMask = uint64_t(1) << 29;  // "Timer": thread starts are reported
    std::string expected = "\xEF\xBB\xBF";
    for (int i = 0; i < 10; ++i) {
        Report("line " + std::to_string(i) + "\n");
    }
    // Returns after the queue has been written, so the file is complete when read.
    gDebugger.ShutdownDebugThread();
    std::string text = ReadFile("DBDebug.log");
    // The debug thread's own start is reported first, through its own queue.
    EXPECT_EQ(text.rfind("\xEF\xBB\xBF" "Start thread [ Support::DebugThread ] \n", 0), 0u) << text;
    for (int i = 0; i < 10; ++i) expected += "line " + std::to_string(i) + "\n";
    // Cutting after the first newline drops the start line together with the mark, hence expected
    // without its first 3 bytes.
    EXPECT_EQ(text.substr(text.find('\n') + 1), expected.substr(3));
    Thread::ShutdownSupport();
    EXPECT_EQ(gDebugger.mCategoryMask.load(), 0u);
    EXPECT_EQ(gDebugger.mDebugThread, nullptr);
}

TEST_F(DebugTest, WithoutThreadSupportQueuedMessagesAreDropped) {
    ASSERT_EQ(Thread::sThreadGlobals.load(), nullptr);
    Report("dropped\n");
    EXPECT_EQ(gDebugger.mDebugThread, nullptr);
    EXPECT_FALSE(std::filesystem::exists(FullName("DBDebug.log")));
}

TEST(Debug, CategoryTestsRaceFreeWithoutALock) {
    // Reporters on several threads test categories while the mask is switched; the
    // test is a plain atomic load, so this is clean under ThreadSanitizer.
    {
        Debug debug;
        debug.mConsoleOutput = 0;
        std::atomic<bool> stop{false};
        std::vector<std::thread> readers;
        std::atomic<long> seen{0};
        for (int t = 0; t < 3; ++t)
            readers.emplace_back([&] {
                while (!stop.load()) seen += debug.IsPrintable(14) ? 1 : 0;
            });
        // Odd rounds set bit 13, which is category 14, the one the readers ask for; with outputs
        // off the answer stays false either way.
        for (int i = 0; i < 2000; ++i) debug.mCategoryMask.store(i % 2 ? uint64_t(1) << 13 : 0);
        stop = true;
        for (auto& reader : readers) reader.join();
        EXPECT_EQ(seen.load(), 0);  // no output is on
    }
    Debug::sStopping.store(0);  // a destroyed facility silences the process's one
}
