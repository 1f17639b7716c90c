/*
 * Exercises FixPt, a decimal number held in words of nine digits on both sides of the point, from
 * its layout and stored bytes through rounding, arithmetic and remainders to scientific notation.
 * Numbers are made from text with Num and read back with Str, so most expectations are exact
 * decimal strings. Where tables cannot reach far enough, seeded random operands are checked
 * against a digit-by-digit model, a Python script using decimal, or the general arithmetic reached
 * through FixPtTestAccess. That class has to sit outside the unnamed namespace, which is therefore
 * closed and opened again around it.
 */
#include "Support/Numbers/FixPt.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "Support/Numbers/tests/FixPtTestSupport.h"
#include "Support/Runtime/SwapStreams.h"

namespace Quarn {
namespace {

using FixPtTest::Num;
using FixPtTest::Str;

// WriteAsPolish appends to the vector it is given, so each call here starts from an empty one.
std::vector<uint8_t> Polish(const FixPt& n) {
    std::vector<uint8_t> bytes;
    n.WriteAsPolish(bytes);
    return bytes;
}

// ---- Representation ------------------------------------------------------------------

TEST(FixPt, ClampsPrecisionAndSizesFractionWords) {
    struct Case {
        int asked, precision, total, words;
    } cases[] = {{5, 16, 18, 2}, {16, 16, 18, 2}, {17, 17, 19, 3}, {1000, 800, 802, 90}, {-3, 16, 18, 2}};
    // Two guard digits are added to the precision, and the total is rounded up to words of nine
    // digits: 16 + 2 = 18 fits two words, 17 + 2 = 19 needs three, and 800 + 2 = 802 needs 90. A
    // request below 16 is raised to 16 and one above 800 is cut to it.
    for (const Case& c : cases) {
        FixPt n(c.asked);
        EXPECT_EQ(n.GetPrecision(), c.precision) << c.asked;
        EXPECT_EQ(n.GetTotalPrecision(), c.total) << c.asked;
        EXPECT_EQ(n.GetFractUsed(), c.words) << c.asked;
        EXPECT_EQ(n.GetExtraPrecision(), 2);
        EXPECT_TRUE(n.IsZero());
        EXPECT_FALSE(n.IsEmpty());
    }
    EXPECT_TRUE(FixPt().IsEmpty());
}

// Assigning a number leaves nothing of the target behind: not its digits, sign, counts or
// flags, whether either of the two holds its words inline or not. Words left over would
// show once the number is added to or widened.
TEST(FixPt, AssignmentLeavesNothingOfTheTarget) {
    struct Made {
        const char* text;
        int precision;  // -1: the empty number
    };
    auto make = [](const Made& m) { return m.precision < 0 ? FixPt() : Num(m.text, m.precision); };
    const Made targets[] = {{"987654321987654321.123456789123", 25},
                            {"-5", 16},
                            {"nan", 16},
                            {"", -1},
                            {"1.5", 60},
                            {"-12345678901234567890123.5", 16}};
    const Made sources[] = {{"0", 16},
                            {"1.5", 16},
                            {"-7", 5},
                            {"4294967296.25", 16},
                            {"123456789.123456789123456", 25},
                            {"0.000000001", 16},
                            {"nan", 16},
                            {"", -1},
                            {"2.5", 60},
                            {"-1234567890123456789012", 16}};
    // Nines in both whole words and in the first fraction word: a digit left over from the target
    // would change the sum or set off a carry, and so show up.
    const FixPt added = Num("999999999999999999.999999999", 16);
    for (const Made& t : targets)
        for (const Made& s : sources) {
            SCOPED_TRACE(std::string(t.text) + "/" + std::to_string(t.precision) + " = " + s.text + "/" +
                         std::to_string(s.precision));
            FixPt target = make(t);
            const FixPt source = make(s);
            target = source;
            // Made afresh from the same text and never assigned to, so it cannot hold anything of
            // the target. Each later step is done to both numbers alike.
            FixPt reference = make(s);
            EXPECT_EQ(Str(target), Str(reference));
            EXPECT_EQ(target.GetPrecision(), reference.GetPrecision());
            EXPECT_EQ(target.GetExtraPrecision(), reference.GetExtraPrecision());
            EXPECT_EQ(target.GetFractUsed(), reference.GetFractUsed());
            EXPECT_EQ(target.GetWholeUsed(), reference.GetWholeUsed());
            EXPECT_EQ(target.IsEmpty(), reference.IsEmpty());
            EXPECT_EQ(target.IsNaN(), reference.IsNaN());
            EXPECT_EQ(target.IsNegative(), reference.IsNegative());
            EXPECT_EQ(Polish(target), Polish(reference));
            target += added;
            reference += added;
            EXPECT_EQ(Str(target), Str(reference));
            // Widening brings further fraction words into use. They must read as zero, also where
            // the old target was longer than the source.
            target.SetPrecision(40);
            reference.SetPrecision(40);
            EXPECT_EQ(Str(target), Str(reference));
        }
}

TEST(FixPt, AddressesDecimalDigits) {
    // Position 0 is the units digit, negative positions lie right of the point. Position 9 is the
    // lowest digit of the second whole word, and -10 the highest digit of the second fraction
    // word, so these cases cross word edges.
    EXPECT_EQ(Num("0.5").GetDecimalDigit(-1), 5);
    EXPECT_EQ(Num("0.05").GetDecimalDigit(-1), 0);
    EXPECT_EQ(Num("0.05").GetDecimalDigit(-2), 5);
    EXPECT_EQ(Num("1000000000").GetDecimalDigit(9), 1);
    EXPECT_EQ(Num("1234.5678").GetDecimalDigit(3), 1);
    EXPECT_EQ(Num("0.0000000001").GetDecimalDigit(-10), 1);

    EXPECT_EQ(Num("0.5").DecimalDigitsLeftOfDecPt(), 0);
    EXPECT_EQ(Num("999999999").DecimalDigitsLeftOfDecPt(), 9);
    EXPECT_EQ(Num("1000000000").DecimalDigitsLeftOfDecPt(), 10);
    EXPECT_EQ(Num("1.250").DecimalDigitsRightOfDecPt(), 2);
    FixPt guardOnly(16);
    // SetDigit counts words, not decimal digits: word -2 holds places 10 to 18, and a 1 in it is
    // the eighteenth place.
    guardOnly.SetDigit(-2, 1);  // the eighteenth fraction digit, a guard digit
    // The count stops at the precision. The digit set lies in place 18, but the answer is 16.
    EXPECT_EQ(guardOnly.DecimalDigitsRightOfDecPt(), 16);
    EXPECT_EQ(FixPt::kNaN.DecimalDigitsLeftOfDecPt(), 0);
}

TEST(FixPt, ConvertsToMachineNumbers) {
    EXPECT_EQ(Num("-2.9").AsLongLong(), -2);
    // Only the two lowest whole words are taken: 10^18 + 5 has its 1 in the third word and gives
    // 5, while a number of eighteen digits comes through whole. A caller must know that the number
    // is in range.
    EXPECT_EQ(Num("1000000000000000005").AsLongLong(), 5);
    EXPECT_EQ(Num("123456789012345678").AsLongLong(), 123456789012345678LL);
    EXPECT_EQ(FixPt::kNaN.AsLongLong(), 0);
    EXPECT_EQ(FixPt().AsLongLong(), 0);
    EXPECT_DOUBLE_EQ(Num("-1234.5").AsFloat(), -1234.5);
    EXPECT_DOUBLE_EQ(Num("0.25").AsFloat(), 0.25);
    EXPECT_FLOAT_EQ(Num("2.5").AsCoord().mValue, 2.5f);

    FixPt n(16);
    // The magnitudes of the two smallest signed values do not fit their own types, so turning the
    // sign before the digits are taken apart would overflow.
    n = std::numeric_limits<int>::min();
    EXPECT_EQ(Str(n), "-2147483648");
    n = std::numeric_limits<long long>::min();
    EXPECT_EQ(Str(n), "-9223372036854775808");
    n = std::numeric_limits<unsigned long long>::max();
    EXPECT_EQ(Str(n), "18446744073709551615");
    // 18446744073709551615 has twenty digits, so it takes a third word.
    EXPECT_EQ(n.GetWholeUsed(), 3);
}

TEST(FixPt, AssignsDoublesThroughTwentySignificantDigits) {
    struct Case {
        double value;
        const char* digits;
        int precision;
    } cases[] = {
        {1.5, "1.5", 16},
        {0.1, "0.10000000000000000555", 20},
        {1.4, "1.3999999999999999112", 19},
        {-2.5e-5, "-0.000025000000000000001198", 24},
        {1e20, "100000000000000000000", 16},
        {-0.0, "0", 16},
    };
    // Twenty significant digits of the double are kept, and the precision grows to hold them: 0.1
    // needs 20 places, 1.4 needs 19 after its leading 1, and -2.5e-5 needs 24 because four zeros
    // come first. Whole and short values stay at 16.
    for (const Case& c : cases) {
        FixPt n(16);
        n = c.value;
        EXPECT_EQ(Str(n), c.digits) << c.value;
        EXPECT_EQ(n.GetPrecision(), c.precision) << c.value;
        EXPECT_EQ(n.GetLastParsingResults(), FixPt::kParseValid);
    }
    FixPt inf(16);
    // An infinity does not become not-a-number: it leaves zero, and the parsing result alone tells
    // that no number was there.
    inf = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(inf.IsZero());
    EXPECT_EQ(inf.GetLastParsingResults(), FixPt::kParseNoNumber);
    FixPt coord(Coord(0.5f), 16);
    EXPECT_EQ(Str(coord), "0.5");
}

// ---- Comparisons and copying -----------------------------------------------------------

TEST(FixPt, ComparesBySignAndMagnitude) {
    EXPECT_TRUE(Num("1") < Num("2"));
    EXPECT_TRUE(Num("-2") < Num("-1"));
    EXPECT_TRUE(Num("-1") < Num("0"));
    EXPECT_FALSE(Num("0") < Num("-1"));
    EXPECT_FALSE(Num("2") < Num("2"));
    EXPECT_TRUE(Num("1.000000000000000001") > Num("1"));
    EXPECT_TRUE(Num("1.5", 16) == Num("1.50", 40));
    EXPECT_TRUE(Num("1000000000.5") > Num("999999999.9"));

    const FixPt& nan = FixPt::kNaN;
    // Not-a-number is neither below nor equal to a number, so both orders of a comparison are
    // false. Unlike a floating-point NaN it does equal itself.
    EXPECT_FALSE(nan < Num("1"));
    EXPECT_FALSE(Num("1") < nan);
    EXPECT_FALSE(nan == Num("0"));
    EXPECT_TRUE(nan == FixPt::kNaN);
    EXPECT_FALSE(nan < 1);
    EXPECT_FALSE(nan == 0);

    FixPt empty;
    // An empty number equals a FixPt of zero, yet compares false with the plain integer 0. Code
    // moved from one form of comparison to the other changes its answer for empty values.
    EXPECT_TRUE(empty == Num("0"));
    EXPECT_FALSE(empty == 0);
    EXPECT_FALSE(empty < 1);

    EXPECT_TRUE(Num("-3") < 0);
    EXPECT_TRUE(Num("2.5") < 3);
    EXPECT_TRUE(Num("3") == 3);
    EXPECT_FALSE(Num("3.000000000000000001") == 3);

    // Sign and IsWholeNumber answer for not-a-number as if it were a positive whole number, so
    // IsNaN has to be asked first.
    EXPECT_EQ(FixPt::kNaN.Sign(), 1);
    EXPECT_TRUE(FixPt::kNaN.IsWholeNumber());
    EXPECT_EQ(Num("-0.5").Sign(), -1);
    EXPECT_EQ(Num("0").Sign(), 0);
}

TEST(FixPt, AssignmentTakesTheSourcePrecision) {
    FixPt wide = Num("1.25", 40);
    FixPt& alias = wide;
    // Assigning through a reference to itself must not clear the words before they are copied.
    wide = alias;
    EXPECT_EQ(Str(wide), "1.25");
    EXPECT_EQ(wide.GetPrecision(), 40);

    // Assignment takes over the smaller precision as well, so the number goes from 40 places and
    // five fraction words back to 16 and two.
    wide = Num("7.5", 16);
    EXPECT_EQ(wide.GetPrecision(), 16);
    EXPECT_EQ(wide.GetFractUsed(), 2);
    EXPECT_EQ(Str(wide), "7.5");

    FixPt big = Num("123456789012345678901234567890.5");
    FixPt copy(big);
    EXPECT_EQ(Str(copy), "123456789012345678901234567890.5");
    FixPt moved(std::move(copy));
    EXPECT_EQ(Str(moved), "123456789012345678901234567890.5");
}

TEST(FixPt, ChangesPrecisionWithoutRounding) {
    FixPt n = Num("1.23456789012345678", 17);
    // 17 + 2 places took three words and 16 + 2 take two. SetPrecision cuts and does not round, so
    // the lower digits last only as far as the new guard digits reach.
    n.SetPrecision(16);
    EXPECT_EQ(n.GetTotalPrecision(), 18);
    EXPECT_EQ(n.GetFractUsed(), 2);
    EXPECT_EQ(Str(n), "1.23456789012345678");  // the guard digits still hold the last two

    n.SetExtraPrecision(0);  // no change
    EXPECT_EQ(n.GetExtraPrecision(), 2);
    // Five guard digits on precision 16 make 21 places, which brings the third fraction word back.
    // The precision itself does not move.
    n.SetExtraPrecision(5);
    EXPECT_EQ(n.GetPrecision(), 16);
    EXPECT_EQ(n.GetTotalPrecision(), 21);
    EXPECT_EQ(n.GetFractUsed(), 3);

    // This step rounds, where SetPrecision does not: the 8 in the seventeenth place turns the 7
    // before it into 8. Rounding has to happen before the guard digits are gone.
    n.RemoveExtraPrecision();
    EXPECT_EQ(n.GetExtraPrecision(), 0);
    EXPECT_EQ(n.GetTotalPrecision(), 16);
    EXPECT_EQ(Str(n), "1.2345678901234568");

    FixPt m(16);
    // Given a number and not a count, SetPrecision takes that number's precision.
    m.SetPrecision(Num("1", 30));
    EXPECT_EQ(m.GetPrecision(), 30);
    EXPECT_EQ(m.GetExtraPrecision(), 2);
    m.SetPrecision(2000);
    EXPECT_EQ(m.GetPrecision(), 800);
}

// ---- Stored form -----------------------------------------------------------------------

TEST(FixPt, WritesTheStoredFormByteForByte) {
    struct Case {
        FixPt value;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {Num("1234.5"), {2, 0x00, 0x01, 0x00, 0x10, 0x00, 0x00, 0x04, 0xD2, 0x1D, 0xCD, 0x65, 0x00, 0, 0, 0, 0}},
        {Num("-1234.5"), {2, 0xFF, 0xFF, 0x00, 0x10, 0x00, 0x00, 0x04, 0xD2, 0x1D, 0xCD, 0x65, 0x00, 0, 0, 0, 0}},
        {Num("0"), {2, 0, 1, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {Num("1234567890"),
         {2, 0, 2, 0, 0x10, 0, 0, 0, 1, 0x0D, 0xFB, 0x38, 0xD2, 0, 0, 0, 0, 0, 0, 0, 0}},
        {FixPt(), {0}},
        {FixPt::kNaN, {1}},
        {Num("0.5", 40),
         {2, 0, 1, 0, 40, 0, 0, 0, 0, 0x1D, 0xCD, 0x65, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    // The form is a marker byte (0 empty, 1 not-a-number, 2 a value), a 16-bit count of whole
    // words that is negative for a negative number, the 16-bit precision, then the words from
    // highest to lowest, all high byte first. For 1234.5 the words are 0x4D2 = 1234, 0x1DCD6500 =
    // 500000000 and 0. At precision 40 five fraction words follow, enough for 42 places.
    for (const Case& c : cases) EXPECT_EQ(Polish(c.value), c.bytes) << Str(c.value);

    FixPt emptyNaN = FixPt::kNaN;
    // With both marks set, the empty one decides what is written.
    emptyNaN.SetEmpty(true);
    EXPECT_EQ(Polish(emptyNaN), std::vector<uint8_t>{0});
}

TEST(FixPt, ReadsBackWhatItWrote) {
    const char* values[] = {"1234.5", "-1234.5", "0", "1234567890", "-98765432109876543210.123456789012345678",
                            "0.000000000000000001"};
    for (const char* text : values) {
        FixPt source = Num(text, 20);
        std::vector<uint8_t> bytes = Polish(source);
        // Starts at precision 16 on purpose: the stored precision of 20 has to replace the
        // target's own.
        FixPt target(16);
        size_t offset = 0;
        ASSERT_TRUE(target.ReadAsPolish(bytes.data(), bytes.size(), offset)) << text;
        EXPECT_EQ(offset, bytes.size());
        EXPECT_EQ(Str(target), Str(source)) << text;
        EXPECT_EQ(target.GetPrecision(), 20);
        size_t skipped = 0;
        EXPECT_TRUE(FixPt::SkipAsPolish(bytes.data(), bytes.size(), skipped));
        // Skipping must move on by the same number of bytes as reading, or a caller stepping over
        // a number would start the next one in the wrong place.
        EXPECT_EQ(skipped, bytes.size());
    }

    FixPt wide(16);
    std::vector<uint8_t> bytes = Polish(Num("3.25", 40));
    size_t offset = 0;
    ASSERT_TRUE(wide.ReadAsPolish(bytes.data(), bytes.size(), offset));
    EXPECT_EQ(wide.GetPrecision(), 40);
    EXPECT_EQ(wide.GetTotalPrecision(), 42);
    EXPECT_EQ(wide.GetFractUsed(), 5);
    EXPECT_EQ(Str(wide), "3.25");

    const uint8_t empty[] = {0}, nan[] = {1};
    FixPt n = Num("5");
    offset = 0;
    ASSERT_TRUE(n.ReadAsPolish(empty, 1, offset));
    EXPECT_TRUE(n.IsEmpty());
    offset = 0;
    ASSERT_TRUE(n.ReadAsPolish(nan, 1, offset));
    EXPECT_TRUE(n.IsNaN());
}

TEST(FixPt, ReadsAStoredNegativeZeroAsPositive) {
    // A count of -1 over words that are all zero. The reader drops the sign, which keeps the rule
    // that zero is never negative and which the comparisons and the written form rely on.
    const uint8_t bytes[] = {2, 0xFF, 0xFF, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    FixPt n(16);
    size_t offset = 0;
    ASSERT_TRUE(n.ReadAsPolish(bytes, sizeof bytes, offset));
    EXPECT_TRUE(n.IsZero());
    EXPECT_FALSE(n.IsNegative());
}

TEST(FixPt, RejectsTruncatedOrOutOfRangeStoredForms) {
    std::vector<uint8_t> good = Polish(Num("-1234.5"));
    // Every length short of the full one is tried, so the input ends once inside or after each
    // part of the header and each word. A failure replaces the old 7 by not-a-number, so no
    // half-read value is left, and the offset stays within the bytes given.
    for (size_t cut = 0; cut < good.size(); ++cut) {
        FixPt n = Num("7");
        size_t offset = 0;
        EXPECT_FALSE(n.ReadAsPolish(good.data(), cut, offset)) << cut;
        EXPECT_TRUE(n.IsNaN());
        EXPECT_LE(offset, cut);
        size_t skipped = 0;
        EXPECT_FALSE(FixPt::SkipAsPolish(good.data(), cut, skipped)) << cut;
    }
    std::vector<uint8_t> bad = good;
    bad[5] = 0x3B;  // integer word 1,000,000,210: not a base-10^9 word
    bad[6] = 0x9A;
    bad[7] = 0xCA;
    bad[8] = 0xD2;
    FixPt n(16);
    size_t offset = 0;
    EXPECT_FALSE(n.ReadAsPolish(bad.data(), bad.size(), offset));
    EXPECT_TRUE(n.IsNaN());
}

TEST(FixPt, ReadsRandomBytesWithoutHarm) {
    uint32_t state = 20261216u;  // fixed seed: a failure reproduces
    for (int round = 0; round < 2000; ++round) {
        std::vector<uint8_t> bytes(static_cast<size_t>(round % 40));
        for (uint8_t& byte : bytes) {
            // A linear congruential step modulo 2^32. The top byte is taken because the low bits
            // of such a sequence repeat after short periods.
            state = state * 1664525u + 1013904223u;
            byte = static_cast<uint8_t>(state >> 24);
        }
        // With the marker left to chance few inputs would get as far as the count and the words,
        // so every second round forces it to the value marker.
        if (!bytes.empty() && round % 2 == 0) bytes[0] = 2;  // mostly values
        FixPt n(16);
        size_t offset = 0, skipped = 0;
        bool read = n.ReadAsPolish(bytes.data(), bytes.size(), offset);
        bool skip = FixPt::SkipAsPolish(bytes.data(), bytes.size(), skipped);
        ASSERT_LE(offset, bytes.size()) << round;
        if (read) {
            EXPECT_TRUE(skip) << round;
            EXPECT_EQ(offset, skipped) << round;
            EXPECT_GE(n.GetPrecision(), 16);
            EXPECT_LE(n.GetPrecision(), 800);
            // Whatever bytes came in, a number that was accepted must have each word below 10^9,
            // since the arithmetic's carries depend on it.
            for (int i = -n.GetFractUsed(); i < n.GetWholeUsed(); ++i) EXPECT_LT(n.GetDigit(i), FixPt::kBase);
        } else {
            EXPECT_TRUE(n.IsNaN()) << round;
        }
    }
}

// A stored value: marker, count, precision 16 and count + 2 words of the given value.
std::vector<uint8_t> StoredValue(uint8_t marker, uint16_t count, uint32_t word) {
    std::vector<uint8_t> bytes = {marker, uint8_t(count >> 8), uint8_t(count), 0, 16};
    // The added 2 are the fraction words of precision 16. The mask turns 0x8000 into 0, so that
    // count gets its 32768 words from the line below.
    size_t words = size_t(count & 0x7FFF) + 2;
    if (count == 0x8000) words = 0x8000 + 2;
    for (size_t i = 0; i < words; ++i)
        for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(uint8_t(word >> shift));
    return bytes;
}

TEST(FixPt, RefusesStoredCountsBeyondTheLargestNumber) {
    // 0x8000 words is one more than a number may hold; 0x7FFF is the most it may.
    for (uint16_t count : {uint16_t(0x8000), uint16_t(0x7FFF)}) {
        // Nines in every word make the largest number this count can express. As a signed 16-bit
        // count 0x8000 is -32768, whose size is one word past the limit of 32767.
        std::vector<uint8_t> bytes = StoredValue(2, count, 999999999);
        FixPt n(16);
        size_t offset = 0, skipped = 0;
        bool read = n.ReadAsPolish(bytes.data(), bytes.size(), offset);
        bool skip = FixPt::SkipAsPolish(bytes.data(), bytes.size(), skipped);
        EXPECT_EQ(read, count == 0x7FFF) << count;
        EXPECT_EQ(skip, read) << count;
        EXPECT_EQ(offset, skipped) << count;
        if (!read) {
            EXPECT_TRUE(n.IsNaN());
            EXPECT_EQ(offset, 5u);  // the header only: no word of a refused number is taken
            continue;
        }
        EXPECT_EQ(n.GetWholeUsed(), 0x7FFF);
        // Each of the 32767 words is full, so this comes to 294903 digits.
        EXPECT_EQ(n.DecimalDigitsLeftOfDecPt(), 9 * 0x7FFF);
        EXPECT_EQ(Polish(n), bytes);  // the largest number writes back as it was read
    }
}

TEST(FixPt, ResultsBeyondTheLargestNumberAreNotANumber) {
    std::vector<uint8_t> bytes = StoredValue(2, 0x7FFF, 999999999);
    FixPt largest(16);
    size_t offset = 0;
    ASSERT_TRUE(largest.ReadAsPolish(bytes.data(), bytes.size(), offset));

    FixPt carried = largest;
    carried += 1;  // a carry out of the top word
    EXPECT_TRUE(carried.IsNaN());
    FixPt sum(16);
    // The added unit sits in the last fraction digit. Since all words are nines it carries through
    // both fraction words and every whole word, and ends up needing a word too many.
    largest.Add(Num("0.000000000000000001"), sum);
    EXPECT_TRUE(sum.IsNaN());
    FixPt doubled = largest;
    doubled += largest;
    EXPECT_TRUE(doubled.IsNaN());
    FixPt shifted = largest;
    // One decimal place more spills the top digit of the highest word into a word that may not
    // exist.
    shifted.Mult10(1);
    EXPECT_TRUE(shifted.IsNaN());
    FixPt rounded = largest;
    rounded.Round(0);  // the fraction of nines rounds up through every word
    EXPECT_TRUE(rounded.IsNaN());
    FixPt wide = Num("1");
    // The 1 would land in word 0x7FFF, counted from 0, and so need 0x8000 words. A zero shifted as
    // far, below, has no digit to place and stays zero.
    wide.Mult10(9 * 0x7FFF);
    EXPECT_TRUE(wide.IsNaN());
    FixPt zero = Num("0");
    zero.Mult10(9 * 0x7FFF);
    EXPECT_TRUE(zero.IsZero());
    // One word below the largest stays a number, and the count that comes out reads back.
    FixPt fits = Num("1");
    fits.Mult10(9 * 0x7FFE);
    ASSERT_FALSE(fits.IsNaN());
    EXPECT_EQ(fits.GetWholeUsed(), 0x7FFF);
    std::vector<uint8_t> stored = Polish(fits);
    FixPt back(16);
    offset = 0;
    ASSERT_TRUE(back.ReadAsPolish(stored.data(), stored.size(), offset));
    EXPECT_EQ(back, fits);
}

TEST(FixPt, SkippingTakesExactlyTheBytesReadingTakes) {
    std::vector<uint8_t> value = Polish(Num("-1234.5"));
    std::vector<std::vector<uint8_t>> inputs;
    // Every marker value is tried in front of the same good value: 0 and 1 end the number after
    // one byte, all others go on to the header and words.
    for (int marker = 0; marker < 256; ++marker) {
        std::vector<uint8_t> bytes = value;
        bytes[0] = uint8_t(marker);
        inputs.push_back(bytes);
    }
    std::vector<uint8_t> badWord = value;
    // Byte 9 is the top byte of the first fraction word, after 5 header bytes and one whole word.
    // Skipping has to look at the words' values too, or it would accept what reading refuses here.
    badWord[9] = 0xFF;  // the first fraction word is above 10^9
    inputs.push_back(badWord);
    inputs.push_back(StoredValue(7, 3, 1));
    inputs.push_back(StoredValue(200, 0x8000, 1));
    for (const std::vector<uint8_t>& bytes : inputs) {
        for (size_t size = 0; size <= bytes.size(); ++size) {
            FixPt n(16);
            size_t offset = 0, skipped = 0;
            bool read = n.ReadAsPolish(bytes.data(), size, offset);
            bool skip = FixPt::SkipAsPolish(bytes.data(), size, skipped);
            ASSERT_EQ(read, skip) << "marker " << int(bytes[0]) << " size " << size;
            // The offsets must agree on failure as well, so reader and skipper have to give up at
            // the same point.
            ASSERT_EQ(offset, skipped) << "marker " << int(bytes[0]) << " size " << size;
        }
    }
    // A marker of 3 or more is read as a value.
    std::vector<uint8_t> three = value;
    three[0] = 3;
    FixPt n(16);
    size_t offset = 0;
    ASSERT_TRUE(n.ReadAsPolish(three.data(), three.size(), offset));
    EXPECT_EQ(Str(n), "-1234.5");
}

TEST(FixPt, ReadsAndWritesThroughSwapStreams) {
    StringSwapStream stream;
    const FixPt values[] = {Num("1234.5"), Num("-98765432109876543210.25", 40), FixPt(), FixPt::kNaN};
    for (const FixPt& v : values) v.WriteAsPolish(stream);
    // All four values go into one vector, which gives the bytes the stream must hold: several
    // numbers lie end to end with nothing between them, and each reader finds its own end.
    std::vector<uint8_t> expected;
    for (const FixPt& v : values) v.WriteAsPolish(expected);
    const std::string written = stream.str();
    EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.end()), expected);

    for (const FixPt& v : values) {
        FixPt n(16);
        ASSERT_TRUE(n.ReadAsPolish(stream));
        EXPECT_EQ(Str(n), Str(v));
        EXPECT_EQ(n.IsEmpty(), v.IsEmpty());
        EXPECT_EQ(n.GetPrecision(), v.GetPrecision());
    }
    EXPECT_TRUE(stream.good());

    BufferSwapIStream skip(written.data(), written.data() + written.size());
    // Skipping all four must end exactly at the end of the data, checked by the position below.
    for (size_t i = 0; i < std::size(values); ++i) ASSERT_TRUE(FixPt::SkipAsPolish(skip));
    EXPECT_EQ(skip.tellg(), std::streampos(std::streamoff(written.size())));

    // A refused number fails the stream, short or not.
    std::vector<uint8_t> bad = Polish(Num("1"));
    // The top byte 0xFF lifts the whole word above 10^9. With all the bytes present the refusal is
    // for the value; with only 3 of them the header itself is cut off.
    bad[5] = 0xFF;
    for (size_t size : {bad.size(), size_t(3)}) {
        BufferSwapIStream in(reinterpret_cast<const char*>(bad.data()), reinterpret_cast<const char*>(bad.data()) + size);
        FixPt n(16);
        EXPECT_FALSE(n.ReadAsPolish(in));
        EXPECT_TRUE(in.fail());
        EXPECT_TRUE(n.IsNaN());
        BufferSwapIStream again(reinterpret_cast<const char*>(bad.data()),
                                reinterpret_cast<const char*>(bad.data()) + size);
        EXPECT_FALSE(FixPt::SkipAsPolish(again));
        EXPECT_TRUE(again.fail());
    }
}

// The stream readers take their bytes straight from the stream's buffer; what they read,
// refuse and leave behind must be what the readers of a byte array read, refuse and leave.
TEST(FixPt, StreamReadersAgreeWithByteReaders) {
    std::vector<std::vector<uint8_t>> inputs;
    for (const char* text : {"0", "-0.5", "1234.5", "-98765432109876543210.25", "0.000000000000000001", "999999999"})
        inputs.push_back(Polish(Num(text)));
    inputs.push_back(Polish(Num("-31415926535.897932384626433832795", 40)));
    inputs.push_back(Polish(FixPt()));
    inputs.push_back(Polish(FixPt::kNaN));
    inputs.push_back(StoredValue(2, 0x8000, 1));
    uint32_t state = 20261230u;  // fixed seed: a failure reproduces
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> bytes(static_cast<size_t>(round % 30));
        for (uint8_t& byte : bytes) {
            state = state * 1664525u + 1013904223u;
            byte = static_cast<uint8_t>(state >> 24);
        }
        // The marker is forced to a value, and the high byte of the precision below is cleared,
        // which keeps it at 255 or less. Otherwise few random inputs would get through to their
        // words.
        if (!bytes.empty()) bytes[0] = 2;
        if (bytes.size() > 4) bytes[3] = 0;  // a precision the reader keeps
        inputs.push_back(bytes);
    }
    for (size_t input = 0; input < inputs.size(); ++input) {
        const std::vector<uint8_t>& all = inputs[input];
        for (size_t size = 0; size <= all.size(); ++size) {
            // Both targets start alike, so any later difference comes from the reader and not from
            // the state before.
            FixPt fromBytes(40), fromStream(40);
            size_t offset = 0, skipped = 0;
            const bool read = fromBytes.ReadAsPolish(all.data(), size, offset);
            const bool skip = FixPt::SkipAsPolish(all.data(), size, skipped);
            const char* begin = reinterpret_cast<const char*>(all.data());
            // The stream covers just the first size bytes, the same cut the byte reader sees.
            BufferSwapIStream in(begin, begin + size);
            const bool streamRead = fromStream.ReadAsPolish(in);
            BufferSwapIStream again(begin, begin + size);
            const bool streamSkip = FixPt::SkipAsPolish(again);
            const std::string at = "input " + std::to_string(input) + " size " + std::to_string(size);
            ASSERT_EQ(streamRead, read) << at;
            ASSERT_EQ(streamSkip, skip) << at;
            ASSERT_EQ(in.fail(), !read) << at;
            ASSERT_EQ(again.fail(), !skip) << at;
            // The position is compared only after a success. On failure the stream's fail state is
            // what the callers get, checked above.
            if (read) {
                ASSERT_EQ(in.Offset(), offset) << at;
            }
            if (skip) {
                ASSERT_EQ(again.Offset(), skipped) << at;
            }
            ASSERT_EQ(fromStream.IsNaN(), fromBytes.IsNaN()) << at;
            ASSERT_EQ(fromStream.IsEmpty(), fromBytes.IsEmpty()) << at;
            // A refused number has no digits to compare; for it the checks above are enough.
            if (fromBytes.IsNaN()) continue;
            ASSERT_EQ(fromStream.IsNegative(), fromBytes.IsNegative()) << at;
            ASSERT_EQ(fromStream.GetPrecision(), fromBytes.GetPrecision()) << at;
            ASSERT_EQ(fromStream.GetExtraPrecision(), fromBytes.GetExtraPrecision()) << at;
            ASSERT_EQ(fromStream.GetFractUsed(), fromBytes.GetFractUsed()) << at;
            ASSERT_EQ(fromStream.GetWholeUsed(), fromBytes.GetWholeUsed()) << at;
            for (int i = -fromBytes.GetFractUsed(); i < fromBytes.GetWholeUsed(); ++i)
                ASSERT_EQ(fromStream.GetDigit(i), fromBytes.GetDigit(i)) << at << " word " << i;
            ASSERT_EQ(Polish(fromStream), Polish(fromBytes)) << at;
        }
    }
}

TEST(FixPt, WritesWithTwoGuardDigitsWhateverItCarries) {
    // Without guard digits, precision 17 fits two words; the stored form holds three.
    FixPt n = Num("1.5", 17);
    n.RemoveExtraPrecision();
    EXPECT_EQ(n.GetFractUsed(), 2);
    std::vector<uint8_t> bytes = Polish(n);
    // 5 header bytes, then one whole word and three fraction words of 4 bytes each: 21.
    EXPECT_EQ(bytes.size(), 5u + 4u * (1 + 3));
    // Two copies in a row, since a form one word too short would still read alone with some luck
    // but would make the second number start in the wrong place.
    std::vector<uint8_t> twice = bytes;
    twice.insert(twice.end(), bytes.begin(), bytes.end());
    size_t offset = 0;
    FixPt a(16), b(16);
    ASSERT_TRUE(a.ReadAsPolish(twice.data(), twice.size(), offset));
    ASSERT_TRUE(b.ReadAsPolish(twice.data(), twice.size(), offset));
    EXPECT_EQ(Str(b), "1.5");
    EXPECT_EQ(offset, twice.size());
}

// ---- Rounding --------------------------------------------------------------------------

TEST(FixPt, RoundsHalfAwayFromZero) {
    struct Case {
        const char* value;
        int places;
        const char* rounded;
        const char* truncated;
    } cases[] = {
        {"2.345", 2, "2.35", "2.34"},       {"-2.345", 2, "-2.35", "-2.34"},
        {"2.344", 2, "2.34", "2.34"},       {"-2.349", 2, "-2.35", "-2.34"},
        {"2.5", 0, "3", "2"},               {"-2.5", 0, "-3", "-2"},
        {"-0.5", 0, "-1", "0"},             {"1235", -1, "1240", "1230"},
        {"-1234", -1, "-1230", "-1230"},    {"1299", -2, "1300", "1200"},
        {"600000000", -9, "1000000000", "0"}, {"400000000", -9, "0", "0"},
        {"600000000", -18, "0", "0"},       {"0.999999999999999999", 17, "1", "0.99999999999999999"},
        {"123.4564999", 9, "123.4564999", "123.4564999"}, {"0.0000000005", 9, "0.000000001", "0"},
        {"1.23456789", 200, "1.23456789", "1.23456789"},
        // Negative numbers that round to zero lose their sign; at the places that end a word
        // and just past it.
        {"-0.4", 0, "0", "0"},              {"-400000000", -9, "0", "0"},
        {"-0.0000000004", 9, "0", "0"},     {"-0.00000000000000000004", 18, "0", "0"},
        {"1.1234567895", 9, "1.12345679", "1.123456789"}, {"-1.12345678951", 10, "-1.1234567895", "-1.1234567895"},
        {"0.0000000001", 8, "0", "0"},      {"-1234567.987654321", 18, "-1234567.987654321", "-1234567.987654321"},
    };
    // The half goes away from zero for both signs: -2.5 gives -3 and -0.5 gives -1. Negative
    // places count left of the point, so 600000000 at -9 is nearer to 10^9 and rounds up to it,
    // while at -18 it is less than half of 10^18 and becomes 0. More places than the number holds
    // change nothing.
    for (const Case& c : cases) {
        FixPt r = Num(c.value);
        r.Round(c.places);
        EXPECT_EQ(Str(r), c.rounded) << c.value << " round " << c.places;
        FixPt t = Num(c.value);
        t.Truncate(c.places);
        EXPECT_EQ(Str(t), c.truncated) << c.value << " truncate " << c.places;
        // Cutting -0.5 to no places leaves zero, and a sign kept on it would break comparisons
        // with a plain zero.
        EXPECT_FALSE(t.IsZero() && t.IsNegative());
        EXPECT_FALSE(r.IsZero() && r.IsNegative()) << c.value << " round " << c.places;
    }
    FixPt nan = FixPt::kNaN;
    nan.Round(2);
    EXPECT_TRUE(nan.IsNaN());
}

// Rounding and cutting at every kind of place, as Python's decimal quantizes half up and
// down: numbers held inline and on the heap, of runs of nines (whose half carries through
// words and into a new integer word) and zeros, at places inside each fraction word, at
// its ends, past the digits held and left of the point.
TEST(FixPt, RoundsAndTruncatesAtEveryPlaceAsPythonsDecimal) {
    const unsigned seed = 20261231;
    std::mt19937 rng(seed);
    auto digits = [&](int count) {
        std::string text;
        // The kind is drawn once for each run of digits, so whole runs come out as nines or zeros.
        // The mix of 4 and 5 puts many digits right at the rounding border.
        const int kind = static_cast<int>(rng() % 4);  // nines, zeros, fives or any
        for (int i = 0; i < count; ++i)
            text += kind == 0 ? '9' : kind == 1 ? '0' : kind == 2 ? "45"[rng() % 2] : char('0' + rng() % 10);
        return text;
    };
    struct Case {
        std::string x;
        int places;
        std::string rounded, truncated;
    };
    std::vector<Case> cases;
    for (int round = 0; round < 3000; ++round) {
        const int precision = round % 4 == 3 ? 60 : round % 4 == 2 ? 25 : 16;
        std::string text = rng() % 3 == 0 ? "-" : "";
        text += rng() % 4 == 0 ? "0" : std::to_string(1 + rng() % 9) + digits(int(rng() % 22));
        // Up to precision + 2 digits, so the guard digits are filled as well in some of the
        // numbers.
        const int fraction = int(rng() % static_cast<unsigned>(precision + 3));
        if (fraction > 0) text += "." + digits(fraction);
        const FixPt x = Num(text, precision);
        // Mostly places within the fraction's words; some at a word's end, past them, or left
        // of the point.
        const int kind = int(rng() % 6);
        // Half of the draws fall on places 1 to precision + 2. The rest take a word's end (0, 9,
        // 18 or 27), a place at or beyond the precision, or up to 29 places left of the point.
        const int places = kind < 3   ? 1 + int(rng() % static_cast<unsigned>(precision + 2))
                           : kind == 3 ? 9 * int(rng() % 4)
                           : kind == 4 ? precision + int(rng() % 30)
                                       : -int(rng() % 30);
        FixPt r = x, t = x;
        r.Round(places);
        t.Truncate(places);
        EXPECT_FALSE(r.IsZero() && r.IsNegative()) << Str(x) << " round " << places;
        // Python gets the number as it is held and not the text it was made from, so both sides
        // round the same digits.
        cases.push_back({Str(x), places, Str(r), Str(t)});
    }
    // The context precision of 500 is needed because quantize raises an error when its result has
    // more digits than that. The helper writes zero without a sign and drops trailing zeros, to
    // match how Str prints.
    std::string script =
        "from decimal import Decimal, getcontext, ROUND_HALF_UP, ROUND_DOWN\n"
        "getcontext().prec = 500\n"
        "def plain(d):\n"
        "    if d == 0: return '0'\n"
        "    s = format(d, 'f')\n"
        "    if '.' in s: s = s.rstrip('0').rstrip('.')\n"
        "    return s\n"
        "for x, n in [\n";
    for (const Case& c : cases) script += "    ('" + c.x + "', " + std::to_string(c.places) + "),\n";
    script +=
        "]:\n"
        "    q = Decimal(1).scaleb(-n)\n"
        "    print(plain(Decimal(x).quantize(q, ROUND_HALF_UP)) + ' ' + plain(Decimal(x).quantize(q, ROUND_DOWN)))\n";
    const std::vector<std::string> lines = FixPtTest::PythonLines(script, "fixpt_round_places.py");
    // Without a working Python there are no lines, and the test fails here. It does not pass
    // unchecked.
    ASSERT_EQ(lines.size(), cases.size()) << "python3 with its decimal module is needed";
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(cases[i].rounded + " " + cases[i].truncated, lines[i])
            << "seed " << seed << ": " << cases[i].x << " at " << cases[i].places << " places";
}

TEST(FixPt, FloorAndCeilingSeeGuardDigitsUnlessDropped) {
    struct Case {
        const char* value;
        bool drop;
        const char* floor;
        const char* ceiling;
    } cases[] = {
        {"-2.5", false, "-3", "-2"}, {"2.5", false, "2", "3"},  {"-0.5", false, "-1", "0"},
        {"2.1", false, "2", "3"},    {"7", false, "7", "7"},    {"-999999999.5", false, "-1000000000", "-999999999"},
    };
    for (const Case& c : cases) {
        FixPt f = Num(c.value);
        f.Floor(c.drop);
        EXPECT_EQ(Str(f), c.floor) << c.value;
        FixPt g = Num(c.value);
        g.Ceiling(c.drop);
        EXPECT_EQ(Str(g), c.ceiling) << c.value;
        // The ceiling of -0.5 is zero and must come out without the minus of its source.
        EXPECT_FALSE(g.IsZero() && g.IsNegative());
    }
    // 2 + 10^-17 at precision 16: the one is a guard digit.
    for (bool drop : {false, true}) {
        FixPt n(2, 16);
        n.SetDigit(-2, 10);
        FixPt f = n, g = n;
        // Told to drop guard digits, both functions see plain 2. Otherwise the tiny rest counts,
        // so the ceiling goes up to 3, while the floor is 2 either way.
        f.Floor(drop);
        g.Ceiling(drop);
        EXPECT_EQ(Str(f), "2");
        EXPECT_EQ(Str(g), drop ? "2" : "3");
    }
}

TEST(FixPt, SetPrecisionExactRoundsIntoFewerWords) {
    FixPt a = Num("0.12345678912345678951", 20);
    // The new precision is the whole width here, with no guard digits on top: 18 places fit two
    // words, where 18 + 2 would need three. The places cut off are 51, over a half, so ...6789
    // goes up to ...679 followed by a zero.
    a.SetPrecisionExact(18);
    EXPECT_EQ(Str(a), "0.12345678912345679");
    EXPECT_EQ(a.GetFractUsed(), 2);

    FixPt b = Num("0.999999999999999999");
    // The digit lost is a 9 behind nothing but nines, so the carry runs through both fraction
    // words into the whole part.
    b.SetPrecisionExact(16);
    EXPECT_EQ(Str(b), "1");

    FixPt c = Num("0.0000000000000000006", 18);
    // The 6 stands in place 19, which precision 18 held as a guard digit. It is rounded into place
    // 18 and not just cut.
    c.SetPrecisionExact(18);
    EXPECT_EQ(Str(c), "0.000000000000000001");
}

TEST(FixPt, SplitsIntoIntegerAndFraction) {
    FixPt n = Num("-3.75"), f(16);
    // The number keeps its integer part and the fraction goes to the argument, both with the
    // original sign. The two add up to the old value: -3 and -0.75.
    n.Split(f);
    EXPECT_EQ(Str(n), "-3");
    EXPECT_EQ(Str(f), "-0.75");
    FixPt m = Num("-0.75"), g(16);
    m.Split(g);
    EXPECT_EQ(Str(m), "0");
    // An integer part of zero gives up the sign, though the fraction keeps it.
    EXPECT_FALSE(m.IsNegative());
    EXPECT_EQ(Str(g), "-0.75");
    FixPt big = Num("12345678901234567890.5"), h(16);
    big.Split(h);
    EXPECT_EQ(Str(big), "12345678901234567890");
    EXPECT_EQ(Str(h), "0.5");
}

TEST(FixPt, ShiftsByPowersOfTen) {
    FixPt n = Num("1234.5678");
    n.Mult10(12);
    EXPECT_EQ(Str(n), "1234567800000000");
    n.Div10(14);
    EXPECT_EQ(Str(n), "12.345678");
    // The exact result goes on with 5678 after the 1234, but place 18 is the last one held. The
    // digits are cut: rounding would have given 1235 at the end.
    n.Div10(16);
    EXPECT_EQ(Str(n), "0.000000000000001234");  // digits past the last word are lost
    FixPt m = Num("0.000000000000000001");
    // 27 places are three full words, so digits move by whole words alone here, whereas the shifts
    // by 12, 14 and 16 also split words.
    m.Mult10(27);
    EXPECT_EQ(Str(m), "1000000000");
}

// ---- Addition and subtraction ----------------------------------------------------------

TEST(FixPt, AddsAndSubtractsExactly) {
    FixPt out(16);
    Num("0.1").Add(Num("0.2"), out);
    EXPECT_EQ(Str(out), "0.3");
    EXPECT_TRUE(out == Num("0.3"));

    Num("1").Subtract(Num("1"), out);
    EXPECT_TRUE(out.IsZero());
    EXPECT_FALSE(out.IsNegative());

    FixPt wideOut(30);
    Num("1").Subtract(Num("0.5"), wideOut);
    EXPECT_EQ(wideOut.GetPrecision(), 30);  // the output's own precision counts too
    EXPECT_EQ(Str(wideOut), "0.5");

    // The precision rises to the largest of the two operands and the output. An output of 16 is
    // thus widened to 30, and the small addend is not lost.
    Num("1.5").Add(Num("0.000000000000000000000000001", 30), out);
    EXPECT_EQ(out.GetPrecision(), 30);
    EXPECT_EQ(Str(out), "1.500000000000000000000000001");

    struct Case {
        const char* a;
        const char* b;
        const char* sum;
        const char* difference;
    } cases[] = {
        {"999999999.999999999", "0.000000001", "1000000000", "999999999.999999998"},
        {"-5", "3", "-2", "-8"},
        {"5", "-7.25", "-2.25", "12.25"},
        {"-1000000000000000000", "-1", "-1000000000000000001", "-999999999999999999"},
        {"123456789123456789.5", "-123456789123456789.5", "0", "246913578246913579"},
        {"0.000000000000000001", "-0.000000000000000002", "-0.000000000000000001", "0.000000000000000003"},
        // carries and borrows running through whole words of nines and zeros
        {"999999999999999999.999999999999999999", "0.000000000000000001", "1000000000000000000",
         "999999999999999999.999999999999999998"},
        {"1000000000000000000", "-0.000000000000000001", "999999999999999999.999999999999999999",
         "1000000000000000000.000000000000000001"},
        {"1999999999999999999.999999999000000001", "0.000000000999999999", "2000000000000000000",
         "1999999999999999999.999999998000000002"},
        {"-5", "4.999999999999999999", "-0.000000000000000001", "-9.999999999999999999"},
    };
    for (const Case& c : cases) {
        FixPt a = Num(c.a), b = Num(c.b), s(16), d(16);
        a.Add(b, s);
        a.Subtract(b, d);
        EXPECT_EQ(Str(s), c.sum) << c.a << " + " << c.b;
        EXPECT_EQ(Str(d), c.difference) << c.a << " - " << c.b;
        // The operators with assignment must agree with the forms that write to a separate output,
        // so each row runs both ways.
        FixPt inPlace = a;
        inPlace += b;
        EXPECT_EQ(Str(inPlace), c.sum);
        inPlace = a;
        inPlace -= b;
        EXPECT_EQ(Str(inPlace), c.difference);
    }

    FixPt self = Num("999999999.5");
    // Source and target are one number: words already added must not be read again as operand
    // words.
    self += self;
    EXPECT_EQ(Str(self), "1999999999");
    FixPt alias = Num("2.5");
    alias.Subtract(alias, alias);
    EXPECT_TRUE(alias.IsZero());
}

// Digit-by-digit addition of two non-negative decimal texts, the model for long sums.
std::string AddDecimalTexts(const std::string& a, const std::string& b) {
    auto split = [](const std::string& t) {
        size_t dot = t.find('.');
        return std::pair(t.substr(0, dot), dot == std::string::npos ? std::string() : t.substr(dot + 1));
    };
    auto [aw, af] = split(a);
    auto [bw, bf] = split(b);
    // One digit more than the longer whole part gives the last carry a place to go.
    const size_t f = std::max(af.size(), bf.size()), w = std::max(aw.size(), bw.size()) + 1;
    // Both texts are padded to the same width on either side of the point, so that digits with the
    // same index have the same value. For 999.5 + 0.5 that is 09995 and 00005, and the sum 10000
    // splits into 1000 and a zero fraction.
    std::string x = std::string(w - aw.size(), '0') + aw + af + std::string(f - af.size(), '0');
    std::string y = std::string(w - bw.size(), '0') + bw + bf + std::string(f - bf.size(), '0');
    int carry = 0;
    for (size_t i = x.size(); i-- > 0;) {
        int d = (x[i] - '0') + (y[i] - '0') + carry;
        carry = d / 10;
        x[i] = static_cast<char>('0' + d % 10);
    }
    std::string whole = x.substr(0, w), fract = x.substr(w);
    // The limit of size - 1 leaves one digit standing when the whole part is all zeros;
    // find_first_not_of then returns npos, and the minimum takes care of that too.
    whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size() - 1));
    while (!fract.empty() && fract.back() == '0') fract.pop_back();
    return fract.empty() ? whole : whole + "." + fract;
}

// Long sums whose words are runs of nines: carries ripple across many words.
TEST(FixPt, AddsLongRunsOfNinesLikeDigitByDigitAddition) {
    const unsigned seed = 20261218;
    std::mt19937 rng(seed);
    for (int round = 0; round < 300; ++round) {
        auto operand = [&rng] {
            std::string t = std::to_string(rng() % 1000);
            t += ".";
            int digits = static_cast<int>(rng() % 400) + 1;
            // Seven digits in eight are nines, so long stretches pass a carry on, and the odd
            // other digit stops it.
            for (int i = 0; i < digits; ++i) t += rng() % 8 ? '9' : static_cast<char>('0' + rng() % 10);
            return t;
        };
        std::string a = operand(), b = operand();
        SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round) + ": " + a + " + " + b);
        FixPt x = Num(a, 400), y = Num(b, 400), sum(400);
        x.Add(y, sum);
        EXPECT_EQ(Str(sum), AddDecimalTexts(a, b));
        FixPt inPlace = x;
        inPlace += y;
        EXPECT_EQ(Str(inPlace), AddDecimalTexts(a, b));
    }
}

TEST(FixPt, AddsSmallIntegersInPlace) {
    FixPt a = Num("-5");
    // Reaching zero from the negative side must clear the sign.
    a += 5;
    EXPECT_TRUE(a.IsZero());
    EXPECT_FALSE(a.IsNegative());
    FixPt b = Num("2");
    b -= -3;
    EXPECT_EQ(Str(b), "5");
    FixPt c = Num("999999999.5");
    c += 1;
    EXPECT_EQ(Str(c), "1000000000.5");
    FixPt d = Num("-0.5");
    d += 5;
    EXPECT_EQ(Str(d), "4.5");
    FixPt e = Num("1000000000");
    // Borrowing empties the second word. It has to leave the count of whole words, or the number
    // would carry a leading zero word into comparisons and the stored form.
    e -= 1;
    EXPECT_EQ(Str(e), "999999999");
    EXPECT_EQ(e.GetWholeUsed(), 1);
    FixPt f = Num("3");
    // 2000000000 is more than one word of 10^9 holds, so the small operand itself takes two words,
    // and the result changes sign.
    f -= 2000000000;
    EXPECT_EQ(Str(f), "-1999999997");
}

TEST(FixPt, PropagatesNotANumberAndTreatsEmptyAsZero) {
    FixPt out = Num("9");
    Num("1").Add(FixPt::kNaN, out);
    EXPECT_TRUE(out.IsNaN());
    FixPt::kNaN.Multiply(Num("2"), out);
    EXPECT_TRUE(out.IsNaN());
    // A not-a-number operand is no error: the code is 0 and only the result shows it. Callers that
    // look at the code alone will miss it.
    EXPECT_EQ(Num("2").Divide(FixPt::kNaN, out), 0);
    EXPECT_TRUE(out.IsNaN());

    FixPt empty;
    empty.Add(Num("2"), out);
    EXPECT_EQ(Str(out), "2");
    // Empty counts as zero in arithmetic, but the result is a real number and does not inherit the
    // empty mark.
    EXPECT_FALSE(out.IsEmpty());
    Num("2").Multiply(empty, out);
    EXPECT_TRUE(out.IsZero());
    EXPECT_FALSE(out.IsEmpty());
}

// ---- Multiplication and division ---------------------------------------------------------

// (10^n - 1)^2 = 10^2n - 2 10^n + 1: words of nines give the largest column sums, at the
// sizes where the column sums change their way of summing.
TEST(FixPt, MultipliesWordsOfNinesExactly) {
    for (int words : {1, 15, 16, 17, 40, 89}) {
        const size_t n = 9 * static_cast<size_t>(words);
        const std::string nines(n, '9');
        // The same pattern for small n: with n = 2 it is 9, 8, 0, 1, and 99 * 99 = 9801.
        const std::string square = std::string(n - 1, '9') + "8" + std::string(n - 1, '0') + "1";
        FixPt product(16);
        Num(nines).Multiply(Num(nines), product);
        EXPECT_EQ(Str(product), square) << words << " words";
        // the same digits as a fraction: the product cut at the guard digits
        FixPt fraction = Num("0." + nines, 800), cut(800);
        fraction.Multiply(fraction, cut);
        // The exact fraction has 2n places and the result keeps 800 + 2. The expected text is cut
        // there without rounding, and its trailing zeros go because Str does not print them.
        std::string expected = "0." + square.substr(0, std::min<size_t>(802, 2 * n));
        while (expected.back() == '0') expected.pop_back();
        EXPECT_EQ(Str(cut), expected) << words << " words";
    }
}

// Add and Multiply take their result in either operand (or in the one number that is
// both): the answer, its precision, guard digits and words are the ones a separate result
// of the same starting state gets. Over signs, zero, whole numbers at word edges, tiny and
// huge values, many places and mixed precisions, and not-a-number.
TEST(FixPt, AddsAndMultipliesIntoAnOperandAsIntoASeparateResult) {
    struct Operand {
        const char* text;
        int precision;
    };
    const Operand operands[] = {
        {"0", 16},
        {"-0", 16},
        {"1", 16},
        {"-1", 16},
        {"999999999", 16},
        {"1000000000", 16},
        {"-999999999999999999", 16},
        {"9223372036854775807", 16},
        {"-9223372036854775808", 16},
        {"0.0000000000000001", 16},
        {"-0.000000000000000001", 16},
        {"0.999999999999999999", 16},
        {"123456789.987654321", 16},
        {"-3.5", 16},
        {"2.25", 16},
        {"1.5", 30},
        {"-0.333333333333333333333333333333", 30},
        {"7.000000000000000000000000000000000000000000001", 400},
        {"99999999999999999999999999999999999999999999999999999999999999999999999999999999999999999", 16},
        {"nan", 16},
    };
    // Digits, precision, guard digits, word counts, empty mark and parsing result in one string:
    // two numbers can print the same digits and still behave differently in the next operation.
    const auto shape = [](const FixPt& n) {
        return Str(n) + " p" + std::to_string(n.GetPrecision()) + " g" + std::to_string(n.GetExtraPrecision()) +
               " f" + std::to_string(n.GetFractUsed()) + " w" + std::to_string(n.GetWholeUsed()) +
               (n.IsEmpty() ? " empty" : "") + " r" + std::to_string(n.GetLastParsingResults());
    };
    using Op = void (*)(const FixPt&, const FixPt&, FixPt&);
    const std::pair<const char*, Op> ops[] = {
        {"+", [](const FixPt& a, const FixPt& b, FixPt& out) { a.Add(b, out); }},
        {"*", [](const FixPt& a, const FixPt& b, FixPt& out) { a.Multiply(b, out); }},
    };
    for (const auto& [name, op] : ops) {
        for (const Operand& x : operands) {
            for (const Operand& y : operands) {
                const FixPt a = Num(x.text, x.precision), b = Num(y.text, y.precision);
                const std::string what = std::string(x.text) + " " + name + " " + y.text;
                // Into the first operand, against a separate copy of it.
                FixPt separate(a), first(a);
                op(a, b, separate);
                op(first, b, first);
                EXPECT_EQ(shape(first), shape(separate)) << what << " into the first";
                // Into the second operand.
                FixPt separate2(b), second(b);
                op(a, b, separate2);
                // Here the second operand is the output, so writing the result early would spoil
                // words that are still to be read.
                op(a, second, second);
                EXPECT_EQ(shape(second), shape(separate2)) << what << " into the second";
            }
            // One number as both operands and the result.
            const FixPt a = Num(x.text, x.precision);
            FixPt separate(a), both(a);
            op(a, a, separate);
            // All three roles fall on one number, the hardest case: neither operand survives once
            // the output changes.
            op(both, both, both);
            EXPECT_EQ(shape(both), shape(separate)) << x.text << " " << name << " itself";
        }
    }
}

}  // namespace

