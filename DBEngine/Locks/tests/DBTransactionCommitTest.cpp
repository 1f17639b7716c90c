// Committing, reverting and validating record transactions on a real file: random edits,
// creations, deletions, reverts and commits over two tables checked against a model of
// the committed content (records, master lists, value indexes, a sound file after a
// reopen), and the validation rules: required fields, skip-invalid, the error handler.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "DBEngine/Fields/RCUpdateTable.h"
#include "DBEngine/Locks/DBLockError.h"
#include "DBEngine/Locks/HostTableCommit.h"
#include "DBEngine/Locks/DBNotifications.h"
#include "DBEngine/Tables/DBTableMgr.h"
#include "DBEngine/Locks/tests/RunningLockMgr.h"
#include "DBEngine/Locks/tests/TransactionTestSupport.h"
#include "DBEngine/Sets/DBBitmap.h"
#include "HBAM/Positions/HBAMSlot.h"
#include "Support/Locale/International.h"
#include "Support/Text/TextBuffer.h"
#include "Support/Text/TextIterator.h"
#include "HBAM/Tree/HBChecker.h"
#include "Support/Runtime/Errors.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Runtime/tests/TestSeed.h"

namespace Quarn {
namespace {

using CatalogTest::Path;
using TransactionTest::Key5;
using TransactionTest::Rid;
using Record = std::map<uint64_t, std::string>;
using Tables = std::map<uint64_t, std::map<uint64_t, Record>>;

class TransactionCommit : public TransactionTest::TwoTables {
protected:
    void SetUp() override {
        TwoTables::SetUp();
        for (uint64_t id = 1; id <= 4; ++id) {
            const std::string n = std::to_string(id);
            Record a{{kText, "alpha " + n}, {kNumber, n}, {kNote, "note " + n}};
            Record b{{kName, "name " + n}, {kRequired, "yes"}};
            Seed(kTableA, id, a);
            Seed(kTableB, id, b);
            mCommitted[kTableA][id] = a;
            mCommitted[kTableB][id] = b;
        }
        BuildIndexes();
    }

    // Table A's records after the four of every test, up to last, its indexes built again
    // over them.
    void SeedTableA(uint64_t last) {
        for (uint64_t id = 5; id <= last; ++id) {
            const std::string n = std::to_string(id);
            Record a{{kText, "alpha " + n}, {kNumber, n}, {kNote, "note " + n}};
            Seed(kTableA, id, a);
            mCommitted[kTableA][id] = a;
        }
        for (uint64_t field : {kText, kNumber, kNote}) {
            DBIndexSetPtr set;
            (void)set.Reset(*mUser, Key5(kTableA), Key5(field));
            ASSERT_TRUE(set);
            set->DeleteIndex();
            ASSERT_EQ(0, int(set->IndexAll(DBField::kIndexKind0)));
        }
    }

    // The rows deleted, added together as a cascade adds them or one by one.
    static void AddDeleted(DBTransaction& transaction, DBRecordCursor& cursor, const std::vector<HBSerialKey<9>>& rids,
                           bool together) {
        if (together) {
            transaction.AddDeletedRows(cursor, rids);
            return;
        }
        for (const HBSerialKey<9>& rid : rids) {
            cursor.Set(rid);
            transaction.AddRow(cursor, DBTransaction::kRowStateDeleted, true);
        }
    }

    // Everything the file holds agrees with the model.
    void ExpectFileIs(const Tables& model, const std::string& when) {
        SCOPED_TRACE(when);
        for (const auto& [table, records] : model) {
            std::vector<uint64_t> ids;
            for (const auto& [id, record] : records) {
                ids.push_back(id);
                Record stored;
                EXPECT_TRUE(StoredRecord(table, id, stored)) << table << "/" << id;
                EXPECT_EQ(record, stored) << table << "/" << id;
            }
            EXPECT_EQ(ids, StoredMasterList(table)) << table;
            for (uint64_t field : table == kTableA ? std::vector<uint64_t>{kText, kNumber, kNote}
                                                   : std::vector<uint64_t>{kName}) {
                // Each record is listed once, under its value or the empty entry.
                std::map<uint64_t, int> expected;
                for (uint64_t id : ids) expected[id] = 1;
                EXPECT_EQ(expected, IndexPostings(table, field)) << table << "/" << field;
            }
            // Nothing the model lost stays in the file.
            for (uint64_t id = 1; id <= 64; ++id) {
                Record stored;
                if (!records.count(id)) {
                    EXPECT_FALSE(StoredRecord(table, id, stored)) << table << "/" << id;
                }
            }
        }
    }

    Tables mCommitted;
};

// Random editing against a model of what is committed. Rows of new records of table B
// without their required value fail validation: without skip-invalid the commit answers
// 509 and keeps every row (the test then fills the value in), with it those rows go and
// the rest is committed. Now and then a record's lock upgrade is refused: the commit
// answers the conflict, keeps its rows, and the next commit writes them.
TEST_F(TransactionCommit, RandomEditsAgreeWithAModelOfCommittedContent) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays it)");
    std::mt19937 random(seed);
    auto pick = [&](size_t n) { return size_t(random() % n); };

    DBTransaction transaction;
    Tables working = mCommitted;
    std::set<std::pair<uint64_t, uint64_t>> unfilled;  // new records of B without the value
    int commits = 0, injected = 0, refused = 0;
    for (int step = 0; step < 160; ++step) {
        const uint64_t table = pick(2) == 0 ? kTableA : kTableB;
        std::map<uint64_t, Record>& records = working[table];
        const int op = int(pick(20));
        SCOPED_TRACE("step " + std::to_string(step) + " op " + std::to_string(op));
        if (op < 9 && !records.empty()) {
            auto at = records.begin();
            std::advance(at, pick(records.size()));
            const uint64_t field = table == kTableA ? 1 + pick(3) : 1 + pick(2);
            const std::string value =
                field == kNumber && table == kTableA ? std::to_string(pick(1000)) : "v" + std::to_string(pick(50));
            ASSERT_EQ(0, int(Type(transaction, table, at->first, field, value)));
            at->second[field] = value;
            if (field == kRequired) unfilled.erase({table, at->first});
        } else if (op < 12) {
            const uint64_t id = Create(transaction, table);
            ASSERT_NE(0u, id);
            ASSERT_FALSE(records.count(id)) << "ids are never issued twice";
            records[id] = Record{};
            if (table == kTableB) {
                if (pick(2) == 0) {
                    ASSERT_EQ(0, int(Type(transaction, table, id, kRequired, "filled")));
                    records[id][kRequired] = "filled";
                } else {
                    unfilled.insert({table, id});
                }
            }
        } else if (op < 14 && !records.empty()) {
            auto at = records.begin();
            std::advance(at, pick(records.size()));
            ASSERT_EQ(0, int(Delete(transaction, table, at->first)));
            unfilled.erase({table, at->first});
            records.erase(at);
        } else if (op < 15) {
            transaction.Abort();
            EXPECT_TRUE(transaction.IsEmpty());
            working = mCommitted;
            unfilled.clear();
        } else {
            const bool skipInvalid = pick(2) == 0;
            const bool inject = !transaction.IsEmpty() && pick(6) == 0;
            if (inject) {
                ++injected;
                mLocks.mRefuseUpgrade = [](const HBAbstractKey&) { return true; };
                const int upgradesBefore = mLocks.CountCalls("upgrade");
                const DBError error = transaction.Commit(nullptr, false, skipInvalid);
                mLocks.mRefuseUpgrade = nullptr;
                // Rows that hold no lock to upgrade (records deleted or made in the
                // transaction take theirs at commit) are written without asking.
                const bool askedUpgrade = mLocks.CountCalls("upgrade") > upgradesBefore;
                if (askedUpgrade && (unfilled.empty() || !skipInvalid)) {
                    EXPECT_NE(0, int(error)) << "a refused write is reported";
                }
                if (error == 0) {
                    // Every row had failed validation and went.
                    for (const auto& [t, id] : unfilled) working[t].erase(id);
                    unfilled.clear();
                    mCommitted = working;
                    continue;
                }
                ASSERT_FALSE(transaction.AreLocksLost()) << "the rows keep their locks for another try";
                if (int(error) != kRequiredFailed) {
                    // The next commit goes through with what the failed one kept.
                    if (skipInvalid) {
                        for (const auto& [t, id] : unfilled) working[t].erase(id);
                        unfilled.clear();
                    }
                    continue;
                }
            }
            const DBError error = transaction.Commit(nullptr, false, skipInvalid);
            if (!unfilled.empty() && !skipInvalid) {
                ASSERT_EQ(kRequiredFailed, int(error));
                ++refused;
                EXPECT_FALSE(transaction.IsEmpty()) << "the rows stay for another try";
                ExpectFileIs(mCommitted, "after a refused commit");
                for (const auto& [t, id] : unfilled) {
                    ASSERT_EQ(0, int(Type(transaction, t, id, kRequired, "late")));
                    working[t][id][kRequired] = "late";
                }
                unfilled.clear();
                continue;
            }
            ASSERT_EQ(0, int(error));
            EXPECT_EQ(int64_t(skipInvalid ? unfilled.size() : 0), transaction.GetDroppedRows());
            for (const auto& [t, id] : unfilled) working[t].erase(id);
            unfilled.clear();
            EXPECT_TRUE(transaction.IsEmpty());
            mCommitted = working;
            ++commits;
            ExpectFileIs(mCommitted, "after commit " + std::to_string(commits));
        }
    }
    transaction.Abort();
    ExpectFileIs(mCommitted, "after the last abort");
    EXPECT_EQ(0, mLocks.mHeld) << "every lock went back";

    // Reopened, the file is sound and holds the same.
    mSets.clear();
    for (auto& [t, proxy] : mProxies) proxy->ClearIndexSets();
    mTables->mProxies.clear();
    mTables = nullptr;
    mProxies.clear();
    mCatalog = nullptr;
    Reopen();
    EXPECT_EQ(0, HBChecker::VerifyAllPages(mStorage.get(), nullptr));
    ExpectFileIs(mCommitted, "reopened");
    std::printf("seed %u: %d commits, %d refused, %d injected failures\n", seed, commits, refused, injected);
}

