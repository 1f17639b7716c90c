// Date and time criteria read into patterns: one table of the edge cases in an English
// month-day-year locale (text to operators and patterns, or an error, and back to text),
// eras and two-digit years at fixed clocks, the half of the day in several languages,
// elapsed and negative times, and the text form parsed again giving the same stored form.

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "DBEngine/Find/DBTimeParser.h"
#include "DBEngine/Values/DBData.h"
#include "Support/Locale/International.h"
#include "Support/Locale/Locale.h"
#include "Support/Numbers/DateTime.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextBuffer.h"
#include "Support/Text/unistring.h"

namespace Quarn {
namespace {

// A variable rather than a constant, because the century and era rules depend on the current year
// and some rows below move it to 2069 or 2070.
int gClockYear = 2026;
// The year is read from gClockYear at each call, so a change takes effect without installing the
// clock again. The rest stays at 15 June, 10:20:30: a timestamp criterion "10:30" therefore means
// 2026-6-15.
bool FixedClock(DateTime::LocalClockReading& r) {
    r.year = gClockYear;
    r.month = 6;
    r.day = 15;
    r.hour = 10;
    r.minute = 20;
    r.second = 30;
    return true;
}

class ClockFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The year is reset for each test, since an earlier one may have stopped after changing
        // it.
        gClockYear = 2026;
        mOld = DateTime::SetLocalClock(&FixedClock);
    }
    void TearDown() override { DateTime::SetLocalClock(mOld); }
    DateTime::LocalClock mOld = nullptr;
};

// Each UTF-16 unit is encoded by itself in one to three bytes. The ellipsis U+2026, for instance,
// becomes E2 80 A6: the top four bits, then two groups of six.
std::string Utf8(const Text& t) {
    std::string s;
    for (unsigned long i = 0; i < t.GetLength(); ++i) {
        unsigned c = t.GetTextBuffer().GetChar(i);
        if (c < 0x80) s += char(c);
        else if (c < 0x800) s += char(0xC0 | c >> 6), s += char(0x80 | (c & 0x3F));
        else s += char(0xE0 | c >> 12), s += char(0x80 | (c >> 6 & 0x3F)), s += char(0x80 | (c & 0x3F));
    }
    return s;
}

// The length is given explicitly, so the buffer doesn't depend on a terminating zero.
TextBuffer Buffer(const std::u16string& s) {
    TextBuffer b;
    b.Set(reinterpret_cast<const unsigned short*>(s.data()), s.size());
    return b;
}

// One component: "*" any, "lo..hi" a range ("" for an open end), else the value.
std::string Component(const DBTimePattern& p, int c) {
    // The component numbers are those of DBTimePattern and skip 5. The callers here ask for 1 to 4
    // and 6 to 8, and 8, the fraction in millionths, falls to the default.
    auto get = [&](const DateTime& t) {
        switch (c) {
        case 1: return int(t.mYear);
        case 2: return int(t.mMonth);
        case 3: return int(t.mDay);
        case 4: return int(t.mHour);
        case 6: return int(t.mMinute);
        case 7: return int(t.mSec);
        default: return int(t.mMicroSec);
        }
    };
    // A wildcard is asked for first, then a range; what is left is a single value, read from the
    // lower bound. So "*" gives "*", {1..15} gives "1..15", {..15} gives "..15", and a plain 15
    // gives "15".
    if (p.Any(c)) return "*";
    if (p.Range(c))
        return (p.NoMin(c) ? std::string() : std::to_string(get(p.mMin))) + ".." +
               (p.NoMax(c) ? std::string() : std::to_string(get(p.mMax)));
    return std::to_string(get(p.mMin));
}

// The pattern as parsed (before the bounds are widened): date "y-m-d", time "h:m:s.f",
// then the half of the day ("am", "pm", "ampm", "24" converted, "" none) and "neg", "el",
// "wd<day>" or "today".
std::string Describe(const DBTimePattern& p, DBDataType type) {
    // An open end of a range and a day of the week return at once, because neither is described by
    // year, month and day components.
    if (p.mFlags & DBTimePattern::kEmptyPattern) return "()";
    if (p.mFlags & DBTimePattern::kWeekday) return "wd" + std::to_string(p.mDayOfWeek);
    std::string s;
    // The two tests on the type each exclude the other kind, so a timestamp passes both and gets
    // date and time with a space between them.
    if (type != kDBTime) {
        if (p.mFlags & DBTimePattern::kToday) s += "today";
        else s += Component(p, 1) + "-" + Component(p, 2) + "-" + Component(p, 3);
    }
    if (type != kDBDate) {
        if (!s.empty()) s += " ";
        s += Component(p, 4) + ":" + Component(p, 6) + ":" + Component(p, 7) + "." + Component(p, 8);
        // The order matters. Converted hours are already on the 24-hour scale, so that flag wins
        // over the halves of the day, and both halves together must be recognized before either is
        // tested alone.
        if (p.mFlags & DBTimePattern::kHoursConverted) s += " 24";
        else if ((p.mFlags & (DBTimePattern::kAM | DBTimePattern::kPM)) == (DBTimePattern::kAM | DBTimePattern::kPM))
            s += " ampm";
        else if (p.mFlags & DBTimePattern::kAM) s += " am";
        else if (p.mFlags & DBTimePattern::kPM) s += " pm";
        if (p.mFlags & DBTimePattern::kNegative) s += " neg";
        if (p.mFlags & DBTimePattern::kElapsed) s += " el";
    }
    return s;
}

