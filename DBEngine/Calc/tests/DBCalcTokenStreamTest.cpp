// The token stream and the un-tokenizer over a small file: golden streams typed from the
// stored format, text that comes back exactly, names that changed or went, field use, and
// script variables inside a text.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "DBEngine/Calc/DBCalcNodes.h"
#include "DBEngine/Calc/DBCalcScan.h"
#include "DBEngine/Calc/DBCalcSolver.h"
#include "DBEngine/Calc/DBDataArg.h"
#include "DBEngine/Calc/DBUnTokenizeFunctor.h"
#include "DBEngine/Calc/tests/CalcSchemaSupport.h"
#include "DBEngine/Catalogs/DBMemberName.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Schema/DBSchema.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Schema/tests/SchemaTestSupport.h"
#include "DBEngine/Sessions/DBResource.h"
#include "DBEngine/Sessions/DBVarMap.h"
#include "DBEngine/Values/DBData.h"
#include "DBEngine/Values/tests/ValueTestSupport.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/Text.h"

namespace Quarn {
namespace {

using CalcTest::MakeOccurrence;

using ValueTest::U;
using Bytes = std::string;

// Takes the digits two at a time and skips spaces, so grouping is free: "00000001" and "00 00 00
// 01" both give four bytes. A single digit left at the end stays in pending and is dropped. The
// digits must be hex, since std::stoi throws when a pair does not start with one.
Bytes Hex(const char* digits) {
    Bytes out;
    std::string pending;
    for (const char* p = digits; *p; ++p) {
        if (*p == ' ') continue;
        pending += *p;
        if (pending.size() == 2) {
            out.push_back(static_cast<char>(std::stoi(pending, nullptr, 16)));
            pending.clear();
        }
    }
    return out;
}

// The reverse of Hex, in one fixed layout: upper-case pairs with one space between them and none
// at the end. Walking the bytes as unsigned char matters, because a negative char would be widened
// and print as FFFFFF9B instead of 9B. The buffer holds two digits, the space and the terminator.
std::string ToHex(const Bytes& bytes) {
    std::string out;
    char buffer[4];
    for (unsigned char c : bytes) {
        std::snprintf(buffer, sizeof buffer, "%02X ", c);
        out += buffer;
    }
    if (!out.empty()) out.pop_back();
    return out;
}

// Copies the whole text out as UTF-16 units, so that results can be compared with u"" literals by
// plain string equality.
std::u16string Units(const Text& text) {
    unistring units;
    text.GetTextBuffer().Get(units, 0, text.GetLength());
    return std::u16string(units.begin(), units.end());
}

std::string Narrow(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) {
        if (c < 128) {
            out += char(c);
        } else {
            char buffer[12];
            std::snprintf(buffer, sizeof buffer, "\\u%04X", unsigned(c));
            out += buffer;
        }
    }
    return out;
}

// Fetches the expected wording from the string resource instead of repeating it here, so the tests
// hold whatever the resource says. The resource must be open, which SetUp sees to.
std::u16string ResourceText(unsigned long id) {
    const unistring text = DBResource::GetResourceString(129, id, 1);
    return std::u16string(text.begin(), text.end());
}

// A plug-in body that reports success and leaves its result alone. It is enough here because the
// tests tokenize, un-tokenize and search calls to it, and do not evaluate them.
DBError NoResult(int16_t, const DBExpressionEnv&, const DBDataVect&, DBData&) { return 0; }

// The occurrences Invoices and Sales with a few fields, and the engine strings open.
class DBCalcTokenStreamTest : public SchemaTest::SchemaFile {
protected:
    // The order counts: the base class comes first because mUser is needed below, and the scanner
    // is set up only after the engine strings are open. UnSetup before Setup makes each test begin
    // with newly built scanner tables. Occurrences and fields are made in one schema and committed
    // together, so the tests see them through mUser.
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
        mInvoices = MakeOccurrence(schema, "Invoices", kInvoiceTable);
        mSales = MakeOccurrence(schema, "Sales", kSalesTable);
        for (const char* name : {"Total", "Unit Price", "x", "y"}) mFields[name] = MakeField(schema, kInvoiceTable, name);
        mFields["Net"] = MakeField(schema, kSalesTable, "Net");
        ASSERT_EQ(schema.Commit(nullptr), 0);
    }
    // Undoes SetUp in reverse: the scanner, then the strings, then the file of the base class.
    void TearDown() override {
        DBCalcScan::UnSetup();
        DBResource::CloseResource();
        SchemaTest::SchemaFile::TearDown();
    }

