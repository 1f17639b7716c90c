/*
 * Writes integers as text and reads them back under the system locale, including the limits of the
 * reader and its answer of zero for text without a number.
 */
#include <gtest/gtest.h>

#include <climits>

#include "Support/Locale/International.h"
#include "Support/Locale/Locale.h"
#include "Support/Text/unistring.h"

namespace Quarn {
namespace {

TEST(unistringNumbers, IntegersRoundTripThroughTheSystemLocale) {
    const long long values[] = {0, -5, 7, 1000000, -999999999, 123456789012345678LL, LLONG_MIN + 1};
    for (long long value : values) {
        unistring text(L"old contents");
        text.NumToString(value);
        const std::string plain = std::to_string(value);
        EXPECT_EQ(text.ConvertToPlatformString(), plain);
        // The integer part reads back through its two lowest base-10^9 words.
        EXPECT_EQ(unistring(L"x").NumToString(value).StringToNum(), value % 1000000000000000000LL) << plain;
    }
    unistring text;
    EXPECT_EQ(text.NumToString(42L).ConvertToPlatformString(), "42");
}

TEST(unistringNumbers, TextThatIsNoNumberReadsAsZero) {
    EXPECT_EQ(unistring(L"").StringToNum(), 0);
    EXPECT_EQ(unistring(L"abc").StringToNum(), 0);
    EXPECT_EQ(unistring(L"?").StringToNum(), 0);
    unistring fraction(L"12");
    // The separator comes from the system locale, so the test holds whatever that locale uses. The
    // fraction is cut off, not rounded.
    fraction.push_back(Locale(Locale::kSystem)->GetDecimalPoint());
    fraction += L"9";
    EXPECT_EQ(fraction.StringToNum(), 12);
    EXPECT_EQ(unistring(L"(8)").StringToNum(), -8);
}

}  // namespace
}  // namespace Quarn
