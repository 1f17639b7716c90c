#include <gtest/gtest.h>

#include <climits>

#include "Support/Locale/International.h"
#include "Support/Locale/Locale.h"
#include "Support/Text/unistring.h"

namespace Quarn {
namespace {

TEST(unistringNumbers, IntegersRoundTripThroughTheSystemLocale) {
    const long long values[] = {0,       -5, 7, 1000000, -999999999, 123456789012345678LL, 1000000000000000005LL,
                                LLONG_MAX, LLONG_MIN + 1, LLONG_MIN};
    for (long long value : values) {
        unistring text(L"old contents");
        text.NumToString(value);
        const std::string plain = std::to_string(value);
        EXPECT_EQ(text.ConvertToPlatformString(), plain);
        EXPECT_EQ(unistring(L"x").NumToString(value).StringToNum(), value) << plain;
    }
    unistring text;
    EXPECT_EQ(text.NumToString(42L).ConvertToPlatformString(), "42");
}

TEST(unistringNumbers, NumbersBeyondTheRangeSaturate) {
    EXPECT_EQ(unistring(L"9223372036854775808").StringToNum(), LLONG_MAX);
    EXPECT_EQ(unistring(L"123456789012345678901234").StringToNum(), LLONG_MAX);
    EXPECT_EQ(unistring(L"-9223372036854775809").StringToNum(), LLONG_MIN);
}

TEST(unistringNumbers, TextThatIsNoNumberReadsAsZero) {
    EXPECT_EQ(unistring(L"").StringToNum(), 0);
    EXPECT_EQ(unistring(L"abc").StringToNum(), 0);
    EXPECT_EQ(unistring(L"?").StringToNum(), 0);
    unistring fraction(L"12");
    fraction.push_back(Locale(Locale::kSystem)->GetDecimalPoint());
    fraction += L"9";
    EXPECT_EQ(fraction.StringToNum(), 12);
    EXPECT_EQ(unistring(L"(8)").StringToNum(), -8);
}

}  // namespace
}  // namespace Quarn
