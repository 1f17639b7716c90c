// Cascading deletes over stored tables against SQLite's ON DELETE CASCADE on the same
// rows: parents (129), children (130) that name a parent, and grandchildren (131) that
// name a child and a parent, each reference random (some empty, some naming no record).
// Random parents are deleted, a record at a time or a set at once, and committed; what
// the file keeps is what SQLite keeps, and every index the joins built and the commits
// changed is what a build makes of the remaining records.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Find/DBQueryProgram.h"
#include "DBEngine/Find/tests/JoinTestSupport.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Schema/DBRelationCatalog.h"
#include "DBEngine/Sets/DBIndexSet.h"
#include "DBEngine/Sets/DBIndexTree.h"
#include "DBEngine/Sets/DBResultSet.h"
#include "DBEngine/Sets/DBRidList.h"
#include "HBAM/File/HBFileHeader.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Tree/HBChecker.h"
#include "Support/Runtime/tests/TestSeed.h"

namespace Quarn::TransactionTest {
namespace {

using Snapshot = std::map<std::string, std::vector<uint64_t>>;

// The reference: the same rows in SQLite, foreign keys declared ON DELETE CASCADE.
class Reference {
public:
    Reference() {
        EXPECT_EQ(SQLITE_OK, sqlite3_open(":memory:", &mDb));
        Exec("CREATE TABLE a(id INTEGER PRIMARY KEY);"
             "CREATE TABLE b(id INTEGER PRIMARY KEY, p INTEGER REFERENCES a(id) ON DELETE CASCADE);"
             "CREATE TABLE c(id INTEGER PRIMARY KEY, b INTEGER REFERENCES b(id) ON DELETE CASCADE,"
             " a INTEGER REFERENCES a(id) ON DELETE CASCADE);"
             "CREATE INDEX b_p ON b(p); CREATE INDEX c_b ON c(b); CREATE INDEX c_a ON c(a);");
    }
    ~Reference() { sqlite3_close(mDb); }
    void Exec(const std::string& sql) {
        char* message = nullptr;
        EXPECT_EQ(SQLITE_OK, sqlite3_exec(mDb, sql.c_str(), nullptr, nullptr, &message)) << (message ? message : "");
        sqlite3_free(message);
    }
    static std::string Value(uint64_t v) { return v == 0 ? "NULL" : std::to_string(v); }
    std::set<uint64_t> Ids(const char* table) {
        std::set<uint64_t> ids;
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(SQLITE_OK, sqlite3_prepare_v2(mDb, (std::string("SELECT id FROM ") + table).c_str(), -1,
                                                &statement, nullptr));
        while (sqlite3_step(statement) == SQLITE_ROW) ids.insert(uint64_t(sqlite3_column_int64(statement, 0)));
        sqlite3_finalize(statement);
        return ids;
    }

private:
    sqlite3* mDb = nullptr;
};

class StoredCascades : public Joins {
protected:
    static constexpr uint64_t kTableC = 131;

    void SetUp() override {
        Joins::SetUp();
        StoreField(kA, Def(kDBNumber, 0, 0), Key5(kTableC));
        StoreField(kB, Def(kDBNumber, 0, 0), Key5(kTableC));
        mProxies[kTableC] = std::make_unique<SetTest::StoredTableProxy>(*mUser, Key5(kTableC));
        mTables->mProxies[kTableC] = mProxies[kTableC].get();
        mSets[kTableC] = RefCountedObjPtr<GrowingSet>(new GrowingSet(mUser.get(), Key5(kTableC), {}));
        mParents = Occurrence(kTableA);
        mChildren = Occurrence(kTableB);
        mGrandchildren = Occurrence(kTableC);
        // A parent's number is its id; a child's kA names a parent, its kB is its id; a
        // grandchild's kA names a child, its kB a parent.
        const HBSerialKey<5> toChildren = Relate(mParents, mChildren, DBRelation::kDeleteRightWithLeft);
        const HBSerialKey<5> toGrandchildren = Relate(mChildren, mGrandchildren, DBRelation::kDeleteRightWithLeft);
        // The graph of occurrences has no cycles: the grandchildren's second parent
        // reaches them through an occurrence of their own.
        const HBSerialKey<5> grandchildrenAgain = Occurrence(kTableC);
        const HBSerialKey<5> past = Relate(mParents, grandchildrenAgain, DBRelation::kDeleteRightWithLeft);
        SetPredicates(toChildren, {DBJoinPred(DBJoinPred::kEqual, Key5(kNumber), Key5(kA))});
        SetPredicates(toGrandchildren, {DBJoinPred(DBJoinPred::kEqual, Key5(kB), Key5(kA))});
        SetPredicates(past, {DBJoinPred(DBJoinPred::kEqual, Key5(kNumber), Key5(kB))});
        using References = DBTableProxy::TableReferenceList;
        mProxies[kTableA]->GetFileReferences().Add(mParents, mUser.get(), References::kHasCascade);
        mProxies[kTableB]->GetFileReferences().Add(mChildren, mUser.get(), References::kHasCascade);
        mProxies[kTableC]->GetFileReferences().Add(mGrandchildren, mUser.get(), 0);
        mProxies[kTableC]->GetFileReferences().Add(grandchildrenAgain, mUser.get(), 0);
        mSession.AddFileUser(*mUser);  // the cascade finds the file user by its id
    }
    void TearDown() override {
        mSession.RemoveFileUser(*mUser);
        mProxies[kTableC]->ClearIndexSets();
        Joins::TearDown();
    }

