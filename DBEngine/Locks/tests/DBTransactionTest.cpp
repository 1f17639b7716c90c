// The record transaction's area: rows joining in their states, touched fields of open
// rows, walks, the session's list of holding transactions, change notices, field errors
// and index locks.

#include "DBEngine/Locks/DBTransaction.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "DBEngine/Cursors/tests/CursorTestSupport.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sets/DBRidList.h"
#include "Support/Runtime/tests/TestSeed.h"

namespace Quarn {
namespace {

using CursorTest::Rid;
using State = DBTransaction::RowState;

class TransactionArea : public CursorTest::RecordFile<> {
protected:
    // The area key of a record of the table.
    HBKey<HBAbstractKey::kMaxLength> AreaKey(uint64_t id) {
        HBKey<HBAbstractKey::kMaxLength> key{std::in_place, 0};
        DBTransaction::MakeAreaKey(*mUser, RecordPath(id), key);
        return key;
    }
    std::string ReadAt(HBPosition& position, const HBAbstractKey& key) {
        DBData value;
        if (value.Load(*mUser, position, key, kDBText, 0, Table()) != 0) return "<error>";
        const std::u16string units = ValueTest::Chars(value.GetAsText());
        return std::string(units.begin(), units.end());
    }
    // The rows a walk over the table's KItems finds, as id and state.
    std::vector<std::pair<uint64_t, int>> Rows(const DBTransaction& transaction) {
        std::vector<std::pair<uint64_t, int>> rows;
        DBRecordCursor cursor = Cursor(1);
        HBPosition position;
        transaction.GetTransactionPos(cursor, position);
        if (!position.IsValid()) return rows;
        position.GetBegin();
        HBSerialKey<9> rid;
        State state = DBTransaction::kRowStateNone;
        while (DBTransaction::GetNextRow(position, rid, state)) rows.emplace_back(rid.GetSerialKeyValue(), int(state));
        return rows;
    }
    // The table's rows with their states and, for an open row, its entries and their values.
    std::vector<std::string> Contents(const DBTransaction& transaction) {
        std::vector<std::string> seen;
        HBPosition rows;
        transaction.GetTransactionPos(Cursor(1), rows);
        if (!rows.IsValid()) return seen;
        rows.GetBegin();
        HBSerialKey<9> rid;
        State state = DBTransaction::kRowStateNone;
        while (DBTransaction::GetNextRow(rows, rid, state)) {
            std::string row = std::to_string(rid.GetSerialKeyValue()) + ":" + std::to_string(int(state));
            HBPosition node;
            if (state == DBTransaction::kRowStateOpen && node.GetAnchor(rows, rid)) {
                HBKey<255> path{std::in_place, 0};
                const std::function<void(HBPosition&)> walk = [&](HBPosition& at) {
                    at.GetBegin();
                    HBKey<255> entry{std::in_place, 0};
                    char bytes[64];
                    uint32_t size = 0;
                    for (int found; (found = at.GetNext(entry, bytes, size, sizeof bytes)) != HBPosition::kNoEntry;) {
                        row += " " + std::string(reinterpret_cast<const char*>(entry.Bytes()), entry.Length() + 1u);
                        if (found == HBPosition::kNode) {
                            HBPosition below;
                            if (below.GetAnchor(at, entry)) walk(below);
                            row += " /";
                        } else {
                            row += "=" + std::string(bytes, size);
                        }
                    }
                };
                walk(node);
            }
            seen.push_back(row);
        }
        return seen;
    }
};

TEST_F(TransactionArea, AddRowMovesARowThroughItsStates) {
    struct Step {
        State state;
        bool count;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        int state;
        uint64_t rows;
    };
    const Case cases[] = {
        {"new", {{DBTransaction::kRowStateNew, true}}, 1, 1},
        {"opened", {{DBTransaction::kRowStateOpen, true}}, 2, 1},
        {"deleted", {{DBTransaction::kRowStateDeleted, true}}, 3, 1},
        // A row that does not count leaves the transaction empty, which holds nothing.
        {"not counted", {{DBTransaction::kRowStateOpen, false}}, 0, 0},
        // A record created and deleted in the transaction stays as a deleted row, and the
        // row count does not change.
        {"deleted after new", {{DBTransaction::kRowStateNew, true}, {DBTransaction::kRowStateDeleted, true}}, 3, 1},
        // An open record that is deleted is reverted first and becomes a deleted leaf.
        {"deleted after open", {{DBTransaction::kRowStateOpen, true}, {DBTransaction::kRowStateDeleted, false}}, 3, 1},
        {"opened again", {{DBTransaction::kRowStateOpen, true}, {DBTransaction::kRowStateOpen, false}}, 2, 1},
    };
    for (const Case& c : cases) {
        DBTransaction transaction;
        DBRecordCursor cursor = Cursor(2);
        for (const Step& step : c.steps) transaction.AddRow(cursor, step.state, step.count);
        EXPECT_EQ(c.state, transaction.GetRowState(cursor)) << c.name;
        EXPECT_EQ(c.rows, transaction.GetRowCount()) << c.name;
        EXPECT_EQ(0, transaction.GetRowState(Cursor(3))) << c.name << ": another record is not held";
        // Walks find the row with its state whether it counts or not.
        if (c.rows != 0) {
            EXPECT_EQ((std::vector<std::pair<uint64_t, int>>{{2, c.state}}), Rows(transaction)) << c.name;
        }
    }
}

// Opening a row puts its node over whatever the area held at its key: nothing, a state
// it does not know (a value of another size), or a row the area was seen not to hold
// before another record's row was asked for in between.
TEST_F(TransactionArea, OpeningARowPutsItsNodeOverWhatTheAreaHeld) {
    struct Case {
        const char* name;
        const char* junk;  // a value put at the row's key first; null: none
        bool askFirst;     // the row's state asked before the junk goes in
        bool askOther;     // another record's state asked between
    };
    const Case cases[] = {
        {"nothing there", nullptr, true, false},
        {"nothing there, another row asked", nullptr, true, true},
        {"a value of another size", "xy", false, false},
        {"a value, asked after it went in", "xy", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DBTransaction transaction;
        transaction.AddRow(Cursor(1), DBTransaction::kRowStateOpen, true);
        DBRecordCursor cursor = Cursor(2);
        if (c.askFirst) {
            EXPECT_EQ(0, transaction.GetRowState(cursor));
        }
        HBPosition rows;
        transaction.GetTransactionPos(cursor, rows);
        ASSERT_TRUE(rows.IsValid());
        if (c.junk) {
            ASSERT_TRUE(rows.Put(Rid(2), c.junk, 2));
            EXPECT_EQ(0, transaction.GetRowState(cursor)) << "a state the area does not know";
        }
        if (c.askOther) {
            EXPECT_EQ(0, transaction.GetRowState(Cursor(3)));
        }
        transaction.AddRow(cursor, DBTransaction::kRowStateOpen, true);
        EXPECT_EQ(int(DBTransaction::kRowStateOpen), int(transaction.GetRowState(cursor)));
        EXPECT_EQ(HBPosition::kNode, rows.Get(Rid(2)));
        EXPECT_EQ((std::vector<std::pair<uint64_t, int>>{{1, 2}, {2, 2}}), Rows(transaction));
        rows.Disassociate();
    }
}

TEST_F(TransactionArea, ModifyRowKeepsTheFirstValueOnceAndMarksTheRest) {
    Write(mStorage.get(), 2, HBSerialKey<5>(5), "before");
    DBTransaction transaction;
    DBRecordCursor cursor = Cursor(2);
    transaction.AddRow(cursor, DBTransaction::kRowStateOpen, true);
    HBPosition root, record;
    ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
    ASSERT_TRUE(record.GetAnchor(root, RecordPath(2)));
    HBKey<HBAbstractKey::kMaxLength> copied{std::in_place, 0}, marked{std::in_place, 0};
    DBFieldSpec(Table(), HBSerialKey<5>(5), 1).GetFieldRepetitionKey(copied);
    DBFieldSpec(Table(), HBSerialKey<5>(6), 1).GetFieldRepetitionKey(marked);

    EXPECT_FALSE(transaction.HasSavedPriorData());
    EXPECT_TRUE(transaction.ModifyRow(cursor, record, copied, true));
    EXPECT_TRUE(transaction.HasSavedPriorData());
    // The record changes; a second touch keeps the value from before the first.
    Write(mStorage.get(), 2, HBSerialKey<5>(5), "after");
    EXPECT_FALSE(transaction.ModifyRow(cursor, record, copied, true));
    EXPECT_FALSE(transaction.ModifyRow(cursor, record, marked, false));

    HBPosition area;
    ASSERT_EQ(2, transaction.GetTransactionPos(cursor, area));
    HBPosition held;
    ASSERT_TRUE(held.GetAnchor(area, Rid(2)));
    EXPECT_EQ("before", ReadAt(held, copied));
    char buffer[8];
    uint32_t size = 99;
    EXPECT_EQ(HBPosition::kValue, held.Get(marked, buffer, size, sizeof buffer));
    EXPECT_EQ(0u, size) << "a marker is an empty value";

    // A row that is not open notes nothing.
    DBRecordCursor other = Cursor(3);
    transaction.AddRow(other, DBTransaction::kRowStateNew, true);
    EXPECT_FALSE(transaction.ModifyRow(other, record, marked, true));
    EXPECT_EQ(1, transaction.GetRowState(other));
}

// The marks an open row keeps agree with a model under random steps: fields touched on
// records opened, reopened after their row went, deleted, made new or removed, with the
// cursor moving between records, so that a row opened just now, one opened before and one
// come back to are each marked; a copied field keeps the value from before its first touch.
TEST_F(TransactionArea, ModifyRowMarksAgreeWithAModelUnderRandomSteps) {
    const unsigned seed = 20261228;
    std::mt19937 random(seed);
    DBTransaction transaction;
    struct Row {
        int state = 0;
        std::map<uint64_t, std::string> marks;  // field -> the copied value, or "" for a mark
    };
    std::map<uint64_t, Row> model;
    constexpr uint64_t kCopied = 5;  // the field whose earlier value the row keeps
    HBPosition root;
    ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
    for (int step = 0; step < 300; ++step) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step));
        const uint64_t id = 1 + random() % 3;
        DBRecordCursor cursor = Cursor(id);
        const int action = int(random() % 10);
        Row& row = model[id];
        if (action < 2) {
            transaction.AddRow(cursor, DBTransaction::kRowStateOpen, row.state == 0);
            if (row.state != DBTransaction::kRowStateOpen) row.marks.clear();
            row.state = DBTransaction::kRowStateOpen;
        } else if (action < 8) {
            const uint64_t field = kCopied + random() % 4;
            const std::string value = "v" + std::to_string(step);
            Write(mStorage.get(), id, HBSerialKey<5>(kCopied), value.c_str());
            HBPosition record;
            ASSERT_TRUE(record.GetAnchor(root, RecordPath(id)));
            HBKey<HBAbstractKey::kMaxLength> key{std::in_place, 0};
            DBFieldSpec(Table(), HBSerialKey<5>(field), 1).GetFieldRepetitionKey(key);
            const bool open = row.state == DBTransaction::kRowStateOpen;
            const bool first = open && !row.marks.count(field);
            EXPECT_EQ(first && field == kCopied, transaction.ModifyRow(cursor, record, key, field == kCopied));
            if (first) row.marks[field] = field == kCopied ? value : "";
        } else if (action < 9) {
            const State state = random() % 2 == 0 ? DBTransaction::kRowStateDeleted : DBTransaction::kRowStateNew;
            transaction.AddRow(cursor, state, row.state == 0);
            row = Row{int(state), {}};
        } else {
            transaction.RemoveRow(cursor, false);
            model.erase(id);
        }
        // Every open row holds its marks and no others, read from the area.
        for (auto& [probe, expected] : model) {
            if (expected.state == 0) continue;
            DBRecordCursor at = Cursor(probe);
            ASSERT_EQ(expected.state, transaction.GetRowState(at)) << probe;
            if (expected.state != DBTransaction::kRowStateOpen) continue;
            HBPosition area, held;
            transaction.GetTransactionPos(at, area);
            ASSERT_TRUE(held.GetAnchor(area, Rid(probe))) << probe;
            std::map<uint64_t, std::string> found;
            for (const auto& [field, value] : expected.marks) {
                HBKey<HBAbstractKey::kMaxLength> key{std::in_place, 0};
                DBFieldSpec(Table(), HBSerialKey<5>(field), 1).GetFieldRepetitionKey(key);
                found[field] = field == kCopied ? ReadAt(held, key) : held.Get(key) == HBPosition::kValue ? "" : "<none>";
            }
            EXPECT_EQ(expected.marks, found) << probe;
            held.GetBegin();
            HBKey<255> entry{std::in_place, 0};
            NullBlobProxy nothing;
            size_t entries = 0;
            while (held.GetNext(entry, nothing) != HBPosition::kNoEntry) ++entries;
            EXPECT_EQ(expected.marks.size(), entries) << probe;
        }
    }
}

