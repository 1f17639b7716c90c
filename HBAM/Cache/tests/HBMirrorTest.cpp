// A copy of a file made while the file is in use, and the free-page list rebuilt by
// reading every page.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/File/HBLog.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Tree/HTreeCheck.h"
#include "HBAM/Tree/tests/TreeTestSupport.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/Task.h"
#include "Support/Runtime/Thread.h"

namespace Quarn::TreeTest {
namespace {

using Entries = std::map<std::string, std::string>;

std::string Name(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "k%05d", i);
    return name;
}

// Values long enough that a few hundred entries take many pages.
std::string ValueOf(const std::string& name, int round = 0) {
    std::string value = name + "/" + std::to_string(round);
    value.resize(60, '.');
    return value;
}

bool Put(HBPosition& pos, const std::string& name, const std::string& value) {
    return pos.Put(Key({name}), value.data(), static_cast<uint32_t>(value.size()));
}

// Every entry below "sub", walked in key order.
Entries Read(HBFile& file) {
    Entries entries;
    HBPosition root(&file, KNull);
    HBPosition sub(root, Key({"sub"}));
    sub.GetBegin();
    for (;;) {
        HBKey<255> key;
        std::string value;
        StringProxy<char> proxy(value);
        if (sub.GetNext(key, proxy) == HBPosition::kNoEntry) break;
        entries[std::string(reinterpret_cast<const char*>(key.Bytes() + 2), key.Bytes()[1])] = value;
    }
    return entries;
}

// Records each task begun on the thread; lets a test act while a task runs.
class Watcher : public TaskHandler {
public:
    void Begin(Task& task, const unistring* title) override {
        TaskHandler::Begin(task, title);
        mEnds.push_back(task.mEnd);
    }
    bool Continue(Task& task) override {
        if (mDuring && mEnds.size() == 1) {  // still in the bulk copy
            auto during = std::move(mDuring);
            mDuring = nullptr;
            during();
        }
        return TaskHandler::Continue(task);
    }
    std::function<void()> mDuring;
    std::vector<long long> mEnds;
};

// Each case twice: the source kept with the journal, and with the write-ahead log, whose
// commits the bulk copy must find in the file (the mirror keeps the journal either way).
class HBMirrorTest : public TreeFileTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        TreeFileTest::SetUp();
        if (GetParam()) {
            ASSERT_TRUE(mFile->Flush() && mFile->Close());
            mEngine->mLogMode = 1;
            ASSERT_TRUE(mFile->Open(File::kReadWritePermission));
            ASSERT_NE(HBLog::Active(mFile.get()), nullptr);
        }
        mMirror = std::make_unique<HBFile>(PathOf("mirror.qx7"));
        ASSERT_TRUE(mMirror->CreateOpen(nullptr));
    }
    void TearDown() override {
        Thread::CurrentThread()->mTaskHandler = nullptr;
        if (mMirror && mMirror->IsOpen()) mMirror->Close();
        mMirror.reset();
        TreeFileTest::TearDown();
    }

    void Fill(HBPosition& sub, int from, int to, int round = 0) {
        for (int i = from; i < to; ++i) {
            ASSERT_TRUE(Put(sub, Name(i), ValueOf(Name(i), round))) << i;
            mModel[Name(i)] = ValueOf(Name(i), round);
        }
    }

    // Ends mirroring under the source's lock, as the database engine does.
    Error End() {
        HBEngine::StorageLock lock(mFile.get());
        return mEngine->EndMirroring();
    }

    // The mirror as another user would find it: closed, opened again, checked.
    void ExpectMirrorHolds(const Entries& expected) {
        ASSERT_TRUE(mMirror->Close());
        ASSERT_TRUE(mMirror->Open(File::kReadWritePermission)) << int(mMirror->mLastError);
        std::string why;
        EXPECT_TRUE(CheckTree(*mMirror, why)) << why;
        EXPECT_EQ(Read(*mMirror), expected);
    }

    std::unique_ptr<HBFile> mMirror;
    Entries mModel;
};

TEST_P(HBMirrorTest, AMirrorOfAnIdleFileHoldsItAndCopiesNoPageTwice) {
    HBPosition root(mFile.get(), KNull);
    HBPosition sub(root, Key({"sub"}));
    Fill(sub, 0, 400);
    Watcher watcher;
    Thread::CurrentThread()->mTaskHandler = &watcher;
    ASSERT_EQ(mEngine->AddMirrorFile(mFile.get(), mMirror.get()), 0);
    mEngine->BeginMirroring();
    ASSERT_EQ(mEngine->BackupMirroredFile(mFile.get()), 0);
    ASSERT_EQ(watcher.mEnds.size(), 2u);
    EXPECT_EQ(watcher.mEnds[1], 0);  // no page written during the copy: none to copy again
    ASSERT_EQ(End(), 0);
    EXPECT_EQ(mMirror->mFreePages, mFile->mFreePages);
    ExpectMirrorHolds(mModel);
}

