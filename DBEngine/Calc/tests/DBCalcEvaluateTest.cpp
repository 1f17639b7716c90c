// Evaluate, Get, GetFieldName and the host's functions over a small named file: triggers
// passed over unread, parse errors with their range, Self, recursion through Evaluate to
// the stack's end, names the account may not see, every Get selector against the file
// user's own answer, and the layout-object and external-function questions.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "DBEngine/Calc/DBBindingEnv.h"
#include "DBEngine/Calc/DBCalcNodes.h"
#include "DBEngine/Calc/DBCalcParse.h"
#include "DBEngine/Calc/DBCalcScan.h"
#include "DBEngine/Calc/DBCalcSolver.h"
#include "DBEngine/Calc/DBDataArg.h"
#include "DBEngine/Calc/DBScanError.h"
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
#include "DBEngine/Sessions/DBValueSelectors.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/Text.h"

namespace Quarn {
namespace {

namespace Gen = CalcFormulaGen;

// A cursor whose fields hold the values a test gives, counting the reads of each.
class CountingCursor : public CursorTest::ScriptedCursor {
public:
    using ScriptedCursor::ScriptedCursor;
    // The count goes up before the lookup, so a read of a field with no value in mValues is
    // counted too. A missing or empty value comes back as cleared text with no error.
    DBError GetData(DBData& data, const DBFieldSpec& spec, const DBField&, unsigned long, unsigned short) const override {
        ++mReads[spec.GetFieldKey().GetSerialKeyValue()];
        const auto found = mValues.find(spec.GetFieldKey().GetSerialKeyValue());
        if (found == mValues.end() || found->second.empty())
            data.Clear(kDBText);
        else
            data.SetAsText(found->second, Locale(Locale::kEnglish), kDBText);
        return 0;
    }
    // Both maps are keyed by the field's serial key alone, so table and repetition make no
    // difference to the value or the count.
    std::map<uint64_t, std::string> mValues;
    // Mutable because GetData is const yet has to count.
    mutable std::map<uint64_t, int> mReads;
};

// A file user that hides one field from the account and records the layout-object
// questions it is asked.
class AskedUser : public DBFileUser {
public:
    using DBFileUser::DBFileUser;
    // The account must not pass for one with full access, or the field rules below would have no
    // bearing on the outcome.
    bool HasGlobalAccess() const override { return false; }
    DBPrivilegesRef GetPrivileges() const override { return &mRules; }
    struct Rules : DBPrivileges {
        // The key arrives in its abstract form and is turned into a serial key before it is
        // compared. The table is ignored: the hidden field gets 1 and other fields get 3.
        int GetFieldAccess(const HBSerialKey<5>&, const HBAbstractKey& field) const override {
            HBSerialKey<5> key;
            key = field;
            return key.GetSerialKeyValue() == mHidden ? 1 : 3;
        }
        int GetRowAccessLevel(const HBSerialKey<5>&, int) const override { return 1; }
        uint64_t mHidden = 0;
    } mRules;
    // Keeps the question in mAsked and gives a fixed text back, so a test can check both what the
    // solver passed on and that the answer came back through it. The cursor is reduced to whether
    // there was one.
    DBError GetLayoutObjectAttribute(const DBCursor* cursor, const unistring& object, int32_t attribute,
                                     long long row, short repetition, DBData& value) const override {
        mAsked = {cursor != nullptr, Gen::Narrow(object), attribute, row, repetition};
        value.SetAsText(std::string("answered"), Locale(Locale::kEnglish), kDBText);
        return 0;
    }
    // The defaults differ from what a real question may carry in these tests: -1 stands for an
    // unknown attribute and 0 for a row or repetition left out, so attribute starts at -2 and the
    // other two at -1.
    struct Asked {
        bool withCursor = false;
        std::string object;
        int32_t attribute = -2;
        long long row = -1;
        short repetition = -1;
    };
    mutable Asked mAsked;
};

// What one evaluation gave. The error is kept twice: as a plain number for comparing, and raw
// because DBScanError::Retrieve needs the DBError itself to get at the parser's details.
struct Outcome {
    int error;
    std::string value;
    DBError raw;
};

// Builds a file with one table (0x80), one occurrence of it named T, four text fields and a cursor
// on record 1. Tests either compile a formula and solve its bytes, or build a tree by hand, pass
// it through Write and solve that.
class EvaluateTest : public SchemaTest::SchemaFile {
protected:
    // A fatal assertion here skips the test body, but TearDown still runs, so TearDown has to cope
    // with a cursor and row set that were never made.
    void SetUp() override {
        SchemaTest::SchemaFile::SetUp();
        UniversalPath strings;
        strings.SetCommandLineFormat(CatalogTest::Text(QX_STRS_FILE));
        ASSERT_TRUE(DBResource::OpenResource(strings));
        // Clears whatever an earlier setup left before setting the scanner up again, now that the
        // string resource is open.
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
        // The occurrence's definition is a pair: the local file, then the base table 0x80 in it.
        local = KLocalToFile;
        occurrence.SetDefinition(local, HBSerialKey<5>(0x80));
        ASSERT_EQ(occurrence.Commit(true, nullptr), 0);
        // Formulas are compiled and solved against the occurrence's key, not against 0x80. The
        // field catalog and the row set below take the base table's key instead; keep the two
        // apart.
        mTable = occurrence.GetKey();
        DBFieldCatalog* fields = schema.GetFieldCatalog(HBSerialKey<5>(0x80), false);
        ASSERT_TRUE(fields);
        // The catalog may or may not exist or be open at this point, so each step is taken only
        // when needed.
        if (!fields->Exists()) {
            ASSERT_EQ(fields->Create(), 0);
        }
        if (!fields->IsOpen()) {
            ASSERT_EQ(fields->Open(), 0);
        }
        for (const char* name : {"a", "b", "Name", "r"}) {
            DBField field(*fields, KNull);
            ASSERT_EQ(field.Create(nullptr), 0);
            ASSERT_EQ(field.SetName(CatalogTest::Text(name)), 0);
            field.SetFieldType(DBField::kNormal);
            field.SetDataType(kDBText);
            // Three repetitions make r[2] a valid reference for the GetFieldName test.
            if (std::string(name) == "r") field.SetMaxRepetitions(3);
            ASSERT_EQ(field.Commit(true, nullptr), 0);
            HBSerialKey<5> key;
            key = field.GetKey();
            mFields[name] = key.GetSerialKeyValue();
        }
        ASSERT_EQ(schema.Commit(nullptr), 0);
        // Two records, 1 and 2, of the base table. The fixture keeps its own reference to the set
        // besides the one handed to the cursor.
        mSet = new CursorTest::MemoryRowSet(mUser.get(), HBSerialKey<5>(0x80), {1, 2});
        mCursor = std::make_unique<CountingCursor>(DBRowSetPtr(mSet.Get()));
        // Record 1 is the current one, which is why asking for the record ID later gives "1".
        mCursor->Set(CursorTest::Rid(1));
    }
    // Undoes SetUp in reverse: the cursor goes before the row set it reads, and the scanner is
    // taken down before the string resource closes.
    void TearDown() override {
        DBData::ClearCachedTempBuffers();  // the documents list's buffer goes back to the pool
        mCursor.reset();
        mSet = nullptr;
        DBCalcScan::UnSetup();
        DBResource::CloseResource();
        SchemaTest::SchemaFile::TearDown();
    }

