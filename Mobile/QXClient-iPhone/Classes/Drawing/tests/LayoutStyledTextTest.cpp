// The font-family map: cached names, the Hiragino names, and lookups from several threads.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Mobile/QXClient-iPhone/Classes/App/QXClientAppDelegate.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/LayoutStyledText.h"
#include "Platform/Fonts/FontMatch.h"

namespace Quarn {
namespace {

unistring Utf8(const std::string& text) {
    unistring out;
    out.ConvertFromPlatformString(text);
    return out;
}

TEST(LayoutStyledText, FamiliesComeFromTheBestMatchAndStayCached) {
    struct Case {
        const char* name;
        const char* asked;
    } cases[] = {
        {"DejaVu Sans", "DejaVu Sans"},
        {"Times", "Times"},
        {"NoSuchFace", "NoSuchFace"},
        {"\xE3\x83\x92\xE3\x83\xA9\xE3\x82\xAE\xE3\x83\x8E\xE8\xA7\x92\xE3\x82\xB4 Pro W3", "WenQuanYi Micro Hei"},
        {"\xE3\x83\x92\xE3\x83\xA9\xE3\x82\xAE\xE3\x83\x8E\xE6\x98\x8E\xE6\x9C\x9D ProN W3", "WenQuanYi Micro Hei"},
        {"Hiragino Kaku Gothic ProN", "WenQuanYi Micro Hei"},
        // Five characters of the Japanese name are not the name.
        {"\xE3\x83\x92\xE3\x83\xA9\xE3\x82\xAE\xE3\x83\x8E\xE8\xA7\x92", "\xE3\x83\x92\xE3\x83\xA9\xE3\x82\xAE\xE3\x83\x8E\xE8\xA7\x92"},
    };
    for (const Case& c : cases) {
        const std::string& family = GetFontFamilyName(Utf8(c.name));
        EXPECT_EQ(family, Platform::Fonts::BestFamily(c.asked)) << c.name;
        EXPECT_EQ(&GetFontFamilyName(Utf8(c.name)), &family) << "cached under the name asked for";
    }
}

TEST(LayoutStyledText, WarmUpAndLookupsRunTogether) {
    InitializeFontCache();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i) (void)GetFontFamilyName(Utf8("Face " + std::to_string((t * 50 + i) % 70)));
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(GetFontFamilyName(Utf8("Lucida Grande")), Platform::Fonts::BestFamily("Lucida Grande"));
}

}  // namespace
}  // namespace Quarn
