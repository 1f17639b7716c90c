// A form of 500 shapes (rectangles, rounded rectangles, ovals and lines with pens, fills
// and effects) drawn through the drawing context at scale 2 onto a cairo image surface.
//
// The peer is cairo drawing the same rectangles, rounded paths, ellipses and lines
// directly, each with its fill and stroke, on a surface of the same size.
//
// Beside them, 200 styled texts (a bold coloured run, then plain words that wrap) drawn
// into their boxes through the text path the drawing context uses, against pango laying
// out and drawing the same UTF-8 with the same attributes directly; and 10,000 styled
// values measured against pango laying each out and reading its extents.

#include "bench/usermodel_bench_fixture.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Values/DBData.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/DrawContext.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/DrawingHelpers.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/LayoutStyledText.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Layouts/QXLayoutCatalog.h"
#include "QXLayout/Objects/LayoutObject.h"
#include "QXUserModel/Windows/QXSession.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextStyle.h"

using namespace Quarn;

namespace {

constexpr int kShapes = 500;
// Shapes keep to these 800 × 1000 units. Surface multiplies them by kScale, which gives 1600 ×
// 2000 pixels.
constexpr int kWidth = 800, kHeight = 1000;
constexpr double kScale = 2.0;

// Ends the process, so a set-up that failed cannot go on to report timings. As it never returns,
// callers need no fallback after it.
[[noreturn]] void Fail(const char* why) {
    std::fprintf(stderr, "shell_draw_bench: %s\n", why);
    std::abort();
}

// One description feeds both sides: Fixture turns it into a layout object, and the cairo benchmark
// reads it directly.
struct Shape {
    uint8_t kind;
    CoordRect rect;
    DrawStyle style;
};

// Everything is derived from the index, so each run draws the same form. The kinds rotate with i %
// 4, which gives 125 of each.
std::vector<Shape> MakeShapes() {
    const uint8_t kinds[] = {LayoutObject::kRectangle, LayoutObject::kRoundRect, LayoutObject::kOval, LayoutObject::kLine};
    std::vector<Shape> shapes;
    for (int i = 0; i < kShapes; ++i) {
        // The moduli leave room for a 50 × 30 shape: x is at most 739 and y at most 959, so
        // nothing crosses the edge of the form. Shape 20 gets x = 740 % 740 = 0 and y = 1060 % 960
        // = 100.
        const float x = float((i * 37) % (kWidth - 60)), y = float((i * 53) % (kHeight - 40));
        DrawStyle style;
        style.linePat = kPatternSolid;
        // Widths 1, 2 and 3 cycle against the four kinds, so within 12 shapes each kind meets each
        // width.
        style.lineWidth = int8_t(1 + i % 3);
        style.lineColor = uint32_t(i * 0x010305) & 0xFFFFFF;
        style.fillPat = kPatternSolid;
        style.fillEffect = 0;
        // From i = 128 on the subtraction goes below zero. The conversion to unsigned wraps it in
        // a defined way, and the mask keeps the low 24 bits.
        style.fillColor = uint32_t(0xFFFFFF - i * 0x020101) & 0xFFFFFF;
        shapes.push_back({kinds[i % 4], CoordRect(x, y, x + 50, y + 30), style});
    }
    return shapes;
}

// The shapes member is filled before the constructor body runs, and the body reads it to build the
// layout.
struct Fixture : UMBench::Workspace {
    QXWindowModel* window = nullptr;
    std::vector<Shape> shapes = MakeShapes();

