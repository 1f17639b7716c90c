// Downloading a node of a hosted file under the host's lock (code 290): the wire forms
// typed from the call's tables, round trips through a host in this process, and what the
// host refuses or keeps back.

#include "DBEngine/Sessions/RCDownloadWithLock.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "DBEngine/Fields/tests/HostedCallTest.h"
#include "DBEngine/Sessions/DBRemoteCalls.h"
#include "DBEngine/Sessions/tests/TreeDump.h"

namespace Quarn::FieldTest {
namespace {

using namespace WireBytes;
using TransferTest::Dump;
using TransferTest::Tree;

const Bytes kHeader = Cat({{0x01, 0x22}, Be32(kGuestSession)});
// The base fields of a request that starts a transfer: no chunk, no handle, no slot, state
// -1, the empty path.
const Bytes kStart = Cat({Be16(0), Be32(0), Be32(1), Be16(0xFFFF), {0x00}});
// Those of a reply that ends one.
const Bytes kEnd = kStart;

Path MakeKey(std::initializer_list<const HBAbstractKey*> parts) {
    Path path{std::in_place, 0};
    for (const HBAbstractKey* part : parts) path.Append(*part);
    return path;
}
Bytes KeyWire(const HBAbstractKey& key) {
    Bytes out(key.Bytes() + 1, key.Bytes() + 1 + key.Length());
    out.push_back(uint8_t(key.Length()));
    return out;
}

const HBSerialKey<5> kAccount{std::in_place, 2, 1, 0x07};
const DBKeyWord kValue = MakeKeyWord(0xF0);

class RCDownloadWithLockTest : public HostedCallTest<RestrictedUserOn<NetHostInternalFileUser>> {
protected:
    void SetUp() override {
        HostedCallTest::SetUp();
        RegisterEngineRemoteCalls(mHostMap);
        ASSERT_TRUE(mRoot.SetAnchorToRoot(mStorage.get()));
        mInto = std::make_unique<HBTempPosition>(mGuestUser->GetTempFile());
        ASSERT_TRUE(mInto->IsValid());
        // A record with a value and a run of values long enough for several replies.
        ASSERT_TRUE(mRoot.PutNode(Record()));
        HBPosition record;
        ASSERT_TRUE(record.GetAnchor(mRoot, Record()));
        ASSERT_TRUE(record.Put(kValue, "abc", 3));
        const std::string filler(200, 'x');
        for (unsigned n = 0; n < 300; ++n) {
            HBSerialKey<5> key(n + 1);
            const std::string value = filler + std::to_string(1000 + n);
            ASSERT_TRUE(record.Put(key, value.data(), uint32_t(value.size())));
        }
        record.Disassociate();
        // An account with its password record, and the automatic login's password.
        const Path account = MakeKey({&KUserAccounts, &KItems, &kAccount});
        ASSERT_TRUE(mRoot.PutNode(account));
        HBPosition node;
        ASSERT_TRUE(node.GetAnchor(mRoot, account));
        ASSERT_TRUE(node.Put(KRequests, "secret", 6));
        ASSERT_TRUE(node.Put(KDescription, "desc", 4));
        node.Disassociate();
        // The catalog keeps it in its own data node, as the account catalog writes it.
        ASSERT_TRUE(mRoot.PutNode(MakeKey({&KUserAccounts, &KIndex})));
        ASSERT_TRUE(mRoot.Put(MakeKey({&KUserAccounts, &KIndex, &KRequests}), "auto", 4));
        ASSERT_TRUE(mRoot.Put(MakeKey({&KUserAccounts, &KIndex, &KName}), "pat", 3));
    }
    void TearDown() override {
        mRoot.Disassociate();
        mInto.reset();
        HostedCallTest::TearDown();
    }
    static Path Record() {
        const HBSerialKey<9> rid(1);
        return MakeKey({&kTable, &KItems, &rid});
    }
    // Downloads key to the same place of the guest's file, whose nodes above it are made
    // first, as a cache has them.
    DBError Fetch(const HBAbstractKey& key) {
        Path above{std::in_place, 0};
        for (int n = 1; n < key.SubKeyCount(); ++n) {
            Path step{std::in_place, 0};
            key.Extract(step, n);
            above.Append(step);
            EXPECT_TRUE(Node(above));
        }
        return mGuestUser->Download(key, key, *mInto);
    }
    bool Node(const HBAbstractKey& key) { return mInto->Get(key) == HBPosition::kNode || mInto->PutNode(key); }
    // A value where the record goes, as a stale copy would stand there.
    void PutStale() {
        const Path items = MakeKey({&kTable, &KItems});
        ASSERT_TRUE(Node(MakeKey({&kTable})));
        ASSERT_TRUE(Node(items));
        ASSERT_TRUE(mInto->Put(Record(), "stale", 5));
    }

