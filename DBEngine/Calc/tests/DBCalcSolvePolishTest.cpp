// The polish solver: formulas parsed, compiled and solved, against Python's decimal for
// arithmetic and the lazy forms; laziness seen through a cursor that counts its reads; the
// error rules; variables; custom functions with their limits; plug-in calls; Self.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DBEngine/Calc/DBBindingEnv.h"
#include "DBEngine/Calc/DBCalc.h"
#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Calc/DBCalcNodes.h"
#include "DBEngine/Calc/DBCalcParse.h"
#include "DBEngine/Calc/DBCalcSolver.h"
#include "DBEngine/Calc/DBDataArg.h"
#include "DBEngine/Calc/DBPluginOpcode.h"
#include "DBEngine/Calc/tests/CalcFormulaGen.h"
#include "DBEngine/Cursors/tests/MemoryRowSet.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Schema/DBFunctionCatalog.h"
#include "DBEngine/Schema/DBPrivileges.h"
#include "DBEngine/Schema/DBSchema.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Schema/tests/SchemaTestSupport.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBResource.h"
#include "DBEngine/Sessions/DBVarMap.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Locale/Locale.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/Text.h"

namespace Quarn {
namespace {

namespace Gen = CalcFormulaGen;

constexpr QuadChar kPlugin = QuadChar("STST");

// A number field's value as a record read leaves it: its stored text, current, of the file.
void ReadAsNumberField(DBData& data, const std::string& text, const DBFileUser* user) {
    data.SetAsText(text, Locale(Locale::kEnglish), kDBText);
    data.SetTextState(user, kDBNumber);
}

// A cursor whose fields hold the values a test gives, counting the reads of each. The fields
// named number fields give their values as a number field's read does.
class CountingCursor : public CursorTest::ScriptedCursor {
public:
    using ScriptedCursor::ScriptedCursor;
    DBError GetData(DBData& data, const DBFieldSpec& spec, const DBField&, unsigned long, unsigned short) const override {
        ++mReads[spec.GetFieldKey().GetSerialKeyValue()];
        const auto found = mValues.find(spec.GetFieldKey().GetSerialKeyValue());
        if (mNumberFields.count(spec.GetFieldKey().GetSerialKeyValue())) {
            ReadAsNumberField(data, found == mValues.end() ? std::string() : found->second, mNumberUser);
        } else if (found == mValues.end() || found->second.empty()) {
            data.Clear(kDBText);
        } else {
            data.SetAsText(found->second, Locale(Locale::kEnglish), kDBText);
        }
        return mError;
    }
    std::map<uint64_t, std::string> mValues;
    std::set<uint64_t> mNumberFields;
    const DBFileUser* mNumberUser = nullptr;
    mutable std::map<uint64_t, int> mReads;
    DBError mError = 0;
};

// Reads a field as a number field's stored text when the field object it is given says the
// field is of numbers: a field object kept past a redefinition reads the other way.
class TypedCursor : public CountingCursor {
public:
    using CountingCursor::CountingCursor;
    DBError GetData(DBData& data, const DBFieldSpec& spec, const DBField& field, unsigned long max,
                    unsigned short access) const override {
        if (field.GetDataType() != kDBNumber) return CountingCursor::GetData(data, spec, field, max, access);
        const auto found = mValues.find(spec.GetFieldKey().GetSerialKeyValue());
        ReadAsNumberField(data, found == mValues.end() ? std::string() : found->second, mNumberUser);
        return mError;
    }
};

struct Outcome {
    int error;
    std::string value;
};

// Plug-in callbacks of the tests.
std::atomic<int> gCalls{0};
DBError Concat(int16_t, const DBExpressionEnv&, const DBDataVect& args, DBData& result) {
    ++gCalls;
    std::string joined;
    for (size_t i = 0; i < args.size(); ++i) {
        const Text& text = args[i]->GetAsText();
        unistring units;
        text.GetTextBuffer().Get(units, 0, text.GetLength());
        joined += Gen::Narrow(units);
    }
    result.SetAsText(joined, Locale(Locale::kEnglish), kDBText);
    return 0;
}
DBError Throws(int16_t, const DBExpressionEnv&, const DBDataVect&, DBData&) {
    ++gCalls;
    throw std::runtime_error("plug-in failure");
}
DBError Fails(int16_t, const DBExpressionEnv&, const DBDataVect&, DBData& result) {
    ++gCalls;
    result.SetAsText(std::string("filled"), Locale(Locale::kEnglish), kDBText);
    return 3;
}

// A file with the occurrence T (fields a, b, c, Name, and r of three repetitions), custom functions and plug-ins, and
// the engine strings open.
class DBCalcSolvePolishTest : public SchemaTest::SchemaFile {
protected:
    void SetUp() override {
        SchemaTest::SchemaFile::SetUp();
        UniversalPath strings;
        strings.SetCommandLineFormat(CatalogTest::Text(QX_STRS_FILE));
        ASSERT_TRUE(DBResource::OpenResource(strings));
        DBCalcScan::UnSetup();
        DBCalcScan::Setup();
        DBSchema schema(*mUser);
        ASSERT_EQ(schema.Open(), 0);
        DBTableAliasCatalog& occurrences = schema.GetTableAliasCatalog();
        ASSERT_EQ(occurrences.Open(), 0);
        DBTableAlias occurrence(occurrences, KNull);
        ASSERT_EQ(occurrence.Create(nullptr), 0);
        ASSERT_EQ(occurrence.SetName(CatalogTest::Text("T")), 0);
        HBSerialKey<5> local;
        local = KLocalToFile;
        occurrence.SetDefinition(local, HBSerialKey<5>(0x80));
        ASSERT_EQ(occurrence.Commit(true, nullptr), 0);
        mTable = occurrence.GetKey();
        DBFieldCatalog* fields = schema.GetFieldCatalog(HBSerialKey<5>(0x80), false);
        ASSERT_TRUE(fields);
        if (!fields->Exists()) {
            ASSERT_EQ(fields->Create(), 0);
        }
        if (!fields->IsOpen()) {
            ASSERT_EQ(fields->Open(), 0);
        }
        for (const char* name : {"a", "b", "c", "Name", "r"}) {
            DBField field(*fields, KNull);
            ASSERT_EQ(field.Create(nullptr), 0);
            ASSERT_EQ(field.SetName(CatalogTest::Text(name)), 0);
            field.SetFieldType(DBField::kNormal);
            field.SetDataType(kDBText);
            if (std::string(name) == "r") field.SetMaxRepetitions(3);
            ASSERT_EQ(field.Commit(true, nullptr), 0);
            HBSerialKey<5> key;
            key = field.GetKey();
            mFields[name] = key.GetSerialKeyValue();
        }
        ASSERT_EQ(schema.Commit(nullptr), 0);
        mSet = new CursorTest::MemoryRowSet(mUser.get(), HBSerialKey<5>(0x80), {1});
        mCursor = std::make_unique<CountingCursor>(DBRowSetPtr(mSet.Get()));
        mCursor->Set(CursorTest::Rid(1));
        ASSERT_EQ(DBCalcScan::RegisterExternalFunction(kPlugin, 1, Gen::Wide("Glue"), Gen::Wide("Glue(x)"), 0, -1, 0,
                                                       &Concat, true),
                  0);
        ASSERT_EQ(DBCalcScan::RegisterExternalFunction(kPlugin, 2, Gen::Wide("Broken"), Gen::Wide("Broken(x)"), 0, -1,
                                                       0, &Fails, true),
                  0);
        gCalls = 0;
    }
    void TearDown() override {
        DBCalcScan::UnRegisterExternalFunction(kPlugin, 1);
        DBCalcScan::UnRegisterExternalFunction(kPlugin, 2);
        mCursor.reset();
        mSet = nullptr;
        DBCalcScan::UnSetup();
        DBResource::CloseResource();
        SchemaTest::SchemaFile::TearDown();
    }

    // Adds a custom function whose body is the formula, parameters named in order.
    void AddFunction(const char* name, std::vector<const char*> parameters, const char* body) {
        DBFunction function(*mUser->GetFunctionCatalog(), KNull);
        ASSERT_EQ(function.Create(nullptr), 0);
        function.SetMemberData(KName, CatalogTest::Text(name));
        HBSerialKey<5> key;
        key = function.GetKey();
        mFunctions.push_back({name, key, uint16_t(parameters.size())});
        StoreBody(function, parameters, body);
    }
    // Compiles the body with the parameters named in order into the open function and
    // commits it.
    void StoreBody(DBFunction& function, const std::vector<const char*>& parameters, const char* body) {
        DBBindingEnv env;
        for (const char* parameter : parameters) env.AddVar(new DBConstantArg(nullptr, Gen::Wide(parameter)));
        const std::string bytes = Compile(body, &env);
        env.Clear(nullptr);
        HBPosition pos;
        ASSERT_TRUE(function.GetDataPos(pos, KFunction, true));
        ASSERT_TRUE(pos.Put(KPolish, bytes.data(), uint32_t(bytes.size())));
        pos.Disassociate();
        function.Release();
        ASSERT_EQ(function.Commit(true, nullptr), 0);
    }

    std::string Compile(const std::string& formula, DBBindingEnv* env = nullptr, unsigned long options = 0) {
        DBCalcParse parser(mUser->GetLocale(), mUser->GetTableAliasCatalog());
        parser.SetOptions(options);
        for (const auto& f : mFunctions) parser.GetScanner().AddCustomFunction(Gen::Wide(f.name), f.key, f.arity);
        DBBindingEnv own;
        DBCalc* tree = nullptr;
        const Error error = parser.DoParse(tree, Text(Gen::FromUtf8(formula)), mTable, env ? *env : own);
        EXPECT_EQ(int(error), 0) << formula;
        if (!tree) return std::string();
        tree = tree->Optimize(DBCalc::kResultPosition);
        StringSwapStream out;
        EXPECT_EQ(tree->WriteAsPolish(out), 0) << formula;
        delete tree;
        return out.str();
    }

    Outcome SolveBytes(const std::string& bytes, bool withCursor = true, bool evaluateWhenEmpty = true,
                       DBCalcSolver* reuse = nullptr) {
        BufferSwapIStream in(bytes.data(), bytes.data() + bytes.size());
        DBCalcSolver own(mUser.get(), mTable, &in);
        DBCalcSolver& solver = reuse ? *reuse : own;
        if (reuse) solver.Reset(mTable, &in);
        if (withCursor) solver.mCursor = mCursor.get();
        solver.mEvaluateWhenEmpty = evaluateWhenEmpty;
        DBConstantArg result(mUser.get(), uint16_t(19));
        const DBError error = solver.SolvePolish(result, 65535);
        if (reuse) reuse->Clear();
        return {int(error), Gen::ValueText(result)};
    }
    Outcome Solve(const std::string& formula, bool withCursor = true, bool evaluateWhenEmpty = true) {
        return SolveBytes(Compile(formula), withCursor, evaluateWhenEmpty);
    }
    int Reads(const char* field) { return mCursor->mReads[mFields[field]]; }

    // How a value is told apart from another in the comparisons of the solver's paths.
    using Describe = std::string (*)(const DBDataArg&);
    // The value of an operand solved alone; its error is the first to stand in the loop.
    DBConstantArg* ValueAlone(const std::string& formula, int& error) {
        auto* node = new DBConstantArg(mUser.get(), uint16_t(19));
        const std::string bytes = Compile(formula);
        BufferSwapIStream in(bytes.data(), bytes.data() + bytes.size());
        DBCalcSolver alone(mUser.get(), mTable, &in);
        const int own = int(alone.SolvePolish(*node, 65535));
        if (error == 0) error = own;
        return node;
    }
    // The dispatcher's answer for the operator on the values of the two operands solved alone.
    std::string ByDispatcher(DBCalcSolver& dispatcher, uint16_t opcode, const std::string& a, const std::string& b,
                             Describe describe) {
        int error = 0;
        dispatcher.GetPolishEnv().PushOperand(ValueAlone(a, error));
        dispatcher.GetPolishEnv().PushOperand(ValueAlone(b, error));
        bool nonEmpty = false;
        const int own = int(dispatcher.DefaultSolvePolish(opcode, 0, nonEmpty, 65535));
        if (error == 0) error = own;
        DBCalc* top = dispatcher.GetPolishEnv().PopOperand();
        EXPECT_TRUE(top && top->AsDataArg());
        const std::string answer =
            std::to_string(error) + " " + (top && top->AsDataArg() ? describe(*top->AsDataArg()) : "none");
        dispatcher.FreeArg(top);
        return answer;
    }
    // The answer of the bytes on a reused solver's own stream, which keeps what it decodes.
    std::string OnOwnStream(DBCalcSolver& solver, const std::string& bytes, Describe describe) {
        solver.Reset(mTable, &solver.OwnStream(bytes.data(), bytes.data() + bytes.size()));
        DBConstantArg result(mUser.get(), uint16_t(19));
        const int error = int(solver.SolvePolish(result, 65535));
        solver.Clear();
        EXPECT_TRUE(solver.GetPolishEnv().InStartState());
        return std::to_string(error) + " " + describe(result);
    }
    // The outcome of the bytes for the cursor's record on a reused solver's own stream (the
    // solver cleared for the next evaluation), and on a fresh solver of the user's over a
    // plain stream.
    Outcome OnOwnStreamAt(DBCalcSolver& solver, const DBCursor& cursor, const std::string& bytes) {
        solver.Reset(mTable, &solver.OwnStream(bytes.data(), bytes.data() + bytes.size()));
        solver.mCursor = &cursor;
        DBConstantArg result(solver.mFileUser, uint16_t(19));
        const int error = int(solver.SolvePolish(result, 65535));
        solver.Clear();
        return Outcome{error, Gen::ValueText(result)};
    }
    Outcome OnFreshSolverAt(DBFileUser* user, const DBCursor& cursor, const std::string& bytes) {
        BufferSwapIStream in(bytes.data(), bytes.data() + bytes.size());
        DBCalcSolver solver(user, mTable, &in);
        solver.mCursor = &cursor;
        DBConstantArg result(user, uint16_t(19));
        const int error = int(solver.SolvePolish(result, 65535));
        return Outcome{error, Gen::ValueText(result)};
    }
    // The answer of the bytes on a plain stream, read afresh.
    std::string OnPlainStream(const std::string& bytes, Describe describe) {
        BufferSwapIStream in(bytes.data(), bytes.data() + bytes.size());
        DBCalcSolver plain(mUser.get(), mTable, &in);
        DBConstantArg result(mUser.get(), uint16_t(19));
        const int error = int(plain.SolvePolish(result, 65535));
        return std::to_string(error) + " " + describe(result);
    }

    // Two sessions of the file evaluate the formulas in turn on two threads, each on its own
    // reused solver (on its own stream, or on a plain stream read afresh each time) and with
    // its own cursor on record 1: every answer is the one expected of its formula.
    void ExpectTheSameOnTwoThreads(const std::vector<std::string>& formulas, const std::vector<std::string>& expected,
                                   int rounds, bool ownStream) {
        DBSession otherSession{8};
        DBFileUser other(Locale(Locale::kEnglish), &otherSession, mFile.get());
        auto run = [&](DBFileUser* user, std::vector<std::string>& answers) {
            CountingCursor cursor(DBRowSetPtr(mSet.Get()));
            cursor.Set(CursorTest::Rid(1));
            cursor.mValues = mCursor->mValues;
            DBCalcSolver solver(user);
            for (int i = 0; i < rounds; ++i) {
                const std::string& bytes = formulas[size_t(i) % formulas.size()];
                BufferSwapIStream plain(bytes.data(), bytes.data() + bytes.size());
                solver.Reset(mTable, ownStream ? &solver.OwnStream(bytes.data(), bytes.data() + bytes.size()) : &plain);
                solver.mCursor = &cursor;
                DBConstantArg result(user, uint16_t(19));
                const DBError error = solver.SolvePolish(result, 65535);
                solver.Clear();
                answers.push_back(error == 0 ? Gen::ValueText(result) : "error " + std::to_string(int(error)));
            }
        };
        std::vector<std::string> mine, theirs;
        std::thread second([&] { run(&other, theirs); });
        run(mUser.get(), mine);
        second.join();
        ASSERT_EQ(mine.size(), size_t(rounds));
        ASSERT_EQ(theirs.size(), size_t(rounds));
        for (size_t i = 0; i < mine.size(); ++i) {
            EXPECT_EQ(mine[i], expected[i % formulas.size()]) << i;
            EXPECT_EQ(theirs[i], expected[i % formulas.size()]) << i;
        }
    }

