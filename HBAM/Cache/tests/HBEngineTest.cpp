/*
 * Exercises the page cache from sizing and pinning through victim choice, flushing and page
 * allocation to the page layer and concurrent use. A fixture test typically makes a file, takes
 * its StorageLock, gets frames from GetNewPage or a pin, stamps them with page number and salt,
 * and unpins them; later pins check the stamps. FlushFile is called with no StorageLock held,
 * which is why many tests take the lock in an inner block or after the flush. The tests also read
 * and set the engine's fields directly, to place the clock hands or to compare the dirty count
 * with a scan of the frames. The random tests keep a map from page to salt and hold the cache to
 * it.
 */
#include "HBAM/Cache/HBEngine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "HBAM/Cache/EngineEventMsg.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/File/tests/HBTestSupport.h"
#include "HBAM/Network/RCNetworkStack.h"
#include "Support/Runtime/MsgQ.h"

using namespace Quarn;
using HBTest::HasStamp;
using HBTest::Stamp;

namespace {

class HBEngineTest : public HBTest::EngineTest {
protected:
    // A new file already has pages 1 and 2, so the first page added to it is page 3. Page 1 is the
    // root, whose next word holds the highest page number in use.
    std::unique_ptr<HBFile> NewFile(const std::string& name) {
        auto file = std::make_unique<HBFile>(PathOf(name));
        EXPECT_TRUE(file->CreateOpen(nullptr));
        return file;
    }
    // Allocates count stamped pages, unpinned dirty.
    std::vector<uint32_t> AddPages(HBFile& file, int count, uint32_t salt) {
        std::vector<uint32_t> pages;
        HBEngine::StorageLock lock(&file);
        for (int i = 0; i < count; ++i) {
            uint32_t page = 0;
            // The frame comes back pinned. It is unpinned at once below, so that a large count of
            // pages can pass through a cache with fewer frames.
            HFrame* frame = mEngine->GetNewPage(&file, page);
            EXPECT_NE(frame, nullptr);
            if (!frame) break;
            Stamp(frame, page, salt);
            mEngine->UnpinPage(0, frame, true);
            pages.push_back(page);
        }
        return pages;
    }
    // Pins are raw by default because most tests install no page format, and a parsed pin fails
    // without one.
    HFrame* Pin(HBFile& file, uint32_t page, int flags = kPinRaw, Error* error = nullptr) {
        return mEngine->PinPage(0, &file, page, flags, nullptr, error);
    }
    bool Cached(HBFile& file, uint32_t page) {
        // With kPinCacheOnly a missing page gives null instead of a read, and UnpinPage ignores
        // null. A hit is a real pin and unpin, so this probe can mark the frame referenced and so
        // affect which frame the hand takes next.
        HFrame* frame = Pin(file, page, kPinRaw | kPinCacheOnly);
        mEngine->UnpinPage(0, frame, false);
        return frame != nullptr;
    }
    // Counts by scanning the frame table, not by walking the file's own lists, so the result can
    // be held against what those lists reach. The bool adds 1 or 0 to the count.
    size_t FramesOf(const HBFile& file, bool dirtyOnly) const {
        size_t count = 0;
        for (auto& frame : mEngine->mFrames) count += frame->mFile == &file && (!dirtyOnly || frame->mDirty);
        return count;
    }
    // Whether the file's list of frames holds exactly the frames that hold its pages.
    bool ListsItsFrames(const HBFile& file) const {
        std::set<const HFrame*> listed, held;
        const HFrame* previous = nullptr;
        for (const HFrame* frame = file.mCachedFrames; frame; frame = frame->mFileNext) {
            // A frame met twice makes insert report false, so a list that loops back on itself
            // ends the walk with false instead of running for ever. The back link is checked
            // against the frame visited just before, null for the first.
            if (frame->mFilePrev != previous || frame->mFile != &file || !listed.insert(frame).second) return false;
            previous = frame;
        }
        for (auto& frame : mEngine->mFrames)
            if (frame->mFile == &file) held.insert(frame.get());
        return listed == held;
    }
};

// The smallest cache: 675 frames.
class SmallCacheTest : public HBEngineTest {
protected:
    // 100 KiB asks for fewer frames than the minimum, so the count comes out at 675.
    unsigned long CacheKiB() const override { return 100; }
};

// A page layer that records what the cache asks of it; pages parse when their first
// node byte is not 0xEE.
class RecordingFormat : public HPageFormat {
public:
    // A strict parse fails on a first node byte of 0xEE, while a lenient one accepts the same
    // bytes. The test of the page layer uses this to get one page both rejected and served.
    bool FromDiskFmt(HFrame& frame, bool lenient) override {
        ++mParses;
        mLenient = lenient;
        return lenient || frame.mBuffer[kHPageHeaderSize] != 0xEE;
    }
    // Flushes that call ToDiskFmtSettling arrive here too, since the base class forwards to
    // ToDiskFmt and this class leaves that as it is. The counter is mutable because the method is
    // const.
    void ToDiskFmt(const HFrame& frame, unsigned char* out) const override {
        ++mWrites;
        std::memcpy(out, frame.mBuffer.get(), kHPageSize);
        out[kHPageHeaderSize + 1] = 0x77;  // shows that this writer ran
    }
    void Emptied(HFrame&) override { ++mEmptied; }
    void ZeroStoredModCounts(HFrame&) override { ++mWraps; }

    int mParses = 0;
    bool mLenient = false;
    mutable int mWrites = 0;
    int mEmptied = 0;
    int mWraps = 0;
};

// Each byte goes through uint8_t before it is widened: where char is signed, a byte of 0x80 or
// more would otherwise spread ones over the higher bytes of the word.
uint32_t Word(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 |
           uint8_t(s[at + 3]);
}

}  // namespace

// Runs without the fixture, because it needs to start with no engine at all and to see the engine
// go at the last Shutdown.
TEST(HBEngine, StartupCountsAndTheLastShutdownDeletes) {
    HBEngine::Shutdown();  // none: nothing happens
    EXPECT_EQ(HBEngine::sEngine, nullptr);
    HBEngine::Startup(100);
    HBEngine* engine = HBEngine::sEngine;
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->FrameCount(), 675u);
    EXPECT_EQ(engine->mFlushThread.GetName(), "Quarn::HBEngineThread");
    HBEngine::Startup(8192);
    EXPECT_EQ(HBEngine::sEngine, engine);
    EXPECT_EQ(engine->FrameCount(), 675u);  // a second start only counts
    // Two starts need two shutdowns: this one brings the count from 2 to 1 and leaves the same
    // engine in place, and the next deletes it.
    HBEngine::Shutdown();
    EXPECT_EQ(HBEngine::sEngine, engine);
    HBEngine::Shutdown();
    EXPECT_EQ(HBEngine::sEngine, nullptr);
}

TEST(HBEngine, OwnsOneNetworkStackMadeOnFirstUse) {
    HBEngine::Startup(100);
    RCNetworkStack* given = new RCNetworkStack;
    RCNetworkStack* network = HBEngine::sEngine->Network(given);
    EXPECT_EQ(network, given);  // none yet: the given one is taken
    // This stack object must stay the caller's. Were the engine to take it, Shutdown would delete
    // an object that was not made with new.
    RCNetworkStack other;
    EXPECT_EQ(HBEngine::sEngine->Network(&other), network);  // one already: stays the caller's
    EXPECT_EQ(HBEngine::sEngine->Network(), network);
    HBEngine::Shutdown();  // deletes the stack it owns (a leak shows under the sanitizer)

    HBEngine::Startup(100);
    EXPECT_NE(HBEngine::sEngine->Network(), nullptr);  // made when none is given
    HBEngine::Shutdown();
}

