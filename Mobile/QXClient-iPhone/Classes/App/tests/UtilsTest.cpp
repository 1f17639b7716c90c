/*
 * Checks the helpers that turn engine values into platform ones and back: text, byte counts,
 * dates, zoom steps, rectangles, cairo colours and strokes, font names and file paths. Tests whose
 * results depend on formatting set the locale through LocaleScope, and pixel tests draw through
 * PixelAfter into a small image and compare one packed pixel. Most expected values are literals.
 * The exceptions are the random strings, where GLib supplies the answer, and the empty dates,
 * which are bracketed between two clock readings.
 */
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <pango/pango.h>
#include <unicode/calendar.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>

#include "Platform/Files/FileSystem.h"
#include "Support/Numbers/DateTime.h"

namespace Quarn {
namespace {

unistring U(const char* s) { return GetUnistringValue(s); }

// Sets the process's locale for the formatters for the scope.
struct LocaleScope {
    // LC_ALL takes precedence over LANG and the single LC_ variables, and the final 1 replaces a
    // value that is already set.
    explicit LocaleScope(const char* id) { setenv("LC_ALL", id, 1); }
    ~LocaleScope() { unsetenv("LC_ALL"); }
};

TEST(Utils, StringsTurnLineFeedsIntoReturnsOneWayAndAgreeWithGLib) {
    EXPECT_EQ(GetUnistringValue(nullptr), unistring());
    EXPECT_EQ(GetUnistringValue("a\nb"), GetUnistringValue("a\rb"));
    // The way back does not restore the line feed: both characters become a return going in, so
    // the original can no longer be told.
    EXPECT_EQ(StringWithUnistring(GetUnistringValue("a\nb")), "a\rb");
    // GLib's converters are the reference for every other text, supplementary planes too.
    std::mt19937 rng(140);
    // The generator's seed is fixed, so a failure at a given step can be reproduced by running the
    // test again.
    for (int n = 0; n < 500; ++n) {
        std::string text;
        for (int k = 0; k < 20; ++k) {
            // About one draw in four is a supplementary code point, from 0x10000 to 0x10FFFF,
            // which needs two UTF-16 units. The others run from 0x20 to 0xD71F: above the control
            // characters, so no line feed is converted and no zero ends c_str() early, and below
            // the surrogates at 0xD800, which UTF-8 cannot carry.
            uint32_t cp = rng() % 4 == 0 ? 0x10000 + rng() % 0x100000 : 0x20 + rng() % 0xD700;
            char buf[8];
            // g_unichar_to_utf8 writes no terminator, so the length it returns decides how much of
            // buf is appended.
            text.append(buf, size_t(g_unichar_to_utf8(cp, buf)));
        }
        glong count = 0;
        gunichar2* ref = g_utf8_to_utf16(text.c_str(), -1, nullptr, &count, nullptr);
        unistring ours = GetUnistringValue(text);
        // This must stop the test on a mismatch: std::equal below reads as many units from ref as
        // ours holds, and a longer string would run past GLib's buffer.
        ASSERT_EQ(ours.size(), size_t(count)) << "seed 140, step " << n;
        EXPECT_TRUE(std::equal(ours.begin(), ours.end(), ref)) << "seed 140, step " << n;
        EXPECT_EQ(StringWithUnistring(ours), text);
        g_free(ref);
    }
    // Malformed input: each bad byte one replacement character, nothing read beyond.
    EXPECT_EQ(StringWithUnistring(GetUnistringValue(std::string_view("a\xff\xc3", 3))), "a\uFFFD\uFFFD");
    EXPECT_EQ(StringWithUnistring(GetUnistringValue("\xed\xa0\x80")), "\uFFFD\uFFFD\uFFFD");  // a surrogate
}

TEST(Utils, ByteCountsRoundToAWholeNumberShownWithOneZeroDigit) {
    // Every amount is divided by 1024 steps but changes unit by its rounded size near 1000.
    // 1048576 bytes are 1024 KB and so appear as 1.0 MB.
    LocaleScope en("en_US.UTF-8");
    EXPECT_EQ(StringWithByteCount(1023999), "1,000.0 KB");  // 999.999 KB stays in kilobytes
    EXPECT_EQ(StringWithByteCount(1048576), "1.0 MB");
    EXPECT_EQ(StringWithByteCount(12 * 1024 + 512), "13.0 KB");  // half up
    // 1000 megabytes already move up to gigabytes: 1000 / 1024 = 0.977, which rounds to 1. The
    // next case, 999.4, stays in megabytes and rounds down to 999.
    EXPECT_EQ(StringWithMegabyteCount(1000), "1.0 GB");  // 0.977 gigabytes
    EXPECT_EQ(StringWithMegabyteCount(999.4), "999.0 MB");
    // This overwrites the first scope's value while that scope is still alive. Both end with the
    // test, and the second unsetenv finds nothing left to remove.
    LocaleScope de("de_DE.UTF-8");
    EXPECT_EQ(StringWithByteCount(1023999), "1.000,0 KB");
}

TEST(Utils, USDatesAreShownInTheCurrentLocale) {
    {
        LocaleScope en("en_US.UTF-8");
        EXPECT_EQ(LocalStringWithUSDateString("12/31/2026"), "Dec 31, 2026");
        // Text that is not wholly a date comes back unchanged, and trailing words after a valid
        // date are enough for that.
        EXPECT_EQ(LocalStringWithUSDateString("not a date"), "not a date");
        EXPECT_EQ(LocalStringWithUSDateString("12/31/2026 extra"), "12/31/2026 extra");
    }
    LocaleScope de("de_DE.UTF-8");
    // The input is read month first, so 1/2/2026 is the second of January, and German order puts
    // the day in front.
    EXPECT_EQ(LocalStringWithUSDateString("1/2/2026"), "02.01.2026");
}

TEST(Utils, PercentEncodingIsNeededForBadEscapesAndOutsideCharacters) {
    // A percent sign is accepted only with two hexadecimal digits after it. "%41%4g" shows that
    // the scan goes on past a good escape, and the URL case shows that reserved characters such as
    // ? & [ ] # pass as they are. Spaces and bytes outside ASCII need encoding.
    const std::pair<const char*, bool> cases[] = {
        {"abc", false}, {"a%20b", false}, {"a%2", true},  {"a%zz", true}, {"a b", true},  {"", false},
        {"%", true},    {"%4", true},     {"%41%4g", true}, {"/x?y=1&z=[2]#f", false}, {"\xc3\xa9", true},
    };
    for (auto [text, expected] : cases) EXPECT_EQ(NeedsPercentEncoding(text), expected) << text;
    // An empty string counts as a backspace just as "\b" does.
    EXPECT_TRUE(IsBackspaceKeyForActiveText(""));
    EXPECT_TRUE(IsBackspaceKeyForActiveText("\b"));
    EXPECT_FALSE(IsBackspaceKeyForActiveText("a"));
}

TEST(Utils, RenderScalesStepAtEachThreshold) {
    const float inf = std::numeric_limits<float>::infinity();
    // A zoom between two steps takes the higher one: 1.1 gives 1.5 and 2.5 gives 3. The ends are
    // clamped, so -1 gives 0.5 and 10 gives 4, while infinity and NaN fall back to 1. The steps
    // are exact in binary, which allows plain equality.
    const std::pair<float, float> cases[] = {
        {0.5f, 0.5f}, {0.55f, 1.0f}, {1.0f, 1.0f}, {1.1f, 1.5f}, {1.65f, 2.0f}, {2.0f, 2.0f},
        {2.5f, 3.0f}, {3.5f, 4.0f},  {10, 4.0f},   {-1, 0.5f},   {inf, 1.0f},   {std::nanf(""), 1.0f},
    };
    for (auto [zoom, scale] : cases) EXPECT_EQ(MapScaleFactor(zoom), scale) << zoom;
    // Only 2 and 3 have alignments of their own here; the values on either side of them give 0.
    EXPECT_EQ(GetTextAlignment(2), 1);
    EXPECT_EQ(GetTextAlignment(3), 2);
    EXPECT_EQ(GetTextAlignment(1), 0);
    EXPECT_EQ(GetTextAlignment(4), 0);
    // CoordRect holds two corners and Rect an origin with a size: 11.5 - 1.5 = 10 wide and 32 - 2
    // = 30 high. The way back must rebuild the same corners.
    CoordRect c(Coord(1.5f), Coord(2), Coord(11.5f), Coord(32));
    EXPECT_EQ(MakeCGRect(c), (Platform::UI::Rect{1.5, 2, 10, 30}));
    EXPECT_EQ(MakeCoordRect(MakeCGRect(c)), c);
    EXPECT_EQ(ScaleCGRect({1, 2, 3, 4}, 2), (Platform::UI::Rect{2, 4, 6, 8}));
    EXPECT_EQ(UnscaleCGRect({2, 4, 6, 8}, 2), (Platform::UI::Rect{1, 2, 3, 4}));
}

// The pixel a fill or stroke leaves, read back from a cairo image.
uint32_t PixelAfter(const std::function<void(cairo_t*)>& draw, int x, int y) {
    // A new image surface starts out fully transparent, so a pixel that the drawing misses reads
    // as 0. The image is 8 by 8 and x and y are not checked, so both must lie from 0 to 7.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8);
    cairo_t* cr = cairo_create(s);
    draw(cr);
    cairo_destroy(cr);
    // Cairo may hold back drawing, so the surface is flushed before its memory is read directly.
    cairo_surface_flush(s);
    // The stride counts bytes, so the row offset is added to the byte pointer before the cast, and
    // only x counts in pixels. The value is copied out here because destroying the surface frees
    // the memory.
    uint32_t px = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s))[x];
    cairo_surface_destroy(s);
    return px;
}

