// External object instances of a window: rows per record in recently-used order, pruned by
// update passes, dropped or hidden on mode and selection changes, and idle slices.
#include "QXUserModel/External/ELOInstance.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DBEngine/Values/DBData.h"
#include "QXLayout/Objects/LayoutObject.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXUserModel/tests/UserModelFixture.h"

namespace Quarn::UserModelTest {
namespace {

// Records what the manager asks of it in a log shared by the instances of a test.
class RecordingInstance : public ELO_Instance {
public:
    // The log is held by reference, so the instances of one test write into a single list and
    // their calls can be compared in the order they happened.
    RecordingInstance(std::vector<std::string>& log, std::string name, QuadChar type = QuadChar::kObjType_Chart)
        : mLog(log), mName(std::move(name)), mType(type) {}
    // Deletion is logged because it is the one trace left of an instance that the manager has
    // replaced or pruned.
    ~RecordingInstance() override { mLog.push_back("delete " + mName); }
    void Init(const QuadChar&, unsigned short, const ELO_Param&, void*&) override {}
    QuadChar GetObjID() const override { return mType; }
    void FinishInitIfNeeded() override { mLog.push_back("init " + mName); }
    void SetVisible(bool visible) override { mVisible = visible; }
    bool IsVisible() const override { return mVisible; }
    bool IsWantsOnIdle() const override { return mWantsIdle; }
    void DoOnIdle(float slice) override { mSlices.push_back(slice); }
    void SetNeedSourceLevel(ELO_NeedSourceLevel level, bool force) override {
        // A call with level 3 and force set on "chart1" reads "chart1 level 3 forced"; without
        // force the last word is absent.
        mLog.push_back(mName + " level " + std::to_string(level) + (force ? " forced" : ""));
    }
    // The pointer is written as a number, so that a null view reads "view 0".
    void ResetSuperView(void* view) override { mLog.push_back(mName + " view " + std::to_string(uintptr_t(view))); }
    void Invalidate() override { mLog.push_back("invalidate " + mName); }

    std::vector<std::string>& mLog;
    std::string mName;
    QuadChar mType;
    // Instances start visible, so a test sees a hide without any setup, and each one counts
    // against the update budget unless the test clears this.
    bool mVisible = true;
    bool mWantsIdle = false;
    std::vector<float> mSlices;
};

class ELOManagerTest : public UserModelFiles {
protected:
    void SetUp() override {
        UserModelFiles::SetUp();
        Make("Objects.qx7");
        mFile = Open("Objects.qx7");
        // A fatal failure here also keeps the test body from running, so the tests use the file
        // and window without checking them again.
        ASSERT_NE(mFile, nullptr);
        mWindow = OpenWindow(*mFile);
        ASSERT_NE(mWindow, nullptr);
    }
    // Puts a new instance at the given record id and object index. The manager owns it from then
    // on and deletes it, so the returned pointer may be used only until the manager drops or
    // replaces the instance.
    RecordingInstance* Add(unsigned long long id, short index, const std::string& name,
                           QuadChar type = QuadChar::kObjType_Chart) {
        auto* instance = new RecordingInstance(mLog, name, type);
        mWindow->GetELOManager().SetInstance(id, index, instance);
        return instance;
    }
    ELOManager& Manager() { return mWindow->GetELOManager(); }

