// One file's table commit on its own: an area written by hand, edited records in the file
// user's temporary file, and what the commit does with the file, the master list, the
// value indexes and the record locks (the fixture's scripted lock manager records them).

#include "DBEngine/Locks/HostTableCommit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "DBEngine/Locks/tests/TransactionTestSupport.h"
#include "HBAM/File/tests/HBTestSupport.h"
#include "DBEngine/Sets/DBIndexTree.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/Pages/HPage.h"
#include "HBAM/Positions/HBAMSlot.h"
#include "HBAM/Positions/HBBulkPosition.h"
#include "HBAM/Tree/HBChecker.h"
#include "HBAM/Tree/HNodeEdit.h"
#include "HBAM/Tree/HPageLayer.h"
#include "HBAM/Tree/HTreeCheck.h"
#include "Support/Runtime/tests/TestSeed.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextStyle.h"

namespace Quarn {
namespace {

using TransactionTest::Key5;
using TransactionTest::Rid;
using Path = HBKey<HBAbstractKey::kMaxLength>;
using Record = std::map<uint64_t, std::string>;

class TableCommit : public TransactionTest::TwoTables {
protected:
    static constexpr uint32_t kTransaction = 77;

    void SetUp() override {
        TwoTables::SetUp();
        for (uint64_t id = 1; id <= 3; ++id)
            Seed(kTableA, id, {{kText, "old " + std::to_string(id)}, {kNumber, std::to_string(id)}});
        BuildIndexes();
        mArea = std::make_unique<HBTempPosition>();
        ASSERT_TRUE(mArea->IsValid());
    }
    void TearDown() override {
        mArea.reset();
        TwoTables::TearDown();
    }

    // A row of table A in the area: a state byte, or an open row's touched field keys.
    void Row(uint64_t id, int state, std::initializer_list<uint64_t> touched = {}, uint64_t table = kTableA) {
        Path rows{std::in_place, 0};
        rows.Concat(Key5(table), KItems);
        HBPosition node(*mArea, rows);
        if (state != 2) {
            const unsigned char byte = static_cast<unsigned char>(state);
            ASSERT_TRUE(node.Put(Rid(id), &byte, 1));
            return;
        }
        HBPosition row(node, Rid(id));
        for (uint64_t field : touched) {
            HBKey<HBAbstractKey::kMaxLength> key;
            DBFieldSpec(Key5(table), Key5(field), 1).GetFieldRepetitionKey(key);
            ASSERT_TRUE(row.Put(key, nullptr, 0));
        }
    }
    // The edited copy of a record in the temporary file.
    void Edited(uint64_t id, const Record& values) {
        HBPosition root;
        ASSERT_TRUE(root.SetAnchorToRoot(mUser->GetTempFile()));
        EditedAt(root, id, values);
    }
    void EditedAt(HBPosition& root, uint64_t id, const Record& values) {
        Path path{std::in_place, 0};
        path.Concat(Key5(kTableA), KItems, Rid(id));
        root.Delete(path);
        HBPosition record(root, path);
        for (const auto& [field, text] : values) {
            DBData value;
            DBField definition(*mUser, Key5(kTableA), Key5(field));
            ASSERT_EQ(0, int(value.SetAsText(text, mUser->GetLocale(), definition.GetDataType())));
            HBKey<HBAbstractKey::kMaxLength> key;
            DBFieldSpec(Key5(kTableA), Key5(field), 1).GetFieldRepetitionKey(key);
            ASSERT_EQ(0, int(value.Save(*mUser, record, key, definition.GetDataType(), Key5(kTableA))));
        }
    }
    int Commit(uint8_t flags, uint16_t* count = nullptr, std::vector<DBReleasedRecord>* released = nullptr,
               const HBPosition* source = nullptr) {
        HBPosition fileNode(*mArea);
        HostTableCommit commit(*mUser, mSession.GetID(), kTransaction, nullptr, flags);
        commit.SetReleased(released);
        if (source) commit.SetSource(*source);
        const int result = commit.ProcessAll(fileNode);
        if (count) *count = commit.GetErrorCount();
        return result;
    }
    // The unlock flags each record's lock went back with (type 10 after its upgrade, 9
    // without one).
    std::map<uint64_t, std::pair<int, unsigned long>> Unlocks() {
        std::map<uint64_t, std::pair<int, unsigned long>> out;
        for (const auto& call : mLocks.mCalls) {
            if (call.what != "unlock") continue;
            for (uint64_t id = 1; id <= 9; ++id) {
                Path path{std::in_place, 0};
                path.Concat(Key5(kTableA), KItems, Rid(id));
                if (call.path == LockTest::ScriptedLockManager::Bytes(path)) out[id] = {call.type, call.flags};
            }
        }
        return out;
    }

    // length random small letters.
    static std::string RandomText(std::mt19937& random, size_t length) {
        std::string t;
        for (size_t i = 0; i < length; ++i) t += char('a' + random() % 26);
        return t;
    }
    // Random values of the three indexed fields.
    static Record RandomThree(std::mt19937& random) {
        return Record{{kText, RandomText(random, 1 + random() % 20)},
                      {kNumber, std::to_string(random() % 1000)},
                      {kNote, RandomText(random, 1 + random() % 12)}};
    }

    // Builds each given field's index of the table again from its records.
    void IndexAgain(uint64_t table, const std::vector<uint64_t>& fields) {
        for (uint64_t field : fields) {
            DBIndexSetPtr set;
            (void)set.Reset(*mUser, Key5(table), Key5(field));
            ASSERT_TRUE(set);
            set->DeleteIndex();
            ASSERT_EQ(0, int(set->IndexAll(DBField::kIndexKind0)));
        }
    }

    // Table A's index postings per indexed field, less those of the records given.
    std::map<uint64_t, std::map<uint64_t, int>> PostingsWithout(const std::vector<uint64_t>& gone) {
        std::map<uint64_t, std::map<uint64_t, int>> postings;
        for (uint64_t field : {kText, kNumber, kNote}) {
            postings[field] = IndexPostings(kTableA, field);
            for (uint64_t id : gone) postings[field].erase(id);
        }
        return postings;
    }

    // Where table A's records are stored.
    static Path TableItems() {
        Path items{std::in_place, 0};
        items.Concat(Key5(kTableA), KItems);
        return items;
    }

    // Every entry below the path, keys and values, nodes as their entries.
    template <class... Keys>
    static std::string Dump(const HBPosition& root, uint64_t table, const Keys&... keys) {
        Path path{std::in_place, 0};
        path.Concat(Key5(table), keys...);
        HBPosition node;
        if (!node.GetAnchor(root, path)) return {};
        std::string out;
        HBTest::DumpEntriesBelow(node, out);
        return out;
    }

    // The images of every page of the file, as stored.
    std::vector<std::vector<unsigned char>> PageImages() {
        std::vector<std::vector<unsigned char>> images;
        HBEngine& engine = *HBEngine::sEngine;
        HFrame* root = engine.PinPage(0, mStorage.get(), 1, 0, nullptr);
        EXPECT_NE(root, nullptr);
        if (!root) return images;
        const uint32_t last = PageOf(root).NextPage();
        engine.UnpinPage(0, root, false);
        for (uint32_t page = 1; page <= last; ++page) {
            HFrame* frame = engine.PinPage(0, mStorage.get(), page, HPage::kReadFreeOK, nullptr);
            images.emplace_back(HPage::kPageSize);
            if (frame) PageOf(frame).StoreToDisk(images.back().data());
            engine.UnpinPage(0, frame, false);
        }
        return images;
    }

    // What a run of commits left, to set beside a run made the other way.
    struct Outcome {
        std::vector<std::vector<unsigned char>> pages;
        std::vector<std::string> records;
        std::vector<uint64_t> released;
        uint16_t failures = 0;
        std::vector<int> results;
        std::vector<uint64_t> list;
        std::map<uint64_t, std::map<uint64_t, int>> postings;
    };
    // Table A's records below id, its master list and postings, the pages checked and the
    // tree sound, then the file flushed and its page images taken.
    void TakeOutcome(uint64_t below, Outcome& out) {
        HBPosition root;
        ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        for (uint64_t r = 1; r < below; ++r) out.records.push_back(Dump(root, kTableA, KItems, Rid(r)));
        out.list = StoredMasterList(kTableA);
        for (uint64_t field : {kText, kNumber, kNote}) out.postings[field] = IndexPostings(kTableA, field);
        EXPECT_EQ(0, HBChecker::VerifyAllPages(mStorage.get(), nullptr));
        std::string why;
        EXPECT_TRUE(CheckTree(*mStorage, why, nullptr)) << why;
        ASSERT_TRUE(mStorage->Flush());
        out.pages = PageImages();
    }

