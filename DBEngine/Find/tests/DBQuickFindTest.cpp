// Quick find: random search texts over five fields of mixed types (three texts, a number,
// a date) against SQLite's answer, where every word must match in some field; the words
// carry find operators, full stops, quoted and unterminated phrases, a lone quotation
// mark and no-break spaces, all searched as characters. And the cutting of words.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Find/DBFind.h"
#include "DBEngine/Find/DBQuickFind.h"
#include "DBEngine/Find/tests/FindOracle.h"
#include "DBEngine/Sets/DBResultSet.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextBuffer.h"

namespace Quarn::FindTest {
namespace {

using TransactionTest::IdsOf;

const HBSerialKey<5> kNewList{std::in_place, 0};

// UTF-8 to UTF-16 for the two-byte characters the vocabulary uses.
std::u16string Wide(const std::string& text) {
    // A byte outside the multi-byte branches, or a lead byte cut off at the end of the text, is
    // copied as a single unit, so no index passes the end.
    std::u16string units;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The three-byte test must come first, because such a lead byte is also at least 0xC0. E2
        // 80 A6 gives 0x2000 | 0 | 0x26, which is 0x2026.
        if (c >= 0xE0 && i + 2 < text.size()) {
            units += char16_t(((c & 0x0F) << 12) | ((text[i + 1] & 0x3F) << 6) | (text[i + 2] & 0x3F));
            i += 2;
        } else if (c >= 0xC0 && i + 1 < text.size()) {
            // The increment inside the index consumes the continuation byte: C2 A0 becomes 0xA0 as
            // one unit.
            units += char16_t(((c & 0x1F) << 6) | (text[++i] & 0x3F));
        } else {
            units += char16_t(c);
        }
    }
    return units;
}

unistring Uni(const std::string& utf8) {
    const std::u16string units = Wide(utf8);
    return unistring(reinterpret_cast<const unsigned short*>(units.data()), units.size());
}

// Units from 0x80 up are written as their decimal number, so a no-break space shows as <160> and
// failure messages stay plain ASCII.
std::string Narrow(const Text& text) {
    std::string out;
    for (unsigned long i = 0; i < text.GetLength(); ++i) {
        const unsigned short ch = text.GetTextBuffer().GetChar(i);
        if (ch < 0x80) out += char(ch);
        else out += "<" + std::to_string(ch) + ">";
    }
    return out;
}

// Kept apart from the words around it because a hex escape takes in every hex digit that follows:
// written directly before "break", the b would join the escape.
const char* const kNbsp = "\xC2\xA0";

// Holds the same records twice, in the table under test and in the SQLite reference. RandomWord
// then yields each search word together with the SQL condition that states its expected matches. A
// change to the vocabulary or to a stored format has to be made on both sides.
class QuickFinds : public FindFile {
protected:
    static constexpr uint64_t kTextFields[3] = {kText, kPlainText, kWord};

    // Gives one or two lines, parted by a carriage return, of one to four words each. Tokens may
    // repeat.
    std::string RandomText() {
        static const std::string tokens[] = {"apple", "Pear", "plum", "caf\xC3\xA9", "fig", "a*b", "k<m", "1...3",
                                             "o'k", "what?", "#7", "@home", "n~t", std::string("big") + kNbsp + "top",
                                             "\"hi\""};
        std::string text;
        const int lines = 1 + Pick(2);
        for (int l = 0; l < lines; ++l) {
            if (l) text += "\r";
            const int words = 1 + Pick(4);
            for (int w = 0; w < words; ++w) {
                if (w) text += " ";
                text += tokens[Pick(int(std::size(tokens)))];
            }
        }
        return text;
    }