    // The value index of a table's field: its counts and every entry with its records.
    Snapshot Read(uint64_t table, uint64_t field) {
        Snapshot out;
        HBPosition root, node;
        Path path{std::in_place, 0};
        path.Concat(Key5(table), KIndex, Key5(field));
        if (!root.SetAnchorToRoot(mStorage.get()) || !node.GetAnchor(root, path)) return out;
        std::string counts(32, '\0');
        uint32_t size = 0;
        if (node.Get(DBIndexTree::CountKey(0), counts.data(), size, uint32_t(counts.size())) == HBPosition::kValue)
            out["#counts " + counts.substr(0, size)] = {};
        HBPosition bin;
        if (!bin.GetAnchor(node, DBIndexTree::KindKey(0))) return out;
        HBKey<255> entry{std::in_place, 0};
        NullBlobProxy nothing;
        bin.GetBegin();
        for (int found; (found = bin.GetNext(entry, nothing)) != HBPosition::kNoEntry;) {
            std::vector<uint64_t>& ids =
                out[std::string(reinterpret_cast<const char*>(entry.Bytes()), entry.Length() + 1u)];
            if (found != HBPosition::kNode) continue;
            DBRidList list(bin, entry, false);
            HBSerialKey<9> rid = DBRow::MakeKey(KBegin);
            while (list.NextAfter(rid, rid)) ids.push_back(rid.GetSerialKeyValue());
        }
        return out;
    }
    // The index built anew over the records the file lists.
    Snapshot Rebuilt(uint64_t table, uint64_t field) {
        DBRidList& master = *mProxies[table]->mMaster;
        master.Clear();
        for (uint64_t id : StoredMasterList(table)) master.Add(Rid(id));
        DBIndexSetPtr set;
        (void)set.Reset(*mUser, Key5(table), Key5(field));
        EXPECT_TRUE(set);
        if (!set) return {};
        set->DeleteIndex();
        EXPECT_EQ(0, int(set->IndexAll(DBField::kIndexKind0)));
        return Read(table, field);
    }
    std::set<uint64_t> Stored(uint64_t table) {
        const std::vector<uint64_t> listed = StoredMasterList(table);
        std::set<uint64_t> ids(listed.begin(), listed.end());
        // The records themselves: each listed one is there, each gone one is not.
        for (uint64_t id = 1; id <= mHighest[table]; ++id) {
            std::map<uint64_t, std::string> fields;
            HBPosition root, record;
            Path path{std::in_place, 0};
            path.Concat(Key5(table), KItems, Rid(id));
            const bool there = root.SetAnchorToRoot(mStorage.get()) && record.GetAnchor(root, path);
            EXPECT_EQ(there, ids.count(id) == 1) << "record " << id << " of table " << table;
        }
        return ids;
    }

    void SeedRecord(Reference& reference, uint64_t table, uint64_t id, uint64_t a, uint64_t b) {
        std::map<uint64_t, std::string> values;
        if (table == kTableA) {
            values[kNumber] = std::to_string(id);
            reference.Exec("INSERT INTO a VALUES(" + std::to_string(id) + ")");
        } else if (table == kTableB) {
            values[kRequired] = "r";
            values[kB] = std::to_string(id);
            if (a != 0) values[kA] = std::to_string(a);
            reference.Exec("INSERT INTO b VALUES(" + std::to_string(id) + "," + Reference::Value(a) + ")");
        } else {
            if (a != 0) values[kA] = std::to_string(a);
            if (b != 0) values[kB] = std::to_string(b);
            reference.Exec("INSERT INTO c VALUES(" + std::to_string(id) + "," + Reference::Value(a) + "," +
                           Reference::Value(b) + ")");
        }
        Seed(table, id, values);
        mHighest[table] = std::max(mHighest[table], id);
    }

