/*
 * Scans formula texts with DBCalcScan and compares the tokens that come back: their numbers,
 * half-open ranges in UTF-16 units, error codes and node texts. The fixture opens the engine
 * strings, rebuilds the name tables from them and commits two occurrences with fields; its Scan
 * helper then turns a text into a list of Tok that a test can compare whole. The name tables and
 * plug-in registrations are static state of DBCalcScan, shared by all scanners, so they are set up
 * and dropped around each fixture test, and one test registers functions while four threads scan.
 * DBStrMap and DBScanError are checked without the fixture.
 */
#include "DBEngine/Calc/DBCalcScan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <string>
#include <vector>

#include "DBEngine/Calc/DBBindingEnv.h"
#include "DBEngine/Calc/DBCalcNodes.h"
#include "DBEngine/Calc/DBCalcSolver.h"
#include "DBEngine/Calc/DBDataArg.h"
#include "DBEngine/Calc/DBLetVarHelper.h"
#include "DBEngine/Calc/DBScanError.h"
#include "DBEngine/Calc/DBTableFieldNameRemap.h"
#include "DBEngine/Calc/tests/CalcSchemaSupport.h"
#include "DBEngine/Catalogs/DBMemberName.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Schema/DBFunctionCatalog.h"
#include "DBEngine/Schema/DBSchema.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Schema/tests/SchemaTestSupport.h"
#include "DBEngine/Sessions/DBResource.h"
#include "DBEngine/Values/DBData.h"
#include "DBEngine/Values/tests/ValueTestSupport.h"
#include "Support/Locale/International.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Text/Text.h"

namespace Quarn {
namespace {

using CalcTest::MakeOccurrence;

using ValueTest::U;

// Copies unit by unit, so that engine strings can be compared with the u"" literals of the tables.
std::u16string Units(const unistring& text) { return std::u16string(text.begin(), text.end()); }

std::u16string NodeText(const DBCalc* node) {
    const DBDataArg* value = node ? node->AsDataArg() : nullptr;
    if (!value || !value->GetData()) return u"<none>";
    unistring out;
    const Text& text = value->GetData()->GetAsText();
    text.GetTextBuffer().Get(out, 0, text.GetLength());
    return Units(out);
}

// One scanned token as the tables write it: {16, 0, 6, 0, u"1500"} is token 16 over units 0 to 6,
// error code 0, with a node whose text is 1500. Faulty input is expected as token 2 with a nonzero
// code.
struct Tok {
    uint16_t token;
    long start, end;
    int code;
    std::u16string text;  // the node's text, when it is a value node
    // Compares all five members, so one EXPECT_EQ on two vectors checks ranges and codes along
    // with the tokens.
    bool operator==(const Tok&) const = default;
};

// Lets gtest print a mismatch readably. Units from 128 up print as '?', so two tokens that differ
// only in such a character look alike in the message.
std::ostream& operator<<(std::ostream& out, const Tok& t) {
    out << "{" << t.token << ", " << t.start << "-" << t.end << ", code " << t.code << ", \"";
    for (char16_t c : t.text) out << (c < 128 ? char(c) : '?');
    return out << "\"}";
}

// How a test scans.
struct ScanRun {
    // Tests fill this with designated initializers, which C++ takes only in declaration order:
    // keepUnknown has to stay ahead of withLet, for instance.
    bool keepTrivia = false;
    bool keepUnknown = false;
    bool withLet = false;
    bool getNames = false;
    unsigned long options = 0;
    // Borrowed, like locale and env below; the caller's object has to outlive the Scan call.
    const DBTableFieldNameRemap* remap = nullptr;
    uint16_t currentFunction = 0;
    // Null means the locale of the fixture's file user.
    const Locale* locale = nullptr;
    DBBindingEnv* env = nullptr;
};

// A file with the occurrences Invoices and Sales (not related), and the engine strings open,
// from which the name tables are built.
class DBCalcScanTest : public SchemaTest::SchemaFile {
protected:
    void SetUp() override {
        // The base comes first because mUser, used below for the schema, comes from it.
        SchemaTest::SchemaFile::SetUp();
        UniversalPath strings;
        strings.SetCommandLineFormat(CatalogTest::Text(QX_STRS_FILE));
        ASSERT_TRUE(DBResource::OpenResource(strings));
        DBCalcScan::UnSetup();  // rebuilt from the strings now open
        DBCalcScan::Setup();
        ASSERT_TRUE(DBCalcScan::IsSetup());
        DBSchema schema(*mUser);
        ASSERT_EQ(schema.Open(), 0);
        mInvoices = MakeOccurrence(schema, "Invoices", kInvoiceTable);
        mSales = MakeOccurrence(schema, "Sales", kSalesTable);
        // These five belong to Invoices, the occurrence that Scan passes as the context, so they
        // are found by their bare names. The Let test relies on x, y, b and Total being fields
        // while a is not.
        for (const char* name : {"Total", "Unit Price", "x", "y", "b"})
            mFields[name] = {mInvoices, MakeField(schema, kInvoiceTable, name, 0)};
        mFields["Net"] = {mSales, MakeField(schema, kSalesTable, "Net", 0)};
        // Global, unlike Net: that is why Sales::Rate is accepted from the unrelated Invoices
        // while Sales::Net gives 103.
        mFields["Rate"] = {mSales, MakeField(schema, kSalesTable, "Rate", DBField::kGlobal)};
        // The scanners are handed mUser's own occurrence catalog, not this schema object, so the
        // edit is committed before a test scans.
        ASSERT_EQ(schema.Commit(nullptr), 0);
    }
    void TearDown() override {
        // Undoes SetUp in reverse: the name tables, then the strings they were built from, then
        // the file.
        DBCalcScan::UnSetup();
        DBResource::CloseResource();
        SchemaTest::SchemaFile::TearDown();
    }

