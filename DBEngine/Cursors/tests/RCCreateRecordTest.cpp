// Issuing record ids on a host (call 271): the wire forms typed from the call's tables, the
// host's refusals that change nothing, and guests drawing ids from the host's record list
// through a host in this process.

#include "DBEngine/Cursors/RCCreateRecord.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Fields/tests/HostedCallTest.h"
#include "DBEngine/Locks/DBLockError.h"
#include "DBEngine/Locks/DBLockManager.h"
#include "DBEngine/Sessions/NetHostInternalFileUser.h"

namespace Quarn::FieldTest {
namespace {

using namespace WireBytes;
using CatalogTest::Std;
using CatalogTest::Text;

constexpr uint32_t kTransaction = 0x0A0B0C0D;
const Bytes kTableWire = {0x02, 0x80, 0x01, 0x03};  // 03 02 80 01: its bytes, then the count
const Bytes kHeader = Cat({{0x01, 0x0F}, Be32(kGuestSession)});
const Bytes kNullWire = {0x00};              // KNull
const Bytes kBeginWire = {0x01, 0x00, 0x02};  // KBegin
Bytes RidWire(uint8_t id) { return {0x01, id, 0x02}; }
Bytes Request(uint32_t file, const Bytes& table = kTableWire, uint32_t session = kGuestSession) {
    return Cat({kHeader, table, Be32(kTransaction), Be32(session), Be32(file)});
}

// A guest whose host is this process, with the call registered on the host, over a file
// whose table has issued records 1 and 2. The host's file user lets the guest create
// records unless a test restricts it.
class RCCreateRecordTest : public HostedCallTest<RestrictedUserOn<NetHostInternalFileUser>> {
protected:
    void SetUp() override {
        HostedCallTest::SetUp();
        RegisterCreateRecordCalls(mHostMap);

        HBPosition root, records;
        ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        ASSERT_TRUE(root.PutNode(ListPath()));
        ASSERT_TRUE(records.GetAnchor(root, ListPath()));
        for (int n = 0; n < 2; ++n) {
            HBSerialKey<9> rid;
            ASSERT_TRUE(rid.GenerateSerialKey(records));
        }
    }
    void TearDown() override {
        if (mHost) RCCreateRecord::ReleaseConnectionLocks(mHost->mId);
        HostedCallTest::TearDown();
    }

