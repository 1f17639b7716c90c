#pragma once
// The chart renderer's fonts: the font file for a file's character style. No font services
// are installed until the chart kit installs its own; until then no font is found.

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
    // The path of the font file.
    virtual Quarn::unistring GetFileName() const = 0;
    // The face bits the font really has.
    virtual unsigned short GetFontFace() const = 0;
};

class IFontServices {
public:
    virtual ~IFontServices() = default;
    // The font for the file's character style, or null when none is found.
    virtual std::shared_ptr<IFont> GetFont(const Quarn::DBFileUser& fileUser,
                                           Quarn::CharacterStyle style) const = 0;
};

class FontServicesFactory {
public:
    // The process-wide font services: the installed ones, else services that find no font.
    static IFontServices& GetFontServices();
    // Installs services (null: none again); the caller keeps them alive while installed.
    static void Install(IFontServices* services);
};

}  // namespace QXChart
