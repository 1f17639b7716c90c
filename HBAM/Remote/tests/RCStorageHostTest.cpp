// Positions on a hosted file end to end: the test host program (qxtesthost) hosts a copy
// of a storage file this test makes, and a client network stack of this process reads,
// anchors, deletes and copies sub-trees through positions on it over TLS on loopback.
// The original stays here as the local copy every hosted read is compared with; once
// the host has stopped, its file is opened here, checked and compared whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/File/HBFileHeader.h"
#include "HBAM/Network/RCNetAddress.h"
#include "HBAM/Network/RCNetworkStack.h"
#include "HBAM/Positions/HBAM.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Remote/RCConnection.h"
#include "HBAM/Remote/RCSendingThread.h"
#include "HBAM/Remote/RCStorageCalls.h"
#include "HBAM/Remote/RCTransaction.h"
#include "HBAM/Remote/RCUploadDownload.h"
#include "HBAM/Remote/tests/TestHostSupport.h"
#include "HBAM/Tree/HBChecker.h"
#include "HBAM/Tree/tests/TreeTestSupport.h"
#include "Support/Files/tests/FilesTestSupport.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/Thread.h"
#include "Support/Text/unistring.h"

namespace Quarn::TreeTest {
namespace {

using namespace Quarn::TestHost;

// The test host's call that hands the calling connection an id of its file's root.
constexpr int16_t kRootCode = 0x7007;

// Deterministic bytes of a value: n bytes from a seed.
std::string Filler(size_t n, uint32_t seed) {
    std::string bytes(n, '\0');
    uint32_t state = seed * 2654435761u + 1;
    for (char& c : bytes) {
        state = state * 1103515245u + 12345u;
        c = char(state >> 16);
    }
    return bytes;
}

std::string NameOf(const char* prefix, int n) {
    char name[24];
    std::snprintf(name, sizeof name, "%s%04d", prefix, n);
    return name;
}

std::string KeyBytes(const HBAbstractKey& key) { return std::string(key.Bytes() + 1, key.Bytes() + 1 + key.Length()); }

// One entry of a walk: its key path below the walk's start (raw key bytes), and its
// value, or "<node>" for a node (a big value is a node of chunks and is walked as one).
using Entry = std::pair<std::string, std::string>;
using Snapshot = std::vector<Entry>;

// The keys of the entries right below a local position's anchor, in order.
std::vector<HBKey<255>> ChildKeys(HBPosition& at) {
    std::vector<HBKey<255>> keys;
    at.GetBegin();
    HBKey<255> key;
    NullBlobProxy none;
    while (at.GetNext(key, none) != HBPosition::kNoEntry) keys.push_back(key);
    return keys;
}

// Every entry below a local position's anchor, depth first.
void Walk(HBPosition& at, const std::string& path, Snapshot& out) {
    for (const HBKey<255>& key : ChildKeys(at)) {
        std::string value;
        StringProxy<char> proxy(value);
        const int found = at.Get(key, proxy, true);
        out.emplace_back(path + KeyBytes(key), found == HBPosition::kNode ? "<node>" : value);
        if (found != HBPosition::kNode) continue;
        HBPosition below;
        if (!below.GetAnchor(at, key)) {
            out.emplace_back(path + KeyBytes(key), "<anchor failed>");
            continue;
        }
        Walk(below, path + KeyBytes(key), out);
    }
}

Snapshot WalkOf(HBPosition& at) {
    Snapshot out;
    Walk(at, "", out);
    return out;
}

// The walk with the entries at and below a path left out.
Snapshot Without(Snapshot walk, const std::string& path) {
    std::erase_if(walk, [&](const Entry& entry) { return entry.first.compare(0, path.size(), path) == 0; });
    return walk;
}

// The walk of a whole sub-tree, moved below prefix.
Snapshot Below(const Snapshot& walk, const std::string& prefix) {
    Snapshot out;
    for (const Entry& entry : walk) out.emplace_back(prefix + entry.first, entry.second);
    return out;
}

// Two walks hold the same entries, whatever their order; the first difference is told.
void ExpectSame(Snapshot found, Snapshot expected) {
    std::sort(found.begin(), found.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found.size(), expected.size());
    const auto differ = std::mismatch(found.begin(), found.end(), expected.begin(), expected.end());
    if (differ.first != found.end() || differ.second != expected.end())
        ADD_FAILURE() << "first difference: found "
                      << (differ.first != found.end() ? differ.first->first + " " + differ.first->second.substr(0, 40)
                                                      : std::string("<end>"))
                      << ", expected "
                      << (differ.second != expected.end()
                              ? differ.second->first + " " + differ.second->second.substr(0, 40)
                              : std::string("<end>"));
}

// Through a hosted position, the same reads as on the local position, entry by entry:
// the keys come from the local walk, and a key the local side lacks is missing on the
// host too. Returns the number of entries compared.
size_t CompareHosted(HBPosition& local, HBPosition& hosted, const std::string& path) {
    size_t compared = 0;
    for (const HBKey<255>& key : ChildKeys(local)) {
        const std::string where = path + "/" + KeyBytes(key);
        std::string localValue, hostedValue;
        StringProxy<char> localProxy(localValue), hostedProxy(hostedValue);
        const int kind = local.Get(key, localProxy, true);
        EXPECT_EQ(hosted.Get(key), kind) << where;
        EXPECT_EQ(hosted.Get(key, hostedProxy), kind) << where;
        EXPECT_EQ(hostedValue, localValue) << where;
        ++compared;
        // A key just past this one exists on neither side.
        HBKey<255> missing;
        missing.Concat(key, Key({"~missing"}));
        EXPECT_EQ(local.Get(missing), HBPosition::kNoEntry) << where;
        EXPECT_EQ(hosted.Get(missing), HBPosition::kNoEntry) << where;
        if (kind != HBPosition::kNode) continue;
        HBPosition localBelow, hostedBelow;
        EXPECT_TRUE(localBelow.GetAnchor(local, key)) << where;
        EXPECT_TRUE(hostedBelow.GetAnchor(hosted, key)) << where;
        EXPECT_EQ(hostedBelow.mHBType, kHBHosted);
        compared += CompareHosted(localBelow, hostedBelow, where);
    }
    return compared;
}

// Asks the host for an id of its file's root on the connection; 1 when it refused.
uint32_t RootId(RCConnection& connection) {
    class Call : public RCTransaction {
    public:
        explicit Call(RCConnection& c) : RCTransaction(kRootCode, c, 64, nullptr, 0) {}
        void Perform() override {}
    } call(connection);
    call.ResetCallPush();
    uint32_t id = HBAM::kNoSlot;
    if (call.Send() != 0 || call.Pop(id) != 0) return HBAM::kNoSlot;
    return id;
}

// An upload that loses its connection once its first chunk is on the host: the third
// chunk is packed while the second is on the network, so the first has been answered
// by then; the connection goes down there, telling the host or not.
class DroppingUpload : public RCUploadToHost {
public:
    DroppingUpload(RCConnection& connection, bool tellHost) : RCUploadToHost(connection), mTellHost(tellHost) {}
    int CallPack(unsigned char* buffer, short* count, short limit) override {
        if (mPacks++ == 2) GetConnection().InternalDisconnect(mTellHost);
        return RCUploadToHost::CallPack(buffer, count, limit);
    }
    int mPacks = 0;

private:
    bool mTellHost;
};

class RCStorageHostTest : public FilesTest::TempFolder {
protected:
    static void SetUpTestSuite() {
        sCertificates = fs::temp_directory_path() / ("quarn-storagehost-" + std::to_string(::getpid()));
        ASSERT_TRUE(MakeCertificates(sCertificates, {"ours"}));
    }
    static void TearDownTestSuite() { fs::remove_all(sCertificates); }