    static Path ListPath() {
        Path path{std::in_place, 0};
        path.Concat(kTable, KItems);
        return path;
    }
    // The last id the table's record list issued; 0 when it has none.
    uint64_t LastIssued() {
        HBPosition root, records;
        root.SetAnchorToRoot(mStorage.get());
        HBSerialKey<9> counter;
        if (!records.GetAnchor(root, ListPath()) || records.Get(KSerNum, counter, 10) != HBPosition::kValue) return 0;
        return counter.GetSerialKeyValue();
    }
    DBError Create(HBSerialKey<9>& rid, uint32_t transaction = kTransaction) {
        std::unique_ptr<DBLock> lock;
        const DBError error = RCCreateRecord::CreateRecord(*mGuestUser, kTable, transaction, rid, lock);
        EXPECT_FALSE(lock) << "a host keeps the record lock";
        return error;
    }
};

TEST_F(RCCreateRecordTest, RegistersTheCallByName) { EXPECT_EQ(mHostMap.GetTransactionName(271), "Host Create Record"); }

TEST_F(RCCreateRecordTest, TheGuestsRequestAndItsReadingOfRepliesHaveTheirWireForm) {
    const Bytes issued = Cat({Be32(0), RidWire(5)});
    mCanned = &issued;
    HBSerialKey<9> rid;
    ASSERT_EQ(0, int(Create(rid)));
    EXPECT_EQ(mRequest, Request(mFileId));
    EXPECT_EQ(mRequestCapacity, 2063u);
    EXPECT_EQ(rid, HBSerialKey<9>(5));

    // 302: the flag and the holders' names below the result; only the low 16 bits of the
    // result are the code.
    const Bytes locked = Cat({{0x01}, Str("Pat, Sam"), Be32(0x7F00012E), kBeginWire});
    mCanned = &locked;
    const DBError error = Create(rid);
    EXPECT_EQ(302, int(error));
    EXPECT_TRUE(rid.IsEmpty());
    DBLockError info;
    ASSERT_TRUE(info.Retrieve(error));
    EXPECT_EQ("Pat, Sam", Std(info.mHolderName));
    EXPECT_TRUE(info.mSameSession);
    EXPECT_EQ(kGuestSession, info.mSession);
    EXPECT_EQ(kTransaction, info.mTransaction);

    const Bytes bad[] = {
        {},
        Cat({Be32(0), kNullWire}),            // success without a record
        Cat({Be32(0), kBeginWire}),           // success naming no record
        Cat({Be32(302), kBeginWire}),         // 302 without its holders
        Cat({Be32(0), {0x01, 0x05, 0x0A}}),   // an id longer than the bytes
    };
    for (const Bytes& reply : bad) {
        mCanned = &reply;
        rid = HBSerialKey<9>(9);
        EXPECT_EQ(RCTransaction::kBadBuffer, int(Create(rid))) << reply.size();
        EXPECT_TRUE(rid.IsEmpty());
    }
}

TEST_F(RCCreateRecordTest, TheHostAnswersTypedRequestsWithTheirWireForm) {
    const Bytes longKey = {0x02, 0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06};  // 6 bytes
    const Bytes occurrence = {0x02, 0xD0, 0x01, 0x03};
    const Bytes temporary = {0x02, 0xE0, 0x01, 0x03};
    const Bytes noRecords = {0x02, 0x80, 0x02, 0x03};
    const std::string pat = "Pat";
    const std::string cut(1024, 'h');
    struct Case {
        const char* what;
        Bytes request;
        int conflicts;
        std::string holder;
        bool readOnly;
        Bytes reply;
        uint64_t issued;  // the list's counter after the call
        int held;
    };
    const Case cases[] = {
        {"issued", Request(mFileId), 0, "", false, Cat({Be32(0), RidWire(3)}), 3, 1},
        {"the record list is locked", Request(mFileId), 1, pat, false,
         Cat({{0x00}, Str(pat), Be32(302), kBeginWire}), 3, 0},
        {"holders' names are cut at 1024", Request(mFileId), 1, std::string(1500, 'h'), false,
         Cat({{0x00}, Str(cut), Be32(302), kBeginWire}), 3, 0},
        {"a conflict that names nobody", Request(mFileId), 1, "", false,
         Cat({{0x00}, Str(""), Be32(302), kBeginWire}), 3, 0},
        {"an unknown file", Request(kNoSuchId), 0, "", false,
         Cat({Be32(18), kNullWire}), 3, 0},
        {"a session other than the header's", Request(mFileId, kTableWire, kGuestSession + 1), 0, "", false,
         Cat({Be32(18), kNullWire}), 3, 0},
        {"a key over 5 bytes", Request(mFileId, longKey), 0, "", false, Cat({Be32(14), kNullWire}), 3, 0},
        {"a cut request", Cat({kHeader, Be32(mFileId)}), 0, "", false, Cat({Be32(14), kNullWire}), 3, 0},
        {"an occurrence", Request(mFileId, occurrence), 0, "", false, Cat({Be32(106), kNullWire}), 3, 0},
        {"a temporary table", Request(mFileId, temporary), 0, "", false, Cat({Be32(106), kNullWire}), 3, 0},
        {"a table without its record list", Request(mFileId, noRecords), 0, "", false,
         Cat({Be32(106), kBeginWire}), 3, 0},
        {"a read-only file", Request(mFileId), 0, "", true, Cat({Be32(6), kNullWire}), 3, 0},
        {"issued again", Request(mFileId), 0, "", false, Cat({Be32(0), RidWire(4)}), 4, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mLocks.mConflicts = c.conflicts;
        mLocks.mConflictHolder = Text(c.holder.c_str());
        if (c.conflicts && c.holder.empty()) mLocks.mConflictHolder.clear();
        mFile->SetReadOnly(c.readOnly);
        EXPECT_EQ(Dispatch(c.request, RCCreateRecord::kCapacity), c.reply);
        EXPECT_EQ(c.issued, LastIssued());
        EXPECT_EQ(c.held, mLocks.mHeld);
        EXPECT_EQ(unsigned(c.held), RCCreateRecord::ReleaseGuestLocks(mHost->mId, kGuestSession, kTransaction));
        EXPECT_EQ(0, mLocks.mHeld);
    }
}

// The host acts only for the header's session logged in over the calling connection to the
// file, and for a guest allowed to create records; a refusal takes no lock and issues no id.
TEST_F(RCCreateRecordTest, RefusedGuestsGetNoIdAndNothingChanges) {
    for (Stranger who : kStrangers) {
        SCOPED_TRACE(Describe(who));
        ActAs(who);
        HBSerialKey<9> rid;
        EXPECT_EQ(18, int(Create(rid)));
    }
    // Logged in to a file whose privileges allow no creating.
    Restore();
    mHostUser->mPrivileges.mRowAccess[0] = 0;
    HBSerialKey<9> rid;
    EXPECT_EQ(200, int(Create(rid)));
    EXPECT_EQ(2u, LastIssued());
    EXPECT_TRUE(mLocks.mCalls.empty());
}

// Guests draw distinct ids from the host's list, each record locked for the transaction
// that made it until that transaction's locks go.
TEST_F(RCCreateRecordTest, GuestsDrawIdsFromTheHostsRecordList) {
    HBSerialKey<9> first, second, third;
    ASSERT_EQ(0, int(Create(first, 1)));
    ASSERT_EQ(0, int(Create(second, 1)));
    ASSERT_EQ(0, int(Create(third, 2)));
    EXPECT_EQ(first, HBSerialKey<9>(3));
    EXPECT_EQ(second, HBSerialKey<9>(4));
    EXPECT_EQ(third, HBSerialKey<9>(5));
    EXPECT_EQ(3, mLocks.mHeld);
    EXPECT_EQ(0u, RCCreateRecord::ReleaseGuestLocks(mHost->mId, kGuestSession + 1, 1)) << "another session's";
    EXPECT_EQ(2u, RCCreateRecord::ReleaseGuestLocks(mHost->mId, kGuestSession, 1));
    EXPECT_EQ(1, mLocks.mHeld);
    EXPECT_EQ(1u, RCCreateRecord::ReleaseConnectionLocks(mHost->mId));
    EXPECT_EQ(0, mLocks.mHeld);

    // In place, the lock comes back to the caller.
    std::unique_ptr<DBLock> lock;
    HBSerialKey<9> local;
    ASSERT_EQ(0, int(RCCreateRecord::CreateRecord(*mHostUser, kTable, 9, local, lock)));
    EXPECT_EQ(local, HBSerialKey<9>(6));
    ASSERT_TRUE(lock);
    DBLockManager::Get().Unlock(*lock, 0);
}

// A place kept between creations draws each id where a fresh anchoring would: the counter
// moves by one a draw, whoever draws between (a guest's session through the host, a draw
// anchored afresh), while records put into the list split its pages; a list deleted under
// the place answers 106 as without one, and one made again starts its counter afresh; a
// place kept for one table serves another only once anchored there.
TEST_F(RCCreateRecordTest, AKeptPlaceDrawsTheIdsAFreshAnchoringDraws) {
    RCIssuePlace place;
    auto draw = [&](const HBSerialKey<5>& table, RCIssuePlace* at, uint64_t& id) {
        std::unique_ptr<DBLock> lock;
        HBSerialKey<9> rid{std::in_place, 0};
        const DBError error = RCCreateRecord::CreateRecord(*mHostUser, table, 9, rid, lock, at);
        if (lock) DBLockManager::Get().Unlock(*lock, 0);
        id = error == 0 ? rid.GetSerialKeyValue() : 0;
        return int(error);
    };
    HBPosition root, records;
    ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
    ASSERT_TRUE(records.GetAnchor(root, ListPath()));
    const std::string filler(300, 'f');
    for (int i = 0; i < 300; ++i) {
        SCOPED_TRACE(i);
        const uint64_t before = LastIssued();
        uint64_t id = 0;
        if (i % 7 == 3) {
            HBSerialKey<9> rid;
            ASSERT_EQ(0, int(Create(rid)));
            id = rid.GetSerialKeyValue();
        } else {
            ASSERT_EQ(0, draw(kTable, i % 5 == 1 ? nullptr : &place, id));
        }
        EXPECT_EQ(id, before + 1);
        EXPECT_EQ(LastIssued(), id);
        // The record's values, as a commit puts them: the list's pages split under the place.
        HBKey<255> value{std::in_place, 0};
        value.Concat(HBSerialKey<9>(id), HBSerialKey<5>(2));
        ASSERT_TRUE(records.Put(value, filler.data(), uint32_t(filler.size())));
    }
    EXPECT_EQ(300u + 2u, LastIssued());
    RCCreateRecord::ReleaseConnectionLocks(mHost->mId);

    uint64_t id = 0;
    ASSERT_TRUE(root.Delete(ListPath()));
    EXPECT_EQ(106, draw(kTable, &place, id));
    EXPECT_EQ(106, draw(kTable, nullptr, id));
    ASSERT_TRUE(root.PutNode(ListPath()));
    ASSERT_EQ(0, draw(kTable, &place, id));
    EXPECT_EQ(1u, id);

    const HBSerialKey<5> other(200);
    Path otherList{std::in_place, 0};
    otherList.Concat(other, KItems);
    ASSERT_TRUE(root.PutNode(otherList));
    ASSERT_EQ(0, draw(other, &place, id));
    EXPECT_EQ(1u, id);
    ASSERT_EQ(0, draw(other, &place, id));
    EXPECT_EQ(2u, id);
    ASSERT_EQ(0, draw(kTable, &place, id));
    EXPECT_EQ(2u, id);
    EXPECT_EQ(2u, LastIssued());
}

}  // namespace
}  // namespace Quarn::FieldTest
