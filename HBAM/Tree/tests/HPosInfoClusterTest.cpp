// Moving pages inside a file: swapping two pages, compacting the free pages away,
// clustering the levels, and what a crash in the middle leaves on disk.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "HBAM/Positions/HBAM.h"
#include "HBAM/Tree/HTreeCheck.h"
#include "HBAM/Tree/tests/SlotFileTest.h"
#include "HBAM/Tree/tests/TreeTestSupport.h"
#include "Support/Runtime/Task.h"
#include "Support/Runtime/Thread.h"

namespace Quarn::TreeTest {
namespace {

using Model = std::map<std::string, std::string>;

HBKey<255> KeyOf(const std::string& name) { return Key({name}); }

// Long names, so that index pages fill after a few dozen entries and the tree grows
// several index levels from a few thousand entries.
std::string NameOf(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "k%05d", i);
    return name + std::string(60, 'x');
}

// A value of a few hundred bytes, different for every entry.
std::string ValueOf(int i) {
    std::string value(200 + i % 150, '\0');
    for (size_t n = 0; n < value.size(); ++n) value[n] = static_cast<char>('a' + (i * 7 + n) % 26);
    return value;
}

bool Put(uint32_t id, const std::string& name, const std::string& value) {
    BlobProxy proxy(const_cast<char*>(value.data()), static_cast<uint32_t>(value.size()));
    return HBAM::SlotOf(id)->S_Put(KeyOf(name).Bytes(), static_cast<unsigned short>(value.size()), proxy, false);
}

std::string Get(uint32_t id, const std::string& name) {
    std::string out;
    StringProxy<char> proxy(out);
    bool isValue = false;
    if (!HBAM::SlotOf(id)->S_Get(KeyOf(name).Bytes(), proxy, &isValue, false)) return "<none>";
    return isValue ? out : "<node>";
}

// The file's pages as the root's last-page word counts them, and its length in pages.
struct Size {
    uint32_t lastPage = 0;
    uint32_t filePages = 0;
};

Size SizeOf(HBFile& file) {
    Size size;
    HBEngine::StorageLock lock(&file);
    HFrame* root = HBEngine::sEngine->PinPage(0, &file, 1, kPinRaw, nullptr);
    if (root) size.lastPage = root->GetWord(HFrame::kNextWord);
    HBEngine::sEngine->UnpinPage(0, root, false);
    uint32_t pages = 0;
    file.GetPagedEOF(&pages, kHPageSize);
    size.filePages = pages;
    return size;
}

std::string CheckOf(HBFile& file, HTreeStats* stats = nullptr) {
    HBEngine::StorageLock lock(&file);
    std::string why;
    return CheckTree(file, why, stats) ? "" : why;
}

// Every entry of the model reads back, and the first wrong one is named.
std::string Differences(uint32_t id, const Model& model) {
    for (const auto& [name, value] : model)
        if (Get(id, name) != value) return name + " reads " + Get(id, name).substr(0, 20);
    return "";
}

class HPosInfoClusterTest : public SlotFileTest {
protected:
    // count entries, then every other one deleted when thin (free pages left inside).
    void Fill(int count, bool thin, unsigned seed) {
        std::mt19937 random(seed);
        std::vector<int> order(count);
        for (int i = 0; i < count; ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), random);
        for (int i : order) {
            ASSERT_TRUE(Put(mId, NameOf(i), ValueOf(i))) << "seed " << seed << " entry " << i;
            mModel[NameOf(i)] = ValueOf(i);
        }
        if (!thin) return;
        std::shuffle(order.begin(), order.end(), random);
        for (int n = 0; n < count / 2; ++n) {
            ASSERT_TRUE(HBAM::SlotOf(mId)->S_Delete(KeyOf(NameOf(order[n])).Bytes(), false)) << "seed " << seed;
            mModel.erase(NameOf(order[n]));
        }
    }

    // The pages of each level, in chain order from the level's first page.
    std::vector<std::vector<uint32_t>> Chains() {
        HBEngine::StorageLock lock(mFile.get());
        HPosInfo pos(mFile.get());
        HFrame* root = mEngine->PinPage(0, mFile.get(), 1, 0, nullptr);
        const uint16_t rootLevel = root ? root->GetLevel() : 0;
        mEngine->UnpinPage(0, root, false);
        std::vector<std::vector<uint32_t>> chains;
        for (int level = rootLevel - 1; level >= 0; --level) {
            chains.emplace_back();
            for (uint32_t page = pos.FirstPage(static_cast<uint16_t>(level)); page != 0 && chains.back().size() < 100000;) {
                chains.back().push_back(page);
                HFrame* frame = mEngine->PinPage(0, mFile.get(), page, 0, nullptr);
                if (!frame) break;
                page = frame->GetWord(HFrame::kNextWord);
                mEngine->UnpinPage(0, frame, false);
            }
        }
        return chains;
    }