TEST(Utils, ColoursFillsAndStrokesReadBackFromCairo) {
    // Packed colours keep red in the lowest byte: 255 is 0x0000FF and paints red, 16711680 is
    // 0xFF0000 and paints blue. Painting covers the whole image, so one pixel is enough to look
    // at.
    auto fill = [](uint32_t packed) {
        return PixelAfter([packed](cairo_t* cr) { SetCGContextFillColor(cr, packed, 1), cairo_paint(cr); }, 0, 0);
    };
    EXPECT_EQ(fill(255), 0xFFFF0000u);       // pure red (cairo keeps ARGB)
    EXPECT_EQ(fill(16711680), 0xFF0000FFu);  // pure blue
    EXPECT_EQ(fill(0x00FF00), 0xFF00FF00u);
    // The swapped form holds red in the highest byte instead.
    GdkRGBA swapped = ColorWithPackedSwappedRGB(0xFF000000u);
    EXPECT_EQ(swapped.red, 1.0f);
    EXPECT_EQ(swapped.blue, 0.0f);
    EXPECT_EQ(GetSwapAlways(0x11223344u), 0x44332211u);

    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(s);
    // A width of -1 becomes a quarter-unit line, and the width returned is also the one set on the
    // context. A width of 0 returns 0.
    EXPECT_EQ(SetCGContextStroke(cr, 0, -1, 0), 0.25f);
    EXPECT_EQ(cairo_get_line_width(cr), 0.25);
    EXPECT_EQ(SetCGContextStroke(cr, 0, 0, 0), 0.0f);
    // Style 2 leaves the line solid, while style 3 sets a dash pattern of two lengths, one on and
    // one off.
    SetCGContextStroke(cr, 0, 1, 2);
    EXPECT_EQ(cairo_get_dash_count(cr), 0);
    SetCGContextStroke(cr, 0, 1, 3);
    EXPECT_EQ(cairo_get_dash_count(cr), 2);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    // A dashed line across a row: one pixel on, one off.
    auto dashed = [](int x) {
        return PixelAfter([](cairo_t* cr) {
            SetCGContextStroke(cr, 255, 1, 3);
            // Row 0 has its centre at y = 0.5, so a line one unit wide covers it exactly. At a
            // whole y the line would spread over two rows and antialiasing would blend the colour.
            cairo_move_to(cr, 0, 0.5), cairo_line_to(cr, 8, 0.5), cairo_stroke(cr);
        }, x, 0);
    };
    EXPECT_EQ(dashed(0), 0xFFFF0000u);
    EXPECT_EQ(dashed(1), 0u);
    EXPECT_EQ(dashed(2), 0xFFFF0000u);
}

