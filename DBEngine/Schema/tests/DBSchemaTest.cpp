#include "DBEngine/Schema/DBSchema.h"

#include <gtest/gtest.h>

#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Schema/tests/SchemaTestSupport.h"

namespace Quarn::SchemaTest {
namespace {

using LockTest::ScriptedLockManager;

class DBSchemaTest : public SchemaFile {
protected:
    int SchemaLocks(const std::string& what) const {
        int n = 0;
        for (const auto& call : mLocks.mCalls)
            n += call.what == what && call.type == 9 && call.path == ScriptedLockManager::Bytes(KGlobal);
        return n;
    }
};

// A file user working under a privilege set.
class RestrictedUser : public DBFileUser {
public:
    using DBFileUser::DBFileUser;
    bool HasGlobalAccess() const override { return false; }
};

TEST_F(DBSchemaTest, OpeningTakesTheSchemaLockOnceAndCommittingGivesItBack) {
    DBSchema schema(*mUser);
    ASSERT_EQ(schema.Open(), 0);
    EXPECT_TRUE(schema.IsOpen());
    EXPECT_EQ(schema.Open(), 0);
    EXPECT_EQ(SchemaLocks("lock"), 1);
    EXPECT_EQ(schema.Commit(nullptr), 0);
    EXPECT_FALSE(schema.IsOpen());
    EXPECT_EQ(SchemaLocks("unlock"), 1);
    EXPECT_EQ(mLocks.mHeld, 0);
}

TEST_F(DBSchemaTest, OpeningIsRefusedWithoutTheLockOrWithoutGlobalAccess) {
    // Another user holds the schema lock.
    mLocks.mConflicts = 1;
    DBSchema schema(*mUser);
    EXPECT_EQ(schema.Open(), 303);
    EXPECT_FALSE(schema.IsOpen());
    // Any other refusal is handed on as it is.
    DBLockManager* scripted = DBLockManager::Install(nullptr);
    EXPECT_EQ(schema.Open(), DBLockManager::kStopped);
    DBLockManager::Install(scripted);
    EXPECT_FALSE(schema.IsOpen());

    RestrictedUser restricted(Locale(Locale::kEnglish), &mSession, mFile.get());
    DBSchema limited(restricted);
    const size_t calls = mLocks.mCalls.size();
    EXPECT_EQ(limited.Open(), 207);
    EXPECT_EQ(mLocks.mCalls.size(), calls);
    EXPECT_EQ(limited.Commit(nullptr), 0);  // nothing open, nothing done
    EXPECT_FALSE(limited.IsOpen());
}

TEST_F(DBSchemaTest, AFieldCatalogOpensThroughTheSchemaEdit) {
    MakeTable(kTableA);
    MakeTable(kTableB);
    DBSchema schema(*mUser);
    DBFieldCatalog* a = schema.GetFieldCatalog(kTableA, false);
    DBFieldCatalog* b = schema.GetFieldCatalog(kTableB, false);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->GetSchemaPtr(), &schema);
    ASSERT_EQ(a->Open(), 0);
    ASSERT_EQ(b->Open(), 0);
    EXPECT_TRUE(schema.IsOpen());
    EXPECT_EQ(SchemaLocks("lock"), 1);
    EXPECT_EQ(schema.GetFieldCatalogs().mCatalogs.size(), 2u);
    schema.Abort();
    EXPECT_FALSE(a->IsOpen());
    EXPECT_FALSE(b->IsOpen());
    EXPECT_EQ(mLocks.mHeld, 0);

