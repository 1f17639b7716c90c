// Finds on a local file: random requests of random criteria (words, prefixes, inner
// wildcards, numbers, ranges, empties, duplicates, record ids, date ranges, weekdays,
// months and days of any year) on the parent table and on related child and grandchild
// tables, run as Find, Constrain and Extend, against SQLite's
// answer over the same rows; and the behaviours of requests, rows and finders that the
// random run does not single out.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Find/DBFind.h"
#include "DBEngine/Find/DBFinder.h"
#include "DBEngine/Find/DBTimeRegex.h"
#include "DBEngine/Find/tests/FindOracle.h"
#include "DBEngine/Sets/DBMetaTree.h"
#include "DBEngine/Sets/DBRidList.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Runtime/Task.h"
#include "Support/Text/TextBuffer.h"
#include "Support/Text/TextIterator.h"

namespace Quarn::FindTest {
namespace {

using TransactionTest::IdsOf;
using TransactionTest::Rid;

// Checks finds by stating each condition twice, once as SQL for SQLite and once as finders on a
// request row, and comparing the record ids. Generated records go through one path into both the
// find file and the reference tables, so the two sides hold the same data. The random test seeds
// one generator first, then draws records, requests and found sets from it, so the order of the
// draws is part of what a seed replays. The fixed tests seed a few records by hand and list the
// ids they expect. The helpers up here turn plain strings into the buffers that finders and index
// keys take; this one is for ASCII text.
TextBuffer Utf8(const std::string& text) {
    unistring u;
    u.AppendAscii(text.c_str());
    TextBuffer b;
    b.Set(u);
    return b;
}

// Decodes sequences of one and two bytes, which covers the vocabulary: C3 A9 gives (3 << 6) |
// 0x29, that is E9. Longer sequences are outside its range.
TextBuffer FromUtf8(const std::string& text) {
    std::u16string units;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0xC0 && i + 1 < text.size()) {
            // The inner increment consumes the second byte, so the loop does not read it again as
            // a character.
            units += char16_t(((c & 0x1F) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3F));
        } else {
            units += char16_t(c);
        }
    }
    TextBuffer b;
    b.Set(reinterpret_cast<const unsigned short*>(units.data()), units.size());
    return b;
}

// The index key of a number as the field's index files it.
HBKey<255> NumberKey(const DBFileUser& user, const std::string& number) {
    HBKey<255> key{std::in_place, 0};
    // The text is converted with the user's own locale and as a number, so the finder gets a key
    // and not the typed characters.
    DBMetaTree::MakeIndexKey(key, Utf8(number), user.GetLocale(), kDBNumber, nullptr);
    return key;
}

// The two members must state the same condition, since a difference between them shows up as a
// failed find. The function may be called more than once: a failing round adds the same criterion
// again to a find of its own. The functions made below hold the fixture's pointer, so a Criterion
// must not outlive the test.
struct Criterion {
    std::string sql;  // a condition on the table's alias t
    std::function<void(DBFindRow&, const HBSerialKey<5>& occurrence, bool plain)> add;
};

class Finds : public FindFile {
protected:
    // The values of one generated record.
    struct Values {
        // An empty string means that the field is not stored at all. The links up and down carry
        // the numbers that relate a record to the table above and below it.
        std::string number, up, down, text;
        int day = -1;  // days after 2015-01-01; -1 no date
    };

    // Writes one record to the file and to the reference, and must stay the one place where
    // generated values are spread over both. Number, text and date each go into two fields, the
    // usual one and its plain copy, so a criterion must find the same records through either.
    void Store(uint64_t table, uint64_t id, const Values& v, const char* name) {
        std::map<uint64_t, std::string> fields;
        if (!v.number.empty()) fields[kNum] = fields[kPlainNum] = v.number;
        if (!v.text.empty()) fields[kText] = fields[kPlainText] = v.text;
        std::string iso;
        if (v.day >= 0) {
            // Going through sys_days lets the calendar take care of month lengths and leap years:
            // day 59 is March 1, 2015, stored as 3/1/2015 in the file and as 2015-03-01 in the
            // reference.
            const std::chrono::year_month_day d(std::chrono::sys_days(std::chrono::year(2015) / 1 / 1) +
                                                std::chrono::days(v.day));
            fields[kDate] = fields[kPlainDate] = std::to_string(unsigned(d.month())) + "/" +
                                                 std::to_string(unsigned(d.day())) + "/" +
                                                 std::to_string(int(d.year()));
            char text[40];
            // Padded with zeros, year first, so that comparing the texts in SQL orders them by
            // date.
            std::snprintf(text, sizeof text, "%04d-%02u-%02u", int(d.year()), unsigned(d.month()), unsigned(d.day()));
            iso = text;
        }
        // The upward link lies in a different field on the parent than on the two tables below.
        // The downward link exists on children alone.
        if (table == kTableA && !v.up.empty()) fields[kNumber] = v.up;
        if (table != kTableA && !v.up.empty()) fields[kA] = v.up;
        if (table == kTableB && !v.down.empty()) fields[kB] = v.down;
        if (table == kTableB) fields[kRequired] = "r";
        Seed(table, id, fields);
        // The downward link is not among the values passed here; Generate files it in a table of
        // its own.
        mReference.Row(name, id, v.number, v.up, v.text, iso);
    }