// Index upkeep of commits against indexes built from scratch over what the commits left:
// random transactions of creations, edits (indexed values changed, written back
// unchanged, repetitions added and cleared) and deletions over a few shared values, so
// that entries are made, shared and emptied, committed in batches. Now and then one
// record's upgrade is refused, so that a commit stops part way with that record
// unwritten. After each commit every value index (its entries, their lists and the
// stored counts) is what a build from scratch makes of the stored records, and so after
// a reopen.
class IndexedCommit : public TransactionTest::TwoTables {
protected:
    static constexpr uint16_t kNoteRepetitions = 3;
    // Entry key bytes -> record ids; "#counts" -> the stored count record.
    using Snapshot = std::map<std::string, std::vector<uint64_t>>;

    void SetUp() override {
        TwoTables::SetUp();
        FieldTest::Definition notes = Def(kDBText, 0, DBField::kIndexKind0);
        notes.mRepetitions = kNoteRepetitions;
        StoreField(kNote, notes, Key5(kTableA));
        for (uint64_t id : SeededIds())
            Seed(kTableA, id, {{kText, "v" + std::to_string(id % 4)}, {kNumber, std::to_string(id % 3)}});
        BuildIndexes();
    }
    // The records in the file before the first commit, in id order.
    virtual std::vector<uint64_t> SeededIds() const { return {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}; }
    // A text value of the given one of four, as an edit types it.
    virtual std::string TextValue(size_t which, std::mt19937&) const { return "v" + std::to_string(which); }

    DBError TypeAt(DBTransaction& transaction, uint64_t id, uint64_t field, uint16_t repetition,
                   const std::string& text) {
        DBRecordCursor cursor = On(kTableA, id);
        DBField definition(*mUser, Key5(kTableA), Key5(field));
        DBData value;
        EXPECT_EQ(0, int(value.SetAsText(text, mUser->GetLocale(), definition.GetDataType())));
        return cursor.PutData(transaction, value, DBFieldSpec(Key5(kTableA), Key5(field), repetition), definition,
                              nullptr, false);
    }

    Snapshot Read(uint64_t field) {
        Snapshot out;
        HBPosition root, node;
        Path path{std::in_place, 0};
        path.Concat(Key5(kTableA), KIndex, Key5(field));
        if (!root.SetAnchorToRoot(mStorage.get()) || !node.GetAnchor(root, path)) return out;
        unsigned char counts[32];
        uint32_t size = 0;
        if (node.Get(DBIndexTree::CountKey(0), counts, size, sizeof counts) == HBPosition::kValue)
            out["#counts"] = {IndexTest::BigEndian(counts), IndexTest::BigEndian(counts + 8), size};
        HBPosition bin;
        if (!bin.GetAnchor(node, DBIndexTree::KindKey(0))) return out;
        HBKey<255> entry{std::in_place, 0};
        NullBlobProxy nothing;
        bin.GetBegin();
        for (int found; (found = bin.GetNext(entry, nothing)) != HBPosition::kNoEntry;) {
            std::vector<uint64_t>& ids = out[std::string(reinterpret_cast<const char*>(entry.Bytes()),
                                                        entry.Length() + 1u)];
            if (found != HBPosition::kNode) continue;
            DBRidList list(bin, entry, false);
            HBSerialKey<9> rid = DBRow::MakeKey(KBegin);
            while (list.NextAfter(rid, rid)) ids.push_back(rid.GetSerialKeyValue());
        }
        return out;
    }
    // The index built anew over the records the file lists.
    Snapshot Rebuilt(uint64_t field) {
        DBRidList& master = *mProxies[kTableA]->mMaster;
        master.Clear();
        for (uint64_t id : StoredMasterList(kTableA)) master.Add(Rid(id));
        DBIndexSetPtr set;
        (void)set.Reset(*mUser, Key5(kTableA), Key5(field));
        EXPECT_TRUE(set);
        if (!set) return {};
        set->DeleteIndex();
        EXPECT_EQ(0, int(set->IndexAll(DBField::kIndexKind0)));
        return Read(field);
    }
    // Random transactions committed in batches, each commit's indexes checked against a
    // build, and again after a reopen.
    void RunModel(unsigned defaultSeed);
    void ExpectIndexesAsBuilt(const std::string& when) {
        SCOPED_TRACE(when);
        for (uint64_t field : {kText, kNumber, kNote}) {
            const Snapshot kept = Read(field);
            EXPECT_FALSE(kept.empty()) << field;
            EXPECT_EQ(Rebuilt(field), kept) << "field " << field;
        }
    }
};

void IndexedCommit::RunModel(unsigned defaultSeed) {
    const unsigned seed = TestSeed(defaultSeed);
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays it)");
    std::mt19937 random(seed);
    auto pick = [&](size_t n) { return size_t(random() % n); };

    std::set<uint64_t> ids;
    for (uint64_t id : SeededIds()) ids.insert(id);
    DBTransaction transaction;
    int stopped = 0;
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int ops = 1 + int(pick(10));
        for (int op = 0; op < ops; ++op) {
            const int kind = int(pick(10));
            if (kind < 6 && !ids.empty()) {
                auto at = ids.begin();
                std::advance(at, pick(ids.size()));
                const uint64_t field = 1 + pick(3);
                const uint16_t repetition = field == kNote ? uint16_t(1 + pick(kNoteRepetitions)) : 1;
                // Empty values clear a repetition; "v0" and "0" are often there already.
                const std::string value = field == kNumber ? std::to_string(pick(4))
                                          : pick(5) == 0   ? std::string()
                                                           : TextValue(pick(4), random);
                ASSERT_EQ(0, int(TypeAt(transaction, *at, field, repetition, value)));
            } else if (kind < 8) {
                const uint64_t id = Create(transaction, kTableA);
                ASSERT_NE(0u, id);
                ids.insert(id);
                if (pick(3) != 0) {
                    ASSERT_EQ(0, int(TypeAt(transaction, id, kText, 1, "v" + std::to_string(pick(4)))));
                }
                if (pick(2) == 0) {
                    ASSERT_EQ(0, int(TypeAt(transaction, id, kNote, 2, "v" + std::to_string(pick(4)))));
                }
            } else if (!ids.empty()) {
                auto at = ids.begin();
                std::advance(at, pick(ids.size()));
                ASSERT_EQ(0, int(Delete(transaction, kTableA, *at)));
                ids.erase(at);
            }
        }
        if (!ids.empty() && pick(5) == 0) {
            // One record of the transaction is refused its write: the others go in.
            const uint64_t refused = *std::next(ids.begin(), ptrdiff_t(pick(ids.size())));
            Path refusedPath{std::in_place, 0};
            refusedPath.Concat(Key5(kTableA), KItems, Rid(refused));
            mLocks.mRefuseUpgrade = [refusedPath](const HBAbstractKey& path) { return path == refusedPath; };
            const DBError error = transaction.Commit(nullptr, false, false);
            mLocks.mRefuseUpgrade = nullptr;
            if (error != 0) {
                ++stopped;
                ExpectIndexesAsBuilt("after a commit that stopped part way");
            }
        }
        ASSERT_EQ(0, int(transaction.Commit(nullptr, false, false)));
        ExpectIndexesAsBuilt("after a commit");
    }
    transaction.Abort();

    mSets.clear();
    for (auto& [t, proxy] : mProxies) proxy->ClearIndexSets();
    mTables->mProxies.clear();
    mTables = nullptr;
    mProxies.clear();
    mCatalog = nullptr;
    std::map<uint64_t, Snapshot> before;
    for (uint64_t field : {kText, kNumber, kNote}) before[field] = Read(field);
    Reopen();
    for (uint64_t field : {kText, kNumber, kNote}) EXPECT_EQ(before[field], Read(field)) << "reopened " << field;
    EXPECT_EQ(0, HBChecker::VerifyAllPages(mStorage.get(), nullptr));
    std::printf("seed %u: %d commits stopped part way\n", seed, stopped);
}

TEST_F(IndexedCommit, IndexesAfterCommitsAreWhatABuildMakesOfTheRecords) { RunModel(20261220u); }

// The same with records on both sides of two block boundaries of a record-id list, so
// that an entry's list spans blocks: a commit empties some of its blocks and keeps
// others, or empties every one of them, and the entry must go only with its last id.
class IndexedCommitAcrossBlocks : public IndexedCommit {
protected:
    std::vector<uint64_t> SeededIds() const override {
        std::vector<uint64_t> ids = {1, 2, 3};
        for (uint64_t edge : {DBBitmap::kBlockIds, 2 * DBBitmap::kBlockIds})
            for (uint64_t id = edge - 3; id <= edge + 3; ++id) ids.push_back(id);
        return ids;
    }
};

TEST_F(IndexedCommitAcrossBlocks, ListsSpanningBlocksAfterCommitsAreWhatABuildMakesOfThem) { RunModel(20261221u); }

// The same with texts too long for the short form a value is read in with its key, some
// of them stored as nodes of their own, beside short ones: each is read through the
// record, and the walk over the field's repetitions goes on where it was.
class IndexedCommitLongValues : public IndexedCommit {
protected:
    std::string TextValue(size_t which, std::mt19937& random) const override {
        static const size_t kLengths[] = {250, 255, 256, 300, 5000, 70000};
        if (random() % 2 == 0) return "v" + std::to_string(which);
        const size_t length = kLengths[random() % std::size(kLengths)];
        return "v" + std::to_string(which) + std::string(length, char('a' + which));
    }
};

TEST_F(IndexedCommitLongValues, IndexesOfLongValuesAfterCommitsAreWhatABuildMakesOfThem) { RunModel(20261222u); }

