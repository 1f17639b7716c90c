#include "DBEngine/Sessions/DBFileUser.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Calc/DBCalcSolver.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Locks/DBNotifyPkg.h"
#include "DBEngine/Schema/DBAuthFile.h"
#include "DBEngine/Schema/DBPrivilegeExtensions.h"
#include "DBEngine/Schema/DBPrivileges.h"
#include "DBEngine/Schema/DBRelationCatalog.h"
#include "DBEngine/Schema/DBSchema.h"
#include "DBEngine/Schema/DBTableCatalog.h"
#include "DBEngine/Schema/DBUserAccount.h"
#include "DBEngine/Schema/tests/SchemaTestSupport.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBRecoverInfo.h"
#include "DBEngine/Sessions/DBResource.h"
#include "DBEngine/Sessions/DBSession.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/File/tests/HBTestSupport.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Remote/RCConnection.h"
#include "HBAM/Tree/HPageLayer.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Runtime/CRC.h"
#include "Support/Runtime/Task.h"
#include "Support/Runtime/Thread.h"

namespace Quarn {
namespace {

using CatalogTest::Text;

std::string Std(const unistring& text) {
    std::string out;
    for (unsigned short c : text) out.push_back(char(c));
    return out;
}

TEST(DBFileUserSolverPool, OneSolverIsPooledAndComesBackAfterItsRelease) {
    RefCountedObjPtr<DBFileUser> user(new DBFileUser(Locale(Locale::kEnglish)));
    DBCalcSolver* first = user->GetCalcSolver();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetFileUser(), user.Get());
    EXPECT_EQ(user->GetCalcSolver(), nullptr);  // in use: the caller makes its own
    DBCalcSolver own(user.Get());
    user->ReleaseCalcSolver(&own);  // not the pooled one: the pool stays taken
    EXPECT_EQ(user->GetCalcSolver(), nullptr);
    user->ReleaseCalcSolver(first);
    EXPECT_EQ(user->GetCalcSolver(), first);
    user->ReleaseCalcSolver(first);
}

// A file user that counts what it is told of disconnections.
class WatchingUser : public DBFileUser {
public:
    WatchingUser(DBSession* session, DBFile* file) : DBFileUser(session, file, nullptr) {}
    void OnDisconnect(const unsigned long& id, const DBNotifyPkg&) override { mToldOf.push_back(id); }
    std::vector<unsigned long> mToldOf;
};

class DBFileUserTest : public HBTest::EngineTest {
protected:
    void SetUp() override {
        unistring::SetupEncodingTable();
        HBTest::EngineTest::SetUp();
        HPageLayer::Install();
    }
    void TearDown() override {
        mUsers.clear();
        for (auto& file : mFiles) {
            file->GetStorageFile()->SetConnection(nullptr);
            file->Close();
        }
        mFiles.clear();
        DBResource::CloseResource();
        HBTest::EngineTest::TearDown();
    }
    // A new file, kept by the test, and a file user of it listed in the session.
    WatchingUser& Open(DBSession& session, const std::string& name, RCConnection* connection = nullptr) {
        auto file = std::make_unique<DBFile>(PathOf(name));
        EXPECT_TRUE(file->GetStorageFile()->CreateOpen(nullptr));
        if (connection) file->GetStorageFile()->SetConnection(connection);
        RefCountedObjPtr<WatchingUser> user(new WatchingUser(&session, file.get()));
        session.AddFileUser(*user);
        mFiles.push_back(std::move(file));
        mUsers.push_back(user);
        return *user;
    }
    // Engine texts in a resource file of the test.
    void OpenTexts(const std::vector<std::tuple<unsigned long, unsigned long, unsigned long, std::string>>& texts) {
        HBFile file(PathOf("texts.dls"));
        ASSERT_TRUE(file.CreateOpen(nullptr));
        HBPosition root(&file, KNull);
        for (const auto& [group, id, sub, text] : texts)
            ASSERT_TRUE(DBResource::PutResourceString(root, group, id, sub, Text(text.c_str())));
        root.Disassociate();
        ASSERT_TRUE(file.Close());
        ASSERT_TRUE(DBResource::OpenResource(PathOf("texts.dls")));
    }

