// The pieces of LIKE conditions every SQL source writes: literals that match only
// themselves, and the patterns of text finds.
#include "DBEngine/ODBC/DBSQLDataSource.h"

#include <gtest/gtest.h>

#include <string>

#include "DBEngine/Find/DBFinder.h"
#include "DBEngine/ODBC/QXODBC.h"
#include "Support/Text/TextBuffer.h"

namespace Quarn {
namespace {

using Connection = QXODBC::ODBCConnection;

unistring U(const std::string& text) {
    unistring out;
    for (unsigned char c : text) out.push_back(c);
    return out;
}
std::string S(const unistring& text) {
    std::string out;
    for (unsigned short unit : text) out.push_back(unit == 0 ? '@' : char(unit));
    return out;
}

TEST(SQLLike, LiteralsEscapeWildcardsEscapesAndQuotesPerServer) {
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
        DBSQLDataSource::QuoteLikeLiteral(c.dbms, text);
        EXPECT_EQ(S(text), c.quoted) << c.text << " on " << c.dbms;
    }
    // A NUL on MySQL is written as the escape the server reads back as one.
    unistring nul;
    nul.push_back('a');
    nul.push_back(0);
    DBSQLDataSource::QuoteLikeLiteral(Connection::kMySQL, nul);
    EXPECT_EQ(S(nul), "a\\0");
}

TEST(SQLLike, PatternsJoinLiteralsAndWildcardsAndEndInOnePercent) {
    const HBSerialKey<5> table{std::in_place, 3, 2, 0x80, 0x01}, field{std::in_place, 2, 1, 5};
    struct Element {
        DBRegexType type;
        const char* literal;
    };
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
        {{{kRegexDigit, nullptr}, {kRegexOptionalChar, nullptr}, {kRegexWordChar, nullptr}}, Connection::kOracle, "___%"},
        // A word boundary adds nothing and leaves a star run going.
        {{{kRegexAnyChars, nullptr}, {kRegexWordBoundary, nullptr}, {kRegexAnyChars, nullptr}}, Connection::kMySQL, "%"},
        {{{kRegexLiteral, "50%"}, {kRegexAnyChars, nullptr}}, Connection::kMySQL, "50/%%"},
        {{{kRegexLiteral, "o'\\"}}, Connection::kMySQL, "o''/\\\\%"},
    };
    for (const auto& c : cases) {
        DBFinder finder(DBFieldSpec(table, field, 1), DBFinder::kKeyFragment);
        for (const Element& e : c.elements) {
            if (e.type == kRegexLiteral) {
                TextBuffer text;
                const unistring units = U(e.literal);
                (void)text.Append(units.data(), units.size());
                finder.AddLiteral(text, false);
            } else {
                finder.mRegexTypes.push_back(e.type);
            }
        }
        unistring pattern = U("LIKE '");
        DBSQLDataSource::BuildSQLLikePattern(finder, c.dbms, pattern);
        EXPECT_EQ(S(pattern), std::string("LIKE '") + c.pattern) << c.pattern;
    }
}

}  // namespace
}  // namespace Quarn
