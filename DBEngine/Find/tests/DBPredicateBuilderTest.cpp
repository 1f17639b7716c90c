// Finds from typed requests: random criteria texts (words, prefixes, exact words, whole
// fields, stars, "@" and "#" wildcards, comparisons, ranges open or closed, empties,
// duplicates, invalid values, quoted phrases with escaped quotation marks, several lines,
// numbers and dates in the file's locale), one to four requests with omits, typed through
// a request cursor in a transaction, committed, parsed and run as Find, Constrain and
// Extend of a found set against SQLite's answer over the same rows; and the edges of the
// builder the random run does not single out.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "DBEngine/Find/DBFind.h"
#include "DBEngine/Find/DBFinder.h"
#include "DBEngine/Find/DBPredicateBuilder.h"
#include "DBEngine/Find/DBRequestCursor.h"
#include "DBEngine/Find/DBRequestValidator.h"
#include "DBEngine/Find/tests/FindOracle.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Sets/DBMetaTree.h"
#include "DBEngine/Sets/DBResultSet.h"

namespace Quarn::FindTest {
namespace {

using TransactionTest::IdsOf;
using TransactionTest::Rid;

const HBKey<1> kNewSerial{std::in_place, 0};
const HBSerialKey<5> kNewList{std::in_place, 0};

// One piece of criterion text with the condition it stands for on the parent alias t.
struct Piece {
    std::string text, sql;
    bool joinable = false;  // may stand beside another piece in one field
};

// Each test puts the same rows into the engine through Seed and into SQLite through mReference,
// then types criteria and compares the two answers. A piece generator returns the typed text and
// its SQL together, so a change to one half must be matched in the other, or the comparison
// measures nothing.
class TypedRequests : public FindFile {
protected:
    // The reference's words and lines, split as the engine's word breaks split the
    // generator's texts: at spaces, commas, full stops, quotation marks; lines at CR.
    void Remember(uint64_t id, const std::string& number, const std::string& text, const std::string& iso) {
        // Any character other than a digit or a full stop marks the number as invalid. "x" is kept
        // as a NULL number with the bad flag set to 1, so numeric comparisons skip the row, while
        // the flag still tells it apart from a row with no number at all.
        const bool bad = !number.empty() && number.find_first_not_of("0123456789.") != std::string::npos;
        const std::string sid = std::to_string(id);
        mReference.Exec("INSERT INTO parent VALUES (" + sid + "," + (number.empty() || bad ? "NULL" : number) +
                        ",NULL," + (text.empty() ? "NULL" : Reference::Quote(text)) + "," +
                        (iso.empty() ? "NULL" : Reference::Quote(iso)) + "," + (bad ? "1" : "0") + ")");
        // A row without text gets no entry in the full, line and word tables, so every EXISTS
        // condition built on them is false for it. Emptiness is asked of the parent table instead,
        // through t.t.
        if (text.empty()) return;
        mReference.Exec("INSERT INTO parent_full VALUES (" + sid + "," + Reference::Quote(Fold(text)) + ")");
        for (const std::string& line : SplitLines(text)) {
            mReference.Exec("INSERT INTO parent_lines VALUES (" + sid + "," + Reference::Quote(Fold(line)) + ")");
            std::string word;
            // The added space flushes the last word of the line, which has no separator behind it.
            // In "apple, pear" the comma files "apple", and the space after it finds an empty word
            // and files nothing.
            for (char c : line + " ") {
                if (c == ' ' || c == ',' || c == '.' || c == '"') {
                    if (!word.empty())
                        mReference.Exec("INSERT INTO parent_words VALUES (" + sid + "," + Reference::Quote(Fold(word)) +
                                        ")");
                    word.clear();
                } else {
                    word += c;
                }
            }
        }
    }

    void Generate() {
        // parent_full is created here, so the whole field criteria of TextPiece need Generate to
        // have run first. The tests that fill the reference through Row don't use them.
        mReference.Exec("CREATE TABLE parent_full (id INTEGER, v TEXT)");
        static const char* vocabulary[] = {"apple", "Apple", "APPLE", "pear", "Pear", "plum",   "caf\xC3\xA9",
                                           "cafe",  "fig",   "figs",  "apricot", "say \"hi\"", "apple pear"};
        for (uint64_t id = 1; id <= kRecords; ++id) {
            std::string text;
            // One record in seven has no text, which gives "=" and "*" something to tell apart.
            // The others have one or two lines of one to three vocabulary entries, and some
            // entries are themselves two words.
            if (Pick(7) != 0) {
                const int lines = 1 + Pick(2);
                for (int l = 0; l < lines; ++l) {
                    if (l) text += "\r";
                    const int words = 1 + Pick(3);
                    for (int w = 0; w < words; ++w) {
                        if (w) text += Pick(4) == 0 ? ", " : " ";
                        text += vocabulary[Pick(int(std::size(vocabulary)))];
                    }
                    if (Pick(6) == 0) text += ".";
                }
            }
            std::string number;
            // One record in six has no number and one in twelve of the rest holds the invalid "x".
            // The others are whole numbers from 0 to 30 or halves such as "2.5", a small enough
            // range for "!" to meet repeated values.
            if (Pick(6) != 0) number = Pick(12) == 0 ? "x" : Pick(8) == 0 ? std::to_string(Pick(10)) + ".5"
                                                                           : std::to_string(Pick(31));
            std::string date, iso;
            if (Pick(6) != 0) {
                // The days run from 2015-01-01 to 2019-02-08, which is 1499 days later. RandomDay
                // draws from the same span, so date criteria fall among the stored dates.
                const std::chrono::year_month_day d(std::chrono::sys_days(std::chrono::year(2015) / 1 / 1) +
                                                    std::chrono::days(Pick(1500)));
                date = Us(d);
                iso = Iso(d);
            }
            std::map<uint64_t, std::string> fields;
            // The same value goes into an indexed field and into its plain twin. One reference row
            // therefore answers for both, and a round can take either path without new data.
            if (!text.empty()) fields[kText] = fields[kPlainText] = text;
            if (!number.empty()) fields[kNum] = fields[kPlainNum] = number;
            if (!date.empty()) fields[kDate] = fields[kPlainDate] = date;
            Seed(kTableA, id, fields);
            Remember(id, number, text, iso);
        }
        Relate3();
    }

