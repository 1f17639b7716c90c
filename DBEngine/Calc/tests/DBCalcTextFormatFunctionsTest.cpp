// The text formatting functions of the value node on a file's text: faces, colours, sizes
// and fonts (through the file's font table), the CSS and style-list forms; and the text
// functions reached through formulas parsed and solved, Quote's text read back as one.

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "DBEngine/Calc/DBBindingEnv.h"
#include "DBEngine/Calc/DBCalcNodes.h"
#include "DBEngine/Calc/DBCalcParse.h"
#include "DBEngine/Calc/DBCalcSolver.h"
#include "DBEngine/Calc/DBDataArg.h"
#include "DBEngine/Calc/DBFontMapper.h"
#include "DBEngine/Calc/tests/CalcFormulaGen.h"
#include "DBEngine/Catalogs/DBCatalogIterator.h"
#include "DBEngine/Schema/DBFontCatalog.h"
#include "DBEngine/Schema/DBSchema.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Schema/tests/SchemaTestSupport.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBResource.h"
#include "DBEngine/Values/tests/ValueTestSupport.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Runtime/tests/TestSeed.h"
#include "Support/Text/StyleBuffer.h"
#include "Support/Text/Text.h"

namespace Quarn {
namespace {

using ValueTest::Chars;
using ValueTest::U;
namespace Gen = CalcFormulaGen;

// The English locale fixes the decimal point, so "1.5" reads the same whatever locale the file
// has. No file user is attached.
std::unique_ptr<DBConstantArg> N(const char* text) {
    FixPt number(FixPt::kMinPrecision);
    number.Set(text, std::char_traits<char>::length(text), Locale(Locale::kEnglish));
    return std::make_unique<DBConstantArg>(nullptr, number);
}
// Goes through the value's text form, so it serves numbers as well as texts.
std::u16string Out(const DBDataArg& node) { return Chars(node.Value().GetAsText()); }

// The character style of the first character.
CharacterStyle StyleAt(const DBDataArg& node, unsigned long position = 0) {
    // Positions count from 0. In the result, mMask tells which attributes are explicitly set; a
    // test reads it to tell "off" or "black" from "not set".
    CharacterStyle style;
    node.Value().GetAsText().GetStyle(style, position);
    return style;
}

// Adds to the schema file what formulas need: the string resource, the scanner's tables and one
// table occurrence to parse against.
class DBCalcTextFormatFunctionsTest : public SchemaTest::SchemaFile {
protected:
    // The base comes first because mUser and the file's catalogs must exist before the occurrence
    // is added. If the resource does not open, the fatal failure here keeps the test body from
    // running.
    void SetUp() override {
        SchemaTest::SchemaFile::SetUp();
        UniversalPath strings;
        strings.SetCommandLineFormat(CatalogTest::Text(QX_STRS_FILE));
        ASSERT_TRUE(DBResource::OpenResource(strings));
        // Drops whatever scanner state is left from before, so Setup starts afresh with the
        // strings just opened.
        DBCalcScan::UnSetup();
        DBCalcScan::Setup();
        mTable = AddOccurrence(HBSerialKey<5>(0x80));
    }
    // Undoes SetUp in reverse order, the base with its file last.
    void TearDown() override {
        DBCalcScan::UnSetup();
        DBResource::CloseResource();
        SchemaTest::SchemaFile::TearDown();
    }
    // A text of the file, as a field's value is.
    std::unique_ptr<DBConstantArg> T(const std::u16string& text) {
        auto node = std::make_unique<DBConstantArg>(mUser.get(), U(text));
        // Sets the value again with the file's user and the field type kDBText, as the font
        // functions work on a text that belongs to a file.
        node->Value().SetAsText(Text(U(text)), mUser.get(), kDBText);
        return node;
    }
    // Tests compare this count with one taken earlier, so fonts the file already had do not
    // matter.
    size_t FontCount() {
        std::unique_ptr<DBMemberTypedIterator<DBFontEntry>> it(mUser->GetFontCatalog()->MakeFontIterator());
        size_t n = 0;
        while (it->Next(1)) ++n;
        return n;
    }
    uint16_t AddFont(const char* name, uint16_t codeSet) {
        DBFontEntry entry(*mUser->GetFontCatalog(), KNull);
        // Only an EXPECT, since a function with a return value cannot use ASSERT; the calling test
        // checks the name behind the id.
        EXPECT_EQ(entry.CreateNewEntry(CatalogTest::Text(name), codeSet), 0);
        return entry.GetFontId();
    }
    // A formula parsed, compiled and solved for the file; its error and its value's text.
    std::pair<int, std::u16string> Solve(const std::u16string& formula) {
        // Takes the full route of a stored formula: parse to a tree, run the context pass, write
        // the tree as a byte stream, then let the solver evaluate that stream. The first number
        // tells where it ended: -1000 minus the code for the parser, -2000 for writing, otherwise
        // the solver's own result, 0 on success.
        DBCalcParse parser(mUser->GetLocale(), mUser->GetTableAliasCatalog());
        DBBindingEnv bindings;
        DBCalc* tree = nullptr;
        const Error error = parser.DoParse(tree, Text(U(formula)), mTable, bindings);
        // No error but no tree also counts as a failure and gives -1000. Deleting a null tree does
        // nothing.
        if (error != 0 || !tree) {
            delete tree;
            return {-1000 - int(error.Code()), u""};
        }
        // The pass may hand back a root to use in place of the old one, so the pointer is
        // replaced.
        tree = tree->Optimize(DBCalc::kResultPosition);
        StringSwapStream out;
        const DBError written = tree->WriteAsPolish(out);
        // From here on the bytes alone stand for the formula.
        delete tree;
        if (written != 0) return {-2000, u""};
        // A named string, because the input stream is given pointers into it and must not outlive
        // it.
        const std::string bytes = out.str();
        BufferSwapIStream in(bytes.data(), bytes.data() + bytes.size());
        DBCalcSolver solver(mUser.get(), mTable, &in);
        // Opcode 19 is that of a text constant; the solver replaces its value with the result.
        DBConstantArg result(mUser.get(), uint16_t(19));
        const DBError solved = solver.SolvePolish(result, 65535);
        return {int(solved), Out(result)};
    }
    HBSerialKey<5> mTable;
};

TEST_F(DBCalcTextFormatFunctionsTest, FacesExcludeTheirGroupAndPlainSetsEveryFaceOff) {
    using CS = CharacterStyle;
    auto x = T(u"ab");
    // 1280 is 256 for Bold plus 1024 for Underline.
    ASSERT_EQ(x->TextStyleAdd(*N("1280")), 0);  // Bold + Underline
    CharacterStyle style = StyleAt(*x);
    EXPECT_EQ(style.mFace & (CS::kFaceBold | CS::kFaceUnderlineGroup), CS::kFaceBold | CS::kFaceUnderline);
    EXPECT_EQ(style.mMask.mBits & CS::kMaskFace, CS::kMaskBold | CS::kMaskUnderline);
    ASSERT_EQ(x->TextStyleAdd(*N("128")), 0);  // DoubleUnderline replaces the single one
    style = StyleAt(*x);
    // Bold survives because it is outside the underline group; within the group the new face
    // displaces the old.
    EXPECT_EQ(style.mFace & (CS::kFaceBold | CS::kFaceUnderlineGroup), CS::kFaceBold | CS::kFaceDoubleUnderline);

    x = T(u"ab");
    ASSERT_EQ(x->TextStyleAdd(*N("48")), 0);  // Titlecase
    EXPECT_EQ(StyleAt(*x).mFace & CS::kFaceCaseGroup, CS::kFaceTitleCase);
    // The case group has a mask bit of its own, so no other face becomes explicit.
    EXPECT_EQ(StyleAt(*x).mMask.mBits & CS::kMaskFace, CS::kMaskCase);

    // Three ways to ask for Plain: zero, a negative number, and 65536, whose low 16 bits are zero.
    for (const char* plain : {"0", "-3", "65536"}) {
        x = T(u"ab");
        ASSERT_EQ(x->TextStyleAdd(*N("256")), 0);
        ASSERT_EQ(x->TextStyleAdd(*N(plain)), 0);
        style = StyleAt(*x);
        EXPECT_EQ(style.mFace, 0) << plain;
        // Plain does not just clear the faces: the full mask marks them as explicitly off. That
        // differs from a text with no style, whose mask is empty.
        EXPECT_EQ(style.mMask.mBits & CS::kMaskFace, CS::kMaskFace) << plain;
        // Removing Plain takes away the faces that are explicitly off; the text layer
        // removes a face of the width and vertical groups only where a face is shared.
        ASSERT_EQ(x->TextStyleRemove(*N("0")), 0);
        EXPECT_EQ(StyleAt(*x).mMask.mBits & CS::kMaskFace, CS::kMaskSpacing | CS::kMaskVertical) << plain;
    }
    x = T(u"ab");
    // 768 is 256 for Bold plus 512 for Italic, so taking 256 away leaves Italic.
    ASSERT_EQ(x->TextStyleAdd(*N("768")), 0);
    ASSERT_EQ(x->TextStyleRemove(*N("256")), 0);
    style = StyleAt(*x);
    EXPECT_EQ(style.mFace & (CS::kFaceBold | CS::kFaceItalic), CS::kFaceItalic);
}

TEST_F(DBCalcTextFormatFunctionsTest, ColoursSizesAndRgb) {
    // The components and the expected number are texts for N; pixel holds red, green and blue from
    // the top byte down, with FF in the lowest.
    struct Row {
        const char *red, *green, *blue, *rgb;
        uint32_t pixel;
    } rows[] = {
        {"255", "0", "0", "16711680", 0xFF0000FF},
        {"300", "0", "0", "19660800", 0x2C0000FF},  // only the low 24 bits are a colour
        {"1.5", "0", "0", "98304", 0x018000FF},
        {"0", "1", "2", "258", 0x000102FF},
        {"-1", "0", "0", "-65536", 0x000000FF},     // negative: black
    };
    for (const Row& row : rows) {
        auto rgb = N(row.red);
        // The number is red * 65536 + green * 256 + blue, without clamping. 300 gives 19660800, or
        // 0x12C0000, whose low 24 bits are 0x2C0000; 1.5 gives 98304, or 0x018000, so the half
        // spills into green.
        ASSERT_EQ(rgb->Rgb(*N(row.green), *N(row.blue)), 0);
        unistring text;
        rgb->Value().GetAsNumber().GetText(text, Locale(Locale::kEnglish));
        EXPECT_EQ(Gen::Narrow(text), row.rgb);
        auto x = T(u"ab");
        ASSERT_EQ(x->TextColor(*rgb), 0);
        EXPECT_EQ(StyleAt(*x).mColor.mPixel, row.pixel) << row.rgb;
        // Black from a negative number is still an explicit colour, which the pixel value alone
        // would not prove.
        EXPECT_TRUE(StyleAt(*x).mMask.mBits & CharacterStyle::kMaskColor);
    }
    // A colour removed by value goes only where it is; without one every colour goes.
    DBCalcSolver solver(mUser.get());
    auto red = T(u"r"), green = T(u"g");
    red->TextColor(*N("16711680"));
    green->TextColor(*N("65280"));
    // After joining, position 0 is red and position 1 green, each keeping its own colour.
    red->Concat(*green);
    auto which = N("16711680");
    // The argument list starts with the text itself, and the colour to remove is an optional
    // second entry. 65280 is 0x00FF00, so the green character does not match.
    ASSERT_EQ(red->TextColorRemove(solver, {red.get(), which.get()}), 0);
    EXPECT_FALSE(StyleAt(*red, 0).mMask.mBits & CharacterStyle::kMaskColor);
    EXPECT_EQ(StyleAt(*red, 1).mColor.mPixel, 0x00FF00FFu);
    ASSERT_EQ(red->TextColorRemove(solver, {red.get()}), 0);
    EXPECT_FALSE(StyleAt(*red, 1).mMask.mBits & CharacterStyle::kMaskColor);

    // A size whose low 16 bits are zero, or a negative one, leaves the text without an explicit
    // size.
    for (const char* size : {"0", "65536", "-12"}) {
        auto x = T(u"ab");
        ASSERT_EQ(x->TextSize(*N(size)), 0);
        EXPECT_FALSE(StyleAt(*x).mMask.mBits & CharacterStyle::kMaskSize) << size;
    }
    auto x = T(u"ab");
    ASSERT_EQ(x->TextSize(*N("65560")), 0);  // the low 16 bits: 24
    EXPECT_EQ(StyleAt(*x).mSize, 24);
    auto other = N("18");
    // 18 is not the text's size, so nothing is removed until 24 is named.
    ASSERT_EQ(x->TextSizeRemove(solver, {x.get(), other.get()}), 0);
    EXPECT_TRUE(StyleAt(*x).mMask.mBits & CharacterStyle::kMaskSize);
    auto same = N("24");
    ASSERT_EQ(x->TextSizeRemove(solver, {x.get(), same.get()}), 0);
    EXPECT_FALSE(StyleAt(*x).mMask.mBits & CharacterStyle::kMaskSize);
    ASSERT_EQ(x->TextFormatRemove(), 0);
    // No runs at all remain, which is stricter than runs with empty masks.
    EXPECT_EQ(x->Value().GetAsText().GetCharacterStyleBuffer().GetRunCount(), 0u);
}

TEST_F(DBCalcTextFormatFunctionsTest, FontsAreAddedOnceAndRemovedByNameInEveryScript) {
    DBCalcSolver solver(mUser.get());
    // The file may already have fonts, so growth is measured from here.
    const size_t before = FontCount();
    auto name = T(u"Quill Sans");
    auto x = T(u"ab");
    ASSERT_EQ(x->TextFont(solver, {x.get(), name.get()}), 0);
    // The first use of a name adds it to the file's table; the second use below finds it, and both
    // texts share one font id.
    EXPECT_EQ(FontCount(), before + 1);
    const int16_t font = StyleAt(*x).mFont;
    EXPECT_TRUE(StyleAt(*x).mMask.mBits & CharacterStyle::kMaskFont);
    // The style stores the id as signed, while the mapper takes it unsigned.
    EXPECT_EQ(Chars(Text(DBFontMapper(mUser.get()).GetFontName(uint16_t(font)))), u"Quill Sans");
    auto y = T(u"cd");
    ASSERT_EQ(y->TextFont(solver, {y.get(), name.get()}), 0);
    EXPECT_EQ(FontCount(), before + 1);
    EXPECT_EQ(StyleAt(*y).mFont, font);

    // Without a file user the text is returned as it was.
    DBCalcSolver alone(nullptr);
    auto plain = T(u"ab");
    ASSERT_EQ(plain->TextFont(alone, {plain.get(), name.get()}), 0);
    EXPECT_FALSE(StyleAt(*plain).mMask.mBits & CharacterStyle::kMaskFont);
    EXPECT_EQ(Out(*plain), u"ab");

    // The same name in two scripts: the name alone removes both, a script only its own.
    auto japanese = N("4"), greek = N("1");
    auto a = T(u"a"), b = T(u"b");
    ASSERT_EQ(a->TextFont(solver, {a.get(), name.get(), japanese.get()}), 0);
    ASSERT_EQ(b->TextFont(solver, {b.get(), name.get(), greek.get()}), 0);
    // One name now has three entries: one added without a script, one for Japanese and one for
    // Greek. Name and script together identify a font.
    EXPECT_EQ(FontCount(), before + 3);
    ASSERT_NE(StyleAt(*a).mFont, StyleAt(*b).mFont);
    a->Concat(*b);
    auto both = T(u"");
    // Taken from the joined text before the Greek font is removed, so the call by name alone
    // starts with both fonts present.
    both->SetValue(a->Value());
    // Position 0 carries the Japanese entry and keeps it; position 1 loses the Greek one.
    ASSERT_EQ(a->TextFontRemove(solver, {a.get(), name.get(), greek.get()}), 0);
    EXPECT_TRUE(StyleAt(*a, 0).mMask.mBits & CharacterStyle::kMaskFont);
    EXPECT_FALSE(StyleAt(*a, 1).mMask.mBits & CharacterStyle::kMaskFont);
    ASSERT_EQ(both->TextFontRemove(solver, {both.get(), name.get()}), 0);
    EXPECT_FALSE(StyleAt(*both, 0).mMask.mBits & CharacterStyle::kMaskFont);
    EXPECT_FALSE(StyleAt(*both, 1).mMask.mBits & CharacterStyle::kMaskFont);
}

TEST_F(DBCalcTextFormatFunctionsTest, SubstitutedAndReplacedTextKeepsTheStylesOfBothSides) {
    DBCalcSolver solver(mUser.get());
    // Both occurrences of "b" become "XY", giving aXYaXY. The letters a at 0 and 3 stay bold, and
    // the inserted pairs at 1, 2 and 4, 5 bring their red.
    auto x = T(u"abab");
    x->TextStyleAdd(*N("256"));
    auto search = T(u"b"), with = T(u"XY");
    with->TextColor(*N("16711680"));
    ASSERT_EQ(x->Substitute(solver, {x.get(), search.get(), with.get()}), 0);
    EXPECT_EQ(Out(*x), u"aXYaXY");
    for (unsigned long p : {0ul, 3ul}) EXPECT_EQ(StyleAt(*x, p).mFace & CharacterStyle::kFaceBold, CharacterStyle::kFaceBold) << p;
    for (unsigned long p : {1ul, 2ul, 4ul, 5ul}) EXPECT_EQ(StyleAt(*x, p).mColor.mPixel, 0xFF0000FFu) << p;
    // Start and length count from 1, so this takes out the first "XY". What follows moves left by
    // one: the bold a is now at 2 and the red X at 3.
    ASSERT_EQ(x->Replace(*N("2"), *N("2"), *T(u"-")), 0);
    EXPECT_EQ(Out(*x), u"a-aXY");
    EXPECT_EQ(StyleAt(*x, 3).mColor.mPixel, 0xFF0000FFu);
    EXPECT_EQ(StyleAt(*x, 2).mFace & CharacterStyle::kFaceBold, CharacterStyle::kFaceBold);
}

TEST_F(DBCalcTextFormatFunctionsTest, CSSAndStyleListForms) {
    const uint16_t font = AddFont("Quill Serif", 0);
    ASSERT_EQ(Chars(Text(DBFontMapper(mUser.get()).GetFontName(font))), u"Quill Serif") << font;
    // "ab" in the font at 20 points and red, "c<" bold superscript, "d" plain; centred.
    auto x = T(u"ab");
    CharacterStyle style;
    style.mFont = int16_t(font);
    style.mSize = 20;
    // Marks just the font and size as set, so the remaining attributes of this style do not count;
    // the colour comes later through TextColor.
    style.mMask.mBits = CharacterStyle::kMaskFont | CharacterStyle::kMaskSize;
    Text& text = *x->Value().operator->();
    text.SetStyle(style, 1, 0, 2);
    x->TextColor(*N("16711680"));
    auto c = T(u"c<");
    // 260 is 256 for Bold plus 4 for Superscript.
    c->TextStyleAdd(*N("260"));
    x->Concat(*c);
    x->Concat(*T(u"d"));
    // Centred, through the stored-style loader (no value function sets paragraph styles).
    {
        ParagraphStyle centred;
        // Justification 2 appears in the output as text-align: center.
        centred.mJustification = 2;
        centred.mMask.mBits = ParagraphStyle::kMaskJustification;
        StyleBuffer<ParagraphStyle> table;
        // One run from position 0 covers the whole text, which is why all three spans below are
        // centred.
        table.AddRun(centred, 0, ParagraphStyle(), true);
        StringSwapStream stream;
        ASSERT_TRUE(table.WriteToStream(stream, false));
        ASSERT_TRUE(x->Value().operator->()->LoadParagraphStyles(stream));
    }
    // GetAsCSS replaces the node's value with markup, so the style-list form needs a second node
    // with the same styled text.
    auto svg = T(u"");
    svg->SetValue(x->Value());

    ASSERT_EQ(x->GetAsCSS(), 0);
    // One span for each stretch of equal style, in text order. The "<" is written as an entity,
    // and the superscript stretch gets a 6px size although none was set on it.
    EXPECT_EQ(Gen::Narrow(U(Out(*x))),
              "<SPAN STYLE= \"font-family: 'Quill Serif';font-size: 20px;color: #FF0000;text-align: center;\" >ab</SPAN>"
              "<SPAN STYLE= \"font-size: 6px;font-weight: bold;vertical-align: text-top;"
              "text-align: center;\" >c&lt;</SPAN>"
              "<SPAN STYLE= \"text-align: center;\" >d</SPAN>");
    ASSERT_EQ(svg->GetAsSVG(), 0);
    // Begin and End count from 1, include both ends and refer to the unescaped text: "c<" is 3 to
    // 4 although "&lt;" is longer. The spans in the data part name their style by its index in the
    // list.
    EXPECT_EQ(Gen::Narrow(U(Out(*svg))),
              "<StyleList>\r"
              "<Style#0>\"font-family: 'Quill Serif';font-size: 20px;color: #FF0000;text-align: center;\", Begin: 1, "
              "End: 2</Style> \r"
              "<Style#1>\"font-size: 6px;font-weight: bold;vertical-align: text-top;"
              "text-align: center;\", Begin: 3, End: 4</Style> \r"
              "<Style#2>\"text-align: center;\", Begin: 5, End: 5</Style> \r"
              "</StyleList>\r<Data>\r"
              "<SPAN STYLE=\"0\">ab</SPAN>\r<SPAN STYLE=\"1\">c&lt;</SPAN>\r<SPAN STYLE=\"2\">d</SPAN>\r"
              "</Data>");
}

TEST_F(DBCalcTextFormatFunctionsTest, FormulasReachTheirFunctions) {
    // Joining with & turns numbers into text, so one row can check several functions. Code("AB")
    // puts the last character first and gives five digits per character: 66, then 00065, and
    // Char(65) adds the A. Rgb(1; 2; 3) is 65536 + 512 + 3 = 66051, followed by 1 for Greek and 10
    // for Other. Bold + Italic + Titlecase is 256 + 512 + 48 = 816.
    const struct {
        const char16_t* formula;
        // A pilcrow inside a formula's text becomes a return, so value lists end in "\r" here.
        const char16_t* result;
    } rows[] = {
        {u"Left(\"abc\"; 2) & Right(\"xyz\"; 1)", u"abz"},
        {u"Middle(\"abcdef\"; 2; 3)", u"bcd"},
        {u"Upper(\"abc\") & Lower(\"DEF\") & Proper(\"gh ij\")", u"ABCdefGh Ij"},
        {u"Position(\"abcabc\"; \"C\"; 1; 2)", u"6"},
        {u"PatternCount(\"abab\"; \"B\")", u"2"},
        {u"Replace(\"abc\"; 2; 1; \"Z\")", u"aZc"},
        {u"Trim(\"  a  \") & TrimAll(\"b  c\"; 0; 0)", u"ab c"},
        {u"WordCount(\"one two three\") & LeftWords(\"one two three\"; 2)", u"3one two"},
        {u"ValueCount(\"a¶b¶c\") & MiddleValues(\"a¶b¶c\"; 2; 1)", u"3b\r"},
        {u"Filter(\"a1b2\"; \"0123456789\") & FilterValues(\"a¶b\"; \"B\")", u"12b\r"},
        {u"Length(\"abc\") & Exact(\"a\"; \"A\")", u"30"},
        {u"Code(\"AB\") & Char(65)", u"6600065A"},
        {u"Quote(\"a\")", u"\"a\""},
        {u"SerialIncrement(\"A9\"; 1) & GetAsURLEncoded(\"a b\")", u"A10a%20b"},
        {u"Bold + Italic + Titlecase", u"816"},
        {u"Rgb(1; 2; 3) & Greek & Other", u"66051110"},
        {u"KanaHankaku(\"ガ\") & Katakana(\"あ\") & Hiragana(\"ア\") & KanaZenkaku(\"ｱ\")", u"ｶﾞアあア"},
        {u"RomanHankaku(\"Ａ\") & RomanZenkaku(\"B\") & KanjiNumeral(\"12\")", u"AＢ一二"},
        {u"NumToJText(12345; 2; 0)", u"1万2345"},
        {u"GetAsText(TextFormatRemove(TextStyleAdd(\"a\"; Bold)))", u"a"},
    };
    for (const auto& row : rows) {
        const auto [error, value] = Solve(row.formula);
        EXPECT_EQ(error, 0) << Gen::Narrow(U(row.formula));
        EXPECT_EQ(value, row.result) << Gen::Narrow(U(row.formula));
    }
    // At five digits a character, 81 letters of code 97 make a number of 402 digits, and the
    // result reads "?". Only the text is compared in these two cases, not the error.
    EXPECT_EQ(Solve(u"Code(\"" + std::u16string(81, u'a') + u"\")").second, u"?");
    EXPECT_EQ(Solve(u"SolarDate(1; 2)").second, u"?");
}

TEST_F(DBCalcTextFormatFunctionsTest, QuotedTextReadsBackAsItself) {
    const unsigned seed = TestSeed();
    // Prints the seed with a failure, so the same random texts can be produced again.
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // Mostly characters that matter to the quoting: straight, curly and full-width quotes,
    // backslashes alone and before a quote, and the line-break characters. Random joins bring them
    // next to each other.
    const std::u16string pieces[] = {u"\"", u"\u201c", u"\u201d", u"\uff02", u"\\", u"\\\\", u"\u00b6",
                                     u"\r",  u"\ue004", u"a",      u" ",      u"\u6f22", u"\\\""};
    for (int round = 0; round < 80; ++round) {
        std::u16string text;
        // Takes 0 to 6 pieces, so the empty text is tried as well; the count is drawn once, before
        // the loop.
        for (size_t n = random() % 7; n > 0; --n) text += pieces[random() % std::size(pieces)];
        auto x = T(text);
        ASSERT_EQ(x->Quote(), 0);
        const std::u16string quoted = Out(*x);
        // The quoted text is itself a whole formula, a single text constant, so solving it should
        // give back the original characters.
        const auto [error, value] = Solve(quoted);
        // A return goes in as a pilcrow and comes back; U+E004 goes in as a return, which
        // the parser reads back as U+E004 and the compiled formula stores as a space.
        std::u16string expected = text;
        for (char16_t& c : expected)
            if (c == 0xE004) c = u' ';
        EXPECT_EQ(error, 0) << Gen::Narrow(U(quoted));
        EXPECT_EQ(value, expected) << Gen::Narrow(U(quoted));
    }
}

}  // namespace
}  // namespace Quarn
