// Editing records through the record cursor: write and delete permission, opening a
// record in a transaction under its record lock, the refusals that leave everything as it
// was, field writes into the transaction's copy of the record, and where a write of a
// field of another record goes.

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Cursors/tests/CursorTestSupport.h"
#include "HBAM/File/tests/HBTestSupport.h"
#include "DBEngine/Locks/DBLockError.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Schema/DBAccess.h"
#include "DBEngine/Schema/DBLibrary.h"
#include "DBEngine/Values/DBBinaryData.h"
#include "DBEngine/Values/DBContainerLibrary.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sets/DBRelatedSet.h"
#include "HBAM/Cache/EngineEventMsg.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Tree/HTreeCheck.h"
#include "Support/Files/FreeSpaceProbe.h"
#include "Support/Numbers/DateTime.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/Debug.h"
#include "Support/Runtime/tests/TestSeed.h"

namespace Quarn {
namespace {

using CursorTest::Path;
using CursorTest::Rid;

// The free bytes the temporary volume reports: exactly the minimum for edits unless a
// test sets less.
int64_t gFreeBytes = DBSession::sMinDiskSpaceForWrites;
int64_t FixedFreeSpace(const File&) { return gFreeBytes; }

// A proxy that also gives the table's record set and its global-fields record (a node
// of the temporary file).
class EditTableProxy : public CursorTest::CountingTableProxy {
public:
    using CountingTableProxy::CountingTableProxy;
    DBError GetMasterRecordSet(RefCountedObjPtr<DBRowSet>& set) const override {
        set = RefCountedObjPtr<DBRowSet>(new CursorTest::MemoryRowSet(&mUser, mTable, {1, 2, 3}));
        return 0;
    }
    DBError GetGlobalRowPos(HBPosition& position) const override {
        HBPosition root;
        HBFile* temp = mUser.GetTempFile();
        if (!temp || !root.SetAnchorToRoot(temp)) return DBError::kFileMissing;
        Path path{std::in_place, 0};
        path.Concat(mTable, KGlobal);
        position.SetAnchor(root, path);
        return position.IsValid() ? 0 : DBError::kRecordMissing;
    }
};

// Record access per selector: view, edit and delete apart.
class SelectorAccess : public DBPrivileges {
public:
    int GetFieldAccess(const HBSerialKey<5>&, const HBAbstractKey&) const override { return 3; }
    int GetRowAccessLevel(const HBSerialKey<5>&, int selector) const override {
        return selector == DBAccess::kView ? mView : selector == DBAccess::kEdit ? mEdit : mDelete;
    }
    int mView = 1, mEdit = 1, mDelete = 1;
};

class RecordEditing : public CursorTest::RecordFile<EditTableProxy> {
protected:
    void SetUp() override {
        RecordFile::SetUp();
        gFreeBytes = DBSession::sMinDiskSpaceForWrites;
        mPreviousProbe = FreeSpaceProbe::Install(&FixedFreeSpace);
        FieldTest::Definition text;
        FieldTest::Definition twice;
        twice.mRepetitions = 2;
        FieldTest::Definition unstored;
        unstored.mType = DBField::kCalculation;
        unstored.mOptions = DBField::kUnstored;
        FieldTest::Definition global;
        global.mOptions = DBField::kGlobal;
        mName = StoreField(1, text);
        mPhones = StoreField(2, twice);
        mTotal = StoreField(3, unstored);
        mGlobal = StoreField(4, global);
        for (uint64_t id : {1, 2, 3}) Write(mStorage.get(), id, mName, ("name " + std::to_string(id)).c_str());
    }
    void TearDown() override {
        FreeSpaceProbe::Install(mPreviousProbe);
        mTestUser->mPrivileges = nullptr;
        RecordFile::TearDown();
    }

    DBError Put(const DBRecordCursor& cursor, DBTransaction& transaction, const HBSerialKey<5>& fieldKey,
                const char* text, short repetition = 1) {
        DBField field(*mCatalog, fieldKey);
        DBData value;
        EXPECT_EQ(0, value.SetAsText(std::string(text), mUser->GetLocale(), field.GetDataType()));
        return cursor.PutData(transaction, value, DBFieldSpec(Table(), fieldKey, repetition), field, nullptr, true);
    }
    // The value as stored in the database file, apart from any transaction's copy.
    std::string Stored(uint64_t id, const HBSerialKey<5>& fieldKey) {
        HBPosition root, record;
        if (!root.SetAnchorToRoot(mStorage.get()) || !record.GetAnchor(root, RecordPath(id))) return "<none>";
        DBData value;
        HBKey<HBAbstractKey::kMaxLength> key;
        DBFieldSpec(Table(), fieldKey, 1).GetFieldRepetitionKey(key);
        if (value.Load(*mUser, record, key, kDBText, 0, Table()) != 0) return "<error>";
        const std::u16string units = ValueTest::Chars(value.GetAsText());
        return std::string(units.begin(), units.end());
    }
    // Count 0: the record carries none.
    void SetModCount(HBFile* file, uint64_t id, uint64_t count) {
        HBPosition root;
        ASSERT_TRUE(root.SetAnchorToRoot(file));
        HBPosition record(root, RecordPath(id));
        if (count == 0) {
            if (record.Get(KModCount) != HBPosition::kNoEntry) {
                ASSERT_TRUE(record.Delete(KModCount));
            }
            return;
        }
        ASSERT_TRUE(record.Put(KModCount, HBSerialKey<9>(count)));
    }
    // Restricts the file user to a privilege set.
    void Restrict(const DBPrivileges& privileges) {
        mTestUser->mGlobal = false;
        mTestUser->mPrivileges = &privileges;
    }

