// This process as a guest of a real host process on loopback: the shared files listed,
// opened by name, logged in to and out of.
#include <gtest/gtest.h>

#include "DBEngine/Sessions/tests/HostedFileFixture.h"

namespace Quarn {
namespace {

using HostedTest::HostedFileFixture;
using SecureFile::U;

class HostedFileTest : public HostedFileFixture {};

TEST_F(HostedFileTest, ListsTheSharedFilesWithAndWithoutRequiredCredentials) {
    const uint16_t open = StartHost();
    std::vector<UniversalPath> list;
    unistring hostName;
    ASSERT_EQ(int(RCGetFileList::GetRemoteFileList(Address(open), U("qxapp"), nullptr, &list, &hostName, nullptr)), 0);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"Contacts", "Invoices"}));

    const uint16_t guarded = StartHost({"--require-login"});
    EXPECT_EQ(int(RCGetFileList::GetRemoteFileList(Address(guarded), U("qxapp"), nullptr, &list, nullptr, nullptr)),
              18);
    DBAuthenticationInfo wrong = Login("alice", "nope");
    EXPECT_EQ(int(RCGetFileList::GetRemoteFileList(Address(guarded), U("qxapp"), &wrong, &list, nullptr, nullptr)), 9);
    DBAuthenticationInfo right = Login("alice", "pw");
    ASSERT_EQ(int(RCGetFileList::GetRemoteFileList(Address(guarded), U("qxapp"), &right, &list, nullptr, nullptr)), 0);
    EXPECT_EQ(list.size(), 2u);
}

TEST_F(HostedFileTest, OpensLogsInAndOutOfAHostedFile) {
    const uint16_t port = StartHost();
    std::vector<UniversalPath> list;
    ASSERT_EQ(int(RCGetFileList::GetRemoteFileList(Address(port), U("qxapp"), nullptr, &list, nullptr, nullptr)), 0);
    ASSERT_EQ(list.size(), 2u);

    DBSession wrong(Login("alice", "nope"));
    RefCountedObjPtr<DBFileUser> refused;
    EXPECT_EQ(int(wrong.OpenFileUser(refused, list[0], nullptr, Login("alice", "nope"), 0)), 213);
    EXPECT_FALSE(refused);
    EXPECT_EQ(CountGuests(*mHosts[0]), 0);

    // By the listed path (with the file's serial number) and by name alone.
    DBSession guest(Login("alice", "pw"));
    RefCountedObjPtr<DBFileUser> user;
    ASSERT_EQ(int(guest.OpenFileUser(user, list[0], nullptr, Login("alice", "pw"), 0)), 0);
    ASSERT_TRUE(user);
    EXPECT_TRUE(user->IsHostLoggedIn());
    EXPECT_TRUE(user->GetDatabaseFile()->IsHosted());
    UniversalPath byName;
    MakePathFromNetAddress(byName, Address(port), -1, U("Invoices"));
    RefCountedObjPtr<DBFileUser> invoices;
    ASSERT_EQ(int(guest.OpenFileUser(invoices, byName, nullptr, Login("alice", "pw"), 0)), 0);
    EXPECT_EQ(CountGuests(*mHosts[0]), 2);

    // A login again under another account, refused with a wrong password and the first
    // login kept.
    EXPECT_EQ(int(user->Relogin(Login("carol", "nope"), false, 1, false)), 213);
    EXPECT_EQ(Std(user->GetAuthenticationInfo().GetUserName()), "alice");
    EXPECT_EQ(int(user->Relogin(Login("alice", "pw"), false, 1, false)), 0);

    // Closing logs out: the host forgets the guest.
    EXPECT_EQ(int(guest.CloseFileUser(invoices)), 0);
    EXPECT_EQ(int(guest.CloseFileUser(user)), 0);
    EXPECT_EQ(AwaitGuests(*mHosts[0], 0), 0);
}

// A session whose user answers the login requests from a script: an account, a password
// and perhaps a new password each; an empty script cancels.
class ScriptedSession : public DBSession {
public:
    struct Answer {
        const char* name;
        const char* password;
        const char* newPassword = nullptr;
    };
    using DBSession::DBSession;
    DBError Authenticate(const DBError& lastError, unsigned long, const UniversalPath&, DBAuthenticationInfo& login,
                         unistring*& newPassword) override {
        mErrors.push_back(int(lastError));
        if (mAnswers.empty()) return 1;
        const Answer answer = mAnswers.front();
        mAnswers.erase(mAnswers.begin());
        login.SetToUserNamePassword(U(answer.name), U(answer.password));
        if (answer.newPassword) newPassword = new unistring(U(answer.newPassword));
        return 0;
    }
    std::vector<Answer> mAnswers;
    std::vector<int> mErrors;  // the error each request was made after
};

