// Two sessions on one file: a record edited and committed in one reaches, at the other's
// next processing of its change notices, the windows there that show the record's table.
#include <gtest/gtest.h>

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "QXUserModel/tests/UserModelFixture.h"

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

}  // namespace
}  // namespace Quarn::UserModelTest
