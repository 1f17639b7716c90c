#pragma once
// A guest of a real host process on loopback: qxdbhost shares test files over TLS with
// certificates of an authority made for the test, and this process lists them, opens them
// and logs in through its own network stack. Files "Contacts" and "Invoices" are shared,
// with accounts "alice" and "carol" (password "pw"); MakeTextTable gives a file, before the
// hosts take their copies, the table that qxdbguest's commands work on.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sessions/RCGetFileList.h"
#include "DBEngine/Sessions/tests/AccountFileTest.h"
#include "DBEngine/Sessions/tests/SecureFileMaker.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/Network/RCNetAddress.h"
#include "HBAM/Network/RCNetworkStack.h"
#include "HBAM/Remote/tests/TestHostSupport.h"

namespace Quarn::HostedTest {

namespace fs = std::filesystem;
using SecureFile::U;

class HostedFileFixture : public SessionTest::AccountFileTest {
protected:
    // The certificates are made once for the suite: making them takes a while.
    static void SetUpTestSuite() {
        sCertificates = fs::temp_directory_path() / ("quarn-hosted-" + std::to_string(::getpid()));
        ASSERT_TRUE(TestHost::MakeCertificates(sCertificates, {"ours"}));
    }
    static void TearDownTestSuite() { fs::remove_all(sCertificates); }

    void SetUp() override {
        SessionTest::AccountFileTest::SetUp();
        SecureFile::FileSpec spec;
        spec.shareable = true;
        SecureFile::Make(PathOf("Contacts.qx7"), spec);
        SecureFile::Make(PathOf("Invoices.qx7"), spec);
        TestHost::ConfigureClient(*mEngine->Network(), sCertificates);
    }
    void TearDown() override {
        for (auto& host : mHosts) host->Stop();
        mHosts.clear();
        mEngine->Network()->Uninitialize();
        SessionTest::AccountFileTest::TearDown();
    }

    // The base table MakeEmptyTextTable writes and its text field.
    static const HBSerialKey<5>& TextTable() {
        static const HBSerialKey<5> table{std::in_place, 3, 2, 0x80, 0x01};
        return table;
    }
    static const HBSerialKey<5>& TextTableField() {
        static const HBSerialKey<5> key{std::in_place, 2, 1, 5};
        return key;
    }

    // Writes into the test's file of that name an empty base table 0x8001 whose field 5 is
    // a text indexed in English.
    void MakeEmptyTextTable(const char* name) {
        using Path = HBKey<HBAbstractKey::kMaxLength>;
        const HBSerialKey<5>& table = TextTable();
        const HBSerialKey<5>& key = TextTableField();
        auto path = [](std::initializer_list<const HBAbstractKey*> parts) {
            Path out{std::in_place, 0};
            for (const HBAbstractKey* part : parts) out.Append(*part);
            return out;
        };
        HBFile storage(PathOf(name));
        ASSERT_TRUE(storage.Open(File::kReadWritePermission));
        HBPosition root, node;
        ASSERT_TRUE(root.SetAnchorToRoot(&storage));
        const Path field = path({&table, &KCatalog, &KItems, &key});
        ASSERT_TRUE(root.PutNode(path({&table})) && root.PutNode(path({&table, &KItems})) &&
                    root.PutNode(path({&table, &KCatalog})) &&
                    root.PutNode(path({&table, &KCatalog, &KIndex})) &&
                    root.Put(path({&table, &KCatalog, &KIndex, &KCount}), "\0\0\0\1", 4) &&
                    root.PutNode(path({&table, &KCatalog, &KItems})) && root.PutNode(field));
        DBField::FieldDefinition definition;
        definition.mFieldType = DBField::kNormal;
        definition.mDataType = uint8_t(kDBText);
        definition.mIndexLanguage = 21;  // English
        uint8_t bytes[DBField::FieldDefinition::kSize];
        definition.Write(bytes);
        ASSERT_TRUE(node.GetAnchor(root, field));
        ASSERT_TRUE(node.Put(KType, bytes, sizeof bytes));
        node.Disassociate();
        root.Disassociate();
        ASSERT_TRUE(storage.Close());
    }

