// The message to a lock's holder through a real host on loopback: a guest process holds
// a record; this process's edit of it is refused with 301, and its request for the whole
// table is refused too; the text typed in the real alerts reaches the holder, and only the
// holder, as the host delivers it (16 for a record, 32 for a table).
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Locks/DBLockError.h"
#include "DBEngine/Locks/DBLockManager.h"
#include "DBEngine/Locks/DBLockMgr.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Sessions/RCGetFileList.h"
#include "DBEngine/Sessions/tests/HostedFileFixture.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/Dialogs/RecordLockController.h"
#include "Mobile/QXClient-iPhone/Classes/Dialogs/tests/AlertFixture.h"
#include "Platform/UI/Texts.h"

namespace Quarn {
namespace {

using Platform::UI::LocalizedString;
using namespace AlertKeys;
using SecureFile::U;

struct AlertWindow : AlertWindowTest {
    void TestBody() override {}
    void Start() { SetUp(); }
    void Stop() { TearDown(); }
    using AlertWindowTest::mWindow;
};

using Path = HBKey<DBLockPathObj::kMaxPathLength>;

// The guest's table (qxdbguest's commands work on it) and one of its records.
const HBSerialKey<5> kTable{std::in_place, 3, 2, 0x80, 0x01};

// The table's records as a whole.
Path TablePath() {
    Path path{std::in_place, 0};
    path.Concat(kTable, KItems);
    return path;
}

class RecordLockHostedTest : public HostedTest::HostedFileFixture {
protected:
    void SetUp() override {
        HostedFileFixture::SetUp();
        mAlerts.Start();
        if (IsSkipped()) return;
        MakeTextTable("Contacts.qx7", 3);
    }
    void TearDown() override {
        mUser = nullptr;
        if (mSession) (void)mSession->CloseAllFileUsers();
        mSession.reset();
        mAlerts.Stop();
        HostedFileFixture::TearDown();
    }

    // This process's session on the shared file.
    void OpenHere(uint16_t port) {
        std::vector<UniversalPath> list;
        ASSERT_EQ(int(RCGetFileList::GetRemoteFileList(Address(port), U("qxapp"), nullptr, &list, nullptr, nullptr)), 0);
        mSession = std::make_unique<DBSession>(Login("alice", "pw"));
        mSession->SetSessionName(U("Bea"));
        for (const UniversalPath& path : list) {
            if (Std(path.mName) == "Contacts") {
                ASSERT_EQ(int(mSession->OpenFileUser(mUser, path, nullptr, Login("alice", "pw"), 0)), 0);
            }
        }
        ASSERT_TRUE(mUser);
    }
    // A guest whose keep-alive calls the host twice a second: the host's messages ride back
    // on its calls.
    std::unique_ptr<TestHost::HostProcess> Guest(uint16_t port, const std::string& session) {
        auto guest = StartGuest(port, "Contacts", {"--session", session, "--keep-alive", "500"});
        EXPECT_EQ(guest->firstLine, "open");
        return guest;
    }
    static std::string Ask(TestHost::HostProcess& guest, const std::string& command) {
        const std::string line = command + "\n";
        EXPECT_EQ(::write(guest.input, line.data(), line.size()), ssize_t(line.size()));
        std::string answer;
        return guest.ReadLine(answer) ? answer : "<no answer>";
    }
    // The messages the guest received since the last time, each "KIND SENDER|TEXT".
    static std::vector<std::string> Messages(TestHost::HostProcess& guest) {
        const std::string head = Ask(guest, "messages");
        std::vector<std::string> out;
        if (head.rfind("messages ", 0) != 0) {
            ADD_FAILURE() << head;
            return out;
        }
        const long count = std::strtol(head.c_str() + 9, nullptr, 10);
        for (long i = 0; i < count; ++i) {
            std::string line;
            if (!guest.ReadLine(line) || line.rfind("message ", 0) != 0) {
                ADD_FAILURE() << line;
                break;
            }
            out.push_back(line.substr(8));
        }
        return out;
    }
    // Asks until something arrived (about 20 seconds at most).
    static std::vector<std::string> AwaitMessages(TestHost::HostProcess& guest) {
        std::vector<std::string> got;
        for (int round = 0; round < 200 && got.empty(); ++round) {
            got = Messages(guest);
            if (got.empty()) ::usleep(100000);
        }
        return got;
    }
    // This session's edit of the record's text, given back: the error that refused it.
    DBError EditRecord(unsigned record) {
        DBTransaction transaction;
        DBRecordCursor cursor(*mUser, kTable, HBSerialKey<9>(record));
        DBField field(*mUser, kTable, TextTableField());
        DBData value;
        EXPECT_EQ(int(value.SetAsText(std::string("edited"), mUser->GetLocale(), kDBText)), 0);
        const DBError error = cursor.PutData(transaction, value, DBFieldSpec(kTable, TextTableField(), 1), field, nullptr, false);
        transaction.Abort();
        return error;
    }
    // This session's request for the whole table, not waited for: the error that refused it.
    DBError LockTable() {
        std::unique_ptr<DBLock> lock;
        return DBLockManager::Get().Lock(kDBLockExclusive, *mUser, TablePath(), 0, nullptr, lock);
    }
    static DBLockError ConflictOf(const DBError& error) {
        DBLockError conflict(0);
        conflict.Retrieve(error);
        return conflict;
    }
    static std::string Holders(const DBError& error) {
        DBLockError conflict(0);
        return conflict.Retrieve(error) ? StringWithUnistring(conflict.GetConflictNameList()) : "";
    }
    // The record-locked alert, Send Message, the text typed and sent.
    void SendThroughTheAlerts(const DBError& error, const std::string& text) {
        RecordLockController controller("", "Bea", Holders(error), error, RecordLockController::LockManagerSender(*mUser));
        AlertInput input(mAlerts.mWindow, {Press(LocalizedString("SendMessage")), Replace(text) + Press(LocalizedString("SendMessage"))});
        controller.showRecordLockedAlert();
        EXPECT_EQ(input.Answered(), 2u);
    }

