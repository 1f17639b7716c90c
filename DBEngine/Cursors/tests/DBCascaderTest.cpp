// Deleting records with cascades: a model of tables in two files joined by relationships
// that delete in cascade from either side, whose joins the test's query engine answers;
// deletions checked against a brute-force reachability, and the failures that must give
// every lock back and leave the transaction as it was.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBCascader.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/tests/FieldTestSupport.h"
#include "DBEngine/Find/tests/ScriptedQuery.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Locks/tests/ScriptedLockManager.h"
#include "DBEngine/Schema/DBAccess.h"
#include "DBEngine/Schema/DBPrivileges.h"
#include "DBEngine/Schema/DBRelationshipGraph.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sets/DBRelatedSet.h"
#include "DBEngine/Sets/DBResultSet.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Tables/DBForeignDataSource.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/File/tests/HBTestSupport.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Tree/HPageLayer.h"
#include "Support/Runtime/Task.h"
#include "Support/Runtime/Thread.h"
#include "Support/Text/unistring.h"

namespace Quarn {
namespace {

using LockTest::ScriptedLockManager;
using QueryTest::ScriptedQuery;

HBSerialKey<9> Rid(uint64_t id) { return HBSerialKey<9>(id); }
HBSerialKey<5> TableKey(int n) { return HBSerialKey<5>(uint64_t(129 + n)); }
HBSerialKey<5> OccurrenceKey(int n) { return HBSerialKey<5>(uint64_t(1065089 + n)); }
HBSerialKey<5> TempTableKey(int n) { return HBSerialKey<5>(uint64_t(2113664 + n)); }
HBSerialKey<5> RelationKey(int n) { return HBSerialKey<5>(uint64_t(1 + n)); }

std::set<uint64_t> Ids(const DBAbstractRidList& list) {
    std::set<uint64_t> ids;
    HBSerialKey<9> rid = DBRow::MakeKey(KBegin);
    while (list.NextAfter(rid, rid)) ids.insert(rid.GetSerialKeyValue());
    return ids;
}

// A row set over a record-id list, in id order; a found set omits records from the list
// itself, as the engine's found sets made on a list do.
template <class Base>
class ListSet : public Base {
public:
    ListSet(const DBFileUser* user, const HBSerialKey<5>& table, DBAbstractRidList* rows)
        : Base(user, table), mRows(rows) {}
    const DBAbstractRidList* GetRowIdList() const override { return mRows; }
    long long GetRowCount() const override { return static_cast<long long>(Ids(*mRows).size()); }
    bool HasRow(const HBSerialKey<9>& rid) const override { return mRows->IsSet(rid); }
    bool CalcRowKey(const long long& offset, DBRow& row, bool) const override {
        row.SetKey(DBRow::MakeKey(KBegin));
        return offset >= 1 && OffsetRowKey(offset, row, true);
    }
    long long CalcRowOffset(DBRow& row, bool) const override {
        row.mOffset = 0;
        long long n = 0;
        HBSerialKey<9> rid = DBRow::MakeKey(KBegin);
        while (mRows->NextAfter(rid, rid)) {
            ++n;
            if (rid == row.mKey) return row.mOffset = n;
        }
        return 0;
    }
    bool OffsetRowKey(const long long& delta, DBRow& row, bool) const override {
        HBSerialKey<9> rid = row.mKey;
        for (long long n = 0; n < (delta < 0 ? -delta : delta); ++n) {
            const bool moved = delta > 0 ? mRows->NextAfter(rid, rid) : mRows->PrevBefore(rid, rid);
            if (!moved) {
                row.SetKey(DBRow::MakeKey(delta > 0 ? KEnd : KBegin));
                return false;
            }
        }
        row.SetKey(rid);
        return true;
    }

    DBAbstractRidList* mRows;
};

// The set a test cursor stands on.
class FoundSet : public ListSet<DBRowSet> {
public:
    using ListSet::ListSet;
};

class PortalSet : public ListSet<DBRelatedSet> {
public:
    using ListSet::ListSet;
    bool CanCreateRelated() const override { return false; }
    void AddDependency(DBTransaction&) override { ++mDependencies; }
    int mDependencies = 0;
};

class ExternalSource : public DBForeignDataSource {};

// A base table: its records' sets, its occurrences, the records taken out of its sets.
class Proxy : public DBTableProxy {
public:
    Proxy(const DBFileUser& user, const HBSerialKey<5>& table) : mUser(user), mTable(table) {}
    const DBFileUser& GetFileUser() const override { return mUser; }
    const HBSerialKey<5>& GetTableKey() const override { return mTable; }
    int GetRowAccessLevel(int) const override { return 1; }
    void ProcessNotifications() const override {}
    DBFieldCatalog* PeekFieldCatalog() const override { return nullptr; }
    DBForeignDataSource* GetForeignDataSource() const override { return mForeign ? &mSource : nullptr; }
    DBError PruneRecordSets(const HBSerialKey<9>& rid) const override {
        mPruned.insert(rid.GetSerialKeyValue());
        return 0;
    }
    DBError PruneRecordSets(const DBAbstractRidList& rids) const override {
        HBSerialKey<9> rid = DBRow::MakeKey(KBegin);
        while (rids.NextAfter(rid, rid)) mPruned.insert(rid.GetSerialKeyValue());
        return 0;
    }
    const TableReferenceList* GetTableReferenceList() const override { return &mReferences; }