    struct Function {
        std::string name;
        HBSerialKey<5> key;
        uint16_t arity;
    };
    HBSerialKey<5> mTable;
    std::map<std::string, uint64_t> mFields;
    std::vector<Function> mFunctions;
    RefCountedObjPtr<CursorTest::MemoryRowSet> mSet;
    std::unique_ptr<CountingCursor> mCursor;
};

// ---- against Python's decimal ------------------------------------------------------------

// Draws a formula in both the formula language and Python, where Let is a lambda applied.
struct Drawn {
    std::string formula, python;
};

class Drawer {
public:
    explicit Drawer(uint32_t seed) : mRandom(seed) {}
    Drawn Draw(int depth) {
        const int pick = depth <= 0 ? 0 : int(mRandom() % 17);
        switch (pick) {
        case 0:
        case 1: {
            if (!mVars.empty() && mRandom() % 2) {
                const std::string& v = mVars[mRandom() % mVars.size()];
                return {v, v};
            }
            const long whole = long(mRandom() % 2000) - 1000;
            const int fraction = int(mRandom() % 1000);
            char text[32];
            std::snprintf(text, sizeof text, "%ld.%03d", std::labs(whole), fraction);
            std::string number = text;
            if (whole < 0) return {"(-" + number + ")", "(-Decimal('" + number + "'))"};
            return {number, "Decimal('" + number + "')"};
        }
        case 2:
        case 3:
        case 4: {
            static const char* const kOps[] = {"+", "-", "*"};
            const char* op = kOps[mRandom() % 3];
            Drawn a = Draw(depth - 1), b = Draw(depth - 1);
            return {"(" + a.formula + " " + op + " " + b.formula + ")", "(" + a.python + " " + op + " " + b.python + ")"};
        }
        case 5: {
            static const char* const kCmp[][2] = {{"<", "<"}, {">", ">"}, {"=", "=="}, {"<>", "!="}, {"<=", "<="}, {">=", ">="}};
            const auto& op = kCmp[mRandom() % 6];
            Drawn a = Draw(depth - 1), b = Draw(depth - 1);
            return {"(" + a.formula + " " + op[0] + " " + b.formula + ")",
                    "N(" + a.python + " " + op[1] + " " + b.python + ")"};
        }
        case 6: {
            Drawn c = Draw(depth - 1), t = Draw(depth - 1), f = Draw(depth - 1);
            return {"If(" + c.formula + "; " + t.formula + "; " + f.formula + ")",
                    "(" + t.python + " if T(" + c.python + ") else " + f.python + ")"};
        }
        case 7: {
            Drawn t1 = Draw(depth - 1), r1 = Draw(depth - 1), t2 = Draw(depth - 1), r2 = Draw(depth - 1),
                  d = Draw(depth - 1);
            return {"Case(" + t1.formula + "; " + r1.formula + "; " + t2.formula + "; " + r2.formula + "; " + d.formula + ")",
                    "(" + r1.python + " if T(" + t1.python + ") else (" + r2.python + " if T(" + t2.python + ") else " +
                        d.python + "))"};
        }
        case 8: {
            const int index = int(mRandom() % 3);
            Drawn a = Draw(depth - 1), b = Draw(depth - 1), c = Draw(depth - 1);
            const std::string chosen = index == 0 ? a.python : index == 1 ? b.python : c.python;
            return {"Choose(" + std::to_string(index) + "; " + a.formula + "; " + b.formula + "; " + c.formula + ")",
                    chosen};
        }
        case 9:
        case 10: {
            // Two definitions, the second seeing the first; the name may shadow an outer one.
            const std::string v = mVars.size() < 3 && mRandom() % 2 ? "v" + std::to_string(mVars.size()) : "v0";
            const std::string w = "w" + std::to_string(mVars.size());
            Drawn first = Draw(depth - 1);
            mVars.push_back(v);
            Drawn second = Draw(depth - 1);
            mVars.push_back(w);
            Drawn body = Draw(depth - 1);
            mVars.pop_back();
            mVars.pop_back();
            return {"Let([" + v + " = " + first.formula + "; " + w + " = " + second.formula + "]; " + body.formula + ")",
                    "(lambda " + v + ": (lambda " + w + ": " + body.python + ")(" + second.python + "))(" +
                        first.python + ")"};
        }
        case 11: {
            static const char* const kLogic[][2] = {{"and", "and"}, {"or", "or"}, {"xor", "!="}};
            const auto& op = kLogic[mRandom() % 3];
            Drawn a = Draw(depth - 1), b = Draw(depth - 1);
            return {"(" + a.formula + " " + op[0] + " " + b.formula + ")",
                    "N(T(" + a.python + ") " + op[1] + " T(" + b.python + "))"};
        }
        case 12: {
            static const char* const kOne[][2] = {{"Abs", "abs(%)"},
                                                  {"Int", "(%).to_integral_value(ROUND_DOWN)"},
                                                  {"Sign", "Decimal(((%) > 0) - ((%) < 0))"},
                                                  {"Floor", "(%).to_integral_value(ROUND_FLOOR)"},
                                                  {"Ceiling", "(%).to_integral_value(ROUND_CEILING)"}};
            const auto& f = kOne[mRandom() % 5];
            Drawn a = Draw(depth - 1);
            std::string python = f[1];
            for (size_t at; (at = python.find('%')) != std::string::npos;) python.replace(at, 1, a.python);
            return {std::string(f[0]) + "(" + a.formula + ")", python};
        }
        case 13: {
            // Places from -3 to 3, halves rounded away from zero.
            const int places = int(mRandom() % 7) - 3;
            const bool round = mRandom() % 3 != 0;
            Drawn a = Draw(depth - 1);
            return {std::string(round ? "Round(" : "Truncate(") + a.formula + "; " + std::to_string(places) + ")",
                    "(" + a.python + ").scaleb(" + std::to_string(places) + ").to_integral_value(" +
                        (round ? "ROUND_HALF_UP" : "ROUND_DOWN") + ").scaleb(" + std::to_string(-places) + ")"};
        }
        case 14: {
            // The remainder with the divisor's sign; a zero divisor leaves the dividend.
            Drawn a = Draw(depth - 1), b = Draw(depth - 1);
            return {"Mod(" + a.formula + "; " + b.formula + ")", "M(" + a.python + ", " + b.python + ")"};
        }
        default: {
            Drawn a = Draw(depth - 1);
            return {"(not " + a.formula + ")", "N(not T(" + a.python + "))"};
        }
        }
    }
    std::mt19937 mRandom;
    std::vector<std::string> mVars;
};

std::string RunPython(const std::string& script) {
    char path[] = "/tmp/qxsolveXXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return {};
    close(fd);
    std::ofstream(path) << script;
    std::string output;
    if (FILE* pipe = popen(("/usr/bin/python3 " + std::string(path)).c_str(), "r")) {
        char buffer[4096];
        size_t got;
        while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
        pclose(pipe);
    }
    std::remove(path);
    return output;
}

TEST_F(DBCalcSolvePolishTest, RandomFormulasAgreeWithPythonDecimal) {
    const uint32_t seed = 20261219;
    Drawer drawer(seed);
    struct Case {
        Drawn drawn;
        int precision;
        Outcome outcome;
    };
    std::vector<Case> cases;
    for (int i = 0; i < 150; ++i) {
        Drawn drawn = drawer.Draw(1 + i % 4);
        drawer.mVars.clear();
        int precision = 16;
        if (i % 5 == 2) {
            drawn.formula = "(" + drawn.formula + ") / 7";
            drawn.python = "D(" + drawn.python + ", Decimal(7), P)";
        } else if (i % 5 == 4) {
            static const int kPrecisions[] = {3, 20, 60, 400, 1000};
            precision = kPrecisions[(i / 5) % 5];
            drawn.formula = "SetPrecision(" + drawn.formula + " / 3; " + std::to_string(precision) + ")";
            drawn.python = "Q(D(" + drawn.python + ", Decimal(3), P), P)";
        }
        cases.push_back({drawn, precision, SolveBytes(Compile(drawn.formula))});
    }
    // The same formulas on a reused solver's own stream, those of numbers alone as number
    // programs, answer as the loop.
    DBCalcSolver reused(mUser.get());
    for (const Case& c : cases) {
        const std::string bytes = Compile(c.drawn.formula);
        for (int run = 0; run < 2; ++run) {
            reused.Reset(mTable, &reused.OwnStream(bytes.data(), bytes.data() + bytes.size()));
            reused.mCursor = mCursor.get();
            DBConstantArg result(mUser.get(), uint16_t(19));
            const int error = int(reused.SolvePolish(result, 65535));
            reused.Clear();
            EXPECT_EQ(error, c.outcome.error) << c.drawn.formula;
            EXPECT_EQ(Gen::ValueText(result), c.outcome.value) << c.drawn.formula;
        }
    }
    EXPECT_GE(reused.CountNumberPrograms(), size_t(10));
    EXPECT_GE(reused.CountNumberProgramAnswers(), size_t(10));
    std::string script =
        "from decimal import Decimal, getcontext, ROUND_HALF_UP, ROUND_DOWN, ROUND_FLOOR, ROUND_CEILING\n"
        "getcontext().prec = 2000\n"
        "def M(a, b): return a if b == 0 else a - b * (a / b).to_integral_value(ROUND_FLOOR)\n"
        "def T(x): return x != 0\n"
        "def N(b): return Decimal(1) if b else Decimal(0)\n"
        "def D(a, b, p): return (Decimal(a) / b)\n"
        "def Q(x, p): return x\n"
        "cases = [\n";
    for (const Case& c : cases) {
        const int effective = std::min(std::max(c.precision, 16), 400);
        script += "  (" + std::to_string(effective) + ", lambda P: " + c.drawn.python + ", '" + c.outcome.value + "'),\n";
    }
    script +=
        "]\n"
        "for p, f, got in cases:\n"
        "    want = Decimal(f(p))\n"
        "    ok = got not in ('', '?') and abs(Decimal(got) - want) <= Decimal(10) ** -p\n"
        "    print('ok' if ok else 'bad %s %s' % (want, got))\n";
    const std::string output = RunPython(script);
    size_t line = 0, start = 0;
    for (const Case& c : cases) {
        const size_t end = output.find('\n', start);
        ASSERT_NE(end, std::string::npos) << "seed " << seed << " python gave: " << output.substr(0, 500);
        const std::string verdict = output.substr(start, end - start);
        EXPECT_EQ(verdict, "ok") << "seed " << seed << " case " << line << ": " << c.drawn.formula << " error "
                                 << c.outcome.error;
        EXPECT_EQ(c.outcome.error, 0) << c.drawn.formula;
        start = end + 1;
        ++line;
    }
}

// The loop answers the two-operand arithmetic and comparison operators on two plain numbers
// itself. Against the dispatcher given the same two values, over random numbers of many
// sizes and the kinds the loop leaves to it (texts, dates, times, empties, "?", booleans, a
// raised precision, zero divisors, products past the operand limit), written as constants
// and as Let variables; and the plain numbers' answers against Python's decimal.
TEST_F(DBCalcSolvePolishTest, TwoPlainNumbersAnswerAsTheDispatcherAndPythonDecimal) {
    std::mt19937 random(20261230);
    auto digits = [&](int count) {
        std::string text;
        for (int i = 0; i < count; ++i) text += char('0' + random() % 10);
        return text;
    };
    auto drawNumber = [&] {
        const int whole = int(random() % 5) == 0 ? 1 + int(random() % 30) : 1 + int(random() % 4);
        const int fraction = int(random() % 4) == 0 ? 0 : 1 + int(random() % 16);
        std::string number = digits(whole);
        if (fraction) number += "." + digits(fraction);
        return random() % 3 == 0 ? "-" + number : number;
    };
    std::vector<std::string> operands;
    for (int i = 0; i < 40; ++i) operands.push_back(drawNumber());
    const size_t plainCount = operands.size();
    for (const char* edge : {"0", "-0", "1", "0.0000000000000001", "999999999999999999.999999999999999999"})
        operands.push_back(edge);
    const std::string huge = "1" + std::string(820, '0');
    for (const std::string& edge :
         {std::string("\"\""), std::string("\"abc\""), std::string("\"12.5\""), std::string("Date(2; 29; 2024)"),
          std::string("Time(25; 61; 7)"), std::string("Timestamp(Date(1; 2; 2020); Time(3; 4; 5))"),
          std::string("(1 / 0)"), std::string("(1 = 1)"), std::string("(1 = 2)"), std::string("GetAsNumber(\"\")"),
          std::string("GetAsNumber(\"7.25\")"), std::string("SetPrecision(1 / 3; 20)"), huge})
        operands.push_back(edge);
    static const char* const kOperators[][2] = {{"+", "37"},  {"-", "38"},  {"*", "39"},  {"/", "40"},
                                                {"<", "65"},  {"<=", "66"}, {"=", "68"},  {"<>", "69"},
                                                {">=", "71"}, {">", "73"}};
    // The dispatcher on the values of the two operands solved alone.
    DBCalcSolver dispatcher(mUser.get());
    // The value of an operand solved alone; its error is the first to stand in the loop.
    auto valueOf = [&](const std::string& formula, int& error) {
        auto* node = new DBConstantArg(mUser.get(), uint16_t(19));
        const std::string bytes = Compile(formula);
        BufferSwapIStream in(bytes.data(), bytes.data() + bytes.size());
        DBCalcSolver solver(mUser.get(), mTable, &in);
        const int own = int(solver.SolvePolish(*node, 65535));
        if (error == 0) error = own;
        return node;
    };
    auto describe = [](int error, const DBDataArg& value) {
        return std::to_string(error) + " op" + std::to_string(value.GetOpcode()) + " type" +
               std::to_string(int(value.Value().GetDataType())) + " " + Gen::ValueText(value);
    };
    auto generic = [&](uint16_t opcode, const std::string& a, const std::string& b) {
        int error = 0;
        dispatcher.GetPolishEnv().PushOperand(valueOf(a, error));
        dispatcher.GetPolishEnv().PushOperand(valueOf(b, error));
        bool nonEmpty = false;
        const int own = int(dispatcher.DefaultSolvePolish(opcode, 0, nonEmpty, 65535));
        if (error == 0) error = own;
        DBCalc* top = dispatcher.GetPolishEnv().PopOperand();
        EXPECT_TRUE(top && top->AsDataArg());
        const std::string answer = top && top->AsDataArg() ? describe(int(error), *top->AsDataArg()) : "none";
        dispatcher.FreeArg(top);
        return answer;
    };
    // The answer described, and the value's text as the decimal check reads it.
    auto looped = [&](const std::string& formula, std::string* text = nullptr) {
        DBConstantArg result(mUser.get(), uint16_t(19));
        const std::string bytes = Compile(formula);
        BufferSwapIStream in(bytes.data(), bytes.data() + bytes.size());
        DBCalcSolver solver(mUser.get(), mTable, &in);
        const DBError error = solver.SolvePolish(result, 65535);
        if (text) *text = Gen::ValueText(result);
        return describe(int(error), result);
    };
    std::string script =
        "from decimal import Decimal, getcontext\n"
        "getcontext().prec = 200\n"
        "cases = [\n";
    int pairs = 0;
    for (size_t i = 0; i < operands.size(); ++i) {
        for (int draw = 0; draw < 6; ++draw) {
            const size_t j = draw < 2 && i >= plainCount ? random() % plainCount : random() % operands.size();
            const std::string& a = draw % 2 ? operands[j] : operands[i];
            const std::string& b = draw % 2 ? operands[i] : operands[j];
            const auto& op = kOperators[random() % std::size(kOperators)];
            const uint16_t opcode = uint16_t(std::stoi(op[1]));
            const std::string want = generic(opcode, a, b);
            const std::string constants = "(" + a + ") " + op[0] + " (" + b + ")";
            std::string text;
            EXPECT_EQ(looped(constants, &text), want) << constants;
            const std::string variables = "Let([a = " + a + "; b = " + b + "]; a " + op[0] + " b)";
            EXPECT_EQ(looped(variables), want) << variables;
            const std::string same = "Let([a = " + a + "]; a " + op[0] + " a)";
            EXPECT_EQ(looped(same), generic(opcode, a, a)) << same;
            if (i < plainCount + 5 && j < plainCount + 5 && !(opcode == 40 && std::stod(b) == 0)) {
                const std::string python = std::string(op[0]) == "=" ? "==" : std::string(op[0]) == "<>" ? "!=" : op[0];
                script += "  ('" + a + "', '" + python + "', '" + b + "', '" + text + "'),\n";
                ++pairs;
            }
        }
    }
    script +=
        "]\n"
        "for a, op, b, got in cases:\n"
        "    x, y = Decimal(a), Decimal(b)\n"
        "    want = eval('x %s y' % op)\n"
        "    if isinstance(want, bool):\n"
        "        ok = got == ('1' if want else '0')\n"
        "    else:\n"
        "        ok = got not in ('', '?') and abs(Decimal(got) - want) <= Decimal(10) ** -15 * max(1, abs(want))\n"
        "    print('ok' if ok else 'bad %s %s %s = %s, got %s' % (a, op, b, want, got))\n";
    const std::string output = RunPython(script);
    int lines = 0;
    size_t start = 0;
    for (size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1, ++lines)
        EXPECT_EQ(output.substr(start, end - start), "ok");
    EXPECT_EQ(lines, pairs);
    EXPECT_GT(pairs, 150);
}

// Number fields' values as read, their texts current, meet the two-operand arithmetic and
// comparison operators: the answers are the dispatcher's given the same values, for texts
// that read as plain numbers and ones that do not (empty, letters, a number with a tail, an
// exponent, many digits, signs alone), the field first, second or on both sides, beside
// constants, texts, a date, a boolean and a Let variable bound to a field; and a reused
// solver answers the same on its own stream.
TEST_F(DBCalcSolvePolishTest, NumberFieldValuesAsReadAnswerAsTheDispatcher) {
    mCursor->mNumberFields = {mFields["a"], mFields["b"]};
    mCursor->mNumberUser = mUser.get();
    const std::vector<std::string> texts = {"12",    "-0",   "0",     "1.50",  "-3.25", "0.0000000000000001",
                                            "999999999999999999.5", "abc", "",   "12abc", " 7 ",   "1e3",
                                            "1" + std::string(40, '0'), "0.12345678901234567890123", "-", ".", "007"};
    // The other operands: a constant, a text, a date, the other field, a field bound by a Let.
    const std::vector<std::string> others = {"5", "2.5", "0", "\"7\"", "\"\"", "Date(2; 29; 2024)", "b", "(1 = 1)"};
    static const char* const kOperators[][2] = {{"+", "37"},  {"-", "38"},  {"*", "39"},  {"/", "40"},
                                                {"<", "65"},  {"<=", "66"}, {"=", "68"},  {"<>", "69"},
                                                {">=", "71"}, {">", "73"}};
    DBCalcSolver dispatcher(mUser.get());
    const HBSerialKey<5> table(0x80);
    // An operand as the loop pushes it: a field's value as read, or the value of a formula
    // solved alone.
    auto operand = [&](const std::string& formula, int& error) -> DBDataArg* {
        if (formula == "a" || formula == "b") {
            DBConstantArg* node = dispatcher.GetConstantArg();
            node->FieldSpec() = DBFieldSpec(table, HBSerialKey<5>(mFields[formula]), 1);
            const auto found = mCursor->mValues.find(mFields[formula]);
            ReadAsNumberField(node->Value(), found == mCursor->mValues.end() ? "" : found->second, mUser.get());
            return node;
        }
        auto* node = new DBConstantArg(mUser.get(), uint16_t(19));
        const std::string bytes = Compile(formula);
        BufferSwapIStream in(bytes.data(), bytes.data() + bytes.size());
        DBCalcSolver solver(mUser.get(), mTable, &in);
        const int own = int(solver.SolvePolish(*node, 65535));
        if (error == 0) error = own;
        return node;
    };
    auto describe = [](int error, const DBDataArg& value) {
        return std::to_string(error) + " op" + std::to_string(value.GetOpcode()) + " type" +
               std::to_string(int(value.Value().GetDataType())) + " " + Gen::ValueText(value);
    };
    auto generic = [&](uint16_t opcode, const std::string& a, const std::string& b) {
        int error = 0;
        dispatcher.GetPolishEnv().PushOperand(operand(a, error));
        dispatcher.GetPolishEnv().PushOperand(operand(b, error));
        bool nonEmpty = false;
        const int own = int(dispatcher.DefaultSolvePolish(opcode, 0, nonEmpty, 65535));
        if (error == 0) error = own;
        DBCalc* top = dispatcher.GetPolishEnv().PopOperand();
        EXPECT_TRUE(top && top->AsDataArg());
        const std::string answer = top && top->AsDataArg() ? describe(error, *top->AsDataArg()) : "none";
        dispatcher.FreeArg(top);
        return answer;
    };
    DBCalcSolver reused(mUser.get());
    auto looped = [&](const std::string& formula, bool own) {
        const std::string bytes = Compile(formula);
        BufferSwapIStream in(bytes.data(), bytes.data() + bytes.size());
        DBCalcSolver fresh(mUser.get(), mTable, &in);
        DBCalcSolver& solver = own ? reused : fresh;
        if (own) solver.Reset(mTable, &solver.OwnStream(bytes.data(), bytes.data() + bytes.size()));
        solver.mCursor = mCursor.get();
        DBConstantArg result(mUser.get(), uint16_t(19));
        const DBError error = solver.SolvePolish(result, 65535);
        if (own) solver.Clear();
        return describe(int(error), result);
    };
    std::mt19937 random(20261231);
    int cases = 0;
    for (const std::string& text : texts) {
        mCursor->mValues[mFields["a"]] = text;
        mCursor->mValues[mFields["b"]] = texts[random() % texts.size()];
        for (const auto& op : kOperators) {
            const uint16_t opcode = uint16_t(std::stoi(op[1]));
            for (const std::string& other : {others[random() % others.size()], std::string("b")}) {
                for (const auto& [x, y] : {std::pair(std::string("a"), other), std::pair(other, std::string("a"))}) {
                    const std::string want = generic(opcode, x, y);
                    const std::string formula = x + " " + op[0] + " " + y;
                    EXPECT_EQ(looped(formula, false), want) << formula << " a=" << text;
                    EXPECT_EQ(looped(formula, true), want) << formula << " a=" << text;
                    ++cases;
                }
            }
            const std::string same = std::string("a ") + op[0] + " a";
            EXPECT_EQ(looped(same, true), generic(opcode, "a", "a")) << same << " a=" << text;
            // A Let variable bound to the field's value, beside the other field.
            const std::string let = std::string("Let([v = a]; v ") + op[0] + " b)";
            EXPECT_EQ(looped(let, true), generic(opcode, "a", "b")) << let << " a=" << text;
        }
    }
    EXPECT_GT(cases, 600);
}

// A number constant read as an operand of an arithmetic operator acting on it next is read
// where its decoded value is kept: formulas of constants beside number fields as read
// (numbers typed as text, empty, not numbers), texts, dates, variables and other constants,
// on either side, inside branches, under a raised precision and divided by zero, answer on a
// reused solver's own stream, run after run and record after record, as on a plain stream,
// which copies every constant; two operands answer as the dispatcher does.
TEST_F(DBCalcSolvePolishTest, ArithmeticConstantsReadInPlaceAnswerAsCopies) {
    mCursor->mNumberFields = {mFields["a"], mFields["b"]};
    mCursor->mNumberUser = mUser.get();
    const std::vector<std::string> texts = {"12", "-0", "1.50", "-3.25", "", "abc", "12abc", " 7 ", "1e3",
                                            "0.12345678901234567890123", "999999999999999999.5", "007"};
    const std::vector<std::string> constants = {"2", "0", "-1", "0.5", "3.25", "1e20", "123456789.987654321",
                                                "0.0000000000000001"};
    const std::vector<std::string> others = {"a", "b", "\"7\"", "\"\"", "Date(2; 29; 2024)", "v", "(1 = 1)", "c"};
    const char* const kOperators[] = {"+", "-", "*", "/"};
    DBCalcSolver reused(mUser.get());
    auto describe = [](int error, const DBDataArg& value) {
        return std::to_string(error) + " op" + std::to_string(value.GetOpcode()) + " type" +
               std::to_string(int(value.Value().GetDataType())) + " " + Gen::ValueText(value);
    };
    auto looped = [&](const std::string& bytes, bool own) {
        BufferSwapIStream in(bytes.data(), bytes.data() + bytes.size());
        DBCalcSolver fresh(mUser.get(), mTable, &in);
        DBCalcSolver& solver = own ? reused : fresh;
        if (own) solver.Reset(mTable, &solver.OwnStream(bytes.data(), bytes.data() + bytes.size()));
        solver.mCursor = mCursor.get();
        DBConstantArg result(mUser.get(), uint16_t(19));
        const DBError error = solver.SolvePolish(result, 65535);
        if (own) {
            solver.Clear();
            EXPECT_TRUE(solver.GetPolishEnv().InStartState());
        }
        return describe(int(error), result);
    };
    std::mt19937 random(20261232);
    auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
    std::vector<std::string> formulas;
    for (const std::string& k : constants) {
        for (const char* op : kOperators) {
            const std::string o = std::string(" ") + op + " ";
            const std::string x = pick(others), k2 = pick(constants);
            for (const std::string& body :
                 {"a" + o + k, k + o + "a", x + o + k, k + o + x, k + o + k2, "(a" + o + k + ")" + o + k2,
                  k + o + "(" + k2 + o + "b)", "If(a > 1; " + k + "; b)" + o + k2, k2 + o + "If(a > 1; " + k + "; 0)",
                  "Case(b; " + k + o + "b; " + k2 + o + "a)", "SetPrecision(" + k + o + "a; 30)",
                  "SetPrecision(1 / 3 * " + k + "; 25)" + o + k2, "a" + o + k + o + "b" + o + k2,
                  "Round(a" + o + k + "; 2)", "(a" + o + k + ") < " + k2, k + " / 0" + o + "a"}) {
                formulas.push_back("Let([v = " + pick(constants) + "]; " + body + ")");
            }
        }
    }
    int cases = 0;
    for (size_t t = 0; t < texts.size(); ++t) {
        // The record changes between the runs; text field c holds a number typed as text.
        mCursor->mValues[mFields["a"]] = texts[t];
        mCursor->mValues[mFields["b"]] = pick(texts);
        mCursor->mValues[mFields["c"]] = pick(texts);
        for (const std::string& formula : formulas) {
            if (random() % 3 != 0) continue;
            const std::string bytes = Compile(formula);
            const std::string want = looped(bytes, false);
            for (int run = 0; run < 3; ++run)
                EXPECT_EQ(looped(bytes, true), want) << formula << " a=" << texts[t] << " run " << run;
            ++cases;
        }
    }
    EXPECT_GT(cases, 1000);
    // Two operands as the dispatcher takes them, the constant second or first.
    DBCalcSolver dispatcher(mUser.get());
    const uint16_t kOpcodes[] = {37, 38, 39, 40};
    for (const std::string& text : texts) {
        mCursor->mValues[mFields["a"]] = text;
        for (size_t o = 0; o < 4; ++o) {
            for (const std::string& k : constants) {
                for (const bool constantFirst : {false, true}) {
                    dispatcher.GetPolishEnv().PushOperand([&] {
                        auto* node = new DBConstantArg(mUser.get(), uint16_t(19));
                        const std::string bytes = Compile(constantFirst ? k : "a");
                        BufferSwapIStream in(bytes.data(), bytes.data() + bytes.size());
                        DBCalcSolver alone(mUser.get(), mTable, &in);
                        alone.mCursor = mCursor.get();
                        alone.SolvePolish(*node, 65535);
                        return node;
                    }());
                    DBConstantArg* second = dispatcher.GetConstantArg();
                    if (constantFirst) {
                        second->FieldSpec() = DBFieldSpec(HBSerialKey<5>(0x80), HBSerialKey<5>(mFields["a"]), 1);
                        ReadAsNumberField(second->Value(), text, mUser.get());
                    } else {
                        const std::string bytes = Compile(k);
                        BufferSwapIStream in(bytes.data(), bytes.data() + bytes.size());
                        DBCalcSolver alone(mUser.get(), mTable, &in);
                        alone.SolvePolish(*second, 65535);
                    }
                    dispatcher.GetPolishEnv().PushOperand(second);
                    bool nonEmpty = false;
                    const int error = int(dispatcher.DefaultSolvePolish(kOpcodes[o], 0, nonEmpty, 65535));
                    DBCalc* top = dispatcher.GetPolishEnv().PopOperand();
                    ASSERT_TRUE(top && top->AsDataArg());
                    const std::string want = describe(error, *top->AsDataArg());
                    dispatcher.FreeArg(top);
                    const std::string formula =
                        constantFirst ? k + " " + kOperators[o] + " a" : std::string("a ") + kOperators[o] + " " + k;
                    const std::string bytes = Compile(formula);
                    for (int run = 0; run < 3; ++run)
                        EXPECT_EQ(looped(bytes, true), want) << formula << " a=" << text << " run " << run;
                }
            }
        }
    }
}

// A Let variable read as an operand of a number operator reads its value where it is bound:
// the answers are those of copies read at once, whether the variable is bound again in its
// Let, shadowed by an inner one, read after an inner scope has gone, read twice by one
// operator, met by a text or a raised precision, or a custom function's parameter; and a
// reused solver answers the same again.
TEST_F(DBCalcSolvePolishTest, LetVariablesReadInPlaceAnswerAsCopies) {
    AddFunction("Down", {"n"}, "If(n <= 0; 0; Down(n - 1) + n)");
    AddFunction("Pair", {"p", "q"}, "Let([r = p * q]; r - p + Let([p = q]; p * r))");
    const std::pair<const char*, const char*> cases[] = {
        {"Let([x = 2; y = x * 3; x = x + 1]; x * y + x)", "21"},
        {"Let([x = 2; x = x * x; x = x * x]; x - 1)", "15"},
        {"Let([x = 2]; x + Let([x = 5]; x * x) + x)", "29"},
        {"Let([x = 1.5]; Let([y = x * 2]; y + x) + Let([y = x / 3]; x - y))", "5.5"},
        {"Let([x = 1]; x) + Let([x = 2]; x * 10)", "21"},
        {"Let([x = 7]; (x = x) + (x < x) * 10 + (x >= x) * 100)", "101"},
        {"Let([x = 7; t = \"3\"]; (x + t) & \"/\" & (t + x))", "10/10"},
        {"Let([x = 1; y = 3]; SetPrecision(x / y; 20) > 0.3333333333333333)", "1"},
        // Against the same formula whose variables are read through If, as copies.
        {"Let([x = 2; e = \"\"]; (x * e) & \"|\" & (e + x) & \"|\" & (x - e) & \"|\" & (e = x))",
         "=Let([x = 2; e = \"\"]; (If(1; x; 0) * If(1; e; 0)) & \"|\" & (If(1; e; 0) + If(1; x; 0)) & \"|\" & "
         "(If(1; x; 0) - If(1; e; 0)) & \"|\" & (If(1; e; 0) = If(1; x; 0)))"},
        {"Let([x = 0]; 1 / x) & \"|\" & Let([x = 4]; 2 / x)",
         "=Let([x = 0]; 1 / If(1; x; 0)) & \"|\" & Let([x = 4]; 2 / If(1; x; 0))"},
        {"Down(30)", "465"},
        {"Pair(3; 4)", "57"},
        {"Let([a = 3; b = 4]; Pair(a; b) + Pair(b; a) * a)", "189"},
    };
    DBCalcSolver solver(mUser.get());
    for (const auto& [formula, expected] : cases) {
        const std::string want = expected[0] == '=' ? Solve(expected + 1).value : expected;
        const std::string bytes = Compile(formula);
        EXPECT_EQ(SolveBytes(bytes).value, want) << formula;
        for (int run = 0; run < 3; ++run) {
            solver.Reset(mTable, &solver.OwnStream(bytes.data(), bytes.data() + bytes.size()));
            DBConstantArg result(mUser.get(), uint16_t(19));
            solver.SolvePolish(result, 65535);
            solver.Clear();
            EXPECT_EQ(Gen::ValueText(result), want) << formula << " run " << run;
            EXPECT_TRUE(solver.GetPolishEnv().InStartState()) << formula;
        }
    }
}

// One solver evaluates random formulas one after another, each result handed into one
// result node used throughout (a text after a number, a boolean after a styled text) and
// into a node of its own: texts plain and styled, numbers of many places, booleans, dates,
// "?", Let bindings, nested If and Case, more formulas in turn than the solver keeps decoded.
// Every answer, its error, opcode, type, text and style runs, is a fresh solver's on a plain
// stream, and the reused solver is back in its start state after each.
TEST_F(DBCalcSolvePolishTest, ReusedSolverAnswersRandomFormulasInTurnAsAFreshOne) {
    mCursor->mValues[mFields["a"]] = "12.5";
    mCursor->mValues[mFields["b"]] = "abc";
    mCursor->mValues[mFields["c"]] = "0.123456789012345678901234567";
    std::mt19937 random(20261230);
    auto pick = [&](std::initializer_list<const char*> from) { return std::string(from.begin()[random() % from.size()]); };
    // Expressions of a few levels; the leaves are constants of every kind, fields and the
    // variable v.
    bool bound = false;  // whether v is bound where the expression stands
    std::function<std::string(int)> expression = [&](int depth) -> std::string {
        const unsigned choice = random() % (depth > 0 ? 12 : 4);
        switch (choice) {
        case 0:
            return pick({"1", "0", "-2.75", "123456789.987654321", "0.0000000000000001", "1e20",
                         "3.14159265358979323846264338", "99999999999999999999"});
        case 1:
            return pick({"\"\"", "\"abc\"", "\"r\u00e9sum\u00e9\"", "TextColor(\"red\"; 16711680)",
                         "TextSize(\"big\"; 24)", "\"12\""});
        case 2: {
            const std::string leaf = pick({"a", "b", "c", "v", "(1 = 1)", "(1 > 2)", "Date(2; 29; 2024)", "Time(13; 5; 7)"});
            return leaf == "v" && !bound ? std::string("b") : leaf;
        }
        case 3: return pick({"1 / 0", "Sqrt(-1)", "Left(\"abcdef\"; 3)", "Length(b)"});
        case 4: return "(" + expression(depth - 1) + pick({" + ", " - ", " * ", " / "}) + expression(depth - 1) + ")";
        case 5: return "(" + expression(depth - 1) + pick({" < ", " = ", " > ", " <> "}) + expression(depth - 1) + ")";
        case 6: return "(" + expression(depth - 1) + " & " + expression(depth - 1) + ")";
        case 7:
            return "If(" + expression(depth - 1) + "; " + expression(depth - 1) + "; " + expression(depth - 1) + ")";
        case 8:
            return "Case(" + expression(depth - 1) + "; " + expression(depth - 1) + "; " + expression(depth - 1) +
                   "; " + expression(depth - 1) + ")";
        case 9:
            return "Let([w = " + expression(depth - 1) + "; v = w & " + expression(depth - 1) + "]; " +
                   expression(depth - 1) + ")";
        case 10: return "Round(" + expression(depth - 1) + "; " + pick({"0", "2", "20"}) + ")";
        default: return "Mod(" + expression(depth - 1) + "; " + pick({"3", "0.7", "-2"}) + ")";
        }
    };
    // With the value's description: its file and fonts, its locale, a find request or not,
    // and whether it holds a field's value.
    auto describe = [&](int error, const DBDataArg& value) {
        const DBData& data = value.Value();
        std::string runs;
        if (data.GetDataType() == kDBText)
            runs = " runs" + std::to_string(data.GetAsText().CountNonDefaultCharacterStyleRuns());
        const auto who = [&](const DBFileUser* user) { return user == mUser.get() ? "file" : user ? "other" : "none"; };
        return std::to_string(error) + " op" + std::to_string(value.GetOpcode()) + " type" +
               std::to_string(int(data.GetDataType())) + " " + Gen::ValueText(value) + runs + " user " +
               who(data.mFileUser) + " fonts " + who(data.mFontFileUser) + " locale " +
               std::to_string(reinterpret_cast<uintptr_t>(data.mLocale.GetInternational()) % 65521) + "/" +
               std::to_string(data.mLocale.GetVariation()) + (data.mIsFindRequest ? " find" : "") +
               (value.HoldsFieldValue() ? " field" : "");
    };
    // More distinct formulas than the solver keeps, so that the oldest go and come back.
    std::vector<std::string> formulas;
    for (int i = 0; i < 300; ++i) {
        bound = false;
        const std::string value = expression(1);
        bound = true;
        formulas.push_back("Let([v = " + value + "]; " + expression(3) + ")");
    }
    std::vector<std::string> compiled;
    for (const std::string& formula : formulas) compiled.push_back(Compile(formula));
    DBCalcSolver reused(mUser.get());
    DBConstantArg shared(mUser.get(), uint16_t(19));
    // A fresh solver into a node as given: the node's number precision is the least the
    // evaluation runs at, so the one result node is met by a copy of it as it stands.
    auto solveFresh = [&](const std::string& bytes, DBConstantArg& result) {
        BufferSwapIStream in(bytes.data(), bytes.data() + bytes.size());
        DBCalcSolver fresh(mUser.get(), mTable, &in);
        fresh.mCursor = mCursor.get();
        return describe(int(fresh.SolvePolish(result, 65535)), result);
    };
    for (int turn = 0; turn < 900; ++turn) {
        const size_t k = turn < 600 ? size_t(turn) % formulas.size() : random() % formulas.size();
        const std::string& bytes = compiled[k];
        for (const bool intoShared : {true, false}) {
            DBConstantArg own(mUser.get(), uint16_t(19));
            DBConstantArg& result = intoShared ? shared : own;
            DBConstantArg given(static_cast<const DBDataArg&>(result));
            const std::string expected = solveFresh(bytes, given);
            reused.Reset(mTable, &reused.OwnStream(bytes.data(), bytes.data() + bytes.size()));
            reused.mCursor = mCursor.get();
            const int error = int(reused.SolvePolish(result, 65535));
            reused.Clear();
            EXPECT_EQ(describe(error, result), expected) << formulas[k] << " turn " << turn << " shared " << intoShared;
            EXPECT_TRUE(reused.GetPolishEnv().InStartState()) << formulas[k];
        }
    }
    EXPECT_LE(reused.CountDecodedFormulas(), size_t(256));
}

// A constant that the function acting on it next only reads (its last operand) is read where
// its decoded form keeps it, not copied. Random formulas of every such function, the
// constant a text, a styled text's style, a number or a colour, the function's first operand
// a text field, a styled text, a number, a date, a repetition, an empty field or "?", each
// result then written in place by the functions around it (Upper, &, Left, If, Let): on one
// reused solver three times, on a fresh solver's own stream and in a custom function's body
// called twice, every answer's error, opcode, type, text, style runs and description is a
// fresh solver's on a plain stream, which copies every constant; the kept constants then
// answer as before.
TEST_F(DBCalcSolvePolishTest, ConstantsOnlyReadAreReadInPlaceAndAnswerAsCopies) {
    const char* chosen = std::getenv("QX_CALC_SEED");
    const uint32_t seed = chosen ? uint32_t(std::strtoul(chosen, nullptr, 10)) : std::random_device()();
    std::printf("constants read in place: seed %u (QX_CALC_SEED repeats it)\n", seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    auto pick = [&](std::initializer_list<const char*> from) { return std::string(from.begin()[random() % from.size()]); };
    const auto firsts = {"a", "b", "c", "r[2]", "r[3]", "TextStyleAdd(a; Bold)", "TextColor(b; RGB(255; 0; 0))",
                         "12.5", "-3", "Date(2; 29; 2024)", "Sqrt(-1)", "(1 / 0)", "\"r\u00e9sum\u00e9 ab\""};
    const auto texts = {"\"\"", "\"ab\"", "\"b\"", "\"AB\"", "\"\u00e9\"", "\"12\"", "\"x\u00b6y\"", "\"abcabc\""};
    const auto numbers = {"0", "1", "2", "-1", "3.5", "100", "\"2\""};
    // A function of the first operand and a constant last.
    auto function = [&](const std::string& x) -> std::string {
        switch (random() % 22) {
        case 0: return "(" + x + " & " + pick(texts) + ")";
        case 1: return "Exact(" + x + "; " + pick(texts) + ")";
        case 2: return "Left(" + x + "; " + pick(numbers) + ")";
        case 3: return "Right(" + x + "; " + pick(numbers) + ")";
        case 4: return "Middle(" + x + "; 2; " + pick(numbers) + ")";
        case 5: return "Position(" + x + "; \"b\"; 1; " + pick(numbers) + ")";
        case 6: return "PatternCount(" + x + "; " + pick(texts) + ")";
        case 7: return "Filter(" + x + "; " + pick(texts) + ")";
        case 8: return "Replace(" + x + "; 2; 1; " + pick(texts) + ")";
        case 9: return "LeftWords(" + x + "; " + pick(numbers) + ")";
        case 10: return "MiddleWords(" + x + "; 1; " + pick(numbers) + ")";
        case 11: return "GetValue(" + x + "; " + pick(numbers) + ")";
        case 12: return "FilterValues(" + x + "; " + pick(texts) + ")";
        case 13: return "TextStyleAdd(" + x + "; " + pick({"Bold", "Italic", "Bold + Underline"}) + ")";
        case 14: return "TextStyleRemove(" + x + "; " + pick({"Bold", "AllStyles"}) + ")";
        case 15: return "TextColor(" + x + "; " + pick({"255", "65280", "RGB(1; 2; 3)"}) + ")";
        case 16: return "TextSize(" + x + "; " + pick({"9", "24"}) + ")";
        case 17: return "SerialIncrement(" + x + "; " + pick(numbers) + ")";
        case 18: return "Truncate(" + x + "; " + pick(numbers) + ")";
        case 19: return "(" + x + " ^ " + pick(numbers) + ")";
        case 20: return "Date(2; " + x + "; " + pick(numbers) + ")";
        default: return "WordCount(" + x + ")";
        }
    };
    // Functions around it that write its result in place.
    auto around = [&](const std::string& inner) -> std::string {
        switch (random() % 7) {
        case 0: return "Upper(" + inner + ")";
        case 1: return "(" + inner + " & \"!\")";
        case 2: return "Left(" + inner + "; 3)";
        case 3: return "If(" + inner + " = \"\"; \"e\"; " + inner + ")";
        case 4: return "Let([v = " + inner + "]; v & v)";
        case 5: return "(" + inner + " + 1)";
        default: return inner;
        }
    };
    auto describe = [&](int error, const DBDataArg& value) {
        const DBData& data = value.Value();
        std::string runs;
        if (data.GetDataType() == kDBText)
            runs = " runs" + std::to_string(data.GetAsText().CountNonDefaultCharacterStyleRuns());
        const auto who = [&](const DBFileUser* user) { return user == mUser.get() ? "file" : user ? "other" : "none"; };
        return std::to_string(error) + " op" + std::to_string(value.GetOpcode()) + " type" +
               std::to_string(int(data.GetDataType())) + " " + Gen::ValueText(value) + runs + " user " +
               who(data.mFileUser) + " fonts " + who(data.mFontFileUser) + " locale " +
               std::to_string(reinterpret_cast<uintptr_t>(data.mLocale.GetInternational()) % 65521) + "/" +
               std::to_string(data.mLocale.GetVariation()) + (data.mIsFindRequest ? " find" : "") +
               (value.HoldsFieldValue() ? " field" : "");
    };
    auto plain = [&](const std::string& bytes) {
        BufferSwapIStream in(bytes.data(), bytes.data() + bytes.size());
        DBCalcSolver fresh(mUser.get(), mTable, &in);
        fresh.mCursor = mCursor.get();
        DBConstantArg result(mUser.get(), uint16_t(19));
        return describe(int(fresh.SolvePolish(result, 65535)), result);
    };
    auto own = [&](DBCalcSolver& solver, const std::string& bytes) {
        solver.Reset(mTable, &solver.OwnStream(bytes.data(), bytes.data() + bytes.size()));
        solver.mCursor = mCursor.get();
        DBConstantArg result(mUser.get(), uint16_t(19));
        const int error = int(solver.SolvePolish(result, 65535));
        solver.Clear();
        EXPECT_TRUE(solver.GetPolishEnv().InStartState());
        return describe(error, result);
    };
    DBCalcSolver reused(mUser.get());
    int cases = 0;
    for (int i = 0; i < 120; ++i) {
        mCursor->mValues[mFields["a"]] = pick({"abc", "ab ab", "12", "b\u00e9b", "x\ny\nz"});
        mCursor->mValues[mFields["b"]] = pick({"", "2024", "Bab"});
        mCursor->mValues[mFields["c"]] = "";
        const std::string first = pick(firsts);
        const std::string shape = around(function(function("@")));
        const auto with = [&](const std::string& x) {
            std::string text = shape;
            for (size_t at = 0; (at = text.find('@', at)) != std::string::npos; at += x.size()) text.replace(at, 1, x);
            return text;
        };
        // The same shape as a function's body on its parameter, called twice: each call reads
        // the body's kept constants.
        const std::string name = "Body" + std::to_string(i);
        AddFunction(name.c_str(), {"p"}, with("p").c_str());
        for (const std::string& formula :
             {with(first), name + "(" + first + ") & \"|\" & " + name + "(" + first + ")"}) {
            const std::string bytes = Compile(formula);
            const std::string want = plain(bytes);
            for (int run = 0; run < 3; ++run) EXPECT_EQ(own(reused, bytes), want) << formula << " run " << run;
            DBCalcSolver fresh(mUser.get());
            EXPECT_EQ(own(fresh, bytes), want) << formula << " fresh";
            ++cases;
        }
    }
    EXPECT_EQ(cases, 240);
}

// Two threads, each with its own solver, evaluate one formula whose constants are read in
// place, its bytes shared: each answers as a plain stream does, every time.
TEST_F(DBCalcSolvePolishTest, ConstantsReadInPlaceOnTwoThreads) {
    const std::string bytes = Compile(
        "Upper(\"r\u00e9sum\u00e9\" & \"ab\") & Position(\"banana\"; \"an\"; 1; 2) & Middle(\"abcdef\"; 2; 3) & "
        "TextStyleAdd(Left(\"styled\"; 4); Bold) & Exact(\"ab\"; \"ab\")");
    const Outcome expected = SolveBytes(bytes, false);
    ASSERT_EQ(expected.error, 0);
    ASSERT_EQ(expected.value, "R\\u00c9SUM\\u00c9AB4bcdstyl1");
    ExpectTheSameOnTwoThreads({bytes}, {expected.value}, 300, true);
}

// Formulas of numbers alone run as number programs on the own stream. Against the main loop
// (the same solver's own stream with the programs off, and a fresh solver on a plain
// stream): random formulas of constants of many places, booleans, Let variables, the four
// operators, every comparison (of numbers, and of two texts: cased, accented, numerals,
// empty), number fields' values as read (plain, empty, not numbers) and a text field's,
// nested If, Case with and without a default and Let, with
// divisions by zero, products past the operand limit, results that leave the plain numbers,
// and, in some, an operand the programs do not take (a styled text, a date, a field, "?",
// Round); each run in turn on one reused solver, more formulas than it keeps, into one
// result node and into one of its own. Every answer's error, opcode, type, text and style
// runs are the loop's, and the solvers are back in their start state after each.
TEST_F(DBCalcSolvePolishTest, NumberProgramsAnswerAsTheLoop) {
    mCursor->mNumberFields = {mFields["a"], mFields["b"]};
    mCursor->mNumberUser = mUser.get();
    // The record's values change every few turns: number fields a and b, text field Name.
    const char* const kNumbers[] = {"12.5", "-0", "1.50", "", "abc", "12abc", " 7 ", "1e3", "500", "501",
                                    "0.12345678901234567890123", "999999999999999999.5", "007", "-3.25"};
    const char* const kWords[] = {"Ada", "ada", "Grace", "", "abc", "r\u00e9sum\u00e9", "12"};
    std::mt19937 random(20261231);
    auto pick = [&](std::initializer_list<const char*> from) { return std::string(from.begin()[random() % from.size()]); };
    std::vector<std::string> bound;  // the variables bound where the expression stands
    int foreign = 0;                 // operands the programs do not take, per thousand leaves
    std::function<std::string(int)> expression = [&](int depth) -> std::string {
        const unsigned choice = random() % (depth > 0 ? 19 : 3);
        switch (choice) {
        case 0:
            if (random() % 1000 < unsigned(foreign))
                return pick({"TextColor(\"7\"; 16711680)", "\"2.5\"", "Date(2; 29; 2024)", "a", "Sqrt(-1)",
                             "Round(1.25; 1)", "\"\""});
            return pick({"1", "0", "2", "-2.75", "0.5", "3", "123456789.987654321", "0.0000000000000001", "1e20",
                         "99999999999999999999", "3.14159265358979323846264338", "7", "1e200", "-1e-30", "1/3"});
        case 1:
            if (!bound.empty() && random() % 3) return bound[random() % bound.size()];
            return pick({"(1 = 1)", "(2 < 1)", "4", "a", "b", "a", "b"});
        case 2: return pick({"(1 = 1)", "(1 > 2)", "10", "0.25"});
        case 3:
        case 4:
        case 5:
        case 6:
            return "(" + expression(depth - 1) + pick({" + ", " - ", " * ", " / "}) + expression(depth - 1) + ")";
        case 7:
            if (random() % 2) {
                // Two texts, or a text and a number.
                const auto text = [&] {
                    return pick({"\"abc\"", "\"ABC\"", "\"abd\"", "\"r\u00e9sum\u00e9\"", "\"resume\"", "\"12\"",
                                 "\"9\"", "\"\"", "\"b\"", "\"stra\u00dfe\"", "\"strasse\""});
                };
                const std::string first = random() % 2 ? text() : pick({"Name", "Name", "a"});
                return "(" + first + pick({" < ", " <= ", " = ", " <> ", " >= ", " > "}) +
                       (random() % 8 ? text() : expression(depth - 1)) + ")";
            }
            [[fallthrough]];
        case 8:
            return "(" + expression(depth - 1) + pick({" < ", " <= ", " = ", " <> ", " >= ", " > "}) +
                   expression(depth - 1) + ")";
        case 9:
        case 10:
            return "If(" + expression(depth - 1) + "; " + expression(depth - 1) + "; " + expression(depth - 1) + ")";
        case 11:
            return "Case(" + expression(depth - 1) + "; " + expression(depth - 1) + "; " + expression(depth - 1) +
                   "; " + expression(depth - 1) + (random() % 2 ? "; " + expression(depth - 1) : std::string()) + ")";
        case 12:
            return "Case(" + expression(depth - 1) + "; " + expression(depth - 1) + ")";
        case 13: return "(" + expression(depth - 1) + " / 0)";
        case 14: return "(1e200 * 1e200 * " + expression(depth - 1) + ")";
        case 15:
        case 16: {
            // The one-number functions, of every kind of operand: negative zeros and halves
            // among them, a text field and a text constant left to the loop.
            const std::string x = random() % 3 ? expression(depth - 1)
                                               : pick({"-0", "-0.4", "-0.5", "0.5", "2.5", "-2.5", "-1e-17", "a", "b",
                                                       "Name", "\"-2.5\"", "999999999999999999.5"});
            return pick({"Abs(", "Int(", "Sign(", "Floor(", "Ceiling(", "-Floor(", "2 * Int(", "Not(", "1 + Not("}) + x + ")";
        }
        case 17: {
            // Mod, Round and Truncate: places past either bound or past two integer words,
            // fractional and negative places, zero and tiny divisors.
            const std::string x = random() % 2 ? expression(depth - 1)
                                               : pick({"-0", "-0.05", "-0.5", "2.5", "-2.5", "1e20", "-7", "a", "b",
                                                       "Name", "123456789.987654321"});
            if (random() % 3 == 0) {
                const std::string divisor = random() % 3 ? pick({"0", "-0", "3", "-3", "0.7", "1e-16", "1e20", "-2.5",
                                                                  "a", "b", "\"3\""})
                                                         : expression(depth - 1);
                return "Mod(" + x + "; " + divisor + ")";
            }
            const std::string places = random() % 3 ? pick({"0", "1", "2", "-1", "-2", "16", "17", "18", "40", "9001",
                                                             "-300000", "2.7", "-2.7", "0.5", "1e20", "-1e20",
                                                             "99999999999999999999", "2147483648", "a", "b"})
                                                    : expression(depth - 1);
            return pick({"Round(", "Round(", "Truncate("}) + x + "; " + places + ")";
        }
        default: {
            // The name shadows an outer one at times.
            const std::string x = bound.size() < 3 && random() % 2 ? "x" + std::to_string(bound.size()) : "x0";
            const std::string y = "y" + std::to_string(bound.size());
            std::string let = "Let([" + x + " = " + expression(depth - 1) + "; ";
            bound.push_back(x);
            let += y + " = " + expression(depth - 1) + "]; ";
            bound.push_back(y);
            let += expression(depth - 1) + ")";
            bound.pop_back();
            bound.pop_back();
            return let;
        }
        }
    };
    // With the value's description: its file and fonts, its locale, a find request or not,
    // and whether it holds a field's value.
    auto describe = [&](int error, const DBDataArg& value) {
        const DBData& data = value.Value();
        std::string runs;
        if (data.GetDataType() == kDBText)
            runs = " runs" + std::to_string(data.GetAsText().CountNonDefaultCharacterStyleRuns());
        const auto who = [&](const DBFileUser* user) { return user == mUser.get() ? "file" : user ? "other" : "none"; };
        return std::to_string(error) + " op" + std::to_string(value.GetOpcode()) + " type" +
               std::to_string(int(data.GetDataType())) + " " + Gen::ValueText(value) + runs + " user " +
               who(data.mFileUser) + " fonts " + who(data.mFontFileUser) + " locale " +
               std::to_string(reinterpret_cast<uintptr_t>(data.mLocale.GetInternational()) % 65521) + "/" +
               std::to_string(data.mLocale.GetVariation()) + (data.mIsFindRequest ? " find" : "") +
               (value.HoldsFieldValue() ? " field" : "");
    };
    std::vector<std::string> formulas;
    // The benchmarks' shape: a Let of two numbers over a sum of If terms.
    std::string sum;
    for (int k = 1; k <= 7; ++k) {
        const std::string n = std::to_string(k);
        sum += std::string(k > 1 ? " + " : "") + "If((x + " + n + ") > (y * " + n + "); (x * " + n + ") - y; (y + " + n +
               ") / x)";
    }
    formulas.push_back("Let([x = 3.5; y = 2.25]; " + sum + ")");
    formulas.push_back("If(a > 500; a * 2 - b; a + b * 3) + If(Name = \"Ada\"; 1; 0)");
    formulas.push_back("Let([x = Round(501 / 7; 2)]; If(Mod(b; 3) + Abs(0 - x) * Sign(b) + Mod(x; 0 - 0.25) > 72; "
                       "Int(a / 7); Case(b > 5; Floor(0 - x); b > 1; Ceiling(x); Truncate(x; 1))))");
    for (int i = 0; i < 400; ++i) {
        foreign = i % 4 == 3 ? 150 : 0;
        bound.clear();
        formulas.push_back(expression(1 + i % 5));
    }
    std::vector<std::string> compiled;
    for (const std::string& formula : formulas) compiled.push_back(Compile(formula));
    DBCalcSolver programs(mUser.get()), loop(mUser.get());
    loop.SetNumberPrograms(false);
    DBConstantArg sharedByPrograms(mUser.get(), uint16_t(19)), sharedByLoop(mUser.get(), uint16_t(19));
    auto own = [&](DBCalcSolver& solver, const std::string& bytes, DBConstantArg& result) {
        solver.Reset(mTable, &solver.OwnStream(bytes.data(), bytes.data() + bytes.size()));
        solver.mCursor = mCursor.get();
        const int error = int(solver.SolvePolish(result, 65535));
        solver.Clear();
        EXPECT_TRUE(solver.GetPolishEnv().InStartState());
        return describe(error, result);
    };
    for (int turn = 0; turn < 1400; ++turn) {
        const size_t k = turn < 802 ? size_t(turn) % formulas.size() : random() % formulas.size();
        const std::string& bytes = compiled[k];
        if (turn % 7 == 0) {
            mCursor->mValues[mFields["a"]] = kNumbers[random() % std::size(kNumbers)];
            mCursor->mValues[mFields["b"]] = kNumbers[random() % std::size(kNumbers)];
            mCursor->mValues[mFields["Name"]] = kWords[random() % std::size(kWords)];
            // Now and then every field read is refused, as a field without access is.
            mCursor->mError = random() % 12 == 0 ? DBError(DBError::kNoFieldAccess) : DBError(0);
        }
        for (const bool intoShared : {true, false}) {
            DBConstantArg mine(mUser.get(), uint16_t(19)), theirs(mUser.get(), uint16_t(19));
            DBConstantArg& byPrograms = intoShared ? sharedByPrograms : mine;
            DBConstantArg& byLoop = intoShared ? sharedByLoop : theirs;
            DBConstantArg given(static_cast<const DBDataArg&>(byLoop));
            BufferSwapIStream in(bytes.data(), bytes.data() + bytes.size());
            DBCalcSolver fresh(mUser.get(), mTable, &in);
            fresh.mCursor = mCursor.get();
            const std::string plain = describe(int(fresh.SolvePolish(given, 65535)), given);
            const std::string looped = own(loop, bytes, byLoop);
            EXPECT_EQ(own(programs, bytes, byPrograms), looped) << formulas[k] << " turn " << turn;
            EXPECT_EQ(looped, plain) << formulas[k] << " turn " << turn;
        }
    }
    // Most formulas kept without a foreign operand are programs, and answer most of their
    // evaluations; the others are the loop's. The loop's solver made none.
    EXPECT_GT(programs.CountNumberPrograms(), size_t(100));
    EXPECT_GT(programs.CountNumberProgramAnswers(), size_t(700));
    EXPECT_LT(programs.CountNumberProgramAnswers(), size_t(2 * 1400 - 400));
    EXPECT_EQ(loop.CountNumberPrograms(), size_t(0));
    EXPECT_LE(programs.CountDecodedFormulas(), size_t(256));
    // The fields' formula answered by its program, reading the fields the loop reads, each
    // once (the loop reads a twice).
    mCursor->mError = 0;
    mCursor->mValues[mFields["a"]] = "501";
    mCursor->mValues[mFields["b"]] = "7";
    mCursor->mValues[mFields["Name"]] = "Ada";
    DBCalcSolver once(mUser.get());
    mCursor->mReads.clear();
    DBConstantArg answer(mUser.get(), uint16_t(19));
    const std::string byProgram = own(once, compiled[1], answer);
    EXPECT_EQ(once.CountNumberProgramAnswers(), 1u);
    const std::map<uint64_t, int> programReads = mCursor->mReads;
    mCursor->mReads.clear();
    EXPECT_EQ(byProgram, own(loop, compiled[1], answer));
    EXPECT_EQ(byProgram.substr(0, 16), "0 op16 type2 996");
    std::map<uint64_t, int> onceEach = mCursor->mReads;
    for (auto& [field, reads] : onceEach) reads = 1;
    EXPECT_EQ(mCursor->mReads[mFields["a"]], 2);
    EXPECT_EQ(programReads, onceEach);
    // The functions' formula too: a number whose guard digits Int, Floor, Ceiling or Truncate
    // dropped is only the answer, never a step's operand (that one is the loop's).
    DBCalcSolver functions(mUser.get());
    const std::string byFunctions = own(functions, compiled[2], answer);
    EXPECT_EQ(functions.CountNumberProgramAnswers(), 1u);
    EXPECT_EQ(byFunctions, own(loop, compiled[2], answer));
    EXPECT_EQ(byFunctions.substr(0, byFunctions.find(" user ")), "0 op16 type2 71");
    // Not of a comparison, a constant, a number whose guard digits Int dropped and a
    // variable, each true unless zero; alone it answers a boolean.
    for (const auto& [formula, expected] : {std::pair<std::string, std::string>{
                                                "Let([x = 0.5]; Not(a > 500) * 8 + Not(0) * 4 + Not(Int(x)) * 2 + Not(x))",
                                                "0 op16 type2 6"},
                                            {"Not(a - 501)", "0 op17 type2 1"}}) {
        DBCalcSolver nots(mUser.get());
        const std::string bytes = Compile(formula);
        const std::string byNot = own(nots, bytes, answer);
        EXPECT_EQ(nots.CountNumberProgramAnswers(), 1u) << formula;
        EXPECT_EQ(byNot, own(loop, bytes, answer)) << formula;
        EXPECT_EQ(byNot.substr(0, byNot.find(" user ")), expected) << formula;
    }
}

// Round and Mod of constants on a reused solver's number programs answer as the loop (the
// same solver kind with programs off, and a fresh one on a plain stream) over ties of every
// sign, carries through whole words and past the two kept inline, places from -18 to 16,
// negative, tiny, huge and zero divisors and huge and tiny exponents; and each answer is
// Python's decimal's for the values the constants hold (half away from zero; the remainder
// with the divisor's sign, the dividend kept for zero).
TEST_F(DBCalcSolvePolishTest, RoundAndModOnNumberProgramsAgreeWithTheLoopAndPythonDecimal) {
    const char* const kRounded[] = {"2.5", "-2.5", "0.5", "-0.5", "1.005", "-1.005", "2.675", "449999999.5",
                                    "999999999.9999999995", "999999999999999999.5", "-999999999999999999.5",
                                    "0.0000000000000005", "-0.0000000000000005", "1.9999999999999999", "0.999999999",
                                    "99999.99999", "123456789.987654321", "0", "-0", "1e17", "-1e20", "1e200",
                                    "1e-200", "5e-16"};
    const char* const kPlaces[] = {"0", "1", "2", "3", "8", "9", "10", "15", "16", "-1", "-2", "-9", "-10", "-18"};
    const char* const kDividends[] = {"7",   "-7",   "7.5",  "-7.5", "0", "-0", "1e17", "-1e17", "12.25",
                                      "123456789.987654321", "-123456789.987654321", "999999999999999999.5",
                                      "0.0000000000000001", "-0.0000000000000001", "1e200", "1e-200"};
    const char* const kDivisors[] = {"3",    "-3",     "0.7",  "-0.7",  "2.5",  "-2.5", "1e-16",
                                     "-1e-16", "1e17", "-1e17", "7.25", "-7.25", "999999999999999999",
                                     "0.0000000000000003", "1", "0", "-0", "1e200"};
    std::vector<std::array<std::string, 3>> cases;  // function, operand, second operand
    for (const char* x : kRounded)
        for (const char* places : kPlaces) cases.push_back({"Round", x, places});
    for (const char* x : kDividends)
        for (const char* divisor : kDivisors) cases.push_back({"Mod", x, divisor});
    DBCalcSolver programs(mUser.get()), loop(mUser.get());
    loop.SetNumberPrograms(false);
    auto describe = [](int error, const DBDataArg& value) {
        return std::to_string(error) + " op" + std::to_string(value.GetOpcode()) + " type" +
               std::to_string(int(value.Value().GetDataType())) + " " + Gen::ValueText(value);
    };
    auto own = [&](DBCalcSolver& solver, const std::string& bytes, DBConstantArg& result) {
        solver.Reset(mTable, &solver.OwnStream(bytes.data(), bytes.data() + bytes.size()));
        const int error = int(solver.SolvePolish(result, 65535));
        solver.Clear();
        EXPECT_TRUE(solver.GetPolishEnv().InStartState());
        return describe(error, result);
    };
    // A constant's value as the formulas hold it.
    auto held = [&](const std::string& constant) {
        DBConstantArg value(mUser.get(), uint16_t(19));
        const std::string bytes = Compile(constant);
        BufferSwapIStream in(bytes.data(), bytes.data() + bytes.size());
        DBCalcSolver solver(mUser.get(), mTable, &in);
        EXPECT_EQ(int(solver.SolvePolish(value, 65535)), 0) << constant;
        return Gen::ValueText(value);
    };
    std::string script =
        "from decimal import Decimal, getcontext, ROUND_HALF_UP, ROUND_FLOOR\n"
        "getcontext().prec = 500\n"
        "def want(f, x, y):\n"
        "    if f == 'Round':\n"
        "        return x.quantize(Decimal(1).scaleb(-int(y)), rounding=ROUND_HALF_UP)\n"
        "    if y == 0:\n"
        "        return x\n"
        "    return x - y * (x / y).to_integral_value(rounding=ROUND_FLOOR)\n"
        "cases = [\n";
    // Two rounds, so that every formula is also run again from its kept program.
    for (int round = 0; round < 2; ++round) {
        for (const auto& [function, x, y] : cases) {
            const std::string formula = function + "(" + x + "; " + y + ")";
            const std::string bytes = Compile(formula);
            BufferSwapIStream in(bytes.data(), bytes.data() + bytes.size());
            DBCalcSolver fresh(mUser.get(), mTable, &in);
            // Each into a new result: one that holds a number of more places asks for them.
            DBConstantArg given(mUser.get(), uint16_t(19)), byLoop(mUser.get(), uint16_t(19)),
                byPrograms(mUser.get(), uint16_t(19));
            const std::string plain = describe(int(fresh.SolvePolish(given, 65535)), given);
            const std::string looped = own(loop, bytes, byLoop);
            const std::string answered = own(programs, bytes, byPrograms);
            EXPECT_EQ(answered, looped) << formula;
            EXPECT_EQ(looped, plain) << formula;
            if (round == 0)
                script += "  ('" + function + "', '" + held(x) + "', '" + held(y) + "', '" + Gen::ValueText(byPrograms) +
                          "', '" + formula + "'),\n";
        }
    }
    script +=
        "]\n"
        "for f, x, y, got, formula in cases:\n"
        "    w = want(f, Decimal(x), Decimal(y))\n"
        "    print('ok' if got not in ('', '?') and Decimal(got) == w else 'bad %s = %s, got %s' % (formula, w, got))\n";
    // Most of them (more than four in five) are the programs' own answers; the rest (places
    // or operands past the kept words, zero divisors) the loop's.
    EXPECT_GT(programs.CountNumberProgramAnswers(), 2 * cases.size() * 4 / 5);
    EXPECT_EQ(loop.CountNumberProgramAnswers(), size_t(0));
    const std::string output = RunPython(script);
    size_t lines = 0, start = 0;
    for (size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1, ++lines)
        EXPECT_EQ(output.substr(start, end - start), "ok");
    EXPECT_EQ(lines, cases.size());
}

// One result node taken through formula after formula by one solver, as a field's
// evaluations reuse theirs: whatever the node holds from the last (a number of more places, a
// text, a boolean, an invalid value), each answer is the one a fresh solver gives into a new
// node, and the programs answer every plain formula after a plain answer.
TEST_F(DBCalcSolvePolishTest, AResultReusedAcrossFormulasAnswersAsANewOne) {
    const char* const kFormulas[] = {
        "Round(2.675; 2)", "Round(-2.5; 0)", "Round(-0.0000000000000005; 15)", "Round(449999999.5; 0)",
        "Round(123456789.987654321; -3)", "Mod(-7.5; 0.7)", "Mod(12.25; 7.25)", "Mod(7; 0)", "Mod(-0; 3)",
        "Truncate(-1.99; 1)", "Abs(-3.25) + 1", "SetPrecision(1 / 3; 30)", "SetPrecision(2 / 3; 20) * 3",
        "\"12.5\"", "\"abc\" < \"abd\"", "1 / 0", "Round(1e200; 2)", "2 > 1", "-0", "Int(-7.5)"};
    const uint32_t seed = 20261231;
    std::mt19937 random(seed);
    std::vector<std::string> order;
    for (int round = 0; round < 12; ++round)
        for (const char* formula : kFormulas) order.push_back(formula);
    std::shuffle(order.begin(), order.end(), random);
    auto describe = [](int error, const DBDataArg& value) {
        return std::to_string(error) + " op" + std::to_string(value.GetOpcode()) + " type" +
               std::to_string(int(value.Value().GetDataType())) + " " + Gen::ValueText(value);
    };
    DBCalcSolver reused(mUser.get());
    DBConstantArg result(mUser.get(), uint16_t(19));
    DateTime day;
    day.SetDate(7, 15, 2026, true);
    const Locale locale = result.Value().GetLocale();
    std::string previous;
    for (const std::string& formula : order) {
        const std::string bytes = Compile(formula);
        BufferSwapIStream in(bytes.data(), bytes.data() + bytes.size());
        DBCalcSolver fresh(mUser.get(), mTable, &in);
        DBConstantArg given(mUser.get(), uint16_t(19));
        const std::string want = describe(int(fresh.SolvePolish(given, 65535)), given) + " runs " +
                                 std::to_string(given.Value().GetAsText().GetCharacterStyleBuffer().GetRunCount());
        // The node as something else left it between formulas: a text, a date, a container,
        // or a text a conversion made and then left behind.
        DBData& before = result.Value();
        switch (random() % 8) {
        case 0: ASSERT_EQ(before.SetAsText(std::string("words"), locale, kDBText), 0); break;
        case 1: ASSERT_EQ(before.SetAsText(std::string("other words"), locale, kDBNumber), 0); break;
        case 2: before.SetDateTime(day, kDBDate, kDBDate); break;
        case 3: before.GetBinaryData(true); break;
        case 4:
            before.SetAsNumber(FixPt(12345, 16), kDBText);
            before.GetAsText();
            before.ConvertData(kDBNumber);
            break;
        default: break;  // as the last formula left it
        }
        const size_t answers = reused.CountNumberProgramAnswers();
        // Looked at without a conversion, which would change what the node holds.
        const bool plainBefore = result.Value().mCurrentType == kDBNumber &&
                                 result.Value().mNumber.GetPrecision() == FixPt::kMinPrecision;
        reused.Reset(mTable, &reused.OwnStream(bytes.data(), bytes.data() + bytes.size()));
        const std::string got = describe(int(reused.SolvePolish(result, 65535)), result) + " runs " +
                                std::to_string(result.Value().GetAsText().GetCharacterStyleBuffer().GetRunCount());
        reused.Clear();
        EXPECT_TRUE(reused.GetPolishEnv().InStartState());
        EXPECT_EQ(got, want) << formula << " after " << previous << " (seed " << seed << ")";
        // Round and Mod of plain operands into a node of a plain number are the programs'.
        if (plainBefore && formula.rfind("Round(2", 0) == 0) {
            EXPECT_EQ(reused.CountNumberProgramAnswers(), answers + 1) << formula << " after " << previous;
        }
        previous = formula;
    }
}

// A field named more than once is read once by a number program, its node shared: read as a
// number first and compared as a text after, or the other way round, it answers as the loop,
// which reads it afresh each time.
TEST_F(DBCalcSolvePolishTest, NumberProgramsShareAFieldsNodeAsTheLoopReadsItAgain) {
    mCursor->mNumberFields = {mFields["a"], mFields["b"]};
    mCursor->mNumberUser = mUser.get();
    const char* const formulas[] = {
        "If(a > 5; a < \"7\"; a = \"12abc\")", "(a + 1) + (a < \"abc\") * 10 + (a = \"1.5\") * 100",
        "(a = \"12\") + a * 2 + (a > \"9\") * 10", "If(a = \"\"; 1; a + a)",
        "Let([x = a]; (a <> \"7\") + x + Case(a > 0; a; b))", "(Name = \"Ada\") + (Name < \"B\") + a"};
    DBCalcSolver programs(mUser.get()), loop(mUser.get());
    loop.SetNumberPrograms(false);
    auto solve = [&](DBCalcSolver& solver, const std::string& bytes) {
        DBConstantArg result(mUser.get(), uint16_t(19));
        solver.Reset(mTable, &solver.OwnStream(bytes.data(), bytes.data() + bytes.size()));
        solver.mCursor = mCursor.get();
        const int error = int(solver.SolvePolish(result, 65535));
        solver.Clear();
        return std::to_string(error) + " op" + std::to_string(result.GetOpcode()) + " type" +
               std::to_string(int(result.Value().GetDataType())) + " " + Gen::ValueText(result);
    };
    for (const char* formula : formulas) {
        const std::string bytes = Compile(formula);
        for (const char* a : {"12", "7", "1.50", "abc", "", "-3", "12abc", "9"}) {
            mCursor->mValues[mFields["a"]] = a;
            mCursor->mValues[mFields["b"]] = "4";
            mCursor->mValues[mFields["Name"]] = "Ada";
            EXPECT_EQ(solve(programs, bytes), solve(loop, bytes)) << formula << " a = " << a;
        }
    }
    EXPECT_GT(programs.CountNumberProgramAnswers(), size_t(20));
}

// A comparison that is a formula's last step hands its answer over from the truth's constant,
// with the node a field's comparison leaves it in: random texts (accents, cases, digits, other
// scripts, combining marks) compared by each operator in files of several languages, as
// constants and against a text field, and numbers, answer as the loop, and in the program.
TEST_F(DBCalcSolvePolishTest, NumberProgramsHandOverALastComparisonAsTheLoop) {
    const char* const kPieces[] = {"a", "A", "e", "\u00e9", "E", "\u00c9", "ss", "\u00df", "o", "\u00f6", "c", "\u00e7",
                                   "1", "9", " ", "-", "\u00e5", "\u0131", "i", "n", "\u00f1", "\u00f8", "\u0142",
                                   "\u0436", "\u0416", "\u4e2d", "\u0301", "ae", "\u00e6", "ch", "z", "Z", "y"};
    const char* const kOperators[] = {" < ", " <= ", " = ", " <> ", " >= ", " > "};
    const Locale::Type kLanguages[] = {Locale::kEnglish, Locale::kGerman,  Locale::kSwedish, Locale::kSpanish,
                                       Locale::kCzech,   Locale::kTurkish, Locale::kRussian, Locale::kJapanese};
    const unsigned seed = 20270101;
    std::mt19937 random(seed);
    const auto text = [&] {
        std::string made;
        for (unsigned n = random() % 6; n > 0; --n) made += kPieces[random() % std::size(kPieces)];
        return made;
    };
    mCursor->mNumberFields = {mFields["a"]};
    mCursor->mNumberUser = mUser.get();
    DBSession session{8};
    size_t answered = 0;
    for (const Locale::Type language : kLanguages) {
        DBFileUser other(Locale(language), &session, mFile.get());
        DBFileUser* const users[] = {mUser.get(), &other};
        for (DBFileUser* user : users) {
            DBCalcSolver programs(user), loop(user);
            loop.SetNumberPrograms(false);
            const auto solve = [&](DBCalcSolver& solver, const std::string& bytes) {
                DBConstantArg result(user, uint16_t(19));
                solver.Reset(mTable, &solver.OwnStream(bytes.data(), bytes.data() + bytes.size()));
                if (user == mUser.get()) solver.mCursor = mCursor.get();
                const int error = int(solver.SolvePolish(result, 65535));
                solver.Clear();
                const DBData& data = result.Value();
                return std::to_string(error) + " op" + std::to_string(result.GetOpcode()) + " type" +
                       std::to_string(int(data.GetDataType())) + " " + Gen::ValueText(result) + " user " +
                       std::to_string(data.mFileUser == user) + std::to_string(data.mFontFileUser == user);
            };
            for (int turn = 0; turn < 40; ++turn) {
                const std::string first = text(), second = text();
                const std::string op = kOperators[random() % std::size(kOperators)];
                mCursor->mValues[mFields["Name"]] = first;
                mCursor->mValues[mFields["a"]] = std::to_string(int(random() % 5)) + ".5";
                std::vector<std::string> formulas = {"\"" + first + "\"" + op + "\"" + second + "\"",
                                                     "(\"" + first + "\"" + op + "\"" + second + "\") * 2",
                                                     "a" + op + std::to_string(int(random() % 5)) + ".5"};
                if (user == mUser.get()) formulas.push_back("Name" + op + "\"" + second + "\"");
                for (const std::string& formula : formulas) {
                    const std::string bytes = Compile(formula);
                    // Twice each: the second evaluation finds the kept constants and nodes.
                    for (int again = 0; again < 2; ++again) {
                        const size_t before = programs.CountNumberProgramAnswers();
                        EXPECT_EQ(solve(programs, bytes), solve(loop, bytes))
                            << formula << " in " << int(language) << " (seed " << seed << ")";
                        answered += programs.CountNumberProgramAnswers() - before;
                    }
                }
            }
        }
    }
    EXPECT_GT(answered, size_t(1000));
}

// A comparison's answer handed over into a result kept from one evaluation to the next, as a
// calculation field keeps its own, leaves it as the loop leaves its own: whatever the answer
// before left in it (a joined text, a number, a truth, nothing yet), in files of several
// languages, for texts that differ only in case, in accents or in length, and for texts alike.
// Each result is read before the next evaluation, as a stored answer is.
TEST_F(DBCalcSolvePolishTest, NumberProgramsHandOverIntoAResultKeptAcrossEvaluations) {
    const std::pair<const char*, const char*> kPairs[] = {
        {"abc", "ABC"},           {"Abc", "abd"},         {"resume", "r\u00e9sum\u00e9"}, {"\u00e9t\u00e9", "ete"},
        {"abc", "abcd"},          {"abcd", "abc"},        {"stra\u00dfe", "strasse"},      {"\u00c5ngstr\u00f6m", "angstrom"},
        {"\u00e7a", "ca"},        {"same", "same"},       {"", "a"},                        {"\u0416\u0416", "\u0436\u0436"},
        {"i\u0307", "\u0131"},   {"ch", "cz"},           {"\u00f1u", "nu"},              {"zz", "ZZz"}};
    const char* const kOperators[] = {" < ", " <= ", " = ", " <> ", " >= ", " > "};
    const Locale::Type kLanguages[] = {Locale::kEnglish, Locale::kGerman,  Locale::kSwedish, Locale::kSpanish,
                                       Locale::kCzech,   Locale::kTurkish, Locale::kRussian, Locale::kJapanese};
    const unsigned seed = 20270102;
    std::mt19937 random(seed);
    DBSession session{8};
    size_t answered = 0;
    for (const Locale::Type language : kLanguages) {
        DBFileUser user(Locale(language), &session, mFile.get());
        DBCalcSolver programs(&user), loop(&user);
        loop.SetNumberPrograms(false);
        // Each solver's result lives on, as a field's does; both start from the same kind of
        // node, a text's or a number's.
        const bool numberResult = random() % 2 != 0;
        const auto make = [&] {
            return numberResult ? std::make_unique<DBConstantArg>(&user, 0L, 16)
                                : std::make_unique<DBConstantArg>(&user, uint16_t(19));
        };
        const std::unique_ptr<DBConstantArg> kept[2] = {make(), make()};
        const auto solve = [&](DBCalcSolver& solver, DBConstantArg& result, const std::string& bytes) {
            solver.Reset(mTable, &solver.OwnStream(bytes.data(), bytes.data() + bytes.size()));
            const int error = int(solver.SolvePolish(result, 65535));
            solver.Clear();
            const DBData& data = result.Value();
            std::string seen = std::to_string(error) + " op" + std::to_string(result.GetOpcode()) + " type" +
                               std::to_string(int(data.GetDataType())) + " current" +
                               std::to_string(int(data.GetCurrentType())) + " native" +
                               std::to_string(data.IsNativeValid()) + " text" + std::to_string(data.IsTextValid()) +
                               " find" + std::to_string(data.IsFindRequest()) + " user " +
                               std::to_string(data.mFileUser == &user) + std::to_string(data.mFontFileUser == &user);
            // Read as a stored answer is: its text, then its number.
            seen += " " + Gen::ValueText(result);
            const FixPt& number = result.Value().GetAsNumber();
            seen += " = " + std::to_string(number.AsLongLong()) + "." + std::to_string(number.GetDigit(-1)) + " p" +
                    std::to_string(number.GetPrecision()) + " nan" + std::to_string(number.IsNaN());
            return seen;
        };
        for (int turn = 0; turn < 60; ++turn) {
            const auto& [first, second] = kPairs[random() % std::size(kPairs)];
            const std::string op = kOperators[random() % std::size(kOperators)];
            const std::string a = std::string("\"") + first + "\"", b = std::string("\"") + second + "\"";
            // Mostly a last comparison, between answers of other kinds.
            std::string formula;
            switch (random() % 6) {
            case 0: formula = a + " & " + b; break;
            case 1: formula = std::to_string(int(random() % 90)) + ".25 * 2"; break;
            default: formula = a + op + b; break;
            }
            const std::string bytes = Compile(formula);
            const size_t before = programs.CountNumberProgramAnswers();
            EXPECT_EQ(solve(programs, *kept[0], bytes), solve(loop, *kept[1], bytes))
                << formula << " at turn " << turn << " in " << int(language) << " (seed " << seed << ")";
            answered += programs.CountNumberProgramAnswers() - before;
        }
    }
    EXPECT_GT(answered, size_t(200));
}

// A number program comparing text constants answers as the loop whatever node the solver's
// pool gives next: one of the file's, one pooled as a find request (of the system locale,
// given out again described for the file, or as it is without a file), or none. (A find
// request's node taken for a kept constant's first value leaves the kept constant marked so,
// which the loop's answer is not: the first evaluation is made on the solver's own pool.)
TEST_F(DBCalcSolvePolishTest, NumberProgramsCompareTextsAsTheLoopWhateverThePoolHolds) {
    const std::string texts = Compile("(\"abc\" < \"ABD\") + (\"r\u00e9sum\u00e9\" = \"resume\") * 2");
    const std::string numbers = Compile("1.5 + 1.5");
    auto describe = [](int error, const DBConstantArg& value) {
        const DBData& data = value.Value();
        return std::to_string(error) + " op" + std::to_string(value.GetOpcode()) + " " + Gen::ValueText(value) +
               " user " + std::to_string(data.mFileUser != nullptr) + std::to_string(data.mFontFileUser != nullptr) +
               (data.mIsFindRequest ? " find" : "");
    };
    for (const DBFileUser* user : {static_cast<const DBFileUser*>(mUser.get()), static_cast<const DBFileUser*>(nullptr)}) {
        for (const int pooled : {0, 1, 2}) {
            for (const std::string* formula : {&texts, &numbers}) {
                const std::string& bytes = *formula;
                SCOPED_TRACE(std::to_string(user != nullptr) + " pooled " + std::to_string(pooled) +
                             (formula == &texts ? " texts" : " numbers"));
                DBCalcSolver programs(user), loop(user);
                loop.SetNumberPrograms(false);
                std::string answers[2];
                for (DBCalcSolver* solver : {&programs, &loop}) {
                    // The first evaluation, on the solver's own pool, makes the kept constants.
                    for (int turn = -1; turn < 3; ++turn) {
                        // The pool's next node before each evaluation after it.
                        if (turn >= 0 && pooled == 0) {
                            while (solver->CountPooledArgs() > 0) delete solver->GetConstantArg();
                        } else if (turn >= 0) {
                            auto* node = new DBConstantArg(user, uint16_t(19));
                            node->Value().SetIsFindRequest(pooled == 2);
                            solver->FreeArg(node);
                        }
                        DBConstantArg result(user, uint16_t(19));
                        solver->Reset(mTable, &solver->OwnStream(bytes.data(), bytes.data() + bytes.size()));
                        const int error = int(solver->SolvePolish(result, 65535));
                        solver->Clear();
                        if (turn >= 0) answers[solver == &loop] += describe(error, result) + "; ";
                    }
                }
                EXPECT_EQ(answers[0], answers[1]);
                EXPECT_EQ(answers[0].substr(0, 6), "0 op16");
                // The program answered where the pool's node was described as the kept constants
                // (a find request's node is the loop's to compare with), and hands a number over
                // in the description of whatever node is next.
                EXPECT_EQ(programs.CountNumberProgramAnswers(), pooled < 2 || formula == &numbers ? 4u : 1u);
            }
        }
    }
}

// Two threads, each with its own solver and file user, run one formula's number program
// (a comparison of two texts in it) from the same bytes again and again, and answer as the
// loop.
TEST_F(DBCalcSolvePolishTest, NumberProgramsOnTwoThreads) {
    const std::string bytes =
        Compile("Let([x = 3.5; y = 2.25]; If((x + 1) > (y * 1); (x * 2) - y; (y + 3) / x) + "
                "Case(x < y; 1; x = y; 2; x / 7) + Let([x = y * y]; x - 1/3) + (\"r\u00e9sum\u00e9\" > \"resume\") * 10)");
    const Outcome expected = SolveBytes(bytes, false);
    ASSERT_EQ(expected.error, 0);
    DBSession otherSession{8};
    DBFileUser other(Locale(Locale::kEnglish), &otherSession, mFile.get());
    auto run = [&](DBFileUser* user, std::vector<std::string>& answers, size_t& programs) {
        DBCalcSolver solver(user);
        for (int i = 0; i < 400; ++i) {
            solver.Reset(mTable, &solver.OwnStream(bytes.data(), bytes.data() + bytes.size()));
            DBConstantArg result(user, uint16_t(19));
            const DBError error = solver.SolvePolish(result, 65535);
            solver.Clear();
            answers.push_back(error == 0 ? Gen::ValueText(result) : "error " + std::to_string(int(error)));
        }
        programs = solver.CountNumberPrograms() * solver.CountNumberProgramAnswers();
    };
    std::vector<std::string> mine, theirs;
    size_t myPrograms = 0, theirPrograms = 0;
    std::thread second([&] { run(&other, theirs, theirPrograms); });
    run(mUser.get(), mine, myPrograms);
    second.join();
    EXPECT_EQ(myPrograms, 400u);
    EXPECT_EQ(theirPrograms, 400u);
    ASSERT_EQ(mine.size(), 400u);
    ASSERT_EQ(theirs.size(), 400u);
    for (size_t i = 0; i < mine.size(); ++i) {
        EXPECT_EQ(mine[i], expected.value) << i;
        EXPECT_EQ(theirs[i], expected.value) << i;
    }
}

// Custom functions' bodies of numbers run as number programs, frame by frame, and answer as
// the loop: random bodies calling each other (recursion, mutual recursion, tail calls) with
// operands the programs leave to the loop among them, called with arguments of every kind,
// on a reused solver and a fresh one, against a solver running the loop alone; calls at and
// past both frame limits, with loop frames below them; bodies that leave a frame to the loop
// at depth n; and what the bodies compute against Python's decimal.
TEST_F(DBCalcSolvePolishTest, NumberProgramBodiesAnswerAsTheLoop) {
    mCursor->mValues[mFields["a"]] = "12.5";
    mCursor->mValues[mFields["b"]] = "";
    std::mt19937 random(20261231);
    auto pick = [&](std::initializer_list<const char*> from) { return std::string(from.begin()[random() % from.size()]); };
    constexpr int kRandom = 6;
    // An expression over the parameters n and x; with calls, the random functions called on
    // n - 1, so that every recursion ends.
    std::function<std::string(int, bool)> expression = [&](int depth, bool calls) -> std::string {
        const auto e = [&] { return expression(depth - 1, calls); };
        switch (random() % (depth > 0 ? 14 : 3)) {
        case 0:
            return pick({"1", "0", "2", "-2.75", "0.5", "3", "123456789.987654321", "1e20", "1/3", "7", "-0"});
        case 1: return pick({"n", "x", "x", "n"});
        case 2: return pick({"(1 = 1)", "(x > n)", "x"});
        case 3:
        case 4:
        case 5: return "(" + e() + pick({" + ", " - ", " * ", " / "}) + e() + ")";
        case 6: return "(" + e() + pick({" < ", " <= ", " = ", " <> ", " >= ", " > "}) + e() + ")";
        case 7: return "If(" + e() + "; " + e() + "; " + e() + ")";
        case 8: return "Let([y = " + e() + "]; y * " + e() + ")";
        case 9:
            if (random() % 2) return pick({"Abs(", "Int(", "Sign(", "Floor(", "Ceiling(", "-(", "Not("}) + e() + ")";
            return pick({"Round(", "Truncate(", "Mod("}) + e() + "; " + pick({"2", "0", "3", "-1"}) + ")";
        case 10: return "(\"abc\"" + pick({" < ", " = ", " > "}) + pick({"\"abd\"", "\"ABC\"", "\"abc\""}) + ")";
        case 11:
            // What the programs leave to the loop.
            return pick({"Sqrt(x)", "(\"t\" & x)", "a", "(x / 0)", "Date(1; 2; 2024)", "Length(x)", "b"});
        default:
            if (!calls) return e();
            return "R" + std::to_string(random() % kRandom) + "(n - 1; " + e() + ")";
        }
    };
    const struct {
        const char* name;
        std::vector<const char*> parameters;
        const char* body;
    } fixed[] = {
        {"Down", {"n"}, "If(n <= 0; 0; Down(n - 1) + 1)"},
        {"Tail", {"n", "acc"}, "If(n <= 0; acc; Tail(n - 1; acc + n / 4))"},
        {"Thirds", {"n", "x"}, "If(n <= 0; x; Thirds(n - 1; x / 3 + n) * 1)"},
        // 1 / 0 at depth n - k: that frame is the loop's, and so is the whole call.
        {"Fails", {"n", "k"}, "If(n <= k; 1 / (n - k); Fails(n - 1; k) + 1)"},
        // The deepest frame's answer has its guard digits dropped: its caller's step is the loop's.
        {"Odd", {"n"}, "If(n <= 0; Int(7.5); Odd(n - 1) + 1)"},
        // A body of the loop's between frames of programs.
        {"Loopy", {"n"}, "Sqrt(1) * Down(n)"},
        {"Mixed", {"n"}, "If(n <= 0; 0; Loopy(1) + Mixed(n - 1))"},
        {"Many", {"k"}, "If(k <= 0; 0; Down(9000) + Many(k - 1))"},
        {"Ev", {"n"}, "If(n <= 0; 1; Od(n - 1) * 2 - 1)"},
        {"Od", {"n"}, "If(n <= 0; 3; Ev(n - 1) + 1)"},
        {"Texts", {"n"}, "If(n <= 0; \"abc\" < \"abd\"; Texts(n - 1) * 2)"},
        {"Lets", {"n", "x"}, "Let([a = x * 2; b = a + n]; If(n <= 0; b; Lets(n - 1; b / 2) + a))"},
        {"Same", {"x"}, "x"},
    };
    std::vector<std::pair<std::vector<const char*>, std::string>> bodies;
    for (const auto& f : fixed) bodies.push_back({f.parameters, f.body});
    for (int k = 0; k < kRandom; ++k) {
        const std::string last = "If(n <= 0; " + expression(2, false) + "; ";
        // Every third a tail call, the others calls anywhere in the expression.
        const std::string rest = k % 3 == 0 ? "R" + std::to_string(random() % kRandom) + "(n - 1; " + expression(2, false) + ")"
                                            : expression(2, true);
        bodies.push_back({{"n", "x"}, last + rest + ")"});
    }
    for (const auto& f : fixed) AddFunction(f.name, f.parameters, "0");
    for (int k = 0; k < kRandom; ++k) AddFunction(("R" + std::to_string(k)).c_str(), {"n", "x"}, "0");
    for (size_t i = 0; i < bodies.size(); ++i) {
        DBFunction function(*mUser->GetFunctionCatalog(), mFunctions[i].key);
        ASSERT_EQ(function.Open(), 0);
        StoreBody(function, bodies[i].first, bodies[i].second.c_str());
    }
    auto describe = [](int error, const DBDataArg& value) {
        const DBData& data = value.Value();
        return std::to_string(error) + " op" + std::to_string(value.GetOpcode()) + " type" +
               std::to_string(int(data.GetDataType())) + " " + Gen::ValueText(value);
    };
    struct Row {
        std::string formula;
        // The value with its error, checked on the solver of programs alone (the frame
        // limits, deep fallbacks); empty: as the loop answers.
        std::string expected;
    };
    std::vector<Row> rows = {
        {"0 + Down(9998)", "0 9998"},
        {"0 + Down(9999)", "7 ?"},
        {"Tail(49998; 0)", "0 312481250.25"},
        {"Tail(49999; 0)", "7 ?"},
        {"Let([v = Tail(3; 1)]; v * 2)", "0 5"},
        {"Fails(5; 2)", ""},
        {"0 + Fails(9998; 0)", ""},
        {"0 + Fails(9998; 9997) * 2", ""},
        {"0 + Odd(50)", "0 57"},
        {"0 + Odd(9998)", "0 10005"},
        {"0 + Loopy(9997)", "0 9997"},
        {"0 + Loopy(9998)", "7 ?"},
        {"Mixed(3)", "0 3"},
        {"Many(5)", "0 45000"},
        {"Many(6)", "7 ?"},
        {"0 + Ev(301)", ""},
        {"0 + Texts(10)", "0 1024"},
        {"0 + Lets(20; 3)", ""},
        {"0 + Down(\"3\")", ""},
        {"0 + Down(a)", ""},
        {"0 + Down(b)", ""},
        {"0 + Down(Date(1; 2; 2024) - Date(1; 1; 2024))", "0 1"},
        {"Same(Date(1; 2; 2024)) + 1", ""},
        {"Same(\"\")", ""},
        {"Same(1 = 1)", ""},
        {"Same(Int(2.5)) + 1", ""},
        {"Same(Sqrt(-1))", ""},
        {"SetPrecision(Thirds(5; 1); 30)", ""},
    };
    const char* const kArguments[] = {"3", "2.5", "\"2.5\"", "a", "b", "Date(2; 29; 2024)", "\"\"", "Sqrt(-1)",
                                      "(1 = 1)", "Let([z = 4]; z)", "1e200 * 1e200", "-0", "Int(2.5)",
                                      "Round(1/3; 2)", "123456789.987654321"};
    for (int i = 0; i < 200; ++i) {
        const std::string call = "R" + std::to_string(random() % kRandom) + "(" + std::to_string(random() % 5) + "; " +
                                 kArguments[random() % std::size(kArguments)] + ")";
        rows.push_back({pick({"0 + ", "", "Sqrt(4) * ", "2 * "}) + call, ""});
    }
    DBCalcSolver programs(mUser.get()), loop(mUser.get());
    loop.SetNumberPrograms(false);
    auto run = [&](DBCalcSolver& solver, const std::string& bytes) {
        BufferSwapIStream in(bytes.data(), bytes.data() + bytes.size());
        solver.Reset(mTable, &in);
        solver.mCursor = mCursor.get();
        DBConstantArg result(mUser.get(), uint16_t(19));
        const int error = int(solver.SolvePolish(result, 65535));
        solver.Clear();
        EXPECT_TRUE(solver.GetPolishEnv().InStartState());
        return describe(error, result);
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.formula);
        const std::string bytes = Compile(row.formula);
        if (!row.expected.empty()) {
            const std::string got = run(programs, bytes);
            EXPECT_EQ(got.substr(0, got.find(' ')) + got.substr(got.rfind(' ')), row.expected);
            continue;
        }
        // Once as the solver's first evaluation of the call, once again.
        const std::string looped = run(loop, bytes);
        DBCalcSolver fresh(mUser.get());
        EXPECT_EQ(run(fresh, bytes), looped);
        EXPECT_EQ(run(programs, bytes), looped);
        EXPECT_EQ(run(programs, bytes), looped);
    }
    // The programs answered most calls; the loop's solver none.
    EXPECT_GT(programs.CountNumberProgramAnswers(), size_t(150));
    EXPECT_EQ(loop.CountNumberProgramAnswers(), size_t(0));
    // A call left to the loop at the frame limit runs its program's frames once: the calls
    // the loop makes within it run none.
    for (const char* formula : {"0 + Down(9999)", "0 + Loopy(9998)", "0 + Odd(9998)"}) {
        DBCalcSolver once(mUser.get());
        const std::string got = run(once, Compile(formula));
        EXPECT_EQ(got, run(loop, Compile(formula))) << formula;
        EXPECT_GE(once.CountBodyProgramFrames(), size_t(9998)) << formula;
        EXPECT_LE(once.CountBodyProgramFrames(), size_t(10000)) << formula;
    }

    // What the bodies compute, against Python's decimal.
    std::string script =
        "from decimal import Decimal, getcontext\n"
        "getcontext().prec = 200\n"
        "def thirds(n, x):\n"
        "    for k in range(n, 0, -1): x = x / 3 + k\n"
        "    return x\n"
        "def tail(n, acc):\n"
        "    for k in range(n, 0, -1): acc = acc + Decimal(k) / 4\n"
        "    return acc\n"
        "cases = [\n";
    std::vector<std::string> answers;
    for (const int n : {0, 1, 7, 100, 1000}) {
        for (const char* x : {"1", "0.1", "-2.5"}) {
            for (const bool thirds : {true, false}) {
                const std::string formula = std::string("0 + ") + (thirds ? "Thirds(" : "Tail(") + std::to_string(n) + "; " + x + ")";
                const std::string got = run(programs, Compile(formula));
                ASSERT_EQ(got.substr(0, 2), "0 ") << formula;
                answers.push_back(formula);
                script += std::string("  (") + (thirds ? "thirds" : "tail") + "(" + std::to_string(n) + ", Decimal('" + x +
                          "')), '" + got.substr(got.rfind(' ') + 1) + "'),\n";
            }
        }
    }
    script +=
        "]\n"
        "for want, got in cases:\n"
        "    print('ok' if abs(Decimal(got) - want) <= Decimal(10) ** -15 else 'bad %s %s' % (want, got))\n";
    const std::string output = RunPython(script);
    size_t start = 0;
    for (const std::string& formula : answers) {
        const size_t end = output.find('\n', start);
        ASSERT_NE(end, std::string::npos) << output.substr(0, 500);
        EXPECT_EQ(output.substr(start, end - start), "ok") << formula;
        start = end + 1;
    }
}

// A comparison reads a constant of a kept formula, or a Let variable of any kind, where it
// is kept when it acts on it next, and Round and Mod their number constant's places and
// divisor: against the dispatcher given the two values solved alone, over texts (cased,
// accented, a combining mark, a line end, numerals, empty, long), numbers, a date, empties,
// "?" and booleans, every comparison, written as constants, as variables and mixed, on a
// reused solver's own stream (the first run keeps the formula, later ones read its
// constants in place) and on a plain stream; the kept formulas, let go past the solver's
// limit and kept again in each round, still answer the same.
TEST_F(DBCalcSolvePolishTest, OperatorsReadingOperandsInPlaceAnswerAsTheDispatcher) {
    const std::string operands[] = {"\"\"", "\"abc\"", "\"ABC\"", "\"abd\"", "\"ab\"", "\"r\xC3\xA9sum\xC3\xA9\"",
                                    "\"resume\"", "\"Zebra\"", "\"z\xC3\xA8" "bre\"", "\"\xC3\xA4\"", "\"z\"",
                                    "\"e\xCC\x81t\xC3\xA9\"", "\"a\r\nb\"", "\"a\rb\"", "\"12.5\"", "\"9\"",
                                    "\"stra\xC3\x9F" "e\"", "\"strasse\"", "\"" + std::string(300, 'x') + "\"",
                                    "\"" + std::string(300, 'x') + "y\"", "12.5", "9", "-3", "Date(2; 29; 2024)",
                                    "GetAsNumber(\"\")", "(1 / 0)", "(1 = 1)"};
    static const char* const kOperators[][2] = {{"<", "65"},  {"<=", "66"}, {"=", "68"},
                                                {"<>", "69"}, {">=", "71"}, {">", "73"}};
    DBCalcSolver dispatcher(mUser.get());
    const Describe describe = [](const DBDataArg& value) {
        return "op" + std::to_string(value.GetOpcode()) + " type" + std::to_string(int(value.Value().GetDataType())) +
               " " + Gen::ValueText(value);
    };
    auto generic = [&](uint16_t opcode, const std::string& a, const std::string& b) {
        return ByDispatcher(dispatcher, opcode, a, b, describe);
    };
    DBCalcSolver solver(mUser.get());
    auto onOwnStream = [&](const std::string& bytes) { return OnOwnStream(solver, bytes, describe); };
    auto onPlainStream = [&](const std::string& bytes) { return OnPlainStream(bytes, describe); };
    std::mt19937 random(20261230);
    struct Case {
        std::string formula, bytes, want;
    };
    std::vector<Case> cases;
    const size_t count = std::size(operands);
    for (size_t i = 0; i < count; ++i) {
        for (int draw = 0; draw < 7; ++draw) {
            const size_t j = draw == 0 ? i : random() % count;
            const std::string& a = operands[i];
            const std::string& b = operands[j];
            const auto& op = kOperators[random() % std::size(kOperators)];
            const std::string want = generic(uint16_t(std::stoi(op[1])), a, b);
            const std::string o = std::string(" ") + op[0] + " ";
            for (const std::string& formula :
                 {"(" + a + ")" + o + "(" + b + ")", "Let([a = " + a + "; b = " + b + "]; a" + o + "b)",
                  "Let([a = " + a + "]; a" + o + "(" + b + "))", "Let([b = " + b + "]; (" + a + ")" + o + "b)",
                  "Let([a = " + a + "; b = " + b + "]; If(1; a; 0)" + o + "b)"})
                cases.push_back({formula, Compile(formula), want});
        }
    }
    // Round's places and Mod's divisor: whole, fractional, negative, zero, past the digits.
    const char* const seconds[] = {"2", "0", "-1", "0.5", "-2.7", "20", "400", "7.25", "-3", "0.001", "1", "1e20"};
    for (size_t i = 0; i < count; ++i) {
        for (int draw = 0; draw < 4; ++draw) {
            const bool round = draw % 2 == 0;
            const std::string& a = operands[i];
            const std::string b = seconds[random() % std::size(seconds)];
            const std::string want = generic(round ? 50 : 43, a, b);
            const std::string call = round ? "Round(" : "Mod(";
            for (const std::string& formula : {call + a + "; " + b + ")", "Let([b = " + b + "]; " + call + a + "; b))"})
                cases.push_back({formula, Compile(formula), want});
        }
    }
    for (const char* number : {"12.345", "-12.345", "0.005", "-0.005", "123456789.987654321", "1e-20", "99.995"}) {
        for (const char* b : seconds) {
            for (const uint16_t opcode : {uint16_t(50), uint16_t(43)}) {
                const std::string formula = std::string(opcode == 50 ? "Round(" : "Mod(") + number + "; " + b + ")";
                cases.push_back({formula, Compile(formula), generic(opcode, number, b)});
            }
        }
    }
    // Each formula three times in a row (kept, then read in place), and the whole list again,
    // more formulas than the solver keeps.
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            for (int run = 0; run < 3; ++run)
                EXPECT_EQ(onOwnStream(c.bytes), c.want) << c.formula << " round " << round << " run " << run;
            if (round == 0) {
                EXPECT_EQ(onPlainStream(c.bytes), c.want) << c.formula;
            }
        }
    }
    EXPECT_GT(cases.size(), 2 * size_t(256));
    // The same constants inside larger formulas, where the comparison's result is an operand.
    const std::pair<const char*, const char*> nested[] = {
        {"(\"abc\" < \"abd\") + (\"b\" > \"a\") * 10 + (\"\" = \"\") * 100 + (\"A\" = \"a\") * 1000", "1111"},
        {"Let([t = \"r\xC3\xA9sum\xC3\xA9\"]; (t = \"resume\") & (t < \"resumf\") & (\"resumd\" < t))", "111"},
        {"Case(\"x\" < \"y\"; \"first\"; \"second\") & If(\"q\" >= \"r\"; 1; 2)", "first2"},
    };
    for (const auto& [formula, expected] : nested) {
        const std::string bytes = Compile(formula);
        const std::string want = onPlainStream(bytes);
        for (int run = 0; run < 3; ++run) EXPECT_EQ(onOwnStream(bytes), want) << formula << " run " << run;
        EXPECT_EQ(Solve(formula).value, expected) << formula;
    }
}

