// The query environment's run over scripted iterators that log what they are asked, its
// nearest-value search without a join, a null row, and the release order of what it owns.

#include "DBEngine/Find/ZRBQueryEnv.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Find/ZRBCursor.h"
#include "DBEngine/Find/ZRBError.h"
#include "DBEngine/Find/ZRBQueryIter.h"
#include "DBEngine/Find/ZRBRidListResultIter.h"
#include "DBEngine/Find/ZRBScanIter.h"
#include "DBEngine/Find/ZRBStatement.h"
#include "DBEngine/Find/tests/JoinTestSupport.h"
#include "DBEngine/Tables/DBTableMgr.h"
#include "Support/Runtime/Task.h"

namespace Quarn::TransactionTest {
namespace {

using Log = std::vector<std::string>;

// Yields a number of rows after each reset and logs every call by its position.
class ScriptedIter : public ZRB::QueryIter {
public:
    // The position ends up in the log text, so it has to match the order in which the test appends
    // the iterators. The log is held by reference and is written to even on destruction, so it
    // must outlive the environment that owns the iterator.
    ScriptedIter(ZRB::QueryEnv& env, uint16_t position, Log& log, int rows)
        : QueryIter(env, KUnknown, position), mLog(log), mRows(rows) {}
    ~ScriptedIter() override { Say("delete"); }
    // Unlike the other overrides this one logs nothing, so a status that stops a run shows in the
    // log only as a missing "setup".
    DBError Status() const override { return mScriptedStatus; }
    bool Setup(Task&, DBError&) override {
        Say("setup");
        // A false answer ends the run before any reset but is no error: the run still answers 0.
        return mSetupAnswer;
    }
    bool Reset(Task&, DBError&) override {
        Say("reset");
        // Until the first reset mLeft is 0, so a question asked too early yields no row. Setting
        // it again here lets an inner iterator serve its rows anew for the next outer row.
        mLeft = mRows;
        return true;
    }
    bool Next(Task&, DBError& err) override {
        Say("next");
        if (mLeft == 0) return false;
        --mLeft;
        // The error is set while the row is still reported as found. That combination shows when
        // the run looks at the error, which a false answer would hide.
        if (mFailOnNext) err = mFailOnNext;
        return true;
    }
    void Teardown() override { Say("teardown"); }