TEST(Utils, FaceNamesAreTriedAsPostScriptNamesThenFamiliesThenSans) {
    // Bit 0x100 asks for bold and 0x200 for italic; 0x1 adds no name. The styled name comes first
    // and the plain one last. The style goes in front of a closing "MT", and Helvetica says
    // Oblique where Times says Italic.
    EXPECT_EQ(FontFaceNamesToTry("ArialMT", 0x100), (std::vector<std::string>{"Arial-BoldMT", "ArialMT"}));
    EXPECT_EQ(FontFaceNamesToTry("Helvetica", 0x300), (std::vector<std::string>{"Helvetica-BoldOblique", "Helvetica"}));
    EXPECT_EQ(FontFaceNamesToTry("Times", 0x200), (std::vector<std::string>{"Times-Italic", "Times"}));
    EXPECT_EQ(FontFaceNamesToTry("Times", 0x1), (std::vector<std::string>{"Times"}));
    // The description belongs to the caller and its text is a separate allocation, so the text is
    // copied before both are freed.
    auto describe = [](const char* name, uint16_t face, int size, float scale) {
        PangoFontDescription* d = FontForFace(name, face, size, scale);
        char* text = pango_font_description_to_string(d);
        std::string s = text;
        g_free(text);
        pango_font_description_free(d);
        return s;
    };
    // The test machine's fonts are DejaVu alone (tools/shell-test-env).
    EXPECT_EQ(describe("DejaVuSans", 0x100, 12, 1.5f), "DejaVu Sans Bold 18px");
    EXPECT_EQ(describe("DejaVu Serif", 0, 10, 1.0f), "DejaVu Serif 10px");
    // An unknown name falls back to Sans but keeps the style asked for.
    EXPECT_EQ(describe("NoSuchFont", 0x100, 9, 1.1f), "Sans Bold 9px");  // 9.9 truncated
    EXPECT_EQ(describe("NoSuchFont", 0x200, 9, 1.0f), "Sans Italic 9px");
}