// The state of the row asked last is answered again without the row's key being made anew:
// cursors on records whose ids are one to five bytes long, asked in random order (each
// twice in a row) while rows come and go, answer as a model of what was added says.
TEST_F(TransactionArea, RowStatesAskedInAnyOrderAgreeWithAModelAcrossIdLengths) {
    const unsigned seed = 20270101;
    std::mt19937 random(seed);
    const uint64_t ids[] = {1, 2, 255, 256, 257, 65536, 65537, uint64_t(1) << 33};
    constexpr size_t kIds = sizeof ids / sizeof ids[0];
    auto cursorOf = [&](size_t i) {
        DBRecordCursor cursor;
        cursor.SetRowSet(DBRowSetPtr(new CursorTest::MemoryRowSet(mUser.get(), Table(), {ids[i]})));
        cursor.Set(Rid(ids[i]));
        return cursor;
    };
    DBTransaction transaction;
    std::map<size_t, int> model;  // id -> state
    for (int step = 0; step < 300; ++step) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step));
        const size_t row = random() % kIds;
        DBRecordCursor cursor = cursorOf(row);
        if (const int action = int(random() % 4); action < 3) {
            transaction.AddRow(cursor, State(1 + action), model.count(row) == 0);
            model[row] = 1 + action;
        } else {
            transaction.RemoveRow(cursor, false);
            model.erase(row);
        }
        for (int probe = 0; probe < 8; ++probe) {
            const size_t at = random() % kIds;
            const int expected = model.count(at) ? model[at] : 0;
            const DBRecordCursor asked = cursorOf(at);
            ASSERT_EQ(expected, transaction.GetRowState(asked)) << ids[at];
            ASSERT_EQ(expected, transaction.GetRowState(asked)) << ids[at] << " again";
        }
        ASSERT_EQ(model.size(), transaction.GetRowCount());
    }
}