TEST(HBEngine, FrameCountFollowsSizeAndMemoryCap) {
    // The expected counts come to 6 KiB a frame, rounded down, with a floor of 675. So 4096 / 6
    // gives 682, and the cap of 460 MiB, which is 471040 KiB, gives 78506. In the last case 3 MiB
    // would give 512 frames, and the floor raises that to 675.
    struct Case {
        unsigned long kib;
        uint32_t physicalMiB;
        uint32_t frames;
    } cases[] = {
        {4096, 512, 682},
        {4096, 0, 682},      // memory unknown: no cap
        {1, 0, 675},         // never below 675
        {100, 4096, 675},
        {1048576, 512, 78506},  // capped at 460 MiB
        {471040, 512, 78506},   // exactly at the cap
        {471039, 512, 78506},   // 459 MiB in whole MiB does not reach the cap
        {6000, 4, 675},         // a 3 MiB cap below the minimum
    };
    for (const Case& c : cases)
        EXPECT_EQ(HBEngine::FrameCountFor(c.kib, c.physicalMiB), c.frames) << c.kib << " KiB, " << c.physicalMiB << " MiB";
}

TEST(HBEngine, FlushTickRules) {
    EXPECT_EQ(HBEngine::IncrementalFlushCount(682, 60), 32u);
    EXPECT_EQ(HBEngine::IncrementalFlushCount(675, 60), 32u);
    EXPECT_EQ(HBEngine::IncrementalFlushCount(4000, 60), 100u);
    EXPECT_EQ(HBEngine::IncrementalFlushCount(4000, 0), 32u);
    // The clock values are in milliseconds and the delay is in seconds. The elapsed whole seconds
    // must exceed the delay: 180999 ms is 180 s and not yet due for a delay of 180, while 181000
    // ms is 181 s and due. In the last case unsigned subtraction carries over the wrap: 500 -
    // 0xFFFFF000 is 4596 ms, so 4 s against a delay of 3.
    struct Case {
        uint32_t now, last, delay;
        bool due;
    } cases[] = {
        {180000, 0, 180, false}, {180999, 0, 180, false}, {181000, 0, 180, true},
        {5000, 1000, 3, true},   {3999, 0, 3, false},     {500, 0xFFFFF000u, 3, true},  // across the wrap
    };
    for (const Case& c : cases) EXPECT_EQ(HBEngine::FullFlushDue(c.now, c.last, c.delay), c.due) << c.now;
}

TEST_F(HBEngineTest, SizingAddsAndRemovesFrames) {
    // SetCacheSize returns the size in effect, not the size asked for: the floor of 675 frames at
    // 6 KiB each is 4050.
    EXPECT_EQ(mEngine->SetCacheSize(1), 675u * 6);
    EXPECT_EQ(mEngine->FrameCount(), 675u);
    EXPECT_EQ(mEngine->SetCacheSize(4096), 682u * 6);
    auto file = NewFile("s.qx7");
    // These 600 pages and the file's own two leave most of the 682 frames in use when the cache
    // shrinks by 7. A changed page in a frame that goes has to reach the file first, which the
    // stamps show after the reopening.
    std::vector<uint32_t> pages = AddPages(*file, 600, 3);
    EXPECT_EQ(mEngine->SetCacheSize(1), 675u * 6);
    EXPECT_EQ(CountDirtyFrames(), size_t(mEngine->mDirtyCount.load()));
    // Close empties the file's frames, so the pins after Open read the pages from storage and not
    // from memory left in the cache.
    ASSERT_TRUE(file->Close());
    ASSERT_TRUE(file->Open(File::kReadWritePermission));
    HBEngine::StorageLock lock(file.get());
    for (uint32_t page : pages) {
        HFrame* frame = Pin(*file, page);
        ASSERT_NE(frame, nullptr);
        EXPECT_TRUE(HasStamp(frame, page, 3)) << page;
        mEngine->UnpinPage(0, frame, false);
    }
}

// Pins outlast the StorageLock they were taken under, so the frames stay pinned when the inner
// block ends and the cache is resized.
TEST_F(HBEngineTest, ShrinkingPassesOverPinnedFrames) {
    auto file = NewFile("p.qx7");
    std::vector<HFrame*> pinned;
    {
        HBEngine::StorageLock lock(file.get());
        for (int i = 0; i < 682; ++i) {
            uint32_t page = 0;
            HFrame* frame = mEngine->GetNewPage(file.get(), page);
            if (!frame) break;
            pinned.push_back(frame);
        }
    }
    // The root is pinned while a page is made and takes a frame of its own, so 681 new pages fill
    // the 682 frames and the next request gets null.
    EXPECT_EQ(pinned.size(), 682u - 1);  // every frame but the root's
    // A target above the real count, as if the cache were still to grow. With every frame pinned
    // the smaller size cannot be reached either, and the target must settle on the 682 frames that
    // exist.
    mEngine->mFrameTarget = 700;
    for (auto& frame : mEngine->mFrames) ++frame->mPinCount;
    EXPECT_EQ(mEngine->SetCacheSize(1), 682u * 6);
    EXPECT_EQ(mEngine->mFrameTarget, 682u);
    // The pins added by hand are taken off by hand before the usual unpins, so that each pinned
    // frame ends at the count it had.
    for (auto& frame : mEngine->mFrames) --frame->mPinCount;
    for (HFrame* frame : pinned) mEngine->UnpinPage(0, frame, false);
}

TEST_F(HBEngineTest, PinsCountAndUnpinsStopAtZero) {
    auto file = NewFile("a.qx7");
    HBEngine::StorageLock lock(file.get());
    HFrame* first = Pin(*file, 2);
    ASSERT_NE(first, nullptr);
    HFrame* second = mEngine->PinPage(0, file.get(), 2, kPinRaw, first);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->mPinCount, 2);
    mEngine->UnpinPage(0, first, false);
    mEngine->UnpinPage(0, first, false);
    EXPECT_EQ(first->mPinCount, 0);
    // One unpin more than there were pins. The count is an unsigned 16-bit field, so going below 0
    // would give 65535 and the frame would look pinned for good.
    mEngine->UnpinPage(0, first, false);
    EXPECT_EQ(first->mPinCount, 0);
    EXPECT_TRUE(first->mReferenced);
    mEngine->UnpinPage(0, nullptr, true);  // ignored
}

TEST_F(HBEngineTest, AReferencedFrameSurvivesOneSweepAndGoesOnTheNext) {
    auto file = NewFile("r.qx7");
    std::vector<uint32_t> pages = AddPages(*file, 3, 1);
    // Removing the file's frames makes the pins below take frames through the hand instead of
    // finding the pages cached.
    ASSERT_TRUE(mEngine->FlushFile(file.get(), kFlushRemove));
    HBEngine::StorageLock lock(file.get());
    HFrame* frame = Pin(*file, pages[0]);
    ASSERT_NE(frame, nullptr);
    mEngine->UnpinPage(0, frame, false);  // referenced now
    uint32_t index = 0;
    while (mEngine->mFrames[index].get() != frame) ++index;
    // Every other frame holds a pinned page or nothing, so only the hand's rule decides.
    mEngine->mClockHand = index;
    // The hand stands on the referenced frame, passes over it this once and takes another one, so
    // pages[0] must still be cached afterwards.
    HFrame* next = Pin(*file, pages[1]);
    ASSERT_NE(next, nullptr);
    EXPECT_NE(next, frame);
    EXPECT_TRUE(Cached(*file, pages[0]));
    mEngine->UnpinPage(0, next, false);
    mEngine->UnpinPage(0, Pin(*file, pages[0]), false);  // referenced again
    // The mark is cleared by hand. With the hand put back on the same index, the frame has no
    // second chance left: pages[2] lands in it and pages[0] is gone.
    frame->mReferenced = false;
    mEngine->mClockHand = index;
    HFrame* taken = Pin(*file, pages[2]);
    EXPECT_EQ(taken, frame);
    EXPECT_FALSE(Cached(*file, pages[0]));
    mEngine->UnpinPage(0, taken, false);
}

