/*
 * Parses formula texts with DBCalcParse and compares the outcome with expected trees, error codes
 * and character ranges. The fixture builds a schema, opens the engine strings and sets up the
 * scanner, whose plug-in registrations outlive a single parser, so teardown has to mirror setup.
 * Texts go through Parse, which runs DoParse from the Invoices occurrence, turns an error into a
 * scan error and renders the tree in prefix form. Tables cover precedence, errors, calls and count
 * limits. A seeded generator then checks that parsing, printing and parsing again agree, and very
 * deep texts must end in an error.
 */
#include "DBEngine/Calc/DBCalcParse.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "DBEngine/Calc/DBBindingEnv.h"
#include "DBEngine/Calc/DBCalcNodes.h"
#include "DBEngine/Calc/DBDataArg.h"
#include "DBEngine/Calc/DBScanError.h"
#include "DBEngine/Calc/tests/CalcFormulaGen.h"
#include "DBEngine/Calc/tests/CalcSchemaSupport.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Schema/DBSchema.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Schema/tests/SchemaTestSupport.h"
#include "DBEngine/Sessions/DBResource.h"
#include "Support/Text/Text.h"

namespace Quarn {
namespace {

using CalcTest::MakeOccurrence;
using CalcTest::MakeField;

namespace Gen = CalcFormulaGen;

// Serves as the callback that plug-in registration asks for. The tests parse formulas without
// evaluating them, so it reports success and leaves the result untouched.
DBError NoResult(int16_t, const DBExpressionEnv&, const DBDataVect&, DBData&) { return 0; }

// What one parse gave: the code and range, the tree in prefix form, and whether the Let
// environment came back to its size.
struct Parsed {
    int code = 0;
    long start = 0, end = 0;
    std::string tree;
    bool envRestored = true;
};

// A file with the occurrence Invoices (fields a, b, d, e, x, y, Total and the summary
// fields Sum and Count of Total), the unrelated occurrence Sales, two custom functions and
// four plug-in functions, with the engine strings open.
class DBCalcParseTest : public SchemaTest::SchemaFile {
protected:
    // The order matters: the strings are opened before the scanner is set up, and UnSetup comes
    // first so that Setup starts afresh even if the scanner was already set up. A failed assertion
    // here makes gtest skip the test body, so no test runs on a half-built file.
    void SetUp() override {
        SchemaTest::SchemaFile::SetUp();
        UniversalPath strings;
        strings.SetCommandLineFormat(CatalogTest::Text(QX_STRS_FILE));
        ASSERT_TRUE(DBResource::OpenResource(strings));
        DBCalcScan::UnSetup();
        DBCalcScan::Setup();
        ASSERT_TRUE(DBCalcScan::IsSetup());
        DBSchema schema(*mUser);
        ASSERT_EQ(schema.Open(), 0);
        mInvoices = MakeOccurrence(schema, "Invoices", HBSerialKey<5>(0x80));
        mSales = MakeOccurrence(schema, "Sales", HBSerialKey<5>(0x81));
        // Each pass of the loop overwrites total, so after it the variable holds the key of the
        // last name. "Total" must therefore stay last in the list, since Sum and Count are made as
        // summaries of that key.
        HBSerialKey<5> total;
        for (const char* name : {"a", "b", "d", "e", "x", "y", "Total"})
            mFields[{mInvoices, total = MakeField(schema, HBSerialKey<5>(0x80), name, DBField::kNormal)}] = name;
        mFields[{mInvoices, MakeField(schema, HBSerialKey<5>(0x80), "Sum", DBField::kSummary, total)}] = "Sum";
        mFields[{mInvoices, MakeField(schema, HBSerialKey<5>(0x80), "Count", DBField::kSummary, total)}] = "Count";
        mFields[{mSales, MakeField(schema, HBSerialKey<5>(0x81), "Net", DBField::kNormal)}] = "Net";
        ASSERT_EQ(schema.Commit(nullptr), 0);

        DBPluginCallback callback = &NoResult;
        // The two numbers after the texts are the least and the most arguments, here 1 and 2. A
        // most of -1 sets no upper limit: PlugTwoUp(1; 2; 3; 4) parses, while PlugTwoUp(1) fails
        // with 1201.
        ASSERT_EQ(DBCalcScan::RegisterExternalFunction(kPlugin, 1, Gen::Wide("PlugOneTwo"), Gen::Wide("PlugOneTwo(x)"),
                                                       1, 2, 0, callback, true),
                  0);
        ASSERT_EQ(DBCalcScan::RegisterExternalFunction(kPlugin, 2, Gen::Wide("PlugTwoUp"), Gen::Wide("PlugTwoUp(x)"), 2,
                                                       -1, 0, callback, true),
                  0);
        ASSERT_EQ(DBCalcScan::RegisterExternalFunction(kPlugin, 3, Gen::Wide("PlugBare"), Gen::Wide("PlugBare"), 0, 0,
                                                       0, callback, true),
                  0);
        ASSERT_EQ(DBCalcScan::RegisterExternalFunction(kPlugin, 4, Gen::Wide("PlugAny"), Gen::Wide("PlugAny(x)"), 0, -1,
                                                       0, callback, true),
                  0);
    }
    void TearDown() override {
        // The bounds repeat the function numbers registered in SetUp. A plug-in added there needs
        // the upper bound raised here, or this loop does not unregister it.
        for (int16_t number = 1; number <= 4; ++number) DBCalcScan::UnRegisterExternalFunction(kPlugin, number);
        DBCalcScan::UnSetup();
        DBResource::CloseResource();
        SchemaTest::SchemaFile::TearDown();
    }


