// The cached list of a hosted file's field, against a real host process on loopback
// (qxdbhost): the host builds the list once, later lists on the field read the copy while
// it is current (even with the host gone), another guest's commit makes the next list ask
// again, and a host too old for the program is not asked at all.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Catalogs/tests/CatalogTestSupport.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Locks/DBNotifications.h"
#include "DBEngine/Schema/DBAccess.h"
#include "DBEngine/Schema/DBPrivilegeExtensions.h"
#include "DBEngine/Schema/DBPrivileges.h"
#include "DBEngine/Schema/DBUserAccount.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/tests/HostedFileFixture.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/ValueLists/DBCachedValueListIter.h"
#include "DBEngine/ValueLists/DBFieldValueListIter.h"
#include "DBEngine/ValueLists/DBValueListIterPtr.h"
#include "DBEngine/ValueLists/DBValueList.h"
#include "DBEngine/ValueLists/tests/ValueListTestSupport.h"
#include "DBEngine/Values/DBData.h"
#include "DBEngine/Values/tests/ValueTestSupport.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Remote/RCConnection.h"
#include "Support/Locale/International.h"

namespace Quarn::HostedTest {
namespace {

using CatalogTest::MakePath;
using Path = HBKey<HBAbstractKey::kMaxLength>;

const HBSerialKey<5> kTable{std::in_place, 3, 2, 0x80, 0x01};
const HBSerialKey<5> kField{std::in_place, 2, 1, 5};  // the guest process's text field

class HostedValueLists : public HostedFileFixture {
protected:
    void SetUp() override {
        HostedFileFixture::SetUp();
        // The host's notices reach this process's sessions, as an engine's start arranges.
        mPreviousCallback = RCConnection::sBackChannelCallback.load();
        DBNotifications::Startup();
    }
    void TearDown() override {
        Leave();
        HostedFileFixture::TearDown();
        RCConnection::sBackChannelCallback.store(mPreviousCallback);
    }
    // An empty base table whose field 5 is a text, in the file the hosts get copies of.
    void MakeTable() { MakeEmptyTextTable("Contacts.qx7"); }
    void AddViewer() { HostedFileFixture::AddViewer("Contacts.qx7"); }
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
        mLists.clear();
        if (mUser) mSession->CloseFileUser(mUser);
        mUser = nullptr;
        mSession.reset();
    }
    static std::string Ask(TestHost::HostProcess& guest, const std::string& command) {
        const std::string line = command + "\n";
        EXPECT_EQ(::write(guest.input, line.data(), line.size()), ssize_t(line.size()));
        std::string answer;
        return guest.ReadLine(answer, 60000) ? answer : "<no answer>";
    }
    // A committed field list of the hosted file, its definition read.
    DBValueList& AddList(uint16_t options = 0) {
        ValueListTest::DefinitionBytes definition;
        definition.type = DBValueList::kFieldValues;
        definition.options = options;
        definition.table = kTable.GetSerialKeyValue();
        definition.field = kField.GetSerialKeyValue();
        DBValueList list(*mUser, KUnknown);
        EXPECT_EQ(int(list.Create(nullptr)), 0);
        EXPECT_EQ(int(list.SetName(SecureFile::U(("Values " + std::to_string(mLists.size())).c_str()))), 0);
        const std::string bytes = definition.Bytes();
        list.SetMemberData(KType, bytes.data(), bytes.size());
        EXPECT_EQ(int(list.Commit(true, nullptr)), 0);
        mLists.push_back(std::make_unique<DBValueList>(*mUser, list.GetKey()));
        EXPECT_EQ(mLists.back()->GetType(), DBValueList::kFieldValues);
        return *mLists.back();
    }
    std::vector<std::string> Values(DBValueListIter& iter) {
        std::vector<std::string> values;
        const DBRecordCursor cursor(*mUser, kTable, DBRow::MakeKey(KBegin));
        iter.GetBegin(cursor, true);
        DBData value;
        while (values.size() < 1000 && iter.GetNextPrimary(value)) {
            const std::u16string units = ValueTest::Chars(value.GetAsText());
            values.emplace_back(units.begin(), units.end());
        }
        return values;
    }
    bool CacheNodeExists() {
        HBPosition root;
        if (!mUser->AnchorAtCacheRoot(root)) return false;
        const bool exists = root.Get(MakePath({&kTable, &KValueLists, &kField})) != HBPosition::kNoEntry;
        root.Disassociate();
        return exists;
    }
    uint32_t DataModCount() {
        const DBTableProxy* proxy = mUser->GetTableProxy(kTable);
        return proxy ? proxy->GetDataModCount() : 0;
    }

