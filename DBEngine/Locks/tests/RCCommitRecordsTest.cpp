#include <unistd.h>
// Commits of hosted files (call 270): the request's own fields and the reply's typed from
// the call's tables, the host's refusals of callers it must not act for, and a guest's
// commit applied by a host in this process under the guest's record locks.

#include "DBEngine/Locks/RCCommitRecords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Catalogs/tests/CatalogTestSupport.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Fields/RCFieldCalls.h"
#include "DBEngine/Fields/tests/HostedCallTest.h"
#include "DBEngine/Locks/DBLockMgr.h"
#include "DBEngine/Locks/DBNotifications.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Locks/HostTableCommit.h"
#include "DBEngine/Locks/tests/RunningLockMgr.h"
#include "DBEngine/Schema/DBAccess.h"
#include "DBEngine/Schema/DBPrivileges.h"
#include "DBEngine/Schema/DBUserAccount.h"
#include "DBEngine/Sessions/tests/HostedFileFixture.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "DBEngine/Sets/tests/IndexPostings.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/Values/DBData.h"
#include "DBEngine/Values/tests/ValueTestSupport.h"
#include "DBEngine/Sessions/NetGuestAccess.h"
#include "HBAM/Tree/HBChecker.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBAM.h"
#include "HBAM/Positions/HBAMSlot.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Remote/RCConnection.h"
#include "Support/Runtime/Errors.h"

namespace Quarn::FieldTest {
namespace {

using namespace WireBytes;
using Path = HBKey<HBAbstractKey::kMaxLength>;

constexpr uint32_t kTransaction = 0x0A0B0C0D;

class RCCommitRecordsTest : public HostedCallTest<> {
protected:
    void SetUp() override {
        HostedCallTest::SetUp();
        RegisterCommitRecordsCalls(mHostMap);
        mRunning = std::make_unique<LockTest::RunningLockMgr>();
        mScripted = DBLockManager::Install(nullptr);  // the host's own lock manager answers
        mSerial = mFile->GetStorageFile()->mSerialNumber;
        // Record 5 of the table, as the file holds it.
        HBPosition root;
        ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        HBPosition record(root, RecordPath(5));
        ASSERT_TRUE(record.Put(HBSerialKey<5>(1), "old", 3));
        mArea = std::make_unique<HBTempPosition>();
    }
    void TearDown() override {
        mArea.reset();
        if (DBLockMgr* manager = DBLockMgr::GetLockMgr()) manager->KillAllLocks();
        DBLockManager::Install(mScripted);
        mRunning.reset();
        HostedCallTest::TearDown();
    }
    static Path RecordPath(uint64_t id) {
        Path path{std::in_place, 0};
        path.Concat(kTable, KItems, HBSerialKey<9>(id));
        return path;
    }
    // The guest logged in again under an account of its own whose privilege set gives
    // the table the levels given (1 allowed, 0 not), without full access.
    // fields: levels of single fields of the table (1 hidden, 2 view only), written into
    // the set's own entry for the table.
    // create: the level for new records (0, refused, unless given).
    void LogInWithTableAccess(int edit, int remove, const std::vector<std::pair<int, unsigned char>>& fields = {},
                              int create = 0) {
        DBPrivilegesCatalog& sets = *mHostUser->GetPrivilegesCatalogObject();
        if (!sets.Exists()) {
            ASSERT_EQ(0, int(sets.Create(nullptr)));
            ASSERT_EQ(0, int(sets.Commit(true, nullptr)));
        }
        DBPrivilegeSet set(sets, KUnknown);
        ASSERT_EQ(0, int(set.Create(nullptr)));
        ASSERT_EQ(0, int(set.SetName(unistring((L"clerks " + std::to_wstring(++mSets)).c_str()))));
        DBAccess access;
        access.SetLevel(DBAccess::kView, 1);
        access.SetLevel(DBAccess::kEdit, edit);
        access.SetLevel(DBAccess::kDelete, remove);
        access.SetLevel(DBAccess::kCreate, create);
        access.SetFieldAccess(3);  // every field modifiable
        set.SetDefaultTableAccess(access);
        ASSERT_EQ(0, int(set.Commit(true, nullptr)));
        HBSerialKey<7> setKey{std::in_place, 0};
        setKey = set.GetKey();
        if (!fields.empty()) {
            HBPosition root;
            ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
            Path entry{std::in_place, 0};
            entry.Concat(KPrivileges, KItems, setKey);
            entry.Append(KItems);
            entry.Append(kTable);
            const unsigned char type[2] = {uint8_t(1 << 4 | edit << 2 | remove), 3};
            HBPosition node(root, entry);
            ASSERT_TRUE(node.Put(KType, type, 2));
            HBPosition levels(node, KItems);
            for (const auto& [field, level] : fields) ASSERT_TRUE(levels.Put(HBSerialKey<5>(field), &level, 1));
        }

        DBUserAccountCatalog& accounts = *mHostUser->GetUserAccountCatalog();
        if (!accounts.Exists()) {
            ASSERT_EQ(0, int(accounts.Create(nullptr, unistring(L"secret"))));
            ASSERT_EQ(0, int(accounts.Commit(true, nullptr)));
        }
        DBUserAccount account(accounts, KUnknown);
        ASSERT_EQ(0, int(account.Create(nullptr)));
        ASSERT_EQ(0, int(account.SetName(unistring((L"clerk " + std::to_wstring(mSets)).c_str()))));
        account.SetPrivilegesKey(setKey);
        ASSERT_EQ(0, int(account.SetPassword(unistring(L"pw"), false)));
        ASSERT_EQ(0, int(account.Commit(true, nullptr)));

        DropLogin(mRecord);
        DBAuthenticationInfo login;
        login.SetToUserNamePassword(unistring(L"clerk"), unistring());
        mRecord = new NetGuestFile(login, account.GetKey(), *mHostUser, kGuestSession, mHost.get());
        ASSERT_TRUE(NetHostSession::Get(true)->AddGuestFile(mRecord, nullptr));
        ASSERT_FALSE(mRecord->HasGlobalAccess());
    }
    // The guest's area: record 5 opened with field 1 touched.
    void OpenRow() {
        Path rows{std::in_place, 0};
        rows.Concat(kTable, KItems, HBSerialKey<9>(5));
        HBPosition row(*mArea, rows);
        ASSERT_TRUE(row.Put(HBSerialKey<5>(1), nullptr, 0));
    }
    // The edited record where the guest uploaded it: its area on the host.
    void Uploaded(const char* value) {
        HBPosition area(mRecord->GetRecordId());
        ASSERT_TRUE(area.IsValid());
        HBPosition record(area, RecordPath(5));
        ASSERT_TRUE(record.Put(HBSerialKey<5>(1), value, uint32_t(std::strlen(value))));
    }
    // The guest's record lock as the host holds it for the guest's transaction.
    void GuestLock(uint64_t id = 5) {
        const RefCountedObjPtr<DBLockPathObj> target = DBLockPathObj::Make(mSerial, RecordPath(id), 0);
        ASSERT_EQ(0, int(mRunning->Get().LocalLock(9, 0, Holder(), *target, nullptr, 0)));
    }
    DBLockUser Holder() const { return DBLockUser(kGuestSession, kTransaction, mHost.get()); }
    bool HoldsRecordLock() {
        const RefCountedObjPtr<DBLockPathObj> target = DBLockPathObj::Make(mSerial, RecordPath(5), 0);
        return mRunning->Get().Holds(Holder(), *target, 9);
    }
    std::string Stored(uint64_t id = 5) {
        HBPosition root;
        EXPECT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        Path field{std::in_place, 0};
        field.Concat(RecordPath(id), HBSerialKey<5>(1));
        char bytes[16];
        uint32_t size = 0;
        if (root.Get(field, bytes, size, sizeof bytes) != HBPosition::kValue) return "<none>";
        return std::string(bytes, size);
    }
    DBError Commit(uint8_t flags = RCCommitRecords::kSynchronous) {
        return RCCommitRecords::Call(*mGuestUser, kTransaction, *mArea, flags);
    }