    std::unique_ptr<HBTempPosition> mArea;
};

// Each state of row reaches the file, the master list and the indexes, and its lock goes
// back with its change; a row whose record is missing is not written, its lock goes back
// with kind 0 and the failure is counted.
TEST_F(TableCommit, EachRowReachesTheFileAndItsLockGoesBackWithItsChange) {
    Row(1, 2, {kText});
    Edited(1, {{kText, "new 1"}, {kNumber, "1"}});
    Row(2, 3);
    Row(7, 1);
    Edited(7, {{kText, "seven"}});
    Row(8, 2, {kText});  // no such record in the file
    Edited(8, {{kText, "ghost"}});
    uint16_t count = 0;
    std::vector<DBReleasedRecord> released;
    EXPECT_EQ(int(DBError::kRecordMissing), Commit(HostTableCommit::kSynchronous, &count, &released));
    EXPECT_EQ(1, count);
    std::vector<uint64_t> releasedIds;
    for (const DBReleasedRecord& record : released) {
        EXPECT_EQ(mUser.get(), record.mFileUser);
        EXPECT_EQ(Key5(kTableA), record.mTable);
        releasedIds.push_back(record.mRid.GetSerialKeyValue());
    }
    EXPECT_EQ((std::vector<uint64_t>{1, 2, 7, 8}), releasedIds);

    Record stored;
    ASSERT_TRUE(StoredRecord(kTableA, 1, stored));
    EXPECT_EQ((Record{{kText, "new 1"}, {kNumber, "1"}}), stored);
    EXPECT_FALSE(StoredRecord(kTableA, 2, stored));
    ASSERT_TRUE(StoredRecord(kTableA, 7, stored));
    EXPECT_EQ((Record{{kText, "seven"}}), stored);
    EXPECT_FALSE(StoredRecord(kTableA, 8, stored)) << "a missing record is not made";
    EXPECT_EQ((std::vector<uint64_t>{1, 3, 7}), StoredMasterList(kTableA));
    EXPECT_EQ((std::map<uint64_t, int>{{1, 1}, {3, 1}, {7, 1}}), IndexPostings(kTableA, kText));
    EXPECT_EQ((std::map<uint64_t, int>{{1, 1}, {3, 1}, {7, 1}}), IndexPostings(kTableA, kNumber));
    const std::map<uint64_t, std::pair<int, unsigned long>> expected = {
        {1, {10, 0x201}}, {2, {10, 0x401}}, {7, {10, 0x101}}, {8, {9, 0}}};
    EXPECT_EQ(expected, Unlocks());
}

// Rows of two tables in one commit: each row's lock is upgraded and given back under its
// own table's path, and each table's record leaves that table.
TEST_F(TableCommit, EachTablesRowsAreLockedUnderTheirOwnTable) {
    for (uint64_t id = 1; id <= 2; ++id) Seed(kTableB, id, {{kName, "name " + std::to_string(id)}});
    Row(2, 3);
    Row(1, 3, {}, kTableB);
    Row(2, 3, {}, kTableB);
    mLocks.mCalls.clear();
    uint16_t count = 0;
    EXPECT_EQ(0, Commit(HostTableCommit::kSynchronous, &count));
    EXPECT_EQ(0, count);
    Record stored;
    EXPECT_FALSE(StoredRecord(kTableA, 2, stored));
    EXPECT_TRUE(StoredRecord(kTableA, 1, stored));
    EXPECT_FALSE(StoredRecord(kTableB, 1, stored));
    EXPECT_FALSE(StoredRecord(kTableB, 2, stored));
    const auto path = [](uint64_t table, uint64_t id) {
        Path p{std::in_place, 0};
        p.Concat(Key5(table), KItems, Rid(id));
        return LockTest::ScriptedLockManager::Bytes(p);
    };
    // The calls that name a record of either table.
    std::set<std::string> records;
    for (uint64_t table : {kTableA, kTableB})
        for (uint64_t id = 1; id <= 3; ++id) records.insert(path(table, id));
    std::multiset<std::pair<std::string, std::string>> seen;
    for (const auto& call : mLocks.mCalls)
        if (records.count(call.path)) seen.insert({call.what, call.path});
    const std::multiset<std::pair<std::string, std::string>> expected = {
        {"upgrade", path(kTableA, 2)}, {"unlock", path(kTableA, 2)}, {"upgrade", path(kTableB, 1)},
        {"unlock", path(kTableB, 1)},  {"upgrade", path(kTableB, 2)}, {"unlock", path(kTableB, 2)}};
    EXPECT_EQ(expected, seen);
}

// A field the edit cleared is cleared in the file too: the commit does not merge.
// New records are written alike whether each is copied from where the commit found its
// copy or looked for again: new rows with copies and one without (missing, counted, its
// lock back), among an opened and a deleted row, in two commits each way; each way's
// records hold the same entries, the indexes post them, and the pages check.
TEST_F(TableCommit, NewRecordsAreWrittenAlikeCopiedInPlaceOrLookedForAgain) {
    HBPosition root;
    ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
    std::map<bool, std::vector<std::string>> records;
    std::map<bool, std::vector<uint64_t>> releasedIds;
    std::map<bool, uint16_t> failures;
    for (const bool inPlace : {false, true}) {
        HostTableCommit::CopyNewRecordsInPlace(inPlace);
        const uint64_t base = inPlace ? 20 : 10;
        for (int commit = 0; commit < 2; ++commit) {
            mArea->DeleteBelow();
            const uint64_t first = base + uint64_t(commit) * 5;
            for (uint64_t id = first; id < first + 3; ++id) {
                Row(id, 1);
                Edited(id, {{kText, "t" + std::to_string(id - base)}, {kNumber, std::to_string(id - base)}});
            }
            Row(first + 3, 1);  // no copy
            if (commit == 0) {
                Row(inPlace ? 2 : 3, 3);
                Row(1, 2, {kText});
                Edited(1, {{kText, inPlace ? "edited again" : "edited"}, {kNumber, "1"}});
            }
            uint16_t count = 0;
            std::vector<DBReleasedRecord> released;
            EXPECT_EQ(int(DBError::kRecordMissing), Commit(HostTableCommit::kSynchronous, &count, &released));
            failures[inPlace] += count;
            for (const DBReleasedRecord& record : released)
                if (record.mRid.GetSerialKeyValue() >= base)
                    releasedIds[inPlace].push_back(record.mRid.GetSerialKeyValue() - base);
        }
        for (uint64_t id = base; id < base + 9; ++id) records[inPlace].push_back(Dump(root, kTableA, KItems, Rid(id)));
    }
    HostTableCommit::CopyNewRecordsInPlace(true);
    EXPECT_EQ(records[true], records[false]);
    EXPECT_FALSE(records[true][0].empty());
    EXPECT_TRUE(records[true][3].empty()) << "a missing copy makes no record";
    EXPECT_EQ(failures[true], failures[false]);
    EXPECT_EQ(failures[true], 2);
    EXPECT_EQ(releasedIds[true], releasedIds[false]);
    EXPECT_EQ(releasedIds[true], (std::vector<uint64_t>{0, 1, 2, 3, 5, 6, 7, 8}));
    // The indexes post every record written, each way.
    for (uint64_t field : {kText, kNumber}) {
        const std::map<uint64_t, int> postings = IndexPostings(kTableA, field);
        for (uint64_t id = 10; id < 29; ++id)
            EXPECT_EQ(postings.count(id), id % 5 < 3 ? 1u : 0u) << "field " << field << " record " << id;
    }
    Record stored;
    ASSERT_TRUE(StoredRecord(kTableA, 1, stored));
    EXPECT_EQ((Record{{kText, "edited again"}, {kNumber, "1"}}), stored);
    EXPECT_FALSE(StoredRecord(kTableA, 2, stored));
    EXPECT_FALSE(StoredRecord(kTableA, 3, stored));
    EXPECT_EQ(0, HBChecker::VerifyAllPages(mStorage.get(), nullptr));
}

// New records made together page by page leave what copying each one leaves: commits of
// new records (short values of many lengths, some with a value too long to keep, a styled
// text or another node, some whose copy is missing, an opened and a deleted row beside them),
// enough to cut pages, made each way in a new file: the same pages byte for byte, the same
// records, failures, released locks, master list and indexes, the tree sound.
TEST_F(TableCommit, NewRecordsMadeTogetherStoreThePagesOfCopiesOneByOne) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays it)");
    constexpr uint64_t kFirst = 10;
    constexpr int kCommits = 7;
    auto run = [&](bool together, Outcome& out) {
        std::mt19937 random(seed);
        HostTableCommit::MakeNewRecordsTogether(together);
        auto text = [&](size_t length) {
            std::string t;
            for (size_t i = 0; i < length; ++i) t += char('a' + random() % 26);
            return t;
        };
        uint64_t id = kFirst;
        for (int commit = 0; commit < kCommits; ++commit) {
            mArea->DeleteBelow();
            // Batches of a few rows to more than a page holds.
            const int rows = commit == 0 ? 3 : int(20 + random() % 140);
            for (int r = 0; r < rows; ++r, ++id) {
                Row(id, 1);
                const unsigned kind = random() % 40;
                if (kind == 0) continue;  // no copy
                Record values{{kText, text(1 + random() % (random() % 4 == 0 ? 200 : 30))},
                              {kNumber, std::to_string(random() % 100000)}};
                if (random() % 3 == 0) values[kNote] = text(random() % 12);
                if (kind == 1) values[kNote] = text(700);  // longer than a short value
                Edited(id, values);
                if (kind == 3) {
                    // A styled text: its runs are stored below its own entry.
                    HBPosition root;
                    ASSERT_TRUE(root.SetAnchorToRoot(mUser->GetTempFile()));
                    Path path{std::in_place, 0};
                    path.Concat(Key5(kTableA), KItems, Rid(id));
                    HBPosition record(root, path);
                    const std::u16string chars = u"styled text";
                    Text styled;
                    ASSERT_EQ(styled.Set(reinterpret_cast<const unsigned short*>(chars.data()), chars.size()), 0);
                    CharacterStyle bold;
                    bold.mFace = CharacterStyle::kFaceBold;
                    bold.mMask.mBits = CharacterStyle::kMaskBold;
                    styled.SetStyle(bold, 0, 2, 4);
                    DBData value;
                    ASSERT_EQ(0, int(value.SetAsText(styled, mUser.get(), kDBText)));
                    HBKey<HBAbstractKey::kMaxLength> key;
                    DBFieldSpec(Key5(kTableA), Key5(kNote), 1).GetFieldRepetitionKey(key);
                    ASSERT_EQ(0, int(value.Save(*mUser, record, key, kDBText, Key5(kTableA))));
                    ASSERT_EQ(record.Get(key), HBPosition::kNode) << "the runs lie below the text";
                }
                if (kind == 2) {
                    // A copy holding a node below the record.
                    HBPosition root;
                    ASSERT_TRUE(root.SetAnchorToRoot(mUser->GetTempFile()));
                    Path nested{std::in_place, 0};
                    nested.Concat(Key5(kTableA), KItems, Rid(id), Key5(40), Key5(1));
                    ASSERT_TRUE(root.Put(nested, "n", 1));
                }
            }
            if (commit == 2) {
                Row(2, 3);
                Row(1, 2, {kText});
                Edited(1, {{kText, "edited"}, {kNumber, "1"}});
            }
            uint16_t count = 0;
            std::vector<DBReleasedRecord> released;
            (void)Commit(HostTableCommit::kSynchronous, &count, &released);
            out.failures += count;
            for (const DBReleasedRecord& record : released) out.released.push_back(record.mRid.GetSerialKeyValue());
        }
        HostTableCommit::MakeNewRecordsTogether(true);
        TakeOutcome(id, out);
    };
    Outcome apart, together;
    run(false, apart);
    TearDown();
    SetUp();
    const unsigned long appliedBefore = gNodeEditsApplied.load();
    run(true, together);
    EXPECT_GT(gNodeEditsApplied.load() - appliedBefore, 300u) << "records made together";
    EXPECT_GT(apart.pages.size(), 12u);
    ASSERT_EQ(apart.pages.size(), together.pages.size());
    for (size_t i = 0; i < apart.pages.size(); ++i) EXPECT_EQ(apart.pages[i], together.pages[i]) << "page " << i + 1;
    EXPECT_EQ(apart.records, together.records);
    EXPECT_EQ(apart.failures, together.failures);
    EXPECT_GT(together.failures, 0);
    EXPECT_EQ(apart.released, together.released);
    EXPECT_EQ(apart.list, together.list);
    EXPECT_EQ(apart.postings, together.postings);
    EXPECT_FALSE(together.postings[kNote].empty());
}

// Opened records written where the row's check anchored them leave what looking for each
// again leaves: commits of opened rows over a table of records enough to cut pages, their
// edits changing indexed values, keeping them, touching no indexed field, dropping or
// adding a field, one with a value too long to keep, records holding a node, rows whose
// record or whose edited copy is missing (touching indexed fields or not), among new and
// deleted rows; made each way in a
// new file: the same pages byte for byte, records, failures, released locks, master list
// and indexes, the tree sound.
TEST_F(TableCommit, OpenedRecordsWrittenWhereCheckedStoreThePagesOfLookingAgain) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays it)");
    constexpr uint64_t kStored = 300;  // records 4 .. kStored seeded beside SetUp's three
    constexpr int kCommits = 6;
    auto run = [&](bool inPlace, Outcome& out) {
        std::mt19937 random(seed);
        auto text = [&](size_t length) {
            std::string t;
            for (size_t i = 0; i < length; ++i) t += char('a' + random() % 26);
            return t;
        };
        auto values = [&] {
            Record v{{kText, text(1 + random() % (random() % 5 == 0 ? 120 : 20))},
                     {kNumber, std::to_string(random() % 1000)}};
            if (random() % 3 == 0) v[kNote] = text(random() % 12);
            return v;
        };
        for (uint64_t id = 4; id <= kStored; ++id) Seed(kTableA, id, values());
        IndexAgain(kTableA, {kText, kNumber, kNote});
        HBPosition root;
        ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        // A few stored records hold a node below them.
        for (uint64_t id = 7; id <= kStored; id += 41) {
            Path nested{std::in_place, 0};
            nested.Concat(Key5(kTableA), KItems, Rid(id), Key5(40), Key5(1));
            ASSERT_TRUE(root.Put(nested, "n", 1));
        }
        HostTableCommit::WriteOpenedRecordsWhereChecked(inPlace);
        uint64_t fresh = kStored + 1;
        for (int commit = 0; commit < kCommits; ++commit) {
            mArea->DeleteBelow();
            for (uint64_t id = 1; id <= kStored + 20; ++id) {
                const unsigned kind = random() % 16;
                if (kind >= 9) continue;  // not in the transaction
                if (kind == 8) {
                    if (id <= kStored && random() % 4 == 0) Row(id, 3);  // deleted
                    continue;
                }
                Record edit = values();
                if (kind == 1) {
                    Record stored;
                    if (StoredRecord(kTableA, id, stored)) edit = stored;  // the same values again
                }
                if (kind == 2) edit.erase(kText);
                if (kind == 3) edit[kNote] = text(700);  // longer than a short value
                // 4, and now and then 5: the edited copy missing
                const bool copy = kind != 4 && !(kind == 5 && random() % 3 == 0);
                Row(id, 2, kind == 5 ? std::initializer_list<uint64_t>{kNote + 10}
                                     : std::initializer_list<uint64_t>{kText, kNumber});
                if (copy) Edited(id, edit);
            }
            for (int n = 0; n < 3; ++n, ++fresh) {
                Row(fresh, 1);
                Edited(fresh, values());
            }
            uint16_t count = 0;
            std::vector<DBReleasedRecord> released;
            out.results.push_back(Commit(HostTableCommit::kSynchronous, &count, &released));
            out.failures += count;
            for (const DBReleasedRecord& record : released) out.released.push_back(record.mRid.GetSerialKeyValue());
        }
        HostTableCommit::WriteOpenedRecordsWhereChecked(true);
        TakeOutcome(fresh, out);
    };
    Outcome looked, anchored;
    run(false, looked);
    TearDown();
    SetUp();
    run(true, anchored);
    EXPECT_GT(looked.pages.size(), 12u);
    ASSERT_EQ(looked.pages.size(), anchored.pages.size());
    for (size_t i = 0; i < looked.pages.size(); ++i) EXPECT_EQ(looked.pages[i], anchored.pages[i]) << "page " << i + 1;
    EXPECT_EQ(looked.records, anchored.records);
    EXPECT_EQ(looked.results, anchored.results);
    EXPECT_EQ(looked.failures, anchored.failures);
    EXPECT_GT(anchored.failures, 0) << "rows without their record or copy";
    EXPECT_EQ(looked.released, anchored.released);
    EXPECT_EQ(looked.list, anchored.list);
    EXPECT_EQ(looked.postings, anchored.postings);
    EXPECT_FALSE(anchored.postings[kNote].empty());
}

