// Table scans: restrictions turned into find requests; the cartesian product of the
// parents with a scan of the children under no, full and calculated record access against
// SQLite's CROSS JOIN; and restricted scans against SQL IN, which run once finds do.

#include "DBEngine/Find/ZRBScanIter.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "DBEngine/Calc/DBCalcNodes.h"
#include "DBEngine/Calc/DBDataArg.h"
#include "DBEngine/Find/DBFind.h"
#include "DBEngine/Find/ZRBCursorIter.h"
#include "DBEngine/Find/ZRBQueryEnv.h"
#include "DBEngine/Find/ZRBRidListResultIter.h"
#include "DBEngine/Find/ZRBStatement.h"
#include "DBEngine/Find/tests/JoinReference.h"
#include "DBEngine/Find/tests/JoinTestSupport.h"
#include "DBEngine/Schema/DBAccess.h"
#include "DBEngine/Sets/DBMetaTree.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Runtime/Task.h"

namespace Quarn::TransactionTest {
namespace {

using Key = HBKey<HBAbstractKey::kMaxLength>;

// Copies a key of whatever length into the longest type, so that both sides of a comparison have
// the same type as the keys in a criterion.
Key Of(const HBAbstractKey& bytes) {
    Key key{std::in_place, 0};
    key = bytes;
    return key;
}
using ZRB::Expr;
using ZRB::ScanCriterion;

// Record access by level; under a calculated level the records of even id are seen.
class EvenAccess : public DBAccess {
public:
    // Consulted under level 2 of the tests below. Without a cursor there is no id to judge, so
    // access is refused.
    bool HasRowAccess(Selector, const DBCursor* cursor) const override {
        return cursor && cursor->GetRowKey().GetSerialKeyValue() % 2 == 0;
    }
};

class AccessProxy : public SetTest::StoredTableProxy {
public:
    using StoredTableProxy::StoredTableProxy;
    // The same object is handed out on every call, so a level set by a test takes effect for the
    // scans that follow.
    RefCountedObjPtr<DBAccess> GetTableAccess() const override { return mAccess; }
    RefCountedObjPtr<DBAccess> mAccess{new EvenAccess};
};

// Collects each complete row of the chain as "parent child".
class PairCollector : public ZRB::QueryIter {
public:
    // The set is filled by reference while the environment runs and has to outlive it.
    PairCollector(ZRB::QueryEnv& env, uint16_t position, std::set<std::string>& rows)
        : QueryIter(env, KUnknown, position), mRows(rows) {}
    bool Reset(Task&, DBError&) override {
        // A row is noted on reset, not on a question, because the run resets the last iterator
        // once for each combination of rows before it.
        mRows.insert(std::to_string(Id(0)) + " " + std::to_string(Id(1)));
        return true;
    }
    // Yielding no row sends the run back to the scan for the next child, which is how the whole
    // product gets visited.
    bool Next(Task&, DBError&) override { return false; }

private:
    // The rows are read from the environment's shared cursors, so the parents must be at position
    // 0 and the scan at position 1, with the collector behind them.
    uint64_t Id(size_t i) const { return mEnv->mCursors[i]->mCursor->GetRowKey().GetSerialKeyValue(); }
    std::set<std::string>& mRows;
};

class ScanIters : public Joins {
protected:
    // The replacement proxy goes in after the base set-up, whose user and tables it needs. The
    // tables get a plain pointer and mProxies the ownership, so the pointers must be taken before
    // the move. Level 1 lets tests that do not care about access see every record.
    void SetUp() override {
        Joins::SetUp();
        auto proxy = std::make_unique<AccessProxy>(*mUser, Key5(kTableB));
        mAccessProxy = proxy.get();
        mTables->mProxies[kTableB] = proxy.get();
        mProxies[kTableB] = std::move(proxy);
        mAccessProxy->mAccess->SetLevel(DBAccess::kView, 1);
    }
    // The expected key is made the way an index would make it: the text is read as the field's own
    // type and then encoded for that type. A key built from another type could differ for the same
    // text.
    Key IndexKey(uint64_t field, const std::string& text) {
        DBField definition(*mUser, Key5(kTableB), Key5(field));
        DBData value;
        EXPECT_EQ(0, int(value.SetAsText(text, mUser->GetLocale(), definition.GetDataType())));
        Key key{std::in_place, 0};
        DBMetaTree::MakeIndexKey(key, value, definition.GetDataType(), nullptr);
        return key;
    }
    ZRB::FieldRef* Field(uint64_t field) {
        HBSerialKey<5> key{std::in_place, 0};
        // Field 0 stands for the record id: it becomes the unknown key, which the scan turns into
        // a range of record ids instead of index keys.
        key = field ? static_cast<const HBAbstractKey&>(Key5(field)) : KUnknown;
        return new ZRB::FieldRef(DBFieldSpec(Key5(kTableB), key, 1), nullptr);
    }
    // The caller must pass the new node to an owner, here a list, an expression or a unique_ptr.
    DBCalc* Number(long n) { return new DBConstantArg(mUser.get(), n, FixPt::kMinPrecision); }

