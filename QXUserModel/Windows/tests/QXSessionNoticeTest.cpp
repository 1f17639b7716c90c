// Two sessions on one file: a record edited and committed in one reaches, at the other's
// next processing of its change notices, the windows there that show the record's table.
#include <gtest/gtest.h>

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Values/tests/ValueTestSupport.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "QXUserModel/tests/TriggerFixture.h"
#include "QXUserModel/tests/UserModelFixture.h"
#include "Support/Text/Text.h"

namespace Quarn::UserModelTest {
namespace {

class QXSessionNoticeTest : public UserModelFiles {
protected:
    void TearDown() override {
        mOther.reset();
        UserModelFiles::TearDown();
    }
    std::unique_ptr<TestSession> mOther;
};

TEST_F(QXSessionNoticeTest, ACommitInOneSessionReachesTheOthersWindows) {
    FileSpec spec;
    spec.occurrences = {"Main", "Second"};
    spec.layouts = {{"Main", 0}, {"Second", 1}};
    spec.records = {1, 2, 3};
    const MadeFile made = Make("Shared.qx7", spec);
    QXFileUser* editing = Open("Shared.qx7");
    ASSERT_NE(editing, nullptr);
    // Marked shared as turning sharing on marks it (without a host to serve guests), so
    // that a second session may open it beside the first.
    editing->GetDatabaseFile()->mShared.store(true);
    mOther = std::make_unique<TestSession>(Login());
    QXFileUser* watching = nullptr;
    {
        RefCountedObjPtr<DBFileUser> out;
        ASSERT_EQ(int(mOther->OpenFileUser(out, PathOf("Shared.qx7"), nullptr, DBAuthenticationInfo(), 0)), 0);
        watching = dynamic_cast<QXFileUser*>(out.Get());
    }
    ASSERT_NE(watching, nullptr);
    auto* onMain = static_cast<TestWindow*>(mOther->OpenWindow(*watching, nullptr, nullptr, nullptr, false, true, &made.layouts[0]));
    auto* onSecond = static_cast<TestWindow*>(mOther->OpenWindow(*watching, nullptr, nullptr, nullptr, false, true, &made.layouts[1]));
    auto* noSet = static_cast<TestWindow*>(mOther->OpenWindow(*watching, nullptr, nullptr, nullptr, false, true, &made.layouts[0]));
    ASSERT_TRUE(onMain && onSecond && noSet);
    noSet->SetResultSet(nullptr);

    // Record 2 edited and committed in the first session.
    DBTableProxy* proxy = editing->GetTableProxy(kTable);
    ASSERT_NE(proxy, nullptr);
    RefCountedObjPtr<DBRowSet> all;
    ASSERT_EQ(int(proxy->GetMasterRecordSet(all)), 0);
    DBRecordCursor cursor;
    cursor.SetRowSet(DBRowSetPtr(all.Get()));
    cursor.Set(HBSerialKey<9>(2));
    RefCountedObjPtr<DBFieldCatalog> fields = editing->GetFieldCatalog(kTable);
    ASSERT_TRUE(fields);
    DBField field(*fields, kTextField);
    DBData value;
    ASSERT_EQ(int(value.SetAsText(std::string("edited"), editing->GetLocale(), kDBText)), 0);
    DBTransaction transaction;
    ASSERT_EQ(int(cursor.PutData(transaction, value, DBFieldSpec(kTable, kTextField, 1), field, nullptr, true)), 0);
    ASSERT_EQ(int(transaction.Commit(nullptr, false, false)), 0);
    EXPECT_TRUE(onMain->mChanges.empty()) << "told at the other session's processing";

    mOther->ProcessNotifications();
    ASSERT_FALSE(onMain->mChanges.empty());
    EXPECT_EQ(onMain->mChanges.back().occurrence, made.occurrences[0].GetSerialKeyValue());
    EXPECT_NE(onMain->mChanges.back().kind & DBTableProxy::kAttnModify, 0u);
    ASSERT_FALSE(onSecond->mChanges.empty());
    EXPECT_EQ(onSecond->mChanges.back().occurrence, made.occurrences[1].GetSerialKeyValue());
    EXPECT_TRUE(noSet->mChanges.empty());
}

// Two users of one file, each with a window on the same records, the first with a field
// in focus: the other's committed edit reaches the focused field at the next processing
// of notices, unless the field's record is held for editing; a record the other deletes
// is left for the nearest one, and the window never stays on a record that is gone.
class QXSessionTwoUsersTest : public TriggerFiles {
protected:
    void TearDown() override {
        mOther.reset();
        TriggerFiles::TearDown();
    }
    static std::string Shown(const ActiveObjectBase& focus) {
        std::string out;
        const Text* text = focus.GetText();
        for (unsigned long i = 0; text && i < text->GetLength(); ++i) {
            const unsigned short c = text->GetTextBuffer().GetChar(i);
            out.push_back(c < 128 ? char(c) : '?');
        }
        return out;
    }
    // The other user's window types into the record and commits it.
    void OtherCommits(uint64_t id, const std::string& text) {
        mTheirs->SetCurrentRow(HBSerialKey<9>(id));
        ASSERT_EQ(int(mTheirs->GetDataEntryModel().OpenRow()), 0);
        ActiveObjectBase* active = mTheirs->GetActiveObject();
        ASSERT_EQ(int(active->GrabWriteAccess(true, false)), 0);
        RefCountedObjPtr<DBFieldCatalog> fields = mTheirs->GetFileUser().GetFieldCatalog(kTable);
        DBField field(*fields, kTextField);
        DBData value;
        ASSERT_EQ(int(value.SetAsText(text, mTheirs->GetFileUser().GetLocale(), kDBText)), 0);
        ASSERT_EQ(int(mTheirs->GetCursor()->PutData(mTheirs->GetTransaction(), value, DBFieldSpec(kTable, kTextField, 1),
                                                    field, nullptr, true)),
                  0);
        ASSERT_EQ(int(mTheirs->GetDataEntryModel().Commit()), 0);
    }
    std::unique_ptr<TestSession> mOther;
    TestWindow* mTheirs = nullptr;
};

TEST_F(QXSessionTwoUsersTest, AnotherUsersCommitReachesTheFocusAndADeletionMovesTheWindow) {
    TriggerWindow* mine = OpenWith({}, "Shared.qx7");
    ASSERT_NE(mine, nullptr);
    mFile->GetDatabaseFile()->mShared.store(true);
    mOther = std::make_unique<TestSession>(Login());
    RefCountedObjPtr<DBFileUser> out;
    ASSERT_EQ(int(mOther->OpenFileUser(out, PathOf("Shared.qx7"), nullptr, DBAuthenticationInfo(), 0)), 0);
    auto* theirFile = dynamic_cast<QXFileUser*>(out.Get());
    ASSERT_NE(theirFile, nullptr);
    mTheirs = static_cast<TestWindow*>(mOther->OpenWindow(*theirFile, nullptr, nullptr, nullptr, true, true, nullptr));
    ASSERT_NE(mTheirs, nullptr);
    while (Runtime().EndTopFrame(true)) {
    }

    ActiveObjectBase* focus = mine->GetActiveObject();
    mine->GetDataEntryModel().GotoRow(HBSerialKey<9>(2));
    ASSERT_EQ(int(focus->EnterObject(kFieldA, 1, 0, true, nullptr)), 0);
    ASSERT_EQ(Shown(*focus), "");

    // Their commit reaches the field shown, not before the notices are processed.
    OtherCommits(2, "theirs");
    EXPECT_EQ(Shown(*focus), "");
    mSession->ProcessNotifications();
    EXPECT_EQ(Shown(*focus), "theirs");
    // A commit of another record leaves the field alone.
    OtherCommits(3, "elsewhere");
    mSession->ProcessNotifications();
    EXPECT_EQ(Shown(*focus), "theirs");

    // Deleted by them: the window goes to the nearest record, which reads as stored.
    ASSERT_EQ(int(focus->Exit()), 0);
    mTheirs->SetCurrentRow(HBSerialKey<9>(2));
    ASSERT_EQ(int(mTheirs->GetDataEntryModel().DeleteRow(false)), 0);
    mSession->ProcessNotifications();
    const uint64_t now = mine->GetCurrentRow().GetSerialKeyValue();
    EXPECT_EQ(now, 3u) << "the next record";
    DBData stored;
    const DBFieldSpec spec(kTable, kTextField, 1);
    ASSERT_EQ(int(mine->GetCursor()->GetData(stored, spec, DBField(*mFile, spec), 0xffff, 0xffff)), 0);
    std::string text;
    for (char16_t c : ValueTest::Chars(stored.GetAsText())) text.push_back(char(c));
    EXPECT_EQ(text, "elsewhere");
    EXPECT_EQ(ReadInFreshSession("Shared.qx7", 2), "<none>");
}

}  // namespace
}  // namespace Quarn::UserModelTest
