// The index nested-loop join of a parent record's field into a child field's value index,
// per operator, against SQLite's answer to the same comparison over the same values (the
// join's rules: several lines are several values, a value the child type cannot hold
// matches nothing but differs from everything, not equal keeps children without a value);
// repetitions all or one; and the nearest-value search of a lookup against ORDER BY ...
// LIMIT 1.

#include "DBEngine/Find/ZRBINLJoinIter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DBEngine/Find/ZRBCursorIter.h"
#include "DBEngine/Find/ZRBOneRowCursorIter.h"
#include "DBEngine/Find/ZRBQueryEnv.h"
#include "DBEngine/Find/ZRBRidListResultIter.h"
#include "DBEngine/Find/tests/JoinReference.h"
#include "DBEngine/Find/tests/JoinTestSupport.h"
#include "DBEngine/Sets/DBBitmap.h"
#include "DBEngine/Sets/DBIndexSet.h"
#include "DBEngine/Sets/DBMetaTree.h"
#include "DBEngine/Sets/DBRecordSet.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/Tree/HPageLayer.h"
#include "Support/Runtime/Task.h"
#include "Support/Text/TextIterator.h"

namespace Quarn::TransactionTest {
namespace {

unsigned RandomSeed() {
    const char* given = std::getenv("QX_SEED");
    // A fixed seed unless QX_SEED replays or tries another, so a verdict never rests on luck.
    return given ? unsigned(std::strtoul(given, nullptr, 10)) : 20261219u;
}

class JoinIters : public Joins {
protected:
    // The chain a lookup builds: the parent record, the join into the child field, the
    // child ids collected.
    struct Chain {
        Chain(JoinIters& test, uint64_t parent, DBJoinPred::Type op, uint64_t parentField, uint64_t childField,
              short repetition, bool single)
            : cursor(*test.mUser, Key5(kTableA), Rid(parent)),
              env(*test.mUser, nullptr, nullptr, true),
              node(test.mUser->GetTempFile()),
              result(node, KBegin, false) {
            env.AppendIterator(new ZRB::OneRowCursorIter(env, &cursor));
            join = new ZRB::INLJoinIter(env, 1, 0, DBFieldSpec(Key5(kTableA), Key5(parentField), repetition),
                                        DBFieldSpec(Key5(kTableB), Key5(childField), 1));
            join->SetJoinOp(op);
            join->mSingleRepetition = single;
            env.AppendIterator(join);
            env.AppendIterator(new ZRB::RidListResultIter(env, 2, 1, result));
        }
        DBRecordCursor cursor;
        ZRB::QueryEnv env;
        HBTempPosition node;
        DBRidList result;
        ZRB::INLJoinIter* join = nullptr;
    };

    DBError Join(uint64_t parent, DBJoinPred::Type op, uint64_t parentField, uint64_t childField, Ids& ids,
                 short repetition = 1, bool single = false) {
        Chain chain(*this, parent, op, parentField, childField, repetition, single);
        EXPECT_EQ(0, int(chain.join->Status()));
        const DBError error = chain.env.Execute(mTask);
        ids = IdsOf(&chain.result);
        return error;
    }