// An opened row's touched fields read off its node's page in one pass, the step to the row
// taken under the same hold, are those of the walk mark by mark: every edit changes all
// three indexed fields, so an index follows exactly the fields the marks name. Marks of
// indexed and unindexed fields, several repetitions of one field (counted once), marks
// holding the field's earlier data, short and past a short value, a mark with entries
// below it, more marks than one pass takes, and rows among new, deleted and untouched
// ones: the file ends page for page alike, with the same postings and failures.
TEST_F(TableCommit, TouchedFieldsReadInOnePassAreThoseOfTheWalkMarkByMark) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays it)");
    constexpr uint64_t kStored = 260;  // records 4 .. kStored seeded beside SetUp's three
    constexpr int kCommits = 5;
    auto markKey = [](uint64_t field, unsigned repetition) {
        HBKey<HBAbstractKey::kMaxLength> key;
        DBFieldSpec(Key5(kTableA), Key5(field), repetition).GetFieldRepetitionKey(key);
        return key;
    };
    auto run = [&](bool onePass, Outcome& out) {
        std::mt19937 random(seed);
        auto text = [&](size_t length) { return RandomText(random, length); };
        auto values = [&] { return RandomThree(random); };
        for (uint64_t id = 4; id <= kStored; ++id) Seed(kTableA, id, values());
        IndexAgain(kTableA, {kText, kNumber, kNote});
        HostTableCommit::ReadMarksInOnePass(onePass);
        Path rows{std::in_place, 0};
        rows.Concat(Key5(kTableA), KItems);
        uint64_t fresh = kStored + 1;
        for (int commit = 0; commit < kCommits; ++commit) {
            mArea->DeleteBelow();
            for (uint64_t id = 1; id <= kStored; ++id) {
                const unsigned kind = random() % 12;
                if (kind >= 9) continue;  // not in the transaction
                if (kind == 8) {
                    if (random() % 3 == 0) Row(id, 3);  // deleted
                    continue;
                }
                HBPosition node(*mArea, rows);
                HBPosition row(node, Rid(id));
                // A random choice of the indexed fields, each mark empty or holding data.
                for (uint64_t field : {kText, kNumber, kNote}) {
                    if (random() % 2 != 0) continue;
                    const std::string earlier = random() % 3 == 0 ? text(random() % 30) : std::string();
                    ASSERT_TRUE(row.Put(markKey(field, 1), earlier.data(), uint32_t(earlier.size())));
                }
                switch (kind) {
                    case 1:  // more repetitions of a field
                        for (unsigned r = 2; r <= 2 + random() % 3; ++r)
                            ASSERT_TRUE(row.Put(markKey(random() % 2 ? kText : kNote, r), nullptr, 0));
                        break;
                    case 2:  // fields no index follows
                        ASSERT_TRUE(row.Put(markKey(40 + random() % 5, 1), nullptr, 0));
                        break;
                    case 3: {  // a mark past a short value
                        const std::string earlier = text(700);
                        ASSERT_TRUE(row.Put(markKey(kNote, 1), earlier.data(), uint32_t(earlier.size())));
                        break;
                    }
                    case 4: {  // a mark with an entry below it
                        Path nested{std::in_place, 0};
                        nested.Concat(markKey(41, 1), Key5(1));
                        ASSERT_TRUE(row.Put(nested, "n", 1));
                        break;
                    }
                    case 5:  // more marks than one pass takes
                        for (uint64_t field = 50; field < 90; ++field)
                            ASSERT_TRUE(row.Put(markKey(field, 1), nullptr, 0));
                        break;
                    default:
                        break;
                }
                row.Disassociate();
                node.Disassociate();
                Edited(id, values());
            }
            for (int n = 0; n < 2; ++n, ++fresh) {
                Row(fresh, 1);
                Edited(fresh, values());
            }
            uint16_t count = 0;
            out.results.push_back(Commit(HostTableCommit::kSynchronous, &count));
            out.failures += count;
        }
        HostTableCommit::ReadMarksInOnePass(true);
        TakeOutcome(fresh, out);
    };
    Outcome walked, viewed;
    run(false, walked);
    TearDown();
    SetUp();
    run(true, viewed);
    EXPECT_GT(walked.pages.size(), 12u);
    ASSERT_EQ(walked.pages.size(), viewed.pages.size());
    for (size_t i = 0; i < walked.pages.size(); ++i) EXPECT_EQ(walked.pages[i], viewed.pages[i]) << "page " << i + 1;
    EXPECT_EQ(walked.records, viewed.records);
    EXPECT_EQ(walked.results, viewed.results);
    EXPECT_EQ(walked.failures, viewed.failures);
    EXPECT_EQ(walked.postings, viewed.postings);
    for (uint64_t field : {kText, kNumber, kNote}) EXPECT_FALSE(viewed.postings[field].empty()) << field;
}

// An opened row's edited copy read under the hold that steps to it, for a row that changes
// an indexed field, leaves the file as the copy read at its write: copies of short values,
// with a value past a short one or an entry below a value, copies missing, stored records
// holding a long value or a node, upgrades refused. The file ends page for page alike,
// with the same records, postings, failures and locks given back.
TEST_F(TableCommit, CopiesReadWhereSteppedToStoreThePagesOfCopiesReadAtTheirWrite) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays it)");
    constexpr uint64_t kStored = 260;  // records 4 .. kStored seeded beside SetUp's three
    constexpr int kCommits = 5;
    auto recordPath = [](uint64_t id) {
        Path path{std::in_place, 0};
        path.Concat(Key5(kTableA), KItems, Rid(id));
        return path;
    };
    auto run = [&](bool stepped, Outcome& out) {
        std::mt19937 random(seed);
        auto text = [&](size_t length) { return RandomText(random, length); };
        auto values = [&] { return RandomThree(random); };
        for (uint64_t id = 4; id <= kStored; ++id) Seed(kTableA, id, values());
        IndexAgain(kTableA, {kText, kNumber, kNote});
        HBPosition root, temp;
        ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        ASSERT_TRUE(temp.SetAnchorToRoot(mUser->GetTempFile()));
        std::set<std::string> refused;
        for (uint64_t id : {31, 90, 91, 170})
            refused.insert(LockTest::ScriptedLockManager::Bytes(recordPath(id)));
        mLocks.mRefuseUpgrade = [&](const HBAbstractKey& path) {
            return refused.count(LockTest::ScriptedLockManager::Bytes(path)) != 0;
        };
        HostTableCommit::ReadCopiesWhereStepped(stepped);
        for (int commit = 0; commit < kCommits; ++commit) {
            mArea->DeleteBelow();
            for (uint64_t id = 1; id <= kStored; ++id) {
                const unsigned kind = random() % 14;
                if (kind >= 9) continue;  // not in the transaction
                Row(id, 2, {kText, kNumber, kNote});
                Record edit = values();
                if (kind == 1) edit[kNote] = text(700);  // past a short value
                if (kind == 4 && random() % 2 == 0) continue;  // the copy missing
                Edited(id, edit);
                Path nested{std::in_place, 0};
                nested.Concat(recordPath(id), Key5(40), Key5(1));
                if (kind == 2) {
                    ASSERT_TRUE(temp.Put(nested, "n", 1));  // an entry below a value of the copy
                }
                if (kind == 3) {  // the stored record holds a long value, or a node
                    if (random() % 2 == 0) {
                        ASSERT_TRUE(root.Put(nested, "n", 1));
                    } else {
                        HBKey<HBAbstractKey::kMaxLength> key;
                        DBFieldSpec(Key5(kTableA), Key5(41), 1).GetFieldRepetitionKey(key);
                        Path longValue{std::in_place, 0};
                        longValue.Concat(recordPath(id), key);
                        const std::string bytes = text(900);
                        ASSERT_TRUE(root.Put(longValue, bytes.data(), uint32_t(bytes.size())));
                    }
                }
            }
            uint16_t count = 0;
            std::vector<DBReleasedRecord> released;
            out.results.push_back(Commit(HostTableCommit::kSynchronous, &count, &released));
            out.failures += count;
            for (const DBReleasedRecord& record : released) out.released.push_back(record.mRid.GetSerialKeyValue());
        }
        HostTableCommit::ReadCopiesWhereStepped(true);
        mLocks.mRefuseUpgrade = nullptr;
        root.Disassociate();
        temp.Disassociate();
        TakeOutcome(kStored + 1, out);
    };
    Outcome atWrite, atStep;
    run(false, atWrite);
    TearDown();
    SetUp();
    run(true, atStep);
    EXPECT_GT(atWrite.pages.size(), 12u);
    ASSERT_EQ(atWrite.pages.size(), atStep.pages.size());
    for (size_t i = 0; i < atWrite.pages.size(); ++i) EXPECT_EQ(atWrite.pages[i], atStep.pages[i]) << "page " << i + 1;
    EXPECT_EQ(atWrite.records, atStep.records);
    EXPECT_EQ(atWrite.results, atStep.results);
    EXPECT_EQ(atWrite.failures, atStep.failures);
    EXPECT_GT(atStep.failures, 0) << "rows without their copy, upgrades refused";
    EXPECT_EQ(atWrite.released, atStep.released);
    EXPECT_EQ(atWrite.postings, atStep.postings);
}

