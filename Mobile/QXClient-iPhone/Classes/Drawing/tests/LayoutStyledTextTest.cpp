// The font-family map, and styled text drawn and measured against pango's own layout.
#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

#include <string>
#include <thread>
#include <vector>

#include "Mobile/QXClient-iPhone/Classes/App/QXClientAppDelegate.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/LayoutStyledText.h"
#include "DBEngine/Values/DBData.h"
#include "Platform/Fonts/FontMatch.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextStyle.h"

namespace Quarn {
namespace {

// Takes UTF-8 bytes, so a length afterwards counts units, not bytes: "stra\xC3\x9F" "e red" is 11
// bytes here and 10 units in the result, which is what style offsets are counted in.
unistring Utf8(const std::string& text) {
    unistring out;
    out.ConvertFromPlatformString(text);
    return out;
}

// The expected family is worked out by the matcher at run time rather than written down, so the
// test holds whichever fonts the machine has.
TEST(LayoutStyledText, FamiliesComeFromTheBestMatchAndStayCached) {
    // `name` goes to the lookup under test and `asked` to the matcher. They differ just for the
    // Hiragino names, which must be matched as "WenQuanYi Micro Hei"; every other name must reach
    // the matcher unchanged.
    struct Case {
        const char* name;
        const char* asked;
    } cases[] = {
        {"DejaVu Sans", "DejaVu Sans"},
        {"Times", "Times"},
        {"NoSuchFace", "NoSuchFace"},
        {"\xE3\x83\x92\xE3\x83\xA9\xE3\x82\xAE\xE3\x83\x8E\xE8\xA7\x92\xE3\x82\xB4 Pro W3", "WenQuanYi Micro Hei"},
        {"\xE3\x83\x92\xE3\x83\xA9\xE3\x82\xAE\xE3\x83\x8E\xE6\x98\x8E\xE6\x9C\x9D ProN W3", "WenQuanYi Micro Hei"},
        {"Hiragino Kaku Gothic ProN", "WenQuanYi Micro Hei"},
        // Five characters of the Japanese name are not the name.
        {"\xE3\x83\x92\xE3\x83\xA9\xE3\x82\xAE\xE3\x83\x8E\xE8\xA7\x92", "\xE3\x83\x92\xE3\x83\xA9\xE3\x82\xAE\xE3\x83\x8E\xE8\xA7\x92"},
    };
    for (const Case& c : cases) {
        // Bound by reference on purpose: the address is compared with that of a second lookup
        // below, so a copy here would make that check fail.
        const std::string& family = GetFontFamilyName(Utf8(c.name));
        EXPECT_EQ(family, Platform::Fonts::BestFamily(c.asked)) << c.name;
        EXPECT_EQ(&GetFontFamilyName(Utf8(c.name)), &family) << "cached under the name asked for";
    }
}

// The four threads ask for 200 names that fall on 70 different ones, so first lookups and repeats
// of the same name collide. Thread 0 asks for faces 0 to 49, thread 1 for 50 to 69 and then 0 to
// 29.
TEST(LayoutStyledText, WarmUpAndLookupsRunTogether) {
    // Nothing waits between this call and the start of the threads, so any work it leaves running
    // overlaps with their lookups.
    InitializeFontCache();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i) (void)GetFontFamilyName(Utf8("Face " + std::to_string((t * 50 + i) % 70)));
        });
    // Every thread must be joined before the vector goes away, since destroying a joinable
    // std::thread ends the program.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(GetFontFamilyName(Utf8("Lucida Grande")), Platform::Fonts::BestFamily("Lucida Grande"));
}

// ---- styled text through pango, against pango's own layout ----

