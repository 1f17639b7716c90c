// The write-ahead log: a commit writes the log alone, with one sync; a kill at any byte of
// a commit, a checkpoint, a close or a replay leaves a file that opens as its last commit
// left it; a log whose bytes do not check out, or that belongs to another file, is never
// applied; and a file kept with the log ends byte for byte as one kept with the journal.
#include "HBAM/File/HBLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "HBAM/Cache/HBEngine.h"
#include "HBAM/Cache/HFrame.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/File/HBFileHeader.h"
#include "HBAM/File/HBJournal.h"
#include "HBAM/File/HBRecordBytes.h"
#include "HBAM/File/tests/HBTestSupport.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Tree/HPageLayer.h"
#include "Platform/Files/FileSystem.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/Thread.h"

using namespace Quarn;

namespace HBLogTesting {

using Model = std::map<std::string, std::string>;
using HBTest::MemorySource;
using HBTest::MemoryTarget;

HBKey<255> KeyOf(const std::string& name) {
    HBKey<255> key{std::in_place, 0};
    key.Append(reinterpret_cast<const unsigned char*>(name.data()), static_cast<int>(name.size()));
    return key;
}

std::string NameOf(int i) { return "k" + std::to_string(10000 + i) + std::string(i % 37, 'x'); }

std::string ValueOf(int i, int round) {
    std::string value(20 + (i * 13 + round * 57) % 700, '\0');
    for (size_t n = 0; n < value.size(); ++n) value[n] = static_cast<char>('a' + (i + round * 3 + n) % 26);
    return value;
}

HBEngine::Verifier sChecker = nullptr;
int sCheckerRuns = 0;
Error CountedChecker(HBFile& file) {
    ++sCheckerRuns;
    return sChecker(file);
}

class HBLogTest : public HBTest::EngineTest {
protected:
    void SetUp() override {
        HBTest::EngineTest::SetUp();
        HPageLayer::Install();
        sChecker = mEngine->mVerifier;
        mEngine->mVerifier = &CountedChecker;
        sCheckerRuns = 0;
        mEngine->mLogMode = 1;
    }
    void TearDown() override {
        Platform::Files::SetSyncFailureForTesting(-1);
        HBLog::sCheckpointBytes = HBLog::kCheckpointBytes;
        HBTest::EngineTest::TearDown();
    }

