// Commits of hosted files (call 270): the request's own fields and the reply's typed from
// the call's tables, the host's refusals of callers it must not act for, and a guest's
// commit applied by a host in this process under the guest's record locks.

#include "DBEngine/Locks/RCCommitRecords.h"

#include <gtest/gtest.h>

#include <memory>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Fields/tests/HostedCallTest.h"
#include "DBEngine/Locks/DBLockMgr.h"
#include "DBEngine/Locks/tests/RunningLockMgr.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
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
    void GuestLock() {
        const RefCountedObjPtr<DBLockPathObj> target = DBLockPathObj::Make(mSerial, RecordPath(5), 0);
        ASSERT_EQ(0, int(mRunning->Get().LocalLock(9, 0, Holder(), *target, nullptr, 0)));
    }
    DBLockUser Holder() const { return DBLockUser(kGuestSession, kTransaction, mHost.get()); }
    bool HoldsRecordLock() {
        const RefCountedObjPtr<DBLockPathObj> target = DBLockPathObj::Make(mSerial, RecordPath(5), 0);
        return mRunning->Get().Holds(Holder(), *target, 9);
    }
    std::string Stored() {
        HBPosition root;
        EXPECT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        Path field{std::in_place, 0};
        field.Concat(RecordPath(5), HBSerialKey<5>(1));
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

}  // namespace
}  // namespace Quarn::FieldTest