    // Adds a normal field to a table and returns its key, or KUnknown if the table has no field
    // catalog. The first field of a table may find no catalog stored yet, so it is created and
    // opened on demand, while later calls reuse it. Failures are reported with EXPECT because
    // ASSERT can only be used in a function returning void.
    HBSerialKey<5> MakeField(DBSchema& schema, const HBSerialKey<5>& table, const char* name) {
        DBFieldCatalog* fields = schema.GetFieldCatalog(table, false);
        HBSerialKey<5> key;
        key = KUnknown;
        if (!fields) return key;
        if (!fields->Exists()) {
            EXPECT_EQ(fields->Create(), 0);
        }
        if (!fields->IsOpen()) {
            EXPECT_EQ(fields->Open(), 0);
        }
        // KNull stands in for a key because the field does not exist yet. The key is read from the
        // field after its commit and is what the streams refer to later.
        DBField field(*fields, KNull);
        EXPECT_EQ(field.Create(nullptr), 0);
        EXPECT_EQ(field.SetName(CatalogTest::Text(name)), 0) << name;
        field.SetFieldType(DBField::kNormal);
        field.SetDataType(DBDataType(2));
        EXPECT_EQ(field.Commit(true, nullptr), 0);
        key = field.GetKey();
        return key;
    }
    // Renames through a schema of its own and commits it, so the new name is stored before the
    // next UnTokenize. The field keeps its key, which is why older streams still find it. An
    // ASSERT that fails here leaves only this helper, and the calling test runs on.
    void RenameField(const HBSerialKey<5>& table, const HBSerialKey<5>& key, const char16_t* name) {
        DBSchema schema(*mUser);
        ASSERT_EQ(schema.Open(), 0);
        DBFieldCatalog* fields = schema.GetFieldCatalog(table, false);
        ASSERT_TRUE(fields);
        if (!fields->IsOpen()) {
            ASSERT_EQ(fields->Open(), 0);
        }
        DBField field(*fields, key);
        ASSERT_EQ(field.Open(), 0);
        // A name that formulas must bracket is stored with a warning.
        ASSERT_TRUE(DBMemberName::IsStorableName(field.SetName(U(name))));
        ASSERT_EQ(field.Commit(true, nullptr), 0);
        const DBError committed = schema.Commit(nullptr);
        ASSERT_TRUE(committed == 0 || committed == 3) << committed;
        // The user keeps a field catalog of its own. Its cached data is dropped so that the next
        // lookup sees the new name and not the old one.
        if (RefCountedObjPtr<DBFieldCatalog> cached = mUser->GetFieldCatalog(table)) cached->ClearCachedData();
    }

    const Locale& English() const { return mUser->GetLocale(); }