    void Generate() {
        // One row per line of text rather than per field, so in the reference a phrase matches
        // only within a single line.
        mReference.Exec("CREATE TABLE qf_lines (id INTEGER, f INTEGER, v TEXT)");
        for (uint64_t id = 1; id <= kRecords; ++id) {
            std::map<uint64_t, std::string> fields;
            for (uint64_t f : kTextFields) {
                // About one text field in five is left out. It has no row here, so EXISTS is false
                // for it.
                if (Pick(5) == 0) continue;
                fields[f] = RandomText();
                // Stored lines and search patterns both pass through Fold, so they are compared in
                // the same form.
                for (const std::string& line : SplitLines(fields[f]))
                    mReference.Exec("INSERT INTO qf_lines VALUES (" + std::to_string(id) + "," + std::to_string(f) +
                                    "," + Reference::Quote(Fold(line)) + ")");
            }
            std::string number, iso;
            // Values run from 30 to 60, the range RandomWord also draws from, so numeric searches
            // often hit. A missing number becomes NULL, for which "t.n = 35" is not true and the
            // record is not selected.
            if (Pick(6) != 0) fields[kNum] = number = std::to_string(30 + Pick(31));
            if (Pick(6) != 0) {
                // Offsets 0 to 59 cover 1 January to 29 February 2016, leap day included.
                const std::chrono::year_month_day d(std::chrono::sys_days(std::chrono::year(2016) / 1 / 1) +
                                                    std::chrono::days(Pick(60)));
                fields[kDate] = Us(d);
                iso = Iso(d);
                // Duplicates are kept. RandomWord draws its dates from this list, so each one it
                // types belongs to some record.
                mDates.push_back(fields[kDate]);
            }
            Seed(kTableA, id, fields);
            mReference.Exec("INSERT INTO parent (id, n, d, bad) VALUES (" + std::to_string(id) + "," +
                            (number.empty() ? "NULL" : number) + "," + (iso.empty() ? "NULL" : Reference::Quote(iso)) +
                            ",0)");
        }
        Relate3();
    }
    static std::string Us(const std::chrono::year_month_day& d) {
        return std::to_string(unsigned(d.month())) + "/" + std::to_string(unsigned(d.day())) + "/" +
               std::to_string(int(d.year()));
    }
    // Zero-padded, because the reference compares dates as text: 2/9/2016 must be stored as
    // 2016-02-09, exactly as RandomWord rebuilds it.
    static std::string Iso(const std::chrono::year_month_day& d) {
        char text[40];
        std::snprintf(text, sizeof text, "%04d-%02u-%02u", int(d.year()), unsigned(d.month()), unsigned(d.day()));
        return text;
    }

    // A word as typed, and what it finds in some field.
    struct Word {
        // The condition refers to the alias t, which the final SELECT gives to parent.
        std::string typed, sql;
    };
    // The space put before the line lets its first word match "% ap%" too: " apple fig" matches,
    // while a word with "ap" in its middle does not. The text goes into LIKE unescaped, so
    // vocabulary words must not contain % or _.
    static std::string InText(const std::string& what, bool atWordStart) {
        const std::string pattern = (atWordStart ? "% " : "%") + Fold(what) + "%";
        return "EXISTS (SELECT 1 FROM qf_lines x WHERE x.id = t.id AND (' ' || x.v) LIKE " + Reference::Quote(pattern) +
               ")";
    }
    Word RandomWord() {
        switch (Pick(5)) {
        case 0: {
            static const char* words[] = {"apple", "pear", "ap", "PL", "fig", "caf\xC3\xA9", "cafe", "big", "q"};
            const std::string w = words[Pick(int(std::size(words)))];
            return {w, InText(w, true)};
        }
        // The second column is 1 where the text must begin a word and 0 where it may stand
        // anywhere. Words beginning with punctuation use 0, so "..." is expected inside "1...3".
        case 1: {
            // Operators and full stops are searched as characters.
            static const char* words[][2] = {{"a*", "1"}, {"k<m", "1"}, {"1...3", "1"}, {"...", "0"},
                                             {"o'k", "1"},  {"what?", "1"}, {"#7", "0"}, {"@home", "0"},
                                             {"n~t", "1"},  {"a*b", "1"},   {"k<", "1"}, {"!", "0"}};
            const auto& w = words[Pick(int(std::size(words)))];
            return {w[0], InText(w[0], w[1][0] == '1')};
        }
        case 2: {
            // No text token contains a two-digit number, so the number field alone decides the
            // match.
            const std::string n = std::to_string(30 + Pick(31));
            return {n, "t.n = " + n};
        }
        case 3: {
            // Pick(0) would be a division by zero.
            if (mDates.empty()) return {"apple", InText("apple", true)};
            const std::string date = mDates[Pick(int(mDates.size()))];
            // m/d/yyyy back to ISO for the reference.
            const size_t a = date.find('/'), b = date.find('/', a + 1);
            char iso[40];
            // For 2/9/2016 the slashes are at 1 and 3, which gives 2016, 2 and 9, and so
            // 2016-02-09.
            std::snprintf(iso, sizeof iso, "%s-%02d-%02d", date.substr(b + 1).c_str(), std::stoi(date.substr(0, a)),
                          std::stoi(date.substr(a + 1, b - a - 1)));
            return {date, "t.d = " + Reference::Quote(iso)};
        }
        default: {
            static const char* phrases[][2] = {{"\"apple pear\"", "apple pear"},
                                               {"\"plum fig\"", "plum fig"},
                                               {"\"what? #7\"", "what? #7"}};
            // The no-break space does not part words, so this is expected to be found as one word
            // without quotation marks.
            if (Pick(3) == 0) {
                const std::string w = std::string("big") + kNbsp + "top";
                return {w, InText(w, true)};
            }
            const auto& p = phrases[Pick(int(std::size(phrases)))];
            // Typed with its quotation marks but looked up without them, as adjoining words.
            return {p[0], InText(p[1], true)};
        }
        }
    }

