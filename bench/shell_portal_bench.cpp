// A portal of 1,000 related records (rows of 19 points with a 1-point separator, each
// showing the record's value) drawn whole through DrawPortalView, beside cairo filling the
// same row rectangles and separators and pango drawing the same texts directly.
//
// A tab control of 20 panels (rounded tabs 40 points wide, the eleventh in front, each
// labelled) drawn through the drawing context and the tab renderer, beside cairo filling
// and stroking the same tab paths and pango drawing the same centred labels directly.

#include "bench/usermodel_bench_fixture.h"

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Schema/DBSchema.h"
#include "DBEngine/Schema/tests/GraphTestSupport.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "QXLayout/Objects/TLayoutObjectAttrs.h"
#include "DBEngine/Values/DBData.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/DrawContext.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/DrawingHelpers.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Layouts/QXLayoutCatalog.h"
#include "QXLayout/Objects/LayoutObject.h"
#include "QXUserModel/Windows/QXSession.h"
#include "QXUserModel/Windows/QXWindowModel.h"

using namespace Quarn;

namespace {

// The front panel is counted from zero, so 10 is the eleventh tab, labelled "P11".
constexpr int kPanels = 20, kFront = 10;
constexpr float kTabWidth = 40, kTabHeight = 20, kLeft = 10, kTop = 10;
// Leaves a margin of 10 on each side of the tab control: 10 + 20 * 40 + 10 = 820 wide, and 10 +
// 200 + 10 = 220 high.
constexpr int kWidth = 820, kHeight = 220;
// The lowest byte is red, as SetColor below reads it: 0xF0DCC8 is red 0xC8, green 0xDC and blue
// 0xF0. The two sides of a pair must agree on this order to paint the same colours.
constexpr uint32_t kInk = 0x404040, kFill = 0xF0DCC8;

// Aborts the whole process, so a fixture that was only partly set up never yields a time.
[[noreturn]] void Fail(const char* why) {
    std::fprintf(stderr, "shell_portal_bench: %s\n", why);
    std::abort();
}

// Labels count from one: panel 0 is "P1" and panel 19 is "P20". Both sides of the tab pair take
// their text from here, so they shape the same strings.
std::string Label(int i) {
    char text[16];
    std::snprintf(text, sizeof text, "P%d", i + 1);
    return text;
}

// ---- a portal of 1,000 rows ----

constexpr long kRows = 1000;
// One row and the line that parts it from the next: 19 of fill and 1 of separator.
constexpr float kRowPitch = 20;
// 1000 * 20 + 1 = 20001 pixels high. That is still below the 32767 that cairo allows for the side
// of an image surface, so raising the row count or the pitch has a ceiling.
constexpr int kPortalW = 200, kPortalH = int(kRows * kRowPitch) + 1;
const HBSerialKey<5> kChildren(130);

std::string ValueText(long i) { return "value " + std::to_string(i + 1); }

// Builds the file, the two tables, their relationship, the layout and the window in that order,
// since each step uses keys made by the one before. What remains for the benchmark is the window,
// standing on its one parent record, and the index of the portal object.
struct PortalFixture : UMBench::Workspace {
    QXWindowModel* window = nullptr;
    // The index the layout's object list gave the portal when it was added; DrawPortalView is
    // called with it. A negative value means that it was not added.
    short portal = -1;

