// Moving the focus of a window on a real file: tabbing through the layout's stored tab
// order forward and back with wrap, entry options by mode, tab panels brought forward for
// the object entered, and what the object in focus does when entered again or refused.
#include <gtest/gtest.h>

#include <algorithm>

#include "DBEngine/Cursors/DBCursor.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXLayout/Objects/ObjectIndexList.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "QXUserModel/tests/UserModelFixture.h"

namespace Quarn::UserModelTest {
namespace {

// Records the hooks the window's object in focus is called through.
class TestFocus : public ActiveObjectBase {
public:
    using ActiveObjectBase::ActiveObjectBase;
    void OnRefocusObject(const void*) override { ++mRefocused; }
    void OnEnterField(bool, const void*) override { ++mFieldsEntered; }
    void OnSwitchTabPanel(short panel, bool) override { mPanels.push_back(panel); }
    // Refuses every row, as a record another user holds would.
    DBError EnterRow(const HBSerialKey<5>& occurrence, long long row, bool notify) override {
        ++mRowsTried;
        if (mRefuseRows) return 301;
        return ActiveObjectBase::EnterRow(occurrence, row, notify);
    }
    bool mRefuseRows = false;
    int mRowsTried = 0;
    int mRefocused = 0;
    int mFieldsEntered = 0;
    std::vector<short> mPanels;
};

// Objects of the layout: three fields, then a tab control of two panels with a field on
// each. Tab order: A, C, B, D, E; C is closed to entry in find mode.
enum : short { kA = 0, kB = 1, kC = 2, kControl = 3, kPanel0 = 4, kD = 5, kPanel1 = 7, kE = 8 };

class DataEntryFocusTest : public UserModelFiles {
protected:
    void SetUp() override {
        UserModelFiles::SetUp();
        FileSpec spec;
        spec.records = {1, 2};
        MadeFile made = Make("Focus.qx7", spec);
        mFile = Open("Focus.qx7");
        ASSERT_NE(mFile, nullptr);
        QXLayout layout(mFile->GetLayoutCatalog(), made.layouts[0]);
        ASSERT_EQ(int(layout.Open()), 0);
        ASSERT_TRUE(layout.GetPartList().GetList()->AddPart(LayoutPart(LayoutPart::kBody, Coord(600))));
        LayoutObjectListIter list = layout.GetObjectList(true);
        auto add = [&](LayoutObject object, float top) {
            object.mBoundsRect = CoordRect(Coord(10), Coord(top), Coord(110), Coord(top + 20));
            return list.GetList()->Add(object, nullptr);
        };
        auto field = [&](float top, uint16_t options = 0) {
            LayoutObject object(LayoutObject::kField);
            object.SetFieldSpec(DBFieldSpec(made.occurrences[0], kTextField, 1));
            object.SetNumOfReps(1);
            object.SetFieldFlags(options);
            return add(object, top);
        };
        ASSERT_EQ(field(10), kA);
        ASSERT_EQ(field(40), kB);
        ASSERT_EQ(field(70, LayoutObject::kFieldNoFindEntry), kC);
        ASSERT_EQ(add(LayoutObject(LayoutObject::kTabControl), 100), kControl);
        ASSERT_EQ(add(LayoutObject(LayoutObject::kTabPanel), 100), kPanel0);
        ASSERT_EQ(field(130), kD);
        add(LayoutObject(LayoutObject::kTabPanelEnd), 100);
        ASSERT_EQ(add(LayoutObject(LayoutObject::kTabPanel), 100), kPanel1);
        ASSERT_EQ(field(130), kE);
        add(LayoutObject(LayoutObject::kTabPanelEnd), 100);
        add(LayoutObject(LayoutObject::kTabControlEnd), 100);
        const std::pair<short, short> numbers[] = {{kA, 1}, {kC, 2}, {kB, 3}, {kD, 4}, {kE, 5}};
        for (auto [object, number] : numbers) {
            IndexList stored;
            stored.mIndexes = {number};
            ASSERT_TRUE(list.GetList()->GetObjPtr(object)->SaveIndexList(list, stored));
        }
        ASSERT_EQ(int(layout.Commit(true, nullptr)), 0);
        mOccurrence = made.occurrences[0];
        mWindow = OpenWindow(*mFile);
        ASSERT_NE(mWindow, nullptr);
        mFocus = new TestFocus(*mWindow);
        mWindow->SetActiveObject(mFocus);
    }
    short PanelShown() {
        return mWindow->GetLayout().GetObjectList(false).GetList()->GetObjPtr(kControl)->GetCurVisPanelIndex();
    }