    std::string RandomText() {
        static const char* vocabulary[] = {"apple", "Apple", "APPLE", "pear", "Pear", "plum", "caf\xC3\xA9",
                                           "cafe", "fig", "figs", "apricot"};
        // Gives one to three lines of zero to three word slots. The result can be empty, and Store
        // then leaves the text field out.
        const int lines = 1 + Pick(3);
        std::string text;
        for (int l = 0; l < lines; ++l) {
            if (l) text += "\r";
            const int words = Pick(4);
            for (int w = 0; w < words; ++w) {
                if (w) text += Pick(3) == 0 ? ", " : " ";
                // One slot in ten holds a word of 300 letters, which the prefix "z" among the
                // criteria can find.
                text += Pick(10) == 0 ? std::string(300, 'z') : vocabulary[Pick(int(std::size(vocabulary)))];
                if (Pick(6) == 0) {
                    text += " ";
                    text += vocabulary[Pick(int(std::size(vocabulary)))];
                }
            }
            // A line without words can become a lone full stop, which is a text with no word in
            // it.
            if (Pick(5) == 0) text += ".";
        }
        return text;
    }
    // Mixes missing values, a text that is no number, halves from 0.5 to 9.5, and whole numbers
    // from 0 to 30. The criteria draw from the same 0 to 30, so they often hit, and numbers often
    // repeat for the duplicate searches.
    std::string RandomNumber() {
        if (Pick(6) == 0) return "";
        if (Pick(15) == 0) return "x";  // no number at all
        if (Pick(10) == 0) return std::to_string(Pick(10)) + ".5";
        return std::to_string(Pick(31));
    }

    // Days 0 to 3649 run from 2015-01-01 to 2024-12-28; about one record in six has no date.
    int RandomDay() { return Pick(6) == 0 ? -1 : Pick(3650); }

    // Needs the generator seeded beforehand. The id ranges 1 to 40, 101 to 140 and 201 to 230 do
    // not overlap, and the record id criteria rely on these starting points.
    void Generate() {
        for (uint64_t id = 1; id <= kParents; ++id) {
            // The initializers in braces are evaluated from left to right, so the order of the
            // draws is fixed and a seed gives the same records with any compiler. About one parent
            // in five gets no link and so has no children.
            Values v{RandomNumber(), Pick(5) == 0 ? "" : std::to_string(Pick(7)), "", Pick(6) == 0 ? "" : RandomText(),
                     RandomDay()};
            Store(kTableA, id, v, "parent");
        }
        for (uint64_t id = 101; id < 101 + kChildren; ++id) {
            // Links up are drawn from 0 to 6 like those of the parents, and links down from 0 to 4
            // like those of the grandchildren, so many records meet and several can share a link.
            Values v{RandomNumber(), std::to_string(Pick(7)), std::to_string(Pick(5)),
                     Pick(6) == 0 ? "" : RandomText(), RandomDay()};
            Store(kTableB, id, v, "child");
            // The downward link gets its own table, joined by id in the request SQL. Repeating the
            // statement for each child does nothing once the table exists.
            mReference.Exec("CREATE TABLE IF NOT EXISTS child_down (id INTEGER, down REAL)");
            mReference.Exec("INSERT INTO child_down VALUES (" + std::to_string(id) + "," + v.down + ")");
        }
        for (uint64_t id = 201; id < 201 + kGrandchildren; ++id) {
            Values v{RandomNumber(), std::to_string(Pick(5)), "", Pick(6) == 0 ? "" : RandomText(), RandomDay()};
            Store(kTableC, id, v, "grandchild");
        }
        // Called when all three tables have their records, as in the fixed test that uses it.
        Relate3();
    }

