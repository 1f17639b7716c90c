// Members of a hosted database file against a host in this process: the guest's file is
// hosted over a connection whose peer dispatches every call into a host's registry over
// a real storage file, and the host's catalog is written by a file user on that file.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Sessions/RCDownloadWithLock.h"
#include "DBEngine/Catalogs/DBCatalog.h"
#include "DBEngine/Catalogs/DBCatalogMember.h"
#include "DBEngine/Catalogs/tests/CatalogTestSupport.h"
#include "DBEngine/Catalogs/tests/HostedFileTestSupport.h"
#include "DBEngine/Find/DBQueryProgramRunner.h"
#include "DBEngine/Locks/tests/ScriptedLockManager.h"
#include "HBAM/Remote/RCUploadDownload.h"
#include "HBAM/Remote/tests/InProcessHostTest.h"
#include "HBAM/Tree/HBChecker.h"

namespace Quarn {
namespace {

using CatalogTest::MakePath;
using CatalogTest::Path;
using CatalogTest::PlainCatalog;
using CatalogTest::Serial;
using CatalogTest::Std;
using CatalogTest::Text;
using LockTest::ScriptedLockManager;
using Bytes = TreeTest::InProcessHostTest::Bytes;

const DBKeyWord KData = MakeKeyWord(0x40);  // a member kind's own data, for the tests

std::string KeyBytes(const HBAbstractKey& key) {
    return std::string(reinterpret_cast<const char*>(key.Bytes()), key.Length() + 1);
}

class DBCatalogTransferTest : public CatalogTest::HostedFileTest {
protected:
    // Records the operation of each exchange and lets a test fail one instead of sending it.
    PeerOutcome Exchange(uint32_t capacity, Bytes& transaction) override {
        const int16_t op = int16_t(transaction[0] << 8 | transaction[1]);
        mOps.push_back(op);
        if (mSpoil && !mSpoil(op)) return PeerOutcome{PeerOutcome::kFailed, {}};
        return InProcessHostTest::Exchange(capacity, transaction);
    }
    int CountOps(int16_t op) const { return int(std::count(mOps.begin(), mOps.end(), op)); }

    // A member made and committed on the host; its key.
    HBSerialKey<7> HostCreate(const char* name, const std::string& data = "") {
        PlainCatalog catalog(*mHostUser, 0);
        DBCatalogMember member(catalog, KNull);
        EXPECT_EQ(member.Create(nullptr), 0);
        EXPECT_EQ(member.SetName(Text(name)), 0);
        if (!data.empty()) member.SetMemberData(KData, data.data(), data.size());
        EXPECT_EQ(member.Commit(true, nullptr), 0);
        HBSerialKey<7> key;
        key = member.GetKey();
        return key;
    }
    void HostRename(const HBAbstractKey& key, const char* name) {
        PlainCatalog catalog(*mHostUser, 0);
        DBCatalogMember member(catalog, key);
        ASSERT_EQ(member.Open(), 0);
        ASSERT_EQ(member.SetName(Text(name)), 0);
        ASSERT_EQ(member.Commit(true, nullptr), 0);
    }
    void HostDelete(const HBAbstractKey& key) {
        PlainCatalog catalog(*mHostUser, 0);
        DBCatalogMember member(catalog, key);
        ASSERT_EQ(member.Delete(nullptr), 0);
    }
    std::string HostName(const HBAbstractKey& key) {
        PlainCatalog catalog(*mHostUser, 0);
        DBCatalogMember member(catalog, key);
        return member.Exists() ? Std(member.GetName()) : "<none>";
    }
    static std::string Data(const DBCatalogMember& member) {
        std::vector<unsigned char> buffer(70000);
        unsigned long length = 0;
        if (!member.GetMemberData(KData, buffer.data(), length, buffer.size())) return "<none>";
        return std::string(reinterpret_cast<char*>(buffer.data()), length);
    }

    static Path ItemPath(const HBAbstractKey& key) { return MakePath({&KValueLists, &KItems, &key}); }
    // What the guest's working file holds at a path: 0 nothing, 1 a value, 2 a node.
    int Cached(const HBAbstractKey& path) {
        HBPosition root;
        if (!root.SetAnchorToRoot(mGuestUser->GetWorkingFile())) return -1;
        const int found = root.Get(path);
        root.Disassociate();
        return found;
    }
    void ExpectSound() {
        EXPECT_EQ(HBChecker::VerifyAllPages(mFile.get(), nullptr), 0) << "host's file";
        EXPECT_EQ(HBChecker::VerifyAllPages(mGuestUser->GetWorkingFile(), nullptr), 0) << "working file";
        if (HBFile* temp = mGuestUser->GetTempFile()) {
            EXPECT_EQ(HBChecker::VerifyAllPages(temp, nullptr), 0) << "edit areas' file";
        }
    }