    FreeSpaceProbe::Probe mPreviousProbe = nullptr;
    HBSerialKey<5> mName, mPhones, mTotal, mGlobal;
};

// An open file whose status keeps records away is as missing to an edit.
TEST_F(RecordEditing, OpeningARecordOfAnUnavailableFileIsRefused) {
    DBTransaction transaction;
    const DBRecordCursor cursor = Cursor(2);
    mFile->SetStatusFlags(DBFile::kStatusUnavailable);
    EXPECT_EQ(100, int(cursor.OpenRow(transaction)));
    EXPECT_EQ(int(DBTransaction::kRowStateNone), int(transaction.GetRowState(cursor)));
    mFile->SetStatusFlags(0);
    EXPECT_EQ(0, int(cursor.OpenRow(transaction)));
}

// Every refusal leaves the record out of the transaction and its stored value as it was;
// the free space exactly at the minimum goes on.
// Under a locking transaction a refused record lock is a locked record (301) carrying the
// conflict's details; a lock granted for a record the user may not edit is given back.
// A record is locked once however often it is opened; its lock goes back one by one or
// with all of the transaction's.
// Opening a record under its lock drops a copy in the temporary file older than the
// record in the file and reads the record again, as is a copy without a count of a record
// the file has counted since; a copy as new stays, as does one when neither is counted.
TEST_F(RecordEditing, RefusalsLeaveTheRecordAsItWas) {
    SelectorAccess viewOnly;
    viewOnly.mEdit = 0;
    struct Case {
        const char* what;
        std::function<void(const DBRecordCursor&, DBTransaction&, DBTransaction&)> setUp;
        HBSerialKey<5> field;
        short repetition;
        short flags;
        int expected;
    };
    const Case cases[] = {
        {"the record was deleted in the transaction",
         [](const DBRecordCursor& cursor, DBTransaction& transaction, DBTransaction&) {
             transaction.AddRow(cursor, DBTransaction::kRowStateDeleted, true);
         },
         mName, 1, 0, 101},
        {"one byte under 20 MiB free on the temporary volume",
         [](const DBRecordCursor&, DBTransaction&, DBTransaction&) { gFreeBytes = 20971519; }, mName, 1, 0, 809},
        {"exactly 20 MiB free", [](const DBRecordCursor&, DBTransaction&, DBTransaction&) { gFreeBytes = 20971520; },
         mName, 1, 0, 0},
        {"a read-only file", [this](const DBRecordCursor&, DBTransaction&, DBTransaction&) { mFile->SetReadOnly(true); },
         mName, 1, 0, 6},
        {"no edit access", [&](const DBRecordCursor&, DBTransaction&, DBTransaction&) { Restrict(viewOnly); }, mName, 1,
         0, 200},
        {"held by another transaction of the session",
         [](const DBRecordCursor& cursor, DBTransaction&, DBTransaction& other) {
             other.AddRow(cursor, DBTransaction::kRowStateOpen, true);
         },
         mName, 1, DBCursor::kCursorNoRecordLocks, 301},
        {"repetition 3 of 2", nullptr, mPhones, 3, 0, 111},
        {"repetition 0", nullptr, mPhones, 0, 0, 111},
        {"an unstored calculation cannot be modified", nullptr, mTotal, 1, 0, 201},
        {"an unstored calculation without field checks", nullptr, mTotal, 1, DBCursor::kCursorNoFieldAccessCheck, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gFreeBytes = DBSession::sMinDiskSpaceForWrites;
        mFile->SetReadOnly(false);
        mTestUser->mGlobal = true;
        mTestUser->mPrivileges = nullptr;
        DBTransaction transaction, other;
        const DBRecordCursor cursor = Cursor(2);
        cursor.SetAccessFlags(c.flags);
        if (c.setUp) c.setUp(cursor, transaction, other);
        const auto before = transaction.GetRowState(cursor);
        const DBError error = Put(cursor, transaction, c.field, "changed", c.repetition);
        EXPECT_EQ(c.expected, int(error));
        EXPECT_EQ("name 2", Stored(2, mName)) << "the file is never written by an edit";
        if (c.expected == 0) {
            EXPECT_EQ(int(DBTransaction::kRowStateOpen), int(transaction.GetRowState(cursor)));
            EXPECT_EQ("changed", Read(cursor, mName));
            continue;
        }
        EXPECT_EQ(int(before), int(transaction.GetRowState(cursor))) << "nothing joined the transaction";
        if (c.expected == 301) {
            DBLockError info;
            ASSERT_TRUE(info.Retrieve(error)) << "the conflict carries a lock error";
            EXPECT_EQ(301, info.mCode);
            EXPECT_TRUE(info.mSameSession);
        }
    }
}

TEST_F(RecordEditing, ARefusedOrUselessLockLeavesNothingHeld) {
    SelectorAccess viewOnly;
    viewOnly.mEdit = 0;
    struct Case {
        const char* what;
        int conflicts;
        const char* holder;
        bool restricted;
        int expected;
    };
    const Case cases[] = {
        {"a conflict naming its holder", 1, "Ada", false, 301},
        {"a conflict without a name", 1, "", false, 301},
        {"granted, but no edit access", 0, "", true, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mLocks.mConflicts = c.conflicts;
        mLocks.mConflictHolder = CatalogTest::Text(c.holder);
        if (c.restricted) Restrict(viewOnly);
        DBTransaction transaction;
        const DBRecordCursor cursor = Cursor(1);
        ASSERT_TRUE(transaction.IsLocking(cursor));
        const DBError error = Put(cursor, transaction, mName, "changed");
        EXPECT_EQ(c.expected, int(error));
        EXPECT_EQ(0, mLocks.mHeld) << "no lock is left behind";
        EXPECT_EQ(int(DBTransaction::kRowStateNone), int(transaction.GetRowState(cursor)));
        EXPECT_EQ("name 1", Stored(1, mName));
        if (c.expected == 301) {
            DBLockError info;
            ASSERT_TRUE(info.Retrieve(error));
            EXPECT_EQ(301, info.mCode);
            EXPECT_EQ(DBLockManager::kSharedEdit, info.mLockType);
            EXPECT_EQ(CatalogTest::Text(c.holder), info.mHolderName);
        }
        mTestUser->mGlobal = true;
        mTestUser->mPrivileges = nullptr;
    }
}

TEST_F(RecordEditing, ARecordIsLockedOnceAndGivenBack) {
    SelectorAccess all;
    Restrict(all);
    DBTransaction transaction;
    const DBRecordCursor first = Cursor(1), second = Cursor(2);
    auto recordLocks = [this](const char* what) {
        int n = 0;
        for (const auto& call : mLocks.mCalls) n += call.what == what && call.type == DBLockManager::kSharedEdit;
        return n;
    };
    ASSERT_EQ(0, first.OpenRow(transaction));
    first.ClearCachedAccess();
    ASSERT_EQ(0, first.OpenRow(transaction));
    EXPECT_EQ(1, recordLocks("lock")) << "the second open asks for no lock";
    EXPECT_EQ(DBCursor::kCursorAccessCache, first.GetAccessFlags() & DBCursor::kCursorAccessCache)
        << "a held record is readable and writeable";
    ASSERT_EQ(0, second.OpenRow(transaction));
    EXPECT_EQ(2, mLocks.mHeld);

    first.ReleaseRow(transaction, 0);
    EXPECT_EQ(1, recordLocks("unlock"));
    EXPECT_EQ(1, mLocks.mHeld);
    first.ReleaseRow(transaction, 0);
    EXPECT_EQ(1, recordLocks("unlock")) << "a lock goes back once";
    DBRecordCursor::ReleaseRowLocks(transaction, 0);
    EXPECT_EQ(0, mLocks.mHeld);

    DBTransaction unlocked;
    const DBRecordCursor quiet = Cursor(3);
    quiet.SetAccessFlags(DBCursor::kCursorNoRecordLocks);
    ASSERT_FALSE(unlocked.IsLocking(quiet));
    ASSERT_EQ(0, quiet.OpenRow(unlocked));
    EXPECT_EQ(2, recordLocks("lock")) << "a cursor without record locks takes none";
}

// Records locked together keep what locking them one at a time keeps: each record held,
// a record met twice given back once, a lock held before by path or by name handed over,
// and all of it given back with the transaction's locks. Random runs over the table's
// records, long enough to pass the ids read ahead and with repeats, against LockRow for
// each record in turn.
TEST_F(RecordEditing, RecordsLockedTogetherKeepWhatOneAtATimeKeeps) {
    const unsigned seed = 20270101;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    for (int run = 0; run < 30; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        std::vector<HBSerialKey<9>> rids;
        for (size_t n = 1 + random() % 60; n > 0; --n) rids.push_back(Rid(1 + random() % 3));
        const unsigned before = random() % 3;  // nothing; record 1 opened (kept by path); record 2 locked
        struct Outcome {
            std::multiset<std::string> calls;
            int held = 0, heldAfterRelease = 0;
        } outcomes[2];
        for (const bool together : {false, true}) {
            Outcome& outcome = outcomes[together];
            mLocks.mCalls.clear();
            const int start = mLocks.mHeld;
            DBTransaction transaction;
            if (before == 1) {
                ASSERT_EQ(0, Cursor(1).OpenRow(transaction));
            } else if (before == 2) {
                ASSERT_EQ(0, Cursor(2).LockRow(transaction));
            }
            if (together) {
                size_t locked = 0;
                ASSERT_EQ(0, Cursor(1).LockRows(transaction, rids, locked));
                EXPECT_EQ(rids.size(), locked);
            } else {
                for (const HBSerialKey<9>& rid : rids) ASSERT_EQ(0, Cursor(rid.GetSerialKeyValue()).LockRow(transaction));
            }
            outcome.held = mLocks.mHeld - start;
            DBRecordCursor::ReleaseRowLocks(transaction, 0);
            outcome.heldAfterRelease = mLocks.mHeld - start;
            for (const auto& call : mLocks.mCalls)
                outcome.calls.insert(call.what + ' ' + std::to_string(call.type) + ' ' + call.path + ' ' +
                                     std::to_string(call.flags));
        }
        EXPECT_EQ(outcomes[1].calls, outcomes[0].calls);
        EXPECT_EQ(outcomes[1].held, outcomes[0].held);
        // Each record is held once, whatever held it before.
        std::set<uint64_t> distinct;
        for (const HBSerialKey<9>& rid : rids) distinct.insert(rid.GetSerialKeyValue());
        if (before != 0) distinct.insert(before);
        EXPECT_EQ(int(distinct.size()), outcomes[0].held);
        EXPECT_EQ(0, outcomes[0].heldAfterRelease);
        EXPECT_EQ(0, outcomes[1].heldAfterRelease);
    }
}

TEST_F(RecordEditing, AStaleCopyIsReadAgainWhenTheRecordIsLocked) {
    struct Case {
        const char* what;
        int copyCount;  // 0: none; -1: no copy at all
        int fileCount;
        const char* expected;
    };
    const Case cases[] = {
        {"no copy: the file's record is fetched", -1, 5, "name 1"},
        {"older copy", 4, 5, "name 1"},
        {"copy as new as the file", 5, 5, "old copy"},
        {"copy newer than the file", 6, 5, "old copy"},
        {"copy without a count, the file's record counted since", 0, 5, "name 1"},
        {"neither counted", 0, 0, "old copy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HBPosition root;
        ASSERT_TRUE(root.SetAnchorToRoot(mUser->GetTempFile()));
        root.Delete(RecordPath(1));
        if (c.copyCount >= 0) Write(mUser->GetTempFile(), 1, mName, "old copy");
        if (c.copyCount > 0) SetModCount(mUser->GetTempFile(), 1, uint64_t(c.copyCount));
        SetModCount(mStorage.get(), 1, uint64_t(c.fileCount));
        ++mProxy->mChanges;  // the table changed since the last direct read
        DBTransaction transaction;
        const DBRecordCursor cursor = Cursor(1);
        ASSERT_EQ(0, cursor.OpenRow(transaction));
        EXPECT_EQ(c.expected, Read(cursor, mName));
        DBRecordCursor::ReleaseRowLocks(transaction, 0);
        // The copy opened is kept by the next open while the file's record stays as it is,
        // and read again once the file counts a change past it.
        Write(mUser->GetTempFile(), 1, mName, "kept copy");
        {
            DBTransaction again;
            const DBRecordCursor reopened = Cursor(1);
            ASSERT_EQ(0, reopened.OpenRow(again));
            EXPECT_EQ("kept copy", Read(reopened, mName));
            DBRecordCursor::ReleaseRowLocks(again, 0);
        }
        SetModCount(mStorage.get(), 1, uint64_t(std::max(c.copyCount, c.fileCount) + 1));
        DBTransaction changed;
        const DBRecordCursor reopened = Cursor(1);
        ASSERT_EQ(0, reopened.OpenRow(changed));
        EXPECT_EQ("name 1", Read(reopened, mName));
        DBRecordCursor::ReleaseRowLocks(changed, 0);
    }
}

std::string Dump(const HBPosition& from, const HBAbstractKey& path) {
    HBPosition node;
    if (!node.GetAnchor(from, path)) return "<none>";
    std::string out;
    HBTest::DumpEntriesBelow(node, out);
    return out;
}

// A record opened under its record lock is copied into the temporary file as the file
// user's locked download copies it, without a download lock of its own: records of
// values, of a counted change, holding nodes, and a missing one.
TEST_F(RecordEditing, ARecordOpenedUnderItsLockIsCopiedAsALockedDownloadCopiesIt) {
    HBPosition root;
    ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
    Write(mStorage.get(), 2, mPhones, "555-0102");
    SetModCount(mStorage.get(), 2, 7);
    {
        Path nested = RecordPath(3);
        nested.Append(HBSerialKey<5>(40));
        nested.Append(HBSerialKey<5>(1));
        ASSERT_TRUE(root.Put(nested, "n", 1));
        nested.TruncateLast();
        nested.Append(HBSerialKey<5>(2));
        ASSERT_TRUE(root.Put(nested, "m", 1));
    }
    auto downloadLocks = [this] {
        int n = 0;
        for (const auto& call : mLocks.mCalls) n += call.what == "lock" && call.type == DBLockManager::kDownloadLock;
        return n;
    };
    struct Case {
        const char* what;
        uint64_t id;
        int error;
    };
    const Case cases[] = {
        {"values only", 1, 0},
        {"a counted change and a second field", 2, 0},
        {"a node below the record", 3, 0},
        {"no such record", 9, int(DBError::kRecordMissing)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HBPosition tempRoot;
        ASSERT_TRUE(tempRoot.SetAnchorToRoot(mUser->GetTempFile()));
        tempRoot.Delete(RecordPath(c.id));
        // The model: the file user's download, under its own lock, into a node apart.
        HBTempPosition model(mUser->GetTempFile());
        ASSERT_TRUE(model.IsValid());
        const int locksBefore = downloadLocks();
        const DBError downloaded = mUser->Download(RecordPath(c.id), RecordPath(c.id), model);
        EXPECT_EQ(locksBefore + 1, downloadLocks()) << "the model's download takes its lock";
        EXPECT_EQ(c.error == 0 ? 0 : 10, int(downloaded));

        DBTransaction transaction;
        const DBRecordCursor cursor = Cursor(c.id);
        EXPECT_EQ(c.error, int(cursor.OpenRow(transaction)));
        EXPECT_EQ(locksBefore + 1, downloadLocks()) << "no download lock under the record's own";
        EXPECT_EQ(Dump(model, RecordPath(c.id)), Dump(tempRoot, RecordPath(c.id)));
        if (c.error == 0) {
            EXPECT_NE("<none>", Dump(tempRoot, RecordPath(c.id)));
        }
        DBRecordCursor::ReleaseRowLocks(transaction, 0);
        EXPECT_EQ(0, mLocks.mHeld);
    }

    // One cursor opening the records one after another, both ways and back, its places
    // stepped from record to record: each copy is the model's, and the cursor reads and
    // writes the record it stands on.
    HBPosition tempRoot;
    ASSERT_TRUE(tempRoot.SetAnchorToRoot(mUser->GetTempFile()));
    for (uint64_t id : {1, 2, 3}) tempRoot.Delete(RecordPath(id));
    DBTransaction transaction;
    DBRecordCursor cursor = Cursor(1);
    const uint64_t order[] = {1, 2, 3, 9, 2, 1, 3};
    for (size_t n = 0; n < std::size(order); ++n) {
        const uint64_t id = order[n];
        SCOPED_TRACE("open " + std::to_string(n) + " of record " + std::to_string(id));
        const bool again = std::find(order, order + n, id) != order + n;
        HBTempPosition model(mUser->GetTempFile());
        (void)mUser->Download(RecordPath(id), RecordPath(id), model);
        cursor.Set(Rid(id));
        const DBError opened = cursor.OpenRow(transaction);
        if (id == 9) {
            EXPECT_EQ(int(DBError::kRecordMissing), int(opened));
            EXPECT_EQ("<none>", Dump(tempRoot, RecordPath(id)));
            EXPECT_FALSE(cursor.GetRowPos() && cursor.GetRowPos()->IsValid()) << "no place on another record";
            continue;
        }
        ASSERT_EQ(0, int(opened));
        if (!again) {
            EXPECT_EQ(Dump(model, RecordPath(id)), Dump(tempRoot, RecordPath(id)));
            EXPECT_EQ("name " + std::to_string(id), Read(cursor, mName));
            ASSERT_EQ(0, Put(cursor, transaction, mName, ("edited " + std::to_string(id)).c_str()));
        }
        EXPECT_EQ("edited " + std::to_string(id), Read(cursor, mName));
        EXPECT_EQ("name " + std::to_string(id), Stored(id, mName));
    }
    DBRecordCursor::ReleaseRowLocks(transaction, 0);
}

// Records opened under their locks have their copies made in the search that looks for
// them, with what a look first and then a copy leave: the same random opens (runs in id
// order with gaps, jumps back to records open already, records the file lacks, records of
// a long value or a node below, copies planted in the temporary file before) give the
// same answers, reads and copies step by step, and the same temporary file after.
TEST_F(RecordEditing, RecordsCopiedInTheLookAgreeWithALookThenACopy) {
    const unsigned seed = TestSeed(20270101);
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays)");
    std::mt19937 random(seed);
    constexpr uint64_t kIds = 300;
    std::vector<uint64_t> planted;
    for (uint64_t id = 4; id <= kIds; ++id) {
        const unsigned kind = random() % 40;
        if (kind == 0) continue;  // not in the file
        mProxy->mRecords.Add(Rid(id));
        Write(mStorage.get(), id, mName, ("name " + std::to_string(id)).c_str());
        if (kind == 1) Write(mStorage.get(), id, mPhones, std::string(5000, 'p').c_str());
        if (kind == 2) {
            HBPosition root;
            ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
            Path nested = RecordPath(id);
            nested.Append(HBSerialKey<5>(40));
            nested.Append(HBSerialKey<5>(1));
            ASSERT_TRUE(root.Put(nested, "n", 1));
        }
        if (kind == 3) SetModCount(mStorage.get(), id, 5);
        if (kind < 6) planted.push_back(id);
    }
    std::vector<uint64_t> order;
    uint64_t id = 1;
    for (int step = 0; step < 700; ++step) {
        const unsigned jump = random() % 30;
        if (jump == 0) id = 1 + random() % id;  // back among records opened already
        else if (jump < 4) id += 1 + random() % 20;
        else ++id;
        if (id > kIds + 5) id = 1 + random() % kIds;
        order.push_back(id);
    }
    Path items{std::in_place, 0};
    items.Concat(Table(), KItems);
    // One run of the opens: each step's answer, the copy it leaves and what the cursor
    // reads, then the temporary file's copies.
    auto run = [&](bool inTheLook, std::vector<std::string>& log) {
        DBRecordCursor::CopyInTheLook(inTheLook);
        HBPosition tempRoot;
        ASSERT_TRUE(tempRoot.SetAnchorToRoot(mUser->GetTempFile()));
        if (tempRoot.Get(items) != HBPosition::kNoEntry) {
            ASSERT_TRUE(tempRoot.Delete(items));
        }
        for (const uint64_t stale : planted) {
            Write(mUser->GetTempFile(), stale, mName, ("stale " + std::to_string(stale)).c_str());
        }
        DBTransaction transaction;
        DBRecordCursor cursor = Cursor(1);
        for (size_t n = 0; n < order.size(); ++n) {
            cursor.Set(Rid(order[n]));
            const DBError opened = cursor.OpenRow(transaction);
            std::string line = std::to_string(order[n]) + ": " + std::to_string(int(opened)) + " " +
                               Dump(tempRoot, RecordPath(order[n]));
            if (opened == 0) {
                line += " reads " + Read(cursor, mName);
                if (n % 3 == 0) {
                    EXPECT_EQ(0, Put(cursor, transaction, mName, ("edited " + std::to_string(n)).c_str()));
                    line += " then " + Read(cursor, mName);
                }
            }
            log.push_back(line);
        }
        log.push_back("copies " + Dump(tempRoot, items));
        std::string why;
        EXPECT_TRUE(CheckTree(*mUser->GetTempFile(), why)) << why;
        transaction.Abort();
        EXPECT_EQ(0, mLocks.mHeld);
    };
    std::vector<std::string> looked, copied;
    run(false, looked);
    run(true, copied);
    DBRecordCursor::CopyInTheLook(true);
    ASSERT_EQ(looked.size(), copied.size());
    for (size_t n = 0; n < looked.size(); ++n) ASSERT_EQ(looked[n], copied[n]) << "step " << n;
    // Most opens copied a record, some found a copy there.
    const auto count = [&](const char* what) {
        return std::count_if(copied.begin(), copied.end(),
                             [&](const std::string& line) { return line.find(what) != std::string::npos; });
    };
    EXPECT_GT(count("reads name"), 200);
    EXPECT_GT(count("reads stale"), 0);
}

TEST_F(RecordEditing, WrittenValuesReadBackFromTheTransactionsCopy) {
    DBTransaction transaction;
    const DBRecordCursor first = Cursor(1), second = Cursor(2);
    mTestUser->mDataChanges.clear();
    ASSERT_EQ(0, Put(first, transaction, mName, "Ada"));
    ASSERT_EQ(0, Put(first, transaction, mPhones, "555-0101", 1));
    ASSERT_EQ(0, Put(first, transaction, mPhones, "555-0102", 2));
    ASSERT_EQ(0, Put(second, transaction, mName, "Grace"));
    EXPECT_EQ(int(DBTransaction::kRowStateOpen), int(transaction.GetRowState(first)));
    EXPECT_EQ(int(DBTransaction::kRowStateOpen), int(transaction.GetRowState(second)));
    EXPECT_EQ(mUser->GetTempFile(), first.GetRowPos()->GetFilePtr());
    EXPECT_EQ("Ada", Read(first, mName));
    EXPECT_EQ("555-0101", Read(first, mPhones, 1));
    EXPECT_EQ("555-0102", Read(first, mPhones, 2));
    EXPECT_EQ("Grace", Read(second, mName));
    EXPECT_EQ("name 1", Stored(1, mName));
    EXPECT_EQ("name 2", Stored(2, mName));
    // Each write is announced as a change of field data of its record.
    int changes = 0;
    for (const auto& change : mTestUser->mDataChanges) {
        EXPECT_EQ(0x1200u, change.kind);
        EXPECT_TRUE(change.ids.size() == 1 && change.field);
        ++changes;
    }
    EXPECT_EQ(4, changes);
}

// Fields written one after another through one value (whose last write vouches for the
// record's place) land as writes through a new value each time would, which look at the
// place every time: other cursors write the same records between the writes, and records
// are given back to the file's value mid-sequence, their copies taken away under the
// writing cursor. The expected values are the last ones written since each record's
// copy was made.
TEST_F(RecordEditing, WritesThroughOneValueLandAsWritesThatLookEachTime) {
    const unsigned seed = 20261230;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    DBTransaction transaction;
    std::vector<DBRecordCursor> writers = {Cursor(1), Cursor(2), Cursor(3)};
    const DBField name(*mCatalog, mName), phones(*mCatalog, mPhones);
    DBData shared;
    // Per record: field (name; phones 1, 2) -> the value the record's copy holds.
    std::map<std::pair<uint64_t, int>, std::string> expected;
    auto stored = [&](uint64_t id, int which) {
        auto it = expected.find({id, which});
        if (it != expected.end()) return it->second;
        return which == 0 ? "name " + std::to_string(id) : std::string();
    };
    for (int step = 0; step < 600; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        const uint64_t id = 1 + random() % 3;
        const int which = int(random() % 3);
        const DBField& field = which == 0 ? name : phones;
        const HBSerialKey<5>& fieldKey = which == 0 ? mName : mPhones;
        const short repetition = short(which == 0 ? 1 : which);
        const std::string text = "v" + std::to_string(step) + std::string(random() % 4 == 0 ? 300 : 2, 'x');
        switch (random() % 6) {
        case 0: {  // another cursor on the same record writes between the writer's writes
            ASSERT_EQ(0, Put(Cursor(id), transaction, fieldKey, text.c_str(), repetition));
            expected[{id, which}] = text;
            break;
        }
        case 1:  // the record's copy is given back: the file's values count again
            if (transaction.GetRowState(writers[id - 1]) == DBTransaction::kRowStateOpen) {
                (void)transaction.RemoveRow(writers[id - 1], true);
                for (int w = 0; w < 3; ++w) expected.erase({id, w});
            }
            break;
        default: {  // the writer's write through the one value
            ASSERT_EQ(0, shared.SetAsText(text, mUser->GetLocale(), field.GetDataType()));
            ASSERT_EQ(0, writers[id - 1].PutData(transaction, shared, DBFieldSpec(Table(), fieldKey, repetition),
                                                 field, nullptr, true));
            expected[{id, which}] = text;
            break;
        }
        }
        for (uint64_t r = 1; r <= 3; ++r) {
            ASSERT_EQ(stored(r, 0), Read(Cursor(r), mName)) << "record " << r;
            ASSERT_EQ(stored(r, 1), Read(Cursor(r), mPhones, 1)) << "record " << r;
            ASSERT_EQ(stored(r, 2), Read(Cursor(r), mPhones, 2)) << "record " << r;
        }
    }
    // Nothing reached the file's own records.
    for (uint64_t r = 1; r <= 3; ++r) EXPECT_EQ("name " + std::to_string(r), Stored(r, mName));
}

// The stored form of the entry under key below a position: its kind and bytes, and the
// kinds and bytes of the entries below it, in key order.
std::string StoredForm(const HBPosition& at, const HBAbstractKey& key) {
    HBPosition position(at);
    std::string value;
    StringProxy<char> bytes(value);
    const int kind = position.Peek(key, bytes);
    std::string form = std::to_string(kind) + ":" + value;
    if (kind != HBPosition::kNode) return form;
    HBPosition node;
    if (!node.GetAnchor(position, key)) return form + " unreadable";
    HBKey<HBAbstractKey::kMaxLength> below{std::in_place, 0};
    node.GetBegin();
    for (;;) {
        std::string child;
        StringProxy<char> childBytes(child);
        if (node.GetNext(below, childBytes) == HBPosition::kNoEntry) break;
        form += " [" + std::string(reinterpret_cast<const char*>(below.Bytes()), size_t(below.Length()) + 1) + "]" +
                child;
    }
    return form;
}

// Field values written through the cursor are stored as the value's own Save stores them,
// byte for byte and with the same entries below, over every kind of entry a field holds
// before (none, a short value, a long one, a big one split in chunks, an emptied one), for
// every type; each reads back the same through the writing cursor, whose copy of the
// record takes the short values as written, as through a fresh cursor.
TEST_F(RecordEditing, WritesStoreWhatSaveStoresOverEveryKindOfEntry) {
    FieldTest::Definition number, date, time, stamp;
    number.mData = kDBNumber;
    date.mData = kDBDate;
    time.mData = kDBTime;
    stamp.mData = kDBTimeStamp;
    const struct Typed {
        HBSerialKey<5> field;
        std::vector<std::string> values;
    } typed[] = {
        {mName,
         {"Ada", "", "Grace Hopper", std::string(300, 'y'), "x", std::string(9000, 'z'), "Edsger",
          "\xC3\x86r\xC3\xB8 \xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1 \xE6\xBC\xA2\xE5\xAD\x97 \xF0\x9F\x98\x80", "a\rb",
          "tab\there", std::string(127, 'q'), std::string(128, 'r'), "Barbara"}},
        {StoreField(5, number), {"42", "-2487.63", "", "0012.50", "1e3", "abc", "3", "  7 ", "-0", "99999999999999"}},
        {StoreField(6, date), {"12/31/2026", "", "1/2/1900", "2/29/2024", "7/4/1776"}},
        {StoreField(7, time), {"10:30", "", "23:59:59", "0:00:01"}},
        {StoreField(8, stamp), {"12/31/2026 10:30:00", "", "1/1/2000 0:00:00"}},
    };
    // The same values saved by the value itself under a node of the database file, apart
    // from the temporary file the writer's copy of the record is in.
    HBPosition root, model;
    ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
    Path modelPath{std::in_place, 0};
    modelPath.Append(HBSerialKey<5>(4242));
    model.SetAnchor(root, modelPath);
    DBTransaction transaction;
    const DBRecordCursor writer = Cursor(1);
    for (const Typed& each : typed) {
        const DBField field(*mCatalog, each.field);
        const DBFieldSpec spec(Table(), each.field, 1);
        HBKey<HBAbstractKey::kMaxLength> key;
        spec.GetFieldRepetitionKey(key);
        for (const std::string& text : each.values) {
            SCOPED_TRACE("field " + std::to_string(each.field.GetSerialKeyValue()) + " value '" + text.substr(0, 40) +
                         "'");
            DBData value;
            ASSERT_EQ(0, value.SetAsText(text, mUser->GetLocale(), field.GetDataType()));
            // Written as data entry and as a dependent is: checked or only cleaned.
            const bool entry = text.size() % 2 == 0;
            const DBError written = writer.PutData(transaction, value, spec, field, nullptr, entry);
            if (written != 0) continue;  // refused by its checks: nothing to compare
            // Read back before anything else is written into the file, which would drop the
            // writer's copy of the record.
            DBData mine, fresh;
            ASSERT_EQ(0, int(writer.GetData(mine, spec, field, 0, 0)));
            ASSERT_EQ(0, int(Cursor(1).GetData(fresh, spec, field, 0, 0)));
            EXPECT_EQ(ValueTest::Chars(fresh.GetAsText()), ValueTest::Chars(mine.GetAsText()));
            EXPECT_EQ(ValueTest::Chars(value.GetAsText()), ValueTest::Chars(mine.GetAsText()));
            // The value as the write left it (cleaned, checked), saved the way it always was.
            ASSERT_EQ(0, value.Save(*mUser, model, key, field.GetDataType(), Table()));
            const HBPosition* copy = writer.GetRowPos();
            ASSERT_TRUE(copy);
            EXPECT_EQ(StoredForm(model, key), StoredForm(*copy, key));
        }
    }
    model.Disassociate();
}

// A container written over the transaction's own earlier value lowers that value's
// library member only once the new value is stored: a refused store leaves the member
// and the record as they were. A value bound to the member the record holds is not
// written again.
TEST_F(RecordEditing, AReplacedContainerIsLoweredOnlyOnceTheNewOneIsStored) {
    const DBContainerLibraryMaker previousMaker = SetContainerLibraryMaker(nullptr);
    const DBContainerSaver previousSaver = SetContainerSaver(nullptr);
    DBLibrary::InstallContainerLibrary();
    FieldTest::Definition picture;
    picture.mData = kDBContainer;
    const HBSerialKey<5> photo = StoreField(5, picture);
    DBField field(*mCatalog, photo);
    const DBFieldSpec spec(Table(), photo, 1);
    DBTransaction transaction;
    const DBRecordCursor cursor = Cursor(1);
    auto put = [&](DBData& value) { return cursor.PutData(transaction, value, spec, field, nullptr, true); };
    auto putBytes = [&](const std::string& bytes) {
        DBData value;
        EXPECT_EQ(0, value.GetBinaryData(true)->Add(QuadChar("JPEG"), bytes.size(),
                                                    bytes.data()));
        return put(value);
    };
    auto member = [&] {
        DBData value;
        EXPECT_EQ(0, cursor.GetData(value, spec, field, 0, 0));
        HBSerialKey<5> key;
        key = KUnknown;
        if (value.GetBinaryData()) key = value.GetBinaryData()->GetLibraryKey();
        return key;
    };
    auto count = [&](const HBSerialKey<5>& key) {
        DBLibrary library(*mUser, Table());
        return DBLibraryMember(library, key).GetReferenceCount();
    };

    ASSERT_EQ(0, putBytes("first picture"));
    const HBSerialKey<5> first = member();
    EXPECT_EQ(1, count(first));
    ASSERT_EQ(0, putBytes("second picture"));
    const HBSerialKey<5> second = member();
    EXPECT_NE(first, second);
    EXPECT_EQ(0, count(first)) << "the replaced member is lowered";
    EXPECT_EQ(1, count(second));

    DBData bound;
    ASSERT_EQ(0, cursor.GetData(bound, spec, field, 0, 0));
    EXPECT_EQ(0, put(bound));
    EXPECT_EQ(1, count(second)) << "the same member is not stored again";

    // The new member cannot be stored (a full volume): nothing written, nothing lowered.
    SetContainerSaver([](DBBinaryData&, const DBFileUser&, const HBSerialKey<5>&) { return DBError(809); });
    const DBError refused = putBytes("third picture");
    SetContainerSaver(nullptr);
    EXPECT_EQ(809, int(refused));
    EXPECT_EQ(second, member());
    EXPECT_EQ(1, count(second)) << "the record still holds its member, counted";

    SetContainerSaver(previousSaver);
    SetContainerLibraryMaker(previousMaker);
}

// The low-space refusal is logged with the free space in KB and announced as event 33.
TEST_F(RecordEditing, LowSpaceIsLoggedAndAnnounced) {
    ASSERT_NE(HBEngine::sEngine, nullptr);
    MsgQ events;
    MsgQ* previousQueue = HBEngine::sEngine->mEventQueue.exchange(&events);
    const uint64_t mask = gDebugger.mCategoryMask.exchange(uint64_t(1) << 9);  // category 10 only
    gDebugger.mSynchronous = true;
    gDebugger.mConsoleOutput = 1;
    gDebugger.mShowTime = false;
    gDebugger.mShowThread = false;
    gFreeBytes = 20971519;
    testing::internal::CaptureStderr();
    DBTransaction transaction;
    const DBError error = Cursor(1).OpenRow(transaction);
    const std::string log = testing::internal::GetCapturedStderr();
    gDebugger.mConsoleOutput = 0;
    gDebugger.mSynchronous = false;
    gDebugger.mShowTime = true;
    gDebugger.mShowThread = true;
    gDebugger.mCategoryMask = mask;
    HBEngine::sEngine->mEventQueue = previousQueue;

    EXPECT_EQ(809, int(error));
    HBFile* temp = mUser->GetTempFile();
    ASSERT_NE(temp, nullptr);
    const std::string expected = "OpenRow kDiskFull ERROR: lock failed due to low temp disk space 20479 KB, database " +
                                 mStorage->GetUniversalPath().mName.ConvertToPlatformString() + ", temp file " +
                                 temp->GetUniversalPath().GetUserEntryFormat().ConvertToPlatformString() + "\n";
    EXPECT_NE(std::string::npos, log.find(expected)) << log;
    std::unique_ptr<Msg> message(events.TryGetMsg());
    ASSERT_NE(message, nullptr);
    const auto* event = static_cast<EngineEventMsg*>(message.get());
    EXPECT_EQ(33, event->GetMsgCode());
    EXPECT_EQ(20479u, event->mValues[0]);
    EXPECT_EQ(0xFFFFFFFFu, event->mValues[1]);
    EXPECT_EQ(0u, event->mValues[2]);
}

TEST_F(RecordEditing, WriteAndDeletePermission) {
    SelectorAccess access;
    struct Case {
        const char* what;
        bool global;
        bool readOnly;
        short flags;
        int view, edit, remove;
        bool writeable, deleteable;
    };
    const Case cases[] = {
        {"global access", true, false, 0, 0, 0, 0, true, true},
        {"global access to a read-only file", true, true, 0, 0, 0, 0, false, true},
        {"edit and delete granted", false, false, 0, 1, 1, 1, true, true},
        {"edit refused", false, false, 0, 1, 0, 1, false, true},
        {"edit needs the record readable", false, false, 0, 0, 1, 0, false, false},
        {"a read-only file refuses edits to everyone", false, true, 0, 1, 1, 1, false, true},
        {"no record checks", false, true, DBCursor::kCursorNoRecordAccessCheck, 0, 0, 0, true, true},
        {"a cached refusal", false, false, DBCursor::kCursorWriteChecked, 1, 1, 1, false, true},
        {"a cached grant", false, false, DBCursor::kCursorWriteChecked | DBCursor::kCursorWriteAllowed, 0, 0, 0, true,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        access.mView = c.view;
        access.mEdit = c.edit;
        access.mDelete = c.remove;
        if (c.global) {
            mTestUser->mGlobal = true;
            mTestUser->mPrivileges = nullptr;
        } else {
            Restrict(access);
        }
        mFile->SetReadOnly(c.readOnly);
        const DBRecordCursor cursor = Cursor(1);
        cursor.SetAccessFlags(c.flags);
        EXPECT_EQ(c.writeable, cursor.IsWriteable());
        EXPECT_EQ(c.deleteable, cursor.IsDeleteable());
        if (!c.global && c.flags == 0) {
            // The answer is kept: changing the privileges does not change it.
            access.mEdit = 1 - c.edit;
            EXPECT_EQ(c.writeable, cursor.IsWriteable());
        }
    }
}

// Values written go to the transaction's copy in the temporary file; the cursor reads them
// back there while the database file keeps the committed values.
// A global field is written into the table's global-fields record, also while the record
// set is in error; a record field then answers the set's error; a field of another table
// goes through the related set, which answers that no relationship leads there.
TEST_F(RecordEditing, WritesReachTheRecordThatHoldsTheField) {
    DBTransaction transaction;
    DBRowSetPtr broken(new CursorTest::MemoryRowSet(mUser.get(), Table(), {1, 2, 3}, {}, DBError(8)));
    DBRecordCursor cursor;
    cursor.SetRowSet(broken);
    cursor.Set(Rid(1));
    EXPECT_EQ(0, int(Put(cursor, transaction, mGlobal, "shared")));
    EXPECT_EQ("shared", Read(Cursor(2), mGlobal)) << "every record sees the global value";
    EXPECT_EQ(8, int(Put(cursor, transaction, mName, "x")));
    EXPECT_EQ(int(DBTransaction::kRowStateNone), int(transaction.GetRowState(cursor)));

    StoreField(7, {}, OtherTable());
    RefCountedObjPtr<DBFieldCatalog> other(new DBFieldCatalog(*mUser, OtherTable(), false));
    DBField related(*other, FieldKey(7));
    DBData value;
    ASSERT_EQ(0, value.SetAsText(std::string("x"), mUser->GetLocale(), kDBText));
    EXPECT_EQ(DBRelatedSet::kNoRelationPath,
              int(Cursor(1).PutData(transaction, value, DBFieldSpec(OtherTable(), FieldKey(7), 1), related, nullptr,
                                    true)));
    EXPECT_EQ(int(DBTransaction::kRowStateNone), int(transaction.GetRowState(Cursor(1))));
}

// Before the first record, with no related record to create, nothing is written.
TEST_F(RecordEditing, NoRecordToWriteInto) {
    DBTransaction transaction;
    DBRecordCursor cursor;
    cursor.SetRowSet(DBRowSetPtr(new CursorTest::MemoryRowSet(mUser.get(), Table(), {1, 2, 3})));
    EXPECT_EQ(101, int(Put(cursor, transaction, mName, "x")));
    cursor.Set(DBRow::MakeKey(KEnd));
    EXPECT_EQ(101, int(Put(cursor, transaction, mName, "x")));
}

TEST_F(RecordEditing, FlushForgetsTheRecordPositions) {
    const DBRecordCursor cursor = Cursor(1);
    ASSERT_EQ(0, cursor.SetupRowPos(false, false));
    ASSERT_TRUE(cursor.GetRowPos()->IsValid());
    cursor.Flush();
    EXPECT_FALSE(cursor.GetRowPos()->IsValid());
    EXPECT_EQ("name 1", Read(cursor, mName)) << "the next read anchors again";
}

// The fixed clock the dependency tests date auto-entered values by, against the C++
// library's civil calendar (day 1 is 1 January of the year 1).
TEST(FixedDay, PutsTheClockOnTheDayAndBackAfterwards) {
    using namespace std::chrono;
    const struct {
        int year, month, day;
    } days[] = {{2000, 2, 29}, {1900, 3, 1}, {2026, 1, 1}};
    for (const auto& d : days) {
        const long long expected =
            (sys_days(year(d.year) / d.month / d.day) - sys_days(year(1) / 1 / 1)).count() + 1;
        {
            CursorTest::FixedDay fixed(d.year, d.month, d.day);
            DateTime now;
            now.Now();
            EXPECT_EQ(expected, now.GetDaysSinceEpoch()) << d.year << "-" << d.month << "-" << d.day;
            EXPECT_EQ(12, now.GetHour());
        }
        EXPECT_EQ(nullptr, DateTime::SetLocalClock(nullptr)) << "the system clock is back";
    }
}

}  // namespace
}  // namespace Quarn