    void SetUp() override {
        FilesTest::TempFolder::SetUp();
        ASSERT_EQ(Thread::InitializeSupport(), 0);
        HBEngine::Startup(4096);
        HPageLayer::Install();
        MakeFixture();
        ASSERT_FALSE(HasFatalFailure());
        fs::copy_file(FullName("fixture.qx7"), FullName("hosted.qx7"));
        mLocal = std::make_unique<HBFile>(PathOf("fixture.qx7"));
        ASSERT_TRUE(mLocal->Open(File::kReadWritePermission));
        mScratch = std::make_unique<HBFile>(PathOf("scratch.qx7"));
        ASSERT_TRUE(mScratch->CreateOpen(nullptr));
        {
            HBPosition root(mLocal.get(), KNull);
            mFixture = WalkOf(root);
        }

        std::vector<std::string> options{"--file", FullName("hosted.qx7")};
        options.insert(options.end(), mHostOptions.begin(), mHostOptions.end());
        mPort = mHost.StartOnFreePort(sCertificates / "ours", options);
        ASSERT_NE(mPort, 0) << mHost.firstLine;
        mClient = std::make_unique<RCNetworkStack>();
        ConfigureClient(*mClient, sCertificates);
        ASSERT_EQ(mClient->Initialize(true), 0);
        mConnection = Bind();
        ASSERT_NE(mConnection, nullptr);
        mHosted = HostedFile(*mConnection, "hosted");
        ASSERT_NE(mHosted, nullptr);
    }
    void TearDown() override {
        for (auto& file : mHostedFiles) file->Close();
        mHostedFiles.clear();
        mHosted = nullptr;
        RCSendingPool::Process().WaitUntilIdle();
        for (RCConnection* connection : mBound) connection->DecrementReferenceCount();
        mBound.clear();
        mConnection = nullptr;
        if (mClient) {
            EXPECT_EQ(mClient->Uninitialize(), 0);
        }
        mClient.reset();
        StopHost();
        for (auto* file : {&mLocal, &mScratch}) {
            if (*file && (*file)->IsOpen()) (*file)->Close();
            file->reset();
        }
        HBEngine::Shutdown();
        Thread::ShutdownSupport();
        FilesTest::TempFolder::TearDown();
    }

