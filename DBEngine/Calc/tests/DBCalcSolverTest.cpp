#include "DBEngine/Calc/DBCalcSolver.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "DBEngine/Calc/DBCalcNodes.h"
#include "DBEngine/Calc/DBCalcParse.h"
#include "DBEngine/Calc/CalcLocale.h"
#include "DBEngine/Calc/DBDataArg.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Values/DBData.h"
#include "DBEngine/Values/tests/ValueTestSupport.h"
#include "Support/Locale/Locale.h"
#include "Support/Numbers/DateTime.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Runtime/SwapStreams.h"

namespace Quarn {
namespace {

using ValueTest::U;

const Locale& English() {
    static const Locale locale(Locale::kEnglish);
    return locale;
}

class DefaultSolvePolishTest : public ::testing::Test {
protected:
    DBCalcSolver solver{nullptr};
    DBPolishEnv& env = solver.GetPolishEnv();
    bool nonEmpty = false;

    DBConstantArg* Number(const char* text) {
        FixPt number(FixPt::kMinPrecision);
        number.Set(text, std::char_traits<char>::length(text), English());
        return new DBConstantArg(nullptr, number);
    }
    DBConstantArg* Text(const char16_t* text) { return new DBConstantArg(nullptr, U(text)); }
    DBConstantArg* FieldValue(const char* text) {
        DBConstantArg* node = Number(text);
        node->FieldSpec().SetTableKey(HBSerialKey<5>(0xD001));
        return node;
    }
    DBError Fire(uint16_t opcode) { return solver.DefaultSolvePolish(opcode, 0, nonEmpty, 65535); }
    DBDataArg* Top() { return env.Depth() > 1 ? dynamic_cast<DBDataArg*>(env.mOperands.back()) : nullptr; }
    std::string TopText() {
        DBDataArg* top = Top();
        if (!top) return "(none)";
        unistring text;
        top->Value().GetAsNumber().GetText(text, English());
        return std::string(text.begin(), text.end());
    }
};

TEST_F(DefaultSolvePolishTest, EachOpcodeReachesItsMethod) {
    struct Row {
        uint16_t opcode;
        const char* x;  // null: no operand (a fresh node)
        const char* y;
        const char* result;
        uint16_t resultOpcode;
    };
    const Row rows[] = {
        {34, nullptr, nullptr, "1", 17},  {35, nullptr, nullptr, "0", 17}, {37, "2", "3", "5", 16},
        {38, "2", "3", "-1", 16},         {39, "2", "3", "6", 16},         {40, "3", "4", ".75", 16},
        {41, "2", "10", "1024", 16},      {42, "7", "2", "3", 16},         {43, "-7", "3", "2", 16},
        {44, "4", nullptr, "-4", 16},     {62, "2", nullptr, "1", 17},     {65, "2", "3", "1", 17},
        {66, "3", "3", "1", 17},          {67, "3", "3", "1", 17},         {68, "3", "3", "1", 17},
        {69, "3", "3", "0", 17},          {70, "3", "3", "0", 17},         {71, "2", "3", "0", 17},
        {72, "2", "3", "0", 17},          {73, "4", "3", "1", 17},         {78, "4", nullptr, "0", 17},
        {104, "4.5", nullptr, "4.5", 16}, {107, "734197", nullptr, "734197", 18},
        {106, "3600", nullptr, "3600", 18}, {105, "86400", nullptr, "86400", 18},
    };
    for (const Row& row : rows) {
        if (row.x) env.PushOperand(Number(row.x));
        if (row.y) env.PushOperand(Number(row.y));
        EXPECT_EQ(int(Fire(row.opcode)), 0) << row.opcode;
        ASSERT_EQ(env.Depth(), 2u) << row.opcode;
        EXPECT_EQ(TopText(), row.result) << row.opcode;
        EXPECT_EQ(Top()->GetOpcode(), row.resultOpcode) << row.opcode;
        solver.FreeArg(env.PopOperand());
    }
    // Text conversion (48) gives a text; every y went back to the pool, each x was pushed.
    env.PushOperand(Number("12"));
    EXPECT_EQ(int(Fire(48)), 0);
    EXPECT_EQ(Top()->GetOpcode(), 19);
    EXPECT_EQ(ValueTest::Chars(Top()->Value().GetAsText()), u"12");
    solver.FreeArg(env.PopOperand());
}

TEST_F(DefaultSolvePolishTest, AFailingMethodLeavesTheInvalidValue) {
    env.PushOperand(Number("1"));
    env.PushOperand(Number("0"));
    EXPECT_EQ(int(Fire(40)), 15);
    EXPECT_EQ(TopText(), "?");
    // The next operator takes it as a not-a-number operand without an error.
    env.PushOperand(Number("2"));
    EXPECT_EQ(int(Fire(37)), 0);
    EXPECT_EQ(TopText(), "?");
}

TEST_F(DefaultSolvePolishTest, MissingOrNonValueOperandsGiveMinusOneAndPushNothing) {
    env.PushOperand(Number("1"));
    EXPECT_EQ(int(Fire(37)), -1);
    EXPECT_EQ(env.Depth(), 1u);
    // Taking stops at the node that is no value: what lies below it stays.
    env.PushOperand(Number("1"));
    env.PushOperand(new DBVar(0));
    EXPECT_EQ(int(Fire(37)), -1);
    EXPECT_EQ(env.Depth(), 2u);
    solver.FreeArg(env.PopOperand());
    env.PushOperand(new DBVar(0));
    env.PushOperand(Number("1"));
    EXPECT_EQ(int(Fire(37)), -1);
    EXPECT_EQ(env.Depth(), 1u);
}

TEST_F(DefaultSolvePolishTest, OpcodesWithoutAnImplementationGive1224) {
    // Not formula opcodes: neither stack changes.
    env.PushOperand(Number("1"));
    env.PushOperand(Number("2"));
    for (uint16_t opcode : {1, 64, 31, 75, 519, 9999}) {
        EXPECT_EQ(int(Fire(opcode)), DBError::kCalculationUndefined) << opcode;
        EXPECT_EQ(env.Depth(), 3u) << opcode;
    }
    env.Clear(true, &solver);
    // A built-in this dispatcher does not carry (not is solved before it comes here)
    // refuses with 1224 and the invalid value.
    env.PushOperand(Number("-3"));
    EXPECT_EQ(int(Fire(30)), DBError::kCalculationUndefined);
    EXPECT_EQ(TopText(), "?");
}

TEST_F(DefaultSolvePolishTest, FieldOperandsMustHoldFieldValues) {
    // 136 and 138: the invalid value, also for a missing operand.
    env.PushOperand(Number("5"));
    EXPECT_EQ(int(Fire(136)), DBError::kFieldMissing);
    EXPECT_EQ(TopText(), "?");
    solver.FreeArg(env.PopOperand());
    EXPECT_EQ(int(Fire(138)), DBError::kFieldMissing);
    ASSERT_EQ(env.Depth(), 2u);
    EXPECT_EQ(TopText(), "?");
    solver.FreeArg(env.PopOperand());
    // 134 wants both operands to be fields; x is pushed as it was.
    env.PushOperand(FieldValue("5"));
    env.PushOperand(Number("6"));
    EXPECT_EQ(int(Fire(134)), DBError::kFieldMissing);
    EXPECT_EQ(TopText(), "5");
    solver.FreeArg(env.PopOperand());
    // 137 with a non-field x, and with its x missing (nothing is pushed then).
    env.PushOperand(Number("5"));
    env.PushOperand(Number("2"));
    EXPECT_EQ(int(Fire(137)), DBError::kFieldMissing);
    EXPECT_EQ(TopText(), "5");
    solver.FreeArg(env.PopOperand());
    env.PushOperand(Number("2"));
    EXPECT_EQ(int(Fire(137)), DBError::kFieldMissing);
    EXPECT_EQ(env.Depth(), 1u);
    // With a field value the dispatcher goes on to the function, which has no cursor here.
    env.PushOperand(FieldValue("5"));
    EXPECT_EQ(int(Fire(136)), 5);
}

TEST_F(DefaultSolvePolishTest, SomeOpcodesRaiseTheNonEmptyFlag) {
    for (uint16_t opcode : {62, 78, 3201}) {
        nonEmpty = false;
        env.PushOperand(Text(u""));
        Fire(opcode);
        EXPECT_TRUE(nonEmpty) << opcode;
        solver.FreeArg(env.PopOperand());
    }
    nonEmpty = false;
    env.PushOperand(Number("1"));
    Fire(44);
    EXPECT_FALSE(nonEmpty);
}

TEST_F(DefaultSolvePolishTest, FirstOperandTakesTheCurrentPrecision) {
    env.mPrecisions.push_back(30);
    env.PushOperand(Number("1"));
    env.PushOperand(Number("3"));
    EXPECT_EQ(int(Fire(40)), 0);
    EXPECT_EQ(Top()->Value().GetAsNumber().GetPrecision(), 30);
    EXPECT_EQ(TopText(), ".333333333333333333333333333333");
}

TEST(DBCalcSolver, PoolsAtMostAHundredConstants) {
    DBCalcSolver solver(nullptr);
    std::vector<DBCalc*> nodes;
    for (int i = 0; i < 101; ++i) nodes.push_back(new DBConstantArg(nullptr, long(i), 16));
    for (DBCalc* node : nodes) solver.FreeArg(node);  // the 101st is deleted
    EXPECT_EQ(solver.CountPooledArgs(), DBCalcSolver::kMaxPooledArgs);
    solver.FreeArg(new DBVar(1));  // not a constant: deleted
    solver.FreeArg(new DBSymbolArg(nullptr, U(u"name"), true));
    EXPECT_EQ(solver.CountPooledArgs(), DBCalcSolver::kMaxPooledArgs);
    DBConstantArg* reused = solver.GetConstantArg();
    EXPECT_EQ(reused->GetOpcode(), 19);
    EXPECT_TRUE(reused->Value().IsEmpty());
    EXPECT_EQ(reused->Value().GetDataType(), kDBText);
    EXPECT_FALSE(reused->HoldsFieldValue());
    delete reused;
}

// What a value held before it went back to the pool: a number, a text of another file's
// locale, a date, a text marked as a find request, nothing.
enum class Held { kNumber, kForeignText, kDate, kFindRequest, kNothing };

DBConstantArg* HeldNode(Held held, const DBFileUser* user, const DBFileUser* foreign) {
    auto* node = new DBConstantArg(user, uint16_t(19));
    DBData& data = node->Value();
    switch (held) {
        case Held::kNumber: node->SetValue(FixPt(1.5, FixPt::kMinPrecision), kDBNumber); break;
        case Held::kForeignText: data.SetAsText(Text(U(u"1,25")), foreign, kDBText); break;
        case Held::kDate: {
            DateTime date;
            date.SetDate(2, 29, 2024, true);
            data.SetDateTime(date, kDBDate, kDBDate);
            break;
        }
        case Held::kFindRequest:
            data.SetAsText(Text(U(u">3")), user, kDBText);
            data.mIsFindRequest = true;
            break;
        case Held::kNothing: break;
    }
    return node;
}

// A constant taken again from the pool is in the state the translation of an empty text from
// the system locale to the file user's gives, whatever it held and whichever locale the file
// has (the same as the system's or not).
TEST(DBCalcSolver, PooledConstantsTakeTheFileUsersLocaleAsATranslationWould) {
    const DBFileUser foreign{Locale(Locale::kFrench)};
    for (Locale::Type type : {Locale::kSystem, Locale::kEnglish, Locale::kGerman, Locale::kJapanese}) {
        const DBFileUser user{Locale(type)};
        DBCalcSolver solver(&user);
        for (Held held : {Held::kNumber, Held::kForeignText, Held::kDate, Held::kFindRequest, Held::kNothing}) {
            SCOPED_TRACE(testing::Message() << "locale " << int(type) << ", held " << int(held));
            solver.FreeArg(HeldNode(held, &user, &foreign));
            DBConstantArg* pooled = solver.GetConstantArg();
            // The reference: emptied as a text of the system locale, then translated.
            DBConstantArg* expected = HeldNode(held, &user, &foreign);
            DBData& e = expected->Value();
            e.Clear(kDBText);
            e.SetLocale(SystemLocaleValue());
            e.mNumber.SetExtraPrecision(FixPt::kDefaultExtraPrecision);
            e.Translate(&user, kDBText, Locale::kSystem);
            const DBData& got = pooled->Value();
            EXPECT_EQ(pooled->GetOpcode(), 19);
            EXPECT_TRUE(got.GetLocale() == e.GetLocale());
            EXPECT_EQ(got.mCurrentType, e.mCurrentType);
            EXPECT_EQ(got.mDataType, e.mDataType);
            EXPECT_EQ(got.mTextValid, e.mTextValid);
            EXPECT_EQ(got.mNativeValid, e.mNativeValid);
            EXPECT_EQ(got.mFileUser, e.mFileUser);
            EXPECT_EQ(got.mFontFileUser, e.mFontFileUser);
            EXPECT_TRUE(got.IsEmpty());
            // Set to a number, both read back the same text in the file's locale.
            pooled->SetValue(FixPt(2.75, FixPt::kMinPrecision), kDBNumber);
            expected->SetValue(FixPt(2.75, FixPt::kMinPrecision), kDBNumber);
            pooled->Value().Translate(&user, kDBText, Locale::kSystem);
            expected->Value().Translate(&user, kDBText, Locale::kSystem);
            EXPECT_EQ(ValueTest::Chars(pooled->Value().GetAsText()), ValueTest::Chars(expected->Value().GetAsText()));
            delete pooled;
            delete expected;
        }
    }
}

// Let(x = 3.5; If(x * 2 > 6; x / 4; x)) compiled from nodes; .875 shown in the file's locale.
std::string CompiledDecimalLet() {
    auto number = [](double value) { return new DBConstantArg(nullptr, FixPt(value, FixPt::kMinPrecision)); };
    auto* let = new DBLet();
    let->AddVar(number(3.5));
    auto* condition = new DBOperation(73, new DBOperation(39, new DBVar(0), number(2)), number(6));
    let->SetBody(new DBIf(condition, new DBOperation(40, new DBVar(0), number(4)), new DBVar(0)));
    StringSwapStream out;
    EXPECT_EQ(let->WriteAsPolish(out), 0);
    delete let;
    return out.str();
}

std::string SolvedText(DBCalcSolver& solver, const DBFileUser& user, const std::string& bytes) {
    DBConstantArg result(&user, uint16_t(19));
    HBSerialKey<5> table;
    table = HBSerialKey<5>(0x80);
    solver.Reset(table, &solver.OwnStream(bytes.data(), bytes.data() + bytes.size()));
    if (solver.SolvePolish(result, 65535) != 0) return "(error)";
    solver.Clear();
    result.Value().Translate(&user, kDBText, Locale::kSystem);
    const std::u16string text = ValueTest::Chars(result.Value().GetAsText());
    return std::string(text.begin(), text.end());
}

// Two threads, each with a file of its own locale and a solver reused throughout, give the
// text a fresh solver gives at every evaluation.
TEST(DBCalcSolver, ReusedSolversOfTwoLocalesOnTwoThreadsAgreeWithFreshOnes) {
    const std::string bytes = CompiledDecimalLet();
    auto run = [&bytes](Locale::Type type, std::vector<std::string>& mismatches) {
        const DBFileUser user{Locale(type)};
        DBCalcSolver reused(&user);
        for (int i = 0; i < 200; ++i) {
            DBCalcSolver fresh(&user);
            const std::string want = SolvedText(fresh, user, bytes);
            const std::string got = SolvedText(reused, user, bytes);
            if (got != want || want == "(error)") mismatches.push_back(got + " / " + want);
        }
    };
    std::vector<std::string> german, system;
    std::thread other([&] { run(Locale::kGerman, german); });
    run(Locale::kSystem, system);
    other.join();
    EXPECT_TRUE(german.empty()) << german.front();
    EXPECT_TRUE(system.empty()) << system.front();
    // The German file shows the decimal comma: the pooled values carried its locale.
    const DBFileUser user{Locale(Locale::kGerman)};
    DBCalcSolver solver(&user);
    EXPECT_EQ(SolvedText(solver, user, bytes), ",875");
}

TEST(DBCalcSolver, PolishEnvFramesAndStartState) {
    DBCalcSolver solver(nullptr);
    DBPolishEnv env;
    EXPECT_EQ(env.mMarks, std::vector<uint32_t>{1});
    EXPECT_EQ(env.Depth(), 1u);
    EXPECT_EQ(env.CurrentPrecision(), 16);
    EXPECT_EQ(env.PopOperand(), nullptr);  // the bottom stays
    env.EnterFunction(nullptr, nullptr, nullptr);
    EXPECT_EQ(env.mOpcodes, std::vector<uint16_t>{501});
    EXPECT_EQ(env.mFramesEntered, 1u);
    env.PushOpcode(220, env.Depth());
    env.mCounts = {1, 2, 3};
    env.PushOpcode(37, env.Depth());
    env.ExitFunction(&solver);
    EXPECT_TRUE(env.mOpcodes.empty());
    EXPECT_EQ(env.mCounts, std::vector<uint16_t>{1});  // 220 owned two
    env.PushOperand(new DBConstantArg(nullptr, long(1), 16));
    env.PushOperand(new DBVar(2));
    env.Clear(true, &solver);
    EXPECT_EQ(solver.CountPooledArgs(), 1u);
    EXPECT_EQ(env.Depth(), 1u);
    EXPECT_EQ(env.mMarks, std::vector<uint32_t>{1});
    EXPECT_EQ(env.mPrecisions, std::vector<int32_t>{16});
    env.PushOperand(new DBConstantArg(nullptr, long(1), 16));  // deleted by the destructor
}

// The solver passes over clearing stacks it knows to be in their start state: stacks worked
// through GetPolishEnv between evaluations, with or without a Clear after, never reach the
// next evaluation.
TEST(DBCalcSolver, StacksWorkedBetweenEvaluationsAreClearedBeforeTheNext) {
    DBCalcSolver solver(nullptr);
    StringSwapStream out;
    DBConstantArg constant(nullptr, FixPt(12.5, FixPt::kMinPrecision));
    ASSERT_EQ(constant.WriteAsPolish(out), 0);
    const std::string bytes = out.str();
    auto solve = [&] {
        DBConstantArg result(nullptr, uint16_t(19));
        HBSerialKey<5> table;
        table = HBSerialKey<5>(0x80);
        solver.Reset(table, &solver.OwnStream(bytes.data(), bytes.data() + bytes.size()));
        if (solver.SolvePolish(result, 65535) != 0) return std::string("(error)");
        unistring text;
        result.Value().GetAsNumber().GetText(text, English());
        return std::string(text.begin(), text.end());
    };
    auto work = [&] {
        DBPolishEnv& env = solver.GetPolishEnv();
        env.PushOperand(new DBConstantArg(nullptr, long(7), 16));
        env.PushOperand(new DBConstantArg(nullptr, long(3), 16));
        env.PushOpcode(38, env.Depth());  // 7 - 3 if it were acted on
        env.mCounts.push_back(2);
        env.mPrecisions.push_back(40);
    };
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(solve(), "12.5") << round;
        solver.Clear();
        EXPECT_TRUE(solver.GetPolishEnv().InStartState()) << round;
        work();
        if (round == 1) continue;  // no Clear: the evaluation clears them itself
        solver.Clear();
        EXPECT_TRUE(solver.GetPolishEnv().InStartState()) << round;
    }
    EXPECT_EQ(solve(), "12.5");
    solver.Clear();
    EXPECT_TRUE(solver.GetPolishEnv().InStartState());
}

// Formulas run in turn through one solver's own stream are each found decoded while they
// fit the solver's limits (of formulas and of their bytes), and give what a plain stream of
// the same bytes gives whether kept, dropped or decoded again.
TEST(DBCalcSolver, FormulasRunInTurnAreKeptDecodedWithinTheLimits) {
    auto compile = [](DBCalc* node) {
        StringSwapStream out;
        EXPECT_EQ(node->WriteAsPolish(out), 0);
        delete node;
        return out.str();
    };
    auto numbers = [&](int count) {
        std::vector<std::string> formulas;
        for (int i = 0; i < count; ++i)
            formulas.push_back(compile(new DBOperation(37, new DBConstantArg(nullptr, long(i), 16),
                                                       new DBConstantArg(nullptr, FixPt(0.5, FixPt::kMinPrecision)))));
        return formulas;
    };
    auto texts = [&](int count) {
        std::vector<std::string> formulas;
        for (int i = 100; i < 100 + count; ++i) {
            const std::string digits = std::to_string(i);  // three of them: every formula as long
            std::u16string letters(3000, u'a');
            for (const char digit : digits) letters += char16_t(digit);
            formulas.push_back(compile(new DBConstantArg(nullptr, U(letters))));
        }
        return formulas;
    };
    HBSerialKey<5> table;
    table = HBSerialKey<5>(0x80);
    auto solve = [&](DBCalcSolver& solver, const std::string& bytes, bool own) {
        DBConstantArg result(nullptr, uint16_t(19));
        BufferSwapIStream other(bytes.data(), bytes.data() + bytes.size());
        solver.Reset(table, own ? &solver.OwnStream(bytes.data(), bytes.data() + bytes.size()) : &other);
        EXPECT_EQ(solver.SolvePolish(result, 65535), 0);
        solver.Clear();
        return ValueTest::Chars(result.Value().GetAsText());
    };
    const struct {
        const char* name;
        std::vector<std::string> formulas;
        size_t kept;
    } rows[] = {
        {"40 numbers", numbers(40), 40},
        {"256 numbers", numbers(256), 256},
        {"300 numbers", numbers(300), 256},
        {"150 texts of 3,003 letters", texts(150), 0},  // as many as 262,144 bytes hold
    };
    for (const auto& row : rows) {
        const size_t size = row.formulas.front().size();
        const size_t kept = row.kept ? row.kept : (size_t(1) << 18) / size;
        if (!row.kept) {
            ASSERT_LT(kept, row.formulas.size()) << row.name;  // the bytes bind before the count
        }
        DBCalcSolver solver(nullptr);
        DBCalcSolver plain(nullptr);
        for (int round = 0; round < 3; ++round) {
            for (size_t i = 0; i < row.formulas.size(); ++i) {
                const std::string& bytes = row.formulas[i];
                ASSERT_EQ(solve(solver, bytes, true), solve(plain, bytes, false)) << row.name << " " << i;
            }
            EXPECT_EQ(solver.CountDecodedFormulas(), std::min(kept, row.formulas.size())) << row.name << " round " << round;
        }
        EXPECT_EQ(plain.CountDecodedFormulas(), 0u) << row.name;
    }
}

// A formula is asked first of the place its bytes were given at, then by its bytes: other
// bytes written at a place a kept formula was given at, formulas given in turn at a few
// places (more than the solver keeps, so that formulas let go leave their places), and the
// same bytes at another place, answer as a plain stream does.
TEST(DBCalcSolver, FormulasGivenAtOnePlaceAreTakenByTheirBytes) {
    auto compile = [](int i) {
        DBOperation tree(37, new DBConstantArg(nullptr, long(i), 16),
                         new DBConstantArg(nullptr, FixPt(0.25, FixPt::kMinPrecision)));
        StringSwapStream out;
        EXPECT_EQ(tree.WriteAsPolish(out), 0);
        return out.str();
    };
    std::vector<std::string> formulas;
    for (int i = 100; i < 700; ++i) formulas.push_back(compile(i));  // each as long as the others
    HBSerialKey<5> table;
    table = HBSerialKey<5>(0x80);
    DBCalcSolver solver(nullptr);
    auto own = [&](const char* begin, size_t size) {
        DBConstantArg result(nullptr, uint16_t(19));
        solver.Reset(table, &solver.OwnStream(begin, begin + size));
        EXPECT_EQ(solver.SolvePolish(result, 65535), 0);
        solver.Clear();
        return ValueTest::Chars(result.Value().GetAsText());
    };
    auto plain = [&](const std::string& bytes) {
        DBCalcSolver other(nullptr);
        DBConstantArg result(nullptr, uint16_t(19));
        BufferSwapIStream in(bytes.data(), bytes.data() + bytes.size());
        other.Reset(table, &in);
        EXPECT_EQ(other.SolvePolish(result, 65535), 0);
        return ValueTest::Chars(result.Value().GetAsText());
    };
    const size_t size = formulas.front().size();
    std::vector<std::string> places(3, std::string(size, '\0'));
    std::mt19937 random(20261230);
    for (int turn = 0; turn < 3000; ++turn) {
        const std::string& bytes = formulas[turn < 1200 ? turn % formulas.size() : random() % formulas.size()];
        ASSERT_EQ(bytes.size(), size);
        std::string& place = places[turn < 600 ? 0 : random() % places.size()];
        place.replace(0, size, bytes);  // written where the place's bytes are
        ASSERT_EQ(own(place.data(), size), plain(bytes)) << "turn " << turn;
        if (turn % 7 == 0) {
            ASSERT_EQ(own(bytes.data(), size), plain(bytes)) << "turn " << turn;
        }
    }
    EXPECT_LE(solver.CountDecodedFormulas(), 256u);
}

TEST(DBCalcOpcodes, ClassesArityAndArgumentCounts) {
    struct Row {
        uint16_t opcode;
        DBCalcNArgs nargs;
        uint16_t minArgs, maxArgs;
    };
    const Row rows[] = {
        {0, kDBSpecialArgs, 0, 0},    {16, kDBNoArgs, 0, 0},        {22, kDBSpecialArgs, 0, 0},
        {29, kDBCountedArgs, 0, 0},   {30, kDBOneArg, 1, 1},        {37, kDBTwoArgs, 2, 2},
        {59, kDBCountedArgs, 1, 2},   {97, kDBFourArgs, 4, 4},      {99, kDBCountedArgs, 2, 0},
        {112, kDBThreeArgs, 3, 3},    {127, kDBCountedArgs, 1, 0},  {134, kDBTwoArgsFieldFirst, 2, 2},
        {136, kDBOneFieldArg, 1, 1},  {162, kDBCountedArgs, 2, 3},  {2301, kDBCountedArgs, 2, 4},
        {2900, kDBNoArgs, 0, 0},      {3203, kDBOneArg, 1, 1},      {1, kDBNotAnOpcode, 0, 0},
        {64, kDBNotAnOpcode, 0, 0},   {3204, kDBNotAnOpcode, 0, 0}, {65535, kDBNotAnOpcode, 0, 0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(DBCalcSolver::GetNumberOfArgs(row.opcode), row.nargs) << row.opcode;
        uint16_t minArgs = 99, maxArgs = 99;
        DBCalcParse::GetMinMaxArgs(row.opcode, minArgs, maxArgs);
        EXPECT_EQ(minArgs, row.minArgs) << row.opcode;
        EXPECT_EQ(maxArgs, row.maxArgs) << row.opcode;
    }
    const int arity[] = {0, 1, 1, 2, 2, 3, 4, -1, -1, -1};
    for (int c = 0; c < 10; ++c) EXPECT_EQ(DBCalcSolver::Arity(DBCalcNArgs(c)), arity[c]) << c;
}

}  // namespace
}  // namespace Quarn