    Error Reorganise(HClusterKind kind, Task* task = nullptr) {
        HBEngine::StorageLock lock(mFile.get());
        HPosInfo pos;
        HBAMSlot copy(*HBAM::SlotOf(mId));
        if (!pos.RestorePosition(copy)) return Error(824);
        Error result = pos.ClusterFile(kind, task);
        pos.DontSavePosition();
        return result;
    }

    void Reopen() {
        ASSERT_TRUE(mFile->Close());
        ASSERT_TRUE(mFile->Open(File::kReadWritePermission));
        for (uint32_t id : mIds) HBAM::FreeLocalID(id);
        mIds.clear();
        mId = NewSlot();
    }

    Model mModel;
};

TEST_F(HPosInfoClusterTest, NewFileHasRootAndOneEmptyDataPage) {
    ASSERT_TRUE(mFile->Flush());
    EXPECT_EQ(SizeOf(*mFile).filePages, 3u);  // the header page and two pages
    HFrame* root = Pin(1);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->GetLevel(), 1);
    EXPECT_EQ(root->GetWord(HFrame::kPrevWord), 0u);
    EXPECT_EQ(root->GetWord(HFrame::kNextWord), 2u);
    HPosInfo pos(mFile.get());
    EXPECT_EQ(pos.FirstPage(0), 2u);
    EXPECT_EQ(pos.FirstPage(1), 1u);
    Unpin(root);
    EXPECT_EQ(CheckOf(*mFile), "");
}

TEST_F(HPosInfoClusterTest, CompactingHalfDeletedFileShrinksItAndKeepsEveryEntry) {
    Fill(1500, true, 1);
    ASSERT_TRUE(mFile->Flush());
    const Size before = SizeOf(*mFile);
    ASSERT_GT(mFile->mFreePages.GetCount(), 10u);
    EXPECT_EQ(HBAM::SlotOf(mId)->S_DetachFreeList(), 0);
    EXPECT_TRUE(mFile->IsOpen());
    EXPECT_EQ(mFile->mFreePages.GetCount(), 0u);
    const Size after = SizeOf(*mFile);
    EXPECT_LT(after.lastPage, before.lastPage);
    EXPECT_LT(after.filePages, before.filePages);
    EXPECT_EQ(after.filePages, after.lastPage + 1);  // the header page, then pages 1 to last
    HTreeStats stats;
    EXPECT_EQ(CheckOf(*mFile, &stats), "");
    uint32_t inTree = 0;
    for (uint32_t count : stats.mPages) inTree += count;
    EXPECT_EQ(after.lastPage, inTree);  // every page is in the tree: none free, none lost
    EXPECT_EQ(Differences(mId, mModel), "");
    // The disk holds the new layout: it reads back after a reopen.
    Reopen();
    EXPECT_EQ(SizeOf(*mFile).filePages, after.filePages);
    EXPECT_EQ(CheckOf(*mFile), "");
    EXPECT_EQ(Differences(mId, mModel), "");
}

// A temporary file keeps its descriptor, which holds it against other instances' sweeps:
// its free pages are given back in the file itself, never through a file renamed over it.
TEST_F(HPosInfoClusterTest, ATemporaryFileGivesItsFreePagesBackInPlace) {
    Fill(1500, true, 1);
    ASSERT_TRUE(mFile->Flush());
    mFile->mFileKind = 1;
    const Size before = SizeOf(*mFile);
    struct stat was {};
    ASSERT_EQ(::stat(FullName("tree.qx7").c_str(), &was), 0);
    EXPECT_EQ(mFile->Cluster(), 3);  // clustering is for files that are kept
    EXPECT_EQ(mFile->RemoveFreeBlocks(), 0);
    mFile->mFileKind = 0;
    EXPECT_TRUE(mFile->IsOpen());
    EXPECT_EQ(mFile->mFreePages.GetCount(), 0u);
    const Size after = SizeOf(*mFile);
    EXPECT_LT(after.filePages, before.filePages);
    EXPECT_EQ(after.filePages, after.lastPage + 1);
    struct stat is {};
    ASSERT_EQ(::stat(FullName("tree.qx7").c_str(), &is), 0);
    EXPECT_EQ(is.st_ino, was.st_ino);
    EXPECT_EQ(is.st_size, int64_t(after.filePages) * kHPageSize);
    EXPECT_FALSE(std::filesystem::exists(FullName("tree.qx7~")));
    EXPECT_EQ(CheckOf(*mFile), "");
    EXPECT_EQ(Differences(mId, mModel), "");
}