    // A random criterion on a table's text or number (or its never-indexed copy).
    Criterion RandomCriterion(const std::string& table) {
        // The conditions refer to the record as t, whichever table it comes from, so the same text
        // works inside a nested query and on its own.
        const std::string words = table + "_words", lines = table + "_lines";
        const std::string id = "t.id";
        // 9 and 10 have no case of their own and fall to the record ids, which therefore come up
        // twice in fourteen draws.
        switch (Pick(14)) {
        case 0: {  // one word
            // The SQL compares the folded word, while the finder gets it as typed, so "PEAR" has
            // to match pear without regard to case. "kiwi" is not in the vocabulary and matches no
            // record.
            static const char* choices[] = {"apple", "PEAR", "plum", "fig", "figs", "apricot", "kiwi"};
            const std::string word = choices[Pick(int(std::size(choices)))];
            return {"EXISTS (SELECT 1 FROM " + words + " WHERE id=" + id + " AND w=" + Reference::Quote(Fold(word)) + ")",
                    [this, word](DBFindRow& row, const HBSerialKey<5>& occ, bool plain) {
                        AddPattern(row, occ, plain, {kRegexLiteral}, {word}, DBFinder::kWordScope);
                    }};
        }
        case 1: {  // a word that begins with
            // "caf" matches cafe with and without the accent, and "q" begins no word of the
            // vocabulary.
            static const char* choices[] = {"ap", "app", "pe", "caf", "fi", "z", "APR", "q"};
            const std::string prefix = choices[Pick(int(std::size(choices)))];
            return {"EXISTS (SELECT 1 FROM " + words + " WHERE id=" + id + " AND w LIKE " +
                        Reference::Quote(Fold(prefix) + "%") + ")",
                    [this, prefix](DBFindRow& row, const HBSerialKey<5>& occ, bool plain) {
                        AddPattern(row, occ, plain, {kRegexLiteral, kRegexAnyChars}, {prefix}, DBFinder::kWordScope);
                    }};
        }
        case 2: {  // a line that holds
            static const char* choices[] = {"pp", "ig", "ri", "lu", "af", "ico", "PL"};
            const std::string inner = choices[Pick(int(std::size(choices)))];
            return {"EXISTS (SELECT 1 FROM " + lines + " WHERE id=" + id + " AND v LIKE " +
                        Reference::Quote("%" + Fold(inner) + "%") + ")",
                    [this, inner](DBFindRow& row, const HBSerialKey<5>& occ, bool plain) {
                        // The literal stands between two open ends and is matched against a line,
                        // not a word: "ico" finds a line holding apricot.
                        AddPattern(row, occ, plain, {kRegexAnyChars, kRegexLiteral, kRegexAnyChars}, {inner},
                                   DBFinder::kValueScope);
                    }};
        }
        case 3: {  // an exact number
            const std::string n = std::to_string(Pick(31));
            return {"t.n = " + n, [this, n](DBFindRow& row, const HBSerialKey<5>& occ, bool plain) {
                        auto f = std::make_unique<DBFinder>(Spec(occ, plain ? kPlainNum : kNum), DBFinder::kKeyMatch);
                        f->mBeginKey = NumberKey(*mUser, n);
                        row.OnlyAdd(std::move(f));
                    }};
        }
        case 4: {  // not that number
            const std::string n = std::to_string(Pick(31));
            // A bare t.n <> 5 would be null for a record without a number and drop it. The finder
            // counts such records as not matching the key, so the SQL negates the whole test
            // instead.
            return {"NOT (t.n IS NOT NULL AND t.n = " + n + ")",
                    [this, n](DBFindRow& row, const HBSerialKey<5>& occ, bool plain) {
                        auto f =
                            std::make_unique<DBFinder>(Spec(occ, plain ? kPlainNum : kNum), DBFinder::kKeyNotMatch);
                        f->mBeginKey = NumberKey(*mUser, n);
                        row.OnlyAdd(std::move(f));
                    }};
        }
        case 5: {  // a range of numbers
            int a = Pick(31), b = Pick(31);
            // One time in eight the bounds are left as drawn, so a reversed range can occur. It
            // must find nothing, even with its begin included, hence the condition "0" below.
            if (Pick(8) != 0 && a > b) std::swap(a, b);
            const bool withBegin = Pick(2), withEnd = Pick(2);
            // The begin key counts when included, even where the end excludes it.
            const std::string A = std::to_string(a), B = std::to_string(b);
            // With both bounds 5, begin included and end excluded, the first part is empty and the
            // last part still gives 5. The OR stands bare at the top level, so whoever joins this
            // condition with others must put it in parentheses.
            const std::string sql = a > b ? "0"
                                          : "(t.n > " + A + " AND (t.n < " + B + (withEnd ? " OR t.n = " + B : "") +
                                                "))" + (withBegin ? " OR t.n = " + A : "");
            return {sql, [this, a, b, withBegin, withEnd](DBFindRow& row, const HBSerialKey<5>& occ, bool plain) {
                        auto f = std::make_unique<DBFinder>(Spec(occ, plain ? kPlainNum : kNum),
                                                            NumberKey(*mUser, std::to_string(a)),
                                                            NumberKey(*mUser, std::to_string(b)));
                        f->mFlags = uint8_t((withBegin ? DBFinder::kIncludeBegin : 0) |
                                            (withEnd ? DBFinder::kIncludeEnd : 0));
                        row.OnlyAdd(std::move(f));
                    }};
        }
        case 6: {  // numbers of two digits beginning with a digit
            const int lead = 1 + Pick(3);
            // The lead 2 gives 20 to 29. The range equals the pattern of a digit after the lead
            // because the generated halves stay below 10, so no value like 20.5 can fall in
            // between.
            return {"t.n >= " + std::to_string(lead * 10) + " AND t.n <= " + std::to_string(lead * 10 + 9),
                    [this, lead](DBFindRow& row, const HBSerialKey<5>& occ, bool plain) {
                        auto f = std::make_unique<DBFinder>(Spec(occ, plain ? kPlainNum : kNum),
                                                            DBFinder::kPatternMatch);
                        f->AddLiteral(Utf8(std::to_string(lead)), false);
                        f->mRegexTypes.push_back(kRegexDigit);
                        // A pattern enters the row through Add, which takes the field and can
                        // fail, while key and range finders go in through OnlyAdd.
                        const DBField field(*mUser, f->mFieldSpec);
                        EXPECT_EQ(0, int(row.Add(field, std::move(f))));
                    }};
        }
        case 7: {  // an empty number or text
            const bool text = Pick(2);
            if (text) {
                return {"t.t IS NULL", [this](DBFindRow& row, const HBSerialKey<5>& occ, bool plain) {
                            auto f = std::make_unique<DBFinder>(Spec(occ, plain ? kPlainText : kText),
                                                                DBFinder::kKeyMatch);
                            // An empty field is searched as a match on the null entry, not as an
                            // empty pattern.
                            f->mBeginKey = DBMetaTree::KNullEntry;
                            f->mScope = DBFinder::kFieldScope;
                            row.OnlyAdd(std::move(f));
                        }};
            }
            // A field that holds "x" has no number but is not empty, so a null number alone would
            // let too many records through; t.bad keeps those out.
            return {"t.n IS NULL AND t.bad = 0", [this](DBFindRow& row, const HBSerialKey<5>& occ, bool plain) {
                        auto f = std::make_unique<DBFinder>(Spec(occ, plain ? kPlainNum : kNum), DBFinder::kKeyMatch);
                        f->mBeginKey = DBMetaTree::KNullEntry;
                        row.OnlyAdd(std::move(f));
                    }};
        }
        case 8: {  // duplicated numbers, judged over the whole table
            const bool afterFirst = Pick(2);
            // The subquery reads the whole table, not the records that meet the other criteria, so
            // two records with equal numbers stay duplicates even when another criterion removes
            // one of them.
            std::string sql = "t.n IN (SELECT n FROM " + table + " WHERE n IS NOT NULL GROUP BY n HAVING COUNT(*) > 1)";
            // Leaves out the lowest id of each number: if records 3, 8 and 12 hold the same
            // number, 8 and 12 remain.
            if (afterFirst) sql += " AND t.id NOT IN (SELECT MIN(id) FROM " + table + " WHERE n IS NOT NULL GROUP BY n)";
            return {sql, [this, afterFirst](DBFindRow& row, const HBSerialKey<5>& occ, bool plain) {
                        row.OnlyAdd(std::make_unique<DBFinder>(
                            Spec(occ, plain ? kPlainNum : kNum),
                            afterFirst ? DBFinder::kDuplicatesAfterFirst : DBFinder::kDuplicates));
                    }};
        }
        case 11: {  // a range of dates
            int a = Pick(3650), b = Pick(3650);
            if (a > b) std::swap(a, b);
            // The dates are computed once here and used both for the SQL text and, captured by
            // value, for the finder.
            const DateTime low = DayDate(a), high = DayDate(b);
            return {"t.d BETWEEN " + Reference::Quote(Iso(low)) + " AND " + Reference::Quote(Iso(high)),
                    [this, low, high](DBFindRow& row, const HBSerialKey<5>& occ, bool plain) {
                        DBTimeRegex regex;
                        regex.mOpcode = DBTimeRegex::kRange;
                        // The start pattern takes the lower date and the other pattern the upper
                        // one. Setting minimum and maximum to the same date makes each pattern a
                        // single day.
                        for (auto [pattern, bound] : {std::pair{&regex.mStart, low}, std::pair{&regex.mPattern, high}}) {
                            pattern->mFlags &= ~0x7u;
                            pattern->mMin = pattern->mMax = bound;
                        }
                        // The conversion to ranges comes before the finders are added, in each of
                        // the three date criteria.
                        regex.ConvertToRanges(kDBDate);
                        regex.AddFinder(kDBDate, Spec(occ, plain ? kPlainDate : kDate), row);
                    }};
        }
        case 12: {  // a day of the week
            const int weekday = 1 + Pick(7);
            // The finder counts weekdays from 1 and SQLite's %w from 0 for Sunday, so weekday 1 is
            // compared with '0'. A record without a date gives null and is not found.
            return {"strftime('%w', t.d) = '" + std::to_string(weekday - 1) + "'",
                    [this, weekday](DBFindRow& row, const HBSerialKey<5>& occ, bool plain) {
                        DBTimeRegex regex;
                        regex.mOpcode = DBTimeRegex::kEqual;
                        regex.mPattern.mFlags |= DBTimePattern::kWeekday;
                        regex.mPattern.mDayOfWeek = int16_t(weekday);
                        regex.ConvertToRanges(kDBDate);
                        regex.AddFinder(kDBDate, Spec(occ, plain ? kPlainDate : kDate), row);
                    }};
        }
        case 13: {  // a month of any year, or a day of any month
            const bool month = Pick(2);
            const int value = month ? 1 + Pick(12) : 1 + Pick(31);
            char sql[64];
            // The format letter goes in as an argument, so snprintf copies %m or %d unread for
            // SQLite to interpret. Two digits are needed because strftime returns "02" and not
            // "2".
            std::snprintf(sql, sizeof sql, "strftime('%s', t.d) = '%02d'", month ? "%m" : "%d", value);
            return {sql, [this, month, value](DBFindRow& row, const HBSerialKey<5>& occ, bool plain) {
                        DBTimeRegex regex;
                        regex.mOpcode = DBTimeRegex::kEqual;
                        const int component = month ? 2 : 3;
                        // Clears the "any" flag of the chosen component alone, 2 for the month or
                        // 3 for the day, so the other components stay open and the month 2 matches
                        // February of each year.
                        regex.mPattern.mFlags &= ~DBTimePattern::GetAnyFlag(component);
                        if (month) regex.mPattern.mMin.mMonth = regex.mPattern.mMax.mMonth = int16_t(value);
                        else regex.mPattern.mMin.mDay = regex.mPattern.mMax.mDay = int16_t(value);
                        regex.ConvertToRanges(kDBDate);
                        regex.AddFinder(kDBDate, Spec(occ, plain ? kPlainDate : kDate), row);
                    }};
        }
        default: {  // record ids
            // The bounds start one below the first id of the table. For children they run from 100
            // to 139, so the last child, 140, is never reached; for grandchildren they can go past
            // the last id, 230.
            const int offset = table == "parent" ? 0 : table == "child" ? 100 : 200;
            int a = offset + Pick(40), b = offset + Pick(40);
            if (a > b) std::swap(a, b);
            const bool withBegin = Pick(2), withEnd = Pick(2);
            // As with keys, the begin id counts when included, even where the end excludes it.
            const std::string A = std::to_string(a), B = std::to_string(b);
            return {"(t.id > " + A + " AND (t.id < " + B + (withEnd ? " OR t.id = " + B : "") + "))" +
                        (withBegin ? " OR t.id = " + A : ""),
                    [this, a, b, withBegin, withEnd](DBFindRow& row, const HBSerialKey<5>& occ, bool plain) {
                        auto f = std::make_unique<DBFinder>(Spec(occ, plain ? kPlainNum : kNum),
                                                            DBFinder::kRowIdRange);
                        // The bounds are record ids and not number keys. The number field in the
                        // specification has no part in the condition, which reads t.id alone.
                        f->mBeginKey = Rid(uint64_t(a));
                        f->mEndKey = Rid(uint64_t(b));
                        f->mFlags = uint8_t((withBegin ? DBFinder::kIncludeBegin : 0) |
                                            (withEnd ? DBFinder::kIncludeEnd : 0));
                        row.OnlyAdd(std::move(f));
                    }};
        }
        }
    }

