/*
 * Checks a scanner that walks a text for bracketed merge fields, doubled characters and tabs,
 * reports each one by type and position, and can replace it in place. Each scanner is built over a
 * Text and edits that same Text, so results are read back from the Text and not from the scanner.
 * A symbol must be made current by a successful scan before it can be read or replaced, and a
 * replacement uses it up. Tables of fixed cases come first, then key parsing, random texts, and
 * last the conversion of a stored key, which needs the store fixture and an opened string
 * resource.
 */
#include "QXLayout/Formatting/TextSymbolSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Sessions/DBResource.h"
#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "QXLayout/tests/LayoutStoreSupport.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Text/Text.h"
#include "Support/Text/unistring.h"

namespace Quarn {
namespace {

using Scanner = QXTextSymbolScanner;

// The size is passed along, so control characters inside a literal survive and nothing depends on
// a terminator.
unistring U(const std::u16string& s) { return unistring(reinterpret_cast<const unsigned short*>(s.data()), s.size()); }
// Reads the whole buffer back. A failed read marks the test as failed but does not stop it.
std::u16string S(const Text& t) {
    unistring u;
    EXPECT_EQ(t.GetTextBuffer().Get(u, 0, t.GetLength()), 0);
    return std::u16string(reinterpret_cast<const char16_t*>(u.data()), u.size());
}

// Both positions are inclusive: in "a//b" the symbol is 1 to 2, and a tab has start equal to end.
struct Found {
    int type;
    uint32_t start, end;
    bool operator==(const Found&) const = default;
};
// GoogleTest finds this by argument-dependent lookup and prints readable triples instead of raw
// bytes when a comparison fails.
void PrintTo(const Found& f, std::ostream* os) { *os << "{" << f.type << "," << f.start << "," << f.end << "}"; }

// The size test stops a scanner that never moves on: at most one symbol more than the text has
// characters is collected, so such a fault shows as a failed comparison and not as a hang.
std::vector<Found> ScanAll(const std::u16string& s) {
    Text text(U(s));
    Scanner scanner(text);
    std::vector<Found> out;
    while (scanner.GetNextSymbol() && out.size() <= s.size())
        out.push_back({scanner.GetSymbolType(), scanner.GetSymbolStart(), scanner.GetSymbolEnd()});
    return out;
}

// The types in the table are 0 for a tab, 1 for "//", 2 for "::", 3 for "||", 4 for "##", 5 for
// "@@", 6 for a merge field, 7 for a tokenized field and 8 for a variable. After a field the scan
// goes on inside it, which is why "<<a<<b>>" gives two fields that share the end 7.
TEST(QXTextSymbolScanner, FindsAndTypesEachPlaceholder) {
    const struct {
        std::u16string text;
        std::vector<Found> found;
    } cases[] = {
        {u"", {}},
        {u"http://host", {}},                      // "//" after ":" is no date
        {u"a//b", {{1, 1, 2}}},
        {u"<<a::b>>", {{6, 0, 7}, {2, 3, 4}}},     // the field, then the "::" its name holds
        {u"<<$name>>", {{8, 0, 8}}},
        {u"<<>>", {{6, 0, 3}}},
        {u"x<<abc", {}},                           // no ">>": the scan ends
        {u"## <<abc", {{4, 0, 1}}},
        {u"###", {{4, 0, 1}}},
        {u"\t", {{0, 0, 0}}},
        {u"\t\t", {{0, 1, 1}}},                    // of two tabs only the second
        {u"a>>::", {{2, 3, 4}}},                   // ">>" outside a field is stepped over
        {u"||@@", {{3, 0, 1}, {5, 2, 3}}},
        {u"aa==", {}},                             // other doubled characters are none
        {u"<<a\tb>>", {{6, 0, 6}, {0, 3, 3}}},     // a tab inside a field does not hide its end
        {u"<<\u0001\u0001x05>>", {{7, 0, 8}}},
        {u"<<a<<b>>", {{6, 0, 7}, {6, 3, 7}}},
    };
    for (const auto& c : cases) EXPECT_EQ(ScanAll(c.text), c.found) << std::string(c.text.begin(), c.text.end());
}

TEST(QXTextSymbolScanner, ReadsVariablesAndStepsByType) {
    Text text(U(u"## <<$total>> <<Name>> ::"));
    Scanner scanner(text);
    // Symbols of other types are passed over, here the leading "##". The name read below keeps its
    // dollar sign but not the brackets.
    ASSERT_TRUE(scanner.GetNextSymbolType(Scanner::kMergeVariable));
    unistring name;
    ASSERT_TRUE(scanner.GetMergeVariable(name));
    EXPECT_EQ(name, U(u"$total"));
    // Skips "<<Name>>", which fills positions 14 to 21, and stops at the "::" that starts at 23.
    ASSERT_TRUE(scanner.GetNextSymbolType(Scanner::kTime));
    EXPECT_EQ(scanner.GetSymbolStart(), 23u);
    EXPECT_FALSE(scanner.GetNextSymbolType(Scanner::kTime));
    EXPECT_FALSE(scanner.GetMergeVariable(name));  // none current
}

// A value replaces only what stands between the brackets, while an empty value takes the brackets
// away too. With a value the scan stands on the second closing bracket: for "Bob" that is start 5,
// plus 2 brackets, plus 3 characters, plus 1, so 11. With an empty value it stays at the start, 5.
TEST(QXTextSymbolScanner, ReplacesMergeFieldsAndResumesAfterTheNewText) {
    const struct {
        std::u16string text, with, result;
        uint32_t scan;
    } cases[] = {
        {u"Dear <<Name>>!", u"Bob", u"Dear <<Bob>>!", 11},
        {u"Dear <<Name>>!", u"", u"Dear !", 5},
        {u"<<a>>", u"<<x>>", u"<<<<x>>>>", 8},
        {u"<<>>", u"v", u"<<v>>", 4},
    };
    for (const auto& c : cases) {
        Text text(U(c.text));
        Scanner scanner(text);
        ASSERT_TRUE(scanner.GetNextSymbol());
        EXPECT_TRUE(scanner.ReplaceMergeField(U(c.with)));
        EXPECT_EQ(S(text), c.result);
        EXPECT_EQ(scanner.GetScanPos(), c.scan);
        // The replacement uses up the current symbol, so another one without a new scan must be
        // refused, as the last check of the loop shows.
        EXPECT_FALSE(scanner.HaveSymbol());
        EXPECT_FALSE(scanner.GetNextSymbol());  // what was inserted is not scanned again
        EXPECT_FALSE(scanner.ReplaceMergeField(U(u"z")));
    }
    // A doubled-character symbol has no inside to replace.
    Text text(U(u"a::b"));
    Scanner scanner(text);
    ASSERT_TRUE(scanner.GetNextSymbol());
    EXPECT_FALSE(scanner.ReplaceMergeField(U(u"z")));
    EXPECT_EQ(S(text), u"a::b");
}

// Unlike ReplaceMergeField, this replaces the whole symbol, brackets included. An empty value also
// takes the return after the symbol, but only if the symbol filled its line; in "a\r##" no return
// follows, so the one before it stays.
TEST(QXTextSymbolScanner, ReplacesSymbolsTakingTheReturnOfALineTheyFill) {
    const struct {
        std::u16string text, with, result;
    } cases[] = {
        {u"a\r##\rb", u"", u"a\rb"},
        {u"##\rb", u"", u"b"},
        {u"a##\rb", u"", u"a\rb"},      // not alone on its line
        {u"a\r##\rb", u"7", u"a\r7\rb"},  // a value keeps the line
        {u"a\r##", u"", u"a\r"},
        {u"<<f>>\rx", u"", u"x"},
    };
    for (const auto& c : cases) {
        Text text(U(c.text));
        Scanner scanner(text);
        ASSERT_TRUE(scanner.GetNextSymbol());
        EXPECT_TRUE(scanner.ReplaceSymbolText(U(c.with)));
        EXPECT_EQ(S(text), c.result);
        // The start can still be read after the replacement. In the first case it is 2 and nothing
        // was inserted, so the scan goes on at the "b".
        EXPECT_EQ(scanner.GetScanPos(), scanner.GetSymbolStart() + c.with.size());
    }
    Text text(U(u"x@@y"));
    Scanner scanner(text);
    ASSERT_TRUE(scanner.GetNextSymbol());
    // The overload that takes a Text follows the same rule: the second call finds no current
    // symbol and fails.
    const Text styled(U(u"12"));
    EXPECT_TRUE(scanner.ReplaceSymbolText(styled));
    EXPECT_EQ(S(text), u"x12y");
    EXPECT_FALSE(scanner.ReplaceSymbolText(styled));
}

// The key text is made from a real field spec, so the test checks the round trip without fixing
// the digits. Either character after the first U+0001 must give a tokenized field.
TEST(QXTextSymbolScanner, ReadsTheFieldOfATokenizedMergeField) {
    const DBFieldSpec spec(HBSerialKey<5>(0x81), HBSerialKey<5>(0x1234), 3);
    HBKey<15> packed;
    spec.GetFieldSpecKey(packed);
    unistring keyText;
    packed.InternalKeyToText(keyText);
    for (const char16_t flag : {u'\u0001', u'x'}) {
        std::u16string s = u"<<\u0001";
        s += flag;
        s += u"?";
        s += std::u16string(reinterpret_cast<const char16_t*>(keyText.data()), keyText.size());
        s += u">>";
        Text text(U(s));
        Scanner scanner(text);
        ASSERT_TRUE(scanner.GetNextSymbol());
        ASSERT_EQ(scanner.GetSymbolType(), Scanner::kTokenizedMergeField);
        DBFieldSpec read;
        ASSERT_TRUE(scanner.GetTokenizedMergeFieldSpec(read));
        EXPECT_EQ(read, spec);
    }
    // Too short, not hexadecimal, a key longer than a field spec holds, no tokenized field.
    for (const std::u16string s : {u"<<\u0001\u0001?5>>", u"<<\u0001\u0001?5g>>", u"<<\u0001\u0001?>>",
                                   u"<<\u0001\u0001?00.0102030405060708090A0B0C0D>>", u"<<name>>", u"::"}) {
        Text text(U(s));
        Scanner scanner(text);
        // Each of these texts still holds a symbol; it is the reading of the field that has to
        // fail.
        ASSERT_TRUE(scanner.GetNextSymbol());
        DBFieldSpec read;
        EXPECT_FALSE(scanner.GetTokenizedMergeFieldSpec(read));
        // A failed read must not hand out part of a key, so the spec still equals a default one.
        EXPECT_EQ(read, DBFieldSpec());
    }
}

// The first output byte counts all that follow, and each sub-key carries its own count: "05.1ff"
// gives 5, then 1 and 05, then 2 and 01 FF. An odd number of digits gets a leading zero. A period
// and U+E000 both separate sub-keys, and a separator at the end adds none.
TEST(QXTextSymbolScanner, ParsesKeyTextsByteForByte) {
    const struct {
        std::u16string text;
        bool ok;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {u"", true, {0}},
        {u"812C", true, {3, 2, 0x81, 0x2C}},
        {u"05.1ff", true, {5, 1, 0x05, 2, 0x01, 0xFF}},
        {u"05\uE00001", true, {4, 1, 0x05, 1, 0x01}},
        {u"05.", true, {2, 1, 0x05}},
        {u"x1", false, {}},
        {u"0102030405060708090A0B0C0D0E", true, {15, 14, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
        {u"0102030405060708090A0B0C0D0E0F", false, {}},
    };
    for (const auto& c : cases) {
        // Sixteen bytes are just enough for 14 key bytes and two counts; the case with 15 key
        // bytes would need 17 and is refused.
        unsigned char bytes[16] = {};
        const bool ok = ParseFieldKeyText(reinterpret_cast<const unsigned short*>(c.text.data()), c.text.size(), bytes, 16);
        EXPECT_EQ(ok, c.ok) << std::string(c.text.begin(), c.text.end());
        // The bytes are compared only on success, since a failed parse promises nothing about the
        // buffer.
        if (ok && c.ok) {
            EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + c.bytes.size()), c.bytes);
        }
    }
    std::u16string big(442, u'1');  // 221 bytes in one sub-key
    std::vector<unsigned char> room(300);
    EXPECT_FALSE(ParseFieldKeyText(reinterpret_cast<const unsigned short*>(big.data()), big.size(), room.data(), 255));
    // 440 digits make 220 bytes, the longest sub-key accepted. The 221 above would have fitted in
    // 255 with both counts, so it is the sub-key limit that refuses them.
    big.resize(440);
    EXPECT_TRUE(ParseFieldKeyText(reinterpret_cast<const unsigned short*>(big.data()), big.size(), room.data(), 255));
}

// Random texts of fields, symbols, tabs and stray brackets: every call ends, what it
// reports lies in the text, the scan moves on, and substituting every merge field (with
// values that hold brackets themselves) ends with the scan past each inserted value.
TEST(QXTextSymbolScanner, RandomTextsEndAndStayInside) {
    // Brackets and colons stand in here twice so that fields and "::" come up more often.
    const std::u16string alphabet = u"<<>>::|#@/$\t\ra\u0001";
    for (unsigned seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // The seed alone fixes the text and the later choices, so a failure can be repeated from
        // the seed in the trace.
        std::mt19937 random(seed);
        std::u16string s;
        const size_t n = random() % 40;
        for (size_t i = 0; i < n; ++i) s += alphabet[random() % alphabet.size()];
        Text text(U(s));
        Scanner scanner(text);
        uint32_t last = 0;
        size_t calls = 0;
        while (scanner.GetNextSymbol()) {
            ASSERT_LE(++calls, s.size());
            ASSERT_LE(scanner.GetSymbolStart(), scanner.GetSymbolEnd());
            ASSERT_LT(scanner.GetSymbolEnd(), text.GetLength());
            // A symbol may begin right where the last scan stopped, but the scan position itself
            // must grow each time; that is what makes the loop end.
            ASSERT_GE(scanner.GetSymbolStart(), last);
            ASSERT_GT(scanner.GetScanPos(), last);
            last = scanner.GetScanPos();
            // Both readers are called on every symbol whatever its type, and their results are
            // ignored: they only have to cope with it.
            DBFieldSpec spec;
            unistring name;
            (void)scanner.GetTokenizedMergeFieldSpec(spec);
            (void)scanner.GetMergeVariable(name);
        }
        // The first pass only read, so the second starts again on the same text.
        scanner.Reset();
        size_t merged = 0;
        while (scanner.GetNextSymbol()) {
            // Inserted values make the text longer, so this bound is looser than the one of the
            // first pass.
            ASSERT_LE(++merged, 4 * s.size() + 4);
            // Relies on the three field types being numbered from kMergeField upwards; tabs and
            // doubled characters lie below it.
            if (scanner.GetSymbolType() < Scanner::kMergeField) continue;
            const unistring value = U(random() % 2 ? u"<<v>>" : u"");
            // Taken before the replacement, which leaves no current symbol.
            const uint32_t start = scanner.GetSymbolStart();
            ASSERT_TRUE(scanner.ReplaceMergeField(value));
            ASSERT_LE(scanner.GetScanPos(), text.GetLength());
            ASSERT_GE(scanner.GetScanPos(), start + value.size());
        }
    }
}

}  // namespace
}  // namespace Quarn

