// Menu titles and item names computed for a record: a calculation over a field of the
// window's record decides, record by record, whether a menu or an item is installed.

#include <gtest/gtest.h>

#include <memory>

#include "DBEngine/Calc/tests/CalcRecordSupport.h"
#include "QXScript/Menus/QXCustomMenu.h"
#include "QXScript/Menus/QXCustomMenuSet.h"
#include "QXScript/Menus/tests/CustomMenuTestSupport.h"

namespace Quarn {
namespace {

using CalcRecordTest::CalcRecords;
using TransactionTest::Rid;

// Record 1 has a word and record 2 an empty one, so the same calculation yields a title or name
// for one record and nothing for the other.
class MenusForRecords : public CalcRecords {
protected:
    void SetUp() override {
        CalcRecords::SetUp();
        Seed(kTableA, 1, {{kWord, "Tools"}});
        Seed(kTableA, 2, {{kWord, ""}});
        mMenus = std::make_unique<QXCustomMenuCatalog>(*mUser);
        mSets = std::make_unique<QXCustomMenuSetCatalog>(*mUser);
        mSets->SetMenuCatalog(mMenus.get());
    }
    void TearDown() override {
        // The sets go first, because their catalog holds the menu catalog by plain pointer.
        mSets.reset();
        mMenus.reset();
        DBData::ClearCachedTempBuffers();
        CalcRecords::TearDown();
    }
    // The parent's word field as a stored formula under the key below the position.
    void PutWordFormula(HBPosition& pos, const HBAbstractKey& key) {
        // The formula is stored already compiled, with its table beside it under KAlias.
        const std::string polish = Compile(Field(mParents, kWord));
        HBPosition node;
        node.SetAnchor(pos, key);
        ASSERT_TRUE(node.Put(KAlias, mParents));
        ASSERT_TRUE(node.Put(KPolish, polish.data(), uint32_t(polish.size())));
        node.Disassociate();
    }

    std::unique_ptr<QXCustomMenuCatalog> mMenus;
    std::unique_ptr<QXCustomMenuSetCatalog> mSets;
};

TEST_F(MenusForRecords, TitlesAndNamesFollowTheRecord) {
    QXCustomMenuSet standard(*mSets, KNull);
    ASSERT_EQ(0, int(standard.Create(nullptr)));
    ASSERT_EQ(0, int(standard.Commit(true, nullptr)));

    // A titled menu (its title the record's word) with an item for 50157, and an untitled
    // menu whose item for 50158 is named by the word.
    HBSerialKey<7> titledKey, namedKey;
    for (int which = 0; which < 2; ++which) {
        QXCustomMenu menu(*mMenus, KNull);
        ASSERT_EQ(0, int(menu.Create(nullptr)));
        ASSERT_EQ(0, int(menu.SetName(MenuTest::U(which == 0 ? "Titled" : "Named"))));
        // The menu id and the flags, 4 bytes each, big-endian: id 1 with 0x3F for the titled menu,
        // id 2 with 0x3E for the other. Bit 0x1 goes with the title calculation stored below.
        const unsigned char def[8] = {0, 0, 0, uint8_t(1 + which), 0, 0, 0, uint8_t(which == 0 ? 0x3F : 0x3E)};
        menu.SetMemberData(KType, def, 8);
        HBPosition node;
        ASSERT_TRUE(menu.SetupNodePos(node, menu.GetDataPosKey()));
        if (which == 0) PutWordFormula(node, KIndex);
        node.PutNodeIfMissing(KItems);
        node.Disassociate();
        menu.Release();
        CustomMenuItemList& list = menu.GetItemListObject();
        // The items are made here, so the list is marked loaded and the empty node is not read in
        // their place.
        list.SetLoaded();
        ASSERT_TRUE(list.Reserve(1));
        CustomMenuItem& item = *list.GetItemPtr(0);
        item.mFlags = 0x78 | (which == 1 ? 0x1u : 0u);
        item.mCommandID = which == 0 ? 50157 : 50158;
        if (which == 1) {
            HBKey<HBAbstractKey::kMaxLength> param;
            param = KNull;
            // The step's parameter key and the formula's key must agree: the name is stored under
            // this key followed by KName, below the list's data position.
            list.MakeDataKey(param);
            MenuTest::SetParamKey(item.mStep, param);
            HBKey<HBAbstractKey::kMaxLength> key;
            key.Concat(param, KName);
            PutWordFormula(list.GetDataPos(), key);
        }
        ASSERT_EQ(0, int(menu.Commit(true, nullptr)));
        (which == 0 ? titledKey : namedKey) = menu.GetKey();
    }
    QXCustomMenuSet set(*mSets, KNull);
    ASSERT_EQ(0, int(set.Create(nullptr)));
    // The menus are added by hand, so the list counts as loaded before the first one goes in.
    set.SetMenuListLoaded();
    set.GetMenuListObject().push_back(new QXCustomMenu(*mMenus, titledKey));
    set.GetMenuListObject().push_back(new QXCustomMenu(*mMenus, namedKey));
    ASSERT_EQ(0, int(set.Commit(true, nullptr)));

    DBRecordSetPtr parents;
    ASSERT_EQ(0, int(parents.Reset(*mUser, mParents)));
    const DBRecordCursor tools(parents, Rid(1));
    const DBRecordCursor blank(parents, Rid(2));
    {
        QXCustomMenu titled(*mMenus, titledKey);
        DBData title;
        EXPECT_EQ(0, int(titled.GetTitle(&tools, title)));
        EXPECT_EQ(MenuTest::TextOf(title), "Tools");
        // The same value is used again, so an empty title must replace "Tools".
        EXPECT_EQ(0, int(titled.GetTitle(&blank, title)));
        EXPECT_EQ(MenuTest::TextOf(title), "");
    }
    // The flags are the expected mEnabled for 50157 (add) and 50158 (remove); name is the title
    // expected for 50158.
    struct Case {
        const DBCursor* cursor;
        bool add, remove;
        std::string name;
    };
    const Case cases[] = {{&tools, true, true, "Tools"}, {&blank, false, false, ""}};
    for (const Case& c : cases) {
        // Answers are cached by command id alone, not by record. One set used for both cases would
        // answer for the blank record with what it found for "Tools".
        QXCustomMenuSet object(*mSets, set.GetKey());
        // The mask 0xA is kThisClient (0x2) with kBrowseMode (0x8). For the blank record the menu
        // has no title and is not installed, so its command is not available.
        EXPECT_EQ(object.ScriptStepForCommand(50157, 0xA, c.cursor)->mEnabled, c.add);
        const QXCustomMenuSet::CommandMenuInfo* named = object.ScriptStepForCommand(50158, 0xA, c.cursor);
        // Here the menu itself has no title calculation; it is the item's empty name that takes
        // the command away. The pointer stays valid because the set lives to the end of the pass
        // and its cache is not emptied.
        EXPECT_EQ(named->mEnabled, c.remove);
        EXPECT_EQ(MenuTest::Std(named->mTitle), c.name);
    }
}

}  // namespace
}  // namespace Quarn