    // Adds a field to a table and returns its key, or KUnknown when the table has no field
    // catalog. The checks are EXPECT because gtest's ASSERT macros need a function returning void.
    HBSerialKey<5> MakeField(DBSchema& schema, const HBSerialKey<5>& table, const char* name, unsigned long options) {
        DBFieldCatalog* fields = schema.GetFieldCatalog(table, false);
        HBSerialKey<5> key;
        key = KUnknown;
        if (!fields) return key;
        // The first field of a table may have to create and open the catalog; later calls for that
        // table find this done and skip it.
        if (!fields->Exists()) {
            EXPECT_EQ(fields->Create(), 0);
        }
        if (!fields->IsOpen()) {
            EXPECT_EQ(fields->Open(), 0);
        }
        DBField field(*fields, KNull);
        EXPECT_EQ(field.Create(nullptr), 0);
        EXPECT_EQ(field.SetName(CatalogTest::Text(name)), 0) << name;
        field.SetFieldType(DBField::kNormal);
        field.SetDataType(DBDataType(2));
        field.SetOptions(options);
        EXPECT_EQ(field.Commit(true, nullptr), 0);
        key = field.GetKey();
        return key;
    }

    // Every token of the text up to the end (at most 200), checking that each one moves on
    // and that ranges stay inside the text.
    std::vector<Tok> Scan(const std::u16string& source, const ScanRun& run = {}) {
        // Declared before the scanner, which is given its address, so that it is destroyed after
        // it.
        const Text text(U(source));
        DBCalcScan scanner(run.locale ? *run.locale : mUser->GetLocale(), mUser->GetTableAliasCatalog(), &text,
                           run.options);
        scanner.SetKeepTrivia(run.keepTrivia);
        scanner.SetKeepUnknownNames(run.keepUnknown);
        scanner.SetGetParameterNames(run.getNames);
        scanner.SetNameRemap(run.remap);
        scanner.SetCurrentFunction(run.currentFunction);
        // One helper for the whole text, since the Let scopes opened by earlier tokens decide how
        // later names are read.
        DBLetVarHelper let;
        std::vector<Tok> tokens;
        // The bound stops a scan that never reaches the end token from hanging the test; a text of
        // more than 200 tokens would be cut there without a failure.
        for (int i = 0; i < 200; ++i) {
            DBCalc* node = nullptr;
            DBScanError error;
            // Taken before the call so that progress can be checked. The end token leaves the loop
            // ahead of that check, because nothing is left to move over.
            const unsigned long before = scanner.GetPosition();
            const uint16_t token = scanner.GetToken(node, error, mInvoices, run.env, run.withLet ? &let : nullptr);
            if (token == DBCalcScan::kEndToken) break;
            EXPECT_GT(scanner.GetPosition(), before) << "token " << token;
            EXPECT_LE(error.mStart, error.mEnd);
            EXPECT_LE(error.mEnd, long(source.size()));
            // Fed after GetToken: a name is judged by the scopes that the tokens before it left,
            // and this token then counts for the next one.
            if (run.withLet) let.ProcessToken(token);
            std::u16string nodeText;
            // Nodes are told apart by their dynamic type and reduced to a text: a field to its
            // name and flags, a variable to its number or name, other nodes to their value.
            if (auto* field = dynamic_cast<DBFieldRefArg*>(node)) {
                // Both the field key and the occurrence have to match, so a field reached through
                // the wrong occurrence gets no name and shows as just "/4", say.
                for (const auto& [name, where] : mFields)
                    if (field->mFieldSpec.GetFieldKey() == where.second &&
                        field->mFieldSpec.GetTableKey() == where.first)
                        nodeText = U16(name);
                // The flags are written as one digit. The name tests show them adding up: 1 for a
                // field name in ${}, 2 for an occurrence name in ${}, 4 for a written occurrence.
                // So ${Invoices}::Total is 6 and ${Invoices}::${Total} is 7.
                nodeText += u"/" + std::u16string(1, char16_t(u'0' + field->mRefFlags));
            } else if (auto* var = dynamic_cast<DBVar*>(node)) {
                // One digit again, which is right for variable numbers 0 to 9.
                nodeText = u"var" + std::u16string(1, char16_t(u'0' + var->mVarNo));
            } else if (auto* scoped = dynamic_cast<DBScopedVar*>(node)) {
                nodeText = Units(scoped->mName);
            } else if (node) {
                nodeText = NodeText(node);
                // A flagged symbol is one written in brackets: ${Gone} becomes "Gone/{}" while a
                // plain Nowhere has no suffix.
                if (auto* symbol = dynamic_cast<DBSymbolArg*>(node); symbol && symbol->mFlag) nodeText += u"/{}";
            }
            tokens.push_back({token, error.mStart, error.mEnd, error.GetCode(), nodeText});
            // The node is the caller's to free; its text has been copied into the Tok by now, and
            // for a token without a node this deletes null.
            delete node;
        }
        return tokens;
    }
    // Widens char by char, which is right for the ASCII names of mFields.
    static std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

