// Packing the half-empty pages a deletion leaves when a file is clustered: the file
// shrinks to what its entries need, every entry left reads back, every deleted one stays
// gone, positions open on the file find their entries again, and a stop in the middle
// leaves the file as it was.

#include <algorithm>
#include <cstdio>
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

// An entry: its sub-keys below the top, and its value.
struct Entry {
    std::vector<std::string> path;
    std::string value;
};

HBKey<255> KeyOf(const std::vector<std::string>& path) {
    HBKey<255> key{std::in_place, 0};
    for (const std::string& s : path)
        if (!key.Append(reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()))) ADD_FAILURE();
    return key;
}

// Entry i of a file with a few levels of hierarchy: groups of 37 items, every fifth item
// a hierarchy of its own with one child; names and values of varied lengths (values of
// 0 to 700 bytes).
Entry EntryOf(int i) {
    char group[16], item[16];
    std::snprintf(group, sizeof group, "g%03d", i / 37);
    std::snprintf(item, sizeof item, "i%05d", i);
    Entry entry;
    entry.path = {group + std::string(60, 'g'), item + std::string(i % 41, '-')};
    if (i % 5 == 0) entry.path.push_back("v" + std::to_string(i % 7));
    const size_t length = (i * 7919u) % 11 == 0 ? 0 : (i * 7919u) % 701;
    entry.value.resize(length);
    for (size_t n = 0; n < length; ++n) entry.value[n] = static_cast<char>('A' + (i + n * 3) % 26);
    return entry;
}

// The pages of the file's root count and of its length, and the data pages' use.
struct Shape {
    uint32_t lastPage = 0;
    uint32_t filePages = 0;
    uint32_t dataPages = 0;
    uint64_t dataBytes = 0;  // node bytes in use on the data pages
};

class HClusterPackTest : public SlotFileTest {
protected:
    bool Put(const Entry& entry) {
        BlobProxy proxy(const_cast<char*>(entry.value.data()), static_cast<uint32_t>(entry.value.size()));
        return HBAM::SlotOf(mId)->S_Put(KeyOf(entry.path).Bytes(), static_cast<unsigned short>(entry.value.size()),
                                        proxy, false);
    }

    std::string Get(uint32_t id, const std::vector<std::string>& path) {
        std::string out;
        StringProxy<char> proxy(out);
        bool isValue = false;
        if (!HBAM::SlotOf(id)->S_Get(KeyOf(path).Bytes(), proxy, &isValue, false)) return "<none>";
        return isValue ? out : "<node>";
    }

    // count entries stored in random order.
    void Fill(int count, unsigned seed) {
        std::vector<int> order(count);
        for (int i = 0; i < count; ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), std::mt19937(seed));
        for (int i : order) {
            ASSERT_TRUE(Put(EntryOf(i))) << "seed " << seed << " entry " << i;
            mLive[i] = EntryOf(i);
        }
    }

    void Delete(int i) {
        ASSERT_TRUE(HBAM::SlotOf(mId)->S_Delete(KeyOf(EntryOf(i).path).Bytes(), false)) << "entry " << i;
        mLive.erase(i);
        mGone.push_back(i);
    }

    // The first entry that does not read as the model says: a live one with another
    // value, or a deleted one that is still there.
    std::string Differences() {
        for (const auto& [i, entry] : mLive)
            if (Get(mId, entry.path) != entry.value) return "entry " + std::to_string(i) + " reads wrong";
        for (int i : mGone)
            if (Get(mId, EntryOf(i).path) != "<none>") return "deleted entry " + std::to_string(i) + " is there";
        return "";
    }

    std::string Check(HTreeStats* stats = nullptr) {
        HBEngine::StorageLock lock(mFile.get());
        std::string why;
        return CheckTree(*mFile, why, stats) ? "" : why;
    }

    Shape ShapeOf() {
        Shape shape;
        HBEngine::StorageLock lock(mFile.get());
        HFrame* root = Pin(1, kPinRaw);
        if (root) shape.lastPage = root->GetWord(HFrame::kNextWord);
        Unpin(root);
        mFile->GetPagedEOF(&shape.filePages, kHPageSize);
        HPosInfo walk(mFile.get());
        for (uint32_t page = walk.FirstPage(0); page != 0 && shape.dataPages <= shape.lastPage;) {
            HFrame* frame = Pin(page);
            if (!frame) break;
            ++shape.dataPages;
            shape.dataBytes += kHNodeAreaSize - frame->GetFreeBytes();
            page = frame->GetWord(HFrame::kNextWord);
            Unpin(frame);
        }
        return shape;
    }

    void Reopen() {
        for (uint32_t id : mIds) HBAM::FreeLocalID(id);
        mIds.clear();
        ASSERT_TRUE(mFile->Close());
        ASSERT_TRUE(mFile->Open(File::kReadWritePermission));
        mId = NewSlot();
    }

    std::map<int, Entry> mLive;
    std::vector<int> mGone;
};