    Task mTask{138, 0, 0, 0};
};

TEST_F(JoinIters, EachOperatorJoinsAsSQLiteAnswers) {
    const unsigned seed = RandomSeed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays it)");
    std::mt19937 random(seed);
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    const char* words[] = {"apple", "pear", "plum", "fig"};
    Reference reference;
    constexpr uint64_t kParents = 10, kChildren = 40;
    for (uint64_t c = 101; c <= 100 + kChildren; ++c) {
        std::map<uint64_t, std::string> values;
        reference.Exec("INSERT INTO child VALUES (" + std::to_string(c) + ")");
        for (uint64_t field : {kA, kB}) {
            const int roll = pick(10);
            if (roll == 0) continue;
            const bool invalid = roll == 1;
            const std::string value = invalid ? "?" : std::to_string(pick(7));
            values[field] = value;
            reference.Value("cv", c, field, value, true, !invalid);
        }
        if (pick(5) != 0) {
            values[kWord] = words[pick(4)];
            reference.Value("cv", c, kWord, values[kWord], false, true);
        }
        values[kRequired] = "r";
        Seed(kTableB, c, values);
    }
    for (uint64_t p = 1; p <= kParents; ++p) {
        std::map<uint64_t, std::string> values;
        for (uint64_t field : {kA, kB}) {
            // None, one or three lines (a line repeated now and then), a line sometimes no number.
            const int lines = pick(4) == 0 ? 0 : pick(2) ? 1 : 3;
            std::string text, last;
            for (int line = 0; line < lines; ++line) {
                const bool invalid = pick(8) == 0;
                std::string value = invalid ? "?" : std::to_string(pick(7));
                if (line == 2 && pick(2)) value = last;
                text += (line ? "\r" : "") + value;
                reference.Value("pv", p, field, value, true, value != "?");
                last = value;
            }
            if (!text.empty()) values[field] = text;
        }
        if (pick(4) != 0) {
            values[kWord] = words[pick(4)];
            reference.Value("pv", p, kWord, values[kWord], false, true);
        }
        Seed(kTableA, p, values);
    }
    int matched = 0;  // probes that found children: the comparison is not empty-handed
    for (int op = 0; op <= 5; ++op) {
        for (const auto& [parentField, childField] :
             {std::pair{kA, kA}, std::pair{kA, kB}, std::pair{kB, kA}, std::pair{kWord, kWord}}) {
            if (childField == kWord && op != DBJoinPred::kEqual && op != DBJoinPred::kNotEqual) continue;
            for (uint64_t p = 1; p <= kParents; ++p) {
                SCOPED_TRACE("child." + std::to_string(childField) + " " + SqlOperator(DBJoinPred::Type(op)) +
                             " parent." + std::to_string(parentField) + ", parent " + std::to_string(p));
                const RefIds expected =
                    reference.Related(p, {{DBJoinPred::Type(op), childField, parentField}}, kGlobal);
                Ids ids;
                ASSERT_EQ(0, int(Join(p, DBJoinPred::Type(op), parentField, childField, ids)));
                EXPECT_EQ(Show(expected), Show(ids));
                matched += !ids.empty();
            }
        }
    }
    EXPECT_GT(matched, 80);
}

// Numbers spelled every way a person types them (plain digits, leading zeros, points,
// signs, separators, exponents, letters, spaces, digits past what a key holds, several
// lines) joined into children spelled the same ways: each parent reaches the records of
// the index entries its lines' keys name, each key made from the line read on its own
// (the line's text read with the file's rules), as the lines of any value are read.
TEST_F(JoinIters, NumbersInEverySpellingReachTheEntriesOfTheirLinesKeys) {
    const unsigned seed = RandomSeed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays it)");
    std::mt19937 random(seed);
    const std::vector<std::string> spellings = {
        "7", "007", "7.0", "7.50", "7.5", "-7", "-0", "0", "0.0", "00", "7.", ".5", "0.5", "1,000", "1000", "1.000",
        "7e1", "70", " 7", "7 ", "+7", "12abc", "abc", "-", ".", "1.2.3", "7\r70", "70\r7", "7\r7", "\r7",
        "123456789012345678901234567890", "-12345678901234567890.5", "99999999999999999999", "1e400", "$7"};
    const Locale& locale = mUser->GetLocale();
    const International* rules = locale.GetInternational();
    ASSERT_NE(nullptr, rules);
    constexpr uint64_t kChildren = 160;
    const uint64_t parents = spellings.size();
    for (uint64_t c = 101; c < 101 + kChildren; ++c) {
        std::map<uint64_t, std::string> values;
        if (random() % 8 != 0) values[kA] = spellings[random() % spellings.size()];
        values[kRequired] = "r";
        Seed(kTableB, c, values);
    }
    for (uint64_t p = 1; p <= parents; ++p) Seed(kTableA, p, {{kA, spellings[p - 1]}});
    // The join's first run builds the children's index; the model reads its entries after.
    Ids first;
    ASSERT_EQ(0, int(Join(1, DBJoinPred::kEqual, kA, kA, first)));
    DBIndexSetPtr index;
    ASSERT_EQ(0, int(index.Reset(*mUser, Key5(kTableB), Key5(kA))));
    const DBIndexCursor reader(index);
    int reached = 0;
    for (uint64_t p = 1; p <= parents; ++p) {
        const std::string& spelling = spellings[p - 1];
        SCOPED_TRACE("parent " + std::to_string(p) + " \"" + spelling + "\"");
        DBData value;
        ASSERT_EQ(0, int(value.SetAsText(spelling, locale, kDBNumber)));
        value.Translate(nullptr, kDBNumber, locale);
        Ids expected;
        TextIterator lines(value.GetAsText(), locale);
        TextBuffer line;
        while (lines.GetNextValue()) {
            if (!lines.GetValue(line)) continue;
            HBKey<255> key{std::in_place, 0};
            DBMetaTree::MakeSortIndexKey(key, lines, kDBNumber, rules, DBMetaTree::kValueKey, false, 0);
            // A line the number cannot hold matches nothing.
            if (key == DBMetaTree::KInvalidEntry) continue;
            std::vector<uint64_t> ids;
            if (reader.ReadEntryIds(key, 100000, ids) >= 0) expected.insert(ids.begin(), ids.end());
        }
        Ids ids;
        ASSERT_EQ(0, int(Join(p, DBJoinPred::kEqual, kA, kA, ids)));
        EXPECT_EQ(Show(expected), Show(ids));
        reached += !ids.empty();
    }
    EXPECT_GT(reached, int(parents) / 2);
}

// An exact probe reads a short entry's ids straight into memory and copies a long one
// (more than the join keeps in memory); a row of several lines merges the entries of each.
// Every mix of short, long, missing and repeated lines against SQLite.
TEST_F(JoinIters, ShortAndLongEntriesJoinAlikeInEveryMixOfLines) {
    Reference reference;
    // Value 1 is held by 300 children, 2 by five, 3 by one; 4 by none.
    uint64_t c = 101;
    auto child = [&](const std::string& value) {
        reference.Exec("INSERT INTO child VALUES (" + std::to_string(c) + ")");
        reference.Value("cv", c, kA, value, true, true);
        Seed(kTableB, c, {{kA, value}, {kRequired, "r"}});
        ++c;
    };
    for (int k = 0; k < 300; ++k) child(k % 60 == 7 ? "2" : "1");
    child("3");
    const std::vector<std::vector<std::string>> rows = {
        {"1"}, {"2"}, {"3"}, {"4"}, {"2", "1"}, {"1", "2"}, {"4", "2"}, {"2", "2"}, {"3", "4", "2"}, {"1", "1", "3"},
        {"?", "2"}, {"2", "?"}};
    uint64_t p = 1;
    for (const auto& lines : rows) {
        std::string text;
        for (size_t k = 0; k < lines.size(); ++k) {
            text += (k ? "\r" : "") + lines[k];
            reference.Value("pv", p, kA, lines[k], true, lines[k] != "?");
        }
        Seed(kTableA, p, {{kA, text}});
        ++p;
    }
    for (uint64_t parent = 1; parent < p; ++parent) {
        SCOPED_TRACE("parent " + std::to_string(parent));
        const RefIds expected = reference.Related(parent, {{DBJoinPred::kEqual, kA, kA}}, kGlobal);
        Ids ids;
        ASSERT_EQ(0, int(Join(parent, DBJoinPred::kEqual, kA, kA, ids)));
        EXPECT_EQ(Show(expected), Show(ids));
        // The same row joined twice in a row by one chain answers the same.
        Chain chain(*this, parent, DBJoinPred::kEqual, kA, kA, 1, false);
        ASSERT_EQ(0, int(chain.env.Execute(mTask)));
        ASSERT_EQ(0, int(chain.env.Execute(mTask)));
        EXPECT_EQ(Show(expected), Show(IdsOf(&chain.result)));
    }
}

