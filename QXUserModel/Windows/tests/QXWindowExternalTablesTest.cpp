// Refreshing a window with its external sources reset: every external table its layout
// shows starts again from its source, and only the window's own table, when the window
// shows all of its records, reports its status.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/ODBC/DBOdbcSource.h"
#include "DBEngine/Schema/DBFileRefCatalog.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Objects/LayoutObject.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXUserModel/tests/UserModelFixture.h"
#include "Support/Files/UniversalPath.h"

namespace Quarn::UserModelTest {
namespace {

// A file whose table's records an "odbc" reference's source keeps, shown by a layout with
// one field. The file is not hosted, so the source never connects: its status is 117.
class QXWindowExternalTablesTest : public UserModelFiles {
protected:
    void SetUp() override {
        UserModelFiles::SetUp();
        FileSpec spec;
        const MadeFile made = Make("Outside.qx7", spec);
        const UniversalPath path = PathOf("Outside.qx7");
        {
            HBFile storage(path);
            ASSERT_TRUE(storage.Open(File::kReadWritePermission));
            DBSession maker(uint32_t(900001));
            DBFile file(&storage);
            DBError error = 0;
            HBFile* cache = maker.InternalCreateTempFile(&file, DBSession::kFileJustOpened, error);
            ASSERT_EQ(int(error), 0);
            {
                DBFileUser user(&maker, &file, cache);
                user.SetPrivileges(KNull, true);
                DBFileReference reference(*user.GetFileRefCatalog());
                ASSERT_EQ(int(reference.Create(nullptr)), 0);
                ASSERT_EQ(int(reference.SetName(U("Sales"))), 0);
                UniversalPath odbc;
                odbc.mType = UniversalPath::kType_Odbc;
                odbc.mName = U("sales");
                ASSERT_TRUE(reference.SetUniversalPathList({odbc}));
                ASSERT_EQ(int(reference.Commit(true, nullptr)), 0);
                HBSerialKey<5> key{std::in_place, 0};
                key = reference.GetKey();
                HBPosition member(&storage, MakePath({&KTableCatalog, &KItems, &kTable}));
                ASSERT_TRUE(member.Put(KFileReferences, key));
                member.Disassociate();
            }
            ASSERT_TRUE(storage.Close());
        }
        mFile = Open("Outside.qx7");
        ASSERT_NE(mFile, nullptr);
        {
            QXLayout layout(mFile->GetLayoutCatalog(), made.layouts[0]);
            ASSERT_EQ(int(layout.Open()), 0);
            ASSERT_TRUE(layout.GetPartList().GetList()->AddPart(LayoutPart(LayoutPart::kBody, Coord(600))));
            LayoutObjectListIter list = layout.GetObjectList(true);
            for (int n = 0; n < 2; ++n) {  // the table twice: handled once
                LayoutObject object(LayoutObject::kField);
                object.SetFieldSpec(DBFieldSpec(made.occurrences[0], kTextField, 1));
                object.SetNumOfReps(1);
                object.mBoundsRect = CoordRect(Coord(10), Coord(10 + 30 * n), Coord(110), Coord(30 + 30 * n));
                ASSERT_EQ(list.GetList()->Add(object, nullptr), n);
            }
            ASSERT_EQ(int(layout.Commit(true, nullptr)), 0);
        }
        mWindow = OpenWindow(*mFile);
        ASSERT_NE(mWindow, nullptr);
    }
    int Reports(int error) const {
        return int(std::count(mSession->mErrors.begin(), mSession->mErrors.end(), error));
    }

    QXFileUser* mFile = nullptr;
    TestWindow* mWindow = nullptr;
};

TEST_F(QXWindowExternalTablesTest, OnlyTheWindowsOwnTableReportsItsStatusOnce) {
    DBTableProxy* proxy = mFile->GetTableProxy(kTable);
    ASSERT_NE(proxy, nullptr);
    ASSERT_NE(dynamic_cast<DBOdbcSource*>(proxy->GetForeignDataSource()), nullptr);
    ASSERT_NE(mWindow->GetResultSet(), nullptr);
    ASSERT_TRUE(mWindow->GetResultSet()->IsMasterSet());
    // Without the reset flag nothing is asked of the source.
    mSession->mErrors.clear();
    mWindow->RefreshWindow(false, false, false);
    EXPECT_TRUE(mSession->mErrors.empty());
    // With it, the own table's status (the source cannot connect here) once.
    mWindow->RefreshWindow(false, true, false);
    EXPECT_EQ(Reports(117), 1);
    EXPECT_EQ(mSession->mErrors.size(), 1u);
}

}  // namespace
}  // namespace Quarn::UserModelTest