    std::unique_ptr<LockTest::RunningLockMgr> mRunning;
    DBLockManager* mScripted = nullptr;
    int32_t mSerial = 0;
    std::unique_ptr<HBTempPosition> mArea;
    int mSets = 0;
};

TEST_F(RCCommitRecordsTest, RegistersTheCallByName) { EXPECT_EQ(mHostMap.GetTransactionName(270), "Host Commit"); }

// The request ends with the call's own fields (flags, transaction, session, the host's id
// of the file) and the reply with the error code and count; a commit the host applied
// whole answers zeros.
TEST_F(RCCommitRecordsTest, TheCallsOwnFieldsHaveTheirWireForm) {
    OpenRow();
    Uploaded("new");
    GuestLock();
    ASSERT_EQ(0, int(Commit()));
    const Bytes tail = Cat({{0x01}, Be32(kTransaction), Be32(kGuestSession), Be32(mFileId)});
    ASSERT_GE(mRequest.size(), tail.size());
    EXPECT_EQ(tail, Bytes(mRequest.end() - long(tail.size()), mRequest.end()));
    EXPECT_EQ(RCCommitRecords::kCapacity, mRequestCapacity);
    EXPECT_EQ("new", Stored());
    EXPECT_FALSE(HoldsRecordLock()) << "the lock went back with the change";

    // The host's reply to the same request once the lock is gone: code 8000, one failure.
    const Bytes reply = Dispatch(mRequest, RCCommitRecords::kCapacity);
    ASSERT_GE(reply.size(), 4u);
    EXPECT_EQ(Cat({Be16(8000), Be16(1)}), Bytes(reply.end() - 4, reply.end()));
}

// The host writes a record only for a guest that holds its lock: the count of failures
// comes back as an ErrorCount with the last code.
TEST_F(RCCommitRecordsTest, ARecordTheGuestNeverLockedIsNotWritten) {
    OpenRow();
    Uploaded("forged");
    const DBError error = Commit();
    EXPECT_EQ(8000, int(error));
    ErrorCount count;
    ASSERT_TRUE(count.Retrieve(error));
    EXPECT_EQ(1, count.mOrdinal);
    EXPECT_EQ("old", Stored());
}

// Callers the host must not act for are refused with 18, and the full-access flag without
// full access with 200; nothing is written and the guest's lock stays.
TEST_F(RCCommitRecordsTest, RefusedCallersChangeNothing) {
    OpenRow();
    Uploaded("new");
    GuestLock();
    for (Stranger who : kStrangers) {
        SCOPED_TRACE(Describe(who));
        ActAs(who);
        EXPECT_EQ(18, int(Commit()));
        EXPECT_EQ("old", Stored());
    }
    Restore();
    GuestLock();
    mRecord->SetGlobalAccess(false);
    EXPECT_EQ(200, int(Commit(RCCommitRecords::kSynchronous | RCCommitRecords::kFullAccess)));
    EXPECT_EQ("old", Stored());
    EXPECT_TRUE(HoldsRecordLock());
}

// A guest without full access changes a record only as its privilege set allows for the
// table: a refused change leaves the record and the guest's lock as they were.
TEST_F(RCCommitRecordsTest, TheGuestsTableAccessDecidesWhatItsCommitMayChange) {
    struct Case {
        const char* what;
        int edit, remove;
        bool deleteRow;
        int code;
        const char* stored;
    };
    const Case cases[] = {
        {"an edit the set allows", 1, 0, false, 0, "new"},
        {"an edit the set refuses", 0, 1, false, DBError::kNoRecordAccess, "old"},
        {"a deletion the set refuses", 1, 0, true, DBError::kNoRecordAccess, "old"},
        {"a deletion the set allows", 0, 1, true, 0, "<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogInWithTableAccess(c.edit, c.remove);
        mArea->DeleteBelow();
        if (c.deleteRow) {
            Path rows{std::in_place, 0};
            rows.Concat(kTable, KItems);
            HBPosition node(*mArea, rows);
            const unsigned char deleted = 3;
            ASSERT_TRUE(node.Put(HBSerialKey<9>(5), &deleted, 1));
        } else {
            OpenRow();
            Uploaded("new");
        }
        GuestLock();
        EXPECT_EQ(c.code, int(Commit()));
        EXPECT_EQ(c.stored, Stored());
        EXPECT_EQ(c.code != 0, HoldsRecordLock());
        // The record as it was, for the next case.
        if (DBLockMgr* manager = DBLockMgr::GetLockMgr()) manager->KillAllLocks();
        HBPosition root;
        ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        HBPosition record(root, RecordPath(5));
        ASSERT_TRUE(record.Put(HBSerialKey<5>(1), "old", 3));
    }
}

// A guest's edited copy holds only the fields it may view: the commit keeps the stored
// values of the others, and a copy that changes a field the guest may only view (201) or
// may not view (202), listed as touched or not, changes nothing.
TEST_F(RCCommitRecordsTest, AGuestsEditKeepsTheFieldsItCannotSeeAndChangesNoneItMayNot) {
    const HBSerialKey<5> name(1), seen(2), hidden(3);
    auto stored = [&](const HBSerialKey<5>& field) {
        HBPosition root;
        EXPECT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        Path key{std::in_place, 0};
        key.Concat(RecordPath(5), field);
        char bytes[16];
        uint32_t size = 0;
        return root.Get(key, bytes, size, sizeof bytes) == HBPosition::kValue ? std::string(bytes, size)
                                                                               : std::string("<none>");
    };
    struct Case {
        const char* what;
        const char* seenCopy;    // the view-only field in the copy (null: left out)
        const char* hiddenCopy;  // the hidden field in the copy (null: left out)
        int code;
    };
    const Case cases[] = {
        {"an honest edit", "seen", nullptr, 0},
        {"a view-only field poked", "poked", nullptr, NetGuestAccess::kFieldNotModifiable},
        {"a view-only field dropped", nullptr, nullptr, NetGuestAccess::kFieldNotModifiable},
        {"a hidden field poked", "seen", "poked", DBError::kNoFieldAccess},
        {"a hidden field sent as it is", "seen", "secret", 0},
    };
    LogInWithTableAccess(1, 0, {{2, 2}, {3, 1}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HBPosition root;
        ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        HBPosition record(root, RecordPath(5));
        ASSERT_TRUE(record.Put(name, "old", 3) && record.Put(seen, "seen", 4) && record.Put(hidden, "secret", 6));
        record.Disassociate();
        mArea->DeleteBelow();
        OpenRow();
        HBPosition area(mRecord->GetRecordId());
        HBPosition copy(area, RecordPath(5));
        ASSERT_TRUE(copy.DeleteBelow());
        ASSERT_TRUE(copy.Put(name, "new", 3));
        if (c.seenCopy) {
            ASSERT_TRUE(copy.Put(seen, c.seenCopy, uint32_t(std::strlen(c.seenCopy))));
        }
        if (c.hiddenCopy) {
            ASSERT_TRUE(copy.Put(hidden, c.hiddenCopy, uint32_t(std::strlen(c.hiddenCopy))));
        }
        copy.Disassociate();
        GuestLock();
        EXPECT_EQ(c.code, int(Commit()));
        EXPECT_EQ(c.code == 0 ? "new" : "old", stored(name));
        EXPECT_EQ("seen", stored(seen));
        EXPECT_EQ("secret", stored(hidden)) << "the hidden field keeps its value";
        EXPECT_EQ(c.code != 0, HoldsRecordLock());
        if (DBLockMgr* manager = DBLockMgr::GetLockMgr()) manager->KillAllLocks();
    }
}

// An uploaded area that is no transaction area is refused before anything is read.
TEST_F(RCCommitRecordsTest, TheUploadedAreaIsCheckedFirst) {
    struct Case {
        const char* what;
        Path key;
        Bytes value;
    };
    Path badState{std::in_place, 0}, occurrence{std::in_place, 0}, longRow{std::in_place, 0};
    badState.Concat(kTable, KItems, HBSerialKey<9>(5));
    occurrence.Concat(HBSerialKey<5>(1065090), KItems, HBSerialKey<9>(5));
    longRow.Concat(kTable, KItems, HBSerialKey<9>(5), HBSerialKey<5>(1));
    const Case cases[] = {
        {"a state that is none of 1 to 3", badState, {7}},
        {"a state of two bytes", badState, {1, 1}},
        {"a table occurrence", occurrence, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mArea->DeleteBelow();
        ASSERT_TRUE(mArea->Put(c.key, c.value.data(), uint32_t(c.value.size())));
        EXPECT_FALSE(RCCommitRecords::IsSoundArea(*mArea));
        EXPECT_EQ(RCTransaction::kBadBuffer, int(Commit()));
        EXPECT_EQ("old", Stored());
    }
    mArea->DeleteBelow();
    OpenRow();
    EXPECT_TRUE(RCCommitRecords::IsSoundArea(*mArea));
}

// The check of an uploaded area against the walk by positions it stands in for: random
// areas of tables whose rows are states of every length and value (big ones among them),
// open rows with fields, rows under keys that are no record ids, a table over the rows'
// limit of fields, and a walk that finds the fault at its first, middle or last row.
bool SoundByPositions(const HBPosition& fileNode) {
    HBKey<255> table{std::in_place, 0};
    NullBlobProxy nothing;
    HBPosition tables(fileNode);
    tables.GetBegin();
    for (int found; (found = tables.GetNext(table, nothing)) != HBPosition::kNoEntry;) {
        if (found != HBPosition::kNode || table.Length() > 5 || table.SubKeyCount() != 1 ||
            !table.IsValidSerialKey() || !(DBTableAlias::IsBaseTable(table) || DBTableAlias::IsTemporaryTable(table)))
            return false;
        HBPosition node, rows;
        if (!node.GetAnchor(fileNode, table)) return false;
        if (!rows.GetAnchor(node, KItems)) continue;
        HBKey<255> rid{std::in_place, 0};
        unsigned char state[2];
        uint32_t size = 0;
        rows.GetBegin();
        for (int step; (step = rows.GetNext(rid, state, size, sizeof state)) != HBPosition::kNoEntry;) {
            if (rid.Length() > 9 || rid.SubKeyCount() != 1 || !rid.IsValidSerialKey()) return false;
            if (step == HBPosition::kNode) {
                HBPosition fields;
                if (!fields.GetAnchor(rows, rid)) return false;
                HBKey<255> field{std::in_place, 0};
                size_t touched = 0;
                fields.GetBegin();
                while (fields.GetNext(field, nothing) != HBPosition::kNoEntry)
                    if (++touched > RCCommitRecords::kMaxFields) return false;
                continue;
            }
            if (size != 1 || (state[0] != DBTransaction::kRowStateNew && state[0] != DBTransaction::kRowStateDeleted &&
                              state[0] != DBTransaction::kRowStateNone))
                return false;
        }
    }
    return true;
}

TEST_F(RCCommitRecordsTest, TheAreaCheckAnswersAsAWalkByPositions) {
    const unsigned seed = 4242;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const std::string big(30000, 'b');
    unsigned sound = 0;
    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        mArea->DeleteBelow();
        const int tables = 1 + int(random() % 3);
        // Now and then one fault, at a row drawn anywhere in the area.
        const bool faulty = random() % 2 == 0;
        int rowsInAll = 0;
        std::vector<int> counts;
        for (int t = 0; t < tables; ++t) counts.push_back(int(random() % 400));
        for (int c : counts) rowsInAll += c;
        const int faultAt = faulty && rowsInAll > 0 ? int(random() % rowsInAll) : -1;
        int row = 0;
        for (int t = 0; t < tables; ++t) {
            const HBSerialKey<5> table{std::in_place, 3, 2, 0x80, static_cast<unsigned char>(0x01 + t)};
            Path items{std::in_place, 0};
            items.Concat(table, KItems);
            HBPosition rows(*mArea, items);
            ASSERT_TRUE(rows.IsValid());
            for (int n = 0; n < counts[t]; ++n, ++row) {
                const HBSerialKey<9> rid(uint64_t(1 + n * 3 + random() % 3));
                if (row != faultAt) {
                    if (random() % 8 == 0) {
                        HBPosition open(rows, rid);
                        for (int f = int(random() % 5); f > 0; --f)
                            ASSERT_TRUE(open.Put(HBSerialKey<5>(uint64_t(f)), nullptr, 0));
                        continue;
                    }
                    const unsigned char states[] = {DBTransaction::kRowStateNone, DBTransaction::kRowStateNew,
                                                    DBTransaction::kRowStateDeleted};
                    const unsigned char state = states[random() % 3];
                    ASSERT_TRUE(rows.Put(rid, &state, 1));
                    continue;
                }
                switch (random() % 6) {
                case 0: {
                    const unsigned char state = DBTransaction::kRowStateOpen;  // a node's state as a value
                    ASSERT_TRUE(rows.Put(rid, &state, 1));
                    break;
                }
                case 1: ASSERT_TRUE(rows.Put(rid, "\x01\x01", 2)); break;
                case 2: ASSERT_TRUE(rows.Put(rid, nullptr, 0)); break;
                case 3: ASSERT_TRUE(rows.Put(rid, big.data(), uint32_t(big.size()))); break;
                case 4: {
                    // A key of two sub-keys where a record id goes.
                    Path two{std::in_place, 0};
                    two.Concat(rid, HBSerialKey<5>(1));
                    const unsigned char state = 1;
                    ASSERT_TRUE(rows.Put(two, &state, 1));
                    break;
                }
                default: {
                    HBPosition open(rows, rid);
                    for (uint64_t f = 1; f <= RCCommitRecords::kMaxFields + 1; ++f)
                        ASSERT_TRUE(open.Put(HBSerialKey<5>(f), nullptr, 0));
                    break;
                }
                }
            }
        }
        const bool expected = SoundByPositions(*mArea);
        sound += expected;
        EXPECT_EQ(RCCommitRecords::IsSoundArea(*mArea), expected);
    }
    EXPECT_GT(sound, 30u) << "sound areas among them";
    EXPECT_LT(sound, 140u) << "faulty areas among them";
}

// The guest's uploaded copies go once their rows are committed, and only theirs: the
// copies of rows refused for want of the record's lock, of deleted rows and of no row at
// all stay in the guest's area. Rows of every state in random order, more of them than
// one run of deletions takes.
TEST_F(RCCommitRecordsTest, OnlyTheCommittedRowsUploadedCopiesLeaveTheGuestsArea) {
    const unsigned seed = 77;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    enum Kind { kNew, kOpen, kUnlocked, kDeleted, kStray, kNoCopy, kKinds };
    const HBSerialKey<5> field(1);
    Path rowsPath{std::in_place, 0};
    rowsPath.Concat(kTable, KItems);
    HBPosition root, area(mRecord->GetRecordId());
    ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
    ASSERT_TRUE(area.IsValid());
    HBPosition rows(*mArea, rowsPath);
    std::map<uint64_t, Kind> kinds;
    for (uint64_t id = 10; id < 10 + 1300; ++id) {
        const Kind kind = Kind(random() % kKinds);
        kinds[id] = kind;
        const HBSerialKey<9> rid(id);
        const std::string edited = "new " + std::to_string(id);
        if (kind == kOpen || kind == kUnlocked || kind == kDeleted) {
            HBPosition record(root, RecordPath(id));
            ASSERT_TRUE(record.Put(field, "old", 3));
        }
        if (kind == kOpen || kind == kUnlocked) {
            HBPosition row(rows, rid);
            ASSERT_TRUE(row.Put(field, nullptr, 0));
        } else if (kind != kStray) {
            const unsigned char state = kind == kDeleted ? 3 : 1;
            ASSERT_TRUE(rows.Put(rid, &state, 1));
        }
        if (kind != kNoCopy) {
            HBPosition copy(area, RecordPath(id));
            ASSERT_TRUE(copy.Put(field, edited.data(), uint32_t(edited.size())));
        }
        if (kind != kUnlocked && kind != kStray) GuestLock(id);
    }
    rows.Disassociate();

    const DBError error = Commit();
    ErrorCount count;
    ASSERT_TRUE(count.Retrieve(error)) << int(error);
    int failures = 0;
    for (const auto& [id, kind] : kinds) failures += kind == kUnlocked || kind == kNoCopy;
    EXPECT_EQ(failures, count.mOrdinal);

    std::set<uint64_t> copies;
    HBPosition items;
    ASSERT_TRUE(items.GetAnchor(area, rowsPath));
    items.GetBegin();
    HBSerialKey<9> rid{std::in_place, 0};
    NullBlobProxy nothing;
    while (items.GetNext(rid, nothing) != HBPosition::kNoEntry) copies.insert(rid.GetSerialKeyValue());
    items.Disassociate();
    for (const auto& [id, kind] : kinds) {
        SCOPED_TRACE("record " + std::to_string(id) + " of kind " + std::to_string(int(kind)));
        const bool kept = kind == kUnlocked || kind == kDeleted || kind == kStray;
        EXPECT_EQ(kept, copies.count(id) == 1);
        const std::string stored = kind == kNew || kind == kOpen ? "new " + std::to_string(id)
                                   : kind == kUnlocked           ? "old"
                                                                 : "<none>";
        EXPECT_EQ(stored, Stored(id));
        copies.erase(id);
    }
    EXPECT_TRUE(copies.empty()) << "a copy the test never made";
}

// A table's spent copies that are all its node in the guest's area holds go in one
// deletion below the node; the same commit with the copies deleted entry by entry (the path
// that deletion replaces) leaves the same copies, records and failures, and the node itself
// stays. Cases where every copy is spent (in one run of deletions or more) lie beside cases
// where a copy stays: a refused row's, a deleted row's, or one of no row at all, first or last.
TEST_F(RCCommitRecordsTest, SpentCopiesDeletedTogetherLeaveTheAreaAsDeletedOneByOne) {
    enum Kind { kNew, kOpen, kUnlocked, kDeleted, kStray };
    const HBSerialKey<5> field(1);
    Path rowsPath{std::in_place, 0};
    rowsPath.Concat(kTable, KItems);
    constexpr uint64_t kFirst = 10;
    struct Case {
        const char* what;
        uint64_t count;
        std::vector<std::pair<uint64_t, Kind>> others;  // offsets from the first row; the rest are new
    };
    const Case cases[] = {
        {"one new row", 1, {}},
        {"new and opened rows, every copy spent", 300, {{3, kOpen}, {150, kOpen}, {299, kOpen}}},
        {"more rows than one run of deletions takes", 1300, {{700, kOpen}}},
        {"a refused row first", 300, {{0, kUnlocked}}},
        {"a refused row last", 300, {{299, kUnlocked}}},
        {"a deleted row's copy among them", 300, {{120, kDeleted}}},
        {"a copy of no row first", 300, {{0, kStray}}},
        {"a copy of no row last", 300, {{299, kStray}}},
        {"a copy of no row past a full run", 1300, {{1299, kStray}}},
    };
    struct Outcome {
        int code = 0, failures = 0;
        bool node = false;  // the table's node in the area is there
        std::map<uint64_t, std::string> copies, stored;
    };
    auto run = [&](const Case& c, bool together) {
        if (DBLockMgr* manager = DBLockMgr::GetLockMgr()) manager->KillAllLocks();
        mArea->DeleteBelow();
        HBPosition root, area(mRecord->GetRecordId());
        EXPECT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        EXPECT_TRUE(area.IsValid());
        area.DeleteBelow();
        for (uint64_t id = kFirst; id < kFirst + c.count; ++id) root.Delete(RecordPath(id));
        std::map<uint64_t, Kind> kinds;
        for (uint64_t n = 0; n < c.count; ++n) kinds[kFirst + n] = kNew;
        for (const auto& [offset, kind] : c.others) kinds[kFirst + offset] = kind;
        HBPosition rows(*mArea, rowsPath);
        for (const auto& [id, kind] : kinds) {
            const HBSerialKey<9> rid(id);
            if (kind == kOpen || kind == kDeleted) {
                HBPosition record(root, RecordPath(id));
                EXPECT_TRUE(record.Put(field, "old", 3));
            }
            if (kind == kOpen) {
                HBPosition row(rows, rid);
                EXPECT_TRUE(row.Put(field, nullptr, 0));
            } else if (kind != kStray) {
                const unsigned char state = kind == kDeleted ? DBTransaction::kRowStateDeleted
                                                             : DBTransaction::kRowStateNew;
                EXPECT_TRUE(rows.Put(rid, &state, 1));
            }
            const std::string text = "copy " + std::to_string(id);
            HBPosition copy(area, RecordPath(id));
            EXPECT_TRUE(copy.Put(field, text.data(), uint32_t(text.size())));
            if (kind != kUnlocked && kind != kStray) GuestLock(id);
        }
        rows.Disassociate();

        HostTableCommit::DeleteSpentCopiesTogether(together);
        const DBError error = Commit();
        HostTableCommit::DeleteSpentCopiesTogether(true);
        Outcome out;
        out.code = int(error);
        ErrorCount count;
        if (count.Retrieve(error)) out.failures = count.mOrdinal;
        EXPECT_EQ(HBChecker::VerifyAllPages(mStorage.get(), nullptr), 0);
        HBAMSlot* slot = HBAM::SlotOf(area.mLocalId);
        EXPECT_TRUE(slot && slot->mFile);
        if (slot && slot->mFile) {
            EXPECT_EQ(HBChecker::VerifyAllPages(slot->mFile, nullptr), 0);
        }
        out.node = area.Get(rowsPath) == HBPosition::kNode;
        HBPosition copies;
        if (copies.GetAnchor(area, rowsPath)) {
            HBSerialKey<9> rid{std::in_place, 0};
            NullBlobProxy nothing;
            copies.GetBegin();
            while (copies.GetNext(rid, nothing) != HBPosition::kNoEntry) {
                HBPosition copy(copies, rid);
                char bytes[32];
                uint32_t size = 0;
                out.copies[rid.GetSerialKeyValue()] =
                    copy.Get(field, bytes, size, sizeof bytes) == HBPosition::kValue ? std::string(bytes, size)
                                                                                     : "<no value>";
            }
        }
        copies.Disassociate();
        for (const auto& [id, kind] : kinds) out.stored[id] = Stored(id);
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome oneByOne = run(c, false);
        const Outcome together = run(c, true);
        EXPECT_EQ(oneByOne.code, together.code);
        EXPECT_EQ(oneByOne.failures, together.failures);
        EXPECT_TRUE(oneByOne.node);
        EXPECT_TRUE(together.node) << "the table's node stays in the area";
        EXPECT_EQ(oneByOne.copies, together.copies);
        EXPECT_EQ(oneByOne.stored, together.stored);
        // The copies that stay are those of the rows not written.
        size_t kept = 0;
        for (const auto& [offset, kind] : c.others) kept += kind == kUnlocked || kind == kDeleted || kind == kStray;
        EXPECT_EQ(kept, together.copies.size());
    }
}

// A guest's new rows go to the file in batches made together page by page; the same
// commit with each row copied one by one (the path the batches replace) leaves the same
// records, master list, locks and copies and answers the same failures, whether the guest
// may create records or not. New rows of short values, of long ones and of several fields
// lie among rows the guest holds no lock on, rows without an uploaded copy and opened
// records; the file passes the page checker after each.
TEST_F(RCCommitRecordsTest, NewRowsMadeTogetherEndAsRowsCopiedOneByOne) {
    enum Kind { kNew, kLong, kTwoFields, kUnlocked, kNoCopy, kOpen, kKinds };
    constexpr uint64_t kFirst = 10, kCount = 900;
    const HBSerialKey<5> field(1), second(2);
    Path rowsPath{std::in_place, 0};
    rowsPath.Concat(kTable, KItems);
    const Path masterPath = CatalogTest::MakePath({&kTable, &KMasterList});
    std::mt19937 random(191);
    std::map<uint64_t, Kind> kinds;
    for (uint64_t id = kFirst; id < kFirst + kCount; ++id) {
        const unsigned draw = random() % 20;
        kinds[id] = draw < 12 ? kNew : Kind(1 + draw % (kKinds - 1));
    }
    struct Outcome {
        int code = 0, failures = 0;
        std::map<uint64_t, std::map<std::string, std::string>> records;  // field key -> value
        std::vector<uint64_t> master;
        std::set<uint64_t> locked, copies;
    };
    auto entriesOf = [](HBPosition& parent, const HBSerialKey<9>& rid) {
        std::map<std::string, std::string> entries;
        HBPosition record;
        if (!record.GetAnchor(parent, rid)) return entries;
        HBKey<255> key{std::in_place, 0};
        std::string bytes;
        StringProxy<char> proxy(bytes);
        record.GetBegin();
        while (record.GetNext(key, proxy) != HBPosition::kNoEntry) {
            entries[std::string(reinterpret_cast<const char*>(key.Bytes()), key.Length() + 1u)] = bytes;
            bytes.clear();
        }
        record.Disassociate();
        return entries;
    };
    auto run = [&](bool together) {
        // The file, the areas and the locks as before any commit.
        if (DBLockMgr* manager = DBLockMgr::GetLockMgr()) manager->KillAllLocks();
        mArea->DeleteBelow();
        HBPosition root, area(mRecord->GetRecordId());
        EXPECT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        EXPECT_TRUE(area.IsValid());
        for (uint64_t id = kFirst; id < kFirst + kCount; ++id) root.Delete(RecordPath(id));
        root.Delete(masterPath);
        area.DeleteBelow();
        HBPosition rows(*mArea, rowsPath);
        for (const auto& [id, kind] : kinds) {
            const HBSerialKey<9> rid(id);
            const std::string text = "new " + std::to_string(id);
            if (kind == kOpen) {
                HBPosition record(root, RecordPath(id));
                EXPECT_TRUE(record.Put(field, "old", 3));
                HBPosition row(rows, rid);
                EXPECT_TRUE(row.Put(field, nullptr, 0));
            } else {
                const unsigned char state = DBTransaction::kRowStateNew;
                EXPECT_TRUE(rows.Put(rid, &state, 1));
            }
            if (kind != kNoCopy) {
                HBPosition copy(area, RecordPath(id));
                const std::string value = kind == kLong ? std::string(700, char('a' + id % 26)) : text;
                EXPECT_TRUE(copy.Put(field, value.data(), uint32_t(value.size())));
                if (kind == kTwoFields) {
                    EXPECT_TRUE(copy.Put(second, "two", 3));
                }
            }
            if (kind != kUnlocked) GuestLock(id);
        }
        rows.Disassociate();

        HostTableCommit::MakeNewRecordsTogether(together);
        const DBError error = Commit();
        HostTableCommit::MakeNewRecordsTogether(true);
        Outcome out;
        out.code = int(error);
        ErrorCount count;
        if (count.Retrieve(error)) out.failures = count.mOrdinal;
        EXPECT_EQ(HBChecker::VerifyAllPages(mStorage.get(), nullptr), 0);
        HBPosition records, copies;
        const bool stored = records.GetAnchor(root, rowsPath), uploaded = copies.GetAnchor(area, rowsPath);
        for (const auto& [id, kind] : kinds) {
            const HBSerialKey<9> rid(id);
            if (stored) out.records[id] = entriesOf(records, rid);
            if (uploaded && copies.Get(rid) != HBPosition::kNoEntry) out.copies.insert(id);
            const RefCountedObjPtr<DBLockPathObj> target = DBLockPathObj::Make(mSerial, RecordPath(id), 0);
            if (mRunning->Get().Holds(Holder(), *target, 9)) out.locked.insert(id);
        }
        records.Disassociate();
        copies.Disassociate();
        if (root.Get(masterPath) != HBPosition::kNoEntry) {
            DBRidList list(mStorage.get(), masterPath, false);
            HBSerialKey<9> rid = DBRow::MakeKey(KBegin);
            while (list.NextAfter(rid, rid)) out.master.push_back(rid.GetSerialKeyValue());
        }
        return out;
    };
    struct Case {
        const char* what;
        bool clerk;  // logged in as an account of its own without full access
        int create;
    };
    const Case cases[] = {
        {"the file's own guest", false, 1},
        {"an account that may create and edit", true, 1},
        {"an account that may edit but not create", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.clerk) LogInWithTableAccess(1, 1, {}, c.create);
        const Outcome oneByOne = run(false);
        Outcome together = run(true);
        EXPECT_EQ(oneByOne.code, together.code);
        EXPECT_EQ(oneByOne.failures, together.failures);
        EXPECT_EQ(oneByOne.records, together.records);
        EXPECT_EQ(oneByOne.master, together.master);
        EXPECT_EQ(oneByOne.locked, together.locked);
        EXPECT_EQ(oneByOne.copies, together.copies);
        // What each row comes to, as the rights give it.
        int failures = 0;
        for (const auto& [id, kind] : kinds) {
            SCOPED_TRACE("record " + std::to_string(id) + " of kind " + std::to_string(int(kind)));
            const bool isNew = kind != kOpen;
            const bool refused = kind == kUnlocked || (isNew && c.create == 0);
            const bool written = !refused && kind != kNoCopy;
            failures += refused || kind == kNoCopy;
            EXPECT_EQ(written || kind == kOpen, !together.records[id].empty());
            if (written && kind == kNew) {
                EXPECT_EQ(together.records[id].begin()->second, "new " + std::to_string(id));
            }
            if (written && kind == kTwoFields) {
                EXPECT_EQ(together.records[id].size(), 2u);
            }
            EXPECT_EQ(refused && kind != kUnlocked, together.locked.count(id) == 1) << "a refused row keeps its lock";
            EXPECT_EQ(refused && kind != kNoCopy, together.copies.count(id) == 1)
                << "a refused row's copy stays for another try";
            EXPECT_EQ(written && isNew, std::binary_search(together.master.begin(), together.master.end(), id));
        }
        EXPECT_EQ(failures, together.failures);
    }
}

}  // namespace
}  // namespace Quarn::FieldTest

// Commits of a real host process on loopback: one guest in a process of its own (A,
// tools/qxdbguest) edits, creates and deletes records and commits; the guest in this
// process (B) follows over the back channel, and sends the commits no sound guest sends.
namespace Quarn::HostedTest {
namespace {

using CatalogTest::MakePath;
using Path = HBKey<HBAbstractKey::kMaxLength>;

const HBSerialKey<5> kTable{std::in_place, 3, 2, 0x80, 0x01};
const HBSerialKey<5> kField{std::in_place, 2, 1, 5};  // the guest process's text field

class HostedCommitTest : public HostedFileFixture {
protected:
    void SetUp() override {
        HostedFileFixture::SetUp();
        // The host's notices reach this process's sessions, as an engine's start arranges.
        mPreviousCallback = RCConnection::sBackChannelCallback.load();
        DBNotifications::Startup();
    }
    void TearDown() override {
        Leave();
        HostedFileFixture::TearDown();
        RCConnection::sBackChannelCallback.store(mPreviousCallback);
    }

