// Which commands a window allows, as a table over its states on a real file: modes, the
// status area, the script runtime, the focused field and its selection, the clipboard, the
// record transaction, and accounts of privilege sets with and without the file options.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Schema/DBAccess.h"
#include "DBEngine/Schema/DBLibrary.h"
#include "DBEngine/Schema/DBPrivileges.h"
#include "DBEngine/Schema/DBUserAccount.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/Values/DBBinaryData.h"
#include "DBEngine/Values/DBData.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXUserModel/ActiveObjects/ActiveObjectBase.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "QXUserModel/Scripts/ScriptRuntimeBase.h"
#include "QXUserModel/tests/DesignFixture.h"
#include "QXUserModel/tests/UserModelFixture.h"
#include "Support/Text/Text.h"

namespace Quarn::UserModelTest {
namespace {

// The runtime's state flags, reached through its own members.
struct RuntimeFlags : ScriptRuntimeBase {
    static void Set(ScriptRuntimeBase& runtime, bool paused, bool allowAbort, bool startPending) {
        (runtime.*&RuntimeFlags::mPaused) = paused;
        runtime.*&RuntimeFlags::mAllowAbort = allowAbort;
        runtime.*&RuntimeFlags::mStartPending = startPending;
    }
};

enum : short { kTextBox = 0, kContainerBox = 1, kChart = 2 };

class CommandEnablingWindowTest : public UserModelFiles {
public:
    TestSession& Session() { return *mSession; }

protected:
    void SetUp() override {
        UserModelFiles::SetUp();
        DBLibrary::InstallContainerLibrary();
        FileSpec spec;
        spec.records = {1, 2, 3};
        spec.containerField = true;
        mMade = Make("Commands.qx7", spec);
        mFile = Open("Commands.qx7");
        ASSERT_NE(mFile, nullptr);
        QXLayout layout(mFile->GetLayoutCatalog(), mMade.layouts[0]);
        ASSERT_EQ(int(layout.Open()), 0);
        ASSERT_TRUE(layout.GetPartList().GetList()->AddPart(LayoutPart(LayoutPart::kBody, Coord(600))));
        LayoutObjectListIter list = layout.GetObjectList(true);
        int top = 10;
        for (const HBSerialKey<5>* field : {&kTextField, &kPictureField}) {
            LayoutObject object(LayoutObject::kField);
            object.SetFieldSpec(DBFieldSpec(mMade.occurrences[0], *field, 1));
            object.SetNumOfReps(1);
            object.mBoundsRect = CoordRect(Coord(10), Coord(top), Coord(110), Coord(top + 20));
            top += 30;
            ASSERT_GE(list.GetList()->Add(object, nullptr), 0);
        }
        LayoutObject chart(LayoutObject::kExternalChart);
        chart.SetTypeID(QuadChar::kObjType_Chart);
        chart.mBoundsRect = CoordRect(Coord(10), Coord(100), Coord(110), Coord(200));
        ASSERT_EQ(list.GetList()->Add(chart, nullptr), kChart);
        ASSERT_EQ(int(layout.Commit(true, nullptr)), 0);
        mWindow = OpenWindow(*mFile);
        ASSERT_NE(mWindow, nullptr);
        mFocus = new ActiveObjectBase(*mWindow);
        mWindow->SetActiveObject(mFocus);
        mWindow->GetDataEntryModel().GotoRow(HBSerialKey<9>(1));
    }
    void TearDown() override {
        if (mWindow) RuntimeFlags::Set(mSession->GetScriptRuntime(), false, true, false);
        UserModelFiles::TearDown();
    }