    AccessProxy* mAccessProxy = nullptr;
    Task mTask{137, 0, 0, 0};
};

// Kind, flags and field in one text: "2/0/5" is a key range on kB with both ends excluded.
std::string Describe(const ScanCriterion& c) {
    return std::to_string(c.mKind) + "/" + std::to_string(int(c.mFlags)) + "/" +
           std::to_string(c.mFieldSpec.GetFieldKey().GetSerialKeyValue());
}

TEST_F(ScanIters, RestrictionsBecomeFindRequests) {
    ZRB::QueryEnv env(*mUser, nullptr, nullptr, true);
    // The scan is not appended to the environment, as building the requests needs no run; it stays
    // a local here.
    ZRB::ScanIter scan(env, Key5(kTableB), 1);
    // kA = (1, 3, 5), 4 < kB, record id >= 7, kA op 9.
    auto* list = new DBListArg;
    // A list on the right of an equality multiplies the requests: three elements give three
    // requests, and each repeats the criteria of the other restrictions. Criteria within a request
    // must hold together, while the requests are alternatives.
    for (long n : {1L, 3L, 5L}) list->AddArg(Number(n));
    // The scan gets plain pointers, so this vector has to live until the requests are built.
    std::vector<std::unique_ptr<Expr>> owned;
    owned.push_back(std::make_unique<Expr>(Expr::kEqual, Field(kA), list));
    owned.push_back(std::make_unique<Expr>(Expr::kLess, Number(4), Field(kB)));
    owned.push_back(std::make_unique<Expr>(Expr::kGreaterOrEqual, Field(0), Number(7)));
    // An operator the scan cannot turn into a criterion is left out without failing the rest, so
    // four restrictions give three criteria.
    owned.push_back(std::make_unique<Expr>(Expr::ExprType(9), Field(kA), Number(1)));
    for (const auto& e : owned) scan.mRestrictions.push_back(e.get());

    const std::vector<ZRB::ScanRequest> requests = scan.BuildRequests();
    ASSERT_EQ(3u, requests.size());
    const long elements[] = {1, 3, 5};
    for (size_t r = 0; r < 3; ++r) {
        SCOPED_TRACE("request " + std::to_string(r));
        const ZRB::ScanRequest& row = requests[r];
        ASSERT_EQ(3u, row.size());  // op 9 gives no criterion
        EXPECT_EQ("0/0/4", Describe(row[0]));
        EXPECT_EQ(IndexKey(kA, std::to_string(elements[r])), row[0].mBeginKey);
        // The constant on the left: kB greater than 4, up to the invalid entry excluded.
        EXPECT_EQ("2/0/5", Describe(row[1]));
        EXPECT_EQ(IndexKey(kB, "4"), row[1].mBeginKey);
        EXPECT_EQ(Of(DBMetaTree::KInvalidEntry), row[1].mEndKey);
        // Record ids from 7 on.
        EXPECT_EQ(std::to_string(ScanCriterion::kRowIdRange) + "/3/0", Describe(row[2]));
        EXPECT_EQ(7u, row[2].mBeginKey.GetSerialKeyValue());
        EXPECT_EQ(ScanCriterion::kLastRecordId, row[2].mEndKey.GetSerialKeyValue());
    }

    // Each operator, with the field on either side.
    struct Case {
        Expr::ExprType type;
        bool constantLeft;
        uint32_t kind;
        uint8_t flags;
        bool beginIsValue;  // else the null entry
        bool endIsValue;    // else the invalid entry (ranges only)
    };
    // With the constant on the left the comparison is mirrored: 6 >= kA is kA <= 6, a range from
    // the null entry up to and including 6, and 6 < kA is a range that starts after 6. Equality
    // and inequality read the same from both sides and need no mirroring.
    const Case cases[] = {
        {Expr::kEqual, false, ScanCriterion::kKeyMatch, 0, true, false},
        {Expr::kNotEqual, true, ScanCriterion::kKeyNotMatch, 0, true, false},
        {Expr::kLess, false, ScanCriterion::kKeyRange, 0, false, true},
        {Expr::kLessOrEqual, false, ScanCriterion::kKeyRange, ScanCriterion::kIncludeEnd, false, true},
        {Expr::kGreater, false, ScanCriterion::kKeyRange, 0, true, false},
        {Expr::kGreaterOrEqual, false, ScanCriterion::kKeyRange, ScanCriterion::kIncludeBegin, true, false},
        {Expr::kLess, true, ScanCriterion::kKeyRange, 0, true, false},
        {Expr::kGreaterOrEqual, true, ScanCriterion::kKeyRange, ScanCriterion::kIncludeEnd, false, true},
    };
    ZRB::Parameters none;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.type)) + (c.constantLeft ? " constant first" : ""));
        // The operands stay owned here and are only lent to the call, unlike those given to an
        // Expr.
        std::unique_ptr<DBCalc> field(Field(kA)), value(Number(6));
        ZRB::ScanRequest row;
        ZRB::ScanIter::SetupSingleFinder(*mUser, none, row, c.type, c.constantLeft ? value.get() : field.get(),
                                         c.constantLeft ? field.get() : value.get());
        ASSERT_EQ(1u, row.size());
        EXPECT_EQ(c.kind, row[0].mKind);
        EXPECT_EQ(int(c.flags), int(row[0].mFlags));
        EXPECT_EQ(c.beginIsValue ? IndexKey(kA, "6") : Of(DBMetaTree::KNullEntry), row[0].mBeginKey);
        // A match or mismatch is described by its begin key alone, so the end key is compared for
        // ranges only.
        if (c.kind == ScanCriterion::kKeyRange) {
            EXPECT_EQ(c.endIsValue ? IndexKey(kA, "6") : Of(DBMetaTree::KInvalidEntry), row[0].mEndKey);
        }
    }
}