TEST(Utils, DatesCarryTheComponentsOfTheirType) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> cal(icu::Calendar::createInstance(status));
    // Spells out a date as local wall time at fixed positions, which the substr calls below rely
    // on: the date fills the first 10 characters, the minutes end at 16 and the seconds start at
    // 17. ICU counts months from 0, hence the + 1.
    auto fields = [&](UDate d) {
        cal->setTime(d, status);
        char buf[64];
        snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", cal->get(UCAL_YEAR, status), cal->get(UCAL_MONTH, status) + 1,
                 cal->get(UCAL_DATE, status), cal->get(UCAL_HOUR_OF_DAY, status), cal->get(UCAL_MINUTE, status),
                 cal->get(UCAL_SECOND, status));
        return std::string(buf);
    };
    DateTime when;
    when.SetDate(12, 31, 2026, true);
    when.SetTime(13, 45, 30, 0, false);
    DBData date, time, stamp;
    date.SetDateTime(when, kDBDate, kDBDate);
    time.SetDateTime(when, kDBTime, kDBTime);
    stamp.SetDateTime(when, kDBTimeStamp, kDBTimeStamp);
    EXPECT_EQ(fields(DateWithDBData(date)), "2026-12-31 00:00:00");
    // Only the part from position 11 is compared, as a time alone does not settle which day it
    // falls on. The 30 seconds set above are dropped, here and for the timestamp.
    EXPECT_EQ(fields(DateWithDBData(time)).substr(11), "13:45:00");
    EXPECT_EQ(fields(DateWithDBData(stamp)), "2026-12-31 13:45:00");

    // Empty values give now, without seconds; today for a date.
    DBData emptyStamp, emptyDate;
    emptyStamp.Clear(kDBTimeStamp);
    emptyDate.Clear(kDBDate);
    // The clock may pass into the next minute, or the next day, while the values are made.
    // Readings on both sides are taken and a match with either is accepted.
    UDate before = icu::Calendar::getNow();
    std::string got = fields(DateWithDBData(emptyStamp));
    std::string today = fields(DateWithDBData(emptyDate));
    UDate after = icu::Calendar::getNow();
    EXPECT_EQ(got.substr(17), "00");
    std::string lo = fields(before).substr(0, 16), hi = fields(after).substr(0, 16);
    EXPECT_TRUE(got.substr(0, 16) == lo || got.substr(0, 16) == hi) << got;
    EXPECT_EQ(today.substr(11), "00:00:00");
    EXPECT_TRUE(today.substr(0, 10) == lo.substr(0, 10) || today.substr(0, 10) == hi.substr(0, 10));

    // Back into values: each type keeps what it carries; text is left alone.
    UDate d = DateWithDBData(stamp);
    DBData outDate, outTime, outStamp, text;
    ConvertDateToDBData(d, outDate, kDBDate);
    ConvertDateToDBData(d, outTime, kDBTime);
    ConvertDateToDBData(d, outStamp, kDBTimeStamp);
    EXPECT_EQ(outDate.GetDataType(), kDBDate);
    EXPECT_EQ(outDate.GetAsDate().GetComponentValue(DateTime::kDay), 31);
    EXPECT_EQ(outTime.GetAsTime().GetHour(), 13);
    EXPECT_EQ(outTime.GetAsTime().mTimeStyle, 3);
    EXPECT_EQ(outStamp.GetAsTimeStamp().GetMinute(), 45);
    EXPECT_EQ(outStamp.GetAsTimeStamp().GetComponentValue(DateTime::kYear), 2026);
    // The value must hold its text before the next call, or the test would not show that a date
    // leaves it alone.
    ASSERT_FALSE(text.SetAsText(std::string("keep"), text.GetLocale(), kDBText).mErrorCode);
    ConvertDateToDBData(d, text, kDBText);
    EXPECT_EQ(StringWithDBData(text), "keep");
    EXPECT_EQ(text.GetDataType(), kDBText);
}

