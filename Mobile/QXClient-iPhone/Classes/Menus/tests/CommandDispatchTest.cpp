// Command enabling, checks, titles and overrides: with no window, and on a window of an
// engine-made file whose custom menu set offers some commands, takes one over and
// withholds the rest; the warm-up of the set's answers; the steps a dispatch would post;
// the undo manager's names.
#include <gtest/gtest.h>

#include <glib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "HBAM/Positions/HBPosition.h"
#include "Mobile/QXClient-iPhone/Classes/App/WrapperObjects.h"
#include "Mobile/QXClient-iPhone/Classes/Menus/CommandDispatch.h"
#include "Mobile/QXClient-iPhone/Classes/Menus/QXUndoManager.h"
#include "Platform/UI/Texts.h"
#include "QXScript/Menus/CustomMenuItem.h"
#include "QXScript/Menus/QXCustomMenu.h"
#include "QXScript/Menus/QXCustomMenuSet.h"
#include "QXScript/Scripts/ScriptStep.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/tests/ShellWindowFixture.h"

namespace Quarn::ShellWindowTest {
namespace {

using Platform::UI::LocalizedString;

// Every row also runs through the override and check queries, and both must say no even for the
// ids that are enabled. A null window therefore has to be accepted by all three functions.
TEST(CommandDispatch, WithNoWindowOnlyTheApplicationsOwnCommandsAreEnabled) {
    struct Case {
        int command;
        bool enabled;
    };
    // Some ids are written in decimal: 57602 is 0xE102 again, 57648 is 0xE130, 57634 is 0xE122 and
    // 50172 is 0xC3FC. Zero and a negated valid id check that neither an empty id nor a lost sign
    // is taken for an application command.
    const Case cases[] = {
        {0xC001, true},  {0xC046, true},  {0xC047, true},  {0xE100, true},  {0xE101, true},
        {0xE140, true},  {0xE141, true},  {0xE146, true},
        // Neighbours of those, and window commands: close window, new window, copy, find.
        {0xC000, false}, {0xC002, false}, {0xC045, false}, {0xC048, false}, {0xE102, false},
        {0xE142, false}, {0xE145, false}, {0xE147, false}, {57602, false}, {57648, false},
        {57634, false},  {50172, false},  {0, false},      {-0xE101, false}, {0xE106, false}, {0xE107, false},
    };
    for (const Case& c : cases) {
        // The hex manipulator affects only the failure message, so the row 57602 would be reported
        // as e102.
        EXPECT_EQ(IsCommandEnabled(nullptr, c.command), c.enabled) << std::hex << c.command;
        EXPECT_FALSE(IsCommandOverridden(nullptr, c.command));
        EXPECT_FALSE(IsCommandChecked(nullptr, c.command));
    }
}

// The match is exact: a trailing space, an empty string and an action with no entry all give 0,
// the answer for "no command".
TEST(CommandDispatch, EditActionsMapToTheirCommands) {
    const std::pair<const char*, int> cases[] = {
        {"clipboard.cut", 0xE123},     {"clipboard.copy", 0xE122}, {"clipboard.paste", 0xE125},
        {"selection.select-all", 0xE12A}, {"selection.delete", 0xE120}, {"text.undo", 0},
        {"misc.insert-emoji", 0},      {"", 0},                    {"clipboard.cut ", 0},
    };
    for (const auto& [action, id] : cases) EXPECT_EQ(GetCommandIDForSelector(action), id) << action;
}

TEST(CommandDispatch, DefaultTitlesComeFromTheStringTable) {
    // Id 0 still has a title of its own here, although the selector map uses 0 to mean that
    // nothing matched.
    EXPECT_EQ(GetDefaultCommandTitle(0), LocalizedString("Cancel"));
    EXPECT_EQ(GetDefaultCommandTitle(0xC3ED), LocalizedString("MenuNewRecord"));
    EXPECT_EQ(GetDefaultCommandTitle(0xDA08), LocalizedString("MenuEnterFindMode"));
    EXPECT_EQ(GetDefaultCommandTitle(0xE107), LocalizedString("Print"));
    // The comparison above would also hold if both sides were empty; this makes sure the string
    // table really has text for the key.
    EXPECT_FALSE(GetDefaultCommandTitle(0xE107).empty());
    EXPECT_EQ(GetDefaultCommandTitle(0xC061), "") << "the toolbar's arrows have no title";
    EXPECT_EQ(GetDefaultCommandTitle(0x7777), "");
    // With no window there is no custom menu set to ask, so the title falls back to the string
    // table.
    EXPECT_EQ(GetCommandTitle(nullptr, 0xE146), LocalizedString("MenuHelp"));
}

TEST(CommandDispatch, TheUndoManagerNamesTheWindowsOperations) {
    const std::pair<int, const char*> cases[] = {{1, "UndoRedoTyping"}, {6, "UndoRedoCut"}, {7, "UndoRedoPaste"},
                                                 {8, "UndoRedoDelete"}, {19, "UndoRedoEdit"}};
    for (const auto& [op, key] : cases) {
        EXPECT_EQ(QXUndoManager::operationToName(op), LocalizedString(key));
        EXPECT_FALSE(QXUndoManager::operationToName(op).empty()) << key;
    }
    // These sit beside or between the named operations, so a lookup that works by range instead of
    // by exact number would fail here.
    for (int op : {0, 2, 5, 9, 18, 20, -1}) EXPECT_EQ(QXUndoManager::operationToName(op), "") << op;
    // A manager made without a window must answer each query with empty or false.
    QXUndoManager none(nullptr);
    EXPECT_EQ(none.undoActionName(), "");
    EXPECT_FALSE(none.canUndo());
    EXPECT_FALSE(none.canRedo());
}

// The runtime the window's session uses, with its pause and flags at hand.
class PausableRuntime : public UserModelTest::TestRuntime {
public:
    using TestRuntime::TestRuntime;
    // The setters write the inherited flags directly, so a test can hold the runtime in a state
    // without running a script to get there.
    void SetPausedState(bool on) { mPaused = on; }
    void SetAbortAllowed(bool on) { mAllowAbort = on; }
    void SetStartPendingState(bool on) { mStartPending = on; }
};

// Gives each test a built window whose session makes a PausableRuntime, plus helpers that write
// menus and sets into the file's own catalogs. The helpers hand back keys, not objects: a menu is
// committed first, then a set is built from its key, then the window is pointed at the set's key.
class CommandMenusTest : public ShellWindowTest {
protected:
    void SetUp() override {
        ShellWindowTest::SetUp();
        // A skip in the base SetUp returns only from that function, so without this check the rest
        // would run on a fixture that was never prepared.
        if (IsSkipped()) return;
        // The factory has to be in place before the runtime is first asked for. It keeps a second
        // pointer to the object it hands to the session, which is how the tests reach the flags.
        static_cast<ShellSession&>(*mFiles.mSession).mMakeRuntime = [this](ShellSession& session) {
            mRuntime = new PausableRuntime(session);
            return mRuntime;
        };
        Build(3);
        // Called for its effect: the factory must have run by now, or mRuntime would still be null
        // when a test sets a flag.
        mFiles.mSession->GetScriptRuntime();
        ASSERT_NE(mRuntime, nullptr);
    }
    // Packs the number 1 and then the flags, both with the high byte first. The flags used by
    // AddMenu, 0x2 | 0x8 | 0x10 = 0x1A, give 00 00 00 01 00 00 00 1A.
    static std::string Definition(uint32_t flags) {
        const unsigned char bytes[8] = {0, 0, 0, 1, uint8_t(flags >> 24), uint8_t(flags >> 16), uint8_t(flags >> 8),
                                        uint8_t(flags)};
        // The length is passed explicitly because the first byte is zero, and a string built from
        // the pointer alone would end up empty.
        return std::string(reinterpret_cast<const char*>(bytes), 8);
    }
    struct Item {
        int32_t command;
        bool takesOver = false;
        short stepID = 0;
    };
    // A menu shown in every mode, committed.
    HBSerialKey<5> AddMenu(const char* name, const std::vector<Item>& items) {
        QXCustomMenu menu(mFile->GetMenuCatalog(), KNull);
        EXPECT_EQ(0, int(menu.Create(nullptr)));
        EXPECT_EQ(0, int(menu.SetName(UserModelTest::U(name))));
        const std::string def = Definition(0x2 | 0x8 | 0x10);
        menu.SetMemberData(KType, def.data(), def.size());
        HBPosition node;
        EXPECT_TRUE(menu.SetupNodePos(node, menu.GetDataPosKey()));
        node.PutNodeIfMissing(KItems);
        node.Disassociate();
        menu.Release();
        CustomMenuItemList& list = menu.GetItemListObject();
        // The items are written straight into the list and not read from the file, so it is marked
        // as loaded by hand.
        list.SetLoaded();
        // Reserving comes before the loop, which fills the slots through GetItemPtr and adds none
        // itself.
        EXPECT_TRUE(list.Reserve(short(items.size())));
        for (size_t i = 0; i < items.size(); ++i) {
            CustomMenuItem item;
            item.mFlags = 0x70 | (items[i].takesOver ? uint32_t(CustomMenuItem::kTakesCommandOver) : 0u);
            item.mCommandID = items[i].command;
            item.mStep.SetStepID(items[i].stepID);
            *list.GetItemPtr(short(i)) = item;
        }
        // Committing comes last, once name, definition and items are all in place; the key is then
        // copied out because the menu object ends with this function.
        EXPECT_EQ(0, int(menu.Commit(true, nullptr)));
        HBSerialKey<5> key;
        key = menu.GetKey();
        return key;
    }
    HBSerialKey<5> AddSet(const char* name, const std::vector<HBSerialKey<5>>& menus) {
        QXCustomMenuSet set(mFile->GetMenuSetCatalog(), KNull);
        EXPECT_EQ(0, int(set.Create(nullptr)));
        EXPECT_EQ(0, int(set.SetName(UserModelTest::U(name))));
        set.SetMenuListLoaded();
        // Each entry is a new menu object opened on a key, so the menus must already be committed.
        // An empty list is allowed and gives a set without menus, as "Standard" is.
        for (const auto& key : menus) set.GetMenuListObject().push_back(new QXCustomMenu(mFile->GetMenuCatalog(), key));
        EXPECT_EQ(0, int(set.Commit(true, nullptr)));
        HBSerialKey<5> key;
        key = set.GetKey();
        return key;
    }
    // Installs a set whose one menu offers new record, takes over the print command (with a
    // step that does nothing), enter find mode (with a perform-script step) and close
    // window; every other command is withheld.
    void InstallSet() {
        (void)AddSet("Standard", {});
        const HBSerialKey<5> menu = AddMenu("Records", {{0xC3ED}, {0xE107, true, 0}, {0xC006, true, 1}, {0xE102}});
        const HBSerialKey<5> set = AddSet("Custom", {menu});
        ASSERT_EQ(0, int(mWindow->SetCustomMenuSet(set, false)));
        // Choosing the set is not enough: the load replaces the window's current set only when
        // this bit is on.
        mWindow->SetDirty(ClientWindow::kDirtyCustomMenus);
        LoadCustomMenuCommands(mWindow);
        ASSERT_NE(mWindow->GetCustomMenuSet(), nullptr);
    }
    PausableRuntime* mRuntime = nullptr;
};

TEST_F(CommandMenusTest, TheApplicationsCommandsFollowTheRuntimesState) {
    struct Case {
        const char* what;
        bool paused, abortAllowed, startPending;
        int command;
        bool enabled;
    };
    // The last row's expected value is the window's own answer, read while the table is built and
    // so before the loop changes any flag.
    const Case cases[] = {
        {"settings", false, true, false, 0xC001, true},
        {"settings while paused", true, true, false, 0xC001, false},
        {"open a file while paused", true, true, false, 0xE101, false},
        {"0xC046 while paused", true, true, false, 0xC046, false},
        {"0xE100 while paused", true, true, false, 0xE100, false},
        {"help while paused", true, true, false, 0xE146, true},
        {"0xE140 while paused", true, true, false, 0xE140, true},
        {"close all", false, true, false, 0xE141, true},
        {"close all without user abort", false, false, false, 0xE141, false},
        {"close all with a start pending", false, true, true, 0xE141, false},
        {"print: the window has records", false, true, false, 0xE107, true},
        {"print setup", false, true, false, 0xE106, true},
        {"new record: the window decides", false, true, false, 0xC3ED, mWindow->IsCommandEnabled(0xC3ED, true)},
    };
    for (const Case& c : cases) {
        // All three flags are written for every row, so no case depends on the one before it.
        mRuntime->SetPausedState(c.paused);
        mRuntime->SetAbortAllowed(c.abortAllowed);
        mRuntime->SetStartPendingState(c.startPending);
        EXPECT_EQ(IsCommandEnabled(mWindow, c.command), c.enabled) << c.what;
    }
    mRuntime->SetPausedState(false);
    mRuntime->SetAbortAllowed(true);
    mRuntime->SetStartPendingState(false);
    // Pins the answer to true, since the last row would also pass if window and dispatch both said
    // no.
    EXPECT_TRUE(IsCommandEnabled(mWindow, 0xC3ED)) << "a window of records may add one";
}

TEST_F(CommandMenusTest, TheCustomMenuSetOffersTakesOverAndWithholds) {
    // Before a set is installed: the standard menus, nothing taken over.
    EXPECT_EQ(&GetCommandInfo(mWindow, 0xC3ED), &GetCommandInfo(nullptr, 0xC3ED)) << "the default answer";
    EXPECT_FALSE(IsCommandOverridden(mWindow, 0xE107));
    // Taken before the set is installed, so that the later refusal of 0xC3EE can only come from
    // the set.
    const bool deleteByWindow = mWindow->IsCommandEnabled(0xC3EE, true);
    ASSERT_TRUE(deleteByWindow);
    InstallSet();

    struct Case {
        int command;
        bool enabled, overridden, performsScript;
    };
    const Case cases[] = {
        {0xC3ED, true, false, false},  // offered as it is
        {0xC3EE, false, false, false}, // delete record: withheld though the window allows it
        {0xC3F4, false, false, false}, // show all: withheld
        {0xE107, true, true, false},   // taken over by a step that does nothing
        {0xC006, true, true, true},    // enter find mode: taken over by a script
        {0xDA08, true, true, true},    // find from the found-set menu: read as 0xC006
        {0xE102, true, false, false},  // close window
    };
    // The trace prints the id in decimal, so a failure on 0xC3EE shows as 50158.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(IsCommandEnabled(mWindow, c.command), c.enabled);
        EXPECT_EQ(IsCommandOverridden(mWindow, c.command), c.overridden);
        EXPECT_EQ(DoesCommandPerformScript(mWindow, c.command), c.performsScript);
    }
    // A withheld command shows its default title.
    EXPECT_EQ(GetCommandTitle(mWindow, 0xC3EE), LocalizedString("MenuDeleteRecord"));
    // Compares addresses, not contents: both ids must reach the very same stored answer.
    EXPECT_EQ(&GetCommandInfo(mWindow, 0xDA08), &GetCommandInfo(mWindow, 0xC006));

