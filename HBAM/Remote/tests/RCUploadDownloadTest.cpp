#include "HBAM/Remote/RCUploadDownload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "HBAM/File/HBFile.h"
#include "HBAM/Positions/HBAM.h"
#include "HBAM/Positions/HBAMSlot.h"
#include "HBAM/Positions/HBAMSlotCopy.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Remote/RCConnection.h"
#include "HBAM/Remote/RCSendingThread.h"
#include "HBAM/Remote/RCStorageCalls.h"
#include "HBAM/Remote/RCTransactionMap.h"
#include "HBAM/Remote/tests/InProcessHostTest.h"
#include "HBAM/Remote/tests/RCTestPeer.h"
#include "HBAM/Tree/HBChecker.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/CRC.h"
#include "Support/Runtime/tests/TestSeed.h"

namespace Quarn::TreeTest {
namespace {

using Bytes = InProcessHostTest::Bytes;

// A guest whose local data lives in a second file, and a host in this process over the
// first: each two-way call of the guest is dispatched into the host's registry on an
// incoming connection. A test may spoil an exchange (mSpoil) before or instead of it.
class RCUploadDownloadTest : public InProcessHostTest {
protected:
    void SetUp() override {
        InProcessHostTest::SetUp();
        mLocal = HBAM::GetNewHBAM(&Other());
        HBAM::SlotOf(mLocal)->S_SetupRootId(&Other());
        mIds.push_back(mLocal);
    }

    // Counts the exchanges and lets the test spoil one before the host sees it.
    PeerOutcome Exchange(uint32_t capacity, Bytes& transaction) override {
        ++mExchanges;
        if (mSpoil && !mSpoil(mExchanges, transaction)) return PeerOutcome{PeerOutcome::kFailed, {}};
        return InProcessHostTest::Exchange(capacity, transaction);
    }

    bool Put(uint32_t id, const HBKey<255>& key, const std::string& value) {
        BlobProxy proxy(const_cast<char*>(value.data()), uint32_t(value.size()));
        return HBAM::SlotOf(id)->S_Put(key.Bytes(), uint16_t(value.size()), proxy, false);
    }
    // Below the local slot: a sub-tree of nested nodes with values of a few KiB each.
    void BuildTree(const std::string& top, int nodes, int values) {
        ASSERT_TRUE(HBAM::SlotOf(mLocal)->S_PutHierarchy(Key({top.c_str()}).Bytes(), false));
        for (int n = 0; n < nodes; ++n) {
            const std::string node = "n" + std::to_string(n);
            for (int v = 0; v < values; ++v) {
                const std::string leaf = "v" + std::to_string(v);
                std::string value(1500 + 37 * v, char('a' + (n + v) % 26));
                ASSERT_TRUE(Put(mLocal, Key({top.c_str(), node.c_str(), leaf.c_str()}), value));
            }
        }
    }
    // The packed run of what lies at key below id ("<none>", or the value itself).
    std::string Packed(uint32_t id, const HBKey<255>& key) {
        std::string value;
        StringProxy<char> proxy(value);
        bool isValue = false;
        if (!HBAM::SlotOf(id)->S_Get(key.Bytes(), proxy, &isValue, false)) return "<none>";
        if (isValue) return "=" + value;
        const uint32_t at = HBAM::GetNewHBAM(HBAM::GetFilePtr(id));
        EXPECT_TRUE(HBAM::CopyPtr(id, at, false));
        EXPECT_TRUE(HBAM::SlotOf(at)->S_GetPtr(key.Bytes(), at, false));
        std::string packed;
        EXPECT_EQ(HBAMSlotCopy::Pack(at, packed), 0);
        HBAM::FreeLocalID(at);
        return packed;
    }
    void ExpectSound() {
        EXPECT_EQ(HBChecker::VerifyAllPages(mFile.get(), nullptr), 0);
        EXPECT_EQ(HBChecker::VerifyAllPages(&Other(), nullptr), 0);
    }
    bool Upload(const char* from, const char* to) {
        RCUploadToHost call(*mGuest);
        return call.Call(mLocal, Key({from}), mRoot, Key({to}));
    }
    bool Download(const char* from, const char* to) {
        RCDownloadFromHost call(*mGuest);
        return call.Call(mRoot, Key({from}), mLocal, Key({to}));
    }