TEST_F(HPosInfoClusterTest, DetachingWithoutFreePagesChangesNothing) {
    Fill(300, false, 3);
    ASSERT_EQ(Reorganise(kDetachFreeList), 0);
    ASSERT_TRUE(mFile->Flush());
    const Size before = SizeOf(*mFile);
    ASSERT_EQ(mFile->mFreePages.GetCount(), 0u);
    std::error_code ignored;
    const auto written = std::filesystem::last_write_time(FullName("tree.qx7"), ignored);
    EXPECT_EQ(Reorganise(kDetachFreeList), 0);
    EXPECT_EQ(std::filesystem::last_write_time(FullName("tree.qx7"), ignored), written);
    EXPECT_EQ(SizeOf(*mFile).filePages, before.filePages);
    EXPECT_EQ(SizeOf(*mFile).lastPage, before.lastPage);
    EXPECT_EQ(Differences(mId, mModel), "");
}

TEST_F(HPosInfoClusterTest, ClusteringNumbersEachLevelConsecutivelyInChainOrder) {
    Fill(2500, true, 4);
    ASSERT_TRUE(mFile->Flush());
    ASSERT_EQ(HBAM::SlotOf(mId)->S_Cluster(), 0);
    EXPECT_EQ(CheckOf(*mFile), "");
    const auto chains = Chains();
    ASSERT_GE(chains.size(), 2u);  // at least one index level below the root
    uint32_t expected = 2;
    for (const auto& chain : chains)
        for (uint32_t page : chain) EXPECT_EQ(page, expected++);
    EXPECT_EQ(SizeOf(*mFile).lastPage, expected - 1);
    EXPECT_EQ(Differences(mId, mModel), "");
    Reopen();
    EXPECT_EQ(CheckOf(*mFile), "");
    EXPECT_EQ(Differences(mId, mModel), "");
    // A clustered file clusters again in place: packing may still fill a page from its
    // neighbour, but no page moves out of its level's run and the file does not grow.
    EXPECT_EQ(HBAM::SlotOf(mId)->S_Cluster(), 0);
    const auto again = Chains();
    ASSERT_EQ(again.size(), chains.size());
    expected = 2;
    for (size_t level = 0; level < again.size(); ++level) {
        EXPECT_LE(again[level].size(), chains[level].size());
        for (uint32_t page : again[level]) EXPECT_EQ(page, expected++);
    }
    EXPECT_EQ(SizeOf(*mFile).lastPage, expected - 1);
    EXPECT_EQ(CheckOf(*mFile), "");
    EXPECT_EQ(Differences(mId, mModel), "");
}

TEST_F(HPosInfoClusterTest, SwappingTwoDataPagesKeepsEntriesAndPositions) {
    Fill(600, false, 5);
    auto chains = Chains();
    ASSERT_GE(chains.back().size(), 4u);
    const uint32_t a = chains.back()[0], b = chains.back()[2], c = chains.back()[3];
    // Positions resting on entries of the pages to be swapped, and the entries after them.
    std::vector<std::pair<uint32_t, std::string>> resting;
    for (int i = 0; i < 598; i += 7) {
        const uint32_t id = NewSlot();
        ASSERT_NE(Get(id, NameOf(i)), "<none>");
        resting.emplace_back(id, NameOf(i + 1));
    }
    for (auto [x, y] : {std::pair{a, b}, std::pair{c, b}, std::pair{b, c}}) {
        SCOPED_TRACE(std::to_string(x) + " <-> " + std::to_string(y));
        {
            HBEngine::StorageLock lock(mFile.get());
            HPosInfo pos(mFile.get());
            ASSERT_TRUE(pos.SwapPages(x, y));
        }
        EXPECT_EQ(CheckOf(*mFile), "");
        EXPECT_EQ(Differences(mId, mModel), "");
    }
    for (auto& [id, next] : resting) {
        unsigned char key[256];
        std::string value;
        StringProxy<char> proxy(value);
        ASSERT_TRUE(HBAM::SlotOf(id)->S_Next(key, proxy, nullptr, false));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(key + 2), key[1]), next);
    }
}

