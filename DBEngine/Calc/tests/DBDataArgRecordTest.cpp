// Record, repetition and lookup functions over parents and children: other repetitions,
// other records of the found and the related set, the last value, summaries over the whole
// set and a sort group, list values and lookups with their fallbacks.

#include <gtest/gtest.h>

#include <functional>

#include <string>

#include "DBEngine/Calc/tests/CalcRecordSupport.h"
#include "DBEngine/Sets/DBSortSpec.h"

namespace Quarn::CalcRecordTest {
namespace {

constexpr uint64_t kTotal = 11;  // a child summary field: the total of 4

// Parents 1 to 4 (numbers 1, 2, 3, 0); children 11 and 12 of parent 1, 13 of parent 2.
// Amounts: 11 holds 10, -, 30; 12 holds 5; 13 holds 7. Words: 11 holds a, b, -. Child 5
// (a break field): 11 and 13 hold 1, 12 holds 2.
class RecordFunctions : public CalcRecords {
protected:
    void SetUp() override {
        CalcRecords::SetUp();
        // Def gives a number field, so the type is changed to a summary before the field is
        // stored. What it totals comes from the raw KSummary entry put below.
        FieldTest::Definition summary = Def(kDBNumber, 0, 0);
        summary.mType = DBField::kSummary;
        StoreField(kTotal, summary, Key5(kTableB));
        HBSerialKey<5> unknown;
        unknown = KUnknown;
        PutRaw(FieldKey(kTotal), KSummary,
               SummaryBytes(DBField::SummaryDef::kSummaryTotal, 0, unknown, Key5(kA), unknown, Key5(kB)), Key5(kTableB));
        // Index p - 1 hands the numbers out in order, so parent 4 holds 0. The children's kA holds
        // 1 or 2, which leaves parents 3 and 4 without an equal value; the lookup cases depend on
        // both gaps.
        const char* numbers[] = {"1", "2", "3", "0"};
        for (uint64_t p = 1; p <= 4; ++p) Seed(kTableA, p, {{kNumber, numbers[p - 1]}});
        Seed(kTableB, 11, {{kA, "1"}, {kB, "1"}, {kRequired, "r"}});
        Seed(kTableB, 12, {{kA, "1"}, {kB, "2"}, {kRequired, "r"}});
        Seed(kTableB, 13, {{kA, "2"}, {kB, "1"}, {kRequired, "r"}});
        // Repetition 2 of 11's amounts is not stored, which leaves a hole between 10 and 30. The
        // hole separates an empty repetition, an empty text without error, from one out of range,
        // which gives 14.
        PutRepetition(kTableB, 11, kAmounts, 1, "10");
        PutRepetition(kTableB, 11, kAmounts, 3, "30");
        PutRepetition(kTableB, 12, kAmounts, 1, "5");
        PutRepetition(kTableB, 13, kAmounts, 1, "7");
        PutRepetition(kTableB, 11, kWords, 1, "a");
        PutRepetition(kTableB, 11, kWords, 2, "b");
    }
    // Functions 136 and 138 take one operand here and leave b null.
    static DBCalc* Op(uint16_t opcode, DBCalc* a, DBCalc* b = nullptr) { return new DBOperation(opcode, a, b); }
};

// What one evaluation must give. A repetition of 0 also switches off the field spec checks in the
// first test, so cases that expect an invalid value or no field simply leave it out.
struct Expect {
    int error;
    const char* shown;  // "?" the invalid value
    short repetition = 0;  // of the result's field spec; 0 when not a field operand
};

// Checks the error and the value separately, so a case can demand both a code and an invalid
// value. Since "?" is the mark for that, no case can expect a question mark as text.
void Check(const Outcome& outcome, const Expect& expect, const std::string& where) {
    EXPECT_EQ(expect.error, outcome.error) << where;
    // The conversion makes this compare characters; comparing two const char pointers would
    // compare addresses.
    if (std::string(expect.shown) == "?") {
        EXPECT_TRUE(outcome.NaN()) << where << " gives " << outcome.Text();
    } else {
        EXPECT_EQ(expect.shown, outcome.Text()) << where;
    }
}

// A tree is solved on a child record when child is set, otherwise on a parent, where mChildren
// means the related set. From parent 1, GetNthRecord(amounts; 2) reads child 12 and gives 5.
// Last(words) finds no words in 12, steps back to 11 and takes its repetition 2, b.
TEST_F(RecordFunctions, RepetitionsRecordsAndLastValues) {
    const HBSerialKey<5> unrelated = Occurrence(kTableB);
    struct Case {
        const char* what;
        DBCalc* tree;
        uint64_t record;
        bool child;
        // The repetition the formula is evaluated at, not the one it asks for: Extend at 3 still
        // gives the 10 of repetition 1, although 11 holds 30 in repetition 3.
        int16_t repetition;
        Expect expect;
    };
    const Case cases[] = {
        {"GetRepetition(amounts; 0)", Op(137, Field(mChildren, kAmounts), Num("0")), 11, true, 1, {14, "?"}},
        {"GetRepetition(amounts; -1)", Op(137, Field(mChildren, kAmounts), Num("-1")), 11, true, 1, {14, "?"}},
        {"GetRepetition(amounts; 4)", Op(137, Field(mChildren, kAmounts), Num("4")), 11, true, 1, {14, "?"}},
        {"GetRepetition(amounts; 3)", Op(137, Field(mChildren, kAmounts), Num("3")), 11, true, 1, {0, "30", 3}},
        {"GetRepetition(amounts; 2)", Op(137, Field(mChildren, kAmounts), Num("2")), 11, true, 1, {0, "", 2}},
        {"GetNthRecord(number; 2), found set", Op(139, Field(mParents, kNumber), Num("2")), 1, false, 1, {0, "2", 1}},
        {"GetNthRecord(number; 5), found set", Op(139, Field(mParents, kNumber), Num("5")), 1, false, 1, {14, "?"}},
        {"GetNthRecord(amounts; 2), related", Op(139, Field(mChildren, kAmounts), Num("2")), 1, false, 1, {0, "5", 1}},
        {"GetNthRecord(amounts; 3), related", Op(139, Field(mChildren, kAmounts), Num("3")), 1, false, 1, {14, "?"}},
        {"GetNthRecord(unrelated; 1)", Op(139, Field(unrelated, kAmounts), Num("1")), 1, false, 1, {5, "?"}},
        {"Extend(amounts) at repetition 3", Op(136, Field(mChildren, kAmounts)), 11, true, 3, {0, "10", 1}},
        {"Last(amounts), own record", Op(138, Field(mChildren, kAmounts)), 11, true, 1, {0, "30", 3}},
        {"Last(words), empty repetitions last", Op(138, Field(mChildren, kWords)), 11, true, 1, {0, "b", 2}},
        {"Last(amounts), related backwards", Op(138, Field(mChildren, kAmounts)), 1, false, 1, {0, "5", 1}},
        {"Last(words), related backwards", Op(138, Field(mChildren, kWords)), 1, false, 1, {0, "b", 2}},
        {"Last(amounts), no related record", Op(138, Field(mChildren, kAmounts)), 3, false, 1, {0, ""}},
    };
    for (const Case& c : cases) {
        const Outcome outcome = Solve(c.tree, c.record, c.child, c.repetition);
        Check(outcome, c.expect, c.what);
        // A value that was found keeps its table key and repetition in the result. Cases with 0,
        // the errors and the missing related record, claim nothing about the spec.
        if (c.expect.repetition != 0) {
            EXPECT_NE(KUnknown, outcome.spec.GetTableKey()) << c.what << ": still a field operand";
            EXPECT_EQ(c.expect.repetition, outcome.spec.GetRepetition()) << c.what;
        }
    }
}

// Without a record cursor the record and repetition functions have no record to read:
// each gives 5 and the invalid value, as GetNthRecord does, and does not end the evaluation.
TEST_F(RecordFunctions, WithoutACursorEachGivesFive) {
    // Only the cursor is null: the user, the occurrence and the field spec set below are real
    // ones.
    const DBCalcSolver env(mUser.get(), mChildren, nullptr);
    const DBConstantArg one(mUser.get(), FixPt(1, FixPt::kMinPrecision));
    // The four functions take different arguments; the lambdas bring them to one signature so that
    // the loop can hold them to the same result.
    const std::function<DBError(DBDataArg&, bool&)> calls[] = {
        [&](DBDataArg& x, bool& flag) { return x.GetRepetition(env, one, flag, 65535); },
        [&](DBDataArg& x, bool& flag) { return x.GetNthRecord(env, one, flag); },
        [&](DBDataArg& x, bool& flag) { return x.Extend(env, flag); },
        [&](DBDataArg& x, bool& flag) { return x.Last(env, flag); },
    };
    int which = 0;
    for (const auto& call : calls) {
        // The operand is made anew for each call, so an invalid value left by one function cannot
        // make the next one pass.
        DBConstantArg x(mUser.get(), uint16_t(DBDataArg::kTextOp));
        x.FieldSpec() = DBFieldSpec(mChildren, Key5(kAmounts), 1);
        bool nonEmpty = false;
        EXPECT_EQ(5, int(call(x, nonEmpty))) << "function " << which;
        EXPECT_TRUE(x.Value().GetAsNumber().IsNaN()) << "function " << which;
        ++which;
    }
}

// The second operand of 134 picks the range: the summary field itself means the whole set, a break
// field the group of the cursor's record. The formulas are compiled once and solved before and
// after the sort, so a changed result comes from the order alone.
TEST_F(RecordFunctions, SummariesOverTheSetAndASortGroup) {
    DBRecordSetPtr children;
    ASSERT_EQ(0, int(children.Reset(*mUser, mChildren)));
    const DBRecordCursor eleven(children, Rid(11));
    const std::string whole = Compile(Op(134, Field(mChildren, kTotal), Field(mChildren, kTotal)));
    const std::string group = Compile(Op(134, Field(mChildren, kTotal), Field(mChildren, kB)));
    const std::string plain = Compile(Op(134, Field(mChildren, kA), Field(mChildren, kA)));
    Check(SolveOn(whole, &eleven, mChildren), {0, "4"}, "the whole set: 1 + 1 + 2");
    Check(SolveOn(group, &eleven, mChildren), {0, ""}, "a break on an unsorted set");
    Check(SolveOn(plain, &eleven, mChildren), {0, ""}, "not a summary field");

    DBSortSpec sort;
    DBSortSpec::Entry entry;
    // Sorting by the break field brings 11 and 13 together, whose kA values 1 and 2 make 3, and
    // leaves 12 alone in its group with 1.
    entry.mFieldSpec = DBFieldSpec(mChildren, Key5(kB), 1);
    sort.mVector.push_back(entry);
    ASSERT_EQ(0, int(children->Sort(sort, true)));
    const DBRecordCursor sorted(children, Rid(11));
    Check(SolveOn(group, &sorted, mChildren), {0, "3"}, "11's group (5 = 1): 11 and 13");
    const DBRecordCursor twelve(children, Rid(12));
    Check(SolveOn(group, &twelve, mChildren), {0, "1"}, "12's group (5 = 2)");
    const Outcome total = SolveOn(whole, &sorted, mChildren);
    Check(total, {0, "4"}, "the whole sorted set");
    EXPECT_EQ(KUnknown, total.spec.GetTableKey()) << "a summary is no field operand";
}

// Positions count from 1 and carriage returns divide the values. Positions 0, 4 and -2 fall
// outside the three values and give an empty text without an error, unlike GetRepetition, which
// gives 14.
TEST_F(RecordFunctions, ListValues) {
    const struct {
        const char* position;
        const char* shown;
    } values[] = {{"0", ""}, {"1", "one"}, {"2", "two"}, {"3", "three"}, {"4", ""}, {"-2", ""}};
    for (const auto& v : values)
        Check(Solve(Op(63, Txt("one\rtwo\rthree"), Num(v.position)), 0), {0, v.shown},
              std::string("GetValue(...; ") + v.position + ")");
}

// Lookup needs a child whose kA equals the parent's number; LookupNext may take a neighbour.
// Parent 3 has none equal: lower reaches 13 (kA 2) and gives 7, higher finds nothing and gives
// 401. Parent 4 holds 0, so only higher can succeed, and the nearest is 11 (kA 1) with 10. A flag
// of 7 acts like 1.
TEST_F(RecordFunctions, LookupsTakeTheRelatedRecordOrTheFallback) {
    const auto lookup = [&](std::initializer_list<DBCalc*> args) { return Call(224, args); };
    const auto next = [&](std::initializer_list<DBCalc*> args) { return Call(225, args); };
    struct Case {
        const char* what;
        DBCalc* tree;
        uint64_t parent;
        int16_t repetition;
        Expect expect;
    };
    const Case cases[] = {
        {"Lookup, related", lookup({Field(mChildren, kAmounts)}), 1, 1, {0, "10"}},
        {"Lookup at repetition 3", lookup({Field(mChildren, kAmounts)}), 1, 3, {0, "30"}},
        {"Lookup, none related", lookup({Field(mChildren, kAmounts)}), 3, 1, {401, "?"}},
        {"Lookup, fallback", lookup({Field(mChildren, kAmounts), Txt("none")}), 3, 1, {0, "none"}},
        {"Lookup, empty fallback", lookup({Field(mChildren, kAmounts), Txt("")}), 3, 1, {401, "?"}},
        // A non-empty value read before: the empty fallback stands.
        {"number + Lookup(empty fallback)",
         Op(37, Field(mParents, kNumber), lookup({Field(mChildren, kAmounts), Txt("")})), 3, 1, {0, "3"}},
        {"LookupNext lower (0)", next({Field(mChildren, kAmounts), Num("0")}), 3, 1, {0, "7"}},
        {"LookupNext higher (1)", next({Field(mChildren, kAmounts), Num("1")}), 3, 1, {401, "?"}},
        {"LookupNext higher (7)", next({Field(mChildren, kAmounts), Num("7")}), 4, 1, {0, "10"}},
        {"LookupNext lower, none below", next({Field(mChildren, kAmounts), Num("0")}), 4, 1, {401, "?"}},
    };
    for (const Case& c : cases) Check(Solve(c.tree, c.parent, false, c.repetition), c.expect, c.what);
}

}  // namespace
}  // namespace Quarn::CalcRecordTest
