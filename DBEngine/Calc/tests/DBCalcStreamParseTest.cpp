// Parsed formulas through the stored forms: golden polish streams written from parsed
// text, trees that come back from their streams, and texts that come back from their
// token streams, over formulas drawn from the grammar of the whole language.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Calc/DBBindingEnv.h"
#include "DBEngine/Calc/DBCalcNodes.h"
#include "DBEngine/Calc/DBCalcParse.h"
#include "DBEngine/Calc/DBCalcSolver.h"
#include "DBEngine/Calc/DBDataArg.h"
#include "DBEngine/Calc/tests/CalcFormulaGen.h"
#include "DBEngine/Calc/tests/CalcSchemaSupport.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Schema/DBSchema.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Schema/tests/SchemaTestSupport.h"
#include "DBEngine/Sessions/DBResource.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/Text.h"

namespace Quarn {
namespace {

using CalcTest::MakeOccurrence;
using CalcTest::MakeField;

namespace Gen = CalcFormulaGen;
using Bytes = std::string;

// Gives the plug-in registrations below a callback of the required signature. It reports success
// and leaves the result argument untouched, so these tests can check how a plug-in call is parsed
// and stored but not what it computes.
DBError NoResult(int16_t, const DBExpressionEnv&, const DBDataVect&, DBData&) { return 0; }

// Pairs digits across spaces, so grouping in the golden strings is free: "00000001" and "00 00 00
// 01" both give four bytes. A last digit without a partner is dropped without notice, so a golden
// string needs an even number of digits.
Bytes Hex(const std::string& digits) {
    Bytes out;
    std::string pending;
    for (char c : digits) {
        if (c == ' ') continue;
        pending += c;
        if (pending.size() == 2) {
            out.push_back(static_cast<char>(std::stoi(pending, nullptr, 16)));
            pending.clear();
        }
    }
    return out;
}

std::string ToHex(const Bytes& bytes) {
    std::string out;
    // Exactly large enough for two digits, the space and the terminator. A wider format needs a
    // larger buffer.
    char buffer[4];
    // The bytes are taken as unsigned because a negative char would be widened to int with its
    // sign, and 9B would print as FFFFFF9B.
    for (unsigned char c : bytes) {
        std::snprintf(buffer, sizeof buffer, "%02X ", c);
        out += buffer;
    }
    if (!out.empty()) out.pop_back();
    return out;
}

// The bytes are returned even when writing fails, so a caller that must tell a full stream from a
// partial one has to pass the error pointer.
Bytes Write(const DBCalc& node, DBError* error = nullptr) {
    StringSwapStream out;
    const DBError result = node.WriteAsPolish(out);
    if (error) *error = result;
    return out.str();
}

std::unique_ptr<DBCalc> Read(const Bytes& bytes) {
    BufferSwapIStream in(bytes.data(), bytes.data() + bytes.size());
    DBPolishEnv env;
    return std::unique_ptr<DBCalc>(DBCalcSolver::ReadAsPolish(nullptr, in, env, nullptr, nullptr));
}

// The prefix form of a parsed tree as read-back gives it back: booleans as numbers and a
// missing else as the empty value.
std::string Normalised(std::string prefix) {
    auto replace = [&](const std::string& from, const std::string& to) {
        // The search resumes behind the inserted text, so a replacement that contained its own
        // pattern could not make the loop run forever.
        for (size_t at = prefix.find(from); at != std::string::npos; at = prefix.find(from, at + to.size()))
            prefix.replace(at, from.size(), to);
    };
    replace("true", "1");
    replace("false", "0");
    // The closing parenthesis limits this to a missing value in last place, which is where an
    // absent else stands.
    replace(", _)", ", empty)");
    // The pattern is six ordinary characters, a backslash followed by ue004, and not the single
    // code unit.
    replace("\\ue004", " ");
    return prefix;
}

// A generated text in the form the un-tokenizer writes: numbers as the locale writes them
// (no zero before the decimal point) and a backslash in a literal doubled only where it
// would start an escape.
std::string Canonical(const std::string& text) {
    // Worked examples: 0.5 becomes .5, while 10.5 and x0.5 stay as they are. Within a literal, two
    // backslashes before b become one, and two before the closing quotation mark stay two.
    std::string out;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '\\' && i + 1 < text.size()) {
                // "\\" stays doubled only before a quotation mark or another backslash.
                const bool keep = text[i + 1] != '\\' || (i + 2 < text.size() && (text[i + 2] == '"' || text[i + 2] == '\\'));
                out += keep ? text.substr(i, 2) : std::string(1, '\\');
                // Steps over the second character of the pair, so an escaped quotation mark does
                // not end the literal and the second of two backslashes does not start a new pair.
                ++i;
                continue;
            }
            if (c == '"') quoted = false;
            out += c;
            continue;
        }
        if (c == '"') quoted = true;
        // Looks at the source text and not at the output. The zero of 10.5 follows a digit, and
        // that of a name such as x0 follows a letter, so neither counts as the start of a number.
        const bool startsNumber = i == 0 || !(std::isalnum(static_cast<unsigned char>(text[i - 1])) ||
                                              text[i - 1] == '.' || text[i - 1] == '_');
        // Needs a digit after the point as well. Just the zero is skipped; the point and the
        // digits are copied by the following passes.
        if (c == '0' && startsNumber && i + 2 < text.size() && text[i + 1] == '.' &&
            std::isdigit(static_cast<unsigned char>(text[i + 2])))
            continue;
        out += c;
    }
    return out;
}

