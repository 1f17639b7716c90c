/*
 * Puts a family name through fontconfig's substitutions, defaults and matching, and returns the
 * first family of the font found. Each failure on the way returns the asked name instead, or
 * "sans-serif" if that was empty.
 */
#include "Platform/Fonts/FontMatch.h"

#include <fontconfig/fontconfig.h>

#include <memory>

namespace Quarn::Platform::Fonts {

std::string BestFamily(const std::string& name) {
    const std::string asked = name.empty() ? std::string("sans-serif") : name;
    std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> pattern(FcPatternCreate(), FcPatternDestroy);
    if (!pattern) return asked;
    // The name is a family, never parsed as a pattern: a name with ':' or '-' stays whole.
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(asked.c_str()));
    if (!FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern)) return asked;
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> match(FcFontMatch(nullptr, pattern.get(), &result),
                                                                  FcPatternDestroy);
    FcChar8* family = nullptr;
    // The family string belongs to the match, so the return below copies it before the match is
    // destroyed.
    if (!match || FcPatternGetString(match.get(), FC_FAMILY, 0, &family) != FcResultMatch || !family) return asked;
    return std::string(reinterpret_cast<const char*>(family));
}

}  // namespace Quarn::Platform::Fonts
