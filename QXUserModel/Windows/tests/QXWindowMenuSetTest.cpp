// The custom menu set of a window: the window's own choice, its layout's, the file's, the
// file's stored default and the standard menus, and the set kept loaded while in force.
#include <gtest/gtest.h>

#include "HBAM/Positions/HBPosition.h"
#include "QXScript/Menus/CustomMenuItem.h"
#include "QXScript/Menus/QXCustomMenu.h"
#include "QXScript/Menus/QXCustomMenuSet.h"
#include "QXUserModel/tests/UserModelFixture.h"

namespace Quarn::UserModelTest {
namespace {

// Both windows sit on the same file, so a test can tell a choice made for one window from a choice
// made for the file: calls go through mWindow, while mSecond is only read. Menus and sets are
// built through the catalogs and committed, and tests refer to them by key.
class QXWindowMenuSetTest : public UserModelFiles {
protected:
    void SetUp() override {
        UserModelFiles::SetUp();
        FileSpec spec;
        spec.layouts = {{"Form", 0}, {"Other", 0}};
        mMade = Make("Menus.qx7", spec);
        mFile = Open("Menus.qx7");
        ASSERT_NE(mFile, nullptr);
        // The first set made takes key 1, the standard set's own.
        EXPECT_EQ(AddSet("Standard"), Key(KStandardMenuSet));
        // These must follow the standard set. Made first, "A" would take key 1, and choosing it
        // would be the same as choosing the standard menus.
        mSetA = AddSet("A");
        mSetB = AddSet("B");
        mWindow = OpenWindow(*mFile);
        mSecond = OpenWindow(*mFile);
        ASSERT_TRUE(mWindow && mSecond);
    }
    // Packs both numbers high byte first, whatever the machine's byte order. Id 1 with flags 0x0A
    // gives 00 00 00 01 00 00 00 0A.
    static std::string Definition(uint32_t id, uint32_t flags) {
        const unsigned char bytes[8] = {uint8_t(id >> 24),    uint8_t(id >> 16),    uint8_t(id >> 8),    uint8_t(id),
                                        uint8_t(flags >> 24), uint8_t(flags >> 16), uint8_t(flags >> 8), uint8_t(flags)};
        return std::string(reinterpret_cast<const char*>(bytes), 8);
    }
    // A committed menu of the definition with one item per command.
    HBSerialKey<5> AddMenu(const char* name, uint32_t flags, const std::vector<int32_t>& commands) {
        QXCustomMenu menu(mFile->GetMenuCatalog(), KNull);
        EXPECT_EQ(0, int(menu.Create(nullptr)));
        EXPECT_EQ(0, int(menu.SetName(U(name))));
        const std::string def = Definition(1, flags);
        menu.SetMemberData(KType, def.data(), def.size());
        HBPosition node;
        EXPECT_TRUE(menu.SetupNodePos(node, menu.GetDataPosKey()));
        node.PutNodeIfMissing(KItems);
        node.Disassociate();
        menu.Release();
        CustomMenuItemList& list = menu.GetItemListObject();
        list.SetLoaded();
        EXPECT_TRUE(list.Reserve(short(commands.size())));
        // Items keep the order of the commands. Reserve has to make room first, since each slot is
        // then written through its pointer, and the count passes through a short.
        for (size_t i = 0; i < commands.size(); ++i) {
            CustomMenuItem item;
            item.mFlags = 0x70;
            item.mCommandID = commands[i];
            *list.GetItemPtr(short(i)) = item;
        }
        EXPECT_EQ(0, int(menu.Commit(true, nullptr)));
        return Key(menu.GetKey());
    }
    // Menus are named by key, so they must already be committed with AddMenu. With no keys given,
    // the set is committed with an empty menu list.
    HBSerialKey<5> AddSet(const char* name, const std::vector<HBSerialKey<5>>& menus = {}) {
        QXCustomMenuSet set(mFile->GetMenuSetCatalog(), KNull);
        EXPECT_EQ(0, int(set.Create(nullptr)));
        EXPECT_EQ(0, int(set.SetName(U(name))));
        set.SetMenuListLoaded();
        for (const auto& key : menus) set.GetMenuListObject().push_back(new QXCustomMenu(mFile->GetMenuCatalog(), key));
        EXPECT_EQ(0, int(set.Commit(true, nullptr)));
        HBSerialKey<5> key;
        key = set.GetKey();
        return key;
    }
    // Takes an index into mMade.layouts and a key of any length, so that a test can also store one
    // that no set could have. The definition is changed in place, and PutLayoutDef has to hand it
    // back before the commit. The tests enter the layout afterwards with GotoLayout.
    void SetLayoutMenuSet(size_t layout, const HBAbstractKey& set) {
        QXLayout edit(mFile->GetLayoutCatalog(), mMade.layouts[layout]);
        ASSERT_EQ(0, int(edit.Open()));
        const_cast<QXLayout::LayoutDef&>(edit.GetLayoutDef()).mMenuSetKey = set;
        edit.PutLayoutDef(false);
        ASSERT_EQ(0, int(edit.Commit(true, nullptr)));
    }
    // Brings keys of different classes to one type, so that EXPECT_EQ compares like with like.
    static HBSerialKey<5> Key(const HBAbstractKey& key) {
        HBSerialKey<5> out;
        out = key;
        return out;
    }