    const DBFileUser& mUser;
    HBSerialKey<5> mTable;
    bool mForeign = false;
    mutable ExternalSource mSource;
    mutable std::set<uint64_t> mPruned;
    TableReferenceList mReferences;
};

// Delete access refused for some tables.
class DeleteAccess : public DBPrivileges {
public:
    int GetFieldAccess(const HBSerialKey<5>&, const HBAbstractKey&) const override { return 3; }
    int GetRowAccessLevel(const HBSerialKey<5>& table, int selector) const override {
        return selector == DBAccess::kDelete && mRefused.count(table.GetSerialKeyValue()) ? 0 : 1;
    }
    std::set<uint64_t> mRefused;
};

// Relationships between occurrences: each side's occurrence, the option word and which
// records it relates (left id, right id).
struct Relation {
    int mLeft = 0, mRight = 0;  // occurrence numbers
    uint32_t mOptions = 0;
    std::set<std::pair<uint64_t, uint64_t>> mPairs;
};

class Graph : public DBRelationshipGraph {
public:
    DBError GetTableAliases(std::vector<HBSerialKey<5>>&) const override { return kUnavailable; }
    DBError GetNeighbours(const HBSerialKey<5>& occurrence, std::vector<Neighbour>& neighbours) const override {
        ++mAsked;
        neighbours.clear();
        for (size_t r = 0; r < mRelations->size(); ++r) {
            const Relation& relation = (*mRelations)[r];
            for (int side = 0; side < 2; ++side) {
                if (OccurrenceKey(side ? relation.mRight : relation.mLeft) != occurrence) continue;
                Neighbour neighbour;
                neighbour.mTableAlias = OccurrenceKey(side ? relation.mLeft : relation.mRight);
                neighbour.mRelation = RelationKey(int(r));
                neighbours.push_back(neighbour);
            }
        }
        return 0;
    }
    DBError SetAtFirst(const HBSerialKey<5>&, const HBSerialKey<5>&, HBSerialKey<5>&, bool&, bool&) const override {
        return kUnavailable;
    }
    DBError GetRelatedTable(const HBSerialKey<5>& relation, bool side, HBSerialKey<5>& occurrence) const override {
        const Relation& r = (*mRelations)[relation.GetSerialKeyValue() - 1];
        occurrence = OccurrenceKey(side ? r.mRight : r.mLeft);
        return 0;
    }
    DBError GetJoinPredicates(const HBSerialKey<5>&, std::vector<DBJoinPred>&) const override { return kUnavailable; }
    DBError GetSortSpec(const HBSerialKey<5>&, bool, std::vector<HBSerialKey<5>>&) const override {
        return kUnavailable;
    }
    DBError GetOptions(const HBSerialKey<5>& relation, uint32_t& options) const override {
        options = (*mRelations)[relation.GetSerialKeyValue() - 1].mOptions;
        return 0;
    }

    const std::vector<Relation>* mRelations = nullptr;
    mutable int mAsked = 0;
};

class FileUser : public DBFileUser {
public:
    using DBFileUser::DBFileUser;
    DBTableProxy* GetTableProxy(const HBSerialKey<5>& table) const override {
        auto found = mProxies.find(table.GetSerialKeyValue());
        return found == mProxies.end() ? nullptr : found->second;
    }
    const DBRelationshipGraph* GetRelationshipGraph() const override { return mGraph; }
    bool HasGlobalAccess() const override { return !mPrivileges; }
    DBPrivilegesRef GetPrivileges() const override { return mPrivileges; }
    // The kinds of the changes the proxies passed on.
    void OnDataChange(const unsigned long& kind, const DBTableProxy&, const HBSerialKey<9>*,
                      const DBFieldSpec*) const override {
        mChanges.push_back(kind);
    }
    void OnDataChange(const unsigned long& kind, const DBTableProxy&, const DBRidList&, DBRidListIter&,
                      const DBFieldSpec*) const override {
        mChanges.push_back(kind);
    }

