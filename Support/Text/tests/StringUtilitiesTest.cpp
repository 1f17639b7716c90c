/*
 * Checks string helpers against tables of inputs and expected results: parameter substitution,
 * mnemonic removal, URL escaping and the ASCII letter and digit test. Table text enters through U
 * as a unistring, and unistring results come back through S for comparison. The encodings are set
 * up once, before the first test runs.
 */
#include "Support/Text/StringUtilities.h"

#include <gtest/gtest.h>

#include "Support/Text/UnicodeSupport.h"

using namespace Quarn;

namespace {

// Only the pointer type changes, since both unit types are 16 bits wide here; the size is passed,
// so no terminator is needed.
unistring U(const std::u16string& s) { return unistring(reinterpret_cast<const unsigned short*>(s.data()), s.size()); }

std::u16string S(const unistring& s) { return std::u16string(reinterpret_cast<const char16_t*>(s.data()), s.size()); }

struct Setup : ::testing::Environment {
    void SetUp() override { Unicode::SetupEncodings(); }
};
// Registering during static initialization makes SetUp run before the tests; googletest owns the
// object, so it must not be deleted here.
const auto* const kSetup = ::testing::AddGlobalTestEnvironment(new Setup);

}  // namespace

TEST(ParamText, FillsNumberedPlaceholders) {
    struct Case { std::u16string text, p0, p1, result; bool filled; };
    const Case cases[] = {
        {u"File \uE0050 is locked by \uE0051", u"a", u"Bob", u"File a is locked by Bob", true},
        {u"File \x7F" u"0 is locked by \x7F" u"1", u"a", u"Bob", u"File a is locked by Bob", true},
        {u"no placeholder", u"a", u"b", u"no placeholder", false},
        {u"x\uE0059", u"a", u"b", u"x\uE0059", false},
        {u"\uE0050", u"\uE0050", u"", u"\uE0050", true},      // replaced once, not again
        {u"\uE0050", u"\uE0051", u"B", u"B", true},           // a later placeholder inside p0
        {u"\x7F" u"9 \uE0050", u"\x7F", u"", u"\uE0059 \uE005", true},  // DEL everywhere becomes U+E005
        {u"\uE0051\uE0051", u"", u"ab", u"abab", true},
    };
    for (const Case& c : cases) {
        unistring text = U(c.text);
        EXPECT_EQ(Unicode::ParamText(text, U(c.p0), U(c.p1), unistring(), unistring()), c.filled);
        EXPECT_EQ(S(text), c.result);
    }
}

TEST(CleanupString, RemovesMnemonicMarkers) {
    struct Case { std::u16string in; int options; std::u16string out; };
    // With option 1 a doubled ampersand leaves one: in &&&x the first two give & and the third is
    // dropped as the marker of x.
    const Case cases[] = {
        {u"Save (&S)", 0, u"Save "}, {u"Save (&S)", 3, u"Save "}, {u"R&&D", 0, u"RD"},
        {u"R&&D", 1, u"R&D"},        {u"&File", 1, u"File"},      {u"a&", 1, u"a"},
        {u"x(&ab)", 0, u"x(ab)"},    {u"x(&ab)", 1, u"x(ab)"},    {u"&&&x", 1, u"&x"},
        {u"plain", 1, u"plain"},
    };
    for (const Case& c : cases) {
        unistring s = U(c.in);
        s.CleanupString(c.options);
        EXPECT_EQ(S(s), c.out) << std::string(c.in.begin(), c.in.end()) << " options " << c.options;
    }
}

TEST(ConvertToUTF8URL, EscapesAllButTheUnreservedMarks) {
    struct Case { std::u16string in; const char* out; };
    const Case cases[] = {
        {u"a b/\u00E9", "a%20b%2F%C3%A9"}, {u"x:y(1)", "x:y(1)"}, {u"-_.!~*'", "-_.!~*'"},
        {u"100%", "100%25"},              {u"", ""},              {u"\U0001F600", "%F0%9F%98%80"},
    };
    for (const Case& c : cases) {
        // The stale text shows that the output is replaced, even when the input is empty.
        std::string out = "stale";
        EXPECT_TRUE(U(c.in).ConvertToUTF8URL(out));
        EXPECT_EQ(out, c.out);
    }
}

TEST(GetAsWebViewerURL, KeepsFragmentAndParameterMarksWhereTheyMeanThem) {
    struct Case { std::u16string in, out; };
    // A # stays before a letter but is escaped before a digit or at the end; an & stays between
    // letters but is escaped before a space or tab.
    const Case cases[] = {
        {u"dir/a b?x=1", u"dir/a%20b?x=1"}, {u"#12", u"%2312"}, {u"#top", u"#top"},
        {u"a & b", u"a%20%26%20b"},        {u"a&b", u"a&b"},   {u"end#", u"end%23"},
        {u"100%", u"100%25"},              {u"caf\u00E9", u"caf%C3%A9"}, {u"a&\tb", u"a%26%09b"},
    };
    for (const Case& c : cases) EXPECT_EQ(S(U(c.in).GetAsWebViewerURL()), c.out);
}

TEST(ASCIIAlphaNumeric, AcceptsOnlyAsciiLettersAndDigits) {
    EXPECT_EQ(int(Unicode::ASCIIAlphaNumeric(unistring())), 0);
    EXPECT_EQ(int(Unicode::ASCIIAlphaNumeric(U(u"Ab09"))), 0);
    EXPECT_EQ(int(Unicode::ASCIIAlphaNumeric(U(u"a_b"))), 19);
    EXPECT_EQ(int(Unicode::ASCIIAlphaNumeric(U(u"\u00E9"))), 19);
}
