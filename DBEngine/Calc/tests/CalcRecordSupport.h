/*
 * Turns a formula tree into the result a test can check. A test builds the tree from operand and
 * call nodes and hands it to Solve, which compiles it to bytes, places a cursor on the chosen
 * record and runs the solver, copying what it leaves into an Outcome. Bytes compiled once can also
 * be solved repeatedly, or against a cursor the test supplies. The occurrence keys are
 * placeholders until SetUp has run, so trees that name fields are built after it.
 */
#pragma once
// Parents (129) and children (130) of the join fixture, related on parent number = child 4,
// and formulas built as node trees over them, compiled and solved for one record. Child
// fields beside the fixture's: 9 a number of three repetitions (amounts), 10 a text of three
// repetitions (words).

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "DBEngine/Calc/DBCalcNodes.h"
#include "DBEngine/Calc/DBCalcSolver.h"
#include "DBEngine/Calc/DBDataArg.h"
#include "DBEngine/Find/tests/JoinTestSupport.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/Text.h"

namespace Quarn::CalcRecordTest {

using TransactionTest::Joins;
using TransactionTest::Key5;
using TransactionTest::Rid;

// Widens byte by byte without decoding UTF-8: a two-byte character becomes two units. The unsigned
// loop variable keeps byte 0xE9 as 0x00E9 instead of sign-extending it to 0xFFE9.
inline unistring Wide(const std::string& text) {
    unistring out;
    for (unsigned char c : text) out.push_back(c);
    return out;
}

// The lines Python prints for a script (run with the system's python3).
inline std::vector<std::string> Python(const std::string& script) {
    char name[] = "/tmp/qxcalcpyXXXXXX";
    // mkstemp creates the file and writes its unique name over the X's; the descriptor is closed
    // because the stream below reopens the file by name.
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    if (fd < 0) return {};
    close(fd);
    {
        // The inner scope closes the stream, flushing the script to disk before python3 opens it.
        std::ofstream out(name);
        out << script;
    }
    std::vector<std::string> lines;
    if (FILE* pipe = popen(("/usr/bin/python3 " + std::string(name)).c_str(), "r")) {
        char line[4096];
        // A printed line longer than 4095 characters arrives as several entries.
        while (fgets(line, sizeof line, pipe)) {
            std::string text(line);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
            lines.push_back(text);
        }
        // A script that exits with an error fails the test here, yet the lines read so far are
        // still returned.
        EXPECT_EQ(0, pclose(pipe));
    }
    std::remove(name);
    return lines;
}

// Parses under the English locale, so "1.5" means the same whatever the machine's settings.
inline FixPt Number(const std::string& text) {
    FixPt number(0, FixPt::kMinPrecision);
    number.Set(Wide(text), Locale(Locale::kEnglish));
    return number;
}

inline std::string Show(const DBData& value) {
    const Text& text = value.GetAsText();
    unistring units;
    text.GetTextBuffer().Get(units, 0, text.GetLength());
    std::string out;
    // A carriage return shows as '|', so "a", 13, "b" reads "a|b". Other units keep only their low
    // byte, which suits text up to 0xFF.
    for (char16_t c : units) out += c == 13 ? '|' : char(c);
    return out;
}

struct Outcome {
    int error = 0;
    DBData value;
    uint16_t opcode = 0;
    DBFieldSpec spec;
    // Emptiness is tested first, so an empty value answers false without being read as a number.
    bool NaN() const { return !value.IsEmpty() && value.GetAsNumber().IsNaN(); }
    std::string Text() const { return Show(value); }
};

class CalcRecords : public Joins {
protected:
    static constexpr uint64_t kAmounts = 9, kWords = 10;

