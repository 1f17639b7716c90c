// The rollback journal: what a kill between two flushes leaves is taken back to the last
// completed flush, and a journal whose bytes do not check out is never applied.
#include "HBAM/File/HBJournal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/File/tests/HBTestSupport.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/File/HBFileHeader.h"
#include "HBAM/Tree/HPageLayer.h"
#include "Platform/Files/FileSystem.h"
#include "Support/Runtime/BlobProxy.h"

using namespace Quarn;

namespace {

using Model = std::map<std::string, std::string>;
using HBTest::MemorySource;
using HBTest::MemoryTarget;

HBKey<255> KeyOf(const std::string& name) {
    HBKey<255> key{std::in_place, 0};
    key.Append(reinterpret_cast<const unsigned char*>(name.data()), static_cast<int>(name.size()));
    return key;
}

std::string NameOf(int i) { return "k" + std::to_string(10000 + i) + std::string(40, 'x'); }

std::string ValueOf(int i, int round) {
    std::string value(100 + (i * 13 + round * 57) % 400, '\0');
    for (size_t n = 0; n < value.size(); ++n) value[n] = static_cast<char>('a' + (i + round * 3 + n) % 26);
    return value;
}

// The checker the page layer installs, counted: which opens ran it.
HBEngine::Verifier sChecker = nullptr;
int sCheckerRuns = 0;
Error CountedChecker(HBFile& file) {
    ++sCheckerRuns;
    return sChecker(file);
}

class HBJournalTest : public HBTest::EngineTest {
protected:
    void SetUp() override {
        HBTest::EngineTest::SetUp();
        KeepJournal();
        HPageLayer::Install();
        sChecker = mEngine->mVerifier;
        mEngine->mVerifier = &CountedChecker;
        sCheckerRuns = 0;
    }
    void TearDown() override {
        Platform::Files::SetSyncFailureForTesting(-1);
        Platform::Files::SetFreeSpaceForTesting(-1);
        HBTest::EngineTest::TearDown();
    }