    PortalFixture() : Workspace("qxshellportalviewbenchXXXXXX", 64 * 1024) {
        HBPosition root;
        if (!root.SetAnchorToRoot(file.get())) Fail("no root");
        const DBDataType texts[2] = {kDBText, kDBText};
        // Both tables get the same two text fields, with keys 1 and 2. The cast is there because
        // `table` is not const while kChildren is: without it the two addresses differ in type and
        // the braced list has no single element type.
        for (const HBSerialKey<5>* t : {static_cast<const HBSerialKey<5>*>(&table), &kChildren}) {
            DBBench::Path member{std::in_place, 0};
            member.Concat(KTableCatalog, KItems, *t);
            HBPosition node;
            node.SetAnchor(root, member);
            node.Disassociate();
            DBBench::MarkFieldCatalog(root, *t);
            for (int f = 0; f < 2; ++f) DBBench::DefineField(root, *t, HBSerialKey<5>(uint64_t(f + 1)), kDBText);
        }
        // One parent with the key "a", and a thousand children of it.
        std::vector<DBFieldSpec> parentSpecs = {DBFieldSpec(table, HBSerialKey<5>(1), 1)};
        // The parent gets a value in field 1 alone. This is the side of the join that the children
        // have to match.
        std::vector<uint64_t> parents = DBBench::WriteRecords(root, *user, table, parentSpecs, texts, 1,
                                                              [&](DBData& value, long, int) {
                                                                  if (value.SetAsText(std::string("a"), user->GetLocale(), kDBText) != 0)
                                                                      Fail("a key could not be made");
                                                              });
        ListCommitted(root, parents);
        std::vector<DBFieldSpec> childSpecs = {DBFieldSpec(kChildren, HBSerialKey<5>(1), 1),
                                               DBFieldSpec(kChildren, HBSerialKey<5>(2), 1)};
        std::vector<uint64_t> children =
            DBBench::WriteRecords(root, *user, kChildren, childSpecs, texts, kRows, [&](DBData& value, long i, int f) {
                // Field 1 holds "a" in every child, so all 1,000 match the single parent and the
                // portal has a record for each of its rows. Field 2 holds the text shown: "value
                // 1" for i = 0, up to "value 1000".
                if (value.SetAsText(f == 0 ? std::string("a") : ValueText(i), user->GetLocale(), kDBText) != 0)
                    Fail("a value could not be made");
            });
        {
            // ListCommitted takes no table and works on the workspace's `table` member, so the
            // member is pointed at the children for this call. It must be put back afterwards,
            // because the main occurrence below is made from it.
            const HBSerialKey<5> saved = table;
            table = kChildren;
            ListCommitted(root, children);
            table = saved;
        }
        root.Disassociate();
        if (!file->Flush()) Fail("the file could not be flushed");

        HBSerialKey<5> mainOccurrence{std::in_place, 0}, childOccurrence{std::in_place, 0}, relation{std::in_place, 0};
        // The order of the operands matters: the relationship needs the keys that the first two
        // calls fill in, and the predicate needs the relationship's key. The `||` stops at the
        // first failure, so no later step runs with a key that was not made.
        if (SchemaTest::MakeOccurrence(*user, table, mainOccurrence) != 0 ||
            SchemaTest::MakeOccurrence(*user, kChildren, childOccurrence) != 0 ||
            SchemaTest::MakeRelationship(*user, mainOccurrence, childOccurrence, relation) != 0 ||
            !SchemaTest::StoreJoinPredicates(*user, file.get(), relation,
                                             {DBJoinPred(DBJoinPred::kEqual, HBSerialKey<5>(1), HBSerialKey<5>(1))}))
            Fail("the relationship could not be made");
        // Done before anything below looks up the new occurrences, so that entries cached before
        // they were stored are not used for them.
        user->ClearAliasCache();
        user->FlushCachedMembers();

        HBSerialKey<7> layoutKey{std::in_place, 0};
        {
            // The layout lives in this block only. It is committed and its key copied out before
            // the window opens the layout by that key.
            QXLayout layout(user->GetLayoutCatalog(), KNull);
            if (layout.Create(nullptr) != 0) Fail("the portal layout could not be made");
            // The layout shows records of the main occurrence. The definition is handed out const,
            // so it is changed in place and then given back through PutLayoutDef, ahead of the
            // commit.
            const_cast<QXLayout::LayoutDef&>(layout.GetLayoutDef()).mTableAliasKey = mainOccurrence;
            layout.PutLayoutDef(false);
            LayoutPart body(LayoutPart::kBody, Coord(float(kPortalH + 20)));
            if (!layout.GetPartList().GetList()->AddPart(body)) Fail("the body part could not be added");
            LayoutObjectListIter list = layout.GetObjectList(true);
            LayoutObject box(LayoutObject::kPortal);
            // The portal starts at the origin, so row i begins at y = 20 * i on the surface, the
            // same place where the direct drawing puts it.
            box.mBoundsRect = CoordRect(CoordPoint(0, 0), CoordSize(kPortalW, float(kPortalH)));
            if (!box.SetPortalTableKey(childOccurrence)) Fail("the portal could not be set up");
            box.SetNumOfRows(int16_t(kRows));
            box.SetInitialRow(1);
            DrawStyle style;
            // A solid 1-point line in kInk and a white fill: what the direct drawing imitates with
            // its separators and row rectangles.
            style.linePat = kPatternSolid, style.lineWidth = 1, style.lineColor = kInk;
            style.fillPat = kPatternSolid, style.fillEffect = 0, style.fillColor = 0xFFFFFF;
            box.SetDrawStyle(style);
            portal = list.GetList()->Add(box, nullptr);
            LayoutObject value(LayoutObject::kField);
            // Lies within the first row of the portal and is repeated for each record. The same
            // numbers (4, 2, 150, 16) are the clip rectangle of the direct drawing; change both
            // together.
            value.mBoundsRect = CoordRect(CoordPoint(4, 2), CoordSize(150, 16));
            value.SetFieldSpec(DBFieldSpec(childOccurrence, HBSerialKey<5>(2), 1));
            // The field comes from the child occurrence, not the main one, so its value is reached
            // through the relationship.
            value.SetNumOfReps(1);
            const short field = list.GetList()->Add(value, nullptr);
            if (portal < 0 || field < 0) Fail("the portal's objects could not be added");
            TLayoutObjectAttrs attrs;
            attrs.Init(user->GetLocale(), 0, 12);
            attrs.textFormat.mSize = 12;
            // No border and no fill for the field itself: only its text is added to the row, as on
            // the direct side.
            attrs.drawFormat.linePat = kPatternNone, attrs.drawFormat.lineWidth = 0, attrs.drawFormat.fillPat = kPatternNone;
            if (!list.GetList()->GetObjPtr(field)->SetExtendedAttrs(*list.GetList(), attrs)) Fail("no attributes");
            if (layout.Commit(true, nullptr) != 0) Fail("the portal layout could not be committed");
            layoutKey = layout.GetKey();
        }
        window = new QXWindowModel(*user, layoutKey, nullptr, nullptr);
        window->SetActiveObject(window->CreateActiveObject());
        RefCountedObjPtr<DBRowSet> shown;
        DBTableProxy* proxy = user->GetTableProxy(mainOccurrence);
        // The result set must hold exactly the one parent; any other count means the records were
        // not stored and listed as intended.
        if (!proxy || proxy->GetMasterRecordSet(shown) != 0 || !shown || shown->GetRowCount() != 1) Fail("no parents");
        window->SetResultSet(shown.Get());
        session->AddWindow(*window);
        // The cursor is moved to the record first and then told which occurrence it stands for;
        // the portal is drawn relative to that record.
        if (!window->GetCursor() || !window->GetCursor()->Get(1)) Fail("the window has no record");
        if (!window->GetCursor()->SetTableAlias(*user, mainOccurrence)) Fail("the record has no occurrence");
    }
};

// Built on the first call and shared afterwards. The benchmark library may call a benchmark
// function several times while it settles the number of iterations, and the file with its 1,000
// records is then not made again. The call stands before the timed loop, so the setup is not
// measured.
PortalFixture& SharedPortal() {
    static PortalFixture* fixture = new PortalFixture;  // lives to the end of the process
    return *fixture;
}

// An image surface that holds the whole portal at one pixel to the point, with its cairo context.
// The destructor releases both.
struct TallSurface {
    TallSurface() : surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kPortalW, kPortalH)), cr(cairo_create(surface)) {}
    ~TallSurface() {
        // A cairo context keeps its first error and ignores drawing from then on, so one look at
        // the end covers every call made on it, and also a surface that could not be created.
        if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) Fail(cairo_status_to_string(cairo_status(cr)));
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    // Ink in the last row's text, so that both sides are seen to draw every row.
    void CheckLastRow() {
        // Cairo may still hold drawing back; the flush puts it into the pixel memory before that
        // is read directly. The stride counts bytes, so a row's offset is added to the byte
        // pointer before the cast to pixels.
        cairo_surface_flush(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        int dark = 0;
        for (int y = kPortalH - 18; y < kPortalH - 2; ++y)
            for (int x = 4; x < 80; ++x) dark += (reinterpret_cast<const uint32_t*>(data + size_t(y) * stride)[x] & 0xFF) < 0x80;
        if (dark == 0) Fail("the last row was not drawn");
    }
    // Must stay declared before `cr`: members are initialized in the order of declaration, and the
    // context is created from the surface.
    cairo_surface_t* surface;
    cairo_t* cr;
};

