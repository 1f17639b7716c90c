/*
 * Checks how DBData orders and matches values: plain comparison, two grades of equality, index
 * matching, list search and agreement with index keys and with ICU. Most tests walk a table of
 * rows in which values are built from text, compared in both directions and checked by sign, with
 * a trace naming the row that failed. The last two tests draw seeded random values instead and
 * check general laws, so they state no expected results by hand. The tests share little state: one
 * English locale, and the pool of scratch values that searching tests empty when they end.
 */
#include <gtest/gtest.h>
#include <unicode/coll.h>
#include <unicode/locid.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sets/DBMetaTree.h"
#include "DBEngine/Values/DBBinaryData.h"
#include "DBEngine/Values/DBData.h"
#include "DBEngine/Values/tests/ValueTestSupport.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Runtime/ByteBuffer.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextStyle.h"
#include "Support/Text/unistring.h"

namespace Quarn {
namespace {

// The locale is built on the first call and lives until the program ends, so the returned
// reference stays good and can serve as a default argument. Callers that need what the locale
// wraps write *English().
const Locale& English() {
    static const Locale locale(Locale::kEnglish);
    return locale;
}

using ValueTest::Chars;
using ValueTest::U;

std::string Printable(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) {
        if (c == '\r')
            out += "\\r";
        else if (c >= 32 && c < 127)
            out += static_cast<char>(c);
        else
            out += "\\u" + std::to_string(unsigned(c));
    }
    return out;
}

// Setting the text must return 0 even when it cannot be read as the type: "13/45/2020" as a date
// still gives a value, and the tests of unreadable values depend on that. The check is EXPECT
// because a fatal gtest assertion cannot be used in a function that returns a value.
DBData Value(const std::u16string& text, DBDataType type, const Locale& locale = English()) {
    DBData value;
    EXPECT_EQ(value.SetAsText(U(text), locale, type), 0);
    return value;
}

// Tests rely only on the sign of a comparison, not its size. Folding to -1, 0 or 1 also lets a row
// check the swapped operands by negating its expected number.
int Sign(int x) { return x < 0 ? -1 : x > 0 ? 1 : 0; }

// A container named by its file-name stream, holding the other streams given.
DBData Container(const std::u16string& name, const std::vector<std::pair<QuadChar, std::string>>& streams) {
    DBData value;
    DBBinaryData* container = value.GetBinaryData(true);
    // An empty name adds no name stream at all, so Container(u"", {}) has no streams. A name goes
    // in ahead of the other streams, as the bytes of a list holding one path.
    if (!name.empty()) {
        UniversalPath path;
        path.mType = UniversalPath::kType_File;
        path.mName = U(name);
        ByteBuffer names;
        UniversalPathListToByteBuffer({path}, names);
        // The string is sized first because Get copies into memory the caller provides; its length
        // is then the size of the stream.
        std::string bytes(names.GetLength(), '\0');
        EXPECT_EQ(names.Get(bytes.data(), 0, names.GetLength()), 0);
        EXPECT_EQ(container->Add(QuadChar::kType_FNAM, bytes.size(), bytes.data()), 0);
    }
    for (const auto& [type, bytes] : streams) EXPECT_EQ(container->Add(type, bytes.size(), bytes.data()), 0);
    return value;
}

// The table keeps ordering and equality apart: a comparison of 0 does not imply equality, as the
// resume row shows. For numbers even exact equality goes by value and not by spelling, so "2.50"
// and "2.5" match.
TEST(DBDataCompare, OrdersAndMatchesByTheGivenType) {
    struct Row {
        std::u16string a, b;
        DBDataType type;
        int compare;  // sign
        bool equal, exact;
    };
    const Row rows[] = {
        // Numbers order by value, their texts by collation.
        {u"2", u"10", kDBNumber, -1, false, false},
        {u"2", u"10", kDBText, 1, false, false},
        {u"2.50", u"2.5", kDBNumber, 0, true, true},
        // Case and accents are below the primary level of ordering; exact equality sees them.
        {u"resume", u"R\u00C9SUM\u00C9", kDBText, 0, false, false},
        {u"abc", u"abc", kDBText, 0, true, true},
        {u"abc", u"abcd", kDBText, -1, false, false},
        {u"abcd", u"abc", kDBText, 1, false, false},
        {u"", u"", kDBText, 0, true, true},
        {u"", u"a", kDBText, -1, false, false},
        {u"a", u"", kDBText, 1, false, false},
        // Dates by day, times by seconds, timestamps by both.
        {u"3/15/2024", u"3/16/2024", kDBDate, -1, false, false},
        {u"12/31/1999", u"1/1/2000", kDBDate, -1, false, false},
        {u"3/15/2024", u"03/15/2024", kDBDate, 0, true, true},
        {u"9:30:00", u"10:00:00", kDBTime, -1, false, false},
        {u"10:00:00.5", u"10:00:00", kDBTime, 1, false, false},
        {u"3/15/2024 23:59:59", u"3/16/2024 0:00:00", kDBTimeStamp, -1, false, false},
        // No type, and a type not compared: always equal.
        {u"a", u"b", kDBNone, 0, true, true},
        {u"1", u"2", kDBNumber7, 0, true, true},
        {u"1", u"2", DBDataType(99), 0, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Printable(row.a) + " : " + Printable(row.b) + " as " + std::to_string(row.type));
        DBData a = Value(row.a, row.type), b = Value(row.b, row.type);
        EXPECT_EQ(Sign(DBData::Compare(a, b, row.type)), row.compare);
        // Swapping the operands must flip the sign. For 2 and 10 as numbers the first call gives
        // -1 and this one must give 1; a tie must stay 0.
        EXPECT_EQ(Sign(DBData::Compare(b, a, row.type)), -row.compare);
        EXPECT_EQ(DBData::Equal(a, b, row.type), row.equal);
        EXPECT_EQ(DBData::ExactEqual(a, b, row.type), row.exact);
    }
}

TEST(DBDataCompare, ExactEqualityIgnoresStylesButNotCase) {
    Text bold;
    const unistring abc = U(u"abc");
    ASSERT_EQ(bold.Set(abc.data(), abc.size()), 0);
    CharacterStyle style;
    style.mFace = CharacterStyle::kFaceBold;
    style.mMask.mBits = CharacterStyle::kMaskBold;
    // The style is put on after the text is set, so the styled value and the plain one have the
    // same three characters and differ in style alone.
    bold.SetStyle(style, 0, 0, 3);
    DBData styled;
    ASSERT_EQ(styled.SetAsText(bold, English(), kDBText), 0);
    const DBData plain = Value(u"abc", kDBText), upper = Value(u"ABC", kDBText);
    EXPECT_TRUE(DBData::ExactEqual(styled, plain, kDBText));
    EXPECT_TRUE(DBData::Equal(styled, plain, kDBText));
    EXPECT_FALSE(DBData::ExactEqual(plain, upper, kDBText));
    // The same pair that exact equality tells apart ties in order, so code that needs exact
    // identity cannot rely on a comparison of 0.
    EXPECT_EQ(DBData::Compare(plain, upper, kDBText), 0);
}

// Values that cannot be read as their type order after every readable value and equal one
// another, as equality and the index's invalid entry have them, so that the order stays
// total; an empty timestamp orders first, as an empty date does.
TEST(DBDataCompare, UnreadableValuesOrderLast) {
    // The number is set directly as not-a-number instead of through text, so these rows do not
    // depend on how text is parsed.
    auto nan = [] {
        DBData value;
        value.SetAsNumber(FixPt::kNaN, kDBNumber);
        return value;
    };
    // Gives a timestamp that is invalid although no text was misread. The table also has one made
    // from unreadable text, and both must land after a real moment.
    auto invalidMoment = [] {
        DateTime invalid;
        invalid.Invalidate();
        DBData value;
        value.SetDateTime(invalid, kDBTimeStamp, kDBTimeStamp);
        return value;
    };
    struct Row {
        const char* what;
        DBData a, b;
        DBDataType type;
        int compare;
    };
    // The readable partners are extreme on purpose: 1e300 and the year 3999 show that an
    // unreadable value is not just treated as some large one. The two unread dates have different
    // texts, "3/154/2026" and "13/45/2020", and must still tie.
    Row rows[] = {
        {"not a number after 5", nan(), Value(u"5", kDBNumber), kDBNumber, 1},
        {"not a number after a huge one", nan(), Value(u"1e300", kDBNumber), kDBNumber, 1},
        {"two not-numbers", nan(), nan(), kDBNumber, 0},
        {"unread date after a date", Value(u"3/154/2026", kDBDate), Value(u"12/31/3999", kDBDate), kDBDate, 1},
        {"two unread dates", Value(u"3/154/2026", kDBDate), Value(u"13/45/2020", kDBDate), kDBDate, 0},
        {"unread time after a time", Value(u"25:99:99", kDBTime), Value(u"23:59:59", kDBTime), kDBTime, 1},
        {"invalid moment after a moment", invalidMoment(), Value(u"3/15/2024 12:00:00", kDBTimeStamp), kDBTimeStamp,
         1},
        {"unread moment after a moment", Value(u"3/154/2026", kDBTimeStamp), Value(u"3/15/2024 12:00:00", kDBTimeStamp),
         kDBTimeStamp, 1},
        {"empty moment first", Value(u"", kDBTimeStamp), Value(u"1/1/0001 0:00:00", kDBTimeStamp), kDBTimeStamp, -1},
        {"empty moment before an unread one", Value(u"", kDBTimeStamp), invalidMoment(), kDBTimeStamp, -1},
        {"two empty moments", Value(u"", kDBTimeStamp), Value(u"", kDBTimeStamp), kDBTimeStamp, 0},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(Sign(DBData::Compare(row.a, row.b, row.type)), row.compare);
        EXPECT_EQ(Sign(DBData::Compare(row.b, row.a, row.type)), -row.compare);
        // Only ties are checked for equality here: values that share the last place must also be
        // exactly equal, whatever text they came from.
        if (row.compare == 0) {
            EXPECT_TRUE(DBData::ExactEqual(row.a, row.b, row.type));
        }
    }
}

TEST(DBDataCompare, ContainersMatchByNameAndContent) {
    // The second type is spelled SIZE so that a row can place the same four letters inside a
    // stream's data. A comparison that ran types and bytes together would then take "xSIZEy" for
    // the streams "x" and "y".
    const QuadChar jpeg = QuadChar::kType_JPEG, size("SIZE");
    struct Row {
        const char* what;
        DBData a, b;
        int compare;
        bool equal, exact;
    };
    // Order and equality look at different things. "abc" and "abd" under one name tie in order but
    // are not equal, while "abc" sorts before the longer "abcdef". The name outranks both: a.jpg
    // with six bytes comes before b.jpg with three.
    Row rows[] = {
        {"same name and content", Container(u"beach.jpg", {{jpeg, "abc"}}), Container(u"beach.jpg", {{jpeg, "abc"}}), 0,
         true, true},
        {"same name, other content of the same size", Container(u"beach.jpg", {{jpeg, "abc"}}),
         Container(u"beach.jpg", {{jpeg, "abd"}}), 0, false, false},
        {"same name, more content", Container(u"beach.jpg", {{jpeg, "abc"}}),
         Container(u"beach.jpg", {{jpeg, "abcdef"}}), -1, false, false},
        {"names first", Container(u"a.jpg", {{jpeg, "abcdef"}}), Container(u"b.jpg", {{jpeg, "abc"}}), -1, false,
         false},
        // The same bytes run together differently: one stream, or two with a type between.
        {"streams split elsewhere", Container(u"x.jpg", {{jpeg, "xSIZEy"}}),
         Container(u"x.jpg", {{jpeg, "x"}, {size, "y"}}), 1, false, false},
        {"two empty containers", Container(u"", {}), Container(u"", {}), 0, true, true},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(Sign(DBData::Compare(row.a, row.b, kDBContainer)), row.compare);
        EXPECT_EQ(Sign(DBData::Compare(row.b, row.a, kDBContainer)), -row.compare);
        EXPECT_EQ(DBData::Equal(row.a, row.b, kDBContainer), row.equal);
        EXPECT_EQ(DBData::ExactEqual(row.a, row.b, kDBContainer), row.exact);
    }
}

TEST(DBDataCompare, IndexEqualityTakesTheFirstLineOnly) {
    struct Row {
        std::u16string a, b;
        bool equal;
    };
    // Only the part before the first carriage return counts. "\rabc" therefore has an empty first
    // line and matches the empty text, while "xyz\rabc" does not match "abc", although a later
    // line does.
    const Row rows[] = {
        {u"abc", u"abc\rxyz", true},  {u"abc\rxyz", u"abc\rother", true}, {u"abc", u"ABC", true},
        {u"abc", u"abd", false},      {u"", u"", true},                     {u"", u"\rabc", true},
        {u"", u"abc", false},         {u"xyz\rabc", u"abc", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Printable(row.a) + " : " + Printable(row.b));
        DBData a = Value(row.a, kDBText), b = Value(row.b, kDBText);
        EXPECT_EQ(DBData::IndexEqual(a, b, kDBText), row.equal);
        // The two index functions must agree. This one takes its second operand as bare text with
        // a collation, not as a value, and a result of 0 must mean the same as IndexEqual being
        // true.
        EXPECT_EQ(DBData::IndexCompare(a, b.GetAsText(), kDBText, *English()) == 0, row.equal);
    }
    // Other types take plain equality.
    DBData two = Value(u"2", kDBNumber);
    EXPECT_FALSE(DBData::IndexEqual(two, Value(u"3", kDBNumber), kDBNumber));
    EXPECT_TRUE(DBData::IndexEqual(two, Value(u"2.0", kDBNumber), kDBNumber));
}

// The list searches take their scratch value from the shared pool; each test that searches
// empties the pool again, so that no test leaves values behind.
struct PoolEmptier {
    // The clearing sits in a destructor so that it also runs when an ASSERT leaves the test early.
    // Declare the object first in a test: locals are destroyed in reverse order, so the pool is
    // emptied after the test's own values are gone.
    ~PoolEmptier() { DBData::ClearCachedTempBuffers(); }
};

TEST(DBDataCompare, FindsValuesInAList) {
    PoolEmptier emptier;
    struct Row {
        std::u16string list, sought;
        bool remove, indexMatch;
        // The position is the character offset at which the match starts, or -1. The index is the
        // number of values before the match, or the count of all values when there is none. In
        // "a\r\rb", b starts at offset 3 and has "a" and the empty value before it, so its index
        // is 2; seeking z gives -1 and 3.
        int position, index;
        // The whole list text after the call. It equals the input unless a match was removed.
        // Removing b from "a\rb\rc" takes out "b\r"; the last value has no break after it, so
        // removing "two" leaves "one\r" with the earlier break in place.
        std::u16string after;
    };
    const Row rows[] = {
        // The empty value between two breaks is counted but never compared.
        {u"a\r\rb", u"b", false, false, 3, 2, u"a\r\rb"},
        {u"a\r\rb", u"b", true, false, 3, 2, u"a\r\r"},
        {u"a\r\rb", u"z", false, false, -1, 3, u"a\r\rb"},
        {u"a\r\rb", u"", false, false, -1, 3, u"a\r\rb"},
        {u"", u"", true, false, -1, 0, u""},  // an empty list has no values
        // Removal takes the break after the value with it.
        {u"a\rb\rc", u"a", true, false, 0, 0, u"b\rc"},
        {u"a\rb\rc", u"b", true, false, 2, 1, u"a\rc"},
        {u"one\rtwo", u"two", true, false, 4, 1, u"one\r"},
        // The first match wins.
        {u"x\ry\rx", u"x", true, false, 0, 0, u"y\rx"},
        // Without index matching the sought text must match the whole entry.
        {u"abc\rxyz", u"xyz\rmore", false, false, -1, 2, u"abc\rxyz"},
        {u"abc\rxyz", u"xy", false, false, -1, 2, u"abc\rxyz"},
        // With index matching only the sought value's first line counts, at index strength.
        {u"abc\rxyz", u"xyz\rmore", false, true, 4, 1, u"abc\rxyz"},
        {u"abc\rxyz", u"ABC", true, true, 0, 0, u"xyz"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Printable(row.list) + " find " + Printable(row.sought) + (row.remove ? " remove" : "") +
                     (row.indexMatch ? " index" : ""));
        // The list is built anew for each row, since a search that removes its match edits the
        // list itself.
        DBData list = Value(row.list, kDBText);
        const DBData sought = Value(row.sought, kDBText);
        // No row expects -7, so a search that returned without setting the index would fail the
        // check below.
        int index = -7;
        EXPECT_EQ(list.FindValueInList(sought, index, row.remove, row.indexMatch), row.position);
        EXPECT_EQ(index, row.index);
        EXPECT_EQ(Printable(Chars(list.GetAsText())), Printable(row.after));
    }
}

// Every entry of a list written in a comma-decimal file is read in that file's locale, not
// only the first: translating one entry must not leave the next in the sought locale.
TEST(DBDataCompare, FindsNumbersOfAListWrittenInAnotherLocale) {
    PoolEmptier emptier;
    const Locale german(Locale::kGerman);
    // The two lists hold the same German text but learn their locale in different ways: one from a
    // file user, the other from a locale passed directly. Both the locale and the file user are
    // declared before the lists and so outlive them.
    DBFileUser de(german);
    DBData byFile;
    Text text;
    const unistring units = U(u"2,5\r1,5\r1.000,5");
    ASSERT_EQ(text.Set(units.data(), units.size()), 0);
    ASSERT_EQ(byFile.SetAsText(text, &de, kDBNumber), 0);
    DBData byLocale = Value(u"2,5\r1,5\r1.000,5", kDBNumber, german);
    struct Row {
        std::u16string sought;
        int position, index;
    };
    // The sought numbers are written in English, where comma and point swap roles: 1,000.5 must
    // match the entry 1.000,5. With "2,5" at 0 and a break after each entry, "1,5" starts at 4 and
    // "1.000,5" at 8. The number 3.5 forces a pass over all three entries.
    const Row rows[] = {{u"2.5", 0, 0}, {u"1.5", 4, 1}, {u"1,000.5", 8, 2}, {u"3.5", -1, 3}};
    // Each list is reused for all four searches, so a locale left changed by one search would
    // spoil the next. Nothing is removed, which keeps the positions the same for every row.
    for (DBData* list : {&byFile, &byLocale}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(Printable(row.sought) + (list == &byFile ? " by file" : " by locale"));
            int index = -1;
            EXPECT_EQ(list->FindValueInList(Value(row.sought, kDBNumber), index, false, false), row.position);
            EXPECT_EQ(index, row.index);
        }
    }
    // The list's own text stays as it was written.
    EXPECT_EQ(Printable(Chars(byFile.GetAsText())), "2,5\\r1,5\\r1.000,5");
}