    // Adds a custom function of one parameter to the file. The body is compiled first and its
    // bytes are stored under the function's KFunction data, then the entry is committed.
    void AddFunction(const char* name, const char* parameter, const std::string& body) {
        DBFunction function(*mUser->GetFunctionCatalog(), KNull);
        ASSERT_EQ(function.Create(nullptr), 0);
        function.SetMemberData(KName, CatalogTest::Text(name));
        const unsigned char arity[] = {2, 0, 1};  // one parameter, in the sub-key form
        function.SetMemberData(KArity, arity, sizeof arity);
        HBSerialKey<5> key;
        key = function.GetKey();
        // Listed before the body is compiled, because Compile gives the scanner the functions in
        // this list; a body that named its own function directly would therefore find it.
        mFunctions.push_back({name, key});
        DBBindingEnv env;
        // Binding the parameter's name lets the body refer to it while parsing. The environment is
        // cleared once Compile has written the bytes and deleted the tree.
        env.AddVar(new DBConstantArg(nullptr, Gen::Wide(parameter)));
        const std::string bytes = Compile(body, &env);
        env.Clear(nullptr);
        HBPosition pos;
        ASSERT_TRUE(function.GetDataPos(pos, KFunction, true));
        ASSERT_TRUE(pos.Put(KPolish, bytes.data(), uint32_t(bytes.size())));
        // The position is let go before the function is released and committed.
        pos.Disassociate();
        function.Release();
        ASSERT_EQ(function.Commit(true, nullptr), 0);
    }
    // Parses against the occurrence T and returns the token bytes. A parse error fails the test
    // but does not stop it; if the tree is then still null, the result is an empty string. Without
    // an environment of the caller's, an empty one is used.
    std::string Compile(const std::string& formula, DBBindingEnv* env = nullptr, unsigned long options = 0) {
        DBCalcParse parser(mUser->GetLocale(), mUser->GetTableAliasCatalog());
        parser.SetOptions(options);
        // The 1 is the parameter count, matching the single parameter AddFunction gives its
        // functions.
        for (const auto& f : mFunctions) parser.GetScanner().AddCustomFunction(Gen::Wide(f.first), f.second, 1);
        DBBindingEnv own;
        DBCalc* tree = nullptr;
        const Error error = parser.DoParse(tree, Text(Gen::FromUtf8(formula)), mTable, env ? *env : own);
        EXPECT_EQ(int(error), 0) << formula;
        return Write(tree);
    }
    // Takes ownership of the tree and deletes it, so callers pass a fresh node and must not touch
    // it afterwards. A null tree gives an empty string.
    static std::string Write(DBCalc* tree) {
        if (!tree) return std::string();
        // Optimize may hand back a different root, so its result replaces the pointer; writing or
        // deleting the old one would be wrong.
        tree = tree->Optimize(DBCalc::kResultPosition);
        StringSwapStream out;
        EXPECT_EQ(tree->WriteAsPolish(out), 0);
        delete tree;
        return out.str();
    }
    // Solves token bytes with a chosen user, context table and cursor. The user may be null, which
    // is how the tests reach the error for a missing file user. An evaluation that fails shows "?"
    // as its value.
    Outcome SolveBytes(const std::string& bytes, const DBFileUser* user, const HBSerialKey<5>& table,
                       bool withCursor = true, bool evaluateWhenEmpty = true) {
        // The stream reads straight from the caller's buffer, so the bytes must outlive the
        // solver.
        BufferSwapIStream in(bytes.data(), bytes.data() + bytes.size());
        DBCalcSolver solver(user, table, &in);
        if (withCursor) solver.mCursor = mCursor.get();
        solver.mEvaluateWhenEmpty = evaluateWhenEmpty;
        DBConstantArg result(user, uint16_t(19));
        const DBError error = solver.SolvePolish(result, 65535);
        return {int(error), Gen::ValueText(result), error};
    }
    Outcome Solve(const std::string& formula, bool evaluateWhenEmpty = true) {
        return SolveBytes(Compile(formula), mUser.get(), mTable, true, evaluateWhenEmpty);
    }
    // A field that was not read gives 0, since looking it up in the map adds a zero count.
    int Reads(const char* field) { return mCursor->mReads[mFields[field]]; }
    // Writes a field reference by keys instead of names: a marker character, then the occurrence's
    // key and the field's key, so occurrence 1 and field 2 end in "(1|2)". Lookup is by at(), as
    // the method is const.
    std::string KeyForm(const char* field) const {
        return "\xEE\x80\x83(" + std::to_string(mTable.GetSerialKeyValue()) + "|" +
               std::to_string(mFields.at(field)) + ")";
    }

