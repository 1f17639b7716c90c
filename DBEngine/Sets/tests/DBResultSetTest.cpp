// Found sets: a model of find, extend, constrain, omit, show omitted, show all, union and
// copy, with records created and deleted elsewhere, checked against std::set; kept sets
// found again by their list key and filtered by their stamp; the quick find's word by
// word narrowing; the move to a new table proxy.

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Find/DBFind.h"
#include "DBEngine/Find/DBQuickFind.h"
#include "DBEngine/Sets/tests/SetTestSupport.h"
#include "Support/Runtime/Task.h"
#include "Support/Runtime/Thread.h"

namespace Quarn::SetTest {
namespace {

// A find whose records are those of the table's master list that a predicate accepts.
class PredicateFind : public DBFind {
public:
    // The find keeps a reference to the master list, so it sees the records present when it runs,
    // not when it was built, and it must not outlive that list.
    PredicateFind(const DBAbstractRidList& master, std::function<bool(uint64_t)> match)
        : mMaster(master), mMatch(std::move(match)) {}
    // Only this method counts a run. Extend and Constrain leave mRuns alone, so the count tells
    // how often a caller asked for a fresh search.
    DBError Find(DBAbstractRidList& list) const override {
        ++mRuns;
        list.Clear();
        return Extend(list);
    }
    // The answer tells whether the predicate accepted a master record, not whether the list grew.
    // A match already in the list still gives 0, and a list with rows gives kNothingFound when no
    // master record matches.
    DBError Extend(DBAbstractRidList& list) const override {
        bool any = false;
        for (uint64_t id : Ids(&mMaster))
            if (mMatch(id)) list.Add(Rid(id)), any = true;
        return any ? 0 : kNothingFound;
    }
    // Unlike Extend, the answer depends on what is left in the list, and the master list plays no
    // part. Constraining an empty list therefore gives kNothingFound.
    DBError Constrain(DBAbstractRidList& list) const override {
        for (uint64_t id : Ids(&list))
            if (!mMatch(id)) list.Remove(Rid(id));
        return list.IsClear() ? kNothingFound : 0;
    }