    // Supplies the name lookups that Gen::Prefix and Gen::TextPrinter use to turn keys back into
    // names. The field lookup captures this, so the result must not outlive the fixture. An
    // unknown key gives "?", which shows up as a mismatch in the compared tree instead of stopping
    // the test.
    Gen::Names Names() const {
        Gen::Names names;
        names.field = [this](const DBFieldRefArg& field) {
            const auto found = mFields.find({field.mFieldSpec.GetTableKey(), field.mFieldSpec.GetFieldKey()});
            return found == mFields.end() ? std::string("?") : found->second;
        };
        names.custom = [](const DBKeyArg& key) {
            // The keys 7 and 8 have to match those given to AddCustomFunction in MakeParser.
            if (key.mKey == HBSerialKey<5>(7)) return std::string("Twice");
            if (key.mKey == HBSerialKey<5>(8)) return std::string("Today2");
            return std::string("?");
        };
        names.plugin = [](const DBPluginOpcodeArg& plugin) {
            static const char* const kNames[] = {"?", "PlugOneTwo", "PlugTwoUp", "PlugBare", "PlugAny"};
            // The function number indexes kNames, so it is checked against 1 to 4 first; any other
            // number gives "?".
            const int number = plugin.mPluginOpcode.mFunction;
            return std::string(number >= 1 && number <= 4 ? kNames[number] : "?");
        };
        return names;
    }

    // A parser over the file, with its custom functions: Twice (two parameters) and
    // Today2 (none).
    std::unique_ptr<DBCalcParse> MakeParser(unsigned long options = 0) {
        // The scanner gets the custom functions for each new parser, unlike the plug-ins, which
        // are registered once for all parsers. The last argument is the parameter count, so Twice
        // needs exactly two.
        auto parser = std::make_unique<DBCalcParse>(mUser->GetLocale(), mUser->GetTableAliasCatalog());
        parser->GetScanner().AddCustomFunction(Gen::Wide("Twice"), HBSerialKey<5>(7), 2);
        parser->GetScanner().AddCustomFunction(Gen::Wide("Today2"), HBSerialKey<5>(8), 0);
        parser->SetOptions(options);
        return parser;
    }