    static std::string Us(const std::chrono::year_month_day& d) {
        // Month, day and year stand without leading zeros, so 2015-03-07 is typed as "3/7/2015".
        // This text goes to the engine, and Iso gives the same day to SQLite.
        return std::to_string(unsigned(d.month())) + "/" + std::to_string(unsigned(d.day())) + "/" +
               std::to_string(int(d.year()));
    }
    static std::string Iso(const std::chrono::year_month_day& d) {
        char text[40];
        // Zero padding makes text order the same as date order, which the reference's comparisons
        // depend on: "2015-03-07" sorts before "2015-11-02", while without padding "2015-11-2"
        // would come before "2015-3-7".
        std::snprintf(text, sizeof text, "%04d-%02u-%02u", int(d.year()), unsigned(d.month()), unsigned(d.day()));
        return text;
    }
    std::chrono::year_month_day RandomDay() {
        return std::chrono::year_month_day(std::chrono::sys_days(std::chrono::year(2015) / 1 / 1) +
                                           std::chrono::days(Pick(1500)));
    }

    static std::string Words(const std::string& condition) {
        // Each call makes an EXISTS of its own. Two joined conditions may thus be met by different
        // words of a record, while both ends of a range placed in one call must hold for the same
        // word.
        return "EXISTS (SELECT 1 FROM parent_words x WHERE x.id = t.id AND " + condition + ")";
    }
    static std::string Phrase(const std::string& phrase) {
        // The space put before the line lets a phrase match at the line's start, and the one in
        // the pattern keeps it from starting inside a word. The end is open, so "fig apple" also
        // matches before further letters. A comma becomes a space, so "apple, pear" holds two
        // spaces there and does not match "apple pear".
        return "EXISTS (SELECT 1 FROM parent_lines x WHERE x.id = t.id AND (' ' || replace(x.v, ',', ' ')) LIKE " +
               Reference::Quote("% " + Fold(phrase) + "%") + ")";
    }