    std::map<uint64_t, DBTableProxy*> mProxies;  // by table or occurrence key value
    mutable std::vector<unsigned long> mChanges;
    const DBRelationshipGraph* mGraph = nullptr;
    const DBPrivileges* mPrivileges = nullptr;
};

// Stops the task when told to, and counts what it was asked.
class StopHandler : public TaskHandler {
public:
    bool Continue(Task& task) override {
        ++mAsked;
        return !(mStop && mStop(task));
    }
    std::function<bool(Task&)> mStop;
    int mAsked = 0;
};

// Clears the errors of the codes it is told, as many times as it is told.
class ClearingHandler : public InteractiveErrorHandler {
public:
    void Process(Error& error) override {
        mSeen.push_back(error.Code());
        if (mClear.count(error.Code()) && mTimes != 0) {
            --mTimes;
            error = Error(0);
        }
    }
    std::set<int> mClear;
    int mTimes = -1;  // -1: always
    std::vector<int> mSeen;
};

// Two files of one session; tables numbered from 0, each in file 0 or 1 with records
// 1 to mRecords; occurrences numbered from 0, each of a table and owned by a file;
// relationships between occurrences of one file.
class Cascades : public HBTest::EngineTest {
protected:
    void SetUp() override {
        unistring::SetupEncodingTable();
        HBTest::EngineTest::SetUp();
        HPageLayer::Install();
        for (int f = 0; f < 2; ++f) {
            mStorage[f] = std::make_unique<HBFile>(PathOf(f ? "b.qx7" : "a.qx7"));
            ASSERT_TRUE(mStorage[f]->CreateOpen(nullptr));
            mFile[f] = std::make_unique<DBFile>(mStorage[f].get());
            // Listed in the session, as an opened file is; the list holds it.
            mUser[f] = new FileUser(Locale(Locale::kEnglish), &mSession, mFile[f].get());
            mSession.AddFileUser(*mUser[f]);
            mUser[f]->mGraph = &mGraph;
        }
        mGraph.mRelations = &mRelations;
        mQuery.mFullJoin = [this](DBCursor& cursor, DBResultSetPtr& set) { return Join(cursor, set); };
        mPreviousHandler = Thread::CurrentThread()->mTaskHandler;
        Thread::CurrentThread()->mTaskHandler = &mHandler;
        mLists = std::make_unique<HBTempPosition>(nullptr);
        mTransaction = std::make_unique<DBTransaction>();
    }
    void TearDown() override {
        Thread::CurrentThread()->mTaskHandler = mPreviousHandler;
        mTransaction.reset();
        mOwnedLists.clear();
        mLists.reset();
        mProxies.clear();
        for (int f = 0; f < 2; ++f) {
            mSession.RemoveFileUser(*mUser[f]);
            mUser[f] = nullptr;
            mFile[f].reset();
            if (mStorage[f]) mStorage[f]->Close();
            mStorage[f].reset();
        }
        HBTest::EngineTest::TearDown();
    }

    int AddTable(int file, bool temporary = false) {
        const int n = int(mProxies.size());
        const HBSerialKey<5> key = temporary ? TempTableKey(n) : TableKey(n);
        mProxies.push_back(std::make_unique<Proxy>(*mUser[file], key));
        mTableFile.push_back(file);
        for (auto& user : mUser) user->mProxies[key.GetSerialKeyValue()] = mProxies.back().get();
        return n;
    }
    int AddOccurrence(int table, int file) {
        const int n = int(mOccurrenceTable.size());
        mOccurrenceTable.push_back(table);
        mOccurrenceFile.push_back(file);
        // Every file knows the occurrence's table, as the engine finds its proxy.
        for (auto& user : mUser) user->mProxies[OccurrenceKey(n).GetSerialKeyValue()] = mProxies[size_t(table)].get();
        return n;
    }
    // Relationships between occurrences of their file; both occurrences made here.
    void Relate(int leftTable, int rightTable, uint32_t options, std::set<std::pair<uint64_t, uint64_t>> pairs,
                int file = 0) {
        Relation relation;
        relation.mLeft = AddOccurrence(leftTable, file);
        relation.mRight = AddOccurrence(rightTable, file);
        relation.mOptions = options;
        relation.mPairs = std::move(pairs);
        mRelations.push_back(relation);
    }
    // Fills the tables' reference lists: each occurrence of the table, flagged when one of
    // its relationships deletes in cascade from either side (the cascader checks the side).
    void PublishReferences() {
        std::vector<std::vector<DBTableProxy::TableReferenceList::Entry>> lists(mProxies.size());
        for (size_t o = 0; o < mOccurrenceTable.size(); ++o) {
            DBTableProxy::TableReferenceList::Entry entry;
            entry.mOccurrence = OccurrenceKey(int(o));
            entry.mOwner = mUser[size_t(mOccurrenceFile[o])].Get();
            for (const Relation& relation : mRelations)
                if ((relation.mLeft == int(o) || relation.mRight == int(o)) && relation.mOptions != 0) entry.mValue = 1;
            lists[size_t(mOccurrenceTable[o])].push_back(entry);
        }
        for (size_t t = 0; t < mProxies.size(); ++t) Replace(mProxies[t]->mReferences, lists[t]);
    }
    // Makes the list hold the entries in their order.
    static void Replace(DBTableProxy::TableReferenceList& list,
                        const std::vector<DBTableProxy::TableReferenceList::Entry>& entries) {
        for (const DBTableProxy::TableReferenceList::Entry& entry : list.Copy()) list.RemoveAll(entry.mOwner);
        for (const DBTableProxy::TableReferenceList::Entry& entry : entries)
            list.Add(entry.mOccurrence, entry.mOwner, entry.mValue);
    }

