// Layout parts: the stored record byte by byte, placement by kind, offsets and sizes,
// lookups, saving and the repair of damaged part nodes.
#include "QXLayout/Layouts/LayoutParts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Cursors/tests/MemoryRowSet.h"
#include "DBEngine/Sets/DBSortSpec.h"
#include "DBEngine/Sessions/DBRecoverInfo.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "QXLayout/tests/LayoutStoreSupport.h"

namespace Quarn {
namespace {

using LayoutTest::Path;

// Two uppercase digits per byte, so a record can be compared as text. Reading each char as
// unsigned keeps bytes from 0x80 up from becoming negative indexes into the digit table.
std::string Hex(const std::string& bytes) {
    static const char* d = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) out += {d[c >> 4], d[c & 15]};
    return out;
}

// Gives each test an empty object list and an empty part list over a fresh item store. What a test
// saves goes under KCustomList, the same node the part list was loaded from.
class Parts : public LayoutTest::ItemStore {
protected:
    void SetUp() override {
        ItemStore::SetUp();
        mObjects = std::make_unique<LayoutObjectList>(*mOwner);
        mParts = std::make_unique<LayoutPartList>();
        // An empty node loads as a list of no parts.
        ASSERT_TRUE(mParts->Load(Items(), KCustomList, LayoutObjectListIter(*mObjects)));
    }
    // The lists go in reverse order of creation, and before the base class takes down the store
    // and owner they were made on.
    void TearDown() override {
        mParts.reset();
        mObjects.reset();
        ItemStore::TearDown();
    }
    // The numbers the tests compare with are 1 for a header, 3 for a leading sub-summary, 4 for a
    // body, 7 for a footer and 8 for a trailing fixed part.
    std::vector<int> Kinds() const {
        std::vector<int> k;
        for (short i = 0; i < mParts->GetPartCount(); ++i) k.push_back(mParts->GetPart(i)->mDef.mPartType);
        return k;
    }
    std::vector<int> Tops() const {
        std::vector<int> t;
        for (short i = 0; i < mParts->GetPartCount(); ++i) t.push_back(mParts->GetPart(i)->mDef.mTop);
        return t;
    }
    // The serial keys of the stored part nodes.
    std::vector<Path> PartNodes() {
        // Keys are relative to KCustomList, so a caller joins that path in front again to read a
        // record. The result is empty when the node does not exist.
        std::vector<Path> keys;
        HBPosition node;
        if (!node.GetAnchor(Items(), KCustomList)) return keys;
        Path key;
        NullBlobProxy nothing;
        node.GetBegin();
        // The KSerNum entry sits beside the part nodes and is not a part, so counting it would
        // make every expected number of nodes one too high.
        while (node.GetNext(key, nothing) != HBPosition::kNoEntry)
            if (key.Compare(KSerNum) != 0) keys.push_back(key);
        return keys;
    }

