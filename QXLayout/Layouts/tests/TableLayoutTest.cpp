// The table layout built from layouts stored in a database file: columns, parts and
// their sizes, summary and break fields, what a rebuild keeps, and sources that are
// damaged.
#include "QXLayout/Layouts/TableLayout.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DBEngine/Calc/tests/CalcSchemaSupport.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Catalogs/IndexList.h"
#include "DBEngine/Sessions/DBRecoverInfo.h"
#include "DBEngine/ValueLists/tests/ValueListTestSupport.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Layouts/QXLayoutCatalog.h"
#include "QXLayout/Layouts/TabOrder.h"
#include "Support/Runtime/SwapStreams.h"

namespace Quarn {
namespace {

using Def = QXLayout::LayoutDef;
using Kind = LayoutObject::Kind;
using Part = LayoutPart::PartType;
using ValueListTest::U;

// The object flags by which the tests tell the table's objects apart. A column has kColumn and a
// summary object kSummaryObject; the object that shows a break field has neither, and neither has
// anything copied from a header or footer.
constexpr uint32_t kColumn = TableLayoutBuilder::kColumn;
constexpr uint32_t kHidden = TableLayoutBuilder::kHiddenColumn;
constexpr uint32_t kUser = TableLayoutBuilder::kUserAdded;
constexpr uint32_t kSummaryMark = TableLayoutBuilder::kSummaryObject;

// One object of a source layout, in layout points.
struct Obj {
    // The defaults describe a field of 40 by 14 with font height 12, so a test spells out just
    // what differs. The designated initializers the tests use must follow the order of declaration
    // here, so moving a member breaks them.
    Kind kind = LayoutObject::kField;
    std::optional<HBSerialKey<5>> field{};
    float x = 0, y = 0, w = 40, h = 14;
    // The repetition the field starts at, stored in its field spec. The next member, reps, is the
    // number of repetitions it shows.
    short rep = 1;
    int16_t reps = 1;
    int16_t font = 12;
    uint32_t flags = 0;
    uint16_t fieldFlags = 0;
    std::optional<HBSerialKey<5>> table{};  // none: the layout's occurrence
    // Index of the enclosing portal in the same list, or -1 for none. It is stored without a
    // check, so a test can name an object that does not exist, such as 500.
    int16_t portal = -1;
    // Written to group objects and end markers alone. It counts both markers with what lies
    // between them: an end marker, a text and a group make 3.
    int16_t groupCount = 0;
};

// One part of a source layout. Parts are stacked in the order given, so an object's y decides
// which part it falls in. The height may be negative to describe a damaged part, and breakField is
// meant for sub-summaries.
struct PartSpec {
    Part type;
    int height;
    std::optional<HBSerialKey<5>> breakField{};
    uint16_t flags = 0;
    FillStyle fill{kPatternNone, 0, kColorWhite};
};

// A copy of one layout's lists, independent of the layout object it was read from. Columns,
// Summaries and PartOf return pointers into it, so the snapshot has to outlive them; that is why
// tests keep it in a named variable before asking for its columns.
struct Snapshot {
    std::vector<LayoutObject> objects;
    std::vector<LayoutPart::Definition> parts;
    Def def;
    // The layout definition is appended as well, so equal strings mean that the row height, the
    // header size and the flags agree too.
    std::string bytes;  // the objects' records and display attributes and the parts' records

    // Hidden columns are included, and the order is that of the object list, which the tests
    // compare with the order from left to right.
    std::vector<const LayoutObject*> Columns() const {
        std::vector<const LayoutObject*> out;
        for (const LayoutObject& o : objects)
            if (o.objType == LayoutObject::kField && (o.flags & kColumn)) out.push_back(&o);
        return out;
    }
    std::vector<const LayoutObject*> Summaries() const {
        std::vector<const LayoutObject*> out;
        for (const LayoutObject& o : objects)
            if (o.flags & kSummaryMark) out.push_back(&o);
        return out;
    }
    // Those whose top lies in the part.
    std::vector<const LayoutObject*> SummariesIn(const LayoutPart::Definition* part) const {
        std::vector<const LayoutObject*> out;
        for (const LayoutObject* o : Summaries()) {
            const float y = o->mBoundsRect.Top().mValue;
            // The lower edge is excluded, so an object on the border of two parts counts for the
            // lower one. Without a part the result is empty.
            if (part && y >= part->mTop && y < part->mTop + part->mSize) out.push_back(o);
        }
        return out;
    }
    // Because of the short circuit, nth goes down just at parts of the wanted type, so 0 means the
    // first of them. Returns null when there are too few.
    const LayoutPart::Definition* PartOf(Part type, int nth = 0) const {
        for (const LayoutPart::Definition& p : parts)
            if (p.mPartType == type && nth-- == 0) return &p;
        return nullptr;
    }
};

// Builds source layouts from short descriptions, runs the table builder over them and reads the
// stored result back. The tables and fields are made once per test in SetUp; each layout a test
// needs comes from MakeLayout.
class TableLayouts : public ValueListTest::ValueListAccess {
protected:
    void SetUp() override {
        ValueListAccess::SetUp();
        mOpen = &MakeFile("tables.qx7");
        mCatalog = std::make_unique<QXLayoutCatalog>(*mOpen->user);
        DBSchema schema(*mOpen->user);
        ASSERT_EQ(schema.Open(), 0);
        // Keys of the two base tables. Fields are created under these, whereas field objects name
        // the occurrences mHome and mOther; the two kinds of key must not be exchanged.
        const HBSerialKey<5> people(0x81), orders(0x82);
        mHome = CalcTest::MakeOccurrence(schema, "People", people);
        mOther = CalcTest::MakeOccurrence(schema, "Orders", orders);
        // The last argument is the data type, on which the width of a column depends: types 1, 5,
        // 2 and 6 are expected to give 120, 150, 75 and 75.
        mName = MakeField(schema, people, "Name", 1);
        mStamp = MakeField(schema, people, "Stamp", 5);
        mAmount = MakeField(schema, people, "Amount", 2);
        mPhoto = MakeField(schema, people, "Photo", 6);
        // Total and Average both summarize the amount and so compete for the place under one
        // column, while Names summarizes the name and belongs under another. The stacking tests
        // rely on this.
        mTotal = MakeField(schema, people, "Total", 2, DBField::kSummary, mAmount);
        mAverage = MakeField(schema, people, "Average", 2, DBField::kSummary, mAmount);
        mNames = MakeField(schema, people, "Names", 2, DBField::kSummary, mName);
        mSpare = MakeField(schema, people, "Spare", 1);
        mRemote = MakeField(schema, orders, "Item", 1);
        ASSERT_EQ(schema.Commit(nullptr), 0);
    }
    void TearDown() override {
        // The catalog was made on the open file's user object, so it goes before the base class
        // tears down its own state.
        mCatalog.reset();
        ValueListAccess::TearDown();
    }