// The words and counts of a number, and its general product, for the tests below.
class FixPtTestAccess {
public:
    static std::string Whole(const FixPt& n) {
        std::string s = "p" + std::to_string(n.mPrecision) + " g" + std::to_string(n.mExtraPrecision) + " fs" +
                        std::to_string(n.mFractSize) + " fu" + std::to_string(n.mFractUsed) + " ws" +
                        std::to_string(n.mWholeSize) + " u" + std::to_string(n.mUsed) + (n.mNegative ? " -" : " +") +
                        (n.mIsEmpty ? " empty" : "") + " r" + std::to_string(n.mLastParsingResults) + " |";
        // Runs over all words the number has room for and not just those in use, so a stale word
        // beyond the counts shows up as a difference even though it does not affect the value yet.
        for (int i = -int(n.mFractSize); i < int(n.mWholeSize); ++i) s += " " + std::to_string(n.mZeroWord[i]);
        return s;
    }
    // This and the function below reach the general ways directly. Multiply and Subtract may
    // choose a shorter way by themselves, and then there would be nothing to compare with.
    static void MultiplyColumns(const FixPt& a, const FixPt& b, FixPt& out) { a.MultiplyColumns(b, out); }
    static void SubtractBySum(const FixPt& a, const FixPt& b, FixPt& out) { a.SubtractBySum(b, out); }
};