// Pango with the font options the drawing fixes, as the reference.
struct PangoReference {
    // Members are initialised in the order they are declared, so the map has to stay first: all
    // three contexts are made from it.
    PangoFontMap* map = pango_cairo_font_map_new();
    PangoContext* context = pango_font_map_create_context(map);
    // Contexts of a strong base direction each (the plain one's is weak).
    PangoContext* ltr = pango_font_map_create_context(map);
    PangoContext* rtl = pango_font_map_create_context(map);
    PangoReference() {
        pango_context_set_base_dir(ltr, PANGO_DIRECTION_LTR);
        pango_context_set_base_dir(rtl, PANGO_DIRECTION_RTL);
        for (PangoContext* c : {context, ltr, rtl}) {
            // At 72 dots per inch a point is one unit of the surface, so sizes given in points and
            // in pixels come out the same.
            pango_cairo_context_set_resolution(c, 72);
            // Antialiasing and hinting change both glyph pixels and advances. The comparisons
            // below allow no difference at all, so these options must equal those of the drawing
            // code, whatever the desktop's defaults are.
            cairo_font_options_t* options = cairo_font_options_create();
            cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
            cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
            cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
            pango_cairo_context_set_font_options(c, options);
            // The context keeps its own copy of the options, so they can be freed in each round.
            cairo_font_options_destroy(options);
        }
    }
    ~PangoReference() {
        g_object_unref(rtl);
        g_object_unref(ltr);
        g_object_unref(context);
        g_object_unref(map);
    }
    // A layout of one paragraph's markup in the font given, at that width (Pango units);
    // with a direction, the paragraph takes it instead of guessing its own.
    PangoLayout* Layout(const std::string& markup, const char* font, double width,
                        PangoDirection direction = PANGO_DIRECTION_NEUTRAL) const {
        // The neutral default means "guess": the plain context is used and pango takes the
        // direction from the text. Only an explicit direction selects one of the two strong
        // contexts.
        PangoLayout* layout = pango_layout_new(direction == PANGO_DIRECTION_NEUTRAL ? context
                                               : direction == PANGO_DIRECTION_RTL ? rtl
                                                                                  : ltr);
        // With automatic direction left on, pango would go by the first strong character and the
        // context's direction would not decide the paragraph.
        if (direction != PANGO_DIRECTION_NEUTRAL) pango_layout_set_auto_dir(layout, FALSE);
        PangoFontDescription* desc = pango_font_description_from_string(font);
        pango_layout_set_font_description(layout, desc);
        pango_font_description_free(desc);
        // The text is parsed as markup, so callers must escape plain text that may hold '<' or
        // '&'. Parsing also replaces any attributes the layout had, so others have to be set after
        // this function returns.
        pango_layout_set_markup(layout, markup.c_str(), -1);
        // Pango counts in 1/1024 of a unit: a width of 80 becomes 81920, and a fraction below that
        // step is cut off.
        pango_layout_set_width(layout, int(width * PANGO_SCALE));
        // Lines break between words first, and inside a word only where the word alone is wider
        // than the layout.
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        // The caller owns the layout and must release it with g_object_unref. The layout holds its
        // own reference to its context.
        return layout;
    }
};

// Owns both cairo objects through plain pointers, so it must be passed by reference: a copy would
// destroy them a second time. The surface is declared first because the context is created from
// it.
struct Image {
    cairo_surface_t* surface;
    cairo_t* cr;
    Image(int w, int h)
        : surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h)), cr(cairo_create(surface)) {
        // Opaque white makes every channel 255, and AnyInk relies on that as its mark of an
        // untouched pixel.
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
    }
    ~Image() {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    // Pixels that differ from the other image, and the largest channel difference.
    std::pair<int, int> Diff(Image& other) {
        // Cairo may hold back drawing, so both surfaces are flushed before their bytes are read
        // directly.
        cairo_surface_flush(surface);
        cairo_surface_flush(other.surface);
        // Size and stride are taken from this image alone and used for both buffers, so the two
        // images must have the same dimensions.
        const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        const unsigned char* a = cairo_image_surface_get_data(surface);
        const unsigned char* b = cairo_image_surface_get_data(other.surface);
        int count = 0, most = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w * 4; x += 4) {
                int d = 0;
                // A pixel's difference is that of its worst channel. Channels off by 3 and by 10
                // count as one pixel with a difference of 10; identical images give {0, 0}.
                for (int c = 0; c < 4; ++c) d = std::max(d, std::abs(int(a[y * stride + x + c]) - int(b[y * stride + x + c])));
                if (d) ++count, most = std::max(most, d);
            }
        return {count, most};
    }
    bool AnyInk() {
        cairo_surface_flush(surface);
        const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
        const uint32_t* p = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(surface));
        // An ARGB32 row is exactly four bytes per pixel without padding, so the whole image can be
        // walked as one run of w * h words. White with full alpha is 0xFFFFFFFF in either byte
        // order.
        for (int i = 0; i < w * h; ++i)
            if (p[i] != 0xFFFFFFFFu) return true;
        return false;
    }
};

// Uses EXPECT because ASSERT returns without a value and so works only in void functions. After a
// failure the value is still returned and the calling test goes on.
DBData TextValue(const std::string& utf8) {
    DBData value;
    EXPECT_FALSE(value.SetAsText(utf8, value.GetLocale(), kDBText).mErrorCode);
    return value;
}

