// Date criteria written in several languages find exactly the records that SQLite's
// strftime selects from the same ISO dates: the criteria's patterns, filed into a find,
// through the index walk and through the record scan.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "DBEngine/Find/DBFind.h"
#include "DBEngine/Find/DBFinder.h"
#include "DBEngine/Find/DBRequestValidator.h"
#include "DBEngine/Find/DBTimeParser.h"
#include "DBEngine/Find/tests/FindOracle.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Values/DBData.h"
#include "Support/Locale/Locale.h"
#include "Support/Numbers/DateTime.h"
#include "Support/Text/Text.h"
#include "Support/Text/unistring.h"

namespace Quarn::FindTest {
namespace {

using namespace std::chrono;
using TransactionTest::IdsOf;

// The criteria "//" and "6/15" take their missing parts from this clock, and the SQL beside them
// spells out 2026-06-15. Changing the date here means changing those conditions and record 1 as
// well.
bool FixedClock(DateTime::LocalClockReading& r) {
    r.year = 2026, r.month = 6, r.day = 15, r.hour = 10, r.minute = 20, r.second = 30;
    return true;
}

class DateCriteriaFinds : public FindFile {
protected:
    // The clock is set before the base fixture starts and restored after it has finished, so the
    // whole life of the test file runs at the fixed time.
    void SetUp() override {
        mOld = DateTime::SetLocalClock(&FixedClock);
        FindFile::SetUp();
    }
    void TearDown() override {
        FindFile::TearDown();
        DateTime::SetLocalClock(mOld);
    }
    DateTime::LocalClock mOld = nullptr;
};

// Used in failure messages, where a character outside ASCII may show as '?'.
std::string Narrow(const Text& t) {
    std::string s;
    for (unsigned long i = 0; i < t.GetLength(); ++i) {
        const unsigned c = t.GetTextBuffer().GetChar(i);
        s += c < 0x80 ? char(c) : '?';
    }
    return s;
}

// The same dates go into the engine's file and into an SQL table under the same record numbers, so
// the two answers can be compared as plain lists of numbers.
TEST_F(DateCriteriaFinds, CriteriaInEveryLanguageFindWhatSQLiteSelects) {
    const unsigned seed = 89;
    std::mt19937 random(seed);
    Reference sql;
    const int kRecords = 240;
    for (int id = 1; id <= kRecords; ++id) {
        // The offset runs from 0 to 14974 days. The 41 years from 1990 to 2030 have 14975 days, so
        // the last possible date is 31 December 2030.
        year_month_day d = year_month_day(sys_days(year(1990) / 1 / 1) + days(int(random() % 14975)));
        // Three records get set dates so that the criteria for today, for 3/15/2020 and for 29
        // February find something whatever the random draw gives.
        if (id == 1) d = year(2026) / 6 / 15;
        if (id == 2) d = year(2020) / 3 / 15;
        if (id == 3) d = year(2024) / 2 / 29;
        const int y = int(d.year()), m = int(unsigned(d.month())), day = int(unsigned(d.day()));
        char iso[16];
        // SQL compares these dates as text, so month and day need their leading zeros: without
        // them "1995-2-1" would sort after "1995-10-1".
        std::snprintf(iso, sizeof iso, "%04d-%02d-%02d", y, m, day);
        const std::string text = std::to_string(m) + "/" + std::to_string(day) + "/" + std::to_string(y);
        // The 14 records whose number divides by 17 have no date at all. No criterion may find
        // them, not even "*".
        if (id % 17 == 0) {
            Seed(kTableA, uint64_t(id), {});
            sql.Row("parent", uint64_t(id), "", "", "");
        } else {
            // Both fields get the same date, so one SQL answer serves as the expected result for
            // either.
            Seed(kTableA, uint64_t(id), {{kDate, text}, {kPlainDate, text}});
            sql.Row("parent", uint64_t(id), "", "", "x", iso);
        }
    }
    Relate3();
    // In strftime Sunday is '0', so "Fri...Mon" wraps around the end of the week and is listed as
    // 5, 6, 0, 1. The criteria "h*" and "r*" work by whole years and both take in 2019.
    struct {
        const char16_t* english;
        const char* where;
    } criteria[] = {
        {u"3/15/2020", "d = '2020-03-15'"},
        {u"<1/1/1995", "d < '1995-01-01'"},
        {u">=12/1/2029", "d >= '2029-12-01'"},
        {u"<=6/30/1991", "d <= '1991-06-30'"},
        {u">2/28/2030", "d > '2030-02-28'"},
        {u"3/*/*", "strftime('%m', d) = '03'"},
        {u"*/{1..5}/*", "CAST(strftime('%d', d) AS INTEGER) BETWEEN 1 AND 5"},
        {u"1/1/2000...6/30/2001", "d BETWEEN '2000-01-01' AND '2001-06-30'"},
        {u"...1/31/1990", "d <= '1990-01-31'"},
        {u"Mon", "strftime('%w', d) = '1'"},
        {u"Fri...Mon", "strftime('%w', d) IN ('5', '6', '0', '1')"},
        {u"*/*/{1995..1997}", "CAST(strftime('%Y', d) AS INTEGER) BETWEEN 1995 AND 1997"},
        {u"2/29/*", "strftime('%m-%d', d) = '02-29'"},
        {u"{11..12}/*/2020", "d BETWEEN '2020-11-01' AND '2020-12-31'"},
        {u"h*", "CAST(strftime('%Y', d) AS INTEGER) BETWEEN 1989 AND 2019"},
        {u"r*", "CAST(strftime('%Y', d) AS INTEGER) >= 2019"},
        {u"//", "d = '2026-06-15'"},
        {u"6/15", "d = '2026-06-15'"},
        {u"2024", "strftime('%Y', d) = '2024'"},
        {u"*", "d IS NOT NULL"},
    };
    const Locale english(Locale::kEnglish);
    for (Locale::Type type : {Locale::kEnglish, Locale::kGerman, Locale::kJapanese, Locale::kFrench,
                              Locale::kHungarian, Locale::kSwedish}) {
        const Locale locale(type);
        for (const auto& c : criteria) {
            const std::u16string s = c.english;
            Text text(unistring(reinterpret_cast<const unsigned short*>(s.data()), s.size()));
            // The criterion is typed in English, translated to the language under test and parsed
            // in that language, so an error in either step shows up as a wrong set of records.
            DBRequestTranslator(text, english, kDBDate, locale).Translate();
            DBTimeParser parser(locale, false, false);
            ASSERT_EQ(int(parser.Parse(text.GetTextBuffer(), kDBDate, false)), 0)
                << "language " << type << " " << Narrow(text);
            const Ids expected = sql.Select(std::string("SELECT id FROM parent WHERE d IS NOT NULL AND ") + c.where);
            for (uint64_t field : {kDate, kPlainDate}) {
                DBFind find(*mUser, mParents);
                auto row = std::make_unique<DBFindRow>(find, false);
                // One parsed criterion is filed twice, once for each field. The finders are added
                // before the row is moved into the find, since the pointer is empty afterwards.
                parser.AddFinders(DBFieldSpec(mParents, Key5(field), 1), *row);
                find.AppendRow(std::move(row));
                DBTempRidList found(*mUser);
                const DBError error = find.Find(found);
                // A find without results reports kNothingFound instead of 0, so the code to expect
                // depends on whether SQL found anything.
                EXPECT_EQ(expected.empty() ? DBFind::kNothingFound : 0, int(error)) << Narrow(text);
                EXPECT_EQ(Show(expected), Show(IdsOf(&found)))
                    << "seed " << seed << " language " << type << " " << Narrow(text) << " field " << field;
            }
        }
    }
}

}  // namespace
}  // namespace Quarn::FindTest
