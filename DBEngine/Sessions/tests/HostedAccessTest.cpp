// A guest with restricted rights against a real host process on loopback (qxdbhost over
// TLS with a client certificate), logged in through this process's own client and sending
// crafted calls: raw storage calls (18 reads, 37 whole-node downloads, 10 deletions) and
// the engine's transfers (290, 291, 292). Its account may view every record of the text
// table but none of its fields; the file has an automatic login with a password. After the
// calls the host's copy of the file is compared with the original, node by node.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Locks/DBLockManager.h"
#include "DBEngine/Schema/DBAccess.h"
#include "DBEngine/Schema/DBPrivilegeExtensions.h"
#include "DBEngine/Schema/DBPrivileges.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/tests/HostedFileFixture.h"
#include "DBEngine/Sessions/tests/TreeDump.h"
#include "HBAM/File/HBFile.h"
#include "Support/Runtime/BlobProxy.h"

namespace Quarn {
namespace {

using HostedTest::HostedFileFixture;
using SecureFile::U;
using TransferTest::Dump;
using TransferTest::Path;
using TransferTest::Tree;

Path MakeKey(std::initializer_list<const HBAbstractKey*> parts) {
    Path path{std::in_place, 0};
    for (const HBAbstractKey* part : parts) path.Append(*part);
    return path;
}

class HostedAccessTest : public HostedFileFixture {
protected:
    void SetUp() override {
        HostedFileFixture::SetUp();
        // The shared file again, with an automatic login whose password is set.
        std::filesystem::remove(FullName("Contacts.qx7"));
        SecureFile::FileSpec spec;
        spec.shareable = true;
        spec.autoLogin = "alice";
        spec.autoPassword = "autopw";
        SecureFile::Make(PathOf("Contacts.qx7"), spec);
        ASSERT_NO_FATAL_FAILURE(MakeTextTable("Contacts.qx7", 5));
        ASSERT_NO_FATAL_FAILURE(AddClerk());
    }
    void TearDown() override {
        mInto.reset();
        if (mUser) {
            EXPECT_EQ(int(mGuest->CloseFileUser(mUser)), 0);
        }
        mGuest.reset();
        HostedFileFixture::TearDown();
    }

    // Account "bob" (password "pw") under a set that views, makes and edits every record
    // of every table but sees none of their fields.
    void AddClerk() {
        DBSession session(Login("alice", "pw"));
        RefCountedObjPtr<DBFileUser> user;
        ASSERT_EQ(int(session.OpenFileUser(user, PathOf("Contacts.qx7"), nullptr, Login("alice", "pw"), 0)), 0);
        {
            DBPrivilegeSet set(*user->GetPrivilegesCatalogObject(), KUnknown);
            ASSERT_EQ(0, int(set.Create(nullptr)));
            ASSERT_EQ(0, int(set.SetName(U("clerks"))));
            DBAccess access;
            for (int s : {DBAccess::kCreate, DBAccess::kView, DBAccess::kEdit}) access.SetLevel(s, 1);
            access.SetFieldAccess(1);
            set.SetDefaultTableAccess(access);
            ASSERT_EQ(0, int(set.Commit(true, nullptr)));
            HBSerialKey<7> key{std::in_place, 0};
            key = set.GetKey();
            SecureFile::AddAccount(*user, "bob", key, false);
            DBPrivilegeExtensions app(*user->GetPrivilegeExtensionsCatalog(), DBPrivilegeExtensions::kApplication);
            ASSERT_EQ(0, int(app.Open()));
            app.AddAllPrivilegeSets();
            ASSERT_EQ(0, int(app.Commit(true, nullptr)));
        }
        EXPECT_EQ(int(session.CloseFileUser(user)), 0);
    }