// The reference lays out each paragraph by itself, takes the widest as the width and adds up the
// heights. Rounding up happens once at the end, so fractions of single paragraphs must not be
// rounded before they are summed.
TEST(LayoutStyledText, MeasuresAsPangoDoes) {
    PangoReference ref;
    struct Case {
        const char* text;  // paragraphs split at '\r'
        double width;
    } cases[] = {
        {"Hello world", 1000},
        {"The quick brown fox jumps over the lazy dog", 80},
        {"\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xD8\xA8\xD8\xA7\xD9\x84\xD8\xB9\xD8\xA7\xD9\x84\xD9\x85", 60},  // Arabic
        {"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D", 1000},                              // Hebrew
        {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87\xE7\xAB\xA0\xE3\x81\xA7\xE3\x81\x99", 40},  // CJK
        {"e\xCC\x81 a\xCC\x88\xCC\x81 \xF0\x9F\x98\x80 \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", 1000},  // marks, emoji
        {"first line\rsecond, longer paragraph\r\rafter an empty one", 90},
        {"a\ttab", 1000},
    };
    for (const Case& c : cases) {
        DBData value = TextValue(c.text);
        const CoordSize size = MeasureTextImplementation(nullptr, value, float(c.width));
        double width = 0, height = 0;
        std::string text = c.text;
        for (size_t from = 0;;) {
            // For the last paragraph this is npos. The subtraction below then gives a huge count,
            // which substr cuts to what is left of the text.
            const size_t at = text.find('\r', from);
            char* escaped = g_markup_escape_text(text.c_str() + from, gssize(text.substr(from, at - from).size()));
            PangoLayout* layout = ref.Layout(escaped, "sans-serif 12px", c.width);
            g_free(escaped);
            PangoRectangle logical;
            pango_layout_get_extents(layout, nullptr, &logical);
            // The offset counts as well: a right-to-left paragraph is set against the right edge,
            // so its extent reaches from the box's left side to the end of the line, not just
            // across the glyphs.
            width = std::max(width, double(logical.x + logical.width) / PANGO_SCALE);
            height += double(logical.height) / PANGO_SCALE;
            g_object_unref(layout);
            // The exit test comes after the paragraph has been added, so an empty one still
            // counts. "first line\rsecond, longer paragraph\r\rafter an empty one" makes four
            // paragraphs, the third being a blank line with its full height.
            if (at == std::string::npos) break;
            from = at + 1;
        }
        EXPECT_EQ(size.mWidth.mValue, float(std::ceil(width))) << c.text;
        EXPECT_EQ(size.mHeight.mValue, float(std::ceil(height))) << c.text;
    }
    // Empty text is a case of its own: pango would give an empty layout the height of a line, but
    // the measured size has to be zero both ways.
    EXPECT_EQ(MeasureTextImplementation(nullptr, TextValue(""), 100), CoordSize(0, 0));
}

TEST(LayoutStyledText, CaseChangesKeepLaterStylesOnTheirCharacters) {
    // "straße" upper-cased grows by one unit; the red run after it must stay on " red".
    Text text(Utf8("stra\xC3\x9F" "e red"));
    CharacterStyle upper;
    upper.mFace = CharacterStyle::kFaceUpperCase;
    upper.mMask.mBits = CharacterStyle::kMaskComplete;
    // Units 0 to 5 are the word and 6 to 9 are " red". Once drawn the word has seven letters,
    // "STRASSE", so the red run has to start at 7 instead of 6.
    text.SetStyle(upper, 2, 0, 6);
    CharacterStyle red;
    // The value is opaque red whether the bytes are read as RGBA or as ABGR, so this test does not
    // depend on the order of the channels.
    red.mColor.mPixel = 0xFF0000FF;
    red.mMask.mBits = CharacterStyle::kMaskComplete;
    text.SetStyle(red, 2, 6, 4);
    DBData value;
    ASSERT_FALSE(value.SetAsText(text, value.GetLocale(), kDBText).mErrorCode);
    EXPECT_EQ(value.GetAsText().GetLength(), 10u) << "the stored text keeps its case";

    Image ours(200, 30), theirs(200, 30);
    DrawTextImplementation(ours.cr, CoordRect(0, 0, 200, 30), value, 0, nullptr);
    PangoReference ref;
    // The reference has the upper-case text and the colour span written out, so it shows where the
    // red must begin after the word has grown.
    PangoLayout* layout = ref.Layout("STRASSE<span foreground='#FF0000'> red</span>", "sans-serif 12px", 200);
    cairo_set_source_rgb(theirs.cr, 0, 0, 0);
    cairo_move_to(theirs.cr, 0, 0);
    pango_cairo_show_layout(theirs.cr, layout);
    g_object_unref(layout);
    EXPECT_TRUE(ours.AnyInk());
    EXPECT_EQ(ours.Diff(theirs), std::make_pair(0, 0));
}

TEST(LayoutStyledText, ParagraphSettingsMatchPango) {
    PangoReference ref;
    const char* words = "Some words that wrap across several lines of the box";
    struct Case {
        const char* name;
        float rightMargin, leading;
        // The rows show what each unit means: 0 is a multiple of the normal line, 1 is points, 2
        // centimetres and 3 inches. Half an inch is 0.5 * 72 = 36 points, and a centimetre is 72 /
        // 2.54, about 28.35.
        int32_t leadingUnits, justification;
        // The right margin has no counterpart in the reference; it is taken off the wrapping width
        // instead, so a margin of 10 in the box of 200 gives 190.
        double width;       // the reference's layout width
        double lineHeight;  // absolute line height of the reference, 0 none
        double factor;      // line spacing factor of the reference, 0 none
        PangoAlignment align;
    } cases[] = {
        {"tail indent 190", 10, 1, 0, 1, 190, 0, 0, PANGO_ALIGN_LEFT},
        {"no tail indent", 0, 1, 0, 1, 200, 0, 0, PANGO_ALIGN_LEFT},
        {"multiple 1.5", 0, 1.5f, 0, 1, 200, 0, 1.5, PANGO_ALIGN_LEFT},
        {"20 points", 0, 20, 1, 1, 200, 20, 0, PANGO_ALIGN_LEFT},
        {"1 cm", 0, 1, 2, 1, 200, 28.35, 0, PANGO_ALIGN_LEFT},
        {"0.5 inch, centred", 0, 0.5f, 3, 2, 200, 36, 0, PANGO_ALIGN_CENTER},
        {"right", 0, 1, 0, 3, 200, 0, 0, PANGO_ALIGN_RIGHT},
    };
    for (const Case& c : cases) {
        Text text(Utf8(words));
        ParagraphStyle para;
        para.mRightMargin = c.rightMargin;
        para.mSpaceLeading = c.leading;
        para.mSpaceLeadingUnits = c.leadingUnits;
        para.mJustification = c.justification;
        para.mMask.mBits = 0xFFFF;
        DBData value;
        ASSERT_FALSE(value.SetAsText(text, value.GetLocale(), kDBText).mErrorCode);
        value->SetDefaultStyle(para);
        Image ours(200, 150), theirs(200, 150);
        DrawTextImplementation(ours.cr, CoordRect(0, 0, 200, 150), value, 0, nullptr);
        PangoLayout* layout = ref.Layout(words, "sans-serif 12px", c.width);
        pango_layout_set_alignment(layout, c.align);
        // A factor scales the line's own height, while the attribute below fixes the height
        // outright. No row uses both.
        if (c.factor) pango_layout_set_line_spacing(layout, float(c.factor));
        if (c.lineHeight) {
            PangoAttrList* attrs = pango_attr_list_new();
            // A new attribute covers the whole text by default, and the list takes ownership of
            // it. The layout keeps its own hold on the list, which is why the list is released
            // straight away.
            pango_attr_list_insert(attrs, pango_attr_line_height_new_absolute(int(c.lineHeight * PANGO_SCALE)));
            pango_layout_set_attributes(layout, attrs);
            pango_attr_list_unref(attrs);
        }
        cairo_set_source_rgb(theirs.cr, 0, 0, 0);
        cairo_move_to(theirs.cr, 0, 0);
        pango_cairo_show_layout(theirs.cr, layout);
        g_object_unref(layout);
        EXPECT_EQ(ours.Diff(theirs), std::make_pair(0, 0)) << c.name;
    }
}

// The writing direction: the paragraph's own, else that of its first strong character;
// left and right alignment stay on their side whatever the direction, natural alignment
// follows it. Mixed texts show the base direction in where the neutral marks go.
TEST(LayoutStyledText, WritingDirectionAndAlignmentMatchPango) {
    PangoReference ref;
    const char* hebrewFirst = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D abc, def!";  // Hebrew, then Latin
    const char* latinFirst = "abc \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D (1)!";
    struct Case {
        const char* text;
        // Direction 0 leaves the choice to the text, 1 is left to right and 2 right to left.
        // Justification 0 is natural, 1 left, 2 centre and 3 right, with one exception: 1 together
        // with direction 0 acts as natural, so the Hebrew text goes right, while 1 with direction
        // 2 stays left.
        int32_t direction, justification;
        PangoDirection base;
        PangoAlignment align;
    } cases[] = {
        {hebrewFirst, 0, 0, PANGO_DIRECTION_RTL, PANGO_ALIGN_RIGHT},  // natural: from the first letter
        {hebrewFirst, 0, 1, PANGO_DIRECTION_RTL, PANGO_ALIGN_RIGHT},  // the default style: natural
        {hebrewFirst, 2, 1, PANGO_DIRECTION_RTL, PANGO_ALIGN_LEFT},   // left is left
        {hebrewFirst, 0, 3, PANGO_DIRECTION_RTL, PANGO_ALIGN_RIGHT},
        {hebrewFirst, 1, 0, PANGO_DIRECTION_LTR, PANGO_ALIGN_LEFT},
        {hebrewFirst, 1, 3, PANGO_DIRECTION_LTR, PANGO_ALIGN_RIGHT},
        {latinFirst, 0, 0, PANGO_DIRECTION_LTR, PANGO_ALIGN_LEFT},
        {latinFirst, 2, 0, PANGO_DIRECTION_RTL, PANGO_ALIGN_RIGHT},
        {latinFirst, 2, 1, PANGO_DIRECTION_RTL, PANGO_ALIGN_LEFT},
        {latinFirst, 2, 2, PANGO_DIRECTION_RTL, PANGO_ALIGN_CENTER},
    };
    for (const Case& c : cases) {
        ParagraphStyle para;
        para.mDirection = c.direction;
        para.mJustification = c.justification;
        para.mMask.mBits = 0xFFFF;
        DBData value = TextValue(c.text);
        value->SetDefaultStyle(para);
        Image ours(200, 30), theirs(200, 30);
        DrawTextImplementation(ours.cr, CoordRect(0, 0, 200, 30), value, 0, nullptr);
        char* escaped = g_markup_escape_text(c.text, -1);
        // Giving the direction also turns pango's automatic direction off. With that on, pango
        // swaps left and right for a paragraph running against its context, and the `align` column
        // would no longer name the actual side.
        PangoLayout* layout = ref.Layout(escaped, "sans-serif 12px", 200, c.base);
        g_free(escaped);
        pango_layout_set_alignment(layout, c.align);
        cairo_set_source_rgb(theirs.cr, 0, 0, 0);
        cairo_move_to(theirs.cr, 0, 0);
        pango_cairo_show_layout(theirs.cr, layout);
        g_object_unref(layout);
        // Guards against a hollow match: two blank images would also compare as equal.
        EXPECT_TRUE(ours.AnyInk());
        EXPECT_EQ(ours.Diff(theirs), std::make_pair(0, 0))
            << c.text << ", direction " << c.direction << ", justification " << c.justification;
    }
    // The same direction the other way round tells the two apart.
    Image rtl(200, 30), ltr(200, 30);
    for (auto [image, direction] : {std::pair{&rtl, 2}, std::pair{&ltr, 1}}) {
        ParagraphStyle para;
        para.mDirection = direction;
        para.mMask.mBits = 0xFFFF;
        DBData value = TextValue(latinFirst);
        value->SetDefaultStyle(para);
        DrawTextImplementation(image->cr, CoordRect(0, 0, 200, 30), value, 0, nullptr);
    }
    // If the direction were ignored, both images would be the same.
    EXPECT_NE(rtl.Diff(ltr).first, 0);
}

// Lines are drawn while their bottom lies within the box's height and one more point size
// of the last run: a line taller than that is left out with everything after it, even
// where its top would show in the box.
TEST(LayoutStyledText, DrawsOnlyLinesEndingWithinTheHeightAndTheLastRunsSize) {
    PangoReference ref;
    // "first" at 12, "Big" at 40 and "end" at 8 points, a paragraph each.
    Text text(Utf8("first\rBig\rend"));
    // Start offset and size of each run. A run includes the '\r' that ends its paragraph, so the
    // lengths are 6, 4 and 3 of the 13 units.
    const std::pair<size_t, int> runs[] = {{0, 12}, {6, 40}, {10, 8}};
    for (size_t i = 0; i < std::size(runs); ++i) {
        CharacterStyle style;
        style.mSize = int16_t(runs[i].second);
        style.mMask.mBits = CharacterStyle::kMaskComplete;
        const size_t end = i + 1 < std::size(runs) ? runs[i + 1].first : text.GetLength();
        text.SetStyle(style, 2, runs[i].first, end - runs[i].first);
    }
    DBData value;
    ASSERT_FALSE(value.SetAsText(text, value.GetLocale(), kDBText).mErrorCode);
    auto layout = [&](const char* word, int size) {
        const std::string font = "sans-serif " + std::to_string(size) + "px";
        return ref.Layout(word, font.c_str(), 100);
    };
    // Heights stay unrounded here, because they are added up to place each following line and
    // rounding would shift the glyphs.
    auto height = [](PangoLayout* l) {
        PangoRectangle logical;
        pango_layout_get_extents(l, nullptr, &logical);
        return double(logical.height) / PANGO_SCALE;
    };
    PangoLayout* first = layout("first", 12);
    PangoLayout* big = layout("Big", 40);
    PangoLayout* end = layout("end", 8);
    const double bigBottom = height(first) + height(big);
    // These three checks make sure the installed font gives the line counts expected below. The
    // last run is 8 points, so a box of 30 allows bottoms down to 38, which the big line
    // overshoots; a box of 60 allows 68, which the big line meets and "end" does not.
    ASSERT_GT(bigBottom, 30 + 8) << "the big line must reach past a 30-point box and its room";
    ASSERT_LT(bigBottom, 60 + 8);
    ASSERT_GT(bigBottom + height(end), 60 + 8);
    struct Case {
        int boxHeight;
        int lines;  // drawn by the reference, top down
    } cases[] = {{30, 1}, {60, 2}, {100, 3}};
    for (const Case& c : cases) {
        Image ours(100, c.boxHeight), theirs(100, c.boxHeight);
        DrawTextImplementation(ours.cr, CoordRect(0, 0, 100, float(c.boxHeight)), value, 0, nullptr);
        cairo_set_source_rgb(theirs.cr, 0, 0, 0);
        double y = 0;
        PangoLayout* lines[] = {first, big, end};
        for (int i = 0; i < c.lines; ++i) {
            cairo_move_to(theirs.cr, 0, y);
            // The layouts are shared by all the cases and drawn at a new position each time, so
            // they are released only after the loop.
            pango_cairo_show_layout(theirs.cr, lines[i]);
            y += height(lines[i]);
        }
        EXPECT_EQ(ours.Diff(theirs), std::make_pair(0, 0)) << "box " << c.boxHeight;
    }
    for (PangoLayout* l : {first, big, end}) g_object_unref(l);
}

// Stored paragraph settings are outside bytes: not-a-number and enormous margins, indents,
// spacings and tab stops, and a space carrying a combining mark between a CJK and a Hebrew
// letter in a right-to-left paragraph too narrow for its 300-point glyphs (on which pango's
// line breaking aborts), all draw without fault and leave cairo sound.
TEST(LayoutStyledText, HostileSettingsAndIsolatedMarksDrawSafely) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        // `before` serves as the spacing both before and after the paragraph.
        float left, indent, right, leading, before, tab;
        int32_t leadingUnits, direction;
        int16_t size;
        const char* text;
        float width;
    } cases[] = {
        {"not a number", nan, nan, nan, nan, nan, nan, 1, 0, 12, "Some words in a box", 120},
        {"infinite", inf, -inf, inf, inf, -inf, -inf, 0, 0, 12, "Some words in a box", 120},
        {"enormous", 1e30f, -1e30f, -1e30f, 1e30f, 1e30f, -1e30f, 2, 0, 12, "Some words\tin a box", 120},
        {"isolated mark", 0, 0, 0, 1, 0, 0, 0, 2, 300, "\xE4\xB8\x82 \xCC\x80\xD7\x93", 27.7f},
    };
    for (const Case& c : cases) {
        Text text(Utf8(c.text));
        CharacterStyle style;
        style.mSize = c.size;
        style.mMask.mBits = CharacterStyle::kMaskComplete;
        text.SetStyle(style, 2, 0, text.GetLength());
        DBData value;
        ASSERT_FALSE(value.SetAsText(text, value.GetLocale(), kDBText).mErrorCode);
        ParagraphStyle para;
        para.mLeftMargin = c.left, para.mIndent = c.indent, para.mRightMargin = c.right;
        para.mSpaceLeading = c.leading, para.mSpaceLeadingUnits = c.leadingUnits;
        para.mSpaceBefore = c.before, para.mSpaceAfter = c.before;
        para.mTabs.push_back({Coord(c.tab), 3});
        para.mDirection = c.direction;
        para.mMask.mBits = ParagraphStyle::kMaskComplete;
        value->SetDefaultStyle(para);
        for (uint32_t flags : {0u, kTextFlagTruncate, kTextFlagCentre, kTextFlagBottom}) {
            // Each flag gets a new image because a cairo error sticks: once a context has failed
            // it ignores further drawing, and the status could not be pinned to one call.
            Image image(200, 400);
            Coord width;
            DrawTextImplementation(image.cr, CoordRect(0, 0, c.width, 400), value, flags, &width);
            EXPECT_EQ(cairo_status(image.cr), CAIRO_STATUS_SUCCESS) << c.name << ", flags " << flags;
            // The width handed back has to be a finite number too, since not-a-number or infinity
            // would spread into whatever is computed from it.
            EXPECT_TRUE(std::isfinite(width.mValue)) << c.name;
        }
        const CoordSize size = MeasureTextImplementation(nullptr, value, c.width);
        EXPECT_TRUE(std::isfinite(size.mWidth.mValue) && std::isfinite(size.mHeight.mValue)) << c.name;
    }
    // A value in a box of no number draws nothing and leaves cairo sound.
    Image image(50, 50);
    DrawTextImplementation(image.cr, CoordRect(nan, 0, 50, 50), TextValue("words"), 0, nullptr);
    EXPECT_EQ(cairo_status(image.cr), CAIRO_STATUS_SUCCESS);
    EXPECT_FALSE(image.AnyInk());
}