    static HBSerialKey<5> Table(uint64_t value) { return HBSerialKey<5>(value); }
    const HBSerialKey<5> kInvoiceTable = Table(0x80);
    const HBSerialKey<5> kSalesTable = Table(0x81);
    // Keys of the occurrences, not of the tables under them; a field is looked up by its table
    // when made and by its occurrence when scanned.
    HBSerialKey<5> mInvoices, mSales;
    std::map<std::string, std::pair<HBSerialKey<5>, HBSerialKey<5>>> mFields;  // occurrence and key
};

TEST_F(DBCalcScanTest, NumbersOperatorsAndComments) {
    const struct {
        std::u16string text;
        std::vector<Tok> tokens;
    } cases[] = {
        {u"", {}},
        {u"  \t\r ", {}},
        {u"1.5E+3", {{16, 0, 6, 0, u"1500"}}},
        {u"1.", {{16, 0, 2, 0, u"1"}}},
        {u".5", {{16, 0, 2, 0, u".5"}}},
        {u"1e", {{2, 0, 2, 1218, u""}}},
        {u"5-3", {{16, 0, 1, 0, u"5"}, {38, 1, 2, 0, u""}, {16, 2, 3, 0, u"3"}}},
        {u"\uff11\uff0b2", {{16, 0, 1, 0, u"1"}, {37, 1, 2, 0, u""}, {16, 2, 3, 0, u"2"}}},
        {u"1<>2\u22601=\u03382", {{16, 0, 1, 0, u"1"}, {69, 1, 3, 0, u""}, {16, 3, 4, 0, u"2"}, {70, 4, 5, 0, u""},
                                  {16, 5, 6, 0, u"1"}, {70, 6, 8, 0, u""}, {16, 8, 9, 0, u"2"}}},
        {u"a<=b\u2264c>=d\u2265e", {}},  // checked below by code only
        {u"/* a /* b */ c */1", {{16, 17, 18, 0, u"1"}}},
        {u"/* open /* */", {{2, 0, 13, 1205, u""}}},
        {u"1 // to the end", {{16, 0, 1, 0, u"1"}}},
        {u"(1;2)^3&\u00b6", {{4, 0, 1, 0, u""}, {16, 1, 2, 0, u"1"}, {3, 2, 3, 0, u""}, {16, 3, 4, 0, u"2"},
                             {5, 4, 5, 0, u""}, {41, 5, 6, 0, u""}, {16, 6, 7, 0, u"3"}, {80, 7, 8, 0, u""},
                             {36, 8, 9, 0, u""}}},
        {u"}", {{2, 0, 1, 1204, u""}}},
        {u"@", {{11, 0, 1, 0, u"@"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        // Unknown names are kept so that letters without a field come out as symbols, token 11,
        // instead of ending in an error.
        const std::vector<Tok> got = Scan(c.text, {.keepUnknown = true});
        // This row's token list is empty in the table, so it has to be caught before the general
        // comparison. In the expected codes b is 22, being a field, while a, c, d and e are 11.
        if (c.text == u"a<=b\u2264c>=d\u2265e") {
            std::vector<uint16_t> codes;
            for (const Tok& t : got) codes.push_back(t.token);
            EXPECT_EQ(codes, (std::vector<uint16_t>{11, 66, 22, 67, 11, 71, 11, 72, 11}));
            continue;
        }
        EXPECT_EQ(got, c.tokens);
    }
    // A number written with an exponent keeps that in its format.
    const Text text(U(u"1.5E+3 2"));
    // No occurrence catalog is needed, since the text holds numbers alone.
    DBCalcScan scanner(mUser->GetLocale(), nullptr, &text);
    DBCalc* node = nullptr;
    DBScanError error;
    ASSERT_EQ(scanner.GetToken(node, error, mInvoices, nullptr, nullptr), 16);
    EXPECT_EQ(node->AsDataArg()->GetFormatOptions(), 0x40);
    // Freed before the next call, which puts a new node into the same pointer.
    delete node;
    ASSERT_EQ(scanner.GetToken(node, error, mInvoices, nullptr, nullptr), 16);
    EXPECT_EQ(node->AsDataArg()->GetFormatOptions(), 0x20);
    delete node;
}

// With trivia kept, white space is 12, a block comment 13 and a line comment 14. The node holds
// the comment without its marks, though a line comment keeps the return that ends it: "//c\r"
// gives "c\r" over 12 to 16. The closing "//" has no text after it and yields no token.
TEST_F(DBCalcScanTest, TriviaIsKeptWhenAsked) {
    EXPECT_EQ(Scan(u" /*a/*b*/*/ //c\r1 //", {.keepTrivia = true}),
              (std::vector<Tok>{{12, 0, 1, 0, u" "},
                                {13, 1, 11, 0, u"a/*b*/"},
                                {12, 11, 12, 0, u" "},
                                {14, 12, 16, 0, u"c\r"},
                                {16, 16, 17, 0, u"1"},
                                {12, 17, 18, 0, u" "}}));
    EXPECT_EQ(Scan(u"   ", {.keepTrivia = true}), (std::vector<Tok>{{12, 0, 3, 0, u"   "}}));
}

// A doubled quote or a backslash before a quote gives one quote, and two backslashes give one, but
// the backslash in \d stays. A pilcrow becomes a return unless a backslash precedes it, while a
// return typed in the literal is held as U+E004. Curly quotes delimit as straight ones do, and an
// unclosed literal is 1206 over the whole text.
TEST_F(DBCalcScanTest, QuotedLiterals) {
    const struct {
        std::u16string text;
        std::vector<Tok> tokens;
    } cases[] = {
        {u"\"a\"\"b\"", {{19, 0, 6, 0, u"a\"b"}}},
        {u"\"a\\\"b\\\\c\\d\"", {{19, 0, 11, 0, u"a\"b\\c\\d"}}},
        {u"\"a\u00b6b\\\u00b6\"", {{19, 0, 7, 0, u"a\rb\u00b6"}}},
        {u"\"a\rb\"", {{19, 0, 5, 0, u"a\uE004b"}}},
        {u"\u201ccurly\u201d", {{19, 0, 7, 0, u"curly"}}},
        {u"\"open", {{2, 0, 5, 1206, u""}}},
        {u"\"nul\0x\"", {}},
    };
    for (const auto& c : cases) {
        // Skips the U+0000 row: a string built from a bare literal ends at its first zero unit, so
        // that text is made below with an explicit length.
        if (c.tokens.empty()) continue;
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        EXPECT_EQ(Scan(c.text), c.tokens);
    }
    // A U+0000 inside a literal is kept and the scan goes on past it.
    const std::u16string nul(u"\"nul\0x\"", 7);
    EXPECT_EQ(Scan(nul), (std::vector<Tok>{{19, 0, 7, 0, std::u16string(u"nul\0x", 5)}}));
}

// The rows pin which error each kind of bad name gives: 102 for an unknown field, 1208 for an
// unknown name before "(", 106 for an unknown occurrence and 103 for a field of an unrelated one.
// The range shows how far the scanner read: "Nothing::Net" fails over 0 to 7, the occurrence
// alone, but "Sales::Net" over all 10 units.
TEST_F(DBCalcScanTest, NamesFunctionsAndVariables) {
    const struct {
        std::u16string text;
        std::vector<Tok> tokens;
    } cases[] = {
        {u"Unit Price & 1", {{22, 0, 10, 0, u"Unit Price/0"}, {80, 11, 12, 0, u""}, {16, 13, 14, 0, u"1"}}},
        {u"x and y", {{22, 0, 1, 0, u"x/0"}, {31, 2, 5, 0, u""}, {22, 6, 7, 0, u"y/0"}}},
        {u"not x", {{30, 0, 3, 0, u""}, {22, 4, 5, 0, u"x/0"}}},
        {u"abs (x)", {{45, 0, 3, 0, u""}, {4, 4, 5, 0, u""}, {22, 5, 6, 0, u"x/0"}, {5, 6, 7, 0, u""}}},
        {u"PATTERNCOUNT(", {{96, 0, 12, 0, u""}, {4, 12, 13, 0, u""}}},
        {u"Pi", {{151, 0, 2, 0, u""}}},
        {u"NoSuch(", {{2, 0, 6, 1208, u""}, {4, 6, 7, 0, u""}}},
        {u"Nowhere", {{2, 0, 7, 102, u""}}},
        {u"$v + $$w", {{26, 0, 2, 0, u"$v"}, {37, 3, 4, 0, u""}, {26, 5, 8, 0, u"$$w"}}},
        {u"\uff04v", {{26, 0, 2, 0, u"$v"}}},
        {u"${Unit Price}", {{22, 0, 13, 0, u"Unit Price/1"}}},
        {u"${x}::y", {{2, 0, 4, 106, u""}}},
        {u"${Invoices}::${Total}", {{22, 0, 21, 0, u"Total/7"}}},
        {u"${Invoices}::Total", {{22, 0, 18, 0, u"Total/6"}}},
        {u"${Invoices}::", {{2, 0, 13, 102, u""}}},
        {u"${Sales}::Net", {{2, 0, 13, 103, u""}}},
        {u"${Sales}::Rate", {{22, 0, 14, 0, u"Rate/6"}}},
        // A faulty bracketed name is read as a plain one, here a script variable's.
        {u"${open", {{26, 0, 6, 0, u"${open"}}},
        {u"${}", {{26, 0, 2, 0, u"${"}, {2, 2, 3, 1204, u""}}},
        {u"Invoices::${open", {{2, 0, 16, 1207, u""}}},
        {u"Invoices::${}", {{2, 0, 13, 1209, u""}}},
        {u"Invoices::Total", {{22, 0, 15, 0, u"Total/4"}}},
        {u"Invoices::${Unit Price}", {{22, 0, 23, 0, u"Unit Price/5"}}},
        {u"Sales::Net", {{2, 0, 10, 103, u""}}},
        {u"Sales::Rate", {{22, 0, 11, 0, u"Rate/4"}}},
        {u"Nothing::Net", {{2, 0, 7, 106, u""}}},
        // White space before "::" ends the name; after it, it belongs to the field name.
        {u"x ::Total", {{22, 0, 1, 0, u"x/0"}, {2, 2, 3, 1204, u""}}},
        {u"Invoices:: Total", {{2, 0, 16, 102, u""}}},
        {u"\uE003(128|1)", {}},
        {u"\uE003[1|1)", {{2, 0, 1, 1204, u""}}},
        {u"\uE003(1;1)", {{2, 0, 3, 1201, u""}}},
        {u"\uE003(1|1]", {{2, 0, 5, 1202, u""}}},
        {u"\uE003(|1)", {{2, 0, 2, 1204, u""}}},
    };
    for (const auto& c : cases) {
        // The one row without tokens is the well-formed key form, whose token and code are checked
        // at the end of the test.
        if (c.tokens.empty()) continue;
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        std::vector<Tok> got = Scan(c.text);
        // After an error only the tokens up to it are checked.
        if (c.tokens.back().token == 2 && got.size() > c.tokens.size()) got.resize(c.tokens.size());
        EXPECT_EQ(got, c.tokens);
    }
    // Unrelated tables are taken with the option, a remapper or inside GetFieldName.
    struct Remap : DBTableFieldNameRemap {
        // Turns only Old into Sales; field names pass unchanged, so Net is looked up as written.
        void RemapTableName(unistring& name) const override {
            if (name == U(u"Old")) name = U(u"Sales");
        }
        void RemapFieldName(const HBSerialKey<5>&, unistring&) const override {}
    } remap;
    // The same text gives 103 in the table above, where the option is not set.
    EXPECT_EQ(Scan(u"Sales::Net", {.options = DBCalcScan::kAllowUnrelatedFields}),
              (std::vector<Tok>{{22, 0, 10, 0, u"Net/4"}}));
    // The range is that of the text as typed, 8 units for "Old::Net", not the 10 of the name it
    // was mapped to.
    EXPECT_EQ(Scan(u"Old::Net", {.remap = &remap}), (std::vector<Tok>{{22, 0, 8, 0, u"Net/4"}}));
    EXPECT_EQ(Scan(u"Sales::Net", {.currentFunction = 3201}), (std::vector<Tok>{{22, 0, 10, 0, u"Net/4"}}));
    // The option does not reach an occurrence written in brackets, which still gives 103.
    EXPECT_EQ(Scan(u"${Sales}::Net", {.options = DBCalcScan::kAllowUnrelatedFields}),
              (std::vector<Tok>{{2, 0, 13, 103, u""}}));
    // Unknown names and bracketed names become symbols when kept.
    EXPECT_EQ(Scan(u"Nowhere + ${Gone}", {.keepUnknown = true}),
              (std::vector<Tok>{{11, 0, 7, 0, u"Nowhere"}, {37, 8, 9, 0, u""}, {11, 10, 17, 0, u"Gone/{}"}}));
    // Get parameters are names only where asked for.
    EXPECT_EQ(Scan(u"CurrentDate", {.getNames = true}), (std::vector<Tok>{{1002, 0, 11, 0, u""}}));
    // A Let variable of the parser's scopes.
    DBBindingEnv env;
    env.AddVar(new DBConstantArg(mUser.get(), U(u"Total")));
    // Total is also a field of Invoices, so this shows a bound variable winning over a field, and
    // matching without regard to case. It is the first one added, hence number 0.
    EXPECT_EQ(Scan(u"total", {.env = &env}), (std::vector<Tok>{{24, 0, 5, 0, u"var0"}}));
    // The key form.
    const std::vector<Tok> keys = Scan(u"\uE003(128|1)");
    // An ASSERT, because the checks after it index the first element.
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].token, 22);
    EXPECT_EQ(keys[0].code, 0);
}

TEST_F(DBCalcScanTest, AGermanLocaleSeparatesWithBothMarks) {
    const Locale german(Locale::kGerman);
    const unsigned short separator = german.GetInternational()->GetGeneralSeparator();
    const unsigned short point = german.GetInternational()->GetDecimalPoint();
    // The texts below use a comma inside numbers, so the test stops here if the locale's decimal
    // mark is anything else.
    ASSERT_EQ(point, u',');
    std::vector<uint16_t> codes;
    // The comma between digits belongs to the number 1,5, so only the semicolon yields the
    // separator, token 3.
    for (const Tok& t : Scan(u"Round(1,5;2)", {.locale = &german})) codes.push_back(t.token);
    EXPECT_EQ(codes, (std::vector<uint16_t>{50, 4, 16, 3, 16, 5}));
    EXPECT_EQ(Scan(u"1,5", {.locale = &german}), (std::vector<Tok>{{16, 0, 3, 0, u"1.5"}}));
    // A comma with no digit before it is expected as a separator only where the locale's list
    // separator is itself a comma.
    if (separator == u',') {
        codes.clear();
        for (const Tok& t : Scan(u"(,x", {.locale = &german})) codes.push_back(t.token);
        EXPECT_EQ(codes, (std::vector<uint16_t>{4, 3, 22}));
    }
}

// A name bound by a Let scans as a symbol, 11, and as a field, 22, once its scope is over. In "Let
// ( [ x = 1 ] ; Abs ( x ) + x ) + x" the parenthesis closing Abs leaves the scope open and the one
// closing Let ends it, so only the last x is 22. The y = 1 inside Case is a comparison, not a
// definition, and y stays a field.
TEST_F(DBCalcScanTest, LetVariablesAreTrackedIgnoringCaseAndWidth) {
    const struct {
        std::u16string text;
        std::vector<uint16_t> names;  // the tokens of the names x, y, a, b, total, Total in order
    } cases[] = {
        {u"Let ( [ x = 1 ; y = x + 1 ] ; x + y )", {11, 11, 11, 11, 11}},
        {u"Let ( x = 2 ; x * x )", {11, 11, 11}},
        {u"Let ( [ x = 1 ] ; Abs ( x ) + x ) + x", {11, 11, 11, 22}},
        {u"Let ( [ x = Case ( y = 1 ; 2 ; 3 ) ] ; x )", {11, 22, 11}},
        {u"Let ( [ a = Let ( [ b = 1 ] ; b ) ] ; a + b )", {11, 11, 11, 11, 22}},
        {u"Let ( [ Total = 1 ] ; total + \uff34otal )", {11, 11, 11}},
        {u"Let ( a = Let ( b = 1 ; Case ( b ; 1 ) ) ; a ) + b", {11, 11, 11, 11, 22}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        std::vector<uint16_t> names;
        // Only names give 11 or 22 here, so dropping the other tokens leaves the names in order.
        // The name a is no field and is 11 whether bound or not; the ends of scopes show on x and
        // b.
        for (const Tok& t : Scan(c.text, {.keepUnknown = true, .withLet = true}))
            if (t.token == 11 || t.token == 22) names.push_back(t.token);
        EXPECT_EQ(names, c.names);
    }
}

TEST_F(DBCalcScanTest, NameTablesFindEveryRowAndMatchWithoutCase) {
    // Every display name of the strings maps back to its opcode.
    const Text empty;
    DBCalcScan scanner(mUser->GetLocale(), nullptr, &empty);
    scanner.SetGetParameterNames(true);
    int rows = 0;
    // Pairs a string group with the opcode of its id 0; in group 142, for example, id 1 stands for
    // opcode 3201.
    for (const auto& [group, base] : {std::pair<unsigned long, uint16_t>{130, 0}, {140, 2300}, {141, 2900}, {142, 3200}}) {
        for (uint16_t id = 0; id < 300; ++id) {
            const unistring name = DBResource::GetResourceString(group, id, 1);
            // Ids are not contiguous, so gaps are passed over and only the strings found are
            // counted.
            if (name.empty()) continue;
            ++rows;
            const uint16_t opcode = uint16_t(base + id);
            // True for names scanned bare: opcodes 30 to 33, which include the words not (30) and
            // and (31), and functions that take no arguments. Arity is asked only for argument
            // counts below 7. The other names get the "(" that opens a call.
            const bool zeroArg = (opcode >= 30 && opcode <= 33) ||
                                 (DBCalcSolver::GetNumberOfArgs(opcode) < 7 &&
                                  DBCalcSolver::Arity(DBCalcSolver::GetNumberOfArgs(opcode)) == 0);
            unistring lower(name);
            // Looked up in lower case, so a table that minded case would fail here.
            lower.Lowercase(0);
            const Text call(lower + U(zeroArg ? u"" : u"("));
            // One scanner is pointed at text after text instead of being built anew for each.
            scanner.InitializeScanner(&call);
            scanner.SetGetParameterNames(true);
            DBCalc* node = nullptr;
            DBScanError error;
            EXPECT_EQ(scanner.GetToken(node, error, mInvoices, nullptr, nullptr), opcode)
                << CatalogTest::Std(name) << " " << error.GetCode();
            delete node;
        }
    }
    // One addend for each group, in the order of the loop, 175 in all. Without this count the loop
    // would pass even if no string were found.
    EXPECT_EQ(rows, 168 + 2 + 1 + 4);
    // Get's parameter names are string ids 1 to 96 offset by 1000: CurrentDate, scanned as 1002
    // above, is id 2.
    for (uint16_t selector = 1001; selector <= 1096; ++selector) {
        const unistring name = DBResource::GetResourceString(131, selector - 1000, 1);
        ASSERT_FALSE(name.empty()) << selector;
        const Text text(name);
        scanner.InitializeScanner(&text);
        scanner.SetGetParameterNames(true);
        DBCalc* node = nullptr;
        DBScanError error;
        EXPECT_EQ(scanner.GetToken(node, error, mInvoices, nullptr, nullptr), selector) << CatalogTest::Std(name);
        delete node;
    }
}

// In "GetAs" the entry Get does match the first three letters, but an identifier character follows
// and so nothing is found; in "Get (x)" a space follows and the length is 3. Of Get and GetAsText,
// the longer wins when the text holds it whole.
TEST(DBStrMap, FindPrefixTakesTheLongestNameAtAWordBoundary) {
    DBStrMap<unsigned short> map;
    for (const auto& [name, value] : {std::pair{u"Get", 1}, {u"GetAsText", 2}, {u"Abs", 3}, {u"get", 4}})
        map.Add(U(name), uint16_t(value));
    const struct {
        std::u16string text;
        bool found;
        unsigned long length;
        unsigned short value;
    } cases[] = {
        {u"GetAsText(x)", true, 9, 2}, {u"getastext", true, 9, 2}, {u"Get (x)", true, 3, 1},
        {u"GetAs", false, 0, 0},       {u"Getter", false, 0, 0},   {u"abs", true, 3, 3},
        {u"Ab", false, 0, 0},          {u"", false, 0, 0},         {u"Get\tx", true, 3, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        unsigned long length = 0;
        unsigned short value = 0;
        // The map takes unsigned short units while the literals are char16_t, hence the cast.
        EXPECT_EQ(map.FindPrefix(reinterpret_cast<const unsigned short*>(c.text.data()), c.text.size(), length, value,
                                 &DBCalcScan::IsIdentifierChar),
                  c.found);
        // Length and value are compared only on a match.
        if (c.found) {
            EXPECT_EQ(length, c.length);
            // Equal names keep both entries; a lookup gives one of them.
            EXPECT_TRUE(value == c.value || (c.value == 1 && value == 4));
        }
    }
    unsigned short value = 0;
    // Find wants the whole name, in any case: one letter short, as in GetAsTex, is not found.
    EXPECT_TRUE(map.Find(U(u"GETASTEXT"), value));
    EXPECT_EQ(value, 2);
    EXPECT_FALSE(map.Find(U(u"GetAsTex"), value));
    // The entries stay sorted without case.
    for (long i = 1; i < map.Size(); ++i)
        EXPECT_LE(map[i - 1].mName.CaseInsensitiveCompare(map[i].mName, 0), 0);
}

// A callback that leaves its result alone; scanning only needs the function to be registered and
// does not run it.
DBError Twice(int16_t, const DBExpressionEnv&, const DBDataVect&, DBData&) { return 0; }

// Wraps the assignment from KUnknown so that such a key can be written as an argument; it is the
// context of the scans that use no occurrence.
HBSerialKey<5> KUnknownSerialForTest() {
    HBSerialKey<5> key;
    key = KUnknown;
    return key;
}

// Plug-in functions are keyed by plug-in id and function id. A second name for a taken pair is
// refused with 1210, and a negative minimum or a minimum above the maximum, such as 3 and 2, with
// 14.
TEST_F(DBCalcScanTest, PluginFunctionsRegisterAndUnregister) {
    const QuadChar id("PLUG");
    DBPluginCallback callback = &Twice;
    EXPECT_EQ(DBCalcScan::RegisterExternalFunction(id, 1, U(u"Twice"), U(u"Twice ( x )"), 0, 2, 0, callback, true), 0);
    EXPECT_EQ(DBCalcScan::RegisterExternalFunction(id, 1, U(u"Again"), U(u""), 0, 2, 0, callback, true), 1210);
    EXPECT_EQ(DBCalcScan::RegisterExternalFunction(id, 2, U(u"Bad"), U(u""), -1, 2, 0, callback, true), 14);
    EXPECT_EQ(DBCalcScan::RegisterExternalFunction(id, 2, U(u"Bad"), U(u""), 3, 2, 0, callback, true), 14);
    EXPECT_EQ(DBCalcScan::RegisterExternalFunction(DBCalcScan::kDesignFunctionsId, 5, U(u"Design"), U(u""), 1, 1, 0,
                                                   callback, true),
              0);
    // Under kDesignFunctionsId a taken function id is accepted again, and the scan of DesignToo
    // below shows the new name in force.
    EXPECT_EQ(DBCalcScan::RegisterExternalFunction(DBCalcScan::kDesignFunctionsId, 5, U(u"DesignToo"), U(u""), 1, 1,
                                                   0, callback, true),
              0);
    EXPECT_TRUE(DBCalcScan::IsRegisteredExternalFunction(id, 1));
    // Found as a call and as a bare name.
    EXPECT_EQ(Scan(u"twice(1)")[0].token, 29);
    EXPECT_EQ(Scan(u"twice")[0].token, 29);
    EXPECT_EQ(Scan(u"DesignToo(1)")[0].token, 29);
    EXPECT_EQ(DBCalcScan::UnRegisterExternalFunction(id, 1), 0);
    // Removing a function twice, or one that was not registered, gives 1208 and is otherwise
    // harmless to the caller.
    EXPECT_EQ(DBCalcScan::UnRegisterExternalFunction(id, 1), 1208);
    EXPECT_EQ(DBCalcScan::UnRegisterExternalFunction(id, 9), 1208);
    EXPECT_FALSE(DBCalcScan::IsRegisteredExternalFunction(id, 1));
    // With the function gone the parenthesis decides the error: a call is an unknown function,
    // 1208, a bare word an unknown field, 102.
    EXPECT_EQ(Scan(u"twice(1)")[0].code, 1208);
    EXPECT_EQ(Scan(u"twice")[0].code, 102);
}

// A host scans guests' formulas on broker threads while plug-ins come and go.
TEST_F(DBCalcScanTest, ScannersOnFourThreadsWhileAPluginRegisters) {
    const QuadChar id("THRD");
    DBPluginCallback callback = &Twice;
    // Declared ahead of the threads, which capture these by reference; the join at the end keeps
    // them alive for as long as they are used.
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0}, scans{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            const Text text(U(u"Twice(1) + Abs(2) and Now * PatternCount(\"a\";\"b\")"));
            while (!stop.load()) {
                // Each thread has its own text and scanner, so what the threads share is the
                // static tables that the main loop keeps changing.
                DBCalcScan scanner(Locale(Locale::kEnglish), nullptr, &text);
                // Reads on past error tokens, which occur whenever Twice or Now happens to be
                // unregistered at that moment, until the end token.
                for (;;) {
                    DBCalc* node = nullptr;
                    DBScanError error;
                    const uint16_t token = scanner.GetToken(node, error, KUnknownSerialForTest(), nullptr, nullptr);
                    if (token == 29) calls.fetch_add(1);
                    // Freed before the end test, so the last pass releases its node too.
                    delete node;
                    if (token == DBCalcScan::kEndToken) break;
                }
                scans.fetch_add(1);
            }
        });
    }
    // Runs at least 200 rounds and goes on until 40 scans are done, so that registering really
    // overlaps with scanning even if the threads start late.
    for (int i = 0; i < 200 || scans.load() < 40; ++i) {
        DBCalcScan::RegisterExternalFunction(id, 1, U(u"Twice"), U(u"Twice ( x )"), 1, 1, 0, callback, true);
        DBCalcScan::RegisterExternalFunction(id, 2, U(u"Now"), U(u"Now"), 0, 0, 0, callback, false);
        // Holds at this point in every round because only this thread registers and removes the
        // functions.
        EXPECT_TRUE(DBCalcScan::IsRegisteredExternalFunction(id, 1));
        DBCalcScan::UnRegisterExternalFunction(id, 1);
        DBCalcScan::UnRegisterExternalFunction(id, 2);
    }
    // The threads leave their loops only once this is set, and they have to be joined before the
    // vector is destroyed, since destroying a joinable std::thread ends the program.
    stop = true;
    for (std::thread& thread : threads) thread.join();
    EXPECT_GE(scans.load(), 40);
    EXPECT_FALSE(DBCalcScan::IsRegisteredExternalFunction(id, 1));
}

// Custom functions belong to the scanner they were added to and scan as token 27, with a call or,
// for one without parameters, as a bare word. Once removed, the same texts give the error token 2.
TEST_F(DBCalcScanTest, CustomFunctionsAndTheNameRules) {
    const Text empty;
    DBCalcScan scanner(mUser->GetLocale(), mUser->GetTableAliasCatalog(), &empty);
    const HBSerialKey<5> withArgs(7), without(8);
    scanner.AddCustomFunction(U(u"Double"), withArgs, 1);
    scanner.AddCustomFunction(U(u"Today2"), without, 0);
    uint16_t arity = 0;
    ASSERT_TRUE(scanner.GetCustomFunctionArity(withArgs, arity));
    EXPECT_EQ(arity, 1);
    // Gives the first token of a text on the shared scanner, which keeps its custom functions from
    // one text to the next.
    const auto tokenOf = [&](const char16_t* text) {
        const Text source(U(text));
        scanner.InitializeScanner(&source);
        DBCalc* node = nullptr;
        DBScanError error;
        const uint16_t token = scanner.GetToken(node, error, mInvoices, nullptr, nullptr);
        delete node;
        return token;
    };
    EXPECT_EQ(tokenOf(u"double(1)"), 27);
    EXPECT_EQ(tokenOf(u"Today2"), 27);
    // valid is the name's form alone, asked of a static method; field also asks whether a formula
    // could read the bare name as a field. So Pi and Today2, which are complete without arguments,
    // are refused as fields, while Double, which needs an argument list, is allowed. "a and b" is
    // refused for its operator word.
    const struct {
        std::u16string name;
        bool valid;
        bool field;
    } rules[] = {
        {u"Total", true, true},      {u"Unit Price", true, true}, {u"1st", false, false},  {u".5x", false, false},
        {u"a::b", false, false},     {u"a:b", true, true},        {u"$x", false, false},   {u" x", false, false},
        {u"x ", false, false},       {u"a and b", true, false},   {u"Pi", true, false},    {u"Today2", true, false},
        {u"Double", true, true},     {u"a[1]", false, false},     {u"", false, false},     {u"\u00b2x", false, false},
    };
    for (const auto& r : rules) {
        SCOPED_TRACE(std::string(r.name.begin(), r.name.end()));
        EXPECT_EQ(DBCalcScan::IsValidName(U(r.name)), r.valid);
        EXPECT_EQ(scanner.ValidFieldName(U(r.name)), r.field);
    }
    scanner.RemoveCustomFunction(withArgs);
    scanner.RemoveCustomFunction(without);
    // The arity lookup reports a removed key by returning false.
    EXPECT_FALSE(scanner.GetCustomFunctionArity(withArgs, arity));
    EXPECT_EQ(tokenOf(u"double(1)"), 2);
    EXPECT_EQ(tokenOf(u"Today2"), 2);

    // The inner closing brace makes this fail: the content would not be one bracketed name. On
    // success, as with Unit Price below, the string is changed in place.
    unistring quoted = U(u"${a}b}");
    EXPECT_FALSE(DBCalcScan::RemoveBrackets(quoted));
    quoted = U(u"${Unit Price}");
    EXPECT_TRUE(DBCalcScan::RemoveBrackets(quoted));
    EXPECT_EQ(quoted, U(u"Unit Price"));

    // A custom function may not take a built-in name nor an operator word.
    DBFunction function(*mUser->GetFunctionCatalog(), KNull);
    // Case does not matter, as Sum and sum show, and an operator word counts anywhere in the name,
    // as in "x or y".
    for (const char16_t* name : {u"Sum", u"and", u"sum", u"Pi", u"x or y"})
        EXPECT_EQ(function.ValidateName(U(name)), DBFunction::kInvalidCalculationName);
    // Merely beginning with a built-in name is allowed.
    EXPECT_EQ(function.ValidateName(U(u"Summary")), 0);
}

// A scan error travels inside a DBError: Set attaches it with its range, and Retrieve copies code,
// start and end back out. Made from a code alone, it has the range 0 to 0.
TEST(DBScanError, CarriesItsRangeOnAnError) {
    DBScanError made(1206);
    EXPECT_EQ(made.GetCode(), 1206);
    EXPECT_EQ(made.mStart, 0);
    EXPECT_EQ(made.mEnd, 0);
    DBScanError scan(0);
    scan.SetScanError(1205, 3, 9);
    DBError error;
    error.Set(scan);
    EXPECT_EQ(error.Code(), 1205);
    DBScanError back(0);
    ASSERT_TRUE(back.Retrieve(error));
    EXPECT_EQ(back.GetCode(), 1205);
    EXPECT_EQ(back.mStart, 3);
    EXPECT_EQ(back.mEnd, 9);
    // Nothing attached, or another kind: unchanged.
    DBScanError untouched(0);
    // Filled with values of its own first, so that a Retrieve that wrongly wrote to it would show
    // in the last checks.
    untouched.SetScanError(7, 1, 2);
    EXPECT_FALSE(untouched.Retrieve(DBError(5)));
    // Attached in the same way as a scan error but of another type, which Retrieve has to tell
    // apart.
    ErrorDetail detail(20);
    DBError other;
    other.Set(detail);
    EXPECT_FALSE(untouched.Retrieve(other));
    EXPECT_EQ(untouched.mStart, 1);
    EXPECT_EQ(untouched.mEnd, 2);
}

}  // namespace
}  // namespace Quarn
