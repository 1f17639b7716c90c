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

    DBSession guest(Login("alice", "pw"));
    RefCountedObjPtr<DBFileUser> user;
    ASSERT_EQ(int(guest.OpenFileUser(user, list[0], nullptr, Login("alice", "pw"), 0)), 0);
    ASSERT_TRUE(user);
    EXPECT_TRUE(user->IsHostLoggedIn());
    EXPECT_TRUE(user->GetDatabaseFile()->IsHosted());
    EXPECT_EQ(int(guest.CloseFileUser(user)), 0);
}

}  // namespace
}  // namespace Quarn
