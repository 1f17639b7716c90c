// The pieces of LIKE conditions every SQL source writes: literals that match only
// themselves, and the patterns of text finds.
#include "DBEngine/ODBC/DBSQLDataSource.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "DBEngine/Find/DBFinder.h"
#include "DBEngine/Find/DBTimeRegex.h"
#include "DBEngine/ODBC/QXODBC.h"
#include "DBEngine/ODBC/SQLFindPredicates.h"
#include "DBEngine/ODBC/SQLTableInfo.h"
#include "DBEngine/Sets/DBDateTimeKey.h"
#include "DBEngine/Sets/DBMetaTree.h"
#include "Support/Text/TextBuffer.h"

namespace Quarn {
namespace {

using Connection = QXODBC::ODBCConnection;

// Widens byte by byte with no UTF-8 decoding; going through unsigned char keeps bytes from 0x80 up
// from sign-extending into other units. A C string passed here stops at its first zero, so a text
// that holds a NUL must be built by hand.
unistring U(const std::string& text) {
    unistring out;
    for (unsigned char c : text) out.push_back(c);
    return out;
}
// Turns a result back into something gtest can compare and print. A zero unit shows as '@', so a
// NUL left in the output fails visibly instead of being invisible. Units above 0xFF lose their
// high byte (0x0141 would read as 'A'), so expected texts must stay in one byte.
std::string S(const unistring& text) {
    std::string out;
    for (unsigned short unit : text) out.push_back(unit == 0 ? '@' : char(unit));
    return out;
}

// '/' is the escape character of these patterns, so it must itself be escaped: "5%_a/b" becomes
// "5/%/_a//b". A quote is doubled rather than escaped, because it matters to the SQL literal and
// not to the pattern.
TEST(SQLLike, LiteralsEscapeWildcardsEscapesAndQuotesPerServer) {
    // Only SQL Server reads '[' in a LIKE pattern as the start of a character set, so only there
    // it gets a '/'; the ']' needs none once its '[' is literal. The backslash rows carry C++
    // escaping too: "a/\\\\b" is the five characters a, /, \, \, b. MySQL's literal parser reduces
    // that to a/\b, and LIKE then matches a\b.
    const struct {
        const char* text;
        int32_t dbms;
        const char* quoted;
    } cases[] = {
        {"5%_a/b", Connection::kMySQL, "5/%/_a//b"},
        {"5%_a/b", Connection::kSQLServer, "5/%/_a//b"},
        {"5%_a/b", Connection::kOracle, "5/%/_a//b"},
        {"5%_a/b", Connection::kOther, "5/%/_a//b"},
        {"[a]", Connection::kSQLServer, "/[a]"},
        {"[a]", Connection::kMySQL, "[a]"},
        {"[a]", Connection::kOracle, "[a]"},
        {"it's", Connection::kOracle, "it''s"},
        {"it's", Connection::kMySQL, "it''s"},
        // A backslash on MySQL: escaped for the pattern and doubled for the literal, so it
        // can never escape the quote that follows it.
        {"a\\b", Connection::kMySQL, "a/\\\\b"},
        {"\\' OR 1=1 -- ", Connection::kMySQL, "/\\\\'' OR 1=1 -- "},
        {"\\", Connection::kMySQL, "/\\\\"},
        {"a\\b", Connection::kSQLServer, "a\\b"},
        {"a\\b", Connection::kOracle, "a\\b"},
        {"", Connection::kMySQL, ""},
    };
    for (const auto& c : cases) {
        unistring text = U(c.text);
        // Rewrites the text in place, so each case starts from a fresh copy.
        DBSQLDataSource::QuoteLikeLiteral(c.dbms, text);
        EXPECT_EQ(S(text), c.quoted) << c.text << " on " << c.dbms;
    }
    // A NUL on MySQL is written as the escape the server reads back as one.
    unistring nul;
    nul.push_back('a');
    // Pushed as a unit because U would end the text at the zero. The expected result is three
    // characters, a, backslash and the digit 0; a raw zero left in place would show as "a@".
    nul.push_back(0);
    DBSQLDataSource::QuoteLikeLiteral(Connection::kMySQL, nul);
    EXPECT_EQ(S(nul), "a\\0");
}

// The finders here look for fragments, so a pattern leaves the end of the text open with a final
// "%". If the elements already end in a star, that star serves as the final one: "ab" plus a star
// gives "ab%", not "ab%%".
TEST(SQLLike, PatternsJoinLiteralsAndWildcardsAndEndInOnePercent) {
    const HBSerialKey<5> table{std::in_place, 3, 2, 0x80, 0x01}, field{std::in_place, 2, 1, 5};
    struct Element {
        DBRegexType type;
        // Null for wildcards; the loop below reads it only for kRegexLiteral.
        const char* literal;
    };
    // Digits and word characters both become "_", so a pattern can accept more than the elements
    // ask for. Digit, optional character, word character gives "_", "%", "_" and the closing "%".
    // In "50/%%" the first percent sign is the escaped literal and the second the wildcard.
    const struct {
        std::vector<Element> elements;
        int32_t dbms;
        const char* pattern;
    } cases[] = {
        {{{kRegexLiteral, "ab"}, {kRegexAnyChars, nullptr}, {kRegexLiteral, "cd"}}, Connection::kMySQL, "ab%cd%"},
        {{{kRegexLiteral, "ab"}, {kRegexAnyChars, nullptr}}, Connection::kMySQL, "ab%"},
        {{{kRegexAnyChars, nullptr}, {kRegexAnyChars, nullptr}, {kRegexLiteral, "x"}}, Connection::kMySQL, "%x%"},
        {{{kRegexOneChar, nullptr}}, Connection::kMySQL, "_%"},
        {{}, Connection::kMySQL, "%"},
        // An optional character may be absent: it widens to "%", never to "_".
        {{{kRegexDigit, nullptr}, {kRegexOptionalChar, nullptr}, {kRegexWordChar, nullptr}}, Connection::kOracle, "_%_%"},
        {{{kRegexLiteral, "ab"}, {kRegexOptionalChar, nullptr}}, Connection::kMySQL, "ab%"},
        // A word boundary adds nothing and leaves a star run going.
        {{{kRegexAnyChars, nullptr}, {kRegexWordBoundary, nullptr}, {kRegexAnyChars, nullptr}}, Connection::kMySQL, "%"},
        {{{kRegexLiteral, "50%"}, {kRegexAnyChars, nullptr}}, Connection::kMySQL, "50/%%"},
        {{{kRegexLiteral, "o'\\"}}, Connection::kMySQL, "o''/\\\\%"},
    };
    for (const auto& c : cases) {
        // A new finder for each case, since elements accumulate in it.
        DBFinder finder(DBFieldSpec(table, field, 1), DBFinder::kKeyFragment);
        for (const Element& e : c.elements) {
            // Literals carry text and go in through AddLiteral, while wildcards are pushed
            // straight onto the type list. Both must be added in case order, because the pattern
            // is written in that order.
            if (e.type == kRegexLiteral) {
                TextBuffer text;
                const unistring units = U(e.literal);
                (void)text.Append(units.data(), units.size());
                finder.AddLiteral(text, false);
            } else {
                finder.mRegexTypes.push_back(e.type);
            }
        }
        // The prefix must still be there afterwards: BuildSQLLikePattern appends to what it is
        // given and leaves the closing quote to its caller.
        unistring pattern = U("LIKE '");
        DBSQLDataSource::BuildSQLLikePattern(finder, c.dbms, pattern);
        EXPECT_EQ(S(pattern), std::string("LIKE '") + c.pattern) << c.pattern;
    }
}


// ---- date ranges ----

DateTime At(int year, int month, int day, long long hour = 0, int minute = 0, int second = 0, int micro = 0) {
    // The hour is a long long and is not held to a day, because MySQL times run up to 838:59:59
    // and the cases below go past that.
    DateTime value;
    value.SetDate(short(month), short(day), short(year), true);
    // SetDate takes month, day, year, while At takes year, month, day; keep the swap when changing
    // either.
    value.SetTime(hour, minute, second, micro, false);
    return value;
}
// A time of day without a date: year, month and day are all zero.
DateTime Clock(long long hour, int minute, int second, int micro = 0) { return At(0, 0, 0, hour, minute, second, micro); }

// Fixed-width fields down to the microsecond, so a value cut to milliseconds differs visibly from
// one kept whole: .123000 against .123456.
std::string Shown(const DateTime& v) {
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02lld:%02d:%02d.%06d", int(v.mYear), int(v.mMonth), int(v.mDay),
                  (long long)v.mHour, int(v.mMinute), int(v.mSec), int(v.mMicroSec));
    return text;
}

// Indexed by the value of DBSQLDataSource::Comparison, so the order must follow that enum. A new
// enumerator needs an entry here, or the lookup reads past the array.
const char* const kOperators[] = {"=", "<>", ">", ">=", "<", "<="};

// A bound beyond what the column can hold has two outcomes. If it leaves nothing, canMatch is
// false; if it excludes nothing, unbounded is true and no condition is needed. For a small
// date-time column, a start in 2100 is the first kind and an end in 2100 the second.
TEST(SQLDateRange, BoundsFollowEachServersLimitsAndRounding) {
    using DS = DBSQLDataSource;
    const HBSerialKey<5> table{std::in_place, 3, 2, 0x80, 0x01}, fieldKey{std::in_place, 2, 1, 5};
    // SQL Server rounds the literal to the column's precision, so the operator has to make up for
    // it. With steps of 1/300 s, a start >= .001 rounds to .000, and ">" keeps out the row at
    // .000. A start > .002 rounds to .003, and ">=" keeps the row at .003. Ends mirror this: <
    // .001 becomes <= and <= .002 becomes <. Whole minutes work alike, with :30 rounding up.
    const struct {
        const char* what;
        bool end;  // the bound set up is the range's end
        DateTime bound;
        // Decides the edge cases: from the first day inclusive excludes nothing and is unbounded,
        // but the same bound exclusive must still drop that day, so a real condition remains. The
        // last day works the same way for ends.
        bool inclusive;
        DBDataType type;
        // The cases use 0x20 for small date-time columns, which hold whole minutes, and 0x400 for
        // datetime2, which escapes the 1/300 s rounding.
        uint32_t flags;
        int32_t dbms;
        // Not enough by itself to keep microseconds: with it set, Oracle and datetime2 columns
        // keep .123456, while MySQL still gets .123000.
        bool version10;
        bool canMatch, unbounded;
        const char* op;
        // In the .001 rounding case the value is still .001000: rounding changes the operator
        // alone. A bound outside the limits is moved to the limit, as 1700 is to 1753-01-01.
        const char* value;  // empty: not checked
    } cases[] = {
        {"SQL Server start below its least date", false, At(1700, 1, 1), true, kDBTimeStamp, 0, Connection::kSQLServer,
         false, true, true, ">=", "1753-01-01 00:00:00.000000"},
        {"small date-time start above its greatest", false, At(2100, 1, 1), true, kDBTimeStamp, 0x20,
         Connection::kSQLServer, false, false, false, ">=", ""},
        {"small date-time start in range", false, At(2000, 1, 1), true, kDBTimeStamp, 0x20, Connection::kSQLServer,
         false, true, false, ">=", "2000-01-01 00:00:00.000000"},
        {"1/300 s: .001 rounds down", false, At(2020, 1, 1, 10, 0, 0, 1000), true, kDBTimeStamp, 0,
         Connection::kSQLServer, false, true, false, ">", "2020-01-01 10:00:00.001000"},
        {"1/300 s: .002 rounds up", false, At(2020, 1, 1, 10, 0, 0, 2000), false, kDBTimeStamp, 0,
         Connection::kSQLServer, false, true, false, ">=", ""},
        {"1/300 s: .003 is exact", false, At(2020, 1, 1, 10, 0, 0, 3000), false, kDBTimeStamp, 0,
         Connection::kSQLServer, false, true, false, ">", ""},
        {"whole minutes: :30 rounds up", false, At(2020, 1, 1, 10, 0, 30), false, kDBTimeStamp, 0x20,
         Connection::kSQLServer, false, true, false, ">=", ""},
        {"whole minutes: :10 rounds down", false, At(2020, 1, 1, 10, 0, 10), true, kDBTimeStamp, 0x20,
         Connection::kSQLServer, false, true, false, ">", ""},
        {"whole minutes: on the minute", false, At(2020, 1, 1, 10, 1, 0), true, kDBTimeStamp, 0x20,
         Connection::kSQLServer, false, true, false, ">=", ""},
        {"high precision kinds are not rounded", false, At(2020, 1, 1, 10, 0, 0, 1000), true, kDBTimeStamp, 0x400,
         Connection::kSQLServer, false, true, false, ">=", ""},
        {"MySQL time past 838 hours", false, Clock(839, 0, 0), true, kDBTime, 0, Connection::kMySQL, false, false,
         false, ">=", ""},
        {"MySQL time after its greatest", false, Clock(838, 59, 59), false, kDBTime, 0, Connection::kMySQL, false,
         false, false, ">", ""},
        {"other time after 23:59:59.999", false, Clock(23, 59, 59, 999000), false, kDBTime, 0, Connection::kOracle,
         false, false, false, ">", ""},
        {"time from midnight", false, Clock(0, 0, 0), true, kDBTime, 0, Connection::kMySQL, false, true, true, ">=",
         ""},
        {"date from the first day", false, At(1, 1, 1), true, kDBDate, 0, Connection::kMySQL, false, true, true, ">=",
         ""},
        {"date from the first day, exclusive", false, At(1, 1, 1), false, kDBDate, 0, Connection::kMySQL, false, true,
         false, ">", ""},
        {"timestamp from the very first moment", false, At(1, 1, 1), true, kDBTimeStamp, 0, Connection::kOther, false,
         true, true, ">=", ""},
        {"microseconds cut to milliseconds", false, At(2020, 5, 5, 1, 2, 3, 123456), true, kDBTimeStamp, 0,
         Connection::kMySQL, true, true, false, ">=", "2020-05-05 01:02:03.123000"},
        {"Oracle 10 keeps microseconds", false, At(2020, 5, 5, 1, 2, 3, 123456), true, kDBTimeStamp, 0,
         Connection::kOracle, true, true, false, ">=", "2020-05-05 01:02:03.123456"},
        {"SQL Server 10 keeps them on datetime2", false, At(2020, 5, 5, 1, 2, 3, 123456), true, kDBTimeStamp, 0x400,
         Connection::kSQLServer, true, true, false, ">=", "2020-05-05 01:02:03.123456"},
        // Ends.
        {"date up to the last day", true, At(4000, 12, 31), true, kDBDate, 0, Connection::kMySQL, false, true, true,
         "<=", ""},
        {"date before the last day", true, At(4000, 12, 31), false, kDBDate, 0, Connection::kMySQL, false, true, false,
         "<", ""},
        {"MySQL time up to 839 hours", true, Clock(839, 0, 0), true, kDBTime, 0, Connection::kMySQL, false, true, true,
         "<=", ""},
        {"MySQL time up to its greatest", true, Clock(838, 59, 59), true, kDBTime, 0, Connection::kMySQL, false, true,
         true, "<=", ""},
        {"MySQL time up to a second less", true, Clock(838, 59, 58), true, kDBTime, 0, Connection::kMySQL, false, true,
         false, "<=", ""},
        {"SQL Server end below its least date", true, At(1700, 1, 1), true, kDBTimeStamp, 0, Connection::kSQLServer,
         false, false, false, "<=", ""},
        {"small date-time end above its greatest", true, At(2100, 1, 1), true, kDBTimeStamp, 0x20,
         Connection::kSQLServer, false, true, true, "<=", "2079-06-06 23:59:59.000000"},
        {"1/300 s end: .001 rounds down", true, At(2020, 1, 1, 10, 0, 0, 1000), false, kDBTimeStamp, 0,
         Connection::kSQLServer, false, true, false, "<=", ""},
        {"1/300 s end: .002 rounds up", true, At(2020, 1, 1, 10, 0, 0, 2000), true, kDBTimeStamp, 0,
         Connection::kSQLServer, false, true, false, "<", ""},
        {"whole minutes end: :30 rounds up", true, At(2020, 1, 1, 10, 0, 30), true, kDBTimeStamp, 0x20,
         Connection::kSQLServer, false, true, false, "<", ""},
        {"whole minutes end: :10 rounds down", true, At(2020, 1, 1, 10, 0, 10), false, kDBTimeStamp, 0x20,
         Connection::kSQLServer, false, true, false, "<=", ""},
    };
    for (const auto& c : cases) {
        // Names the case in a failure, since the checks in this loop share the same lines.
        SCOPED_TRACE(c.what);
        DBFinder finder(DBFieldSpec(table, fieldKey, 1), DBFinder::kKeyRange);
        DBDateTimeKey key;
        key.Set(c.bound, false);
        // Only the side under test gets a key and an include flag; the other side is filled with a
        // special entry and so plays no part in the bound.
        if (c.end) {
            finder.mBeginKey = DBMetaTree::KNullEntry;
            finder.mEndKey = key;
            finder.mFlags = c.inclusive ? DBFinder::kIncludeEnd : 0;
        } else {
            finder.mBeginKey = key;
            finder.mEndKey = DBMetaTree::KInvalidEntry;
            finder.mFlags = c.inclusive ? DBFinder::kIncludeBegin : 0;
        }
        DateTime value;
        // Starts at the opposite of what most cases expect, so a call that fails to write it is
        // caught. kEqual serves the same purpose, as no case expects "=". Both must therefore be
        // written even when the call returns false.
        bool unbounded = true;
        DS::Comparison comparison = DS::kEqual;
        const bool canMatch =
            c.end ? DS::SetupEndDateTime(finder, c.type, c.flags, c.dbms, c.version10, nullptr, value, unbounded,
                                         comparison)
                  : DS::SetupBeginDateTime(finder, c.type, c.flags, c.dbms, c.version10, value, unbounded, comparison);
        EXPECT_EQ(canMatch, c.canMatch);
        EXPECT_EQ(unbounded, c.unbounded);
        EXPECT_STREQ(kOperators[comparison], c.op);
        if (*c.value) {
            EXPECT_EQ(Shown(value), c.value);
        }
    }
    // No start at all needs no condition.
    DBFinder open(DBFieldSpec(table, fieldKey, 1), DBFinder::kKeyRange);
    open.mBeginKey = DBMetaTree::KNullEntry;
    DateTime value;
    // Starts false here, because this time the call has to set it to true.
    bool unbounded = false;
    DS::Comparison comparison = DS::kEqual;
    EXPECT_TRUE(DS::SetupBeginDateTime(open, kDBDate, 0, Connection::kMySQL, false, value, unbounded, comparison));
    EXPECT_TRUE(unbounded);
}

// ---- the text of find conditions ----

class SQLFindText : public ::testing::Test {
protected:
    // Runs one build call against a builder set up for the given server and returns the SQL as
    // plain text. The SQLText, locale and builder live only for this call, so the callback must
    // not keep a reference to the builder. In the expected texts, the '"' passed here appears only
    // around Oracle's column names.
    std::string Text(int32_t dbms, const std::function<unistring(const QXODBC::SQLFindBuilder&)>& build,
                     bool dayOfWeek = true) {
        const QXODBC::SQLText text(dbms, '"', U(dbms == Connection::kMySQL ? "10.11.6-MariaDB" : "09.00"));
        const Locale locale(Locale::kUnicodeRaw);
        const QXODBC::SQLFindBuilder builder(text, locale, false, dayOfWeek);
        return S(build(builder));
    }
    static QXODBC::SQLFindColumn Column(const char* name, DBDataType type, uint32_t flags = 0) {
        QXODBC::SQLFindColumn column;
        column.mName = U(name);
        column.mType = type;
        column.mFlags = flags;
        return column;
    }
    // These satisfy DBFieldSpec only; the SQL names its column from the SQLFindColumn, so neither
    // key shows up in an expected text.
    const HBSerialKey<5> mTable{std::in_place, 3, 2, 0x80, 0x01}, mField{std::in_place, 2, 1, 5};
};

// Oracle stores empty text as NULL, so IS NULL covers both there. The other servers keep '' apart
// from NULL and need both tests; negating them turns OR into AND along with each operator.
TEST_F(SQLFindText, EmptinessTestsFollowHowEachServerKeepsEmptyText) {
    const auto empty = [](const QXODBC::SQLFindColumn& column, bool negate) {
        // Captures by value, so the returned callable owns its column and does not depend on the
        // temporary passed in.
        return [=](const QXODBC::SQLFindBuilder& b) { return b.BuildIsNullPredicate(column, negate); };
    };
    EXPECT_EQ(Text(Connection::kSQLServer, empty(Column("Name", kDBText, 0x4), false)),
              "(Name IS NULL OR Name=N'')");
    // With flag 0x1 the length is tested instead of the value. SQL Server refuses "=" on its text
    // and ntext types, while DATALENGTH works on them.
    EXPECT_EQ(Text(Connection::kSQLServer, empty(Column("Notes", kDBText, 0x1), false)),
              "(Notes IS NULL OR DATALENGTH(Notes)=0)");
    EXPECT_EQ(Text(Connection::kOracle, empty(Column("Name", kDBText, 0x4), false)), "\"Name\" IS NULL");
    EXPECT_EQ(Text(Connection::kMySQL, empty(Column("name", kDBText), true)), "(name IS NOT NULL AND name<>'')");
    // A number has no empty text, so the NULL test stands alone.
    EXPECT_EQ(Text(Connection::kMySQL, empty(Column("n", kDBNumber), true)), "n IS NOT NULL");
}

// Finders whose test the server's condition does not settle are put in leftovers, for the caller
// to check on the rows that come back.
TEST_F(SQLFindText, WordsContainsAndPatternsBecomeLikeOrInstr) {
    TextBuffer word;
    const unistring units = U("50%");
    (void)word.Append(units.data(), units.size());
    DBFinder contains(DBFieldSpec(mTable, mField, 1), DBFinder::kKeyFragment);
    contains.mExternalInfo = std::make_unique<DBExternalFindInfo>(DBExternalFindInfo::kWordBeginsWith);
    contains.mExternalInfo->SetRangeStart(word);
    std::vector<const DBFinder*> leftovers;
    bool noMatch = false;
    // In '%50/%%' the leading "%" lets the word start anywhere in the text, "/%" is the percent
    // sign of the word, and the last "%" leaves its end open.
    EXPECT_EQ(Text(Connection::kMySQL, [&](const QXODBC::SQLFindBuilder& b) {
                  return b.BuildFinderPredicate(Column("t", kDBText), contains, leftovers, noMatch);
              }),
              "t LIKE '%50/%%' ESCAPE '/'");
    EXPECT_TRUE(leftovers.empty());
    // INSTR looks for plain text and knows no wildcards, so only the quote is doubled and no
    // ESCAPE clause is needed.
    EXPECT_EQ(Text(Connection::kOracle, [&](const QXODBC::SQLFindBuilder& b) {
                  return b.BuildFullTextSearchPredicate(Column("T", kDBText), U("it's"));
              }),
              "INSTR(\"T\",'it''s')>0");
    EXPECT_EQ(Text(Connection::kSQLServer, [&](const QXODBC::SQLFindBuilder& b) {
                  return b.BuildFullTextSearchPredicate(Column("T", kDBText, 0x4), U("[a]"));
              }),
              "T LIKE N'%/[a]%' ESCAPE '/'");
    // A word find is a containment test on the server, refined here.
    DBFinder exact(DBFieldSpec(mTable, mField, 1), DBFinder::kKeyMatch);
    exact.mBeginKey = HBKey<4>{std::in_place, 3, 2, 0x40, 0x41};
    exact.AddLiteral(word, false);
    // The SQL is the same as for the word-beginning find above, but it accepts any text that
    // contains "50%". The finder therefore also goes into leftovers, to sort out the rows that do
    // not really match.
    EXPECT_EQ(Text(Connection::kMySQL, [&](const QXODBC::SQLFindBuilder& b) {
                  return b.BuildFinderPredicate(Column("t", kDBText), exact, leftovers, noMatch);
              }),
              "t LIKE '%50/%%' ESCAPE '/'");
    // Stops the test before leftovers[0] is read from an empty vector. The vector is shared with
    // the first find, so a count of one also shows that find added nothing.
    ASSERT_EQ(leftovers.size(), 1u);
    EXPECT_EQ(leftovers[0], &exact);
}

// Each server extracts date parts with its own function, but the comparison around it has the same
// form. Of mMin and mMax only the component asked for is used: the months and days set here never
// reach the SQL.
TEST_F(SQLFindText, DateComponentsAndDaysOfTheWeekPerServer) {
    DBTimePattern pattern;
    pattern.mMin = At(2001, 1, 1);
    pattern.mMax = At(2003, 12, 31);
    pattern.mFlags = DBTimePattern::GetRangeFlag(DateTime::kYear);
    // Holds the pattern by reference, so the changes made to it further down alter what this
    // builds; the order of edits and checks matters.
    const auto year = [&](const QXODBC::SQLFindBuilder& b) {
        return b.BuildDateTimeComponentPredicate(Column("d", kDBDate), DateTime::kYear, pattern);
    };
    EXPECT_EQ(Text(Connection::kSQLServer, year), "(DATEPART(yy,d) BETWEEN 2001 AND 2003)");
    EXPECT_EQ(Text(Connection::kMySQL, year), "(EXTRACT(YEAR FROM d) BETWEEN 2001 AND 2003)");
    EXPECT_EQ(Text(Connection::kOracle, year), "(TO_CHAR(\"d\",'yyyy') BETWEEN 2001 AND 2003)");
    // With no maximum, mMax is ignored although it still holds 2003, and BETWEEN becomes ">=".
    pattern.mOpenEnds = DBTimePattern::GetNoMaxFlag(DateTime::kYear);
    EXPECT_EQ(Text(Connection::kSQLServer, year), "(DATEPART(yy,d) >= 2001)");
    pattern.mMin = At(2001, 1, 1, 0, 0, 0, 5);
    pattern.mMax = pattern.mMin;
    // Without the range flag the component is compared for equality.
    pattern.mFlags = 0;
    pattern.mOpenEnds = 0;
    // SQL Server's ms part counts milliseconds while the pattern holds microseconds, so the column
    // side is multiplied by 1000: 123 ms compares as 123000.
    EXPECT_EQ(Text(Connection::kSQLServer, [&](const QXODBC::SQLFindBuilder& b) {
                  return b.BuildDateTimeComponentPredicate(Column("d", kDBTimeStamp), DateTime::kMicroSecond, pattern);
              }),
              "(DATEPART(ms,d) * 1000 = 5)");

    DBFinder days(DBFieldSpec(mTable, mField, 1), DBFinder::kTimePattern);
    days.mTimeRegex = std::make_unique<DBTimeRegex>();
    days.mTimeRegex->mIsWeekday = true;
    const auto weekday = [&](const QXODBC::SQLFindBuilder& b) {
        std::vector<const DBFinder*> leftovers;
        // A fresh leftovers list for each call; it must stay empty, as the server makes the whole
        // weekday test.
        const unistring out = b.BuildDateTimePredicate(Column("d", kDBDate), days, leftovers);
        EXPECT_TRUE(leftovers.empty());
        return out;
    };
    // A zero marks an accepted day, starting with Sunday, and entry i stands for the server's day
    // i + 1. Zeros at 0 and 6 give days 1 and 7, which are not neighbours in the table and become
    // two tests joined by OR.
    const int32_t ends[7] = {0, 7, 7, 7, 7, 7, 0};
    std::copy(std::begin(ends), std::end(ends), days.mTimeRegex->mJumpTable);
    EXPECT_EQ(Text(Connection::kMySQL, weekday), "((DAYOFWEEK(d) = 1) OR (DAYOFWEEK(d) = 7))");
    // Zeros at entries 1 to 5 form one run, so days 2 to 6 fit into a single BETWEEN.
    const int32_t week[7] = {7, 0, 0, 0, 0, 0, 7};
    std::copy(std::begin(week), std::end(week), days.mTimeRegex->mJumpTable);
    EXPECT_EQ(Text(Connection::kMySQL, weekday), "(DAYOFWEEK(d) BETWEEN 2 AND 6)");
    EXPECT_EQ(Text(Connection::kSQLServer, weekday), "(DATEPART(dw,d) BETWEEN 2 AND 6)");
    EXPECT_EQ(Text(Connection::kOracle, weekday), "(TO_CHAR(\"d\",'d') BETWEEN 2 AND 6)");
    // Without the server's day-of-week function the test is made here.
    std::vector<const DBFinder*> leftovers;
    // Uses the Monday to Friday table still set in days. The condition comes back empty, and the
    // finder is handed over through leftovers instead.
    EXPECT_EQ(Text(Connection::kMySQL,
                   [&](const QXODBC::SQLFindBuilder& b) {
                       return b.BuildDateTimePredicate(Column("d", kDBDate), days, leftovers);
                   },
                   false),
              "");
    EXPECT_EQ(leftovers.size(), 1u);
}

TEST_F(SQLFindText, SQLServerDatesOutsideTheColumnsLimitsMatchNothing) {
    // Sets only the begin key, which is all that the match and not-match kinds need here. noMatch
    // is passed through by reference, so one variable runs through all the calls below.
    const auto find = [&](DBFinder::FindKind kind, const DateTime& when, uint32_t flags, bool& noMatch) {
        DBFinder finder(DBFieldSpec(mTable, mField, 1), kind);
        DBDateTimeKey key;
        key.Set(when, false);
        finder.mBeginKey = key;
        std::vector<const DBFinder*> leftovers;
        return Text(Connection::kSQLServer, [&](const QXODBC::SQLFindBuilder& b) {
            return b.BuildFinderPredicate(Column("d", kDBTimeStamp, flags), finder, leftovers, noMatch);
        });
    };
    bool noMatch = false;
    // 1700 lies before 1753, the least year of the column, so no row can equal it. That is
    // reported through noMatch, with no SQL text at all.
    EXPECT_EQ(find(DBFinder::kKeyMatch, At(1700, 1, 1), 0, noMatch), "");
    EXPECT_TRUE(noMatch);
    // Every stored date differs from one the column cannot hold, so only NULLs have to be left
    // out. noMatch was true from the call before, so the builder must clear it and not merely
    // leave it alone.
    EXPECT_EQ(find(DBFinder::kKeyNotMatch, At(1700, 1, 1), 0, noMatch), "d IS NOT NULL");
    EXPECT_FALSE(noMatch);
    // The same date has opposite outcomes by column kind: small date-time starts in 1900 and
    // cannot hold 1800, while the plain column below can and gets an ODBC timestamp literal.
    EXPECT_EQ(find(DBFinder::kKeyMatch, At(1800, 1, 1), 0x20, noMatch), "");
    EXPECT_TRUE(noMatch);
    EXPECT_EQ(find(DBFinder::kKeyMatch, At(1800, 1, 1), 0, noMatch), "d={ts '1800-01-01 00:00:00'}");
    EXPECT_FALSE(noMatch);
}

// A row is a duplicate if another row has the same value under a different key. Without the
// not(...) part each row with a value would match itself. Rows with a NULL value are not found,
// since NULL=NULL is not true in SQL.
TEST_F(SQLFindText, DuplicatesAreRowsAnotherKeyShares) {
    std::vector<QXODBC::FieldInfo> keys(1);
    keys[0].mName = U("id");
    keys[0].mSQLType = 4;
    QXODBC::DBAliasMaker aliases(1);
    unistring outer;
    EXPECT_EQ(Text(Connection::kMySQL,
                   [&](const QXODBC::SQLFindBuilder& b) {
                       return b.BuildDuplicatesPredicate(U("qx0001"), keys, Column("v", kDBText), aliases, outer);
                   }),
              "exists (select * from qx0001 qx0003 where qx0002.v=qx0003.v and not(qx0002.id=qx0003.id))");
    // The subquery refers to the enclosing table by this alias, so the caller must give its own
    // table that name in the outer query. The outer alias is drawn first, qx0002, and the inner
    // one next, qx0003.
    EXPECT_EQ(S(outer), "qx0002");
}

}  // namespace
}  // namespace Quarn
