// Related sets: a parent table and a child table joined through two occurrences, with a
// join scripted on equal key fields by brute force and a filter solved from the test's own
// values. Every set read back is compared with the brute-force join, filtered and sorted,
// and the joins are counted, so that a stored set is seen to be reused exactly while the
// source record's modification count and every stamp hold.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Calc/DBCalcNodes.h"
#include "DBEngine/Calc/DBDataArg.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Find/DBQuery.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Locks/tests/ScriptedLockManager.h"
#include "DBEngine/Schema/DBRelationCatalog.h"
#include "DBEngine/Schema/tests/GraphTestSupport.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sets/DBRelatedSet.h"
#include "DBEngine/Sets/DBSortSpec.h"
#include "DBEngine/Sets/DBSummary.h"
#include "DBEngine/Sets/tests/SetTestSupport.h"
#include "DBEngine/Values/DBData.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Runtime/Task.h"
#include "Support/Runtime/Thread.h"

namespace Quarn::SetTest {
namespace {

using Ids = std::vector<uint64_t>;

// Child records whose key equals the parent's, computed from the test's own values.
class ScriptedJoin : public DBQuery {
public:
    DBError PerformJoin(DBRelatedSet& set) override {
        ++mJoins;
        if (mFail != 0) return mFail;
        const DBCursor* source = set.GetParentCursor();
        if (!source) return 101;
        const auto parent = mParentKeys->find(source->GetRowKey().GetSerialKeyValue());
        int added = 0;
        for (const auto& [id, child] : *mChildren) {
            if (parent == mParentKeys->end() || child.first != parent->second) continue;
            // A stopped join keeps what it found so far.
            if (mStopAfter >= 0 && added == mStopAfter) return 1;
            set.GetEditableRowIdList()->Add(Rid(id));
            ++added;
        }
        return 0;
    }

    const std::map<uint64_t, long>* mParentKeys = nullptr;
    const std::map<uint64_t, std::pair<long, long>>* mChildren = nullptr;  // id -> (key, value)
    int mJoins = 0;
    int mFail = 0;
    int mStopAfter = -1;
};

// Goes on for a number of steps, then stops.
class StoppingHandler : public TaskHandler {
public:
    explicit StoppingHandler(int goOnFor) : mLeft(goOnFor) {}
    bool Continue(Task&) override { return mLeft-- > 0; }
    int mLeft;
};

class RelatedSets : public SetFile {
protected:
    static constexpr uint64_t kKey = 1, kValue = 2, kTotal = 10;
    static HBSerialKey<5> Child() { return OtherTable(); }

    void SetUp() override {
        SetFile::SetUp();
        mChildProxy = std::make_unique<StoredTableProxy>(*mUser, Child());
        mTestUser->mProxyOf = [this](const HBSerialKey<5>& table) -> DBTableProxy* {
            if (table == Table() || table == mParentOcc) return mProxy.get();
            return mChildProxy.get();  // every other occurrence here is one of the child table
        };
        StoreField(kKey, {DBField::kNormal, kDBNumber});
        StoreField(kKey, {DBField::kNormal, kDBNumber}, Child());
        StoreField(kValue, {DBField::kNormal, kDBNumber}, Child());
        mParentOcc = AddOccurrence(Table());
        mChildOcc = AddOccurrence(Child());
        mRelation = Relate(mParentOcc, mChildOcc);
        mJoin.mParentKeys = &mParentKeys;
        mJoin.mChildren = &mChildren;
        mPreviousQuery = DBQuery::Install(&mJoin);
        ASSERT_EQ(0, int(mParents.Reset(*mUser, mParentOcc, *mProxy)));
    }
    void TearDown() override {
        DBData::ClearCachedTempBuffers();  // the filter pass's buffer goes back to the pool
        DBQuery::Install(mPreviousQuery);
        mParents = nullptr;
        mTestUser->mProxyOf = nullptr;
        mChildProxy.reset();
        SetFile::TearDown();
    }