    // Uses the same calendar arithmetic as Store, so a day number means the same date in a
    // criterion as in a record.
    static DateTime DayDate(int day) {
        const std::chrono::year_month_day d(std::chrono::sys_days(std::chrono::year(2015) / 1 / 1) +
                                            std::chrono::days(day));
        DateTime t;
        t.SetDate(short(unsigned(d.month())), short(unsigned(d.day())), short(int(d.year())), true);
        return t;
    }
    static std::string Iso(const DateTime& t) {
        char text[40];
        // Must keep the format that Store writes, since SQLite compares the two as text.
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", int(t.mYear), int(t.mMonth), int(t.mDay));
        return text;
    }

    DBFieldSpec Spec(const HBSerialKey<5>& occurrence, uint64_t field) { return DBFieldSpec(occurrence, Key5(field), 1); }

    // Builds a pattern from its elements in order, and each literal element takes the next
    // operand. The operands must therefore be at least as many as the literals: open end, literal,
    // open end with "pp" uses one.
    void AddPattern(DBFindRow& row, const HBSerialKey<5>& occurrence, bool plain, std::vector<DBRegexType> elements,
                    std::vector<std::string> operands, int32_t scope) {
        auto f = std::make_unique<DBFinder>(Spec(occurrence, plain ? kPlainText : kText), DBFinder::kPatternMatch);
        size_t k = 0;
        for (DBRegexType e : elements) {
            // AddLiteral takes the place of the push for a literal, so the element is not pushed a
            // second time here.
            if (e == kRegexLiteral) f->AddLiteral(FromUtf8(operands[k++]), false);
            else f->mRegexTypes.push_back(e);
        }
        f->mScope = scope;
        // Built while f still owns the finder. After the move on the next line f is null and its
        // field specification is out of reach.
        const DBField field(*mUser, f->mFieldSpec);
        EXPECT_EQ(0, int(row.Add(field, std::move(f))));
    }