TEST_F(TransactionArea, ARecordThatWentAwayLeavesItsRowOutOfEveryWalk) {
    DBTransaction transaction;
    for (uint64_t id : {1, 2, 3}) transaction.AddRow(Cursor(id), DBTransaction::kRowStateOpen, true);
    HBPosition gone;  // the record's position no longer valid
    HBKey<HBAbstractKey::kMaxLength> field{std::in_place, 0};
    DBFieldSpec(Table(), HBSerialKey<5>(5), 1).GetFieldRepetitionKey(field);
    EXPECT_FALSE(transaction.ModifyRow(Cursor(2), gone, field, false));
    EXPECT_EQ(0, transaction.GetRowState(Cursor(2)));
    EXPECT_EQ((std::vector<std::pair<uint64_t, int>>{{1, 2}, {3, 2}}), Rows(transaction));
    EXPECT_FALSE(DBTransaction::IsHeld(mSession, AreaKey(2)));
    EXPECT_TRUE(DBTransaction::IsHeld(mSession, AreaKey(3)));
}

TEST_F(TransactionArea, RemoveRowAnswersWhetherTheRowWasHeld) {
    DBTransaction transaction;
    EXPECT_EQ(101, transaction.RemoveRow(Cursor(1), false)) << "empty transaction";
    transaction.AddRow(Cursor(1), DBTransaction::kRowStateNew, true);
    EXPECT_EQ(101, transaction.RemoveRow(Cursor(2), false)) << "another record";
    EXPECT_EQ(0, transaction.RemoveRow(Cursor(1), false));
    EXPECT_EQ(0, transaction.GetRowState(Cursor(1)));
    EXPECT_TRUE(transaction.IsEmpty());
    EXPECT_EQ(101, transaction.RemoveRow(Cursor(1), false)) << "removed already";
}

TEST_F(TransactionArea, TheSessionListsATransactionWhileItHoldsRows) {
    DBTransaction first, second;
    EXPECT_EQ(0u, mSession.GetTransactionCount());
    EXPECT_NE(first.GetId(), second.GetId());
    EXPECT_NE(0u, first.GetId());

    first.AddRow(Cursor(1), DBTransaction::kRowStateOpen, true);
    second.AddRow(Cursor(2), DBTransaction::kRowStateDeleted, true);
    EXPECT_EQ(2u, mSession.GetTransactionCount());
    EXPECT_EQ(&mSession, first.GetSession());
    // Held is asked across every transaction of the session.
    EXPECT_TRUE(DBTransaction::IsHeld(mSession, AreaKey(1)));
    EXPECT_TRUE(DBTransaction::IsHeld(mSession, AreaKey(2)));
    EXPECT_FALSE(DBTransaction::IsHeld(mSession, AreaKey(3)));
    EXPECT_TRUE(first.IsHeld(*mUser, Table()));
    EXPECT_FALSE(first.IsHeld(*mUser, OtherTable()));

    EXPECT_EQ(0, first.RemoveRow(Cursor(1), false));
    EXPECT_EQ(1u, mSession.GetTransactionCount());
    EXPECT_FALSE(DBTransaction::IsHeld(mSession, AreaKey(1)));
    EXPECT_FALSE(first.IsHeld(*mUser, Table()));

    // A full reset forgets the rows and takes a new id.
    const uint32_t id = second.GetId();
    second.Reset(true);
    EXPECT_EQ(0u, mSession.GetTransactionCount());
    EXPECT_NE(id, second.GetId());
    EXPECT_FALSE(DBTransaction::IsHeld(mSession, AreaKey(2)));
    EXPECT_EQ(0, second.GetRowState(Cursor(2)));
    {
        DBTransaction leaving;
        leaving.AddRow(Cursor(3), DBTransaction::kRowStateNew, true);
        EXPECT_EQ(1u, mSession.GetTransactionCount());
    }
    EXPECT_EQ(0u, mSession.GetTransactionCount()) << "a destroyed transaction leaves the list";
}