    HBSerialKey<5> AddOccurrence(const HBSerialKey<5>& table) {
        HBSerialKey<5> key{std::in_place, 0};
        EXPECT_EQ(0, int(SchemaTest::MakeOccurrence(*mUser, table, key)));
        return key;
    }
    HBSerialKey<5> Relate(const HBSerialKey<5>& left, const HBSerialKey<5>& right) {
        HBSerialKey<5> key{std::in_place, 0};
        EXPECT_EQ(0, int(SchemaTest::MakeRelationship(*mUser, left, right, key)));
        return key;
    }
    void SetRelationOptions(uint32_t options) {
        ASSERT_TRUE(SchemaTest::StoreRelationOptions(*mUser, mStorage.get(), mRelation, options));
    }

    void PutNumber(const HBSerialKey<5>& table, uint64_t id, uint64_t field, long value) {
        HBPosition root;
        ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        HBKey<32> path{std::in_place, 0};
        path.Concat(table, KItems, Rid(id));
        HBPosition record(root, path);
        DBData data;
        ASSERT_EQ(0, int(data.SetAsText(std::to_string(value), mUser->GetLocale(), kDBNumber)));
        HBKey<HBAbstractKey::kMaxLength> key;
        DBFieldSpec(table, FieldKey(field), 1).GetFieldRepetitionKey(key);
        ASSERT_EQ(0, int(data.Save(*mUser, record, key, kDBNumber, table)));
    }
    void Parent(uint64_t id, long key) {
        PutNumber(Table(), id, kKey, key);
        mProxy->mMaster->Add(Rid(id));
        mParentKeys[id] = key;
    }
    void ChildRecord(uint64_t id, long key, long value) {
        PutNumber(Child(), id, kKey, key);
        PutNumber(Child(), id, kValue, value);
        mChildProxy->mMaster->Add(Rid(id));
        mChildren[id] = {key, value};
    }
    // The parent record was modified: its key and its modification count.
    void EditParent(uint64_t id, long key) {
        PutNumber(Table(), id, kKey, key);
        mParentKeys[id] = key;
        HBKey<32> path{std::in_place, 0};
        path.Concat(Table(), KItems, Rid(id));
        HBPosition record(mStorage.get(), path);
        HBSerialKey<9> count;
        if (record.Get(KModCount, count, 10) == HBPosition::kNoEntry || !count.IsValidSerialKey()) count = KBegin;
        ASSERT_TRUE(count.IncrementSerialKey(1));
        ASSERT_TRUE(record.Put(KModCount, count));
        record.Disassociate();
        mProxy->IncrementDataModCount();
    }
    // A child record's values changed in a committed transaction.
    void EditChild(uint64_t id, long key, long value) {
        PutNumber(Child(), id, kKey, key);
        PutNumber(Child(), id, kValue, value);
        mChildren[id] = {key, value};
        mChildProxy->IncrementDataModCount();
    }

    DBRecordCursor Source(uint64_t parent) const { return DBRecordCursor(mParents, Rid(parent)); }
    DBSortSpec ByValue(bool descending) const {
        DBSortSpec spec;
        DBSortSpec::Entry entry;
        entry.mFieldSpec = DBFieldSpec(mChildOcc, FieldKey(kValue), 1);
        entry.mSortOrder = descending ? DBSortSpec::kDescending : DBSortSpec::kAscending;
        spec.mVector.push_back(entry);
        return spec;
    }
    static Ids Walk(const DBRelatedSetPtr& set) {
        Ids ids;
        std::unique_ptr<DBCursor> cursor = set->MakeCursor();
        while (cursor->GetNext() && ids.size() < 100000) ids.push_back(cursor->GetRowKey().GetSerialKeyValue());
        return ids;
    }
    // The brute-force join of a parent, filtered (0 none, 1 even values, 2 odd) and sorted
    // by value (0 none, 1 ascending, 2 descending; equal values in record-id order).
    Ids Expected(uint64_t parent, int filter, int sort) const {
        Ids ids;
        for (const auto& [id, child] : mChildren) {
            if (child.first != mParentKeys.at(parent)) continue;
            if (filter != 0 && (child.second % 2 == 0) != (filter == 1)) continue;
            ids.push_back(id);
        }
        if (sort != 0)
            std::stable_sort(ids.begin(), ids.end(), [&](uint64_t a, uint64_t b) {
                const long x = mChildren.at(a).second, y = mChildren.at(b).second;
                return sort == 1 ? x < y : x > y;
            });
        return ids;
    }
    HBPosition Root() const { return TempRoot(); }
    HBKey<64> SetKey(const DBCursor& cursor, const DBSortSpec* sort = nullptr, const DBCalcFormula* filter = nullptr,
                     short repetition = 0) const {
        HBKey<64> key{std::in_place, 0};
        EXPECT_TRUE(DBRelatedSet::MakeSetKey(cursor, mChildOcc, sort, filter, repetition, key));
        return key;
    }