// The loop's arithmetic puts its result in an operand's own number (a value made by an
// operator below, a copy of a constant or a variable, a pooled node) and reads a kept
// formula's number constants in place as operands of an arithmetic operator acting on them
// next. Every arithmetic and comparison operator over a table of numbers (signs, zero, word
// edges, integers near the 64-bit limits, tiny, huge, many places, a raised precision),
// texts read as numbers, empties, "?" and booleans, written so that the result lands in the
// first operand's number, the second's, a fresh node, or one number read as both operands:
// against the dispatcher given the two values solved alone, on a reused solver's own stream
// (kept, then read in place) and on a plain stream; and inside larger formulas, where the
// result is itself an operand, against a fresh solver.
TEST_F(DBCalcSolvePolishTest, ArithmeticIntoAnOperandsOwnNumberAnswersAsTheDispatcher) {
    const std::string operands[] = {"0",
                                    "1",
                                    "-1",
                                    "2.25",
                                    "-3.5",
                                    "999999999",
                                    "1000000000",
                                    "-999999999999999999",
                                    "9223372036854775807",
                                    "-9223372036854775808",
                                    "0.0000000000000001",
                                    "-0.000000000000000001",
                                    "0.999999999999999999",
                                    "123456789.987654321",
                                    "1" + std::string(60, '0'),
                                    "1" + std::string(820, '0'),
                                    "SetPrecision(1 / 3; 20)",
                                    "\"12.5\"",
                                    "\"-7\"",
                                    "\"\"",
                                    "\"abc\"",
                                    "GetAsNumber(\"\")",
                                    "(1 / 0)",
                                    "(1 = 1)"};
    static const char* const kOperators[][2] = {{"+", "37"},  {"-", "38"},  {"*", "39"},  {"/", "40"},
                                                {"<", "65"},  {"<=", "66"}, {"=", "68"},  {"<>", "69"},
                                                {">=", "71"}, {">", "73"}};
    DBCalcSolver dispatcher(mUser.get());
    const Describe describe = [](const DBDataArg& value) {
        return "op" + std::to_string(value.GetOpcode()) + " type" + std::to_string(int(value.Value().GetDataType())) +
               " p" + std::to_string(value.Value().GetAsNumber().GetPrecision()) + " " + Gen::ValueText(value);
    };
    auto generic = [&](uint16_t opcode, const std::string& a, const std::string& b) {
        return ByDispatcher(dispatcher, opcode, a, b, describe);
    };
    DBCalcSolver solver(mUser.get());
    auto onOwnStream = [&](const std::string& bytes) { return OnOwnStream(solver, bytes, describe); };
    auto onPlainStream = [&](const std::string& bytes) { return OnPlainStream(bytes, describe); };
    struct Case {
        std::string formula, bytes, want;
    };
    std::vector<Case> cases;
    std::mt19937 random(20261230);
    const size_t count = std::size(operands);
    for (size_t i = 0; i < count; ++i) {
        for (const auto& op : kOperators) {
            const uint16_t opcode = uint16_t(std::stoi(op[1]));
            const std::string& a = operands[i];
            const std::string& b = operands[random() % count];
            const std::string o = std::string(" ") + op[0] + " ";
            const std::string want = generic(opcode, a, b);
            // Constants alone; variables alone; a variable and a constant either way; two
            // values made below (the result in the first's number); a variable and a value
            // made below (the result in the second's); a value made below and a constant.
            for (const std::string& formula :
                 {"(" + a + ")" + o + "(" + b + ")", "Let([a = " + a + "; b = " + b + "]; a" + o + "b)",
                  "Let([a = " + a + "]; a" + o + "(" + b + "))", "Let([b = " + b + "]; (" + a + ")" + o + "b)",
                  "Let([a = " + a + "; b = " + b + "]; If(1; a; 0)" + o + "If(1; b; 0))",
                  "Let([a = " + a + "; b = " + b + "]; a" + o + "If(1; b; 0))",
                  "Let([a = " + a + "]; If(1; a; 0)" + o + "(" + b + "))"})
                cases.push_back({formula, Compile(formula), want});
            // One value read as both operands, as a variable and beside a copy of itself.
            const std::string same = generic(opcode, a, a);
            for (const std::string& formula :
                 {"Let([a = " + a + "]; a" + o + "a)", "Let([a = " + a + "]; If(1; a; 0)" + o + "a)"})
                cases.push_back({formula, Compile(formula), same});
        }
    }
    // Each formula three times in a row (kept, then read in place), and the whole list again,
    // more formulas than the solver keeps.
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            for (int run = 0; run < 3; ++run)
                EXPECT_EQ(onOwnStream(c.bytes), c.want) << c.formula << " round " << round << " run " << run;
            if (round == 0) {
                EXPECT_EQ(onPlainStream(c.bytes), c.want) << c.formula;
            }
        }
    }
    // Random arithmetic over constants and variables, each result an operand of the next
    // operator: a reused solver three times against a fresh one.
    const char* const leaves[] = {"x", "y", "z", "0", "1", "-2", "2.25", "0.1", "999999999", "1000000000",
                                  "123456789.987654321", "0.0000000000000001", "\"3\"", "\"\""};
    const char* const ops[] = {" + ", " - ", " * ", " / ", " < ", " = ", " >= "};
    std::function<std::string(int)> draw = [&](int depth) -> std::string {
        if (depth == 0 || random() % 4 == 0) return leaves[random() % std::size(leaves)];
        if (random() % 8 == 0) return "If(" + draw(depth - 1) + "; " + draw(depth - 1) + "; " + draw(depth - 1) + ")";
        return "(" + draw(depth - 1) + ops[random() % std::size(ops)] + draw(depth - 1) + ")";
    };
    for (int n = 0; n < 300; ++n) {
        const std::string formula =
            "Let([x = " + std::string(leaves[4 + random() % 8]) + "; y = 0 - (" + leaves[4 + random() % 8] +
            "); z = SetPrecision(x / 7; " + std::to_string(16 + random() % 8) + ")]; " + draw(5) + ")";
        const std::string bytes = Compile(formula);
        const std::string want = onPlainStream(bytes);
        for (int run = 0; run < 3; ++run) EXPECT_EQ(onOwnStream(bytes), want) << formula << " run " << run;
    }
}