// Every parent with every child the user may see: none, all, or those the access
// calculation accepts (even ids).
TEST_F(ScanIters, TheCartesianProductIsSQLitesCrossJoinUnderEachRecordAccess) {
    Reference reference;
    // Only the parents need a table of their own; the reference already has one for the children.
    reference.Exec("CREATE TABLE parent (id INTEGER PRIMARY KEY)");
    for (uint64_t p = 1; p <= 5; ++p) {
        Seed(kTableA, p, {{kA, std::to_string(p)}});
        reference.Exec("INSERT INTO parent VALUES (" + std::to_string(p) + ")");
    }
    // Of the ids 11 to 17 three are even, so five parents give 0, 35 and 15 pairs under levels 0,
    // 1 and 2.
    for (uint64_t c = 11; c <= 17; ++c) {
        Seed(kTableB, c, {{kA, std::to_string(c)}, {kRequired, "r"}});
        reference.Exec("INSERT INTO child VALUES (" + std::to_string(c) + ")");
    }
    struct Case {
        int level;
        const char* where;
    };
    const Case cases[] = {{0, "0"}, {1, "1"}, {2, "c.id % 2 = 0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE("record access " + std::to_string(c.level));
        // The level is set before the environment is made, so the scan's set-up already meets it.
        mAccessProxy->mAccess->SetLevel(DBAccess::kView, c.level);
        DBRecordSetPtr parents;
        ASSERT_EQ(0, int(parents.Reset(*mUser, Key5(kTableA))));
        // Declared before the environment, because the collector inside it keeps a reference to
        // the set.
        std::set<std::string> rows;
        ZRB::QueryEnv env(*mUser, nullptr, nullptr, true);
        env.AppendIterator(new ZRB::CursorIter(env, DBRowSetPtr(parents.Get()), 0));
        env.AppendIterator(new ZRB::ScanIter(env, Key5(kTableB), 1));
        env.AppendIterator(new PairCollector(env, 2, rows));
        EXPECT_EQ(0, int(env.Execute(mTask)));
        const std::set<std::string> expected =
            reference.Rows(std::string("SELECT p.id, c.id FROM parent p CROSS JOIN child c WHERE ") + c.where);
        EXPECT_EQ(expected, rows);
        if (c.level == 1) {
            // Guards against a comparison that holds because both sides are empty: 5 parents times
            // 7 children.
            EXPECT_EQ(35u, rows.size());
        }
    }
}

TEST_F(ScanIters, AScanOfAnEmptyTableYieldsNothing) {
    // One parent is needed so that the run gets to the scan at all; without it an empty result
    // would say nothing about the children.
    Seed(kTableA, 1, {});
    HBTempPosition node(mUser->GetTempFile());
    DBRidList result(node, KBegin, false);
    DBRecordSetPtr parents;
    ASSERT_EQ(0, int(parents.Reset(*mUser, Key5(kTableA))));
    ZRB::QueryEnv env(*mUser, nullptr, nullptr, true);
    env.AppendIterator(new ZRB::CursorIter(env, DBRowSetPtr(parents.Get()), 0));
    // The pointer is kept for the question below, but the environment owns the scan once it is
    // appended.
    auto* scan = new ZRB::ScanIter(env, Key5(kTableB), 1);
    env.AppendIterator(scan);
    env.AppendIterator(new ZRB::RidListResultIter(env, 2, 1, result));
    // An empty table is no error: the status is 0 before the run and the run itself answers 0.
    EXPECT_EQ(0, int(scan->Status()));
    EXPECT_EQ(0, int(env.Execute(mTask)));
    EXPECT_TRUE(result.IsClear());
}

// kA compared with three constants, and a constant on the left: SQL IN and its mirror.
TEST_F(ScanIters, RestrictedScansFindWhatSQLsInFinds) {
    Reference reference;
    for (uint64_t c = 11; c <= 30; ++c) {
        // The two remainders spread the values so that both conditions matter. Record 17 has kA 3
        // and kB 1 and meets the first case; record 15 has kA 1 but kB 3 and fails on kB.
        const std::string a = std::to_string(c % 7), b = std::to_string(c % 4);
        Seed(kTableB, c, {{kA, a}, {kB, b}, {kRequired, "r"}});
        reference.Exec("INSERT INTO child VALUES (" + std::to_string(c) + ")");
        // The reference keeps one row per record and field, which is why the queries name the
        // field as f and join two conditions through the id.
        reference.Value("cv", c, kA, a, true, true);
        reference.Value("cv", c, kB, b, true, true);
    }
    struct Case {
        bool inList;  // else 2 < kB
        const char* sql;
    };
    const Case cases[] = {
        {true, "SELECT id FROM cv WHERE f=4 AND v IN (1, 3, 5) AND id IN (SELECT id FROM cv WHERE f=5 AND v < 3)"},
        {false, "SELECT id FROM cv WHERE f=5 AND 2 < v"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        // A single parent, so the scan is run for one outer row and the result is the plain answer
        // of the restrictions.
        Seed(kTableA, 1, {});
        DBRecordCursor parent(*mUser, Key5(kTableA), Rid(1));
        HBTempPosition node(mUser->GetTempFile());
        DBRidList result(node, KBegin, false);
        // The expressions are declared before the environment and so outlive the scan that points
        // to them.
        std::vector<std::unique_ptr<Expr>> owned;
        if (c.inList) {
            auto* list = new DBListArg;
            for (long n : {1L, 3L, 5L}) list->AddArg(Number(n));
            // Gives three requests, one each for 1, 3 and 5, all with kB < 3. Together they must
            // yield 12, 17, 22, 24, 26 and 29.
            owned.push_back(std::make_unique<Expr>(Expr::kEqual, Field(kA), list));
            owned.push_back(std::make_unique<Expr>(Expr::kLess, Field(kB), Number(3)));
        } else {
            // The mirrored form of kB > 2, which leaves the records with kB 3: 11, 15, 19, 23 and
            // 27.
            owned.push_back(std::make_unique<Expr>(Expr::kLess, Number(2), Field(kB)));
        }
        DBRecordSetPtr parents;
        ASSERT_EQ(0, int(parents.Reset(*mUser, Key5(kTableA))));
        ZRB::QueryEnv env(*mUser, nullptr, nullptr, true);
        env.AppendIterator(new ZRB::CursorIter(env, DBRowSetPtr(parents.Get()), 0));
        auto* scan = new ZRB::ScanIter(env, Key5(kTableB), 1);
        for (const auto& e : owned) scan->mRestrictions.push_back(e.get());
        env.AppendIterator(scan);
        env.AppendIterator(new ZRB::RidListResultIter(env, 2, 1, result));
        ASSERT_EQ(0, int(env.Execute(mTask)));
        // Checked apart from the answer of the run, so that a find that was unavailable is not
        // mistaken for one that found the wrong records.
        EXPECT_NE(DBFind::kUnavailable, int(scan->GetFindError()));
        EXPECT_EQ(Show(reference.Select(c.sql)), Show(IdsOf(&result)));
    }
}

}  // namespace
}  // namespace Quarn::TransactionTest