    LockTest::ScriptedLockManager mLocks;
    std::unique_ptr<StoredTableProxy> mChildProxy;
    HBSerialKey<5> mParentOcc{std::in_place, 0};
    HBSerialKey<5> mChildOcc{std::in_place, 0};
    HBSerialKey<5> mRelation{std::in_place, 0};
    DBRecordSetPtr mParents;
    std::map<uint64_t, long> mParentKeys;
    std::map<uint64_t, std::pair<long, long>> mChildren;
    ScriptedJoin mJoin;
    // Filters by the child's value: "even", "odd", or "fail" (a stream that cannot be
    // evaluated).
    DBCalcFormula Formula(const std::string& what) const {
        std::string bytes;
        if (what == "fail") {
            bytes = std::string{char(127), char(0x03), char(0xE9)};
        } else {
            DBData two, rest;
            two.SetAsNumber(FixPt(2, 16), kDBNumber);
            rest.SetAsNumber(FixPt(what == "even" ? 0 : 1, 16), kDBNumber);
            const DBOperation test(68, new DBOperation(43, new DBFieldRefArg(DBFieldSpec(mChildOcc, HBSerialKey<5>(kValue), 1), 0),
                                                       new DBDataArg(two)),
                                   new DBDataArg(rest));
            StringSwapStream out;
            EXPECT_EQ(int(test.WriteAsPolish(out)), 0);
            bytes = out.str();
        }
        return DBCalcFormula(*mUser, mChildOcc, std::basic_string<unsigned char>(bytes.begin(), bytes.end()));
    }
    DBQuery* mPreviousQuery = nullptr;
};

// ---- the model ----

// Random edits of parents, children and their keys, schema notices, flushes and open
// transactions against portals with and without sort and filter and on a repetition: every
// set read through Reset is the brute-force join, filtered and sorted (or, while an open
// transaction holds it, what it held), and a join runs exactly when the model says the
// stored set went stale.
TEST_F(RelatedSets, ModelOfStampsFlushesAndTransactions) {
    // A fixed seed, so that a run's verdict does not depend on its luck; QX_SEED replays a
    // printed seed or tries another.
    const char* given = std::getenv("QX_SEED");
    const unsigned seed = given ? unsigned(std::strtoul(given, nullptr, 10)) : 20261219u;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    auto pick = [&](int n) { return int(random() % unsigned(n)); };

    constexpr int kParents = 4, kKeys = 4;
    for (uint64_t p = 1; p <= kParents; ++p) Parent(p, long(p % kKeys));
    for (uint64_t c = 100; c < 130; ++c) ChildRecord(c, pick(kKeys), pick(20));

    struct Variant {
        int filter;  // 0 none, 1 even, 2 odd
        int sort;    // 0 none, 1 ascending, 2 descending
        short repetition;
    };
    const Variant variants[] = {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}, {1, 0, 0}, {2, 1, 0}, {0, 0, 2}};
    const DBCalcFormula filters[] = {Formula("none"), Formula("even"), Formula("odd")};
    const DBSortSpec sorts[] = {DBSortSpec(), ByValue(false), ByValue(true)};

    struct State {
        bool valid = false;
        bool held = false;
        Ids frozen;
    };
    std::map<std::pair<uint64_t, int>, State> cache;
    std::optional<DBTransaction> transaction;
    int expectedJoins = 0, reads = 0;