    // The query engine's join: the records related through the relationship between the
    // cursor's occurrence and the set's, to every record of the cursor's set.
    DBError Join(DBCursor& cursor, DBResultSetPtr& set) {
        ++mJoins;
        if (mJoinHook) {
            if (DBError error = mJoinHook(cursor, set); error != 0) return error;
        }
        const uint64_t from = cursor.GetTableAliasKey().GetSerialKeyValue() - 1065089;
        const uint64_t to = set->GetTableKey().GetSerialKeyValue() - 1065089;
        const std::set<uint64_t> rows = Ids(*cursor.GetRowSet()->GetRowIdList());
        DBAbstractRidList* found = set->GetEditableRowIdList();
        for (const Relation& relation : mRelations) {
            const bool leftToRight = uint64_t(relation.mLeft) == from && uint64_t(relation.mRight) == to;
            const bool rightToLeft = uint64_t(relation.mRight) == from && uint64_t(relation.mLeft) == to;
            if (!leftToRight && !rightToLeft) continue;
            for (const auto& [left, right] : relation.mPairs) {
                if (leftToRight && rows.count(left)) found->Add(Rid(right));
                if (rightToLeft && rows.count(right)) found->Add(Rid(left));
            }
        }
        return 0;
    }

    // A found set of a table over its own list of the given records.
    DBRowSetPtr Set(int table, const std::set<uint64_t>& ids) {
        auto list = std::make_unique<DBRidList>(*mLists, HBInt32Key(uint32_t(mOwnedLists.size() + 1)), true);
        for (uint64_t id : ids) EXPECT_EQ(0, int(list->Add(Rid(id))));
        DBRowSetPtr set(new FoundSet(mUser[size_t(mTableFile[size_t(table)])].Get(), Key(table), list.get()));
        mOwnedLists.push_back(std::move(list));
        return set;
    }
    HBSerialKey<5> Key(int table) const { return mProxies[size_t(table)]->GetTableKey(); }
    DBRecordCursor Cursor(int table, uint64_t id, const std::set<uint64_t>& ids) {
        DBRecordCursor cursor;
        cursor.SetRowSet(Set(table, ids));
        cursor.Set(Rid(id));
        return cursor;
    }
    int State(int table, uint64_t id) {
        const DBRecordCursor cursor = Cursor(table, id, {id});
        return int(mTransaction->GetRowState(cursor));
    }
    // The records of the table the transaction holds as deleted.
    std::set<uint64_t> Deleted(int table) {
        std::set<uint64_t> ids;
        for (uint64_t id = 1; id <= mRecords; ++id)
            if (State(table, id) == DBTransaction::kRowStateDeleted) ids.insert(id);
        return ids;
    }
    // Each table's deleted records, a line per table that has any.
    std::string DeletedText() {
        std::string text;
        for (size_t t = 0; t < mProxies.size(); ++t) {
            const std::set<uint64_t> ids = Deleted(int(t));
            if (ids.empty()) continue;
            text += "table " + std::to_string(t) + ":";
            for (uint64_t id : ids) text += " " + std::to_string(id);
            text += "\n";
        }
        return text;
    }
    int CountNotices(unsigned long kind) const {
        int n = 0;
        for (const auto& user : mUser)
            if (user)
                for (unsigned long change : user->mChanges) n += change == kind;
        return n;
    }