// A reused solver passes over an untaken expression it passed over before by where that
// pass ended. Formulas solved again and again on its own stream, with the record changing
// which branches are taken, and random formulas solved on it three times, answer as they
// do on a plain stream, where every pass reads the bytes.
TEST_F(DBCalcSolvePolishTest, PassesOverUntakenBranchesOnTheOwnStreamAsOnAPlainOne) {
    AddFunction("Pick", {"n"}, "If(n > 1; Case(n = 2; \"two\" & b; n & \"x\"); Let([u = n * 2; w = u + 0.5]; w & c))");
    DBCalcSolver solver(mUser.get());
    auto onOwnStream = [&](const std::string& bytes) {
        solver.Reset(mTable, &solver.OwnStream(bytes.data(), bytes.data() + bytes.size()));
        solver.mCursor = mCursor.get();
        solver.mEvaluateWhenEmpty = true;
        DBConstantArg result(mUser.get(), uint16_t(19));
        const DBError error = solver.SolvePolish(result, 65535);
        solver.Clear();
        return Outcome{int(error), Gen::ValueText(result)};
    };
    auto expectSame = [&](const std::string& formula, const std::string& bytes) {
        const Outcome plain = SolveBytes(bytes);
        const Outcome own = onOwnStream(bytes);
        EXPECT_EQ(own.error, plain.error) << formula;
        EXPECT_EQ(own.value, plain.value) << formula;
    };
    mCursor->mValues[mFields["b"]] = "3";
    mCursor->mValues[mFields["c"]] = "z";
    const char* const formulas[] = {
        "If(a > 2; 1.5 + b; 0.25 * b)",
        "If(a = 1; \"one\" & c; If(a = 2; Let([x = b * 2]; x - 1); Choose(a - 3; \"p\"; \"q\")))",
        "Case(a = 1; b * 2.5; a = 2; Case(b = 3; \"t\" & c; 9); 7.125) & If(a < 3; \"lo\"; \"hi\" & b)",
        "Choose(a - 1; Let([x = 1; y = x + b]; y); c & \"z\"; If(b = 3; 0.5; 1.5))",
        "Pick(a) & \"/\" & If(a = 3; Pick(a - 1); Pick(a + 1))",
        "(a > 1 and b = 3) or If(a = 1; c = \"z\"; 0)",
    };
    for (const char* formula : formulas) {
        const std::string bytes = Compile(formula);
        for (const char* a : {"1", "2", "3", "2", "1", "3", "3"}) {
            mCursor->mValues[mFields["a"]] = a;
            SCOPED_TRACE(std::string("a = ") + a);
            expectSame(formula, bytes);
        }
    }
    Drawer drawer(20261230);
    for (int i = 0; i < 120; ++i) {
        const Drawn drawn = drawer.Draw(2 + i % 3);
        drawer.mVars.clear();
        const std::string bytes = Compile(drawn.formula);
        for (int run = 0; run < 3; ++run) expectSame(drawn.formula, bytes);
    }
}