namespace {

// A number of random words: a few whole words and fraction words, each word often zero,
// small or a word's largest, at one of a few precisions.
FixPt RandomNumber(std::mt19937& random) {
    // 16 stands in the list three times, so that the common precision comes up most, while 400
    // makes numbers with many fraction words.
    static const int precisions[] = {16, 16, 16, 17, 30, 45, 400};
    const int precision = precisions[random() % std::size(precisions)];
    const auto word = [&] {
        // Zero, a single digit and the largest word each get one draw in five, since carries,
        // borrows and skipped zero words hang on them. The other two draws give any word.
        switch (random() % 5) {
        case 0: return 0u;
        case 1: return unsigned(random() % 10);
        case 2: return FixPt::kBase - 1;
        default: return unsigned(random() % FixPt::kBase);
        }
    };
    std::string text = random() % 3 == 0 ? "-" : "";
    const int whole = int(random() % 4), fract = int(random() % 4);
    text += std::to_string(word());
    for (int i = 0; i < whole; ++i) {
        const std::string w = std::to_string(word());
        // Padding to nine digits makes each drawn value fill exactly one word of the number;
        // without it a small value would shift all words after it.
        text += std::string(9 - w.size(), '0') + w;
    }
    if (fract != 0) {
        text += ".";
        for (int i = 0; i < fract; ++i) {
            const std::string w = std::to_string(word());
            text += std::string(9 - w.size(), '0') + w;
        }
    }
    return Num(text, precision);
}

// A short way of an operation leaves every word of its result as the general way does:
// into a result that held start, into the first operand and into the second.
template <class Short, class General>
void ExpectShortWayIsGeneralWay(const FixPt& a, const FixPt& b, const FixPt& start, const std::string& what,
                                Short shortWay, General generalWay) {
    // Both results start from the same earlier content, because leftovers of it are part of what
    // is compared.
    FixPt fast(start), general(start);
    shortWay(a, b, fast);
    generalWay(a, b, general);
    ASSERT_EQ(FixPtTestAccess::Whole(fast), FixPtTestAccess::Whole(general)) << what;
    // Each way gets its own copy of the operand to overwrite; sharing one would feed the first
    // way's result to the second.
    FixPt first(a), firstGeneral(a);
    shortWay(first, b, first);
    generalWay(firstGeneral, b, firstGeneral);
    ASSERT_EQ(FixPtTestAccess::Whole(first), FixPtTestAccess::Whole(firstGeneral)) << what << " (into the first)";
    FixPt second(b), secondGeneral(b);
    shortWay(a, second, second);
    generalWay(a, secondGeneral, secondGeneral);
    ASSERT_EQ(FixPtTestAccess::Whole(second), FixPtTestAccess::Whole(secondGeneral)) << what << " (into the second)";
}

// Multiply takes a shorter way when either operand is one word from its lowest nonzero
// one: its product, precision, guard digits, counts and every word of the result are the
// general column product's, into a fresh result, one of another shape, or either operand.
TEST(FixPt, MultipliesByOneWordAsByColumns) {
    const unsigned seed = 20261231;
    std::mt19937 random(seed);
    for (int trial = 0; trial < 20000; ++trial) {
        FixPt a = RandomNumber(random), b = RandomNumber(random);
        // Most products of a calculation are by a small whole number or a short one.
        if (trial % 3 == 0) b = Num(std::to_string(random() % 1000), random() % 2 ? 16 : 30);
        // Puts the short operand first at times, as the short way has to notice it on either side.
        if (trial % 7 == 0) std::swap(a, b);
        const FixPt start = random() % 4 == 0 ? FixPt() : RandomNumber(random);
        const std::string what = "seed " + std::to_string(seed) + " trial " + std::to_string(trial) + ": " + Str(a) +
                                 " * " + Str(b) + " into " + Str(start);
        ExpectShortWayIsGeneralWay(
            a, b, start, what, [](const FixPt& x, const FixPt& y, FixPt& r) { x.Multiply(y, r); },
            [](const FixPt& x, const FixPt& y, FixPt& r) { FixPtTestAccess::MultiplyColumns(x, y, r); });
        // An ASSERT in the helper leaves only the helper. Without this check the loop would go on
        // and report up to 20000 trials.
        if (HasFatalFailure()) return;
    }
}

// Subtract takes a shorter way for operands of one sign and shape held inline: its
// difference, precision, guard digits, counts and every word of the result are those of
// the general way (the second operand turned and added), whatever the result held before,
// and into either operand.
TEST(FixPt, SubtractsInlineWordsAsBySum) {
    const unsigned seed = 20261231;
    std::mt19937 random(seed);
    for (int trial = 0; trial < 20000; ++trial) {
        FixPt a = RandomNumber(random), b = RandomNumber(random);
        // Most differences of a calculation are of plain numbers of one sign, equal ones too.
        if (trial % 2 == 0) {
            // Text and back at precision 16 gives both operands the same shape, and turning the
            // second one's sign where needed gives them the same sign, which the shorter way
            // requires. The other half of the trials keeps mixed shapes and takes whatever way
            // Subtract chooses.
            a = Num(Str(a), 16);
            b = Num(Str(b), 16);
            if (a.IsNegative() != b.IsNegative()) b.Negate();
        }
        // Equal operands must give a zero without a sign, and a zero second operand, below, must
        // give the first one back.
        if (trial % 11 == 0) b = a;
        if (trial % 13 == 0) b = Num("0", 16);
        const FixPt start = random() % 4 == 0 ? FixPt() : RandomNumber(random);
        const std::string what = "seed " + std::to_string(seed) + " trial " + std::to_string(trial) + ": " + Str(a) +
                                 " - " + Str(b) + " into " + Str(start);
        ExpectShortWayIsGeneralWay(
            a, b, start, what, [](const FixPt& x, const FixPt& y, FixPt& r) { x.Subtract(y, r); },
            [](const FixPt& x, const FixPt& y, FixPt& r) { FixPtTestAccess::SubtractBySum(x, y, r); });
        if (HasFatalFailure()) return;
    }
}

// Add sums operands of one sign and one precision in one pass, the inline ones as one run of
// four words: its sum, precision, guard digits, counts and every word are those of adding
// the second to a copy of the first, into a result of any shape before.
TEST(FixPt, AddsInOnePassAsByAddingToACopy) {
    const unsigned seed = 20261231;
    std::mt19937 random(seed);
    for (int trial = 0; trial < 20000; ++trial) {
        FixPt a = RandomNumber(random), b = RandomNumber(random);
        if (trial % 2 == 0) {
            // Plain numbers of one sign, at word edges often.
            a = Num(Str(a), 16);
            // Nines in every word of the second operand send a carry through the whole run for
            // nearly any first operand, up into a new whole word.
            b = Num(trial % 4 == 0 ? "999999999.999999999999999999" : Str(b), 16);
        } else {
            // Takes over the first operand's precision, since the single pass is for operands of
            // one precision.
            b = Num(Str(b), a.GetPrecision());
        }
        if (a.IsNegative() != b.IsNegative()) b.Negate();
        const FixPt start = random() % 4 == 0 ? FixPt() : RandomNumber(random);
        const std::string what = "seed " + std::to_string(seed) + " trial " + std::to_string(trial) + ": " + Str(a) +
                                 " + " + Str(b) + " into " + Str(start);
        FixPt sum(start);
        a.Add(b, sum);
        // Adding in place to a copy serves as the model. Value and counts are compared here, but
        // not spare words, as the two results had different contents before.
        FixPt copy(a);
        copy += b;
        EXPECT_EQ(Str(sum), Str(copy)) << what;
        EXPECT_EQ(sum.GetPrecision(), copy.GetPrecision()) << what;
        EXPECT_EQ(sum.GetExtraPrecision(), copy.GetExtraPrecision()) << what;
        EXPECT_EQ(sum.GetFractUsed(), copy.GetFractUsed()) << what;
        ASSERT_EQ(sum.GetWholeUsed(), copy.GetWholeUsed()) << what;
        FixPt first(a);
        first.Add(b, first);
        // Here both sides began as a copy of the first operand, so every word they hold can be
        // compared.
        ASSERT_EQ(FixPtTestAccess::Whole(first), FixPtTestAccess::Whole([&] {
                      FixPt separate(a);
                      a.Add(b, separate);
                      return separate;
                  }()))
            << what << " (into the first)";
    }
}

// A number's double passes over its zero low fraction words: it is, bit for bit, the double
// of every fraction word divided in from the lowest, then the integer words.
TEST(FixPt, MakesTheDoubleOfEveryWord) {
    const unsigned seed = 20261231;
    std::mt19937 random(seed);
    for (int trial = 0; trial < 20000; ++trial) {
        const FixPt n = trial % 5 == 0 ? Num(std::to_string(random() % 100000) + ".25", 16) : RandomNumber(random);
        double expected = 0.0;
        // Works from the lowest word up: for words 250000000 and 0 it is (0 / 1e9 + 250000000) /
        // 1e9 = 0.25. The order is part of the expectation, since floating-point sums taken in
        // another order may round differently in the last bit.
        for (int k = n.GetFractUsed(); k >= 1; --k) expected = (expected + n.GetDigit(-k)) / 1e9;
        double power = 1.0;
        for (int i = 0; i < n.GetWholeUsed(); ++i) {
            expected += n.GetDigit(i) * power;
            power *= 1e9;
        }
        if (n.IsNegative()) expected = -expected;
        const double got = n.AsFloat();
        // Compares the bits, so a -0.0 in place of 0.0, which == would let through, counts as a
        // difference as well.
        ASSERT_EQ(std::memcmp(&got, &expected, sizeof got), 0)
            << "seed " << seed << " trial " << trial << ": " << Str(n) << " gives " << got << ", not " << expected;
    }
}

TEST(FixPt, MultipliesWithTheLargerPrecision) {
    struct Case {
        const char* a;
        const char* b;
        const char* product;
    } cases[] = {
        {"1.5", "-2", "-3"},
        {"-0.5", "-0.5", "0.25"},
        {"999999999999999999", "999999999999999999", "999999999999999998000000000000000001"},
        {"0.333333333333333333", "3", "0.999999999999999999"},
        {"0.000000001", "0.000000001", "0.000000000000000001"},
        {"0.0000000001", "0.000000001", "0"},  // cut below the last word
        {"-7", "0", "0"},
    };
    // Products are cut and not rounded: 0.333333333333333333 * 3 stays at nines, and 10^-10 *
    // 10^-9 = 10^-19 falls below the last place held and gives 0.
    for (const Case& c : cases) {
        FixPt out(16);
        Num(c.a).Multiply(Num(c.b), out);
        EXPECT_EQ(Str(out), c.product) << c.a << " * " << c.b;
        EXPECT_FALSE(out.IsZero() && out.IsNegative());
    }
    FixPt out(16);
    Num("1.5").Multiply(Num("2", 30), out);
    EXPECT_EQ(out.GetPrecision(), 30);

    FixPt huge(16);
    huge = 1;
    // 801 places are 89 full words, so the 1 stands in word 90, which is more than an operand may
    // have. Multiply has no code to return and shows this as not-a-number; Divide also gives a
    // domain error.
    huge.Mult10(9 * 89);
    EXPECT_EQ(huge.GetWholeUsed(), 90);
    huge.Multiply(Num("1"), out);
    EXPECT_TRUE(out.IsNaN());
    EXPECT_EQ(huge.Divide(Num("3"), out), FixPt::kDomainError);
    EXPECT_TRUE(out.IsNaN());

    FixPt scaled(16);
    // 4000000000 does not fit a signed int, and it is more than one word holds, so the factor must
    // be taken as unsigned and in two parts: 123456789.5 * 4 * 10^9.
    Num("123456789.5").Multiply(4000000000u, scaled);
    EXPECT_EQ(Str(scaled), "493827158000000000");
}

TEST(FixPt, DividesAndRoundsTheLastGuardDigit) {
    FixPt third(16), twoThirds(16), back(16);
    EXPECT_EQ(Num("1").Divide(Num("3"), third), 0);
    EXPECT_EQ(Str(third), "0.333333333333333333");
    third.Multiply(Num("3"), back);
    // Dividing and multiplying back does not give 1: the quotient was rounded at place 18, and the
    // missing third is multiplied by 3 along with the rest.
    EXPECT_EQ(Str(back), "0.999999999999999999");
    EXPECT_EQ(Num("2").Divide(Num("3"), twoThirds), 0);
    EXPECT_EQ(Str(twoThirds), "0.666666666666666667");

    struct Case {
        const char* a;
        const char* b;
        const char* quotient;
    } cases[] = {
        {"10", "4", "2.5"},                                   // one word
        {"1", "1.5", "0.666666666666666667"},                 // two words that fit one
        {"1", "1.000000001", "0.999999999000000001"},         // Newton iteration
        {"-7", "2", "-3.5"},
        {"0", "-5", "0"},
        {"1", "-0.000000000000000003", "-333333333333333333.333333333333333333"},
        {"123456789012345678901234567890", "987654321.123456789", "124999998857812500186.738279913710205474"},
        {"2", "1.4142135623730950488", "1.414213562373095049"},
    };
    for (const Case& c : cases) {
        FixPt out(16);
        // The divisor has precision 20 but the quotient keeps the output's 16. Divide does not
        // widen its output to the operands, unlike Add and Multiply.
        EXPECT_EQ(Num(c.a).Divide(Num(c.b, 20), out), 0) << c.a << " / " << c.b;
        EXPECT_EQ(Str(out), c.quotient) << c.a << " / " << c.b;
        EXPECT_EQ(out.GetPrecision(), 16);
        EXPECT_FALSE(out.IsZero() && out.IsNegative());
    }
    FixPt out(16);
    EXPECT_EQ(Num("1").LongDivide(Num("0"), out), FixPt::kDivideByZero);
    EXPECT_TRUE(out.IsNaN());
    EXPECT_EQ(Num("1").LongDivide(Num("8"), out), 0);
    EXPECT_EQ(Str(out), "0.125");
    EXPECT_EQ(Num("1").Divide(Num("0"), out), FixPt::kDivideByZero);
    EXPECT_TRUE(out.IsNaN());
    // An empty divisor counts as zero and is refused the same way.
    EXPECT_EQ(Num("1").Divide(FixPt(), out), FixPt::kDivideByZero);

    // At the largest precision the two-word path still rounds only once.
    FixPt widest(800);
    EXPECT_EQ(Num("1").Divide(Num("1.5"), widest), 0);
    // 802 places in all: 801 sixes, and a last digit rounded up to 7. A second rounding on the way
    // would disturb the end of this row.
    EXPECT_EQ(Str(widest), "0." + std::string(801, '6') + "7");

    // Divisors beyond the range of a double are scaled for the first estimate.
    FixPt tiny = Num("3.000000000000000001", 800), quotient(16);
    // The divisor is now about 3 * 10^-500. It needs the precision of 800, as its digits reach
    // down to place 518.
    tiny.Div10(500);
    EXPECT_EQ(Num("1").Divide(tiny, quotient), 0);
    std::string digits = Str(quotient);
    // The quotient is about 3.3 * 10^499: 500 whole digits, the point and 18 places.
    EXPECT_EQ(digits.size(), 500u + 19u);
    EXPECT_EQ(digits.substr(digits.size() - 60), "37006336117842060787664554627385979737445.148457538006754185");
    FixPt huge = Num("3.000000000000000001"), dividend(16);
    huge.Mult10(250);
    dividend = 1;
    dividend.Mult10(300);
    EXPECT_EQ(dividend.Divide(huge, quotient), 0);
    EXPECT_EQ(Str(quotient), "33333333333333333322222222222222222225925925925925.925924691358024691");

    FixPt inPlace = Num("1");
    inPlace /= Num("8");
    EXPECT_EQ(Str(inPlace), "0.125");
    FixPt div(16);
    // Div rounds down toward minus infinity: -3.5 becomes -4, not -3.
    EXPECT_EQ(Num("-7").Div(Num("2"), div), 0);
    EXPECT_EQ(Str(div), "-4");
}

// Operand text for the long-division checks: runs of nines and zeros are frequent, since
// they are where a quotient word's estimate comes out one off.
std::string RandomOperand(std::mt19937& rng, int maxWhole, int maxFract) {
    auto digit = [&rng] {
        int kind = static_cast<int>(rng() % 3);
        return kind == 0 ? '9' : kind == 1 ? '0' : static_cast<char>('0' + rng() % 10);
    };
    std::string text = rng() % 2 ? "-" : "";
    int whole = static_cast<int>(rng() % static_cast<unsigned>(maxWhole + 1));
    text += "1";
    for (int i = 0; i < whole; ++i) text += digit();
    // In one operand out of four the whole part, the leading 1 and its digits, is replaced by a
    // single 0, with a minus sign left in place.
    if (rng() % 4 == 0) text = text.substr(0, text.size() - static_cast<size_t>(whole) - 1) + "0";
    int fract = static_cast<int>(rng() % static_cast<unsigned>(maxFract + 1));
    text += ".";
    if (rng() % 3 == 0) text += std::string(rng() % 40, '0');  // a divisor far below 1
    for (int i = 0; i < fract; ++i) text += digit();
    // The closing 7 keeps the text from ever being zero. A number made with fewer places may still
    // lose it, so callers with a low precision check for a zero divisor.
    return text + "7";
}

// Takes its argument by value, so the caller's number keeps its sign.
FixPt Magnitude(FixPt n) {
    if (n.IsNegative()) n.Negate();
    return n;
}

// The floor quotient and remainder of long operands rebuild the dividend exactly, and the
// remainder lies between zero and the divisor, on the divisor's side.
TEST(FixPt, LongQuotientsAndRemaindersRebuildTheDividend) {
    const unsigned seed = 20261216;
    std::mt19937 rng(seed);
    for (int round = 0; round < 300; ++round) {
        // short divisors (a few words) and long ones take different paths
        const bool shortDivisor = round % 2 == 0;
        const std::string a = RandomOperand(rng, 100, 300),
                          b = shortDivisor ? RandomOperand(rng, 20, 30) : RandomOperand(rng, 80, 300);
        SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round) + ": " + a + " / " + b);
        // Operands have at most 341 places and fit 400 without loss. Product and sum get 800, so
        // nothing is cut when the dividend is put together again and the comparison can be exact.
        FixPt x = Num(a, 400), y = Num(b, 400), quotient(400), remainder(400), product(800), rebuilt(800);
        // Quotient and remainder must follow the same floor rule: -7 by 2 is -4 with remainder 1,
        // and 2 * -4 + 1 = -7. A quotient cut toward zero would not fit this remainder.
        ASSERT_EQ(x.Div(y, quotient), 0);
        ASSERT_EQ(x.Mod(y, remainder), 0);
        y.Multiply(quotient, product);
        product.Add(remainder, rebuilt);
        ASSERT_EQ(Str(rebuilt), Str(x));
        ASSERT_TRUE(remainder.IsZero() || remainder.IsNegative() == y.IsNegative());
        ASSERT_TRUE(Magnitude(remainder) < Magnitude(y));
    }
}