    // Bob's file user of the shared file on a host of its own.
    void Open() {
        const uint16_t port = StartHost();
        std::vector<UniversalPath> list;
        ASSERT_EQ(int(RCGetFileList::GetRemoteFileList(Address(port), U("qxapp"), nullptr, &list, nullptr, nullptr)), 0);
        ASSERT_FALSE(list.empty());
        mGuest = std::make_unique<DBSession>(Login("bob", "pw"));
        ASSERT_EQ(int(mGuest->OpenFileUser(mUser, list[0], nullptr, Login("bob", "pw"), 0)), 0);
        ASSERT_TRUE(mUser);
        mInto = std::make_unique<HBTempPosition>(mUser->GetTempFile());
        ASSERT_TRUE(mInto->IsValid());
    }
    // The node at key of a file: the original, or the host's copy of it.
    static Tree Nodes(const UniversalPath& file, const HBAbstractKey& key) {
        HBFile storage(file);
        EXPECT_TRUE(storage.Open(File::kReadPermission));
        HBPosition root;
        EXPECT_TRUE(root.SetAnchorToRoot(&storage));
        Tree tree = Dump(root, key);
        root.Disassociate();
        storage.Close();
        return tree;
    }
    UniversalPath HostCopy() const { return PathOf("host0/Contacts.qx7"); }
    // The keys of the accounts in the original file.
    std::vector<HBKey<255>> Accounts(const HBAbstractKey& accounts) const {
        std::vector<HBKey<255>> keys;
        HBFile storage(PathOf("Contacts.qx7"));
        EXPECT_TRUE(storage.Open(File::kReadPermission));
        HBPosition node(&storage, accounts);
        HBKey<255> key{std::in_place, 0};
        NullBlobProxy nothing;
        node.GetBegin();
        while (node.GetNext(key, nothing) != HBPosition::kNoEntry) keys.push_back(key);
        node.Disassociate();
        storage.Close();
        return keys;
    }
    // Makes the nodes above key in the guest's scratch position.
    void Above(const HBAbstractKey& key) {
        Path above{std::in_place, 0};
        for (int n = 1; n < key.SubKeyCount(); ++n) {
            Path step{std::in_place, 0};
            key.Extract(step, n);
            above.Append(step);
            if (mInto->Get(above) != HBPosition::kNode) {
                ASSERT_TRUE(mInto->PutNode(above));
            }
        }
    }
    static std::string Read(HBPosition& at, const HBAbstractKey& key) {
        char bytes[64];
        uint32_t size = 0;
        const int kind = at.Get(key, bytes, size, sizeof bytes);
        if (kind == HBPosition::kNode) return "<node>";
        return kind == HBPosition::kValue ? std::string(bytes, size) : "<none>";
    }

