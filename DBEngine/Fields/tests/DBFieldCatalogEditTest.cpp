#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Fields/RCUpdateTable.h"
#include "DBEngine/Fields/tests/FieldCatalogTestSupport.h"
#include "DBEngine/Fields/tests/FieldTestSupport.h"
#include "DBEngine/Locks/DBLockError.h"
#include "Support/Runtime/ErrorString.h"

namespace Quarn {
namespace {

using namespace FieldCatalogTest;
using CatalogTest::Serial;
using CatalogTest::Std;
using Calls = std::vector<std::pair<std::string, DBLockType>>;

class DBFieldCatalogEditTest : public FieldCatalogFile {
protected:
    void SetUp() override {
        FieldCatalogFile::SetUp();
        mText = AddField({"Text", DBField::kNormal, kDBText});
        ASSERT_NE(mText, 0u);
    }
    static Path TablePath(uint64_t table, std::initializer_list<const HBAbstractKey*> rest) {
        const HBSerialKey<5> key = Key5(table);
        Path path = CatalogTest::MakePath({&key});
        for (const HBAbstractKey* part : rest) path.Append(*part);
        return path;
    }
    static std::string TableLockPath() { return CatalogFile::KeyBytes(TablePath(kTable, {&KItems})); }
    // Refuses the upgrade of the table's record lock that the update's pass asks for.
    static bool RefuseTheRecordPass(const HBAbstractKey& path) { return CatalogFile::KeyBytes(path) == TableLockPath(); }
    Path DeferredEntry(uint64_t field) {
        const HBSerialKey<5> key = Key5(field);
        return TablePath(kTable, {&KCatalog, &KIndex, &KDeferred, &key});
    }
    // The lock manager's calls on the table's records since the mark.
    Calls TableCalls(size_t from = 0) {
        Calls calls;
        for (size_t i = from; i < mLocks.mCalls.size(); ++i)
            if (mLocks.mCalls[i].path == TableLockPath()) calls.emplace_back(mLocks.mCalls[i].what, mLocks.mCalls[i].type);
        return calls;
    }