    const DBAbstractRidList& mMaster;
    std::function<bool(uint64_t)> mMatch;
    // Mutable because the find methods are const.
    mutable int mRuns = 0;
};

// A find that fails as told.
class FailingFind : public DBFind {
public:
    explicit FailingFind(DBError error) : mError(error) {}
    // The list is left as it came, so rows seen after a failure are those the caller had put
    // there.
    DBError Find(DBAbstractRidList&) const override {
        ++mRuns;
        return mError;
    }
    DBError mError;
    mutable int mRuns = 0;
};

// Stops the task at its first question.
class StopHandler : public TaskHandler {
public:
    // Answering false to the first call lets the work done before that question stand, which is
    // what the stopped quick find case measures.
    bool Continue(Task&) override { return false; }
};

// Fixture on which each test starts with records 1 to 10 in the master list of mProxy. Expected
// counts such as 10 and 8 in the tests rest on this range.
class FoundSets : public SetFile {
protected:
    void SetUp() override {
        SetFile::SetUp();
        for (uint64_t id = 1; id <= 10; ++id) mProxy->mMaster->Add(Rid(id));
    }
    // With followAll the new set shows the whole master list; without it the set starts with no
    // rows. The check is an EXPECT because the fatal ASSERT macros can't be used in a function
    // that returns a value.
    DBResultSetPtr NewSet(bool followAll) {
        DBResultSetPtr set;
        EXPECT_EQ(0, int(set.Reset(*mUser, Table(), kNewList, nullptr, followAll)));
        return set;
    }
    // Looks directly into the temporary storage for the KAll entry below the set's key, so a test
    // can compare what is stored with what IsMasterSet answers.
    bool StoresAll(const DBResultSet& set) {
        HBPosition root = TempRoot();
        HBKey<80> key{std::in_place, 0};
        key.Concat(set.GetSetKey(), KAll);
        return root.Get(key) != HBPosition::kNoEntry;
    }
    PredicateFind Match(std::function<bool(uint64_t)> match) { return PredicateFind(*mProxy->mMaster, match); }
};

TEST_F(FoundSets, ANewSetThatFollowsAllRecordsStoresOnlyItsMarker) {
    DBResultSetPtr set = NewSet(true);
    EXPECT_TRUE(set->IsMasterSet());
    EXPECT_EQ(10, set->GetRowCount());
    EXPECT_TRUE(StoresAll(*set));
    // The ten rows are visible through the set although none of them is stored below KItems.
    for (uint64_t id = 1; id <= 10; ++id) EXPECT_FALSE(DBAbstractRidList::IsSet(set->GetPosition(), KItems, Rid(id)));
    // Records made elsewhere join it; a set of its own rows ignores them.
    DBResultSetPtr own = NewSet(false);
    // Both sets exist before record 11 is made, so the counts show how each reacts to the news: 10
    // becomes 11, and 0 stays 0.
    mProxy->Create({11});
    EXPECT_EQ(11, set->GetRowCount());
    EXPECT_EQ(0, own->GetRowCount());
}

// The found-set operations against a model: the rows, whether the set follows all
// records, and its stored marker, after each step.
TEST_F(FoundSets, OperationsMatchAModelOfSets) {
    // Fixed seeds make a failing run repeatable; the traces name the seed, step and operation to
    // look at.
    for (uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        // Read back from the proxy because records made and deleted under the previous seed carry
        // over into this one.
        std::set<uint64_t> master = Ids(mProxy->mMaster.get());
        uint64_t nextId = 100;
        // While mFollows is true, mRows is out of use and may hold old rows; View then answers
        // with the master list. Each step that clears mFollows must therefore also give mRows its
        // full contents.
        struct Model {
            std::set<uint64_t> mRows;
            bool mFollows = true;
            std::set<uint64_t> View(const std::set<uint64_t>& all) const { return mFollows ? all : mRows; }
        } model, otherModel;
        DBResultSetPtr set = NewSet(true), other = NewSet(true);
        // Turns a following model into one with its own rows by taking the master list as it is
        // now. A model that already has its own rows is left alone.
        auto materialize = [&](Model& m) {
            if (m.mFollows) m.mRows = master, m.mFollows = false;
        };
        // For example, k = 3 accepts ids with id % 5 == 1, such as 1, 6 and 11, and k = 0 accepts
        // the even ones. The inner lambda copies k, so it may outlive the call that made it.
        auto predicate = [&](uint32_t k) { return [k](uint64_t id) { return id % (k + 2) == k % 2; }; };
        for (int step = 0; step < 120; ++step) {
            const int op = int(random() % 13);
            SCOPED_TRACE("step " + std::to_string(step) + " op " + std::to_string(op));
            // Drawn at each step, even for operations that don't use it.
            const uint32_t k = random() % 5;
            switch (op) {
                case 0: {
                    PredicateFind find = Match(predicate(k));
                    std::set<uint64_t> found;
                    for (uint64_t id : master)
                        if (predicate(k)(id)) found.insert(id);
                    // A find without matches answers 401 and still replaces the rows: the set ends
                    // up empty and no longer follows all records.
                    EXPECT_EQ(found.empty() ? 401 : 0, int(set->Find(find)));
                    model.mRows = found, model.mFollows = false;
                    break;
                }
                case 1: {
                    PredicateFind find = Match(predicate(k));
                    set->Extend(find);
                    // A set that follows all records has nothing to gain from the find, so only
                    // its following ends. The matches are added only to a set with its own rows.
                    if (model.mFollows) {
                        materialize(model);
                    } else {
                        for (uint64_t id : master)
                            if (predicate(k)(id)) model.mRows.insert(id);
                    }
                    break;
                }
                case 2: {
                    PredicateFind find = Match(predicate(k));
                    set->Constrain(find);
                    // A following set is narrowed from the full master list, so the model must
                    // take those rows before it removes the ones that don't match.
                    materialize(model);
                    std::erase_if(model.mRows, [&](uint64_t id) { return !predicate(k)(id); });
                    break;
                }
                case 3: {
                    // A separate copy of the rows, because the iterator walks it while the loop
                    // below erases from model.mRows. The empty check also keeps the modulo by its
                    // size from dividing by zero.
                    const std::set<uint64_t> view = model.View(master);
                    if (view.empty()) break;
                    auto at = view.begin();
                    std::advance(at, random() % view.size());
                    // Zero to three rows, so the count can be nothing at all or run past the last
                    // row.
                    const long long count = random() % 4;
                    DBRecordCursor cursor(DBRecordSetPtr(set.Get()), Rid(*at));
                    EXPECT_EQ(0, int(set->Exclude(cursor, count)));
                    materialize(model);
                    // Omits from the cursor's row onwards and stops at the end. With rows 3, 5 and
                    // 9, the cursor on 5 and a count of 3, rows 5 and 9 go and 3 stays.
                    for (long long n = 0; n < count && at != view.end(); ++n, ++at) model.mRows.erase(*at);
                    break;
                }
                case 4:
                    set->Inverse();
                    // The complement of all records is empty, and it is a set of its own rows, so
                    // records made later don't join it.
                    if (model.mFollows) {
                        model.mRows.clear(), model.mFollows = false;
                    } else {
                        std::set<uint64_t> rest;
                        for (uint64_t id : master)
                            if (!model.mRows.count(id)) rest.insert(id);
                        model.mRows = rest;
                    }
                    break;
                case 5:
                    set->IncludeAll(true);
                    // The model's old rows can stay, since View ignores them while mFollows is
                    // set.
                    model.mFollows = true;
                    break;
                case 6:
                    set->IncludeAll(false);
                    // Shows the same records as following would, but as a fixed set: records made
                    // later stay out.
                    model.mRows = master, model.mFollows = false;
                    break;
                case 7:
                    set->ExcludeAll();
                    model.mRows.clear(), model.mFollows = false;
                    break;
                case 8:
                    set->Union(DBRecordSetPtr(other.Get()));
                    // If either side follows all records, the union is the whole master list, held
                    // as own rows. The result doesn't follow, even when both sides did.
                    if (model.mFollows || otherModel.mFollows) {
                        model.mRows = master, model.mFollows = false;
                    } else {
                        model.mRows.insert(otherModel.mRows.begin(), otherModel.mRows.end());
                    }
                    break;
                case 9:
                    set->Copy(DBRecordSetPtr(other.Get()));
                    // A copy takes over the following state as well as the rows.
                    model = otherModel;
                    break;
                case 10: {
                    // Records deleted elsewhere: out of the master list and every set.
                    std::set<uint64_t> gone;
                    // The ids are gathered first because erasing from master inside this loop
                    // would invalidate its iterator. Walking the ordered set also ties each random
                    // draw to the same record on a repeated run.
                    for (uint64_t id : master)
                        if (random() % 6 == 0) gone.insert(id);
                    mProxy->Delete(gone);
                    for (uint64_t id : gone) master.erase(id), model.mRows.erase(id), otherModel.mRows.erase(id);
                    break;
                }
                case 11: {
                    const std::set<uint64_t> made{nextId, nextId + 1};
                    nextId += 2;
                    mProxy->Create(made);
                    // Only the master model grows. Following models see the new ids through View,
                    // and models with their own rows don't change.
                    master.insert(made.begin(), made.end());
                    break;
                }
                case 12:
                    // Changes the partner of the union and copy steps, so that they meet both a
                    // following set and one with its own rows. Odd k makes it follow; even k gives
                    // it the matches for k + 1.
                    if (k % 2) {
                        other->IncludeAll(true);
                        otherModel.mFollows = true;
                    } else {
                        PredicateFind find = Match(predicate(k + 1));
                        other->Find(find);
                        otherModel.mRows.clear(), otherModel.mFollows = false;
                        for (uint64_t id : master)
                            if (predicate(k + 1)(id)) otherModel.mRows.insert(id);
                    }
                    break;
            }
            // Fatal checks, since after the first difference the model and the set would disagree
            // in later steps too.
            ASSERT_EQ(model.View(master), Ids(set->GetRowIdList()));
            ASSERT_EQ(model.mFollows, set->IsMasterSet());
            ASSERT_EQ(model.mFollows, StoresAll(*set));
            ASSERT_EQ(static_cast<long long>(model.View(master).size()), set->GetRowCount());
            // The partner is compared at each step as well, which shows that work on the first set
            // after a copy or union doesn't reach back into it.
            ASSERT_EQ(otherModel.View(master), Ids(other->GetRowIdList()));
        }
    }
}

TEST_F(FoundSets, EdgesOfShowingAndOmitting) {
    // Showing the omitted records of an all-records set leaves none; of none, all, as rows
    // of its own.
    DBResultSetPtr set = NewSet(true);
    set->Inverse();
    EXPECT_EQ(0, set->GetRowCount());
    EXPECT_FALSE(set->IsMasterSet());
    set->Inverse();
    EXPECT_EQ(10, set->GetRowCount());
    EXPECT_FALSE(set->IsMasterSet());
    // Extending an all-records set only makes the rows its own.
    set->IncludeAll(true);
    // This find would fail with 8 if it were run, so the 0 below shows that extending a following
    // set doesn't consult it.
    FailingFind never(8);
    EXPECT_EQ(0, int(set->Extend(never)));
    EXPECT_FALSE(set->IsMasterSet());
    EXPECT_EQ(10, set->GetRowCount());
    // Omitting none still resets the cursors' offsets.
    DBRecordCursor cursor(DBRecordSetPtr(set.Get()), Rid(5));
    EXPECT_EQ(5, cursor.GetRowOffset());
    EXPECT_EQ(0, int(set->Exclude(cursor, 0)));
    EXPECT_EQ(10, set->GetRowCount());
    // Reads the offset held in the cursor's row without asking for it to be worked out; 0 means
    // not known.
    EXPECT_EQ(0, cursor.GetRow().mOffset);
    // Showing all of a set that holds every record keeps its summaries.
    set->SetSummariesStale(false);
    set->IncludeAll(true);
    EXPECT_FALSE(set->AreSummariesStale());
    // A find without requests refuses and the set shows nothing.
    DBFind none;
    EXPECT_EQ(DBFind::kNoRequests, int(set->Find(none)));
    EXPECT_EQ(0, set->GetRowCount());
}

// Records made elsewhere move the known offsets of the cursors standing past them, and of
// those only: a record below a cursor, one between two, one past all.
TEST_F(FoundSets, RecordsMadeElsewhereKeepTheCursorsOffsetsTrue) {
    DBResultSetPtr set = NewSet(true);
    // Leaves 1, 3, 4, 6, 7, 8, 9 and 10, so record 3 stands at offset 2 and record 8 at offset 6.
    mProxy->Delete({2, 5});
    DBRecordCursor low(DBRecordSetPtr(set.Get()), Rid(3)), high(DBRecordSetPtr(set.Get()), Rid(8));
    struct Case {
        uint64_t made;
        long long low, high;  // the true offsets once it is made
    };
    // The cases build on each other. Record 11 lies past both cursors and moves neither, 5 moves
    // only the high one from 6 to 7, and 2 moves both, to 3 and 8.
    for (const Case& c : {Case{11, 2, 6}, Case{5, 2, 7}, Case{2, 3, 8}}) {
        SCOPED_TRACE("made " + std::to_string(c.made));
        // Asking for the offsets makes them known before the record is made; an unknown offset
        // would have nothing to correct.
        EXPECT_GT(low.GetRowOffset(), 0);
        EXPECT_GT(high.GetRowOffset(), 0);
        mProxy->Create({c.made});
        for (const auto& [cursor, offset] : {std::pair{&low, c.low}, std::pair{&high, c.high}}) {
            // Must be read before GetRowOffset is called. The held offset may have been forgotten,
            // which is 0, but a known one has to be right.
            const long long known = cursor->GetRow().mOffset;
            EXPECT_TRUE(known == 0 || known == offset) << known;
            EXPECT_EQ(offset, cursor->GetRowOffset());
        }
    }
}

TEST_F(FoundSets, AKeptSetIsFoundAgainByItsListKeyAndFilteredAfterDeletionsElsewhere) {
    // The list keys outlive the block below, where the set objects are released; they are the only
    // way back to the sets.
    HBSerialKey<5> kept, dropped, all;
    {
        DBResultSetPtr set = NewSet(true);
        PredicateFind even = Match([](uint64_t id) { return id % 2 == 0; });
        ASSERT_EQ(0, int(set->Find(even)));
        // Record 4 is deleted further down, and the reopened set still has to report it as its
        // default row.
        set->SetDefaultRowKey(Rid(4));
        set->SetKeepStored(true);
        kept = set->GetListKey();
        DBResultSetPtr other = NewSet(true);
        ASSERT_EQ(0, int(other->Find(even)));
        dropped = other->GetListKey();
        DBResultSetPtr following = NewSet(true);
        following->SetKeepStored(true);
        all = following->GetListKey();
    }
    HBPosition root = TempRoot();
    EXPECT_EQ(HBPosition::kNode, root.Get(ListSetKey(kept)));
    EXPECT_EQ(HBPosition::kNoEntry, root.Get(ListSetKey(dropped)));
    // Records deleted while no set object held them.
    mProxy->Delete({4, 5});
    DBResultSetPtr set;
    // The last argument asks to follow all records, yet the stored rows come back: what was kept
    // under the key decides.
    ASSERT_EQ(0, int(set.Reset(*mUser, Table(), kept, nullptr, true)));
    EXPECT_EQ((std::set<uint64_t>{2, 6, 8, 10}), Ids(set->GetRowIdList()));
    HBSerialKey<9> row;
    set->GetDefaultRowKey(row);
    EXPECT_EQ(4u, row.GetSerialKeyValue());
    DBResultSetPtr following;
    ASSERT_EQ(0, int(following.Reset(*mUser, Table(), all, nullptr, true)));
    EXPECT_TRUE(following->IsMasterSet());
    // Ten records less the two deleted; a kept following set shows the master list as it is now.
    EXPECT_EQ(8, following->GetRowCount());
    DBResultSetPtr gone;
    // Opening the key of a set that wasn't kept succeeds but shows no rows, even though following
    // is asked for.
    ASSERT_EQ(0, int(gone.Reset(*mUser, Table(), dropped, nullptr, true)));
    EXPECT_EQ(0, gone->GetRowCount());
}

TEST_F(FoundSets, AQuickFindNarrowsWordByWordAndStopsAtTheFirstEmptyResult) {
    // mRows holds what the set shows at the end, also after an error: a failing or stopped word
    // leaves the rows narrowed so far, while an empty result leaves none. In the three word case
    // the rows go from 1, 2, 3 to 2, 3 and then to 3.
    struct Case {
        const char* mWhat;
        std::vector<std::set<uint64_t>> mWords;  // each word's records; {0}: the word fails with 8
        int mError;
        std::set<uint64_t> mRows;
        int mRuns;  // word finds that ran
        bool mStop = false;
    };
    const std::vector<Case> cases{
        {"one word", {{1, 2, 3}}, 0, {1, 2, 3}, 1},
        {"one word, nothing", {{}}, 401, {}, 1},
        {"three words", {{1, 2, 3}, {2, 3, 4}, {3, 9}}, 0, {3}, 3},
        {"the second finds nothing", {{1, 2}, {}, {1}}, 401, {}, 2},
        {"the rows run out", {{1, 2}, {3}, {1}}, 401, {}, 2},
        {"no words", {}, 401, {}, 0},
        {"a failing word", {{1, 2}, {0}, {1}}, 8, {1, 2}, 2},
        {"stopped", {{1, 2}, {2}}, 1, {1, 2}, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mWhat);
        DBQuickFind quick(*mUser, mUser->GetLocale(), Table());
        // Plain pointers to finds that quick.mWords owns. They stay valid while that vector grows,
        // because only the owning pointers move, but they must not be used after quick is gone.
        std::vector<const DBFind*> finds;
        for (const std::set<uint64_t>& word : c.mWords) {
            // Record ids in these tests start at 1, so 0 is free to mark a failing word.
            if (word.count(0))
                quick.mWords.emplace_back(unistring(), std::make_unique<FailingFind>(8));
            else
                quick.mWords.emplace_back(unistring(), std::make_unique<PredicateFind>(
                    *mProxy->mMaster, [word](uint64_t id) { return word.count(id) != 0; }));
            finds.push_back(quick.mWords.back().mFind.get());
        }
        StopHandler stop;
        // The handler belongs to the thread and stop is local to this pass, so the previous one
        // has to be put back before the pass ends. The check in between must stay non-fatal, or it
        // would return before the handler is restored.
        TaskHandler* previous = Thread::CurrentThread()->mTaskHandler;
        if (c.mStop) Thread::CurrentThread()->mTaskHandler = &stop;
        DBResultSetPtr set = NewSet(true);
        EXPECT_EQ(c.mError, int(set->Find(quick)));
        Thread::CurrentThread()->mTaskHandler = previous;
        EXPECT_EQ(c.mRows, Ids(set->GetRowIdList()));
        EXPECT_FALSE(set->IsMasterSet());
        int runs = 0;
        for (const DBFind* find : finds) {
            // The two find classes share no counter in their base, so each pointer is tried as
            // both; a cast that doesn't fit gives null and adds nothing.
            if (auto* p = dynamic_cast<const PredicateFind*>(find)) runs += p->mRuns;
            if (auto* f = dynamic_cast<const FailingFind*>(find)) runs += f->mRuns;
        }
        EXPECT_EQ(c.mRuns, runs);
    }
}

// What the proxy tells every set of a deleted record or of changed data reaches a set
// only when the record is among its rows (a set that follows all records always).
TEST_F(FoundSets, ChangesReachOnlyTheSetsWhoseRowsTheyTouch) {
    DBResultSetPtr following = NewSet(true), own = NewSet(false);
    // Records 2 and 4 are the rows of the own set; record 3 is in the master list only, which is
    // what tells the two sets apart in the cases below.
    PredicateFind pair = Match([](uint64_t id) { return id == 2 || id == 4; });
    ASSERT_EQ(0, int(own->Find(pair)));
    const HBSerialKey<9> three = Rid(3), four = Rid(4);
    const HBSerialKey<5> field(7);
    HBTempPosition node(mUser->GetTempFile());
    DBRidList listed(node, KBegin, false);
    listed.Add(three);
    DBRidListIter iter(&listed, false, false);
    struct Case {
        const char* mWhat;
        // Takes the base type through which a set is told of changes, so one call can be made on
        // both sets.
        std::function<void(DBRowSet&)> mTell;
        bool mFollowingStale, mOwnStale;
    };
    const std::vector<Case> cases{
        {"a deletion of a record of neither", [](DBRowSet& set) { set.PruneRow(DBRow(Rid(99), 0)); }, false, false},
        {"a deletion of a record outside the rows", [&](DBRowSet& set) { set.PruneRow(DBRow(three, 0)); }, true,
         false},
        {"a change of one record", [&](DBRowSet& set) { set.FlushSummary(&three, nullptr); }, true, false},
        {"a change of a record of the rows", [&](DBRowSet& set) { set.FlushSummary(&four, nullptr); }, true, true},
        {"a change of every record", [](DBRowSet& set) { set.FlushSummary(nullptr, nullptr); }, true, true},
        {"a summary field's values", [&](DBRowSet& set) { set.FlushSummary(nullptr, &field); }, false, false},
        {"changes of listed records", [&](DBRowSet& set) { set.FlushSummaries(listed, iter); }, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mWhat);
        // Both flags are cleared for each case, so a stale mark can only come from the change just
        // told.
        following->SetSummariesStale(false);
        own->SetSummariesStale(false);
        c.mTell(*following);
        c.mTell(*own);
        EXPECT_EQ(c.mFollowingStale, following->AreSummariesStale());
        EXPECT_EQ(c.mOwnStale, own->AreSummariesStale());
    }
    EXPECT_EQ((std::set<uint64_t>{2, 4}), Ids(own->GetRowIdList()));
    own->PruneRow(DBRow(four, 0));
    EXPECT_EQ((std::set<uint64_t>{2}), Ids(own->GetRowIdList()));
    // A row key made from KAll stands for all rows, so this one call empties the set.
    own->PruneRow(DBRow(DBRow::MakeKey(KAll), 0));
    EXPECT_EQ(0, own->GetRowCount());
    // A bulk deletion: more than 50 ids, or more than 20 times the rows.
    for (auto [ids, rows, bulk] : std::vector<std::tuple<long long, long long, bool>>{
             {50, 1000, false}, {51, 1000, true}, {20, 1, false}, {21, 1, true}, {1, 0, true}}) {
        // Both limits are exclusive: 50 ids of 1000 rows and 20 ids of 1 row aren't bulk, but 51
        // and 21 are. With no rows the second limit is 0, so a single id is enough.
        EXPECT_EQ(bulk, DBRecordSet::IsBulkDeletion(ids, rows)) << ids << " of " << rows;
    }
}

TEST_F(FoundSets, UnionAndCopyTakeOnlySetsOfTheSameBaseTable) {
    DBResultSetPtr set = NewSet(false), other = NewSet(false);
    PredicateFind low = Match([](uint64_t id) { return id <= 3; });
    ASSERT_EQ(0, int(other->Find(low)));
    set->Union(DBRecordSetPtr(other.Get()));
    EXPECT_EQ((std::set<uint64_t>{1, 2, 3}), Ids(set->GetRowIdList()));
    // The master record set stores no rows: a copy of it shows all records.
    DBRecordSetPtr records;
    ASSERT_EQ(0, int(records.Reset(*mUser, Table(), *mProxy)));
    set->Copy(records);
    EXPECT_TRUE(set->IsMasterSet());
    // Emptied first, so that the ten rows counted below come from the union.
    set->ExcludeAll();
    set->Union(records);
    EXPECT_FALSE(set->IsMasterSet());
    EXPECT_EQ(10, set->GetRowCount());
    // Another table's set changes nothing.
    const HBSerialKey<5> otherTable(130);
    StoredTableProxy otherProxy(*mUser, otherTable);
    // Gives the other table a record that would show up in the set if the union or the copy let it
    // in.
    otherProxy.mMaster->Add(Rid(77));
    DBRecordSetPtr foreign;
    ASSERT_EQ(0, int(foreign.Reset(*mUser, otherTable, otherProxy)));
    set->ExcludeAll();
    set->Union(foreign);
    set->Copy(foreign);
    EXPECT_EQ(0, set->GetRowCount());
    foreign.Set(nullptr);
}

TEST_F(FoundSets, AMovedSetShowsAllRecordsOfItsNewProxy) {
    DBResultSetPtr set = NewSet(false);
    PredicateFind low = Match([](uint64_t id) { return id <= 3; });
    ASSERT_EQ(0, int(set->Find(low)));
    // Record 2 doesn't exist under the new proxy, so the cursor can't keep its place through the
    // move.
    DBRecordCursor cursor(DBRecordSetPtr(set.Get()), Rid(2));
    StoredTableProxy replaced(*mUser, Table());
    replaced.mMaster->Add(Rid(40));
    {
        // The proxy's list of sets is changed under its lock. The block releases the lock before
        // the set is moved.
        MutexHolder hold(mProxy->GetRowSetLock());
        mProxy->RemoveRowSet(set.Get());
    }
    // The set is already off the old proxy's list. This call enters it with the new one and drops
    // its own rows 1 to 3 in favour of following all records.
    set->ResetTableProxy(replaced);
    EXPECT_EQ(&replaced, set->GetTableProxy());
    EXPECT_EQ(1u, replaced.CountSets());
    EXPECT_TRUE(set->IsMasterSet());
    EXPECT_TRUE(StoresAll(*set));
    EXPECT_EQ((std::set<uint64_t>{40}), Ids(set->GetRowIdList()));
    // The cursor starts over on the first record.
    EXPECT_EQ(40u, cursor.GetRowKey().GetSerialKeyValue());
    // The new proxy was declared after the set and the cursor, so it would be destroyed before
    // them. The cursor is detached and the set released here, while the proxy they refer to still
    // exists, and the count of 0 confirms that the set has left it.
    cursor.Disassociate();
    set.Set(nullptr);
    EXPECT_EQ(0u, replaced.CountSets());
}

}  // namespace
}  // namespace Quarn::SetTest