// The stored form of every regex, for byte comparisons.
std::string Stored(const std::vector<DBTimeRegex>& regexes) {
    // The bytes of the regexes are joined in their order, so two results are equal only if the
    // criteria agree in sequence as well as in content.
    std::string bytes;
    for (const DBTimeRegex& r : regexes) {
        std::ostringstream buf;
        SwapOStream out(buf);
        r.Write(out);
        bytes += buf.str();
    }
    return bytes;
}

// A stage that is not reached leaves its string empty. A text form that can't be parsed again thus
// gives an empty reread, which differs from the stored form of the criterion.
struct Parsed {
    int error = 0;
    std::string description;  // "op:pattern" per regex, "op:start...pattern" for ranges, "; " between
    std::string text;         // the text form of the same criterion read for text
    std::string stored;       // the stored form of the regexes
    std::string reread;       // the stored form of the regexes of the text form
};

// The criterion is read twice, for finding and for text, and the text form is then read for
// finding again. Separate parsers keep one pass from influencing the next, and the locale and the
// four-digit setting are the same in all three.
Parsed Read(const std::u16string& criterion, DBDataType type, const Locale& locale, bool fourDigits = false) {
    Parsed result;
    DBTimeParser parser(locale, fourDigits, false);
    result.error = parser.Parse(Buffer(criterion), type, false);
    for (const DBTimeRegex& r : parser.GetRegexes()) {
        if (!result.description.empty()) result.description += "; ";
        result.description += std::to_string(r.mOpcode);
        // A range is the one case with two patterns. Its start is in mStart and its end in
        // mPattern, so "1/1/2020..." prints as "7:2020-1-1...()".
        if (r.mOpcode == DBTimeRegex::kRange) {
            result.description += ":" + Describe(r.mStart, type) + "..." + Describe(r.mPattern, type);
        } else if (r.mOpcode <= DBTimeRegex::kLessOrEqual + 2) {
            // Comparisons carry one pattern, such as "3:2020-3-15" for "<3/15/2020". Operators
            // that stand alone, such as "=" (14), "*" (15) and "?" (16), print just their number.
            result.description += ":" + Describe(r.mPattern, type);
        }
    }
    // After an error the description is emptied, so the tables can expect "" whatever regexes were
    // read before the mistake.
    if (result.error != 0) result.description.clear();
    DBTimeParser forText(locale, fourDigits, false);
    // The last argument asks for a reading that GetAsText can turn back into text. If it is
    // refused, text and reread both stay empty.
    if (forText.Parse(Buffer(criterion), type, true) == 0) {
        Text out;
        forText.GetAsText(out, locale);
        result.text = Utf8(out);
        DBTimeParser again(locale, fourDigits, false);
        // This pass uses the same flag as the first one, without which the stored bytes could not
        // be compared.
        if (again.Parse(out.GetTextBuffer(), type, false) == 0) result.reread = Stored(again.GetRegexes());
    }
    result.stored = Stored(parser.GetRegexes());
    return result;
}

struct Case {
    const char16_t* criterion;
    DBDataType type;
    int error;
    const char* description;
    const char* text;  // nullptr: not checked
};

using DBTimeParserTest = ClockFixture;