    std::unique_ptr<LayoutObjectList> mObjects;
    std::unique_ptr<LayoutPartList> mParts;
};

TEST_F(Parts, BodyRecordIsStoredByteForByte) {
    ASSERT_TRUE(mParts->AddPart(LayoutPart(LayoutPart::kBody, 100)));
    mParts->Save(Items(), KCustomList);
    const std::vector<Path> nodes = PartNodes();
    ASSERT_EQ(nodes.size(), 1u);
    // The record opens with 0x25, the 37 that the recovery test damages, followed by kind 4 for a
    // body. The height of 100 shows up as 64.
    EXPECT_EQ(Hex(Get(Join({&KCustomList, &nodes[0], &KType}))),
              "2504000000000000006400000000000000000000000000000000"
              "0100FFFFFF00010000000000");
}

TEST_F(Parts, AutomaticPlacementKeepsKindOrder) {
    for (auto k : {LayoutPart::kBody, LayoutPart::kFooter, LayoutPart::kHeader}) ASSERT_TRUE(mParts->AddPart(LayoutPart(k, 30)));
    EXPECT_EQ(Kinds(), (std::vector<int>{1, 4, 7}));
    LayoutPart sub(LayoutPart::kLeadingSubSummary, 10);
    ASSERT_TRUE(mParts->AddPart(sub));
    // The stored value serves only as a tag here: two parts of one kind could not otherwise be
    // told apart after later insertions move them.
    sub.mDef.mStoredValue = 2;  // the second sub-summary, told apart
    // An index of -1 asks for automatic placement, and the call writes the place it chose back
    // into the variable.
    short at = -1;
    ASSERT_TRUE(mParts->AddPart(sub, at));
    EXPECT_EQ(at, 2);  // after the first
    LayoutPart header(LayoutPart::kHeader, 30);
    header.mDef.mStoredValue = 9;
    at = -1;
    ASSERT_TRUE(mParts->AddPart(header, at));
    EXPECT_EQ(at, 0);  // before the first header
    EXPECT_EQ(Kinds(), (std::vector<int>{1, 1, 3, 3, 4, 7}));
    // The tagged sub-summary was put at 2 and moved to 3 when the second header went in at 0.
    EXPECT_EQ(mParts->GetPart(3)->mDef.mStoredValue, 2);

    LayoutPartListIter it(*mParts);
    EXPECT_EQ(it.FindPart(LayoutPart::kLeadingSubSummary), 3);  // the later one
    EXPECT_EQ(it.FindPart(LayoutPart::kBody), mParts->mBodyIndex);
    EXPECT_EQ(it.FindPart(LayoutPart::kBody), 4);
    EXPECT_EQ(it.FindPart(LayoutPart::kTrailingGrandSummary), -1);
    // With six parts, 6 would still append but 7 would leave a gap. Removal is stricter: 6 is
    // already refused there, since the last part is at 5.
    at = 7;
    EXPECT_FALSE(mParts->AddPart(header, at));  // past the end
    EXPECT_FALSE(mParts->RemovePart(6));
    EXPECT_TRUE(mParts->RemovePart(0));
    EXPECT_EQ(Kinds(), (std::vector<int>{1, 3, 3, 4, 7}));
}

TEST_F(Parts, PartsThatTakeNoRoomShareTheNextTop) {
    const int heights[] = {36, 20, 100, 30};
    for (int i = 0; i < 4; ++i) {
        LayoutPart p(LayoutPart::kBody, float(heights[i]));
        if (i == 1) p.mDef.mPartFlags = LayoutPart::kTakesNoRoom;
        // Each index equals the current count, so the parts are appended and line up with the
        // heights array.
        short at = short(i);
        ASSERT_TRUE(mParts->AddPart(p, at));
    }
    // The 20-point part adds nothing: the third part also starts at 36, the fourth at 36 + 100 =
    // 136, and the layout ends at 136 + 30 = 166.
    EXPECT_EQ(Tops(), (std::vector<int>{0, 36, 36, 136}));
    EXPECT_EQ(mParts->mLayoutHeight.mValue, 166);
    LayoutPartListIter it(*mParts);
    EXPECT_EQ(it.FindPart(CoordPoint(5, 36)), 2);  // never the part that takes no room
    // The last part covers 136 up to but not including 166, so 165.5 hits it and the bottom edge
    // itself hits nothing.
    EXPECT_EQ(it.FindPart(CoordPoint(5, 165.5f)), 3);
    EXPECT_EQ(it.FindPart(CoordPoint(5, 166)), -1);
}

TEST_F(Parts, StoredSizesAreBoundedAndTopsSaturate) {
    // 300 parts of 200 points would wrap 16-bit tops; a negative height takes no room.
    LayoutPart negative(LayoutPart::kHeader, 10);
    negative.mDef.mSize = -50;
    ASSERT_TRUE(mParts->AddPart(negative));
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(mParts->AddPart(LayoutPart(LayoutPart::kTrailingGrandSummary, 200)));
    // The header's -50 counts as zero; otherwise the first summary would start above the layout.
    EXPECT_EQ(mParts->GetPart(1)->mDef.mTop, 0);
    int16_t previous = 0;
    for (short i = 1; i < mParts->GetPartCount(); ++i) {
        // A wrapped 16-bit top would turn negative and break this ascending order. The summaries
        // add up to 60000 points, so the last top and the layout height stop at 32767.
        EXPECT_GE(mParts->GetPart(i)->mDef.mTop, previous);
        previous = mParts->GetPart(i)->mDef.mTop;
    }
    EXPECT_EQ(previous, 32767);
    EXPECT_EQ(mParts->mLayoutHeight.mValue, 32767);
    LayoutPart::Definition d;
    std::string raw(38, '\0');
    raw[10] = 16;  // a break key longer than 15 bytes
    d.FromStored(reinterpret_cast<const unsigned char*>(raw.data()), 38);
    EXPECT_EQ(d.mBreakKey[0], 0);
}

TEST_F(Parts, BodyReachesDownToItsLowestFieldAndResizeRoundsUp) {
    LayoutObject field(LayoutObject::kField);
    field.mBoundsRect = CoordRect(CoordPoint(0, 100), CoordSize(40, 20));
    LayoutObject text(LayoutObject::kText);
    text.mBoundsRect = CoordRect(CoordPoint(0, 150), CoordSize(300, 20));
    // The lists of part objects refer to objects by index, so the field has to land at 0 and the
    // text at 1.
    ASSERT_EQ(mObjects->Add(field, nullptr), 0);
    ASSERT_EQ(mObjects->Add(text, nullptr), 1);
    ASSERT_TRUE(mParts->AddPart(LayoutPart(LayoutPart::kHeader, 36)));
    LayoutPart body(LayoutPart::kBody, 50);
    body.mPartObjects.mIndexes = {0, 1, 7, -3};  // stored indexes outside the list are passed over
    ASSERT_TRUE(mParts->AddPart(body));
    EXPECT_EQ(mParts->mBodyOffset.mValue, 36);
    // The field ends at 120, which is 84 below the body's top of 36 and more than the body's own
    // 50. The text ends lower, at 170, but does not stretch the height; it does set the width of
    // 300.
    EXPECT_EQ(mParts->mBodyHeight.mValue, 84);
    EXPECT_EQ(mParts->mBodyWidth.mValue, 300);
    const uint32_t before = mParts->mRecalcCount;
    // A height of 30.2 is stored as 31, and the recalculation moves the body from 36 up to 31.
    mParts->ResizePart(0, Coord(30.2f), false, false);
    EXPECT_EQ(mParts->GetPart(0)->mDef.mSize, 31);
    EXPECT_GT(mParts->mRecalcCount, before);
    EXPECT_EQ(mParts->GetPart(1)->mDef.mTop, 31);
}

TEST_F(Parts, SummaryLevelsComeFromTheSortOrder) {
    const HBSerialKey<5> table(3);
    HBSerialKey<5> noList;
    noList = KNull;
    DBSortSpec sort;
    for (int f : {11, 12, 13}) sort.mVector.emplace_back(DBSortSpec::kAscending, DBFieldSpec(table, HBSerialKey<5>(f), 1),
                                                         noList, DBFieldSpec(), Locale::Type(0));
    auto* set = new CursorTest::MemoryRowSet(mUser.get(), table, {1, 2, 3});
    DBRowSetPtr rows(set);
    // The row set gets its sort order here, before the cursor is asked for levels; those levels
    // are positions in this order.
    set->ReloadMetaTree(&sort, false);
    CursorTest::ScriptedCursor cursor(rows);
    // A sub-summary names its break field by the field's key, which is what ties the part to a
    // sort field.
    auto summary = [&](LayoutPart::PartType type, int field) {
        LayoutPart p(type, 20);
        HBKey<15> key;
        DBFieldSpec(table, HBSerialKey<5>(field), 1).GetFieldSpecKey(key);
        p.SetBreakKey(key);
        return p;
    };
    ASSERT_TRUE(mParts->AddPart(LayoutPart(LayoutPart::kHeader, 20)));
    ASSERT_TRUE(mParts->AddPart(LayoutPart(LayoutPart::kBody, 20)));
    ASSERT_TRUE(mParts->AddPart(summary(LayoutPart::kTrailingSubSummary, 12)));
    ASSERT_TRUE(mParts->AddPart(summary(LayoutPart::kTrailingSubSummary, 14)));
    LayoutPartListIter it(*mParts);
    EXPECT_EQ(it.FindSummaryLevel(2, cursor), 2);   // the second of three sort fields
    EXPECT_EQ(it.FindSummaryLevel(3, cursor), -1);  // not sorted on
    // The header gives level 0, unlike the body, which gives -1 just as an index past the last
    // part does.
    EXPECT_EQ(it.FindSummaryLevel(0, cursor), 0);
    EXPECT_EQ(it.FindSummaryLevel(1, cursor), -1);  // the body
    EXPECT_EQ(it.FindSummaryLevel(4, cursor), -1);
}

TEST_F(Parts, SavingTwiceReloadsEachPartOnce) {
    for (auto k : {LayoutPart::kHeader, LayoutPart::kBody, LayoutPart::kFooter}) ASSERT_TRUE(mParts->AddPart(LayoutPart(k, 25)));
    mParts->GetPart(1)->mPartObjects.mIndexes = {3, 1};
    mParts->Save(Items(), KCustomList);
    mParts->Save(Items(), KCustomList);
    // The second save has to replace the nodes of the first; adding to them would leave six.
    EXPECT_EQ(PartNodes().size(), 3u);
    LayoutPartList again;
    ASSERT_TRUE(again.Load(Items(), KCustomList, LayoutObjectListIter(*mObjects)));
    ASSERT_EQ(again.GetPartCount(), 3);
    for (short i = 0; i < 3; ++i) EXPECT_EQ(again.GetPart(i)->mDef.mPartType, mParts->GetPart(i)->mDef.mPartType);
    // The object list is empty in this test, so indexes come back as stored, unsorted and without
    // being checked against it.
    EXPECT_EQ(again.GetPart(1)->mPartObjects.mIndexes, (std::vector<short>{3, 1}));
    EXPECT_EQ(again.GetPart(2)->mDef.mTop, 50);
}

TEST_F(Parts, RecoveryDropsDamagedPartNodesAndLogsEach) {
    for (auto k : {LayoutPart::kHeader, LayoutPart::kBody, LayoutPart::kFooter, LayoutPart::kTrailingFixed})
        ASSERT_TRUE(mParts->AddPart(LayoutPart(k, 25)));
    mParts->Save(Items(), KCustomList);
    std::vector<Path> nodes = PartNodes();
    ASSERT_EQ(nodes.size(), 4u);
    // The first record does not begin with 37; the third takes no room.
    std::string first = Get(Join({&KCustomList, &nodes[0], &KType}));
    first[0] = 36;
    Put(Join({&KCustomList, &nodes[0], &KType}), first);
    std::string third = Get(Join({&KCustomList, &nodes[2], &KType}));
    // Byte 3 of the record holds the low part flags, and 0x20 is the bit for taking no room.
    third[3] = char(third[3] | 0x20);
    Put(Join({&KCustomList, &nodes[2], &KType}), third);
    RecoverInfo info;
    // Recovery works on the stored nodes and returns true when it changed something, which is why
    // the second run below has to return false.
    EXPECT_TRUE(mParts->Recover(Items(), KCustomList, info));
    int dropped = 0;
    for (const auto& line : info.mLog.GetLines()) dropped += line.id == 66;
    EXPECT_EQ(dropped, 2);
    EXPECT_EQ(PartNodes().size(), 2u);
    // The survivors end at the counter: nothing more to repair.
    RecoverInfo again;
    EXPECT_FALSE(mParts->Recover(Items(), KCustomList, again));
    // Loading again makes the kinds come from the repaired store: the header and footer are gone,
    // the body and the trailing fixed part remain.
    ASSERT_TRUE(mParts->Load(Items(), KCustomList, LayoutObjectListIter(*mObjects)));
    EXPECT_EQ(Kinds(), (std::vector<int>{4, 8}));
}

}  // namespace
}  // namespace Quarn
