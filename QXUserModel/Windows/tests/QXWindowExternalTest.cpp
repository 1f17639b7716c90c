// A window's external objects and preview pages: instances made by the shell with their
// calculated source, found again per record, told of mode, layout and idle time; and the
// page parts stored per window in the file user's storage file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Values/DBData.h"
#include "QXLayout/Objects/LayoutObject.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXUserModel/External/ELOInstance.h"
#include "QXUserModel/Windows/QXWindowPreview.h"
#include "QXUserModel/tests/UserModelFixture.h"
#include "Support/Text/Text.h"

namespace Quarn::UserModelTest {
namespace {

// Gives a value's characters as a std::string, which lets the log hold sources as plain text.
std::string TextOf(const DBData& value) {
    const Text& text = value.GetAsText();
    unistring units;
    text.GetTextBuffer().Get(units, 0, text.GetLength());
    return Std(units);
}

// Records the calls in order; the source's text is read during SetSource, as the shell's
// instance must, since the value is handed back right after.
class RecordingInstance : public ELO_Instance {
public:
    // The log is held by reference and even the destructor writes to it, so it must outlive every
    // instance.
    RecordingInstance(std::vector<std::string>& log, std::string name) : mLog(log), mName(std::move(name)) {}
    ~RecordingInstance() override { mLog.push_back("delete " + mName); }
    void Init(const QuadChar&, unsigned short, const ELO_Param&, void*&) override {}
    QuadChar GetObjID() const override { return QuadChar::kObjType_Chart; }
    void SetVisible(bool visible) override {
        mVisible = visible;
        mLog.push_back(mName + (visible ? " shown" : " hidden"));
    }
    bool IsVisible() const override { return mVisible; }
    // The source is owned by this call and destroyed when it returns, so its text is copied into
    // the log here. A source of another type, or one without data, is logged as '?', which keeps
    // it apart from an empty value, logged as ''. The word "checked" is added when check is true;
    // the logs the tests expect lack it, so they also require check to be false.
    void SetSource(std::unique_ptr<ELO_Source> source, bool check) override {
        const auto* data = dynamic_cast<const ELO_DBDataSource*>(source.get());
        mLog.push_back(mName + " source '" + (data && data->GetDBData() ? TextOf(*data->GetDBData()) : "?") + "'" +
                       (check ? " checked" : ""));
    }
    // Asks for idle time, so that an idle step of the window is expected to reach DoOnIdle, where
    // the slice is recorded.
    bool IsWantsOnIdle() const override { return true; }
    void DoOnIdle(float slice) override { mSlices.push_back(slice); }

    std::vector<std::string>& mLog;
    std::string mName;
    bool mVisible = false;
    std::vector<float> mSlices;
};

// Plays the shell for a window on a table with records 5 and 6: the window asks the mMakeELO hook
// for an instance, and the tests then read what happened to it from mLog and mMade.
class QXWindowExternalTest : public UserModelFiles {
protected:
    void SetUp() override {
        UserModelFiles::SetUp();
        FileSpec spec;
        spec.records = {5, 6};
        Make("Viewers.qx7", spec);
        mFile = Open("Viewers.qx7");
        ASSERT_NE(mFile, nullptr);
        mWindow = OpenWindow(*mFile);
        ASSERT_NE(mWindow, nullptr);
        // An instance is handed back even when mShellError is set, so a failing shell leaves the
        // window with an object it has to get rid of. The count includes failed calls too.
        mWindow->mMakeELO = [this](short index, ELO_Instance*& instance) -> DBError {
            ++mMade;
            instance = new RecordingInstance(mLog, "#" + std::to_string(index));
            return mShellError;
        };
    }
    // A web viewer on the window's layout whose source is the calculation text given.
    short AddViewer(const std::string& calculation) {
        LayoutObjectListIter objects = mWindow->GetLayout().GetObjectList(false);
        LayoutObjectList* list = objects.GetList();
        EXPECT_NE(list, nullptr);
        // The ASSERT macros cannot be used in a function that returns a value, so the null cases
        // are caught by hand after the EXPECT has recorded them.
        if (!list) return -1;
        LayoutObject viewer(LayoutObject::kExternal);
        const short index = list->Add(viewer, nullptr);
        // The iterator must stand on the new object before GetObject and SetCalculation use it;
        // Add only answers the object's index.
        EXPECT_TRUE(objects.SetIndex(index));
        // With an empty string the object keeps no calculation at all, which is a different case
        // from a calculation whose result is empty.
        if (!calculation.empty()) {
            LayoutObject* object = objects.GetObject();
            EXPECT_NE(object, nullptr);
            if (object) {
                EXPECT_EQ(int(object->SetCalculation(objects, Text(U(calculation)), kDBText, 0)), 0);
            }
        }
        return index;
    }