TEST_F(HPosInfoClusterTest, SwappingAFreePageWithAPageInUseMovesItInTheFreeSet) {
    Fill(800, true, 9);
    uint32_t freePage = 0;
    ASSERT_TRUE(mFile->mFreePages.GetBegin(freePage));
    const auto chains = Chains();
    for (uint32_t used : {chains.back().back(), chains.front().front()}) {  // a data page, an index page
        SCOPED_TRACE(std::to_string(freePage) + " <-> " + std::to_string(used));
        {
            HBEngine::StorageLock lock(mFile.get());
            HPosInfo pos(mFile.get());
            ASSERT_TRUE(pos.SwapPages(freePage, used));
        }
        EXPECT_FALSE(mFile->mFreePages.IsSet(freePage));
        EXPECT_TRUE(mFile->mFreePages.IsSet(used));
        EXPECT_EQ(CheckOf(*mFile), "");
        EXPECT_EQ(Differences(mId, mModel), "");
        freePage = used;
    }
    // New pages come from the free set: they must not overwrite the moved pages.
    for (int i = 5000; i < 5300; ++i) {
        ASSERT_TRUE(Put(mId, NameOf(i), ValueOf(i)));
        mModel[NameOf(i)] = ValueOf(i);
    }
    EXPECT_EQ(CheckOf(*mFile), "");
    EXPECT_EQ(Differences(mId, mModel), "");
}

TEST_F(HPosInfoClusterTest, ClustersAFileLargerThanTheCache) {
    Fill(6000, true, 10);
    ASSERT_TRUE(mFile->Flush());
    const size_t frames = mEngine->FrameCount();
    ASSERT_GT(SizeOf(*mFile).lastPage, frames);
    ASSERT_EQ(HBAM::SlotOf(mId)->S_Cluster(), 0);
    EXPECT_TRUE(mFile->IsOpen());
    EXPECT_EQ(mEngine->FrameCount(), frames);  // the cache is back to its size
    EXPECT_EQ(CheckOf(*mFile), "");
    Reopen();
    EXPECT_EQ(CheckOf(*mFile), "");
    EXPECT_EQ(Differences(mId, mModel), "");
}

TEST_F(HPosInfoClusterTest, RootCountingPagesBeyondTheFileIsRefusedBeforeAnythingMoves) {
    Fill(300, true, 11);
    const size_t frames = mEngine->FrameCount();
    for (uint32_t last : {0xFFFFFFFFu, 0x7FFFFFF0u, 5000u, 1u}) {
        SCOPED_TRACE(last);
        HFrame* root = Pin(1);
        ASSERT_NE(root, nullptr);
        const uint32_t real = root->GetWord(HFrame::kNextWord);
        root->SetWord(HFrame::kNextWord, last);
        Unpin(root, true);
        EXPECT_EQ(Reorganise(kClusterLevels), 805);
        EXPECT_EQ(mEngine->FrameCount(), frames);  // no cache sized from the bad count
        root = Pin(1);
        root->SetWord(HFrame::kNextWord, real);
        Unpin(root, true);
    }
    EXPECT_EQ(CheckOf(*mFile), "");
    EXPECT_EQ(Differences(mId, mModel), "");
}

TEST_F(HPosInfoClusterTest, KindsOtherThanDetachAndClusterAreRefused) {
    Fill(200, true, 6);
    ASSERT_TRUE(mFile->Flush());
    const Size before = SizeOf(*mFile);
    for (int kind : {2, 3, -1, 255}) {
        EXPECT_EQ(Reorganise(static_cast<HClusterKind>(kind)), 3) << kind;
        EXPECT_EQ(SizeOf(*mFile).lastPage, before.lastPage);
    }
    mFile->mReadOnly = true;
    EXPECT_EQ(Reorganise(kClusterLevels), 6);
    mFile->mReadOnly = false;
    EXPECT_EQ(CheckOf(*mFile), "");
}