    // Writes into the file the hosts are given copies of an empty base table whose field
    // 5 is an indexed text.
    void MakeTable(const char* name = "Contacts.qx7") { MakeEmptyTextTable(name); }

    // B: a guest of this process logged in to the host's first file.
    void Join(uint16_t port, const char* account = "alice") {
        std::vector<UniversalPath> list;
        ASSERT_EQ(int(RCGetFileList::GetRemoteFileList(Address(port), SecureFile::U("qxapp"), nullptr, &list, nullptr,
                                                       nullptr)),
                  0);
        ASSERT_FALSE(list.empty());
        mSession = std::make_unique<DBSession>(Login(account, "pw"));
        ASSERT_EQ(int(mSession->OpenFileUser(mUser, list[0], nullptr, Login(account, "pw"), 0)), 0);
        ASSERT_TRUE(mUser);
    }
    void Leave() {
        mFound = nullptr;
        if (mUser) {
            EXPECT_EQ(int(mSession->CloseFileUser(mUser)), 0);
        }
        mUser = nullptr;
        mSession.reset();
    }

    static void Send(TestHost::HostProcess& guest, const std::string& command) {
        const std::string line = command + "\n";
        ASSERT_EQ(::write(guest.input, line.data(), line.size()), ssize_t(line.size()));
    }
    static std::string Ask(TestHost::HostProcess& guest, const std::string& command, int milliseconds = 60000) {
        Send(guest, command);
        std::string line;
        return guest.ReadLine(line, milliseconds) ? line : "<no answer>";
    }