TEST_F(HBEngineTest, TheHandWrapsPastTheLastFrame) {
    auto file = NewFile("h.qx7");
    std::vector<uint32_t> pages = AddPages(*file, 2, 1);
    ASSERT_TRUE(mEngine->FlushFile(file.get(), kFlushRemove));
    size_t last = mEngine->FrameCount() - 1;
    // With no frame marked, the hand takes the first usable frame it meets, so the frame under it
    // decides the result.
    for (auto& frame : mEngine->mFrames) frame->mReferenced = false;
    mEngine->mClockHand = static_cast<uint32_t>(last);
    HBEngine::StorageLock lock(file.get());
    HFrame* a = Pin(*file, pages[0]);
    HFrame* b = Pin(*file, pages[1]);
    // With 682 frames the hand starts at 681 and the first pin takes that frame. The second pin
    // has to come from a lower index, and the hand then rests one past the frame it took.
    EXPECT_EQ(a, mEngine->mFrames[last].get());
    EXPECT_EQ(a->mFrameIndex, last);
    EXPECT_LT(b->mFrameIndex, last);  // the hand went on at the first frame
    EXPECT_EQ(mEngine->mClockHand, b->mFrameIndex + 1);
    mEngine->UnpinPage(0, a, false);
    mEngine->UnpinPage(0, b, false);
}

TEST_F(HBEngineTest, CacheOnlyAndPastTheEnd) {
    auto file = NewFile("c.qx7");
    ASSERT_TRUE(mEngine->FlushFile(file.get(), kFlushRemove));
    HBEngine::StorageLock lock(file.get());
    // The read counter is the evidence that a cache-only pin of a page that is not cached does not
    // turn to the file.
    uint32_t reads = mEngine->mPageReads;
    EXPECT_EQ(Pin(*file, 2, kPinRaw | kPinCacheOnly), nullptr);
    EXPECT_EQ(mEngine->mPageReads, reads);

    Error error;
    // The new file ends at page 2, so page 9 cannot be read. The quiet flag limits the failure to
    // the error object and keeps the file in service.
    EXPECT_EQ(Pin(*file, 9, kPinRaw | kPinQuiet, &error), nullptr);
    EXPECT_EQ(error.Code(), 20401);
    EXPECT_TRUE(file->IsOpen());
    // With kPinPastEnd the caller gets a frame made up as a free page: count 0 and 4096 - 20 =
    // 4076 free bytes. It carries kHNoPage and not the number 9, so a later lookup of page 9 must
    // not find it.
    HFrame* beyond = Pin(*file, 9, kPinRaw | kPinPastEnd | kPinFreeOK, &error);
    ASSERT_NE(beyond, nullptr);
    EXPECT_TRUE(beyond->IsFreePage());
    EXPECT_EQ(beyond->GetModCount(), 0u);
    EXPECT_EQ(beyond->GetFreeBytes(), 4076u);
    EXPECT_EQ(beyond->mPageNum, kHNoPage);
    EXPECT_EQ(Pin(*file, 9, kPinRaw | kPinCacheOnly), nullptr);  // not hashed
    mEngine->UnpinPage(0, beyond, false);
    // The frame holds no page worth keeping, so its unpin gives it no second chance.
    EXPECT_FALSE(beyond->mReferenced);
    // Without the quiet flag a short read takes the file out of service.
    EXPECT_EQ(Pin(*file, 9, kPinRaw, &error), nullptr);
    EXPECT_FALSE(file->IsOpen());
    EXPECT_EQ(file->mLastError.Code(), 20401);
}

TEST_F(HBEngineTest, ModificationCountsStayNonZero) {
    RecordingFormat format;
    mEngine->SetPageFormat(&format);
    auto file = NewFile("m.qx7");
    std::vector<uint32_t> pages = AddPages(*file, 1, 1);
    {
        HBEngine::StorageLock lock(file.get());
        HFrame* frame = Pin(*file, pages[0]);
        // Written straight into the header, past SetDirty, which cannot leave a 0. The frame is
        // still dirty from AddPages, so the flush below carries the 0 into the file.
        frame->SetWord(HFrame::kModWord, 0);
        mEngine->UnpinPage(0, frame, false);
    }
    ASSERT_TRUE(mEngine->FlushFile(file.get(), kFlushRemove));  // lands with count 0
    HBEngine::StorageLock lock(file.get());
    HFrame* frame = Pin(*file, pages[0]);
    ASSERT_NE(frame, nullptr);
    // A count of 0 read from the file becomes 1 when the page is loaded.
    EXPECT_EQ(frame->GetModCount(), 1u);
    frame->SetWord(HFrame::kModWord, 0xFFFFFFFF);
    // Unpinning as changed marks the frame: 0xFFFFFFFF + 1 is 0, which SetDirty replaces with 1
    // after it has told the format to zero the stored counts. That is the one wrap counted below.
    mEngine->UnpinPage(0, frame, true);
    EXPECT_EQ(frame->GetModCount(), 1u);
    EXPECT_EQ(format.mWraps, 1);
    mEngine->UnpinPage(0, Pin(*file, pages[0]), true);
    EXPECT_EQ(frame->GetModCount(), 2u);
    // The format is a local object and the engine goes on after this body, so the engine has to
    // let go of it before the test returns.
    mEngine->SetPageFormat(nullptr);
}