TEST_F(TransactionArea, GetTransactionPosAnchorsAtTheTablesRows) {
    DBTransaction transaction;
    HBPosition position;
    EXPECT_EQ(0, transaction.GetTransactionPos(Cursor(1), position));
    EXPECT_FALSE(position.IsValid()) << "no rows of the table";
    transaction.AddRow(Cursor(1), DBTransaction::kRowStateOpen, true);
    transaction.AddRow(Cursor(3), DBTransaction::kRowStateNew, true);
    for (uint64_t id : {1, 2, 3}) {
        HBPosition rows;
        EXPECT_EQ(id == 1 ? 2 : id == 3 ? 1 : 0, transaction.GetTransactionPos(Cursor(id), rows)) << id;
        ASSERT_TRUE(rows.IsValid()) << id;
        EXPECT_EQ(id == 1 ? HBPosition::kNode : id == 3 ? HBPosition::kValue : HBPosition::kNoEntry, rows.Get(Rid(id)))
            << id;
    }
}

TEST_F(TransactionArea, AgreesWithAMapUnderRandomAddsAndRemoves) {
    const unsigned seed = 20261217;
    std::mt19937 random(seed);
    DBTransaction transaction;
    std::map<uint64_t, int> model;  // id -> state
    for (int step = 0; step < 400; ++step) {
        const uint64_t id = 1 + random() % 3;
        DBRecordCursor cursor = Cursor(id);
        const int action = int(random() % 4);
        if (action < 3) {
            const State state = State(1 + action);
            const bool held = model.count(id) != 0;
            transaction.AddRow(cursor, state, !held);
            model[id] = state;
        } else {
            const bool held = model.count(id) != 0;
            EXPECT_EQ(held ? 0 : 101, transaction.RemoveRow(cursor, false)) << "seed " << seed << " step " << step;
            model.erase(id);
        }
        for (uint64_t probe = 1; probe <= 3; ++probe) {
            const int expected = model.count(probe) ? model[probe] : 0;
            ASSERT_EQ(expected, transaction.GetRowState(Cursor(probe)))
                << "seed " << seed << " step " << step << " record " << probe;
        }
        ASSERT_EQ(model.size(), transaction.GetRowCount()) << "seed " << seed << " step " << step;
        std::vector<std::pair<uint64_t, int>> expected(model.begin(), model.end());
        ASSERT_EQ(expected, Rows(transaction)) << "seed " << seed << " step " << step;
        ASSERT_EQ(model.empty() ? 0u : 1u, mSession.GetTransactionCount()) << "seed " << seed << " step " << step;
    }
}

// Rows opened in key order among rows the transaction opened before, further on in the
// table (a record edited first, then the found set walked from its start): each node made
// beside the row before lands where a search makes it, and every row is found again.
TEST_F(TransactionArea, RowsOpenedBesideAmongLaterRowsAgreeWithRowsAddedBySearch) {
    const unsigned seed = TestSeed(20270104);
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays)");
    std::mt19937 random(seed);
    constexpr uint64_t kIds = 3000;
    HBPosition record;
    ASSERT_TRUE(record.SetAnchorToRoot(mStorage.get()));
    HBKey<HBAbstractKey::kMaxLength> mark{std::in_place, 0};
    DBFieldSpec(Table(), HBSerialKey<5>(1), 1).GetFieldRepetitionKey(mark);
    std::vector<uint64_t> early, later;
    for (uint64_t id = 1; id <= kIds; ++id) (random() % 4 == 0 ? early : later).push_back(id);
    std::shuffle(early.begin(), early.end(), random);
    DBTransaction searched, stepped;
    for (const std::vector<uint64_t>* run : {&early, &later}) {
        for (const uint64_t id : *run) {
            for (DBTransaction* transaction : {&searched, &stepped}) {
                DBTransaction::StepBesideRows(transaction == &stepped);
                DBRecordCursor cursor = Cursor(id);
                const State before = transaction->GetRowState(cursor);
                transaction->AddRow(cursor, DBTransaction::kRowStateOpen, before == DBTransaction::kRowStateNone);
                (void)transaction->ModifyRow(cursor, record, mark, false);
            }
        }
    }
    DBTransaction::StepBesideRows(true);
    for (uint64_t id = 1; id <= kIds; ++id)
        ASSERT_EQ(DBTransaction::kRowStateOpen, stepped.GetRowState(Cursor(id))) << id;
    EXPECT_EQ(Rows(searched), Rows(stepped));
    EXPECT_EQ(kIds, stepped.GetRowCount());
}