void BM_PortalThroughTheRenderers(benchmark::State& state) {
    PortalFixture& f = SharedPortal();
    TallSurface s;
    for (auto _ : state) {
        // Made anew for each pass, so the cost of setting up a drawing context is part of the
        // time.
        DrawContext context(DrawContextBase::GetInitialDrawParams(*f.window), *f.window, *f.window->GetCursor(), s.cr,
                            CoordRect(0, 0, kPortalW, kPortalH));
        context.DrawPortalView(f.portal);
        cairo_surface_flush(s.surface);
    }
    s.CheckLastRow();
    // Counts rows rather than whole drawings, so the rate reads as rows per second on both sides.
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_PortalDrawnDirectly(benchmark::State& state) {
    TallSurface s;
    PangoFontMap* map = pango_cairo_font_map_new();
    PangoContext* pango = pango_font_map_create_context(map);
    // At 72 dots per inch a point is one cairo unit, which suits a surface with one pixel to the
    // point. The font's own size is given in px and so is absolute.
    pango_cairo_context_set_resolution(pango, 72);
    PangoFontDescription* font = pango_font_description_from_string("sans-serif 12px");
    // The strings are made ahead of the loop; only shaping and drawing them is timed.
    std::vector<std::string> values;
    for (long i = 0; i < kRows; ++i) values.push_back(ValueText(i));
    for (auto _ : state) {
        // The surface is reused, so the last pass is wiped first. The operator stays set on the
        // context: without going back to OVER, the fills below would erase instead of paint.
        cairo_set_operator(s.cr, CAIRO_OPERATOR_CLEAR);
        cairo_paint(s.cr);
        cairo_set_operator(s.cr, CAIRO_OPERATOR_OVER);
        for (long i = 0; i < kRows; ++i) {
            const double top = double(i) * kRowPitch;
            cairo_set_source_rgb(s.cr, 1, 1, 1);
            // Row 1 starts at 20 and fills 20 to 39, leaving one pixel free for the line before
            // row 2.
            cairo_rectangle(s.cr, 0, top, kPortalW, kRowPitch - 1);
            cairo_fill(s.cr);
            // The line belongs to the gap above a row, so row 0 has none. For row 1 it is centred
            // on 19.5 and, 1 wide, covers exactly the pixels from 19 to 20; a centre on a whole
            // number would blur it over two.
            if (i > 0) {
                cairo_set_source_rgb(s.cr, 0.25, 0.25, 0.25);
                cairo_set_line_width(s.cr, 1);
                cairo_move_to(s.cr, 0, top - 0.5);
                cairo_line_to(s.cr, kPortalW, top - 0.5);
                cairo_stroke(s.cr);
            }
            // A new layout for each row, so that every text is laid out in every pass instead of
            // being kept from the last one.
            PangoLayout* layout = pango_layout_new(pango);
            pango_layout_set_font_description(layout, font);
            pango_layout_set_text(layout, values[size_t(i)].c_str(), int(values[size_t(i)].size()));
            pango_layout_set_width(layout, 150 * PANGO_SCALE);
            // A clip can only be made smaller, never widened, except by restoring a saved state.
            // Without the save and restore, the clip of row 1 would meet that of row 0 in nothing
            // and no later text would show.
            cairo_save(s.cr);
            cairo_rectangle(s.cr, 4, top + 2, 150, 16);
            cairo_clip(s.cr);
            cairo_set_source_rgb(s.cr, 0, 0, 0);
            cairo_move_to(s.cr, 4, top + 2);
            pango_cairo_show_layout(s.cr, layout);
            cairo_restore(s.cr);
            g_object_unref(layout);
        }
        cairo_surface_flush(s.surface);
    }
    s.CheckLastRow();
    pango_font_description_free(font);
    g_object_unref(pango);
    g_object_unref(map);
    state.SetItemsProcessed(state.iterations() * kRows);
}

// ---- a tab control of 20 panels ----

struct Fixture : UMBench::Workspace {
    // Needs no result set: the layout has only the tab control and its panels, and no field that
    // would read a record.
    QXWindowModel* window = nullptr;

    Fixture() : Workspace("qxshellportalbenchXXXXXX", 64 * 1024) {
        HBSerialKey<7> layoutKey{std::in_place, 0};
        {
            QXLayout layout(user->GetLayoutCatalog(), KNull);
            if (layout.Create(nullptr) != 0) Fail("the layout could not be made");
            LayoutPart body(LayoutPart::kBody, Coord(float(kHeight)));
            // With no fill in the body, the surface stays transparent wherever the tab control
            // does not paint. CheckPainted relies on this, since it takes opacity as the sign that
            // the panel was drawn.
            body.mDef.mFill = FillStyle{kPatternNone, 0, kColorWhite};
            if (!layout.GetPartList().GetList()->AddPart(body)) Fail("the body part could not be added");
            LayoutObjectListIter list = layout.GetObjectList(true);
            // The control, the panels and the end markers all share this rectangle, tabs included:
            // 10 to 810 across and 10 to 210 down. Where each tab sits is set apart from it.
            const CoordRect rect(CoordPoint(kLeft, kTop), CoordSize(kPanels * kTabWidth, 200));
            DrawStyle style;
            style.linePat = kPatternSolid, style.lineWidth = 1, style.lineColor = kInk;
            style.fillPat = kPatternSolid, style.fillEffect = 0, style.fillColor = kFill;
            // Adds an object of the given kind with the shared bounds and style, and returns its
            // index in the list. The order of the calls makes the structure: the control, then
            // each panel followed by its end, then the control's end, 42 objects in all.
            auto add = [&](uint8_t kind) {
                LayoutObject object(kind);
                object.mBoundsRect = rect;
                object.SetDrawStyle(style);
                const short index = list.GetList()->Add(object, nullptr);
                if (index < 0) Fail("an object could not be added");
                return index;
            };
            // This reference is used before anything else is added to the list; the panels below
            // are looked up again by index each time.
            LayoutObject& control = *list.GetList()->GetObjPtr(add(LayoutObject::kTabControl));
            control.SetTabHeight(int16_t(kTabHeight));
            control.SetCurVisPanelIndex(kFront);
            for (int i = 0; i < kPanels; ++i) {
                const short panel = add(LayoutObject::kTabPanel);
                // Measured from the control's left edge, without kLeft: the front tab has 400 here
                // and is drawn from 410.
                list.GetList()->GetObjPtr(panel)->SetTabLeftEdge(int16_t(i * kTabWidth));
                list.GetList()->GetObjPtr(panel)->SetTabWidth(int16_t(kTabWidth));
                DBData text;
                if (text.SetAsText(Label(i), user->GetLocale(), kDBText) != 0 ||
                    list.GetList()->GetObjPtr(panel)->SaveData(list, text) != 0)
                    Fail("a label could not be stored");
                add(LayoutObject::kTabPanelEnd);
            }
            add(LayoutObject::kTabControlEnd);
            if (layout.Commit(true, nullptr) != 0) Fail("the layout could not be committed");
            layoutKey = layout.GetKey();
        }
        window = new QXWindowModel(*user, layoutKey, nullptr, nullptr);
        window->SetActiveObject(window->CreateActiveObject());
        session->AddWindow(*window);
    }
};

// Built on first use and kept, so repeated calls of the benchmark share one file and window.
Fixture& Shared() {
    static Fixture* fixture = new Fixture;  // lives to the end of the process
    return *fixture;
}

struct Surface {
    Surface() : surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight)), cr(cairo_create(surface)) {}
    ~Surface() {
        if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) Fail(cairo_status_to_string(cairo_status(cr)));
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    // Makes every pixel transparent and returns to normal painting. Both tab benchmarks call it
    // within the timed loop, so its cost is the same on either side.
    void Clear() {
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        cairo_paint(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    }
    // The front panel's fill below the tabs, so that both sides are seen to paint.
    void CheckPainted() {
        cairo_surface_flush(surface);
        // The pixel at (400, 100) is below the tabs, which end at 30, and inside the panel. The
        // top byte of an ARGB32 pixel is its alpha: zero after Clear, 0xFF once an opaque fill has
        // covered it.
        const unsigned char* row = cairo_image_surface_get_data(surface) + size_t(100) * cairo_image_surface_get_stride(surface);
        if ((reinterpret_cast<const uint32_t*>(row)[400] >> 24) != 0xFF) Fail("the panel was not drawn");
    }
    cairo_surface_t* surface;
    cairo_t* cr;
};