    // Gives 0 to n - 1 and needs n above zero. The engine's sequence is fixed by the standard, so
    // the remainder repeats on any platform, which the standard distributions do not promise.
    int Pick(int n) { return int(mRandom() % unsigned(n)); }

    // Children start at 101 and grandchildren at 201, so the first two counts must not exceed 100
    // or the id ranges would overlap.
    static constexpr uint64_t kParents = 40, kChildren = 40, kGrandchildren = 30;
    std::mt19937 mRandom;
    Reference mReference;
};

// One request as SQL over the parent alias t and as a row of the find.
struct Request {
    bool omit = false;
    std::string sql;
    // Kept with the occurrence they apply to, so that a failing round can run each one alone.
    std::vector<std::pair<HBSerialKey<5>, Criterion>> criteria;
};

TEST_F(Finds, RandomRequestsFindWhatSQLiteFinds) {
    // Read as a decimal number; text that does not begin with one gives the seed 0.
    const char* given = std::getenv("QX_SEED");
    const unsigned seed = given ? unsigned(std::strtoul(given, nullptr, 10)) : 20261219u;
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays it)");
    // Must come before Generate, because the records are drawn from the same generator as the
    // requests.
    mRandom.seed(seed);
    Generate();

    Ids all;
    for (uint64_t id = 1; id <= kParents; ++id) all.insert(id);
    for (int round = 0; round < 40; ++round) {
        // Drawn once a round and passed to each criterion, so a round uses either the usual fields
        // or the plain copies throughout.
        const bool plain = Pick(2);
        DBFind find(*mUser, mParents);
        std::vector<Request> requests;
        const int count = 1 + Pick(4);
        for (int r = 0; r < count; ++r) {
            Request request;
            // An omit as the first request is rarer, one in eight against one in three later, but
            // it has to occur because it starts from all records instead of an earlier result.
            request.omit = r > 0 ? Pick(3) == 0 : Pick(8) == 0;
            auto row = std::make_unique<DBFindRow>(find, request.omit);
            // "1" is true for each record, so conditions can be appended with AND, and a request
            // with no criterion of its own on the parent leaves the parents unrestricted.
            std::string own = "1", child = "", grandchild = "";
            const int criteria = 1 + Pick(3);
            for (int c = 0; c < criteria; ++c) {
                // Three draws in five give a criterion on the parent, one on the child and one on
                // the grandchild.
                const int where = Pick(5);
                if (where <= 2) {
                    Criterion criterion = RandomCriterion("parent");
                    own += " AND (" + criterion.sql + ")";
                    criterion.add(*row, mParents, plain);
                    request.criteria.emplace_back(mParents, criterion);
                } else if (where == 3) {
                    Criterion criterion = RandomCriterion("child");
                    child += " AND (" + criterion.sql + ")";
                    criterion.add(*row, mChildren, plain);
                    request.criteria.emplace_back(mChildren, criterion);
                } else {
                    Criterion criterion = RandomCriterion("grandchild");
                    grandchild += " AND (" + criterion.sql + ")";
                    criterion.add(*row, mGrandchildren, plain);
                    request.criteria.emplace_back(mGrandchildren, criterion);
                }
            }
            // The outer parent is named p because the alias t means a different table at each
            // level, and the child query has to reach the parent's link past its own t.
            std::string sql = "SELECT p.id FROM parent p WHERE p.id IN (SELECT t.id FROM parent t WHERE " + own + ")";
            if (!child.empty() || !grandchild.empty()) {
                // The grandchild condition is nested inside the child's, so both must hold for the
                // same child. A request with a grandchild criterion alone still goes through a
                // child. The alias cd gives the innermost query access to the child's downward
                // link, since t there is already the grandchild.
                sql += " AND EXISTS (SELECT 1 FROM child t JOIN child_down cd ON cd.id = t.id WHERE t.link = p.link" +
                       child;
                if (!grandchild.empty())
                    sql += " AND EXISTS (SELECT 1 FROM grandchild t WHERE t.link = cd.down" + grandchild + ")";
                sql += ")";
            }
            request.sql = sql;
            requests.push_back(request);
            find.AppendRow(std::move(row));
        }
        // What the requests find within a base, combined in order.
        auto expected = [&](const Ids& base) {
            Ids result;
            for (size_t r = 0; r < requests.size(); ++r) {
                // Selected over the whole table and limited to the base afterwards, so that
                // duplicates are still judged over all records.
                const Ids matched = mReference.Select(requests[r].sql);
                if (requests[r].omit) {
                    // A first omit takes its records from the base, a later one from what has been
                    // collected so far. With base 1, 2, 3, a find of 1 and 2 followed by an omit
                    // of 2 leaves 1.
                    const Ids& from = r == 0 ? base : result;
                    Ids kept;
                    for (uint64_t id : from)
                        if (!matched.count(id)) kept.insert(id);
                    result = kept;
                } else {
                    // Adds to the result, so a find after an omit can bring back a record that the
                    // omit removed.
                    for (uint64_t id : matched)
                        if (base.count(id)) result.insert(id);
                }
            }
            return result;
        };
        std::string shown;
        for (const Request& request : requests) shown += (request.omit ? "omit " : "find ") + request.sql + "\n";
        SCOPED_TRACE("round " + std::to_string(round) + (plain ? " without indexes\n" : " with indexes\n") + shown);

        const Ids wanted = expected(all);
        DBTempRidList found(*mUser);
        const DBError error = find.Find(found);
        // An empty result is reported as kNothingFound and not as 0.
        EXPECT_EQ(wanted.empty() ? DBFind::kNothingFound : 0, int(error));
        EXPECT_EQ(Show(wanted), Show(IdsOf(&found)));

        // A found set of random records, constrained and extended.
        Ids subset;
        for (uint64_t id : all)
            if (Pick(2)) subset.insert(id);
        // Both the input and the output of Constrain: it starts as the subset and is compared
        // again after the call.
        DBTempRidList set(*mUser);
        for (uint64_t id : subset) set.Add(Rid(id));
        // The subset is the base here, so a first request that omits removes records from the
        // subset, not from the whole table.
        const Ids narrowed = expected(subset);
        EXPECT_EQ(narrowed.empty() ? DBFind::kNothingFound : 0, int(find.Constrain(set)));
        EXPECT_EQ(Show(narrowed), Show(IdsOf(&set)));

        // A fresh copy of the subset, because Constrain has already changed the other list.
        DBTempRidList wider(*mUser);
        for (uint64_t id : subset) wider.Add(Rid(id));
        Ids grown = subset;
        // The requests run over all records and their result joins the subset. Finding 5 with the
        // subset 1, 2 gives 1, 2, 5.
        grown.insert(wanted.begin(), wanted.end());
        // The error depends on what the requests found, not on the final set: kNothingFound is
        // expected even when the subset itself has records.
        EXPECT_EQ(wanted.empty() ? DBFind::kNothingFound : 0, int(find.Extend(wider)));
        EXPECT_EQ(Show(grown), Show(IdsOf(&wider)));
        if (HasFailure()) {
            // Which request and criterion differ, each found alone.
            for (const Request& request : requests) {
                for (const auto& [occurrence, criterion] : request.criteria) {
                    // The find is opened on the criterion's own occurrence, so no relationship is
                    // involved. If each criterion agrees here, the difference lies in how they are
                    // combined or carried back.
                    DBFind alone(*mUser, occurrence);
                    auto row = std::make_unique<DBFindRow>(alone, false);
                    criterion.add(*row, occurrence, plain);
                    alone.AppendRow(std::move(row));
                    DBTempRidList ids(*mUser);
                    (void)alone.Find(ids);
                    const std::string table = occurrence == mParents ? "parent" : occurrence == mChildren ? "child"
                                                                                                          : "grandchild";
                    EXPECT_EQ(Show(mReference.Select("SELECT t.id FROM " + table + " t WHERE " + criterion.sql)),
                              Show(IdsOf(&ids)))
                        << table << ": " << criterion.sql;
                }
            }
            // Stops at the first failing round, since the failure flag stays set and later rounds
            // would repeat the breakdown.
            break;
        }
    }
}