// The model of the instruction arrays: formulas drawn from the whole grammar, and damaged
// copies of them, solved on a solver's own stream again and again (the first run keeps
// what it read, the later ones take it) answer as they do on another reused solver's plain
// stream, where every opcode is read from the bytes. A formula whose plain answer changes
// from one run to the next (a clock, a variable it sets) is left out.
TEST_F(DBCalcSolvePolishTest, InstructionArraysAnswerAsTheStreamOnDrawnAndDamagedFormulas) {
    const char* chosen = std::getenv("QX_CALC_SEED");
    const uint32_t seed = chosen ? uint32_t(std::strtoul(chosen, nullptr, 10)) : std::random_device()();
    std::printf("instruction array model: seed %u (QX_CALC_SEED repeats it)\n", seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    AddFunction("Twice", {"p", "q"}, "If(p > 1; p * 2 & q; Case(q = \"x\"; p - 1; Let([u = p + 0.5]; u & b)))");
    AddFunction("Count3", {"n"}, "If(n > 0; Count3(n - 1) + 1; 0)");
    Gen::Catalog catalog;
    catalog.fields = {"a", "b", "c", "Name", "r"};
    catalog.customs = {{"Twice", 2, 2}, {"Count3", 1, 1}};
    catalog.plugins = {{"Glue", 0, -1}};
    catalog.selectors = {1002, 1010};
    Gen::Generator generator(catalog, seed);
    std::mt19937 damage(seed);
    mCursor->mValues[mFields["a"]] = "2";
    mCursor->mValues[mFields["b"]] = "3.5";
    mCursor->mValues[mFields["c"]] = "x";
    mCursor->mValues[mFields["Name"]] = "two words";
    DBCalcSolver solver(mUser.get()), streamSolver(mUser.get());
    auto onOwnStream = [&](const std::string& bytes) {
        solver.Reset(mTable, &solver.OwnStream(bytes.data(), bytes.data() + bytes.size()));
        solver.mCursor = mCursor.get();
        DBConstantArg result(mUser.get(), uint16_t(19));
        const DBError error = solver.SolvePolish(result, 65535);
        solver.Clear();
        return Outcome{int(error), Gen::ValueText(result)};
    };
    int compared = 0, failures = 0;
    for (int i = 0; i < 300 && failures < 5; ++i) {
        const std::string formula = generator.Formula(1 + i % 4);
        const std::string bytes = Compile(formula);
        if (bytes.empty()) continue;
        std::vector<std::string> variants = {bytes};
        for (int k = 0; k < 3; ++k) {
            std::string cut = bytes;
            if (k == 0) {
                cut.resize(damage() % bytes.size());
            } else {
                cut[damage() % cut.size()] = char(damage());
            }
            variants.push_back(cut);
        }
        for (const std::string& variant : variants) {
            // Random draws the same numbers in every evaluation of a variant: each starts
            // from the same seed. What still answers otherwise twice over is left out.
            const auto reseeded = [&](auto solve) {
                DBCalc::SetRandSeed((long long)seed + i);
                return solve();
            };
            const Outcome plain = reseeded([&] { return SolveBytes(variant, true, true, &streamSolver); });
            const Outcome again = reseeded([&] { return SolveBytes(variant, true, true, &streamSolver); });
            if (plain.error != again.error || plain.value != again.value) continue;
            ++compared;
            for (int run = 0; run < 3; ++run) {
                const Outcome own = reseeded([&] { return onOwnStream(variant); });
                if (own.error != plain.error || own.value != plain.value) {
                    ADD_FAILURE() << formula << "\n variant of " << variant.size() << " bytes, run " << run << ": "
                                  << own.error << " '" << own.value << "' against " << plain.error << " '"
                                  << plain.value << "'";
                    ++failures;
                    break;
                }
            }
        }
        EXPECT_TRUE(solver.GetPolishEnv().InStartState()) << formula;
    }
    EXPECT_GT(compared, 600);
    EXPECT_GT(solver.CountDecodedInstructions(), 0u);
}

// A reused solver answers as a new one whatever it evaluated before: a node back from a
// result of many digits makes Pi and Random no more precise than a new node does.
TEST_F(DBCalcSolvePolishTest, AReusedSolverMakesFunctionValuesAtANewNodesPrecision) {
    DBCalcSolver reused(mUser.get());
    const std::string pi = Compile("Pi"), longer = Compile("SetPrecision(1 / 3; 40)");
    const Outcome fresh = SolveBytes(pi);
    EXPECT_EQ(fresh.value.size(), std::string("3.1415926535897932").size()) << fresh.value;
    for (const std::string* bytes : {&longer, &pi, &longer, &longer, &pi}) {
        const Outcome outcome = SolveBytes(*bytes, true, true, &reused);
        if (bytes == &pi) {
            EXPECT_EQ(outcome.value, fresh.value);
        }
    }
}

// ---- laziness, flags and errors ----------------------------------------------------------

TEST_F(DBCalcSolvePolishTest, UnchosenBranchesAreNeitherReadNorRaiseTheirErrors) {
    mCursor->mValues[mFields["a"]] = "5";
    struct Row {
        const char* formula;
        const char* value;
        int readsOfB;
    } rows[] = {
        {"If(1; a; b)", "5", 0},
        {"If(0; b; a)", "5", 0},
        {"Case(0; b; 1; a; b)", "5", 0},
        {"Choose(1; b; a; b)", "5", 0},
        {"If(1; a; b / 0)", "5", 0},
        {"(0 and b)", "0", 0},
        {"(1 or b)", "1", 0},
        {"(a xor b)", "1", 1},
        {"If(0; 1)", "", 0},
        {"Case(0; 1)", "", 0},
        {"Choose(2; b; a)", "", 0},
    };
    for (const Row& row : rows) {
        mCursor->mReads.clear();
        const Outcome outcome = Solve(row.formula);
        EXPECT_EQ(outcome.error, 0) << row.formula;
        EXPECT_EQ(outcome.value, row.value) << row.formula;
        EXPECT_EQ(Reads("b"), row.readsOfB) << row.formula;
    }
    // And and Or go on to the second operand when every field read so far was empty.
    mCursor->mValues.clear();
    mCursor->mReads.clear();
    EXPECT_EQ(Solve("(a and b)").value, "0");
    EXPECT_EQ(Reads("b"), 1);
    mCursor->mReads.clear();
    EXPECT_EQ(Solve("((1 + a) or b)").value, "1");
    EXPECT_EQ(Reads("b"), 1);
}

TEST_F(DBCalcSolvePolishTest, EvaluateWhenEmptyBlanksOnlyFormulasWhoseFieldsWereAllEmpty) {
    EXPECT_EQ(Solve("a + 1", true, false).value, "");
    EXPECT_EQ(Solve("a + 1", true, true).value, "1");
    EXPECT_EQ(Solve("\"x\"", true, false).value, "x");
    mCursor->mValues[mFields["b"]] = "2";
    EXPECT_EQ(Solve("a + b", true, false).value, "2");
}

TEST_F(DBCalcSolvePolishTest, ErrorsMergeFirstWinsAndSevenOrUndefinedStop) {
    struct Row {
        const char* formula;
        int error;
        const char* value;
    } rows[] = {
        {"1 / 0", 15, "?"},
        {"(1 / 0) + GetField(\"nosuch\")", 15, "?"},
        {"EvaluationError(GetField(\"nosuch\")) + 1", 0, "1"},
        {"IsValid(1)", 0, "1"},
        {"IsValidExpression(\"1 +\")", 0, "0"},
        {"IsValidExpression(\"a + 1\")", 0, "1"},
        {"GetField(\"\")", 0, ""},
        {"GetField(\"1 + 2\")", 0, "?"},
    };
    for (const Row& row : rows) {
        const Outcome outcome = Solve(row.formula);
        EXPECT_EQ(outcome.error, row.error) << row.formula;
        EXPECT_EQ(outcome.value, row.value) << row.formula;
    }
    // A field without a record to read it from ends the evaluation.
    const Outcome noCursor = Solve("1 + a", false);
    EXPECT_EQ(noCursor.error, 1224);
    EXPECT_EQ(noCursor.value, "?");
    // 101 gives way and ends as 0; a later error replaces it; the first other error stands.
    mCursor->mError = 101;
    EXPECT_EQ(Solve("a").error, 0);
    mCursor->mError = 102;
    EXPECT_EQ(Solve("a + b").error, 102);
    // The error number of a failing expression is its result, not the caller's error.
    const Outcome caught = Solve("EvaluationError(a)");
    EXPECT_EQ(caught.error, 0);
    EXPECT_EQ(caught.value, "102");
    mCursor->mError = 0;
    mCursor->mValues[mFields["Name"]] = "Z";
    EXPECT_EQ(Solve("GetField(\"Name\")").value, "Z");
}

// Evaluated once per repetition, every read of a repeating field also steps to its next
// repetition; the step reaches the record through the cursor, so a record the cursor cannot
// position on fails the step, and that failure is the evaluation's.
TEST_F(DBCalcSolvePolishTest, MoreRepetitionsStepsEachReadOfARepeatingField) {
    mCursor->mValues[mFields["r"]] = "x";
    mCursor->mValues[mFields["a"]] = "y";
    mCursor->mSetupError = DBError::kNoRecordAccess;
    struct Row {
        const char* formula;
        bool more;
        int error;
        int steps;  // positionings of the record the step asked for
    } rows[] = {
        {"r", false, 0, 0},
        {"r", true, DBError::kNoRecordAccess, 1},
        {"a", true, 0, 0},
        {"a = r or r", true, DBError::kNoRecordAccess, 2},
        {"If(0; r; a)", true, 0, 0},
    };
    for (const Row& row : rows) {
        const std::string bytes = Compile(row.formula);
        BufferSwapIStream in(bytes.data(), bytes.data() + bytes.size());
        DBCalcSolver solver(mUser.get(), mTable, &in);
        solver.mCursor = mCursor.get();
        solver.mMoreRepetitions = row.more;
        DBConstantArg result(mUser.get(), uint16_t(19));
        const int before = mCursor->mSetups;
        EXPECT_EQ(int(solver.SolvePolish(result, 65535)), row.error) << row.formula;
        EXPECT_EQ(mCursor->mSetups - before, row.steps) << row.formula;
        EXPECT_EQ(solver.mMoreRepetitions, row.more) << row.formula;
    }
}

// A formula that is one field read is taken on the solver's own stream without the main
// loop's checks: it must answer as the loop does on another stream of the same bytes, in
// value, type, error, where the stream is left, the reads and positionings of the record,
// and the more-repetitions flag.
TEST_F(DBCalcSolvePolishTest, OneFieldFormulasOnTheOwnStreamAnswerAsTheLoopDoes) {
    struct Row {
        const char* name;
        std::string bytes;
        std::string a;  // the value of a
        bool withCursor, evaluateWhenEmpty, more;
        DBError readError, setupError;
    };
    const std::string a = Compile("a"), r = Compile("r");
    const Row rows[] = {
        {"a field with a value", a, "7", true, true, false, 0, 0},
        {"an empty field", a, "", true, true, false, 0, 0},
        {"an empty field, not evaluated when empty", a, "", true, false, false, 0, 0},
        {"a field, not evaluated when empty", a, "x", true, false, false, 0, 0},
        {"no record", a, "7", false, true, false, 0, 0},
        {"a read error", a, "7", true, true, false, DBError::kNoRecordAccess, 0},
        {"an undefined read", a, "7", true, true, false, DBError::kCalculationUndefined, 0},
        {"a repeating field, more repetitions", r, "", true, true, true, 0, DBError::kNoRecordAccess},
        {"a plain field, more repetitions", a, "y", true, true, true, 0, DBError::kNoRecordAccess},
        {"bytes after the read", a + Compile("b & c"), "7", true, true, false, 0, 0},
        {"the field spec cut short", a.substr(0, a.size() - 1), "7", true, true, false, 0, 0},
        {"only the opcode", a.substr(0, 1), "7", true, true, false, 0, 0},
        {"not one read", Compile("a & b"), "7", true, true, false, 0, 0},
        {"a text", Compile("\"a\""), "7", true, true, false, 0, 0},
    };
    struct Answer {
        int error;
        std::string value;
        int type;
        size_t offset;
        int reads, setups;
        bool more;
        bool operator==(const Answer& o) const {
            return error == o.error && value == o.value && type == o.type && offset == o.offset &&
                   reads == o.reads && setups == o.setups && more == o.more;
        }
    };
    DBCalcSolver reused(mUser.get());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto solve = [&](bool own) {
            mCursor->mValues[mFields["a"]] = row.a;
            mCursor->mValues[mFields["r"]] = "x";
            mCursor->mError = row.readError;
            mCursor->mSetupError = row.setupError;
            mCursor->mReads.clear();
            const int setups = mCursor->mSetups;
            BufferSwapIStream other(row.bytes.data(), row.bytes.data() + row.bytes.size());
            BufferSwapIStream& in =
                own ? reused.OwnStream(row.bytes.data(), row.bytes.data() + row.bytes.size()) : other;
            reused.Reset(mTable, &in);
            if (row.withCursor) reused.mCursor = mCursor.get();
            reused.mEvaluateWhenEmpty = row.evaluateWhenEmpty;
            reused.mMoreRepetitions = row.more;
            DBConstantArg result(mUser.get(), uint16_t(19));
            const DBError error = reused.SolvePolish(result, 65535);
            Answer answer{int(error),
                          Gen::ValueText(result),
                          int(result.Value().GetDataType()),
                          in.Offset(),
                          mCursor->mReads[mFields["a"]] + mCursor->mReads[mFields["r"]],
                          mCursor->mSetups - setups,
                          reused.mMoreRepetitions};
            reused.Clear();
            return answer;
        };
        const Answer loop = solve(false);
        // Twice on the own stream: the first decodes the field spec, the second takes it.
        for (int pass = 0; pass < 2; ++pass) {
            const Answer own = solve(true);
            EXPECT_TRUE(own == loop) << "pass " << pass << ": " << own.error << " '" << own.value << "' "
                                     << own.type << " @" << own.offset << " reads " << own.reads << " setups "
                                     << own.setups << " more " << own.more << " against " << loop.error << " '"
                                     << loop.value << "' " << loop.type << " @" << loop.offset << " reads "
                                     << loop.reads << " setups " << loop.setups << " more " << loop.more;
        }
        EXPECT_TRUE(reused.GetPolishEnv().InStartState());
    }
}

