#pragma once
// The chart renderer's fonts: the font file for a file's character style. Until font
// services are installed (the program's start-up installs the kit's), no font is found.

#include <memory>

#include "Support/Text/TextStyle.h"
#include "Support/Text/unistring.h"

namespace Quarn {
class DBFileUser;
}

namespace QXChart {

class IFont {
public:
    virtual ~IFont() = default;
    virtual Quarn::unistring GetDisplayName() const { return Quarn::unistring(); }
    virtual Quarn::unistring GetFamilyName() const { return Quarn::unistring(); }
    // The path of the font file, with "|" and the face index when the face is not the
    // first of a collection file.
    virtual Quarn::unistring GetFileName() const = 0;
    // The face bits the font really has.
    virtual unsigned short GetFontFace() const = 0;
    // Metrics in points.
    virtual float GetAscent() const { return 0; }
    virtual float GetDescent() const { return 0; }
    virtual float GetLeading() const { return 0; }
};

class IFontServices {
public:
    virtual ~IFontServices() = default;
    // The font for a name, a code set, face bits and a size in points; null when none.
    virtual std::shared_ptr<IFont> GetFont(const Quarn::unistring& name, unsigned char codeSet, unsigned short face,
                                           unsigned short size) const;
    // The font for the file's character style, or null when none is found: the entries of
    // the file's font catalog with the style's font id in catalog order, through the
    // recently used fonts.
    virtual std::shared_ptr<IFont> GetFont(const Quarn::DBFileUser& fileUser, Quarn::CharacterStyle style) const;
};

class FontServicesFactory {
public:
    // The process-wide font services: the installed ones, else services that find no font.
    static IFontServices& GetFontServices();
    // Installs services (null: none again); the caller keeps them alive while installed.
    static void Install(IFontServices* services);
};

// The ten fonts asked for last, most recent first, by file user, font id and face (the
// size is not part of the key). Entries hold their fonts by reference, so a font handed
// out stays valid after its entry is dropped, on any thread.
class FontCache {
public:
    static constexpr size_t kCapacity = 10;
    static FontCache gFontCache;
    FontCache();
    ~FontCache();
    std::shared_ptr<IFont> find(const Quarn::DBFileUser* fileUser, const Quarn::CharacterStyle& style);
    void add(const Quarn::DBFileUser* fileUser, const Quarn::CharacterStyle& style, std::shared_ptr<IFont> font);
    void clear();
    size_t size() const;

private:
    struct Impl;
    std::unique_ptr<Impl> mImpl;
};

}  // namespace QXChart
