/*
 * Checks the bytes that DBDateTimeKey writes for a DateTime, the order those keys sort in, and the
 * values read back from them. Expected bytes come from typed tables, from the std::chrono
 * calendar, and from a second writer and reader that send the time of day through DBFixPtKey.
 * Values mostly start in Stamp, pass through Set in one or both directions, and are compared as
 * hex text, by key order or field by field after Get. The random tests use fixed seeds and print
 * them on failure, so a failing run can be repeated.
 */
#include "DBEngine/Sets/DBDateTimeKey.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <vector>

#include "DBEngine/Sets/DBFixPtKey.h"
#include "DBEngine/Sets/DBMetaTree.h"
#include "DBEngine/Sets/tests/KeyTestSupport.h"
#include "Support/Numbers/DateTime.h"
#include "Support/Numbers/FixPt.h"

namespace Quarn {
namespace {

using KeyTest::Hex;
using KeyTest::Sign;

// Year 0 means no date: the date is then left unset and the value is a time alone. Callers that
// want a date must therefore pass a nonzero year.
DateTime Stamp(int year, int month, int day, int hour, int minute, int second, int micro = 0) {
    DateTime value;
    if (year != 0) value.SetDate(short(month), short(day), short(year), true);
    value.SetTime(hour, minute, second, micro, true);
    return value;
}

// Typed from the key format: the date word 0x800000 | year << 10 | month << 6 | day, then
// the number key content of the seconds since midnight.
TEST(DBDateTimeKey, WritesTheDocumentedBytes) {
    // The first case worked through: 2024 << 10 is 0x1FA000, 3 << 6 is 0xC0 and the day is 0x0F,
    // which with 0x800000 gives 9F A0 CF. 12:30:45 is 45045 seconds, five digits, so 80 05
    // follows, then each digit plus one as a nibble: 56 15 60. Midnight has no digits, and its 80
    // 00 is the same in both directions.
    struct Case { DateTime value; const char* ascending; const char* descending; };
    const Case cases[] = {
        {Stamp(2024, 3, 15, 12, 30, 45), "09 08 9F A0 CF 80 05 56 15 60", "09 08 60 5F 30 7F FA A9 EA 9F"},
        {Stamp(2024, 3, 15, 0, 0, 0), "06 05 9F A0 CF 80 00", "06 05 60 5F 30 80 00"},
        {Stamp(0, 0, 0, 8, 0, 0), "09 08 80 00 00 80 05 39 91 10", "09 08 7F FF FF 7F FA C6 6E EF"},
        {Stamp(2024, 3, 15, 12, 30, 45, 250000), "0A 09 9F A0 CF 80 05 56 15 63 60",
         "0A 09 60 5F 30 7F FA A9 EA 9C 9F"},
        {Stamp(1, 1, 1, 0, 0, 0), "06 05 80 04 41 80 00", "06 05 7F FB BE 80 00"},
    };
    for (const Case& c : cases) {
        DBDateTimeKey key;
        // One key object takes both directions in turn, so the second Set must replace the bytes
        // and lengths of the first completely.
        key.Set(c.value, false);
        EXPECT_EQ(Hex(key), c.ascending);
        key.Set(c.value, true);
        EXPECT_EQ(Hex(key), c.descending);
    }
    // These two values carry no date word: they become the special entries, whose bytes are
    // shorter than those of a dated key.
    DateTime empty, invalid;
    invalid.Invalidate();
    DBDateTimeKey key;
    key.Set(empty, false);
    EXPECT_EQ(Hex(key), "02 01 01");
    key.Set(invalid, true);
    EXPECT_EQ(Hex(key), "05 04 01 00 FF FF");
}

// Every day of the calendar against std::chrono's civil calendar: the key carries the day
// std::chrono names, keys rise with the day number, and each reads back as its day.
TEST(DBDateTimeKey, DaysOfTheWholeCalendarKeepTheirOrder) {
    using namespace std::chrono;
    const sys_days first = sys_days(year(1) / January / 1), last = sys_days(year(4000) / December / 31);
    DBDateTimeKey previous;
    bool havePrevious = false;
    for (sys_days d = first; d <= last; d += days(1)) {
        const year_month_day ymd(d);
        const int y = int(ymd.year()), m = int(unsigned(ymd.month())), dd = int(unsigned(ymd.day()));
        DBDateTimeKey key;
        key.Set(Stamp(y, m, dd, 0, 0, 0), false);
        // Bytes 0 and 1 hold the lengths; the date word follows in bytes 2 to 4, highest byte
        // first, which is what makes a bytewise comparison follow the date.
        const uint32_t word = uint32_t(key.mKeyString[2]) << 16 | uint32_t(key.mKeyString[3]) << 8 | key.mKeyString[4];
        ASSERT_EQ(word, 0x800000u | uint32_t(y) << 10 | uint32_t(m) << 6 | uint32_t(dd)) << y << "-" << m << "-" << dd;
        if (havePrevious) {
            ASSERT_LT(previous.Compare(key), 0) << y << "-" << m << "-" << dd;
        }
        if (dd == 1 || dd == 28 || dd == 29 || dd == 31) {  // a few read-backs per month
            DateTime back;
            ASSERT_EQ(key.Get(back), DateTime::kExact);
            // Day numbers count from 1 at 1 January of year 1, hence the + 1; 31 December 4000 is
            // day 1460970.
            ASSERT_EQ(back.GetDaysSinceEpoch(), (d - first).count() + 1) << y << "-" << m << "-" << dd;
        }
        previous = key;
        havePrevious = true;
    }
}

TEST(DBDateTimeKey, KeyOrderIsTheValueOrder) {
    const unsigned seed = 424242;
    std::mt19937 rng(seed);
    // Days stop at 28 so that each drawn date exists in whichever month is drawn with it.
    std::uniform_int_distribution<int> year(1, 4000), month(1, 12), day(1, 28), hour(0, 23), sixty(0, 59),
        micro(0, 999999), kind(0, 5);
    std::vector<DateTime> values;
    for (int i = 0; i < 500; ++i) {
        // Kind 0 shares the year 2000, kind 1 is midnight, and kinds 3 to 5 add microseconds; the
        // rest are whole seconds.
        const int k = kind(rng);
        // Close values: shared years, whole seconds, times at midnight.
        values.push_back(Stamp(k == 0 ? 2000 : year(rng), month(rng), day(rng), k == 1 ? 0 : hour(rng),
                               k == 1 ? 0 : sixty(rng), k == 1 ? 0 : sixty(rng), k >= 3 ? micro(rng) : 0));
    }
    std::vector<DBDateTimeKey> up(values.size()), down(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        up[i].Set(values[i], false);
        down[i].Set(values[i], true);
        DateTime back;
        ASSERT_EQ(up[i].Get(back), DateTime::kExact) << "seed " << seed;
        // Equality is tested through the ordering itself, the same relation the key order is held
        // to below.
        ASSERT_FALSE(back < values[i] || values[i] < back) << "seed " << seed << " " << Hex(up[i]);
    }
    EXPECT_TRUE(KeyTest::KeysFollow(up, down, [&](size_t i, size_t j) {
        return values[i] < values[j] ? -1 : values[j] < values[i] ? 1 : 0;
    })) << "seed " << seed;
}


TEST(DBDateTimeKey, TimesOfDayReadBack) {
    // The last microsecond of a day, 86399.999999 seconds, would show any rounding of the
    // fraction, since it would change or carry over into the next second.
    for (const DateTime& t : {Stamp(0, 0, 0, 0, 0, 0), Stamp(0, 0, 0, 23, 59, 59, 999999), Stamp(0, 0, 0, 8, 0, 0),
                              Stamp(1999, 12, 31, 23, 59, 59, 1)}) {
        DBDateTimeKey key;
        key.Set(t, false);
        DateTime back;
        ASSERT_EQ(key.Get(back), DateTime::kExact) << Hex(key);
        EXPECT_EQ(back.mYear, t.mYear);
        EXPECT_EQ(back.mMonth, t.mMonth);
        EXPECT_EQ(back.mDay, t.mDay);
        EXPECT_EQ(back.GetHour(), t.GetHour());
        EXPECT_EQ(back.GetMinute(), t.GetMinute());
        EXPECT_EQ(back.GetSec(), t.GetSec());
        EXPECT_EQ(back.GetUSec(), t.GetUSec());
    }
}

// The key written and read through the number form of the seconds for every value, as
// the key was before midnight took its own path.
void NumberFormSet(DBDateTimeKey& key, const DateTime& value, bool descending) {
    // Empty and invalid values have no number form, so the reference takes the key's own special
    // entries for them.
    if (value.IsEmpty() || value.IsInvalid()) {
        key.Set(value, descending);
        return;
    }
    uint32_t word = 0x800000;
    // Without a date only the top bit stays set. The masks cut each part to its field, so a year
    // outside 0 to 8191 wraps: 9000 is stored as 808.
    if (value.mYear != 0)
        word |= uint32_t(value.mYear & 0x1FFF) << 10 | uint32_t(value.mMonth & 0xF) << 6 | uint32_t(value.mDay & 0x3F);
    if (descending) word = ~word & 0xFFFFFF;
    unsigned char time[DBFixPtKey::kMaxContent];
    // The content is complemented here for descending keys, matching the complemented date word.
    // Its length n sets both length bytes: midnight has n = 2 and gives 6 and 5.
    const unsigned n = DBFixPtKey::SetContent(time, value.GetSecsSinceMidnight(), descending);
    key.mKeyString[0] = static_cast<unsigned char>(4 + n);
    key.mKeyString[1] = static_cast<unsigned char>(3 + n);
    key.mKeyString[2] = static_cast<unsigned char>(word >> 16);
    key.mKeyString[3] = static_cast<unsigned char>(word >> 8);
    key.mKeyString[4] = static_cast<unsigned char>(word);
    for (unsigned i = 0; i < n; ++i) key.mKeyString[5 + i] = time[i];
}
int NumberFormGet(const DBDateTimeKey& key, DateTime& value) {
    value.Reset();
    if (key == DBMetaTree::KNullEntry) return DateTime::kEmpty;
    const unsigned length = key.mKeyString[0];
    FixPt seconds;
    // The length test must come first: at 4 or less there is no time content, and below 4 the
    // unsigned length - 4 would wrap to a huge count. The inner length must be exactly one less
    // than the outer one.
    if (length <= 4 || key.mKeyString[1] + 1u != length ||
        DBFixPtKey::GetContent(key.mKeyString + 5, length - 4, seconds) != FixPt::kParseValid) {
        // An invalid value counts as not empty, which tells it apart from the null entry's result
        // above.
        value.mIsEmpty = false;
        value.mLastParsingResults = DateTime::kInvalid;
        return DateTime::kInvalid;
    }
    const uint32_t word = uint32_t(key.mKeyString[2]) << 16 | uint32_t(key.mKeyString[3]) << 8 | key.mKeyString[4];
    // The top bit of the word is masked away and not checked, so three arbitrary bytes still yield
    // date fields.
    value.SetDate(static_cast<short>((word >> 6) & 0xF), static_cast<short>(word & 0x3F),
                  static_cast<short>((word >> 10) & 0x1FFF), true);
    value.SetSecsSinceMidnight(seconds);
    // Set after the date and time, so the result stands whatever those setters record.
    value.mLastParsingResults = DateTime::kExact;
    return DateTime::kExact;
}
// Compares the stored fields directly, styles and separator included, so a difference that the
// ordering of two values would not show still fails.
void ExpectSameValue(const DateTime& a, const DateTime& b, const std::string& where) {
    EXPECT_EQ(a.mYear, b.mYear) << where;
    EXPECT_EQ(a.mMonth, b.mMonth) << where;
    EXPECT_EQ(a.mDay, b.mDay) << where;
    EXPECT_EQ(a.mGMTOffset, b.mGMTOffset) << where;
    EXPECT_EQ(a.mHour, b.mHour) << where;
    EXPECT_EQ(a.mMinute, b.mMinute) << where;
    EXPECT_EQ(a.mSec, b.mSec) << where;
    EXPECT_EQ(a.mMicroSec, b.mMicroSec) << where;
    EXPECT_EQ(a.mIsEmpty, b.mIsEmpty) << where;
    EXPECT_EQ(a.mDateStyle, b.mDateStyle) << where;
    EXPECT_EQ(a.mTimeStyle, b.mTimeStyle) << where;
    EXPECT_EQ(a.mSepChar, b.mSepChar) << where;
    EXPECT_EQ(a.mLastParsingResults, b.mLastParsingResults) << where;
}

// Midnight's own path gives the bytes and the values the number form gives: random dates
// over leap days, century years and years past the date word's range, at midnight and
// just after, times alone, the empty and invalid values, and bytes that only end like
// midnight.
TEST(DBDateTimeKey, MidnightMatchesTheNumberForm) {
    const unsigned seed = 162162;
    std::mt19937 rng(seed);
    // Years run past what the date word can hold and days may exceed the month's length. That is
    // fine here, because the key is compared with the reference and not with the value it was made
    // from.
    std::uniform_int_distribution<int> year(-9000, 9000), month(1, 12), day(1, 31), kind(0, 7), byte(0, 255);
    std::vector<DateTime> values;
    for (int y : {1, 4, 100, 400, 1600, 1900, 2000, 2024, 2100, 4000})
        for (int d : {28, 29}) values.push_back(Stamp(y, 2, d, 0, 0, 0));
    values.push_back(Stamp(0, 0, 0, 0, 0, 0));
    values.push_back(DateTime());
    DateTime invalid;
    invalid.Invalidate();
    values.push_back(invalid);
    for (int i = 0; i < 4000; ++i) {
        const int k = kind(rng);
        // Kind 0 gives years from -99 to 99 and kind 1 whole centuries. Both can produce 0, which
        // the next line turns into 1 because Stamp would otherwise drop the date.
        const int y = k == 0 ? -year(rng) % 100 : k == 1 ? (year(rng) % 40 + 1) * 100 : year(rng);
        values.push_back(Stamp(y == 0 ? 1 : y, month(rng), day(rng), 0, 0, k == 2 ? 1 : 0, k == 3 ? 1 : 0));
    }
    for (const DateTime& value : values) {
        for (bool descending : {false, true}) {
            DBDateTimeKey key, reference;
            key.Set(value, descending);
            NumberFormSet(reference, value, descending);
            ASSERT_EQ(Hex(key), Hex(reference)) << "seed " << seed;
            // Descending keys are compared by their bytes alone; the reference reader does not
            // undo the complement.
            if (descending) continue;
            DateTime back, referenceBack;
            ASSERT_EQ(key.Get(back), NumberFormGet(key, referenceBack)) << Hex(key);
            ExpectSameValue(back, referenceBack, Hex(key));
        }
    }
    // Midnight's content at the end of bytes whose lengths or date words say otherwise.
    for (int i = 0; i < 2000; ++i) {
        // A well-formed midnight key with a blank date word; the loop then randomizes the word
        // and, in half of the rounds, one of the two lengths.
        std::vector<unsigned char> bytes = {6, 5, 0, 0, 0, 0x80, 0x00};
        for (int b = 2; b < 5; ++b) bytes[b] = static_cast<unsigned char>(byte(rng));
        if (i % 4 == 1) bytes[1] = static_cast<unsigned char>(byte(rng) % 7);
        // The key is assigned from a bare pointer and takes its length from this byte, so % 7
        // keeps it within the seven bytes of the vector.
        if (i % 4 == 2) bytes[0] = static_cast<unsigned char>(byte(rng) % 7);
        DBDateTimeKey key;
        key = bytes.data();
        DateTime back, referenceBack;
        ASSERT_EQ(key.Get(back), NumberFormGet(key, referenceBack)) << Hex(key);
        ExpectSameValue(back, referenceBack, Hex(key));
    }
}

TEST(DBDateTimeKey, RefusesBytesThatAreNoDateKey) {
    // Except for the first, a null entry, each case breaks the layout in one way, so that a reader
    // dropping one check fails on a nameable case.
    struct Case { std::vector<unsigned char> bytes; int result; };
    const Case cases[] = {
        {{2, 1, 1}, DateTime::kEmpty},
        {{3, 2, 0xFE, 0xFF}, DateTime::kInvalid},
        {{4, 3, 0x9F, 0xA0, 0xCF}, DateTime::kInvalid},              // a date word alone
        {{5, 4, 0x9F, 0xA0, 0xCF, 0x80}, DateTime::kInvalid},        // half an exponent word
        {{6, 5, 0x9F, 0xA0, 0xCF, 0x80, 0x01}, DateTime::kInvalid},  // an exponent without digits
        {{7, 6, 0x9F, 0xA0, 0xCF, 0x80, 0x01, 0xC0}, DateTime::kInvalid},  // nibble 12
        {{7, 5, 0x9F, 0xA0, 0xCF, 0x80, 0x00, 0x00}, DateTime::kInvalid},  // lengths disagree
    };
    for (const Case& c : cases) {
        DBDateTimeKey key;
        key = c.bytes.data();
        DateTime value;
        EXPECT_EQ(key.Get(value), c.result) << Hex(key);
        // The result is kept in the value as well as returned, and the two must agree.
        EXPECT_EQ(value.mLastParsingResults, c.result);
        EXPECT_EQ(value.IsEmpty(), c.result == DateTime::kEmpty);
    }
}

}  // namespace
}  // namespace Quarn