    // A summary field counts the values of the field it summarizes.
    static HBSerialKey<5> MakeField(DBSchema& schema, const HBSerialKey<5>& table, const char* name, int dataType,
                                    DBField::FieldType type = DBField::kNormal,
                                    const HBSerialKey<5>& summarized = HBSerialKey<5>(std::in_place, 0)) {
        // The field is first made as a normal one of the shared kind, then opened again to receive
        // its data type and, for a summary, its definition.
        const HBSerialKey<5> key = CalcTest::MakeField(schema, table, name, DBField::kNormal);
        DBField field(*schema.GetFieldCatalog(table, false), key);
        EXPECT_EQ(field.Open(), 0);
        field.SetDataType(DBDataType(dataType));
        if (type == DBField::kSummary) {
            field.SetFieldType(type);
            DBField::SummaryDef summary;
            summary.mKind = DBField::SummaryDef::kSummaryCount;
            // The summarized field is named by its own key with an unknown table key, so the
            // definition is not tied to any occurrence.
            HBSerialKey<5> unknown;
            unknown = KUnknown;
            summary.mSummarized = DBFieldSpec(unknown, summarized, 1);
            summary.mAuxiliary = DBFieldSpec(unknown, unknown, 1);
            field.SetMemberData(KSummary, &summary, sizeof summary);
        }
        EXPECT_EQ(field.Commit(true, nullptr), 0) << name;
        return key;
    }

    HBSerialKey<7> MakeLayout(uint32_t flags, const std::vector<PartSpec>& parts, const std::vector<Obj>& objects,
                              float customRow = 0) {
        QXLayout layout(*mCatalog, KNull);
        EXPECT_EQ(layout.Create(nullptr), 0);
        // The running number gives each layout of a test a name of its own.
        EXPECT_EQ(layout.SetName(U(("Layout " + std::to_string(++mLayouts)).c_str())), 0);
        Def def = layout.GetLayoutDef();
        def.mTableAliasKey = mHome;
        def.mFlags = flags;
        // A header size that differs from what a build with column headers stores, 17, so a test
        // can tell whether the builder changed it.
        def.mTableHeaderSize = Coord(20);
        def.mCustomRowHeight = Coord(customRow);
        {
            HBPosition node;
            // The definition is written straight into the layout's node. The position is let go
            // before the layout is released, the order the other helpers that write to the node
            // keep as well.
            EXPECT_TRUE(layout.SetupNodePos(node, KNull));
            EXPECT_TRUE(def.Write(node, KType, true));
            node.Disassociate();
            layout.Release();
        }
        LayoutPartList& list = *layout.GetPartList().GetList();
        for (const PartSpec& p : parts) {
            LayoutPart part(p.type, Coord(float(p.height)));
            part.mDef.mPartFlags = p.flags;
            part.mDef.mFill = p.fill;
            if (p.breakField) {
                HBKey<15> key;
                // The break key names the field through the home occurrence with repetition 1, in
                // the same form as the fields placed on the layout.
                DBFieldSpec(mHome, *p.breakField, 1).GetFieldSpecKey(key);
                part.SetBreakKey(key);
            }
            // Each part goes in at the current count, that is at the end, which keeps the order of
            // the description.
            short at = short(list.GetPartCount());
            EXPECT_TRUE(list.AddPart(part, at));
        }
        LayoutObjectList& objectList = *layout.GetObjectList(true).GetList();
        // Objects are added in the order described, so an entry's position is its index in the
        // list. Portal indexes, tab orders and field indexes in the tests count on that.
        for (const Obj& spec : objects) {
            LayoutObject o(spec.kind);
            o.mBoundsRect = CoordRect(CoordPoint(spec.x, spec.y), CoordSize(spec.w, spec.h));
            o.flags = spec.flags;
            o.portalIndex = spec.portal;
            if (spec.kind == LayoutObject::kField) {
                o.SetFieldSpec(DBFieldSpec(spec.table ? *spec.table : mHome, spec.field ? *spec.field : mHome, spec.rep));
                o.SetNumOfReps(spec.reps);
                o.SetFieldFlags(spec.fieldFlags);
            }
            if (spec.kind == LayoutObject::kGroup || spec.kind == LayoutObject::kGroupEnd) o.SetNumOfObjs(spec.groupCount);
            TLayoutObjectAttrs attrs;
            attrs.fontHeight = spec.font;
            EXPECT_GE(objectList.Add(o, &attrs), 0);
        }
        // This commit stores the source and its derived orders but makes no table layout; the
        // first table comes from a build or from asking for one.
        EXPECT_EQ(layout.Commit(true, nullptr), 0);
        HBSerialKey<7> key;
        key = layout.GetKey();
        return key;
    }

    // A field index written by hand: occurrence, field, object index, for every field
    // object and the extra indexes, as a stored index may name them.
    static void WriteFieldIndex(QXLayout& layout, const std::vector<short>& extra = {}) {
        LayoutObjectListIter list = layout.GetObjectList(true);
        HBPosition node;
        ASSERT_TRUE(layout.SetupNodePos(node, KNull));
        // The whole entry lies in the key path, and the value stays empty.
        const auto put = [&](const DBFieldSpec& spec, short index) {
            HBKey<HBAbstractKey::kMaxLength> path;
            path = KIndex;
            path.Append(spec.GetTableKey());
            path.Append(spec.GetFieldKey());
            // The index is stored as 16 unsigned bits, so -5 goes in as 65531 and reads as a
            // position far past the end of the list.
            path.Append(HBInt16Key(uint16_t(index)));
            EXPECT_TRUE(node.Put(path, "", 0));
        };
        for (short i = 0; i < list.GetList()->GetCount(); ++i) {
            const LayoutObject& o = *list.GetList()->GetObjPtr(i);
            if (o.objType == LayoutObject::kField) put(o.GetFieldSpec(), i);
        }
        // The extra entries borrow the field spec of object 0, so a test that passes any must have
        // a field first in its list.
        for (short i : extra) put(list.GetList()->GetObjPtr(0)->GetFieldSpec(), i);
        node.Disassociate();
        layout.Release();
    }

    // The layout as a file stored before it kept a tab order: the builder then takes
    // its columns from the field index.
    static void DropTabOrder(QXLayout& layout) {
        HBPosition node;
        ASSERT_TRUE(layout.SetupNodePos(node, KNull));
        // Deletes just what exists, so a failure of Delete points at a real error and not at a
        // layout that had no order.
        if (node.Get(KTabOrder) != HBPosition::kNoEntry) {
            EXPECT_TRUE(node.Delete(KTabOrder));
        }
        node.Disassociate();
        layout.Release();
    }

    // A stored tab order of (object index, repetition) entries in place of the one the
    // last commit derived, as a damaged file may hold it.
    static void PutTabOrder(QXLayout& layout, const std::vector<std::pair<short, short>>& entries) {
        HBPosition node, order;
        ASSERT_TRUE(layout.SetupNodePos(node, KNull));
        ASSERT_TRUE(order.PutAnchor(node, KTabOrder));
        // Entries are numbered from 1, so the first pair is stored under key 1. The pairs are not
        // checked against the list, which lets a test store objects and repetitions that do not
        // exist.
        for (size_t n = 0; n < entries.size(); ++n) {
            TabOrderMgr::TabOrderEntry entry;
            entry.mObject = entries[n].first;
            entry.mRepetition = entries[n].second;
            unsigned char stored[TabOrderMgr::TabOrderEntry::kStoredSize];
            entry.ToStored(stored);
            ASSERT_TRUE(order.Put(HBInt16Key(uint16_t(n + 1)), stored, sizeof stored));
        }
        // The inner position is let go before the node it was anchored in, and both before the
        // layout.
        order.Disassociate();
        node.Disassociate();
        layout.Release();
    }