    std::unique_ptr<DBSession> mGuest;
    RefCountedObjPtr<DBFileUser> mUser;
    std::unique_ptr<HBTempPosition> mInto;
};

TEST_F(HostedAccessTest, ARestrictedGuestReadsNoSecretNoHiddenValueAndWritesNothingOutsideRecords) {
    const HBSerialKey<5>& table = TextTable();
    const HBSerialKey<5>& field = TextTableField();
    const HBSerialKey<9> rid(1);
    const Path autoPassword = MakeKey({&KUserAccounts, &KIndex, &KRequests});
    const Path accounts = MakeKey({&KUserAccounts, &KItems});
    const Path record = MakeKey({&table, &KItems, &rid});
    const Path index = MakeKey({&table, &KIndex, &field});
    const Path master = MakeKey({&table, &KMasterList});
    const Tree tableBefore = Nodes(PathOf("Contacts.qx7"), MakeKey({&table}));
    const Tree accountsBefore = Nodes(PathOf("Contacts.qx7"), MakeKey({&KUserAccounts}));
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_FALSE(Nodes(PathOf("Contacts.qx7"), index).empty()) << "the field is indexed";

    HBFile* hosted = mUser->GetDatabaseStorage();
    ASSERT_TRUE(hosted && !hosted->IsLocal());
    HBPosition raw;
    ASSERT_TRUE(raw.SetAnchorToRoot(hosted));

    // Password records: the account's and the automatic login's, by value and whole.
    EXPECT_EQ("<none>", Read(raw, autoPassword));
    const std::vector<HBKey<255>> named = Accounts(accounts);
    size_t passwords = 0;
    for (const HBKey<255>& account : named) {
        if (Nodes(PathOf("Contacts.qx7"), MakeKey({&accounts, &account})).count(TransferTest::Bytes(KRequests)) == 0)
            continue;
        ++passwords;
        EXPECT_EQ("<none>", Read(raw, MakeKey({&accounts, &account, &KRequests})));
    }
    EXPECT_GE(passwords, 3u) << "alice's, carol's and bob's at least";
    for (const Path& node : {MakeKey({&KUserAccounts}), accounts, MakeKey({&KUserAccounts, &KIndex})}) {
        SCOPED_TRACE(TransferTest::Bytes(node));
        mInto->DeleteBelow();
        if (mInto->CopyFrom(raw, node, KOne, 0, nullptr) == 1) {
            for (const auto& [key, value] : Dump(*mInto, KOne)) {
                (void)value;
                EXPECT_EQ(key.find(TransferTest::Bytes(KRequests)), std::string::npos) << key;
            }
        }
        mInto->DeleteBelow();
        Above(node);
        EXPECT_EQ(0, int(mUser->Download(node, node, *mInto)));
        for (const auto& [key, value] : Dump(*mInto, node)) {
            (void)value;
            EXPECT_EQ(key.find(TransferTest::Bytes(KRequests)), std::string::npos) << key;
        }
    }

    // The hidden field: its value, its index, a record's node, by every path. The master
    // list hides nothing from a guest that views every record.
    EXPECT_EQ("<node>", Read(raw, master));
    mInto->DeleteBelow();
    EXPECT_EQ("<none>", Read(raw, MakeKey({&record, &field})));
    EXPECT_EQ("<none>", Read(raw, MakeKey({&index, &KOne})));
    EXPECT_EQ(0, mInto->CopyFrom(raw, index, KOne, 0, nullptr));
    ASSERT_EQ(1, mInto->CopyFrom(raw, record, KOne, 0, nullptr)) << "the record itself is viewable";
    EXPECT_EQ("<none>", Read(*mInto, MakeKey({&KOne, &field})));
    Above(index);
    EXPECT_NE(0, int(mUser->Download(index, index, *mInto)));
    EXPECT_NE(HBPosition::kNode, mInto->Get(index));
    Above(MakeKey({&table, &KIndex, &KOne}));
    EXPECT_EQ(0, int(mUser->Download(MakeKey({&table, &KIndex}), MakeKey({&table, &KIndex}), *mInto)));
    EXPECT_EQ(HBPosition::kNoEntry, mInto->Get(index));

    // Writes outside records, and a record made or deleted outside a commit.
    ASSERT_TRUE(mInto->DeleteBelow() && mInto->PutNode(KOne) && mInto->Put(MakeKey({&KOne, &field}), "x", 1));
    HBPosition cache;
    ASSERT_TRUE(mUser->AnchorAtCacheRoot(cache));
    const HBSerialKey<9> fresh(99);
    const Path made = MakeKey({&table, &KItems, &fresh});
    for (const Path& at : {MakeKey({&table}), MakeKey({&table, &KItems})}) {
        if (cache.Get(at) != HBPosition::kNode) {
            ASSERT_TRUE(cache.PutNode(at));
        }
    }
    ASSERT_TRUE(cache.PutNode(made) && cache.Put(MakeKey({&made, &field}), "x", 1));
    for (const Path& target : {master, index, MakeKey({&KLibrary}), made, record}) {
        SCOPED_TRACE(TransferTest::Bytes(target));
        EXPECT_NE(0, int(mUser->Upload(made, target)));
        EXPECT_EQ(0, raw.CopyFrom(*mInto, KOne, target, 0, nullptr));
    }
    EXPECT_FALSE(raw.Delete(record));
    EXPECT_FALSE(raw.Delete(master));
    cache.Disassociate();
    raw.Disassociate();

    // Nothing of the table or the accounts changed on the host.
    mInto.reset();
    EXPECT_EQ(int(mGuest->CloseFileUser(mUser)), 0);
    mUser = nullptr;
    for (auto& host : mHosts) host->Stop();
    EXPECT_EQ(Nodes(HostCopy(), MakeKey({&table})), tableBefore);
    EXPECT_EQ(Nodes(HostCopy(), MakeKey({&KUserAccounts})), accountsBefore);
}

// A real host holds a restricted guest to the locks its own work needs: never one on the
// file's root or on a table's index as a whole, while its record edits and a commit's lock
// on a field's index are granted.
TEST_F(HostedAccessTest, ARestrictedGuestLocksOnlyWhatItsWorkNeeds) {
    const HBSerialKey<5>& table = TextTable();
    const HBSerialKey<5>& field = TextTableField();
    const HBSerialKey<9> rid(1);
    ASSERT_NO_FATAL_FAILURE(Open());
    struct Case {
        const char* what;
        DBLockType kind;
        Path path;
        int code;
    };
    const Case cases[] = {
        {"the file's root, shared", DBLockManager::kDownloadLock, Path{std::in_place, 0}, 200},
        {"the file's root, exclusive", DBLockManager::kExclusiveEdit, Path{std::in_place, 0}, 200},
        {"the table's indexes", DBLockManager::kDownloadLock, MakeKey({&table, &KIndex}), 200},
        {"the field's index, shared", DBLockManager::kDownloadLock, MakeKey({&table, &KIndex, &field}), 200},
        {"the table's record list", DBLockManager::kExclusiveEdit, MakeKey({&table, &KItems}), 200},
        {"a record it edits", DBLockManager::kSharedEdit, MakeKey({&table, &KItems, &rid}), 0},
        {"the field's index at a commit", DBLockManager::kSharedEdit, MakeKey({&table, &KIndex, &field}), 0},
    };
    for (const Case& c : cases) {
        std::unique_ptr<DBLock> lock;
        EXPECT_EQ(c.code, int(DBLockManager::Get().Lock(c.kind, *mUser, c.path, 0, nullptr, lock))) << c.what;
        EXPECT_EQ(c.code == 0, lock != nullptr) << c.what;
        if (lock) DBLockManager::Get().Unlock(*lock, 0);
    }
}

}  // namespace

}  // namespace Quarn
