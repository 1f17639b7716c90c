/*
 * Checks the storage calls from three sides: the bytes a guest call sends and reads back, the
 * bytes the host answers to a hand-written request, and what the calls do to stored entries and
 * slots. Calls made on mGuest arrive in Exchange, which hands them to the host or answers canned
 * bytes; other tests pass raw bytes straight to Dispatch and so bypass the guest code. Both ways
 * work on the entries made in SetUp. The state that ties the tests together is the slot id: it
 * belongs to the connection that allocated it, and counting slots on the file shows whether a call
 * took or released one.
 */
#include "HBAM/Remote/RCStorageCalls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HBAM/Cache/HBEngine.h"
#include "HBAM/Positions/HBAM.h"
#include "HBAM/Positions/HBAMSlot.h"
#include "HBAM/Remote/RCConnection.h"
#include "HBAM/Remote/RCTransactionMap.h"
#include "HBAM/Remote/tests/InProcessHostTest.h"
#include "HBAM/Remote/tests/RCTestPeer.h"
#include "HBAM/Remote/tests/RCWireBytes.h"
#include "Support/Numbers/Tick.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/CRC.h"

namespace Quarn::TreeTest {
namespace {

using Bytes = InProcessHostTest::Bytes;
using WireBytes::Be32;
using WireBytes::Cat;

// A guest connection whose peer is a host in this process: every two-way call is
// dispatched into the host's registry on an incoming connection, over a real storage
// file. A test may instead have the peer answer canned bytes and record the request.
class RCStorageCallsTest : public InProcessHostTest {
protected:
    // Leaves three kinds of key for the tests: A holds a value, N is a node without a value of its
    // own, and b below N holds a value. Z is never stored, so it serves as the missing key.
    void SetUp() override {
        InProcessHostTest::SetUp();
        ASSERT_TRUE(PutValue(Key({"A"}), "xyz"));
        ASSERT_TRUE(HBAM::SlotOf(mId)->S_PutHierarchy(Key({"N"}).Bytes(), false));
        ASSERT_TRUE(PutValue(Key({"N", "b"}), "below"));
    }

    // Records the request, and answers the canned reply when one is set.
    PeerOutcome Exchange(uint32_t capacity, Bytes& transaction) override {
        // The same buffer carries the request in and the reply out, so the request has to be
        // copied before the reply overwrites it.
        mRequest = transaction;
        mRequestCapacity = capacity;
        if (mCanned) {
            transaction = *mCanned;
        } else {
            transaction = Dispatch(*mHost, transaction, capacity);
        }
        mReply = transaction;
        return PeerOutcome{};
    }

    // Reads through the guest: "<none>" when the call says no entry, "<node>" for a node.
    std::string Read(uint32_t id, const HBKey<255>& key) {
        // Stays empty unless the call writes to it through the proxy.
        std::string out;
        StringProxy<char> proxy(out);
        bool isValue = false;
        RCGet call(*mGuest);
        if (!call.Call(id, key, proxy, &isValue)) return "<none>";
        return isValue ? out : "<node>";
    }
    // A second incoming connection (another guest) with an id of its own at the top.
    uint32_t ForeignId() {
        // Held by the fixture so that the connection, and with it the ownership of the id,
        // outlives this function. A second call in the same test would replace it.
        mOtherHost = std::make_unique<RCConnection>(8, CRC{});
        const uint32_t id = mOtherHost->GetLocalIdAllocation(mId);
        EXPECT_TRUE(HBAM::CopyPtr(mId, id, false));
        return id;
    }
    // Compared before and after a call to see whether a slot was allocated or released, which a
    // reply alone does not show.
    unsigned SlotsOnFile() const { return mFile->mSlots.AtomicCountOfItems(); }