    // Builds a new scanner for each call and gives it the functions in mCustom, so a test changes
    // what the scanner knows by editing that map. Names without a qualifier are looked up in
    // mInvoices: "Total" works alone, while "Net" needs "Sales::". The bytes written so far are
    // returned even after an error, so a caller that cares must pass error.
    Bytes Tokenize(const std::u16string& source, DBError* error = nullptr, const Locale* locale = nullptr) {
        const Text text(U(source));
        DBCalcScan scanner(locale ? *locale : English(), mUser->GetTableAliasCatalog(), nullptr,
                           DBCalcScan::kAllowUnrelatedFields);
        for (const auto& [name, key] : mCustom) scanner.AddCustomFunction(U(name), key, 1);
        StringSwapStream out;
        const DBError result = scanner.Tokenize(out, &text, mInvoices);
        if (error) *error = result;
        return out.str();
    }
    // Reads a stream back with a scanner that shares nothing with the one that wrote it, so the
    // text can come only from the bytes, the locale, mCustom and the catalog. With withCatalog
    // false the scanner gets no table alias catalog. The reader is given pointers into stream,
    // which has to stay alive during the call.
    std::u16string UnTokenize(const Bytes& stream, DBError* error = nullptr, const Locale* locale = nullptr,
                              bool withCatalog = true) {
        DBCalcScan scanner(locale ? *locale : English(), withCatalog ? mUser->GetTableAliasCatalog() : nullptr,
                           nullptr);
        for (const auto& [name, key] : mCustom) scanner.AddCustomFunction(U(name), key, 1);
        BufferSwapIStream in(stream.data(), stream.data() + stream.size());
        Text text;
        const DBError result = scanner.UnTokenize(text, in);
        if (error) *error = result;
        return Units(text);
    }
    // Lets DBFieldSpec write itself, so the expected streams do not fix how keys are encoded. The
    // table argument is an occurrence key such as mInvoices, not the key of the base table.
    std::string FieldSpecHex(const HBSerialKey<5>& table, const HBSerialKey<5>& field) {
        StringSwapStream out;
        DBFieldSpec(table, field, 1).Write(out);
        return ToHex(out.str());
    }

    static HBSerialKey<5> Table(uint64_t value) { return HBSerialKey<5>(value); }
    const HBSerialKey<5> kInvoiceTable = Table(0x80);
    const HBSerialKey<5> kSalesTable = Table(0x81);
    // Keys of the occurrences, which are distinct from the table keys above. Field references in a
    // stream carry these.
    HBSerialKey<5> mInvoices, mSales;
    // Keyed by field name alone, so a name may be used in one table only. Looking up a name that
    // SetUp did not add would quietly insert a default key.
    std::map<std::string, HBSerialKey<5>> mFields;
    // The custom functions known to the next scanner, by name. Both Tokenize and UnTokenize read
    // it on each call.
    std::map<std::u16string, HBSerialKey<5>> mCustom;
};

