#include "Support/Numbers/NumberTranslator.h"

#include <gtest/gtest.h>

#include <string>

#include "Support/Locale/International.h"
#include "Support/Locale/Locale.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Text/Text.h"
#include "Support/Text/unistring.h"

namespace Quarn {
namespace {

unistring U(const char16_t* text) { return unistring(reinterpret_cast<const unsigned short*>(text)); }
std::u16string Str(const unistring& text) {
    return std::u16string(reinterpret_cast<const char16_t*>(text.data()), text.size());
}

TEST(NumberTranslator, RewritesSeparatorsBetweenLocales) {
    const Locale german(Locale::kGerman);
    const Locale english(Locale::kEnglish);
    const Locale raw(Locale::kUnicodeRaw);
    ASSERT_EQ(german->GetThousandsSeparator(), u'.');
    ASSERT_EQ(raw->GetThousandsSeparator(), 0);

    unistring text = U(u"1.234,5");
    FixPt::Translate(text, german, english);
    EXPECT_EQ(Str(text), u"1,234.5");

    text = U(u"1.234.567,25");
    FixPt::Translate(text, german, raw);
    EXPECT_EQ(Str(text), u"1234567.25");

    // Text before the first digit (currency sign, sign) is never changed.
    text = U(u"-.1.000,5");
    FixPt::Translate(text, german, english);
    EXPECT_EQ(Str(text), u"-.1,000.5");

    // Separators after the decimal point stay.
    text = U(u"1,5.3");
    FixPt::Translate(text, english, german);
    EXPECT_EQ(Str(text), u"1.5,3");
}

TEST(NumberTranslator, ReturnsTheCountDroppedAndEndsAtTheEnd) {
    std::u16string units = u"$1,000,000.5";
    auto* begin = reinterpret_cast<unsigned short*>(units.data());
    auto* end = begin + units.size();
    auto* it = begin;
    DBNumberTranslator<unsigned short*> translator;
    EXPECT_EQ(translator.Translate(it, end, '.', ',', ',', 0), 2);
    EXPECT_EQ(it, end);
    EXPECT_EQ(units.substr(0, units.size() - 2), u"$1000000,5");

    // Fullwidth separators fold like their ASCII forms.
    units = u"1\uFF0C000\uFF0E5";
    begin = reinterpret_cast<unsigned short*>(units.data());
    it = begin;
    EXPECT_EQ(translator.Translate(it, begin + units.size(), '.', ',', ',', '.'), 0);
    EXPECT_EQ(units, u"1.000,5");
}


int FaceAt(const Text& text, unsigned long position) {
    CharacterStyle style;
    text.GetStyle(style, position);
    return style.mFace;
}

TEST(NumberTranslator, StyledTextTranslatesAsTheStringKeepingStylesByPosition) {
    const Locale german(Locale::kGerman), english(Locale::kEnglish), raw(Locale::kUnicodeRaw);
    struct Case { const char16_t* in; const Locale& from; const Locale& to; };
    const Case cases[] = {{u"1.234,5", german, english}, {u"1.234.567,25", german, raw},
                          {u"-.1.000,5", german, english}, {u"", german, english}, {u"abc", german, english}};
    for (const Case& c : cases) {
        unistring expected = U(c.in);
        FixPt::Translate(expected, c.from, c.to);
        const unistring u = U(c.in);
        Text text;
        text.Set(u.data(), u.size());
        FixPt::Translate(text, c.from, c.to);
        unistring got;
        text.GetTextBuffer().Get(got, 0, text.GetLength());
        EXPECT_EQ(Str(got), Str(expected));
    }
    CharacterStyle bold;
    bold.mFace = CharacterStyle::kFaceBold;
    bold.mMask.mBits = CharacterStyle::kMaskBold;
    const unistring u = U(u"1.234,5");
    Text text;
    text.Set(u.data(), u.size());
    text.SetStyle(bold, 0, 0, 2);  // "1." bold
    FixPt::Translate(text, german, english);
    unistring got;
    text.GetTextBuffer().Get(got, 0, text.GetLength());
    EXPECT_EQ(Str(got), u"1,234.5");
    EXPECT_EQ(FaceAt(text, 0), CharacterStyle::kFaceBold);
    EXPECT_EQ(FaceAt(text, 1), CharacterStyle::kFaceBold);
    EXPECT_EQ(FaceAt(text, 2), 0);
    EXPECT_EQ(FaceAt(text, 5), 0);
}

}  // namespace
}  // namespace Quarn