    Piece TextPiece() {
        // Draws 9 to 12 reach the default case, which calls this method twice. That is 4 of 13
        // draws with two calls each, or 8/13 of a further call on average, so the recursion dies
        // out. Raising the share of the default case to half or more would lose that.
        switch (Pick(13)) {
        case 0: {
            static const char* words[] = {"apple", "PEAR", "plum", "fig", "cafe", "caf\xC3\xA9", "ap", "pe", "APR",
                                          "q", "say", "hi"};
            const std::string w = words[Pick(int(std::size(words)))];
            // A bare word matches as the beginning of a word: "ap" finds "apple" and "apricot",
            // and "fig" also finds "figs".
            return {w, Words("x.w LIKE " + Reference::Quote(Fold(w) + "%")), true};
        }
        case 1: {
            static const char* words[] = {"apple", "fig", "figs", "pear", "cafe", "ap"};
            const std::string w = words[Pick(int(std::size(words)))];
            // With "=" the entire word must be equal, so "=fig" leaves out "figs" and "=ap" finds
            // nothing in this vocabulary. The piece is not joinable and is typed alone in its
            // field.
            return {"=" + w, Words("x.w = " + Reference::Quote(Fold(w)))};
        }
        case 2: {
            static const char* texts[] = {"apple pear", "fig", "Plum", "apple, pear"};
            const std::string w = texts[Pick(int(std::size(texts)))];
            // The comparison takes the entire field with its commas and line breaks. A record with
            // "fig" on one of two lines is not found by "==fig".
            return {"==" + w, "EXISTS (SELECT 1 FROM parent_full x WHERE x.id = t.id AND x.v = " +
                                  Reference::Quote(Fold(w)) + ")"};
        }
        case 3: return Pick(2) ? Piece{"*", "t.t IS NOT NULL"} : Piece{"=", "t.t IS NULL"};
        case 4: {
            static const char* bounds[][3] = {{"<b", "<", "b"}, {">=p", ">=", "p"}, {"<=c", "<=", "c"},
                                              {">pe", ">", "pe"}};
            const auto& b = bounds[Pick(int(std::size(bounds)))];
            // The bound is compared with single words in character order. "<=c" takes "apple" but
            // not "cafe", since a longer word sorts after its own beginning. The bounds are not
            // folded here, so they have to be written in lower case.
            return {b[0], Words(std::string("x.w ") + b[1] + " " + Reference::Quote(b[2]))};
        }
        case 5: {
            // The upper end "c" leaves out "cafe", which sorts after it. In "b...p*" the star
            // widens the upper end to all words beginning with "p", so "pear" and "plum" count
            // although both sort after "p".
            if (Pick(2)) return {"a...c", Words("x.w >= 'a' AND x.w <= 'c'")};
            return {"b...p*", Words("x.w >= 'b' AND (x.w <= 'p' OR x.w LIKE 'p%')")};
        }
        case 6: {
            static const char* patterns[][2] = {{"pe@r", "pe_r"}, {"@ig", "_ig"}, {"fig@", "fig_"},
                                                {"*pl*", "%pl%"}, {"a*e", "a%e"}, {"ap*", "ap%"}};
            const auto& p = patterns[Pick(int(std::size(patterns)))];
            // The LIKE pattern spans the entire word: "@ig" finds "fig" but not "figs", and "fig@"
            // the other way round.
            return {p[0], Words("x.w LIKE " + Reference::Quote(p[1])), true};
        }
        case 7: return {"~apple", Words("x.w LIKE 'apple%'"), true};
        case 8: {
            // Each pair holds the phrase as typed and as meant. A quotation mark inside a quoted
            // phrase is typed twice, so the second entry stands for say "hi" with its marks.
            static const char* phrases[][2] = {{"\"apple pear\"", "apple pear"},
                                               {"\"say \"\"hi\"\"\"", "say \"hi\""},
                                               {"\"Pear plum\"", "pear plum"},
                                               {"\"fig apple\"", "fig apple"}};
            const auto& p = phrases[Pick(int(std::size(phrases)))];
            return {p[0], Phrase(p[1]), true};
        }
        default: {
            // Two words on two lines of the criterion.
            Piece a = TextPiece(), b = TextPiece();
            // Operators such as "=" or a range must stay alone, so if either piece has one the
            // first is returned and the second dropped. Its draws are spent all the same, which
            // changes nothing for a replay.
            if (!a.joinable || !b.joinable) return a;
            return {a.text + "\r" + b.text, "(" + a.sql + ") AND (" + b.sql + ")", true};
        }
        }
    }

    Piece NumberPiece() {
        const std::string a = std::to_string(Pick(31)), b = std::to_string(Pick(31));
        switch (Pick(13)) {
        case 0: return {a, "t.n = " + a};
        case 1: return {"2.5", "t.n = 2.5"};
        case 2: return {"<" + a, "t.n < " + a};
        case 3: return {"<=" + a, "t.n <= " + a};
        case 4: return {">" + a, "t.n > " + a};
        case 5: return {">= " + a, "t.n >= " + a};
        // The two ends are not put in order. With 20 and 5 drawn, the text "20...5" is typed as it
        // is and the condition holds for no number, so the engine has to find nothing as well.
        case 6: return {a + "..." + b, "t.n >= " + a + " AND t.n <= " + b};
        case 7: return Pick(2) ? Piece{"..." + a, "t.n <= " + a} : Piece{a + "...", "t.n >= " + a};
        case 8: {
            const std::string lead = std::to_string(1 + Pick(2));
            // A digit wildcard after a lead of 1 or 2 stands for a range of ten: "1#" is 10 to 19
            // and "2#" is 20 to 29.
            return {lead + "#", "t.n >= " + lead + "0 AND t.n <= " + lead + "9"};
        }
        // An invalid number is stored as NULL in the reference too, so the bad flag has to
        // separate the cases: "=" must leave out a field holding "x", while "*" must find it.
        case 9: return Pick(2) ? Piece{"=", "t.n IS NULL AND t.bad = 0"} : Piece{"*", "(t.n IS NOT NULL OR t.bad = 1)"};
        // The inner query collects the values that occur in more than one row. Rows with a NULL
        // number, invalid ones among them, never count as duplicates.
        case 10: return {"!", "t.n IN (SELECT n FROM parent WHERE n IS NOT NULL GROUP BY n HAVING COUNT(*) > 1)"};
        case 11: return {"?", "t.bad = 1"};
        // All generated numbers are at most 30, so this finds every record with a valid number.
        // Reading the comma as the end of the number would turn it into "<1" and give a different
        // answer.
        default: return {"<1,000", "t.n < 1000"};
        }
    }

