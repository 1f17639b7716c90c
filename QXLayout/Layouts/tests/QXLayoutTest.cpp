// The layout definition record byte by byte, the layout member (lazy lists, access
// levels, the deferred bin against the library's stored counts) and the layout catalog
// (index list, hidden layouts, folders, access, recovery).
#include "QXLayout/Layouts/QXLayout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Calc/tests/CalcSchemaSupport.h"
#include "DBEngine/Schema/DBLibrary.h"
#include "DBEngine/Sessions/DBRecoverInfo.h"
#include "Support/Runtime/Task.h"
#include "DBEngine/ValueLists/tests/ValueListTestSupport.h"
#include "QXLayout/Layouts/QXLayoutCatalog.h"

namespace Quarn {
namespace {

using ValueListTest::KeyBytes;
using ValueListTest::Path;
using ValueListTest::U;
using Def = QXLayout::LayoutDef;

// Writes two digits per byte, high nibble first, so 0x2F becomes "2F". A byte offset in a record
// is therefore twice as far along in the text: byte 18 starts at digit 36.
std::string Hex(const unsigned char* p, size_t n) {
    static const char* d = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < n; ++i) out += {d[p[i] >> 4], d[p[i] & 15]};
    return out;
}

TEST(LayoutDef, DefaultsAreStoredByteForByteInFullAndShortForm) {
    const Def d;
    unsigned char raw[Def::kFullSize];
    d.ToBytes(raw, true);
    // Numbers are stored high byte first and sizes as 32-bit floats, so each 42100000 is 36.0, the
    // default left and top margin. The margins take bytes 24 to 39, the grid style 40 to 45 and
    // the custom row height 46 to 49; the record ends at byte 54.
    const std::string golden =
        "00F30020" "020100000000" "0201000000000000" "00000000" "0002" "42100000" "42100000" "00000000"
        "00000000" "02FF" "80808000" "00000000" "00000000";
    EXPECT_EQ(Hex(raw, Def::kFullSize), golden);
    unsigned char shortForm[Def::kShortSize];
    d.ToBytes(shortForm, false);
    // The short form is the full form cut after 18 bytes (36 digits), not a layout of its own.
    // Moving a field within those first 18 bytes changes both forms.
    EXPECT_EQ(Hex(shortForm, Def::kShortSize), golden.substr(0, 36));

    // The short form read into defaults: margins 0 beyond its end, the grid one point.
    Def back;
    // Clearing the flags first proves that they come from the record and not from the constructor.
    // Fields past byte 18 are handled in two ways: the column count keeps its default of 2, while
    // the margins go from their default of 36 to 0.
    back.mFlags = 0;
    back.FromBytes(shortForm, Def::kShortSize);
    EXPECT_EQ(back.mFlags, 0x00F30020u);
    EXPECT_EQ(back.mColumnCount, 2);
    EXPECT_EQ(back.mColumnWidth.mValue, 0);
    EXPECT_EQ(back.mFixedMargins, CoordRect(CoordPoint(0, 0), CoordSize(0, 0)));
    EXPECT_EQ(back.mGridStyle, (LineStyle{2, 1, 0x00808080}));

    // The colour is the one value written low byte first: 0x00112233 is stored as 33 22 11 00,
    // beginning at byte 42, just behind the two bytes that open the grid style.
    Def grid;
    grid.mGridStyle.lineColor = 0x00112233;  // red 33, green 22, blue 11
    grid.ToBytes(raw, true);
    EXPECT_EQ(Hex(raw + 42, 4), "33221100");
}

// A record may end anywhere, even inside a field, and each field is then taken or left on its own.
// What the record does not reach keeps the value the object had before the read, except the
// margins, which become 0.
TEST(LayoutDef, CutRecordKeepsTheFieldsItCovers) {
    Def stored;
    stored.mFlags = 0x1234;
    stored.mColumnCount = 5;
    stored.mColumnWidth = Coord(90);
    stored.mFixedMargins = CoordRect(CoordPoint(12, 0), CoordSize(7, 8));
    stored.mCustomRowHeight = Coord(33);
    unsigned char raw[Def::kFullSize];
    stored.ToBytes(raw, true);
    Def read;
    // A value that is neither the default nor the stored 33 shows which one survives. The row
    // height starts at byte 46, outside the 30 bytes read, so 4 must remain.
    read.mCustomRowHeight = Coord(4);
    // Thirty bytes cover the flags, the column fields and the left margin in bytes 24 to 27, and
    // end in the middle of the top margin. Width and height, stored as 7 and 8, lie wholly beyond
    // the cut and read as 0.
    read.FromBytes(raw, 30);
    EXPECT_EQ(read.mFlags, 0x1234u);
    EXPECT_EQ(read.mColumnCount, 5);
    EXPECT_EQ(read.mColumnWidth.mValue, 90);
    EXPECT_EQ(read.mFixedMargins.mTopLeft.mX.mValue, 12);
    EXPECT_EQ(read.mFixedMargins.mWidthHeight, CoordSize(0, 0));
    EXPECT_EQ(read.mCustomRowHeight.mValue, 4);
    EXPECT_EQ(read.mGridStyle.lineWidth, 1);
}

TEST(LayoutDef, ViewStylesAndFolderStatesFollowTheFlags) {
    Def d;
    struct ViewRow { uint32_t flags; QXLayout::ViewStyle style; };
    // The table view is recognised by 0x4000 together with 0x200, and the list view by 0x200
    // alone. The 0x4000 bit has to be looked at first, or 0x4200 would pass for a list.
    for (const ViewRow r : {ViewRow{0x4200, QXLayout::kTableView}, ViewRow{0x200, QXLayout::kListView}, ViewRow{0, QXLayout::kFormView}}) {
        d.mFlags = r.flags;
        EXPECT_EQ(d.GetDefaultViewStyle(), r.style) << r.flags;
    }
    struct FolderRow { uint32_t before; long state; uint32_t after; };
    // The folder state lives in the two bits 0x18000000, and state 5 is stored there as both bits
    // set. Setting a state replaces the old one instead of adding to it: 0x10000000 with state 1
    // gives 0x08000000. Other bits stay, as 0x2000 does in the last row.
    for (const FolderRow r : {FolderRow{0x10000000, 1, 0x08000000}, FolderRow{0, 5, 0x18000000}, FolderRow{0x08000000, 2, 0x10000000},
                              FolderRow{0x18002000, 0, 0x2000}}) {
        d.mFlags = r.before;
        d.SetFolderState(r.state);
        EXPECT_EQ(d.mFlags, r.after) << r.state;
    }
    d.mFlags = 0x18002000;
    // Reading the state returns more than was set: the 0x2000 flag comes along with it, so
    // 0x18002000 gives 0x2000 + 5. Code that compares the result with a plain state has to mask
    // that bit out.
    EXPECT_EQ(d.GetFolderState(), 0x2005);
}

// Fixture with one file, "layouts.qx7", and one layout catalog on its user. Tests make their own
// short-lived QXLayout objects on that shared catalog, so whatever the catalog caches carries over
// from one step to the next within a test.
class Layouts : public ValueListTest::ValueListAccess {
protected:
    void SetUp() override {
        ValueListAccess::SetUp();
        mOpen = &MakeFile("layouts.qx7");
        mCatalog = std::make_unique<QXLayoutCatalog>(*mOpen->user);
    }
    void TearDown() override {
        // The catalog holds on to the file's user, so it has to go before the base class tears the
        // files down.
        mCatalog.reset();
        ValueListAccess::TearDown();
    }
    // Creates, names and commits a layout, and returns a copy of its key because the layout object
    // ends here. Flags are set only when they differ from the default, so a plain layout is
    // committed without touching its definition. Failures are reported with EXPECT, since ASSERT
    // cannot be used in a function that returns a value.
    HBSerialKey<7> AddLayout(const char* name, uint32_t flags = 0x00F30020) {
        QXLayout layout(*mCatalog, KNull);
        EXPECT_EQ(layout.Create(nullptr), 0);
        EXPECT_EQ(layout.SetName(U(name)), 0);
        if (flags != 0x00F30020) layout.SetFlags(long(flags), false);
        EXPECT_EQ(layout.Commit(true, nullptr), 0);
        HBSerialKey<7> key;
        key = layout.GetKey();
        return key;
    }
    // The layout access levels of a privilege set for the user, with its file options.
    void RestrictLayouts(uint16_t options, const std::vector<std::pair<HBSerialKey<7>, int>>& levels, bool clear = true) {
        // The user holds a bare pointer to the set, so it is cleared before the set is destroyed.
        // The new set is then built and committed with no restriction in force, and is attached
        // only when complete.
        mOpen->user->mSet = nullptr;
        mSet.reset();
        if (!mPrivileges) {
            mPrivileges = std::make_unique<DBPrivilegesCatalog>(*mOpen->user);
            ASSERT_EQ(mPrivileges->Create(nullptr), 0);
            ASSERT_EQ(mPrivileges->Commit(true, nullptr), 0);
        }
        mSet = std::make_unique<DBPrivilegeSet>(*mPrivileges, KUnknown);
        ASSERT_EQ(mSet->Create(nullptr), 0);
        // The counter gives every set a name of its own, as one test may call this several times
        // on the same privileges catalog.
        ASSERT_EQ(mSet->SetName(U(("Clerks " + std::to_string(++mSets)).c_str())), 0);
        // Some option bits are kept inverted in the file, so the word is flipped with the same
        // mask before it is stored, high byte first. Writing the options directly would switch
        // those bits the wrong way round.
        const uint16_t stored = options ^ DBPrivilegeSet::kStoredInversion;
        const char word[2] = {char(stored >> 8), char(stored)};
        mSet->SetMemberData(DBPrivilegeSet::kOptionsKey, word, 2);
        DBPrivilegeSet::AccessQuad catalogWide;
        // A set that allows new layouts must allow modifying them too.
        catalogWide.q[0] = (options & QXLayout::kManageLayouts) ? 3 : 1;
        mSet->SetApplicationAccess(KLayoutDefs, catalogWide);
        // Levels as the tests use them: 1 shuts a layout off, 2 lets it be loaded but not edited,
        // 3 allows editing. Each entry is keyed by the layout catalog's key joined with the
        // layout's own key bytes. Layouts not listed have no entry of their own in the set.
        for (const auto& [member, level] : levels) {
            Path key;
            key = KLayoutDefs;
            ASSERT_TRUE(key.ConjoinData(member.Bytes()));
            DBPrivilegeSet::AccessQuad quad;
            quad.q[0] = level;
            quad.q[1] = level;
            mSet->SetApplicationAccess(key, quad);
        }
        ASSERT_EQ(mSet->Commit(true, nullptr), 0);
        mOpen->user->mSet = mSet.get();
        // The catalog remembers access answers, so without this the new set would not show yet.
        // Callers pass false to see exactly that.
        if (clear) mCatalog->ClearCachedData();
    }
    // A picture of the file's library with a stored count; its key.
    HBSerialKey<7> AddPicture(int32_t count) {
        HBSerialKey<5> fileLibrary;
        fileLibrary = KUnknown;
        DBLibrary library(*mOpen->user, fileLibrary);
        DBLibraryMember member(library, KNull);
        EXPECT_EQ(member.Create(nullptr), 0);
        EXPECT_EQ(member.Commit(true, nullptr), 0);
        // The adjustment returns the resulting count, so comparing it with the amount added also
        // checks that a new member starts at zero. The member is committed first, so that there is
        // a stored picture to count on.
        EXPECT_EQ(member.AdjustReferenceCount(count), count);
        HBSerialKey<7> key;
        key = member.GetKey();
        return key;
    }
    // Builds a new library and member on every call, so the answer does not depend on objects a
    // test still holds.
    int32_t Count(const HBAbstractKey& picture) {
        HBSerialKey<5> fileLibrary;
        fileLibrary = KUnknown;
        DBLibrary library(*mOpen->user, fileLibrary);
        DBLibraryMember member(library, picture);
        return member.GetReferenceCount();
    }
    // The layout's node in the database file.
    Path NodeOf(const QXLayout& layout) {
        Path path;
        layout.GetKeyPath(path);
        return path;
    }
    // Writes straight into the file's storage, past the layout and its catalog. Neither is told,
    // so anything they have already loaded or indexed stays as it was.
    void PutStored(const Path& node, const HBAbstractKey& key, const unistring& text) {
        HBPosition root, pos;
        ASSERT_TRUE(root.SetAnchorToRoot(mOpen->storage.get()));
        ASSERT_TRUE(pos.GetAnchor(root, node));
        ASSERT_TRUE(pos.Put(key, text));
    }
    std::vector<std::string> Listed(bool all) {
        std::vector<std::string> names;
        HBSerialKey<7> key;
        // Positions start at 1, and the walk ends at the first one the catalog cannot answer. With
        // all set, hidden layouts are listed too; folder markers are left out either way.
        for (unsigned short i = 1; mCatalog->GetLayoutKey(i, key, all, nullptr); ++i)
            names.push_back(ValueListTest::Std(mCatalog->GetMemberName(key)));
        return names;
    }

