#include "Support/Locale/Locale.h"

#include <gtest/gtest.h>

#include "Support/Locale/International.h"

namespace Quarn {
namespace {

TEST(Locale, UnlistedTypesAreFixedAndReadBackAsUnicodeStandard) {
    for (int type : {0, 5, 15, 66, 68, 1000}) {
        Locale locale{Locale::Type(type)};
        EXPECT_EQ(locale.GetVariation(), Locale::kFixed) << type;
        EXPECT_EQ(locale.GetType(), Locale::kUnicodeStandard) << type;
    }
}

}  // namespace
}  // namespace Quarn