    // A build and the commit after it, as an edit of the layout in table view ends.
    void Build(const HBSerialKey<7>& key) {
        QXLayout layout(*mCatalog, key);
        ASSERT_EQ(layout.Open(), 0);
        {
            // The builder works on the lists of the open layout and is gone before the commit
            // writes them.
            TableLayoutBuilder builder(layout, nullptr);
            builder.DoBuild(true);
        }
        ASSERT_EQ(layout.Commit(true, nullptr), 0);
    }

    // A build over the stored data prepare leaves, as the builder made it: the commit
    // after it derives the orders and indexes afresh and builds again from them.
    template <class F>
    Snapshot BuildOver(const HBSerialKey<7>& key, F prepare) {
        Snapshot s;
        QXLayout layout(*mCatalog, key);
        EXPECT_EQ(layout.Open(), 0);
        // Runs after Open and before the build, so the builder meets the altered orders. No commit
        // may come in between, since it would replace them with derived ones.
        prepare(layout);
        {
            TableLayoutBuilder builder(layout, nullptr);
            builder.DoBuild(true);
        }
        // The snapshot is taken before the commit, while the layout still holds what this one
        // build made.
        s = Of(layout);
        EXPECT_EQ(layout.Commit(true, nullptr), 0);
        return s;
    }

    // Switches the layout to its table lists before anything is loaded; without that the snapshot
    // would show the source. Where no table is stored yet, asking for the lists makes one, so Read
    // after Build is what shows the build's own result.
    Snapshot Read(const HBSerialKey<7>& key) {
        QXLayout layout(*mCatalog, key);
        layout.SetLoadTableLayout(true);
        return Of(layout);
    }

    // The table layout's lists the layout holds.
    static Snapshot Of(const QXLayout& layout) {
        Snapshot s;
        LayoutObjectListIter objects = layout.GetObjectList(true);
        LayoutPartListIter parts = layout.GetPartList();
        StringSwapStream out;
        // The bytes are gathered in a fixed order: the object records, the attributes of those
        // objects that have any, the parts and the definition. A rebuild that merely reorders two
        // objects therefore changes the string.
        EXPECT_TRUE(objects.GetList()->SaveTo(out));
        for (short i = 0; i < objects.GetList()->GetCount(); ++i) {
            const LayoutObject& o = *objects.GetList()->GetObjPtr(i);
            s.objects.push_back(o);
            TLayoutObjectAttrs attrs;
            if (o.GetExtendedAttrs(*objects.GetList(), attrs)) attrs.Write(o, out);
        }
        for (short i = 0; i < parts.GetList()->GetPartCount(); ++i) {
            s.parts.push_back(parts[i].mDef);
            unsigned char raw[LayoutPart::Definition::kStoredSize];
            parts[i].mDef.ToStored(raw);
            out.GetOStream().write(reinterpret_cast<const char*>(raw), sizeof raw);
        }
        s.def = layout.GetLayoutDef();
        unsigned char def[Def::kFullSize];
        s.def.ToBytes(def, true);
        out.GetOStream().write(reinterpret_cast<const char*>(def), sizeof def);
        s.bytes = out.str();
        return s;
    }

    // Edits the stored table layout as table-view editing would.
    template <class F>
    void EditTable(const HBSerialKey<7>& key, F edit) {
        QXLayout layout(*mCatalog, key);
        ASSERT_EQ(layout.Open(), 0);
        // Must come before the lists are fetched, or the edit would go to the source layout. The
        // commit then saves the table as a user's change, which the next build has to respect.
        layout.SetLoadTableLayout(true);
        LayoutObjectListIter objects = layout.GetObjectList(true);
        edit(*objects.GetList(), *layout.GetPartList().GetList());
        ASSERT_EQ(layout.Commit(true, nullptr), 0);
    }

    // The four helpers return the raw float values, and the tests compare them exactly. That works
    // because the expected positions and sizes are whole numbers, which a float of this size holds
    // without error.
    static float X(const LayoutObject* o) { return o->mBoundsRect.Left().mValue; }
    static float Y(const LayoutObject* o) { return o->mBoundsRect.Top().mValue; }
    static float W(const LayoutObject* o) { return o->mBoundsRect.Width().mValue; }
    static float H(const LayoutObject* o) { return o->mBoundsRect.Height().mValue; }
    HBSerialKey<5> FieldOf(const LayoutObject* o) const { return o->GetFieldSpec().GetFieldKey(); }

    OpenFile* mOpen = nullptr;
    std::unique_ptr<QXLayoutCatalog> mCatalog;
    int mLayouts = 0;
    HBSerialKey<5> mHome, mOther, mName, mStamp, mAmount, mPhoto, mTotal, mAverage, mNames, mSpare, mRemote;
};

// Header 0-20, body 20-100, footer 100-120.
std::vector<PartSpec> Plain() { return {{LayoutPart::kHeader, 20, {}}, {LayoutPart::kBody, 80, {}}, {LayoutPart::kFooter, 20, {}}}; }

// The sources are all 40 wide and at the same place, so the widths expected here cannot come from
// them; they follow from the type of each field.
TEST_F(TableLayouts, ColumnsTakeTheirWidthFromTheDataType) {
    const HBSerialKey<7> key = MakeLayout(0, Plain(),
                                          {{.field = mName, .y = 30}, {.field = mStamp, .y = 30}, {.field = mAmount, .y = 30},
                                           {.field = mPhoto, .y = 30}});
    Build(key);
    const Snapshot s = Read(key);
    const auto columns = s.Columns();
    ASSERT_EQ(columns.size(), 4u);
    // Each x is the sum of the widths before it: 120, then 120 + 150 = 270, then 270 + 75 = 345.
    const float widths[] = {120, 150, 75, 75}, xs[] = {0, 120, 270, 345};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(W(columns[i]), widths[i]) << i;
        EXPECT_EQ(X(columns[i]), xs[i]) << i;
        EXPECT_EQ(H(columns[i]), 14) << i;  // one row: font height 12 + 2
        EXPECT_EQ(Y(columns[i]), s.PartOf(LayoutPart::kBody)->mTop) << i;
    }
    // The body shrinks from the source's 80 to the height of a single row.
    EXPECT_EQ(s.PartOf(LayoutPart::kBody)->mSize, 14);