TEST(Utils, NormalizedPathsDropDefaultPortsAndResolveParentSteps) {
    UniversalPath withPort, without;
    ASSERT_TRUE(withPort.SetUserEntryFormat(U("qxnet:/dbhost:5003/b.qx7")));
    ASSERT_TRUE(without.SetUserEntryFormat(U("qxnet:/dbhost/b.qx7")));
    // 5003 is the default port, so naming it or leaving it out must lead to the same path. Port
    // 6000 below is kept.
    EXPECT_EQ(GetNormalizedPath(withPort).GetUserEntryFormat(), GetNormalizedPath(without).GetUserEntryFormat());
    EXPECT_EQ(StringWithUnistring(GetNormalizedPath(withPort).GetUserEntryFormat()), "qxnet:/dbhost/b.qx7");
    UniversalPath other;
    ASSERT_TRUE(other.SetUserEntryFormat(U("qxnet:/dbhost:6000/b.qx7")));
    EXPECT_EQ(StringWithUnistring(GetNormalizedPath(other).GetUserEntryFormat()), "qxnet:/dbhost:6000/b.qx7");

    UniversalPath local;
    // The parent step cancels "a", and what is left lies directly in the documents folder. The
    // result is therefore relative, with the file name alone and an empty mPath.
    local.SetCommandLineFormat(GetUnistringValue(Platform::Files::DocumentsFolder() + "/a/../b.qx7"));
    UniversalPath normal = GetNormalizedPath(local);
    EXPECT_TRUE(normal.IsRelative());
    EXPECT_EQ(StringWithUnistring(normal.mName), "b.qx7");
    EXPECT_EQ(normal.mPath, unistring());
}

}  // namespace
}  // namespace Quarn
