#include "Support/Numbers/NumberTranslator.h"

#include <gtest/gtest.h>

#include <string>

#include "Support/Locale/International.h"
#include "Support/Locale/Locale.h"
#include "Support/Numbers/FixPt.h"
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

}  // namespace
}  // namespace Quarn