    // B opens a second file of its session: the host's file shared under name, or with no
    // port the test's own copy of Contacts in this process.
    RefCountedObjPtr<DBFileUser> OpenAlso(uint16_t port, const std::string& name) {
        UniversalPath path = PathOf("Contacts.qx7");
        if (port != 0) {
            std::vector<UniversalPath> list;
            EXPECT_EQ(int(RCGetFileList::GetRemoteFileList(Address(port), SecureFile::U("qxapp"), nullptr, &list,
                                                           nullptr, nullptr)),
                      0);
            for (const UniversalPath& listed : list)
                if (Std(listed.mName) == name) path = listed;
        }
        RefCountedObjPtr<DBFileUser> user;
        EXPECT_EQ(int(mSession->OpenFileUser(user, path, nullptr, Login("alice", "pw"), 0)), 0);
        return user;
    }
    // B writes the text into a record of a file user's table in the transaction (id 0: a
    // new record); the error.
    static DBError Write(DBTransaction& transaction, DBFileUser& user, uint64_t id, const std::string& text) {
        DBRecordCursor cursor(user, kTable, id == 0 ? DBRow::MakeKey(KEnd) : HBSerialKey<9>(id));
        if (id == 0)
            if (DBError error = cursor.Create(transaction, nullptr, true); error != 0) return error;
        DBField field(user, kTable, kField);
        DBData value;
        if (DBError error = value.SetAsText(text, user.GetLocale(), field.GetDataType()); error != 0) return error;
        return cursor.PutData(transaction, value, DBFieldSpec(kTable, kField, 1), field, nullptr, false);
    }