    uint32_t mLocal = 0;
    int mExchanges = 0;
    std::function<bool(int, Bytes&)> mSpoil;
};

TEST_F(RCUploadDownloadTest, SubTreeOfManyChunksTravelsBothWaysUnchanged) {
    BuildTree("S", 8, 6);  // about 60 KiB of values
    const std::string source = Packed(mLocal, Key({"S"}));
    ASSERT_GT(source.size(), 3u * RCUploadDownload::kChunkBytes);

    ASSERT_TRUE(Upload("S", "T"));
    EXPECT_GT(mExchanges, 3);
    EXPECT_TRUE(Packed(mId, Key({"T"})) == source);

    mExchanges = 0;
    ASSERT_TRUE(Download("T", "Back"));
    EXPECT_GT(mExchanges, 3);
    EXPECT_TRUE(Packed(mLocal, Key({"Back"})) == source);
    ExpectSound();
}

TEST_F(RCUploadDownloadTest, UploadReplacesTheTargetsSubTree) {
    BuildTree("S", 2, 2);
    ASSERT_TRUE(HBAM::SlotOf(mId)->S_PutHierarchy(Key({"T"}).Bytes(), false));
    ASSERT_TRUE(Put(mId, Key({"T", "stale"}), "old"));
    ASSERT_TRUE(Upload("S", "T"));
    EXPECT_TRUE(Packed(mId, Key({"T"})) == Packed(mLocal, Key({"S"})));
    ExpectSound();
}

TEST_F(RCUploadDownloadTest, ValuesEmptyNodesAndMissingEntriesTravel) {
    ASSERT_TRUE(Put(mLocal, Key({"V"}), "hello"));
    ASSERT_TRUE(HBAM::SlotOf(mLocal)->S_PutHierarchy(Key({"E"}).Bytes(), false));
    ASSERT_TRUE(Put(mId, Key({"M"}), "to be deleted"));
    ASSERT_TRUE(Put(mLocal, Key({"DM"}), "to be deleted too"));
    struct Case {
        const char* what;
        bool upload;
        const char* from;
        const char* to;
        std::string expected;  // what lies at the destination afterwards
    };
    const std::vector<Case> cases = {
        {"value up", true, "V", "V", "=hello"},
        {"empty node up", true, "E", "E", Packed(mLocal, Key({"E"}))},
        {"missing up deletes", true, "nothing", "M", "<none>"},
        {"value down", false, "V", "V2", "=hello"},
        {"empty node down", false, "E", "E2", Packed(mLocal, Key({"E"}))},
        {"missing down deletes", false, "nothing", "DM", "<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.upload ? Upload(c.from, c.to) : Download(c.from, c.to));
        EXPECT_TRUE(Packed(c.upload ? mId : mLocal, Key({c.to})) == c.expected);
    }
    ExpectSound();
}

// The request of a transfer's first exchange or a continuation, written byte by byte.
Bytes Request(int16_t op, uint16_t count, uint32_t handle, uint32_t hostId, int16_t state, const Bytes& additions) {
    Bytes out = {uint8_t(op >> 8), uint8_t(op), 0, 0, 0, 1};
    out.insert(out.end(), count, 0);
    for (int s = 8; s >= 0; s -= 8) out.push_back(uint8_t(count >> s));
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(handle >> s));
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(hostId >> s));
    out.push_back(uint8_t(uint16_t(state) >> 8));
    out.push_back(uint8_t(state));
    out.push_back(0);  // empty key path
    out.insert(out.end(), additions.begin(), additions.end());
    return out;
}
Bytes DownloadAdditions(uint32_t source, const char* key) {
    Bytes out = {0x01, uint8_t(key[0]), 0x02};
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(source >> s));
    return out;
}
struct BaseReply {
    uint16_t count = 0;
    uint32_t handle = 0, hostId = 0;
    int16_t state = 0;
};
// The base fields of a download reply (a node's additions, 3 bytes, at the end).
BaseReply ParseDownloadReply(const Bytes& reply) {
    BaseReply r;
    EXPECT_GE(reply.size(), 16u);
    if (reply.size() < 16) return r;
    size_t at = reply.size() - 3 - 1;  // additions, the empty key path
    r.state = int16_t(reply[at - 2] << 8 | reply[at - 1]);
    at -= 2;
    r.hostId = uint32_t(reply[at - 4]) << 24 | reply[at - 3] << 16 | reply[at - 2] << 8 | reply[at - 1];
    at -= 4;
    r.handle = uint32_t(reply[at - 4]) << 24 | reply[at - 3] << 16 | reply[at - 2] << 8 | reply[at - 1];
    at -= 4;
    r.count = uint16_t(reply[at - 2] << 8 | reply[at - 1]);
    return r;
}

