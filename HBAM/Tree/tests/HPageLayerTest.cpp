#include <cstring>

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

}  // namespace
}  // namespace Quarn::TreeTest