    // A row grown to 90 before the container's column makes it 90 wide; a field of three
    // repetitions makes one column showing them side by side.
    const HBSerialKey<7> tall = MakeLayout(0, Plain(),
                                           {{.field = mName, .y = 30, .font = 88}, {.field = mPhoto, .y = 30},
                                            {.field = mSpare, .y = 60, .reps = 3}});
    Build(tall);
    const Snapshot moreSnapshot = Read(tall);
    const auto more = moreSnapshot.Columns();
    ASSERT_EQ(more.size(), 3u);
    // Font height 88 plus 2 gives a row of 90, which exceeds the usual 75 of the photo column. The
    // name has to come first, because the row must have grown before the photo's width is chosen.
    EXPECT_EQ(W(more[1]), 90);
    // Negative, though the source has plus 3: in a table row the repetitions lie side by side.
    EXPECT_EQ(more[2]->GetNumOfReps(), -3);
    EXPECT_GT(W(more[2]), 100);
}

// Parts lie at 0 to 20, 20 to 100 and 100 to 120, so of the five fields the three at y 30 and 60
// are in the body. Two of those show the same repetition of the name and share one column.
TEST_F(TableLayouts, OnlyFieldsOfTheBodyMakeColumnsAndOncePerRepetition) {
    const std::vector<PartSpec> parts = {{LayoutPart::kHeader, 20, {}}, {LayoutPart::kBody, 80, {}},
                                         {LayoutPart::kTrailingGrandSummary, 20, {}}};
    const HBSerialKey<7> key = MakeLayout(0, parts,
                                          {{.field = mStamp, .y = 5},                                    // header
                                           {.field = mName, .y = 30, .fieldFlags = LayoutObject::kFieldNoQuickFind},
                                           {.field = mName, .y = 60},                                    // again
                                           {.field = mName, .y = 60, .rep = 2},                          // another repetition
                                           {.field = mAmount, .y = 105}});                               // summary part
    Build(key);
    const Snapshot columnsSnapshot = Read(key);
    const auto columns = columnsSnapshot.Columns();
    ASSERT_EQ(columns.size(), 2u);
    EXPECT_EQ(FieldOf(columns[0]), mName);
    EXPECT_EQ(columns[0]->GetFieldSpec().GetRepetition(), 1);
    EXPECT_EQ(columns[1]->GetFieldSpec().GetRepetition(), 2);
    // Quick find is on because the second placement takes part in it.
    EXPECT_EQ(columns[0]->GetFieldFlags() & LayoutObject::kFieldNoQuickFind, 0);
}

TEST_F(TableLayouts, NoColumnReachesX8000AndTheBuildGoesOn) {
    std::vector<Obj> objects;
    // The same field in 107 different repetitions, since a repeated placement of one repetition
    // would not make a second column.
    for (short r = 1; r <= 107; ++r) objects.push_back({.field = mAmount, .y = 30, .rep = r});
    objects.push_back({.field = mSpare, .y = 40});  // after the amount in the field index
    const HBSerialKey<7> key = MakeLayout(0, Plain(), objects);
    Build(key);
    const Snapshot columnsSnapshot = Read(key);
    const auto columns = columnsSnapshot.Columns();
    // The spare field that follows is 120 wide and would end at 8070, so it gets no column either.
    ASSERT_EQ(columns.size(), 106u);  // 106 x 75 = 7950; the next would reach 8025
    EXPECT_EQ(X(columns.back()), 7875);
}

// Goes through a table's life: repeated builds without a change, user edits, a build over them and
// at last the deletion of a field the user had added.
TEST_F(TableLayouts, RebuildKeepsWhatTheUserChangedAndNothingElse) {
    const HBSerialKey<7> key = MakeLayout(0, Plain(),
                                          {{.field = mName, .y = 30}, {.field = mStamp, .y = 30}, {.field = mAmount, .y = 30}});
    Build(key);
    // A second build precedes the reference snapshot, so the comparison is between tables that
    // were both built over an existing one.
    Build(key);
    const Snapshot first = Read(key);
    Build(key);
    EXPECT_EQ(Read(key).bytes, first.bytes);

    // The user hides the timestamp, widens the name and adds two fields of their own.
    EditTable(key, [&](LayoutObjectList& objects, LayoutPartList&) {
        for (short i = 0; i < objects.GetCount(); ++i) {
            LayoutObject& o = *objects.GetObjPtr(i);
            if (!(o.flags & kColumn)) continue;
            if (o.GetFieldSpec().GetFieldKey() == mStamp) o.flags |= kHidden;
            if (o.GetFieldSpec().GetFieldKey() == mName) o.mBoundsRect.mWidthHeight.mWidth = Coord(200);
        }
        // One field of the layout's own occurrence and one of another, neither of them on the
        // source layout. The flag for added columns is what keeps the builder from dropping them
        // as columns without a source.
        for (const auto& [table, field] : {std::pair{mHome, mSpare}, std::pair{mOther, mRemote}}) {
            LayoutObject added(LayoutObject::kField);
            added.flags = kColumn | kUser;
            added.SetFieldSpec(DBFieldSpec(table, field, 1));
            // Both are placed at 0, 0, on top of the first column. The build has to give them
            // their place after the others and keep their width of 60.
            added.mBoundsRect = CoordRect(CoordPoint(0, 0), CoordSize(60, 14));
            TLayoutObjectAttrs attrs;
            attrs.fontHeight = 12;
            ASSERT_GE(objects.Add(added, &attrs), 0);
        }
    });
    Build(key);
    const Snapshot edited = Read(key);
    const auto columns = edited.Columns();
    ASSERT_EQ(columns.size(), 5u);
    struct Row { HBSerialKey<5> field; float x, w; bool hidden; };
    // The hidden timestamp keeps its width of 150 but takes no room, so the amount starts at 200
    // as well. The added fields follow at 200 + 75 = 275 and 275 + 60 = 335.
    const Row rows[] = {{mName, 0, 200, false}, {mStamp, 200, 150, true}, {mAmount, 200, 75, false},
                        {mSpare, 275, 60, false}, {mRemote, 335, 60, false}};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(FieldOf(columns[i]), rows[i].field) << i;
        EXPECT_EQ(X(columns[i]), rows[i].x) << i;
        EXPECT_EQ(W(columns[i]), rows[i].w) << i;
        EXPECT_EQ((columns[i]->flags & kHidden) != 0, rows[i].hidden) << i;
    }
    Build(key);
    EXPECT_EQ(Read(key).bytes, edited.bytes);

    // The user's field of the layout's own table is deleted: its column goes; the one on
    // another occurrence stays.
    {
        DBSchema schema(*mOpen->user);
        ASSERT_EQ(schema.Open(), 0);
        // The key of the People base table from SetUp; the field belongs to the table and not to
        // the occurrence mHome.
        DBFieldCatalog& fields = *schema.GetFieldCatalog(HBSerialKey<5>(0x81), false);
        if (!fields.IsOpen()) {
            ASSERT_EQ(fields.Open(), 0);
        }
        DBField spare(fields, mSpare);
        ASSERT_EQ(spare.Delete(nullptr), 0);
        ASSERT_EQ(schema.Commit(nullptr), 0);
    }
    Build(key);
    const Snapshot afterSnapshot = Read(key);
    const auto after = afterSnapshot.Columns();
    // The hidden timestamp still counts, so the name, the timestamp, the amount and the remote
    // field remain.
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(FieldOf(after[3]), mRemote);
}