// Repetitions 1 and 2 hold values: both are probed, or with a single repetition only the
// one the field reference names.
TEST_F(JoinIters, EveryRepetitionHoldingDataIsJoinedUnlessOneIsAsked) {
    Seed(kTableA, 1, {});
    PutRepetition(kTableA, 1, kRepeated, 1, "3");
    PutRepetition(kTableA, 1, kRepeated, 2, "5\r3");
    for (uint64_t c = 11; c <= 16; ++c) Seed(kTableB, c, {{kA, std::to_string(c - 10)}, {kRequired, "r"}});
    Reference reference;
    for (uint64_t c = 11; c <= 16; ++c) {
        reference.Exec("INSERT INTO child VALUES (" + std::to_string(c) + ")");
        reference.Value("cv", c, kA, std::to_string(c - 10), true, true);
    }
    // Field 60 + r: repetition r alone; field kRepeated: both.
    for (const auto& [field, value] : {std::pair{kRepeated, "3"}, std::pair{kRepeated, "5"}, std::pair{kRepeated, "3"},
                                       std::pair{uint64_t(61), "3"}, std::pair{uint64_t(62), "5"},
                                       std::pair{uint64_t(62), "3"}})
        reference.Value("pv", 1, field, value, true, true);
    struct Case {
        DBJoinPred::Type op;
        short repetition;
        bool single;
        uint64_t referenceField;
    };
    const Case cases[] = {
        {DBJoinPred::kEqual, 1, false, kRepeated},   {DBJoinPred::kEqual, 1, true, 61},
        {DBJoinPred::kEqual, 2, true, 62},           {DBJoinPred::kNotEqual, 1, false, kRepeated},
        {DBJoinPred::kNotEqual, 2, true, 62},        {DBJoinPred::kGreater, 1, true, 61},
        {DBJoinPred::kLessOrEqual, 1, false, kRepeated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.op)) + " repetition " + std::to_string(c.repetition) +
                     (c.single ? " alone" : " and on"));
        Ids ids;
        ASSERT_EQ(0, int(Join(1, c.op, kRepeated, kA, ids, c.repetition, c.single)));
        EXPECT_EQ(Show(reference.Related(1, {{c.op, kA, c.referenceField}}, kGlobal)), Show(ids));
    }
}

// After a run, the nearest value below or above the parent's, the smallest id of the
// records holding it, among the candidates when given: SQLite's ORDER BY v LIMIT 1 over
// the children's valid values.
TEST_F(JoinIters, ALookupFindsTheNearestValueAsOrderByLimit1) {
    const unsigned seed = RandomSeed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays it)");
    std::mt19937 random(seed);
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    Reference reference;
    for (uint64_t c = 101; c <= 140; ++c) {
        const int roll = pick(10);
        std::map<uint64_t, std::string> values{{kRequired, "r"}};
        if (roll > 0) {
            const bool invalid = roll == 1;
            values[kA] = invalid ? "?" : std::to_string(pick(12) * 2);
            reference.Value("cv", c, kA, values[kA], true, !invalid);
        }
        Seed(kTableB, c, values);
    }
    for (uint64_t p = 1; p <= 30; ++p) Seed(kTableA, p, {{kA, std::to_string(int(p) - 3)}});
    int found = 0;
    for (uint64_t p = 1; p <= 30; ++p) {
        Chain chain(*this, p, DBJoinPred::kEqual, kA, kA, 1, false);
        ASSERT_EQ(0, int(chain.env.Execute(mTask)));
        for (uint8_t type : {uint8_t(1), uint8_t(2)}) {
            for (bool withCandidates : {false, true}) {
                std::string in;
                DBRidList candidates(chain.node, HBKey<3>(7), false);
                candidates.Clear();
                if (withCandidates) {
                    for (uint64_t c = 101; c <= 140; ++c)
                        if (pick(3) == 0) {
                            candidates.Add(Rid(c));
                            in += (in.empty() ? "" : ",") + std::to_string(c);
                        }
                }
                const std::string x = std::to_string(int(p) - 3);
                const std::string sql = "SELECT id FROM cv WHERE f=" + std::to_string(kA) + " AND valid=1 AND v " +
                                        (type == 1 ? "< " + x + " ORDER BY v DESC" : "> " + x + " ORDER BY v") +
                                        (withCandidates ? "" : "") + ", id LIMIT 1";
                const std::string restricted =
                    withCandidates ? "SELECT id FROM cv WHERE f=" + std::to_string(kA) + " AND valid=1 AND id IN (" +
                                         in + ") AND v " +
                                         (type == 1 ? "< " + x + " ORDER BY v DESC" : "> " + x + " ORDER BY v") +
                                         ", id LIMIT 1"
                                   : sql;
                const RefIds expected = reference.Select(restricted);
                SCOPED_TRACE("parent value " + x + (type == 1 ? " next lower" : " next higher") +
                             (withCandidates ? " among " + in : ""));
                HBSerialKey<9> rid(999);
                const DBError error = chain.env.Lookup(type, withCandidates ? &candidates : nullptr, rid, mTask);
                if (expected.empty()) {
                    EXPECT_EQ(401, int(error));
                    EXPECT_EQ(999u, rid.GetSerialKeyValue());
                } else {
                    ASSERT_EQ(0, int(error));
                    EXPECT_EQ(*expected.begin(), rid.GetSerialKeyValue());
                    ++found;
                }
            }
        }
    }
    EXPECT_GT(found, 40);
}