// Random values of each type, made from text as entries are: Compare must be a total order
// (reflexive, antisymmetric, transitive), and where a value has an index key (not empty,
// readable, keyed whole) the keys' byte order must agree with it.
class RandomValues {
public:
    // The seed fixes the engine's sequence, but the standard leaves the mapping done by
    // uniform_int_distribution to each library, so a seed repeats a run only with the same
    // library. Adding or removing a draw shifts every value made after it.
    explicit RandomValues(unsigned seed) : mRng(seed) {}

    // One value in twelve is empty, for every type. The rest come from small ranges, so that ties
    // and near ties turn up often among the few values a test draws.
    DBData Make(DBDataType type) {
        if (Pick(12) == 0) return Value(u"", type);
        switch (type) {
            case kDBText: return Value(Word(u"aAbBeE\u00E9\u00C9z19", 6), type);
            case kDBNumber: {
                if (Pick(10) == 0) return Value(u"abc", type);
                if (Pick(10) == 0) {
                    DBData nan;
                    nan.SetAsNumber(FixPt::kNaN, kDBNumber);
                    return nan;
                }
                std::u16string s = Pick(3) == 0 ? u"-" : u"";
                // Leading zeros here and trailing zeros in the fraction are allowed, so different
                // texts can stand for one number, such as "07" and "7.0". Such pairs must tie in
                // order and have equal keys.
                s += Word(u"0123456789", 4, 1);
                if (Pick(2)) s += u"." + Word(u"0123456789", 3, 1);
                return Value(s, type);
            }
            case kDBDate: return Value(Date(), type);
            case kDBTime: return Value(Time(), type);
            case kDBTimeStamp: return Value(Date() + u" " + Time(), type);
            default: {
                // The data is zero to three bytes of the same letter, so two containers with the
                // same name can differ only in the length of their data.
                std::string bytes(Pick(4), 'x');
                return Container(Word(u"abAB", 3, 1), {{QuadChar::kType_JPEG, bytes}});
            }
        }
    }