// Fixes the stored format byte by byte, because files already written depend on it. The two Get
// rows show that spaces are part of the stream: the tight form takes five bytes and the spaced one
// far more.
TEST_F(DBCalcTokenStreamTest, TextsTokenizeToTheirStoredBytes) {
    const struct {
        std::u16string text;
        std::string hex;
    } cases[] = {
        {u"", ""},
        {u"Get ( FileName )", "9B 0C 13 01 7A 00 04 0C 13 01 7A 00 9C 05 0C 13 01 7A 00 05"},
        {u"Get(FileName)", "9B 04 9C 05 05"},
        {u"GetFieldName(\"a\")", "FB 01 04 13 01 3B 00 05"},
        {u"\"abc\"", "13 03 3B 38 39 00"},
        {u"\"a\rb\"", "13 03 3B 41 32 DE 38 00"},
        {u"/* x */", "0D 13 03 7A 22 7A 00"},
        {u"// x\r", "0E 13 03 7A 22 57 00"},
        {u"foo", "0B 03 3C 35 35 00 00"},
        {u"$v", "1A 02 7E 2C"},
        {u"If(1<>2;\u00b6)", "4B 04 10 02 00 01 00 10 00000001 00000000 00000000 00 20 45"
                              " 10 02 00 01 00 10 00000002 00000000 00000000 00 20 03 24 05"},
    };
    // The error starts at -5, a value no row expects, so the check for 0 proves that a result was
    // written. Passing the typed digits through Hex and ToHex brings groups such as "00000001" to
    // the same layout as the actual bytes.
    for (const auto& c : cases) {
        DBError error = -5;
        EXPECT_EQ(ToHex(Tokenize(c.text, &error)), ToHex(Hex(c.hex.c_str()))) << Narrow(c.text);
        EXPECT_EQ(error, 0) << Narrow(c.text);
    }
    // A field reference: its flags and its field spec; unqualified, of the context occurrence.
    EXPECT_EQ(ToHex(Tokenize(u"Total")), "16 00 " + FieldSpecHex(mInvoices, mFields["Total"]));
    // Compared with the line above, the second byte turns from 00 to 04 because the name is
    // qualified, and the spec names the Sales occurrence instead of the context one.
    EXPECT_EQ(ToHex(Tokenize(u"Sales::Net")), "16 04 " + FieldSpecHex(mSales, mFields["Net"]));
    // A number keeps its value and its format word.
    const Bytes number = Tokenize(u"1.50");
    // The expected bytes are put together from the opcode, the form FixPt writes for itself and
    // the format word 00 20. The opcode is decimal 16, which is the 10 in the hex of the If row,
    // not the 16 that opens a field reference.
    FixPt value(FixPt::kMinPrecision);
    value.Set("1.50", 4, English());
    StringSwapStream expected;
    expected.PutSwapped(uint8_t(16));
    value.WriteAsPolish(expected);
    EXPECT_EQ(ToHex(number), ToHex(expected.str() + Hex("00 20")));
    // Only the last two bytes are compared. They are the format word, which is 00 40 for a number
    // typed with an exponent and 00 20 for 1.50.
    EXPECT_EQ(ToHex(Tokenize(u"1E2").substr(Tokenize(u"1E2").size() - 2)), "00 40");
    // A text that does not scan.
    DBError error = 0;
    // The quote is never closed, so the scan fails. The bytes are ignored and only the code is
    // checked.
    Tokenize(u"1 + \"open", &error);
    EXPECT_EQ(error, 1200);
}

// Follows one stream while the functions it calls are known and after they are gone. Both must be
// registered before Tokenize runs, or the names would not scan as functions.
TEST_F(DBCalcTokenStreamTest, PluginAndCustomFunctionTokens) {
    DBPluginCallback callback = &NoResult;
    ASSERT_EQ(DBCalcScan::RegisterExternalFunction(QuadChar("TKNS"), 3, U(u"Twice"), U(u"Twice ( x )"), 1, 1, 0,
                                                   callback, true),
              0);
    mCustom[u"Double"] = Table(0x91);
    const Bytes stream = Tokenize(u"Twice(1)&Double(2)");
    // 54 4B 4E 53 are the ASCII codes of TKNS, and 00 03 is the function id 3, both as given at
    // registration. The stream therefore names a plug-in function by its owner and id and not by
    // the word "Twice".
    const Bytes plugin = Hex("1D 00 00 15 54 4B 4E 53 00 03");
    ASSERT_GE(stream.size(), plugin.size());
    EXPECT_EQ(ToHex(stream.substr(0, plugin.size())), ToHex(plugin));
    // This token follows the first call and the "&", so it is searched for instead of being
    // expected at a fixed offset.
    EXPECT_NE(ToHex(stream).find("1B 14 03 02 80 11 04"), std::string::npos) << ToHex(stream);
    EXPECT_EQ(UnTokenize(stream), u"Twice(1)&Double(2)");
    // A plug-in no longer registered and a custom function no longer in the file.
    DBCalcScan::UnRegisterExternalFunction(QuadChar("TKNS"), 3);
    const std::map<std::u16string, HBSerialKey<5>> custom = mCustom;
    // Emptying the map is enough to make the function unknown, since UnTokenize fills its scanner
    // from it. The names are replaced by the resource text while the arguments and the operator
    // stay.
    mCustom.clear();
    EXPECT_EQ(UnTokenize(stream), ResourceText(59) + u"(1)&" + ResourceText(59) + u"(2)");
    // Without a file user (so without full access) a missing custom function has its own text.
    EXPECT_EQ(UnTokenize(stream, nullptr, nullptr, false), ResourceText(59) + u"(1)&" + ResourceText(93) + u"(2)");
}