    HBSerialKey<5> mParents{std::in_place, 0}, mChildren{std::in_place, 0}, mGrandchildren{std::in_place, 0};
    std::map<uint64_t, uint64_t> mHighest;
};

TEST_F(StoredCascades, WhatRemainsIsWhatSQLitesOnDeleteCascadeLeaves) {
    const unsigned seed = TestSeed(20261222u);
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays it)");
    std::mt19937 random(seed);
    auto pick = [&](uint64_t n) { return uint64_t(random() % n); };

    // Enough children that runs of them fill pages, and ids named by no record.
    constexpr uint64_t kParentCount = 60, kChildCount = 400, kGrandchildCount = 300;
    Reference reference;
    for (uint64_t id = 1; id <= kParentCount; ++id) SeedRecord(reference, kTableA, id, 0, 0);
    // Children mostly in runs of one parent, as records made together are.
    uint64_t parent = 1;
    for (uint64_t id = 1; id <= kChildCount; ++id) {
        if (pick(6) == 0) parent = 1 + pick(kParentCount + 5);
        SeedRecord(reference, kTableB, id, pick(12) == 0 ? 0 : parent, 0);
    }
    for (uint64_t id = 1; id <= kGrandchildCount; ++id) {
        const uint64_t child = pick(8) == 0 ? 0 : 1 + pick(kChildCount + 10);
        const uint64_t ancestor = pick(3) == 0 ? 1 + pick(kParentCount + 5) : 0;
        SeedRecord(reference, kTableC, id, child, ancestor);
    }
    reference.Exec("PRAGMA foreign_keys=ON");
    BuildIndexes();