TEST_F(DBTimeParserTest, ReadsTheEdgeCasesOfEnglishCriteria) {
    // In the time rows "5:30 PM" becomes hour 17 and "12 AM" hour 0, and "{11..1} *" becomes
    // 11..13. A minus applies to each part that is given: "-1:30" is hour -1 and minute -30.
    // "30:00" and "90:00.5" exceed a clock's limits in their leading part and count as elapsed
    // time, whereas "1:90" is an error because its 90 follows an hour. A fraction is filled up to
    // six digits, so .25 is 250000.
    const Case cases[] = {
        // Dates.
        {u"3/15/2020", kDBDate, 0, "1:2020-3-15", "03/15/2020"},
        {u"=3/15/2020", kDBDate, 0, "1:2020-3-15", "03/15/2020"},
        {u"3/15", kDBDate, 0, "1:2026-3-15", "03/15/2026"},
        {u"3", kDBDate, 0, "1:2026-3-*", "03/*/2026"},
        {u"2020", kDBDate, 0, "1:2020-*-*", "*/*/2020"},
        {u"2020/3/15", kDBDate, 500, "", nullptr},
        {u"2/30/2020", kDBDate, 500, "", nullptr},
        {u"2/30", kDBDate, 500, "", nullptr},
        {u"13/1/2020", kDBDate, 500, "", nullptr},
        {u"2/29/*", kDBDate, 0, "1:*-2-29", "02/29/*"},
        {u"2/30/*", kDBDate, 500, "", nullptr},
        {u"3/*/2020", kDBDate, 0, "1:2020-3-*", "03/*/2020"},
        {u"3/{1..15}/2020", kDBDate, 0, "1:2020-3-1..15", "03/{01..15}/2020"},
        {u"3/{..15}/2020", kDBDate, 0, "1:2020-3-..15", "03/{..15}/2020"},
        {u"1/1/2020...1/31/2020", kDBDate, 0, "7:2020-1-1...2020-1-31", "01/01/2020...01/31/2020"},
        {u"...1/31/2020", kDBDate, 0, "7:()...2020-1-31", "...01/31/2020"},
        {u"1/1/2020...", kDBDate, 0, "7:2020-1-1...()", "01/01/2020..."},
        {u"1/1/2020 \u2026 2/1/2020", kDBDate, 0, "7:2020-1-1...2020-2-1", "01/01/2020...02/01/2020"},
        {u"...", kDBDate, 508, "", nullptr},
        {u"2/30/2020...3/1/2020", kDBDate, 500, "", nullptr},
        {u"= =3/1/2020 = =Mon", kDBDate, 0, "14; 1:2020-3-1; 14; 1:wd2", "= =03/01/2020 = =Mon"},
        {u"3/1/2020...2/30/2020", kDBDate, 500, "", nullptr},
        {u"{1..5", kDBDate, 508, "", nullptr},
        {u"//", kDBDate, 0, "1:today", "//"},
        {u"// ", kDBDate, 0, "1:today", "//"},
        {u"//...12/31/2026", kDBDate, 0, "7:today...2026-12-31", "//...12/31/2026"},
        {u"5//", kDBDate, 508, "", nullptr},
        {u"1/1/2020 2/2/2020", kDBDate, 0, "1:2020-1-1; 1:2020-2-2", "01/01/2020 02/02/2020"},
        {u"=", kDBDate, 0, "14", "="},
        {u"*", kDBDate, 0, "15", "*"},
        {u"=*", kDBDate, 0, "15", "*"},
        {u"!", kDBDate, 0, "12", "!"},
        {u"?", kDBDate, 0, "16", "?"},
        {u"<", kDBDate, 508, "", nullptr},
        {u"<3/15/2020", kDBDate, 0, "3:2020-3-15", "<03/15/2020"},
        {u"\u22653/15/2020", kDBDate, 0, "6:2020-3-15", ">=03/15/2020"},
        {u"10:30", kDBDate, 500, "", nullptr},
        {u"2020+3+15", kDBDate, 0, "1:2020-3-15", nullptr},
        {u"20+3+15", kDBDate, 0, "1:2008-3-15", nullptr},
        {u"h20/3/15", kDBDate, 0, "1:2008-3-15", "03/15/2008"},
        {u"h*", kDBDate, 0, "1:1989..2019-*-*", "*/*/{1989..2019}"},
        {u"r*", kDBDate, 0, "1:2019..-*-*", "*/*/{2019..}"},
        {u"s1/2/3", kDBDate, 0, "1:1926-2-3", "02/03/1926"},
        {u"3/15/120", kDBDate, 0, "1:120-3-15", "03/15/0120"},
        {u"3/15/20", kDBDate, 0, "1:2020-3-15", "03/15/2020"},
        {u"3/15/2020x", kDBDate, 500, "", nullptr},
        {u"x", kDBDate, 500, "", nullptr},
        {u"monday", kDBDate, 0, "1:wd2", "Mon"},
        {u"Mon", kDBDate, 0, "1:wd2", "Mon"},
        {u"MONDAY", kDBDate, 0, "1:wd2", "Mon"},
        {u"Mondays", kDBDate, 500, "", nullptr},
        {u"Fri...Mon", kDBDate, 0, "7:wd6...wd2", "Fri...Mon"},
        {u"3/15/2020 3/16/2020", kDBDate, 0, "1:2020-3-15; 1:2020-3-16", nullptr},
        // Times.
        {u"5", kDBTime, 0, "1:5:*:*.* am", "05:*:*"},
        {u"5:30", kDBTime, 0, "1:5:30:*.* am", "05:30:*"},
        {u"5:30:15", kDBTime, 0, "1:5:30:15.* am", "05:30:15.*"},
        {u"5:30:15.25", kDBTime, 0, "1:5:30:15.250000 am", "05:30:15.25"},
        {u"12.5", kDBTime, 0, "1:0:0:12.500000 am", "12.5"},
        {u".5", kDBTime, 0, "1:0:0:0.500000 am", ".5"},
        {u"1:2:3:4", kDBTime, 501, "", nullptr},
        {u"5:30 PM", kDBTime, 0, "1:17:30:*.* 24", "05:30:* PM"},
        {u"12:30", kDBTime, 0, "1:12:30:*.* 24", "12:30:*"},
        {u"12 AM", kDBTime, 0, "1:0:*:*.* am", "12:*:* AM"},
        {u"13 PM", kDBTime, 501, "", nullptr},
        {u"13 *", kDBTime, 0, "1:13:*:*.* 24", "13:*:* *"},
        {u"{11..1} *", kDBTime, 0, "1:11..13:*:*.* 24", "{11..01}:*:* *"},
        {u"12 *", kDBTime, 0, "1:0:*:*.* ampm", "12:*:* *"},
        {u"3 =* ? PM", kDBTime, 0, "1:3:*:*.* am; 15; 16; 1:12..23:*:*.* 24", "03:*:* =* ? *:*:* PM"},
        {u"=3/1/2020...4/1/2020 = =5/1/2020 ...6/1/2020", kDBDate, 0,
         "1:2020-3-1; 7:()...2020-4-1; 14; 1:2020-5-1; 7:()...2020-6-1",
         "=03/01/2020 ...04/01/2020 = =05/01/2020 ...06/01/2020"},
        {u"PM", kDBTime, 0, "1:12..23:*:*.* 24", "*:*:* PM"},
        {u"{11..12}", kDBTime, 0, "1:11..12:*:*.*", "{11..12}:*:*"},
        {u"-1:30", kDBTime, 0, "1:-1:-30:..0...0 neg el", "-01:30:*"},
        {u"=-1:30", kDBTime, 0, "1:-1:-30:*.* el", "-01:30:*"},
        {u"30:00", kDBTime, 0, "1:30:0:*.* el", "30:00:*"},
        {u"90:00.5", kDBTime, 0, "1:0:90:0.500000 el", "90:00.5"},
        {u"1:90", kDBTime, 501, "", nullptr},
        {u"-2:30 PM", kDBTime, 501, "", nullptr},
        {u"-*:30", kDBTime, 0, "1:..0:-30:..0...0 neg el", "-*:30:*"},
        {u"Monday", kDBTime, 500, "", nullptr},
        // Timestamps.
        {u"3/15/2020 10:30", kDBTimeStamp, 0, "1:2020-3-15 10:30:*.* am", "03/15/2020 10:30:*"},
        {u"10:30", kDBTimeStamp, 0, "1:2026-6-15 10:30:*.* am", "06/15/2026 10:30:*"},
        {u"3/15/2020 PM", kDBTimeStamp, 0, "1:2020-3-15 12..23:*:*.* 24", "03/15/2020 *:*:* PM"},
        {u"3/15/2020PM", kDBTimeStamp, 508, "", nullptr},
        {u"3/15/2020 25:00", kDBTimeStamp, 501, "", nullptr},
        {u"12.5", kDBTimeStamp, 0, "1:2026-6-15 *:*:12.500000", "06/15/2026 *:*:12.5"},
        {u"12.5.2020", kDBTimeStamp, 0, "1:2020-12-5 *:*:*.*", "12/05/2020 *:*:*"},
        {u"3/15/2020 5:30:15.25 PM", kDBTimeStamp, 0, "1:2020-3-15 17:30:15.250000 24", "03/15/2020 05:30:15.25 PM"},
        // Limits of digit runs: the run is read up to the largest value that fits.
        {u"-1:30:15.25", kDBTime, 0, "1:-1:-30:-15.-250000 neg el", "-01:30:15.25"},
        {u"5:30:15.{1234567..}", kDBTime, 501, "", nullptr},
        {u"5:30:15.{5..}", kDBTime, 0, "1:5:30:15.500000.. am", "05:30:15.{500000..}"},
        {u"99999999999999", kDBTime, 0, "1:999999999:*:*.* el", nullptr},
    };
    const Locale english(Locale::kEnglish);
    // The error, the description and the text are checked with separate expectations, so one wrong
    // row reports everything that differs and the rows after it still run.
    for (const Case& c : cases) {
        const std::u16string s = c.criterion;
        // Narrows each unit to a char for the messages; the parser gets the full string.
        const std::string shown(s.begin(), s.end());
        const Parsed parsed = Read(s, c.type, english);
        EXPECT_EQ(parsed.error, c.error) << shown << " type " << c.type;
        EXPECT_EQ(parsed.description, c.description) << shown << " type " << c.type;
        if (c.text) {
            EXPECT_EQ(parsed.text, c.text) << shown << " type " << c.type;
        }
        // The text form reads back as the same criteria, byte for byte in the stored form
        // (a minus folded into the hour after "=" comes back as a negative time, whose
        // unset components are open below zero: the same values, other flags).
        if (c.error == 0 && s.rfind(u"=-", 0) != 0) {
            EXPECT_EQ(parsed.reread, parsed.stored) << shown << " type " << c.type << " as " << parsed.text;
        }
    }
}

}  // namespace
}  // namespace Quarn