    Piece DatePiece() {
        std::chrono::year_month_day a = RandomDay(), b = RandomDay();
        // Unlike the number ranges, the two days are put in order first, so a date range always
        // runs forward and can find records.
        if (std::chrono::sys_days(b) < std::chrono::sys_days(a)) std::swap(a, b);
        switch (Pick(4)) {
        case 0: return {Us(a), "t.d = " + Reference::Quote(Iso(a))};
        case 1: return {"<" + Us(a), "t.d < " + Reference::Quote(Iso(a))};
        case 2: return {">=" + Us(a), "t.d >= " + Reference::Quote(Iso(a))};
        default:
            return {Us(a) + "..." + Us(b),
                    "t.d BETWEEN " + Reference::Quote(Iso(a)) + " AND " + Reference::Quote(Iso(b))};
        }
    }

    // Types the criterion into the field of the cursor's request.
    void Type(DBRequestCursor& cursor, DBTransaction& transaction, uint64_t fieldKey, const std::string& text) {
        const DBFieldSpec spec(mParents, Key5(fieldKey), 1);
        const DBField field(*mUser, spec);
        DBData value;
        // The text is read in the user's locale by the field's data type. A failed ASSERT leaves
        // this helper alone: the failure is recorded but the calling test runs on.
        ASSERT_EQ(0, int(value.SetAsText(text, mUser->GetLocale(), field.GetDataType())));
        ASSERT_EQ(0, int(cursor.PutData(transaction, value, spec, field, nullptr, false))) << text;
    }

    DBResultSetPtr FoundSet(const Ids& rows) {
        DBResultSetPtr set;
        // EXPECT is used because ASSERT returns without a value and cannot stand in a function
        // that returns one.
        EXPECT_EQ(0, int(set.Reset(*mUser, mParents, kNewList, nullptr, false)));
        for (uint64_t id : rows) set->GetEditableRowIdList()->Add(Rid(id));
        return set;
    }

    // Returns 0 to n - 1, and n must be above zero. The modulo keeps a seed's sequence the same
    // with every standard library, which the standard's distributions do not promise. Adding,
    // removing or reordering a draw changes everything a seed generates after it.
    int Pick(int n) { return int(mRandom() % unsigned(n)); }

    static constexpr uint64_t kRecords = 60;
    std::mt19937 mRandom;
    Reference mReference;
};

struct Request {
    bool omit = false;
    // Starts as a condition that is always true, so each criterion can be appended with AND
    // without treating the first one apart.
    std::string sql = "1";
    std::string shown;
};

TEST_F(TypedRequests, RandomCriteriaFindWhatSQLiteFinds) {
    const char* given = std::getenv("QX_SEED");
    const unsigned seed = given ? unsigned(std::strtoul(given, nullptr, 10)) : 20261219u;
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays it)");
    // Seeding must come before Generate, because the records are drawn from the same stream as the
    // criteria. Otherwise the seed in the trace would not bring back the same rows.
    mRandom.seed(seed);
    Generate();
    Ids all;
    for (uint64_t id = 1; id <= kRecords; ++id) all.insert(id);