// Rows opened mostly in key order have their nodes made beside the row opened before:
// the same random steps over several tables (runs of ascending ids with gaps and jumps
// back, marks on the open rows, other states, rows removed between) leave the area as
// rows added by search leave it, row for row and entry for entry.
TEST_F(TransactionArea, RowsOpenedBesideTheLastAgreeWithRowsAddedBySearch) {
    const unsigned seed = 20270102;
    std::mt19937 random(seed);
    const uint64_t base = Table().GetSerialKeyValue();
    auto cursorOf = [&](uint64_t table, uint64_t id) {
        DBRecordCursor cursor;
        cursor.SetRowSet(DBRowSetPtr(new CursorTest::MemoryRowSet(mUser.get(), HBSerialKey<5>(base + table), {id})));
        cursor.Set(Rid(id));
        return cursor;
    };
    // Each table's rows with their states and, for an open row, the keys below its node.
    auto contents = [&](const DBTransaction& transaction) {
        std::vector<std::string> seen;
        for (uint64_t table = 0; table < 3; ++table) {
            DBRecordCursor cursor = cursorOf(table, 1);
            HBPosition rows;
            transaction.GetTransactionPos(cursor, rows);
            if (!rows.IsValid()) continue;
            rows.GetBegin();
            HBSerialKey<9> rid;
            State state = DBTransaction::kRowStateNone;
            while (DBTransaction::GetNextRow(rows, rid, state)) {
                std::string row = std::to_string(table) + "/" + std::to_string(rid.GetSerialKeyValue()) + ":" +
                                  std::to_string(int(state));
                HBPosition node;
                if (state == DBTransaction::kRowStateOpen && node.GetAnchor(rows, rid)) {
                    node.GetBegin();
                    HBKey<255> entry{std::in_place, 0};
                    NullBlobProxy nothing;
                    while (node.GetNext(entry, nothing) != HBPosition::kNoEntry)
                        row += " " + std::string(reinterpret_cast<const char*>(entry.Bytes()), entry.Length() + 1u);
                }
                seen.push_back(row);
            }
        }
        return seen;
    };
    HBPosition record;
    ASSERT_TRUE(record.SetAnchorToRoot(mStorage.get()));
    DBTransaction searched, stepped;
    uint64_t next[3] = {1, 1, 1};
    for (int step = 0; step < 6000; ++step) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step));
        const uint64_t table = random() % 8 == 0 ? random() % 3 : step / 700 % 3;
        uint64_t& id = next[table];
        const unsigned jump = random() % 40;
        if (jump == 0) id = 1 + random() % (id + 1);  // back into rows held already
        else if (jump < 4) id += 1 + random() % 300;  // a gap, maybe past a page
        else ++id;
        const int action = int(random() % 20);
        const uint64_t field = 1 + random() % 3;
        State seen[2] = {};
        for (DBTransaction* transaction : {&searched, &stepped}) {
            DBTransaction::StepBesideRows(transaction == &stepped);
            DBRecordCursor cursor = cursorOf(table, id);
            const State before = transaction->GetRowState(cursor);
            // The stepped look (beside the row opened last) answers as the search does.
            seen[transaction == &stepped] = before;
            if (transaction == &stepped) {
                ASSERT_EQ(seen[0], seen[1]) << table << "/" << id;
            }
            if (action < 14) {
                transaction->AddRow(cursor, DBTransaction::kRowStateOpen, before == DBTransaction::kRowStateNone);
                HBKey<HBAbstractKey::kMaxLength> key{std::in_place, 0};
                DBFieldSpec(Table(), HBSerialKey<5>(field), 1).GetFieldRepetitionKey(key);
                (void)transaction->ModifyRow(cursor, record, key, false);
            } else if (action < 17) {
                const State state = action == 14 ? DBTransaction::kRowStateDeleted : DBTransaction::kRowStateNew;
                transaction->AddRow(cursor, state, before == DBTransaction::kRowStateNone);
            } else {
                (void)transaction->RemoveRow(cursor, false);
            }
        }
        DBTransaction::StepBesideRows(true);
        for (uint64_t probe : {id - 1, id, id + 1}) {
            ASSERT_EQ(searched.GetRowState(cursorOf(table, probe)), stepped.GetRowState(cursorOf(table, probe)))
                << table << "/" << probe;
        }
        ASSERT_EQ(searched.GetRowCount(), stepped.GetRowCount());
        if (step % 500 == 0 || step == 5999) {
            ASSERT_EQ(contents(searched), contents(stepped));
        }
    }
    EXPECT_GT(contents(stepped).size(), 2000u);
}

// The fields marked on a freshly opened row are written together once the transaction
// turns to something else: the area then holds what marking each field at once leaves,
// under random opens, marks (repetitions, copied values, fields marked again), state
// changes and removals over many rows and pages, read back at random moments.
TEST_F(TransactionArea, MarksWrittenTogetherAgreeWithMarksWrittenOneByOne) {
    const unsigned seed = TestSeed(20270103);
    std::mt19937 random(seed);
    HBPosition root;
    ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
    DBTransaction together, apart;
    uint64_t id = 1;
    for (int step = 0; step < 4000; ++step) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step));
        if (const unsigned jump = random() % 30; jump == 0) id = 1 + random() % id;
        else if (jump < 3) id += 1 + random() % 200;
        else if (jump < 20) ++id;
        const int action = int(random() % 20);
        const uint64_t field = 1 + random() % 12;
        const unsigned short repetition = random() % 6 == 0 ? 2 : 1;
        const bool copy = random() % 10 == 0;
        const std::string value = "v" + std::to_string(step);
        if (copy) Write(mStorage.get(), id, HBSerialKey<5>(field), value.c_str());
        const int reads = random() % 25 == 0 ? 1 : 0;
        for (DBTransaction* transaction : {&together, &apart}) {
            DBTransaction::WriteMarksTogether(transaction == &together);
            DBRecordCursor cursor = Cursor(id);
            const State before = transaction->GetRowState(cursor);
            if (action < 4) {
                transaction->AddRow(cursor, DBTransaction::kRowStateOpen, before == DBTransaction::kRowStateNone);
            } else if (action < 16) {
                HBPosition record;
                if (copy) {
                    ASSERT_TRUE(record.GetAnchor(root, RecordPath(id)));
                }
                HBKey<HBAbstractKey::kMaxLength> key{std::in_place, 0};
                DBFieldSpec(Table(), HBSerialKey<5>(field), repetition).GetFieldRepetitionKey(key);
                (void)transaction->ModifyRow(cursor, record.IsValid() ? record : root, key, copy);
            } else if (action < 18) {
                const State state = action == 16 ? DBTransaction::kRowStateDeleted : DBTransaction::kRowStateNew;
                transaction->AddRow(cursor, state, before == DBTransaction::kRowStateNone);
            } else if (action < 19) {
                (void)transaction->RemoveRow(cursor, false);
            } else {
                (void)transaction->GetRowState(Cursor(id + 1));
            }
        }
        DBTransaction::WriteMarksTogether(true);
        ASSERT_EQ(together.GetRowCount(), apart.GetRowCount());
        if (reads != 0 || step % 400 == 0 || step == 3999) {
            const std::vector<std::string> a = Contents(together), b = Contents(apart);
            ASSERT_EQ(a.size(), b.size());
            for (size_t r = 0; r < a.size(); ++r) ASSERT_EQ(a[r], b[r]) << "row " << r;
        }
    }
    EXPECT_GT(Contents(together).size(), 500u);
}