TEST_F(HPosInfoClusterTest, SlotWithoutPlaceGives824AndClosesTheFile) {
    for (bool cluster : {false, true}) {
        SCOPED_TRACE(cluster ? "cluster" : "detach");
        if (!mFile->IsOpen()) {
            ASSERT_TRUE(mFile->Open(File::kReadWritePermission));
        }
        ASSERT_TRUE(mFile->Flush());  // the file opens again after the forced close
        HBAMSlot slot = TopSlot();
        slot.mAnchorPos.mLevel = HSlotPos::kNone;
        EXPECT_EQ(cluster ? slot.S_Cluster() : slot.S_DetachFreeList(), 824);
        EXPECT_FALSE(mFile->IsOpen());
        mFile->Close();
    }
}

TEST_F(HPosInfoClusterTest, FileEntryPointsRefuseFilesThatAreNotLocal) {
    HBFile hosted(UniversalPath{});
    hosted.mHBType = kHBHosted;
    EXPECT_EQ(hosted.Cluster(), 3);
    EXPECT_EQ(hosted.RemoveFreeBlocks(), 3);
    HBFile temporary;  // held against sweeps by its descriptor: never renamed over
    ASSERT_TRUE(temporary.CreateOpen(nullptr));
    EXPECT_EQ(temporary.Cluster(), 3);
    EXPECT_TRUE(temporary.IsOpen());
    Fill(400, true, 7);
    EXPECT_EQ(mFile->RemoveFreeBlocks(), 0);
    EXPECT_EQ(mFile->mFreePages.GetCount(), 0u);
    EXPECT_EQ(mFile->Cluster(), 0);
    EXPECT_EQ(CheckOf(*mFile), "");
}

// Stops at the nth progress report.
class StoppingHandler : public TaskHandler {
public:
    explicit StoppingHandler(int at) : mAt(at) {}
    bool Continue(Task&) override { return ++mCalls < mAt; }
    int mAt;
    int mCalls = 0;
};

TEST_F(HPosInfoClusterTest, StoppedReorganisationLeavesTheFileAsItWas) {
    Fill(1200, true, 8);
    ASSERT_TRUE(mFile->Flush());
    const Size before = SizeOf(*mFile);
    const auto chains = Chains();
    const uint64_t freeCount = mFile->mFreePages.GetCount();
    for (int at : {1, 5, 30, 60}) {
        SCOPED_TRACE("stop at " + std::to_string(at));
        StoppingHandler handler(at);
        Task task(113, 1, 0, 1000, &handler);
        task.Begin();
        EXPECT_EQ(Reorganise(kDetachFreeList, &task), 1);
        task.End();
        EXPECT_TRUE(mFile->IsOpen());
        EXPECT_EQ(SizeOf(*mFile).lastPage, before.lastPage);
        EXPECT_EQ(SizeOf(*mFile).filePages, before.filePages);
        EXPECT_EQ(mFile->mFreePages.GetCount(), freeCount);
        EXPECT_EQ(Chains(), chains);
        EXPECT_EQ(CheckOf(*mFile), "");
        EXPECT_EQ(Differences(mId, mModel), "");
    }
}

// ---- crashes ----

// Kills its own process once the new layout is being written (the sibling file holds
// a few pages already).
class KillWhileWriting : public TaskHandler {
public:
    explicit KillWhileWriting(std::string sibling) : mSibling(std::move(sibling)) {}
    bool Continue(Task&) override {
        std::error_code error;
        if (std::filesystem::file_size(mSibling, error) >= 4 * kHPageSize && !error) ::raise(SIGKILL);
        return true;
    }
    std::string mSibling;
};

class HPosInfoClusterCrashTest : public HPosInfoClusterTest {
protected:
    // Runs the reorganisation in a child process on the closed file; kills it after
    // delayMicros (never when negative). Answers the child's exit status.
    int RunChild(bool cluster, int delayMicros, bool killWhileWriting) {
        int ready[2];
        if (::pipe(ready) != 0) return -1;
        const std::string path = FullName("tree.qx7");
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(ready[0]);
            HBEngine::Startup(4096);
            HPageLayer::Install();
            HBFile file(PathOf("tree.qx7"));
            if (!file.Open(File::kReadWritePermission)) ::_exit(3);
            HBEngine::sEngine->ScanForFreeList(&file);
            KillWhileWriting killer(path + "~");
            if (killWhileWriting) Thread::CurrentThread()->mTaskHandler = &killer;
            if (::write(ready[1], "x", 1) != 1) ::_exit(4);
            const Error result = cluster ? file.Cluster() : file.RemoveFreeBlocks();
            ::_exit(result == 0 ? 0 : 5);
        }
        ::close(ready[1]);
        char byte;
        const bool started = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        if (started && delayMicros >= 0) {
            ::usleep(static_cast<useconds_t>(delayMicros));
            ::kill(child, SIGKILL);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return status;
    }