    OpenFile* mOpen = nullptr;
    int mSets = 0;
    std::unique_ptr<QXLayoutCatalog> mCatalog;
};

TEST_F(Layouts, MissingDefinitionGivesDefaultsAndNamesComeFromTheIndex) {
    const HBSerialKey<7> key = AddLayout("Alpha");
    QXLayout layout(*mCatalog, key);
    // The layout's own name is changed behind the index's back: an unopened layout
    // answers from the index without reading its node.
    PutStored(NodeOf(layout), KName, U("Beta"));
    EXPECT_EQ(ValueListTest::Std(layout.GetName()), "Alpha");
    // Asking for the definition loads the layout from its node, and from then on the name comes
    // from there as well. The order of the two name checks matters: "Alpha" can only be seen
    // before this call.
    const Def& def = layout.GetLayoutDef();
    EXPECT_EQ(def.mFlags, 0x00F30020u);
    EXPECT_EQ(def.mColumnCount, 2);
    EXPECT_EQ(def.mFixedMargins, CoordRect(CoordPoint(36, 36), CoordSize(0, 0)));
    EXPECT_EQ(ValueListTest::Std(layout.GetName()), "Beta");
}

TEST_F(Layouts, SettersStoreWhileEditingAndRoundHeaderSizes) {
    const HBSerialKey<7> key = AddLayout("Alpha");
    QXLayout layout(*mCatalog, key);
    ASSERT_EQ(layout.Open(), 0);
    // The setter does not store the flags as given: asking for 0x4000 adds 0x200, the pair that
    // makes a table view.
    layout.SetFlags(0x4000, false);
    EXPECT_EQ(layout.GetLayoutDef().mFlags, 0x4200u);
    // Halves are rounded away from zero, so 17.5 gives 18 and -17.5 gives -18. The last pair is
    // the one still set at the commit, which is why the layout read again below has 17.
    for (const auto& [given, stored] : std::vector<std::pair<float, float>>{{17.5f, 18}, {-17.5f, -18}, {17.49f, 17}}) {
        layout.SetTableHeaderSize(Coord(given));
        EXPECT_EQ(layout.GetLayoutDef().mTableHeaderSize.mValue, stored) << given;
    }
    ASSERT_EQ(layout.Commit(true, nullptr), 0);
    QXLayout again(*mCatalog, key);
    EXPECT_EQ(again.GetLayoutDef().mFlags, 0x4200u);
    EXPECT_EQ(again.GetDefaultViewStyle(), QXLayout::kTableView);
    EXPECT_EQ(again.GetLayoutDef().mTableHeaderSize.mValue, 17);
}

TEST_F(Layouts, DeferredBinSettlesPictureCountsOnCommitAndAbort) {
    const HBSerialKey<7> key = AddLayout("Alpha");
    const HBSerialKey<7> picture = AddPicture(5);
    for (bool commit : {false, true}) {
        QXLayout layout(*mCatalog, key);
        ASSERT_EQ(layout.Open(), 0);
        // Both calls name the same picture, so they share one bin entry with a count for each
        // direction. A commit gives back the released count and an abort the added count. Both are
        // 1 here, so either ending must lower the stored count by exactly one.
        layout.PutInDeferredBin(picture, true);
        layout.PutInDeferredBin(picture, false);
        layout.PutInDeferredBin(KNull, false);  // ignored
        ASSERT_EQ(layout.GetDeferredBin().size(), 1u);
        EXPECT_EQ(layout.GetDeferredBin()[0].mAddedCount, 1);
        EXPECT_EQ(layout.GetDeferredBin()[0].mReleasedCount, 1);
        // Read after the bin is filled, so that the difference checked below is the work of the
        // commit or abort alone.
        const int32_t before = Count(picture);
        if (commit)
            ASSERT_EQ(layout.Commit(true, nullptr), 0);
        else
            layout.Abort();
        EXPECT_EQ(Count(picture), before - 1) << commit;
        EXPECT_TRUE(layout.GetDeferredBin().empty());
    }
}

TEST_F(Layouts, DuplicateAndDeleteMovePictureCounts) {
    const HBSerialKey<7> key = AddLayout("Alpha");
    // The starting count of 1 stands for the graphic object added below, because setting its
    // library key does not raise the count.
    const HBSerialKey<7> picture = AddPicture(1);
    {
        QXLayout layout(*mCatalog, key);
        ASSERT_EQ(layout.Open(), 0);
        LayoutObjectListIter objects = layout.GetObjectList(true);
        LayoutObject graphic(LayoutObject::kGraphic);
        const short i = objects.GetList()->Add(graphic, nullptr);
        ASSERT_GE(i, 0);
        // The key is set on the object inside the list, found by the index Add returned, not on
        // the local graphic that was passed in.
        objects.GetList()->GetObjPtr(i)->SetLibraryKey(picture);
        ASSERT_EQ(layout.Commit(true, nullptr), 0);
    }
    QXLayout source(*mCatalog, key);
    QXLayout copy(*mCatalog, KNull);
    // The copy's object needs a reference of its own, which takes the count from 1 to 2. Deleting
    // the copy gives back just that one, so the source's picture stays in the library.
    ASSERT_EQ(copy.Duplicate(source), 0);
    ASSERT_EQ(copy.Commit(true, nullptr), 0);
    EXPECT_EQ(Count(picture), 2);
    EXPECT_EQ(copy.GetObjectList(true).GetList()->GetCount(), 1);
    ASSERT_EQ(copy.Open(), 0);
    ASSERT_EQ(copy.Delete(nullptr), 0);
    EXPECT_EQ(Count(picture), 1);
    // Deleting the object in an edit gives its reference up only when the edit commits.
    QXLayout edit(*mCatalog, key);
    ASSERT_EQ(edit.Open(), 0);
    edit.GetObjectList(true).GetList()->Delete(0);
    EXPECT_EQ(Count(picture), 1);
    ASSERT_EQ(edit.Commit(true, nullptr), 0);
    EXPECT_EQ(Count(picture), 0);
}

TEST_F(Layouts, OpenReportsMissingAndLockedLayouts) {
    const HBSerialKey<7> key = AddLayout("Alpha");
    {
        QXLayout layout(*mCatalog, key);
        // Simulates one lock conflict. The refused Open uses it up, so the next Open of the same
        // layout succeeds.
        mLocks.mConflicts = 1;
        EXPECT_EQ(layout.Open(), QXLayout::kLayoutLocked);
    }
    QXLayout gone(*mCatalog, key);
    ASSERT_EQ(gone.Open(), 0);
    ASSERT_EQ(gone.Delete(nullptr), 0);
    QXLayout layout(*mCatalog, key);
    EXPECT_EQ(layout.Open(), QXLayout::kLayoutMissing);
}

TEST_F(Layouts, AccessLevelsGateLoadingEditingAndDuplicating) {
    const HBSerialKey<7> viewOnly = AddLayout("Viewed");
    const HBSerialKey<7> denied = AddLayout("Denied");
    // The option to manage layouts is what allows duplicating here, even though the source may
    // only be viewed. With the option gone, the same source is refused further down.
    RestrictLayouts(QXLayout::kManageLayouts, {{viewOnly, 2}, {denied, 1}});
    QXLayout view(*mCatalog, viewOnly);
    EXPECT_EQ(view.GetLayoutAccess(), 2);
    EXPECT_EQ(view.LoadLayout(true), 0);
    EXPECT_EQ(view.Open(), QXLayout::kAccessDenied);
    EXPECT_EQ(view.Delete(nullptr), QXLayout::kAccessDenied);
    QXLayout copy(*mCatalog, KNull);
    EXPECT_EQ(copy.Duplicate(view), 0);
    copy.Abort();
    QXLayout none(*mCatalog, denied);
    EXPECT_EQ(none.LoadLayout(true), QXLayout::kAccessDenied);
    EXPECT_EQ(ValueListTest::Std(mCatalog->GetMemberName(denied)), "");
    EXPECT_EQ(Listed(true), (std::vector<std::string>{"Viewed"}));
    // Without the option and with no layout to modify, the index stays shut.
    RestrictLayouts(0, {{viewOnly, 2}});
    EXPECT_EQ(mCatalog->OpenIndex(), QXLayout::kAccessDenied);
    QXLayout other(*mCatalog, KNull);
    EXPECT_EQ(other.Duplicate(view), QXLayout::kAccessDenied);
    // The answer is kept until cached data is cleared.
    RestrictLayouts(0, {{viewOnly, 3}}, false);
    EXPECT_EQ(mCatalog->OpenIndex(), QXLayout::kAccessDenied);
    mCatalog->ClearCachedData();
    EXPECT_EQ(mCatalog->OpenIndex(), 0);
    // The successful OpenIndex above left the index open, so it is closed without storing
    // anything.
    mCatalog->Abort();
}

// Listing by position one after another answers from one walk, and every change to the
// layouts, their order or the user's access shows at the next call.
TEST_F(Layouts, ListingByPositionFollowsEveryChange) {
    const HBSerialKey<7> a = AddLayout("A");
    const HBSerialKey<7> b = AddLayout("B");
    const HBSerialKey<7> c = AddLayout("C");
    EXPECT_EQ(Listed(false), (std::vector<std::string>{"A", "B", "C"}));
    {
        QXLayout layout(*mCatalog, b);
        ASSERT_EQ(layout.Open(), 0);
        // The default flags are passed along with the hidden bit, because the call sets the whole
        // word and not a single bit.
        layout.SetFlags(long(0x00F30020 | QXLayout::kHidden), false);
        ASSERT_EQ(layout.Commit(true, nullptr), 0);
    }
    EXPECT_EQ(Listed(false), (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(mCatalog->GetLayoutIndex(c, false, nullptr), 2);
    const HBSerialKey<7> d = AddLayout("D");
    EXPECT_EQ(Listed(false), (std::vector<std::string>{"A", "C", "D"}));
    EXPECT_EQ(mCatalog->GetLayoutIndex(d, false, nullptr), 3);
    {
        QXLayout layout(*mCatalog, a);
        ASSERT_EQ(layout.Delete(nullptr), 0);
    }
    EXPECT_EQ(Listed(false), (std::vector<std::string>{"C", "D"}));
    EXPECT_EQ(Listed(true), (std::vector<std::string>{"B", "C", "D"}));
    // A layout without access loses its place even in the full list: C is skipped, D moves up to
    // second, and the index asked for C is 0.
    RestrictLayouts(0, {{c, QXLayout::kNoAccess}, {d, 3}, {b, 3}});
    EXPECT_EQ(Listed(true), (std::vector<std::string>{"B", "D"}));
    EXPECT_EQ(mCatalog->GetLayoutIndex(c, true, nullptr), 0);
}

TEST_F(Layouts, HiddenLayoutsAndFolderMarkersAreCountedAsListsShowThem) {
    const HBSerialKey<7> first = AddLayout("One");
    const HBSerialKey<7> begin = AddLayout("Folder", 0x00F30020 | QXLayout::kFolderBegin);
    const HBSerialKey<7> hidden = AddLayout("Two", 0x00F30020 | QXLayout::kHidden);
    const HBSerialKey<7> end = AddLayout("End", 0x00F30020 | QXLayout::kFolderEnd);
    const HBSerialKey<7> third = AddLayout("Three");
    HBSerialKey<7> key;
    // Position 0 is no position: the call fails and sets the key to KUnknown instead of leaving an
    // old one in it.
    EXPECT_FALSE(mCatalog->GetLayoutKey(0, key, false, nullptr));
    EXPECT_EQ(KeyBytes(key), KeyBytes(KUnknown));
    ASSERT_TRUE(mCatalog->GetLayoutKey(2, key, false, nullptr));
    EXPECT_EQ(KeyBytes(key), KeyBytes(third));
    // "Three" is the fifth entry in the index, but the markers never count and "Two" counts only
    // when hidden layouts are asked for. That makes it second without them and third with them.
    EXPECT_EQ(mCatalog->GetLayoutIndex(third, false, nullptr), 2);
    EXPECT_EQ(mCatalog->GetLayoutIndex(third, true, nullptr), 3);
    EXPECT_EQ(mCatalog->GetLayoutIndex(hidden, false, nullptr), 0);
    EXPECT_EQ(mCatalog->GetLayoutIndex(begin, true, nullptr), 0);
    EXPECT_EQ(Listed(true), (std::vector<std::string>{"One", "Two", "Three"}));
    EXPECT_EQ(mCatalog->GetFolderState(hidden), 0x2000);
    QXLayout folder(*mCatalog, begin);
    // GetFolderEnd hands over a new object that the caller must delete, or null when the layout
    // does not begin a folder.
    std::unique_ptr<DBCatalogMember> closing(folder.GetFolderEnd());
    ASSERT_TRUE(closing);
    EXPECT_EQ(KeyBytes(closing->GetKey()), KeyBytes(end));
    QXLayout plain(*mCatalog, first);
    EXPECT_EQ(plain.GetFolderEnd(), nullptr);
}

// The names and folder states read together answer as GetMemberName and GetFolderState
// do one by one: for full access, for a restricted account (a denied layout nameless, folder
// markers named) and for a key the catalog does not hold.
TEST_F(Layouts, NamesAndFolderStatesReadTogetherAnswerAsOneByOne) {
    const HBSerialKey<7> missing(900);
    std::vector<HBSerialKey<7>> made = {AddLayout("One"), AddLayout("Folder", 0x00F30020 | QXLayout::kFolderBegin),
                                        AddLayout("Two", 0x00F30020 | QXLayout::kHidden),
                                        AddLayout("End", 0x00F30020 | QXLayout::kFolderEnd), AddLayout("Three"), missing};
    std::vector<const HBAbstractKey*> keys;
    // The pointers lead into the vector of keys, so that vector must not grow or shrink while they
    // are in use.
    for (const auto& key : made) keys.push_back(&key);
    for (const bool restricted : {false, true}) {
        SCOPED_TRACE(restricted ? "restricted" : "full access");
        // The two folder markers are given no level at all, yet still have to be named, while
        // "Two" and "Three" at level 1 come back without a name.
        if (restricted) RestrictLayouts(0, {{made[0], 2}, {made[2], 1}, {made[4], 1}});
        std::vector<unistring> names;
        std::vector<long> states;
        mCatalog->GetMemberEntries(keys, names, states);
        ASSERT_EQ(names.size(), keys.size());
        ASSERT_EQ(states.size(), keys.size());
        for (size_t i = 0; i < keys.size(); ++i) {
            EXPECT_EQ(ValueListTest::Std(names[i]), ValueListTest::Std(mCatalog->GetMemberName(*keys[i]))) << i;
            EXPECT_EQ(states[i], mCatalog->GetFolderState(*keys[i])) << i;
        }
        EXPECT_EQ(ValueListTest::Std(names[1]), "Folder");
        EXPECT_EQ(ValueListTest::Std(names[4]), restricted ? "" : "Three");
    }
}

// The search for a folder's end has to keep track of depth. Taking the first end marker after
// "Outer" would return "Inner end", which belongs to "Inner".
TEST_F(Layouts, NestedFoldersCloseAtTheirOwnEnd) {
    const HBSerialKey<7> outer = AddLayout("Outer", 0x00F30020 | QXLayout::kFolderBegin);
    AddLayout("Inner", 0x00F30020 | QXLayout::kFolderBegin);
    AddLayout("Inner end", 0x00F30020 | QXLayout::kFolderEnd);
    AddLayout("After");
    const HBSerialKey<7> outerEnd = AddLayout("Outer end", 0x00F30020 | QXLayout::kFolderEnd);
    QXLayout folder(*mCatalog, outer);
    std::unique_ptr<DBCatalogMember> closing(folder.GetFolderEnd());
    ASSERT_TRUE(closing);
    EXPECT_EQ(KeyBytes(closing->GetKey()), KeyBytes(outerEnd));
}

TEST_F(Layouts, IndexEntryIsRewrittenOnlyWhenNameOrRecordChanged) {
    const HBSerialKey<7> key = AddLayout("Alpha");
    QXLayout layout(*mCatalog, key);
    ASSERT_EQ(layout.Open(), 0);
    // Update returns whether it had to write. Nothing differs yet, so it answers false; after the
    // rename it answers true once, and false again because the entry now matches the layout.
    EXPECT_FALSE(mCatalog->M_LayoutIndexList::Update(layout, false));
    ASSERT_EQ(layout.SetName(U("Renamed")), 0);
    EXPECT_TRUE(mCatalog->M_LayoutIndexList::Update(layout, false));
    EXPECT_FALSE(mCatalog->M_LayoutIndexList::Update(layout, false));
    ASSERT_EQ(layout.Commit(true, nullptr), 0);
    EXPECT_EQ(ValueListTest::Std(mCatalog->GetMemberName(key)), "Renamed");
}

TEST_F(Layouts, IndexRecoveryRebuildsEntriesFromTheLayoutNodes) {
    const HBSerialKey<7> key = AddLayout("Alpha", 0x00F30020 | QXLayout::kHidden);
    ASSERT_EQ(mCatalog->Open(), 0);
    // The entry is lost; the rebuild takes the layout's own name and full record.
    HBPosition index;
    ASSERT_TRUE(mCatalog->SetupNodePos(index, KIndex));
    Path entry;
    entry.Concat(KList, key);
    ASSERT_TRUE(index.Delete(entry));
    // The position is let go before Release, which drops what the catalog holds. The empty name
    // that follows shows the entry is really gone, so the later "Alpha" can only come from the
    // rebuild.
    index.Disassociate();
    mCatalog->Release();
    EXPECT_EQ(ValueListTest::Std(mCatalog->GetMemberName(key)), "");
    HBPosition items;
    ASSERT_TRUE(mCatalog->SetupNodePos(items, KItems));
    RecoverInfo info;
    Task task(0, 1, 0, 0, nullptr);
    mCatalog->M_LayoutIndexList::MixInRecover(task, items, info);
    items.Disassociate();
    mCatalog->Release();
    ASSERT_FALSE(info.mLog.GetLines().empty());
    EXPECT_EQ(info.mLog.GetLines()[0].group, 151u);
    EXPECT_EQ(info.mLog.GetLines()[0].id, 94u);
    EXPECT_EQ(ValueListTest::Std(mCatalog->GetMemberName(key)), "Alpha");
    EXPECT_EQ(mCatalog->GetFolderState(key), 0x2000);
    ASSERT_EQ(mCatalog->Commit(true, nullptr), 0);
    // Committing the catalog itself stores the custom order as the one last shown.
    Path last;
    last.Concat(KLayoutDefs, KIndex, KLastViewOrdering);
    HBPosition root;
    ASSERT_TRUE(root.SetAnchorToRoot(mOpen->storage.get()));
    // There is room for two bytes although one is expected, so a longer value would show up in the
    // size instead of being cut to fit.
    unsigned char byte[2];
    uint32_t size = 0;
    ASSERT_EQ(root.Get(last, byte, size, 2), HBPosition::kValue);
    EXPECT_EQ(size, 1u);
    EXPECT_EQ(byte[0], 4);
}

TEST_F(Layouts, LongRecordIsReadForItsFirst54BytesAndWrittenBackAs54) {
    const HBSerialKey<7> key = AddLayout("Alpha");
    QXLayout probe(*mCatalog, key);
    std::string stored(60, '\x5A');
    // The first four bytes are the flags 0x00004200, high byte first; the other 56 are filler. The
    // last six lie beyond the 54 the record has and are gone after the commit.
    stored[0] = 0, stored[1] = 0, stored[2] = 0x42, stored[3] = 0;
    {
        HBPosition root, pos;
        ASSERT_TRUE(root.SetAnchorToRoot(mOpen->storage.get()));
        ASSERT_TRUE(pos.GetAnchor(root, NodeOf(probe)));
        ASSERT_TRUE(pos.Put(KType, stored.data(), uint32_t(stored.size())));
    }
    QXLayout layout(*mCatalog, key);
    ASSERT_EQ(layout.Open(), 0);
    EXPECT_EQ(layout.GetLayoutDef().mFlags, 0x4200u);
    // The height is rounded to a whole number as it is set, so 20.4 is stored as 20.0, which is
    // 41A00000 as a float.
    layout.SetCustomRowHeight(Coord(20.4f));
    ASSERT_EQ(layout.Commit(true, nullptr), 0);
    HBPosition root, pos;
    ASSERT_TRUE(root.SetAnchorToRoot(mOpen->storage.get()));
    ASSERT_TRUE(pos.GetAnchor(root, NodeOf(probe)));
    unsigned char raw[64];
    uint32_t size = 0;
    ASSERT_EQ(pos.Get(KType, raw, size, sizeof raw), HBPosition::kValue);
    EXPECT_EQ(size, 54u);
    EXPECT_EQ(Hex(raw + 46, 4), "41A00000");  // 20
}

TEST_F(Layouts, RecoveryRepairsPartsLogsAndDropsTheTableView) {
    const HBSerialKey<7> key = AddLayout("Alpha");
    {
        QXLayout layout(*mCatalog, key);
        ASSERT_EQ(layout.Open(), 0);
        LayoutPartList& parts = *layout.GetPartList().GetList();
        LayoutPart hidden(LayoutPart::kHeader, 20);
        // This flag marks the header as a part that takes no room. An ordinary commit keeps it, so
        // two parts are read back below; only the recovery removes it and leaves the body.
        hidden.mDef.mPartFlags = LayoutPart::kTakesNoRoom;
        ASSERT_TRUE(parts.AddPart(hidden));
        ASSERT_TRUE(parts.AddPart(LayoutPart(LayoutPart::kBody, 60)));
        ASSERT_EQ(layout.Commit(true, nullptr), 0);
    }
    QXLayout layout(*mCatalog, key);
    EXPECT_EQ(layout.GetPartList().GetList()->GetPartCount(), 2);
    ASSERT_EQ(layout.Open(), 0);
    {
        HBPosition node;
        ASSERT_TRUE(layout.SetupNodePos(node, KNull));
        // The mere presence of this node makes the layout count as having a table view. It is
        // written behind the layout's back, so the Release that follows is needed for the layout
        // to notice it.
        node.PutNode(KFormat);
        node.Disassociate();
        layout.Release();
    }
    EXPECT_TRUE(layout.HasTableLayout());
    RecoverInfo info;
    Task task(0, 1, 0, 0, nullptr);
    EXPECT_TRUE(layout.DoRecover(task, info));
    bool logged = false;
    // The recovery may log several lines, so the whole log is searched instead of expecting the
    // line at a fixed place.
    for (const auto& line : info.mLog.GetLines()) logged |= line.group == 151 && line.id == 117 && line.code == 8487;
    EXPECT_TRUE(logged);
    EXPECT_FALSE(layout.HasTableLayout());
    ASSERT_EQ(layout.Commit(true, nullptr), 0);
    QXLayout again(*mCatalog, key);
    LayoutPartListIter parts = again.GetPartList();
    ASSERT_EQ(parts.GetList()->GetPartCount(), 1);
    EXPECT_EQ(parts[0].GetType(), LayoutPart::kBody);
}

TEST_F(Layouts, QuickFindTakesSearchableFieldsOfTheLayoutsOccurrence) {
    const HBSerialKey<5> people(0x81), orders(0x82);
    // One field for each reason to be refused: a summary, a data type that cannot be searched, and
    // a global field. Only the name field passes. It is made first because the summary is built on
    // it.
    HBSerialKey<5> home, other, name, total, picture, global;
    {
        DBSchema schema(*mOpen->user);
        ASSERT_EQ(schema.Open(), 0);
        home = CalcTest::MakeOccurrence(schema, "People", people);
        other = CalcTest::MakeOccurrence(schema, "Orders", orders);
        name = CalcTest::MakeField(schema, people, "Name", DBField::kNormal);
        total = CalcTest::MakeField(schema, people, "Total", DBField::kSummary, name);
        picture = CalcTest::MakeField(schema, people, "Picture", DBField::kNormal);
        global = CalcTest::MakeField(schema, people, "Setting", DBField::kNormal);
        DBFieldCatalog* fields = schema.GetFieldCatalog(people, false);
        ASSERT_NE(fields, nullptr);
        {
            DBField f(*fields, picture);
            ASSERT_EQ(f.Open(), 0);
            f.SetDataType(DBDataType(6));
            ASSERT_EQ(f.Commit(true, nullptr), 0);
        }
        {
            DBField f(*fields, global);
            ASSERT_EQ(f.Open(), 0);
            f.SetOptions(DBField::kGlobal);
            ASSERT_EQ(f.Commit(true, nullptr), 0);
        }
        ASSERT_EQ(schema.Commit(nullptr), 0);
    }
    const HBSerialKey<7> key = AddLayout("People");
    QXLayout layout(*mCatalog, key);
    ASSERT_EQ(layout.Open(), 0);
    {
        Def def = layout.GetLayoutDef();
        def.mTableAliasKey = home;
        HBPosition node;
        // The table occurrence is written directly into the layout's node. The position is then
        // let go and the loaded definition dropped with Release, before the commit closes the
        // edit.
        ASSERT_TRUE(layout.SetupNodePos(node, KNull));
        ASSERT_TRUE(def.Write(node, KType, true));
        node.Disassociate();
        layout.Release();
    }
    ASSERT_EQ(layout.Commit(true, nullptr), 0);
    QXLayout shown(*mCatalog, key);
    LayoutObjectListIter list = shown.GetObjectList(true);
    struct Row { HBSerialKey<5> table, field; bool allowed; };
    // Beyond the kind of field, the table must be the layout's own occurrence: the same name field
    // seen through the other occurrence is refused. So is a key that no field has.
    for (const Row& r : {Row{home, name, true}, Row{home, total, false}, Row{home, picture, false}, Row{home, global, false},
                         Row{other, name, false}, Row{home, HBSerialKey<5>(0x7777), false}}) {
        LayoutObject field(LayoutObject::kField);
        field.SetFieldSpec(DBFieldSpec(r.table, r.field, 1));
        const short i = list.GetList()->Add(field, nullptr);
        ASSERT_GE(i, 0);
        LayoutObject& o = *list.GetList()->GetObjPtr(i);
        EXPECT_EQ(o.IsAllowedForQuickFind(list), r.allowed) << i;
        // Turning quick find off sets the flag only on a field that could be searched; for the
        // others the call changes nothing. Their flag stays clear, so IsEnabledForQuickFind has to
        // check that the field is allowed as well as the flag.
        o.EnableQuickFind(list, false);
        EXPECT_EQ((o.GetFieldFlags() & LayoutObject::kFieldNoQuickFind) != 0, r.allowed) << i;
        EXPECT_FALSE(o.IsEnabledForQuickFind(list)) << i;
        o.EnableQuickFind(list, true);
        EXPECT_EQ(o.IsEnabledForQuickFind(list), r.allowed) << i;
    }
    LayoutObject text(LayoutObject::kText);  // no merge fields
    EXPECT_FALSE(text.IsAllowedForQuickFind(list));
}

}  // namespace
}  // namespace Quarn
