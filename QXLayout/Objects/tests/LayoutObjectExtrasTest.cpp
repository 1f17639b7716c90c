/*
 * Checks what layout objects keep in the store beyond their own record: index lists, names,
 * calculations, sort orders, attributes, text, pictures, chart properties and triggers. The Extras
 * fixture holds one object list on the store's owner; its helpers write raw entries beneath an
 * object's data key, and the tests then read them back through the object's own loaders, so both
 * sides must agree on the paths. Recovery builds on Extras: a test fills the list, stores it under
 * the owner's node, damages it if need be and recovers it into a fresh list that takes the old
 * one's place. References to objects taken before a recovery must not be used after it.
 */
#include "QXLayout/Objects/LayoutObjectExtras.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Calc/DBCalc.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Catalogs/IndexList.h"
#include "DBEngine/Schema/DBLibrary.h"
#include "DBEngine/Values/DBBinaryData.h"
#include "DBEngine/Sessions/DBRecoverInfo.h"
#include "DBEngine/Sets/DBSortSpec.h"
#include "DBEngine/Values/DBData.h"
#include "Support/Text/Text.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "QXLayout/Objects/ScriptTrigger.h"
#include "QXLayout/tests/LayoutStoreSupport.h"
#include "QXLayout/tests/LayoutTestSupport.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/unistring.h"

