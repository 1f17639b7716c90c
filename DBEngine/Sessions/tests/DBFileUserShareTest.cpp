#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sessions/NetHostInternalFileUser.h"
#include "DBEngine/Sessions/NetHostSession.h"
#include "DBEngine/Sessions/tests/SharedFileTestSupport.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/File/HBFileHeader.h"
#include "HBAM/Network/RCNetworkStack.h"

namespace Quarn::ShareTest {
namespace {

class DBFileUserShareTest : public SharedFileTest {};

// Who else works on the file decides whether it counts as shared, whether the user has it
// alone and how many guests it has.
TEST_F(DBFileUserShareTest, SharedExclusiveAndGuestCountFollowTheFilesOtherUsers) {
    struct Case {
        const char* what;
        // Makes the case's other users of the file and guests; they live until the case ends.
        std::function<void(DBFile&, std::vector<RefCountedObjPtr<DBFileUser>>&)> make;
        bool shared, exclusive;
        uint32_t guests;
    };
    DBSession other(uint32_t(800001));
    const auto hostUser = [](DBFile& file, std::vector<RefCountedObjPtr<DBFileUser>>& made) {
        RefCountedObjPtr<DBFileUser> host(new NetHostInternalFileUser(NetHostSession::Get(true), &file, nullptr));
        file.SetNetHostFileUser(host.Get());
        made.push_back(host);
        return static_cast<NetHostInternalFileUser*>(host.Get());
    };
    const Case cases[] = {
        {"the only user", [](DBFile&, auto&) {}, false, true, 0},
        {"a user of another session",
         [&](DBFile& file, auto& made) { made.push_back(new DBFileUser(Locale(Locale::kEnglish), &other, &file)); },
         true, false, 0},
        {"the only user of a file marked shared", [](DBFile& file, auto&) { file.mShared = true; }, true, true, 0},
        {"served, no guest", [&](DBFile& file, auto& made) { hostUser(file, made); }, true, true, 0},
        {"served to one guest",
         [&](DBFile& file, auto& made) { AddGuest(*hostUser(file, made), Connection(1, true), 10); }, true, false,
         1},
        {"served to two guests",
         [&](DBFile& file, auto& made) {
             NetHostInternalFileUser& host = *hostUser(file, made);
             AddGuest(host, Connection(2, true), 11);
             AddGuest(host, Connection(3, true), 12);
         },
         true, false, 2},
        {"served, and a user of another session",
         [&](DBFile& file, auto& made) {
             hostUser(file, made);
             made.push_back(new DBFileUser(Locale(Locale::kEnglish), &other, &file));
         },
         true, false, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        const UniversalPath path = MakeFile("table" + std::to_string(n++) + ".qx7", false);
        DBSession session(Login("alice", "pw"));
        RefCountedObjPtr<DBFileUser> user = Open(session, path);
        ASSERT_TRUE(user) << c.what;
        DBFile& file = *user->GetDatabaseFile();
        std::vector<RefCountedObjPtr<DBFileUser>> made;
        c.make(file, made);
        EXPECT_EQ(user->IsShared(), c.shared) << c.what;
        EXPECT_EQ(user->IsExclusive(), c.exclusive) << c.what;
        EXPECT_EQ(user->GuestCount(), c.guests) << c.what;
        if (auto* host = dynamic_cast<NetHostInternalFileUser*>(file.GetNetHostFileUser().Get())) {
            EXPECT_EQ(host->CalcGuestCount(), c.guests + 1) << c.what;
        }
        // The guests go with the host session, then the host's user, then the others.
        file.SetNetHostFileUser(nullptr);
        file.mShared = false;
        made.clear();
        NetHostSession::Discard();
        EXPECT_EQ(session.CloseFileUser(user), 0) << c.what;
    }

    // Without a file nothing is shared; a hosted file is never this process's alone.
    DBSession session(Login("alice", "pw"));
    RefCountedObjPtr<DBFileUser> none(new DBFileUser(&session, nullptr, nullptr));
    EXPECT_FALSE(none->IsShared());
    EXPECT_FALSE(none->IsExclusive());
    EXPECT_EQ(none->GuestCount(), 0u);
    HBFile hostedStorage(PathOf("hosted.qx7"));
    hostedStorage.mHBType = kHBHosted;
    DBFile hosted(&hostedStorage);
    RefCountedObjPtr<DBFileUser> guest(new DBFileUser(Locale(Locale::kEnglish), &session, &hosted));
    EXPECT_FALSE(guest->IsShared());
    EXPECT_FALSE(guest->IsExclusive());
    EXPECT_EQ(guest->GuestCount(), 0u);
}

// With no extended privilege granted to any privilege set the file is marked shared,
// which lets other sessions open it, but nobody hosts it.
TEST_F(DBFileUserShareTest, SharingWithoutAGrantedExtendedPrivilegeMarksTheFileAndStartsNoHost) {
    const UniversalPath path = MakeFile("plain.qx7", false);
    DBSession session(Login("alice", "pw"));
    DBSession second(Login("alice", "pw"));
    RefCountedObjPtr<DBFileUser> user = Open(session, path);
    ASSERT_TRUE(user);
    DBFile& file = *user->GetDatabaseFile();

    // Not yet shared: another session is refused the file.
    RefCountedObjPtr<DBFileUser> refused;
    EXPECT_EQ(int(second.OpenFileUser(refused, path, nullptr, DBAuthenticationInfo(), 0)), 803);

    EXPECT_EQ(user->SetShareable(true), 0);
    EXPECT_TRUE(file.mShared.load());
    EXPECT_TRUE(user->IsSharer());
    EXPECT_TRUE(user->IsShared());
    EXPECT_FALSE(file.GetNetHostFileUser());
    EXPECT_EQ(DBSession::GetNetHostSession(false), nullptr);

    RefCountedObjPtr<DBFileUser> admitted = Open(second, path);
    ASSERT_TRUE(admitted);
    EXPECT_EQ(admitted->GetDatabaseFile(), &file);

    // Off again while the other session has it: still shared by that one.
    EXPECT_EQ(int(user->SetShareable(false)), DBFileUser::kOthersHaveFile);
    EXPECT_FALSE(file.mShared.load());
    EXPECT_EQ(second.CloseFileUser(admitted), 0);
    EXPECT_EQ(user->SetShareable(false), 0);
    EXPECT_FALSE(user->IsShared());
    EXPECT_EQ(session.CloseFileUser(user), 0);
}

// Asked of a file that cannot be shared, the answer is the unknown error and nothing
// changes.
TEST_F(DBFileUserShareTest, OnlyAConnectedFileOnTheDeviceCanBeShared) {
    DBSession session(Login("alice", "pw"));
    RefCountedObjPtr<DBFileUser> none(new DBFileUser(&session, nullptr, nullptr));
    EXPECT_EQ(int(none->SetShareable(true)), int(Error(DBFileUser::kCannotShare)));
    EXPECT_EQ(none->SetShareable(false), 0);

    HBFile hostedStorage(PathOf("hosted.qx7"));
    hostedStorage.mHBType = kHBHosted;
    DBFile hosted(&hostedStorage);
    RefCountedObjPtr<DBFileUser> guest(new DBFileUser(Locale(Locale::kEnglish), &session, &hosted));
    EXPECT_EQ(int(guest->SetShareable(true)), int(Error(DBFileUser::kCannotShare)));
    EXPECT_FALSE(hosted.mShared.load());

    const UniversalPath path = MakeFile("closed.qx7", true);
    RefCountedObjPtr<DBFileUser> user = Open(session, path);
    ASSERT_TRUE(user);
    user->Disconnect(false, unistring(), false);
    EXPECT_EQ(int(user->SetShareable(true)), int(Error(DBFileUser::kCannotShare)));
    EXPECT_FALSE(user->GetDatabaseFile()->mShared.load());
    EXPECT_FALSE(user->IsSharer());
}

// With an extended privilege granted the file is served: the host session's own file
// user opens it with full access; turning sharing off with no guest ends hosting, and
// with a guest refuses with 823 and goes on serving.
TEST_F(DBFileUserShareTest, SharingWithAGrantedExtendedPrivilegeServesTheFileUntilNoGuestIsLeft) {
    RCNetworkStack& stack = HostingStack();
    const UniversalPath path = MakeFile("served.qx7", true);
    DBSession session(Login("alice", "pw"));
    RefCountedObjPtr<DBFileUser> user = Open(session, path);
    ASSERT_TRUE(user);
    DBFile& file = *user->GetDatabaseFile();

    ASSERT_EQ(user->SetShareable(true), 0);
    EXPECT_TRUE(stack.IsBrokerRunning());
    EXPECT_EQ(stack.GetState(), RCNetworkStack::kStateHosting);
    DBSession* hostSession = DBSession::GetNetHostSession(false);
    ASSERT_NE(hostSession, nullptr);
    RefCountedObjPtr<DBFileUser> served = file.GetNetHostFileUser();
    auto* host = dynamic_cast<NetHostInternalFileUser*>(served.Get());
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->GetSession(), hostSession);
    EXPECT_EQ(host->GetDatabaseFile(), &file);
    EXPECT_TRUE(host->HasGlobalAccess());
    EXPECT_TRUE(user->IsShared());
    EXPECT_TRUE(user->IsExclusive());  // the host's own user counts only with guests
    EXPECT_EQ(user->GuestCount(), 0u);

    // Again: the same host file user serves on.
    EXPECT_EQ(user->SetShareable(true), 0);
    EXPECT_EQ(file.GetNetHostFileUser().Get(), host);

    RefCountedObjPtr<NetGuestFile> guest = AddGuest(*host, Connection(1, true), 21);
    EXPECT_EQ(user->GuestCount(), 1u);
    EXPECT_FALSE(user->IsExclusive());
    EXPECT_EQ(int(user->SetShareable(false)), DBFileUser::kGuestsConnected);
    EXPECT_EQ(file.GetNetHostFileUser().Get(), host);
    EXPECT_EQ(DBSession::GetNetHostSession(false), hostSession);

    // The guest leaves; the host's file user is held by the file alone.
    NetHostSession::Get(false)->RemoveGuestFile(*guest);
    guest->Logout();
    guest = nullptr;
    served = nullptr;
    EXPECT_EQ(user->SetShareable(false), 0);
    EXPECT_FALSE(file.GetNetHostFileUser());
    EXPECT_EQ(DBSession::GetNetHostSession(false), nullptr);
    EXPECT_FALSE(user->IsShared());
    EXPECT_TRUE(user->IsExclusive());
    EXPECT_EQ(file.CountFileUsers(), 1u);
    EXPECT_EQ(session.CloseFileUser(user), 0);
}

// When hosting cannot start the file is left as it was: not marked shared and this user
// not its sharer, so that no other session is let in while nobody serves it.
TEST_F(DBFileUserShareTest, AHostThatCannotStartLeavesTheFileUnshared) {
    RCNetworkStack& stack = HostingStack();
    stack.mNetworkingAllowed = false;
    const UniversalPath path = MakeFile("refused.qx7", true);
    DBSession session(Login("alice", "pw"));
    RefCountedObjPtr<DBFileUser> user = Open(session, path);
    ASSERT_TRUE(user);
    DBFile& file = *user->GetDatabaseFile();

    EXPECT_EQ(int(user->SetShareable(true)), RCNetworkStack::kNetworkingNotAllowed);
    EXPECT_FALSE(file.mShared.load());
    EXPECT_FALSE(user->IsSharer());
    EXPECT_FALSE(user->IsShared());
    EXPECT_FALSE(file.GetNetHostFileUser());
    EXPECT_EQ(DBSession::GetNetHostSession(false), nullptr);

    // Once the network may be used, sharing works.
    stack.mNetworkingAllowed = true;
    EXPECT_EQ(user->SetShareable(true), 0);
    EXPECT_TRUE(file.GetNetHostFileUser());
    EXPECT_EQ(user->SetShareable(false), 0);
    EXPECT_EQ(session.CloseFileUser(user), 0);
}

}  // namespace
}  // namespace Quarn::ShareTest
