// The guest's cache of a hosted file against a real host process on loopback: catalog
// members downloaded on first read and uploaded on commit, a cached member deleted on the
// host dropped by the currency check, library counts changed and members deleted on the
// host, and the host's file sound after all of it.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBCatalogMember.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Catalogs/tests/CatalogTestSupport.h"
#include "DBEngine/Schema/RCAdjustReferenceCount.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/tests/HostedFileFixture.h"
#include "DBEngine/Sessions/tests/TreeDump.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Tree/HBChecker.h"

namespace Quarn {
namespace {

using CatalogTest::MakePath;
using CatalogTest::PlainCatalog;
using CatalogTest::Serial;
using CatalogTest::Std;
using CatalogTest::Text;
using HostedTest::HostedFileFixture;
using TransferTest::Path;

class HostedFileCacheTest : public HostedFileFixture {
protected:
    struct Guest {
        std::unique_ptr<DBSession> session;
        RefCountedObjPtr<DBFileUser> user;
    };

    // A guest of its own session logged in to the first file the host at port shares.
    void Join(Guest& guest, uint16_t port) {
        std::vector<UniversalPath> list;
        ASSERT_EQ(int(RCGetFileList::GetRemoteFileList(Address(port), SecureFile::U("qxapp"), nullptr, &list, nullptr,
                                                       nullptr)),
                  0);
        ASSERT_FALSE(list.empty());
        guest.session = std::make_unique<DBSession>(Login("alice", "pw"));
        ASSERT_EQ(int(guest.session->OpenFileUser(guest.user, list[0], nullptr, Login("alice", "pw"), 0)), 0);
        ASSERT_TRUE(guest.user);
    }
    void Leave(Guest& guest) {
        if (guest.user) EXPECT_EQ(int(guest.session->CloseFileUser(guest.user)), 0);
        guest.user = nullptr;
        guest.session.reset();
    }
    void TearDown() override {
        for (Guest* guest : mGuests) Leave(*guest);
        HostedFileFixture::TearDown();
    }

    // What a guest's working file holds at a path: 0 nothing, 1 a value, 2 a node.
    static int Cached(const Guest& guest, const HBAbstractKey& path) {
        HBPosition root;
        if (!root.SetAnchorToRoot(guest.user->GetWorkingFile())) return -1;
        const int found = root.Get(path);
        root.Disassociate();
        return found;
    }
    static Path ItemPath(const HBAbstractKey& key) { return MakePath({&KValueLists, &KItems, &key}); }

    // The first host's copy of the first file, once the host is stopped.
    std::filesystem::path HostCopy() const { return std::filesystem::path(mFolder) / "host0" / "Contacts.qx7"; }
    UniversalPath HostCopyPath() const {
        UniversalPath path;
        path.SetCommandLineFormat(SecureFile::U(HostCopy().string()));
        return path;
    }
    // Stops the host and runs the storage checker over its copy of the file; what lies at
    // path in it (0 nothing, 1 a value, 2 a node).
    int StopAndCheckHostCopy(const HBAbstractKey& path) {
        for (Guest* guest : mGuests) Leave(*guest);
        mHosts[0]->Stop();
        EXPECT_EQ(mHosts[0]->status, 0);
        HBFile storage(HostCopyPath());
        EXPECT_TRUE(storage.Open(File::kReadPermission));
        EXPECT_EQ(HBChecker::VerifyAllPages(&storage, nullptr), 0) << "the host's file after the guests' changes";
        HBPosition root;
        EXPECT_TRUE(root.SetAnchorToRoot(&storage));
        const int found = root.Get(path);
        root.Disassociate();
        storage.Close();
        return found;
    }

