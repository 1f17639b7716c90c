// The one-row iterator: its record once after each reset, and under a calculated record
// access only when the calculation accepts it (a cursor that skips record checks is
// never tested).

#include "DBEngine/Find/ZRBOneRowCursorIter.h"

#include <gtest/gtest.h>

#include "DBEngine/Find/ZRBQueryEnv.h"
#include "DBEngine/Find/tests/JoinTestSupport.h"
#include "DBEngine/Schema/DBAccess.h"
#include "Support/Runtime/Task.h"

namespace Quarn::TransactionTest {
namespace {

// Under a calculated level, records of even id are seen; counts the questions.
class EvenRecords : public DBAccess {
public:
    bool HasRowAccess(Selector, const DBCursor* cursor) const override {
        ++mAsked;
        return cursor && cursor->GetRowKey().GetSerialKeyValue() % 2 == 0;
    }
    mutable int mAsked = 0;
};

class LimitedProxy : public SetTest::StoredTableProxy {
public:
    using StoredTableProxy::StoredTableProxy;
    RefCountedObjPtr<DBAccess> GetTableAccess() const override { return mAccess; }
    RefCountedObjPtr<EvenRecords> mAccess{new EvenRecords};
};

using OneRowIters = Joins;

TEST_F(OneRowIters, TheRecordComesOnceAfterEachResetAndOnlyIfItMayBeSeen) {
    auto proxy = std::make_unique<LimitedProxy>(*mUser, Key5(kTableB));
    LimitedProxy& limited = *proxy;
    mTables->mProxies[kTableB] = proxy.get();
    mProxies[kTableB] = std::move(proxy);
    Seed(kTableB, 11, {{kRequired, "r"}});
    Seed(kTableB, 12, {{kRequired, "r"}});
    Task task(137, 0, 0, 0);
    DBError err = 0;
    struct Case {
        int level;
        uint64_t record;
        bool skipsChecks;
        bool yielded;
        int asked;
    };
    const Case cases[] = {
        {1, 11, false, true, 0}, {2, 12, false, true, 1}, {2, 11, false, false, 1},
        {2, 11, true, true, 0},  {0, 12, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("level " + std::to_string(c.level) + ", record " + std::to_string(c.record));
        limited.mAccess->SetLevel(DBAccess::kView, c.level);
        limited.mAccess->mAsked = 0;
        DBRecordCursor record(*mUser, Key5(kTableB), Rid(c.record));
        if (c.skipsChecks) record.SetAccessFlags(DBCursor::kCursorNoRecordAccessCheck);
        ZRB::QueryEnv env(*mUser, nullptr, nullptr, true);
        ZRB::OneRowCursorIter one(env, &record);
        const bool setUp = one.Setup(task, err);
        EXPECT_EQ(c.level != 0, setUp);
        if (!setUp) continue;
        // Never before a reset once the row came.
        EXPECT_EQ(c.yielded, one.Next(task, err));
        EXPECT_FALSE(one.Next(task, err));
        one.Reset(task, err);
        EXPECT_EQ(c.yielded, one.Next(task, err));
        EXPECT_FALSE(one.Next(task, err));
        EXPECT_EQ(2 * c.asked, limited.mAccess->mAsked);
        EXPECT_EQ(0, int(err));
    }
}

}  // namespace
}  // namespace Quarn::TransactionTest