// A file user that may not see the field Name.
class NameHiddenUser : public DBFileUser {
public:
    using DBFileUser::DBFileUser;
    bool HasGlobalAccess() const override { return false; }
    DBPrivilegesRef GetPrivileges() const override { return &mRules; }
    struct Rules : DBPrivileges {
        int GetFieldAccess(const HBSerialKey<5>&, const HBAbstractKey& field) const override {
            HBSerialKey<5> key;
            key = field;
            return key.GetSerialKeyValue() == mHidden ? 1 : 3;
        }
        int GetRowAccessLevel(const HBSerialKey<5>&, int) const override { return 1; }
        uint64_t mHidden = 0;
    } mRules;
};

// Formula text parsed at run time names only accessible fields when the record cursor's
// option bit 0x20 asks for it; otherwise every field.
TEST_F(DBCalcSolvePolishTest, RunTimeParsingTakesTheCursorsNameMode) {
    NameHiddenUser user(Locale(Locale::kEnglish), &mSession, mFile.get());
    user.mRules.mHidden = mFields["Name"];
    mCursor->mValues[mFields["Name"]] = "Z";
    mCursor->mValues[mFields["a"]] = "y";
    struct Row {
        const char* formula;
        short flags;
        const char* value;
    } rows[] = {
        {"GetField(\"Name\")", 0, "Z"},
        {"GetField(\"Name\")", DBCursor::kCursorNoFieldAccessCheck, "?"},
        {"GetField(\"a\")", DBCursor::kCursorNoFieldAccessCheck, "y"},
        {"IsValidExpression(\"Name\")", 0, "1"},
        {"IsValidExpression(\"Name\")", DBCursor::kCursorNoFieldAccessCheck, "0"},
        {"IsValidExpression(\"a\")", DBCursor::kCursorNoFieldAccessCheck, "1"},
    };
    for (const Row& row : rows) {
        const std::string bytes = Compile(row.formula);
        BufferSwapIStream in(bytes.data(), bytes.data() + bytes.size());
        DBCalcSolver solver(&user, mTable, &in);
        solver.mCursor = mCursor.get();
        mCursor->SetAccessFlags(row.flags);
        DBConstantArg result(&user, uint16_t(19));
        EXPECT_EQ(int(solver.SolvePolish(result, 65535)), 0) << row.formula << " " << row.flags;
        EXPECT_EQ(Gen::ValueText(result), row.value) << row.formula << " " << row.flags;
    }
    mCursor->SetAccessFlags(0);
}

TEST_F(DBCalcSolvePolishTest, VariablesLiveInTheirMapsUnderTheirRepetitionKeys) {
    EXPECT_EQ(Solve("Let([$a = 7; $a[3] = 9; $$g = 1]; $a + $a[3])").value, "16");
    DBVarMap& locals = mUser->GetScopedVars();
    DBVarMap& globals = mUser->GetGlobalVars();
    ASSERT_TRUE(locals.GetVariableValue(Gen::Wide("$a")));
    ASSERT_TRUE(locals.GetVariableValue(Gen::Wide("$a\\3")));
    EXPECT_TRUE(globals.GetVariableValue(Gen::Wide("$$g")));
    EXPECT_FALSE(locals.GetVariableValue(Gen::Wide("$$g")));
    EXPECT_EQ(Solve("$$g + $a[3]").value, "10");
    // An empty value deletes; an unset variable reads empty.
    EXPECT_EQ(Solve("Let($a = \"\"; IsEmpty($a))").value, "1");
    EXPECT_FALSE(locals.GetVariableValue(Gen::Wide("$a")));
    EXPECT_EQ(Solve("$never").value, "");
}

TEST_F(DBCalcSolvePolishTest, CustomFunctionsRunWithinTheirLimits) {
    AddFunction("Countdown", {"n"}, "If(n <= 0; 0; Countdown(n - 1))");
    AddFunction("Deeper", {"n"}, "If(n <= 0; 0; 1 + Deeper(n - 1))");
    AddFunction("Pair", {"x", "y"}, "x * 1000 + y");
    struct Row {
        const char* formula;
        int error;
        const char* value;
    } rows[] = {
        {"Countdown(49998)", 0, "0"},
        {"Countdown(49999)", 7, "?"},
        {"0 + Deeper(9998)", 0, "9998"},
        {"0 + Deeper(9999)", 7, "?"},
        {"Pair(1; 2)", 0, "1002"},
        // Arguments are evaluated last first.
        {"Let($s = 0; Pair(Let($s = $s * 10 + 1; $s); Let($s = $s * 10 + 2; $s)))", 0, "21002"},
    };
    for (const Row& row : rows) {
        const Outcome outcome = Solve(row.formula);
        EXPECT_EQ(outcome.error, row.error) << row.formula;
        EXPECT_EQ(outcome.value, row.value) << row.formula;
    }
    // A call with fewer arguments than parameters runs: the missing one reads "?".
    std::string shortCall = Compile("Pair(1; 2)");
    ASSERT_GT(shortCall.size(), 3u);
    shortCall[1] = 0;
    shortCall[2] = 1;  // one argument: the stream's first, which is the last written
    const Outcome missing = SolveBytes(shortCall);
    EXPECT_EQ(missing.error, 0);
    EXPECT_EQ(missing.value, "?");
    // A deleted function gives 113 and the rest of the formula goes on.
    const std::string deleted = Compile("Let([$q = Pair(1; 2); $r = 5]; $r)");
    {
        DBFunction function(*mUser->GetFunctionCatalog(), mFunctions[2].key);
        ASSERT_EQ(function.Open(), 0);
        ASSERT_EQ(function.Delete(nullptr), 0);
    }
    const Outcome gone = SolveBytes(deleted);
    EXPECT_EQ(gone.error, 113);
    EXPECT_EQ(gone.value, "5");
}

// A reused solver keeps the operands of the bodies it runs decoded, one form per body's
// bytes: calls from frame to frame and evaluation to evaluation, records changed between
// evaluations, bodies edited to others of the same length and more bodies than a solver
// keeps all answer as the same formulas written out without the functions.
TEST_F(DBCalcSolvePolishTest, DecodedFunctionBodiesAnswerAsTheirFormulasWrittenOut) {
    AddFunction("Poly", {"n"}, "If(n <= 0; 0.5 + a; 1.25 * Poly(n - 1) - 0.25)");
    AddFunction("Label", {"x"}, "If(x > 2; \"big\" & b; \"small\" & c)");
    AddFunction("Mix", {"n"}, "Label(n) & \"/\" & Poly(n)");
    struct Constants {
        const char *base, *factor, *step, *big, *small;
    };
    auto writtenOut = [](int n, const Constants& k) {
        std::string poly = std::string(k.base) + " + a";
        for (int i = 0; i < n; ++i) poly = k.factor + std::string(" * (") + poly + ") - " + k.step;
        return "If(" + std::to_string(n) + " > 2; \"" + k.big + "\" & b; \"" + k.small + "\" & c) & \"/\" & (" +
               poly + ")";
    };
    DBCalcSolver reused(mUser.get());
    auto check = [&](const Constants& k) {
        const struct {
            const char *a, *b, *c;
        } records[] = {{"2", "x", "y"}, {"7.5", "", "zz"}, {"", "q", ""}};
        for (const auto& record : records) {
            mCursor->mValues[mFields["a"]] = record.a;
            mCursor->mValues[mFields["b"]] = record.b;
            mCursor->mValues[mFields["c"]] = record.c;
            for (int n : {3, 0, 5, 1, 4, 3}) {
                SCOPED_TRACE("a = " + std::string(record.a) + ", Mix(" + std::to_string(n) + ")");
                const Outcome expected = Solve(writtenOut(n, k));
                const Outcome got = SolveBytes(Compile("Mix(" + std::to_string(n) + ")"), true, true, &reused);
                EXPECT_EQ(got.value, expected.value);
                EXPECT_EQ(got.error, expected.error);
            }
        }
    };
    check({"0.5", "1.25", "0.25", "big", "small"});
    EXPECT_EQ(reused.CountDecodedBodies(), 3u);
    // Edited to bodies of the same lengths: read and decoded anew.
    auto edit = [&](size_t index, const std::vector<const char*>& parameters, const char* body) {
        DBFunction function(*mUser->GetFunctionCatalog(), mFunctions[index].key);
        ASSERT_EQ(function.Open(), 0);
        StoreBody(function, parameters, body);
    };
    edit(0, {"n"}, "If(n <= 0; 0.7 + a; 1.75 * Poly(n - 1) - 0.75)");
    edit(1, {"x"}, "If(x > 2; \"BIG\" & b; \"SMALL\" & c)");
    check({"0.7", "1.75", "0.75", "BIG", "SMALL"});
    // More bodies in turn than a solver keeps, twice over, then the first ones again.
    for (int k = 0; k < 20; ++k) {
        const std::string body = "n * 10 + " + std::to_string(k) + ".5";
        AddFunction(("F" + std::to_string(k)).c_str(), {"n"}, body.c_str());
    }
    for (int round = 0; round < 2; ++round) {
        for (int k = 0; k < 20; ++k) {
            SCOPED_TRACE(k);
            const Outcome got = SolveBytes(Compile("F" + std::to_string(k) + "(3) + Poly(1)"), true, true, &reused);
            EXPECT_EQ(got.value, Solve("3 * 10 + " + std::to_string(k) + ".5 + (1.75 * (0.7 + a) - 0.75)").value);
        }
    }
    check({"0.7", "1.75", "0.75", "BIG", "SMALL"});
    // A function that a kept body calls is deleted: the call, its key taken from the decoded
    // body, finds it gone as a first evaluation does.
    {
        DBFunction function(*mUser->GetFunctionCatalog(), mFunctions[1].key);
        ASSERT_EQ(function.Open(), 0);
        ASSERT_EQ(function.Delete(nullptr), 0);
    }
    const std::string mix = Compile("Mix(3)");
    const Outcome fresh = SolveBytes(mix);
    EXPECT_EQ(fresh.error, 113);
    for (int round = 0; round < 2; ++round) {
        const Outcome kept = SolveBytes(mix, true, true, &reused);
        EXPECT_EQ(kept.error, fresh.error);
        EXPECT_EQ(kept.value, fresh.value);
    }
}

// Two sessions of the file run the same functions on two threads, each on its own reused
// solver: each answers as a first evaluation does, every time.
TEST_F(DBCalcSolvePolishTest, TwoSessionsRunDecodedFunctionBodiesOnTwoThreads) {
    AddFunction("Steps", {"n"}, "If(n <= 0; 0.5; 1.25 * Steps(n - 1) - 0.25)");
    AddFunction("Tag", {"x"}, "If(x > 2; \"many \" & x; \"few\")");
    const std::string bytes = Compile("Tag(Steps(6)) & \"|\" & Tag(Steps(0)) & \"|\" & Steps(40)");
    const Outcome expected = SolveBytes(bytes, false);
    ASSERT_EQ(expected.error, 0);
    ExpectTheSameOnTwoThreads({bytes}, {expected.value}, 150, false);
}

// A reused solver keeps the frames, values and functions of one evaluation for the next:
// deep after shallow and shallow after deep, up to the open-frame limit and one past it,
// each answers as a solver made for that evaluation alone, and what a deep evaluation kept
// goes with the next one that needs less.
TEST_F(DBCalcSolvePolishTest, RecursionOnAReusedSolverAnswersAsAFreshOneAtEveryDepth) {
    AddFunction("Deeper", {"n"}, "If(n <= 0; 0; 1 + Deeper(n - 1))");
    AddFunction("Down", {"n"}, "If(n <= 0; 0; Down(n - 1) + 1)");
    AddFunction("Countdown", {"n"}, "If(n <= 0; 0; Countdown(n - 1))");
    DBCalcSolver reused(mUser.get());
    const int depths[] = {9998, 0, 1, 2, 99, 100, 101, 1023, 1024, 1025, 9999, 5000, 9997, 9998, 3, 9999, 9998};
    for (int n : depths) {
        for (const char* call : {"0 + Deeper(", "0 + Down("}) {
            const std::string formula = call + std::to_string(n) + ")";
            SCOPED_TRACE(formula);
            const std::string bytes = Compile(formula);
            const Outcome expected = n <= 9998 ? Outcome{0, std::to_string(n)} : Outcome{7, "?"};
            const Outcome fresh = SolveBytes(bytes);
            const Outcome got = SolveBytes(bytes, true, true, &reused);
            EXPECT_EQ(fresh.error, expected.error);
            EXPECT_EQ(fresh.value, expected.value);
            EXPECT_EQ(got.error, expected.error);
            EXPECT_EQ(got.value, expected.value);
        }
        if (n <= 3) {
            EXPECT_LE(reused.CountPooledArgs(), DBCalcSolver::kMaxPooledArgs + 8) << n;
        }
    }
    // Tail calls take their caller's frame: only the count of frames entered bounds them.
    for (int n : {49998, 49999, 10, 49998}) {
        const std::string bytes = Compile("Countdown(" + std::to_string(n) + ")");
        const Outcome got = SolveBytes(bytes, true, true, &reused);
        EXPECT_EQ(got.error, n < 49999 ? 0 : 7) << n;
        EXPECT_EQ(got.value, n < 49999 ? "0" : "?") << n;
    }
}

// Bodies that call each other, read on after a call returns, bind texts, numbers, dates and
// Let variables across their calls, or fail in a deep frame answer on a reused solver, once
// and again, as a fresh solver does and as the same work written out without functions.
TEST_F(DBCalcSolvePolishTest, RecursiveBodiesOfEveryKindAnswerAsWrittenOut) {
    // Made first, so that the bodies can call each other.
    const struct {
        const char* name;
        std::vector<const char*> parameters;
        const char* body;
    } functions[] = {
        {"Even", {"n"}, "If(n <= 0; \"E\"; \"e\" & Odd(n - 1))"},
        {"Odd", {"n"}, "If(n <= 0; \"O\"; \"o\" & Even(n - 1))"},
        {"Outer", {"n"}, "If(n <= 0; \"|\"; \"(\" & Inner(n - 1) & \")\")"},
        {"Inner", {"n"}, "If(n <= 0; \".\"; \"[\" & Outer(n - 1) & \"]\")"},
        {"Wrap", {"t", "n"}, "If(n <= 0; t; \"<\" & Wrap(t & \"\"; n - 1) & \">\")"},
        {"Grow", {"x", "n"}, "If(n <= 0; x; x + Grow(x * 1.5; n - 1))"},
        {"Later", {"d", "n"}, "If(n <= 0; d; Later(d + 7; n - 1))"},
        {"Squares", {"n"}, "Let([a = n * 2; b = a + 1]; If(n <= 0; b; Squares(n - 1) + a))"},
        {"Gone", {"n"}, "n"},
        {"Broken", {"n"}, "If(n <= 0; Gone(1); Broken(n - 1) & \"b\")"},
        {"Divides", {"n"}, "If(n <= 0; 1 / 0; Divides(n - 1) + 1)"},
    };
    for (const auto& f : functions) AddFunction(f.name, f.parameters, "0");
    for (size_t i = 0; i < std::size(functions); ++i) {
        DBFunction function(*mUser->GetFunctionCatalog(), mFunctions[i].key);
        ASSERT_EQ(function.Open(), 0);
        StoreBody(function, functions[i].parameters, functions[i].body);
    }
    const std::string broken3 = Compile("Gone(1) & \"b\" & \"b\" & \"b\"");
    {
        DBFunction function(*mUser->GetFunctionCatalog(), mFunctions[8].key);
        ASSERT_EQ(function.Open(), 0);
        ASSERT_EQ(function.Delete(nullptr), 0);
    }
    auto repeat = [](const std::string& a, const std::string& b, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += (i % 2 == 0 ? a : b);
        return out;
    };
    std::function<std::string(int, bool)> outer = [&](int n, bool isOuter) -> std::string {
        if (n <= 0) return isOuter ? "|" : ".";
        return std::string(isOuter ? "(" : "[") + outer(n - 1, !isOuter) + (isOuter ? ")" : "]");
    };
    struct Row {
        std::string formula;
        std::string writtenOut;  // the same without functions; empty: the value alone
        std::string value;
        int error;
    };
    std::vector<Row> rows;
    for (int n : {0, 1, 6, 7, 400}) {
        rows.push_back({"Even(" + std::to_string(n) + ")", "",
                        repeat("e", "o", n) + (n % 2 == 0 ? "E" : "O"), 0});
        rows.push_back({"Outer(" + std::to_string(n) + ")", "", outer(n, true), 0});
        rows.push_back({"Wrap(\"x\"; " + std::to_string(n) + ")", "", std::string(n, '<') + "x" + std::string(n, '>'), 0});
        // 1 + 2n + 2(n-1) + ... + 2 = 1 + n(n + 1)
        rows.push_back({"Squares(" + std::to_string(n) + ")", "", std::to_string(1 + n * (n + 1)), 0});
    }
    for (int n : {0, 1, 5, 12}) {
        std::string grown = "x0";
        std::string sum;
        for (int i = 0; i <= n; ++i) {
            std::string term = "0.75";
            for (int k = 0; k < i; ++k) term += " * 1.5";
            sum += (i ? " + (" : "(") + term + ")";
        }
        rows.push_back({"Grow(0.75; " + std::to_string(n) + ")", sum, "", 0});
        rows.push_back({"Later(Date(1; 31; 2024); " + std::to_string(n) + ")",
                        "Date(1; 31; 2024) + " + std::to_string(7 * n), "", 0});
        std::string ones = "1 / 0";
        for (int i = 0; i < n; ++i) ones += " + 1";
        rows.push_back({"Divides(" + std::to_string(n) + ")", ones, "", -2});
    }
    DBCalcSolver reused(mUser.get());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.formula);
        const std::string bytes = Compile(row.formula);
        const Outcome fresh = SolveBytes(bytes);
        if (row.writtenOut.empty()) {
            EXPECT_EQ(fresh.value, row.value);
            EXPECT_EQ(fresh.error, row.error);
        } else {
            const Outcome plain = Solve(row.writtenOut);
            EXPECT_EQ(fresh.value, plain.value);
            EXPECT_EQ(fresh.error, plain.error);
        }
        for (int again = 0; again < 2; ++again) {
            const Outcome got = SolveBytes(bytes, true, true, &reused);
            EXPECT_EQ(got.value, fresh.value);
            EXPECT_EQ(got.error, fresh.error);
        }
    }
    // A deep frame calls a function that is gone: 113, and every frame above goes on.
    const Outcome gone = SolveBytes(broken3);
    EXPECT_EQ(gone.error, 113);
    for (int n : {3, 0, 2000, 3}) {
        const std::string bytes = Compile("Broken(" + std::to_string(n) + ")");
        const Outcome fresh = SolveBytes(bytes);
        const Outcome got = SolveBytes(bytes, true, true, &reused);
        EXPECT_EQ(fresh.error, 113) << n;
        EXPECT_EQ(got.error, 113) << n;
        EXPECT_EQ(got.value, fresh.value) << n;
        if (n == 3) {
            EXPECT_EQ(fresh.value, gone.value);
        }
    }
}

// A call in a branch that is passed over (If, Case, Choose; as an argument of another call)
// is passed over whole, its key by its own length: what follows is read in step, on a
// fresh solver and on a reused one that passes over by what it kept.
TEST_F(DBCalcSolvePolishTest, PassedOverCallsLeaveTheRestInStep) {
    AddFunction("F", {"x"}, "x & \"!\"");
    const struct {
        const char* formula;
        const char* value;
    } rows[] = {
        {"If(1 > 2; F(1); 5)", "5"},
        {"If(1 > 2; F(F(1) & 2); \"x\") & \"y\"", "xy"},
        {"Case(1 > 2; F(1); 1 < 2; 7; F(2))", "7"},
        {"Choose(1; F(1); 8; F(3)) & F(4)", "84!"},
        {"Let(v = 0; If(v; F(1); 9) + 1)", "10"},
        {"If(1 < 2; F(\"a\"); F(\"b\")) & If(1 > 2; F(\"c\"); F(\"d\"))", "a!d!"},
    };
    DBCalcSolver reused(mUser.get());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.formula);
        const std::string bytes = Compile(row.formula);
        const Outcome fresh = SolveBytes(bytes);
        EXPECT_EQ(fresh.error, 0);
        EXPECT_EQ(fresh.value, row.value);
        for (int again = 0; again < 2; ++again) {
            BufferSwapIStream in(bytes.data(), bytes.data() + bytes.size());
            reused.Reset(mTable, &reused.OwnStream(bytes.data(), bytes.data() + bytes.size()));
            DBConstantArg result(mUser.get(), uint16_t(19));
            EXPECT_EQ(int(reused.SolvePolish(result, 65535)), 0);
            reused.Clear();
            EXPECT_EQ(Gen::ValueText(result), row.value);
        }
    }
}

// The functions a reused solver keeps are read again once anything they came from may have
// changed: a body edited and committed by another session of the file, which this one has
// not been told of yet, a function deleted there, a record written, and a body edited
// inside the open function catalog (read through its edit while it is open, and as
// committed once the edit is let go).
TEST_F(DBCalcSolvePolishTest, KeptFunctionsFollowEditsOfEveryKind) {
    AddFunction("Step", {"n"}, "If(n <= 0; 1; 2 * Step(n - 1))");
    AddFunction("Top", {"n"}, "Step(n) + 0.5");
    const std::string bytes = Compile("Top(4) & \"/\" & Top(2)");
    DBCalcSolver reused(mUser.get());
    auto both = [&](const char* value, int error = 0) {
        for (int again = 0; again < 2; ++again) {
            const Outcome got = SolveBytes(bytes, true, true, &reused);
            EXPECT_EQ(got.value, value) << again;
            EXPECT_EQ(got.error, error) << again;
        }
        const Outcome fresh = SolveBytes(bytes);
        EXPECT_EQ(fresh.value, value);
        EXPECT_EQ(fresh.error, error);
    };
    // Without a file user a call finds no function; given one again, the solver finds them.
    // (On the solver's own stream, whose call sites keep what they found.)
    auto own = [&] {
        reused.Reset(mTable, &reused.OwnStream(bytes.data(), bytes.data() + bytes.size()));
        DBConstantArg result(mUser.get(), uint16_t(19));
        const int error = int(reused.SolvePolish(result, 65535));
        reused.Clear();
        return Outcome{error, Gen::ValueText(result)};
    };
    reused.mFileUser = nullptr;
    for (int again = 0; again < 2; ++again) {
        const Outcome none = own();
        EXPECT_EQ(none.error, 113);
        EXPECT_EQ(none.value, "?/?");
    }
    reused.mFileUser = mUser.get();
    for (int again = 0; again < 2; ++again) {
        const Outcome found = own();
        EXPECT_EQ(found.error, 0);
        EXPECT_EQ(found.value, "16.5/4.5");
    }
    both("16.5/4.5");
    DBSession otherSession{8};
    DBFileUser other(Locale(Locale::kEnglish), &otherSession, mFile.get());
    {
        DBFunction function(*other.GetFunctionCatalog(), mFunctions[0].key);
        ASSERT_EQ(function.Open(), 0);
        StoreBody(function, {"n"}, "If(n <= 0; 1; 3 * Step(n - 1))");
    }
    both("81.5/9.5");
    // A write to the file that leaves the functions as they are.
    {
        HBPosition node(mStorage.get(), HBKey<3>(std::in_place, 2, 1, 0x55));
        ASSERT_TRUE(node.Put(KName, "x", 1));
        node.Disassociate();
    }
    both("81.5/9.5");
    {
        DBFunction function(*other.GetFunctionCatalog(), mFunctions[1].key);
        ASSERT_EQ(function.Open(), 0);
        ASSERT_EQ(function.Delete(nullptr), 0);
    }
    both("?/?", 113);
    AddFunction("Top2", {"n"}, "Step(n) - 0.5");
    // Inside an open edit of the catalog.
    DBFunctionCatalog& catalog = *mUser->GetFunctionCatalog();
    ASSERT_EQ(catalog.Open(), 0);
    {
        DBFunction function(catalog, mFunctions[0].key);
        ASSERT_EQ(function.Open(), 0);
        StoreBody(function, {"n"}, "If(n <= 0; 1; 5 * Step(n - 1))");
    }
    const std::string two = Compile("Top2(2)");
    EXPECT_EQ(SolveBytes(two).value, "24.5");
    for (int again = 0; again < 2; ++again) EXPECT_EQ(SolveBytes(two, true, true, &reused).value, "24.5");
    catalog.Abort();
    for (int again = 0; again < 2; ++again) EXPECT_EQ(SolveBytes(two, true, true, &reused).value, "8.5");
    EXPECT_EQ(SolveBytes(two).value, "8.5");
}

// The field objects a reused solver keeps, looked up from the one found last, against a
// fresh solver: random formulas over the table's fields, read in every order by reused
// solvers (the loop's reads and the number programs' both), with fields redefined between
// evaluations by this session and by another one this one has not been told of, and
// evaluations under the other file user.
TEST_F(DBCalcSolvePolishTest, KeptFieldObjectsAnswerAsAFreshSolverThroughRedefinitions) {
    DBSession otherSession{8};
    DBFileUser other(Locale(Locale::kEnglish), &otherSession, mFile.get());
    const char* names[] = {"a", "b", "c"};
    TypedCursor cursor(DBRowSetPtr(mSet.Get()));
    cursor.Set(CursorTest::Rid(1));
    cursor.mNumberUser = mUser.get();
    cursor.mValues[mFields["a"]] = "10";
    cursor.mValues[mFields["b"]] = "9";
    cursor.mValues[mFields["c"]] = "2.5";
    cursor.mValues[mFields["Name"]] = "x";
    std::map<std::string, DBDataType> types = {{"a", kDBText}, {"b", kDBText}, {"c", kDBText}};
    const auto redefine = [&](DBFileUser& user, const char* name) {
        DBDataType& type = types[name];
        type = type == kDBText ? kDBNumber : kDBText;
        DBSchema schema(user);
        ASSERT_EQ(schema.Open(), 0);
        DBFieldCatalog* fields = schema.GetFieldCatalog(HBSerialKey<5>(0x80), false);
        ASSERT_TRUE(fields);
        if (!fields->IsOpen()) {
            ASSERT_EQ(fields->Open(), 0);
        }
        DBField member(*fields, HBSerialKey<5>(mFields[name]));
        ASSERT_EQ(member.Open(), 0);
        member.SetDataType(type);
        ASSERT_EQ(member.Commit(true, nullptr), 0);
        ASSERT_EQ(schema.Commit(nullptr), 0);
    };
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const char* terms[] = {"a", "b", "c", "Name", "1.5", "\"9\""};
    const char* operators[] = {" + ", " < ", " & ", " = ", " * "};
    // Comparisons of two fields answer otherwise as texts ("10" < "9") and as numbers.
    std::vector<std::string> formulas = {Compile("a < b"), Compile("c < b"), Compile("b < a & a")};
    for (int i = 0; i < 12; ++i) {
        const auto term = [&] { return std::string(terms[random() % std::size(terms)]); };
        const auto op = [&] { return std::string(operators[random() % std::size(operators)]); };
        std::string formula = "(" + term() + op() + term() + ")" + op() + term();
        if (random() % 3 == 0) formula = "If(" + term() + " < " + term() + "; " + formula + "; " + term() + ")";
        formulas.push_back(Compile(formula));
        ASSERT_FALSE(formulas.back().empty()) << formula;
    }
    DBCalcSolver reused(mUser.get());
    DBCalcSolver reusedOther(&other);
    const auto onOwn = [&](DBCalcSolver& solver, const std::string& bytes) {
        return OnOwnStreamAt(solver, cursor, bytes);
    };
    const auto fresh = [&](DBFileUser* user, const std::string& bytes) { return OnFreshSolverAt(user, cursor, bytes); };
    // A redefinition shows in the answers: "10" < "9" as texts, not as numbers.
    {
        const Outcome asTexts = fresh(mUser.get(), formulas[0]);
        const Outcome kept = onOwn(reused, formulas[0]);
        redefine(*mUser, "a");
        redefine(*mUser, "b");
        const Outcome asNumbers = fresh(mUser.get(), formulas[0]);
        EXPECT_NE(asTexts.value, asNumbers.value);
        EXPECT_EQ(kept.value, asTexts.value);
        EXPECT_EQ(onOwn(reused, formulas[0]).value, asNumbers.value);
    }
    int redefinitions = 0;
    for (int step = 0; step < 300; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        const unsigned what = random() % 12;
        if (what == 0) {
            redefine(random() % 2 ? *mUser : other, names[random() % std::size(names)]);
            ++redefinitions;
            continue;
        }
        const size_t pick = random() % formulas.size();
        const std::string& bytes = formulas[pick];
        DBFileUser* user = what == 1 ? &other : mUser.get();
        const Outcome expected = fresh(user, bytes);
        const Outcome got = onOwn(what == 1 ? reusedOther : reused, bytes);
        EXPECT_EQ(got.value, expected.value) << "formula " << pick;
        EXPECT_EQ(got.error, expected.error) << "formula " << pick;
        // The same solver under the other file user, then back.
        if (what == 2) {
            reused.mFileUser = &other;
            const Outcome moved = onOwn(reused, bytes);
            reused.mFileUser = mUser.get();
            const Outcome there = fresh(&other, bytes);
            EXPECT_EQ(moved.value, there.value) << "formula " << pick;
            EXPECT_EQ(moved.error, there.error) << "formula " << pick;
        }
    }
    EXPECT_GT(redefinitions, 0);
}