// The occurrence Invoices (fields a, b, d, e, x, y, Total and the summary fields Sum and
// Count of Total), the unrelated occurrence Sales, two custom functions and four plug-in
// functions, with the engine strings open.
class DBCalcStreamParseTest : public SchemaTest::SchemaFile {
protected:
    // Order matters: the engine strings open ahead of the scanner's Setup, and the schema is
    // committed before its keys are used for parsing. TearDown undoes these steps in reverse.
    void SetUp() override {
        SchemaTest::SchemaFile::SetUp();
        UniversalPath strings;
        strings.SetCommandLineFormat(CatalogTest::Text(QX_STRS_FILE));
        ASSERT_TRUE(DBResource::OpenResource(strings));
        // Scanner setup is static and so shared by the whole process. Undoing it first lets each
        // test begin from a new Setup, whatever ran before.
        DBCalcScan::UnSetup();
        DBCalcScan::Setup();
        ASSERT_TRUE(DBCalcScan::IsSetup());
        DBSchema schema(*mUser);
        ASSERT_EQ(schema.Open(), 0);
        mInvoices = MakeOccurrence(schema, "Invoices", HBSerialKey<5>(0x80));
        mSales = MakeOccurrence(schema, "Sales", HBSerialKey<5>(0x81));
        HBSerialKey<5> total;
        // Each pass overwrites total, so "Total" has to stay last in this list: the two summary
        // fields below take whatever key is left in it.
        for (const char* name : {"a", "b", "d", "e", "x", "y", "Total"})
            mFields[total = MakeField(schema, HBSerialKey<5>(0x80), name, DBField::kNormal)] = name;
        mFields[MakeField(schema, HBSerialKey<5>(0x80), "Sum", DBField::kSummary, total)] = "Sum";
        mFields[MakeField(schema, HBSerialKey<5>(0x80), "Count", DBField::kSummary, total)] = "Count";
        ASSERT_EQ(schema.Commit(nullptr), 0);
        // Filled once mFields is complete. Reversing the map relies on field names being unique,
        // or one key would replace another.
        for (const auto& [key, name] : mFields) mKeys[name] = key;

        DBPluginCallback callback = &NoResult;
        const struct {
            int16_t number;
            const char* name;
            int16_t minArgs, maxArgs;
        } plugins[] = {{1, "PlugOneTwo", 1, 2}, {2, "PlugTwoUp", 2, -1}, {3, "PlugBare", 0, 0}, {4, "PlugAny", 0, -1}};
        // The numbers 1 to 4 are also used by the loop in TearDown and as indexes into kNames in
        // Names(), so a new plug-in has to be added in all three places.
        for (const auto& p : plugins)
            ASSERT_EQ(DBCalcScan::RegisterExternalFunction(kPlugin, p.number, Gen::Wide(p.name), Gen::Wide(p.name),
                                                           p.minArgs, p.maxArgs, 0, callback, true),
                      0);
    }
    void TearDown() override {
        for (int16_t number = 1; number <= 4; ++number) DBCalcScan::UnRegisterExternalFunction(kPlugin, number);
        DBCalcScan::UnSetup();
        DBResource::CloseResource();
        SchemaTest::SchemaFile::TearDown();
    }