// A quotient is the exact one rounded at the guard digits: the dividend less quotient times
// divisor is at most half a unit of the last guard digit times the divisor, whatever the
// divisor's size and length.
TEST(FixPt, LongQuotientsAreWithinHalfAUnitOfTheLastGuardDigit) {
    const unsigned seed = 20261217;
    std::mt19937 rng(seed);
    for (int round = 0; round < 300; ++round) {
        const int precision = round % 3 == 0 ? 16 : round % 3 == 1 ? 40 : 400;
        const bool shortDivisor = round % 2 == 0;
        const std::string a = RandomOperand(rng, 60, 250),
                          b = shortDivisor ? RandomOperand(rng, 12, 30) : RandomOperand(rng, 60, 250);
        SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round) + ": " + a + " / " + b +
                     " at " + std::to_string(precision));
        FixPt x = Num(a, 300), y = Num(b, 300), quotient(precision);
        ASSERT_EQ(x.Divide(y, quotient), 0);
        ASSERT_FALSE(quotient.IsNaN());
        FixPt product(800), error(800), twice(800), bound = Magnitude(y);
        // Divisor and quotient together have no more than 302 + 402 places, so 800 hold the
        // product in full and the error below is exact.
        y.Multiply(quotient, product);
        x.Subtract(product, error);
        error = Magnitude(error);
        // Doubles the error where one might halve the bound, which avoids a division and its own
        // rounding.
        error.Add(error, twice);
        // The wider precision has to come before the shift: Div10 drops digits that pass the last
        // place, and a bound cut that way would be too small.
        bound.SetPrecision(800);
        // One unit of the last guard digit is 10^-(precision + 2), and times the divisor it is the
        // most that twice the error may be.
        bound.Div10(precision + 2);
        ASSERT_FALSE(bound < twice) << "quotient " << Str(quotient);
    }
}

