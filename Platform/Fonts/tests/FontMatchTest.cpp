// Best font families against fontconfig's own matching, asked directly.
#include <gtest/gtest.h>

#include <fontconfig/fontconfig.h>

#include <string>

#include "Platform/Fonts/FontMatch.h"

namespace Quarn::Platform::Fonts {
namespace {

// fontconfig's answer for a family, through its name parser.
std::string Reference(const char* family) {
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcChar8* name = nullptr;
    FcPatternGetString(match, FC_FAMILY, 0, &name);
    std::string out(reinterpret_cast<const char*>(name));
    FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    return out;
}

TEST(FontMatch, AnswersFontconfigsBestFamily) {
    for (const char* family : {"DejaVu Sans", "DejaVu Serif", "Times", "Helvetica", "sans-serif", "NoSuchFace"})
        EXPECT_EQ(BestFamily(family), Reference(family)) << family;
    EXPECT_EQ(BestFamily(""), Reference("sans-serif"));
    EXPECT_EQ(BestFamily("DejaVu Sans"), "DejaVu Sans");
    // A name with a pattern's punctuation is an unknown family still, not a bold 12-point face.
    EXPECT_EQ(BestFamily("Face:bold-12"), BestFamily("NoSuchFace"));
}

}  // namespace
}  // namespace Quarn::Platform::Fonts