    MadeFile mMade;
    QXFileUser* mFile = nullptr;
    TestWindow* mWindow = nullptr;
    TestWindow* mSecond = nullptr;
    HBSerialKey<5> mSetA, mSetB;
};

TEST_F(QXWindowMenuSetTest, TheSetInForceComesFromTheWindowTheFileTheDefaultOrTheStandardMenus) {
    // The file names no default: the standard menus.
    EXPECT_EQ(mFile->GetDefaultMenuSetKey(), Key(KStandardMenuSet));
    EXPECT_EQ(mWindow->GetMenuSetKey(), Key(KStandardMenuSet));

    // The file's stored default.
    QXCustomMenuSetCatalog& sets = mFile->GetMenuSetCatalog();
    ASSERT_EQ(0, int(sets.Open()));
    // Neither window has made a choice yet, so the new default shows at once in the file's answer
    // and in the window's.
    sets.SetMemberData(KDefaults, mSetB);
    ASSERT_EQ(0, int(sets.Commit(true, nullptr)));
    EXPECT_EQ(mFile->GetDefaultMenuSetKey(), mSetB);
    EXPECT_EQ(mWindow->GetMenuSetKey(), mSetB);

    // One call and what must hold after it: its result, then the key in force for the first
    // window, the second window and the file.
    struct Case {
        const char* name;
        HBSerialKey<5> key;
        bool forFile;
        int error;
        HBSerialKey<5> window, second, file;
    };
    // No set made in SetUp has this key, so both calls with it must answer 115 and leave all three
    // keys as they were.
    const HBSerialKey<5> none(4242);
    const Case cases[] = {
        {"the window's own", mSetA, false, 0, mSetA, mSetB, mSetB},
        {"no such set", none, false, 115, mSetA, mSetB, mSetB},
        {"no such set for the file", none, true, 115, mSetA, mSetB, mSetB},
        {"following the file's again", Key(KUnknown), false, 0, mSetB, mSetB, mSetB},
        {"every window of the file", mSetA, true, 0, mSetA, mSetA, mSetA},
        {"the standard menus for the file", Key(KStandardMenuSet), true, 0, Key(KStandardMenuSet),
         Key(KStandardMenuSet), Key(KStandardMenuSet)},
    };
    // The rows build on each other and cannot be reordered. The first leaves the window on A while
    // the file stays on B, which is why KUnknown, three rows later, brings the window back to B.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(int(mWindow->SetCustomMenuSet(c.key, c.forFile)), c.error);
        EXPECT_EQ(mWindow->GetMenuSetKey(), c.window);
        EXPECT_EQ(mSecond->GetMenuSetKey(), c.second);
        EXPECT_EQ(mFile->GetDefaultMenuSetKey(), c.file);
    }
}

// GetMenuSetKey answers at once after a choice or a change of layout, but the loaded set is read
// only after RefreshCustomMenuSet has brought it into line with that key.
TEST_F(QXWindowMenuSetTest, TheLoadedSetIsKeptWhileInForceAndFollowsTheLayout) {
    mWindow->RefreshCustomMenuSet();
    EXPECT_EQ(mWindow->GetCustomMenuSet(), nullptr) << "the standard menus load no set";
    // The result tells whether a set is loaded: false here, true once A is in force.
    EXPECT_FALSE(mWindow->ClearCachedCommands());

    ASSERT_EQ(0, int(mWindow->SetCustomMenuSet(mSetA, false)));
    mWindow->RefreshCustomMenuSet();
    const QXCustomMenuSet* loaded = mWindow->GetCustomMenuSet();
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(Key(loaded->GetKey()), mSetA);
    EXPECT_TRUE(mWindow->ClearCachedCommands());
    mWindow->RefreshCustomMenuSet();
    // Compares pointers, not keys: a set loaded afresh under the same key would also have key A.
    EXPECT_EQ(mWindow->GetCustomMenuSet(), loaded) << "the same set stays loaded";

    // The second layout names set B: going there ends the window's own choice.
    SetLayoutMenuSet(1, mSetB);
    ASSERT_EQ(0, int(mWindow->GotoLayout(mMade.layouts[1], false)));
    EXPECT_EQ(mWindow->GetMenuSetKey(), mSetB);
    mWindow->RefreshCustomMenuSet();
    ASSERT_NE(mWindow->GetCustomMenuSet(), nullptr);
    EXPECT_EQ(Key(mWindow->GetCustomMenuSet()->GetKey()), mSetB);
    // The first layout names none: the file's.
    ASSERT_EQ(0, int(mWindow->GotoLayout(mMade.layouts[0], false)));
    // Set A, chosen before the first change of layout, does not come back; that choice ended on
    // entering the second layout.
    EXPECT_EQ(mWindow->GetMenuSetKey(), Key(KStandardMenuSet));
    mWindow->RefreshCustomMenuSet();
    EXPECT_EQ(mWindow->GetCustomMenuSet(), nullptr);
    // A key no set can have, stored with the layout: the file's.
    const HBSerialKey<7> tooLong(uint64_t(1) << 40);
    // Guards the premise. The value needs 41 bits and five bytes hold 40; a key that fitted would
    // test a missing set instead of an impossible key.
    ASSERT_GT(tooLong.Length(), 5u);
    SetLayoutMenuSet(1, tooLong);
    ASSERT_EQ(0, int(mWindow->GotoLayout(mMade.layouts[1], false)));
    EXPECT_EQ(mWindow->GetMenuSetKey(), Key(KStandardMenuSet));
}

// The answer for a command is cached without regard to the mask it was asked with. Each step
// therefore asks with a mask whose true answer differs from the cached one, so a stale answer
// would show.
TEST_F(QXWindowMenuSetTest, CommandAnswersAreAskedAgainAfterAModeChangeAnActivationOrAChangedMenu) {
    constexpr unsigned long kBrowse = QXCustomMenuSet::kThisClient | QXCustomMenuSet::kBrowseMode;
    constexpr unsigned long kOther = QXCustomMenuSet::kThisClient | QXCustomMenuSet::kOtherModes;
    constexpr long kCommand = 50157;
    // The menu shows in browse mode only, so the command is available there only.
    const HBSerialKey<5> menu = AddMenu("Records", 0x2 | 0x8, {int32_t(kCommand)});
    const HBSerialKey<5> set = AddSet("Browsing", {menu});
    ASSERT_EQ(0, int(mWindow->SetCustomMenuSet(set, false)));
    mWindow->RefreshCustomMenuSet();
    const QXCustomMenuSet* loaded = mWindow->GetCustomMenuSet();
    ASSERT_NE(loaded, nullptr);
    // The mask passed in stands for the mode, not the window's current one, so the other modes can
    // be asked about while the window is in browse mode.
    auto enabled = [&](unsigned long mask) { return loaded->ScriptStepForCommand(kCommand, mask, nullptr)->mEnabled; };
    EXPECT_TRUE(enabled(kBrowse));
    EXPECT_TRUE(enabled(kOther)) << "cached for the browse mode";
    mWindow->SetUserModeQuietly(QXWindowModel::kFindMode);
    // The mode change dropped the cached true, so the menu's flags are consulted again and the
    // answer turns false. That false is now cached in its turn, and the next mode change must drop
    // it too.
    EXPECT_FALSE(enabled(kOther));
    mWindow->SetUserModeQuietly(QXWindowModel::kBrowseMode);
    EXPECT_TRUE(enabled(kBrowse));
    mWindow->OnWindowActivate();
    // The window is still in browse mode, so it is the activation alone that cleared the true
    // cached just before.
    EXPECT_FALSE(enabled(kOther));

    // The menu now shows in the other modes only: committed, the file user tells the
    // windows and the catalogs forget what they read.
    QXCustomMenu edit(mFile->GetMenuCatalog(), menu);
    ASSERT_EQ(0, int(edit.Open()));
    // Flags go from 0x0A to 0x12: 0x2 stays and 0x8 gives way to 0x10.
    const std::string def = Definition(1, 0x2 | 0x10);
    edit.SetMemberData(KType, def.data(), def.size());
    ASSERT_EQ(0, int(edit.Commit(true, nullptr)));
    // True needs both steps: the cached false dropped and the menu's new flags read. Either one
    // alone would still give false.
    EXPECT_TRUE(enabled(kOther));
    // The set was not replaced, so the pointer held by the lambda is still the window's set and
    // the new answer came from the same object.
    EXPECT_EQ(mWindow->GetCustomMenuSet(), loaded);
}

}  // namespace
}  // namespace Quarn::UserModelTest