// The launch warm-up, drawing on an engine thread and measuring on the main thread at once
// (each thread lays out with its own pango contexts): every result equals the one the
// same call gives alone afterwards.
TEST(LayoutStyledText, WarmUpDrawingAndMeasuringRunTogether) {
    ParagraphStyle rtl;
    rtl.mDirection = 2;
    rtl.mJustification = 3;
    rtl.mMask.mBits = 0xFFFF;
    DBData drawn = TextValue("abc \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D, words that wrap\rand a second paragraph");
    drawn->SetDefaultStyle(rtl);
    const DBData measured = TextValue("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E and Latin words to measure");
    // Repeated drawing onto one image darkens the soft edges of the glyphs with each pass. Both
    // images therefore have to go through this same loop, or they would differ even when each pass
    // is right.
    auto draw = [&](Image& image) {
        for (int i = 0; i < 20; ++i) DrawTextImplementation(image.cr, CoordRect(0, 0, 120, 80), drawn, 0, nullptr);
    };
    Image together(120, 80), alone(120, 80);
    std::vector<CoordSize> sizes;
    InitializeFontCache();
    std::thread engine([&] { draw(together); });
    // The wrapping width runs from 60 to 79, so each round needs a layout of its own while the
    // other thread is drawing.
    for (int i = 0; i < 20; ++i) sizes.push_back(MeasureTextImplementation(nullptr, measured, float(60 + i)));
    // The join has to come before `together` is read, since the other thread writes to its pixels
    // until then.
    engine.join();
    draw(alone);
    EXPECT_TRUE(alone.AnyInk());
    EXPECT_EQ(together.Diff(alone), std::make_pair(0, 0));
    for (int i = 0; i < 20; ++i) EXPECT_EQ(sizes[size_t(i)], MeasureTextImplementation(nullptr, measured, float(60 + i))) << i;
}