    // What a dispatch would post: nothing for a withheld or unknown command, the set's
    // step for one it takes over (each time anew), the table's step otherwise.
    EXPECT_EQ(MakeCommandStep(mWindow, 0xC3EE, nullptr), nullptr);
    EXPECT_EQ(MakeCommandStep(mWindow, 0x7777, nullptr), nullptr);
    const auto first = MakeCommandStep(mWindow, 0xDA08, nullptr);
    const auto second = MakeCommandStep(mWindow, 0xDA08, nullptr);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->stepPtr(), second->stepPtr());
    EXPECT_EQ(first->stepPtr()->GetStepID(), 1);
    EXPECT_NE(first->itemListPtr(), nullptr) << "the item list the sub-steps are read from goes with the step";
    // Only the step is made anew for each dispatch; the item list behind it is shared.
    EXPECT_EQ(first->itemListPtr(), second->itemListPtr());
    EXPECT_EQ(first->targetWindowID, int32_t(mWindow->GetWindowID()));
    const auto own = MakeCommandStep(mWindow, 0xC3ED, nullptr);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->stepPtr()->GetStepID(), 7) << "the table's new-record step";
    // This step comes from the table and not from a custom menu, so no item list travels with it.
    EXPECT_EQ(own->itemListPtr(), nullptr);

    // A disabled command posts nothing to the main loop.
    while (g_main_context_iteration(nullptr, FALSE)) {}
    DispatchCommand(mWindow, 0xC3EE, nullptr);
    DispatchCommand(mWindow, 0x7777, nullptr);
    // The loop was drained just before, so anything pending now would have been posted by these
    // two dispatches.
    EXPECT_FALSE(g_main_context_pending(nullptr));
}