// A remainder depends on its output only through the output's precision and guard digits:
// taken into a new number, into one of the same precision that held a long, negative, empty
// or not-a-number value before (its words on the heap or inline), it is the same number, of
// the same shape; into a number of more places, what a new one of those places holds.
TEST(FixPt, RemaindersAreAlikeWhateverTheOutputHeld) {
    const char* const pairs[][2] = {{"7", "3"},       {"-7", "3"},          {"7", "-3"},
                                    {"-7.5", "-2"},   {"1234567.891", "7.25"}, {"999999999999999999.5", "7"},
                                    {"0.0000000000000001", "3"}, {"-123456789.987654321", "0.7"},
                                    {"5", "1e17"},    {"-5", "1e17"},       {"1e17", "-0.0000000000000003"}};
    auto shape = [](const FixPt& n) {
        return Str(n) + " p" + std::to_string(n.GetPrecision()) + " g" + std::to_string(n.GetExtraPrecision()) +
               " f" + std::to_string(n.GetFractUsed()) + " w" + std::to_string(n.GetWholeUsed()) +
               (n.IsNegative() ? " -" : "") + (n.IsNaN() ? " nan" : "") + (n.IsEmpty() ? " empty" : "");
    };
    for (const auto& [a, b] : pairs) {
        FixPt fresh(16);
        ASSERT_EQ(Num(a).Mod(Num(b), fresh), 0) << a << " mod " << b;
        FixPt nan(16), empty(16);
        nan.SetNaN();
        empty.SetEmpty(true);
        // Each of these leaves something else that could leak through: many whole words, a sign, a
        // plain value, a not-a-number mark and an empty mark.
        FixPt held[] = {Num("123456789012345678901234567890123456"), Num("-0.5"), Num("42"), nan, empty};
        for (FixPt& out : held) {
            ASSERT_EQ(Num(a).Mod(Num(b), out), 0) << a << " mod " << b;
            EXPECT_EQ(shape(out), shape(fresh)) << a << " mod " << b;
        }
        FixPt wide(40), wideHeld = Num("-9.75", 40);
        ASSERT_EQ(Num(a).Mod(Num(b), wide), 0);
        ASSERT_EQ(Num(a).Mod(Num(b), wideHeld), 0);
        // At 40 places the reference is a new number of 40 places, since the output's precision
        // does have a say in the result.
        EXPECT_EQ(shape(wideHeld), shape(wide)) << a << " mod " << b;
    }
}

