#include "QXScript/Menus/QXCustomMenu.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "QXScript/Menus/tests/CustomMenuTestSupport.h"

namespace Quarn {
namespace {

using namespace MenuTest;

class CustomMenus : public MenuFile {};

TEST_F(CustomMenus, DefinitionsAndTitles) {
    struct Case {
        bool stored;
        uint32_t id, flags;
        std::string title;  // the calculation's text
        uint32_t wantID, wantFlags;
        std::string want;
    };
    const Case cases[] = {
        {false, 0, 0, "", 0, 0x3E, ""},                    // no definition: every client and mode bit
        {true, 159, 0x4A, "", 159, 0x4A, ""},
        {true, 0xFFFFFFFF, 0xFFFFFFFF, "\"Big\"", 0xFFFFFFFF, 0xFFFFFFFF, "Big"},
        {true, 3, 0x3F, "", 3, 0x3F, ""},                 // title by calculation, none stored
        {true, 4, 0x3E, "\"Ignored\"", 4, 0x3E, ""},      // no flag: the default name, which is none
        {true, 5, 0x13, "\"Tools\" & \" \" & 2", 5, 0x13, "Tools 2"},
    };
    std::vector<HBSerialKey<7>> keys;
    for (const Case& c : cases) keys.push_back(AddMenu("M", c.id, c.flags, {}, c.title, c.stored));
    ReopenAll();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        QXCustomMenu menu(*mMenus, keys[i]);
        EXPECT_EQ(menu.GetMenuDef().mMenuID, c.wantID) << i;
        EXPECT_EQ(menu.GetMenuDef().mFlags, c.wantFlags) << i;
        DBData title;
        EXPECT_EQ(0, int(menu.GetTitle(nullptr, title))) << i;
        EXPECT_EQ(TextOf(title), c.want) << i;
    }
    // A definition of another size reads as the default.
    QXCustomMenu menu(*mMenus, keys[1]);
    Store(menu, KType, std::string("\x00\x00\x00\x09", 4));
    QXCustomMenu shortDef(*mMenus, keys[1]);
    EXPECT_EQ(shortDef.GetMenuDef().mMenuID, 0u);
    EXPECT_EQ(shortDef.GetMenuDef().mFlags, 0x3Eu);
    // A member that does not exist: the default, no title, no items, error 10 loading.
    QXCustomMenu missing(*mMenus, HBSerialKey<7>(4242));
    EXPECT_EQ(missing.GetMenuDef().mFlags, 0x3Eu);
    EXPECT_EQ(missing.GetMenuItemList().GetList()->GetItemCount(), 0);
    CustomMenuItemList scratch(missing);
    EXPECT_EQ(10, int(missing.LoadMenuItems(scratch)));
}

TEST_F(CustomMenus, CacheClearingKeepsItemsSomeoneHolds) {
    const HBSerialKey<7> key = AddMenu("M", 1, 0x3E, {Command(50157), Command(50158)});
    QXCustomMenu menu(*mMenus, key);
    {
        CustomMenuItemListIter held = menu.GetMenuItemList();
        EXPECT_EQ(menu.GetMenuDef().mMenuID, 1u);
        Store(menu, KType, std::string("\x00\x00\x00\x02\x00\x00\x00\x3E", 8));
        held = menu.GetMenuItemList();  // Store's edit dropped the items; loaded again
        QXCustomMenu other(*mMenus, key);
        other.Open();
        other.GetItemListObject().SetLoaded();
        other.GetItemListObject().Reserve(1);
        ASSERT_EQ(0, int(other.Commit(true, nullptr)));
        menu.ClearCachedData();
        EXPECT_EQ(menu.GetMenuDef().mMenuID, 2u);                  // the definition is read again
        EXPECT_EQ(held.GetList()->GetItemCount(), 2);             // the items stay while held
    }
    menu.ClearCachedData();
    EXPECT_EQ(menu.GetMenuItemList().GetList()->GetItemCount(), 1);
}

TEST_F(CustomMenus, OrderingsAndAccess) {
    const HBSerialKey<7> b = AddMenu("Bravo", 1, 0x3E, {});
    const HBSerialKey<7> a = AddMenu("Alpha", 2, 0x3E, {});
    auto walk = [&](DBCatalog::OrderingID ordering) {
        std::vector<std::string> names;
        std::unique_ptr<DBCatalog::DBMemberIterator> it(mMenus->MakeIterator(ordering));
        if (!it) return std::vector<std::string>{"none"};
        while (it->Next(1)) names.push_back(Std(it->GetCurrentMember()->GetName()));
        return names;
    };
    EXPECT_EQ(walk(DBCatalog::kKeyOrder), (std::vector<std::string>{"Bravo", "Alpha"}));
    EXPECT_EQ(walk(DBCatalog::kNameOrder), (std::vector<std::string>{"Alpha", "Bravo"}));
    EXPECT_EQ(walk(DBCatalog::kCustomOrder), (std::vector<std::string>{"Bravo", "Alpha"}));
    EXPECT_EQ(walk(DBCatalog::kFieldTypeOrder), (std::vector<std::string>{"none"}));

    Restrict(*mOpen, 0, {});
    QXCustomMenu menu(*mMenus, a);
    EXPECT_EQ(9, int(menu.Open()));
    menu.SetAccessMode(DBCatalogMember::kAccessLocal);
    EXPECT_EQ(0, int(menu.Open()));
    menu.Abort();
    EXPECT_EQ(mMenus->GetCatalogName(), U("Custom Menus"));
    (void)b;
}

TEST_F(CustomMenus, TitleOrdering) {
    const HBSerialKey<7> zulu = AddMenu("A", 1, 0x3F, {}, "\"Zulu\"");
    const HBSerialKey<7> alpha = AddMenu("B", 2, 0x3F, {}, "\"alpha\"");
    const HBSerialKey<7> untitled = AddMenu("C", 3, 0x3E, {}, "\"Ignored\"");
    const HBSerialKey<7> mike = AddMenu("D", 4, 0x3F, {}, "\"Mike\"");
    const HBSerialKey<7> mike2 = AddMenu("E", 5, 0x3F, {}, "\"mike\"");
    std::unique_ptr<DBCatalog::DBMemberIterator> it(mMenus->MakeIterator(QXCustomMenuCatalog::kTitleOrder));
    ASSERT_NE(it, nullptr);
    std::vector<HBSerialKey<7>> forward;
    while (it->Next(1)) {
        HBSerialKey<7> key;
        key = it->GetCurrentMember()->GetKey();
        forward.push_back(key);
    }
    const std::vector<HBSerialKey<7>> expected = {untitled, alpha, mike, mike2, zulu};
    EXPECT_EQ(forward, expected);
    EXPECT_EQ(it->GetNumberAccessible(), 5u);
    it->Reset(DBCatalog::DBMemberIterator::kEnd);
    std::vector<HBSerialKey<7>> backward;
    while (it->Prev(1)) {
        HBSerialKey<7> key;
        key = it->GetCurrentMember()->GetKey();
        backward.push_back(key);
    }
    EXPECT_EQ(backward, std::vector<HBSerialKey<7>>(expected.rbegin(), expected.rend()));
    ASSERT_TRUE(it->Get(3));
    EXPECT_EQ(it->GetCurrentMember()->GetKey(), mike);
    ASSERT_TRUE(it->Next(1));
    EXPECT_EQ(it->GetCurrentMember()->GetKey(), mike2);
    unsigned long index = 0;
    EXPECT_TRUE(it->GetIndexByKey(zulu, index));
    EXPECT_EQ(index, 5u);
    QXCustomMenuCatalog::ByTitle titles(*mMenus);
    EXPECT_EQ(Std(titles.GetPropertyString(QXCustomMenu(*mMenus, zulu))), "Zulu");
}

}  // namespace
}  // namespace Quarn