// Commits whose entry changes spread over many pages of an index, a few levels deep:
// entries made, moved and emptied far apart and side by side in one commit, each list
// found from where the one before it was. After each commit the indexes are what a build
// makes of the records.
class IndexedCommitManyEntries : public IndexedCommit {
protected:
    std::vector<uint64_t> SeededIds() const override {
        std::vector<uint64_t> ids;
        for (uint64_t id = 1; id <= 1200; ++id) ids.push_back(id);
        return ids;
    }
};

TEST_F(IndexedCommitManyEntries, EntriesAcrossPagesAfterCommitsAreWhatABuildMakesOfThem) {
    const unsigned seed = TestSeed(20261223u);
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays it)");
    std::mt19937 random(seed);
    const std::vector<uint64_t> ids = SeededIds();
    DBTransaction transaction;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // A few values shared by many records, and many of one or two records each; runs
        // of neighbouring records and records far apart.
        const size_t edits = 150 + random() % 300;
        uint64_t id = ids[random() % ids.size()];
        for (size_t n = 0; n < edits; ++n) {
            id = random() % 3 == 0 ? ids[random() % ids.size()] : id % ids.size() + 1;
            const unsigned roll = unsigned(random() % 10);
            std::string value;
            if (roll == 0) {
                value = std::string();
            } else if (roll < 3) {
                value = "v" + std::to_string(random() % 4);
            } else {
                char padded[16];
                std::snprintf(padded, sizeof padded, "%06u", unsigned(random() % 4000));
                value = std::string("entry ") + padded + std::string(40, 'x');
            }
            const uint64_t field = random() % 4 == 0 ? kNote : kText;
            ASSERT_EQ(0, int(TypeAt(transaction, id, field, 1, value)));
        }
        ASSERT_EQ(0, int(transaction.Commit(nullptr, false, false)));
        ExpectIndexesAsBuilt("after a commit");
    }
    EXPECT_EQ(0, HBChecker::VerifyAllPages(mStorage.get(), nullptr));
}

// A commit drops the edited copies of the records it wrote from the temporary file, and
// only those: copies of records outside the transaction stay, and so does a copy a
// position is anchored in. Random sets of edited records, from one to hundreds over many
// pages of the temporary file, beside random other copies and anchored positions; what
// stays is what dropping the committed copies one by one leaves.
TEST_F(IndexedCommitManyEntries, ACommitDropsTheCopiesOfTheRecordsItWroteAndNoOthers) {
    const unsigned seed = TestSeed(20261224u);
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays it)");
    std::mt19937 random(seed);
    const std::vector<uint64_t> ids = SeededIds();
    HBPosition temp;
    ASSERT_TRUE(temp.SetAnchorToRoot(mUser->GetTempFile()));
    Path items{std::in_place, 0};
    items.Concat(Key5(kTableA), KItems);
    auto copies = [&] {
        std::set<uint64_t> out;
        HBPosition node;
        if (!node.GetAnchor(temp, items)) return out;
        HBKey<255> key{std::in_place, 0};
        NullBlobProxy nothing;
        node.GetBegin();
        while (node.GetNext(key, nothing) != HBPosition::kNoEntry) out.insert(key.GetSerialKeyValue());
        return out;
    };
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const size_t edits = round == 0 ? 1 : 1 + random() % 400;
        std::set<uint64_t> edited;
        DBTransaction transaction;
        for (size_t n = 0; n < edits; ++n) {
            const uint64_t id = ids[random() % ids.size()];
            ASSERT_EQ(0, int(TypeAt(transaction, id, kText, 1, "edit " + std::to_string(round))));
            edited.insert(id);
        }
        // Copies of other records, as reading them leaves them, now and then.
        std::set<uint64_t> others;
        for (int n = random() % 3 == 0 ? 0 : int(random() % 20); n > 0; --n) {
            const uint64_t id = ids[random() % ids.size()];
            if (edited.count(id)) continue;
            Path path{std::in_place, 0};
            path.Concat(Key5(kTableA), KItems, Rid(id));
            HBPosition copy(temp, path);
            ASSERT_TRUE(copy.Put(Key5(kText), "other", 5));
            others.insert(id);
        }
        // Positions anchored in a few of the edited copies, now and then.
        std::vector<std::unique_ptr<HBPosition>> anchored;
        std::set<uint64_t> kept;
        for (uint64_t id : edited) {
            if (random() % 50 != 0) continue;
            Path path{std::in_place, 0};
            path.Concat(Key5(kTableA), KItems, Rid(id));
            anchored.push_back(std::make_unique<HBPosition>());
            ASSERT_TRUE(anchored.back()->GetAnchor(temp, path));
            kept.insert(id);
        }
        std::set<uint64_t> expected = copies();
        for (uint64_t id : edited)
            if (!kept.count(id)) expected.erase(id);
        ASSERT_EQ(0, int(transaction.Commit(nullptr, false, false)));
        EXPECT_EQ(expected, copies());
        for (uint64_t id : edited) {
            Record stored;
            ASSERT_TRUE(StoredRecord(kTableA, id, stored));
            EXPECT_EQ("edit " + std::to_string(round), stored[kText]) << id;
        }
        anchored.clear();
        // Once no position rests in them, the next commit drops the kept copies too.
        if (!kept.empty()) {
            DBTransaction next;
            ASSERT_EQ(0, int(TypeAt(next, *edited.begin(), kText, 1, "edit " + std::to_string(round))));
            ASSERT_EQ(0, int(next.Commit(nullptr, false, false)));
            const std::set<uint64_t> left = copies();
            for (uint64_t id : kept) EXPECT_EQ(0u, left.count(id)) << id;
        }
        // What stays is cleared for the next round, as a transaction's end would leave it.
        temp.Delete(items);
    }
    EXPECT_EQ(0, HBChecker::VerifyAllPages(mUser->GetTempFile(), nullptr));
}

// An empty transaction commits at once; an opened record that no field touched is
// dropped rather than committed, and its lock goes back.
TEST_F(TransactionCommit, AnUntouchedOpenRecordIsDroppedAtCommit) {
    DBTransaction transaction;
    EXPECT_EQ(0, int(transaction.Commit(nullptr, false, false)));
    DBRecordCursor cursor = On(kTableA, 2);
    ASSERT_EQ(0, int(cursor.OpenRow(transaction)));
    ASSERT_EQ(1, mLocks.mHeld);
    const uint64_t modCount = cursor.GetModCount().GetSerialKeyValue();
    mLocks.mCalls.clear();
    ASSERT_EQ(0, int(transaction.Commit(nullptr, false, false)));
    EXPECT_TRUE(transaction.IsEmpty());
    EXPECT_EQ(0, mLocks.mHeld);
    EXPECT_EQ(0, mLocks.CountCalls("upgrade")) << "nothing was written";
    EXPECT_EQ(modCount, On(kTableA, 2).GetModCount().GetSerialKeyValue());
    ExpectFileIs(mCommitted, "untouched");
}

// Among many opened records, enough to spread the transaction's rows over pages, those
// no field touched are dropped and the others committed, whichever of them lie first or
// last on a page: each touched record holds its edit with its count raised once, each
// untouched one is as it was with its count kept, and every lock goes back.
TEST_F(TransactionCommit, UntouchedOpenRecordsAmongTouchedOnesAreDropped) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays it)");
    std::mt19937 random(seed);
    constexpr uint64_t kRecords = 500;
    ASSERT_NO_FATAL_FAILURE(SeedTableA(kRecords));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        DBTransaction transaction;
        std::map<uint64_t, uint64_t> counts;
        std::set<uint64_t> touched;
        for (uint64_t id = 1; id <= kRecords; ++id) {
            DBRecordCursor cursor = On(kTableA, id);
            ASSERT_EQ(0, int(cursor.OpenRow(transaction)));
            counts[id] = cursor.GetModCount().GetSerialKeyValue();
            // Rounds of none, some and nearly all touched.
            const unsigned odds = round == 0 ? 0 : round == 1 ? 3 : 9;
            if (random() % 10 >= odds) continue;
            const std::string text = std::string(1 + random() % 40, char('a' + id % 26));
            ASSERT_EQ(0, int(Type(transaction, kTableA, id, kNote, text)));
            mCommitted[kTableA][id][kNote] = text;
            touched.insert(id);
        }
        mLocks.mCalls.clear();
        ASSERT_EQ(0, int(transaction.Commit(nullptr, false, false)));
        EXPECT_TRUE(transaction.IsEmpty());
        EXPECT_EQ(0, mLocks.mHeld);
        EXPECT_EQ(int(touched.size()), mLocks.CountCalls("upgrade")) << "the touched records alone are written";
        for (uint64_t id = 1; id <= kRecords; ++id)
            EXPECT_EQ(counts[id] + (touched.count(id) ? 1 : 0), On(kTableA, id).GetModCount().GetSerialKeyValue())
                << id;
        ExpectFileIs(mCommitted, "committed");
    }
}

