/*
 * Checks who owns what in the objects that carry engine values across threads and closures. Each
 * test builds a wrapper, then changes or frees the source and reads the wrapper again, so a shared
 * pointer in place of a copy would show. Item lists are the exception: they are shared and
 * counted, and the last test follows their reference counts.
 */
#include "Mobile/QXClient-iPhone/Classes/App/WrapperObjects.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "DBEngine/Catalogs/DBCatalogItemList.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "QXLayout/tests/LayoutStoreSupport.h"
#include "Support/Runtime/ByteBuffer.h"
#include "Support/Runtime/SwapStreams.h"

namespace Quarn {
namespace {

TEST(WrapperObjects, EachOwnsACopyOfItsValue) {
    UniversalPath path;
    ASSERT_TRUE(path.SetUserEntryFormat(GetUnistringValue("file:/tmp/a.qx7")));
    DBAuthenticationInfo login(DBAuthenticationInfo::kAuthAccount);
    auto object = std::make_shared<UniversalPathObject>(&path, &login);
    path.SetUserEntryFormat(GetUnistringValue("file:/tmp/b.qx7"));
    EXPECT_EQ(StringWithUnistring(object->filePath()->GetUserEntryFormat()), "file:/tmp/a.qx7");
    ASSERT_NE(object->authInfo(), nullptr);
    // Missing arguments stay null in the object; no empty path or login is made up for them.
    UniversalPathObject none(nullptr, nullptr);
    EXPECT_EQ(none.filePath(), nullptr);
    EXPECT_EQ(none.authInfo(), nullptr);

    HBKey<255> key;
    std::memset(key.mKeyString, 0, sizeof key.mKeyString);
    // The first byte is the length of all that follows, 5. Each sub-key then has its own length in
    // front: 2 for 1A 2B and 1 for FF.
    const unsigned char raw[] = {5, 2, 0x1A, 0x2B, 1, 0xFF};  // sub-keys [1A 2B] and [FF]
    std::memcpy(key.mKeyString, raw, sizeof raw);
    HBKeyObject keyObject(key);
    // Byte 2 is the 0x1A of the first sub-key, so a wrapper that merely pointed at key would now
    // print something other than 1A2B.
    key.mKeyString[2] = 0;
    EXPECT_EQ(StringWithHBKey(keyObject.hbKeyRef()), "1A2B.FF");
    EXPECT_EQ(keyObject.keyPtr()->Length(), 5u);

    ViewTargetDescriptor target;
    target.mRow = 42;
    target.mObjectIndex = 3;
    target.mOffsetX = Coord(1.5f);
    TargetDescriptorObject targetObject(target);
    target.mRow = 0;
    EXPECT_EQ(targetObject.targetPtr()->mRow, 42);
    EXPECT_EQ(targetObject.targetPtr()->mObjectIndex, 3);
    EXPECT_EQ(targetObject.targetPtr()->mOffsetX.mValue, 1.5f);

    // Carried to another thread in a closure, the copy outlives the original.
    std::string seen;
    {
        auto carried = object;
        // The closure's shared pointer is now the one keeping the object alive. join() ends the
        // thread before seen is read, so the string needs no lock.
        object.reset();
        std::thread([carried, &seen] { seen = StringWithUnistring(carried->filePath()->mName); }).join();
    }
    EXPECT_EQ(seen, "a.qx7");
}

TEST(WrapperObjects, ByteBufferDataOwnsItsCopy) {
    auto buffer = std::make_unique<ByteBuffer>();
    const char bytes[] = "container bytes";
    ASSERT_EQ(buffer->Set(bytes, sizeof bytes), Error(0));
    GBytes* data = ByteBufferData(*buffer);
    // The source is gone before the bytes are read. The size compared below includes the
    // terminator, as sizeof counts it: 15 characters and a zero make 16.
    buffer.reset();
    ASSERT_NE(data, nullptr);
    gsize size = 0;
    const void* p = g_bytes_get_data(data, &size);
    EXPECT_EQ(size, sizeof bytes);
    EXPECT_EQ(std::memcmp(p, bytes, sizeof bytes), 0);
    g_bytes_unref(data);
    // An empty buffer still gives a real GBytes of size 0, which has to be released like the
    // other.
    GBytes* empty = ByteBufferData(ByteBuffer());
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(g_bytes_get_size(empty), 0u);
    g_bytes_unref(empty);
}

using ScriptStepObjectTest = LayoutTest::ItemStore;

TEST_F(ScriptStepObjectTest, HoldsOneReferenceOnItsItemList) {
    DBCatalogItemList other(*mOwner);
    // The fixture may hold references of its own, so the counts are compared with these starting
    // values and not with fixed numbers.
    int base = mList->GetRefCount(), otherBase = other.GetRefCount();
    ScriptStep step;
    step.SetStepID(6);
    {
        ScriptStepObject object(step, mList.get(), nullptr);
        step.SetStepID(7);
        EXPECT_EQ(object.stepPtr()->GetStepID(), 6);
        EXPECT_EQ(object.targetWindowID, 0);
        EXPECT_EQ(mList->GetRefCount(), base + 1);
        object.setItemListPtr(mList.get());  // the same list: nothing changes
        EXPECT_EQ(mList->GetRefCount(), base + 1);
        // Changing lists gives back the reference on the old one and takes one on the new.
        object.setItemListPtr(&other);
        EXPECT_EQ(mList->GetRefCount(), base);
        EXPECT_EQ(other.GetRefCount(), otherBase + 1);
        // This constructor takes over the step it is given instead of copying it, and a null list
        // is allowed. The step reads 7 because it was copied after the change above.
        ScriptStepObject adopted(std::make_unique<ScriptStep>(step), nullptr);
        EXPECT_EQ(adopted.stepPtr()->GetStepID(), 7);
        EXPECT_EQ(adopted.itemListPtr(), nullptr);
    }
    // The end of the inner scope destroyed the object, and its reference on the second list must
    // have gone with it.
    EXPECT_EQ(other.GetRefCount(), otherBase);
}

}  // namespace
}  // namespace Quarn
