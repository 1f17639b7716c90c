// Editing records from end to end on a real file: a record opened under its record lock
// in a transaction, fields written with their validation and the fields that follow them
// (a lookup, a stored calculation, modification values and serial numbers at commit),
// the record checked and committed or reverted as the transaction's passes do it, and
// what a fresh cursor reads afterwards. The lock manager, the query engine and the value
// lists are the scripted ones; the clock stands on a fixed day.

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Cursors/tests/CursorTestSupport.h"
#include "DBEngine/Depend/DBDepend.h"
#include "DBEngine/Find/tests/ScriptedQuery.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/ValueLists/DBRecordValueListIter.h"
#include "DBEngine/ValueLists/tests/StoredValueLists.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Files/FreeSpaceProbe.h"
#include "Support/Numbers/DateTime.h"

namespace Quarn {
namespace {

using CursorTest::Path;
using CursorTest::Rid;
using LockTest::ScriptedLockManager;

int64_t EnoughFreeSpace(const File&) { return DBSession::sMinDiskSpaceForWrites; }

// A proxy that also gives the table's record set (records 1 to 4).
class FlowTableProxy : public CursorTest::CountingTableProxy {
public:
    using CountingTableProxy::CountingTableProxy;
    DBError GetMasterRecordSet(RefCountedObjPtr<DBRowSet>& set) const override {
        set = RefCountedObjPtr<DBRowSet>(new CursorTest::MemoryRowSet(&mUser, mTable, {1, 2, 3, 4}));
        return 0;
    }
};

class EditFlow : public CursorTest::RecordFile<FlowTableProxy> {
protected:
    static constexpr uint64_t kOccurrence = 1065089;  // the layout's occurrence of the table
    // Fields of the table.
    static constexpr uint64_t kName = 1, kCode = 2, kQty = 3, kColour = 4, kCity = 5, kTotal = 6, kModified = 7,
                              kSourceCity = 8, kRequired = 9, kSerial = 10;

    void SetUp() override {
        RecordFile::SetUp();
        mPreviousProbe = FreeSpaceProbe::Install(&EnoughFreeSpace);
        StoreCatalog(Table());
        Define(kName, {});
        Define(kCode, Field(kDBText, DBField::kUnique, DBField::kIndexKind0));
        Define(kQty, Field(kDBNumber, DBField::kInRange | DBField::kValidNumber));
        PutText(kQty, KMinValue, "1");
        PutText(kQty, KMaxValue, "10");
        Define(kColour, Field(kDBText, DBField::kInValueList));
        // The entry record names the file's custom list: its key, no phonetic field, two
        // spare bytes. Its values stand in a temporary table of the session.
        mTestUser->mProxyOf = [this](const HBSerialKey<5>& table) -> DBTableProxy* {
            if (DBTableProxy::IsTempTableId(table)) return mUser->DBFileUser::GetTableProxy(table);
            return mProxy.get();
        };
        mColours = ValueListTest::StoreValueList(*mUser, u"Colours", {}, u"red\rgreen");
        NameList(mColours);
        Define(kCity, Field(kDBText, 0, DBField::kLookup));
        DBField::LookupDef lookup;
        lookup.mSource = DBFieldSpec(Table(), FieldKey(kSourceCity), 1);
        lookup.mFromOccurrence = HBSerialKey<5>(kOccurrence + 1);
        PutRaw(FieldKey(kCity), KLookup, &lookup, sizeof lookup);
        FieldTest::Definition total;
        total.mType = DBField::kCalculation;  // stored: kept until formulas can be solved
        StoreField(kTotal, total);
        FieldTest::Definition modified = Field(kDBDate, 0, DBField::kAutoEnterValue);
        modified.mAutoEnterKind = 5;  // modification date
        Define(kModified, modified);
        Define(kSourceCity, {});
        Define(kRequired, Field(kDBText, DBField::kNotEmpty));
        Define(kSerial, Field(kDBText, DBField::kNotEmpty, DBField::kSerialOnCommit));

        // A name is followed by the city looked up and the stored total; a commit enters
        // the modification date and, for a new record, the serial number.
        Trigger(FieldKey(kName), 2, 1, 1, kCity);
        Trigger(FieldKey(kName), 3, 1, 2, kTotal);
        Trigger(KModification, 2, 1, 1, kSerial);
        Trigger(KModification, 3, 1, 1, kModified);

        for (uint64_t id : {1, 2, 3}) {
            const std::string n = std::to_string(id);
            Put(id, kName, "name " + n);
            Put(id, kCode, "c" + n);
            Put(id, kQty, "5");
            Put(id, kColour, "red");
            Put(id, kTotal, "total " + n);
            Put(id, kRequired, "yes");
            Put(id, kSerial, "s" + n);
            SetModCount(mStorage.get(), id, 5);
        }
        Put(3, kSourceCity, "Paris");
        mProxy->mRecords.Add(Rid(4));
        mQuery.mLookupError = 0;  // the lookup finds record 3
        mQuery.mLookupRid = 3;
    }
    void TearDown() override {
        DBRecordValueListIter::RemoveEntriesForFileUser(mUser.get());
        mTestUser->mProxyOf = nullptr;
        FreeSpaceProbe::Install(mPreviousProbe);
        RecordFile::TearDown();
    }