// A parent is found by a criterion on its related children and on their grandchildren;
// criteria on a child and on its grandchild must hold for the same child.
TEST_F(Finds, RelatedCriteriaMeetAtTheIntermediateOccurrence) {
    Seed(kTableA, 1, {{kNumber, "1"}});
    Seed(kTableA, 2, {{kNumber, "2"}});
    Seed(kTableA, 3, {{kNumber, "3"}});
    // Parent 1 has child 101, which leads to grandchild 201, and child 102, which leads to 202.
    // Parent 2 has child 103, also leading to 202. Parent 3 has no child, so no case may find it.
    Seed(kTableB, 101, {{kA, "1"}, {kB, "7"}, {kNum, "5"}, {kRequired, "r"}});
    Seed(kTableB, 102, {{kA, "1"}, {kB, "8"}, {kNum, "6"}, {kRequired, "r"}});
    Seed(kTableB, 103, {{kA, "2"}, {kB, "8"}, {kNum, "5"}, {kRequired, "r"}});
    Seed(kTableC, 201, {{kA, "7"}, {kNum, "1"}});
    Seed(kTableC, 202, {{kA, "8"}, {kNum, "2"}});
    Relate3();
    struct Case {
        int childNum;       // -1: no criterion
        int grandchildNum;  // -1: no criterion
        Ids expected;
    };
    // In the last case parent 1 has a child with 6 and a grandchild with 1, but through different
    // children, 102 and 101, so nothing is found.
    const Case cases[] = {
        {5, -1, {1, 2}},
        {-1, 2, {1, 2}},
        {-1, 1, {1}},
        {5, 2, {2}},  // parent 1's child 5 has grandchild 1 only
        {6, 1, {}},
    };
    for (const Case& c : cases) {
        DBFind find(*mUser, mParents);
        auto row = std::make_unique<DBFindRow>(find, false);
        for (auto [occurrence, value] : {std::pair{mChildren, c.childNum}, std::pair{mGrandchildren, c.grandchildNum}}) {
            // A value of -1 adds no finder. The others go into the same row, which makes them
            // conditions of one request.
            if (value < 0) continue;
            auto f = std::make_unique<DBFinder>(Spec(occurrence, kNum), DBFinder::kKeyMatch);
            f->mBeginKey = NumberKey(*mUser, std::to_string(value));
            row->OnlyAdd(std::move(f));
        }
        find.AppendRow(std::move(row));
        DBTempRidList found(*mUser);
        EXPECT_EQ(c.expected.empty() ? DBFind::kNothingFound : 0, int(find.Find(found)))
            << c.childNum << " " << c.grandchildNum;
        EXPECT_EQ(Show(c.expected), Show(IdsOf(&found))) << c.childNum << " " << c.grandchildNum;
    }
}