// Each layout is built three ways: from a field index, from a stored tab order with bad entries
// and by a commit of new tab numbers. With kKeepColumnOrder the columns stay as the first build
// left them.
TEST_F(TableLayouts, TabOrderReordersColumnsUnlessTheStoredOrderIsKept) {
    const std::vector<Obj> objects = {{.field = mName, .y = 30}, {.field = mStamp, .y = 30}, {.field = mAmount, .y = 30},
                                      {.field = mTotal, .y = 60}};
    struct Case { uint32_t flags; std::vector<HBSerialKey<5>> order; };
    const auto expectOrder = [&](const Snapshot& s, const Case& c, const char* step) {
        const auto columns = s.Columns();
        // No summary field; entries outside the list or of another repetition count for nothing.
        ASSERT_EQ(columns.size(), 3u) << c.flags << " " << step;
        // Adds up the widths along the way, so a reordered column must also have moved, without
        // gaps or overlaps.
        float x = 0;
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(FieldOf(columns[i]), c.order[i]) << c.flags << " " << step << " " << i;
            EXPECT_EQ(X(columns[i]), x) << c.flags << " " << step << " " << i;
            x += W(columns[i]);
        }
    };
    for (const Case& c : {Case{0, {mAmount, mName, mStamp}}, Case{TableLayoutBuilder::kKeepColumnOrder, {mName, mStamp, mAmount}}}) {
        const HBSerialKey<7> key = MakeLayout(c.flags, Plain(), objects);
        // The field index path: the summary field in the body gets a column.
        const Snapshot fromIndex = BuildOver(key, [](QXLayout& layout) {
            DropTabOrder(layout);
            WriteFieldIndex(layout);
        });
        EXPECT_EQ(fromIndex.Columns().size(), 4u);
        // A stored tab order as a damaged file holds it.
        expectOrder(BuildOver(key, [](QXLayout& layout) { PutTabOrder(layout, {{2, 1}, {0, 1}, {1, 1}, {3, 1}, {40, 1}, {1, 2}}); }),
                    c, "stored");
        // The objects' own tab numbers, from which the commit derives the tab order.
        {
            QXLayout layout(*mCatalog, key);
            ASSERT_EQ(layout.Open(), 0);
            LayoutObjectListIter list = layout.GetObjectList(true);
            // Number n goes to object n, so the amount has 1, the name 2, the timestamp 3 and the
            // total 4. This is the same order as in the stored case, reached by way of the
            // objects.
            const short numbers[] = {2, 3, 1, 4};
            for (short i = 0; i < 4; ++i) {
                IndexList tabs;
                tabs.mIndexes = {numbers[i]};
                ASSERT_TRUE(list.GetList()->GetObjPtr(i)->SaveIndexList(list, tabs));
            }
            ASSERT_EQ(layout.Commit(true, nullptr), 0);
        }
        // There is no Build before this: once a table exists, committing the source brings it up
        // to date.
        expectOrder(Read(key), c, "committed");
    }
}

TEST_F(TableLayouts, PartsAddedTakeAFillDerivedFromTheSourceBody) {
    struct Case { FillStyle body; uint32_t expected; };
    // The expected channels lie 44 away from the body's: 200 - 44 = 156 for the light fill and 10
    // + 44 = 54 for the dark one. A body without a fill counts as white whatever its colour says,
    // 255 - 44 = 211. The lowest byte of a colour is its first channel.
    const Case cases[] = {
        {{kPatternSolid, 0, 0x00C8C8C8}, 0x009C9C9C},  // 200, 200, 200 -> 156, 156, 156
        {{kPatternSolid, 0, 0x001E140A}, 0x004A4036},  // 10, 20, 30 -> 54, 64, 74
        {{kPatternNone, 0, 0x00C8C8C8}, 0x00D3D3D3},   // no fill anywhere -> 211, 211, 211
    };
    for (const Case& c : cases) {
        // The source has a sub-summary but no grand summary. The total in it makes the builder add
        // a trailing grand summary, the part whose fill is under test.
        const HBSerialKey<7> key = MakeLayout(0,
                                              {{LayoutPart::kBody, 60, {}, 0, c.body},
                                               {LayoutPart::kTrailingSubSummary, 30, mName}},
                                              {{.field = mAmount, .y = 10}, {.field = mTotal, .y = 65}});
        Build(key);
        const Snapshot s = Read(key);
        const LayoutPart::Definition* grand = s.PartOf(LayoutPart::kTrailingGrandSummary);
        ASSERT_NE(grand, nullptr) << std::hex << c.expected;
        EXPECT_EQ(grand->mFill.fillPat, kPatternSolid);
        EXPECT_EQ(grand->mFill.fillColor, c.expected);
        // The mark tells later builds that the part has no counterpart in the source.
        EXPECT_TRUE(grand->mPartFlags & TableLayoutBuilder::kPartTableOnly);
        // A new table body takes the source's fill and alternate fill as they stand.
        EXPECT_EQ(s.PartOf(LayoutPart::kBody)->mFill, c.body);
        EXPECT_FALSE(s.PartOf(LayoutPart::kBody)->mPartFlags & LayoutPart::kAlternateFill);
    }
}

TEST_F(TableLayouts, HeaderAndBodyHeightsFollowTheLayoutsSettings) {
    // The last two numbers are values read back from the definition. Without column headers the
    // header size keeps the 20 that MakeLayout wrote, with them it becomes 17. A layout without
    // fields gets a body of 17 while its stored row height stays 0.
    struct Case { uint32_t flags; float customRow; std::vector<Obj> objects; int header, body; float storedRow, headerSize; };
    const Case cases[] = {
        {0, 0, {{.field = mName, .y = 30}}, 0, 14, 14, 20},
        {TableLayoutBuilder::kColumnHeaders, 0, {{.field = mName, .y = 30}}, 17, 14, 14, 17},
        {TableLayoutBuilder::kUseCustomRowHeight, 30, {{.field = mName, .y = 30}}, 0, 30, 30, 20},
        {0, 0, {}, 0, 17, 0, 20},
    };
    for (const Case& c : cases) {
        const HBSerialKey<7> key = MakeLayout(c.flags, Plain(), c.objects, c.customRow);
        Build(key);
        const Snapshot s = Read(key);
        // The header part exists even when its height is 0, so hiding the column headers changes
        // its size and not the list of parts.
        ASSERT_NE(s.PartOf(LayoutPart::kHeader), nullptr);
        EXPECT_EQ(s.PartOf(LayoutPart::kHeader)->mSize, c.header) << c.flags;
        EXPECT_EQ(s.PartOf(LayoutPart::kBody)->mSize, c.body) << c.flags;
        EXPECT_EQ(s.def.mCustomRowHeight.mValue, c.storedRow) << c.flags;
        EXPECT_EQ(s.def.mTableHeaderSize.mValue, c.headerSize) << c.flags;
    }
}

// The grand summary exists in the table alone. Once no summary field calls for it, a build must
// take it away again and not keep it as if the user had made it.
TEST_F(TableLayouts, UnneededGrandSummaryGoesThoughMadeForTheTable) {
    const HBSerialKey<7> key = MakeLayout(0, {{LayoutPart::kBody, 60, {}}, {LayoutPart::kTrailingSubSummary, 30, mName}},
                                          {{.field = mAmount, .y = 10}, {.field = mTotal, .y = 65}});
    Build(key);
    ASSERT_NE(Read(key).PartOf(LayoutPart::kTrailingGrandSummary), nullptr);
    // The summary field leaves the source layout.
    {
        QXLayout layout(*mCatalog, key);
        ASSERT_EQ(layout.Open(), 0);
        LayoutObjectList& objects = *layout.GetObjectList(true).GetList();
        // Index 1 is the total. The layout was opened without switching to the table, so this
        // changes the source.
        objects.Delete(1);
        ASSERT_EQ(layout.Commit(true, nullptr), 0);
    }
    Build(key);
    EXPECT_EQ(Read(key).PartOf(LayoutPart::kTrailingGrandSummary), nullptr);
}

