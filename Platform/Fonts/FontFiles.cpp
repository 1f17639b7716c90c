/*
 * Asks fontconfig for the file that best stands for a query, lists the faces it knows, and
 * replaces or extends the configuration those answers come from. Matching and listing both end in
 * FcPatterns, which Fill turns into FontFile records; matching then adds how well the family and
 * language were met. The four public functions hold ConfigMutex for their whole run, so none of
 * them may call another: the mutex is not recursive.
 */
#include "Platform/Fonts/FontFiles.h"

#include <fontconfig/fontconfig.h>

#include <cctype>
#include <memory>
#include <mutex>

namespace Quarn::Platform::Fonts {

namespace {

// fontconfig's current configuration is replaced and extended under this lock, and read
// under it too, so a change never frees a configuration in use.
std::mutex& ConfigMutex() {
    static std::mutex mutex;
    return mutex;
}

using Pattern = std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)>;

// Key for comparing family names: "DejaVu Sans" and "dejavu-sans" both become "dejavusans". The
// cast matters because tolower is undefined for negative values, which UTF-8 bytes can be where
// char is signed.
std::string Folded(const std::string& s) {
    std::string out;
    for (char c : s)
        if (c != ' ' && c != '-' && c != '_') out += char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The string fontconfig hands out belongs to the pattern, so it is copied. A missing n-th value
// gives an empty string, which MatchFontFile uses as the end of a list.
std::string GetString(FcPattern* p, const char* object, int n = 0) {
    FcChar8* value = nullptr;
    if (FcPatternGetString(p, object, n, &value) != FcResultMatch || !value) return std::string();
    return reinterpret_cast<const char*>(value);
}

int GetInt(FcPattern* p, const char* object, int fallback) {
    int value = fallback;
    if (FcPatternGetInteger(p, object, 0, &value) != FcResultMatch) return fallback;
    return value;
}

void Fill(FcPattern* p, FontFile& f) {
    f.path = GetString(p, FC_FILE);
    f.index = GetInt(p, FC_INDEX, 0);
    f.family = GetString(p, FC_FAMILY);
    f.fullName = GetString(p, FC_FULLNAME);
    f.postScriptName = GetString(p, FC_POSTSCRIPT_NAME);
    // Semi-bold lies below FC_WEIGHT_BOLD and counts as regular, while heavier weights such as
    // black count as bold. A pattern without a usable weight is taken as regular.
    f.bold = GetInt(p, FC_WEIGHT, FC_WEIGHT_REGULAR) >= FC_WEIGHT_BOLD;
    const int slant = GetInt(p, FC_SLANT, FC_SLANT_ROMAN);
    // Oblique counts as italic too.
    f.italic = slant != FC_SLANT_ROMAN;
    const int width = GetInt(p, FC_WIDTH, FC_WIDTH_NORMAL);
    f.condensed = width < FC_WIDTH_NORMAL;
    f.expanded = width > FC_WIDTH_NORMAL;
}

}  // namespace

bool MatchFontFile(const FontFileQuery& query, FontFile& found) {
    std::lock_guard<std::mutex> lock(ConfigMutex());
    const std::string family = query.family.empty() ? std::string("sans-serif") : query.family;
    Pattern pattern(FcPatternCreate(), FcPatternDestroy);
    if (!pattern) return false;
    // The name is a family, never parsed as a pattern: a name with ':' or '-' stays whole.
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pattern.get(), FC_WEIGHT, query.bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern.get(), FC_SLANT, query.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    // Condensed wins when a query asks for both widths.
    FcPatternAddInteger(pattern.get(), FC_WIDTH,
                        query.condensed ? FC_WIDTH_CONDENSED : query.expanded ? FC_WIDTH_EXPANDED : FC_WIDTH_NORMAL);
    if (!query.language.empty())
        FcPatternAddString(pattern.get(), FC_LANG, reinterpret_cast<const FcChar8*>(query.language.c_str()));
    if (query.size > 0) FcPatternAddDouble(pattern.get(), FC_SIZE, query.size);
    // The order is fixed: the configuration's rules edit the pattern first, then the defaults fill
    // what is still unset, and only then can FcFontMatch compare it with the fonts.
    if (!FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern)) return false;
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    Pattern match(FcFontMatch(nullptr, pattern.get(), &result), FcPatternDestroy);
    if (!match) return false;
    // Clears what the caller passed in, so languageMatched starts as true again. From here on
    // found is overwritten, even if the match turns out to have no file.
    found = FontFile();
    Fill(match.get(), found);
    if (found.path.empty()) return false;
    const std::string wanted = Folded(family);
    // A font can carry several family names, for instance one per language, so each is compared
    // until GetString runs out.
    for (int n = 0;; ++n) {
        const std::string f = GetString(match.get(), FC_FAMILY, n);
        if (f.empty()) break;
        if (Folded(f) == wanted) found.familyMatched = true;
    }
    if (!query.language.empty()) {
        FcLangSet* langs = nullptr;
        // Only an exact language counts: a font that has the language for another territory gives
        // a different result than FcLangEqual and stays unmatched.
        found.languageMatched = FcPatternGetLangSet(match.get(), FC_LANG, 0, &langs) == FcResultMatch && langs &&
                                FcLangSetHasLang(langs, reinterpret_cast<const FcChar8*>(query.language.c_str())) ==
                                    FcLangEqual;
    }
    return true;
}

std::vector<FontFile> ListFontFiles() {
    std::lock_guard<std::mutex> lock(ConfigMutex());
    std::vector<FontFile> out;
    Pattern pattern(FcPatternCreate(), FcPatternDestroy);
    // The listed patterns carry just these properties, so each one Fill reads must be named here;
    // otherwise it would fall back to its default.
    std::unique_ptr<FcObjectSet, decltype(&FcObjectSetDestroy)> objects(
        FcObjectSetBuild(FC_FILE, FC_INDEX, FC_FAMILY, FC_FULLNAME, FC_POSTSCRIPT_NAME, FC_WEIGHT, FC_SLANT, FC_WIDTH,
                         nullptr),
        FcObjectSetDestroy);
    if (!pattern || !objects) return out;
    std::unique_ptr<FcFontSet, decltype(&FcFontSetDestroy)> set(FcFontList(nullptr, pattern.get(), objects.get()),
                                                                FcFontSetDestroy);
    if (!set) return out;
    for (int i = 0; i < set->nfont; ++i) {
        FontFile f;
        Fill(set->fonts[i], f);
        out.push_back(std::move(f));
    }
    return out;
}

bool UseFontConfigFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(ConfigMutex());
    FcConfig* config = FcConfigCreate();
    if (!config) return false;
    // The new configuration becomes current in the last step, so a failure before it leaves the
    // old one in use. FcTrue makes a missing file an error.
    if (!FcConfigParseAndLoad(config, reinterpret_cast<const FcChar8*>(path.c_str()), FcTrue) ||
        !FcConfigBuildFonts(config) || !FcConfigSetCurrent(config)) {
        FcConfigDestroy(config);
        return false;
    }
    FcConfigDestroy(config);  // the current configuration keeps its own reference
    return true;
}

bool AddFontConfigText(const std::string& text) {
    std::lock_guard<std::mutex> lock(ConfigMutex());
    // This pointer is borrowed, so it is not destroyed here.
    FcConfig* config = FcConfigGetCurrent();
    return config && FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(text.c_str()), FcTrue);
}

}  // namespace Quarn::Platform::Fonts