namespace Quarn {
namespace {

// Supplies mUser, the session the conversion below is given.
class MergeFieldNames : public LayoutTest::ItemStore {};

// A key that names no field reads as the engine's text for an unknown field, between the
// brackets; the scan resumes after it.
TEST_F(MergeFieldNames, AKeyThatCannotBeReadBecomesTheErrorText) {
    // The strings stay open from before the expected message is fetched until after the
    // conversion, so both are made from the same resource.
    UniversalPath strings;
    strings.SetCommandLineFormat(CatalogTest::Text(QX_STRS_FILE));
    ASSERT_TRUE(DBResource::OpenResource(strings));
    const unistring message = DBError(102).GetErrorString();
    Text text(U(u"Total: <<\u0001\u0001?5>> ::"));
    Scanner scanner(text);
    ASSERT_TRUE(scanner.GetNextSymbol());
    EXPECT_TRUE(scanner.ConvertMergeFieldKeyToName(*mUser));
    DBResource::CloseResource();
    // An empty message would make the comparison below prove little.
    EXPECT_FALSE(message.empty());
    std::u16string expected = u"Total: <<";
    expected.append(reinterpret_cast<const char16_t*>(message.data()), message.size());
    expected += u">> ::";
    EXPECT_EQ(S(text), expected);
    // The next symbol is the "::" after the field, so nothing within the inserted message was
    // taken for a symbol.
    ASSERT_TRUE(scanner.GetNextSymbol());
    EXPECT_EQ(scanner.GetSymbolType(), Scanner::kTime);
    // Only a tokenized field is converted.
    Text plain(U(u"<<Name>>"));
    Scanner other(plain);
    ASSERT_TRUE(other.GetNextSymbol());
    EXPECT_FALSE(other.ConvertMergeFieldKeyToName(*mUser));
    EXPECT_EQ(S(plain), u"<<Name>>");
}

}  // namespace
}  // namespace Quarn