    DBSession mSession{11};
    std::unique_ptr<HBFile> mStorage[2];
    std::unique_ptr<DBFile> mFile[2];
    RefCountedObjPtr<FileUser> mUser[2];
    std::vector<std::unique_ptr<Proxy>> mProxies;
    std::vector<int> mTableFile, mOccurrenceTable, mOccurrenceFile;
    std::vector<Relation> mRelations;
    Graph mGraph;
    ScriptedLockManager mLocks;
    ScriptedQuery mQuery;
    StopHandler mHandler;
    TaskHandler* mPreviousHandler = nullptr;
    std::unique_ptr<HBTempPosition> mLists;
    std::vector<std::unique_ptr<DBRidList>> mOwnedLists;
    std::unique_ptr<DBTransaction> mTransaction;  // made once the engine runs: its area is in the temporary file
    std::function<DBError(DBCursor&, DBResultSetPtr&)> mJoinHook;
    uint64_t mRecords = 6;
    int mJoins = 0;
};

// ---- one table ----

TEST_F(Cascades, OneRecordWithoutCascadesIsLockedDeletedPrunedAndAnnouncedOnce) {
    const int table = AddTable(0);
    const int other = AddTable(0);
    Relate(table, other, 0, {{2, 1}});  // deletes nothing
    PublishReferences();
    const DBRecordCursor cursor = Cursor(table, 2, {1, 2, 3});
    ASSERT_EQ(0, int(cursor.Delete(*mTransaction, 1, nullptr)));
    EXPECT_EQ("table 0: 2\n", DeletedText());
    EXPECT_EQ((std::set<uint64_t>{2}), mProxies[0]->mPruned);
    EXPECT_EQ(1, CountNotices(DBCascader::kChangeRemoved));
    EXPECT_EQ(1u, mUser[0]->mChanges.size() + (mUser[1] ? mUser[1]->mChanges.size() : 0u));
    EXPECT_EQ(1, mLocks.CountCalls("lock"));
    EXPECT_EQ(1, mLocks.mHeld);
    EXPECT_EQ(0, mJoins);
    DBRecordCursor::ReleaseRowLocks(*mTransaction, 0);
    EXPECT_EQ(0, mLocks.mHeld);
}

TEST_F(Cascades, CountRecordsFromTheCursorOnStoppingAtTheEnd) {
    const int table = AddTable(0);
    PublishReferences();
    const DBRecordCursor cursor = Cursor(table, 3, {1, 2, 3, 5, 6});
    ASSERT_EQ(0, int(cursor.Delete(*mTransaction, 10, nullptr)));
    EXPECT_EQ("table 0: 3 5 6\n", DeletedText());
    DBRecordCursor::ReleaseRowLocks(*mTransaction, 0);
}

// Switches of the cursor's table: no locks for temporary tables (access bit 0x0080) and
// external tables, no related records with cascades switched off.
TEST_F(Cascades, TemporaryAndExternalTablesAreNotLockedAndCascadesCanBeSwitchedOff) {
    const int temporary = AddTable(0, true);
    const int external = AddTable(1);
    mProxies[size_t(external)]->mForeign = true;
    const int parent = AddTable(0);
    const int child = AddTable(1);
    Relate(parent, child, DBRelationshipGraph::kDeleteRightWithLeft, {{1, 1}, {1, 2}});
    PublishReferences();

    const DBRecordCursor temp = Cursor(temporary, 1, {1, 2});
    EXPECT_NE(0, temp.GetAccessFlags() & DBCursor::kCursorNoRecordLocks);
    ASSERT_EQ(0, int(temp.DeleteAll(*mTransaction, nullptr)));
    const DBRecordCursor foreign = Cursor(external, 2, {1, 2, 3});
    ASSERT_EQ(0, int(foreign.Delete(*mTransaction, 1, nullptr)));
    EXPECT_EQ("table 0: 1 2\ntable 1: 2\n", DeletedText());
    EXPECT_EQ(0, mLocks.CountCalls("lock"));

    const DBRecordCursor cursor = Cursor(parent, 1, {1});
    cursor.SetAccessFlags(DBCursor::kCursorNoCascadeDelete);
    ASSERT_EQ(0, int(cursor.Delete(*mTransaction, 1, nullptr)));
    EXPECT_EQ((std::set<uint64_t>{1}), Deleted(parent));
    EXPECT_TRUE(Deleted(child).empty());
    EXPECT_EQ(0, mJoins);
    DBRecordCursor::ReleaseRowLocks(*mTransaction, 0);
    EXPECT_EQ(0, mLocks.mHeld);
}

TEST_F(Cascades, APortalsDeleteRebuildsItsRelatedSetAndDeleteAllDoesNot) {
    const int table = AddTable(0);
    PublishReferences();
    auto list = std::make_unique<DBRidList>(*mLists, HBKey<2>(99), true);
    for (uint64_t id : {1, 2, 3}) ASSERT_EQ(0, int(list->Add(Rid(id))));
    RefCountedObjPtr<PortalSet> portal(new PortalSet(mUser[0].Get(), Key(table), list.get()));
    DBRecordCursor cursor;
    cursor.SetRowSet(DBRowSetPtr(portal.Get()));
    cursor.Set(Rid(1));
    ASSERT_EQ(0, int(cursor.Delete(*mTransaction, 1, nullptr)));
    EXPECT_EQ(1, portal->mDependencies);
    ASSERT_EQ(0, int(cursor.DeleteAll(*mTransaction, nullptr)));
    EXPECT_EQ(1, portal->mDependencies);
    EXPECT_EQ("table 0: 1 2 3\n", DeletedText());
    // The record deleted first was not locked again.
    EXPECT_EQ(3, mLocks.CountCalls("lock"));
    cursor.Disassociate();
    DBRecordCursor::ReleaseRowLocks(*mTransaction, 0);
}

// ---- relationships ----

// A relationship that deletes only from its right side deletes nothing from its left.
TEST_F(Cascades, ARelationshipCascadesOnlyFromItsSide) {
    const int left = AddTable(0);
    const int right = AddTable(0);
    Relate(left, right, DBRelationshipGraph::kDeleteLeftWithRight, {{1, 1}, {2, 1}, {3, 2}});
    PublishReferences();
    ASSERT_EQ(0, int(Cursor(left, 1, {1, 2, 3}).Delete(*mTransaction, 1, nullptr)));
    EXPECT_EQ("table 0: 1\n", DeletedText());
    ASSERT_EQ(0, int(Cursor(right, 1, {1, 2}).Delete(*mTransaction, 1, nullptr)));
    EXPECT_EQ("table 0: 1 2\ntable 1: 1\n", DeletedText());
    DBRecordCursor::ReleaseRowLocks(*mTransaction, 0);
}

// The model: random tables over two files, occurrences and relationships (cycles and
// self-joins of a table included) with random cascade bits and related records; some
// records already deleted in the transaction. What the cascade deletes and locks must be
// what a brute-force walk reaches, every record locked once. Each join also reorders the
// reference list of the table joined from: entries must be neither skipped nor repeated.
TEST_F(Cascades, DeletesWhatABruteForceWalkReaches) {
    const unsigned seed = 3611;
    for (int trial = 0; trial < 60; ++trial) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " trial " + std::to_string(trial));
        std::mt19937 random(seed + unsigned(trial));
        mProxies.clear();
        mTableFile.clear();
        mOccurrenceTable.clear();
        mOccurrenceFile.clear();
        mRelations.clear();
        for (auto& user : mUser) user->mProxies.clear();
        mTransaction = std::make_unique<DBTransaction>();
        mLocks.mCalls.clear();
        mLocks.mHeld = 0;
        mRecords = 1 + random() % 6;