    // Returns 0 to n - 1, as both bounds of the distribution are inclusive; Pick(12) == 0 is thus
    // a chance of one in twelve. n must be at least 1, because 0 - 1 wraps round to the largest
    // unsigned number.
    unsigned Pick(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(mRng); }

private:
    std::u16string Word(const std::u16string& letters, unsigned maxLength, unsigned minLength = 0) {
        std::u16string s;
        // Lengths run from minLength to maxLength inclusive: with 3 and 1 this is 1 + Pick(3), so
        // 1 to 3. maxLength must not be below minLength, and letters must not be empty.
        const unsigned n = minLength + Pick(maxLength - minLength + 1);
        for (unsigned i = 0; i < n; ++i) s += letters[Pick(unsigned(letters.size()))];
        return s;
    }
    static std::u16string Num(unsigned n) {
        const std::string s = std::to_string(n);
        return std::u16string(s.begin(), s.end());
    }
    std::u16string Date() {
        // About one date in fifteen is impossible, which brings unreadable dates and timestamps
        // into the order checks. Otherwise the day stops at 28, so it exists in every month, and
        // only three years are used.
        if (Pick(15) == 0) return u"13/45/2020";
        return Num(1 + Pick(12)) + u"/" + Num(1 + Pick(28)) + u"/" + Num(1990 + Pick(3));
    }
    std::u16string Time() {
        // Minutes and seconds start at 10 because Num does not pad: they always have two digits.
        // Only the hour may have one.
        std::u16string s = Num(Pick(24)) + u":" + Num(10 + Pick(50)) + u":" + Num(10 + Pick(50));
        if (Pick(3) == 0) s += u"." + Num(Pick(10));
        return s;
    }