    static void Write(HBFile& file, Model& model, int round, int count) {
        HBPosition root(&file, KNull);
        for (int i = 0; i < count; ++i) {
            const std::string value = ValueOf(i, round);
            ASSERT_TRUE(root.Put(KeyOf(NameOf(i)), value.data(), static_cast<uint32_t>(value.size())));
            model[NameOf(i)] = value;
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
    // What a kill at this moment leaves: the file and its journal as they lie on disk,
    // copied under another name.
    void Snapshot(const std::string& from, const std::string& to) {
        WriteFile(to, ReadFile(from));
        if (std::filesystem::exists(FullName(from + "-journal")))
            WriteFile(to + "-journal", ReadFile(from + "-journal"));
        else
            std::filesystem::remove(FullName(to + "-journal"));
    }
    bool HasJournal(const std::string& name) { return std::filesystem::exists(FullName(name + "-journal")); }
    // A journal that an open would apply: one whose head has not been cleared.
    bool HasLiveJournal(const std::string& name) {
        if (!HasJournal(name)) return false;
        const std::string bytes = ReadFile(name + "-journal");
        return bytes.size() >= HBJournal::kHeadSize && bytes.compare(0, 5, "Qjrnl") == 0;
    }
};

TEST_F(HBJournalTest, AKillBetweenFlushesLeavesTheLastCompletedFlush) {
    constexpr int kCount = 400;
    HBFile file(PathOf("f.qx7"));
    ASSERT_TRUE(file.CreateOpen(nullptr));
    Model flushed;
    Write(file, flushed, 0, kCount);
    ASSERT_TRUE(file.Flush());
    EXPECT_FALSE(HasLiveJournal("f.qx7")) << "a completed flush leaves no journal in force";

    // Rewritten and partly, then wholly, written to the file early, as the flush thread
    // and a full cache do: each moment, killed, reopens as the flush left it.
    Model rewritten = flushed;
    Write(file, rewritten, 1, kCount);
    EXPECT_FALSE(HasLiveJournal("f.qx7")) << "pages only in the cache need no journal";
    uint32_t written = 0;
    mEngine->FlushPages(7, &written);
    Snapshot("f.qx7", "part.qx7");
    mEngine->FlushPages(0, &written);
    Snapshot("f.qx7", "all.qx7");
    EXPECT_TRUE(HasLiveJournal("f.qx7"));
    ASSERT_TRUE(file.Flush());
    EXPECT_FALSE(HasLiveJournal("f.qx7"));
    Snapshot("f.qx7", "done.qx7");
    ASSERT_TRUE(file.Close());
    EXPECT_FALSE(HasJournal("f.qx7")) << "a close removes what the last flush left";

    for (const auto& [name, want] : {std::pair{"part.qx7", &flushed}, {"all.qx7", &flushed}, {"done.qx7", &rewritten}}) {
        HBFile again(PathOf(name));
        ASSERT_TRUE(again.Open(File::kReadWritePermission)) << name << " error " << int(again.mLastError);
        EXPECT_FALSE(HasJournal(name)) << name;
        EXPECT_TRUE(Read(again, kCount) == *want) << name;
        EXPECT_TRUE(again.Close()) << name;
    }
}

// A completed flush leaves its journal, head cleared, for the next one to write over: the
// records of the longer, earlier journal that lie past the new one's end must never be
// applied, and a reader may open the file between flushes.
TEST_F(HBJournalTest, AJournalWrittenOverAnEndedOneTakesBackOnlyItsOwnFlush) {
    constexpr int kCount = 300;
    HBFile file(PathOf("f.qx7"));
    ASSERT_TRUE(file.CreateOpen(nullptr));
    Model model;
    Write(file, model, 0, kCount);
    ASSERT_TRUE(file.Flush());
    Write(file, model, 1, kCount);
    ASSERT_TRUE(file.Flush());
    const Model wide = model;
    const size_t ended = ReadFile("f.qx7-journal").size();
    EXPECT_GT(ended, size_t(HBJournal::kHeadSize + 4 * (kHPageSize + HBJournal::kRecordExtra)));
    EXPECT_FALSE(HasLiveJournal("f.qx7"));
    Snapshot("f.qx7", "ended.qx7");

    Write(file, model, 2, 3);  // a few records of the first page or two
    mEngine->FlushPages(0);
    EXPECT_TRUE(HasLiveJournal("f.qx7"));
    EXPECT_EQ(ReadFile("f.qx7-journal").size(), ended) << "written over in place";
    Snapshot("f.qx7", "mid.qx7");
    ASSERT_TRUE(file.Flush());
    Snapshot("f.qx7", "done.qx7");
    ASSERT_TRUE(file.Close());

    {
        // An ended journal is no reason to refuse a reader.
        HBFile reader(PathOf("ended.qx7"));
        ASSERT_TRUE(reader.Open(File::kReadPermission)) << int(reader.mLastError);
        EXPECT_TRUE(Read(reader, kCount) == wide);
        EXPECT_TRUE(reader.Close());
    }
    for (const auto& [name, want] : {std::pair{"ended.qx7", &wide}, {"mid.qx7", &wide}, {"done.qx7", &model}}) {
        HBFile again(PathOf(name));
        ASSERT_TRUE(again.Open(File::kReadWritePermission)) << name << " error " << int(again.mLastError);
        EXPECT_FALSE(HasJournal(name)) << name;
        EXPECT_TRUE(Read(again, kCount) == *want) << name;
        EXPECT_TRUE(again.Close()) << name;
    }
}

TEST_F(HBJournalTest, AReadOnlyOpenRefusesAFileBetweenFlushesUntilAnOpenForWritingRollsItBack) {
    HBFile file(PathOf("f.qx7"));
    ASSERT_TRUE(file.CreateOpen(nullptr));
    Model flushed;
    Write(file, flushed, 0, 200);
    ASSERT_TRUE(file.Flush());
    Model rewritten;
    Write(file, rewritten, 1, 200);
    mEngine->FlushPages(0);
    Snapshot("f.qx7", "s.qx7");
    ASSERT_TRUE(file.Close());

    {
        HBFile reader(PathOf("s.qx7"));
        EXPECT_FALSE(reader.Open(File::kReadPermission));
        EXPECT_EQ(int(reader.mLastError), 6) << "read-only, not 20402: nobody else holds the file";
        EXPECT_TRUE(HasJournal("s.qx7"));
    }
    HBFile writer(PathOf("s.qx7"));
    ASSERT_TRUE(writer.Open(File::kReadWritePermission));
    EXPECT_TRUE(Read(writer, 200) == flushed);
    ASSERT_TRUE(writer.Close());
    HBFile reader(PathOf("s.qx7"));
    ASSERT_TRUE(reader.Open(File::kReadPermission));
    EXPECT_TRUE(Read(reader, 200) == flushed);
}

TEST_F(HBJournalTest, AJournalThatCannotBeWrittenLeavesTheFileAsItWas) {
    HBFile file(PathOf("f.qx7"));
    ASSERT_TRUE(file.CreateOpen(nullptr));
    Model flushed;
    Write(file, flushed, 0, 200);
    ASSERT_TRUE(file.Flush());
    const std::string before = ReadFile("f.qx7");
    Model rewritten;
    Write(file, rewritten, 1, 200);
    {
        // The volume fills while the old images are written: no page may be written.
        HBTest::WriteCapacity full(HBJournal::kHeadSize + 1000);
        EXPECT_FALSE(file.Flush());
    }
    EXPECT_TRUE(ReadFile("f.qx7") == before);
    EXPECT_TRUE(file.IsOpen());
    EXPECT_NE(CountDirtyFrames(), 0u);
    // Once there is room the same flush goes through.
    ASSERT_TRUE(file.Flush());
    EXPECT_FALSE(HasLiveJournal("f.qx7"));
    ASSERT_TRUE(file.Close());
    HBFile again(PathOf("f.qx7"));
    ASSERT_TRUE(again.Open(File::kReadWritePermission));
    EXPECT_TRUE(Read(again, 200) == rewritten);
}

// A close writes the clean mark with its flush's pages, before the journal ends: killed at
// any byte of it, the file opens, with no check needed, as before the close or as after.
TEST_F(HBJournalTest, AKillAtAnyByteOfACloseLeavesTheFileAsBeforeOrAfterItWithNoCheck) {
    constexpr int kCount = 30;
    mEngine->mCleanCloseMode = 1;  // a mark left open would make the open ask for a check
    Model before, after;
    std::string base;
    ASSERT_NO_FATAL_FAILURE(MakeClosedFile("base.qx7", [&](HBFile& file) { Write(file, before, 0, kCount); }, base));
    // Opens a copy of the closed file, rewrites its records and closes it with room for
    // capacity bytes (-1: no limit); whether the close succeeded.
    auto closeWith = [&](int64_t capacity) {
        WriteFile("t.qx7", base);
        std::filesystem::remove(FullName("t.qx7-journal"));
        HBFile file(PathOf("t.qx7"));
        EXPECT_TRUE(file.Open(File::kReadWritePermission));
        after.clear();
        Write(file, after, 1, kCount);
        HBTest::WriteCapacity room(capacity);
        return file.Close();
    };
    // The bytes the close writes: the least room it succeeds with.
    ASSERT_TRUE(closeWith(1 << 20));
    const int64_t total = LeastRoom(1 << 20, [&](int64_t room) { return closeWith(room); });
    ASSERT_GT(total, 2 * int64_t(kHPageSize));
    std::vector<int64_t> capacities;
    // Across the journal's records and the pages, every byte about the clean mark (the
    // last page's end, the mark, the first of the journal's head cleared after it), and
    // within the head.
    for (int64_t at = 0; at < total - 72; at += 1499) capacities.push_back(at);
    for (int64_t at = total - 72; at < total - 60; ++at) capacities.push_back(at);
    capacities.push_back(total - 32);
    capacities.push_back(total - 1);
    for (const int64_t capacity : capacities) {
        const bool closed = closeWith(capacity);
        ASSERT_FALSE(closed) << capacity;
        HBFile again(PathOf("t.qx7"));
        ASSERT_TRUE(again.Open(File::kReadWritePermission)) << "killed at byte " << capacity << " of " << total
                                                            << ", error " << int(again.mLastError);
        const Model found = Read(again, kCount);
        EXPECT_TRUE(found == before || found == after) << "killed at byte " << capacity << " of " << total;
        EXPECT_TRUE(again.Close()) << capacity;
        EXPECT_EQ(ReadFile("t.qx7")[2048], char(0xA1)) << capacity;
    }
    ASSERT_TRUE(closeWith(-1));
    EXPECT_FALSE(HasJournal("t.qx7"));
    EXPECT_EQ(ReadFile("t.qx7")[2048], char(0xA1));
    HBFile again(PathOf("t.qx7"));
    ASSERT_TRUE(again.Open(File::kReadWritePermission));
    EXPECT_TRUE(Read(again, kCount) == after);
}

// A close that answers failure has saved nothing: whatever byte the volume refused first,
// the rest of the close must not end the journal (or commit the log) after it, and the
// next open finds the file as before the close. With the log, a failure past the commit
// (in the checkpoint after it) leaves the close's records committed, and the file as
// after it.
TEST_F(HBJournalTest, ACloseThatAnswersFailureLeavesTheFileAsBeforeIt) {
    constexpr int kCount = 30;
    for (const bool logged : {false, true}) {
        mEngine->mLogMode = logged ? 1 : 0;
        const std::string name = logged ? "l.qx7" : "j.qx7";
        Model before, after;
        std::string base;
        ASSERT_NO_FATAL_FAILURE(MakeClosedFile("base.qx7", [&](HBFile& file) { Write(file, before, 0, kCount); }, base));
        std::filesystem::remove(FullName("base.qx7"));
        // Opens a copy of the closed file, rewrites its records and closes it with room for
        // capacity bytes (-1: no limit); whether the close succeeded, and whether it
        // committed to the log.
        auto closeWith = [&](int64_t capacity, bool* committed = nullptr) {
            WriteFile(name, base);
            std::filesystem::remove(FullName(name + "-journal"));
            std::filesystem::remove(FullName(name + "-log"));
            HBFile file(PathOf(name));
            EXPECT_TRUE(file.Open(File::kReadWritePermission));
            after.clear();
            Write(file, after, 1, kCount);
            const uint64_t commits = HBLog::sCommits.load();
            HBTest::WriteCapacity room(capacity);
            const bool closed = file.Close();
            if (committed) *committed = HBLog::sCommits.load() != commits;
            return closed;
        };
        ASSERT_TRUE(closeWith(1 << 20));
        const int64_t total = LeastRoom(1 << 20, [&](int64_t room) { return closeWith(room); });
        // Every byte about the last page's end, the clean mark and the end of the journal
        // or the log, and a stride through the rest.
        std::vector<int64_t> capacities;
        for (int64_t at = 0; at < total - 300; at += 499) capacities.push_back(at);
        for (int64_t at = std::max<int64_t>(0, total - 300); at < total; ++at) capacities.push_back(at);
        int failed = 0;
        for (const int64_t capacity : capacities) {
            bool committed = false;
            if (closeWith(capacity, &committed)) continue;
            ++failed;
            HBFile again(PathOf(name));
            ASSERT_TRUE(again.Open(File::kReadWritePermission))
                << name << ": refused at byte " << capacity << " of " << total << ", error " << int(again.mLastError);
            const Model found = Read(again, kCount);
            EXPECT_TRUE(found == (committed ? after : before))
                << name << ": refused at byte " << capacity << " of " << total << (committed ? ", committed" : "");
            EXPECT_TRUE(again.Close()) << capacity;
        }
        EXPECT_GT(failed, int(capacities.size()) / 2) << name;
    }
}

// A record written but not on the medium protects nothing: when the journal fails partway,
// its pages are journaled again before they may be overwritten.
TEST_F(HBJournalTest, APageWhoseRecordDidNotReachTheMediumIsJournaledAgain) {
    HBFile file(PathOf("p.qx7"));
    ASSERT_TRUE(file.CreateOpen(nullptr));
    Model flushed;
    Write(file, flushed, 0, 200);
    ASSERT_TRUE(file.Flush());
    HBJournal* journal = HBJournal::Of(&file);
    ASSERT_NE(journal, nullptr);
    const uint32_t first[] = {1};
    ASSERT_EQ(journal->Protect(file, first, 1), 0);
    const uint32_t pages[] = {2, 3};
    {
        // Room for one more record: the second one fails.
        HBTest::WriteCapacity room(HBJournal::kRecordExtra + HBJournal::kHeadSize + kHPageSize);
        EXPECT_NE(journal->Protect(file, pages, 2), 0);
    }
    EXPECT_TRUE(journal->IsProtected(1));
    EXPECT_FALSE(journal->IsProtected(2));
    EXPECT_FALSE(journal->IsProtected(3));
    ASSERT_EQ(journal->Protect(file, pages, 2), 0);
    EXPECT_TRUE(journal->IsProtected(2) && journal->IsProtected(3));
    ASSERT_TRUE(file.Close());
    HBFile again(PathOf("p.qx7"));
    ASSERT_TRUE(again.Open(File::kReadWritePermission));
    EXPECT_TRUE(Read(again, 200) == flushed);
}

TEST_F(HBJournalTest, CreatingAFileDropsAJournalLeftByAnEarlierOne) {
    WriteFile("n.qx7-journal", std::string(5000, 'j'));
    HBFile file(PathOf("n.qx7"));
    ASSERT_TRUE(file.CreateOpen(nullptr));
    EXPECT_FALSE(HasJournal("n.qx7"));
    Model model;
    Write(file, model, 0, 50);
    ASSERT_TRUE(file.Close());
    HBFile again(PathOf("n.qx7"));
    ASSERT_TRUE(again.Open(File::kReadWritePermission));
    EXPECT_TRUE(Read(again, 50) == model);
}

// ---- the journal's bytes ----

std::string PageOf(char fill) { return std::string(4096, fill); }

TEST_F(HBJournalTest, OnlyAJournalWhoseBytesCheckOutIsApplied) {
    // A file of a header and pages 1-4 ('a'-'d'); pages 2 and 4 journaled, then the file
    // overwritten there and grown by page 5.
    const std::string before = PageOf('H') + PageOf('a') + PageOf('b') + PageOf('c') + PageOf('d');
    WriteFile("t.qx7", before);
    File file(PathOf("t.qx7"), File::kDataFork);
    ASSERT_TRUE(file.Open(File::kReadWritePermission));
    HBJournal journal(PathOf("t.qx7"), 4096, 4096);
    const uint32_t pages[] = {2, 4, 5};  // 5 lies past the recorded length: no image
    ASSERT_EQ(int(journal.Protect(file, pages, 3)), 0);
    ASSERT_TRUE(file.Close());
    const std::string bytes = ReadFile("t.qx7-journal");
    ASSERT_EQ(bytes.size(), HBJournal::kHeadSize + 2 * (4096 + HBJournal::kRecordExtra));
    const std::string after = PageOf('H') + PageOf('a') + PageOf('B') + PageOf('c') + PageOf('D') + PageOf('E');
    const std::string firstOnly = PageOf('H') + PageOf('a') + PageOf('b') + PageOf('c') + PageOf('D');

    auto flip = [&](size_t at) {
        std::string copy = bytes;
        copy[at] = char(copy[at] ^ 0x01);
        return copy;
    };
    // The file as the journal's flush left it, but for a byte at.
    auto changed = [&](size_t at) {
        std::string copy = after;
        copy[at] = char(copy[at] ^ 0x01);
        return copy;
    };
    const size_t second = HBJournal::kHeadSize + 4096 + HBJournal::kRecordExtra;
    using O = HBJournal::Outcome;
    struct Case {
        const char* what;
        std::string journal;
        uint32_t pageSize;
        std::string file;
        O outcome;
        bool damaged;
        std::string result;
    } cases[] = {
        {"whole", bytes, 4096, after, O::kApplied, false, before},
        {"head torn", bytes.substr(0, 40), 4096, after, O::kIgnored, true, after},
        {"head cleared", std::string(HBJournal::kHeadSize, '\0') + bytes.substr(HBJournal::kHeadSize), 4096, after,
         O::kIgnored, false, after},
        {"magic", flip(0), 4096, after, O::kIgnored, false, after},
        {"recorded length changed", flip(24), 4096, after, O::kIgnored, true, after},
        {"another page size", bytes, 8192, after, O::kStale, true, after},
        // Cut in its only batch, whose pages were written: damage, not a tear.
        {"last record torn", bytes.substr(0, bytes.size() - 100), 4096, after, O::kApplied, true, firstOnly},
        {"second record's image changed", flip(second + 16 + 100), 4096, after, O::kApplied, true, firstOnly},
        {"first record's number changed", flip(HBJournal::kHeadSize), 4096, after, O::kApplied, true,
         PageOf('H') + PageOf('a') + PageOf('B') + PageOf('c') + PageOf('D')},
        // Torn while its pages were still as they were: nothing to doubt.
        {"last record torn, its batch unwritten", bytes.substr(0, bytes.size() - 100), 4096, before, O::kApplied,
         false, before},
        // A file shorter than the records could have made it: not this file's journal.
        {"file cut short", bytes, 4096, PageOf('H'), O::kStale, true, PageOf('H')},
        {"another flush id", bytes, 4096, changed(kFlushIdOffset + 3), O::kStale, true,
         changed(kFlushIdOffset + 3)},
        {"another first page", bytes, 4096, changed(4096 + 17), O::kStale, true, changed(4096 + 17)},
    };
    for (const Case& c : cases) {
        MemorySource source(c.journal);
        MemoryTarget target(c.file);
        HBJournal::Outcome outcome = HBJournal::kApplied;
        bool damaged = !c.damaged;
        EXPECT_EQ(int(HBJournal::Replay(source, target, c.pageSize, 4096, outcome, &damaged)), 0) << c.what;
        EXPECT_EQ(outcome, c.outcome) << c.what;
        EXPECT_EQ(damaged, c.damaged) << c.what;
        EXPECT_TRUE(target.mBytes == c.result) << c.what << ": " << target.mBytes.size() << " bytes";
    }
}

TEST_F(HBJournalTest, AnOpenIgnoresAndRemovesATornJournal) {
    HBFile file(PathOf("f.qx7"));
    ASSERT_TRUE(file.CreateOpen(nullptr));
    Model flushed;
    Write(file, flushed, 0, 100);
    ASSERT_TRUE(file.Close());
    // A journal cut inside its head: it was being made when the writer died, before any
    // page of the file was touched.
    WriteFile("f.qx7-journal", std::string("Qjrnl\r\n\x1a", 8) + std::string(20, '\0'));
    HBFile again(PathOf("f.qx7"));
    ASSERT_TRUE(again.Open(File::kReadWritePermission));
    EXPECT_FALSE(HasJournal("f.qx7"));
    EXPECT_TRUE(Read(again, 100) == flushed);
}

// ---- journals of other files, links, failed syncs, damage, a nearly full volume ----

// A crash between flushes leaves file and journal; a journal lying beside another file of
// the name (the crashed file's backup, another file) must not roll it "back".
TEST_F(HBJournalTest, AJournalIsAppliedOnlyToTheFileAndFlushItWasMadeFor) {
    constexpr int kCount = 300;
    Model backup, flushed, other;
    {
        HBFile file(PathOf("o.qx7"));
        ASSERT_TRUE(file.CreateOpen(nullptr));
        Write(file, other, 7, kCount / 2);
        ASSERT_TRUE(file.Close());
    }
    HBFile file(PathOf("f.qx7"));
    ASSERT_TRUE(file.CreateOpen(nullptr));
    Write(file, backup, 0, kCount);
    ASSERT_TRUE(file.Close());
    WriteFile("b.qx7", ReadFile("f.qx7"));
    ASSERT_TRUE(file.Open(File::kReadWritePermission));
    flushed = backup;
    Write(file, flushed, 1, kCount);
    ASSERT_TRUE(file.Flush());
    Model later = flushed;
    Write(file, later, 2, kCount);
    uint32_t written = 0;
    mEngine->FlushPages(0, &written);
    Snapshot("f.qx7", "crash.qx7");
    ASSERT_TRUE(HasLiveJournal("crash.qx7"));
    const std::string journal = ReadFile("crash.qx7-journal");

    struct Case {
        const char* what;
        std::string file;
        const Model* want;
        bool stale;
    } cases[] = {
        {"the crashed file", ReadFile("crash.qx7"), &flushed, false},
        {"its backup", ReadFile("b.qx7"), &backup, true},
        {"another file", ReadFile("o.qx7"), &other, true},
        {"the crashed file rolled back and flushed again", std::string(), &flushed, true},
    };
    for (Case& c : cases) {
        if (c.file.empty()) {
            // Rolled back and flushed once more since: the journal's flush is over.
            WriteFile("t.qx7", ReadFile("crash.qx7"));
            WriteFile("t.qx7-journal", journal);
            HBFile again(PathOf("t.qx7"));
            ASSERT_TRUE(again.Open(File::kReadWritePermission));
            Model same;
            Write(again, same, 1, 1);
            ASSERT_TRUE(again.Close());
            c.file = ReadFile("t.qx7");
        }
        WriteFile("t.qx7", c.file);
        WriteFile("t.qx7-journal", journal);
        std::filesystem::remove(FullName("t.qx7-journal.stale"));
        sCheckerRuns = 0;
        HBFile again(PathOf("t.qx7"));
        ASSERT_TRUE(again.Open(File::kReadWritePermission)) << c.what << ", error " << int(again.mLastError);
        EXPECT_TRUE(Read(again, kCount) == *c.want) << c.what;
        EXPECT_FALSE(HasJournal("t.qx7")) << c.what;
        EXPECT_EQ(std::filesystem::exists(FullName("t.qx7-journal.stale")), c.stale) << c.what;
        EXPECT_EQ(sCheckerRuns, c.stale ? 1 : 0) << c.what;
        EXPECT_TRUE(again.Close()) << c.what;
    }
    file.Close();
}

// One file, one journal, whatever name it is opened by.
TEST_F(HBJournalTest, AFileOpenedThroughALinkKeepsItsJournalBesideItsRealName) {
    constexpr int kCount = 200;
    Model flushed;
    {
        HBFile file(PathOf("real.qx7"));
        ASSERT_TRUE(file.CreateOpen(nullptr));
        Write(file, flushed, 0, kCount);
        ASSERT_TRUE(file.Close());
    }
    std::filesystem::create_directory(FullName("links"));
    std::filesystem::create_symlink(FullName("real.qx7"), FullName("links/soft.qx7"));
    std::filesystem::create_hard_link(FullName("real.qx7"), FullName("hard.qx7"));

    HBFile file(PathOf("links/soft.qx7"));
    ASSERT_TRUE(file.Open(File::kReadWritePermission));
    Model later = flushed;
    Write(file, later, 1, kCount);
    uint32_t written = 0;
    mEngine->FlushPages(0, &written);
    EXPECT_TRUE(HasLiveJournal("real.qx7"));
    EXPECT_FALSE(HasJournal("links/soft.qx7"));
    // Killed now: the real file and its journal take it back.
    Snapshot("real.qx7", "crash.qx7");
    // The same file under its other names is not opened for writing a second time.
    for (const char* name : {"real.qx7", "hard.qx7", "links/soft.qx7"}) {
        HBFile twice(PathOf(name));
        EXPECT_FALSE(twice.Open(File::kReadWritePermission)) << name;
    }
    ASSERT_TRUE(file.Close());
    EXPECT_FALSE(HasJournal("real.qx7"));

    HBFile crashed(PathOf("crash.qx7"));
    ASSERT_TRUE(crashed.Open(File::kReadWritePermission));
    EXPECT_TRUE(Read(crashed, kCount) == flushed);
    // What the close through the link completed stays when the file opens by its name.
    HBFile again(PathOf("real.qx7"));
    ASSERT_TRUE(again.Open(File::kReadWritePermission));
    EXPECT_TRUE(Read(again, kCount) == later);
}

// A sync that failed may have lost its pages: nothing after it may claim them saved.
TEST_F(HBJournalTest, AFailedSyncClosesTheFileAndTheNextOpenTakesItBack) {
    constexpr int kCount = 200;
    struct Case {
        const char* what;
        int64_t syncsBefore;  // the syncs of the flush that succeed before the failing one
        bool flushed;
    } cases[] = {
        {"the journal's", 0, false},
        {"the file's", 1, false},
        // The pages are on the medium; the journal then goes by removal.
        {"the journal's end", 2, true},
    };
    for (const Case& c : cases) {
        const std::string name = std::string("s") + std::to_string(c.syncsBefore) + ".qx7";
        HBFile file(PathOf(name));
        ASSERT_TRUE(file.CreateOpen(nullptr));
        Model first, second;
        Write(file, first, 0, kCount);
        ASSERT_TRUE(file.Flush());
        second = first;
        Write(file, second, 1, kCount);
        Platform::Files::SetSyncFailureForTesting(c.syncsBefore);
        EXPECT_EQ(file.Flush(), c.flushed) << c.what;
        Platform::Files::SetSyncFailureForTesting(-1);
        EXPECT_EQ(file.IsOpen(), c.flushed) << c.what;
        // Tried again, with the device well: still not saved.
        EXPECT_EQ(file.Flush(), c.flushed) << c.what;
        EXPECT_EQ(HasLiveJournal(name), !c.flushed) << c.what;
        file.Close();
        HBFile again(PathOf(name));
        ASSERT_TRUE(again.Open(File::kReadWritePermission)) << c.what << ", error " << int(again.mLastError);
        EXPECT_TRUE(Read(again, kCount) == (c.flushed ? second : first)) << c.what;
    }
}

uint32_t Word32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | uint8_t(bytes[at + size_t(i)]);
    return value;
}

// A natural tear leaves the journal's last batch cut with its pages unwritten; anything
// else (a cut or a flip with pages written, a journal gone) leaves the file in doubt.
TEST_F(HBJournalTest, AJournalDamagedPastANaturalTearMakesTheOpenCheckTheFile) {
    constexpr int kCount = 300;
    HBFile file(PathOf("f.qx7"));
    ASSERT_TRUE(file.CreateOpen(nullptr));
    Model flushed;
    Write(file, flushed, 0, kCount);
    ASSERT_TRUE(file.Flush());
    Model later = flushed;
    Write(file, later, 1, kCount);
    const std::string untouched = ReadFile("f.qx7");
    uint32_t written = 0;
    mEngine->FlushPages(12, &written);  // a first batch
    mEngine->FlushPages(0, &written);   // and a second
    const std::string all = ReadFile("f.qx7");
    const std::string journal = ReadFile("f.qx7-journal");
    const size_t record = kHPageSize + HBJournal::kRecordExtra;
    const size_t records = (journal.size() - HBJournal::kHeadSize) / record;
    size_t firstBatch = 0;
    while (firstBatch < records && Word32(journal, HBJournal::kHeadSize + firstBatch * record + 4) == 1) ++firstBatch;
    ASSERT_GT(firstBatch, 0u);
    ASSERT_GT(records, firstBatch + 4);
    const size_t inSecond = HBJournal::kHeadSize + (firstBatch + 2) * record + 100;
    std::string flipped = journal;
    flipped[HBJournal::kHeadSize + 300] ^= 0x10;

    struct Case {
        const char* what;
        std::string file, journal;
        bool checked;
    } cases[] = {
        {"whole", all, journal, false},
        {"second batch torn before its pages were written", untouched, journal.substr(0, inSecond), false},
        {"second batch cut after its pages were written", all, journal.substr(0, inSecond), true},
        {"a byte of the first batch flipped", all, flipped, true},
        {"lost after the pages were written", all, std::string(), true},
    };
    for (const Case& c : cases) {
        WriteFile("t.qx7", c.file);
        if (c.journal.empty()) {
            std::filesystem::remove(FullName("t.qx7-journal"));
        } else {
            WriteFile("t.qx7-journal", c.journal);
        }
        sCheckerRuns = 0;
        HBFile again(PathOf("t.qx7"));
        const bool opened = again.Open(File::kReadWritePermission);
        EXPECT_EQ(sCheckerRuns, c.checked ? 1 : 0) << c.what;
        // In doubt, the file opens only as the checker passed it.
        if (!opened) {
            EXPECT_EQ(int(again.mLastError), 805) << c.what;
        }
        if (!c.checked) {
            ASSERT_TRUE(opened) << c.what << ", error " << int(again.mLastError);
            EXPECT_TRUE(Read(again, kCount) == flushed) << c.what;
        }
    }
    file.Close();
}

// Below the low-space mark new pages take their room at once, outside a flush: a rollback
// must still cut the file to the last completed flush's length, and that file is sound.
TEST_F(HBJournalTest, AFileGrownAtOnceOnANearlyFullVolumeRollsBackToItsLastFlush) {
    Platform::Files::SetFreeSpaceForTesting(int64_t(20) << 20);
    HBFile file(PathOf("f.qx7"));
    ASSERT_TRUE(file.CreateOpen(nullptr));
    Model flushed;
    Write(file, flushed, 0, 300);
    ASSERT_TRUE(file.Flush());
    const size_t length = ReadFile("f.qx7").size();
    Model grown = flushed;
    Write(file, grown, 1, 900);  // new pages, the file longer at once
    ASSERT_GT(ReadFile("f.qx7").size(), length);
    Snapshot("f.qx7", "grown.qx7");
    uint32_t written = 0;
    mEngine->FlushPages(0, &written);
    Snapshot("f.qx7", "written.qx7");
    {
        // A flush that fails for want of room, the volume freed after.
        HBTest::WriteCapacity full(3 * kHPageSize);
        Write(file, grown, 2, 900);
        EXPECT_FALSE(file.Flush());
    }
    EXPECT_FALSE(file.IsOpen());
    file.Close();
    for (const char* name : {"grown.qx7", "written.qx7", "f.qx7"}) {
        sCheckerRuns = 0;
        HBFile again(PathOf(name));
        ASSERT_TRUE(again.Open(File::kReadWritePermission)) << name << ", error " << int(again.mLastError);
        EXPECT_EQ(ReadFile(name).size(), length) << name;
        EXPECT_EQ(sCheckerRuns, 0) << name;
        EXPECT_TRUE(Read(again, 900) == flushed) << name;
        ASSERT_TRUE(again.Close()) << name;
        // Sound as the checker sees it.
        again.SetOpeningFlags(HBFile::kAlwaysVerify);
        EXPECT_TRUE(again.Open(File::kReadWritePermission)) << name << ", error " << int(again.mLastError);
    }
}

// A read-only open of a file with no journal writes nothing: a full volume does not stop it.
TEST_F(HBJournalTest, AFullVolumeLeavesAFileWithoutAJournalOpenForReading) {
    HBFile file(PathOf("f.qx7"));
    ASSERT_TRUE(file.CreateOpen(nullptr));
    Model flushed;
    Write(file, flushed, 0, 100);
    ASSERT_TRUE(file.Close());
    Platform::Files::SetFreeSpaceForTesting(0);
    HBTest::WriteCapacity full(0);
    for (const File::Permission permission : {File::kReadPermission, File::kReadNoLockPermission}) {
        HBFile again(PathOf("f.qx7"));
        ASSERT_TRUE(again.Open(permission)) << int(permission) << ", error " << int(again.mLastError);
        EXPECT_TRUE(Read(again, 100) == flushed) << int(permission);
        EXPECT_TRUE(again.Close()) << int(permission);
    }
}

}  // namespace
