/*
 * Tests how a custom menu set stores its list of menus and how it answers whether a command is
 * available, taken over or renamed under a given mode mask. The fixture builds menus and sets in a
 * test file, then asks through QXCustomMenuSet objects, which keep their answers and loaded lists
 * until these are cleared. For that reason most checks make a new object after stored data or the
 * mask changes. The last part states the search rules a second time as a small recursive model and
 * compares both on random menus.
 */
#include "QXScript/Menus/QXCustomMenuSet.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>

#include "DBEngine/Sessions/DBRecoverInfo.h"
#include "QXScript/Menus/MenuCommandTable.h"
#include "QXScript/Menus/tests/CustomMenuTestSupport.h"
#include "Support/Runtime/Task.h"
#include "Support/Runtime/tests/TestSeed.h"

namespace Quarn {
namespace {

using namespace MenuTest;
using Info = QXCustomMenuSet::CommandMenuInfo;

// Both masks share bit 0x2 and differ in 0x8 against 0x10. A menu must have a bit in common with
// the mask within 0x6 and another within 0x38, so a menu with flags 0x2 | 0x10 answers to kOther
// but not to kBrowse.
constexpr unsigned long kBrowse = 0x2 | 0x8;
constexpr unsigned long kOther = 0x2 | 0x10;

// The length byte is part of the text, so a two-byte key shows as three bytes, such as "02 01 01".
std::string KeyText(const HBAbstractKey& key) {
    return Hex(std::string(reinterpret_cast<const char*>(key.Bytes()), key.Length() + 1));
}

class MenuSets : public MenuFile {
protected:
    void SetUp() override {
        MenuFile::SetUp();
        // The first set made is the standard set, key 1.
        ASSERT_EQ(AddSet("", {}), KStandardMenuSet);
    }
    // What a fresh set object answers (an empty cache); the answer's item list lives as
    // long as the set object.
    struct Plain {
        bool mEnabled = false, mOverridden = false;
        unistring mTitle;
        uint16_t mShortcutKey = 0, mShortcutModifiers = 0;
        short mStepID = 0, mIndex = -1;
        HBSerialKey<5> mInline;
        HBSerialKey<7> mOwner;
    };
    // The set object ends with this call, so the values are copied out instead of returning a
    // pointer into its cache. Using a new object per question also keeps an answer found under one
    // mask from being given for another.
    Plain Ask(const HBSerialKey<7>& set, long command, unsigned long mask = kBrowse) {
        QXCustomMenuSet object(*mSets, set);
        const Info& info = *object.ScriptStepForCommand(command, mask, nullptr);
        Plain plain;
        plain.mEnabled = info.mEnabled;
        plain.mOverridden = info.mOverridden;
        plain.mTitle = info.mTitle;
        plain.mShortcutKey = info.mShortcutKey;
        plain.mShortcutModifiers = info.mShortcutModifiers;
        plain.mStepID = info.mStep.GetStepID();
        plain.mInline = info.mStep.GetInlineKey();
        plain.mIndex = info.mItem.GetCurrentIndex();
        plain.mOwner = KNull;
        // The item iterator has a list only when the answer came with an item; otherwise the owner
        // stays the null key.
        if (info.mItem.GetList()) plain.mOwner = info.mItem.GetList()->GetOwner().GetKey();
        return plain;
    }
    // One object answers for the whole table here, which is allowed because the mask stays the
    // same throughout.
    std::set<long> Available(const HBSerialKey<7>& set, unsigned long mask = kBrowse) {
        QXCustomMenuSet object(*mSets, set);
        std::set<long> on;
        for (const MenuCommand& row : GetMenuCommands())
            if (object.ScriptStepForCommand(row.mCommandID, mask, nullptr)->mEnabled) on.insert(row.mCommandID);
        return on;
    }
};

TEST_F(MenuSets, MenuListBytesRoundTripAndDamagedKeys) {
    const HBSerialKey<7> m1 = AddMenu("One", 1, 0x3E, {});
    const HBSerialKey<7> m2 = AddMenu("Two", 2, 0x3E, {});
    // m2 is listed twice on purpose: a menu list keeps its order and its duplicates.
    const HBSerialKey<7> set = AddSet("Set", {m2, m1, m2});
    {
        QXCustomMenuSet object(*mSets, set);
        // The list starts with a two-byte count, high byte first, followed by the keys, each with
        // its own length byte.
        EXPECT_EQ(Hex(Stored(object, KList)), "00 03 " + KeyText(m2) + " " + KeyText(m1) + " " + KeyText(m2));
        EXPECT_EQ(KeyText(m1), "02 01 01");
    }
    ReopenAll();
    QXCustomMenuSet back(*mSets, set);
    EXPECT_EQ(Std(back.GetName()), "Set");
    ASSERT_EQ(0, int(back.LoadMenuList(*mMenus)));
    ASSERT_EQ(back.GetMenuListObject().size(), 3u);
    EXPECT_EQ(back.GetMenuListObject()[0]->GetKey(), m2);
    EXPECT_EQ(back.GetMenuListObject()[1]->GetKey(), m1);

    // Lists that end early: the keys read before stay, error 10.
    const std::string one(reinterpret_cast<const char*>(m1.Bytes()), m1.Length() + 1);
    struct Case {
        std::string bytes;
        int error;
        size_t menus;
    };
    // An empty value and a count of 0 are both valid empty lists, and bytes after the last counted
    // key are ignored. A count of 65535 followed by one key gives that one menu and error 10.
    const Case cases[] = {
        {"", 0, 0},
        {std::string("\x00\x00", 2), 0, 0},
        {std::string("\x00", 1), 10, 0},                                 // the count breaks off
        {std::string("\x00\x02", 2) + one, 10, 1},                       // the second key is missing
        {std::string("\x00\x02", 2) + one + "\x06\x05\x01\x02\x03\x04\x05", 10, 1},  // longer than 5
        {std::string("\x00\x02", 2) + one + std::string("\x03\x7F\x00\x00", 4), 10, 1},  // no serial key
        {std::string("\x00\x02", 2) + one + one + "junk", 0, 2},
        {std::string("\xFF\xFF", 2) + one, 10, 1},
    };
    for (const Case& c : cases) {
        QXCustomMenuSet edit(*mSets, set);
        Store(edit, KList, c.bytes);
        // The bytes are written through one object and read through another, so the list comes
        // from the stored data and not from what the first object holds.
        QXCustomMenuSet fresh(*mSets, set);
        EXPECT_EQ(int(fresh.LoadMenuList(*mMenus)), c.error) << Hex(c.bytes);
        // A damaged list still counts as loaded. A set that does not exist returns the same error
        // 10 but stays unloaded, as checked after the loop, so the error alone does not tell the
        // two apart.
        EXPECT_TRUE(fresh.IsMenuListLoaded());
        EXPECT_EQ(fresh.GetMenuListObject().size(), c.menus) << Hex(c.bytes);
    }
    QXCustomMenuSet missing(*mSets, HBSerialKey<7>(999));
    EXPECT_EQ(10, int(missing.LoadMenuList(*mMenus)));
    EXPECT_FALSE(missing.IsMenuListLoaded());
}

TEST_F(MenuSets, StandardAndDefaultSets) {
    QXCustomMenuSet standard(*mSets, KStandardMenuSet);
    EXPECT_EQ(Std(standard.GetName()), "Standard Menu Set");
    QXCustomMenuSet copy(*mSets, KNull);
    EXPECT_EQ(5, int(copy.Duplicate(standard)));
    // No default has been stored yet, so the standard set is the answer.
    EXPECT_EQ(mSets->GetDefaultMenuSetKey(), KStandardMenuSet);
    const HBSerialKey<7> set = AddSet("Mine", {});
    ASSERT_EQ(0, int(mSets->Open()));
    mSets->SetMemberData(KDefaults, set);
    ASSERT_EQ(0, int(mSets->Commit(true, nullptr)));
    ReopenAll();
    EXPECT_EQ(mSets->GetDefaultMenuSetKey(), set);
    // A stored key longer than the limit is no default.
    ASSERT_EQ(0, int(mSets->Open()));
    mSets->SetMemberData(KDefaults, "\x06\x01\x02\x03\x04\x05", 6);
    ASSERT_EQ(0, int(mSets->Commit(true, nullptr)));
    EXPECT_EQ(mSets->GetDefaultMenuSetKey(), KStandardMenuSet);
    std::unique_ptr<DBCatalog::DBMemberIterator> names(mSets->MakeIterator(DBCatalog::kNameOrder));
    ASSERT_NE(names, nullptr);
    ASSERT_TRUE(names->Next(1));
    // In name order "Mine" comes before "Standard Menu Set", although it was made later.
    EXPECT_EQ(Std(names->GetCurrentMember()->GetName()), "Mine");
    EXPECT_EQ(mSets->MakeIterator(DBCatalog::kFieldTypeOrder), nullptr);
    Restrict(*mOpen, 0, {});
    QXCustomMenuSet locked(*mSets, set);
    EXPECT_EQ(9, int(locked.Open()));
}

TEST_F(MenuSets, AnswersOfThePlainCases) {
    // No menus: only the commands available before any search, and the one following 57602.
    const HBSerialKey<7> empty = AddSet("Empty", {});
    // The first four are available before any menu is looked at. 49172 follows 57602 and so shares
    // its answer, while followers of commands that need a menu, such as 55816 after 49158, stay
    // unavailable.
    std::set<long> expected = {49153, 49173, 49330, 57602, 49172};
    for (const MenuCommand& row : GetMenuCommands())
        if (row.mGroup < 0 && row.mFollows == 0) expected.insert(row.mCommandID);
    EXPECT_EQ(Available(empty), expected);
    // Commands the search does not know stay available and are never taken over.
    for (long id : {49159L, 49291L, 50166L, 50191L, 50192L, 55808L, 55809L, 55811L, 55814L, 55815L, 55817L, 55818L,
                    55819L, 55820L, 57665L, 12345L, -7L}) {
        EXPECT_TRUE(Ask(empty, id).mEnabled) << id;
    }

    // Bit 0x1 in 0x71 makes the name calculation count, and the two named flags add the item's own
    // step and its own shortcut to the answer.
    ItemSpec takeOver = Command(50157, 0x71 | CustomMenuItem::kTakesCommandOver | CustomMenuItem::kOwnShortcut);
    takeOver.mItem.mShortcutKey = 0x4E;
    takeOver.mItem.mShortcutModifiers = 0x1;
    takeOver.mItem.mStep.SetStepID(1);
    takeOver.mItem.mStep.SetScriptKey(HBSerialKey<5>(77));
    takeOver.mName = "\"New Thing\"";
    // Same command, one place later in the same menu. The search stops at the first match, so step
    // 99 must never show up in the answer.
    ItemSpec later = Command(50157, 0x78);
    later.mItem.mStep.SetStepID(99);
    // 0x78 holds the take-over bit 0x8, yet 50191 has no group and is not searched, so this item
    // changes nothing.
    ItemSpec unknownTaken = Command(50191, 0x78);
    const HBSerialKey<7> edit = AddMenu("Edit", 1, 0x3E, {Command(50158), takeOver, later, unknownTaken});
    const HBSerialKey<7> twin = AddMenu("Twin", 1, 0x3E, {Command(50159)});            // same number: never searched
    // Bit 0x40 makes this a group menu: its number, 159, switches on the commands of that group,
    // and its own items are not looked at.
    const HBSerialKey<7> group = AddMenu("Group", 159, 0x3E | 0x40, {Command(50159)});
    const HBSerialKey<7> other = AddMenu("Other", 5, 0x2 | 0x10, {Command(50164)});    // other modes only
    const HBSerialKey<7> find = AddMenu("Find", 6, 0x3E, {Command(49158)});
    const HBSerialKey<7> set = AddSet("Set", {edit, twin, group, other});

    const Plain plain = Ask(set, 50158);
    EXPECT_TRUE(plain.mEnabled);
    EXPECT_FALSE(plain.mOverridden);
    const Plain taken = Ask(set, 50157);
    EXPECT_TRUE(taken.mEnabled);
    EXPECT_TRUE(taken.mOverridden);
    EXPECT_EQ(taken.mStepID, 1);
    EXPECT_EQ(taken.mInline, HBSerialKey<5>(77));
    EXPECT_EQ(Std(taken.mTitle), "New Thing");
    EXPECT_EQ(taken.mShortcutKey, 0x4E);
    EXPECT_EQ(taken.mShortcutModifiers, 0x1);
    // Indexes start at 0 and 50158 is the first item, so the item taking over is number 1.
    EXPECT_EQ(taken.mIndex, 1);
    EXPECT_EQ(taken.mOwner, edit);
    EXPECT_FALSE(Ask(set, 50191).mOverridden);
    EXPECT_FALSE(Ask(set, 50159).mEnabled);  // only in the twin and in the group menu's items
    for (long id : {49249L, 49250L, 49296L, 55812L}) EXPECT_TRUE(Ask(set, id).mEnabled) << id;
    // 50225 makes the same step and option as 49249, but grouping goes by command id, so the group
    // menu does not enable it.
    EXPECT_FALSE(Ask(set, 50225).mEnabled);
    EXPECT_FALSE(Ask(set, 50164, kBrowse).mEnabled);
    EXPECT_TRUE(Ask(set, 50164, kOther).mEnabled);
    // 55816 and the other find commands follow 49158.
    EXPECT_FALSE(Ask(set, 55816).mEnabled);
    const HBSerialKey<7> finding = AddSet("Finding", {find});
    // 55816 is in no menu of this set; it is available because the menu holds 49158, the command
    // it follows.
    EXPECT_TRUE(Ask(finding, 55816).mEnabled);
    EXPECT_FALSE(Ask(finding, 55816).mOverridden);
    EXPECT_TRUE(Ask(finding, 50230).mEnabled);
}

TEST_F(MenuSets, CachedAnswersStayUntilTheCacheIsEmptied) {
    const HBSerialKey<7> menu = AddMenu("M", 1, 0x2 | 0x8, {Command(50157)});
    const HBSerialKey<7> set = AddSet("S", {menu});
    QXCustomMenuSet object(*mSets, set);
    // The pointer goes into the object's cache. It has to stay valid while further answers are
    // added, which the next question does twice.
    const Info* first = object.ScriptStepForCommand(50157, kBrowse, nullptr);
    EXPECT_TRUE(first->mEnabled);
    const Info* follower = object.ScriptStepForCommand(49172, kBrowse, nullptr);  // inserts 57602 too
    EXPECT_TRUE(follower->mEnabled);
    // Another mask, the menu changed: the same answer, where it was.
    QXCustomMenu edit(*mMenus, menu);
    // The eight bytes are the menu number 1 and then the flags 0x12, each four bytes with the high
    // byte first. The menu now fits kOther and no longer kBrowse.
    Store(edit, KType, std::string("\x00\x00\x00\x01\x00\x00\x00\x12", 8));
    // The mask is not part of what the cache looks up. An answer once found is given again for
    // another mask, so the cache must be emptied when the mask changes.
    EXPECT_EQ(object.ScriptStepForCommand(50157, kOther, nullptr), first);
    EXPECT_TRUE(first->mEnabled);
    // Both calls come before the next question: one drops the kept answers, the other the kept
    // data, which still holds the menu as it was.
    object.ClearCommandCache();
    object.ClearCachedData();
    EXPECT_FALSE(object.ScriptStepForCommand(50157, kBrowse, nullptr)->mEnabled);
    // The menu would fit kOther, but the question just before stored a refusal under kBrowse, and
    // that kept answer comes back.
    EXPECT_TRUE(object.ScriptStepForCommand(50157, kOther, nullptr)->mEnabled == false);
}

TEST_F(MenuSets, AnAnswerKeepsItsItemsWhenTheSetGoes) {
    ItemSpec taken = Command(50157, 0x78);
    taken.mItem.mStep.SetStepID(12);
    const HBSerialKey<7> menu = AddMenu("M", 1, 0x3E, {Command(50158), taken});
    const HBSerialKey<7> set = AddSet("S", {menu});
    Info copy;
    {
        QXCustomMenuSet object(*mSets, set);
        // Copying the answer copies its item iterator too, and that is what keeps the item list
        // and its menu alive after the block.
        copy = *object.ScriptStepForCommand(50157, kBrowse, nullptr);
        ASSERT_TRUE(copy.mOverridden);
    }
    // The set and its menus are gone; the answer's list and its menu are not.
    ASSERT_NE(copy.mItem.GetList(), nullptr);
    ASSERT_EQ(copy.mItem.GetList()->GetItemCount(), 2);
    EXPECT_EQ(copy.mItem.GetItem()->mStep.GetStepID(), 12);
    EXPECT_EQ(copy.mItem.GetList()->GetOwner().GetKey(), menu);
    // Assigning an empty iterator ends the hold on the list while the fixture's catalogs still
    // exist.
    copy.mItem = CustomMenuItemListIter();
    // A menu on the stack is not deleted when its list's holds end.
    QXCustomMenu local(*mMenus, menu);
    { CustomMenuItemListIter held = local.GetMenuItemList(); }
    EXPECT_EQ(local.GetMenuItemList().GetList()->GetItemCount(), 2);
}

TEST_F(MenuSets, NamesAndTitlesDecideWhatIsInstalled) {
    ItemSpec named = Command(50157, 0x71);
    named.mName = "\"Add\"";
    ItemSpec blank = Command(50158, 0x71);
    // The calculation is there but gives empty text, which leaves the item out just as a missing
    // calculation does.
    blank.mName = "\"\"";
    ItemSpec noParam = Command(50159, 0x71);  // flag, but no calculation: an empty name
    // 0x3F is 0x3E with bit 0x1, which makes the title calculation count for the menu.
    const HBSerialKey<7> titled = AddMenu("Titled", 1, 0x3F, {named, blank, noParam}, "\"Records\"");
    // An empty title removes the whole menu, so its item for 50164 is unavailable though the item
    // itself is in order.
    const HBSerialKey<7> untitled = AddMenu("Untitled", 2, 0x3F, {Command(50164)}, "\"\"");
    const HBSerialKey<7> noTitle = AddMenu("NoTitle", 3, 0x3F, {Command(50165)});
    const HBSerialKey<7> set = AddSet("S", {titled, untitled, noTitle});
    const Plain add = Ask(set, 50157);
    EXPECT_TRUE(add.mEnabled);
    EXPECT_EQ(Std(add.mTitle), "Add");
    EXPECT_FALSE(Ask(set, 50158).mEnabled);
    EXPECT_FALSE(Ask(set, 50159).mEnabled);
    EXPECT_FALSE(Ask(set, 50164).mEnabled);
    EXPECT_FALSE(Ask(set, 50165).mEnabled);
}

TEST_F(MenuSets, SubmenuChainsCyclesAndTheLevelLimit) {
    // A chain of 14 menus, each opening the next; the last also opens the first.
    std::vector<HBSerialKey<7>> chain;
    // The menus are made empty first, because each one needs the key of the next and the last one
    // that of the first.
    for (int i = 0; i < 14; ++i) chain.push_back(AddMenu("C", uint32_t(100 + i), 0x3E, {}));
    for (int i = 0; i < 14; ++i) {
        QXCustomMenu menu(*mMenus, chain[size_t(i)]);
        ASSERT_EQ(0, int(menu.Open()));
        CustomMenuItemList& list = menu.GetItemListObject();
        list.SetLoaded();
        list.Reserve(0);
        // For the last menu (13 + 1) % 14 is 0, which closes the circle.
        const ItemSpec next = Submenu(chain[size_t((i + 1) % 14)]);
        // The items at positions 9 and 10 of the chain carry commands of their own, so the answers
        // show exactly where the search stops. The other menus hold 50200.
        const ItemSpec own = Command(int32_t(i == 9 ? 50157 : i == 10 ? 50158 : 50200), 0x78);
        list.Reserve(2);
        *list.GetItemPtr(0) = next.mItem;
        *list.GetItemPtr(1) = own.mItem;
        ASSERT_EQ(0, int(menu.Commit(true, nullptr)));
    }
    const HBSerialKey<7> set = AddSet("S", {chain[0]});
    QXCustomMenuSet object(*mSets, set);
    // The vector: menus 1 to 9 of the chain. The first is walked at level 1, the ninth is
    // found at level 9 and not walked, as its level would be the tenth.
    const auto& submenus = object.GetSubMenuList(*mMenus);
    ASSERT_EQ(submenus.size(), 9u);
    for (size_t i = 0; i < submenus.size(); ++i) EXPECT_EQ(submenus[i]->GetKey(), chain[i + 1]) << i;
    // Menu 9 is in the vector, so its items are searched even though it was not walked for further
    // submenus. Menu 10 never got into the vector, so the item opening it is passed over.
    EXPECT_TRUE(object.ScriptStepForCommand(50157, kBrowse, nullptr)->mOverridden);   // menu 9
    EXPECT_FALSE(object.ScriptStepForCommand(50158, kBrowse, nullptr)->mEnabled);     // menu 10: beyond the limit
    EXPECT_TRUE(object.ScriptStepForCommand(50200, kBrowse, nullptr)->mEnabled);
    // 50213 is in none of the menus, which shows that the search comes to an end without a match.
    EXPECT_FALSE(object.ScriptStepForCommand(50213, kBrowse, nullptr)->mEnabled);
}

TEST_F(MenuSets, AThousandDeepChainNeedsNoDeepStack) {
    // Menus opening one another 1000 deep, each with the same number beside a cycle: the
    // walks end and answer.
    std::vector<HBSerialKey<7>> keys;
    // These keys are made up and no menus are added under them. The structure is thus one menu
    // with 1000 submenu items whose keys all differ.
    for (int i = 0; i < 1000; ++i) keys.push_back(HBSerialKey<7>(uint64_t(5000 + i)));
    std::vector<ItemSpec> items;
    for (int i = 0; i < 1000; ++i) items.push_back(Submenu(keys[size_t(i)]));
    items.push_back(Command(50157));
    const HBSerialKey<7> wide = AddMenu("Wide", 1, 0x3E, items);
    // The same menu is listed twice, but a key already in the submenu vector is not added again,
    // so the size is 1000 and not 2000.
    const HBSerialKey<7> set = AddSet("S", {wide, wide});
    QXCustomMenuSet object(*mSets, set);
    EXPECT_EQ(object.GetSubMenuList(*mMenus).size(), 1000u);
    // The command is the last of 1001 items, so the search has to get past all the submenu items
    // to find it.
    EXPECT_TRUE(object.ScriptStepForCommand(50157, kBrowse, nullptr)->mEnabled);
}

TEST_F(MenuSets, RecoverySavesTheMenuListAsFarAsItWasRead) {
    const HBSerialKey<7> m1 = AddMenu("One", 1, 0x3E, {});
    const HBSerialKey<7> set = AddSet("Broken", {m1});
    const std::string one(reinterpret_cast<const char*>(m1.Bytes()), m1.Length() + 1);
    {
        QXCustomMenuSet edit(*mSets, set);
        // The count says 3, but after one good key comes a length byte of 9 with a single byte
        // behind it.
        Store(edit, KList, std::string("\x00\x03", 2) + one + "\x09\x01");
    }
    QXCustomMenuSet object(*mSets, set);
    ASSERT_EQ(0, int(object.Open()));
    Task task(0, 0, 0, 0);
    RecoverInfo info;
    // Recovery works on the open set and changes what it holds; the commit below is what stores
    // the shortened list.
    EXPECT_TRUE(object.DoRecover(task, info));
    EXPECT_EQ(info.mRepairedCount, 1u);
    ASSERT_EQ(0, int(object.Commit(true, nullptr)));
    bool logged = false;
    for (const auto& line : info.mLog.GetLines())
        if (line.group == 151 && line.id == 114 && line.code == 8484) logged = Std(line.text).find("Broken") != std::string::npos;
    EXPECT_TRUE(logged);
    QXCustomMenuSet after(*mSets, set);
    // The count is rewritten along with the keys, from 3 to 1, so the stored list is valid again.
    EXPECT_EQ(Hex(Stored(after, KList)), Hex(std::string("\x00\x01", 2) + one));
    RecoverInfo again;
    ASSERT_EQ(0, int(after.Open()));
    // A second run finds nothing to repair, and the set is given up with Abort instead of being
    // committed.
    EXPECT_FALSE(after.DoRecover(task, again));
    after.Abort();
}

// ---- the search against a model: the same rules as plain recursion over plain values ----

struct ModelItem {
    // 0x70 holds 0x10 and 0x20, the two bits an item is matched by, so a default item shows under
    // either mask.
    uint32_t flags = 0x70;
    int32_t command = 0;
    int submenu = -1;  // index of the menu it opens (-1: none; kMissingMenu: no such member)
    std::string name;  // the value the name calculation gives; flag 0x1 only
    bool hasName = false;
    uint16_t key = 0, modifiers = 0;
    short stepID = 1;
};
struct ModelMenu {
    uint32_t id = 0, flags = 0x3E;
    // Kept apart from the text, so that a menu without a title calculation differs from one whose
    // calculation gives empty text.
    bool titled = false;
    std::string title;
    std::vector<ModelItem> items;
};
// Above any real index, as a round makes at most 13 menus.
constexpr int kMissingMenu = 1000;

struct ModelAnswer {
    // Starts as available, which is the answer for commands that are not searched. The menu and
    // index stay -1 unless an item takes the command over.
    bool enabled = true, overridden = false;
    std::string title;
    uint16_t key = 0, modifiers = 0;
    int menu = -1, index = -1;
    short stepID = 0;
    bool operator==(const ModelAnswer&) const = default;
};

class Model {
public:
    // The submenu list is built once for the whole bar, before any question, because Scan enters a
    // submenu only if it is in this list.
    Model(const std::vector<ModelMenu>& menus, const std::vector<int>& bar) : mMenus(menus), mBar(bar) {
        for (int top : mBar) Walk(top, 0);
    }
    ModelAnswer Answer(long command, unsigned long mask) const {
        const MenuCommand* row = FindMenuCommand(int32_t(command));
        if (!row || row->mGroup < 0) {
            ModelAnswer answer;
            // A follower takes over the availability alone. Title, shortcut and step of the
            // followed command are not passed on.
            if (row && row->mFollows) answer.enabled = Answer(row->mFollows, mask).enabled;
            return answer;
        }
        ModelAnswer answer;
        answer.enabled = command == 49153 || command == 49173 || command == 49330 || command == 57602;
        // Shared by all menus of the bar and holding menu numbers, not indexes: of two menus with
        // the same number only the first one met is searched.
        std::set<uint32_t> visited;
        bool done = false;
        for (int top : mBar) {
            if (done) break;
            Scan(top, int32_t(command), row->mGroup, mask, visited, done, answer);
        }
        return answer;
    }

private:
    const ModelMenu& MenuAt(int index) const {
        // A menu that does not exist acts as an empty one with number 0 and flags 0x3E. Once met,
        // it uses up number 0, and a real menu numbered 0 is then skipped.
        static const ModelMenu missing;
        return index == kMissingMenu ? missing : mMenus[size_t(index)];
    }
    void Walk(int menu, int depth) {
        // A top menu is walked at depth 1, so menus are read down to depth 9. Those named at depth
        // 9 are listed but not read.
        if (++depth >= 10) return;
        for (const ModelItem& item : MenuAt(menu).items) {
            if (!(item.flags & 0x40000000)) continue;
            if (std::find(mSubmenus.begin(), mSubmenus.end(), item.submenu) != mSubmenus.end()) continue;
            // Listing the menu before walking it is what ends a circle: when it is named again
            // further down, the check above finds it. A menu first reached at the limit is not
            // walked again from a shallower place.
            mSubmenus.push_back(item.submenu);
            Walk(item.submenu, depth);
        }
    }
    void Scan(int index, int32_t command, int group, unsigned long mask, std::set<uint32_t>& visited, bool& done,
              ModelAnswer& answer) const {
        const ModelMenu& menu = MenuAt(index);
        // The number is marked before the mode and title tests, so a menu that fails them still
        // shuts out a later menu with the same number.
        if (!visited.insert(menu.id).second) return;
        const unsigned long shared = mask & menu.flags;
        if (!(shared & 0x38) || !(shared & 0x6)) return;
        if ((menu.flags & 0x1) && (!menu.titled || menu.title.empty())) return;
        if (menu.flags & 0x40) {
            // done stays false, so the search goes on and a later item for the command can still
            // add its title, shortcut or step.
            if (int64_t(menu.id) == group) answer.enabled = true;
            return;
        }
        for (size_t i = 0; i < menu.items.size() && !done; ++i) {
            const ModelItem& item = menu.items[i];
            if (item.flags & 0x80000000u) continue;
            // The mode bits 0x2 and 0x4 of the mask, moved up by 3, meet the item bits 0x10 and
            // 0x20. For kBrowse, 0xA << 3 is 0x50, which leaves 0x10, so an item with only 0x20 is
            // skipped.
            if (((item.flags & 0x30) & (mask << 3)) == 0) continue;
            if ((item.flags & 0x1) && (!item.hasName || item.name.empty())) continue;
            if (item.flags & 0x40000000) {
                // A submenu beyond the depth limit is not in the list, and its item is passed over
                // like one that opens nothing.
                if (std::find(mSubmenus.begin(), mSubmenus.end(), item.submenu) != mSubmenus.end())
                    Scan(item.submenu, command, group, mask, visited, done, answer);
                continue;
            }
            if (item.command != command) continue;
            answer.enabled = true;
            // Menu, index and step belong to a take-over only. Title and shortcut below depend on
            // their own bits and are set for an ordinary item too.
            if (item.flags & 0x8) {
                answer.overridden = true;
                answer.menu = index;
                answer.index = int(i);
                answer.stepID = item.stepID;
            }
            if (item.flags & 0x1) answer.title = item.name;
            if (item.flags & 0x2) {
                answer.key = item.key;
                answer.modifiers = item.modifiers;
            }
            // The first matching item decides; this also stops the loops of the menus that led
            // here.
            done = true;
        }
    }