// What the interactive handler answers decides the commit: an error it leaves stops the
// commit (the rows stay), or drops the row with skip-invalid; one it clears lets the
// record through.
TEST_F(TransactionCommit, TheErrorHandlerDecidesAboutEachFieldError) {
    struct Handler : InteractiveErrorHandler {
        void Process(Error& error) override {
            ++mCalls;
            if (mClear) error = Error();
        }
        bool mClear = false;
        int mCalls = 0;
    };
    struct Case {
        const char* name;
        bool clear, skipInvalid;
        int result;
        bool committed, empty;
    };
    const Case cases[] = {
        {"left, no skip", false, false, kRequiredFailed, false, false},
        {"left, skip", false, true, 0, false, true},
        {"cleared", true, false, 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DBTransaction transaction;
        const uint64_t id = Create(transaction, kTableB);
        ASSERT_NE(0u, id);
        ASSERT_EQ(0, int(Type(transaction, kTableB, id, kName, "no value")));
        ASSERT_EQ(0, int(Type(transaction, kTableB, 1, kName, "renamed")));
        Handler handler;
        handler.mClear = c.clear;
        EXPECT_EQ(c.result, int(transaction.Commit(&handler, false, c.skipInvalid)));
        EXPECT_EQ(1, handler.mCalls) << "the error reached the handler once";
        EXPECT_EQ(c.empty, transaction.IsEmpty());
        Record stored;
        EXPECT_EQ(c.committed, StoredRecord(kTableB, id, stored));
        if (c.result == 0) {
            mCommitted[kTableB][1][kName] = "renamed";
            if (c.committed) mCommitted[kTableB][id] = Record{{kName, "no value"}};
            ExpectFileIs(mCommitted, c.name);
        } else {
            EXPECT_EQ(2u, transaction.GetRowCount()) << "every row stays for another try";
        }
        transaction.Abort();
        EXPECT_EQ(0, mLocks.mHeld);
    }
}

// Skip-invalid with three new records of which one lacks its required value commits two,
// counts one dropped row and ends empty.
TEST_F(TransactionCommit, SkipInvalidCommitsTheValidRowsAndCountsTheDropped) {
    DBTransaction transaction;
    uint64_t ids[3];
    for (int i = 0; i < 3; ++i) {
        ids[i] = Create(transaction, kTableB);
        ASSERT_NE(0u, ids[i]);
        if (i != 1) {
            ASSERT_EQ(0, int(Type(transaction, kTableB, ids[i], kRequired, "ok")));
        }
    }
    ASSERT_EQ(0, int(transaction.Commit(nullptr, false, true)));
    EXPECT_EQ(1, transaction.GetDroppedRows());
    EXPECT_TRUE(transaction.IsEmpty());
    mCommitted[kTableB][ids[0]] = Record{{kRequired, "ok"}};
    mCommitted[kTableB][ids[2]] = Record{{kRequired, "ok"}};
    ExpectFileIs(mCommitted, "skip-invalid");
    EXPECT_EQ(0, mLocks.mHeld);
}

// A change written straight into the file after a commit, as the table update writes
// records, is what the next edit of the record starts from: the committed edit leaves no
// copy behind that would carry the old values back into the file.
TEST_F(TransactionCommit, TheNextEditStartsFromTheFileNotFromTheCommittedCopy) {
    DBTransaction first;
    ASSERT_EQ(0, int(Type(first, kTableA, 1, kText, "first")));
    ASSERT_EQ(0, int(first.Commit(nullptr, false, false)));
    {
        HBPosition root, record;
        ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        Path path{std::in_place, 0};
        path.Concat(Key5(kTableA), KItems, Rid(1));
        ASSERT_TRUE(record.GetAnchor(root, path));
        DBData value;
        ASSERT_EQ(0, int(value.SetAsText("direct", mUser->GetLocale(), kDBText)));
        HBKey<HBAbstractKey::kMaxLength> key;
        DBFieldSpec(Key5(kTableA), Key5(kNote), 1).GetFieldRepetitionKey(key);
        ASSERT_EQ(0, int(value.Save(*mUser, record, key, kDBText, Key5(kTableA))));
    }
    DBTransaction second;
    ASSERT_EQ(0, int(Type(second, kTableA, 1, kText, "second")));
    ASSERT_EQ(0, int(second.Commit(nullptr, false, false)));
    mCommitted[kTableA][1][kText] = "second";
    mCommitted[kTableA][1][kNote] = "direct";
    ExpectFileIs(mCommitted, "edited after a change in the file");
}

// A cursor that showed its transaction's copy of a record (a window on the record being
// typed into) reads the record as the file holds it once the transaction is aborted: the
// stored values for a record that was there, a missing record for one the transaction
// created. The abort took the copy away under the cursor's position.
TEST_F(TransactionCommit, ACursorReadsTheFileAfterItsTransactionIsAborted) {
    for (const bool created : {false, true}) {
        SCOPED_TRACE(created ? "a created record" : "a stored record");
        DBRecordCursor window = On(kTableA, created ? 0 : 1);
        DBTransaction transaction;
        if (created) {
            ASSERT_EQ(0, int(window.Create(transaction, nullptr, true)));
        }
        DBField definition(*mUser, Key5(kTableA), Key5(kText));
        const DBFieldSpec spec(Key5(kTableA), Key5(kText), 1);
        DBData typed;
        ASSERT_EQ(0, int(typed.SetAsText("typed", mUser->GetLocale(), kDBText)));
        ASSERT_EQ(0, int(window.PutData(transaction, typed, spec, definition, nullptr, false)));
        auto shown = [&](uint64_t field) {
            DBField shownField(*mUser, Key5(kTableA), Key5(field));
            DBData value;
            const DBError error =
                window.GetData(value, DBFieldSpec(Key5(kTableA), Key5(field), 1), shownField, 0, 0);
            if (error != 0) return "error " + std::to_string(int(error));
            const std::u16string units = ValueTest::Chars(value.GetAsText());
            return std::string(units.begin(), units.end());
        };
        ASSERT_EQ("typed", shown(kText));
        transaction.Abort();
        if (created) {
            EXPECT_EQ("error " + std::to_string(int(DBError::kRecordMissing)), shown(kText));
        } else {
            EXPECT_EQ("alpha 1", shown(kText));
            EXPECT_EQ("1", shown(kNumber));
            EXPECT_EQ("note 1", shown(kNote));
        }
    }
    ExpectFileIs(mCommitted, "after both aborts");
}

// A transaction made before the engine's temporary file exists (a member made before the
// engine starts) still holds and commits its rows: its area is made with its first row.
class TransactionMadeEarly : public TransactionCommit {
protected:
    DBTransaction mEarly;
};

TEST_F(TransactionMadeEarly, CommitsTheRowsOfItsFirstEdit) {
    ASSERT_EQ(0, int(Type(mEarly, kTableA, 2, kText, "early")));
    ASSERT_EQ(0, int(mEarly.Commit(nullptr, false, false)));
    EXPECT_TRUE(mEarly.IsEmpty());
    mCommitted[kTableA][2][kText] = "early";
    ExpectFileIs(mCommitted, "committed by a transaction made early");
}

// A table update that rewrites records while a cursor still shows a record's committed
// copy (a window resting on it): the next edit of another field, through another cursor,
// starts from the updated record, so its commit keeps the update's change; and the resting
// cursor shows the record as it now is, neither the old copy nor an empty record. Both for
// a record that was there (its copy carries a modification count) and for one the window
// created (its copy carries none until an edit is committed), and for an edit that takes no
// record lock (no lock reports the record's count).
TEST_F(TransactionCommit, ATableUpdateSurvivesTheNextEditWhileACursorRestsOnTheRecord) {
    struct Case {
        const char* what;
        bool created, locking;
    };
    const Case cases[] = {
        {"a stored record", false, true},
        {"a created record", true, true},
        {"a created record edited without a lock", true, false},
    };
    for (const auto& [what, created, locking] : cases) {
        SCOPED_TRACE(what);
        DBRecordCursor window = On(kTableA, created ? 0 : 1);
        DBTransaction first;
        if (created) {
            ASSERT_EQ(0, int(window.Create(first, nullptr, true)));
        }
        const uint64_t id = window.GetRowKey().GetSerialKeyValue();
        for (const auto& [field, text] : {std::pair{kText, "first"}, std::pair{kNote, "noted"}}) {
            DBField definition(*mUser, Key5(kTableA), Key5(field));
            DBData typed;
            ASSERT_EQ(0, int(typed.SetAsText(text, mUser->GetLocale(), kDBText)));
            ASSERT_EQ(0, int(window.PutData(first, typed, DBFieldSpec(Key5(kTableA), Key5(field), 1), definition,
                                            nullptr, false)));
        }
        ASSERT_EQ(0, int(first.Commit(nullptr, false, false)));
        if (created) mProxies[kTableA]->mMaster->Add(Rid(id));

        // The note field's values go from every record, as a deleted field's do.
        {
            HBPosition root, list;
            ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
            Path path{std::in_place, 0};
            path.Concat(Key5(kTableA), KCatalog, KIndex, KDeferred);
            list.SetAnchor(root, path);
            const unsigned char deleteData[4] = {0, 0, 0, 0x01};
            ASSERT_TRUE(list.Put(Key5(kNote), deleteData, 4));
            list.Disassociate();
            mUser->NotifyCatalogChange(path, true);
        }
        ASSERT_EQ(0, int(TableUpdater(*mUser, Key5(kTableA)).DoUpdate(mSession.GetID(), nullptr, true)));
        Record stored;
        ASSERT_TRUE(StoredRecord(kTableA, id, stored));
        const std::string number = created ? "" : std::to_string(id);
        Record expected{{kText, "first"}};
        if (!created) expected[kNumber] = number;
        ASSERT_EQ(expected, stored);

        DBTransaction second;
        {
            DBRecordCursor editor = On(kTableA, id);
            if (!locking) editor.SetAccessFlags(short(editor.GetAccessFlags() | DBCursor::kCursorNoRecordLocks));
            DBField definition(*mUser, Key5(kTableA), Key5(kNumber));
            DBData typed;
            ASSERT_EQ(0, int(typed.SetAsText("7", mUser->GetLocale(), kDBNumber)));
            ASSERT_EQ(0, int(editor.PutData(second, typed, DBFieldSpec(Key5(kTableA), Key5(kNumber), 1), definition,
                                            nullptr, false)));
        }
        ASSERT_EQ(0, int(second.Commit(nullptr, false, false)));
        ASSERT_TRUE(StoredRecord(kTableA, id, stored));
        EXPECT_EQ((Record{{kText, "first"}, {kNumber, "7"}}), stored) << "the update's change is kept";

        auto shown = [&](uint64_t field) {
            DBField definition(*mUser, Key5(kTableA), Key5(field));
            DBData value;
            const DBError error = window.GetData(value, DBFieldSpec(Key5(kTableA), Key5(field), 1), definition, 0, 0);
            if (error != 0) return "error " + std::to_string(int(error));
            const std::u16string units = ValueTest::Chars(value.GetAsText());
            return std::string(units.begin(), units.end());
        };
        EXPECT_EQ("first", shown(kText));
        EXPECT_EQ("7", shown(kNumber));
        EXPECT_EQ("", shown(kNote));
    }
}

// A commit of a local file runs the table commit here: each record's lock is upgraded and
// given back with the kind of its change.
TEST_F(TransactionCommit, EachRecordsLockGoesBackWithItsChange) {
    DBTransaction transaction;
    ASSERT_EQ(0, int(Type(transaction, kTableA, 1, kText, "changed")));
    const uint64_t id = Create(transaction, kTableA);
    ASSERT_NE(0u, id);
    ASSERT_EQ(0, int(Delete(transaction, kTableA, 3)));
    mLocks.mCalls.clear();
    ASSERT_EQ(0, int(transaction.Commit(nullptr, false, false)));
    std::map<uint64_t, unsigned long> kinds;
    for (const auto& call : mLocks.mCalls) {
        if (call.what != "unlock" || call.type != DBLockManager::kExclusiveEdit) continue;
        for (uint64_t r : {uint64_t(1), id, uint64_t(3)}) {
            Path path{std::in_place, 0};
            path.Concat(Key5(kTableA), KItems, Rid(r));
            if (call.path == LockTest::ScriptedLockManager::Bytes(path)) kinds[r] = call.flags;
        }
    }
    EXPECT_EQ((std::map<uint64_t, unsigned long>{{1, 0x201}, {id, 0x101}, {3, 0x401}}), kinds);
    EXPECT_EQ(0, mLocks.mHeld);
}

// Deleted rows added together, as a cascade adds them, are the rows AddRow adds one by one:
// an opened record is put back and deleted, a created one gives way to its deleted row, the
// others join as deleted; the row counts agree, and the commit deletes them all.
TEST_F(TransactionCommit, DeletedRowsAddedTogetherAreThoseAddedOneByOne) {
    // The states by role (opened, created, untouched twice) and the row count, after
    // either way.
    auto run = [&](DBTransaction& transaction, bool together) {
        EXPECT_EQ(0, int(Type(transaction, kTableA, 1, kText, "opened")));
        const uint64_t created = Create(transaction, kTableA);
        EXPECT_NE(0u, created);
        std::vector<HBSerialKey<9>> rids;
        for (uint64_t id : {uint64_t(1), uint64_t(2), uint64_t(4), created}) rids.push_back(Rid(id));
        for (uint64_t id : {2, 4}) EXPECT_EQ(0, int(On(kTableA, id).LockRow(transaction)));
        DBRecordCursor cursor = On(kTableA, 1);
        AddDeleted(transaction, cursor, rids, together);
        std::vector<int> states;
        for (const HBSerialKey<9>& rid : rids) {
            cursor.Set(rid);
            states.push_back(int(transaction.GetRowState(cursor)));
        }
        states.push_back(int(transaction.GetRowCount()));
        return std::make_pair(states, created);
    };
    std::vector<int> oneByOne;
    {
        DBTransaction transaction;
        oneByOne = run(transaction, false).first;
        transaction.Abort();
    }
    ExpectFileIs(mCommitted, "after the abort");
    EXPECT_EQ(0, mLocks.mHeld);
    DBTransaction transaction;
    const auto [together, created] = run(transaction, true);
    EXPECT_EQ(oneByOne, together);
    EXPECT_EQ(3, together[0]) << "deleted";
    EXPECT_EQ(3, together[1]);
    ASSERT_EQ(0, int(transaction.Commit(nullptr, false, false)));
    for (uint64_t id : {1, 2, 4}) mCommitted[kTableA].erase(id);
    ExpectFileIs(mCommitted, "committed");
    Record stored;
    EXPECT_FALSE(StoredRecord(kTableA, created, stored));
    EXPECT_EQ(0, mLocks.mHeld);
}

// Many deleted rows added together to a table the transaction holds none of, laid out
// page by page in its area, are the rows AddRow adds one by one: every record's state and
// the row count agree, and the commit deletes those records and no other.
TEST_F(TransactionCommit, ManyDeletedRowsOfAFreshTableAreThoseAddedOneByOne) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays it)");
    std::mt19937 random(seed);
    constexpr uint64_t kRecords = 1500;
    ASSERT_NO_FATAL_FAILURE(SeedTableA(kRecords));
    std::vector<HBSerialKey<9>> rids;
    for (uint64_t id = 1; id <= kRecords; ++id)
        if (random() % 4 != 0) rids.push_back(Rid(id));
    auto run = [&](DBTransaction& transaction, bool together) {
        // A row of the other table first: the area is not empty, the table's node is.
        EXPECT_EQ(0, int(Type(transaction, kTableB, 1, kName, "other")));
        for (const HBSerialKey<9>& rid : rids) EXPECT_EQ(0, int(On(kTableA, rid.GetSerialKeyValue()).LockRow(transaction)));
        DBRecordCursor cursor = On(kTableA, 1);
        AddDeleted(transaction, cursor, rids, together);
        std::vector<int> states;
        for (uint64_t id = 1; id <= kRecords; ++id) {
            cursor.Set(Rid(id));
            states.push_back(int(transaction.GetRowState(cursor)));
        }
        states.push_back(int(transaction.GetRowCount()));
        return states;
    };
    std::vector<int> oneByOne;
    {
        DBTransaction transaction;
        oneByOne = run(transaction, false);
        transaction.Abort();
    }
    ExpectFileIs(mCommitted, "after the abort");
    DBTransaction transaction;
    const std::vector<int> together = run(transaction, true);
    EXPECT_EQ(oneByOne, together);
    EXPECT_EQ(int(rids.size()) + 1, together.back());
    ASSERT_EQ(0, int(transaction.Commit(nullptr, false, false)));
    for (const HBSerialKey<9>& rid : rids) mCommitted[kTableA].erase(rid.GetSerialKeyValue());
    mCommitted[kTableB][1][kName] = "other";
    ExpectFileIs(mCommitted, "committed");
    EXPECT_EQ(0, mLocks.mHeld);
}

