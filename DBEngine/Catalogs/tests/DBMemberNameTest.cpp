/*
 * Tests the rules for member names and the making of unique ones. The first half passes names
 * through the static checks and the cleaning of DBMemberName, with ICU's grapheme count as an
 * independent measure of length. The second half drives MakeName through small subclasses whose
 * IsUniqueName plays the catalog; most of them record the candidates, so that the order of tries
 * and the point of giving up can be checked along with the result. The catalog-backed maker runs
 * on scripted indexes, and the last test reads the default texts from a real resource file.
 */
#include "DBEngine/Catalogs/DBMemberName.h"

#include <gtest/gtest.h>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "DBEngine/Sessions/DBResource.h"
#include "DBEngine/Values/tests/ValueTestSupport.h"
#include "HBAM/File/tests/HBTestSupport.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Tree/HPageLayer.h"
#include "Support/Text/Unicode.h"
#include "Support/Text/UnicodeSupport.h"
#include "Support/Text/unistring.h"

namespace Quarn {
namespace {

using ValueTest::U;

// For messages.
std::string Utf8(const unistring& text) {
    // The comma expression runs the setup and then yields true; being a static local's
    // initializer, it runs once, at the first call, before the first conversion.
    static const bool ready = (unistring::SetupEncodingTable(), true);  // the runtime's start-up does this
    (void)ready;
    std::string out;
    text.ConvertToStdString(out, Unicode::kEncoding_UTF8);
    return out;
}

// Joins the piece to itself the given number of times; zero times gives an empty name.
unistring Repeat(const char16_t* piece, int times) {
    unistring text;
    for (int i = 0; i < times; ++i) text += U(piece);
    return text;
}

// Grapheme clusters by ICU's character break iterator, the outside reference.
int IcuGraphemes(const unistring& text) {
    UErrorCode status = U_ZERO_ERROR;
    // The root locale keeps the count independent of the language settings of the machine running
    // the test.
    std::unique_ptr<icu::BreakIterator> breaks(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and this function
    // returns an int.
    EXPECT_TRUE(U_SUCCESS(status));
    // The iterator reads this text during the loop, so it must stay alive until the count is done.
    // Its length is in 16-bit units, not graphemes.
    const icu::UnicodeString units(reinterpret_cast<const char16_t*>(text.data()), static_cast<int32_t>(text.size()));
    breaks->setText(units);
    int count = 0;
    // next() gives the end of each cluster and skips the boundary at 0, so the steps equal the
    // clusters: two times e with an accent has ends at 2 and 4 and counts 2.
    for (int32_t at = breaks->next(); at != icu::BreakIterator::DONE; at = breaks->next()) ++count;
    return count;
}

TEST(DBMemberName, CountsTheLengthInGraphemesAsIcuDoes) {
    // 100 and 101 graphemes of several shapes: every shape's extra units join the
    // grapheme before them, so the unit counts run far past the limit.
    const char16_t* pieces[] = {
        u"a",
        u"e\u0301",             // one combining mark
        u"o\u0308\u0323",       // two marks
        u"\u05E9\u05C1\u05B8",  // Hebrew letter with two points
        u"\u1100\u1161\u11A8",  // Hangul syllable from conjoining jamo
        u"\U0001F600",          // a surrogate pair
        u"\u6F22",              // an ideograph
    };
    for (const char16_t* piece : pieces) {
        // Stands on both sides of the limit of 100, with 1 and 150 as values well away from it.
        for (int times : {1, 99, 100, 101, 150}) {
            const unistring name = Repeat(piece, times);
            SCOPED_TRACE(Utf8(U(piece)) + " x " + std::to_string(times));
            // Checks the test's own premise: if copies of a piece joined with each other, the
            // repeat count would not be the grapheme count and the checks below would mean
            // nothing.
            ASSERT_EQ(IcuGraphemes(name), times);
            EXPECT_EQ(DBMemberName::IsValidNameLength(name), times <= 100);
            const DBError error = DBMemberName::BasicValidateName(name);
            EXPECT_EQ(error.Code(), times <= 100 ? 0 : 11);
        }
    }
}

// An over-long name and a control character both give code 11. What tells them apart is the count
// carried by the error: 100 for a length failure, which includes the empty name, and none for a
// control character.
TEST(DBMemberName, ValidatesTheBasicRules) {
    struct Row {
        unistring name;
        int code;
        bool countsLength;  // the failure carries the longest length
    };
    const Row rows[] = {
        {U(u""), 11, true},
        {U(u"a"), 0, false},
        {Repeat(u"a", 100), 0, false},
        {Repeat(u"a", 101), 11, true},
        {U(u"Invoices\t2024"), 11, false},
        {U(u"Line\nbreak"), 11, false},
        {U(u"\x1F"), 11, false},
        {U(u"Unit\x7F"), 0, false},          // DEL is no control below U+0020
        {U(u" leading"), 0, false},          // spaces are the kinds' warning, not a basic rule
        {U(u"Ka\u0308se"), 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Utf8(row.name));
        const DBError error = DBMemberName::BasicValidateName(row.name);
        EXPECT_EQ(error.Code(), row.code);
        ErrorCount count;
        // Retrieve answers whether the error carries a count at all, so mOrdinal is compared just
        // for the rows that expect one.
        EXPECT_EQ(count.Retrieve(error), row.countsLength);
        if (row.countsLength) {
            EXPECT_EQ(count.mOrdinal, 100);
        }
    }
}

TEST(DBMemberName, WarnsOfSpacesAroundTheName) {
    struct Row {
        unistring name;
        int code;
    };
    // No-break space and ideographic space count as spaces too. The empty name has no end to look
    // at and passes, while a lone space is reported.
    const Row rows[] = {
        {U(u"Name"), 0},           {U(u" Name"), 8200},       {U(u"Name "), 8200},
        {U(u"Two words"), 0},      {U(u"\u00A0Name"), 8200},  {U(u"Name\u3000"), 8200},
        {U(u""), 0},               {U(u" "), 8200},
    };
    for (const Row& row : rows) EXPECT_EQ(DBMemberName::NameHasLeadingTrailingSpaces(row.name).Code(), row.code) << Utf8(row.name);
    // 8200 is a warning that still lets the name be stored; 11 is a refusal.
    EXPECT_TRUE(DBMemberName::IsStorableName(8200));
    EXPECT_FALSE(DBMemberName::IsStorableName(11));
}

TEST(DBMemberName, CleansNamesFromOutsideSources) {
    // The resource file is closed: the built-in texts stand in.
    struct Row {
        unistring name;
        bool strip;
        unistring cleaned;
        int code;
    };
    // Each control character becomes one space, so the CR and LF of the third row leave two. Code
    // 11 reports that such characters were found; cutting to 100 graphemes or replacing an empty
    // name gives 0. Stripping also applies after the cut: 99 x and " tail" are cut to 99 x and a
    // space, and the space then goes.
    const Row rows[] = {
        {U(u"Sales\tQ1"), false, U(u"Sales Q1"), 11},
        {U(u" Sales\r\n"), true, U(u"Sales"), 11},
        {U(u" Sales\r\n"), false, U(u" Sales  "), 11},
        {U(u"   "), true, U(u"Untitled"), 0},
        {U(u"   "), false, U(u"   "), 0},
        {U(u""), false, U(u"Untitled"), 0},
        {U(u"\t"), true, U(u"Untitled"), 11},
        {Repeat(u"x", 150), false, Repeat(u"x", 100), 0},
        {Repeat(u"x", 99) + U(u" tail"), true, Repeat(u"x", 99), 0},   // no space left by the cut
        {Repeat(u"x", 99) + U(u" tail"), false, Repeat(u"x", 99) + U(u" "), 0},
        {Repeat(u"e\u0301", 101), false, Repeat(u"e\u0301", 100), 0},
        {Repeat(u"e\u0301", 100), false, Repeat(u"e\u0301", 100), 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Utf8(row.name));
        // A copy, because the cleaning edits the name in place and the row is const.
        unistring name = row.name;
        EXPECT_EQ(DBMemberName::CleanNameForConversion(name, row.strip).Code(), row.code);
        EXPECT_EQ(name, row.cleaned) << Utf8(name);
        // Whatever code came back, the cleaned name itself has to pass the basic rules.
        EXPECT_EQ(DBMemberName::BasicValidateName(name).Code(), 0);
    }
}

// A catalog's names as a set, answering case-insensitively as the name index does; it
// keeps every candidate it was asked about.
class ScriptedNames : public DBUniqueName {
public:
    ScriptedNames(uint16_t maxLength, std::vector<unistring> taken) : DBUniqueName(maxLength) {
        for (unistring& name : taken) {
            // Stored names and questions are lowered in the same way; otherwise "Report COPY"
            // would not be found when asked for in another spelling.
            name.Lowercase(0);
            mTaken.insert(name);
        }
    }
    bool IsUniqueName(const unistring& name) override {
        // Recorded before lowering, so the tests see the exact spelling that was offered.
        mAsked.push_back(name);
        unistring lowered = name;
        lowered.Lowercase(0);
        return mTaken.count(lowered) == 0;
    }
    std::set<unistring> mTaken;
    std::vector<unistring> mAsked;
};

TEST(DBUniqueName, MakesTheCandidatesInOrder) {
    struct Row {
        const char* what;
        unistring name;
        bool copy;
        bool truncate;
        uint16_t maxLength;
        std::vector<unistring> taken;
        std::vector<unistring> asked;  // every candidate, the last one accepted
    };
    // In "copy", the first copy has no number and the second gets 2 without a space. In "cut to
    // fit the number", the limit of 8 units leaves no room for " 2" after Untitled, so the stem
    // loses a unit at a time until "Untitl 2" fits. In "cut between graphemes", a cut at 3 units
    // would split the surrogate pair, so it falls back to 2. In "too long starts again",
    // "Quarterly 2" needs 11 units of 9, and without truncation the default name takes over.
    const Row rows[] = {
        {"free", U(u"Report"), false, false, 100, {}, {U(u"Report")}},
        {"plain", U(u"Report"), false, false, 100, {U(u"Report"), U(u"Report 2")}, {U(u"Report"), U(u"Report 2"), U(u"Report 3")}},
        {"numbered", U(u"Report 7"), false, false, 100, {U(u"Report 7")}, {U(u"Report 7"), U(u"Report 8")}},
        {"zero is no number", U(u"Report 0"), false, false, 100, {U(u"Report 0")}, {U(u"Report 0"), U(u"Report 0 2")}},
        {"letters after", U(u"Report 2a"), false, false, 100, {U(u"Report 2a")}, {U(u"Report 2a"), U(u"Report 2a 2")}},
        {"trailing space", U(u"Report "), false, false, 100, {U(u"Report ")}, {U(u"Report "), U(u"Report 2")}},
        {"full-width digit", U(u"Report \uFF13"), false, false, 100, {U(u"Report \uFF13")}, {U(u"Report \uFF13"), U(u"Report 4")}},
        {"other digits", U(u"Report \u0663"), false, false, 100, {U(u"Report \u0663")},
         {U(u"Report \u0663"), U(u"Report \u0663 2")}},
        {"copy", U(u"Report"), true, false, 100, {U(u"Report"), U(u"Report Copy")},
         {U(u"Report"), U(u"Report Copy"), U(u"Report Copy2")}},
        {"copy numbered", U(u"Report Copy7"), true, false, 100, {U(u"Report Copy7")}, {U(u"Report Copy7"), U(u"Report Copy8")}},
        {"copy in other case", U(u"Report COPY"), true, false, 100, {U(u"Report COPY")}, {U(u"Report COPY"), U(u"Report COPY2")}},
        {"cut first", U(u"ABCDEFGHIJ"), false, true, 5, {}, {U(u"ABCDE")}},
        {"cut to fit the number", U(u"Untitled"), false, true, 8, {U(u"Untitled"), U(u"Untitle"), U(u"Untitl")},
         {U(u"Untitled"), U(u"Untitle"), U(u"Untitl"), U(u"Untitl 2")}},
        {"cut between graphemes", U(u"ab\U0001F600"), false, true, 3, {}, {U(u"ab")}},
        {"too long starts again", U(u"Quarterly"), false, false, 9, {U(u"Quarterly")}, {U(u"Quarterly"), U(u"Untitled")}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ScriptedNames maker(row.maxLength, row.taken);
        unistring name = row.name;
        EXPECT_EQ(maker.MakeName(name, row.copy, row.truncate).Code(), 0);
        // Comparing the whole list fixes the order and the number of questions, so a maker that
        // asks twice or goes on after a free name fails.
        EXPECT_EQ(maker.mAsked, row.asked);
        EXPECT_EQ(name, row.asked.back()) << Utf8(name);
    }
}

TEST(DBUniqueName, ReadsTrailingNumbersUpToTheSixtyFourBitEdge) {
    // The successor of the number must be a signed 64-bit number; a longer run of digits
    // is part of the name. Above 32 bits nothing wraps.
    struct Row {
        const char16_t* taken;
        const char16_t* next;
    };
    // 9223372036854775807 is the largest signed 64-bit number: the value just below it can still
    // count up to it, but it has no successor itself and gets " 2" like plain text. The last row
    // shows that the value decides and not the number of digits: the zeros before 9 are dropped
    // and 10 follows.
    const Row rows[] = {
        {u"N 4294967295", u"N 4294967296"},
        {u"N 4294967296", u"N 4294967297"},
        {u"N 9223372036854775806", u"N 9223372036854775807"},
        {u"N 9223372036854775807", u"N 9223372036854775807 2"},
        {u"N 18446744073709551615", u"N 18446744073709551615 2"},
        {u"N 18446744073709551616", u"N 18446744073709551616 2"},
        {u"N 99999999999999999999999999", u"N 99999999999999999999999999 2"},
        {u"N 0000000000000000000000000009", u"N 10"},
    };
    for (const Row& row : rows) {
        ScriptedNames maker(100, {U(row.taken)});
        unistring name = U(row.taken);
        EXPECT_EQ(maker.MakeName(name, false, false).Code(), 0);
        EXPECT_EQ(name, U(row.next)) << Utf8(name);
    }
}

TEST(DBUniqueName, NumbersAShorterStemAfterAHundredTries) {
    // Every name starting with the stem is taken.
    class Crowded : public DBUniqueName {
    public:
        bool IsUniqueName(const unistring& name) override {
            ++mAsked;
            // Refuses longer names with this start as well, so no number after the full stem can
            // help; the maker must shorten the stem to get out.
            return !name.starts_with(U(u"Report"));
        }
        int mAsked = 0;
    } maker;
    unistring name = U(u"Report");
    EXPECT_EQ(maker.MakeName(name, false, false).Code(), 0);
    // The stem shrinks to Rep and the counting goes on from 100 instead of starting again at 2.
    EXPECT_EQ(Utf8(name), "Rep101");
    EXPECT_EQ(maker.mAsked, 101);  // Report, Report 2 ... Report 100, Rep101
}

TEST(DBUniqueName, GivesUpAfterAThousandCandidatesWhenEveryNameIsTaken) {
    // Refuses every name, which leaves the maker's own limit as the way for MakeName to end.
    class Full : public DBUniqueName {
    public:
        using DBUniqueName::DBUniqueName;
        bool IsUniqueName(const unistring& name) override {
            mAsked.push_back(name);
            return false;
        }
        std::vector<unistring> mAsked;
    };
    struct Row {
        unistring name;
        bool copy;
        bool truncate;
        uint16_t maxLength;
    };
    // Several limits leave little or no room: "Report 2" has 8 units and the limit is 7 in one
    // row, others allow 1 or 0, and one row starts from an empty name.
    const Row rows[] = {
        {U(u"Report"), false, false, 100}, {U(u"Report"), true, false, 100}, {U(u"Report"), false, true, 100},
        {U(u"Report"), true, true, 100},   {Repeat(u"x", 100), false, true, 100}, {U(u"Report"), false, false, 7},
        {U(u"Report"), false, true, 1},    {U(u"Report"), true, true, 0},          {U(u""), false, false, 100},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Utf8(row.name) + (row.copy ? " copy" : "") + (row.truncate ? " truncate" : "") + " max " +
                     std::to_string(row.maxLength));
        Full maker(row.maxLength);
        unistring name = row.name;
        // Code 12 means that no unique name was found, unlike the 11 for an invalid one.
        EXPECT_EQ(maker.MakeName(name, row.copy, row.truncate).Code(), 12);
        EXPECT_EQ(name, row.name);  // the caller's name is left as given
        ASSERT_LE(maker.mAsked.size(), size_t(DBUniqueName::kMaxCandidates));
        // Past the caller's own name, only valid names within the limit were offered.
        for (size_t i = 1; i < maker.mAsked.size(); ++i) {
            // The basic rules count graphemes up to 100, the maker's limit counts units, so both
            // are checked. With a limit of 0 no name can meet both, and nothing may follow the
            // first candidate.
            EXPECT_EQ(DBMemberName::BasicValidateName(maker.mAsked[i]).Code(), 0) << Utf8(maker.mAsked[i]);
            EXPECT_LE(maker.mAsked[i].size(), row.maxLength);
        }
    }
}

// A name index answering for one member key; it records the keys it was given.
struct ScriptedIndex {
    bool IsNameUnique(const unistring& name, const HBAbstractKey& except) {
        mExcepts.push_back(except == KNull ? 0 : except == mOwnerKey ? 1 : 2);
        // The name is taken unless the caller excludes its owner, which is how a member may keep
        // the name it already has.
        return name != mName || except == mOwnerKey;
    }
    unistring mName;
    // Written as stored bytes: count 2, step size 1, value 0x42.
    HBKey<3> mOwnerKey{std::in_place, 2, 1, 0x42};
    std::vector<int> mExcepts;  // 0 KNull, 1 the owner, 2 another
};

TEST(DBCatalogUniqueName, AsksTheFirstIndexThenTheSecondWithTheirExceptKeys) {
    ScriptedIndex tables, occurrences;
    tables.mName = U(u"Orders");
    occurrences.mName = U(u"Orders 2");
    // Differs from mOwnerKey in its last byte, so it excuses nothing and is recorded as 2.
    const HBKey<3> other(std::in_place, 2, 1, 0x43);

    DBCatalogUniqueNameOf<ScriptedIndex> maker;
    maker.mNameList1 = &tables;
    maker.mNameList2 = &occurrences;
    maker.mExceptKey1 = &other;  // the second index gets no key: KNull
    unistring name = U(u"Orders");
    EXPECT_EQ(maker.MakeName(name, false, false).Code(), 0);
    EXPECT_EQ(Utf8(name), "Orders 3");
    // Orders: refused by the first; Orders 2: by the second; Orders 3: both asked.
    EXPECT_EQ(tables.mExcepts, (std::vector<int>{2, 2, 2}));
    // Two entries against three, because the second index is not asked about a name the first has
    // refused: "Orders" never reaches it.
    EXPECT_EQ(occurrences.mExcepts, (std::vector<int>{0, 0}));

    // A member keeps its own name; without lists every name is free.
    maker.mExceptKey1 = &tables.mOwnerKey;
    maker.mNameList2 = nullptr;
    // Set again, since the first MakeName changed the variable to "Orders 3".
    name = U(u"Orders");
    EXPECT_EQ(maker.MakeName(name, false, false).Code(), 0);
    EXPECT_EQ(Utf8(name), "Orders");
    maker.mNameList1 = nullptr;
    EXPECT_TRUE(maker.IsUniqueName(U(u"Orders")));
}

class DBMemberNameTexts : public HBTest::EngineTest {
protected:
    void SetUp() override {
        unistring::SetupEncodingTable();
        HBTest::EngineTest::SetUp();
        HPageLayer::Install();
    }
    void TearDown() override {
        // Closed before the engine goes down. TearDown also runs after a failed assertion, so
        // tests that rely on the built-in texts do not find the file still open.
        DBResource::CloseResource();
        HBTest::EngineTest::TearDown();
    }
};

TEST_F(DBMemberNameTexts, TakesTheTextsFromTheResourceFile) {
    UniversalPath path;
    unistring file;
    file.ConvertFromPlatformString(QX_STRS_FILE);
    path.SetCommandLineFormat(file);
    // Fatal, because with the file closed the built-in texts would answer and could pass some of
    // the checks below without the file being read.
    ASSERT_TRUE(DBResource::OpenResource(path));
    EXPECT_EQ(DBMemberName::GetCopySeparator(), DBResource::GetResourceString(129, 94, 1));
    EXPECT_EQ(Utf8(DBMemberName::GetCopySeparator()), " Copy");
    EXPECT_EQ(Utf8(DBMemberName::GetNewMemberName()), "Untitled");
    EXPECT_EQ(Utf8(DBMemberName::GetEmptyNameReplacement()), "Untitled");

    class Taken : public DBUniqueName {
    public:
        // Both the name and its first copy are taken, so the separator read from the file has to
        // appear with the number 2.
        bool IsUniqueName(const unistring& name) override { return name != U(u"Budget") && name != U(u"Budget Copy"); }
    } maker;
    unistring name = U(u"Budget");
    EXPECT_EQ(maker.MakeName(name, true, false).Code(), 0);
    EXPECT_EQ(Utf8(name), "Budget Copy2");
}

}  // namespace
}  // namespace Quarn