// Marking a page changed many times at once leaves it as as many single marks do: its
// modification count (across the wrap too, where the stored counts are zeroed), the
// file's change count and the dirty mark.
TEST_F(HBEngineTest, ManyChangeMarksAtOnceCountAsMarksOneByOne) {
    RecordingFormat format;
    mEngine->SetPageFormat(&format);
    auto file = NewFile("d.qx7");
    std::vector<uint32_t> pages = AddPages(*file, 2, 1);
    // Cleans both frames but keeps them cached. In the first round, with zero marks, both ways
    // must therefore leave the frame clean.
    ASSERT_TRUE(mEngine->FlushFile(file.get(), 0));
    // The starts put the wrap at different marks. From 7 it is out of reach; from 0xFFFFFFFA the
    // sixth mark wraps to 1, so 9 marks end at 4; from 0xFFFFFFFF the first mark wraps and the
    // rest can be added at once.
    const uint32_t starts[] = {7, 0xFFFFFFFFu - 5, 0xFFFFFFFFu - 1, 0xFFFFFFFFu};
    const unsigned long times[] = {0, 1, 2, 3, 6, 9};
    HBEngine::StorageLock lock(file.get());
    for (const uint32_t start : starts) {
        for (const unsigned long n : times) {
            SCOPED_TRACE("start " + std::to_string(start) + ", " + std::to_string(n) + " marks");
            uint32_t counts[2];
            uint64_t changes[2];
            int wraps[2];
            bool dirty[2];
            for (int way = 0; way < 2; ++way) {
                HFrame* frame = Pin(*file, pages[size_t(way)]);
                ASSERT_NE(frame, nullptr);
                // SetWord changes the header alone, without the dirty mark or the file's change
                // count, so both pages begin from the same count.
                frame->SetWord(HFrame::kModWord, start);
                const uint64_t changesBefore = file->GetChangeCount();
                const int wrapsBefore = format.mWraps;
                if (way == 0) {
                    for (unsigned long k = 0; k < n; ++k) frame->SetDirty();
                } else {
                    frame->SetDirty(n);
                }
                counts[way] = frame->GetModCount();
                changes[way] = file->GetChangeCount() - changesBefore;
                wraps[way] = format.mWraps - wrapsBefore;
                dirty[way] = frame->mDirty;
                mEngine->UnpinPage(0, frame, false);
            }
            EXPECT_EQ(counts[1], counts[0]);
            EXPECT_EQ(changes[1], changes[0]);
            // The file's change count rises by n even where the page's own count wraps, since it
            // is kept outside the page.
            EXPECT_EQ(changes[1], n);
            EXPECT_EQ(wraps[1], wraps[0]);
            EXPECT_EQ(dirty[1], dirty[0]);
        }
    }
    mEngine->SetPageFormat(nullptr);
}

TEST_F(HBEngineTest, NewPagesComeFromTheFreeSetFirstThenExtendTheFile) {
    auto file = NewFile("n.qx7");
    std::vector<uint32_t> pages = AddPages(*file, 5, 1);  // pages 3 to 7
    HBEngine::StorageLock lock(file.get());
    HFrame* root = Pin(*file, 1);
    // Pages 3 to 7 were added, so the root's next word stands at 7. With no free page at hand, the
    // next new page is 8 and moves that word along.
    EXPECT_EQ(root->GetWord(HFrame::kNextWord), 7u);
    uint32_t page = 0;
    HFrame* frame = mEngine->GetNewPage(file.get(), page);
    EXPECT_EQ(page, 8u);
    EXPECT_EQ(root->GetWord(HFrame::kNextWord), 8u);
    EXPECT_TRUE(frame->mDirty);
    EXPECT_EQ(frame->GetModCount(), 2u);
    EXPECT_EQ(frame->GetFreeBytes(), 4076u);
    mEngine->UnpinPage(0, frame, true);
    mEngine->UnpinPage(0, root, false);

    HFrame* five = Pin(*file, 5);
    // FreePage takes the place of the unpin: no UnpinPage follows it here or in the other tests
    // that free a page.
    mEngine->FreePage(five);
    EXPECT_TRUE(five->IsFreePage());
    EXPECT_FALSE(five->mReferenced);  // a freed page gets no second chance
    EXPECT_TRUE(file->mFreePages.IsSet(5));
    // Page 5 is in the free set and is handed out ahead of page 9. Its frame is still cached, so
    // the same frame comes back, and the set is empty again.
    frame = mEngine->GetNewPage(file.get(), page);
    EXPECT_EQ(page, 5u);
    EXPECT_EQ(frame, five);
    EXPECT_FALSE(frame->IsFreePage());
    EXPECT_EQ(file->mFreePages.GetCount(), 0u);
    mEngine->UnpinPage(0, frame, true);
}

// A freed page taken again goes on with its modification count whether its frame stayed
// cached or was written out and dropped meanwhile: the same frees, takes and changes leave
// the same bytes in a file whose frames stay and in one whose frames go after every step.
TEST_F(HBEngineTest, AFreedPageTakenAgainKeepsItsCountCachedOrWrittenOut) {
    for (const unsigned seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::string names[2] = {"kept" + std::to_string(seed) + ".qx7",
                                      "dropped" + std::to_string(seed) + ".qx7"};
        for (int way = 0; way < 2; ++way) {
            auto file = NewFile(names[way]);
            // Both ways start from the same seed and draw in the same order, so they make the same
            // frees, takes and changes. A draw made in one way alone would make the two files
            // differ for another reason.
            std::mt19937 rng(seed);
            std::vector<uint32_t> live = AddPages(*file, 6, seed);
            for (int step = 0; step < 300; ++step) {
                {
                    HBEngine::StorageLock lock(file.get());
                    const unsigned what = rng() % 3;
                    if (what == 0 || live.size() < 2) {
                        uint32_t page = 0;
                        HFrame* frame = mEngine->GetNewPage(file.get(), page);
                        ASSERT_NE(frame, nullptr);
                        Stamp(frame, page, uint32_t(step));
                        mEngine->UnpinPage(0, frame, true);
                        live.push_back(page);
                    } else {
                        const size_t at = rng() % live.size();
                        HFrame* frame = Pin(*file, live[at]);
                        ASSERT_NE(frame, nullptr);
                        if (what == 1) {
                            mEngine->FreePage(frame);
                            live.erase(live.begin() + std::ptrdiff_t(at));
                        } else {
                            // Makes 1 to 40 marks in one call. The unpin then passes false,
                            // because true would add one more.
                            frame->SetDirty(1 + rng() % 40);
                            mEngine->UnpinPage(0, frame, false);
                        }
                    }
                }
                if (way == 1) {
                    // In the second way each step writes the pages out and drops their frames, so
                    // a freed page taken again has to find its count in the file.
                    ASSERT_TRUE(mEngine->FlushFile(file.get(), kFlushRemove));
                }
            }
            // Both ways end with a full write, so that the comparison sees each file's final pages
            // and nothing is left in the cache.
            ASSERT_TRUE(mEngine->FlushFile(file.get(), kFlushRemove));
        }
        // The pages after the header, whose flush id counts the flushes.
        const std::string kept = ReadFile(names[0]), dropped = ReadFile(names[1]);
        ASSERT_EQ(kept.size(), dropped.size());
        for (size_t at = kHPageSize; at < kept.size(); ++at)
            ASSERT_EQ(int(uint8_t(kept[at])), int(uint8_t(dropped[at])))
                << "page " << at / kHPageSize << ", byte " << at % kHPageSize;
    }
}

// A freed page whose bytes never reached the file (its frame dropped unwritten) cannot be
// read when taken again: it starts a new count, and the file stays in service.
TEST_F(HBEngineTest, AFreedPageNeverWrittenStartsItsCountAgain) {
    auto file = NewFile("u.qx7");
    AddPages(*file, 3, 1);
    ASSERT_TRUE(mEngine->FlushFile(file.get(), 0));
    uint32_t fresh = 0;
    {
        HBEngine::StorageLock lock(file.get());
        HFrame* frame = mEngine->GetNewPage(file.get(), fresh);
        ASSERT_NE(frame, nullptr);
        // A new page starts at count 2, so 30 marks take it to 32. Finding 2 again at the end
        // shows that the old count was not carried on.
        frame->SetDirty(30);
        mEngine->FreePage(frame);
    }
    // The discard drops the frame unwritten, but the file's free set still knows the page number.
    // GetNewPage therefore hands out a page the file does not hold.
    ASSERT_TRUE(mEngine->FlushFile(file.get(), kFlushRemove | kFlushDiscard));
    HBEngine::StorageLock lock(file.get());
    uint32_t page = 0;
    Error error;
    HFrame* frame = mEngine->GetNewPage(file.get(), page, &error);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(page, fresh);
    // The failed read of the old bytes must not show in the caller's error, since the request
    // itself succeeds.
    EXPECT_EQ(error.Code(), 0);
    EXPECT_EQ(frame->GetModCount(), 2u);
    EXPECT_TRUE(frame->mDirty);
    EXPECT_TRUE(file->IsOpen());
    mEngine->UnpinPage(0, frame, true);
}

