/*
 * Checks how a menu item is stored, loaded, searched, named and repaired. The fixture's tests
 * build menus in a real file with AddMenu and look at them through a new QXCustomMenu, so the
 * answers come from the stored list and not from the object that wrote it; one test reads items
 * straight from a byte stream. A stored list is a 16-bit count followed by its items, big-endian.
 * Whole items are compared by the bytes they write.
 */
#include "QXScript/Menus/CustomMenuItem.h"

#include <gtest/gtest.h>

#include "DBEngine/Sessions/DBRecoverInfo.h"
#include "QXScript/Menus/tests/CustomMenuTestSupport.h"
#include "Support/Runtime/Task.h"

namespace Quarn {
namespace {

using namespace MenuTest;

std::string Written(const CustomMenuItem& item) {
    StringSwapStream stream;
    EXPECT_TRUE(item.Write(stream));
    return stream.str();
}

// True from Read says only that the item's header was read. A break inside the step part shows
// when the item is written back and the bytes are compared.
CustomMenuItem ItemFrom(const std::string& bytes) {
    StringSwapStream stream;
    stream.PutBytes(bytes.data(), bytes.size());
    CustomMenuItem item;
    EXPECT_TRUE(item.Read(stream));
    return item;
}

class CustomMenuItems : public MenuFile {};

TEST_F(CustomMenuItems, ANewItemStoresItsGoldenBytes) {
    const HBSerialKey<7> key = AddMenu("One", 7, 0x3E, {ItemSpec()});
    {
        QXCustomMenu menu(*mMenus, key);
        // The count 00 01 comes first, then 12 header bytes: flags 00 00 00 70, and the command id
        // and shortcut, still zero. The step follows with 8 bytes starting at its id 00 01, the
        // length 00 of an absent parameter key, and 14 bytes of inline key: 2 + 12 + 8 + 1 + 14 =
        // 37.
        EXPECT_EQ(Hex(Stored(menu, KList)),
                  "00 01 00 00 00 70 00 00 00 00 00 00 00 00 00 01 00 00 00 00 00 40 00 02 01 00 "
                  "00 00 00 00 00 00 00 00 00 00 00");
    }
    // Read back from the file, reopened.
    ReopenAll();
    QXCustomMenu again(*mMenus, key);
    CustomMenuItemListIter items = again.GetMenuItemList();
    ASSERT_EQ(items.GetList()->GetItemCount(), 1);
    const CustomMenuItem& item = *items.GetList()->GetItemPtr(0);
    EXPECT_EQ(item.mFlags, 0x70u);
    EXPECT_EQ(item.mStep.GetStepID(), 1);
    EXPECT_EQ(item.mStep.GetStepFlags(), 0x40);
    EXPECT_EQ(item.mStep.GetInlineKey(), KUnknown);
}

TEST_F(CustomMenuItems, ItemsRoundTripThroughAReopenedFile) {
    const HBSerialKey<7> sub = AddMenu("Sub", 2, 0x3E, {});
    ItemSpec shortcut = Command(50157, 0x70 | CustomMenuItem::kOwnShortcut | CustomMenuItem::kTakesCommandOver);
    shortcut.mItem.mShortcutKey = 0x4E;
    shortcut.mItem.mShortcutModifiers = 0x100;
    // The negative step id here, and the negative command id and top flag bit of the skipped item
    // below, must keep their sign and bit through the file.
    shortcut.mItem.mStep.SetStepID(-76);
    shortcut.mItem.mStep.SetOption(3);
    shortcut.mItem.mStep.SetFlag(0x4001, true);
    ItemSpec named = Command(49158, 0x71);
    named.mName = "\"Find\"";
    ItemSpec skipped = Command(-5, 0x80000030u);
    const std::vector<ItemSpec> specs = {shortcut, Submenu(sub), named, skipped};
    const HBSerialKey<7> key = AddMenu("Menu", 1, 0x3E, specs);
    ReopenAll();
    QXCustomMenu menu(*mMenus, key);
    CustomMenuItemListIter items = menu.GetMenuItemList();
    ASSERT_EQ(items.GetList()->GetItemCount(), 4);
    for (short i = 0; i < 4; ++i) {
        const CustomMenuItem& back = *items.GetList()->GetItemPtr(i);
        CustomMenuItem expected = specs[size_t(i)].mItem;
        // AddMenu gave the named item a parameter key from MakeDataKey that the spec does not
        // hold, so its bytes cannot equal the spec's.
        if (i == 2) {
            EXPECT_FALSE(back.mStep.GetParamKey().IsEmpty());
        } else {
            EXPECT_EQ(Hex(Written(back)), Hex(Written(expected))) << i;
        }
    }
    // The calculated name, for no record.
    DBData name;
    // GetName gets the iterator as well as the item, because the name calculation is stored below
    // the list's data position, under the item's parameter key.
    items.SetCurrentIndex(2);
    EXPECT_EQ(0, int(items.GetItem()->GetName(items, nullptr, name)));
    EXPECT_EQ(TextOf(name), "Find");
}

TEST(CustomMenuItem, ListCutShortAndOverlongParameterKeys) {
    // Three items counted, the second breaking off inside its header: two items, the
    // second holding what was read over the new-item values.
    CustomMenuItem first;
    first.mFlags = 0x18;
    first.mCommandID = 50157;
    const std::string whole = Written(first);
    EXPECT_EQ(whole.size(), 37u - 2);
    StringSwapStream stream;
    stream.PutBytes("\x00\x03", 2);
    stream.PutBytes(whole.data(), whole.size());
    stream.PutBytes("\x00\x00\x00\x11\x00\x00", 6);  // flags, then half a command id
    int16_t count = 0;
    stream.GetSwapped(count);
    EXPECT_EQ(count, 3);
    CustomMenuItem items[3];
    EXPECT_TRUE(items[0].Read(stream));
    // The flags were complete and are kept as 0x11. The command id had only 2 of its 4 bytes and
    // stays 0.
    EXPECT_FALSE(items[1].Read(stream));
    EXPECT_EQ(items[0].mCommandID, 50157);
    EXPECT_EQ(items[1].mFlags, 0x11u);
    EXPECT_EQ(items[1].mCommandID, 0);
    EXPECT_EQ(items[1].mStep.GetStepID(), 1);
    EXPECT_FALSE(items[2].Read(stream));  // nothing is read from a failed stream
    EXPECT_EQ(items[2].mFlags, 0x70u);

    // A parameter key of 6 bytes cannot be read back: the stream fails inside the step,
    // which still counts as an item read.
    std::string overlong = whole;
    // Offset 20 is the parameter key's length byte, after 12 header bytes and 8 of the step. The
    // key's bytes go in at 21 and push the inline key back.
    overlong[20] = 6;
    overlong.insert(21, "\x01\x02\x03\x04\x05\x06", 6);
    StringSwapStream bad;
    bad.PutBytes(overlong.data(), overlong.size());
    CustomMenuItem cut;
    EXPECT_TRUE(cut.Read(bad));
    EXPECT_FALSE(bad.GetIStream().good());
    // Five bytes are fine.
    std::string five = whole;
    five[20] = 5;
    five.insert(21, "\x04\x81\x02\x03\x04", 5);
    EXPECT_EQ(Hex(Written(ItemFrom(five))), Hex(five));
}

TEST_F(CustomMenuItems, LoadingCountsAndReserve) {
    const HBSerialKey<7> key = AddMenu("M", 1, 0x3E, {});
    QXCustomMenu menu(*mMenus, key);
    CustomMenuItem item;
    item.mCommandID = 7;
    const std::string one = Written(item);
    struct Case {
        std::string bytes;
        short items;
    };
    // The list ends with the first item whose header cannot be read, and that item counts. One
    // item and 6 bytes give 2, since the second breaks in its command id. With 30 bytes the second
    // has its 12-byte header and counts as read, so the third is tried, fails and counts too: 3. A
    // count of 32767 over one item thus gives 2.
    const Case cases[] = {
        {"", 0},                                            // no count at all
        {std::string("\xFF\xFF", 2) + one, 0},              // negative count
        {std::string("\x00\x00", 2) + one, 0},              // zero
        {std::string("\x00\x01", 2) + one, 1},              // exact
        {std::string("\x00\x03", 2) + one + one, 3},        // the third reads from a failed stream
        {std::string("\x00\x03", 2) + one + one.substr(0, 6), 2},
        {std::string("\x00\x03", 2) + one + one.substr(0, 30), 3},  // breaks in the step part
        {std::string("\x7F\xFF", 2) + one, 2},
    };
    for (const Case& c : cases) {
        Store(menu, KList, c.bytes);
        // A new object for each case has to load the bytes just stored and cannot answer from an
        // earlier list.
        QXCustomMenu fresh(*mMenus, key);
        CustomMenuItemListIter items = fresh.GetMenuItemList();
        EXPECT_TRUE(items.GetList()->IsLoaded());
        EXPECT_EQ(items.GetList()->GetItemCount(), c.items) << Hex(c.bytes.substr(0, 4)) << " " << c.bytes.size();
        if (c.items > 0) {
            EXPECT_EQ(items.GetList()->GetItemPtr(0)->mCommandID, 7);
        }
    }
    CustomMenuItemList& list = menu.GetItemListObject();
    EXPECT_TRUE(list.Reserve(5));
    ASSERT_EQ(list.GetItemCount(), 5);
    // Reserved places hold new-item values, not zeros.
    for (short i = 0; i < 5; ++i) {
        EXPECT_EQ(list.GetItemPtr(i)->mFlags, 0x70u);
        EXPECT_EQ(list.GetItemPtr(i)->mStep.GetInlineKey(), KUnknown);
    }
    EXPECT_TRUE(list.Reserve(0));
    EXPECT_EQ(list.GetItemCount(), 0);
    // A negative size is refused, not treated as 0.
    EXPECT_FALSE(list.Reserve(-1));
}

TEST_F(CustomMenuItems, TheSearchIndexFollowsEveryChange) {
    const HBSerialKey<7> sub = AddMenu("Sub", 2, 0x3E, {});
    const HBSerialKey<7> key = AddMenu("M", 1, 0x3E, {Command(50157), Submenu(sub), Command(50158), Command(50157)});
    QXCustomMenu menu(*mMenus, key);
    CustomMenuItemList& list = *menu.GetMenuItemList().GetList();
    using Positions = std::vector<short>;
    // Returns a copy of the positions, since the next change to the list drops the index that
    // holds them.
    auto of = [&](int32_t command) {
        const auto& index = static_cast<const CustomMenuItemList&>(list).GetSearchIndex();
        auto it = index.mByCommand.find(command);
        return it == index.mByCommand.end() ? Positions() : it->second;
    };
    EXPECT_EQ(of(50157), (Positions{0, 3}));
    EXPECT_EQ(static_cast<const CustomMenuItemList&>(list).GetSearchIndex().mSubmenus, (Positions{1}));
    list.GetItemPtr(2)->mCommandID = 50157;  // taken for change: the index goes
    EXPECT_EQ(of(50157), (Positions{0, 2, 3}));
    list.GetItemPtr(1)->mFlags &= ~CustomMenuItem::kSubmenu;
    EXPECT_TRUE(static_cast<const CustomMenuItemList&>(list).GetSearchIndex().mSubmenus.empty());
    // No longer a submenu, the item is now found by its command id, which Submenu left at 0.
    EXPECT_EQ(of(0), (Positions{1}));
    ASSERT_TRUE(list.Reserve(1));
    // Positions 2 and 3 went with the items cut off; an index kept from before would send a search
    // past the end of the list.
    EXPECT_EQ(of(50157), (Positions{0}));
    list.Unload();
    // Asking an unloaded list for its index does not load the items again.
    EXPECT_EQ(of(50157), Positions());
}

TEST_F(CustomMenuItems, ShortcutsAndNames) {
    const HBSerialKey<7> titled = AddMenu("Titled", 3, 0x3F, {}, "\"Sub Title\"");
    ItemSpec own = Command(50157, 0x72);
    own.mItem.mShortcutKey = 9;
    own.mItem.mShortcutModifiers = 4;
    ItemSpec noShortcut = Command(50157, 0x70);
    noShortcut.mItem.mShortcutKey = 9;
    ItemSpec emptyParam = Command(50157, 0x71);
    ItemSpec commandSubmenu = Submenu(titled);
    commandSubmenu.mItem.mCommandID = 50158;
    const HBSerialKey<7> key =
        AddMenu("Menu", 1, 0x3E, {own, noShortcut, emptyParam, commandSubmenu, Submenu(titled), Submenu(HBSerialKey<7>(99))});
    QXCustomMenu menu(*mMenus, key);
    CustomMenuItemListIter items = menu.GetMenuItemList();
    ASSERT_EQ(items.GetList()->GetItemCount(), 6);
    struct Case {
        short index;
        uint16_t key, modifiers;
        std::string name;
    };
    // Item 0 has shortcut flag 0x2 and gives 9 and 4; item 1 holds key 9 without the flag and
    // gives 0. Item 2 has name flag 0x1 but no parameter key, so its name is empty. Item 4 takes
    // its submenu's title, while item 3, the same submenu with a command id, does not. Item 5
    // names a menu not added here: an empty name, not an error.
    const Case cases[] = {{0, 9, 4, ""}, {1, 0, 0, ""}, {2, 0, 0, ""}, {3, 0, 0, ""}, {4, 0, 0, "Sub Title"}, {5, 0, 0, ""}};
    for (const Case& c : cases) {
        items.SetCurrentIndex(c.index);
        const CustomMenuItem& item = *items.GetItem();
        // Starting at 1 shows that GetShortcut writes the zeros itself.
        uint16_t key = 1, modifiers = 1;
        item.GetShortcut(key, modifiers);
        EXPECT_EQ(key, c.key) << c.index;
        EXPECT_EQ(modifiers, c.modifiers) << c.index;
        DBData name;
        (void)name.SetAsText(U("stale"), mOpen->user->GetLocale(), kDBText);
        EXPECT_EQ(0, int(item.GetName(items, nullptr, name))) << c.index;
        EXPECT_EQ(TextOf(name), c.name) << c.index;
    }
}

TEST_F(CustomMenuItems, RecoveryResetsABadSubmenuKey) {
    ItemSpec bad = Submenu(HBSerialKey<7>(5));
    unsigned char broken[14] = {3, 0x7F, 0xFF, 0xFF};  // no serial key
    StringSwapStream out;
    bad.mItem.mStep.WriteForCustomMenu(out);
    std::string bytes = out.str();
    // The inline key is the last 14 bytes of the step's stored form, so replacing the tail plants
    // a bad key and leaves the other fields alone.
    bytes.replace(bytes.size() - 14, 14, reinterpret_cast<const char*>(broken), 14);
    StringSwapStream in;
    in.PutBytes(bytes.data(), bytes.size());
    bad.mItem.mStep.ReadForCustomMenu(in);
    ASSERT_FALSE(bad.mItem.mStep.GetInlineKey().IsValidSerialKey());
    const HBSerialKey<7> key = AddMenu("Menu", 1, 0x3E, {Submenu(HBSerialKey<7>(5)), bad});
    QXCustomMenu menu(*mMenus, key);
    // The repair is made within an open edit. Only the Commit below puts it in the file, where a
    // new object then reads it.
    ASSERT_EQ(0, int(menu.Open()));
    Task task(0, 0, 0, 0);
    RecoverInfo info;
    EXPECT_TRUE(menu.DoRecover(task, info));
    // One repair: key 5 is well formed and must be left as it is.
    EXPECT_EQ(info.mRepairedCount, 1u);
    ASSERT_EQ(0, int(menu.Commit(true, nullptr)));
    std::vector<DBLogger::Line> repairs;
    for (const auto& line : info.mLog.GetLines())
        if (line.id == 122) repairs.push_back(line);
    ASSERT_EQ(repairs.size(), 1u);
    EXPECT_EQ(repairs[0].group, 151u);
    EXPECT_EQ(repairs[0].code, 8492);
    QXCustomMenu after(*mMenus, key);
    CustomMenuItemListIter items = after.GetMenuItemList();
    ASSERT_EQ(items.GetList()->GetItemCount(), 2);
    EXPECT_EQ(items.GetList()->GetItemPtr(0)->mStep.GetInlineKey(), HBSerialKey<7>(5));
    // The bad item stays in the list, with the inline key a new item has.
    EXPECT_EQ(items.GetList()->GetItemPtr(1)->mStep.GetInlineKey(), KUnknown);
}

}  // namespace
}  // namespace Quarn