    // The fixture: values, nodes, a text (a value stream), a big value of a few hundred KB, and a sub-tree
    // of several hundred entries with big values of its own.
    void MakeFixture() {
        HBFile file(PathOf("fixture.qx7"));
        ASSERT_TRUE(file.CreateOpen(nullptr));
        {
            HBPosition root(&file, KNull);
            Fill(root);
        }
        ASSERT_TRUE(file.Close());
    }
    static void Fill(HBPosition& root) {
        const std::string small = "a small value";
        ASSERT_TRUE(root.Put(Key({"V"}), small.data(), uint32_t(small.size())));
        ASSERT_TRUE(root.Put(Key({"Text"}), unistring(L"Grüße, ‘hosted’ text")));
        ASSERT_TRUE(root.PutNode(Key({"N"})));
        ASSERT_TRUE(root.PutNode(Key({"N", "Deep"})));
        ASSERT_TRUE(root.Put(Key({"N", "a"}), "alpha", 5));
        ASSERT_TRUE(root.Put(Key({"N", "b"}), "beta", 4));
        ASSERT_TRUE(root.Put(Key({"N", "Deep", "x"}), "x", 1));
        ASSERT_TRUE(root.PutNode(Key({"Empty"})));
        const std::string big = Filler(300 * 1024, 1);
        ASSERT_TRUE(root.Put(Key({"Big"}), big.data(), uint32_t(big.size())));
        MakeTree(root, "Tree", 400, 7);
    }
    // A sub-tree of count entries: values of a few hundred bytes, every tenth a node of two
    // values, and two big values.
    static void MakeTree(HBPosition& root, const char* name, int count, uint32_t seed) {
        HBPosition tree;
        ASSERT_TRUE(tree.PutAnchor(root, Key({name})));
        for (int n = 0; n < count; ++n) {
            const std::string value = Filler(50 + (n * 37) % 400, seed + n);
            if (n % 10 == 0) {
                ASSERT_TRUE(tree.PutNode(Key({NameOf("k", n)})));
                ASSERT_TRUE(tree.Put(Key({NameOf("k", n), "one"}), value.data(), uint32_t(value.size())));
                ASSERT_TRUE(tree.Put(Key({NameOf("k", n), "two"}), "2", 1));
            } else {
                ASSERT_TRUE(tree.Put(Key({NameOf("k", n)}), value.data(), uint32_t(value.size())));
            }
        }
        for (int n = 0; n < 2; ++n) {
            const std::string big = Filler(150 * 1024 + n * 999, seed + 1000 + n);
            ASSERT_TRUE(tree.Put(Key({NameOf("big", n)}), big.data(), uint32_t(big.size())));
        }
    }