TEST_F(HBEngineTest, RootNumberPastSignedRangeRefusesNewPages) {
    auto file = NewFile("x.qx7");
    HBEngine::StorageLock lock(file.get());
    HFrame* root = Pin(*file, 1);
    // 0x80000000 is one past the largest signed 32-bit number. The request must be refused with an
    // error and no frame, not answered with a page number that turns negative when read as signed.
    root->SetWord(HFrame::kNextWord, 0x80000000u);
    mEngine->UnpinPage(0, root, true);
    uint32_t page = 0;
    Error error;
    EXPECT_EQ(mEngine->GetNewPage(file.get(), page, &error), nullptr);
    EXPECT_EQ(error.Code(), -1);
}

TEST_F(HBEngineTest, SwappedPagesTradeNumbers) {
    auto file = NewFile("w.qx7");
    std::vector<uint32_t> pages = AddPages(*file, 9, 1);  // 3 to 11
    ASSERT_TRUE(mEngine->FlushFile(file.get(), 0));
    HBEngine::StorageLock lock(file.get());
    HFrame* ten = Pin(*file, 10);
    HFrame* eleven = Pin(*file, 11);
    uint32_t count10 = ten->GetModCount(), count11 = eleven->GetModCount();
    // The frames trade page numbers while the bytes stay where they are: the frame that held page
    // 10 now is page 11.
    mEngine->SwapPages(ten, eleven);
    EXPECT_TRUE(ten->mDirty && eleven->mDirty);
    // The modification count stays with the page number, not with the bytes. Page 11 goes on from
    // its own old count plus one, although its content came from page 10.
    EXPECT_EQ(ten->GetModCount(), count11 + 1);
    EXPECT_EQ(eleven->GetModCount(), count10 + 1);
    mEngine->UnpinPage(0, ten, false);
    mEngine->UnpinPage(0, eleven, false);
    HFrame* now11 = Pin(*file, 11);
    EXPECT_TRUE(HasStamp(now11, 10, 1));
    HFrame* now10 = Pin(*file, 10);
    EXPECT_TRUE(HasStamp(now10, 11, 1));
    mEngine->UnpinPage(0, now10, false);
    mEngine->UnpinPage(0, now11, false);
}

TEST_F(HBEngineTest, FlushPagesLooksAtItsWindowFromTheHandAndWraps) {
    ASSERT_EQ(mEngine->FrameCount(), 682u);
    auto file = NewFile("f.qx7");
    // 678 added pages, this file's pages 1 and 2 and the temporary file's two make 682, one for
    // each frame.
    AddPages(*file, 678, 1);  // with the temporary file's two pages every frame holds a page
    for (auto& frame : mEngine->mFrames) {
        ASSERT_NE(frame->mFile, nullptr);
        if (!frame->mDirty) frame->SetDirty();
    }
    ASSERT_EQ(mEngine->mDirtyCount.load(), 682);
    // The window of 32 frames covers 670 to 681, which is 12, and then 0 to 19, which is 20. The
    // hand stops at 20 and 682 - 32 = 650 frames stay dirty.
    mEngine->mFlushHand = 670;
    uint32_t written = 0;
    EXPECT_EQ(mEngine->FlushPages(32, &written), 0);
    EXPECT_EQ(written, 32u);
    EXPECT_EQ(mEngine->mFlushHand, 20u);
    for (uint32_t i = 0; i < 682; ++i) EXPECT_EQ(mEngine->mFrames[i]->mDirty, i >= 20 && i < 670) << i;
    EXPECT_EQ(mEngine->mDirtyCount.load(), 650);

    mEngine->mFlushHand = 300;
    // A count of 0 means the whole cache: all 650 remaining dirty frames are written and the hand
    // comes full circle to 300.
    EXPECT_EQ(mEngine->FlushPages(0, &written), 0);
    EXPECT_EQ(written, 650u);
    EXPECT_EQ(mEngine->mFlushHand, 300u);
    EXPECT_EQ(mEngine->mDirtyCount.load(), 0);
}

TEST_F(HBEngineTest, FlushFileWritesKeepsRemovesOrDiscardsOneFilesFrames) {
    auto a = NewFile("a.qx7");
    auto b = NewFile("b.qx7");
    AddPages(*a, 4, 1);
    AddPages(*b, 4, 2);
    size_t dirtyB = FramesOf(*b, true);
    ASSERT_TRUE(mEngine->FlushFile(a.get(), 0));
    EXPECT_EQ(FramesOf(*a, true), 0u);
    // The four added pages and the file's pages 1 and 2. With no flags the flush cleans the frames
    // and leaves them cached.
    EXPECT_EQ(FramesOf(*a, false), 6u);
    EXPECT_EQ(FramesOf(*b, true), dirtyB);
    ASSERT_TRUE(mEngine->FlushFile(a.get(), kFlushRemove));
    EXPECT_EQ(FramesOf(*a, false), 0u);

    std::string before = ReadFile("b.qx7");
    // With kFlushDiscard the changes are dropped together with the frames, so the file's bytes
    // must match those read just before. The engine's dirty count has to fall as well, although
    // nothing was written.
    EXPECT_TRUE(mEngine->FlushFile(b.get(), kFlushRemove | kFlushDiscard));
    EXPECT_EQ(FramesOf(*b, false), 0u);
    EXPECT_EQ(ReadFile("b.qx7"), before);
    EXPECT_EQ(CountDirtyFrames(), size_t(mEngine->mDirtyCount.load()));
    EXPECT_FALSE(mEngine->FlushFile(nullptr, 0));
}

TEST_F(HBEngineTest, InvalidateDropsOnePageAndPointsTheHandAtItsFrame) {
    auto file = NewFile("i.qx7");
    std::vector<uint32_t> pages = AddPages(*file, 2, 1);
    uint32_t hand = mEngine->mClockHand;
    // Page 99 is not cached. That counts as success, and the hand must not move, since no frame
    // came free.
    EXPECT_EQ(mEngine->Invalidate(file.get(), 99, nullptr), 0);
    EXPECT_EQ(mEngine->mClockHand, hand);
    HFrame* frame = nullptr;
    // A scan finds the frame without pinning it, so its pin count and referenced mark are as
    // AddPages left them.
    for (auto& each : mEngine->mFrames)
        if (each->mFile == file.get() && each->mPageNum == pages[1]) frame = each.get();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(mEngine->Invalidate(file.get(), pages[1], nullptr), 0);
    // The hand is left on the freed frame, where the next search for a frame begins.
    EXPECT_EQ(mEngine->mClockHand, frame->mFrameIndex);
    EXPECT_EQ(frame->mFile, nullptr);
    EXPECT_FALSE(frame->mDirty);
    HBEngine::StorageLock lock(file.get());
    HFrame* back = Pin(*file, pages[1]);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(HasStamp(back, pages[1], 1));  // written before it was dropped
    mEngine->UnpinPage(0, back, false);
}