// Re-targeted at another pair of fields between runs, the join probes the new inner
// field's index, built when missing, and a result list swapped in takes the new rows.
TEST_F(JoinIters, AReinitializedJoinProbesTheNewPairOfFields) {
    Seed(kTableA, 1, {{kA, "2"}, {kB, "5"}});
    for (uint64_t c = 11; c <= 16; ++c)
        Seed(kTableB, c, {{kA, std::to_string(c - 10)}, {kB, std::to_string(16 - c)}, {kRequired, "r"}});
    Chain chain(*this, 1, DBJoinPred::kEqual, kA, kA, 1, false);
    ASSERT_EQ(0, int(chain.env.Execute(mTask)));
    EXPECT_EQ(Show({12}), Show(IdsOf(&chain.result)));
    chain.join->ReInitialize(chain.env, DBFieldSpec(Key5(kTableA), Key5(kB), 1),
                             DBFieldSpec(Key5(kTableB), Key5(kB), 1));
    chain.join->SetJoinOp(DBJoinPred::kLess);
    ASSERT_EQ(0, int(chain.join->Status()));
    DBRidList second(chain.node, HBKey<3>(9), false);
    static_cast<ZRB::RidListResultIter*>(chain.env.mIterators[2])->mResult = &second;
    ASSERT_EQ(0, int(chain.env.Execute(mTask)));
    // kB of 12 to 16 is 4 to 0: below 5 all of them.
    EXPECT_EQ(Show({12, 13, 14, 15, 16}), Show(IdsOf(&second)));
    EXPECT_EQ(Show({12}), Show(IdsOf(&chain.result)));
}

// Passes each row of the chain on once and adds its record id to a list as the row comes,
// one id at a time.
class RowByRow : public ZRB::QueryIter {
public:
    RowByRow(ZRB::QueryEnv& env, uint16_t position, uint16_t cursorIndex, DBAbstractRidList& list)
        : QueryIter(env, KUnknown, position), mCursorIndex(cursorIndex), mList(&list) {}
    bool Reset(Task&, DBError&) override {
        EXPECT_EQ(0, int(mList->Add(mEnv->mCursors[mCursorIndex]->mCursor->GetRowKey())));
        mPass = true;
        return true;
    }
    bool Next(Task&, DBError&) override { return std::exchange(mPass, false); }
    uint16_t mCursorIndex;
    DBAbstractRidList* mList;
    bool mPass = false;
};

// Many parents joined at once: the children their rows reach, gathered and joined to the
// result at the end, are those the rows add one by one as they come, SQLite's union of the
// parents' joins, and, for a run stopped part way, the ids of the rows before the stop.
TEST_F(JoinIters, ARunsGatheredIdsAreThoseItsRowsAddOneByOne) {
    std::mt19937 random(RandomSeed());
    Reference reference;
    // Value 0 is held by 300 children (an entry the join copies rather than keeps in memory).
    for (uint64_t c = 101; c <= 900; ++c) {
        const std::string value = std::to_string(c <= 400 ? 0 : random() % 97);
        reference.Exec("INSERT INTO child VALUES (" + std::to_string(c) + ")");
        reference.Value("cv", c, kA, value, true, true);
        Seed(kTableB, c, {{kA, value}, {kRequired, "r"}});
    }
    constexpr uint64_t kParents = 120;
    for (uint64_t p = 1; p <= kParents; ++p) {
        std::string text;
        for (unsigned line = 0, lines = 1 + random() % 3; line < lines; ++line) {
            const std::string value = std::to_string(random() % 110);
            text += (line ? "\r" : "") + value;
            reference.Value("pv", p, kA, value, true, true);
        }
        Seed(kTableA, p, {{kA, text}});
    }
    RefIds expected;
    for (uint64_t p = 1; p <= kParents; ++p) {
        const RefIds one = reference.Related(p, {{DBJoinPred::kEqual, kA, kA}}, kGlobal);
        expected.insert(one.begin(), one.end());
    }
    ASSERT_GT(expected.size(), 400u);
    for (int stopAfter : {-1, 0, 7, 60}) {
        SCOPED_TRACE("stopped after " + std::to_string(stopAfter));
        DBRecordSetPtr parents;
        ASSERT_EQ(0, int(parents.Reset(*mUser, Key5(kTableA))));
        HBTempPosition node(mUser->GetTempFile());
        DBRidList result(node, KBegin, false), oneByOne(node, KIndex, false);
        result.Add(Rid(5));  // a list that held ids before keeps them
        ZRB::QueryEnv env(*mUser, nullptr, nullptr, true);
        env.AppendIterator(new ZRB::CursorIter(env, DBRowSetPtr(parents.Get()), 0));
        auto* join = new ZRB::INLJoinIter(env, 1, 0, DBFieldSpec(Key5(kTableA), Key5(kA), 1),
                                          DBFieldSpec(Key5(kTableB), Key5(kA), 1));
        join->SetJoinOp(DBJoinPred::kEqual);
        env.AppendIterator(join);
        env.AppendIterator(new RowByRow(env, 2, 1, oneByOne));
        env.AppendIterator(new ZRB::RidListResultIter(env, 3, 1, result));
        StoppingHandler stopper(stopAfter);
        Task task(138, 1, 0, 0, stopAfter < 0 ? nullptr : &stopper);
        task.Begin();
        const DBError error = env.Execute(task);
        task.End();
        EXPECT_EQ(stopAfter < 0 ? 0 : 1, int(error));
        oneByOne.Add(Rid(5));
        EXPECT_EQ(Show(IdsOf(&oneByOne)), Show(IdsOf(&result)));
        EXPECT_EQ(oneByOne.GetCount(), result.GetCount());
        if (stopAfter < 0) {
            RefIds all = expected;
            all.insert(5);
            EXPECT_EQ(Show(all), Show(IdsOf(&result)));
        } else {
            EXPECT_LT(IdsOf(&result).size(), expected.size());
        }
        // The same chain run again answers the same.
        if (stopAfter < 0) {
            result.Clear();
            ASSERT_EQ(0, int(env.Execute(mTask)));
            EXPECT_EQ(Show(expected), Show(IdsOf(&result)));
        }
    }
}