    std::mt19937 mRng;
};

TEST(DBDataCompare, CompareIsATotalOrderAgreeingWithIndexKeys) {
    const unsigned seed = 20261216;
    SCOPED_TRACE("seed " + std::to_string(seed));
    RandomValues random(seed);
    const DBDataType types[] = {kDBText, kDBNumber, kDBDate, kDBTime, kDBTimeStamp, kDBContainer};
    for (DBDataType type : types) {
        SCOPED_TRACE("type " + std::to_string(type));
        std::vector<DBData> values;
        for (int i = 0; i < 40; ++i) values.push_back(random.Make(type));
        const size_t n = values.size();
        // Holds the sign of every ordered pair, 40 by 40 for each type, so that the checks of the
        // laws below read stored results instead of comparing again for each of the 64,000
        // triples.
        std::vector<std::vector<int>> order(n, std::vector<int>(n));
        for (size_t i = 0; i < n; ++i)
            for (size_t j = 0; j < n; ++j) order[i][j] = Sign(DBData::Compare(values[i], values[j], type));
        // gtest evaluates the streamed message only when an assertion fails, so this text costs
        // nothing in the loops that pass.
        auto text = [&](size_t i) { return Printable(Chars(values[i].GetAsText())); };
        for (size_t i = 0; i < n; ++i) {
            ASSERT_EQ(order[i][i], 0) << text(i);
            for (size_t j = 0; j < n; ++j) ASSERT_EQ(order[i][j], -order[j][i]) << text(i) << " : " << text(j);
        }
        for (size_t i = 0; i < n; ++i)
            for (size_t j = 0; j < n; ++j)
                for (size_t k = 0; k < n; ++k)
                    if (order[i][j] <= 0 && order[j][k] <= 0) {
                        // If i is not after j and j is not after k, then i against k must be the
                        // smaller of the two signs: -1 and 0 give -1, and 0 and 0 give 0. This is
                        // stricter than plain transitivity, since it also requires values that tie
                        // to be interchangeable.
                        ASSERT_EQ(order[i][k], std::min(order[i][j], order[j][k]))
                            << text(i) << " : " << text(j) << " : " << text(k);
                    }

        if (type == kDBContainer) continue;  // containers have no value key
        std::vector<HBKey<255>> keys(n);
        std::vector<bool> keyed(n);
        for (size_t i = 0; i < n; ++i) {
            const bool whole = DBMetaTree::MakeIndexKey(keys[i], values[i], type, &*English(), 1);
            // A key takes part only if it is whole and belongs to a value that is neither empty
            // nor invalid. The two shared entries are ruled out by the key itself, because values
            // that differ may all be filed under them.
            keyed[i] = whole && !values[i].IsEmpty() && values[i].IsValid() &&
                       !(keys[i] == DBMetaTree::KNullEntry) && !(keys[i] == DBMetaTree::KInvalidEntry);
        }
        int compared = 0;
        for (size_t i = 0; i < n; ++i)
            for (size_t j = 0; j < n; ++j) {
                if (!keyed[i] || !keyed[j]) continue;
                const int byKey = keys[i] == keys[j] ? 0 : keys[i] < keys[j] ? -1 : 1;
                // Agreement is needed in both directions: values that tie must have identical
                // keys, and identical keys must come from values that tie.
                ASSERT_EQ(byKey, order[i][j]) << text(i) << " : " << text(j);
                ++compared;
            }
        // Guards against a test that passes because every key was left out. A value paired with
        // itself counts too, so one usable key is enough.
        EXPECT_GT(compared, 0);
    }
}