// A number program's field operands keep the objects they found from one evaluation to the
// next: a kept solver answers as a fresh one on a plain stream through redefinitions of the
// fields by either session, the solver taken by the other session and back, changed values,
// and sweeps over more fields than the solver keeps (which empty its kept fields).
TEST_F(DBCalcSolvePolishTest, NumberProgramFieldsAnswerAsAFreshSolverThroughEveryChange) {
    DBSession otherSession{8};
    DBFileUser other(Locale(Locale::kEnglish), &otherSession, mFile.get());
    // More fields than a solver keeps, read as number fields while they are of that type.
    std::vector<uint64_t> many;
    {
        DBSchema schema(*mUser);
        ASSERT_EQ(schema.Open(), 0);
        DBFieldCatalog* fields = schema.GetFieldCatalog(HBSerialKey<5>(0x80), false);
        ASSERT_TRUE(fields);
        if (!fields->IsOpen()) {
            ASSERT_EQ(fields->Open(), 0);
        }
        for (int i = 0; i < 70; ++i) {
            DBField field(*fields, KNull);
            ASSERT_EQ(field.Create(nullptr), 0);
            ASSERT_EQ(field.SetName(CatalogTest::Text(("n" + std::to_string(i)).c_str())), 0);
            field.SetFieldType(DBField::kNormal);
            field.SetDataType(kDBNumber);
            ASSERT_EQ(field.Commit(true, nullptr), 0);
            HBSerialKey<5> key;
            key = field.GetKey();
            many.push_back(key.GetSerialKeyValue());
        }
        ASSERT_EQ(schema.Commit(nullptr), 0);
    }
    std::map<uint64_t, DBDataType> types;
    for (const uint64_t key : many) types[key] = kDBNumber;
    const auto redefine = [&](DBFileUser& user, uint64_t key) {
        DBDataType& type = types[key];
        type = type == kDBText ? kDBNumber : kDBText;
        DBSchema schema(user);
        ASSERT_EQ(schema.Open(), 0);
        DBFieldCatalog* fields = schema.GetFieldCatalog(HBSerialKey<5>(0x80), false);
        ASSERT_TRUE(fields);
        if (!fields->IsOpen()) {
            ASSERT_EQ(fields->Open(), 0);
        }
        DBField member(*fields, HBSerialKey<5>(key));
        ASSERT_EQ(member.Open(), 0);
        member.SetDataType(type);
        ASSERT_EQ(member.Commit(true, nullptr), 0);
        ASSERT_EQ(schema.Commit(nullptr), 0);
    };
    TypedCursor cursor(DBRowSetPtr(mSet.Get()));
    cursor.Set(CursorTest::Rid(1));
    cursor.mNumberUser = mUser.get();
    const char* const kValues[] = {"10", "9", "501", "-0", "1.50", "", "12abc", " 7 ", "0.12345678901234567890123"};
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const auto refill = [&] {
        for (const uint64_t key : many) cursor.mValues[key] = kValues[random() % std::size(kValues)];
    };
    refill();
    // The programs: the first fields in comparisons (texts compare otherwise than numbers) and
    // arithmetic, and one program for each of the other fields.
    std::vector<std::string> formulas = {Compile("If(n0 > n1; n0 * 2 - n1; n0 + n1 * 3) + (n2 < n0)"),
                                         Compile("(n1 < n0) * 10 + n2"), Compile("n0 - n1 * n2")};
    for (size_t i = 3; i < many.size(); ++i) formulas.push_back(Compile("n" + std::to_string(i) + " * 3 + 1"));
    for (const std::string& bytes : formulas) ASSERT_FALSE(bytes.empty());
    DBCalcSolver reused(mUser.get());
    const auto onOwn = [&](DBCalcSolver& solver, const std::string& bytes) {
        return OnOwnStreamAt(solver, cursor, bytes);
    };
    const auto fresh = [&](DBFileUser* user, const std::string& bytes) { return OnFreshSolverAt(user, cursor, bytes); };
    const auto expectFresh = [&](size_t pick, const char* why) {
        const Outcome expected = fresh(reused.mFileUser == &other ? &other : mUser.get(), formulas[pick]);
        const Outcome got = onOwn(reused, formulas[pick]);
        EXPECT_EQ(got.value, expected.value) << "formula " << pick << " " << why;
        EXPECT_EQ(got.error, expected.error) << "formula " << pick << " " << why;
    };
    int sweeps = 0, redefinitions = 0;
    for (int step = 0; step < 400; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        switch (random() % 8) {
        case 0:
            redefine(random() % 2 ? *mUser : other, many[random() % 3]);
            ++redefinitions;
            break;
        case 1:
            // Every field read once: the kept fields are emptied on the way.
            for (size_t i = 3; i < formulas.size(); ++i) expectFresh(i, "sweep");
            ++sweeps;
            break;
        case 2: refill(); break;
        case 3:
            reused.mFileUser = &other;
            expectFresh(random() % 3, "other session");
            reused.mFileUser = mUser.get();
            break;
        default: break;
        }
        expectFresh(random() % 3, "kept");
    }
    EXPECT_GT(sweeps, 0);
    EXPECT_GT(redefinitions, 0);
    EXPECT_GT(reused.CountNumberProgramAnswers(), size_t(0));
}

// A result holding a text is evaluated into at the precision reading that text as a number
// gives, whether it was read or not: texts with and without digits (an exponent raising the
// precision past them), over a number whose precision was raised before and one at the
// least, on formulas whose answers show the precision, through the loop and the number
// programs, against the same results holding that precision's number.
TEST_F(DBCalcSolvePolishTest, TextResultsGiveThePrecisionReadingThemGives) {
    const char16_t* texts[] = {u"abc", u"", u"?", u"   ", u"r\u00e9sum\u00e9", u"e-.,", u"1e-30", u"0.5",
                               u"x\uFF15", u"\u0663", u"1/3", u"-"};
    const std::string formulas[] = {Compile("1 / 3"), Compile("\"z\" & 2 / 3"), Compile("Let(x = 1; x / 7)")};
    DBCalcSolver reused(mUser.get());
    int raised = 0;
    for (const char16_t* text : texts) {
        for (bool raisedBefore : {false, true}) {
            for (size_t f = 0; f < std::size(formulas); ++f) {
                SCOPED_TRACE(std::string(text, text + std::char_traits<char16_t>::length(text)) + " " +
                             std::to_string(raisedBefore) + " " + std::to_string(f));
                const auto holding = [&](DBConstantArg& result) {
                    if (raisedBefore) {
                        result.Value().SetAsText(Gen::Wide("0.0000000000000000000000001"), mUser->GetLocale(),
                                                 kDBText);
                        result.Value().GetAsNumber();
                    }
                    ASSERT_EQ(result.Value().SetAsText(
                                  unistring(reinterpret_cast<const unsigned short*>(text)), mUser->GetLocale(), kDBText),
                              0);
                };
                DBConstantArg read(mUser.get(), uint16_t(19));
                holding(read);
                const int precision = read.Value().GetAsNumber().GetPrecision();
                raised += precision > FixPt::kMinPrecision;
                DBConstantArg expected(mUser.get(), uint16_t(19));
                expected.Value().SetAsNumber(FixPt(0, precision), kDBNumber);
                const std::string& bytes = formulas[f];
                reused.Reset(mTable, &reused.OwnStream(bytes.data(), bytes.data() + bytes.size()));
                const int expectedError = int(reused.SolvePolish(expected, 65535));
                reused.Clear();
                DBConstantArg held(mUser.get(), uint16_t(19));
                holding(held);
                reused.Reset(mTable, &reused.OwnStream(bytes.data(), bytes.data() + bytes.size()));
                const int heldError = int(reused.SolvePolish(held, 65535));
                reused.Clear();
                EXPECT_EQ(Gen::ValueText(held), Gen::ValueText(expected));
                EXPECT_EQ(heldError, expectedError);
                // On a plain stream, through the loop, and on a fresh solver.
                DBConstantArg plainHeld(mUser.get(), uint16_t(19));
                holding(plainHeld);
                DBConstantArg plainExpected(mUser.get(), uint16_t(19));
                plainExpected.Value().SetAsNumber(FixPt(0, precision), kDBNumber);
                for (DBConstantArg* result : {&plainHeld, &plainExpected}) {
                    BufferSwapIStream in(bytes.data(), bytes.data() + bytes.size());
                    DBCalcSolver plain(mUser.get(), mTable, &in);
                    EXPECT_EQ(int(plain.SolvePolish(*result, 65535)), expectedError);
                }
                EXPECT_EQ(Gen::ValueText(plainHeld), Gen::ValueText(expected));
                EXPECT_EQ(Gen::ValueText(plainExpected), Gen::ValueText(expected));
            }
        }
    }
    EXPECT_GT(raised, 0);
}

// A cleared number result (as a calculation's read leaves it) is evaluated into as if its
// number had been read first, the read that gives its precision: cleared from a number of
// raised precision, from a text (its own or read as a number), never set, of either number
// type; on formulas the number programs answer, ones they leave to the loop (a zero
// divisor, a text answer, an empty answer, a damaged stream), through the reused solver and
// a plain stream, against the same result read before.
TEST_F(DBCalcSolvePolishTest, ClearedNumberResultsAnswerAsOnesReadFirst) {
    const std::string formulas[] = {Compile("1 / 3"),      Compile("Let(x = 1; x / 7)"), Compile("Round(2.5; 0) * 4"),
                                    Compile("1 / 0"),      Compile("\"z\" & 2 / 3"),    Compile("\"\""),
                                    Compile("2 + 3"),      std::string("\x01\xff\xfe")};
    const auto state = [](const DBConstantArg& node) {
        const DBData& data = node.Value();
        std::string out = std::to_string(int(data.mCurrentType)) + "/" + std::to_string(int(data.mDataType)) + "/" +
                          std::to_string(data.mNativeValid) + std::to_string(data.mTextValid) + " p" +
                          std::to_string(data.mNumber.GetPrecision()) + " x" +
                          std::to_string(data.mNumber.GetExtraPrecision()) + " e" +
                          std::to_string(data.mNumber.IsEmpty()) + " n" + std::to_string(data.mNumber.IsNaN());
        return out + " " + Gen::ValueText(node) + " " + std::to_string(int(node.GetOpcode()));
    };
    const auto prepare = [&](DBConstantArg& result, int before, DBDataType type) {
        DBData& data = result.Value();
        switch (before) {
        case 0: break;
        case 1: data.SetAsNumber(FixPt(3, 40), kDBNumber); break;
        case 2: ASSERT_EQ(data.SetAsText(std::string("12.5"), mUser->GetLocale(), kDBNumber), 0); break;
        case 3:
            ASSERT_EQ(data.SetAsText(std::string("0.0000000000000000000000001"), mUser->GetLocale(), kDBNumber), 0);
            data.GetAsNumber();
            break;
        default: ASSERT_EQ(data.SetAsText(std::string("words"), mUser->GetLocale(), kDBText), 0); break;
        }
        data.Clear(type);
    };
    DBCalcSolver reused(mUser.get()), reusedFirst(mUser.get());
    int cleared = 0;
    for (size_t f = 0; f < std::size(formulas); ++f) {
        for (int before = 0; before < 5; ++before) {
            for (DBDataType type : {kDBNumber, kDBNumber7}) {
                SCOPED_TRACE("formula " + std::to_string(f) + ", before " + std::to_string(before) + ", type " +
                             std::to_string(int(type)));
                const std::string& bytes = formulas[f];
                DBConstantArg held(mUser.get(), uint16_t(19)), first(mUser.get(), uint16_t(19));
                prepare(held, before, type);
                prepare(first, before, type);
                cleared += held.Value().mCurrentType == kDBNone && !held.Value().mNativeValid;
                first.Value().GetAsNumber();
                reused.Reset(mTable, &reused.OwnStream(bytes.data(), bytes.data() + bytes.size()));
                reusedFirst.Reset(mTable, &reusedFirst.OwnStream(bytes.data(), bytes.data() + bytes.size()));
                EXPECT_EQ(int(reused.SolvePolish(held, 65535)), int(reusedFirst.SolvePolish(first, 65535)));
                reused.Clear();
                reusedFirst.Clear();
                EXPECT_EQ(state(held), state(first));
                // On a plain stream, through the loop.
                DBConstantArg plainHeld(mUser.get(), uint16_t(19)), plainFirst(mUser.get(), uint16_t(19));
                prepare(plainHeld, before, type);
                prepare(plainFirst, before, type);
                plainFirst.Value().GetAsNumber();
                int errors[2];
                int i = 0;
                for (DBConstantArg* result : {&plainHeld, &plainFirst}) {
                    BufferSwapIStream in(bytes.data(), bytes.data() + bytes.size());
                    DBCalcSolver plain(mUser.get(), mTable, &in);
                    errors[i++] = int(plain.SolvePolish(*result, 65535));
                }
                EXPECT_EQ(errors[0], errors[1]);
                EXPECT_EQ(state(plainHeld), state(plainFirst));
            }
        }
    }
    EXPECT_GT(cleared, 0);
    EXPECT_GT(reused.CountNumberProgramAnswers(), size_t(0));
}

// Two threads, each with its own reused solver and file user, read the fields of the
// same table while the other does, and answer as a fresh solver.
TEST_F(DBCalcSolvePolishTest, KeptFieldObjectsOnTwoThreads) {
    mCursor->mValues[mFields["a"]] = "10";
    mCursor->mValues[mFields["b"]] = "9";
    mCursor->mValues[mFields["c"]] = "2.5";
    const std::vector<std::string> formulas = {Compile("a & b & c"), Compile("c & (b < a) & a"), Compile("b & c")};
    std::vector<std::string> expected;
    for (const std::string& bytes : formulas) expected.push_back(SolveBytes(bytes).value);
    ExpectTheSameOnTwoThreads(formulas, expected, 300, true);
}

TEST_F(DBCalcSolvePolishTest, PluginsAreCheckedBeforeTheyAreCalled) {
    const std::string glue = Compile("Glue(\"a\"; \"b\"; \"c\")");
    const std::string broken = Compile("Broken(1)");
    EXPECT_EQ(SolveBytes(glue).value, "abc");
    EXPECT_EQ(gCalls, 1);
    const Outcome failed = SolveBytes(broken);
    EXPECT_EQ(failed.error, 3);
    EXPECT_EQ(failed.value, "?");
    struct Row {
        int16_t min, max;
        int error;
    } rows[] = {{4, -1, 1201}, {1, 2, 1202}, {3, 3, 0}};
    for (const Row& row : rows) {
        DBCalcScan::UnRegisterExternalFunction(kPlugin, 1);
        ASSERT_EQ(DBCalcScan::RegisterExternalFunction(kPlugin, 1, Gen::Wide("Glue"), Gen::Wide("Glue(x)"), row.min,
                                                       row.max, 0, &Concat, true),
                  0);
        gCalls = 0;
        const Outcome outcome = SolveBytes(glue);
        EXPECT_EQ(outcome.error, row.error);
        EXPECT_EQ(gCalls, row.error == 0 ? 1 : 0);
    }
    DBCalcScan::UnRegisterExternalFunction(kPlugin, 1);
    EXPECT_EQ(SolveBytes(glue).error, 113);
}

TEST_F(DBCalcSolvePolishTest, SelfIsReadOnceAndIsEmptyWhileTheFieldIsCalculated) {
    mCursor->mValues[mFields["Name"]] = "21";
    DBField field(*mUser->GetFieldCatalog(HBSerialKey<5>(0x80)), HBSerialKey<5>(mFields["Name"]));
    const DBFieldSpec spec(mTable, HBSerialKey<5>(mFields["Name"]), 1);
    const std::string bytes = Compile("Self + Self", nullptr, DBCalcParse::kAllowSelf);
    for (bool calculating : {false, true}) {
        mCursor->mReads.clear();
        mCursor->SetAccessFlags(calculating ? DBCursor::kCursorInCalculation : 0);
        BufferSwapIStream in(bytes.data(), bytes.data() + bytes.size());
        DBCalcSolver solver(mUser.get(), mTable, &in);
        solver.mCursor = mCursor.get();
        solver.mSelf.Set(nullptr, &spec, &field);
        DBConstantArg result(mUser.get(), uint16_t(19));
        EXPECT_EQ(solver.SolvePolish(result, 65535), 0);
        EXPECT_EQ(Gen::ValueText(result), calculating ? "" : "42");
        EXPECT_EQ(Reads("Name"), calculating ? 0 : 1);
    }
    mCursor->SetAccessFlags(0);
}

TEST_F(DBCalcSolvePolishTest, TheReusedSolverPoolsAtMostAHundredConstants) {
    DBCalcSolver solver(mUser.get());
    // 150 values bound at once, all freed when the Let ends.
    std::string formula = "Let([v1 = 1";
    for (int i = 2; i <= 150; ++i) formula += "; v" + std::to_string(i) + " = " + std::to_string(i);
    formula += "]; v150)";
    EXPECT_EQ(SolveBytes(Compile(formula), true, true, &solver).value, "150");
    EXPECT_EQ(solver.CountPooledArgs(), DBCalcSolver::kMaxPooledArgs);
    // A solver taken from the file user while its pooled one is busy is a private one.
    DBCalcSolver* pooled = mUser->GetCalcSolver();
    ASSERT_TRUE(pooled);
    EXPECT_EQ(mUser->GetCalcSolver(), nullptr);
    mUser->ReleaseCalcSolver(pooled);
}

TEST_F(DBCalcSolvePolishTest, DamagedStreamsEndWithoutCrashOrHang) {
    const std::vector<std::string> streams = {
        std::string(), std::string("\x00", 1), std::string("\x4b\x00\x05", 3), std::string("\xdf\x03\xe8", 3),
        std::string("\x1b\x00\x02\x14", 4), std::string("\x4c\xff\xff", 3), std::string("\x1d\x00\x03\x15", 4),
        std::string("\x4f", 1)};
    for (const std::string& bytes : streams) {
        const Outcome outcome = SolveBytes(bytes, false);
        (void)outcome;
    }
    EXPECT_EQ(SolveBytes(std::string("\x00", 1)).value, "");
}

TEST_F(DBCalcSolvePolishTest, TwoFileUsersSolveOnTwoThreadsWhileAPluginRegisters) {
    const std::string bytes = Compile("Let([x = 2; y = x * 3]; If(y > 5; Glue(x; y); 0))");
    std::thread registering([] {
        for (int16_t i = 0; i < 50; ++i) {
            DBPluginCallback callback = &Concat;
            (void)DBCalcScan::RegisterExternalFunction(kPlugin, int16_t(100 + i), Gen::Wide("Reg" + std::to_string(i)),
                                                        Gen::Wide("Reg(x)"), 0, -1, 0, callback, true);
        }
    });
    DBFileUser other(Locale(Locale::kEnglish));
    std::thread solving([&] {
        for (int i = 0; i < 200; ++i) {
            BufferSwapIStream in(bytes.data(), bytes.data() + bytes.size());
            DBCalcSolver solver(&other, mTable, &in);
            DBConstantArg result(&other, uint16_t(19));
            solver.SolvePolish(result, 65535);
        }
    });
    for (int i = 0; i < 200; ++i) EXPECT_EQ(SolveBytes(bytes).value, "26");
    solving.join();
    registering.join();
    for (int16_t i = 0; i < 50; ++i) DBCalcScan::UnRegisterExternalFunction(kPlugin, int16_t(100 + i));
}


// Stored formulas: entered with Set below a node of the file, shown with Get and evaluated
// from their stored compiled stream.
class StoredFormulaTest : public DBCalcSolvePolishTest {
protected:
    const HBKey<3> kFormulas{std::in_place, 2, 1, 0x77};
    HBPosition Node() { return HBPosition(mStorage.get(), kFormulas); }
    int Set(uint64_t id, const std::string& text, unsigned long options = 0) {
        HBPosition node = Node();
        const DBError error = DBCalcFormula::Set(node, HBSerialKey<5>(id), Text(Gen::FromUtf8(text)), mTable,
                                                 mUser->GetTableAliasCatalog(), mUser->GetLocale(), options);
        node.Disassociate();
        return int(error);
    }
    std::string Shown(uint64_t id, HBSerialKey<5>* table = nullptr) {
        HBPosition node = Node();
        Text text;
        HBSerialKey<5> stored;
        const DBError error = DBCalcFormula::Get(node, HBSerialKey<5>(id), text, stored,
                                                 mUser->GetTableAliasCatalog(), mUser->GetLocale());
        node.Disassociate();
        EXPECT_EQ(int(error), 0);
        if (table) *table = stored;
        unistring units;
        text.GetTextBuffer().Get(units, 0, text.GetLength());
        return Gen::Narrow(units);
    }
    Outcome Evaluate(uint64_t id) {
        HBPosition node = Node();
        RefCountedObjPtr<DBCalcFormula> formula = DBCalcFormula::GetAlways(*mUser, node, HBSerialKey<5>(id));
        node.Disassociate();
        DBData result;
        const DBError error = formula->Solve(result, mCursor.get(), nullptr, nullptr, nullptr, nullptr, 65535);
        DBDataArg value(result);
        return {int(error), Gen::ValueText(value)};
    }
    // Renames one of the fixture's fields inside the open schema edit.
    void RenameField(DBSchema& schema, const char* field, const char* name) {
        DBFieldCatalog* fields = schema.GetFieldCatalog(HBSerialKey<5>(0x80), false);
        ASSERT_TRUE(fields);
        if (!fields->IsOpen()) {
            ASSERT_EQ(fields->Open(), 0);
        }
        DBField member(*fields, HBSerialKey<5>(mFields[field]));
        ASSERT_EQ(member.Open(), 0);
        ASSERT_EQ(member.SetName(CatalogTest::Text(name)), 0);
        ASSERT_EQ(member.Commit(true, nullptr), 0);
    }
    bool Exists(uint64_t id) {
        HBPosition node = Node();
        RefCountedObjPtr<DBCalcFormula> formula = DBCalcFormula::Get(*mUser, node, HBSerialKey<5>(id));
        node.Disassociate();
        return bool(formula);
    }
};

TEST_F(StoredFormulaTest, EnteredTextIsShownAsTypedAndEvaluatesAsCompiledAcrossReopening) {
    mCursor->mValues[mFields["a"]] = "5";
    mCursor->mValues[mFields["b"]] = "7";
    mCursor->mValues[mFields["Name"]] = "abc";
    const struct {
        const char* text;
        const char* value;
    } rows[] = {
        {"a + b * 2", "19"},
        {"If ( a > b ; \"big\" ; Name )  // note", "abc"},
        {"(a - b) / 2", "-1"},
        {"Case ( a = 5 ; \"five\" ; \"other\" )", "five"},
        {"\"line\nbreak\"", "line\nbreak"},
        {"/* c */ Choose ( 1 ; a ; b )", "7"},
    };
    uint64_t id = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        ASSERT_EQ(Set(++id, row.text), 0);
        HBSerialKey<5> table;
        EXPECT_EQ(Shown(id, &table), row.text);
        EXPECT_TRUE(table == mTable);
        const Outcome direct = Solve(row.text);
        const Outcome stored = Evaluate(id);
        EXPECT_EQ(stored.error, 0);
        EXPECT_EQ(stored.value, row.value);
        EXPECT_EQ(stored.value, direct.value);
    }
    // The stored forms survive closing and reopening the file.
    const auto values = mCursor->mValues;
    mCursor.reset();
    mSet = nullptr;
    Reopen();
    mSet = new CursorTest::MemoryRowSet(mUser.get(), HBSerialKey<5>(0x80), {1});
    mCursor = std::make_unique<CountingCursor>(DBRowSetPtr(mSet.Get()));
    mCursor->Set(CursorTest::Rid(1));
    mCursor->mValues = values;
    id = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(Shown(++id), row.text);
        EXPECT_EQ(Evaluate(id).value, row.value);
    }
}

// The stored text names fields, occurrences and custom functions by key: renamed, they show
// their new names, also after the file is closed and opened again.
TEST_F(StoredFormulaTest, RenamedFieldsOccurrencesAndFunctionsShowTheirNewNames) {
    mCursor->mValues[mFields["a"]] = "5";
    AddFunction("Seven", {}, "7");
    ASSERT_EQ(Set(1, "T::a + b // both"), 0);
    ASSERT_EQ(Set(2, "Seven * 2"), 0);
    EXPECT_EQ(Evaluate(2).value, "14");
    {
        DBSchema schema(*mUser);
        ASSERT_EQ(schema.Open(), 0);
        RenameField(schema, "a", "alpha");
        DBTableAliasCatalog& occurrences = schema.GetTableAliasCatalog();
        if (!occurrences.IsOpen()) {
            ASSERT_EQ(occurrences.Open(), 0);
        }
        DBTableAlias occurrence(occurrences, mTable);
        ASSERT_EQ(occurrence.Open(), 0);
        ASSERT_EQ(occurrence.SetName(CatalogTest::Text("Items")), 0);
        ASSERT_EQ(occurrence.Commit(true, nullptr), 0);
        ASSERT_EQ(schema.Commit(nullptr), 0);
    }
    {
        DBFunction function(*mUser->GetFunctionCatalog(), mFunctions.front().key);
        ASSERT_EQ(function.Open(), 0);
        ASSERT_EQ(function.SetName(CatalogTest::Text("Eight")), 0);
        ASSERT_EQ(function.Commit(true, nullptr), 0);
    }
    EXPECT_EQ(Shown(1), "Items::alpha + b // both");
    EXPECT_EQ(Shown(2), "Eight * 2");
    mCursor.reset();
    mSet = nullptr;
    Reopen();
    EXPECT_EQ(Shown(1), "Items::alpha + b // both");
    EXPECT_EQ(Shown(2), "Eight * 2");
}

// The stored values typed byte by byte from their format: the context occurrence as a
// serial key (length byte and bytes), the compiled stream in prefix order (an aggregate's
// fields in reference position and last first, a missing result as the byte 0, a text in
// its stored form).
TEST_F(StoredFormulaTest, StoredValuesHaveTheirFormatsBytes) {
    auto key = [](const HBAbstractKey& k) { return std::string(reinterpret_cast<const char*>(k.Bytes()), k.Length() + 1u); };
    auto field = [&](const char* name, char opcode = '\x16') {
        return std::string(1, opcode) + std::string(1, '\0') + key(mTable) + key(HBSerialKey<5>(mFields[name])) + std::string("\x00\x01", 2);
    };
    // A text in its stored form (count, SCSU bytes, style flags), as the value writer stores it.
    auto stored = [](const char* text) {
        StringSwapStream out;
        out.Put(Text(Gen::FromUtf8(text)).GetTextBuffer());
        return out.str();
    };
    const struct {
        const char* text;
        std::string polish;
    } rows[] = {
        {"Get ( CurrentDate )", std::string("\x9B\x02", 2)},
        {"Sum ( a ; b ; c )", std::string("\x85\x00\x03", 3) + field("c", '\x17') + field("b", '\x17') + field("a", '\x17')},
        {"If ( a ; b )", "\x4B" + field("a") + field("b") + std::string(1, '\0')},
        {"\"line\"", "\x13" + stored("line")},
    };
    uint64_t id = 40;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        ASSERT_EQ(Set(++id, row.text), 0);
        const HBSerialKey<5> formula(id);
        const CatalogTest::Path node = CatalogTest::MakePath({&kFormulas, &formula});
        EXPECT_EQ(StoredBytes(CatalogTest::MakePath({&node, &KAlias})), key(mTable).substr(1));
        EXPECT_EQ(StoredBytes(CatalogTest::MakePath({&node, &KPolish})), row.polish);
        EXPECT_EQ(Shown(id), row.text);
    }
}

