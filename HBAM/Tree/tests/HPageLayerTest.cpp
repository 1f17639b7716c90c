#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Tree/HTreeCheck.h"
#include "HBAM/Tree/tests/TreeTestSupport.h"

namespace Quarn::TreeTest {
namespace {

using HPageLayerTest = TreeFileTest;

// The frame's header words and the parsed page are the same bytes, and an edited page is
// written in its disk form and read back the same.
TEST_F(HPageLayerTest, ParsesEditsAndWritesPagesInTheFramesBuffer) {
    HFrame* root = Pin(1);
    ASSERT_NE(root, nullptr);
    HPage& page = PageOf(root);
    EXPECT_EQ(page.Level(), 1);
    EXPECT_EQ(page.NextPage(), 2u);
    HBKey<255> first;
    ASSERT_TRUE(page.FirstLeaf(first));
    EXPECT_EQ(first, Key({""}));
    Unpin(root);

    HFrame* data = Pin(2);
    ASSERT_NE(data, nullptr);
    HPage& d = PageOf(data);
    EXPECT_EQ(d.Level(), 0);
    ASSERT_EQ(d.mSlots.Count(1), 2);
    // A node between the two markers, then the page goes to disk and comes back.
    HBKey<255> k = Key({"abc"});
    const char text[] = "value";
    BlobProxy value(const_cast<char*>(text), 5);
    HSlot slot;
    ASSERT_TRUE(d.InsertData(slot, HSlotPos(1, 1), k.Bytes() + 1, value, 5, false));
    ASSERT_TRUE(d.mSlots.MakeRoom(d, HSlotPos(1, 1), HSlotPos(0, 0), 1));
    d.mSlots.GetSlot(1, 1) = slot;
    const uint32_t before = data->GetModCount();
    Unpin(data, true);
    EXPECT_EQ(data->GetModCount(), before + 1);
    EXPECT_EQ(d.FreeBytes(), data->GetFreeBytes());
    ASSERT_TRUE(mEngine->FlushFile(mFile.get(), kFlushRemove));

    HFrame* again = Pin(2);
    ASSERT_NE(again, nullptr);
    HPage& a = PageOf(again);
    ASSERT_EQ(a.mSlots.Count(1), 3);
    HBKey<255> path;
    ASSERT_TRUE(a.FullPath(HSlotPos(1, 1), path));
    EXPECT_EQ(path, k);
    const unsigned char* bytes;
    unsigned length;
    ASSERT_TRUE(a.GetValue(a.mSlots.GetSlot(1, 1), bytes, length));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), length), "value");
    Unpin(again);
}

// A flush lays the pages it writes as their streams: what every page stores is what it
// stored before the flush laid it, pages edited in place stay laid so, and the tree reads
// back as a map model says, through the cache and from disk. Entries put in random order
// (each new node goes to its page's end), values grown, shrunk and deleted between flushes.
TEST_F(HPageLayerTest, AFlushLaysPagesAsTheirStreamsAndTheyStoreTheSame) {
    const unsigned seed = 2294;
    std::mt19937 rng(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    HBPosition root(mFile.get(), KNull);
    std::map<std::string, std::string> model;
    // Every page's stored image, and how many of the pages in use copy their nodes in place.
    unsigned inUse = 0;
    const auto images = [&](std::vector<std::vector<unsigned char>>& out, unsigned& inPlace) {
        out.clear();
        inPlace = 0;
        inUse = 0;
        HFrame* top = Pin(1);
        EXPECT_NE(top, nullptr);
        if (!top) return;
        const uint32_t last = PageOf(top).NextPage();
        Unpin(top);
        for (uint32_t page = 1; page <= last; ++page) {
            HFrame* frame = Pin(page, HPage::kReadFreeOK);
            std::vector<unsigned char> image(HPage::kPageSize, 0);
            if (frame) {
                const HPage& p = PageOf(frame);
                std::vector<unsigned char> scratch(HPage::kPageSize, 0);
                inUse += p.Level() != HPage::kFreeLevel;
                inPlace += p.Level() != HPage::kFreeLevel && p.StreamInPlace(scratch.data());
                p.StoreToDisk(image.data());
                Unpin(frame);
            }
            out.push_back(std::move(image));
        }
    };
    unsigned laidAfter = 0, laidBefore = 0;
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (int step = 0; step < 300; ++step) {
            const std::string name = "k" + std::to_string(rng() % 2000);
            const HBKey<255> key = Key({name, "v"});
            if (rng() % 5 == 0 && model.count(name)) {
                ASSERT_TRUE(root.Delete(key));
                model.erase(name);
                continue;
            }
            const std::string value(1 + rng() % 60, char('a' + rng() % 26));
            ASSERT_TRUE(root.Put(key, value.data(), uint32_t(value.size())));
            model[name] = value;
        }
        std::vector<std::vector<unsigned char>> before, after;
        unsigned inPlaceBefore = 0, inPlaceAfter = 0;
        images(before, inPlaceBefore);
        ASSERT_TRUE(mEngine->FlushFile(mFile.get(), 0));
        images(after, inPlaceAfter);
        ASSERT_EQ(before.size(), after.size());
        for (size_t page = 0; page < before.size(); ++page) ASSERT_TRUE(before[page] == after[page]) << "page " << page + 1;
        EXPECT_EQ(inPlaceAfter, inUse) << "every page laid as its stream";
        laidBefore += inPlaceBefore;
        laidAfter += inPlaceAfter;
        // From disk: the same images.
        ASSERT_TRUE(mEngine->FlushFile(mFile.get(), kFlushRemove));
        std::vector<std::vector<unsigned char>> read;
        unsigned inPlaceRead = 0;
        images(read, inPlaceRead);
        ASSERT_EQ(read.size(), after.size());
        for (size_t page = 0; page < read.size(); ++page) ASSERT_TRUE(read[page] == after[page]) << "page " << page + 1;
        std::string why;
        ASSERT_TRUE(CheckTree(*mFile, why)) << why;
        for (const auto& [name, value] : model) {
            std::string got;
            StringProxy<char> proxy(got);
            ASSERT_EQ(root.Get(Key({name, "v"}), proxy), HBPosition::kValue) << name;
            ASSERT_EQ(got, value) << name;
        }
    }
    EXPECT_LT(laidBefore, laidAfter);  // the random puts left pages out of stream order
}

}  // namespace
}  // namespace Quarn::TreeTest