    void SetUp() override {
        Joins::SetUp();
        FieldTest::Definition amounts = Def(kDBNumber, 0, 0);
        amounts.mRepetitions = 3;
        StoreField(kAmounts, amounts, Key5(kTableB));
        FieldTest::Definition words = Def(kDBText, 0, 0);
        words.mRepetitions = 3;
        StoreField(kWords, words, Key5(kTableB));
        // Both occurrences must exist before they are related, and the relation before its
        // predicate is set.
        mParents = Occurrence(kTableA);
        mChildren = Occurrence(kTableB);
        mRelation = Relate(mParents, mChildren);
        SetPredicates(mRelation, std::vector<DBJoinPred>{DBJoinPred(DBJoinPred::kEqual, Key5(kNumber), Key5(kA))});
    }

    // A field of an occurrence as a formula operand.
    static DBCalc* Field(const HBSerialKey<5>& occurrence, uint64_t field, short repetition = 1) {
        return new DBFieldRefArg(DBFieldSpec(occurrence, Key5(field), repetition), 0);
    }
    static DBCalc* Num(const std::string& text) {
        auto* node = new DBConstantArg(nullptr, static_cast<uint16_t>(DBDataArg::kNumberOp));
        node->SetValue(Number(text), kDBNumber);
        return node;
    }
    DBCalc* Txt(const std::string& text) const {
        return new DBConstantArg(mUser.get(), Wide(text));
    }
    // Arguments are added in the order written, which is the order the function receives them.
    static DBCalc* Call(uint16_t opcode, std::initializer_list<DBCalc*> args) {
        auto* node = new DBVarArgsOper(opcode);
        for (DBCalc* arg : args) node->AddArg(arg);
        return node;
    }
    // Consumes the tree: Optimize may hand back a different root, so that one is written and
    // deleted, and the caller must not use its pointer again.
    static std::string Compile(DBCalc* tree) {
        tree = tree->Optimize(DBCalc::kResultPosition);
        StringSwapStream out;
        EXPECT_EQ(0, int(tree->WriteAsPolish(out)));
        delete tree;
        return out.str();
    }

    // The formula for the record of an occurrence (a parent, or with child set a child);
    // without a record, no cursor.
    Outcome Solve(DBCalc* tree, uint64_t record, bool child = false, int16_t repetition = 1) {
        return SolveBytes(Compile(tree), record, child, repetition);
    }
    // Record 0 stands for no record: the solver then gets a null cursor, though the occurrence
    // still applies.
    Outcome SolveBytes(const std::string& bytes, uint64_t record, bool child = false, int16_t repetition = 1) {
        const HBSerialKey<5>& occurrence = child ? mChildren : mParents;
        DBRecordSetPtr set;
        EXPECT_EQ(0, int(set.Reset(*mUser, occurrence)));
        const DBRecordCursor cursor(set, Rid(record));
        return SolveOn(bytes, record != 0 ? &cursor : nullptr, occurrence, repetition);
    }
    // The formula for the cursor's record (none: no cursor) in the occurrence.
    Outcome SolveOn(const std::string& bytes, const DBCursor* cursor, const HBSerialKey<5>& occurrence,
                    int16_t repetition = 1) {
        BufferSwapIStream in(bytes.data(), bytes.data() + bytes.size());
        DBCalcSolver solver(mUser.get(), occurrence, &in);
        // The cursor, repetition and empty-evaluation flag are set before SolvePolish, which runs
        // under them.
        solver.mCursor = cursor;
        solver.mRepetition = repetition;
        solver.mEvaluateWhenEmpty = mEvaluateWhenEmpty;
        // Starts as a text constant and is filled by the solver; its opcode afterwards tells what
        // kind of result came back.
        DBConstantArg result(mUser.get(), uint16_t(DBDataArg::kTextOp));
        Outcome outcome;
        outcome.error = int(solver.SolvePolish(result, 65535));
        outcome.value = result.Value();
        outcome.opcode = result.GetOpcode();
        outcome.spec = result.GetFieldSpec();
        return outcome;
    }

    // Read on each solve, so a test changes it before calling Solve.
    bool mEvaluateWhenEmpty = true;
    HBSerialKey<5> mParents{std::in_place, 0}, mChildren{std::in_place, 0}, mRelation{std::in_place, 0};
};

}  // namespace Quarn::CalcRecordTest