    QXFileUser* mFile = nullptr;
    TestWindow* mWindow = nullptr;
    std::vector<std::string> mLog;
    // Zero lets the hook succeed; a test sets another value to have the shell fail after making
    // its instance.
    DBError mShellError = 0;
    int mMade = 0;
};

TEST_F(QXWindowExternalTest, AnInstanceIsMadeShownAndGivenItsSourceOncePerRecord) {
    // The calculation joins two quoted strings, so the log shows the joined result and not the
    // calculation's own text if it was really solved.
    const short viewer = AddViewer("\"http://example.org/\" & \"page\"");
    const short bare = AddViewer("");
    DBRecordCursor five(*mFile, kTable, HBSerialKey<9>(5));
    DBRecordCursor six(*mFile, kTable, HBSerialKey<9>(6));
    EXPECT_FALSE(mWindow->HasAnyELOInstances());

    // Starts as a value other than 0, so the check below proves that success is written to it.
    DBError error = 99;
    ELO_Instance* made = mWindow->GetELOInstance(five, viewer, error);
    EXPECT_EQ(int(error), 0);
    ASSERT_NE(made, nullptr);
    const std::string name = "#" + std::to_string(viewer);
    // The order matters: the instance is made visible first and given its source second, each
    // once.
    EXPECT_EQ(mLog, (std::vector<std::string>{name + " shown", name + " source 'http://example.org/page'"}));
    EXPECT_TRUE(mWindow->HasAnyELOInstances());

    // Found again for the same record and object; another record gets its own.
    EXPECT_EQ(mWindow->GetELOInstance(five, viewer, error), made);
    // The hook's count, still 1, shows that the second request made nothing, beyond returning the
    // same pointer.
    EXPECT_EQ(mMade, 1);
    ELO_Instance* other = mWindow->GetELOInstance(six, viewer, error);
    EXPECT_NE(other, made);
    EXPECT_EQ(mMade, 2);
    // The manager finds an instance by record ID and object index together: 6 with this viewer
    // gives the second instance, though both share the index.
    EXPECT_EQ(mWindow->GetELOManager().GetInstance(6, viewer), other);

    // Without a calculation the source is the empty value.
    mLog.clear();
    // The log was emptied just before, so what follows holds the calls for this object alone.
    ASSERT_NE(mWindow->GetELOInstance(five, bare, error), nullptr);
    const std::string bareName = "#" + std::to_string(bare);
    EXPECT_EQ(mLog, (std::vector<std::string>{bareName + " shown", bareName + " source ''"}));
}

// A web viewer or a chart takes the focus as its flags say: never without the first, in
// find mode only with the second too; a tap asks IsOKToEnterWebViewer first, which also
// wants the window's record and nothing focused.
TEST_F(QXWindowExternalTest, WebViewersAndChartsTakeTheFocusTheirFlagsAllow) {
    struct Case {
        uint8_t kind;
        uint16_t flags;
        bool find;
        int entered;  // EnterObject's answer
    };
    // The flags are read as bits: 0x1 is enough outside find mode, while in find mode 0x1 alone is
    // refused with 3 and 0x3, which is 0x1 and 0x2 together, enters with 0. Both object kinds
    // follow the same rule.
    const Case cases[] = {
        {LayoutObject::kExternal, 0x1, false, 0},      {LayoutObject::kExternalChart, 0x1, false, 0},
        {LayoutObject::kExternal, 0x0, false, 3},      {LayoutObject::kExternalChart, 0x0, false, 3},
        {LayoutObject::kExternal, 0x1, true, 3},       {LayoutObject::kExternalChart, 0x3, true, 0},
        {LayoutObject::kExternal, 0x3, true, 0},
    };
    for (const auto& [kind, flags, find, entered] : cases) {
        SCOPED_TRACE(std::to_string(kind) + " flags " + std::to_string(flags) + (find ? " in find mode" : ""));
        LayoutObjectListIter objects = mWindow->GetLayout().GetObjectList(false);
        LayoutObject made(kind);
        made.SetExternalFlags(flags);
        // The layout is not emptied between cases, so each pass adds one more object and works
        // with the index of its own.
        const short index = objects.GetList()->Add(made, nullptr);
        // The mode is set before the focus is asked for, because the same flags can give different
        // answers in find and browse mode.
        ASSERT_EQ(int(mWindow->SetUserMode(find ? QXWindowModel::kFindMode : QXWindowModel::kBrowseMode, true, true)),
                  0);
        ActiveObjectBase* focus = mWindow->GetActiveObject();
        // IsOKToEnterWebViewer refuses while something has the focus, so whatever holds it is let
        // go before the first question.
        ASSERT_EQ(int(focus->Exit()), 0);
        // The cursor's own row offset stands for the window's record; adding 1 to it below names
        // another record, which is refused whatever the flags are.
        const long long row = mWindow->GetCursor()->GetRowOffset();
        // The question and the entry must agree: it answers true exactly for the cases where
        // EnterObject returns 0.
        EXPECT_EQ(ActiveObjectBase::IsOKToEnterWebViewer(*mWindow, row, index), entered == 0);
        EXPECT_FALSE(ActiveObjectBase::IsOKToEnterWebViewer(*mWindow, row + 1, index)) << "another record";
        // A refusal returns 3 and leaves the focus on nothing, as the kind checked below shows.
        EXPECT_EQ(int(focus->EnterObject(index, 0, 0, true, nullptr)), entered);
        if (entered == 0) {
            EXPECT_EQ(focus->GetKind(), ActiveObjectBase::kExternal);
            EXPECT_EQ(focus->GetObjIndex(), index);
            EXPECT_FALSE(ActiveObjectBase::IsOKToEnterWebViewer(*mWindow, row, index)) << "already focused";
        } else {
            EXPECT_EQ(focus->GetKind(), ActiveObjectBase::kNone);
        }
        // Leaves nothing focused for the next case; after a refused entry this still returns 0.
        ASSERT_EQ(int(focus->Exit()), 0);
    }
}

TEST_F(QXWindowExternalTest, TheShellsErrorLeavesNoInstance) {
    const short viewer = AddViewer("\"about:blank\"");
    DBRecordCursor five(*mFile, kTable, HBSerialKey<9>(5));
    mShellError = 1502;
    DBError error = 0;
    EXPECT_EQ(mWindow->GetELOInstance(five, viewer, error), nullptr);
    EXPECT_EQ(int(error), 1502);
    // The deletion is the whole log: on an error the instance is neither shown nor given a source,
    // and the window, not the shell, deletes it.
    EXPECT_EQ(mLog, std::vector<std::string>{"delete #" + std::to_string(viewer)});
    EXPECT_FALSE(mWindow->HasAnyELOInstances());
    // The manager was given no entry for the failed instance, so a later lookup cannot reach the
    // deleted object.
    EXPECT_EQ(mWindow->GetELOManager().GetInstance(5, viewer), nullptr);

    // A window whose shell makes no instances answers -1.
    mWindow->mMakeELO = nullptr;
    ELO_Instance* instance = nullptr;
    // Called directly, since the -1 and the untouched out pointer are its own answers. No hook is
    // set, so nothing was made and nothing needs deleting.
    EXPECT_EQ(int(mWindow->CreateELOAndAddToManager(five, viewer, CoordRect(), CoordRect(), instance)), -1);
    EXPECT_EQ(instance, nullptr);
    EXPECT_FALSE(mWindow->HasAnyELOInstances());
}

TEST_F(QXWindowExternalTest, TheWindowHandsModeLayoutAndIdleToItsInstances) {
    const short viewer = AddViewer("\"about:blank\"");
    DBRecordCursor five(*mFile, kTable, HBSerialKey<9>(5));
    DBError error = 0;
    // The cast holds because the fixture's hook makes RecordingInstance objects and no others.
    auto* instance = static_cast<RecordingInstance*>(mWindow->GetELOInstance(five, viewer, error));
    ASSERT_NE(instance, nullptr);
    // The instance was made for record 5, so that record is made the current one before the idle
    // step.
    mWindow->SetCurrentRow(HBSerialKey<9>(5));
    mWindow->OnIdle(false);
    // One idle step gives exactly one slice, of the manager's fixed length.
    EXPECT_EQ(instance->mSlices, std::vector<float>{ELOManager::kIdleSlice});

    // Preview hides; layout mode drops every instance; so does a new layout.
    mWindow->SetUserModeQuietly(QXWindowModel::kPreviewMode);
    mWindow->OnModeChange(QXWindowModel::kBrowseMode);
    // The instance is read through the old pointer, which is still good: preview keeps it in the
    // manager and merely hides it.
    EXPECT_FALSE(instance->mVisible);
    EXPECT_TRUE(mWindow->HasAnyELOInstances());
    mWindow->SetUserModeQuietly(QXWindowModel::kLayoutMode);
    mWindow->OnModeChange(QXWindowModel::kPreviewMode);
    // The manager has let go of the instance, so the old pointer must not be used from here on.
    EXPECT_FALSE(mWindow->HasAnyELOInstances());

    mWindow->SetUserModeQuietly(QXWindowModel::kBrowseMode);
    // Layout mode left nothing behind, so a fresh instance is needed for the layout change to have
    // something to drop.
    ASSERT_NE(mWindow->GetELOInstance(five, viewer, error), nullptr);
    mWindow->OnLayoutChange(true);
    EXPECT_FALSE(mWindow->HasAnyELOInstances());
}

// ---- preview pages ----

class QXWindowPreviewTest : public UserModelFiles {
protected:
    void SetUp() override {
        UserModelFiles::SetUp();
        Make("Pages.qx7");
        mFile = Open("Pages.qx7");
        ASSERT_NE(mFile, nullptr);
        mWindow = OpenWindow(*mFile);
        ASSERT_NE(mWindow, nullptr);
    }
    // The stored part at (KPages, window, page, part): its bytes, or empty.
    std::vector<unsigned char> Stored(const QXWindowModel& window, uint32_t page, uint16_t part) {
        // The pages lie under the file's cache root, keyed by window ID, page number and part in
        // that order. The keys are named locals because MakePath takes their addresses, and they
        // must live until Get returns.
        HBPosition root;
        EXPECT_TRUE(mFile->AnchorAtCacheRoot(root));
        const HBInt32Key windowKey(window.GetWindowID());
        const HBInt32Key pageKey(page);
        const HBInt16Key partKey(part);
        // One byte more than a record is offered, so a stored value that is too long can be told
        // from one of exactly kSize.
        std::vector<unsigned char> bytes(TPagePartRec::kSize + 1);
        uint32_t size = 0;
        const int found = root.Get(MakePath({&KPages, &windowKey, &pageKey, &partKey}), bytes.data(), size,
                                   uint32_t(bytes.size()));
        // The position is released before the result is looked at, so both ways out leave it
        // released.
        root.Disassociate();
        if (found != HBPosition::kValue) return {};
        bytes.resize(size);
        return bytes;
    }
    void Put(QXWindowModel& window, int32_t page, int16_t part, unsigned char fill) {
        TPagePartRec record;
        // Every byte gets the fill, but Preview_PutPage sets the first one to 0x53 in the caller's
        // record as well. Tests that look for the fill therefore read byte 1.
        for (unsigned char& b : record.mBytes) b = fill;
        window.Preview_PutPage(page, part, record);
        EXPECT_EQ(record.mBytes[0], 0x53);
    }