// Opened records whose edits touch no indexed field are written from the two records as
// read, only the values that differ put or deleted, those of a table without indexes a
// batch at a time; the file ends page for page as the whole copy of each edited record
// leaves it, with the same records, failures, and locks taken and given back in the same
// order: values the same again, changed, dropped and added, records grown over a page
// and shrunk, values longer than a short one on either side, a node in the stored record
// or in its copy, a copy or a stored record missing, an empty copy, upgrades refused.
// Several seeds, since a page cut where the ways could part comes only now and then.
TEST_F(TableCommit, OpenedRecordsWrittenFromWhatWasReadStoreThePagesOfTheWholeCopy) {
    constexpr uint64_t kStored = 240;    // records 4 .. kStored seeded beside SetUp's three
    constexpr uint64_t kUntouched = 40;  // the field the rows name: indexed by nothing
    constexpr uint64_t kUnindexed = 131;  // a table without a catalog or indexes
    constexpr int kCommits = 5;
    using Raw = std::map<uint64_t, std::string>;  // field (repetition 1): raw bytes
    auto keyOf = [](uint64_t table, uint64_t field) {
        HBKey<HBAbstractKey::kMaxLength> key;
        DBFieldSpec(Key5(table), Key5(field), 1).GetFieldRepetitionKey(key);
        return key;
    };
    auto recordPath = [](uint64_t table, uint64_t id) {
        Path path{std::in_place, 0};
        path.Concat(Key5(table), KItems, Rid(id));
        return path;
    };
    // The record below root holds exactly the values, and a node when asked.
    auto write = [&](HBPosition& root, uint64_t table, uint64_t id, const Raw& values, bool node) {
        root.Delete(recordPath(table, id));
        HBPosition record(root, recordPath(table, id));
        for (const auto& [field, bytes] : values)
            ASSERT_TRUE(record.Put(keyOf(table, field), bytes.data(), uint32_t(bytes.size())));
        Path nested{std::in_place, 0};
        nested.Concat(keyOf(table, 50), Key5(1));
        if (node) {
            ASSERT_TRUE(record.Put(nested, "n", 1));
        }
    };
    struct Run {
        Outcome outcome;
        std::vector<std::string> records;
        std::vector<std::string> locks;  // locks taken and given back, in order
    };
    auto run = [&](unsigned seed, uint64_t table, bool whole, Run& out) {
        std::mt19937 random(seed);
        auto bytes = [&](size_t length) {
            std::string b;
            for (size_t i = 0; i < length; ++i) b += char('a' + random() % 26);
            return b;
        };
        auto values = [&] {
            Raw v;
            for (uint64_t field = 41; field <= 48; ++field) {
                const unsigned roll = random() % 10;
                if (roll < 3) continue;
                v[field] = bytes(roll == 9 ? 200 + random() % 300 : random() % 24);
            }
            return v;
        };
        HBPosition root, temp;
        ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        ASSERT_TRUE(temp.SetAnchorToRoot(mUser->GetTempFile()));
        for (uint64_t id = 4; id <= kStored; ++id) write(root, table, id, values(), id % 37 == 0);
        std::set<std::string> refused;
        for (uint64_t id : {30, 91, 92, 152})
            refused.insert(LockTest::ScriptedLockManager::Bytes(recordPath(table, id)));
        mLocks.mRefuseUpgrade = [&](const HBAbstractKey& path) {
            return refused.count(LockTest::ScriptedLockManager::Bytes(path)) != 0;
        };
        const size_t calls = mLocks.mCalls.size();
        HostTableCommit::sCopyReadRecords = whole;
        for (int commit = 0; commit < kCommits; ++commit) {
            mArea->DeleteBelow();
            for (uint64_t id = 4; id <= kStored + 4; ++id) {
                const unsigned kind = random() % 14;
                if (kind >= 10) continue;  // not in the transaction
                Raw stored;
                HBPosition record;
                if (record.GetAnchor(root, recordPath(table, id)))
                    for (uint64_t field = 41; field <= 48; ++field) {
                        unsigned char buffer[1024];
                        uint32_t size = 0;
                        if (record.Get(keyOf(table, field), buffer, size, sizeof buffer) == HBPosition::kValue)
                            stored[field] = std::string(reinterpret_cast<char*>(buffer), size);
                    }
                record.Disassociate();
                Raw edit = kind < 2 ? stored : values();
                if (kind == 1 && !edit.empty()) edit.begin()->second = bytes(random() % 30);  // one value changed
                if (kind == 2) edit[41 + random() % 8] = bytes(520 + random() % 200);  // longer than a short one
                if (kind == 3) edit.clear();
                if (kind == 4)  // grown over a page
                    for (uint64_t field = 41; field <= 48; ++field) edit[field] = bytes(300 + random() % 200);
                Row(id, 2, {kUntouched}, table);
                if (kind == 5 && random() % 2 == 0) continue;  // the copy missing
                write(temp, table, id, edit, kind == 6 && random() % 3 == 0);
            }
            uint16_t count = 0;
            std::vector<DBReleasedRecord> released;
            out.outcome.results.push_back(Commit(HostTableCommit::kSynchronous, &count, &released));
            out.outcome.failures += count;
            for (const DBReleasedRecord& record : released)
                out.outcome.released.push_back(record.mRid.GetSerialKeyValue());
        }
        HostTableCommit::sCopyReadRecords = false;
        mLocks.mRefuseUpgrade = nullptr;
        for (size_t c = calls; c < mLocks.mCalls.size(); ++c) {
            const auto& call = mLocks.mCalls[c];
            // A refused upgrade may be tried twice, once in a run and once alone.
            if (call.what != "upgrade")
                out.locks.push_back(call.what + " " + std::to_string(call.type) + " " + std::to_string(call.flags) +
                                    " " + call.path);
        }
        for (uint64_t id = 1; id <= kStored + 4; ++id) out.records.push_back(Dump(root, table, KItems, Rid(id)));
        root.Disassociate();
        temp.Disassociate();
        TakeOutcome(kStored + 1, out.outcome);
    };
    std::vector<unsigned> seeds{TestSeed(), 2, 5};
    if (std::getenv("QX_SEED")) seeds.resize(1);
    bool first = true;
    for (unsigned seed : seeds)
        for (uint64_t table : {uint64_t(kTableA), kUnindexed}) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays it), table " + std::to_string(table));
            Run copied, read;
            if (!first) {
                TearDown();
                SetUp();
            }
            first = false;
            run(seed, table, true, copied);
            TearDown();
            SetUp();
            run(seed, table, false, read);
            EXPECT_GT(copied.outcome.pages.size(), 60u);
            ASSERT_EQ(copied.outcome.pages.size(), read.outcome.pages.size());
            for (size_t i = 0; i < copied.outcome.pages.size(); ++i)
                EXPECT_EQ(copied.outcome.pages[i], read.outcome.pages[i]) << "page " << i + 1;
            EXPECT_EQ(copied.records, read.records);
            EXPECT_EQ(copied.outcome.results, read.outcome.results);
            EXPECT_EQ(copied.outcome.failures, read.outcome.failures);
            EXPECT_GT(read.outcome.failures, 0) << "rows without their record or copy, upgrades refused";
            EXPECT_EQ(copied.outcome.released, read.outcome.released);
            EXPECT_EQ(copied.locks, read.locks);
            EXPECT_EQ(copied.outcome.postings, read.outcome.postings);
            if (HasFailure()) return;
        }
}

TEST_F(TableCommit, AnOpenedRecordIsWrittenWhole) {
    Row(2, 2, {kNumber});
    Edited(2, {{kText, "old 2"}});
    EXPECT_EQ(0, Commit(HostTableCommit::kSynchronous));
    Record stored;
    ASSERT_TRUE(StoredRecord(kTableA, 2, stored));
    EXPECT_EQ((Record{{kText, "old 2"}}), stored);
    EXPECT_EQ((std::map<uint64_t, int>{{1, 1}, {2, 1}, {3, 1}}), IndexPostings(kTableA, kNumber));
}

// With full access the caller wrote the records already: the master list follows, nothing
// is copied and no record lock is upgraded or given back.
TEST_F(TableCommit, FullAccessUpdatesIndexesAndListsOnly) {
    Row(3, 3);
    EXPECT_EQ(0, Commit(HostTableCommit::kSynchronous | HostTableCommit::kFullAccess));
    Record stored;
    EXPECT_TRUE(StoredRecord(kTableA, 3, stored)) << "the record is the caller's to delete";
    EXPECT_EQ((std::vector<uint64_t>{1, 2}), StoredMasterList(kTableA));
    EXPECT_TRUE(Unlocks().empty());
    EXPECT_EQ(0, mLocks.CountCalls("upgrade"));
}

// A record that cannot be written leaves the master list and the indexes as they were:
// here the edited copy of a new record lies inside the place it is to be copied to, which
// no copy can fill.
TEST_F(TableCommit, AFailedWriteLeavesTheListAndTheIndexes) {
    Row(4, 1);
    HBPosition root;
    ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
    Path inside{std::in_place, 0};
    inside.Concat(Key5(kTableA), KItems, Rid(4));
    HBPosition source(root, inside);
    EditedAt(source, 4, {{kText, "four"}, {kNumber, "4"}});
    uint16_t count = 0;
    EXPECT_EQ(int(DBError::kFileIOError), Commit(HostTableCommit::kSynchronous, &count, nullptr, &source));
    EXPECT_EQ(1, count);
    EXPECT_EQ((std::vector<uint64_t>{1, 2, 3}), StoredMasterList(kTableA));
    EXPECT_EQ((std::map<uint64_t, int>{{1, 1}, {2, 1}, {3, 1}}), IndexPostings(kTableA, kText));
    EXPECT_EQ((std::map<uint64_t, int>{{1, 1}, {2, 1}, {3, 1}}), IndexPostings(kTableA, kNumber));
    const auto unlocks = Unlocks();
    ASSERT_EQ(1u, unlocks.count(4));
    EXPECT_EQ(0u, unlocks.at(4).second) << "no change is announced";
}

// An opened record whose write fails is put back as it was, and its index entries stay:
// here its edited copy lies inside the record, and goes with the nodes the write replaces.
TEST_F(TableCommit, AFailedWriteOfAnOpenedRecordPutsItBack) {
    HBPosition root;
    ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
    Row(2, 2, {kText});
    Path at{std::in_place, 0};
    at.Concat(Key5(kTableA), KItems, Rid(2));
    HBPosition source(root, at);
    EditedAt(source, 2, {{kText, "new 2"}});
    const std::string record = Dump(root, kTableA, KItems, Rid(2)), indexes = Dump(root, kTableA, KIndex);
    ASSERT_FALSE(record.empty());
    uint16_t count = 0;
    EXPECT_EQ(int(DBError::kFileIOError), Commit(HostTableCommit::kSynchronous, &count, nullptr, &source));
    EXPECT_EQ(1, count);
    Record stored;
    ASSERT_TRUE(StoredRecord(kTableA, 2, stored));
    EXPECT_EQ((Record{{kText, "old 2"}, {kNumber, "2"}}), stored);
    EXPECT_EQ(record, Dump(root, kTableA, KItems, Rid(2))) << "every entry as it was";
    EXPECT_EQ(indexes, Dump(root, kTableA, KIndex)) << "entries, lists and counts as they were";
    const auto unlocks = Unlocks();
    ASSERT_EQ(1u, unlocks.count(2));
    EXPECT_EQ(0u, unlocks.at(2).second) << "no change is announced";
    // The record is still there: only its upgrade goes, after its edit lock is taken again.
    EXPECT_EQ(10, unlocks.at(2).first);
    int editLocks = 0;
    for (const auto& call : mLocks.mCalls) editLocks += call.what == "lock" && call.type == 9 && call.path ==
                                                        LockTest::ScriptedLockManager::Bytes(at);
    EXPECT_EQ(1, editLocks);
}

// A record's entries read in one walk put the record back as it was, whatever was
// written over it meanwhile: values changed, added and removed, and the whole record
// gone. A record holding a node, or a value too long, is not read.
TEST_F(TableCommit, ARecordsReadEntriesPutItBackAsItWas) {
    HBPosition root;
    ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
    Path items{std::in_place, 0};
    items.Concat(Key5(kTableA), KItems);
    HBPosition records(root, items);
    const std::string before = Dump(root, kTableA, KItems, Rid(3));
    DBRecordEntries kept;
    ASSERT_TRUE(kept.Read(records, Rid(3)));
    EXPECT_FALSE(kept.Entries().empty());
    for (int how = 0; how < 3; ++how) {
        SCOPED_TRACE("overwritten in way " + std::to_string(how));
        if (how < 2) {
            EditedAt(root, 3, how == 0 ? Record{{kText, "changed"}} : Record{{kNumber, "9"}, {kNote, "added"}});
        } else {
            ASSERT_TRUE(records.Delete(Rid(3)));
        }
        EXPECT_NE(before, Dump(root, kTableA, KItems, Rid(3)));
        EXPECT_TRUE(kept.Restore(records, Rid(3)));
        EXPECT_EQ(before, Dump(root, kTableA, KItems, Rid(3)));
    }
    HBPosition record(records, Rid(3));
    ASSERT_TRUE(record.PutNode(Key5(40)));
    DBRecordEntries withNode;
    EXPECT_FALSE(withNode.Read(records, Rid(3)));
    ASSERT_TRUE(record.Delete(Key5(40)));
    const std::string longer(DBRecordEntries::kLongest, 'x');
    ASSERT_TRUE(record.Put(Key5(41), longer.data(), uint32_t(longer.size())));
    DBRecordEntries withLongValue;
    EXPECT_FALSE(withLongValue.Read(records, Rid(3)));
    EXPECT_FALSE(withLongValue.Read(records, Rid(99))) << "no such record";
}

