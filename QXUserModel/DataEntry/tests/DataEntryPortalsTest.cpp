// Portals on a real file: parents and their related children joined by the engine, a
// portal of three rows on the parents' layout. Entering portal rows and the empty row,
// the rows a portal counts, editing a related record (the parent held first) and
// creating one on the empty row, the remembered scroll position, tabbing through the
// rows, and duplicating and deleting portal rows.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Sets/DBRecordSet.h"
#include "DBEngine/Values/DBData.h"
#include "DBEngine/Values/tests/ValueTestSupport.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXLayout/Objects/ObjectIndexList.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "QXUserModel/tests/PortalFixture.h"
#include "Support/Text/Text.h"

namespace Quarn::UserModelTest {
namespace {

std::string Chars(const Text& text) {
    std::string out;
    for (char16_t c : ValueTest::Chars(text)) out.push_back(c < 128 ? char(c) : '?');
    return out;
}

class PortalFocus : public ActiveObjectBase {
public:
    using ActiveObjectBase::ActiveObjectBase;
    void ScrollPortal(Coord distance, bool) override { mScrolls.push_back(distance.mValue); }
    std::vector<float> mScrolls;
    void OnEnterPortal(bool, const void*) override { ++mPortalsEntered; }
    void OnExitPortal() override { ++mPortalsLeft; }
    int mPortalsEntered = 0;
    int mPortalsLeft = 0;
};

// The layout: the parent's key, a portal of three rows 20 high with the child's value
// inside, and the parent's key again below. Tab order: name, value, after.
enum : short { kName = 0, kPortal = 1, kValue = 2, kAfter = 3 };

class DataEntryPortalsTest : public PortalFiles {
protected:
    void Build(bool canCreate = true, const std::string& name = "Portal.qx7") {
        mSpec.parents = {{1, "a"}, {2, "b"}, {3, "c"}};
        mSpec.children = {{11, {"a", "x1"}}, {12, {"a", "x2"}}, {13, {"a", "x3"}}, {14, {"a", "x4"}},
                          {21, {"b", "y1"}}};
        mSpec.canCreate = canCreate;
        mMade = MakePortalFile(name, mSpec);
        mFile = Open(name);
        ASSERT_NE(mFile, nullptr);
        QXLayout layout(mFile->GetLayoutCatalog(), mMade.file.layouts[0]);
        ASSERT_EQ(int(layout.Open()), 0);
        ASSERT_TRUE(layout.GetPartList().GetList()->AddPart(LayoutPart(LayoutPart::kBody, Coord(600))));
        LayoutObjectListIter list = layout.GetObjectList(true);
        auto field = [&](const HBSerialKey<5>& occurrence, const HBSerialKey<5>& key, float top, short portal) {
            LayoutObject object(LayoutObject::kField);
            object.SetFieldSpec(DBFieldSpec(occurrence, key, 1));
            object.SetNumOfReps(1);
            object.portalIndex = portal;
            object.mBoundsRect = CoordRect(Coord(20), Coord(top), Coord(120), Coord(top + 20));
            return list.GetList()->Add(object, nullptr);
        };
        ASSERT_EQ(field(mMade.file.occurrences[0], kTextField, 10, -1), kName);
        LayoutObject portal(LayoutObject::kPortal);
        ASSERT_TRUE(portal.SetPortalTableKey(mMade.child));
        portal.SetNumOfRows(3);
        portal.SetInitialRow(1);
        DrawStyle style = portal.GetDrawStyle();
        style.lineWidth = 0;
        portal.SetDrawStyle(style);
        portal.mBoundsRect = CoordRect(Coord(10), Coord(100), Coord(210), Coord(160));
        ASSERT_EQ(list.GetList()->Add(portal, nullptr), kPortal);
        ASSERT_EQ(field(mMade.child, kValueField, 100, kPortal), kValue);
        ASSERT_EQ(field(mMade.file.occurrences[0], kTextField, 200, -1), kAfter);
        const std::pair<short, short> numbers[] = {{kName, 1}, {kValue, 2}, {kAfter, 3}};
        for (auto [object, number] : numbers) {
            IndexList stored;
            stored.mIndexes = {number};
            ASSERT_TRUE(list.GetList()->GetObjPtr(object)->SaveIndexList(list, stored));
        }
        ASSERT_EQ(int(layout.Commit(true, nullptr)), 0);
        mWindow = OpenWindow(*mFile);
        ASSERT_NE(mWindow, nullptr);
        mFocus = new PortalFocus(*mWindow);
        mWindow->SetActiveObject(mFocus);
        Model().GotoRow(HBSerialKey<9>(1));
    }
    DataEntryModel& Model() { return mWindow->GetDataEntryModel(); }
    LayoutObject& Object(short index) {
        return *mWindow->GetLayout().GetObjectList(true).GetList()->GetObjPtr(index);
    }
    std::string Shown() { return mFocus->GetText() ? Chars(*mFocus->GetText()) : std::string("-"); }
    void Type(const std::string& text) {
        ASSERT_EQ(int(mFocus->GrabWriteAccess(false, true)), 0);
        std::u16string units(text.begin(), text.end());
        (void)mFocus->GetText()->Set(reinterpret_cast<const unsigned short*>(units.data()), units.size());
        mFocus->mFieldModified = true;
    }
    // The children stored for a parent key, read back through the engine: id -> value.
    std::map<uint64_t, std::string> Children(const std::string& key) {
        std::map<uint64_t, std::string> found;
        DBRecordSetPtr all;
        EXPECT_EQ(int(all.Reset(*mFile, mMade.child)), 0);
        std::unique_ptr<DBCursor> walk = all->MakeCursor();
        DBCursor& cursor = *walk;
        DBField keyField(*mFile, DBFieldSpec(mMade.child, kTextField, 1));
        DBField valueField(*mFile, DBFieldSpec(mMade.child, kValueField, 1));
        while (cursor.GetNext()) {
            DBData keyData, valueData;
            EXPECT_EQ(int(cursor.GetData(keyData, DBFieldSpec(mMade.child, kTextField, 1), keyField, 0xffff, 0xffff)), 0);
            EXPECT_EQ(int(cursor.GetData(valueData, DBFieldSpec(mMade.child, kValueField, 1), valueField, 0xffff,
                                         0xffff)),
                      0);
            if (Chars(keyData.GetAsText()) == key) found[cursor.GetRowKey().GetSerialKeyValue()] = Chars(valueData.GetAsText());
        }
        return found;
    }
    size_t Count(unsigned short event) const {
        size_t n = 0;
        for (unsigned short e : mWindow->mTriggersRun) n += e == event;
        return n;
    }