    // Turns stored keys and numbers back into source names, so trees can be compared as readable
    // prefix text. The field and custom lambdas hold this, so the result must not outlive the
    // fixture.
    Gen::Names Names() const {
        Gen::Names names;
        names.field = [this](const DBFieldRefArg& field) {
            const auto found = mFields.find(field.mFieldSpec.GetFieldKey());
            // An unknown key becomes "?" instead of ending the test, so a reference damaged in the
            // stream shows up as a difference in the compared text.
            return found == mFields.end() ? std::string("?") : found->second;
        };
        names.custom = [this](const DBKeyArg& key) {
            if (key.mKey == kTwiceKey) return std::string("Twice");
            if (key.mKey == kTodayKey) return std::string("Today2");
            return std::string("?");
        };
        names.plugin = [](const DBPluginOpcodeArg& plugin) {
            // Slot 0 is a filler that lets the function number index the table directly; the range
            // check below covers other numbers.
            static const char* const kNames[] = {"?", "PlugOneTwo", "PlugTwoUp", "PlugBare", "PlugAny"};
            const int number = plugin.mPluginOpcode.mFunction;
            return std::string(number >= 1 && number <= 4 ? kNames[number] : "?");
        };
        return names;
    }

    // Custom functions belong to one scanner object, unlike the plug-ins registered statically in
    // SetUp, so each new parser or scanner needs this call before it reads a formula. The argument
    // counts, 2 and 0, must agree with the generator catalogs below.
    void AddCustomFunctions(DBCalcScan& scanner) const {
        scanner.AddCustomFunction(Gen::Wide("Twice"), kTwiceKey, 2);
        scanner.AddCustomFunction(Gen::Wide("Today2"), kTodayKey, 0);
    }

    // The tree of a text (null when it does not parse), given its context pass when asked.
    std::unique_ptr<DBCalc> Parse(const std::string& source, bool optimize = false,
                                  unsigned long options = DBCalcParse::kAllowSelf | DBCalcParse::kSkipSummaryChecks) {
        // Every call builds its own parser, so one formula cannot influence the next.
        DBCalcParse parser(mUser->GetLocale(), mUser->GetTableAliasCatalog());
        AddCustomFunctions(parser.GetScanner());
        parser.SetOptions(options);
        const Text text(Gen::FromUtf8(source));
        DBBindingEnv env;
        DBCalc* tree = nullptr;
        const Error error = parser.DoParse(tree, text, mInvoices, env);
        if (error != 0) {
            // A failed parse may still have set the tree, and nothing else owns it here. Deleting
            // null is harmless.
            delete tree;
            return nullptr;
        }
        // Optimize returns the node to use from here on, which need not be the one it was called
        // on. The raw pointer is therefore wrapped after this step and not before.
        if (optimize && tree) tree = tree->Optimize(DBCalc::kResultPosition);
        return std::unique_ptr<DBCalc>(tree);
    }

    // The stored record of a field reference to a field of Invoices.
    std::string FieldHex(const char* name, uint8_t flags = 0) {
        // Returns hex text so that it can be joined into the golden strings. The field
        // specification is written by its own Write, so the golden cases check where a field
        // record stands and its two leading bytes, not the layout of the specification itself.
        StringSwapStream out;
        // The casts fix the width at one byte each; 22 appears as 16 in the hex.
        out.PutSwapped(uint8_t(22));
        out.PutSwapped(flags);
        DBFieldSpec(mInvoices, mKeys[name], 1).Write(out);
        return ToHex(out.str());
    }

    static constexpr QuadChar kPlugin = QuadChar("PTST");
    // Custom functions are known by serial keys, as the file's function catalog gives them.
    const HBSerialKey<5> kTwiceKey = SchemaTest::Key(7);
    const HBSerialKey<5> kTodayKey = SchemaTest::Key(8);
    HBSerialKey<5> mInvoices, mSales;
    // Names by key, for showing trees; mKeys is the reverse, for building expected bytes.
    std::map<HBSerialKey<5>, std::string> mFields;
    std::map<std::string, HBSerialKey<5>> mKeys;
};

