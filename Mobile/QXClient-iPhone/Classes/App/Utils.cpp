/*
 * Converts between engine values and the forms ICU, cairo, Pango and GLib take, in free functions
 * that keep no state between calls. Text crosses at two points, GetUnistringValue inward and
 * StringWithUnistring outward, and the value, field, font and path functions build on them. The
 * round trip is not exact: a line feed becomes a carriage return on the way in and stays one on
 * the way out. Failures raise no error; the caller gets a fallback such as the input text, a date
 * of 0 or the Sans font. Fonts resolve in steps, from a character style to a face name to an
 * installed font.
 */
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"

#include <fontconfig/fontconfig.h>
#include <gio/gio.h>
#include <pango/pango.h>
#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/numberformatter.h>
#include <unicode/unistr.h>

#include <cmath>
#include <limits>
#include <memory>

#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Schema/DBFontCatalog.h"
#include "DBEngine/Values/DBData.h"
#include "DBEngine/Catalogs/DBCatalog.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "Support/Text/TextStyle.h"
#include "HBAM/Network/RCNetAddress.h"
#include "Platform/Locale/SystemLocale.h"
#include "Platform/UI/Format.h"
#include "Platform/UI/Texts.h"
#include "Support/Files/Directory.h"
#include "Support/Numbers/DateTime.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextBuffer.h"

namespace Quarn {
namespace {

icu::Locale CurrentLocale() { return icu::Locale(Platform::SystemLocale::CurrentLocaleID().c_str()); }

}  // namespace

// ---- Strings ----

unistring GetUnistringValue(const char* utf8) {
    return utf8 ? GetUnistringValue(std::string_view(utf8)) : unistring();
}

// Works byte by byte with an explicit length, so embedded zero bytes are kept. A CR LF pair
// becomes two carriage returns, since only the line feed is changed.
unistring GetUnistringValue(std::string_view s) {
    // Decoded into one buffer (UTF-16 never has more units than UTF-8 has bytes), then
    // copied into the string at once.
    std::unique_ptr<unsigned short[]> units(new unsigned short[s.size() + 1]);
    unsigned short* out = units.get();
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        unsigned c = p[i];
        if (c < 0x80) {
            *out++ = c == '\n' ? '\r' : (unsigned short)c;
            ++i;
            continue;
        }
        // A well-formed sequence of two to four bytes, else one U+FFFD for the lead byte.
        int len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        // The length test comes first so that a sequence cut off by the end of the text is never
        // read past it.
        if (len && i + size_t(len) <= n) {
            // The mask keeps the lead byte's payload: 0x1F for two bytes, 0x0F for three, 0x07 for
            // four. E2 82 AC starts as 2, becomes 0x82, then 0x20AC.
            uint32_t v = c & (0x7F >> len);
            bool ok = true;
            for (int k = 1; k < len && ok; ++k) {
                unsigned b = p[i + size_t(k)];
                ok = (b & 0xC0) == 0x80;
                v = (v << 6) | (b & 0x3F);
            }
            // Rejects overlong forms, surrogates written as three bytes and values above U+10FFFF.
            // Overlong two-byte forms need no test here, because the leads C0 and C1 were already
            // given length 0.
            if (ok && ((len == 3 && (v < 0x800 || (v >= 0xD800 && v <= 0xDFFF))) || (len == 4 && (v < 0x10000 || v > 0x10FFFF))))
                ok = false;
            if (ok) {
                if (v < 0x10000) {
                    *out++ = (unsigned short)v;
                } else {
                    // Splits the value into a surrogate pair: U+1F600 leaves 0xF600, whose upper
                    // bits 0x3D give D83D and lower ten bits 0x200 give DE00.
                    v -= 0x10000;
                    *out++ = (unsigned short)(0xD800 + (v >> 10));
                    *out++ = (unsigned short)(0xDC00 + (v & 0x3FF));
                }
                i += size_t(len);
                continue;
            }
        }
        *out++ = 0xFFFD;
        // Only the lead byte is consumed, so the bytes after it are examined afresh: ED A0 80, an
        // encoded surrogate, yields three U+FFFD, while an ASCII byte after a broken lead
        // survives.
        ++i;
    }
    return unistring(units.get(), (unistring::size_type)(out - units.get()));
}