    // A row of a record B opened without taking its lock, with the field touched: the host
    // refuses to write it (8000) and the commit fails.
    static void Unlocked(DBTransaction& transaction, DBFileUser& user, uint64_t id) {
        DBRecordCursor cursor(user, kTable, HBSerialKey<9>(id));
        transaction.AddRow(cursor, DBTransaction::kRowStateOpen, true);
        HBTempPosition somewhere;
        HBKey<HBAbstractKey::kMaxLength> touched;
        DBFieldSpec(kTable, kField, 1).GetFieldRepetitionKey(touched);
        transaction.ModifyRow(cursor, somewhere, touched, false);
    }

    // B's read of a record's field: its text, "<missing>" or "<error N>".
    std::string Read(uint64_t id) { return ReadIn(*mUser, id); }
    static std::string ReadIn(DBFileUser& user, uint64_t id) {
        DBRecordCursor cursor(user, kTable, HBSerialKey<9>(id));
        DBField field(user, kTable, kField);
        DBData value;
        const DBError error = cursor.GetData(value, DBFieldSpec(kTable, kField, 1), field, 0, 0);
        if (error == DBError::kRecordMissing) return "<missing>";
        if (error != 0) return "<error " + std::to_string(int(error)) + ">";
        const std::u16string units = ValueTest::Chars(value.GetAsText());
        return std::string(units.begin(), units.end());
    }
    // The ids of B's found set of every record of the table.
    std::vector<uint64_t> Found() {
        if (!mFound) {
            const DBTableProxy* proxy = mUser->GetTableProxy(kTable);
            if (!proxy || proxy->GetMasterRecordSet(mFound) != 0 || !mFound) return {};
        }
        std::vector<uint64_t> ids;
        const DBAbstractRidList* list = mFound->GetRowIdList();
        HBSerialKey<9> rid = DBRow::MakeKey(KBegin);
        while (list && list->NextAfter(rid, rid)) ids.push_back(rid.GetSerialKeyValue());
        return ids;
    }
    // B takes in the notices that reached it until its read of the record shows what is
    // expected, for at most about half a minute; the last read.
    std::string Follow(uint64_t id, const std::string& expected) {
        std::string read;
        for (int round = 0; round < 300; ++round) {
            mSession->ProcessNotifications();
            if ((read = Read(id)) == expected) break;
            ::usleep(100000);
        }
        return read;
    }