TEST(LayoutStyledText, CentringMovesOnlyShorterText) {
    DBData value = TextValue("centred");
    Image centred(100, 60), shifted(100, 60);
    Coord width;
    DrawTextImplementation(centred.cr, CoordRect(0, 0, 100, 60), value, kTextFlagCentre, &width);
    // Centring moves the text vertically and must not change the width reported, which equals the
    // measured one.
    EXPECT_EQ(width, MeasureTextImplementation(nullptr, value, 100).mWidth);
    const float height = MeasureTextImplementation(nullptr, value, 100).mHeight.mValue;
    // Draws without the flag in a box that starts lower by half the free height. A text 14 high
    // starts at (60 - 14) / 2 = 23; one 15 high starts at 22.5, so the centred drawing must keep
    // the half unit to match.
    DrawTextImplementation(shifted.cr, CoordRect(0, (60 - height) / 2, 100, 60 - (60 - height) / 2), value, 0,
                           nullptr);
    EXPECT_TRUE(centred.AnyInk());
    EXPECT_EQ(centred.Diff(shifted), std::make_pair(0, 0));
    // Taller than its box: starts at the top either way.
    Image tallCentred(100, 10), tallTop(100, 10);
    // The box of 8 is lower than the line, so half the free height would be negative and push the
    // text above the box's top.
    DrawTextImplementation(tallCentred.cr, CoordRect(0, 0, 100, 8), value, kTextFlagCentre, nullptr);
    DrawTextImplementation(tallTop.cr, CoordRect(0, 0, 100, 8), value, 0, nullptr);
    EXPECT_EQ(tallCentred.Diff(tallTop), std::make_pair(0, 0));
    Image empty(20, 20);
    // `width` still holds the result for "centred", so reading zero afterwards shows that the call
    // writes it for empty text too.
    DrawTextImplementation(empty.cr, CoordRect(0, 0, 20, 20), TextValue(""), 0, &width);
    EXPECT_FALSE(empty.AnyInk());
    EXPECT_EQ(width.mValue, 0.0f);
}