    // Works under a privilege set of its own with these file options, table levels and
    // layout access, or (options < 0) with full access again.
    void AsAccount(int options, int recordLevel = 1, int layoutAccess = 3) {
        mFile->SetPrivileges(KNull, true);  // accounts are made with full access
        if (options >= 0) {
            DBPrivilegeSet set(*mFile->GetPrivilegesCatalogObject(), KUnknown);
            ASSERT_EQ(int(set.Create(nullptr)), 0);
            ASSERT_EQ(int(set.SetName(U("set" + std::to_string(++mSets)))), 0);
            const uint16_t stored = uint16_t(options) ^ DBPrivilegeSet::kStoredInversion;
            const unsigned char bytes[2] = {static_cast<unsigned char>(stored >> 8), static_cast<unsigned char>(stored)};
            set.SetMemberData(DBPrivilegeSet::kOptionsKey, bytes, 2);
            DBAccess access;
            for (int s = 0; s < 4; ++s) access.SetLevel(s, recordLevel);
            access.SetFieldAccess(3);
            set.SetDefaultTableAccess(access);
            DBPrivilegeSet::AccessQuad quad;
            quad.q[0] = quad.q[1] = layoutAccess;
            set.SetApplicationAccess(KLayoutDefs, quad);
            ASSERT_EQ(int(set.Commit(true, nullptr)), 0);
            DBUserAccount account(*mFile->GetUserAccountCatalog(), KUnknown);
            ASSERT_EQ(int(account.Create(nullptr)), 0);
            ASSERT_EQ(int(account.SetName(U("user" + std::to_string(mSets)))), 0);
            HBSerialKey<7> setKey{std::in_place, 0};
            setKey = set.GetKey();
            account.SetPrivilegesKey(setKey);
            ASSERT_EQ(int(account.SetPassword(U("pw"), false)), 0);
            ASSERT_EQ(int(account.Commit(true, nullptr)), 0);
            mFile->SetPrivileges(account.GetKey(), false);
            ASSERT_EQ(mFile->HasAccess(uint16_t(options)), options != 0);
        }
        mWindow->GetLayout().ClearCachedData();
        if (DBRowSet* rows = mWindow->GetRowSet())
            if (const DBTableProxy* proxy = rows->GetTableProxy()) proxy->ClearCachedAccess();
    }
    // Focuses the text or container field of the current record.
    void Focus(short object) { ASSERT_EQ(int(mFocus->EnterObject(object, 1, 0, false, nullptr)), 0); }
    void TypeText(const std::string& text, unsigned long start, unsigned long end) {
        Text* typed = mFocus->GetTextObj();
        ASSERT_NE(typed, nullptr);
        const unistring units = U(text);
        ASSERT_EQ(int(typed->Set(units.data(), units.size())), 0);
        typed->SetSelection(start, end);
    }
    bool On(int command, bool apply = true) { return mWindow->IsCommandEnabled(command, apply); }

public:
    MadeFile mMade;
    QXFileUser* mFile = nullptr;
    TestWindow* mWindow = nullptr;
    ActiveObjectBase* mFocus = nullptr;
    int mSets = 0;
};

// Window-level commands by mode, status area and script runtime.
TEST_F(CommandEnablingWindowTest, WindowCommandsFollowModeStatusAreaAndRuntime) {
    struct Case {
        const char* state;
        std::function<void(CommandEnablingWindowTest&)> setup;
        int command;
        bool apply;
        bool enabled;
    };
    auto none = [](CommandEnablingWindowTest&) {};
    auto mode = [](QXWindowModel::UserMode m) {
        return [m](CommandEnablingWindowTest& t) { t.mWindow->SetUserModeQuietly(m); };
    };
    auto lockedHidden = [](CommandEnablingWindowTest& t) {
        t.mWindow->SetFlag(QXWindowModel::kStatusLocked, true);
        t.mWindow->SetFlag(QXWindowModel::kStatusArea, false);
    };
    auto lockedShown = [](CommandEnablingWindowTest& t) {
        t.mWindow->SetFlag(QXWindowModel::kStatusLocked, true);
        t.mWindow->SetFlag(QXWindowModel::kStatusArea, true);
    };
    auto runtime = [](bool paused, bool abort, bool pending) {
        return [=](CommandEnablingWindowTest& t) {
            RuntimeFlags::Set(t.Session().GetScriptRuntime(), paused, abort, pending);
        };
    };
    auto second = [](CommandEnablingWindowTest& t) { t.mWindow->GetDataEntryModel().GotoRow(HBSerialKey<9>(2)); };
    auto last = [](CommandEnablingWindowTest& t) { t.mWindow->GetDataEntryModel().GotoRow(HBSerialKey<9>(3)); };
    const std::vector<Case> cases = {
        {"fresh", none, 55810, true, true},
        {"fresh", none, 57606, true, true},
        {"fresh", none, 57607, true, true},
        {"fresh", none, 49224, true, true},  // the file's header type may be mailed
        {"paused", runtime(true, true, false), 49224, true, false},
        {"fresh", none, 49155, true, true},
        {"fresh", none, 49299, true, true},
        {"find", mode(QXWindowModel::kFindMode), 49299, true, false},
        {"find", mode(QXWindowModel::kFindMode), 50285, true, false},
        {"preview", mode(QXWindowModel::kPreviewMode), 50285, true, true},
        {"paused", runtime(true, true, false), 49155, true, true},
        {"paused, no abort", runtime(true, false, false), 49155, true, false},
        {"paused, start pending", runtime(true, true, true), 49158, true, false},
        {"paused", runtime(true, true, false), 49309, true, false},
        {"paused", runtime(true, true, false), 49299, true, false},
        {"start pending", runtime(false, true, true), 49159, true, false},
        {"no abort", runtime(false, false, false), 49159, true, false},
        {"fresh", none, 49159, true, true},
        {"on the first", none, 49249, true, true},
        {"on the first", none, 49250, true, false},
        {"on the second", second, 49250, true, true},
        {"on the last", last, 49249, true, false},
        {"on the last", last, 50226, true, true},
        {"locked and hidden, second", [&](CommandEnablingWindowTest& t) { second(t); lockedHidden(t); }, 49249, true, false},
        {"locked and hidden, second", [&](CommandEnablingWindowTest& t) { second(t); lockedHidden(t); }, 49250, true, false},
        {"locked and shown, second", [&](CommandEnablingWindowTest& t) { second(t); lockedShown(t); }, 49250, true, true},
        {"fresh", none, 55812, true, true},
        {"locked and hidden", lockedHidden, 55813, true, false},
        {"locked and hidden", lockedHidden, 55814, true, false},
        {"locked and shown", lockedShown, 55814, true, true},
        {"locked and shown", lockedShown, 49173, true, false},
        {"locked and shown", lockedShown, 49173, false, true},
        {"browse", none, 50166, true, false},
        {"find", mode(QXWindowModel::kFindMode), 50166, true, true},
        {"find, locked and hidden", [&](CommandEnablingWindowTest& t) { mode(QXWindowModel::kFindMode)(t); lockedHidden(t); }, 55820, true, false},
        {"find, locked and hidden", [&](CommandEnablingWindowTest& t) { mode(QXWindowModel::kFindMode)(t); lockedHidden(t); }, 55820, false, true},
        {"own format", none, 50201, true, false},
        {"foreign format", [](CommandEnablingWindowTest& t) { t.mFile->SetFlag(QXFileUser::kForeignFormat, true); }, 50201, true, true},
    };
    const int32_t header = mFile->GetDatabaseFile()->GetHeaderType();
    ASSERT_TRUE(header == 4 || header == 5) << header;
    for (const Case& c : cases) {
        mWindow->SetUserModeQuietly(QXWindowModel::kBrowseMode);
        mWindow->SetFlag(QXWindowModel::kStatusLocked, false);
        mWindow->SetFlag(QXWindowModel::kStatusArea, true);
        mFile->SetFlag(QXFileUser::kForeignFormat, false);
        RuntimeFlags::Set(mSession->GetScriptRuntime(), false, true, false);
        mWindow->GetDataEntryModel().GotoRow(HBSerialKey<9>(1));
        c.setup(*this);
        EXPECT_EQ(On(c.command, c.apply), c.enabled) << c.state << ", command " << c.command;
    }
}

// The focused field's commands: selection, value, read-only, clipboard kind, charts.
TEST_F(CommandEnablingWindowTest, EditCommandsFollowTheFocusedFieldAndTheClipboard) {
    // Nothing focused: copy goes on to the rules (and finds no field), the rest stop.
    for (int command : {57632, 57635, 57637, 57642}) EXPECT_FALSE(On(command)) << command;
    EXPECT_TRUE(On(57634, false));
    EXPECT_FALSE(On(57634));
    // A focused chart can be copied, though it is no field.
    mFocus->mKind = ActiveObjectBase::kExternal;
    mFocus->mObjIndex = kChart;
    EXPECT_TRUE(On(57634));
    for (int command : {57632, 57635, 57637, 57642}) EXPECT_FALSE(On(command)) << command;
    mFocus->mKind = ActiveObjectBase::kNone;
    mFocus->mObjIndex = -1;

    Focus(kTextBox);
    TypeText("hello", 1, 3);
    EXPECT_TRUE(On(57634));
    EXPECT_TRUE(On(57635));
    EXPECT_TRUE(On(57632));
    EXPECT_TRUE(On(57642));
    EXPECT_TRUE(On(57637));
    EXPECT_FALSE(On(50257));  // insert a picture: containers only
    TypeText("hello", 2, 2);  // no selection
    EXPECT_FALSE(On(57634));
    EXPECT_FALSE(On(57635));
    EXPECT_TRUE(On(57642));
    TypeText("hello", 0, 5);  // all of it already
    EXPECT_FALSE(On(57642));
    EXPECT_TRUE(On(57634));
    mFocus->mFlags |= ActiveObjectBase::kFlagReadOnly;
    EXPECT_FALSE(On(57635));
    EXPECT_FALSE(On(57637));
    EXPECT_TRUE(On(57634));
    mFocus->mFlags &= ~ActiveObjectBase::kFlagReadOnly;
    // A container on the clipboard cannot be pasted into text.
    DBData* scrap = mSession->GetScrap();
    const char png[] = "\x89PNG";
    ASSERT_EQ(scrap->GetBinaryData(true)->Add(QuadChar::kType_PNG, 4, png), 0);
    ASSERT_EQ(scrap->GetDataType(), kDBContainer);
    EXPECT_FALSE(On(57637));
    // Undo follows the window's undo.
    EXPECT_EQ(On(49320), mWindow->CanUndo());
    EXPECT_EQ(On(57643), mWindow->CanUndo() || mWindow->CanRedo());

    // A container field takes any clipboard, and a picture may be inserted.
    ASSERT_EQ(int(mFocus->ExitObject(false)), 0);
    Focus(kContainerBox);
    EXPECT_EQ(mFocus->GetKind(), ActiveObjectBase::kContainerField);
    EXPECT_TRUE(On(57637));
    EXPECT_TRUE(On(50257));
    mFocus->mFlags |= ActiveObjectBase::kFlagReadOnly;
    EXPECT_FALSE(On(57637));
    EXPECT_FALSE(On(50257));
    mFocus->mFlags &= ~ActiveObjectBase::kFlagReadOnly;

    // Without the editing option nothing of it is allowed.
    AsAccount(DBPrivilegeSet::kOptionPrint);
    EXPECT_FALSE(On(49224));  // nor mailing without the export option
    EXPECT_FALSE(On(57637));
    EXPECT_FALSE(On(57637, false));
    AsAccount(-1);
}

TEST_F(CommandEnablingWindowTest, PrintAndMailFollowTheFileOptionsAndTheMenus) {
    const int print = DBPrivilegeSet::kOptionPrint, exporting = DBPrivilegeSet::kOptionExport,
              menus = DBPrivilegeSet::kOptionNormalMenus;
    struct Case {
        int options;
        bool apply;
        bool setup, print, mail;  // 57606, 57607, 49224
    };
    const std::vector<Case> cases = {
        {menus, true, false, false, false},
        {menus | print, true, true, true, false},
        {menus | exporting, true, false, false, true},
        {menus | print | exporting, true, true, true, true},
        {print | exporting, true, false, false, false},
        {print | exporting, false, true, true, true},
    };
    for (const Case& c : cases) {
        AsAccount(c.options);
        EXPECT_EQ(On(57606, c.apply), c.setup) << c.options << " " << c.apply;
        EXPECT_EQ(On(57607, c.apply), c.print) << c.options << " " << c.apply;
        EXPECT_EQ(On(49224, c.apply), c.mail) << c.options << " " << c.apply;
    }
    AsAccount(-1);
}

TEST_F(CommandEnablingWindowTest, ExportPicksTheStreamAnExportWrites) {
    struct Case {
        std::vector<QuadChar> streams;
        QuadChar picked;  // the null code for none
    };
    const std::vector<Case> cases = {
        {{}, QuadChar()},
        {{QuadChar::kType_JPEG, QuadChar::kType_TIFF}, QuadChar::kType_TIFF},
        {{QuadChar::kType_PNG, QuadChar::kType_TIFF}, QuadChar::kType_PNG},
        {{QuadChar::kType_JPEG}, QuadChar::kType_JPEG},
        {{QuadChar::kType_JPEG, QuadChar::kType_PICT}, QuadChar::kType_PICT},
        {{QuadChar::kType_META, QuadChar::kType_PICT, QuadChar::kType_JPEG}, QuadChar::kType_META},
        {{QuadChar::kType_TIFF, QuadChar::kType_FILE}, QuadChar::kType_FILE},
        {{QuadChar::kType_PDF, QuadChar::kType_JPEG}, QuadChar::kType_PDF},
        {{QuadChar::kType_TEXT}, QuadChar()},
    };
    for (const Case& c : cases) {
        DBBinaryData data;
        for (const QuadChar& type : c.streams) ASSERT_EQ(data.Add(type, 1, "x"), 0);
        const int index = QXWindowModel::GetMasterStreamIndexToExport(data);
        if (c.picked == QuadChar()) {
            EXPECT_EQ(index, -1) << c.streams.size();
        } else {
            ASSERT_GE(index, 0);
            EXPECT_EQ(data.GetType(index), c.picked);
        }
    }
}

// Record and found-set commands by mode, transaction, runtime and account.
TEST_F(CommandEnablingWindowTest, DataEntryCommandsFollowModeTransactionAndRights) {
    // Browse, all records shown.
    EXPECT_TRUE(On(50157));   // new record
    EXPECT_TRUE(On(50158));   // delete record
    EXPECT_TRUE(On(50161));   // duplicate
    EXPECT_TRUE(On(50162));   // omit
    EXPECT_FALSE(On(50164));  // show all: all are shown
    EXPECT_TRUE(On(50196));   // sort
    EXPECT_FALSE(On(50213));  // unsort: not sorted
    EXPECT_FALSE(On(55818));  // commit: nothing held
    EXPECT_FALSE(On(55819));  // exit record: no row entered
    EXPECT_FALSE(On(50172));  // perform find: browse
    EXPECT_TRUE(On(50155));
    EXPECT_TRUE(On(50171));
    EXPECT_FALSE(On(99999));

    // A record held by the transaction.
    DBCursor* cursor = mWindow->GetCursor();
    ASSERT_NE(cursor, nullptr);
    ASSERT_EQ(int(mWindow->GetTransaction().Add(*cursor)), 0);
    EXPECT_TRUE(On(55818));
    EXPECT_TRUE(On(50160));

    // Paused: new record off, commit on.
    RuntimeFlags::Set(mSession->GetScriptRuntime(), true, true, false);
    EXPECT_FALSE(On(50157));
    EXPECT_TRUE(On(55818));
    EXPECT_TRUE(On(50155));
    EXPECT_FALSE(On(50196));
    RuntimeFlags::Set(mSession->GetScriptRuntime(), false, true, false);

    // Find mode: show all even with every record shown; the request commands.
    mWindow->SetUserModeQuietly(QXWindowModel::kFindMode);
    EXPECT_TRUE(On(50164));
    EXPECT_TRUE(On(50172));
    EXPECT_FALSE(On(50155));
    EXPECT_FALSE(On(50157));  // records: browse only
    EXPECT_FALSE(On(50196));
    mWindow->SetUserModeQuietly(QXWindowModel::kBrowseMode);

    // An account that may not create or delete records.
    AsAccount(DBPrivilegeSet::kOptionNormalMenus, 0);
    EXPECT_FALSE(On(50157));
    EXPECT_FALSE(On(50158));
    EXPECT_FALSE(On(50161));
    EXPECT_TRUE(On(50196));
    // Without the menus, only the restricted commands.
    AsAccount(DBPrivilegeSet::kOptionEditingMenus);
    EXPECT_FALSE(On(50196));
    EXPECT_FALSE(On(55818));
    EXPECT_TRUE(On(50196, false));
    // A layout the account has no access to, with the editing option: only refresh,
    // revert, commit (records held) and exit record (row entered).
    AsAccount(DBPrivilegeSet::kOptionEditingMenus, 1, 1);
    // A window opened now reads the layout's access afresh; the records held stay with
    // the first window's transaction, so this one holds its own.
    mWindow = OpenWindow(*mFile);
    ASSERT_NE(mWindow, nullptr);
    ASSERT_EQ(mWindow->GetLayout().GetLayoutAccess(), 1);
    EXPECT_FALSE(On(55818));
    ASSERT_NE(mWindow->GetCursor(), nullptr);
    mWindow->GetDataEntryModel().GotoRow(HBSerialKey<9>(2));
    ASSERT_EQ(int(mWindow->GetTransaction().Add(*mWindow->GetCursor())), 0);
    for (int command : {50155, 50160, 50224, 55818}) EXPECT_TRUE(On(command)) << command;
    for (int command : {50157, 50158, 50162, 50164, 50171, 50196, 55819}) EXPECT_FALSE(On(command)) << command;
    mWindow->SetUserModeQuietly(QXWindowModel::kFindMode);
    EXPECT_FALSE(On(50155));
    mWindow->SetUserModeQuietly(QXWindowModel::kBrowseMode);
    AsAccount(DBPrivilegeSet::kOptionPrint, 1, 1);
    EXPECT_FALSE(On(50155));
    EXPECT_FALSE(On(55818));
    EXPECT_TRUE(On(50155, false));
    AsAccount(-1);
}

// The record commands with a related row selected in a portal: the portal's table and
// flags decide, and commands on the whole found set or on a focused field stay off.
class CommandEnablingPortalTest : public DesignFormulaFiles {
protected:
    void SetUp() override {
        DesignFormulaFiles::SetUp();
        BuildDesignFile();
    }
    bool On(int command, bool apply = true) { return mWindow->IsCommandEnabled(command, apply); }
};

TEST_F(CommandEnablingPortalTest, ASelectedPortalRowDecidesTheRecordCommands) {
    // No portal row: the window's record.
    for (int command : {50157, 50158, 50159, 50161}) EXPECT_TRUE(On(command)) << command;
    ASSERT_EQ(int(mFocus->EnterObject(kDesignChildValue, 1, 2, false, nullptr)), 0);
    ASSERT_NE(mFocus->GetPortalCursor(), nullptr);
    ASSERT_NE(mFocus->mPortalObject, nullptr);
    mFocus->mPortalRowSelected = true;
    struct Case {
        bool canCreate;  // the focus may create related records
        bool deletable;  // the portal lets its rows be deleted
        int command;
        bool apply;
        bool enabled;
    };
    const std::vector<Case> cases = {
        {true, true, 50157, true, false},  {true, true, 50157, false, true},
        {true, true, 50159, true, false},  {true, true, 50159, false, true},
        {true, false, 50161, true, true},  {false, false, 50161, true, false},
        {false, true, 50158, true, true},  {false, false, 50158, true, false},
        {false, false, 50191, true, false}, {false, true, 50234, true, true},
        {true, true, 50190, true, false},  {true, true, 50195, true, false},
    };
    for (const Case& c : cases) {
        if (c.canCreate) mFocus->mFlags |= ActiveObjectBase::kFlagCanCreateRelated;
        else mFocus->mFlags &= ~ActiveObjectBase::kFlagCanCreateRelated;
        mFocus->mPortalObject->SetPortalFlag(LayoutObject::PortalFlagValues(ActiveObjectBase::kPortalDeletableRows),
                                             c.deletable);
        EXPECT_EQ(On(c.command, c.apply), c.enabled)
            << c.command << (c.canCreate ? " create" : "") << (c.deletable ? " deletable" : "") << " " << c.apply;
    }
    // The row no longer selected: the window's record again.
    mFocus->mPortalRowSelected = false;
    mFocus->mFlags &= ~ActiveObjectBase::kFlagCanCreateRelated;
    EXPECT_TRUE(On(50161));
    EXPECT_TRUE(On(50157));
}

}  // namespace
}  // namespace Quarn::UserModelTest