// Pages written during the bulk copy are copied again; pages written after it go to the
// mirror at once; the dirty pages at the end reach it when mirroring ends.
TEST_P(HBMirrorTest, PagesWrittenDuringAndAfterTheCopyReachTheMirror) {
    HBPosition root(mFile.get(), KNull);
    HBPosition sub(root, Key({"sub"}));
    Fill(sub, 0, 400);
    ASSERT_TRUE(mEngine->FlushFile(mFile.get(), kFlushRemove));
    Watcher watcher;
    watcher.mDuring = [&] {
        Fill(sub, 0, 100, 1);  // rewrites pages the copy has already read
        for (int i = 300; i < 350; ++i) {
            EXPECT_TRUE(sub.Delete(Key({Name(i)})));
            mModel.erase(Name(i));
        }
        Fill(sub, 400, 500, 1);  // new pages past the copied length
        EXPECT_TRUE(mEngine->FlushFile(mFile.get(), 0));
    };
    Thread::CurrentThread()->mTaskHandler = &watcher;
    ASSERT_EQ(mEngine->AddMirrorFile(mFile.get(), mMirror.get()), 0);
    mEngine->BeginMirroring();
    ASSERT_EQ(mEngine->BackupMirroredFile(mFile.get()), 0);
    ASSERT_EQ(watcher.mEnds.size(), 2u);
    EXPECT_GT(watcher.mEnds[1], 0);
    EXPECT_EQ(mMirror->mChangedPages->GetCount(), 0u);
    Fill(sub, 100, 200, 2);
    ASSERT_TRUE(mEngine->FlushFile(mFile.get(), 0));  // written through at once
    EXPECT_EQ(mMirror->mChangedPages->GetCount(), 0u);
    Fill(sub, 500, 520, 2);  // left dirty for the end
    ASSERT_EQ(End(), 0);
    EXPECT_EQ(mMirror->mFreePages, mFile->mFreePages);
    EXPECT_EQ(Read(*mFile), mModel);
    ExpectMirrorHolds(mModel);
}

// The file grows after the bulk copy has read the root and before it reaches the end:
// the copied root names fewer pages than were copied, which opening the mirror mends in
// its cached root. That cached root must not outlive the pages mirrored after it.
TEST_P(HBMirrorTest, AMirrorWhoseCopiedRootNamesTooFewPagesTakesTheSourcesLaterRoot) {
    HBPosition root(mFile.get(), KNull);
    HBPosition sub(root, Key({"sub"}));
    Fill(sub, 0, 20000);  // more than one read of the bulk copy
    ASSERT_TRUE(mEngine->FlushFile(mFile.get(), kFlushRemove));
    Watcher watcher;
    watcher.mDuring = [&] {
        Fill(sub, 20000, 21000, 1);
        EXPECT_TRUE(mEngine->FlushFile(mFile.get(), 0));
    };
    Thread::CurrentThread()->mTaskHandler = &watcher;
    ASSERT_EQ(mEngine->AddMirrorFile(mFile.get(), mMirror.get()), 0);
    mEngine->BeginMirroring();
    ASSERT_EQ(mEngine->BackupMirroredFile(mFile.get()), 0);
    Fill(sub, 21000, 30000, 2);  // the index gains pages
    ASSERT_EQ(End(), 0);
    ExpectMirrorHolds(mModel);
}

