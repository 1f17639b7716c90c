/*
 * Checks how a schema edit ties together the schema lock and the table, occurrence and field
 * catalogs opened through it. The lock is taken once, by opening the edit or one of its field
 * catalogs, and goes back on a successful commit or an abort. A failed commit leaves the edit
 * open, so it can be committed again or aborted. Catalogs that belong to the file user have no
 * edit behind them and cannot be opened. The tests mainly script the lock manager's answers and
 * look at its call log and held locks; the last one lets two sessions compete under a running lock
 * manager.
 */
#include "DBEngine/Schema/DBSchema.h"

#include <gtest/gtest.h>

#include "DBEngine/Catalogs/DBMemberName.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Locks/tests/RunningLockMgr.h"
#include "DBEngine/Locks/tests/TwoSessionFile.h"
#include "DBEngine/Schema/DBTableCatalog.h"
#include "DBEngine/Schema/tests/SchemaTestSupport.h"
#include "HBAM/Tree/HBChecker.h"

namespace Quarn::SchemaTest {
namespace {

using LockTest::ScriptedLockManager;

class DBSchemaTest : public SchemaFile {
protected:
    // Counts the logged calls of one kind, such as "lock" or "unlock", that concern the schema
    // lock, which is type 9 on the path KGlobal. Table locks are left out by the type and path.
    // The whole log is searched, so the count is a running total and not that of the last
    // operation.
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
    // This override alone makes DBSchema::Open answer 207.
    bool HasGlobalAccess() const override { return false; }
};

TEST_F(DBSchemaTest, OpeningTakesTheSchemaLockOnceAndCommittingGivesItBack) {
    DBSchema schema(*mUser);
    ASSERT_EQ(schema.Open(), 0);
    EXPECT_TRUE(schema.IsOpen());
    // Openings are not counted: the second call succeeds without another lock request, and the
    // single Commit below closes the edit and releases the lock.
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
    // A lock held by someone else is reported as 303, and the edit stays closed but can be tried
    // again, as happens below with the same object.
    EXPECT_EQ(schema.Open(), 303);
    EXPECT_FALSE(schema.IsOpen());
    // Any other refusal is handed on as it is.
    DBLockManager* scripted = DBLockManager::Install(nullptr);
    EXPECT_EQ(schema.Open(), DBLockManager::kStopped);
    // The scripted manager was handed back by Install when it was replaced. It has to be in place
    // again before the call log is compared below.
    DBLockManager::Install(scripted);
    EXPECT_FALSE(schema.IsOpen());

    RestrictedUser restricted(Locale(Locale::kEnglish), &mSession, mFile.get());
    DBSchema limited(restricted);
    // The log size is taken beforehand to show that access is checked before the lock manager is
    // asked: the refused user causes no lock call at all.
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
    // Opening a field catalog opens the schema edit behind it. The second catalog finds the edit
    // open already, so both share one schema lock.
    ASSERT_EQ(a->Open(), 0);
    ASSERT_EQ(b->Open(), 0);
    EXPECT_TRUE(schema.IsOpen());
    EXPECT_EQ(SchemaLocks("lock"), 1);
    EXPECT_EQ(schema.GetFieldCatalogs().mCatalogs.size(), 2u);
    // Abort closes the field catalogs but the edit keeps the objects, so the plain pointers remain
    // usable and a is opened again below.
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
    // This reference keeps the catalog alive longer than the schema edit. The edit ends by
    // destruction alone, without Commit or Abort, and must then close the catalog, release its
    // locks and clear its pointer to the edit, which would otherwise point at a destroyed object.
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
    // Without an edit there is nothing through which to take the schema lock, so Open gives -1
    // before any request is made and the call log stays empty.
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
    // The lookups above used two table keys and three occurrences but leave two catalogs, one for
    // each base table. The occurrence whose table lies in another file gave null and added none.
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
    // Only table A is made here. kTableB remains a key without a node, which the file user does
    // not accept but the schema edit does.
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

// A new table made and committed inside the schema edit's open table catalog.
HBSerialKey<5> CreateTable(DBSchema& schema, const char* name) {
    // Some tests call this twice on one edit, so opening the table catalog has to answer 0 both
    // times.
    DBTableCatalog& tables = schema.GetTableCatalog();
    EXPECT_EQ(tables.Open(), 0);
    DBTable table(tables, KNull);
    EXPECT_EQ(table.Create(nullptr), 0);
    EXPECT_TRUE(DBMemberName::IsStorableName(table.SetName(CatalogTest::Text(name))));
    // This ends the work on the table only; callers follow it with schema.Commit to finish the
    // edit.
    EXPECT_EQ(table.Commit(true, nullptr), 0);
    HBSerialKey<5> key{std::in_place, 0};
    key = table.GetKey();
    return key;
}

TEST_F(DBSchemaTest, ANewTableAndItsFirstOccurrenceShareOneFieldCatalogInTheEdit) {
    DBSchema schema(*mUser);
    const HBSerialKey<5> table = CreateTable(schema, "Invoices");
    // The test makes no occurrence itself. Committing the new table has already produced one, and
    // it is found before the schema edit is committed.
    std::vector<HBSerialKey<5>> occurrences;
    schema.GetTableAliasCatalog().GetAllLocalTableAliases(table, occurrences);
    ASSERT_EQ(occurrences.size(), 1u);
    DBFieldCatalog* fields = schema.GetFieldCatalog(table, false);
    ASSERT_NE(fields, nullptr);
    EXPECT_EQ(schema.GetFieldCatalog(occurrences[0], false), fields);
    EXPECT_EQ(schema.GetFieldCatalogs().mCatalogs.size(), 1u);
    EXPECT_EQ(schema.Commit(nullptr), 0);
    EXPECT_EQ(Stored(MakePath({&table, &KCatalog})), HBPosition::kNode);
}

TEST_F(DBSchemaTest, ATableLeftOpenWhenTheEditIsAbortedHoldsNothing) {
    DBSchema schema(*mUser);
    ASSERT_EQ(schema.GetTableCatalog().Open(), 0);
    DBTable table(schema.GetTableCatalog(), KNull);
    ASSERT_EQ(table.Create(nullptr), 0);
    // The table object is still alive and open at this point. Abort must close it and give back
    // its lock, not wait for its destructor.
    schema.Abort();
    EXPECT_FALSE(table.IsOpen());
    EXPECT_EQ(mLocks.mHeld, 0);
}

TEST_F(DBSchemaTest, AFailedFieldCatalogCommitKeepsTheSchemaLockAndFreesTheTableLocks) {
    MakeTable(kTableA);
    MakeTable(kTableB);
    DBSchema schema(*mUser);
    DBFieldCatalog* a = schema.GetFieldCatalog(kTableA, false);
    DBFieldCatalog* b = schema.GetFieldCatalog(kTableB, false);
    ASSERT_EQ(a->Open(), 0);
    ASSERT_EQ(b->Open(), 0);
    // Both catalogs have work for every record, so both take their table lock; the
    // record pass of the first is refused.
    a->PutDeferredOps(DBField(*a, CatalogTest::Serial(1)), 0x0441);
    b->PutDeferredOps(DBField(*b, CatalogTest::Serial(1)), 0x0441);
    const Path recordsOfA = MakePath({&kTableA, &KItems});
    // Only the upgrade on the records of table A is refused, so the commit fails after it has
    // begun its work and not when the edit is opened.
    mLocks.mRefuseUpgrade = [&](const HBAbstractKey& path) { return path == recordsOfA; };
    EXPECT_EQ(schema.Commit(nullptr), 8003);
    mLocks.mRefuseUpgrade = nullptr;
    EXPECT_TRUE(schema.IsOpen());
    // The edit is still open, so it keeps the schema lock and no other user can start one. The
    // table locks are given back even though the commit failed.
    EXPECT_EQ(SchemaLocks("unlock"), 0);
    EXPECT_FALSE(a->HasTableLock());
    EXPECT_FALSE(b->HasTableLock());
    EXPECT_TRUE(b->IsOpen());  // the pass stopped at the first failure
    schema.Abort();
    EXPECT_EQ(mLocks.mHeld, 0);
}

TEST_F(DBSchemaTest, AFailingTableCatalogStopsTheCommitBeforeTheFieldCatalogs) {
    HBSerialKey<5> kept{std::in_place, 0}, gone{std::in_place, 0};
    {
        // Both tables are committed in an edit of their own, so that the second edit deletes a
        // table that already exists in the file.
        DBSchema schema(*mUser);
        kept = CreateTable(schema, "Kept");
        gone = CreateTable(schema, "Gone");
        ASSERT_EQ(schema.Commit(nullptr), 0);
    }
    DBSchema schema(*mUser);
    DBFieldCatalog* fields = schema.GetFieldCatalog(kept, false);
    ASSERT_EQ(fields->Open(), 0);
    ASSERT_EQ(schema.GetTableCatalog().Open(), 0);
    DBTable table(schema.GetTableCatalog(), gone);
    ASSERT_EQ(table.Delete(nullptr), 0);
    // Refusing the lock on the table being deleted makes the table catalog's part of the commit
    // fail. The field catalog is still open afterwards, which shows that its turn comes later.
    mLocks.mRefuseLock = [&](const HBAbstractKey& path) { return path == gone; };
    EXPECT_EQ(schema.Commit(nullptr), 8003);
    // The refusal is lifted so that the second Commit can succeed. The deletion is not requested
    // again: it has to survive the failed attempt inside the open edit.
    mLocks.mRefuseLock = nullptr;
    EXPECT_TRUE(schema.IsOpen());
    EXPECT_TRUE(fields->IsOpen());
    // Mended, the same edit commits.
    EXPECT_EQ(schema.Commit(nullptr), 0);
    EXPECT_FALSE(schema.IsOpen());
    EXPECT_FALSE(mUser->GetTableCatalog()->TableExists(gone));
    EXPECT_EQ(mLocks.mHeld, 0);
}

TEST_F(DBSchemaTest, AnEditedFileReopensSound) {
    HBSerialKey<5> orders{std::in_place, 0}, lines{std::in_place, 0};
    {
        DBSchema schema(*mUser);
        orders = CreateTable(schema, "Orders");
        lines = CreateTable(schema, "Lines");
        ASSERT_EQ(schema.Commit(nullptr), 0);
    }
    {
        // The rename runs in a second edit, so it changes a table that is already stored instead
        // of one still being created.
        DBSchema schema(*mUser);
        ASSERT_EQ(schema.GetTableCatalog().Open(), 0);
        DBTable table(schema.GetTableCatalog(), lines);
        ASSERT_EQ(table.Open(), 0);
        EXPECT_TRUE(DBMemberName::IsStorableName(table.SetName(CatalogTest::Text("Order lines"))));
        ASSERT_EQ(table.Commit(true, nullptr), 0);
        ASSERT_EQ(schema.Commit(nullptr), 0);
    }
    // After reopening, the names and occurrences below have to come from the file and not from
    // objects that the edits left in memory.
    Reopen();
    EXPECT_EQ(CatalogTest::Std(DBTable(*mUser, orders).GetName()), "Orders");
    EXPECT_EQ(CatalogTest::Std(DBTable(*mUser, lines).GetName()), "Order lines");
    HBSerialKey<5> byName{std::in_place, 0};
    // The name is found although its letters differ in case from the stored "Order lines", and the
    // old name "Lines" has been replaced.
    EXPECT_TRUE(mUser->GetTableCatalog()->GetKeyByName(CatalogTest::Text("order LINES"), byName, true));
    EXPECT_EQ(byName, lines);
    std::vector<HBSerialKey<5>> occurrences;
    mUser->GetTableAliasCatalog()->GetAllLocalTableAliases(orders, occurrences);
    EXPECT_EQ(occurrences.size(), 1u);
    // Correct names do not prove that the tree is intact, so the pages of the storage are checked
    // as well.
    EXPECT_EQ(HBChecker::VerifyAllPages(mStorage.get(), nullptr), 0);
}

// The file open in two sessions under the running lock manager.
class DBSchemaSessionsTest : public LockTest::TwoSessionFile {
protected:
    // As a member of the derived fixture, the lock manager is constructed after the TwoSessionFile
    // part and destroyed before it. Schema edits local to a test body are gone by then.
    LockTest::RunningLockMgr mLockMgr;
};

// The conflict here comes from a lock that another session really holds. The second edit gets 303
// while the first is open and succeeds once the first has committed, using the same object, so a
// refused Open leaves nothing behind that would block a later one.
TEST_F(DBSchemaSessionsTest, OneSessionAtATimeEditsTheSchema) {
    DBSchema first(*mUser);
    DBSchema second(*mOther);
    ASSERT_EQ(first.Open(), 0);
    EXPECT_EQ(second.Open(), 303);
    EXPECT_FALSE(second.IsOpen());
    EXPECT_EQ(first.Commit(nullptr), 0);
    EXPECT_EQ(second.Open(), 0);
    second.Abort();
    EXPECT_FALSE(second.IsOpen());
}

}  // namespace
}  // namespace Quarn::SchemaTest