    // The sessions and the connections outlive the file users and files.
    DBSession mSession{9}, mElsewhere{10};
    RCConnection mHost{1, CRC{}}, mOtherHost{2, CRC{}};
    std::vector<std::unique_ptr<DBFile>> mFiles;
    std::vector<RefCountedObjPtr<WatchingUser>> mUsers;
};

TEST_F(DBFileUserTest, ADisconnectOfTheConnectionDisconnectsEveryFileOfTheSessionOnIt) {
    DBSession& session = mSession;
    WatchingUser& told = Open(session, "a.qx7", &mHost);
    WatchingUser& sameHost = Open(session, "b.qx7", &mHost);
    WatchingUser& otherFile = Open(session, "c.qx7", &mOtherHost);
    WatchingUser& local = Open(session, "d.qx7");
    WatchingUser& otherSession = Open(mElsewhere, "e.qx7", &mHost);
    DBNotifyPkg package;

    told.NotifyDisconnect(DBFileUser::kDisconnectConnection, package);
    EXPECT_FALSE(told.IsConnected());
    EXPECT_FALSE(sameHost.IsConnected());
    EXPECT_TRUE(otherFile.IsConnected());
    EXPECT_TRUE(local.IsConnected());
    EXPECT_TRUE(otherSession.IsConnected());
    EXPECT_EQ(session.CountFileUsers(), 2u);
    EXPECT_EQ(told.mToldOf, std::vector<unsigned long>{112});
    EXPECT_TRUE(sameHost.mToldOf.empty());

    // A local file has no connection: its notice disconnects nobody else.
    WatchingUser& local2 = Open(session, "f.qx7");
    local2.NotifyDisconnect(DBFileUser::kDisconnectConnection, package);
    EXPECT_TRUE(local.IsConnected());
    EXPECT_TRUE(local2.IsConnected());
    EXPECT_EQ(local2.mToldOf, std::vector<unsigned long>{112});

    // 96 disconnects the file user alone; any other code only tells.
    local2.NotifyDisconnect(DBFileUser::kDisconnectFile, package);
    EXPECT_FALSE(local2.IsConnected());
    EXPECT_TRUE(local.IsConnected());
    local.NotifyDisconnect(40, package);
    EXPECT_TRUE(local.IsConnected());
    EXPECT_EQ(local.mToldOf, std::vector<unsigned long>{40});
}

TEST_F(DBFileUserTest, ADisconnectedFileUserHasNoAccountKeyAndIsNotOpen) {
    DBSession& session = mSession;
    WatchingUser& user = Open(session, "Sales.qx7");
    HBSerialKey<9> key{std::in_place, 0};
    EXPECT_TRUE(user.IsOpen());
    EXPECT_EQ(user.GetUserAccountKey(key), 0);
    EXPECT_EQ(Std(user.GetDisplayName()), "Sales");
    user.Disconnect(false, unistring(), false);
    EXPECT_FALSE(user.IsOpen());
    EXPECT_TRUE(user.IsFileConnected());
    key = HBSerialKey<9>{std::in_place, 1, 5};
    EXPECT_EQ(user.GetUserAccountKey(key), DBError::kFileMissing);
    EXPECT_EQ(key, (HBSerialKey<9>{std::in_place, 1, 5}));  // unchanged
    EXPECT_EQ(session.CountFileUsers(), 0u);

    RefCountedObjPtr<DBFileUser> bare(new DBFileUser(&session, nullptr, nullptr));
    EXPECT_EQ(Std(bare->GetDisplayName()), "");
    EXPECT_EQ(bare->GetRelationCatalog(), nullptr);
    EXPECT_EQ(bare->GetRelationshipGraph(), nullptr);
    EXPECT_EQ(bare->GetLocale().GetType(), Locale(Locale::kSystem).GetType());
}

TEST_F(DBFileUserTest, FlushingAFileUserDropsTheSessionsReferencesToIt) {
    WatchingUser& referring = Open(mSession, "Referring.qx7");
    WatchingUser& referred = Open(mSession, "Referred.qx7");
    WatchingUser& other = Open(mSession, "Other.qx7");
    const HBSerialKey<7> first{1}, second{2};
    referring.SetAlias(first, DBFileUser::AliasInfo{&referred, {}}, false);
    referring.SetAlias(second, DBFileUser::AliasInfo{&other, {}}, false);
    referred.SetAlias(first, DBFileUser::AliasInfo{&other, {}}, false);
    const int held = referred.GetRefCount();
    referred.FlushCachedMembers();
    DBFileUser::AliasInfo info;
    EXPECT_FALSE(referring.GetAlias(first, info));  // led to the flushed file user
    EXPECT_TRUE(referring.GetAlias(second, info));
    EXPECT_FALSE(referred.GetAlias(first, info));  // its own resolved references go
    EXPECT_EQ(referred.GetRefCount(), held - 1);
}

TEST_F(DBFileUserTest, StatisticsAreSwitchedOnTheFileOnly) {
    DBSession& session = mSession;
    RefCountedObjPtr<DBFileUser> bare(new DBFileUser(&session, nullptr, nullptr));
    EXPECT_FALSE(bare->SetStatsGathering(true));
    WatchingUser& user = Open(session, "Stats.qx7");
    EXPECT_TRUE(user.SetStatsGathering(true));
    EXPECT_TRUE(user.GetDatabaseFile()->IsGatheringStats());
    EXPECT_TRUE(user.SetStatsGathering(false));
    EXPECT_FALSE(user.GetDatabaseFile()->IsGatheringStats());
}

TEST_F(DBFileUserTest, AttributeNamesAreFoundByEitherTextIgnoringCase) {
    std::vector<std::tuple<unsigned long, unsigned long, unsigned long, std::string>> texts;
    for (unsigned long id = 0; id < 18; ++id) {
        texts.emplace_back(146, id, 1, "attr" + std::to_string(id));
        texts.emplace_back(146, id, 2, "alias" + std::to_string(id));
    }
    // A second text equal to another id's first text: first texts are tried first.
    std::get<3>(texts[2 * 5 + 1]) = "attr3";
    texts.emplace_back(146, 18, 1, "beyond");  // not one of the 18
    OpenTexts(texts);
    const struct {
        const char* name;
        int32_t id;
    } cases[] = {
        {"attr0", 0}, {"ATTR17", 17}, {"Alias4", 4}, {"alias17", 17}, {"attr3", 3},
        {"", -1},     {"beyond", -1}, {"attr", -1},  {"alias5", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(DBFileUser::FindAttribute(Text(c.name)), c.id) << c.name;
}

TEST_F(DBFileUserTest, RecoveryLogsTheStepsItSkips) {
    OpenTexts({{151, 59, 1, "schema skipped"}, {151, 60, 1, "indexes skipped"}, {151, 61, 1, "skipped \x7F" "0"},
               {129, 26, 1, "Accounts"}, {129, 27, 1, "Privilege Sets"}, {129, 28, 1, "Extended Privileges"},
               {129, 29, 1, "Authorized Files"}, {129, 30, 1, "File References"},
               {129, 31, 1, "Value Lists"}});
    WatchingUser& user = Open(mSession, "Recover.qx7");
    RecoverInfo info;
    Task task(0, 0, 0, 100);
    EXPECT_TRUE(user.Recover(task, info));
    std::vector<std::string> lines;
    for (const DBLogger::Line& line : info.mLog.GetLines())
        lines.push_back(std::to_string(line.group) + "/" + std::to_string(line.id) + " " + Std(line.text));
    const std::vector<std::string> expected = {
        "151/59 schema skipped",          "151/60 indexes skipped",
        "151/61 skipped Accounts",        "151/61 skipped Privilege Sets",
        "151/61 skipped Extended Privileges", "151/61 skipped Authorized Files",
        "151/61 skipped File References", "151/61 skipped Value Lists",
    };
    EXPECT_EQ(lines, expected);
}

// A new file's security catalogs, made and read through its file user.
class DBFileUserSecurityTest : public SchemaTest::SchemaFile {
protected:
    void CreateSecurity() {
        ASSERT_EQ(mUser->GetPrivilegesCatalogObject()->Create(nullptr), 0);
        ASSERT_EQ(mUser->GetPrivilegesCatalogObject()->Commit(true, nullptr), 0);
        ASSERT_EQ(mUser->GetPrivilegeExtensionsCatalog()->Create(nullptr), 0);
        ASSERT_EQ(mUser->GetPrivilegeExtensionsCatalog()->Commit(true, nullptr), 0);
        ASSERT_EQ(mUser->GetAuthFileCatalogObject()->Create(nullptr), 0);
        ASSERT_EQ(mUser->GetAuthFileCatalogObject()->Commit(true, nullptr), 0);
        ASSERT_EQ(mUser->GetUserAccountCatalog()->Create(nullptr, Text("secret")), 0);
        ASSERT_EQ(mUser->GetUserAccountCatalog()->Commit(true, nullptr), 0);
    }
    // A committed set whose file option word is options; its key.
    HBSerialKey<7> AddSet(const char* name, uint16_t options) {
        DBPrivilegeSet set(*mUser->GetPrivilegesCatalogObject(), KUnknown);
        EXPECT_EQ(set.Create(nullptr), 0);
        EXPECT_EQ(set.SetName(Text(name)), 0);
        const uint16_t stored = options ^ DBPrivilegeSet::kStoredInversion;
        const unsigned char bytes[2] = {static_cast<unsigned char>(stored >> 8), static_cast<unsigned char>(stored)};
        set.SetMemberData(DBPrivilegeSet::kOptionsKey, bytes, 2);
        EXPECT_EQ(set.Commit(true, nullptr), 0);
        HBSerialKey<7> key{std::in_place, 0};
        key = set.GetKey();
        return key;
    }
    // A committed account of the set; its key.
    HBSerialKey<7> AddAccount(const char* name, const HBSerialKey<7>& set) {
        DBUserAccount account(*mUser->GetUserAccountCatalog(), KUnknown);
        EXPECT_EQ(account.Create(nullptr), 0);
        EXPECT_EQ(account.SetName(Text(name)), 0);
        account.SetPrivilegesKey(set);
        EXPECT_EQ(account.SetPassword(Text("pw"), false), 0);
        EXPECT_EQ(account.Commit(true, nullptr), 0);
        HBSerialKey<7> key{std::in_place, 0};
        key = account.GetKey();
        return key;
    }
};

TEST_F(DBFileUserSecurityTest, ANewFilesSecurityCatalogsAreReachedThroughTheFileUser) {
    CreateSecurity();
    Reopen();
    const DBPrivilegesCatalogAccess* privileges = mUser->GetPrivilegesCatalog();
    EXPECT_EQ(privileges, mUser->GetPrivilegesCatalogObject());
    EXPECT_EQ(mUser->GetPrivilegesCatalogObject()->GetMemberCount(false), 3u);
    EXPECT_FALSE(mUser->GetPrivilegesCatalogObject()->HasBeenTampered());
    EXPECT_EQ(mUser->GetAuthFileCatalog(), mUser->GetAuthFileCatalogObject());
    UUniqueID id;
    EXPECT_TRUE(mUser->GetAuthFileCatalog()->GetUUID(id));
    EXPECT_FALSE(mUser->GetAuthFileCatalog()->GetRequiresAuthorization());
    EXPECT_EQ(mUser->GetPrivilegeExtensionsCatalog()->GetMemberCount(false), 4u);
    EXPECT_FALSE(mUser->GetPrivilegeExtensionsCatalog()->HasBeenTampered());
    DBUserAccount admin(*mUser->GetUserAccountCatalog(), DBUserAccountCatalog::GetAdminName());
    EXPECT_NE(admin.GetKey(), KUnknown);
    EXPECT_EQ(admin.TestQXPassword(Text("secret")), 0);
    EXPECT_EQ(mUser->GetRelationshipGraph(), mUser->GetRelationCatalog());
    EXPECT_NE(mUser->GetRelationCatalog(), nullptr);

    // The administrator works under the full-access set.
    mUser->SetPrivileges(admin.GetKey(), false);
    EXPECT_EQ(mUser->GetUserAccountKey(), admin.GetKey());
    EXPECT_TRUE(mUser->HasGlobalAccess());
    EXPECT_EQ(Std(mUser->GetPrivilegeSetNameNonLocalized()), "[Full Access]");
}

TEST_F(DBFileUserSecurityTest, AccessFollowsThePrivilegeSetsFileOptions) {
    CreateSecurity();
    const HBSerialKey<7> editing = AddSet("editing", 0x2000);
    const HBSerialKey<7> clerks = AddSet("clerks", 0x6000 | 0x0200);
    const HBSerialKey<7> ann = AddAccount("ann", editing);
    const HBSerialKey<7> bob = AddAccount("bob", clerks);

    // Without a set every question passes.
    EXPECT_FALSE(mUser->GetPrivileges());
    EXPECT_TRUE(mUser->HasAccess(0));
    EXPECT_TRUE(mUser->HasNormalMenuAccess());
    EXPECT_TRUE(mUser->HasGlobalAccess());

    mUser->SetPrivileges(ann, false);
    EXPECT_FALSE(mUser->HasGlobalAccess());
    EXPECT_TRUE(mUser->HasAccess(0x2000));
    EXPECT_FALSE(mUser->HasAccess(0));
    EXPECT_FALSE(mUser->HasAccess(0x0200));
    EXPECT_FALSE(mUser->HasNormalMenuAccess());
    EXPECT_EQ(Std(mUser->GetPrivilegeSetNameNonLocalized()), "editing");
    const UniversalPath copy = PathOf("copy.qx7");
    EXPECT_EQ(int(mUser->Copy(copy)), DBFileUser::kNoExportAccess);
    EXPECT_EQ(int(mUser->CopyCompressed(copy, false)), DBFileUser::kNoExportAccess);
    bool isFolder = false;
    EXPECT_FALSE(copy.Exists(isFolder));

    mUser->SetPrivileges(bob, false);  // the same set object takes the new key
    EXPECT_TRUE(mUser->HasNormalMenuAccess());
    EXPECT_TRUE(mUser->HasAccess(0x0200 | 0x0001));
    EXPECT_EQ(Std(mUser->GetPrivilegeSetNameNonLocalized()), "clerks");

    // Full access whatever the account's set.
    mUser->SetPrivileges(ann, true);
    EXPECT_TRUE(mUser->HasGlobalAccess());
    EXPECT_TRUE(mUser->HasAccess(0));
    EXPECT_EQ(mUser->GetUserAccountKey(), ann);

    // Disconnected: no set name.
    mUser->SetPrivileges(bob, false);
    mUser->Disconnect(false, unistring(), false);
    EXPECT_EQ(Std(mUser->GetPrivilegeSetNameNonLocalized()), "");
}

// Creating a new file's accounts makes the privilege sets and extended privileges they
// need; the administrator, once logged in, is the file user's own account.
TEST_F(DBFileUserSecurityTest, CreatingTheAccountsMakesTheCatalogsTheyNeed) {
    ASSERT_EQ(mUser->GetUserAccountCatalog()->Create(nullptr, Text("")), 0);
    ASSERT_EQ(mUser->GetUserAccountCatalog()->Commit(true, nullptr), 0);
    Reopen();
    EXPECT_EQ(mUser->GetPrivilegesCatalogObject()->GetMemberCount(false), 3u);
    EXPECT_FALSE(mUser->GetPrivilegesCatalogObject()->HasBeenTampered());
    EXPECT_EQ(mUser->GetPrivilegeExtensionsCatalog()->GetMemberCount(false), 4u);
    EXPECT_EQ(mUser->GetUserAccountCatalog()->GetMemberCount(false), 2u);
    DBUserAccount admin(*mUser->GetUserAccountCatalog(), DBUserAccountCatalog::GetAdminName());
    EXPECT_NE(admin.GetKey(), KUnknown);

    // A user without full access may open its own account (to change its password), and
    // no other.
    const HBSerialKey<7> entry = AddSet("Entry", 0x2000);
    const HBSerialKey<7> ann = AddAccount("Ann", entry), bob = AddAccount("Bob", entry);
    mUser->SetPrivileges(ann, false);
    ASSERT_FALSE(mUser->HasGlobalAccess());
    DBUserAccount own(*mUser->GetUserAccountCatalog(), ann), other(*mUser->GetUserAccountCatalog(), bob);
    EXPECT_EQ(int(own.Open()), 0);
    own.Abort();
    EXPECT_NE(int(other.Open()), 0);
}

// Asked to, recovery rebuilds the indexes of every table in key order, each under a log
// line with the table's name.
TEST_F(DBFileUserSecurityTest, RecoveryRebuildsTheIndexesOfEveryTable) {
    {
        DBSchema schema(*mUser);
        DBTableCatalog& tables = schema.GetTableCatalog();
        ASSERT_EQ(tables.Open(), 0);
        for (const char* name : {"Orders", "Lines"}) {
            DBTable table(tables, KNull);
            ASSERT_EQ(table.Create(nullptr), 0);
            table.SetName(Text(name));
            ASSERT_EQ(table.Commit(true, nullptr), 0);
        }
        ASSERT_EQ(schema.Commit(nullptr), 0);
    }
    {
        HBFile texts(PathOf("texts.dls"));
        ASSERT_TRUE(texts.CreateOpen(nullptr));
        HBPosition root(&texts, KNull);
        ASSERT_TRUE(DBResource::PutResourceString(root, 151, 56, 1, Text("indexes of \x7F" "0")));
        root.Disassociate();
        ASSERT_TRUE(texts.Close());
        ASSERT_TRUE(DBResource::OpenResource(PathOf("texts.dls")));
    }
    RecoverInfo info;
    info.mOptions = 0x10;
    Task task(0, 0, 0, 100);
    EXPECT_TRUE(mUser->Recover(task, info));
    std::vector<std::string> tables;
    for (const DBLogger::Line& line : info.mLog.GetLines())
        if (line.group == 151 && line.id == 56) tables.push_back(Std(line.text));
    EXPECT_EQ(tables, (std::vector<std::string>{"indexes of Orders", "indexes of Lines"}));
}

TEST_F(DBFileUserSecurityTest, ACopyNeedsAFile) {
    RefCountedObjPtr<DBFileUser> bare(new DBFileUser(&mSession, nullptr, nullptr));
    EXPECT_EQ(int(bare->Copy(PathOf("none.qx7"))), DBFileUser::kNoFileToCopy);
    EXPECT_EQ(int(bare->CopyCompressed(PathOf("none.qx7"), true)), DBFileUser::kNoFileToCopy);
}

}  // namespace
}  // namespace Quarn