    Fixture() : Workspace("qxshelldrawbenchXXXXXX", 64 * 1024) {
        // A layout of one body part holding the shapes, committed, and a window on it.
        HBSerialKey<7> layoutKey{std::in_place, 0};
        {
            QXLayout layout(user->GetLayoutCatalog(), KNull);
            if (layout.Create(nullptr) != 0) Fail("the layout could not be made");
            LayoutPart body(LayoutPart::kBody, Coord(float(kHeight)));
            // Solid white, which the cairo benchmark matches by filling a white rectangle first.
            body.mDef.mFill = FillStyle{kPatternSolid, 0, kColorWhite};
            if (!layout.GetPartList().GetList()->AddPart(body)) Fail("the body part could not be added");
            LayoutObjectListIter list = layout.GetObjectList(true);
            // Objects go in by vector order, the order in which the peer paints them. The shapes
            // overlap, so the order decides which one ends up on top.
            for (const Shape& shape : shapes) {
                LayoutObject object(shape.kind);
                object.mBoundsRect = shape.rect;
                object.SetDrawStyle(shape.style);
                if (list.GetList()->Add(object, nullptr) < 0) Fail("a shape could not be added");
            }
            if (layout.Commit(true, nullptr) != 0) Fail("the layout could not be committed");
            // The key is declared outside this block because the layout object ends with it, and
            // the window below opens the layout by its key.
            layoutKey = layout.GetKey();
        }
        window = new QXWindowModel(*user, layoutKey, nullptr, nullptr);
        window->SetActiveObject(window->CreateActiveObject());
        session->AddWindow(*window);
        // The same factor that Surface puts on its cairo context; change the two together through
        // kScale.
        window->SetScaleFactor(float(kScale));
        LayoutPartListIter parts = window->GetLayout().GetPartList();
        if (!parts.GetList() || parts.GetList()->GetPartCount() != 1) Fail("the window's layout has no body");
        // The benchmark counts kShapes items per frame whatever is drawn, so a body listing fewer
        // objects would make the rate look better than it is.
        if (parts[0].mPartObjects.mIndexes.size() != size_t(kShapes)) Fail("the body does not list the shapes");
    }
};

// The first benchmark to call this builds the workspace, ahead of its timing loop, so the set-up
// is not measured. Later calls and repetitions get the same one.
Fixture& Shared() {
    static Fixture* fixture = new Fixture;  // lives to the end of the process
    return *fixture;
}

// Owns the surface and its context for one benchmark call. The context is scaled, so both sides
// give coordinates in form units, and a pen of 1 covers 2 pixels.
struct Surface {
    Surface()
        : surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(kWidth * kScale), int(kHeight * kScale))),
          cr(cairo_create(surface)) {
        cairo_scale(cr, kScale, kScale);
    }
    ~Surface() {
        // A cairo context keeps its first error and ignores drawing after it, so this one check
        // covers all the frames drawn. It has to come before the context is destroyed.
        if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) Fail(cairo_status_to_string(cairo_status(cr)));
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    // Must stay declared ahead of cr: members are initialised in declaration order, and cr is
    // created from this surface.
    cairo_surface_t* surface;
    cairo_t* cr;
};

void BM_FormOfShapesThroughTheDrawingContext(benchmark::State& state) {
    Fixture& f = Shared();
    Surface s;
    DBRecordCursor cursor;
    for (auto _ : state) {
        // A new context is made for each frame, so the cost of setting one up is part of the
        // measured time.
        DrawContext context(DrawContextBase::GetInitialDrawParams(*f.window), *f.window, cursor, s.cr,
                            CoordRect(0, 0, kWidth, kHeight));
        context.DrawFormView();
        cairo_surface_flush(s.surface);
    }
    // One iteration counts as 500 items, so the reported rate is in shapes per second.
    state.SetItemsProcessed(state.iterations() * kShapes);
}