    uint64_t mText = 0;
};

// ---- the deferred-operation list ----

TEST_F(DBFieldCatalogEditTest, DeferredFlagsAreStoredMostSignificantByteFirstAndZeroDeletes) {
    DBField field = Field(mText);
    mCatalog->PutDeferredOps(field, 0x12345678);
    EXPECT_EQ(mCatalog->GetDeferredOps(field), 0x12345678u);
    mCatalog->PutDeferredOps(field, 0x0440);
    EXPECT_EQ(mCatalog->GetDeferredOps(field), 0x0440u);
    // Committed with record work due and the pass's lock refused: the list stays in the
    // file for the next open.
    mLocks.mRefuseUpgrade = RefuseTheRecordPass;
    EXPECT_EQ(mCatalog->Commit(false, nullptr), 8003);
    mLocks.mRefuseUpgrade = nullptr;
    EXPECT_EQ(StoredBytes(DeferredEntry(mText)), std::string("\0\0\x04\x40", 4));
    // Outside an edit nothing is written.
    mCatalog->PutDeferredOps(field, 0);
    EXPECT_EQ(mCatalog->GetDeferredOps(field), 0x0440u);
    ASSERT_EQ(mCatalog->Open(), 0);
    mCatalog->PutDeferredOps(field, 0);
    EXPECT_EQ(mCatalog->GetDeferredOps(field), 0u);
    EXPECT_FALSE(mCatalog->HasDeferredItems(-1));
}

TEST_F(DBFieldCatalogEditTest, HasDeferredItemsStopsAtTheFirstEntryOfAnotherSize) {
    struct Case {
        const char* what;
        std::vector<std::string> values;  // of the fields 1, 2, 3 in key order
        int mask;
        bool found;
    } cases[] = {
        {"no list", {}, -1, false},
        {"a match", {std::string("\0\0\2\0", 4), std::string("\0\0\0\1", 4)}, 0x0C7D, true},
        {"renames only", {std::string("\0\0\2\0", 4)}, 0x0C7D, false},
        {"three bytes first", {std::string("\0\0\1", 3), std::string("\0\0\0\1", 4)}, 0x0C7D, false},
        {"five bytes first", {std::string("\0\0\0\1\0", 5), std::string("\0\0\0\1", 4)}, 0x0C7D, false},
        {"high bit", {std::string("\x80\0\0\0", 4)}, int(0x80000000u), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HBPosition list;
        ASSERT_TRUE(mCatalog->GetDataPos(list, KDeferred, true));
        list.DeleteBelow();
        for (size_t i = 0; i < c.values.size(); ++i)
            ASSERT_TRUE(list.Put(Key5(i + 1), c.values[i].data(), uint32_t(c.values[i].size())));
        list.Disassociate();
        mCatalog->Release();
        EXPECT_EQ(mCatalog->HasDeferredItems(c.mask), c.found);
    }
}

// ---- the table lock ----

TEST_F(DBFieldCatalogEditTest, ValidationTakesTheTableLockOnlyForRecordWork) {
    DBField field = Field(mText);
    mCatalog->PutDeferredOps(field, 0x0200);  // a rename
    const size_t mark = mLocks.mCalls.size();
    EXPECT_EQ(mCatalog->Validate(nullptr), 0);
    EXPECT_FALSE(mCatalog->HasTableLock());
    EXPECT_TRUE(TableCalls(mark).empty());

    mCatalog->PutDeferredOps(field, 0x0440);  // to date
    EXPECT_EQ(mCatalog->Validate(nullptr), 0);
    EXPECT_TRUE(mCatalog->HasTableLock());
    EXPECT_EQ(TableCalls(mark), (Calls{{"lock", 9}}));
    // Held: a second grab does not ask again.
    EXPECT_EQ(mCatalog->GrabTableLock(nullptr), 0);
    EXPECT_EQ(TableCalls(mark).size(), 1u);
    // Abort gives it back, type 9 for a file on the device.
    mCatalog->Abort();
    EXPECT_FALSE(mCatalog->HasTableLock());
    EXPECT_EQ(TableCalls(mark), (Calls{{"lock", 9}, {"unlock", 9}}));
}

TEST_F(DBFieldCatalogEditTest, TemporaryTableTakesNoTableLock) {
    mCatalog = nullptr;
    mCatalog = new DBFieldCatalog(*mUser, Key5(2113664), false);
    ASSERT_EQ(mCatalog->Create(), 0);
    const size_t mark = mLocks.mCalls.size();
    EXPECT_EQ(mCatalog->GrabTableLock(nullptr), 0);
    EXPECT_FALSE(mCatalog->HasTableLock());
    mCatalog->ReleaseTableLock();
    EXPECT_EQ(mLocks.mCalls.size(), mark);
}

class ScriptedHandler : public InteractiveErrorHandler {
public:
    explicit ScriptedHandler(std::function<void(Error&)> answer) : mAnswer(std::move(answer)) {}
    void Process(Error& error) override {
        mSeen.push_back(error.Code());
        DBLockError detail;
        mHadDetail.push_back(detail.Retrieve(error));
        mAnswer(error);
    }
    std::function<void(Error&)> mAnswer;
    std::vector<int> mSeen;
    std::vector<bool> mHadDetail;
};

TEST_F(DBFieldCatalogEditTest, AnotherUsersTableLock) {
    DBField field = Field(mText);
    mCatalog->PutDeferredOps(field, 0x0041);
    const int held = mLocks.mHeld;

    // Without a handler: 303.
    size_t mark = mLocks.mCalls.size();
    mLocks.mConflicts = 1;
    EXPECT_EQ(mCatalog->GrabTableLock(nullptr), 303);
    EXPECT_FALSE(mCatalog->HasTableLock());
    EXPECT_EQ(TableCalls(mark), (Calls{{"lock", 9}}));

    // A handler that declines: 303 again, the waiting mark taken and given back, and the
    // handler saw the conflict.
    ScriptedHandler declines([](Error&) {});
    mark = mLocks.mCalls.size();
    mLocks.mConflicts = 1;
    EXPECT_EQ(mCatalog->GrabTableLock(&declines), 303);
    EXPECT_EQ(declines.mSeen, std::vector<int>{8003});
    EXPECT_EQ(TableCalls(mark), (Calls{{"lock", 9}, {"lock", 12}, {"unlock", 12}}));

    // The waiting mark refused too: 303 without asking the handler.
    mLocks.mConflicts = 2;
    EXPECT_EQ(mCatalog->GrabTableLock(&declines), 303);
    EXPECT_EQ(declines.mSeen.size(), 1u);

    // A handler that turns the conflict into another error: returned as it is.
    ScriptedHandler other([](Error& error) { error = Error(1); });
    mLocks.mConflicts = 1;
    EXPECT_EQ(mCatalog->GrabTableLock(&other), 1);
    EXPECT_FALSE(mCatalog->HasTableLock());

    // A handler that asks for a retry once, the other user having let go meanwhile.
    ScriptedHandler retries([](Error& error) { error = Error(16); });
    mark = mLocks.mCalls.size();
    mLocks.mConflicts = 1;
    EXPECT_EQ(mCatalog->GrabTableLock(&retries), 0);
    EXPECT_TRUE(mCatalog->HasTableLock());
    EXPECT_EQ(retries.mSeen, std::vector<int>{8003});
    EXPECT_EQ(TableCalls(mark), (Calls{{"lock", 9}, {"lock", 12}, {"lock", 9}, {"unlock", 12}}));
    mCatalog->ReleaseTableLock();
    EXPECT_EQ(mLocks.mHeld, held);
}

TEST_F(DBFieldCatalogEditTest, CommitRefusedByAnotherUsersTableLockChangesNothing) {
    EXPECT_EQ(mCatalog->Commit(false, nullptr), 0);
    ASSERT_EQ(mCatalog->Open(), 0);
    {
        DBField field = Field(mText);
        ASSERT_EQ(field.Open(), 0);
        field.SetDataType(kDBDate);
        ASSERT_EQ(field.Commit(true, nullptr), 0);
    }
    mLocks.mConflicts = 1;
    EXPECT_EQ(mCatalog->Commit(true, nullptr), 303);
    EXPECT_FALSE(mCatalog->IsOpen());
    EXPECT_EQ(StoredBytes(DeferredEntry(mText)), "<none>");
    EXPECT_EQ(Field(mText).GetDataType(), kDBText);
}

// A field object kept from before an edit of its definition reads the edited definition,
// whether its definition came from the node or from the catalog's cache (a field served
// from the cache has read nothing of its own, so no member notice reaches it).
TEST_F(DBFieldCatalogEditTest, KeptFieldObjectsReadTheirDefinitionAsEdited) {
    DBField loaded(*mCatalog, Serial(mText));
    ASSERT_EQ(loaded.GetDataType(), kDBText);
    DBField cached(*mCatalog, Serial(mText));
    ASSERT_EQ(cached.GetDataType(), kDBText);
    DBField copied(cached);
    ASSERT_EQ(copied.GetDataType(), kDBText);
    ASSERT_EQ(mCatalog->Open(), 0);
    {
        DBField field = Field(mText);
        ASSERT_EQ(field.Open(), 0);
        field.SetDataType(kDBDate);
        ASSERT_EQ(field.Commit(true, nullptr), 0);
    }
    ASSERT_EQ(mCatalog->Commit(false, nullptr), 0);
    mCatalog->ReleaseTableLock();
    EXPECT_EQ(Field(mText).GetDataType(), kDBDate);
    EXPECT_EQ(loaded.GetDataType(), kDBDate);
    EXPECT_EQ(cached.GetDataType(), kDBDate);
    EXPECT_EQ(copied.GetDataType(), kDBDate);
}

// The commit runs the table update and keeps the table lock; the update's refusal of
// record work is the commit's result.
TEST_F(DBFieldCatalogEditTest, CommitRunsTheTableUpdate) {
    struct Case {
        const char* what;
        unsigned long flags;
        bool refuseUpgrade;
        int result;
        bool lockHeld;
        bool listStays;
    } cases[] = {
        {"rename only", 0x0200, false, 0, false, false},
        {"to date", 0x0450, false, 0, true, false},
        {"to date, the pass's lock refused", 0x0450, true, 8003, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!mCatalog->IsOpen()) {
            ASSERT_EQ(mCatalog->Open(), 0);
        }
        DBField field = Field(mText);
        mCatalog->PutDeferredOps(field, c.flags);
        if (c.refuseUpgrade) mLocks.mRefuseUpgrade = RefuseTheRecordPass;
        EXPECT_EQ(mCatalog->Commit(false, nullptr), c.result);
        mLocks.mRefuseUpgrade = nullptr;
        EXPECT_EQ(mCatalog->HasTableLock(), c.lockHeld);
        EXPECT_EQ(Stored(TablePath(kTable, {&KCatalog, &KIndex, &KDeferred})) != 0, c.listStays);
    }
}

// ---- the table update and pending changes ----

TEST_F(DBFieldCatalogEditTest, PendingChangesOnOpen) {
    FieldTest::FixedTableProxy proxy(*mUser);
    proxy.mTable = Key5(kTable);
    // Nothing pending: no lock asked for.
    ASSERT_EQ(mCatalog->Commit(false, nullptr), 0);
    size_t mark = mLocks.mCalls.size();
    EXPECT_EQ(DBFieldCatalog::ApplySchemaChanges(proxy), 0);
    EXPECT_TRUE(TableCalls(mark).empty());

    ASSERT_EQ(mCatalog->Open(), 0);
    mCatalog->PutDeferredOps(Field(mText), 0x0441);
    mLocks.mRefuseUpgrade = RefuseTheRecordPass;
    ASSERT_EQ(mCatalog->Commit(false, nullptr), 8003);
    mLocks.mRefuseUpgrade = nullptr;
    mCatalog->ReleaseTableLock();
    const std::string pending = StoredBytes(DeferredEntry(mText));
    ASSERT_EQ(pending, std::string("\0\0\x04\x41", 4));

    // Another user is changing the table: no error, and the list stays.
    mLocks.mConflicts = 1;
    EXPECT_EQ(DBFieldCatalog::ApplySchemaChanges(proxy), 0);
    EXPECT_EQ(StoredBytes(DeferredEntry(mText)), pending);
    // Granted: the lock is upgraded for the pass over the table's records and given back,
    // and the list is done.
    mark = mLocks.mCalls.size();
    EXPECT_EQ(DBFieldCatalog::ApplySchemaChanges(proxy), 0);
    EXPECT_EQ(TableCalls(mark), (Calls{{"lock", 9}, {"upgrade", 11}, {"unlock", 11}}));
    EXPECT_EQ(StoredBytes(DeferredEntry(mText)), "<none>");
}

// ---- dependency data after a field commit ----

// A change that touches a calculation's dependencies rewrites its source data (a formula
// that reads nothing records its two creation flags, 0), and the stored trigger-data
// version stays, since the rewrite succeeded.
TEST_F(DBFieldCatalogEditTest, ADependencyChangeRewritesTheCalculationsSourceData) {
    const uint64_t calculation = AddField({"Calc", DBField::kCalculation, kDBNumber});
    ASSERT_NE(calculation, 0u);
    struct Case {
        unsigned long flags;
        bool updated;
        uint16_t version;
    } cases[] = {{0x0200, false, 9}, {0x0041, false, 9}, {0x0080, true, 9}, {0x00C0, true, 9}};
    const HBSerialKey<5> table = Key5(kTable);
    const Path version =
        CatalogTest::MakePath({&KCatalog, &KAliases, &KIndex, &KDependencies, &table, &KDependencyVersion});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        HBPosition root;
        ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        ASSERT_TRUE(root.Put(version, HBInt16Key(9)));
        DBField field = Field(calculation);
        mCatalog->PutDeferredOps(field, c.flags);
        EXPECT_EQ(mCatalog->UpdateCatalog(field, false), c.updated);
        EXPECT_EQ(DBFieldCatalog::GetDependencyListVersion(*mUser, table), c.version);
    }
}

// ---- summary fields following the edited field ----

DBError ChangeType(DBField field, DBDataType type) {
    DBError error = field.Open();
    if (error != 0) return error;
    field.SetDataType(type);
    return field.Commit(true, nullptr);
}

TEST_F(DBFieldCatalogEditTest, SummaryFieldsFollowTheirFieldsType) {
    struct Case {
        const char* what;
        uint8_t kind;
        DBDataType newType;
        int result;
        DBDataType summaryType;
    } cases[] = {
        {"minimum follows to date", 4, kDBDate, 0, kDBDate},
        {"maximum follows to time", 5, kDBTime, 0, kDBTime},
        {"total of a timestamp stays number", 1, kDBTimeStamp, 0, kDBNumber},
        {"count stays number", 3, kDBText, 0, kDBNumber},
        {"minimum of text fails", 4, kDBText, 8208, kDBNumber},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = std::string("Summary ") + char('A' + (&c - cases));
        const uint64_t number = AddField({(name + " source").c_str(), DBField::kNormal, kDBNumber});
        const uint64_t summary = AddSummary(name.c_str(), c.kind, number, kDBNumber);
        ASSERT_NE(summary, 0u);
        DBError error = ChangeType(Field(number), c.newType);
        EXPECT_EQ(error.Code(), c.result);
        if (c.result != 0) {
            ErrorString text(error);
            EXPECT_EQ(Std(text.mString), name);
        }
        EXPECT_EQ(Field(summary).GetDataType(), c.summaryType);
    }
}

TEST_F(DBFieldCatalogEditTest, RebuildingTheDependencyListsReportsItsErrors) {
    mCatalog = nullptr;
    mSchema.reset();
    mLocks.mRefuseLock = [](const HBAbstractKey&) { return true; };
    EXPECT_NE(DBFieldCatalog::RebuildDependencyLists(*mUser), 0);
}

}  // namespace
}  // namespace Quarn