TEST_F(RCUploadDownloadTest, ForgedHandlesAndIdsAreRefused) {
    ASSERT_TRUE(HBAM::SlotOf(mId)->S_PutHierarchy(Key({"T"}).Bytes(), false));
    for (int v = 0; v < 40; ++v)
        ASSERT_TRUE(Put(mId, Key({"T", ("v" + std::to_string(v)).c_str()}), std::string(1500, 'x')));
    const uint32_t capacity = RCDownloadFromHost::kCapacity;
    const BaseReply started =
        ParseDownloadReply(Dispatch(*mHost, Request(37, 0, 0, 1, -1, DownloadAdditions(mRoot, "T")), capacity));
    ASSERT_NE(started.handle, 0u);
    ASSERT_NE(started.hostId, 1u);
    ASSERT_GT(started.count, 0);

    mOtherHost = std::make_unique<RCConnection>(8, CRC{});
    const uint32_t foreign = mOtherHost->GetLocalIdAllocation(mId);
    struct Case {
        const char* what;
        RCConnection* on;
        Bytes request;
    };
    const std::vector<Case> cases = {
        {"unknown handle", mHost.get(), Request(37, 0, started.handle + 100, started.hostId, 1, DownloadAdditions(mRoot, "T"))},
        {"handle of another connection", mOtherHost.get(), Request(37, 0, started.handle, started.hostId, 1, DownloadAdditions(foreign, "T"))},
        {"slot id not of the transfer", mHost.get(), Request(37, 0, started.handle, mRoot, 1, DownloadAdditions(mRoot, "T"))},
        {"source id of another guest", mHost.get(), Request(37, 0, 0, 1, -1, DownloadAdditions(foreign, "T"))},
        {"a first request naming a slot", mHost.get(), Request(37, 0, 0, mRoot, -1, DownloadAdditions(mRoot, "T"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const BaseReply r = ParseDownloadReply(Dispatch(*c.on, c.request, capacity));
        EXPECT_EQ(r.state, RCUploadDownload::kRefused);
        EXPECT_EQ(r.hostId, 1u);
        EXPECT_EQ(r.count, 0);
    }
    // An upload into a slot of another guest changes nothing there.
    ASSERT_TRUE(Put(mLocal, Key({"V"}), "hello"));
    RCUploadToHost call(*mGuest);
    EXPECT_FALSE(call.Call(mLocal, Key({"V"}), foreign, Key({"V"})));
    EXPECT_EQ(Packed(mId, Key({"V"})), "<none>");
    ExpectSound();
}

TEST_F(RCUploadDownloadTest, BrokenUploadLeavesTheTargetAsItWas) {
    BuildTree("S", 8, 6);
    ASSERT_TRUE(Put(mId, Key({"T"}), "before"));
    struct Case {
        const char* what;
        std::function<bool(int, Bytes&)> spoil;
    };
    const std::vector<Case> cases = {
        {"exchange fails", [](int n, Bytes&) { return n < 3; }},
        {"chunk spoiled", [](int n, Bytes& request) {
             if (n == 3) std::fill(request.begin() + 6, request.begin() + 40, uint8_t(0xFF));
             return true;
         }},
        {"last chunk dropped", [](int n, Bytes& request) {
             // The guest's last request never arrives: the host is left waiting.
             return !(request.size() < RCUploadDownload::kChunkBytes && n > 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mExchanges = 0;
        mSpoil = c.spoil;
        EXPECT_FALSE(Upload("S", "T"));
        EXPECT_EQ(Packed(mId, Key({"T"})), "=before");
        ExpectSound();
        // The connection went down with the failed exchange: a fresh one for the next.
        mSpoil = nullptr;
        // The failed exchange's sending thread may still be ending on the old connection.
        RCSendingPool::Process().WaitUntilIdle();
        mGuest = std::make_unique<RCConnection>(7, CRC{});
        mGuest->mOutgoing = true;
        ASSERT_TRUE(mGuest->Attach(std::make_unique<RCTestPeerRef>(mPeer)));
    }
    // The host drops the guest with its unfinished transfers: staged nodes go with it.
    mHost.reset();
    ExpectSound();
}

// A target in a temporary file is staged like any other: chunks that arrived before the
// transfer broke never reach it, and a whole upload gives it the source's sub-tree.
TEST_F(RCUploadDownloadTest, UploadIntoATemporaryFileChangesItOnlyOnceWhole) {
    BuildTree("S", 8, 6);
    HBFile temporary;
    ASSERT_TRUE(temporary.CreateOpen(nullptr));
    const uint32_t top = HBAM::GetNewHBAM(&temporary);
    ASSERT_NE(top, 0u);
    HBAM::SlotOf(top)->S_SetupRootId(&temporary);
    const uint32_t target = mHost->GetLocalIdAllocation(top);
    ASSERT_NE(target, HBAM::kNoSlot);
    ASSERT_TRUE(HBAM::CopyPtr(top, target, false));
    ASSERT_TRUE(Put(target, Key({"T"}), "before"));

    // The guest's last request never arrives: every earlier chunk is on the host.
    mSpoil = [](int n, Bytes& request) { return !(request.size() < RCUploadDownload::kChunkBytes && n > 1); };
    {
        RCUploadToHost broken(*mGuest);
        EXPECT_FALSE(broken.Call(mLocal, Key({"S"}), target, Key({"T"})));
    }
    EXPECT_GE(mExchanges, 2);
    EXPECT_EQ(Packed(target, Key({"T"})), "=before");

    mSpoil = nullptr;
    RCSendingPool::Process().WaitUntilIdle();
    mGuest = std::make_unique<RCConnection>(7, CRC{});
    mGuest->mOutgoing = true;
    ASSERT_TRUE(mGuest->Attach(std::make_unique<RCTestPeerRef>(mPeer)));
    RCUploadToHost whole(*mGuest);
    ASSERT_TRUE(whole.Call(mLocal, Key({"S"}), target, Key({"T"})));
    EXPECT_TRUE(Packed(target, Key({"T"})) == Packed(mLocal, Key({"S"})));
    EXPECT_EQ(HBChecker::VerifyAllPages(&temporary, nullptr), 0);
    // The host's slots on the file go before it.
    mHost.reset();
    HBAM::FreeLocalID(top);
}

TEST_F(RCUploadDownloadTest, BrokenDownloadLeavesNoPartialCopy) {
    BuildTree("S", 8, 6);
    ASSERT_TRUE(Upload("S", "T"));
    mSpoil = [](int n, Bytes&) { return n < 3; };
    mExchanges = 0;
    EXPECT_FALSE(Download("T", "Back"));
    EXPECT_EQ(Packed(mLocal, Key({"Back"})), "<none>");
    ExpectSound();
}

// Model-based: the download's exchanges carried on one sending thread against the same
// exchanges made one by one. Random sub-trees of up to several chunks, and at random one
// exchange spoiled (failed, a byte of its reply changed, its reply cut short, or the first
// byte of its chunk changed). Made one by one against the host, the download records its
// requests and the host's replies; carried, and answered with those replies, it must make
// the same requests byte for byte and end the same way with the same copy.
TEST_F(RCUploadDownloadTest, CarriedDownloadMakesTheExchangesMadeOneByOne) {
    const unsigned seed = TestSeed();
    std::mt19937 random(seed);
    struct Run {
        std::vector<Bytes> requests, replies;
        bool done = false;
        std::string copy;
    };
    struct Spoil {
        int at = 0;  // the exchange spoiled, from 1; 0 none
        int kind = 0;
        uint32_t byte = 0;
    };
    HBAMSlot* host = HBAM::SlotOf(mId);
    HBAMSlot* local = HBAM::SlotOf(mLocal);
    auto download = [&](bool carried, const char* into, const Spoil& spoil, const Run* replay) {
        Run run;
        RCSendingPool::Process().WaitUntilIdle();
        mGuest = std::make_unique<RCConnection>(7, CRC{});  // a spoiled run takes the last one down
        mGuest->mOutgoing = true;
        EXPECT_TRUE(mGuest->Attach(std::make_unique<RCTestPeerRef>(mPeer)));
        mPeer.mOnPerform = [&](uint32_t, uint32_t capacity, Bytes& transaction, Bytes&) {
            const int n = int(run.requests.size()) + 1;
            run.requests.push_back(transaction);
            if (n == spoil.at && spoil.kind == 0) return PeerOutcome{PeerOutcome::kFailed, "spoiled"};
            if (replay) {
                if (size_t(n) > replay->replies.size()) return PeerOutcome{PeerOutcome::kFailed, "past the run"};
                transaction = replay->replies[size_t(n) - 1];
            } else {
                transaction = Dispatch(*mHost, transaction, capacity);
                run.replies.push_back(transaction);
            }
            if (n == spoil.at && spoil.kind == 1 && !transaction.empty())
                transaction[spoil.byte % transaction.size()] ^= 0x5A;
            if (n == spoil.at && spoil.kind == 2) transaction.resize(spoil.byte % (transaction.size() + 1));
            if (n == spoil.at && spoil.kind == 3 && !transaction.empty()) transaction[0] ^= uint8_t(spoil.byte | 1);
            return PeerOutcome{};
        };
        RCUploadDownload::sCarryDownloads = carried;
        RCDownloadFromHost call(*mGuest);
        run.done = call.Call(mRoot, Key({"T"}), mLocal, Key({into}));
        RCUploadDownload::sCarryDownloads = true;
        RCSendingPool::Process().WaitUntilIdle();
        mPeer.mOnPerform = nullptr;
        run.copy = Packed(mLocal, Key({into}));
        return run;
    };
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
        host->S_Delete(Key({"T"}).Bytes(), false);
        local->S_Delete(Key({"A"}).Bytes(), false);
        local->S_Delete(Key({"B"}).Bytes(), false);
        ASSERT_TRUE(host->S_PutHierarchy(Key({"T"}).Bytes(), false));
        // Mostly runs of a few chunks; every fifth of one chunk or none.
        const bool small = round % 5 == 0;
        const int nodes = small ? int(random() % 3) : 1 + int(random() % 12);
        for (int n = 0; n < nodes; ++n) {
            const std::string node = "n" + std::to_string(n);
            ASSERT_TRUE(host->S_PutHierarchy(Key({"T", node.c_str()}).Bytes(), false));
            const int values = int(random() % (small ? 4 : 16));
            for (int v = 0; v < values; ++v) {
                const std::string leaf = "v" + std::to_string(v);
                const std::string value(small ? 1 + random() % 40 : 200 + random() % 1600, char('a' + random() % 26));
                ASSERT_TRUE(Put(mId, Key({"T", node.c_str(), leaf.c_str()}), value));
            }
        }
        const std::string source = Packed(mId, Key({"T"}));
        const int chunks = int(source.size() / RCUploadDownload::kChunkBytes) + 1;
        Spoil spoil;
        if (random() % 3 != 0) {
            spoil.at = 1 + int(random() % uint32_t(chunks));
            spoil.kind = int(random() % 4);
            spoil.byte = uint32_t(random());
        }
        const Run one = download(false, "A", spoil, nullptr);
        const Run carried = download(true, "B", spoil, &one);
        EXPECT_TRUE(carried.requests == one.requests) << carried.requests.size() << " requests, one by one "
                                                       << one.requests.size();
        EXPECT_EQ(carried.done, one.done);
        EXPECT_TRUE(carried.copy == one.copy);
        if (spoil.at == 0) {
            EXPECT_TRUE(carried.done);
            EXPECT_TRUE(carried.copy == source);
        }
    }
    ExpectSound();
}

TEST_F(RCUploadDownloadTest, NothingIsStoredBelowAHostValue) {
    ASSERT_TRUE(Put(mId, Key({"V"}), "a value"));
    ASSERT_TRUE(Put(mLocal, Key({"x"}), "xyz"));
    BuildTree("S", 1, 2);
    RCUploadToHost value(*mGuest);
    EXPECT_FALSE(value.Call(mLocal, Key({"x"}), mRoot, Key({"V", "x"})));
    RCUploadToHost node(*mGuest);
    EXPECT_FALSE(node.Call(mLocal, Key({"S"}), mRoot, Key({"V", "S"})));
    EXPECT_EQ(Packed(mId, Key({"V"})), "=a value");
    ExpectSound();
}

}  // namespace
}  // namespace Quarn::TreeTest

namespace Quarn::TreeTest {
namespace {

// An upload whose packing the test can watch.
class WatchedUpload : public RCUploadToHost {
public:
    using RCUploadToHost::RCUploadToHost;
    std::atomic<int> mPacks{0};

protected:
    int CallPack(unsigned char* buffer, short* count, short limit) override {
        const int result = RCUploadToHost::CallPack(buffer, count, limit);
        ++mPacks;
        return result;
    }
};

class WatchedDownload : public RCDownloadFromHost {
public:
    using RCDownloadFromHost::RCDownloadFromHost;
    std::atomic<int> mUnpacks{0};

protected:
    int CallUnpack(const unsigned char* buffer, short start, short end) override {
        const int result = RCDownloadFromHost::CallUnpack(buffer, start, end);
        ++mUnpacks;
        return result;
    }
};

// Waits a while for the count to reach at least n.
bool Reaches(const std::atomic<int>& count, int n) {
    for (int i = 0; i < 500 && count.load() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return count.load() >= n;
}

// While the host takes one chunk, the caller's thread already packs the next (upload) or
// unpacks the last (download): exchange n sees the work of the step after it done.
TEST_F(RCUploadDownloadTest, PackingOverlapsTheExchange) {
    BuildTree("S", 8, 6);
    const std::string source = Packed(mLocal, Key({"S"}));
    const int chunks = int(source.size() / RCUploadDownload::kChunkBytes) + 1;
    ASSERT_GE(chunks, 4);

    WatchedUpload up(*mGuest);
    std::vector<bool> overlapped;
    mSpoil = [&](int exchange, Bytes&) {
        // Exchange n carries chunk n; chunk n+1 is packed meanwhile (the last has none).
        if (exchange < chunks) overlapped.push_back(Reaches(up.mPacks, exchange + 1));
        return true;
    };
    ASSERT_TRUE(up.Call(mLocal, Key({"S"}), mRoot, Key({"T"})));
    EXPECT_EQ(overlapped, std::vector<bool>(size_t(chunks - 1), true));
    EXPECT_TRUE(Packed(mId, Key({"T"})) == source);

    WatchedDownload down(*mGuest);
    overlapped.clear();
    mExchanges = 0;
    mSpoil = [&](int exchange, Bytes&) {
        // Reply n-1 is unpacked while exchange n asks for the next chunk.
        if (exchange > 1) overlapped.push_back(Reaches(down.mUnpacks, exchange - 1));
        return true;
    };
    ASSERT_TRUE(down.Call(mRoot, Key({"T"}), mLocal, Key({"Back"})));
    EXPECT_EQ(overlapped, std::vector<bool>(size_t(mExchanges - 1), true));
    EXPECT_TRUE(Packed(mLocal, Key({"Back"})) == source);
    ExpectSound();
}

// A list upload in chunks of a size the test chooses (0: the usual).
class SmallChunkListUpload : public RCUploadListToHost {
public:
    SmallChunkListUpload(RCConnection& connection, short limit) : RCUploadListToHost(connection), mLimit(limit) {}

protected:
    int CallPack(unsigned char* buffer, short* count, short limit) override {
        return RCUploadListToHost::CallPack(buffer, count, mLimit ? mLimit : limit);
    }
    short mLimit;
};

// Model-based: random sources and lists of keys; what arrives below the target is each
// listed node from the first key to the last whose source entry is a node, unchanged,
// and nothing else. The sizes make chunks end inside nodes and between them.
TEST_F(RCUploadDownloadTest, ListUploadSendsTheListedNodes) {
    const unsigned seed = 20261216;
    std::mt19937 random(seed);
    HBPosition source(&Other(), Key({"S"}));
    HBPosition list(&Other(), Key({"L"}));
    // The target is the hosted file's root, as its opening leaves it.
    UniversalPath path = PathOf("hosted");
    path.mType = UniversalPath::kType_QXNet;
    HBFile hosted(path);
    hosted.mIsOpen = true;
    hosted.SetConnection(mGuest.get());
    hosted.mRemoteMainFileId = mRoot;
    HBPosition target(&hosted, KNull);
    ASSERT_EQ(target.mHBType, kHBHosted);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
        ASSERT_TRUE(HBAM::SlotOf(mLocal)->S_PutHierarchy(Key({"S"}).Bytes(), false));
        ASSERT_TRUE(HBAM::SlotOf(mLocal)->S_PutHierarchy(Key({"L"}).Bytes(), false));
        ASSERT_TRUE(source.GetAnchor(HBPosition(&Other(), Key({})), Key({"S"})));
        ASSERT_TRUE(list.GetAnchor(HBPosition(&Other(), Key({})), Key({"L"})));
        std::map<std::string, bool> entries;  // source key -> is a node
        const int count = 1 + int(random() % 14);
        auto nameOf = [](int e) { return (e < 10 ? "k0" : "k") + std::to_string(e); };
        // Small chunks of small values make chunks end between two nodes.
        const bool small = round % 2 == 1;
        const short limit = small ? short(20 + random() % 40) : 0;
        for (int e = 0; e < count; ++e) {
            const std::string keyName = nameOf(e);
            const char* name = keyName.c_str();
            const bool node = random() % 4 != 0;
            entries[name] = node;
            if (node) {
                const int values = int(random() % (small ? 2 : 12));
                ASSERT_TRUE(HBAM::SlotOf(mLocal)->S_PutHierarchy(Key({"S", name}).Bytes(), false));
                for (int v = 0; v < values; ++v)
                    ASSERT_TRUE(Put(mLocal, Key({"S", name, ("v" + std::to_string(v)).c_str()}),
                                    std::string(1 + random() % (small ? 4 : 1700), char('a' + v))));
            } else {
                ASSERT_TRUE(Put(mLocal, Key({"S", name}), "a value"));
            }
        }
        std::vector<std::string> listed;
        for (const auto& [name, node] : entries)
            if (random() % 5 != 0) {
                listed.push_back(name);
                ASSERT_TRUE(Put(mLocal, Key({"L", name.c_str()}), ""));
            }
        ASSERT_TRUE(Put(mLocal, Key({"L", "z"}), ""));  // listed, but no entry in the source
        const std::string firstName = nameOf(int(random() % (count + 1)));
        const std::string lastName = nameOf(int(random() % (count + 2)));
        const char* first = firstName.c_str();
        const char* last = lastName.c_str();
        std::vector<std::string> expected;
        for (const std::string& name : listed)
            if (name >= first && name <= last && entries[name]) expected.push_back(name);

        ASSERT_TRUE(HBAM::SlotOf(mId)->S_PutHierarchy(Key({"T"}).Bytes(), false));
        mExchanges = 0;
        SmallChunkListUpload call(*mGuest, limit);
        ASSERT_TRUE(call.Call(source, list, Key({first}), Key({last}), target, Key({"T"})));
        if (expected.empty()) {
            EXPECT_EQ(mExchanges, 0);
        }
        // Below the target: exactly the expected nodes, each as in the source.
        std::vector<std::string> arrived;
        HBPosition below(mId);
        ASSERT_TRUE(below.GetAnchor(HBPosition(mId), Key({"T"})));
        HBKey<255> key{std::in_place, 0};
        NullBlobProxy none;
        below.GetBegin();
        while (below.GetNext(key, none) != HBPosition::kNoEntry)
            if (key.SubKeyCount() == 1)
                arrived.push_back(std::string(reinterpret_cast<const char*>(key.Bytes() + 2), key.Bytes()[1]));
        EXPECT_EQ(arrived, expected);
        for (const std::string& name : expected)
            EXPECT_TRUE(Packed(mId, Key({"T", name.c_str()})) == Packed(mLocal, Key({"S", name.c_str()}))) << name;

        ASSERT_TRUE(HBAM::SlotOf(mLocal)->S_Delete(Key({"S"}).Bytes(), false));
        ASSERT_TRUE(HBAM::SlotOf(mLocal)->S_Delete(Key({"L"}).Bytes(), false));
        ASSERT_TRUE(HBAM::SlotOf(mId)->S_Delete(Key({"T"}).Bytes(), false));
    }
    ExpectSound();
}

// A list upload that keeps the chunks it packs and, before its editAt-th chunk, lets the
// test change the source.
class EditedListUpload : public RCUploadListToHost {
public:
    EditedListUpload(RCConnection& connection, int editAt, std::function<void()> edit)
        : RCUploadListToHost(connection), mEditAt(editAt), mEdit(std::move(edit)) {}
    std::string mChunks;

protected:
    int CallPack(unsigned char* buffer, short* count, short limit) override {
        if (++mCalls == mEditAt && mEdit) mEdit();
        const short from = *count;
        const int packed = RCUploadListToHost::CallPack(buffer, count, limit);
        if (packed >= 0 && *count > from) mChunks.append(reinterpret_cast<const char*>(buffer + from), size_t(*count - from));
        return packed;
    }
    int mCalls = 0;
    int mEditAt;
    std::function<void()> mEdit;
};

// Puts the stepping back when the test ends.
struct StepBetweenNodes {
    StepBetweenNodes(bool step, bool pastPacked) {
        RCUploadListToHost::sStepBetweenNodes = step;
        RCUploadListToHost::sStepPastPacked = pastPacked;
    }
    ~StepBetweenNodes() {
        RCUploadListToHost::sStepBetweenNodes = true;
        RCUploadListToHost::sStepPastPacked = true;
    }
};

// Model-based, over a source of many pages: a list upload that steps from each node to
// the next (by a walker slot, and from the end of the node packed last) sends the chunks,
// byte for byte, that placing every node from the source sends, and the target gets each
// listed node of the source, also when the source changes while the upload packs (nodes
// made before and after the packing's place, listed nodes deleted or turned into values,
// pages split under the stepping slot).
TEST_F(RCUploadDownloadTest, SteppedListUploadSendsWhatPlacedNodesSend) {
    const unsigned seed = 20261231;
    SCOPED_TRACE("seed " + std::to_string(seed));
    auto nameOf = [](const char* prefix, int n) {
        char name[32];
        std::snprintf(name, sizeof name, "%s%05d", prefix, n);
        return std::string(name);
    };
    UniversalPath path = PathOf("hosted");
    path.mType = UniversalPath::kType_QXNet;
    HBFile hosted(path);
    hosted.mIsOpen = true;
    hosted.SetConnection(mGuest.get());
    hosted.mRemoteMainFileId = mRoot;
    HBPosition target(&hosted, KNull);
    constexpr int kRecords = 2500;
    for (const bool edited : {false, true}) {
        SCOPED_TRACE(edited ? "source changed while packing" : "source unchanged");
        // Placed from the source, stepped by the walker, stepped from the end of the last.
        enum Mode { kPlaced, kWalker, kPastPacked, kModes };
        std::string chunks[kModes];
        std::vector<std::string> arrivedBy[kModes];
        for (const Mode mode : {kPastPacked, kWalker, kPlaced}) {
            SCOPED_TRACE(mode == kPlaced ? "placed" : mode == kWalker ? "stepped by the walker" : "stepped past the packed");
            std::mt19937 random(seed + (edited ? 1 : 0));
            ASSERT_TRUE(HBAM::SlotOf(mLocal)->S_PutHierarchy(Key({"S"}).Bytes(), false));
            ASSERT_TRUE(HBAM::SlotOf(mLocal)->S_PutHierarchy(Key({"L"}).Bytes(), false));
            std::map<std::string, bool> entries;  // source key -> is a node
            std::vector<std::string> listed;
            for (int n = 0; n < kRecords; ++n) {
                const std::string name = nameOf("r", n);
                const unsigned kind = random() % 10;
                if (kind == 0) {  // listed, no entry in the source
                } else if (kind == 1) {
                    ASSERT_TRUE(Put(mLocal, Key({"S", name.c_str()}), "a value"));
                    entries[name] = false;
                } else {
                    ASSERT_TRUE(HBAM::SlotOf(mLocal)->S_PutHierarchy(Key({"S", name.c_str()}).Bytes(), false));
                    for (unsigned v = 0, values = random() % 3; v < values; ++v)
                        ASSERT_TRUE(Put(mLocal, Key({"S", name.c_str(), ("v" + std::to_string(v)).c_str()}),
                                        std::string(1 + random() % 60, char('a' + v))));
                    entries[name] = true;
                }
                if (random() % 6 != 0) {
                    listed.push_back(name);
                    ASSERT_TRUE(Put(mLocal, Key({"L", name.c_str()}), ""));
                }
            }
            // Made while the third chunk is packed: unlisted nodes beside records all along
            // the source (the pages under the packing split too) and many far ahead; listed
            // records ahead deleted or made values.
            auto edit = [&] {
                auto make = [&](const std::string& name) {
                    ASSERT_TRUE(HBAM::SlotOf(mLocal)->S_PutHierarchy(Key({"S", name.c_str()}).Bytes(), false));
                    ASSERT_TRUE(Put(mLocal, Key({"S", name.c_str(), "v"}), std::string(40, 'x')));
                    entries[name] = true;
                };
                for (int n = 0; n < kRecords; n += 5) make(nameOf("r", n) + "y");
                for (int n = 0; n < 300; ++n) make(nameOf("r02000x", n));
                for (int n = 2100; n < 2200; n += 3) {
                    const std::string name = nameOf("r", n);
                    (void)HBAM::SlotOf(mLocal)->S_Delete(Key({"S", name.c_str()}).Bytes(), false);
                    entries.erase(name);
                    if (n % 2 == 0) {
                        ASSERT_TRUE(Put(mLocal, Key({"S", name.c_str()}), "now a value"));
                        entries[name] = false;
                    }
                }
            };
            HBPosition source(&Other(), Key({"S"}));
            HBPosition list(&Other(), Key({"L"}));
            ASSERT_TRUE(source.GetAnchor(HBPosition(&Other(), Key({})), Key({"S"})));
            ASSERT_TRUE(list.GetAnchor(HBPosition(&Other(), Key({})), Key({"L"})));
            const std::string first = nameOf("r", int(random() % 50));
            const std::string last = nameOf("r", kRecords - 1 - int(random() % 50));
            ASSERT_TRUE(HBAM::SlotOf(mId)->S_PutHierarchy(Key({"T"}).Bytes(), false));
            {
                StepBetweenNodes stepping(mode != kPlaced, mode == kPastPacked);
                EditedListUpload call(*mGuest, edited ? 3 : 0, edit);
                ASSERT_TRUE(call.Call(source, list, Key({first.c_str()}), Key({last.c_str()}), target, Key({"T"})));
                chunks[mode] = call.mChunks;
            }
            std::vector<std::string> expected;
            for (const std::string& name : listed)
                if (name >= first && name <= last && entries.count(name) && entries[name]) expected.push_back(name);
            HBPosition below(mId);
            ASSERT_TRUE(below.GetAnchor(HBPosition(mId), Key({"T"})));
            HBKey<255> key{std::in_place, 0};
            NullBlobProxy none;
            below.GetBegin();
            std::vector<std::string>& arrived = arrivedBy[mode];
            while (below.GetNext(key, none) != HBPosition::kNoEntry)
                if (key.SubKeyCount() == 1)
                    arrived.push_back(std::string(reinterpret_cast<const char*>(key.Bytes() + 2), key.Bytes()[1]));
            EXPECT_EQ(arrived, expected);
            for (size_t i = 0; i < expected.size(); i += 97)
                EXPECT_TRUE(Packed(mId, Key({"T", expected[i].c_str()})) ==
                            Packed(mLocal, Key({"S", expected[i].c_str()})))
                    << expected[i];
            ASSERT_TRUE(HBAM::SlotOf(mLocal)->S_Delete(Key({"S"}).Bytes(), false));
            ASSERT_TRUE(HBAM::SlotOf(mLocal)->S_Delete(Key({"L"}).Bytes(), false));
            ASSERT_TRUE(HBAM::SlotOf(mId)->S_Delete(Key({"T"}).Bytes(), false));
        }
        EXPECT_GT(chunks[kPlaced].size(), size_t(3 * RCUploadDownload::kChunkBytes));
        EXPECT_TRUE(chunks[kWalker] == chunks[kPlaced]);
        EXPECT_TRUE(chunks[kPastPacked] == chunks[kPlaced]);
        EXPECT_EQ(arrivedBy[kWalker], arrivedBy[kPlaced]);
        EXPECT_EQ(arrivedBy[kPastPacked], arrivedBy[kPlaced]);
    }
    ExpectSound();
}

}  // namespace
}  // namespace Quarn::TreeTest

namespace Quarn::TreeTest {
namespace {

// Puts the held bound back when the test ends.
struct HeldBound {
    explicit HeldBound(uint64_t bytes) { RCUploadDownload::sMaxHeldBytes = bytes; }
    ~HeldBound() { RCUploadDownload::sMaxHeldBytes = RCUploadDownload::kMaxHeldBytes; }
};

// A plain upload is held on the host and written into its target once whole; one that
// grows past what is held goes on through a stage, from the chunk that passed the bound.
// Either way a whole run gives the target the source's sub-tree and a run that breaks off
// leaves the target as it was.
TEST_F(RCUploadDownloadTest, HeldAndStagedUploadsGiveTheSameTarget) {
    BuildTree("S", 8, 6);
    const std::string source = Packed(mLocal, Key({"S"}));
    ASSERT_GT(source.size(), 3u * RCUploadDownload::kChunkBytes);
    struct Case {
        const char* what;
        uint64_t held;
    };
    const Case cases[] = {
        {"held whole", RCUploadDownload::kMaxHeldBytes},
        {"staged from the first chunk", 0},
        {"staged from the second chunk", RCUploadDownload::kChunkBytes + 1},
        {"staged from the last chunk", source.size() - 1},
    };
    const auto reconnect = [this] {
        mSpoil = nullptr;
        RCSendingPool::Process().WaitUntilIdle();
        mGuest = std::make_unique<RCConnection>(7, CRC{});
        mGuest->mOutgoing = true;
        ASSERT_TRUE(mGuest->Attach(std::make_unique<RCTestPeerRef>(mPeer)));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HeldBound bound(c.held);
        ASSERT_TRUE(Put(mId, Key({"T"}), "before"));
        // The last request never arrives, then a chunk half-way is spoiled.
        mExchanges = 0;
        mSpoil = [](int n, Bytes& request) { return !(request.size() < RCUploadDownload::kChunkBytes && n > 1); };
        EXPECT_FALSE(Upload("S", "T"));
        EXPECT_EQ(Packed(mId, Key({"T"})), "=before");
        reconnect();
        mExchanges = 0;
        mSpoil = [](int n, Bytes& request) {
            if (n == 3) std::fill(request.begin() + 6, request.begin() + 40, uint8_t(0xFF));
            return true;
        };
        EXPECT_FALSE(Upload("S", "T"));
        EXPECT_EQ(Packed(mId, Key({"T"})), "=before");
        reconnect();
        ASSERT_TRUE(Upload("S", "T"));
        EXPECT_TRUE(Packed(mId, Key({"T"})) == source);
        ExpectSound();
    }
}

// Two guests upload at once, each on a connection of its own into a target of its own in
// one file: what they hold meets only in the file, and each target ends as its source.
TEST_F(RCUploadDownloadTest, TwoGuestsUploadAtOnce) {
    BuildTree("S", 8, 6);
    BuildTree("R", 5, 7);
    mOtherHost = std::make_unique<RCConnection>(8, CRC{});
    const uint32_t otherRoot = mOtherHost->GetLocalIdAllocation(mId);
    ASSERT_TRUE(HBAM::CopyPtr(mId, otherRoot, false));
    RCTestPeer otherPeer;
    otherPeer.mOnPerform = [this](uint32_t, uint32_t capacity, Bytes& transaction, Bytes&) {
        transaction = Dispatch(*mOtherHost, transaction, capacity);
        return PeerOutcome{};
    };
    auto otherGuest = std::make_unique<RCConnection>(8, CRC{});
    otherGuest->mOutgoing = true;
    ASSERT_TRUE(otherGuest->Attach(std::make_unique<RCTestPeerRef>(otherPeer)));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        bool first = false, second = false;
        std::thread a([&] {
            RCUploadToHost call(*mGuest);
            first = call.Call(mLocal, Key({"S"}), mRoot, Key({"A"}));
        });
        std::thread b([&] {
            RCUploadToHost call(*otherGuest);
            second = call.Call(mLocal, Key({"R"}), otherRoot, Key({"B"}));
        });
        a.join();
        b.join();
        EXPECT_TRUE(first);
        EXPECT_TRUE(second);
        EXPECT_TRUE(Packed(mId, Key({"A"})) == Packed(mLocal, Key({"S"})));
        EXPECT_TRUE(Packed(mId, Key({"B"})) == Packed(mLocal, Key({"R"})));
    }
    RCSendingPool::Process().WaitUntilIdle();
    otherGuest.reset();
    ExpectSound();
}

// Two guests upload lists of one source at once, each stepping its own slots from node to
// node, while a third thread makes unlisted nodes beside the listed ones: each target gets
// the listed nodes as the source holds them.
TEST_F(RCUploadDownloadTest, TwoGuestsUploadListsOfOneSourceAtOnce) {
    BuildTree("S", 8, 6);
    ASSERT_TRUE(HBAM::SlotOf(mLocal)->S_PutHierarchy(Key({"L"}).Bytes(), false));
    std::vector<std::string> listed;
    for (int n = 0; n < 8; ++n) {
        const std::string name = "n" + std::to_string(n);
        if (n == 3) continue;
        listed.push_back(name);
        ASSERT_TRUE(Put(mLocal, Key({"L", name.c_str()}), ""));
    }
    ASSERT_TRUE(Put(mLocal, Key({"L", "z"}), ""));  // listed, no entry in the source
    mOtherHost = std::make_unique<RCConnection>(8, CRC{});
    const uint32_t otherRoot = mOtherHost->GetLocalIdAllocation(mId);
    ASSERT_TRUE(HBAM::CopyPtr(mId, otherRoot, false));
    RCTestPeer otherPeer;
    otherPeer.mOnPerform = [this](uint32_t, uint32_t capacity, Bytes& transaction, Bytes&) {
        transaction = Dispatch(*mOtherHost, transaction, capacity);
        return PeerOutcome{};
    };
    auto otherGuest = std::make_unique<RCConnection>(8, CRC{});
    otherGuest->mOutgoing = true;
    ASSERT_TRUE(otherGuest->Attach(std::make_unique<RCTestPeerRef>(otherPeer)));
    // Each guest's view of the hosted file, whose root is its target.
    auto hostedOver = [&](RCConnection& connection, uint32_t root, const char* name) {
        UniversalPath path = PathOf(name);
        path.mType = UniversalPath::kType_QXNet;
        auto hosted = std::make_unique<HBFile>(path);
        hosted->mIsOpen = true;
        hosted->SetConnection(&connection);
        hosted->mRemoteMainFileId = root;
        return hosted;
    };
    std::unique_ptr<HBFile> hostedA = hostedOver(*mGuest, mRoot, "hostedA");
    std::unique_ptr<HBFile> hostedB = hostedOver(*otherGuest, otherRoot, "hostedB");
    HBPosition source(&Other(), Key({"S"}));
    HBPosition list(&Other(), Key({"L"}));
    ASSERT_TRUE(source.GetAnchor(HBPosition(&Other(), Key({})), Key({"S"})));
    ASSERT_TRUE(list.GetAnchor(HBPosition(&Other(), Key({})), Key({"L"})));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        bool first = false, second = false;
        std::thread a([&] {
            RCUploadListToHost call(*mGuest);
            first = call.Call(source, list, Key({"n0"}), Key({"z"}), HBPosition(hostedA.get(), KNull), Key({"A"}));
        });
        std::thread b([&] {
            RCUploadListToHost call(*otherGuest);
            second = call.Call(source, list, Key({"n0"}), Key({"z"}), HBPosition(hostedB.get(), KNull), Key({"B"}));
        });
        std::thread c([&] {
            for (int n = 0; n < 8; ++n) {
                const std::string name = "n" + std::to_string(n) + "x" + std::to_string(round);
                EXPECT_TRUE(Put(mLocal, Key({"S", name.c_str(), "v"}), std::string(900, 'x')));
            }
        });
        a.join();
        b.join();
        c.join();
        EXPECT_TRUE(first);
        EXPECT_TRUE(second);
        for (const char* to : {"A", "B"}) {
            std::vector<std::string> arrived;
            HBPosition below(mId);
            ASSERT_TRUE(below.GetAnchor(HBPosition(mId), Key({to})));
            HBKey<255> key{std::in_place, 0};
            NullBlobProxy none;
            below.GetBegin();
            while (below.GetNext(key, none) != HBPosition::kNoEntry)
                if (key.SubKeyCount() == 1)
                    arrived.push_back(std::string(reinterpret_cast<const char*>(key.Bytes() + 2), key.Bytes()[1]));
            EXPECT_EQ(arrived, listed) << to;
            for (const std::string& name : listed)
                EXPECT_TRUE(Packed(mId, Key({to, name.c_str()})) == Packed(mLocal, Key({"S", name.c_str()})))
                    << to << " " << name;
            ASSERT_TRUE(HBAM::SlotOf(mId)->S_Delete(Key({to}).Bytes(), false));
        }
    }
    RCSendingPool::Process().WaitUntilIdle();
    // The views hold their connections: they go first.
    hostedA.reset();
    hostedB.reset();
    otherGuest.reset();
    ExpectSound();
}

}  // namespace
}  // namespace Quarn::TreeTest