// Another thread writes, flushes and deletes through positions all the while; the mirror
// holds every write made before mirroring ended, and none made after.
TEST_P(HBMirrorTest, AMirrorTakenWhileAnotherThreadWritesHoldsEveryEarlierWrite) {
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        {
            HBPosition root(mFile.get(), KNull);
            HBPosition sub(root, Key({"sub"}));
            Fill(sub, 0, 300);
        }
        std::atomic<bool> stop{false};
        std::atomic<int> done{0};  // writes finished, in order
        std::atomic<bool> finished{false};
        std::vector<std::pair<std::string, std::string>> writes(100000);  // "" value: deleted
        std::thread writer([&] {
            HBPosition root(mFile.get(), KNull);
            HBPosition sub(root, Key({"sub"}));
            std::mt19937 random(seed);
            for (int n = 0; !stop.load() && n < int(writes.size()); ++n) {
                const std::string name = Name(int(random() % 600));
                std::string value;
                if (random() % 4 == 0) {
                    sub.Delete(Key({name}));
                } else {
                    value = ValueOf(name, n);
                    if (!Put(sub, name, value)) break;
                }
                writes[n] = {name, value};
                done.store(n + 1);
                if (n % 16 == 0) mEngine->FlushFile(mFile.get(), 0);
            }
            finished = true;
        });
        while (done.load() < 200 && !finished.load()) std::this_thread::yield();
        ASSERT_EQ(mEngine->AddMirrorFile(mFile.get(), mMirror.get()), 0);
        mEngine->BeginMirroring();
        const Error backup = mEngine->BackupMirroredFile(mFile.get());
        int before = 0;
        Error ended;
        {
            HBEngine::StorageLock lock(mFile.get());
            ended = mEngine->EndMirroring();
            before = done.load();  // the write after these may have landed too
        }
        while (done.load() < before + 50 && !finished.load()) std::this_thread::yield();
        stop = true;
        writer.join();
        ASSERT_GT(done.load(), before) << "the writer stopped early";
        ASSERT_EQ(backup, 0);
        ASSERT_EQ(ended, 0);
        Entries expected = mModel;
        for (int n = 0; n < before; ++n) {
            if (writes[n].second.empty()) expected.erase(writes[n].first);
            else expected[writes[n].first] = writes[n].second;
        }
        Entries withNext = expected;
        if (writes[before].second.empty()) withNext.erase(writes[before].first);
        else withNext[writes[before].first] = writes[before].second;
        ASSERT_TRUE(mMirror->Close());
        ASSERT_TRUE(mMirror->Open(File::kReadWritePermission));
        std::string why;
        EXPECT_TRUE(CheckTree(*mMirror, why)) << why;
        const Entries mirrored = Read(*mMirror);
        EXPECT_TRUE(mirrored == expected || mirrored == withNext) << "writes before the end: " << before;
        for (const auto& [name, value] : expected) {
            if (name == writes[before].first) continue;
            EXPECT_EQ(mirrored.count(name) ? mirrored.at(name) : "<none>", value) << name;
        }
        // The next round starts from the source as it is now, on a fresh mirror.
        mModel = Read(*mFile);
        mMirror->Close();
        mMirror = std::make_unique<HBFile>(PathOf("mirror" + std::to_string(seed) + ".qx7"));
        ASSERT_TRUE(mMirror->CreateOpen(nullptr));
    }
}

TEST_P(HBMirrorTest, RegisteringAndBackingUpRefuseWhatCannotBeCopied) {
    HBFile closed(PathOf("closed.qx7"));
    ASSERT_TRUE(closed.CreateOpen(nullptr));
    ASSERT_TRUE(closed.Close());
    struct Case {
        const char* what;
        HBFile* source;
        HBFile* mirror;
        int expected;
    };
    const Case cases[] = {
        {"no source", nullptr, mMirror.get(), -1},
        {"no mirror", mFile.get(), nullptr, -1},
        {"the file itself", mFile.get(), mFile.get(), -1},
        {"a closed mirror", mFile.get(), &closed, 20404},
    };
    for (const Case& c : cases) EXPECT_EQ(int(mEngine->AddMirrorFile(c.source, c.mirror)), c.expected) << c.what;

    // A file that is not a registered source: nothing to back up, mirroring ends.
    ASSERT_EQ(mEngine->AddMirrorFile(mFile.get(), mMirror.get()), 0);
    EXPECT_EQ(mEngine->AddMirrorFile(mFile.get(), &Other()), 0);  // the first mirror stays
    mEngine->BeginMirroring();
    EXPECT_EQ(mEngine->FindMirrorFile(mFile.get()), mMirror.get());
    EXPECT_EQ(int(mEngine->AddMirrorFile(&Other(), &closed)), -1);  // not while mirroring
    EXPECT_EQ(int(mEngine->BackupMirroredFile(&Other())), -1);
    EXPECT_EQ(mEngine->FindMirrorFile(mFile.get()), nullptr);
    EXPECT_TRUE(mEngine->mMirrorFiles.empty());
    EXPECT_EQ(int(mEngine->EndMirroring()), -1);  // no copy was made
}

TEST_P(HBMirrorTest, AMirroredFileIsNotReorganised) {
    HBPosition root(mFile.get(), KNull);
    HBPosition sub(root, Key({"sub"}));
    Fill(sub, 0, 400);
    for (int i = 0; i < 400; i += 2) {
        ASSERT_TRUE(sub.Delete(Key({Name(i)})));
        mModel.erase(Name(i));
    }
    ASSERT_EQ(mEngine->AddMirrorFile(mFile.get(), mMirror.get()), 0);
    mEngine->BeginMirroring();
    ASSERT_EQ(mEngine->BackupMirroredFile(mFile.get()), 0);
    EXPECT_EQ(int(mFile->Cluster()), 3);
    EXPECT_EQ(int(mFile->RemoveFreeBlocks()), 3);
    ASSERT_TRUE(mFile->IsOpen());  // a refusal changes nothing
    ASSERT_EQ(End(), 0);
    EXPECT_EQ(mFile->RemoveFreeBlocks(), 0);  // once mirroring has ended
    ExpectMirrorHolds(mModel);
}