        const int tables = 1 + int(random() % 5);
        for (int t = 0; t < tables; ++t) AddTable(int(random() % 2));
        const int relations = int(random() % 7);
        for (int r = 0; r < relations; ++r) {
            const int a = int(random() % unsigned(tables)), b = int(random() % unsigned(tables));
            std::set<std::pair<uint64_t, uint64_t>> pairs;
            for (uint64_t x = 1; x <= mRecords; ++x)
                for (uint64_t y = 1; y <= mRecords; ++y)
                    if (random() % 4 == 0) pairs.insert({x, y});
            Relate(a, b, random() % 4, pairs, int(random() % 2));
        }
        // Occurrences without relationships, and flagged ones whose side does not cascade.
        for (int t = 0; t < tables; ++t)
            if (random() % 2) AddOccurrence(t, int(random() % 2));
        PublishReferences();
        mJoinHook = [&](DBCursor& cursor, DBResultSetPtr&) {
            auto& references = static_cast<Proxy*>(cursor.GetTableProxy())->mReferences;
            std::vector<DBTableProxy::TableReferenceList::Entry> entries = references.Copy();
            std::shuffle(entries.begin(), entries.end(), random);
            Replace(references, entries);
            return DBError(0);
        };

        // Records deleted before: they are neither locked again nor followed.
        std::set<std::pair<int, uint64_t>> before;
        for (int k = int(random() % 3); k > 0; --k) {
            const int t = int(random() % unsigned(tables));
            const uint64_t id = 1 + random() % mRecords;
            if (!before.insert({t, id}).second) continue;
            mTransaction->AddRow(Cursor(t, id, {id}), DBTransaction::kRowStateDeleted, true);
        }

        const int start = int(random() % unsigned(tables));
        std::set<uint64_t> all, asked;
        for (uint64_t id = 1; id <= mRecords; ++id) {
            all.insert(id);
            if (random() % 2) asked.insert(id);
        }
        DBError error;
        if (random() % 2 || asked.empty()) {
            // From a cursor over all records: count records from the one it stands on.
            const uint64_t from = 1 + random() % mRecords;
            const long long count = 1 + static_cast<long long>(random() % 3);
            asked.clear();
            for (uint64_t id = from; id <= mRecords && asked.size() < size_t(count); ++id) asked.insert(id);
            error = Cursor(start, from, all).Delete(*mTransaction, count, nullptr);
        } else {
            DBRecordCursor cursor;
            cursor.SetRowSet(Set(start, asked));
            error = cursor.DeleteAll(*mTransaction, nullptr);
        }
        ASSERT_EQ(0, int(error));

        // Brute force: from the asked records, across every relationship side that
        // cascades, never through a record deleted before.
        std::set<std::pair<int, uint64_t>> reached;
        std::vector<std::pair<int, uint64_t>> queue;
        for (uint64_t id : asked)
            if (!before.count({start, id}) && reached.insert({start, id}).second) queue.push_back({start, id});
        while (!queue.empty()) {
            const auto [table, id] = queue.back();
            queue.pop_back();
            for (const Relation& relation : mRelations) {
                const int left = mOccurrenceTable[size_t(relation.mLeft)];
                const int right = mOccurrenceTable[size_t(relation.mRight)];
                for (const auto& [l, r] : relation.mPairs) {
                    std::pair<int, uint64_t> next{-1, 0};
                    if ((relation.mOptions & 1) && left == table && l == id) next = {right, r};
                    if (next.first >= 0 && !before.count(next) && reached.insert(next).second) queue.push_back(next);
                    next = {-1, 0};
                    if ((relation.mOptions & 2) && right == table && r == id) next = {left, l};
                    if (next.first >= 0 && !before.count(next) && reached.insert(next).second) queue.push_back(next);
                }
            }
        }