// The portal is object 0 of the source and the field inside it names index 0. In the table both
// move, because a column comes first, so the copied field needs the portal's new index and not the
// old number.
TEST_F(TableLayouts, CopiedHeaderKeepsItsPortalsContentsPointingAtTheCopy) {
    const HBSerialKey<7> key = MakeLayout(TableLayoutBuilder::kShowHeader, {{LayoutPart::kHeader, 40, {}}, {LayoutPart::kBody, 60, {}}},
                                          {{.kind = LayoutObject::kPortal, .x = 10, .y = 5, .w = 100, .h = 30},
                                           {.field = mRemote, .x = 12, .y = 6, .table = mOther, .portal = 0},
                                           {.field = mName, .y = 50}});
    Build(key);
    Build(key);  // from the second build on the column stands before the copies
    const Snapshot s = Read(key);
    int portal = -1, member = -1;
    for (size_t i = 0; i < s.objects.size(); ++i) {
        if (s.objects[i].objType == LayoutObject::kPortal) portal = int(i);
        // Recognizes the copied field by the missing column flag; the name's column is the other
        // field in the table.
        if (s.objects[i].objType == LayoutObject::kField && !(s.objects[i].flags & kColumn)) member = int(i);
    }
    ASSERT_GE(portal, 0);
    ASSERT_GE(member, 0);
    EXPECT_EQ(s.objects[size_t(member)].portalIndex, portal);
    EXPECT_EQ(s.PartOf(LayoutPart::kHeader)->mSize, 40);
    // The copy keeps its y, since the header starts at 0 in the source and in the table.
    EXPECT_EQ(Y(&s.objects[size_t(member)]), 6);
    Build(key);
    EXPECT_EQ(Read(key).bytes, s.bytes);
}

// Summary parts: where each summary object goes and how high the part becomes; the row
// is 14 high and the amount's column is the second, at x 120.
TEST_F(TableLayouts, SummaryFieldsSitUnderTheirColumnsStackedRowByRow) {
    // One source layout for each row of the table below. The height of a part is given in rows of
    // 14, and the places are given as the column's x and a row counted from the top of the part.
    struct Case {
        const char* name;
        std::vector<PartSpec> parts;
        std::vector<Obj> summaries;
        Part type;
        int rows;
        std::vector<std::pair<float, int>> placed;  // x and row of each summary object, in list order
        bool breakObject = false;
    };
    const auto grandLeading = std::vector<PartSpec>{{LayoutPart::kLeadingGrandSummary, 30, {}}, {LayoutPart::kBody, 60, {}}};
    const auto grandTrailing = std::vector<PartSpec>{{LayoutPart::kBody, 60, {}}, {LayoutPart::kTrailingGrandSummary, 30, {}}};
    const auto subTrailing = std::vector<PartSpec>{{LayoutPart::kBody, 60, {}}, {LayoutPart::kTrailingSubSummary, 30, mName}};
    const auto subLeading = std::vector<PartSpec>{{LayoutPart::kLeadingSubSummary, 30, mName}, {LayoutPart::kBody, 60, {}}};
    // Source tops: leading parts at 0, trailing parts at 60.
    const Case cases[] = {
        {"trailing grand, one", grandTrailing, {{.field = mTotal, .y = 65}}, LayoutPart::kTrailingGrandSummary, 2, {{120, 0}}},
        {"trailing grand, two", grandTrailing, {{.field = mTotal, .y = 65}, {.field = mAverage, .x = 50, .y = 65}},
         LayoutPart::kTrailingGrandSummary, 3, {{120, 0}, {120, 1}}},
        {"leading grand, one", grandLeading, {{.field = mTotal, .y = 5}}, LayoutPart::kLeadingGrandSummary, 2, {{120, 1}}},
        {"leading grand, two", grandLeading, {{.field = mTotal, .y = 5}, {.field = mAverage, .x = 50, .y = 5}},
         LayoutPart::kLeadingGrandSummary, 3, {{120, 1}, {120, 2}}},
        {"plain field dropped", grandTrailing, {{.field = mSpare, .y = 65}, {.field = mTotal, .x = 50, .y = 65}},
         LayoutPart::kTrailingGrandSummary, 2, {{120, 0}}},
        {"trailing sub, break shown", subTrailing, {{.field = mName, .y = 65}, {.field = mTotal, .x = 50, .y = 65}},
         LayoutPart::kTrailingSubSummary, 2, {{120, 0}}, true},
        {"trailing sub, first column too", subTrailing,
         {{.field = mName, .y = 65}, {.field = mTotal, .x = 50, .y = 65}, {.field = mNames, .x = 90, .y = 65}},
         LayoutPart::kTrailingSubSummary, 3, {{120, 0}, {0, 1}}, true},
        {"leading sub, break shown", subLeading, {{.field = mName, .y = 5}, {.field = mTotal, .x = 50, .y = 5}},
         LayoutPart::kLeadingSubSummary, 2, {{120, 1}}, true},
        {"leading sub, first column too", subLeading,
         {{.field = mName, .y = 5}, {.field = mTotal, .x = 50, .y = 5}, {.field = mNames, .x = 90, .y = 5}},
         LayoutPart::kLeadingSubSummary, 3, {{120, 2}, {0, 2}}, true},
        {"leading sub, break not shown", subLeading, {{.field = mTotal, .x = 50, .y = 5}}, LayoutPart::kLeadingSubSummary, 2,
         {{120, 1}}},
    };
    for (const Case& c : cases) {
        std::vector<Obj> objects = c.summaries;
        // Moves the two body fields into the body: at y 10 when it is the first part, at 40 when a
        // part of 30 stands above it.
        const float bodyTop = c.parts[0].type == LayoutPart::kBody ? 0 : 30;
        // These two make the columns, the name at 0 with width 120 and the amount at 120 with
        // width 75. The summary objects need them, as each is placed under the column of the field
        // it summarizes.
        objects.push_back({.field = mName, .y = bodyTop + 10});
        objects.push_back({.field = mAmount, .y = bodyTop + 10});
        const HBSerialKey<7> key = MakeLayout(0, c.parts, objects);
        Build(key);
        const Snapshot s = Read(key);
        const LayoutPart::Definition* part = s.PartOf(c.type);
        ASSERT_NE(part, nullptr) << c.name;
        EXPECT_EQ(part->mSize, 14 * c.rows) << c.name;
        const auto summaries = s.SummariesIn(part);
        ASSERT_EQ(summaries.size(), c.placed.size()) << c.name;
        for (size_t i = 0; i < summaries.size(); ++i) {
            EXPECT_EQ(X(summaries[i]), c.placed[i].first) << c.name << " " << i;
            EXPECT_EQ(Y(summaries[i]), part->mTop + 14 * c.placed[i].second) << c.name << " " << i;
            // Each object takes the full width of its column, so x 0 implies the name's 120 and
            // otherwise the amount's 75 applies.
            EXPECT_EQ(W(summaries[i]), c.placed[i].first == 0 ? 120 : 75) << c.name << " " << i;
        }
        const LayoutObject* breakObject = nullptr;
        // The object that shows the break field carries neither mark, and these layouts copy no
        // header or footer, so a plain field in the table can be nothing else.
        for (const LayoutObject& o : s.objects)
            if (o.objType == LayoutObject::kField && !(o.flags & (kColumn | kSummaryMark))) breakObject = &o;
        ASSERT_EQ(breakObject != nullptr, c.breakObject) << c.name;
        if (breakObject) {
            EXPECT_EQ(X(breakObject), 0) << c.name;
            EXPECT_EQ(W(breakObject), 120) << c.name;
            const bool leading = c.type == LayoutPart::kLeadingSubSummary;
            // A trailing part shows the break field in its top row. A leading part of three rows
            // shows it at 42 - 28 = 14, below the extra row and above the last summary row.
            EXPECT_EQ(Y(breakObject), part->mTop + (leading ? part->mSize - 14 * (c.rows - 1) : 0)) << c.name;
        }
        Build(key);
        EXPECT_EQ(Read(key).bytes, s.bytes) << c.name;
    }
}