    static void Write(HBFile& file, Model& model, int round, int count, int from = 0) {
        HBPosition root(&file, KNull);
        for (int i = from; i < from + count; ++i) {
            const std::string value = ValueOf(i, round);
            ASSERT_TRUE(root.Put(KeyOf(NameOf(i)), value.data(), static_cast<uint32_t>(value.size())));
            model[NameOf(i)] = value;
        }
    }
    static void Erase(HBFile& file, Model& model, int from, int count) {
        HBPosition root(&file, KNull);
        for (int i = from; i < from + count; ++i) {
            root.Delete(KeyOf(NameOf(i)));
            model.erase(NameOf(i));
        }
    }
    static Model Read(HBFile& file, int count) {
        Model model;
        HBPosition root(&file, KNull);
        for (int i = 0; i < count; ++i) {
            std::string value;
            StringProxy<char> proxy(value);
            if (root.Get(KeyOf(NameOf(i)), proxy) == HBPosition::kValue) model[NameOf(i)] = value;
        }
        return model;
    }
    // What a kill at this moment leaves: the file and its log as they lie on disk.
    void Snapshot(const std::string& from, const std::string& to) {
        WriteFile(to, ReadFile(from));
        if (std::filesystem::exists(FullName(from + "-log")))
            WriteFile(to + "-log", ReadFile(from + "-log"));
        else
            std::filesystem::remove(FullName(to + "-log"));
    }
    bool HasLog(const std::string& name) { return std::filesystem::exists(FullName(name + "-log")); }
    // Opens the file for writing with the check on open, reads its records and closes it.
    ::testing::AssertionResult OpensAs(const std::string& name, const Model& want, int count) {
        HBFile again(PathOf(name));
        again.SetOpeningFlags(HBFile::kAlwaysVerify);
        if (!again.Open(File::kReadWritePermission))
            return ::testing::AssertionFailure() << name << " refused, error " << int(again.mLastError);
        if (HasLog(name) && !HBLog::Of(&again)) return ::testing::AssertionFailure() << name << ": log left";
        const Model found = Read(again, count);
        if (!again.Close()) return ::testing::AssertionFailure() << name << ": close failed";
        if (found != want) return ::testing::AssertionFailure() << name << ": " << found.size() << " records, not " << want.size();
        return ::testing::AssertionSuccess();
    }
};

TEST_F(HBLogTest, ACommitWritesOnlyTheLogAndAKillBetweenCommitsLeavesTheLastOne) {
    constexpr int kCount = 400;
    HBFile file(PathOf("f.qx7"));
    ASSERT_TRUE(file.CreateOpen(nullptr));
    ASSERT_NE(HBLog::Active(&file), nullptr);
    Model first;
    Write(file, first, 0, kCount);
    ASSERT_TRUE(file.Flush());
    const std::string afterFirst = ReadFile("f.qx7");
    Snapshot("f.qx7", "first.qx7");

    // Rewritten, partly and then wholly written out early as the flush thread and a full
    // cache do: the file itself is not touched, and each moment reopens as the first commit.
    Model second = first;
    Write(file, second, 1, kCount);
    Erase(file, second, 100, 50);
    uint32_t written = 0;
    mEngine->FlushPages(7, &written);
    EXPECT_GT(written, 0u);
    Snapshot("f.qx7", "part.qx7");
    mEngine->FlushPages(0, &written);
    Snapshot("f.qx7", "all.qx7");
    ASSERT_TRUE(file.Flush());
    EXPECT_TRUE(ReadFile("f.qx7") == afterFirst) << "a commit below the checkpoint size writes only the log";
    Snapshot("f.qx7", "second.qx7");
    ASSERT_TRUE(file.Close());
    EXPECT_FALSE(HasLog("f.qx7")) << "a close checkpoints and removes the log";

    for (const auto& [name, want] : {std::pair{"first.qx7", &first}, {"part.qx7", &first}, {"all.qx7", &first},
                                     {"second.qx7", &second}, {"f.qx7", &second}})
        EXPECT_TRUE(OpensAs(name, *want, kCount));
}

// One durable commit is one sync of the log: with the first sync made to fail, the flush
// fails and leaves the file out of service; with the second, it succeeds.
TEST_F(HBLogTest, ACommitMakesOneSyncAndAFailedOneIsNeverReportedAsDone) {
    Model committed;
    {
        HBFile file(PathOf("s.qx7"));
        ASSERT_TRUE(file.CreateOpen(nullptr));
        Write(file, committed, 0, 200);
        ASSERT_TRUE(file.Flush());
        Model next = committed;
        Write(file, next, 1, 200);
        Platform::Files::SetSyncFailureForTesting(1);
        EXPECT_TRUE(file.Flush()) << "the commit's one sync passed";
        Platform::Files::SetSyncFailureForTesting(-1);
        committed = next;
        Write(file, next, 2, 200);
        Platform::Files::SetSyncFailureForTesting(0);
        EXPECT_FALSE(file.Flush());
        Platform::Files::SetSyncFailureForTesting(-1);
        EXPECT_FALSE(file.IsOpen()) << "a log whose sync failed holds nothing to rely on";
        EXPECT_FALSE(file.Flush() && file.IsOpen());
        Snapshot("s.qx7", "k.qx7");
    }
    EXPECT_TRUE(OpensAs("k.qx7", committed, 200));
}

// A checkpoint that fails (the file's sync, or the log's new head) takes nothing from the
// commit before it: the flush succeeds, the log keeps everything, and the next commit's
// checkpoint tries again.
TEST_F(HBLogTest, ACheckpointThatFailsLeavesItsCommitAndIsTriedAgain) {
    HBLog::sCheckpointBytes = 1;  // every commit checkpoints
    for (const int failing : {1, 2}) {  // the file's sync, the new head's
        SCOPED_TRACE(failing == 1 ? "the file's sync fails" : "the new head's sync fails");
        const std::string name = "c" + std::to_string(failing) + ".qx7";
        HBFile file(PathOf(name));
        ASSERT_TRUE(file.CreateOpen(nullptr));
        Model model;
        Write(file, model, 0, 150);
        ASSERT_TRUE(file.Flush());
        Write(file, model, 1, 150);
        Platform::Files::SetSyncFailureForTesting(failing);
        EXPECT_TRUE(file.Flush()) << "the commit's own sync passed";
        Platform::Files::SetSyncFailureForTesting(-1);
        Snapshot(name, "k.qx7");
        EXPECT_TRUE(OpensAs("k.qx7", model, 150)) << "killed after the failed checkpoint";
        Write(file, model, 2, 150);
        ASSERT_TRUE(file.Flush()) << "the next commit and its checkpoint";
        EXPECT_TRUE(file.IsOpen());
        Snapshot(name, "k.qx7");
        EXPECT_TRUE(OpensAs("k.qx7", model, 150));
        ASSERT_TRUE(file.Close());
        EXPECT_TRUE(OpensAs(name, model, 150));
    }
}

// Every byte a commit and the checkpoint after it write, then every byte of a close: a kill
// there leaves the file as before or after, never anything else, and after once the
// commit record is whole.
TEST_F(HBLogTest, AKillAtAnyByteOfACommitItsCheckpointOrACloseLeavesTheFileAsBeforeOrAfter) {
    constexpr int kCount = 60;
    Model before, after;
    std::string base;
    ASSERT_NO_FATAL_FAILURE(MakeClosedFile("base.qx7", [&](HBFile& file) { Write(file, before, 0, kCount); }, base));
    // Rewrites a copy of the closed file and flushes (or closes) it with room for capacity
    // bytes, then dies: whether the flush succeeded.
    auto endWith = [&](int64_t capacity, bool closing) {
        WriteFile("t.qx7", base);
        std::filesystem::remove(FullName("t.qx7-log"));
        HBFile file(PathOf("t.qx7"));
        EXPECT_TRUE(file.Open(File::kReadWritePermission));
        after = before;
        Write(file, after, 1, kCount);
        Erase(file, after, 10, 5);
        mEngine->FlushPages(3);  // some pages in the log before the flush
        HBTest::WriteCapacity room(capacity);
        const bool done = closing ? file.Close() : file.Flush();
        if (file.IsOpen()) file.ForceClose();
        return done;
    };
    for (const bool closing : {false, true}) {
        // Every commit checkpoints.
        HBLog::sCheckpointBytes = closing ? HBLog::kCheckpointBytes : 1;
        ASSERT_TRUE(endWith(1 << 22, closing));
        const int64_t total = LeastRoom(1 << 22, [&](int64_t room) { return endWith(room, closing); });
        // The least room the flush (the commit, whose checkpoint may fail after it) or the
        // close (its commit and the checkpoint into the file) succeeds with; kills are
        // aimed up to three times past it, across the checkpoint.
        ASSERT_GT(total, 4 * int64_t(kHPageSize));
        bool sawAfter = false;
        for (int64_t capacity = 0; capacity < 3 * total; capacity += capacity < 200 ? 7 : 997) {
            const bool done = endWith(capacity, closing);
            if (capacity < total) {
                EXPECT_FALSE(done) << capacity;
            }
            HBFile again(PathOf("t.qx7"));
            again.SetOpeningFlags(HBFile::kAlwaysVerify);
            ASSERT_TRUE(again.Open(File::kReadWritePermission))
                << (closing ? "close" : "commit") << " killed at byte " << capacity << " of " << total << ", error "
                << int(again.mLastError);
            const Model found = Read(again, kCount);
            EXPECT_TRUE(found == before || found == after) << "killed at byte " << capacity << " of " << total;
            EXPECT_TRUE(found == after || !done) << "a flush reported done was lost, byte " << capacity;
            EXPECT_TRUE(found == after || !sawAfter) << "a later kill lost the commit, byte " << capacity;
            sawAfter = sawAfter || found == after;
            EXPECT_TRUE(again.Close()) << capacity;
        }
        EXPECT_TRUE(sawAfter) << "kills after the commit record keep it";
        ASSERT_TRUE(endWith(-1, closing));
        EXPECT_TRUE(OpensAs("t.qx7", after, kCount));
    }
}

// A replay killed at any byte leaves the log to replay again: the next open finds the last
// commit whole.
TEST_F(HBLogTest, AKillAtAnyByteOfAReplayLeavesTheLogToReplayAgain) {
    constexpr int kCount = 300;
    Model committed;
    {
        HBFile file(PathOf("f.qx7"));
        ASSERT_TRUE(file.CreateOpen(nullptr));
        Write(file, committed, 0, kCount);
        ASSERT_TRUE(file.Flush());
        Write(file, committed, 1, kCount / 2);
        Erase(file, committed, 200, 60);
        ASSERT_TRUE(file.Flush());
        Write(file, committed, 3, kCount / 3, 100);
        ASSERT_TRUE(file.Flush());
        Model uncommitted = committed;
        Write(file, uncommitted, 2, kCount);
        mEngine->FlushPages(0);
        Snapshot("f.qx7", "s.qx7");
        file.ForceClose();
    }
    ASSERT_TRUE(HasLog("s.qx7"));
    const std::string file = ReadFile("s.qx7"), log = ReadFile("s.qx7-log");
    auto openWith = [&](int64_t capacity) {
        HBFile again(PathOf("t.qx7"));
        HBTest::WriteCapacity room(capacity);
        const bool opened = again.Open(File::kReadWritePermission);
        if (again.IsOpen()) again.ForceClose();
        return opened;
    };
    WriteFile("t.qx7", file);
    WriteFile("t.qx7-log", log);
    int64_t high = 1 << 24;
    ASSERT_TRUE(openWith(high));
    WriteFile("t.qx7", file);
    WriteFile("t.qx7-log", log);
    // The bytes the replay writes: the file's share of the log, at the least.
    for (int64_t capacity = 0; capacity < int64_t(log.size()); capacity += 4099) {
        WriteFile("t.qx7", file);
        WriteFile("t.qx7-log", log);
        if (openWith(capacity)) {
            high = capacity;
            break;
        }
        EXPECT_TRUE(OpensAs("t.qx7", committed, kCount)) << "replay killed at byte " << capacity;
        EXPECT_FALSE(HasLog("t.qx7"));
    }
    EXPECT_GT(high, 8 * int64_t(kHPageSize)) << "the replay wrote pages";
    WriteFile("t.qx7", file);
    WriteFile("t.qx7-log", log);
    EXPECT_TRUE(OpensAs("t.qx7", committed, kCount));
}

// A reader (a check of the file, say) reads through the commits of the log without writing
// anything; a log it cannot trust, only an open for writing settles.
TEST_F(HBLogTest, AReadOnlyOpenReadsThroughTheCommitsOfALogAndLeavesItThere) {
    Model committed;
    {
        HBFile file(PathOf("f.qx7"));
        ASSERT_TRUE(file.CreateOpen(nullptr));
        Write(file, committed, 0, 200);
        ASSERT_TRUE(file.Flush());
        Model more = committed;
        Write(file, more, 1, 200);
        Erase(file, more, 50, 20);
        mEngine->FlushPages(0);  // uncommitted records after the commit
        Snapshot("f.qx7", "s.qx7");
        file.ForceClose();
    }
    const std::string bytes = ReadFile("s.qx7"), log = ReadFile("s.qx7-log");
    {
        HBFile reader(PathOf("s.qx7"));
        ASSERT_TRUE(reader.Open(File::kReadPermission)) << int(reader.mLastError);
        EXPECT_TRUE(Read(reader, 200) == committed);
        EXPECT_TRUE(reader.Close());
    }
    EXPECT_TRUE(ReadFile("s.qx7") == bytes && ReadFile("s.qx7-log") == log) << "a reader writes nothing";
    WriteFile("d.qx7", bytes);
    WriteFile("d.qx7-log", log.substr(0, 30));  // a head torn: in doubt
    {
        HBFile reader(PathOf("d.qx7"));
        EXPECT_FALSE(reader.Open(File::kReadPermission));
        EXPECT_EQ(int(reader.mLastError), 6) << "read-only, not 20402: nobody else holds the file";
    }
    EXPECT_TRUE(OpensAs("s.qx7", committed, 200));
    HBFile reader(PathOf("s.qx7"));
    ASSERT_TRUE(reader.Open(File::kReadPermission));
    EXPECT_TRUE(Read(reader, 200) == committed);
}

// The log's bytes, checked like any from outside: only a log of this file, whose records
// check out in order, is applied, and only up to its last commit.
TEST_F(HBLogTest, OnlyTheCommittedRecordsOfALogWhoseBytesCheckOutAreApplied) {
    Model first, second;
    {
        HBFile file(PathOf("f.qx7"));
        ASSERT_TRUE(file.CreateOpen(nullptr));
        Write(file, first, 0, 150);
        ASSERT_TRUE(file.Close());
    }
    std::string closed = ReadFile("f.qx7");
    {
        HBFile file(PathOf("f.qx7"));
        ASSERT_TRUE(file.Open(File::kReadWritePermission));
        second = first;
        Write(file, second, 1, 150);
        ASSERT_TRUE(file.Flush());
        Model third = second;
        Write(file, third, 2, 20);
        mEngine->FlushPages(0);
        Snapshot("f.qx7", "s.qx7");
        file.ForceClose();
    }
    const std::string log = ReadFile("s.qx7-log");
    // The file itself untouched but for the flush id the log gave it.
    std::string snapshot = ReadFile("s.qx7");
    ASSERT_EQ(snapshot.size(), closed.size());
    EXPECT_TRUE(snapshot.compare(0, kFlushIdOffset, closed, 0, kFlushIdOffset) == 0 &&
                snapshot.compare(kFlushIdOffset + 8, std::string::npos, closed, kFlushIdOffset + 8) == 0);
    EXPECT_TRUE(snapshot.compare(kFlushIdOffset, 8, closed, kFlushIdOffset, 8) != 0);
    closed = snapshot;
    // The offset just past the commit record: the first record after it.
    auto recordSize = [](uint32_t kind) {
        return HBLog::kRecordHead + (kind == HBLog::kPage ? kHPageSize : 0) + HBLog::kRecordTail;
    };
    size_t commitEnd = 0;
    for (size_t at = HBLog::kHeadSize; at + HBLog::kRecordHead <= log.size();) {
        const uint32_t kind = uint32_t(uint8_t(log[at]));
        ASSERT_TRUE(kind >= 1 && kind <= 3) << at;
        at += recordSize(kind);
        if (kind == HBLog::kCommit) {
            commitEnd = at;
            break;
        }
    }
    ASSERT_GT(commitEnd, size_t(HBLog::kHeadSize));
    auto flip = [&](size_t at) {
        std::string copy = log;
        copy[at] = char(copy[at] ^ 0x01);
        return copy;
    };
    std::string otherId = closed;
    otherId[kFlushIdOffset + 2] = char(otherId[kFlushIdOffset + 2] ^ 0x40);
    std::string version = log;
    version[8] = 2;
    using O = HBLog::Outcome;
    struct Case {
        const char* what;
        std::string log;
        std::string file;
        uint32_t pageSize;
        O outcome;
        bool damaged;
        bool applied;
    } cases[] = {
        {"whole", log, closed, kHPageSize, O::kApplied, false, true},
        {"cut at the commit record's end", log.substr(0, commitEnd), closed, kHPageSize, O::kApplied, false, true},
        {"cut inside the commit record", log.substr(0, commitEnd - 3), closed, kHPageSize, O::kIgnored, false, false},
        {"a byte of the first record's image", flip(HBLog::kHeadSize + HBLog::kRecordHead + 300), closed, kHPageSize,
         O::kIgnored, false, false},
        {"a byte of the commit record", flip(commitEnd - 12), closed, kHPageSize, O::kIgnored, false, false},
        {"the head torn", log.substr(0, 40), closed, kHPageSize, O::kIgnored, true, false},
        {"the head's salt", flip(24), closed, kHPageSize, O::kIgnored, true, false},
        {"magic", flip(1), closed, kHPageSize, O::kIgnored, false, false},
        {"a later version", version, closed, kHPageSize, O::kStale, true, false},
        {"another page size", log, closed, 8192, O::kStale, true, false},
        {"another file's flush id", log, otherId, kHPageSize, O::kStale, true, false},
        {"empty", std::string(), closed, kHPageSize, O::kIgnored, false, false},
    };
    for (const Case& c : cases) {
        MemorySource source(c.log);
        MemoryTarget target(c.file);
        HBLog::Outcome outcome = HBLog::kApplied;
        bool damaged = !c.damaged;
        EXPECT_EQ(int(HBLog::Replay(source, target, c.pageSize, c.pageSize, outcome, &damaged)), 0) << c.what;
        EXPECT_EQ(outcome, c.outcome) << c.what;
        EXPECT_EQ(damaged, c.damaged) << c.what;
        EXPECT_EQ(target.mWrites > 0, c.applied) << c.what;
        if (!c.applied) {
            EXPECT_TRUE(target.mBytes == c.file) << c.what;
        }
    }
    // Applied twice, as a replay a crash interrupted is: the same bytes.
    MemorySource source(log);
    MemoryTarget once(closed);
    HBLog::Outcome outcome;
    ASSERT_EQ(int(HBLog::Replay(source, once, kHPageSize, kHPageSize, outcome)), 0);
    MemoryTarget twice(once.mBytes);
    ASSERT_EQ(int(HBLog::Replay(source, twice, kHPageSize, kHPageSize, outcome)), 0);
    EXPECT_TRUE(twice.mBytes == once.mBytes);
    WriteFile("r.qx7", once.mBytes);
    EXPECT_TRUE(OpensAs("r.qx7", second, 150));

    // On open: a log beside another file is set aside, the file untouched and checked.
    Model otherModel;
    {
        HBFile other(PathOf("o.qx7"));
        ASSERT_TRUE(other.CreateOpen(nullptr));
        Write(other, otherModel, 5, 40);
        ASSERT_TRUE(other.Close());
    }
    WriteFile("o.qx7-log", log);
    sCheckerRuns = 0;
    {
        HBFile other(PathOf("o.qx7"));
        ASSERT_TRUE(other.Open(File::kReadWritePermission)) << int(other.mLastError);
        EXPECT_EQ(sCheckerRuns, 1) << "a stale log leaves the file in doubt";
        EXPECT_TRUE(std::filesystem::exists(FullName("o.qx7-log.stale")));
        EXPECT_TRUE(Read(other, 45) == otherModel);
        ASSERT_TRUE(other.Close());
    }
}

// Logs made by an independent writer of the layout (a script, the fuzz target's seeds):
// replayed into the file the seed's first bytes describe, they give what their records say.
TEST_F(HBLogTest, LogsOfAnIndependentWriterReplayAsTheirRecordsSay) {
    const char* source = std::getenv("QX_SOURCE_DIR");
    ASSERT_NE(source, nullptr) << "run under ctest, which names the source folder";
    auto seed = [&](const char* name) {
        std::ifstream in(std::string(source) + "/fuzz/corpus/hbam_log/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    // The file of the seed: pages of 'a', 'b', ... and its flush id.
    auto fileOf = [](const std::string& bytes, uint32_t pageSize) {
        const uint32_t pages = uint8_t(bytes[0]) & 0x0F;
        std::string file(size_t(pageSize) * (1 + pages), '\0');
        for (size_t i = 0; i < file.size(); ++i) file[i] = char('a' + i / pageSize % 26);
        if (pageSize >= kFlushIdOffset + 8) file.replace(size_t(kFlushIdOffset), 8, bytes, 1, 8);
        return file;
    };
    auto page = [](char c, uint32_t size) { return std::string(size, c); };
    struct Case {
        const char* name;
        uint32_t pageSize;
        HBLog::Outcome outcome;
        std::function<std::string(const std::string&)> result;
    } cases[] = {
        {"two-pages-commit-64", 64, HBLog::kApplied,
         [&](const std::string&) { return page('a', 64) + page('X', 64) + page('c', 64) + page('Y', 64); }},
        {"cut-and-regrow-64", 64, HBLog::kApplied,
         [&](const std::string&) { return page('a', 64) + page('b', 64) + page('\0', 128) + page('R', 64); }},
        {"torn-commit-64", 64, HBLog::kIgnored, [&](const std::string& file) { return file; }},
        {"header-block-4096", 4096, HBLog::kApplied,
         [&](const std::string& file) {
             std::string head = page('H', 4096);
             head.replace(size_t(kFlushIdOffset), 8, file, size_t(kFlushIdOffset), 8);
             return head + page('b', 4096) + page('P', 4096);
         }},
        {"other-flush-id-4096", 4096, HBLog::kStale, [&](const std::string& file) { return file; }},
    };
    for (const Case& c : cases) {
        const std::string bytes = seed(c.name);
        ASSERT_GT(bytes.size(), 9u) << c.name;
        const std::string file = fileOf(bytes, c.pageSize);
        MemorySource log(bytes.substr(9));
        MemoryTarget target(file);
        HBLog::Outcome outcome = HBLog::kIgnored;
        EXPECT_EQ(int(HBLog::Replay(log, target, c.pageSize, c.pageSize, outcome)), 0) << c.name;
        EXPECT_EQ(outcome, c.outcome) << c.name;
        EXPECT_TRUE(target.mBytes == c.result(file)) << c.name << ": " << target.mBytes.size() << " bytes";
    }
}

// A reorganisation copies the file as it lies on disk: the commits in the log reach the
// file first, the journal keeps it while the pages move, and a new log runs after.
TEST_F(HBLogTest, AReorganisedFileHoldsEveryCommitOfItsLogAndIsLoggedAgain) {
    constexpr int kCount = 900;
    HBFile file(PathOf("r.qx7"));
    ASSERT_TRUE(file.CreateOpen(nullptr));
    Model model;
    Write(file, model, 0, kCount);
    ASSERT_TRUE(file.Flush());
    for (int i = 0; i < kCount; i += 3) Erase(file, model, i, 2);
    ASSERT_TRUE(file.Flush());
    int64_t before = 0, after = 0;
    ASSERT_EQ(int(file.StoredLength(before)), 0);
    ASSERT_TRUE(HasLog("r.qx7"));
    ASSERT_EQ(int(file.Cluster()), 0);
    EXPECT_NE(HBLog::Active(&file), nullptr) << "logged again";
    EXPECT_EQ(HBJournal::Of(&file), nullptr);
    ASSERT_EQ(int(file.StoredLength(after)), 0);
    EXPECT_LT(after, before) << "the free pages went";
    EXPECT_TRUE(Read(file, kCount) == model);
    Write(file, model, 1, 50);
    ASSERT_TRUE(file.Flush());
    Snapshot("r.qx7", "k.qx7");
    EXPECT_TRUE(OpensAs("k.qx7", model, kCount));
    ASSERT_EQ(int(file.RemoveFreeBlocks()), 0);
    EXPECT_NE(HBLog::Active(&file), nullptr);
    ASSERT_TRUE(file.Close());
    EXPECT_TRUE(OpensAs("r.qx7", model, kCount));
}

Error RefusingChecker(HBFile&) { return Error(805); }

// An open that fails after its log started leaves no log behind, for the next file of the
// name to find and take as another's.
// An open that is refused, and a session that commits nothing, leave the file byte for
// byte as they found it (the log's flush id given back) and no log beside it.
TEST_F(HBLogTest, AnOpenThatFailsLeavesNoLogBehind) {
    Model model;
    {
        HBFile file(PathOf("f.qx7"));
        ASSERT_TRUE(file.CreateOpen(nullptr));
        Write(file, model, 0, 100);
        ASSERT_TRUE(file.Close());
    }
    const std::string closed = ReadFile("f.qx7");
    mEngine->mVerifier = &RefusingChecker;
    {
        HBFile file(PathOf("f.qx7"));
        file.SetOpeningFlags(HBFile::kAlwaysVerify);
        EXPECT_FALSE(file.Open(File::kReadWritePermission));
    }
    EXPECT_FALSE(HasLog("f.qx7"));
    EXPECT_EQ(ReadFile("f.qx7"), closed);
    mEngine->mVerifier = &CountedChecker;
    for (bool forced : {false, true}) {
        HBFile file(PathOf("f.qx7"));
        ASSERT_TRUE(forced ? file.ForceOpen(File::kReadWritePermission) : file.Open(File::kReadWritePermission));
        EXPECT_TRUE(HasLog("f.qx7"));
        ASSERT_TRUE(file.Flush());  // nothing to commit
        ASSERT_TRUE(file.Close());
        EXPECT_FALSE(HasLog("f.qx7"));
        EXPECT_EQ(ReadFile("f.qx7"), closed) << forced;
    }
    EXPECT_TRUE(OpensAs("f.qx7", model, 100));
    EXPECT_FALSE(std::filesystem::exists(FullName("f.qx7-log.stale")));
}

// The path the log replaces, side by side: the same work on a file kept with the journal
// and one kept with the log, in rounds of writes, deletes, early writes, cuts of free
// pages, pauses and closes, with checkpoints now and then; after every close the two files
// are the same bytes (but for the flush id), and a kill at random moments of the logged
// one reopens as its last commit.
TEST_F(HBLogTest, WorkAgreesByteForByteWithTheJournalAndEveryKillReopensAsTheLastCommit) {
    const uint64_t seed = 0x5EEDu;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 random(seed);
    HBLog::sCheckpointBytes = 96 * 1024;
    constexpr int kKeys = 900;
    auto open = [&](HBFile& file, int mode, bool create) {
        mEngine->mLogMode = mode;
        return create ? file.CreateOpen(nullptr) : file.Open(File::kReadWritePermission);
    };
    auto journaled = std::make_unique<HBFile>(PathOf("j.qx7"));
    auto logged = std::make_unique<HBFile>(PathOf("l.qx7"));
    ASSERT_TRUE(open(*journaled, 0, true));
    ASSERT_TRUE(open(*logged, 1, true));
    // A file never flushed has no root on disk in either way.
    ASSERT_TRUE(journaled->Flush() && logged->Flush());
    ASSERT_EQ(HBLog::Of(journaled.get()), nullptr);
    ASSERT_NE(HBLog::Of(logged.get()), nullptr);
    Model model, committed;
    int kills = 0, closes = 0;
    // Once the files were reorganised, new pages are laid at the end, and a new page takes
    // its modification count from the cache frame it reuses: two files sharing one cache
    // differ there whatever keeps them (two journaled files do too), and nowhere else.
    bool reorganised = false;
    auto sameBytes = [&] {
        std::string a = ReadFile("j.qx7"), b = ReadFile("l.qx7");
        if (a.size() != b.size()) return false;
        std::memset(a.data() + kFlushIdOffset, 0, 8);
        std::memset(b.data() + kFlushIdOffset, 0, 8);
        for (size_t page = kHPageSize; reorganised && page + kHPageSize <= a.size(); page += kHPageSize) {
            std::memset(a.data() + page + HFrame::kModWord, 0, 4);
            std::memset(b.data() + page + HFrame::kModWord, 0, 4);
        }
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i] != b[i]) {
                ADD_FAILURE() << "first difference at byte " << i << " (page " << i / kHPageSize << "): "
                              << int(uint8_t(a[i])) << " journaled, " << int(uint8_t(b[i])) << " logged";
                break;
            }
        return a == b;
    };
    for (int round = 0; round < 40; ++round) {
        const int ops = 20 + int(random() % 200);
        std::vector<std::pair<int, int>> work;  // (key, round) or (key, -1) to delete
        for (int i = 0; i < ops; ++i)
            work.emplace_back(int(random() % kKeys), random() % 4 == 0 ? -1 : int(random() % 1000));
        for (HBFile* file : {journaled.get(), logged.get()}) {
            HBPosition root(file, KNull);
            for (const auto& [key, value] : work) {
                if (value < 0) root.Delete(KeyOf(NameOf(key)));
                else {
                    const std::string bytes = ValueOf(key, value);
                    ASSERT_TRUE(root.Put(KeyOf(NameOf(key)), bytes.data(), uint32_t(bytes.size())));
                }
            }
        }
        for (const auto& [key, value] : work) {
            if (value < 0) model.erase(NameOf(key));
            else model[NameOf(key)] = ValueOf(key, value);
        }
        if (random() % 3 == 0) mEngine->FlushPages(1 + random() % 40);
        if (random() % 4 == 0) {
            Snapshot("l.qx7", "kill.qx7");
            EXPECT_TRUE(OpensAs("kill.qx7", committed, kKeys)) << "killed mid-round " << round;
            ++kills;
        }
        const int end = int(random() % 8);
        if (end == 0) {
            ASSERT_EQ(int(journaled->RemoveFreeBlocks()), 0);
            ASSERT_EQ(int(logged->RemoveFreeBlocks()), 0);
            reorganised = true;
        }
        if (end == 1) {
            ASSERT_EQ(int(journaled->Pause()), 0);
            ASSERT_EQ(int(logged->Pause()), 0);
            committed = model;
            EXPECT_TRUE(sameBytes()) << "paused in round " << round;
            ASSERT_TRUE(journaled->Resume() && logged->Resume());
        } else if (end == 2) {
            journaled.reset();
            logged.reset();
            committed = model;
            ++closes;
            EXPECT_TRUE(sameBytes()) << "closed in round " << round;
            EXPECT_FALSE(HasLog("l.qx7"));
            journaled = std::make_unique<HBFile>(PathOf("j.qx7"));
            logged = std::make_unique<HBFile>(PathOf("l.qx7"));
            ASSERT_TRUE(open(*journaled, 0, false));
            ASSERT_TRUE(open(*logged, 1, false));
        } else {
            ASSERT_TRUE(journaled->Flush());
            ASSERT_TRUE(logged->Flush());
            committed = model;
        }
        if (random() % 4 == 0) {
            Snapshot("l.qx7", "kill.qx7");
            EXPECT_TRUE(OpensAs("kill.qx7", committed, kKeys)) << "killed after round " << round;
            ++kills;
        }
    }
    journaled.reset();
    logged.reset();
    EXPECT_TRUE(sameBytes());
    EXPECT_GT(kills, 5);
    EXPECT_GT(closes, 2);
    EXPECT_TRUE(OpensAs("l.qx7", model, kKeys));
}

// Threads writing pages of one logged file under its lock, a flusher writing pages early
// and a committer flushing all the while (concurrent flushes share commits), in a cache
// small enough that pages leave it: the last commit holds every page as last written.
// Run under ThreadSanitizer by tools/test --tsan.
class HBLogSmallCacheTest : public HBLogTest {
protected:
    unsigned long CacheKiB() const override { return 256; }
    void SetUp() override {
        HBLogTest::SetUp();
        // Raw pages of no tree: the cache alone, with no page layer to parse them.
        mEngine->SetPageFormat(nullptr);
        mEngine->mVerifier = nullptr;
    }
    void CommitManyPages(const std::string& name);
};

TEST_F(HBLogSmallCacheTest, ThreadsWritingAndCommittingOneFileLeaveEveryPageInTheLastCommit) {
    HBLog::sCheckpointBytes = 512 * 1024;  // checkpoints among the commits
    mEngine->SetFlushDelay(0);
    HBFile file(PathOf("t.qx7"));
    ASSERT_TRUE(file.CreateOpen(nullptr));
    ASSERT_TRUE(file.Flush());
    constexpr int kWorkers = 3;
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> pages(kWorkers);  // (page, salt)
    std::atomic<bool> done{false};
    std::atomic<int> commits{0};
    std::thread flusher([&] {
        Thread::CurrentThread();
        while (!done) mEngine->FlushPages(20);
    });
    std::thread committer([&] {
        Thread::CurrentThread();
        while (!done) {
            if (file.Flush()) ++commits;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&, w] {
            Thread::CurrentThread();
            std::mt19937 random(unsigned(w) + 11);
            auto& mine = pages[size_t(w)];
            for (int step = 0; step < 1500; ++step) {
                HBEngine::StorageLock lock(&file);
                if (mine.size() < 120 && random() % 3 == 0) {
                    uint32_t page = 0;
                    HFrame* frame = mEngine->GetNewPage(&file, page);
                    if (!frame) continue;
                    const uint32_t salt = random();
                    HBTest::Stamp(frame, page, salt);
                    mEngine->UnpinPage(0, frame, true);
                    mine.emplace_back(page, salt);
                } else if (!mine.empty()) {
                    auto& [page, salt] = mine[random() % mine.size()];
                    HFrame* frame = mEngine->PinPage(0, &file, page, kPinRaw, nullptr);
                    if (!frame) continue;
                    EXPECT_TRUE(HBTest::HasStamp(frame, page, salt)) << "page " << page;
                    const bool change = random() % 2;
                    if (change) HBTest::Stamp(frame, page, salt = random());
                    mEngine->UnpinPage(0, frame, change);
                }
            }
        });
    }
    for (auto& worker : workers) worker.join();
    done = true;
    committer.join();
    flusher.join();
    EXPECT_GT(commits.load(), 0);
    ASSERT_TRUE(file.Flush());
    Snapshot("t.qx7", "k.qx7");
    file.ForceClose();

    HBFile again(PathOf("k.qx7"));
    again.SetOpeningFlags(HBFile::kTakeAsClean);
    ASSERT_TRUE(again.Open(File::kReadWritePermission)) << int(again.mLastError);
    HBEngine::StorageLock lock(&again);
    for (const auto& mine : pages)
        for (const auto& [page, salt] : mine) {
            HFrame* frame = mEngine->PinPage(0, &again, page, kPinRaw, nullptr);
            EXPECT_TRUE(frame && HBTest::HasStamp(frame, page, salt))
                << "page " << page << (frame ? "" : " not read") << (frame && frame->GetModCount() <= 1 ? " empty" : "");
            if (frame) mEngine->UnpinPage(0, frame, false);
        }
}

// Commits of 600 pages, more than the log takes in one write: in a small cache the pages
// leave it into the log before the commit and read back as last written; in a large one
// the commit's flush takes them all. A kill before the commit leaves the commit before
// it, and after it every page.
void HBLogSmallCacheTest::CommitManyPages(const std::string& name) {
    constexpr int kPages = 600;
    HBFile file(PathOf(name));
    ASSERT_TRUE(file.CreateOpen(nullptr));
    std::vector<std::pair<uint32_t, uint32_t>> pages;  // (page, salt)
    {
        HBEngine::StorageLock lock(&file);
        for (int i = 0; i < kPages; ++i) {
            uint32_t page = 0;
            HFrame* frame = mEngine->GetNewPage(&file, page);
            ASSERT_NE(frame, nullptr);
            HBTest::Stamp(frame, page, uint32_t(i + 1));
            mEngine->UnpinPage(0, frame, true);
            pages.emplace_back(page, uint32_t(i + 1));
        }
    }
    ASSERT_TRUE(file.Flush());
    const auto first = pages;
    Snapshot(name, "first-" + name);
    std::mt19937 random(5);
    {
        HBEngine::StorageLock lock(&file);
        for (auto& [page, salt] : pages) {
            HFrame* frame = mEngine->PinPage(0, &file, page, kPinRaw, nullptr);
            ASSERT_NE(frame, nullptr);
            EXPECT_TRUE(HBTest::HasStamp(frame, page, salt)) << "page " << page << " as committed";
            HBTest::Stamp(frame, page, salt = random());
            mEngine->UnpinPage(0, frame, true);
        }
        for (const auto& [page, salt] : pages) {
            HFrame* frame = mEngine->PinPage(0, &file, page, kPinRaw, nullptr);
            ASSERT_NE(frame, nullptr);
            EXPECT_TRUE(HBTest::HasStamp(frame, page, salt)) << "page " << page << " read back before the commit";
            mEngine->UnpinPage(0, frame, false);
        }
    }
    Snapshot(name, "before-" + name);
    ASSERT_TRUE(file.Flush());
    Snapshot(name, "second-" + name);
    file.ForceClose();

    for (const auto& [copy, want] : {std::pair{"first-" + name, &first}, {"before-" + name, &first},
                                     {"second-" + name, &pages}}) {
        HBFile again(PathOf(copy));
        again.SetOpeningFlags(HBFile::kTakeAsClean);
        ASSERT_TRUE(again.Open(File::kReadWritePermission)) << copy << ", error " << int(again.mLastError);
        HBEngine::StorageLock lock(&again);
        int wrong = 0;
        for (const auto& [page, salt] : *want) {
            HFrame* frame = mEngine->PinPage(0, &again, page, kPinRaw, nullptr);
            wrong += !(frame && HBTest::HasStamp(frame, page, salt));
            if (frame) mEngine->UnpinPage(0, frame, false);
        }
        EXPECT_EQ(wrong, 0) << copy;
    }
}

TEST_F(HBLogSmallCacheTest, PagesThatLeaveTheCacheBeforeTheCommitReadBackAndCommitWhole) {
    CommitManyPages("small.qx7");
}

class HBLogLargeCacheTest : public HBLogSmallCacheTest {
protected:
    unsigned long CacheKiB() const override { return 8192; }
};

TEST_F(HBLogLargeCacheTest, AFlushOfMorePagesThanOneWriteTakesCommitsThemAll) {
    CommitManyPages("large.qx7");
}


// The records' checksum: the sums of a written-out reference (computed apart, with
// arbitrary-precision integers) for a few lengths about the wide form's 32-byte steps, and
// the wide form against the plain one for random lengths, seeds and starts.
TEST(HBLogChecksum, TheWideSumIsThePlainOne) {
    const auto data = [](size_t n, unsigned k) {
        std::vector<unsigned char> b(n);
        for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * 131 + k * 7 + (i >> 3));
        return b;
    };
    const struct {
        size_t length;
        uint64_t seed;
        unsigned k;
        uint64_t sum;
    } golden[] = {{0, 0, 1, 0xd69b9007491d6a05ull},
                  {63, 5, 2, 0xfe56146b10f9b10dull},
                  {64, 0x1234, 3, 0xdea617ff733432efull},
                  {4120, 0xDEADBEEFCAFEF00Dull, 4, 0x1a127333826780b3ull},
                  {4127, 7, 5, 0xcbb6cc73bae4f392ull}};
    for (const auto& g : golden) {
        const std::vector<unsigned char> b = data(g.length, g.k);
        EXPECT_EQ(HBRecordBytes::Checksum(g.seed, b.data(), b.size()), g.sum) << g.length;
        EXPECT_EQ(HBRecordBytes::ChecksumPlain(g.seed, b.data(), b.size()), g.sum) << g.length;
    }
    const unsigned seed = 2293;
    std::mt19937_64 rng(seed);
    std::vector<unsigned char> bytes(9000);
    for (int round = 0; round < 3000; ++round) {
        for (auto& b : bytes) b = static_cast<unsigned char>(rng());
        const size_t start = rng() % 40;
        const size_t length = round < 200 ? size_t(round) : size_t(rng() % (bytes.size() - start));
        const uint64_t salt = rng();
        ASSERT_EQ(HBRecordBytes::Checksum(salt, bytes.data() + start, length),
                  HBRecordBytes::ChecksumPlain(salt, bytes.data() + start, length))
            << "seed " << seed << " round " << round << " length " << length;
    }
}

}  // namespace HBLogTesting