    std::vector<ModelMenu> mMenus;
    std::vector<int> mBar;
    std::vector<int> mSubmenus;
};

TEST_F(MenuSets, SearchAgreesWithAPlainRecursionModel) {
    const unsigned seed = TestSeed();
    // The seed is part of any failure message, so a failing run can be repeated.
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // n must be above 0, as the remainder is taken by it.
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    auto chance = [&](int percent) { return pick(100) < percent; };
    // Items carry only commands that are searched, since for the rest the menus make no
    // difference.
    std::vector<int32_t> commands;
    for (const MenuCommand& row : GetMenuCommands())
        if (row.mGroup >= 0) commands.push_back(row.mCommandID);
    const uint32_t groupNumbers[] = {0, 6, 8, 9, 19, 149, 155, 159, 168, 172, 200};

    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int count = 6 + pick(8);
        std::vector<ModelMenu> menus(static_cast<size_t>(count));
        for (ModelMenu& menu : menus) {
            // Numbers run from 0 to count + 2, so menus often share one and the rule for repeated
            // numbers is put to use. One in five gets a real group number.
            menu.id = chance(20) ? groupNumbers[pick(11)] : uint32_t(pick(count + 3));
            // Bit 0x1 is cleared here and set further down, together with the title it calls for.
            menu.flags = uint32_t(pick(0x40)) & 0x3E;
            // Fully random flags would hide many menus, so most get bits that fit at least one of
            // the two masks.
            if (chance(70)) menu.flags |= 0x2 | (chance(50) ? 0x8 : 0x10);
            if (chance(15)) menu.flags |= 0x40;
            if (chance(20)) {
                menu.flags |= 0x1;
                menu.titled = chance(80);
                menu.title = chance(75) ? "T" : "";
            }
            const int items = pick(9);
            for (int i = 0; i < items; ++i) {
                ModelItem item;
                item.flags = (chance(85) ? 0x10u : 0u) | (chance(30) ? 0x20u : 0u) | 0x40u;
                if (chance(10)) item.flags |= 0x80000000u;
                if (chance(30)) {
                    item.flags |= 0x40000000u;
                    // The target may be the menu itself or an earlier one, so circles come up, as
                    // do links to a menu that does not exist.
                    item.submenu = chance(10) ? kMissingMenu : pick(count);
                } else {
                    item.command = commands[size_t(pick(int(commands.size())))];
                    if (chance(40)) item.flags |= 0x8;
                }
                if (chance(20)) {
                    item.flags |= 0x1;
                    item.hasName = chance(85);
                    item.name = chance(70) ? "Item " + std::to_string(i) : "";
                }
                if (chance(30)) {
                    item.flags |= 0x2;
                    item.key = uint16_t(1 + pick(200));
                    item.modifiers = uint16_t(pick(16));
                }
                item.stepID = short(1 + pick(150));
                menu.items.push_back(item);
            }
        }
        // Store the menus: keys first (submenu items name them), then the contents.
        std::vector<HBSerialKey<7>> keys;
        for (int i = 0; i < count; ++i) keys.push_back(AddMenu("R" + std::to_string(i), 0, 0, {}, "", false));
        const HBSerialKey<7> missingKey(77777);
        for (int i = 0; i < count; ++i) {
            const ModelMenu& model = menus[size_t(i)];
            QXCustomMenu menu(*mMenus, keys[size_t(i)]);
            ASSERT_EQ(0, int(menu.Open()));
            // Number first, then flags, four bytes each with the high byte first.
            const unsigned char def[8] = {uint8_t(model.id >> 24),    uint8_t(model.id >> 16),    uint8_t(model.id >> 8),
                                          uint8_t(model.id),          uint8_t(model.flags >> 24), uint8_t(model.flags >> 16),
                                          uint8_t(model.flags >> 8),  uint8_t(model.flags)};
            menu.SetMemberData(KType, def, 8);
            HBPosition node;
            ASSERT_TRUE(menu.SetupNodePos(node, menu.GetDataPosKey()));
            if (model.titled) PutFormula(node, KIndex, "\"" + model.title + "\"");
            node.PutNodeIfMissing(KItems);
            node.Disassociate();
            menu.Release();
            CustomMenuItemList& list = menu.GetItemListObject();
            list.SetLoaded();
            list.Reserve(short(model.items.size()));
            for (size_t j = 0; j < model.items.size(); ++j) {
                const ModelItem& m = model.items[j];
                CustomMenuItem item;
                item.mFlags = m.flags;
                item.mCommandID = m.command;
                item.mShortcutKey = m.key;
                item.mShortcutModifiers = m.modifiers;
                item.mStep.SetStepID(m.stepID);
                if (m.submenu >= 0) {
                    // The keys were all made before this loop, so an item can point to a menu
                    // whose contents are not written yet.
                    item.mStep.SetInlineKeyBytes(m.submenu == kMissingMenu ? missingKey : keys[size_t(m.submenu)]);
                }
                if (m.hasName) {
                    HBKey<HBAbstractKey::kMaxLength> param;
                    param = KNull;
                    // The name is found in two steps: the item's step holds a fresh parameter key,
                    // and the calculation lies under that key followed by KName. Without the key
                    // in the step the stored name could not be reached.
                    list.MakeDataKey(param);
                    SetParamKey(item.mStep, param);
                    HBKey<HBAbstractKey::kMaxLength> key;
                    key.Concat(param, KName);
                    PutFormula(list.GetDataPos(), key, "\"" + m.name + "\"");
                }
                *list.GetItemPtr(short(j)) = item;
            }
            ASSERT_EQ(0, int(menu.Commit(true, nullptr)));
        }
        for (int s = 0; s < 3; ++s) {
            std::vector<int> bar;
            std::vector<HBSerialKey<7>> barKeys;
            // The first set has no menus, which tests the answers that do not depend on any. The
            // others have one to five, possibly repeated or missing.
            const int length = s == 0 ? 0 : 1 + pick(5);
            for (int i = 0; i < length; ++i) {
                bar.push_back(chance(10) ? kMissingMenu : pick(count));
                barKeys.push_back(bar.back() == kMissingMenu ? missingKey : keys[size_t(bar.back())]);
            }
            const HBSerialKey<7> set = AddSet("S", barKeys);
            const Model model(menus, bar);
            for (unsigned long mask : {kBrowse, kOther}) {
                // A new object for each mask, because kept answers do not depend on the mask and
                // would carry over from the first pass to the second.
                QXCustomMenuSet object(*mSets, set);
                for (const MenuCommand& row : GetMenuCommands()) {
                    const Info* info = object.ScriptStepForCommand(row.mCommandID, mask, nullptr);
                    ModelAnswer got;
                    got.enabled = info->mEnabled;
                    got.overridden = info->mOverridden;
                    got.title = Std(info->mTitle);
                    got.key = info->mShortcutKey;
                    got.modifiers = info->mShortcutModifiers;
                    // Without a take-over the model leaves menu, index and step at their defaults,
                    // so got keeps its defaults as well.
                    if (info->mOverridden) {
                        const HBAbstractKey& owner = info->mItem.GetList()->GetOwner().GetKey();
                        // The owner's key is turned back into the index the model uses.
                        for (int i = 0; i < count; ++i)
                            if (keys[size_t(i)] == owner) got.menu = i;
                        got.index = info->mItem.GetCurrentIndex();
                        got.stepID = info->mStep.GetStepID();
                    }
                    const ModelAnswer want = model.Answer(row.mCommandID, mask);
                    // Each pair in the message reads found value, then expected value. Shortcut
                    // and step are compared too but not printed, so a failure with equal pairs
                    // points to one of those.
                    EXPECT_TRUE(got == want) << "set " << s << " mask " << mask << " command " << row.mCommandID
                                             << ": enabled " << got.enabled << "/" << want.enabled << " overridden "
                                             << got.overridden << "/" << want.overridden << " title " << got.title
                                             << "/" << want.title << " menu " << got.menu << "/" << want.menu
                                             << " index " << got.index << "/" << want.index;
                }
            }
        }
    }
}

}  // namespace
}  // namespace Quarn