// Each text must survive the round trip unchanged, including its tabs, line breaks, nested
// comments and the spelling of its operators: "<>" must not turn into "≠", nor "2.0e+3" into 2000.
TEST_F(DBCalcTokenStreamTest, TextComesBackExactly) {
    const std::u16string texts[] = {
        u"1 + 2",
        u"  Total\t*\r\n(1 - Unit Price) ",
        u"If ( x \u2260 y ; \"a\" ; \"b\" )",
        u"x <> y and x \u2264 3 or y >= 4",
        u"/* a /* nested */ comment */ Total // to the end\r1",
        u"\"a\u00b6b\" & \u00b6 & \"\\\"q\\\"\"",
        u"\"typed\rbreak\"",
        u"Let ( [ a = 1 ; b = a + x ] ; a & b )",
        u"Sum ( Total ; Sales::Net ; 3 )",
        u"Case ( x = 1 ; \"one\" ; x = 2 ; \"two\" ; \"many\" )",
        u"Get ( FileName ) & $v & $$w",
        u"GetFieldName ( Total )",
        u"undefinedName + ${Unit Price}",
        u"-1.5 + 2.0e+3 + .25",
    };
    for (const std::u16string& text : texts) {
        DBError error = -5;
        const Bytes stream = Tokenize(text, &error);
        EXPECT_EQ(error, 0) << Narrow(text);
        // This call also overwrites error, so the check after it is about reading the stream and
        // the one before it about writing it.
        EXPECT_EQ(Narrow(UnTokenize(stream, &error)), Narrow(text));
        EXPECT_EQ(error, 0) << Narrow(text);
    }
    // "=" with a combining long solidus overlay is "≠", and comes back so.
    EXPECT_EQ(UnTokenize(Tokenize(u"1 =\u0338 2")), u"1 \u2260 2");
    // The separator comes back as ";" whatever the locale writes.
    const Locale german(Locale::kGerman);
    // In German the comma is the decimal separator, so "1,5" is one number and Sum gets two
    // arguments.
    EXPECT_EQ(Narrow(UnTokenize(Tokenize(u"Sum ( 1,5 ; 2 )", nullptr, &german), nullptr, &german)),
              "Sum ( 1,5 ; 2 )");
    // A number is shown with the decimal separator of the locale it is read in.
    EXPECT_EQ(Narrow(UnTokenize(Tokenize(u"1.5 + 2"), nullptr, &german)), "1,5 + 2");
    // The opposite direction, with English as the default for reading. Together with the line
    // above it shows that the stream keeps no trace of the separator that was typed.
    EXPECT_EQ(Narrow(UnTokenize(Tokenize(u"1,5 + 2", nullptr, &german))), "1.5 + 2");
}