namespace Quarn {
namespace {

// The engine's own languages: every language number that has rules of its own.
std::vector<Locale::Type> AllLanguages() {
    // A language number that borrows its rules carries the number of the lender as its country
    // code. Leaving those out keeps the same rules from being tested twice.
    std::vector<Locale::Type> types;
    for (int t = Locale::kCatalan; t <= Locale::kPanjabi; ++t)
        if (Locale::FixedInternationals(Locale::Type(t))->GetCountryCode() == Locale::Type(t))
            types.push_back(Locale::Type(t));
    return types;
}

// Moves the digits 0 to 9 to U+FF10 to U+FF19, so '3' becomes U+FF13. Separators, names and spaces
// stay as they are.
std::u16string Fullwidth(const std::u16string& s) {
    std::u16string out;
    for (char16_t c : s) out += c >= u'0' && c <= u'9' ? char16_t(0xFF10 + (c - u'0')) : c;
    return out;
}

// Dates, times and timestamps written by the engine's formatter in every language read as
// exactly that value, with ASCII and with fullwidth digits, and their text form reads back
// to the same stored criteria.
TEST_F(DBTimeParserTest, ReadsWhatEveryLanguageWrites) {
    // A fixed seed makes each run draw the same values, and the messages print it along with the
    // language.
    const unsigned seed = 20261219;
    std::mt19937 random(seed);
    const std::vector<Locale::Type> languages = AllLanguages();
    // Guards against a list that has shrunk: with few or no languages the loops below would pass
    // without proving much.
    ASSERT_GT(languages.size(), 40u);
    for (Locale::Type type : languages) {
        const Locale locale(type);
        for (int round = 0; round < 40; ++round) {
            DateTime value;
            const int year = 1 + int(random() % 4000), month = 1 + int(random() % 12);
            // The day is drawn last because its limit depends on the year and month: February 2023
            // allows 1 to 28, February 2024 allows 29. So each date exists.
            const int day = 1 + int(random() % Calendar::DaysInMonth(year, month));
            // Relies on the date, time and timestamp types having consecutive values from kDBDate
            // on.
            const DBDataType fieldType = DBDataType(kDBDate + int(random() % 3));
            const int hour = int(random() % 24), minute = int(random() % 60), second = int(random() % 60);
            // A time value gets an empty date rather than a random one.
            if (fieldType != kDBTime) value.SetDate(short(month), short(day), short(year), true);
            else value.SetDate(0, 0, 0, true);
            if (fieldType != kDBDate) value.SetTime(hour, minute, second, 0, true);
            // The half that the field doesn't have gets style 0, after the setters have run, so
            // that the written text holds just what a criterion for this type may contain.
            if (fieldType == kDBTime) value.mDateStyle = 0;
            if (fieldType == kDBDate) value.mTimeStyle = 0;
            unistring written;
            value.GetText(written, locale);
            const std::u16string ascii(reinterpret_cast<const char16_t*>(written.data()), written.size());
            for (const std::u16string& s : {ascii, Fullwidth(ascii)}) {
                DBTimeParser parser(locale, false, false);
                const int error = parser.Parse(Buffer(s), fieldType, false);
                const std::string shown = Utf8(Text(unistring(reinterpret_cast<const unsigned short*>(s.data()), s.size())));
                ASSERT_EQ(error, 0) << "seed " << seed << " language " << type << " type " << fieldType << " " << shown;
                // One value must give one criterion. In a language that writes a space within its
                // dates or times, a parser that split there would produce several.
                ASSERT_EQ(parser.GetRegexes().size(), 1u) << shown;
                const DBTimePattern& p = parser.GetRegexes()[0].mPattern;
                // IsMatch gets a copy because it takes the value by a reference that isn't const,
                // and value is needed again for the fullwidth round. A result of 0 means that the
                // value matches.
                DateTime probe = value;
                int failed = 0;
                EXPECT_EQ(parser.GetRegexes()[0].IsMatch(probe, fieldType, failed), 0)
                    << "language " << type << " " << shown;
                // Checking the day in both bounds shows that the pattern is closed around one day
                // and not open on one side.
                if (fieldType != kDBTime) {
                    EXPECT_EQ(p.mMin.mYear, year) << "language " << type << " " << shown;
                    EXPECT_EQ(p.mMin.mMonth, month) << "language " << type << " " << shown;
                    EXPECT_EQ(p.mMin.mDay, day) << "language " << type << " " << shown;
                    EXPECT_EQ(p.mMax.mDay, day) << "language " << type << " " << shown;
                }
                // Hours are compared on the scale from 0 to 23, so a language that writes 17 as 5
                // with its afternoon text must come back as 17.
                if (fieldType != kDBDate) {
                    EXPECT_EQ(p.mMin.mHour, hour) << "language " << type << " " << shown;
                    EXPECT_EQ(p.mMax.mHour, hour) << "language " << type << " " << shown;
                    EXPECT_EQ(p.mMin.mMinute, minute) << "language " << type << " " << shown;
                }
                // The text form, in the same language, reads back byte for byte.
                DBTimeParser forText(locale, false, false);
                // The flag true makes this reading keep what GetAsText needs; the parser above was
                // filled for matching.
                ASSERT_EQ(int(forText.Parse(Buffer(s), fieldType, true)), 0);
                Text out;
                forText.GetAsText(out, locale);
                DBTimeParser again(locale, false, false);
                ASSERT_EQ(int(again.Parse(out.GetTextBuffer(), fieldType, false)), 0)
                    << "language " << type << " " << shown << " as " << Utf8(out);
                // The text form may be written differently from the original, with padding for
                // instance, so the comparison is between stored bytes and not between texts.
                EXPECT_EQ(Stored(again.GetRegexes()), Stored(parser.GetRegexes()))
                    << "language " << type << " " << shown << " as " << Utf8(out);
            }
        }
    }
}

}  // namespace
}  // namespace Quarn