    Guest mFirst, mSecond;
    std::vector<Guest*> mGuests{&mFirst, &mSecond};
};

// One guest makes, changes and deletes a member; the other reads it from the host on its
// first read, then from its cache, and drops its copy once the host deleted it.
TEST_F(HostedFileCacheTest, MembersTravelBetweenTwoGuestsThroughTheHost) {
    const uint16_t port = StartHost();
    Join(mFirst, port);
    Join(mSecond, port);
    ASSERT_NE(mFirst.user->GetWorkingFile(), mSecond.user->GetWorkingFile()) << "each guest has a cache of its own";

    HBSerialKey<7> key;
    {
        PlainCatalog catalog(*mFirst.user, 0);
        DBCatalogMember member(catalog, KNull);
        ASSERT_EQ(member.Create(nullptr), 0);
        ASSERT_EQ(member.SetName(Text("Alpha")), 0);
        ASSERT_EQ(member.Commit(true, nullptr), 0);  // uploaded to the host
        key = member.GetKey();
    }
    ASSERT_EQ(Cached(mSecond, ItemPath(key)), HBPosition::kNoEntry);
    {
        PlainCatalog catalog(*mSecond.user, 0);
        DBCatalogMember member(catalog, key);
        EXPECT_EQ(Std(member.GetName()), "Alpha");
        EXPECT_EQ(Cached(mSecond, ItemPath(key)), HBPosition::kNode) << "downloaded on the first read";
    }
    {
        // A rename by the first guest reaches the second once its copy is found stale.
        PlainCatalog catalog(*mFirst.user, 0);
        DBCatalogMember member(catalog, key);
        ASSERT_EQ(member.Open(), 0);
        ASSERT_EQ(member.SetName(Text("Beta")), 0);
        ASSERT_EQ(member.Commit(true, nullptr), 0);
    }
    HBPosition working;
    ASSERT_TRUE(working.SetAnchorToRoot(mSecond.user->GetWorkingFile()));
    HBFile* hosted = mSecond.user->GetDatabaseStorage();
    {
        PlainCatalog catalog(*mSecond.user, 0);
        DBCatalogMember member(catalog, key);
        EXPECT_FALSE(member.IsCurrent(hosted, working, ItemPath(key), nullptr)) << "the host's count moved on";
    }
    {
        PlainCatalog catalog(*mFirst.user, 0);
        DBCatalogMember member(catalog, key);
        ASSERT_EQ(member.Delete(nullptr), 0);
    }
    {
        PlainCatalog catalog(*mSecond.user, 0);
        DBCatalogMember member(catalog, key);
        EXPECT_TRUE(member.IsCurrent(hosted, working, ItemPath(key), nullptr));
        EXPECT_EQ(working.Get(ItemPath(key)), HBPosition::kNoEntry) << "the deleted member's copy is dropped";
    }
    working.Disassociate();
    EXPECT_EQ(StopAndCheckHostCopy(ItemPath(key)), HBPosition::kNoEntry);
}

// A member of the file's library with two references: the guest's changes of its count
// happen on the host, and the last reference given back deletes it there.
TEST_F(HostedFileCacheTest, TheHostDeletesALibraryMemberWhoseLastReferenceGoes) {
    const HBSerialKey<5> member(5);
    const Path path = MakePath({&KLibrary, &KItems, &member});
    {
        HBFile storage(PathOf("Contacts.qx7"));
        ASSERT_TRUE(storage.Open(File::kReadWritePermission));
        HBPosition root;
        ASSERT_TRUE(root.SetAnchorToRoot(&storage));
        // The library lists the member, as the libraries of stored containers do.
        ASSERT_TRUE(root.PutNode(MakePath({&KLibrary})) && root.PutNode(MakePath({&KLibrary, &KItems})) &&
                    root.PutNode(path) && root.PutNode(MakePath({&KLibrary, &KIndex})) &&
                    root.PutNode(MakePath({&KLibrary, &KIndex, &KList})) &&
                    root.Put(MakePath({&KLibrary, &KIndex, &KList, &member}), nullptr, 0));
        const unsigned char two[4] = {0, 0, 0, 2};
        ASSERT_TRUE(root.Put(MakePath({&path, &KRefCount}), two, 4));
        root.Disassociate();
        ASSERT_TRUE(storage.Close());
    }
    const uint16_t port = StartHost();
    Join(mFirst, port);
    EXPECT_EQ(RCAdjustReferenceCount::Call(*mFirst.user, path, 1), 3);
    EXPECT_EQ(RCAdjustReferenceCount::Call(*mFirst.user, path, -1), 2);
    EXPECT_EQ(RCAdjustReferenceCount::Call(*mFirst.user, path, -2), 0);
    EXPECT_EQ(RCAdjustReferenceCount::Call(*mFirst.user, path, 1), -1) << "the member is gone";
    EXPECT_EQ(StopAndCheckHostCopy(path), HBPosition::kNoEntry);
}

}  // namespace
}  // namespace Quarn
