/*
 * Checks a text list of seed, serial and name triples in both directions. Format turns the lines
 * into UTF-16 bytes behind a byte order mark, and Parse turns such bytes back into lines. Writing
 * refuses a bad name outright, while reading keeps the good lines before the first faulty one and
 * still reports success; input without the mark is refused. Units builds the encoded bytes for
 * both tests.
 */
#include "DBEngine/Sessions/DBHibernateList.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace Quarn {
namespace {

using Line = DBHibernateList::Line;

// UTF-16 in the machine's byte order behind a byte order mark.
std::string Units(const std::u16string& text, bool mark = true) {
    std::u16string all = mark ? u"\uFEFF" + text : text;
    std::string bytes(all.size() * 2, '\0');
    std::memcpy(bytes.data(), all.data(), bytes.size());
    return bytes;
}

TEST(DBHibernateList, WritesOneLowerCaseHexadecimalLinePerFile) {
    // The middle serial is the smallest 32-bit int, spelled as a subtraction because 0x80000000 is
    // an unsigned literal. Its sign goes before the digits: -80000000.
    const std::vector<Line> lines = {{0x1a2b3c4d, 7, "4f2a"}, {0, -0x7fffffff - 1, "0123456789abcdef"}, {0xffffffff, 0, "0"}};
    std::string bytes;
    ASSERT_TRUE(DBHibernateList::Format(lines, bytes));
    EXPECT_EQ(bytes, Units(u"1a2b3c4d 7 4f2a\n0 -80000000 0123456789abcdef\nffffffff 0 0\n"));
    std::vector<Line> read;
    EXPECT_TRUE(DBHibernateList::Parse(bytes, read));
    EXPECT_EQ(read, lines);

    ASSERT_TRUE(DBHibernateList::Format({}, bytes));
    EXPECT_EQ(bytes, Units(u""));
    // read still holds three lines here, so the empty result shows that Parse replaces its output.
    EXPECT_TRUE(DBHibernateList::Parse(bytes, read));
    EXPECT_TRUE(read.empty());
    for (const char* name : {"", "../x", "4F2A", "a b", "0123456789abcdef0123456789abcdef0"})
        EXPECT_FALSE(DBHibernateList::Format({{1, 1, name}}, bytes)) << name;
}

TEST(DBHibernateList, ReadingStopsAtTheFirstLineThatIsNotWholeAndWellFormed) {
    // lines counts what is kept before the stop: in the second case the good third line, 1 2 cd,
    // is lost too. The NUL case states its length, 8, because a plain literal would end at the
    // NUL.
    const struct {
        const char* what;
        std::u16string text;
        size_t lines;
    } cases[] = {
        {"a good line, then one without its line feed", u"1 2 ab\n1 2 ab", 1},
        {"a path in the name", u"1 2 ab\n1 2 ../../etc/passwd\n1 2 cd\n", 1},
        {"a slash inside the name", u"1 2 a/b\n", 0},
        {"upper-case digits", u"1 2 AB\n", 0},
        {"a seed of nine digits", u"123456789 2 ab\n", 0},
        {"a serial beyond 32 bits signed", u"1 80000000 ab\n", 0},
        {"the smallest serial", u"1 -80000000 ab\n", 1},
        {"two spaces", u"1  2 ab\n", 0},
        {"a prefix", u"0x1 2 ab\n", 0},
        {"a carriage return", u"1 2 ab\r\n", 0},
        {"a name too long", u"1 2 0123456789abcdef0123456789abcdef0\n", 0},
        {"an empty name", u"1 2 \n", 0},
        {"a NUL inside the name", std::u16string(u"1 2 a\0b\n", 8), 0},
        {"nothing but the mark", u"", 0},
    };
    for (const auto& c : cases) {
        std::vector<Line> read;
        EXPECT_TRUE(DBHibernateList::Parse(Units(c.text), read)) << c.what;
        EXPECT_EQ(read.size(), c.lines) << c.what;
    }
    std::vector<Line> read;
    EXPECT_FALSE(DBHibernateList::Parse(Units(u"1 2 ab\n", false), read)) << "no byte order mark";
    EXPECT_FALSE(DBHibernateList::Parse("", read));
    EXPECT_TRUE(DBHibernateList::Parse(Units(u"1 2 ab\n") + "x", read)) << "an odd last byte";
    EXPECT_EQ(read.size(), 1u);
}

}  // namespace
}  // namespace Quarn