// Marks held back on a fresh row are written in key order, those after the row's last
// entry built beside one another: the area holds what putting them one by one in the order
// marked leaves, under bursts of many fields (long keys among them, rows spanning pages),
// fields marked again, repetitions, copied values that write what was held back and leave
// the row holding marks before more are held, and rows left and reopened.
TEST_F(TransactionArea, MarksWrittenAsARunAgreeWithMarksPutInTheOrderMarked) {
    const unsigned seed = TestSeed(20270104);
    std::mt19937 random(seed);
    HBPosition root;
    ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
    DBTransaction run, oneByOne;
    uint64_t id = 1;
    for (int step = 0; step < 3000; ++step) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step));
        if (random() % 8 == 0) id = 1 + random() % 300;
        else ++id;
        const int action = int(random() % 10);
        // A burst of marks: mostly a record's few fields, at times hundreds.
        const size_t burst = random() % 6 == 0 ? 50 + random() % 250 : 1 + random() % 20;
        std::vector<std::pair<uint64_t, unsigned short>> marks;
        for (size_t m = 0; m < burst; ++m) {
            const unsigned kind = random() % 20;
            const uint64_t field = kind == 0 ? (uint64_t(1) << 34) + random() % 1000  // a long key
                                   : kind < 3 && !marks.empty() ? marks[random() % marks.size()].first  // again
                                                                 : 1 + random() % 400;
            marks.emplace_back(field, random() % 15 == 0 ? 2 : 1);
        }
        // A copied value: one of the table's own fields, which the record holds.
        const size_t copyAt = random() % 5 == 0 ? random() % burst : burst;
        if (copyAt < burst) marks[copyAt] = {1 + random() % 12, 1};
        const std::string value = "v" + std::to_string(step);
        if (copyAt < burst) Write(mStorage.get(), id, HBSerialKey<5>(marks[copyAt].first), value.c_str());
        for (DBTransaction* transaction : {&run, &oneByOne}) {
            DBTransaction::WriteMarksAsRun(transaction == &run);
            DBRecordCursor cursor = Cursor(id);
            const State before = transaction->GetRowState(cursor);
            if (action < 7) {
                if (before != DBTransaction::kRowStateOpen || action == 0)
                    transaction->AddRow(cursor, DBTransaction::kRowStateOpen, before == DBTransaction::kRowStateNone);
                for (size_t m = 0; m < marks.size(); ++m) {
                    HBKey<HBAbstractKey::kMaxLength> key{std::in_place, 0};
                    DBFieldSpec(Table(), HBSerialKey<5>(marks[m].first), marks[m].second).GetFieldRepetitionKey(key);
                    HBPosition record;
                    if (m == copyAt) {
                        ASSERT_TRUE(record.GetAnchor(root, RecordPath(id)));
                    }
                    (void)transaction->ModifyRow(cursor, record.IsValid() ? record : root, key, m == copyAt);
                }
            } else if (action < 8) {
                transaction->AddRow(cursor, DBTransaction::kRowStateNew, before == DBTransaction::kRowStateNone);
            } else if (action < 9) {
                (void)transaction->RemoveRow(cursor, false);
            } else {
                (void)transaction->GetRowState(Cursor(id + 1));
            }
        }
        DBTransaction::WriteMarksAsRun(true);
        ASSERT_EQ(run.GetRowCount(), oneByOne.GetRowCount());
        if (random() % 20 == 0 || step % 300 == 0 || step == 2999) {
            const std::vector<std::string> a = Contents(run), b = Contents(oneByOne);
            ASSERT_EQ(a.size(), b.size());
            for (size_t r = 0; r < a.size(); ++r) ASSERT_EQ(a[r], b[r]) << "row " << r;
        }
    }
    EXPECT_GT(Contents(run).size(), 200u);
}

// A row already holding marks over several pages takes more marks held back among them:
// each goes where its key does, on the page of its neighbours, as putting them one by one
// leaves them.
TEST_F(TransactionArea, MarksHeldBackOnARowSpanningPagesGoAmongItsEntries) {
    HBPosition root;
    ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
    Write(mStorage.get(), 7, HBSerialKey<5>(1), "copied");
    DBTransaction run, oneByOne;
    for (DBTransaction* transaction : {&run, &oneByOne}) {
        DBTransaction::WriteMarksAsRun(transaction == &run);
        DBRecordCursor cursor = Cursor(7);
        transaction->AddRow(cursor, DBTransaction::kRowStateOpen, true);
        auto mark = [&](uint64_t field, bool copy) {
            HBKey<HBAbstractKey::kMaxLength> key{std::in_place, 0};
            DBFieldSpec(Table(), HBSerialKey<5>(field), 1).GetFieldRepetitionKey(key);
            HBPosition record;
            if (copy) {
                ASSERT_TRUE(record.GetAnchor(root, RecordPath(7)));
            }
            (void)transaction->ModifyRow(cursor, copy ? record : root, key, copy);
        };
        // The odd fields held back and written together by the copy, which leaves the row
        // holding marks; then the even ones held back among them.
        for (uint64_t field = 3; field < 6000; field += 2) mark(field, false);
        mark(1, true);
        for (uint64_t field = 6000; field >= 2; field -= 2) mark(field, false);
        (void)transaction->GetRowState(Cursor(8));
    }
    DBTransaction::WriteMarksAsRun(true);
    const std::vector<std::string> a = Contents(run), b = Contents(oneByOne);
    ASSERT_EQ(1u, a.size());
    EXPECT_EQ(a, b);
}