// Deleted rows finished together at commit, a run at a time, are those finished one by one
// as each is met: two halves of table A take the same random rows (long runs of deleted
// rows longer than a run, others among opened and untouched records, temporary copies of
// some deleted records as reading them leaves them, and created records), one half
// committed each way, with rows of table B in both. Each half's commit answers the same,
// leaves no copy of a deleted record and the file as the model of it.
TEST_F(TransactionCommit, DeletedRowsFinishedTogetherAreThoseFinishedOneByOne) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays it)");
    constexpr uint64_t kHalf = 1300;
    ASSERT_NO_FATAL_FAILURE(SeedTableA(2 * kHalf));
    HBPosition temp;
    ASSERT_TRUE(temp.SetAnchorToRoot(mUser->GetTempFile()));
    auto copyPath = [](uint64_t id) {
        Path path{std::in_place, 0};
        path.Concat(Key5(kTableA), KItems, Rid(id));
        return path;
    };
    // Per record of the half: deleted, opened, copied while deleted; then the commit's
    // answer, the rows it dropped, the locks left and the copies left of deleted records.
    auto run = [&](uint64_t first, bool together) {
        std::mt19937 random(seed);
        std::vector<int> outcome;
        DBTransaction transaction;
        std::vector<uint64_t> deleted;
        for (uint64_t i = 0; i < kHalf; ++i) {
            const uint64_t id = first + i;
            const int op = i < 1100 ? 0 : int(random() % 5);
            const bool copied = random() % 7 == 0;
            if (op <= 1) {
                EXPECT_EQ(0, int(Delete(transaction, kTableA, id)));
                deleted.push_back(id);
                mCommitted[kTableA].erase(id);
                if (copied) {
                    HBPosition copy(temp, copyPath(id));
                    EXPECT_TRUE(copy.Put(Key5(kText), "copy", 4));
                }
            } else if (op == 2) {
                const std::string value = "edited " + std::to_string(i);
                EXPECT_EQ(0, int(Type(transaction, kTableA, id, kText, value)));
                mCommitted[kTableA][id][kText] = value;
            }
            outcome.push_back(op <= 1 ? 1 + int(copied) : op == 2 ? 3 : 0);
        }
        for (int n = 0; n < 3; ++n) {
            const uint64_t id = Create(transaction, kTableA);
            EXPECT_NE(0u, id);
            mCommitted[kTableA][id] = Record{};
        }
        const std::string name = together ? "together" : "one by one";
        EXPECT_EQ(0, int(Type(transaction, kTableB, 1 + uint64_t(together), kName, name)));
        mCommitted[kTableB][1 + uint64_t(together)][kName] = name;
        DBTransaction::CommitDeletedRowsTogether(together);
        outcome.push_back(int(transaction.Commit(nullptr, false, false)));
        DBTransaction::CommitDeletedRowsTogether(true);
        outcome.push_back(int(transaction.GetDroppedRows()));
        outcome.push_back(int(transaction.IsEmpty()));
        outcome.push_back(mLocks.mHeld);
        for (uint64_t id : deleted) outcome.push_back(temp.Get(copyPath(id)) != HBPosition::kNoEntry);
        ExpectFileIs(mCommitted, name);
        return outcome;
    };
    const std::vector<int> oneByOne = run(1, false);
    const std::vector<int> together = run(1 + kHalf, true);
    EXPECT_EQ(oneByOne, together);
    EXPECT_EQ(0, HBChecker::VerifyAllPages(mUser->GetTempFile(), nullptr));
}