        std::set<std::string> lockedPaths;
        for (const auto& call : mLocks.mCalls) {
            if (call.what == "lock") {
                EXPECT_TRUE(lockedPaths.insert(call.path).second) << "locked twice";
            }
        }
        EXPECT_EQ(reached.size(), lockedPaths.size());
        EXPECT_EQ(int(reached.size()), mLocks.mHeld);
        for (int t = 0; t < tables; ++t) {
            std::set<uint64_t> expected;
            for (const auto& [table, id] : reached)
                if (table == t) expected.insert(id);
            EXPECT_EQ(expected, mProxies[size_t(t)]->mPruned) << "table " << t;
            for (const auto& [table, id] : before)
                if (table == t) expected.insert(id);
            EXPECT_EQ(expected, Deleted(t)) << "table " << t;
        }
        DBRecordCursor::ReleaseRowLocks(*mTransaction, 0);
        EXPECT_EQ(0, mLocks.mHeld);
        mJoinHook = nullptr;
        mTransaction.reset();
    }
}

// ---- failures ----

// A chain t0 (file 0) -> t1 (file 1) -> t2 (file 0) -> t3 (file 1), each record related to
// the same record of the next table; a failure at t2 or in the join to t3 leaves no lock
// held and nothing in the transaction.
class CascadeFailures : public Cascades {
protected:
    void SetUp() override {
        Cascades::SetUp();
        for (int t = 0; t < 4; ++t) AddTable(t % 2);
        for (int t = 0; t < 3; ++t) Relate(t, t + 1, DBRelationshipGraph::kDeleteRightWithLeft, {{1, 1}, {2, 2}, {3, 3}});
        PublishReferences();
    }
    // The lock path of a record of a table.
    std::string LockPath(int table, uint64_t id) {
        HBKey<HBAbstractKey::kMaxLength> path{std::in_place, 0};
        path.Concat(Key(table), KItems, Rid(id));
        return ScriptedLockManager::Bytes(path);
    }
    DBError DeleteFirstTable(InteractiveErrorHandler* handler = nullptr) {
        return Cursor(0, 1, {1, 2, 3}).DeleteAll(*mTransaction, handler);
    }
    void ExpectNothingLeft() {
        EXPECT_EQ(0, mLocks.mHeld);
        EXPECT_EQ(0u, mTransaction->GetRowCount());
        EXPECT_EQ("", DeletedText());
    }
};