    auto read = [&](uint64_t parent, int v) -> DBRelatedSetPtr {
        ++reads;
        const Variant& variant = variants[v];
        State& state = cache[{parent, v}];
        const DBRecordCursor source = Source(parent);
        DBRelatedSetPtr set;
        const DBError error = set.Reset(source, mChildOcc, variant.sort ? &sorts[variant.sort] : nullptr,
                                        variant.filter ? &filters[variant.filter] : nullptr, variant.repetition);
        EXPECT_EQ(0, int(error));
        if (error != 0) return set;
        const bool heldNow = state.held && transaction;
        if (!state.valid && !heldNow) ++expectedJoins;
        EXPECT_EQ(expectedJoins, mJoin.mJoins) << "parent " << parent << " variant " << v;
        expectedJoins = mJoin.mJoins;  // one miscount is reported once
        const Ids rows = Walk(set);
        if (heldNow) {
            EXPECT_EQ(rows, state.frozen);
        } else {
            EXPECT_EQ(rows, Expected(parent, variant.filter, variant.sort)) << "parent " << parent << " variant " << v;
            state.valid = true;
            state.held = false;
        }
        return set;
    };
    auto invalidate = [&](auto&& which, bool evenHeld) {
        for (auto& [key, state] : cache) {
            if (!which(key.first)) continue;
            if (state.held && !evenHeld) continue;
            state.valid = false;
            state.held = false;
        }
    };
    auto all = [](uint64_t) { return true; };