    RCConnection* Bind() {
        RCNetAddress address;
        address.SetAddress(unistring(L"127.0.0.1"));
        address.SetPort(mPort);
        RCConnection* connection = mClient->BindRemoteConnection(address);
        if (connection != nullptr) mBound.push_back(connection);
        return connection;
    }
    // The hosted file as its opening leaves it: open, on the connection, with the host's
    // id of its root for that connection.
    HBFile* HostedFile(RCConnection& connection, const std::string& name) {
        UniversalPath path = PathOf(name);
        path.mType = UniversalPath::kType_QXNet;
        auto file = std::make_unique<HBFile>(path);
        if (file->mHBType != kHBHosted) return nullptr;
        file->mIsOpen = true;
        file->SetConnection(&connection);
        file->mRemoteMainFileId = RootId(connection);
        if (file->mRemoteMainFileId == HBAM::kNoSlot) return nullptr;
        mHostedFiles.push_back(std::move(file));
        return mHostedFiles.back().get();
    }

    // Stops the host the way a service is stopped (SIGTERM); it must end cleanly.
    void StopHost() {
        if (mHost.pid <= 0) return;
        ::kill(mHost.pid, SIGTERM);
        mHost.Stop();
        EXPECT_TRUE(WIFEXITED(mHost.status) && WEXITSTATUS(mHost.status) == 0) << mHost.status;
    }

    // Once the host has stopped: its file was closed cleanly, passes the checker, and
    // holds exactly the entries expected.
    void ExpectHostFile(const Snapshot& expected) {
        // Closed, not deleted: positions of the test may still name them.
        for (auto& file : mHostedFiles) file->Close();
        StopHost();
        const std::string bytes = ReadFile("hosted.qx7");
        ASSERT_GT(bytes.size(), size_t(kCleanCloseOffset));
        EXPECT_EQ(uint8_t(bytes[kCleanCloseOffset]), kCleanCloseByte);
        HBFile file(PathOf("hosted.qx7"));
        ASSERT_TRUE(file.Open(File::kReadWritePermission));
        EXPECT_EQ(HBChecker::VerifyAllPages(&file, nullptr), 0);
        {
            HBPosition root(&file, KNull);
            const Snapshot found = WalkOf(root);
            ExpectSame(found, expected);
        }
        EXPECT_TRUE(file.Close());
    }