namespace Quarn {
namespace {

// Returns the description of the whole criterion, with all its regexes, and passes the error code
// out through the reference. On an error the description is empty.
std::string DescribeFirst(const std::u16string& criterion, DBDataType type, const Locale& locale, int& error,
                          bool fourDigits = false) {
    const Parsed parsed = Read(criterion, type, locale, fourDigits);
    error = parsed.error;
    return parsed.description;
}

TEST_F(DBTimeParserTest, ReadsErasAndShortYearsByTheClock) {
    // With the clock at 2026, "8+3+15" is 2018 + 8 = 2026, but 9 would give 2027, past the clock's
    // year, and is read as 1988 + 9 = 1997. Two-digit years reach thirty years ahead: 56 is 2056
    // and 57 is 1957. An era letter belongs in front of the year and needs a number or "*" after
    // it, so "3/h15/2020" and "h/3/15" are refused.
    struct {
        int clockYear;
        const char16_t* criterion;
        int error;
        const char* description;
    } cases[] = {
        {2026, u"h1/1/8", 0, "1:1989-1-8"},
        {2026, u"r8/1/1", 0, "1:2026-1-1"},
        {2026, u"\uFF48\uFF12\uFF10/3/15", 0, "1:2008-3-15"},
        {2026, u"m*", 0, "1:1868..1912-*-*"},
        {2026, u"t*", 0, "1:1912..1926-*-*"},
        {2026, u"s*", 0, "1:1926..1989-*-*"},
        {2026, u"h{1..10}/*/*", 0, "1:1989..1998-*-*"},
        {2026, u"3/h15/2020", 500, ""},
        {2026, u"h/3/15", 500, ""},
        {2026, u"8+3+15", 0, "1:2026-3-15"},
        {2026, u"9+3+15", 0, "1:1997-3-15"},
        {2026, u"3/15/56", 0, "1:2056-3-15"},
        {2026, u"3/15/57", 0, "1:1957-3-15"},
        {2069, u"3/15/99", 0, "1:2099-3-15"},
        {2069, u"3/15/0", 0, "1:2000-3-15"},
        {2070, u"3/15/0", 0, "1:2000-3-15"},
        {2070, u"3/15/99", 0, "1:2099-3-15"},
    };
    const Locale english(Locale::kEnglish);
    for (const auto& c : cases) {
        // Set before the parser runs, since the same criterion can mean another year at another
        // clock: 99 becomes 2099 in 2069.
        gClockYear = c.clockYear;
        int error = 0;
        const std::u16string s = c.criterion;
        EXPECT_EQ(DescribeFirst(s, kDBDate, english, error), c.description) << std::string(s.begin(), s.end());
        EXPECT_EQ(error, c.error) << std::string(s.begin(), s.end());
    }
    gClockYear = 2026;
    int error = 0;
    // With four digits required, "3/15/20" is refused, but "h20/3/15" still passes: the era letter
    // makes the year definite, 1988 + 20 = 2008.
    DescribeFirst(u"3/15/20", kDBDate, english, error, true);
    EXPECT_EQ(error, 500);
    EXPECT_EQ(DescribeFirst(u"3/15/2020", kDBDate, english, error, true), "1:2020-3-15");
    EXPECT_EQ(DescribeFirst(u"h20/3/15", kDBDate, english, error, true), "1:2008-3-15");
}

// A criterion above the limit is refused as a whole with 508 and leaves no regexes, although each
// date in it is valid.
TEST_F(DBTimeParserTest, RefusesOverlongCriteria) {
    const Locale english(Locale::kEnglish);
    std::u16string text;
    while (text.size() <= DBTimeParser::kMaxCriterionLength) text += u"1/1/2020 ";
    DBTimeParser parser(english, false, false);
    EXPECT_EQ(int(parser.Parse(Buffer(text), kDBDate, false)), 508);
    EXPECT_TRUE(parser.GetRegexes().empty());
    // Shortens the text below the limit and then cuts it at the last space, so that it ends with a
    // whole date and has no space behind it.
    text.resize(DBTimeParser::kMaxCriterionLength - 1);
    text.resize(text.rfind(u' '));
    // The parser that has just failed is used again, which shows that a refusal leaves nothing
    // behind to disturb the next reading.
    EXPECT_EQ(int(parser.Parse(Buffer(text), kDBDate, false)), 0);
    // Each date takes 9 characters with its space, and the last one has no space. Three dates make
    // 26 characters, and 26 / 9 + 1 is 3 in whole numbers.
    EXPECT_EQ(parser.GetRegexes().size(), text.size() / 9 + 1);
}

// Every language's own AM and PM texts, and the English ones, give the half of the day.
TEST_F(DBTimeParserTest, ReadsTheHalfOfTheDayInEveryLanguage) {
    int checked = 0;
    for (Locale::Type type : AllLanguages()) {
        const Locale locale(type);
        // Each language is tried with its own texts and with the English ones, so a user can type
        // either.
        for (const bool own : {true, false}) {
            const International& source = own ? *locale : *Locale::FixedInternationals(Locale::kEnglish);
            unistring am = source.GetAMString(), pm = source.GetPMString();
            // A language without both texts has nothing to try and is not counted.
            if (am.empty() || pm.empty()) continue;
            const std::u16string amText(reinterpret_cast<const char16_t*>(am.data()), am.size());
            const std::u16string pmText(reinterpret_cast<const char16_t*>(pm.data()), pm.size());
            const unsigned short sep = locale->GetTimeSeparator();
            // The time is joined with the language's own separator, since a fixed colon would not
            // be valid everywhere.
            const std::u16string time = std::u16string(u"5") + char16_t(sep) + u"30";
            int error = 0;
            // Three rules of the 12-hour clock are checked in turn: an afternoon hour gets 12
            // added, so 5 becomes 17; 12 in the morning becomes 0; and 12 in the afternoon stays
            // 12.
            EXPECT_EQ(DescribeFirst(time + u" " + pmText, kDBTime, locale, error), "1:17:30:*.* 24")
                << "language " << type;
            EXPECT_EQ(error, 0);
            EXPECT_EQ(DescribeFirst(u"12 " + amText, kDBTime, locale, error), "1:0:*:*.* am") << "language " << type;
            EXPECT_EQ(DescribeFirst(u"12" + std::u16string(1, char16_t(sep)) + u"00 " + pmText, kDBTime, locale, error),
                      "1:12:0:*.* 24")
                << "language " << type;
            ++checked;
        }
    }
    // The skipped languages could empty the test unnoticed, so a minimum number of combinations is
    // required.
    EXPECT_GT(checked, 40);
}

}  // namespace
}  // namespace Quarn

