// Record-level access filtering of record-id lists: which access levels filter, the
// records a privilege set's calculation hides leaving the list (against std::set), and a
// stop (task or stopped file) emptying the whole list.

#include "DBEngine/Sets/DBRidList.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Schema/DBAccess.h"
#include "DBEngine/Schema/DBPrivileges.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sets/DBBitmap.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Tree/tests/TreeTestSupport.h"
#include "Support/Runtime/Task.h"
#include "Support/Runtime/Thread.h"

namespace Quarn {
namespace {

using Ids = std::set<uint64_t>;
using Allow = std::function<bool(uint64_t)>;

const HBSerialKey<5> kTable(129);
constexpr uint64_t B = DBBitmap::kBlockIds;

HBSerialKey<9> Rid(uint64_t id) { return HBSerialKey<9>(id); }

// NextAfter reads its start from the same key it writes the found id to, so each call resumes
// where the last one stopped. The walk begins at the KBegin key word, not at an id, and an empty
// list gives an empty set.
Ids Members(const DBAbstractRidList& list) {
    Ids ids;
    HBSerialKey<9> rid = DBRow::MakeKey(KBegin);
    while (list.NextAfter(rid, rid)) ids.insert(rid.GetSerialKeyValue());
    return ids;
}

// Access whose viewing calculation is a predicate on the record id; it notes what it was
// asked.
class ScriptedAccess : public DBAccess {
public:
    using DBAccess::DBAccess;
    // A question without a cursor, or for a selector other than viewing, is refused and leaves no
    // trace in mAsked. The id is noted before mAllow runs, so a predicate that reads mAsked.size()
    // counts the call it is answering.
    bool HasRowAccess(int selector, const DBCursor* cursor) const override {
        if (selector != kView || !cursor) return false;
        const uint64_t id = cursor->GetRowKey().GetSerialKeyValue();
        mAsked.push_back(id);
        return mAllow(id);
    }
    Allow mAllow = [](uint64_t) { return true; };
    mutable std::vector<uint64_t> mAsked;
};

// Shares its ScriptedAccess with the fixture, so the predicate a test sets and the ids it later
// inspects belong to the same object the filter reaches through this proxy.
class Proxy : public DBTableProxy {
public:
    Proxy(const DBFileUser& user, const HBSerialKey<5>& table, RefCountedObjPtr<ScriptedAccess> access)
        : DBTableProxy(user, table), mAccess(std::move(access)) {}
    // As the case table below uses them, viewing level 0 means no record, 1 all records and 2
    // limited by calculation. The default of 2 makes a fresh fixture filter.
    int GetRowAccessLevel(int selector) const override { return selector == DBAccess::kView ? mViewLevel : 1; }
    RefCountedObjPtr<DBAccess> GetTableAccess() const override { return RefCountedObjPtr<DBAccess>(mAccess.Get()); }
    int mViewLevel = 2;
    RefCountedObjPtr<ScriptedAccess> mAccess;
};

class Privileges : public DBPrivileges {
public:
    int GetFieldAccess(const HBSerialKey<5>&, const HBAbstractKey&) const override { return 3; }
    // Gives the viewing level when the user has no proxy for the table. It is set apart from the
    // proxy's level so that a test can tell which of the two was consulted.
    int GetRowAccessLevel(const HBSerialKey<5>&, int selector) const override {
        return selector == DBAccess::kView ? mViewLevel : 1;
    }
    int mViewLevel = 2;
};

class FileUser : public DBFileUser {
public:
    FileUser(DBFile* file) : DBFileUser(Locale(Locale::kEnglish), nullptr, file) {}
    bool HasGlobalAccess() const override { return mGlobal; }
    DBPrivilegesRef GetPrivileges() const override { return &mPrivileges; }
    // A null mProxy, or another table than kTable, means the user has no proxy. The pointer is
    // borrowed: the fixture owns the proxy.
    DBTableProxy* GetTableProxy(const HBSerialKey<5>& table) const override {
        return table == kTable ? mProxy : nullptr;
    }
    bool mGlobal = false;
    Privileges mPrivileges;
    DBTableProxy* mProxy = nullptr;
};

// Stops its task on the given call to Continue (0: never).
class StopHandler : public TaskHandler {
public:
    // The count is raised before the comparison, so the first call is 1 and a mStopAt of 0 is not
    // met. With mStopAt 5, four calls return true, the fifth returns false, and a sixth would
    // return true again.
    bool Continue(Task& task) override {
        EXPECT_EQ(task.mTaskID, 137);
        return ++mAsked != mStopAt;
    }
    int mStopAt = 0;
    int mAsked = 0;
};

class RidListAccess : public TreeTest::TreeFileTest {
protected:
    // The order follows the dependencies: the base opens mFile, the root position and DBFile are
    // built on it, the user on the DBFile, and the access and proxy on the user. The thread's
    // handler is saved before being replaced, since it outlives this fixture.
    void SetUp() override {
        TreeTest::TreeFileTest::SetUp();
        mRoot = std::make_unique<HBPosition>(mFile.get(), KNull);
        mDBFile = std::make_unique<DBFile>(mFile.get());
        mUser = new FileUser(mDBFile.get());
        mAccess = new ScriptedAccess(*mUser, kTable);
        mProxy = std::make_unique<Proxy>(*mUser, kTable, mAccess);
        mUser->mProxy = mProxy.get();
        mList = std::make_unique<DBRidList>(*mRoot, TreeTest::Key({"found"}), true);
        mPreviousHandler = Thread::CurrentThread()->mTaskHandler;
        Thread::CurrentThread()->mTaskHandler = &mHandler;
    }
    // The thread's handler goes back first, so that the thread keeps no pointer to mHandler once
    // the fixture is gone. The rest is released in reverse order of building, ahead of the base's
    // own teardown of the file.
    void TearDown() override {
        Thread::CurrentThread()->mTaskHandler = mPreviousHandler;
        mList.reset();
        mProxy.reset();
        mAccess = nullptr;
        mUser = nullptr;
        mDBFile.reset();
        mRoot.reset();
        TreeTest::TreeFileTest::TearDown();
    }
    void Fill(const Ids& ids) {
        for (uint64_t id : ids) mList->Add(Rid(id));
    }

