#include "Support/Locale/ICUConverter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Quarn {
namespace {

unistring U(const char16_t* text) { return unistring(reinterpret_cast<const unsigned short*>(text)); }
std::u16string Str(const unistring& text) {
    return std::u16string(reinterpret_cast<const char16_t*>(text.data()), text.size());
}

std::vector<int> Elements(const ICUDateTimeConverter& converter) {
    std::vector<int> codes;
    for (int i = 0; i < converter.GetElementCount(); ++i) {
        International::DateElement element = International::kNoElement;
        converter.GetDateElement(element, i);
        codes.push_back(element);
    }
    return codes;
}

std::vector<std::u16string> Separators(const ICUDateTimeConverter& converter, int count) {
    std::vector<std::u16string> texts;
    for (int i = 0; i < count; ++i) {
        unistring text;
        converter.GetSeparator(text, i);
        texts.push_back(Str(text));
    }
    return texts;
}

TEST(ICUConverter, SplitsPatternsIntoElementsAndSeparators) {
    struct Case {
        const char16_t* pattern;
        std::vector<int> elements;
        std::vector<std::u16string> separators;  // 0..elements, the last being the trailing text
    };
    const Case cases[] = {
        {u"y年M月d日", {8, 4, 1}, {u"", u"年", u"月", u""}},
        {u"dd.MM.yy", {1, 4, 7}, {u"", u".", u".", u""}},
        {u"M/d/yy", {4, 1, 7}, {u"", u"/", u"/", u""}},
        {u"d MMMM yyyy 'г.'", {1, 6, 8}, {u"", u" ", u" ", u" г."}},
        {u"EEEE, MMMM d, y", {3, 6, 1, 8}, {u"", u", ", u" ", u", ", u""}},
        {u"h 'o''clock' a", {0, 0}, {u"", u" oclock "}},
        // A single "E" matches no row and stays in the separator around it.
        {u"E d", {1}, {u"E "}},
        {u"Gy.MM", {13, 4}, {u"", u"."}},
        {u"", {}, {u""}},
        // An apostrophe never closed keeps the rest as separator text, less the last character.
        {u"d 'de MMMM", {1}, {u"", u" de MMM"}},
    };
    for (const Case& c : cases) {
        unistring pattern = U(c.pattern);
        ICUDateTimeConverter converter(pattern);
        std::string shown = pattern.ConvertToPlatformString();
        EXPECT_EQ(Elements(converter), c.elements) << shown;
        EXPECT_EQ(Separators(converter, static_cast<int>(c.separators.size())), c.separators) << shown;
    }
}

TEST(ICUConverter, RecordsRowsSeenAndKinds) {
    unistring pattern = U(u"h:mm a");
    ICUDateTimeConverter converter(pattern);
    EXPECT_TRUE(converter.WasSeen(22));
    EXPECT_TRUE(converter.WasSeen(23));
    EXPECT_TRUE(converter.WasSeen(39));
    EXPECT_FALSE(converter.WasSeen(40));
    EXPECT_FALSE(converter.WasSeen(0));
    EXPECT_FALSE(converter.WasSeen(47));
    ICUDateTimeConverter::BasicElementType kind = ICUDateTimeConverter::kNoType;
    converter.GetBasicDateElement(kind, 2);
    EXPECT_EQ(kind, ICUDateTimeConverter::kAMPM);
    converter.GetBasicDateElement(kind, 11);  // out of range: unchanged
    EXPECT_EQ(kind, ICUDateTimeConverter::kAMPM);
    converter.GetBasicDateElement(kind, 3);  // past the last element
    EXPECT_EQ(kind, ICUDateTimeConverter::kNoType);
}

TEST(ICUConverter, KeepsElevenElementsAndTheRestAsLastSeparator) {
    unistring pattern = U(u"d d d d d d d d d d d d d.");
    ICUDateTimeConverter converter(pattern);
    EXPECT_EQ(converter.GetElementCount(), ICUDateTimeConverter::kMaxElements);
    unistring last;
    converter.GetSeparator(last, 11);
    EXPECT_EQ(Str(last), u" d d");
    unistring unchanged = U(u"x");
    converter.GetSeparator(unchanged, 12);
    EXPECT_EQ(Str(unchanged), u"x");
}

}  // namespace
}  // namespace Quarn