    static fs::path sCertificates;
    uint16_t mPort = 0;
    HostProcess mHost;
    std::unique_ptr<RCNetworkStack> mClient;
    // More options for the host, set before SetUp.
    std::vector<std::string> mHostOptions;
    std::vector<RCConnection*> mBound;
    RCConnection* mConnection = nullptr;
    std::vector<std::unique_ptr<HBFile>> mHostedFiles;
    HBFile* mHosted = nullptr;
    std::unique_ptr<HBFile> mLocal;
    std::unique_ptr<HBFile> mScratch;  // a local file downloads go into
    Snapshot mFixture;
};

fs::path RCStorageHostTest::sCertificates;

TEST_F(RCStorageHostTest, AWalkOverTheHostedFileReadsWhatTheLocalCopyHolds) {
    HBPosition local(mLocal.get(), KNull), hosted(mHosted, KNull);
    ASSERT_EQ(hosted.mHBType, kHBHosted);
    ASSERT_NE(hosted.mLocalId, HBAM::kNoSlot);
    // Every entry of the fixture, the big values' chunks included.
    EXPECT_EQ(CompareHosted(local, hosted, ""), mFixture.size());
    EXPECT_GT(mFixture.size(), 700u);

    // The other reads a position offers, on both sides alike.
    char localCut[5], hostedCut[5];
    uint32_t localSize = 0, hostedSize = 0;
    EXPECT_EQ(hosted.Get(Key({"V"}), hostedCut, hostedSize, sizeof hostedCut), HBPosition::kValue);
    EXPECT_EQ(local.Get(Key({"V"}), localCut, localSize, sizeof localCut), HBPosition::kValue);
    EXPECT_EQ(std::string(hostedCut, hostedSize), std::string(localCut, localSize));
    EXPECT_EQ(std::string(hostedCut, hostedSize), "a sma");

    // Anchors made from anchors, a copy of a position, and one at another's entry.
    HBPosition deep;
    ASSERT_TRUE(deep.GetAnchor(hosted, Key({"N", "Deep"})));
    std::string value;
    StringProxy<char> proxy(value);
    EXPECT_EQ(deep.Get(Key({"x"}), proxy), HBPosition::kValue);
    EXPECT_EQ(value, "x");
    HBPosition copy(deep);
    EXPECT_NE(copy.mLocalId, deep.mLocalId);
    EXPECT_EQ(copy.Get(Key({"x"})), HBPosition::kValue);
    ASSERT_EQ(hosted.Get(Key({"N"})), HBPosition::kNode);
    HBPosition there;
    there.SetAnchor(hosted);
    EXPECT_EQ(there.Get(Key({"Deep", "x"})), HBPosition::kValue);
    HBPosition missing;
    EXPECT_FALSE(missing.GetAnchor(hosted, Key({"Nowhere"})));
    EXPECT_EQ(hosted.Get(Key({"Nowhere"})), HBPosition::kNoEntry);

    // Reads change nothing.
    ExpectHostFile(mFixture);
}

TEST_F(RCStorageHostTest, SubTreesWithBigValuesTravelWholeAndDeletesReachTheHost) {
    HBPosition local(mLocal.get(), KNull), hosted(mHosted, KNull);
    // A new local sub-tree with big values goes up, replaces nothing, and comes back down
    // byte for byte; an existing host sub-tree comes down as the local copy holds it.
    ASSERT_NO_FATAL_FAILURE(MakeTree(local, "Fresh", 300, 99));
    const std::string big = Filler(300 * 1024, 1);
    HBPosition fresh;
    ASSERT_TRUE(fresh.GetAnchor(local, Key({"Fresh"})));
    const Snapshot freshWalk = WalkOf(fresh);
    EXPECT_EQ(hosted.CopyFrom(local, Key({"Fresh"}), Key({"Up"}), 0, nullptr), 1);
    EXPECT_EQ(hosted.Get(Key({"Up"})), HBPosition::kNode);
    HBPosition up;
    ASSERT_TRUE(up.GetAnchor(hosted, Key({"Up"})));
    EXPECT_EQ(CompareHosted(fresh, up, "Up"), freshWalk.size());

    struct Download {
        const char* source;
        const char* destination;
    };
    HBPosition scratch(mScratch.get(), KNull);
    for (const Download& down : {Download{"Up", "Back"}, Download{"Tree", "TreeDown"}}) {
        EXPECT_EQ(scratch.CopyFrom(hosted, Key({down.source}), Key({down.destination}), 0, nullptr), 1)
            << down.source;
        HBPosition arrived, original;
        ASSERT_TRUE(arrived.GetAnchor(scratch, Key({down.destination})));
        ASSERT_TRUE(original.GetAnchor(local, Key({std::string(down.source) == "Up" ? "Fresh" : "Tree"})));
        ExpectSame(WalkOf(arrived), WalkOf(original));
    }
    // A big value read whole after its download.
    EXPECT_EQ(scratch.CopyFrom(hosted, Key({"Big"}), Key({"BigDown"}), 0, nullptr), 1);
    std::string read;
    StringProxy<char> readProxy(read);
    EXPECT_EQ(scratch.Get(Key({"BigDown"}), readProxy), HBPosition::kNode);  // a big value answers 2
    EXPECT_TRUE(read == big) << read.size();
    // A value goes up as a value.
    EXPECT_EQ(hosted.CopyFrom(local, Key({"V"}), Key({"UpValue"}), 0, nullptr), 1);

    // Deletes through the root and through an anchor below it.
    EXPECT_TRUE(hosted.Delete(Key({"Big"})));
    EXPECT_EQ(hosted.Get(Key({"Big"})), HBPosition::kNoEntry);
    EXPECT_FALSE(hosted.Delete(Key({"Big"})));
    HBPosition n;
    ASSERT_TRUE(n.GetAnchor(hosted, Key({"N"})));
    EXPECT_TRUE(n.Delete(Key({"a"})));
    EXPECT_EQ(n.Get(Key({"a"})), HBPosition::kNoEntry);
    EXPECT_EQ(n.Get(Key({"b"})), HBPosition::kValue);

    Snapshot expected = Without(Without(mFixture, KeyBytes(Key({"Big"}))), KeyBytes(Key({"N", "a"})));
    for (const Entry& entry : Below(freshWalk, KeyBytes(Key({"Up"})))) expected.push_back(entry);
    expected.emplace_back(KeyBytes(Key({"Up"})), "<node>");
    expected.emplace_back(KeyBytes(Key({"UpValue"})), "a small value");
    ExpectHostFile(expected);
}

TEST_F(RCStorageHostTest, AnIdTheHostDidNotGiveThisConnectionIsRefusedAndChangesNothing) {
    HBPosition local(mLocal.get(), KNull), hosted(mHosted, KNull);
    // Another connection to the same host, with ids of its own.
    mClient->mNoConnectionReuse = true;
    RCConnection* other = Bind();
    ASSERT_NE(other, nullptr);
    ASSERT_NE(other, mConnection);
    HBFile* otherFile = HostedFile(*other, "other");
    ASSERT_NE(otherFile, nullptr);
    HBPosition otherRoot(otherFile, KNull);
    ASSERT_EQ(otherRoot.Get(Key({"V"})), HBPosition::kValue);

    // An id this connection held and gave back.
    uint32_t given = HBAM::kNoSlot;
    {
        HBPosition gone(mHosted, KNull);
        given = gone.mLocalId;
        ASSERT_EQ(gone.Get(Key({"V"})), HBPosition::kValue);
    }

    struct Forged {
        const char* what;
        uint32_t id;
    };
    const Forged forgeries[] = {
        {"far past this connection's ids", hosted.mLocalId + 1000},
        {"an id given back", given},
        {"the other connection's root", otherFile->mRemoteMainFileId},
        {"the other connection's position", otherRoot.mLocalId},
        {"zero", 0},
        {"all ones", 0xFFFFFFFFu},
    };
    HBPosition scratch(mScratch.get(), KNull);
    for (const Forged& forged : forgeries) {
        SCOPED_TRACE(forged.what);
        HBPosition fake;
        fake.CreateRemotePosition(forged.id, mHosted);
        std::string value = "untouched";
        StringProxy<char> proxy(value);
        EXPECT_EQ(fake.Get(Key({"V"})), HBPosition::kNoEntry);
        EXPECT_EQ(fake.Get(Key({"V"}), proxy), HBPosition::kNoEntry);
        EXPECT_EQ(value, "untouched");
        EXPECT_FALSE(fake.Delete(Key({"V"})));
        EXPECT_FALSE(fake.Delete(Key({"N"})));
        HBPosition below;
        EXPECT_FALSE(below.GetAnchor(fake, Key({"N"})));
        EXPECT_FALSE(below.PutAnchor(fake, Key({"Forged"})));
        EXPECT_FALSE(below.SetAnchor(fake, Key({"Forged"})));
        EXPECT_EQ(fake.CopyFrom(local, Key({"N"}), Key({"Forged"}), 0, nullptr), 0);
        EXPECT_EQ(scratch.CopyFrom(fake, Key({"Tree"}), Key({"Stolen"}), 0, nullptr), 0);
        EXPECT_EQ(scratch.Get(Key({"Stolen"})), HBPosition::kNoEntry);
        HBPosition copy;
        copy = fake;  // the host refuses to copy the place
        EXPECT_EQ(copy.Get(Key({"V"})), HBPosition::kNoEntry);
        // fake's end asks the host to free the id: ignored for an id not given here.
    }
    // The other connection's positions still stand, and the host holds what it held.
    EXPECT_EQ(otherRoot.Get(Key({"V"})), HBPosition::kValue);
    HBPosition otherFresh(otherFile, KNull);
    EXPECT_EQ(otherFresh.Get(Key({"N", "b"})), HBPosition::kValue);
    EXPECT_EQ(CompareHosted(local, hosted, ""), mFixture.size());
    ExpectHostFile(mFixture);
}

TEST_F(RCStorageHostTest, AnUploadWhoseConnectionDropsLeavesTheTargetAsItWas) {
    HBPosition local(mLocal.get(), KNull);
    ASSERT_NO_FATAL_FAILURE(MakeTree(local, "Fresh", 300, 99));
    HBPosition fresh, tree;
    ASSERT_TRUE(fresh.GetAnchor(local, Key({"Fresh"})));
    ASSERT_TRUE(tree.GetAnchor(local, Key({"Tree"})));
    const Snapshot freshWalk = WalkOf(fresh), treeWalk = WalkOf(tree);

    struct Drop {
        const char* what;
        bool tellHost;
    };
    Snapshot expected = mFixture;
    for (const Drop& drop : {Drop{"the host is told", true}, Drop{"the host is not told", false}}) {
        SCOPED_TRACE(drop.what);
        RCConnection* connection = Bind();
        ASSERT_NE(connection, nullptr);
        HBFile* file = HostedFile(*connection, drop.what);
        ASSERT_NE(file, nullptr);
        {
            HBPosition hosted(file, KNull);
            DroppingUpload upload(*connection, drop.tellHost);
            EXPECT_FALSE(upload.Call(local.mLocalId, Key({"Fresh"}), hosted.mLocalId, Key({"Tree"})));
            EXPECT_GE(upload.mPacks, 3);
            EXPECT_FALSE(connection->IsConnected());
        }
        // On a new connection the host shows the target as it was, and takes a whole
        // upload beside it.
        RCConnection* again = Bind();
        ASSERT_NE(again, nullptr);
        ASSERT_NE(again, connection);
        HBFile* againFile = HostedFile(*again, std::string(drop.what) + " again");
        ASSERT_NE(againFile, nullptr);
        HBPosition hosted(againFile, KNull), hostedTree;
        ASSERT_TRUE(hostedTree.GetAnchor(hosted, Key({"Tree"})));
        EXPECT_EQ(CompareHosted(tree, hostedTree, "Tree"), treeWalk.size());
        const std::string name = drop.tellHost ? "Whole1" : "Whole2";
        EXPECT_EQ(hosted.CopyFrom(local, Key({"Fresh"}), Key({name}), 0, nullptr), 1);
        for (const Entry& entry : Below(freshWalk, KeyBytes(Key({name})))) expected.push_back(entry);
        expected.emplace_back(KeyBytes(Key({name})), "<node>");
    }
    ExpectHostFile(expected);
}

// A download that loses its connection while it unpacks its third chunk, the request for
// the next one on its way: the host is told or not.
class DroppingDownload : public RCDownloadFromHost {
public:
    DroppingDownload(RCConnection& connection, bool tellHost) : RCDownloadFromHost(connection), mTellHost(tellHost) {}
    int CallUnpack(const unsigned char* buffer, short start, short end) override {
        if (++mUnpacks == 3) GetConnection().InternalDisconnect(mTellHost);
        return RCDownloadFromHost::CallUnpack(buffer, start, end);
    }
    int mUnpacks = 0;

private:
    bool mTellHost;
};

// Downloads of a sub-tree of many chunks, two at once on one connection from two threads:
// each comes whole, entry for entry and byte for byte as the host's file holds it.
TEST_F(RCStorageHostTest, TwoDownloadsAtOnceOnOneConnectionComeWhole) {
    HBPosition local(mLocal.get(), KNull), tree;
    ASSERT_TRUE(tree.GetAnchor(local, Key({"Tree"})));
    const Snapshot treeWalk = WalkOf(tree);
    HBPosition hosted(mHosted, KNull);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::atomic<int> done{0};
        auto download = [&](const char* into) {
            HBPosition scratch(mScratch.get(), KNull);
            if (scratch.CopyFrom(hosted, Key({"Tree"}), Key({into}), 0, nullptr) == 1) ++done;
        };
        std::thread other(download, "Second");
        download("First");
        other.join();
        EXPECT_EQ(done.load(), 2);
        HBPosition scratch(mScratch.get(), KNull);
        for (const char* into : {"First", "Second"}) {
            HBPosition arrived;
            ASSERT_TRUE(arrived.GetAnchor(scratch, Key({into}))) << into;
            ExpectSame(WalkOf(arrived), treeWalk);
            arrived.Disassociate();
            EXPECT_TRUE(scratch.Delete(Key({into})));
        }
    }
    EXPECT_EQ(HBChecker::VerifyAllPages(mScratch.get(), nullptr), 0);
    ExpectHostFile(mFixture);
}

TEST_F(RCStorageHostTest, ADownloadWhoseConnectionDropsLeavesNoPartialCopy) {
    HBPosition local(mLocal.get(), KNull), tree;
    ASSERT_TRUE(tree.GetAnchor(local, Key({"Tree"})));
    const Snapshot treeWalk = WalkOf(tree);
    HBPosition scratch(mScratch.get(), KNull);
    for (const bool tellHost : {true, false}) {
        SCOPED_TRACE(tellHost ? "the host is told" : "the host is not told");
        RCConnection* connection = Bind();
        ASSERT_NE(connection, nullptr);
        HBFile* file = HostedFile(*connection, tellHost ? "told" : "not told");
        ASSERT_NE(file, nullptr);
        {
            HBPosition hosted(file, KNull);
            DroppingDownload download(*connection, tellHost);
            EXPECT_FALSE(download.Call(hosted.mLocalId, Key({"Tree"}), scratch.mLocalId, Key({"Dropped"})));
            EXPECT_GE(download.mUnpacks, 3);
            EXPECT_FALSE(connection->IsConnected());
        }
        EXPECT_EQ(scratch.Get(Key({"Dropped"})), HBPosition::kNoEntry);
        // On a new connection the same download comes whole.
        RCConnection* again = Bind();
        ASSERT_NE(again, nullptr);
        HBFile* againFile = HostedFile(*again, std::string(tellHost ? "told" : "not told") + " again");
        ASSERT_NE(againFile, nullptr);
        HBPosition hosted(againFile, KNull), arrived;
        EXPECT_EQ(scratch.CopyFrom(hosted, Key({"Tree"}), Key({"Whole"}), 0, nullptr), 1);
        ASSERT_TRUE(arrived.GetAnchor(scratch, Key({"Whole"})));
        ExpectSame(WalkOf(arrived), treeWalk);
        arrived.Disassociate();
        EXPECT_TRUE(scratch.Delete(Key({"Whole"})));
    }
    EXPECT_EQ(HBChecker::VerifyAllPages(mScratch.get(), nullptr), 0);
}

// A host that allows each peer three ids.
class RCStorageHostShareTest : public RCStorageHostTest {
protected:
    void SetUp() override {
        mHostOptions = {"--max-ids-per-peer", "3"};
        RCStorageHostTest::SetUp();
    }
};

// The connections of one peer hold together no more ids than the host allows a peer, so
// that one peer with many connections cannot take the host's whole table; an id given
// back makes room for another.
TEST_F(RCStorageHostShareTest, APeersConnectionsTogetherHoldAtMostItsShareOfIds) {
    // The set-up's connection holds the root of its hosted file: one of the three.
    mClient->mNoConnectionReuse = true;
    RCConnection* second = Bind();
    ASSERT_NE(second, nullptr);
    const uint32_t kept = RootId(*mConnection);
    EXPECT_NE(kept, HBAM::kNoSlot);
    EXPECT_NE(RootId(*second), HBAM::kNoSlot);
    EXPECT_EQ(RootId(*second), HBAM::kNoSlot);
    EXPECT_EQ(RootId(*mConnection), HBAM::kNoSlot);
    RCFreeId release(*mConnection);
    ASSERT_TRUE(release.Call(kept));
    EXPECT_NE(RootId(*second), HBAM::kNoSlot);
}

}  // namespace
}  // namespace Quarn::TreeTest