// Each edit's notice reaches the table's proxy and its file user's hook as it is made, one
// per edit over many commits; deferred, the edits of all commits reach them once, table
// wide, when deferral ends.
TEST_F(TransactionCommit, EveryCommitsNoticesReachTheFileUsersHooks) {
    for (bool deferred : {false, true}) {
        SCOPED_TRACE(deferred ? "deferred" : "at once");
        mTables->mDataChanges.clear();
        DBTransaction transaction(deferred);
        for (int round = 0; round < 50; ++round) {
            ASSERT_EQ(0, int(Type(transaction, kTableA, 1, kText, "round " + std::to_string(round))));
            ASSERT_EQ(0, int(transaction.Commit(nullptr, false, false)));
        }
        if (deferred) {
            EXPECT_TRUE(mTables->mDataChanges.empty());
            transaction.DeferLocalNotifications(false);
        }
        const size_t expected = deferred ? 1 : 50;
        ASSERT_EQ(expected, mTables->mDataChanges.size());
        for (const auto& change : mTables->mDataChanges) {
            EXPECT_EQ(0x1200u, change.kind);
            EXPECT_EQ(mProxies[kTableA].get(), change.proxy);
            EXPECT_EQ(deferred ? std::vector<uint64_t>{} : std::vector<uint64_t>{1}, change.ids);
        }
    }
    mCommitted[kTableA][1][kText] = "round 49";
    ExpectFileIs(mCommitted, "after the commits");
}

// The saved-session record: the row count, the temporary key where the rows wait, the id.
// Saving gives the locks back and empties the transaction; restoring takes the rows and
// the id back, relocks, and the rows commit as if never saved.
TEST_F(TransactionCommit, ASavedTransactionComesBackWithItsRowsAndLocks) {
    DBTransaction transaction;
    ASSERT_EQ(0, int(Type(transaction, kTableA, 2, kNote, "saved")));
    const uint64_t id = Create(transaction, kTableB);
    ASSERT_NE(0u, id);
    ASSERT_EQ(0, int(Type(transaction, kTableB, id, kRequired, "here")));
    const uint32_t savedId = transaction.GetId();
    std::ostringstream out;
    SwapOStream saving(out);
    transaction.SaveForHibernation(*mUser, saving);
    EXPECT_TRUE(transaction.IsEmpty());
    EXPECT_NE(savedId, transaction.GetId());
    EXPECT_EQ(0, mLocks.mHeld) << "the locks went back";
    const std::string bytes = out.str();
    ASSERT_GE(bytes.size(), 8u + 1u + 4u);
    EXPECT_EQ(std::string("\0\0\0\0\0\0\0\2", 8), bytes.substr(0, 8));
    const size_t keyLength = uint8_t(bytes[8]);
    ASSERT_EQ(8u + 1u + keyLength + 4u, bytes.size());
    EXPECT_EQ(savedId, uint32_t(uint8_t(bytes[9 + keyLength])) << 24 | uint32_t(uint8_t(bytes[10 + keyLength])) << 16 |
                           uint32_t(uint8_t(bytes[11 + keyLength])) << 8 | uint8_t(bytes[12 + keyLength]));

    DBTransaction restored;
    std::istringstream in(bytes);
    SwapIStream reading(in);
    ASSERT_EQ(0, int(restored.RestoreFromHibernation(*mUser, reading)));
    EXPECT_EQ(savedId, restored.GetId());
    EXPECT_EQ(2u, restored.GetRowCount());
    EXPECT_EQ(2, mLocks.mHeld) << "relocked";
    EXPECT_GT(DBLockManager::NextTransactionId(), savedId);
    ASSERT_EQ(0, int(restored.Commit(nullptr, false, false)));
    mCommitted[kTableA][2][kNote] = "saved";
    mCommitted[kTableB][id] = Record{{kRequired, "here"}};
    ExpectFileIs(mCommitted, "restored and committed");
    EXPECT_EQ(0, mLocks.mHeld);
}

// A relock that fails leaves the transaction without its locks: it takes no record locks,
// a commit answers 307, and only an abort ends it.
TEST_F(TransactionCommit, AFailedRelockAnswers307UntilAborted) {
    DBTransaction transaction;
    ASSERT_EQ(0, int(Type(transaction, kTableA, 1, kText, "lost")));
    std::ostringstream out;
    SwapOStream saving(out);
    transaction.SaveForHibernation(*mUser, saving);
    DBTransaction restored;
    std::istringstream in(out.str());
    SwapIStream reading(in);
    mLocks.mConflicts = 1;
    EXPECT_EQ(307, int(restored.RestoreFromHibernation(*mUser, reading)));
    EXPECT_TRUE(restored.AreLocksLost());
    EXPECT_FALSE(restored.IsLocking(On(kTableA, 1)));
    EXPECT_EQ(307, int(restored.Commit(nullptr, false, false)));
    EXPECT_EQ(0, mLocks.mHeld);
    restored.Abort();
    EXPECT_FALSE(restored.AreLocksLost());
    EXPECT_TRUE(restored.IsEmpty());
    ExpectFileIs(mCommitted, "after the abort");
}