// A record's entries read in one walk under one hold of the file are what a plain walk of
// the record finds, in order, for records of every shape: none, short and empty values,
// values either side of the longest kept, a record over many pages, and a node among the
// values (not read). The read leaves the record anchored.
TEST_F(TableCommit, ARecordsReadEntriesAreWhatAPlainWalkFinds) {
    HBPosition records(mStorage.get(), TableItems());
    ASSERT_TRUE(records.IsValid());
    const uint32_t longest = DBRecordEntries::kLongest;
    struct Case {
        const char* name;
        std::vector<uint32_t> sizes;  // one value of each size, keys 1, 2, ...
        bool node;                    // a node after the values
    };
    const std::vector<Case> cases = {
        {"no entries", {}, false},
        {"short and empty values", {0, 1, 8, 0, 30}, false},
        {"the longest kept", {longest - 1, 2}, false},
        {"one too long", {3, longest, 4}, false},
        {"over many pages", std::vector<uint32_t>(240, 300), false},
        {"a node among values", {5, 6}, true},
    };
    uint64_t id = 50;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++id;
        HBPosition record;
        ASSERT_TRUE(record.PutAnchor(records, Rid(id)));
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            const std::string value(c.sizes[i], char('a' + i % 26));
            ASSERT_TRUE(record.Put(Key5(i + 1), value.data(), uint32_t(value.size())));
        }
        if (c.node) {
            ASSERT_TRUE(record.PutNode(Key5(c.sizes.size() + 1)));
        }
        // The reference: a plain walk reading each value whole.
        std::vector<std::pair<std::string, std::string>> walked;
        bool keeps = true;
        {
            HBKey<255> key{std::in_place, 0};
            std::vector<unsigned char> bytes(4096);
            uint32_t size = 0;
            record.GetBegin();
            for (int found; (found = record.GetNext(key, bytes.data(), size, uint32_t(bytes.size()))) !=
                            HBPosition::kNoEntry;) {
                keeps = keeps && found == HBPosition::kValue && size < longest;
                walked.emplace_back(std::string(reinterpret_cast<const char*>(key.Bytes()), key.Length() + 1u),
                                    std::string(reinterpret_cast<const char*>(bytes.data()), size));
            }
        }
        ASSERT_EQ(c.sizes.size() + (c.node ? 1 : 0), walked.size());
        record.Disassociate();
        DBRecordEntries read;
        HBPosition anchored;
        ASSERT_EQ(keeps, read.Read(records, Rid(id), anchored));
        if (!keeps) continue;
        ASSERT_EQ(walked.size(), read.Entries().size());
        for (size_t i = 0; i < walked.size(); ++i) {
            const DBRecordEntries::Entry& entry = read.Entries()[i];
            EXPECT_EQ(walked[i].first,
                      std::string(reinterpret_cast<const char*>(read.Key(entry)), read.Key(entry)[0] + 1u));
            EXPECT_EQ(walked[i].second, std::string(reinterpret_cast<const char*>(read.Value(entry)), entry.mSize));
        }
        ASSERT_TRUE(anchored.IsValid());
        if (!walked.empty()) {
            EXPECT_EQ(HBPosition::kValue, anchored.Get(Key5(1)));
        }
        // Read again, the record's place left where the first read ended.
        DBRecordEntries again;
        ASSERT_TRUE(again.Read(records, Rid(id)));
        EXPECT_EQ(read.Entries().size(), again.Entries().size());
    }
}

// A batch's records read one after the other through one reader stepping from record to
// record, as a commit reads its deleted rows back, are what a plain walk of each finds:
// random records of few and many values (either side of what a page's run of values is
// taken off the page for), short, empty and too long values, nodes among them, and ids
// without a record between them.
TEST_F(TableCommit, RecordsReadAlongTheirPagesAreWhatAPlainWalkOfEachFinds) {
    const unsigned seed = TestSeed(20270101u);
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays it)");
    std::mt19937 random(seed);
    HBPosition records(mStorage.get(), TableItems());
    ASSERT_TRUE(records.IsValid());
    const uint32_t longest = DBRecordEntries::kLongest;
    const uint32_t sizes[] = {0, 1, 2, 7, 12, 40, longest - 1, longest, 900};
    std::vector<uint64_t> ids;
    for (uint64_t id = 1000; id < 1600; ++id) {
        if (random() % 7 == 0) continue;  // no record at this id
        ids.push_back(id);
        HBPosition record;
        ASSERT_TRUE(record.PutAnchor(records, Rid(id)));
        const unsigned shape = random() % 10;
        const unsigned count = shape < 6 ? random() % 6 : shape < 9 ? 20 + random() % 30 : random() % 80;
        for (unsigned i = 0; i < count; ++i) {
            // Mostly short values, now and then one too long or a node.
            const unsigned pick = random() % 100;
            const uint32_t size = pick < 90 ? sizes[random() % 6] : sizes[6 + random() % 3];
            if (pick == 99) {
                ASSERT_TRUE(record.PutNode(Key5(i + 1)));
                continue;
            }
            const std::string value(size, char('a' + (id + i) % 26));
            ASSERT_TRUE(record.Put(Key5(i + 1), value.data(), size));
        }
    }
    // The ids asked for: the records', and now and then one without a record.
    std::vector<uint64_t> asked;
    for (uint64_t id = 999; id < 1601; ++id)
        if (std::binary_search(ids.begin(), ids.end(), id) || random() % 5 == 0) asked.push_back(id);
    // The reference: each record walked on its own, every value read whole.
    auto walk = [&](uint64_t id, bool& keeps) {
        std::vector<std::pair<std::string, std::string>> walked;
        keeps = true;
        HBPosition record;
        if (!record.GetAnchor(records, Rid(id))) return keeps = false, walked;
        HBKey<255> key{std::in_place, 0};
        std::vector<unsigned char> bytes(4096);
        uint32_t size = 0;
        for (int found; (found = record.GetNext(key, bytes.data(), size, uint32_t(bytes.size()))) !=
                        HBPosition::kNoEntry;) {
            keeps = keeps && found == HBPosition::kValue && size < longest;
            walked.emplace_back(std::string(reinterpret_cast<const char*>(key.Bytes()), key.Length() + 1u),
                                std::string(reinterpret_cast<const char*>(bytes.data()), size));
        }
        return walked;
    };
    std::vector<std::vector<std::pair<std::string, std::string>>> expected(asked.size());
    std::vector<char> expectedKeeps(asked.size());
    for (size_t i = 0; i < asked.size(); ++i) {
        bool keeps = false;
        expected[i] = walk(asked[i], keeps);
        expectedKeeps[i] = keeps;
    }
    // The read: one reader bound at the first record, stepped on to each in turn.
    HBPosition first;
    ASSERT_TRUE(first.GetAnchor(records, Rid(ids.front())));
    HBBulkPosition reader;
    ASSERT_TRUE(reader.Grab(first));
    std::vector<DBRecordEntries> read(asked.size());
    std::vector<char> there(asked.size()), sound(asked.size());
    bool bound = true;
    for (size_t i = 0; i < asked.size() && bound; ++i) {
        const int stepped = reader.StepAnchor(Rid(asked[i]));
        ASSERT_GE(stepped, 0);
        there[i] = stepped == 1;
        if (there[i]) sound[i] = read[i].ReadBelow(reader);
        // Without a place the reader is let go: the rest is read as the commit reads it then.
        if (stepped == 0) {
            reader.Release();
            bound = false;
            for (size_t k = i + 1; k < asked.size(); ++k) {
                HBPosition record;
                there[k] = record.GetAnchor(records, Rid(asked[k]));
                if (there[k]) sound[k] = read[k].ReadBelow(record);
            }
        }
    }
    if (bound) reader.Release();
    for (size_t i = 0; i < asked.size(); ++i) {
        SCOPED_TRACE("record " + std::to_string(asked[i]));
        const bool isThere = std::binary_search(ids.begin(), ids.end(), asked[i]);
        ASSERT_EQ(isThere, bool(there[i]));
        if (!isThere) continue;
        ASSERT_EQ(bool(expectedKeeps[i]), bool(sound[i]));
        if (!sound[i]) {
            EXPECT_TRUE(read[i].Entries().empty());
            continue;
        }
        ASSERT_EQ(expected[i].size(), read[i].Entries().size());
        uint32_t longestRead = 0;
        for (size_t k = 0; k < expected[i].size(); ++k) {
            const DBRecordEntries::Entry& entry = read[i].Entries()[k];
            EXPECT_EQ(expected[i][k].first,
                      std::string(reinterpret_cast<const char*>(read[i].Key(entry)), read[i].Key(entry)[0] + 1u));
            EXPECT_EQ(expected[i][k].second,
                      std::string(reinterpret_cast<const char*>(read[i].Value(entry)), entry.mSize));
            longestRead = std::max(longestRead, entry.mSize);
        }
        EXPECT_EQ(longestRead, read[i].Longest());
    }
}

// A deletion that fails inside a batch of deleted records: those before it went with the
// batch, those after it go one by one, and the failing record stays whole, listed and
// indexed, keeping its lock (the edit lock taken again, the write lock given back without
// a change); the commit answers the one failure. Random deletions over many pages, a
// random one failing, against a model of the records that stay.
TEST_F(TableCommit, ADeletionFailingInsideABatchLeavesThatRecordWholeAndLocked) {
    const unsigned seed = TestSeed(20261223u);
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays it)");
    std::mt19937 random(seed);
    constexpr uint64_t kRecords = 260;
    for (uint64_t id = 4; id <= kRecords; ++id)
        Seed(kTableA, id, {{kText, "text " + std::to_string(id % 17)}, {kNumber, std::to_string(id)}, {kNote, "n"}});
    ASSERT_NO_FATAL_FAILURE(IndexAgain(kTableA, {kText, kNumber, kNote}));
    std::set<uint64_t> alive;
    for (uint64_t id = 1; id <= kRecords; ++id) alive.insert(id);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Deleted records mostly in runs, as a cascade's children are.
        std::vector<uint64_t> doomed;
        bool taking = false;
        for (uint64_t id : alive) {
            if (random() % 8 == 0) taking = !taking;
            if (taking || random() % 10 == 0) doomed.push_back(id);
        }
        if (doomed.size() < 2) doomed = {*alive.begin(), *alive.rbegin()};
        const uint64_t failing = doomed[random() % doomed.size()];
        mArea = std::make_unique<HBTempPosition>();
        for (uint64_t id : doomed) Row(id, 3);
        mLocks.mCalls.clear();
        Path failingPath{std::in_place, 0};
        failingPath.Concat(Key5(kTableA), KItems, Rid(failing));
        HBAMSlot::FailDeletionForTesting(mStorage.get(), failingPath);
        uint16_t count = 0;
        std::vector<DBReleasedRecord> released;
        const int result = Commit(HostTableCommit::kSynchronous, &count, &released);
        HBAMSlot::FailDeletionForTesting(nullptr, failingPath);
        EXPECT_EQ(int(DBError::kFileIOError), result);
        EXPECT_EQ(1, count);

        std::vector<uint64_t> gone, releasedIds;
        for (uint64_t id : doomed)
            if (id != failing) gone.push_back(id);
        for (const DBReleasedRecord& record : released) releasedIds.push_back(record.mRid.GetSerialKeyValue());
        EXPECT_EQ(gone, releasedIds) << "every lock but the failing record's goes back, in order";
        for (uint64_t id : gone) alive.erase(id);
        EXPECT_EQ(std::vector<uint64_t>(alive.begin(), alive.end()), StoredMasterList(kTableA));
        std::map<uint64_t, int> listed;
        for (uint64_t id : alive) listed[id] = 1;
        for (uint64_t field : {kText, kNumber, kNote}) EXPECT_EQ(listed, IndexPostings(kTableA, field)) << field;
        Record stored;
        for (uint64_t id = 1; id <= kRecords; ++id)
            ASSERT_EQ(alive.count(id) == 1, StoredRecord(kTableA, id, stored)) << "record " << id;
        EXPECT_EQ(std::to_string(failing), (StoredRecord(kTableA, failing, stored), stored[kNumber]));

        // The failing record's lock calls: its upgrade, the edit lock again, the write lock
        // back with no change. Each deleted one's lock goes back with its deletion.
        std::vector<std::string> calls;
        const std::string bytes = LockTest::ScriptedLockManager::Bytes(failingPath);
        for (const auto& call : mLocks.mCalls)
            if (call.path == bytes)
                calls.push_back(call.what + " " + std::to_string(call.type) + " " + std::to_string(call.flags));
        EXPECT_EQ((std::vector<std::string>{"upgrade 10 0", "lock 9 0", "unlock 10 0"}), calls);
        const auto unlocks = Unlocks();
        for (uint64_t id : gone) {
            if (id <= 9) {
                EXPECT_EQ((std::pair<int, unsigned long>{10, 0x401}), unlocks.at(id)) << id;
            }
        }
    }
    EXPECT_EQ(0, HBChecker::VerifyAllPages(mStorage.get(), nullptr));
}