// The stream is made once and then only read. It holds keys, so each difference in the text comes
// from the present state of the file.
TEST_F(DBCalcTokenStreamTest, NamesThatChangedOrWentAreShownAsTheyAreNow) {
    const Bytes stream = Tokenize(u"Total + Sales::Net");
    RenameField(kInvoiceTable, mFields["Total"], u"Grand");
    EXPECT_EQ(UnTokenize(stream), u"Grand + Sales::Net");
    // Written plainly, a-b would read as a subtraction, so the name has to come back in ${ }.
    RenameField(kInvoiceTable, mFields["Total"], u"a-b");
    EXPECT_EQ(UnTokenize(stream), u"${a-b} + Sales::Net");
    // A field that is gone, and a qualified reference whose occurrence is gone.
    const HBSerialKey<5> goneField = SchemaTest::Key(0x7777);
    const HBSerialKey<5> goneOccurrence = SchemaTest::Key(0x6666);
    // Built by hand, because Tokenize cannot produce a reference to a field that does not exist.
    const Bytes gone = Hex(("16 00 " + FieldSpecHex(mInvoices, goneField)).c_str());
    EXPECT_EQ(UnTokenize(gone), ResourceText(57));
    const Bytes goneQualified = Hex(("16 04 " + FieldSpecHex(goneOccurrence, mFields["Net"])).c_str());
    // Net still exists, but it can only be reached through its occurrence. With that gone, both
    // halves are replaced.
    EXPECT_EQ(UnTokenize(goneQualified), ResourceText(56) + u"::" + ResourceText(57));
    // Flags above 7 count as 7: both names in brackets.
    const Bytes bracketed = Hex(("16 FF " + FieldSpecHex(mSales, mFields["Net"])).c_str());
    // Neither name needs brackets for its own sake, so they can only come from the flags.
    EXPECT_EQ(UnTokenize(bracketed), u"${Sales}::${Net}");
    // Without a catalog nothing can be named.
    EXPECT_EQ(UnTokenize(stream, nullptr, nullptr, false), u" + ");
}

TEST_F(DBCalcTokenStreamTest, StoredScanErrorsAndDamagedStreams) {
    DBError error = -5;
    // The text read before the stored error is kept, and the error comes back as the result of the
    // call.
    EXPECT_EQ(UnTokenize(Hex("04 02 05"), &error), u"(");
    EXPECT_EQ(error, 1218);
    // Unknown opcodes and Get selectors are shown with the text for an undefined name.
    EXPECT_EQ(UnTokenize(Hex("40 9C 7F"), &error), ResourceText(59) + ResourceText(59));
    EXPECT_EQ(error, 0);
    // A record cut short produces no piece and ends the text.
    EXPECT_EQ(UnTokenize(Hex("04 13 05 3B"), &error), u"(");
    EXPECT_EQ(error, 0);
    // Here the cut falls inside the field spec of a reference, so there is nothing to show and no
    // error.
    EXPECT_EQ(UnTokenize(Hex("16 00 03 02"), &error), u"");
    EXPECT_EQ(error, 0);
}

// Each row asks whether a formula refers to a field through one of the listed occurrences.
// KUnknown as the field stands for any field, so "x & y" counts for Invoices but not for Sales.
// One matching occurrence in the list is enough. Names inside strings and comments do not count.
TEST_F(DBCalcTokenStreamTest, UsesFieldFindsReferencesThroughTheOccurrences) {
    const HBSerialKey<5> total = mFields["Total"];
    const HBSerialKey<5> net = mFields["Net"];
    HBSerialKey<5> unknown;
    unknown = KUnknown;
    const struct {
        std::u16string text;
        std::vector<HBSerialKey<5>> tables;
        HBSerialKey<5> field;
        bool uses;
    } cases[] = {
        {u"Total + 1", {mInvoices}, total, true},
        {u"Total + 1", {mSales}, total, false},
        {u"Sales::Net", {mInvoices, mSales}, net, true},
        {u"Sales::Net", {mInvoices}, net, false},
        {u"\"Total\" & /* Total */ 1.5 // Total", {mInvoices}, unknown, false},
        {u"Get(FileName) & GetFieldName(\"a\") & $v", {mInvoices}, unknown, false},
        {u"x & y", {mInvoices}, unknown, true},
        {u"x & y", {mSales}, unknown, false},
        {u"Sum(1; 2) & Total", {mInvoices}, total, true},
    };
    for (const auto& c : cases) {
        const Bytes stream = Tokenize(c.text);
        BufferSwapIStream in(stream.data(), stream.data() + stream.size());
        DBPolishEnv env;
        EXPECT_EQ(DBCalcScan::UsesField(in, c.tables, c.field, env), c.uses) << Narrow(c.text);
    }
    // A stream of plug-in calls only.
    DBPluginCallback callback = &NoResult;
    ASSERT_EQ(DBCalcScan::RegisterExternalFunction(QuadChar("TKNU"), 1, U(u"Once"), U(u"Once ( x )"), 1, 1, 0,
                                                   callback, true),
              0);
    // Neither call has a field in its arguments, so the search must step over the whole plug-in
    // records without taking their bytes for references.
    const Bytes plugins = Tokenize(u"Once(\"a\") & Once(2)");
    BufferSwapIStream in(plugins.data(), plugins.data() + plugins.size());
    DBPolishEnv env;
    EXPECT_FALSE(DBCalcScan::UsesField(in, {mInvoices, mSales}, unknown, env));
    DBCalcScan::UnRegisterExternalFunction(QuadChar("TKNU"), 1);
}