// The (parent, child) pairs of a run, in the order the join delivers them.
class Pairs : public ZRB::QueryIter {
public:
    Pairs(ZRB::QueryEnv& env, uint16_t position) : QueryIter(env, KUnknown, position) {}
    bool Reset(Task&, DBError&) override {
        uint64_t parent = 0, child = 0;
        EXPECT_TRUE(DBBitmap::RidValue(mEnv->mCursors[0]->mCursor->GetRowKey(), parent));
        EXPECT_TRUE(DBBitmap::RidValue(mEnv->mCursors[1]->mCursor->GetRowKey(), child));
        mSeen.emplace_back(parent, child);
        mPass = true;
        return true;
    }
    bool Next(Task&, DBError&) override { return std::exchange(mPass, false); }
    std::vector<std::pair<uint64_t, uint64_t>> mSeen;
    bool mPass = false;
};

// One join over every parent, row after row, of numbers and of texts (values held by many
// children, by one, by none; empty fields; lines the child type cannot hold; lines repeated):
// each parent's children are SQLite's, delivered parent by parent in record order and each
// parent's in id order; the same chain run again answers the same.
TEST_F(JoinIters, ARunOverEveryParentDeliversEachRowsChildrenInOrderAsSQLiteRelatesThem) {
    const unsigned seed = RandomSeed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays it)");
    std::mt19937 random(seed);
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    const char* words[] = {"apple", "pear", "plum", "fig", "kiwi", "lime", "date", "quince"};
    Reference reference;
    // Number 0 is held by 300 children (an entry copied rather than kept in memory).
    constexpr uint64_t kChildren = 700, kParents = 160;
    for (uint64_t c = 101; c < 101 + kChildren; ++c) {
        std::map<uint64_t, std::string> values;
        reference.Exec("INSERT INTO child VALUES (" + std::to_string(c) + ")");
        if (c < 401 || pick(9) != 0) {
            const bool invalid = c >= 401 && pick(12) == 0;
            values[kA] = invalid ? "?" : c < 401 ? "0" : std::to_string(pick(60));
            reference.Value("cv", c, kA, values[kA], true, !invalid);
        }
        if (pick(6) != 0) {
            values[kWord] = words[pick(6)];  // the last two words no child holds
            reference.Value("cv", c, kWord, values[kWord], false, true);
        }
        values[kRequired] = "r";
        Seed(kTableB, c, values);
    }
    for (uint64_t p = 1; p <= kParents; ++p) {
        std::map<uint64_t, std::string> values;
        for (uint64_t field : {kA, kWord}) {
            const int lines = pick(5) == 0 ? 0 : pick(3) ? 1 : 2 + pick(2);
            std::string text, last;
            for (int line = 0; line < lines; ++line) {
                std::string value = field == kWord ? words[pick(8)]
                                    : pick(10) == 0 ? "?"
                                    : pick(40) == 0 ? "0"
                                                    : std::to_string(pick(80));
                if (line > 0 && pick(3) == 0) value = last;
                text += (line ? "\r" : "") + value;
                reference.Value("pv", p, field, value, field == kA, value != "?");
                last = value;
            }
            if (!text.empty()) values[field] = text;
        }
        Seed(kTableA, p, values);
    }
    for (uint64_t field : {kA, kWord}) {
        SCOPED_TRACE(field == kA ? "numbers" : "texts");
        std::vector<std::pair<uint64_t, uint64_t>> expected;
        for (uint64_t p = 1; p <= kParents; ++p)
            for (uint64_t c : reference.Related(p, {{DBJoinPred::kEqual, field, field}}, kGlobal))
                expected.emplace_back(p, c);
        ASSERT_GT(expected.size(), kParents);
        DBRecordSetPtr parents;
        ASSERT_EQ(0, int(parents.Reset(*mUser, Key5(kTableA))));
        ZRB::QueryEnv env(*mUser, nullptr, nullptr, true);
        env.AppendIterator(new ZRB::CursorIter(env, DBRowSetPtr(parents.Get()), 0));
        auto* join = new ZRB::INLJoinIter(env, 1, 0, DBFieldSpec(Key5(kTableA), Key5(field), 1),
                                          DBFieldSpec(Key5(kTableB), Key5(field), 1));
        join->SetJoinOp(DBJoinPred::kEqual);
        env.AppendIterator(join);
        auto* pairs = new Pairs(env, 2);
        env.AppendIterator(pairs);
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            pairs->mSeen.clear();
            ASSERT_EQ(0, int(env.Execute(mTask)));
            EXPECT_EQ(expected, pairs->mSeen);
        }
    }
}