    // A conflict on the schema lock keeps the field catalog closed.
    mLocks.mConflicts = 1;
    EXPECT_EQ(a->Open(), 303);
    EXPECT_FALSE(a->IsOpen());
}

TEST_F(DBSchemaTest, AFieldCatalogHeldAfterItsSchemaEditNoLongerKnowsIt) {
    MakeTable(kTableA);
    RefCountedObjPtr<DBFieldCatalog> kept;
    {
        DBSchema schema(*mUser);
        kept = schema.GetFieldCatalog(kTableA, false);
        ASSERT_TRUE(kept);
        ASSERT_EQ(kept->Open(), 0);
    }
    EXPECT_FALSE(kept->IsOpen());
    EXPECT_EQ(kept->GetSchemaPtr(), nullptr);
    EXPECT_EQ(kept->Open(), -1);
    EXPECT_EQ(mLocks.mHeld, 0);
}

TEST_F(DBSchemaTest, ASchemaCatalogWithoutASchemaEditCannotBeOpened) {
    MakeTable(kTableA);
    RefCountedObjPtr<DBFieldCatalog> own = mUser->GetFieldCatalog(kTableA);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->GetSchemaPtr(), nullptr);
    EXPECT_EQ(own->Open(), -1);
    EXPECT_EQ(mUser->GetTableAliasCatalog()->Open(), -1);
    EXPECT_TRUE(mLocks.mCalls.empty());
}

TEST_F(DBSchemaTest, ABaseTableAndItsOccurrencesShareOneFieldCatalog) {
    MakeTable(kTableA);
    MakeTable(kTableB);
    const HBSerialKey<5> ofA = AddOccurrence(kTableA);
    const HBSerialKey<5> ofB = AddOccurrence(kTableB);
    const HBSerialKey<5> elsewhere = AddOccurrence(kTableA, Key(5));  // a table of another file

    DBSchema schema(*mUser);
    DBFieldCatalog* byTable = schema.GetFieldCatalog(kTableA, false);
    ASSERT_NE(byTable, nullptr);
    EXPECT_EQ(schema.GetFieldCatalog(ofA, false), byTable);
    EXPECT_EQ(schema.GetFieldCatalog(ofB, false), schema.GetFieldCatalog(kTableB, false));
    EXPECT_NE(schema.GetFieldCatalog(ofB, false), byTable);
    EXPECT_EQ(schema.GetFieldCatalog(elsewhere, false), nullptr);
    EXPECT_EQ(schema.GetFieldCatalogs().mCatalogs.size(), 2u);
    // Through a catalog of the schema edit, the same objects.
    EXPECT_EQ(schema.GetTableAliasCatalog().GetFieldCatalog(ofA).Get(), byTable);
    EXPECT_EQ(schema.GetTableAliasCatalog().GetTableAliasCatalog(), &schema.GetTableAliasCatalog());

    // The file user keeps its own, also shared by base table and occurrence.
    RefCountedObjPtr<DBFieldCatalog> own = mUser->GetFieldCatalog(kTableA);
    ASSERT_TRUE(own);
    EXPECT_NE(own.Get(), byTable);
    EXPECT_EQ(mUser->GetFieldCatalog(ofA), own);
    EXPECT_EQ(own->GetTableAliasCatalog(), mUser->GetTableAliasCatalog());
}

TEST_F(DBSchemaTest, KeysThatNameNoTableGiveNoFieldCatalog) {
    MakeTable(kTableA);
    const HBSerialKey<5> occurrence = AddOccurrence(kTableA);
    HBSerialKey<5> unknown{std::in_place, 0};
    unknown = KUnknown;
    HBSerialKey<5> empty{std::in_place, 0};
    const struct {
        const char* what;
        HBSerialKey<5> key;
        bool forUser;    // the file user finds one
        bool forSchema;  // the schema edit finds one (a table made in the edit has no node yet)
    } cases[] = {
        {"existing table", kTableA, true, true},
        {"its occurrence", occurrence, true, true},
        {"table without catalog node", kTableB, false, true},
        {"unused occurrence key", Key(1065100), false, false},
        {"temporary table", Key(2113664 + 5), false, false},
        {"KUnknown", unknown, false, false},
        {"empty key", empty, false, false},
        {"small serial", Key(7), false, false},
    };
    DBSchema schema(*mUser);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(bool(mUser->GetFieldCatalog(c.key)), c.forUser);
        EXPECT_EQ(schema.GetFieldCatalog(c.key, false) != nullptr, c.forSchema);
    }
}

}  // namespace
}  // namespace Quarn::SchemaTest