    for (int round = 0; round < 60; ++round) {
        const bool plain = Pick(2);
        DBRequestSetPtr set;
        ASSERT_EQ(0, int(set.Reset(*mUser, mParents, kNewSerial)));
        std::vector<Request> requests;
        {
            DBTransaction transaction;
            DBRequestCursor cursor(set, DBRow::MakeKey(KBegin));
            const int count = 1 + Pick(4);
            for (int r = 0; r < count; ++r) {
                ASSERT_EQ(0, int(cursor.Create(transaction, nullptr, true)));
                Request request;
                request.omit = Pick(r == 0 ? 8 : 3) == 0;
                if (request.omit) {
                    ASSERT_EQ(0, int(cursor.SetOmitState(transaction, false, true)));
                }
                // The value runs from 1 to 7, never 0, so each request has at least one criterion.
                // For example, 5 sets the bits for text and date and leaves the number out.
                const int which = 1 + Pick(7);  // bits: text, number, date
                for (int f = 0; f < 3; ++f) {
                    if (!(which & (1 << f))) continue;
                    Piece piece = f == 0 ? TextPiece() : f == 1 ? NumberPiece() : DatePiece();
                    // Two text pieces share a field with a space between them only when both are
                    // joinable, and both conditions must then hold.
                    if (f == 0 && piece.joinable && Pick(3) == 0) {
                        const Piece other = TextPiece();
                        if (other.joinable) {
                            piece.text += " " + other.text;
                            piece.sql = "(" + piece.sql + ") AND (" + other.sql + ")";
                        }
                    }
                    // The choice of indexed or plain fields is made once a round, so all criteria
                    // of a find take the same kind of field.
                    const uint64_t field = f == 0 ? (plain ? kPlainText : kText)
                                         : f == 1 ? (plain ? kPlainNum : kNum)
                                                  : (plain ? kPlainDate : kDate);
                    Type(cursor, transaction, field, piece.text);
                    request.sql += " AND (" + piece.sql + ")";
                    request.shown += " [" + piece.text + "]";
                }
                requests.push_back(request);
            }
            ASSERT_EQ(0, int(transaction.Commit(nullptr, false, false)));
        }
        // Requests work in order on the result so far. A find adds its matches from the base, even
        // rows omitted earlier, and an omit takes its matches away. With base 1, 2, 3, omitting 2
        // leaves 1 and 3, and a following find of 2 brings it back.
        auto expected = [&](const Ids& base) {
            Ids result;
            for (size_t r = 0; r < requests.size(); ++r) {
                const Ids matched = mReference.Select("SELECT t.id FROM parent t WHERE " + requests[r].sql);
                if (requests[r].omit) {
                    Ids kept;
                    // A leading omit has no result to cut down and starts from the entire base.
                    // The rows that stay go into a second set, as result itself is being walked.
                    for (uint64_t id : r == 0 ? base : result)
                        if (!matched.count(id)) kept.insert(id);
                    result = kept;
                } else {
                    for (uint64_t id : matched)
                        if (base.count(id)) result.insert(id);
                }
            }
            return result;
        };
        std::string shown;
        for (const Request& request : requests) shown += (request.omit ? "omit" : "find") + request.shown + "\n";
        SCOPED_TRACE("round " + std::to_string(round) + (plain ? " without indexes\n" : " with indexes\n") + shown);

        DBFind find;
        ASSERT_EQ(0, int(find.Parse(set)));
        const Ids wanted = expected(all);
        DBResultSetPtr found = FoundSet({});
        // An empty answer is reported by its own code and not by 0, so the status and the rows are
        // both checked.
        EXPECT_EQ(wanted.empty() ? DBFind::kNothingFound : 0, int(found->Find(find)));
        EXPECT_EQ(Show(wanted), Show(IdsOf(found->GetRowIdList())));

        Ids subset;
        for (uint64_t id : all)
            if (Pick(2)) subset.insert(id);
        DBResultSetPtr narrowed = FoundSet(subset);
        const Ids kept = expected(subset);
        // The base is now the subset, so an omit in first place keeps the subset's other rows and
        // brings in none from outside. The same parsed find serves all three calls, so running it
        // must leave it fit for use again.
        EXPECT_EQ(kept.empty() ? DBFind::kNothingFound : 0, int(narrowed->Constrain(find)));
        EXPECT_EQ(Show(kept), Show(IdsOf(narrowed->GetRowIdList())));

        DBResultSetPtr wider = FoundSet(subset);
        Ids grown = subset;
        grown.insert(wanted.begin(), wanted.end());
        // The status follows what the find itself matched, not the size of the set. If nothing
        // matches, the code is kNothingFound although the set still holds the subset's rows.
        EXPECT_EQ(wanted.empty() ? DBFind::kNothingFound : 0, int(wider->Extend(find)));
        EXPECT_EQ(Show(grown), Show(IdsOf(wider->GetRowIdList())));
        // Stops at the first round that fails, so the output shows its criteria without later
        // rounds piling up behind it.
        if (HasFailure()) break;
    }
}

// Every pair of the pattern operators side by side ("#", "@", "*" and a quoted literal),
// and digit wildcards after a number's digits, each on the index and on the scan path,
// against SQLite over the same words and numbers.
TEST_F(TypedRequests, AdjacentPatternOperatorsFindWhatSQLiteFinds) {
    const char* texts[] = {"apple", "apppe", "ape", "12", "123", "1234", "pear", "spear", "ap", "x pear", "7"};
    const char* numbers[] = {"5", "12", "120", "1234", "1299", "12345", "0.55", "0.5", "3.25", "7"};
    uint64_t id = 0;
    // The lists differ in length, and the shorter one gives empty values at its end: row 11 has
    // the text "7" and no number.
    for (size_t i = 0; i < std::max(std::size(texts), std::size(numbers)); ++i) {
        ++id;
        const std::string text = i < std::size(texts) ? texts[i] : "";
        const std::string number = i < std::size(numbers) ? numbers[i] : "";
        std::map<uint64_t, std::string> fields;
        if (!text.empty()) fields[kText] = fields[kPlainText] = text;
        if (!number.empty()) fields[kNum] = fields[kPlainNum] = number;
        Seed(kTableA, id, fields);
        mReference.Row("parent", id, number, "", text);
    }
    Relate3();
    // GLOB has a digit class, which LIKE lacks, and also spans the entire word. It respects case
    // and the pattern is not folded here, so patterns are written in lower case. "*[0-9]" finds
    // "12" and "7" but not "apple".
    const auto words = [](const char* glob) { return Words("x.w GLOB " + Reference::Quote(glob)); };
    // Digit wildcards after a number's digits stand for a range: 12## from 1200 to 1299.
    const auto range = [](const char* low, const char* high) {
        return std::string("t.n BETWEEN ") + low + " AND " + high;
    };
    // The number cases depend on the count of wildcards: "1##" takes 120 but neither 12 nor 1234,
    // and "12##" takes 1234 and 1299 but not 12345. After a decimal point the range is 0 to 0.99,
    // so 0.5 is found along with 0.55.
    const struct {
        bool number;
        const char* criterion;
        std::string sql;
    } cases[] = {
        {false, "##", words("[0-9][0-9]")},     {false, "#@", words("[0-9]?")},
        {false, "#*", words("[0-9]*")},         {false, "#\"2\"", words("[0-9]2")},
        {false, "@#", words("?[0-9]")},         {false, "1@#", words("1?[0-9]")},
        {false, "ap@@e", words("ap??e")},       {false, "@@", words("??")},
        {false, "a@*", words("a?*")},           {false, "@\"pe\"*", words("?pe*")},
        {false, "*#", words("*[0-9]")},         {false, "*@", words("*?")},
        {false, "ap**", words("ap*")},          {false, "*\"pear\"", words("*pear")},
        {false, "\"ap\"*", words("ap*")},       {false, "\"1\"#", words("1[0-9]")},
        {false, "\"a\"@e", words("a?e")},       {false, "@*", words("?*")},
        {true, "12##", range("1200", "1299")},  {true, "0.##", range("0", "0.99")},
        {true, "1##", range("100", "199")},
    };
    for (const auto& c : cases) {
        for (const bool plain : {false, true}) {
            SCOPED_TRACE(std::string(c.criterion) + (plain ? " without indexes" : " with indexes"));
            DBRequestSetPtr set;
            ASSERT_EQ(0, int(set.Reset(*mUser, mParents, kNewSerial)));
            {
                DBTransaction transaction;
                DBRequestCursor cursor(set, DBRow::MakeKey(KBegin));
                ASSERT_EQ(0, int(cursor.Create(transaction, nullptr, true)));
                const uint64_t field = c.number ? (plain ? kPlainNum : kNum) : (plain ? kPlainText : kText);
                Type(cursor, transaction, field, c.criterion);
                ASSERT_EQ(0, int(transaction.Commit(nullptr, false, false)));
            }
            const Ids wanted = mReference.Select("SELECT t.id FROM parent t WHERE " + c.sql);
            DBFind find;
            ASSERT_EQ(0, int(find.Parse(set)));
            DBResultSetPtr found = FoundSet({});
            EXPECT_EQ(wanted.empty() ? DBFind::kNothingFound : 0, int(found->Find(find)));
            EXPECT_EQ(Show(wanted), Show(IdsOf(found->GetRowIdList())));
        }
    }
}

// A text line of spaces, punctuation and symbols alone has no word to be filed under: "?"
// finds it as invalid, and "!" and ranges leave it out, on the index and on the scan
// path, against SQLite over the same lines.
TEST_F(TypedRequests, TextWithoutWordsIsInvalidForFinds) {
    // Lines without words are repeated on purpose, "..." and "-" among them, so that a "!" which
    // compared them would find too much. "apple" is repeated to give it a true duplicate.
    const char* texts[] = {"...", "...", "!!", "- -", "apple", "a.b", "pear\r...", "?", ",", "apple",
                           "apple, pear", "", "#$%", "x", "b", "-", "-"};
    uint64_t id = 0;
    for (const char* text : texts) {
        ++id;
        std::map<uint64_t, std::string> fields;
        // An empty text sets no field, but the record is still seeded. It is the row that "=" must
        // find and "*" must leave out.
        if (*text) fields[kText] = fields[kPlainText] = text;
        Seed(kTableA, id, fields);
        mReference.Row("parent", id, "", "", text);
    }
    Relate3();
    // A line is keyless when it is made of nothing but the fixture's spaces, punctuation
    // and symbols.
    const std::string keyless = "trim(x.v, ' .,!?-#$%') = ''";
    const auto lines = [](const std::string& condition) {
        return "EXISTS (SELECT 1 FROM parent_lines x WHERE x.id = t.id AND " + condition + ")";
    };
    // Punctuation sorts before letters in SQLite, so "...b" would take in "!!" without the keyless
    // test. Unquoted, the dots open a range; in quotation marks they are literal text to be found
    // in the line.
    const struct {
        const char* criterion;
        std::string sql;
    } cases[] = {
        {"?", lines(keyless)},
        {"!", lines("NOT (" + keyless + ") AND x.v IN (SELECT v FROM parent_lines y WHERE y.id <> t.id)")},
        {"...b", lines("NOT (" + keyless + ") AND x.v <= 'b'")},
        {"\"...\"", lines("x.v LIKE '%...%'")},
        {"-", lines("x.v LIKE '%-%'")},
        {"*", "t.t IS NOT NULL"},
        {"=", "t.t IS NULL"},
    };
    for (const auto& c : cases) {
        for (const bool plain : {false, true}) {
            SCOPED_TRACE(std::string(c.criterion) + (plain ? " without indexes" : " with indexes"));
            DBRequestSetPtr set;
            ASSERT_EQ(0, int(set.Reset(*mUser, mParents, kNewSerial)));
            {
                DBTransaction transaction;
                DBRequestCursor cursor(set, DBRow::MakeKey(KBegin));
                ASSERT_EQ(0, int(cursor.Create(transaction, nullptr, true)));
                Type(cursor, transaction, plain ? kPlainText : kText, c.criterion);
                ASSERT_EQ(0, int(transaction.Commit(nullptr, false, false)));
            }
            const Ids wanted = mReference.Select("SELECT t.id FROM parent t WHERE " + c.sql);
            DBFind find;
            ASSERT_EQ(0, int(find.Parse(set)));
            DBResultSetPtr found = FoundSet({});
            EXPECT_EQ(wanted.empty() ? DBFind::kNothingFound : 0, int(found->Find(find)));
            EXPECT_EQ(Show(wanted), Show(IdsOf(found->GetRowIdList())));
        }
    }
}

// What a parse reports beside the records: no request that counts, a comparison with
// nothing to compare, a criterion that cannot be read, a stored criterion damaged on disk.
TEST_F(TypedRequests, ParseErrorsAreValues) {
    Seed(kTableA, 1, {{kText, "apple"}, {kNum, "3"}});
    Relate3();
    // A comparison with no usable operand in a number field finds nothing when it stands alone,
    // but the parse succeeds once another criterion stands beside it. A text operator without an
    // operand, or "?" after a word, is an error of its own.
    const struct {
        std::vector<std::pair<uint64_t, std::string>> typed;  // one request; empty: no criterion
        int error;
    } cases[] = {
        {{}, DBFind::kNoRequests},
        {{{kNum, "<abc"}}, DBFind::kNothingFound},
        {{{kText, "<"}}, 508},
        {{{kText, "abc ?"}}, 508},
        {{{kNum, "<abc"}, {kText, "apple"}}, 0},
        {{{kText, "="}}, 0},
    };
    for (const auto& c : cases) {
        // The first case has no criteria, and calling front on an empty vector is undefined.
        SCOPED_TRACE(c.typed.empty() ? "empty" : c.typed.front().second);
        DBRequestSetPtr set;
        ASSERT_EQ(0, int(set.Reset(*mUser, mParents, kNewSerial)));
        {
            DBTransaction transaction;
            DBRequestCursor cursor(set, DBRow::MakeKey(KBegin));
            ASSERT_EQ(0, int(cursor.Create(transaction, nullptr, true)));
            for (const auto& [field, text] : c.typed) {
                const DBFieldSpec spec(mParents, Key5(field), 1);
                const DBField definition(*mUser, spec);
                DBData value;
                ASSERT_EQ(0, int(value.SetAsText(text, mUser->GetLocale(), definition.GetDataType())));
                // The override is passed so that PutData takes texts such as "<" and returns 0.
                // The error under test must come from the parse, not from typing.
                OverrideValidationErrors accept;
                ASSERT_EQ(0, int(cursor.PutData(transaction, value, spec, definition, &accept, false)));
            }
            ASSERT_EQ(0, int(transaction.Commit(nullptr, false, false)));
        }
        DBFind find;
        EXPECT_EQ(c.error, int(find.Parse(set)));
    }

    // Damaged bytes under a criterion's key end the parse with the read's error.
    DBRequestSetPtr set;
    ASSERT_EQ(0, int(set.Reset(*mUser, mParents, kNewSerial)));
    {
        DBTransaction transaction;
        DBRequestCursor cursor(set, DBRow::MakeKey(KBegin));
        ASSERT_EQ(0, int(cursor.Create(transaction, nullptr, true)));
        // The row position must be set up before GetRowPos is used below, since the bytes are put
        // straight into the request's row instead of going through PutData.
        ASSERT_EQ(0, int(cursor.SetupRowPos(false, false)));
        HBKey<15> key{std::in_place, 0};
        DBFieldSpec(mParents, Key5(kText), 1).GetFieldSpecKey(key);
        // Stored text is compressed with its bytes masked: a reserved tag, then a quote tag
        // cut short.
        const unsigned char damaged[] = {0x61 ^ 0x5A, 0x0C ^ 0x5A, 0x0E ^ 0x5A};
        ASSERT_TRUE(cursor.GetRowPos()->Put(key, damaged, sizeof damaged));
        ASSERT_EQ(0, int(transaction.Commit(nullptr, false, false)));
    }
    DBFind find;
    // Any error will do here; the test does not fix which code the damaged text gives.
    EXPECT_NE(0, int(find.Parse(set)));
}

// A global field typed in find mode takes the value itself; the request keeps no
// criterion for it, and the request shows the global's value.
TEST_F(TypedRequests, GlobalsTypedInFindModeChangeTheirValue) {
    Seed(kTableB, 101, {{kA, "1"}, {kRequired, "r"}});
    Relate3();
    DBRequestSetPtr set;
    ASSERT_EQ(0, int(set.Reset(*mUser, mChildren, kNewSerial)));
    const DBFieldSpec spec(mChildren, Key5(kGlobal), 1);
    const DBField global(*mUser, spec);
    // Makes sure the fixture's field really is global, as the rest of the test would otherwise
    // check an ordinary criterion.
    ASSERT_TRUE(global.IsGlobal());
    // The cursor is declared outside the transaction's block because it is read again after the
    // commit.
    DBRequestCursor cursor(set, DBRow::MakeKey(KBegin));
    {
        DBTransaction transaction;
        ASSERT_EQ(0, int(cursor.Create(transaction, nullptr, true)));
        DBData value;
        ASSERT_EQ(0, int(value.SetAsText(std::string("42"), mUser->GetLocale(), kDBNumber)));
        ASSERT_EQ(0, int(cursor.PutData(transaction, value, spec, global, nullptr, false)));
        ASSERT_EQ(0, int(transaction.Commit(nullptr, false, false)));
    }
    EXPECT_TRUE(cursor.IsEmpty());
    const DBRecordCursor globals(*mUser, mChildren, DBRow::MakeKey(KBegin));
    DBData stored, shown;
    ASSERT_EQ(0, int(globals.GetData(stored, spec, global, 0xFFFF, 0xFFFF)));
    ASSERT_EQ(0, int(cursor.GetData(shown, spec, global, 0xFFFF, 0xFFFF)));
    // The stored global and the value shown through the request must both read "42". The length is
    // asserted first, so the two character reads stay within the text.
    for (const DBData* value : {&stored, &shown}) {
        const TextBuffer& text = value->GetAsText().GetTextBuffer();
        ASSERT_EQ(2u, text.GetLength());
        EXPECT_EQ('4', text.GetChar(0));
        EXPECT_EQ('2', text.GetChar(1));
    }
}

// What a parse files for a phrase and for ideographs: a quoted phrase is one literal
// compared with full folding, the same words unquoted two criteria; in a field indexed in
// Japanese a criterion in kanji may stand inside a word, a Roman one begins a word.
TEST_F(TypedRequests, PhrasesAndIdeographs) {
    constexpr uint64_t kJapanese = 15;
    FieldTest::Definition japanese = Def(kDBText, 0, 0);
    japanese.mLanguage = Locale::kJapanese;
    StoreField(kJapanese, japanese, Key5(kTableA));
    Seed(kTableA, 1, {{kText, "apple pear"}});
    Relate3();
    // The find is handed in by reference because ASSERT needs a lambda without a return value. The
    // request set ends with the call, while the callers go on to read the find's criteria.
    auto parse = [&](uint64_t field, const std::u16string& criterion, DBFind& find) {
        DBRequestSetPtr set;
        ASSERT_EQ(0, int(set.Reset(*mUser, mParents, kNewSerial)));
        DBTransaction transaction;
        DBRequestCursor cursor(set, DBRow::MakeKey(KBegin));
        ASSERT_EQ(0, int(cursor.Create(transaction, nullptr, true)));
        const DBFieldSpec spec(mParents, Key5(field), 1);
        const DBField definition(*mUser, spec);
        DBData value;
        ASSERT_EQ(0, int(value.SetAsText(reinterpret_cast<const unsigned short*>(criterion.data()),
                                         criterion.size(), mUser->GetLocale(), kDBText)));
        ASSERT_EQ(0, int(cursor.PutData(transaction, value, spec, definition, nullptr, false)));
        ASSERT_EQ(0, int(transaction.Commit(nullptr, false, false)));
        ASSERT_EQ(0, int(find.Parse(set)));
    };
    // The criteria a find files, without the index prefilters put before patterns.
    auto criteria = [](const DBFind& find) {
        // These are borrowed pointers to finders that the find owns, so the find must outlive the
        // list.
        std::vector<const DBFinder*> kept;
        for (const auto& f : find.mFinders)
            if (!(f->mFlags & DBFinder::kPrefilter)) kept.push_back(f.get());
        return kept;
    };

    DBFind phrase;
    parse(kText, u"\"Apple PEAR\"", phrase);
    // The count is asserted before front is called, since an empty list has no first element. Ten
    // characters, 5 + 1 + 4, show that the quotation marks are not part of the literal.
    ASSERT_EQ(1u, criteria(phrase).size());
    const DBFinder& one = *criteria(phrase).front();
    EXPECT_EQ(DBFinder::kPatternMatch, one.mKind);
    ASSERT_EQ(1u, one.mOperands.size());
    EXPECT_TRUE(one.mOperands.front()->mFoldAll);
    EXPECT_EQ(10u, one.mOperands.front()->GetLength());

    DBFind words;
    parse(kText, u"Apple PEAR", words);
    EXPECT_EQ(2u, criteria(words).size());
    for (const DBFinder* f : criteria(words)) EXPECT_NE(DBFinder::kPatternMatch, f->mKind);

    DBFind kanji;
    parse(kJapanese, u"\u6771\u4eac", kanji);
    ASSERT_EQ(1u, criteria(kanji).size());
    const DBFinder& inside = *criteria(kanji).front();
    EXPECT_EQ(DBFinder::kPatternMatch, inside.mKind);
    // The pattern must open with an element for any characters, which is what lets the kanji stand
    // inside a word. The Roman word in the same field becomes a key range instead.
    ASSERT_FALSE(inside.mRegexTypes.empty());
    EXPECT_EQ(kRegexAnyChars, inside.mRegexTypes.front());

    DBFind roman;
    parse(kJapanese, u"Tokyo", roman);
    ASSERT_EQ(1u, criteria(roman).size());
    EXPECT_EQ(DBFinder::kKeyRange, criteria(roman).front()->mKind);
}

}  // namespace
}  // namespace Quarn::FindTest