    HBSerialKey<5> mTable;
    std::map<std::string, uint64_t> mFields;
    // Names and keys of the functions added by AddFunction, for Compile to give to each new
    // parser.
    std::vector<std::pair<std::string, HBSerialKey<5>>> mFunctions;
    RefCountedObjPtr<CursorTest::MemoryRowSet> mSet;
    std::unique_ptr<CountingCursor> mCursor;
};

TEST_F(EvaluateTest, TextIsEvaluatedAndTriggersAreNotRead) {
    mCursor->mValues[mFields["a"]] = "12";
    EXPECT_EQ("3", Solve("Evaluate(\"1 + 2\")").value);
    // The field's text "12" is taken as a number inside the evaluated text: 12 + 1 is 13.
    EXPECT_EQ("13", Solve("Evaluate(\"a + 1\")").value);
    // Drops the counts left by the formula above, so the zeros expected below belong to the
    // triggers alone.
    mCursor->mReads.clear();
    // An empty trigger field, read, would blank a formula not evaluated when empty.
    const Outcome triggered = Solve("Evaluate(\"1 + 1\"; [b; Name])", false);
    EXPECT_EQ(0, triggered.error);
    EXPECT_EQ("2", triggered.value);
    EXPECT_EQ(0, Reads("b"));
    EXPECT_EQ(0, Reads("Name"));
    // A single trigger may stand without brackets and is passed over in the same way.
    EXPECT_EQ("12", Solve("Evaluate(\"a\"; b)").value);
    EXPECT_EQ(0, Reads("b"));
}

// The outer formula compiles, because the faulty text is a quoted constant to it; the error arises
// only when Evaluate parses that text at run time.
TEST_F(EvaluateTest, ParseErrorsCarryTheParsersCodeWithRangeZero) {
    // Four ways to fail: a missing operand, an open parenthesis, an unknown name, and an
    // occurrence with no field after it.
    for (const char* text : {"1 +", "(1", "nosuchname + 1", "a::"}) {
        const Outcome outcome = Solve(std::string("Evaluate(\"") + text + "\")");
        EXPECT_GE(outcome.error, 100) << text;
        EXPECT_EQ("?", outcome.value) << text;
        DBScanError scan;
        // Retrieval has to succeed before the scan error's code and range mean anything, hence the
        // fatal assertion.
        ASSERT_TRUE(scan.Retrieve(outcome.raw)) << text;
        EXPECT_EQ(outcome.error, scan.GetCode()) << text;
        EXPECT_EQ(0, scan.mStart) << text;
        EXPECT_EQ(0, scan.mEnd) << text;
    }
}

// The same Self field is set for both formulas. Read directly it gives the field's "21"; inside
// Evaluate it gives an empty value, and no error.
TEST_F(EvaluateTest, SelfIsEmptyInsideEvaluate) {
    mCursor->mValues[mFields["Name"]] = "21";
    DBField field(*mUser->GetFieldCatalog(HBSerialKey<5>(0x80)), HBSerialKey<5>(mFields["Name"]));
    const DBFieldSpec spec(mTable, HBSerialKey<5>(mFields["Name"]), 1);
    for (const char* formula : {"Self", "Evaluate(\"Self\")"}) {
        const std::string bytes = Compile(formula, nullptr, DBCalcParse::kAllowSelf);
        BufferSwapIStream in(bytes.data(), bytes.data() + bytes.size());
        // SolveBytes has no way to set mSelf, so the solver is set up by hand here. It is given
        // pointers to spec and field, which are declared outside the loop and outlive it.
        DBCalcSolver solver(mUser.get(), mTable, &in);
        solver.mCursor = mCursor.get();
        solver.mSelf.Set(nullptr, &spec, &field);
        DBConstantArg result(mUser.get(), uint16_t(19));
        EXPECT_EQ(0, int(solver.SolvePolish(result, 65535))) << formula;
        EXPECT_EQ(std::string(formula) == "Self" ? "21" : "", Gen::ValueText(result)) << formula;
    }
}

// A custom function that calls itself through Evaluate nests solvers on the thread's stack
// until it runs short: the evaluation ends with 7.
TEST_F(EvaluateTest, RecursionThroughEvaluateEndsAtTheStackLimit) {
    // The inner call sits in quoted text, so it is parsed anew at each level and nothing ends the
    // recursion but the stack check.
    AddFunction("Again", "x", "Evaluate(\"Again(1)\")");
    const Outcome outcome = Solve("Again(1)");
    EXPECT_EQ(7, outcome.error);
    EXPECT_EQ("?", outcome.value);
}

// With the cursor's accessible-names bit, a field the account may not see is no name in
// evaluated text, and its key form is refused too: the field is not read.
TEST_F(EvaluateTest, HiddenFieldsAreNotReadByNameNorByKey) {
    // A second user over the same file. The formulas are still compiled with the fixture's own
    // user, so what is refused below is refused while Evaluate runs.
    AskedUser user(Locale(Locale::kEnglish), &mSession, mFile.get());
    user.mRules.mHidden = mFields["Name"];
    mCursor->mValues[mFields["Name"]] = "secret";
    mCursor->mValues[mFields["a"]] = "open";
    const std::string byName = Compile("Evaluate(\"Name\")");
    const std::string byKey = Compile("Evaluate(\"" + KeyForm("Name") + "\")");
    const std::string visible = Compile("Evaluate(\"" + KeyForm("a") + "\")");
    // Go by the effect and not by the constant's name: with this bit set the hidden field is
    // refused, and with 0 it is read.
    for (short flags : {short(0), short(DBCursor::kCursorNoFieldAccessCheck)}) {
        mCursor->SetAccessFlags(flags);
        mCursor->mReads.clear();
        const bool hidden = flags != 0;
        const Outcome name = SolveBytes(byName, &user, mTable);
        const Outcome key = SolveBytes(byKey, &user, mTable);
        EXPECT_EQ(hidden ? "?" : "secret", name.value) << flags;
        EXPECT_EQ(hidden ? "?" : "secret", key.value) << flags;
        EXPECT_EQ(hidden ? 102 : 0, key.error) << flags;
        // Counts are cleared on each pass, so 2 is one read by name plus one by key. When hidden,
        // 0 shows the refusal comes before the cursor is asked.
        EXPECT_EQ(hidden ? 0 : 2, Reads("Name")) << flags;
        // The key form of a visible field works under both settings, so the refusal concerns the
        // field and not the way it was written.
        EXPECT_EQ("open", SolveBytes(visible, &user, mTable).value) << flags;
    }
    mCursor->SetAccessFlags(0);
}

// Every selector asked through the solver gives what the file user answers itself: for
// the record with a context table, for no record without one; without a file user, 100.
TEST_F(EvaluateTest, GetAsksTheFileUserForEverySelector) {
    HBSerialKey<5> none;
    none = KUnknown;
    int answered = 0;
    for (unsigned selector = 1001; selector <= 1255; ++selector) {
        // Building the node directly reaches selectors by number, including those the file user
        // answers with an error.
        const std::string bytes = Write(new DBGetFunction(uint16_t(selector)));
        for (bool context : {true, false}) {
            // The cursor is handed to the solver in both cases. Without a context table the answer
            // must still match a call with a null cursor, so the solver has to hold the cursor
            // back.
            const Outcome outcome = SolveBytes(bytes, mUser.get(), context ? mTable : none);
            DBData direct;
            const DBError error =
                mUser->GetValue(uint16_t(selector), context ? mCursor.get() : nullptr, 1, direct);
            const std::string where = std::to_string(selector) + (context ? " with" : " without") + " a table";
            EXPECT_EQ(int(error), outcome.error) << where;
            if (error != 0) {
                EXPECT_EQ("?", outcome.value) << where;
                continue;
            }
            ++answered;
            // Clock values may change between the solver's call and the direct one, so for these
            // only the error is compared.
            const bool clock = selector == kDBCurrentTimeOp || selector == kDBCurrentTimestampOp ||
                               selector == kDBHostTimestampOp || selector == kDBCurrentDateOp;
            if (!clock) {
                DBConstantArg shown(direct);
                EXPECT_EQ(Gen::ValueText(shown), outcome.value) << where;
            }
        }
    }
    // Matching errors alone would satisfy the loop; this makes sure that enough selectors really
    // gave a value. Both contexts count.
    EXPECT_GT(answered, 40);
    EXPECT_EQ("1", SolveBytes(Write(new DBGetFunction(kDBRecordIDOp)), mUser.get(), mTable).value);
    // Without a context table there is no record to name, and the result is empty and not an
    // error.
    EXPECT_EQ("", SolveBytes(Write(new DBGetFunction(kDBRecordIDOp)), mUser.get(), none).value);
    const Outcome orphan = SolveBytes(Write(new DBGetFunction(kDBRecordIDOp)), nullptr, mTable, false);
    EXPECT_EQ(100, orphan.error);
    EXPECT_EQ("?", orphan.value);
}

TEST_F(EvaluateTest, FieldNamesNameTheOccurrenceAndRepetition) {
    // The repetition is shown when it is 2; the plain reference to a has no bracketed number after
    // it.
    EXPECT_EQ("T::r[2]", Solve("GetFieldName(r[2])").value);
    EXPECT_EQ("T::a", Solve("GetFieldName(a)").value);
    // A constant is no field reference, so the operation has no name to give and ends with 102.
    const Outcome constant = SolveBytes(Write(new DBOperation(3201, new DBConstantArg(mUser.get(), Gen::Wide("x")))),
                                        mUser.get(), mTable);
    EXPECT_EQ(102, constant.error);
    EXPECT_EQ("?", constant.value);
}

TEST_F(EvaluateTest, LayoutAttributesExternalAndIndexItemsAskTheHost) {
    // Attribute names match whatever their case. Since 0 is a valid attribute, an unknown name has
    // to be -1.
    EXPECT_EQ(3, DBFileUser::FindAttribute(Gen::Wide("BOUNDS")));
    EXPECT_EQ(0, DBFileUser::FindAttribute(Gen::Wide("objecttype")));
    EXPECT_EQ(-1, DBFileUser::FindAttribute(Gen::Wide("colour")));

    AskedUser user(Locale(Locale::kEnglish), &mSession, mFile.get());
    HBSerialKey<5> none;
    none = KUnknown;
    // The node takes over its arguments and Write deletes the node, so each call needs newly made
    // arguments.
    auto call = [&](std::vector<DBCalc*> args) {
        auto* node = new DBVarArgsOper(2301);
        for (DBCalc* arg : args) node->AddArg(arg);
        return Write(node);
    };
    auto text = [&](const char* t) { return new DBConstantArg(&user, Gen::Wide(t)); };
    auto number = [&](long n) { return new DBConstantArg(&user, n, 16); };
    // The arguments run object, attribute, repetition, row, while the host's method takes the row
    // before the repetition: 3 must arrive as repetition and 70000000000 as row. That row does not
    // fit in 32 bits, so a narrowing on the way would show.
    Outcome outcome = SolveBytes(call({text("box"), text("Width"), number(3), number(70000000000L)}), &user, mTable);
    EXPECT_EQ(0, outcome.error);
    EXPECT_EQ("answered", outcome.value);
    EXPECT_TRUE(user.mAsked.withCursor);
    EXPECT_EQ("box", user.mAsked.object);
    EXPECT_EQ(8, user.mAsked.attribute);
    EXPECT_EQ(70000000000LL, user.mAsked.row);
    EXPECT_EQ(3, user.mAsked.repetition);
    // An unknown attribute is passed to the host as -1 and not refused beforehand. Left-out
    // repetition and row become 0, and with no context table the host gets no cursor.
    SolveBytes(call({text("box"), text("colour")}), &user, none);
    EXPECT_FALSE(user.mAsked.withCursor);
    EXPECT_EQ(-1, user.mAsked.attribute);
    EXPECT_EQ(0, user.mAsked.row);
    EXPECT_EQ(0, user.mAsked.repetition);
    // The base file user knows no layouts; without a file user there is no one to ask.
    outcome = SolveBytes(call({text("box"), text("width")}), mUser.get(), mTable);
    EXPECT_EQ(1223, outcome.error);
    EXPECT_EQ("?", outcome.value);
    EXPECT_EQ(100, SolveBytes(call({text("box"), text("width")}), nullptr, mTable, false).error);

    // No external function named "Ext" is there to run, so the operation ends with 3.
    const Outcome external =
        SolveBytes(Write(new DBOperation(244, text("Ext"), text("p"))), mUser.get(), mTable);
    EXPECT_EQ(3, external.error);
    EXPECT_EQ("?", external.value);
    auto* items = new DBVarArgsOper(2300);
    items->AddArg(text("x"));
    const Outcome indexed = SolveBytes(Write(items), mUser.get(), mTable);
    EXPECT_EQ(1224, indexed.error);
    EXPECT_EQ("?", indexed.value);
}

// The number and text functions that take a variable number of arguments, reached through
// a compiled formula as users write them.
TEST_F(EvaluateTest, VariableArgumentFunctionsRunFromFormulas) {
    // Traced: Factorial(5; 2) multiplies two factors, 5 * 4 = 20. In "banana" both "an" become
    // "o", leaving b, o, o, a. With two pairs, a becomes 1 and n becomes 2, giving "b12121". The
    // three removal functions leave unstyled text as it was.
    const struct {
        const char* formula;
        const char* value;
    } cases[] = {
        {"Factorial(5)", "120"},
        {"Factorial(5; 2)", "20"},
        {"Substitute(\"banana\"; \"an\"; \"o\")", "booa"},
        {"Substitute(\"banana\"; [\"a\"; \"1\"]; [\"n\"; \"2\"])", "b12121"},
        {"TextSizeRemove(\"plain\")", "plain"},
        {"TextColorRemove(\"plain\")", "plain"},
        {"TextFontRemove(\"plain\")", "plain"},
    };
    for (const auto& c : cases) {
        const Outcome outcome = Solve(c.formula);
        EXPECT_EQ(0, outcome.error) << c.formula;
        EXPECT_EQ(c.value, outcome.value) << c.formula;
    }
}

// A stream the parser would not write (a damaged one): pairs given to Substitute, then a
// text where the next pair belongs. The pairs end there; the text is no list to read.
TEST_F(EvaluateTest, SubstitutePairsEndAtAnArgumentThatIsNoList) {
    // The one proper pair turns a into 1, so "banana" becomes "b1n1n1". The n's stay, which shows
    // that the stray "n" argument was not taken as a pair, and there is no error.
    auto* pair = new DBListArg;
    pair->AddArg(new DBConstantArg(mUser.get(), Gen::Wide("a")));
    pair->AddArg(new DBConstantArg(mUser.get(), Gen::Wide("1")));
    auto* call = new DBVarArgsOper(99);
    ASSERT_TRUE(call->AddArg(new DBConstantArg(mUser.get(), Gen::Wide("banana"))));
    ASSERT_TRUE(call->AddArg(pair));
    ASSERT_TRUE(call->AddArg(new DBConstantArg(mUser.get(), Gen::Wide("n"))));
    const Outcome outcome = SolveBytes(Write(call), mUser.get(), mTable);
    EXPECT_EQ(0, outcome.error);
    EXPECT_EQ("b1n1n1", outcome.value);
}

// Flat chains as long as the parser reads, in a field's text given to Evaluate: each is
// compiled and solved to its value, never refused nor left as an empty success.
TEST_F(EvaluateTest, LongFlatChainsEvaluateToTheirValue) {
    // The term count includes the first one: 6001 terms are "1" followed by 6000 times "+1", which
    // adds up to 6001.
    const auto chain = [](const std::string& first, const std::string& rest, int terms) {
        std::string text = first;
        for (int i = 1; i < terms; ++i) text += rest;
        return text;
    };
    // In the mixed "or" and "and" chains the last term alone decides the result, so a chain cut
    // short would give the opposite value. The product chain checks that a subtraction after it
    // applies to the whole: 2 - 3 is -1.
    const struct {
        std::string text;
        const char* value;
    } cases[] = {
        {chain("1", "+1", 6001), "6001"},
        {chain("1", "+1", 100000), "100000"},
        {chain("0", " or 0", 10000) + " or 1", "1"},
        {chain("1", " and 1", 8000) + " and 0", "0"},
        {chain("1", " and 1", 100000), "1"},
        {chain("2", "*1", 5000) + "-3", "-1"},
    };
    for (const auto& c : cases) {
        mCursor->mValues[mFields["a"]] = c.text;
        // Evaluate gets the chain as the field's value, so the outer formula stays short and the
        // long text is parsed at run time.
        const Outcome outcome = Solve("Evaluate(a)");
        // The longest text runs to hundreds of thousands of characters, so a failure message shows
        // the first 20 and the size.
        EXPECT_EQ(0, outcome.error) << c.text.substr(0, 20) << " (" << c.text.size() << " characters)";
        EXPECT_EQ(c.value, outcome.value) << c.text.substr(0, 20) << " (" << c.text.size() << " characters)";
    }
}

}  // namespace
}  // namespace Quarn