std::string StringWithUnistring(const unistring& text) {
    const size_t n = text.size();
    std::string out(n * 3, '\0');  // a unit gives at most three bytes, a pair four
    char* o = out.data();
    const unsigned short* t = text.data();
    for (size_t i = 0; i < n; ++i) {
        uint32_t cp = t[i];
        if (cp < 0x80) {
            *o++ = char(cp);
            continue;
        }
        // The bound on i + 1 keeps a high surrogate at the very end from reading beyond the text;
        // it falls to the next branch and becomes U+FFFD.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && t[i + 1] >= 0xDC00 && t[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (t[i + 1] - 0xDC00u);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        // Each branch writes the lead and middle bytes; the last continuation byte is common to
        // all of them and written after the branches. 0x20AC gives E2 and 82 here, then AC.
        if (cp < 0x800) {
            *o++ = char(0xC0 | (cp >> 6));
        } else if (cp < 0x10000) {
            *o++ = char(0xE0 | (cp >> 12));
            *o++ = char(0x80 | ((cp >> 6) & 0x3F));
        } else {
            *o++ = char(0xF0 | (cp >> 18));
            *o++ = char(0x80 | ((cp >> 12) & 0x3F));
            *o++ = char(0x80 | ((cp >> 6) & 0x3F));
        }
        *o++ = char(0x80 | (cp & 0x3F));
    }
    out.resize(size_t(o - out.data()));
    return out;
}

std::string StringWithDBData(const DBData& value) {
    const Text& text = value.GetAsText();
    unistring units;
    text.GetTextBuffer().Get(units, 0, text.GetLength());
    return StringWithUnistring(units);
}

std::string DisplayNameForField(const DBFieldSpec& field, const QXLayout& layout) {
    unsigned long flags = field.GetTableKey() == layout.GetTableAliasKey() ? (unsigned long)DBFieldSpec::kNoOccurrence : 0ul;
    return StringWithUnistring(field.GetName(layout.GetCatalog().GetFileUser(), flags));
}

std::string StringWithMegabyteCount(double megabytes) {
    const char* unit = "MegaBytesAbbreviated";
    // Written as a negation so that NaN also takes the gigabyte branch. The limit is 1000 but the
    // divisor 1024, so 1000 megabytes become 0.977 and are shown as 1.0 gigabytes.
    if (!(megabytes < 1000)) {
        megabytes /= 1024;
        unit = "GigaBytesAbbreviated";
    }
    UErrorCode status = U_ZERO_ERROR;
    // The increment of 1 rounds to a whole number and the minimum fraction adds the zero: 12.5
    // shows as 13.0 in an English locale. If formatting fails, the unit is shown with an empty
    // number.
    icu::UnicodeString number = icu::number::NumberFormatter::withLocale(CurrentLocale())
                                    .precision(icu::number::Precision::increment(1.0).withMinFraction(1))
                                    .roundingMode(UNUM_ROUND_HALFUP)
                                    .formatDouble(megabytes, status)
                                    .toString(status);
    std::string text;
    if (U_SUCCESS(status)) number.toUTF8String(text);
    return Platform::UI::FormatText("%@ %@", {text, Platform::UI::LocalizedString(unit)});
}

std::string StringWithByteCount(double bytes) {
    double kilobytes = bytes / 1024;
    // The limit is tested before rounding: 1,023,999 bytes are 999.999 kilobytes, stay in this
    // unit and round up to a shown 1000, while 1,024,000 bytes go on as 0.977 megabytes.
    if (!(kilobytes < 1000)) return StringWithMegabyteCount(bytes / 1024 / 1024);
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString number = icu::number::NumberFormatter::withLocale(CurrentLocale())
                                    .precision(icu::number::Precision::increment(1.0).withMinFraction(1))
                                    .roundingMode(UNUM_ROUND_HALFUP)
                                    .formatDouble(kilobytes, status)
                                    .toString(status);
    std::string text;
    if (U_SUCCESS(status)) number.toUTF8String(text);
    return Platform::UI::FormatText("%@ %@", {text, Platform::UI::LocalizedString("KiloBytesAbbreviated")});
}

std::string LocalStringWithUSDateString(const std::string& usDate) {
    std::unique_ptr<icu::DateFormat> us(icu::DateFormat::createDateInstance(icu::DateFormat::kShort, icu::Locale("en_US")));
    std::unique_ptr<icu::DateFormat> local(icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, CurrentLocale()));
    if (!us || !local) return usDate;
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString in = icu::UnicodeString::fromUTF8(usDate);
    icu::ParsePosition pos(0);
    UDate date = us->parse(in, pos);
    // A failed parse leaves the position at 0, and trailing text leaves it short of the end. Both
    // return the input, so "12/31/2026 noon" is not silently cut to its date.
    if (pos.getIndex() == 0 || pos.getIndex() != in.length()) return usDate;
    icu::UnicodeString shown;
    local->format(date, shown);
    (void)status;
    std::string out;
    shown.toUTF8String(out);
    return out;
}