void BM_TabControlThroughTheRenderers(benchmark::State& state) {
    Fixture& f = Shared();
    Surface s;
    // Left without a record, as nothing in this layout reads one.
    DBRecordCursor cursor;
    for (auto _ : state) {
        s.Clear();
        DrawContext context(DrawContextBase::GetInitialDrawParams(*f.window), *f.window, cursor, s.cr,
                            CoordRect(0, 0, kWidth, kHeight));
        context.DrawFormView();
        cairo_surface_flush(s.surface);
    }
    s.CheckPainted();
    state.SetItemsProcessed(state.iterations() * kPanels);
}

// Sets the source colour from a packed value, scaled towards black or moved towards white.
// Darkening 0xC8 by 0.91 gives 0.784 * 0.91 = 0.714; lightening 0x40 by 0.3 gives 0.251 + 0.749 *
// 0.3 = 0.476. A factor of 1 when darkening, or 0 when lightening, leaves the colour as it is.
void SetColor(cairo_t* cr, uint32_t c, float factor, bool lighten) {
    auto channel = [&](int shift) {
        const double v = double((c >> shift) & 0xFF) / 255.0;
        return lighten ? v + (1 - v) * factor : v * factor;
    };
    cairo_set_source_rgb(cr, channel(0), channel(8), channel(16));
}