// The 18-byte record of the number 1. The record of 2 below differs just in the last digit of its
// first eight-digit group.
const char* const kOne = "10 02 00 01 00 10 00000001 00000000 00000000";
const char* const kTwo = "10 02 00 01 00 10 00000002 00000000 00000000";

TEST_F(DBCalcStreamParseTest, ParsedFormulasWriteTheGoldenStreams) {
    // Arguments of Sum and Twice are stored last first: Sum ( x ; y ; Total ) has the count 03,
    // then Total, y, x. If keeps source order and ends with 00 for its missing else, the same byte
    // an empty formula gives.
    const struct {
        std::string text;
        std::string hex;
        // Shows in the two Twice cases: the context pass changes the leading byte from 1B to 1C
        // and leaves the rest alone.
        bool optimize = false;
    } cases[] = {
        {"", "00"},
        {"1", kOne},
        {"Get ( Selector1017 )", "9B 11"},
        {"Sum ( x ; y ; Total )", "85 00 03 " + FieldHex("Total") + " " + FieldHex("y") + " " + FieldHex("x")},
        {"If ( x ; y )", "4B " + FieldHex("x") + " " + FieldHex("y") + " 00"},
        {"Twice ( 1 ; 2 )", "1B 00 02 14 " + ToHex(Bytes(reinterpret_cast<const char*>(kTwiceKey.Bytes()), kTwiceKey.Length() + 1u)) +
                                " " + kTwo + " " + kOne},
        {"Twice ( 1 ; 2 )", "1C 00 02 14 " + ToHex(Bytes(reinterpret_cast<const char*>(kTwiceKey.Bytes()), kTwiceKey.Length() + 1u)) +
                                " " + kTwo + " " + kOne,
         true},
        {"\"abc\"", "13 03 3B 38 39 00"},
        {"\"a\rb\"", "13 03 3B 7A 38 00"},
        {"GetFieldName ( x )", "FB 01 " + FieldHex("x")},
    };
    for (const auto& c : cases) {
        const std::unique_ptr<DBCalc> tree = Parse(c.text, c.optimize);
        ASSERT_TRUE(tree) << c.text;
        // A value Write should not leave behind, so the zero expected below must come from the
        // call itself.
        DBError error = -5;
        const Bytes bytes = Write(*tree, &error);
        EXPECT_EQ(error, 0) << c.text;
        // The golden text passes through Hex and ToHex to bring its spacing into the same form as
        // the written bytes.
        EXPECT_EQ(ToHex(bytes), ToHex(Hex(c.hex))) << c.text << "\n" << Gen::Prefix(tree.get(), Names());
        // And back: the same tree, but for the empty else.
        const std::unique_ptr<DBCalc> back = Read(bytes);
        ASSERT_TRUE(back) << c.text;
        EXPECT_EQ(Gen::Prefix(back.get(), Names()), Normalised(Gen::Prefix(tree.get(), Names()))) << c.text;
    }
    // The Get node read back holds its selector.
    const std::unique_ptr<DBCalc> get = Read(Hex("9B 11"));
    // Asserted first, because the static_cast below would be undefined on any other node type.
    ASSERT_TRUE(dynamic_cast<DBGetFunction*>(get.get()));
    // The stored byte 11 is 17 in decimal and comes back as selector 1017, so the stream holds the
    // distance from 1000.
    EXPECT_EQ(static_cast<DBGetFunction*>(get.get())->mSelector, 1017);
}