bool NeedsPercentEncoding(std::string_view s) {
    if (s.empty()) return false;
    auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
    // Steps over each complete escape, so the digits of "%25" are not looked at again. The scan is
    // needed because "%" is in the allowed set below, where a stray one would pass.
    for (size_t p = s.find('%'); p != std::string_view::npos; p = s.find('%', p + 3)) {
        if (s.size() - p < 3) return true;  // fewer than two characters follow
        if (!hex(s[p + 1]) || !hex(s[p + 2])) return true;
    }
    static constexpr std::string_view kAllowed =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.~!*'();:@&=+$,/?%#[]";
    // The search is by byte, so any non-ASCII character, whose UTF-8 bytes are all outside the
    // set, asks for encoding; so does a space.
    return s.find_first_not_of(kAllowed) != std::string_view::npos;
}

bool IsBackspaceKeyForActiveText(std::string_view text) { return text.empty() || text == "\b"; }

// ---- Dates ----

UDate DateWithDBData(const DBData& value) {
    DBDataType type = value.GetDataType();
    DateTime when;
    if (value.IsEmpty() || !value.IsValid()) when.Now();
    else when = value.GetAsDateType(type);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> cal(icu::Calendar::createInstance(status));
    if (U_FAILURE(status)) return 0;
    // Fields not set after the clear take the calendar's defaults: a plain date falls on midnight,
    // and a plain time on 1 January 1970. Seconds and milliseconds stay 0.
    cal->clear();
    if (type != kDBTime) {
        cal->set(UCAL_YEAR, when.GetComponentValue(DateTime::kYear));
        // ICU counts months from 0, the engine from 1; ConvertDateToDBData adds the one back.
        cal->set(UCAL_MONTH, when.GetComponentValue(DateTime::kMonth) - 1);
        cal->set(UCAL_DATE, when.GetComponentValue(DateTime::kDay));
    }
    if (type != kDBDate) {
        cal->set(UCAL_HOUR_OF_DAY, when.GetHour());
        cal->set(UCAL_MINUTE, when.GetMinute());
    }
    UDate date = cal->getTime(status);
    // The 0 given on failure is also a real date, the start of 1970 in UTC, so a caller cannot
    // tell the two apart.
    return U_SUCCESS(status) ? date : 0;
}

// The inverse of DateWithDBData: splits the date in the calendar's default time zone and rebuilds
// only the parts the type has. All ICU calls share one status, checked once before the value is
// touched, so a failure leaves it unchanged.
void ConvertDateToDBData(UDate date, DBData& value, DBDataType type) {
    if (type != kDBDate && type != kDBTime && type != kDBTimeStamp) return;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> cal(icu::Calendar::createInstance(status));
    if (U_FAILURE(status)) return;
    cal->setTime(date, status);
    int year = cal->get(UCAL_YEAR, status), month = cal->get(UCAL_MONTH, status) + 1, day = cal->get(UCAL_DATE, status);
    int hour = cal->get(UCAL_HOUR_OF_DAY, status), minute = cal->get(UCAL_MINUTE, status);
    if (U_FAILURE(status)) return;
    DateTime made;
    if (type != kDBTime) {
        made.SetDate(short(month), short(day), short(year), true);
        // The separator and the time style are read from the old content, so both reads must come
        // before SetDateTime replaces it.
        made.mSepChar = value.GetAsDateType(type).mSepChar;
    }
    if (type != kDBDate) {
        int style = value.GetAsDateType(type).mTimeStyle;
        made.SetTime(hour, minute, 0, 0, type == kDBTime);
        // Style 1 is kept; every other style is stored as 3.
        made.mTimeStyle = style == 1 ? 1 : 3;
    }
    value.SetDateTime(made, type, type);
}

// ---- Colours ----

GdkRGBA ColorWithPackedRGB(uint32_t packed) {
    // Bits 24-31 are ignored and alpha is always 1: 0x00FF8000 has red 0, green 0x80 and blue
    // 0xFF. The swapped form of the same colour is 0x0080FF00.
    return GdkRGBA{float(packed & 0xFF) / 255.0f, float((packed >> 8) & 0xFF) / 255.0f,
                   float((packed >> 16) & 0xFF) / 255.0f, 1.0f};
}