// The outline of a tab (and, in front, its panel), as the renderer builds it.
void TabPath(cairo_t* cr, bool front, double left, double right, double top, double bottom, double panelBottom,
             double panelLeft, double panelRight) {
    const double r = GetCornerRadius(float(right - left), float(bottom - top));
    cairo_new_path(cr);
    // In front, the outline runs from the panel's lower left corner up to the tab, over it, and
    // down the panel's right side. No line is drawn between tab and panel, so the two form one
    // shape. Any other tab is closed along its own bottom edge.
    if (front) {
        cairo_move_to(cr, panelLeft, panelBottom);
        cairo_line_to(cr, panelLeft, bottom);
        cairo_line_to(cr, left, bottom);
    } else {
        cairo_move_to(cr, left, bottom);
    }
    // Angles grow clockwise here because y points down: pi is the left side and 1.5 pi the top.
    // Cairo joins the current point to the start of an arc with a straight line, which gives the
    // tab's sides and top edge.
    cairo_arc(cr, left + r, top + r, r, std::numbers::pi, 1.5 * std::numbers::pi);
    cairo_arc(cr, right - r, top + r, r, -0.5 * std::numbers::pi, 0);
    cairo_line_to(cr, right, bottom);
    if (front) {
        cairo_line_to(cr, panelRight, bottom);
        cairo_line_to(cr, panelRight, panelBottom);
    }
    cairo_close_path(cr);
}