    static FieldTest::Definition Field(DBDataType type, unsigned long validation, unsigned long options = 0) {
        FieldTest::Definition definition;
        definition.mData = type;
        definition.mValidation = validation;
        definition.mOptions = options;
        return definition;
    }
    void Define(uint64_t n, const FieldTest::Definition& definition) { StoreField(n, definition); }
    // The colour field's entry record names the list.
    void NameList(const HBSerialKey<5>& list) {
        PutRaw(FieldKey(kColour), KEntry, KeyBytes6(list) + KeyBytes6(Unknown()) + std::string(2, '\0'));
    }
    // A value stored in the database file.
    void Put(uint64_t id, uint64_t field, const std::string& text) {
        Write(mStorage.get(), id, FieldKey(field), text.c_str());
    }
    void SetModCount(HBFile* file, uint64_t id, uint64_t count) {
        HBPosition root;
        ASSERT_TRUE(root.SetAnchorToRoot(file));
        HBPosition record(root, RecordPath(id));
        ASSERT_TRUE(record.Put(KModCount, HBSerialKey<9>(count)));
    }

    // A cursor on a record as a layout has it: through the table's occurrence.
    DBRecordCursor On(uint64_t id) {
        DBRecordCursor cursor;
        cursor.SetRowSet(DBRowSetPtr(new CursorTest::MemoryRowSet(mUser.get(), Table(), {1, 2, 3, 4})));
        cursor.Set(Rid(id));
        EXPECT_TRUE(cursor.SetTableAlias(*mUser, HBSerialKey<5>(kOccurrence)));
        return cursor;
    }
    // Types a value into a field of the cursor's record.
    DBError Type(const DBRecordCursor& cursor, DBTransaction& transaction, uint64_t n, const std::string& text) {
        DBField field(*mCatalog, FieldKey(n));
        DBData value;
        EXPECT_EQ(0, value.SetAsText(text, mUser->GetLocale(), kDBText));
        return cursor.PutData(transaction, value, DBFieldSpec(HBSerialKey<5>(kOccurrence), FieldKey(n), 1), field,
                              nullptr, true);
    }
    // What a cursor made afresh reads of a record: the transaction's copy while one holds
    // records or the table changed, else the database file.
    std::string Fresh(uint64_t id, uint64_t n) { return Read(On(id), FieldKey(n)); }
    uint64_t FreshModCount(uint64_t id) { return On(id).GetModCount().GetSerialKeyValue(); }
    std::tuple<int, int, int> FreshDay(uint64_t id, uint64_t n) {
        DBField field(*mCatalog, FieldKey(n));
        DBData value;
        if (On(id).GetData(value, DBFieldSpec(Table(), FieldKey(n), 1), field, 0, 0) != 0 || value.IsEmpty())
            return {0, 0, 0};
        const DateTime& day = value.GetAsDate();
        return {day.GetComponentValue(DateTime::kYear), day.GetComponentValue(DateTime::kMonth),
                day.GetComponentValue(DateTime::kDay)};
    }
    // The value as the database file holds it, apart from any working copy.
    std::string Stored(uint64_t id, uint64_t n) {
        HBPosition root, record;
        if (!root.SetAnchorToRoot(mStorage.get()) || !record.GetAnchor(root, RecordPath(id))) return "<none>";
        DBData value;
        HBKey<HBAbstractKey::kMaxLength> key;
        DBFieldSpec(Table(), FieldKey(n), 1).GetFieldRepetitionKey(key);
        if (value.Load(*mUser, record, key, kDBText, 0, Table()) != 0) return "<error>";
        const std::u16string units = ValueTest::Chars(value.GetAsText());
        return std::string(units.begin(), units.end());
    }

