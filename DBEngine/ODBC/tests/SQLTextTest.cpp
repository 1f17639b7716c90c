/*
 * Checks the SQL text built for MySQL, SQL Server, Oracle and other servers: quoted names, fields,
 * literals, key values, constants, length functions and aliases. Most tests walk a table of inputs
 * with exact expected output, so a change of spacing or letter case alone makes a row fail, and
 * SCOPED_TRACE tells which row it was. On() builds the SQLText, whose server type and version
 * together pick the form of a literal. Key values are written from their text or refused with an
 * error, while constants are first parsed into a DBData and written from what was understood.
 */
#include "DBEngine/ODBC/SQLText.h"

#include <gtest/gtest.h>

#include <string>

#include "DBEngine/ODBC/QXODBC.h"
#include "DBEngine/ODBC/tests/QueryRows.h"
#include "Support/Locale/Locale.h"

namespace Quarn::QXODBC {
namespace {

using ODBCTest::FromUTF8;
using ODBCTest::UTF8;

constexpr int32_t kOracle = ODBCConnection::kOracle, kSQLServer = ODBCConnection::kSQLServer,
                  kMySQL = ODBCConnection::kMySQL;

// The default version is one for which SQL Server gets cast(... as date) and cast(... as time);
// tests that expect the brace forms from it pass "09.00".
SQLText On(int32_t type, const char* version = "10.50") {
    const unsigned short quote = type == kMySQL ? '`' : '"';
    return SQLText(type, quote, FromUTF8(version));
}

// Reserved words match in any letter case but keep their spelling. A quote character inside a name
// is doubled before the name is wrapped, so two backticks become four and then six. Oracle names
// are quoted even when plain, and an empty name stays empty instead of becoming a pair of quotes.
TEST(SQLText, NamesAreQuotedWhenReservedOrNotPlain) {
    const struct {
        int32_t type;
        unsigned short quote;
        const char* name;
        const char* quoted;
    } cases[] = {
        {kMySQL, '`', "Order", "`Order`"},
        {kMySQL, '`', "ORDER", "`ORDER`"},
        {kMySQL, '`', "rows", "`rows`"},
        {kMySQL, '`', "Schema", "`Schema`"},
        {kMySQL, '`', "Name1", "Name1"},
        {kMySQL, '`', "_x", "_x"},
        {kMySQL, '`', "1st", "`1st`"},
        {kMySQL, '`', "a b", "`a b`"},
        {kMySQL, '`', "caf\u00e9", "`caf\u00e9`"},
        {kMySQL, '`', "odd`name", "`odd``name`"},
        {kMySQL, '`', "``", "``````"},
        {kMySQL, '`', "", ""},
        {kSQLServer, '"', "say \"hi\"", "\"say \"\"hi\"\"\""},
        {kSQLServer, '"', "WAITFOR", "\"WAITFOR\""},
        {kSQLServer, '"', "plain", "plain"},
        {kOracle, '"', "plain", "\"plain\""},
        {kOracle, '"', "ROWNUM", "\"ROWNUM\""},
        // No quote character: nothing can be quoted.
        {kMySQL, 0, "a b", "a b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UTF8(SQLText(c.type, c.quote, unistring()).QuoteName(FromUTF8(c.name))), c.quoted);
    }
}

// The four lists add up to 466 entries, so 17 of them repeat a word already counted. Adding a word
// to a list changes the total only if no other list has it.
TEST(SQLText, TheKeywordsAreTheFourListsEachWordOnce) {
    // 236 + 119 + 68 + 43 words less those in more than one list.
    EXPECT_EQ(CountSQLKeywords(), 449u);
    for (const char* word : {"database", "DATABASE", "END-EXEC", "X509", "VARCHAR2", "upgrade", "label"})
        EXPECT_TRUE(IsSQLKeyword(FromUTF8(word))) << word;
    // The whole text has to match: a space before or after the word is not trimmed away, and the
    // empty text is no keyword.
    for (const char* word : {"", "name", "DATABASES2", " SELECT", "SELECT "})
        EXPECT_FALSE(IsSQLKeyword(FromUTF8(word))) << word;
}

// As text, SQL Server casts and Oracle converts the field, while MySQL compares it unchanged. The
// alias goes inside the cast, next to the name. For a server of another kind the text form is
// empty, not the bare field name.
TEST(SQLText, FieldsAreQualifiedAndLongTextsCompareAsText) {
    const unistring alias = FromUTF8("qx0001");
    const struct {
        int32_t type;
        bool asText;
        bool qualified;
        const char* out;
    } cases[] = {
        {kSQLServer, false, true, "qx0001.\"Order\""},
        {kSQLServer, true, true, "cast(qx0001.\"Order\" as nvarchar(max))"},
        {kOracle, true, false, "TO_NCHAR(\"Order\")"},
        {kMySQL, true, true, "qx0001.`Order`"},
        {ODBCConnection::kOther, true, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        EXPECT_EQ(UTF8(On(c.type).QuoteField(FromUTF8("Order"), c.asText, c.qualified ? &alias : nullptr)), c.out);
    }
}

TEST(SQLText, LiteralsTakeTheFormOfTheirServerAndColumn) {
    auto literal = [](const SQLText& sql, auto append, const char* value, uint32_t flags) {
        // Starting from "x=" shows that the methods append to the caller's text and leave what is
        // already there.
        unistring out = FromUTF8("x=");
        (sql.*append)(FromUTF8(value), flags, out);
        return UTF8(out);
    };
    using Append = void (SQLText::*)(const unistring&, uint32_t, unistring&) const;
    // The four methods share one signature, so a row can name the method it tests through a member
    // pointer.
    const Append text = &SQLText::QuoteSQLStringLiteral, date = &SQLText::AppendDateLiteral,
                 time = &SQLText::AppendTimeLiteral, stamp = &SQLText::AppendTimeStampLiteral;
    const struct {
        int32_t type;
        const char* version;
        Append append;
        const char* value;
        uint32_t flags;
        const char* out;
    } cases[] = {
        {kSQLServer, "10.50", text, "O'Brien", kUnicodeColumn, "x=N'O''Brien'"},
        {kSQLServer, "10.50", text, "a\\b", 0, "x='a\\b'"},
        {kMySQL, "10.11", text, "O'Brien \\", kUnicodeColumn, "x='O''Brien \\\\'"},
        {kOracle, "19", text, "it's", kUnicodeColumn, "x=N'it''s'"},
        {kSQLServer, "10.50", time, "13:05:00", kTimeInTimestamp, "x={ts '1900-01-01 13:05:00'}"},
        {kSQLServer, "10.50", time, "13:05:00", kTimeInTimestamp | kDateTime2Column,
         "x=cast('1900-01-01 13:05:00' as datetime2)"},
        {kSQLServer, "10.50", time, "13:05:00", 0, "x=cast('13:05:00' as time)"},
        {kSQLServer, "09.00", time, "13:05:00", 0, "x={t '13:05:00'}"},
        {kSQLServer, "10.50", date, "2011-03-04", 0, "x=cast('2011-03-04' as date)"},
        {kSQLServer, "09.00", date, "2011-03-04", 0, "x={d '2011-03-04'}"},
        {kSQLServer, "09.00", date, "2011-03-04", kDateInTimestamp, "x={ts '2011-03-04 00:00:00'}"},
        {kMySQL, "10.11", date, "2011-03-04", 0, "x={d '2011-03-04'}"},
        // Oracle too gets the escape form (its to_timestamp form needs the host's system).
        {kOracle, "19", stamp, "2011-03-04 13:05:00", 0, "x={ts '2011-03-04 13:05:00'}"},
        // A date or time text that is not one stays inside its quotes.
        {kMySQL, "10.11", date, "1'}; DROP TABLE t; --", 0, "x={d '1''}; DROP TABLE t; --'}"},
        {kMySQL, "10.11", time, "1\\'", 0, "x={t '1\\\\'''}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        EXPECT_EQ(literal(On(c.type, c.version), c.append, c.value, c.flags), c.out);
    }
    // On MySQL a NUL is written as its escape: the driver would end the statement there.
    unistring withNul = FromUTF8("a");
    // The NUL is pushed by itself because a C string like those in the table would end at it. The
    // 'b' after it shows that the rest of the value is kept.
    withNul.push_back(0);
    withNul.push_back('b');
    unistring out;
    On(kMySQL).QuoteSQLStringLiteral(withNul, 0, out);
    EXPECT_EQ(UTF8(out), "'a\\0b'");
}

// Numbers are checked and rewritten, so "+42" loses its sign mark and "1e-5" gets a capital E.
// Dates need two-digit months and days, and times need seconds, though hours may pass 23 and be
// negative, as in "-838:59:59".
TEST(SQLText, KeyValuesAreLiteralsOfTheirSQLTypeAndNeverRawText) {
    const struct {
        int sqlType;
        const char* value;
        int error;
        const char* out;
    } cases[] = {
        {12, "it's", 0, "N'it''s'"},
        {-9, "x", 0, "N'x'"},
        {4, "42", 0, "42"},
        {4, "+42", 0, "42"},
        {3, "-1.50", 0, "-1.50"},
        {8, "1e-5", 0, "1E-5"},
        {-5, ".5", 0, ".5"},
        {4, "1); DROP TABLE t; --", 101, ""},
        {4, "", 101, ""},
        {4, "1e", 101, ""},
        {4, ".", 101, ""},
        {4, "0x10", 101, ""},
        {91, "2011-03-04", 0, "{d '2011-03-04'}"},
        {91, "2011-03-04' OR '1'='1", 101, ""},
        {91, "2011-3-4", 101, ""},
        {92, "-838:59:59", 0, "{t '-838:59:59'}"},
        {92, "12:34:56.5", 0, "{t '12:34:56.5'}"},
        {92, "12:34", 101, ""},
        {93, "2011-03-04 13:05:00.123456", 0, "{ts '2011-03-04 13:05:00.123456'}"},
        {93, "2011-03-04T13:05:00", 101, ""},
        {92, "13:05:00", 0, "{t '13:05:00'}"},
        {93, "2011-03-04 13:05:00", 0, "{ts '2011-03-04 13:05:00'}"},
        // No literal form: a quoted string the server converts.
        {-11, "6F9619FF-8B86-D011-B42D-00C04FC964FF", 0, "N'6F9619FF-8B86-D011-B42D-00C04FC964FF'"},
        {-3, "ABCD' OR '1'='1", 0, "N'ABCD'' OR ''1''=''1'"},
        {-7, "1", 0, "N'1'"},
    };
    const SQLText sql = On(kSQLServer, "09.00");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        unistring out;
        // A refused value must return 101 and also leave the output empty, so each row starts with
        // a fresh string.
        EXPECT_EQ(int(sql.AppendKeyValue(FromUTF8(c.value), c.sqlType, kUnicodeColumn, out)), c.error);
        EXPECT_EQ(UTF8(out), c.out);
    }
}

TEST(SQLText, ConstantsComeFromTheParsedValue) {
    // The date rows need a locale that reads the month first, since "3/4/2011" is expected to
    // become 2011-03-04, and one that understands "PM".
    const Locale locale(Locale::kSystem);
    const SQLText sql = On(kMySQL);
    const struct {
        const char* text;
        DBDataType type;
        const char* raw;
        const char* wrapped;
    } cases[] = {
        {"it's", kDBText, "it's", "'it''s'"},
        {"12.5", kDBNumber, "12.5", "12.5"},
        {"-3", kDBNumber, "-3", "-3"},
        // A field text that is no number carries no statement of its own.
        {"1); DROP TABLE t; --", kDBNumber, "1", "1"},
        // As the engine's own reading of a number field gives it.
        {"abc", kDBNumber, "0", "0"},
        {"3/4/2011", kDBDate, "2011-03-04", "{d '2011-03-04'}"},
        {"1:05:00 PM", kDBTime, "13:05:00", "{t '13:05:00'}"},
        {"3/4/2011 1:05:00 PM", kDBTimeStamp, "2011-03-04 13:05:00", "{ts '2011-03-04 13:05:00'}"},
        {"nonsense", kDBDate, "", "NULL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        DBData value;
        value.SetAsText(FromUTF8(c.text), locale, c.type);
        // With true the bare value comes back, with false the literal. An unreadable date is empty
        // in the first form and NULL in the second.
        EXPECT_EQ(UTF8(sql.GetSqlConstant(value, 0, true)), c.raw);
        EXPECT_EQ(UTF8(sql.GetSqlConstant(value, 0, false)), c.wrapped);
    }
    // A DBData that was never set gives empty text even in the literal form, unlike the unreadable
    // date above, which gives NULL.
    EXPECT_EQ(UTF8(sql.GetSqlConstant(DBData(), 0, false)), "");
    // WrapSqlConstant gets the text without the parsing step, so a text that is no number becomes
    // NULL here instead of being cut to its leading 1.
    EXPECT_EQ(UTF8(sql.WrapSqlConstant(FromUTF8("1 OR 1=1"), kDBNumber, 0)), "NULL");
}

TEST(SQLText, LengthFunctionsAndAliases) {
    EXPECT_EQ(UTF8(On(kOracle).BuildLengthFunction(FromUTF8("memo"), FromUTF8(">0"))), "LENGTH(\"memo\")>0");
    EXPECT_EQ(UTF8(On(kMySQL).BuildLengthFunction(FromUTF8("a b"), FromUTF8("=0"))), "LENGTH(`a b`)=0");
    EXPECT_EQ(UTF8(On(kSQLServer).BuildLengthFunction(FromUTF8("memo"), FromUTF8(">0"))), "DATALENGTH(memo)>0");
    // An empty comparison adds nothing after the closing bracket.
    EXPECT_EQ(UTF8(On(ODBCConnection::kOther).BuildLengthFunction(FromUTF8("memo"), unistring())), "length(memo)");

    DBAliasMaker aliases(1);
    // Number 1 is in the list of taken aliases, so the maker passes over it, returns 2 and stands
    // at 3.
    EXPECT_EQ(UTF8(aliases.MakeAlias({FromUTF8("qx0001")})), "qx0002");
    EXPECT_EQ(aliases.GetNext(), 3);
    // Taken aliases are compared with their letter case: "QX0003" does not block "qx0003".
    EXPECT_EQ(UTF8(aliases.MakeAlias({FromUTF8("QX0003")})), "qx0003");
    const struct {
        int32_t start;
        const char* alias;
    } cases[] = {{42, "qx0042"}, {999, "qx0999"}, {1000, "qx1000"}, {12345, "qx12345"}};
    // Numbers are padded with zeros to four digits and simply grow longer beyond that, so 12345 is
    // not cut.
    for (const auto& c : cases) EXPECT_EQ(UTF8(DBAliasMaker(c.start).MakeAlias({})), c.alias);
}

}  // namespace
}  // namespace Quarn::QXODBC