void BM_TabControlDrawnDirectly(benchmark::State& state) {
    Surface s;
    PangoFontMap* map = pango_cairo_font_map_new();
    PangoContext* pango = pango_font_map_create_context(map);
    pango_cairo_context_set_resolution(pango, 72);
    PangoFontDescription* font = pango_font_description_from_string("sans-serif 12px");
    const double panelLeft = kLeft, panelRight = kLeft + kPanels * kTabWidth, panelBottom = kTop + 200;
    for (auto _ : state) {
        s.Clear();
        // Runs one step past the last panel: the front one is skipped at its own place and drawn
        // at n = 20, so that it lies over its neighbours. 21 steps draw 20 tabs.
        for (int n = 0; n <= kPanels; ++n) {
            if (n == kFront) continue;
            const int i = n == kPanels ? kFront : n;
            const bool front = i == kFront;
            const double left = kLeft + i * kTabWidth, right = left + kTabWidth;
            // The tabs behind start 2 lower than the front one, at 12 instead of 10; all end at
            // 30.
            const double top = kTop + (front ? 0 : 2), bottom = kTop + kTabHeight;
            // The fill inset by a quarter of the pen, the border on the half pen.
            TabPath(s.cr, front, left + 0.5, right - 0.5, top + 0.5, bottom + 0.5, panelBottom - 0.5, panelLeft + 0.5,
                    panelRight - 0.5);
            SetColor(s.cr, kFill, front ? 1.0f : 0.91f, false);
            cairo_fill(s.cr);
            // Filling used up the path, so it is built again for the stroke.
            cairo_set_line_width(s.cr, 1);
            TabPath(s.cr, front, left + 0.5, right - 0.5, top + 0.5, bottom + 0.5, panelBottom - 0.5, panelLeft + 0.5,
                    panelRight - 0.5);
            SetColor(s.cr, kInk, front ? 0.0f : 0.3f, true);
            cairo_stroke(s.cr);
            PangoLayout* layout = pango_layout_new(pango);
            pango_layout_set_font_description(layout, font);
            const std::string label = Label(i);
            pango_layout_set_text(layout, label.c_str(), int(label.size()));
            // Pango measures in units of 1/1024: 38 * 1024 = 38912. The width is also what the
            // centring on the next line refers to.
            pango_layout_set_width(layout, int((kTabWidth - 2) * PANGO_SCALE));
            pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
            PangoRectangle logical;
            pango_layout_get_extents(layout, nullptr, &logical);
            cairo_save(s.cr);
            cairo_rectangle(s.cr, left + 1, top + 1, kTabWidth - 2, bottom - top - 1);
            cairo_clip(s.cr);
            cairo_set_source_rgb(s.cr, 0, 0, 0);
            // Pango centres the text only across, so the height is centred here. A label 14 high
            // in the front tab starts at 10 + 1 + (19 - 14) / 2 = 13.5.
            cairo_move_to(s.cr, left + 1, top + 1 + (bottom - top - 1 - double(logical.height) / PANGO_SCALE) / 2);
            pango_cairo_show_layout(s.cr, layout);
            cairo_restore(s.cr);
            g_object_unref(layout);
        }
        cairo_surface_flush(s.surface);
    }
    s.CheckPainted();
    pango_font_description_free(font);
    g_object_unref(pango);
    g_object_unref(map);
    state.SetItemsProcessed(state.iterations() * kPanels);
}

}  // namespace

BENCHMARK(BM_PortalThroughTheRenderers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PortalDrawnDirectly)->Unit(benchmark::kMillisecond);
// The tab pair reports in microseconds, the portal pair in milliseconds; the two benchmarks of a
// pair share a unit so that they can be compared directly.
BENCHMARK(BM_TabControlThroughTheRenderers)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TabControlDrawnDirectly)->Unit(benchmark::kMicrosecond);
