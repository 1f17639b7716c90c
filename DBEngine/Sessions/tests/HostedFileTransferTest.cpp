// The hosted-file calls against a real host process on loopback: nodes downloaded equal the
// host's, password records stay on the host, an upload comes back as it was sent, the
// host's size and guest count, and a resynchronisation of a cache that holds nothing stale.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/RCGetFileSize.h"
#include "DBEngine/Sessions/tests/HostedFileFixture.h"
#include "DBEngine/Sessions/tests/TreeDump.h"
#include "HBAM/File/HBFile.h"

namespace Quarn {
namespace {

using HostedTest::HostedFileFixture;
using SecureFile::U;
using TransferTest::Dump;
using TransferTest::Path;
using TransferTest::Tree;

class HostedFileTransferTest : public HostedFileFixture {
protected:
    // The logged-in guest's file user of the first shared file.
    void Open() {
        const uint16_t port = StartHost();
        std::vector<UniversalPath> list;
        ASSERT_EQ(int(RCGetFileList::GetRemoteFileList(Address(port), U("qxapp"), nullptr, &list, nullptr, nullptr)), 0);
        ASSERT_FALSE(list.empty());
        mGuest = std::make_unique<DBSession>(Login("alice", "pw"));
        ASSERT_EQ(int(mGuest->OpenFileUser(mUser, list[0], nullptr, Login("alice", "pw"), 0)), 0);
        ASSERT_TRUE(mUser);
        mInto = std::make_unique<HBTempPosition>(mUser->GetTempFile());
        ASSERT_TRUE(mInto->IsValid());
    }
    void TearDown() override {
        mInto.reset();
        if (mUser) {
            EXPECT_EQ(int(mGuest->CloseFileUser(mUser)), 0);
        }
        mGuest.reset();
        HostedFileFixture::TearDown();
    }
    // The node at key of the file the host was given a copy of.
    Tree Original(const HBAbstractKey& key) {
        HBFile storage(PathOf("Contacts.qx7"));
        EXPECT_TRUE(storage.Open(File::kReadPermission));
        HBPosition root;
        EXPECT_TRUE(root.SetAnchorToRoot(&storage));
        Tree tree = Dump(root, key);
        root.Disassociate();
        storage.Close();
        return tree;
    }
    DBError Fetch(const HBAbstractKey& key) {
        Path above{std::in_place, 0};
        for (int n = 1; n < key.SubKeyCount(); ++n) {
            Path step{std::in_place, 0};
            key.Extract(step, n);
            above.Append(step);
            if (mInto->Get(above) != HBPosition::kNode) {
                EXPECT_TRUE(mInto->PutNode(above));
            }
        }
        return mUser->Download(key, key, *mInto);
    }

    std::unique_ptr<DBSession> mGuest;
    RefCountedObjPtr<DBFileUser> mUser;
    std::unique_ptr<HBTempPosition> mInto;
};

TEST_F(HostedFileTransferTest, DownloadsEqualTheHostsNodesWithoutPasswords) {
    Open();
    Path privileges{std::in_place, 0};
    privileges = KPrivileges;
    ASSERT_EQ(0, int(Fetch(privileges)));
    const Tree fetched = Dump(*mInto, privileges);
    EXPECT_FALSE(fetched.empty());
    EXPECT_EQ(fetched, Original(privileges));

    Path accounts{std::in_place, 0};
    accounts = KUserAccounts;
    ASSERT_EQ(0, int(Fetch(accounts)));
    Tree expected = Original(accounts);
    // What lies at an account's KRequests, or at the catalog's own (in its data node),
    // stays on the host.
    const std::string items = TransferTest::Bytes(KItems), requests = TransferTest::Bytes(KRequests);
    const std::string data = TransferTest::Bytes(KIndex);
    for (auto at = expected.begin(); at != expected.end();) {
        std::vector<std::string> steps;  // the name's sub-keys, each with its length byte
        for (size_t i = 0; i < at->first.size(); i += 1 + uint8_t(at->first[i]))
            steps.push_back(at->first.substr(i, 1 + uint8_t(at->first[i])));
        const bool secret = (steps.size() >= 2 && steps[0] == data && steps[1] == requests) ||
                            (steps.size() >= 3 && steps[0] == items && steps[2] == requests);
        at = secret ? expected.erase(at) : std::next(at);
    }
    EXPECT_EQ(Dump(*mInto, accounts), expected);
}

TEST_F(HostedFileTransferTest, AnUploadComesBackAsItWasSent) {
    Open();
    const HBKey<3> spot = MakeKeyWord(0x7A);
    Path key{std::in_place, 0};
    key = spot;
    HBPosition cache;
    ASSERT_TRUE(mUser->AnchorAtCacheRoot(cache));
    ASSERT_TRUE(cache.PutNode(key));
    HBPosition node;
    ASSERT_TRUE(node.GetAnchor(cache, key));
    const std::string filler(300, 'z');
    for (unsigned n = 1; n <= 200; ++n) ASSERT_TRUE(node.Put(HBSerialKey<5>(n), filler.data(), uint32_t(filler.size())));
    node.Disassociate();
    ASSERT_EQ(0, int(mUser->Upload(key, key)));
    ASSERT_EQ(0, int(Fetch(key)));
    EXPECT_EQ(Dump(*mInto, key), Dump(cache, key));
    cache.Delete(key);
    cache.Disassociate();
}

TEST_F(HostedFileTransferTest, TheHostTellsItsFileSizeAndGuests) {
    Open();
    int64_t size = 0;
    ASSERT_EQ(0, int(RCGetFileSize::Call(*mUser, size)));
    EXPECT_GT(size, 0);
    uint32_t count = 0;
    ASSERT_EQ(0, int(RCGetCalcGuestCount::Call(*mUser, count)));
    EXPECT_EQ(count, 2u) << "this guest and the host";
    // Nothing changed on the host: the resynchronisation finds nothing to announce.
    mUser->ResyncTempFile();
}

}  // namespace
}  // namespace Quarn