    AlertWindow mAlerts;
    std::unique_ptr<DBSession> mSession;
    RefCountedObjPtr<DBFileUser> mUser;
};

// The guest's "messages" command shows what the host sent it, as it came.
TEST_F(RecordLockHostedTest, AHostsMessageReachesTheGuestAsSent) {
    const uint16_t port = StartHost();
    auto guest = Guest(port, "Ann");
    ASSERT_FALSE(HasFailure());
    EXPECT_TRUE(Messages(*guest).empty());
    const std::string line = "notify 16 0 Admin please close\n";
    ASSERT_EQ(::write(mHosts[0]->input, line.data(), line.size()), ssize_t(line.size()));
    std::string answer;
    ASSERT_TRUE(mHosts[0]->ReadLine(answer));
    ASSERT_EQ(answer, "notified");
    EXPECT_EQ(AwaitMessages(*guest), (std::vector<std::string>{"16 Admin|please close"}));
    EXPECT_TRUE(Messages(*guest).empty()) << "each message shown once";
}

TEST_F(RecordLockHostedTest, TheMessageReachesTheHolderOfTheRecordAndNobodyElse) {
    const uint16_t port = StartHost();
    auto holder = Guest(port, "Ann");
    auto bystander = Guest(port, "Cy");
    ASSERT_FALSE(HasFailure());
    OpenHere(port);
    ASSERT_FALSE(HasFatalFailure());
    std::string text;
    while (text.size() < 300) text += "Please let go of record 1. ";
    text.resize(300);

    // Ann edits record 1: this session's edit is refused, Ann named.
    ASSERT_EQ(Ask(*holder, "lock 9 0 1"), "lock 0");
    const DBError recordConflict = EditRecord(1);
    ASSERT_EQ(int(recordConflict), 301);
    EXPECT_EQ(Holders(recordConflict), "Ann (alice)");
    EXPECT_FALSE(DBLockMgr::IsTableLock(ConflictOf(recordConflict)));
    SendThroughTheAlerts(recordConflict, text);
    EXPECT_EQ(AwaitMessages(*holder), (std::vector<std::string>{"16 Bea|" + text}));

    // This session asks for the whole table while Ann edits: the message is a table's.
    const DBError tableConflict = LockTable();
    ASSERT_NE(int(tableConflict), 0);
    EXPECT_EQ(Holders(tableConflict), "Ann (alice)");
    EXPECT_TRUE(DBLockMgr::IsTableLock(ConflictOf(tableConflict)));
    SendThroughTheAlerts(tableConflict, "the table, please");
    EXPECT_EQ(AwaitMessages(*holder), (std::vector<std::string>{"32 Bea|the table, please"}));

    // Released, the lock has no holder: a late message reaches nobody, and the guest that
    // held nothing was told nothing at any time.
    ASSERT_EQ(Ask(*holder, "unlock 1"), "unlock 0");
    SendThroughTheAlerts(recordConflict, "too late");
    ::usleep(2000000);  // four of the guests' keep-alive rounds
    EXPECT_TRUE(Messages(*holder).empty());
    EXPECT_TRUE(Messages(*bystander).empty());
    EXPECT_EQ(int(EditRecord(1)), 0) << "the record is free again";
}

// An edit while another guest holds the whole table waits for it, as a record edit waits
// (without a limit) for what is held above its record, and goes on once the table is given
// back: a wait, not a refusal and not a hang.
TEST_F(RecordLockHostedTest, AnEditWaitsWhileAnotherHoldsTheWholeTableAndGoesOnOnceItIsGivenBack) {
    const uint16_t port = StartHost();
    auto editor = Guest(port, "Ann");
    ASSERT_FALSE(HasFailure());
    OpenHere(port);
    ASSERT_FALSE(HasFatalFailure());
    std::unique_ptr<DBLock> table;
    ASSERT_EQ(int(DBLockManager::Get().Lock(kDBLockExclusive, *mUser, TablePath(), 0, nullptr, table)), 0);
    ASSERT_TRUE(table);
    const std::string line = "edit 1 Ann's edit\n";
    ASSERT_EQ(::write(editor->input, line.data(), line.size()), ssize_t(line.size()));
    std::string answer;
    EXPECT_FALSE(editor->ReadLine(answer, 3000)) << "the edit did not wait: " << answer;
    ASSERT_EQ(int(DBLockManager::Get().Unlock(*table, 0)), 0);
    ASSERT_TRUE(editor->ReadLine(answer, 30000)) << "the edit did not go on once the table was given back";
    EXPECT_EQ(answer, "edit 0");
    EXPECT_EQ(Ask(*editor, "commit"), "commit 0");
    // The table's records are free again: this session's own edit goes through.
    EXPECT_EQ(int(EditRecord(1)), 0);
}

}  // namespace
}  // namespace Quarn