// A run over many parents, their values in strides as a table's rows give them, into a
// children's index of several levels whose long entries fill many index pages (so that a
// probe's descent may start below the root and keys fall at those pages' edges), again
// after each time another session has filed and dropped children: every run pairs parents
// and children as SQLite relates them.
TEST_F(JoinIters, ARunIntoAnIndexOfSeveralLevelsPairsAsSQLiteAcrossAnotherSessionsChanges) {
    const unsigned seed = RandomSeed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays it)");
    std::mt19937 random(seed);
    constexpr uint64_t kFirstChild = 1001, kChildren = 6000, kParents = 800, kValues = 3000;
    // Words of one case, of letters and digits: equal as the index compares them and as
    // SQLite does.
    const auto word = [](uint64_t n) {
        std::string text = "w" + std::to_string(100000 + n);
        for (int i = 0; i < 60; ++i) text += char('a' + (n * 7 + uint64_t(i)) % 26);
        return text;
    };
    Reference reference;
    reference.Exec("CREATE INDEX cv_v ON cv(f, v)");
    std::map<uint64_t, std::string> childValue;
    for (uint64_t c = kFirstChild; c < kFirstChild + kChildren; ++c) {
        childValue[c] = word(random() % kValues);
        Seed(kTableB, c, {{kWord, childValue[c]}, {kRequired, "r"}});
        reference.Value("cv", c, kWord, childValue[c], false, true);
    }
    for (uint64_t p = 1; p <= kParents; ++p) {
        const std::string value = word(p * 37 % (kValues + 100));  // some no child holds
        Seed(kTableA, p, {{kWord, value}});
        reference.Value("pv", p, kWord, value, false, true);
    }
    DBRecordSetPtr parents;
    ASSERT_EQ(0, int(parents.Reset(*mUser, Key5(kTableA))));
    ZRB::QueryEnv env(*mUser, nullptr, nullptr, true);
    env.AppendIterator(new ZRB::CursorIter(env, DBRowSetPtr(parents.Get()), 0));
    auto* join = new ZRB::INLJoinIter(env, 1, 0, DBFieldSpec(Key5(kTableA), Key5(kWord), 1),
                                      DBFieldSpec(Key5(kTableB), Key5(kWord), 1));
    join->SetJoinOp(DBJoinPred::kEqual);
    env.AppendIterator(join);
    auto* pairs = new Pairs(env, 2);
    env.AppendIterator(pairs);
    ASSERT_EQ(0, int(env.Execute(mTask)));  // the first run builds the children's index
    HFrame* top = HBEngine::sEngine->PinPage(0, mStorage.get(), 1, 0, nullptr);
    ASSERT_NE(top, nullptr);
    const unsigned rootLevel = PageOf(*top).Level();
    HBEngine::sEngine->UnpinPage(0, top, false);
    ASSERT_GE(rootLevel, 2u);

    DBSession otherSession{8};
    FieldTest::TestFileUser other(Locale(Locale::kEnglish), &otherSession, mFile.get());
    other.AddReference();
    SetTest::StoredTableProxy otherProxy(other, Key5(kTableB));
    other.mProxy = &otherProxy;
    DBIndexSetPtr theirs;
    ASSERT_EQ(0, int(theirs.Reset(other, Key5(kTableB), Key5(kWord))));
    ASSERT_TRUE(theirs && theirs->GetIndexTree());
    std::map<uint64_t, bool> filed;
    for (uint64_t c = kFirstChild; c < kFirstChild + kChildren; ++c) filed[c] = true;
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        std::vector<std::pair<uint64_t, uint64_t>> expected;
        for (uint64_t both : reference.Select("SELECT pv.id * 100000 + cv.id FROM pv JOIN cv ON cv.f = pv.f AND "
                                              "cv.v = pv.v WHERE pv.f = " + std::to_string(kWord)))
            expected.emplace_back(both / 100000, both % 100000);
        ASSERT_GT(expected.size(), kParents / 2);
        pairs->mSeen.clear();
        ASSERT_EQ(0, int(env.Execute(mTask)));
        ASSERT_EQ(expected, pairs->mSeen);
        // Children dropped from their entries and filed again, entries left empty among them.
        const DBLockUser holder(other, 0);
        HBPosition root;
        ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        for (int change = 0; change < 300; ++change) {
            const uint64_t c = kFirstChild + random() % kChildren;
            Path path{std::in_place, 0};
            path.Concat(Key5(kTableB), KItems, Rid(c));
            HBPosition record(root, path);
            theirs->IndexAddOrRemove(record, Rid(c), holder, !filed[c]);
            filed[c] = !filed[c];
            if (filed[c]) reference.Value("cv", c, kWord, childValue[c], false, true);
            else reference.Exec("DELETE FROM cv WHERE id = " + std::to_string(c));
        }
    }
    theirs = DBIndexSetPtr();
    otherProxy.ClearIndexSets();
    other.mProxy = nullptr;
}