// Formulas drawn from the grammar: tree, polish stream, tree again is the same tree up to
// what read-back normalises, and a second pass gives the same bytes.
TEST_F(DBCalcStreamParseTest, GeneratedFormulasRoundTripThroughThePolishStream) {
    const char* chosen = std::getenv("QX_CALC_SEED");
    // A fixed default keeps runs repeatable. A failure prints its seed, and setting QX_CALC_SEED
    // to another number draws other formulas.
    const uint32_t seed = chosen ? uint32_t(std::strtoul(chosen, nullptr, 10)) : 82;
    SCOPED_TRACE("seed " + std::to_string(seed));
    // Names and argument counts must match what the fixture registers, since a generated call to
    // an unknown function would be reported as a parse failure.
    Gen::Catalog catalog;
    catalog.fields = {"a", "b", "x", "y", "Total"};
    catalog.customs = {{"Twice", 2, 2}, {"Today2", 0, 0}};
    catalog.plugins = {{"PlugOneTwo", 1, 2}, {"PlugTwoUp", 2, -1}, {"PlugBare", 0, 0}};
    catalog.selectors = {1002, 1010};
    // Possible because Parse allows self by default through kAllowSelf.
    catalog.self = true;
    Gen::Generator generator(catalog, seed);
    int failures = 0;
    // Stops after five failures, so one broken rule does not flood the log.
    for (int i = 0; i < 300 && failures < 5; ++i) {
        const std::string text = generator.Formula(4);
        // Odd passes also get the context pass, so both forms of the tree go through the stream.
        const std::unique_ptr<DBCalc> tree = Parse(text, i % 2 == 1);
        if (!tree) {
            ADD_FAILURE() << "does not parse: " << text;
            ++failures;
            continue;
        }
        DBError error = -5;
        const Bytes first = Write(*tree, &error);
        const std::unique_ptr<DBCalc> once = Read(first);
        const std::unique_ptr<DBCalc> twice = once ? Read(Write(*once)) : nullptr;
        const std::string expected = Normalised(Gen::Prefix(tree.get(), Names()));
        // The missing else does not disturb the byte comparison: it is written as 00, read back as
        // the empty value, and written as 00 again. The check of twice comes before its uses,
        // which would otherwise follow a null pointer when either read fails.
        if (error != 0 || !twice || Gen::Prefix(twice.get(), Names()) != expected || Write(*twice) != first) {
            ADD_FAILURE() << text << "\n error " << error << "\n " << expected << "\n "
                          << (twice ? Gen::Prefix(twice.get(), Names()) : std::string("(none)")) << "\n "
                          << ToHex(first);
            ++failures;
        }
    }
}

// The same formulas as text: tokenized and shown again they come back exactly.
TEST_F(DBCalcStreamParseTest, GeneratedFormulasRoundTripThroughTheTokenStream) {
    const char* chosen = std::getenv("QX_CALC_SEED");
    const uint32_t seed = chosen ? uint32_t(std::strtoul(chosen, nullptr, 10)) : 83;
    SCOPED_TRACE("seed " + std::to_string(seed));
    Gen::Catalog catalog;
    catalog.fields = {"a", "b", "x", "y", "Total"};
    catalog.customs = {{"Twice", 2, 2}, {"Today2", 0, 0}};
    catalog.plugins = {{"PlugOneTwo", 1, 2}, {"PlugTwoUp", 2, -1}, {"PlugBare", 0, 0}};
    catalog.selectors = {1002, 1010};
    Gen::Generator generator(catalog, seed);
    // One scanner serves the whole loop, so its custom functions are added once, and the formulas
    // also show that it can be used again after each conversion.
    DBCalcScan scanner(mUser->GetLocale(), mUser->GetTableAliasCatalog(), nullptr);
    AddCustomFunctions(scanner);
    int failures = 0;
    for (int i = 0; i < 300 && failures < 5; ++i) {
        const std::string text = generator.Formula(4);
        const Text source(Gen::FromUtf8(text));
        StringSwapStream out;
        const DBError error = scanner.Tokenize(out, &source, mInvoices);
        // Kept in a named string because the input stream is given pointers to its start and end,
        // which must belong to one buffer that lives through UnTokenize.
        const Bytes stream = out.str();
        BufferSwapIStream in(stream.data(), stream.data() + stream.size());
        Text shown;
        const DBError shownError = scanner.UnTokenize(shown, in);
        unistring units;
        shown.GetTextBuffer().Get(units, 0, shown.GetLength());
        const std::string back = Gen::Narrow(units);
        // The expected text takes the same trip through wide characters and Narrow as the shown
        // text, so the narrowing cannot cause a difference. Canonical allows for the accepted
        // rewrites, such as 0.5 coming back as .5; spacing and everything else must match exactly.
        if (error != 0 || shownError != 0 || back != Gen::Narrow(Gen::FromUtf8(Canonical(text)))) {
            ADD_FAILURE() << text << "\n came back as\n" << back << "\n errors " << error << ", " << shownError;
            ++failures;
        }
    }
}

}  // namespace
}  // namespace Quarn