    // MakeEmptyTextTable's table with records 1 to count holding "r000001", "r000002", …,
    // and the field's index built.
    void MakeTextTable(const char* name, uint32_t count) {
        const HBSerialKey<5>& table = TextTable();
        const HBSerialKey<5>& key = TextTableField();
        ASSERT_NO_FATAL_FAILURE(MakeEmptyTextTable(name));
        DBSession session(Login("alice", "pw"));
        RefCountedObjPtr<DBFileUser> user;
        ASSERT_EQ(int(session.OpenFileUser(user, PathOf(name), nullptr, Login("alice", "pw"), 0)), 0);
        ASSERT_TRUE(user);
        {
            DBTransaction transaction;
            const DBField field(*user, table, key);
            for (uint32_t i = 1; i <= count; ++i) {
                char text[16];
                std::snprintf(text, sizeof text, "r%06u", unsigned(i));
                DBRecordCursor cursor(*user, table, DBRow::MakeKey(KEnd));
                ASSERT_EQ(int(cursor.Create(transaction, nullptr, true)), 0);
                DBData value;
                ASSERT_EQ(int(value.SetAsText(U(text), user->GetLocale(), field.GetDataType())), 0);
                ASSERT_EQ(int(cursor.PutData(transaction, value, DBFieldSpec(table, key, 1), field, nullptr, false)), 0);
                if (i % 5000 == 0 || i == count) {
                    ASSERT_EQ(int(transaction.Commit(nullptr, false, false)), 0);
                }
            }
            ASSERT_EQ(int(field.BuildIndexIfMissing(DBField::kIndexKind0)), 0);
        }
        EXPECT_EQ(int(session.CloseFileUser(user)), 0);
    }

    // A host sharing copies of the two files of its own (a file is open in one host at a
    // time); its port.
    uint16_t StartHost(const std::vector<std::string>& extra = {}) {
        const fs::path folder = fs::path(mFolder) / ("host" + std::to_string(mHosts.size()));
        fs::create_directories(folder);
        std::vector<std::string> arguments = extra;
        for (const char* name : {"Contacts.qx7", "Invoices.qx7"}) {
            fs::copy_file(FullName(name), folder / name);
            arguments.push_back("--file");
            arguments.push_back((folder / name).string());
        }
        mHosts.push_back(std::make_unique<TestHost::HostProcess>());
        const uint16_t port = mHosts.back()->StartOnFreePort(sCertificates / "ours", arguments);
        EXPECT_NE(port, 0) << mHosts.back()->firstLine;
        return port;
    }
    // A guest in a process of its own (qxdbguest) that opens the file shared under name on
    // the host at port and logs in; it prints "open" once in (see its firstLine), and
    // keeps the file until stopped or killed.
    std::unique_ptr<TestHost::HostProcess> StartGuest(uint16_t port, const std::string& name,
                                                      const std::vector<std::string>& extra = {}) {
        auto guest = std::make_unique<TestHost::HostProcess>();
        guest->program = QX_TESTGUEST_PATH;
        guest->keyFile = "client.pem";
        std::vector<std::string> arguments{"--file", name};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        EXPECT_TRUE(guest->Start(port, sCertificates / "ours", arguments));
        return guest;
    }
    // The number of guests logged in to a host's files, as the host tells it; -1 when it
    // does not answer.
    static long CountGuests(TestHost::HostProcess& host) {
        static const char kAsk[] = "guests\n";
        std::string line;
        if (::write(host.input, kAsk, sizeof kAsk - 1) != ssize_t(sizeof kAsk - 1) || !host.ReadLine(line) ||
            line.rfind("guests ", 0) != 0)
            return -1;
        return std::strtol(line.c_str() + 7, nullptr, 10);
    }
    // Asks the host until it counts the guests expected, for at most about the seconds
    // given (its upkeep runs once a second); the last count.
    static long AwaitGuests(TestHost::HostProcess& host, long expected, int seconds = 30) {
        long count = -1;
        for (int round = 0; round < seconds * 10 && (count = CountGuests(host)) != expected; ++round)
            ::usleep(100000);
        return count;
    }
    static RCNetAddress Address(uint16_t port) {
        RCNetAddress address;
        address.SetAddress(U("127.0.0.1"));
        address.SetPort(port);
        return address;
    }
    static std::string Std(const unistring& text) {
        std::string out;
        for (unsigned short unit : text) out.push_back(char(unit));
        return out;
    }
    static std::vector<std::string> Names(const std::vector<UniversalPath>& list) {
        std::vector<std::string> names;
        for (const UniversalPath& path : list) names.push_back(Std(path.mName));
        return names;
    }
    static DBAuthenticationInfo Login(const char* name, const char* password) {
        return SessionTest::Login(name, password);
    }

    // Hosts and guests of the tests that wait for the keep-alive run it every five seconds
    // instead of every minute.
    static inline const std::vector<std::string> kShortKeepAlive{"--keep-alive", "5000"};

    static inline fs::path sCertificates;
    std::vector<std::unique_ptr<TestHost::HostProcess>> mHosts;
};

}  // namespace Quarn::HostedTest