// Deleted rows reach their records one after another: rows whose record is gone (never
// made, or deleted before), records too long to be read whole into memory, and rows in
// both tables, each deleted with its index entries and list place as when alone.
TEST_F(TableCommit, DeletedRowsAmongMissingAndLongRecordsEachGoWhole) {
    const unsigned seed = TestSeed(20261228u);
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays it)");
    std::mt19937 random(seed);
    constexpr uint64_t kRecords = 400;
    const std::string longNote(700, 'x');
    for (uint64_t id = 4; id <= kRecords; ++id) {
        if (id % 23 == 0) continue;  // never made
        Seed(kTableA, id,
             {{kText, "text " + std::to_string(id % 13)},
              {kNumber, std::to_string(id)},
              {kNote, id % 9 == 0 ? longNote + std::to_string(id) : "n"}});
    }
    for (uint64_t id = 1; id <= 40; ++id) Seed(kTableB, id, {{kName, "name " + std::to_string(id % 5)}});
    ASSERT_NO_FATAL_FAILURE(IndexAgain(kTableA, {kText, kNumber, kNote}));
    ASSERT_NO_FATAL_FAILURE(IndexAgain(kTableB, {kName}));
    std::set<uint64_t> alive, aliveB;
    for (uint64_t id = 1; id <= kRecords; ++id)
        if (id < 4 || id % 23 != 0) alive.insert(id);
    for (uint64_t id = 1; id <= 40; ++id) aliveB.insert(id);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        mArea = std::make_unique<HBTempPosition>();
        std::vector<uint64_t> gone;
        bool taking = false;
        for (uint64_t id = 1; id <= kRecords + 30; ++id) {
            if (random() % 6 == 0) taking = !taking;
            if (!taking && random() % 12 != 0) continue;
            Row(id, 3);  // ids past the last, never made or gone already among them
            if (alive.erase(id)) gone.push_back(id);
        }
        for (uint64_t id = 1 + round; id <= 45; id += 3) {
            Row(id, 3, {}, kTableB);
            aliveB.erase(id);
        }
        // What the indexes hold of each record before: the records left keep just that.
        std::map<uint64_t, std::map<uint64_t, int>> postings = PostingsWithout(gone);
        std::vector<DBReleasedRecord> released;
        ASSERT_EQ(0, Commit(HostTableCommit::kSynchronous, nullptr, &released));
        std::vector<uint64_t> releasedA;
        for (const DBReleasedRecord& record : released)
            if (record.mTable == Key5(kTableA)) releasedA.push_back(record.mRid.GetSerialKeyValue());
        EXPECT_EQ(gone, releasedA) << "each record deleted gives its lock back, in order; a missing one holds none";

        EXPECT_EQ(std::vector<uint64_t>(alive.begin(), alive.end()), StoredMasterList(kTableA));
        EXPECT_EQ(std::vector<uint64_t>(aliveB.begin(), aliveB.end()), StoredMasterList(kTableB));
        std::map<uint64_t, int> listed, listedB;
        for (uint64_t id : alive) listed[id] = 1;
        for (uint64_t id : aliveB) listedB[id] = 1;
        for (uint64_t field : {kText, kNumber}) EXPECT_EQ(listed, IndexPostings(kTableA, field)) << field;
        EXPECT_EQ(postings[kNote], IndexPostings(kTableA, kNote)) << "long notes have entries of their own";
        EXPECT_EQ(listedB, IndexPostings(kTableB, kName));
        Record stored;
        for (uint64_t id = 1; id <= kRecords + 30; ++id)
            ASSERT_EQ(alive.count(id) == 1, StoredRecord(kTableA, id, stored)) << "record " << id;
    }
    EXPECT_EQ(0, HBChecker::VerifyAllPages(mStorage.get(), nullptr));
}

// Deleted rows go a batch at a time, each batch's records read one after another: runs
// past a batch's size, rows whose record is missing at a batch's edges, values read whole
// but loaded through the record (too long to keep in the walk's entries for the index) and
// values too long to be read whole at all, and an opened row among the deleted ones. After
// each run the records, the master list and every index hold exactly what they held before
// less the deleted records.
TEST_F(TableCommit, DeletedRowsGoInBatchesWithEveryIndexEntryOfTheirs) {
    constexpr uint64_t kRecords = 2300;
    auto note = [](uint64_t id) {
        // Past the index's kept length but read whole / too long to read whole / short.
        return id % 7 == 0 ? std::string(300, 'm') + std::to_string(id)
               : id % 11 == 0 ? std::string(600, 'l') + std::to_string(id)
                              : "n" + std::to_string(id % 5);
    };
    std::set<uint64_t> alive;
    for (uint64_t id = 1; id <= kRecords; ++id) {
        if (id % 13 == 0 || id == 1024 || id == 1025 || id == 2049) continue;  // never made
        Seed(kTableA, id, {{kText, "text " + std::to_string(id % 17)}, {kNumber, std::to_string(id)}, {kNote, note(id)}});
        alive.insert(id);
    }
    ASSERT_NO_FATAL_FAILURE(IndexAgain(kTableA, {kText, kNumber, kNote}));
    struct Case {
        const char* name;
        uint64_t from, to;  // deleted rows, every id of the range
        uint64_t opened;    // 0, or an opened row inside the range
        std::vector<uint64_t> more;  // further deleted rows
    };
    const std::vector<Case> cases = {
        {"a batch and one more, missing records at the edge", 1, 1026, 0, {}},
        {"an opened row among the deleted", 1027, 2100, 1500, {}},
        {"past the last record, and records deleted before", 2101, 2310, 0, {3, 5, 1024}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mArea = std::make_unique<HBTempPosition>();
        std::vector<uint64_t> gone;
        for (uint64_t id = c.from; id <= c.to; ++id) {
            if (id == c.opened) continue;
            Row(id, 3);
            if (alive.erase(id)) gone.push_back(id);
        }
        for (uint64_t id : c.more) Row(id, 3);
        if (c.opened) {
            Row(c.opened, 2, {kText});
            Edited(c.opened, {{kText, "opened"}, {kNumber, std::to_string(c.opened)}, {kNote, note(c.opened)}});
        }
        std::map<uint64_t, std::map<uint64_t, int>> postings = PostingsWithout(gone);
        std::vector<DBReleasedRecord> released;
        ASSERT_EQ(0, Commit(HostTableCommit::kSynchronous, nullptr, &released));
        std::vector<uint64_t> releasedIds, expected = gone;
        if (c.opened) expected.insert(std::lower_bound(expected.begin(), expected.end(), c.opened), c.opened);
        for (const DBReleasedRecord& record : released) releasedIds.push_back(record.mRid.GetSerialKeyValue());
        EXPECT_EQ(expected, releasedIds) << "each record written gives its lock back, in order";

        EXPECT_EQ(std::vector<uint64_t>(alive.begin(), alive.end()), StoredMasterList(kTableA));
        for (uint64_t field : {kText, kNumber, kNote}) EXPECT_EQ(postings[field], IndexPostings(kTableA, field)) << field;
        Record stored;
        for (uint64_t id = c.from; id <= c.to; ++id)
            ASSERT_EQ(alive.count(id) == 1, StoredRecord(kTableA, id, stored)) << "record " << id;
        if (c.opened) {
            ASSERT_TRUE(StoredRecord(kTableA, c.opened, stored));
            EXPECT_EQ("opened", stored[kText]);
        }
    }
    EXPECT_EQ(0, HBChecker::VerifyAllPages(mStorage.get(), nullptr));
}

// A refused upgrade leaves the record and its lock as they were; a refused master-list
// lock leaves the whole table unwritten with every lock kept; a table without rows is not
// locked at all.
TEST_F(TableCommit, RefusalsLeaveRecordsAndTheirLocks) {
    Row(1, 2, {kText});
    Edited(1, {{kText, "new 1"}});
    Row(3, 3);
    Path empty{std::in_place, 0};
    empty.Concat(Key5(kTableB), KIndex);
    {
        HBPosition other(*mArea, Key5(kTableB));  // a table node without rows
        ASSERT_TRUE(other.Put(KList, nullptr, 0));
    }

    mLocks.mRefuseUpgrade = [](const HBAbstractKey& path) { return path.SubKeyCount() == 3; };
    uint16_t count = 0;
    EXPECT_EQ(DBLockManager::kConflict, Commit(HostTableCommit::kSynchronous, &count));
    EXPECT_EQ(2, count);
    EXPECT_TRUE(Unlocks().empty()) << "each record keeps its lock for another try";
    EXPECT_EQ((std::vector<uint64_t>{1, 2, 3}), StoredMasterList(kTableA)) << "a refused record changes nothing";
    EXPECT_EQ((std::map<uint64_t, int>{{1, 1}, {2, 1}, {3, 1}}), IndexPostings(kTableA, kText));
    Record stored;
    ASSERT_TRUE(StoredRecord(kTableA, 1, stored));
    EXPECT_EQ("old 1", stored[kText]);
    EXPECT_TRUE(StoredRecord(kTableA, 3, stored));
    for (const auto& call : mLocks.mCalls) {
        EXPECT_NE(LockTest::ScriptedLockManager::Bytes(empty), call.path) << "a table without rows is not locked";
    }

    mLocks.mRefuseUpgrade = nullptr;
    mLocks.mCalls.clear();
    Path master{std::in_place, 0};
    master.Concat(Key5(kTableA), KMasterList);
    mLocks.mRefuseLock = [master](const HBAbstractKey& path) { return path == master; };
    EXPECT_EQ(DBLockManager::kConflict, Commit(HostTableCommit::kSynchronous, &count));
    EXPECT_TRUE(Unlocks().empty());
    EXPECT_EQ(mLocks.CountCalls("upgrade"), 0) << "nothing of the table is written";
    EXPECT_EQ((std::vector<uint64_t>{1, 2, 3}), StoredMasterList(kTableA));
}

}  // namespace
}  // namespace Quarn