namespace Quarn {
namespace {

using LayoutTest::Path;

// Gives each object a 10 by 10 rectangle, so objects at different tops have different bounds. The
// result belongs to no list until a test adds it.
LayoutObject Obj(unsigned char kind, float top = 0) {
    LayoutObject o(kind);
    o.mBoundsRect = CoordRect(CoordPoint(0, top), CoordSize(10, 10));
    return o;
}

// Widens one char to one 16-bit unit without decoding, so pass plain ASCII only. Where char is
// signed, a byte above 0x7F would be sign-extended to 0xFFxx.
unistring U(const char* s) {
    unistring u;
    while (*s) u += static_cast<unsigned short>(*s++);
    return u;
}

// Owns the list under test and the shortcuts to its stored entries. Objects are addressed by their
// index in mObjects, which the helpers look up afresh on each call.
class Extras : public LayoutTest::ItemStore {
protected:
    void SetUp() override {
        // The base class goes first because the list is built on mOwner.
        ItemStore::SetUp();
        mObjects = std::make_unique<LayoutObjectList>(*mOwner);
    }
    void TearDown() override {
        // The list goes before the base class takes down the store it was built on.
        mObjects.reset();
        ItemStore::TearDown();
    }
    // Adds the object and gives it a data key with a node under it.
    short AddWithKey(LayoutObject o) {
        const short i = mObjects->Add(o, nullptr);
        EXPECT_GE(i, 0);
        // Works on the object inside the list rather than on the parameter, since later calls look
        // the object up there by index.
        LayoutObject& added = *mObjects->GetObjPtr(i);
        added.MakeDataKey(*mObjects);
        EXPECT_TRUE(Items().PutNodeIfMissing(added.GetDataKey()));
        return i;
    }
    // The path of an entry directly beneath the object's data key. The object needs a data key by
    // then, from MakeDataKey or from a call that gives it one.
    Path Under(short i, const HBAbstractKey& word) {
        return Join({&mObjects->GetObjPtr(i)->GetDataKey(), &word});
    }
    // Writes the list as given, with no fitting to the object, so a test can store more or fewer
    // numbers than the object has room for. A second call for the same object replaces the first
    // list.
    void PutList(short i, const std::vector<short>& numbers) {
        IndexList list;
        list.mIndexes = numbers;
        list.Save(Items(), Under(i, KList));
    }
    // Made anew on each call, so it refers to the list mObjects holds at that moment, also after a
    // recovery has replaced it.
    LayoutObjectListIter Iter() { return LayoutObjectListIter(*mObjects); }
    // Returns the list as the object's loader fits it, which may be longer or shorter than the
    // stored one.
    std::vector<short> TabOrder(short i) {
        IndexList order;
        mObjects->GetObjPtr(i)->LoadTabOrderList(Iter(), order);
        return order.mIndexes;
    }
    // Held by pointer so that TearDown can drop it early and a recovery can put another list in
    // its place.
    std::unique_ptr<LayoutObjectList> mObjects;
};

TEST_F(Extras, TabOrderListsAreFittedToTheObject) {
    LayoutObject field = Obj(LayoutObject::kField);
    field.SetNumOfReps(3);
    const short f = AddWithKey(field);
    // Three repetitions take three entries: of five stored numbers the first three stay, and a
    // single 9 is filled up with -1 to three.
    PutList(f, {4, 5, 6, 7, 8});
    EXPECT_EQ(TabOrder(f), (std::vector<short>{4, 5, 6}));
    PutList(f, {9});
    EXPECT_EQ(TabOrder(f), (std::vector<short>{9, -1, -1}));
    // The stored {9} is still there, so the empty result comes from the repetition count alone.
    mObjects->GetObjPtr(f)->SetNumOfReps(-32768);  // no repetition at all
    EXPECT_EQ(TabOrder(f), (std::vector<short>{}));

    LayoutObject button = Obj(LayoutObject::kGroup);
    // A group marked as a button has room for one entry, so {2, 3} is cut to {2}.
    button.SetButtonMark(1);
    const short b = AddWithKey(button);
    PutList(b, {2, 3});
    EXPECT_EQ(TabOrder(b), (std::vector<short>{2}));
    // With nothing stored, the tab control still gets its one entry, filled with -1.
    const short bare = mObjects->Add(Obj(LayoutObject::kTabControl), nullptr);  // no data key
    EXPECT_EQ(TabOrder(bare), (std::vector<short>{-1}));
    const short r = AddWithKey(Obj(LayoutObject::kRectangle));
    // A rectangle has no tab order, so the stored 1 is ignored and the result is empty rather than
    // {-1}.
    PutList(r, {1});
    EXPECT_EQ(TabOrder(r), (std::vector<short>{}));

    // Reference lists belong to portals only.
    IndexList refs;
    // Starts with a number in it, to show that a refused load also empties the caller's list.
    refs.mIndexes = {7};
    EXPECT_FALSE(mObjects->GetObjPtr(f)->LoadReferenceList(Iter(), refs));
    EXPECT_TRUE(refs.mIndexes.empty());
    LayoutObject portal = Obj(LayoutObject::kPortal);
    const short p = AddWithKey(portal);
    ASSERT_TRUE(mObjects->GetObjPtr(p)->SaveIndexList(Iter(), IndexList{}));
    // The portal's reference list is read from the same KList entry that holds the tab order of
    // other kinds. It comes back as stored, with no fitting to a size.
    PutList(p, {1, 2});
    EXPECT_TRUE(mObjects->GetObjPtr(p)->LoadReferenceList(Iter(), refs));
    EXPECT_EQ(refs.mIndexes, (std::vector<short>{1, 2}));
}

TEST_F(Extras, CalculationNumbersInKeyOrder) {
    const short i = AddWithKey(Obj(LayoutObject::kField));
    // Stored as 2 and then 0, so that reading 0 first proves key order and not order of creation.
    // The name put beside them is no number and must not turn up among the calculations.
    ASSERT_TRUE(Items().PutNodeIfMissing(Under(i, HBInt16Key(2))));
    ASSERT_TRUE(Items().PutNodeIfMissing(Under(i, HBInt16Key(0))));
    ASSERT_TRUE(Items().Put(Under(i, KName), U("Total")));
    {
        LayoutObjCalcIndexIter calcs(Iter(), *mObjects->GetObjPtr(i));
        short n = -1;
        ASSERT_TRUE(calcs.GetNextCalcIndex(n));
        EXPECT_EQ(n, 0);
        ASSERT_TRUE(calcs.GetNextCalcIndex(n));
        EXPECT_EQ(n, 2);
        EXPECT_FALSE(calcs.GetNextCalcIndex(n));
    }
    EXPECT_EQ(mObjects->GetObjPtr(i)->GetObjectName(Iter()), U("Total"));
    EXPECT_TRUE(mObjects->GetObjPtr(i)->DeleteCalculation(Iter(), 2));
    // The first call removed the node, so the second has nothing to delete and says so.
    EXPECT_FALSE(mObjects->GetObjPtr(i)->DeleteCalculation(Iter(), 2));
    // Without a data key there is nowhere to look: the iterator ends at once and the name is
    // empty.
    const short bare = mObjects->Add(Obj(LayoutObject::kField), nullptr);
    LayoutObjCalcIndexIter none(Iter(), *mObjects->GetObjPtr(bare));
    short n = -1;
    EXPECT_FALSE(none.GetNextCalcIndex(n));
    EXPECT_EQ(mObjects->GetObjPtr(bare)->GetObjectName(Iter()), unistring());
}

TEST_F(Extras, PortalSortOrderGoesWithItsFlag) {
    LayoutObject portal = Obj(LayoutObject::kPortal);
    portal.SetPortalFlag(LayoutObject::kPortalSorted, true);
    const short p = AddWithKey(portal);
    DBSortSpec spec;
    // One descending entry is enough to tell the order read back from a default one.
    spec.mVector.emplace_back(DBSortSpec::kDescending, DBFieldSpec(HBSerialKey<5>(0x81), HBSerialKey<5>(3), 1),
                              HBSerialKey<5>{std::in_place, 0}, DBFieldSpec(), Locale::Type(0));
    ASSERT_TRUE(spec.Write(Items(), Under(p, KSortOrder)));
    LayoutObject& o = *mObjects->GetObjPtr(p);
    // This read fills the object's cache, which the steps below depend on.
    const DBSortSpec* read = o.GetSortSpec(Iter());
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(read->mVector.size(), 1u);
    EXPECT_TRUE(read->mVector[0].IsDescending());
    // Cleared, the flag drops the cached order: once the stored one is gone it stays gone.
    o.SetPortalFlag(LayoutObject::kPortalSorted, false);
    EXPECT_EQ(o.GetSortSpec(Iter()), nullptr);
    // The stored order goes only after the flag is cleared, and the flag is then set again. A
    // cache that had survived the clearing would still give the old order here.
    Items().Delete(Under(p, KSortOrder));
    o.SetPortalFlag(LayoutObject::kPortalSorted, true);
    EXPECT_EQ(o.GetSortSpec(Iter()), nullptr);
    // A field has no sort order, whatever its data key.
    EXPECT_EQ(mObjects->GetObjPtr(AddWithKey(Obj(LayoutObject::kField)))->GetSortSpec(Iter()), nullptr);
}

TEST_F(Extras, ValidateChecksIndexesAndKeys) {
    const short rect = mObjects->Add(Obj(LayoutObject::kRectangle), nullptr);
    LayoutObject& o = *mObjects->GetObjPtr(rect);
    EXPECT_TRUE(o.Validate(Iter()));
    // The list holds one object, so the count is 1 and the highest valid index is 0. The value -1
    // stands for no portal and passes.
    o.portalIndex = mObjects->GetCount();  // one past the last object
    EXPECT_FALSE(o.Validate(Iter()));
    o.portalIndex = -1;
    o.SetDataKey(HBSerialKey<5>(40));  // an item key with no node
    EXPECT_FALSE(o.Validate(Iter()));
    // Only the node was missing: once it exists, the same key validates.
    ASSERT_TRUE(Items().PutNodeIfMissing(HBSerialKey<5>(40)));
    EXPECT_TRUE(o.Validate(Iter()));
    LayoutObject group = Obj(LayoutObject::kGroupEnd);
    // No node 41 exists, and the marker still validates, unlike the rectangle with key 40 above.
    group.SetDataKey(HBSerialKey<5>(41));  // groups keep no extras of their own
    EXPECT_TRUE(mObjects->GetObjPtr(mObjects->Add(group, nullptr))->Validate(Iter()));

    LayoutObject field = Obj(LayoutObject::kField);
    // This field is never added to the list; validating needs only the iterator to reach the
    // store.
    field.SetFieldSpec(DBFieldSpec(HBSerialKey<5>(0x81), HBSerialKey<5>(2), 1));
    EXPECT_TRUE(field.Validate(Iter()));
    HBKey<3> notSerial{std::in_place, 2, 2, 0x01};
    // The field passed just before, so the value list key alone turns the result to false.
    field.SetValueListKey(notSerial);
    EXPECT_FALSE(field.Validate(Iter()));

    // One descriptor is used for all the loads. A failed load leaves a filler object in it, and a
    // later good load sets both index and object again.
    LayoutObjDescriptor d;
    EXPECT_FALSE(d.Load(Iter(), -1));
    EXPECT_EQ(d.objIndex, -1);
    EXPECT_FALSE(d.Load(Iter(), mObjects->GetCount()));
    EXPECT_EQ(d.obj.objType, LayoutObject::kFiller);
    EXPECT_TRUE(d.Load(Iter(), rect));
    EXPECT_EQ(d.objIndex, rect);
    EXPECT_EQ(d.obj.objType, LayoutObject::kRectangle);
}

TEST_F(Extras, DuplicateCopiesExtrasUnderANewKey) {
    TLayoutObjectAttrs attrs;
    attrs.fontHeight = 17;
    LayoutObject field = Obj(LayoutObject::kField);
    field.SetNumOfReps(1);
    // Added with attributes instead of through AddWithKey; the tab order and the name then go
    // beneath the data key the field has from this.
    const short f = mObjects->Add(field, &attrs);
    ASSERT_GE(f, 0);
    PutList(f, {3});
    ASSERT_TRUE(Items().Put(Under(f, KName), U("Name")));
    LayoutObject graphic = Obj(LayoutObject::kGraphic);
    const short g = mObjects->Add(graphic, nullptr);
    // A graphic's picture is named by a library key in the object itself, so its copy must carry
    // the same key rather than a new one.
    mObjects->GetObjPtr(g)->SetLibraryKey(HBSerialKey<5>(9));

    LayoutObjectListIter source(*mObjects);
    // Attributes and name are copied either way. Only the index list depends on the flag: with one
    // repetition the copy reads {3} when lists are kept and {-1} when not.
    for (const bool keepLists : {false, true}) {
        const short copy = mObjects->Duplicate(source, f, keepLists);
        ASSERT_GE(copy, 0);
        const LayoutObject& o = *mObjects->GetObjPtr(copy);
        EXPECT_NE(o.GetDataKey(), mObjects->GetObjPtr(f)->GetDataKey());
        TLayoutObjectAttrs read;
        ASSERT_TRUE(o.GetExtendedAttrs(*mObjects, read));
        EXPECT_EQ(read.fontHeight, 17);
        EXPECT_EQ(o.GetObjectName(Iter()), U("Name"));
        EXPECT_EQ(TabOrder(copy), keepLists ? std::vector<short>{3} : std::vector<short>{-1});
    }
    const short copy = mObjects->Duplicate(source, g, false);
    EXPECT_EQ(mObjects->GetObjPtr(copy)->GetLibraryKey(), HBSerialKey<5>(9));
    // An index outside the source list is refused with -1, both below the first object and one
    // past the last.
    EXPECT_EQ(mObjects->Duplicate(source, -1, false), -1);
    EXPECT_EQ(mObjects->Duplicate(source, mObjects->GetCount(), false), -1);

    // Into another list: the extras follow.
    LayoutObjectList other(*mOwner);
    // The target list is empty, so the copy gets index 0. The iterator still names the source
    // list, from which the extras are read.
    const short there = other.Duplicate(source, f, false);
    ASSERT_EQ(there, 0);
    TLayoutObjectAttrs read;
    EXPECT_TRUE(other.GetObjPtr(0)->GetExtendedAttrs(other, read));
    EXPECT_EQ(read.fontHeight, 17);
}

TEST_F(Extras, StoredTextTriggersAndDependentFields) {
    const short text = mObjects->Add(Obj(LayoutObject::kText), nullptr);
    LayoutObject& o = *mObjects->GetObjPtr(text);
    DBData value;
    ASSERT_EQ(value.SetAsText(std::string("Hello <<Name>>"), Locale(Locale::kEnglish), kDBText), 0);
    // The text object has no data key yet; saving gives it one, as the next check shows.
    ASSERT_EQ(o.SaveData(Iter(), value), 0);
    EXPECT_FALSE(o.GetDataKey().IsEmpty());
    DBData back;
    ASSERT_EQ(o.LoadData(Iter(), back), 0);
    EXPECT_TRUE(back.GetAsText().GetTextBuffer() == value.GetAsText().GetTextBuffer());
    DBData none;
    // An object that never stored text loads without error and gives empty text, so callers need
    // not treat it as a failure.
    EXPECT_EQ(mObjects->GetObjPtr(mObjects->Add(Obj(LayoutObject::kText), nullptr))->LoadData(Iter(), none), 0);
    EXPECT_EQ(none.GetAsText().GetLength(), 0u);

    // Triggers: only kinds that carry them, and only with a data key; a cache built without
    // calculations is rebuilt when they are asked for.
    EXPECT_FALSE(mObjects->GetObjPtr(mObjects->Add(Obj(LayoutObject::kRectangle), nullptr))
                     ->LoadScriptTriggerCache(Iter(), false, false));
    const short field = AddWithKey(Obj(LayoutObject::kField));
    LayoutObject& f = *mObjects->GetObjPtr(field);
    EXPECT_TRUE(f.LoadScriptTriggerCache(Iter(), false, false));
    ASSERT_NE(f.GetTriggerCache(), nullptr);
    EXPECT_FALSE(f.GetTriggerCache()->WithText());
    // No trigger is stored, so the answer is null. The call still replaces the cache made without
    // text by one with it, which is what the next checks look at.
    EXPECT_EQ(f.GetScriptTrigger(Iter(), 1, true), nullptr);
    ASSERT_NE(f.GetTriggerCache(), nullptr);
    EXPECT_TRUE(f.GetTriggerCache()->WithText());

    LayoutObject chart = Obj(LayoutObject::kExternalChart);
    const short c = mObjects->Add(chart, nullptr);
    // Two fields with different keys and repetitions, so the comparison below also catches a
    // change of order.
    std::vector<DBFieldSpec> specs = {DBFieldSpec(HBSerialKey<5>(0x81), HBSerialKey<5>(2), 1),
                                      DBFieldSpec(HBSerialKey<5>(0x90), HBSerialKey<5>(0x4000), 7)};
    std::vector<DBFieldSpec> read;
    EXPECT_FALSE(mObjects->GetObjPtr(c)->GetExternalDependentFieldSpecList(Iter(), read));
    // Works on a chart without a data key; before this call the read reports that there is no
    // list.
    EXPECT_TRUE(mObjects->GetObjPtr(c)->SetExternalDependentFieldSpecList(Iter(), specs));
    EXPECT_TRUE(mObjects->GetObjPtr(c)->GetExternalDependentFieldSpecList(Iter(), read));
    EXPECT_EQ(read, specs);
}

// A chart's properties as its owner keeps them: a count and that many bytes.
struct Bytes : ExternalObjProperties {
    std::string bytes;
    // Sizes the string to the stored count before reading into it, then reports whether that many
    // bytes were there. After a short read the string still has the full announced length.
    bool Read(SwapIStream& in) override {
        uint16_t n = 0;
        in.GetSwapped(n);
        bytes.assign(n, '\0');
        return static_cast<bool>(in.GetBytes(bytes.data(), n));
    }
    bool Write(SwapOStream& out) const override {
        // The count has 16 bits, so the form holds at most 65535 bytes.
        out.PutSwapped(uint16_t(bytes.size()));
        out.PutBytes(bytes.data(), bytes.size());
        return out.GetOStream().good();
    }
};

TEST_F(Extras, ExternalPropertiesAndPortalFilters) {
    const short c = mObjects->Add(Obj(LayoutObject::kExternalChart), nullptr);
    LayoutObject& chart = *mObjects->GetObjPtr(c);
    Bytes props, read;
    EXPECT_FALSE(chart.GetExternalProperties(Iter(), read));
    props.bytes = "pie, 3 series";
    ASSERT_TRUE(chart.SetExternalProperties(Iter(), props));
    ASSERT_TRUE(chart.GetExternalProperties(Iter(), read));
    EXPECT_EQ(read.bytes, props.bytes);
    // The cut-short value fails the owner's read.
    Path at;
    // The place where the chart keeps its properties; writing here directly goes around
    // SetExternalProperties and its well-formed output.
    at.Concat(chart.GetDataKey(), KExternalOptions, HBInt16Key(10));
    // The count says 9 but only 3 bytes follow. The literal is split because a, b and c are hex
    // digits and would otherwise join the \x09 escape; the length 5 is given because the first
    // byte is zero.
    ASSERT_TRUE(Items().Put(at, "\x00\x09" "abc", 5));
    EXPECT_FALSE(chart.GetExternalProperties(Iter(), read));

    LayoutObject portal = Obj(LayoutObject::kPortal);
    const short p = AddWithKey(portal);
    LayoutObject& o = *mObjects->GetObjPtr(p);
    // Without the flag the portal has no filter calculation. The flag alone does not supply one
    // either, so callers must expect null in both cases.
    EXPECT_EQ(o.GetFilterCalc(Iter()), nullptr);
    o.SetPortalFlag(LayoutObject::kPortalFiltered, true);
    EXPECT_EQ(o.GetFilterCalc(Iter()), nullptr);  // flagged, but none stored
    EXPECT_EQ(o.GetFilterCalcTree(Iter()), nullptr);
    EXPECT_EQ(mObjects->GetObjPtr(c)->GetField(Iter()), nullptr);  // not a field
}

// Adds the trip through the store: Store writes the list, Recover reads and repairs it, and
// StoredBytes shows what is there now. Each grabs the owner's position and releases it again
// before returning.
class Recovery : public Extras {
protected:
    // The list stored where a layout keeps it: under KList of the owner's node.
    bool Store() {
        HBPosition node;
        // A position that was not grabbed must not be released, so this returns before the
        // release.
        if (!mObjects->GrabOwnerPos(node)) return false;
        const bool ok = mObjects->Save(node, KList);
        mObjects->ReleaseOwnerPos(node);
        return ok;
    }
    // Recovers into a new list and makes that the fixture's list, so later checks see the
    // recovered objects. Returns whether recovery changed anything. The old list is destroyed
    // here, along with every reference into it.
    bool Recover(RecoverInfo& info, DBLibraryRecoverer* library = nullptr) {
        HBPosition node;
        EXPECT_TRUE(mObjects->GrabOwnerPos(node));
        auto list = std::make_unique<LayoutObjectList>(*mOwner);
        const bool changed = list->Recover(node, KList, info, library);
        mObjects->ReleaseOwnerPos(node);
        mObjects = std::move(list);
        return changed;
    }
    std::string StoredBytes() {
        HBPosition node;
        EXPECT_TRUE(mObjects->GrabOwnerPos(node));
        unsigned char buffer[8192];
        uint32_t size = 0;
        const int found = node.Get(KList, buffer, size, sizeof buffer);
        mObjects->ReleaseOwnerPos(node);
        return found == HBPosition::kValue ? std::string(reinterpret_cast<char*>(buffer), size) : "<none>";
    }
    // Keeps the order of the log, so comparing with a vector checks the sequence of messages and
    // not only which ones occur.
    static std::vector<unsigned long long> Logged(const RecoverInfo& info) {
        std::vector<unsigned long long> ids;
        for (const DBLogger::Line& line : info.mLog.GetLines()) ids.push_back(line.id);
        return ids;
    }
    // Lays a group out as the list keeps it: end marker first, then the members, then the group
    // object. An intact group of two members has the count 4, since both markers are included;
    // passing another count forges a damaged one.
    void AddGroup(std::vector<LayoutObject> members, int16_t count) {
        LayoutObject end = Obj(LayoutObject::kGroupEnd), group = Obj(LayoutObject::kGroup);
        end.SetNumOfObjs(count);
        group.SetNumOfObjs(count);
        CoordRect all;
        for (const LayoutObject& m : members) all.Union(m.mBoundsRect);
        // Both markers get the union of the members' rectangles, so recovery finds nothing stale
        // unless a test changes it afterwards.
        end.mBoundsRect = group.mBoundsRect = all;
        mObjects->Add(end, nullptr);
        for (const LayoutObject& m : members) mObjects->Add(m, nullptr);
        mObjects->Add(group, nullptr);
    }
};

TEST_F(Recovery, SavesTheStoredFormAndLoadsItBack) {
    AddWithKey(Obj(LayoutObject::kField));
    AddGroup({Obj(LayoutObject::kRectangle, 1), Obj(LayoutObject::kOval, 2)}, 4);
    ASSERT_TRUE(Store());
    StringSwapStream expected;
    ASSERT_TRUE(mObjects->SaveTo(expected));
    EXPECT_EQ(LayoutTest::ToHex(StoredBytes()), LayoutTest::ToHex(expected.str()));
    // The value begins with the object count in two bytes, high byte first: one field and the four
    // objects of the group make 5.
    EXPECT_EQ(StoredBytes().substr(0, 2), LayoutTest::Hex("0005"));
    HBPosition node;
    ASSERT_TRUE(mObjects->GrabOwnerPos(node));
    LayoutObjectList back(*mOwner);
    back.Load(node, KList, false);
    mObjects->ReleaseOwnerPos(node);
    ASSERT_EQ(back.GetCount(), 5);
    // The data key is part of the stored object, so the loaded field still finds its extras.
    EXPECT_EQ(back.GetObjPtr(0)->GetDataKey(), mObjects->GetObjPtr(0)->GetDataKey());
}

TEST_F(Recovery, AnIntactListIsNotSaved) {
    AddWithKey(Obj(LayoutObject::kField));
    AddGroup({Obj(LayoutObject::kRectangle, 1), Obj(LayoutObject::kOval, 2)}, 4);
    ASSERT_TRUE(Store());
    RecoverInfo info;
    // False means no change; without damage there must also be no log line and no lost object.
    EXPECT_FALSE(Recover(info));
    EXPECT_TRUE(info.mLog.GetLines().empty());
    EXPECT_EQ(mObjects->GetCount(), 5);
}

TEST_F(Recovery, RepairsKeysCounterObjectsAndGroups) {
    const short keyed = AddWithKey(Obj(LayoutObject::kText));  // data key 1
    LayoutObject gone = Obj(LayoutObject::kRectangle);
    // Marked as deleted but still in its place at index 1, so the stored list holds seven objects
    // before recovery.
    gone.flags |= LayoutObject::kDeleted;
    mObjects->Add(gone, nullptr);
    LayoutObject portal = Obj(LayoutObject::kPortal);
    mObjects->Add(portal, nullptr);
    // The list is text 0, deleted rectangle 1, portal 2 and then the group from 3 to 6, so 999 is
    // far outside it.
    mObjects->GetObjPtr(2)->portalIndex = 999;  // names no object
    AddGroup({Obj(LayoutObject::kRectangle, 1), Obj(LayoutObject::kOval, 50)}, 9);  // a forged count
    // Index 3 is the group's end marker; the group object at 6 keeps its correct rectangle.
    mObjects->GetObjPtr(3)->mBoundsRect = CoordRect();  // and a stale rectangle
    ASSERT_TRUE(Store());
    // An entry under no item key, an item far past the counter, and the counter behind it.
    ASSERT_TRUE(Items().Put(HBInt16Key(0xFFFF), "x", 1));
    ASSERT_TRUE(Items().PutNodeIfMissing(HBSerialKey<5>(50)));
    // The counter is set back to 3 although item 50 exists, so keys counted up from it would in
    // time run into that item.
    ASSERT_TRUE(Items().Put(KSerNum, HBSerialKey<5>(3)));

    RecoverInfo info;
    EXPECT_TRUE(Recover(info));
    EXPECT_EQ(Logged(info), (std::vector<unsigned long long>{67, 93, 67, 67}));
    // The code belongs to the second message, the one with id 93.
    EXPECT_EQ(info.mLog.GetLines()[1].code, 8475);
    // The deleted object and the portal are gone; the group's brackets are put right
    // once its count no longer holds (rebuilding counts the marker as an opener).
    EXPECT_EQ(mObjects->GetObjPtr(0)->GetDataKey(), mObjects->GetObjPtr(keyed)->GetDataKey());
    EXPECT_EQ(Get(HBInt16Key(0xFFFF)), "<none>");
    // Seven stored objects less the deleted one and the portal leave the text and the four of the
    // group, whose end marker has moved from index 3 to 1.
    EXPECT_EQ(mObjects->GetCount(), 5);
    EXPECT_EQ(mObjects->GetObjPtr(1)->GetNumOfObjs(), 4);
    HBSerialKey<5> issued{std::in_place, 0};
    // Asks for a real key, which shows that the counter has been raised past the highest item
    // found: 50 gives 51.
    mObjects->MakeDataKey(issued);
    EXPECT_EQ(issued, HBSerialKey<5>(51));  // never an existing key again
    // What was saved loads as what recovery left.
    StringSwapStream now;
    ASSERT_TRUE(mObjects->SaveTo(now));
    EXPECT_EQ(LayoutTest::ToHex(StoredBytes()), LayoutTest::ToHex(now.str()));
    // A second pass finds nothing more.
    RecoverInfo again;
    // Recovery must settle in one pass; a repair that left something to correct would be saved and
    // logged again each time.
    EXPECT_FALSE(Recover(again));
    EXPECT_TRUE(again.mLog.GetLines().empty());
}

// A picture saved by a graphic goes to the file's library; recovery counts one reference
// for each graphic that shows it, which the library's recount then stores.
TEST_F(Recovery, CountsEachGraphicsPictureInTheLibrary) {
    // Declared first and so destroyed last, after the recoverer and the library below.
    LockTest::ScriptedLockManager locks;
    DBLibrary::InstallContainerLibrary();
    const short g = mObjects->Add(Obj(LayoutObject::kGraphic), nullptr);
    DBData picture;
    ASSERT_EQ(picture.GetBinaryData(true)->Add(QuadChar("JPEG"), 4, "\xFF\xD8\xFF\xD9"), 0);
    ASSERT_EQ(mObjects->GetObjPtr(g)->SaveData(Iter(), picture), 0);
    // Saving the picture leaves its library key in the graphic, where recovery later finds it.
    const HBSerialKey<5> member = mObjects->GetObjPtr(g)->GetLibraryKey();
    ASSERT_FALSE(member.IsEmpty());
    {
        LayoutObjectListIter source(*mObjects);
        // The two copies share the original's library member, so three graphics now show one
        // picture.
        ASSERT_GE(mObjects->Duplicate(source, g, false), 0);
        ASSERT_GE(mObjects->Duplicate(source, g, false), 0);
    }
    DBData shown;
    // Index 2 is the second copy; it loads the picture through the shared key, with no save of its
    // own.
    ASSERT_EQ(mObjects->GetObjPtr(2)->LoadData(Iter(), shown), 0);
    ASSERT_NE(shown.GetBinaryData(), nullptr);
    EXPECT_EQ(shown.GetBinaryData()->GetLibraryKey(), member);
    ASSERT_TRUE(Store());

    const HBSerialKey<5> unknown(0);
    DBLibraryRecoverer recoverer(*mUser, unknown);
    RecoverInfo info;
    // The list itself is intact, so nothing changes in it. The recoverer has still collected the
    // references of its graphics along the way.
    EXPECT_FALSE(Recover(info, &recoverer));
    unsigned long corrected = 0;
    // Runs after Recover, because the references to store are collected there. One member is
    // corrected, not three, as all three graphics name the same one.
    ASSERT_EQ(recoverer.ApplyReferenceCountDeltas(corrected), 0);
    EXPECT_EQ(corrected, 1u);
    EXPECT_TRUE(recoverer.GetStranded().empty());
    DBLibrary library(*mUser, unknown);
    DBLibraryMember stored(library, member);
    // The original and its two copies make 3, read through a library object created after the
    // recount.
    EXPECT_EQ(stored.GetReferenceCount(), 3);
}

}  // namespace
}  // namespace Quarn