// The found children carry their parents back through every predicate of the relationship:
// an equal field and a lower one (child 104 holds the criterion's number but no parent
// reaches it), each child's parents united.
TEST_F(Finds, ARelatedCriterionCarriesTheRecordsBackThroughEveryPredicate) {
    const std::pair<uint64_t, std::map<uint64_t, std::string>> parents[] = {
        {1, {{kA, "1"}, {kB, "5"}}}, {2, {{kA, "1"}, {kB, "9"}}}, {3, {{kA, "2"}, {kB, "0"}}},
        {4, {{kA, "3"}, {kB, "2"}}}};
    for (const auto& [id, values] : parents) Seed(kTableA, id, values);
    Seed(kTableB, 101, {{kA, "1"}, {kB, "7"}, {kNum, "5"}, {kRequired, "r"}});
    // The 10 separates numeric from text order: parent 2 holds 9, which is below 10 as a number
    // but above it as text.
    Seed(kTableB, 102, {{kA, "1"}, {kB, "10"}, {kNum, "6"}, {kRequired, "r"}});
    Seed(kTableB, 103, {{kA, "2"}, {kB, "8"}, {kNum, "5"}, {kRequired, "r"}});
    Seed(kTableB, 104, {{kA, "3"}, {kB, "1"}, {kNum, "5"}, {kRequired, "r"}});
    BuildIndexes();
    // The occurrences are made here because this relationship needs two predicates of its own.
    mParents = Occurrence(kTableA);
    mChildren = Occurrence(kTableB);
    // Parent A = child A and parent B < child B.
    SetPredicates(Relate(mParents, mChildren), {DBJoinPred(DBJoinPred::kEqual, Key5(kA), Key5(kA)),
                                                DBJoinPred(DBJoinPred::kLess, Key5(kB), Key5(kB))});
    // Number 5 is on children 101, 103 and 104. 101 reaches parent 1, since 5 < 7, but not parent
    // 2, since 9 is not below 7; 103 reaches parent 3; 104 would need parent 4 to have 2 < 1.
    // Number 6 is on child 102 alone, which reaches parents 1 and 2. No child holds 7.
    const std::pair<int, Ids> cases[] = {{5, {1, 3}}, {6, {1, 2}}, {7, {}}};
    for (const auto& [number, expected] : cases) {
        DBFind find(*mUser, mParents);
        auto row = std::make_unique<DBFindRow>(find, false);
        // The criterion is on the child's number, while the find is opened on the parents, so the
        // ids compared below are those of parents.
        auto f = std::make_unique<DBFinder>(Spec(mChildren, kNum), DBFinder::kKeyMatch);
        f->mBeginKey = NumberKey(*mUser, std::to_string(number));
        row->OnlyAdd(std::move(f));
        find.AppendRow(std::move(row));
        DBTempRidList found(*mUser);
        EXPECT_EQ(expected.empty() ? DBFind::kNothingFound : 0, int(find.Find(found))) << number;
        EXPECT_EQ(Show(expected), Show(IdsOf(&found))) << number;
    }
}

}  // namespace
}  // namespace Quarn::FindTest
