#pragma once
// Chart fonts from fontconfig: a font name, code set and face bits become a font file
// and face. Font files come only from fontconfig's answers, never from a stored name.

#include <cstdint>
#include <functional>
#include <string>

#include "Charting/Utils/FontServices.h"

namespace QXChart {

// A font file's face with its names and metrics.
class FcFont final : public IFont {
public:
    struct Description {
        std::string path;  // UTF-8
        int index = 0;     // fontconfig's face index, for reference only
        std::string family, displayName, postScriptName;
        unsigned short face = 0;
        float size = 0;
    };
    explicit FcFont(Description description);
    Quarn::unistring GetDisplayName() const override;
    Quarn::unistring GetFamilyName() const override;
    Quarn::unistring GetFileName() const override;
    unsigned short GetFontFace() const override { return mDescription.face; }
    float GetAscent() const override { return mAscent; }
    float GetDescent() const override { return mDescent; }
    float GetLeading() const override { return mLeading; }
    const Description& Get() const { return mDescription; }
    // The face's index in its collection file by the file's own tables (0 for a plain file).
    int GetFontIndex() const;

private:
    Description mDescription;
    float mAscent = 0, mDescent = 0, mLeading = 0;
};

class FcFontServices final : public IFontServices {
public:
    using IFontServices::GetFont;
    std::shared_ptr<IFont> GetFont(const Quarn::unistring& name, unsigned char codeSet, unsigned short face,
                                   unsigned short size) const override;
};

// Engine face bits and fontconfig's: bold 0x100, italic 0x200, condensed 0x2000, otherwise
// extended 0x4000.
struct FontTraits {
    bool bold = false, italic = false, condensed = false, expanded = false;
};
FontTraits GetFontTraits(unsigned short face);
unsigned short GetFontFace(const FontTraits& traits);

// The language a code set stands for: 0 en, 1 el, 2 ru, 3 cs, 4 ja, 5 zh-tw, 6 zh-cn,
// 11 ko, any other the locale's.
std::string GetLanguage(unsigned char codeSet);

// The font for a family with the face bits, only when fontconfig has that family; null
// otherwise. With the family but no file, the interface font ("sans-serif").
std::shared_ptr<FcFont> CreateFontFromQuickDrawName(const std::string& name, unsigned char codeSet,
                                                    unsigned short face, unsigned short size);

// The UTF-8 path of the file fontconfig gives for a font name (with its substitutions
// and aliases); empty when it gives none.
std::string GetFontPathFromFontName(const char* name);

// Reads bytes of a font file at an offset; false when they are not all there.
using FontFileReader = std::function<bool(uint64_t offset, void* out, size_t length)>;

// The index of the face with that PostScript name in a TrueType collection: -1 when the
// file is not a collection, is damaged or has no such face. Every offset is checked
// against the file's size.
int GetFontIndexFromTTCFile(const std::string& path, const std::string& postScriptName);
int GetFontIndexFromTTC(const FontFileReader& read, uint64_t fileSize, const std::string& postScriptName);

// Installs the chart fonts' aliases and fontconfig services as the process's font services.
void InstallChartFontServices();

}  // namespace QXChart