TEST_F(SmallCacheTest, MorePagesThanFramesWithSomePinned) {
    ASSERT_EQ(mEngine->FrameCount(), 675u);
    auto file = NewFile("big.qx7");
    std::vector<HFrame*> held;
    std::vector<uint32_t> heldPages;
    {
        HBEngine::StorageLock lock(file.get());
        for (int i = 0; i < 10; ++i) {
            uint32_t page = 0;
            HFrame* frame = mEngine->GetNewPage(file.get(), page);
            ASSERT_NE(frame, nullptr);
            Stamp(frame, page, 77);
            held.push_back(frame);
            heldPages.push_back(page);
        }
    }
    // The ten held frames leave 665 for 2000 new pages, so at least 1335 of these pages must leave
    // the cache again, and changed ones have to be written before their frames are reused.
    std::vector<uint32_t> pages = AddPages(*file, 2000, 5);
    ASSERT_EQ(pages.size(), 2000u);
    EXPECT_GT(mEngine->mDirtyEvictions, 1000u);
    EXPECT_EQ(CountDirtyFrames(), size_t(mEngine->mDirtyCount.load()));
    for (size_t i = 0; i < held.size(); ++i) {
        EXPECT_EQ(held[i]->mPageNum, heldPages[i]);  // pinned frames were never taken
        EXPECT_TRUE(HasStamp(held[i], heldPages[i], 77));
    }
    {
        HBEngine::StorageLock lock(file.get());
        for (uint32_t page : pages) {
            HFrame* frame = Pin(*file, page);
            ASSERT_NE(frame, nullptr);
            ASSERT_TRUE(HasStamp(frame, page, 5)) << page;
            mEngine->UnpinPage(0, frame, false);
        }
        // Unpinned as changed, so that Close has the latest bytes of the held pages to write. The
        // lock ends with this block, before the file is closed.
        for (HFrame* frame : held) mEngine->UnpinPage(0, frame, true);
    }
    ASSERT_TRUE(file->Close());
    ASSERT_TRUE(file->Open(File::kReadWritePermission));
    HBEngine::StorageLock lock(file.get());
    for (uint32_t page : heldPages) {
        HFrame* frame = Pin(*file, page);
        EXPECT_TRUE(frame && HasStamp(frame, page, 77));
        mEngine->UnpinPage(0, frame, false);
    }
}

TEST_F(SmallCacheTest, EveryFramePinnedGivesAnErrorNotASweepForever) {
    auto file = NewFile("pin.qx7");
    std::vector<HFrame*> held;
    HBEngine::StorageLock lock(file.get());
    Error error;
    for (;;) {
        uint32_t page = 0;
        HFrame* frame = mEngine->GetNewPage(file.get(), page, &error);
        if (!frame) break;
        held.push_back(frame);
        // Bounds the loop: if the cache kept handing out frames past its size, the test would stop
        // here instead of going on without end.
        ASSERT_LE(held.size(), 675u);
    }
    EXPECT_EQ(error.Code(), -1);
    EXPECT_EQ(held.size(), 675u - 1);  // and the root, pinned while a page is made
    // The root takes the one frame left, so page 2 has nowhere to go. Running out of frames is
    // reported to the caller, and the file stays open. Once the root is unpinned, its frame can
    // serve page 2.
    HFrame* root = Pin(*file, 1);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(Pin(*file, 2, kPinRaw, &error), nullptr);
    EXPECT_EQ(error.Code(), -1);
    EXPECT_TRUE(file->IsOpen());
    mEngine->UnpinPage(0, root, false);
    HFrame* frame = Pin(*file, 2, kPinRaw, &error);
    EXPECT_NE(frame, nullptr);
    mEngine->UnpinPage(0, frame, false);
    for (HFrame* each : held) mEngine->UnpinPage(0, each, true);
}

TEST_F(SmallCacheTest, FailedWritesOfVictimsKeepThemDirtyAndReportTheError) {
    auto file = NewFile("v.qx7");
    // 671 added pages, the file's own two and the temporary file's two make 675, so there is no
    // clean or free frame to take.
    std::vector<uint32_t> pages = AddPages(*file, 671, 4);  // every frame dirty
    ASSERT_EQ(mEngine->mDirtyCount.load(), 675);
    {
        // While this object lives no byte can be written. A dirty victim must be written before
        // its frame is reused, so the request fails, and each frame has to keep its dirty mark or
        // its changes would be lost.
        HBTest::WriteCapacity full(0);
        HBEngine::StorageLock lock(file.get());
        uint32_t page = 0;
        Error error;
        EXPECT_EQ(mEngine->GetNewPage(file.get(), page, &error), nullptr);
        EXPECT_EQ(error.Code(), 809);
        EXPECT_EQ(mEngine->mDirtyCount.load(), 675);
        EXPECT_EQ(CountDirtyFrames(), 675u);
        EXPECT_EQ(mEngine->mDirtyEvictions, 0u);
    }
    EXPECT_TRUE(file->IsOpen());  // the mark could not be written, so no page was touched
    uint32_t page = 0;
    HBEngine::StorageLock lock(file.get());
    // Writing works again once the block has ended, and the same request succeeds because the
    // failed attempt left the frames as they were.
    HFrame* frame = mEngine->GetNewPage(file.get(), page);
    ASSERT_NE(frame, nullptr);
    mEngine->UnpinPage(0, frame, true);
}

// Random pins, changes, flushes and drops against a model of each page's stamp.
TEST_F(SmallCacheTest, ModelOfPagesAndDirtyCount) {
    const unsigned seed = 20261216;
    std::mt19937 random(seed);
    auto file = NewFile("model.qx7");
    std::map<uint32_t, uint32_t> model;  // page -> salt
    for (int step = 0; step < 6000; ++step) {
        // Of ten draws, 0 to 2 add a page, 3 to 6 check one and perhaps change it, 7 flushes a
        // window, 8 drops a page and 9 frees one.
        int op = int(random() % 10);
        if (op == 7) {  // as the flush thread does: without the file's lock
            mEngine->FlushPages(random() % 100);
            continue;
        }
        HBEngine::StorageLock lock(file.get());
        // An empty model goes to the adding branch whatever was drawn, because the other branches
        // pick a page with a remainder by the model's size, which must not be 0.
        if (op < 3 || model.empty()) {
            uint32_t page = 0;
            HFrame* frame = mEngine->GetNewPage(file.get(), page);
            ASSERT_NE(frame, nullptr) << "seed " << seed << " step " << step;
            // A page number may come back after it was freed, since freeing erases it from the
            // model, but a page still in use must not be handed out again.
            ASSERT_EQ(model.count(page), 0u) << "seed " << seed << " step " << step;
            uint32_t salt = random();
            Stamp(frame, page, salt);
            model[page] = salt;
            mEngine->UnpinPage(0, frame, true);
        } else if (op < 7) {
            auto it = std::next(model.begin(), random() % model.size());
            HFrame* frame = Pin(*file, it->first);
            ASSERT_NE(frame, nullptr) << "seed " << seed << " step " << step;
            ASSERT_TRUE(HasStamp(frame, it->first, it->second)) << "seed " << seed << " step " << step;
            bool change = random() % 2;
            // The new salt goes into the model and into the page in one expression, so the two
            // cannot drift apart.
            if (change) Stamp(frame, it->first, it->second = random());
            mEngine->UnpinPage(0, frame, change);
        } else if (op == 8) {
            auto it = std::next(model.begin(), random() % model.size());
            // The page may be dirty and has to be written before it is dropped. The model keeps
            // its salt, so a change lost here shows at the next pin of the page.
            ASSERT_EQ(mEngine->Invalidate(file.get(), it->first, nullptr), 0);
        } else {
            auto it = std::next(model.begin(), random() % model.size());
            HFrame* frame = Pin(*file, it->first);
            mEngine->FreePage(frame);
            model.erase(it);
        }
        ASSERT_EQ(size_t(mEngine->mDirtyCount.load()), CountDirtyFrames()) << "seed " << seed << " step " << step;
    }
    ASSERT_TRUE(file->Close());
    ASSERT_TRUE(file->Open(File::kReadWritePermission));
    HBEngine::StorageLock lock(file.get());
    for (auto [page, salt] : model) {
        HFrame* frame = Pin(*file, page);
        ASSERT_TRUE(frame && HasStamp(frame, page, salt)) << "seed " << seed << " page " << page;
        mEngine->UnpinPage(0, frame, false);
    }
}

