// A hosted file whose host goes away: a real host process on loopback serves the file;
// once it is stopped, the idle step disconnects the file, reports the lost host once and
// offers reconnection once; declined, the file closes in that step.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Locks/DBTransaction.h"

#include "DBEngine/Sessions/RCGetFileList.h"
#include "DBEngine/Sessions/tests/HostedFileFixture.h"
#include "QXUserModel/tests/UserModelFixture.h"

namespace Quarn::UserModelTest {
namespace {

// Opens files served by separate host processes in a session of the test process, and checks what
// the session does when the host stops, comes back or simply keeps running. In the tests that stop
// the host, control runs through OnIdle: the test calls it in a loop until the session records a
// question, then reads mQuestions, mErrors, the file and the window count. The session has to be
// made before a file is opened through it, and it goes away before the fixture beneath it is taken
// down.
class QXSessionHostedTest : public HostedTest::HostedFileFixture {
protected:
    // The session goes first because its files and windows still use the engine and the
    // connections that the base class takes down.
    void TearDown() override {
        mSession.reset();
        HostedFileFixture::TearDown();
    }
    // Compares addresses only and never looks into the file, so a pointer to a file that the
    // session has already closed may be passed.
    bool IsOpen(const QXFileUser* file) const {
        for (const auto& held : mSession->GetQXFileUsers())
            if (held.Get() == file) return true;
        return false;
    }
    std::unique_ptr<TestSession> mSession;
};

TEST_F(QXSessionHostedTest, ALostHostIsReportedOnceAndADeclinedReconnectionClosesTheFile) {
    // The guest side's keep-alive finds the host gone within about two periods.
    mEngine->Network()->mConnections.SetKeepAlive(1000);
    // Both ends run with a short keep-alive here; the waiting loop below depends on the loss being
    // noticed within its limit.
    const uint16_t port = StartHost(kShortKeepAlive);
    std::vector<UniversalPath> list;
    ASSERT_EQ(int(RCGetFileList::GetRemoteFileList(Address(port), U("qxapp"), nullptr, &list, nullptr, nullptr)), 0);
    ASSERT_FALSE(list.empty());
    mSession = std::make_unique<TestSession>(Login("alice", "pw"));
    // The question is only asked while reconnection is enabled; the answer false then declines it,
    // which leads to the closing checked below.
    mSession->SetReconnectEnabled(true);
    mSession->mAnswer = false;
    QXFileUser* file = nullptr;
    {
        // The counted reference ends with this block, so the test does not keep the file alive
        // itself. Afterwards file is a borrowed pointer, and once the file may have closed it is
        // only handed to IsOpen.
        RefCountedObjPtr<DBFileUser> out;
        ASSERT_EQ(int(mSession->OpenFileUser(out, list[0], nullptr, Login("alice", "pw"), 0)), 0);
        file = dynamic_cast<QXFileUser*>(out.Get());
    }
    ASSERT_NE(file, nullptr);
    ASSERT_NE(mSession->OpenWindow(*file, false, true), nullptr);
    mSession->OnIdle(false);
    EXPECT_TRUE(mSession->mQuestions.empty()) << "the host is there";

    mHosts[0]->Stop();
    // Waits at most 300 rounds of 100 ms, about 30 seconds besides the idle work, and leaves at
    // the first question. No idle step runs between that question and the checks, so they show
    // that the file was closed in the same step.
    for (int round = 0; round < 300 && mSession->mQuestions.empty(); ++round) {
        mSession->OnIdle(false);
        ::usleep(100000);
    }
    EXPECT_EQ(mSession->mQuestions, (std::vector<int>{QXSession::kReconnect}));
    EXPECT_EQ(std::count(mSession->mErrors.begin(), mSession->mErrors.end(), int(QXFileUser::kHostLost)), 1);
    EXPECT_FALSE(IsOpen(file));
    EXPECT_EQ(mSession->GetWindowCount(), 0u);
    for (int round = 0; round < 5; ++round) mSession->OnIdle(false);
    EXPECT_EQ(mSession->mQuestions.size(), 1u) << "asked once";
}

namespace fs = std::filesystem;

// The table the guest process edits: field 5 an indexed text.
const HBSerialKey<5> kHostedTable{std::in_place, 3, 2, 0x80, 0x01};
const HBSerialKey<5> kHostedField{std::in_place, 2, 1, 5};

// Adds what the relock test needs beyond a hosted file: a table written straight into storage
// before a host serves it, and a dialogue with guest processes that act as other users.
class QXSessionRelockTest : public QXSessionHostedTest {
protected:
    // Writes an empty base table into the file the hosts are given copies of.
    void MakeTable(const char* name) {
        HBFile storage(PathOf(name));
        ASSERT_TRUE(storage.Open(File::kReadWritePermission));
        HBPosition root, node;
        ASSERT_TRUE(root.SetAnchorToRoot(&storage));
        const KeyPath field = MakePath({&kHostedTable, &KCatalog, &KItems, &kHostedField});
        // Parents are put before the nodes below them, and the chain stops at the first failure.
        // The count is given with its length, 4, because its bytes begin with zeros and would read
        // as an empty string.
        ASSERT_TRUE(root.PutNode(MakePath({&kHostedTable})) && root.PutNode(MakePath({&kHostedTable, &KItems})) &&
                    root.PutNode(MakePath({&kHostedTable, &KCatalog})) &&
                    root.PutNode(MakePath({&kHostedTable, &KCatalog, &KIndex})) &&
                    root.Put(MakePath({&kHostedTable, &KCatalog, &KIndex, &KCount}), "\0\0\0\1", 4) &&
                    root.PutNode(MakePath({&kHostedTable, &KCatalog, &KItems})) && root.PutNode(field));
        // The field's definition is turned into its stored bytes and put under KType of the
        // field's node, which the chain above has to have created.
        DBField::FieldDefinition definition;
        definition.mFieldType = DBField::kNormal;
        definition.mDataType = uint8_t(kDBText);
        definition.mIndexLanguage = 21;
        uint8_t bytes[DBField::FieldDefinition::kSize];
        definition.Write(bytes);
        ASSERT_TRUE(node.GetAnchor(root, field));
        ASSERT_TRUE(node.Put(KType, bytes, sizeof bytes));
        // Both positions are released before the storage they point into is closed.
        node.Disassociate();
        root.Disassociate();
        ASSERT_TRUE(storage.Close());
    }
    // Sends one command line and reads one line back, so each command must be answered by exactly
    // one line or later answers would be matched to the wrong command. A guest that gives no line
    // yields a marker text, which makes the caller's comparison fail with something readable.
    static std::string Ask(TestHost::HostProcess& guest, const std::string& command) {
        const std::string line = command + "\n";
        EXPECT_EQ(::write(guest.input, line.data(), line.size()), ssize_t(line.size()));
        std::string answer;
        return guest.ReadLine(answer) ? answer : "<no answer>";
    }
};

// Records opened for editing before the host went away are locked on it again once the
// file is reconnected to the restarted host: another guest is then refused them. A record
// another guest took meanwhile cannot be relocked; that is reported and the file stays.
TEST_F(QXSessionRelockTest, AnAcceptedReconnectionLocksTheOpenEditsAgain) {
    for (const bool takenMeanwhile : {false, true}) {
        SCOPED_TRACE(takenMeanwhile ? "taken meanwhile" : "free");
        // The fixture is set up once for both runs, so each run first clears what the one before
        // left. With the list of hosts emptied, the host started below is mHosts[0] again and
        // works in the folder host0.
        for (auto& host : mHosts) host->Stop();
        mHosts.clear();
        mSession.reset();
        fs::remove_all(fs::path(mFolder) / "host0");
        fs::remove(FullName("Contacts.qx7"));
        fs::remove(FullName("Invoices.qx7"));
        SecureFile::FileSpec spec;
        spec.shareable = true;
        SecureFile::Make(PathOf("Contacts.qx7"), spec);
        SecureFile::Make(PathOf("Invoices.qx7"), spec);
        // The tables have to be in the files before StartHost, since the host serves copies and
        // would not see a later change.
        MakeTable("Contacts.qx7");
        MakeTable("Invoices.qx7");
        mEngine->Network()->mConnections.SetKeepAlive(1000);
        const uint16_t port = StartHost(kShortKeepAlive);
        {
            auto maker = StartGuest(port, "Contacts");
            ASSERT_EQ(maker->firstLine, "open");
            // The answer ends with the new record's number, 1, which the edit and the lock
            // commands below rely on. It is committed so that it outlasts this guest.
            ASSERT_EQ(Ask(*maker, "create one"), "create 0 1");
            ASSERT_EQ(Ask(*maker, "commit"), "commit 0");
        }
        mSession = std::make_unique<TestSession>(Login("alice", "pw"));
        mSession->SetReconnectEnabled(true);
        std::vector<UniversalPath> list;
        ASSERT_EQ(int(RCGetFileList::GetRemoteFileList(Address(port), U("qxapp"), nullptr, &list, nullptr, nullptr)), 0);
        UniversalPath contacts;
        // Two files are hosted, so the wanted one is picked by name and not by its place in the
        // list.
        for (const UniversalPath& listed : list)
            if (Std(listed.mName) == "Contacts") contacts = listed;
        QXFileUser* file = nullptr;
        {
            RefCountedObjPtr<DBFileUser> out;
            ASSERT_EQ(int(mSession->OpenFileUser(out, contacts, nullptr, Login("alice", "pw"), 0)), 0);
            file = dynamic_cast<QXFileUser*>(out.Get());
        }
        ASSERT_NE(file, nullptr);
        QXWindowModel* window = mSession->OpenWindow(*file, false, true);
        ASSERT_NE(window, nullptr);
        // Record 1 opened for editing in the window's transaction: locked on the host.
        {
            // Cursor, field and value end with this block, but the edit belongs to the window's
            // transaction. Nothing commits that, so the edit is still open when the host stops.
            DBRecordCursor cursor(*file, kHostedTable, HBSerialKey<9>(1));
            DBField field(*file, kHostedTable, kHostedField);
            DBData value;
            ASSERT_EQ(int(value.SetAsText(std::string("edited"), file->GetLocale(), kDBText)), 0);
            ASSERT_EQ(int(cursor.PutData(window->GetTransaction(), value, DBFieldSpec(kHostedTable, kHostedField, 1),
                                         field, nullptr, false)),
                      0);
        }

        // The host stops and comes back on the same port with the same files.
        mHosts[0]->Stop();
        const fs::path folder = fs::path(mFolder) / "host0";
        // The same host object is started again by hand, with the old port and the files already
        // in host0. Record 1, committed earlier, is therefore still there to be locked.
        std::vector<std::string> arguments = kShortKeepAlive;
        for (const char* name : {"Contacts.qx7", "Invoices.qx7"}) {
            arguments.push_back("--file");
            arguments.push_back((folder / name).string());
        }
        ASSERT_TRUE(mHosts[0]->Start(port, sCertificates / "ours", arguments));
        ASSERT_EQ(mHosts[0]->firstLine, "port " + std::to_string(port) + " ready");
        // Declared outside the condition so that the guest lives, and keeps its lock, until the
        // end of the run. It takes record 1 before the session's next idle step, so the session
        // cannot get there first.
        std::unique_ptr<TestHost::HostProcess> other;
        if (takenMeanwhile) {
            other = StartGuest(port, "Contacts");
            ASSERT_EQ(other->firstLine, "open");
            ASSERT_EQ(Ask(*other, "lock 9 0 1"), "lock 0");
        }

        for (int round = 0; round < 300 && mSession->mQuestions.empty(); ++round) {
            mSession->OnIdle(false);
            ::usleep(100000);
        }
        EXPECT_EQ(mSession->mQuestions, (std::vector<int>{QXSession::kReconnect}));
        EXPECT_EQ(std::count(mSession->mErrors.begin(), mSession->mErrors.end(), int(QXFileUser::kHostLost)), 1);
        // With record 1 held by the other guest this code is expected once, otherwise not at all;
        // in both runs the file and its window stay.
        EXPECT_EQ(std::count(mSession->mErrors.begin(), mSession->mErrors.end(), 307), takenMeanwhile ? 1 : 0);
        EXPECT_TRUE(IsOpen(file));
        EXPECT_TRUE(file->IsConnected());
        EXPECT_EQ(mSession->GetWindowCount(), 1u);
        // Probed only in the free run: in the other one the guest's own lock would refuse the
        // probe and prove nothing about this session.
        if (!takenMeanwhile) {
            auto probe = StartGuest(port, "Contacts");
            ASSERT_EQ(probe->firstLine, "open");
            // Only the start of the answer is compared, as rfind from position 0 gives 0 just for
            // a matching prefix; what follows the code is left open.
            EXPECT_EQ(Ask(*probe, "lock 9 0 1").rfind("lock 8003 ", 0), 0u) << "relocked by this session";
            EXPECT_EQ(Ask(*probe, "lock 9 0 2"), "lock 0") << "another record is free";
        }
    }
}

TEST_F(QXSessionHostedTest, AHostedFilesWindowNamesTheHostAndKeepsNoSavedState) {
    const uint16_t port = StartHost();
    std::vector<UniversalPath> list;
    ASSERT_EQ(int(RCGetFileList::GetRemoteFileList(Address(port), U("qxapp"), nullptr, &list, nullptr, nullptr)), 0);
    ASSERT_FALSE(list.empty());
    mSession = std::make_unique<TestSession>(Login("alice", "pw"));
    RefCountedObjPtr<DBFileUser> out;
    ASSERT_EQ(int(mSession->OpenFileUser(out, list[0], nullptr, Login("alice", "pw"), 0)), 0);
    auto* file = dynamic_cast<QXFileUser*>(out.Get());
    ASSERT_NE(file, nullptr);
    QXWindowModel* window = mSession->OpenWindow(*file, false, true);
    ASSERT_NE(window, nullptr);
    // The host announces the machine's own name.
    char machine[256] = {};
    // One byte less than the buffer is offered, so the last byte stays zero and the name is
    // terminated even if it was cut.
    ASSERT_EQ(::gethostname(machine, sizeof machine - 1), 0);
    const std::string name = Std(list[0].mName);
    EXPECT_EQ(Std(window->GetWindowName()), name);
    // The name stays bare and only the title carries the host: a file Contacts on a machine called
    // box would give "Contacts (box)".
    EXPECT_EQ(Std(window->GetWindowTitle()), name + " (" + machine + ")");
    EXPECT_EQ(mSession->GetWindowByName(U(name.c_str())), window) << "found by its name alone";

    // A hosted file keeps no window state in this session's storage; saving the file's
    // state ends at once.
    EXPECT_FALSE(window->SaveState());
    // Looks into the cache storage itself, since the false from SaveState alone would not show
    // that nothing was written.
    HBPosition cache;
    ASSERT_TRUE(file->AnchorAtCacheRoot(cache));
    HBKey<8> state{std::in_place, 0};
    state.Concat(KStatus, KState);
    EXPECT_EQ(cache.Get(state), HBPosition::kNoEntry);
    cache.Disassociate();
    file->SaveState();
    out = nullptr;
}

}  // namespace
}  // namespace Quarn::UserModelTest