TEST_F(TableLayouts, SummaryOfAHiddenOrMissingColumnMakesNothing) {
    // The name is summarized in the grand summary but is not in the body, so Names has no column
    // to stand under and just the total is placed.
    const HBSerialKey<7> key = MakeLayout(0, {{LayoutPart::kBody, 60, {}}, {LayoutPart::kTrailingGrandSummary, 30, {}}},
                                          {{.field = mTotal, .y = 65}, {.field = mNames, .x = 50, .y = 65},
                                           {.field = mAmount, .y = 10}});
    Build(key);
    EXPECT_EQ(Read(key).Summaries().size(), 1u);  // no column of the name
    EditTable(key, [&](LayoutObjectList& objects, LayoutPartList&) {
        // Hides the columns instead of removing them: the amount's column still exists, and its
        // summary must go all the same.
        for (short i = 0; i < objects.GetCount(); ++i)
            if (objects.GetObjPtr(i)->flags & kColumn) objects.GetObjPtr(i)->flags |= kHidden;
    });
    Build(key);
    EXPECT_TRUE(Read(key).Summaries().empty());
}

// The source shows the break field in the sub-summary at y 65. The mark set on the table's part
// has to survive the rebuild and keep that object out.
TEST_F(TableLayouts, SubSummaryMarkedForNoBreakFieldGetsOnlySummaries) {
    const HBSerialKey<7> key = MakeLayout(0, {{LayoutPart::kBody, 60, {}}, {LayoutPart::kTrailingSubSummary, 30, mName}},
                                          {{.field = mName, .y = 65}, {.field = mTotal, .x = 50, .y = 65},
                                           {.field = mName, .y = 10}, {.field = mAmount, .y = 10}});
    Build(key);
    EditTable(key, [&](LayoutObjectList&, LayoutPartList& parts) {
        for (short i = 0; i < parts.GetPartCount(); ++i)
            if (parts.GetPart(i)->GetType() == LayoutPart::kTrailingSubSummary)
                parts.GetPart(i)->mDef.mPartFlags |= TableLayoutBuilder::kPartNoBreakField;
    });
    Build(key);
    const Snapshot s = Read(key);
    size_t plain = 0;
    // Counts the objects of any kind with neither mark; with no header or footer copied, that
    // would be a break field left behind.
    for (const LayoutObject& o : s.objects) plain += !(o.flags & (kColumn | kSummaryMark));
    EXPECT_EQ(plain, 0u);
    const auto summaries = s.SummariesIn(s.PartOf(LayoutPart::kTrailingSubSummary));
    ASSERT_EQ(summaries.size(), 1u);
    // With no break field and a single summary, the total stands in the first row of the trailing
    // part.
    EXPECT_EQ(Y(summaries[0]), s.PartOf(LayoutPart::kTrailingSubSummary)->mTop);
}

TEST_F(TableLayouts, UserSummaryFieldsReappearInEveryPartOfTheirSide) {
    // A leading grand summary and a leading sub-summary, the grand summary showing the
    // total, the sub-summary the total as well: one object for it in the grand summary.
    const HBSerialKey<7> key = MakeLayout(0,
                                          {{LayoutPart::kLeadingGrandSummary, 30, {}}, {LayoutPart::kLeadingSubSummary, 30, mName},
                                           {LayoutPart::kBody, 60, {}}},
                                          {{.field = mTotal, .y = 5, .font = 10}, {.field = mTotal, .y = 35},
                                           {.field = mName, .y = 70}, {.field = mAmount, .y = 70}});
    Build(key);
    const Snapshot built = Read(key);
    const LayoutPart::Definition* grand = built.PartOf(LayoutPart::kLeadingGrandSummary);
    ASSERT_NE(grand, nullptr);
    size_t inGrand = 0;
    for (const LayoutObject* o : built.Summaries()) {
        // The same rule as in SummariesIn: the top edge belongs to the part and the bottom edge to
        // the next one.
        if (Y(o) >= grand->mTop && Y(o) < grand->mTop + grand->mSize) {
            ++inGrand;
            EXPECT_EQ(H(o), 14);  // placed one row high, under the column
        }
    }
    EXPECT_EQ(inGrand, 1u);

    // The user adds the average to the table's leading grand summary.
    EditTable(key, [&](LayoutObjectList& objects, LayoutPartList& parts) {
        short at = -1;
        for (short i = 0; i < parts.GetPartCount(); ++i)
            if (parts.GetPart(i)->GetType() == LayoutPart::kLeadingGrandSummary) at = i;
        ASSERT_GE(at, 0);
        LayoutObject added(LayoutObject::kField);
        // Marked as the user's own and as a summary but not as a column, since the object belongs
        // to a summary part.
        added.flags = kUser | kSummaryMark;
        added.SetFieldSpec(DBFieldSpec(mHome, mAverage, 1));
        // One point below the top edge, which puts the object clearly inside the part. Its x of 0
        // and width of 60 are provisional: the build has to move it under the amount's column at
        // 120.
        added.mBoundsRect = CoordRect(CoordPoint(0, float(parts.GetPart(at)->mDef.mTop) + 1), CoordSize(60, 14));
        TLayoutObjectAttrs attrs;
        attrs.fontHeight = 12;
        ASSERT_GE(objects.Add(added, &attrs), 0);
    });
    Build(key);
    const Snapshot s = Read(key);
    int averages = 0;
    for (const LayoutObject* o : s.Summaries()) {
        if (FieldOf(o) != mAverage) continue;
        ++averages;
        // The object made for the other part carries the user's mark too, so a later build treats
        // both alike. The equal bytes after one more build show that they do not multiply.
        EXPECT_TRUE(o->flags & kUser);
        EXPECT_EQ(X(o), 120);
    }
    EXPECT_EQ(averages, 2);  // in the grand summary and in the sub-summary
    Build(key);
    EXPECT_EQ(Read(key).bytes, s.bytes);
}