TEST(LayoutStyledText, TruncationGivesOneEllipsisedLinePerParagraph) {
    PangoReference ref;
    DBData value = TextValue("A paragraph far too long for its narrow box\rand a second one, also too long");
    Image ours(120, 60), theirs(120, 60);
    DrawTextImplementation(ours.cr, CoordRect(0, 0, 120, 60), value, kTextFlagTruncate, nullptr);
    cairo_set_source_rgb(theirs.cr, 0, 0, 0);
    double y = 0;
    for (const char* paragraph : {"A paragraph far too long for its narrow box", "and a second one, also too long"}) {
        PangoLayout* layout = ref.Layout(paragraph, "sans-serif 12px", 120);
        // Ellipsizing works together with the height below: a negative height is a number of lines
        // per paragraph, so -1 allows one line and cuts the rest with an ellipsis at the end.
        pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
        pango_layout_set_height(layout, -1);
        EXPECT_EQ(pango_layout_get_line_count(layout), 1);
        cairo_move_to(theirs.cr, 0, y);
        pango_cairo_show_layout(theirs.cr, layout);
        PangoRectangle logical;
        pango_layout_get_extents(layout, nullptr, &logical);
        // The second paragraph starts at the exact unrounded height of the first, as the pixel
        // comparison needs.
        y += double(logical.height) / PANGO_SCALE;
        g_object_unref(layout);
    }
    EXPECT_TRUE(ours.AnyInk());
    EXPECT_EQ(ours.Diff(theirs), std::make_pair(0, 0));
}

