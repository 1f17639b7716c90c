// The criterion language cut into (operator, operand) pairs: one table of the edge cases,
// the errors, the relaxed marks and the space-separated thousands.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DBEngine/Find/DBFindParser.h"
#include "DBEngine/Values/DBData.h"
#include "Support/Locale/International.h"
#include "Support/Locale/Locale.h"
#include "Support/Text/Text.h"
#include "Support/Text/unistring.h"

namespace Quarn {
namespace {

// Feeds criterion strings to the parser and compares what it cut with one flat string, so no
// search takes place. The recording subclass overrides the parser's callback and adds a log entry
// for each pair it receives. A test builds a Text and a Locale, hands both to the recorder with a
// field type, and reads the log and the error after the parse. Texts come back as u16string so
// that they can be compared with literals. One test skips the parse and changes the caller's text
// through the parser.
std::u16string U16(const Text& t) {
    std::u16string s;
    for (unsigned long i = 0; i < t.GetLength(); ++i) s += char16_t(t.GetTextBuffer().GetChar(i));
    return s;
}

class Recorder : public DBFindParser {
public:
    using DBFindParser::DBFindParser;
    // Returning 0 lets the parse go on to the next pair. The two position arguments are left as
    // they came, so the parser's own cutting decides where the next pair starts.
    DBError Process(const Text& operand, unsigned long, Opcode op, bool relaxed, unsigned long&,
                    unsigned long&) const override {
        // Writes the opcode as two digits, so 8 becomes 08 and 18 stays 18. This holds for opcodes
        // below 100.
        std::u16string entry = std::u16string(u"") + char16_t(u'0' + op / 10) + char16_t(u'0' + op % 10);
        if (relaxed) entry += u"~";
        entry += u":" + U16(operand);
        // An entry is never empty, so an empty log means that Process was not called.
        if (!mLog.empty()) mLog += u"|";
        mLog += entry;
        return 0;
    }
    // Mutable because the overridden Process is const.
    mutable std::u16string mLog;
};

struct Case {
    const char16_t* criterion;
    DBDataType type;
    int error;
    // Independent of the error: "<" expects 508 and still logs 03 with an empty operand, while "x"
    // on a container expects 508 with nothing logged.
    const char16_t* log;  // opcode (two digits), "~" when relaxed, ":" and the operand; "|" between
};

TEST(DBFindParser, CutsCriteriaIntoOperatorsAndOperands) {
    const Case cases[] = {
        {u"=", kDBText, 0, u"14:"},
        {u"==", kDBText, 0, u"19:"},
        {u"==abc", kDBText, 0, u"02:abc"},
        {u"== abc", kDBText, 0, u"02: abc"},
        {u"=abc", kDBText, 0, u"01:abc"},
        {u"= abc", kDBText, 0, u"14:|18:abc"},
        {u"10...20", kDBNumber, 0, u"08:10|09:20"},
        {u"...20", kDBNumber, 0, u"10:|09:20"},
        {u"10...", kDBNumber, 0, u"08:10|11:"},
        {u"10 ...20", kDBNumber, 0, u"08:10|09:20"},
        {u"10  ...20", kDBNumber, 0, u"18:10|10:|09:20"},
        {u"1.5", kDBNumber, 0, u"01:1.5"},
        {u"1..5", kDBNumber, 0, u"08:1|09:5"},
        {u"1\u20265", kDBNumber, 0, u"08:1|09:5"},
        {u"abc", kDBNumber, 0, u"01:abc"},
        {u"abc", kDBText, 0, u"18:abc"},
        {u"<", kDBNumber, 508, u"03:"},
        {u"<=5", kDBNumber, 0, u"04:5"},
        {u"\u22645", kDBNumber, 0, u"04:5"},
        {u"\u2265 5", kDBNumber, 0, u"06:5"},
        {u">5 <9", kDBNumber, 0, u"05:5|03:9"},
        {u"abc ?", kDBText, 508, u"18:abc"},
        {u"?", kDBText, 0, u"16:"},
        {u"? ", kDBNumber, 0, u"16:"},
        {u"!", kDBText, 0, u"12:"},
        {u"~abc", kDBText, 0, u"18~:abc"},
        {u"~=abc", kDBText, 0, u"01~:abc"},
        {u"~==abc", kDBText, 0, u"02~:abc"},
        {u"\"a<b=c\" d", kDBText, 0, u"18:\"a<b=c\"|18:d"},
        {u"\"a\\\"b\"", kDBText, 0, u"18:\"a\"b\""},
        {u"\"ab\\", kDBText, 0, u"18:\"ab"},
        {u"a\\<b", kDBText, 0, u"18:a<b"},
        {u"\uFF1D\uFF1Eabc", kDBText, 0, u"14:|05:abc"},
        {u"\uFF1Cabc", kDBText, 0, u"03:abc"},
        {u"ab\u3000cd", kDBText, 0, u"18:ab|18:cd"},
        {u"a?b", kDBText, 0, u"18:a?b"},
        {u"", kDBText, 0, u""},
        {u"x", kDBContainer, 508, u""},
        {u"~", kDBText, 0, u""},
    };
    const Locale english(Locale::kEnglish);
    for (const Case& c : cases) {
        std::u16string s = c.criterion;
        // The length is passed along, so the text does not depend on a terminator.
        Text text(unistring(reinterpret_cast<const unsigned short*>(s.data()), s.size()));
        Recorder parser(text, english, c.type);
        const DBError error = parser.ParsePredicate();
        // The message narrows each unit to one byte, so U+2026 prints as "&". This touches the
        // failure text alone.
        EXPECT_EQ(int(error), c.error) << std::string(s.begin(), s.end());
        EXPECT_EQ(parser.mLog, std::u16string(c.log)) << std::string(s.begin(), s.end());
    }
}

TEST(DBFindParser, KeepsSpaceThousandsInOneNumberOperand) {
    // A locale whose thousands separator is a space keeps "1 234" whole on a number field;
    // others cut it in two, and text fields always do.
    Locale::Type spaceLocale = Locale::Type(0), otherLocale = Locale::kEnglish;
    for (Locale::Type t : {Locale::kFrench, Locale::kSwedish, Locale::kRussian, Locale::kCzech, Locale::kPolish}) {
        const unsigned short sep = Locale(t)->GetThousandsSeparator();
        // Plain, no-break and narrow no-break space all qualify, though the criterion below is
        // typed with a plain space.
        if (sep == 0x20 || sep == 0xA0 || sep == 0x202F) {
            spaceLocale = t;
            break;
        }
    }
    // Type(0) doubles as "none found", and the assertion ends the test before the cases could run
    // with it.
    ASSERT_NE(spaceLocale, Locale::Type(0)) << "no locale with a space as thousands separator";
    struct {
        Locale::Type locale;
        DBDataType type;
        const char16_t* log;
    } cases[] = {
        {spaceLocale, kDBNumber, u"01:1 234"},
        {spaceLocale, kDBText, u"18:1|18:234"},
        {otherLocale, kDBNumber, u"18:1|01:234"},
    };
    for (const auto& c : cases) {
        const Locale locale(c.locale);
        Text text(unistring(L"1 234"));
        Recorder parser(text, locale, c.type);
        EXPECT_EQ(int(parser.ParsePredicate()), 0);
        EXPECT_EQ(parser.mLog, std::u16string(c.log)) << int(c.locale) << " " << int(c.type);
    }
}

TEST(DBFindParser, RefusesOverlongCriteriaAndSubstitutesInPlace) {
    const Locale english(Locale::kEnglish);
    // One character over the limit. The empty log below shows that the refusal comes before the
    // first pair is cut.
    Text longText(unistring(DBFindParser::kMaxCriterionLength + 1, 'a'));
    Recorder tooLong(longText, english, kDBText);
    EXPECT_EQ(int(tooLong.ParsePredicate()), 508);
    EXPECT_EQ(tooLong.mLog, u"");

    Text text(unistring(L"abc def"));
    Recorder parser(text, english, kDBText);
    Text replacement(unistring(L"XYZW"));
    // Replacing the three characters from 0 to 3 with four moves both later positions by one: 3
    // becomes 4 and 7 becomes 8.
    unsigned long next = 3, end = 7;
    EXPECT_EQ(int(parser.Substitute(replacement, 0, 3, next, end)), 0);
    EXPECT_EQ(next, 4u);
    EXPECT_EQ(end, 8u);
    // The parser edits the caller's Text, not a copy of it.
    EXPECT_EQ(U16(text), u"XYZW def");
}

}  // namespace
}  // namespace Quarn