    std::unique_ptr<HBPosition> mRoot;
    std::unique_ptr<DBFile> mDBFile;
    RefCountedObjPtr<FileUser> mUser;
    RefCountedObjPtr<ScriptedAccess> mAccess;
    std::unique_ptr<Proxy> mProxy;
    std::unique_ptr<DBRidList> mList;
    StopHandler mHandler;
    TaskHandler* mPreviousHandler = nullptr;
};

// Neighbours at the start, both sides of the edge between blocks 0 and 1, and an id in block 3
// with block 2 left empty, so a filter has to cross an edge and a gap.
const Ids kSample = {1, 2, 3, 4, 9, B - 1, B, B + 1, 3 * B + 5};
const Allow kOdd = [](uint64_t id) { return id % 2 == 1; };

TEST_F(RidListAccess, OnlyViewingLimitedByACalculationFilters) {
    struct Case {
        const char* name;
        bool global;
        int proxyLevel;      // -1: no proxy
        int privilegeLevel;  // asked without a proxy
        bool filters;
    };
    // Where a proxy exists, the two levels differ in whether they would filter, except under
    // global access. "All records viewable" pairs proxy level 1 with privilege level 2: a filter
    // that asked the privilege set in spite of the proxy would remove ids and fail.
    const Case cases[] = {
        {"global access", true, 2, 2, false},
        {"all records viewable", false, 1, 2, false},
        {"no record viewable", false, 0, 2, false},
        {"limited by calculation", false, 2, 1, true},
        {"no proxy, privilege set limits by calculation", false, -1, 2, true},
        {"no proxy, all records viewable", false, -1, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mList->Clear();
        Fill(kSample);
        mAccess->mAsked.clear();
        mAccess->mAllow = kOdd;
        mUser->mGlobal = c.global;
        mUser->mPrivileges.mViewLevel = c.privilegeLevel;
        mProxy->mViewLevel = c.proxyLevel;
        mUser->mProxy = c.proxyLevel < 0 ? nullptr : mProxy.get();
        mList->FilterByAccess(*mUser, kTable);
        Ids expected = kSample;
        if (c.filters && c.proxyLevel >= 0) std::erase_if(expected, [](uint64_t id) { return !kOdd(id); });
        // Without a proxy the engine's own access refuses what a calculation limits.
        if (c.filters && c.proxyLevel < 0) expected.clear();
        EXPECT_EQ(Members(*mList), expected);
        if (c.filters && c.proxyLevel >= 0) {
            // Every id is asked once, in order, with the cursor on it.
            EXPECT_EQ(mAccess->mAsked, std::vector<uint64_t>(kSample.begin(), kSample.end()));
        } else {
            // Holds without a proxy too, even when the list is emptied: the scripted access is
            // reachable only through the proxy.
            EXPECT_TRUE(mAccess->mAsked.empty());
        }
    }
}

// Random lists and predicates against std::set: the walk goes on after each removal,
// across blocks and runs of removed ids.
TEST_F(RidListAccess, FilteredListMatchesTheModel) {
    const unsigned seed = 39;
    std::mt19937 random(seed);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
        Ids ids;
        const int n = int(random() % 400);
        // Ids run from 1 to 4 * B, so 0 is never drawn. Repeats collapse in the set, which may end
        // up with fewer than n of them.
        for (int i = 0; i < n; ++i) ids.insert(1 + random() % (4 * B));
        // A run of neighbours, so that consecutive ids go.
        for (uint64_t id = B - 20; id < B + 20; ++id) ids.insert(id);
        const unsigned modulus = 2 + random() % 5;
        // Scatters the refusals instead of following a plain pattern in the ids, and refuses
        // neighbours together at times. With modulus 2, id 1 gives 20737779, odd, and stays; ids 2
        // and 3 give 41475558 and 62213338, both even, and go.
        const Allow allow = [modulus](uint64_t id) { return (id * 2654435761u >> 7) % modulus != 0; };
        mList->Clear();
        Fill(ids);
        mAccess->mAllow = allow;
        // Relies on the fixture's defaults: no global access, and a proxy whose viewing level is
        // 2.
        mList->FilterByAccess(*mUser, kTable);
        std::erase_if(ids, [&](uint64_t id) { return !allow(id); });
        EXPECT_EQ(Members(*mList), ids);
        // The count is checked apart from the walk, so a removal that leaves the count behind is
        // noticed.
        EXPECT_EQ(mList->GetCount(), static_cast<long long>(ids.size()));
    }
}

TEST_F(RidListAccess, AStopEmptiesTheWholeList) {
    struct Case {
        const char* name;
        int stopAtCall;      // the task's Continue that answers stop; 0: never
        int stopFileAtCall;  // the access call after which the file is stopped; 0: never
        bool stoppedBefore;
    };
    const Case cases[] = {
        {"task cancelled at the first record", 1, 0, false},
        {"task cancelled midway", 5, 0, false},
        {"file stopped before", 0, 0, true},
        {"file stopped midway", 0, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mList->Clear();
        Fill(kSample);
        // The handler is shared by the cases, so its call count and cancelled state start afresh;
        // otherwise a stop in one case would reach into the next.
        mHandler.mAsked = 0;
        mHandler.mStopAt = c.stopAtCall;
        mHandler.mCancelled = false;
        mDBFile->SetStatusFlags(c.stoppedBefore ? DBFile::kStatusUnavailable : 0);
        mAccess->mAsked.clear();
        // Every record is allowed, so only the stop can account for an empty list. For
        // stopFileAtCall 3, ids 1 and 2 pass, and the flag goes up while id 3 is being answered,
        // still with true. The lambda refers to the loop's c, so it must not be called after its
        // iteration.
        mAccess->mAllow = [&](uint64_t) {
            if (c.stopFileAtCall && int(mAccess->mAsked.size()) == c.stopFileAtCall)
                mDBFile->SetStatusFlags(DBFile::kStatusUnavailable);
            return true;
        };
        mList->FilterByAccess(*mUser, kTable);
        // Ids already allowed before the stop must be gone as well: a partly filtered list would
        // still hold records nobody had checked.
        EXPECT_TRUE(mList->IsClear());
        EXPECT_EQ(Members(*mList), Ids{});
    }
    // Teardown then runs with the file available again and a handler that does not stop.
    mDBFile->SetStatusFlags(0);
    mHandler.mStopAt = 0;
    mHandler.mCancelled = false;
}

}  // namespace
}  // namespace Quarn