TEST(LayoutStyledText, FontHeightFromPangoMetrics) {
    PangoReference ref;
    // Size 0 stands for a style without a usable size; the expected values then come from 12.
    for (int size : {9, 12, 18, 0}) {
        CharacterStyle style;
        style.mSize = int16_t(size);
        Coord ascent, lineHeight;
        FontHeightImplementation(nullptr, style, nullptr, ascent, lineHeight);
        PangoFontDescription* desc = pango_font_description_from_string("sans-serif");
        pango_font_description_set_absolute_size(desc, (size > 0 ? size : 12) * PANGO_SCALE);
        PangoFontMetrics* m = pango_context_get_metrics(ref.context, desc, nullptr);
        const double a = double(pango_font_metrics_get_ascent(m)) / PANGO_SCALE;
        // Pango reports a height of 0 for a font that does not state one, so ascent plus descent
        // is the lower limit.
        const double h = std::max(double(pango_font_metrics_get_height(m)) / PANGO_SCALE,
                                  a + double(pango_font_metrics_get_descent(m)) / PANGO_SCALE);
        pango_font_metrics_unref(m);
        pango_font_description_free(desc);
        EXPECT_EQ(ascent.mValue, float(std::ceil(a))) << size;
        // The 2.5 is added before rounding up: a height of 14.1 gives 16.6 and so 17, whereas
        // rounding first would give 17.5.
        EXPECT_EQ(lineHeight.mValue, float(std::ceil(h + 2.5))) << size;
    }
}