    QXFileUser* mFile = nullptr;
    TestWindow* mWindow = nullptr;
};

TEST_F(QXWindowPreviewTest, PagesAreStoredPerWindowAndCountedToTheLast) {
    mWindow->SetUserModeQuietly(QXWindowModel::kPreviewMode);
    // The pages are put out of order, so the count must come from the highest number, 3, and not
    // from the last page put, 2.
    for (int32_t page : {1, 3, 2}) Put(*mWindow, page, 0, 0x11);
    Put(*mWindow, 3, 1, 0x22);
    // With true the count is the highest stored page, 3. With false one extra page is added,
    // giving 4, until kPreviewNoExtraPage takes it away and the answer is 3 again. The second part
    // put on page 3 does not raise either number.
    EXPECT_EQ(mWindow->Preview_GetLastPage(true), 3);
    EXPECT_EQ(mWindow->Preview_GetLastPage(false), 4);
    mWindow->SetPreviewFlags(QXWindowModel::kPreviewNoExtraPage);
    EXPECT_EQ(mWindow->Preview_GetLastPage(false), 3);

    std::vector<unsigned char> want(TPagePartRec::kSize, 0x22);
    want[0] = 0x53;
    EXPECT_EQ(Stored(*mWindow, 3, 1), want);
    EXPECT_EQ(Stored(*mWindow, 2, 0).size(), TPagePartRec::kSize);
    // Page 4 was included in the earlier count of 4 but has nothing stored: the extra page is a
    // matter of counting.
    EXPECT_TRUE(Stored(*mWindow, 4, 0).empty());

    // A second window's pages stay apart, and go only with it.
    TestWindow* second = OpenWindow(*mFile);
    ASSERT_NE(second, nullptr);
    // The window ID is the key that separates the two sets of pages, so the checks below mean
    // something only if the IDs differ.
    ASSERT_NE(second->GetWindowID(), mWindow->GetWindowID());
    second->SetUserModeQuietly(QXWindowModel::kPreviewMode);
    Put(*second, 1, 0, 0x33);
    EXPECT_EQ(Stored(*second, 1, 0)[1], 0x33);
    // Both windows have a page 1, part 0; the first one still holds its own fill, 0x11, after the
    // second has stored 0x33.
    EXPECT_EQ(Stored(*mWindow, 1, 0)[1], 0x11);
    second->Preview_DeletePages();
    EXPECT_TRUE(Stored(*second, 1, 0).empty());
    EXPECT_EQ(Stored(*mWindow, 1, 0).size(), TPagePartRec::kSize);

    // Counting afresh drops the pages and starts again.
    mWindow->SetPreviewFlags(QXWindowModel::kPreviewRecount);
    // The count drops from 3 to 0, and the page number goes back to 1, since nothing is left to
    // count.
    EXPECT_EQ(mWindow->Preview_GetLastPage(false), 0);
    EXPECT_TRUE(Stored(*mWindow, 1, 0).empty());
    EXPECT_EQ(mWindow->GetPreviewPageNumber(), 1);
}

TEST_F(QXWindowPreviewTest, ResetActsOnlyInPreview) {
    mWindow->SetUserModeQuietly(QXWindowModel::kPreviewMode);
    Put(*mWindow, 2, 0, 0x44);
    mWindow->SetPreviewFlags(QXWindowModel::kPreviewNoExtraPage);
    mWindow->SetUserModeQuietly(QXWindowModel::kBrowseMode);
    // Outside preview the call changes nothing: the stored page, the flags and the count are all
    // checked to be as before.
    mWindow->Preview_Reset();
    EXPECT_EQ(Stored(*mWindow, 2, 0).size(), TPagePartRec::kSize);
    EXPECT_EQ(mWindow->GetPreviewFlags(), QXWindowModel::kPreviewNoExtraPage);
    // Page 2 is the highest and the flag still holds back the extra page, so the count is 2 and
    // not 3.
    EXPECT_EQ(mWindow->Preview_GetLastPage(false), 2);

    mWindow->SetUserModeQuietly(QXWindowModel::kPreviewMode);
    // The same call in preview deletes the stored page, clears the flags and puts the page number
    // at 1 and its index at 0.
    mWindow->Preview_Reset();
    EXPECT_TRUE(Stored(*mWindow, 2, 0).empty());
    EXPECT_EQ(mWindow->GetPreviewFlags(), 0);
    EXPECT_EQ(mWindow->GetPreviewPageNumber(), 1);
    EXPECT_EQ(mWindow->GetPreviewPageIndex(), 0);
    // No page is stored, but clearing the flags brought the extra page back, so 0 + 1 gives 1.
    EXPECT_EQ(mWindow->Preview_GetLastPage(false), 1);
}

}  // namespace
}  // namespace Quarn::UserModelTest