    // Opens the file as a later session would and checks it is one of the two layouts,
    // whole, with every committed entry. Sets isNew when it found the new layout.
    void CheckAfterCrash(const Size& old, const std::string& what, bool& isNew) {
        SCOPED_TRACE(what);
        HBEngine::Startup(4096);
        mEngine = HBEngine::sEngine;
        HPageLayer::Install();
        mFile = std::make_unique<HBFile>(PathOf("tree.qx7"));
        ASSERT_TRUE(mFile->Open(File::kReadWritePermission));
        mId = NewSlot();
        const Size now = SizeOf(*mFile);
        isNew = now.lastPage != old.lastPage;
        EXPECT_TRUE(now.lastPage == old.lastPage || now.lastPage < old.lastPage) << now.lastPage;
        if (now.lastPage == old.lastPage) {
            EXPECT_EQ(now.filePages, old.filePages);
        } else {
            EXPECT_EQ(now.filePages, now.lastPage + 1);
        }
        EXPECT_EQ(CheckOf(*mFile), "");
        EXPECT_EQ(Differences(mId, mModel), "");
        for (uint32_t id : mIds) HBAM::FreeLocalID(id);
        mIds.clear();
        ASSERT_TRUE(mFile->Close());
        mFile.reset();
        HBEngine::Shutdown();
    }
};

TEST_F(HPosInfoClusterCrashTest, KilledReorganisationLeavesOldOrNewFileWhole) {
    const unsigned seed = 20261216;
    std::mt19937 random(seed);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
        if (round == 0) {
            Fill(1500, true, seed);
        } else {
            // The second round starts from whatever the first left, thinned again: the
            // first left its pages packed full, so a run goes whole to leave free pages.
            mFile = std::make_unique<HBFile>(PathOf("tree.qx7"));
            ASSERT_TRUE(mFile->Open(File::kReadWritePermission));
            mId = NewSlot();
            for (int i = 0; i < 1500; ++i) {
                if ((i % 3 == 0 || (i >= 600 && i < 1000)) && mModel.erase(NameOf(i))) {
                    ASSERT_TRUE(HBAM::SlotOf(mId)->S_Delete(KeyOf(NameOf(i)).Bytes(), false));
                }
            }
        }
        for (uint32_t id : mIds) HBAM::FreeLocalID(id);
        mIds.clear();
        ASSERT_TRUE(mFile->Close());
        mFile.reset();
        HBEngine::Shutdown();  // the child starts its own engine
        const Size old = [&] {
            Size size;
            int64_t bytes = 0;
            File::GetFileSize(PathOf("tree.qx7"), bytes);
            size.filePages = static_cast<uint32_t>(bytes / kHPageSize);
            size.lastPage = size.filePages - 1;
            return size;
        }();

        bool isNew = false;
        // Kills while the new layout is written, for both kinds: the old file stays.
        for (bool cluster : {false, true}) {
            const int status = RunChild(cluster, -1, true);
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
            CheckAfterCrash(old, std::string("killed while writing, ") + (cluster ? "cluster" : "detach"), isNew);
            EXPECT_FALSE(isNew);
        }
        // Kills at random moments: either file, whole.
        int found[2] = {0, 0};
        for (int run = 0; run < 8; ++run) {
            const int delay = static_cast<int>((250u << (random() % 8)) + random() % 250);  // 0.25 to 32 ms
            const int status = RunChild(run % 2 == 1, delay, false);
            ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << "status " << status;
            CheckAfterCrash(old, "killed after " + std::to_string(delay) + " us", isNew);
            ++found[isNew];
        }
        std::printf("round %d: %d runs left the old file, %d the new one\n", round, found[0], found[1]);
        // A run left alone finishes with the new file.
        const int status = RunChild(round == 1, -1, false);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        CheckAfterCrash(old, "finished", isNew);
        EXPECT_TRUE(isNew);
        HBEngine::Startup(4096);
        mEngine = HBEngine::sEngine;
        HPageLayer::Install();
    }
}

}  // namespace
}  // namespace Quarn::TreeTest