    // The host's copy of the file, once the host is stopped, passes the storage checker;
    // its master list, the index postings of the field (record id -> entries) and the
    // records' texts.
    struct HostFile {
        std::vector<uint64_t> master;
        std::map<uint64_t, int> postings;
        std::map<uint64_t, std::string> texts;
    };
    HostFile StopAndCheckHost() {
        Leave();
        mHosts[0]->Stop();
        EXPECT_EQ(mHosts[0]->status, 0);
        UniversalPath path;
        path.SetCommandLineFormat(SecureFile::U((std::filesystem::path(mFolder) / "host0" / "Contacts.qx7").string()));
        HostFile out;
        HBFile storage(path);
        EXPECT_TRUE(storage.Open(File::kReadPermission));
        EXPECT_EQ(HBChecker::VerifyAllPages(&storage, nullptr), 0) << "the host's file after the guests' commits";
        HBPosition root;
        EXPECT_TRUE(root.SetAnchorToRoot(&storage));
        const Path masterPath = MakePath({&kTable, &KMasterList});
        if (root.Get(masterPath) != HBPosition::kNoEntry) {
            DBRidList list(&storage, masterPath, false);
            HBSerialKey<9> rid = DBRow::MakeKey(KBegin);
            while (list.NextAfter(rid, rid)) out.master.push_back(rid.GetSerialKeyValue());
        }
        out.postings = IndexTest::ValueIndexPostings(root, kTable, kField);
        HBPosition items;
        if (items.GetAnchor(root, MakePath({&kTable, &KItems}))) {
            HBSerialKey<9> rid{std::in_place, 0};
            NullBlobProxy nothing;
            items.GetBegin();
            for (int found; (found = items.GetNext(rid, nothing)) != HBPosition::kNoEntry;) {
                if (found != HBPosition::kNode) continue;
                HBPosition record;
                std::string bytes;
                StringProxy<char> proxy(bytes);
                if (record.GetAnchor(items, rid)) record.Get(kField, proxy);
                record.Disassociate();
                out.texts[rid.GetSerialKeyValue()] = bytes;
            }
            items.Disassociate();
        }
        root.Disassociate();
        storage.Close();
        return out;
    }