// A file's flush visits its dirty frames only: whatever moved frames between the files
// (victims taken for the other file, swaps, frees, the flush thread's passes), a flush of
// one file leaves none of its frames dirty and the other's as they were.
TEST_F(SmallCacheTest, FlushFileReachesEveryDirtyFrameOfItsFile) {
    const unsigned seed = 20261219;
    std::mt19937 random(seed);
    std::unique_ptr<HBFile> files[2] = {NewFile("one.qx7"), NewFile("two.qx7")};
    std::map<uint32_t, uint32_t> models[2];  // page -> salt
    for (int step = 0; step < 2000; ++step) {
        const int which = int(random() % 2);
        HBFile& file = *files[which];
        std::map<uint32_t, uint32_t>& model = models[which];
        const int op = int(random() % 12);
        // Both files are checked at each step, since taking a frame for one file may remove it
        // from the other's list.
        ASSERT_TRUE(ListsItsFrames(*files[0]) && ListsItsFrames(*files[1])) << "seed " << seed << " step " << step;
        if (op == 11) {
            mEngine->FlushPages(random() % 50);
            continue;
        }
        if (op == 10) {
            // Noted before the flush, to show that writing one file leaves the number of the
            // other's dirty frames alone.
            const size_t otherDirty = FramesOf(*files[1 - which], true);
            ASSERT_TRUE(mEngine->FlushFile(&file, 0)) << "seed " << seed << " step " << step;
            ASSERT_EQ(FramesOf(file, true), 0u) << "seed " << seed << " step " << step;
            ASSERT_EQ(FramesOf(*files[1 - which], true), otherDirty) << "seed " << seed << " step " << step;
            continue;
        }
        HBEngine::StorageLock lock(&file);
        // A swap needs two pages to choose from, so a model with fewer goes to adding whatever was
        // drawn.
        if (op < 6 || model.size() < 2) {
            uint32_t page = 0;
            HFrame* frame = mEngine->GetNewPage(&file, page);
            ASSERT_NE(frame, nullptr) << "seed " << seed << " step " << step;
            const uint32_t salt = random();
            Stamp(frame, page, salt);
            model[page] = salt;
            mEngine->UnpinPage(0, frame, true);
        } else if (op < 8) {
            auto it = std::next(model.begin(), random() % model.size());
            HFrame* frame = Pin(file, it->first);
            ASSERT_NE(frame, nullptr) << "seed " << seed << " step " << step;
            Stamp(frame, it->first, it->second = random());
            mEngine->UnpinPage(0, frame, true);
        } else if (op == 8) {
            auto a = std::next(model.begin(), random() % model.size());
            auto b = std::next(model.begin(), random() % model.size());
            // Decided before either page is pinned, so leaving here leaves no pin behind.
            if (a == b) continue;
            HFrame* fa = Pin(file, a->first);
            HFrame* fb = Pin(file, b->first);
            ASSERT_TRUE(fa && fb) << "seed " << seed << " step " << step;
            mEngine->SwapPages(fa, fb);
            // The stamps name their pages: each page now holds the other's bytes.
            std::swap(a->second, b->second);
            // After the swap each frame's mPageNum names its new page, so the frame is stamped
            // again with that number and the salt the model now has for it. SwapPages has left
            // both frames dirty, so the unpins can pass false and the new stamps still reach the
            // file.
            Stamp(fa, fa->mPageNum, models[which][fa->mPageNum]);
            Stamp(fb, fb->mPageNum, models[which][fb->mPageNum]);
            mEngine->UnpinPage(0, fa, false);
            mEngine->UnpinPage(0, fb, false);
        } else {
            auto it = std::next(model.begin(), random() % model.size());
            mEngine->FreePage(Pin(file, it->first));
            model.erase(it);
        }
    }
    // More pages than frames: frames went from one file to the other.
    EXPECT_GT(models[0].size() + models[1].size(), size_t(mEngine->FrameCount()));
    for (int which = 0; which < 2; ++which) {
        ASSERT_TRUE(mEngine->FlushFile(files[which].get(), 0));
        ASSERT_EQ(FramesOf(*files[which], true), 0u);
        ASSERT_TRUE(files[which]->Close());
        // Close must leave no frame linked to the file, so that the pins after Open read back what
        // was written.
        ASSERT_EQ(files[which]->mCachedFrames, nullptr);
        ASSERT_TRUE(files[which]->Open(File::kReadWritePermission));
        HBEngine::StorageLock lock(files[which].get());
        for (auto [page, salt] : models[which]) {
            HFrame* frame = Pin(*files[which], page);
            ASSERT_TRUE(frame && HasStamp(frame, page, salt)) << "seed " << seed << " page " << page;
            mEngine->UnpinPage(0, frame, false);
        }
    }
}

TEST_F(HBEngineTest, TheFlushThreadWritesDirtyPagesWithoutAZeroDelay) {
    KeepJournal();  // the pages it writes land in the file itself, where they are read
    auto file = NewFile("t.qx7");
    AddPages(*file, 5, 1);
    ASSERT_GT(FramesOf(*file, true), 0u);
    mEngine->SetFlushDelay(0);  // ticks at once, then every second
    // Polls until the dirty count reaches 0 and gives up after 600 sleeps, so a flush thread that
    // does nothing fails the test instead of hanging it.
    for (int i = 0; i < 600 && mEngine->mDirtyCount.load() != 0; ++i) Thread::Sleep(100);
    EXPECT_EQ(mEngine->mDirtyCount.load(), 0);
    // Byte 8 of page 1 is the root's next word. Five pages added after pages 1 and 2 make the
    // highest number 7.
    EXPECT_EQ(Word(ReadFile("t.qx7"), 4096 + 8), 7u);
}

TEST_F(HBEngineTest, EventsGoToTheRegisteredQueueOrNowhere) {
    EngineEventSender::Send(kEventKeepAliveFailed, 17);  // no queue: dropped
    MsgQ events;
    mEngine->mEventQueue = &events;
    EngineEventSender::Send(kEventKeepAliveFailed, 17);
    // The queue is a local object, so the engine's pointer to it is cleared before it goes out of
    // scope.
    mEngine->mEventQueue = nullptr;
    Msg* message = events.TryGetMsg();
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->GetMsgCode(), 51);
    EXPECT_EQ(static_cast<EngineEventMsg*>(message)->mValue, 17u);
    delete message;
    // One message came from two sends: the first had no queue to go to and must not turn up later.
    // A message taken from the queue belongs to the caller, who deletes it.
    EXPECT_EQ(events.TryGetMsg(), nullptr);
}