// Another session's thread files and drops the children of one value again and again
// (their index entry made and dropped each time) while one join runs over many parents,
// row after row: a parent of a value left alone always reaches exactly its children, one of
// the churned value some of the churned children in id order, and one of a value no child
// ever held none; parents come in record order.
TEST_F(JoinIters, AJoinBesideAnotherSessionsIndexWritesAnswersForTheEntriesLeftAlone) {
    constexpr uint64_t kKeptFirst = 201, kKept = 3, kChurnedFirst = 301, kChurned = 40, kParents = 60;
    for (uint64_t c = kKeptFirst; c < kKeptFirst + kKept; ++c) Seed(kTableB, c, {{kA, "50"}, {kRequired, "r"}});
    for (uint64_t c = kChurnedFirst; c < kChurnedFirst + kChurned; ++c)
        Seed(kTableB, c, {{kA, "60"}, {kRequired, "r"}});
    const char* values[] = {"50", "60", "70"};
    for (uint64_t p = 1; p <= kParents; ++p) Seed(kTableA, p, {{kA, values[p % 3]}});
    DBRecordSetPtr parents;
    ASSERT_EQ(0, int(parents.Reset(*mUser, Key5(kTableA))));
    ZRB::QueryEnv env(*mUser, nullptr, nullptr, true);
    env.AppendIterator(new ZRB::CursorIter(env, DBRowSetPtr(parents.Get()), 0));
    auto* join =
        new ZRB::INLJoinIter(env, 1, 0, DBFieldSpec(Key5(kTableA), Key5(kA), 1), DBFieldSpec(Key5(kTableB), Key5(kA), 1));
    join->SetJoinOp(DBJoinPred::kEqual);
    env.AppendIterator(join);
    auto* pairs = new Pairs(env, 2);
    env.AppendIterator(pairs);
    // The first run builds the children's index.
    ASSERT_EQ(0, int(env.Execute(mTask)));
    ASSERT_EQ(size_t(kParents / 3 * (kKept + kChurned)), pairs->mSeen.size());

    DBSession otherSession{8};
    FieldTest::TestFileUser other(Locale(Locale::kEnglish), &otherSession, mFile.get());
    other.AddReference();
    SetTest::StoredTableProxy otherProxy(other, Key5(kTableB));
    other.mProxy = &otherProxy;
    DBIndexSetPtr theirs;
    ASSERT_EQ(0, int(theirs.Reset(other, Key5(kTableB), Key5(kA))));
    ASSERT_TRUE(theirs && theirs->GetIndexTree());
    std::atomic<bool> done{false};
    std::thread writer([&] {
        const DBLockUser holder(other, 0);
        HBPosition root;
        EXPECT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        for (int round = 0; round < 8; ++round)
            for (bool add : {false, true})
                for (uint64_t c = kChurnedFirst; c < kChurnedFirst + kChurned; ++c) {
                    Path path{std::in_place, 0};
                    path.Concat(Key5(kTableB), KItems, Rid(c));
                    HBPosition record(root, path);
                    theirs->IndexAddOrRemove(record, Rid(c), holder, add);
                }
        done = true;
    });
    int runs = 0, wrong = 0;
    while (!done.load() || runs < 10) {
        ++runs;
        pairs->mSeen.clear();
        if (env.Execute(mTask) != 0) ++wrong;
        std::pair<uint64_t, uint64_t> last{0, 0};
        std::map<uint64_t, int> kept;
        for (const auto& pair : pairs->mSeen) {
            const auto [parent, child] = pair;
            if (pair <= last) ++wrong;  // parents in order, each parent's children in order
            last = pair;
            if (parent % 3 == 0) {
                ++kept[parent];
                if (child < kKeptFirst || child >= kKeptFirst + kKept) ++wrong;
            } else if (parent % 3 != 1 || child < kChurnedFirst || child >= kChurnedFirst + kChurned) {
                ++wrong;
            }
        }
        if (kept.size() != kParents / 3) ++wrong;
        for (const auto& [parent, count] : kept)
            if (count != int(kKept)) ++wrong;
    }
    writer.join();
    EXPECT_EQ(0, wrong) << "of " << runs << " runs";
    // Every churned child is filed again: every parent reaches its children.
    pairs->mSeen.clear();
    ASSERT_EQ(0, int(env.Execute(mTask)));
    EXPECT_EQ(size_t(kParents / 3 * (kKept + kChurned)), pairs->mSeen.size());
    theirs = DBIndexSetPtr();
    otherProxy.ClearIndexSets();
    other.mProxy = nullptr;
}

// The rows of every cursor before it, one row of the chain at a time.
class Rows : public ZRB::QueryIter {
public:
    Rows(ZRB::QueryEnv& env, uint16_t position) : QueryIter(env, KUnknown, position) {}
    bool Reset(Task&, DBError&) override {
        std::vector<uint64_t> row;
        for (uint16_t c = 0; c < mPosition; ++c) {
            uint64_t id = 0;
            EXPECT_TRUE(DBBitmap::RidValue(mEnv->mCursors[c]->mCursor->GetRowKey(), id));
            row.push_back(id);
        }
        mSeen.push_back(std::move(row));
        mPass = true;
        return true;
    }
    bool Next(Task&, DBError&) override { return std::exchange(mPass, false); }
    std::vector<std::vector<uint64_t>> mSeen;
    bool mPass = false;
};