    ScriptedLockManager mLocks;
    std::vector<int16_t> mOps;
    std::function<bool(int16_t)> mSpoil;
};

TEST_F(DBCatalogTransferTest, AMemberIsDownloadedOnFirstReadAndThenReadFromTheCache) {
    const auto alpha = HostCreate("Alpha", "first");
    const auto beta = HostCreate("Beta", "second");
    ASSERT_EQ(Cached(ItemPath(alpha)), HBPosition::kNoEntry);
    {
        // Nothing cached: the catalog comes whole with its first member.
        PlainCatalog catalog(*mGuestUser, 0);
        DBCatalogMember member(catalog, alpha);
        EXPECT_EQ(Std(member.GetName()), "Alpha");
        EXPECT_EQ(Data(member), "first");
        EXPECT_GT(CountOps(RCDownloadWithLock::kOpCode), 0);
        EXPECT_EQ(Cached(ItemPath(alpha)), HBPosition::kNode);
        EXPECT_EQ(Cached(ItemPath(beta)), HBPosition::kNode);
        mOps.clear();
        DBCatalogMember again(catalog, beta);
        EXPECT_EQ(Std(again.GetName()), "Beta");
        EXPECT_TRUE(mOps.empty()) << "a cached member is read without the host";
    }

    // A catalog whose index is cached fetches a member alone, and only a listed one.
    MakeGuest();
    const Path index = MakePath({&KValueLists, &KIndex});
    {
        HBPosition working;
        ASSERT_TRUE(working.SetAnchorToRoot(mGuestUser->GetWorkingFile()));
        ASSERT_EQ(mGuestUser->Download(index, index, working), 0);
    }
    PlainCatalog catalog(*mGuestUser, 0);
    DBCatalogMember member(catalog, beta);
    EXPECT_EQ(Std(member.GetName()), "Beta");
    EXPECT_EQ(Cached(ItemPath(beta)), HBPosition::kNode);
    EXPECT_EQ(Cached(ItemPath(alpha)), HBPosition::kNoEntry);
    mOps.clear();
    DBCatalogMember unlisted(catalog, Serial(99));
    EXPECT_FALSE(unlisted.Exists());
    EXPECT_EQ(CountOps(RCDownloadWithLock::kOpCode), 0);
    ExpectSound();
}

TEST_F(DBCatalogTransferTest, ACommitUploadsToTheHostAndTheCacheUnderTheUpgradedLock) {
    const auto alpha = HostCreate("Alpha", "first");
    PlainCatalog catalog(*mGuestUser, 0);
    DBCatalogMember member(catalog, alpha);
    mLocks.mCalls.clear();
    ASSERT_EQ(member.Open(), 0);
    EXPECT_EQ(Std(member.GetName()), "Alpha");
    ASSERT_EQ(member.SetName(Text("Gamma")), 0);
    member.SetMemberData(KData, "changed", 7);
    EXPECT_EQ(HostName(alpha), "Alpha") << "nothing reaches the host before the commit";
    mOps.clear();
    ASSERT_EQ(member.Commit(true, nullptr), 0);
    EXPECT_FALSE(member.IsOpen());
    EXPECT_GT(CountOps(RCUploadToHost::kOpCode), 0);
    EXPECT_EQ(HostName(alpha), "Gamma");
    {
        PlainCatalog hostCatalog(*mHostUser, 0);
        DBCatalogMember onHost(hostCatalog, alpha);
        EXPECT_EQ(Data(onHost), "changed");
        EXPECT_EQ(KeyBytes(onHost.GetModCount()), KeyBytes(member.GetModCount()));
    }
    // The cache holds the commit too: a fresh member object reads it without the host.
    mOps.clear();
    DBCatalogMember reader(catalog, alpha);
    EXPECT_EQ(Std(reader.GetName()), "Gamma");
    EXPECT_TRUE(mOps.empty());

    // The member's lock: shared edit, upgraded to exclusive for the upload, given back.
    const std::string lockPath = ScriptedLockManager::Bytes(ItemPath(alpha));
    std::vector<std::string> calls;
    for (const auto& call : mLocks.mCalls)
        if (call.path == lockPath) calls.push_back(call.what + " " + std::to_string(call.type));
    EXPECT_EQ(calls, (std::vector<std::string>{"lock 9", "upgrade 10", "unlock 10"}));
    ExpectSound();
}

TEST_F(DBCatalogTransferTest, AMemberCreatedOnTheGuestReachesTheHostAndItsList) {
    HostCreate("Alpha");
    PlainCatalog catalog(*mGuestUser, 0);
    DBCatalogMember member(catalog, KNull);
    ASSERT_EQ(member.Create(nullptr), 0);
    ASSERT_EQ(member.SetName(Text("Made here")), 0);
    ASSERT_EQ(member.Commit(true, nullptr), 0);
    EXPECT_EQ(HostName(member.GetKey()), "Made here");
    PlainCatalog hostCatalog(*mHostUser, 0);
    EXPECT_TRUE(hostCatalog.MemberExists(member.GetKey()));
    EXPECT_EQ(hostCatalog.GetMemberCount(false), 2u);
    ExpectSound();
}

TEST_F(DBCatalogTransferTest, CurrencyAgainstTheHostsCountAndItsDeletedMembers) {
    const auto alpha = HostCreate("Alpha");
    const auto beta = HostCreate("Beta");
    const auto gamma = HostCreate("Gamma");
    PlainCatalog catalog(*mGuestUser, 0);
    {
        DBCatalogMember first(catalog, alpha);
        ASSERT_EQ(Std(first.GetName()), "Alpha");  // caches the catalog whole
    }
    HostRename(beta, "Beta 2");  // the host's count moves past the cached one
    HostDelete(gamma);           // issued, then deleted on the host
    const auto never = Serial(40);  // a key the host has not issued
    HBPosition working;
    ASSERT_TRUE(working.SetAnchorToRoot(mGuestUser->GetWorkingFile()));
    ASSERT_TRUE(working.PutNode(ItemPath(never)));
    HBSerialKey<9> higher;
    higher = Serial(1000);

    struct Row {
        const char* what;
        HBSerialKey<7> key;
        const HBSerialKey<9>* remote;  // a count the caller knows, else asked of the host
        bool current;
        int cachedAfter;
    } rows[] = {
        {"same count as the host", alpha, nullptr, true, HBPosition::kNode},
        {"host's count is higher", beta, nullptr, false, HBPosition::kNode},
        {"a known higher count", alpha, &higher, false, HBPosition::kNode},
        {"nothing cached", Serial(41), nullptr, false, HBPosition::kNoEntry},
        {"deleted on the host", gamma, nullptr, true, HBPosition::kNoEntry},
        {"key not issued by the host", never, nullptr, true, HBPosition::kNode},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        DBCatalogMember member(catalog, row.key);
        const Path path = ItemPath(row.key);
        EXPECT_EQ(member.IsCurrent(mHosted.get(), working, path, row.remote), row.current);
        EXPECT_EQ(working.Get(path), row.cachedAfter);
    }
    // The catalog's own index count moved on the host with those edits; a catalog is
    // stale then, but never dropped as a deleted member is.
    const Path catalogPath = MakePath({&KValueLists});
    EXPECT_FALSE(catalog.IsCurrent(mHosted.get(), working, catalogPath, nullptr));
    EXPECT_EQ(working.Get(catalogPath), HBPosition::kNode);
    working.Disassociate();
}

TEST_F(DBCatalogTransferTest, OpeningAMemberDeletedOnTheHostDropsItsCachedCopy) {
    const auto alpha = HostCreate("Alpha");
    const auto beta = HostCreate("Beta");
    PlainCatalog catalog(*mGuestUser, 0);
    {
        DBCatalogMember reader(catalog, alpha);
        ASSERT_EQ(Std(reader.GetName()), "Alpha");
    }
    ASSERT_EQ(Cached(ItemPath(beta)), HBPosition::kNode);
    HostDelete(beta);
    DBCatalogMember member(catalog, beta);
    EXPECT_EQ(member.Open(), 10);
    EXPECT_FALSE(member.IsOpen());
    EXPECT_EQ(Cached(ItemPath(beta)), HBPosition::kNoEntry);
    EXPECT_EQ(mLocks.mHeld, 0);
}

TEST_F(DBCatalogTransferTest, AnUploadBrokenOffLeavesTheHostsMemberAndBothFilesSound) {
    // Enough data that the member's upload takes several exchanges.
    std::string before, after;
    for (int i = 0; i < 40; ++i) before += std::string(1000, char('a' + i % 26));
    for (int i = 0; i < 40; ++i) after += std::string(1000, char('A' + i % 26));
    const auto alpha = HostCreate("Alpha", before);
    PlainCatalog catalog(*mGuestUser, 0);
    DBCatalogMember member(catalog, alpha);
    ASSERT_EQ(member.Open(), 0);
    ASSERT_EQ(member.SetName(Text("Broken")), 0);
    member.SetMemberData(KData, after.data(), after.size());
    int uploads = 0;
    mSpoil = [&](int16_t op) { return op != RCUploadToHost::kOpCode || ++uploads < 2; };
    EXPECT_NE(member.Commit(false, nullptr), 0);
    mSpoil = nullptr;
    EXPECT_FALSE(catalog.IsOpen()) << "the index edit opened for the member is given up";
    EXPECT_GE(uploads, 2);
    EXPECT_EQ(HostName(alpha), "Alpha");
    {
        PlainCatalog hostCatalog(*mHostUser, 0);
        DBCatalogMember onHost(hostCatalog, alpha);
        EXPECT_TRUE(Data(onHost) == before);
    }
    ExpectSound();
    // The edit is kept for the caller to abort or retry.
    EXPECT_TRUE(member.IsOpen());
    member.Abort();
    EXPECT_FALSE(member.IsOpen());
    EXPECT_EQ(mLocks.mHeld, 0);
}

}  // namespace
}  // namespace Quarn
