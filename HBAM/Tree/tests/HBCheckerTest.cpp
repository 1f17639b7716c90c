#include "HBAM/Tree/HBChecker.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "HBAM/Cache/EngineEventMsg.h"
#include "HBAM/Positions/HBAMSlot.h"
#include "HBAM/Tree/HTreeCheck.h"
#include "HBAM/Tree/HTreeUtil.h"
#include "HBAM/Tree/tests/SlotFileTest.h"
#include "Support/Runtime/Task.h"

namespace Quarn::TreeTest {
namespace {

std::string NameOf(int n) {
    char name[16];
    std::snprintf(name, sizeof name, "k%05d", n);
    return name;
}

class HBCheckerTest : public SlotFileTest {
protected:
    void SetUp() override {
        SlotFileTest::SetUp();
        mEngine->mEventQueue = &mEvents;
    }
    void TearDown() override {
        mEngine->mEventQueue = nullptr;
        while (Msg* m = mEvents.TryGetMsg()) delete m;
        SlotFileTest::TearDown();
    }

    // Entries of two sub-keys, so that data pages hold keys on a level above their
    // deepest, each with a value of size bytes.
    // With flat, entries of one sub-key: the keys lie on the pages' deepest level.
    bool Put(int n, size_t size = 60, bool flat = false) {
        std::string value(size, char('a' + n % 26));
        BlobProxy proxy(value.data(), static_cast<uint32_t>(value.size()));
        const HBKey<255> key = flat ? Key({NameOf(n)}) : Key({NameOf(n), "v"});
        return HBAM::SlotOf(mId)->S_Put(key.Bytes(), static_cast<unsigned short>(size), proxy, false);
    }
    void Fill(int count, bool flat = false) {
        for (int n = 0; n < count; ++n) ASSERT_TRUE(Put(n, 60, flat)) << n;
        ASSERT_TRUE(mFile->Flush());
    }

    Error Check(HVerifyStats* stats = nullptr) {
        Drain();
        return HBChecker::VerifyAllPages(mFile.get(), stats);
    }
    // The check with the thread's task handler set to handler for its length.
    Error CheckWith(TaskHandler& handler) {
        Thread* thread = Thread::CurrentThread();
        EXPECT_NE(thread, nullptr);
        if (thread == nullptr) return Error(-1);
        TaskHandler* saved = thread->mTaskHandler;
        thread->mTaskHandler = &handler;
        const Error result = Check();
        thread->mTaskHandler = saved;
        return result;
    }
    bool TreeSound(std::string& why) {
        HBEngine::StorageLock lock(mFile.get());
        return CheckTree(*mFile, why);
    }

    // The event codes posted since the last call.
    std::vector<long> Drain() {
        std::vector<long> codes;
        while (Msg* m = mEvents.TryGetMsg()) {
            codes.push_back(m->GetMsgCode());
            delete m;
        }
        return codes;
    }

    uint32_t LastPage() {
        uint32_t pages = 0;
        mFile->GetPagedEOF(&pages, kHPageSize);
        return pages - 1;
    }
    // In-use pages of a level, in page-number order.
    std::vector<uint32_t> PagesOfLevel(uint16_t level) {
        std::vector<uint32_t> pages;
        for (uint32_t p = 1; p <= LastPage(); ++p) {
            HFrame* f = Pin(p, kPinFreeOK);
            if (f && f->GetLevel() == level) pages.push_back(p);
            Unpin(f);
        }
        return pages;
    }
    // Edits a page as a damaged disk would hold it: the change is written and the page
    // read again from the file by the next pin.
    void Damage(uint32_t page, const std::function<void(HFrame*, HPage&)>& edit) {
        HBEngine::StorageLock lock(mFile.get());
        HFrame* f = Pin(page, kPinFreeOK);
        ASSERT_NE(f, nullptr);
        edit(f, PageOf(f));
        Unpin(f, true);
        ASSERT_EQ(mEngine->Invalidate(mFile.get(), page, nullptr), 0);
    }