namespace Quarn {
namespace {

// Criteria with operators, ranges, braces, "*" and day names, built from each language's
// own separators and date order, read in that language and read back from their text form
// to the same stored criteria.
TEST_F(DBTimeParserTest, ReadsCriteriaBuiltFromEveryLanguagesSeparators) {
    for (Locale::Type type : AllLanguages()) {
        const Locale locale(type);
        const International& intl = *locale;
        const char16_t sep = char16_t(intl.GetDateSeparator()), tsep = char16_t(intl.GetTimeSeparator());
        // Arranges year, month and day as the language writes them, so the cases below can name
        // the parts without knowing the order. The parts are strings because they may also be "*"
        // or a range in braces.
        auto date = [&](const std::u16string& y, const std::u16string& m, const std::u16string& d) {
            // Each row lists positions in {y, m, d}. Row 1 is {2, 1, 0}, day, month, year: with
            // "." as separator, 2020, 3 and 15 become "15.3.2020".
            static const int orders[6][3] = {{1, 2, 0}, {2, 1, 0}, {0, 1, 2}, {1, 0, 2}, {2, 0, 1}, {0, 2, 1}};
            const std::u16string parts[3] = {y, m, d};
            // A date order outside 0 to 5 is treated as 0, month, day, year, and so never indexes
            // past the table.
            const int order = intl.GetDateOrder() >= 0 && intl.GetDateOrder() <= 5 ? intl.GetDateOrder() : 0;
            return parts[orders[order][0]] + sep + parts[orders[order][1]] + sep + parts[orders[order][2]];
        };
        auto name = [](const unistring& s) { return std::u16string(reinterpret_cast<const char16_t*>(s.data()), s.size()); };
        // Day names are taken from three sources: the language itself, English, and the language
        // its country code names. The parser has to know them all.
        const International& english = *Locale::FixedInternationals(Locale::kEnglish);
        const International& country = *Locale::FixedInternationals(intl.GetCountryCode());
        // The number counts criteria, not dates: a range is one, and two dates with a space
        // between them are two. The timestamp range is uneven on purpose, with a time at its start
        // and a bare date at its end, and "//" with an hour stands for today at that hour.
        struct {
            DBDataType type;
            std::u16string criterion;
            size_t regexes;
        } cases[] = {
            {kDBDate, u"<" + date(u"2020", u"3", u"15"), 1},
            {kDBDate, date(u"2020", u"1", u"1") + u"..." + date(u"2021", u"12", u"31"), 1},
            {kDBDate, date(u"2020", u"3", u"{1..15}") + u" " + date(u"*", u"12", u"*"), 2},
            {kDBDate, date(u"{1999..2001}", u"{..6}", u"*"), 1},
            {kDBDate, name(intl.GetAbbreviatedDayName(2)) + u"..." + name(intl.GetDayName(6)), 1},
            {kDBDate, name(english.GetDayName(4)), 1},
            {kDBDate, name(country.GetAbbreviatedDayName(7)), 1},
            {kDBTime, u">=" + std::u16string(u"5") + tsep + u"{0..29}", 1},
            {kDBTime, u"{8..17}" + std::u16string(1, tsep) + u"*", 1},
            {kDBTimeStamp, date(u"2020", u"3", u"15") + u" 10" + tsep + u"30" + u"..." + date(u"2020", u"3", u"16"), 1},
            {kDBTimeStamp, u"// 10" + std::u16string(1, tsep) + u"*", 1},
        };
        for (const auto& c : cases) {
            const std::string shown = Utf8(Text(unistring(reinterpret_cast<const unsigned short*>(c.criterion.data()),
                                                          c.criterion.size())));
            const Parsed parsed = Read(c.criterion, c.type, locale);
            ASSERT_EQ(parsed.error, 0) << "language " << type << " " << shown;
            DBTimeParser parser(locale, false, false);
            // Read returns strings and keeps its parser to itself, so the criterion is parsed once
            // more here to count the regexes.
            ASSERT_EQ(int(parser.Parse(Buffer(c.criterion), c.type, false)), 0);
            EXPECT_EQ(parser.GetRegexes().size(), c.regexes) << "language " << type << " " << shown;
            // Compares bytes because the text form may spell the criterion differently, for
            // instance with padded numbers, and still has to mean the same.
            EXPECT_EQ(parsed.reread, parsed.stored) << "language " << type << " " << shown << " as " << parsed.text;
        }
    }
}

}  // namespace
}  // namespace Quarn