// Runs over every parent whose cursor copies records ahead only as far as the chain reads
// them deliver exactly the rows, in the same order, of runs whose cursor copies them whole:
// joins reading one field of each parent (a number, a long text), two joins reading two,
// parents without the field read, with long texts past it, and another session's writes
// into the parents between the runs (values changed, fields dropped, texts grown long).
TEST_F(JoinIters, ARunCopyingAheadOnlyTheFieldsItReadsDeliversTheRowsOfOneCopyingThemWhole) {
    const unsigned seed = RandomSeed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays it)");
    std::mt19937 random(seed);
    constexpr uint64_t kFirstChild = 5001, kChildren = 900, kParents = 1500, kValues = 400, kWords = 60;
    const auto word = [](uint64_t n, size_t length) {
        std::string text = "w" + std::to_string(1000 + n);
        while (text.size() < length) text += char('a' + (n * 5 + text.size()) % 26);
        return text;
    };
    for (uint64_t c = kFirstChild; c < kFirstChild + kChildren; ++c)
        Seed(kTableB, c, {{kA, std::to_string(c % kValues)}, {kWord, word(c % kWords, 40)}, {kRequired, "r"}});
    // A parent's fields, each absent now and then; its text of a child's, or longer.
    auto parent = [&](uint64_t p) {
        std::map<uint64_t, std::string> fields;
        if (random() % 8 != 0) fields[kA] = std::to_string(random() % (kValues + 50));
        if (random() % 8 != 0) fields[kB] = std::to_string(random() % (kValues + 50));
        if (random() % 6 != 0) fields[kWord] = word(random() % (kWords + 10), random() % 4 == 0 ? 300 : 40);
        Seed(kTableA, p, fields);
    };
    for (uint64_t p = 1; p <= kParents; ++p) {
        parent(p);
        if (HasFatalFailure()) return;
    }
    DBRecordSetPtr parents;
    ASSERT_EQ(0, int(parents.Reset(*mUser, Key5(kTableA))));
    struct Restore {
        ~Restore() { ZRB::CursorIter::SizeLookAheadToReads(true); }
    } restore;
    // The chain's joins, by the parent field each reads (and the child field it probes).
    const std::vector<std::vector<std::pair<uint64_t, uint64_t>>> chains = {
        {{kA, kA}}, {{kWord, kWord}}, {{kB, kA}, {kWord, kWord}}, {{kA, kA}, {kB, kA}}};
    auto run = [&](const std::vector<std::pair<uint64_t, uint64_t>>& joins, bool sized) {
        ZRB::CursorIter::SizeLookAheadToReads(sized);
        ZRB::QueryEnv env(*mUser, nullptr, nullptr, true);
        env.AppendIterator(new ZRB::CursorIter(env, DBRowSetPtr(parents.Get()), 0));
        uint16_t position = 1;
        for (const auto& [from, into] : joins) {
            auto* join = new ZRB::INLJoinIter(env, position++, 0, DBFieldSpec(Key5(kTableA), Key5(from), 1),
                                              DBFieldSpec(Key5(kTableB), Key5(into), 1));
            join->SetJoinOp(DBJoinPred::kEqual);
            EXPECT_EQ(0, int(join->Status()));
            env.AppendIterator(join);
        }
        auto* rows = new Rows(env, position);
        env.AppendIterator(rows);
        EXPECT_EQ(0, int(env.Execute(mTask)));
        return rows->mSeen;
    };

    DBSession otherSession{8};
    FieldTest::TestFileUser other(Locale(Locale::kEnglish), &otherSession, mFile.get());
    other.AddReference();
    for (int round = 0; round < 4; ++round) {
        for (size_t c = 0; c < chains.size(); ++c) {
            SCOPED_TRACE("round " + std::to_string(round) + " chain " + std::to_string(c));
            const auto whole = run(chains[c], false);
            ASSERT_GT(whole.size(), kParents / 4);
            ASSERT_EQ(whole, run(chains[c], true));
        }
        // The other session's writes: a value changed, a field dropped, a text grown long.
        HBPosition root;
        ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        for (int change = 0; change < 200; ++change) {
            const uint64_t p = 1 + random() % kParents;
            const uint64_t field = random() % 2 ? kA : random() % 2 ? kB : kWord;
            Path path{std::in_place, 0};
            path.Concat(Key5(kTableA), KItems, Rid(p));
            HBPosition record(root, path);
            HBKey<HBAbstractKey::kMaxLength> key;
            DBFieldSpec(Key5(kTableA), Key5(field), 1).GetFieldRepetitionKey(key);
            if (random() % 4 == 0) {
                record.Delete(key);
                continue;
            }
            DBField definition(other, Key5(kTableA), Key5(field));
            DBData value;
            const std::string text = field == kWord ? word(random() % kWords, random() % 2 ? 500 : 40)
                                                    : std::to_string(random() % kValues);
            ASSERT_EQ(0, int(value.SetAsText(text, other.GetLocale(), definition.GetDataType())));
            ASSERT_EQ(0, int(value.Save(other, record, key, definition.GetDataType(), Key5(kTableA))));
        }
    }
}

// A lookup whose search is stopped answers 1.
TEST_F(JoinIters, AStoppedLookupAnswers1) {
    for (uint64_t c = 11; c <= 14; ++c) Seed(kTableB, c, {{kA, std::to_string(c)}, {kRequired, "r"}});
    Seed(kTableA, 1, {{kA, "20"}});
    Chain chain(*this, 1, DBJoinPred::kEqual, kA, kA, 1, false);
    ASSERT_EQ(0, int(chain.env.Execute(mTask)));
    // The candidates exclude every child: the walk asks the task at each entry.
    DBRidList none(chain.node, HBKey<3>(7), false);
    none.Add(Rid(99));
    StoppingHandler stopper(1);
    Task task(138, 1, 0, 0, &stopper);
    task.Begin();
    HBSerialKey<9> rid(999);
    EXPECT_EQ(1, int(chain.env.Lookup(1, &none, rid, task)));
    task.End();
    EXPECT_EQ(999u, rid.GetSerialKeyValue());
}

}  // namespace
}  // namespace Quarn::TransactionTest
