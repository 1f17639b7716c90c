#include "DBEngine/Sets/DBFixPtKey.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "DBEngine/Sets/DBMetaTree.h"
#include "DBEngine/Sets/DBSortKeyMakers.h"
#include "DBEngine/Sets/tests/KeyTestSupport.h"
#include "Support/Locale/Locale.h"
#include "Support/Numbers/tests/FixPtTestSupport.h"

namespace Quarn {
namespace {

using FixPtTest::Num;
using FixPtTest::Str;
using KeyTest::Hex;
using KeyTest::Sign;

std::string KeyOf(const FixPt& value, bool descending) {
    DBFixPtKey key;
    key.Set(value, descending);
    return Hex(key);
}

// Typed from the key format: exponent word 0x8000 + integer digits (0x7FFF - digits when
// complemented), then digit + 1 as nibbles.
TEST(DBFixPtKey, WritesTheDocumentedBytes) {
    struct Case { const char* value; const char* ascending; const char* descending; };
    const Case cases[] = {
        {"0", "03 02 80 00", "03 02 80 00"},
        {"5", "04 03 80 01 60", "04 03 7F FE 9F"},
        {"-5", "04 03 7F FE 9F", "04 03 80 01 60"},
        {"0.5", "04 03 80 00 60", "04 03 7F FF 9F"},
        {"12", "04 03 80 02 23", "05 04 7F FD DC FF"},
        {"123.45", "06 05 80 03 23 45 60", "06 05 7F FC DC BA 9F"},
        {"0.005", "05 04 80 00 11 60", "05 04 7F FF EE 9F"},
        {"-0.05", "05 04 7F FF E9 FF", "04 03 80 00 16"},
        {"1000000000", "08 07 80 0A 21 11 11 11 11", "09 08 7F F5 DE EE EE EE EE FF"},
        {"-1000000000", "09 08 7F F5 DE EE EE EE EE FF", "08 07 80 0A 21 11 11 11 11"},
        {"90.09", "05 04 80 02 A1 1A", "06 05 7F FD 5E E5 FF"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KeyOf(Num(c.value), false), c.ascending) << c.value;
        EXPECT_EQ(KeyOf(Num(c.value), true), c.descending) << c.value;
    }
}

TEST(DBFixPtKey, EmptyAndNotANumberTakeTheSpecialEntries) {
    FixPt empty;
    empty.SetEmpty(true);
    EXPECT_EQ(KeyOf(empty, false), "02 01 01");
    EXPECT_EQ(KeyOf(empty, true), "04 03 FE FF FF");
    EXPECT_EQ(KeyOf(Num("nan"), false), "03 02 FE FF");
    EXPECT_EQ(KeyOf(Num("nan"), true), "05 04 01 00 FF FF");
}

TEST(DBFixPtKey, ReadsBackAscendingKeysAndNegatesDescendingOnes) {
    for (const char* text : {"0", "5", "-5", "0.5", "12", "-123.45", "0.005", "-0.05", "1000000000", "90.09"}) {
        DBFixPtKey key;
        key.Set(Num(text), false);
        FixPt back;
        ASSERT_EQ(key.Get(back), FixPt::kParseValid) << text;
        EXPECT_EQ(Str(back), Str(Num(text))) << text;
    }
    DBFixPtKey five;
    five.Set(Num("5"), true);
    FixPt back;
    ASSERT_EQ(five.Get(back), FixPt::kParseValid);
    EXPECT_EQ(Str(back), "-5");
}

TEST(DBFixPtKey, RefusesBytesThatAreNoNumberKey) {
    struct Case { std::vector<unsigned char> bytes; int result; };
    const Case cases[] = {
        {{2, 1, 1}, FixPt::kParseEmpty},                 // the null entry
        {{3, 2, 0xFE, 0xFF}, FixPt::kParseNoNumber},     // the invalid entry
        {{3, 2, 0xFF, 0x80}, FixPt::kParseNoNumber},     // the too-long entry: no digits
        {{3, 2, 0x7F, 0xFF}, FixPt::kParseNoNumber},     // negative zero
        {{4, 3, 0x80, 0x02, 0x16}, FixPt::kParseNoNumber},           // integer digits from a 0
        {{4, 3, 0x80, 0x03, 0x23}, FixPt::kParseNoNumber},           // fewer digits than the exponent
        {{0}, FixPt::kParseNoNumber},                    // empty key
        {{2, 1, 0x80}, FixPt::kParseNoNumber},           // no room for the exponent word
        {{6, 2, 0x80, 0x00, 2, 0x80, 0x00}, FixPt::kParseNoNumber},  // two sub-keys
        {{4, 3, 0x80, 0x01, 0xB0}, FixPt::kParseNoNumber},           // nibble 11
        {{5, 4, 0x80, 0x01, 0x60, 0x60}, FixPt::kParseNoNumber},     // a digit after the end
        {{4, 3, 0x80, 0x01, 0xFF}, FixPt::kParseNoNumber},           // an ascending key ending FF
    };
    for (const Case& c : cases) {
        DBFixPtKey key;
        key = c.bytes.data();
        FixPt value;
        EXPECT_EQ(key.Get(value), c.result) << Hex(key);
        EXPECT_EQ(value.IsNaN(), c.result == FixPt::kParseNoNumber) << Hex(key);
        EXPECT_EQ(value.IsEmpty(), c.result == FixPt::kParseEmpty) << Hex(key);
    }
}

TEST(DBFixPtKey, KeepsTheFirstTwoHundredDigits) {
    std::string digits;
    for (int i = 0; i < 250; ++i) digits += char('1' + i % 9);
    const FixPt value = Num("0." + digits, 300);
    DBFixPtKey key;
    key.Set(value, false);
    EXPECT_EQ(key.Length(), 1u + 2 + 100);  // sub-key length, exponent word, digits
    FixPt back;
    ASSERT_EQ(key.Get(back), FixPt::kParseValid);
    EXPECT_EQ(Str(back), "0." + digits.substr(0, 200));
    key.Set(value, true);  // descending: 100 complemented bytes and the closing FF
    EXPECT_EQ(key.Length(), 1u + 2 + 100 + 1);
}

// Integers of more than two hundred digits keep their whole magnitude in the exponent, so
// that a longer integer still sorts after a shorter one; the dropped digits read back as 0.
TEST(DBFixPtKey, LongIntegersSortByTheirMagnitude) {
    const FixPt small = Num("3" + std::string(201, '0')), large = Num("2" + std::string(250, '0'));
    for (bool descending : {false, true}) {
        DBFixPtKey a, b;
        a.Set(small, descending);
        b.Set(large, descending);
        EXPECT_EQ(a < b, !descending);
    }
    const FixPt longest = Num(std::string(260, '7'));
    DBFixPtKey key;
    key.Set(longest, false);
    FixPt back;
    ASSERT_EQ(key.Get(back), FixPt::kParseValid);
    EXPECT_EQ(Str(back), std::string(200, '7') + std::string(60, '0'));
}

// A random decimal text: sign, up to 12 integer and 12 fraction digits, with runs of zeros
// so that the exponent and the odd and even digit counts all vary.
std::string RandomNumber(std::mt19937& rng) {
    std::uniform_int_distribution<int> len(0, 12), digit(0, 9), coin(0, 3);
    std::string s = coin(rng) == 0 ? "-" : "";
    const int w = len(rng), f = len(rng);
    for (int i = 0; i < w; ++i) s += char('0' + (coin(rng) == 0 ? 0 : digit(rng)));
    if (w == 0) s += '0';
    s += '.';
    for (int i = 0; i < f; ++i) s += char('0' + (coin(rng) == 0 ? 0 : digit(rng)));
    return s;
}

TEST(DBFixPtKey, KeyOrderIsTheNumberOrder) {
    const unsigned seed = 20261216;
    std::mt19937 rng(seed);
    std::vector<FixPt> values;
    for (int i = 0; i < 600; ++i) values.push_back(Num(RandomNumber(rng)));
    for (const char* edge : {"0", "-0.0", "1", "-1", "10", "0.1", "0.01", "-0.1", "9.99", "-9.99"})
        values.push_back(Num(edge));
    std::vector<DBFixPtKey> up(values.size()), down(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        up[i].Set(values[i], false);
        down[i].Set(values[i], true);
        FixPt back;
        ASSERT_EQ(up[i].Get(back), FixPt::kParseValid) << "seed " << seed;
        ASSERT_TRUE(back == values[i]) << "seed " << seed << ": " << Str(values[i]) << " read " << Str(back);
    }
    EXPECT_TRUE(KeyTest::KeysFollow(up, down, [&](size_t i, size_t j) {
        return values[i] < values[j] ? -1 : values[j] < values[i] ? 1 : 0;
    })) << "seed " << seed;
}


// Every number key, both directions, lies between the null and the invalid entry.
TEST(DBFixPtKey, NumbersLieBetweenTheNullAndTheInvalidEntry) {
    for (const char* text : {"0", "-1", "1", "-99999999999999999999", "99999999999999999999", "-0.000001"}) {
        DBFixPtKey key;
        key.Set(Num(text), false);
        EXPECT_LT(DBMetaTree::KNullEntry.Compare(key), 0) << text;
        EXPECT_LT(key.Compare(DBMetaTree::KInvalidEntry), 0) << text;
    }
}

// A number text keys as the value it reads as, the usual stored form (digits after an
// optional minus, perhaps the decimal point and digits) made from its digits as they stand
// and every other text read first: a table of edges and seeded random texts, both directions,
// in locales with a point and with a comma.
TEST(DBFixPtKey, NumberTextsKeyAsTheValuesTheyReadAs) {
    auto units = [](const std::string& text) { return std::u16string(text.begin(), text.end()); };
    auto check = [&](const std::string& text, const Locale& locale) {
        const std::u16string u = units(text);
        const auto* p = reinterpret_cast<const unsigned short*>(u.data());
        for (bool descending : {false, true}) {
            FixPt value;
            const int parsed = value.Set(p, u.size(), locale);
            HBKey<255> expected;
            if (parsed == FixPt::kParseEmpty) {
                expected = DBMetaTree::KNullEntry;
                if (descending) expected.Invert();
            } else if (parsed == FixPt::kParseNoNumber || parsed == FixPt::kParseNaN) {
                expected = DBMetaTree::KInvalidEntry;
                if (descending) expected.Invert();
            } else {
                DBFixPtKey k;
                k.Set(value, descending);
                expected = k;
            }
            HBKey<255> made;
            MakeNumberKeyOfUnits(made, p, u.size(), locale, descending);
            ASSERT_EQ(Hex(made), Hex(expected)) << '"' << text << '"' << (descending ? " descending" : "");
        }
    };
    const Locale english(Locale::kEnglish), german(Locale::kGerman);
    const std::string nines(18, '9'), ones(18, '1');
    const char* edges[] = {"0", "-0", "000", "0.0", "-0.000", "0.05", "-0.05", "5", "-5", "10", "100.100",
                           "-007.0700", "12.5", "12,5", "1,234.5", "1.234,5", "-", ".5", "5.", "-.5", "1e3",
                           " 5", "5 ", "--5", "5-", "", "abc", "12a"};
    for (const Locale* locale : {&english, &german}) {
        for (const char* edge : edges) check(edge, *locale);
        check(nines, *locale);
        check(nines + "9", *locale);
        check("-" + nines + "." + nines, *locale);
        check(ones + "." + ones + "1", *locale);
        check("0." + std::string(17, '0') + "1", *locale);
    }
    const unsigned seed = 5501;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    auto digits = [&](size_t most) {
        std::string d;
        for (size_t n = 1 + rng() % most; n > 0; --n) d += char('0' + (rng() % 3 == 0 ? 0 : rng() % 10));
        return d;
    };
    for (int i = 0; i < 3000; ++i) {
        std::string text = rng() % 3 == 0 ? "-" : "";
        text += digits(20);
        if (rng() % 2 == 0) text += (rng() % 4 == 0 ? "," : ".") + digits(20);
        check(text, rng() % 2 == 0 ? english : german);
    }
}

}  // namespace
}  // namespace Quarn
