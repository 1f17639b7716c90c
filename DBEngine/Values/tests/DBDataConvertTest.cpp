/*
 * Checks how a DBData value moves between its text, number, date, time, timestamp and container
 * forms, and how its text is rewritten from one locale to another. The helpers turn char16_t
 * literals into the engine's text and number types and back, and std::chrono serves as an
 * independent calendar to compare with. A typical test sets a value as text or number, reads it
 * through another type's getter, and often feeds the result into a second value to show that
 * nothing was lost. Reading can convert the value or rearrange its text buffer, so where flags or
 * buffer layout are tested, the order of the calls matters.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>

#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Values/DBBinaryData.h"
#include "DBEngine/Values/DBData.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Numbers/tests/DateTimeTestSupport.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextStyle.h"
#include "Support/Text/unistring.h"

namespace Quarn {
namespace {

using namespace std::chrono;

// The literal's char16_t units are reread as unsigned short, the unit type unistring is built
// from. No length is passed, so a literal with a zero unit inside would end there.
unistring U(const char16_t* text) { return unistring(reinterpret_cast<const unsigned short*>(text)); }

// Copies the units out, so the result stays usable after the text changes. An empty text returns
// early and its buffer is never asked for a pointer. Asking for the units in one run can move them
// inside the buffer, so look at the buffer's layout before calling this.
std::u16string Chars(const Text& text) {
    const unsigned long n = text.GetLength();
    if (n == 0) return {};
    return std::u16string(reinterpret_cast<const char16_t*>(text.GetTextBuffer().GetPointer(0, n)), n);
}

// Each unit from 128 up becomes '?', so two different non-ASCII texts can narrow to the same
// string. Comparisons made through this are exact only while the expected texts are plain ASCII,
// as the rows below are.
std::string Narrow(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) out += c < 128 ? static_cast<char>(c) : '?';
    return out;
}

// Sets the value to a text typed for the file.
DBError SetText(DBData& value, const char16_t* chars, const DBFileUser* file, DBDataType type) {
    // The units go into a Text first, and a failure there is returned before the value is touched.
    const unistring units = U(chars);
    Text text;
    if (Error e = text.Set(units.data(), units.size()); e != 0) return e;
    return value.SetAsText(text, file, type);
}

// Parses with the raw locale, where the point is the decimal separator whatever language a test
// uses: "1234.5" is one thousand two hundred thirty-four and a half. Expected values are therefore
// written in raw form even beside German input.
FixPt Number(const char16_t* text) {
    FixPt n;
    n.Set(U(text), Locale(Locale::kUnicodeRaw));
    return n;
}

// Day 1 is 0001-01-01; std::chrono counts from 1970-01-01.
constexpr long long kDayOfUnixEpoch = 719163;
// 4000 years of 365 days are 1460000, plus 1000 - 40 + 10 = 970 leap days.
constexpr long long kLastDay = 1460970;  // 4000-12-31

// Shifts a day number to the chrono epoch: 719163 becomes 0, which is 1970-01-01, and 1 becomes
// -719162, which is 0001-01-01.
year_month_day ChronoDay(long long dayNumber) { return year_month_day{sys_days{days{dayNumber - kDayOfUnixEpoch}}}; }

// Compares the calendar day alone. Time of day, styles and parse result are ignored, so tests that
// care about those check them separately.
bool SameDay(const DateTime& d, const year_month_day& ymd) {
    return d.mYear == int(ymd.year()) && d.mMonth == int(unsigned(ymd.month())) && d.mDay == int(unsigned(ymd.day()));
}

// Walks each day number from 1 to kLastDay, number to date and back. The two asserts first pin the
// chrono helper at both ends, so a wrong epoch constant fails there and not as a calendar error.
// The loop stops at the first bad day, since one mistake would otherwise repeat for up to a
// million days.
TEST(DBDataConvert, DayNumbersAcrossTheWholeCalendarAgreeWithChrono) {
    ASSERT_EQ(ChronoDay(kLastDay), year{4000} / 12 / 31);
    ASSERT_EQ(ChronoDay(1), year{1} / 1 / 1);
    DBData number, date;
    for (long long day = 1; day <= kLastDay; ++day) {
        number.SetAsNumber(FixPt(day, 16), kDBNumber);
        const DateTime& d = number.GetAsDate();
        const year_month_day expected = ChronoDay(day);
        if (!SameDay(d, expected) || !d.IsValidDate()) {
            ADD_FAILURE() << "day " << day << " gave " << d.mYear << "-" << d.mMonth << "-" << d.mDay;
            return;
        }
        // The return trip uses a second value that has only ever been given dates, so the day
        // number must be computed from the date and cannot be the number stored above.
        date.SetDateTime(d, kDBDate, kDBDate);
        if (date.GetAsNumber().AsLongLong() != day) {
            ADD_FAILURE() << "day " << day << " came back as " << date.GetAsNumber().AsLongLong();
            return;
        }
    }
}

// A number that names no day or second still yields a date or timestamp, but one marked kInvalid,
// and the value then reports itself as not valid.
TEST(DBDataConvert, DayNumbersAndSecondsOutsideTheCalendarGiveAnInvalidSlot) {
    // 0 and 1460971 are the nearest whole numbers outside the range 1 to 1460970. The long ones
    // lie around 10 to the 18th, and 1e30 does not fit in 64 bits, so a conversion that let it
    // wrap around could land on a real day.
    for (const char16_t* text : {u"0", u"-1", u"1460971", u"1460971.25", u"999999999999999999", u"1000000000000000000",
                                 u"1000000000000000005", u"1e30", u"-0.5", u"-1460970"}) {
        DBData v;
        v.SetAsNumber(Number(text), kDBDate);
        EXPECT_EQ(v.GetAsDate().mLastParsingResults, DateTime::kInvalid) << Narrow(text);
        EXPECT_FALSE(v.IsValid()) << Narrow(text);
    }
    // A fraction of a day still falls on the day.
    DBData half;
    half.SetAsNumber(Number(u"1.5"), kDBDate);
    EXPECT_TRUE(SameDay(half.GetAsDate(), year{1} / 1 / 1));
    DBData lastHalf;
    // The fraction has to be dropped, not rounded: 1460970.75 rounded up would be 1460971, one day
    // past the calendar.
    lastHalf.SetAsNumber(Number(u"1460970.75"), kDBDate);
    EXPECT_TRUE(lastHalf.IsValid());
    EXPECT_TRUE(SameDay(lastHalf.GetAsDate(), year{4000} / 12 / 31));

    // Timestamps count from second 0 at 0001-01-01 00:00:00, so the last one is 1460970 * 86400 -
    // 1 = 126227807999, which is 23:59:59 on the last day.
    const long long lastSecond = kLastDay * 86400 - 1;
    // 126227808000 is exactly one second too far. -0.5 must not be cut to 0, because second 0 is a
    // valid midnight.
    for (const char16_t* text : {u"-1", u"-0.5", u"126227808000", u"1000000000000000000000"}) {
        DBData v;
        v.SetAsNumber(Number(text), kDBTimeStamp);
        EXPECT_EQ(v.GetAsTimeStamp().mLastParsingResults, DateTime::kInvalid) << Narrow(text);
        EXPECT_FALSE(v.IsValid()) << Narrow(text);
    }
    DBData last;
    last.SetAsNumber(FixPt(lastSecond, 16), kDBTimeStamp);
    EXPECT_TRUE(last.IsValid());
    EXPECT_TRUE(SameDay(last.GetAsTimeStamp(), year{4000} / 12 / 31));
    EXPECT_EQ(last.GetAsTimeStamp().mHour, 23);
    EXPECT_EQ(last.GetAsTimeStamp().mSec, 59);
}

TEST(DBDataConvert, SecondsSinceTheEpochAgreeWithChrono) {
    // A fixed seed makes a failure repeatable with the same standard library; it is printed
    // together with the failing second.
    const unsigned seed = 20261216;
    std::mt19937_64 random(seed);
    std::uniform_int_distribution<long long> pick(0, kLastDay * 86400 - 1);
    for (int i = 0; i < 20000; ++i) {
        const long long s = pick(random);
        DBData v;
        v.SetAsNumber(FixPt(s, 16), kDBTimeStamp);
        const DateTime& ts = v.GetAsTimeStamp();
        // Second 0 belongs to day 1, not day 0, so one day is added back after the epoch shift.
        // For s = 86400 the result is -719161 days, which is 0001-01-02.
        const sys_seconds when{seconds{s - kDayOfUnixEpoch * 86400 + 86400}};
        // Moments before 1970 are negative, and floor takes them to the start of their own day.
        // Plain truncation would go to the following midnight and leave a negative time of day.
        const sys_days day = floor<days>(when);
        const hh_mm_ss hms{when - day};
        ASSERT_TRUE(SameDay(ts, year_month_day{day}) && ts.mHour == hms.hours().count() &&
                    ts.mMinute == hms.minutes().count() && ts.mSec == hms.seconds().count())
            << "seconds " << s << " seed " << seed;
        DBData back;
        back.SetDateTime(ts, kDBTimeStamp, kDBTimeStamp);
        ASSERT_EQ(back.GetAsNumber().AsLongLong(), s) << "seed " << seed;
    }
}

// Reads values through getters of types other than their own. The small cases come first, then the
// splitting of a timestamp, and last a full round trip per type through number and text.
TEST(DBDataConvert, BetweenTypes) {
    const Locale english(Locale::kEnglish);
    DBData text;
    ASSERT_EQ(text.SetAsText(U(u"12"), english, kDBText), 0);
    EXPECT_TRUE(text.GetAsNumber() == FixPt(12, 16));
    EXPECT_EQ(text.GetAsNumber().GetLastParsingResults(), FixPt::kParseValid);

    DBData one;
    one.SetAsNumber(FixPt(1, 16), kDBNumber);
    EXPECT_TRUE(SameDay(one.GetAsDate(), year{1} / 1 / 1));

    // Seconds since midnight, with a fraction.
    DBData secs;
    // 3661.5 is 3600 + 60 + 1.5 seconds, so 1:01:01 and 500000 microseconds. The fraction must
    // also survive the way back to a number.
    secs.SetAsNumber(Number(u"3661.5"), kDBTime);
    const DateTime& t = secs.GetAsTime();
    EXPECT_EQ(t.mHour, 1);
    EXPECT_EQ(t.mMinute, 1);
    EXPECT_EQ(t.mSec, 1);
    EXPECT_EQ(t.mMicroSec, 500000);
    EXPECT_TRUE(secs.GetAsNumber() == Number(u"3661.5"));

    // A negative time gives an invalid timestamp; a time without a date falls on 0001-01-01.
    DBData negative;
    negative.SetAsNumber(FixPt(-90, 16), kDBTime);
    EXPECT_TRUE(negative.GetAsTime().IsNegative());
    EXPECT_EQ(negative.GetAsTimeStamp().mLastParsingResults, DateTime::kInvalid);
    DBData morning;
    ASSERT_EQ(morning.SetAsText(U(u"10:30"), english, kDBTime), 0);
    const DateTime& ts = morning.GetAsTimeStamp();
    EXPECT_TRUE(SameDay(ts, year{1} / 1 / 1));
    EXPECT_EQ(ts.mHour, 10);
    EXPECT_TRUE(ts.IsValidTimeStamp());

    // Typed as a timestamp, a time without a date is a moment of 0001-01-01 or the days after.
    struct Typed {
        const char16_t* text;
        int day, hour;  // day 0: invalid
    };
    // 25:00 is one whole day and one hour, so it rolls over to hour 1 of January 2. A negative
    // time would lie before the first moment of the calendar and gives an invalid timestamp.
    for (const Typed& typed : {Typed{u"-304", 0, 0}, Typed{u"-0:30", 0, 0}, Typed{u"25:00", 2, 1}, Typed{u"10:30", 1, 10}}) {
        DBData v;
        // Setting the text succeeds for the negative times too; that they are no timestamp shows
        // only in the converted result and in IsValid.
        ASSERT_EQ(v.SetAsText(U(typed.text), english, kDBTimeStamp), 0);
        const DateTime& when = v.GetAsTimeStamp();
        EXPECT_EQ(v.IsValid(), typed.day != 0) << Narrow(typed.text);
        if (typed.day == 0) {
            EXPECT_EQ(when.mLastParsingResults, DateTime::kInvalid) << Narrow(typed.text);
            continue;
        }
        EXPECT_TRUE(SameDay(when, year{1} / 1 / typed.day)) << Narrow(typed.text);
        EXPECT_EQ(when.mHour, typed.hour) << Narrow(typed.text);
    }

    // A timestamp keeps its day as a date and its time of day as a time.
    DBData stamp;
    ASSERT_EQ(stamp.SetAsText(U(u"3/4/2010 10:30 PM"), english, kDBTimeStamp), 0);
    // Held as a copy, so reading the same value as a time further down cannot change the date
    // being checked.
    const DateTime d = stamp.GetAsDate();
    EXPECT_TRUE(SameDay(d, year{2010} / 3 / 4));
    EXPECT_EQ(d.mHour, 0);
    EXPECT_EQ(d.mMinute, 0);
    EXPECT_EQ(d.mSec, 0);
    EXPECT_EQ(d.mMicroSec, 0);
    EXPECT_EQ(d.mTimeStyle, 0);
    EXPECT_FALSE(d.IsEmpty());
    EXPECT_EQ(d.mLastParsingResults, stamp.GetAsTimeStamp().mLastParsingResults);
    const DateTime tt = stamp.GetAsTime();
    EXPECT_EQ(tt.mHour, 22);
    EXPECT_EQ(tt.mMinute, 30);
    EXPECT_EQ(tt.mYear, 0);
    EXPECT_EQ(tt.mDateStyle, 0);

    // The text of each type in the value's locale.
    struct Row {
        DBDataType type;
        const char16_t* typed;
        const char16_t* number;  // raw form of GetAsNumber
    };
    // The expected numbers follow from the units of each type: a date counts days, 1:00:30 is 3600
    // + 30 = 3630 seconds, and one second past midnight on January 2 of year 1 is 86400 + 1 =
    // 86401.
    const Row rows[] = {
        {kDBNumber, u"1,234.5", u"1234.5"},
        {kDBDate, u"3/4/2010", u"733835"},  // Python: date(2010, 3, 4).toordinal()
        {kDBTime, u"1:00:30 AM", u"3630"},
        {kDBTimeStamp, u"1/2/0001 12:00:01 AM", u"86401"},
    };
    for (const Row& row : rows) {
        DBData v;
        ASSERT_EQ(v.SetAsText(U(row.typed), english, row.type), 0);
        EXPECT_TRUE(v.IsValid()) << Narrow(row.typed);
        EXPECT_TRUE(v.GetAsNumber() == Number(row.number)) << Narrow(row.typed);
        DBData back;
        // Only the number is carried over, not the typed text. The value is then turned into the
        // row's type, so the text read from it below has to be built from the number alone.
        back.SetAsNumber(v.GetAsNumber(), kDBNumber);
        back.ConvertData(row.type);
        back.SetLocale(english);
        // Marks the text as not made, which forces GetAsText to build it anew, in the locale set
        // just before.
        back.mTextValid = false;
        DBData again;
        ASSERT_EQ(again.SetAsText(back.GetAsText(), english, row.type), 0);
        EXPECT_TRUE(again.GetAsNumber() == v.GetAsNumber()) << Narrow(row.typed) << " -> " << Narrow(Chars(back.GetAsText()));
    }
}

// ConvertData changes the type of the value itself, and what becomes of the text depends on the
// target: a number keeps it, a date drops it and holds only the converted day, and a container
// starts out empty without the old text.
TEST(DBDataConvert, ChangingTheOwnType) {
    const Locale english(Locale::kEnglish);
    DBData v;
    ASSERT_EQ(v.SetAsText(U(u"42"), english, kDBText), 0);
    v.ConvertData(kDBNumber);
    EXPECT_TRUE(v.IsTextValid());
    EXPECT_EQ(Chars(v.GetAsText()), u"42");
    EXPECT_TRUE(v.GetAsNumber() == FixPt(42, 16));

    DBData d;
    ASSERT_EQ(d.SetAsText(U(u"3/4/2010"), english, kDBText), 0);
    d.ConvertData(kDBDate);
    EXPECT_FALSE(d.IsTextValid());
    EXPECT_TRUE(SameDay(d.GetAsDate(), year{2010} / 3 / 4));

    DBData c;
    ASSERT_EQ(c.SetAsText(U(u"picture"), english, kDBText), 0);
    c.ConvertData(kDBContainer);
    EXPECT_EQ(c.GetDataType(), kDBContainer);
    EXPECT_TRUE(c.IsEmpty());
    EXPECT_EQ(c.GetBinaryData()->CountStreams(), 0ul);
    // The text of a container that is neither bound nor holds a stream is empty.
    EXPECT_EQ(Chars(c.GetAsText()), u"");
}

// A container has no text of its own, so GetAsText derives one from its streams: the file name if
// a name stream holds one, "?" if there is data but no name.
TEST(DBDataConvert, ContainerTextIsItsFileName) {
    UniversalPath path;
    path.mType = UniversalPath::kType_File;
    path.mPath = U(u"\ue000photos\ue000");
    path.mName = U(u"beach.jpg");
    ByteBuffer names;
    UniversalPathListToByteBuffer({path}, names);
    // Get writes into memory that must already exist, so the string is sized to the buffer's
    // length beforehand.
    std::string bytes(names.GetLength(), '\0');
    ASSERT_EQ(names.Get(bytes.data(), 0, names.GetLength()), 0);

    DBData named;
    named.GetBinaryData(true)->Add(QuadChar::kType_FNAM, bytes.size(), bytes.data());
    EXPECT_EQ(Chars(named.GetAsText()), u"beach.jpg");

    DBData unnamed;
    unnamed.GetBinaryData(true)->Add(QuadChar::kType_JPEG, 3, "abc");
    EXPECT_EQ(Chars(unnamed.GetAsText()), u"?");
    EXPECT_FALSE(unnamed.GetAsNumber().IsEmpty());

    // Damaged names give no name, never a read past the stream.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        DBData damaged;
        damaged.GetBinaryData(true)->Add(QuadChar::kType_FNAM, cut, bytes.data());
        const std::u16string text = Chars(damaged.GetAsText());
        EXPECT_TRUE(text.size() <= 9) << cut;
    }
}

TEST(DBDataConvert, TranslatesBetweenEnglishGermanAndJapanese) {
    FixedClock clock(2026);
    const Locale english(Locale::kEnglish), german(Locale::kGerman), japanese(Locale::kJapanese);
    // The values below keep pointers to these file users, as GetFileUser shows, so the file users
    // must outlive them.
    DBFileUser en(english), de(german), ja(japanese);
    struct Row {
        DBDataType type;
        const char16_t* inEnglish;
        const char16_t* inGerman;
        const char16_t* inJapanese;
    };
    // The last two rows must pass through unchanged: in a text value "1,5" is not a number, and a
    // date text that cannot be read is left as typed.
    const Row rows[] = {
        {kDBNumber, u"1,234.5", u"1.234,5", u"1,234.5"},
        {kDBDate, u"3/4/2010", u"04.03.2010", u"2010/03/04"},
        {kDBTime, u"10:30:15.5 PM", u"22:30:15,5", u"22:30:15.5"},
        {kDBTimeStamp, u"3/4/2010 10:30 PM", u"04.03.2010 22:30", u"2010/03/04 22:30"},
        {kDBText, u"1,5", u"1,5", u"1,5"},
        {kDBDate, u"not a date", u"not a date", u"not a date"},
    };
    for (const Row& row : rows) {
        DBData v;
        ASSERT_EQ(SetText(v, row.inEnglish, &en, row.type), 0);
        // One value travels from English to German to Japanese and back, each step starting from
        // the text the previous one produced, so a loss in any step carries on to the final
        // comparison.
        v.Translate(&de, row.type, german);
        EXPECT_EQ(Narrow(Chars(v.GetAsText())), Narrow(row.inGerman)) << Narrow(row.inEnglish);
        EXPECT_TRUE(v.GetLocale() == german);
        EXPECT_EQ(v.GetFileUser(), &de);
        v.Translate(&ja, row.type, japanese);
        EXPECT_EQ(Narrow(Chars(v.GetAsText())), Narrow(row.inJapanese)) << Narrow(row.inEnglish);
        v.Translate(&en, row.type, english);
        // Back in English the value reads as it was typed.
        DBData typed;
        ASSERT_EQ(SetText(typed, row.inEnglish, &en, row.type), 0);
        // Reads the numbers from temporary copies, so the conversion leaves both values as they
        // are.
        EXPECT_TRUE(DBData(v).GetAsNumber() == DBData(typed).GetAsNumber()) << Narrow(row.inEnglish);
    }
}

// Covers the cases where Translate leaves the text alone, and what it still updates in each: the
// locale, the file user, or just the file the fonts belong to.
TEST(DBDataConvert, TranslateSkipsWhatNeedsNoTranslation) {
    const Locale english(Locale::kEnglish), german(Locale::kGerman);
    DBFileUser en(english), de(german);
    DBData v;
    ASSERT_EQ(SetText(v, u"1,5", &de, kDBNumber), 0);
    // The file the value was last translated for: only fonts.
    v.Translate(&de, kDBNumber, english);
    EXPECT_EQ(Chars(v.GetAsText()), u"1,5");
    EXPECT_TRUE(v.GetLocale() == german);

    // No file and an equivalent locale: only the locale and the file change.
    DBData w;
    ASSERT_EQ(SetText(w, u"1,5", &de, kDBNumber), 0);
    w.Translate(nullptr, kDBNumber, Locale::kGerman);
    EXPECT_EQ(Chars(w.GetAsText()), u"1,5");
    EXPECT_EQ(w.GetFileUser(), nullptr);

    // A number value's text is not translated when its text is not made.
    DBData n;
    n.SetAsNumber(Number(u"1.5"), kDBNumber);
    n.SetLocale(english);
    // No text exists yet, so there is nothing to rewrite. The value takes the German locale, and
    // the text made on the next line comes out with a decimal comma.
    n.Translate(&de, kDBNumber, german);
    EXPECT_EQ(Chars(n.GetAsText()), u"1,5");

    // Containers are never translated.
    DBData c;
    c.GetBinaryData(true)->Add(QuadChar::kType_JPEG, 3, "abc");
    c.SetLocale(english);
    // The container keeps its English locale, yet its fonts now count as belonging to the target
    // file.
    c.Translate(&de, kDBContainer, german);
    EXPECT_TRUE(c.GetLocale() == english);
    EXPECT_EQ(c.GetFontFileUser(), &de);
}

// A file whose fonts need translating into any other file's: every character style it
// hands over is counted.
class FontedFile : public DBFileUser {
public:
    explicit FontedFile(const Locale& locale) : DBFileUser(locale) {}
    struct Counter : StyleTranslator {
        // Holds a reference to the file's own counter, so the file must outlive each translator it
        // hands out.
        explicit Counter(int& count) : mCount(count) {}
        void Translate(CharacterStyle&) override { ++mCount; }
        void Translate(ParagraphStyle&) override {}
        int& mCount;
    };
    std::unique_ptr<StyleTranslator> MakeFontTranslator(const DBFileUser&) const override {
        return std::make_unique<Counter>(mTranslated);
    }
    // Mutable because MakeFontTranslator is const but its translators have to count into this
    // file.
    mutable int mTranslated = 0;
};

TEST(DBDataConvert, FontsAndFindCriteriaAreTranslatedByTheirTranslators) {
    const Locale english(Locale::kEnglish), german(Locale::kGerman);
    FontedFile source(english);
    DBFileUser target(german);
    DBData v;
    ASSERT_EQ(SetText(v, u"abc", &source, kDBText), 0);
    CharacterStyle bold;
    bold.mFace = CharacterStyle::kFaceBold;
    bold.mMask.mBits = CharacterStyle::kMaskBold;
    v->SetStyle(bold, 0, 0, 1);
    // The value already belongs to this file, so no style may be handed to a translator.
    v.Translate(&source, kDBText, english);
    EXPECT_EQ(source.mTranslated, 0);
    v.Translate(&target, kDBText, german);
    EXPECT_GT(source.mTranslated, 0);
    EXPECT_EQ(v.GetFontFileUser(), &target);
    const int once = source.mTranslated;
    // The fonts were brought to this target by the Translate call above, so a second request must
    // not translate them again.
    v.TranslateFonts(target);
    EXPECT_EQ(source.mTranslated, once);

    // A find criterion goes to the registered translator, with both locales.
    static int calls;
    calls = 0;
    DBData::SetFindRequestTranslator([](Text& criterion, const Locale& from, DBDataType type, const Locale& to) {
        ++calls;
        const unistring rewritten = U(u"<1,5");
        return from.GetType() == Locale::kEnglish && to.GetType() == Locale::kGerman && type == kDBNumber &&
               criterion.Set(rewritten.data(), rewritten.size()) == 0;
    });
    DBData criterion;
    ASSERT_EQ(criterion.SetAsText(U(u"<1.5"), english, kDBNumber), 0);
    // This flag is what sends Translate to the registered function instead of the number rewriting
    // used for ordinary values.
    criterion.SetIsFindRequest(true);
    criterion.Translate(nullptr, kDBNumber, german);
    // The translator is registered for DBData as a whole, not for one value, so it is removed
    // before the checks and does not reach other tests.
    DBData::SetFindRequestTranslator(nullptr);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(Chars(criterion.GetAsText()), u"<1,5");
    EXPECT_TRUE(criterion.GetLocale() == german);
}

// TranslateToLocale works on a bare Text and rewrites it in place, with no value or file involved.
// The type decides: "1,234.5" becomes "1.234,5" as a number but stays as it is as text, and a
// container's "0.25" is left alone too.
TEST(DBDataConvert, TranslateToLocaleRewritesNumbersAndDates) {
    FixedClock clock(2026);
    const Locale english(Locale::kEnglish), german(Locale::kGerman);
    struct Row {
        DBDataType type;
        const char16_t* in;
        const char16_t* out;
    };
    const Row rows[] = {
        {kDBNumber, u"1,234.5", u"1.234,5"},
        {kDBNumber7, u"0.25", u"0,25"},
        {kDBTime, u"10:30:15.5", u"10:30:15,5"},
        {kDBText, u"1,234.5", u"1,234.5"},
        {kDBContainer, u"0.25", u"0.25"},
    };
    for (const Row& row : rows) {
        Text text;
        const unistring in = U(row.in);
        ASSERT_EQ(text.Set(in.data(), in.size()), 0);
        DBData::TranslateToLocale(text, english, german, row.type);
        EXPECT_EQ(Narrow(Chars(text)), Narrow(row.out)) << Narrow(row.in);
    }
}

// A number or date field's value holding its text reads as a number or date just as the
// general conversion reads it, in English and German: the same number (words, precision,
// sign, parse result), the same date with its parts, style and separator, and the value
// left in the same state, its text kept.
TEST(DBDataConvert, ANumberOrDateTextReadsAsTheGeneralConversionReadsIt) {
    const char16_t* numbers[] = {u"0",      u"-0",        u"12.50",   u"-2500.00",     u"007",    u"1,5",
                                 u"1.234,5", u"1e3",      u"",        u"abc",          u" 42 ",   u"-0.000",
                                 u"123456789.123456789",  u"99999999999999999999.5",    u"(5)"};
    const char16_t* dates[] = {u"1/2/2000", u"12/31/1999", u"31.12.1999", u"2/30/2001", u"1/2/03", u"",
                               u"2000-01-02", u"Jan 5, 2004", u"13/13/2013", u"x", u"7/4/1776"};
    for (const Locale::Type language : {Locale::kEnglish, Locale::kGerman}) {
        const Locale locale(language);
        // Builds two values from the same text. One is converted up front with ConvertToNative,
        // the other only when its getter is called, and the two must then agree. A failed ASSERT
        // leaves just this lambda, so the remaining inputs are still tried.
        auto check = [&](const char16_t* chars, DBDataType type) {
            DBData quick, general;
            ASSERT_EQ(quick.SetAsText(U(chars), locale, type), 0);
            ASSERT_EQ(general.SetAsText(U(chars), locale, type), 0);
            general.ConvertToNative();
            const std::string shown = Narrow(chars) + " in language " + std::to_string(language);
            if (type == kDBNumber) {
                const FixPt& a = quick.GetAsNumber();
                const FixPt& b = general.GetAsNumber();
                // Text that is no number gives NaN, which cannot be relied on to equal itself, so
                // two NaNs are accepted as agreement.
                EXPECT_TRUE(a == b || (a.IsNaN() && b.IsNaN())) << shown;
                EXPECT_EQ(a.IsNegative(), b.IsNegative()) << shown;
                EXPECT_EQ(a.IsEmpty(), b.IsEmpty()) << shown;
                EXPECT_EQ(a.GetTotalPrecision(), b.GetTotalPrecision()) << shown;
                EXPECT_EQ(a.GetWholeUsed(), b.GetWholeUsed()) << shown;
                EXPECT_EQ(a.GetLastParsingResults(), b.GetLastParsingResults()) << shown;
            } else {
                const DateTime& a = quick.GetAsDate();
                const DateTime& b = general.GetAsDate();
                EXPECT_EQ(a.mYear, b.mYear) << shown;
                EXPECT_EQ(a.mMonth, b.mMonth) << shown;
                EXPECT_EQ(a.mDay, b.mDay) << shown;
                EXPECT_EQ(a.mHour, b.mHour) << shown;
                EXPECT_EQ(a.mIsEmpty, b.mIsEmpty) << shown;
                EXPECT_EQ(a.mDateStyle, b.mDateStyle) << shown;
                EXPECT_EQ(a.mTimeStyle, b.mTimeStyle) << shown;
                EXPECT_EQ(a.mSepChar, b.mSepChar) << shown;
                EXPECT_EQ(a.mLastParsingResults, b.mLastParsingResults) << shown;
            }
            // The flags are compared before the texts, because GetAsText can build a missing text
            // and would hide a difference in IsTextValid.
            EXPECT_EQ(quick.GetCurrentType(), general.GetCurrentType()) << shown;
            EXPECT_EQ(quick.IsNativeValid(), general.IsNativeValid()) << shown;
            EXPECT_EQ(quick.IsTextValid(), general.IsTextValid()) << shown;
            EXPECT_EQ(Chars(quick.GetAsText()), Chars(general.GetAsText())) << shown;
            EXPECT_EQ(quick.IsEmpty(), general.IsEmpty()) << shown;
        };
        for (const char16_t* number : numbers) check(number, kDBNumber);
        for (const char16_t* date : dates) check(date, kDBDate);
    }
}

// A number field's text read as a number where it lies whole, and where an edit left its
// units on both sides of the buffer's gap: the same number, state and parse result, and the
// same as the number's own reading of the text.
TEST(DBDataConvert, ANumberTextReadsTheSameWholeOrAroundAnEditGap) {
    const char16_t* numbers[] = {u"0",     u"-0",    u"12.50",  u"-2500.00", u"007",      u"1,5",   u"1.234,5",
                                 u"1e3",   u"abc",   u" 42 ",   u"-0.000",   u"5",        u"-",     u".5",
                                 u"123456789.123456789",        u"99999999999999999999.5", u"(5)",   u"1 000"};
    for (const Locale::Type language : {Locale::kEnglish, Locale::kGerman}) {
        const Locale locale(language);
        for (const char16_t* chars : numbers) {
            const unistring units = U(chars);
            const std::string shown = Narrow(chars) + " in language " + std::to_string(language);
            DBData whole, split;
            ASSERT_EQ(whole.SetAsText(units, locale, kDBNumber), 0) << shown;
            // The tail first, the head inserted before it: the gap stands between them.
            const size_t head = units.size() / 2;
            // For "12.50" the split point is 2: ".50" is set first and "12" is then inserted at
            // position 0, which leaves the gap between them. A single unit such as "5" has an
            // empty head and cannot be split, hence the condition on the gap check below.
            ASSERT_EQ(split.SetAsText(units.data() + head, units.size() - head, locale, kDBNumber), 0) << shown;
            ASSERT_EQ(split->GetTextBuffer().Insert(units.data(), head, 0), 0) << shown;
            // Looked at without reading the units, which would close the gap.
            EXPECT_NE(whole.GetAsText().GetTextBuffer().UnitsInPlace(), nullptr) << shown;
            if (head != 0 && head != units.size()) {
                EXPECT_EQ(split.GetAsText().GetTextBuffer().UnitsInPlace(), nullptr) << shown;
            }
            // The number's own reading of the text, through the text's buffer.
            Text reference;
            ASSERT_EQ(reference.GetTextBuffer().Set(units.data(), units.size()), 0) << shown;
            FixPt own;
            // Set returns the parse result, which both values must report later as their own last
            // result.
            const int parsed = own.Set(reference, locale);
            for (DBData* value : {&whole, &split}) {
                const FixPt& number = value->GetAsNumber();
                EXPECT_TRUE(number == own || (number.IsNaN() && own.IsNaN())) << shown;
                EXPECT_EQ(number.IsNegative(), own.IsNegative()) << shown;
                EXPECT_EQ(number.IsEmpty(), own.IsEmpty()) << shown;
                EXPECT_EQ(number.GetTotalPrecision(), own.GetTotalPrecision()) << shown;
                EXPECT_EQ(number.GetWholeUsed(), own.GetWholeUsed()) << shown;
                EXPECT_EQ(number.GetFractUsed(), own.GetFractUsed()) << shown;
                EXPECT_EQ(number.GetLastParsingResults(), parsed) << shown;
                EXPECT_EQ(value->GetCurrentType(), kDBNumber) << shown;
                EXPECT_TRUE(value->IsNativeValid()) << shown;
                EXPECT_TRUE(value->IsTextValid()) << shown;
                // Comes last because reading the units closes the gap. It shows that reading the
                // number left the text complete and in order, also where it was stored in two
                // pieces.
                EXPECT_EQ(Chars(value->GetAsText()), std::u16string(chars)) << shown;
            }
        }
    }
}

}  // namespace
}  // namespace Quarn