    MsgQ mEvents;
};

bool Has(const std::vector<long>& codes, long code) { return std::find(codes.begin(), codes.end(), code) != codes.end(); }

TEST_F(HBCheckerTest, NewFilePassesWithStartAndCompletionEvents) {
    ASSERT_TRUE(mFile->Flush());
    HVerifyStats stats;
    EXPECT_EQ(Check(&stats), 0);
    EXPECT_EQ(stats.mBlocksToProcess, 2u);
    EXPECT_EQ(stats.mBlocksProcessed, 2u);
    EXPECT_EQ(stats.mBadBlocks, 0u);
    EXPECT_EQ(Drain(), (std::vector<long>{90, 91}));
    EXPECT_EQ(Check(), 0);
    const std::vector<long> codes = Drain();
    ASSERT_EQ(codes.size(), 2u);
    EXPECT_TRUE(codes[0] == 96 || codes[0] == 97);
    EXPECT_EQ(codes[1], 91);
}

// Files the storage operations leave behind pass, and the tree walk agrees.
TEST_F(HBCheckerTest, FilesBuiltByTheTreeOperationsPass) {
    const uint32_t seed = 26;
    std::mt19937 random(seed);
    std::vector<int> order(3000);
    for (int i = 0; i < 3000; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), random);
    for (int n : order) ASSERT_TRUE(Put(n, 20 + n % 200)) << "seed " << seed;
    std::string why;
    EXPECT_TRUE(TreeSound(why)) << why;
    EXPECT_EQ(Check(), 0) << "after inserts, seed " << seed;
    for (size_t i = 0; i < order.size(); i += 2)
        ASSERT_TRUE(HBAM::SlotOf(mId)->S_Delete(Key({NameOf(order[i])}).Bytes(), false));
    EXPECT_TRUE(TreeSound(why)) << why;
    EXPECT_EQ(Check(), 0) << "after deletes, seed " << seed;
    ASSERT_EQ(HBAM::SlotOf(mId)->S_Cluster(), 0);
    EXPECT_TRUE(TreeSound(why)) << why;
    HVerifyStats stats;
    EXPECT_EQ(HBAM::SlotOf(mId)->S_Verify(&stats), 0) << "after cluster";
    EXPECT_EQ(stats.mBadBlocks, 0u);
    EXPECT_EQ(stats.mBlocksProcessed, LastPage());
}

struct DamageCase {
    const char* mName;
    bool mOnIndex;  // the root (an index page) instead of a data page in the middle
    bool mFlat;     // entries of one sub-key
    std::function<void(HFrame*, HPage&, uint32_t other)> mEdit;
};

// One kind of damage per row, each made in a real file; each is found, and the tree walk
// does not call the damaged file sound where the check does not.
TEST_F(HBCheckerTest, FindsEachKindOfDamage) {
    const std::vector<DamageCase> cases = {
        {"level flipped to an index level", false, false, [](HFrame*, HPage& p, uint32_t) { p.SetLevel(1); }},
        {"level above 14", false, false, [](HFrame*, HPage& p, uint32_t) { p.SetLevel(15); }},
        {"prev link to itself", false, false, [](HFrame* f, HPage& p, uint32_t) { p.SetPrevPage(f->mPageNum); }},
        {"next link to the root", false, false, [](HFrame*, HPage& p, uint32_t) { p.SetNextPage(1); }},
        {"next link skips a page", false, false, [](HFrame*, HPage& p, uint32_t other) { p.SetNextPage(other); }},
        {"prev link cut", false, false, [](HFrame*, HPage& p, uint32_t) { p.SetPrevPage(0); }},
        {"free-space count off by one", false, false,
         [](HFrame*, HPage& p, uint32_t) { p.SetFreeBytes(static_cast<uint16_t>(p.FreeBytes() + 1)); }},
        {"keys out of order", false, false,
         [](HFrame*, HPage& p, uint32_t) {
             HSlot& a = p.mSlots.GetSlot(1, 1);
             HSlot& b = p.mSlots.GetSlot(1, 2);
             std::swap(a.mOffset, b.mOffset);
         }},
        {"keys out of order on the deepest level", false, true,
         [](HFrame*, HPage& p, uint32_t) {
             HSlot& a = p.mSlots.GetSlot(1, 1);
             HSlot& b = p.mSlots.GetSlot(1, 2);
             std::swap(a.mOffset, b.mOffset);
         }},
        {"node cut from its slot", false, false,
         [](HFrame*, HPage& p, uint32_t) { p.mSlots.GetSlot(2, 1).mOffset = HSlot::kNoNode; }},
        {"index entry leads to another page", true, false,
         [](HFrame*, HPage& p, uint32_t other) {
             HSlotPos leaf = p.FindNextLeaf(htree::DownFirst(p, HSlotPos(1, 0)));
             const HSlot& s = p.mSlots.GetSlot(leaf);
             unsigned char* node = p.mNodes + s.mOffset;
             const unsigned length = p.GetBufferSize(s);
             node[length - 4] = static_cast<unsigned char>(other >> 24);
             node[length - 3] = static_cast<unsigned char>(other >> 16);
             node[length - 2] = static_cast<unsigned char>(other >> 8);
             node[length - 1] = static_cast<unsigned char>(other);
         }},
        {"root marked free", true, false, [](HFrame*, HPage& p, uint32_t) { p.SetLevel(HPage::kFreeLevel); }},
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.mName);
        TearDown();
        SetUp();
        Fill(600, c.mFlat);
        const std::vector<uint32_t> data = PagesOfLevel(0);
        ASSERT_GE(data.size(), 6u);
        const uint32_t victim = c.mOnIndex ? 1 : data[data.size() / 2];
        const uint32_t other = data[data.size() / 2 + 2];
        Damage(victim, [&](HFrame* f, HPage& p) { c.mEdit(f, p, other); });
        EXPECT_EQ(Check(), 805);
        HVerifyStats stats;
        EXPECT_EQ(Check(&stats), 805);
        EXPECT_GE(stats.mBadBlocks, 1u);
        EXPECT_TRUE(Has(Drain(), 92));
    }
}