TEST_F(CascadeFailures, EachFailureGivesEveryLockBack) {
    struct Case {
        const char* what;
        int error;
        std::function<void()> arrange;
    };
    const std::vector<Case> cases = {
        {"a record in use", 301,
         [this] {
             const std::string path = LockPath(2, 2);
             mLocks.mRefuseLock = [path](const HBAbstractKey& key) { return ScriptedLockManager::Bytes(key) == path; };
         }},
        {"no delete access", 200,
         [this] {
             static DeleteAccess access;
             access.mRefused = {Key(2).GetSerialKeyValue()};
             mUser[0]->mPrivileges = &access;
         }},
        {"a stop while locking", 1,
         [this] {
             int advances = 0;
             // Three records and a join of each of t0 and t1, then the first of t2.
             mHandler.mStop = [advances](Task&) mutable { return ++advances == 9; };
         }},
        {"a file closed meanwhile", 100,
         [this] {
             mJoinHook = [this](DBCursor&, DBResultSetPtr& set) {
                 if (set->GetTableProxy() == mProxies[3].get()) mFile[1]->SetStatusFlags(DBFile::kStatusUnavailable);
                 return DBError(0);
             };
         }},
        {"a failed join", 8,
         [this] {
             mJoinHook = [this](DBCursor&, DBResultSetPtr& set) {
                 return set->GetTableProxy() == mProxies[3].get() ? DBError(8) : DBError(0);
             };
         }},
        {"an unavailable source", 110,
         [this] {
             mJoinHook = [this](DBCursor&, DBResultSetPtr& set) {
                 return set->GetTableProxy() == mProxies[3].get() ? DBError(117) : DBError(0);
             };
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mTransaction = std::make_unique<DBTransaction>();
        mLocks.mCalls.clear();
        mLocks.mHeld = 0;
        c.arrange();
        EXPECT_EQ(c.error, int(DeleteFirstTable()));
        EXPECT_GT(mLocks.CountCalls("lock"), 2);  // something was locked before the failure
        ExpectNothingLeft();
        mLocks.mRefuseLock = nullptr;
        mUser[0]->mPrivileges = nullptr;
        mHandler.mStop = nullptr;
        mJoinHook = nullptr;
        mFile[1]->SetStatusFlags(0);
    }
}

TEST_F(CascadeFailures, AHandlerMayPassOverARefusedRecordOrRetryARecordInUse) {
    // 200 cleared: t2's records leave the deletion, and so what only they reached.
    DeleteAccess access;
    access.mRefused = {Key(2).GetSerialKeyValue()};
    mUser[0]->mPrivileges = &access;
    ClearingHandler passOver;
    passOver.mClear = {200};
    ASSERT_EQ(0, int(DeleteFirstTable(&passOver)));
    EXPECT_EQ("table 0: 1 2 3\ntable 1: 1 2 3\n", DeletedText());
    EXPECT_EQ((std::vector<int>{200, 200, 200}), passOver.mSeen);
    DBRecordCursor::ReleaseRowLocks(*mTransaction, 0);
    mUser[0]->mPrivileges = nullptr;

    // 301 cleared once: the same record is tried again and taken.
    mTransaction = std::make_unique<DBTransaction>();
    mLocks.mCalls.clear();
    const std::string path = LockPath(2, 2);
    int refusals = 1;
    mLocks.mRefuseLock = [&](const HBAbstractKey& key) { return ScriptedLockManager::Bytes(key) == path && refusals-- > 0; };
    ClearingHandler retry;
    retry.mClear = {301};
    ASSERT_EQ(0, int(DeleteFirstTable(&retry)));
    EXPECT_EQ((std::vector<int>{301}), retry.mSeen);
    int tries = 0;
    for (const auto& call : mLocks.mCalls) tries += call.what == "lock" && call.path == path;
    EXPECT_EQ(2, tries);
    EXPECT_EQ("table 0: 1 2 3\ntable 1: 1 2 3\ntable 2: 1 2 3\ntable 3: 1 2 3\n", DeletedText());
    DBRecordCursor::ReleaseRowLocks(*mTransaction, 0);
    EXPECT_EQ(0, mLocks.mHeld);
}

// A stop while records join the transaction aborts it; once the transaction held records
// before the cascade, that phase cannot be stopped.
TEST_F(CascadeFailures, AStopWhileDeletingAbortsTheTransactionUnlessItHeldRecords) {
    DBTransaction* transaction = mTransaction.get();
    mHandler.mStop = [&transaction](Task&) { return transaction->GetRowCount() > 0; };
    EXPECT_EQ(1, int(DeleteFirstTable()));
    ExpectNothingLeft();

    mTransaction = std::make_unique<DBTransaction>();
    transaction = mTransaction.get();
    const int other = AddTable(0);
    PublishReferences();
    mTransaction->AddRow(Cursor(other, 4, {4}), DBTransaction::kRowStateOpen, true);
    mHandler.mStop = [&transaction](Task&) { return transaction->GetRowCount() > 1; };
    ASSERT_EQ(0, int(DeleteFirstTable()));
    EXPECT_EQ("table 0: 1 2 3\ntable 1: 1 2 3\ntable 2: 1 2 3\ntable 3: 1 2 3\n", DeletedText());
    DBRecordCursor::ReleaseRowLocks(*mTransaction, 0);
    EXPECT_EQ(0, mLocks.mHeld);
}

TEST_F(CascadeFailures, AReadOnlyFileLocksNothing) {
    mFile[0]->SetReadOnly(true);
    EXPECT_EQ(6, int(DeleteFirstTable()));
    EXPECT_EQ(0, mLocks.CountCalls("lock"));
    ExpectNothingLeft();
    mFile[0]->SetReadOnly(false);
}

// Without a temporary file to store it in, a found set answers the storage error (which
// refuses a cascading deletion).
TEST(CascadeSeams, WithoutStorageForFoundSetsADeletionIsRefused) {
    HBSerialKey<5> table(129);
    DBSession session(3);
    RefCountedObjPtr<FileUser> listed(new FileUser(Locale(Locale::kEnglish), &session, nullptr));
    FileUser& user = *listed;
    EXPECT_EQ(nullptr, session.GetFileUserFromID(0));
    session.AddFileUser(user);
    EXPECT_EQ(&user, session.GetFileUserFromID(0));
    EXPECT_EQ(nullptr, DBSession(4).GetFileUserFromID(0));  // another session's file
    FieldTest::FixedTableProxy proxy(user);
    proxy.mTable = HBSerialKey<5>{129};
    user.mProxies[129] = &proxy;
    DBResultSetPtr set;
    EXPECT_EQ(DBRidList::kNoStorage, int(set.Reset(user, table, HBSerialKey<5>{std::in_place, 0}, nullptr, true)));
    ASSERT_NE(nullptr, set.Get());
    EXPECT_EQ(DBRidList::kNoStorage, int(set->GetError()));
    ASSERT_NE(nullptr, proxy.GetTableReferenceList());
    EXPECT_TRUE(proxy.GetTableReferenceList()->Copy().empty());
    // The default engine's full join over a cursor on no set gathers nothing.
    DBRecordCursor cursor;
    EXPECT_EQ(0, int(DBQuery::Get().FullJoin(cursor, set)));
    EXPECT_EQ(0, set->GetRowCount());
    session.RemoveFileUser(user);
    EXPECT_EQ(nullptr, session.GetFileUserFromID(0));
}

}  // namespace
}  // namespace Quarn