// Marks held back on a row while another thread asks whether the rows are held: the
// asking reads the rows alone, and the marks reach the area whole.
TEST_F(TransactionArea, MarksHeldBackWhileAnotherThreadAsksWhetherRowsAreHeld) {
    DBTransaction transaction;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done.load()) (void)DBTransaction::IsHeld(mSession, AreaKey(2));
    });
    HBPosition root;
    ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
    for (uint64_t id = 1; id <= 60; ++id) {
        transaction.AddRow(Cursor(id), DBTransaction::kRowStateOpen, true);
        for (uint64_t field = 1; field <= 8; ++field) {
            HBKey<HBAbstractKey::kMaxLength> key{std::in_place, 0};
            DBFieldSpec(Table(), HBSerialKey<5>(field), 1).GetFieldRepetitionKey(key);
            (void)transaction.ModifyRow(Cursor(id), root, key, false);
        }
    }
    done = true;
    reader.join();
    for (uint64_t id : {1, 30, 60}) {
        HBPosition rows, node;
        transaction.GetTransactionPos(Cursor(id), rows);
        ASSERT_TRUE(node.GetAnchor(rows, Rid(id))) << id;
        node.GetBegin();
        HBKey<255> entry{std::in_place, 0};
        NullBlobProxy nothing;
        size_t marks = 0;
        while (node.GetNext(entry, nothing) != HBPosition::kNoEntry) ++marks;
        EXPECT_EQ(8u, marks) << id;
    }
}

// One transaction shared by two threads: one opens rows in id order and marks their
// fields, the other asks the states of rows at random through cursors of its own. Every
// answer is one the row has had, a row opened is open from then on, and every row ends
// open with all of its marks.
TEST_F(TransactionArea, RowStatesAskedFromAnotherThreadWhileRowsAreOpenedBeside) {
    constexpr uint64_t kRows = 400;
    constexpr uint64_t kMarks = 5;
    DBTransaction transaction;
    std::atomic<uint64_t> opened{0};
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    const HBSerialKey<5> table = Table();
    std::thread reader([&] {
        std::mt19937 random(20270106);
        while (!done.load()) {
            const uint64_t id = 1 + random() % kRows;
            DBRecordCursor cursor;
            cursor.SetRowSet(DBRowSetPtr(new CursorTest::MemoryRowSet(mUser.get(), table, {id})));
            cursor.Set(Rid(id));
            const uint64_t before = opened.load();
            const int state = transaction.GetRowState(cursor);
            if (state != DBTransaction::kRowStateNone && state != DBTransaction::kRowStateOpen) ++wrong;
            if (id <= before && state != DBTransaction::kRowStateOpen) ++wrong;
        }
    });
    HBPosition root;
    ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
    for (uint64_t id = 1; id <= kRows; ++id) {
        DBRecordCursor cursor = Cursor(id);
        ASSERT_EQ(0, transaction.GetRowState(cursor)) << id;
        transaction.AddRow(cursor, DBTransaction::kRowStateOpen, true);
        for (uint64_t field = 1; field <= kMarks; ++field) {
            HBKey<HBAbstractKey::kMaxLength> key{std::in_place, 0};
            DBFieldSpec(Table(), HBSerialKey<5>(field), 1).GetFieldRepetitionKey(key);
            (void)transaction.ModifyRow(cursor, root, key, false);
        }
        opened.store(id);
    }
    done = true;
    reader.join();
    EXPECT_EQ(0, wrong.load());
    EXPECT_EQ(kRows, transaction.GetRowCount());
    for (uint64_t id = 1; id <= kRows; ++id) {
        HBPosition rows, node;
        transaction.GetTransactionPos(Cursor(id), rows);
        ASSERT_TRUE(node.GetAnchor(rows, Rid(id))) << id;
        node.GetBegin();
        HBKey<255> entry{std::in_place, 0};
        NullBlobProxy nothing;
        uint64_t marks = 0;
        while (node.GetNext(entry, nothing) != HBPosition::kNoEntry) ++marks;
        ASSERT_EQ(kMarks, marks) << id;
    }
}

TEST_F(TransactionArea, IsHeldMayBeAskedFromAnotherThreadWhileRowsChange) {
    DBTransaction transaction;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done.load()) DBTransaction::IsHeld(mSession, AreaKey(1));
    });
    for (int i = 0; i < 200; ++i) {
        transaction.AddRow(Cursor(1), DBTransaction::kRowStateOpen, true);
        transaction.RemoveRow(Cursor(1), false);
    }
    done = true;
    reader.join();
    EXPECT_TRUE(transaction.IsEmpty());
}