struct Thinning {
    const char* name;
    bool (*deletes)(int i, int count, std::mt19937& random);
};

const Thinning kThinnings[] = {
    {"every second", [](int i, int, std::mt19937&) { return i % 2 == 1; }},
    {"a random half", [](int, int, std::mt19937& random) { return random() % 2 == 0; }},
    {"a run in the middle", [](int i, int count, std::mt19937&) { return i >= count / 4 && i < count * 3 / 4; }},
};

TEST_F(HClusterPackTest, ClusteringAThinnedFilePacksItToWhatItsEntriesNeed) {
    constexpr int kCount = 3000;
    constexpr unsigned kSeed = 20261216;
    for (const Thinning& thinning : kThinnings) {
        SCOPED_TRACE(std::string(thinning.name) + ", seed " + std::to_string(kSeed));
        TearDown();
        SetUp();
        mLive.clear();
        mGone.clear();
        Fill(kCount, kSeed);
        std::mt19937 random(kSeed);
        for (int i = 0; i < kCount; ++i)
            if (thinning.deletes(i, kCount, random)) Delete(i);
        ASSERT_TRUE(mFile->Flush());
        const Shape before = ShapeOf();
        HTreeStats stats;
        ASSERT_EQ(Check(&stats), "");
        ASSERT_GE(stats.mRootLevel, 2);  // index pages below the root

        ASSERT_EQ(HBAM::SlotOf(mId)->S_Cluster(), 0);
        const Shape after = ShapeOf();
        EXPECT_EQ(Check(), "");
        EXPECT_EQ(Differences(), "");
        // Half the entries went: so did about half the pages.
        EXPECT_LT(after.filePages * 10, before.filePages * 6) << before.filePages << " -> " << after.filePages;
        EXPECT_EQ(after.filePages, after.lastPage + 1);
        // The data pages are nearly full: few more of them than their bytes need.
        const double fill = double(after.dataBytes) / (double(after.dataPages) * kHNodeAreaSize);
        std::printf("%s: %u -> %u pages, data pages %u -> %u, filled %.3f\n", thinning.name, before.filePages,
                    after.filePages, before.dataPages, after.dataPages, fill);
        EXPECT_GT(fill, 0.85);
        // The disk holds the packed file.
        Reopen();
        EXPECT_EQ(ShapeOf().filePages, after.filePages);
        EXPECT_EQ(Check(), "");
        EXPECT_EQ(Differences(), "");
    }
}

TEST_F(HClusterPackTest, PositionsOpenOnTheFileFindTheirEntriesAfterPacking) {
    constexpr int kCount = 2000;
    Fill(kCount, 7);
    for (int i = 0; i < kCount; i += 3) Delete(i);
    for (int i = 1; i < kCount; i += 3)
        if (i % 2 == 0) Delete(i);
    // Two positions on every entry left: one steps on before the packing, to say what
    // comes next; the other rests there through the packing, then steps on.
    auto next = [](uint32_t id) {
        unsigned char key[256];
        std::string value;
        StringProxy<char> proxy(value);
        if (!HBAM::SlotOf(id)->S_Next(key, proxy, nullptr, false)) return std::string("<end>");
        return std::string(reinterpret_cast<char*>(key + 2), key[1]) + "=" + value;
    };
    std::map<uint32_t, std::pair<int, std::string>> resting;
    for (const auto& [i, entry] : mLive) {
        const uint32_t ahead = NewSlot(), id = NewSlot();
        ASSERT_EQ(Get(ahead, entry.path), entry.value);
        ASSERT_EQ(Get(id, entry.path), entry.value);
        resting[id] = {i, next(ahead)};
    }
    ASSERT_EQ(HBAM::SlotOf(mId)->S_Cluster(), 0);
    ASSERT_EQ(Check(), "");
    for (const auto& [id, expected] : resting) EXPECT_EQ(next(id), expected.second) << "position on entry " << expected.first;
    EXPECT_EQ(Differences(), "");
}

TEST_F(HClusterPackTest, PackingAThinnedFileLowersItsTreeWhenTheRootCanHoldEveryDataPage) {
    Fill(900, 11);
    for (int i = 0; i < 900; ++i)
        if (i % 3 != 0) Delete(i);
    HTreeStats before, after;
    ASSERT_EQ(Check(&before), "");
    ASSERT_EQ(HBAM::SlotOf(mId)->S_Cluster(), 0);
    ASSERT_EQ(Check(&after), "");
    EXPECT_LT(after.mRootLevel, before.mRootLevel) << before.mPages[0] << " " << after.mPages[0];
    const Shape shape = ShapeOf();
    EXPECT_GT(double(shape.dataBytes) / (double(shape.dataPages) * kHNodeAreaSize), 0.8);
    uint32_t inTree = 0;
    for (uint32_t count : after.mPages) inTree += count;
    EXPECT_EQ(shape.lastPage, inTree);
    EXPECT_EQ(Differences(), "");
    Reopen();
    EXPECT_EQ(Check(), "");
    EXPECT_EQ(Differences(), "");
}

