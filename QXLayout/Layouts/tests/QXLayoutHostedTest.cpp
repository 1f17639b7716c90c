// The deferred bin of a layout of a hosted file: a guest of a real host process on
// loopback edits a layout, and the picture counts its commit and abort give back change
// on the host, which deletes the picture when its last reference goes.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Catalogs/tests/CatalogTestSupport.h"
#include "DBEngine/Sessions/tests/HostedFileFixture.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Layouts/QXLayoutCatalog.h"

namespace Quarn {
namespace {

using CatalogTest::MakePath;
using CatalogTest::Path;

class HostedLayout : public HostedTest::HostedFileFixture {
protected:
    void TearDown() override {
        Leave();
        HostedFileFixture::TearDown();
    }
    void Join(uint16_t port) {
        std::vector<UniversalPath> list;
        ASSERT_EQ(int(RCGetFileList::GetRemoteFileList(Address(port), SecureFile::U("qxapp"), nullptr, &list, nullptr,
                                                       nullptr)),
                  0);
        ASSERT_FALSE(list.empty());
        mSession = std::make_unique<DBSession>(Login("alice", "pw"));
        ASSERT_EQ(int(mSession->OpenFileUser(mUser, list[0], nullptr, Login("alice", "pw"), 0)), 0);
        ASSERT_TRUE(mUser);
    }
    void Leave() {
        if (mUser) {
            EXPECT_EQ(int(mSession->CloseFileUser(mUser)), 0);
        }
        mUser = nullptr;
        mSession.reset();
    }

    std::unique_ptr<DBSession> mSession;
    RefCountedObjPtr<DBFileUser> mUser;
};

TEST_F(HostedLayout, CommitAndAbortSettlePictureCountsOnTheHost) {
    const HBSerialKey<5> picture(5);
    const Path path = MakePath({&KLibrary, &KItems, &picture});
    {
        // A picture of the file's library with two references.
        HBFile storage(PathOf("Contacts.qx7"));
        ASSERT_TRUE(storage.Open(File::kReadWritePermission));
        HBPosition root;
        ASSERT_TRUE(root.SetAnchorToRoot(&storage));
        ASSERT_TRUE(root.PutNode(MakePath({&KLibrary})) && root.PutNode(MakePath({&KLibrary, &KItems})) &&
                    root.PutNode(path) && root.PutNode(MakePath({&KLibrary, &KIndex})) &&
                    root.PutNode(MakePath({&KLibrary, &KIndex, &KList})) &&
                    root.Put(MakePath({&KLibrary, &KIndex, &KList, &picture}), nullptr, 0));
        const unsigned char two[4] = {0, 0, 0, 2};
        ASSERT_TRUE(root.Put(MakePath({&path, &KRefCount}), two, 4));
        root.Disassociate();
        ASSERT_TRUE(storage.Close());
    }
    const uint16_t port = StartHost();
    Join(port);
    {
        QXLayoutCatalog catalog(*mUser);
        QXLayout layout(catalog, KNull);
        ASSERT_EQ(int(layout.Create(nullptr)), 0);
        ASSERT_EQ(int(layout.SetName(SecureFile::U("Hosted"))), 0);
        ASSERT_EQ(int(layout.Commit(true, nullptr)), 0);
        // Taken and given up in one edit: the commit gives one reference back (2 -> 1).
        ASSERT_EQ(int(layout.Open()), 0);
        layout.PutInDeferredBin(picture, true);
        layout.PutInDeferredBin(picture, false);
        ASSERT_EQ(int(layout.Commit(true, nullptr)), 0);
        // Taken in an edit that is abandoned: the abort returns it (1 -> 0).
        ASSERT_EQ(int(layout.Open()), 0);
        layout.PutInDeferredBin(picture, true);
        layout.Abort();
    }
    Leave();
    const std::filesystem::path host = std::filesystem::path(mFolder) / "host0" / "Contacts.qx7";
    mHosts[0]->Stop();
    EXPECT_EQ(mHosts[0]->status, 0);
    UniversalPath copy;
    copy.SetCommandLineFormat(SecureFile::U(host.string()));
    HBFile storage(copy);
    ASSERT_TRUE(storage.Open(File::kReadPermission));
    HBPosition root;
    ASSERT_TRUE(root.SetAnchorToRoot(&storage));
    EXPECT_EQ(root.Get(path), HBPosition::kNoEntry) << "the last reference went on the host";
    root.Disassociate();
    storage.Close();
}

}  // namespace
}  // namespace Quarn