// The lowest byte is red here: 0x010305 gives red 5, green 3 and blue 1. StyledText::color has the
// opposite order, with red on top.
void SetColor(cairo_t* cr, uint32_t c) {
    cairo_set_source_rgb(cr, (c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, ((c >> 16) & 0xFF) / 255.0);
}

void BM_SameShapesDirectlyInCairo(benchmark::State& state) {
    Fixture& f = Shared();
    Surface s;
    for (auto _ : state) {
        cairo_set_source_rgb(s.cr, 1, 1, 1);
        // The extra half unit falls outside the surface and is clipped away.
        cairo_rectangle(s.cr, 0, 0, kWidth, kHeight + 0.5);
        cairo_fill(s.cr);
        for (const Shape& shape : f.shapes) {
            const double x = shape.rect.Left().mValue, y = shape.rect.Top().mValue;
            const double w = shape.rect.Width().mValue, h = shape.rect.Height().mValue, pen = shape.style.lineWidth;
            cairo_set_line_width(s.cr, pen);
            // A line is the diagonal of its rectangle. It has no fill and is not inset by the pen,
            // so it leaves the loop before the two passes below.
            if (shape.kind == LayoutObject::kLine) {
                SetColor(s.cr, shape.style.lineColor);
                cairo_move_to(s.cr, x, y);
                cairo_line_to(s.cr, x + w, y + h);
                cairo_stroke(s.cr);
                continue;
            }
            // Cairo centres a stroke on its path, so the path moves in by half the pen to keep the
            // outer edge on the bounds. Shape 2 has a pen of 3 at x = 74: its path starts at 75.5
            // and the stroke covers 74 to 77.
            const Platform::UI::Rect r{x + pen / 2, y + pen / 2, w - pen, h - pen};
            // Fill first, then stroke; the other way round, the fill would cover the inner half of
            // the pen.
            for (int pass = 0; pass < 2; ++pass) {
                SetColor(s.cr, pass == 0 ? shape.style.fillColor : shape.style.lineColor);
                if (shape.kind == LayoutObject::kRoundRect) {
                    // The helper paints as well as building the path, so the common fill and
                    // stroke below are skipped.
                    DrawRoundedRect(s.cr, pass == 0, r);
                    continue;
                }
                if (shape.kind == LayoutObject::kOval) {
                    // A unit circle is stretched into the ellipse. The restore must come before
                    // the stroke, or the pen would be stretched with it; the path itself survives,
                    // since cairo does not save or restore paths.
                    cairo_save(s.cr);
                    cairo_translate(s.cr, r.x + r.width / 2, r.y + r.height / 2);
                    cairo_scale(s.cr, r.width / 2, r.height / 2);
                    cairo_arc(s.cr, 0, 0, 1, 0, 2 * std::numbers::pi);
                    cairo_restore(s.cr);
                } else {
                    cairo_rectangle(s.cr, r.x, r.y, r.width, r.height);
                }
                if (pass == 0)
                    cairo_fill(s.cr);
                else
                    cairo_stroke(s.cr);
            }
        }
        cairo_surface_flush(s.surface);
    }
    state.SetItemsProcessed(state.iterations() * kShapes);
}

// ---- styled text ----

constexpr int kTexts = 200;
constexpr int kMeasured = 10000;
constexpr float kTextWidth = 180, kTextHeight = 60;

// One styled value: a bold run in its own size and colour, then plain words, kept both as
// our value and as the UTF-8 and style numbers the pango peer is given.
struct StyledText {
    DBData value;
    std::string head, rest;  // UTF-8 of the two runs
    int size;
    uint32_t color;  // 0xRRGGBB
    CoordRect box;
};

// Fills an element that already exists in the vector. The database value and the strings for Pango
// are made from the same index, so the two sides cannot drift apart.
void MakeStyledText(StyledText& t, int i, const std::string& words) {
    t.head = "Item " + std::to_string(i);
    t.rest = words;
    t.size = 10 + i % 7;
    // The product is taken unsigned because it passes 32 bits for the larger indexes; unsigned
    // arithmetic wraps, and the mask keeps 24 bits.
    t.color = (uint32_t(i) * 0x2F1B07u) & 0xFFFFFF;
    // The moduli are 620 and 940, so a 180 × 60 box stays on the form. Text 16 lands at x = 656 %
    // 620 = 36 and y = 1072 % 940 = 132.
    const float x = float((i * 41) % int(kWidth - kTextWidth)), y = float((i * 67) % int(kHeight - kTextHeight));
    t.box = CoordRect(x, y, x + kTextWidth, y + kTextHeight);
    unistring text;
    text.ConvertFromPlatformString(t.head + t.rest);
    // The head is converted by itself only for its length in unistring units, which SetStyle takes
    // below. The Pango side counts UTF-8 bytes instead; for this ASCII text the two agree, 7 for
    // "Item 12".
    unistring head;
    head.ConvertFromPlatformString(t.head);
    Text styled(text);
    CharacterStyle bold;
    bold.mSize = int16_t(t.size);
    bold.mFace = CharacterStyle::kFaceBold;
    // The colour moves up one byte and 0xFF fills the lowest: 0x2F1B07 becomes 0x2F1B07FF.
    bold.mColor.mPixel = (t.color << 8) | 0xFF;
    bold.mMask.mBits = CharacterStyle::kMaskComplete;
    styled.SetStyle(bold, 2, 0, head.length());
    if (t.value.SetAsText(styled, t.value.GetLocale(), kDBText).mErrorCode) Fail("a styled value could not be made");
}

std::vector<StyledText> MakeStyledTexts(int count, const char* words) {
    std::vector<StyledText> texts(static_cast<size_t>(count));  // made in place: no value is copied
    for (int i = 0; i < count; ++i) MakeStyledText(texts[size_t(i)], i, words);
    return texts;
}

// Built on the first call and kept, so both text benchmarks draw the same values and neither times
// their making.
const std::vector<StyledText>& FormTexts() {
    static const auto* texts =
        new std::vector<StyledText>(MakeStyledTexts(kTexts, ": a few plain words that wrap onto a second line"));
    return *texts;
}

const std::vector<StyledText>& MeasuredValues() {
    static const auto* texts = new std::vector<StyledText>(MakeStyledTexts(kMeasured, " plain tail"));
    return *texts;
}

// Pango set up as our text path sets it up (resolution 72, fixed font options).
struct PangoPeer {
    // A font map of its own, apart from Pango's default one, so fonts loaded elsewhere through the
    // default map are not already cached here.
    PangoFontMap* map = pango_cairo_font_map_new();
    PangoContext* context = pango_font_map_create_context(map);
    PangoPeer() {
        pango_cairo_context_set_resolution(context, 72);
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        pango_cairo_context_set_font_options(context, options);
        // Pango has taken a copy of the options, so ours can go.
        cairo_font_options_destroy(options);
    }
    ~PangoPeer() {
        g_object_unref(context);
        g_object_unref(map);
    }
    // The text's layout at that width: the bold run in its size and colour, the rest plain.
    PangoLayout* Layout(const StyledText& t, double width) const {
        const std::string utf8 = t.head + t.rest;
        PangoLayout* layout = pango_layout_new(context);
        pango_layout_set_text(layout, utf8.c_str(), int(utf8.size()));
        PangoAttrList* attrs = pango_attr_list_new();
        // Attribute ranges are byte offsets into the UTF-8 text. The list takes ownership of each
        // attribute, so none is freed here.
        auto add = [&](PangoAttribute* a, size_t from, size_t to) {
            a->start_index = guint(from);
            a->end_index = guint(to);
            pango_attr_list_insert(attrs, a);
        };
        PangoFontDescription* desc = pango_font_description_from_string("sans-serif");
        pango_font_description_set_absolute_size(desc, double(t.size) * PANGO_SCALE);
        pango_font_description_set_weight(desc, PANGO_WEIGHT_BOLD);
        add(pango_attr_font_desc_new(desc), 0, t.head.size());
        // The description can be changed and used again because the bold attribute above holds its
        // own copy.
        pango_font_description_set_absolute_size(desc, 12.0 * PANGO_SCALE);
        pango_font_description_set_weight(desc, PANGO_WEIGHT_NORMAL);
        add(pango_attr_font_desc_new(desc), t.head.size(), utf8.size());
        pango_font_description_free(desc);
        // Pango's colour channels have 16 bits. Multiplying by 257 spreads 0 to 255 over the whole
        // range: 255 × 257 = 65535.
        add(pango_attr_foreground_new(guint16(((t.color >> 16) & 0xFF) * 257), guint16(((t.color >> 8) & 0xFF) * 257),
                                      guint16((t.color & 0xFF) * 257)),
            0, t.head.size());
        pango_layout_set_attributes(layout, attrs);
        pango_attr_list_unref(attrs);
        // Pango counts 1024 units to one of ours, so 180 becomes 184320.
        pango_layout_set_width(layout, int(width * PANGO_SCALE));
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        // The caller owns the layout and must release it with g_object_unref.
        return layout;
    }
};

void BM_StyledTextsThroughTheDrawingContext(benchmark::State& state) {
    const std::vector<StyledText>& texts = FormTexts();
    Surface s;
    for (auto _ : state) {
        // Repainting white keeps the soft glyph edges of one frame from darkening over those of
        // the last.
        cairo_set_source_rgb(s.cr, 1, 1, 1);
        cairo_paint(s.cr);
        // Calls the text drawing function directly, without a DrawContext, so no form or window
        // work is in this figure.
        for (const StyledText& t : texts) DrawTextImplementation(s.cr, t.box, t.value, 0, nullptr);
        cairo_surface_flush(s.surface);
    }
    state.SetItemsProcessed(state.iterations() * kTexts);
}

void BM_SameTextsDirectlyInPango(benchmark::State& state) {
    const std::vector<StyledText>& texts = FormTexts();
    PangoPeer peer;
    Surface s;
    for (auto _ : state) {
        cairo_set_source_rgb(s.cr, 1, 1, 1);
        cairo_paint(s.cr);
        for (const StyledText& t : texts) {
            // Laid out anew for each text in each frame, so shaping and line breaking are timed
            // together with the painting.
            PangoLayout* layout = peer.Layout(t, kTextWidth);
            // A cairo clip can only shrink. Without the save and restore, each box would be
            // intersected with the ones before it, and soon nothing would show.
            cairo_save(s.cr);
            cairo_rectangle(s.cr, t.box.Left().mValue, t.box.Top().mValue, kTextWidth, kTextHeight);
            cairo_clip(s.cr);
            cairo_set_source_rgb(s.cr, 0, 0, 0);
            // Must follow the clip, which clears the path and the current point with it; Pango
            // puts the layout's top left corner at that point.
            cairo_move_to(s.cr, t.box.Left().mValue, t.box.Top().mValue);
            pango_cairo_show_layout(s.cr, layout);
            cairo_restore(s.cr);
            g_object_unref(layout);
        }
        cairo_surface_flush(s.surface);
    }
    state.SetItemsProcessed(state.iterations() * kTexts);
}

void BM_MeasureStyledValues(benchmark::State& state) {
    const std::vector<StyledText>& values = MeasuredValues();
    for (auto _ : state) {
        double total = 0;
        for (const StyledText& t : values) {
            const CoordSize size = MeasureTextImplementation(nullptr, t.value, Coord(kTextWidth));
            total += size.mWidth.mValue + size.mHeight.mValue;
        }
        // The sum is used for nothing else; this stops the compiler from dropping the measuring as
        // dead work.
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * kMeasured);
}

void BM_MeasureSameValuesInPango(benchmark::State& state) {
    const std::vector<StyledText>& values = MeasuredValues();
    PangoPeer peer;
    for (auto _ : state) {
        double total = 0;
        for (const StyledText& t : values) {
            PangoLayout* layout = peer.Layout(t, kTextWidth);
            PangoRectangle logical;
            pango_layout_get_extents(layout, nullptr, &logical);
            // Each extent is rounded up to a whole unit: 92500 Pango units are 90.3, counted as
            // 91. The width is taken from the layout's origin, hence the added logical.x.
            total += std::ceil(double(logical.x + logical.width) / PANGO_SCALE) +
                     std::ceil(double(logical.height) / PANGO_SCALE);
            g_object_unref(layout);
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * kMeasured);
}

}  // namespace

// Five repetitions, with only their aggregates such as mean and deviation printed. The fixtures
// are static, so repetitions reuse them.
BENCHMARK(BM_FormOfShapesThroughTheDrawingContext)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_SameShapesDirectlyInCairo)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_StyledTextsThroughTheDrawingContext)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_SameTextsDirectlyInPango)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_MeasureStyledValues)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_MeasureSameValuesInPango)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