TEST(LayoutStyledText, AWordWiderThanItsFrameBreaksWithoutAHyphen) {
    // A frame just wider than "Thr" and narrower than "Thre": the first line of "Three"
    // shows those three characters as they are, and nothing the value lacks.
    const float three = MeasureTextImplementation(nullptr, TextValue("Thr"), 1000).mWidth.mValue;
    const float four = MeasureTextImplementation(nullptr, TextValue("Thre"), 1000).mWidth.mValue;
    // Measured widths are rounded up, so a gap of more than 1 is needed. If "Thr" measures 20,
    // "Thre" must measure at least 22, which puts its true width above 21 and so beyond the frame
    // of 20.5.
    ASSERT_LT(three + 1, four);
    const CoordSize line = MeasureTextImplementation(nullptr, TextValue("T"), 1000);
    const CoordRect frame(0, 0, three + 0.5f, 3 * line.mHeight.mValue);
    const CoordSize broken = MeasureTextImplementation(nullptr, TextValue("Three"), frame.Width());
    ASSERT_EQ(broken.mHeight.mValue, 2 * line.mHeight.mValue) << "broken in two lines";
    Image word(40, 60), fits(40, 60);
    DrawTextImplementation(word.cr, frame, TextValue("Three"), 0, nullptr);
    DrawTextImplementation(fits.cr, frame, TextValue("Thr"), 0, nullptr);
    // Only the first line's rows: the second holds "ee".
    cairo_surface_flush(word.surface);
    cairo_surface_flush(fits.surface);
    const int stride = cairo_image_surface_get_stride(word.surface);
    const unsigned char* a = cairo_image_surface_get_data(word.surface);
    const unsigned char* b = cairo_image_surface_get_data(fits.surface);
    int differing = 0;
    // The last row is left out because the line height was rounded up. With a true height of 13.4
    // it measures 14, the second line starts inside row 13, and the loop stops after row 12.
    for (int y = 0; y < int(line.mHeight.mValue) - 1; ++y)
        for (int x = 0; x < 40 * 4; ++x) differing += a[y * stride + x] != b[y * stride + x] ? 1 : 0;
    EXPECT_EQ(differing, 0);
    // Without ink the comparison above would also pass on two blank images.
    EXPECT_TRUE(word.AnyInk());
}

}  // namespace
}  // namespace Quarn