namespace Quarn {
namespace {

// The same commits gathered with each record's keys parsed afresh and each edited record
// copied entry by entry from the source, and with the keys that like values gave kept and
// the edited records written from the entries read, into two files that end page for page
// alike: new records, edits changing their indexed texts or writing them unchanged, a
// number alone, repetitions made, changed and dropped, values too long to be kept,
// records growing and shrinking across page splits, deletions, many records in one entry
// (a short list of texts) and entries enough to split the index pages; every kind of
// index on one of the texts.
class GatheredKeys : public TableCommit {
protected:
    using Values = std::map<std::pair<uint64_t, uint32_t>, std::string>;  // (field, repetition)

    struct Step {
        uint64_t id;
        int state;                       // 1 new, 2 opened, 3 deleted
        std::vector<uint64_t> touched;   // of an opened row
        Values values;                   // the record as the edit leaves it
    };

    // The step's row in the area: a state byte, or the opened row's touched fields.
    void RowOf(const Step& step) {
        Path rows{std::in_place, 0};
        rows.Concat(Key5(kTableA), KItems);
        HBPosition node(*mArea, rows);
        if (step.state != 2) {
            const unsigned char byte = static_cast<unsigned char>(step.state);
            ASSERT_TRUE(node.Put(Rid(step.id), &byte, 1));
            return;
        }
        HBPosition row(node, Rid(step.id));
        for (uint64_t field : step.touched) {
            HBKey<HBAbstractKey::kMaxLength> key;
            DBFieldSpec(Key5(kTableA), Key5(field), 1).GetFieldRepetitionKey(key);
            ASSERT_TRUE(row.Put(key, nullptr, 0));
        }
    }
    // The edited copy of a record in the temporary file, repetitions and all.
    void Write(uint64_t id, const Values& values) {
        HBPosition root;
        ASSERT_TRUE(root.SetAnchorToRoot(mUser->GetTempFile()));
        Path path{std::in_place, 0};
        path.Concat(Key5(kTableA), KItems, Rid(id));
        root.Delete(path);
        HBPosition record(root, path);
        for (const auto& [at, text] : values) {
            DBData value;
            DBField definition(*mUser, Key5(kTableA), Key5(at.first));
            ASSERT_EQ(0, int(value.SetAsText(text, mUser->GetLocale(), definition.GetDataType())));
            HBKey<HBAbstractKey::kMaxLength> key;
            DBFieldSpec(Key5(kTableA), Key5(at.first), at.second).GetFieldRepetitionKey(key);
            ASSERT_EQ(0, int(value.Save(*mUser, record, key, definition.GetDataType(), Key5(kTableA))));
        }
        ASSERT_TRUE(record.Put(KModCount, HBSerialKey<9>(1)));
    }

    // The disk image of every page of the database file.

    // Seeds the records, builds the indexes (every kind on the note) and commits each round,
    // calling between, when given, before each round.
    std::vector<std::vector<unsigned char>> Run(const std::map<uint64_t, Values>& seeded,
                                                const std::vector<std::vector<Step>>& rounds,
                                                const std::function<void(size_t round)>& between = {}) {
        for (const auto& [id, values] : seeded) {
            std::map<uint64_t, std::string> first;
            for (const auto& [at, text] : values)
                if (at.second == 1) first[at.first] = text;
            Seed(kTableA, id, first);
        }
        IndexAgain(kTableA, {kText, kNumber});
        {
            DBIndexSetPtr set;
            (void)set.Reset(*mUser, Key5(kTableA), Key5(kNote));
            EXPECT_TRUE(set);
            if (!set) return {};
            set->DeleteIndex();
            EXPECT_EQ(0, int(set->IndexAll(DBField::kIndexKind0 | DBField::kIndexKind1 | DBField::kIndexKind2 |
                                           DBField::kIndexKind3)));
        }
        for (size_t r = 0; r < rounds.size(); ++r) {
            SCOPED_TRACE("round " + std::to_string(r));
            if (between) between(r);
            mArea = std::make_unique<HBTempPosition>();
            for (const Step& step : rounds[r]) {
                RowOf(step);
                if (step.state != 3) Write(step.id, step.values);
            }
            EXPECT_EQ(0, Commit(HostTableCommit::kSynchronous));
            EXPECT_EQ(0, HBChecker::VerifyAllPages(mStorage.get(), nullptr));
        }
        return PageImages();
    }

    void ExpectSamePagesBothWays(unsigned seed);
    // The mixed rounds of seed, between called before each, run with every record's keys
    // parsed afresh and again with keys kept from the commits before: the files end page for
    // page alike.
    void ExpectKeptKeysAsAfresh(unsigned seed, const std::function<void(size_t round)>& between);
    static void MixedRounds(unsigned seed, std::map<uint64_t, Values>& seeded, std::vector<std::vector<Step>>& rounds);
};

// The commits of one seed, both ways, into files that must end alike.
void GatheredKeys::ExpectSamePagesBothWays(unsigned seed) {
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays it)");
    std::mt19937 rng(seed);
    // Few texts, so that many records share an entry; some past what the commit keeps.
    auto text = [&] {
        const unsigned n = rng() % 24;
        return n == 0 ? std::string(300, 'x') + std::to_string(rng() % 3)
               : n == 1 ? std::string(200, 'w') + std::to_string(rng() % 3)
                        : "text " + std::to_string(n % 9);
    };
    auto note = [&] {
        std::string out;
        for (unsigned w = rng() % 5; w-- > 0;) out += (out.empty() ? "" : " ") + std::string(1, char('a' + rng() % 6)) + "word";
        return out.empty() ? "plain" : out;
    };
    auto number = [&] { return std::to_string(rng() % 2 == 0 ? rng() % 40 : rng() % 100000); };
    std::map<uint64_t, Values> records;
    for (uint64_t id = 4; id <= 700; ++id) {
        Values values{{{kText, 1}, text()}, {{kNumber, 1}, number()}, {{kNote, 1}, note()}};
        records[id] = values;
    }
    const std::map<uint64_t, Values> seeded = records;
    std::vector<std::vector<Step>> rounds;
    uint64_t next = 701;
    for (int r = 0; r < 6; ++r) {
        std::vector<Step> steps;
        std::set<uint64_t> used;
        for (int n = 0; n < 160; ++n) {
            const unsigned what = rng() % 8;
            if (what == 0) {
                const uint64_t id = next++;
                used.insert(id);
                records[id] = {{{kText, 1}, text()}, {{kNumber, 1}, number()}, {{kNote, 1}, note()}};
                steps.push_back({id, 1, {}, records[id]});
                continue;
            }
            auto it = records.lower_bound(4 + rng() % (next - 4));
            if (it == records.end() || !used.insert(it->first).second) continue;
            const uint64_t id = it->first;
            Values& values = it->second;
            switch (what) {
                case 1:  // deleted
                    steps.push_back({id, 3, {}, {}});
                    records.erase(it);
                    continue;
                case 2:  // the same values written again
                    steps.push_back({id, 2, {kText, kNote}, values});
                    continue;
                case 3:  // a number alone
                    values[{kNumber, 1}] = number();
                    steps.push_back({id, 2, {kNumber}, values});
                    continue;
                case 4:  // a repetition made or changed, or dropped
                    if (rng() % 3 == 0)
                        values.erase({kNote, 2});
                    else
                        values[{kNote, 2}] = note();
                    values[{kText, 1 + rng() % 2}] = text();
                    steps.push_back({id, 2, {kText, kNote}, values});
                    continue;
                default:  // texts changed
                    values[{kText, 1}] = text();
                    values[{kNote, 1}] = note();
                    if (rng() % 2) values[{kNumber, 1}] = number();
                    steps.push_back({id, 2, {kText, kNumber, kNote}, values});
                    continue;
            }
        }
        rounds.push_back(std::move(steps));
    }

    std::vector<std::vector<unsigned char>> afresh, kept;
    {
        SCOPED_TRACE("parsed and copied afresh");
        struct Afresh {
            Afresh() { DBIndexTree::sGatherAfresh = HostTableCommit::sCopyReadRecords = true; }
            ~Afresh() { DBIndexTree::sGatherAfresh = HostTableCommit::sCopyReadRecords = false; }
        } afreshWhile;
        afresh = Run(seeded, rounds);
    }
    TearDown();
    SetUp();
    {
        SCOPED_TRACE("kept and written from what was read");
        kept = Run(seeded, rounds);
    }
    ASSERT_EQ(afresh.size(), kept.size());
    EXPECT_GT(afresh.size(), 30u);
    for (size_t i = 0; i < afresh.size(); ++i) EXPECT_EQ(afresh[i], kept[i]) << "page " << i + 1;
}

// Several seeds, since one alone may never grow a record across a page cut where the two
// ways could part; QX_SEED runs the one given instead.
TEST_F(GatheredKeys, KeptKeysAndReadRecordsMakeTheSamePagesAsParsingAndCopyingEveryRecord) {
    std::vector<unsigned> seeds{TestSeed(), 1, 3, 4, 8};
    if (std::getenv("QX_SEED")) seeds.resize(1);
    for (size_t i = 0; i < seeds.size(); ++i) {
        if (i > 0) {
            TearDown();
            SetUp();
        }
        ExpectSamePagesBothWays(seeds[i]);
        if (HasFailure()) return;
    }
}

// Seven rounds of commits over 1,197 records, of a few records and of most of them:
// values moving between entries, entries emptied and made, entries of many ids and of one,
// new numbers among those there, new records and deletions.
void GatheredKeys::MixedRounds(unsigned seed, std::map<uint64_t, Values>& seeded,
                               std::vector<std::vector<Step>>& rounds) {
    std::mt19937 rng(seed);
    auto text = [&] {
        const unsigned n = rng() % 10;
        return n < 3 ? "text " + std::to_string(rng() % 6) : "entry " + std::to_string(rng() % 400);
    };
    auto note = [&] {
        std::string out;
        for (unsigned w = rng() % 4; w-- > 0;) out += (out.empty() ? "" : " ") + std::string(1, char('a' + rng() % 20)) + "word";
        return out.empty() ? "plain" : out;
    };
    auto number = [&] { return std::to_string(rng() % 3 == 0 ? rng() % 60 : rng() % 100000); };
    std::map<uint64_t, Values> records;
    for (uint64_t id = 4; id <= 1200; ++id)
        records[id] = {{{kText, 1}, text()}, {{kNumber, 1}, number()}, {{kNote, 1}, note()}};
    seeded = records;
    uint64_t next = 1201;
    for (int r = 0; r < 7; ++r) {
        std::vector<Step> steps;
        std::set<uint64_t> used;
        // Rounds of a few records and of most of them.
        const int count = r % 2 == 0 ? 60 : 900;
        for (int n = 0; n < count; ++n) {
            const unsigned what = rng() % 10;
            if (what == 0) {
                const uint64_t id = next++;
                used.insert(id);
                records[id] = {{{kText, 1}, text()}, {{kNumber, 1}, number()}, {{kNote, 1}, note()}};
                steps.push_back({id, 1, {}, records[id]});
                continue;
            }
            auto it = records.lower_bound(4 + rng() % (next - 4));
            if (it == records.end() || !used.insert(it->first).second) continue;
            const uint64_t id = it->first;
            Values& values = it->second;
            if (what == 1) {
                steps.push_back({id, 3, {}, {}});
                records.erase(it);
                continue;
            }
            if (what <= 4) {
                values[{kNumber, 1}] = number();
                steps.push_back({id, 2, {kNumber}, values});
                continue;
            }
            values[{kText, 1}] = text();
            values[{kNote, 1}] = note();
            if (rng() % 2) values[{kNumber, 1}] = number();
            steps.push_back({id, 2, {kText, kNumber, kNote}, values});
        }
        rounds.push_back(std::move(steps));
    }
}

void GatheredKeys::ExpectKeptKeysAsAfresh(unsigned seed, const std::function<void(size_t round)>& between) {
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays it)");
    std::map<uint64_t, Values> seeded;
    std::vector<std::vector<Step>> rounds;
    MixedRounds(seed, seeded, rounds);
    std::vector<std::vector<unsigned char>> afresh, kept;
    {
        SCOPED_TRACE("parsed afresh");
        struct Afresh {
            Afresh() { DBIndexTree::sGatherAfresh = true; }
            ~Afresh() { DBIndexTree::sGatherAfresh = false; }
        } afreshWhile;
        afresh = Run(seeded, rounds, between);
    }
    TearDown();
    SetUp();
    {
        SCOPED_TRACE("kept");
        kept = Run(seeded, rounds, between);
    }
    ASSERT_EQ(afresh.size(), kept.size());
    for (size_t i = 0; i < afresh.size(); ++i) EXPECT_EQ(afresh[i], kept[i]) << "page " << i + 1;
}

