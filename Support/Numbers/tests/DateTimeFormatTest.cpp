/*
 * Checks how a DateTime is written as text under several language conventions, and that the
 * written text reads back as the same value. Fixed tables pin the exact output, round trips send
 * typed text through Set, GetText and Set again, and a seeded random test holds the styled-text
 * output against the string output. Tests that read dates keep a FixedClock alive, mostly at 2026,
 * because the present year takes part in completing a year. Targets are often filled with junk
 * beforehand, so that output which appends instead of replacing is noticed.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "Support/Locale/Locale.h"
#include "Support/Numbers/DateTime.h"
#include "Support/Numbers/DateTimeAppenders.h"
#include "Support/Numbers/tests/DateTimeTestSupport.h"
#include "Support/Text/Text.h"

using namespace Quarn;

namespace {

// Takes the year first, while SetDate wants month, day, year. The casts to short mean that the
// numbers must fit 16 bits.
DateTime Stamp(int y, int mo, int d, int h, int mi, int s, int u) {
    DateTime v;
    v.SetDate(static_cast<short>(mo), static_cast<short>(d), static_cast<short>(y), true);
    v.SetTime(h, mi, s, u, true);
    return v;
}

DateTime Date(int y, int mo, int d) {
    DateTime v;
    v.SetDate(static_cast<short>(mo), static_cast<short>(d), static_cast<short>(y), true);
    return v;
}

// The style is assigned after SetTime, so the one asked for here stands whatever SetTime has
// chosen. Hours may be negative or above 24 for elapsed times.
DateTime Time(long long h, long mi, long s, long u, int style) {
    DateTime v;
    v.SetTime(h, mi, s, u, true);
    v.mTimeStyle = style;
    return v;
}

unistring Chars(const Quarn::Text& t) {
    unistring out;
    t.GetTextBuffer().Get(out, 0, t.GetLength());
    return out;
}

void SetChars(Quarn::Text& t, const char* ascii) {
    const unistring u = U(ascii);
    t.Set(u.data(), u.size());
}

// Reads the style at position p into a fresh CharacterStyle, so nothing of an earlier query shows
// through.
int FaceAt(const Quarn::Text& t, unsigned long p) {
    CharacterStyle style;
    t.GetStyle(style, p);
    return style.mFace;
}

// Starts with text in the target: the expected "" of an empty value only comes out if GetText
// clears what was there.
std::string Written(const DateTime& v, const International& intl) {
    unistring out = U("junk");
    v.GetText(out, intl);
    return Narrow(out);
}

}  // namespace

TEST(DateTimeFormat, TableWithBaseConventions) {
    BaseTestInternational intl;
    DateTime invalid;
    invalid.Invalidate();
    // The value has a time style and still has to write "?", so the invalid state wins over the
    // style.
    invalid.mTimeStyle = 3;
    DateTime noStyle = Date(2010, 3, 4);
    // With neither a date nor a time style the filled fields cannot be written and give "?",
    // unlike an untouched DateTime, which gives empty text.
    noStyle.mDateStyle = 0;
    DateTime dashed = Date(2010, 3, 4);
    dashed.mSepChar = '-';
    DateTime quarter = Stamp(2010, 3, 4, 22, 30, 0, 250000);
    DateTime threeDigits = Stamp(2010, 3, 4, 22, 30, 15, 0);
    // A positive digit count is written in full, so a fraction of zero becomes ".000"; without it,
    // trailing zeros are dropped and 250000 microseconds become ".25".
    threeDigits.mOutputMicroSecDigits = 3;
    DateTime noFraction = Time(0, 0, 0, 500000, 1);
    // Zero digits cut the fraction off without rounding: half a second still writes "00:00:00".
    noFraction.mOutputMicroSecDigits = 0;
    DateTime offset = Stamp(2010, 3, 4, 22, 30, 0, 0);
    offset.mOutputGMTOffset = true;
    offset.mGMTOffset = 60;
    DateTime offsetUnknown = Stamp(2010, 3, 4, 22, 30, 0, 0);
    // Only the flag is set and mGMTOffset keeps its initial value, so no offset is written and the
    // PM marker stays.
    offsetUnknown.mOutputGMTOffset = true;
    DateTime mixed = Time(0, 0, 0, 0, 1);
    mixed.mMinute = -5;
    mixed.mSec = 30;  // 4 minutes 30 seconds before zero
    DateTime badMonth = Date(2010, 3, 4);
    // Set directly in the field, so that GetText itself has to notice the impossible month.
    badMonth.mMonth = 13;

    // Brace initialisation binds temporaries such as Date(2010, 3, 4) to this reference and keeps
    // them alive as long as the array. Copying rows into a container that outlives the array would
    // leave the references dangling.
    struct Case { const DateTime& v; const char* text; };
    // On the 12-hour clock the hours 0 and 24 both write "12:00 AM" and hour 12 writes "12:00 PM".
    // Time style 3 leaves out seconds that are zero, while styles 1 and 4 write them. Style 1 does
    // not wrap at a day, so 25 hours stay "25:03:00", and a negative time gets one sign in front.
    // Years are padded to four digits.
    const Case cases[] = {
        {DateTime(), ""},
        {invalid, "?"},
        {noStyle, "?"},
        {Date(2010, 2, 30), "?"},
        {badMonth, "?"},
        {Date(2010, 3, 4), "03/04/2010"},
        {dashed, "03-04-2010"},
        {Date(5, 1, 1), "01/01/0005"},
        {Stamp(2010, 3, 4, 22, 30, 0, 0), "03/04/2010 10:30 PM"},
        {Stamp(2010, 3, 4, 22, 30, 15, 0), "03/04/2010 10:30:15 PM"},
        {quarter, "03/04/2010 10:30:00.25 PM"},
        {threeDigits, "03/04/2010 10:30:15.000 PM"},
        {Time(0, 0, 0, 0, 3), "12:00 AM"},
        {Time(12, 0, 0, 0, 3), "12:00 PM"},
        {Time(24, 0, 0, 0, 3), "12:00 AM"},
        {Time(14, 30, 0, 0, 4), "14:30:00"},
        {Time(25, 3, 0, 0, 1), "25:03:00"},
        {Time(-1, -30, 0, 0, 1), "-01:30:00"},
        {mixed, "-00:04:30"},
        {Time(0, 0, 0, 500000, 1), "00:00:00.5"},
        {noFraction, "00:00:00"},
        {Time(22, 0, 0, 0, 2), "10 PM"},
        {Time(0, 0, 0, 0, 2), "12 AM"},
        {offset, "03/04/2010 10:30 +0100"},
        {offsetUnknown, "03/04/2010 10:30 PM"},
    };
    for (const Case& c : cases) EXPECT_EQ(Written(c.v, intl), c.text);
}

TEST(DateTimeFormat, OtherConventions) {
    DayFirst24TestInternational dayFirst;
    // Without a marker to write, the hour-only style gives the bare 24-hour number.
    EXPECT_EQ(Written(Time(22, 0, 0, 0, 2), dayFirst), "22");
    EXPECT_EQ(Written(Stamp(2010, 3, 4, 22, 30, 15, 500000), dayFirst), "04.03.2010 22:30:15,5");

    RawTestInternational raw;
    DateTime slashed = Stamp(2010, 3, 4, 9, 5, 0, 0);
    // The raw conventions override the value's own separator and write dashes. They also write
    // minutes and seconds for each time style, so the hour-only style gives "22:00:00".
    slashed.mSepChar = '/';
    EXPECT_EQ(Written(slashed, raw), "2010-03-04 09:05:00");
    EXPECT_EQ(Written(Time(22, 0, 0, 0, 2), raw), "22:00:00");
    EXPECT_EQ(Written(Time(14, 30, 0, 0, 4), raw), "14:30:00");
    EXPECT_EQ(Written(Time(25, 0, 0, 0, 1), raw), "25:00:00");
    EXPECT_EQ(Written(Time(-1, -30, 0, 0, 1), raw), "-01:30:00");
}

TEST(DateTimeFormat, AppenderPieces) {
    DateTime v;
    // v can stay empty, since the pieces called here are given their numbers as arguments.
    DateTimeAppenders<unistring> a(v);
    struct Case { long value; int digits; unsigned short suffix; const char* text; };
    // digits is a least width, never a limit: 42 at 4 gives "0042", while 2147483647 at 1 keeps
    // its ten digits. A negative number is written as zero, and a suffix of 0 adds nothing. The
    // widths 31 and 40 go well past the length of the number itself.
    const Case cases[] = {
        {0, 1, 0, "0"}, {7, 2, ':', "07:"}, {-5, 2, 0, "00"}, {2147483647, 1, 0, "2147483647"},
        {42, 4, 0, "0042"}, {123, 40, '/', "0000000000000000000000000000000000000123/"},
        {2147483647, 31, '.', "0000000000000000000002147483647."},
    };
    DateTimeAppenders<Quarn::Text> t(v);
    for (const Case& c : cases) {
        unistring out;
        a.AppendDateTimeNumber(out, c.value, c.digits, c.suffix);
        EXPECT_EQ(Narrow(out), c.text) << c.value;
        // A text target gets the same units after what it held.
        Quarn::Text text;
        SetChars(text, "x");
        t.AppendDateTimeNumber(text, c.value, c.digits, c.suffix);
        EXPECT_EQ(Narrow(Chars(text)), std::string("x") + c.text) << c.value;
    }
    // Minutes split into hours and minutes: 330 = 5 * 60 + 30 gives +0530. Zero takes the plus
    // sign. For -32768 the split is 546 hours and 8 minutes, of which the last two hour digits are
    // written, hence -4608.
    for (auto [minutes, text] : {std::pair{330L, " +0530"}, std::pair{-300L, " -0500"}, std::pair{0L, " +0000"},
                                 std::pair{-32768L, " -4608"}}) {
        unistring out;
        a.AppendGMTOffset(out, minutes);
        EXPECT_EQ(Narrow(out), text) << minutes;
    }
}

TEST(DateTimeFormat, FormattedTextReadsBackAcrossStyles) {
    FixedClock clock(2026);
    BaseTestInternational base;
    DayFirst24TestInternational dayFirst;
    RawTestInternational raw;
    // The order has to match the columns of the inputs, because the same index picks both.
    const International* intls[] = {&base, &dayFirst, &raw};
    const char* inputs[][3] = {
        {"3/4/2010", "4.3.2010", "2010-03-04"},
        {"3/4/2010 10:30 PM", "4.3.2010 22:30", "2010-03-04 22:30:00"},
        {"3/4/2010 10:30:15.5 PM", "4.3.2010 22:30:15,5", "2010-03-04 22:30:15.5"},
        {"10:30", "10:30", "10:30"},
        {"10 PM", "22:00", "22:00:00"},
        {"-1:30", "-1:30", "-1:30"},
        {"25:00", "25:00", "25:00"},
        {".5", ",5", ".5"},
        {"12/31/4000 11:59:59 PM", "31.12.4000 23:59:59", "4000-12-31 23:59:59"},
    };
    for (int i = 0; i < 3; ++i) {
        for (auto& row : inputs) {
            DateTime v;
            // Results 0 and 1 both mean that a value was read; 2 stands for blank text and 3 for
            // text that does not read. The ASSERT ends the test, as comparing an unread value
            // would say nothing.
            ASSERT_LE(v.Set(U(row[i]), *intls[i]), 1) << row[i];
            unistring text;
            v.GetText(text, *intls[i]);
            DateTime back;
            EXPECT_LE(back.Set(text, *intls[i]), 1) << Narrow(text);
            // The typed and the written text may differ, as "3/4/2010" and "03/04/2010" do, so the
            // values are compared here. Writing the second value must then give the same text
            // again.
            EXPECT_TRUE(back == v) << row[i] << " -> " << Narrow(text);
            unistring again;
            back.GetText(again, *intls[i]);
            EXPECT_EQ(Narrow(again), Narrow(text));
        }
    }
}

TEST(DateTimeFormat, RoundTripsInEnglishGermanJapaneseAndRaw) {
    FixedClock clock(2026);
    struct Language {
        Locale::Type type;
        std::vector<const char*> inputs;
    };
    // Hours typed with a marker only are left out where the clock has no marker to write.
    const Language languages[] = {
        {Locale::kEnglish,
         {"3/4/2010", "3/4/2010 10:30 PM", "3/4/2010 10:30:15.5 PM", "10:30", "10 PM", "12 AM", "-1:30", "25:00",
          ".5", "12/31/4000 11:59:59 PM", "1/1/1 12:00 AM", "H12/3/4", "3-4-2010"}},
        {Locale::kGerman,
         {"4.3.2010", "4.3.2010 22:30", "4.3.2010 22:30:15,5", "10:30", "-1:30", "25:00", ",5",
          "31.12.4000 23:59:59", "4-3-2010"}},
        {Locale::kJapanese,
         {"2010/3/4", "2010/3/4 22:30", "2010/3/4 22:30:15.5", "10:30", "-1:30", "25:00", ".5", "H22/3/4",
          "R8/7/15 9:05", "\uff12\uff10\uff11\uff10/\uff13/\uff14"}},
        {Locale::kUnicodeRaw,
         {"2010-03-04", "2010-03-04 22:30:00", "2010/03/04 10:30 PM", "10:30", "10 PM", "-1:30", "25:00", ".5",
          "4000-12-31 23:59:59.999999"}},
    };
    for (const Language& language : languages) {
        // Takes the conventions from a real Locale, where the test before used small test
        // conventions.
        Locale locale(language.type);
        for (const char* input : language.inputs) {
            DateTime v;
            ASSERT_LE(v.Set(U(input), locale), 1) << language.type << " " << input;
            unistring text;
            v.GetText(text, locale);
            DateTime back;
            EXPECT_LE(back.Set(text, locale), 1) << language.type << " " << Narrow(text);
            EXPECT_TRUE(back == v) << language.type << " " << input << " -> " << Narrow(text);
            unistring again;
            back.GetText(again, locale);
            // Compares the units themselves; the narrowed text serves only for messages.
            EXPECT_TRUE(again == text) << language.type << " " << input;
        }
    }
}

TEST(DateTimeFormat, SpecificLanguageForms) {
    FixedClock clock(2026);
    struct Case { Locale::Type type; const char* input; const char* text; };
    // The era year R8 is 2018 + 8 = 2026 and is written as a plain four-digit year. The Japanese
    // form leaves the hour unpadded, "9:05". A marker after the 10 makes it 22, and the marker is
    // then dropped in writing.
    const Case cases[] = {
        {Locale::kGerman, "4.3.2010 22:30", "04.03.2010 22:30"},
        {Locale::kJapanese, "R8/7/15 9:05", "2026/07/15 9:05"},
        {Locale::kJapanese, "10 \u5348\u5f8c", "22"},
        {Locale::kUnicodeRaw, "2010/03/04 10:30 PM", "2010-03-04 22:30:00"},
    };
    for (const Case& c : cases) {
        Locale locale(c.type);
        DateTime v;
        ASSERT_LE(v.Set(U(c.input), locale), 1) << c.input;
        unistring text;
        v.GetText(text, locale);
        EXPECT_EQ(Narrow(text), c.text) << c.input;
    }
}

TEST(DateTimeFormat, TranslateBetweenLocales) {
    FixedClock clock(2026);
    Locale english(Locale::kEnglish), german(Locale::kGerman), raw(Locale::kUnicodeRaw);
    struct Case { const Locale& from; const Locale& to; const char* in; const char* out; };
    // Translation changes the order of the parts but keeps the typed separator, so German output
    // can hold slashes; going to raw gives dashes in any case. Text that does not read comes out
    // unchanged, and that includes "3/4/2010 10 PM", because an hour without minutes is refused
    // after a date. Blank text becomes empty.
    const Case cases[] = {
        {english, german, "3/4/2010", "04/03/2010"},
        {english, raw, "3/4/2010 10:30 PM", "2010-03-04 22:30:00"},
        {german, english, "4.3.2010 22:30", "03.04.2010 10:30 PM"},
        {raw, english, "2010-03-04 22:30:00", "03-04-2010 10:30 PM"},
        {english, german, "10:30:15.5", "10:30:15,5"},
        {english, german, "not a date", "not a date"},
        {english, german, "3/4/2010 10 PM", "3/4/2010 10 PM"},
        {english, german, "   ", ""},
    };
    for (const Case& c : cases) {
        unistring out = U("junk");
        DateTime::Translate(U(c.in), out, c.from, c.to);
        EXPECT_EQ(Narrow(out), c.out) << c.in;
        // The styled overload has to give the same characters as the string overload, and it too
        // has to replace what the target held.
        Quarn::Text in, styledOut;
        SetChars(in, c.in);
        SetChars(styledOut, "junk");
        DateTime::Translate(in, styledOut, c.from, c.to);
        EXPECT_EQ(Narrow(Chars(styledOut)), c.out) << c.in;
    }
}

TEST(DateTimeFormat, TextFormsWriteAsTheStringForms) {
    FixedClock clock(2026);
    Locale english(Locale::kEnglish), german(Locale::kGerman);
    for (const char* typed : {"3/4/2010", "3/4/2010 10:30:15.25 PM", "22:30", "-5:30:00"}) {
        DateTime v;
        ASSERT_LE(v.Set(U(typed), english), 1) << typed;
        // The value read once from English text is written under both languages, so the check
        // covers other conventions than those it was typed in.
        for (const Locale* locale : {&english, &german}) {
            unistring expected;
            v.GetText(expected, *locale);
            Quarn::Text text;
            SetChars(text, "junk");
            v.GetText(text, *locale);
            EXPECT_EQ(Narrow(Chars(text)), Narrow(expected)) << typed;
        }
    }
    Quarn::Text text;
    SetChars(text, "junk");
    // An empty value must clear the text rather than leave the junk standing.
    DateTime().GetText(text, english);
    EXPECT_EQ(text.GetLength(), 0ul);
}

// Random dates, times and timestamps in every style, sign, separator, offset and digit
// setting: a text gets what the string form writes, unit for unit, in place of what it held
// or after it.
TEST(DateTimeFormat, TextFormsWriteAsTheStringFormsForRandomValues) {
    FixedClock clock(2026);
    // A fixed seed lets a failing round be repeated with the same build; seed and round are part
    // of the message.
    const unsigned seed = 1611;
    std::mt19937 random(seed);
    const Locale locales[] = {Locale(Locale::kEnglish), Locale(Locale::kGerman), Locale(Locale::kJapanese),
                              Locale(Locale::kFrench), Locale(Locale::kUnicodeRaw)};
    for (int round = 0; round < 4000; ++round) {
        DateTime v;
        // Kind 0 has only a date, kind 1 only a time, and kinds 2 and 3 have both, so about half
        // of the values are timestamps.
        const int kind = int(random() % 4);
        if (kind != 1)
            v.SetDate(short(1 + random() % 12), short(1 + random() % 28), short(random() % 8 == 0 ? random() % 4100 : 1 + random() % 4000), true);
        if (kind != 0) {
            // One hour in ten lies between -50000 and 49999, to reach long and negative elapsed
            // times; the others run from 0 to 24, with 24 as the edge of the day.
            const long long hour = random() % 10 == 0 ? static_cast<long long>(random() % 100000) - 50000 : random() % 25;
            v.SetTime(hour, long(random() % 60), long(random() % 60), random() % 2 == 0 ? 0 : long(random() % 1000000), true);
            // Only a time without a date gets a drawn style; timestamps keep the one they were set
            // up with.
            if (kind == 1) v.mTimeStyle = int(1 + random() % 3);
        }
        // 0x5E74 does not fit one byte, so a writer that narrows the separator would be caught.
        if (random() % 4 == 0) v.mSepChar = static_cast<unsigned short>(std::vector<int>{'/', '-', '.', 0x5E74}[random() % 4]);
        // Gives -6 to 6. Negative counts belong to the range, -6 being the value that a reset
        // DateTime holds.
        if (random() % 4 == 0) v.mOutputMicroSecDigits = int(random() % 13) - 6;
        if (random() % 6 == 0) {
            v.mGMTOffset = static_cast<int16_t>(int(random() % 1600) - 800);
            v.mOutputGMTOffset = true;
        }
        // The flag is set on fields that are already filled, so both forms must treat such a value
        // alike.
        if (random() % 20 == 0) v.mIsEmpty = true;
        for (const Locale& locale : locales) {
            unistring expected;
            v.GetText(expected, locale);
            Quarn::Text text;
            SetChars(text, "junk");
            v.GetText(text, locale);
            ASSERT_TRUE(Chars(text) == expected) << Narrow(expected) << " seed " << seed << " round " << round;
            Quarn::Text after;
            SetChars(after, "x");
            // AppendTo adds after the existing "x", whereas GetText above replaces "junk"; the two
            // entry points differ in just this.
            DateTimeAppenders<Quarn::Text>(v).AppendTo(after, *locale);
            unistring wanted = U("x");
            wanted += expected;
            ASSERT_TRUE(Chars(after) == wanted) << Narrow(expected) << " seed " << seed << " round " << round;
        }
    }
}

TEST(DateTimeFormat, TranslatedTextThatDoesNotReadKeepsItsStyles) {
    Locale english(Locale::kEnglish), german(Locale::kGerman);
    CharacterStyle bold;
    bold.mFace = CharacterStyle::kFaceBold;
    bold.mMask.mBits = CharacterStyle::kMaskBold;
    Quarn::Text in, out;
    SetChars(in, "not a date");
    // Makes only the unit at position 4 bold. Position 3 is checked as well below, so a style
    // spread over the whole text would fail.
    in.SetStyle(bold, 0, 4, 1);
    DateTime::Translate(in, out, english, german);
    EXPECT_EQ(Narrow(Chars(out)), "not a date");
    EXPECT_EQ(FaceAt(out, 4), CharacterStyle::kFaceBold);
    EXPECT_EQ(FaceAt(out, 3), 0);
    // Translating a text onto itself leaves unreadable text as it was.
    DateTime::Translate(in, in, english, german);
    EXPECT_EQ(Narrow(Chars(in)), "not a date");
    EXPECT_EQ(FaceAt(in, 4), CharacterStyle::kFaceBold);
}