// The tree's top list ends with an end marker on its last page; without it the last
// entries would run on into a page that does not exist.
TEST_F(HBCheckerTest, AMissingEndMarkerOnTheLastPageIsFound) {
    Fill(300, true);
    const std::vector<uint32_t> data = PagesOfLevel(0);
    uint32_t lastPage = 0;
    for (uint32_t page : data) {
        HFrame* f = Pin(page);
        if (f->GetWord(HFrame::kNextWord) == 0) lastPage = page;
        Unpin(f);
    }
    ASSERT_NE(lastPage, 0u);
    Damage(lastPage, [](HFrame*, HPage& p) {
        const HSlotPos end(1, static_cast<uint16_t>(p.mSlots.Count(1) - 1));
        p.DeleteData(end);
        ASSERT_TRUE(p.mSlots.Delete(p, end, end));
    });
    std::string why;
    EXPECT_FALSE(TreeSound(why));
    EXPECT_EQ(Check(), 805);
}

TEST_F(HBCheckerTest, APageInUseOnTheFreeListFails) {
    Fill(300);
    const std::vector<uint32_t> data = PagesOfLevel(0);
    mFile->mFreePages.Add(data[1]);
    EXPECT_EQ(Check(), 805);
    const std::vector<long> codes = Drain();
    EXPECT_TRUE(Has(codes, 69));
    EXPECT_TRUE(Has(codes, 94));
    mFile->mFreePages.Remove(data[1]);
}

TEST_F(HBCheckerTest, AFreePageMissingFromTheFreeListIsAddedAndTheFilePasses) {
    Fill(300);
    for (int n = 0; n < 300; ++n) ASSERT_TRUE(HBAM::SlotOf(mId)->S_Delete(Key({NameOf(n)}).Bytes(), false));
    ASSERT_TRUE(mFile->Flush());
    ASSERT_GT(mFile->mFreePages.GetCount(), 0u);
    uint32_t freed = 0;
    ASSERT_TRUE(mFile->mFreePages.GetBegin(freed));
    mFile->mFreePages.Remove(freed);
    EXPECT_EQ(Check(), 0);
    EXPECT_TRUE(mFile->mFreePages.IsSet(freed));
}

TEST_F(HBCheckerTest, WrongLastPageWordIsRepairedOnAWritableFile) {
    Fill(100);
    Damage(1, [](HFrame*, HPage& p) { p.SetNextPage(p.NextPage() + 3); });
    EXPECT_EQ(Check(), 0);
    EXPECT_TRUE(Has(Drain(), 60));
    HFrame* root = Pin(1);
    EXPECT_EQ(root->GetWord(HFrame::kNextWord), LastPage());
    Unpin(root);
}

TEST_F(HBCheckerTest, WrongLastPageWordFailsOnAReadOnlyFile) {
    Fill(100);
    Damage(1, [](HFrame*, HPage& p) { p.SetNextPage(p.NextPage() + 3); });
    ASSERT_TRUE(mFile->Close());
    ASSERT_TRUE(mFile->Open(File::kReadPermission));
    EXPECT_EQ(Check(), 805);
    HVerifyStats stats;
    EXPECT_EQ(Check(&stats), 805);
}