// Objects 2 to 4 are the sound group, with its end marker stored first; the broken ones stand
// around it. The table may take over just what is consistent, and the proof is that the recovery
// of the stored list finds nothing to change.
TEST_F(TableLayouts, DamagedSourceBuildsATableThatRecoveryLeavesAlone) {
    // In the header: a group object without its end marker, a sound group, an end marker
    // without its group, a field naming a portal far outside the list and a tab control
    // without its end; the stored field index names objects outside the list.
    const HBSerialKey<7> key = MakeLayout(TableLayoutBuilder::kShowHeader | TableLayoutBuilder::kShowFooter,
                                          {{LayoutPart::kHeader, 40, {}}, {LayoutPart::kBody, 60, {}}, {LayoutPart::kFooter, 20, {}}},
                                          {{.field = mName, .y = 50},
                                           {.kind = LayoutObject::kGroup, .y = 2, .groupCount = 3},
                                           {.kind = LayoutObject::kGroupEnd, .y = 4, .groupCount = 3},
                                           {.kind = LayoutObject::kText, .y = 4},
                                           {.kind = LayoutObject::kGroup, .y = 4, .groupCount = 3},
                                           {.kind = LayoutObject::kGroupEnd, .y = 5, .groupCount = 7},
                                           {.field = mStamp, .y = 10, .portal = 500},
                                           {.kind = LayoutObject::kTabControl, .x = 100, .y = 20},
                                           {.kind = LayoutObject::kGroup, .y = 105, .groupCount = 2}});
    const Snapshot built = BuildOver(key, [](QXLayout& layout) {
        DropTabOrder(layout);
        // 9999 and -5 lie outside the list of nine objects. 7 lies inside it but is the tab
        // control, so a check of the range alone would not be enough.
        WriteFieldIndex(layout, {9999, -5, 7});
    });
    // The name is the one field in the body; the timestamp lies in the header and makes no column.
    EXPECT_EQ(built.Columns().size(), 1u);
    const Snapshot s = Read(key);
    ASSERT_EQ(s.Columns().size(), 1u);
    int groups = 0, tabs = 0;
    for (const LayoutObject& o : s.objects) {
        groups += o.objType == LayoutObject::kGroup || o.objType == LayoutObject::kGroupEnd;
        tabs += o.IsTabObject();
    }
    // The two markers of the sound group. The lone group object, the lone end marker and the group
    // in the footer leave nothing behind.
    EXPECT_EQ(groups, 2);
    EXPECT_EQ(tabs, 0);  // a tab control without its end is not copied

    QXLayout layout(*mCatalog, key);
    HBPosition node, table;
    ASSERT_TRUE(layout.SetupNodePos(node, KNull));
    // The table's lists are stored under their own anchor in the layout's node. Recovery is run on
    // them directly, through a list object that has loaded nothing.
    ASSERT_TRUE(table.GetAnchor(node, KFormat));
    LayoutObjectList objects(layout);
    RecoverInfo info;
    EXPECT_FALSE(objects.Recover(table, KList, info));
    EXPECT_TRUE(info.mLog.GetLines().empty());
    // Let go from the inside out: the table's position, the node and then the layout.
    table.Disassociate();
    node.Disassociate();
    layout.Release();
}

// Whatever the source holds, building again from the same source stores the same table
// lists: nothing copied from it piles up or moves from one commit to the next.
TEST_F(TableLayouts, RebuildsOfTheSameSourceStoreTheSameTable) {
    using P = LayoutPart;
    // Both flags are needed for the contents of the header and the footer to be copied, and copied
    // objects are what could pile up from build to build.
    const uint32_t both = TableLayoutBuilder::kShowHeader | TableLayoutBuilder::kShowFooter;
    struct Case {
        const char* name;
        std::vector<PartSpec> parts;
        std::vector<Obj> objects;
    } cases[] = {
        {"fixed parts marked as the table's own",
         {{P::kHeader, 20, {}, 0x2000}, {P::kBody, 80, {}}, {P::kFooter, 20, {}, 0x1000 | 0x0800 | 0x0200}},
         {{.field = mName, .y = 30}, {.kind = LayoutObject::kText, .y = 104}, {.kind = LayoutObject::kText, .y = 4}}},
        {"parts of unknown types and a negative size",
         {{P::PartType(0), 10, {}}, {P::kFooter, 20, {}, 0x2000}, {P::PartType(0), 30, {}}, {P::PartType(8), 10, {}},
          {P::PartType(0), -984, {}}, {P::PartType(0), 10, {}}, {P::kBody, 80, {}}},
         {{.field = mName, .y = 30}, {.kind = LayoutObject::kText, .y = 14}, {.kind = LayoutObject::kText, .y = 110}}},
        {"a portal in the footer",
         {{P::kHeader, 20, {}}, {P::kBody, 80, {}}, {P::kFooter, 60, {}, 0x2000}},
         {{.field = mName, .y = 30}, {.kind = LayoutObject::kPortal, .y = 102, .h = 40}, {.field = mRemote, .y = 104, .table = mOther, .portal = 1}}},
        {"portals pointing at themselves, at each other and backwards",
         {{P::kHeader, 60, {}}, {P::kBody, 80, {}}, {P::kFooter, 60, {}}},
         {{.field = mName, .y = 70},
          {.field = mRemote, .y = 6, .table = mOther, .portal = 2},
          {.kind = LayoutObject::kPortal, .y = 2, .h = 40, .portal = 2},
          {.kind = LayoutObject::kPortal, .y = 150, .h = 40, .portal = 4},
          {.kind = LayoutObject::kPortal, .y = 152, .h = 30, .portal = 3},
          {.field = mRemote, .y = 154, .table = mOther, .portal = 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HBSerialKey<7> key = MakeLayout(both, c.parts, c.objects);
        Build(key);
        Build(key);
        // The second build is the reference, since the first works without an existing table and
        // may order its objects differently from those that follow.
        const Snapshot second = Read(key);
        for (int n = 0; n < 3; ++n) Build(key);
        const Snapshot fifth = Read(key);
        // The counts are compared first, so a failure tells whether parts or objects were added or
        // whether something merely moved.
        EXPECT_EQ(fifth.parts.size(), second.parts.size());
        EXPECT_EQ(fifth.objects.size(), second.objects.size());
        // Compares inside EXPECT_TRUE, so a failure does not print two long binary strings.
        EXPECT_TRUE(fifth.bytes == second.bytes);
    }
}

// Works on one open layout whose new field has not been committed. The builder must take the
// objects from memory, as the file does not hold the amount yet.
TEST_F(TableLayouts, BuildSeesTheLayoutsUnsavedEdit) {
    const HBSerialKey<7> key = MakeLayout(0, Plain(), {{.field = mName, .y = 30}});
    QXLayout layout(*mCatalog, key);
    ASSERT_EQ(layout.Open(), 0);
    LayoutObject added(LayoutObject::kField);
    added.SetFieldSpec(DBFieldSpec(mHome, mAmount, 1));
    // At y 50 the field lies in the body, which runs from 20 to 100, so it qualifies for a column.
    added.mBoundsRect = CoordRect(CoordPoint(0, 50), CoordSize(40, 14));
    ASSERT_GE(layout.GetObjectList(true).GetList()->Add(added, nullptr), 0);
    // The derived data of the last commit lacks the new field: the index names it by hand.
    DropTabOrder(layout);
    WriteFieldIndex(layout);
    ASSERT_TRUE(TableLayoutBuilder::BuildFor(layout, nullptr));
    // Reads the lists the layout holds now, before the commit. The count is taken within the one
    // expression, while the temporary snapshot still exists.
    ASSERT_EQ(Of(layout).Columns().size(), 2u);
    ASSERT_EQ(layout.Commit(true, nullptr), 0);
    const Snapshot s = Read(key);
    ASSERT_EQ(s.Columns().size(), 2u);
    // The columns are rebuilt during the commit, so the amount in the file shows that the source
    // edit was saved and not replaced by the table's lists.
    EXPECT_EQ(FieldOf(s.Columns()[1]), mAmount);
}

TEST_F(TableLayouts, AskingForAMissingTableLayoutBuildsIt) {
    const HBSerialKey<7> key = MakeLayout(0, Plain(), {{.field = mName, .y = 30}});
    QXLayout layout(*mCatalog, key);
    EXPECT_FALSE(layout.HasTableLayout());
    // The switch alone makes no table; it redirects the request for the part list that follows,
    // which finds none and has one built.
    layout.SetLoadTableLayout(true);
    LayoutPartListIter parts = layout.GetPartList();
    EXPECT_GE(parts.FindPart(LayoutPart::kBody), 0);
    // Asked of a second layout object, so the answer comes from what was stored and not from the
    // lists the first one holds. No commit was needed for that.
    EXPECT_TRUE(QXLayout(*mCatalog, key).HasTableLayout());
}

}  // namespace
}  // namespace Quarn