    // The fields a held record is checked for at commit.
    HBPosition RequiredList() {
        HBPosition root, list;
        EXPECT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        Path path{std::in_place, 0};
        path.Concat(Table(), KRequired);
        list.SetAnchor(root, path);
        for (uint64_t n : {kCode, kRequired, kSerial}) list.Put(FieldKey(n), "", 0);
        return list;
    }
    // The transaction's commit steps for one record: its checks, then its commit.
    DBError Commit(DBTransaction& transaction, const DBRecordCursor& cursor) {
        HBPosition rows;
        const DBTransaction::RowState state = transaction.GetTransactionPos(cursor, rows);
        HBPosition required = RequiredList();
        if (DBError error = cursor.ValidateRow(transaction, rows, required, state); error != 0) return error;
        HBPosition root, working;
        EXPECT_TRUE(root.SetAnchorToRoot(mUser->GetTempFile()));
        Path items{std::in_place, 0};
        items.Concat(Table(), KItems);
        working.SetAnchor(root, items);
        return cursor.CommitRow(transaction, rows, working, state);
    }
    // Record locks asked for a record (not the short locks a copy into the temporary file
    // takes).
    int RecordLocks(uint64_t id) const {
        const std::string path = ScriptedLockManager::Bytes(RecordPath(id));
        int n = 0;
        for (const auto& call : mLocks.mCalls)
            n += call.what == "lock" && call.type == DBLockManager::kSharedEdit && call.path == path;
        return n;
    }

