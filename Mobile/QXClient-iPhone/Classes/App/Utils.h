#pragma once
// Conversions between the engine's values and the platform's: UTF-8 strings, byte
// counts, dates (ICU's UDate, milliseconds since 1970), colours (GdkRGBA), cairo fills
// and strokes, rectangles, render scales, fonts and normalised file paths. Engine values
// cross into platform objects only through these.

#include <cairo.h>
#include <gdk/gdk.h>
#include <unicode/utypes.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "DBEngine/Values/DBData.h"
#include "Platform/UI/Geometry.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Numbers/Coordinate.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class CharacterStyle;
class DBFieldSpec;
class DBFontCatalog;
class QXLayout;

// ---- Strings ----

// The platform string as the engine's, every line feed a carriage return; null gives
// the empty string. Malformed UTF-8 reads as U+FFFD for each bad sequence.
unistring GetUnistringValue(const char* utf8);
unistring GetUnistringValue(std::string_view utf8);
// The engine string as a platform string, its units as they are (carriage returns stay);
// a lone surrogate becomes U+FFFD.
std::string StringWithUnistring(const unistring& text);
// A value's text form.
std::string StringWithDBData(const DBData& value);
// The field's name as the layout shows it: alone when its table occurrence is the
// layout's own, else with the occurrence before it.
std::string DisplayNameForField(const DBFieldSpec& field, const QXLayout& layout);

// "12.0 KB": kilobytes below 1000, else megabytes below 1000, else gigabytes; the number
// in the current locale, rounded half up to a whole number shown with one zero digit.
std::string StringWithByteCount(double bytes);
std::string StringWithMegabyteCount(double megabytes);

// A short US date ("12/31/2026") shown in the current locale's medium style; the text
// itself when it is not such a date.
std::string LocalStringWithUSDateString(const std::string& usDate);

// Whether the text has a "%" not followed by two hexadecimal digits, or a character
// outside those a URL may hold as they are.
bool NeedsPercentEncoding(std::string_view text);

// How the keyboard reports a backspace to the active field: nothing, or U+0008.
bool IsBackspaceKeyForActiveText(std::string_view text);

// ---- Dates ----

// The value's date and time (date: the day; time: hour and minute of today; otherwise
// day, hour and minute), seconds never carried; now when empty or not valid.
UDate DateWithDBData(const DBData& value);
// Stores the date into the value as a date (3), time (4) or timestamp (5), keeping the
// separator and time style the value has; any other type changes nothing.
void ConvertDateToDBData(UDate date, DBData& value, DBDataType type);

// ---- Colours ----

// The four bytes in reverse order.
constexpr uint32_t GetSwapAlways(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}
// An engine colour value: red in bits 0-7, green 8-15, blue 16-23; the swapped form has
// red in the top byte.
GdkRGBA ColorWithPackedRGB(uint32_t packed);
GdkRGBA ColorWithPackedSwappedRGB(uint32_t packed);
void SetCGContextFillColor(cairo_t* cr, uint32_t packed, float alpha);
// Width (0.25 when negative), the colour at alpha 1, a 1-on 1-off dash for pattern 3 or
// more, else solid; answers the width used.
float SetCGContextStroke(cairo_t* cr, uint32_t packed, float width, int pattern);

// ---- Geometry ----

Platform::UI::Rect MakeCGRect(const CoordRect& rect);
CoordRect MakeCoordRect(const Platform::UI::Rect& rect);
Platform::UI::Rect ScaleCGRect(const Platform::UI::Rect& rect, float factor);
Platform::UI::Rect UnscaleCGRect(const Platform::UI::Rect& rect, float factor);
// The render scale of a zoom: 0.5, 1, 1.5, 2, 3 or 4 by the first threshold above it;
// 1 for infinity and NaN.
float MapScaleFactor(float zoom);
// Paragraph alignment 2 gives 1 (centred), 3 gives 2 (right), anything else 0 (left).
int GetTextAlignment(int paragraphAlignment);

// ---- Fonts ----

// The face names to try for a font of the name with bold (0x100) or italic (0x200) face
// bits, in order: "Arial-BoldMT" for a bold "ArialMT", "Helvetica-BoldOblique" for a bold
// italic "Helvetica"; then the name itself. Without either bit, the name alone.
std::vector<std::string> FontFaceNamesToTry(const std::string& name, uint16_t face);
// A Pango font description (caller frees) for the first face name a font answers to as
// its PostScript name, else as its family; else "Sans" (bold or italic as asked). The
// size is the style's points times the scale, truncated.
struct _PangoFontDescription* FontForFace(const std::string& name, uint16_t face, int size, float scale);

// The font of a character style: its font id's name in the file's font catalog, its face
// bits and size, as FontForFace.
struct _PangoFontDescription* FontForCharacterStyle(const CharacterStyle& style, DBFontCatalog& fonts, float scale);

// ---- Paths ----

// A hosted path without a written-out default port or file id; a local path with "." and
// ".." resolved and, when absolute, relative to the Documents folder where it lies in it.
UniversalPath GetNormalizedPath(const UniversalPath& path);

// ---- Texts ----

// A localized format with its one conversion (%@, %d, %i, %u, %ld, %lld) replaced by the
// value; a format without one as it stands.
std::string FormatWithValue(const std::string& format, const std::string& value);

}  // namespace Quarn