TEST_F(HostedFileTest, GivesUpAfterFiveWrongPasswordsAndChangesAnExpiredOne) {
    const uint16_t port = StartHost();
    UniversalPath contacts;
    MakePathFromNetAddress(contacts, Address(port), -1, U("Contacts"));
    {
        ScriptedSession asking(Login("alice", "wrong"));
        asking.mAnswers.assign(8, {"alice", "wrong"});
        RefCountedObjPtr<DBFileUser> user;
        EXPECT_EQ(int(asking.OpenFileUser(user, contacts, nullptr, DBAuthenticationInfo(), 0)), 214);
        EXPECT_EQ(asking.mErrors.size(), 5u);
        EXPECT_FALSE(user);
        EXPECT_EQ(CountGuests(*mHosts[0]), 0);
    }
    {
        // Carol's password has expired: she gives a new one, the host takes it.
        ScriptedSession asking(Login("carol", "pw"));
        asking.mAnswers = {{"carol", "pw", "fresh"}};
        RefCountedObjPtr<DBFileUser> user;
        ASSERT_EQ(int(asking.OpenFileUser(user, contacts, nullptr, Login("carol", "pw"), 0)), 0);
        ASSERT_FALSE(asking.mErrors.empty());
        EXPECT_EQ(asking.mErrors[0], 211);
        EXPECT_EQ(int(asking.CloseFileUser(user)), 0);
    }
    // The new password opens the file at once; the old one no longer does (the user is
    // asked again, and cancels).
    ScriptedSession fresh(Login("carol", "fresh"));
    RefCountedObjPtr<DBFileUser> user;
    EXPECT_EQ(int(fresh.OpenFileUser(user, contacts, nullptr, Login("carol", "fresh"), 0)), 0);
    EXPECT_TRUE(fresh.mErrors.empty());
    ScriptedSession stale(Login("carol", "pw"));
    RefCountedObjPtr<DBFileUser> refused;
    EXPECT_EQ(int(stale.OpenFileUser(refused, contacts, nullptr, Login("carol", "pw"), 0)), 1);  // asked, cancelled
    EXPECT_EQ(stale.mErrors, (std::vector<int>{213}));
}

// Guests in processes of their own: one that closes the file is logged out at once; one
// that is killed is dropped once the host's keep-alive finds its connection silent (a
// little more than two keep-alive periods), and the host then shuts down cleanly around a
// guest that is still in (given half a second to leave in place of five).
TEST_F(HostedFileTest, DropsAGuestThatLeavesOrDies) {
    std::vector<std::string> options = kShortKeepAlive;
    options.insert(options.end(), {"--leave-ms", "500"});
    const uint16_t port = StartHost(options);
    std::unique_ptr<TestHost::HostProcess> leaving = StartGuest(port, "Invoices", kShortKeepAlive);
    ASSERT_EQ(leaving->firstLine, "open");
    std::unique_ptr<TestHost::HostProcess> dying = StartGuest(port, "Contacts", kShortKeepAlive);
    ASSERT_EQ(dying->firstLine, "open");
    EXPECT_EQ(CountGuests(*mHosts[0]), 2);
    leaving->Stop();
    EXPECT_EQ(leaving->status, 0);
    EXPECT_EQ(CountGuests(*mHosts[0]), 1);

    dying->Kill();
    EXPECT_EQ(AwaitGuests(*mHosts[0], 0, 240), 0);

    std::unique_ptr<TestHost::HostProcess> staying = StartGuest(port, "Contacts", kShortKeepAlive);
    ASSERT_EQ(staying->firstLine, "open");
    mHosts[0]->Stop();
    EXPECT_EQ(mHosts[0]->status, 0);
}

}  // namespace
// A guest whose host was killed and started again on the same port opens its file there
// again before its next call, which then works; when the restarted host no longer shares
// the file, the next call says the file is closed.
TEST_F(HostedFileTest, AGuestOpensItsFileAgainOnARestartedHost) {
    ASSERT_NO_FATAL_FAILURE(MakeEmptyTextTable("Contacts.qx7"));
    const uint16_t port = StartHost(kShortKeepAlive);
    ASSERT_NE(port, 0);
    auto ask = [](TestHost::HostProcess& guest, const std::string& command) {
        const std::string line = command + "\n";
        EXPECT_EQ(::write(guest.input, line.data(), line.size()), ssize_t(line.size()));
        std::string answer;
        return guest.ReadLine(answer) ? answer : "<no answer>";
    };
    std::unique_ptr<TestHost::HostProcess> guest = StartGuest(port, "Contacts", {"--keep-alive", "1000"});
    ASSERT_EQ(guest->firstLine, "open");
    ASSERT_EQ(ask(*guest, "create one"), "create 0 1");
    ASSERT_EQ(ask(*guest, "commit"), "commit 0");
    const std::filesystem::path folder = std::filesystem::path(mFolder) / "host0";
    for (const bool shared : {true, false}) {
        SCOPED_TRACE(shared ? "shared again" : "no longer shared");
        mHosts[0]->Kill();
        std::vector<std::string> arguments = kShortKeepAlive;
        for (const char* name : {"Contacts.qx7", "Invoices.qx7"}) {
            if (!shared && std::string(name) == "Contacts.qx7") continue;
            arguments.push_back("--file");
            arguments.push_back((folder / name).string());
        }
        ASSERT_TRUE(mHosts[0]->Start(port, sCertificates / "ours", arguments));
        ASSERT_EQ(mHosts[0]->firstLine, "port " + std::to_string(port) + " ready");
        // The guest's keep-alive finds the old link gone.
        std::string link;
        for (int round = 0; round < 600 && (link = ask(*guest, "link")) != "link 0"; ++round) ::usleep(100000);
        ASSERT_EQ(link, "link 0");
        if (shared) {
            EXPECT_EQ(ask(*guest, "create two"), "create 0 2");
            EXPECT_EQ(ask(*guest, "commit"), "commit 0");
            EXPECT_EQ(ask(*guest, "link"), "link 1");
        } else {
            EXPECT_EQ(ask(*guest, "create three").rfind("closed ", 0), 0u);
        }
    }
}

}  // namespace Quarn
