/*
 * Tests the item list kept under one catalog member: where its node lies, how item keys are
 * chosen, and how calculations are stored, read back and removed. The fixture commits an owner and
 * builds the list on it; checks go through the list and, by way of ItemsPath, straight to the
 * file. Teardown drops the list, the owner and the catalog in that order, each before the object
 * it was built on.
 */
#include "DBEngine/Catalogs/DBCatalogItemList.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Catalogs/tests/CatalogTestSupport.h"
#include "DBEngine/Locks/tests/ScriptedLockManager.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Text/Text.h"

namespace Quarn {
namespace {

using CatalogTest::MakePath;
using CatalogTest::Path;
using CatalogTest::PlainCatalog;
using CatalogTest::Serial;

const HBKey<3> kItemData(0x40);

// A committed owner member with an item list.
class DBCatalogItemListTest : public CatalogTest::CatalogFile {
protected:
    void SetUp() override {
        CatalogTest::CatalogFile::SetUp();
        mCatalog = std::make_unique<PlainCatalog>(*mUser, 0);
        // Built with KNull, so ItemsPath asks GetKey for the owner's key after Create instead of
        // assuming one.
        mOwner = std::make_unique<DBCatalogMember>(*mCatalog, KNull);
        ASSERT_EQ(mOwner->Create(nullptr), 0);
        ASSERT_EQ(mOwner->Commit(true, nullptr), 0);
        mList = std::make_unique<DBCatalogItemList>(*mOwner);
    }
    void TearDown() override {
        mList.reset();
        mOwner.reset();
        mCatalog.reset();
        CatalogTest::CatalogFile::TearDown();
    }
    // The first KItems holds the catalog's members; the second, below the owner's key, holds that
    // member's items.
    Path ItemsPath() { return MakePath({&KValueLists, &KItems, &mOwner->GetKey(), &KItems}); }