    BackChannelCallback mPreviousCallback = nullptr;
    std::unique_ptr<DBSession> mSession;
    RefCountedObjPtr<DBFileUser> mUser;
    RefCountedObjPtr<DBRowSet> mFound;
};

TEST_F(HostedCommitTest, AGuestFollowsAnotherGuestsCommits) {
    MakeTable();
    const uint16_t port = StartHost();
    auto a = StartGuest(port, "Contacts");
    ASSERT_EQ(a->firstLine, "open");
    Join(port);
    {
        DBField field(*mUser, kTable, kField);
        ASSERT_EQ(int(RCBuildIndex::BuildIndex(field, DBField::kIndexKind0)), 0);
    }

    // A makes three records in one commit.
    for (const char* text : {"alpha", "beta", "gamma"}) {
        EXPECT_TRUE(Ask(*a, std::string("create ") + text).rfind("create 0 ", 0) == 0);
    }
    ASSERT_EQ(Ask(*a, "commit"), "commit 0");
    EXPECT_EQ(Follow(1, "alpha"), "alpha");
    EXPECT_EQ(Found(), (std::vector<uint64_t>{1, 2, 3}));
    EXPECT_EQ(Read(3), "gamma");

    // A edits one, creates one and deletes one: B's copies and found set follow.
    EXPECT_EQ(Ask(*a, "edit 1 alpha two"), "edit 0");
    EXPECT_EQ(Ask(*a, "create delta"), "create 0 4");
    EXPECT_EQ(Ask(*a, "delete 2"), "delete 0");
    ASSERT_EQ(Ask(*a, "commit"), "commit 0");
    EXPECT_EQ(Follow(1, "alpha two"), "alpha two");
    EXPECT_EQ(Follow(2, "<missing>"), "<missing>");
    EXPECT_EQ(Read(4), "delta");
    EXPECT_EQ(Found(), (std::vector<uint64_t>{1, 3, 4}));

    // B edits its copy of a record A deleted meanwhile, before the notice reaches it: the
    // host has no record to write, and B hears so.
    EXPECT_EQ(Read(3), "gamma");
    EXPECT_EQ(Ask(*a, "delete 3"), "delete 0");
    ASSERT_EQ(Ask(*a, "commit"), "commit 0");
    {
        DBTransaction late;
        DBRecordCursor cursor(*mUser, kTable, HBSerialKey<9>(3));
        DBField field(*mUser, kTable, kField);
        DBData value;
        ASSERT_EQ(0, int(value.SetAsText(std::string("too late"), mUser->GetLocale(), field.GetDataType())));
        DBError error = cursor.PutData(late, value, DBFieldSpec(kTable, kField, 1), field, nullptr, false);
        if (error == 0) error = late.Commit(nullptr, false, false);
        EXPECT_NE(0, int(error)) << "an edit of a deleted record";
        late.Abort();
    }

    // Rows of records B never locked, sent as a commit of its own: the host refuses each
    // one and writes nothing.
    {
        HBTempPosition area(mUser->GetTempFile());
        Path rows{std::in_place, 0};
        rows.Concat(kTable, KItems);
        HBPosition node(area, rows);
        HBPosition opened(node, HBSerialKey<9>(1));
        HBKey<HBAbstractKey::kMaxLength> touched;
        DBFieldSpec(kTable, kField, 1).GetFieldRepetitionKey(touched);
        ASSERT_TRUE(opened.Put(touched, nullptr, 0));
        const unsigned char deleted = DBTransaction::kRowStateDeleted;
        ASSERT_TRUE(node.Put(HBSerialKey<9>(4), &deleted, 1));
        opened.Disassociate();
        node.Disassociate();
        const DBError error = RCCommitRecords::Call(*mUser, 0x5150, area, RCCommitRecords::kSynchronous);
        EXPECT_EQ(int(HostTableCommit::kNotHeld), int(error));
        ErrorCount count;
        ASSERT_TRUE(count.Retrieve(error));
        EXPECT_EQ(2, count.mOrdinal);
    }

    a->Stop();
    const HostFile host = StopAndCheckHost();
    EXPECT_EQ(host.master, (std::vector<uint64_t>{1, 4}));
    EXPECT_EQ(host.postings, (std::map<uint64_t, int>{{1, 1}, {4, 1}}));
    ASSERT_EQ(host.texts.size(), 2u);
    EXPECT_EQ(host.texts.at(1).size(), std::string("alpha two").size()) << "record 1 as A left it";
}

// Two guests commit runs of new records longer than a batch at the same moment, each
// with edits and a deletion of its earlier records: every record reaches the host's file
// once with its index entry and master-list place, and the file, reopened once the host
// stops, passes the page checker.
TEST_F(HostedCommitTest, TwoGuestsCommittingRunsOfNewRecordsAtOnceEachGetThemAll) {
    MakeTable();
    const uint16_t port = StartHost();
    auto a = StartGuest(port, "Contacts");
    ASSERT_EQ(a->firstLine, "open");
    Join(port);
    {
        DBField field(*mUser, kTable, kField);
        ASSERT_EQ(int(RCBuildIndex::BuildIndex(field, DBField::kIndexKind0)), 0);
    }
    constexpr int kEach = 300, kRounds = 2;
    std::map<uint64_t, std::string> expected;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        DBTransaction transaction;
        std::vector<uint64_t> mine;
        for (int n = 0; n < kEach; ++n) {
            const std::string text = "a" + std::to_string(round) + " " + std::to_string(n);
            const std::string answer = Ask(*a, "create " + text);
            ASSERT_EQ(answer.rfind("create 0 ", 0), 0u) << answer;
            expected[std::stoull(answer.substr(9))] = text;
            const std::string ours = "b" + std::to_string(round) + " " + std::to_string(n);
            DBRecordCursor cursor(*mUser, kTable, DBRow::MakeKey(KEnd));
            ASSERT_EQ(0, int(cursor.Create(transaction, nullptr, true)));
            DBField field(*mUser, kTable, kField);
            DBData value;
            ASSERT_EQ(0, int(value.SetAsText(ours, mUser->GetLocale(), field.GetDataType())));
            ASSERT_EQ(0,
                      int(cursor.PutData(transaction, value, DBFieldSpec(kTable, kField, 1), field, nullptr, false)));
            expected[cursor.GetRowKey().GetSerialKeyValue()] = ours;
        }
        if (round > 0) {
            // Edits and a deletion of the first round's records, A's and B's.
            auto first = expected.begin();
            const uint64_t edited = first->first, gone = std::next(first)->first;
            const bool theirs = expected[edited][0] == 'a';
            if (theirs) {
                ASSERT_EQ(Ask(*a, "edit " + std::to_string(edited) + " edited"), "edit 0");
            } else {
                ASSERT_EQ(0, int(Write(transaction, *mUser, edited, "edited")));
            }
            expected[edited] = "edited";
            if (expected[gone][0] == 'a') {
                ASSERT_EQ(Ask(*a, "delete " + std::to_string(gone)), "delete 0");
            } else {
                DBRecordCursor cursor(*mUser, kTable, HBSerialKey<9>(gone));
                ASSERT_EQ(0, int(cursor.Delete(transaction, 1, nullptr)));
            }
            expected.erase(gone);
        }
        Send(*a, "commit");
        const DBError committed = transaction.Commit(nullptr, false, false);
        std::string line;
        ASSERT_TRUE(a->ReadLine(line, 60000));
        EXPECT_EQ(line, "commit 0");
        ASSERT_EQ(0, int(committed));
    }
    for (const auto& [id, text] : expected) ASSERT_EQ(Follow(id, text), text) << "record " << id;
    EXPECT_EQ(expected.size(), size_t(kRounds * kEach * 2 - 1));
    a->Stop();
    const HostFile host = StopAndCheckHost();
    std::vector<uint64_t> ids;
    std::map<uint64_t, int> postings;
    for (const auto& [id, text] : expected) {
        ids.push_back(id);
        postings[id] = 1;
        EXPECT_EQ(host.texts.count(id) ? host.texts.at(id).size() : 0u, text.size()) << "record " << id;
    }
    EXPECT_EQ(host.master, ids);
    EXPECT_EQ(host.postings, postings);
    EXPECT_EQ(host.texts.size(), expected.size());
}

// A guest killed while its commit of a run of new records is under way, beside another
// guest committing before and after: the host's file, reopened once the host stops,
// passes the page checker and holds every record committed before and after, with its
// index entry and master-list place, and of the killed guest's last commit either every
// record or none (its answer never came); the host goes on serving the other guest.
TEST_F(HostedCommitTest, AGuestKilledMidCommitLeavesEveryCommittedRecordAndAllOrNoneOfItsOwn) {
    MakeTable();
    const uint16_t port = StartHost();
    auto a = StartGuest(port, "Contacts");
    ASSERT_EQ(a->firstLine, "open");
    Join(port);
    {
        DBField field(*mUser, kTable, kField);
        ASSERT_EQ(int(RCBuildIndex::BuildIndex(field, DBField::kIndexKind0)), 0);
    }
    std::map<uint64_t, std::string> expected;
    // B's records, committed whole.
    const auto commitOurs = [&](const std::string& tag, int count) {
        DBTransaction transaction;
        for (int n = 0; n < count; ++n) {
            const std::string text = tag + " " + std::to_string(n);
            DBRecordCursor cursor(*mUser, kTable, DBRow::MakeKey(KEnd));
            ASSERT_EQ(0, int(cursor.Create(transaction, nullptr, true)));
            DBField field(*mUser, kTable, kField);
            DBData value;
            ASSERT_EQ(0, int(value.SetAsText(text, mUser->GetLocale(), field.GetDataType())));
            ASSERT_EQ(0, int(cursor.PutData(transaction, value, DBFieldSpec(kTable, kField, 1), field, nullptr, false)));
            expected[cursor.GetRowKey().GetSerialKeyValue()] = text;
        }
        ASSERT_EQ(0, int(transaction.Commit(nullptr, false, false)));
    };
    // A's records: created, then committed and answered, or committed and killed at once.
    std::map<uint64_t, std::string> inFlight;
    const auto createTheirs = [&](const std::string& tag, int count, std::map<uint64_t, std::string>& into) {
        for (int n = 0; n < count; ++n) {
            const std::string text = tag + " " + std::to_string(n);
            const std::string answer = Ask(*a, "create " + text);
            ASSERT_EQ(answer.rfind("create 0 ", 0), 0u) << answer;
            into[std::stoull(answer.substr(9))] = text;
        }
    };
    createTheirs("a0", 300, expected);
    ASSERT_EQ(Ask(*a, "commit"), "commit 0");
    commitOurs("b0", 200);
    createTheirs("a1", 1200, inFlight);
    Send(*a, "commit");
    a->Kill();
    a.reset();
    commitOurs("b1", 200);
    for (const auto& [id, text] : expected) ASSERT_EQ(Follow(id, text), text) << "record " << id;
    const HostFile host = StopAndCheckHost();
    size_t landed = 0;
    for (const auto& [id, text] : inFlight) landed += host.texts.count(id);
    EXPECT_TRUE(landed == 0 || landed == inFlight.size()) << landed << " of " << inFlight.size() << " landed";
    if (landed == inFlight.size()) expected.insert(inFlight.begin(), inFlight.end());
    std::vector<uint64_t> ids;
    std::map<uint64_t, int> postings;
    for (const auto& [id, text] : expected) {
        ids.push_back(id);
        postings[id] = 1;
        EXPECT_EQ(host.texts.count(id) ? host.texts.at(id).size() : 0u, text.size()) << "record " << id;
    }
    EXPECT_EQ(host.master, ids);
    EXPECT_EQ(host.postings, postings);
    EXPECT_EQ(host.texts.size(), expected.size());
}

// The ids of a file user's found set of every record of the table.
std::vector<uint64_t> FoundIn(const RefCountedObjPtr<DBRowSet>& set) {
    std::vector<uint64_t> ids;
    const DBAbstractRidList* list = set ? set->GetRowIdList() : nullptr;
    HBSerialKey<9> rid = DBRow::MakeKey(KBegin);
    while (list && list->NextAfter(rid, rid)) ids.push_back(rid.GetSerialKeyValue());
    return ids;
}

// A transaction over a file of this process and a hosted one whose commit fails: the local
// file, committed first, is named as committed and its rows leave the transaction, so that
// aborting the rest leaves its new record in its found set.
TEST_F(HostedCommitTest, AFileCommittedBeforeAFailedOneLeavesTheTransaction) {
    MakeTable();
    const uint16_t port = StartHost();
    auto a = StartGuest(port, "Contacts");
    ASSERT_EQ(a->firstLine, "open");
    Join(port);
    // B's table proxy is made before notices arrive.
    ASSERT_EQ(Read(1), "<missing>");
    ASSERT_TRUE(Ask(*a, "create alpha").rfind("create 0 ", 0) == 0);
    ASSERT_EQ(Ask(*a, "commit"), "commit 0");
    ASSERT_EQ(Follow(1, "alpha"), "alpha");

    RefCountedObjPtr<DBFileUser> local = OpenAlso(0, "Contacts");
    ASSERT_TRUE(local);
    RefCountedObjPtr<DBRowSet> localFound;
    ASSERT_EQ(0, int(local->GetTableProxy(kTable)->GetMasterRecordSet(localFound)));
    {
        DBTransaction transaction;
        ASSERT_EQ(0, int(Write(transaction, *local, 0, "made here")));
        Unlocked(transaction, *mUser, 1);
        ASSERT_EQ(2u, transaction.GetRowCount());
        EXPECT_EQ(int(HostTableCommit::kNotHeld), int(transaction.Commit(nullptr, false, false)));
        EXPECT_EQ((std::vector<const DBFileUser*>{local.Get()}), transaction.GetCommittedFiles());
        EXPECT_EQ(1u, transaction.GetRowCount()) << "the hosted file's row stays for another try";
        DBRecordCursor made(*local, kTable, HBSerialKey<9>(1));
        EXPECT_EQ(int(DBTransaction::kRowStateNone), int(transaction.GetRowState(made)));
        EXPECT_EQ("made here", ReadIn(*local, 1));
        transaction.Abort();
    }
    EXPECT_EQ((std::vector<uint64_t>{1}), FoundIn(localFound)) << "the committed record stays found";
    EXPECT_EQ("made here", ReadIn(*local, 1));
    localFound = nullptr;
    EXPECT_EQ(0, int(mSession->CloseFileUser(local)));
}

// Two hosted files in one transaction, the first of which fails to commit: the second
// file's record stays locked for the transaction, so that no other guest changes it before
// the transaction is tried again or aborted.
TEST_F(HostedCommitTest, AFailedCommitKeepsTheOtherFilesRecordsLocked) {
    MakeTable("Contacts.qx7");
    MakeTable("Invoices.qx7");
    const uint16_t port = StartHost();
    auto a = StartGuest(port, "Contacts");
    ASSERT_EQ(a->firstLine, "open");
    auto c = StartGuest(port, "Invoices");
    ASSERT_EQ(c->firstLine, "open");
    Join(port);
    // Opened after Contacts, Invoices comes first in the transaction's walk of its files.
    RefCountedObjPtr<DBFileUser> invoices = OpenAlso(port, "Invoices");
    ASSERT_TRUE(invoices);
    // B's table proxies are made before notices arrive.
    ASSERT_EQ(Read(1), "<missing>");
    ASSERT_EQ(ReadIn(*invoices, 1), "<missing>");
    ASSERT_TRUE(Ask(*a, "create alpha").rfind("create 0 ", 0) == 0);
    ASSERT_EQ(Ask(*a, "commit"), "commit 0");
    ASSERT_TRUE(Ask(*c, "create one").rfind("create 0 ", 0) == 0);
    ASSERT_EQ(Ask(*c, "commit"), "commit 0");
    ASSERT_EQ(Follow(1, "alpha"), "alpha");
    ASSERT_EQ("one", ReadIn(*invoices, 1));
    {
        DBTransaction transaction;
        ASSERT_EQ(0, int(Write(transaction, *mUser, 1, "mine")));
        Unlocked(transaction, *invoices, 1);
        EXPECT_EQ(int(HostTableCommit::kNotHeld), int(transaction.Commit(nullptr, false, false)));
        EXPECT_TRUE(transaction.GetCommittedFiles().empty());
        EXPECT_EQ("edit 301", Ask(*a, "edit 1 theirs").substr(0, 8)) << "Contacts' record is still locked";
        transaction.Abort();
    }
    EXPECT_EQ(Ask(*a, "edit 1 theirs"), "edit 0");
    EXPECT_EQ(Ask(*a, "commit"), "commit 0");
    EXPECT_EQ(Follow(1, "theirs"), "theirs");
    EXPECT_EQ(0, int(mSession->CloseFileUser(invoices)));
}

// A commit whose host is gone answers that the host cannot be reached, and does not hang.
TEST_F(HostedCommitTest, ACommitWithTheHostGoneReportsIt) {
    MakeTable();
    const uint16_t port = StartHost();
    auto a = StartGuest(port, "Contacts");
    ASSERT_EQ(a->firstLine, "open");
    ASSERT_TRUE(Ask(*a, "create alpha").rfind("create 0 ", 0) == 0);
    ASSERT_EQ(Ask(*a, "commit"), "commit 0");
    EXPECT_EQ(Ask(*a, "edit 1 beta"), "edit 0");
    mHosts[0]->Kill();
    EXPECT_EQ(Ask(*a, "commit", 180000), "commit 20603");
}

TEST_F(HostedCommitTest, ACommitAnsweredSurvivesTheHostsKillAndItsIdIsNotIssuedAgain) {
    MakeTable();
    const uint16_t port = StartHost();
    auto a = StartGuest(port, "Contacts");
    ASSERT_EQ(a->firstLine, "open");
    ASSERT_EQ(Ask(*a, "create alpha"), "create 0 1");
    ASSERT_EQ(Ask(*a, "create beta"), "create 0 2");
    ASSERT_EQ(Ask(*a, "commit"), "commit 0");
    // At once, as a crash of the host's machine's process would.
    mHosts[0]->Kill();
    a->Kill();
    a.reset();

    // The same files, hosted again.
    std::vector<std::string> arguments;
    for (const char* name : {"Contacts.qx7", "Invoices.qx7"}) {
        arguments.push_back("--file");
        arguments.push_back((fs::path(mFolder) / "host0" / name).string());
    }
    mHosts[0] = std::make_unique<TestHost::HostProcess>();
    const uint16_t again = mHosts[0]->StartOnFreePort(sCertificates / "ours", arguments);
    ASSERT_NE(again, 0) << mHosts[0]->firstLine;
    auto b = StartGuest(again, "Contacts");
    ASSERT_EQ(b->firstLine, "open");
    EXPECT_EQ(Ask(*b, "create gamma"), "create 0 3") << "an id the committed records hold is not issued again";
    ASSERT_EQ(Ask(*b, "commit"), "commit 0");
    b.reset();

    const HostFile host = StopAndCheckHost();
    EXPECT_EQ(host.master, (std::vector<uint64_t>{1, 2, 3}));
    ASSERT_EQ(host.texts.size(), 3u);
    EXPECT_EQ(host.texts.at(1).size(), std::string("alpha").size());
    EXPECT_EQ(host.texts.at(2).size(), std::string("beta").size());
    EXPECT_EQ(host.texts.at(3).size(), std::string("gamma").size());
}

}  // namespace
}  // namespace Quarn::HostedTest