// ---- the free-list scan ----

class HBFreeListScanTest : public TreeFileTest {
protected:
    // Many pages, then every other run of entries deleted: free pages scattered.
    void MakeScatteredFreePages() {
        HBPosition root(mFile.get(), KNull);
        HBPosition sub(root, Key({"sub"}));
        for (int i = 0; i < 1500; ++i) ASSERT_TRUE(Put(sub, Name(i), ValueOf(Name(i))));
        for (int i = 0; i < 1500; ++i) {
            if ((i / 100) % 2 == 0) {
                ASSERT_TRUE(sub.Delete(Key({Name(i)})));
            }
        }
        ASSERT_TRUE(mEngine->FlushFile(mFile.get(), kFlushRemove));
    }
    // The pages whose level says free, read from the file's bytes by page number.
    BitList FreeOnDisk() {
        BitList free;
        uint32_t last = 0;
        {
            HFrame* root = Pin(1, kPinRaw);
            last = root->GetWord(HFrame::kNextWord);
            Unpin(root);
        }
        for (uint32_t page = 2; page <= last; ++page) {
            HFrame* frame = Pin(page, kPinRaw | kPinFreeOK);
            EXPECT_NE(frame, nullptr) << page;
            if (!frame) continue;
            if (frame->IsFreePage()) free.Add(page);
            Unpin(frame);
        }
        return free;
    }
};

TEST_F(HBFreeListScanTest, FindsExactlyTheScatteredFreePages) {
    MakeScatteredFreePages();
    const BitList known = mFile->mFreePages;  // kept by the deletes themselves
    ASSERT_GT(known.GetCount(), 10u);
    uint32_t first = 0, last = 0;
    ASSERT_TRUE(BitList(known).GetBegin(first));
    ASSERT_TRUE(BitList(known).GetEnd(last));
    EXPECT_GT(last - first + 1, known.GetCount()) << "the free pages should not be one run";
    mFile->mFreePages.Clear();
    ASSERT_EQ(mEngine->ScanForFreeList(mFile.get()), 0);
    EXPECT_EQ(mFile->mFreePages, known);
    // The scan leaves none of the pages it read in the cache.
    size_t cached = 0;
    for (auto& frame : mEngine->mFrames) cached += frame->mFile == mFile.get() && frame->mPageNum >= 2;
    EXPECT_EQ(cached, 0u);
    EXPECT_EQ(FreeOnDisk(), known);
}

TEST_F(HBFreeListScanTest, ADamagedPageStopsTheScanWithAnError) {
    MakeScatteredFreePages();
    const BitList known = mFile->mFreePages;
    uint32_t damaged = 0;
    {
        HFrame* root = Pin(1, kPinRaw);
        damaged = root->GetWord(HFrame::kNextWord) - 3;
        Unpin(root);
    }
    struct Case {
        uint16_t level;
        int expected;
    };
    // The levels a page may carry end below 14; 0xFFFF marks a free page.
    const Case cases[] = {{14, 805}, {200, 805}, {0xFFFE, 805}, {0, 0}, {13, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE("level " + std::to_string(c.level));
        HFrame* frame = Pin(damaged, kPinRaw | kPinFreeOK);
        ASSERT_NE(frame, nullptr);
        const uint16_t was = frame->GetLevel();
        frame->SetHalf(HFrame::kLevelHalf, c.level);
        Unpin(frame, true);
        ASSERT_TRUE(mEngine->FlushFile(mFile.get(), kFlushRemove));
        mFile->mFreePages.Clear();
        EXPECT_EQ(int(mEngine->ScanForFreeList(mFile.get())), c.expected);
        // The free pages before the damaged one are kept.
        BitList walk = known;
        uint32_t page = 0;
        for (bool more = walk.GetBegin(page); more && page < damaged; more = walk.GetNext(page, page))
            EXPECT_TRUE(mFile->mFreePages.IsSet(page)) << page;
        frame = Pin(damaged, kPinRaw | kPinFreeOK);
        ASSERT_NE(frame, nullptr);
        frame->SetHalf(HFrame::kLevelHalf, was);
        Unpin(frame, true);
        ASSERT_TRUE(mEngine->FlushFile(mFile.get(), kFlushRemove));
    }
    mFile->mFreePages.Clear();
    ASSERT_EQ(mEngine->ScanForFreeList(mFile.get()), 0);
    EXPECT_EQ(mFile->mFreePages, known);
}

INSTANTIATE_TEST_SUITE_P(Keep, HBMirrorTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Log" : "Journal"; });

}  // namespace
}  // namespace Quarn::TreeTest
