#pragma once
// Styled text of layouts: the process-wide map from the font names files store to the
// installed families they are drawn with, filled on first use and warmed once at launch.

#include <string>

#include "Support/Text/unistring.h"

namespace Quarn {

// The family a font name of a file is drawn with, cached under the name asked for. The
// Japanese and English Hiragino names stand for the CJK face the machine has. The result
// stays valid for the process: entries are never removed.
const std::string& GetFontFamilyName(const unistring& name);

// Looks up the families the first drawings need, so that they find them in the map.
class FontCacheInitializer {
public:
    void initializeCache();
};

}  // namespace Quarn

#include <cairo.h>

#include "Support/Numbers/Coordinate.h"

namespace Quarn {

// While one lives on the thread, the family names of the fonts text is drawn with are kept
// by font catalog and font number; the outermost one's end forgets them. A drawing context
// holds one for its draw.
class FontNameScope {
public:
    FontNameScope();
    ~FontNameScope();
    FontNameScope(const FontNameScope&) = delete;
    FontNameScope& operator=(const FontNameScope&) = delete;
};

class CharacterStyle;
class DBData;
class DBFontCatalog;

// Text drawing flags.
constexpr uint32_t kTextFlagPlain = 0x1;     // no paragraph settings
constexpr uint32_t kTextFlagTruncate = 0x2;  // one ellipsised line per paragraph
constexpr uint32_t kTextFlagCentre = 0x4;    // block centred vertically
constexpr uint32_t kTextFlagBottom = 0x8;    // block at the bottom

// Draws the value's styled text into the rectangle (y-down user space), clipped to it;
// width, when given, receives the width the text needs.
void DrawTextImplementation(cairo_t* context, const CoordRect& rect, const DBData& value, uint32_t flags,
                            Coord* width);
// The size the value's text needs laid out at that width, paragraph settings ignored.
CoordSize MeasureTextImplementation(cairo_t* context, const DBData& value, Coord width);
// The ascent (rounded up) and line height of one character style's font.
void FontHeightImplementation(cairo_t* context, const CharacterStyle& style, DBFontCatalog* catalog,
                              Coord& ascent, Coord& lineHeight);

}  // namespace Quarn