TEST(FixPt, TakesRemaindersWithTheDivisorsSign) {
    struct Case {
        const char* a;
        const char* b;
        const char* remainder;
    } cases[] = {{"7", "3", "1"}, {"-7", "3", "2"}, {"7", "-3", "-2"}, {"-7", "-3", "-1"}, {"7.5", "2", "1.5"},
                 {"6", "3", "0"}};
    // The quotient is rounded down, so the rest takes the divisor's sign: -7 by 3 is -3 and leaves
    // -7 + 9 = 2, while 7 by -3 is -3 and leaves 7 - 9 = -2.
    for (const Case& c : cases) {
        FixPt out(16);
        EXPECT_EQ(Num(c.a).Mod(Num(c.b), out), 0);
        EXPECT_EQ(Str(out), c.remainder) << c.a << " mod " << c.b;
    }
    // By zero the dividend stays, as a success: calculations rely on it.
    for (const char* a : {"7", "-2.25", "0"}) {
        FixPt out = Num("4");
        EXPECT_EQ(Num(a).Mod(Num("0"), out), 0) << a;
        EXPECT_EQ(Str(out), Str(Num(a))) << a;
        EXPECT_FALSE(out.IsNaN());
    }
    FixPt nan(16);
    EXPECT_EQ(Num("7").Mod(FixPt::kNaN, nan), 0);
    EXPECT_TRUE(nan.IsNaN());
    FixPt whole(16);
    // Div by zero is an error, unlike Mod just above. The two differ on purpose here and must not
    // be made to share one check for zero.
    EXPECT_EQ(Num("7").Div(Num("0"), whole), FixPt::kDivideByZero);
    EXPECT_TRUE(whole.IsNaN());
    FixPt inPlace = Num("10");
    inPlace %= Num("4");
    EXPECT_EQ(Str(inPlace), "2");
}