// Checks where a variable name ends. In "$a$b;" the second dollar sign belongs to the name and the
// semicolon ends it, giving 4. In "x $name  " trailing spaces are left out, giving 5. In the last
// row the combining accent counts as a unit of its own: $, e, accent and x make 4.
TEST(DBCalcVariables, IsVariableFindsTheRun) {
    const struct {
        std::u16string text;
        unsigned long position;
        bool variable;
        unsigned long length;
    } cases[] = {
        {u"$a", 0, true, 2},
        {u"$$total + 1", 0, true, 7},
        {u"x $name  ", 2, true, 5},
        {u"$a$b;", 0, true, 4},
        {u"$", 0, false, 1},
        {u"$$ x", 0, true, 4},  // names may hold spaces
        {u"$  ", 0, false, 1},
        {u"a$", 0, false, 0},
        {u"\uFF04a", 0, true, 2},  // a full-width dollar sign
        {u"$e\u0301x)", 0, true, 4},
    };
    for (const auto& c : cases) {
        // Starts at 99 so that a call which leaves the length unset is noticed, also in the rows
        // where the answer is false.
        unsigned long length = 99;
        EXPECT_EQ(DBCalcScan::IsVariable(Text(U(c.text)), c.position, length), c.variable) << Narrow(c.text);
        EXPECT_EQ(length, c.length) << Narrow(c.text);
    }
}

// "$$g" has a different value in each map, so "global/one" proves that names with two dollar signs
// are looked up in the globals. In "$none and $a" the unknown name stays as typed and the walk
// still reaches $a. The return value tells whether anything was replaced.
TEST(DBCalcVariables, ExpandVariablesReplacesThoseWithValues) {
    DBVarMap globals, locals;
    // Names are stored with their dollar signs, just as they appear in a text.
    auto set = [](DBVarMap& map, const char16_t* name, const char16_t* value) {
        auto* data = new DBData(nullptr, nullptr, kDBText);
        data->SetAsText(Text(U(value)), Locale(Locale::kEnglish), kDBText);
        map.SetVariableValue(U(name), data);
    };
    set(locals, u"$a", u"one");
    set(locals, u"$b", u"$a");
    set(globals, u"$$g", u"global");
    set(locals, u"$$g", u"not this");
    const struct {
        std::u16string text;
        bool replaced;
        std::u16string result;
    } cases[] = {
        {u"", false, u""},
        {u"$a", true, u"one"},
        {u"x $a  ", true, u"x one  "},
        {u"$a  b", false, u"$a  b"},  // the name "$a  b" has no value
        {u"$$g/$a", true, u"global/one"},
        {u"$b", true, u"$a"},  // the inserted text is not expanded again
        {u"$", false, u"$"},
        {u"$none and $a", true, u"$none and one"},
        {u"no variables", false, u"no variables"},
    };
    for (const auto& c : cases) {
        Text text(U(c.text));
        EXPECT_EQ(DBCalcScan::ExpandVariables(text, globals, locals), c.replaced) << Narrow(c.text);
        EXPECT_EQ(Narrow(Units(text)), Narrow(c.result));
    }
}

}  // namespace
}  // namespace Quarn