// Saved ids are outside input: the highest id comes back without the id counter looping,
// and later ids go on past it; damaged records are refused with nothing taken.
TEST_F(TransactionCommit, SavedRecordsAreCheckedAndTheHighestIdComesBack) {
    DBTransaction transaction;
    ASSERT_EQ(0, int(Type(transaction, kTableA, 3, kText, "kept")));
    std::ostringstream out;
    SwapOStream saving(out);
    transaction.SaveForHibernation(*mUser, saving);
    std::string bytes = out.str();
    const size_t keyLength = uint8_t(bytes[8]);
    std::string highest = bytes;
    for (size_t i = 0; i < 4; ++i) highest[9 + keyLength + i] = char(0xFF);

    struct Case {
        const char* name;
        std::string bytes;
        int result;
    };
    std::string longKey = bytes.substr(0, 8) + char(40) + std::string(40, 1) + bytes.substr(9 + keyLength);
    std::string badKey = bytes;
    badKey[9] = char(keyLength + 3);  // a sub-key running past the key
    const Case cases[] = {
        {"short count", bytes.substr(0, 5), 20410},
        {"key too long", longKey, 20410},
        {"unsound key", badKey, 20410},
        {"no id", bytes.substr(0, 9 + keyLength + 2), 20410},
        {"empty", std::string(8, '\0'), 0},
        {"highest id", highest, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DBTransaction restored;
        std::istringstream in(c.bytes);
        SwapIStream reading(in);
        EXPECT_EQ(c.result, int(restored.RestoreFromHibernation(*mUser, reading)));
        if (std::string(c.name) == "highest id") {
            EXPECT_EQ(0xFFFFFFFFu, restored.GetId());
            EXPECT_EQ(1u, restored.GetRowCount());
            const uint32_t next = DBLockManager::NextTransactionId();
            EXPECT_NE(0u, next);
            EXPECT_NE(0xFFFFFFFFu, next);
            restored.Abort();
        } else {
            EXPECT_TRUE(restored.IsEmpty());
        }
    }
    EXPECT_EQ(0, mLocks.mHeld);
}

// Two sessions of this process on the same file, with the process's lock manager: the
// second session's user has its own proxies and sets.
class TwoSessionCommit : public TransactionCommit {
protected:
    void SetUp() override {
        TransactionCommit::SetUp();
        mRunning = std::make_unique<LockTest::RunningLockMgr>();
        mScripted = DBLockManager::Install(nullptr);  // the process's manager answers
        mOther = std::make_unique<TransactionTest::TablesUser>(Locale(Locale::kEnglish), &mOtherSession, mFile.get());
        mOther->AddReference();
        for (uint64_t table : {kTableA, kTableB}) {
            mOtherProxies[table] = std::make_unique<SetTest::StoredTableProxy>(*mOther, Key5(table));
            mOther->mProxies[table] = mOtherProxies[table].get();
            for (const auto& [id, record] : mCommitted[table]) mOtherProxies[table]->mMaster->Add(Rid(id));
        }
    }
    void TearDown() override {
        for (auto& [table, proxy] : mOtherProxies) proxy->ClearIndexSets();
        mOther->mProxies.clear();
        mOtherProxies.clear();
        mOther.reset();
        DBLockManager::Install(mScripted);
        mRunning.reset();
        TransactionCommit::TearDown();
    }
    DBError OtherType(DBTransaction& transaction, uint64_t id, const std::string& text) {
        DBRecordCursor cursor;
        cursor.SetRowSet(DBRowSetPtr(new TransactionTest::GrowingSet(mOther.get(), Key5(kTableA), {1, 2, 3, 4})));
        cursor.Set(Rid(id));
        DBField definition(*mOther, Key5(kTableA), Key5(kText));
        DBData value;
        EXPECT_EQ(0, int(value.SetAsText(text, mOther->GetLocale(), kDBText)));
        return cursor.PutData(transaction, value, DBFieldSpec(Key5(kTableA), Key5(kText), 1), definition, nullptr,
                              false);
    }
    std::string OtherRead(uint64_t id) {
        DBRecordCursor cursor;
        cursor.SetRowSet(DBRowSetPtr(new TransactionTest::GrowingSet(mOther.get(), Key5(kTableA), {1, 2, 3, 4})));
        cursor.Set(Rid(id));
        DBField definition(*mOther, Key5(kTableA), Key5(kText));
        DBData value;
        if (cursor.GetData(value, DBFieldSpec(Key5(kTableA), Key5(kText), 1), definition, 0, 0) != 0) return "<error>";
        const std::u16string units = ValueTest::Chars(value.GetAsText());
        return std::string(units.begin(), units.end());
    }

    // A third session watching table A through the lock manager's change notices, with its
    // own file user whose proxy its table manager made, and that proxy's master record set.
    struct Watcher {
        DBSession session{9};
        DBNotifications notifications{session};
        RefCountedObjPtr<DBFileUser> user;
        std::unique_ptr<DBLock> watch;
        DBTableProxy* proxy = nullptr;
        RefCountedObjPtr<DBRowSet> records;
    };
    void StartWatching(Watcher& watcher) {
        watcher.user = new DBFileUser(Locale(Locale::kEnglish), &watcher.session, mFile.get());
        watcher.session.AddFileUser(*watcher.user);
        const HBSerialKey<5> table = Key5(kTableA);
        ASSERT_EQ(0, int(mRunning->Get().RequestNotification(watcher.watch, DBLockUser(*watcher.user, 0),
                                                             CatalogTest::MakePath({&table}), watcher.notifications,
                                                             0xFFFFFFFF)));
        watcher.proxy = watcher.session.GetTableMgr().GetProxy(*watcher.user, table);
        ASSERT_NE(nullptr, watcher.proxy);
        ASSERT_EQ(0, int(watcher.proxy->GetMasterRecordSet(watcher.records)));
        ASSERT_TRUE(watcher.records);
    }
    void StopWatching(Watcher& watcher) {
        watcher.records = nullptr;
        EXPECT_EQ(0, int(mRunning->Get().Unlock(*watcher.watch, 0)));
        watcher.watch.reset();
        watcher.session.RemoveFileUser(*watcher.user);
    }

    std::unique_ptr<LockTest::RunningLockMgr> mRunning;
    DBLockManager* mScripted = nullptr;
    DBSession mOtherSession{8};
    std::unique_ptr<TransactionTest::TablesUser> mOther;
    std::map<uint64_t, std::unique_ptr<SetTest::StoredTableProxy>> mOtherProxies;
};

// While one session edits a record, the other is refused it with the conflict naming the
// edit lock; once the first commits, its locks are gone and the other edits the committed
// record, reading the committed value.
TEST_F(TwoSessionCommit, TheOtherSessionWaitsForTheCommit) {
    DBTransaction mine, theirs;
    ASSERT_EQ(0, int(Type(mine, kTableA, 2, kText, "first")));
    const DBError refused = OtherType(theirs, 2, "second");
    ASSERT_EQ(301, int(refused));
    DBLockError conflict;
    ASSERT_TRUE(conflict.Retrieve(refused));
    EXPECT_EQ(DBLockManager::kSharedEdit, conflict.mLockType);
    EXPECT_FALSE(conflict.mSameSession);
    EXPECT_TRUE(theirs.IsEmpty()) << "a refused record holds nothing";

    ASSERT_EQ(0, int(mine.Commit(nullptr, false, false)));
    EXPECT_EQ(0u, mRunning->Get().CountIndexedLocks()) << "the commit gave every lock back";
    EXPECT_EQ("first", OtherRead(2));
    ASSERT_EQ(0, int(OtherType(theirs, 2, "second")));
    ASSERT_EQ(0, int(theirs.Commit(nullptr, false, false)));
    mCommitted[kTableA][2][kText] = "second";
    ExpectFileIs(mCommitted, "both committed");
    EXPECT_EQ(0u, mRunning->Get().CountIndexedLocks());
}

// One session opening a record again and again on this thread while the other commits,
// on another, edits of two of its fields made together: each copy the first opens under
// its record lock holds both fields of one commit, never a field of a commit beside a
// field of the one before; the last copy holds the last commit.
TEST_F(TwoSessionCommit, ACopyOpenedUnderItsRecordLockHoldsOneCommitWhole) {
    constexpr int kCommits = 40;
    auto otherPut = [this](DBTransaction& transaction, uint64_t field, const std::string& text) {
        DBRecordCursor cursor;
        cursor.SetRowSet(DBRowSetPtr(new TransactionTest::GrowingSet(mOther.get(), Key5(kTableA), {1, 2, 3, 4})));
        cursor.Set(Rid(2));
        DBField definition(*mOther, Key5(kTableA), Key5(field));
        DBData value;
        if (value.SetAsText(text, mOther->GetLocale(), kDBText) != 0) return DBError(DBError::kFileIOError);
        return cursor.PutData(transaction, value, DBFieldSpec(Key5(kTableA), Key5(field), 1), definition, nullptr,
                              false);
    };
    auto read = [this](const DBRecordCursor& cursor, uint64_t field) {
        DBField definition(*mUser, Key5(kTableA), Key5(field));
        DBData value;
        if (cursor.GetData(value, DBFieldSpec(Key5(kTableA), Key5(field), 1), definition, 0, 0) != 0)
            return std::string("<error>");
        const std::u16string units = ValueTest::Chars(value.GetAsText());
        return std::string(units.begin(), units.end());
    };
    {
        DBTransaction first;
        ASSERT_EQ(0, int(Type(first, kTableA, 2, kText, "commit 0")));
        ASSERT_EQ(0, int(Type(first, kTableA, 2, kNote, "commit 0")));
        ASSERT_EQ(0, int(first.Commit(nullptr, false, false)));
    }
    std::atomic<bool> done{false};
    std::atomic<int> failed{0};
    std::thread writer([&] {
        for (int k = 1; k <= kCommits && failed == 0; ++k) {
            const std::string text = "commit " + std::to_string(k);
            for (;;) {
                DBTransaction theirs;
                DBError error = otherPut(theirs, kText, text);
                if (error == 0) error = otherPut(theirs, kNote, text);
                if (error == 0) error = theirs.Commit(nullptr, false, false);
                if (error == 0) break;
                if (int(error) != 301) {
                    failed = int(error);
                    break;
                }
                std::this_thread::yield();
            }
        }
        done = true;
    });
    int opened = 0;
    std::string last;
    for (bool finished = false; !finished;) {
        finished = done.load();
        DBTransaction mine;
        DBRecordCursor cursor = On(kTableA, 2);
        const DBError error = cursor.OpenRow(mine);
        if (int(error) == 301) continue;  // the writer holds the record
        EXPECT_EQ(0, int(error));
        last = read(cursor, kText);
        const std::string note = read(cursor, kNote);
        EXPECT_EQ(last, note) << "open " << opened;
        if (error != 0 || last != note) failed = -1;
        if (failed != 0) break;
        ++opened;
    }
    writer.join();
    EXPECT_EQ(0, failed.load());
    EXPECT_GT(opened, 0);
    EXPECT_EQ("commit " + std::to_string(kCommits), last) << "the copy opened after the last commit";
    mCommitted[kTableA][2][kText] = mCommitted[kTableA][2][kNote] = last;
    ExpectFileIs(mCommitted, "after the commits");
    EXPECT_EQ(0u, mRunning->Get().CountIndexedLocks());
}

// A commit whose deletion of one record fails deletes the others and keeps that record
// whole and locked: the other session is refused it meanwhile; the next commit deletes it
// and gives every lock back.
TEST_F(TwoSessionCommit, ARecordWhoseDeletionFailsStaysLockedForTheNextCommit) {
    DBTransaction mine;
    for (uint64_t id = 1; id <= 4; ++id) ASSERT_EQ(0, int(Delete(mine, kTableA, id)));
    Path failing{std::in_place, 0};
    failing.Concat(Key5(kTableA), KItems, Rid(3));
    HBAMSlot::FailDeletionForTesting(mStorage.get(), failing);
    const DBError failed = mine.Commit(nullptr, false, false);
    HBAMSlot::FailDeletionForTesting(nullptr, failing);
    EXPECT_EQ(int(DBError::kFileIOError), int(failed));
    for (uint64_t id : {1, 2, 4}) mCommitted[kTableA].erase(id);
    ExpectFileIs(mCommitted, "after the failed commit");
    EXPECT_EQ(4u, mine.GetRowCount()) << "every row stays for another try";
    DBTransaction theirs;
    EXPECT_EQ(301, int(OtherType(theirs, 3, "other"))) << "the record stays locked";
    EXPECT_TRUE(theirs.IsEmpty());

    ASSERT_EQ(0, int(mine.Commit(nullptr, false, false)));
    mCommitted[kTableA].erase(3);
    ExpectFileIs(mCommitted, "after the second commit");
    EXPECT_EQ(0u, mRunning->Get().CountIndexedLocks()) << "the commit gave every lock back";
}

// Two sessions commit at once the deletion of runs of records that hold like values, each
// session its own half of the table: the commits go one after the other under the table's
// lock, each taking the removals of a like record again within its own, and the file ends
// without either half's records, master-list places or index entries.
TEST_F(TwoSessionCommit, TwoSessionsDeletingRunsOfLikeRecordsAtOnceLeaveNeitherHalf) {
    constexpr uint64_t kLast = 300;
    for (uint64_t id = 5; id <= kLast; ++id) {
        const std::string run = std::to_string(id / 10);
        Record a{{kText, "alpha " + run}, {kNumber, std::to_string(id / 25)}, {kNote, "note " + run}};
        Seed(kTableA, id, a);
        mCommitted[kTableA][id] = a;
        mOtherProxies[kTableA]->mMaster->Add(Rid(id));
    }
    for (uint64_t field : {kText, kNumber, kNote}) {
        DBIndexSetPtr set;
        (void)set.Reset(*mUser, Key5(kTableA), Key5(field));
        ASSERT_TRUE(set);
        set->DeleteIndex();
        ASSERT_EQ(0, int(set->IndexAll(DBField::kIndexKind0)));
    }
    std::vector<uint64_t> mine, theirs;
    for (uint64_t id = 1; id <= kLast; ++id)
        if (id % 7 != 0) (id <= kLast / 2 ? mine : theirs).push_back(id);
    const auto deleteAll = [](DBFileUser* user, const std::vector<uint64_t>& ids) {
        DBTransaction transaction;
        for (uint64_t id : ids) {
            DBRecordCursor cursor;
            cursor.SetRowSet(DBRowSetPtr(new TransactionTest::GrowingSet(user, Key5(kTableA), ids)));
            cursor.Set(Rid(id));
            if (const DBError error = cursor.LockRow(transaction); error != 0) return error;
            transaction.AddRow(cursor, DBTransaction::kRowStateDeleted, true);
        }
        return transaction.Commit(nullptr, false, false);
    };
    const unsigned long before = HostTableCommit::sRemovalsRepeated.load();
    DBError theirError = 0;
    std::thread other([&] { theirError = deleteAll(mOther.get(), theirs); });
    const DBError myError = deleteAll(mUser.get(), mine);
    other.join();
    EXPECT_EQ(0, int(myError));
    EXPECT_EQ(0, int(theirError));
    EXPECT_GT(HostTableCommit::sRemovalsRepeated.load() - before, 300u) << "like removals taken again";
    for (const std::vector<uint64_t>* half : {&mine, &theirs})
        for (uint64_t id : *half) mCommitted[kTableA].erase(id);
    ExpectFileIs(mCommitted, "after both commits");
    EXPECT_EQ(0u, mRunning->Get().CountIndexedLocks()) << "each commit gave every lock back";
}

// A deleted record the other session reads under a shared lock holds the commit's upgrade
// at that record, on the commit's thread, until the other gives it back: meanwhile the
// records before it hold write locks and those after it still their edit locks, none
// upgraded ahead of its turn; then the commit goes on and gives every lock back.
TEST_F(TwoSessionCommit, AnUpgradeThatWaitsHoldsTheRecordsAfterItAsTheyWere) {
    DBTransaction mine;
    for (uint64_t id = 1; id <= 4; ++id) ASSERT_EQ(0, int(Delete(mine, kTableA, id)));
    const auto pathOf = [](uint64_t id) {
        Path path{std::in_place, 0};
        path.Concat(Key5(kTableA), KItems, Rid(id));
        return path;
    };
    std::unique_ptr<DBLock> reading;
    ASSERT_EQ(0, int(mRunning->Get().Lock(kDBLockShared, *mOther, pathOf(3), 0, nullptr, reading)));
    // The kinds granted on a record, by session, in the order the tree lists them.
    const auto granted = [&](uint64_t id) {
        const RefCountedObjPtr<DBLockPathObj> target = DBLockPathObj::Make(*mUser, pathOf(id));
        const unsigned char* bytes = target->mKeyPath.Bytes();
        const std::vector<unsigned char> path(bytes, bytes + target->mKeyPath.Length() + 1);
        std::string out;
        for (const auto& view : mRunning->Get().Inspect()) {
            if (view.mPath != path || view.mLevel != target->mLevel) continue;
            for (const auto& lock : view.mGranted)
                out += (out.empty() ? "" : " ") + std::to_string(lock.mSession) + ':' + std::to_string(lock.mKind);
        }
        return out;
    };
    const std::string mineId = std::to_string(mSession.GetID()), theirsId = std::to_string(mOtherSession.GetID());
    auto commit = std::async(std::launch::async, [&] { return int(mine.Commit(nullptr, false, false)); });
    const RefCountedObjPtr<DBLockPathObj> third = DBLockPathObj::Make(*mUser, pathOf(3));
    while (!mRunning->Get().HasWaitingOnPath(*third)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(mineId + ":10", granted(1));
    EXPECT_EQ(mineId + ":10", granted(2));
    EXPECT_EQ(mineId + ":9 " + theirsId + ":6", granted(3));
    EXPECT_EQ(mineId + ":9", granted(4)) << "not upgraded ahead of its turn";
    EXPECT_EQ(0, int(mRunning->Get().Unlock(*reading, 0)));
    EXPECT_EQ(0, commit.get());
    for (uint64_t id = 1; id <= 4; ++id) mCommitted[kTableA].erase(id);
    ExpectFileIs(mCommitted, "after the commit");
    EXPECT_EQ(0u, mRunning->Get().CountIndexedLocks()) << "the commit gave every lock back";
}

// A third session watching table A, with its own file user whose proxy its table manager
// made: one session's commit reaches the watcher through the lock manager's change notices,
// and at the watcher's next processing its master list and record set take the created
// record and drop the deleted one, and its reads see the edited value.
TEST_F(TwoSessionCommit, TheWatchingSessionsSetsFollowTheCommit) {
    Watcher watching;
    ASSERT_NO_FATAL_FAILURE(StartWatching(watching));
    DBSession& watcherSession = watching.session;
    RefCountedObjPtr<DBFileUser>& watcher = watching.user;
    const HBSerialKey<5> table = Key5(kTableA);
    DBTableProxy* proxy = watching.proxy;
    RefCountedObjPtr<DBRowSet>& records = watching.records;
    auto ids = [](const DBRowSet& set) { return SetTest::Ids(set.GetRowIdList()); };
    auto read = [&](uint64_t id) {
        DBRecordCursor cursor;
        cursor.SetRowSet(records);
        cursor.Set(Rid(id));
        DBField definition(*watcher, table, Key5(kText));
        DBData value;
        if (cursor.GetData(value, DBFieldSpec(table, Key5(kText), 1), definition, 0, 0) != 0) return std::string("-");
        const std::u16string units = ValueTest::Chars(value.GetAsText());
        return std::string(units.begin(), units.end());
    };
    ASSERT_EQ((std::set<uint64_t>{1, 2, 3, 4}), ids(*records));
    ASSERT_EQ("alpha 2", read(2));

    DBTransaction transaction;
    ASSERT_EQ(0, int(Type(transaction, kTableA, 2, kText, "edited")));
    const uint64_t created = Create(transaction, kTableA);
    ASSERT_NE(0u, created);
    ASSERT_EQ(0, int(Type(transaction, kTableA, created, kText, "new")));
    ASSERT_EQ(0, int(Delete(transaction, kTableA, 3)));
    ASSERT_EQ(0, int(transaction.Commit(nullptr, false, false)));
    EXPECT_EQ((std::set<uint64_t>{1, 2, 3, 4}), ids(*records)) << "the sets change at the watcher's processing";

    watcherSession.GetTableMgr().ProcessNotifications();
    const std::set<uint64_t> now{1, 2, 4, created};
    EXPECT_EQ(now, ids(*records));
    EXPECT_EQ(now, SetTest::Ids(proxy->GetMasterRecList()));
    EXPECT_EQ(4, records->GetRowCount());
    EXPECT_EQ("edited", read(2));
    EXPECT_EQ("new", read(created));

    StopWatching(watching);
}

// One session looks an entry of the text index up, keeping the entry's list open, while
// the other commits a record into or out of the entry's first block: the next lookup, the
// walk of the entry's ids and the test of an id answer as the file stands after the
// commit (the sessions' trees of one index share its open list, which the commit's
// upkeep writes through). A record added below the entry's lowest, then the lowest
// deleted.
TEST_F(TwoSessionCommit, AnEntryLookedUpAgainAfterTheOtherSessionsCommitIsAsCommitted) {
    DBIndexSetPtr set;
    ASSERT_EQ(0, int(set.Reset(*mOther, Key5(kTableA), Key5(kText))));
    const International& language = *mOther->GetLocale().GetInternational();
    const std::u16string text = u"alpha 2";
    TextBuffer buffer;
    buffer.Set(reinterpret_cast<const unsigned short*>(text.data()), text.size());
    TextIterator values(buffer, language);
    ASSERT_TRUE(values.GetNextValue());
    HBKey<255> key{std::in_place, 0};
    ASSERT_TRUE(DBMetaTree::MakeSortIndexKey(key, values, kDBText, &language, DBMetaTree::kValueKey, false, 0));
    DBIndexCursor lookup(set);
    struct Seen {
        uint64_t lowest = 0;
        std::vector<uint64_t> walked;
        bool holds1 = false;
    };
    auto look = [&] {
        Seen seen;
        if (lookup.GetByEntryKey(key, true) != 0) return seen;
        seen.lowest = lookup.GetRowKey().GetSerialKeyValue();
        const DBIndexCursor::EntryList list(lookup);
        DBRidListIter walk(&list.Get(), false, false);
        walk.GetBegin();
        HBSerialKey<9> rid;
        while (walk.NextRid(rid)) seen.walked.push_back(rid.GetSerialKeyValue());
        seen.holds1 = list.Get().IsSet(Rid(1));
        return seen;
    };
    Seen seen = look();
    ASSERT_EQ(2u, seen.lowest);
    ASSERT_EQ((std::vector<uint64_t>{2}), seen.walked);

    DBTransaction adding;
    ASSERT_EQ(0, int(Type(adding, kTableA, 1, kText, "alpha 2")));
    ASSERT_EQ(0, int(adding.Commit(nullptr, false, false)));
    seen = look();
    EXPECT_EQ(1u, seen.lowest) << "the record committed below the entry's lowest";
    EXPECT_EQ((std::vector<uint64_t>{1, 2}), seen.walked);
    EXPECT_TRUE(seen.holds1);

    DBTransaction deleting;
    ASSERT_EQ(0, int(Delete(deleting, kTableA, 1)));
    ASSERT_EQ(0, int(deleting.Commit(nullptr, false, false)));
    seen = look();
    EXPECT_EQ(2u, seen.lowest) << "the deleted record is gone from the entry";
    EXPECT_EQ((std::vector<uint64_t>{2}), seen.walked);
    EXPECT_FALSE(seen.holds1);
}

// A commit of many rows gives each row's lock back once the row is written, the notices
// of those locks leaving together: by the commit's end the watcher has heard of every
// created and deleted record, and no lock is left.
TEST_F(TwoSessionCommit, AWatcherHearsOfEveryRowOfALargeCommit) {
    Watcher watching;
    ASSERT_NO_FATAL_FAILURE(StartWatching(watching));

    const auto watchingLocks = mRunning->Get().CountIndexedLocks();
    DBTransaction transaction;
    std::set<uint64_t> now{1, 2, 4};
    for (int n = 0; n < 300; ++n) {
        const uint64_t created = Create(transaction, kTableA);
        ASSERT_NE(0u, created);
        ASSERT_EQ(0, int(Type(transaction, kTableA, created, kText, "new " + std::to_string(n))));
        now.insert(created);
    }
    ASSERT_EQ(0, int(Delete(transaction, kTableA, 3)));
    ASSERT_EQ(0, int(transaction.Commit(nullptr, false, false)));
    EXPECT_EQ(watchingLocks, mRunning->Get().CountIndexedLocks()) << "only the watcher's lock is left";

    watching.session.GetTableMgr().ProcessNotifications();
    EXPECT_EQ(now, SetTest::Ids(watching.records->GetRowIdList()));
    EXPECT_EQ(now, SetTest::Ids(watching.proxy->GetMasterRecList()));

    StopWatching(watching);
    EXPECT_EQ(0u, mRunning->Get().CountIndexedLocks());
}

}  // namespace
}  // namespace Quarn