    // Runs one parse and gathers everything the tests compare. The environment is new for each
    // call, so a count other than 0 afterwards means that the parse left Let names behind. With
    // keep set, the caller owns the tree; otherwise it is deleted here, after its prefix form has
    // been taken.
    Parsed Parse(DBCalcParse& parser, const unistring& source, DBCalc** keep = nullptr) {
        const Text text(source);
        DBBindingEnv env;
        // Starting from null means that a parse which sets no tree leaves a pointer that delete
        // accepts.
        DBCalc* tree = nullptr;
        const Error error = parser.DoParse(tree, text, mInvoices, env);
        Parsed parsed;
        // The scan error starts at 0, so a successful parse reports code 0. Only a failure has to
        // be retrieved from the error to give its code and range.
        DBScanError scan(0);
        if (error != 0) {
            EXPECT_TRUE(scan.Retrieve(error));
            EXPECT_EQ(scan.GetCode(), error.Code());
        }
        parsed.code = scan.GetCode();
        parsed.start = scan.mStart;
        parsed.end = scan.mEnd;
        // These checks hold for every text in the file: a range is never reversed and never
        // reaches past the source. An empty range is allowed, such as 3 to 3 for "1 +", where the
        // text ends before the operand.
        EXPECT_LE(0, parsed.start);
        EXPECT_LE(parsed.start, parsed.end);
        EXPECT_LE(parsed.end, long(source.size()));
        parsed.tree = Gen::Prefix(tree, Names());
        parsed.envRestored = env.Count() == 0;
        if (keep)
            *keep = tree;
        else
            delete tree;
        return parsed;
    }
    // Builds a new parser for each text, so cases cannot influence each other. Tests about what a
    // parser carries from one text to the next call the other overload with a parser they keep.
    Parsed Parse(const std::string& source, unsigned long options = 0) {
        auto parser = MakeParser(options);
        return Parse(*parser, Gen::FromUtf8(source));
    }

public:
    // Public because the thread in the deep nesting test reaches the fixture through a
    // DBCalcParseTest pointer, and C++ does not let a derived test class use protected members
    // that way.
    int ParseForThread(const std::string& text) { return Parse(text).code; }

protected:
    static constexpr QuadChar kPlugin = QuadChar("PTST");
    HBSerialKey<5> mInvoices, mSales;
    std::map<std::pair<HBSerialKey<5>, HBSerialKey<5>>, std::string> mFields;  // by occurrence and field
};

TEST_F(DBCalcParseTest, PrecedenceAndShapes) {
    // In the expected trees f: marks a field and a bare number before a parenthesis is an opcode.
    // Powers group from the left, so 2^3^2 is (2^3)^2 = 64 and not 2^9. Unary minus and not bind
    // tighter than the operator after them: -2^2 is (-2)^2, and "not a = b" compares (not a) with
    // b. The text operator & binds looser than + but tighter than =. The one-character comparison
    // signs give nodes of their own, apart from the two-character spellings.
    const struct {
        const char* text;
        const char* tree;
    } cases[] = {
        {"1 + 2 * 3", "+(1, *(2, 3))"},
        {"1 - 2 - 3", "-(-(1, 2), 3)"},
        {"a and b or d and e", "or(and(f:a, f:b), and(f:d, f:e))"},
        {"a xor b or d", "or(xor(f:a, f:b), f:d)"},
        {"a or b and d", "or(f:a, and(f:b, f:d))"},
        {"2^3^2", "^(^(2, 3), 2)"},
        {"-2^2", "^(neg(2), 2)"},
        {"2^-2", "^(2, neg(2))"},
        {"+x * 2", "*(pos(f:x), 2)"},
        {"not a = b", "=(not(f:a), f:b)"},
        {"not not a", "not(not(f:a))"},
        {"1 <> 2", "<>(1, 2)"},
        {"1 \xe2\x89\xa0 2", "!=(1, 2)"},
        {"1 <= 2 and 3 \xe2\x89\xa4 4", "and(<=(1, 2), <=2(3, 4))"},
        {"1 >= 2 or 3 \xe2\x89\xa5 4", "or(>=(1, 2), >=2(3, 4))"},
        {"a < b = d", "=(<(f:a, f:b), f:d)"},
        {"\"a\" & 1 + 2 = x", "=(&(\"a\", +(1, 2)), f:x)"},
        {"x * (y + 1) / 2", "/(*(f:x, +(f:y, 1)), 2)"},
        {"Total[3]", "137(f:Total, 3)"},
        {"$v[2]", "228(2, $v)"},
        {"$$g", "$$g"},
        {"Pi", "151"},
        {"Pi * 2", "*(151, 2)"},
        {"\xc2\xb6", "36"},
        {"Abs(-x)", "45(neg(f:x))"},
        {"Round(x; 2)", "50(f:x, 2)"},
        {"\"a\" & Char(13) & Code(\"b\")", "&(&(\"a\", 3203(13)), 3202(\"b\"))"},  // functions of a bank
        {"", "empty"},
        {"  \t ", "empty"},
        {"/* only a comment */", "empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Parsed parsed = Parse(c.text);
        EXPECT_EQ(parsed.code, 0);
        EXPECT_EQ(parsed.tree, c.tree);
    }
    // Self is taken with its option.
    EXPECT_EQ(Parse("Self + 1", DBCalcParse::kAllowSelf).tree, "+(2900, 1)");
}

// Every code of the parser, with its range.
TEST_F(DBCalcParseTest, ErrorsCarryTheirCodeAndRange) {
    // Ranges count characters from 0 and exclude the end. In "Abs(1; 2)" the range 5 to 6 is the
    // separator that opens the surplus argument, while Twice(1; 2; 3) reports the closing
    // parenthesis at 13. A missing argument is also reported over the closing parenthesis.
    // Leftover text at the top level runs to the end of the source, spaces included: "1 2 + 3  "
    // gives 2 to 9. A single argument of Sum must be a field, so Sum(1) fails with 1214 although
    // Sum(1; 2) parses.
    const unsigned long kSelf = DBCalcParse::kAllowSelf, kNoSummaryCheck = DBCalcParse::kSkipSummaryChecks;
    const struct {
        const char* text;
        int code;
        long start, end;
        unsigned long options = 0;
    } cases[] = {
        // Operators and operands.
        {"1 +", 1204, 3, 3},
        {"(", 1203, 1, 1},
        {"(1 + 2", 1207, 6, 6},
        {"()", 1204, 1, 2},
        {"1 2", 1212, 2, 3},
        {"1 2 + 3  ", 1212, 2, 9},
        {"Pi()", 1212, 2, 4},
        {"Nowhere", 102, 0, 7},
        {"1 + Self", 1225, 4, 8},
        {"Self", 1225, 0, 4},
        {"[1]", 1204, 0, 1},
        {"Abs", 102, 0, 3},
        {"Pi + [", 1204, 5, 6},
        {"x[1", 1207, 3, 3},
        {"x[1;2]", 1202, 3, 4},
        {"x[1 2]", 1212, 4, 5},
        {"\"open", 1206, 0, 5},
        // Fixed argument counts.
        {"Abs(1; 2)", 1202, 5, 6},
        {"Round(1)", 1201, 7, 8},
        {"Round(1; 2", 1207, 10, 10},
        {"Round(1", 1201, 7, 7},
        {"Round(1 2)", 1212, 8, 9},
        {"Abs()", 1204, 4, 5},
        // Reference arguments.
        {"Extend(5  )", 1214, 7, 8},
        {"GetRepetition(3; 1)", 1214, 14, 15},
        // Aggregates.
        {"Sum(1)", 1214, 4, 5},
        {"Sum(1  )", 1214, 4, 5},
        {"Sum(1; 2)  + Sum((1))", 1214, 17, 20},
        {"Sum(1 2)", 1204, 4, 5},
        {"Sum(x; 1", 1207, 7, 8},
        {"Sum()", 1204, 4, 5},
        // GetSummary.
        {"GetSummary(x; x)", 1216, 11, 12},
        {"GetSummary(1; x)", 1216, 11, 12},
        {"GetSummary(Sum; 1)", 1214, 16, 17},
        {"GetSummary(Sum; Count)", 1217, 16, 21},
        // LookupNext.
        {"LookupNext(x)", 1201, 12, 13},
        {"LookupNext(x; 1; 2)", 1202, 15, 16},
        // Bounded variable arguments.
        {"TextFont(\"a\")", 1201, 12, 13},
        {"TextFont(\"a\")  + 1", 1201, 12, 13},
        {"TextFont([1]; 2)", 1204, 9, 10},
        {"Factorial(1; 2; 3)", 1202, 14, 15},
        // Substitute.
        {"Substitute([x; y]; 1; 2)", 1211, 11, 12},
        {"Substitute(x; [1; 2]; 3)", 1211, 22, 23},
        {"Substitute(x; 1; [2; 3])", 1211, 17, 18},
        {"Substitute(x; 1; )", 1204, 17, 18},
        {"Substitute(x; [1; 2]; )", 1204, 22, 23},
        {"Substitute(x; [1; 2] 3)", 1207, 21, 22},
        {"Substitute(x; [1; 2]", 1207, 20, 20},
        {"Substitute(x; [1; 2; 3])", 1202, 19, 20},
        // Custom functions (Twice takes two parameters).
        {"Twice(1)", 1201, 7, 8},
        {"Twice(1; 2; 3)", 1202, 13, 14},
        {"Twice", 102, 0, 5},  // the scanner finds it only as a call
        {"Twice(1 2)", 1204, 8, 9},
        // Plug-ins.
        {"PlugTwoUp(1)", 1201, 11, 12},
        {"PlugOneTwo(1; 2; 3)", 1202, 15, 16},
        {"NoSuchPlug(1)", 1208, 0, 10},
        // Special forms.
        {"Get(Total)", 1215, 4, 9},
        {"Get(CurrentDate; 1)", 1202, 15, 16},
        {"Get()", 1204, 4, 5},
        {"Get(CurrentDate", 1207, 15, 15},
        {"Get(CurrentDate \"a\")", 1215, 16, 19},
        {"Get(Self)", 1215, 4, 8},
        {"Let(1 = 2; 3)", 1204, 4, 5},
        {"Let([1 = 2]; 3)", 1211, 5, 6},
        {"Let([v = 1; ]; v)", 1211, 12, 13},
        {"Let([v = 1 2]; v)", 1204, 11, 12},
        {"Let(v + 1; v)", 1204, 6, 7},
        {"If(1; 2; 3; 4)", 1202, 10, 11},
        {"If(1)", 1201, 4, 5},
        {"Case(1)", 1201, 6, 7},
        {"Choose(1)", 1201, 8, 9},
        {"Choose(1; 2", 1207, 11, 11},
        {"Evaluate(\"1\"; [x; 2])", 1204, 18, 19},
        {"Evaluate(\"1\"; 2)", 1204, 14, 15},
        {"Evaluate(\"1\"; [x; y] 1)", 1212, 21, 22},
    };
    // One parser reads every text in turn, each failure followed by a formula that parses:
    // nothing of a failed parse stays with the parser.
    auto shared = MakeParser();
    // Each text is parsed by a parser of its own and then by the shared one, and both must report
    // the same code and start. The options are set again on every pass because the shared parser
    // would otherwise keep those of the previous case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Parsed parsed = Parse(c.text, c.options);
        EXPECT_EQ(parsed.code, c.code);
        EXPECT_EQ(parsed.start, c.start);
        EXPECT_EQ(parsed.end, c.end);
        shared->SetOptions(c.options);
        const Parsed again = Parse(*shared, Gen::FromUtf8(c.text));
        EXPECT_EQ(again.code, c.code);
        EXPECT_EQ(again.start, c.start);
        // The expected tree names the variable var0, so variable numbering has to start over after
        // the failure as well.
        EXPECT_EQ(Parse(*shared, Gen::Wide("Let(v = x; v + Abs(y))")).tree, "Let([f:x]; +(var0, 45(f:y)))");
    }
    // An unresolved name, where the scanner keeps such names as names.
    auto parser = MakeParser();
    // With the scanner's default the unknown name fails with 102, as "Nowhere" does in the table.
    // Kept as a name, it reaches the parser, which refuses it with 1209 over the name alone,
    // characters 4 to 11.
    parser->GetScanner().SetKeepUnknownNames(true);
    const Parsed unresolved = Parse(*parser, Gen::Wide("1 + Nowhere"));
    EXPECT_EQ(unresolved.code, 1209);
    EXPECT_EQ(unresolved.start, 4);
    EXPECT_EQ(unresolved.end, 11);
    // The exemptions of GetSummary: the option, and the key form.
    EXPECT_EQ(Parse("GetSummary(x; x)", kNoSummaryCheck).code, 0);
    // The option lifts both checks: 1216 for a first argument that is not a summary field, and
    // 1217 for a second argument that is a different summary field.
    EXPECT_EQ(Parse("GetSummary(Sum; Count)", kNoSummaryCheck).code, 0);
    EXPECT_EQ(Parse("Self", kSelf).code, 0);
    // The escaped bytes are the UTF-8 form of U+E003. The finished text reads GetSummary(, that
    // character, (table|field); x), with both keys in decimal. The field is x, which is no summary
    // field, so only the way it is written spares it from 1216.
    std::string keyForm = "GetSummary(\xee\x80\x83(" + std::to_string(mInvoices.GetSerialKeyValue()) + "|";
    for (const auto& [key, name] : mFields)
        if (name == "x") keyForm += std::to_string(key.second.GetSerialKeyValue()) + "); x)";
    EXPECT_EQ(Parse(keyForm).code, 0) << keyForm;
    // The key form's exemption does not carry over to the next text of the same parser.
    auto reused = MakeParser();
    // The order is the point: the key form runs first, so an exemption that outlived its text
    // would let the second formula through.
    EXPECT_EQ(Parse(*reused, Gen::FromUtf8(keyForm)).code, 0);
    EXPECT_EQ(Parse(*reused, Gen::Wide("GetSummary(x; x)")).code, 1216);
}

TEST_F(DBCalcParseTest, FunctionCallsAndSpecialFormsBuildTheirNodes) {
    // A star after an opcode marks a node with a counted argument list, and _ marks a missing
    // else. A trailing separator adds no argument: Sum(x; y; ) has two. Let variables are numbered
    // from the outermost Let, so in Let([v = 1; w = v]; Let(v = 2; v + w)) the inner v is var2 and
    // w is var1. Binding a name again in the same Let becomes an assignment, 227, whose operands
    // are value, repetition and target. A name is not visible in its own first value, so in Let(x
    // = x + 1; x) the right-hand x is still the field.
    const struct {
        const char* text;
        const char* tree;
        unsigned long options = 0;
    } cases[] = {
        {"Sum(x)", "133*(f:x)"},
        {"Sum(1; 2)", "133*(1, 2)"},
        {"Sum(x; y; )", "133*(f:x, f:y)"},
        {"Substitute(x; \"a\"; \"b\")", "99*(f:x, \"a\", \"b\")"},
        {"Substitute(x; [\"a\"; \"b\"]; [1; 2])", "99*(f:x, [\"a\", \"b\"], [1, 2])"},
        {"LookupNext(x; 1)", "225*(f:x, 1)"},
        {"Factorial(x; 2)", "59*(f:x, 2)"},
        {"TextFont(x; \"a\"; 1)", "162*(f:x, \"a\", 1)"},
        {"GetSummary(Sum; x)", "134(f:Sum, f:x)"},
        {"GetSummary(Sum; Sum)", "134(f:Sum, f:Sum)"},
        {"GetRepetition(x; 2)", "137(f:x, 2)"},
        {"Twice(1; x)", "Custom:key:Twice(1, f:x)"},
        {"Today2", "Custom:key:Today2()"},
        {"Today2()", "Custom:key:Today2()"},
        {"PlugAny", "Plugin:PlugAny()"},
        {"PlugOneTwo(1; 2)", "Plugin:PlugOneTwo(1, 2)"},
        {"PlugTwoUp(1; 2; 3; 4)", "Plugin:PlugTwoUp(1, 2, 3, 4)"},
        {"PlugTwoUp(1; 2; )", "Plugin:PlugTwoUp(1, 2)"},
        {"PlugBare", "Plugin:PlugBare()"},
        {"If(x; 1)", "If(f:x, 1, _)"},
        {"If(x; 1; 2)", "If(f:x, 1, 2)"},
        {"Case(x; 1; y; 2)", "Case(f:x: 1, f:y: 2)"},
        {"Case(x; 1; 2)", "Case(f:x: 1, true: 2)"},
        {"Case(x; 1; )", "Case(f:x: 1)"},
        {"Choose(x; 1; 2)", "Choose(f:x; 1, 2)"},
        {"Choose(x; 1 2)", "Choose(f:x; 1, 2)"},
        {"Evaluate(\"1\")", "Evaluate(\"1\")"},
        {"Evaluate(\"1\"; [x; y])", "Evaluate(\"1\", f:x, f:y)"},
        {"Evaluate(\"1\"; x)", "Evaluate(\"1\", f:x)"},
        {"GetField(\"x\")", "GetField(\"x\")"},
        {"Get(CurrentDate)", "Get(1002)"},
        {"Let(v = 1; v)", "Let([1]; var0)"},
        {"Let([v = 1; v = v + 1]; v)", "Let([1, 227(+(var0, 1), 1, var0)]; var0)"},
        {"Let([v = 1; w = v]; Let(v = 2; v + w))", "Let([1, var0]; Let([2]; +(var2, var1)))"},
        {"Let([]; 5)", "Let([]; 5)"},
        {"Let($s[2] = 1; $s)", "Let([227(1, 2, $s)]; $s)"},
        {"Let($s = 1; $s)", "Let([227(1, 1, $s)]; $s)"},
        {"Let(x = x + 1; x)", "Let([+(f:x, 1)]; var0)"},
        {"SetPrecision(x; 20)", "61(f:x, 20)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Parsed parsed = Parse(c.text, c.options);
        EXPECT_EQ(parsed.code, 0);
        EXPECT_EQ(parsed.tree, c.tree);
        // Nested Lets make this check matter: the inner names have to leave the environment before
        // the outer ones do.
        EXPECT_TRUE(parsed.envRestored);
    }
    // GetFieldName names a field of any table, inside its own argument list only.
    EXPECT_EQ(Parse("GetFieldName(Sales::Net)").tree, "3201(f:Net)");
    // Sales is unrelated to Invoices, so a reference to it is normally refused with 103. Inside a
    // nested call the exemption is already off.
    EXPECT_EQ(Parse("GetFieldName(Abs(Sales::Net))").code, 103);
    const Parsed after = Parse("GetFieldName(Sales::Net) & Sales::Net");
    EXPECT_EQ(after.code, 103);
    // Position 27 is the second Sales::Net, which proves that the first one, at 13, was accepted.
    EXPECT_EQ(after.start, 27);
    // One parser reads both texts, so the exemption must also end when a parse ends inside or just
    // after the argument list.
    auto parser = MakeParser();
    EXPECT_EQ(Parse(*parser, Gen::Wide("GetFieldName(Sales::Net)")).code, 0);
    EXPECT_EQ(Parse(*parser, Gen::Wide("Sales::Net")).code, 103);
    // A Let's names are seen only inside it.
    EXPECT_EQ(Parse("Let(v = 1; v) + v").code, 102);
}

// Counts the stored streams cannot hold are refused over the first item too many.
TEST_F(DBCalcParseTest, CountsAboveAThousandAreRefused) {
    // Puts the separator before every piece but the first, so the result has no trailing separator
    // and holds exactly the given number of pieces.
    const auto repeat = [](const std::string& piece, int times, const std::string& separator) {
        std::string out;
        for (int i = 0; i < times; ++i) out += (i ? separator : "") + piece;
        return out;
    };
    struct Case {
        std::string text;
        int code;
        std::string item;  // the text the range covers
    };
    // Two limits are at work. One Let takes 1000 bindings, so b1000, the 1001st, is refused.
    // Nested Lets share one numbering from 0, where position 1000 is still accepted and n1001 is
    // the first one refused.
    std::string nested;  // 1001 positions of Let variables, 100 to a Let
    for (int i = 0; i < 11; ++i) {
        nested += "Let([";
        for (int j = 0; j < 100; ++j) nested += (j ? "; " : "") + std::string("n") + std::to_string(i * 100 + j) + " = 1";
        nested += "]; ";
    }
    // Cutting before the last "Let(" leaves ten Lets with 1000 variables, closed by ten
    // parentheses. The full text has eleven Lets and needs eleven.
    const std::string nestedFits = nested.substr(0, nested.rfind("Let(")) + "1" + std::string(10, ')');
    nested += "1" + std::string(11, ')');
    std::string bindings = "Let([";
    for (int i = 0; i < 1001; ++i) bindings += (i ? "; " : "") + std::string("b") + std::to_string(i) + " = 1";
    bindings += "]; 1)";
    std::string lastBinding = "b1000";
    // The limit counts what is stored, not what is typed: a Case default takes a place as a pair,
    // and the formula of Evaluate is one of its 1000 arguments, which leaves room for 999 others.
    // An empty item skips the range check.
    const std::vector<Case> cases = {
        {"Case(" + repeat("1; 2", 1000, "; ") + ")", 0, ""},
        {"Case(" + repeat("1; 2", 1000, "; ") + "; 3; 4)", 1202, "3"},
        {"Case(" + repeat("1; 2", 1000, "; ") + "; 5)", 1202, "5"},
        {"Choose(1; " + repeat("2", 1000, "; ") + ")", 0, ""},
        {"Choose(1; " + repeat("2", 1000, "; ") + "; 3)", 1202, "3"},
        {"Evaluate(1; [" + repeat("x", 999, "; ") + "])", 0, ""},
        {"Evaluate(1; [" + repeat("x", 999, "; ") + "; y])", 1202, "y"},
        {"Sum(" + repeat("1", 1000, "; ") + ")", 0, ""},
        {"Sum(" + repeat("1", 1001, "; ") + ")", 1202, ""},
        {"Substitute(x; " + repeat("[1; 2]", 999, "; ") + ")", 0, ""},
        {"Substitute(x; " + repeat("[1; 2]", 1000, "; ") + ")", 1202, ""},
        {"PlugAny(" + repeat("1", 1000, "; ") + ")", 0, ""},
        {"PlugAny(" + repeat("1", 1001, "; ") + ")", 1202, ""},
        {bindings, 1202, lastBinding},
        {nestedFits, 0, ""},
        {nested, 1202, "n1001"},
    };
    for (const Case& c : cases) {
        // Some of these texts are thousands of characters long, so the trace shows just the
        // beginning.
        SCOPED_TRACE(c.text.substr(0, 40));
        const Parsed parsed = Parse(c.text);
        EXPECT_EQ(parsed.code, c.code);
        if (!c.item.empty()) {
            // Guards the substr call, which throws when its start lies past the end. The texts are
            // plain ASCII, so character positions are also byte positions.
            ASSERT_LE(size_t(parsed.end), c.text.size());
            EXPECT_EQ(c.text.substr(size_t(parsed.start), size_t(parsed.end - parsed.start)), c.item);
        }
    }
}

// Formulas drawn from the grammar parse, print back as text and parse again to an equal
// tree; the Let environment is back at its size after every parse.
TEST_F(DBCalcParseTest, GeneratedFormulasRoundTripThroughText) {
    // A fixed seed; QX_CALC_SEED draws another.
    const char* chosen = std::getenv("QX_CALC_SEED");
    // Text that is not a number gives seed 0, since strtoul returns 0 for it.
    const uint32_t seed = chosen ? uint32_t(std::strtoul(chosen, nullptr, 10)) : 81;
    SCOPED_TRACE("seed " + std::to_string(seed));
    Gen::Catalog catalog;
    // The names and argument counts must agree with the fixture's schema, custom functions and
    // plug-ins, or generated formulas fail to parse.
    catalog.fields = {"a", "b", "x", "y", "Total"};
    catalog.customs = {{"Twice", 2, 2}, {"Today2", 0, 0}};
    catalog.plugins = {{"PlugOneTwo", 1, 2}, {"PlugTwoUp", 2, -1}, {"PlugBare", 0, 0}};
    catalog.selectors = {1002, 1010};
    catalog.self = true;
    Gen::Generator generator(catalog, seed);
    Gen::TextPrinter printer(Names());
    // The options match the catalogue: it allows Self, and it lists no summary field that
    // GetSummary would otherwise require.
    auto parser = MakeParser(DBCalcParse::kAllowSelf | DBCalcParse::kSkipSummaryChecks);
    int failures = 0;
    // Stops after five failures, because a single defect tends to break many formulas and would
    // flood the output.
    for (int i = 0; i < 400 && failures < 5; ++i) {
        const std::string text = generator.Formula(4);
        DBCalc* first = nullptr;
        const Parsed parsed = Parse(*parser, Gen::FromUtf8(text), &first);
        // Parse handed the tree over through keep, so this owner frees it on every way out of the
        // pass, including the continue below.
        std::unique_ptr<DBCalc> firstOwner(first);
        if (parsed.code != 0 || !parsed.envRestored) {
            ADD_FAILURE() << text << "\n code " << parsed.code << " at " << parsed.start << "-" << parsed.end;
            ++failures;
            continue;
        }
        const std::string again = printer.Print(first);
        DBCalc* second = nullptr;
        const Parsed reparsed = Parse(*parser, Gen::FromUtf8(again), &second);
        std::unique_ptr<DBCalc> secondOwner(second);
        // Compares trees and not texts, since the printer may spell a formula differently from the
        // generator.
        if (reparsed.code != 0 || !second || !(*first == *second)) {
            ADD_FAILURE() << text << "\n printed " << again << "\n code " << reparsed.code << "\n " << parsed.tree
                          << "\n " << reparsed.tree;
            ++failures;
        }
    }
}

// The three deep texts: parentheses, unary minus signs, an If chain.
std::vector<std::string> DeepTexts() {
    // All three texts are well formed, for example "((1))" or "If(1; If(1; 1))" at depth two, so a
    // failure can come only from the depth.
    const int depth = 100000;
    std::string parens(depth, '(');
    parens += "1" + std::string(depth, ')');
    std::string minus;
    for (int i = 0; i < depth; ++i) minus += "- ";
    minus += "1";
    std::string chain;
    for (int i = 0; i < depth; ++i) chain += "If(1; ";
    chain += "1";
    for (int i = 0; i < depth; ++i) chain += ")";
    return {parens, minus, chain};
}

TEST_F(DBCalcParseTest, DeepNestingStopsWithCodeSeven) {
    const std::vector<std::string> texts = DeepTexts();
    // Code 7 has to arrive as an ordinary parse error. A parser that recursed without a limit
    // would overflow the stack and end the whole test run.
    for (const std::string& text : texts) {
        const Parsed parsed = Parse(text);
        EXPECT_EQ(parsed.code, 7) << text.substr(0, 12);
    }
    // The same on a thread with a small stack.
    struct Job {
        // Everything the thread needs goes through this one pointer argument. The job lives on
        // this stack frame, so the thread must be joined before the function returns.
        DBCalcParseTest* test;
        const std::vector<std::string>* texts;
        std::vector<int> codes;
    } job{this, &texts, {}};
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    // 256 KB is far below the usual default of several megabytes, so a depth limit that fits just
    // the main stack would fail here.
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 256 * 1024), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void* argument) -> void* {
                      Job& job = *static_cast<Job*>(argument);
                      // The thread collects the codes and leaves the comparison to the test's own
                      // thread, after the join has made the vector stable.
                      for (const std::string& text : *job.texts) job.codes.push_back(job.test->ParseForThread(text));
                      return nullptr;
                  },
                  &job),
              0);
    // The attributes are used when the thread is created, so they can be released while it is
    // still running.
    pthread_attr_destroy(&attributes);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    EXPECT_EQ(job.codes, (std::vector<int>{7, 7, 7}));
}

}  // namespace
}  // namespace Quarn