// Text ordering is primary-strength collation: it agrees with ICU's collator at primary
// strength on words of letters that sort alike in both (no contractions or expansions).
TEST(DBDataCompare, TextOrderAgreesWithIcuAtPrimaryStrength) {
    struct Language {
        Locale::Type type;
        const char* icuLocale;
        std::u16string letters;
    };
    // The alphabets mix plain and marked letters because languages rank them differently: in
    // English é is an e with an accent and ties with it at primary strength, while in Swedish å, ä
    // and ö are letters of their own after z.
    const Language languages[] = {
        {Locale::kEnglish, "en", u"abcdeEfgAB\u00E9\u00C8\u00E0\u00FCuUz09"},
        {Locale::kSwedish, "sv", u"aAo\u00E5\u00E4\u00F6\u00C5\u00D6zZbe"},
    };
    const unsigned seed = 20261216;
    SCOPED_TRACE("seed " + std::to_string(seed));
    RandomValues random(seed);
    for (const Language& language : languages) {
        SCOPED_TRACE(language.icuLocale);
        // The status must start at zero, because ICU functions do nothing when handed a code that
        // already reports a failure. The comparison loop starts a fresh one for each pair for the
        // same reason.
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> collator(
            icu::Collator::createInstance(icu::Locale(language.icuLocale), status));
        ASSERT_TRUE(U_SUCCESS(status));
        // A collator starts at tertiary strength, which tells "a" from "A". Without this line ICU
        // would order pairs that Compare is expected to treat as ties.
        collator->setStrength(icu::Collator::PRIMARY);
        const Locale locale(language.type);
        auto word = [&] {
            std::u16string s;
            // Words have zero to five letters, so empty words and words that begin another word
            // are compared as well.
            for (unsigned n = random.Pick(6); n > 0; --n) s += language.letters[random.Pick(unsigned(language.letters.size()))];
            return s;
        };
        for (int i = 0; i < 3000; ++i) {
            const std::u16string a = word(), b = word();
            UErrorCode s = U_ZERO_ERROR;
            const int expected = collator->compare(icu::UnicodeString(a.data(), int32_t(a.size())),
                                                   icu::UnicodeString(b.data(), int32_t(b.size())), s);
            ASSERT_TRUE(U_SUCCESS(s));
            // Compare takes no locale, so the language under test is given when the values are
            // made. With the English default, the Swedish round would not be testing Swedish
            // order.
            DBData x = Value(a, kDBText, locale), y = Value(b, kDBText, locale);
            ASSERT_EQ(Sign(DBData::Compare(x, y, kDBText)), Sign(expected)) << Printable(a) << " : " << Printable(b);
        }
    }
}

}  // namespace
}  // namespace Quarn