    HBSerialKey<5> mOccurrence{std::in_place, 0};
    QXFileUser* mFile = nullptr;
    TestWindow* mWindow = nullptr;
    TestFocus* mFocus = nullptr;
};

TEST_F(DataEntryFocusTest, TabbingFollowsTheStoredOrderAndWrapsOnce) {
    DataEntryModel& model = mWindow->GetDataEntryModel();
    mWindow->GetDataEntryModel().GotoRow(HBSerialKey<9>(1));
    // E lies on the panel behind D's, so the walk passes it and wraps to A.
    const short forward[] = {kA, kC, kB, kD, kA, kC};
    for (short expected : forward) {
        ASSERT_EQ(int(model.GotoNextObject(true, true, true, false)), 0);
        EXPECT_EQ(mFocus->GetObjIndex(), expected);
        EXPECT_EQ(mFocus->GetKind(), ActiveObjectBase::kTextField);
    }
    const short backward[] = {kA, kD, kB};
    for (short expected : backward) {
        ASSERT_EQ(int(model.GotoNextObject(true, false, true, false)), 0);
        EXPECT_EQ(mFocus->GetObjIndex(), expected);
    }
    EXPECT_TRUE(mFocus->HasEnteredRow());
    // Each move left an object (exit trigger) and entered one (enter trigger).
    size_t exits = 0, enters = 0;
    for (unsigned short event : mWindow->mTriggersRun) {
        exits += event == ActiveObjectBase::kExitObjectEvent;
        enters += event == ActiveObjectBase::kEnterObjectEvent;
    }
    EXPECT_EQ(enters, 9u);
    EXPECT_EQ(exits, 8u);
    EXPECT_EQ(mFocus->mFieldsEntered, 9);
    EXPECT_TRUE(mFocus->mPanels.empty());

    // The walk itself, position by position, without wrap: it ends after the last.
    long long row = 0;
    short object = kD, repetition = 1;
    EXPECT_FALSE(model.GetNextObject(row, object, repetition, DataEntryModel::kWalkTabOrder |
                                                                  DataEntryModel::kWalkForward |
                                                                  DataEntryModel::kWalkFieldsOnly));
    EXPECT_EQ(object, kD);
}

TEST_F(DataEntryFocusTest, FindModeSkipsAFieldClosedToFindEntry) {
    mWindow->SetUserModeQuietly(QXWindowModel::kFindMode);
    DataEntryModel& model = mWindow->GetDataEntryModel();
    ASSERT_EQ(int(model.CreateRow(false, false, true, false)), 0);
    const short forward[] = {kA, kB, kD, kA};
    for (short expected : forward) {
        ASSERT_EQ(int(model.GotoNextObject(true, true, true, false)), 0);
        EXPECT_EQ(mFocus->GetObjIndex(), expected);
    }
    // Entering it directly is refused the same way, leaving nothing focused.
    EXPECT_EQ(int(model.GotoObject(kC, 1, 0, nullptr)), 102);
    EXPECT_EQ(mFocus->GetObjIndex(), -1);
}

TEST_F(DataEntryFocusTest, EnteringAgainRefocusesAndARepetitionNotShownLeavesTheOldObject) {
    mWindow->GetDataEntryModel().GotoRow(HBSerialKey<9>(1));
    ASSERT_EQ(int(mFocus->EnterObject(kA, 1, 0, true, nullptr)), 0);
    const size_t triggers = mWindow->mTriggersRun.size();
    ASSERT_EQ(int(mFocus->EnterObject(kA, 1, 0, true, nullptr)), 0);
    EXPECT_EQ(mFocus->mRefocused, 1);
    EXPECT_EQ(mWindow->mTriggersRun.size(), triggers);  // no exit, no enter
    EXPECT_EQ(mFocus->mFieldsEntered, 1);

    EXPECT_EQ(int(mFocus->EnterObject(kA, 2, 0, true, nullptr)), 102);
    EXPECT_EQ(mFocus->GetObjIndex(), -1);
    EXPECT_EQ(mFocus->GetKind(), ActiveObjectBase::kRow);
    EXPECT_TRUE(mFocus->HasEnteredRow());
    ASSERT_EQ(mWindow->mTriggersRun.size(), triggers + 1);
    EXPECT_EQ(mWindow->mTriggersRun.back(), ActiveObjectBase::kExitObjectEvent);
    // Leaving the bare row runs no object exit trigger.
    EXPECT_EQ(int(mFocus->ExitObject(true)), 0);
    EXPECT_EQ(mWindow->mTriggersRun.size(), triggers + 1);
    // Objects that take no focus, and indexes outside the list.
    for (short index : {short(-2), short(9), short(10), short(11), short(400)})
        EXPECT_EQ(int(mFocus->EnterObject(index, 1, 0, true, nullptr)), 3) << index;
}

TEST_F(DataEntryFocusTest, EnteringAnObjectOnAHiddenPanelBringsThePanelForward) {
    mWindow->GetDataEntryModel().GotoRow(HBSerialKey<9>(1));
    ASSERT_EQ(PanelShown(), 0);
    mWindow->mTriggersRun.clear();
    ASSERT_EQ(int(mFocus->EnterObject(kE, 1, 0, true, nullptr)), 0);
    EXPECT_EQ(mFocus->GetObjIndex(), kE);
    EXPECT_EQ(PanelShown(), 1);
    EXPECT_EQ(mFocus->mPanels, (std::vector<short>{kPanel1}));
    EXPECT_EQ(mWindow->mTriggersRun, (std::vector<unsigned short>{ActiveObjectBase::kSwitchPanelEvent,
                                                                  ActiveObjectBase::kEnterObjectEvent}));
    // Now E is on the panel in front and D behind it: tabbing from B reaches E.
    ASSERT_EQ(int(mFocus->EnterObject(kB, 1, 0, true, nullptr)), 0);
    ASSERT_EQ(int(mWindow->GetDataEntryModel().GotoNextObject(true, true, true, false)), 0);
    EXPECT_EQ(mFocus->GetObjIndex(), kE);
    // A panel brings itself forward and takes no focus; the one in front switches nothing.
    ASSERT_EQ(int(mFocus->EnterObject(kPanel0, 1, 0, true, nullptr)), 0);
    EXPECT_EQ(PanelShown(), 0);
    EXPECT_EQ(mFocus->GetObjIndex(), -1);
    ASSERT_EQ(int(mFocus->EnterObject(kPanel0, 1, 0, true, nullptr)), 0);
    EXPECT_EQ(mFocus->mPanels, (std::vector<short>{kPanel1, kPanel0}));
}

TEST_F(DataEntryFocusTest, GoingToAFieldFindsTheObjectShowingIt) {
    DataEntryModel& model = mWindow->GetDataEntryModel();
    model.GotoRow(HBSerialKey<9>(1));
    // Every object shows the one field: the first in the layout's field index is taken.
    short object = -1;
    ASSERT_EQ(int(model.FindField(*mFile, DBFieldSpec(mOccurrence, kTextField, 1), object, -1)), 0);
    EXPECT_GE(object, 0);
    ASSERT_EQ(int(model.GotoField(*mFile, DBFieldSpec(mOccurrence, kTextField, 1), 0)), 0);
    EXPECT_EQ(mFocus->GetObjIndex(), object);
    EXPECT_EQ(mFocus->GetRepetition(), 1);
    const short entered = object;
    // No object shows a repetition beyond the first, nor another field.
    EXPECT_EQ(int(model.FindField(*mFile, DBFieldSpec(mOccurrence, kTextField, 2), object, -1)), 102);
    EXPECT_EQ(object, -1);
    EXPECT_EQ(int(model.GotoField(*mFile, DBFieldSpec(mOccurrence, HBSerialKey<5>(77), 1), 0)), 102);
    EXPECT_EQ(mFocus->GetObjIndex(), entered) << "a field not found leaves the focus where it was";
    // A field spec without a field only leaves the object; the row stays entered.
    ASSERT_EQ(int(model.GotoField(*mFile, DBFieldSpec(), 0)), 0);
    EXPECT_EQ(mFocus->GetObjIndex(), -1);
    EXPECT_TRUE(mFocus->HasEnteredRow());
}

TEST_F(DataEntryFocusTest, GoingToARecordOffsetEntersTheObjectThereAndPastTheEndStopsOnTheLast) {
    DataEntryModel& model = mWindow->GetDataEntryModel();
    const long long second = 2, beyond = 3, none = 0;
    ASSERT_EQ(int(model.GotoObject(kB, 1, 0, &second, nullptr)), 0);
    EXPECT_EQ(mWindow->GetCursor()->GetRowKey(), HBSerialKey<9>(2));
    EXPECT_EQ(mFocus->GetObjIndex(), kB);
    mWindow->mTriggersRun.clear();
    // The same record keeps the row and moves only the focus.
    ASSERT_EQ(int(model.GotoObject(kA, 1, 0, &second, nullptr)), 0);
    EXPECT_EQ(mFocus->GetObjIndex(), kA);
    EXPECT_EQ(std::count(mWindow->mTriggersRun.begin(), mWindow->mTriggersRun.end(), DataEntryModel::kRecordLoadEvent),
              0);
    // Past the end the last record is current and nothing is entered.
    ASSERT_EQ(int(model.GotoObject(kA, 1, 0, &beyond, nullptr)), 101);
    EXPECT_EQ(mWindow->GetCursor()->GetRowKey(), HBSerialKey<9>(2));
    bool stay = false;
    EXPECT_EQ(int(model.SetCurrentRow(none, stay, false)), 101);
    EXPECT_EQ(mWindow->GetCursor()->GetRowKey(), HBSerialKey<9>(1));
    EXPECT_EQ(std::count(mWindow->mTriggersRun.begin(), mWindow->mTriggersRun.end(), DataEntryModel::kRecordLoadEvent),
              1);
}

TEST_F(DataEntryFocusTest, RetryingTriesEachCandidateOnceRoundTheOrder) {
    DataEntryModel& model = mWindow->GetDataEntryModel();
    model.GotoRow(HBSerialKey<9>(1));
    mFocus->mRefuseRows = true;
    // A, C, B and D are tried once each and the walk stops when it is back at A.
    EXPECT_EQ(int(model.GotoNextObject(true, true, true, false)), 301);
    EXPECT_EQ(mFocus->mRowsTried, 4);
    EXPECT_EQ(mFocus->GetObjIndex(), -1);
    // Without retry only the first candidate is tried.
    EXPECT_EQ(int(model.GotoNextObject(false, false, true, false)), 301);
    EXPECT_EQ(mFocus->mRowsTried, 5);
    mFocus->mRefuseRows = false;
    ASSERT_EQ(int(model.GotoNextObject(false, false, true, false)), 0);
    EXPECT_EQ(mFocus->GetObjIndex(), kD);
}

TEST_F(DataEntryFocusTest, ANewRecordFocusesTheFirstObjectAndANewRequestKeepsTheFocusedOne) {
    DataEntryModel& model = mWindow->GetDataEntryModel();
    model.GotoRow(HBSerialKey<9>(1));
    ASSERT_EQ(int(mFocus->EnterObject(kB, 1, 0, true, nullptr)), 0);
    ASSERT_EQ(int(model.CreateRow(false, false, true, true)), 0);
    EXPECT_EQ(mFocus->GetObjIndex(), kA);
    EXPECT_TRUE(mFocus->HasEnteredRow());
    EXPECT_NE(mWindow->GetCursor()->GetRowKey(), HBSerialKey<9>(1));
    ASSERT_EQ(int(model.Commit()), 0);

    mWindow->SetUserModeQuietly(QXWindowModel::kFindMode);
    ASSERT_EQ(int(model.CreateRow(false, false, true, true)), 0);
    EXPECT_EQ(mFocus->GetObjIndex(), kA);
    ASSERT_EQ(int(mFocus->EnterObject(kD, 1, 0, true, nullptr)), 0);
    ASSERT_EQ(int(model.CreateRow(false, false, true, true)), 0);
    EXPECT_EQ(mFocus->GetObjIndex(), kD);
    // Without the flag nothing is focused, though the new row is entered.
    ASSERT_EQ(int(model.CreateRow(false, false, true, false)), 0);
    EXPECT_EQ(mFocus->GetObjIndex(), -1);
    EXPECT_TRUE(mFocus->HasEnteredRow());
}

}  // namespace
}  // namespace Quarn::UserModelTest
