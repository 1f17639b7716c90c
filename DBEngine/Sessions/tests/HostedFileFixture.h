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
#include "DBEngine/Schema/DBAccess.h"
#include "DBEngine/Schema/DBPrivilegeExtensions.h"
#include "DBEngine/Schema/DBPrivileges.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sessions/RCGetFileList.h"
#include "DBEngine/Sessions/tests/AccountFileTest.h"
#include "DBEngine/Sessions/tests/SecureFileMaker.h"
#include "DBEngine/Sessions/tests/TextTableMaker.h"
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
    static const HBSerialKey<5>& TextTable() { return TextTableFile::Table(); }
    static const HBSerialKey<5>& TextTableField() { return TextTableFile::Field(); }

    // Writes into the test's file of that name an empty base table 0x8001 whose field 5 is
    // a text indexed in English.
    void MakeEmptyTextTable(const char* name) { ASSERT_TRUE(TextTableFile::MakeEmpty(PathOf(name))); }

    // MakeEmptyTextTable's table with records 1 to count holding "r000001", "r000002", …,
    // and the field's index built.
    void MakeTextTable(const char* name, uint32_t count) {
        ASSERT_TRUE(TextTableFile::Make(PathOf(name), count, Login("alice", "pw")));
    }

    // Account "dave" (password "pw") of a privilege set that sees every record but no
    // field, allowed to log in as a guest.
    void AddViewer(const char* name) {
        HBFile storage(PathOf(name));
        ASSERT_TRUE(storage.Open(File::kReadWritePermission));
        {
            DBSession maker(uint32_t(900001));
            DBFile file(&storage);
            DBError made = 0;
            HBFile* cache = maker.InternalCreateTempFile(&file, DBSession::kFileJustOpened, made);
            ASSERT_EQ(int(made), 0);
            DBFileUser user(&maker, &file, cache);
            user.SetPrivileges(KNull, true);
            DBPrivilegeSet set(*user.GetPrivilegesCatalogObject(), KUnknown);
            ASSERT_EQ(int(set.Create(nullptr)), 0);
            ASSERT_EQ(int(set.SetName(SecureFile::U("viewers"))), 0);
            DBAccess access;
            access.SetLevel(DBAccess::kView, 1);
            access.SetFieldAccess(1);
            set.SetDefaultTableAccess(access);
            ASSERT_EQ(int(set.Commit(true, nullptr)), 0);
            HBSerialKey<7> setKey{std::in_place, 0};
            setKey = set.GetKey();
            SecureFile::AddAccount(user, "dave", setKey, false);
            DBPrivilegeExtensions app(*user.GetPrivilegeExtensionsCatalog(), DBPrivilegeExtensions::kApplication);
            ASSERT_EQ(int(app.Open()), 0);
            app.AddAllPrivilegeSets();
            ASSERT_EQ(int(app.Commit(true, nullptr)), 0);
        }
        ASSERT_TRUE(storage.Close());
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