TEST_F(HBEngineTest, ThePageLayerParsesOnDemandAndWritesWhatItParsed) {
    auto file = NewFile("l.qx7");
    std::vector<uint32_t> pages = AddPages(*file, 2, 1);
    ASSERT_TRUE(mEngine->FlushFile(file.get(), kFlushRemove));
    Error error;
    {
        HBEngine::StorageLock lock(file.get());
        // Flags of 0 ask for a parsed page, which cannot be given without a page layer. The caller
        // gets an error, while the file stays in service.
        EXPECT_EQ(Pin(*file, pages[0], 0, &error), nullptr);  // no page layer yet
        EXPECT_EQ(error.Code(), -1);
        EXPECT_TRUE(file->IsOpen());
    }
    RecordingFormat format;
    mEngine->SetPageFormat(&format);
    {
        HBEngine::StorageLock lock(file.get());
        HFrame* raw = Pin(*file, pages[0]);
        EXPECT_EQ(format.mParses, 0);
        // The page is already cached raw, so the same frame is returned and parsed now, on its
        // first pin that needs the parsed form.
        HFrame* parsed = Pin(*file, pages[0], 0);
        EXPECT_EQ(parsed, raw);
        EXPECT_EQ(format.mParses, 1);
        EXPECT_FALSE(format.mLenient);
        mEngine->UnpinPage(0, raw, false);
        mEngine->UnpinPage(0, parsed, true);
    }
    ASSERT_TRUE(mEngine->FlushFile(file.get(), kFlushRemove));
    // One page was parsed and changed, and it goes to the file through the page layer once. Byte
    // 21 of that page is the one the format sets, the second byte after the 20-byte header.
    EXPECT_EQ(format.mWrites, 1);
    EXPECT_EQ(uint8_t(StoredFile("l.qx7")[size_t(pages[0]) * 4096 + 21]), 0x77);

    {  // a page that does not parse takes the file out of service, unless read quietly
        HBEngine::StorageLock lock(file.get());
        HFrame* frame = Pin(*file, pages[1]);
        // Put in through a raw pin, so no parse stands in the way, and flushed so that later pins
        // read it from the file.
        frame->mBuffer[kHPageHeaderSize] = 0xEE;
        mEngine->UnpinPage(0, frame, true);
    }
    ASSERT_TRUE(mEngine->FlushFile(file.get(), kFlushRemove));
    HBEngine::StorageLock lock(file.get());
    // A quiet pin parses leniently, so the caller gets a frame for a page that a strict parse
    // rejects.
    HFrame* quiet = Pin(*file, pages[1], kPinQuiet, &error);
    EXPECT_NE(quiet, nullptr);
    EXPECT_TRUE(format.mLenient);
    mEngine->UnpinPage(0, quiet, false);
    // Drops the frame that was parsed leniently. Were it still cached as parsed, the next pin
    // could be served from it without the strict parse this step is about.
    ASSERT_EQ(mEngine->Invalidate(file.get(), pages[1], nullptr), 0);
    EXPECT_EQ(Pin(*file, pages[1], 0, &error), nullptr);
    EXPECT_EQ(error.Code(), -1);
    EXPECT_FALSE(file->IsOpen());
    // The file records the reason it went out of service as 824, while the caller's error is -1.
    EXPECT_EQ(file->mLastError.Code(), 824);
    mEngine->SetPageFormat(nullptr);
}

// Several threads work on their own files while the flush thread and a flusher write
// pages; run under ThreadSanitizer by tools/test --tsan.
static void RunConcurrentWork(HBEngine& engine, std::vector<std::unique_ptr<HBFile>>& files) {
    // Each worker touches its own entry alone until the threads are joined, so the salts need no
    // lock.
    std::vector<std::vector<uint32_t>> salts(files.size());
    std::vector<std::thread> workers;
    std::atomic<bool> done{false};
    // Calls FlushPages with no storage lock held, as the flush thread does, so that pages are
    // written while the workers pin and change them.
    std::thread flusher([&] {
        while (!done) engine.FlushPages(50);
    });
    for (size_t w = 0; w < files.size(); ++w) {
        workers.emplace_back([&, w] {
            Thread::CurrentThread();
            HBFile& file = *files[w];
            std::mt19937 random(unsigned(w) + 1);
            std::vector<uint32_t>& mine = salts[w];
            for (int step = 0; step < 2000; ++step) {
                HBEngine::StorageLock lock(&file);
                if (mine.size() < 300 && random() % 3 == 0) {
                    uint32_t page = 0;
                    HFrame* frame = engine.GetNewPage(&file, page);
                    if (!frame) continue;
                    // Indexed by page number. No page is freed here, so numbers grow one by one
                    // and entries 0 to 2 are the ones that stand for no added page.
                    mine.resize(page + 1);
                    mine[page] = random();
                    Stamp(frame, page, mine[page]);
                    engine.UnpinPage(0, frame, true);
                } else if (mine.size() > 3) {
                    uint32_t page = 3 + random() % uint32_t(mine.size() - 3);
                    HFrame* frame = engine.PinPage(0, &file, page, kPinRaw, nullptr);
                    if (!frame) continue;
                    EXPECT_TRUE(HasStamp(frame, page, mine[page]));
                    bool change = random() % 2;
                    if (change) Stamp(frame, page, mine[page] = random());
                    engine.UnpinPage(0, frame, change);
                }
            }
        });
    }
    // The workers are joined first, so the flusher keeps writing for as long as they run. Once it
    // too has ended, this thread can read the salts and check each page.
    for (auto& worker : workers) worker.join();
    done = true;
    flusher.join();
    for (size_t w = 0; w < files.size(); ++w) {
        HBEngine::StorageLock lock(files[w].get());
        for (uint32_t page = 3; page < salts[w].size(); ++page) {
            HFrame* frame = engine.PinPage(0, files[w].get(), page, kPinRaw, nullptr);
            EXPECT_TRUE(frame && HasStamp(frame, page, salts[w][page])) << w << " " << page;
            engine.UnpinPage(0, frame, false);
        }
    }
}

TEST_F(SmallCacheTest, ConcurrentWorkWithPerFileLocks) {
    std::vector<std::unique_ptr<HBFile>> files;
    for (int i = 0; i < 4; ++i) files.push_back(NewFile("c" + std::to_string(i) + ".qx7"));
    // With a delay of 0 the engine's own flush thread writes during the run as well. Up to 297
    // added pages in each of four files share 675 frames, so the files also take frames from each
    // other.
    mEngine->SetFlushDelay(0);
    RunConcurrentWork(*mEngine, files);
    for (auto& file : files) EXPECT_TRUE(file->Close());
    EXPECT_EQ(size_t(mEngine->mDirtyCount.load()), CountDirtyFrames());
}

TEST_F(SmallCacheTest, ConcurrentWorkUnderTheOneStorageLock) {
    // Switched before this test makes its files and threads, so that their locks are taken and
    // released in the same mode.
    mEngine->mMultiThreaded = false;
    std::vector<std::unique_ptr<HBFile>> files;
    for (int i = 0; i < 4; ++i) files.push_back(NewFile("s" + std::to_string(i) + ".qx7"));
    mEngine->SetFlushDelay(0);
    RunConcurrentWork(*mEngine, files);
    for (auto& file : files) EXPECT_TRUE(file->Close());
    // With the threads joined and the files closed, the engine's running count must equal a scan
    // of the frames. A mark counted twice or missed during the run would show here.
    EXPECT_EQ(size_t(mEngine->mDirtyCount.load()), CountDirtyFrames());
}