    BackChannelCallback mPreviousCallback = nullptr;
    std::unique_ptr<DBSession> mSession;
    RefCountedObjPtr<DBFileUser> mUser;
    std::vector<std::unique_ptr<DBValueList>> mLists;
};

TEST_F(HostedValueLists, TheHostBuildsTheListAndTheCopyServesWhileCurrent) {
    MakeTable();
    const uint16_t port = StartHost();
    auto other = StartGuest(port, "Contacts");
    ASSERT_EQ(other->firstLine, "open");
    for (const char* text : {"pear", "Apple", "fig", "apple", "Fig"})
        EXPECT_EQ(Ask(*other, std::string("create ") + text).rfind("create 0 ", 0), 0u) << text;
    ASSERT_EQ(Ask(*other, "commit"), "commit 0");
    Join(port);
    const DBRecordCursor cursor(*mUser, kTable, DBRow::MakeKey(KBegin));
    DBValueList& first = AddList();
    DBValueList& second = AddList();

    // A host too old for the program is not asked, and nothing is written.
    DBFile* file = mUser->GetDatabaseFile();
    const uint32_t version = file->GetRemoteHostVersion();
    file->SetRemoteHostVersion(3);
    {
        DBCachedValueListIter old(first, cursor, kDBText, Locale());
        EXPECT_EQ(old.GetError().Code(), DBCachedValueListIter::kHostTooOld);
        EXPECT_TRUE(Values(old).empty());
        EXPECT_FALSE(CacheNodeExists());
    }
    file->SetRemoteHostVersion(uint16_t(version));

    const std::vector<std::string> expected{"Apple", "fig", "pear"};
    {
        DBCachedValueListIter iter(first, cursor, kDBText, Locale());
        ASSERT_EQ(iter.GetError().Code(), 0);
        EXPECT_EQ(Values(iter), expected);
        EXPECT_EQ(iter.DoCount(), 3u);
        EXPECT_TRUE(CacheNodeExists());
    }
    // Another guest's commit reaches this one and makes the next list ask again.
    const uint32_t before = DataModCount();
    EXPECT_EQ(Ask(*other, "create kiwi").rfind("create 0 ", 0), 0u);
    ASSERT_EQ(Ask(*other, "commit"), "commit 0");
    for (int round = 0; round < 300 && DataModCount() == before; ++round) {
        mSession->ProcessNotifications();
        ::usleep(100000);
    }
    ASSERT_NE(DataModCount(), before);
    {
        DBCachedValueListIter iter(second, cursor, kDBText, Locale());
        ASSERT_EQ(iter.GetError().Code(), 0);
        EXPECT_EQ(Values(iter), (std::vector<std::string>{"Apple", "fig", "kiwi", "pear"}));
    }
    // With the host gone, a list on the same field still reads the current copy: nothing
    // is asked.
    other.reset();
    mHosts[0]->Stop();
    DBCachedValueListIter iter(first, cursor, kDBText, Locale());
    EXPECT_EQ(iter.GetError().Code(), 0);
    EXPECT_EQ(Values(iter), (std::vector<std::string>{"Apple", "fig", "kiwi", "pear"}));
}

// Setup serves a hosted file's field list by the host's copy, and by the index walk when
// the host is too old to make one: every value is listed either way.
TEST_F(HostedValueLists, SetupFallsBackToTheIndexWalkForAnOldHost) {
    MakeTable();
    const uint16_t port = StartHost();
    auto other = StartGuest(port, "Contacts");
    ASSERT_EQ(other->firstLine, "open");
    for (const char* text : {"pear", "Apple", "fig", "apple", "Fig"})
        EXPECT_EQ(Ask(*other, std::string("create ") + text).rfind("create 0 ", 0), 0u) << text;
    ASSERT_EQ(Ask(*other, "commit"), "commit 0");
    Join(port);
    const DBRecordCursor cursor(*mUser, kTable, DBRow::MakeKey(KBegin));
    DBValueList& list = AddList();
    DBFile* file = mUser->GetDatabaseFile();
    const uint32_t version = file->GetRemoteHostVersion();
    const std::vector<std::string> expected{"Apple", "fig", "pear"};
    struct Case {
        uint32_t version;
        const std::type_info& kind;
    };
    for (const Case& c : {Case{3, typeid(DBPrimaryFieldValueListIter)}, Case{version, typeid(DBCachedValueListIter)}}) {
        file->SetRemoteHostVersion(uint16_t(c.version));
        DBValueListIterPtr iter(list, cursor, kTable, kDBText, Locale(), false, true);
        ASSERT_EQ(iter->GetError().Code(), 0) << c.version;
        EXPECT_EQ(std::string(typeid(*iter).name()), std::string(c.kind.name())) << c.version;
        EXPECT_EQ(Values(*iter), expected) << c.version;
    }
    file->SetRemoteHostVersion(uint16_t(version));
}

// A guest who may not view the field gets the empty list that guest's own walk of the
// index would give, with no error, and never the copy another account fetched.
TEST_F(HostedValueLists, AGuestDeniedTheFieldGetsAnEmptyList) {
    MakeTable();
    AddViewer();
    const uint16_t port = StartHost();
    auto other = StartGuest(port, "Contacts");
    ASSERT_EQ(other->firstLine, "open");
    for (const char* text : {"pear", "fig"})
        EXPECT_EQ(Ask(*other, std::string("create ") + text).rfind("create 0 ", 0), 0u) << text;
    ASSERT_EQ(Ask(*other, "commit"), "commit 0");
    Join(port);
    HBSerialKey<7> key{std::in_place, 0};
    {
        DBValueList& list = AddList();
        key = list.GetKey();
        const DBRecordCursor cursor(*mUser, kTable, DBRow::MakeKey(KBegin));
        DBCachedValueListIter iter(list, cursor, kDBText, Locale());
        ASSERT_EQ(iter.GetError().Code(), 0);
        EXPECT_EQ(Values(iter), (std::vector<std::string>{"fig", "pear"}));
    }
    Leave();

    std::vector<UniversalPath> files;
    ASSERT_EQ(int(RCGetFileList::GetRemoteFileList(Address(port), SecureFile::U("qxapp"), nullptr, &files, nullptr,
                                                   nullptr)),
              0);
    ASSERT_FALSE(files.empty());
    mSession = std::make_unique<DBSession>(Login("dave", "pw"));
    ASSERT_EQ(int(mSession->OpenFileUser(mUser, files[0], nullptr, Login("dave", "pw"), 0)), 0);
    ASSERT_TRUE(mUser);
    ASSERT_FALSE(mUser->HasGlobalAccess());
    const DBValueList list(*mUser, key);
    ASSERT_EQ(list.GetType(), DBValueList::kFieldValues);
    const DBRecordCursor cursor(*mUser, kTable, DBRow::MakeKey(KBegin));
    DBCachedValueListIter iter(list, cursor, kDBText, Locale());
    EXPECT_EQ(iter.GetError().Code(), 0);
    EXPECT_TRUE(Values(iter).empty());
    EXPECT_EQ(iter.DoCount(), 0u);
}

}  // namespace
}  // namespace Quarn::HostedTest