TEST_F(HBCheckerTest, StatisticsCountEveryDamagedPage) {
    Fill(600);
    const std::vector<uint32_t> data = PagesOfLevel(0);
    ASSERT_GE(data.size(), 8u);
    for (uint32_t page : {data[2], data[6]})
        Damage(page, [](HFrame*, HPage& p) { p.SetFreeBytes(static_cast<uint16_t>(p.FreeBytes() - 1)); });
    HVerifyStats stats;
    EXPECT_EQ(Check(&stats), 805);
    EXPECT_EQ(stats.mBadBlocks, 2u);
    EXPECT_EQ(stats.mBlocksProcessed, LastPage());
}

// A damaged file refuses to open when the check runs on open.
TEST_F(HBCheckerTest, OpenWithVerificationRefusesADamagedFile) {
    Fill(300);
    ASSERT_TRUE(mFile->Close());
    ASSERT_TRUE(mFile->Open(File::kReadWritePermission));
    const std::vector<uint32_t> data = PagesOfLevel(0);
    Damage(data[1], [](HFrame*, HPage& p) { p.SetLevel(3); });
    ASSERT_TRUE(mFile->Close());
    mFile->SetOpeningFlags(HBFile::kAlwaysVerify);
    EXPECT_FALSE(mFile->Open(File::kReadWritePermission));
    EXPECT_EQ(mFile->mLastError, 805);
}

TEST_F(HBCheckerTest, OpenWithVerificationAcceptsASoundFile) {
    Fill(300);
    ASSERT_TRUE(mFile->Close());
    mFile->SetOpeningFlags(HBFile::kAlwaysVerify);
    ASSERT_TRUE(mFile->Open(File::kReadWritePermission));
    const std::vector<long> codes = Drain();
    EXPECT_TRUE(Has(codes, 90));
    EXPECT_TRUE(Has(codes, 91));
}

// Stops at the first page: the rest of the walk only scans for free pages, and the
// answer is the user's stop.
class StopHandler : public TaskHandler {
public:
    bool Continue(Task&) override { return false; }
};

TEST_F(HBCheckerTest, AUserStopSkipsTheRestAndAnswersOne) {
    Fill(300);
    StopHandler handler;
    const Error result = CheckWith(handler);
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(Has(Drain(), 95));
}

// Runs an action once, when the walk is about to check a given page.
class BeforePageHandler : public TaskHandler {
public:
    BeforePageHandler(long long page, std::function<void()> action) : mPage(page), mAction(std::move(action)) {}
    bool Continue(Task& task) override {
        if (task.mCurrent.load() == mPage && mAction) std::exchange(mAction, nullptr)();
        return true;
    }

private:
    long long mPage;
    std::function<void()> mAction;
};

// An index page that changes while the walk runs (a writer between two of its pages) is
// read again by the descents after the change: an entry turned to another page is found
// when the page it no longer leads to is checked, though the index page itself was
// checked, and its entries followed, before the change.
TEST_F(HBCheckerTest, AnIndexPageChangedDuringTheWalkIsReadAgain) {
    Fill(600);
    const std::vector<uint32_t> data = PagesOfLevel(0);
    ASSERT_GE(data.size(), 6u);
    ASSERT_EQ(PagesOfLevel(1), std::vector<uint32_t>{1});  // the root leads to every data page
    const uint32_t victim = data[data.size() / 2];
    const uint32_t other = data[data.size() / 2 + 2];
    BeforePageHandler handler(victim, [&] {
        Damage(1, [&](HFrame*, HPage& p) {
            for (HSlotPos leaf = htree::DownFirst(p, HSlotPos(1, 0)); !leaf.IsNone(); leaf = p.FindNextLeaf(leaf)) {
                if (htree::EntryPage(p, leaf) != victim) continue;
                const HSlot& s = p.mSlots.GetSlot(leaf);
                unsigned char* value = p.mNodes + s.mOffset + p.GetBufferSize(s) - 4;
                for (int i = 0; i < 4; ++i) value[i] = static_cast<unsigned char>(other >> (24 - 8 * i));
            }
        });
    });
    const Error result = CheckWith(handler);
    EXPECT_EQ(result, 805);
    EXPECT_TRUE(Has(Drain(), 63));
}

}  // namespace
}  // namespace Quarn::TreeTest