TEST_F(CommandMenusTest, TheWarmUpFillsTheCacheOnceAndStillFollowsAChangedSet) {
    InstallSet();
    const QXCustomMenuSet* set = mWindow->GetCustomMenuSet();
    size_t count = 0;
    CommandsToCache(count);
    // An exact count, so adding or removing a cached command means changing this number. The cache
    // itself is checked with "at least", as it may hold other ids too.
    EXPECT_EQ(count, 55u);
    EXPECT_GE(set->GetCachedCommandCount(), 55u) << "the warm-up asks for every command";
    // Full: nothing more is asked; a cleared cache is warmed again.
    set->ClearCommandCache();
    LoadCustomMenuCommands(mWindow);
    EXPECT_GE(set->GetCachedCommandCount(), 55u);

    // Another set installed: the window's bit carries the change, even with a full cache.
    const HBSerialKey<5> other = AddSet("Other", {AddMenu("Only", {{0xC3EE}})});
    ASSERT_EQ(0, int(mWindow->SetCustomMenuSet(other, false)));
    HBSerialKey<5> first;
    first = set->GetKey();
    // With no set loaded this returns a default key, so the comparison fails cleanly instead of
    // following a null pointer.
    auto loaded = [this] {
        HBSerialKey<5> key;
        if (const QXCustomMenuSet* now = mWindow->GetCustomMenuSet()) key = now->GetKey();
        return key;
    };
    LoadCustomMenuCommands(mWindow);
    EXPECT_EQ(loaded(), first) << "without the bit the loaded set stays";
    mWindow->SetDirty(ClientWindow::kDirtyCustomMenus);
    LoadCustomMenuCommands(mWindow);
    EXPECT_FALSE(mWindow->IsDirty(ClientWindow::kDirtyCustomMenus));
    ASSERT_NE(mWindow->GetCustomMenuSet(), nullptr);
    EXPECT_EQ(loaded(), other);
    // The two answers are the reverse of those under the first set, which shows that nothing
    // cached for the old set is still in use.
    EXPECT_TRUE(IsCommandEnabled(mWindow, 0xC3EE));
    EXPECT_FALSE(IsCommandEnabled(mWindow, 0xC3ED));
    LoadCustomMenuCommands(nullptr);
}

// Outside find mode 0xC3F6 is unchecked; entering it checks 0xDA0C and leaves 0xC3F6 as it was.
// 0xC3ED stays unchecked even then.
TEST_F(CommandMenusTest, TheMatchAndOmitChoicesAreCheckedByTheRequest) {
    EXPECT_FALSE(IsCommandChecked(mWindow, 0xC3F6));
    EXPECT_EQ(int(mWindow->EnterFindMode(true)), 0);
    EXPECT_FALSE(IsCommandChecked(mWindow, 0xC3F6));
    EXPECT_TRUE(IsCommandChecked(mWindow, 0xDA0C));
    EXPECT_FALSE(IsCommandChecked(mWindow, 0xC3ED));
}

}  // namespace
}  // namespace Quarn::ShellWindowTest