// Stops at the nth progress report, and checks each report lies inside the task's range.
class StoppingHandler : public TaskHandler {
public:
    explicit StoppingHandler(long long at) : mAt(at) {}
    bool Continue(Task& task) override {
        if (task.mCurrent > task.mEnd || task.mCurrent < task.mStart) mOutside = true;
        return ++mCalls < mAt;
    }
    long long mAt;
    long long mCalls = 0;
    bool mOutside = false;
};

TEST_F(HClusterPackTest, StopWhilePackingLeavesTheFileAsItWas) {
    Fill(1500, 3);
    for (int i = 0; i < 1500; i += 2) Delete(i);
    ASSERT_TRUE(mFile->Flush());
    const Shape before = ShapeOf();
    const uint64_t freeCount = mFile->mFreePages.GetCount();
    TaskHandler* const own = Thread::CurrentThread()->mTaskHandler;
    // The stops fall in the packing (the first reports), in the moves and in the
    // writing of the new file.
    for (long long at : {1LL, 2LL, 10LL, 100LL, 300LL}) {
        SCOPED_TRACE("stop at " + std::to_string(at));
        StoppingHandler handler(at);
        Thread::CurrentThread()->mTaskHandler = &handler;
        const Error result = HBAM::SlotOf(mId)->S_Cluster();
        Thread::CurrentThread()->mTaskHandler = own;
        ASSERT_EQ(result, 1);
        EXPECT_FALSE(handler.mOutside);
        EXPECT_TRUE(mFile->IsOpen());
        const Shape now = ShapeOf();
        EXPECT_EQ(now.filePages, before.filePages);
        EXPECT_EQ(now.lastPage, before.lastPage);
        EXPECT_EQ(now.dataPages, before.dataPages);
        EXPECT_EQ(mFile->mFreePages.GetCount(), freeCount);
        EXPECT_EQ(Check(), "");
        EXPECT_EQ(Differences(), "");
    }
    StoppingHandler counting(1LL << 40);
    Thread::CurrentThread()->mTaskHandler = &counting;
    const Error result = HBAM::SlotOf(mId)->S_Cluster();
    Thread::CurrentThread()->mTaskHandler = own;
    ASSERT_EQ(result, 0);
    EXPECT_GT(counting.mCalls, 300);
    EXPECT_FALSE(counting.mOutside);
    EXPECT_LT(ShapeOf().filePages, before.filePages);
    EXPECT_EQ(Check(), "");
    EXPECT_EQ(Differences(), "");
}

// Random stores and deletes of a few thousand entries, clustered now and then, against a
// map: every entry reads back, deleted ones are gone, the tree holds together.
TEST_F(HClusterPackTest, ClusteringBetweenRandomChangesKeepsTheModel) {
    const unsigned seed = 4242;
    std::mt19937 random(seed);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
        for (int n = 0; n < 1200; ++n) {
            const int i = static_cast<int>(random() % 4000);
            if (random() % 3 == 0 && mLive.count(i)) {
                Delete(i);
            } else if (!mLive.count(i)) {
                ASSERT_TRUE(Put(EntryOf(i)));
                mLive[i] = EntryOf(i);
                mGone.erase(std::remove(mGone.begin(), mGone.end(), i), mGone.end());
            }
        }
        ASSERT_EQ(HBAM::SlotOf(mId)->S_Cluster(), 0);
        ASSERT_EQ(Check(), "");
        ASSERT_EQ(Differences(), "");
    }
}


TEST_F(HClusterPackTest, SingleLockModePacksAFileLargerThanTheCache) {
    // The application's setting: one engine lock. The reorganisation works through the
    // cache as usual, whatever the file's size against it.
    struct SingleLock {
        SingleLock() { HBEngine::sEngine->mMultiThreaded = false; }
        ~SingleLock() { HBEngine::sEngine->mMultiThreaded = true; }
    } single;
    constexpr int kCount = 12000;
    Fill(kCount, 7);
    for (int i = 0; i < kCount; i += 2) Delete(i);
    ASSERT_TRUE(mFile->Flush());
    const Shape before = ShapeOf();
    ASSERT_GT(before.filePages, HBEngine::sEngine->FrameCount());
    ASSERT_EQ(HBAM::SlotOf(mId)->S_Cluster(), 0);
    const Shape after = ShapeOf();
    EXPECT_LT(after.filePages * 10, before.filePages * 6) << before.filePages << " -> " << after.filePages;
    EXPECT_EQ(Check(), "");
    EXPECT_EQ(Differences(), "");
    Reopen();
    EXPECT_EQ(ShapeOf().filePages, after.filePages);
    EXPECT_EQ(Check(), "");
    EXPECT_EQ(Differences(), "");
}

}  // namespace
}  // namespace Quarn::TreeTest
