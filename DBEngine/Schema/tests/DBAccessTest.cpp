// The record decision of a file user's table access: full access, the levels, and the
// records a creator reaches through the marks record creation leaves.

#include "DBEngine/Schema/DBAccess.h"

#include <gtest/gtest.h>

#include <vector>

#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Calc/DBDataArg.h"
#include "DBEngine/Cursors/tests/CursorTestSupport.h"
#include "DBEngine/Schema/DBPrivileges.h"
#include "DBEngine/Values/DBData.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Runtime/SwapStreams.h"

namespace Quarn {
namespace {

using CursorTest::Rid;

// Rights known only by their answers.
class Levels : public DBPrivileges {
public:
    int GetFieldAccess(const HBSerialKey<5>&, const HBAbstractKey&) const override { return 3; }
    int GetRowAccessLevel(const HBSerialKey<5>&, int selector) const override { return mLevels[selector & 3]; }
    int mLevels[4] = {0, 0, 0, 0};
};

class AccessDecision : public CursorTest::RecordFile<> {
protected:
    void Restrict(int create, int view, int edit, int del) {
        mLevels = {};
        mLevels.mLevels[0] = create;
        mLevels.mLevels[1] = view;
        mLevels.mLevels[2] = edit;
        mLevels.mLevels[3] = del;
        mTestUser->mGlobal = false;
        mTestUser->mPrivileges = &mLevels;
    }
    // The mark record creation leaves for a record the user made.
    void MarkCreated(uint64_t id) {
        HBPosition root;
        ASSERT_TRUE(root.SetAnchorToRoot(mUser->GetTempFile()));
        CatalogTest::Path mark{std::in_place, 0};
        mark.Concat(Table(), KAccess, Rid(id));
        ASSERT_TRUE(root.Put(mark, "", 0));
        root.Disassociate();
    }
    Levels mLevels;
};

TEST_F(AccessDecision, CreatorReachesOnlyTheRecordsItMade) {
    MarkCreated(2);
    struct Case {
        int create, view, edit, del;
        bool view1, view2, edit1, edit2, delete2;
    } cases[] = {
        {1, 0, 0, 0, false, true, false, true, false},  // own record readable and editable
        {0, 0, 0, 0, false, false, false, false, false},
        {1, 2, 2, 2, false, true, false, true, false},  // no calculation: only the own record
        {1, 3, 0, 0, false, true, false, true, false},  // a stored 3 is no access
        {0, 1, 1, 1, true, true, true, true, true},
        {1, 1, 0, 0, true, true, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.create << c.view << c.edit << c.del);
        Restrict(c.create, c.view, c.edit, c.del);
        const DBAccess access(*mUser, Table());
        const DBRecordCursor one = Cursor(1), two = Cursor(2);
        EXPECT_EQ(access.HasRowAccess(DBAccess::kView, &one), c.view1);
        EXPECT_EQ(access.HasRowAccess(DBAccess::kView, &two), c.view2);
        EXPECT_EQ(access.HasRowAccess(DBAccess::kEdit, &one), c.edit1);
        EXPECT_EQ(access.HasRowAccess(DBAccess::kEdit, &two), c.edit2);
        EXPECT_EQ(access.HasRowAccess(DBAccess::kDelete, &two), c.delete2);
        // Without a cursor only a level of 1 allows.
        EXPECT_EQ(access.HasRowAccess(DBAccess::kCreate, nullptr), c.create == 1);
    }
}

TEST_F(AccessDecision, FullAccessAllowsEverythingButNotForAGuestThread) {
    Restrict(0, 0, 0, 0);
    mTestUser->mGlobal = true;
    const DBAccess access(*mUser, Table());
    const DBRecordCursor one = Cursor(1);
    EXPECT_TRUE(access.HasRowAccess(DBAccess::kDelete, &one));
    EXPECT_EQ(access.GetRowAccessLevel(DBAccess::kDelete), 1);
    // A thread acting for a guest has full access only while the guest's access
    // calculation runs.
    mTestUser->mSpoofed = true;
    mTestUser->mGlobal = false;
    EXPECT_FALSE(access.HasRowAccess(DBAccess::kDelete, &one));

    // An access without a file user takes the cursor's.
    mTestUser->mSpoofed = false;
    mTestUser->mGlobal = true;
    DBAccess detached;
    EXPECT_TRUE(detached.HasRowAccess(DBAccess::kView, &one));
    EXPECT_FALSE(detached.HasAnyAccess());
    EXPECT_FALSE(detached.HasRowAccess(DBAccess::kView, nullptr));
}

// A formula of a constant, or of a stream whose count word is out of bounds (it fails).
RefCountedObjPtr<DBCalcFormula> Formula(const DBFileUser& user, int answer, bool failing = false) {
    if (failing)
        return new DBCalcFormula(user, HBSerialKey<5>(0x80), std::basic_string<unsigned char>{127, 0x03, 0xE9});
    DBData value;
    value.SetAsNumber(FixPt(answer, 16), kDBNumber);
    StringSwapStream out;
    EXPECT_EQ(int(DBDataArg(value).WriteAsPolish(out)), 0);
    const std::string bytes = out.str();
    return new DBCalcFormula(user, HBSerialKey<5>(0x80), std::basic_string<unsigned char>(bytes.begin(), bytes.end()));
}

// A level limited by calculation lets the calculation decide on the cursor's record; a
// calculation that fails, or none, denies, and a creator still reaches its own records.
TEST_F(AccessDecision, ALevelByCalculationAsksTheCalculationOfTheRecord) {
    MarkCreated(2);
    Restrict(1, 0, 0, 0);
    const DBAccess levels(*mUser, Table());
    DBAccess withoutCalculation;
    withoutCalculation = levels;
    withoutCalculation.SetLevel(DBAccess::kView, 2);
    const DBRecordCursor one = Cursor(1), two = Cursor(2);
    struct Case {
        int answer;
        bool failing;
        bool view1, view2;
    } cases[] = {
        {1, false, true, true},
        {0, false, false, true},  // record 2 is the user's own
        {1, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.answer << " " << c.failing);
        DBAccess access;
        access = levels;
        access.SetLevel(DBAccess::kView, 2);
        access.SetCalc(DBAccess::kView, Formula(*mUser, c.answer, c.failing));
        EXPECT_EQ(access.HasRowAccess(DBAccess::kView, &one), c.view1);
        EXPECT_EQ(access.HasRowAccess(DBAccess::kView, &two), c.view2);
        EXPECT_FALSE(withoutCalculation.HasRowAccess(DBAccess::kView, &one));
        EXPECT_FALSE(access.HasRowAccess(DBAccess::kView, nullptr)) << "no record to ask about";
    }
}

TEST_F(AccessDecision, CopiesAreDeep) {
    Restrict(1, 0, 1, 0);
    const DBAccess access(*mUser, Table());
    DBAccess copy;
    copy = access;
    EXPECT_EQ(copy.GetLevel(DBAccess::kEdit), 1);
    EXPECT_EQ(copy.GetFileUser(), mUser.get());
    copy.InitMembers();
    EXPECT_EQ(copy.GetLevel(DBAccess::kEdit), 0);
    EXPECT_EQ(copy.GetFieldAccess(), 1);
    EXPECT_EQ(access.GetLevel(DBAccess::kEdit), 1);
}

}  // namespace
}  // namespace Quarn