    std::set<uint64_t> alive;
    for (uint64_t id = 1; id <= kParentCount; ++id) alive.insert(id);
    for (int round = 0; round < 5 && !alive.empty(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<uint64_t> doomed;
        for (uint64_t id : alive)
            if (pick(4) == 0) doomed.push_back(id);
        if (doomed.empty()) doomed.push_back(*alive.begin());
        DBTransaction transaction;
        if (round % 2 == 0) {
            // The whole set at once: one cascade over every parent.
            HBTempPosition lists(mUser->GetTempFile());
            DBRidList chosen(lists, HBKey<3>(1), true);
            for (uint64_t id : doomed) ASSERT_EQ(0, int(chosen.Add(Rid(id))));
            DBResultSetPtr set;
            ASSERT_EQ(0, int(set.Reset(*mUser, Key5(kTableA), HBSerialKey<5>{std::in_place, 0}, &chosen, true)));
            ASSERT_TRUE(set);
            DBRecordCursor cursor;
            cursor.SetRowSet(DBRowSetPtr(set.Get()));
            ASSERT_TRUE(cursor.SetTableAlias(*mUser, mParents));
            ASSERT_EQ(0, int(cursor.DeleteAll(transaction, nullptr)));
        } else {
            for (uint64_t id : doomed) {
                DBRecordCursor cursor = On(kTableA, id);
                ASSERT_TRUE(cursor.SetTableAlias(*mUser, mParents));
                ASSERT_EQ(0, int(cursor.Delete(transaction, 1, nullptr)));
            }
        }
        ASSERT_EQ(0, int(transaction.Commit(nullptr, false, false)));
        EXPECT_EQ(0, mLocks.mHeld);
        std::string in;
        for (uint64_t id : doomed) {
            in += (in.empty() ? "" : ",") + std::to_string(id);
            alive.erase(id);
        }
        reference.Exec("DELETE FROM a WHERE id IN (" + in + ")");
        for (auto [table, name] : {std::pair{kTableA, "a"}, std::pair{kTableB, "b"}, std::pair{kTableC, "c"}})
            ASSERT_EQ(reference.Ids(name), Stored(table)) << "table " << name;
    }
    for (auto [table, field] : {std::pair{kTableA, kNumber}, std::pair{kTableB, kA}, std::pair{kTableC, kA},
                                std::pair{kTableC, kB}}) {
        const Snapshot kept = Read(table, field);
        EXPECT_FALSE(kept.empty()) << table << "/" << field;
        EXPECT_EQ(Rebuilt(table, field), kept) << table << "/" << field;
    }
    EXPECT_EQ(0, HBChecker::VerifyAllPages(mStorage.get(), nullptr));
}

// The file after cascades and their commits is byte for byte the same whether the commit
// finishes a run of deleted rows together or each one as it meets it, and whether the
// cascade joins a generation to the next from its values kept in memory or projected: the
// same records seeded into fresh files, the same parents deleted (a set at once, then
// record by record, then a set again) and committed, one file each way.
TEST_F(StoredCascades, TheFileIsTheSameWhicheverWayACommitFinishesItsDeletedRows) {
    auto run = [&](bool together, bool inMemory) {
        std::mt19937 random(20270101u);
        auto pick = [&](uint64_t n) { return uint64_t(random() % n); };
        constexpr uint64_t kParentCount = 40, kChildCount = 600, kGrandchildCount = 200;
        Reference reference;
        for (uint64_t id = 1; id <= kParentCount; ++id) SeedRecord(reference, kTableA, id, 0, 0);
        uint64_t parent = 1;
        for (uint64_t id = 1; id <= kChildCount; ++id) {
            if (pick(8) == 0) parent = 1 + pick(kParentCount);
            SeedRecord(reference, kTableB, id, parent, 0);
        }
        for (uint64_t id = 1; id <= kGrandchildCount; ++id)
            SeedRecord(reference, kTableC, id, 1 + pick(kChildCount), pick(3) == 0 ? 1 + pick(kParentCount) : 0);
        BuildIndexes();
        DBTransaction::CommitDeletedRowsTogether(together);
        DBQueryProgram::JoinRecordsInMemory(inMemory);
        for (int round = 0; round < 3; ++round) {
            std::vector<uint64_t> doomed;
            for (uint64_t id = 1 + uint64_t(round); id <= kParentCount; id += 3)
                if (pick(3) != 0) doomed.push_back(id);
            DBTransaction transaction;
            if (round != 1) {
                HBTempPosition lists(mUser->GetTempFile());
                DBRidList chosen(lists, HBKey<3>(1), true);
                for (uint64_t id : doomed) EXPECT_EQ(0, int(chosen.Add(Rid(id))));
                DBResultSetPtr set;
                EXPECT_EQ(0, int(set.Reset(*mUser, Key5(kTableA), HBSerialKey<5>{std::in_place, 0}, &chosen, true)));
                DBRecordCursor cursor;
                cursor.SetRowSet(DBRowSetPtr(set.Get()));
                EXPECT_TRUE(cursor.SetTableAlias(*mUser, mParents));
                EXPECT_EQ(0, int(cursor.DeleteAll(transaction, nullptr)));
            } else {
                for (uint64_t id : doomed) {
                    DBRecordCursor cursor = On(kTableA, id);
                    EXPECT_TRUE(cursor.SetTableAlias(*mUser, mParents));
                    EXPECT_EQ(0, int(cursor.Delete(transaction, 1, nullptr)));
                }
            }
            EXPECT_EQ(0, int(transaction.Commit(nullptr, false, false)));
        }
        DBTransaction::CommitDeletedRowsTogether(true);
        DBQueryProgram::JoinRecordsInMemory(true);
        EXPECT_EQ(0, mLocks.mHeld);
        EXPECT_TRUE(mStorage->Close());
        std::string bytes = ReadFile("catalog.qx7");
        // Each flush names itself with eight bytes drawn anew: they are not the cascade's.
        if (bytes.size() >= size_t(kFlushIdOffset) + 8) bytes.replace(size_t(kFlushIdOffset), 8, 8, '\0');
        return bytes;
    };
    const std::string oneByOne = run(false, false);
    ASSERT_FALSE(HasFailure());
    for (const bool inMemory : {false, true}) {
        SCOPED_TRACE(inMemory ? "joined from memory" : "joined through the projection");
        TearDown();
        SetUp();
        const std::string together = run(true, inMemory);
        ASSERT_EQ(oneByOne.size(), together.size());
        size_t at = 0;
        while (at < oneByOne.size() && oneByOne[at] == together[at]) ++at;
        EXPECT_EQ(oneByOne.size(), at) << "the files differ from byte " << at;
    }
}

}  // namespace
}  // namespace Quarn::TransactionTest