// Remainders against Python's decimal, exact: the divisor's sign, of operands of every sign,
// from tiny to nearly the most words an operand may have, at several precisions, with
// one-word and long divisors, zero and equal dividends.
TEST(FixPt, RemaindersAgreeWithPythonsDecimal) {
    const unsigned seed = 20261231;
    std::mt19937 rng(seed);
    struct Pair {
        std::string x, y, remainder;
    };
    std::vector<Pair> pairs;
    const char* const fixed[][2] = {{"0", "7"},       {"-0.5", "3"},    {"5", "5"},         {"-5", "5"},
                                    {"5", "-5"},      {"3", "1000000000000"}, {"-3", "1000000000000"},
                                    {"1000000000", "1"}, {"999999999.999999999", "0.000000001"},
                                    {"123456789012345678901234567890", "-987654321"},
                                    {"-0.000000000000000000000000000001", "7"}};
    for (const auto& f : fixed) {
        const FixPt x = Num(f[0], 40), y = Num(f[1], 40);
        FixPt out(40);
        ASSERT_EQ(x.Mod(y, out), 0) << f[0] << " mod " << f[1];
        // The operands are written as the numbers hold them, so digits lost when the text was read
        // cannot make Python work on something else.
        pairs.push_back({Str(x), Str(y), Str(out)});
    }
    for (int round = 0; round < 600; ++round) {
        const int precision = round % 3 == 0 ? 16 : round % 3 == 1 ? 40 : 400;
        const int kind = round % 4;
        const std::string a = kind == 3 ? RandomOperand(rng, 700, 20) : RandomOperand(rng, kind == 0 ? 8 : 60, 200);
        const std::string b = kind == 0 ? RandomOperand(rng, 8, 8) : kind == 1 ? RandomOperand(rng, 12, 20)
                                                                              : RandomOperand(rng, 60, 200);
        // Every fifth divisor has precision 16 whatever the dividend's, for operands of mixed
        // width. A divisor far below 1 can lose all its digits that way, hence the check for zero
        // on the next line.
        const FixPt x = Num(a, precision), y = Num(b, round % 5 == 0 ? 16 : precision);
        if (y.IsZero()) continue;
        FixPt out(precision);
        ASSERT_EQ(x.Mod(y, out), 0) << "seed " << seed << " round " << round;
        pairs.push_back({Str(x), Str(y), Str(out)});
    }
    // Operands of a few words in all, as most calculations have (up to four words, and just
    // past them), at the precisions whose fraction takes two and three words.
    const char* const small[][2] = {{"99999999999999999.9999999999999999", "7.25"},
                                    {"-1234567.123456789", "7.25"},
                                    {"1234567.123456789", "-7.25"},
                                    {"-7.25", "7.25"},
                                    {"3", "20"},
                                    {"-3", "20"},
                                    {"20", "3"},
                                    {"18446744073709551615", "18.446744073709551617"},
                                    {"0", "-3"},
                                    {"0.0000000000000001", "-0.0000000000000003"},
                                    {"-0.0000000000000001", "0.0000000000000003"},
                                    {"999999999999999999", "1000000000000000000"},
                                    {"-1000000000000000000", "999999999"},
                                    {"1000000000000000000.5", "-0.0000000000000007"},
                                    {"999999999999999999.9999999999999999", "999999999999999999.9999999999999998"}};
    for (const auto& f : small) {
        for (const int precision : {16, 25}) {
            const FixPt x = Num(f[0], precision), y = Num(f[1], precision);
            FixPt out(precision);
            ASSERT_EQ(x.Mod(y, out), 0) << f[0] << " mod " << f[1];
            pairs.push_back({Str(x), Str(y), Str(out)});
        }
    }
    for (int round = 0; round < 600; ++round) {
        const int precision = round % 2 == 0 ? 16 : 25;
        // A whole part of up to 27 more digits goes past the two words that 18 digits take, so
        // both sides of the four-word limit are met.
        const std::string a = RandomOperand(rng, round % 3 == 0 ? 27 : 17, 26);
        const std::string b = RandomOperand(rng, round % 5 == 0 ? 27 : 17, 26);
        const FixPt x = Num(a, precision), y = Num(b, round % 7 == 0 ? 16 : precision);
        if (y.IsZero()) continue;
        FixPt out(precision);
        ASSERT_EQ(x.Mod(y, out), 0) << "seed " << seed << " small round " << round;
        pairs.push_back({Str(x), Str(y), Str(out)});
    }
    std::string script =
        "from decimal import Decimal, getcontext\n"
        "getcontext().prec = 6000\n"
        "def plain(d):\n"
        "    s = format(d, 'f')\n"
        "    if '.' in s: s = s.rstrip('0').rstrip('.')\n"
        "    return '0' if s in ('-0', '') else s\n"
        "for x, y in [\n";
    for (const Pair& p : pairs) script += "    ('" + p.x + "', '" + p.y + "'),\n";
    // Python's % on Decimal gives the dividend's sign, so the divisor is added whenever the signs
    // differ: -7 % 3 is -1 there, and -1 + 3 = 2 as Mod has it. The 6000 digits set above leave
    // room for the integer quotient, without which % raises an error.
    script +=
        "]:\n"
        "    a, b = Decimal(x), Decimal(y)\n"
        "    r = a % b\n"
        "    if r != 0 and (r < 0) != (b < 0): r += b\n"
        "    print(plain(r))\n";
    const std::vector<std::string> lines = FixPtTest::PythonLines(script, "fixpt_remainders.py");
    ASSERT_EQ(lines.size(), pairs.size()) << "python3 with its decimal module is needed";
    for (size_t i = 0; i < pairs.size(); ++i)
        EXPECT_EQ(pairs[i].remainder, lines[i]) << "seed " << seed << ": " << pairs[i].x << " mod " << pairs[i].y;
}