    HBPosition mRoot;
    std::unique_ptr<HBTempPosition> mInto;
};

TEST_F(RCDownloadWithLockTest, ANodeArrivesWholeAcrossSeveralReplies) {
    ASSERT_EQ(0, int(Fetch(Record())));
    const Tree host = Dump(mRoot, Record());
    EXPECT_GE(host.size(), 300u);
    EXPECT_EQ(Dump(*mInto, Record()), host);
    // One download lock on the record's path, given back without announcing anything.
    EXPECT_EQ(LockCalls(), "lock 6; unlock 6; ");
    EXPECT_EQ(mLocks.mCalls[0].path, LockTest::ScriptedLockManager::Bytes(Record()));
    EXPECT_EQ(mLocks.mCalls[1].flags, 0u);
    EXPECT_EQ(0, mLocks.mHeld);
}

TEST_F(RCDownloadWithLockTest, RequestAndReplyHaveTheirWireForm) {
    const Path key = MakeKey({&kTable, &KItems});
    const Bytes reply = Cat({kEnd, {'h', 'i'}, Be16(2), {0x01}, Be16(0)});
    mCanned = &reply;
    ASSERT_EQ(0, int(Fetch(key)));
    EXPECT_EQ(mRequest, Cat({kHeader, kStart, KeyWire(key), Be32(mFileId)}));
    EXPECT_EQ(mRequestCapacity, 16474u);
    std::string value;
    StringProxy<char> proxy(value);
    EXPECT_EQ(HBPosition::kValue, mInto->Get(key, proxy));
    EXPECT_EQ(value, "hi");

    // The host's own answer to a value, typed.
    mCanned = nullptr;
    const Path record = Record();
    const Path valuePath = MakeKey({&record, &kValue});
    EXPECT_EQ(Dispatch(Cat({kHeader, kStart, KeyWire(valuePath), Be32(mFileId)}), 16474),
              Cat({kEnd, {'a', 'b', 'c'}, Be16(3), {0x01}, Be16(0)}));
    // A status the host sends with nothing is the answer, and clears the destination.
    const Bytes locked = Cat({kEnd, Be16(0), {0x00}, Be16(8003)});
    mCanned = &locked;
    EXPECT_EQ(8003, int(Fetch(key)));
    EXPECT_EQ(HBPosition::kNoEntry, mInto->Get(key));
    // A reply cut short is no answer.
    const Bytes cut = Cat({kEnd, {0x01}});
    mCanned = &cut;
    EXPECT_EQ(RCTransaction::kConnectionDown, int(Fetch(key)));
}

// A guest that asks with a smaller capacity gets chunks cut to it with room left for the
// whole reply: the chunk its count names, the base fields, the node's additions and the
// status, within the capacity. The capacities run over a record's length, so that some
// chunk fills its limit to the byte.
TEST_F(RCDownloadWithLockTest, ChunksCutToASmallCapacityLeaveRoomForTheStatus) {
    // Count, handle, slot, state, the empty path; no value, its length, the kind; the status.
    constexpr size_t kFields = 2 + 4 + 4 + 2 + 1 + 2 + 1 + 2;
    const auto word = [](const Bytes& b, size_t at) {
        return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
    };
    for (uint32_t capacity = 400; capacity < 640; ++capacity) {
        SCOPED_TRACE(capacity);
        const Bytes reply = Dispatch(Cat({kHeader, kStart, KeyWire(Record()), Be32(mFileId)}), capacity);
        ASSERT_GE(reply.size(), kFields);
        ASSERT_LE(reply.size(), capacity);
        const size_t at = reply.size() - kFields;
        ASSERT_EQ(size_t(reply[at] << 8 | reply[at + 1]), at) << "the chunk, then the fields";
        EXPECT_GT(at, 0u);
        EXPECT_EQ(reply[reply.size() - 3], 2) << "a node";
        EXPECT_EQ(reply[reply.size() - 2] << 8 | reply[reply.size() - 1], 0) << "the status";
        // The transfer ends at a follow-up naming another slot than the one it was given.
        const uint32_t handle = word(reply, at + 2), slot = word(reply, at + 6);
        ASSERT_NE(handle, 0u);
        (void)Dispatch(Cat({kHeader, Be16(0), Be32(handle), Be32(slot + 1), Be16(0), {0x00}, KeyWire(Record()),
                            Be32(mFileId)}),
                       capacity);
    }
    EXPECT_EQ(0, mLocks.mHeld);
}

// The host acts only for the header's session logged in over the calling connection to the
// file the id names: anyone else gets 9 and no data, and nothing is locked.
TEST_F(RCDownloadWithLockTest, StrangersGetNothing) {
    for (Stranger who : kStrangers) {
        SCOPED_TRACE(Describe(who));
        ActAs(who);
        PutStale();
        EXPECT_EQ(9, int(Fetch(Record())));
        EXPECT_EQ(HBPosition::kNoEntry, mInto->Get(Record()));
    }
    EXPECT_TRUE(mLocks.mCalls.empty()) << LockCalls();
}

// A lock the host cannot take sends nothing: the guest never holds a node that was being
// written, and the lock's error is the answer.
TEST_F(RCDownloadWithLockTest, ARefusedLockLeavesNothingAtTheDestination) {
    PutStale();
    mLocks.mConflicts = 1;
    EXPECT_EQ(DBLockManager::kConflict, int(Fetch(Record())));
    EXPECT_EQ(HBPosition::kNoEntry, mInto->Get(Record()));
    EXPECT_EQ(LockCalls(), "lock 6; ");
    EXPECT_EQ(0, mLocks.mHeld);
}

// Password records and the automatic login's password read as absent, whichever node above
// them is fetched.
TEST_F(RCDownloadWithLockTest, SecretsNeverLeaveTheHost) {
    const Path account = MakeKey({&KUserAccounts, &KItems, &kAccount});
    const Path password = MakeKey({&account, &KRequests});
    const Path autoPassword = MakeKey({&KUserAccounts, &KIndex, &KRequests});
    const HBKey<8> nothing{std::in_place, 0};
    for (const Path& key : {account, MakeKey({&KUserAccounts, &KItems}), MakeKey({&KUserAccounts}), MakeKey({&KAccess})}) {
        SCOPED_TRACE(TransferTest::Bytes(key));
        mInto->DeleteBelow();
        ASSERT_EQ(0, int(Fetch(key)));
        EXPECT_EQ(HBPosition::kNoEntry, mInto->Get(password));
        EXPECT_EQ(HBPosition::kNoEntry, mInto->Get(autoPassword));
        EXPECT_EQ(HBPosition::kValue, mInto->Get(MakeKey({&account, &KDescription})));
    }
    // The catalog's own data node keeps the automatic login's name.
    mInto->DeleteBelow();
    ASSERT_EQ(0, int(Fetch(MakeKey({&KUserAccounts, &KIndex}))));
    EXPECT_EQ(HBPosition::kNoEntry, mInto->Get(autoPassword));
    EXPECT_EQ(HBPosition::kValue, mInto->Get(MakeKey({&KUserAccounts, &KIndex, &KName})));
    for (const Path& key : {password, autoPassword}) {
        ASSERT_TRUE(Node(MakeKey({&KAccess})));
        ASSERT_TRUE(Node(MakeKey({&KUserAccounts})));
        ASSERT_TRUE(Node(MakeKey({&KUserAccounts, &KItems})));
        ASSERT_TRUE(Node(MakeKey({&KUserAccounts, &KIndex})));
        ASSERT_TRUE(Node(account));
        ASSERT_TRUE(mInto->Put(key, "stale", 5));
        EXPECT_EQ(0, int(Fetch(key)));
        EXPECT_EQ(HBPosition::kNoEntry, mInto->Get(key));
    }
    // The host's file keeps them.
    EXPECT_EQ(HBPosition::kValue, mRoot.Get(password));
    EXPECT_EQ(HBPosition::kValue, mRoot.Get(autoPassword));
}

// A node the guest may have whole (here one outside every table, for a guest without full
// access) goes as the file holds it, over many replies, under one download lock that is
// given back before the first reply: nested nodes, empty ones, and values of each length
// form, as the copy made for a node the host scrubs would carry them.
TEST_F(RCDownloadWithLockTest, ANodeOutsideTheTablesArrivesAsTheFileHoldsIt) {
    const DBKeyWord kTree = MakeKeyWord(0x7A);
    const Path top = MakeKey({&kTree});
    ASSERT_TRUE(mRoot.PutNode(top));
    HBPosition node;
    ASSERT_TRUE(node.GetAnchor(mRoot, top));
    static const unsigned kLengths[] = {0, 1, 2, 4, 9, 255, 256, 700, 1000};
    for (unsigned n = 1; n <= 900; ++n) {
        const HBSerialKey<5> key(n);
        if (n % 97 == 0) {
            ASSERT_TRUE(node.PutNode(key));
            HBPosition inner;
            ASSERT_TRUE(inner.GetAnchor(node, key));
            for (unsigned m = 1; m <= n % 5 * 20; ++m) {
                const std::string value(kLengths[m % std::size(kLengths)], char('a' + m % 26));
                ASSERT_TRUE(inner.Put(HBSerialKey<5>(m), value.data(), uint32_t(value.size())));
            }
            inner.Disassociate();
            continue;
        }
        const std::string value(kLengths[n % std::size(kLengths)], char('A' + n % 26));
        ASSERT_TRUE(node.Put(key, value.data(), uint32_t(value.size())));
    }
    node.Disassociate();
    ASSERT_EQ(0, int(Fetch(top)));
    const Tree host = Dump(mRoot, top);
    EXPECT_GT(host.size(), 1000u);
    EXPECT_EQ(Dump(*mInto, top), host);
    EXPECT_EQ(LockCalls(), "lock 6; unlock 6; ");
    EXPECT_EQ(0, mLocks.mHeld);
    // Fetched again over what the guest holds now, it comes the same.
    ASSERT_EQ(0, int(Fetch(top)));
    EXPECT_EQ(Dump(*mInto, top), host);
}

TEST_F(RCDownloadWithLockTest, ADestinationThatIsNotUsableAsksNoHost) {
    HBPosition nowhere;
    EXPECT_EQ(100, int(mGuestUser->Download(Record(), Record(), nowhere)));
    EXPECT_TRUE(mRequest.empty());
}

}  // namespace
}  // namespace Quarn::FieldTest