// A notice reaches the table's proxy and through it the file user's hook at once; while
// deferred, only a field's change without a record does, and the others reach each touched
// table's proxy once, with the kinds gathered, when deferral ends or the transaction goes.
// The transaction keeps none of them.
TEST_F(TransactionArea, NoticesReachTheProxyAndItsFileUserAtOnceOrOncePerTableWhenDeferred) {
    CursorTest::CountingTableProxy other(*mUser);
    other.mTable = OtherTable();
    mTestUser->mProxyOf = [&](const HBSerialKey<5>& table) -> DBTableProxy* {
        return table == OtherTable() ? static_cast<DBTableProxy*>(&other) : mProxy.get();
    };
    std::vector<FieldTest::TestFileUser::DataChange>& changes = mTestUser->mDataChanges;
    changes.clear();
    const HBSerialKey<9> rid = Rid(2);
    const DBFieldSpec spec(Table(), HBSerialKey<5>(5), 1);
    {
        DBTransaction transaction(false);
        transaction.NotifyDataChange(*mProxy, 0x1200, &rid, &spec);
        EXPECT_EQ(1, mProxy->mNotified);
        ASSERT_EQ(1u, changes.size());
        EXPECT_EQ(0x1200u, changes[0].kind);
        EXPECT_EQ(mProxy.get(), changes[0].proxy);
        EXPECT_EQ(std::vector<uint64_t>{2}, changes[0].ids);
        EXPECT_TRUE(changes[0].field);

        // A list of records reaches the file user's list hook with its ids.
        HBTempPosition lists;
        DBRidList removed(lists, HBSerialKey<5>(1), false);
        ASSERT_EQ(0, int(removed.Add(Rid(1))));
        ASSERT_EQ(0, int(removed.Add(Rid(3))));
        transaction.NotifyDataChange(*mProxy, 0x1400, removed);
        ASSERT_EQ(2u, changes.size());
        EXPECT_EQ(0x1400u, changes[1].kind);
        EXPECT_EQ((std::vector<uint64_t>{1, 3}), changes[1].ids);
    }
    changes.clear();
    mProxy->mNotified = 0;
    {
        DBTransaction transaction(true);
        transaction.NotifyDataChange(*mProxy, 0x1200, &rid, nullptr);
        transaction.NotifyDataChange(*mProxy, 0x1100, &rid, nullptr);
        transaction.NotifyDataChange(other, 0x1400, &rid, nullptr);
        // A field notice without a record is not held back.
        transaction.NotifyDataChange(other, 0x1200, nullptr, &spec);
        ASSERT_EQ(1u, changes.size());
        EXPECT_EQ(&other, changes[0].proxy);
        EXPECT_TRUE(changes[0].ids.empty() && changes[0].field);
        EXPECT_EQ(0, mProxy->mNotified);
        EXPECT_EQ(0x1700u, transaction.GetDeferredKinds());

        changes.clear();
        transaction.DeferLocalNotifications(false);
        ASSERT_EQ(2u, changes.size());
        EXPECT_EQ(mProxy.get(), changes[0].proxy);
        EXPECT_EQ(&other, changes[1].proxy);
        for (const auto& change : changes) {
            EXPECT_EQ(0x1700u, change.kind);
            EXPECT_TRUE(change.ids.empty());
            EXPECT_FALSE(change.field);
        }
        EXPECT_EQ(1, mProxy->mNotified);
        EXPECT_EQ(2, other.mNotified);
        EXPECT_EQ(0u, transaction.GetDeferredKinds());
        transaction.DeferLocalNotifications(false);
        EXPECT_EQ(2u, changes.size()) << "no change, nothing sent";

        // Held back again: the transaction's end delivers it.
        transaction.DeferLocalNotifications(true);
        transaction.NotifyDataChange(*mProxy, 0x1100, &rid, nullptr);
        EXPECT_EQ(2u, changes.size());
    }
    ASSERT_EQ(3u, changes.size());
    EXPECT_EQ(0x1100u, changes[2].kind);
    EXPECT_EQ(mProxy.get(), changes[2].proxy);
    mTestUser->mProxyOf = nullptr;
}

TEST_F(TransactionArea, FieldErrorsAreKeptOnceAndForgottenPerFieldAndRecord) {
    const HBSerialKey<5> key = StoreField(5, FieldTest::Definition{});
    DBField field(*mCatalog, key);
    DBTransaction transaction;
    const DBFieldSpec first(Table(), key, 1), second(Table(), key, 2);
    transaction.SaveFieldError(field, first, Rid(1), 0);
    EXPECT_TRUE(transaction.GetFieldErrors().empty()) << "no error, nothing kept";
    transaction.SaveFieldError(field, first, Rid(1), 507);
    transaction.SaveFieldError(field, first, Rid(1), 507);
    transaction.SaveFieldError(field, first, Rid(1), 509);
    transaction.SaveFieldError(field, second, Rid(1), 507);
    transaction.SaveFieldError(field, first, Rid(2), 507);
    EXPECT_EQ(4u, transaction.GetFieldErrors().size());
    transaction.RemoveFieldError(field, first, Rid(1));
    ASSERT_EQ(2u, transaction.GetFieldErrors().size());
    EXPECT_EQ(2, transaction.GetFieldErrors()[0].mFieldSpec.GetRepetition());
    EXPECT_EQ(Rid(2), transaction.GetFieldErrors()[1].mRecordId);

    // Outside a commit the error stays for the caller to report.
    DBError error = 511;
    transaction.HandleFieldError(field, first, Rid(3), error);
    EXPECT_EQ(511, error);
    EXPECT_EQ(3u, transaction.GetFieldErrors().size());
    transaction.Reset(false);
    EXPECT_TRUE(transaction.GetFieldErrors().empty());
}

TEST_F(TransactionArea, IndexLocksAreListedOnceAndGivenBackTogether) {
    DBTransaction transaction;
    const HBSerialKey<5> index(7);
    transaction.AddIndexLock(*mUser, index);
    transaction.AddIndexLock(*mUser, index);
    transaction.AddIndexLock(*mUser, Rid(8));
    EXPECT_EQ(2u, transaction.GetIndexLocks().size());
    EXPECT_TRUE(transaction.HoldsIndexLock(*mUser, index));
    mLocks.mCalls.clear();
    EXPECT_TRUE(transaction.DropIndexLocks());
    EXPECT_TRUE(transaction.GetIndexLocks().empty());
    ASSERT_EQ(2u, mLocks.mCalls.size());
    for (const auto& call : mLocks.mCalls) {
        EXPECT_EQ("unlock", call.what);
        EXPECT_EQ(DBLockManager::kSharedEdit, call.type);
    }
    EXPECT_FALSE(transaction.DropIndexLocks()) << "nothing left to give back";
}

TEST_F(TransactionArea, AnEmptyCommitAndAnAbortLeaveNothingHeld) {
    DBTransaction transaction;
    EXPECT_EQ(0, transaction.Commit(nullptr, false, false)) << "an empty transaction commits at once";
    transaction.AddRow(Cursor(1), DBTransaction::kRowStateOpen, true);
    EXPECT_EQ(2, transaction.GetRowState(Cursor(1)));
    const uint32_t id = transaction.GetId();
    transaction.Abort();
    EXPECT_TRUE(transaction.IsEmpty());
    EXPECT_NE(id, transaction.GetId());
    EXPECT_EQ(0u, mSession.GetTransactionCount());
}

TEST_F(TransactionArea, IsLockingFollowsTheCursorsSwitches) {
    DBTransaction transaction;
    DBRecordCursor cursor = Cursor(1);
    EXPECT_TRUE(transaction.IsLocking(cursor));
    cursor.SetAccessFlags(DBCursor::kCursorNoRecordLocks);
    EXPECT_FALSE(transaction.IsLocking(cursor));
}

}  // namespace
}  // namespace Quarn
