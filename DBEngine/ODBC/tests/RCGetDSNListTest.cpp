/*
 * Tests how the list of ODBC data sources gets from a host to a guest, and how such a list is
 * stored in a node. The fixture writes the driver manager's configuration, starts a host on it and
 * opens the host's contacts file as a guest. The tests then ask through GetDSNList, or directly
 * through RCGetDSNList when the session has to be a different one. The last test needs no host and
 * covers the local list and the stored form.
 */
#include "DBEngine/ODBC/RCGetDSNList.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/tests/HostedFileFixture.h"
#include "HBAM/File/HBFile.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Streams/HBCharStreams.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/SCSUCompress.h"

namespace Quarn {
namespace {

using HostedTest::HostedFileFixture;
using Entries = std::vector<std::pair<std::string, std::string>>;

std::string Ascii(const unistring& text) {
    std::string out;
    // Each unit is cut to one char, which is enough because the names used here are ASCII.
    for (unsigned short unit : text) out.push_back(char(unit));
    return out;
}

Entries EntriesOf(const QXODBC::DSNList& list) {
    Entries out;
    for (const QXODBC::DSNInfo& entry : list) out.emplace_back(Ascii(entry.mName), Ascii(entry.mDescription));
    return out;
}

// A host whose driver manager lists three SQLite data sources, in an order of its own.
class HostedDSNList : public HostedFileFixture {
protected:
    uint16_t StartHostWithSources() {
        const std::string folder = mFolder + "/odbc";
        std::filesystem::create_directories(folder);
        // Each temporary ofstream closes at the end of its statement, so both files are complete
        // on disk before the host starts. The sources are written as zeta, Alpha, beta, so a list
        // in file order would not pass.
        std::ofstream(folder + "/odbcinst.ini") << "[SQLite3]\nDriver=" QX_SQLITE_ODBC_DRIVER "\n";
        std::ofstream(folder + "/odbc.ini") << "[zeta]\nDriver=SQLite3\nDescription=last\nDatabase=" << folder
                                            << "/z.db\n[Alpha]\nDriver=SQLite3\nDescription=first\n"
                                               "[beta]\nDriver=SQLite3\nDescription=\n";
        return StartHost({"--odbc-ini", folder + "/odbc.ini"});
    }
    RefCountedObjPtr<DBFileUser> Open(DBSession& guest, uint16_t port) {
        UniversalPath contacts;
        MakePathFromNetAddress(contacts, Address(port), -1, SecureFile::U("Contacts"));
        RefCountedObjPtr<DBFileUser> user;
        // EXPECT is used because an ASSERT can't leave a function that returns a value. A failed
        // open still returns user, so the callers check it before they go on.
        EXPECT_EQ(0, int(guest.OpenFileUser(user, contacts, nullptr, Login("alice", "pw"), 0)));
        return user;
    }
};

TEST_F(HostedDSNList, ALoggedInGuestGetsTheHostsSourcesSortedWithoutRegardToCase) {
    const uint16_t port = StartHostWithSources();
    DBSession guest(Login("alice", "pw"));
    RefCountedObjPtr<DBFileUser> user = Open(guest, port);
    ASSERT_TRUE(user);
    // The flag makes no difference to the list a host gives.
    for (bool flag : {false, true}) {
        QXODBC::DSNList list;
        QXODBC::GetDSNList(user.Get(), list, flag);
        // The driver manager describes a data source by its driver.
        EXPECT_EQ(EntriesOf(list), (Entries{{"Alpha", "SQLite3"}, {"beta", "SQLite3"}, {"zeta", "SQLite3"}}));
    }
    EXPECT_EQ(0, int(guest.CloseFileUser(user)));
}

// A host of version 8 or before has no list to give: it is not asked, and the list is
// empty; from version 9 it is asked.
TEST_F(HostedDSNList, AHostOfVersion8OrBeforeIsNotAsked) {
    const uint16_t port = StartHostWithSources();
    DBSession guest(Login("alice", "pw"));
    RefCountedObjPtr<DBFileUser> user = Open(guest, port);
    ASSERT_TRUE(user);
    DBFile* file = user->GetDatabaseFile();
    const uint16_t version = file->GetRemoteHostVersion();
    ASSERT_GT(version, 8);
    // The limit lies between 8 and 9: the first gives no sources, the second all three. The host's
    // real version is tried as well.
    const struct {
        uint16_t version;
        size_t sources;
    } cases[] = {{1, 0}, {8, 0}, {9, 3}, {version, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        // Only the version noted on the guest's side changes. The host stays the same, so an empty
        // list comes from the guest's own check.
        file->SetRemoteHostVersion(c.version);
        // The stale entry shows that the list is replaced or emptied, never added to.
        QXODBC::DSNList list{{SecureFile::U("stale"), {}}};
        QXODBC::GetDSNList(user.Get(), list, false);
        EXPECT_EQ(list.size(), c.sources);
    }
    // The real version is put back before the file is closed over the same connection.
    file->SetRemoteHostVersion(version);
    EXPECT_EQ(0, int(guest.CloseFileUser(user)));
}

TEST_F(HostedDSNList, ASessionNotLoggedInOverTheConnectionGetsAnEmptyList) {
    const uint16_t port = StartHostWithSources();
    DBSession guest(Login("alice", "pw"));
    RefCountedObjPtr<DBFileUser> user = Open(guest, port);
    ASSERT_TRUE(user);
    HBFile* storage = user->GetDatabaseFile()->GetStorageFile();
    ASSERT_TRUE(storage && storage->mConnection);
    // The same connection, under a session id that logged in to nothing.
    DBSession other(Login("alice", "pw"));
    RCGetDSNList call(*storage->mConnection);
    QXODBC::DSNList list{{SecureFile::U("stale"), {}}};
    // The id has to be set before Call. The call itself still succeeds, and the unknown session
    // shows only in the empty list.
    call.mSessionID = other.GetID();
    ASSERT_NE(other.GetID(), guest.GetID());
    EXPECT_TRUE(call.Call(*user, list, false));
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(0, int(guest.CloseFileUser(user)));
}

TEST_F(HostedDSNList, ALocalListWithoutDriverLayerIsEmptyAndAStoredListReadsBackUntilItBreaks) {
    QXODBC::DSNList list{{SecureFile::U("stale"), {}}};
    QXODBC::GetDSNList(nullptr, list, false);
    EXPECT_TRUE(list.empty());
    HBTempPosition node;
    ASSERT_TRUE(node.IsValid());
    // The names are out of order on purpose: the stored form keeps the order it was given and
    // reading doesn't sort.
    const QXODBC::DSNList written{{SecureFile::U("b"), SecureFile::U("two")}, {SecureFile::U("a"), {}}};
    ASSERT_TRUE(QXODBC::WriteDSNList(node, written));
    QXODBC::DSNList read;
    QXODBC::ReadDSNList(node, read);
    EXPECT_EQ(EntriesOf(read), (Entries{{"b", "two"}, {"a", ""}}));
    // A count beyond the entries stored: the whole entries and nothing more.
    {
        HBCharOStream out(node, KItems);
        // The count promises three entries, but the two texts that follow are the name and
        // description of just one. Reading must stop there with {"x", "y"}, and the two entries
        // read before must be gone.
        out.PutSwapped(uint16_t(3));
        for (const char* text : {"x", "y"}) {
            const unistring unit = SecureFile::U(text);
            SCSUCompressFromUnicharString compress(unit.data(), uint32_t(unit.size()));
            out.Put(compress);
        }
        ASSERT_TRUE(out.Flush());
    }
    QXODBC::ReadDSNList(node, read);
    EXPECT_EQ(EntriesOf(read), (Entries{{"x", "y"}}));
}

}  // namespace
}  // namespace Quarn