TEST_F(StoredFormulaTest, EmptyTextRemovesTheFormulaAndAFailureKeepsTheEarlierOne) {
    mCursor->mValues[mFields["a"]] = "5";
    ASSERT_EQ(Set(1, "a + 1"), 0);
    // Refused texts store nothing: the earlier formula reads and evaluates as before.
    for (const char* bad : {"a +", "Nosuch + 1", "If ( a ; ", "1 + (2"}) {
        SCOPED_TRACE(bad);
        EXPECT_NE(Set(1, bad), 0);
        EXPECT_EQ(Shown(1), "a + 1");
        EXPECT_EQ(Evaluate(1).value, "6");
    }
    EXPECT_TRUE(Exists(1));
    ASSERT_EQ(Set(1, ""), 0);
    EXPECT_FALSE(Exists(1));
    EXPECT_EQ(Shown(1), "");
    const Outcome empty = Evaluate(1);  // GetAlways: the empty formula
    EXPECT_EQ(empty.error, 0);
    EXPECT_EQ(empty.value, "");
    EXPECT_EQ(Set(2, ""), 0);  // removing what is not there is no error
}

TEST_F(StoredFormulaTest, ANewTextReplacesTheStoredFormula) {
    mCursor->mValues[mFields["a"]] = "5";
    ASSERT_EQ(Set(1, "a + 1"), 0);
    ASSERT_EQ(Set(1, "a * 3"), 0);
    EXPECT_EQ(Shown(1), "a * 3");
    EXPECT_EQ(Evaluate(1).value, "15");
    ASSERT_EQ(Set(1, "\"text\""), 0);
    EXPECT_EQ(Shown(1), "\"text\"");
    EXPECT_EQ(Evaluate(1).value, "text");
}

TEST_F(StoredFormulaTest, AutoQuoteOptionsStoreFailedTextsAsLiterals) {
    const struct {
        const char* text;
        bool quoted[4];  // options 0, 1, 2, 4
    } rows[] = {
        {"Nosuch & 1", {false, true, true, true}},    // unknown field at the start
        {"1 & Nosuch", {false, false, false, true}},  // unknown field later
        {"1 +", {false, false, false, true}},
    };
    const unsigned long modes[] = {0, 1, 2, 4};
    uint64_t id = 10;
    for (const auto& row : rows) {
        for (int m = 0; m < 4; ++m) {
            SCOPED_TRACE(std::string(row.text) + " mode " + std::to_string(modes[m]));
            const int error = Set(++id, row.text, modes[m]);
            if (row.quoted[m]) {
                EXPECT_EQ(error, 0);
                EXPECT_EQ(Shown(id), "\"" + std::string(row.text) + "\"");
                EXPECT_EQ(Evaluate(id).value, row.text);
            } else {
                EXPECT_NE(error, 0);
                EXPECT_FALSE(Exists(id));
            }
        }
    }
}

TEST_F(StoredFormulaTest, NestedEvaluationsUsePrivateSolvers) {
    // A formula evaluated while another one evaluates (as an unstored calculation reading
    // another) gets a solver of its own, so neither stream is disturbed.
    mCursor->mValues[mFields["a"]] = "2";
    ASSERT_EQ(Set(1, "a * 10"), 0);
    ASSERT_EQ(Set(2, "If ( a = 2 ; \"x\" ; \"y\" )"), 0);
    HBPosition node = Node();
    RefCountedObjPtr<DBCalcFormula> outer = DBCalcFormula::Get(*mUser, node, HBSerialKey<5>(1));
    RefCountedObjPtr<DBCalcFormula> inner = DBCalcFormula::Get(*mUser, node, HBSerialKey<5>(2));
    node.Disassociate();
    ASSERT_TRUE(outer && inner);
    for (int i = 0; i < 3; ++i) {
        DBData first, second;
        EXPECT_EQ(int(outer->Solve(first, mCursor.get(), nullptr, nullptr, nullptr, nullptr, 65535)), 0);
        EXPECT_EQ(int(inner->Solve(second, mCursor.get(), nullptr, nullptr, nullptr, nullptr, 65535)), 0);
        EXPECT_EQ(Gen::ValueText(DBDataArg(first)), "20");
        EXPECT_EQ(Gen::ValueText(DBDataArg(second)), "x");
    }
}

// The file user's solvers are reused from one evaluation to the next: a custom function's
// body edited and committed between two evaluations is read anew by the second, also when
// evaluations run on spare solvers (per-file locking) and on the pooled one.
TEST_F(StoredFormulaTest, AnEditedCustomFunctionIsSeenByTheNextEvaluation) {
    mCursor->mValues[mFields["a"]] = "2";
    AddFunction("Scale", {}, "2");
    ASSERT_EQ(Set(1, "Scale * a + 1"), 0);
    ASSERT_NE(HBEngine::sEngine, nullptr);
    const bool multiThreaded = HBEngine::sEngine->mMultiThreaded;
    const struct {
        bool perFile;
        const char* body;
        const char* value;
    } rows[] = {{true, "2", "5"},      {true, "3", "7"},      {false, "3", "7"},
                {false, "0 - 7", "-13"}, {true, "0 - 7", "-13"}, {true, "\"1\" & \"0\"", "21"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.body);
        HBEngine::sEngine->mMultiThreaded = row.perFile;
        DBFunction function(*mUser->GetFunctionCatalog(), mFunctions.back().key);
        ASSERT_EQ(function.Open(), 0);
        StoreBody(function, {}, row.body);
        EXPECT_EQ(Evaluate(1).value, row.value);
        EXPECT_EQ(Evaluate(1).value, row.value);
    }
    HBEngine::sEngine->mMultiThreaded = multiThreaded;
}

// In the per-file locking mode an evaluation takes the file user's pooled solver when no
// other has it, as in the other mode; evaluations beside it, on another thread or inside it,
// take spare ones. Two threads evaluate one stored formula that recurses through a custom
// function, on the one file user, each answer as the first; the pooled solver kept what its
// evaluations decoded.
TEST_F(StoredFormulaTest, TwoThreadsShareTheFileUsersSolversOnOneRecursiveFunction) {
    AddFunction("Steps", {"n"}, "If(n <= 0; 0.5; 1.25 * Steps(n - 1) - 0.25)");
    AddFunction("Thirty", {}, "Steps(30) & \"|\" & Steps(0)");
    ASSERT_EQ(Set(1, "Thirty"), 0);
    ASSERT_NE(HBEngine::sEngine, nullptr);
    const bool multiThreaded = HBEngine::sEngine->mMultiThreaded;
    HBEngine::sEngine->mMultiThreaded = true;
    // A formula object each: an evaluation notes on its formula whether more repetitions
    // follow.
    auto load = [&] {
        HBPosition node = Node();
        RefCountedObjPtr<DBCalcFormula> formula = DBCalcFormula::GetAlways(*mUser, node, HBSerialKey<5>(1));
        node.Disassociate();
        return formula;
    };
    const RefCountedObjPtr<DBCalcFormula> formulas[2] = {load(), load()};
    auto evaluate = [&](const DBCalcFormula& formula) {
        DBData result;
        const DBError error = formula.Solve(result, nullptr, nullptr, nullptr, nullptr, nullptr, 65535);
        DBDataArg value(result);
        return error == 0 ? Gen::ValueText(value) : "error " + std::to_string(int(error));
    };
    const std::string expected = evaluate(*formulas[0]);
    EXPECT_EQ(expected, Solve("Steps(30) & \"|\" & Steps(0)").value);
    DBCalcSolver* pooled = mUser->GetCalcSolver();
    ASSERT_NE(pooled, nullptr);
    EXPECT_GT(pooled->CountDecodedFormulas(), 0u);
    EXPECT_GT(pooled->CountDecodedBodies(), 0u);
    mUser->ReleaseCalcSolver(pooled);
    auto run = [&](const DBCalcFormula& formula, std::vector<std::string>& answers) {
        for (int i = 0; i < 120; ++i) answers.push_back(evaluate(formula));
    };
    std::vector<std::string> mine, theirs;
    std::thread second([&] { run(*formulas[1], theirs); });
    run(*formulas[0], mine);
    second.join();
    ASSERT_EQ(mine.size(), 120u);
    ASSERT_EQ(theirs.size(), 120u);
    for (size_t i = 0; i < mine.size(); ++i) {
        EXPECT_EQ(mine[i], expected) << i;
        EXPECT_EQ(theirs[i], expected) << i;
    }
    HBEngine::sEngine->mMultiThreaded = multiThreaded;
}

// The solvers the file user reuses resolve each field once and keep it; a schema change
// between two evaluations (the occurrence led to another table, and back, a field renamed)
// is followed by the next, which answers as a solver made for that evaluation alone.
TEST_F(StoredFormulaTest, ReusedSolversFollowTheOccurrencesAsAFreshSolverDoes) {
    mCursor->mValues[mFields["a"]] = "2";
    mCursor->mValues[mFields["b"]] = "3";
    ASSERT_EQ(Set(1, "a & \"-\" & b"), 0);
    HBPosition node = Node();
    const RefCountedObjPtr<DBCalcFormula> stored = DBCalcFormula::Get(*mUser, node, HBSerialKey<5>(1));
    node.Disassociate();
    ASSERT_TRUE(stored);
    const std::string compiled(stored->GetCompiled().begin(), stored->GetCompiled().end());
    auto change = [&](uint64_t base, const char* name) {
        DBSchema schema(*mUser);
        ASSERT_EQ(schema.Open(), 0);
        DBTableAliasCatalog& occurrences = schema.GetTableAliasCatalog();
        if (!occurrences.IsOpen()) {
            ASSERT_EQ(occurrences.Open(), 0);
        }
        DBTableAlias occurrence(occurrences, mTable);
        ASSERT_EQ(occurrence.Open(), 0);
        HBSerialKey<5> local;
        local = KLocalToFile;
        occurrence.SetDefinition(local, HBSerialKey<5>(base));
        ASSERT_EQ(occurrence.Commit(true, nullptr), 0);
        if (name) RenameField(schema, "a", name);
        ASSERT_EQ(schema.Commit(nullptr), 0);
    };
    const struct {
        const char* change;
        uint64_t base;
        const char* name;
        bool found;
    } rows[] = {{"as made", 0x80, nullptr, true},
                {"another table", 0x81, nullptr, false},
                {"back", 0x80, nullptr, true},
                {"a renamed", 0x80, "alpha", true},
                {"another table again", 0x81, nullptr, false}};
    // A solver in use while the schema changes (as on another thread) is not dropped with
    // the idle ones: it too answers as a fresh one.
    std::unique_ptr<DBCalcSolver> held = mUser->TakeSpareCalcSolver();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.change);
        SolveBytes(compiled, true, true, held.get());  // the held solver resolves the fields
        change(row.base, row.name);
        const Outcome reused = Evaluate(1);
        const Outcome again = Evaluate(1);
        const Outcome kept = SolveBytes(compiled, true, true, held.get());
        const Outcome fresh = SolveBytes(compiled);
        EXPECT_EQ(reused.value, fresh.value);
        EXPECT_EQ(reused.error, fresh.error);
        EXPECT_EQ(again.value, fresh.value);
        EXPECT_EQ(kept.value, fresh.value);
        EXPECT_EQ(kept.error, fresh.error);
        EXPECT_EQ(reused.value == "2-3", row.found);
    }
    mUser->ReturnSpareCalcSolver(std::move(held));
}

// A formula's result is taken over from the solver's node, not copied. Into a value of its
// own, into a value wrapping the caller's text (written in place, the text staying the
// caller's) and into one value used for every formula, each formula answers as a solver made
// for it alone, and every result given keeps its value through the evaluations after it.
TEST_F(StoredFormulaTest, ResultsTakenOverFromTheSolverAnswerAsAFreshSolver) {
    mCursor->mValues[mFields["a"]] = "2";
    mCursor->mValues[mFields["b"]] = "3";
    const char* formulas[] = {"a & \"-\" & b", "a + 1.5",  "a",     "b & \"x\"", "If(a > b; 1; \"no\")",
                              "Let(x = \"t\"; x & a)", "a / 0", "\"\"",  "b",         "Left(\"abc\"; a) & b"};
    auto solveInto = [&](DBData& result) {
        HBPosition node = Node();
        RefCountedObjPtr<DBCalcFormula> formula = DBCalcFormula::GetAlways(*mUser, node, HBSerialKey<5>(1));
        node.Disassociate();
        const DBError error = formula->Solve(result, mCursor.get(), nullptr, nullptr, nullptr, nullptr, 65535);
        DBDataArg value(result);
        return Outcome{int(error), Gen::ValueText(value)};
    };
    std::vector<std::pair<std::string, std::unique_ptr<DBData>>> given;
    DBData reused;
    for (int round = 0; round < 2; ++round) {
        for (const char* text : formulas) {
            SCOPED_TRACE(text);
            ASSERT_EQ(Set(1, text), 0);
            HBPosition node = Node();
            const RefCountedObjPtr<DBCalcFormula> stored = DBCalcFormula::Get(*mUser, node, HBSerialKey<5>(1));
            node.Disassociate();
            ASSERT_TRUE(stored);
            const Outcome fresh =
                SolveBytes(std::string(stored->GetCompiled().begin(), stored->GetCompiled().end()));
            auto own = std::make_unique<DBData>();
            const Outcome intoOwn = solveInto(*own);
            Text callers;
            DBData wrapped(*mUser, &callers, kDBText);
            const Outcome intoWrapped = solveInto(wrapped);
            const Outcome intoReused = solveInto(reused);
            EXPECT_EQ(intoOwn.value, fresh.value);
            EXPECT_EQ(intoOwn.error, fresh.error);
            EXPECT_EQ(intoWrapped.value, fresh.value);
            EXPECT_EQ(intoReused.value, fresh.value);
            EXPECT_FALSE(wrapped.OwnsText());
            if (wrapped.GetCurrentType() == kDBText) {
                unistring units;
                callers.GetTextBuffer().Get(units, 0, callers.GetLength());
                EXPECT_EQ(Gen::Narrow(units), fresh.value);
            }
            given.emplace_back(fresh.value, std::move(own));
        }
    }
    for (const auto& [value, result] : given) {
        DBDataArg arg(*result);
        EXPECT_EQ(Gen::ValueText(arg), value);
    }
}

// A reused solver keeps each formula's constants and field operands decoded: a formula
// changed in place (also to one of the same length), more formulas in turn than it keeps,
// and a record changed between evaluations all answer as a first evaluation does.
TEST_F(StoredFormulaTest, DecodedFormulasFollowTheirOwnChangesAndTheRecord) {
    mCursor->mValues[mFields["a"]] = "2";
    mCursor->mValues[mFields["b"]] = "3";
    const struct {
        std::string formula;
        const char* value;
    } rows[] = {{"a + 1.5", "3.5"},           {"a + 2.5", "4.5"},         {"b & \"x\" & a", "3x2"},
                {"a * 0.25 - 3", "-2.5"},     {"\"de\" & b", "de3"},
                {"If(a > b; 1; 0.125)", ".125"}, {"Let(x = 7; x * a + b)", "17"}};
    for (int round = 0; round < 2; ++round) {
        for (const auto& row : rows) {
            SCOPED_TRACE(row.formula);
            ASSERT_EQ(Set(1, row.formula), 0);
            EXPECT_EQ(Evaluate(1).value, row.value);
            EXPECT_EQ(Evaluate(1).value, row.value);
        }
    }
    // More formulas than a solver keeps decoded, each evaluated in turn, twice over.
    for (int round = 0; round < 2; ++round) {
        for (int k = 0; k < 24; ++k) {
            SCOPED_TRACE(k);
            ASSERT_EQ(Set(1, "a * 10 + " + std::to_string(k)), 0);
            EXPECT_EQ(Evaluate(1).value, std::to_string(20 + k));
        }
    }
    ASSERT_EQ(Set(1, "a + 1.5"), 0);
    EXPECT_EQ(Evaluate(1).value, "3.5");
    mCursor->mValues[mFields["a"]] = "5";
    EXPECT_EQ(Evaluate(1).value, "6.5");
}

// Numbers and fields of a branch passed over are decoded once on the own stream and passed
// over by their lengths after: a branch passed over first and taken later answers as one
// taken from the start, and the other way round.
TEST_F(StoredFormulaTest, BranchesPassedOverAnswerWhenTakenLater) {
    mCursor->mValues[mFields["b"]] = "3";
    mCursor->mValues[mFields["c"]] = "";
    const struct {
        std::string formula;
        std::vector<std::pair<const char*, const char*>> runs;  // the value of a, the answer
    } rows[] = {
        {"If(a > 2; 1.5 + b; 0.25 * b)", {{"2", ".75"}, {"3", "4.5"}, {"2", ".75"}, {"3", "4.5"}}},
        {"If(a > 2; 1.5 + b; 0.25 * b)", {{"3", "4.5"}, {"2", ".75"}, {"3", "4.5"}}},
        {"Case(a = 1; b * 2.5; a = 2; b - 0.5; 7.125)", {{"3", "7.125"}, {"2", "2.5"}, {"1", "7.5"}, {"3", "7.125"}}},
        {"Choose(a; 1.25; b; c & \"z\")", {{"2", "z"}, {"1", "3"}, {"0", "1.25"}, {"2", "z"}}},
        {"If(a = 1; If(b = 3; 0.5; 1.5); If(b = 3; 2.5; 3.5))", {{"2", "2.5"}, {"1", ".5"}, {"2", "2.5"}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.formula);
        ASSERT_EQ(Set(1, row.formula), 0);
        for (const auto& [a, answer] : row.runs) {
            mCursor->mValues[mFields["a"]] = a;
            EXPECT_EQ(Evaluate(1).value, answer) << "a = " << a;
        }
    }
}

// The decoded operands of a solver's own stream are found by the formula's bytes and
// taken at their offsets; a stream of another range is read as before.
TEST(CalcSolverDecoded, KeepsOneFormPerFormulaAndReadsOtherStreamsAsBefore) {
    auto compile = [](DBCalc* node) {
        StringSwapStream out;
        EXPECT_EQ(node->WriteAsPolish(out), 0);
        delete node;
        return out.str();
    };
    const std::string sum = compile(new DBOperation(37, new DBConstantArg(nullptr, FixPt(1.5, FixPt::kMinPrecision)),
                                                    new DBConstantArg(nullptr, FixPt(2.25, FixPt::kMinPrecision))));
    const std::string product = compile(new DBOperation(39, new DBConstantArg(nullptr, FixPt(1.5, FixPt::kMinPrecision)),
                                                        new DBConstantArg(nullptr, FixPt(4, FixPt::kMinPrecision))));
    // The loop's decoded operands: the two formulas are of numbers alone, which would run
    // as number programs and keep none.
    DBCalcSolver solver(nullptr);
    solver.SetNumberPrograms(false);
    HBSerialKey<5> table;
    table = HBSerialKey<5>(0x80);
    auto solve = [&](const std::string& bytes, bool own) {
        DBConstantArg result(nullptr, uint16_t(19));
        BufferSwapIStream other(bytes.data(), bytes.data() + bytes.size());
        solver.Reset(table, own ? &solver.OwnStream(bytes.data(), bytes.data() + bytes.size()) : &other);
        EXPECT_EQ(solver.SolvePolish(result, 65535), 0);
        solver.Clear();
        return result.Value().GetAsNumber().AsFloat();
    };
    const struct {
        const std::string* bytes;
        bool own;
        double value;
        size_t formulas;
        size_t operands;
    } rows[] = {{&sum, false, 3.75, 0, 0},    {&sum, true, 3.75, 1, 2},  {&sum, true, 3.75, 1, 2},
                {&product, true, 6, 2, 4},    {&sum, true, 3.75, 2, 4},  {&product, false, 6, 2, 4}};
    for (const auto& row : rows) {
        EXPECT_EQ(solve(*row.bytes, row.own), row.value);
        EXPECT_EQ(solver.CountDecodedFormulas(), row.formulas);
        EXPECT_EQ(solver.CountDecodedOperands(), row.operands);
    }
}

// The own stream's formulas found by the places their bytes were given at, against a fresh
// solver reading each from a stream of its own: many more formulas than the solver keeps, at
// the places of one buffer, each written over now and then with another formula of the same
// or another length, so that the slots the places share and the formulas let go are met.
TEST(CalcSolverDecoded, FormulasFoundByTheirPlacesAnswerAsAFreshSolver) {
    const uint32_t seed = 20261231;
    std::mt19937 random(seed);
    auto compile = [](DBCalc* node) {
        StringSwapStream out;
        EXPECT_EQ(node->WriteAsPolish(out), 0);
        delete node;
        return out.str();
    };
    auto number = [](long long value, int scale) {
        FixPt n(FixPt::kMinPrecision);
        const std::string text = std::to_string(value / 1000) + "." + std::to_string(1000 + value % 1000).substr(1) +
                                 std::string(size_t(scale), '7');
        n.Set(text.data(), text.size(), Locale(Locale::kEnglish));
        return new DBConstantArg(nullptr, n);
    };
    std::vector<std::string> formulas;
    for (int i = 0; i < 600; ++i) {
        const uint16_t opcode = i % 3 == 0 ? 50 : i % 3 == 1 ? 43 : 37;
        DBCalc* y = opcode == 50 ? new DBConstantArg(nullptr, FixPt(int(i % 7), FixPt::kMinPrecision))
                                 : number(1000 + i, i % 2);
        formulas.push_back(compile(new DBOperation(opcode, number(123456789 + 7919LL * i, i % 5), y)));
    }
    constexpr size_t kPlaces = 300, kStride = 64;
    std::vector<char> buffer(kPlaces * kStride);
    std::vector<size_t> held(kPlaces);  // the formula each place holds
    auto write = [&](size_t place, size_t formula) {
        ASSERT_LE(formulas[formula].size(), kStride);
        std::memcpy(buffer.data() + place * kStride, formulas[formula].data(), formulas[formula].size());
        held[place] = formula;
    };
    for (size_t place = 0; place < kPlaces; ++place) write(place, random() % formulas.size());
    DBCalcSolver reused(nullptr);
    HBSerialKey<5> table;
    table = HBSerialKey<5>(0x80);
    DBConstantArg result(nullptr, uint16_t(19));
    for (int step = 0; step < 20000; ++step) {
        const size_t place = random() % kPlaces;
        if (random() % 8 == 0) write(place, random() % formulas.size());
        const std::string& bytes = formulas[held[place]];
        BufferSwapIStream in(bytes.data(), bytes.data() + bytes.size());
        DBCalcSolver fresh(nullptr, table, &in);
        DBConstantArg given(nullptr, uint16_t(19));
        const int want = int(fresh.SolvePolish(given, 65535));
        const char* begin = buffer.data() + place * kStride;
        reused.Reset(table, &reused.OwnStream(begin, begin + bytes.size()));
        const int got = int(reused.SolvePolish(result, 65535));
        reused.Clear();
        ASSERT_EQ(got, want) << "step " << step << " (seed " << seed << ")";
        ASSERT_TRUE(result.Value().GetAsNumber() == given.Value().GetAsNumber())
            << "step " << step << " place " << place << " formula " << held[place] << " (seed " << seed << ")";
    }
    EXPECT_LE(reused.CountDecodedFormulas(), size_t(256));
}


// A formula changed in place, one byte at a time at every position, is told from the one
// its place held before: the reused solver answers each changed formula (a valid one or
// not) as a fresh solver does, and the first formula again after it.
TEST(CalcSolverDecoded, AFormulaChangedInPlaceAtAnyByteIsSeen) {
    auto compile = [](DBCalc* node) {
        StringSwapStream out;
        EXPECT_EQ(node->WriteAsPolish(out), 0);
        delete node;
        return out.str();
    };
    auto number = [](const char* text) {
        FixPt n(FixPt::kMinPrecision);
        n.Set(text, std::strlen(text), Locale(Locale::kEnglish));
        return new DBConstantArg(nullptr, n);
    };
    // Whole formulas, and every start of the longest one (cut short, they answer as a damaged
    // stream does): every length from one byte to a few words'.
    std::vector<std::string> formulas = {
        std::string(1, '\0'),
        compile(number("7")),
        compile(number("123456.25")),
        compile(new DBOperation(50, number("2.345"), number("2"))),
        compile(new DBOperation(43, number("1234567.891"), number("7.25"))),
        compile(new DBOperation(50, number("1234567.891234567"), number("3"))),
        compile(new DBOperation(37, new DBOperation(50, number("1234567.891234567"), number("3")),
                                new DBOperation(43, number("-98765.4321"), number("0.75")))),
    };
    const std::string longest = formulas.back();
    ASSERT_GT(longest.size(), size_t(40));
    for (size_t size = 1; size < longest.size(); ++size) formulas.push_back(longest.substr(0, size));
    HBSerialKey<5> table;
    table = HBSerialKey<5>(0x80);
    auto describe = [](const DBDataArg& value) {
        return "op" + std::to_string(value.GetOpcode()) + " type" + std::to_string(int(value.Value().GetDataType())) +
               " " + Gen::ValueText(value);
    };
    auto fresh = [&](const std::string& bytes, std::string& text) {
        BufferSwapIStream in(bytes.data(), bytes.data() + bytes.size());
        DBCalcSolver solver(nullptr, table, &in);
        DBConstantArg result(nullptr, uint16_t(19));
        const int error = int(solver.SolvePolish(result, 65535));
        text = describe(result);
        return error;
    };
    // Each answer into a new node: a node kept from a changed formula's answer may hold a
    // number of more places, which the next evaluation would be run at.
    DBCalcSolver reused(nullptr);
    std::vector<char> place(longest.size());
    auto solve = [&](const std::string& bytes, std::string& text) {
        DBConstantArg result(nullptr, uint16_t(19));
        std::memcpy(place.data(), bytes.data(), bytes.size());
        reused.Reset(table, &reused.OwnStream(place.data(), place.data() + bytes.size()));
        const int error = int(reused.SolvePolish(result, 65535));
        reused.Clear();
        text = describe(result);
        return error;
    };
    for (const std::string& formula : formulas) {
        std::string want, got;
        const int first = fresh(formula, want);
        for (size_t at = 0; at < formula.size(); ++at) {
            ASSERT_EQ(solve(formula, got), first) << "formula of " << formula.size() << " bytes";
            ASSERT_EQ(got, want);
            std::string changed = formula;
            changed[at] = char(changed[at] ^ (at % 2 == 0 ? 0x01 : 0x10));
            std::string changedWant;
            const int changedError = fresh(changed, changedWant);
            ASSERT_EQ(solve(changed, got), changedError) << "byte " << at << " of " << formula.size();
            ASSERT_EQ(got, changedWant) << "byte " << at << " of " << formula.size();
        }
    }
}

// An evaluation that throws (a plug-in's failure) ends in "?" and error 2 and leaves the
// pooled solver as a fresh take: the solver is cleared while the bindings it ran with still
// stand, and the next evaluations with bindings of their own answer as ever.
TEST_F(DBCalcSolvePolishTest, AThrowingEvaluationEndsInAQuestionMarkAndLeavesTheSolverFresh) {
    ASSERT_EQ(DBCalcScan::RegisterExternalFunction(kPlugin, 3, Gen::Wide("Throws"), Gen::Wide("Throws(x)"), 0, -1, 0,
                                                   &Throws, true),
              0);
    const auto formulaOf = [&](const std::string& text) {
        const std::string bytes = Compile(text);
        return std::make_unique<DBCalcFormula>(*mUser, mTable,
                                               std::basic_string<unsigned char>(bytes.begin(), bytes.end()));
    };
    const auto thrower = formulaOf("Let([x = 2; y = x + 1]; Throws(y))");
    const auto after = formulaOf("Let([x = 20; y = x + 1]; y * 2)");
    const auto text = [](const DBData& value) {
        unistring units;
        const TextBuffer& buffer = value.GetAsText().GetTextBuffer();
        (void)buffer.Get(units, 0, buffer.GetLength());
        return Gen::Narrow(units);
    };
    for (int round = 0; round < 3; ++round) {
        DBData value;
        EXPECT_EQ(int(thrower->Solve(value, mCursor.get(), nullptr, nullptr, nullptr, nullptr, 65535)), 2);
        EXPECT_EQ(text(value), "?");
        DBData next;
        EXPECT_EQ(int(after->Solve(next, mCursor.get(), nullptr, nullptr, nullptr, nullptr, 65535)), 0);
        EXPECT_EQ(text(next), "42");
    }
    DBCalcSolver* pooled = mUser->GetCalcSolver();
    ASSERT_NE(pooled, nullptr);
    EXPECT_TRUE(pooled->GetPolishEnv().InStartState());
    mUser->ReleaseCalcSolver(pooled);
    EXPECT_GT(gCalls.load(), 0);
    DBCalcScan::UnRegisterExternalFunction(kPlugin, 3);
}

}  // namespace
}  // namespace Quarn