    bool mSetupAnswer = true;
    DBError mScriptedStatus = 0;
    int mFailOnNext = 0;

private:
    void Say(const char* what) { mLog.push_back(std::to_string(GetPosition()) + " " + what); }
    Log& mLog;
    int mRows;
    int mLeft = 0;
};

// Every entry is followed by "; ", the last one too, so the expected texts end with a separator
// and an untouched log gives an empty string.
std::string Joined(const Log& log) {
    std::string text;
    for (const std::string& line : log) text += line + "; ";
    return text;
}

// The log is a member of the fixture because the environments are locals of the tests: their
// iterators write "delete" while a test body is being left, and the log must still exist then.
class QueryEnvs : public Joins {
protected:
    Task mTask{137, 0, 0, 0};
    Log mLog;
};

TEST_F(QueryEnvs, AnEmptyChainAnswersMinusOne) {
    ZRB::QueryEnv env(*mUser, nullptr, nullptr, true);
    EXPECT_EQ(-1, int(env.Execute(mTask)));
}

TEST_F(QueryEnvs, ASchemaChangeBeforeTheRunAnswers8309AndTouchesNoIterator) {
    ZRB::QueryEnv env(*mUser, nullptr, nullptr, true);
    env.AppendIterator(new ScriptedIter(env, 0, mLog, 1));
    env.AppendIterator(new ScriptedIter(env, 1, mLog, 1));
    // The change has to fall between the making of the environment and its run. Made earlier, it
    // would go unnoticed, as the second environment below shows.
    ASSERT_TRUE(mUser->NotifyCatalogChange(Key5(kTableA), false));
    const DBError error = env.Execute(mTask);
    EXPECT_EQ(8309, int(error));
    EXPECT_EQ("", Joined(mLog));
    // The code alone is enough to rebuild the details: the constructor finds message 47 for 8309
    // and keeps the code.
    const ZRB::ZRBError details(error);
    EXPECT_EQ(47, details.mMessageId);
    EXPECT_EQ(8309, details.mCode);
    // An environment made after the change runs.
    ZRB::QueryEnv after(*mUser, nullptr, nullptr, true);
    // It has no rows, so the answer 0 means an ordinary end of the run.
    after.AppendIterator(new ScriptedIter(after, 0, mLog, 0));
    EXPECT_EQ(0, int(after.Execute(mTask)));
}

// The nested loop: every row of the first with every row of the second reaches the third,
// which yields none; a first without rows ends the run after one question.
TEST_F(QueryEnvs, TheChainRunsAsANestedLoop) {
    // With 2, 1 and 0 rows, each row of the first costs "1 reset; 1 next; 2 reset; 2 next; 1
    // next". The last question of the five finds the second exhausted and sends the run back to
    // the first, which is asked three times for its two rows.
    ZRB::QueryEnv env(*mUser, nullptr, nullptr, true);
    env.AppendIterator(new ScriptedIter(env, 0, mLog, 2));
    env.AppendIterator(new ScriptedIter(env, 1, mLog, 1));
    env.AppendIterator(new ScriptedIter(env, 2, mLog, 0));
    EXPECT_EQ(0, int(env.Execute(mTask)));
    EXPECT_EQ("0 setup; 1 setup; 2 setup; 0 reset; 0 next; 1 reset; 1 next; 2 reset; 2 next; 1 next; 0 next; "
              "1 reset; 1 next; 2 reset; 2 next; 1 next; 0 next; ",
              Joined(mLog));

    mLog.clear();
    ZRB::QueryEnv empty(*mUser, nullptr, nullptr, true);
    empty.AppendIterator(new ScriptedIter(empty, 0, mLog, 0));
    // Its three rows would show up in the log if it were reset without a row from the first; it is
    // only set up.
    empty.AppendIterator(new ScriptedIter(empty, 1, mLog, 3));
    EXPECT_EQ(0, int(empty.Execute(mTask)));
    EXPECT_EQ("0 setup; 1 setup; 0 reset; 0 next; ", Joined(mLog));
}

// A row left with an error still resets the next iterator, then the run ends with it.
TEST_F(QueryEnvs, AnErrorOfARowEndsTheRunAfterTheNextReset) {
    ZRB::QueryEnv env(*mUser, nullptr, nullptr, true);
    auto* first = new ScriptedIter(env, 0, mLog, 3);
    // Three rows are scripted but one is asked for. The error does not keep that row from going on
    // to the second iterator's reset; it is looked at before the second's first "next".
    first->mFailOnNext = 509;
    env.AppendIterator(first);
    env.AppendIterator(new ScriptedIter(env, 1, mLog, 1));
    EXPECT_EQ(509, int(env.Execute(mTask)));
    EXPECT_EQ("0 setup; 1 setup; 0 reset; 0 next; 1 reset; ", Joined(mLog));
}

// The last constructor argument decides: true leaves the iterators set up, false tears them down
// from the last to the first. An iterator whose set-up was not reached is torn down as well, so
// Teardown must cope with an iterator that was not set up.
TEST_F(QueryEnvs, TeardownFollowsKeepSetUpInReverseOrder) {
    struct Case {
        bool keep;
        bool firstSetsUp;
        int status;  // of the second
        const char* expected;
    };
    // In the third case the first iterator is set up before the second's status 107 is seen, so
    // the status is asked for one iterator at a time, right before its set-up, and not for the
    // whole chain in advance.
    const Case cases[] = {
        {false, true, 0,
         "0 setup; 1 setup; 0 reset; 0 next; 1 reset; 1 next; 1 next; 0 next; 1 teardown; 0 teardown; "},
        {false, false, 0, "0 setup; 1 teardown; 0 teardown; "},
        {false, true, 107, "0 setup; 1 teardown; 0 teardown; "},
        {true, true, 0, "0 setup; 1 setup; 0 reset; 0 next; 1 reset; 1 next; 1 next; 0 next; "},
        {true, false, 0, "0 setup; "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.keep ? "keep" : "tear down") + (c.firstSetsUp ? "" : ", no rows") +
                     (c.status ? ", status" : ""));
        // This also drops what the previous case's environment logged while it was destroyed at
        // the end of the loop body.
        mLog.clear();
        ZRB::QueryEnv env(*mUser, nullptr, nullptr, c.keep);
        auto* first = new ScriptedIter(env, 0, mLog, 1);
        first->mSetupAnswer = c.firstSetsUp;
        auto* second = new ScriptedIter(env, 1, mLog, 1);
        second->mScriptedStatus = c.status;
        env.AppendIterator(first);
        env.AppendIterator(second);
        // A status other than 0 comes back unchanged as the answer of the run, while a refused
        // set-up leaves it at 0.
        EXPECT_EQ(c.status, int(env.Execute(mTask)));
        EXPECT_EQ(c.expected, Joined(mLog));
    }
}

TEST_F(QueryEnvs, AStoppedTaskEndsTheRunWith1) {
    // Declared before the task, which is given its address, so that it is destroyed after it.
    StoppingHandler stopper(1);
    Task task(137, 1, 0, 0, &stopper);
    task.Begin();
    ZRB::QueryEnv env(*mUser, nullptr, nullptr, true);
    // Five rows are far more than the run gets to, so the end comes from the task and not from an
    // exhausted chain, which would answer 0.
    env.AppendIterator(new ScriptedIter(env, 0, mLog, 5));
    EXPECT_EQ(1, int(env.Execute(task)));
    task.End();
    // Two rows of the first before the second question stopped the run.
    EXPECT_EQ("0 setup; 0 reset; 0 next; 0 next; ", Joined(mLog));
}

TEST_F(QueryEnvs, ALookupWithoutAJoinAtPosition1Answers401AndAsksNothing) {
    // With a record in the table, the 401 of the second environment cannot be put down to there
    // being nothing to find.
    Seed(kTableB, 11, {{kA, "1"}, {kRequired, "r"}});
    // A value that no seeded record has, to show at the end that neither failed lookup wrote to
    // its result.
    HBSerialKey<9> rid(999);
    ZRB::QueryEnv one(*mUser, nullptr, nullptr, true);
    one.AppendIterator(new ScriptedIter(one, 0, mLog, 1));
    EXPECT_EQ(401, int(one.Lookup(1, nullptr, rid, mTask)));
    ZRB::QueryEnv env(*mUser, nullptr, nullptr, true);
    env.AppendIterator(new ScriptedIter(env, 0, mLog, 1));
    // Here position 1 is taken, but by a plain scan. An iterator being there is not enough; the
    // lookup wants a join.
    env.AppendIterator(new ZRB::ScanIter(env, Key5(kTableB), 1));
    EXPECT_EQ(401, int(env.Lookup(2, nullptr, rid, mTask)));
    EXPECT_EQ("", Joined(mLog));
    EXPECT_EQ(999u, rid.GetSerialKeyValue());
}

// A null row reads every field as an empty value of the value's type, fields the record
// lacks too; the row itself reads its values.
TEST_F(QueryEnvs, ANullRowReadsEveryFieldAsAnEmptyValue) {
    // The note is left unset on purpose: it is the field the record lacks.
    Seed(kTableA, 1, {{kNumber, "42"}});
    DBRecordCursor record(*mUser, Key5(kTableA), Rid(1));
    ZRB::Cursor row(&record, Key5(kTableA));
    DBField number(*mUser, Key5(kTableA), Key5(kNumber)), note(*mUser, Key5(kTableA), Key5(kNote));
    DBData value;
    ASSERT_EQ(0, int(row.GetData(value, DBFieldSpec(Key5(kTableA), Key5(kNumber), 1), number)));
    // Read before the flag is set, to prove that the row has a value which the null row then
    // hides.
    EXPECT_EQ(42, value.GetAsNumber().AsLongLong());
    row.mNullRow = true;
    for (const auto& [field, definition] : {std::pair{kNumber, &number}, std::pair{kNote, &note}}) {
        // The value is filled with 7 before each read, so that an empty result must come from
        // GetData and not from a value that was empty already. Its number type must survive the
        // read, for the note as well.
        ASSERT_EQ(0, int(value.SetAsText(std::string("7"), mUser->GetLocale(), kDBNumber)));
        EXPECT_EQ(0, int(row.GetData(value, DBFieldSpec(Key5(kTableA), Key5(field), 1), *definition)));
        EXPECT_TRUE(value.IsEmpty()) << field;
        EXPECT_EQ(kDBNumber, value.GetDataType()) << field;
    }
}

// ---- what the environment and a statement own ----

class Logged : public ZRB::OwnedObject {
public:
    // The name is written on destruction, which turns the order of release into a log that can be
    // compared.
    Logged(Log& log, std::string name) : mLog(log), mName(std::move(name)) {}
    ~Logged() override { mLog.push_back(mName); }

private:
    Log& mLog;
    std::string mName;
};

class LoggedCalc : public DBCalc {
public:
    LoggedCalc(Log& log, std::string name) : DBCalc(300), mLog(log), mName(std::move(name)) {}
    ~LoggedCalc() override { mLog.push_back(mName); }

private:
    Log& mLog;
    std::string mName;
};

// A table entry's expression that notes whether its temporary table is still there.
class TableWitness : public DBCalc {
public:
    // The table key is copied, since the witness needs it in its destructor, at a time when the
    // entry that held the original is being released.
    TableWitness(Log& log, const DBFileUser& user, const HBSerialKey<5>& table)
        : DBCalc(300), mLog(log), mUser(user), mTable(table) {}
    ~TableWitness() override {
        // The table manager is asked at the very moment the expression goes, so the entry tells
        // whether its table was dropped before or after that.
        mLog.push_back(std::string("entry, table ") +
                       (DBTempTableMgr::TableExists(mUser, mTable) ? "still there" : "gone"));
    }

private:
    Log& mLog;
    const DBFileUser& mUser;
    HBSerialKey<5> mTable;
};

TEST_F(QueryEnvs, ClearReleasesIteratorsObjectsQueriesThenTableEntries) {
    HBSerialKey<5> temp{std::in_place, 0};
    ASSERT_EQ(0, int(DBTempTableMgr::CreateTempTable(*mUser, temp)));
    ASSERT_TRUE(DBTempTableMgr::TableExists(*mUser, temp));
    {
        // The run is not needed here: ownership begins with appending, so an environment that was
        // never executed has the same things to release.
        ZRB::QueryEnv env(*mUser, nullptr, nullptr, false);
        env.AppendIterator(new ScriptedIter(env, 0, mLog, 0));
        env.mOwnedObjects.push_back(std::make_unique<Logged>(mLog, "owned"));
        auto* query = new ZRB::Query(*mUser, KUnknown, nullptr, nullptr);
        query->mOwnedObjects.push_back(std::make_unique<Logged>(mLog, "query"));
        env.mQueries.push_back(query);
        auto* sub = new ZRB::Query(*mUser, KUnknown, nullptr, nullptr);
        sub->mOwnedObjects.push_back(std::make_unique<Logged>(mLog, "sub-query"));
        env.mSubQueries.push_back(sub);
        auto entry = std::make_unique<ZRB::TableEntry>();
        // The table key names the temporary table while the base key names the stored one. In the
        // second entry below both are the same.
        entry->mTableKey = temp;
        entry->mBaseTableKey = Key5(kTableA);
        entry->mPredicate.mExpr = new TableWitness(mLog, *mUser, temp);
        // Without this flag the expression would be left alone and the witness would log nothing.
        entry->mPredicate.mOwnsExpr = true;
        env.mTableEntries.push_back(std::move(entry));
        // An entry of a table the statement did not make keeps its table.
        auto base = std::make_unique<ZRB::TableEntry>();
        base->mTableKey = Key5(kTableA);
        base->mBaseTableKey = Key5(kTableA);
        env.mTableEntries.push_back(std::move(base));
        // Called by hand, so that the log can be read before the destructor runs.
        env.Clear();
        // The temporary table goes before the expression of its own entry, so such an expression
        // must not touch the table while it is destroyed.
        EXPECT_EQ("0 delete; owned; query; sub-query; entry, table gone; ", Joined(mLog));
        EXPECT_TRUE(env.mIterators.empty());
        EXPECT_EQ(1u, env.mCursors.size());  // the destructor frees it
    }
    // Asked again after the destructor, which runs over an environment that was already cleared.
    EXPECT_FALSE(DBTempTableMgr::TableExists(*mUser, temp));
}

TEST_F(QueryEnvs, AQueryReleasesItsPartsInOrderAndHandsItsCursorsStatementOn) {
    // Declared outside the block because the query hands its running statement to this list while
    // it is destroyed.
    ZRB::SQLCursors cursors;
    auto* running = new ZRB::Query(*mUser, KUnknown, nullptr, nullptr);
    running->mOwnedObjects.push_back(std::make_unique<Logged>(mLog, "running statement"));
    auto listed = std::make_unique<ZRB::SQLCursorEntry>();
    listed->mId = 5;
    // The listed entry refers to the statement without owning it yet. The query's own cursor entry
    // below has the same id, 5, and is the owner, so for now two entries point at one statement.
    listed->mQuery = running;
    cursors.mEntries.push_back(std::move(listed));
    {
        ZRB::Query query(*mUser, KUnknown, nullptr, &cursors);
        query.mOwnedObjects.push_back(std::make_unique<Logged>(mLog, "objects"));
        query.mSelectList = std::make_unique<ZRB::Query::SelectList>();
        query.mFirstObject = std::make_unique<Logged>(mLog, "first");
        query.mFieldDefs = std::make_unique<ZRB::FieldDefCatalog>();
        query.mFieldDefs->mDefs.push_back(new ZRB::FieldDef{ValueTest::U(u"a")});
        // The map leads to the same definition as the list, so there is one object behind two
        // pointers.
        query.mFieldDefs->mByName[ValueTest::U(u"a")] = query.mFieldDefs->mDefs.back();
        query.mSecondObject = std::make_unique<Logged>(mLog, "second");
        query.mCursorEntry = std::make_unique<ZRB::SQLCursorEntry>();
        query.mCursorEntry->mId = 5;
        query.mCursorEntry->mQuery = running;
        query.mCursorEntry->mOwnsQuery = true;
        query.mCursorEntry->mObject = std::make_unique<Logged>(mLog, "cursor entry");
        query.mThirdObject = std::make_unique<Logged>(mLog, "third");
        auto* predicate = new ZRB::PredInfo;
        predicate->mExpr = new LoggedCalc(mLog, "predicate");
        predicate->mOwnsExpr = true;
        query.mPredicates.push_back(predicate);
        auto* borrowed = new ZRB::PredInfo;
        // It is declared after the query and so destroyed before it. By the time the query
        // releases its predicates this pointer dangles, which is harmless only as long as the
        // query leaves an expression alone when it is not marked as owned.
        LoggedCalc notOwned(mLog, "not owned");
        borrowed->mExpr = &notOwned;
        query.mPredicates.push_back(borrowed);
        query.mSecondObjects.push_back(std::make_unique<Logged>(mLog, "second list"));
        query.mThirdObjects.push_back(std::make_unique<Logged>(mLog, "third list"));
        query.mEnv.mOwnedObjects.push_back(std::make_unique<Logged>(mLog, "own environment"));
        query.mRecords.push_back({std::make_unique<Logged>(mLog, "record")});
        query.mPredicateLists[2].mExprs.push_back(new LoggedCalc(mLog, "predicate list"));
        // Marks the end of the set-up: what follows was released on leaving the block, and a name
        // in front of it would mean something was released too early.
        mLog.push_back("--");
    }
    // The expression that was only borrowed goes with its own scope, before the query.
    EXPECT_EQ("--; not owned; objects; first; second; cursor entry; third; predicate; second list; third list; "
              "own environment; record; predicate list; ",
              Joined(mLog));
    // The listed cursor owns the running statement now.
    ASSERT_TRUE(cursors.Find(5));
    // The statement is missing from the log above because ownership moved to the entry with the
    // same id.
    EXPECT_TRUE(cursors.Find(5)->mOwnsQuery);
    mLog.clear();
    // Now the entry is the owner, so removing it must release the statement, exactly once.
    cursors.mEntries.clear();
    EXPECT_EQ("running statement; ", Joined(mLog));
}

}  // namespace
}  // namespace Quarn::TransactionTest