    // Borrowed, not owned: the reply it points to must live until the last call that uses it.
    // While it is null, requests go to the real host.
    const Bytes* mCanned = nullptr;
    Bytes mRequest, mReply;
    uint32_t mRequestCapacity = 0;
};

// Four different bytes, so a wrong byte order in the request header would show.
constexpr uint32_t kSession = 0x01020304;
const Bytes kSessionBytes = {0x01, 0x02, 0x03, 0x04};

// ---- the wire forms ----

TEST_F(RCStorageCallsTest, RequestsAndRepliesHaveTheirWireForm) {
    // On the wire the length byte follows the key bytes, because arguments are read from the end
    // of the buffer backwards.
    const HBKey<255> key = Key({"A"});  // 02 01 41: bytes 01 41, length 02
    const uint32_t id = 0x00100203, target = 0x00200304;
    // One guest call with the request it must produce, the reply it is fed and a check of its
    // outputs. The capacities of the keyed calls add up from their parts: delete has 2 bytes of
    // code, 4 of session, 4 of id, up to 255 of key and 1 of length, which makes 266; a target id
    // adds 4 and gives 270.
    struct Case {
        const char* what;
        uint32_t capacity;
        Bytes request;
        Bytes reply;
        std::function<bool(RCConnection&)> call;
        std::function<void()> check;
    };
    // These outputs are captured by reference and shared by the cases, so a call sets targetOut
    // again before it uses it; otherwise it would send the id the case before left there.
    uint32_t targetOut = target;
    std::string value;
    bool isValue = false;
    uint32_t seconds = 0;
    const std::vector<Case> cases = {
        {"delete", 266, Cat({{0x00, 0x0A}, kSessionBytes, Be32(id), {0x01, 0x41, 0x02}}), {0x01},
         [&](RCConnection& c) {
             RCDelete t(c);
             t.mSessionID = kSession;
             return t.Call(id, key);
         },
         [] {}},
        {"get ptr", 270, Cat({{0x00, 0x0C}, kSessionBytes, Be32(id), Be32(target), {0x01, 0x41, 0x02}}),
         Cat({Be32(0x00300405), {0x01}}),
         [&](RCConnection& c) {
             RCGetPtr t(c);
             t.mSessionID = kSession;
             targetOut = target;
             return t.Call(id, key, targetOut);
         },
         [&] { EXPECT_EQ(targetOut, 0x00300405u); }},
        {"put ptr", 270, Cat({{0x00, 0x0D}, kSessionBytes, Be32(id), Be32(1), {0x01, 0x41, 0x02}}),
         Cat({Be32(0x00300406), {0x01}}),
         [&](RCConnection& c) {
             RCPutPtr t(c);
             t.mSessionID = kSession;
             // 1 is the id of no slot. Sent as the target it asks the host for a new id, and the
             // answer replaces it in targetOut.
             targetOut = 1;
             return t.Call(id, key, targetOut);
         },
         [&] { EXPECT_EQ(targetOut, 0x00300406u); }},
        {"copy ptr", 14, Cat({{0x00, 0x0E}, kSessionBytes, Be32(id), Be32(target)}), Cat({Be32(target), {0x01}}),
         [&](RCConnection& c) {
             RCCopyPtr t(c);
             t.mSessionID = kSession;
             targetOut = target;
             return t.Call(id, targetOut);
         },
         [&] { EXPECT_EQ(targetOut, target); }},
        {"set ptr", 14, Cat({{0x00, 0x0F}, kSessionBytes, Be32(id), Be32(1)}), Cat({Be32(0x00400001), {0x01}}),
         [&](RCConnection& c) {
             RCSetPtr t(c);
             t.mSessionID = kSession;
             targetOut = 1;
             return t.Call(id, targetOut);
         },
         [&] { EXPECT_EQ(targetOut, 0x00400001u); }},
        {"free id", 10, Cat({{0x00, 0x11}, kSessionBytes, Be32(id)}), {0x01},
         [&](RCConnection& c) {
             RCFreeId t(c);
             t.mSessionID = kSession;
             return t.Call(id);
         },
         [] {}},
        {"get", 4099, Cat({{0x00, 0x12}, kSessionBytes, Be32(id), {0x01, 0x41, 0x02, 0x00}}),
         {'x', 'y', 'z', 0x00, 0x03, 0x01},
         [&](RCConnection& c) {
             RCGet t(c);
             t.mSessionID = kSession;
             StringProxy<char> proxy(value);
             return t.Call(id, key, proxy, &isValue);
         },
         [&] {
             EXPECT_EQ(value, "xyz");
             EXPECT_TRUE(isValue);
         }},
        {"get, existence only", 4099, Cat({{0x00, 0x12}, kSessionBytes, Be32(id), {0x01, 0x41, 0x02, 0x01}}),
         {0x00, 0x00, 0x00},
         [&](RCConnection& c) {
             RCGet t(c);
             t.mSessionID = kSession;
             NullBlobProxy none;
             // Starts as true, so the check passes only if the call really writes the reply's 0
             // into it.
             isValue = true;
             return t.Call(id, key, none, &isValue);
         },
         [&] { EXPECT_FALSE(isValue); }},
        {"idle time", 10, Cat({{0x00, 0x20}, kSessionBytes}), {0x00, 0x00, 0x01, 0x2C},
         [&](RCConnection& c) {
             // Takes no id, so the request is the six header bytes alone. The reply is one
             // big-endian number: 00 00 01 2C is 256 + 44 = 300.
             RCIdleTime t(c);
             t.mSessionID = kSession;
             return t.Call(seconds);
         },
         [&] { EXPECT_EQ(seconds, 300u); }},
    };
    for (const Case& c : cases) {
        // Has to be set before the call, since Exchange reads it while the call runs.
        mCanned = &c.reply;
        EXPECT_TRUE(c.call(*mGuest)) << c.what;
        EXPECT_EQ(mRequest, c.request) << c.what;
        EXPECT_EQ(mRequestCapacity, c.capacity) << c.what;
        // Runs last, once the call has filled the captured outputs.
        c.check();
    }
}

// The counterpart of the test above: requests written by hand, with a session of zero, go to the
// host without any guest code, so an error made alike in packing and unpacking cannot cancel
// itself out.
TEST_F(RCStorageCallsTest, HostAnswersTypedRequestsWithTheirWireForm) {
    const uint32_t ro = mRoot;
    const Bytes keyA = {0x01, 0x41, 0x02}, keyN = {0x01, 0x4E, 0x02}, keyZ = {0x01, 0x5A, 0x02};
    struct Case {
        const char* what;
        Bytes request;
        uint32_t capacity;
        Bytes reply;
    };
    // A get reply ends in a two-byte length and a flag that tells a value from a node. FF FF in
    // place of the length means no entry, so an existing node, with length 0 and flag 0, stays
    // distinct from a missing key.
    const std::vector<Case> cases = {
        {"value", Cat({{0x00, 0x12, 0, 0, 0, 0}, Be32(ro), keyA, {0x00}}), 4099, {'x', 'y', 'z', 0x00, 0x03, 0x01}},
        {"value, existence only", Cat({{0x00, 0x12, 0, 0, 0, 0}, Be32(ro), keyA, {0x01}}), 4099, {0x00, 0x00, 0x01}},
        {"node without value", Cat({{0x00, 0x12, 0, 0, 0, 0}, Be32(ro), keyN, {0x00}}), 4099, {0x00, 0x00, 0x00}},
        {"missing key", Cat({{0x00, 0x12, 0, 0, 0, 0}, Be32(ro), keyZ, {0x00}}), 4099, {0xFF, 0xFF, 0x00}},
        {"delete missing", Cat({{0x00, 0x0A, 0, 0, 0, 0}, Be32(ro), keyZ}), 266, {0x00}},
        {"copy to itself", Cat({{0x00, 0x0E, 0, 0, 0, 0}, Be32(ro), Be32(ro)}), 14, Cat({Be32(ro), {0x01}})},
        {"free of 1", Cat({{0x00, 0x11, 0, 0, 0, 0}, Be32(1)}), 10, {0x00}},
    };
    for (const Case& c : cases) EXPECT_EQ(Dispatch(*mHost, c.request, c.capacity), c.reply) << c.what;
}

// ---- the calls against the host ----

TEST_F(RCStorageCallsTest, GetReadsValuesNodesAndMissingKeys) {
    EXPECT_EQ(Read(mRoot, Key({"A"})), "xyz");
    EXPECT_EQ(Read(mRoot, Key({"N"})), "<node>");
    EXPECT_EQ(Read(mRoot, Key({"Z"})), "<none>");
    // A value of the largest size stored in one entry travels whole.
    const std::string big(1000, 'q');
    ASSERT_TRUE(PutValue(Key({"B"}), big));
    EXPECT_EQ(Read(mRoot, Key({"B"})), big);
}

// The null proxy makes the call send 1 as its last request byte. The host then answers length 0
// with the value flag still set, so existence and kind are known without the three bytes of "xyz".
TEST_F(RCStorageCallsTest, ExistenceOnlyMovesNoValueBytes) {
    NullBlobProxy none;
    bool isValue = false;
    RCGet call(*mGuest);
    ASSERT_TRUE(call.Call(mRoot, Key({"A"}), none, &isValue));
    EXPECT_TRUE(isValue);
    EXPECT_EQ(mRequest.back(), 1);
    EXPECT_EQ(mReply, (Bytes{0x00, 0x00, 0x01}));
}

TEST_F(RCStorageCallsTest, GetPtrWithoutTargetAllocatesAndAnchors) {
    uint32_t target = 1;
    RCGetPtr call(*mGuest);
    ASSERT_TRUE(call.Call(mRoot, Key({"N"}), target));
    EXPECT_NE(target, 1u);
    EXPECT_NE(target, mRoot);
    EXPECT_TRUE(mHost->IsValidSlotted(target));
    // The key is relative to the new anchor: b is found directly, without N in front.
    EXPECT_EQ(Read(target, Key({"b"})), "below");
    EXPECT_EQ(Read(mRoot, Key({"A"})), "xyz");  // the source did not move
}

// A false result has two meanings for the target. Here the source id is good and only the key is
// missing, so a slot is allocated and the caller holds an id it has to set again or free. With a
// refused source the target comes back as 1 and no slot is taken.
TEST_F(RCStorageCallsTest, GetPtrOnAMissingKeyKeepsTheNewIdWithoutAPlace) {
    uint32_t target = 1;
    RCGetPtr call(*mGuest);
    EXPECT_FALSE(call.Call(mRoot, Key({"Z"}), target));
    EXPECT_NE(target, 1u);
    EXPECT_TRUE(mHost->IsValidSlotted(target));
    EXPECT_FALSE(HBAM::IsLocalIdValid(target));  // must be set again
    EXPECT_EQ(Read(target, Key({"A"})), "<none>");
}

TEST_F(RCStorageCallsTest, PutPtrMakesTheNodeAndAnchors) {
    uint32_t target = 1;
    RCPutPtr call(*mGuest);
    ASSERT_TRUE(call.Call(mRoot, Key({"M"}), target));
    EXPECT_NE(target, 1u);
    EXPECT_EQ(StoredValue(Key({"M"})), "<node>");
    ASSERT_TRUE(HBAM::SlotOf(target));
    BlobProxy proxy(const_cast<char*>("v"), 1);
    // Writes through the host's own slot and not over the wire. Finding the value under M, c
    // afterwards proves that the new id is anchored at M and not at the root.
    ASSERT_TRUE(HBAM::SlotOf(target)->S_Put(Key({"c"}).Bytes(), 1, proxy, false));
    EXPECT_EQ(StoredValue(Key({"M", "c"})), "v");
}

TEST_F(RCStorageCallsTest, CopyPtrCopiesThePlaceIntoANewOrAGivenId) {
    uint32_t target = 1;
    {
        RCCopyPtr call(*mGuest);
        ASSERT_TRUE(call.Call(mRoot, target));
    }
    EXPECT_NE(target, 1u);
    EXPECT_EQ(Read(target, Key({"A"})), "xyz");
    // Onto an id the guest has: the id stays.
    uint32_t below = 1;
    {
        RCGetPtr call(*mGuest);
        ASSERT_TRUE(call.Call(mRoot, Key({"N"}), below));
    }
    // The target is both input and output, so a copy is passed and below keeps the old number for
    // the comparison.
    uint32_t again = below;
    RCCopyPtr call(*mGuest);
    ASSERT_TRUE(call.Call(mRoot, again));
    EXPECT_EQ(again, below);
    // The id was anchored at N before. A lies at the root, so reading it through the same id shows
    // that the place moved while the number stayed.
    EXPECT_EQ(Read(below, Key({"A"})), "xyz");
}

// This call sends no key: the host takes the entry where the source slot last stopped. That
// position is kept on the host between calls, so the read must come directly before; another read
// on mRoot in between would change where the target lands.
TEST_F(RCStorageCallsTest, SetPtrAnchorsAtTheSourcesCurrentEntry) {
    ASSERT_EQ(Read(mRoot, Key({"N"})), "<node>");  // N becomes the current entry
    uint32_t target = 1;
    RCSetPtr call(*mGuest);
    ASSERT_TRUE(call.Call(mRoot, target));
    EXPECT_NE(target, 1u);
    EXPECT_EQ(Read(target, Key({"b"})), "below");
}

TEST_F(RCStorageCallsTest, DeleteRemovesTheEntryAndWhatLiesBelow) {
    RCDelete call(*mGuest);
    ASSERT_TRUE(call.Call(mRoot, Key({"N"})));
    EXPECT_EQ(StoredValue(Key({"N"})), "<none>");
    EXPECT_EQ(StoredValue(Key({"N", "b"})), "<none>");
    // The second delete finds nothing and returns false, so the result tells whether an entry was
    // removed.
    RCDelete again(*mGuest);
    EXPECT_FALSE(again.Call(mRoot, Key({"N"})));
}

TEST_F(RCStorageCallsTest, FreeIdReleasesOnlyTheGuestsOwnIds) {
    uint32_t target = 1;
    {
        RCCopyPtr call(*mGuest);
        ASSERT_TRUE(call.Call(mRoot, target));
    }
    const uint32_t foreign = ForeignId();
    // Counted after both the guest's id and the foreign one exist, so a single release must give
    // exactly one less.
    const unsigned slots = SlotsOnFile();
    struct Case {
        const char* what;
        uint32_t id;
        bool freed;
    };
    // The order matters: "own" has to be freed before "own again" can show that a second release
    // of the same id is refused.
    for (const Case& c : {Case{"own", target, true}, Case{"own again", target, false}, Case{"no slot", 1, false},
                          Case{"another guest's", foreign, false}, Case{"the host's own", mId, false}}) {
        RCFreeId call(*mGuest);
        EXPECT_EQ(call.Call(c.id), c.freed) << c.what;
    }
    EXPECT_EQ(SlotsOnFile(), slots - 1);
    EXPECT_FALSE(mHost->IsValidSlotted(target));
    EXPECT_TRUE(mOtherHost->IsValidSlotted(foreign));
    EXPECT_EQ(Read(target, Key({"A"})), "<none>");
}

TEST_F(RCStorageCallsTest, IdsNotGivenToTheConnectionAreRefused) {
    const uint32_t foreign = ForeignId();
    // A live id the host uses itself, another guest's, a forged one, and no slot.
    for (uint32_t id : {mId, foreign, mRoot + 1, 0x7FFFFFFFu, 1u, 0u}) {
        // Counted anew for each id, so a slot leaked by a refused request is reported with the id
        // that caused it.
        const unsigned slots = SlotsOnFile();
        for (int16_t op : {RCCopyPtr::kOpCode, RCSetPtr::kOpCode}) {
            // Splits the code into two big-endian bytes: 14 becomes 00 0E. The target 1 asks for a
            // new id, which would cost a slot if the host allocated before it checked the source.
            const Bytes request = Cat({{uint8_t(op >> 8), uint8_t(op), 0, 0, 0, 0}, Be32(id), Be32(1)});
            // A refusal echoes the target as it was sent, followed by 0.
            EXPECT_EQ(Dispatch(*mHost, request, 14), Cat({Be32(1), {0x00}})) << id << " op " << op;
        }
        for (int16_t op : {RCGetPtr::kOpCode, RCPutPtr::kOpCode}) {
            // M does not exist yet. If the put were carried out in spite of the bad source, the
            // check after the loop would find the node.
            const Bytes request = Cat({{uint8_t(op >> 8), uint8_t(op), 0, 0, 0, 0}, Be32(id), Be32(1), {1, 'M', 2}});
            EXPECT_EQ(Dispatch(*mHost, request, 270), Cat({Be32(1), {0x00}})) << id << " op " << op;
        }
        EXPECT_EQ(SlotsOnFile(), slots) << "nothing allocated for " << id;
        EXPECT_EQ(Read(id, Key({"A"})), "<none>") << id;
        RCDelete call(*mGuest);
        EXPECT_FALSE(call.Call(id, Key({"A"}))) << id;
        EXPECT_EQ(StoredValue(Key({"A"})), "xyz") << id;
    }
    EXPECT_EQ(StoredValue(Key({"M"})), "<none>");
    // A target of another guest is not written either.
    uint32_t target = foreign;
    RCGetPtr call(*mGuest);
    EXPECT_FALSE(call.Call(mRoot, Key({"N"}), target));
    // Here the source is the guest's own and only the target is foreign, so the refusal must come
    // from the check of the target. The caller's variable keeps its number.
    EXPECT_EQ(target, foreign);
    EXPECT_EQ(Read(mRoot, Key({"A"})), "xyz");
}

TEST_F(RCStorageCallsTest, OutgoingConnectionsServeNoSlots) {
    RCConnection outgoing(9, CRC{});
    outgoing.mOutgoing = true;
    // The id is properly allocated to this connection and anchored at a live place, so the
    // refusals below can come only from mOutgoing and not from a bad id.
    const uint32_t id = outgoing.GetLocalIdAllocation(mId);
    ASSERT_TRUE(HBAM::CopyPtr(mId, id, false));
    const Bytes keyA = {0x01, 0x41, 0x02};
    struct Case {
        const char* what;
        Bytes request;
        uint32_t capacity;
        Bytes reply;
    };
    const std::vector<Case> cases = {
        {"get", Cat({{0x00, 0x12, 0, 0, 0, 0}, Be32(id), keyA, {0x00}}), 4099, {0xFF, 0xFF, 0x00}},
        {"delete", Cat({{0x00, 0x0A, 0, 0, 0, 0}, Be32(id), keyA}), 266, {0x00}},
        {"get ptr", Cat({{0x00, 0x0C, 0, 0, 0, 0}, Be32(id), Be32(1), {1, 'N', 2}}), 270, Cat({Be32(1), {0}})},
        {"put ptr", Cat({{0x00, 0x0D, 0, 0, 0, 0}, Be32(id), Be32(1), {1, 'M', 2}}), 270, Cat({Be32(1), {0}})},
        {"copy ptr", Cat({{0x00, 0x0E, 0, 0, 0, 0}, Be32(id), Be32(id)}), 14, Cat({Be32(id), {0}})},
        {"set ptr", Cat({{0x00, 0x0F, 0, 0, 0, 0}, Be32(id), Be32(1)}), 14, Cat({Be32(1), {0}})},
        {"free", Cat({{0x00, 0x11, 0, 0, 0, 0}, Be32(id)}), 10, {0x00}},
    };
    for (const Case& c : cases) EXPECT_EQ(Dispatch(outgoing, c.request, c.capacity), c.reply) << c.what;
    EXPECT_EQ(StoredValue(Key({"A"})), "xyz");
    EXPECT_EQ(StoredValue(Key({"M"})), "<none>");
    // The refused free left the slot with its connection.
    EXPECT_TRUE(outgoing.IsValidSlotted(id));
}

TEST_F(RCStorageCallsTest, MalformedRequestsAreRefused) {
    const uint32_t ro = mRoot;
    struct Case {
        const char* what;
        Bytes request;
        uint32_t capacity;
        Bytes reply;
    };
    // Arguments are taken from the end, so what is missing is the part that was sent first. In
    // "get ptr, no source" the key and then the target 1 are read and nothing is left for the
    // source, which is why the reply can still echo 1. A key length of 9 asks for more than the 6
    // bytes in front of it, and the key 05 41 announces five bytes but has one.
    const std::vector<Case> cases = {
        {"get without flag", Cat({{0x00, 0x12, 0, 0, 0, 0}}), 4099, {0xFF, 0xFF, 0x00}},
        {"get, key longer than sent", Cat({{0x00, 0x12, 0, 0, 0, 0}, Be32(ro), {0x01, 0x41, 0x09, 0x00}}), 4099,
         {0xFF, 0xFF, 0x00}},
        {"get, key that does not decode", Cat({{0x00, 0x12, 0, 0, 0, 0}, Be32(ro), {0x05, 0x41, 0x02, 0x00}}), 4099,
         {0xFF, 0xFF, 0x00}},
        {"get, id cut short", Cat({{0x00, 0x12, 0, 0, 0, 0}, {0x00, 0x10}, {0x01, 0x41, 0x02, 0x00}}), 4099,
         {0xFF, 0xFF, 0x00}},
        {"delete, no key", Cat({{0x00, 0x0A, 0, 0, 0, 0}, Be32(ro)}), 266, {0x00}},
        {"get ptr, no source", Cat({{0x00, 0x0C, 0, 0, 0, 0}, Be32(1), {1, 'N', 2}}), 270, Cat({Be32(1), {0}})},
        {"copy ptr, one id", Cat({{0x00, 0x0E, 0, 0, 0, 0}, Be32(1)}), 14, Cat({Be32(1), {0}})},
        {"free, nothing", Cat({{0x00, 0x11, 0, 0, 0, 0}}), 10, {0x00}},
    };
    const unsigned slots = SlotsOnFile();
    for (const Case& c : cases) EXPECT_EQ(Dispatch(*mHost, c.request, c.capacity), c.reply) << c.what;
    EXPECT_EQ(SlotsOnFile(), slots);
    EXPECT_EQ(StoredValue(Key({"A"})), "xyz");
}

// A peer chooses the capacity that sizes the reply buffer: the value is held to it.
TEST_F(RCStorageCallsTest, GetReplyStaysWithinAPeersSmallCapacity) {
    ASSERT_TRUE(PutValue(Key({"L"}), std::string(100, 'l')));
    const Bytes request = Cat({{0x00, 0x12, 0, 0, 0, 0}, Be32(mRoot), {0x01, 0x4C, 0x02, 0x00}});
    // Three of the 20 bytes go to the length and the flag, which leaves 20 - 3 = 17 for the value.
    const Bytes reply = Dispatch(*mHost, request, 20);
    ASSERT_EQ(reply.size(), 20u);
    // The length states the 17 bytes sent, not the 100 stored, and the flag still says value. The
    // reply itself does not show that the value was cut.
    EXPECT_EQ(Bytes(reply.end() - 3, reply.end()), (Bytes{0x00, 17, 0x01}));
    EXPECT_EQ(std::string(reply.begin(), reply.begin() + 17), std::string(17, 'l'));
}

TEST_F(RCStorageCallsTest, RepliesThatDoNotDecodeLeaveOutputsUnchanged) {
    struct Case {
        const char* what;
        Bytes reply;
    };
    // The length must match the bytes in front of it exactly: 5 with one byte present fails, and
    // so does 1 with two present. A length with its top bit set means no entry, so 80 01 is
    // treated like FF FF and not as a size.
    for (const Case& c : {Case{"empty", {}}, Case{"length past the bytes", {'x', 0x00, 0x05, 0x01}},
                          Case{"bytes beyond the length", {'x', 'y', 0x00, 0x01, 0x01}},
                          Case{"top bit: no entry", {0x80, 0x01, 0x01}}, Case{"no entry", {0xFF, 0xFF, 0x01}}}) {
        mCanned = &c.reply;
        std::string value = "keep";
        StringProxy<char> proxy(value);
        // Starts as false because the replies that carry a flag carry 1: a flag stored before the
        // length is checked would show.
        bool isValue = false;
        RCGet call(*mGuest);
        EXPECT_FALSE(call.Call(mRoot, Key({"A"}), proxy, &isValue)) << c.what;
        EXPECT_EQ(value, "keep") << c.what;
        EXPECT_FALSE(isValue) << c.what;
    }
    // One byte is enough for the result flag, and it even says success, but the four bytes of the
    // id are missing, so the call must fail and keep its target.
    const Bytes shortReply = {0x01};
    mCanned = &shortReply;
    uint32_t target = 1234;
    RCCopyPtr copy(*mGuest);
    EXPECT_FALSE(copy.Call(mRoot, target));
    EXPECT_EQ(target, 1234u);
}

// The outputs start with values that neither a success nor a "no entry" answer would leave, so a
// call that writes before it knows the connection is up gives itself away.
TEST_F(RCStorageCallsTest, CallsOnADownConnectionChangeNothing) {
    RCConnection down(10, CRC{});
    uint32_t target = 1;
    RCGetPtr get(down);
    EXPECT_FALSE(get.Call(mRoot, Key({"N"}), target));
    EXPECT_EQ(target, 1u);
    std::string value = "keep";
    StringProxy<char> proxy(value);
    bool isValue = true;
    RCGet read(down);
    EXPECT_FALSE(read.Call(mRoot, Key({"A"}), proxy, &isValue));
    EXPECT_EQ(value, "keep");
    EXPECT_TRUE(isValue);
    // No transaction was performed for the peer, so the calls failed on the guest's side.
    EXPECT_EQ(mPeer.mPerforms.load(), 0);
}

TEST_F(RCStorageCallsTest, IdleTimeAnswersWholeSecondsOnEitherSide) {
    // 1500 ms lies in the middle of the range that gives 1 second, so the test may take almost 500
    // ms before the answer becomes 2. The second question further down depends on the same margin.
    HBEngine::sEngine->mLastActivity = GetPosixTickCount() - 1500;
    uint32_t seconds = 99;
    RCIdleTime call(*mGuest);
    ASSERT_TRUE(call.Call(seconds));
    EXPECT_EQ(seconds, 1u);
    // The host asks its guests: the question comes on the guest's outgoing link.
    RCConnection outgoing(11, CRC{});
    outgoing.mOutgoing = true;
    // Unlike the slot calls, this one is answered on an outgoing connection too: it touches no
    // slot.
    const Bytes reply = Dispatch(outgoing, {0x00, 0x20, 0, 0, 0, 0}, 10);
    ASSERT_EQ(reply.size(), 4u);
    EXPECT_EQ(reply[3], 1);
    struct Case {
        uint32_t now, last, seconds;
    };
    // The difference is unsigned and rounded down to whole seconds: 999 gives 0 and 1500 gives 1.
    // It also holds when the tick count wraps: 0x400 - 0xFFFFFC00 is 0x800, or 2048 ms, which
    // gives 2.
    for (const Case& c : {Case{1500, 0, 1}, Case{999, 0, 0}, Case{0x400, 0xFFFFFC00u, 2}, Case{5, 5, 0}})
        EXPECT_EQ(RCIdleTime::IdleSeconds(c.now, c.last), c.seconds) << c.now << " " << c.last;
}

// The codes are part of the wire form, so a changed number would break a peer that uses the old
// one. They are written in decimal here: 10 is the 00 0A and 18 the 00 12 of the requests above.
TEST_F(RCStorageCallsTest, RegistersEveryCallUnderItsCodeAndName) {
    const std::vector<std::pair<int16_t, const char*>> expected = {
        {10, "RCDelete"}, {12, "RCGetPtr"}, {13, "RCPutPtr"}, {14, "RCCopyPtr"},
        {15, "RCSetPtr"}, {17, "RCFreeId"}, {18, "RCGet"},    {32, "RCIdleTime"}};
    for (const auto& [code, name] : expected) EXPECT_EQ(mHostMap.GetTransactionName(code), name) << code;
    // 11 and 16 are gaps in the numbering and must stay without a handler in this map.
    EXPECT_FALSE(mHostMap.IsRegistered(11));
    EXPECT_FALSE(mHostMap.IsRegistered(16));
}

}  // namespace
}  // namespace Quarn::TreeTest
