// The occurrences a window registers for change notices: its layout's own and every
// further one the layout's objects show, given up when another layout is shown.
#include <gtest/gtest.h>

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXUserModel/tests/UserModelFixture.h"

namespace Quarn::UserModelTest {
namespace {

// The file has two layouts based on occurrence 0. Only the first also gets an object bound to
// occurrence 1, and occurrence 2 appears in neither, so the tests can tell a layout's own
// occurrence, a further one and an unrelated one apart.
class QXWindowReferencesTest : public UserModelFiles {
protected:
    void SetUp() override {
        UserModelFiles::SetUp();
        FileSpec spec;
        spec.occurrences = {"Main", "Other", "Unused"};
        spec.layouts = {{"Both", 0}, {"Plain", 0}};
        spec.records = {1, 2};
        mMade = Make("Refs.qx7", spec);
        mFile = Open("Refs.qx7");
        ASSERT_NE(mFile, nullptr);
        // The first layout shows a field of the second occurrence.
        QXLayout layout(mFile->GetLayoutCatalog(), mMade.layouts[0]);
        ASSERT_EQ(int(layout.Open()), 0);
        LayoutPartListIter parts = layout.GetPartList();
        ASSERT_TRUE(parts.GetList()->AddPart(LayoutPart(LayoutPart::kBody, Coord(400))));
        LayoutObjectListIter list = layout.GetObjectList(true);
        LayoutObject field(LayoutObject::kField);
        field.mBoundsRect = CoordRect(Coord(10), Coord(10), Coord(110), Coord(30));
        field.SetFieldSpec(DBFieldSpec(mMade.occurrences[1], kTextField, 1));
        field.SetNumOfReps(1);
        ASSERT_GE(list.GetList()->Add(field, nullptr), 0);
        // The field is stored here, before any window exists; the tests open theirs only after
        // SetUp.
        ASSERT_EQ(int(layout.Commit(true, nullptr)), 0);
    }
    // The occurrences the window is registered for, in the order of the file's occurrences.
    std::vector<std::string> Registered(const QXWindowModel& window) {
        // The names run parallel to mMade.occurrences, which bounds the loop. An occurrence added
        // in SetUp needs its name here too, or names[i] goes past the array.
        const char* names[] = {"Main", "Other", "Unused"};
        std::vector<std::string> out;
        for (size_t i = 0; i < mMade.occurrences.size(); ++i) {
            const DBTableProxy* proxy = mFile->GetTableProxy(mMade.occurrences[i]);
            if (!proxy) continue;
            // The owner test leaves out entries of other windows, such as the copy's, and the
            // occurrence test keeps an entry from counting under a wrong name. Two entries of one
            // window for the same occurrence would give the name twice, so the exact comparisons
            // also catch a double registration.
            for (const auto& entry : proxy->GetWindowReferences().Copy())
                if (entry.mOwner == &window && entry.mOccurrence == mMade.occurrences[i]) out.push_back(names[i]);
        }
        return out;
    }

    void TearDown() override {
        // The second session has the same file open, so it ends before the base takes its own
        // things down. In a test that never made one this does nothing.
        mOther.reset();
        UserModelFiles::TearDown();
    }

    MadeFile mMade;
    QXFileUser* mFile = nullptr;
    std::unique_ptr<TestSession> mOther;
};

TEST_F(QXWindowReferencesTest, TheLayoutsFurtherOccurrencesAreRegisteredWhileItIsShown) {
    TestWindow* window = OpenWindow(*mFile);
    ASSERT_NE(window, nullptr);
    using Names = std::vector<std::string>;
    EXPECT_EQ(Registered(*window), (Names{"Main", "Other"}));
    // The second layout has no object of Other, so that entry must go while Main stays. Going back
    // must add Other again, once.
    ASSERT_EQ(int(window->GotoLayout(mMade.layouts[1], false)), 0);
    EXPECT_EQ(Registered(*window), (Names{"Main"}));
    ASSERT_EQ(int(window->GotoLayout(mMade.layouts[0], false)), 0);
    EXPECT_EQ(Registered(*window), (Names{"Main", "Other"}));
    // A copy registers for its own.
    TestWindow* copy = OpenWindow(*mFile, false, true, window);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(Registered(*copy), (Names{"Main", "Other"}));
    // Closing the first window may remove only the entries it owns; were they shared with the
    // copy, the copy's list would shrink here. The window pointer is not used after this.
    EXPECT_EQ(int(mSession->CloseWindow(*window, false)), 0);
    EXPECT_EQ(Registered(*copy), (Names{"Main", "Other"}));
}

TEST_F(QXWindowReferencesTest, AnEditInAnotherSessionReachesTheWindowThroughEachOccurrence) {
    TestWindow* both = OpenWindow(*mFile);
    // The last argument picks the layout without the field, so one edit can be compared in two
    // windows.
    TestWindow* plain = OpenWindow(*mFile, false, true, nullptr, nullptr, &mMade.layouts[1]);
    ASSERT_TRUE(both && plain);
    // Shared, so that a second session may open it beside the first.
    mFile->GetDatabaseFile()->mShared.store(true);
    mOther = std::make_unique<TestSession>(Login());
    RefCountedObjPtr<DBFileUser> editing;
    ASSERT_EQ(int(mOther->OpenFileUser(editing, PathOf("Refs.qx7"), nullptr, DBAuthenticationInfo(), 0)), 0);
    DBRecordCursor cursor(*editing, kTable, HBSerialKey<9>(2));
    DBField field(*editing, kTable, kTextField);
    DBData value;
    ASSERT_EQ(int(value.SetAsText(std::string("edited"), editing->GetLocale(), kDBText)), 0);
    DBTransaction transaction;
    ASSERT_EQ(int(cursor.PutData(transaction, value, DBFieldSpec(kTable, kTextField, 1), field, nullptr, true)), 0);
    ASSERT_EQ(int(transaction.Commit(nullptr, false, false)), 0);
    // The edit was committed in the other session; the windows are checked only after their own
    // session has processed its notifications.
    mSession->ProcessNotifications();
    auto told = [](const TestWindow& window, const HBSerialKey<5>& occurrence) {
        // The kind is tested as a bit mask, so a change that carries further bits still counts.
        for (const auto& change : window.mChanges)
            if (change.occurrence == occurrence.GetSerialKeyValue() && (change.kind & DBTableProxy::kAttnModify))
                return true;
        return false;
    };
    EXPECT_TRUE(told(*both, mMade.occurrences[0]));
    EXPECT_TRUE(told(*both, mMade.occurrences[1])) << "the field's occurrence";
    EXPECT_TRUE(told(*plain, mMade.occurrences[0]));
    // This window never registered Other, so the same edit must not arrive under that occurrence.
    EXPECT_FALSE(told(*plain, mMade.occurrences[1]));
    EXPECT_FALSE(told(*both, mMade.occurrences[2]));
    editing = nullptr;
}

}  // namespace
}  // namespace Quarn::UserModelTest