    QXFileUser* mFile = nullptr;
    TestWindow* mWindow = nullptr;
    std::vector<std::string> mLog;
};

TEST_F(ELOManagerTest, FindRequestsAndRecordsKeepApartRows) {
    RecordingInstance* record = Add(5, 1, "record");
    // The mode is switched without the manager hiding or deleting anything: the log at the end of
    // the test holds a single deletion.
    mWindow->SetUserModeQuietly(QXWindowModel::kFindMode);
    EXPECT_EQ(Manager().GetInstance(5, 1), nullptr);
    // The same id and index as the record's instance, yet nothing is replaced, because find mode
    // looks in rows of its own. That makes two rows.
    RecordingInstance* request = Add(5, 1, "request");
    EXPECT_EQ(Manager().GetInstance(5, 1), request);
    EXPECT_EQ(Manager().GetRowCount(), 2u);
    // Deletes the request's instance, so "request" must not be followed after this. The lookup
    // below still runs in find mode and finds nothing.
    Manager().RemoveFindRequestRows();
    EXPECT_EQ(Manager().GetInstance(5, 1), nullptr);
    mWindow->SetUserModeQuietly(QXWindowModel::kBrowseMode);
    EXPECT_EQ(Manager().GetInstance(5, 1), record);
    // The row exists but holds nothing at index 2; the answer is null, and no instance is made by
    // asking.
    EXPECT_EQ(Manager().GetInstance(5, 2), nullptr);
    EXPECT_EQ(mLog, std::vector<std::string>{"delete request"});
}

TEST_F(ELOManagerTest, SettingATakenIndexDeletesTheOldInstance) {
    Add(7, 3, "old");
    // The first instance is deleted during this call, and the new one takes its place in the same
    // row, so the row count stays at 1.
    RecordingInstance* fresh = Add(7, 3, "new");
    EXPECT_EQ(mLog, std::vector<std::string>{"delete old"});
    EXPECT_EQ(Manager().GetInstance(7, 3), fresh);
    EXPECT_EQ(Manager().GetRowCount(), 1u);
}

TEST_F(ELOManagerTest, UpdatePassesKeepTheFrontRowsWhileTheBudgetLasts) {
    struct Case {
        bool initialise;
        int budget;
        std::vector<std::string> log;  // after rows 1 and 2 (2 in front) with one instance each
        uint32_t rowsLeft;
    };
    // Without initialise the budget does not matter and both rows go. With a budget of 1, row 2 in
    // front uses it up for "init two" and row 1 is deleted, leaving one row. A budget of 100
    // covers both.
    const Case cases[] = {
        {false, 100, {"delete two", "delete one"}, 0},
        {true, 0, {"delete two", "delete one"}, 0},
        {true, 1, {"init two", "delete one"}, 1},
        {true, 100, {"init two", "init one"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.initialise << " " << c.budget);
        mLog.clear();
        Add(1, 0, "one");
        Add(2, 0, "two");
        // No row is marked between the two calls. Rows still survive in the last two cases, so an
        // unmarked row is kept as long as the budget reaches it.
        Manager().BeginUpdate();
        Manager().EndUpdate(c.initialise, c.budget);
        EXPECT_EQ(mLog, c.log);
        EXPECT_EQ(Manager().GetRowCount(), c.rowsLeft);
        // Empties the manager for the next case. The deletions this logs are wiped by the clear
        // that follows.
        Manager().DeleteInstances(nullptr);
    }
    // A row used again moves to the front, and an invisible instance costs no budget.
    mLog.clear();
    Add(1, 0, "one");
    Add(2, 0, "two")->mVisible = false;
    Add(3, 0, "three");
    Manager().MarkRowInUse(1);
    Manager().MarkRowInUse(2);  // front: 2 (invisible), 1, 3
    // Row 2 comes first but costs nothing, so the budget of 2 goes to "one" and "three". Row 2 is
    // kept without being initialised, which gives three rows and only two log entries.
    Manager().EndUpdate(true, 2);
    EXPECT_EQ(mLog, (std::vector<std::string>{"init one", "init three"}));
    EXPECT_EQ(Manager().GetRowCount(), 3u);
}

TEST_F(ELOManagerTest, IdleTimeIsSharedByTheChartsThatWantIt) {
    RecordingInstance* charts[] = {Add(1, 0, "a"), Add(1, 1, "b"), Add(2, 0, "c")};
    RecordingInstance* viewer = Add(2, 1, "web", QuadChar::kObjType_Webviewer);
    // Sits in a row that is in use but does not ask for idle time, so it gets no call at all.
    RecordingInstance* resting = Add(2, 2, "resting");
    // Asks for idle time, but row 9 is not marked after BeginUpdate, so it must be passed over and
    // must not shrink the others' share.
    RecordingInstance* unused = Add(9, 0, "unused");
    for (RecordingInstance* i : {charts[0], charts[1], charts[2], viewer, unused}) i->mWantsIdle = true;
    Manager().BeginUpdate();
    Manager().MarkRowInUse(1);
    Manager().MarkRowInUse(2);
    Manager().DoOnIdle();
    // The slice of 0.05 is divided by the three charts asking in marked rows, about 0.0167 each.
    // The web viewer is called with 0 and does not count in the division.
    for (RecordingInstance* chart : charts) EXPECT_EQ(chart->mSlices, std::vector<float>{0.05f / 3});
    EXPECT_EQ(viewer->mSlices, std::vector<float>{0});
    EXPECT_TRUE(resting->mSlices.empty());
    EXPECT_TRUE(unused->mSlices.empty());
}

TEST_F(ELOManagerTest, LayoutModeDeletesOtherModesHide) {
    RecordingInstance* kept = Add(1, 0, "kept");
    // Any mode but layout mode keeps the instance for later: it is hidden, taken out of its view
    // by a null view, and then invalidated, in that order.
    Manager().OnModeChange(QXWindowModel::kPreviewMode);
    EXPECT_FALSE(kept->mVisible);
    EXPECT_EQ(mLog, (std::vector<std::string>{"kept view 0", "invalidate kept"}));
    mLog.clear();
    // Layout mode deletes the instance and its row, so "kept" is no longer valid past this call.
    Manager().OnModeChange(QXWindowModel::kLayoutMode);
    EXPECT_EQ(mLog, std::vector<std::string>{"delete kept"});
    EXPECT_EQ(Manager().GetRowCount(), 0u);
}

TEST_F(ELOManagerTest, SelectionChangesHideFixedPartInstancesInListView) {
    LayoutObjectList* list = mWindow->GetLayout().GetObjectList(false).GetList();
    ASSERT_NE(list, nullptr);
    // The layout may already hold objects, so the count is checked relative to this one and the
    // instances use the indexes that Add returns.
    const short first = list->GetCount();
    struct Object {
        uint8_t kind;
        uint32_t flags;
        bool hidden;  // in list view
    };
    // Both conditions are needed to hide in list view: an external or chart object, and the
    // fixed-part flag. The third row lacks the flag and the fourth is a field, so both stay
    // visible.
    const Object objects[] = {
        {LayoutObject::kExternal, ELOManager::kFixedPartObject, true},
        {LayoutObject::kExternalChart, ELOManager::kFixedPartObject, true},
        {LayoutObject::kExternal, 0, false},
        {LayoutObject::kField, ELOManager::kFixedPartObject, false},
    };
    std::vector<RecordingInstance*> instances;
    for (const Object& o : objects) {
        LayoutObject object(o.kind);
        object.flags = o.flags;
        const short index = list->Add(object, nullptr);
        // Each object gets an instance for record 1 and one for record 2, pushed in pairs.
        // Instance i therefore belongs to object i / 2: instances 4 and 5 to object 2.
        for (unsigned long long id : {1, 2}) instances.push_back(Add(id, index, std::to_string(index)));
    }
    ASSERT_EQ(list->GetCount(), first + 4);
    // The qualified name calls DataEntryView's own version directly, even if a derived class
    // overrides it.
    mWindow->DataEntryView::SetViewStyle(DataEntryView::kListView, true);
    Manager().OnRowSelectionChange(1);
    for (size_t i = 0; i < instances.size(); ++i) EXPECT_EQ(instances[i]->mVisible, !objects[i / 2].hidden) << i;
    // Form view comes second because it hides every instance; run first, it would leave nothing
    // visible for the list view check.
    mWindow->DataEntryView::SetViewStyle(DataEntryView::kFormView, true);
    Manager().OnRowSelectionChange(1);
    for (RecordingInstance* instance : instances) EXPECT_FALSE(instance->mVisible);
}

TEST_F(ELOManagerTest, SourceLevelsReachTheRecordAndTypeAsked) {
    Add(1, 0, "chart1");
    Add(1, 1, "web1", QuadChar::kObjType_Webviewer);
    Add(2, 0, "chart2");
    const HBSerialKey<9> one(1);
    // The key limits the call to record 1, and the null type lets both its chart and its web
    // viewer through.
    Manager().SetNeedSourceLevel(&one, 2, false, nullptr);
    EXPECT_EQ(mLog, (std::vector<std::string>{"chart1 level 2", "web1 level 2"}));
    mLog.clear();
    // The reverse selection: a null key reaches every record, while the type keeps "web1" out.
    Manager().SetNeedSourceLevel(nullptr, 3, true, &QuadChar::kObjType_Chart);
    EXPECT_EQ(mLog, (std::vector<std::string>{"chart1 level 3 forced", "chart2 level 3 forced"}));
}

TEST(ELOInstance, TheBaseAnswersUnsupported) {
    std::vector<std::string> log;
    RecordingInstance instance(log, "base");
    // The methods called below are not overridden by RecordingInstance, so the answers come from
    // ELO_Instance itself.
    ELO_Instance& base = instance;
    DBData name, value;
    EXPECT_EQ(int(base.GetAttribute(name, value)), 1502);
    EXPECT_EQ(int(base.SetAttribute(name, value)), 1502);
    EXPECT_EQ(base.GetCommandStatus(1), 4);
    // Starts with text in it, to show that the base call empties the string and does not just
    // leave it alone.
    unistring tip(L"x");
    EXPECT_EQ(base.GetTooltipsFromHotSpot(1, tip), 0);
    EXPECT_TRUE(tip.empty());
}

}  // namespace
}  // namespace Quarn::UserModelTest