GdkRGBA ColorWithPackedSwappedRGB(uint32_t packed) { return ColorWithPackedRGB(GetSwapAlways(packed)); }

void SetCGContextFillColor(cairo_t* cr, uint32_t packed, float alpha) {
    GdkRGBA c = ColorWithPackedRGB(packed);
    cairo_set_source_rgba(cr, c.red, c.green, c.blue, alpha);
}

float SetCGContextStroke(cairo_t* cr, uint32_t packed, float width, int pattern) {
    // Only a negative width is replaced; 0 goes to cairo as it is.
    float used = width < 0 ? 0.25f : width;
    cairo_set_line_width(cr, used);
    GdkRGBA c = ColorWithPackedRGB(packed);
    cairo_set_source_rgba(cr, c.red, c.green, c.blue, 1.0);
    if (pattern >= 3) {
        static const double kDash[] = {1.0, 1.0};
        cairo_set_dash(cr, kDash, 2, 0);
    } else {
        // Cairo keeps the dash in its graphics state, so a solid stroke has to clear what an
        // earlier dashed one set.
        cairo_set_dash(cr, nullptr, 0, 0);
    }
    return used;
}

// ---- Geometry ----

Platform::UI::Rect MakeCGRect(const CoordRect& r) {
    return {r.Left().mValue, r.Top().mValue, r.Width().mValue, r.Height().mValue};
}

CoordRect MakeCoordRect(const Platform::UI::Rect& r) {
    // CoordRect is built from edges, not from a size: x 10, y 20, width 30, height 40 becomes 10,
    // 20, 40, 60.
    return CoordRect(Coord(float(r.x)), Coord(float(r.y)), Coord(float(r.MaxX())), Coord(float(r.MaxY())));
}

Platform::UI::Rect ScaleCGRect(const Platform::UI::Rect& r, float f) {
    return {r.x * f, r.y * f, r.width * f, r.height * f};
}

Platform::UI::Rect UnscaleCGRect(const Platform::UI::Rect& r, float f) {
    // Undoes ScaleCGRect for the same factor, up to rounding; the factor must not be 0.
    return {r.x / f, r.y / f, r.width / f, r.height / f};
}

float MapScaleFactor(float zoom) {
    static constexpr struct {
        float threshold, scale;
    } kScaleMapping[] = {{0.55f, 0.5f}, {1.1f, 1.0f},  {1.65f, 1.5f},
                         {2.5f, 2.0f},  {3.5f, 3.0f}, {std::numeric_limits<float>::infinity(), 4.0f}};
    // The comparison is strict, so a zoom equal to a threshold takes the next entry: 1.0 gives
    // scale 1, but 1.1 gives 1.5. Infinity and NaN are below no threshold and leave the loop
    // without a match.
    for (const auto& m : kScaleMapping)
        if (m.threshold > zoom) return m.scale;
    return 1.0f;
}

int GetTextAlignment(int alignment) { return alignment == 2 ? 1 : alignment == 3 ? 2 : 0; }

// ---- Fonts ----

std::vector<std::string> FontFaceNamesToTry(const std::string& name, uint16_t face) {
    bool bold = face & 0x100, italic = face & 0x200;
    if (!bold && !italic) return {name};
    std::string boldPart = bold ? "Bold" : "";
    // Helvetica names its slanted faces Oblique; the test is on the exact name, so other families
    // get Italic.
    std::string italicPart = !italic ? "" : name == "Helvetica" ? "Oblique" : "Italic";
    // A trailing "MT" has to stay last, so it is cut off and added again after the style: a bold
    // italic "ArialMT" gives "Arial-BoldItalicMT".
    std::string faceName =
        name.size() >= 2 && name.compare(name.size() - 2, 2, "MT") == 0
            ? Platform::UI::FormatText("%@-%@%@MT", {name.substr(0, name.size() - 2), boldPart, italicPart})
            : Platform::UI::FormatText("%@-%@%@", {name, boldPart, italicPart});
    return {faceName, name};
}