    FreeSpaceProbe::Probe mPreviousProbe = nullptr;
    QueryTest::ScriptedQuery mQuery;
    HBSerialKey<5> mColours{std::in_place, 0};
    CursorTest::FixedDay mDay{2026, 3, 14};
};

// Each round opens the record under one lock, writes the name (the city follows by its
// lookup, the stored total keeps its value), and commits it: the modification date is
// entered and the modification count goes up by one. A fresh cursor reads all of it
// from the transaction's copy; the database file waits for the transaction's own pass.
TEST_F(EditFlow, AnEditedRecordCommitsUnderItsLockWithItsDependents) {
    uint64_t count = 5;
    for (const char* name : {"Ada", "Grace"}) {
        SCOPED_TRACE(name);
        DBTransaction transaction;
        const DBRecordCursor cursor = On(1);
        ASSERT_TRUE(transaction.IsLocking(cursor));
        const int locksBefore = RecordLocks(1);
        ASSERT_EQ(0, Type(cursor, transaction, kName, name));
        ASSERT_EQ(0, Type(cursor, transaction, kQty, "7"));
        EXPECT_EQ(locksBefore + 1, RecordLocks(1)) << "one lock for the record";
        EXPECT_EQ(1, mLocks.mHeld);
        EXPECT_EQ(name, Fresh(1, kName));
        EXPECT_EQ("Paris", Fresh(1, kCity)) << "looked up from record 3";
        EXPECT_EQ("total 1", Fresh(1, kTotal)) << "a stored calculation keeps its value";
        EXPECT_EQ("s1", Fresh(1, kSerial)) << "an opened record gets no serial";
        if (count == 5) {
            EXPECT_EQ(std::make_tuple(0, 0, 0), FreshDay(1, kModified)) << "entered at commit";
        }

        ASSERT_EQ(0, Commit(transaction, cursor));
        ++count;
        EXPECT_EQ(count, FreshModCount(1));
        EXPECT_EQ(std::make_tuple(2026, 3, 14), FreshDay(1, kModified));
        EXPECT_EQ("s1", Fresh(1, kSerial));
        EXPECT_EQ("7", Fresh(1, kQty));
        EXPECT_EQ("name 1", Stored(1, kName)) << "nothing reached the database file";

        DBRecordCursor::ReleaseRowLocks(transaction, 0);
        EXPECT_EQ(0, mLocks.mHeld);
        // The rows are forgotten, not reverted: the next round reads the committed copy.
        transaction.Reset(true);
    }
}

// Records committed together by the transaction's own pass: each record a field was
// written in gets its value, its modification date and a count one higher in the database
// file; a record opened beside them and left untouched is dropped as it stood.
TEST_F(EditFlow, RecordsCommittedTogetherEachGetTheirModificationValues) {
    DBTransaction transaction;
    const DBRecordCursor first = On(1), second = On(2), third = On(3);
    ASSERT_EQ(0, Type(first, transaction, kName, "Ada"));
    ASSERT_EQ(0, transaction.Add(second));
    ASSERT_EQ(0, Type(third, transaction, kName, "Grace"));
    ASSERT_EQ(0, Type(first, transaction, kQty, "7"));
    ASSERT_EQ(0, int(transaction.Commit(nullptr, false, false)));
    EXPECT_EQ(0u, transaction.GetRowCount());
    const struct {
        uint64_t id;
        const char* name;
        std::tuple<int, int, int> day;
        uint64_t count;
    } expected[] = {{1, "Ada", {2026, 3, 14}, 6}, {2, "name 2", {0, 0, 0}, 5}, {3, "Grace", {2026, 3, 14}, 6}};
    for (const auto& record : expected) {
        SCOPED_TRACE(record.id);
        EXPECT_EQ(record.name, Stored(record.id, kName));
        EXPECT_EQ(record.day, FreshDay(record.id, kModified));
        EXPECT_EQ(record.count, FreshModCount(record.id));
    }
    EXPECT_EQ("7", Stored(1, kQty));
    EXPECT_EQ(0, mLocks.mHeld);
}

// A reverted record's working copy goes: a fresh cursor reads the stored record as it
// was, with its count, and the change is announced.
TEST_F(EditFlow, ARevertedRecordReadsAsStored) {
    DBTransaction transaction;
    const DBRecordCursor cursor = On(2);
    ASSERT_EQ(0, Type(cursor, transaction, kName, "Ada"));
    ASSERT_EQ(0, Type(cursor, transaction, kColour, "green"));
    ASSERT_EQ("Paris", Fresh(2, kCity));
    mTestUser->mDataChanges.clear();
    EXPECT_EQ(0, transaction.RemoveRow(cursor, true));
    EXPECT_EQ(0, mLocks.mHeld);
    ASSERT_EQ(1u, mTestUser->mDataChanges.size());
    EXPECT_EQ(0x1200u, mTestUser->mDataChanges[0].kind);
    ++mProxy->mChanges;  // a fresh read looks in the temporary file first
    EXPECT_EQ("name 2", Fresh(2, kName));
    EXPECT_EQ("red", Fresh(2, kColour));
    EXPECT_EQ("", Fresh(2, kCity));
    EXPECT_EQ(5u, FreshModCount(2));
    EXPECT_EQ("name 2", Stored(2, kName));
}

// A value that fails its checks when typed is not written: the record reads as before,
// and reverting it leaves the stored record untouched. Values that pass read back.
TEST_F(EditFlow, AValueFailingItsChecksIsNotWritten) {
    struct Case {
        const char* what;
        uint64_t field;
        const char* text;
        bool indexHolds;  // the index already holds the value
        bool listMissing;  // the field names a list the file does not have
        int error;
        const char* reads;
    };
    const Case cases[] = {
        {"above the range", kQty, "11", false, false, 503, "5"},
        {"the range's upper end", kQty, "10", false, false, 0, "10"},
        {"not a number", kQty, "ten", false, false, 502, "5"},
        {"one value of two not in the list", kColour, "red\rblue", false, false, 506, "red"},
        {"both values in the list", kColour, "green\rred", false, false, 0, "green\rred"},
        {"a value the index holds", kCode, "c2", true, false, 504, "c1"},
        {"a value the index does not hold", kCode, "c9", false, false, 0, "c9"},
        {"a list missing from the file", kColour, "green", false, true, 108, "red"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mQuery.mExists = c.indexHolds;
        NameList(c.listMissing ? HBSerialKey<5>(77) : mColours);
        DBTransaction transaction;
        const DBRecordCursor cursor = On(1);
        EXPECT_EQ(c.error, int(Type(cursor, transaction, c.field, c.text)));
        EXPECT_EQ(c.reads, Fresh(1, c.field));
        EXPECT_EQ(0, transaction.RemoveRow(cursor, true));
        EXPECT_EQ(0, mLocks.mHeld);
        ++mProxy->mChanges;
        for (uint64_t n : {kQty, kColour, kCode}) EXPECT_EQ(Stored(1, n), Fresh(1, n)) << n;
    }
}

// Checks of the whole record at commit, in record-id order as the pass walks them: of two
// records given one unique value in the transaction only the later fails, under one index
// lock for the transaction; an emptied required field fails; a new record's required
// serial number, entered at commit, passes and is entered, its count left alone.
TEST_F(EditFlow, RecordChecksAtCommit) {
    DBTransaction transaction;
    const DBRecordCursor first = On(1), second = On(2), third = On(3);
    // Typed into the later record first, each value passes when typed: a typed value is
    // compared with the transaction's earlier records only.
    ASSERT_EQ(0, Type(second, transaction, kCode, "same"));
    ASSERT_EQ(0, Type(first, transaction, kCode, "same"));
    ASSERT_EQ(0, Type(third, transaction, kRequired, ""));
    EXPECT_EQ(0, int(Commit(transaction, first)));
    EXPECT_EQ(504, int(Commit(transaction, second)));
    EXPECT_EQ(509, int(Commit(transaction, third)));
    EXPECT_EQ(6u, FreshModCount(1));
    EXPECT_EQ(5u, FreshModCount(2)) << "a record that failed is not committed";

    Path index{std::in_place, 0};
    index.Concat(Table(), KIndex, FieldKey(kCode));
    int indexLocks = 0;
    for (const auto& call : mLocks.mCalls)
        indexLocks += call.what == "lock" && call.path == ScriptedLockManager::Bytes(index);
    EXPECT_EQ(1, indexLocks) << "one index lock per transaction";
    ASSERT_EQ(2u, transaction.GetFieldErrors().size());
    EXPECT_EQ(Rid(2), transaction.GetFieldErrors()[0].mRecordId);
    EXPECT_EQ(504, transaction.GetFieldErrors()[0].mError.Code());
    EXPECT_EQ(Rid(3), transaction.GetFieldErrors()[1].mRecordId);
    EXPECT_EQ(509, transaction.GetFieldErrors()[1].mError.Code());

    // A new record: its working copy as creating it leaves it, without a serial number.
    const DBRecordCursor created = On(4);
    Write(mUser->GetTempFile(), 4, FieldKey(kRequired), "yes");
    transaction.AddRow(created, DBTransaction::kRowStateNew, true);
    ASSERT_EQ(0, Type(created, transaction, kName, "new"));
    const uint64_t countBefore = FreshModCount(4);
    EXPECT_EQ(0, int(Commit(transaction, created)));
    EXPECT_EQ("1", Fresh(4, kSerial));
    EXPECT_EQ(std::make_tuple(2026, 3, 14), FreshDay(4, kModified));
    EXPECT_EQ(countBefore, FreshModCount(4)) << "a new record's count is not raised";
    EXPECT_EQ("Paris", Fresh(4, kCity));

    DBRecordCursor::ReleaseRowLocks(transaction, 0);
    EXPECT_TRUE(transaction.DropIndexLocks());
    EXPECT_EQ(0, mLocks.mHeld);
}

// A record another user holds is refused as locked (301) and leaves no lock and nothing
// in the transaction; once he lets go, the same edit goes through.
TEST_F(EditFlow, ALockConflictLeavesNothingAndALaterTrySucceeds) {
    DBTransaction transaction;
    const DBRecordCursor cursor = On(1);
    mLocks.mConflicts = 1;
    EXPECT_EQ(301, int(Type(cursor, transaction, kName, "Ada")));
    EXPECT_EQ(0, mLocks.mHeld);
    EXPECT_EQ(int(DBTransaction::kRowStateNone), int(transaction.GetRowState(cursor)));
    EXPECT_TRUE(mQuery.mLookups.empty()) << "nothing followed";
    EXPECT_EQ("name 1", Fresh(1, kName));

    ASSERT_EQ(0, Type(cursor, transaction, kName, "Ada"));
    EXPECT_EQ(1, mLocks.mHeld);
    EXPECT_EQ(0, int(Commit(transaction, cursor)));
    EXPECT_EQ("Ada", Fresh(1, kName));
    DBRecordCursor::ReleaseRowLocks(transaction, 0);
    EXPECT_EQ(0, mLocks.mHeld);
}

}  // namespace
}  // namespace Quarn