    void TearDown() override {
        mOther.reset();
        PortalFiles::TearDown();
    }
    // A window of a second session on the same file.
    TestWindow* OtherWindow(const std::string& name = "Portal.qx7") {
        mFile->GetDatabaseFile()->mShared.store(true);
        mOther = std::make_unique<TestSession>(Login());
        RefCountedObjPtr<DBFileUser> out;
        EXPECT_EQ(int(mOther->OpenFileUser(out, PathOf(name), nullptr, DBAuthenticationInfo(), 0)), 0);
        auto* file = dynamic_cast<QXFileUser*>(out.Get());
        if (!file) return nullptr;
        return static_cast<TestWindow*>(mOther->OpenWindow(*file, nullptr, nullptr, nullptr, true, true, nullptr));
    }

    PortalSpec mSpec;
    MadePortalFile mMade;
    std::unique_ptr<TestSession> mOther;
    QXFileUser* mFile = nullptr;
    TestWindow* mWindow = nullptr;
    PortalFocus* mFocus = nullptr;
};

TEST_F(DataEntryPortalsTest, RowCountsFollowTheRelatedRecordsShownRowsAndScrollBar) {
    Build();
    struct Case {
        uint64_t parent;
        bool scrollBar;
        short initialRow;
        long long fromFirst;  // counted from the first shown row
        long long all;        // counted from the first related record
    };
    // Parent 1 has four children, 2 one, 3 none; the portal shows three rows and can
    // create related records.
    const Case cases[] = {
        {1, false, 1, 3, 3},  // rows fill the portal: exactly its shown rows
        {1, true, 1, 5, 5},   // with a scroll bar every row and the empty one
        {1, false, 2, 3, 4},  // from the second: three left, fill it
        {1, true, 3, 3, 5},   // from the third: two left and the empty row
        {2, false, 1, 2, 2},  // one child and the empty row
        {3, false, 1, 1, 1},  // only the empty row
        {3, false, 2, 1, 2},  // a first shown row past the records
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "parent " << c.parent << " scroll " << c.scrollBar << " initial "
                                        << c.initialRow);
        Model().GotoRow(HBSerialKey<9>(c.parent));
        Object(kPortal).SetPortalFlag(LayoutObject::kPortalScrollBar, c.scrollBar);
        Object(kPortal).SetInitialRow(c.initialRow);
        long long first = 0;
        EXPECT_EQ(Model().GetPortalRowCount(kPortal, true, &first), c.fromFirst);
        EXPECT_EQ(first, 1);
        EXPECT_EQ(Model().GetPortalRowCount(kPortal, false, &first), c.all);
        EXPECT_EQ(first, c.initialRow);
    }
    // Not a portal, or in find mode: one row.
    EXPECT_EQ(Model().GetPortalRowCount(-1, false, nullptr), 1);
    EXPECT_EQ(Model().GetPortalRowCount(kName, false, nullptr), 1);
}

TEST_F(DataEntryPortalsTest, EnteringRowsOfThePortal) {
    Build();
    // Row 0 enters the first shown row.
    ASSERT_EQ(int(Model().GotoObject(kValue, 1, 0, nullptr)), 0);
    EXPECT_EQ(mFocus->GetKind(), ActiveObjectBase::kTextField);
    EXPECT_EQ(mFocus->GetPortalIndex(), kPortal);
    EXPECT_EQ(mFocus->GetPortalRow(), 1);
    EXPECT_EQ(mFocus->GetCurrentPortalRow(), 1);
    EXPECT_EQ(Shown(), "x1");
    // Another row of the same portal: its exit trigger, then the new row's enter trigger.
    mWindow->mTriggersRun.clear();
    ASSERT_EQ(int(Model().GotoObject(kValue, 1, 3, nullptr)), 0);
    EXPECT_EQ(Shown(), "x3");
    EXPECT_EQ(mFocus->GetPortalRow(), 3);
    EXPECT_EQ(Count(ActiveObjectBase::kExitObjectEvent), 2u);  // the field's and the row's
    EXPECT_GE(Count(ActiveObjectBase::kEnterObjectEvent), 2u);
    // The portal itself with row 0 keeps the row, now selected as the focus.
    ASSERT_EQ(int(Model().GotoObject(kPortal, 0, 0, nullptr)), 0);
    EXPECT_EQ(mFocus->GetKind(), ActiveObjectBase::kPortalRow);
    EXPECT_EQ(mFocus->GetPortalRow(), 3);
    EXPECT_EQ(mFocus->mPortalRowSelected, false);
    ASSERT_EQ(int(Model().GotoObject(kPortal, 0, 2, nullptr)), 0);
    EXPECT_TRUE(mFocus->mPortalRowSelected);
    EXPECT_EQ(mFocus->GetCurrentPortalRow(), 2);
    // Beyond the rows the portal shows: 101, and the portal is left.
    EXPECT_EQ(int(Model().GotoObject(kValue, 1, 4, nullptr)), 101);
    EXPECT_EQ(mFocus->GetPortalIndex(), -1);
    EXPECT_EQ(mFocus->GetPortalCursor(), nullptr);
    EXPECT_GE(mFocus->mPortalsLeft, 1);

    // Parent 2: one child, then the empty row that creates one; one further is refused.
    Model().GotoRow(HBSerialKey<9>(2));
    ASSERT_EQ(int(Model().GotoObject(kValue, 1, 2, nullptr)), 0);
    EXPECT_EQ(Shown(), "");
    EXPECT_TRUE(mFocus->mFlags & ActiveObjectBase::kFlagCanCreateRelated);
    EXPECT_EQ(mFocus->GetCurrentPortalRow(), 2);
    EXPECT_EQ(int(Model().GotoObject(kValue, 1, 3, nullptr)), 101);
    EXPECT_EQ(mFocus->GetPortalIndex(), -1);
    // Back on a field of the record: the window's record is the row again.
    ASSERT_EQ(int(Model().GotoObject(kName, 1, 0, nullptr)), 0);
    EXPECT_EQ(Shown(), "b");
    EXPECT_EQ(mFocus->GetRowCursor(), mWindow->GetCursor());
}

TEST_F(DataEntryPortalsTest, WithoutCreationTheEmptyRowIsNotOffered) {
    Build(false, "NoCreate.qx7");
    Model().GotoRow(HBSerialKey<9>(2));
    EXPECT_EQ(Model().GetPortalRowCount(kPortal, false, nullptr), 1);
    EXPECT_EQ(int(Model().GotoObject(kValue, 1, 2, nullptr)), 101);
    ASSERT_EQ(int(Model().GotoObject(kValue, 1, 1, nullptr)), 0);
    EXPECT_EQ(Shown(), "y1");
    EXPECT_FALSE(mFocus->mFlags & ActiveObjectBase::kFlagCanCreateRelated);
}

TEST_F(DataEntryPortalsTest, EditingARelatedRecordHoldsTheParentAndSavesWithIt) {
    Build();
    ASSERT_EQ(int(Model().GotoObject(kValue, 1, 2, nullptr)), 0);
    ASSERT_EQ(Shown(), "x2");
    Type("z2");
    // The parent and the related record are both held by the window's transaction.
    EXPECT_EQ(mWindow->GetTransaction().GetRowCount(), 2u);
    ASSERT_EQ(int(Model().Commit()), 0);
    EXPECT_FALSE(mFocus->HasEnteredRow());
    const std::map<uint64_t, std::string> expected = {{11, "x1"}, {12, "z2"}, {13, "x3"}, {14, "x4"}};
    EXPECT_EQ(Children("a"), expected);

    // The empty row of parent 2: only the parent is held; the write creates the child.
    Model().GotoRow(HBSerialKey<9>(2));
    ASSERT_EQ(int(Model().GotoObject(kValue, 1, 2, nullptr)), 0);
    Type("y2");
    EXPECT_EQ(mWindow->GetTransaction().GetRowCount(), 1u);
    ASSERT_EQ(int(Model().Commit()), 0);
    const std::map<std::string, int> values = [&] {
        std::map<std::string, int> v;
        for (const auto& [id, value] : Children("b")) ++v[value];
        return v;
    }();
    EXPECT_EQ(values, (std::map<std::string, int>{{"y1", 1}, {"y2", 1}}));
    EXPECT_EQ(Model().GetPortalRowCount(kPortal, false, nullptr), 3);

    // A revert leaves the related records as they were.
    Model().GotoRow(HBSerialKey<9>(1));
    ASSERT_EQ(int(Model().GotoObject(kValue, 1, 1, nullptr)), 0);
    Type("gone");
    ASSERT_EQ(int(Model().Abort(false)), 0);
    EXPECT_EQ(Children("a"), expected);
}

TEST_F(DataEntryPortalsTest, ScrollOffsetIsStoredInRowsOfThePortal) {
    Build();
    ASSERT_EQ(int(Model().GotoObject(kValue, 1, 1, nullptr)), 0);
    ASSERT_EQ(mFocus->mPortalRowHeight, Coord(20));
    struct Case {
        float offset;
        bool reset;
        long long row;
        float rowOffset;
    };
    const Case cases[] = {{0, true, 0, 0}, {25, false, 2, -5}, {20, false, 2, 0}, {10, false, 1, -10}, {45, false, 3, -5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        Coord offset(0);
        mFocus->SetPortalScrollOffset(offset, Coord(c.offset));
        EXPECT_EQ(offset, Coord(c.offset));
        const IndexedCoord* stored = Object(kPortal).GetScrollSettings();
        if (c.reset) {
            EXPECT_EQ(stored, nullptr);
            continue;
        }
        ASSERT_NE(stored, nullptr);
        float rowOffset = 0;
        std::memcpy(&rowOffset, &stored->mWords[0], sizeof rowOffset);
        EXPECT_EQ(stored->mWords[1], uint32_t(c.row));
        EXPECT_EQ(stored->mWords[2], 0u);
        EXPECT_EQ(rowOffset, c.rowOffset);
    }
    // Scrolled 25 down, row 3 of the portal is drawn 15 below the first row's place.
    Coord offset(0);
    mFocus->SetPortalScrollOffset(offset, Coord(25));
    const DBCursor& record = *mWindow->GetCursor();
    EXPECT_EQ(mWindow->GetObjectOffset(Object(kValue), record, 3), Coord(15));
    EXPECT_EQ(mWindow->GetObjectOffset(Object(kName), record, 0), Coord(0));

    // Bringing a row into view: a shown row needs no scrolling; the empty fifth row of
    // parent 1 becomes the last visible one, two rows down.
    Object(kPortal).ResetScrollSettings();
    Object(kPortal).SetPortalFlag(LayoutObject::kPortalScrollBar, true);
    ASSERT_EQ(int(Model().Abort(false)), 0);  // the portal is taken up anew
    ASSERT_EQ(int(Model().GotoObject(kValue, 1, 3, nullptr)), 0);
    mFocus->SetPortalRowInView();
    EXPECT_TRUE(mFocus->mScrolls.empty());
    ASSERT_EQ(int(Model().GotoObject(kValue, 1, 5, nullptr)), 0);
    mFocus->SetPortalRowInView();
    EXPECT_EQ(mFocus->mScrolls, std::vector<float>{40});
}

TEST_F(DataEntryPortalsTest, TabbingWalksThePortalRows) {
    Build();
    struct Step {
        short object;
        long long row;
    };
    auto walk = [&](bool forward, const std::vector<Step>& steps) {
        for (const Step& step : steps) {
            ASSERT_EQ(int(Model().GotoNextObject(true, forward, true, false)), 0);
            EXPECT_EQ(mFocus->GetObjIndex(), step.object) << "row " << step.row;
            EXPECT_EQ(mFocus->GetPortalRow(), step.row);
        }
    };
    // Parent 1: three rows shown; out of the last the walk goes on to the next field.
    walk(true, {{kName, 0}, {kValue, 1}, {kValue, 2}, {kValue, 3}, {kAfter, 0}, {kName, 0}});
    // Back from the field after the portal: the portal's last row first.
    ASSERT_EQ(int(Model().GotoObject(kAfter, 1, 0, nullptr)), 0);
    walk(false, {{kValue, 3}, {kValue, 2}, {kValue, 1}, {kName, 0}});
    // Parent 2: its child and the empty row.
    Model().GotoRow(HBSerialKey<9>(2));
    ASSERT_EQ(int(Model().GotoObject(kName, 1, 0, nullptr)), 0);
    walk(true, {{kValue, 1}, {kValue, 2}, {kAfter, 0}});
    // Back into the portal: its last row, the empty one.
    walk(false, {{kValue, 2}, {kValue, 1}, {kName, 0}});
    // With only the portal's field taking the focus the rows wrap round.
    Model().GotoRow(HBSerialKey<9>(1));
    Object(kName).SetFieldFlags(LayoutObject::kFieldNoBrowseEntry);
    Object(kAfter).SetFieldFlags(LayoutObject::kFieldNoBrowseEntry);
    ASSERT_EQ(int(Model().GotoObject(kValue, 1, 2, nullptr)), 0);
    walk(true, {{kValue, 3}, {kValue, 1}, {kValue, 2}});
    walk(false, {{kValue, 1}, {kValue, 3}});
}

TEST_F(DataEntryPortalsTest, DeletingAPortalRowBelongsToTheParentsEdit) {
    Build();
    ASSERT_EQ(int(Model().GotoObject(kValue, 1, 2, nullptr)), 0);
    bool portalRow = false;
    // The portal does not let its rows be deleted: a delete means the record.
    ASSERT_EQ(int(Model().ResolveAmbiguousDelete(true, portalRow)), 0);
    EXPECT_FALSE(portalRow);
    EXPECT_TRUE(mSession->mQuestions.empty());
    Object(kPortal).SetPortalFlag(LayoutObject::PortalFlagValues(ActiveObjectBase::kPortalDeletableRows), true);
    mFocus->mPortalObject->SetPortalFlag(LayoutObject::PortalFlagValues(ActiveObjectBase::kPortalDeletableRows), true);
    ASSERT_EQ(int(Model().ResolveAmbiguousDelete(true, portalRow)), 0);
    EXPECT_TRUE(portalRow);
    mSession->mAnswer = false;
    EXPECT_EQ(int(Model().ResolveAmbiguousDelete(true, portalRow)), 1);
    mSession->mAnswer = true;
    mSession->mQuestions.clear();

    ASSERT_EQ(int(Model().DeletePortalRow(true)), 0);
    EXPECT_EQ(mSession->mQuestions, std::vector<int>{DataEntryModel::kConfirmDeletePortalRow});
    EXPECT_EQ(mFocus->GetPortalIndex(), -1);
    // The deletion is the parent's edit: a revert brings the row back.
    EXPECT_FALSE(mWindow->GetTransaction().IsEmpty());
    ASSERT_EQ(int(Model().Abort(false)), 0);
    EXPECT_EQ(Children("a").size(), 4u);
    ASSERT_EQ(int(Model().GotoObject(kValue, 1, 2, nullptr)), 0);
    ASSERT_EQ(int(Model().DeletePortalRow(false)), 0);
    ASSERT_EQ(int(Model().Commit()), 0);
    EXPECT_EQ(Children("a"), (std::map<uint64_t, std::string>{{11, "x1"}, {13, "x3"}, {14, "x4"}}));

    // The empty row has nothing to delete: the portal is only left.
    Model().GotoRow(HBSerialKey<9>(2));
    ASSERT_EQ(int(Model().GotoObject(kValue, 1, 2, nullptr)), 0);
    ASSERT_EQ(int(Model().DeletePortalRow(false)), 0);
    EXPECT_EQ(mFocus->GetPortalIndex(), -1);
    EXPECT_TRUE(mWindow->GetTransaction().IsEmpty());
    EXPECT_EQ(Children("b").size(), 1u);
}

TEST_F(DataEntryPortalsTest, DuplicatingTheSelectedPortalRow) {
    Build();
    Model().GotoRow(HBSerialKey<9>(2));
    ASSERT_EQ(int(Model().GotoObject(kPortal, 0, 1, nullptr)), 0);
    ASSERT_TRUE(mFocus->mPortalRowSelected);
    ASSERT_EQ(int(Model().CreateRow(false, true, false, true)), 0);
    EXPECT_EQ(mFocus->GetObjIndex(), kValue);
    EXPECT_EQ(mFocus->GetPortalRow(), 2);
    EXPECT_EQ(Shown(), "y1");
    ASSERT_EQ(int(Model().Commit()), 0);
    std::map<std::string, int> values;
    for (const auto& [id, value] : Children("b")) ++values[value];
    EXPECT_EQ(values, (std::map<std::string, int>{{"y1", 2}}));
    // Without the right to create related records a row is not duplicated.
    ASSERT_EQ(int(Model().GotoObject(kPortal, 0, 1, nullptr)), 0);
    mFocus->mFlags &= ~ActiveObjectBase::kFlagCanCreateRelated;
    EXPECT_EQ(int(Model().CreateRow(false, true, false, true)), 3);
}

TEST_F(DataEntryPortalsTest, SelectingARecordByCursorGivesTheFocusBack) {
    Build();
    ASSERT_EQ(int(Model().GotoObject(kName, 1, 0, nullptr)), 0);
    std::unique_ptr<DBCursor> target = Model().GetRecordCursor()->MakeCursor();
    ASSERT_TRUE(target->Get(3));
    ASSERT_EQ(int(Model().SelectRow(*target, false)), 0);
    EXPECT_EQ(Model().GetCurrentRow(), HBSerialKey<9>(3));
    EXPECT_EQ(mFocus->GetObjIndex(), kName);
    EXPECT_EQ(Shown(), "c");
    // The same record with stay keeps the row entered.
    bool stay = true;
    ASSERT_EQ(int(Model().SetCurrentRow(*target, stay, false)), 0);
    EXPECT_TRUE(stay);
    EXPECT_TRUE(mFocus->HasEnteredRow());
    // A record the found set does not hold: the last one, and 101.
    DBRecordCursor missing(*mFile, mMade.file.occurrences[0], HBSerialKey<9>(99));
    stay = false;
    Model().GotoRow(HBSerialKey<9>(1));
    EXPECT_EQ(int(Model().SetCurrentRow(missing, stay, false)), 101);
    EXPECT_EQ(Model().GetCurrentRow(), HBSerialKey<9>(3));

    // A record-commit trigger holds the move back; the focus is kept for after it.
    Model().GotoRow(HBSerialKey<9>(1));
    ASSERT_EQ(int(Model().GotoObject(kValue, 1, 2, nullptr)), 0);
    Type("held");
    mWindow->mScriptedEvents = {ActiveObjectBase::kCommitEvent};
    ASSERT_TRUE(target->Get(2));
    EXPECT_EQ(int(Model().SelectRow(*target, false)), 3000);
    mWindow->mScriptedEvents.clear();
    TriggerState* queued = Runtime().BottomQueuedTriggerState();
    ASSERT_NE(queued, nullptr);
    ASSERT_NE(queued->mActiveState, nullptr);
    EXPECT_EQ(queued->mActiveState->mObjIndex, kValue);
    EXPECT_EQ(queued->mActiveState->mPortalRow, 2);
    EXPECT_EQ(Model().GetCurrentRow(), HBSerialKey<9>(1));
    ASSERT_TRUE(Runtime().EndTopFrame(true));
    ASSERT_EQ(int(Model().Abort(false)), 0);

    // The focus state's position, and the next one in tab order.
    ActiveObjectState state;
    state.mKind = ActiveObjectBase::kTextField;
    state.mObjIndex = kName;
    long long row = 0;
    short object = -1, repetition = 0;
    ASSERT_TRUE(Model().GetObjectByTabOrder(state, row, object, repetition, false, false, 0x17));
    EXPECT_EQ(object, kName);
    ASSERT_TRUE(Model().GetObjectByTabOrder(state, row, object, repetition, false, true, 0x17));
    EXPECT_EQ(object, kValue);
    EXPECT_EQ(row, 1);
    ASSERT_TRUE(Model().GetObjectByTabOrder(ActiveObjectState(), row, object, repetition, true, true, 0x07));
    EXPECT_EQ(object, kName);
}

// A portal row belongs to its parent record: while another user holds the parent, the
// related record is not locked either.
TEST_F(DataEntryPortalsTest, APortalEditNeedsTheParentFirst) {
    Build();
    TestWindow* other = OtherWindow();
    ASSERT_NE(other, nullptr);
    other->SetCurrentRow(HBSerialKey<9>(1));
    ASSERT_EQ(int(other->GetDataEntryModel().OpenRow()), 0);
    ASSERT_EQ(int(Model().GotoObject(kValue, 1, 1, nullptr)), 0);
    EXPECT_EQ(int(mFocus->GrabWriteAccess(false, true)), 301);
    EXPECT_FALSE(mFocus->mFlags & ActiveObjectBase::kFlagWriteAccess);
    EXPECT_TRUE(mWindow->GetTransaction().IsEmpty());
    // Once the other user is done, parent and row are held together.
    ASSERT_EQ(int(other->GetDataEntryModel().Commit()), 0);
    ASSERT_EQ(int(mFocus->GrabWriteAccess(false, true)), 0);
    EXPECT_EQ(mWindow->GetTransaction().GetRowCount(), 2u);
    // The other user can have neither now, through the portal or the record.
    other->SetCurrentRow(HBSerialKey<9>(1));
    ASSERT_EQ(int(other->GetDataEntryModel().GotoObject(kValue, 1, 1, nullptr)), 0);
    EXPECT_EQ(int(other->GetActiveObject()->GrabWriteAccess(false, true)), 301);
    EXPECT_TRUE(other->GetTransaction().IsEmpty());
    ASSERT_EQ(int(Model().Abort(false)), 0);
    ASSERT_EQ(int(other->GetDataEntryModel().Abort(false)), 0);
}

// A field of the related occurrence outside any portal shows the first related record;
// the cursor serving an occurrence is the portal row's while one is entered.
TEST_F(DataEntryPortalsTest, ARelatedFieldOutsidePortalsShowsTheFirstRelatedRecord) {
    Build();
    LayoutObjectListIter list = mWindow->GetLayout().GetObjectList(true);
    LayoutObject related(LayoutObject::kField);
    related.SetFieldSpec(DBFieldSpec(mMade.child, kValueField, 1));
    related.SetNumOfReps(1);
    related.mBoundsRect = CoordRect(Coord(20), Coord(300), Coord(120), Coord(320));
    const short index = list.GetList()->Add(related, nullptr);
    ASSERT_GT(index, kAfter);
    ASSERT_EQ(int(Model().GotoObject(index, 1, 0, nullptr)), 0);
    EXPECT_EQ(Shown(), "x1");
    EXPECT_NE(mFocus->GetRowCursor(), mWindow->GetCursor());
    EXPECT_EQ(mFocus->GetPortalIndex(), -1);
    Type("w1");
    ASSERT_EQ(int(Model().Commit()), 0);
    EXPECT_EQ(Children("a").at(11), "w1");
    // On a parent without children the empty related row creates one when written.
    Model().GotoRow(HBSerialKey<9>(3));
    ASSERT_EQ(int(Model().GotoObject(index, 1, 0, nullptr)), 0);
    EXPECT_EQ(Shown(), "");
    EXPECT_TRUE(mFocus->mFlags & ActiveObjectBase::kFlagCanCreateRelated);
    Type("c1");
    ASSERT_EQ(int(Model().Commit()), 0);
    EXPECT_EQ(Children("c").size(), 1u);

    Model().GotoRow(HBSerialKey<9>(1));
    ASSERT_EQ(int(Model().GotoObject(kValue, 1, 3, nullptr)), 0);
    const DBCursor* child = mFocus->GetCursor(mMade.child);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child, mFocus->GetPortalCursor());
    EXPECT_EQ(child->GetRowKey(), HBSerialKey<9>(13));
    EXPECT_EQ(mFocus->GetCursor(mMade.file.occurrences[0]), mWindow->GetCursor());
}

// A portal row's exit trigger can hold a move back; a portal-row delete held back by a
// trigger is performed after the script, unasked.
TEST_F(DataEntryPortalsTest, TriggersHoldPortalRowMovesAndDeletesBack) {
    Build();
    ASSERT_EQ(int(Model().GotoObject(kPortal, 0, 1, nullptr)), 0);
    mWindow->mScriptedEvents = {ActiveObjectBase::kExitObjectEvent};
    EXPECT_EQ(int(Model().GotoObject(kPortal, 0, 2, nullptr)), 3000);
    EXPECT_EQ(mFocus->GetPortalRow(), 1);
    ASSERT_TRUE(Runtime().EndTopFrame(true));
    mWindow->ClearTriggerMask(ActiveObjectBase::kPortalRowTriggerFlag);
    mWindow->mScriptedEvents.clear();

    // The delete's own exit of the row starts the script: the delete waits for it.
    mWindow->mScriptedEvents = {ActiveObjectBase::kExitObjectEvent};
    EXPECT_EQ(int(Model().DeletePortalRow(true)), 3000);
    EXPECT_EQ(mSession->mQuestions, std::vector<int>{DataEntryModel::kConfirmDeletePortalRow});
    mWindow->mScriptedEvents.clear();
    ASSERT_EQ(Runtime().GetFrameCount(), 1u);
    ASSERT_TRUE(Runtime().EndTopFrame(false));
    EXPECT_EQ(mSession->mQuestions.size(), 1u);
    ASSERT_EQ(int(Model().Commit()), 0);
    EXPECT_EQ(Children("a").size(), 3u);
    EXPECT_EQ(Children("a").count(11), 0u);
}

TEST_F(DataEntryPortalsTest, ObjectsWithoutAFillTakeThePortalsAlternateRows) {
    Build();
    LayoutObject& portal = Object(kPortal);
    DrawStyle own = portal.GetDrawStyle();
    own.fillPat = 1;
    portal.SetDrawStyle(own);
    portal.SetPortalFlag(LayoutObject::PortalFlagValues(ActiveObjectBase::kPortalAlternateRows), true);
    FillStyle alternate;
    alternate.fillPat = 2;
    alternate.fillColor = 0x00112233;
    portal.SetAltFillStyle(alternate);
    // The layout's default flags keep portal rows unfilled; with them the row is white.
    auto& flags = const_cast<QXLayout::LayoutDef&>(mWindow->GetLayout().GetLayoutDef()).mFlags;
    ASSERT_TRUE(flags & 0x20);
    ASSERT_EQ(int(Model().GotoObject(kValue, 1, 2, nullptr)), 0);
    DrawStyle plain;
    plain.fillPat = 1;
    mFocus->SetupBackgroundFill(plain);
    EXPECT_EQ(plain.fillColor, 0x00FFFFFFu);
    flags &= ~0x20u;
    for (long long row : {1, 2, 3}) {
        SCOPED_TRACE(row);
        ASSERT_EQ(int(Model().GotoObject(kValue, 1, row, nullptr)), 0);
        DrawStyle style;
        style.fillPat = 1;
        mFocus->SetupBackgroundFill(style);
        if (row % 2 == 0) {
            EXPECT_EQ(style.fillColor, 0x00112233u);
        } else {
            // No fill of the portal's own, none of the part: white.
            EXPECT_EQ(style.fillPat, 2);
            EXPECT_EQ(style.fillColor, 0x00FFFFFFu);
        }
        // An object with a fill of its own keeps it.
        DrawStyle filled;
        filled.fillPat = 3;
        filled.fillColor = 7;
        mFocus->SetupBackgroundFill(filled);
        EXPECT_EQ(filled.fillColor, 7u);
    }
    // The focused object's geometry in the view: the portal row's place.
    ASSERT_EQ(int(Model().GotoObject(kValue, 1, 3, nullptr)), 0);
    mFocus->SetupBounds();
    EXPECT_EQ(mFocus->mObjectOffset, Coord(40));
    EXPECT_EQ(mFocus->mFrame.Top(), Coord(140));
    EXPECT_EQ(mFocus->GetOwningViewPartType(), LayoutPart::kBody);
    EXPECT_TRUE(DataEntryView::ObjectInView(Object(kValue), mWindow->GetLayout(), mWindow, true, true, false, true));
}

TEST(ActiveObjectBounds, FramesByKindOriginAndRotation) {
    const LayoutObjectListIter none;
    const CoordRect rect(Coord(10), Coord(10), Coord(110), Coord(30));
    const CoordPoint origin(Coord(0), Coord(50));
    CoordRect bounds, frame, unrotated;

    LayoutObject shape(LayoutObject::kRectangle);
    shape.mBoundsRect = rect;
    ActiveObjectBase::AdjustBounds(none, shape, 0, origin, bounds, frame, &unrotated);
    EXPECT_EQ(frame, CoordRect(Coord(10), Coord(60), Coord(110), Coord(80)));
    EXPECT_EQ(bounds, frame);

    // A tab control's frame is its tab strip.
    LayoutObject tabs(LayoutObject::kTabControl);
    tabs.mBoundsRect = rect;
    tabs.SetTabHeight(16);
    ActiveObjectBase::AdjustBounds(none, tabs, 0, origin, bounds, frame, nullptr);
    EXPECT_EQ(frame.Height(), Coord(16) + LayoutObject::GetTabEffectWidth(tabs.GetDrawStyle()));
    EXPECT_EQ(frame.Top(), Coord(60));

    // A field turned a quarter: the frame keeps its corner, the unrotated frame is kept.
    LayoutObject field(LayoutObject::kField);
    field.mBoundsRect = rect;
    field.rotation = 900;
    ActiveObjectBase::AdjustBounds(none, field, 0, origin, bounds, frame, &unrotated);
    EXPECT_EQ(unrotated, CoordRect(Coord(10), Coord(60), Coord(110), Coord(80)));
    EXPECT_EQ(frame.mTopLeft, CoordPoint(Coord(10), Coord(60)));
    EXPECT_EQ(frame.Width(), Coord(20));
    EXPECT_EQ(frame.Height(), Coord(100));
    EXPECT_EQ(bounds, frame);
    // The display rectangle counts while it is in use.
    field.rotation = 0;
    field.mDisplayRect = CoordRect(Coord(0), Coord(0), Coord(50), Coord(10));
    field.volatileFlags = LayoutObject::kVolatileDisplayRect;
    ActiveObjectBase::AdjustBounds(none, field, 0, CoordPoint(), bounds, frame, &unrotated);
    EXPECT_EQ(frame, field.mDisplayRect);
}

// A related record made in another window of the session shows in the active portal.
TEST_F(DataEntryPortalsTest, RelatedRecordsMadeElsewhereReachTheActivePortal) {
    Build();
    Object(kPortal).SetPortalFlag(LayoutObject::kPortalScrollBar, true);
    Model().GotoRow(HBSerialKey<9>(2));
    ASSERT_EQ(int(Model().GotoObject(kPortal, 0, 1, nullptr)), 0);
    ASSERT_EQ(mFocus->GetPortalRowCount(), 2);
    TestWindow* second = OpenWindow(*mFile);
    ASSERT_NE(second, nullptr);
    auto* other = new PortalFocus(*second);
    second->SetActiveObject(other);
    second->GetDataEntryModel().GotoRow(HBSerialKey<9>(2));
    ASSERT_EQ(int(second->GetDataEntryModel().GotoObject(kValue, 1, 2, nullptr)), 0);
    ASSERT_EQ(int(other->GrabWriteAccess(false, true)), 0);
    const std::u16string typed = u"y9";
    (void)other->GetText()->Set(reinterpret_cast<const unsigned short*>(typed.data()), typed.size());
    other->mFieldModified = true;
    ASSERT_EQ(int(second->GetDataEntryModel().Commit()), 0);
    EXPECT_EQ(Children("b").size(), 2u);
    // The layout shows the related occurrence: the window is told its records changed.
    EXPECT_TRUE(mFocus->mRelationChanged);
    EXPECT_EQ(mFocus->GetPortalRowCount(), 3);
    ASSERT_EQ(int(Model().GotoObject(kValue, 1, 2, nullptr)), 0);
    EXPECT_EQ(Shown(), "y9");
}

TEST_F(DataEntryPortalsTest, FoundAndRequestSetsAreMadeReady) {
    Build();
    Model().GotoRow(HBSerialKey<9>(3));
    mWindow->mTriggersRun.clear();
    Model().SetupFoundSet(true);
    EXPECT_EQ(Model().GetCurrentRow(), HBSerialKey<9>(1));
    EXPECT_EQ(Count(DataEntryModel::kRecordLoadEvent), 1u);
    // Not first: the record stays where it is while it exists.
    Model().GotoRow(HBSerialKey<9>(2));
    Model().SetupFoundSet(false);
    EXPECT_EQ(Model().GetCurrentRow(), HBSerialKey<9>(2));

    mWindow->SetUserModeQuietly(QXWindowModel::kFindMode);
    DBRowSet* requests = Model().GetRequestCursor() ? Model().GetRequestCursor()->GetRowSet().Get() : nullptr;
    ASSERT_NE(requests, nullptr);
    ASSERT_EQ(requests->GetRowCount(), 0);
    mWindow->mTriggersRun.clear();
    Model().SetupRequestSet(true, false);
    EXPECT_EQ(requests->GetRowCount(), 1);
    EXPECT_TRUE(mWindow->GetTransaction().IsEmpty());
    EXPECT_NE(Model().GetCurrentRequest(), KUnknown);
    EXPECT_EQ(Count(DataEntryModel::kRecordLoadEvent), 1u);
    // A set with requests gets no other.
    Model().SetupRequestSet(false, true);
    EXPECT_EQ(requests->GetRowCount(), 1);
    // Portals count one row in find mode.
    EXPECT_EQ(Model().GetPortalRowCount(kPortal, false, nullptr), 1);
}

// A random walk of taps on portal rows (the empty row included), edits, commits,
// reverts, portal-row deletes and record changes against a model of the children: after
// every commit or revert the stored children equal the model, and every tap shows the
// model's value of its row.
TEST_F(DataEntryPortalsTest, RandomWalkOfPortalEditsMatchesAModel) {
    Build();
    Object(kPortal).SetPortalFlag(LayoutObject::kPortalScrollBar, true);
    const std::vector<std::string> keys = {"a", "b", "c"};
    std::map<std::string, std::vector<std::string>> committed = {
        {"a", {"x1", "x2", "x3", "x4"}}, {"b", {"y1"}}, {"c", {}}};
    std::map<std::string, std::vector<std::string>> pending = committed;
    const unsigned seed = 20261219;
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    size_t parent = 0;  // index into keys; the window starts on record 1
    long long row = 0;  // the portal row entered, 0 none
    int typed = 0;
    auto check = [&](const char* after) {
        for (const std::string& key : keys) {
            std::vector<std::string> stored;
            for (const auto& [id, value] : Children(key)) stored.push_back(value);
            ASSERT_EQ(stored, committed[key]) << "after " << after << ", key " << key;
        }
    };
    for (int step = 0; step < 300 && !HasFatalFailure(); ++step) {
        const std::string& key = keys[parent];
        std::vector<std::string>& rows = pending[key];
        switch (random() % 6) {
        case 0: {  // another record: the row is committed on the way
            const size_t next = random() % keys.size();
            bool stay = false;
            ASSERT_EQ(int(Model().SetCurrentRow((long long)next + 1, stay, false)), 0) << step;
            committed = pending;
            parent = next;
            row = 0;
            check("record change");
            break;
        }
        case 1:
        case 2: {  // tap a row, maybe the empty one
            const long long target = 1 + (long long)(random() % (rows.size() + 1));
            ASSERT_EQ(int(Model().GotoObject(kValue, 1, target, nullptr)), 0) << step;
            ASSERT_EQ(mFocus->GetCurrentPortalRow(), target) << step;
            ASSERT_EQ(Shown(), target <= (long long)rows.size() ? rows[target - 1] : std::string()) << step;
            row = target;
            if (random() % 2 == 0) {  // and type into it
                const std::string value = "t" + std::to_string(++typed);
                Type(value);
                ASSERT_EQ(int(mFocus->ExitObject(true)), 0) << step;
                if (row > (long long)rows.size())
                    rows.push_back(value);
                else
                    rows[row - 1] = value;
            }
            break;
        }
        case 3:
            ASSERT_EQ(int(Model().Commit()), 0) << step;
            committed = pending;
            row = 0;
            check("commit");
            break;
        case 4:
            ASSERT_EQ(int(Model().Abort(false)), 0) << step;
            pending = committed;
            row = 0;
            check("revert");
            break;
        case 5:  // delete the row entered, saved at once
            if (row == 0 || mFocus->GetPortalCursor() == nullptr) break;
            ASSERT_EQ(int(Model().DeletePortalRow(false)), 0) << step;
            if (row <= (long long)rows.size()) rows.erase(rows.begin() + (row - 1));
            ASSERT_EQ(int(Model().Commit()), 0) << step;
            committed = pending;
            row = 0;
            check("delete");
            break;
        }
    }
}

}  // namespace
}  // namespace Quarn::UserModelTest