namespace {

// The description of the first installed font whose property (PostScript name or
// family) is the name, or null.
PangoFontDescription* FindFont(const char* property, const std::string& name) {
    if (name.empty()) return nullptr;
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, property, reinterpret_cast<const FcChar8*>(name.c_str()));
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_WEIGHT, FC_SLANT, nullptr);
    FcFontSet* set = FcFontList(nullptr, pattern, objects);
    PangoFontDescription* desc = nullptr;
    if (set && set->nfont > 0) {
        FcChar8* family = nullptr;
        int weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN;
        FcPatternGetString(set->fonts[0], FC_FAMILY, 0, &family);
        FcPatternGetInteger(set->fonts[0], FC_WEIGHT, 0, &weight);
        FcPatternGetInteger(set->fonts[0], FC_SLANT, 0, &slant);
        desc = pango_font_description_new();
        // Pango copies the family name, which belongs to the font set, so the set can be destroyed
        // below while the description lives on.
        pango_font_description_set_family(desc, family ? reinterpret_cast<const char*>(family) : name.c_str());
        // A PostScript name denotes one face, so its weight and slant are taken over. A family
        // match lists several faces in no useful order, and the first one's style would be
        // arbitrary.
        if (std::string_view(property) == FC_POSTSCRIPT_NAME) {
            pango_font_description_set_weight(desc, weight >= FC_WEIGHT_BOLD ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
            pango_font_description_set_style(desc, slant == FC_SLANT_ITALIC ? PANGO_STYLE_ITALIC
                                                   : slant == FC_SLANT_OBLIQUE ? PANGO_STYLE_OBLIQUE
                                                                               : PANGO_STYLE_NORMAL);
        }
    }
    if (set) FcFontSetDestroy(set);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    return desc;
}

}  // namespace

PangoFontDescription* FontForFace(const std::string& name, uint16_t face, int size, float scale) {
    PangoFontDescription* desc = nullptr;
    for (const std::string& candidate : FontFaceNamesToTry(name, face)) {
        if ((desc = FindFont(FC_POSTSCRIPT_NAME, candidate))) break;
        // The family lookup is tried for the plain name only; the composed candidates are
        // PostScript names.
        if (candidate == name && (desc = FindFont(FC_FAMILY, candidate))) break;
    }
    if (!desc) {
        // The system font: bold when bold was asked, else italic when italic was.
        desc = pango_font_description_from_string("Sans");
        if (face & 0x100) pango_font_description_set_weight(desc, PANGO_WEIGHT_BOLD);
        else if (face & 0x200) pango_font_description_set_style(desc, PANGO_STYLE_ITALIC);
    }
    // Truncated, not rounded: size 13 at scale 1.5 is 19.5 and becomes 19. The floor of 1 keeps a
    // tiny scale from giving a zero size. The size is absolute, so the display's resolution does
    // not change it.
    double points = std::trunc(double(size) * scale);
    pango_font_description_set_absolute_size(desc, std::max(points, 1.0) * PANGO_SCALE);
    return desc;
}

PangoFontDescription* FontForCharacterStyle(const CharacterStyle& style, DBFontCatalog& fonts, float scale) {
    DBFontEntry entry(fonts, uint16_t(style.mFont));
    return FontForFace(StringWithUnistring(entry.GetName()), style.mFace, style.mSize, scale);
}

// ---- Paths ----

UniversalPath GetNormalizedPath(const UniversalPath& path) {
    UniversalPath out;
    if (path.mType == UniversalPath::kType_QXNet) {
        MakePathFromNetAddress(out, MakeNetAddressFromPath(path), 0, path.mName);
        return out;
    }
    // Noted before the path goes through GLib, which drops a trailing slash; the slash is put back
    // below so that a folder is still read as a folder.
    bool isFolder = path.mName.empty();
    // GLib resolves "." and ".." in the name it is given, as a URL standardises them.
    GFile* file = g_file_new_for_path(path.GetOSCommandLineFormat().c_str());
    char* resolved = g_file_get_path(file);
    std::string posix = resolved ? resolved : path.GetOSCommandLineFormat();
    g_free(resolved);
    g_object_unref(file);
    if (isFolder && (posix.empty() || posix.back() != '/')) posix += '/';
    out.SetCommandLineFormat(GetUnistringValue(posix), isFolder);
    if (out.IsAbsolute()) {
        if (Directory* documents = Directory::GetDirectory(Directory::kDocumentsDirectory))
            (void)out.SetRelativeTo(documents->GetUniversalPath());
    }
    return out;
}

// Replaces the first conversion only, skipping any number of "l" before the type letter: "%lld
// files" with "3" gives "3 files". A "%" with no type letter after it leaves the format unchanged.
std::string FormatWithValue(const std::string& format, const std::string& value) {
    const size_t at = format.find('%');
    if (at == std::string::npos) return format;
    size_t end = at + 1;
    while (end < format.size() && format[end] == 'l') ++end;
    if (end >= format.size()) return format;
    return format.substr(0, at) + value + format.substr(end + 1);
}

}  // namespace Quarn