    std::unique_ptr<DBQuickFind> MakeQuickFind() {
        auto quick = std::make_unique<DBQuickFind>(*mUser, mUser->GetLocale(), mParents);
        for (uint64_t f : {kText, kNum, kPlainText, kDate, kWord}) quick->AddFieldSpec(DBFieldSpec(mParents, Key5(f), 1));
        return quick;
    }

    // Gives 0 to n - 1, and n must be above zero. Every call advances the one generator, so adding
    // or removing a draw changes all later data and searches.
    int Pick(int n) { return int(mRandom() % unsigned(n)); }

    static constexpr uint64_t kRecords = 50;
    std::mt19937 mRandom;
    Reference mReference;
    std::vector<std::string> mDates;
};

TEST_F(QuickFinds, RandomWordsFindWhatSQLiteFinds) {
    // Seeding comes before Generate because records and searches share the generator. The fixed
    // seed makes a failing round repeatable.
    mRandom.seed(20261219u);
    Generate();
    for (int round = 0; round < 50; ++round) {
        std::vector<Word> words;
        const int count = 1 + Pick(3);
        std::string typed = Pick(3) == 0 ? "  " : "";
        std::string sql = "1";
        for (int w = 0; w < count; ++w) {
            words.push_back(RandomWord());
            // Each word is followed by white space, so the quotation mark that may be added below
            // starts a new word.
            typed += words.back().typed + (Pick(4) == 0 ? " \t " : " ");
            sql += " AND (" + words.back().sql + ")";
        }
        // The last word may be an unterminated phrase or a lone quotation mark.
        switch (Pick(6)) {
        case 0:
            // Has to be last, since an open phrase takes in everything after it. It matches a line
            // holding "fig apple".
            typed += "\"fig app";
            sql += " AND (" + InText("fig app", true) + ")";
            break;
        case 1:
            typed += "\"";
            sql += " AND (" + InText("\"", false) + ")";
            break;
        default: break;
        }
        SCOPED_TRACE("round " + std::to_string(round) + ": " + typed);
        const Ids wanted = mReference.Select("SELECT t.id FROM parent t WHERE " + sql);
        std::unique_ptr<DBQuickFind> quick = MakeQuickFind();
        ASSERT_EQ(0, int(quick->ParseString(Uni(typed))));
        DBResultSetPtr set;
        ASSERT_EQ(0, int(set.Reset(*mUser, mParents, kNewList, nullptr, false)));
        // An empty result is reported as kNothingFound, not as 0, and the row list is still
        // compared below.
        EXPECT_EQ(wanted.empty() ? DBFind::kNothingFound : 0, int(set->Find(*quick)));
        EXPECT_EQ(Show(wanted), Show(IdsOf(set->GetRowIdList())));
        if (HasFailure()) break;
    }
}

TEST_F(QuickFinds, WordsThatNoFieldTakesDoNotNarrowTheResult) {
    mRandom.seed(7);
    Generate();
    // Only the date field: a word invalid as a date leaves it out, and nothing is left.
    DBQuickFind dates(*mUser, mUser->GetLocale(), mParents);
    dates.AddFieldSpec(DBFieldSpec(mParents, Key5(kDate), 1));
    ASSERT_EQ(0, int(dates.ParseString(Uni("apple"))));
    EXPECT_TRUE(dates.mWords.empty());
    // White space alone builds nothing; a text too long is refused whole.
    auto blank = MakeQuickFind();
    ASSERT_EQ(0, int(blank->ParseString(Uni(" \t\r  "))));
    EXPECT_TRUE(blank->mWords.empty());
    auto huge = MakeQuickFind();
    // The limit lies between 65535 characters, accepted below, and 65536, refused with 508.
    EXPECT_EQ(508, int(huge->ParseString(Uni(std::string(65536, 'a')))));
    EXPECT_TRUE(huge->mWords.empty());
    auto edge = MakeQuickFind();
    EXPECT_EQ(0, int(edge->ParseString(Uni(std::string(65535, 'a')))));
}

TEST(QuickFindWords, CutsWordsAndEscapesOperators) {
    // Expected words carry a backslash before each operator. A single full stop stays bare, as in
    // 1.5, but each one in a run is escaped. An open phrase gains its closing mark, and a
    // backslash at its end is doubled so that it cannot escape that mark.
    const struct {
        std::string text;
        std::vector<std::string> words;
    } cases[] = {
        {"a*b x<y", {"a\\*b", "x\\<y"}},
        {"1...3 1..3 1.5 ..", {"1\\.\\.\\.3", "1\\.\\.3", "1.5", "\\.\\."}},
        {"!#'=>?@~", {"\\!\\#\\'\\=\\>\\?\\@\\~"}},
        {"back\\slash \\\"quoted", {"back\\\\slash", "\\\"quoted"}},
        {"\"apple pie\" tail", {"\"apple pie\"", "tail"}},
        {"\"unterminated phrase", {"\"unterminated phrase\""}},
        {"\"", {"\\\""}},
        {"x \"", {"x", "\\\""}},
        {"\"ends in\\", {"\"ends in\\\\\""}},
        {"\"an \\\" inside\" after", {"\"an \\\" inside\"", "after"}},
        {"\"an \\\\\" after", {"\"an \\\\\"", "after"}},
        {std::string("no") + kNbsp + "break", {std::string("no") + kNbsp + "break"}},
        {"  lead\t\ttrail  ", {"lead", "trail"}},
        {"\xE2\x80\xA6 \xE2\x89\xA4", {"\\\xE2\x80\xA6", "\\\xE2\x89\xA4"}},
    };
    for (const auto& c : cases) {
        const std::u16string wide = Wide(c.text);
        Text text;
        text.Set(reinterpret_cast<const unsigned short*>(wide.data()), wide.size());
        std::vector<std::string> words;
        unsigned long pos = 0;
        while (pos < text.GetLength()) {
            while (pos < text.GetLength() && DBQuickFindBuilder::IsWhite(text.GetTextBuffer().GetChar(pos))) ++pos;
            // Trailing white space ends the text here, before GetNextWord is asked for a word that
            // does not exist.
            if (pos >= text.GetLength()) break;
            unsigned long end = pos;
            Text word;
            DBQuickFindBuilder::GetNextWord(text, pos, end, word);
            // Stops the test if no progress was made; otherwise the loop would never end.
            ASSERT_GT(end, pos) << c.text;
            words.push_back(Narrow(word));
            pos = end;
        }
        std::vector<std::string> expected;
        // Expected words take the same path through Uni and Narrow, so an ellipsis reads <8230> on
        // both sides.
        for (const std::string& w : c.words) expected.push_back(Narrow(Text(Uni(w))));
        EXPECT_EQ(expected, words) << c.text;
    }
}

}  // namespace
}  // namespace Quarn::FindTest