    for (int step = 0; step < 600; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        const uint64_t parent = uint64_t(1 + pick(kParents));
        // Reads most often, so that stored sets get the chance to be reused.
        const int op = pick(20);
        switch (op < 12 ? 0 : op == 19 ? 3 : op - 9) {
            case 0:
                read(parent, pick(int(std::size(variants))));
                break;
            case 3: {  // a child's key or value changes
                const uint64_t child = uint64_t(100 + pick(30));
                EditChild(child, pick(kKeys), pick(20));
                invalidate(all, false);
                if (pick(2) == 0) {
                    // The key field's dependency flush drops the relationship's sets.
                    DBRelatedSet::Flush(*mUser, mParentOcc, mChildOcc, nullptr, false);
                    invalidate(all, true);
                }
                break;
            }
            case 4:  // the parent record changes
                EditParent(parent, pick(kKeys));
                invalidate([&](uint64_t p) { return p == parent; }, true);
                break;
            case 5: {  // a schema notice: the catalogs change as a whole
                HBKey<2> everything{std::in_place, 0};
                mUser->NotifyCatalogChange(everything, false);
                invalidate(all, false);
                break;
            }
            case 6: {  // a window refresh flushes the file user's sets
                std::set<uint64_t> kept;
                if (transaction)
                    for (auto& [key, state] : cache)
                        if (state.held) kept.insert(key.first);
                DBRelatedSet::Flush(*mUser);
                invalidate([&](uint64_t p) { return !kept.count(p); }, true);
                break;
            }
            case 7: {  // one record's sets are flushed
                const HBSerialKey<9> rid = Rid(parent);
                DBRelatedSet::Flush(*mUser, mParentOcc, mChildOcc, &rid, false);
                invalidate([&](uint64_t p) { return p == parent; }, true);
                break;
            }
            case 8: {  // an open transaction takes up a set's pending changes
                if (!transaction) {
                    transaction.emplace();
                    mSession.AddTransaction(*transaction);
                }
                const int v = pick(int(std::size(variants)));
                DBRelatedSetPtr set = read(parent, v);
                set->AddDependency(*transaction);
                State& state = cache[{parent, v}];
                state.held = true;
                state.frozen = Walk(set);
                break;
            }
            case 9:  // the transaction ends
                if (transaction) {
                    mSession.RemoveTransaction(*transaction);
                    transaction.reset();
                    for (auto& [key, state] : cache)
                        if (state.held) state = State{};
                }
                break;
        }
        if (HasFatalFailure()) return;
        EXPECT_EQ(expectedJoins, mJoin.mJoins) << "a join outside a read";
        expectedJoins = mJoin.mJoins;
    }
    if (transaction) mSession.RemoveTransaction(*transaction);
    // Both roads were taken: stored sets reused and sets joined again.
    EXPECT_GT(mJoin.mJoins, 10);
    EXPECT_LT(mJoin.mJoins + 20, reads);
}

// ---- keys ----

// Equal sort and filter share a set, different ones do not, a repetition ignores both, and
// full and limited access never share.
TEST_F(RelatedSets, VariantKeysNameTheSetsThatMayBeShared) {
    Parent(1, 0);
    const DBRecordCursor source = Source(1);
    const DBSortSpec up = ByValue(false), down = ByValue(true);
    const DBCalcFormula even = Formula("even"), evenCopy = Formula("even"), odd = Formula("odd");
    struct Side {
        const DBSortSpec* sort;
        const DBCalcFormula* filter;
        short repetition;
        bool limited;
    };
    const struct {
        const char* what;
        Side a, b;
        bool shared;
    } cases[] = {
        {"same sort and filter", {&up, &even, 0, false}, {&up, &evenCopy, 0, false}, true},
        {"neither", {nullptr, nullptr, 0, false}, {nullptr, nullptr, 0, false}, true},
        {"other sort", {&up, &even, 0, false}, {&down, &even, 0, false}, false},
        {"other filter", {&up, &even, 0, false}, {&up, &odd, 0, false}, false},
        {"sort against none", {&up, nullptr, 0, false}, {nullptr, nullptr, 0, false}, false},
        {"filter against none", {nullptr, &even, 0, false}, {nullptr, nullptr, 0, false}, false},
        {"a repetition ignores both", {&up, &even, 2, false}, {&down, nullptr, 2, false}, true},
        {"other repetitions", {nullptr, nullptr, 2, false}, {nullptr, nullptr, 3, false}, false},
        {"full against limited access", {nullptr, nullptr, 0, false}, {nullptr, nullptr, 0, true}, false},
        {"limited against limited", {&up, nullptr, 0, true}, {&up, nullptr, 0, true}, true},
        {"full against limited on a repetition", {nullptr, nullptr, 2, false}, {nullptr, nullptr, 2, true}, false},
    };
    FieldTest::CountingPrivileges limited;
    auto key = [&](const Side& side) {
        mTestUser->mGlobal = !side.limited;
        mTestUser->mPrivileges = side.limited ? &limited : nullptr;
        const HBKey<64> made = SetKey(source, side.sort, side.filter, side.repetition);
        mTestUser->mGlobal = true;
        mTestUser->mPrivileges = nullptr;
        return made;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(key(c.a) == key(c.b), c.shared);
    }
}

// The key's bytes: KJoinResults, both occurrences, the source record, then the variant with
// the top bit of its first byte inverted for a set built without access filtering.
TEST_F(RelatedSets, SetKeysAreLaidOutByteForByte) {
    Parent(7, 0);
    const DBRecordCursor source = Source(7);
    HBKey<64> prefix{std::in_place, 0};
    ASSERT_TRUE(prefix.Concat(KJoinResults, mParentOcc, mChildOcc, Rid(7)));
    auto tail = [&](const HBKey<64>& key) {
        EXPECT_TRUE(key.Contains(prefix));
        return std::vector<unsigned char>(key.Bytes() + 1 + prefix.Length(), key.Bytes() + 1 + key.Length());
    };
    using Bytes = std::vector<unsigned char>;
    FieldTest::CountingPrivileges limited;
    // Full access: the bit inverted.
    EXPECT_EQ(tail(SetKey(source)), (Bytes{1, 0x80}));
    EXPECT_EQ(tail(SetKey(source, nullptr, nullptr, 0x0102)), (Bytes{2, 0x81, 0x02}));
    mTestUser->mGlobal = false;
    mTestUser->mPrivileges = &limited;
    EXPECT_EQ(tail(SetKey(source)), (Bytes{1, 0x00}));
    EXPECT_EQ(tail(SetKey(source, nullptr, nullptr, 0x0102)), (Bytes{2, 0x01, 0x02}));
    const DBSortSpec up = ByValue(false);
    const Bytes filteredDigest = tail(SetKey(source, &up));
    // A cursor whose switches turn access checks off counts as unfiltered.
    source.SetAccessFlags(short(DBCursor::kCursorNoRecordAccessCheck | DBCursor::kCursorNoFieldAccessCheck));
    const Bytes unfilteredDigest = tail(SetKey(source, &up));
    mTestUser->mGlobal = true;
    mTestUser->mPrivileges = nullptr;
    ASSERT_EQ(filteredDigest.size(), 17u);
    EXPECT_EQ(filteredDigest[0], 16);
    Bytes flipped = filteredDigest;
    flipped[1] ^= 0x80;
    EXPECT_EQ(unfilteredDigest, flipped);
}

// ---- failures ----

// A join that fails leaves nothing stored under the set key and answers its error; without
// a query kernel the join is refused the same way, never passed off as no records.
TEST_F(RelatedSets, AFailedJoinLeavesNothingStored) {
    Parent(1, 0);
    ChildRecord(100, 0, 1);
    const DBRecordCursor source = Source(1);
    const HBKey<64> key = SetKey(source);
    for (int failure : {8, 20603}) {
        SCOPED_TRACE(failure);
        mJoin.mFail = failure;
        DBRelatedSetPtr set;
        EXPECT_EQ(failure, int(set.Reset(source, mChildOcc, nullptr, nullptr, 0)));
        EXPECT_EQ(Root().Get(key), HBPosition::kNoEntry);
        EXPECT_FALSE(set->IsCurrent(source.GetModCount()));
        EXPECT_TRUE(Walk(set).empty());
    }
    mJoin.mFail = 0;
    DBQuery::Install(nullptr);
    // The default engine refuses a relationship without join predicates.
    DBRelatedSetPtr refused;
    EXPECT_EQ(103, int(refused.Reset(source, mChildOcc, nullptr, nullptr, 0)));
    EXPECT_EQ(Root().Get(key), HBPosition::kNoEntry);
    DBQuery::Install(&mJoin);
    // Once the join succeeds the set, still held from its failure, is filled and stored.
    DBRelatedSetPtr set;
    ASSERT_EQ(0, int(set.Reset(source, mChildOcc, nullptr, nullptr, 0)));
    EXPECT_EQ(Walk(set), (Ids{100}));
    EXPECT_NE(Root().Get(key), HBPosition::kNoEntry);
}

// No relationship leads from the source to the occurrence: 103 and an empty set.
TEST_F(RelatedSets, NoRelationshipPathAnswers103) {
    Parent(1, 0);
    const HBSerialKey<5> lonely = AddOccurrence(Child());
    DBRelatedSetPtr set;
    EXPECT_EQ(DBRelatedSet::kNoRelationPath, int(set.Reset(Source(1), lonely, nullptr, nullptr, 0)));
    EXPECT_EQ(mJoin.mJoins, 0);
    EXPECT_TRUE(Walk(set).empty());
}

// A stopped join keeps the rows found so far, stamped and filtered like a whole result; a
// stopped filter pass leaves the set empty; formulas that cannot be solved at all refuse
// the set instead of filtering every record out.
TEST_F(RelatedSets, StoppedJoinsStoppedFiltersAndUnsolvableFormulas) {
    Parent(1, 0);
    for (uint64_t c = 100; c < 110; ++c) ChildRecord(c, 0, long(c));
    const DBRecordCursor source = Source(1);

    mJoin.mStopAfter = 4;
    DBRelatedSetPtr part;
    EXPECT_EQ(1, int(part.Reset(source, mChildOcc, nullptr, nullptr, 0)));
    EXPECT_EQ(Walk(part), (Ids{100, 101, 102, 103}));
    part = nullptr;
    mJoin.mStopAfter = -1;

    const DBCalcFormula even = Formula("even");
    StoppingHandler stopper(3);
    Thread* thread = Thread::CurrentThread();
    TaskHandler* before = thread->mTaskHandler;
    thread->mTaskHandler = &stopper;
    DBRelatedSetPtr stopped;
    const DBError error = stopped.Reset(source, mChildOcc, nullptr, &even, 0);
    thread->mTaskHandler = before;
    EXPECT_EQ(0, int(error));
    EXPECT_TRUE(Walk(stopped).empty());
    stopped = nullptr;

    const DBCalcFormula failing = Formula("fail");
    DBRelatedSetPtr none;
    EXPECT_EQ(0, int(none.Reset(source, mChildOcc, nullptr, &failing, 0)));
    EXPECT_TRUE(Walk(none).empty());  // a failed evaluation does not pass a record

}

// ---- flushes ----

// Without an open transaction the whole cache goes; with one, the record whose set the
// transaction holds keeps its entry and the others go.
TEST_F(RelatedSets, FlushOfAFileUserKeepsWhatAnOpenTransactionHolds) {
    Parent(1, 0);
    Parent(2, 1);
    ChildRecord(100, 0, 1);
    ChildRecord(101, 1, 2);
    auto fill = [&](uint64_t parent) {
        DBRelatedSetPtr set;
        EXPECT_EQ(0, int(set.Reset(Source(parent), mChildOcc, nullptr, nullptr, 0)));
        return set;
    };
    HBKey<32> pair{std::in_place, 0};
    pair.Concat(KJoinResults, mParentOcc, mChildOcc);
    auto stored = [&](uint64_t parent) {
        HBKey<48> key{std::in_place, 0};
        key.Concat(pair, Rid(parent));
        return Root().Get(key) != HBPosition::kNoEntry;
    };

    fill(1);
    fill(2);
    DBRelatedSet::Flush(*mUser);
    EXPECT_EQ(Root().Get(KJoinResults), HBPosition::kNoEntry);

    DBTransaction transaction;
    mSession.AddTransaction(transaction);
    fill(1)->AddDependency(transaction);
    fill(2);
    EXPECT_TRUE(DBRelatedSet::IsHeldByTransaction(*mUser, fill(1)->GetPosition()));
    DBRelatedSet::Flush(*mUser);
    EXPECT_TRUE(stored(1));
    EXPECT_FALSE(stored(2));
    // While the transaction is open the held set is current whatever its table does.
    mChildProxy->IncrementDataModCount();
    const int joins = mJoin.mJoins;
    fill(1);
    EXPECT_EQ(mJoin.mJoins, joins);
    mSession.RemoveTransaction(transaction);
    EXPECT_FALSE(DBRelatedSet::IsHeldByTransaction(*mUser, fill(1)->GetPosition()));
    EXPECT_EQ(mJoin.mJoins, joins + 1);
    DBRelatedSet::Flush(*mUser);
    EXPECT_EQ(Root().Get(KJoinResults), HBPosition::kNoEntry);
}

// A flush under a live set deletes its stored form and builds the set again where it
// stands, so that a portal showing it sees the new rows.
TEST_F(RelatedSets, AFlushRebuildsLiveSets) {
    Parent(1, 0);
    ChildRecord(100, 0, 1);
    ChildRecord(101, 1, 2);
    const DBRecordCursor source = Source(1);
    DBRelatedSetPtr live;
    ASSERT_EQ(0, int(live.Reset(source, mChildOcc, nullptr, nullptr, 0)));
    EXPECT_EQ(Walk(live), (Ids{100}));
    EditChild(101, 0, 2);
    const HBSerialKey<9> rid = Rid(1);
    DBRelatedSet::Flush(*mUser, mParentOcc, mChildOcc, &rid, false);
    EXPECT_EQ(mJoin.mJoins, 2);
    EXPECT_EQ(Walk(live), (Ids{100, 101}));
    EXPECT_TRUE(live->IsCurrent(source.GetModCount()));
}

// A portal that stays open is brought up to date by Refresh: it joins again only when its
// source record or its table changed.
TEST_F(RelatedSets, RefreshBuildsAnOpenPortalAgainOnlyWhenStale) {
    Parent(1, 0);
    ChildRecord(100, 0, 1);
    ChildRecord(101, 1, 2);
    const DBRecordCursor source = Source(1);
    DBRelatedSetPtr portal;
    ASSERT_EQ(0, int(portal.Reset(source, mChildOcc, nullptr, nullptr, 0)));
    portal->Refresh(true);
    EXPECT_EQ(mJoin.mJoins, 1);

    EditChild(101, 0, 2);
    EXPECT_FALSE(portal->IsCurrent(source.GetModCount()));
    EXPECT_EQ(Walk(portal), (Ids{100}));  // an open portal keeps its rows until refreshed
    portal->Refresh(true);
    EXPECT_EQ(mJoin.mJoins, 2);
    EXPECT_EQ(Walk(portal), (Ids{100, 101}));

    EditParent(1, 1);
    portal->Refresh(false);
    EXPECT_EQ(mJoin.mJoins, 3);
    EXPECT_TRUE(Walk(portal).empty());
}

// A record cursor's flush drops the cached sets of its record; a dependency list's flush
// drops the listed relationships' sets and makes the source table's sets stale.
TEST_F(RelatedSets, CursorAndDependencyListFlushes) {
    Parent(1, 0);
    Parent(2, 0);
    ChildRecord(100, 0, 1);
    auto fill = [&](uint64_t parent) {
        DBRelatedSetPtr set;
        EXPECT_EQ(0, int(set.Reset(Source(parent), mChildOcc, nullptr, nullptr, 0)));
    };
    fill(1);
    fill(2);
    EXPECT_TRUE(DBRelatedSet::IsCached(Source(1), mChildOcc, Rid(100)));
    EXPECT_FALSE(DBRelatedSet::IsCached(Source(1), mChildOcc, Rid(101)));
    DBRelatedSet::Flush(Source(1), false);
    EXPECT_FALSE(DBRelatedSet::IsCached(Source(1), mChildOcc, Rid(100)));
    EXPECT_TRUE(DBRelatedSet::IsCached(Source(2), mChildOcc, Rid(100)));

    HBTempPosition triggers(mUser->GetTempFile());
    HBKey<48> entry{std::in_place, 0};
    const HBSerialKey<5> field = FieldKey(kKey);
    ASSERT_TRUE(entry.Concat(KRelationDepend, field, mParentOcc, mChildOcc));
    ASSERT_TRUE(triggers.Put(entry, "", 0));
    const uint32_t before = mProxy->GetDataModCount();
    DBRelatedSet::Flush(*mUser, triggers, field, nullptr, false);
    EXPECT_EQ(mProxy->GetDataModCount(), before + 1);
    EXPECT_FALSE(DBRelatedSet::IsCached(Source(2), mChildOcc, Rid(100)));
}

// ---- creating related records ----

TEST_F(RelatedSets, CanCreateRelatedNeedsTheOptionARecordAndNoFindRequest) {
    Parent(1, 0);
    class RequestCursor : public DBRecordCursor {
    public:
        using DBRecordCursor::DBRecordCursor;
        bool IsFindRequest() const override { return true; }
        std::unique_ptr<DBCursor> MakeCursor() const override { return std::make_unique<RequestCursor>(*this); }
    };
    const struct {
        const char* what;
        uint32_t options;
        bool request;
        bool atBegin;
        bool expected;
    } cases[] = {
        {"allowed on the related side", DBRelation::kCreateRight, false, false, true},
        {"allowed only on the source side", DBRelation::kCreateLeft, false, false, false},
        {"not allowed", 0, false, false, false},
        {"a find request", DBRelation::kCreateRight, true, false, false},
        {"before the first record", DBRelation::kCreateRight, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetRelationOptions(c.options);
        const RequestCursor request(mParents, Rid(1));
        DBRecordCursor record = Source(1);
        if (c.atBegin) record.Set(DBRow::MakeKey(KBegin));
        const DBCursor& source = c.request ? static_cast<const DBCursor&>(request) : record;
        DBRelatedSetPtr set;
        ASSERT_EQ(0, int(set.Reset(source, mChildOcc, nullptr, nullptr, 0)));
        EXPECT_EQ(set->CanCreateRelated(), c.expected);
    }
}

// ---- users ----

// A summary of the child table read through a parent record totals the parent's portal.
TEST_F(RelatedSets, ASummaryOverAPortalTotalsTheRelatedRecords) {
    StoreField(kTotal, {DBField::kSummary, kDBNumber}, Child());
    PutRaw(FieldKey(kTotal), KSummary,
           SummaryBytes(DBField::SummaryDef::kSummaryTotal, 0, Unknown(), FieldKey(kValue), Unknown(), Unknown()),
           Child());
    Parent(1, 0);
    Parent(2, 1);
    long expected[2] = {0, 0};
    for (uint64_t c = 100; c < 120; ++c) {
        ChildRecord(c, long(c % 3), long(c * 7 % 11));
        if (c % 3 < 2) expected[c % 3] += long(c * 7 % 11);
    }
    RefCountedObjPtr<DBFieldCatalog> children(new DBFieldCatalog(*mUser, Child(), false));
    for (uint64_t parent : {1, 2}) {
        SCOPED_TRACE(parent);
        DBField total(*children, FieldKey(kTotal));
        DBData data;
        ASSERT_EQ(0, int(DBSummary::GetData(data, Source(parent), DBFieldSpec(mChildOcc, FieldKey(kTotal), 1), total,
                                            0, DBSummary::kSumOpCompute)));
        EXPECT_EQ(double(expected[parent - 1]), data.GetAsNumber().AsFloat());
    }
}

}  // namespace
}  // namespace Quarn::SetTest