// Products of operands whose low words are zero (whole numbers, whose fraction words all
// are; fractions of a few digits; whole numbers with zero low integer words; zero), mixed
// with operands of every word in use, at two precisions: as Python's decimal cuts the
// exact product after the guard digits, also with the product taken into an operand.
TEST(FixPt, ProductsOfOperandsWithZeroLowWordsAgreeWithPythonsDecimal) {
    const unsigned seed = 20261233;
    std::mt19937 rng(seed);
    auto digits = [&](int count) {
        std::string text;
        for (int i = 0; i < count; ++i) text += char('0' + rng() % 10);
        return text;
    };
    auto operand = [&]() -> std::string {
        std::string text;
        // The comments name which words come out as zero. Fractions have at most 16 digits, so
        // each text fits even the lower precision and the same text can go to Python as it stands.
        switch (rng() % 6) {
        case 0: text = std::to_string(rng() % 100000); break;                   // one word
        case 1: text = "1" + digits(int(rng() % 20)); break;                    // whole words
        case 2: text = std::to_string(rng() % 1000) + std::string(9 * (1 + rng() % 2), '0'); break;  // zero low words
        case 3: text = std::to_string(rng() % 1000) + "." + digits(1 + int(rng() % 3)); break;       // a short fraction
        case 4: text = "0.000000000" + digits(1 + int(rng() % 7)); break;      // the first fraction word zero
        default: text = digits(1 + int(rng() % 12)) + "." + digits(1 + int(rng() % 16)); break;     // every word
        }
        // One operand in eight becomes zero, whatever kind it was, and never gets a minus.
        if (rng() % 8 == 0) text = "0";
        if (rng() % 2 == 0 && text != "0") text = "-" + text;
        return text;
    };
    struct Case {
        std::string a, b;
        int precision;
        std::string product, intoFirst;
    };
    std::vector<Case> cases;
    for (int round = 0; round < 400; ++round) {
        const int precision = round % 3 == 0 ? 30 : 16;
        Case c{operand(), operand(), precision, "", ""};
        const FixPt a = Num(c.a, precision), b = Num(c.b, precision);
        FixPt out(precision);
        a.Multiply(b, out);
        c.product = Str(out);
        // The same product again with the first operand as the output, which must come out the
        // same although its words are overwritten on the way.
        FixPt first = a;
        first.Multiply(b, first);
        c.intoFirst = Str(first);
        cases.push_back(c);
    }
    std::string script =
        "from decimal import Decimal, getcontext, ROUND_DOWN\n"
        "getcontext().prec = 6000\n"
        "def plain(d):\n"
        "    s = format(d, 'f')\n"
        "    if '.' in s: s = s.rstrip('0').rstrip('.')\n"
        "    return '0' if s in ('-0', '') else s\n"
        "for x, y, p in [\n";
    for (const Case& c : cases) script += "    ('" + c.a + "', '" + c.b + "', " + std::to_string(c.precision) + "),\n";
    // Cuts at precision + 2 places, which is where the guard digits end, and toward zero like
    // Multiply.
    script +=
        "]:\n"
        "    print(plain((Decimal(x) * Decimal(y)).quantize(Decimal(1).scaleb(-(p + 2)), rounding=ROUND_DOWN)))\n";
    const std::vector<std::string> lines = FixPtTest::PythonLines(script, "fixpt_zero_low_products.py");
    ASSERT_EQ(lines.size(), cases.size()) << "python3 with its decimal module is needed";
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ": " + cases[i].a + " * " + cases[i].b + " at " +
                     std::to_string(cases[i].precision));
        EXPECT_EQ(cases[i].product, lines[i]);
        EXPECT_EQ(cases[i].intoFirst, lines[i]);
    }
}

// Remainders of operands of one or two integer words and the least precision's two fraction
// words, as most calculations have: each taken as it comes, and again with the dividend or
// the divisor held on the heap, which the word-by-word division takes; both alike, of the
// same shape, and equal to Python's decimal. Signs, zero dividends and divisors, divisors
// above the dividend and above 2^64 once scaled, quotients filling 128 bits.
TEST(FixPt, SmallRemaindersAgreeWithTheLongDivisionAndPythonsDecimal) {
    const unsigned seed = 20261232;
    std::mt19937 rng(seed);
    auto shape = [](const FixPt& n) {
        return Str(n) + " p" + std::to_string(n.GetPrecision()) + " g" + std::to_string(n.GetExtraPrecision()) +
               " f" + std::to_string(n.GetFractUsed()) + " w" + std::to_string(n.GetWholeUsed()) +
               (n.IsNegative() ? " -" : "") + (n.IsNaN() ? " nan" : "");
    };
    // The same value with its words on the heap: a number grown past its inline words first.
    auto onHeap = [](const FixPt& n) {
        FixPt held(16);
        // Sets the highest word an operand may have, which is far more than fits inline. The
        // number stays within the limit, so Mod does not refuse it for its size.
        held.SetDigit(FixPt::kMaxOperandWords - 1, 1);
        held = n;
        return held;
    };
    auto operand = [&rng](bool twoWords) {
        std::string text = rng() % 2 ? "-" : "";
        // Up to 18 whole digits are two words, up to 9 are one. With no more than 16 places after
        // the point the operand stays within the four words that the short way is for.
        const int whole = static_cast<int>(rng() % (twoWords ? 18u : 9u)) + 1;
        for (int i = 0; i < whole; ++i) text += rng() % 3 == 0 ? '9' : static_cast<char>('0' + rng() % 10);
        const int fract = static_cast<int>(rng() % 17);
        if (fract > 0) text += ".";
        for (int i = 0; i < fract; ++i) text += rng() % 3 == 0 ? '0' : static_cast<char>('0' + rng() % 10);
        return text;
    };
    std::vector<std::pair<std::string, std::string>> pairs = {
        {"0", "7.25"},  {"-0", "3"},    {"7.25", "0"},  {"-7.25", "0"},  {"5", "5"},     {"-5", "5"},
        {"5", "-5"},    {"3", "20"},    {"-3", "20"},   {"3", "-20"},    {"1", "18.45"}, {"-1", "18.45"},
        {"999999999999999999.9999999999999999", "0.0000000000000001"},
        {"-999999999999999999.9999999999999999", "999999999999999999.9999999999999998"},
        {"999999999999999999.9999999999999999", "-18.446744073709551615"},
        {"18.446744073709551616", "18.446744073709551615"},
        {"1234567.123456789", "7.25"},  {"-1234567.123456789", "7.25"}, {"1234567.123456789", "-7.25"}};
    for (int round = 0; round < 800; ++round)
        pairs.emplace_back(operand(round % 2 == 0), operand(round % 3 == 0));
    std::vector<std::pair<std::string, std::string>> checked;
    std::vector<std::string> remainders;
    for (const auto& [a, b] : pairs) {
        const FixPt x = Num(a), y = Num(b);
        FixPt out(16), longX(16), longY(16);
        // The same remainder three times: as the numbers come, with the dividend on the heap, and
        // with the divisor there. Either one on the heap is enough to send it to the word-by-word
        // division.
        ASSERT_EQ(x.Mod(y, out), 0) << a << " mod " << b;
        ASSERT_EQ(onHeap(x).Mod(y, longX), 0) << a << " mod " << b;
        ASSERT_EQ(x.Mod(onHeap(y), longY), 0) << a << " mod " << b;
        EXPECT_EQ(shape(out), shape(longX)) << "seed " << seed << ": " << a << " mod " << b;
        EXPECT_EQ(shape(out), shape(longY)) << "seed " << seed << ": " << a << " mod " << b;
        // Zero divisors are checked here and kept from the script, where Decimal would raise an
        // error on them.
        if (y.IsZero()) {
            EXPECT_EQ(Str(out), Str(x)) << a << " mod " << b;  // the dividend stays
            continue;
        }
        checked.emplace_back(Str(x), Str(y));
        remainders.push_back(Str(out));
    }
    std::string script =
        "from decimal import Decimal, getcontext\n"
        "getcontext().prec = 200\n"
        "def plain(d):\n"
        "    s = format(d, 'f')\n"
        "    if '.' in s: s = s.rstrip('0').rstrip('.')\n"
        "    return '0' if s in ('-0', '') else s\n"
        "for x, y in [\n";
    for (const auto& [x, y] : checked) script += "    ('" + x + "', '" + y + "'),\n";
    script +=
        "]:\n"
        "    a, b = Decimal(x), Decimal(y)\n"
        "    r = a % b\n"
        "    if r != 0 and (r < 0) != (b < 0): r += b\n"
        "    print(plain(r))\n";
    // Quotients carry digits in their guard places too, which the remainder keeps.
    std::vector<FixPt> quotients;
    for (const char* const n : {"10", "-2", "1234567.5", "999999999999999999", "-0.0000000000000001"})
        for (const char* const d : {"3", "-7", "0.7", "13"}) {
            FixPt q(16);
            ASSERT_EQ(Num(n).Divide(Num(d), q), 0);
            quotients.push_back(q);
        }
    // Each quotient against each, itself included. These pairs are compared only between the two
    // ways of dividing and are not in the script above.
    for (const FixPt& x : quotients)
        for (const FixPt& y : quotients) {
            FixPt out(16), longX(16), longY(16);
            ASSERT_EQ(x.Mod(y, out), 0);
            ASSERT_EQ(onHeap(x).Mod(y, longX), 0);
            ASSERT_EQ(x.Mod(onHeap(y), longY), 0);
            // Names the word that differs. The fraction words at this precision are -1 and -2, so
            // -3 compares what lies below them too.
            for (int i = -3; i < 3; ++i) {
                EXPECT_EQ(out.GetDigit(i), longX.GetDigit(i)) << Str(x) << " mod " << Str(y) << " word " << i;
                EXPECT_EQ(out.GetDigit(i), longY.GetDigit(i)) << Str(x) << " mod " << Str(y) << " word " << i;
            }
            EXPECT_EQ(shape(out), shape(longX)) << Str(x) << " mod " << Str(y);
            EXPECT_EQ(shape(out), shape(longY)) << Str(x) << " mod " << Str(y);
        }
    const std::vector<std::string> lines = FixPtTest::PythonLines(script, "fixpt_small_remainders.py");
    ASSERT_EQ(lines.size(), checked.size()) << "python3 with its decimal module is needed";
    for (size_t i = 0; i < checked.size(); ++i)
        EXPECT_EQ(remainders[i], lines[i]) << "seed " << seed << ": " << checked[i].first << " mod " << checked[i].second;
}

// An operand of more words than the arithmetic takes is refused, and "?" passes through.
TEST(FixPt, RemaindersRefuseOversizedOperands) {
    FixPt huge(16);
    // Words count from 0, so this number has kMaxOperandWords + 2 of them and is refused as
    // dividend and as divisor alike.
    huge.SetDigit(FixPt::kMaxOperandWords + 1, 1);
    FixPt out(16);
    EXPECT_EQ(huge.Mod(Num("7"), out), FixPt::kDomainError);
    EXPECT_EQ(Num("7").Mod(huge, out), FixPt::kDomainError);
    FixPt nan(16);
    EXPECT_EQ(FixPt(FixPt::kNaN).Mod(Num("7"), nan), 0);
    EXPECT_TRUE(nan.IsNaN());
}

TEST(FixPt, ChoosesAndMakesScientificNotation) {
    EXPECT_TRUE(Num("1000000000").ShouldUseScientific());
    EXPECT_TRUE(Num("0.0000000005").ShouldUseScientific());
    // Size alone does not decide: 1000000000 is written with an exponent, but the next number up,
    // with ten significant digits, is not.
    EXPECT_FALSE(Num("1000000001").ShouldUseScientific());
    EXPECT_FALSE(Num("123").ShouldUseScientific());
    EXPECT_FALSE(Num("0.05").ShouldUseScientific());
    EXPECT_FALSE(FixPt::kNaN.ShouldUseScientific());

    int32_t exponent = 0;
    FixPt a = Num("1234.5");
    // Leaves one digit before the point and hands back the exponent, so that number times
    // 10^exponent is the old value: 1.2345 * 10^3, and -5 * 10^-2 below.
    a.ConvertToScientific(exponent);
    EXPECT_EQ(Str(a), "1.2345");
    EXPECT_EQ(exponent, 3);
    FixPt b = Num("-0.05");
    b.ConvertToScientific(exponent);
    EXPECT_EQ(Str(b), "-5");
    EXPECT_EQ(exponent, -2);
    FixPt c = Num("123456789012345678901234567890");
    c.ConvertToScientific(exponent);
    EXPECT_EQ(exponent, 29);
    // The result needs 28 places, more than precision 16 and its two guard digits give, so the
    // conversion has to widen the fraction to keep every digit.
    EXPECT_EQ(Str(c), "1.2345678901234567890123456789");
}

}  // namespace
}  // namespace Quarn