    // Constructed with the fixture, so it exists before SetUp creates the owner and lasts until
    // after TearDown.
    LockTest::ScriptedLockManager mLocks;
    std::unique_ptr<PlainCatalog> mCatalog;
    std::unique_ptr<DBCatalogMember> mOwner;
    std::unique_ptr<DBCatalogItemList> mList;
};

TEST_F(DBCatalogItemListTest, TheItemsNodeLiesUnderTheOwnersNode) {
    HBPosition& items = mList->GetDataPos();
    ASSERT_TRUE(items.IsValid(false));
    EXPECT_EQ(&mList->GetDataPos(), &items);  // kept
    ASSERT_TRUE(items.Put(kItemData, "abc", 3));
    Path data = ItemsPath();
    data.Append(kItemData);
    // No commit comes in between: what is put through the list's position is in the file at once.
    EXPECT_EQ(StoredBytes(data), "abc");

    mList->DeleteExtendedData(kItemData);
    EXPECT_EQ(Stored(data), HBPosition::kNoEntry);
    mList->ReleaseDataPos();
    EXPECT_EQ(mList->GetDataPos().GetFilePtr(), mStorage.get());  // found again
    EXPECT_EQ(mList->GetRefCount(), 0);
}

TEST_F(DBCatalogItemListTest, AnOwnerWithoutANodeHasNoItems) {
    // No member was ever created under 77, so there is no node for items. The key then stays empty
    // and the calculation is null; neither call makes the node.
    DBCatalogMember ghost(*mCatalog, Serial(77));
    DBCatalogItemList list(ghost);
    EXPECT_FALSE(list.GetDataPos().IsValid(false));
    HBKey<8> key{std::in_place, 0};
    list.MakeDataKey(key);
    EXPECT_TRUE(key.IsEmpty());
    EXPECT_EQ(list.GetCalculation(Serial(1), 0), nullptr);
}

TEST_F(DBCatalogItemListTest, EmptyKeysGetFreshSerialKeysAndOthersStay) {
    HBKey<8> first{std::in_place, 0}, second{std::in_place, 0};
    mList->MakeDataKey(first);
    // Nothing is stored between the two calls, so the differing values show that handing out a key
    // is enough to use it up.
    mList->MakeDataKey(second);
    EXPECT_TRUE(first.IsValidSerialKey());
    EXPECT_TRUE(second.IsValidSerialKey());
    EXPECT_NE(first.GetSerialKeyValue(), second.GetSerialKeyValue());
    HBKey<8> given;
    given = Serial(500);
    mList->MakeDataKey(given);
    EXPECT_EQ(given.GetSerialKeyValue(), 500u);
}

TEST_F(DBCatalogItemListTest, CalculationsAreStoredWithTheResultTypesFlag) {
    // The expected flags are the extra bits with bit 0 added for text and date but not for number:
    // a date with 6 gives 7, while a text with 1 stays at 1.
    const struct {
        DBDataType type;
        long extra;
        unsigned long flags;
    } cases[] = {{kDBText, 0, 1}, {kDBNumber, 4, 4}, {kDBNumber, 0, 0}, {kDBDate, 6, 7}, {kDBText, 1, 1}};
    for (const auto& c : cases) EXPECT_EQ(DBCatalogItemList::CalculationFlags(c.type, c.extra), c.flags);

    // Each calculation has its own node: item key, its number, KFormula (as a path).
    Path key{std::in_place, 0};
    DBCatalogItemList::MakeCalculationKey(Serial(5), 258, key);
    // The leading 07 counts the bytes after it, and each part carries its own length: 01 05 is the
    // serial key 5, 02 01 02 is 258 (1 * 256 + 2), and 01 05 is KFormula.
    EXPECT_EQ(KeyBytes(key), std::string("\x07\x01\x05\x02\x01\x02\x01\x05", 8));
}

TEST_F(DBCatalogItemListTest, CalculationsAreStoredReadBackAndRemoved) {
    Text text(CatalogTest::Text("something"));
    HBSerialKey<5> table;
    table = Serial(129);
    auto shown = [&](const HBAbstractKey& itemKey, HBSerialKey<5>& readTable) {
        // Filled beforehand, so an empty answer shows that the call cleared the text and did not
        // merely leave it alone.
        Text read(CatalogTest::Text("stale"));
        EXPECT_EQ(mList->GetCalculationText(itemKey, readTable, read, 1), 0);
        unistring units;
        read.GetTextBuffer().Get(units, 0, read.GetLength());
        return CatalogTest::Std(units);
    };
    Path item = ItemsPath();
    item.Append(Serial(5));
    // A text item quotes an unknown name at the start of its text; a number item refuses
    // it and stores nothing.
    EXPECT_EQ(mList->SetCalculation(Serial(5), table, text, kDBText, 1, 0), 0);
    EXPECT_EQ(Stored(item), HBPosition::kNode);
    EXPECT_NE(mList->SetCalculation(Serial(6), table, text, kDBNumber, 1, 0), 0);
    Path other = ItemsPath();
    other.Append(Serial(6));
    EXPECT_EQ(Stored(other), HBPosition::kNoEntry);
    EXPECT_EQ(mList->GetCalculation(Serial(6), 1), nullptr);

    HBSerialKey<5> readTable;
    EXPECT_EQ(shown(Serial(5), readTable), "\"something\"");
    EXPECT_TRUE(readTable == table);
    RefCountedObjPtr<DBCalcFormula> formula = mList->GetCalculation(Serial(5), 1);
    ASSERT_TRUE(formula);
    DBData value;
    EXPECT_EQ(int(formula->Solve(value, nullptr, nullptr, nullptr, nullptr, nullptr, 65535)), 0);
    unistring units;
    value.GetAsText().GetTextBuffer().Get(units, 0, value.GetAsText().GetLength());
    // The stored formula is a quoted literal, so solving it gives the word without its quotes.
    EXPECT_EQ(CatalogTest::Std(units), "something");
    // An item without a calculation reads as an empty text with error 0, which shown checks; it is
    // not an error.
    EXPECT_EQ(shown(KNull, readTable), "");

    // An empty text removes the calculation.
    EXPECT_EQ(mList->SetCalculation(Serial(5), table, Text(), kDBText, 1, 0), 0);
    // Both ways of reading must agree that it is gone: the text is empty and the formula is null.
    EXPECT_EQ(shown(Serial(5), readTable), "");
    EXPECT_EQ(mList->GetCalculation(Serial(5), 1), nullptr);
}

TEST_F(DBCatalogItemListTest, CalculationsUseTheFilesOrTheSystemsLocale) {
    EXPECT_EQ(mList->GetLocale().GetType(), mUser->GetLocale().GetType());
    // The setting takes effect on a list already in use.
    mList->SetUseSystemLocale(true);
    EXPECT_EQ(mList->GetLocale().GetType(), Locale(Locale::kSystem).GetType());
}

}  // namespace
}  // namespace Quarn