// The same commits with the note's index built again between rounds with other kinds (its
// words alone, then its values alone, then every kind): the keys kept from the commits
// before are not taken for kinds they were not made for, and the file ends page for page
// as when every record is parsed afresh.
TEST_F(GatheredKeys, KeysKeptFromEarlierCommitsFollowTheKindsOfTheIndex) {
    auto rebuild = [&](size_t round) {
        const unsigned long kinds = round == 2   ? DBField::kIndexKind1
                                    : round == 4 ? DBField::kIndexKind0
                                    : round == 5 ? DBField::kIndexKind0 | DBField::kIndexKind1 |
                                                       DBField::kIndexKind2 | DBField::kIndexKind3
                                                 : 0;
        if (kinds == 0) return;
        DBIndexSetPtr set;
        (void)set.Reset(*mUser, Key5(kTableA), Key5(kNote));
        ASSERT_TRUE(set);
        set->DeleteIndex();
        EXPECT_EQ(0, int(set->IndexAll(kinds)));
    };
    ExpectKeptKeysAsAfresh(TestSeed(), rebuild);
}

// The same when the note is indexed afresh in another language between commits: its stored
// bytes stay, its keys do not, and keys kept from the commit before must not be taken.
TEST_F(GatheredKeys, KeysKeptFromEarlierCommitsFollowTheLanguageOfTheIndex) {
    auto relanguage = [&](size_t round) {
        if (round == 0) return;
        DBField note(*mUser, Key5(kTableA), Key5(kNote));
        note.SetIndexLanguage(round % 2 == 1 ? Locale::kUnicodeRaw : Locale::kEnglish);
        DBIndexSetPtr set;
        (void)set.Reset(*mUser, Key5(kTableA), Key5(kNote));
        ASSERT_TRUE(set);
        set->DeleteIndex();
        EXPECT_EQ(0, int(set->IndexAll(DBField::kIndexKind0 | DBField::kIndexKind1 | DBField::kIndexKind2 |
                                       DBField::kIndexKind3)));
    };
    ExpectKeptKeysAsAfresh(TestSeed(), relanguage);
}

// The same commits with the index changes written entry by entry and page by page (each
// page's entry deletions, new entries and id-block writes laid out together), into two
// files that end page for page alike after every round: values moving between entries,
// entries emptied and made, entries of many ids and of one, the first and last entries of
// pages among them, pages cut as entries grow, new records and deletions, every kind of
// index on the note.
TEST_F(GatheredKeys, IndexChangesWrittenPageByPageMakeThePagesOfEntryByEntry) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays it)");
    std::map<uint64_t, Values> seeded;
    std::vector<std::vector<Step>> rounds;
    MixedRounds(seed, seeded, rounds);

    std::vector<std::vector<unsigned char>> entryByEntry, pageByPage;
    {
        SCOPED_TRACE("entry by entry");
        struct OneByOne {
            OneByOne() { DBIndexTree::sApplyEntryByEntry = true; }
            ~OneByOne() { DBIndexTree::sApplyEntryByEntry = false; }
        } oneByOneWhile;
        entryByEntry = Run(seeded, rounds);
    }
    TearDown();
    SetUp();
    {
        SCOPED_TRACE("page by page");
        const unsigned long before = gNodeEditsApplied.load();
        pageByPage = Run(seeded, rounds);
        EXPECT_GT(gNodeEditsApplied.load() - before, 3000u) << "entries written page by page";
    }
    ASSERT_EQ(entryByEntry.size(), pageByPage.size());
    EXPECT_GT(entryByEntry.size(), 40u);
    for (size_t i = 0; i < entryByEntry.size(); ++i) EXPECT_EQ(entryByEntry[i], pageByPage[i]) << "page " << i + 1;
}

// Runs of deleted records that hold like values, as the children of one parent do, take
// the removals of the record before them again rather than each index making their keys
// anew: the file ends page for page as when every record's removals are made by the
// indexes, and as when every record's keys are parsed afresh. Runs alike in every field
// and in some alone (a text, a number, the note of every kind), repetitions that come and
// go within a run, values too long to be kept, runs broken by new and opened rows and by
// the batches' ends, and the note's index built again with other kinds between rounds.
TEST_F(GatheredKeys, DeletedRunsOfLikeValuesMakeThePagesOfRemovalsMadeOneByOne) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays it)");
    std::mt19937 rng(seed);
    auto text = [&] {
        const unsigned n = rng() % 12;
        return n == 0 ? std::string(300, 'x') + std::to_string(rng() % 2) : "text " + std::to_string(n);
    };
    auto note = [&] {
        std::string out;
        for (unsigned w = rng() % 4; w-- > 0;) out += (out.empty() ? "" : " ") + std::string(1, char('a' + rng() % 8)) + "word";
        return out.empty() ? "plain" : out;
    };
    auto number = [&] { return std::to_string(rng() % 50); };
    std::map<uint64_t, Values> records;
    Values run;
    for (uint64_t id = 4; id <= 1500; ++id) {
        const unsigned what = rng() % 10;
        if (run.empty() || what == 0) {
            run = {{{kText, 1}, text()}, {{kNumber, 1}, number()}, {{kNote, 1}, note()}};
        } else if (what == 1) {
            run[{kNumber, 1}] = number();  // the texts stay
        } else if (what == 2) {
            run[{kText, 1}] = text();  // the number and the note stay
        }
        Values values = run;
        if (rng() % 12 == 0) values[{kNote, 2}] = note();
        records[id] = values;
    }
    const std::map<uint64_t, Values> seeded = records;
    std::vector<std::vector<Step>> rounds;
    uint64_t next = 1501;
    for (int r = 0; r < 4; ++r) {
        std::vector<Step> steps;
        std::set<uint64_t> used;
        // Runs of neighbours deleted, now and then a new or an opened row among them.
        for (auto it = records.lower_bound(4 + rng() % 100); it != records.end();) {
            const unsigned what = rng() % 40;
            if (what == 0) {
                const uint64_t id = next++;
                records[id] = {{{kText, 1}, text()}, {{kNumber, 1}, number()}, {{kNote, 1}, note()}};
                used.insert(id);
                steps.push_back({id, 1, {}, records[id]});
            } else if (what == 1 && used.insert(it->first).second) {
                it->second[{kNumber, 1}] = number();
                steps.push_back({it->first, 2, {kNumber}, it->second});
                ++it;
                continue;
            }
            if (rng() % 4 == 0) {
                // A stretch left standing.
                for (unsigned skip = 1 + rng() % 20; skip-- > 0 && it != records.end();) ++it;
                continue;
            }
            if (it == records.end() || !used.insert(it->first).second) {
                if (it != records.end()) ++it;
                continue;
            }
            steps.push_back({it->first, 3, {}, {}});
            it = records.erase(it);
        }
        rounds.push_back(std::move(steps));
    }
    auto rebuild = [&](size_t round) {
        if (round != 2) return;
        DBIndexSetPtr set;
        (void)set.Reset(*mUser, Key5(kTableA), Key5(kNote));
        ASSERT_TRUE(set);
        set->DeleteIndex();
        EXPECT_EQ(0, int(set->IndexAll(DBField::kIndexKind0 | DBField::kIndexKind1)));
    };

    std::vector<std::vector<unsigned char>> afresh, oneByOne, repeated;
    {
        SCOPED_TRACE("parsed afresh");
        struct Afresh {
            Afresh() { DBIndexTree::sGatherAfresh = true; }
            ~Afresh() { DBIndexTree::sGatherAfresh = false; }
        } afreshWhile;
        afresh = Run(seeded, rounds, rebuild);
    }
    TearDown();
    SetUp();
    {
        SCOPED_TRACE("each record's removals made by the indexes");
        struct OneByOne {
            OneByOne() { HostTableCommit::RepeatLikeRemovals(false); }
            ~OneByOne() { HostTableCommit::RepeatLikeRemovals(true); }
        } oneByOneWhile;
        const unsigned long before = HostTableCommit::sRemovalsRepeated.load();
        oneByOne = Run(seeded, rounds, rebuild);
        EXPECT_EQ(before, HostTableCommit::sRemovalsRepeated.load());
    }
    TearDown();
    SetUp();
    {
        SCOPED_TRACE("like removals repeated");
        const unsigned long before = HostTableCommit::sRemovalsRepeated.load();
        repeated = Run(seeded, rounds, rebuild);
        EXPECT_GT(HostTableCommit::sRemovalsRepeated.load() - before, 1000u) << "removals taken again";
    }
    ASSERT_EQ(afresh.size(), repeated.size());
    ASSERT_EQ(oneByOne.size(), repeated.size());
    EXPECT_GT(repeated.size(), 30u);
    for (size_t i = 0; i < repeated.size(); ++i) {
        EXPECT_EQ(oneByOne[i], repeated[i]) << "page " << i + 1;
        EXPECT_EQ(afresh[i], repeated[i]) << "page " << i + 1;
    }
}

// The same commits with each entry of a run read under the one hold of the entry found
// before it (an entry between it and its next sibling known to be missing without a
// step, a list on one page viewed there), and with every entry found and read under a
// hold of its own, step by step: the files end page for page alike after every round.
TEST_F(GatheredKeys, IndexEntriesReadInRunsMakeThePagesOfEntriesReadOneHoldEach) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays it)");
    std::map<uint64_t, Values> seeded;
    std::vector<std::vector<Step>> rounds;
    MixedRounds(seed, seeded, rounds);
    std::vector<std::vector<unsigned char>> oneHoldEach, inRuns;
    {
        SCOPED_TRACE("one hold each");
        struct WithoutRuns {
            WithoutRuns() { DBIndexTree::sApplyWithoutRuns = true; }
            ~WithoutRuns() { DBIndexTree::sApplyWithoutRuns = false; }
        } withoutRunsWhile;
        const unsigned long read = DBIndexTree::sEntriesReadInRuns.load();
        const unsigned long missing = DBIndexTree::sEntriesKnownMissing.load();
        oneHoldEach = Run(seeded, rounds);
        EXPECT_EQ(DBIndexTree::sEntriesReadInRuns.load(), read);
        EXPECT_EQ(DBIndexTree::sEntriesKnownMissing.load(), missing);
    }
    TearDown();
    SetUp();
    {
        SCOPED_TRACE("in runs");
        const unsigned long read = DBIndexTree::sEntriesReadInRuns.load();
        const unsigned long missing = DBIndexTree::sEntriesKnownMissing.load();
        inRuns = Run(seeded, rounds);
        EXPECT_GT(DBIndexTree::sEntriesReadInRuns.load() - read, 2000u) << "entries read in runs";
        EXPECT_GT(DBIndexTree::sEntriesKnownMissing.load() - missing, 300u) << "entries known missing";
    }
    ASSERT_EQ(oneHoldEach.size(), inRuns.size());
    EXPECT_GT(oneHoldEach.size(), 40u);
    for (size_t i = 0; i < oneHoldEach.size(); ++i) EXPECT_EQ(oneHoldEach[i], inRuns[i]) << "page " << i + 1;
}

}  // namespace
}  // namespace Quarn
