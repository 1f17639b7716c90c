#include "HBAM/Cache/HKeptPin.h"

#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "HBAM/Cache/HBEngine.h"
#include "HBAM/Positions/HBAM.h"
#include "HBAM/Positions/HBAMSlot.h"
#include "HBAM/Positions/HBEntryCache.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Tree/tests/TreeTestSupport.h"

namespace Quarn::TreeTest {
namespace {

std::string RecordName(unsigned id) {
    std::string digits = std::to_string(id);
    return "r" + std::string(6 - digits.size(), '0') + digits;
}

HBKey<255> RecordPath(unsigned id) { return Key({"t", "i", RecordName(id)}); }

std::string Read(HBPosition& position, const HBAbstractKey& key) {
    std::string bytes;
    StringProxy<char> proxy(bytes);
    const int found = position.Peek(key, proxy);
    return std::to_string(found) + ":" + bytes;
}

std::string ReadCached(HBEntryCache& cache, HBPosition& position, const HBAbstractKey& key) {
    std::string bytes;
    StringProxy<char> proxy(bytes);
    const int found = cache.Peek(position, key, proxy);
    return std::to_string(found) + ":" + bytes;
}

class HKeptPinTest : public TreeFileTest {
protected:
    // Records 0 .. count - 1 below t/i, each with an id and fields f0 .. f(fields - 1).
    void WriteRecords(unsigned count, unsigned fields, unsigned size = 20) {
        HBPosition root(mFile.get(), KNull);
        for (unsigned id = 0; id < count; ++id) WriteRecord(root, id, fields, size);
    }
    void WriteRecord(HBPosition& root, unsigned id, unsigned fields, unsigned size) {
        HBPosition record(root, RecordPath(id));
        const std::string name = RecordName(id);
        ASSERT_TRUE(record.Put(Key({"id"}), name.data(), uint32_t(name.size())));
        for (unsigned f = 0; f < fields; ++f) {
            const std::string value(size, char('a' + (id + f) % 26));
            ASSERT_TRUE(record.Put(Key({"f" + std::to_string(f)}), value.data(), uint32_t(value.size())));
        }
    }
    // The pins every frame of the cache holds.
    unsigned PinsHeld() const {
        unsigned pins = 0;
        for (const auto& frame : mEngine->mFrames) pins += frame->mPinCount;
        return pins;
    }
    // The page the position's place rests on.
    static uint32_t PageOf(const HBPosition& position) {
        const HBAMSlot* slot = HBAM::SlotOf(position.mLocalId);
        return slot ? uint32_t(slot->mCurrentPage) : 0;
    }
};

// A walk that keeps its page pinned from record to record answers as the walk that pins
// the page again at each step (a position's own step, with reads from the root), while
// another position writes into the record stood on and its neighbours, adds records just
// ahead that move the places on the kept page or split it, and deletes records ahead (pages
// merge) and the one stood on. Between steps the walk holds exactly the
// one kept pin.
TEST_F(HKeptPinTest, KeptPinWalkAnswersAsTheWalkThatPinsAgain) {
    const unsigned seed = 20261231;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    constexpr unsigned kIds = 600;
    WriteRecords(kIds, 4);
    if (HasFatalFailure()) return;
    HBPosition root(mFile.get(), KNull);
    HBPosition reader(root, RecordPath(0));
    HBEntryCache cache;
    unsigned kept = 0;
    for (int pass = 0; pass < 3; ++pass) {
        ASSERT_TRUE(reader.GetAnchor(root, RecordPath(0)));
        for (unsigned id = 1; id < kIds; ++id) {
            SCOPED_TRACE("pass " + std::to_string(pass) + " record " + std::to_string(id));
            switch (random() % 8) {
            case 0: {  // the record stood on, or the next, written
                HBPosition other(root, RecordPath(id - 1 + random() % 2));
                const std::string value(random() % 3 == 0 ? 900 : 10, 'w');
                ASSERT_TRUE(other.Put(Key({"f1"}), value.data(), uint32_t(value.size())));
                break;
            }
            case 1: {  // a record added just ahead, between two walked ones: the page's places move
                HBPosition added(root, Key({"t", "i", RecordName(id + unsigned(random() % 3)) + "x"}));
                const std::string value(random() % 4 == 0 ? 1200 : 8, 'n');
                ASSERT_TRUE(added.Put(Key({"f0"}), value.data(), uint32_t(value.size())));
                break;
            }
            case 2:  // a record ahead deleted: pages merge
                root.Delete(RecordPath(id + 1 + random() % 5));
                break;
            case 3:  // the record stood on deleted
                if (random() % 4 == 0) root.Delete(RecordPath(id - 1));
                break;
            default:
                break;
            }
            HBPosition plain(reader);
            const int expected = plain.StepAnchor(Key({RecordName(id)}));
            int step = cache.StepAnchor(reader, Key({RecordName(id)}));
            ASSERT_EQ(expected, step);
            HBPosition searched;
            const bool there = searched.GetAnchor(root, RecordPath(id));
            if (step < 0) step = reader.GetAnchor(root, RecordPath(id)) ? 1 : 0;
            ASSERT_EQ(there ? 1 : 0, step);
            if (!there) {
                ASSERT_TRUE(reader.GetAnchor(root, RecordPath(0)));
                continue;
            }
            if (cache.KeptPin().Holds()) ++kept;
            // Only the kept pin is held between operations.
            ASSERT_EQ(cache.KeptPin().Holds() ? 1u : 0u, PinsHeld());
            for (const char* field : {"id", "f0", "f1", "f3", "f9"}) {
                const std::string want = Read(searched, Key({field}));
                ASSERT_EQ(want, ReadCached(cache, reader, Key({field}))) << field;
                ASSERT_EQ(want, Read(reader, Key({field}))) << field;
            }
        }
    }
    EXPECT_GT(kept, kIds);  // the walk kept its pins
}

// The kept pin goes when its file closes: the frames go with no pin left on them, and the
// holder's next step finds the file closed without touching a frame.
TEST_F(HKeptPinTest, TakenBackWhenTheFileCloses) {
    WriteRecords(50, 3);
    HBPosition root(mFile.get(), KNull);
    HBPosition reader(root, RecordPath(0));
    HBEntryCache cache;
    ASSERT_EQ(1, cache.StepAnchor(reader, Key({RecordName(1)})));
    ASSERT_TRUE(cache.KeptPin().Holds());
    EXPECT_EQ(1u, PinsHeld());
    EXPECT_TRUE(mFile->Close());
    EXPECT_FALSE(cache.KeptPin().Holds());
    EXPECT_EQ(0u, PinsHeld());
    EXPECT_EQ(-1, cache.StepAnchor(reader, Key({RecordName(2)})));
    mFile.reset();  // the file object goes too; the holder still holds nothing
    EXPECT_FALSE(cache.KeptPin().Holds());
}

// A page dropped from the cache, the cache made smaller, or two pages swapped, takes the pin
// kept on the page back; the walk then pins the page again and reads as the search does.
TEST_F(HKeptPinTest, TakenBackWhenThePageIsDroppedSwappedOrTheCacheShrinks) {
    WriteRecords(200, 3);
    HBPosition root(mFile.get(), KNull);
    HBPosition reader(root, RecordPath(0));
    HBEntryCache cache;
    enum Way { kDropped, kShrunk, kSwapped };
    unsigned id = 1;
    for (Way way : {kDropped, kShrunk, kSwapped}) {
        SCOPED_TRACE("way " + std::to_string(int(way)));
        ASSERT_EQ(1, cache.StepAnchor(reader, Key({RecordName(id)})));
        ASSERT_TRUE(cache.KeptPin().Holds());
        const uint32_t page = PageOf(reader);
        switch (way) {
        case kDropped: {
            HBEngine::StorageLock lock(mFile.get());
            EXPECT_EQ(0, int(mEngine->Invalidate(mFile.get(), page, nullptr)));
            break;
        }
        case kShrunk:
            mEngine->SetCacheSize(8192);
            mEngine->SetCacheSize(0);
            break;
        case kSwapped: {
            // The kept page and another swap and swap back: the pin is taken back either way.
            HBEngine::StorageLock lock(mFile.get());
            HFrame* a = Pin(page);
            HFrame* b = Pin(page == 2 ? 3 : 2);
            ASSERT_TRUE(a && b);
            mEngine->SwapPages(a, b);
            EXPECT_FALSE(cache.KeptPin().Holds());
            mEngine->SwapPages(a, b);
            Unpin(a);
            Unpin(b);
            break;
        }
        }
        EXPECT_FALSE(cache.KeptPin().Holds());
        EXPECT_EQ(0u, PinsHeld());
        ++id;
        ASSERT_EQ(1, cache.StepAnchor(reader, Key({RecordName(id)})));
        HBPosition searched(root, RecordPath(id));
        EXPECT_EQ(Read(searched, Key({"f2"})), ReadCached(cache, reader, Key({"f2"})));
        ++id;
    }
}

// More holders than the cache has frames, each keeping a page of its own: a page read then
// still finds a frame, the cache taking kept pins back rather than failing.
TEST_F(HKeptPinTest, TakenBackWhenTheCacheHasNoOtherFrame) {
    mEngine->SetCacheSize(0);  // the fewest frames
    const size_t frames = mEngine->FrameCount();
    // Records of a page each, more than the frames.
    const unsigned records = unsigned(frames) + 40;
    WriteRecords(records, 1, 2500);
    if (HasFatalFailure()) return;
    HBPosition root(mFile.get(), KNull);
    std::vector<std::unique_ptr<HBPosition>> readers;
    std::vector<std::unique_ptr<HBEntryCache>> caches;
    for (unsigned id = 1; id < records; ++id) {
        readers.push_back(std::make_unique<HBPosition>(root, RecordPath(id - 1)));
        caches.push_back(std::make_unique<HBEntryCache>());
        ASSERT_EQ(1, caches.back()->StepAnchor(*readers.back(), Key({RecordName(id)}))) << id;
        HBPosition searched(root, RecordPath(id));
        ASSERT_EQ(Read(searched, Key({"f0"})), ReadCached(*caches.back(), *readers.back(), Key({"f0"}))) << id;
    }
    size_t held = 0;
    for (const auto& cache : caches) held += cache->KeptPin().Holds() ? 1 : 0;
    EXPECT_LT(held, caches.size());
    EXPECT_EQ(held, PinsHeld());
}

// One thread walks the records with a kept pin, its holder replaced now and then, while
// another, under the file's lock, drops pages from the cache, shrinks and grows it, and
// writes records that split pages: every step lands on its record (or says it cannot tell,
// and the search does), every record reads as itself, and no pin is left over at the end.
TEST_F(HKeptPinTest, WalkHoldsWhileAnotherThreadDropsPagesAndWrites) {
    constexpr unsigned kIds = 300;
    WriteRecords(kIds, 2);
    if (HasFatalFailure()) return;
    std::atomic<bool> done{false};
    std::thread other([&] {
        std::mt19937 random(31);
        HBPosition top(mFile.get(), KNull);
        while (!done.load()) {
            switch (random() % 3) {
            case 0: {
                HBEngine::StorageLock lock(mFile.get());
                mEngine->Invalidate(mFile.get(), 2 + uint32_t(random() % 20), nullptr);
                break;
            }
            case 1:
                mEngine->SetCacheSize(random() % 2 == 0 ? 0 : 8192);
                break;
            default: {
                HBPosition record(top, RecordPath(kIds + unsigned(random() % 200)));
                const std::string value(random() % 2 == 0 ? 600 : 20, 'w');
                EXPECT_TRUE(record.Put(Key({"f0"}), value.data(), uint32_t(value.size())));
                break;
            }
            }
        }
    });
    HBPosition root(mFile.get(), KNull);
    HBPosition reader(root, RecordPath(0));
    auto cache = std::make_unique<HBEntryCache>();
    for (int pass = 0; pass < 8; ++pass) {
        ASSERT_TRUE(reader.GetAnchor(root, RecordPath(0)));
        for (unsigned id = 1; id < kIds; ++id) {
            // Now and then the holder goes, letting its pin go while the other thread may be
            // taking it back.
            if (id % 37 == 0) cache = std::make_unique<HBEntryCache>();
            int step = cache->StepAnchor(reader, Key({RecordName(id)}));
            if (step < 0) step = reader.GetAnchor(root, RecordPath(id)) ? 1 : 0;
            ASSERT_EQ(1, step) << RecordName(id);
            ASSERT_EQ("1:" + RecordName(id), ReadCached(*cache, reader, Key({"id"})));
        }
    }
    done.store(true);
    other.join();
    EXPECT_EQ(cache->KeptPin().Holds() ? 1u : 0u, PinsHeld());
}

}  // namespace
}  // namespace Quarn::TreeTest
